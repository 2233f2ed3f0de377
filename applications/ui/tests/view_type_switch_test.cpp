/*
 * Drives the view type button without a window, through its mouse handlers, and reads the effects
 * from a recording host and a manual timer host. A press on the main area opens a list below the
 * button, moves choose the hot row, and the release picks that row's type. The host keeps size,
 * capture and sent messages, while hover states are reset by timer once the pointer is gone. The
 * type table, placement and diagonal hit area are checked with plain values.
 */
#include "applications/ui/view_type_switch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Stands in for the window: requests are only stored, and the answers about capture and pointer
// come from fields a test can set.
class RecordingSwitchHost final : public ViewTypeSwitchHost {
public:
    void resizeSwitch(std::int32_t w, std::int32_t h) override
    {
        width = w;
        height = h;
    }
    void repaintSwitch() override { ++repaints; }
    void setMouseCapture(bool captured) override { capture = captured; }
    bool holdsMouseCapture() const override { return capture; }
    bool pointerInside() const override { return inside; }
    void notifyPane(std::uint32_t id, std::uint32_t code) override { sent.emplace_back(id, code); }

    std::int32_t width = kViewTypeSwitchWidth;
    std::int32_t height = kViewTypeSwitchHeight;
    int repaints = 0;
    bool capture = false;
    bool inside = true;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sent;
};

class ViewTypeSwitchTest : public ::testing::Test {
protected:
    void SetUp() override { button_.windowCreated(); }
    // Opens the list and holds the button at (x, y) below it.
    void openAndHold(std::int32_t x, std::int32_t y)
    {
        // The point (10, 5) lies in the main area, so this press opens the list before the move
        // chooses a row.
        button_.leftPressed(10, 5);
        button_.mouseMoved(x, y, true);
    }
    // Releasing the button can also send the plain click message with code 0, so picks are told
    // apart by their code.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> picks() const
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
        for (const auto& message : host_.sent)
            if (message.second == kViewTypeSwitchPicked)
                found.push_back(message);
        return found;
    }

    // The host and the timers are declared before the button because it takes both by reference:
    // they are built first and destroyed last.
    RecordingSwitchHost host_;
    ManualTimerHost timers_;
    ViewTypeSwitch button_{host_, timers_};
};

