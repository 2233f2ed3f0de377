/*
 * Makes the ray-of-sight tool and puts it into two places at once, the image views' tool host and
 * the 2-D views' handler set. Both posts hand their work to the main queue, and both go through
 * the same removal by identifier, so adding first clears an older tool.
 */
#include "applications/frame/ray_sight_wiring.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/frame/control_point_tool_wiring.h"
#include "applications/ui/image_view_displays.h"

namespace vm {
namespace {

// Either accessor may be empty or return null, and the results are ignored, because the tool need
// not be present in either place.
void removeRaySightTool(const RaySightFrame& frame)
{
    if (ImageViewToolHost* tools = frame.imageTools ? frame.imageTools() : nullptr)
        (void)tools->stop(kRaySightToolId);
    if (IHandlerSet* handlers = frame.mapTools ? frame.mapTools() : nullptr)
        (void)handlers->removeHandlerById(kRaySightToolId);
}

} // namespace

RaySightSources windowRaySightSources(ApplicationContext& context)
{
    RaySightSources sources;
    sources.currentComponent = displaySourcesOf(AppServices(&context)).currentComponent;
    // Only the view lookup is wanted from this port, so an empty tool window is enough; the lambda
    // keeps its own copy of it.
    auto viewContext = windowControlPointPort(context, ControlPointToolWindow{}).viewContext;
    sources.viewImage = [viewContext](IUnknown* view, RaySightViewImage* out) {
        ImageViewContext entry;
        if (!out || !viewContext || FAILED(viewContext(view, &entry)) || entry.viewKind != 0)
            return false;
        // A negative index still returns true: the view is known but has no image, which differs
        // from the false above.
        out->input = entry.imageIndex;
        out->noImage = entry.imageIndex < 0;
        // The entry's inverse takes the view's pixels, offset by its
        // rectangle's corner, back to normalised coordinates.
        const double* n = entry.inverse;
        // The inverse stores its coefficients in column pairs, the result in rows. With a scale of
        // 0.01, no shift and left = 100, the third value is 1, so pixel 50 gives 0.5 + 1 = 1.5,
        // the same as 0.01 * 150.
        const double left = entry.rect.left;
        const double top = entry.rect.top;
        const double m[6] = {n[0], n[2], n[0] * left + n[2] * top + n[4], n[1], n[3], n[1] * left + n[3] * top + n[5]};
        for (int i = 0; i < 6; ++i)
            out->toNormalised[i] = m[i];
        return true;
    };
    return sources;
}

HRESULT postAddRaySightTool(const RaySightFrame& frame)
{
    ApplicationContext* context = frame.context ? frame.context() : nullptr;
    if (!context)
        return E_UNEXPECTED;
    Holder<RaySightTool> tool;
    VM_RETURN_IF_FAILED(createRaySightTool(windowRaySightSources(*context), context->imageViewRegistry(), tool.put()));
    // The lambda holds the tool and a copy of the frame, so both last until the queue runs it.
    return postMainCall(AppServices(context).queues.get(), [frame, tool] {
        // The old tool goes before the new one is pushed, since both answer to the same identifier
        // and a later removal would take the new one.
        removeRaySightTool(frame);
        ImageViewToolHost* tools = frame.imageTools ? frame.imageTools() : nullptr;
        IHandlerSet* handlers = frame.mapTools ? frame.mapTools() : nullptr;
        if (!tools || !handlers)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(tools->push(tool.get()));
        const HRESULT added = handlers->addHandler(tool.get());
        // Undoes the push, so that the tool is never left in the host alone.
        if (FAILED(added))
            (void)tools->stop(kRaySightToolId);
        return added;
    });
}

HRESULT postStopRaySightTool(const RaySightFrame& frame)
{
    // With no context there is nothing to stop, hence S_FALSE and not an error.
    ApplicationContext* context = frame.context ? frame.context() : nullptr;
    if (!context)
        return S_FALSE;
    return postMainCall(AppServices(context).queues.get(), [frame] {
        removeRaySightTool(frame);
        return S_OK;
    });
}

} // namespace vm
