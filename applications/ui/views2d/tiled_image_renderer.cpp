/*
 * Paints the visible tiles of a tiled pyramid image into a 32-bit pixel buffer, either through an
 * affine transform or upright. A draw reads the image's facts, picks the pyramid level nearest the
 * displayed width, works out the range of tiles on screen and publishes level and range under
 * `visibilityLock` before painting tile by tile. Tiles of a resident image come from its own
 * levels; those of a streamed one come from the tile service's cache, and a missing tile is
 * requested and meanwhile covered by finer or coarser tiles. The listener closes the loop: it asks
 * the host to redraw when something arrives and tells the service which queued requests are no
 * longer on screen, using that same published state. A streamed image therefore needs
 * `attachTileRenderer` first, and the renderer must detach its listener before it goes away.
 */
#include "applications/ui/views2d/tiled_image_renderer.h"

#include "applications/ui/views2d/deep_zoom_file.h"
#include "applications/ui/views2d/parallelogram_fill.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace vm {

namespace {

constexpr std::uint32_t kOpaqueMask = 0xFF000000u;
constexpr std::uint8_t kVeilGrey = 127;
// Below this the transform's normalized determinant counts as singular.
constexpr double kSingularLimit = 1e-8;

// A range value from a double that may be huge or NaN.
std::int32_t clampToRange(double value)
{
    // Written as a negated comparison so that NaN lands here too; the cast at the end would be
    // undefined for NaN or an out-of-range value. NaN gives 0, -3e9 gives INT32_MIN.
    if (!(value > -2147483648.0))
        return value != value ? 0 : INT32_MIN;
    if (value > 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

std::int32_t ceilToRange(double value) { return clampToRange(std::ceil(value)); }

// Parallelogram corners of a quad with its edges scaled by fx and fy.
void quadCorners(const TileQuad& quad, float fx, float fy, float (&corners)[8])
{
    // Three corners carry the geometry: the origin, the end of the scaled `ex` and the end of the
    // scaled `ey`. The fourth pair is plain zero, not the opposite corner.
    corners[0] = quad.origin[0];
    corners[1] = quad.origin[1];
    corners[2] = quad.origin[0] + quad.ex[0] * fx;
    corners[3] = quad.origin[1] + quad.ex[1] * fx;
    corners[4] = quad.origin[0] + quad.ey[0] * fy;
    corners[5] = quad.origin[1] + quad.ey[1] * fy;
    corners[6] = 0.0f;
    corners[7] = 0.0f;
}

void fillTile(const TileTarget& target, const std::uint32_t* source, int stride, const float (&rect)[4],
              float (&corners)[8])
{
    if (target.mode < kTileModeVeiled)
        fillQuadScanline(source, stride, rect[0], rect[1], rect[2], rect[3], target.pixels, target.size, corners,
                         kOpaqueMask);
    else
        fillQuadScanlineVeiled(source, stride, rect[0], rect[1], rect[2], rect[3], target.pixels, target.size, corners,
                               kVeilGrey);
}

// A quarter of the quad: both edges are halved, and `dx` and `dy` move the origin by fractions of
// the parent's edges. With ex = (256, 0) and dx = 0.5 the child starts 128 pixels to the right and
// has ex = (128, 0).
TileQuad childQuad(const TileQuad& quad, float dx, float dy)
{
    TileQuad child;
    for (int k = 0; k < 2; ++k) {
        child.ex[k] = quad.ex[k] * 0.5f;
        child.ey[k] = quad.ey[k] * 0.5f;
        child.origin[k] = quad.origin[k] + quad.ex[k] * dx + quad.ey[k] * dy;
    }
    return child;
}

// A quad whose edges are ex * fx and ey * fy, moved by ex * dx + ey * dy.
TileQuad partQuad(const TileQuad& quad, float dx, float dy, float fx, float fy)
{
    TileQuad part;
    for (int k = 0; k < 2; ++k) {
        part.origin[k] = quad.origin[k] + quad.ex[k] * dx + quad.ey[k] * dy;
        part.ex[k] = quad.ex[k] * fx;
        part.ey[k] = quad.ey[k] * fy;
    }
    return part;
}

// Grows the mask to twice `needed` when it is smaller, and clears it.
// Called under the visibility lock.
HRESULT prepareMask(TiledImageRenderer& renderer, std::uint64_t needed)
{
    // Capacity doubles so that a range growing by a few tiles does not allocate on every draw: 12
    // needed tiles reserve 24 bytes, and only the first 12 are cleared and counted in `maskSize`.
    // If the allocation fails, the old mask and its sizes stay as they were.
    if (renderer.maskCapacity < needed) {
        const std::uint64_t capacity = needed * 2;
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[capacity]);
        if (!grown)
            return E_OUTOFMEMORY;
        renderer.mask = std::move(grown);
        renderer.maskCapacity = capacity;
    }
    std::fill_n(renderer.mask.get(), needed, std::uint8_t{0});
    renderer.maskSize = needed;
    return S_OK;
}

// The caller holds the visibility lock. A `maskSize` of 0 has a meaning of its own:
// `isTileVisible` then lets the range alone decide.
void freeMask(TiledImageRenderer& renderer)
{
    renderer.mask.reset();
    renderer.maskCapacity = 0;
    renderer.maskSize = 0;
}

// What a draw entry found out about its image.
struct ImageFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tileSize = 0;
    std::uint32_t levelCount = 0;
    // True when the image holds levels itself; `drawOneTile` chooses between the two tile sources
    // by this flag.
    bool resident = false;
    std::uint32_t kind = 0;
};

// S_FALSE for an image without pixels.
HRESULT readImageFacts(ITiledImage* image, ImageFacts& facts)
{
    facts.kind = image->getKind();
    VM_RETURN_IF_FAILED(image->getSize(&facts.width, &facts.height));
    if (facts.width == 0 || facts.height == 0)
        return S_FALSE;
    facts.tileSize = image->getTileSize();
    if (facts.tileSize == 0)
        return E_UNEXPECTED;
    // The count is capped before it is narrowed to 32 bits, so a huge value cannot wrap to a small
    // one. A streamed image reports 0, and its level count is then derived from its size.
    const std::uint64_t count = image->getLevelCount();
    facts.resident = count > 0;
    facts.levelCount = tileLevelCountOf(count > 1024 ? 1024u : std::uint32_t(count), facts.width, facts.height,
                                        facts.tileSize);
    return S_OK;
}

StreamedTile streamedTileOf(ITiledImage* image, const ImageFacts& facts, std::int32_t level)
{
    StreamedTile tile;
    const char16_t* name = image->getSourceName();
    tile.name = name != nullptr ? name : u"";
    tile.width = facts.width;
    tile.height = facts.height;
    tile.tileSize = facts.tileSize;
    tile.levelCount = facts.levelCount;
    tile.kind = facts.kind;
    // `displayLevel` stays the same through the whole recursion of `drawStreamedTile`, while the
    // level argument goes down. Comparing the two tells the tile that was asked for from its
    // refinements and limits their depth.
    tile.displayLevel = level;
    return tile;
}

HRESULT drawOneTile(TiledImageRenderer& renderer, const TileTarget& target, const TileQuad& quad, ITiledImage* image,
                    const ImageFacts& facts, const StreamedTile& streamed, std::int32_t level, std::int32_t row,
                    std::int32_t column)
{
    if (facts.resident)
        return drawResidentTile(renderer, target, quad, image, level, row, column);
    // Starts out empty: with a null coarse tile, `drawStreamedTile` searches for one itself and
    // fills this rectangle. At this top level both the coarse fallback and the load request are
    // switched on.
    TileRect coarseRect;
    return drawStreamedTile(renderer, target, quad, streamed, row, column, level, nullptr, coarseRect, true, true);
}

// The listener of one renderer. The back-pointer is read by worker threads
// (isRequestObsolete) while the UI thread clears it, so it is guarded; the
// renderer's own fields are guarded by the renderer's lock.
class TileLoadListener final : public ComObject<TileLoadListener, IImageRequester> {
public:
    HRESULT init(TiledImageRenderer* renderer)
    {
        // A plain pointer without a reference, so the renderer has to call `detachTileListener`
        // before it is destroyed or replaces its listener.
        renderer_ = renderer;
        return S_OK;
    }