TEST(ViewTypeNames, TableNamesEveryTypeAndNothingElse)
{
    // Names are not unique: types 4 and 24 are both "1D" and 16 and 20 both "help", so only the
    // bit tells them apart. An unknown type gives an empty name and bit -1.
    const struct {
        std::uint32_t type;
        const char* name;
        std::int32_t bit;
    } cases[] = {{4, "1D", 0},       {5, "2D", 1},        {6, "3D", 2},      {8, "1Ds", 3},   {9, "2Ds", 4},
                 {10, "3D", 5},      {12, "con", 6},      {16, "help", 7},   {20, "help", 8}, {24, "1D", 9},
                 {28, "map 1D", 10}, {29, "map", 11},     {30, "earth", 12}, {0, "", -1},     {7, "", -1},
                 {99, "", -1},       {0xFFFFFFFF, "", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(contextViewTypeName(c.type), c.name) << c.type;
        EXPECT_EQ(contextViewTypeMaskBit(c.type), c.bit) << c.type;
    }
    // List entry j is mask bit j.
    for (std::size_t j = 0; j < kViewTypeList.size(); ++j)
        if (kViewTypeList[j] != 0) {
            // An entry of 0 is skipped above because it offers no type. Type 24 has bit 9 all the
            // same, so a type with a bit need not be in the list.
            EXPECT_EQ(contextViewTypeMaskBit(kViewTypeList[j]), static_cast<std::int32_t>(j));
        }
}

TEST(ViewTypeNames, PlaceIsFromTheRightEdgeAndFurtherForHelp)
{
    // In a view 400 wide the button starts 50 from the right edge, at 350. The two help types
    // start 16 further left, at 334.
    const struct {
        std::uint32_t type;
        std::int32_t x;
    } cases[] = {{5, 350}, {12, 350}, {16, 334}, {20, 334}, {24, 350}, {0, 350}};
    for (const auto& c : cases) {
        const SwitchRect place = viewTypeSwitchPlace(400, c.type);
        EXPECT_EQ(place.x, c.x) << c.type;
        EXPECT_EQ(place.y, 8);
        EXPECT_EQ(place.width, 42);
        EXPECT_EQ(place.height, 15);
    }
    // Row tops are 14 apart below the 15-high button, so row 3 starts at 15 + 3 * 14 = 57.
    EXPECT_EQ(viewTypeSwitchRowTop(0), 15);
    EXPECT_EQ(viewTypeSwitchRowTop(3), 57);
}

TEST_F(ViewTypeSwitchTest, MainAreaEndsAtTheDiagonal)
{
    // The border moves right by one for each row down. Without a secondary command x - y may be at
    // most 41, so (42, 0) is outside and (42, 1) inside. With a command the limit is 26: (36, 10)
    // is inside and (37, 10) is not.
    const struct {
        std::uint32_t secondary;
        std::int32_t x;
        std::int32_t y;
        bool main;
    } cases[] = {{0, 41, 0, true},  {0, 42, 0, false}, {0, 42, 1, true},   {7, 26, 0, true},
                 {7, 27, 0, false}, {7, 36, 10, true}, {7, 37, 10, false}, {7, 0, 15, true}};
    for (const auto& c : cases) {
        button_.setSecondaryCommand(c.secondary);
        EXPECT_EQ(button_.inMainArea(c.x, c.y), c.main) << c.secondary << " " << c.x << "," << c.y;
    }
}

TEST_F(ViewTypeSwitchTest, OpenListGrowsByOfferedRowsAndNeverOffersTheEmptyEntry)
{
    button_.leftPressed(5, 5);
    EXPECT_TRUE(button_.dropped());
    EXPECT_TRUE(host_.capture);
    // Twelve of the thirteen entries: type 24 has none.
    EXPECT_EQ(host_.height, 15 * 13);
    const std::vector<std::uint32_t> expected = {4, 5, 6, 8, 9, 10, 12, 16, 20, 28, 29, 30};
    EXPECT_EQ(button_.offeredTypes(), expected);

    // Releasing on the button itself closes the list without a pick. The single message carries
    // the control's id and code 0, so opening the list sent nothing.
    button_.leftReleased(5, 5);
    EXPECT_FALSE(button_.dropped());
    EXPECT_FALSE(host_.capture);
    EXPECT_EQ(host_.height, 15);
    EXPECT_EQ(button_.mainState(), SwitchAreaState::Hot);
    ASSERT_EQ(host_.sent.size(), 1u);
    EXPECT_EQ(host_.sent[0], std::make_pair(kViewTypeSwitchControlId, 0u));
}

// A row held below the offered ones is none, and releasing there picks
// nothing; rows within the list pick their type, also when the release is
// outside the control.
TEST_F(ViewTypeSwitchTest, HotRowBeyondTheOfferedRowsIsNone)
{
    // Offered rows are packed and 15 high for the mouse, starting at y = 15. Mask 0b11 offers two:
    // y = 44 gives (44 - 15) / 15 = row 1, and y = 45 would be row 2, which is none. Mask 1 << 12
    // offers type 30 alone, so it sits in row 0 and not in row 12. Bit 9 belongs to the empty
    // entry and offers nothing.
    const struct {
        std::uint32_t mask;
        std::int32_t x;
        std::int32_t y;
        std::int32_t hot;
        std::uint32_t picked; // 0: nothing
    } cases[] = {
        {0b11, 20, 20, 0, 4},
        {0b11, 20, 44, 1, 5},
        {0b11, 20, 45, -1, 0},
        {0b11, 20, 400, -1, 0},
        {0b11, 43, 30, -1, 0},
        {0b11, -1, 30, -1, 0},
        {0b11, 20, 10, -1, 0},
        {0, 20, 20, -1, 0},
        {0, 20, 5000, -1, 0},
        {1u << 9, 20, 20, -1, 0},
        {1u << 12, 20, 20, 0, 30},
        {1u << 12, 20, 30, -1, 0},
        {0xFFFFFF, 20, 15 * 12, 11, 30},
        {0xFFFFFF, 20, 15 * 13, -1, 0},
    };
    for (const auto& c : cases) {
        host_.sent.clear();
        // An earlier case's pick changes the shown type, so it is put back to 5; the cases without
        // a pick check that it stays 5.
        button_.setShownType(5);
        button_.setListMask(c.mask);
        openAndHold(c.x, c.y);
        EXPECT_EQ(button_.hotRow(), c.hot) << c.mask << " at " << c.x << "," << c.y;
        if (c.mask == 0) {
            EXPECT_EQ(host_.height, 15);
        }
        button_.leftReleased(c.x, c.y);
        const auto sent = picks();
        if (c.picked == 0) {
            EXPECT_TRUE(sent.empty()) << c.mask << " at " << c.x << "," << c.y;
            EXPECT_EQ(button_.shownType(), 5u);
        } else {
            EXPECT_EQ(sent.size(), 1u) << c.mask << " at " << c.x << "," << c.y;
            EXPECT_EQ(button_.shownType(), c.picked);
        }
        EXPECT_FALSE(button_.dropped());
        // Leave the row for the next case.
        button_.mouseMoved(-5, 0, false);
    }
}

TEST_F(ViewTypeSwitchTest, HotRowStaysWhenTheReleaseIsOutside)
{
    button_.setListMask(0b111);
    openAndHold(10, 35); // row 1
    button_.mouseMoved(10, 900, true); // below the list: none
    EXPECT_EQ(button_.hotRow(), -1);
    // Row (50 - 15) / 15 = 2 of the types 4, 5 and 6 is type 6. The release takes the row
    // remembered from this move, so its own x of 200 does not cancel the pick.
    button_.mouseMoved(10, 50, true); // row 2
    button_.leftReleased(200, 50); // x outside, y on row 2: still the hot row
    EXPECT_EQ(button_.mainState(), SwitchAreaState::Normal);
    EXPECT_EQ(button_.shownType(), 6u);
    EXPECT_EQ(picks().size(), 1u);
}

TEST_F(ViewTypeSwitchTest, AreasFollowTheMouseAndTheTimerResetsThemOutside)
{
    button_.setSecondaryCommand(33000);
    button_.mouseMoved(5, 5, false);
    EXPECT_EQ(button_.mainState(), SwitchAreaState::Hot);
    EXPECT_EQ(button_.secondaryState(), SwitchAreaState::Normal);
    EXPECT_TRUE(button_.hoverTimerRunning());
    // With the secondary area present, 40 - 2 = 38 is past the limit of 26, so the pointer has
    // left the main area. The second move must not start a second timer.
    button_.mouseMoved(40, 2, true);
    EXPECT_EQ(button_.mainState(), SwitchAreaState::Normal);
    EXPECT_EQ(button_.secondaryState(), SwitchAreaState::Pressed);
    EXPECT_EQ(timers_.activeTimers(), 1u);

    // Still inside: the timer keeps the states.
    timers_.advance(100);
    EXPECT_EQ(button_.secondaryState(), SwitchAreaState::Pressed);
    // The pointer left without another move.
    host_.inside = false;
    // The timer repeats every 100 ms, so the pointer's absence is noticed at the next firing and
    // not before. That firing resets both states and ends the timer.
    timers_.advance(99);
    EXPECT_EQ(button_.secondaryState(), SwitchAreaState::Pressed);
    timers_.advance(1);
    EXPECT_EQ(button_.mainState(), SwitchAreaState::Normal);
    EXPECT_EQ(button_.secondaryState(), SwitchAreaState::Normal);
    EXPECT_FALSE(button_.hoverTimerRunning());
    EXPECT_EQ(timers_.activeTimers(), 0u);
}

TEST_F(ViewTypeSwitchTest, SecondaryButtonSendsItsCommand)
{
    button_.setSecondaryCommand(33000);
    button_.leftPressed(40, 2);
    EXPECT_FALSE(button_.dropped());
    EXPECT_EQ(button_.secondaryState(), SwitchAreaState::Pressed);
    button_.leftReleased(40, 2);
    ASSERT_EQ(host_.sent.size(), 1u);
    EXPECT_EQ(host_.sent[0], std::make_pair(33000u, 0u));
    EXPECT_EQ(button_.secondaryState(), SwitchAreaState::Hot);
}

TEST_F(ViewTypeSwitchTest, SettingsRepaintOnlyWhenTheyChange)
{
    // Counted from here because repaints made during set-up are not of interest. Four calls
    // follow, but only two change a value.
    const int before = host_.repaints;
    button_.setShownType(12);
    button_.setShownType(12);
    button_.setCursorMarker(0xFFFFA155);
    button_.setCursorMarker(0xFFFFA155);
    EXPECT_EQ(host_.repaints, before + 2);
}

} // namespace
} // namespace vm
