// The tool stacks' factory once the 3-D views have their input: the scene's
// navigation handlers are the render subsystem's (pan, orbit, wheel and
// drag zoom, the pivot's double click), a navigation host is a view input
// router and its handler lists are handler sets, the scene's own list the
// navigation set that yields to the tools. Everything else (the members'
// handlers, the tool host and its widgets) comes from the standard factory.
//
// A handler that only carries the handler identity, without the input
// operations a set drives (the commands' and panels' handlers, until they
// grow them), has nothing to do in a set: adding it answers S_FALSE and
// keeps it out.
//
// User-interface thread only, like the routers it makes.
#pragma once

#include "applications/app/services/navigation_handler_factory.h"
#include "applications/render/tools/selection_frame_source.h"
#include "applications/render/tools/view_input_router.h"
#include "platform/ui/input_state.h"

namespace vm {

class SceneNavigationHandlerFactory final : public StandardNavigationHandlerFactory {
public:
    // The pivot the pan and orbit handlers turn about (held; null: the
    // world's origin). Handlers made afterwards take it.
    void setPivot(ISelectionFrameSource* pivot) { pivot_.retain(pivot); }
    // Tells the navigation sets and the 2-D navigators whether Space is
    // held; borrowed, it must outlive them (null: never held).
    void setInputState(const IInputState* input)
    {
        input_ = input;
        setViewInputState(input);
    }

    HRESULT createNavigationHost(IUnknown** out) override;
    HRESULT createHandlerList(IUnknown** out) override;
    HRESULT createNavigationHandlerList(IUnknown** out) override;
    // E_INVALIDARG unless `list` is a handler set and `handler` an input
    // handler; S_FALSE for a handler without input operations.
    HRESULT addHandler(IUnknown* list, IUnknown* handler) override;
    // E_INVALIDARG unless `host` is a router and `list` a handler set.
    HRESULT addList(IUnknown* host, IUnknown* list) override;

protected:
    HRESULT createSceneHandler(const NavigationHandlerRecipe& recipe, IUnknown** out) override;

private:
    Holder<ISelectionFrameSource> pivot_;
    const IInputState* input_ = nullptr;
};

// The router behind a tool stack's navigation host, or null for a host that
// is not one (the stand-in).
IViewInputRouter* navigationRouter(IUnknown* host);

} // namespace vm
