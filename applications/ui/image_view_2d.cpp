/*
 * Shows one content item in a 2D view window and supplies the InputImageItem that presents an
 * input's page. A paint has the item draw its own content, fetches missing layers through
 * loadItemLayers, renders the image into a kept canvas and then draws the overlays afresh. The
 * canvas flag and itemState_ steer this: the canvas is rendered again only after its flag is
 * cleared, and a stored failure stops paint from fetching until releaseItemLayers resets it.
 * Events, keys, commands and navigation change the item or the transform and then ask for a
 * repaint. The hosts hold a pointer back to the view, so onDestroy and the destructor detach them
 * before they are released.
 */
#include "applications/ui/image_view_2d.h"

#include "applications/app/context/member_interfaces.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/component_state_queries.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace vm {
namespace {

void mapItemPoint(const ItemViewState& state, float x, float y, double* outX, double* outY)
{
    applyAffine(state.matrix, static_cast<double>(x), static_cast<double>(y), outX, outY);
}

// Cuts the segment to the rectangle [x0, x1] × [y0, y1] in double
// precision (Liang–Barsky), so that far end points keep the segment's
// direction when they become pixels. False when nothing is left or an end
// is not a number.
bool clipSegment(double& ax, double& ay, double& bx, double& by, double x0, double y0, double x1, double y1)
{
    // Infinite ends are refused along with NaN, since the differences and quotients below would
    // carry them into the result.
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by))
        return false;
    const double dx = bx - ax;
    const double dy = by - ay;
    // Each k is one edge, in the order left, right, top, bottom. A negative p means the segment
    // runs inwards across that edge, a positive p outwards, and a negative q means the start lies
    // outside it.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - x0, x1 - ax, ay - y0, y1 - ay};
    double t0 = 0.0;
    double t1 = 1.0;
    // -1 means that end was not cut and keeps its coordinates untouched.
    int edge0 = -1;
    int edge1 = -1;
    for (int k = 0; k < 4; ++k) {
        // The segment runs parallel to this edge, so it is either wholly outside or not limited by
        // it. The test also keeps the division below away from zero.
        if (p[k] == 0.0) {
            if (q[k] < 0.0)
                return false;
            continue;
        }
        // Example with x0 = -2 and a segment from (-12, 10) to (88, 10): p[0] is -100 and q[0] is
        // -10, so t is 0.1, t0 becomes 0.1 and the start moves to (-2, 10).
        const double t = q[k] / p[k];
        if (p[k] < 0.0 && t > t0) {
            t0 = t;
            edge0 = k;
        } else if (p[k] > 0.0 && t < t1) {
            t1 = t;
            edge1 = k;
        }
        if (t0 > t1)
            return false;
    }
    // The cut ends lie on their edges exactly; only the other coordinate
    // is interpolated.
    const double edges[4] = {x0, x1, y0, y1};
    // The first block overwrites ax and ay, but the second still needs the original start because
    // t1 is measured from it.
    const double sx = ax;
    const double sy = ay;
    if (edge0 >= 0) {
        ax = edge0 < 2 ? edges[edge0] : sx + t0 * dx;
        ay = edge0 < 2 ? sy + t0 * dy : edges[edge0];
    }
    if (edge1 >= 0) {
        bx = edge1 < 2 ? edges[edge1] : sx + t1 * dx;
        by = edge1 < 2 ? sy + t1 * dy : edges[edge1];
    }
    return true;
}

// Writes without a bounds check, so the caller must have kept the whole run inside the row.
void putRun(std::uint32_t* row, std::int32_t from, std::int32_t count, std::uint32_t colour)
{
    for (std::int32_t k = 0; k < count; ++k)
        row[from + k] = colour;
}

} // namespace

// Empties the box before filling it, so a repeated call gives the same four items in the same
// order. The built-in text of an entry stands in whenever loading or decorating gives null.
void fillRotationCombo(IComboItems& box)
{
    struct Entry {
        std::uint32_t id;
        const char16_t* text;
    };
    static constexpr Entry kEntries[] = {{8324, u"Normal"}, {8325, u"Left"}, {8330, u"Upside down"}, {8331, u"Right"}};
    box.removeAll();
    for (const Entry& entry : kEntries) {
        char16_t loaded[256];
        char16_t decorated[300];
        const char16_t* text = loadLocalizedStringBuffer(entry.id, loaded, std::size(loaded), entry.text);
        text = decorateTranslatedText(entry.id, decorated, std::size(decorated), text ? text : entry.text);
        box.addItem(text ? text : entry.text);
    }
}

