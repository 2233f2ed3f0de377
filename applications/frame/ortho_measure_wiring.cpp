/*
 * Connects the ortho distance ruler to the view windows and puts it among the map tools. A view
 * source fills the port's callbacks that read a view's transform and content, and
 * windowOrthoMeasurePort() adds redrawing, logging and the tool id. postAddOrthoMeasureTool()
 * creates the ruler over that port at once, then installs it in a call posted to the main queue.
 */
#include "applications/frame/ortho_measure_wiring.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/render/tools/handler_set.h"
#include "applications/render/tools/view_host.h"
#include "applications/ui/ortho_overlay_ports.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vm {

namespace {

// The window of a view reached through its window or its input host.
IViewWindow* viewWindowOf(IUnknown* view)
{
    // The object itself is tried as a window first, and only then as a host that knows its window.
    // Null means neither worked, and the redraw is then skipped.
    if (IViewWindow* window = borrowInterface<IViewWindow>(view))
        return window;
    IViewHostWindow* host = borrowInterface<IViewHostWindow>(view);
    return host ? borrowInterface<IViewWindow>(host->getWindow()) : nullptr;
}

} // namespace

OrthoMeasureViewSource orthoWindowMeasureViews()
{
    // Fills just viewOf and contentOf; the port's other members are left to
    // windowOrthoMeasurePort().
    return [](OrthoMeasurePort& port) {
        port.viewOf = [](IUnknown* view, OrthoMeasureView* out) -> HRESULT {
            if (!out)
                return E_POINTER;
            const void* key = orthoHostWindowKey(view);
            ItemViewState state;
            if (!view || !orthoOverlayViewState(key, &state))
                return E_FAIL;
            const Affine2D& m = state.matrix;
            *out = OrthoMeasureView{};
            out->viewKind = kOrthoViewKind;
            // The six values form two rows of three, each ending in its offset, so c comes before
            // b. With a = d = 2, b = c = 0, tx = 10 and ty = 5 the array is 2, 0, 10, 0, 2, 5.
            const double transform[6] = {m.a, m.c, m.tx, m.b, m.d, m.ty};
            std::copy(std::begin(transform), std::end(transform), out->imageToView);
            // The overlay buffer and the pointer both start at the client corner.
            out->visible = ViewRect{0, 0, state.client.width(), state.client.height()};
            out->key = key;
            return S_OK;
        };
        port.contentOf = [](IUnknown* view, const OrthoMeasureView& record, OrthoMeasureContent* out) -> HRESULT {
            if (!out)
                return E_POINTER;
            // The key stored by viewOf is used again when the record has one; otherwise it is
            // worked out from the view.
            OrthoViewContent* content = orthoOverlayContent(record.key ? record.key : orthoHostWindowKey(view));
            if (!content)
                return E_FAIL;
            *out = OrthoMeasureContent{};
            // A failure here or in the next step returns with the record already reset and perhaps
            // partly filled, so callers must go by the result and not by the fields.
            VM_RETURN_IF_FAILED(content->getProjection(out->projection.put()));
            VM_RETURN_IF_FAILED(content->getSampler(out->sampler.put()));
            out->content = Holder<IUnknown>(static_cast<IOrthoViewContent*>(content));
            return S_OK;
        };
    };
}

OrthoMeasurePort windowOrthoMeasurePort(const DistanceToolFrame& frame, const OrthoMeasureViewSource& views)
{
    OrthoMeasurePort port;
    // The source runs first and may be empty. Since the redraw, log and tool id are assigned
    // afterwards, they replace whatever a source put there.
    if (views)
        views(port);
    port.invalidate = [](IUnknown* view) {
        if (IViewWindow* window = viewWindowOf(view))
            (void)window->invalidateView(false);
    };
    // Through the getter: the ruler may outlive the context it was made in.
    port.log = [getContext = frame.context](std::uint32_t id) {
        if (ApplicationContext* context = getContext ? getContext() : nullptr)
            (void)context->writeLogMessage(id, 0, nullptr);
    };
    port.toolId = kOrthoDistanceToolId;
    return port;
}

HRESULT postAddOrthoMeasureTool(const DistanceToolFrame& frame, const OrthoMeasureViewSource& views)
{
    ApplicationContext* context = frame.context ? frame.context() : nullptr;
    if (!context)
        return E_UNEXPECTED;
    // Creating the ruler before posting lets the caller see a creation failure directly.
    Holder<OrthoMeasureTool> tool;
    VM_RETURN_IF_FAILED(createOrthoMeasureTool(windowOrthoMeasurePort(frame, views), tool.put()));
    // The call runs later, so it captures the frame's functions and a reference to the ruler by
    // value. The handler set is looked up only then, and may be gone by that time.
    return postMainCall(AppServices(context).queues.get(), [frame, tool] {
        IHandlerSet* tools = frame.mapTools ? frame.mapTools() : nullptr;
        if (!tools)
            return E_UNEXPECTED;
        (void)tools->removeHandlerById(kOrthoDistanceToolId);
        // Any earlier ruler with this id has just been removed, so repeated calls don't pile up
        // rulers. If adding fails, the old one is gone too, and the views are still redrawn before
        // the error is returned.
        const HRESULT added = tools->addHandler(tool.get());
        // The ortho views show the new ruler at once.
        invalidateOrthoWindows();
        return added;
    });
}

} // namespace vm
