/*
 * Joins the cursor readout and the elevation scale to the ortho contents that 2-D views show, with
 * one pair of overlays for the whole process. Views are registered by window key in a shared map
 * that also holds their two ports and the state they last drew with. An item's overlay pass
 * registers its content, stores the view state, then draws both overlays; pointer events and hit
 * tests build the same rectangle and go to the same pair. The shared state sits in function
 * statics without a lock, so all calls must come from one thread.
 */
#include "applications/ui/ortho_overlay_ports.h"

#include "applications/core/base/string_object.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/render/scene/view_input.h"
#include "applications/render/tools/view_host.h"
#include "applications/ui/ortho_image_item.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace vm {
namespace {

// A null text, a failing GetBuffer and a null buffer all give an empty string, so callers cannot
// tell them from a text that is really empty. The copy takes an explicit length and so does not
// stop at a zero character.
std::u16string textOf(IString* text)
{
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (!text || FAILED(text->GetBuffer(&chars, &count)) || !chars)
        return {};
    return std::u16string(chars, std::size_t(text->GetLength()));
}

// Borrowed pointer, null until setOrthoOverlayAppServices sets it through the returned reference.
// While it is null, systemOf can offer just the sampler's own system.
ICoordinateSystemTable*& systemTable()
{
    static ICoordinateSystemTable* table = nullptr;
    return table;
}

// The sampler's system, else the one the table makes of the projection's
// definition.
Holder<ICoordinateSystem> systemOf(OrthoViewContent& content)
{
    // A failing sampler is not an error here: system simply stays null, and that null is what lets
    // the projection be tried next.
    Holder<IOrthoSampler> sampler;
    Holder<ICoordinateSystem> system;
    if (SUCCEEDED(content.getSampler(sampler.put())) && sampler)
        (void)sampler->GetCoordinateSystem(system.put());
    Holder<IOrthoProjection> projection;
    if (!system && systemTable() && SUCCEEDED(content.getProjection(projection.put())) && projection) {
        // A null or empty definition leaves the system null, which callers read as "no coordinate
        // system".
        const char16_t* definition = projection->GetCoordinateSystemDefinition();
        if (definition && *definition)
            (void)systemTable()->GetCoordinateSystem(projection->GetCoordinateSystemName(), definition, system.put());
    }
    return system;
}

HRESULT unitsOf(OrthoViewContent& content, std::u16string* out)
{
    if (!out)
        return E_POINTER;
    // Cleared before the first step that can fail, so a caller that ignores the result shows no
    // units rather than those of an earlier content.
    out->clear();
    Holder<ICoordinateSystem> system = systemOf(content);
    if (!system)
        return E_FAIL;
    Holder<IString> units;
    VM_RETURN_IF_FAILED(system->getUnitsShortName(units.put()));
    *out = textOf(units.get());
    return S_OK;
}

// Hears of the depth image or tile a readout asked for: the readout's
// entry reads its value again and the view is drawn anew.
class ReadoutRequester final : public ComObject<ReadoutRequester, IImageRequester> {
public:
    // The listener is held weakly, so a load still under way does not keep a readout entry alive,
    // while the window is held strongly until the requester goes. The level is the one the read
    // asked for.
    HRESULT init(std::weak_ptr<OrthoReadoutLevelListener> listener, IUnknown* window, std::uint32_t level)
    {
        listener_ = std::move(listener);
        window_.retain(window);
        level_ = level;
        return S_OK;
    }
    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(ILoaderImage*, std::uint32_t, std::int32_t level, std::int32_t, std::int32_t,
                          std::uint32_t) override
    {
        // The entry may have gone while the image loaded; then there is nothing to refresh and the
        // window is not repainted.
        const std::shared_ptr<OrthoReadoutLevelListener> listener = listener_.lock();
        if (!listener)
            return S_OK;
        // A whole image arrives without a level of its own.
        (void)listener->onLevelAvailable(level >= 0 ? std::uint32_t(level) : level_);
        // Repainting comes after the listener has been told, so the next draw can show the value
        // it has just read again.
        if (IViewWindow* window = borrowInterface<IViewWindow>(window_.get()))
            (void)window->invalidateView(false);
        return S_OK;
    }
    HRESULT onImageFailed(std::uint32_t, HRESULT, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }

private:
    std::weak_ptr<OrthoReadoutLevelListener> listener_;
    Holder<IUnknown> window_;
    std::uint32_t level_ = 0;
};

class ReadoutPort final : public OrthoReadoutContent {
public:
    ReadoutPort(OrthoViewContent* content, OrthoViewStateSource viewState, ICoordinateSystemTable* table)
        : content_(content), viewState_(std::move(viewState)), table_(table)
    {
    }

