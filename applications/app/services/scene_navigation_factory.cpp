/*
 * Builds the scene's input handlers, routers and handler sets, and joins them by asking each
 * object which interfaces it answers. Each create method clears the result, lets a render function
 * fill a local holder and passes that through one helper, so the caller gets either an owned
 * object or null with an error. The pivot and input state are read at creation, so both must be
 * set before the stacks are built.
 */
#include "applications/app/services/scene_navigation_factory.h"

#include "applications/app/jobs/common/framing_commands.h"
#include "applications/app/services/scene_pick_handler.h"

#include "applications/render/tools/handler_set.h"
#include "applications/render/tools/navigation_handler_set.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/view_input_router.h"

namespace vm {
namespace {

// The holder comes by reference because the create call that fills it is another argument of the
// same call; the body runs only after both are evaluated.
template <typename T>
HRESULT handOut(Holder<T>& made, HRESULT hr, IUnknown** out)
{
    VM_RETURN_IF_FAILED(hr);
    // A create call that reports success but yields nothing becomes a failure, so success here
    // means a non-null result.
    if (!made)
        return E_FAIL;
    *out = made.detach();
    return S_OK;
}

// The handler's input operations, when it has them: a handler that only
// carries the identity shares its id with the full interface, so the id
// alone cannot tell them apart.
IViewInputHandler* inputOperations(IUnknown* handler)
{
    IInputHandler* identity = borrowInterface<IInputHandler>(handler);
    // The cast inspects the object's real class, which is what separates a full handler from one
    // that only carries the identity.
    return identity ? dynamic_cast<IViewInputHandler*>(identity) : nullptr;
}

} // namespace

IViewInputRouter* navigationRouter(IUnknown* host) { return borrowInterface<IViewInputRouter>(host); }

HRESULT SceneNavigationHandlerFactory::createSceneHandler(const NavigationHandlerRecipe& recipe, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IViewInputHandler> handler;
    const std::uint32_t* a = recipe.arguments;
    const auto factor = static_cast<float>(recipe.factor);
    using K = NavigationHandlerKind;
    switch (recipe.kind) {
    case K::ScenePanHandler:
        return handOut(handler, createPanHandler(handler.put(), a[0], a[1], pivot_.get()), out);
    case K::SceneOrbitHandler:
        return handOut(handler, createOrbitHandler(handler.put(), a[0], a[1], a[2], pivot_.get()), out);
    case K::ScenePickHandler: {
        // A click picks and selects; the double click puts the pivot where
        // it picks, as an undoable step of the registered context.
        Holder<IPivotPlacement> placement;
        // The parts are made from the inside out: the placement goes into the double-click
        // handler, and that into the pick handler. A failure at any step returns with the result
        // still null.
        VM_RETURN_IF_FAILED(createContextPivotPlacement(placement.put()));
        Holder<IViewInputHandler> pivot;
        VM_RETURN_IF_FAILED(createPivotPickHandler(pivot.put(), placement.get()));
        ScenePickSeams seams;
        seams.input = input_;
        return handOut(handler, createScenePickHandler(handler.put(), AppServices(), seams, pivot.get()), out);
    }
    case K::SceneDragZoomHandler:
        return handOut(handler, createDragZoomHandler(handler.put(), factor), out);
    case K::WheelZoomHandler:
        return handOut(handler, createWheelZoomHandler(handler.put(), factor), out);
    // Any other kind is refused here, with the result already cleared.
    default:
        return E_INVALIDARG;
    }
}

HRESULT SceneNavigationHandlerFactory::createNavigationHost(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IViewInputRouter> router;
    return handOut(router, createViewInputRouter(router.put()), out);
}

HRESULT SceneNavigationHandlerFactory::createHandlerList(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IHandlerSet> set;
    return handOut(set, createHandlerSet(set.put()), out);
}

HRESULT SceneNavigationHandlerFactory::createNavigationHandlerList(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IHandlerSet> set;
    return handOut(set, createNavigationHandlerSet(set.put(), input_), out);
}

HRESULT SceneNavigationHandlerFactory::addHandler(IUnknown* list, IUnknown* handler)
{
    IHandlerSet* set = borrowInterface<IHandlerSet>(list);
    // Wrong objects are rejected before the operations are looked for, so a genuine handler
    // without them is not mistaken for a bad argument.
    if (!set || !borrowInterface<IInputHandler>(handler))
        return E_INVALIDARG;
    IViewInputHandler* operations = inputOperations(handler);
    // S_FALSE still passes a SUCCEEDED test, so a caller that stops only on failures carries on
    // without this handler.
    return operations ? set->addHandler(operations) : S_FALSE;
}

HRESULT SceneNavigationHandlerFactory::addList(IUnknown* host, IUnknown* list)
{
    IViewInputRouter* router = navigationRouter(host);
    // The list is asked for IInputHandlerSet, the type the router takes, whereas adding a handler
    // asks for IHandlerSet.
    IInputHandlerSet* set = borrowInterface<IInputHandlerSet>(list);
    if (!router || !set)
        return E_INVALIDARG;
    return router->addHandlerSet(set);
}

} // namespace vm