    void detach()
    {
        // Waits for an `isRequestObsolete` call in progress, since that call holds `lock_` to its
        // end. Because it takes `visibilityLock` inside `lock_`, detaching must not happen with
        // `visibilityLock` held, or the two threads could block each other.
        std::lock_guard<CriticalSection> guard(lock_);
        renderer_ = nullptr;
    }

    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }

    HRESULT onImageLoaded(ILoaderImage*, std::uint32_t cookie, std::int32_t, std::int32_t x, std::int32_t y,
                          std::uint32_t) override
    {
        TiledImageRenderer* renderer = current();
        if (renderer == nullptr)
            return E_FAIL;
        // Cookie 0 marks the preview requested by `findCoarseTile`, which may stand in for any
        // tile and so redraws unconditionally. Cookie 1 marks a single tile, which is worth a
        // redraw only while it is on screen.
        if (cookie == 0) {
            if (renderer->host)
                renderer->host->redraw(1, renderer->hostCookie);
        } else if (cookie == 1) {
            // x is the column and y the row, while `isTileVisible` takes the row first.
            if (renderer->host && isTileVisible(*renderer, y, x))
                renderer->host->redraw(2, renderer->hostCookie);
        }
        return S_OK;
    }

    // A failure causes no redraw; the next draw that misses the tile simply requests it again.
    HRESULT onImageFailed(std::uint32_t, HRESULT, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }

    bool isRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y) override
    {
        // Held across the question so that the renderer cannot be torn down
        // under it.
        std::lock_guard<CriticalSection> guard(lock_);
        // Once detached there is no view left to draw the result, so every queued request counts
        // as obsolete.
        if (renderer_ == nullptr)
            return true;
        return isTileRequestObsolete(*renderer_, cookie != 0, level, y, x);
    }

private:
    TiledImageRenderer* current()
    {
        std::lock_guard<CriticalSection> guard(lock_);
        return renderer_;
    }

    CriticalSection lock_;
    TiledImageRenderer* renderer_ = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------
// Lifecycle.

void initTileRenderer(TiledImageRenderer& renderer)
{
    // Releasing first makes this usable on a renderer that was already in use. It must come before
    // the lock is taken below, because it detaches the listener, whose lock is taken ahead of
    // `visibilityLock` elsewhere.
    releaseTileCacheMembers(renderer);
    renderer.viewField0 = 0;
    renderer.viewField1 = -1;
    renderer.maxRefinementDepth = kTileRefinementDepth;
    renderer.hostCookie = 0;
    std::lock_guard<CriticalSection> guard(renderer.visibilityLock);
    renderer.currentLevel = 0;
    renderer.range = TileRange{};
    renderer.counters = TileDrawCounters{};
}

HRESULT attachTileRenderer(TiledImageRenderer& renderer, IViewImageLoader* service, ITileRendererHost* host)
{
    if (service == nullptr || host == nullptr)
        return E_INVALIDARG;
    renderer.tileService.retain(service);
    renderer.host.retain(host);
    renderer.hostCookie = 0;
    renderer.viewField0 = 0;
    renderer.viewField1 = -1;
    // The old listener is cut off before it is replaced; a queued request that still held it could
    // otherwise go on reaching this renderer.
    if (renderer.listener)
        detachTileListener(renderer.listener.get());
    HRESULT result = createTileLoadListener(&renderer, renderer.listener.put());
    // The scratch buffers survive `detachTileRenderer`, so attaching again does not allocate them
    // anew. It is both or neither: if one allocation fails, `scratchPixels` stays 0 and the next
    // attach tries again.
    if (renderer.scratchPixels < kTileScratchPixels) {
        renderer.scratch1.reset(new (std::nothrow) std::uint32_t[kTileScratchPixels]());
        renderer.scratch2.reset(new (std::nothrow) std::uint32_t[kTileScratchPixels]());
        renderer.scratchPixels = renderer.scratch1 && renderer.scratch2 ? kTileScratchPixels : 0;
        // An earlier failure to create the listener is kept as the result and not overwritten by
        // this one.
        if (renderer.scratchPixels == 0 && SUCCEEDED(result))
            result = E_OUTOFMEMORY;
    }
    return result;
}

