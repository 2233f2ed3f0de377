/*
 * Runs a flat image view: it routes commands and drops, keeps zoom and position, and draws an item
 * either through a render target with a camera or into a pixel canvas. View state and base
 * transform together give the view matrix, so code that changes either one recomputes it.
 * fillItemViewState centres the view first and then copies the state out for the item, and
 * setupItemRenderTarget turns that record into the camera's projection. While firstLayout_ is set,
 * centring also fits the item to the window again.
 */
#include "applications/ui/source_view_2d.h"

#include "applications/app/context/application_context.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/render/gl/null_render_target.h"
#include "applications/ui/views2d/parallelogram_fill.h"

#include <algorithm>
#include <iterator>

namespace vm {

// The text may lie in the local buffer, so it is copied into a string before returning. A failed
// load gives an empty string.
std::u16string rendererFailedText()
{
    char16_t buffer[129];
    const char16_t* text = loadLocalizedStringBuffer(kRendererFailedString, buffer, std::size(buffer), nullptr);
    return text ? std::u16string(text) : std::u16string();
}

std::uint32_t getRibbonContextOf(ViewCommandHandler* handler)
{
    return handler ? handler->ribbonContext() : kRibbonContext2D;
}

// Answers 0 for no and non-zero for yes. Without a target or an object the answer is 0 in every
// phase.
std::int32_t handleDropRequest(ViewDropTarget* target, std::uint32_t phase, IUnknown* object)
{
    if (!object || !target)
        return 0;
    switch (phase) {
    case kDropPhaseQuery:
        return target->canDrop(object);
    case kDropPhaseDrop:
        // The target reports success as 0, the opposite of this function's answer, hence the
        // inversion.
        return target->drop(object) == 0 ? 1 : 0;
    // Acknowledged without asking the target.
    case kDropPhaseEntered:
    case kDropPhaseLeft:
        return 1;
    default:
        return 0;
    }
}

// The handler gets the first chance and windowRouting the second, called only when the handler
// declines. Codes other than the two known ones return false without reaching either.
bool routeViewCommand(ViewCommandHandler* handler, std::uint32_t id, std::int32_t code, void* state, bool* rebuild,
                      bool* redraw, const std::function<bool()>& windowRouting)
{
    bool taken = false;
    if (code == kViewCommandCode) {
        bool rebuildAsked = false;
        bool redrawAsked = false;
        taken = handler && handler->onViewCommand(id, &rebuildAsked, &redrawAsked);
        // Written even when there is no handler or it declines, so the caller reads false and not
        // an old value. Update requests leave both flags untouched.
        if (rebuild)
            *rebuild = rebuildAsked;
        if (redraw)
            *redraw = redrawAsked;
    } else if (code == kViewCommandUpdateCode) {
        taken = handler && handler->onUpdateViewCommand(id, state);
    } else {
        return false;
    }
    if (taken)
        return true;
    // An empty std::function throws when called, so it is tested first.
    return windowRouting ? windowRouting() : false;
}

std::uint32_t SourceView2D::companionViewType(std::uint32_t dimensionClass) const
{
    if (dimensionClass == 0)
        return 4;
    if (dimensionClass == 2)
        return 10;
    return 0;
}

void SourceView2D::onAppEvent(std::uint32_t code, void* data)
{
    if (code == kAppEventPumpTick) {
        // Repaints on a tick only when the target is out of date, so an idle view costs no
        // drawing.
        if (window_ && forwardPumpTicks_ && renderTargetMode_ && window_->renderTargetOutOfDate()) {
            window_->invalidate(false);
            window_->repaintNow();
        }
    } else if (code == kAppEventSourceViewRelayout) {
        // Makes the next centring fit the item again and throw away the user's zoom and position.
        firstLayout_ = true;
        forgetCanvasSizes();
        invalidateView();
    } else if (code == kAppEventSourceViewErase) {
        if (window_)
            window_->invalidate(true);
    }
    // The base class gets every event, including those handled above.
    ClientWindow::onAppEvent(code, data);
}

// Only marks the window for painting; false means that there is no window to mark.
bool SourceView2D::invalidateView()
{
    if (!window_)
        return false;
    window_->invalidate(false);
    return true;
}

void SourceView2D::setClientRect(const ClientRect2D& rect)
{
    client_ = rect;
    // Cleared before the resize hook runs, so the hook already finds the old canvas marked as
    // outdated.
    canvasValid_ = false;
    onClientResized();
}

// Both arguments are checked before anything changes. The host gets the target first, and then the
// target gets the camera.
HRESULT SourceView2D::attachViewRenderer(IViewHost* host, render_gl::IWindowRenderTarget* target)
{
    if (!target)
        return E_INVALIDARG;
    if (!host)
        return E_FAIL;
    // Created once and kept over a detach, so a later attach goes on with the same camera.
    if (!camera_)
        VM_RETURN_IF_FAILED(createViewCamera(camera_.put()));
    target_ = Holder<render_gl::IWindowRenderTarget>(target);
    VM_RETURN_IF_FAILED(host->setRenderTarget(target_.get()));
    VM_RETURN_IF_FAILED(target_->setCamera(camera_.get()));
    // The frame-rate text never shows over a flat view.
    (void)target_->setOverlayOn(false);
    return S_OK;
}

void SourceView2D::detachViewRenderer(IViewHost* host)
{
    if (!target_)
        return;
    // The host and the tools that ask it keep a target that draws nothing.
    Holder<render_gl::IWindowRenderTarget> placeholder;
    // The host is switched to the placeholder before the real target shuts down, so it isn't left
    // holding a dead one. Without a host this step is skipped.
    if (host && SUCCEEDED(render_gl::createNullRenderTarget(placeholder.put())))
        (void)host->setRenderTarget(placeholder.get());
    (void)target_->shutdown();
    target_.reset();
}

// Host and target may each be missing; whichever is there gets the mask, and the window is marked
// in any case.
void SourceView2D::setRenderViewMask(IViewHost* host, std::uint32_t mask)
{
    if (host)
        host->setViewMask(static_cast<std::int32_t>(mask));
    if (target_) {
        (void)target_->setFlags(mask);
        (void)target_->invalidate();
    }
    invalidateView();
}

HRESULT SourceView2D::setupItemRenderTarget(bool hasLayer, SourceViewItem* item, IItemRenderView* renderView)
{
    // Nothing to set up yet, which isn't a failure.
    if (!renderView || !camera_)
        return S_FALSE;
    ItemViewState record;
    // A missing item gives S_FALSE, which isn't a failure code, so the camera is still set up from
    // the view's own state.
    VM_RETURN_IF_FAILED(fillItemViewState(hasLayer, item, &record));
    NavigatorViewState state;
    state.scale = record.state.scale;
    state.centreX = record.state.offsetX;
    state.centreY = record.state.offsetY;
    // An inverted client rectangle would have a negative width, and the unsigned casts below would
    // turn that into a huge size.
    state.clientWidth = std::max(0, client_.width());
    state.clientHeight = std::max(0, client_.height());
    // Prepared first because the zoom value and matrix are then asked of the same renderView.
    VM_RETURN_IF_FAILED(renderView->prepareForState(state));
    VM_RETURN_IF_FAILED(camera_->setFocal(static_cast<float>(renderView->getZoomValue())));
    double matrix[16] = {};
    VM_RETURN_IF_FAILED(renderView->getViewMatrix(state, matrix));
    float single[16];
    for (int i = 0; i < 16; ++i)
        single[i] = static_cast<float>(matrix[i]);
    const HRESULT hr = camera_->computeViewProjection(single, static_cast<std::uint32_t>(std::max(0, client_.width())),
                                                      static_cast<std::uint32_t>(std::max(0, client_.height())));
    // The projection stores the camera's transform without telling the
    // target, so the next frame is asked for here.
    if (target_)
        (void)target_->invalidate();
    return hr;
}

void applyViewRenderFlags(SourceView2D& view, IViewHost* host, std::uint32_t flags)
{
    view.setRenderViewMask(host, flags);
}

// Recomputes the matrix but doesn't ask for a repaint; applyNavigationState does both.
void SourceView2D::setViewState(const ViewState2D& state)
{
    state_ = state;
    recomputeViewMatrix();
}

void SourceView2D::setBaseTransform(const Affine2D& base)
{
    base_ = base;
    recomputeViewMatrix();
}

// Stores both parts before the one recompute, so that no matrix mixes a new base with an old
// state.
HRESULT SourceView2D::setNavigationState(const ViewState2D& state, const Affine2D& base)
{
    base_ = base;
    state_ = state;
    recomputeViewMatrix();
    return S_OK;
}

void SourceView2D::applyNavigationState(const ViewState2D& state, const Affine2D& base, bool hasLayerOrFallback)
{
    setNavigationState(state, base);
    // With an image present the given position counts as the layout. Otherwise the flag stays and
    // the next centring would replace this state with a fitted one.
    if (hasLayerOrFallback)
        firstLayout_ = false;
    invalidateView();
    canvasValid_ = false;
}

void SourceView2D::forgetCanvasSizes()
{
    overlayCanvas_.forgetSize();
    imageCanvas_.forgetSize();
}

// Fills the record completely before the item sees it, so the item can adjust any part.
HRESULT SourceView2D::fillItemViewState(bool hasLayer, SourceViewItem* item, ItemViewState* out)
{
    if (!out)
        return E_POINTER;
    *out = ItemViewState{};
    out->identity = 0;
    out->client = client_;
    // Has to come before the copies below, since it can change the scale and offsets.
    keepViewCentred(hasLayer, item);
    recomputeViewMatrix();
    // Points into this view, so the record must not outlive it.
    out->defaultTransform = &defaultTransform_;
    out->itemTransform = base_;
    out->state = state_;
    out->matrix = matrix_.matrix;
    out->inverse = matrix_.inverse;
    out->window = window_ ? window_->windowObject() : nullptr;
    out->navigation = this;
    if (!item) {
        // The record is still usable without an item: it has the view's state and this marker as
        // identity.
        out->identity = kNoItemIdentity;
        return S_FALSE;
    }
    return item->completeViewState(out);
}

// Sets the offsets to zero, asks the item for its own fit and otherwise computes a scale from the
// item's size. The lower limit is tested as "not at least", which also catches a NaN scale.
void SourceView2D::resetViewToItem(SourceViewItem* item)
{
    state_.offsetX = 0.0;
    state_.offsetY = 0.0;
    // Widened before adding one, so the largest 32-bit width can't overflow.
    const std::int64_t w = static_cast<std::int64_t>(client_.width()) + 1;
    const std::int64_t h = static_cast<std::int64_t>(client_.height()) + 1;
    if (w > 0 && h > 0 && item) {
        const HRESULT fitted = item->fitToWindow(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), &state_);
        if (fitted == E_NOTIMPL || FAILED(fitted)) {
            std::uint32_t iw = 0;
            std::uint32_t ih = 0;
            // A failed call may have written one of the two, so both go back to zero.
            if (FAILED(item->getItemSize(&iw, &ih)))
                iw = ih = 0;
            state_.scale = fitScale(iw, ih, static_cast<double>(w), static_cast<double>(h));
        }
    }
    // A window of no size fits at scale 1, which later steps divide by and
    // choose pyramid levels from: hold it where the zoom stops too.
    if (!(state_.scale >= kMinimumViewScale))
        state_.scale = kMinimumViewScale;
    // With the last centre at zero, the next centring adds the whole centre to the offsets: a
    // client area from 0 to 800 moves offsetX from 0 to 400.
    lastCentreX_ = 0;
    lastCentreY_ = 0;
    canvasValid_ = false;
    recomputeViewMatrix();
}

