// The registry of the online services of the running program, one object
// per service, found by the service's id. The application context keeps
// one from start-up until it is destroyed; the online subsystem registers
// its services there at start-up (applications/app/online/online_services.h)
// and the upload and its dialog look the hosting account service up.
//
// Threads: registering and finding may run on any thread.
#pragma once

#include "platform/guid.h"
#include "platform/hresult.h"

#include <memory>
#include <mutex>
#include <vector>

namespace vm {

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

} // namespace vm
