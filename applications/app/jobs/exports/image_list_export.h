// Writing image lists (".imagelist"): one image path per line, each line
// ended by CR LF. A list whose paths are all ASCII is written as plain 8-bit
// text; any other list as UTF-16LE after the FF FE mark, so that every
// path reads back as it was. The file is written under a temporary name
// and moved over the target.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

struct IComponent;

// The bytes of a list of the paths.
std::vector<std::uint8_t> encodeImageList(const std::vector<std::u16string>& paths);

// The paths the export writes: with a selection, the inputs of its ids in
// ascending order; else with a component, the input of each camera in
// order (cameras flagged excluded left out); else every input not
// disabled. A lookup failure stops the list there and is returned with the
// paths gathered so far.
HRESULT collectImageListPaths(ISfmPipeline* frontEnd, IComponent* component,
                              const std::vector<std::uint32_t>* selection, std::vector<std::u16string>& out);

// The task that writes the list to `path` on the main queue. A file that
// cannot be written is reported ("Could not create the image list.") with
// its error code. Reads the project's stores and the queues (E_INVALIDARG
// when one is missing).
HRESULT createImageListExportTask(const AppServices& services, const char16_t* path, IComponent* component,
                                  const std::vector<std::uint32_t>* selection, ITask** out);
// Creates the task and submits it to the main queue.
HRESULT exportImageList(const AppServices& services, const char16_t* path, IComponent* component,
                        const std::vector<std::uint32_t>* selection);

} // namespace vm