// Both arrays hold count pairs of x and y in item coordinates, and segment i runs from starts to
// ends, although ends comes first in the parameters. A segment that clipping rejects is skipped
// and the rest are still drawn.
void drawOverlaySegments(PixelBuffer overlay, const float* ends, const float* starts, std::size_t count,
                         const std::uint32_t (&colours)[2], const ItemViewState& state)
{
    if (!overlay.pixels || overlay.width <= 0 || overlay.height <= 0 || !ends || !starts)
        return;
    // A margin beyond the canvas, so the pixel stepping clips the rest.
    const double x1 = static_cast<double>(overlay.width) + 2.0;
    const double y1 = static_cast<double>(overlay.height) + 2.0;
    for (std::size_t i = 0; i < count; ++i) {
        double ax = 0.0;
        double ay = 0.0;
        double bx = 0.0;
        double by = 0.0;
        mapItemPoint(state, starts[2 * i], starts[2 * i + 1], &ax, &ay);
        mapItemPoint(state, ends[2 * i], ends[2 * i + 1], &bx, &by);
        // Clipping comes before truncation: a far end point held to the pixel range on its own
        // would tilt the visible part of the line.
        if (!clipSegment(ax, ay, bx, by, -2.0, -2.0, x1, y1))
            continue;
        drawDashedLine(overlay.pixels, overlay.width, overlay.height, truncateToPixel(ax), truncateToPixel(ay),
                       truncateToPixel(bx), truncateToPixel(by), colours[0], colours[1]);
    }
}

// Draws a 4 by 4 marker without its corners for each point: a white 2 by 2 core with a rim in the
// given colour. When truncateToPixel gives 10 for x and the bounds start at 0, u is 9, the core
// covers columns 9 and 10 and the rim columns 8 and 11.
void drawOverlayMarkers(PixelBuffer overlay, const float* points, std::size_t count, const ClientRect2D& bounds,
                        std::uint32_t colour, const ItemViewState& state)
{
    const std::int32_t stride = bounds.width();
    // Rows are addressed with the width of the bounds as the stride, so it must equal the
    // overlay's width, and the bounds must not be taller than the overlay.
    if (!overlay.pixels || !points || stride <= 0 || stride != overlay.width || bounds.height() > overlay.height)
        return;
    constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
        double x = 0.0;
        double y = 0.0;
        mapItemPoint(state, points[2 * i], points[2 * i + 1], &x, &y);
        if (!std::isfinite(x) || !std::isfinite(y))
            continue;
        // Held to the pixel range first, so the bounds below decide.
        const std::int32_t u = truncateToPixel(x) - 1;
        const std::int32_t v = truncateToPixel(y) - 1;
        // The marker reaches from u - 1 to u + 2 and from v - 1 to v + 2. These limits keep it
        // wholly inside, which the unchecked writes below rely on; a marker that would be cut by
        // the border is left out entirely.
        if (u < bounds.left + 2 || v < bounds.top + 2 || u >= bounds.right - 2 || v >= bounds.bottom - 2)
            continue;
        const std::int32_t column = u - bounds.left;
        auto row = [&](std::int32_t r) { return overlay.pixels + static_cast<std::int64_t>(r - bounds.top) * stride; };
        putRun(row(v - 1), column, 2, colour);
        for (std::int32_t r = v; r <= v + 1; ++r) {
            std::uint32_t* line = row(r);
            line[column - 1] = colour;
            putRun(line, column, 2, kWhite);
            line[column + 2] = colour;
        }
        putRun(row(v + 2), column, 2, colour);
    }
}

ImageView2D::ImageView2D() = default;

ImageView2D::~ImageView2D()
{
    // A view dropped without its window's teardown still leaves nothing
    // pointing back at it.
    detachImageRequester(slot_.redrawHost.get());
    if (host_)
        static_cast<ImageViewHost*>(host_.get())->detachView();
}

