/*
 * Checks an elevation scale with two draggable handles: its layout, its label texts, its drawing
 * into a pixel buffer, and the way drags become a display range on the content. The overlay keeps
 * one entry per view key, with handle positions as fractions of the view height and the values
 * that belong to them. The first draw of a view creates that entry, so the tests draw before they
 * drag or look at it. A drag is a press, a move given to two methods, and a release, and the
 * content records each range it is given. Whether a range change is still waiting to be seen is
 * state shared by all overlays, which the fixture clears at the start.
 */
#include "applications/ui/views2d/ortho_elevation_scale.h"

#include "applications/ui/views2d/tests/overlay_painter_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace vm {
namespace {

using testing::OverlayRecorder;

class FakeScaleContent final : public OrthoScaleContent {
public:
    const void* projection() override { return shownProjection; }
    bool isGeoreferenced() override { return true; }
    HRESULT unitsText(std::u16string* out) override
    {
        // The text is filled in even when the result is a failure, so a test can tell that the
        // overlay goes by the result and drops the text.
        out->assign(1, u'm');
        return unitsResult;
    }
    std::int32_t layerKind() override { return kind; }
    HRESULT layerMinimum(double* out) override
    {
        *out = low;
        return S_OK;
    }
    HRESULT layerMaximum(double* out) override
    {
        *out = high;
        return S_OK;
    }
    HRESULT setDisplayRange(double l, double h) override
    {
        ranges.emplace_back(l, h);
        return S_OK;
    }
    // Gives back the latest range set and fails before there is one, so the overlay's reading back
    // can be checked against its writing.
    HRESULT displayRange(double* lower, double* upper) override
    {
        if (ranges.empty())
            return E_FAIL;
        *lower = ranges.back().first;
        *upper = ranges.back().second;
        return S_OK;
    }
    // Only the rectangle is kept; the size of the list tells how often the scale was really drawn.
    void drawColourBar(const ViewRect& rect) override { bars.push_back(rect); }

    int projectionTag = 0;
    const void* shownProjection = &projectionTag;
    HRESULT unitsResult = S_OK;
    std::int32_t kind = kOrthoValueLayerKind;
    double low = 0.0;
    double high = 300.0;
    std::vector<std::pair<double, double>> ranges;
    std::vector<ViewRect> bars;
};

// One 400 × 300 view: bar at x 385, handles travel from row 40 to row 260.
class ScaleFixture : public ::testing::Test {
protected:
    // The same content is served for whatever view is asked for, so tests with several keys differ
    // only in the key.
    ScaleFixture()
        : overlay([this](const OrthoOverlayView&) { return content; },
                  [this](std::uint32_t code) { announced.push_back(code); })
    {
        view.key = &viewTag;
        view.rect = {0, 0, 400, 300};
        // Clears an announcement that an earlier test may have left pending; otherwise the first
        // drag here would announce nothing.
        overlay.onAppEvent(kOrthoRangeSeenEvent);
    }

    ElevationScaleEvent eventAt(std::int32_t x, std::int32_t y, ScaleEventKind kind, bool down)
    {
        ElevationScaleEvent event;
        event.view = view;
        event.x = x;
        event.y = y;
        event.kind = kind;
        event.buttonDown = down;
        // Capture and release move one counter in opposite directions, so it is back at 0 only
        // when they balance.
        event.capture = [this] { ++captures; };
        event.releaseCapture = [this] { --captures; };
        // Counts only the repaints that ask for the background to be erased.
        event.invalidate = [this](bool erase) { erases += erase ? 1 : 0; };
        return event;
    }

    // Presses the handle at row `from`, drags it to row `to` and lets go.
    void drag(std::int32_t from, std::int32_t to)
    {
        // Column 372 lies within reach of both handles, so the row alone decides which one is
        // taken.
        EXPECT_EQ(overlay.onInput(eventAt(372, from, ScaleEventKind::Press, true)), kElevationScaleClaim);
        // The move goes to both methods, the view change first and the input second. The overlay
        // claims the input while the button is held and gives the claim up on release.
        overlay.onViewChanged(eventAt(372, to, ScaleEventKind::Move, true));
        EXPECT_EQ(overlay.onInput(eventAt(372, to, ScaleEventKind::Move, true)), kElevationScaleClaim);
        EXPECT_EQ(overlay.onInput(eventAt(372, to, ScaleEventKind::Release, false)), 0u);
    }