void detachTileRenderer(TiledImageRenderer& renderer)
{
    // Dropping the reference alone would not be enough if a request still holds the listener, so
    // its back-pointer is cleared first. The service, the mask and the scratch buffers are kept
    // here; `releaseTileCacheMembers` drops those as well.
    if (renderer.listener)
        detachTileListener(renderer.listener.get());
    renderer.host.reset();
    renderer.listener.reset();
}

void releaseTileCacheMembers(TiledImageRenderer& renderer)
{
    // Detached before `visibilityLock` is taken further down, which keeps the lock order used by
    // `isRequestObsolete`: the listener's lock first, then the renderer's.
    if (renderer.listener)
        detachTileListener(renderer.listener.get());
    renderer.tileService.reset();
    renderer.host.reset();
    renderer.listener.reset();
    {
        std::lock_guard<CriticalSection> guard(renderer.visibilityLock);
        freeMask(renderer);
    }
    renderer.scratch1.reset();
    renderer.scratch2.reset();
    renderer.scratchPixels = 0;
}

HRESULT createTileLoadListener(TiledImageRenderer* renderer, IImageRequester** out)
{
    return createObject<IImageRequester, TileLoadListener>(out, renderer);
}

void detachTileListener(IImageRequester* listener)
{
    // The cast is unchecked, so the argument must come from `createTileLoadListener` and not be
    // some other requester.
    if (listener != nullptr)
        static_cast<TileLoadListener*>(listener)->detach();
}

// ---------------------------------------------------------------------------
// Geometry.

std::uint32_t tileLevelCountOf(std::uint32_t levelCount, std::uint32_t width, std::uint32_t height,
                               std::uint32_t tileSize)
{
    return levelCount > 0 ? levelCount : maxTileLevelCount(width, height, tileSize);
}

std::int32_t chooseTileLevel(std::uint32_t width, float displayedWidth, std::uint32_t levelCount)
{
    // Halving counts the whole powers of two in the ratio, so the chosen level is still at least
    // about as wide as the display, unless the top level is reached first. A width of 4096 shown
    // at 1000 gives ratio 4.096, u = 4 and level 2, which is 1024 wide. An enlarged image has a
    // ratio below 1 and uses level 0.
    const double ratio = static_cast<double>(width) / static_cast<double>(displayedWidth);
    std::uint64_t u = 0;
    // Keeps the conversion below inside 64 bits. A displayed width of 0 makes the ratio infinite
    // and ends up at the top level; a NaN ratio fails both tests and gives level 0.
    if (ratio >= 1.8e19)
        u = ~std::uint64_t{0};
    else if (ratio >= 1.0)
        u = static_cast<std::uint64_t>(ratio);
    std::int32_t level = 0;
    while (u > 1) {
        u >>= 1;
        ++level;
    }
    const std::int32_t top = levelCount > 0 ? std::int32_t(levelCount) - 1 : 0;
    return level < top ? level : top;
}

float measureDisplayedWidth(const float (&transform)[6], double itemWidth)
{
    // The length on screen of the item's top edge, so a rotated item measures the same as an
    // upright one: with transform[0] = 0, transform[1] = 2 and a width of 100 the result is 200.
    // The translation has no influence, and the vertical scale is not considered.
    const float vx = static_cast<float>(static_cast<double>(transform[0]) * itemWidth);
    const float vy = static_cast<float>(static_cast<double>(transform[1]) * itemWidth);
    return std::sqrt(vx * vx + vy * vy);
}

HRESULT inverseTransformBounds(const float (&transform)[6], BufferSize size, double (&box)[4])
{
    const double a = transform[0];
    const double b = transform[1];
    const double c = transform[2];
    const double d = transform[3];
    const double s = std::fabs(a) + std::fabs(b) + std::fabs(c) + std::fabs(d);
    // The negated test also catches NaN. An all-zero or infinite matrix must stop here, before the
    // divisions by `s`.
    if (!(s > 0.0) || !std::isfinite(s))
        return E_FAIL;
    // Dividing by `s` squared makes the test independent of zoom: the identity gives 1/4, and so
    // does the identity scaled by 0.001, although its plain determinant is only 1e-6.
    const double normalized = (a * d) / (s * s) - (c * b) / (s * s);
    if (normalized > -kSingularLimit && normalized < kSingularLimit)
        return E_FAIL;
    const double det = a * d - c * b;
    const double tx = transform[4];
    const double ty = transform[5];
    const double corners[4][2] = {
        {0.0, 0.0}, {double(size.width), 0.0}, {0.0, double(size.height)}, {double(size.width), double(size.height)}};
    // Maps the four corners of the target back into item space and keeps their extremes, each cut
    // to a whole unit toward zero. With a = d = 2, no translation and an 800 x 600 target, the
    // last corner gives x = 2 * 800 / 4 = 400 and y = 300, so the box is (0, 0, 400, 300).
    for (int k = 0; k < 4; ++k) {
        const double sx = corners[k][0] - tx;
        const double sy = corners[k][1] - ty;
        const double x = std::trunc((d * sx - c * sy) / det);
        const double y = std::trunc((a * sy - b * sx) / det);
        if (k == 0 || x < box[0])
            box[0] = x;
        if (k == 0 || y < box[1])
            box[1] = y;
        if (k == 0 || x > box[2])
            box[2] = x;
        if (k == 0 || y > box[3])
            box[3] = y;
    }
    return S_OK;
}

namespace {

// First and end tile along one axis; moves the origin to the first tile.
void visibleSpan(double& origin, double extent, double low, double high, std::uint32_t levelSide,
                 std::uint32_t tileSize, std::int32_t& first, std::int32_t& end)
{
    const double side = double(levelSide);
    const double t = double(tileSize);
    // Taken before the origin is moved below, since both counts start at the item's own edge. For
    // an extent of 1000, a level side of 1024 and 256-pixel tiles, one tile covers 250 units; from
    // origin 0 with `high` = 600 this gives 2.4, rounded up to an end of 3. An item wholly beyond
    // `high` yields an end of 0 or less, hence an empty span.
    if (origin + extent > high)
        end = ceilToRange((high - origin) * side / (t * extent));
    else
        end = std::int32_t((std::uint64_t(levelSide) + tileSize - 1) / tileSize);
    first = 0;
    if (origin < low) {
        // Rounds down, so a tile cut by the low edge is kept. With the same sizes, origin -300 and
        // `low` = 0 give 1.2, so the first tile is 1 and the origin moves to -50, where that tile
        // begins.
        first = clampToRange((low - origin) * side / extent / t);
        origin += double(first) * (t * extent / side);
    }
}

} // namespace

