// The model-vertex selection tools of the 3-D views: the vertex lasso
// ("VerticesFreeformSelect") and the vertex rectangle
// ("VerticesRectSelect"). They sit on the tool stack (level 1) like the
// tie-point tools, with the same trackers, tool-switch handler and
// cursors' scheme, but pick elements of the active model: while the drag
// runs, the shape becomes a picking region of that model whose elements
// are shown as the model's hot highlight; on release the region is applied
// to the model's vertex selection by the mode stored when the tool became
// active or a modifier last changed (none replace, Ctrl union, Ctrl+Shift
// intersection, Shift difference).
//
// The model is the one active when a drag begins. Without an active model
// the drag shows nothing and its release applies nothing.
//
// Threads: commands, tracker calls and cursor questions on the user-
// interface thread; the hot passes on the background queue; scene changes
// reach the picker on the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/tools/selection_trackers.h"

#include <cstdint>
#include <functional>

namespace vm {

inline constexpr char16_t kVerticesLassoTool[] = u"VerticesFreeformSelect";
inline constexpr char16_t kVerticesRectTool[] = u"VerticesRectSelect";
inline constexpr char16_t kVerticesLassoCommandName[] = u"Select vertices freeform";
inline constexpr char16_t kVerticesRectCommandName[] = u"Select vertices by rectangle";
inline constexpr char16_t kVertexSelectionHelpPage[] = u"./appbasics/reconselection.htm";

// The cursor resources of the two tools by combine mode 0 to 3.
inline constexpr std::uint32_t kVerticesLassoCursors[4] = {348, 359, 360, 361};
inline constexpr std::uint32_t kVerticesRectCursors[4] = {349, 364, 365, 366};

struct VertexSelectionSetup {
    // Services used: queues (main and background), views (scene, tool
    // host), components (the active model), selection (the hot holder).
    AppServices services;
    // The Shift and Control keys held now, as ViewInputModifier bits; null
    // reads none held.
    std::function<std::uint32_t()> heldKeys;
    // Called with the help page after a tool was pushed; may be empty.
    std::function<void(const char16_t* page)> postHelp;
};

// The commands that push the tool, or pop level 1 when it is on the stack
// (an IUndoableCommand that is also the task; undo and redo do nothing).
HRESULT createSelectVerticesFreeformCommand(const VertexSelectionSetup& setup, IUndoableCommand** out);
HRESULT createSelectVerticesRectCommand(const VertexSelectionSetup& setup, IUndoableCommand** out);
// The commands created and posted to the main queue.
HRESULT postSelectVerticesFreeform(const VertexSelectionSetup& setup);
HRESULT postSelectVerticesRect(const VertexSelectionSetup& setup);

// The operations behind the trackers; also the tool's operation
// (IToolOperation) and the hot pass (ITask). E_INVALIDARG without queues
// or a scene.
HRESULT createVertexLassoOperation(const VertexSelectionSetup& setup, IFreeformSelectionOperation** out);
HRESULT createVertexRectOperation(const VertexSelectionSetup& setup, IRectSelectionOperation** out);

} // namespace vm
