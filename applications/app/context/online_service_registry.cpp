/*
 * Keeps shared references to services in registration order and finds them by id, with one mutex
 * guarding the list.
 */
#include "applications/app/context/online_service_registry.h"

#include "applications/core/base/out_of_memory.h"

#include <utility>

namespace vm {

HRESULT OnlineServiceRegistry::registerService(std::shared_ptr<OnlineService> service)
{
    if (!service)
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        std::lock_guard<std::mutex> lock(lock_);
        // Ids are not compared here: a second service with the same id is kept, but the lookup
        // still returns the earlier one.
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
            // The caller's shared reference is taken under the lock and keeps the service alive
            // after it is released.
            return S_OK;
        }
    return E_FAIL;
}

} // namespace vm