TileRange computeVisibleTileRange(double& ox, double& oy, double w, double h, const double (&box)[4],
                                  std::uint32_t levelWidth, std::uint32_t levelHeight, std::uint32_t tileSize)
{
    TileRange range;
    // The negated comparisons refuse a NaN size along with zero and negative ones. `ox` and `oy`
    // are then left unmoved.
    if (levelWidth == 0 || levelHeight == 0 || tileSize == 0 || !(w > 0.0) || !(h > 0.0))
        return range;
    visibleSpan(ox, w, box[0], box[2], levelWidth, tileSize, range.c0, range.c1);
    visibleSpan(oy, h, box[1], box[3], levelHeight, tileSize, range.r0, range.r1);
    return range;
}

bool quadIntersectsRect(const TileQuad& quad, std::int32_t left, std::int32_t top, std::int32_t right,
                        std::int32_t bottom)
{
    const float qx[4] = {quad.origin[0], quad.origin[0] + quad.ex[0], quad.origin[0] + quad.ey[0],
                         quad.origin[0] + quad.ex[0] + quad.ey[0]};
    const float qy[4] = {quad.origin[1], quad.origin[1] + quad.ex[1], quad.origin[1] + quad.ey[1],
                         quad.origin[1] + quad.ex[1] + quad.ey[1]};
    const float minX = std::min({qx[0], qx[1], qx[2], qx[3]});
    const float maxX = std::max({qx[0], qx[1], qx[2], qx[3]});
    const float minY = std::min({qy[0], qy[1], qy[2], qy[3]});
    const float maxY = std::max({qy[0], qy[1], qy[2], qy[3]});
    // The first test uses bounding boxes. The comparisons are strict, so a quad that only touches
    // the edge still counts as overlapping.
    if (maxX < float(left) || minX > float(right) || maxY < float(top) || minY > float(bottom))
        return false;
    const float rx[4] = {float(left), float(right), float(left), float(right)};
    const float ry[4] = {float(top), float(top), float(bottom), float(bottom)};
    // Projects both shapes on an axis; a gap between the projections proves they are apart. The
    // diamond with origin (-9, -4), ex = (5, -5) and ey = (5, 5) has bounds reaching (1, 1), yet
    // along `ey` it ends at -15 while a rectangle starting at (0, 0) begins at 0, so it is
    // rejected. For a sheared quad the edges are not perpendicular, and a near miss may still be
    // reported as an overlap, which costs only a needless draw.
    const auto overlapsAlong = [&](const float(&axis)[2]) {
        float qLow = 0.0f, qHigh = 0.0f, rLow = 0.0f, rHigh = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const float q = qx[k] * axis[0] + qy[k] * axis[1];
            const float r = rx[k] * axis[0] + ry[k] * axis[1];
            qLow = k == 0 ? q : std::min(qLow, q);
            qHigh = k == 0 ? q : std::max(qHigh, q);
            rLow = k == 0 ? r : std::min(rLow, r);
            rHigh = k == 0 ? r : std::max(rHigh, r);
        }
        return !(qHigh < rLow || rHigh < qLow);
    };
    return overlapsAlong(quad.ex) && overlapsAlong(quad.ey);
}

// ---------------------------------------------------------------------------
// Tiles.

HRESULT drawResidentTile(TiledImageRenderer& renderer, const TileTarget& target, const TileQuad& quad,
                         ITiledImage* image, std::int32_t level, std::int32_t row, std::int32_t column)
{
    TileLevel* levels = nullptr;
    VM_RETURN_IF_FAILED(image->getLevels(&levels));
    const std::uint64_t count = image->getLevelCount();
    // A level or tile outside the pyramid is a failure of this one tile; the draw loops ignore it
    // and go on with the next.
    if (levels == nullptr || level < 0 || std::uint64_t(level) >= count)
        return E_FAIL;
    TileLevel& entry = levels[level];
    if (row < 0 || column < 0 || std::uint32_t(row) >= entry.rows || std::uint32_t(column) >= entry.columns)
        return E_FAIL;
    // The tile is borrowed from the image's level without a reference, so the image must keep its
    // levels for the length of the draw.
    ILoaderImage* tile = entry.tile(std::uint32_t(row), std::uint32_t(column));
    if (tile == nullptr)
        return E_FAIL;
    std::uint32_t w = 0, h = 0;
    VM_RETURN_IF_FAILED(tile->getSize(&w, &h));
    std::uint32_t* tilePixels = nullptr;
    VM_RETURN_IF_FAILED(tile->getPixels(&tilePixels));
    drawTileQuad(renderer, target, quad, image->getTileSize(), w, h, tilePixels, row, column, level);
    ++renderer.counters.sharp;
    return S_OK;
}

void drawTileQuad(TiledImageRenderer& renderer, const TileTarget& target, const TileQuad& quad, std::uint32_t tileSize,
                  std::uint32_t w, std::uint32_t h, const std::uint32_t* tilePixels, std::int32_t row,
                  std::int32_t column, std::int32_t level)
{
    if (tilePixels == nullptr || w == 0 || h == 0 || tileSize == 0)
        return;
    const std::uint32_t* source = tilePixels;
    // The filter writes to the scratch buffer and not in place, because the tile's pixels belong
    // to the image or the cache and are used again by later draws. A tile larger than the scratch
    // buffer is drawn unfiltered.
    if (target.filter != nullptr && renderer.scratch1 && std::uint64_t(w) * h <= renderer.scratchPixels) {
        // The filter is told where the tile lies in its level, in pixels: column 3 of 256-pixel
        // tiles starts at x = 768.
        target.filter->process(std::int32_t(tileSize) * column, std::int32_t(tileSize) * row, level, std::int32_t(w),
                               std::int32_t(h), std::int32_t(w), std::int32_t(w), tilePixels, renderer.scratch1.get());
        source = renderer.scratch1.get();
    }
    float corners[8];
    // The quad stands for a full square tile, but tiles on the right and bottom edges can be
    // smaller. A tile 100 pixels wide in a 256-pixel grid gets its `ex` scaled by 0.39, so it is
    // not stretched over the whole cell.
    quadCorners(quad, float(w) / float(tileSize), float(h) / float(tileSize), corners);
    const float rect[4] = {0.0f, 0.0f, float(w), float(h)};
    fillTile(target, source, int(w), rect, corners);
}

