/*
 * Drives a property grid without a real window, by calling its mouse, size and row methods
 * directly and checking what reaches the objects around it. The fixture connects the grid to a
 * recording binder, a recording event sink, a hand-advanced timer host and a cursor probe. Row
 * edits and list requests arrive at the binder, hints at the event sink, and height changes at a
 * fake panel stack in the tests that attach one. Expected coordinates are worked out from 17-pixel
 * rows, a 240-pixel client width and a 100-pixel name column.
 */
#include "applications/ui/settings/property_grid.h"

#include "applications/ui/settings/tests/recording_app_events.h"
#include "platform/ui/timer_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// A string id nothing has a text for.
constexpr std::uint32_t kMissingStringId = 0x7FFFFFF0u;

// A text row of a table, with its description.
SettingsRow tableRow(const char16_t* label, std::uint32_t rowId, RowText description)
{
    SettingsRow row;
    row.label = label;
    row.key = label;
    row.rowId = rowId;
    row.description = description;
    return row;
}

// Rows are given the address of these records, so they live at namespace scope and outlast each
// test's grid.
const SettingsRow kDescribedRow = tableRow(u"Width", 1, u"The width in pixels");
const SettingsRow kOtherDescribedRow = tableRow(u"Height", 2, u"The height");
// The empty description is the no-hint case. The next record differs: it has a description id, but
// no text behind it, and that still gives a hint.
const SettingsRow kUndescribedRow = tableRow(u"Name", 3, {});
const SettingsRow kMissingTextRow = tableRow(u"Depth", 4, RowText::id(kMissingStringId));

// Keeps raw row pointers for identity checks, so they are meaningful only while the grid still
// holds the rows.
class RecordingBinder final : public PropertyGridBinder {
public:
    void onPropertyChanged(PropertyRow& row) override { changed.push_back(&row); }
    HRESULT onListRequest(PropertyRow& row, std::uint32_t kind, IComboFiller* filler) override
    {
        // Recorded before the kind is looked at, so requests that get no answer, such as the one
        // sent on closing a list, are counted too.
        listRequests.push_back({&row, kind});
        // Only a fill request that brings a filler gets an item, and the result of addItem goes
        // back to the caller as the result of the request.
        if (kind == kRowQueryFillChoices && filler)
            return filler->addItem(u"Filled", 7);
        return S_OK;
    }

    struct ListRequest {
        PropertyRow* row;
        std::uint32_t kind;
    };
    std::vector<PropertyRow*> changed;
    std::vector<ListRequest> listRequests;
};

// A stack whose layout sizes the grid again, as the real one does.
class FakeStack final : public PanelStackLayout {
public:
    explicit FakeStack(PropertyGrid& grid) : grid_(grid) {}
    bool isLayoutInProgress() const override { return inProgress; }
    void layoutPanelStack() override
    {
        ++layouts;
        // Must be set before the grid is sized: setClientSize asks the stack for a layout unless
        // one is in progress, so without the flag this call would come straight back here.
        inProgress = true;
        grid_.setClientSize({grid_.clientSize().width, grid_.contentHeight()});
        inProgress = false;
    }

    bool inProgress = false;
    int layouts = 0;

private:
    PropertyGrid& grid_;
};

class PropertyGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ((createObject<testing::RecordingAppEvents, testing::RecordingAppEvents>(events.put())), S_OK);
        grid.setBinder(&binder);
        grid.setEvents(events.get());
        grid.setTimerHost(&timers);
        // The probe reads the flag on each call, so a test can move the cursor out simply by
        // changing cursorInside.
        grid.setCursorProbe([this] { return cursorInside; });
        grid.setMainWindowOffset({200, 300});
        grid.setClientSize({240, 400});
        grid.setNameColumnWidth(100);
    }

    // Width, Height, a group "Size" (expanded) with Name and Depth, then a
    // row made without a table record.
    void addRows()
    {
        // Holds back layout until the end of this function, so the six rows cause one layout and
        // not six.
        PropertyGrid::UpdateScope batch(grid);
        width = grid.addRow(std::make_unique<TextRow>(u"Width", u"3", u"", &kDescribedRow));
        height = grid.addRow(std::make_unique<TextRow>(u"Height", u"4", u"", &kOtherDescribedRow));
        group = grid.addRow(std::make_unique<GroupRow>(u"Size", u"", nullptr, true));
        name = grid.addRow(std::make_unique<TextRow>(u"Name", u"n", u"", &kUndescribedRow), group);
        depth = grid.addRow(std::make_unique<TextRow>(u"Depth", u"d", u"", &kMissingTextRow), group);
        plain = grid.addRow(std::make_unique<TextRow>(u"Plain", u"p"));
    }

    // The centre of a row's name part.
    PaintPoint onName(const PropertyRow& row) const
    {
        // Needs a visible row, since a row inside a collapsed group has no rectangle. For Height
        // the name part is {0, 17, 100, 34}, which gives the point (50, 25).
        const PaintRect rect = grid.nameRect(row);
        return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    }
    void moveTo(PaintPoint point) { grid.onMouseMove(point.x, point.y); }

    Holder<testing::RecordingAppEvents> events;
    RecordingBinder binder;
    ManualTimerHost timers;
    bool cursorInside = true;
    // Declared after the binder, timers and events it points to, so it is destroyed before them.
    PropertyGrid grid;
    PropertyRow* width = nullptr;
    PropertyRow* height = nullptr;
    PropertyRow* group = nullptr;
    PropertyRow* name = nullptr;
    PropertyRow* depth = nullptr;
    PropertyRow* plain = nullptr;
};

