/*
 * Checks the drawing of point pairs as lines between two neighbouring images, from the component's
 * records down to single pixels. The fixture's lambdas supply the flags and the component; a draw
 * takes a pair's records from a cache or reads them, maps the points through the two layouts,
 * reports the lines to a hook and cuts them at the shared edge in the pixels. Tests therefore read
 * the hook for mapping, order and colour, and the buffer for clipping. Later tests reach the
 * overlay through the registry's interface and check when it is registered and removed.
 */
#include "applications/ui/views2d/match_overlay.h"

#include "applications/ui/views2d/tests/overlay_test_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::OverlayTestEntry;
using testing::pairRecord;

struct Line {
    int px, py, qx, qy;
    std::uint32_t colour;
    friend bool operator==(const Line&, const Line&) = default;
};

// A 100 x 100 image at (0, 0) of a 200 x 100 target, normalised
// coordinates mapped by 100 about its centre, and its neighbour beside it.
PairImageLayout imageAt(std::int32_t input, std::int32_t left, std::int32_t top)
{
    PairImageLayout layout;
    layout.inputIndex = input;
    layout.x0 = left;
    layout.y0 = top;
    layout.x1 = left + 100;
    layout.y1 = top + 100;
    // a and d scale, e and f shift: normalised 0.25 in an image at left 100 lands on 0.25 · 100 +
    // 150 = 175.
    layout.a = 100.0;
    layout.d = 100.0;
    layout.e = left + 50.0;
    layout.f = top + 50.0;
    return layout;
}

struct MatchOverlayFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<OverlayTestEntry, OverlayTestEntry>(entry.put())));
        MatchOverlaySources sources;
        sources.displayFlags = [this] { return flags; };
        sources.currentComponent = [this](IComponentEntry** out) {
            *out = entry ? Holder<IComponentEntry>(entry.get()).detach() : nullptr;
            return entry ? S_OK : E_FAIL;
        };
        // The hook receives the full end points before the line is cut, so a test may see a line
        // here and no pixel for it.
        sources.lineDrawn = [this](int px, int py, int qx, int qy, std::uint32_t colour) {
            lines.push_back({px, py, qx, qy, colour});
        };
        ASSERT_EQ(S_OK, createMatchOverlay(sources, overlay.put()));
        pixels.assign(200 * 100, 0u);
    }
    HRESULT draw(std::int32_t self, std::int32_t neighbour, NeighbourSide side = NeighbourSide::Right)
    {
        // The neighbour is laid out to the right whatever side is passed, so for other sides the
        // reported lines are what counts, not the pixels.
        return cache()->drawPair(imageAt(self, 0, 0), imageAt(neighbour, 100, 0), side, target());
    }
    PixelBuffer target() { return {pixels.data(), 200, 100}; }
    MatchOverlay* cache() { return static_cast<MatchOverlay*>(overlay.get()); }

    Holder<OverlayTestEntry> entry;
    Holder<IImageViewOverlayDrawer> overlay;
    std::uint32_t flags = kShowSharedTiePoints | kShowImageMatches;
    std::vector<Line> lines;
    std::vector<std::uint32_t> pixels;
};

