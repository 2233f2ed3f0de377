// The tie-point selection tools of the 3-D views: the point lasso
// ("PointsFreeformSelect") and the point rectangle ("PointsRectSelect").
// Each is a named interaction tool on the tool stack (level 1) with a drag
// tracker, the tool-switch handler and a selection operation that tests
// the tie points drawn by "reconstruction\geometry\sparsePointCloud"
// against the shape, descending the cloud's octree. While the drag runs a
// background pass shows the enclosed points as the preview node
// "SfmRectHighlightes"; on release they become a tie-point set scoped to
// the component, combined with the current selection by the keys then held
// (none replace, Ctrl union, Ctrl+Shift intersection, Shift difference) and
// set through one undoable SetSelection command.
//
// Threads: the commands, the trackers' calls and the cursor questions run
// on the user-interface thread; the preview passes on the background
// queue. The operation's work lock (marks, candidates, passes) is taken
// before its state lock (shape, flags, preview node, cloud node); input
// takes only the state lock, so it never waits for a running pass.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/tools/selection_trackers.h"

#include <cstdint>
#include <functional>

namespace vm {

inline constexpr char16_t kPointsLassoToolName[] = u"PointsFreeformSelect";
inline constexpr char16_t kPointsRectToolName[] = u"PointsRectSelect";
inline constexpr char16_t kPointsLassoCommandName[] = u"Select points freeform";
inline constexpr char16_t kPointsRectCommandName[] = u"Select points by rectangle";
inline constexpr char16_t kSparsePointCloudPath[] = u"reconstruction\\geometry\\sparsePointCloud";
inline constexpr char16_t kPointPreviewNodeName[] = u"SfmRectHighlightes";
inline constexpr char16_t kPointsSelectionHelpPage[] = u"./appbasics/pointsselection.htm";
inline constexpr std::uint32_t kPointPreviewColour = 0x80A0A0A0;
inline constexpr std::uint32_t kPointPreviewLayer = 8;
inline constexpr std::uint32_t kSelectionCursorPriority = 100;

// The cursor resources of the two tools by combine mode 0 to 3.
inline constexpr std::uint32_t kPointsLassoCursors[4] = {348, 359, 360, 361};
inline constexpr std::uint32_t kPointsRectCursors[4] = {349, 364, 365, 366};

// What the tools need from the window besides the services: the keys held
// now and the renderer the preview is registered with.
struct PointSelectionSetup {
    // Services used: queues (main and background), views (scene, switches,
    // tool host), components.
    AppServices services;
    // The Shift and Control keys held now, as ViewInputModifier bits; null
    // reads none held.
    std::function<std::uint32_t()> heldKeys;
    // Null: the renderer of the context behind the queues when it has one;
    // without any, no preview is shown.
    Holder<IRenderer> renderer;
};

// Posts the command that toggles the point lasso; S_FALSE and nothing
// posted when there is no component or the tie points are hidden.
HRESULT postSelectPointsFreeform(const PointSelectionSetup& setup);
// Posts the command that toggles the point rectangle; its Execute makes
// the checks (S_FALSE).
HRESULT postSelectPointsRect(const PointSelectionSetup& setup);

// The commands themselves (an IUndoableCommand that is also the task),
// for callers that run them in place.
HRESULT createSelectPointsFreeformCommand(const PointSelectionSetup& setup, IUndoableCommand** out);
HRESULT createSelectPointsRectCommand(const PointSelectionSetup& setup, IUndoableCommand** out);

// The operations the commands put behind their trackers; also the tool's
// operation (IToolOperation) and the background pass (ITask).
HRESULT createPointLassoOperation(const PointSelectionSetup& setup, IFreeformSelectionOperation** out);
HRESULT createPointRectOperation(const PointSelectionSetup& setup, IRectSelectionOperation** out);

// Whether the tool named `name` is on the scene views' tool stack.
bool isPointSelectionToolActive(ISceneViews* views, const char16_t* name);

// What the ribbon shows of a tool's command: enabled only while the tie
// points are shown and a component is current, checked while the tool
// named `toolName` is on the stack.
struct PointToolCommandState {
    bool enabled = false;
    bool checked = false;
};
PointToolCommandState pointSelectionCommandState(const AppServices& services, const char16_t* toolName);

} // namespace vm
