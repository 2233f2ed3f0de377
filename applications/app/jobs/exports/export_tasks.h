// The tasks that carry exports onto the queues: the cameras of a component
// handed to an exporter in input order, the components of the latest
// alignment run written one file each, and the undistorted thumbnails of
// the current component's cameras.
//
// Threads: the camera export and the thumbnails run on the processing
// queue, the component export and the camera export's report phase on the
// main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/exports/camera_exporters.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/task.h"
#include "applications/document/component/component.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>
#include <functional>

namespace vm {

inline constexpr std::uint32_t kThumbnailExportStage = 0x5061;
inline constexpr std::uint32_t kThumbnailWidth = 1024;
// The two bytes of an export settings record the tasks read.
struct CameraExportSettings {
    std::uint8_t includeDisabled = 0; // 0: cameras of disabled inputs and cameras stay out
    std::uint8_t report = 0; // 1: the report phase may follow
};

// An exporter of cameras: it receives the cameras in the order given.
struct ICameraExporter : IUnknown {
    static constexpr IID IID_ = makeGuid("6E4F2A83-1B7C-4D95-A0E6-3F8C2B7D5E19");
    virtual HRESULT exportCameras(const char16_t* firstText, const char16_t* secondText,
                                  const CameraExportSettings& settings, IUnknown* extra, ISfmPipeline* pipeline,
                                  IComponent* component, std::uint32_t count, const std::uint32_t* cameras,
                                  IProgressReportCallback* progress) = 0;
};

// The report phase after an export that asked for it (the pixel format
// conversions), handed in by the caller that shows it; without one the
// phase does nothing. A closure, so that the caller can bind what the
// report needs besides the cameras (how their images were written).
using CameraExportReport =
    std::function<HRESULT(IComponent* component, ISfmPipeline* pipeline, const CameraExportSettings& settings,
                          std::uint32_t count, const std::uint32_t* cameras)>;

// The camera export task: phase 0 (processing queue) begins `stageCode`,
// hands the exporter the components when it asks for them and exports the
// cameras in order; on success with `wantsReport` and the settings' report
// byte it submits itself to the main queue for the report phase, which
// runs `report`. Reads the
// queues and the component list (E_INVALIDARG when one is missing).
HRESULT createCameraExportTask(ITask** out, const AppServices& services, std::uint32_t stageCode, bool wantsReport,
                               ICameraExporter* exporter, const char16_t* firstText, const char16_t* secondText,
                               const CameraExportSettings& settings, IUnknown* extra, IComponent* component,
                               ISfmPipeline* pipeline, IExportCameraFilter* filter,
                               CameraExportReport report = nullptr);
// Creates the task and posts it to the processing queue.
HRESULT postCameraExport(const AppServices& services, std::uint32_t stageCode, bool wantsReport,
                         ICameraExporter* exporter, const char16_t* firstText, const char16_t* secondText,
                         const CameraExportSettings& settings, IUnknown* extra, IComponent* component,
                         ISfmPipeline* pipeline, IExportCameraFilter* filter, CameraExportReport report = nullptr);

// The file name of a component: its name with path separators and control
// characters made "_", then ".vmalign".
HRESULT componentExportFileName(const char16_t* name, StringHolder& out);
// The component export: walking the entries from the newest, every
// component of at least `minCameras` cameras of the latest run (the first
// non-zero run id; a zero one is skipped, another run ends the walk) is
// written to `folder` (which ends with a separator) under its file name,
// through a temporary file moved into place. The first failure ends it.
// E_INVALIDARG without the component list.
HRESULT createComponentExportTask(ITask** out, IComponentStore* components, std::int32_t minCameras,
                                  const char16_t* folder);
// Creates the task and submits it to the main queue (E_INVALIDARG without
// the queues).
HRESULT postComponentExport(const AppServices& services, std::int32_t minCameras, const char16_t* folder);

// The thumbnails: per camera of the current component its undistorted image
// at 1024 x trunc(H x 1024 / W) (single precision) written as
// "FOLDERnormalizedImageThumbnail%05i.png", inside stage 0x5061. A camera
// whose image has no width, or whose thumbnail would have no rows, fails
// the export with E_INVALIDARG before anything is written for it; the first
// failure stops the export (files written before stay). Reads the queues,
// the component list and the project's stores (E_INVALIDARG when one is
// missing).
HRESULT createThumbnailExportTask(ITask** out, const AppServices& services, const char16_t* folder);
// The thumbnails of every camera of the provider (the task's work).
HRESULT exportThumbnails(ICameraImageProvider* provider, const char16_t* folder, IProgressReportCallback* sink);
// The thumbnail height of a W x H image; 0 for none.
std::uint32_t thumbnailHeight(std::uint32_t width, std::uint32_t height);

} // namespace vm
