// Draws one tiled image into a view's pixel buffer through the view's 2 x 3
// transform: it picks the pyramid level that keeps about one image pixel per
// screen pixel, finds the tiles whose screen quads meet the buffer and fills
// each quad from the tile's pixels. Resident pyramids are drawn directly;
// the tiles of streamed pyramids come from the view image loader, and a
// missing one is requested and painted meanwhile from finer cached tiles,
// the nearest coarser tile or the whole-image preview.
//
// Threads: everything runs on the user-interface thread except the load
// listener's `isRequestObsolete`, which the loader's worker threads ask
// before they load a queued tile. The level, the visible range and the
// visibility mask that question reads are rewritten by every paint; they
// and the mask's storage are guarded by the renderer's `visibilityLock`.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/views2d/pixel_drawing.h"
#include "applications/ui/views2d/tiled_image.h"
#include "platform/threading.h"

#include <cstdint>
#include <memory>

namespace vm {

// The view-side redraw target of a renderer: `redraw` only posts a redraw
// of the view window. Codes: 1 the preview arrived, 2 a visible tile did.
struct ITileRendererHost : IUnknown {
    static constexpr IID IID_ = makeGuid("5C7B2E90-4F1D-4A63-8E2B-D94A1C6F0B37");
    virtual void redraw(std::uint32_t code, std::uint32_t cookie) = 0;
};

// A view item's pixel operation on a rectangle of tile pixels, run before
// the rectangle is drawn: `x`, `y` are the region's place in level pixels,
// the rows are `sourceStride` and `destinationStride` pixels apart, and the
// output goes to `destination` (inside the renderer's scratch buffer).
class TileFilter {
public:
    virtual void process(std::int32_t x, std::int32_t y, std::int32_t level, std::int32_t width, std::int32_t height,
                         std::int32_t sourceStride, std::int32_t destinationStride, const std::uint32_t* source,
                         std::uint32_t* destination) = 0;

protected:
    ~TileFilter() = default;
};

// The screen footprint of one full tile: pixel (u, v) of a tile of side T
// lies at origin + ex * u / T + ey * v / T.
struct TileQuad {
    float origin[2] = {0.0f, 0.0f};
    float ex[2] = {0.0f, 0.0f};
    float ey[2] = {0.0f, 0.0f};
};

// A rectangle in normalized image coordinates (level-0 x / W, y / H).
struct TileRect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
};

// What the last draw did, for diagnostics: tiles drawn at the chosen level
// (resident, or found in the loader's cache) and visible tiles of the
// chosen level that were missing.
struct TileDrawCounters {
    std::uint32_t sharp = 0;
    std::uint32_t missing = 0;
};

// The first column and row and the end column and row (exclusive).
struct TileRange {
    std::int32_t c0 = 0;
    std::int32_t r0 = 0;
    std::int32_t c1 = 0;
    std::int32_t r1 = 0;
};

inline constexpr std::uint32_t kTileScratchPixels = 65536; // one 256 x 256 tile
inline constexpr std::int32_t kTileRefinementDepth = 2;
// Modes from here on draw with the veiled copy.
inline constexpr std::uint32_t kTileModeVeiled = 0x01000000u;

// One per displayed item; owned by the view or its item slot.
struct TiledImageRenderer {
    std::unique_ptr<std::uint32_t[]> scratch1; // the filter's destination
    std::unique_ptr<std::uint32_t[]> scratch2; // for the views
    std::uint32_t scratchPixels = 0;
    std::int32_t viewField0 = 0;
    std::int32_t viewField1 = -1;
    std::int32_t maxRefinementDepth = kTileRefinementDepth;

    // Rewritten by every paint and read by the loader threads: guarded by
    // visibilityLock (the paint's own reads on the UI thread need no lock).
    CriticalSection visibilityLock;
    std::int32_t currentLevel = 0;
    TileRange range;
    std::unique_ptr<std::uint8_t[]> mask; // row-major over `range`; empty after an axis-aligned draw
    std::uint64_t maskCapacity = 0;
    std::uint64_t maskSize = 0;

    Holder<IImageRequester> listener;
    Holder<ITileRendererHost> host;
    std::uint32_t hostCookie = 0;
    Holder<IViewImageLoader> tileService;

    TileDrawCounters counters;
};

// Empty fields, refinement depth 2.
void initTileRenderer(TiledImageRenderer& renderer);
// Keeps the service and the host, makes the load listener and sizes both
// scratch buffers. E_INVALIDARG when either is null; E_OUTOFMEMORY.
HRESULT attachTileRenderer(TiledImageRenderer& renderer, IViewImageLoader* service, ITileRendererHost* host);
// Teardown: the listener forgets the renderer, then the service, host,
// listener, mask and scratch buffers are released.
void releaseTileCacheMembers(TiledImageRenderer& renderer);
// The listener forgets the renderer; the host and listener are released,
// the service and buffers kept.
void detachTileRenderer(TiledImageRenderer& renderer);

// `transform` is m00, m10, m01, m11, tx, ty: screen = (m00 x + m01 y + tx,
// m10 x + m11 y + ty); the item is given in world units. S_FALSE for an
// image without pixels; E_INVALIDARG without an image; E_FAIL for a
// singular transform or an empty tile range; the image's size failure.
HRESULT drawTiledImageAffine(TiledImageRenderer& renderer, BufferSize size, const float (&transform)[6],
                             ITiledImage* image, TileFilter* filter, double itemX, double itemY, double itemWidth,
                             double itemHeight, std::uint32_t mode, std::uint32_t* pixels);
