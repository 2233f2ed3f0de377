/*
 * Shows the world position of the pixel under the pointer in a 2-D ortho view. A pointer move goes
 * through onInput, which finds or builds the view's cache entry, has the content fill the entry's
 * cursor record and asks for a repaint; draw then turns that record into one or two lines of text.
 * Level listeners handed to the content can refill the record later, so each is cut loose before
 * its entry is reused or destroyed. The registered overlay and the on/off switch live in one
 * process-wide state.
 */
#include "applications/ui/views2d/ortho_cursor_readout.h"

#include "applications/core/text/degree_text.h"
#include "applications/ui/views2d/ortho_elevation_scale.h"
#include "applications/ui/views2d/ortho_measure_tool.h"
#include "applications/ui/views2d/ortho_sampling_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace vm {

namespace {

// The overlay the view hosts reset entries of, and the process-wide switch
// the last ortho content turns off.
struct ReadoutState {
    CursorReadoutOverlay* overlay = nullptr;
    bool enabled = false;
};

ReadoutState& readoutState()
{
    static ReadoutState state;
    return state;
}

constexpr std::int32_t kReadoutMargin = 10;
// The GPS line is left out unless this much room stays right of it.
constexpr std::int32_t kGpsLineSpare = 100;

std::u16string widen(const char* text)
{
    std::u16string out;
    for (; *text; ++text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return out;
}

std::u16string fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return u"\u2014";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return widen(buffer);
}

std::u16string withUnits(double value, int decimals, const std::u16string& units)
{
    std::u16string out = fixed(value, decimals);
    if (!units.empty())
        out += u" " + units;
    return out;
}

// The text formatters take radians, so 90 degrees goes in as about 1.5708; a negative return from
// them shows as a dash, as does a non-finite angle.
std::u16string dms(double degrees, bool latitude)
{
    if (!std::isfinite(degrees))
        return u"\u2014";
    char16_t buffer[256];
    const double radians = degrees * std::numbers::pi / 180.0;
    const int written = latitude ? formatLatitudeDms(radians, 256, buffer) : formatLongitudeDms(radians, 256, buffer);
    return written < 0 ? std::u16string(u"\u2014") : std::u16string(buffer);
}

bool isOrthoViewKind(std::int32_t kind) { return kind == 2 || kind == 10; }

// The content may still hold the listener through its shared pointer, so dropping the entry's
// reference is not enough: detach clears the raw entry pointer, and later calls on the listener
// then answer without touching the entry.
void unbind(OrthoReadoutEntry& entry)
{
    if (entry.listener)
        entry.listener->detach();
    entry.listener.reset();
}

} // namespace

HRESULT OrthoReadoutLevelListener::onLevelAvailable(std::uint32_t level)
{
    if (!entry_ || !entry_->content)
        return E_FAIL;
    if (entry_->cursor.depth != -std::numeric_limits<float>::infinity())
        return S_OK;
    // Level 3 gives zoom 8 and the pair (0.125, 8). The cap at 64 keeps the exponent small for
    // whatever level comes in.
    const double zoom = std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(level, 64)));
    const std::uint32_t shown = entry_->content->pyramidLevelForZoom(1.0 / zoom, zoom);
    return entry_->content->readValueAtLevel(shown, &entry_->cursor);
}

bool OrthoReadoutLevelListener::isLevelWanted(bool flag, std::uint32_t level)
{
    if (!entry_ || !entry_->content)
        return true;
    if (!flag)
        return false;
    const double zoom = std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(level, 64)));
    return entry_->content->pyramidLevelForZoom(1.0 / zoom, zoom) != entry_->cursor.level;
}

// The overlay made last takes over the registration, and making one switches the readout on again
// even after setEnabled(false).
CursorReadoutOverlay::CursorReadoutOverlay(OrthoReadoutLookup lookup)
    : lookup_(std::move(lookup)), cache_(new OrthoReadoutEntry[kCacheSize])
{
    readoutState().overlay = this;
    readoutState().enabled = true;
}

CursorReadoutOverlay::~CursorReadoutOverlay()
{
    // Listeners point into cache_, so they are detached while the array still exists.
    for (int i = 0; i < kCacheSize; ++i)
        unbind(cache_[i]);
    if (readoutState().overlay == this)
        readoutState().overlay = nullptr;
}

void CursorReadoutOverlay::setEnabled(bool enabled) { readoutState().enabled = enabled; }

