/*
 * Collects into one record the pointers an operation passes to a service object. Stores give the
 * pipeline and control points; the component, active item and progress sink come from the caller
 * or are looked up. The local holders release their references on return, so the record only
 * borrows.
 */
#include "applications/app/context/service_context.h"

#include "applications/app/context/app_services.h"
#include "applications/document/component/component.h"

namespace vm {

HRESULT fillServiceContext(ServiceContext* out, const AppServices& services, void* owner, IUnknown* componentData,
                           IProgressReportCallback* progress)
{
    if (!out)
        return E_POINTER;
    *out = ServiceContext{};
    if (!services.stores || !services.components || !services.queues)
        return E_INVALIDARG;
    out->owner = owner;
    out->frontEnd = services.stores->sfmPipeline();
    out->controlPoints = services.stores->controlPointStore();
    if (componentData) {
        out->componentData = componentData;
    } else {
        // Borrowed: the component list's entry keeps the component.
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        // The order matters: each test guards the pointer that the next one uses.
        if (FAILED(services.components->getComponent(-1, entry.put())) || !entry ||
            FAILED(entry->getComponent(component.put())) || !component)
            return E_FAIL;
        out->componentData = component.get();
    }
    Holder<IComponentItem> item;
    if (SUCCEEDED(services.components->getActiveItem(item.put())) && item)
        out->activeItemData = item.get();
    if (progress) {
        out->progress = progress;
    } else {
        Holder<IProgressReportCallback> sink;
        // Without a sink the member stays null and the call still succeeds, so users of the record
        // must expect null.
        if (SUCCEEDED(services.queues->getProgressSink(sink.put())))
            out->progress = sink.get();
    }
    return S_OK;
}

} // namespace vm
