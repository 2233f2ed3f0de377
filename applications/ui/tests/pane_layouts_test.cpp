// The pane layouts: what each layout places where, the console and the
// help view kept unique, and what the layouts keep in and read back from
// the per-user hive, including stored values that must not be trusted.
#include "applications/ui/pane_layouts.h"
#include "applications/ui/testing/user_registry_test.h"
#include "platform/registry.h"
#include "platform/ui/timer_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace vm {
namespace {

// The cells do nothing because the tests need only their addresses: Frame::placed() tells the
// windows apart by comparing cell pointers.
class NullCell final : public SplitterCell {
public:
    void attachCell() override {}
    void setCellGeometry(const SplitterRect&) override {}
    void hideCell() override {}
    void focusCell() override {}
    void setCellActive(std::int32_t, bool) override {}
};

// Only the mouse capture is modelled. holdsSplitterMouse() answers with whatever the last capture
// or release left, so a simulated drag meets a consistent state from press to release.
class NullSurface final : public SplitterSurface {
public:
    void repaintSplitter() override {}
    void setSplitterCursor(SplitterCursor) override {}
    void captureSplitterMouse() override { captured_ = true; }
    void releaseSplitterMouse() override { captured_ = false; }
    bool holdsSplitterMouse() const override { return captured_; }
    bool splitterUnderPointer() const override { return true; }

private:
    bool captured_ = false;
};

// Panes that switch like the frame's: a refused type falls back to the
// pane's default, a switch remembers the type left and tells the layouts.
class FakePanes final : public LayoutPanes {
public:
    struct Pane {
        std::uint32_t type = 0;
        std::uint32_t previous = 0;
        std::uint32_t mask = 0;
        std::uint32_t defaultType = 0;
        // -1 stands for a pane that follows no cursor; setFollowedCursor() turns whatever lies
        // outside 0 to 3 into it.
        std::int32_t cursor = -1;
        // The cell lives inside its pane, so its address identifies the pane for as long as the
        // FakePanes object exists.
        NullCell cell;
    };

    std::uint32_t viewType(std::int32_t pane) const override { return panes[pane].type; }
    std::uint32_t previousViewType(std::int32_t pane) const override { return panes[pane].previous; }
    bool allowsViewType(std::int32_t pane, std::uint32_t type) const override
    {
        return maskAllowsViewType(panes[pane].mask, type);
    }
    // This only records the rules. A type already shown stays, even when the new mask refuses it,
    // until the next setContextViewType().
    void setAllowedViewTypes(std::int32_t pane, std::uint32_t mask, std::uint32_t defaultType,
                             std::uint32_t previousType) override
    {
        panes[pane].mask = mask;
        panes[pane].defaultType = defaultType;
        panes[pane].previous = previousType;
    }
    HRESULT setContextViewType(std::int32_t pane, std::uint32_t type) override
    {
        // The call is logged before any check, so refused types and switches to the type already
        // shown are in the list too. The guard is read at this moment, not after the switch.
        switches.emplace_back(pane, layouts && layouts->viewTypeUpdateGuarded());
        Pane& p = panes[pane];
        if (!allowsViewType(pane, type))
            type = p.defaultType;
        // Leaving here keeps `previous` from being overwritten with the current type, and the
        // layouts hear nothing of a switch that changed nothing.
        if (type == p.type)
            return S_OK;
        // The old type has to be taken before p.type is overwritten, since the layouts may hand it
        // on to another pane.
        const std::uint32_t former = p.type;
        p.previous = former;
        p.type = type;
        // The pane is fully updated before this call, because enforceUniqueViewType() can come
        // back into setContextViewType() for other panes. When pane 1 goes from 10 to the console,
        // for example, pane 12 is switched to 10 from inside this call.
        if (layouts)
            layouts->enforceUniqueViewType(pane, type, former);
        return S_OK;
    }
    void setFollowedCursor(std::int32_t pane, std::int32_t cursor) override
    {
        // 0 to 3 are kept and the rest becomes -1, so 9 and -7 both end up as no cursor.
        panes[pane].cursor = cursor >= 0 && cursor <= 3 ? cursor : -1;
    }
    std::int32_t followedCursor(std::int32_t pane) const override { return panes[pane].cursor; }
    SplitterCell* splitterCell(std::int32_t pane) override { return &panes[pane].cell; }

    // Shows a type without the pane's own rules.
    void show(std::int32_t pane, std::uint32_t type, std::uint32_t previous)
    {
        // No mask, no log entry and no call to the layouts: this is how the tests build states
        // that the normal switch would prevent, such as two consoles at once.
        panes[pane].type = type;
        panes[pane].previous = previous;
    }

