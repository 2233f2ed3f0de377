/*
 * Draws a vertical colour bar with two draggable handles at the right of a 2-D view and turns the
 * handles' heights into the value range the content displays. Handle positions are kept per view
 * as fractions of the view size. onInput decides which handle is hot or held and claims the events
 * of a drag, onViewChanged moves the held handle, and applyRange writes the range to the content.
 * A range change is announced once and then held back until onAppEvent hears that it was seen. The
 * last part draws dotted lines and handle images straight into a pixel buffer.
 */
#include "applications/ui/views2d/ortho_elevation_scale.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vm {

namespace {

// The overlay the view hosts reset entries of, the process-wide switch and
// whether a range change was announced and not yet seen.
struct ScaleState {
    ElevationScaleOverlay* overlay = nullptr;
    bool enabled = false;
    // While set, applyRange announces nothing and findEntry leaves the range of an unchanged entry
    // alone.
    bool announced = false;
};

ScaleState& scaleState()
{
    static ScaleState state;
    return state;
}

// Room kept between the bar and the view's right edge, and above and below
// the handles' travel.
constexpr float kBarInset = 15.0f;
constexpr float kTravelInset = 40.0f;
constexpr float kHandleGap = 15.0f;
constexpr std::int32_t kSmallestScaleView = 100;
constexpr int kMostLabelDecimals = 12;
// Squared pixel radius of a handle's hot point.
constexpr float kHandleHitRadius2 = 25.0f;

std::u16string widen(const char* text)
{
    std::u16string out;
    for (; *text; ++text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return out;
}

float viewWidth(const OrthoOverlayView& view) { return static_cast<float>(view.rect.right - view.rect.left); }
float viewHeight(const OrthoOverlayView& view) { return static_cast<float>(view.rect.bottom - view.rect.top); }

} // namespace

// Positions are fractions of the view, so handles keep their relative place when it is resized. A
// view of 800 by 600 has the bar at 785/800 = 0.98125, travel from 40/600 = 0.0667 to 560/600 =
// 0.9333 and a gap of 0.025. An empty view returns early, before the divisions.
ElevationScaleLayout elevationScaleLayout(float width, float height)
{
    ElevationScaleLayout layout;
    layout.width = width;
    layout.height = height;
    if (width <= 0.0f || height <= 0.0f)
        return layout;
    layout.barX = (width - kBarInset) / width;
    layout.top = kTravelInset / height;
    layout.bottom = (height - kTravelInset) / height;
    layout.gap = kHandleGap / height;
    return layout;
}

// Takes pixels and gives a fraction: 0 lands on the top of the travel and the full height on the
// bottom. Below 80 pixels of height top exceeds bottom; std::clamp does not allow that, whereas
// this order of min and max yields top.
float placeScaleHandle(const ElevationScaleLayout& layout, float y)
{
    const float fraction = layout.height > 0.0f ? y / layout.height : 0.0f;
    return std::max(layout.top, std::min(layout.bottom, fraction));
}

// Here y is a fraction, and values grow upwards while y grows downwards. With travel 0.1 to 0.9, y
// 0.3 and a layer from 100 to 500, the result is (1 - 0.25) * 400 + 100 = 400.
double elevationScaleValue(const ElevationScaleLayout& layout, float y, double low, double high)
{
    const double span = static_cast<double>(layout.bottom) - layout.top;
    if (!(span > 0.0))
        return high;
    return (1.0 - (y - layout.top) / span) * (high - low) + low;
}

int elevationLabelDecimals(double step)
{
    if (!std::isfinite(step))
        return -1;
    step = std::fabs(step);
    if (step >= 1.0)
        return 0;
    if (step == 0.0)
        return 1;
    const double leading = std::floor(-std::log10(step));
    if (!(leading < kMostLabelDecimals))
        return kMostLabelDecimals;
    return std::clamp(static_cast<int>(-std::log10(step)) + 1, 0, kMostLabelDecimals);
}

std::u16string formatElevationLabel(double value, int decimals, const std::u16string& units)
{
    if (!std::isfinite(value) || decimals < 0)
        return u"\u2014";
    char buffer[96];
    if (decimals == 0) {
        // Cuts towards zero, so 3.9 reads 3. The range test comes before the cast because
        // converting a double that int cannot hold is undefined.
        const double whole = std::trunc(value);
        if (whole >= INT_MIN && whole <= INT_MAX)
            std::snprintf(buffer, sizeof buffer, "%i", static_cast<int>(whole));
        else
            std::snprintf(buffer, sizeof buffer, "%.0f", whole);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.*f", std::min(decimals, kMostLabelDecimals), value);
    }
    return widen(buffer) + u" " + units;
}

ElevationScaleOverlay::ElevationScaleOverlay(OrthoScaleLookup lookup, std::function<void(std::uint32_t code)> announce)
    : lookup_(std::move(lookup)), announce_(std::move(announce)), cache_(new ScaleCacheEntry[kCacheSize])
{
    scaleState().overlay = this;
    scaleState().enabled = true;
}

ElevationScaleOverlay::~ElevationScaleOverlay()
{
    if (scaleState().overlay == this)
        scaleState().overlay = nullptr;
}

void ElevationScaleOverlay::setEnabled(bool enabled) { scaleState().enabled = enabled; }
bool ElevationScaleOverlay::enabled() { return scaleState().enabled; }
bool ElevationScaleOverlay::announcementPending() { return scaleState().announced; }

void ElevationScaleOverlay::resetEntry(const void* viewKey)
{
    if (!viewKey)
        return;
    for (int i = 0; i < kCacheSize; ++i) {
        if (cache_[i].viewKey == viewKey)
            cache_[i] = ScaleCacheEntry{};
    }
}

const ScaleCacheEntry* ElevationScaleOverlay::entryOf(const void* viewKey) const
{
    for (int i = kCacheSize - 1; i >= 0; --i) {
        if (viewKey && cache_[i].viewKey == viewKey)
            return &cache_[i];
    }
    return nullptr;
}

// Does not look at pass or view kind; the callers draw, hitHandle and onViewChanged sort those out
// first. While the lookup gives no content or projection, a cached view keeps its old entry.
ScaleCacheEntry* ElevationScaleOverlay::findEntry(const OrthoOverlayView& view)
{
    int matched = -1;
    int leastUsed = 0;
    for (int i = 0; i < kCacheSize; ++i) {
        if (view.key && cache_[i].viewKey == view.key)
            matched = i;
        if (cache_[i].useCount < cache_[leastUsed].useCount)
            leastUsed = i;
    }
    std::shared_ptr<OrthoScaleContent> content = lookup_ ? lookup_(view) : nullptr;
    const void* projection = content ? content->projection() : nullptr;
    if (!content || !projection) {
        if (matched < 0)
            return nullptr;
        ++cache_[matched].useCount;
        return &cache_[matched];
    }
    ScaleCacheEntry& entry = cache_[matched >= 0 ? matched : leastUsed];
    const bool refresh = matched < 0 || entry.content != content || entry.projection != projection;
    if (refresh) {
        // Carried across the reset, so that a mere change of content or projection does not make a
        // much-used view the first to be recycled.
        const std::uint32_t useCount = entry.useCount;
        entry = ScaleCacheEntry{};
        entry.useCount = useCount;
        entry.viewKey = view.key;
        entry.content = content;
        entry.projection = projection;
        // New content or a new projection puts the handles at the ends of the travel, so
        // applyRange starts with the layer's full range and an earlier choice is lost.
        entry.layout = elevationScaleLayout(viewWidth(view), viewHeight(view));
        entry.upperX = entry.layout.barX;
        entry.upperY = placeScaleHandle(entry.layout, 0.0f);
        entry.lowerX = entry.layout.barX;
        entry.lowerY = placeScaleHandle(entry.layout, entry.layout.height);
        bool ok = true;
        if (content->isGeoreferenced() && FAILED(content->unitsText(&entry.units))) {
            entry.units.clear();
            ok = false;
        }
        entry.valid = ok;
        if (ok)
            applyRange(entry);
    } else if (!scaleState().announced) {
        // Recomputes the range of an unchanged entry in case the layer's limits moved. Once
        // applyRange succeeds the flag is set, so further calls skip this until the announcement
        // is seen.
        applyRange(entry);
    }
    ++entry.useCount;
    return &entry;
}

// Reads the layer limits, maps both handles to values and stores the range in the content. Failing
// to read the limits or set the range returns before anything is announced and leaves the entry's
// values as they were.
void ElevationScaleOverlay::applyRange(ScaleCacheEntry& entry)
{
    OrthoScaleContent& content = *entry.content;
    double low = 0.0;
    double high = 0.0;
    if (FAILED(content.layerMinimum(&low)) || FAILED(content.layerMaximum(&high)))
        return;
    const float a = entry.upperY;
    const float c = entry.lowerY;
    // The larger fraction lies lower on screen and gives the low end. With limits 0 and 1000 and
    // the handles at the top and halfway, the range is 500 to 1000.
    const double rangeLow = elevationScaleValue(entry.layout, std::max(a, c), low, high);
    const double rangeHigh = elevationScaleValue(entry.layout, std::min(a, c), low, high);
    if (FAILED(content.setDisplayRange(rangeLow, rangeHigh)))
        return;
    double lower = 0.0;
    double upper = 0.0;
    if (SUCCEEDED(content.displayRange(&lower, &upper))) {
        entry.lowerValue = lower;
        entry.upperValue = upper;
    }
    if (!scaleState().announced) {
        if (announce_)
            announce_(kOrthoRangeChangedEvent);
        scaleState().announced = true;
    }
}

HRESULT ElevationScaleOverlay::onAppEvent(std::uint32_t code)
{
    if (code != kOrthoRangeSeenEvent)
        return E_FAIL;
    scaleState().announced = false;
    return S_OK;
}

HRESULT ElevationScaleOverlay::draw(const OrthoOverlayView& view, const ElevationScaleSurface& surface)
{
    if (!scaleState().enabled)
        return S_OK;
    if (view.pass != 1)
        return S_FALSE;
    if (view.viewKind != 2)
        return E_FAIL;
    ScaleCacheEntry* entry = findEntry(view);
    if (!entry || !entry->content)
        return S_OK;
    // With the + 1, a side of 99 pixels is the largest that is refused; 100 passes.
    if (view.rect.right - view.rect.left + 1 <= kSmallestScaleView ||
        view.rect.bottom - view.rect.top + 1 <= kSmallestScaleView)
        return S_OK;
    if (entry->content->layerKind() != kOrthoValueLayerKind)
        return S_OK;
    entry->layout = elevationScaleLayout(viewWidth(view), viewHeight(view));
    const ElevationScaleLayout& layout = entry->layout;
    // The 40-pixel inset is a larger fraction in a smaller view, so a stored handle can lie
    // outside the new travel. It is clamped for drawing while the entry keeps its value.
    auto clampY = [&](float y) { return std::max(layout.top, std::min(layout.bottom, y)); };
    const std::int32_t xu = static_cast<std::int32_t>(layout.barX * layout.width);
    const std::int32_t yu = static_cast<std::int32_t>(clampY(entry->upperY) * layout.height);
    const std::int32_t xl = xu;
    const std::int32_t yl = static_cast<std::int32_t>(clampY(entry->lowerY) * layout.height);
    // Painted first so that ticks, line and handles lie on top of it. It spans the part between
    // the handles, 5 pixels to each side of the bar's x.
    entry->content->drawColourBar(
        ViewRect{std::min(xu, xl) - 5, std::min(yu, yl), std::max(xu, xl) + 5, std::max(yu, yl)});
    if (surface.painter) {
        const OverlayPoint upperTick[2] = {{xu - 8, yu}, {xu - 7, yu}};
        const OverlayPoint lowerTick[2] = {{xl - 8, yl}, {xl - 7, yl}};
        surface.painter->drawPolyline(upperTick, 2, 0xFFFFFFu, 1);
        surface.painter->drawPolyline(lowerTick, 2, 0xFFFFFFu, 1);
    }
    if (surface.dottedLine) {
        surface.dottedLine({xu - 7, yu}, {xl - 7, yl}, 0x000000u);
        surface.dottedLine({xu - 7, yu}, {xl - 7, yl}, 0xFFFFFFu);
    }
    if (surface.handle) {
        const bool upperHot = dragState_ == OverUpper || dragState_ == DraggingUpper;
        const bool lowerHot = dragState_ == OverLower || dragState_ == DraggingLower;
        surface.handle(xu - 16, yu - 3, upperHot ? 8 : 0);
        surface.handle(xl - 16, yl - 3, lowerHot ? 8 : 0);
    }
    // A range of 51 gives a step of 0.2 and one decimal; 510 gives 2 and none. Both labels share
    // the count.
    const int decimals = elevationLabelDecimals(std::fabs(entry->upperValue - entry->lowerValue) / 255.0);
    drawLabel(surface.text, entry->upperValue, decimals, entry->units, xu - 17, yu - 2);
    drawLabel(surface.text, entry->lowerValue, decimals, entry->units, xl - 17, yl - 2);
    return S_OK;
}

void ElevationScaleOverlay::drawLabel(ViewTextPainter* text, double value, int decimals, const std::u16string& units,
                                      std::int32_t x, std::int32_t y)
{
    if (!text)
        return;
    const std::u16string label = formatElevationLabel(value, decimals, units);
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (!text->measureText(label.c_str(), ViewTextLayout::SingleLineCentred, ViewRect{0, 0, 4096, 4096}, &width,
                           &height))
        return;
    // The rectangle hugs the text, so a centred line lies right-aligned
    // against the label point.
    const std::int32_t top = y - (height + 1) / 2 + 1;
    // With x 700, y 300 and text 50 by 14, top is 294 and the box runs from (650, 294) to (701,
    // 310).
    const ViewRect place{x - width, top, x + 1, top + height + 2};
    text->drawText(label.c_str(), ViewTextLayout::SingleLineCentred, place, 0x000000u);
    const ViewRect lifted{place.left - 1, place.top - 1, place.right - 1, place.bottom - 1};
    text->drawText(label.c_str(), ViewTextLayout::SingleLineCentred, lifted, 0xFFFFFFu);
}

// Returns 0 for no handle, 1 for the upper and 2 for the lower. The search goes through findEntry,
// so mere hovering can build or refresh the entry.
std::int32_t ElevationScaleOverlay::hitHandle(const ElevationScaleEvent& event)
{
    if (event.view.pass != 1 || event.view.viewKind != 2)
        return 0;
    ScaleCacheEntry* entry = findEntry(event.view);
    if (!entry || !entry->content || entry->content->layerKind() != kOrthoValueLayerKind)
        return 0;
    const ElevationScaleLayout layout = elevationScaleLayout(viewWidth(event.view), viewHeight(event.view));
    const float px = static_cast<float>(event.x - event.view.rect.left);
    const float py = static_cast<float>(event.y - event.view.rect.top);
    auto distance2 = [&](float fx, float fy) {
        // The hot point is 13 pixels left of the bar. The limit is strict: 3 across and 4 down
        // gives 25 and misses, 3 and 3 gives 18 and hits.
        const float dx = px - (fx * layout.width - 13.0f);
        const float dy = py - fy * layout.height;
        return dx * dx + dy * dy;
    };
    const float d1 = distance2(entry->upperX, entry->upperY);
    const float d2 = distance2(entry->lowerX, entry->lowerY);
    std::int32_t hit = 0;
    if (d1 < kHandleHitRadius2)
        hit = 1;
    // The lower handle has to be strictly nearer, so a tie goes to the upper one.
    if (d2 < d1 && d2 < kHandleHitRadius2)
        hit = 2;
    return hit;
}

// Runs the drag state. With no handle held it tracks which one is under the pointer, and a press
// there starts a drag; with one held it claims events until the button is up. The movement itself
// is done in onViewChanged.
std::uint32_t ElevationScaleOverlay::onInput(const ElevationScaleEvent& event)
{
    if (!scaleState().enabled || dragState_ < Idle || dragState_ > DraggingLower)
        return 0;
    if (dragState_ <= OverLower) {
        const std::int32_t hit = hitHandle(event);
        // The hit number is stored as the state, so Idle, OverUpper and OverLower have to match
        // hitHandle's 0, 1 and 2.
        dragState_ = hit;
        std::uint32_t claim = 0;
        if (event.kind == ScaleEventKind::Press && hit != 0) {
            if (event.clearViewDrag)
                event.clearViewDrag();
            if (event.capture)
                event.capture();
            dragState_ = hit == 1 ? DraggingUpper : DraggingLower;
            claim = kElevationScaleClaim;
        }
        if (event.invalidate)
            event.invalidate(false);
        return claim;
    }
    // A move that arrives with the button up also falls through and ends the drag, which covers a
    // release that was never delivered.
    if (event.buttonDown && event.kind != ScaleEventKind::Release)
        return kElevationScaleClaim;
    if (event.releaseCapture)
        event.releaseCapture();
    dragState_ = Idle;
    if (event.invalidate)
        event.invalidate(false);
    return 0;
}

void ElevationScaleOverlay::onViewChanged(const ElevationScaleEvent& event)
{
    if (!scaleState().enabled || dragState_ == Idle)
        return;
    // Another pass or view kind leaves entry null; nothing is moved then, but the repaints below
    // still happen.
    ScaleCacheEntry* entry = event.view.pass == 1 && event.view.viewKind == 2 ? findEntry(event.view) : nullptr;
    if (entry && entry->content && event.kind == ScaleEventKind::Move && event.buttonDown) {
        entry->layout = elevationScaleLayout(viewWidth(event.view), viewHeight(event.view));
        const float y = static_cast<float>(event.y - event.view.rect.top);
        if (dragState_ == DraggingUpper) {
            entry->upperX = entry->layout.barX;
            // The other handle limits the travel too: at height 600 with the lower handle at 0.5,
            // the upper stops at 0.475, 15 pixels above it.
            entry->upperY = std::min(placeScaleHandle(entry->layout, y), entry->lowerY - entry->layout.gap);
        } else if (dragState_ == DraggingLower) {
            entry->lowerX = entry->layout.barX;
            entry->lowerY = std::max(placeScaleHandle(entry->layout, y), entry->upperY + entry->layout.gap);
        }
        applyRange(*entry);
    }
    if (event.invalidate)
        event.invalidate(true);
    if (event.invalidateSecondPane)
        event.invalidateSecondPane(true);
}

namespace {

// 0x00BBGGRR device colours become opaque 0xAARRGGBB pixels.
std::uint32_t pixelOf(std::uint32_t colour)
{
    // 0x00332211 becomes 0xFF112233: red and blue change places and green stays.
    return 0xFF000000u | ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
}

constexpr std::uint32_t kKeyPixel = 0x00FF6DF0u;

void setPixel(const PixelBuffer& buffer, std::int32_t x, std::int32_t y, std::uint32_t pixel)
{
    if (buffer.pixels && x >= 0 && y >= 0 && x < buffer.width && y < buffer.height)
        buffer.pixels[x + static_cast<std::int64_t>(buffer.width) * y] = pixel;
}

void drawDottedLine(const PixelBuffer& buffer, OverlayPoint from, OverlayPoint to, std::uint32_t colour)
{
    const std::int64_t dx = static_cast<std::int64_t>(to.x) - from.x;
    const std::int64_t dy = static_cast<std::int64_t>(to.y) - from.y;
    const std::int64_t steps = std::max(std::llabs(dx), std::llabs(dy));
    // Longer lines than the buffer's diagonal leave it anyway.
    const std::int64_t limit = static_cast<std::int64_t>(buffer.width) + buffer.height;
    const std::uint32_t pixel = pixelOf(colour);
    // Sets every second point and leaves out the end: from (0, 0) to (0, 5) it sets y 0, 2 and 4.
    // The second condition bounds the work for ends far outside the buffer.
    for (std::int64_t i = 0; i < steps && i <= 2 * limit + 2; i += 2) {
        const std::int64_t x = from.x + (steps ? dx * i / steps : 0);
        const std::int64_t y = from.y + (steps ? dy * i / steps : 0);
        if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX)
            setPixel(buffer, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), pixel);
    }
}

