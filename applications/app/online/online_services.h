// The online services of the running program, one object per service,
// found by the service's id. The application context makes its registry
// at start-up (`initOnlineServices`) and keeps it until it is destroyed;
// the upload and its dialog look the hosting account service up there.
//
// Threads: registering and finding may run on any thread.
#pragma once

#include "platform/guid.h"
#include "platform/hresult.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vm {

class ApplicationContext;
struct HostingClients;

class OnlineService {
public:
    virtual ~OnlineService() = default;
    virtual GUID getServiceId() const = 0;
};

class OnlineServiceRegistry {
public:
    // Appends a service; E_INVALIDARG for null.
    HRESULT registerService(std::shared_ptr<OnlineService> service);
    // The first registered service of the id; E_POINTER for a null out
    // slot, E_FAIL when none (the slot then empty).
    HRESULT findService(const GUID& id, std::shared_ptr<OnlineService>* out) const;
    // The first service of the id when it is a T, else null.
    template <class T>
    std::shared_ptr<T> find(const GUID& id) const
    {
        std::shared_ptr<OnlineService> found;
        if (FAILED(findService(id, &found)))
            return nullptr;
        return std::dynamic_pointer_cast<T>(found);
    }

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<OnlineService>> services_;
};

// Clients to the endpoint that the context's settings name at the time of
// each call ("appUploadApiEndpoint", with "appNetworkCaFile"); the
// settings' failure, E_INVALIDARG for a missing or malformed endpoint.
std::function<HRESULT(HostingClients* out)> settingsHostingClients(ApplicationContext* context);

// Registers the program's services with `registry`: one fresh hosting
// account service whose requests go to the endpoint the context's settings
// name at the time of each request. The service must not be used after
// the context is destroyed.
HRESULT initOnlineServices(ApplicationContext* context, OnlineServiceRegistry& registry);

} // namespace vm
