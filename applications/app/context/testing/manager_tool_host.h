// The window's 3-D tool host for tests, reduced to what the commands and
// tools ask of it: the widget manager under the handler set's id, as the
// window's host answers once it has made one (E_NOINTERFACE before).
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/render/tools/widget_manager.h"

namespace vm::testing {

class ManagerToolHost final : public ComObject<ManagerToolHost, IToolHost> {
public:
    ManagerToolHost() = default;
    explicit ManagerToolHost(IWidgetManager* held) { manager.retain(held); }
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IInputHandlerSet::IID_ && manager)
            return manager->QueryInterface(iid, out);
        return ComObject::QueryInterface(iid, out);
    }

    Holder<IWidgetManager> manager;
};

} // namespace vm::testing
