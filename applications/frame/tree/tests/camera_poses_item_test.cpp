/*
 * Drives the camera poses row through a fake host that serves image inputs from a map and logs
 * each selection, toggle and edit as a string, while a recording paint context takes the place of
 * a screen. The fixture first builds an entry, its cameras and the row, then prepares the lines of
 * a small area. That preparation has to come before a line's name, value or cell click is tested,
 * because the row fills in such data just for lines that came into view. The tests then compare
 * the computed range, the recorded draw calls and the host's log. Two tests without the fixture
 * check the range arithmetic by itself.
 */
#include "applications/frame/tree/camera_poses_item.h"

#include "applications/core/resources/string_resources.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/frame/tree/tests/pose_test_component.h"
#include "applications/frame/tree/view_slot_markers.h"
#include "applications/ui/tree/cell_row.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

using Kind = RecordingPaintContext::CallKind;
using testing::PoseTestComponent;

// The application as the list sees it: inputs by key, the current
// component, the selection, the held digit and what was posted.
class FakePosesHost final : public ICameraPosesHost {
public:
    HRESULT getInput(std::uint32_t key, PoseInputInfo* out) override
    {
        // Failed lookups count as well, so an unchanged number proves that preparing the same
        // lines again asked the host nothing.
        ++inputReads;
        const auto it = inputs.find(key);
        // A key missing from the map fails and leaves the output untouched. Tests erase a key to
        // play an image that was removed after its camera was registered.
        if (it == inputs.end())
            return E_INVALIDARG;
        *out = it->second;
        return S_OK;
    }
    bool getColourReference(std::uint32_t*) override { return false; }
    void getViewSlots(std::uint32_t keys[4]) override { std::copy(slots, slots + 4, keys); }
    bool isCurrentComponent(IComponentEntry*) override { return current; }
    // Change events carry a component index, and the row compares it with this answer: 3 is its
    // own component, another number is a foreign one.
    std::int32_t indexOfComponent(IComponentEntry*) override { return 3; }
    HRESULT selectComponent(IComponentEntry*) override
    {
        // Logged in the same list as the toggles, so a test can check that the component became
        // current before the image was toggled.
        calls.push_back("select");
        // The flag stays set after the call, so a test with several cases has to set it again for
        // each one.
        current = true;
        return S_OK;
    }
    HRESULT getCameraSelection(ICameraSet** out) override { return selection.copyTo(out); }
    std::uint32_t heldDigitKey(bool* toggle) override
    {
        *toggle = digitToggles;
        return digit;
    }
    HRESULT toggleImageInSlot(std::uint32_t key, std::uint32_t slot, bool toggle) override
    {
        calls.push_back("toggle " + std::to_string(key) + " in " + std::to_string(slot) + (toggle ? " on" : " off"));
        return S_OK;
    }
    HRESULT postTexturingEdit(std::uint32_t key, bool on) override
    {
        calls.push_back("texture " + std::to_string(key) + (on ? " on" : " off"));
        return S_OK;
    }
    HRESULT postProcessingEdit(IComponentEntry*, std::uint32_t key, bool on) override
    {
        calls.push_back("process " + std::to_string(key) + (on ? " on" : " off"));
        return S_OK;
    }

    std::map<std::uint32_t, PoseInputInfo> inputs;
    // All four slots start out free. A test puts a camera's key into a slot to get its marker
    // drawn.
    std::uint32_t slots[4] = {kNoViewSlotId, kNoViewSlotId, kNoViewSlotId, kNoViewSlotId};
    bool current = false;
    Holder<ICameraSet> selection;
    // 0 means that no digit is held and the click goes to slot 0. Otherwise the slot is the digit
    // less one, so digit 3 toggles slot 2.
    std::uint32_t digit = 0;
    bool digitToggles = false;
    std::vector<std::string> calls;
    int inputReads = 0;
};

// The selection test compares this id byte by byte with the scope of the sets the row makes.
GUID componentId()
{
    GUID id{};
    id.Data1 = 0xC0FFEE;
    return id;
}

