/*
 * Draws image positions onto map views and turns pointer input there into hovering and selecting
 * cameras. Drawing and hit testing share one path: the view's identity picks a cache slot, refresh
 * rebuilds whatever that slot has marked stale, and recordPixel turns each record into a pixel.
 * Application events only set stale bits or empty the cache, so the host is asked for positions at
 * the next draw or hit test. The hit test leaves the picked input in a member that a later click
 * reads, so a click acts on the result of the last hit test.
 */
#include "applications/ui/map_camera_overlay.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_posting.h"

#include <cmath>
#include <limits>

namespace vm {

namespace {

constexpr std::uint32_t kClaimPriority = 1000;
constexpr std::uint32_t kPressEvent = 8;
constexpr float kPickRadiusSquared = 36.0f;
// The events that move cameras or drop every slot, beside the context's.
constexpr std::uint32_t kOverlayEventComponentChanged = 0x5012;
constexpr std::uint32_t kOverlayEventInputsChanged = 0x5100;
constexpr std::uint32_t kOverlayEventDocumentClosing = 0x5034;

// Dividing by 256 instead of 255 makes a factor of 255 lose a little: 255 * 255 = 65025, shifted
// right by 8, gives 254.
std::uint32_t scaleByte(std::uint32_t value, std::uint32_t factor) { return (value * factor) >> 8; }

// The event's selection or highlight, else the current one.
bool holdsCameras(CameraOverlayHost& host, bool highlight, void* data)
{
    // Event data, when there is any, takes precedence; the host is asked only when the data is
    // null.
    Holder<IUnknown> set(static_cast<IUnknown*>(data));
    if (!set && FAILED(host.currentSet(highlight, set.put())))
        return false;
    if (!set)
        return false;
    if (borrowInterface<ICameraSet>(set.get()))
        return true;
    // A set that is not itself a camera set may still be an object selection with a camera set
    // among its members, so that is tried second.
    IObjectSelection* selection = borrowInterface<IObjectSelection>(set.get());
    Holder<ICameraSet> cameras;
    return selection && SUCCEEDED(selection->QueryMember(ICameraSet::IID_, reinterpret_cast<void**>(cameras.put()))) &&
           cameras;
}

// The camera set of the current selection or highlight, or null.
Holder<ICameraSet> currentCameras(CameraOverlayHost& host, bool highlight)
{
    Holder<IUnknown> set;
    Holder<ICameraSet> cameras;
    if (FAILED(host.currentSet(highlight, set.put())) || !set)
        return cameras;
    if (SUCCEEDED(set->QueryInterface(ICameraSet::IID_, reinterpret_cast<void**>(cameras.put()))) && cameras)
        return cameras;
    // Emptied before it is passed out again, so nothing from the first query can be mistaken for
    // the member's answer.
    cameras.reset();
    if (IObjectSelection* selection = borrowInterface<IObjectSelection>(set.get()))
        (void)selection->QueryMember(ICameraSet::IID_, reinterpret_cast<void**>(cameras.put()));
    return cameras;
}

// Declared ahead because the base template takes the class itself as an argument.
class MapCameraOverlay;
using MapCameraOverlayBase = ComObject<MapCameraOverlay, IViewInputHandler, IMapCameraOverlay, IImageViewOverlay,
                                       IImageViewTool, IToolIdentity, IMapMarkerCount>;

class MapCameraOverlay final : public MapCameraOverlayBase {
public:
    HRESULT init(std::shared_ptr<CameraOverlayHost> host, const SpriteBitmapSource& bitmaps);

    HRESULT drawOverlay(IUnknown* view, const ItemViewState* state, const PixelBuffer& target) override;
    HRESULT onMapEvent(std::uint32_t code, void* data, bool* repaint) override;
    HRESULT hitTest(IUnknown* view, const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT click() override;
    std::uint32_t drawnRecordCount() override { return drawn_; }
    std::int32_t getDrawnMarkerCount(IUnknown* window) override
    {
        // The caller passes a window, not a view; the lookup works because each draw also stores
        // the window's identity in the slot.
        const CameraPositionTable* table = cache_.find(identityOf(window));
        return table ? static_cast<std::int32_t>(table->drawn) : 0;
    }

    // As a tool of the image-view tool host: drawn over the views whose
    // draw state names their transform face.
    HRESULT draw(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing) override;
    HRESULT onAppEvent(std::uint32_t code) override { return onMapEvent(code, nullptr, nullptr); }
    HRESULT getToolIdentifier(GUID* identifier) override
    {
        if (!identifier)
            return E_POINTER;
        *identifier = IMapCameraOverlay::IID_;
        return S_OK;
    }

    // As an input handler of the map views: the hit test gives the
    // priority, a claimed press clicks.
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        return hitTest(event ? event->host : nullptr, event, priority);
    }
    HRESULT begin(const ViewInputEvent*) override { return click(); }
    HRESULT process(const ViewInputEvent*) override { return S_FALSE; }
    HRESULT end(IUnknown*) override { return S_OK; }
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }

private:
    // The destructor is private, so apart from the class itself only this friend can destroy an
    // overlay.
    friend MapCameraOverlayBase;
    ~MapCameraOverlay() override = default;

