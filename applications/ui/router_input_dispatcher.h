// The application's input router as a client window's input dispatcher:
// the raw pointer, wheel and keys of a view go to the router's handler
// sets; without a router nothing is routed (S_FALSE).
#pragma once

#include "applications/render/tools/view_input_router.h"
#include "applications/ui/client_window.h"

namespace vm {

class RouterInputDispatcher final : public ClientInputDispatcher {
public:
    RouterInputDispatcher() = default;
    explicit RouterInputDispatcher(IViewInputRouter* viewRouter) : router(viewRouter) {}

    HRESULT onMouse(IUnknown* host, std::uint32_t buttons, std::int32_t x, std::int32_t y) override
    {
        return router ? router->onMouse(host, buttons, x, y) : S_FALSE;
    }
    HRESULT onWheel(IUnknown* host, std::uint32_t buttons, std::int32_t x, std::int32_t y, std::int32_t delta) override
    {
        return router ? router->onWheel(host, buttons, x, y, delta) : S_FALSE;
    }
    HRESULT onKey(IUnknown* host, std::uint32_t up, std::uint32_t key) override
    {
        return router ? router->onKey(host, up, key) : S_FALSE;
    }

    Holder<IViewInputRouter> router;
};

} // namespace vm