// Holds the row together with the host behind it. The host is shared with the row, so a test can
// change inputs, slots or the selection after the row exists and see the effect at the row's next
// call.
class CameraPosesItemTest : public ::testing::Test {
protected:
    // `count` cameras with keys 100, 101, ...; camera i has i + 1
    // observations and the image "C:\shots\img<i>.jpg".
    void build(std::uint32_t count)
    {
        std::vector<std::uint32_t> keys;
        for (std::uint32_t i = 0; i < count; ++i) {
            keys.push_back(100 + i);
            // The path mixes a backslash and a slash. The expected name img0.jpg starts after the
            // later of the two, so both must count as separators.
            host_->inputs[100 + i] = {u"C:\\shots/img" + toU16(i) + u".jpg", 0};
        }
        // Comes before the observations, since this call creates the component that receives them.
        ASSERT_EQ(testing::makePoseTestEntry(componentId(), keys, component_, entry_), S_OK);
        for (std::uint32_t i = 0; i < count; ++i)
            component_->observe(i, i + 1);
        ASSERT_EQ(createCameraPosesItem(host_, entry_.get(), item_.put()), S_OK);
        ASSERT_EQ(item_->refresh(), S_OK);
        // A plain pointer into the row; item_ keeps the object alive for as long as the fixture
        // uses it.
        list_ = borrowInterface<ICameraPosesItem>(item_.get());
        ASSERT_NE(list_, nullptr);
    }

    // Decimal digits are ASCII, so widening each char on its own gives valid UTF-16.
    static std::u16string toU16(std::uint32_t n)
    {
        const std::string s = std::to_string(n);
        return std::u16string(s.begin(), s.end());
    }

    // Prepares the lines for a 44-pixel area (three lines, the last one
    // cut) with line 0 at `top`.
    HRESULT show(std::int32_t top)
    {
        const PaintRect area{0, 0, 300, 44};
        return item_->prepareLines(top, &area);
    }

    // The name column ends at x 200 and the value column at x 400, and the expected rectangles
    // follow from these. A hot part other than the default plays the pointer resting on the line.
    TreePaintContext paintContext(RecordingPaintContext& paint, std::int32_t hot = kPartNone)
    {
        TreePaintContext context;
        context.paint = &paint;
        context.divider = 200;
        context.right = 400;
        context.hotPart = hot;
        return context;
    }

    // Joins the text calls of one drawing in their order. An empty result means that no text was
    // drawn, and line -1 draws the row's own header.
    std::u16string nameOf(std::int32_t line)
    {
        RecordingPaintContext paint;
        TreePaintContext context = paintContext(paint);
        item_->drawName(10, 0, &context, 1, line);
        std::u16string text;
        for (const auto& call : paint.callsOf(Kind::Text))
            text += call.text;
        return text;
    }

    std::shared_ptr<FakePosesHost> host_ = std::make_shared<FakePosesHost>();
    Holder<PoseTestComponent> component_;
    Holder<ComponentEntry> entry_;
    Holder<ITreeItem> item_;
    ICameraPosesItem* list_ = nullptr;
};