HRESULT drawTileRegionFromCoarse(std::uint32_t* scratch, TileFilter* filter, const TileTarget& target,
                                 const TileQuad& quad, ILoaderImage* coarse, const float (&region)[4],
                                 const TileRect& coarseRect)
{
    // `region` and `coarseRect` are both fractions of the whole image, which is what lets tiles of
    // different levels be compared.
    if (coarse == nullptr || !(coarseRect.w > 0.0f) || !(coarseRect.h > 0.0f))
        return E_FAIL;
    const float x0 = region[0], y0 = region[1], x1 = region[2], y1 = region[3];
    // A tile at the right or bottom edge may reach past the image. The region is cut at 1 and the
    // quad shortened in proportion: 0.75 to 1.25 becomes 0.75 to 1 and covers half the quad.
    const float x1c = std::min(x1, 1.0f);
    const float y1c = std::min(y1, 1.0f);
    float corners[8];
    quadCorners(quad, (x1c - x0) / (x1 - x0), (y1c - y0) / (y1 - y0), corners);
    // Converts the region into fractions of the coarse tile. For a region from 0.5 to 0.75 and a
    // coarse tile from 0.5 to 1, a0 is 0 and a1 is 0.5, so a tile 256 pixels wide is sampled from
    // 0 to 128.
    const float a0 = (x0 - coarseRect.x) / coarseRect.w;
    const float b0 = (y0 - coarseRect.y) / coarseRect.h;
    const float a1 = std::min((x1c - coarseRect.x) / coarseRect.w, 1.0f);
    const float b1 = std::min((y1c - coarseRect.y) / coarseRect.h, 1.0f);
    // Refuses a region that starts before the coarse tile or has nothing left inside it, as well
    // as NaN.
    if (!(a0 >= 0.0f) || !(b0 >= 0.0f) || !(a1 > a0) || !(b1 > b0))
        return E_FAIL;
    std::uint32_t wc = 0, hc = 0;
    VM_RETURN_IF_FAILED(coarse->getSize(&wc, &hc));
    std::uint32_t* coarsePixels = nullptr;
    VM_RETURN_IF_FAILED(coarse->getPixels(&coarsePixels));
    if (coarsePixels == nullptr || wc == 0 || hc == 0)
        return E_FAIL;
    const float fw = float(wc), fh = float(hc);
    const float rect[4] = {fw * a0, fh * b0, fw * a1, fh * b1};
    const std::uint32_t* source = coarsePixels;
    // Source and scratch share one layout, with the coarse width as stride, so `rect` fits
    // whichever of them is sampled. For a 256-pixel-wide tile with the region starting at (64,
    // 128), the offset is 128 * 256 + 64 = 32832 in both.
    if (filter != nullptr && scratch != nullptr && std::uint64_t(wc) * hc <= kTileScratchPixels) {
        // The output goes to the region's own place in the scratch buffer,
        // where the fill below samples it.
        const std::uint64_t offset = std::uint64_t(truncateToPixel(fh * b0)) * wc +
                                     std::uint64_t(truncateToPixel(fw * a0));
        filter->process(0, 0, 0, truncateToPixel((a1 - a0) * fw), truncateToPixel((b1 - b0) * fh), std::int32_t(wc),
                        std::int32_t(wc), coarsePixels + offset, scratch + offset);
        source = scratch;
    }
    fillQuadScanline(source, int(wc), rect[0], rect[1], rect[2], rect[3], target.pixels, target.size, corners,
                     kOpaqueMask);
    return S_OK;
}

