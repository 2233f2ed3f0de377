#include "applications/app/context/service_context.h"

#include "applications/app/context/application_context.h"

namespace vm {

HRESULT fillServiceContext(ServiceContext* out, ApplicationContext* context, void* owner, IUnknown* componentData,
                           IProgressReportCallback* progress)
{
    if (!out)
        return E_POINTER;
    *out = ServiceContext{};
    if (!context)
        return E_INVALIDARG;
    out->owner = owner;
    out->frontEnd = context->sfmPipeline();
    out->controlPoints = context->controlPointStore();
    if (componentData) {
        out->componentData = componentData;
    } else {
        // Borrowed: the component list's entry keeps the component.
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        if (FAILED(context->getComponent(-1, entry.put())) || !entry || FAILED(entry->getComponent(component.put())) ||
            !component)
            return E_FAIL;
        out->componentData = component.get();
    }
    Holder<IComponentItem> item;
    if (SUCCEEDED(context->getActiveItem(item.put())) && item)
        out->activeItemData = item.get();
    if (progress) {
        out->progress = progress;
    } else {
        Holder<IProgressReportCallback> sink;
        if (SUCCEEDED(context->getProgressSink(sink.put())))
            out->progress = sink.get();
    }
    return S_OK;
}

} // namespace vm
