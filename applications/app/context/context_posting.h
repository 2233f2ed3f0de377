// Small tasks that apply a result on the user-interface thread: a finished
// component joins the component list, a project file joins the recent-file
// list. Any thread may post them; they run on the main queue. Also the
// adapter that hands a selection change on to its owner.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/selection/selection_holder.h"

namespace vm {

struct IComponentEntry;

// Appends the entry to the component list when the task runs (it becomes
// current when it takes the current index, and the addition is announced).
// The submit result; E_UNEXPECTED without the queues or the component list.
HRESULT postAddComponent(const AppServices& services, IComponentEntry* entry);

// Adds the path, made canonical ("." and ".." segments resolved), to the
// recent-file list when the task runs and the file exists; the task always
// answers S_OK. The path keeps its "/" separators. The result of making the
// task (E_UNEXPECTED without the queues or the project); its submission is
// not checked.
HRESULT postAddRecentFile(const AppServices& services, const char16_t* path);

// The canonical form the recent-file task uses.
HRESULT canonicalFilePath(const char16_t* path, std::u16string& out);

// Hands every selection change to `owner` unchanged; the owner is not held
// and must outlive the forwarder.
HRESULT createSelectionChangeForwarder(ISelectionChangeSink** out, ISelectionChangeSink* owner);

} // namespace vm