    // Leaves the painter and the handle callback unset, so a draw has to cope with a surface that
    // offers text only.
    ElevationScaleSurface textOnly()
    {
        ElevationScaleSurface surface;
        surface.text = &recorder;
        return surface;
    }

    // Needs an earlier draw of the fixture's view: without an entry the pointer is null. The entry
    // is looked up at each call, so it shows the state after the latest drag.
    const ScaleCacheEntry& entry() { return *overlay.entryOf(&viewTag); }

    int viewTag = 0;
    OrthoOverlayView view;
    // The content and the announcement list stand before the overlay, so they are destroyed after
    // it and its callbacks do not outlive what they use.
    std::shared_ptr<FakeScaleContent> content = std::make_shared<FakeScaleContent>();
    std::vector<std::uint32_t> announced;
    ElevationScaleOverlay overlay;
    OverlayRecorder recorder;
    int captures = 0;
    int erases = 0;
};

TEST(ElevationScaleLayout, FractionsAndValues)
{
    // The results are fractions of the view. In pixels, the bar is 15 from the right edge, the
    // travel leaves 40 free at the top and the bottom, and the handles stay 15 apart.
    const ElevationScaleLayout layout = elevationScaleLayout(400.0f, 300.0f);
    EXPECT_FLOAT_EQ(layout.barX, 385.0f / 400.0f);
    EXPECT_FLOAT_EQ(layout.top, 40.0f / 300.0f);
    EXPECT_FLOAT_EQ(layout.bottom, 260.0f / 300.0f);
    EXPECT_FLOAT_EQ(layout.gap, 15.0f / 300.0f);
    // Takes a pixel row and gives a fraction, held within the travel: row 150 of 300 becomes 0.5,
    // while rows −50 and 900 end at the top and bottom limits.
    EXPECT_FLOAT_EQ(placeScaleHandle(layout, -50.0f), layout.top);
    EXPECT_FLOAT_EQ(placeScaleHandle(layout, 150.0f), 0.5f);
    EXPECT_FLOAT_EQ(placeScaleHandle(layout, 900.0f), layout.bottom);
    // Values grow upwards, so the top of the travel is the maximum. Halfway, (260 − 150) / 220 =
    // 0.5 of the range 10 to 110, which gives 60.
    EXPECT_NEAR(elevationScaleValue(layout, layout.top, 10.0, 110.0), 110.0, 1e-5);
    EXPECT_NEAR(elevationScaleValue(layout, layout.bottom, 10.0, 110.0), 10.0, 1e-5);
    EXPECT_NEAR(elevationScaleValue(layout, 0.5f, 10.0, 110.0), 60.0, 1e-5);
}

TEST(ElevationScaleLabels, DecimalsFollowTheStepPerColour)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double range;
        int decimals;
        const char16_t* label;
    } cases[] = {
        {300.0, 0, u"12 m"},   {100.0, 1, u"12.7 m"}, {10.0, 2, u"12.70 m"},
        {1.0, 3, u"12.700 m"}, {0.0, 1, u"12.7 m"},   {1e-300, 12, u"12.700000000000 m"},
        {nan, -1, u"\u2014"},  {inf, -1, u"\u2014"},
    };
    // The range is divided by 255 to get the step that sets the decimals: 300 gives about 1.18 and
    // needs none, 100 gives 0.39 and needs one, 10 gives 0.039 and needs two. A zero step falls
    // back to one decimal, a tiny one ends at 12, and a non-finite one gives −1, which the
    // formatter turns into a dash.
    for (const auto& c : cases) {
        const int decimals = elevationLabelDecimals(c.range / 255.0);
        EXPECT_EQ(decimals, c.decimals) << c.range;
        EXPECT_EQ(formatElevationLabel(12.7, decimals, u"m"), c.label) << c.range;
    }
    // The sign of the step does not matter, so a reversed range gets the same decimals.
    EXPECT_EQ(elevationLabelDecimals(-300.0 / 255.0), 0);
    // Surplus digits are cut off towards zero, not rounded: −3.7 becomes −3, as 12.7 becomes 12
    // above.
    EXPECT_EQ(formatElevationLabel(-3.7, 0, u"m"), u"-3 m");
    EXPECT_EQ(formatElevationLabel(nan, 2, u"m"), u"\u2014");
    // A value beyond the 32-bit integer range still has to come out in plain digits, without an
    // exponent.
    EXPECT_EQ(formatElevationLabel(1e12, 0, u"m"), u"1000000000000 m");
}