TEST(PoseLineRangeTest, VisibleLinesEndOnePastTheLineHoldingTheBottom)
{
    struct Case {
        std::int32_t top, areaTop, areaBottom;
        std::uint32_t count;
        PoseLineRange expected;
    };
    const Case cases[] = {
        {0, 0, 45, 100, {0, 4}}, // the bottom edge lies on line 3's top
        {0, 0, 44, 100, {0, 3}},       {-150, 0, 45, 100, {10, 14}}, // scrolled by ten lines
        {-155, 0, 45, 100, {10, 14}}, // line 10 partly above the area
        {20, 0, 45, 100, {0, 2}}, // the list starts inside the area
        {-1500, 0, 45, 12, {100, 12}}, // scrolled past the end: nothing
        {0, 0, 45, 2, {0, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visiblePoseLines(c.top, c.areaTop, c.areaBottom, c.count), c.expected)
            << c.top << " " << c.areaBottom;
}

TEST(PoseLineRangeTest, RangesGrowOnlyOverOverlappingOrTouchingLines)
{
    struct Case {
        PoseLineRange range, computed, expected;
    };
    const Case cases[] = {
        {{}, {5, 8}, {5, 8}}, // empty
        {{5, 8}, {8, 11}, {5, 11}}, // touching below
        {{5, 8}, {2, 5}, {2, 8}}, // touching above
        {{5, 8}, {6, 12}, {5, 12}}, // overlapping
        {{5, 8}, {9, 12}, {9, 12}}, // a gap: only the new lines
        {{40, 43}, {0, 3}, {0, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mergePoseLines(c.range, c.computed), c.expected) << c.computed.first;
}

TEST_F(CameraPosesItemTest, ScrollingComputesOnlyTheLinesThatBecomeVisible)
{
    build(100);
    EXPECT_EQ(item_->getLineCount(), 100);
    EXPECT_TRUE(list_->computedRange().empty());

    EXPECT_EQ(show(0), S_OK);
    EXPECT_EQ(list_->computedRange(), (PoseLineRange{0, 3}));
    std::uint32_t observations = 0;
    ASSERT_TRUE(list_->getLine(2, &observations, nullptr, nullptr));
    EXPECT_EQ(observations, 3u);
    // Inside a valid range nothing is looked up again.
    const int reads = host_->inputReads;
    // S_FALSE reports that the visible lines were already valid, and S_OK that some had to be
    // computed.
    EXPECT_EQ(show(0), S_FALSE);
    EXPECT_EQ(host_->inputReads, reads);

    // A jump over lines never shown: only the new lines count.
    EXPECT_EQ(show(-600), S_OK);
    EXPECT_EQ(list_->computedRange(), (PoseLineRange{40, 43}));
    // The line exists and can be read, but its count is still 0 because it has never been in view.
    ASSERT_TRUE(list_->getLine(20, &observations, nullptr, nullptr));
    EXPECT_EQ(observations, 0u);
    // Scrolling on adjoins and extends.
    EXPECT_EQ(show(-645), S_OK);
    EXPECT_EQ(list_->computedRange(), (PoseLineRange{40, 46}));
    // The skipped lines are computed once they are shown.
    EXPECT_EQ(show(-300), S_OK);
    EXPECT_EQ(list_->computedRange(), (PoseLineRange{20, 23}));
    ASSERT_TRUE(list_->getLine(20, &observations, nullptr, nullptr));
    EXPECT_EQ(observations, 21u);
}

TEST_F(CameraPosesItemTest, ShowsNamesCountsAndLookupFailures)
{
    build(3);
    host_->inputs.erase(101);
    host_->inputs[102].flags = 0x1;
    // The last line's lookup answers the preparation.
    EXPECT_EQ(show(0), S_OK);

    EXPECT_EQ(nameOf(-1), u"Camera poses");
    EXPECT_EQ(nameOf(0), u"img0.jpg");
    // A camera whose input left the front end.
    EXPECT_EQ(nameOf(1), u"???");
    EXPECT_EQ(nameOf(2), u"img2.jpg");

    RecordingPaintContext paint;
    TreePaintContext context = paintContext(paint);
    item_->drawValue(200, 0, &context, 1, -1);
    item_->drawValue(200, 15, &context, 1, 0);
    const auto texts = paint.callsOf(Kind::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, u"3 registered");
    EXPECT_EQ(texts[1].text, u"1 tie points");
    EXPECT_EQ(texts[1].rgb, 0x996033u);
    // Right-aligned 4 pixels inside the column.
    EXPECT_EQ(texts[1].rect.right, 396);

    // A disabled input is drawn struck through.
    RecordingPaintContext struck;
    TreePaintContext struckContext = paintContext(struck);
    item_->drawName(10, 30, &struckContext, 1, 2);
    const auto lines = struck.callsOf(Kind::Line);
    ASSERT_EQ(lines.size(), 1u);
    // The line's top is at 30, and the stroke runs 7 pixels lower, about the middle of 15.
    EXPECT_EQ(lines[0].from, (PaintPoint{10, 37}));
}

TEST_F(CameraPosesItemTest, LinesBeforeTheComputedRangeAreNeitherDrawnNorClickable)
{
    build(100);
    ASSERT_EQ(show(-600), S_OK);
    EXPECT_EQ(nameOf(10), u"");
    EXPECT_EQ(nameOf(40), u"img40.jpg");
    RecordingPaintContext paint;
    TreePaintContext context = paintContext(paint);
    item_->drawValue(200, 0, &context, 1, 10);
    EXPECT_TRUE(paint.calls().empty());
    TreeHitInfo hit;
    hit.line = 10;
    auto* cells = borrowInterface<ICellRowSource>(item_.get());
    ASSERT_NE(cells, nullptr);
    cells->onValueCellClicked(1, 0, 1, &hit);
    cells->onNameCellClicked(1, 0, 1, &hit);
    EXPECT_TRUE(host_->calls.empty());
    hit.line = 41;
    cells->onValueCellClicked(1, 0, 1, &hit);
    cells->onNameCellClicked(1, 0, 1, &hit);
    EXPECT_EQ(host_->calls, (std::vector<std::string>{"texture 141 off", "process 141 off"}));
}

TEST_F(CameraPosesItemTest, ProcessingIconShowsOnlyOnTheHoveredLine)
{
    build(2);
    ASSERT_EQ(show(0), S_OK);
    RecordingPaintContext idle;
    TreePaintContext idleContext = paintContext(idle);
    item_->drawName(10, 0, &idleContext, 1, 0);
    EXPECT_TRUE(idle.callsOf(Kind::Icon).empty());
    RecordingPaintContext hovered;
    // The same line is drawn twice, and the hot part is the one thing that differs between the two
    // drawings.
    TreePaintContext hoveredContext = paintContext(hovered, kPartItemText);
    item_->drawName(10, 0, &hoveredContext, 1, 0);
    EXPECT_EQ(hovered.callsOf(Kind::Icon).size(), 1u);
    // The texture icon stays in the value column either way.
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    auto* cells = borrowInterface<ICellRowSource>(item_.get());
    ASSERT_GE(cells->getValueCells(0, &values, &flags), 1);
    EXPECT_EQ(values[0], 3u);
}

// An image kept out of meshing shows the meshing switch with its own
// hint, not the inputs tree's exif text.
TEST_F(CameraPosesItemTest, MeshingSwitchHasTheMeshingHint)
{
    build(1);
    // With this flag the line has three value cells, and the switch is the one at index 1.
    host_->inputs[100].flags = 0x400;
    ASSERT_EQ(show(0), S_OK);
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    auto* cells = borrowInterface<ICellRowSource>(item_.get());
    ASSERT_EQ(cells->getValueCells(0, &values, &flags), 3);
    EXPECT_EQ(values[1], 1u);
    const char16_t* hint = findStringResource(cells->getCellHint(1));
    // Has to stop the test here, since building a string from a null pointer is undefined.
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(std::u16string(hint), u"Click to enable/disable the image for meshing.");
}

TEST_F(CameraPosesItemTest, SelectionSetsHoldTheLinesKeysInTheComponentsScope)
{
    build(6);
    auto* lines = borrowInterface<ITreeItemLineSelection>(item_.get());
    ASSERT_NE(lines, nullptr);
    Holder<IUnknown> set;
    ASSERT_EQ(lines->getLineSelection(1, 9, set.put()), S_OK);
    Holder<ICameraSet> cameras;
    ASSERT_EQ(set.queryTo(cameras), S_OK);
    EXPECT_EQ(cameras->count(), 5u);
    EXPECT_TRUE(cameras->containsId(101) && cameras->containsId(105));
    EXPECT_FALSE(cameras->containsId(100));
    const GUID expected = componentId();
    EXPECT_EQ(std::memcmp(&cameras->scope(), &expected, sizeof(GUID)), 0);

    // No set comes from a range that starts at the header, from an empty range, or from a disabled
    // row even when its range is valid.
    EXPECT_EQ(lines->getLineSelection(-1, 2, set.put()), S_FALSE);
    EXPECT_EQ(lines->getLineSelection(3, 3, set.put()), S_FALSE);
    list_->setDisabled(true);
    EXPECT_EQ(lines->getLineSelection(0, 2, set.put()), S_FALSE);

    const std::uint32_t selected[] = {100, 104};
    ASSERT_EQ(createIdSetFrom(host_->selection.put(), 2, selected), S_OK);
    // The row is still disabled here: that stops it from giving out sets, but not from showing
    // which lines are selected.
    EXPECT_TRUE(item_->isLineSelected(0));
    EXPECT_FALSE(item_->isLineSelected(1));
    EXPECT_TRUE(item_->isLineSelected(4));
    EXPECT_FALSE(item_->isLineSelected(6));
}

TEST_F(CameraPosesItemTest, LineClickMakesTheComponentCurrentThenTogglesTheImage)
{
    build(3);
    struct Case {
        bool current;
        std::uint32_t digit;
        std::int32_t kind;
        std::vector<std::string> calls;
    };
    // Ctrl asks for "on", while a plain or Shift click asks for "off". The last case has a click
    // kind the row ignores altogether, so the component isn't made current either.
    const Case cases[] = {
        {false, 0, kTreeClickPlain, {"select", "toggle 101 in 0 off"}},
        {true, 3, kTreeClickShift, {"toggle 101 in 2 off"}},
        {true, 1, kTreeClickCtrl, {"toggle 101 in 0 on"}},
        {false, 0, 1, {}},
    };
    for (const Case& c : cases) {
        host_->calls.clear();
        // Set for each case, because a click in an earlier one may have made the component
        // current.
        host_->current = c.current;
        host_->digit = c.digit;
        item_->onLineClicked(1, c.kind);
        EXPECT_EQ(host_->calls, c.calls) << c.digit;
    }
    host_->calls.clear();
    item_->onLineClicked(3, kTreeClickPlain);
    list_->setDisabled(true);
    item_->onLineClicked(0, kTreeClickPlain);
    EXPECT_TRUE(host_->calls.empty());
}

TEST_F(CameraPosesItemTest, OnlyAChangeOfItsOwnComponentForgetsTheRange)
{
    build(10);
    ASSERT_EQ(show(0), S_OK);
    auto* listener = borrowInterface<IAppEventListener>(item_.get());
    ASSERT_NE(listener, nullptr);
    std::int32_t other = 1;
    // The event's data points to the index of the changed component. A foreign index leaves the
    // computed lines valid.
    EXPECT_EQ(listener->onAppEvent(0x5014, &other), S_FALSE);
    EXPECT_EQ(list_->computedRange(), (PoseLineRange{0, 3}));
    std::int32_t own = 3;
    EXPECT_EQ(listener->onAppEvent(0x5014, &own), S_OK);
    EXPECT_TRUE(list_->computedRange().empty());
    // S_OK rather than S_FALSE: the same area has to be computed again once the range was
    // forgotten.
    EXPECT_EQ(show(0), S_OK);
    EXPECT_EQ(list_->computedRange(), (PoseLineRange{0, 3}));

    // The view slots are read again when a cursor changes.
    host_->slots[0] = 100;
    host_->slots[2] = 100;
    EXPECT_EQ(listener->onAppEvent(0x5010, nullptr), S_OK);
    RecordingPaintContext paint;
    TreePaintContext context = paintContext(paint);
    item_->drawName(10, 0, &context, 1, 0);
    const auto fills = paint.callsOf(Kind::Fill);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].rgb, deviceColourToRgb(kViewSlotColours[2]));
    EXPECT_EQ(fills[0].rect.right, 200);
}

} // namespace
} // namespace vm
