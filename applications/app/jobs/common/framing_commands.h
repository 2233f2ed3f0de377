// The framing commands: "Frame all" and "Frame selection" move a 3-D
// view's camera so that everything under "reconstruction", or the current
// selection, fits into the view; "Frame control points selection" zooms
// and centres a 2-D view (an image view or the map view) on selected
// control points; centrePivotOnSelection puts the pivot at the middle of
// the selection's box.
//
// The camera keeps its axes and moves back along its viewing axis (row 2)
// from the box centre c by d = focal x 2 x |max - min| x aspect factor,
// where the aspect factor is the view's height over its width, at least 1,
// taken when the command is made; a box of no size gives d = 2. Undo and
// Redo swap the saved transform with the present one, so an undo gives the
// camera back exactly. The pivot moves through "SetPivotPosition"
// commands submitted while the framing runs: they belong to its undo step.
//
// User-interface thread only (the main queue).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/scene/view_input.h"
#include "applications/render/tools/navigation_handlers.h"

#include <cstdint>
#include <vector>

struct ICoordinateSystemTable;

namespace vm {

struct IControlPointStore;

inline constexpr char16_t kFrameAllName[] = u"Frame all";
inline constexpr char16_t kFrameSelectionName[] = u"Frame selection";
inline constexpr char16_t kFrameControlPointsName[] = u"Frame control points selection";

// What the 3-D framing works on: the render scene, the pivot object (asked
// for IPivotQueries for the selection's box and IPivotManager for the
// placed pivot's tool, render/tools/pivot_manager.h; a pivot without them
// is one with no selection to frame), the main queue the pivot commands
// are submitted to
// (no reference is taken by the commands: the queue holds them) and the
// 3-D tool host's widget manager, which may be null.
struct FramingContext {
    Holder<IRenderScene> scene;
    Holder<IUnknown> pivot;
    Holder<ITaskExecutor> executor;
    Holder<IInputHandlerSet> widgetManager;
};

// The render scene and the main queue of `services`, the pivot that
// `pivots` hands out (null: none) and the tool host when it answers
// IInputHandlerSet. E_POINTER for a null out, E_INVALIDARG
// without the scene views or the queues.
HRESULT makeFramingContext(const AppServices& services, IPivotProvider* pivots, FramingContext* out);

// The box "Frame all" fits, in world coordinates: the union of the bounds
// of every node under "reconstruction" (S_OK), or, when none has any, the
// placed pivot's point or else the origin as a box of no size (S_FALSE).
// E_FAIL without "reconstruction", E_INVALIDARG for a null argument.
// User-interface thread, as every read of the render scene.
HRESULT frameAllBounds(IRenderScene* scene, float min[3], float max[3]);

// `width` and `height` are the view's size in pixels (a width of 0 counts
// as a view that is not taller than wide). E_POINTER for a null out,
// E_INVALIDARG without a camera, a scene or an executor. A command whose
// Execute fails (no "reconstruction", a camera that is no node, a pivot
// object that cannot tell the selection) leaves the queue's history.
HRESULT createFrameAllCommand(IUndoableCommand** out, IViewCamera* camera, std::uint32_t width, std::uint32_t height,
                              const FramingContext& context);
HRESULT createFrameSelectionCommand(IUndoableCommand** out, IViewCamera* camera, std::uint32_t width,
                                    std::uint32_t height, const FramingContext& context);

// Create the command and submit it to the context's queue: the result of
// the creation or of the submit.
HRESULT postFrameAll(const FramingContext& context, IViewCamera* camera, std::uint32_t width, std::uint32_t height);
HRESULT postFrameSelection(const FramingContext& context, IViewCamera* camera, std::uint32_t width,
                           std::uint32_t height);

// Submits a "SetPivotPosition" for the centre of the current selection's
// box as seen from `camera` (nothing selected: the box the pivot object
// gives for that). The pivot object's failure, or the submit's result.
HRESULT centrePivotOnSelection(const FramingContext& context, IViewCamera* camera);

// The 3-D view's framing and pivot actions in the shapes its command seam
// asks for: "Frame All" (`all`) or "Frame Selection" posted for the
// camera of a view of width x height pixels, and "Center Pivot".
HRESULT frameScene(const FramingContext& context, IViewCamera* camera, std::uint32_t width, std::uint32_t height,
                   bool all);
HRESULT centerPivot(const FramingContext& context, IViewCamera* camera);

// The 3-D views' double click: a pivot placement (navigation_handlers.h)
// that takes the registered application context's framing context at each
// placement and submits a "SetPivotPosition" to its main queue, with the
// view's widget manager or else the tool host's. E_UNEXPECTED from
// placePivot while no context is registered. E_POINTER for a null out.
HRESULT createContextPivotPlacement(IPivotPlacement** out);

// The state of a 2-D view that "Frame control points selection" reads.
// Kinds 0 and 1 are image views (showing the measurements of the input
// `imageIndex`), 3 is the map view, 2 and others have nothing to frame.
// `base` maps content to view: x' = a0 x + a2 y + a4, y' = a1 x + a3 y + a5.
struct ViewFramingInfo {
    std::int32_t kind = -1;
    std::uint32_t imageIndex = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    double base[6] = {1, 0, 0, 1, 0, 0};
    double scale = 1.0;
    double offsetX = 0.0;
    double offsetY = 0.0;
};

// What a 2-D view offers the control-point framing.
struct IFramedView2D : IUnknown {
    static constexpr IID IID_ = makeGuid("6F1A3C82-95D4-4B7E-8E20-C4D7B9135A6F");
    virtual HRESULT getViewInfo(ViewFramingInfo* out) = 0;
    virtual HRESULT setViewTransform(double scale, double offsetX, double offsetY) = 0;
};

// Where the control points come from: the store and, for the map view, the
// coordinate systems' table (its GPS system, the first built-in one, gives
// longitude and latitude in radians).
struct ControlPointFramingSources {
    IControlPointStore* store = nullptr;
    ICoordinateSystemTable* systems = nullptr;
};

// `selection` null: the current control-point selection when the command
// runs. The command keeps references to the view, the selection and the
// sources; `executor`, when given, is the queue it runs on (no reference),
// whose history a failed Execute leaves. E_POINTER for a null out,
// E_INVALIDARG without a view or store. Execute: E_FAIL for an empty
// selection, a view kind other than 0, 1 and 3, a non-finite map position
// or a selection none of whose points is shown in the view; the view's
// transform then stays as it was.
HRESULT createFrameControlPointsCommand(IUndoableCommand** out, IFramedView2D* view, IControlPointSet* selection,
                                        const ControlPointFramingSources& sources, ITaskExecutor* executor = nullptr);
HRESULT postFrameControlPoints(ITaskExecutor* executor, IFramedView2D* view, IControlPointSet* selection,
                               const ControlPointFramingSources& sources);

// A control point's place on the map: normalised spherical Mercator, the
// origin at the map's centre and y growing southwards.
struct ControlPointMapPosition {
    float x;
    float y;
    std::uint32_t controlPoint;
    std::uint32_t reserved;
    std::uint8_t flag;
};

// One record for each ground control point (type 1), in store order.
// E_FAIL for a conversion that fails or gives a position that is not
// finite; E_INVALIDARG without the store or the table.
HRESULT computeControlPointMapPositions(const ControlPointFramingSources& sources,
                                        std::vector<ControlPointMapPosition>& out);

} // namespace vm
