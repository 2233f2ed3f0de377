/*
 * Carries calls between the map view and the objects around it: requesters pass the loader's
 * reports on to the view, and the interaction host answers items, sources and tools from the
 * view's state. Both hold the view as a plain pointer that does not keep it alive, so they must be
 * detached before the view goes. After that, requester reports do nothing, requests count as
 * obsolete, and host calls that need the view return an error or a neutral value such as 0 or -1.
 */
#include "applications/ui/map_view_2d.h"

#include "applications/ui/map_view_2d_internal.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

namespace vm {

using namespace map_view_detail;

// --- DashboardItemRequester ---

HRESULT DashboardItemRequester::invalidateCanvas()
{
    // Read without the lock: the pointer is written on the user-interface thread alone, and this
    // call runs there too. Just the obsolescence question comes from workers.
    if (view_)
        view_->invalidateCanvasWithErase();
    return S_OK;
}

void DashboardItemRequester::redraw(std::uint32_t, std::uint32_t) { (void)invalidateCanvas(); }

HRESULT DashboardItemRequester::onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                                                std::uint32_t kind)
{
    if (view_)
        view_->onItemRequestQueued(kind);
    return S_OK;
}

HRESULT DashboardItemRequester::onImageLoaded(ILoaderImage*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                                              std::uint32_t)
{
    // The view is told which item changed through the index given at `init`; the image, cookie and
    // tile position are not passed on.
    if (view_)
        view_->onItemLoaded(index_);
    return S_OK;
}

HRESULT DashboardItemRequester::onImageFailed(std::uint32_t, HRESULT result, std::int32_t, std::int32_t, std::int32_t)
{
    // An aborted request is no failure of the item, so E_ABORT is not reported to the view.
    if (view_ && result != E_ABORT)
        view_->onItemFailed(index_, result);
    return S_OK;
}

bool DashboardItemRequester::isRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y)
{
    // The lock is held until the item has answered, so `detach` or `setItem` on the user-interface
    // thread cannot release the item in the middle of a worker's call. The price is that those two
    // wait for the answer.
    std::lock_guard<CriticalSection> guard(lock_);
    return !view_ || !item_ || item_->isRequestObsolete(cookie, level, x, y);
}

void DashboardItemRequester::setItem(IViewItem2D* item)
{
    std::lock_guard<CriticalSection> guard(lock_);
    item_.retain(item);
}

void DashboardItemRequester::detach()
{
    // Declared outside the inner scope so that the item's reference is released after the lock is
    // freed; a last release can run the item's destructor, which should not happen under the lock.
    Holder<IViewItem2D> dropped;
    {
        std::lock_guard<CriticalSection> guard(lock_);
        view_ = nullptr;
        dropped = std::move(item_);
    }
}

// --- The interaction host ---

