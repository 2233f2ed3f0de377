/*
 * Drives the cursor readout overlay with a scripted content and a recording painter, and checks
 * the text lines, colours and rectangles that come out. A test maps a view key to a fake content,
 * sends pointer events to the overlay, then draws and looks at the recorder or at the record held
 * for that key. Entries are found by the address used as view key and are tied to a projection
 * pointer, so eviction, reset and a change of projection are covered too. The enabled flag and the
 * list of ruler resets are shared by the whole program, so the tests that use them restore or
 * clear them.
 */
#include "applications/ui/views2d/ortho_cursor_readout.h"
#include "applications/ui/views2d/ortho_measure_tool.h"

#include "applications/ui/views2d/ortho_elevation_scale.h"
#include "applications/ui/views2d/tests/overlay_painter_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace vm {

// The ruler's reset as the view hosts reach it; this stub, linked before
// the overlays' library, stands in for the ruler's and records the keys.
std::vector<const void*> gMeasureResets;
// Defined outside the unnamed namespace because it needs external linkage for the library's call
// to bind to it.
void resetOrthoMeasureEntry(const void* viewKey) { gMeasureResets.push_back(viewKey); }

namespace {

using testing::OverlayRecorder;

// A content whose pixel (x, y) with depth d lies at world (x, y, d), and
// whose GPS point is the world point shifted by (1, 2, 3).
class FakeReadoutContent final : public OrthoReadoutContent {
public:
    const void* projection() override { return shownProjection; }
    bool isGeoreferenced() override { return georeferenced; }
    HRESULT unitsText(std::u16string* out) override
    {
        *out = units;
        return S_OK;
    }
    HRESULT systemName(std::u16string* out) override
    {
        *out = u"UTM 33N";
        return S_OK;
    }
    HRESULT readCursorValue(const std::shared_ptr<OrthoReadoutLevelListener>& l, std::int32_t x, std::int32_t y,
                            OrthoCursorRecord* record) override
    {
        // Keeping the listener lets a test play the loader itself and report a level at the moment
        // it chooses.
        listener = l;
        ++reads;
        record->x = static_cast<float>(x);
        record->y = static_cast<float>(y);
        // The position is filled in even when the depth is not loaded; negative infinity then
        // marks the depth as absent.
        record->depth = valueLoaded ? value : -std::numeric_limits<float>::infinity();
        record->level = 0;
        return S_OK;
    }
    // Each halving of the zoom raises the level by one: 1.0 gives 0, 0.5 gives 1, 0.25 gives 2.
    // Only the horizontal zoom counts.
    std::uint32_t pyramidLevelForZoom(double zoomX, double) override
    {
        return static_cast<std::uint32_t>(std::lround(-std::log2(zoomX)));
    }
    // The level is logged whether or not a value is there, and the call succeeds either way.
    // Without a value the record stays untouched, so the caller has to judge by the depth and not
    // by the result.
    HRESULT readValueAtLevel(std::uint32_t level, OrthoCursorRecord* record) override
    {
        levelsRead.push_back(level);
        if (valueLoaded) {
            record->depth = value;
            record->level = level;
        }
        return S_OK;
    }
    HRESULT pixelToWorld(double x, double y, double depth, OrthoWorldPoint* out) override
    {
        *out = {x, y, depth};
        return S_OK;
    }
    bool hasCoordinateSystem() override { return withSystem; }
    bool isGeographic() override { return geographic; }
    HRESULT toCommonFrame(const OrthoWorldPoint& point, OrthoWorldPoint* out) override
    {
        *out = point;
        return S_OK;
    }
    HRESULT commonFrameToGps(const OrthoWorldPoint& point, OrthoWorldPoint* out) override
    {
        *out = {point.x + 1.0, point.y + 2.0, point.z + 3.0};
        return S_OK;
    }