TEST(ElevationScaleBufferSurface, DotsEveryOtherPixelAndKeysTheHandles)
{
    std::vector<std::uint32_t> pixels(20 * 20, 0u);
    const PixelBuffer buffer{pixels.data(), 20, 20};
    const ElevationScaleSurface surface = elevationScaleBufferSurface(buffer, elevationHandleStrip(), nullptr, nullptr);
    // The end point is excluded, so dots fall on rows 2, 4, 6 and 8. The low byte of the colour
    // moves to bits 16 to 23 of the pixel and the top byte is set to 0xFF, hence 0xFFFF0000 below.
    surface.dottedLine({3, 2}, {3, 9}, 0x0000FFu);
    for (int y = 0; y < 20; ++y) {
        const bool dot = y >= 2 && y < 9 && y % 2 == 0;
        EXPECT_EQ(pixels[3 + 20 * y], dot ? 0xFFFF0000u : 0u) << y;
    }
    // Far outside the buffer, and a line of length 0: nothing, no hang.
    surface.dottedLine({-2000000000, 5}, {2000000000, 5}, 0xFFFFFFu);
    surface.dottedLine({7, 7}, {7, 7}, 0xFFFFFFu);

    std::fill(pixels.begin(), pixels.end(), 0u);
    // Starting at column 16 of 20 leaves four columns, 16 to 19, for the image. Row 13 is the
    // fourth row of the handle, whose top is row 10.
    surface.handle(16, 10, 8);
    // Only the white wedge lands, clipped at the right edge: its row at
    // mid-height spans the image, its top row two pixels.
    EXPECT_EQ(pixels[16 + 20 * 13], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[19 + 20 * 13], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[17 + 20 * 10], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[18 + 20 * 10], 0u);
    std::size_t set = 0;
    // The exact shape is left open, but each pixel must be untouched or opaque white; a key colour
    // copied along with the image would show up here.
    for (std::uint32_t p : pixels) {
        EXPECT_TRUE(p == 0u || p == 0xFFFFFFFFu);
        set += p != 0u;
    }
    EXPECT_GT(set, 0u);
    // These calls only have to return; the second one lies wholly outside the buffer.
    surface.handle(0, 0, 9);
    surface.handle(-100, 300, 0);
}

TEST_F(ScaleFixture, FirstLookSpansTheFullRangeAndDrawsBarHandlesAndLabels)
{
    int handles = 0;
    ElevationScaleSurface surface;
    surface.painter = &recorder;
    surface.text = &recorder;
    surface.handle = [&](std::int32_t x, std::int32_t y, std::int32_t source) {
        // The image is placed by its top left corner, three rows above the handle's own row: 40 −
        // 3 = 37 and 260 − 3 = 257.
        EXPECT_EQ(x, 369);
        EXPECT_TRUE(y == 37 || y == 257) << y;
        EXPECT_EQ(source, 0);
        ++handles;
    };
    EXPECT_EQ(overlay.draw(view, surface), S_OK);
    ASSERT_EQ(content->ranges.size(), 1u);
    // Nobody has set a range yet, so the first draw applies the layer's own minimum and maximum.
    EXPECT_NEAR(content->ranges[0].first, 0.0, 1e-4);
    EXPECT_NEAR(content->ranges[0].second, 300.0, 1e-4);
    ASSERT_EQ(content->bars.size(), 1u);
    // Five pixels to each side of column 385, and from the upper handle's row to the lower one's.
    EXPECT_EQ(content->bars[0], (ViewRect{380, 40, 390, 260}));
    EXPECT_EQ(handles, 2);
    // Two labels with two copies each; the odd indices hold the white copies.
    ASSERT_EQ(recorder.texts.size(), 4u);
    EXPECT_EQ(recorder.texts[1].text, u"300 m");
    EXPECT_EQ(recorder.texts[3].text, u"0 m");
    // Right-aligned against (xu − 17, yu − 2), the white copy lifted by one.
    EXPECT_EQ(recorder.texts[0].rect, (ViewRect{358, 34, 369, 46}));
    EXPECT_EQ(recorder.texts[1].rect, (ViewRect{357, 33, 368, 45}));
}

