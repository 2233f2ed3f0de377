// The ortho direction tool: the 3-D tool on the reconstruction box that
// the "Ortho Projection" command (33048) and the ortho properties switch
// on and off. Its tool set holds, for the box node only, the navigation
// and box-scale gizmos, a background tool that leaves on a right click,
// and the interaction tool "OrthoDirection" over the direction widget
// (ortho_direction_widget.h) whose 24 squares each carry the click handler
// that picks that choice as one undoable "SetOrthoProjectionSelection".
//
// The command runs in a group on the processing queue so that, without a
// region box yet, the region step comes first; the tool itself is shown on
// the main queue.
//
// User-interface thread only, but for the group's steps on the processing
// thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/widget_manager.h"
#include "applications/ui/panels/ortho_direction.h"

#include <cstdint>

namespace vm {

inline constexpr char16_t kShowOrthoProjectionGroupName[] = u"ShowOrthoProjectionWidget";
inline constexpr char16_t kOrthoToolBoxPath[] = u"reconstruction\\reconstructionBox";
// The gizmos of the direction tool see the views of this mask.
inline constexpr std::uint32_t kOrthoToolViewMask = 9;
// The application event of a changed item: the ortho tool panel takes the
// projection over.
inline constexpr std::uint32_t kOrthoToolItemChangedEvent = 0x50A1;

// The click handler of the widget's squares: it wants clicks of the left
// button (3000 alone, 1000 with other keys or buttons), prepares the
// command for the square it is told it serves and submits it to the undo
// history when the click arrives. Offered a selection of one ortho
// projection, it reports that projection changed and keeps the input.
HRESULT createOrthoDirectionClickHandler(IViewInputHandler** out, const AppServices& services);

// "SetOrthoProjectionSelection" for choice `index` of the widget that is
// `context`'s geometry, with the widget's current mode. E_POINTER for a
// null out, E_INVALIDARG without a context; E_NOINTERFACE when its
// geometry is no direction widget.
HRESULT createOrthoSelectionCommand(IUndoableCommand** out, IWidget* context, std::uint32_t index,
                                    IRenderer* renderer = nullptr);

struct OrthoDirectionToolSetup {
    AppServices services;
    // The ortho projection the tool is started for, or null.
    IUnknown* document = nullptr;
    // The box node "reconstructionBox".
    ISceneNode* box = nullptr;
    OrthoToolPanelHooks hooks;
};

// The tool set: a node tool set for "reconstructionBox" holding
// "Navigation" and "BoxScale" (view mask 9), "Background" and
// "OrthoDirection", each aimed at the box only. Any failure is returned and
// nothing handed out. E_POINTER for a null out, E_INVALIDARG without a box.
HRESULT buildOrthoDirectionTool(const OrthoDirectionToolSetup& setup, IToolSet** out);

// With "OrthoDirection" active the tool of the moment goes (S_OK);
// otherwise the tool is built and activated.
HRESULT toggleOrthoDirectionTool(const OrthoDirectionToolSetup& setup);

// A task that toggles the tool on `setup.box`, or without one on the
// scene's "reconstruction\reconstructionBox" as it is when the task runs
// (E_FAIL when there is none). The task holds the box and the document.
HRESULT createShowOrthoDirectionTask(ITask** out, const OrthoDirectionToolSetup& setup);

// The group "ShowOrthoProjectionWidget": the region step for the current
// component when the scene has no region box, then a step that hands the
// show task to the main queue. E_POINTER for a null out, E_INVALIDARG
// without the queues.
HRESULT buildShowOrthoProjectionGroup(const AppServices& services, const OrthoToolPanelHooks& hooks,
                                      ICommandGroup** out);

// The command 33048: E_FAIL without an active item or while the processing
// queue is busy; otherwise posts to the processing queue the group
// "ShowOrthoProjectionWidget": the region step first when the scene has no
// region box, then the forwarding of the show task to the main queue.
HRESULT onShowOrthoProjectionWidget(const AppServices& services, const OrthoToolPanelHooks& hooks);

// The tool for one ortho projection (its properties' switch): the same
// preconditions; the show task for `document` submitted to the main queue.
HRESULT queueShowOrthoDirection(const AppServices& services, IUnknown* document, const OrthoToolPanelHooks& hooks);

} // namespace vm