    static IViewScale* mapView(IUnknown* view);
    // The object's identity (its IUnknown), or null.
    static const void* identityOf(IUnknown* object);
    HRESULT refresh(CameraPositionTable& table);
    HRESULT drawSlot(CameraPositionTable& table, const MapPixelTransform& transform, const PixelBuffer& target);
    void markCameras(const CameraPositionTable& table, ICameraSet* cameras, ICameraSet* except,
                     const MapPixelTransform& transform, std::uint32_t colour, const PixelBuffer& target);
    void blendCamera(const CameraPositionRecord& record, const MapPixelTransform& transform, const PixelBuffer& target);

    std::shared_ptr<CameraOverlayHost> host_;
    // Slots hold identities and records but no references, so the cache keeps no view or window
    // alive.
    CameraPositionCache cache_;
    // Advanced by each draw call, also one that turns out not to be for a map view; slots are
    // stamped with it, which gives them their age.
    std::uint32_t drawCounter_ = 0;
    std::uint32_t drawn_ = 0;
    // Input index left by the last hit test, -1 for none. It is compared with the next pick and
    // read by click.
    std::int32_t hovered_ = -1;
    OverlaySprite position_;
    OverlaySprite gps_;
    // Shared by selected, hovered and tool cameras, so it has to be tinted again before each group
    // is drawn.
    OverlaySprite camera_;
};

HRESULT MapCameraOverlay::init(std::shared_ptr<CameraOverlayHost> host, const SpriteBitmapSource& bitmaps)
{
    // The host is required here because the drawing, event and click methods use it without a null
    // check.
    if (!host || !bitmaps)
        return E_INVALIDARG;
    host_ = std::move(host);
    cache_.reset();
    return answerOutOfMemory([&] {
        SpriteBitmap position, camera;
        VM_RETURN_IF_FAILED(bitmaps(kBitmapMapPositionMarker, position));
        VM_RETURN_IF_FAILED(bitmaps(kBitmapMapCameraMarker, camera));
        VM_RETURN_IF_FAILED(makeOverlaySprite(position, position_));
        // The same bitmap feeds two sprites, so that the GPS tint, applied once below, is not
        // overwritten when drawSlot tints the other one.
        VM_RETURN_IF_FAILED(makeOverlaySprite(position, gps_));
        VM_RETURN_IF_FAILED(makeOverlaySprite(camera, camera_));
        tintSprite(gps_, kMapGpsColour);
        return S_OK;
    });
}

// COM gives the same IUnknown pointer for an object whichever interface is asked, so two
// interfaces of one view compare equal. The reference is released on return: the address is for
// comparison only and must not be dereferenced.
const void* MapCameraOverlay::identityOf(IUnknown* object)
{
    Holder<IUnknown> identity;
    if (!object || FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.put()))))
        return nullptr;
    return identity.get();
}

// The answer carries no reference of its own; callers use it while the view is held elsewhere and
// do not release it.
IViewScale* MapCameraOverlay::mapView(IUnknown* view)
{
    IViewScale* scale = borrowInterface<IViewScale>(view);
    return scale && scale->getViewKind() == kCameraOverlayViewKind ? scale : nullptr;
}

