// Importing 360-degree panoramas as cube rigs: each panorama is cut into six
// square faces (top, bottom, front, back, left, right) written next to it,
// one six-camera rig is defined for the whole import and written as a rig
// file into the panorama folder, and every panorama's faces join the project
// as one instance of that rig, with their XMP sidecars.
//
// Threads: the task runs on the processing queue; it posts the sidecar and
// add steps to the same queue, where they run after it in order.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "libraries/devodedozovore/include/devodedozovore.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kPanoramaFaceCount = 6;
// Pose flags of every face camera (the exact-pose bit included).
inline constexpr std::uint32_t kPanoramaFacePoseFlags = 0x2951;
// Layouts 0 to 8; the last layout the user chose is kept under this key.
inline constexpr std::uint32_t kPanoramaProjectionCount = 9;
inline constexpr const char* kPanoramaProjectionSetting = "i360Prj";
inline constexpr std::uint32_t kPanoramaImportStage = 22375;
inline constexpr std::uint32_t kPanoramaCutStage = 22373;
inline constexpr std::uint32_t kMessagePanoramaRollbackDelete = 7513;

using PanoramaFaceNames = std::array<std::u16string, kPanoramaFaceCount>;

// Bilinear for equirectangular and cylindrical panoramas, nearest for the
// cube layouts.
std::uint32_t panoramaInterpolationMode(std::uint32_t projection);

// The face file extension for a panorama of a program pixel type: float and
// 16-bit types give float TIFF faces (".tiff"), the 8-bit ones ".png".
const char16_t* panoramaFaceExtension(std::uint32_t pixelType);

// The rig camera of face `index`: its fixed rotation, position 0, focal
// length 0.5 of the face side, aspect 1, the face pose flags. E_INVALIDARG
// past 5.
HRESULT panoramaFaceCamera(std::uint32_t index, RigCamera* out);

// A new rig (fresh GUID) of the six face cameras.
HRESULT createPanoramaRig(IRigDefinition** out);

// The six face names of the panorama at `source`: the path up to its last
// "." plus the face suffix and the extension; a name that exists is
// replaced by the first of suffix + 0 ... 99999 that does not (each face
// counting from 0 again). E_FAIL when every number is taken.
HRESULT makePanoramaFaceNames(const std::u16string& source, std::uint32_t pixelType, PanoramaFaceNames& out);

// Cuts every panorama of `sources` with `cutter`, loading the next one while
// the current one is cut; `written` receives the face names of each cut
// panorama. On a failure every face of this run is deleted (a file that
// cannot be deleted is logged through `progress`, which may be null) and
// the failure returned; `written` is then empty.
HRESULT cutPanoramas(IImage360Cutter* cutter, const std::vector<std::u16string>& sources,
                     IProgressReportCallback* progress, std::vector<PanoramaFaceNames>& written);

// The rig file of `rig` in `folder` (ending with its separator, may be
// empty), written through the rig setup writer; its path into `path`.
HRESULT writePanoramaRigFile(const std::u16string& folder, IRigDefinition* rig, std::u16string& path);

// The import of `files` (`length` characters of names each ended by a 0,
// the list ended by an empty name; leading blanks, tabs and line ends of a
// name are dropped) relative to `folder` (ending with its separator) in
// layout `projection`. Invoke: S_FALSE for an empty list; the cut (rolled
// back on failure), then the rig file and the posted steps, whose failures
// keep the faces. The face names, the rig file path and the posted task
// are kept for `panoramaImportResults`.
HRESULT createPanoramaImportTask(const AppServices& services, const char16_t* files, std::uint64_t length,
                                 const char16_t* folder, std::uint32_t projection, ITask** out);
HRESULT submitPanoramaImport(const AppServices& services, const char16_t* files, std::uint64_t length,
                             const char16_t* folder, std::uint32_t projection);

// What an import task wrote (E_INVALIDARG for another task).
HRESULT panoramaImportResults(ITask* task, std::vector<PanoramaFaceNames>& faces, std::u16string& rigFile);

} // namespace vm
