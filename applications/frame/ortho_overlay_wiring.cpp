/*
 * Links the 2-D views' input events to the ortho overlays. Each event's host gives a window key,
 * the key finds the view state kept for that window, and the event is passed on with a function
 * that repaints the same window. Hover moves are handed over while the priority is being asked, so
 * they never claim the pointer. A left press on a handle claims it, and begin, process and end
 * then carry the drag until the release.
 */
#include "applications/frame/ortho_overlay_wiring.h"

#include "applications/render/tools/view_host.h"
#include "applications/ui/ortho_overlay_ports.h"

namespace vm {
namespace {

// Repaints the view's window: the host's own, or the window its host names.
std::function<void(bool)> invalidatorOf(IUnknown* host)
{
    // The function carries its own holder and looks up the window at each call, not once when it
    // is made.
    Holder<IUnknown> held(host);
    return [held](bool erase) {
        IViewWindow* window = borrowInterface<IViewWindow>(held.get());
        // The naming interface is tried only when the host is not a window itself; with neither,
        // the repaint does nothing.
        if (IViewHostWindow* named = window ? nullptr : borrowInterface<IViewHostWindow>(held.get()))
            window = borrowInterface<IViewWindow>(named->getWindow());
        if (window)
            (void)window->invalidateView(erase);
    };
}

const void* windowKeyOf(IUnknown* host) { return orthoHostWindowKey(host); }

class OrthoOverlayInput final : public ComObject<OrthoOverlayInput, IViewInputHandler> {
public:
    HRESULT init() { return S_OK; }
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // The handler's own identifier yields the plain handler interface, so a caller can
        // recognise this handler by asking for it. The reference is added here because this branch
        // bypasses the base class.
        if (iid == kOrthoOverlayInputId) {
            if (!out)
                return E_POINTER;
            *out = static_cast<IViewInputHandler*>(this);
            AddRef();
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        // NotInterested is set first, so each early S_OK below means that the event is left to
        // other handlers.
        if (!priority)
            return E_POINTER;
        *priority = ViewInputPriority::NotInterested;
        ItemViewState state;
        if (!event || !orthoOverlayViewState(windowKeyOf(event->host), &state))
            return S_OK;
        const bool down = (event->modifiers & ViewInputModifier::LeftButton) != 0;
        if (event->kind == ViewInputKind::Move && !down) {
            // The readout follows the pointer without owning it.
            (void)orthoOverlayPointer(state, OrthoPointerKind::Move, false, event->x, event->y,
                                      invalidatorOf(event->host));
            return S_OK;
        }
        // Handle 0 means no handle under the pointer; such a press stays unclaimed.
        if (event->kind == ViewInputKind::Press && down && orthoOverlayHandleAt(state, event->x, event->y) != 0)
            *priority = kElevationScaleClaim;
        return S_OK;
    }
    HRESULT begin(const ViewInputEvent* event) override { return event ? S_OK : E_POINTER; }
    HRESULT process(const ViewInputEvent* event) override
    {
        // S_OK keeps the drag going. Anything but a press or a move with the left button down
        // counts as the release, so a move that arrives with the button already up also ends the
        // drag.
        ItemViewState state;
        if (!event || !orthoOverlayViewState(windowKeyOf(event->host), &state))
            return S_FALSE;
        const bool down = (event->modifiers & ViewInputModifier::LeftButton) != 0;
        if (event->kind == ViewInputKind::Press) {
            (void)orthoOverlayPointer(state, OrthoPointerKind::Press, true, event->x, event->y,
                                      invalidatorOf(event->host));
            return S_OK;
        }
        if (event->kind == ViewInputKind::Move && down) {
            (void)orthoOverlayPointer(state, OrthoPointerKind::Move, true, event->x, event->y,
                                      invalidatorOf(event->host));
            return S_OK;
        }
        (void)orthoOverlayPointer(state, OrthoPointerKind::Release, false, event->x, event->y,
                                  invalidatorOf(event->host));
        return S_FALSE;
    }
    HRESULT end(IUnknown*) override { return S_OK; }
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return true; }
};

} // namespace

HRESULT createOrthoOverlayInput(IViewInputHandler** out)
{
    return createObject<IViewInputHandler, OrthoOverlayInput>(out);
}

} // namespace vm