// Brings a slot up to date before its records are read. Each stale bit is cleared only after its
// data has been fetched, and the two parts are independent, so a change of editor tool does not
// cost a rebuild of the positions.
HRESULT MapCameraOverlay::refresh(CameraPositionTable& table)
{
    if (table.flags & kPositionsStale) {
        HRESULT hr = answerOutOfMemory([&] { return host_->cameraPositions(table.records); });
        if (FAILED(hr)) {
            // A failed fetch may leave a partial list. It is dropped and the stale bit stays set,
            // so the next draw or hit test tries again.
            table.records.clear();
            return hr;
        }
        table.flags &= ~kPositionsStale;
    }
    if (table.flags & kToolCamerasStale) {
        for (std::int32_t slot = 0; slot < kEditorToolSlots; ++slot)
            table.toolCameras[static_cast<std::size_t>(slot)] = host_->toolCamera(slot);
        table.flags &= ~kToolCamerasStale;
    }
    return S_OK;
}

void MapCameraOverlay::blendCamera(const CameraPositionRecord& record, const MapPixelTransform& transform,
                                   const PixelBuffer& target)
{
    double px = 0.0, py = 0.0;
    if (recordPixel(record, transform, &px, &py))
        blendSpriteCentred(camera_, px, py, target);
}

// The cameras of `cameras` (those also in `except` left out) marked in
// `colour`.
void MapCameraOverlay::markCameras(const CameraPositionTable& table, ICameraSet* cameras, ICameraSet* except,
                                   const MapPixelTransform& transform, std::uint32_t colour, const PixelBuffer& target)
{
    if (!cameras)
        return;
    // One tint serves the whole loop, since all cameras of a call share a colour.
    tintSprite(camera_, colour);
    IdSetIterator it;
    for (cameras->begin(it); it.node; it.table->next(it)) {
        // The set's ids are input indexes, which is why they can address the records directly.
        const std::uint32_t input = it.node->key;
        // A set can name an input that the records do not cover, so the index is checked before
        // use.
        if (input >= table.records.size() || (except && except->containsId(input)))
            continue;
        blendCamera(table.records[input], transform, target);
    }
}

// Paints back to front: position markers with their links, then selected, hovered, selected and
// hovered, and tool cameras. Later marks cover earlier ones at the same pixel, so changing the
// order changes which state the user sees.
HRESULT MapCameraOverlay::drawSlot(CameraPositionTable& table, const MapPixelTransform& transform,
                                   const PixelBuffer& target)
{
    VM_RETURN_IF_FAILED(refresh(table));
    drawn_ = 0;
    table.drawn = 0;
    // Without a usable target the slot has still been refreshed, and both counts stay at zero.
    if (!target.pixels || target.width <= 0 || target.height <= 0)
        return S_OK;
    tintSprite(position_, kMapPositionColour);
    const bool link = host_->linkShown();
    for (const CameraPositionRecord& record : table.records) {
        double px = 0.0, py = 0.0;
        if (!recordPixel(record, transform, &px, &py))
            continue;
        // Two counts are kept: one for the last draw of any view and one for this slot. A record
        // counts even when its pixel lies outside the target, because recordPixel does not test
        // bounds.
        ++drawn_;
        ++table.drawn;
        // A record without a camera position can only have come through with its GPS position, so
        // it gets the GPS sprite.
        if (!(record.flags & kCameraRecordCamera)) {
            blendSpriteCentred(gps_, px, py, target);
            continue;
        }
        if (link && (record.flags & kCameraRecordGps)) {
            // recordPixel has already chosen the camera position for this record, so the GPS end
            // of the link is transformed here with the same formula.
            const double gx = transform.a * record.gpsX + transform.c * record.gpsY + transform.e - transform.originX;
            const double gy = transform.b * record.gpsX + transform.d * record.gpsY + transform.f - transform.originY;
            drawHighlightLine(target.pixels, target.width, target.height, truncateToPixel(px), truncateToPixel(py),
                              truncateToPixel(gx), truncateToPixel(gy));
        }
        // Blended after the link so that the marker lies on top of the line's end.
        blendSpriteCentred(position_, px, py, target);
    }
    const Holder<ICameraSet> selected = currentCameras(*host_, false);
    const Holder<ICameraSet> hovered = currentCameras(*host_, true);
    markCameras(table, selected.get(), nullptr, transform, kMapSelectedColour, target);
    markCameras(table, hovered.get(), nullptr, transform, kMapHoveredColour, target);
    // Cameras in both sets were just drawn in the hovered colour; they are drawn once more in a
    // third colour so that their selection stays visible.
    if (selected && hovered) {
        Holder<ISelectionSet> both;
        Holder<ICameraSet> bothCameras;
        if (SUCCEEDED(selected->intersection(hovered.get(), both.put())) && both &&
            SUCCEEDED(both->QueryInterface(ICameraSet::IID_, reinterpret_cast<void**>(bothCameras.put()))))
            markCameras(table, bothCameras.get(), nullptr, transform, kMapSelectedHoveredColour, target);
    }
    for (std::int32_t slot = 0; slot < kEditorToolSlots; ++slot) {
        // Tool cameras and records are refreshed under separate bits, so an index may be -1 or
        // beyond the current records and is checked against both.
        const std::int32_t input = table.toolCameras[static_cast<std::size_t>(slot)];
        if (input < 0 || static_cast<std::size_t>(input) >= table.records.size())
            continue;
        tintSprite(camera_, kMapToolColours[static_cast<std::size_t>(slot)]);
        blendCamera(table.records[static_cast<std::size_t>(input)], transform, target);
    }
    return S_OK;
}