// The redraw host is made first because the tile renderer is attached with it. If attaching fails,
// the host is detached from this view before the reference is dropped, so another holder cannot
// call back through it.
HRESULT ImageView2D::prepareWindow(IViewImageLoader* loader)
{
    HRESULT hr = createImageViewRedrawHost(slot_.redrawHost.put(), this);
    if (FAILED(hr))
        return hr;
    hr = attachTileRenderer(slot_.renderer, loader, slot_.redrawHost.get());
    if (FAILED(hr)) {
        detachImageRequester(slot_.redrawHost.get());
        slot_.redrawHost.reset();
    }
    return hr;
}

// The result is borrowed: the reference that QueryInterface adds is given back at once, and
// slot_.redrawHost keeps the object alive. Callers must not release it or keep it beyond that
// host.
IImageRequester* ImageView2D::requester() const
{
    // The redraw host is the requester too (the same object).
    ITileRendererHost* host = slot_.redrawHost.get();
    if (!host)
        return nullptr;
    IImageRequester* face = nullptr;
    if (FAILED(host->QueryInterface(IImageRequester::IID_, reinterpret_cast<void**>(&face))) || !face)
        return nullptr;
    face->Release();
    return face;
}

HRESULT ImageView2D::onCreate(SourceViewWindow* window, ClientInputDispatcher* dispatcher)
{
    setWindow(window);
    windowCreated();
    const HRESULT hr = createImageViewHost(host_.put(), window ? window->windowObject() : nullptr, this);
    if (FAILED(hr))
        return hr;
    setInput(host_.get(), dispatcher);
    // Marks the layers as wanted, so the first paint with an item fetches them.
    itemState_ = kItemLayersWanted;
    setCanvasValid(false);
    return S_OK;
}

// A null target counts as a failure and detaches the renderer. The item's render target and the
// view mask are brought up to date in either case, so they follow the renderer's new state.
HRESULT ImageView2D::attachRenderer(render_gl::IWindowRenderTarget* target)
{
    HRESULT hr = target ? attachViewRenderer(host_.get(), target) : E_FAIL;
    if (FAILED(hr))
        detachViewRenderer(host_.get());
    if (item_)
        (void)setupItemRenderTarget();
    if (IItemRenderView* render = itemRenderView())
        setRenderViewMask(render->getRenderFlags());
    return hr;
}

HRESULT ImageView2D::setupItemRenderTarget()
{
    return SourceView2D::setupItemRenderTarget(layer() != nullptr, item_.get(), itemRenderView());
}

void ImageView2D::onClientResized()
{
    if (item_)
        (void)setupItemRenderTarget();
}

// On S_OK the caller owns a reference and must release it. S_FALSE with a null result means the
// item has no render view.
HRESULT ImageView2D::hostedItem(IUnknown** item)
{
    if (!item)
        return E_POINTER;
    *item = nullptr;
    IItemRenderView* render = itemRenderView();
    if (!render)
        return S_FALSE;
    render->AddRef();
    *item = render;
    return S_OK;
}

// The order matters: the renderer is detached while host_ still exists, the back pointers are cut
// before the hosts are released, and the input, which was given host_ as a plain pointer, goes
// before host_. The window is cleared last. The content item stays held.
void ImageView2D::onDestroy()
{
    detachViewRenderer(host_.get());
    if (host_)
        static_cast<ImageViewHost*>(host_.get())->detachView();
    detachImageRequester(slot_.redrawHost.get());
    detachTileRenderer(slot_.renderer);
    slot_.redrawHost.reset();
    windowDestroyed();
    forgetCanvasSizes();
    releaseItemLayers();
    releaseInput();
    host_.reset();
    setWindow(nullptr);
}

void ImageView2D::setContentItem(std::shared_ptr<ImageViewItem> item)
{
    // The new item takes over while item_ still holds the old one. Setting the same item again
    // skips this step but still rebuilds the layers.
    if (item && item != item_)
        item->takeOverFrom(item_.get());
    item_ = std::move(item);
    rebuildItems();
    if (item_)
        (void)setupItemRenderTarget();
}

