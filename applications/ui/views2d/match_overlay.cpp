/*
 * Draws lines from one photograph's points to the same points in a neighbouring view, cut at the
 * edge between them. A draw enters through drawPairOverlay, which turns screen records into canvas
 * layouts; drawPair then reads the flags and the current component, fetches sorted lists through
 * lookUp, and hands them to drawList. Each record is mapped to pixels by toTarget, cut by
 * drawPairLine and painted by walkLine. The cache shared between draws identifies a component by
 * address alone, so application events have to reach onAppEvent to empty it. The remaining
 * functions create the overlay and register or remove it as the display flags change.
 */
#include "applications/ui/views2d/match_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

namespace vm {
namespace {

// More records than any pair of photographs shares; a provider that
// reports more is not believed beyond this (4 Mi records, 128 MiB).
constexpr std::uint32_t kMaxPairRecords = 1u << 22;

// NaN sorts after everything, so that the order stays strict.
float sortKey(float y, float x)
{
    // The row dominates: y 0.25 with x 0.5 gives 2500.5, y 0.26 with x 0.1 gives 2600.1. Different
    // points can share a key, so equal keys do not prove equal points and drawList compares the
    // coordinates too.
    const float key = y * 10000.0f + x;
    return std::isnan(key) ? std::numeric_limits<float>::infinity() : key;
}

// Exact float comparison, meant for records that carry identical values in both lists; a NaN
// equals nothing, so a record holding one never matches.
bool sameCoordinates(const PointPairRecord& l, const PointPairRecord& r)
{
    return l.values[kPairFirstX] == r.values[kPairFirstX] && l.values[kPairFirstY] == r.values[kPairFirstY] &&
           l.values[kPairSecondX] == r.values[kPairSecondX] && l.values[kPairSecondY] == r.values[kPairSecondY];
}

// Half-open like the layout rectangle: x0 is inside, x1 is not, and two images that share an edge
// never both claim a column.
bool inColumns(float x, const PairImageLayout& r)
{
    return x >= static_cast<float>(r.x0) && x < static_cast<float>(r.x1);
}
bool inRows(float y, const PairImageLayout& r) { return y >= static_cast<float>(r.y0) && y < static_cast<float>(r.y1); }

// A normalised image point in the target, held to the pixel range; false
// for a point that is not finite.
bool toTarget(const PairImageLayout& layout, float x, float y, int* tx, int* ty)
{
    const double X = x * layout.a + y * layout.c + layout.e;
    const double Y = x * layout.b + y * layout.d + layout.f;
    // The check comes before the conversion to int, and on failure the outputs keep their earlier
    // values.
    if (!std::isfinite(X) || !std::isfinite(Y))
        return false;
    *tx = truncateToPixel(X);
    *ty = truncateToPixel(Y);
    return true;
}

// Walks from (px, py) toward (cx, cy) along the longer axis, the cut point
// excluded.
void walkLine(const PixelBuffer& target, int px, int py, int cx, int cy, std::uint32_t colour)
{
    // Widened first, because the difference of two ints can need more than 32 bits.
    const std::int64_t ddx = static_cast<std::int64_t>(cx) - px;
    const std::int64_t ddy = static_cast<std::int64_t>(cy) - py;
    const bool alongX = std::llabs(ddx) >= std::llabs(ddy);
    const std::int64_t steps = alongX ? std::llabs(ddx) : std::llabs(ddy);
    // The point already lies on the cut, which is excluded, so nothing is drawn; this also keeps
    // the division below away from zero.
    if (steps == 0)
        return;
    // Change of the shorter axis per pixel of the longer one. From (10, 10) toward (14, 12) there
    // are 4 steps and the slope is 0.5, so x runs 10 to 13 while minor runs 10, 10.5, 11, 11.5.
    const float slope = static_cast<float>(alongX ? ddy : ddx) / static_cast<float>(steps);
    const std::int64_t majorStep = (alongX ? ddx : ddy) > 0 ? 1 : -1;
    float minor = static_cast<float>(alongX ? py : px);
    for (std::int64_t i = 0; i < steps; ++i, minor += slope) {
        const std::int64_t major = (alongX ? px : py) + i * majorStep;
        const std::int64_t other = truncateToPixel(minor);
        const std::int64_t x = alongX ? major : other;
        const std::int64_t y = alongX ? other : major;
        // Clipping is per pixel, so a line that starts outside the target still appears where it
        // enters.
        if (x >= 0 && y >= 0 && x < target.width && y < target.height)
            target.pixels[x + static_cast<std::int64_t>(target.width) * y] = colour;
    }
}

} // namespace

// Strict order by the first image's point, then the second's. load sorts with it and drawList
// merges with it, so both must keep using the same order.
bool pairRecordLess(const PointPairRecord& l, const PointPairRecord& r)
{
    const float l1 = sortKey(l.values[kPairFirstY], l.values[kPairFirstX]);
    const float r1 = sortKey(r.values[kPairFirstY], r.values[kPairFirstX]);
    if (l1 != r1)
        return l1 < r1;
    return sortKey(l.values[kPairSecondY], l.values[kPairSecondX]) <
           sortKey(r.values[kPairSecondY], r.values[kPairSecondX]);
}

void drawPairLine(const PixelBuffer& target, const PairImageLayout& self, const PairImageLayout& neighbour,
                  NeighbourSide side, int px, int py, int qx, int qy, std::uint32_t colour)
{
    // The rectangle tests keep both ends inside their own image, right and bottom excluded.
    if (!target.pixels || px < self.x0 || px >= self.x1 || py < self.y0 || py >= self.y1 || qx < neighbour.x0 ||
        qx >= neighbour.x1 || qy < neighbour.y0 || qy >= neighbour.y1)
        return;
    const float dx = static_cast<float>(qx) - static_cast<float>(px);
    const float dy = static_cast<float>(qy) - static_cast<float>(py);
    float cutX = 0.0f;
    float cutY = 0.0f;
    // Meets the line PQ with the edge row or column of this image. With side Above, y0 = 0, P
    // (100, 50) and Q (140, -50), dx is 40 and dy is -100, so cutX = 100 + (0 - 50) * 40 / -100 =
    // 120.
    switch (side) {
    case NeighbourSide::Above:
        cutY = static_cast<float>(self.y0);
        cutX = static_cast<float>(px) + (cutY - static_cast<float>(py)) * dx / dy;
        break;
    case NeighbourSide::Below:
        // y1 is excluded, so the last row of the image is y1 - 1; Right uses x1 - 1 for the same
        // reason.
        cutY = static_cast<float>(self.y1 - 1);
        cutX = static_cast<float>(px) + (cutY - static_cast<float>(py)) * dx / dy;
        break;
    case NeighbourSide::Right:
        cutX = static_cast<float>(self.x1 - 1);
        cutY = static_cast<float>(py) + (cutX - static_cast<float>(px)) * dy / dx;
        break;
    case NeighbourSide::Left:
        cutX = static_cast<float>(self.x0);
        cutY = static_cast<float>(py) + (cutX - static_cast<float>(px)) * dy / dx;
        break;
    default:
        return;
    }
    // A line parallel to the edge never reaches it: its cut is not finite.
    if (!std::isfinite(cutX) || !std::isfinite(cutY))
        return;
    // One coordinate of the cut is on the edge by construction, so only the one running along the
    // edge is tested. Where the two images are offset, this drops lines that would leave through a
    // part of the edge the neighbour does not face.
    const bool vertical = side == NeighbourSide::Above || side == NeighbourSide::Below;
    if (vertical ? !(inColumns(cutX, self) && inColumns(cutX, neighbour))
                 : !(inRows(cutY, self) && inRows(cutY, neighbour)))
        return;
    walkLine(target, px, py, truncateToPixel(cutX), truncateToPixel(cutY), colour);
}

HRESULT MatchOverlay::drawPair(const PairImageLayout& self, const PairImageLayout& neighbour, NeighbourSide side,
                               const PixelBuffer& target)
{
    const std::uint32_t flags = sources_.displayFlags ? sources_.displayFlags() : 0;
    const auto sideIndex = static_cast<std::int32_t>(side);
    // Negative indices must stop here: the cache marks unused and reset entries with them. The
    // side range also guards the colour choice below.
    if ((flags & (kShowSharedTiePoints | kShowImageMatches)) == 0 || self.skip != 0 || neighbour.skip != 0 ||
        self.inputIndex < 0 || neighbour.inputIndex < 0 || sideIndex < 0 || sideIndex > 3)
        return S_FALSE;
    // Holds the component for the whole draw; the cache stores only its bare address, and load
    // calls through that address.
    Holder<IComponentEntry> component;
    if (!sources_.currentComponent || FAILED(sources_.currentComponent(component.put())) || !component)
        return S_FALSE;
    const std::uint32_t wanted = ((flags & kShowImageMatches) ? kMatchesLoaded : 0u) |
                                 ((flags & kShowSharedTiePoints) ? kTiePointsLoaded : 0u);
    const CacheEntry& entry = lookUp(component.get(), self.inputIndex, neighbour.inputIndex, wanted);
    // A pair is cached once for both directions. If view 3 toward 7 filled the entry, drawing 7
    // toward 3 finds first = 3, and this image's points are then the second ones in each record.
    const bool selfIsFirst = entry.first == self.inputIndex;
    // Above (0) and Below (2) give 0, Right (1) and Left (3) give 1.
    const int colourIndex = sideIndex & 1;
    if (flags & kShowImageMatches) {
        // A match that is also a shared tie point is left to the tie points.
        const bool tiePointsDrawn = (flags & kShowSharedTiePoints) && (entry.loaded & kTiePointsLoaded);
        drawList(entry.matches, tiePointsDrawn ? &entry.tiePoints : nullptr, selfIsFirst, self, neighbour, side,
                 kMatchColours[colourIndex], target);
    }
    // Drawn after the matches, so tie point lines overwrite match pixels where they cross.
    if (flags & kShowSharedTiePoints)
        drawList(entry.tiePoints, nullptr, selfIsFirst, self, neighbour, side, kSharedTiePointColours[colourIndex],
                 target);
    return S_OK;
}

void MatchOverlay::drawList(const std::vector<PointPairRecord>& list,
                            const std::vector<PointPairRecord>* drawnElsewhere, bool selfIsFirst,
                            const PairImageLayout& self, const PairImageLayout& neighbour, NeighbourSide side,
                            std::uint32_t colour, const PixelBuffer& target) const
{
    const int selfX = selfIsFirst ? kPairFirstX : kPairSecondX;
    const int selfY = selfIsFirst ? kPairFirstY : kPairSecondY;
    const int otherX = selfIsFirst ? kPairSecondX : kPairFirstX;
    const int otherY = selfIsFirst ? kPairSecondY : kPairFirstY;
    // Both lists are in pairRecordLess order, so the cursor only moves forward and the whole
    // comparison is one pass over each list.
    std::size_t cursor = 0;
    for (const PointPairRecord& record : list) {
        if (drawnElsewhere) {
            while (cursor < drawnElsewhere->size() && pairRecordLess((*drawnElsewhere)[cursor], record))
                ++cursor;
            if (cursor < drawnElsewhere->size() && sameCoordinates((*drawnElsewhere)[cursor], record)) {
                // One tie point accounts for one match; the next match is compared with the next
                // tie point.
                ++cursor;
                continue;
            }
        }
        int px = 0, py = 0, qx = 0, qy = 0;
        if (!toTarget(self, record.values[selfX], record.values[selfY], &px, &py) ||
            !toTarget(neighbour, record.values[otherX], record.values[otherY], &qx, &qy))
            continue;
        // Reported before the cut is computed, so the listener also hears of lines that
        // drawPairLine then rejects.
        if (sources_.lineDrawn)
            sources_.lineDrawn(px, py, qx, qy, colour);
        drawPairLine(target, self, neighbour, side, px, py, qx, qy, colour);
    }
}

// Finds the pair in either order, or takes over the least recently used slot, then loads the
// wanted lists it lacks. The reference points into the cache and its contents hold only until the
// slot is reused or reset.
MatchOverlay::CacheEntry& MatchOverlay::lookUp(IComponentEntry* component, std::int32_t self, std::int32_t neighbour,
                                               std::uint32_t wanted)
{
    ++useCounter_;
    CacheEntry* found = nullptr;
    for (CacheEntry& entry : cache_) {
        if (entry.component == component && ((entry.first == self && entry.second == neighbour) ||
                                             (entry.first == neighbour && entry.second == self))) {
            found = &entry;
            break;
        }
    }
    if (!found) {
        // Never used slots have lastUse 0 and are taken first, the lowest index winning a tie;
        // after that the oldest use loses its slot.
        found = &cache_[0];
        for (CacheEntry& entry : cache_)
            if (entry.lastUse < found->lastUse)
                found = &entry;
        // The key must be set before load, which reads the component and both indices from the
        // entry; clearing the loaded bits makes the new pair's lists be fetched.
        found->component = component;
        found->first = self;
        found->second = neighbour;
        found->loaded = 0;
        found->matches.clear();
        found->tiePoints.clear();
    }
    // Lists load separately: switching on matches later fetches only the matches and leaves the
    // cached tie points alone.
    for (const std::uint32_t list : {kTiePointsLoaded, kMatchesLoaded})
        if ((wanted & list) && !(found->loaded & list))
            load(*found, list);
    found->lastUse = useCounter_;
    return *found;
}

void MatchOverlay::load(CacheEntry& entry, std::uint32_t list)
{
    const auto first = static_cast<std::uint32_t>(entry.first);
    const auto second = static_cast<std::uint32_t>(entry.second);
    const bool tiePoints = list == kTiePointsLoaded;
    std::vector<PointPairRecord>& records = tiePoints ? entry.tiePoints : entry.matches;
    const std::uint32_t count = std::min(kMaxPairRecords, tiePoints
                                                              ? entry.component->getSharedPointCount(first, second)
                                                              : entry.component->getMatchCount(first, second));
    // The buffer gets its full size first, since the component writes straight into it, and count
    // tells it the capacity.
    records.assign(count, PointPairRecord{});
    std::uint32_t written = 0;
    const HRESULT hr = tiePoints ? entry.component->getPointPairs(first, second, records.data(), count, &written)
                                 : entry.component->getMatchPairs(first, second, records.data(), count, &written);
    // Keeps only what was written: 480 of 500 announced leaves 480, and a larger reported number
    // is held to count. A failure leaves the list empty.
    records.resize(FAILED(hr) ? 0 : std::min(written, count));
    // Heap sort works in place without a second buffer; records with equal keys may end up in any
    // order.
    std::make_heap(records.begin(), records.end(), pairRecordLess);
    std::sort_heap(records.begin(), records.end(), pairRecordLess);
    // Set after a failure too, so the empty list is kept and not asked for again until the slot is
    // reset or reused.
    entry.loaded |= list;
}

HRESULT MatchOverlay::onAppEvent(std::uint32_t code, const void*, bool* handled)
{
    const bool reset = code == kAppEventComponentAdded || code == kAppEventComponentListChanged ||
                       code == kAppEventComponentRemoved;
    if (reset) {
        // Forgetting the address matters as much as dropping the lists: a later component could be
        // allocated at the same address and would match old entries.
        for (CacheEntry& entry : cache_) {
            entry.first = -1;
            entry.second = -1;
            entry.loaded = 0;
            entry.component = nullptr;
            // Swapping with an empty vector gives the memory back, where clear() would keep the
            // capacity.
            std::vector<PointPairRecord>().swap(entry.matches);
            std::vector<PointPairRecord>().swap(entry.tiePoints);
        }
    }
    // onEvent passes its repaint flag here, so a reset also requests a repaint and other events
    // set it to false.
    if (handled)
        *handled = reset;
    return S_FALSE;
}

MatchOverlay::CachedPair MatchOverlay::cachedPair(int index) const
{
    // An index out of range reads like a slot that was never used.
    if (index < 0 || index >= kCacheSize)
        return {-2, -2};
    return {cache_[index].first, cache_[index].second};
}

PairImageLayout pairLayoutOf(const ImageViewContext& view, const ImageViewContext& canvas)
{
    // Screen rectangles within the int range shift without overflow once
    // widened; the result is held to the int range.
    auto shift = [](std::int32_t value, std::int32_t by) {
        const std::int64_t v = static_cast<std::int64_t>(value) - by;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    };
    // With a canvas at left 100, a view from 100 to 500 becomes 0 to 400 and its right neighbour
    // from 500 to 900 becomes 400 to 800.
    const std::int32_t ox = canvas.rect.left;
    const std::int32_t oy = canvas.rect.top;
    PairImageLayout layout;
    layout.inputIndex = view.imageIndex;
    layout.x0 = shift(view.rect.left, ox);
    layout.y0 = shift(view.rect.top, oy);
    layout.x1 = shift(view.rect.right, ox);
    layout.y1 = shift(view.rect.bottom, oy);
    layout.a = view.matrix[0];
    layout.b = view.matrix[1];
    layout.c = view.matrix[2];
    layout.d = view.matrix[3];
    // Only the translation moves with the origin; the four linear terms do not depend on it.
    layout.e = view.matrix[4] - ox;
    layout.f = view.matrix[5] - oy;
    return layout;
}

HRESULT MatchOverlay::drawPairOverlay(const ImageViewContext& view, const ImageViewContext& other, std::int32_t side,
                                      ImageDrawContext* paint)
{
    if (!paint || !paint->pixels || paint->width <= 0 || paint->height <= 0)
        return E_INVALIDARG;
    if (side < static_cast<std::int32_t>(NeighbourSide::Above) || side > static_cast<std::int32_t>(NeighbourSide::Left))
        return E_INVALIDARG;
    // Both layouts use the first view's origin, so points, rectangles and the pixel buffer share
    // one coordinate system.
    return drawPair(pairLayoutOf(view, view), pairLayoutOf(other, view), static_cast<NeighbourSide>(side),
                    PixelBuffer{paint->pixels, paint->width, paint->height});
}

HRESULT createMatchOverlay(MatchOverlaySources sources, IImageViewOverlayDrawer** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* overlay = new (std::nothrow) MatchOverlay(std::move(sources));
    if (!overlay)
        return E_OUTOFMEMORY;
    // This reference passes to the caller, who must release it.
    overlay->AddRef();
    *out = static_cast<IImageViewOverlayDrawer*>(overlay);
    return S_OK;
}

HRESULT updateMatchOverlayRegistration(std::uint32_t before, std::uint32_t after,
                                       const MatchOverlayRegistration& registry, const MatchOverlaySources& sources)
{
    constexpr std::uint32_t lists = kShowSharedTiePoints | kShowImageMatches;
    const bool wasShown = (before & lists) != 0;
    const bool isShown = (after & lists) != 0;
    // Going from 0x01 to 0x03 needs no registration, because drawPair reads the flags anew at each
    // draw; 0x00 to 0x02 adds an overlay and 0x03 to 0x00 removes it.
    if (wasShown == isShown)
        return S_FALSE;
    // Removal goes by identity, so no pointer to the registered overlay has to be kept here.
    if (!isShown)
        return registry.remove ? registry.remove(IMatchOverlay::IID_) : E_FAIL;
    if (!registry.add)
        return E_FAIL;
    // The local reference ends with this function, so the overlay lives on only through a
    // reference the registry takes.
    Holder<IImageViewOverlayDrawer> overlay;
    VM_RETURN_IF_FAILED(createMatchOverlay(sources, overlay.put()));
    return registry.add(overlay.get());
}

} // namespace vm