HRESULT MapCameraOverlay::drawOverlay(IUnknown* view, const ItemViewState* state, const PixelBuffer& target)
{
    ++drawCounter_;
    IViewScale* scale = mapView(view);
    if (!scale)
        return S_FALSE;
    // Declared outside the branch because state may point at it until the end of the call.
    ItemViewState own;
    if (!state) {
        VM_RETURN_IF_FAILED(scale->getNavigationState(&own));
        state = &own;
    }
    CameraPositionTable& table = cache_.slotFor(identityOf(scale), drawCounter_);
    // Stored on every draw, so that a marker count can be looked up by window as well as by view.
    table.window = identityOf(state->window);
    return drawSlot(table, mapPixelTransformOf(*state), target);
}

HRESULT MapCameraOverlay::draw(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing)
{
    ++drawCounter_;
    // Only requests of kind 0 are drawn; any other kind is answered like a view that is not a map.
    IViewScale* scale = state.requestKind == 0 ? mapView(state.view) : nullptr;
    if (!scale)
        return S_FALSE;
    // The matrix and client origin come from the host's draw state, not from the view's navigation
    // state, so the markers use the same transform the host passed for this draw.
    MapPixelTransform transform;
    transform.a = state.a;
    transform.b = state.b;
    transform.c = state.c;
    transform.d = state.d;
    transform.e = state.tx;
    transform.f = state.ty;
    transform.originX = state.client.left;
    transform.originY = state.client.top;
    CameraPositionTable& table = cache_.slotFor(identityOf(scale), drawCounter_);
    table.window = identityOf(state.window);
    return drawSlot(table, transform, drawing.overlay);
}

// Marks cached data stale or decides on a repaint; it fetches no positions itself. Both data and
// repaint may be null, as they are when the call comes through onAppEvent.
HRESULT MapCameraOverlay::onMapEvent(std::uint32_t code, void* data, bool* repaint)
{
    switch (code) {
    case kAppEventProcessingEnds:
        if (host_->jobMovesCameras(data))
            cache_.markAll(kPositionsStale);
        break;
    case kAppEventEditorToolChanged:
        cache_.markAll(kToolCamerasStale);
        break;
    case kOverlayEventComponentChanged:
    case kOverlayEventInputsChanged:
        cache_.markAll(kPositionsStale);
        break;
    case kAppEventHighlightChanged:
        // A highlight change can only raise the flag, leaving a value the caller set before; the
        // selection case below writes the answer either way.
        if (repaint && holdsCameras(*host_, true, data))
            *repaint = true;
        break;
    case kAppEventSelectionChanged:
        if (repaint)
            *repaint = holdsCameras(*host_, false, data);
        break;
    case kOverlayEventDocumentClosing:
    case kAppEventNewProjectReady:
    case kAppEventProjectOpened:
        // Slots are emptied and not just marked, as their records and view identities belong to
        // the project being left.
        cache_.reset();
        break;
    default:
        break;
    }
    return S_OK;
}