void copyHandle(const PixelBuffer& buffer, const std::uint32_t* strip, std::int32_t x, std::int32_t y,
                std::int32_t sourceX)
{
    // sourceX may reach kScaleHandleSize, where the second image starts; beyond it the columns
    // would run into the next row of the strip.
    if (!strip || sourceX < 0 || sourceX > kScaleHandleSize)
        return;
    for (std::int32_t row = 0; row < kScaleHandleSize; ++row) {
        for (std::int32_t column = 0; column < kScaleHandleSize; ++column) {
            const std::uint32_t source = strip[sourceX + column + 2 * kScaleHandleSize * row];
            if ((source & 0x00FFFFFFu) != kKeyPixel)
                setPixel(buffer, x + column, y + row, source);
        }
    }
}

} // namespace

namespace {

// Straight on the left, its tip at the right edge at mid-height.
constexpr std::array<std::uint32_t, 2 * kScaleHandleSize * kScaleHandleSize> makeHandleStrip()
{
    std::array<std::uint32_t, 2 * kScaleHandleSize * kScaleHandleSize> pixels{};
    for (std::int32_t row = 0; row < kScaleHandleSize; ++row) {
        // Distance to the nearer end row. Row 0 has 0 and fills columns 0 and 1; the filled width
        // then grows by two columns a row towards the middle.
        const std::int32_t half = std::min(row, kScaleHandleSize - 1 - row);
        for (std::int32_t column = 0; column < kScaleHandleSize; ++column) {
            const bool inside = column <= 2 * half + 1;
            pixels[column + 2 * kScaleHandleSize * row] = inside ? 0xFFA0A0A0u : 0xFF000000u | kKeyPixel;
            pixels[kScaleHandleSize + column + 2 * kScaleHandleSize * row] = inside ? 0xFFFFFFFFu
                                                                                    : 0xFF000000u | kKeyPixel;
        }
    }
    return pixels;
}

constexpr auto kHandleStrip = makeHandleStrip();

} // namespace

// The strip is built at compile time and lives for the whole run, so the pointer stays valid.
const std::uint32_t* elevationHandleStrip() { return kHandleStrip.data(); }

// The surface keeps painter, text and strip as plain pointers and draws later, so all three must
// outlive it.
ElevationScaleSurface elevationScaleBufferSurface(PixelBuffer buffer, const std::uint32_t* strip,
                                                  OverlayPainter* painter, ViewTextPainter* text)
{
    ElevationScaleSurface surface;
    surface.painter = painter;
    surface.text = text;
    surface.dottedLine = [buffer](OverlayPoint from, OverlayPoint to, std::uint32_t colour) {
        drawDottedLine(buffer, from, to, colour);
    };
    surface.handle = [buffer, strip](std::int32_t x, std::int32_t y, std::int32_t sourceX) {
        copyHandle(buffer, strip, x, y, sourceX);
    };
    return surface;
}

void resetElevationScaleEntry(const void* viewKey)
{
    if (scaleState().overlay)
        scaleState().overlay->resetEntry(viewKey);
}

} // namespace vm
