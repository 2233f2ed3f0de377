// What the drag handlers of the navigation (pan, orbit, drag zoom) share:
// the drag's state, made by `begin` and dropped by `end`, the mouse held
// while the drag runs, and the priority of a drag over masks A and B,
// raised while the handler's own drag runs.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/navigation_math.h"

#include <memory>
#include <new>

namespace vm {

template <class Derived, class State>
class NavigationDragHandler : public ComObject<Derived, IViewInputHandler> {
public:
    HRESULT end(IUnknown*) override
    {
        state_.reset();
        return S_OK;
    }
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return true; }

protected:
    // A new drag's state with the event's view opened: E_OUTOFMEMORY, or the
    // view's failure.
    static HRESULT openDrag(const ViewInputEvent* event, std::unique_ptr<State>& out)
    {
        auto state = std::unique_ptr<State>(new (std::nothrow) State);
        if (!state)
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(openNavigationView(event, &state->view));
        out = std::move(state);
        return S_OK;
    }

    HRESULT dragPriority(const ViewInputEvent* event, std::uint32_t maskA, std::uint32_t maskB,
                         std::uint32_t* priority) const
    {
        if (!priority || !event)
            return E_POINTER;
        *priority = navigationPriority(*event, kDragEventKinds, maskA, maskB, state_ != nullptr);
        return S_OK;
    }

    std::unique_ptr<State> state_;
};

} // namespace vm
