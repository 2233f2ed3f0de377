// Opening files of cameras solved elsewhere as components of the project:
// Bundler files (".out") and measurement protocols (".txt"). Each open task
// runs on the processing queue: it adds the file's images as inputs of the
// alignment front end, builds a component of the file's cameras and points
// and appends it to the component list through the main queue, waiting
// until the list holds it (so that a following batch step sees it).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task.h"
#include "applications/document/component/component.h"

#include <cstdint>

namespace vm {

// Progress stages and messages of the imports.
inline constexpr std::uint32_t kImportingStage = 20594;
inline constexpr std::uint32_t kImportCamerasStage = 20596;
inline constexpr std::uint32_t kImportPointsStage = 20597;
inline constexpr std::uint32_t kMatchImagesStage = 0x10000;
inline constexpr std::uint32_t kImportInputAdded = 0x10001;
inline constexpr std::uint32_t kBundlerCameraCountMessage = 7119;
inline constexpr std::uint32_t kBundlerImageNotFoundMessage = 7120;

// A component entry for the component, named `name` (cut to 63 characters
// at a character boundary) or, without a name, "Component <index>"; the
// name is made unique among the list's components.
HRESULT makeComponentEntry(IComponentStore* components, IComponent* component, const char16_t* name,
                           IComponentEntry** out);
// Appends the entry through the main queue and waits until it ran.
HRESULT addComponentAndWait(const AppServices& services, IComponentEntry* entry);
// The first 63 characters of the file name of `path` without folder and
// extension (a surrogate pair is never split).
std::u16string componentNameOfFile(const char16_t* path);

// Reads the Bundler file and adds its images as inputs; the component is
// handed out (not yet in the list). The header's E_NOTIMPL, E_UNEXPECTED
// for bad counts, tokens or views, E_FAIL when a registered camera finds
// no image (message 7119), 0x80070002 when no image naming scheme matches,
// the first image's add failure (message 7120 for a missing file).
HRESULT importBundlerFile(IProjectStores* stores, const char16_t* path, IProgressReportCallback* progress,
                          IComponent** out);

// The open tasks of the two kinds.
HRESULT createBundlerOpenTask(const AppServices& services, const char16_t* path, ITask** out);
HRESULT createProtocolOpenTask(const AppServices& services, const char16_t* path, ITask** out);

} // namespace vm