TEST_F(PropertyGridTest, ContentHeightIsTheVisibleRowsTimesTextHeightPlusFour)
{
    EXPECT_EQ(grid.contentHeight(), 0);
    addRows();
    EXPECT_EQ(grid.rowHeight(), 17);
    EXPECT_EQ(grid.visibleRows(), (std::vector<PropertyRow*>{width, height, group, name, depth, plain}));
    EXPECT_EQ(grid.contentHeight(), 6 * 17);

    // Collapsing hides the two children but keeps the group's own row: 6 - 2 = 4 rows, 68 pixels.
    grid.setExpanded(*group, false);
    EXPECT_EQ(grid.visibleRows(), (std::vector<PropertyRow*>{width, height, group, plain}));
    EXPECT_EQ(grid.allRows().size(), 6u) << "collapsed rows are still the grid's";
    EXPECT_EQ(grid.contentHeight(), 4 * 17);
    // A hidden row has no position: its top is -1 and its rectangle is empty.
    EXPECT_EQ(grid.rowTop(*name), -1);
    EXPECT_TRUE(grid.rowRect(*name).empty());

    grid.setTextHeight(16);
    EXPECT_EQ(grid.contentHeight(), 4 * 20);
    EXPECT_EQ(PropertyGrid::depthOf(*name), 1);
    EXPECT_EQ(PropertyGrid::depthOf(*group), 0);
}

TEST_F(PropertyGridTest, RowsAndTheirPartsAreFoundByPosition)
{
    addRows();
    // Row n covers 17n up to but not including 17n + 17, so 16 is the last pixel of Width and 17
    // the first of Height. Below, 3 * 17 + 5 = 56 falls in the fourth row.
    EXPECT_EQ(grid.rowAt(0), width);
    EXPECT_EQ(grid.rowAt(16), width);
    EXPECT_EQ(grid.rowAt(17), height);
    EXPECT_EQ(grid.rowAt(3 * 17 + 5), name);
    EXPECT_EQ(grid.rowAt(6 * 17), nullptr) << "below the last row";
    EXPECT_EQ(grid.rowAt(-1), nullptr);

    // Right and bottom edges are exclusive: x = 99 is still the name, 100 is already the value,
    // and 240 is outside.
    EXPECT_EQ(grid.nameRect(*height), (PaintRect{0, 17, 100, 34}));
    EXPECT_EQ(grid.valueRect(*height), (PaintRect{100, 17, 240, 34}));
    const GridHit onTheName = grid.hitTest(99, 20);
    EXPECT_EQ(onTheName.row, height);
    EXPECT_EQ(onTheName.part, GridPart::Name);
    EXPECT_EQ(grid.hitTest(100, 20).part, GridPart::Value);
    EXPECT_EQ(grid.hitTest(240, 20).part, GridPart::None) << "right of the client area";

    // Without a set width the name column is half the client width.
    grid.setNameColumnWidth(0);
    EXPECT_EQ(grid.nameColumnWidth(), 120);
}