    std::array<Pane, kLayoutPaneCount> panes;
    // Null until the Frame constructor sets it, so both uses in setContextViewType() test it
    // first.
    PaneLayouts* layouts = nullptr;
    // Each switch asked for: the pane and whether the guard was up.
    std::vector<std::pair<std::int32_t, bool>> switches;
};

struct Broadcast {
    std::uint32_t event;
    std::int32_t layout;
    bool operator==(const Broadcast&) const = default;
};

// The frame's panes and splitters on a 1200 x 800 client area.
class Frame {
public:
    // The callbacks capture `this` and use broadcasts and hasPath, which are declared after
    // layouts and so constructed later. They may therefore run only once the constructor body has
    // been reached.
    explicit Frame(bool projectHasPath = true)
        : main(mainSurface, timers), side(sideSurface, timers),
          layouts(panes, main, side, &sideColumn, &settingsStack,
                  {[this](std::uint32_t event, const std::int32_t* layout) {
                       // The layout number is copied out of the pointer at once, so the recorded
                       // list does not depend on how long the sender's variable lives.
                       broadcasts.push_back({event, *layout});
                   },
                   [this] { return hasPath; }}),
          hasPath(projectHasPath)
    {
        // This comes before restorePanes(), so that switches made while restoring already reach
        // the layouts and log the real state of the guard.
        panes.layouts = &layouts;
        main.setClientSize(1200, 800);
        side.setClientSize(350, 800);
        layouts.restorePanes(paneDefaults());
        // An EXPECT, because the ASSERT macros return from the function they stand in and cannot
        // be used in a constructor.
        EXPECT_EQ(layouts.arrangeSideSplitter(), S_OK);
    }

    // The main splitter's panes as (window, row, column, spans), the
    // settings column as kSettingsColumn and a foreign window as -2.
    std::vector<LayoutPlacement> placed() const
    {
        // The entries keep the order of main.panes(), so comparing the result with a list checks
        // the order of placement as well as the cells. {S, 0, 0, 2, 1} reads as the settings
        // column at row 0, column 0, two rows high and one column wide.
        std::vector<LayoutPlacement> out;
        for (const SplitterPane& pane : main.panes()) {
            std::int32_t window = pane.cell == &sideColumn ? kSettingsColumn : -2;
            // A match with one of the frame's panes replaces the preliminary value; a cell that
            // belongs to neither the panes nor the settings column keeps -2 and makes the
            // comparison fail.
            for (std::int32_t i = 0; i < kLayoutPaneCount; ++i) {
                if (pane.cell == &panes.panes[i].cell)
                    window = i;
            }
            out.push_back({window, pane.row, pane.column, pane.rowSpan, pane.columnSpan});
        }
        return out;
    }

    std::vector<SplitterLineSpec> columns() const { return specs(main.columnLines()); }
    std::vector<SplitterLineSpec> rows() const { return specs(main.rowLines()); }

    static std::vector<SplitterLineSpec> specs(const std::vector<SplitterLine>& lines)
    {
        std::vector<SplitterLineSpec> out;
        // The last line is left out, because a grid of n tracks has n + 1 lines: the three columns
        // of layout 5 come from four lines. Writing i + 1 < size() instead of i < size() - 1 also
        // keeps an empty list from wrapping around to a huge unsigned bound.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            out.push_back({lines[i].weight, lines[i].size});
        return out;
    }

    ManualTimerHost timers;
    NullSurface mainSurface;
    NullSurface sideSurface;
    // The windows outlive the splitters, which hide them when they go.
    NullCell sideColumn;
    NullCell settingsStack;
    FakePanes panes;
    MultiSplitter main;
    MultiSplitter side;
    // Declared after the panes and both splitters it is built on, so it is destroyed before them.
    PaneLayouts layouts;
    std::vector<Broadcast> broadcasts;
    bool hasPath;
};

// Weights are compared as exact floats. That works because the expected values are the same float
// literals and the hive keeps their bits unchanged.
std::vector<std::pair<float, std::int32_t>> pairs(const std::vector<SplitterLineSpec>& specs)
{
    std::vector<std::pair<float, std::int32_t>> out;
    for (const SplitterLineSpec& spec : specs)
        out.emplace_back(spec.weight, spec.size);
    return out;
}

using Pairs = std::vector<std::pair<float, std::int32_t>>;
using Placements = std::vector<LayoutPlacement>;

constexpr std::int32_t S = kSettingsColumn;

// Every test has a hive of its own: a layout change stores the weights of
// the layout it leaves.
class PaneLayoutsTest : public testing::UserRegistryTest {
protected:
    PaneLayoutsTest() : UserRegistryTest("vm-pane-layouts") {}

