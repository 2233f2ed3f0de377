/*
 * Paints the map view into three canvases: GDI items, map images with their outlines, and
 * overlays. paint() drives the work and rebuilds the image canvas through buildImageCanvas() and
 * drawItem() only while canvasValid() is false; the GDI items and overlays are drawn again on
 * every paint that gets that far. Item j pairs with records_[j], which keeps its layers, renderer
 * and fetch state from one paint to the next. Item 0 is the base the view is kept centred on, and
 * if it cannot be had drawOverlays() asks for the hint instead.
 */
#include "applications/ui/map_view_2d.h"

#include "applications/ui/map_view_2d_internal.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <algorithm>
#include <cmath>

namespace vm {

using namespace map_view_detail;

namespace {

// The colours of the item outlines: selected, highlighted, and the four
// cursor selections.
constexpr std::uint32_t kOutlineSelected = 0xFFFFD200u;
constexpr std::uint32_t kOutlineHighlighted = 0xFFFFFFFFu;
constexpr std::uint32_t kOutlineCursor[4] = {0xFF40C0FFu, 0xFFFF6060u, 0xFF60FF60u, 0xFFFF60FFu};

} // namespace

// Selected wins over highlighted, and both are tested as bits. A cursor mark is matched by
// equality: mapCursorMark(2) alone gives 0xFF60FF60, while marks that match none of the four keep
// the highlight colour.
void MapViewEnvironment::drawItemOutline(PixelBuffer canvas, const float (&quad)[8], std::uint32_t marks)
{
    if (!canvas.pixels || canvas.width <= 0 || canvas.height <= 0)
        return;
    std::uint32_t colour = kOutlineSelected;
    if ((marks & kMapMarkSelected) == 0) {
        colour = kOutlineHighlighted;
        for (std::int32_t k = 0; k < 4 && (marks & kMapMarkHighlighted) == 0; ++k)
            if (marks == mapCursorMark(k))
                colour = kOutlineCursor[k];
    }
    drawQuadOutline(canvas.pixels, canvas.width, canvas.height, quad, colour);
}

// --- Painting ---

void MapView2D::fetchLayers(std::uint32_t index, IViewItem2D* item)
{
    DashboardItemRecord* r = record(index);
    if (!r || !item)
        return;
    ViewItemAdapter adapter(item);
    // The requester is optional, and fetchItemLayers gets null without one. Its return value is
    // dropped: drawItem goes by r->state and the two images in the slot.
    IImageRequester* requester = r->requester ? static_cast<IImageRequester*>(r->requester.get()) : nullptr;
    (void)fetchItemLayers(&adapter, requester, index, r->extra, r->slot.tiledImage, r->slot.wholeImage, &r->state);
}

// Expects j below records_.size(), a non-null item and six id lists: selection, highlight, then
// cursors 0 to 3. The image canvas must already have its size, which buildImageCanvas() sees to.
void MapView2D::drawItem(std::uint32_t j, IViewItem2D* item, const std::vector<GUID>* selections)
{
    DashboardItemRecord& r = *records_[j];
    ViewItemAdapter adapter(item);
    // The fetch is repeated at each canvas rebuild until a tiled image is there or the state has
    // failed; a whole image alone does not end it.
    if (!FAILED(r.state) && !r.slot.tiledImage) {
        fetchLayers(j, item);
        // Comes after the fetch so that the flag already counts a tiled image that has just
        // arrived.
        if (j == 0)
            keepViewCentred(r.slot.tiledImage != nullptr, &adapter);
    } else if (j == 0) {
        keepViewCentred(r.slot.tiledImage != nullptr, &adapter);
    }
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    getItemImageSize(&adapter, r.slot.wholeImage.get(), r.slot.tiledImage.get(), &w, &h);
    const ItemRectF normal = normalisedItemRect(w, h);
    Affine2D local;
    // A failed call may have written part of the transform, so it is put back to its default.
    if (FAILED(item->getLocalTransform(&local)))
        local = Affine2D{};
    Affine2D t;
    (void)composeItemTransform(local, j, &t);
    const ViewState2D& s = viewState();
    const ClientRect2D& client = clientRect();
    ItemLayerDrawing drawing;
    drawing.renderer = &r.slot.renderer;
    drawing.layer = r.slot.tiledImage.get();
    drawing.filter = r.slot.filter;
    drawing.fallback = r.slot.wholeImage.get();
    drawing.itemState = r.state;
    drawing.mode = j == 0 ? 0u : kMapOverlayItemMask;
    drawing.busyShown = busyIndicatorShown();
    float quad[6];
    // Near identity, scale and offset go straight into the rectangle and drawing.transform stays
    // unset, which the outline code below tests.
    if (isNearIdentityOverRect(t, client.left, client.top, client.right, client.bottom)) {
        drawing.rect = {static_cast<float>(normal.x * s.scale + s.offsetX),
                        static_cast<float>(normal.y * s.scale + s.offsetY), static_cast<float>(normal.width * s.scale),
                        static_cast<float>(normal.height * s.scale)};
    } else {
        // The length of the matrix's first column is moved out of the matrix and into the
        // rectangle, leaving their product unchanged. With a = 0 and b = 2, y is 2, the column
        // becomes (0, 1) and the rectangle doubles.
        const double y = std::hypot(t.a, t.b);
        // Written as a negation so that NaN is caught along with zero. Such an item is neither
        // drawn nor outlined.
        if (!(y > 0.0) || !std::isfinite(y))
            return;
        quad[0] = static_cast<float>(t.a / y);
        quad[1] = static_cast<float>(t.b / y);
        quad[2] = static_cast<float>(t.c / y);
        quad[3] = static_cast<float>(t.d / y);
        quad[4] = static_cast<float>(t.tx * s.scale + s.offsetX);
        quad[5] = static_cast<float>(t.ty * s.scale + s.offsetY);
        const double k = s.scale * y;
        drawing.rect = {static_cast<float>(normal.x * k), static_cast<float>(normal.y * k),
                        static_cast<float>(normal.width * k), static_cast<float>(normal.height * k)};
        // Points at the local array, so quad has to be declared outside this branch to outlive it.
        drawing.transform = &quad;
    }
    (void)drawItemLayer(drawing);

    const ViewItemIdentity identity = identityOf(item);
    // Items without an object identity are drawn but never outlined, as there is no id to look up.
    if (identity.kind != kViewItemObjectIdentity)
        return;
    std::uint32_t marks = 0;
    // One mark per item: selection before highlight before the lowest-numbered cursor. An item in
    // both of the first two lists counts as selected only.
    if (containsId(selections[0], identity.id)) {
        marks = kMapMarkSelected;
        markedSelected_ = true;
    } else if (containsId(selections[1], identity.id)) {
        marks = kMapMarkHighlighted;
        markedHighlighted_ = true;
        highlightedId_ = identity.id;
    } else {
        for (std::int32_t k = 0; k < 4 && marks == 0; ++k)
            if (containsId(selections[2 + k], identity.id))
                marks = mapCursorMark(k);
        markedCursor_ = marks != 0;
    }
    if (marks == 0)
        return;
    ItemViewState state;
    (void)selectDashboardItem(static_cast<std::int32_t>(j), &state);
    const ItemRectF& q = drawing.rect;
    // Clockwise from the top left, as x, y pairs. They go through the same matrix as the image, so
    // the outline follows a turned item.
    float corners[8] = {q.x, q.y, q.x + q.width, q.y, q.x + q.width, q.y + q.height, q.x, q.y + q.height};
    if (drawing.transform) {
        for (int p = 0; p < 4; ++p) {
            const float x = corners[2 * p];
            const float yy = corners[2 * p + 1];
            corners[2 * p] = quad[0] * x + quad[2] * yy + quad[4];
            corners[2 * p + 1] = quad[1] * x + quad[3] * yy + quad[5];
        }
    }
    environment().drawItemOutline(imageCanvas().buffer(), corners, marks);
}

void MapView2D::buildImageCanvas()
{
    markedSelected_ = false;
    markedHighlighted_ = false;
    markedCursor_ = false;
    // The current selection, the highlight, then the four cursors.
    std::vector<GUID> selections[6];
    // Any result other than S_OK, S_FALSE included, counts as an empty list.
    if (environment().readSelectionIds(kMapSelectionCurrent, &selections[0]) != S_OK)
        selections[0].clear();
    if (environment().readSelectionIds(kMapSelectionHighlight, &selections[1]) != S_OK)
        selections[1].clear();
    for (std::int32_t k = 0; k < 4; ++k)
        if (environment().readSelectionIds(k, &selections[2 + k]) != S_OK)
            selections[2 + k].clear();
    const ClientRect2D& client = clientRect();
    // Returning here leaves the canvas invalid, so the next paint tries again.
    if (FAILED(imageCanvas().resize(client.width(), client.height())))
        return;
    // The item count and the record list can differ in length; the smaller one keeps records_[j]
    // in range.
    const std::uint32_t count = std::min<std::uint32_t>(itemCount(), static_cast<std::uint32_t>(records_.size()));
    for (std::uint32_t j = 0; j < count; ++j) {
        Holder<IViewItem2D> item;
        if (FAILED(getItem(j, item.put())) || !item)
            continue;
        drawItem(j, item.get(), selections);
    }
    setCanvasValid(true);
}

void MapView2D::drawOverlays(MapViewPaint& outcome)
{
    ViewOverlayContext context;
    context.text = environment().textPainter();
    context.overlay = overlayCanvas().buffer();
    const std::uint32_t count = std::min<std::uint32_t>(itemCount(), static_cast<std::uint32_t>(records_.size()));
    IUnknown* windowObject = window() ? window()->windowObject() : nullptr;
    for (std::uint32_t j = 0; j < count; ++j) {
        Holder<IViewItem2D> item;
        ItemViewState state;
        if (FAILED(getItem(j, item.put())) || !item ||
            FAILED(selectDashboardItem(static_cast<std::int32_t>(j), &state))) {
            // Without the base item nothing else is overlaid, not even by the tool painter. A
            // later item that fails is just skipped.
            if (j == 0) {
                outcome.showHint = true;
                return;
            }
            continue;
        }
        if (item->getDrawingFlags() & kViewItemDrawsOverlay)
            (void)item->drawOverlay(host_.get(), state, context, clientRect());
        // The registration list may be shorter than the item list, and a negative entry means the
        // item has none.
        if (j < registrations_.size() && registrations_[j] >= 0 && ports_)
            ports_->drawRegisteredOverlays(registrations_[j], windowObject, context.overlay);
    }
    // With no items the loop's own test of item 0 never ran, so the hint is requested here.
    if (count == 0) {
        outcome.showHint = true;
        return;
    }
    ItemViewState base;
    // Runs last, so the tool's drawing lies over the item overlays, and works in the base item's
    // view state.
    if (toolPainter_ && SUCCEEDED(selectDashboardItem(0, &base)))
        toolPainter_(base, context.overlay);
}

MapViewPaint MapView2D::paint()
{
    MapViewPaint outcome;
    const ClientRect2D& client = clientRect();
    if (FAILED(overlayCanvas().resize(client.width(), client.height())))
        return outcome;
    if (!source_) {
        outcome.showHint = true;
        return outcome;
    }
    const std::uint32_t count = std::min<std::uint32_t>(itemCount(), static_cast<std::uint32_t>(records_.size()));
    for (std::uint32_t j = 0; j < count; ++j) {
        Holder<IViewItem2D> item;
        if (FAILED(getItem(j, item.put())) || !item || (item->getDrawingFlags() & kViewItemDrawsGdi) == 0)
            continue;
        // The GDI canvas is sized only when the first item that needs it turns up; gdiDrawn
        // doubles as the sign that this has happened.
        if (!outcome.gdiDrawn && FAILED(gdiCanvas_.resize(client.width(), client.height())))
            break;
        outcome.gdiDrawn = true;
        (void)item->drawGdi(host_.get(), gdiCanvas_.buffer(), client);
    }
    if (!canvasValid())
        buildImageCanvas();
    // Checked after the rebuild, which may have changed the fetch states. One item with a failed
    // state and neither image is enough, unless the busy indicator is showing.
    for (std::uint32_t j = 0; j < count; ++j) {
        const DashboardItemRecord& r = *records_[j];
        if (!r.slot.tiledImage && !r.slot.wholeImage && FAILED(r.state) && !busyIndicatorShown())
            outcome.showFailedText = true;
    }
    drawOverlays(outcome);
    return outcome;
}

} // namespace vm
