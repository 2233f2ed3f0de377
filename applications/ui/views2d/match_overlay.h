// MatchOverlay: the lines an image view draws from its photograph's points
// to the same points in the photograph shown next to it. Two lists come from
// the current component entry per pair of inputs: the tie points both
// images share (display flag 0x01) and the pair's matches (display flag
// 0x02). The overlay keeps the lists of the last eight pairs, so redrawing
// the views does not ask the component again; they are dropped when a
// component is added or the component list changes.
//
// Threads: the views draw on the user-interface thread only, the same
// thread that delivers the application events that reset the cache, so the
// cache needs no lock. Do not call draw from another thread.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/image_view_registry.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

// The view registry's display flags the overlay reads.
inline constexpr std::uint32_t kShowSharedTiePoints = 0x01;
inline constexpr std::uint32_t kShowImageMatches = 0x02;

// The application events after which every cached list is read again.
inline constexpr std::uint32_t kAppEventComponentAdded = 0x5013;
inline constexpr std::uint32_t kAppEventComponentListChanged = 0x5014;
inline constexpr std::uint32_t kAppEventComponentRemoved = 0x5015;

// Where the neighbouring image lies: above, right, below, left.
enum class NeighbourSide : std::int32_t { Above = 0, Right = 1, Below = 2, Left = 3 };

// Line colours (premultiplied pixels) of the two lists by side: the first
// for neighbours above and below, the second for left and right.
inline constexpr std::uint32_t kMatchColours[2] = {0xB2B23B70u, 0xB2703BB2u};
inline constexpr std::uint32_t kSharedTiePointColours[2] = {0xCC44CC80u, 0xCCCC8044u};

// One image as the view lays it out in the target: skipped when `skip` is
// not 0 or the input index is negative; its rectangle (right and bottom
// excluded) and the map from normalised image coordinates to the target
// (X = x·a + y·c + e, Y = x·b + y·d + f).
struct PairImageLayout {
    std::uint32_t skip = 0;
    std::int32_t inputIndex = -1;
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    double a = 1.0;
    double b = 0.0;
    double c = 0.0;
    double d = 1.0;
    double e = 0.0;
    double f = 0.0;
};

// The identity the view registry finds and removes the overlay by.
struct IMatchOverlay : IUnknown {
    static constexpr IID IID_ = makeGuid("F9FEA19C-E2B8-40EB-8877-90ABE4A430D9");
};

// What the overlay asks of its surroundings: the registry's display flags
// and the current component entry (with a reference; a failure or null
// means none).
struct MatchOverlaySources {
    std::function<std::uint32_t()> displayFlags;
    std::function<HRESULT(IComponentEntry** out)> currentComponent;
    // Told of every line the overlay hands to the line drawer, from this
    // image's point to the neighbour's, in target pixels (may be empty).
    std::function<void(int px, int py, int qx, int qy, std::uint32_t colour)> lineDrawn;
};

// Drawn by the view registry between neighbouring views.
class MatchOverlay final : public ComObject<MatchOverlay, IMatchOverlay, IImageViewOverlayDrawer> {
public:
    static constexpr int kCacheSize = 8;

    explicit MatchOverlay(MatchOverlaySources sources) : sources_(std::move(sources)) {}

    // Draws this image's lines toward the neighbour into the target (in the
    // layouts' coordinates). S_FALSE when the display flags or the layouts
    // leave nothing to draw, else S_OK.
    HRESULT drawPair(const PairImageLayout& self, const PairImageLayout& neighbour, NeighbourSide side,
                     const PixelBuffer& target);
    // Sets *handled for the events it acts on. S_FALSE.
    HRESULT onAppEvent(std::uint32_t code, const void* data, bool* handled);

    // IImageViewOverlayDrawer: nothing of its own over one view; between
    // two views the registry's screen records are laid out in the first
    // view's overlay canvas and drawn as a pair.
    HRESULT drawImageOverlay(const ImageViewContext&, ImageDrawContext*) override { return S_FALSE; }
    HRESULT drawPairOverlay(const ImageViewContext& view, const ImageViewContext& other, std::int32_t side,
                            ImageDrawContext* paint) override;
    HRESULT onEvent(std::uint32_t code, void* data, bool* repaint) override { return onAppEvent(code, data, repaint); }

    // The pair an entry of the cache holds (-2 never used, -1 reset), for
    // the tests of the cache.
    struct CachedPair {
        std::int32_t first;
        std::int32_t second;
    };
    CachedPair cachedPair(int index) const;

private:
    static constexpr std::uint32_t kTiePointsLoaded = 0x1;
    static constexpr std::uint32_t kMatchesLoaded = 0x2;

    struct CacheEntry {
        std::int32_t first = -2;
        std::int32_t second = -2;
        std::uint32_t loaded = 0;
        std::uint64_t lastUse = 0;
        IComponentEntry* component = nullptr; // not owned: only compared
        std::vector<PointPairRecord> matches;
        std::vector<PointPairRecord> tiePoints;
    };

    CacheEntry& lookUp(IComponentEntry* component, std::int32_t self, std::int32_t neighbour, std::uint32_t wanted);
    static void load(CacheEntry& entry, std::uint32_t list);
    void drawList(const std::vector<PointPairRecord>& list, const std::vector<PointPairRecord>* drawnElsewhere,
                  bool selfIsFirst, const PairImageLayout& self, const PairImageLayout& neighbour, NeighbourSide side,
                  std::uint32_t colour, const PixelBuffer& target) const;

    MatchOverlaySources sources_;
    CacheEntry cache_[kCacheSize];
    std::uint64_t useCounter_ = 0;
};

// A new overlay with an empty cache and one reference.
HRESULT createMatchOverlay(MatchOverlaySources sources, IImageViewOverlayDrawer** out);

// A registry record laid out in the overlay canvas of the view whose
// record is `canvas` (screen pixels shifted to its client origin).
PairImageLayout pairLayoutOf(const ImageViewContext& view, const ImageViewContext& canvas);

// What the view registry offers the commands that toggle the two display
// flags: adding an overlay, and removing the one that answers an identity.
struct MatchOverlayRegistration {
    std::function<HRESULT(IImageViewOverlayDrawer* overlay)> add;
    std::function<HRESULT(const IID& identity)> remove;
};
// The display flags went from `before` to `after`: a new overlay is
// registered when neither list was shown and one is now, and removed when
// the last one is cleared; S_FALSE when nothing changes.
HRESULT updateMatchOverlayRegistration(std::uint32_t before, std::uint32_t after,
                                       const MatchOverlayRegistration& registry, const MatchOverlaySources& sources);

// The sort key of a pair record: (y1·10000 + x1, then y2·10000 + x2).
bool pairRecordLess(const PointPairRecord& l, const PointPairRecord& r);

// The line from P (this image) toward Q (the neighbour), cut at the edge of
// this image that faces the neighbour; nothing unless P lies in `self`, Q in
// `neighbour` and the cut point inside both rectangles' extent along that
// edge. The cut point itself is not drawn. Pixels outside the target are
// skipped.
void drawPairLine(const PixelBuffer& target, const PairImageLayout& self, const PairImageLayout& neighbour,
                  NeighbourSide side, int px, int py, int qx, int qy, std::uint32_t colour);

} // namespace vm