    std::filesystem::path settingsFile(const char* file) const
    {
        return dir_ / "Orvanta" / "Veldmark" / "Settings" / file;
    }

    // Writes each entry as four bytes, lowest first, so 10 becomes 0A 00 00 00. The cast to
    // unsigned before the shift gives negative entries their two's complement bytes: -7 becomes F9
    // FF FF FF.
    static void storeEntries(const char16_t* name, const std::vector<std::int32_t>& entries)
    {
        std::vector<std::uint8_t> bytes;
        for (std::int32_t entry : entries) {
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(entry) >> shift));
        }
        // A failed ASSERT leaves only this helper, not the test that called it; the failure is
        // still reported.
        ASSERT_EQ(writeAppRegistryBinary(name, bytes.data(), bytes.size(), RegistryHive::CurrentUser), S_OK);
    }

    // A line takes eight bytes, first the weight's float bits and then the size. Copying the bits
    // instead of converting the number lets NaN and infinity reach the hive as they are; 0.5f is
    // stored as 0x3F000000.
    static void storeLines(const char16_t* name, const Pairs& lines)
    {
        std::vector<std::int32_t> entries;
        for (const auto& [weight, size] : lines) {
            std::int32_t bits = 0;
            std::memcpy(&bits, &weight, sizeof bits);
            entries.push_back(bits);
            entries.push_back(size);
        }
        storeEntries(name, entries);
    }

    static std::vector<std::int32_t> entriesWith(std::size_t count,
                                                 std::vector<std::pair<std::size_t, std::int32_t>> set)
    {
        // Starts from the table's own types, so a test changes just the entries it names. `count`
        // may not exceed the size of viewTypes, each index in `set` must be below `count`, and
        // both calls of paneDefaults() have to refer to the same object for the iterators to form
        // a range.
        std::vector<std::int32_t> entries(paneDefaults().viewTypes.begin(), paneDefaults().viewTypes.begin() + count);
        for (const auto& [index, value] : set)
            entries[index] = value;
        return entries;
    }
};

TEST_F(PaneLayoutsTest, EachLayoutPlacesItsPanesWithTheirSpansAndGrid)
{
    struct Case {
        std::int32_t layout;
        Pairs columns;
        Pairs rows;
        Placements placed;
    };
    // In layout 5, for example, three columns and two rows hold the settings column over both
    // rows, panes 1 and 2 in the upper row and panes 3 and 6 in the lower one. Where a pane spans
    // several tracks the list is shorter than the grid: layout 6 puts pane 12 under both view
    // columns.
    const Case cases[] = {
        {0, {{1.0f, 350}}, {{1.0f, 200}}, {{1, 0, 0, 1, 1}}},
        {1, {{0.0f, 350}, {1.0f, 50}}, {{1.0f, 200}}, {{S, 0, 0, 1, 1}, {1, 0, 1, 1, 1}}},
        {2, {{0.0f, 350}, {1.0f, 50}}, {{0.5f, 100}, {0.5f, 100}}, {{S, 0, 0, 2, 1}, {1, 0, 1, 1, 1}, {2, 1, 1, 1, 1}}},
        {3, {{0.0f, 350}, {0.5f, 50}, {0.5f, 0}}, {{1.0f, 200}}, {{S, 0, 0, 1, 1}, {1, 0, 1, 1, 1}, {2, 0, 2, 1, 1}}},
        {4,
         {{0.0f, 350}, {0.5f, 50}, {0.5f, 0}},
         {{0.5f, 100}, {0.5f, 100}},
         {{S, 0, 0, 2, 1}, {1, 0, 1, 1, 1}, {6, 0, 2, 2, 1}, {2, 1, 1, 1, 1}}},
        {5,
         {{0.0f, 350}, {0.5f, 50}, {0.5f, 0}},
         {{0.5f, 100}, {0.5f, 100}},
         {{S, 0, 0, 2, 1}, {1, 0, 1, 1, 1}, {2, 0, 2, 1, 1}, {3, 1, 1, 1, 1}, {6, 1, 2, 1, 1}}},
        {6,
         {{0.0f, 350}, {0.5f, 50}, {0.5f, 0}},
         {{1.0f, 200}, {0.0f, 180}},
         {{S, 0, 0, 2, 1}, {1, 0, 1, 1, 1}, {2, 0, 2, 1, 1}, {12, 1, 1, 1, 2}}},
        {7,
         {{0.0f, 350}, {0.33f, 50}, {0.33f, 50}, {0.34f, 0}},
         {{0.5f, 100}, {0.5f, 100}},
         {{S, 0, 0, 2, 1},
          {1, 0, 1, 1, 1},
          {2, 0, 2, 1, 1},
          {3, 0, 3, 1, 1},
          {6, 1, 1, 1, 1},
          {4, 1, 2, 1, 1},
          {5, 1, 3, 1, 1}}},
    };
    // One frame goes through all the cases, so each layout is applied over what the one before it
    // left and has to clear away its panes and lines.
    Frame frame;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        ASSERT_EQ(frame.layouts.applyLayout(c.layout), S_OK);
        EXPECT_EQ(frame.layouts.currentLayout(), c.layout);
        EXPECT_EQ(frame.placed(), c.placed);
        EXPECT_EQ(pairs(frame.columns()), c.columns);
        EXPECT_EQ(pairs(frame.rows()), c.rows);
        for (const LayoutPlacement& cell : c.placed) {
            if (cell.window >= 0) {
                EXPECT_TRUE(frame.layouts.placesPane(cell.window));
            }
        }
        // Pane 0 never appears in the lists above because it sits in the settings column, not in
        // the main splitter. It counts as placed whenever that column is shown, which is in every
        // layout here but 0.
        EXPECT_EQ(frame.layouts.placesPane(0), c.layout != 0);
        EXPECT_FALSE(frame.layouts.placesPane(10)); // no layout shows it
    }
    EXPECT_STREQ(layoutName(5), "Layout_1_2_2");
    EXPECT_STREQ(paneLayout(6)->ribbonText, "1+1+1 Layout with Console");
    // The names cover 0 to 7; the numbers just outside on both sides answer null instead of
    // reading beyond the table.
    EXPECT_EQ(layoutName(-1), nullptr);
    EXPECT_EQ(layoutName(8), nullptr);
}

