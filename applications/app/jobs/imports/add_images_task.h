// Adding photographs to the project: one task on the processing queue that
// collects image paths from a path list or a folder scan (image lists
// expanded), adds each to the alignment front end with the shared metadata
// of its folder ("_common.xmp"), decides which new inputs ignore their GPS,
// and groups the new inputs' calibrations when the settings ask for it.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>
#include <string>

namespace vm {

// The stage of an add and the intermediate result of each new input.
inline constexpr std::uint32_t kAddImagesStage = 0x10000;
inline constexpr std::uint32_t kAddImagesInputAdded = 0x10001;

// `paths`: `length` characters holding texts each ended by a 0, the list
// ended by an empty text. Relative paths are relative to `baseFolder`
// (ending with its separator; may be null). E_INVALIDARG for null paths.
HRESULT createAddImagesTask(ITask** out, const AppServices& services, const char16_t* paths, std::uint64_t length,
                            const char16_t* baseFolder);
// A list of full paths with no base folder (drops and file dialogs).
HRESULT createAddFilesTask(ITask** out, const AppServices& services, const char16_t* paths, std::uint64_t length);

// The feature detection that follows an add from the user interface: the
// front end detects the features of its inputs in the background with
// the settings of preset 0. A task queued after it drops it (or stops it
// while it runs), so it never holds up other work. E_UNEXPECTED without
// a front end.
HRESULT createBackgroundDetectionTask(ITask** out, const AppServices& services);

// A folder scan: `folder` ends with its separator; `filter` is a list of
// "*.ext;" entries. E_INVALIDARG when either is null.
HRESULT createAddFolderTask(ITask** out, const AppServices& services, const char16_t* folder, const char16_t* filter,
                            bool includeSubfolders);

// The filter of a folder add: every extension the image decoders read,
// then ";" and the image lists.
std::u16string imageFolderFilter();

} // namespace vm