// Tries the current item first and asks the factory only when that item refuses the object. An
// unusable object, or a factory that makes nothing, leaves the view without an item and returns an
// error.
HRESULT ImageView2D::setViewObject(IUnknown* object, bool showsFlatContent,
                                   const std::function<std::shared_ptr<ImageViewItem>(IUnknown*)>& viewItemFactory)
{
    if (!object || !showsFlatContent) {
        item_.reset();
        rebuildItems();
        return E_INVALIDARG;
    }
    // An item that cannot show the object makes way for a new one.
    if (item_) {
        const HRESULT hr = item_->takeOverObject(object);
        if (SUCCEEDED(hr)) {
            rebuildItems();
            (void)setupItemRenderTarget();
            return hr;
        }
    }
    std::shared_ptr<ImageViewItem> made = viewItemFactory ? viewItemFactory(object) : nullptr;
    const HRESULT hr = made ? S_OK : E_FAIL;
    setContentItem(std::move(made));
    return hr;
}

HRESULT ImageView2D::setSource(IUnknown* object, bool /*explicitChoice*/)
{
    Holder<IViewContext> context;
    // Only an object that offers IViewContext with the panel capability counts as flat content.
    // Anything else makes setViewObject clear the view and answer E_INVALIDARG.
    const bool flat = object && SUCCEEDED(Holder<IUnknown>(object).queryTo(context)) && context &&
                      (context->capabilities() & kViewContextHasPanel) != 0;
    return setViewObject(object, flat, itemFactory_);
}

HRESULT ImageView2D::getViewObject(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    if (!item_)
        return E_FAIL;
    return item_->getViewObject(out);
}

// Drops what was fetched and overwrites a stored failure, which is what lets the next paint try
// again. It asks for no repaint itself, so callers that need one call invalidateView.
void ImageView2D::releaseItemLayers()
{
    itemState_ = kItemLayersWanted;
    slot_.tiledImage.reset();
    slot_.filter = nullptr;
    extra_.reset();
    slot_.wholeImage.reset();
    setCanvasValid(false);
}

void ImageView2D::rebuildItems()
{
    releaseItemLayers();
    resetDefaultTransform();
}

bool ImageView2D::invalidateView()
{
    if (!SourceView2D::invalidateView())
        return false;
    // Adjoining views are repainted only while this one is registered and the base accepted the
    // invalidation.
    if (registrationId_ >= 0 && ports_)
        ports_->repaintAdjoining(registrationId_);
    return true;
}

void ImageView2D::resetDefaultTransform()
{
    Affine2D local;
    // A failed call may have written part of the transform, so it is set back to the default.
    if (!item_ || FAILED(item_->getLocalTransform(&local)))
        local = Affine2D{};
    defaultTransform() = local;
    setBaseTransform(local);
    invalidateView();
}

// Without an item there is nothing to load and the answer is S_OK. After a successful fetch the
// view is centred first and its matrix recomputed from that. The fetch's own success code is
// returned unless setting up the render target fails.
HRESULT ImageView2D::loadItemLayers()
{
    if (!item_)
        return S_OK;
    const HRESULT hr = fetchItemLayers(item_.get(), requester(), 0, extra_, slot_.tiledImage, slot_.wholeImage,
                                       &itemState_);
    if (FAILED(hr))
        return hr;
    slot_.filter = layer() ? item_->layerFilter() : nullptr;
    keepViewCentred(layer() != nullptr, item_.get());
    recomputeViewMatrix();
    const HRESULT setUp = setupItemRenderTarget();
    return FAILED(setUp) ? setUp : hr;
}

void ImageView2D::resetView()
{
    resetViewToItem(item_.get());
    recomputeViewMatrix();
    if (window())
        invalidateView();
    if (item_)
        (void)setupItemRenderTarget();
}

void ImageView2D::onAppEvent(std::uint32_t code, void* data)
{
    // The item may have the view show another object meanwhile (a page
    // whose measurement went): it lives until its event is done.
    if (const std::shared_ptr<ImageViewItem> item = item_)
        item->onItemAppEvent(*this, code, data);
    // From here on item_ is read again, since the item's handler may have replaced it. The two
    // render events are dealt with here and do not reach the base; every other code does.
    if (code == kAppEventRenderTargetChanged) {
        if (item_)
            (void)setupItemRenderTarget();
        if (window())
            window()->invalidate(true);
    } else if (code == kAppEventRenderViewChanged) {
        // Only the content this view shows sets its mask.
        const auto* change = static_cast<const RenderViewChange*>(data);
        IItemRenderView* render = itemRenderView();
        if (change && render && change->renderView == render) {
            // A content that starts drawing the scene needs its camera.
            (void)setupItemRenderTarget();
            setRenderViewMask(change->renderFlags);
        }
    } else {
        SourceView2D::onAppEvent(code, data);
    }
}