TEST_F(PaneLayoutsTest, SingleViewShowsPaneOneForAProjectFileElseTheHelpView)
{
    Frame withPath(true);
    ASSERT_EQ(withPath.layouts.applyLayout(0), S_OK);
    EXPECT_EQ(withPath.placed(), (Placements{{1, 0, 0, 1, 1}}));
    EXPECT_EQ(withPath.panes.viewType(1), kViewType2d);

    Frame withoutPath(false);
    ASSERT_EQ(withoutPath.layouts.applyLayout(0), S_OK);
    EXPECT_EQ(withoutPath.placed(), (Placements{{11, 0, 0, 1, 1}}));
    EXPECT_EQ(withoutPath.panes.viewType(11), kViewTypeHelp);

    // A number without a layout is arranged like layout 0.
    ASSERT_EQ(withoutPath.layouts.applyLayout(3), S_OK);
    // Layout 3 is applied in between so that 42 has something to rearrange. Straight after layout
    // 0 the expected picture would already be there and the check would prove nothing.
    ASSERT_EQ(withoutPath.layouts.applyLayout(42), S_OK);
    // The number is kept as it was given and not replaced by 0, although the panes are arranged as
    // for 0.
    EXPECT_EQ(withoutPath.layouts.currentLayout(), 42);
    EXPECT_EQ(withoutPath.placed(), (Placements{{11, 0, 0, 1, 1}}));
    EXPECT_EQ(pairs(withoutPath.columns()), (Pairs{{1.0f, 350}}));
}

TEST_F(PaneLayoutsTest, AChangeIsAnnouncedBeforeAndAfterAndTheSameLayoutIsLeftAlone)
{
    Frame frame;
    ASSERT_EQ(frame.layouts.applyLayout(2), S_OK);
    // The repeated call succeeds but sends nothing, which is why four broadcasts are expected
    // below and not six. The list is never cleared, so it also shows that building the frame
    // announces nothing.
    ASSERT_EQ(frame.layouts.applyLayout(2), S_OK);
    ASSERT_EQ(frame.layouts.applyLayout(6), S_OK);
    EXPECT_EQ(frame.broadcasts, (std::vector<Broadcast>{{kAppEventLayoutChanging, 2},
                                                        {kAppEventLayoutApplied, 2},
                                                        {kAppEventLayoutChanging, 6},
                                                        {kAppEventLayoutApplied, 6}}));
}