TEST_F(ScaleFixture, HandlesKeepTheirGapAndTheTopLimit)
{
    // A surface with nothing set draws nothing visible but still creates the entry that the drags
    // need.
    overlay.draw(view, {});
    // The upper handle dragged below the lower one stops 15 rows above it.
    drag(40, 290);
    EXPECT_NEAR(entry().upperY * 300.0f, 245.0f, 1e-3);
    // The lower handle cannot pass it either.
    drag(260, 100);
    // With the upper handle at 245, the highest place left for the lower one is 245 + 15 = 260,
    // where it already stands.
    EXPECT_NEAR(entry().lowerY * 300.0f, 260.0f, 1e-3);
    // Dragged past the top, the upper handle stops 40 rows down.
    drag(245, -30);
    EXPECT_NEAR(entry().upperY * 300.0f, 40.0f, 1e-3);
    EXPECT_EQ(captures, 0);
    EXPECT_EQ(overlay.dragState(), ElevationScaleOverlay::Idle);
}

TEST_F(ScaleFixture, DraggedRangeIsSetAndReadBack)
{
    overlay.draw(view, {});
    drag(260, 150);
    // Row 150 is the middle of the travel: half of 0..300.
    ASSERT_FALSE(content->ranges.empty());
    // Tolerances are needed because the positions are kept as float fractions of the height.
    EXPECT_NEAR(content->ranges.back().first, 150.0, 1e-3);
    EXPECT_NEAR(content->ranges.back().second, 300.0, 1e-3);
    // The entry must agree with what the content reports back, not only with what was sent to it.
    EXPECT_NEAR(entry().lowerValue, 150.0, 1e-3);
    EXPECT_NEAR(entry().upperValue, 300.0, 1e-3);
    EXPECT_GT(erases, 0);
}

TEST_F(ScaleFixture, RangeChangesAreAnnouncedOnceUntilSeen)
{
    overlay.draw(view, {});
    drag(260, 200);
    // The first drag left its announcement pending, so this one changes the range without
    // announcing it again.
    drag(200, 150);
    EXPECT_EQ(announced, (std::vector<std::uint32_t>{kOrthoRangeChangedEvent}));
    EXPECT_EQ(overlay.onAppEvent(kOrthoRangeSeenEvent), S_OK);
    EXPECT_FALSE(ElevationScaleOverlay::announcementPending());
    // A code other than the expected one is refused and does not count as seen.
    EXPECT_EQ(overlay.onAppEvent(0x5097), E_FAIL);
    drag(150, 120);
    EXPECT_EQ(announced.size(), 2u);
}

TEST_F(ScaleFixture, PointerOverAHandleIsHotOnlyNearIt)
{
    overlay.draw(view, {});
    const struct {
        std::int32_t x, y, hit;
    } cases[] = {{372, 40, 1}, {375, 43, 1}, {376, 44, 0}, {378, 40, 0}, {372, 260, 2}, {372, 150, 0}};
    // The hit area reaches at least three pixels from the handle's centre: (375, 43) is inside,
    // (376, 44) is not. The result is 1 for the upper handle, 2 for the lower and 0 for neither.
    for (const auto& c : cases)
        EXPECT_EQ(overlay.hitHandle(eventAt(c.x, c.y, ScaleEventKind::Move, false)), c.hit) << c.x << "," << c.y;
    // Moving over a handle claims nothing; pressing it captures the mouse.
    EXPECT_EQ(overlay.onInput(eventAt(372, 40, ScaleEventKind::Move, false)), 0u);
    EXPECT_EQ(overlay.dragState(), ElevationScaleOverlay::OverUpper);
    // The press looks at its own position again: the state still says the pointer is over the
    // upper handle, yet the lower one is taken.
    EXPECT_EQ(overlay.onInput(eventAt(372, 260, ScaleEventKind::Press, true)), kElevationScaleClaim);
    EXPECT_EQ(overlay.dragState(), ElevationScaleOverlay::DraggingLower);
    EXPECT_EQ(captures, 1);
}

