// Import Selection: selects the project's inputs that an image list names.
// Each list line is formed into a path (image_list.h); a path and an
// input's path match when their copies with only a-z raised to A-Z are
// equal, so other letters keep their case. Nested lists are not expanded.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task.h"
#include "applications/imaging/input/alignment_front_end.h"

namespace vm {

// Stage code of the selection task's progress section.
inline constexpr std::uint32_t kStageImportImageSelection = 20;

// The inputs of `frontEnd` (indexes in increasing order) that the list at
// `listPath` names, as an input set; a list that names none gives the empty
// set. E_POINTER for a null out pointer, E_INVALIDARG for a null front end
// or path, the list's read failure as it came (E_UNEXPECTED for an
// over-long line), E_OUTOFMEMORY.
HRESULT readImageSelectionList(ISfmPipeline* frontEnd, const char16_t* listPath, ICameraSet** out);

// The task that runs on the main queue: in a progress section of
// kStageImportImageSelection on the program's progress sink it reads the
// selection, then submits the undoable command that makes it the current
// selection (createSetSelectionCommandChecked). A failure ends the section
// with its code and leaves the selection as it was. E_POINTER, E_INVALIDARG
// for a null front end or path, E_OUTOFMEMORY.
HRESULT createImageSelectionTask(ITask** out, const char16_t* listPath, ISfmPipeline* frontEnd);

} // namespace vm