// Updates the hover on each call and reports a priority above 0 only for a left press on a camera.
// Plain pointer movement therefore changes the hover without claiming the event.
HRESULT MapCameraOverlay::hitTest(IUnknown* view, const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!priority)
        return E_POINTER;
    *priority = 0;
    IViewScale* scale = mapView(view);
    if (!scale || !event)
        return S_OK;
    ItemViewState state;
    VM_RETURN_IF_FAILED(scale->getNavigationState(&state));
    // Uses the current draw counter without advancing it, so a view under the pointer counts as
    // being as recent as the last draw. The refresh that follows is needed because the slot may be
    // newly taken or marked stale.
    CameraPositionTable& table = cache_.slotFor(identityOf(scale), drawCounter_);
    VM_RETURN_IF_FAILED(refresh(table));
    const std::int32_t picked = pickCameraAt(table.records, mapPixelTransformOf(state), event->x, event->y);
    // The host hears only about changes, not about every movement over the same camera.
    if (picked != hovered_) {
        hovered_ = picked;
        (void)host_->setHoveredCamera(picked);
    }
    if (event->kind == kPressEvent && (event->modifiers & ViewInputModifier::LeftButton) && picked >= 0)
        *priority = kClaimPriority;
    return S_OK;
}

HRESULT MapCameraOverlay::click()
{
    const std::uint32_t keys = host_->heldKeys();
    const bool shift = (keys & kSelectionKeyShift) != 0;
    const bool control = (keys & kSelectionKeyControl) != 0;
    HRESULT hr = S_OK;
    if (hovered_ >= 0) {
        // No key gives 0, Control 1, Control with Shift 2 and Shift 3: replace, union,
        // intersection and difference.
        const std::uint32_t mode = control ? (shift ? 2u : 1u) : (shift ? 3u : 0u);
        hr = host_->selectCamera(hovered_, mode);
    } else {
        hr = host_->deselectCameras();
    }
    // Runs whether or not the selection succeeded; the selection's result is what the caller gets.
    host_->refreshStatus();
    return hr;
}

} // namespace

CameraPositionTable& CameraPositionCache::slotFor(const void* viewKey, std::uint32_t stamp)
{
    for (CameraPositionTable& table : slots_) {
        // Free slots have a null key, so a null viewKey must not match one; it goes on to take the
        // oldest slot instead.
        if (table.viewKey == viewKey && viewKey) {
            table.stamp = stamp;
            return table;
        }
    }
    CameraPositionTable* oldest = &slots_[0];
    // The strict comparison keeps the first of equal stamps. From an empty cache, a view drawn
    // with stamp 1 takes slot 0, and a second view with stamp 2 takes slot 1, the first slot still
    // at 0.
    for (CameraPositionTable& table : slots_)
        if (table.stamp < oldest->stamp)
            oldest = &table;
    oldest->viewKey = viewKey;
    oldest->window = nullptr;
    oldest->drawn = 0;
    oldest->stamp = stamp;
    // The records were the previous view's, drawn with its transform and
    // perhaps for another component: rebuild before they are used.
    oldest->flags |= kPositionsStale | kToolCamerasStale;
    return *oldest;
}

const CameraPositionTable* CameraPositionCache::find(const void* key) const
{
    // Free slots hold null for both view and window, so a null key would otherwise match one of
    // them.
    if (!key)
        return nullptr;
    for (const CameraPositionTable& table : slots_)
        if (table.viewKey == key || table.window == key)
            return &table;
    return nullptr;
}

// Only adds bits. Slots keep their view and their old records until refresh replaces them.
void CameraPositionCache::markAll(std::uint32_t bits)
{
    for (CameraPositionTable& table : slots_)
        table.flags |= bits;
}

void CameraPositionCache::reset()
{
    for (CameraPositionTable& table : slots_) {
        table.flags = kPositionsStale | kToolCamerasStale;
        table.viewKey = nullptr;
        table.window = nullptr;
        table.stamp = 0;
        table.drawn = 0;
        table.toolCameras = {-1, -1, -1, -1};
        // Swapping with an empty vector gives the memory back, which clear() would not promise.
        std::vector<CameraPositionRecord>().swap(table.records);
    }
}

// With a = 1000, c = 0, e = 500, originX = 20 and x = 0.1, px is 100 + 500 - 20 = 580. The outputs
// are left untouched when the record has no position.
bool recordPixel(const CameraPositionRecord& record, const MapPixelTransform& transform, double* px, double* py)
{
    double x = 0.0, y = 0.0;
    if (record.flags & kCameraRecordCamera) {
        x = record.cameraX;
        y = record.cameraY;
    } else if (record.flags & kCameraRecordGps) {
        x = record.gpsX;
        y = record.gpsY;
    } else {
        return false;
    }
    *px = transform.a * x + transform.c * y + transform.e - transform.originX;
    *py = transform.b * x + transform.d * y + transform.f - transform.originY;
    return true;
}