// Moves the view by as much as the window's centre has moved, so that the same image point stays
// in the middle. If the centre goes from 400 to 500, offsetX grows by 100.
void SourceView2D::keepViewCentred(bool hasLayer, SourceViewItem* item)
{
    if (firstLayout_) {
        resetViewToItem(item);
        // Without a layer the flag stays set and each call fits again, so the real image gets a
        // proper fit once it arrives.
        if (hasLayer)
            firstLayout_ = false;
    }
    // The sum is taken in 64 bits because two large 32-bit edges could overflow.
    const std::int32_t cx = static_cast<std::int32_t>((static_cast<std::int64_t>(client_.left) + client_.right) / 2);
    const std::int32_t cy = static_cast<std::int32_t>((static_cast<std::int64_t>(client_.top) + client_.bottom) / 2);
    if (cx != lastCentreX_ || cy != lastCentreY_) {
        state_.offsetX += cx - lastCentreX_;
        state_.offsetY += cy - lastCentreY_;
        lastCentreX_ = cx;
        lastCentreY_ = cy;
        recomputeViewMatrix();
    }
}

// Tries the full layer first and the fallback image only when there is none. The caller's holders
// are replaced only by something new, so a failed request leaves the earlier images to draw with.
HRESULT SourceView2D::fetchItemLayers(SourceViewItem* item, IImageRequester* requester, std::uint32_t cookie,
                                      Holder<IUnknown>& extra, Holder<ITiledImage>& layer,
                                      Holder<ILoaderImage>& fallback, HRESULT* itemState)
{
    if (!item)
        return E_INVALIDARG;
    Holder<IUnknown> newExtra;
    Holder<ITiledImage> newLayer;
    // A success code alone isn't enough; the layer pointer has to be set as well.
    const HRESULT hr = item->getImageLayer(requester, cookie, newExtra.put(), newLayer.put());
    if (SUCCEEDED(hr) && newLayer) {
        layer = std::move(newLayer);
        if (newExtra)
            extra = std::move(newExtra);
        if (itemState)
            *itemState = S_OK;
        stopBusyIndicator();
        return hr;
    }
    Holder<ILoaderImage> newFallback;
    const HRESULT fallbackResult = item->getFallbackImage(requester, cookie, newFallback.put());
    if (SUCCEEDED(fallbackResult) && newFallback)
        fallback = std::move(newFallback);
    // The fallback's result replaces the layer's, and itemState stays as the caller had it.
    return fallbackResult;
}

