/*
 * Keeps the added services in order of registration and finds one by asking each for its id.
 */
#include "applications/app/members/service_registry.h"

#include "applications/core/base/out_of_memory.h"

#include <vector>

namespace vm {

namespace {

class ServiceRegistry final : public ComObject<ServiceRegistry, IServiceRegistry> {
public:
    HRESULT addService(IRegisteredService* service) override
    {
        if (!service)
            return E_INVALIDARG;
        return answerOutOfMemory([&] {
            // Duplicate ids are not checked, so a second service with the same id is stored but
            // the earlier one keeps being found.
            services_.emplace_back(service);
            return S_OK;
        });
    }
    HRESULT findService(const GUID& id, IRegisteredService** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // A service that fails to report its id is passed over and the search goes on.
        for (const Holder<IRegisteredService>& service : services_) {
            GUID serviceId{};
            // The temporary holder adds a reference and `detach` hands it to the caller, who must
            // release it.
            if (SUCCEEDED(service->getServiceId(&serviceId)) && serviceId == id) {
                *out = Holder<IRegisteredService>(service.get()).detach();
                return S_OK;
            }
        }
        return E_FAIL;
    }

private:
    friend class ComObject<ServiceRegistry, IServiceRegistry>;
    ~ServiceRegistry() override = default;
    std::vector<Holder<IRegisteredService>> services_;
};

} // namespace

HRESULT createServiceRegistry(IServiceRegistry** out) { return createObject<IServiceRegistry, ServiceRegistry>(out); }

} // namespace vm
