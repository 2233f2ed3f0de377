/*
 * Gives code outside the image view a reference-counted way to reach it. Calls on the host are
 * passed through a plain back pointer, and loader events on the requester become repaints, reloads
 * and the busy indicator. Either object may outlive the view, so the view must detach both before
 * it is destroyed. Scale, position and client size are read from the view's navigation target at
 * each call; the host keeps no copy that could go stale.
 */
#include "applications/ui/view_hosts_2d.h"

#include "applications/ui/views2d/ortho_cursor_readout.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace vm {

// The overlay entries are found by the window, so they are reset while the pointer is still set.
// The render target is not dropped here: it stays held until it is replaced or the last reference
// goes.
void ViewHostBase::detachView()
{
    resetOrthoOverlayEntries(window_);
    window_ = nullptr;
}

HRESULT ViewHostBase::setRenderTarget(IRenderTarget* target)
{
    if (!target)
        return E_INVALIDARG;
    renderTarget_.retain(target);
    return S_OK;
}

HRESULT ViewHostBase::getRenderTarget(IRenderTarget** out) { return renderTarget_.copyTo(out); }

HRESULT ViewHostBase::queryBase(const IID& iid, void** out)
{
    // COM requires one fixed IUnknown pointer per object. Several bases of the host derive from
    // IUnknown, so the IViewScale face is the one chosen to stand for it; answering with different
    // faces would break identity comparisons.
    if (iid == iidOf<IViewScale>() || iid == IID_IUnknown)
        return answerFace(static_cast<IViewScale*>(this), out);
    // The window face is the first part of the host face.
    if (iid == iidOf<IViewHostWindow>())
        return answerFace(static_cast<IViewHostWindow*>(static_cast<IViewHost*>(this)), out);
    if (iid == iidOf<IViewHost>())
        return answerFace(static_cast<IViewHost*>(this), out);
    return E_NOINTERFACE;
}

HRESULT ImageViewHost::QueryInterface(const IID& iid, void** out)
{
    if (iid == iidOf<IExclusiveModeState>())
        return answerFace(static_cast<IExclusiveModeState*>(this), out);
    if (iid == iidOf<IViewProjectionCamera>())
        return answerFace(static_cast<IViewProjectionCamera*>(this), out);
    return queryBase(iid, out);
}

// Relaxed order is enough, because a caller can only add a reference through one that already
// keeps the host alive.
std::uint32_t ImageViewHost::AddRef()
{
    return static_cast<std::uint32_t>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
}

// The acquire-release decrement lets the thread that deletes the host see what other threads wrote
// before their releases. The result comes from the local `previous`, since no member may be read
// after the delete.
std::uint32_t ImageViewHost::Release()
{
    const std::int32_t previous = references_.fetch_sub(1, std::memory_order_acq_rel);
    if (previous == 1) {
        // The target is let go while the host is still a whole object, not during its destruction.
        releaseRenderTarget();
        delete this;
    }
    return static_cast<std::uint32_t>(previous - 1);
}

void ImageViewHost::detachView()
{
    ViewHostBase::detachView();
    view_ = nullptr;
}

HRESULT ImageViewHost::getNavigationState(ItemViewState* out)
{
    // A detached host and a view without a navigation target give the same E_UNEXPECTED.
    NavigationTarget2D* target = view_ ? view_->navigationTarget() : nullptr;
    if (!target)
        return E_UNEXPECTED;
    return target->getNavigationState(out);
}

HRESULT ImageViewHost::setNavigationState(const ViewState2D& state, const Affine2D& base)
{
    NavigationTarget2D* target = view_ ? view_->navigationTarget() : nullptr;
    if (!target)
        return E_UNEXPECTED;
    return target->setNavigationState(state, base);
}

HRESULT ImageViewHost::getViewState(NavigatorViewState* state)
{
    if (!state)
        return E_POINTER;
    // Filled from a local record, so a failed query leaves the caller's state untouched.
    ItemViewState record;
    VM_RETURN_IF_FAILED(getNavigationState(&record));
    state->scale = record.state.scale;
    state->centreX = record.state.offsetX;
    state->centreY = record.state.offsetY;
    return S_OK;
}

HRESULT ImageViewHost::setViewState(const NavigatorViewState& state, std::int32_t)
{
    // The present record is read first because the navigator's state carries no item transform;
    // passing the current one back changes only scale and centre. If the read fails, nothing is
    // set.
    ItemViewState record;
    VM_RETURN_IF_FAILED(getNavigationState(&record));
    ViewState2D next;
    next.scale = state.scale;
    next.offsetX = state.centreX;
    next.offsetY = state.centreY;
    return setNavigationState(next, record.itemTransform);
}

HRESULT ImageViewHost::getImageSize(std::int32_t* width, std::int32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    if (!view_)
        return E_UNEXPECTED;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    VM_RETURN_IF_FAILED(view_->hostedImageSize(&w, &h));
    // Sizes above the signed maximum are capped, since a plain cast would turn them negative:
    // 0x80000000 is reported as 2147483647.
    constexpr std::uint32_t kLargest = 0x7FFFFFFF;
    *width = static_cast<std::int32_t>(std::min(w, kLargest));
    *height = static_cast<std::int32_t>(std::min(h, kLargest));
    return S_OK;
}