void SourceView2D::getItemImageSize(SourceViewItem* item, ILoaderImage* fallback, ITiledImage* layer,
                                    std::uint32_t* width, std::uint32_t* height)
{
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    // Takes the first source that answers: layer, fallback, then item. The later ones aren't
    // asked.
    const bool known = (layer && SUCCEEDED(layer->getSize(&w, &h))) ||
                       (fallback && SUCCEEDED(fallback->getSize(&w, &h))) ||
                       (item && SUCCEEDED(item->getItemSize(&w, &h)));
    // Sets both sides, since a failed getSize may have left something in either.
    if (!known) {
        w = kUnknownItemSide;
        h = kUnknownItemSide;
    }
    *width = w;
    *height = h;
}

namespace {

// The rectangle's corners through the optional drawing transform, in the
// order top-left, top-right, bottom-left (the parallelogram's roles).
void itemCorners(const ItemLayerDrawing& drawing, float (&corners)[8])
{
    const ItemRectF& r = drawing.rect;
    const float xs[3] = {r.x, r.x + r.width, r.x};
    const float ys[3] = {r.y, r.y, r.y + r.height};
    for (int k = 0; k < 3; ++k) {
        float x = xs[k];
        float y = ys[k];
        if (drawing.transform) {
            const float(&t)[6] = *drawing.transform;
            // Kept in a temporary because the next line still needs the old x. With t = {2, 0, 0,
            // 2, 10, 20} the point (1, 1) becomes (12, 22).
            const float u = t[0] * x + t[2] * y + t[4];
            y = t[1] * x + t[3] * y + t[5];
            x = u;
        }
        corners[2 * k] = x;
        corners[2 * k + 1] = y;
    }
    // The fourth corner follows from the other three, as an affine map keeps opposite sides
    // parallel: (0,0), (10,0) and (0,5) give (10,5).
    corners[6] = (corners[2] + corners[4]) - corners[0];
    corners[7] = (corners[3] + corners[5]) - corners[1];
}

} // namespace