// Both lists come out of order; a match that is also a shared tie point is
// drawn once, as a tie point, and the tie points are drawn in key order.
TEST_F(MatchOverlayFixture, AMatchThatIsATiePointIsDrawnOnceAsATiePoint)
{
    const PointPairRecord t1 = pairRecord(0.25f, 0.25f, -0.25f, 0.25f);
    const PointPairRecord t2 = pairRecord(0.0f, -0.25f, -0.5f, -0.25f);
    const PointPairRecord t3 = pairRecord(0.25f, 0.0f, -0.25f, 0.0f);
    const PointPairRecord m4 = pairRecord(0.125f, 0.125f, -0.375f, 0.125f);
    // t3 and t2 stand in both lists, so from six records four lines remain.
    entry->tiePoints[{10, 11}] = {t1, t3, t2};
    entry->matches[{10, 11}] = {t3, m4, t2};
    ASSERT_EQ(S_OK, draw(10, 11));
    const std::uint32_t tie = kSharedTiePointColours[1];
    // The remaining match comes before the tie points, which are therefore drawn over it. Tie
    // points go by the first point's y: t2 at -0.25, t3 at 0, t1 at 0.25. m4 maps to 0.125 · 100 +
    // 50 = 62.5 and is drawn at 62.
    const std::vector<Line> expected = {
        {62, 62, 112, 62, kMatchColours[1]}, // m4
        {50, 25, 100, 25, tie}, // t2
        {75, 50, 125, 50, tie}, // t3
        {75, 75, 125, 75, tie}, // t1
    };
    EXPECT_EQ(expected, lines);
    // The line runs to the shared edge and stops before it.
    EXPECT_EQ(tie, pixels[98 + 200 * 50]);
    EXPECT_EQ(0u, pixels[99 + 200 * 50]);

    // Without the tie points the shared match is a match again.
    lines.clear();
    flags = kShowImageMatches;
    ASSERT_EQ(S_OK, draw(10, 11));
    EXPECT_EQ(3u, lines.size());
}

TEST_F(MatchOverlayFixture, ColoursFollowTheSideOfTheNeighbour)
{
    // Pair (10, 11) has just a tie point and (20, 21) just a match, so each draw yields one line
    // of a known kind. Above and below take colour 0, left and right colour 1.
    entry->tiePoints[{10, 11}] = {pairRecord(0.0f, 0.0f, 0.0f, 0.0f)};
    entry->matches[{20, 21}] = {pairRecord(0.0f, 0.0f, 0.0f, 0.0f)};
    const struct {
        NeighbourSide side;
        int index;
    } cases[] = {
        {NeighbourSide::Above, 0}, {NeighbourSide::Right, 1}, {NeighbourSide::Below, 0}, {NeighbourSide::Left, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.side));
        lines.clear();
        ASSERT_EQ(S_OK, draw(10, 11, c.side));
        ASSERT_EQ(S_OK, draw(20, 21, c.side));
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(kSharedTiePointColours[c.index], lines[0].colour);
        EXPECT_EQ(kMatchColours[c.index], lines[1].colour);
    }
}

TEST_F(MatchOverlayFixture, FlagsAndLayoutsThatLeaveNothingToDrawAskNothing)
{
    entry->tiePoints[{10, 11}] = {pairRecord(0.0f, 0.0f, 0.0f, 0.0f)};
    PairImageLayout skipped = imageAt(10, 0, 0);
    skipped.skip = 1;
    flags = 0;
    EXPECT_EQ(S_FALSE, draw(10, 11));
    flags = kShowSharedTiePoints;
    EXPECT_EQ(S_FALSE, draw(-1, 11));
    EXPECT_EQ(S_FALSE, draw(10, -1));
    EXPECT_EQ(S_FALSE, cache()->drawPair(skipped, imageAt(11, 100, 0), NeighbourSide::Right, target()));
    EXPECT_EQ(0, entry->tiePointReads);
    entry.reset();
    EXPECT_EQ(S_FALSE, draw(10, 11));
    EXPECT_TRUE(lines.empty());
}