    // The Holder drops its reference on return, so the address serves to tell one projection from
    // another and must not be dereferenced. Null stands for a failure or for no projection.
    const void* projection() override
    {
        Holder<IOrthoProjection> projection;
        return SUCCEEDED(content_->getProjection(projection.put())) ? static_cast<const void*>(projection.get())
                                                                    : nullptr;
    }
    bool isGeoreferenced() override
    {
        Holder<IOrthoProjection> projection;
        return SUCCEEDED(content_->getProjection(projection.put())) && projection && projection->IsGeoreferenced();
    }
    HRESULT unitsText(std::u16string* out) override { return unitsOf(*content_.get(), out); }
    HRESULT systemName(std::u16string* out) override
    {
        if (!out)
            return E_POINTER;
        Holder<IOrthoProjection> projection;
        VM_RETURN_IF_FAILED(content_->getProjection(projection.put()));
        // A content without a projection, or a projection without a name, is a success with an
        // empty text; E_FAIL and the like are kept for a content that cannot answer.
        const char16_t* name = projection ? projection->GetCoordinateSystemName() : nullptr;
        *out = name ? std::u16string(name) : std::u16string();
        return S_OK;
    }
    // Maps the view point to an image pixel with the state the view last drew with, then reads the
    // value at the level that mapping chose. It fails while the view has not drawn yet, because
    // there is no state to map through.
    HRESULT readCursorValue(const std::shared_ptr<OrthoReadoutLevelListener>& listener, std::int32_t x, std::int32_t y,
                            OrthoCursorRecord* record) override
    {
        if (!record)
            return E_POINTER;
        ItemViewState state;
        if (!viewState_ || FAILED(viewState_(&state)))
            return E_FAIL;
        // Both are stored before the read because readValueAtLevel builds its requester from them,
        // also when it is called again later for another level.
        listener_ = listener;
        window_.retain(state.window);
        double px = 0.0, py = 0.0;
        std::int32_t level = 0;
        VM_RETURN_IF_FAILED(content_->viewPointToImagePixel(state, x, y, &px, &py, &level));
        record->x = float(px);
        record->y = float(py);
        // Clamped before the cast: a level of -1 would otherwise turn into 4294967295.
        record->level = std::uint32_t(std::max(level, 0));
        return readValueAtLevel(record->level, record);
    }
    std::uint32_t pyramidLevelForZoom(double zoomX, double) override
    {
        // The vm:: prefix reaches the free function; the bare name would find this member, which
        // takes two arguments. The second zoom is not used.
        return std::uint32_t(std::max(vm::pyramidLevelForZoom(zoomX), 0));
    }
    // Needs x and y already in the record, as readCursorValue leaves them, and reads at that pixel
    // on whichever level is asked for. Depth, fourth and level are written even when the read
    // fails, so the result must be checked first.
    HRESULT readValueAtLevel(std::uint32_t level, OrthoCursorRecord* record) override
    {
        if (!record)
            return E_POINTER;
        OrthoReadout readout;
        readout.x = record->x;
        readout.y = record->y;
        Holder<IImageRequester> requester;
        // Without a living listener there is nobody to tell, so the read goes out with a null
        // requester.
        if (!listener_.expired())
            (void)createObject<IImageRequester, ReadoutRequester>(requester.put(), listener_, window_.get(), level);
        const HRESULT result = content_->readValueAtPoint(std::int32_t(level), requester.get(), 0, &readout);
        // Minus infinity: the value is on its way.
        record->depth = result == kOrthoValueLoading ? -std::numeric_limits<float>::infinity() : readout.value;
        record->fourth = readout.weight;
        record->level = level;
        return result;
    }
    HRESULT pixelToWorld(double x, double y, double depth, OrthoWorldPoint* out) override
    {
        if (!out)
            return E_POINTER;
        Holder<IOrthoSampler> sampler;
        if (FAILED(content_->getSampler(sampler.put())) || !sampler)
            return E_FAIL;
        // The sampler writes to a local, so a failed conversion leaves the caller's point as it
        // was.
        Vector3 world{};
        VM_RETURN_IF_FAILED(sampler->PixelToExport(0, 0, Vector3{x, y, depth}, &world));
        *out = OrthoWorldPoint{world.x, world.y, world.z};
        return S_OK;
    }
    bool hasCoordinateSystem() override { return systemOf(*content_.get()) != nullptr; }
    bool isGeographic() override
    {
        Holder<ICoordinateSystem> system = systemOf(*content_.get());
        bool geographic = false;
        return system && SUCCEEDED(system->isGeographic(&geographic)) && geographic;
    }
    HRESULT toCommonFrame(const OrthoWorldPoint& point, OrthoWorldPoint* out) override
    {
        if (!out)
            return E_POINTER;
        Holder<ICoordinateSystem> system = systemOf(*content_.get());
        if (!system)
            return E_FAIL;
        // The system transforms the array in place; working on a copy keeps both the input point
        // and, on failure, the output untouched.
        double p[3] = {point.x, point.y, point.z};
        VM_RETURN_IF_FAILED(system->transformPoints(1, p));
        *out = OrthoWorldPoint{p[0], p[1], p[2]};
        return S_OK;
    }
    HRESULT commonFrameToGps(const OrthoWorldPoint& point, OrthoWorldPoint* out) override
    {
        if (!out)
            return E_POINTER;
        Holder<ICoordinateSystem> gps;
        // The table's first built-in system serves as the GPS system. A null table ends in E_FAIL
        // before it is used.
        if (!table_ || FAILED(table_->getFirstBuiltInSystem(gps.put())) || !gps)
            return E_FAIL;
        double p[3] = {point.x, point.y, point.z};
        VM_RETURN_IF_FAILED(gps->transformPointsFromCommon(1, p));
        *out = OrthoWorldPoint{p[0], p[1], p[2]};
        return S_OK;
    }

private:
    Holder<OrthoViewContent> content_;
    OrthoViewStateSource viewState_;
    // Borrowed, so the table must outlive the port; it is fixed when the port is made.
    ICoordinateSystemTable* table_;
    // The entry the last cursor read was for, and the window it was in.
    std::weak_ptr<OrthoReadoutLevelListener> listener_;
    Holder<IUnknown> window_;
};

class ScalePort final : public OrthoScaleContent {
public:
    ScalePort(OrthoViewContent* content, std::function<PixelBuffer()> target)
        : content_(content), target_(std::move(target))
    {
    }

