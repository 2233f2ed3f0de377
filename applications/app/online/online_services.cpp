#include "applications/app/online/online_services.h"

#include "applications/app/context/application_context.h"
#include "applications/app/online/hosting_account.h"
#include "applications/app/online/model_upload_document.h"
#include "applications/core/base/out_of_memory.h"

namespace vm {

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