TEST_F(PaneLayoutsTest, ASwitchToTheConsoleHandsTheFormerTypeToThePaneThatHadIt)
{
    Frame frame;
    ASSERT_EQ(frame.layouts.applyLayout(6), S_OK);
    ASSERT_EQ(frame.panes.viewType(12), kViewTypeConsole);
    // Sets a known type in pane 1, so that the 10 found in pane 12 afterwards can only have come
    // from this switch.
    frame.panes.show(1, 10, 5);
    ASSERT_EQ(frame.panes.setContextViewType(1, kViewTypeConsole), S_OK);
    EXPECT_EQ(frame.panes.viewType(1), kViewTypeConsole);
    EXPECT_EQ(frame.panes.viewType(12), 10u);

    // Among the placed panes only pane 12 shows type 10 at this point, having just received it
    // from pane 1.
    EXPECT_EQ(frame.layouts.findOnlySceneView(), 12);
    // The splitter counts its own panes in order of placement: layout 6 places the settings
    // column, 1, 2 and 12, so index 3 is pane 12. activePane() translates that index back to the
    // pane number.
    frame.main.setActivePane(3);
    EXPECT_EQ(frame.layouts.activePane(), 12);

    // Only the console and the help view are unique.
    ASSERT_EQ(frame.panes.setContextViewType(2, 10), S_OK);
    EXPECT_EQ(frame.panes.viewType(12), 10u);
    EXPECT_EQ(frame.panes.viewType(2), 10u);
    EXPECT_EQ(frame.layouts.findOnlySceneView(), -1); // two now
}

TEST_F(PaneLayoutsTest, TheFormerTypeGoesOnlyToTheFirstPaneAndOnlyWhereAllowed)
{
    Frame frame;
    ASSERT_EQ(frame.layouts.applyLayout(5), S_OK);
    // Placed: pane 0 (side column), then 1, 2, 3, 6. Three show help,
    // against the rules, before pane 6 switches to it from the 3-D view.
    frame.panes.show(1, kViewTypeHelp, 4);
    frame.panes.show(2, kViewTypeHelp, kViewTypeHelp);
    frame.panes.show(3, kViewTypeHelp, 24);
    frame.panes.show(6, 10, 5);
    // Pane 6 leaves type 10, and the other panes showing help are then visited in order of
    // placement. Pane 1 gets the 10, and since it may be given away only once, panes 2 and 3 have
    // to find a type of their own.
    ASSERT_EQ(frame.panes.setContextViewType(6, kViewTypeHelp), S_OK);
    EXPECT_EQ(frame.panes.viewType(6), kViewTypeHelp);
    EXPECT_EQ(frame.panes.viewType(1), 10u); // the first takes the 3-D view
    EXPECT_EQ(frame.panes.viewType(2), kViewType2d); // returned to help before
    EXPECT_EQ(frame.panes.viewType(3), 24u); // its own previous type

    // Pane 6 cannot show pane 0's former type (9): its own previous one.
    ASSERT_EQ(frame.panes.setContextViewType(0, kViewTypeHelp), S_OK);
    EXPECT_EQ(frame.panes.viewType(0), kViewTypeHelp);
    // The 10 is what setContextViewType() stored as pane 6's previous type when it switched to
    // help above, not the 5 given to show().
    EXPECT_EQ(frame.panes.viewType(6), 10u);
    EXPECT_FALSE(frame.layouts.viewTypeUpdateGuarded());
}

TEST_F(PaneLayoutsTest, ALayoutChangeKeepsTheLastPlacedConsoleAndHelpView)
{
    Frame frame;
    ASSERT_EQ(frame.layouts.applyLayout(3), S_OK);
    // Layout 5 places 1, 2, 3, 6: two consoles and two help views. The
    // last of each stays; the others return to their previous type, or to
    // the 2-D view when that is the same type.
    frame.panes.show(1, kViewTypeConsole, 10);
    frame.panes.show(2, kViewTypeHelp, kViewTypeHelp);
    frame.panes.show(3, kViewTypeConsole, 10);
    frame.panes.show(6, kViewTypeHelp, 4);
    // Drops the switches made while the frame was built and layout 3 applied, so the list below
    // holds only those of the change to layout 5.
    frame.panes.switches.clear();
    // Going from last to first, pane 6 keeps help and pane 3 keeps the console. Pane 2 finds help
    // taken and has help as its previous type too, so it gets the 2-D view; pane 1 finds the
    // console taken and returns to 10.
    ASSERT_EQ(frame.layouts.applyLayout(5), S_OK);
    EXPECT_EQ(frame.panes.viewType(1), 10u);
    EXPECT_EQ(frame.panes.viewType(2), kViewType2d);
    EXPECT_EQ(frame.panes.viewType(3), kViewTypeConsole);
    EXPECT_EQ(frame.panes.viewType(6), kViewTypeHelp);
    // Every placed pane is switched, last to first, under the guard.
    EXPECT_EQ(frame.panes.switches,
              (std::vector<std::pair<std::int32_t, bool>>{{6, true}, {3, true}, {2, true}, {1, true}}));
    // The guard has to come down again after the change, or later switches would run as if a
    // layout change were still going on.
    EXPECT_FALSE(frame.layouts.viewTypeUpdateGuarded());
}

