#include "applications/app/online/online_services.h"

#include "applications/app/context/application_context.h"
#include "applications/app/online/hosting_account.h"
#include "applications/app/online/model_upload_document.h"
#include "applications/core/base/out_of_memory.h"

namespace vm {

HRESULT OnlineServiceRegistry::registerService(std::shared_ptr<OnlineService> service)
{
    if (!service)
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        std::lock_guard<std::mutex> lock(lock_);
        services_.push_back(std::move(service));
        return S_OK;
    });
}

HRESULT OnlineServiceRegistry::findService(const GUID& id, std::shared_ptr<OnlineService>* out) const
{
    if (!out)
        return E_POINTER;
    out->reset();
    std::lock_guard<std::mutex> lock(lock_);
    for (const std::shared_ptr<OnlineService>& service : services_)
        if (service->getServiceId() == id) {
            *out = service;
            return S_OK;
        }
    return E_FAIL;
}

HostingClientsSource settingsHostingClients(ApplicationContext* context)
{
    return [context](HostingClients* out) -> HRESULT {
        if (!out)
            return E_POINTER;
        if (!context)
            return E_INVALIDARG;
        Holder<IPropertySet> settings;
        VM_RETURN_IF_FAILED(context->getApplicationSettings(settings.put()));
        HostingEndpoint endpoint;
        VM_RETURN_IF_FAILED(readHostingEndpoint(settings.get(), endpoint));
        *out = tlsHostingClients(endpoint);
        return S_OK;
    };
}

HRESULT initOnlineServices(ApplicationContext* context, OnlineServiceRegistry& registry)
{
    if (!context)
        return E_INVALIDARG;
    HostingClientsSource source = settingsHostingClients(context);
    return answerOutOfMemory([&]() -> HRESULT {
        return registry.registerService(std::make_shared<HostingAccountService>(std::move(source)));
    });
}

} // namespace vm
