// The undoable commands that put a calculated model into the scene: the
// model added to its component entry, the sparse point cloud shown or
// hidden, and the model shown (made the entry's shown model, the item the
// component list shows). The model job joins the three as one group, "Add
// model to scene", which the main queue keeps in its undo history.
//
// Threads: the commands run on the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/model/model_document.h"

namespace vm {

inline constexpr char16_t kAddModelToSceneName[] = u"Add model to scene";
inline constexpr char16_t kAddModelName[] = u"Add model";

// The current component's sparse points shown or hidden; E_FAIL without a
// current component.
HRESULT setPointCloudVisible(IComponentStore* components, bool visible);

// "Show/Hide Point Cloud": Execute and Redo set `visible`, Undo the other.
HRESULT createShowHidePointCloudCommand(IUndoableCommand** out, IComponentStore* components, bool visible);

// "ShowSceneModelCommand": with `show` the model becomes the entry's shown
// model and the active item, without it no model is shown; Undo restores
// the model shown before.
HRESULT createShowSceneModelCommand(IUndoableCommand** out, IComponentStore* components, IComponentEntry* entry,
                                    IModelDocument* model, bool show);

// Broadcast when a part of a model was shown or hidden.
inline constexpr std::uint32_t kAppEventModelPartShown = 0x5094;
struct ModelPartEvent {
    IComponentEntry* entry; // none
    IModelDocument* model;
    std::uint32_t part;
};

// "ShowSceneModelPartCommand": part `part` of the model shown or hidden
// (its flag, and its scene content when the model is the shown one of its
// component). Showing a part of a model not shown shows the model as part
// of the same step (a failure there ends Execute with the flag already
// set); Undo and Redo set the flag back or again and take the model's
// showing with them. Each step broadcasts 0x5094 {none, model, part}.
// E_INVALIDARG for a part past the model's count; a model no component
// holds fails as the lookup does.
HRESULT createShowSceneModelPartCommand(IUndoableCommand** out, const AppServices& services, IModelDocument* model,
                                        std::uint32_t part, bool show);

// "Add model": appends the model to the entry; Undo removes it again.
HRESULT createAddModelCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry,
                              IModelDocument* model);

// The group "Add model to scene": the model added, the point cloud hidden,
// the model shown.
HRESULT createAddModelToSceneGroup(ICommandGroup** out, const AppServices& services, IComponentEntry* entry,
                                   IModelDocument* model);

// The group "Add model" of a tool's new model: the model added to the
// entry and shown. Undo removes it and shows the model shown before; Redo
// brings it back.
HRESULT createAddModelGroup(ICommandGroup** out, const AppServices& services, IComponentEntry* entry,
                            IModelDocument* model);

// How every job that makes a model hands it over: the "Add model" group
// submitted to the main queue (which keeps it in its undo history), then a
// wait until the main queue has run it, so that the component list changes
// on the main thread only and the job's caller sees the model in place.
// From a worker thread only; E_ABORT when the application shuts down
// meanwhile.
HRESULT submitAddModel(const AppServices& services, IComponentEntry* entry, IModelDocument* model);

} // namespace vm