namespace {

// A reference-counted object whose count starts at 0, so whoever creates it must add the first
// reference. The private destructor leaves `Release` as the way to destroy it.
class MapViewHost final : public ViewHostBase, public IDashboardViewHost {
public:
    MapViewHost(IUnknown* window, MapView2D* view) : ViewHostBase(window), view_(view) {}

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == iidOf<IDashboardViewHost>())
            return answerFace(static_cast<IDashboardViewHost*>(this), out);
        return queryBase(iid, out);
    }
    std::uint32_t AddRef() override
    {
        return static_cast<std::uint32_t>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    std::uint32_t Release() override
    {
        // The release-acquire order makes writes done by other threads before their `Release`
        // visible to the thread that deletes. `previous` is a local copy, so the return value can
        // still be computed after the object is gone.
        const std::int32_t previous = references_.fetch_sub(1, std::memory_order_acq_rel);
        if (previous == 1) {
            releaseRenderTarget();
            delete this;
        }
        return static_cast<std::uint32_t>(previous - 1);
    }

    void detachView() override
    {
        ViewHostBase::detachView();
        view_ = nullptr;
    }

    // IViewWindow
    HRESULT invalidateView(bool erase) override
    {
        if (!view_ || !view_->window())
            return E_UNEXPECTED;
        view_->window()->invalidate(erase);
        return S_OK;
    }
    HRESULT getCursorPosition(std::int32_t* x, std::int32_t* y) override
    {
        if (!x || !y)
            return E_POINTER;
        // A detached host, a view without a window and a window object without this interface all
        // end in E_UNEXPECTED.
        IViewWindow* window = view_ && view_->window() ? borrowInterface<IViewWindow>(view_->window()->windowObject())
                                                       : nullptr;
        return window ? window->getCursorPosition(x, y) : E_UNEXPECTED;
    }

    // IDashboardViewHost
    HRESULT selectDashboardItem(std::int32_t index, ItemViewState* out) override
    {
        return view_ ? view_->selectDashboardItem(index, out) : E_UNEXPECTED;
    }
    HRESULT getCurrentItemViewState(ItemViewState* out) override
    {
        return view_ ? view_->currentItemViewState(out) : E_UNEXPECTED;
    }
    // The count has no error channel, so a detached host reports 0 items and a caller's loop over
    // them does nothing.
    std::uint32_t getDashboardItemCount() override { return view_ ? view_->itemCount() : 0; }
    HRESULT rebuildDashboardItems() override { return view_ ? view_->rebuildItemRecords() : E_UNEXPECTED; }
    NavigationTarget2D* navigationTarget() override { return view_; }
    HRESULT getClientSize(std::int32_t* width, std::int32_t* height) override
    {
        if (!width || !height)
            return E_POINTER;
        if (!view_)
            return E_UNEXPECTED;
        *width = view_->clientRect().width();
        *height = view_->clientRect().height();
        return S_OK;
    }
    std::uint32_t getViewType() override { return kMapViewType; }
    std::int32_t getCursorSlot() override { return view_ ? view_->paneCursorIndex() : -1; }
    HRESULT getDashboardItem(std::uint32_t index, IViewItem2D** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return view_ ? view_->getItem(index, out) : E_UNEXPECTED;
    }

    // IViewScale
    HRESULT getNavigationState(ItemViewState* out) override
    {
        return view_ ? view_->getNavigationState(out) : E_UNEXPECTED;
    }
    HRESULT setNavigationState(const ViewState2D& state, const Affine2D& base) override
    {
        return view_ ? view_->setNavigationState(state, base) : E_UNEXPECTED;
    }
    std::int32_t getViewKind() override { return kMapViewKind; }
    HRESULT getViewState(NavigatorViewState* state) override
    {
        if (!state)
            return E_POINTER;
        if (!view_)
            return E_UNEXPECTED;
        // The centre fields carry the view's offsets unconverted, and `setViewState` copies them
        // back the same way: an offset of 120 leaves as `centreX` 120 and returns as `offsetX`
        // 120.
        state->scale = view_->viewState().scale;
        state->centreX = view_->viewState().offsetX;
        state->centreY = view_->viewState().offsetY;
        return S_OK;
    }
    HRESULT setViewState(const NavigatorViewState& state, std::int32_t) override
    {
        if (!view_)
            return E_UNEXPECTED;
        ViewState2D next;
        next.scale = state.scale;
        next.offsetX = state.centreX;
        next.offsetY = state.centreY;
        // The navigator state has no base transform, so the view's current one is passed along and
        // stays in force.
        return view_->setNavigationState(next, view_->baseTransform());
    }
    HRESULT getImageSize(std::int32_t* width, std::int32_t* height) override
    {
        if (!width || !height)
            return E_POINTER;
        if (!view_)
            return E_UNEXPECTED;
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        VM_RETURN_IF_FAILED(view_->itemZeroImageSize(&w, &h));
        // The view's sizes are unsigned and the interface's are signed, so they are capped at
        // 2147483647. A width of 3000000000 gives 2147483647, where a bare cast would give
        // -1294967296.
        constexpr std::uint32_t kLargest = 0x7FFFFFFF;
        *width = static_cast<std::int32_t>(std::min(w, kLargest));
        *height = static_cast<std::int32_t>(std::min(h, kLargest));
        return S_OK;
    }
    HRESULT getCurrentItem(IUnknown** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        if (!view_)
            return E_UNEXPECTED;
        IViewItem2D* current = view_->currentItem();
        if (!current)
            return S_FALSE;
        // The reference added here belongs to the caller. Without a current item the answer is
        // S_FALSE and a null pointer, which a plain success test does not tell apart.
        current->AddRef();
        *item = static_cast<IPanelContent*>(current);
        return S_OK;
    }

private:
    ~MapViewHost() = default;

    MapView2D* view_ = nullptr;
    std::atomic<std::int32_t> references_{0};
};

} // namespace

HRESULT createMapViewHost(IDashboardViewHost** out, IUnknown* window, MapView2D* view)
{
    if (!out)
        return E_POINTER;
    auto* host = new (std::nothrow) MapViewHost(window, view);
    if (!host)
        return E_OUTOFMEMORY;
    IDashboardViewHost* face = host;
    // Raises the count from 0 to 1; this single reference is handed to the caller through `out`.
    face->AddRef();
    *out = face;
    return S_OK;
}

} // namespace vm
