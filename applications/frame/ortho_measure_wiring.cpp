#include "applications/frame/ortho_measure_wiring.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/render/tools/handler_set.h"

#include <utility>

namespace vm {

OrthoMeasurePort windowOrthoMeasurePort(const DistanceToolFrame& frame, const OrthoMeasureViewSource& views)
{
    OrthoMeasurePort port;
    if (views)
        views(port);
    port.invalidate = [](IUnknown* view) {
        Holder<IViewWindow> window;
        if (view && SUCCEEDED(view->QueryInterface(IViewWindow::IID_, reinterpret_cast<void**>(window.put()))) &&
            window)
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
    Holder<OrthoMeasureTool> tool;
    VM_RETURN_IF_FAILED(createOrthoMeasureTool(windowOrthoMeasurePort(frame, views), tool.put()));
    return postMainCall(AppServices(context).queues.get(), [frame, tool] {
        IHandlerSet* tools = frame.mapTools ? frame.mapTools() : nullptr;
        if (!tools)
            return E_UNEXPECTED;
        (void)tools->removeHandlerById(kOrthoDistanceToolId);
        return tools->addHandler(tool.get());
    });
}

} // namespace vm