TEST_F(MatchOverlayFixture, PairsAreCachedInEitherOrderUntilEvictedOrReset)
{
    flags = kShowSharedTiePoints;
    entry->tiePoints[{10, 11}] = {pairRecord(0.25f, 0.0f, -0.25f, 0.0f)};
    ASSERT_EQ(S_OK, draw(10, 11));
    ASSERT_EQ(S_OK, draw(11, 10));
    EXPECT_EQ(1, entry->tiePointReads);
    // Drawn from the second image of the cached pair, the point in this
    // image is the record's second one.
    ASSERT_EQ(2u, lines.size());
    // Image 11 is now at the left: its point -0.25 gives 25, and image 10's point 0.25 gives 25 +
    // 150 = 175.
    EXPECT_EQ((Line{25, 50, 175, 50, kSharedTiePointColours[1]}), lines[1]);

    // Seven more pairs join (10, 11), which makes eight. Drawing (10, 11) again renews it, so (40,
    // 41) replaces (20, 21) in slot 1. The reads are 1 + 7 + 1 = 9, as the repeated draw comes
    // from the cache.
    for (std::int32_t k = 0; k < 7; ++k)
        ASSERT_EQ(S_OK, draw(20 + 2 * k, 21 + 2 * k));
    ASSERT_EQ(S_OK, draw(10, 11));
    ASSERT_EQ(S_OK, draw(40, 41));
    // The ninth pair took the entry drawn least recently, not the first.
    EXPECT_EQ(10, cache()->cachedPair(0).first);
    EXPECT_EQ(40, cache()->cachedPair(1).first);
    EXPECT_EQ(41, cache()->cachedPair(1).second);
    EXPECT_EQ(9, entry->tiePointReads);

    bool handled = false;
    EXPECT_EQ(S_FALSE, cache()->onAppEvent(0x5090, nullptr, &handled));
    EXPECT_FALSE(handled);
    // The result is S_FALSE for both events, so only handled tells them apart. After this one each
    // slot reads -1, the mark of an empty slot, and the next draw reads the records again.
    EXPECT_EQ(S_FALSE, cache()->onAppEvent(kAppEventComponentAdded, nullptr, &handled));
    EXPECT_TRUE(handled);
    for (int i = 0; i < MatchOverlay::kCacheSize; ++i)
        EXPECT_EQ(-1, cache()->cachedPair(i).first);
    ASSERT_EQ(S_OK, draw(10, 11));
    EXPECT_EQ(10, entry->tiePointReads);
}

TEST(MatchOverlayOrder, RecordsSortByFirstThenSecondPointRowMajor)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<PointPairRecord> records = {
        pairRecord(nan, 0.0f, 0.0f, 0.0f),  pairRecord(0.5f, 0.0f, 0.0f, 0.2f),  pairRecord(0.0f, 0.1f, 0.0f, 0.0f),
        pairRecord(0.5f, 0.0f, 0.0f, 0.1f), pairRecord(0.9f, -0.1f, 0.0f, 0.0f),
    };
    // The standard heap functions need a strict weak ordering. Under a bare < a NaN would count as
    // equal to every number and break it, so the comparison has to give NaN a fixed place, here at
    // the end.
    std::make_heap(records.begin(), records.end(), pairRecordLess);
    std::sort_heap(records.begin(), records.end(), pairRecordLess);
    // y is compared before x: the record at x = 0.9 leads because its y is -0.1, and the two at
    // (0.5, 0) are told apart by their second y, 0.1 before 0.2. The NaN record is last although
    // its y is 0.
    const float expectedFirstY[] = {-0.1f, 0.0f, 0.0f, 0.1f, 0.0f};
    const float expectedSecondY[] = {0.0f, 0.1f, 0.2f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(expectedFirstY[i], records[i].values[kPairFirstY]) << i;
        EXPECT_EQ(expectedSecondY[i], records[i].values[kPairSecondY]) << i;
    }
    EXPECT_TRUE(std::isnan(records.back().values[kPairFirstX]));
}