TEST_F(PaneLayoutsTest, FrameStateComesBackAtTheNextStart)
{
    {
        // The frame lives in a block of its own, so that what is read back afterwards comes from
        // the hive and not from live objects.
        Frame frame;
        ASSERT_EQ(frame.layouts.applyLayout(5), S_OK);
        ASSERT_EQ(frame.panes.setContextViewType(3, kViewTypeConsole), S_OK);
        // Pane 4 is not placed by layout 5; its cursor is saved all the same, as cursors[4] shows
        // below.
        frame.panes.setFollowedCursor(4, 2);
        frame.panes.setFollowedCursor(1, -1);
        ASSERT_EQ(frame.layouts.saveFrameLayout(), S_OK);
    }
    EXPECT_EQ(readStoredLayout(), 5);
    const PaneDefaults setup = readStoredPaneSetup();
    EXPECT_EQ(setup.viewTypes[3], kViewTypeConsole);
    EXPECT_EQ(setup.viewTypes[12], kViewTypeConsole); // not placed: left alone
    EXPECT_EQ(setup.cursors[4], 2);
    EXPECT_EQ(setup.cursors[1], -1);
    EXPECT_EQ(setup.cursors[2], 1);
    // The two entries past the panes keep their defaults.
    EXPECT_EQ(setup.viewTypes[13], 28u);
    EXPECT_EQ(setup.viewTypes[14], 29u);
    // The registry escapes the dot; each file holds the 4-byte type tag.
    EXPECT_EQ(std::filesystem::file_size(settingsFile("Views.value")), 4u + 52u);
    EXPECT_EQ(std::filesystem::file_size(settingsFile("View%2Ecursors.value")), 4u + 52u);
    // Eight bytes for each column or row, a float weight and a 32-bit size, so three columns take
    // 24 bytes and two rows 16.
    EXPECT_EQ(std::filesystem::file_size(settingsFile("Layout_1_2_2%2Ecols.value")), 4u + 3u * 8u);
    EXPECT_EQ(std::filesystem::file_size(settingsFile("Layout_1_2_2%2Erows.value")), 4u + 2u * 8u);

    // The constructor has already restored the defaults here, so the second restorePanes() must
    // replace them with the stored setup.
    Frame next;
    next.layouts.restorePanes(setup);
    EXPECT_EQ(next.panes.viewType(3), kViewTypeConsole);
    EXPECT_EQ(next.panes.followedCursor(4), 2);
}

TEST_F(PaneLayoutsTest, EachLayoutKeepsWhatADragLeftInIt)
{
    Frame frame;
    ASSERT_EQ(frame.layouts.applyLayout(5), S_OK);
    // Drag the line between the two view columns 100 pixels right.
    const std::int32_t x = frame.main.columnLines()[2].position + 2;
    frame.main.onMouseMove(x, 200);
    frame.main.onButtonDown(x, 200);
    frame.main.onMouseMove(x + 100, 200);
    frame.main.onButtonUp(x + 100, 200);
    const std::vector<SplitterLineSpec> dragged = frame.columns();
    // Without a visible change here, the later comparison with `dragged` would pass even if
    // nothing had been stored.
    ASSERT_NE(pairs(dragged), (Pairs{{0.0f, 350}, {0.5f, 50}, {0.5f, 0}}));

    // Leaving layout 5 stores its weights under its own name, so layout 2 still comes up with its
    // defaults.
    ASSERT_EQ(frame.layouts.applyLayout(2), S_OK);
    EXPECT_EQ(pairs(frame.columns()), (Pairs{{0.0f, 350}, {1.0f, 50}}));
    ASSERT_EQ(frame.layouts.applyLayout(5), S_OK);
    EXPECT_EQ(pairs(frame.columns()), pairs(dragged));

    // A reset forgets it, and the layout is applied again.
    ASSERT_EQ(frame.layouts.resetAndReapplyLayout(), S_OK);
    EXPECT_EQ(frame.layouts.currentLayout(), 5);
    EXPECT_EQ(pairs(frame.columns()), (Pairs{{0.0f, 350}, {0.5f, 50}, {0.5f, 0}}));
    EXPECT_FALSE(std::filesystem::exists(settingsFile("Layout_1_2_2%2Ecols.value")));
}