void ImageView2D::setActive(bool active)
{
    SourceView2D::setActive(active);
    if (!active)
        return;
    // Only activation is broadcast, and only when a navigation state could be filled.
    ItemViewState state;
    if (SUCCEEDED(getNavigationState(&state)) && activeBroadcaster_)
        activeBroadcaster_(state);
}

// Showing registers the view with the ports, and hiding unregisters it and frees the canvases and
// layers. A registrationId_ of -1 means not registered, whatever negative number the ports gave.
// Pair each show with a hide, since the hide unregisters the number stored here. Hiding an
// unregistered view still frees the layers and answers S_FALSE.
HRESULT ImageView2D::setShown(bool shown, ImageViewPorts* ports)
{
    if (shown) {
        ports_ = ports;
        const std::int32_t id = ports ? ports->registerView(window() ? window()->windowObject() : nullptr, this, 0)
                                      : -1;
        registrationId_ = id < 0 ? -1 : id;
        if (registrationId_ < 0)
            return E_FAIL;
        ports->repaintAdjoining(registrationId_);
        return S_OK;
    }
    forgetCanvasSizes();
    releaseItemLayers();
    if (registrationId_ < 0 || !ports_)
        return S_FALSE;
    const std::int32_t id = registrationId_;
    ports_->unregisterView(id);
    ports_->repaintAdjoining(id);
    registrationId_ = -1;
    return S_OK;
}

// The frame and reset keys act here and still go on to routeKeyDown, but the item never sees them.
// Any other key goes to the item first and stops here if the item handled it.
bool ImageView2D::onKeyDown(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags)
{
    if (item_) {
        if (key == kImageViewFrameKey) {
            if (framingPoster_)
                framingPoster_(this);
        } else if (key == kImageViewResetKey) {
            resetView();
        } else {
            bool handled = false;
            item_->onKey(key, repeat, flags, paneCursorIndex(), &handled);
            if (handled) {
                // The key may have moved the item to another object, so the pane is told what is
                // shown now and the old layers are dropped for the next paint to fetch anew.
                Holder<IUnknown> shown;
                if (SUCCEEDED(getViewObject(shown.put())) && shown)
                    showObjectInPane(shown.get(), false);
                releaseItemLayers();
                invalidateView();
                return true;
            }
        }
    }
    return routeKeyDown(key);
}

bool ImageView2D::onCommand(std::uint32_t id, std::int32_t code, void* state,
                            const std::function<bool()>& windowRouting)
{
    // The view's own routing answers the reset command before the window's.
    auto ownRouting = [&]() {
        // The reset command counts as taken with any code, so it never reaches the window's
        // routing, but the view is reset only for kViewCommandCode.
        if (id == kResetViewCommand) {
            if (code == kViewCommandCode)
                resetView();
            return true;
        }
        return windowRouting ? windowRouting() : false;
    };
    bool rebuild = false;
    bool redraw = false;
    ViewCommandHandler* handler = item_ ? item_->commandHandler() : nullptr;
    const bool taken = routeViewCommand(handler, id, code, state, &rebuild, &redraw, ownRouting);
    if (rebuild)
        releaseItemLayers();
    if (redraw)
        invalidateView();
    return taken;
}

std::int32_t ImageView2D::onDrop(std::uint32_t phase, IUnknown* object)
{
    return handleDropRequest(item_ ? item_->dropTarget() : nullptr, phase, object);
}

HRESULT ImageView2D::getNavigationState(ItemViewState* out)
{
    if (!out)
        return E_POINTER;
    // The index and kind are filled even when this fails, so callers must go by the result.
    const HRESULT hr = fillItemViewState(layer() != nullptr, item_.get(), out);
    out->index = 0;
    out->kind = kItemViewImageView;
    return hr;
}