TEST(MatchOverlayLine, LinesStopAtTheSharedEdgeAndNeedBothImagesThere)
{
    // The shared edge lies at 100 and the last pixel drawn is 98, so a line starting at 90 covers
    // 90 to 98, nine pixels. In the row beside the neighbour the end (110, 70) is inside it, but
    // the line meets the edge near y = 60, the neighbour's top, and is refused as a whole.
    const struct {
        const char* name;
        NeighbourSide side;
        PairImageLayout neighbour;
        int px, py, qx, qy;
        int drawn;
    } cases[] = {
        {"right", NeighbourSide::Right, imageAt(1, 100, 0), 90, 50, 110, 50, 9},
        {"below", NeighbourSide::Below, imageAt(1, 0, 100), 50, 90, 50, 110, 9},
        {"other end outside the neighbour", NeighbourSide::Right, imageAt(1, 100, 0), 90, 50, 110, 150, 0},
        {"edge crossed beside the neighbour", NeighbourSide::Right, imageAt(1, 100, 60), 90, 50, 110, 70, 0},
        {"parallel to the edge", NeighbourSide::Above, imageAt(1, 100, 0), 90, 50, 110, 50, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> pixels(200 * 200, 0u);
        drawPairLine({pixels.data(), 200, 200}, imageAt(0, 0, 0), c.neighbour, c.side, c.px, c.py, c.qx, c.qy, 7u);
        EXPECT_EQ(c.drawn, std::count(pixels.begin(), pixels.end(), 7u));
    }
}

// Coordinates from project data may be NaN or far out of range: they are
// held to the pixel range before they become integers, so the bound tests
// refuse them, and rectangles larger than the target never write outside
// it.
TEST_F(MatchOverlayFixture, WildCoordinatesAreHeldBeforeTheBoundTests)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = 1e30f;
    flags = kShowSharedTiePoints;
    entry->tiePoints[{10, 11}] = {pairRecord(nan, 0.0f, 0.0f, 0.0f), pairRecord(huge, 0.0f, 0.0f, 0.0f),
                                  pairRecord(0.0f, -huge, 0.0f, 0.0f)};
    ASSERT_EQ(S_OK, draw(10, 11));
    const int limit = 1 << 30;
    // 1e30 · 100 + 50 is held at 2^30, and the record with the negative y sorts first. The lines
    // are still reported, but no pixel is written.
    const std::vector<Line> expected = {{50, -limit, 150, 50, kSharedTiePointColours[1]},
                                        {limit, 50, 150, 50, kSharedTiePointColours[1]}};
    EXPECT_EQ(expected, lines);
    EXPECT_EQ(0, std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != 0; }));

    PairImageLayout self = imageAt(10, 0, 0);
    self.a = 1e300;
    lines.clear();
    entry->tiePoints[{10, 11}] = {pairRecord(0.4f, 0.0f, 0.0f, 0.0f)};
    // Pair (10, 11) is still cached with the earlier records; without this reset the draw would
    // not see the new one.
    bool handled = false;
    (void)cache()->onAppEvent(kAppEventComponentAdded, nullptr, &handled);
    ASSERT_EQ(S_OK, cache()->drawPair(self, imageAt(11, 100, 0), NeighbourSide::Right, target()));
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(limit, lines[0].px);

    // A rectangle reaching past a 10 x 10 target: the line is cut at the
    // target, and the guard words after it stay untouched.
    std::vector<std::uint32_t> small(10 * 10 + 16, 0u);
    PairImageLayout wide = imageAt(0, -50, -50);
    wide.x1 = 1000;
    // The images meet at x = 1000, far past the target, so the line from x = 5 fills 5 to 9, five
    // pixels.
    drawPairLine({small.data(), 10, 10}, wide, imageAt(1, 1000, -50), NeighbourSide::Right, 5, 5, 1001, 5, 7u);
    EXPECT_EQ(5, std::count(small.begin(), small.end(), 7u));
    EXPECT_EQ(0, std::count(small.begin() + 100, small.end(), 7u));
}

// A registry record on the screen: a 100 x 100 view at (left, top) whose
// image maps by 100 about the view's centre.
ImageViewContext screenRecord(std::int32_t input, std::int32_t left, std::int32_t top)
{
    ImageViewContext record;
    record.imageIndex = input;
    record.rect = {left, top, left + 100, top + 100};
    const double matrix[6] = {100.0, 0.0, 0.0, 100.0, left + 50.0, top + 50.0};
    for (int i = 0; i < 6; ++i)
        record.matrix[i] = matrix[i];
    return record;
}

