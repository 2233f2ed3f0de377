// An application event broadcast for dialog tests: it keeps the listeners
// added to it and delivers every broadcast to each of them.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/app_event_listener.h"

#include <algorithm>
#include <vector>

namespace vm::testing {

class ListenerListEvents final : public ComObject<ListenerListEvents, IAppEvents> {
public:
    HRESULT dispatchAppEvent(std::uint32_t code, void* data) override
    {
        broadcastAppEvent(code, data);
        return S_OK;
    }
    void broadcastAppEvent(std::uint32_t code, void* data) override
    {
        for (IAppEventListener* listener : std::vector<IAppEventListener*>(listeners))
            (void)listener->onAppEvent(code, data);
    }
    HRESULT addAppEventListener(IAppEventListener* listener) override
    {
        listeners.push_back(listener);
        return S_OK;
    }
    HRESULT removeAppEventListener(IAppEventListener* listener) override
    {
        std::erase(listeners, listener);
        return S_OK;
    }

    std::vector<IAppEventListener*> listeners;
};

} // namespace vm::testing