HRESULT ImageView2D::setNavigationState(const ViewState2D& state, const Affine2D& base)
{
    // The base's applyNavigationState calls this override; its steps are
    // spelled out here over the base's plain store.
    SourceView2D::setNavigationState(state, base);
    if (hasLayerOrFallback())
        setFirstLayout(false);
    invalidateView();
    // Without this the next paint would reuse the image drawn for the earlier state.
    setCanvasValid(false);
    return S_OK;
}

bool ImageView2D::showsSuggestionCursor(bool suggestionModeOn, bool suggestionSuspended)
{
    if (!suggestionModeOn || suggestionSuspended)
        return false;
    ItemViewState state;
    // For an InputImageItem the identity is its page's key, so the cursor shows only when that key
    // is 0.
    return SUCCEEDED(getNavigationState(&state)) && state.identity == 0;
}

// Loads when either the layer or the fallback is missing, even after a stored failure, unlike the
// paint. The load's result is ignored and the size comes from whatever is present.
HRESULT ImageView2D::hostedImageSize(std::uint32_t* width, std::uint32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    if (item_ && (!layer() || !fallback()))
        loadItemLayers();
    getItemImageSize(item_.get(), fallback(), layer(), width, height);
    return S_OK;
}

void ImageView2D::redrawImage(bool erase)
{
    // Invalidating the window alone would show the kept canvas again.
    setCanvasValid(false);
    if (window())
        window()->invalidate(erase);
}

void ImageView2D::setItemLoadFailed(HRESULT result)
{
    // A dropped (obsolete) request is no failure of the item.
    if (result == E_ABORT || SUCCEEDED(result))
        return;
    // The stored failure keeps later paints from requesting the item again and lets them report
    // the failed text.
    itemState_ = result;
    setCanvasValid(false);
    invalidateView();
}

bool ImageView2D::isItemRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y)
{
    ImageViewItem* item = item_.get();
    return !item || item->isRequestObsolete(cookie, level, x, y);
}

// If there is no item, or it cannot draw its content, the hint is requested and neither canvas is
// touched. drawnTexts_ then stays empty, as it lists the texts of the latest paint only.
ImageViewPaint ImageView2D::paint()
{
    ImageViewPaint outcome;
    drawnTexts_.clear();
    if (rendersThroughRenderer()) {
        outcome.throughTarget = renderTarget() != nullptr;
        outcome.showRendererFailedText = !outcome.throughTarget;
    }
    if (!item_ || FAILED(item_->drawContent(clientRect()))) {
        outcome.showHint = true;
        return outcome;
    }
    drawImage(outcome);
    drawOverlayCanvas();
    return outcome;
}

void ImageView2D::drawImage(ImageViewPaint& outcome)
{
    // A failed item is not fetched again until its layers are released.
    if (FAILED(itemState_) || layer())
        keepViewCentred(layer() != nullptr, item_.get());
    else
        loadItemLayers();
    getItemImageSize(item_.get(), fallback(), layer(), &outcome.imageWidth, &outcome.imageHeight);
    outcome.rect = itemDrawingRect(outcome.imageWidth, outcome.imageHeight, viewState());
    drawImageCanvas(outcome.rect);
    // Read after the load above, which may have changed both the layers and itemState_. The text
    // appears only when there is no image at all and no busy indicator.
    outcome.showFailedText = !hasLayerOrFallback() && !busyIndicatorShown() && FAILED(itemState_);
}

void ImageView2D::drawImageCanvas(const ItemRectF& rect)
{
    // A valid canvas is reused, so overlays can be repainted without rendering the image. Whatever
    // changes the image, its rectangle or the transform must clear the flag first.
    if (canvasValid())
        return;
    const ClientRect2D& client = clientRect();
    if (FAILED(imageCanvas().resize(client.width(), client.height())))
        return;
    ItemLayerDrawing drawing;
    drawing.renderer = &slot_.renderer;
    drawing.layer = layer();
    drawing.filter = slot_.filter;
    drawing.fallback = fallback();
    drawing.itemState = itemState_;
    float transform[6];
    // An identity transform is left out of the drawing. The array lives on this frame, so the
    // pointer to it holds only for the call below.
    if (!isIdentityTransform(baseTransform())) {
        toDrawingTransform(baseTransform(), viewState(), transform);
        drawing.transform = &transform;
    }
    drawing.rect = rect;
    drawing.busyShown = busyIndicatorShown();
    drawItemLayer(drawing);
    setCanvasValid(true);
}