TEST_F(ScaleFixture, SmallViewsAndTheImageLayerShowNoScale)
{
    int smallTag = 0;
    // One side of 99 is enough to hide the scale, even when the other is large.
    for (const ViewRect rect : {ViewRect{0, 0, 99, 300}, ViewRect{0, 0, 400, 99}}) {
        OrthoOverlayView small = view;
        small.key = &smallTag;
        small.rect = rect;
        overlay.draw(small, textOnly());
    }
    EXPECT_TRUE(content->bars.empty());

    overlay.draw(view, {});
    drag(260, 150);
    content->kind = 2;
    overlay.draw(view, textOnly());
    // Still the single bar from the draw before the layer changed.
    EXPECT_EQ(content->bars.size(), 1u);
    // Row 150 is where the lower handle was left, so without the layer check this would be a hit.
    EXPECT_EQ(overlay.hitHandle(eventAt(372, 150, ScaleEventKind::Move, false)), 0);
    // Back on a value layer, the handles stand where they were.
    content->kind = kOrthoValueLayerKind;
    overlay.draw(view, {});
    ASSERT_EQ(content->bars.size(), 2u);
    EXPECT_EQ(content->bars[1], (ViewRect{380, 40, 390, 150}));
}

TEST_F(ScaleFixture, AnotherProjectionOrAResetStartsAtTheFullRange)
{
    overlay.draw(view, {});
    drag(260, 150);
    int other = 0;
    content->shownProjection = &other;
    overlay.draw(view, {});
    // A new projection address sends the dragged handle back from row 150 to the bottom of the
    // travel.
    EXPECT_NEAR(entry().lowerY * 300.0f, 260.0f, 1e-3);

    drag(260, 150);
    // A view made where a view went does not inherit its handles.
    resetElevationScaleEntry(&viewTag);
    EXPECT_EQ(overlay.entryOf(&viewTag), nullptr);
    overlay.draw(view, {});
    EXPECT_NEAR(entry().lowerY * 300.0f, 260.0f, 1e-3);
}

TEST_F(ScaleFixture, UnitsFailureLeavesTheEntryInvalidButDrawn)
{
    content->unitsResult = E_FAIL;
    overlay.draw(view, textOnly());
    // The entry exists with its handle positions, but the failed units keep it invalid and no
    // range reaches the content.
    EXPECT_FALSE(entry().valid);
    EXPECT_TRUE(entry().units.empty());
    EXPECT_TRUE(content->ranges.empty());
    EXPECT_EQ(content->bars.size(), 1u);
    // A later look applies the range.
    overlay.draw(view, {});
    // The units still fail at this point, so applying the range does not depend on their recovery.
    EXPECT_EQ(content->ranges.size(), 1u);
}

// Sixteen views fill the cache; a seventeenth takes the entry of the
// least use, the first one on a tie, and the others keep theirs.
TEST_F(ScaleFixture, ASeventeenthViewTakesTheFirstEntryOfTheLeastUse)
{
    int keys[17] = {};
    OrthoOverlayView other = view;
    for (int i = 0; i < 16; ++i) {
        other.key = &keys[i];
        ASSERT_EQ(overlay.draw(other, {}), S_OK);
    }
    // Views 0 and 1 are drawn again: views 2 to 15 have the least use.
    for (int i : {0, 1}) {
        other.key = &keys[i];
        ASSERT_EQ(overlay.draw(other, {}), S_OK);
    }
    other.key = &keys[16];
    // Views 2 to 15 tie at one use each, and the first of them, view 2, has to give way.
    ASSERT_EQ(overlay.draw(other, {}), S_OK);
    ASSERT_NE(overlay.entryOf(&keys[16]), nullptr);
    EXPECT_EQ(overlay.entryOf(&keys[2]), nullptr);
    for (int i : {0, 1, 3, 15})
        EXPECT_NE(overlay.entryOf(&keys[i]), nullptr) << i;
    // The taken entry starts afresh for its new view but keeps counting.
    EXPECT_EQ(overlay.entryOf(&keys[16])->useCount, 2u);
}

} // namespace
} // namespace vm
