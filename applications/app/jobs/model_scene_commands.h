// The undoable commands that put a calculated model into the scene: the
// model added to its component entry, the sparse point cloud shown or
// hidden, and the model shown (made the entry's shown model, the item the
// component list shows). The model job joins the three as one group, "Add
// model to scene", which the main queue keeps in its undo history.
//
// Threads: the commands run on the main queue.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/model/model_document.h"

namespace vm {

class ApplicationContext;

inline constexpr char16_t kAddModelToSceneName[] = u"Add model to scene";

// The current component's sparse points shown or hidden; E_FAIL without a
// current component.
HRESULT setPointCloudVisible(ApplicationContext* context, bool visible);

// "Show/Hide Point Cloud": Execute and Redo set `visible`, Undo the other.
HRESULT createShowHidePointCloudCommand(IUndoableCommand** out, ApplicationContext* context, bool visible);

// "ShowSceneModelCommand": with `show` the model becomes the entry's shown
// model and the active item, without it no model is shown; Undo restores
// the model shown before.
HRESULT createShowSceneModelCommand(IUndoableCommand** out, ApplicationContext* context, IComponentEntry* entry,
                                    IModelDocument* model, bool show);

// "Add model": appends the model to the entry; Undo removes it again.
HRESULT createAddModelCommand(IUndoableCommand** out, ApplicationContext* context, IComponentEntry* entry,
                              IModelDocument* model);

// The group "Add model to scene": the model added, the point cloud hidden,
// the model shown.
HRESULT createAddModelToSceneGroup(ICommandGroup** out, ApplicationContext* context, IComponentEntry* entry,
                                   IModelDocument* model);

} // namespace vm