bool CursorReadoutOverlay::enabled() { return readoutState().enabled; }

void CursorReadoutOverlay::resetSlot(int slot)
{
    OrthoReadoutEntry& entry = cache_[slot];
    unbind(entry);
    entry = OrthoReadoutEntry{};
}

void CursorReadoutOverlay::resetEntry(const void* viewKey)
{
    if (!viewKey)
        return;
    for (int i = 0; i < kCacheSize; ++i) {
        if (cache_[i].viewKey == viewKey)
            resetSlot(i);
    }
}

int CursorReadoutOverlay::slotOf(const void* viewKey) const
{
    // Runs downwards to agree with findEntry, where the last match of an upward scan wins.
    for (int i = kCacheSize - 1; i >= 0; --i) {
        if (viewKey && cache_[i].viewKey == viewKey)
            return i;
    }
    return -1;
}

const OrthoCursorRecord* CursorReadoutOverlay::recordOf(const void* viewKey) const
{
    const int slot = slotOf(viewKey);
    return slot < 0 ? nullptr : &cache_[slot].cursor;
}

// Finds the view's slot or takes over the least used one. If the lookup yields no content or no
// projection, a view already cached keeps its old entry and content, while an unknown view gets
// null and takes no slot.
OrthoReadoutEntry* CursorReadoutOverlay::findEntry(const OrthoOverlayView& view)
{
    int matched = -1;
    int leastUsed = 0;
    for (int i = 0; i < kCacheSize; ++i) {
        if (view.key && cache_[i].viewKey == view.key)
            matched = i;
        // Strictly less, so ties go to the lowest slot: counts 3, 0, 0 pick slot 1.
        if (cache_[i].useCount < cache_[leastUsed].useCount)
            leastUsed = i;
    }
    std::shared_ptr<OrthoReadoutContent> content;
    if (isOrthoViewKind(view.viewKind) && lookup_)
        content = lookup_(view);
    const void* projection = content ? content->projection() : nullptr;
    if (!content || !projection) {
        if (matched < 0)
            return nullptr;
        ++cache_[matched].useCount;
        return &cache_[matched];
    }
    const bool refresh = matched < 0 || cache_[matched].content != content || cache_[matched].projection != projection;
    const int slot = matched >= 0 ? matched : leastUsed;
    OrthoReadoutEntry& entry = cache_[slot];
    if (refresh) {
        // Detach first: the assignment below would drop the listener but leave its pointer aimed
        // at an entry that now serves other content.
        unbind(entry);
        // The slot's count outlives the refresh: a view taking over a slot with count 5 leaves
        // this call with 6 rather than 1, which keeps it closer to the other slots when the next
        // one is recycled.
        const std::uint32_t useCount = entry.useCount;
        entry = OrthoReadoutEntry{};
        entry.useCount = useCount;
        entry.viewKey = view.key;
        entry.content = content;
        entry.projection = projection;
        entry.listener = std::make_shared<OrthoReadoutLevelListener>();
        // The raw pointer holds because the array is never resized; a slot stays at its address
        // until the overlay goes.
        entry.listener->entry_ = &entry;
        bool ok = true;
        if (content->isGeoreferenced()) {
            ok = SUCCEEDED(content->unitsText(&entry.units)) && SUCCEEDED(content->systemName(&entry.system));
        } else {
            entry.system = u"Global";
        }
        // A failed entry stays cached as invalid: onInput and draw pass it over, and the names are
        // not asked for again until the content or projection changes.
        entry.valid = ok;
    }
    ++entry.useCount;
    return &entry;
}

void CursorReadoutOverlay::onInput(const OrthoReadoutEvent& event)
{
    if (!readoutState().enabled)
        return;
    if (!armed_) {
        armed_ = true;
        return;
    }
    OrthoReadoutEntry* entry = nullptr;
    std::int32_t x = 0;
    std::int32_t y = 0;
    auto tryPane = [&](const OrthoOverlayView& pane) {
        if (pane.pass != 1 || !isOrthoViewKind(pane.viewKind))
            return;
        entry = findEntry(pane);
        x = event.x - pane.rect.left;
        y = event.y - pane.rect.top;
    };
    tryPane(event.view);
    if (!entry && event.secondPane)
        tryPane(*event.secondPane);
    // Tested after the lookup, so events other than moves still count as use of the entry and can
    // refresh it.
    if (!event.move || !entry || !entry->valid)
        return;
    entry->content->readCursorValue(entry->listener, x, y, &entry->cursor);
    if (event.window.invalidate)
        event.window.invalidate(false);
}