    const void* projection() override
    {
        Holder<IOrthoProjection> projection;
        return SUCCEEDED(content_->getProjection(projection.put())) ? static_cast<const void*>(projection.get())
                                                                    : nullptr;
    }
    bool isGeoreferenced() override
    {
        Holder<IOrthoProjection> projection;
        return SUCCEEDED(content_->getProjection(projection.put())) && projection && projection->IsGeoreferenced();
    }
    HRESULT unitsText(std::u16string* out) override { return unitsOf(*content_.get(), out); }
    std::int32_t layerKind() override { return std::int32_t(content_->getLayerKind()); }
    HRESULT layerMinimum(double* out) override
    {
        if (!out)
            return E_POINTER;
        *out = content_->getLayerMinimum();
        return S_OK;
    }
    HRESULT layerMaximum(double* out) override
    {
        if (!out)
            return E_POINTER;
        *out = content_->getLayerMaximum();
        return S_OK;
    }
    HRESULT setDisplayRange(double low, double high) override { return content_->setDisplayRange(low, high); }
    HRESULT displayRange(double* lower, double* upper) override { return content_->getDisplayRange(lower, upper); }
    // The ramp's last colour (the highest value) at the top.
    void drawColourBar(const ViewRect& rect) override
    {
        const std::uint32_t* ramp = nullptr;
        // The target is asked at paint time since the buffer is set just while drawOrthoOverlays
        // runs; outside it the pixels are null and nothing is drawn.
        const PixelBuffer buffer = target_ ? target_() : PixelBuffer{};
        if (!buffer.pixels || FAILED(content_->getColourBarImage(&ramp)) || !ramp)
            return;
        // Clipping to the buffer keeps the row writes inside it when the bar sticks out of the
        // view.
        const std::int32_t left = std::max(rect.left, 0);
        const std::int32_t right = std::min(rect.right, buffer.width);
        const std::int32_t top = std::max(rect.top, 0);
        const std::int32_t bottom = std::min(rect.bottom, buffer.height);
        // Taken from the unclipped rectangle, so a bar that is partly hidden keeps its colours in
        // place instead of squeezing the whole ramp into the visible part.
        const double height = double(rect.bottom - rect.top);
        if (height <= 0.0)
            return;
        for (std::int32_t y = top; y < bottom; ++y) {
            // Spreads 256 ramp entries over the height, highest first. With a height of 128, the
            // top row gives 255 - 0 = 255 and the last row 255 - floor(127 * 256 / 128) = 255 -
            // 254 = 1. The clamp guards the ramp's ends.
            const int index = std::clamp(255 - int(std::floor(double(y - rect.top) * 256.0 / height)), 0, 255);
            // The ramp holds red in its low byte; the buffer holds blue there.
            const std::uint32_t raw = ramp[index];
            // Swaps the outer bytes, keeps the middle one and makes the pixel opaque: 0x00112233
            // becomes 0xFF332211.
            const std::uint32_t colour = 0xFF000000u | (raw & 0xFFu) << 16 | (raw & 0xFF00u) | ((raw >> 16) & 0xFFu);
            // Rows follow each other without padding, so the stride is the width in pixels. The
            // casts make the product in size_t rather than in 32 bits.
            std::uint32_t* row = buffer.pixels + std::size_t(y) * std::size_t(buffer.width);
            for (std::int32_t x = left; x < right; ++x)
                row[x] = colour;
        }
    }

private:
    Holder<OrthoViewContent> content_;
    std::function<PixelBuffer()> target_;
};

// Solid lines straight into the overlay buffer.
class BufferPainter final : public OverlayPainter {
public:
    explicit BufferPainter(PixelBuffer buffer) : buffer_(buffer) {}
    void drawPolyline(const OverlayPoint* points, int count, std::uint32_t colour, int) override
    {
        if (!buffer_.pixels || !points)
            return;
        // A pattern of one opaque entry gives a solid line. The alpha is forced on, whatever the
        // caller's colour holds there.
        const std::uint32_t pattern[1] = {colour | 0xFF000000u};
        // Joins each point to the one before it, so a count of 0 or 1 draws nothing. The polyline
        // is not closed.
        for (int i = 1; i < count; ++i)
            (void)drawLineClipped(buffer_.pixels, buffer_.width, buffer_.height, points[i - 1].x, points[i - 1].y,
                                  points[i].x, points[i].y, pattern, 1, 0);
    }

private:
    PixelBuffer buffer_;
};

// What one window shows: the held content, the two ports made over it and the state of the last
// draw. The state is meaningless until hasState is set by the first drawOrthoOverlays. The count
// tells how many orthoContentShown calls still wait for their orthoContentHidden.
struct ShownView {
    Holder<OrthoViewContent> content;
    std::shared_ptr<OrthoReadoutContent> readout;
    std::shared_ptr<OrthoScaleContent> scale;
    ItemViewState state;
    bool hasState = false;
    int count = 0;
};

// The two overlays are made together and stay once made; views come and go. The target is filled
// just for the length of one draw.
struct OrthoOverlaySet {
    std::map<const void*, ShownView> views;
    std::unique_ptr<CursorReadoutOverlay> readout;
    std::unique_ptr<ElevationScaleOverlay> scale;
    PixelBuffer target;
};

OrthoOverlaySet& overlaySet()
{
    static OrthoOverlaySet set;
    return set;
}

OrthoOverlayServices& appOverlayServices()
{
    static OrthoOverlayServices services;
    return services;
}

// The window each ortho item last drew in.
std::map<const void*, const void*>& itemWindows()
{
    // An item has at most one entry, which stands for its one open orthoContentShown call; the two
    // must change together.
    static std::map<const void*, const void*> windows;
    return windows;
}

// Builds the view record with the client rectangle as the window reports it. The callers below
// replace the rectangle by one that starts at 0,0, to match the overlay buffer and client pixels.
OrthoOverlayView overlayViewOf(const ItemViewState& state)
{
    OrthoOverlayView view;
    view.key = orthoWindowKey(state.window);
    view.pass = 1;
    view.viewKind = 2;
    view.rect = ViewRect{state.client.left, state.client.top, state.client.right, state.client.bottom};
    return view;
}

// Looks the port up on each call, so an overlay gets null for a window that was hidden meanwhile.
// The returned shared pointer keeps the port alive while the overlay uses it.
template <class Port>
std::shared_ptr<Port> portOf(const OrthoOverlayView& view, std::shared_ptr<Port> ShownView::*member)
{
    auto& views = overlaySet().views;
    const auto found = views.find(view.key);
    return found == views.end() ? nullptr : found->second.*member;
}

// Just the first call has an effect; the services given to a later one are ignored. The functions
// below test the readout alone and then use both overlays.
void makeOverlays(const OrthoOverlayServices& services)
{
    OrthoOverlaySet& set = overlaySet();
    if (set.readout)
        return;
    set.readout = std::make_unique<CursorReadoutOverlay>(
        [](const OrthoOverlayView& view) { return portOf(view, &ShownView::readout); });
    set.scale = std::make_unique<ElevationScaleOverlay>(
        [](const OrthoOverlayView& view) { return portOf(view, &ShownView::scale); }, services.announce);
    // Taking the readout over is its first event, which arms it: the first
    // move over a view already reads.
    set.readout->onInput(OrthoReadoutEvent{});
}

} // namespace