TEST_F(PaneLayoutsTest, StoredWeightsAreUsedOnlyWhenCountAndRangeFit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Pairs goodRows = {{0.25f, 100}, {0.75f, 100}};
    struct Case {
        const char* what;
        Pairs columns;
        Pairs rows;
        bool used;
    };
    // A weight may lie from -1000 to 1000 and a minimum from 0 to 16384, limits included; 1000.5
    // and 16385 are just outside. Rows and columns stand or fall together: three good columns are
    // refused along with a wrong number of rows.
    const Case cases[] = {
        {"in range", {{0.0f, 350}, {0.3f, 50}, {0.7f, 0}}, goodRows, true},
        {"at the limits", {{-1000.0f, 16384}, {1000.0f, 0}, {0.5f, 16384}}, goodRows, true},
        {"too few columns", {{0.0f, 350}, {0.5f, 50}}, goodRows, false},
        {"three rows", {{0.0f, 350}, {0.3f, 50}, {0.7f, 0}}, {{0.3f, 1}, {0.3f, 1}, {0.4f, 1}}, false},
        {"NaN weight", {{0.0f, 350}, {nan, 50}, {0.5f, 0}}, goodRows, false},
        {"infinite weight", {{0.0f, 350}, {0.5f, 50}, {-inf, 0}}, goodRows, false},
        {"huge weight", {{0.0f, 350}, {1000.5f, 50}, {0.5f, 0}}, goodRows, false},
        {"huge negative weight", {{-1001.0f, 350}, {0.5f, 50}, {0.5f, 0}}, goodRows, false},
        {"negative minimum", {{0.0f, 350}, {0.5f, -1}, {0.5f, 0}}, goodRows, false},
        {"huge minimum", {{0.0f, 350}, {0.5f, 50}, {0.5f, 16385}}, goodRows, false},
        {"NaN in a row", {{0.0f, 350}, {0.3f, 50}, {0.7f, 0}}, {{0.5f, 100}, {nan, 100}}, false},
    };
    const Pairs defaults = {{0.0f, 350}, {0.5f, 50}, {0.5f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeLines(u"Layout_1_2_2.cols", c.columns);
        storeLines(u"Layout_1_2_2.rows", c.rows);
        // The value 9 occurs in no case, so finding it again shows that a refused load did not
        // write to its output.
        std::vector<SplitterLineSpec> rows{{9.0f, 9}};
        std::vector<SplitterLineSpec> columns{{9.0f, 9}};
        EXPECT_EQ(loadLayoutWeights(5, &rows, &columns), c.used ? S_OK : E_FAIL);
        if (!c.used) {
            EXPECT_EQ(pairs(columns), (Pairs{{9.0f, 9}})); // untouched
        }

        // Each case gets a new frame, built after its values are stored, so nothing applied for
        // the case before can show through.
        Frame frame;
        ASSERT_EQ(frame.layouts.applyLayout(5), S_OK);
        EXPECT_EQ(pairs(frame.columns()), c.used ? c.columns : defaults);
        // A refused value never reaches the extents.
        for (const SplitterLine& line : frame.main.columnLines()) {
            // Accepted values are left out because their sizes need not fit: the case at the
            // limits asks for 16384 + 0 + 16384 pixels in a client 1200 wide.
            if (!c.used) {
                EXPECT_GE(line.extent, 0);
            }
        }
    }
}

TEST_F(PaneLayoutsTest, MissingOrUnnamedWeightsLeaveTheDefaults)
{
    std::vector<SplitterLineSpec> rows;
    std::vector<SplitterLineSpec> columns;
    EXPECT_EQ(loadLayoutWeights(5, &rows, &columns), E_FAIL);
    storeLines(u"Layout_1_2_2.cols", {{0.0f, 350}, {0.3f, 50}, {0.7f, 0}});
    EXPECT_EQ(loadLayoutWeights(5, &rows, &columns), E_FAIL); // rows missing
    // The columns were valid, yet they are not handed out, so a caller never receives columns
    // without the rows that belong to them.
    EXPECT_TRUE(columns.empty());
    const SplitterLineSpec line{0.5f, 10};
    // 8 is one past the last layout and has no name under which the weights could be stored.
    EXPECT_EQ(saveLayoutWeights(8, {&line, 1}, {&line, 1}), E_FAIL);
    EXPECT_EQ(loadLayoutWeights(-1, &rows, &columns), E_FAIL);
}

TEST_F(PaneLayoutsTest, UnknownStoredTypesAndCursorsFallBackHarmlessly)
{
    // Pane 0 gets 5, pane 1 gets 99 and pane 2 gets 30; the other ten entries are the table's own.
    storeEntries(kViewsValueName, entriesWith(13, {{1, 99}, {2, 30}, {0, 5}}));
    // Four entries only, for panes 0 to 3. Pane 0 gets 3, which would be in range for another
    // pane, 9 and -7 are out of range, and the 2 for pane 3 is the one that survives.
    storeEntries(kViewCursorsValueName, {3, 9, -7, 2});
    const PaneDefaults setup = readStoredPaneSetup();
    EXPECT_EQ(setup.cursors[0], -1); // pane 0 never follows a cursor
    EXPECT_EQ(setup.cursors[3], 2);
    EXPECT_EQ(setup.cursors[4], -1); // past the stored value: default

    Frame frame;
    frame.layouts.restorePanes(setup);
    // 99 is no type and 30 is refused by the views' mask: the table's
    // type; 5 is refused for pane 0.
    EXPECT_EQ(frame.panes.viewType(1), kViewType2d);
    EXPECT_EQ(frame.panes.viewType(2), kViewType2d);
    EXPECT_EQ(frame.panes.viewType(0), 9u);
    EXPECT_EQ(frame.panes.followedCursor(1), -1);
    EXPECT_EQ(frame.panes.followedCursor(2), -1);
    EXPECT_EQ(frame.panes.followedCursor(0), -1);
    EXPECT_EQ(frame.panes.followedCursor(3), 2);
}

TEST_F(PaneLayoutsTest, StoredPaneValuesReachAsFarAsTheyGoUpToSixtyBytes)
{
    struct Case {
        const char* what;
        std::vector<std::int32_t> views;
        std::uint32_t pane1;
        std::uint32_t entry14;
    };
    // Entry 1 is valid in both long values, so only the length decides. Fifteen entries make 60
    // bytes and are used; the sixteenth, added below, makes 64, and the whole value is then
    // ignored rather than cut: pane 1 shows the table's 5, not 24.
    std::vector<std::int32_t> sixtyFourBytes = entriesWith(15, {{1, 24}, {14, 4}});
    sixtyFourBytes.push_back(10);
    const Case cases[] = {
        {"two entries", {9, 10}, 10, 29},
        {"sixty bytes", entriesWith(15, {{1, 24}, {14, 4}}), 24, 4},
        {"sixty-four bytes", sixtyFourBytes, 5, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeEntries(kViewsValueName, c.views);
        const PaneDefaults setup = readStoredPaneSetup();
        EXPECT_EQ(setup.viewTypes[1], c.pane1);
        EXPECT_EQ(setup.viewTypes[14], c.entry14);
    }
}

TEST_F(PaneLayoutsTest, ResetDeletesTheLayoutStateAndNothingElse)
{
    const std::uint8_t byte = 1;
    // One byte is enough as content, since the reset goes by name. The list mixes near misses with
    // real names: layoutX and Views.cols have to go, while Viewsy has to stay although it starts
    // with Views.
    for (const char16_t* name :
         {u"layout", u"layoutX", u"Layout_1_2_2.cols", u"Layout_1.rows", u"D-Panel", u"Views", u"View.cursors",
          u"Views.cols", u"DC-CoordinateSystemSelectDialog", u"projectPath", u"Viewsy"})
        ASSERT_EQ(writeAppRegistryBinary(name, &byte, 1, RegistryHive::CurrentUser), S_OK);
    ASSERT_TRUE(writeAppRegistrySubkeyInt(u"D-Dialog", u"x", 4));
    resetLayouts();
    std::vector<std::u16string> values;
    std::vector<std::u16string> subkeys;
    ASSERT_EQ(registryEnumValues(RegistryHive::CurrentUser, appRegistrySection(), &values), S_OK);
    ASSERT_EQ(registryEnumSubkeys(RegistryHive::CurrentUser, appRegistrySection(), &subkeys), S_OK);
    // The order counts in this comparison, with the capital V ahead of the small p.
    EXPECT_EQ(values, (std::vector<std::u16string>{u"Viewsy", u"projectPath"}));
    EXPECT_TRUE(subkeys.empty());
}

} // namespace
} // namespace vm