void CursorReadoutOverlay::onViewChanged(const OrthoOverlayWindow& window)
{
    if (readoutState().enabled && armed_ && window.invalidate)
        window.invalidate(false);
}

HRESULT CursorReadoutOverlay::draw(const OrthoOverlayView& view, ViewTextPainter* text)
{
    if (!readoutState().enabled)
        return S_OK;
    if (view.pass != 1)
        return S_FALSE;
    if (!isOrthoViewKind(view.viewKind))
        return E_FAIL;
    OrthoReadoutEntry* entry = findEntry(view);
    // Phrased as a negated comparison so that NaN, the loading mark minus infinity and
    // kOrthoNoValue itself are all left undrawn.
    if (!entry || !entry->valid || !(entry->cursor.depth > kOrthoNoValue))
        return S_OK;
    OrthoReadoutContent& content = *entry->content;
    OrthoWorldPoint world;
    if (FAILED(content.pixelToWorld(entry->cursor.x, entry->cursor.y, entry->cursor.depth, &world)))
        return S_OK;
    std::u16string lines[2];
    int lineCount = 1;
    lines[0] = formatReadoutLine(entry->system, world, entry->units,
                                 content.isGeoreferenced() && content.hasCoordinateSystem() && content.isGeographic());
    // Changed by the GPS transform alone: if the step to the common frame fails, the first line is
    // still drawn and the answer stays S_OK.
    HRESULT result = S_OK;
    if (content.hasCoordinateSystem()) {
        OrthoWorldPoint common;
        OrthoWorldPoint gps;
        if (SUCCEEDED(content.toCommonFrame(world, &common))) {
            result = content.commonFrameToGps(common, &gps);
            if (SUCCEEDED(result)) {
                lines[1] = formatGpsLine(gps, entry->units);
                lineCount = 2;
            }
        }
    }
    if (!text)
        return result;
    const std::int32_t right = view.rect.right - view.rect.left - kReadoutMargin;
    std::int32_t bottom = view.rect.bottom - view.rect.top - kReadoutMargin;
    for (int i = 0; i < lineCount; ++i) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        const ViewRect bounds{0, 0, view.rect.right - view.rect.left, view.rect.bottom - view.rect.top};
        if (!text->measureText(lines[i].c_str(), ViewTextLayout::SingleLineCentred, bounds, &width, &height))
            break;
        const ViewRect place{kReadoutMargin, bottom - height, std::min(kReadoutMargin + width, right), bottom};
        bottom -= height;
        // In a view 800 wide, right is 790 and the GPS line must end before 690, so it is drawn up
        // to a text width of 679.
        if (i > 0 && place.right >= right - kGpsLineSpare)
            continue;
        const ViewRect shadow{place.left + 1, place.top + 1, place.right + 1, place.bottom + 1};
        text->drawText(lines[i].c_str(), ViewTextLayout::SingleLineCentred, shadow, 0x000000u);
        text->drawText(lines[i].c_str(), ViewTextLayout::SingleLineCentred, place, 0xFFFFFFu);
    }
    return result;
}

std::u16string formatReadoutLine(const std::u16string& system, const OrthoWorldPoint& point,
                                 const std::u16string& units, bool geographic)
{
    if (geographic) {
        return u"( " + system + u": " + dms(point.y, true) + u"; " + dms(point.x, false) + u"; " +
               withUnits(point.z, 1, units) + u" )";
    }
    return u"( " + system + u": " + withUnits(point.x, 3, units) + u", " + withUnits(point.y, 3, units) + u", " +
           withUnits(point.z, 3, units) + u" ) ";
}

std::u16string formatGpsLine(const OrthoWorldPoint& latLonHeight, const std::u16string& units)
{
    return u"( GPS: " + dms(latLonHeight.y, true) + u"; " + dms(latLonHeight.x, false) + u"; " +
           withUnits(latLonHeight.z, 1, units) + u" )";
}

void resetOrthoReadoutEntry(const void* viewKey)
{
    if (readoutState().overlay)
        readoutState().overlay->resetEntry(viewKey);
}

void resetOrthoOverlayEntries(const void* viewKey)
{
    resetOrthoReadoutEntry(viewKey);
    resetElevationScaleEntry(viewKey);
    resetOrthoMeasureEntry(viewKey);
    resetOrthoSamplingEntries(viewKey);
}

} // namespace vm