TEST_F(PropertyGridTest, HintGoesOutOncePerRowName)
{
    addRows();
    moveTo(onName(*height));
    moveTo({onName(*height).x + 10, onName(*height).y + 3});
    ASSERT_EQ(events->hints.size(), 1u) << "within the same name: one hint";
    // A reference into the vector, usable only until the next hint is appended, which may move the
    // elements.
    const testing::RecordedHint& hint = events->hints[0];
    EXPECT_EQ(hint.text, u"The height");
    // The grid's left edge, one below the row's top, + (4, 28), in main-window
    // coordinates.
    EXPECT_EQ(hint.at, (PaintPoint{200 + 4, 300 + 17 + 1 + 28}));
    // The name rectangle {0, 17, 100, 34} moved by the main-window offset (200, 300).
    EXPECT_EQ(hint.element, (PaintRect{200, 317, 300, 334}));
    EXPECT_EQ(grid.hintRect(), (PaintRect{0, 17, 100, 34}));

    moveTo(onName(*width));
    ASSERT_EQ(events->hints.size(), 2u) << "another name: a new hint";
    EXPECT_EQ(events->hints[1].text, u"The width in pixels");

    // Through the value part and back onto the same name: a new hint.
    moveTo({150, 5});
    // x = 150 is in the value part. Four times -1 means that no name is being hinted, which is why
    // returning to the name hints again.
    EXPECT_EQ(grid.hintRect(), (PaintRect{-1, -1, -1, -1}));
    moveTo(onName(*width));
    EXPECT_EQ(events->hints.size(), 3u);
    EXPECT_EQ(events->dispatched, 0) << "hints are broadcast";
}

TEST_F(PropertyGridTest, RowsWithoutDescriptionSendNoHintAndMissingTextsShowQuestionMark)
{
    addRows();
    moveTo(onName(*name));
    moveTo(onName(*plain));
    moveTo(onName(*group));
    // Three ways to have no description: an empty one in the record, no record given, and a group
    // with a null record.
    EXPECT_TRUE(events->hints.empty());
    EXPECT_FALSE(grid.hintTimerRunning()) << "no hint, no timer";

    moveTo(onName(*depth));
    ASSERT_EQ(events->hints.size(), 1u);
    EXPECT_EQ(events->hints[0].text, u"?");
}

TEST_F(PropertyGridTest, HintTimerForgetsTheNameOnceTheCursorLeft)
{
    addRows();
    moveTo(onName(*width));
    moveTo(onName(*height));
    EXPECT_TRUE(grid.hintTimerRunning());
    EXPECT_EQ(timers.activeTimers(), 1u) << "one timer for every hint";

    // While the cursor stays the hint rectangle stays, and the same name
    // sends nothing new.
    EXPECT_EQ(timers.advance(kGridHintTimerMs), 1u);
    EXPECT_TRUE(grid.hintTimerRunning());
    moveTo(onName(*height));
    EXPECT_EQ(events->hints.size(), 2u);

    // No mouse move reports the leaving; the grid finds out when the next timer tick asks the
    // probe.
    cursorInside = false;
    timers.advance(kGridHintTimerMs);
    EXPECT_FALSE(grid.hintTimerRunning());
    EXPECT_EQ(timers.activeTimers(), 0u);
    EXPECT_EQ(grid.hintRect(), (PaintRect{-1, -1, -1, -1}));

    // Coming back to the same name hints it again.
    cursorInside = true;
    moveTo(onName(*height));
    EXPECT_EQ(events->hints.size(), 3u);
    EXPECT_TRUE(grid.hintTimerRunning());
}

TEST_F(PropertyGridTest, WheelIsTakenAndChangesNothing)
{
    addRows();
    FakeStack stack(grid);
    // Attached after the rows were added, so the layout count starts at zero.
    grid.setPanelStack(&stack);
    grid.select(height);
    moveTo(onName(*width));
    const std::int32_t contentHeight = grid.contentHeight();
    const PaintRect hintRect = grid.hintRect();

    EXPECT_TRUE(grid.onMouseWheel());
    EXPECT_EQ(grid.contentHeight(), contentHeight);
    EXPECT_EQ(grid.hintRect(), hintRect);
    EXPECT_EQ(grid.selected(), height);
    EXPECT_EQ(events->hints.size(), 1u);
    EXPECT_EQ(stack.layouts, 0);
    EXPECT_TRUE(binder.changed.empty());
}