// The registry hands screen records; drawn into the first view's canvas
// they give the lines of the same layout in client pixels.
TEST_F(MatchOverlayFixture, RegistryRecordsDrawAsTheirLayoutInTheFirstViewsCanvas)
{
    entry->tiePoints[{10, 11}] = {pairRecord(0.25f, 0.25f, -0.25f, 0.25f), pairRecord(0.0f, -0.25f, -0.5f, -0.25f)};
    entry->matches[{10, 11}] = {pairRecord(0.125f, 0.125f, -0.375f, 0.125f)};
    ASSERT_EQ(S_OK, draw(10, 11));
    const std::vector<Line> direct = lines;
    const std::vector<std::uint32_t> directPixels = pixels;
    ASSERT_EQ(3u, direct.size());

    lines.clear();
    pixels.assign(pixels.size(), 0u);
    ImageDrawContext paint{pixels.data(), 200, 100, nullptr};
    // Taking the first view's origin (300, 40) off both records gives images at (0, 0) and (100,
    // 0), the layout the direct draw used.
    const ImageViewContext self = screenRecord(10, 300, 40);
    const ImageViewContext right = screenRecord(11, 400, 40);
    ASSERT_EQ(S_OK, overlay->drawPairOverlay(self, right, ImageViewSide::Right, &paint));
    EXPECT_EQ(direct, lines);
    EXPECT_EQ(directPixels, pixels);

    // A side the registry never names, or no canvas, draws nothing.
    lines.clear();
    EXPECT_EQ(E_INVALIDARG, overlay->drawPairOverlay(self, right, 4, &paint));
    EXPECT_EQ(E_INVALIDARG, overlay->drawPairOverlay(self, right, -1, &paint));
    EXPECT_EQ(E_INVALIDARG, overlay->drawPairOverlay(self, right, ImageViewSide::Right, nullptr));
    EXPECT_TRUE(lines.empty());

    // The registry's events reach the cache.
    bool repaint = false;
    EXPECT_EQ(S_FALSE, overlay->onEvent(kAppEventComponentListChanged, nullptr, &repaint));
    EXPECT_TRUE(repaint);
    EXPECT_EQ(-1, cache()->cachedPair(0).first);
}

// The overlay identity and the registry's face are one object with one
// table: asking for either gives the drawer.
TEST_F(MatchOverlayFixture, TheOverlayIdentityAnswersTheRegistrysDrawer)
{
    void* face = nullptr;
    ASSERT_EQ(S_OK, overlay->QueryInterface(IImageViewOverlay::IID_, &face));
    // Both sides are brought to the same interface type before comparing, since the pointers of
    // one object can differ between its bases.
    EXPECT_EQ(static_cast<IImageViewOverlay*>(overlay.get()), static_cast<IImageViewOverlay*>(face));
    // The raw pointer carries a reference that no holder releases.
    static_cast<IUnknown*>(face)->Release();
    Holder<IMatchOverlay> identity;
    EXPECT_EQ(S_OK, overlay->QueryInterface(IMatchOverlay::IID_, reinterpret_cast<void**>(identity.put())));
}

TEST(MatchOverlayRegistration, TheOverlayComesWithTheFirstListShownAndGoesWithTheLast)
{
    std::vector<std::string> calls;
    MatchOverlayRegistration registry;
    registry.add = [&calls](IImageViewOverlayDrawer* overlay) {
        Holder<IMatchOverlay> identity;
        EXPECT_EQ(S_OK, overlay->QueryInterface(IMatchOverlay::IID_, reinterpret_cast<void**>(identity.put())));
        calls.push_back("add");
        return S_OK;
    };
    registry.remove = [&calls](const IID& identity) {
        EXPECT_TRUE(identity == IMatchOverlay::IID_);
        calls.push_back("remove");
        return S_OK;
    };
    // What counts is whether either list is shown before and after: a change from one list to both
    // or back leaves the overlay in place and answers S_FALSE. The bit 0x8 belongs to neither list
    // and must not count as one.
    const struct {
        std::uint32_t before, after;
        const char* call;
    } cases[] = {
        {0x0, kShowSharedTiePoints, "add"},
        {kShowSharedTiePoints, kShowSharedTiePoints | kShowImageMatches, nullptr},
        {kShowSharedTiePoints | kShowImageMatches, kShowImageMatches, nullptr},
        {kShowImageMatches | 0x8, 0x8, "remove"},
        {0x8, 0x0, nullptr},
    };
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_EQ(c.call ? S_OK : S_FALSE, updateMatchOverlayRegistration(c.before, c.after, registry, {}));
        EXPECT_EQ(c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}, calls)
            << c.before << " -> " << c.after;
    }
}

} // namespace
} // namespace vm