    // Only the address is used, as an identity that differs from one content to the next; the
    // number itself is never read.
    int projectionTag = 0;
    const void* shownProjection = &projectionTag;
    bool georeferenced = false;
    bool withSystem = false;
    bool geographic = false;
    bool valueLoaded = true;
    float value = 3.0f;
    std::u16string units;
    int reads = 0;
    std::vector<std::uint32_t> levelsRead;
    std::shared_ptr<OrthoReadoutLevelListener> listener;
};

// Views are told apart by their key; each shows the content mapped to it.
class ReadoutFixture : public ::testing::Test {
protected:
    // The lookup runs against the map at each call, so a test can add contents after the overlay
    // has been built. An unknown key yields a null content.
    ReadoutFixture()
        : overlay([this](const OrthoOverlayView& view) -> std::shared_ptr<OrthoReadoutContent> {
              auto found = contents.find(view.key);
              return found == contents.end() ? nullptr : found->second;
          })
    {
    }

    OrthoOverlayView viewOf(const void* key, std::int32_t width = 800, std::int32_t height = 600)
    {
        OrthoOverlayView view;
        view.key = key;
        view.rect = {0, 0, width, height};
        return view;
    }

    // Arms the overlay and moves the pointer to (x, y) of the view.
    void moveTo(const OrthoOverlayView& view, std::int32_t x, std::int32_t y)
    {
        OrthoReadoutEvent event;
        event.view = view;
        event.x = x;
        event.y = y;
        event.move = true;
        event.window.invalidate = [this](bool) { ++repaints; };
        // Sent twice because the first event an overlay gets only arms it and reads nothing; the
        // second, with the same position, leads to the read.
        overlay.onInput(event);
        overlay.onInput(event);
    }