namespace {

// The nearest coarser cached tile covering (row, column) of `level`, or the
// preview; requests the preview when neither is there.
HRESULT findCoarseTile(TiledImageRenderer& renderer, const StreamedTile& image, std::int32_t row, std::int32_t column,
                       std::int32_t level, Holder<ILoaderImage>& coarse, TileRect& rect)
{
    IViewImageLoader* service = renderer.tileService.get();
    for (std::int32_t i = level + 1; i < std::int32_t(image.levelCount); ++i) {
        const std::int32_t shift = i - level;
        const std::int32_t r = row >> shift;
        const std::int32_t c = column >> shift;
        if (FAILED(service->getLoadedTile(image.name, image.kind, i, c, r, coarse.put())) || !coarse)
            continue;
        std::uint32_t w = 0, h = 0;
        if (FAILED(coarse->getSize(&w, &h))) {
            coarse.reset();
            continue;
        }
        // The product is formed before the shift, which turns tile units into level-0 pixels: tile
        // 1 of 256 pixels at level 2 starts at 1024, a fraction of 0.25 for a width of 4096. The
        // extent uses the tile's real size, since an edge tile covers less than a full cell.
        rect.x = float(std::uint64_t(image.tileSize) * std::uint64_t(c) << i) / float(image.width);
        rect.y = float(std::uint64_t(image.tileSize) * std::uint64_t(r) << i) / float(image.height);
        rect.w = float(std::uint64_t(w) << i) / float(image.width);
        rect.h = float(std::uint64_t(h) << i) / float(image.height);
        return S_OK;
    }
    if (SUCCEEDED(service->getLoadedImage(image.name, kImageKindThumbnail, coarse.put())) && coarse) {
        rect = TileRect{0.0f, 0.0f, 1.0f, 1.0f};
        return S_OK;
    }
    coarse.reset();
    if (renderer.listener) {
        // Cookie 0 tells the listener to redraw everything when the preview arrives. S_FALSE below
        // means that nothing is there yet, and the caller may still look for finer tiles; a failed
        // request ends the tile's draw instead.
        const HRESULT requested = service->requestImage(image.name, kImageKindThumbnail, renderer.listener.get(), 0);
        if (FAILED(requested))
            return requested;
    }
    return S_FALSE;
}

// The children of a refined tile, painted from the coarse tile where they
// failed: halves before quarters.
void paintFailedChildren(TiledImageRenderer& renderer, const TileTarget& target, const TileQuad& quad,
                         ILoaderImage* coarse, const TileRect& rect, const float (&region)[4],
                         const HRESULT (&results)[4])
{
    // The order matches the indices that `drawStreamedTile` gives its children, clockwise from the
    // top left.
    enum { TopLeft, TopRight, BottomRight, BottomLeft };
    bool failed[4];
    for (int k = 0; k < 4; ++k)
        failed[k] = FAILED(results[k]);
    bool painted[4] = {false, false, false, false};
    const float xm = (region[0] + region[2]) * 0.5f;
    const float ym = (region[1] + region[3]) * 0.5f;
    // The quad part and the image region passed in must describe the same area; a half of one goes
    // with the same half of the other.
    const auto paint = [&](float dx, float dy, float fx, float fy, float rx0, float ry0, float rx1, float ry1) {
        const float part[4] = {rx0, ry0, rx1, ry1};
        drawTileRegionFromCoarse(renderer.scratch1.get(), target.filter, target, partQuad(quad, dx, dy, fx, fy), coarse,
                                 part, rect);
    };
    // Neighbouring gaps are joined to save fills, and `painted` keeps a quarter from being filled
    // twice. If all but the bottom left failed, the top half is painted in one fill and the bottom
    // right by itself.
    if (failed[TopLeft]) {
        if (failed[TopRight]) {
            paint(0.0f, 0.0f, 1.0f, 0.5f, region[0], region[1], region[2], ym);
            painted[TopRight] = true;
        } else if (failed[BottomLeft]) {
            paint(0.0f, 0.0f, 0.5f, 1.0f, region[0], region[1], xm, region[3]);
            painted[BottomLeft] = true;
        } else {
            paint(0.0f, 0.0f, 0.5f, 0.5f, region[0], region[1], xm, ym);
        }
        painted[TopLeft] = true;
    }
    if (failed[TopRight] && !painted[TopRight]) {
        if (failed[BottomRight]) {
            paint(0.5f, 0.0f, 0.5f, 1.0f, xm, region[1], region[2], region[3]);
            painted[BottomRight] = true;
        } else {
            paint(0.5f, 0.0f, 0.5f, 0.5f, xm, region[1], region[2], ym);
        }
        painted[TopRight] = true;
    }
    const bool left = failed[BottomLeft] && !painted[BottomLeft];
    const bool right = failed[BottomRight] && !painted[BottomRight];
    if (left && right) {
        paint(0.0f, 0.5f, 1.0f, 0.5f, region[0], ym, region[2], region[3]);
    } else if (left) {
        paint(0.0f, 0.5f, 0.5f, 0.5f, region[0], ym, xm, region[3]);
    } else if (right) {
        paint(0.5f, 0.5f, 0.5f, 0.5f, xm, ym, region[2], region[3]);
    }
}

} // namespace

HRESULT drawStreamedTile(TiledImageRenderer& renderer, const TileTarget& target, const TileQuad& quad,
                         const StreamedTile& image, std::int32_t row, std::int32_t column, std::int32_t level,
                         ILoaderImage* coarse, TileRect& coarseRect, bool drawFallback, bool request)
{
    IViewImageLoader* service = renderer.tileService.get();
    // Levels above 31 are refused because the 32-bit sizes are shifted right by the level below.
    if (service == nullptr || image.width == 0 || image.height == 0 || level < 0 || level > 31)
        return E_FAIL;
    // Only the tile of the displayed level is counted, not the finer children tried in its place.
    const bool shown = level == image.displayLevel;
    {
        Holder<ILoaderImage> tile;
        // A cached tile whose size or pixels cannot be read is treated as missing.
        if (SUCCEEDED(service->getLoadedTile(image.name, image.kind, level, column, row, tile.put())) && tile) {
            std::uint32_t w = 0, h = 0;
            std::uint32_t* tilePixels = nullptr;
            if (SUCCEEDED(tile->getSize(&w, &h)) && SUCCEEDED(tile->getPixels(&tilePixels))) {
                drawTileQuad(renderer, target, quad, image.tileSize, w, h, tilePixels, row, column, level);
                if (shown)
                    ++renderer.counters.sharp;
                return S_OK;
            }
        }
    }
    if (shown)
        ++renderer.counters.missing;
    if (request && renderer.listener)
        service->requestTile(image.name, image.kind, level, column, row, renderer.listener.get(), 1);
    const float levelWidth = float(image.width >> level);
    const float levelHeight = float(image.height >> level);
    const float t = float(image.tileSize);
    // The tile's place as fractions of the image. For a width of 1000, level 1 is 500 wide, and
    // column 1 of 256-pixel tiles runs from 0.512 to 1.024; the part beyond 1 is cut when the
    // coarse tile is drawn.
    const float region[4] = {t * float(column) / levelWidth, t * float(row) / levelHeight,
                             t * float(column + 1) / levelWidth, t * float(row + 1) / levelHeight};
    // A caller that passes a coarse tile must pass its matching `coarseRect`; with a null one the
    // search below fills the rectangle in.
    Holder<ILoaderImage> found(coarse);
    if (!found) {
        const HRESULT searched = findCoarseTile(renderer, image, row, column, level, found, coarseRect);
        if (FAILED(searched))
            return searched;
    }
    // Limits how far the search for finer tiles goes. With a depth of 2 and display level 5,
    // levels 5 and 4 look at their children, but level 3 does not.
    if (level > 0 && image.displayLevel - level < renderer.maxRefinementDepth) {
        const std::int32_t f = level - 1;
        // The left edge of the right-hand children. For a width of 1000, level 1 and column 1,
        // this is 0.512 + 256 / 1000 = 0.768, so they still lie inside the image; at 1 or more
        // they are skipped.
        const float childLeft = region[0] + float(std::uint64_t(image.tileSize) << f) / float(image.width);
        const float childTop = region[1] + float(std::uint64_t(image.tileSize) << f) / float(image.height);
        const bool right = childLeft < 1.0f;
        const bool below = childTop < 1.0f;
        // Top-left, top-right, bottom-right, bottom-left; 1 for a child
        // outside the image.
        HRESULT results[4] = {1, 1, 1, 1};
        // Children draw without fallback, so a failure reports a real gap. That lets the gaps be
        // joined and filled here, and `anyDrew` tells whether finer tiles were found at all.
        const auto child = [&](int index, std::int32_t r, std::int32_t c, float dx, float dy) {
            results[index] = drawStreamedTile(renderer, target, childQuad(quad, dx, dy), image, r, c, f, found.get(),
                                              coarseRect, false, false);
        };
        child(0, 2 * row, 2 * column, 0.0f, 0.0f);
        if (right)
            child(1, 2 * row, 2 * column + 1, 0.5f, 0.0f);
        if (right && below)
            child(2, 2 * row + 1, 2 * column + 1, 0.5f, 0.5f);
        if (below)
            child(3, 2 * row + 1, 2 * column, 0.0f, 0.5f);
        const bool anyDrew = std::any_of(std::begin(results), std::end(results), [](HRESULT r) { return r == S_OK; });
        if (anyDrew) {
            // Without a coarse tile the gaps cannot be filled, so the tile counts as failed
            // although the children already painted remain.
            if (!found)
                return E_FAIL;
            paintFailedChildren(renderer, target, quad, found.get(), coarseRect, region, results);
            return S_OK;
        }
    }
    // No finer tile was found, so the coarse one covers the whole quad in a single fill. A child
    // returns E_FAIL instead and leaves its area to the parent.
    if (found && drawFallback)
        return drawTileRegionFromCoarse(renderer.scratch1.get(), target.filter, target, quad, found.get(), region,
                                        coarseRect);
    return E_FAIL;
}