// Must run with an item set, which paint ensures. Later layers cover earlier ones: the item's
// overlay, then those registered with the ports, then the tool's. The registered ones are drawn
// even when no navigation state could be filled.
void ImageView2D::drawOverlayCanvas()
{
    const ClientRect2D& client = clientRect();
    if (FAILED(overlayCanvas().resize(client.width(), client.height())))
        return;
    ItemViewState state;
    const bool hasState = SUCCEEDED(getNavigationState(&state));
    const std::unique_ptr<ViewTextPainter> windowText = overlayTextFactory_
                                                            ? overlayTextFactory_(overlayCanvas().buffer())
                                                            : nullptr;
    RecordingViewTextPainter recording(windowText.get(), drawnTexts_);
    // Only for this paint: the recorder lives on this frame.
    overlayText_ = windowText ? &recording : nullptr;
    if (hasState)
        item_->drawOverlay(*this, state, overlayCanvas().buffer());
    if (registrationId_ >= 0 && ports_)
        ports_->drawRegisteredOverlays(registrationId_, window() ? window()->windowObject() : nullptr,
                                       overlayCanvas().buffer());
    if (hasState && toolPainter_)
        toolPainter_(state, overlayCanvas().buffer());
    overlayText_ = nullptr;
}

HRESULT InputImageItem::completeViewState(ItemViewState* state)
{
    if (!state)
        return E_POINTER;
    if (!page_)
        return E_FAIL;
    state->identity = page_->key();
    return S_OK;
}

HRESULT InputImageItem::getFallbackImage(IImageRequester* requester, std::uint32_t cookie, ILoaderImage** out)
{
    return page_ ? page_->requestBitmap(requester, cookie, out) : E_FAIL;
}

HRESULT InputImageItem::getImageLayer(IImageRequester* requester, std::uint32_t cookie, IUnknown** /*extra*/,
                                      ITiledImage** layer)
{
    return page_ ? page_->getLayerSource(requester, cookie, layer) : E_FAIL;
}

HRESULT InputImageItem::getItemSize(std::uint32_t* width, std::uint32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    return page_ ? page_->imageSize(width, height) : E_FAIL;
}

// A page that answers E_NOTIMPL does not stop the takeover; the object is then simply retained.
// Any other failure leaves the retained object as it was, and setViewObject turns to its factory.
HRESULT InputImageItem::takeOverObject(IUnknown* object)
{
    if (!object)
        return E_INVALIDARG;
    if (page_) {
        const HRESULT hr = page_->attach(object);
        if (FAILED(hr) && hr != E_NOTIMPL)
            return hr;
    }
    object_.retain(object);
    return S_OK;
}

HRESULT InputImageItem::getViewObject(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The page may have moved on to another input (its keys step).
    if (page_) {
        // The page's answer wins, failure included; only E_NOTIMPL falls back to the object
        // retained by takeOverObject.
        const HRESULT hr = page_->viewObject(out);
        if (hr != E_NOTIMPL)
            return hr;
    }
    if (!object_)
        return E_FAIL;
    return object_.copyTo(out);
}

HRESULT InputImageItem::drawOverlay(ImageView2D& /*view*/, const ItemViewState& state, PixelBuffer overlay)
{
    if (!page_)
        return E_FAIL;
    (void)page_->drawPageOverlays(state, overlay);
    // Drawn last so the caption lies over the page's overlays. It is drawn even if they failed,
    // and its result alone is returned.
    return page_->drawCaption(state, overlay);
}

HRESULT InputImageItem::onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags, std::int32_t cursor,
                              bool* handled)
{
    // Cleared first, so a missing page reports the key as not handled.
    if (handled)
        *handled = false;
    return page_ ? page_->onKey(key, repeat, flags, cursor, handled) : E_FAIL;
}

HRESULT InputImageItem::getLocalTransform(Affine2D* out)
{
    if (!out)
        return E_POINTER;
    // The failure makes resetDefaultTransform fall back to the default transform.
    if (!page_)
        return E_FAIL;
    *out = page_->viewTransform();
    return S_OK;
}

} // namespace vm