// COM promises one IUnknown pointer per object, whichever interface is asked, so the key compares
// equal for each of them. The reference is released on return: the key is an address to compare,
// not an owner.
const void* orthoWindowKey(IUnknown* window)
{
    if (!window)
        return nullptr;
    Holder<IUnknown> identity;
    if (SUCCEEDED(window->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.put()))) && identity)
        return identity.get();
    return window;
}

std::shared_ptr<OrthoReadoutContent> makeOrthoReadoutPort(OrthoViewContent* content, OrthoViewStateSource viewState,
                                                          ICoordinateSystemTable* gpsTable)
{
    if (!content)
        return nullptr;
    return std::make_shared<ReadoutPort>(content, std::move(viewState), gpsTable);
}

std::shared_ptr<OrthoScaleContent> makeOrthoScalePort(OrthoViewContent* content, std::function<PixelBuffer()> target)
{
    if (!content)
        return nullptr;
    return std::make_shared<ScalePort>(content, std::move(target));
}

void makeOrthoOverlays() { makeOverlays(appOverlayServices()); }

void orthoContentShown(const void* window, OrthoViewContent* content, const OrthoOverlayServices& services)
{
    if (!window || !content)
        return;
    OrthoOverlaySet& set = overlaySet();
    if (!set.readout)
        makeOverlays(services);
    ShownView& shown = set.views[window];
    // Counts registrations for the window, even of the same content: shown twice and hidden once
    // leaves 1, and the view stays.
    ++shown.count;
    // Ports are made anew just when the content differs, so a repeated call keeps the readout and
    // scale ports in use.
    if (shown.content.get() != content) {
        shown.content = Holder<OrthoViewContent>(content);
        shown.readout = makeOrthoReadoutPort(
            content,
            [window](ItemViewState* out) {
                // The lambda keeps the window key and searches the map on each call. A pointer to
                // the entry would dangle once orthoContentHidden erases it.
                auto& views = overlaySet().views;
                const auto found = views.find(window);
                if (!out || found == views.end() || !found->second.hasState)
                    return E_FAIL;
                *out = found->second.state;
                return S_OK;
            },
            services.gpsTable);
        shown.scale = makeOrthoScalePort(content, [] { return overlaySet().target; });
    }
    CursorReadoutOverlay::setEnabled(true);
    ElevationScaleOverlay::setEnabled(true);
}