// ---------------------------------------------------------------------------
// Visibility, asked by the listener.

bool isTileVisible(TiledImageRenderer& renderer, std::int32_t row, std::int32_t column)
{
    std::lock_guard<CriticalSection> guard(renderer.visibilityLock);
    const TileRange& range = renderer.range;
    if (row < range.r0 || row >= range.r1 || column < range.c0 || column >= range.c1)
        return false;
    // There is no mask after an axis-aligned draw, where every tile of the range is on screen.
    if (renderer.maskSize == 0)
        return true;
    // The mask is stored row by row from the corner of the range. With rows 2 to 5 and columns 4
    // to 10, ends excluded, row 3 and column 6 give 1 * 6 + 2 = 8.
    const std::uint64_t index = std::uint64_t(row - range.r0) * std::uint64_t(range.c1 - range.c0) +
                                std::uint64_t(column - range.c0);
    return index < renderer.maskSize && renderer.mask[index] != 0;
}

bool isTileRequestObsolete(TiledImageRenderer& renderer, bool isTile, std::int32_t level, std::int32_t row,
                           std::int32_t column)
{
    // The preview serves any level and position, so its request does not expire when the view
    // moves.
    if (!isTile)
        return false;
    // Held so that level and range are judged together. `isTileVisible` takes the same lock again,
    // so the lock has to be re-entrant.
    std::lock_guard<CriticalSection> guard(renderer.visibilityLock);
    return !(level == renderer.currentLevel && isTileVisible(renderer, row, column));
}

// ---------------------------------------------------------------------------
// The two entry points.

namespace {

// Steps 3 to 6 of the affine draw: the range, the mask and the lattice.
// Everything the loader threads read is rewritten under the lock.
HRESULT layOutAffineTiles(TiledImageRenderer& renderer, BufferSize size, const float (&transform)[6],
                          const ImageFacts& facts, std::int32_t level, double itemX, double itemY, double itemWidth,
                          double itemHeight, TileQuad& lattice)
{
    double box[4] = {0.0, 0.0, 0.0, 0.0};
    VM_RETURN_IF_FAILED(inverseTransformBounds(transform, size, box));
    // Copies, because the range computation moves them to the first visible tile. The lattice
    // below is numbered from the item's own corner and needs the unmoved origin.
    double ox = itemX, oy = itemY;
    const std::uint32_t levelWidth = facts.width >> level;
    const std::uint32_t levelHeight = facts.height >> level;
    const TileRange range = computeVisibleTileRange(ox, oy, itemWidth, itemHeight, box, levelWidth, levelHeight,
                                                    facts.tileSize);
    if (range.c1 <= range.c0 || range.r1 <= range.r0) {
        // Nothing of the item is on screen: every queued tile is obsolete.
        std::lock_guard<CriticalSection> guard(renderer.visibilityLock);
        renderer.range = range;
        renderer.maskSize = 0;
        return E_FAIL;
    }
    // One tile's side in item units, taken from the width and used on both axes: 256 * 1000 / 1024
    // = 250.
    const double t = double(facts.tileSize) * itemWidth / double(levelWidth);
    const auto screen = [&](double x, double y, float(&out)[2]) {
        out[0] = float(double(transform[0]) * x + double(transform[2]) * y + double(transform[4]));
        out[1] = float(double(transform[1]) * x + double(transform[3]) * y + double(transform[5]));
    };
    float px[2], qx[2], qy[2];
    screen(itemX, itemY, px);
    screen(itemX + t, itemY, qx);
    screen(itemX, itemY + t, qy);
    lattice.origin[0] = px[0];
    lattice.origin[1] = px[1];
    // Subtracting the mapped corner cancels the translation and leaves the step on screen from one
    // tile to the next, in any rotation or shear.
    lattice.ex[0] = qx[0] - px[0];
    lattice.ex[1] = qx[1] - px[1];
    lattice.ey[0] = qy[0] - px[0];
    lattice.ey[1] = qy[1] - px[1];
    const std::uint64_t columns = std::uint64_t(range.c1 - range.c0);
    const std::uint64_t needed = columns * std::uint64_t(range.r1 - range.r0);
    // Held until the mask is complete; otherwise a loader thread could combine the new range with
    // an old or half-filled mask and drop requests that are still wanted.
    std::lock_guard<CriticalSection> guard(renderer.visibilityLock);
    VM_RETURN_IF_FAILED(prepareMask(renderer, needed));
    renderer.currentLevel = level;
    renderer.range = range;
    // The range is a box in item space, so under a rotation it includes tiles that lie off the
    // target. The mask leaves those out of both drawing and loading.
    for (std::int32_t i = range.r0; i < range.r1; ++i) {
        for (std::int32_t j = range.c0; j < range.c1; ++j) {
            TileQuad quad = lattice;
            quad.origin[0] = lattice.origin[0] + float(i) * lattice.ey[0] + float(j) * lattice.ex[0];
            quad.origin[1] = lattice.origin[1] + float(i) * lattice.ey[1] + float(j) * lattice.ex[1];
            if (quadIntersectsRect(quad, 0, 0, size.width, size.height))
                renderer.mask[std::uint64_t(i - range.r0) * columns + std::uint64_t(j - range.c0)] = 1;
        }
    }
    return S_OK;
}

} // namespace

