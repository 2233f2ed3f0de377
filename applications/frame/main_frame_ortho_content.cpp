// The main frame's side of the ortho 2-D views: what a pane that follows an
// editor cursor shows when the cursor holds ortho projections.
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/core/selection/id_set.h"
#include "applications/frame/image_view_client.h"
#include "applications/frame/main_frame.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/ortho_image_item.h"
#include "applications/ui/pane_layouts.h"
#include "applications/ui/qt/context_view_widget.h"
#include "applications/ui/views2d/ortho_view_content.h"

#include <QPointer>

namespace vm {

HRESULT MainFrame::editorCursorObject(std::int32_t cursor, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Checked before the cast to unsigned below, which would turn -1 into 4294967295.
    if (!setup_.context || cursor < 0)
        return E_FAIL;
    Holder<IUnknown> held;
    VM_RETURN_IF_FAILED(setup_.context->getEditorTool(static_cast<std::uint32_t>(cursor), held.put()));
    Holder<IDocumentSet> projections;
    // Exactly one projection is wanted: an empty set or a set of two fails here, as does a tool
    // that is no document set, and the result stays null.
    if (!held || FAILED(held.queryTo(projections)) || !projections || projections->count() != 1)
        return E_FAIL;
    Holder<IViewContext> context;
    // The set is detached into the call, so projections is empty afterwards and must not be used
    // again.
    VM_RETURN_IF_FAILED(createOrthoViewContextForSet(context.put(), projections.detach()));
    *out = Holder<IUnknown>(context.get()).detach();
    return S_OK;
}

ImageView2D* MainFrame::activeOrthoView() const
{
    // A view counts as an ortho view by the type of its content item, not by its own class. The
    // callers take null to mean that no such view is active.
    return activeImageViewOr(
        [](ImageView2D* view) { return dynamic_cast<OrthoImageItem*>(view->contentItem()) != nullptr; });
}

HRESULT MainFrame::registerOrthoViewCommands()
{
    static constexpr struct {
        std::uint32_t id;
        const char* name;
        bool checkable;
    } kCommands[] = {
        {kOrthoCommandLayerImage, "ID_VIEW_2D_DEM_LAYER_IMAGE", true},
        {kOrthoCommandLayerDepth, "ID_VIEW_2D_DEM_LAYER_DEPTH", true},
        {kOrthoCommandLayerAltitude, "ID_VIEW_2D_DEM_LAYER_ALTITUDE", true},
        {kOrthoCommandShowRegion, "ID_VIEW2D_SHOW_RECONSTRUCTION_BOX", true},
        {kOrthoCommandShowPivot, "ID_VIEW2D_SHOW_PIVOT", true},
        {kOrthoCommandSample, "ID_BUTTON_ORTHO_PROJECTION_SAMPLE_TOOL", true},
        {kOrthoCommandSampledExport, "ID_BUTTON_SAMPLED_PROJECTION_EXPORT", false},
    };
    // The commands guard against outliving the window: the pointer turns null with it, after which
    // they answer S_FALSE and show as disabled.
    QPointer<MainFrame> frame(this);
    for (const auto& entry : kCommands) {
        // Copied out of the table row so that the lambdas capture plain values rather than the
        // loop's reference.
        const std::uint32_t id = entry.id;
        const bool checkable = entry.checkable;
        Command command{id, entry.name,
                        [frame, id] {
                            // Sampling and its export are run by the frame, as they concern a tool
                            // that is not tied to one view. The other ids go to the active ortho
                            // view. The update below asks the view for all of them, these two
                            // included.
                            if (frame && id == kOrthoCommandSample)
                                return frame->toggleOrthoSampling();
                            if (frame && id == kOrthoCommandSampledExport)
                                return frame->exportSampledProjection();
                            ImageView2D* view = frame ? frame->activeOrthoView() : nullptr;
                            // S_FALSE tells that no ortho view is active or that the view did not
                            // take the command; neither is reported as an error.
                            return view && view->onCommand(id, kViewCommandCode, nullptr, {}) ? S_OK : S_FALSE;
                        },
                        [frame, id, checkable] {
                            ImageView2D* view = frame ? frame->activeOrthoView() : nullptr;
                            // A checked value of -1 marks a command without a check mark, 0 an
                            // unchecked one. So the layer commands start at 0 and the sampled
                            // export at -1.
                            CommandState state{false, checkable ? 0 : -1};
                            // The view writes its answer into state through the pointer. When it
                            // declines, a fresh disabled state is returned, so nothing half
                            // written gets out.
                            if (!view || !view->onCommand(id, kViewCommandUpdateCode, &state, {}))
                                return CommandState{false, checkable ? 0 : -1};
                            // Set again after the view's answer, which may have put a check value
                            // on a command that has none.
                            if (!checkable)
                                state.checked = -1;
                            return state;
                        }};
        // The first failure ends the loop; the commands registered before it stay in the registry.
        VM_RETURN_IF_FAILED(commands_.addOrFulfil(std::move(command)));
    }
    return S_OK;
}

} // namespace vm