    // Declared before the overlay so that it is built earlier and destroyed later than the
    // callback that searches it.
    std::map<const void*, std::shared_ptr<FakeReadoutContent>> contents;
    CursorReadoutOverlay overlay;
    OverlayRecorder recorder;
    int repaints = 0;
};

TEST_F(ReadoutFixture, LocalProjectionShowsOneLineAtTheBottomLeft)
{
    // A local variable serves as view key: its address is unique while the test runs.
    int key = 0;
    contents[&key] = std::make_shared<FakeReadoutContent>();
    const OrthoOverlayView view = viewOf(&key);
    moveTo(view, 1, 2);
    EXPECT_EQ(overlay.draw(view, &recorder), S_OK);
    ASSERT_EQ(recorder.texts.size(), 2u);
    // Pixel (1, 2) with depth 3 lies at world (1, 2, 3). Without units the numbers stand alone,
    // with three decimals.
    EXPECT_EQ(recorder.texts[1].text, u"( Global: 1.000, 2.000, 3.000 ) ");
    EXPECT_EQ(recorder.texts[1].colour, 0xFFFFFFu);
    // Each line is recorded twice, first a black copy shifted by one pixel, then the white one
    // over it. The white text is measured as 10 by 10 and keeps 10 pixels from the left and the
    // bottom: 600 − 10 = 590 for its bottom edge, 580 for its top.
    EXPECT_EQ(recorder.texts[1].rect, (ViewRect{10, 580, 20, 590}));
    EXPECT_EQ(recorder.texts[0].colour, 0x000000u);
    EXPECT_EQ(recorder.texts[0].rect, (ViewRect{11, 581, 21, 591}));
}

TEST_F(ReadoutFixture, GeographicSystemShowsDmsTextsAndTheGpsLineAbove)
{
    int key = 0;
    auto content = std::make_shared<FakeReadoutContent>();
    content->georeferenced = true;
    content->withSystem = true;
    content->geographic = true;
    content->units = u"m";
    contents[&key] = content;
    const OrthoOverlayView view = viewOf(&key);
    moveTo(view, 11, 48);
    EXPECT_EQ(overlay.draw(view, &recorder), S_OK);
    ASSERT_EQ(recorder.texts.size(), 4u);
    // The latitude comes first and is taken from y, so the pointer at (11, 48) reads N48 and then
    // E11. The height keeps one decimal and is the only number followed by the unit.
    EXPECT_EQ(recorder.texts[1].text, u"( UTM 33N: N48,0,0.000000; E11,0,0.000000; 3.0 m )");
    // The fake GPS shift is added before formatting: 48 + 2 = 50 north, 11 + 1 = 12 east, 3 + 3 =
    // 6 high.
    EXPECT_EQ(recorder.texts[3].text, u"( GPS: N50,0,0.000000; E12,0,0.000000; 6.0 m )");
    EXPECT_EQ(recorder.texts[3].rect.bottom, recorder.texts[1].rect.top);
}

TEST_F(ReadoutFixture, NarrowViewLeavesTheGpsLineOut)
{
    int key = 0;
    auto content = std::make_shared<FakeReadoutContent>();
    content->withSystem = true;
    contents[&key] = content;
    // The measured lines are 10 wide: the GPS line ends at 20, which must
    // stay left of R − 100 = width − 110.
    for (const auto& [width, texts] : std::vector<std::pair<std::int32_t, std::size_t>>{{130, 2}, {131, 4}}) {
        // A new recorder for each width keeps the counts apart. At width 130 the limit is 20 and a
        // line ending at 20 is not left of it; at 131 the limit is 21 and the second pair of texts
        // appears.
        OverlayRecorder lines;
        const OrthoOverlayView view = viewOf(&key, width);
        moveTo(view, 1, 1);
        overlay.draw(view, &lines);
        EXPECT_EQ(lines.texts.size(), texts) << width;
    }
}

TEST(ReadoutText, NonFiniteValuesShowADash)
{
    // Each number is replaced by the dash on its own, so one bad coordinate does not hide the
    // others.
    EXPECT_EQ(formatReadoutLine(u"Global", {1.0, std::nan(""), INFINITY}, u"", false),
              u"( Global: 1.000, \u2014, \u2014 ) ");
    EXPECT_EQ(formatReadoutLine(u"S", {1.0, 2.0, 3.0}, u"ft", false), u"( S: 1.000 ft, 2.000 ft, 3.000 ft ) ");
    // The missing x is the longitude, which is why the dash stands in second place, after the
    // latitude made from y.
    EXPECT_EQ(formatGpsLine({std::nan(""), 1.0, 2.0}, u"m"), u"( GPS: N1,0,0.000000; \u2014; 2.0 m )");
}

TEST_F(ReadoutFixture, NothingIsShownWithoutAValueOrBeforeTheFirstMove)
{
    int key = 0;
    auto content = std::make_shared<FakeReadoutContent>();
    contents[&key] = content;
    const OrthoOverlayView view = viewOf(&key);
    overlay.draw(view, &recorder);
    EXPECT_TRUE(recorder.texts.empty());

    // The first event only arms the overlay.
    OrthoReadoutEvent event;
    event.view = view;
    event.move = true;
    overlay.onInput(event);
    EXPECT_EQ(content->reads, 0);

    // Here the read itself succeeds but delivers the marker for no value, so the overlay has a
    // position and still must not show a line.
    content->value = kOrthoNoValue;
    moveTo(view, 4, 4);
    overlay.draw(view, &recorder);
    EXPECT_TRUE(recorder.texts.empty());
}

TEST_F(ReadoutFixture, ValueOfALevelStillLoadingIsShownWhenTheLevelArrives)
{
    int key = 0;
    auto content = std::make_shared<FakeReadoutContent>();
    content->valueLoaded = false;
    contents[&key] = content;
    const OrthoOverlayView view = viewOf(&key);
    moveTo(view, 5, 6);
    overlay.draw(view, &recorder);
    EXPECT_TRUE(recorder.texts.empty());
    ASSERT_TRUE(content->listener);
    // While the depth is missing, level 2 is wanted only with the first argument true.
    EXPECT_TRUE(content->listener->isLevelWanted(true, 2));
    EXPECT_FALSE(content->listener->isLevelWanted(false, 2));

    content->valueLoaded = true;
    // The arrival makes the overlay read the value at that very level into the record it already
    // has. The position 5, 6 comes from the earlier read, so the pointer need not move again.
    EXPECT_EQ(content->listener->onLevelAvailable(2), S_OK);
    EXPECT_EQ(content->levelsRead, (std::vector<std::uint32_t>{2}));
    // With the depth filled in, the same question now gets the opposite answer.
    EXPECT_FALSE(content->listener->isLevelWanted(true, 2));
    overlay.draw(view, &recorder);
    ASSERT_EQ(recorder.texts.size(), 2u);
    EXPECT_EQ(recorder.texts[1].text, u"( Global: 5.000, 6.000, 3.000 ) ");
    // A loaded value is not read again.
    content->listener->onLevelAvailable(3);
    EXPECT_EQ(content->levelsRead.size(), 1u);
}

TEST_F(ReadoutFixture, SecondPaneIsTriedWhenTheFirstShowsNoProjection)
{
    int first = 0;
    int second = 0;
    auto content = std::make_shared<FakeReadoutContent>();
    contents[&second] = content;
    OrthoOverlayView pane = viewOf(&second, 400, 300);
    pane.viewKind = 10;
    pane.rect = {400, 50, 800, 350};
    OrthoReadoutEvent event;
    // This key has no content in the map, so the overlay has to go on to the second pane.
    event.view = viewOf(&first);
    event.secondPane = &pane;
    event.x = 450;
    event.y = 70;
    event.move = true;
    event.window.invalidate = [this](bool erase) {
        EXPECT_FALSE(erase);
        ++repaints;
    };
    overlay.onInput(event);
    overlay.onInput(event);
    EXPECT_EQ(overlay.slotOf(&first), -1);
    ASSERT_NE(overlay.recordOf(&second), nullptr);
    // The record is relative to the pane's own corner: 450 − 400 = 50 across and 70 − 50 = 20
    // down.
    EXPECT_EQ(overlay.recordOf(&second)->x, 50.0f);
    EXPECT_EQ(overlay.recordOf(&second)->y, 20.0f);
    // Two events lead to one repaint, without erasing the background.
    EXPECT_EQ(repaints, 1);
}

TEST_F(ReadoutFixture, SeventeenthViewTakesTheLeastUsedEntry)
{
    int keys[17];
    auto content = std::make_shared<FakeReadoutContent>();
    for (int& key : keys)
        contents[&key] = content;
    for (int i = 0; i < 16; ++i) {
        // View i is looked up i + 2 times: view 0 is the least used.
        for (int n = 0; n < i + 2; ++n)
            overlay.draw(viewOf(&keys[i]), nullptr);
    }
    // Remembered before the cache overflows, so that the test can tell a reused slot from a merely
    // missing entry.
    const int slotOfFirst = overlay.slotOf(&keys[0]);
    ASSERT_GE(slotOfFirst, 0);
    // No slot is free now. View 0 has two lookups and view 1 already three, so the newcomer has to
    // land in the slot of view 0. A draw counts as a lookup even with a null painter.
    overlay.draw(viewOf(&keys[16]), nullptr);
    EXPECT_EQ(overlay.slotOf(&keys[16]), slotOfFirst);
    EXPECT_EQ(overlay.slotOf(&keys[0]), -1);
    for (int i = 1; i < 16; ++i)
        EXPECT_GE(overlay.slotOf(&keys[i]), 0) << i;
}

TEST_F(ReadoutFixture, ViewWithoutContentGetsNoEntryAndKeepsAnExistingOne)
{
    int key = 0;
    auto content = std::make_shared<FakeReadoutContent>();
    contents[&key] = content;
    const OrthoOverlayView view = viewOf(&key);
    moveTo(view, 7, 8);
    // A null projection does not count as a change to another one: the entry and its record stay,
    // and the last line is still drawn.
    content->shownProjection = nullptr;
    overlay.draw(view, &recorder);
    ASSERT_EQ(recorder.texts.size(), 2u);
    EXPECT_EQ(recorder.texts[1].text, u"( Global: 7.000, 8.000, 3.000 ) ");

    int other = 0;
    overlay.draw(viewOf(&other), &recorder);
    EXPECT_EQ(overlay.slotOf(&other), -1);
}

TEST_F(ReadoutFixture, AnotherProjectionRefreshesTheEntry)
{
    int key = 0;
    auto content = std::make_shared<FakeReadoutContent>();
    contents[&key] = content;
    const OrthoOverlayView view = viewOf(&key);
    moveTo(view, 7, 8);
    int second = 0;
    // A different, non-null address does count as a change. The entry itself survives, but its
    // depth goes back to no value, so nothing is drawn until the next read.
    content->shownProjection = &second;
    overlay.draw(view, &recorder);
    EXPECT_TRUE(recorder.texts.empty());
    EXPECT_EQ(overlay.recordOf(&key)->depth, kOrthoNoValue);
}

// A view made at the address of a view that went must not inherit its
// cursor record, handles or ruler.
TEST_F(ReadoutFixture, ResettingAWindowForgetsItsEntriesInEveryOverlay)
{
    int key = 0;
    auto content = std::make_shared<FakeReadoutContent>();
    contents[&key] = content;
    const OrthoOverlayView view = viewOf(&key);
    moveTo(view, 7, 8);
    ASSERT_NE(overlay.recordOf(&key), nullptr);
    // An own reference keeps the listener of the old view at hand after the reset, whatever the
    // content holds by then.
    std::shared_ptr<OrthoReadoutLevelListener> listener = content->listener;

    // The list is global and may hold keys from earlier resets, which would spoil the exact
    // comparison below.
    gMeasureResets.clear();
    // A free function that is not given the overlay, yet it has to clear the entry inside it and
    // also pass the key on to the ruler.
    resetOrthoOverlayEntries(&key);
    EXPECT_EQ(overlay.slotOf(&key), -1);
    EXPECT_EQ(gMeasureResets, (std::vector<const void*>{&key}));
    // The content's listener of the old view no longer reaches an entry.
    EXPECT_EQ(listener->onLevelAvailable(0), E_FAIL);
    // With no entry behind it the listener answers true even when the first argument is false,
    // unlike a listener whose entry is only waiting for its depth.
    EXPECT_TRUE(listener->isLevelWanted(false, 0));

    // The same window, now showing the same content again, starts empty.
    overlay.draw(view, &recorder);
    EXPECT_TRUE(recorder.texts.empty());
}

TEST_F(ReadoutFixture, DisabledOverlayDoesNothing)
{
    int key = 0;
    contents[&key] = std::make_shared<FakeReadoutContent>();
    const OrthoOverlayView view = viewOf(&key);
    moveTo(view, 1, 1);
    // The flag belongs to the class, not to this overlay, so it must be set again before another
    // test runs. Only an EXPECT stands in between, because a failing ASSERT would return early and
    // leave the readout off.
    CursorReadoutOverlay::setEnabled(false);
    EXPECT_EQ(overlay.draw(view, &recorder), S_OK);
    CursorReadoutOverlay::setEnabled(true);
    EXPECT_TRUE(recorder.texts.empty());

    OrthoOverlayView other = view;
    // The refusals differ in their result: S_OK when disabled, S_FALSE for this pass, E_FAIL for
    // this view kind.
    other.pass = 0;
    EXPECT_EQ(overlay.draw(other, &recorder), S_FALSE);
    // Copied afresh so that the pass is valid again and only the view kind can cause the failure.
    other = view;
    other.viewKind = 0;
    EXPECT_EQ(overlay.draw(other, &recorder), E_FAIL);
}

} // namespace
} // namespace vm