HRESULT drawTiledImageAffine(TiledImageRenderer& renderer, BufferSize size, const float (&transform)[6],
                             ITiledImage* image, TileFilter* filter, double itemX, double itemY, double itemWidth,
                             double itemHeight, std::uint32_t mode, std::uint32_t* pixels)
{
    // Cleared before any check, so a draw that returns early does not leave the counts of the
    // previous one.
    renderer.counters = TileDrawCounters{};
    if (image == nullptr)
        return E_INVALIDARG;
    ImageFacts facts;
    const HRESULT read = readImageFacts(image, facts);
    // S_FALSE for an image without pixels is passed on as well.
    if (read != S_OK)
        return read;
    const std::int32_t level = chooseTileLevel(facts.width, measureDisplayedWidth(transform, itemWidth),
                                               facts.levelCount);
    TileQuad lattice;
    VM_RETURN_IF_FAILED(
        layOutAffineTiles(renderer, size, transform, facts, level, itemX, itemY, itemWidth, itemHeight, lattice));
    const TileTarget target{pixels, size, mode, filter};
    const StreamedTile streamed = streamedTileOf(image, facts, level);
    // Range and mask are read without the lock here, as the listener only reads them. Their
    // writers are the draw, init and release calls, which must therefore not overlap a draw.
    const TileRange range = renderer.range;
    const std::uint64_t columns = std::uint64_t(range.c1 - range.c0);
    for (std::int32_t i = range.r0; i < range.r1; ++i) {
        for (std::int32_t j = range.c0; j < range.c1; ++j) {
            if (renderer.mask[std::uint64_t(i - range.r0) * columns + std::uint64_t(j - range.c0)] == 0)
                continue;
            TileQuad quad = lattice;
            // The same position as in the mask pass of `layOutAffineTiles`; if the two formulas
            // differed, the mask would describe other quads than those drawn.
            quad.origin[0] = lattice.origin[0] + float(i) * lattice.ey[0] + float(j) * lattice.ex[0];
            quad.origin[1] = lattice.origin[1] + float(i) * lattice.ey[1] + float(j) * lattice.ex[1];
            drawOneTile(renderer, target, quad, image, facts, streamed, level, i, j);
        }
    }
    return S_OK;
}

HRESULT drawTiledImageAxisAligned(TiledImageRenderer& renderer, BufferSize size, ITiledImage* image, TileFilter* filter,
                                  double itemX, double itemY, double itemWidth, double itemHeight, std::uint32_t mode,
                                  std::uint32_t* pixels)
{
    renderer.counters = TileDrawCounters{};
    if (!std::isfinite(itemX) || !std::isfinite(itemY))
        return E_UNEXPECTED;
    {
        // The mask of an earlier affine draw belongs to another range and would be indexed wrongly
        // with the new one. Without a mask the range decides, which is exact for upright tiles.
        std::lock_guard<CriticalSection> guard(renderer.visibilityLock);
        freeMask(renderer);
    }
    if (image == nullptr)
        return E_INVALIDARG;
    ImageFacts facts;
    const HRESULT read = readImageFacts(image, facts);
    if (read != S_OK)
        return read;
    const std::int32_t level = chooseTileLevel(facts.width, float(itemWidth), facts.levelCount);
    if (itemX > double(size.width) || itemY > double(size.height) || itemX + itemWidth < 0.0 ||
        itemY + itemHeight < 0.0)
        return S_FALSE;
    const std::uint32_t levelWidth = facts.width >> level;
    const double side = double(facts.tileSize) * itemWidth / double(levelWidth);
    const double box[4] = {0.0, 0.0, double(size.width), double(size.height)};
    double ox = itemX, oy = itemY;
    const TileRange range = computeVisibleTileRange(ox, oy, itemWidth, itemHeight, box, levelWidth,
                                                    facts.height >> level, facts.tileSize);
    {
        std::lock_guard<CriticalSection> guard(renderer.visibilityLock);
        renderer.range = range;
        renderer.currentLevel = level;
    }
    const TileTarget target{pixels, size, mode, filter};
    const StreamedTile streamed = streamedTileOf(image, facts, level);
    for (std::int32_t i = range.r0; i < range.r1; ++i) {
        for (std::int32_t j = range.c0; j < range.c1; ++j) {
            TileQuad quad;
            // `ox` and `oy` were moved to the first visible tile, so the steps count from the
            // start of the range. With c0 = 1, ox = -50 and a side of 250, column 2 starts at 200.
            quad.origin[0] = float(ox + double(j - range.c0) * side);
            quad.origin[1] = float(oy + double(i - range.r0) * side);
            // Only the parts along the axes are set; an upright tile relies on the other two being
            // zero by default in `TileQuad`.
            quad.ex[0] = float(side);
            quad.ey[1] = float(side);
            drawOneTile(renderer, target, quad, image, facts, streamed, level, i, j);
        }
    }
    return S_OK;
}

void composeSimilarity2D(double (&out)[6], double* inverse, double s, double tx, double ty, const double (&m)[6])
{
    // Applies `m` first, then the scale and the shift, so the translation of `m` is scaled too: 10
    // with s = 2 and tx = 5 becomes 25.
    for (int k = 0; k < 6; ++k)
        out[k] = s * m[k];
    out[4] += tx;
    out[5] += ty;
    if (inverse == nullptr)
        return;
    // Not checked for zero: a caller asking for the inverse must pass a nonzero `s` and an
    // invertible `m`, or the divisions give no finite result.
    const double det = out[0] * out[3] - out[2] * out[1];
    inverse[0] = out[3] / det;
    inverse[1] = -out[1] / det;
    inverse[2] = -out[2] / det;
    inverse[3] = out[0] / det;
    // The inverse shift is the negated translation passed through the inverse matrix. For a scale
    // of 2 and a translation of 25 it is -12.5, so 25 maps back to 0.
    inverse[4] = -(inverse[0] * out[4] + inverse[2] * out[5]);
    inverse[5] = -(inverse[1] * out[4] + inverse[3] * out[5]);
}

} // namespace vm