TEST_F(PropertyGridTest, HeightChangesLayTheStackOutUnlessItIsLayingOut)
{
    // Attached before the rows are added, so that the batch's own layout is counted.
    FakeStack stack(grid);
    grid.setPanelStack(&stack);
    addRows();
    EXPECT_EQ(stack.layouts, 1) << "a batch of rows lays out once, at its end";
    EXPECT_EQ(grid.clientSize().height, 6 * 17) << "the stack's layout sized the grid without a second round";

    grid.setExpanded(*group, false);
    EXPECT_EQ(stack.layouts, 2);
    grid.setExpanded(*group, false);
    EXPECT_EQ(stack.layouts, 2) << "no change, no layout";

    // The changed height asks for a layout, and the fake stack then sets the height back to the
    // content: 4 * 17 = 68, not 80.
    grid.setClientSize({300, 80});
    EXPECT_EQ(stack.layouts, 3) << "a resize from outside the stack";

    // Set by hand to stand for a layout in progress; neither the resize nor the expansion may then
    // start another.
    stack.inProgress = true;
    grid.setClientSize({320, 80});
    grid.setExpanded(*group, true);
    EXPECT_EQ(stack.layouts, 3) << "the stack is already laying itself out";
}

TEST_F(PropertyGridTest, ChangesAndListRequestsReachTheBinder)
{
    addRows();
    ASSERT_EQ(width->commitText(u"5").kind, RowCommit::Changed);
    // Expanding or collapsing a group is reported as a change as well, so the group follows Width
    // in the list.
    grid.setExpanded(*group, false);
    EXPECT_EQ(binder.changed, (std::vector<PropertyRow*>{width, group}));

    // Starts without options, so the single one found after opening must come from the binder. The
    // group is collapsed here, and the list opens all the same.
    auto* choice = static_cast<ChoiceRow*>(grid.addRow(
        std::make_unique<ChoiceRow>(u"Mode", u"", u"", nullptr, std::vector<ChoiceOption>{}, false), group));
    EXPECT_EQ(choice->owner(), &grid) << "a child takes the grid as its owner";
    ASSERT_EQ(choice->openList(), S_OK);
    ASSERT_EQ(choice->options().size(), 1u);
    EXPECT_EQ(choice->options()[0].caption, u"Filled");
    choice->closeList();
    ASSERT_EQ(binder.listRequests.size(), 2u);
    EXPECT_EQ(binder.listRequests[0].row, choice);
    EXPECT_EQ(binder.listRequests[0].kind, kRowQueryFillChoices);
    EXPECT_EQ(binder.listRequests[1].kind, kRowQueryChoicesClosed);

    // Without a binder the rows still edit; nobody hears of it.
    grid.setBinder(nullptr);
    EXPECT_EQ(height->commitText(u"6").kind, RowCommit::Changed);
    EXPECT_EQ(binder.changed.size(), 2u);
}

TEST_F(PropertyGridTest, RefusedEditShowsItsMessageAtTheRow)
{
    SettingsRow limits = tableRow(u"Count", 5, {});
    limits.type = kRowSignedInteger;
    // The range is set before the row is made, because integerRowLimits takes the limits from this
    // record.
    limits.minimum = RowNumber::of(0);
    limits.maximum = RowNumber::of(100);
    PropertyRow* count = grid.addRow(
        std::make_unique<IntRangeRow>(u"Count", 10, u"", &limits, integerRowLimits(limits), false));
    const RowCommit commit = count->commitText(u"abc");
    ASSERT_EQ(commit.kind, RowCommit::Refused);
    ASSERT_EQ(events->hints.size(), 1u);
    EXPECT_EQ(events->hints[0].text, commit.message);
    // Same anchor as a description hint. This is the only row, at top 0: 200 + 4 = 204 and 300 + 0
    // + 1 + 28 = 329.
    EXPECT_EQ(events->hints[0].at, (PaintPoint{204, 329}));
    EXPECT_TRUE(binder.changed.empty());
}

TEST_F(PropertyGridTest, ClearForgetsSelectionAndHint)
{
    addRows();
    // Selection and hint are put on different rows, so each has to be forgotten in its own right.
    grid.select(name);
    moveTo(onName(*width));
    // The grid owned the rows, so from here on the checks ask only the grid and leave the
    // fixture's row pointers alone.
    grid.clear();
    EXPECT_EQ(grid.selected(), nullptr);
    EXPECT_EQ(grid.hintRect(), (PaintRect{-1, -1, -1, -1}));
    EXPECT_EQ(grid.contentHeight(), 0);
    EXPECT_EQ(grid.rowAt(0), nullptr);
}

} // namespace
} // namespace vm