void orthoContentHidden(const void* window)
{
    OrthoOverlaySet& set = overlaySet();
    const auto found = set.views.find(window);
    if (found == set.views.end())
        return;
    // The entry, with its ports and content, is erased before the overlays' own entries are reset,
    // so a lookup during the reset finds no port.
    if (--found->second.count <= 0) {
        set.views.erase(found);
        resetOrthoOverlayEntries(window);
    }
    if (set.views.empty()) {
        // The overlays are switched off but kept, so the next orthoContentShown has just to enable
        // them again.
        CursorReadoutOverlay::setEnabled(false);
        ElevationScaleOverlay::setEnabled(false);
    }
}

HRESULT drawOrthoOverlays(const ItemViewState& state, PixelBuffer overlay, ViewTextPainter* text)
{
    OrthoOverlaySet& set = overlaySet();
    if (!set.readout)
        return S_FALSE;
    const auto found = set.views.find(orthoWindowKey(state.window));
    if (found != set.views.end()) {
        // Stored before drawing, because the readout port maps the cursor through this state
        // during this very draw.
        found->second.state = state;
        found->second.hasState = true;
    }
    OrthoOverlayView view = overlayViewOf(state);
    // The overlay buffer covers the client area from its corner.
    view.rect = ViewRect{0, 0, state.client.width(), state.client.height()};
    // Lends the buffer to the scale port's colour bar; it is taken back below so that no pointer
    // to the pixels outlives the call.
    set.target = overlay;
    BufferPainter painter(overlay);
    // The readout is drawn second and so lies over the scale where they meet. Both are drawn even
    // if the first fails, and the scale's failure is the one reported.
    const HRESULT scaleResult = set.scale->draw(
        view, elevationScaleBufferSurface(overlay, elevationHandleStrip(), &painter, text));
    const HRESULT readoutResult = set.readout->draw(view, text);
    set.target = PixelBuffer{};
    return FAILED(scaleResult) ? scaleResult : readoutResult;
}

