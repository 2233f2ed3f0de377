// The XMP sidecar exports: the cameras of one component (optionally only
// those of a selection, optionally with an image list), the components of
// the latest alignment run (the batch keyword "exportXmp") and a given set
// of images with fixed settings (images named by input ids, or views with
// their own camera records).
//
// Threads: the component tasks run on the main queue, the image-set task
// on the processing queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/exports/xmp_sidecar.h"
#include "applications/core/tasks/task.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vm {

struct IComponent;

inline constexpr std::uint32_t kXmpExportStage = 20584;
inline constexpr std::uint32_t kXmpImageSetStage = 18841;
inline constexpr std::uint32_t kXmpImageSetLongStage = 20568;
inline constexpr std::uint32_t kMessageXmpNotReplaced = 7101;
inline constexpr std::uint32_t kMessageImageListNotCreated = 7102;

// The "Metadata (XMP)" export command: the current component (its lookup's
// failure returned); the camera mode applied once so the derived settings
// match it (each change announced); then `settingsDialog` when given,
// whose answer other than S_OK ends the command with it (nothing
// exported); with "xmpImageList" the Save dialog "Save Image List" for the
// list (cancelled: S_FALSE, nothing exported); the current selection of
// input ids, dropped when it holds fewer than two; then the question
// whether to store the sidecars next to the images: Yes posts the export
// and answers the post's result, anything else S_FALSE. E_INVALIDARG
// without the component list, the settings stores or the shell.
HRESULT exportXmpMetadata(const AppServices& services, const std::function<HRESULT()>& settingsDialog = {});

// The frame of `component`: id, lens model code, origin, rotation (the
// identity when it has none) and flags.
HRESULT xmpFrameOfComponent(IComponent* component, XmpComponentFrame& out);

// The sidecars of `component`'s cameras. `imageListPath` (may be null or
// empty) also gets the image list of the written cameras; `selection` (may
// be null) keeps only the cameras of those input ids. Reads "xmpMerge" and
// "xmpEnabledOnly" from the application settings, which also go to the
// writer. The task reads the settings stores, the project's stores and the
// queues: E_INVALIDARG without one of them or without a component.
HRESULT createXmpExportTask(const AppServices& services, IComponent* component, const char16_t* imageListPath,
                            const std::vector<std::uint32_t>* selection, ITask** out);
HRESULT postXmpExport(const AppServices& services, IComponent* component, const char16_t* imageListPath,
                      const std::vector<std::uint32_t>* selection);

// Walks the components from the newest: those below `minCameras` cameras
// or without a run id are passed over, the first other one fixes the run,
// and the walk stops at the first of another run. Each exported component
// gets its own export task, posted to the main queue or, with
// `runEachHere`, run at once (so that a batch step has written every
// sidecar when it ends). The first failure ends the walk. E_INVALIDARG
// without the component list.
HRESULT createXmpComponentsExportTask(const AppServices& services, std::uint32_t minCameras,
                                      const std::vector<std::uint32_t>* selection, ITask** out,
                                      bool runEachHere = false);
// The batch keyword's callback: creates that task and posts it to the main
// queue, or with `runHere` runs it (and each export) on the calling thread,
// which must be the main queue's.
HRESULT startXmpExportOfComponents(const AppServices& services, std::uint32_t minCameras,
                                   const std::vector<std::uint32_t>* selection, bool runHere = false);

// Settings of an image set: "xmpCalib", "xmpRig", "xmpMerge" true;
// "xmpEnabledOnly", "xmpCalibGroups", "xmpFlags", "xmpExGps",
// "xmpImageList" false; "xmpPose" 0; "xmpPrecision" = `mode`.
HRESULT makeImageSetXmpSettings(std::uint32_t mode, IPropertySet** out);

// Sidecars for the images given with their records (mode 0: records all
// zero, as for inputs named by ids; 2: views with their own cameras).
// `images` and `records` must be of one length. The queues give the
// progress sink and the log (E_INVALIDARG without them).
HRESULT createXmpImageSetTask(IAppQueues* queues, const std::vector<Holder<IImageInput>>& images,
                              const std::vector<CameraRecord>& records, std::uint32_t mode, ITask** out);
// The six views cut from one panorama: each path opened as an image input
// (its view index as input index) and given the rig membership (rig,
// instance, view index). With `cameras` (exactly six, else E_INVALIDARG)
// each view's record takes camera i's pose and intrinsics and the mode is
// 2; without, the records are zero and the mode 0. E_INVALIDARG for a count
// of paths other than six; an image that cannot be opened gives its error.
HRESULT createXmpViewSetTask(IAppQueues* queues, const GUID& rig, const GUID& instance,
                             const std::vector<std::u16string>& paths, const std::vector<CameraRecord>* cameras,
                             ITask** out);

// The image inputs of the ids (in their order) from the front end, records
// zero, mode 0; the first failing look-up is returned. The task goes to the
// processing queue. E_INVALIDARG without the project's stores or the
// queues.
HRESULT postXmpExportForInputs(const AppServices& services, const std::vector<std::uint32_t>& ids);

} // namespace vm