// The item in screen pixels. S_FALSE for an image without pixels or an item
// wholly outside the buffer; E_UNEXPECTED for a non-finite item x or y;
// E_INVALIDARG without an image.
HRESULT drawTiledImageAxisAligned(TiledImageRenderer& renderer, BufferSize size, ITiledImage* image, TileFilter* filter,
                                  double itemX, double itemY, double itemWidth, double itemHeight, std::uint32_t mode,
                                  std::uint32_t* pixels);

// The pyramid's level count: the image's own, or for a streamed image
// (count 0) the deep-zoom rule for its size.
std::uint32_t tileLevelCountOf(std::uint32_t levelCount, std::uint32_t width, std::uint32_t height,
                               std::uint32_t tileSize);
// floor(log2(trunc(width / displayedWidth))) held to [0, levelCount - 1].
std::int32_t chooseTileLevel(std::uint32_t width, float displayedWidth, std::uint32_t levelCount);
// The length of the screen vector of (itemWidth, 0), in single precision.
float measureDisplayedWidth(const float (&transform)[6], double itemWidth);
// The world box (x0, y0, x1, y1) of the buffer; E_FAIL for a transform too
// close to singular.
HRESULT inverseTransformBounds(const float (&transform)[6], BufferSize size, double (&box)[4]);
// The tiles of a level (Wl x Hl) of an item at (ox, oy) of size w x h that
// meet the box; moves the origin to the first visible tile.
TileRange computeVisibleTileRange(double& ox, double& oy, double w, double h, const double (&box)[4],
                                  std::uint32_t levelWidth, std::uint32_t levelHeight, std::uint32_t tileSize);
bool quadIntersectsRect(const TileQuad& quad, std::int32_t left, std::int32_t top, std::int32_t right,
                        std::int32_t bottom);

// The buffer and drawing options a tile is drawn with.
struct TileTarget {
    std::uint32_t* pixels = nullptr;
    BufferSize size;
    std::uint32_t mode = 0;
    TileFilter* filter = nullptr;
};

HRESULT drawResidentTile(TiledImageRenderer& renderer, const TileTarget& target, const TileQuad& quad,
                         ITiledImage* image, std::int32_t level, std::int32_t row, std::int32_t column);
// A tile of w x h pixels (w, h <= T) over the fraction w / T, h / T of its quad.
void drawTileQuad(TiledImageRenderer& renderer, const TileTarget& target, const TileQuad& quad, std::uint32_t tileSize,
                  std::uint32_t w, std::uint32_t h, const std::uint32_t* tilePixels, std::int32_t row,
                  std::int32_t column, std::int32_t level);
// The region (x0, y0, x1, y1) of the image, clipped to it, painted from a
// coarser tile covering `coarseRect`; always opaque.
HRESULT drawTileRegionFromCoarse(std::uint32_t* scratch, TileFilter* filter, const TileTarget& target,
                                 const TileQuad& quad, ILoaderImage* coarse, const float (&region)[4],
                                 const TileRect& coarseRect);

// A streamed tile and what it is drawn with.
struct StreamedTile {
    const char16_t* name = nullptr;
    std::uint32_t width = 0; // level-0 size
    std::uint32_t height = 0;
    std::uint32_t tileSize = 0;
    std::uint32_t levelCount = 0;
    std::uint32_t kind = 0;
    std::int32_t displayLevel = 0;
};

// Draws tile (row, column) of `level` from the loader's cache, or requests
// it and paints its area from finer cached tiles, the coarse tile (or the
// nearest coarser one, or the preview). S_OK when its area was drawn.
HRESULT drawStreamedTile(TiledImageRenderer& renderer, const TileTarget& target, const TileQuad& quad,
                         const StreamedTile& image, std::int32_t row, std::int32_t column, std::int32_t level,
                         ILoaderImage* coarse, TileRect& coarseRect, bool drawFallback, bool request);

// The row and column lie in the last draw's range and, with a mask, their
// mask byte is set.
bool isTileVisible(TiledImageRenderer& renderer, std::int32_t row, std::int32_t column);
// Whether a queued load is still wanted: previews always are, tiles only at
// the current level and visible.
bool isTileRequestObsolete(TiledImageRenderer& renderer, bool isTile, std::int32_t level, std::int32_t row,
                           std::int32_t column);

// The renderer's load listener (one reference): previews redraw the host
// with code 1, visible tiles with code 2. It keeps a plain pointer to the
// renderer, cleared by detachTileListener; afterwards every notification
// fails with E_FAIL and every request reads as obsolete.
HRESULT createTileLoadListener(TiledImageRenderer* renderer, IImageRequester** out);
void detachTileListener(IImageRequester* listener);

// out = s * m + (tx, ty) over the six coefficients m00, m10, m01, m11, tx,
// ty; `inverse` (optional) is its exact inverse.
void composeSimilarity2D(double (&out)[6], double* inverse, double s, double tx, double ty, const double (&m)[6]);

} // namespace vm