std::uint32_t orthoOverlayPointer(const ItemViewState& state, OrthoPointerKind kind, bool buttonDown, std::int32_t x,
                                  std::int32_t y, const std::function<void(bool erase)>& invalidate)
{
    OrthoOverlaySet& set = overlaySet();
    if (!set.readout)
        return 0;
    OrthoOverlayView view = overlayViewOf(state);
    view.rect = ViewRect{0, 0, state.client.width(), state.client.height()};
    // A move is given to the readout and then to the scale as well; presses and releases reach the
    // scale alone.
    if (kind == OrthoPointerKind::Move) {
        OrthoReadoutEvent event;
        event.view = view;
        event.x = x;
        event.y = y;
        event.move = true;
        event.window.invalidate = invalidate;
        set.readout->onInput(event);
    }
    ElevationScaleEvent event;
    event.view = view;
    event.x = x;
    event.y = y;
    event.kind = kind == OrthoPointerKind::Press     ? ScaleEventKind::Press
                 : kind == OrthoPointerKind::Release ? ScaleEventKind::Release
                                                     : ScaleEventKind::Move;
    event.buttonDown = buttonDown;
    event.invalidate = invalidate;
    // Empty functions fill the callbacks this path does not serve, so the scale neither captures
    // the pointer nor clears a view drag through it. The caller learns of a drag from the returned
    // claim.
    event.invalidateSecondPane = [](bool) {};
    event.clearViewDrag = [] {};
    event.capture = [] {};
    event.releaseCapture = [] {};
    const std::uint32_t claim = set.scale->onInput(event);
    // The drag state is read after onInput, which may have changed it. The claim was taken before,
    // so this call does not alter the answer.
    if (kind == OrthoPointerKind::Move && set.scale->dragState() >= ElevationScaleOverlay::DraggingUpper)
        set.scale->onViewChanged(event);
    return claim;
}

// A host that names no window, or an object that is not a host, is keyed as if it were the window
// itself.
const void* orthoHostWindowKey(IUnknown* hostOrWindow)
{
    if (IViewHostWindow* named = borrowInterface<IViewHostWindow>(hostOrWindow))
        if (IUnknown* window = named->getWindow())
            return orthoWindowKey(window);
    return orthoWindowKey(hostOrWindow);
}

OrthoViewContent* orthoOverlayContent(const void* window)
{
    auto& views = overlaySet().views;
    const auto found = views.find(window);
    return found == views.end() ? nullptr : found->second.content.get();
}