HRESULT ImageViewHost::getClientSize(std::int32_t* width, std::int32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    ItemViewState record;
    VM_RETURN_IF_FAILED(getNavigationState(&record));
    *width = record.client.width();
    *height = record.client.height();
    return S_OK;
}

HRESULT ImageViewHost::getCurrentItem(IUnknown** item)
{
    if (!item)
        return E_POINTER;
    *item = nullptr;
    return view_ ? view_->hostedItem(item) : E_UNEXPECTED;
}

HRESULT ImageViewHost::computeViewProjection(const double matrix[16], std::int32_t width, std::int32_t height)
{
    // Detachment is tested before the arguments, so a detached host answers E_UNEXPECTED even for
    // a null matrix.
    if (!view_)
        return E_UNEXPECTED;
    if (!matrix)
        return E_POINTER;
    // Must precede the unsigned casts below, where a width of -1 would become 4294967295.
    if (width < 0 || height < 0)
        return E_INVALIDARG;
    IViewCamera* camera = view_->hostedCamera();
    // S_FALSE is a success code, so a caller that tests only with FAILED will not notice that
    // nothing was computed.
    if (!camera)
        return S_FALSE;
    // The camera takes floats, so matrix entries keep only about seven significant digits.
    float single[16];
    for (int i = 0; i < 16; ++i)
        single[i] = static_cast<float>(matrix[i]);
    return camera->computeViewProjection(single, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

HRESULT createImageViewHost(IViewHost** out, IUnknown* window, ImageHostedView* view)
{
    if (!out)
        return E_POINTER;
    auto* host = new (std::nothrow) ImageViewHost(window, view);
    if (!host)
        return E_OUTOFMEMORY;
    IViewHost* face = host;
    // The count starts at 0, so this makes the caller's single reference. Without it, the caller's
    // first Release would take the count to -1 and never delete the host.
    face->AddRef();
    *out = face;
    return S_OK;
}

namespace {

class ImageViewRequester final : public ComObject<ImageViewRequester, ITileRendererHost, IImageRequester> {
public:
    ImageViewRequester() = default;

    HRESULT init(ImageRequestingView* view)
    {
        view_ = view;
        return S_OK;
    }

    void redraw(std::uint32_t, std::uint32_t) override
    {
        if (view_)
            view_->redrawImage(true);
    }

    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t kind) override
    {
        // Only the two deep-zoom kinds start the indicator, and a queue of many requests does not
        // restart it once it shows.
        const bool deepZoom = kind == kImageKindDeepZoomColour || kind == kImageKindDeepZoomDepth;
        if (view_ && deepZoom && !view_->busyIndicatorShown())
            view_->startBusyIndicator();
        return S_OK;
    }

    HRESULT onImageLoaded(ILoaderImage*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t) override
    {
        if (!view_)
            return S_OK;
        // The reload may run the view's whole layer fetch; the pointer is
        // read once so the steps act on the same view.
        ImageRequestingView* view = view_;
        view->redrawImage(false);
        view->reloadItemLayers();
        return S_OK;
    }

    HRESULT onImageFailed(std::uint32_t, HRESULT result, std::int32_t, std::int32_t, std::int32_t) override
    {
        // An obsolete request that was dropped is no failure of the item.
        if (view_ && result != E_ABORT)
            view_->setItemLoadFailed(result);
        return S_OK;
    }

    // The lock is held throughout the view's answer, so `detach` cannot return while a worker is
    // still inside the view. The view's answer must therefore not wait for the user-interface
    // thread, which may be blocked in `detach`.
    bool isRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y) override
    {
        std::lock_guard<CriticalSection> guard(viewLock_);
        return !view_ || view_->isItemRequestObsolete(cookie, level, x, y);
    }

    // Once this returns, no worker is using the view through this object, and later questions read
    // null and answer true.
    void detach()
    {
        std::lock_guard<CriticalSection> guard(viewLock_);
        view_ = nullptr;
    }

private:
    friend class ComObject<ImageViewRequester, ITileRendererHost, IImageRequester>;
    ~ImageViewRequester() override = default;

    // Written under the lock; the UI thread's own reads need none, since
    // only the UI thread writes it.
    CriticalSection viewLock_;
    ImageRequestingView* view_ = nullptr;
};

} // namespace

HRESULT createImageViewRedrawHost(ITileRendererHost** out, ImageRequestingView* view)
{
    return createObject<ITileRendererHost, ImageViewRequester>(out, view);
}

void detachImageRequester(ITileRendererHost* host)
{
    // The downcast is not checked at run time, so a host of another class would be undefined
    // behaviour.
    if (host)
        static_cast<ImageViewRequester*>(host)->detach();
}

} // namespace vm
