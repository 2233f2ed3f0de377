#include "applications/app/online/online_services.h"

#include "applications/app/context/app_services.h"
#include "applications/app/online/hosting_account.h"
#include "applications/app/online/model_upload_document.h"
#include "applications/core/base/out_of_memory.h"

namespace vm {

HostingClientsSource settingsHostingClients(ISettingsStores* settings)
{
    return [settings](HostingClients* out) -> HRESULT {
        if (!out)
            return E_POINTER;
        if (!settings)
            return E_INVALIDARG;
        // A replaced user store stays alive until the context goes, so the
        // one read here may be held.
        IPropertySet* borrowed = settings->userSettings();
        if (!borrowed)
            return E_FAIL;
        Holder<IPropertySet> user(borrowed);
        HostingEndpoint endpoint;
        VM_RETURN_IF_FAILED(readHostingEndpoint(user.get(), endpoint));
        *out = tlsHostingClients(endpoint);
        return S_OK;
    };
}

HRESULT initOnlineServices(ISettingsStores* settings, OnlineServiceRegistry& registry)
{
    if (!settings)
        return E_INVALIDARG;
    HostingClientsSource source = settingsHostingClients(settings);
    return answerOutOfMemory([&]() -> HRESULT {
        return registry.registerService(std::make_shared<HostingAccountService>(std::move(source)));
    });
}

} // namespace vm