void invalidateOrthoWindows()
{
    // The windows are collected and held first: if invalidating one changed the map of views, a
    // loop running over that map would break.
    std::vector<Holder<IUnknown>> windows;
    for (const auto& [key, shown] : overlaySet().views)
        if (shown.hasState && shown.state.window)
            windows.emplace_back(shown.state.window);
    for (const Holder<IUnknown>& window : windows)
        if (IViewWindow* target = borrowInterface<IViewWindow>(window.get()))
            (void)target->invalidateView(false);
}

// The output is left alone when the answer is false, which includes a window that is registered
// but has not drawn yet.
bool orthoOverlayViewState(const void* window, ItemViewState* out)
{
    auto& views = overlaySet().views;
    const auto found = views.find(window);
    if (!out || found == views.end() || !found->second.hasState)
        return false;
    *out = found->second.state;
    return true;
}

std::int32_t orthoOverlayHandleAt(const ItemViewState& state, std::int32_t x, std::int32_t y)
{
    OrthoOverlaySet& set = overlaySet();
    if (!set.scale)
        return 0;
    ElevationScaleEvent event;
    // Uses the same zero-based rectangle as drawing, so the handles are hit where they were
    // painted.
    event.view = overlayViewOf(state);
    event.view.rect = ViewRect{0, 0, state.client.width(), state.client.height()};
    event.x = x;
    event.y = y;
    return set.scale->hitHandle(event);
}

// Events that arrive before the overlays are made are dropped, not kept for later.
void orthoOverlayAppEvent(std::uint32_t code)
{
    if (ElevationScaleOverlay* scale = overlaySet().scale.get())
        (void)scale->onAppEvent(code);
}

void setOrthoOverlayAppServices(const AppServices& services)
{
    Holder<IAppEvents> events = services.events;
    OrthoOverlayServices& out = appOverlayServices();
    // The lambda holds its own reference to the event service, so announcements work as long as
    // the function is kept.
    out.announce = [events](std::uint32_t code) {
        if (events)
            events->broadcastAppEvent(code, nullptr);
    };
    // Without stores the earlier table stays. Readout ports take the table when they are made, so
    // a new one reaches just later ports, whereas systemOf reads systemTable() on each call.
    if (services.stores)
        out.gpsTable = services.stores->coordinateSystemTable();
    systemTable() = out.gpsTable;
}

HRESULT drawOrthoItemOverlays(const void* item, OrthoViewContent* content, const ItemViewState& state,
                              PixelBuffer overlay, ViewTextPainter* text)
{
    if (!item || !content || !state.window)
        return E_INVALIDARG;
    auto& windows = itemWindows();
    const auto found = windows.find(item);
    const void* key = orthoWindowKey(state.window);
    // Registers on the item's first draw and when its window changes; other passes go straight to
    // drawing. A new window means hiding the old one first, so each shown call keeps its matching
    // hidden call.
    if (found == windows.end() || found->second != key) {
        if (found != windows.end())
            orthoContentHidden(found->second);
        // Written after the old window was hidden: found points at this same entry, so writing
        // first would have hidden the new key instead.
        windows[item] = key;
        orthoContentShown(key, content, appOverlayServices());
    }
    return drawOrthoOverlays(state, overlay, text);
}

void orthoItemGone(const void* item)
{
    auto& windows = itemWindows();
    const auto found = windows.find(item);
    if (found == windows.end())
        return;
    // Copied out because erasing the entry invalidates found. An item that never drew has no entry
    // and changes no count.
    const void* window = found->second;
    windows.erase(found);
    orthoContentHidden(window);
}

bool imageViewShowsOrtho(const ImageView2D* view)
{
    // False also for an item of another kind and for an ortho item that has no content or whose
    // content has no document.
    const auto* item = view ? dynamic_cast<const OrthoImageItem*>(view->contentItem()) : nullptr;
    return item && item->content() && item->content()->document();
}

CursorReadoutOverlay* orthoReadoutOverlay() { return overlaySet().readout.get(); }
ElevationScaleOverlay* orthoElevationScaleOverlay() { return overlaySet().scale.get(); }

} // namespace vm