// Draws the best that is available: the layer, then the fallback image, then a grey fill while
// busy, then a grey outline after a failure. S_FALSE means that nothing was drawn.
HRESULT SourceView2D::drawItemLayer(const ItemLayerDrawing& drawing)
{
    std::uint32_t* pixels = imageCanvas_.pixels();
    const BufferSize size = imageCanvas_.size();
    if (!pixels || imageCanvas_.empty())
        return S_FALSE;
    if (drawing.layer) {
        // Only the layer path needs the renderer; the others write the pixels directly.
        if (!drawing.renderer)
            return E_INVALIDARG;
        const ItemRectF& r = drawing.rect;
        if (drawing.transform)
            return drawTiledImageAffine(*drawing.renderer, size, *drawing.transform, drawing.layer, drawing.filter, r.x,
                                        r.y, r.width, r.height, drawing.mode, pixels);
        return drawTiledImageAxisAligned(*drawing.renderer, size, drawing.layer, drawing.filter, r.x, r.y, r.width,
                                         r.height, drawing.mode, pixels);
    }
    float corners[8];
    itemCorners(drawing, corners);
    if (drawing.fallback) {
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        std::uint32_t* source = nullptr;
        // Zero sides are refused too, since there would be no source pixel to sample.
        if (FAILED(drawing.fallback->getSize(&w, &h)) || FAILED(drawing.fallback->getPixels(&source)) || !source ||
            w == 0 || h == 0)
            return E_FAIL;
        fillQuadScanline(source, static_cast<int>(w), 0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), pixels,
                         size, corners, 0xFF000000u);
        return S_OK;
    }
    // Tested before the failure state, so an item that is still loading shows the fill even if
    // itemState holds an error.
    if (drawing.busyShown) {
        fillQuad(pixels, size, corners, kPlaceholderGrey);
        return S_OK;
    }
    if (FAILED(drawing.itemState)) {
        // Around the quad: top-left, top-right, bottom-right, bottom-left.
        const float outline[8] = {corners[0], corners[1], corners[2], corners[3],
                                  corners[6], corners[7], corners[4], corners[5]};
        // Needs the corners in order around the shape; in stored order two of the lines would
        // cross.
        drawQuadOutline(pixels, size.width, size.height, outline, kPlaceholderGrey);
        return S_OK;
    }
    return S_FALSE;
}

} // namespace vm