// The client area's left and top become the origin that recordPixel subtracts, so pixels count
// from the client area's corner.
MapPixelTransform mapPixelTransformOf(const ItemViewState& state)
{
    MapPixelTransform t;
    t.a = state.matrix.a;
    t.b = state.matrix.b;
    t.c = state.matrix.c;
    t.d = state.matrix.d;
    t.e = state.matrix.tx;
    t.f = state.matrix.ty;
    t.originX = state.client.left;
    t.originY = state.client.top;
    return t;
}

std::int32_t pickCameraAt(const std::vector<CameraPositionRecord>& records, const MapPixelTransform& transform,
                          double px0, double py0)
{
    std::int32_t best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < records.size(); ++i) {
        double px = 0.0, py = 0.0;
        if (!recordPixel(records[i], transform, &px, &py))
            continue;
        const float dx = static_cast<float>(px0 - px);
        const float dy = static_cast<float>(py0 - py);
        const float distance = dx * dx + dy * dy;
        // Starting from infinity, the first comparable record always wins, and a NaN distance
        // never does because the comparison is false.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<std::int32_t>(i);
        }
    }
    // The radius is tested once, on the nearest record. An offset of (3, 4) gives 25 and is
    // picked; (6, 0) gives exactly 36 and is not.
    return best >= 0 && bestDistance < kPickRadiusSquared ? best : -1;
}

HRESULT makeOverlaySprite(const SpriteBitmap& bitmap, OverlaySprite& out)
{
    // The sides are checked first because a negative one would turn into a huge size_t in the
    // product.
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() != static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height))
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        out.width = bitmap.width;
        out.height = bitmap.height;
        out.pristine.resize(bitmap.pixels.size());
        for (std::size_t i = 0; i < bitmap.pixels.size(); ++i) {
            // Half-transparent white, 0x80FFFFFF, becomes 0x807F7F7F: 255 * 128 >> 8 = 127.
            const std::uint32_t p = bitmap.pixels[i];
            const std::uint32_t alpha = p >> 24;
            out.pristine[i] = (alpha << 24) | (scaleByte((p >> 16) & 0xFF, alpha) << 16) |
                              (scaleByte((p >> 8) & 0xFF, alpha) << 8) | scaleByte(p & 0xFF, alpha);
        }
        // Gives both buffers the same length, which tintSprite relies on to cover the whole
        // sprite, and makes the sprite drawable before any tint.
        out.pixels = out.pristine;
        return S_OK;
    });
}

// Always starts from the pristine pixels, so repeated tints replace each other instead of
// darkening the sprite. The top byte of the colour is ignored. An opaque white source pixel is
// stored as 0xFFFEFEFE, and kMapPositionColour turns it into 0xFF54FD9F.
void tintSprite(OverlaySprite& sprite, std::uint32_t colour)
{
    const std::uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    for (std::size_t i = 0; i < sprite.pristine.size() && i < sprite.pixels.size(); ++i) {
        const std::uint32_t p = sprite.pristine[i];
        sprite.pixels[i] = (p & 0xFF000000u) | (scaleByte((p >> 16) & 0xFF, r) << 16) |
                           (scaleByte((p >> 8) & 0xFF, g) << 8) | scaleByte(p & 0xFF, b);
    }
}

void blendSpriteCentred(const OverlaySprite& sprite, double px, double py, const PixelBuffer& target)
{
    if (!target.pixels || sprite.pixels.empty())
        return;
    // The position is truncated before the integer half is taken off: a sprite 15 wide at px 100.7
    // starts at 100 - 7 = 93, so its middle column, 7, lands on 100.
    const int x = truncateToPixel(px) - sprite.width / 2;
    const int y = truncateToPixel(py) - sprite.height / 2;
    blendPixelsClipped(sprite.pixels.data(), sprite.width, sprite.height, x, y, target.pixels,
                       BufferSize{target.width, target.height});
}

HRESULT createMapCameraOverlay(IMapCameraOverlay** out, std::shared_ptr<CameraOverlayHost> host,
                               const SpriteBitmapSource& bitmaps)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IMapCameraOverlay, MapCameraOverlay>(out, std::move(host), bitmaps);
}

std::uint32_t mapCameraOverlayMarkers(IUnknown* tool)
{
    IMapCameraOverlay* overlay = borrowInterface<IMapCameraOverlay>(tool);
    return overlay ? overlay->drawnRecordCount() : 0;
}

} // namespace vm
