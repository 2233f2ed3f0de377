// The settings stack over scripted panels: where the packing places panels
// (numbers worked out by hand from the column rules), the lookups' key
// order, removals and the one close each, the header parts under the
// pointer (with the hot panel kept on its own panel after a removal) and
// the scroll range with the wheel.
#include "applications/ui/panels/panel_stack.h"

#include "applications/ui/scrollable_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Two distinct identities for the lookups. A default GUID, as add() passes, stands for a panel
// without one.
constexpr GUID kIdentityA = makeGuid("6A0F3C21-94B7-4E15-8D2A-31C7B5E90A41");
constexpr GUID kIdentityB = makeGuid("0D9E2B74-1F63-4A8C-B5E0-7C24A9D16F02");

// One recorded buttonAction call. In the expectations below the argument is 1 while the panel is
// the first in the stack and 0 at any later index. The defaulted equality lets whole event lists
// be compared at once.
struct PartEvent {
    std::int32_t action = 0;
    std::int32_t part = 0;
    std::int32_t argument = 0;
    bool operator==(const PartEvent&) const = default;
};

// A panel with a fixed size and two header parts: the close button (1) at
// the header's right end and another part (2) left of it.
class FakePanel final : public ComObject<FakePanel, IStackPanel> {
public:
    FakePanel(std::u16string name, std::int32_t typeId, GUID identity, std::uint32_t flags, std::int32_t height)
        : name_(std::move(name)), typeId_(typeId), identity_(identity), flags_(flags), height_(height)
    {
    }

    const char16_t* getNameText() override { return name_.c_str(); }
    // The lookups by type id match this value, while the identity lookups match getTypeId. The -1
    // of a panel without a type id turns into 0xFFFFFFFF here.
    std::uint32_t getNameId() override { return static_cast<std::uint32_t>(typeId_); }
    GUID getTypeId() override { return identity_; }
    std::uint32_t getFlags() override { return flags_; }
    HRESULT create(PanelWindow*, const PaintRect& rect, std::uint32_t controlId, std::uint32_t) override
    {
        // A refused attach leaves hasWindow_ false and the rectangles untouched, so the next
        // layout can try the same panel again.
        if (failCreate)
            return E_FAIL;
        hasWindow_ = true;
        rect_ = rect;
        // Kept apart from rect_, which later setRect calls overwrite, so a test can still see
        // where the window was first attached.
        createdWith = rect;
        // The parameter hides the member of the same name, hence the explicit this.
        this->controlId = controlId;
        return S_OK;
    }
    HRESULT close() override
    {
        // Counts without guarding against a second call, so a double close shows up as 2 instead
        // of being swallowed.
        ++closes;
        hasWindow_ = false;
        return S_OK;
    }
    HRESULT show(bool) override { return S_OK; }
    bool hasWindow() override { return hasWindow_; }
    std::int32_t hitTestButton(std::int32_t x, std::int32_t y) override
    {
        // Left and top edges belong to a part, right and bottom edges do not. The two parts do not
        // overlap, so the order of the search does not matter. -1 means no part was hit.
        for (std::int32_t part : {1, 2}) {
            PaintRect r;
            if (getButtonRect(part, &r) && x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                return part;
        }
        return -1;
    }
    bool isButtonPressed(std::int32_t part) override { return part == pressedPart; }
    bool getButtonRect(std::int32_t part, PaintRect* out) override
    {
        if (part != 1 && part != 2)
            return false;
        // Parts are 12 wide with 2 pixels between them, counted from the right end. For a panel at
        // {0, 0, 148, 100} part 1 is {134, 2, 146, 13} and part 2 is {120, 2, 132, 13}.
        const std::int32_t right = rect_.right - 2 - (part - 1) * 14;
        *out = {right - 12, rect_.top + 2, right, rect_.top + 13};
        return true;
    }
    HRESULT buttonAction(std::int32_t action, std::int32_t part, std::int32_t argument) override
    {
        // The event is recorded and pressedPart updated before the hook runs, because the hook may
        // remove this panel from the stack. A hover changes no pressed state.
        events.push_back({action, part, argument});
        if (action == kPanelActionPress || action == kPanelActionPressHot)
            pressedPart = part;
        else if (action == kPanelActionClear || action == kPanelActionClick)
            pressedPart = -1;
        // No member is touched after the hook returns.
        if (action == kPanelActionClick && onClick)
            onClick();
        return S_OK;
    }
    HRESULT setRect(const PaintRect& rect) override
    {
        // Without a window the rectangle cannot be set, so a panel whose attach failed does not
        // look as if it had been placed.
        if (!hasWindow_)
            return E_UNEXPECTED;
        rect_ = rect;
        return S_OK;
    }
    HRESULT getRect(PaintRect* out) override
    {
        if (!hasWindow_)
            return E_FAIL;
        *out = rect_;
        return S_OK;
    }
    // The size is constant and needs no window, so the stack can be measured before anything has
    // been laid out.
    HRESULT getSize(PaintSize* out) override
    {
        *out = {width, height_};
        return S_OK;
    }
    HRESULT draw(IPaintContext&, bool) override { return S_OK; }
    HRESULT onAppEvent(std::uint32_t, void*, bool* redraw) override
    {
        // The answer is written either way, false included, so a caller that asks several panels
        // in turn has to gather the answers itself.
        ++appEvents;
        *redraw = redrawOnEvent;
        return S_OK;
    }
    HRESULT requestClose() override { return S_OK; }
    HRESULT idle() override { return S_OK; }
    HRESULT refreshKey(const char16_t*) override { return S_OK; }
    IPropertySet* getStore() override { return nullptr; }
    IPanelListener* getListener() override { return nullptr; }
    // Hands out the address it was given. The row table comparison depends on that address, not on
    // the contents.
    const SettingsRowTable* getRowTable() override { return table; }
    void setFlags(std::uint32_t flags) override { flags_ = flags; }
    HRESULT setNameText(const char16_t*) override { return E_NOTIMPL; }
    HRESULT init(const char16_t*, std::uint32_t, std::uint32_t, const SettingsRowTable*, IPropertySet*, IPanelListener*,
                 const GUID&) override
    {
        // The constructor has already set everything up, so a test that came to rely on init would
        // see the failure code.
        return E_NOTIMPL;
    }
    HRESULT notify(std::uint32_t, void*, std::uintptr_t) override { return S_OK; }

    PaintRect rect() const { return rect_; }
    // The result is in the panel's own coordinates, which equal the stack's unless the host gives
    // panels windows of their own. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value. Part 1 of a panel at {0, 0, 148, 100} gives (140, 7).
    PaintPoint partCentre(std::int32_t part)
    {
        PaintRect r;
        EXPECT_TRUE(getButtonRect(part, &r));
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }

    // Counts only when the stack is measured. In the packing tests the width comes from the
    // columns instead.
    std::int32_t width = 120;
    bool failCreate = false;
    bool redrawOnEvent = false;
    int closes = 0;
    int appEvents = 0;
    std::int32_t pressedPart = -1;
    std::uint32_t controlId = 0;
    PaintRect createdWith;
    const SettingsRowTable* table = nullptr;
    std::vector<PartEvent> events;
    // Runs inside the click action, which lets a test play an owner that removes the panel before
    // the stack gets control back.
    std::function<void()> onClick;

private:
    std::u16string name_;
    std::int32_t typeId_;
    GUID identity_;
    std::uint32_t flags_;
    std::int32_t height_;
    bool hasWindow_ = false;
    PaintRect rect_;
};

// Stands in for the window around the stack. It counts repaints and records closes, and leaves the
// default closing and placing to the base class.
class TestStackHost final : public PanelStackHost {
public:
    PaintRect clientRect() const override { return client; }
    void invalidate(const PaintRect&, bool) override { ++partRepaints; }
    void invalidateAll(bool) override { ++fullRepaints; }
    bool cursorInside() const override { return inside; }
    void closePanel(IStackPanel& panel) override
    {
        // Recorded before the base class closes the panel. The pointers serve for comparison only,
        // since a removed panel may already be destroyed when a test looks at the list.
        closed.push_back(&panel);
        PanelStackHost::closePanel(panel);
    }
    // With `ownWindows` every panel lives in a window of its own at its
    // place, its rectangle in that window's coordinates.
    void placePanel(IStackPanel& panel, const PaintRect& rect) override
    {
        if (!ownWindows)
            return PanelStackHost::placePanel(panel, rect);
        // The place in the stack is remembered here and the panel gets a rectangle starting at (0,
        // 0). The stack needs panelOrigin to bring the two together again when it tests for hits.
        origins[&panel] = {rect.left, rect.top};
        (void)panel.setRect({0, 0, rect.width(), rect.height()});
    }
    PaintPoint panelOrigin(IStackPanel& panel) const override
    {
        const auto at = origins.find(&panel);
        // A panel with no recorded origin answers (0, 0), which is right when panels share the
        // stack's coordinates.
        return at == origins.end() ? PaintPoint{} : at->second;
    }

    // With the gap of 2 added, 298 makes 300, exactly two columns of 150. The height of 400 keeps
    // small stacks free of a scroll bar.
    PaintRect client{0, 0, 298, 400};
    // What the hover timer is told about the pointer. Setting it to false plays the pointer
    // leaving the window without a mouse move.
    bool inside = true;
    bool ownWindows = false;
    std::map<IStackPanel*, PaintPoint> origins;
    int partRepaints = 0;
    int fullRepaints = 0;
    std::vector<IStackPanel*> closed;
};

// Tells the stack of every scroll, as the window does.
class TestScrollHost final : public IScrollableViewHost {
public:
    explicit TestScrollHost(TestStackHost& stackHost) : stackHost_(stackHost) {}
    ScrollRect clientRect() const override
    {
        // Takes the client from the stack's host, so the scrolling and the packing work with the
        // same area even after a test changes it.
        const PaintRect& c = stackHost_.client;
        return {c.left, c.top, c.right, c.bottom};
    }
    void invalidate(const ScrollRect&, bool) override {}
    void scrollChanged(std::int32_t, std::int32_t) override
    {
        // The pointer is null until the fixture's constructor body sets it, because this host has
        // to exist before the stack does.
        if (stack)
            stack->onScrolled();
    }
    bool cursorOverView() const override { return false; }
    PanelStack* stack = nullptr;

private:
    TestStackHost& stackHost_;
};

class PanelStackTest : public ::testing::Test {
protected:
    // Closes the circle: the stack needs the scrolling, the scrolling needs its host, and the host
    // has to tell the stack of a scroll. The last link can only be set once all of them are built.
    PanelStackTest() { scrollHost.stack = &stack; }

    FakePanel* add(std::uint32_t flags, std::int32_t height, std::u16string name = u"", std::int32_t typeId = -1,
                   GUID identity = {})
    {
        // The local holder lets go on return, so the pointer handed back stays valid only while
        // the stack holds the panel. A test that reads a panel after its removal needs a Holder of
        // its own.
        Holder<FakePanel> panel(new FakePanel(std::move(name), typeId, identity, flags, height));
        EXPECT_EQ(stack.addPanel(panel.get(), false), S_OK);
        return panel.get();
    }
    std::vector<IStackPanel*> order() const
    {
        std::vector<IStackPanel*> out;
        for (std::int32_t i = 0; i < stack.panelCount(); ++i)
            out.push_back(stack.getPanelAt(i));
        return out;
    }
    // A move with no button down, which is what the last argument says.
    void hover(FakePanel* panel, std::int32_t part)
    {
        const PaintPoint p = panel->partCentre(part);
        stack.mouseMove(p.x, p.y, false);
    }
    void click(FakePanel* panel, std::int32_t part)
    {
        // The point is taken once, before the press, because the release may remove the panel.
        const PaintPoint p = panel->partCentre(part);
        stack.leftButtonDown(p.x, p.y);
        stack.leftButtonUp(p.x, p.y);
    }

    // The order of the members matters: each is built from those above it, and destruction runs
    // the other way, so the stack goes while its host, scrolling and timers still exist.
    ManualTimerHost timers;
    TestStackHost host;
    TestScrollHost scrollHost{host};
    ScrollableView scrolling{scrollHost, timers};
    PanelStack stack{host, scrolling, timers};
};

// --- Packing ---------------------------------------------------------------

struct PackCase {
    const char* name;
    std::int32_t clientWidth;
    std::int32_t clientHeight;
    std::vector<std::pair<std::uint32_t, std::int32_t>> panels; // flags, height
    std::vector<PaintRect> expected;
    // The packed height less the client height, or 0 when everything fits. In the last case that
    // is 202 - 100 = 102.
    std::int32_t scrollRange;
};

// Each case's rectangles follow by hand from: width = client + 2 (gap),
// less 12 with the bar; columns = ceil(width / 150) held to 1 .. count;
// start y = -2; x from floor(c × width / n) to floor((c + span) × width /
// n) - 2; a group left open is repacked with ⌊width / 152⌋ columns and
// fewer while not taller.
const PackCase kPackCases[] = {
    {"two columns of 150 at client width 298",
     298,
     400,
     {{0, 100}, {0, 100}},
     {{0, 0, 148, 100}, {150, 0, 298, 100}},
     0},
    {"three columns of about 100 at client width 299",
     299,
     400,
     {{0, 100}, {0, 100}, {0, 100}},
     {{0, 0, 98, 100}, {100, 0, 198, 100}, {200, 0, 299, 100}},
     0},
    {"three equal panels 600 wide take three columns of 200",
     598,
     400,
     {{0, 100}, {0, 100}, {0, 100}},
     {{0, 0, 198, 100}, {200, 0, 398, 100}, {400, 0, 598, 100}},
     0},
    {"four columns stay when three would be taller",
     598,
     400,
     {{0, 100}, {0, 100}, {0, 100}, {0, 50}},
     {{0, 0, 148, 100}, {150, 0, 298, 100}, {300, 0, 448, 100}, {450, 0, 598, 50}},
     0},
    {"an open group balances into two columns of the same height",
     448,
     400,
     {{0, 200}, {0, 50}, {0, 50}},
     {{0, 0, 223, 200}, {225, 0, 448, 50}, {225, 52, 448, 102}},
     0},
    {"maximised by default spans the width while first",
     298,
     400,
     {{kStackFullWidthWhileFirst, 100}, {0, 100}, {0, 100}},
     {{0, 0, 298, 100}, {0, 102, 148, 202}, {150, 102, 298, 202}},
     0},
    {"maximised by default is one column when not first",
     298,
     400,
     {{0, 100}, {kStackFullWidthWhileFirst, 100}, {0, 100}},
     {{0, 0, 148, 100}, {150, 0, 298, 100}, {0, 102, 298, 202}},
     0},
    {"a full-width panel balances the group above it first",
     448,
     400,
     {{0, 100}, {0, 50}, {kStackFullWidth, 20}, {0, 10}},
     {{0, 0, 223, 100}, {225, 0, 448, 50}, {0, 102, 448, 122}, {0, 124, 448, 134}},
     0},
    {"maximised always spans the width anywhere",
     298,
     400,
     {{0, 100}, {kStackFullWidthAlways, 40}},
     {{0, 0, 298, 100}, {0, 102, 298, 142}},
     0},
    {"a span of two in two columns is full width",
     298,
     400,
     {{0, 30}, {kStackSpanTwo, 40}},
     {{0, 0, 298, 30}, {0, 32, 298, 72}},
     0},
    {"too tall for the client: the second pass packs beside the bar",
     298,
     100,
     {{0, 100}, {0, 100}, {0, 100}},
     {{0, 0, 142, 100}, {144, 0, 286, 100}, {0, 102, 286, 202}},
     102},
};

TEST_F(PanelStackTest, PacksPanelsAsWorkedOutByHand)
{
    // The second case shows the arithmetic: 299 + 2 = 301, ceil(301 / 150) = 3 columns, and right
    // edges at floor(301 / 3) - 2 = 98, floor(602 / 3) - 2 = 198 and 301 - 2 = 299. In the last
    // case the bar leaves 300 - 12 = 288, so two columns of 144 end at 142 and 286.
    for (const PackCase& c : kPackCases) {
        SCOPED_TRACE(c.name);
        // Empties the stack, and the two lines after it drop any range and offset, so each case
        // starts without panels, scroll bar or displacement from the one before.
        stack.onWindowDestroyed();
        scrolling.setMaximumY(0);
        scrolling.setY(0);
        host.client = {0, 0, c.clientWidth, c.clientHeight};
        std::vector<FakePanel*> panels;
        for (const auto& [flags, height] : c.panels)
            panels.push_back(add(flags, height));
        stack.layoutPanelStack();
        for (std::size_t i = 0; i < panels.size(); ++i) {
            EXPECT_EQ(panels[i]->rect(), c.expected[i]) << "panel " << i;
            // The stack's own record must agree with what the panel was told. Hit tests and
            // painting would drift apart if the two differed.
            EXPECT_EQ(stack.panelRect(static_cast<std::int32_t>(i)), c.expected[i]) << "panel " << i;
        }
        EXPECT_EQ(scrolling.maximumY(), c.scrollRange);
    }
}

TEST(PanelStackPacking, ALaterStartWithLessWasteReplacesALowerOne)
{
    // Four columns of 150 filled to 100, 50, 200 and 200; a two-column
    // panel then sits on columns 2 and 3 (top 200, no waste), not on 0 and
    // 1 (top 100, waste 50).
    const StackPackItem items[] = {{0, 100}, {0, 50}, {0, 200}, {0, 200}, {kStackSpanTwo, 30}};
    std::vector<PaintRect> rects;
    std::int32_t inUse = 0;
    // Starting at -2 makes the first row begin at 0, since a panel is placed one gap of 2 below
    // whatever is above it.
    const std::int32_t bottom = packStackPanels(PanelStackMetrics{}, -2, 600, items, 4, false, rects, &inUse);
    EXPECT_EQ(rects[0], (PaintRect{0, 0, 148, 100}));
    EXPECT_EQ(rects[1], (PaintRect{150, 0, 298, 50}));
    EXPECT_EQ(rects[2], (PaintRect{300, 0, 448, 200}));
    EXPECT_EQ(rects[3], (PaintRect{450, 0, 598, 200}));
    // The top is 200 + 2 = 202. Starting at 102 over columns 0 and 1 would have left 50 pixels
    // empty under the second panel, so the lower start wins here.
    EXPECT_EQ(rects[4], (PaintRect{300, 202, 598, 232}));
    EXPECT_EQ(bottom, 232);
    EXPECT_EQ(inUse, 3);
}

TEST(PanelStackPacking, ColumnCountsAndSpans)
{
    const PanelStackMetrics metrics;
    EXPECT_EQ(stackColumnCount(metrics, 300, 5), 2);
    // One pixel over two full columns already opens a third, as the division rounds up. The next
    // line holds the count to the number of panels.
    EXPECT_EQ(stackColumnCount(metrics, 301, 5), 3);
    EXPECT_EQ(stackColumnCount(metrics, 301, 2), 2);
    // No width and negative width still give one column, so a window shrunk to nothing cannot lead
    // to a division by zero columns.
    EXPECT_EQ(stackColumnCount(metrics, 0, 5), 1);
    EXPECT_EQ(stackColumnCount(metrics, -40, 5), 1);
    EXPECT_EQ(stackPanelSpan(0), 1);
    EXPECT_EQ(stackPanelSpan(kStackSpanTwo), 2);
    EXPECT_EQ(stackPanelSpan(kStackSpanThree), 3);
    EXPECT_EQ(stackPanelSpan(kStackSpanFour), 4);
    // Two span flags at once do not add up and neither wins: the panel falls back to a single
    // column.
    EXPECT_EQ(stackPanelSpan(kStackSpanTwo | kStackSpanThree), 1);
}

TEST_F(PanelStackTest, AttachesNewPanelsBesideTheClientAndKeepsPlacesWhenAnAttachFails)
{
    FakePanel* first = add(0, 100);
    stack.layoutPanelStack();
    // The window is attached with its left edge at the client's right edge, 1000 wide and with no
    // height, so nothing of it shows before the layout moves it into place.
    EXPECT_EQ(first->createdWith, (PaintRect{298, 0, 1298, 0}));
    EXPECT_EQ(first->controlId, kStackFirstControlId);
    EXPECT_EQ(first->rect(), (PaintRect{0, 0, 298, 100}));

    FakePanel* second = add(0, 50);
    // Setting this after add() still has an effect, because panels get their windows during the
    // layout and not when they are added.
    second->failCreate = true;
    stack.layoutPanelStack();
    EXPECT_FALSE(second->hasWindow());
    // The panel without a window takes up no column. Had it been counted, the first panel would
    // have shrunk to 148.
    EXPECT_EQ(first->rect(), (PaintRect{0, 0, 298, 100}));

    second->failCreate = false;
    // Another layout repeats the failed attach. The control id is the one after the first panel's,
    // so the failed attempt has not used up a number, and the two panels now share the width.
    stack.layoutPanelStack();
    EXPECT_EQ(second->controlId, kStackFirstControlId + 1);
    EXPECT_EQ(first->rect(), (PaintRect{0, 0, 148, 100}));
}

TEST_F(PanelStackTest, MeasuresTheStackAsOneColumn)
{
    EXPECT_EQ(stack.measurePanelStack(), (PaintSize{0, 0}));
    FakePanel* wide = add(0, 100);
    wide->width = 180;
    add(0, 50);
    // The width is that of the widest panel, 180 against the default 120, and the height adds the
    // gap between them: 100 + 2 + 50 = 152. No layout has run, so no window is needed for this.
    EXPECT_EQ(stack.measurePanelStack(), (PaintSize{180, 152}));
}

// --- Scrolling ---------------------------------------------------------------

TEST_F(PanelStackTest, TheWheelScrollsBy0Point3PixelsPerUnitWithinTheRange)
{
    // Three panels of 100 in a client of 100 are packed in two columns beside the bar, with a
    // content height of 202, hence the range of 102.
    host.client = {0, 0, 298, 100};
    FakePanel* a = add(0, 100);
    add(0, 100);
    FakePanel* c = add(0, 100);
    stack.layoutPanelStack();
    ASSERT_EQ(scrolling.maximumY(), 102);
    EXPECT_FLOAT_EQ(scrolling.wheelFactor(), 0.3f);

    scrolling.wheel(-120);
    // 120 units × 0.3 = 36 pixels, and a negative wheel value moves towards the end of the stack.
    EXPECT_EQ(scrolling.y(), 36);
    // No layout is called here: the scroll host's scrollChanged reaches onScrolled, which shifts
    // the panels by the offset.
    EXPECT_EQ(a->rect(), (PaintRect{0, -36, 142, 64}));
    scrolling.wheel(-1200);
    // 1200 units ask for 360 more pixels, but the offset is held at the end of the range.
    EXPECT_EQ(scrolling.y(), 102);
    EXPECT_EQ(c->rect(), (PaintRect{0, 0, 286, 100}));
    scrolling.wheel(2400);
    EXPECT_EQ(scrolling.y(), 0);
    EXPECT_EQ(a->rect(), (PaintRect{0, 0, 142, 100}));

    // Scrolled to the end, the stack shrinks below the client: the bar goes
    // and the second pass packs the full width again.
    scrolling.wheel(-1200);
    ASSERT_EQ(scrolling.y(), 102);
    ASSERT_EQ(stack.removePanel(c), S_OK);
    // Removal alone does not repack. It takes the layout to find that the two remaining panels
    // fit, to take the offset back to 0 and to widen the columns from 142 to 148.
    stack.layoutPanelStack();
    EXPECT_EQ(scrolling.y(), 0);
    EXPECT_EQ(scrolling.maximumY(), 0);
    EXPECT_EQ(a->rect(), (PaintRect{0, 0, 148, 100}));
}

TEST_F(PanelStackTest, ScrollsToAPanelWithinTheRange)
{
    // 148 + 2 = 150 makes one column, so the panels start at 0, 102 and 204. The content ends at
    // 304, and less the client's 100 that leaves a range of 204.
    host.client = {0, 0, 148, 100};
    add(0, 100);
    add(0, 100);
    FakePanel* third = add(0, 100);
    stack.layoutPanelStack();
    ASSERT_EQ(scrolling.maximumY(), 204);
    EXPECT_EQ(stack.scrollToPanel(1), S_OK);
    EXPECT_EQ(scrolling.y(), 102);
    EXPECT_EQ(stack.scrollToPanel(2), S_OK);
    EXPECT_EQ(scrolling.y(), 204);
    EXPECT_EQ(third->rect().top, 0);
    // An index outside the stack is an invalid argument, while an identity that no panel has is a
    // plain failure.
    EXPECT_EQ(stack.scrollToPanel(3), E_INVALIDARG);
    EXPECT_EQ(stack.scrollToPanelByIdentity(kIdentityA), E_FAIL);
}

TEST_F(PanelStackTest, AnEmptyStackHasNoScrollRange)
{
    host.client = {0, 0, 148, 50};
    FakePanel* only = add(0, 300);
    stack.layoutPanelStack();
    // 600 units scroll 180 pixels into a range of 300 - 50 = 250, so there is an offset left
    // behind when the only panel goes.
    scrolling.wheel(-600);
    ASSERT_GT(scrolling.y(), 0);
    ASSERT_EQ(stack.removePanel(only), S_OK);
    // The layout has to clear the offset and the range even with nothing to pack, or the next
    // panel added would appear scrolled out of place.
    stack.layoutPanelStack();
    EXPECT_EQ(scrolling.y(), 0);
    EXPECT_EQ(scrolling.maximumY(), 0);
    EXPECT_EQ(stack.columnsInUse(), 0);
}

// --- Lookups and order ---------------------------------------------------------

TEST_F(PanelStackTest, LooksPanelsUpByIdentityThenTypeIdThenExactName)
{
    // Two names differ in case only and the panel between them has no name, type id or identity.
    // This lets the test tell exact matching from loose matching, and "no key" from a match.
    add(0, 10, u"Alignment", 4738, kIdentityA);
    add(0, 10, u"", -1);
    add(0, 10, u"alignment", 4721);

    EXPECT_EQ(stack.findPanelByName(u"Alignment"), 0);
    EXPECT_EQ(stack.findPanelByName(u"alignment"), 2);
    EXPECT_EQ(stack.findPanelByName(u"Align"), -1);
    EXPECT_EQ(stack.findPanelByName(u""), -1); // the nameless panel never matches
    EXPECT_EQ(stack.findPanelByName(nullptr), -1);
    EXPECT_EQ(stack.findPanelById(4721), 2);
    EXPECT_EQ(stack.findPanelById(1), -1);
    EXPECT_EQ(stack.findPanelByIdentity(kIdentityA), 0);
    EXPECT_EQ(stack.findPanelByIdentity(kIdentityB), -1);

    struct KeyCase {
        StackPanelKey key;
        std::int32_t index;
    };
    // The first key given decides alone, and a miss there does not fall through to the next. An
    // empty identity, a type id of -1 and a null or empty name count as not given.
    const KeyCase cases[] = {
        {{kIdentityA, 4721, u"alignment"}, 0}, // identity first
        {{kIdentityB, 4738, u"Alignment"}, -1}, // a given identity alone decides
        {{{}, 4721, u"Alignment"}, 2}, // then the type id
        {{{}, 1, u"Alignment"}, -1},
        {{{}, -1, u"Alignment"}, 0}, // then the name
        {{{}, -1, nullptr}, -1},
        {{{}, -1, u""}, -1},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(stack.findPanel(c.key), c.index);

    // The nameless panel carries -1 and an empty name itself, so a plain comparison would find and
    // remove it. The count of 3 at the end shows that it was left in place.
    EXPECT_EQ(stack.removePanelById(-1), E_FAIL);
    EXPECT_EQ(stack.bringPanelToFrontById(-1), E_FAIL);
    EXPECT_EQ(stack.removePanelByName(u""), E_FAIL);
    EXPECT_EQ(stack.panelCount(), 3);
}

TEST(PanelStackRowTable, SameRowTableMeansTheSameTableObject)
{
    const SettingsRowTable table{kIdentityA, 0, nullptr};
    // The contents are equal and the address is not, which is all that matters to the comparison.
    const SettingsRowTable copy = table; // a run-time table made again
    Holder<FakePanel> panel(new FakePanel(u"GPU Devices:", -1, {}, 0, 10));
    panel->table = &table;
    EXPECT_TRUE(builtOnSameRowTable(panel.get(), &table));
    EXPECT_FALSE(builtOnSameRowTable(panel.get(), &copy));
    // A null table or a null panel answers false and is not dereferenced.
    EXPECT_FALSE(builtOnSameRowTable(panel.get(), nullptr));
    EXPECT_FALSE(builtOnSameRowTable(nullptr, &table));
}

TEST_F(PanelStackTest, AddsAtEitherEndAndBringsPanelsToTheFront)
{
    EXPECT_EQ(stack.addPanel(nullptr, false), E_INVALIDARG);
    FakePanel* a = add(0, 10, u"A", 1);
    FakePanel* b = add(0, 10, u"B", 2);
    FakePanel* c = add(0, 10, u"C", 3);
    Holder<FakePanel> front(new FakePanel(u"F", 4, {}, 0, 10));
    ASSERT_EQ(stack.addPanel(front.get(), true), S_OK);
    EXPECT_EQ(order(), (std::vector<IStackPanel*>{front.get(), a, b, c}));

    // The panel at the given index moves to the front and the others keep their order among
    // themselves.
    EXPECT_EQ(stack.bringPanelToFront(3), S_OK);
    EXPECT_EQ(order(), (std::vector<IStackPanel*>{c, front.get(), a, b}));
    EXPECT_EQ(stack.bringPanelToFrontByName(u"A"), S_OK);
    EXPECT_EQ(stack.bringPanelToFrontById(2), S_OK);
    // From c, F, a, b the first call gives a, c, F, b and the second b, a, c, F, so the one
    // brought last is at the front.
    EXPECT_EQ(order(), (std::vector<IStackPanel*>{b, a, c, front.get()}));
    EXPECT_EQ(stack.bringPanelToFrontByName(u"Z"), E_FAIL);
    EXPECT_EQ(stack.bringPanelToFrontByIdentity(kIdentityA), E_FAIL);
}

TEST_F(PanelStackTest, BringToFrontRefusesAnIndexOutsideTheStack)
{
    EXPECT_EQ(stack.bringPanelToFront(0), E_INVALIDARG); // empty
    FakePanel* a = add(0, 10);
    FakePanel* b = add(0, 10);
    // An index equal to the count is already outside. The refusals leave the order as it was,
    // which the comparison below confirms.
    EXPECT_EQ(stack.bringPanelToFront(2), E_INVALIDARG);
    EXPECT_EQ(stack.bringPanelToFront(1000), E_INVALIDARG);
    EXPECT_EQ(stack.bringPanelToFront(-1), E_INVALIDARG);
    EXPECT_EQ(order(), (std::vector<IStackPanel*>{a, b}));
    EXPECT_EQ(stack.bringPanelToFront(1), S_OK);
    EXPECT_EQ(order(), (std::vector<IStackPanel*>{b, a}));
}

// --- Removal ---------------------------------------------------------------------

struct RemovalPath {
    const char* name;
    // Removes the panel in the middle of [A, B, C] (all of them where the
    // path empties the stack).
    std::function<void(PanelStackTest&, PanelStack&, FakePanel*)> remove;
    // Splits the expectations: where everything goes, the order of closing is tested, otherwise
    // that the neighbours are left alone.
    bool removesAll;
};

class PanelStackRemovalTest : public PanelStackTest, public ::testing::WithParamInterface<int> {
public:
    // click() is protected in the fixture, and the lambdas of the table stand outside the class,
    // so they need this public way in.
    void clickClose(FakePanel* panel) { click(panel, kPanelButtonClose); }
};

// The cast to PanelStackRemovalTest in some entries holds because the one test that runs this
// table passes itself as the fixture. Using the table from another fixture would make that cast
// invalid.
const RemovalPath kRemovalPaths[] = {
    {"by index", [](PanelStackTest&, PanelStack& s, FakePanel*) { EXPECT_EQ(s.removePanelAt(1), S_OK); }, false},
    {"by pointer", [](PanelStackTest&, PanelStack& s, FakePanel* p) { EXPECT_EQ(s.removePanel(p), S_OK); }, false},
    {"by identity",
     [](PanelStackTest&, PanelStack& s, FakePanel*) { EXPECT_EQ(s.removePanelByIdentity(kIdentityB), S_OK); }, false},
    {"by type id", [](PanelStackTest&, PanelStack& s, FakePanel*) { EXPECT_EQ(s.removePanelById(22), S_OK); }, false},
    {"by name", [](PanelStackTest&, PanelStack& s, FakePanel*) { EXPECT_EQ(s.removePanelByName(u"B"), S_OK); }, false},
    {"by the close button",
     [](PanelStackTest& t, PanelStack&, FakePanel* p) { static_cast<PanelStackRemovalTest&>(t).clickClose(p); }, false},
    {"by the close button whose owner removes the panel first",
     [](PanelStackTest& t, PanelStack& s, FakePanel* p) {
         // The removal happens while the stack is still handling the click. When control returns,
         // the panel is no longer there, and the stack must neither close it again nor remove its
         // neighbour.
         p->onClick = [&s, p] { EXPECT_EQ(s.removePanel(p), S_OK); };
         static_cast<PanelStackRemovalTest&>(t).clickClose(p);
     },
     false},
    {"by clearing", [](PanelStackTest&, PanelStack& s, FakePanel*) { s.clearPanelStack(); }, true},
    {"by the window's end", [](PanelStackTest&, PanelStack& s, FakePanel*) { s.onWindowDestroyed(); }, true},
};

TEST_P(PanelStackRemovalTest, EveryRemovalClosesThePanelOnce)
{
    const RemovalPath& path = kRemovalPaths[GetParam()];
    SCOPED_TRACE(path.name);
    // Each panel can be reached by a key of its own, so a removal that takes the wrong one is seen
    // in the order or in the close counts.
    FakePanel* a = add(0, 100, u"A", 11, kIdentityA);
    FakePanel* b = add(0, 100, u"B", 22, kIdentityB);
    FakePanel* c = add(0, 100, u"C", 33);
    // Keeps B alive past its removal to read its count.
    const Holder<FakePanel> keepB(b);
    // Needed for the close button paths: without a placed rectangle there would be no header part
    // to click on.
    stack.layoutPanelStack();
    path.remove(*this, stack, b);

    EXPECT_EQ(b->closes, 1);
    EXPECT_EQ(stack.indexOfPanel(b), -1);
    if (path.removesAll) {
        EXPECT_EQ(stack.panelCount(), 0);
        // Here a and c may already be destroyed. Their addresses are compared but nothing is read
        // through them.
        EXPECT_EQ(host.closed, (std::vector<IStackPanel*>{c, b, a})); // last first
        return;
    }
    EXPECT_EQ(host.closed, (std::vector<IStackPanel*>{b}));
    EXPECT_EQ(order(), (std::vector<IStackPanel*>{a, c}));
    EXPECT_EQ(a->closes + c->closes, 0);
    // A second removal of the same panel fails and does not reach close() again. The holder keeps
    // the object alive so that the count can be read.
    EXPECT_EQ(stack.removePanel(b), E_FAIL);
    EXPECT_EQ(b->closes, 1);
}

// The range follows the size of the table, so a new removal path is tested as soon as its entry is
// added.
INSTANTIATE_TEST_SUITE_P(Paths, PanelStackRemovalTest, ::testing::Range(0, static_cast<int>(std::size(kRemovalPaths))));

TEST_F(PanelStackTest, RemovalByIndexChecksTheIndex)
{
    add(0, 10);
    // -1 is what the lookups return for no match, and it gives the same code as removal by an
    // unknown key. An index past the end is an invalid argument instead. bringPanelToFront makes
    // no such difference.
    EXPECT_EQ(stack.removePanelAt(-1), E_FAIL);
    EXPECT_EQ(stack.removePanelAt(1), E_INVALIDARG);
    EXPECT_EQ(stack.removePanel(nullptr), E_FAIL);
    EXPECT_EQ(stack.panelCount(), 1);
}

TEST_F(PanelStackTest, TheCloseButtonRemovesThePanelAndLaysOutTheRest)
{
    FakePanel* a = add(0, 100);
    FakePanel* b = add(0, 100);
    const Holder<FakePanel> keepA(a);
    stack.layoutPanelStack();
    ASSERT_EQ(b->rect(), (PaintRect{150, 0, 298, 100}));
    click(a, kPanelButtonClose);
    EXPECT_EQ(a->events, (std::vector<PartEvent>{{kPanelActionPress, 1, 1}, {kPanelActionClick, 1, 1}}));
    EXPECT_EQ(a->closes, 1);
    EXPECT_EQ(order(), (std::vector<IStackPanel*>{b}));
    // The test calls no layout after the click, so handling the close button has to repack by
    // itself. The panel that is left moves from the second column to the full width.
    EXPECT_EQ(b->rect(), (PaintRect{0, 0, 298, 100}));
    // The hot and pressed state must not outlive the panel, or it would point at the one that has
    // moved up to index 0.
    EXPECT_EQ(stack.hotPanel(), -1);
    EXPECT_FALSE(stack.pressed());
}

// --- Header parts under the pointer ------------------------------------------------

TEST_F(PanelStackTest, PartsOfPanelsInWindowsOfTheirOwnAreHitInTheirCoordinates)
{
    host.ownWindows = true;
    FakePanel* a = add(0, 100);
    FakePanel* b = add(0, 100);
    const Holder<FakePanel> keepB(b);
    stack.layoutPanelStack();
    ASSERT_EQ(b->rect(), (PaintRect{0, 0, 148, 100}));
    // B's close button in the stack's coordinates: its own, moved by 150.
    const PaintPoint local = b->partCentre(kPanelButtonClose);
    // The button's centre is (140, 7) in its own window, so (290, 7) in the stack. Untranslated,
    // 290 would lie outside both panels' own 148 pixels and nothing would be hit.
    stack.leftButtonDown(local.x + 150, local.y);
    stack.leftButtonUp(local.x + 150, local.y);
    EXPECT_EQ(b->closes, 1);
    EXPECT_TRUE(a->events.empty());
    EXPECT_EQ(order(), (std::vector<IStackPanel*>{a}));
}

TEST_F(PanelStackTest, APressDraggedOffItsPartIsNoClick)
{
    FakePanel* a = add(0, 100);
    FakePanel* b = add(0, 100);
    stack.layoutPanelStack();
    const PaintPoint close = b->partCentre(kPanelButtonClose);
    stack.leftButtonDown(close.x, close.y);
    // At 80 the pointer is still on the panel but below its header parts. The true says that the
    // button is held.
    stack.mouseMove(close.x, 80, true); // off the part: let go
    stack.mouseMove(close.x, close.y, true); // back: pressed again
    stack.mouseMove(close.x, 80, true);
    stack.leftButtonUp(close.x, 80);
    // Coming back onto the part is reported as PressHot, not as a second Press. The release
    // happens off the part, so no Click is sent and the panel stays. The argument is 0 because b
    // is at index 1.
    EXPECT_EQ(b->events, (std::vector<PartEvent>{{kPanelActionPress, 1, 0},
                                                 {kPanelActionClear, 1, 0},
                                                 {kPanelActionPressHot, 1, 0},
                                                 {kPanelActionClear, 1, 0}}));
    EXPECT_EQ(b->closes, 0);
    EXPECT_EQ(stack.panelCount(), 2);
    EXPECT_TRUE(a->events.empty());
}

TEST_F(PanelStackTest, HoverMovesBetweenPartsAndTheTimerLetsGoOutsideTheWindow)
{
    FakePanel* a = add(0, 100);
    FakePanel* b = add(0, 100);
    stack.layoutPanelStack();
    hover(a, 2);
    // Without this check each mouse move over a part would send another hover and repaint the
    // header for nothing.
    hover(a, 2); // the same part: nothing new
    EXPECT_EQ(a->events, (std::vector<PartEvent>{{kPanelActionHover, 2, 1}}));
    EXPECT_TRUE(stack.hoverTimerRunning());
    hover(b, 1);
    EXPECT_EQ(a->events, (std::vector<PartEvent>{{kPanelActionHover, 2, 1}, {kPanelActionClear, 2, 1}}));
    EXPECT_EQ(b->events, (std::vector<PartEvent>{{kPanelActionHover, 1, 0}}));
    // Index 1 is the second panel, and the part on the next line is its close button, which also
    // happens to be 1.
    EXPECT_EQ(stack.hotPanel(), 1);
    EXPECT_EQ(stack.hotPart(), 1);

    // Inside the window the timer leaves the hot part alone, and while a
    // button is down it is ignored.
    timers.advance(kStackHoverPeriodMs);
    EXPECT_EQ(b->events.size(), 1u);
    host.inside = false;
    // The point lies on no panel. What counts is that a button is down, so the tick that follows
    // must neither end the timer nor drop anything, although the pointer is reported outside.
    stack.leftButtonDown(1000, 1000);
    timers.advance(kStackHoverPeriodMs);
    EXPECT_TRUE(stack.hoverTimerRunning());
    stack.leftButtonUp(1000, 1000);

    hover(b, 1);
    timers.advance(kStackHoverPeriodMs);
    // With the button up again and the pointer still outside, one tick lets the part go and ends
    // the timer. No timer may remain running once nothing is hot.
    EXPECT_EQ(b->events.back(), (PartEvent{kPanelActionClear, 1, 0}));
    EXPECT_EQ(stack.hotPanel(), -1);
    EXPECT_EQ(stack.hotPart(), -1);
    EXPECT_FALSE(stack.hoverTimerRunning());
    EXPECT_EQ(timers.activeTimers(), 0u);
}

TEST_F(PanelStackTest, LeavingThePanelLetsTheHotPartGo)
{
    FakePanel* a = add(0, 100);
    stack.layoutPanelStack();
    hover(a, 1);
    // Still within the client's 400 rows, so it is the ordinary mouse move that clears the part
    // here, not the timer.
    stack.mouseMove(10, 300, false); // below every panel
    EXPECT_EQ(a->events, (std::vector<PartEvent>{{kPanelActionHover, 1, 1}, {kPanelActionClear, 1, 1}}));
    EXPECT_EQ(stack.hotPanel(), -1);
}

// Removing a panel before the hot one: the hot index moves down with its
// panel, so that the hovered (or pressed) panel keeps its events and its
// successor hears none.
TEST_F(PanelStackTest, TheHotPanelKeepsItsEventsAfterAPanelBeforeItIsRemoved)
{
    add(0, 100);
    add(0, 100);
    FakePanel* hovered = add(0, 100);
    FakePanel* successor = add(0, 100);
    stack.layoutPanelStack();
    hover(hovered, 2);
    ASSERT_EQ(stack.hotPanel(), 2);
    // The hot index has to drop from 2 to 1 together with its panel. Left at 2, it would name the
    // successor.
    ASSERT_EQ(stack.removePanelAt(0), S_OK);
    EXPECT_EQ(stack.hotPanel(), 1);
    host.inside = false;
    timers.advance(kStackHoverPeriodMs);
    // The clear comes from the timer after the removal. Its argument is 0, as the panel is at
    // index 1 and so not the first.
    EXPECT_EQ(hovered->events.back(), (PartEvent{kPanelActionClear, 2, 0}));
    EXPECT_TRUE(successor->events.empty());
}

TEST_F(PanelStackTest, APressedPanelGetsItsClickAfterAPanelBeforeItIsRemoved)
{
    add(0, 100);
    FakePanel* pressed = add(0, 100);
    FakePanel* successor = add(0, 100);
    // The click at the end removes this panel, and its events are read after that.
    const Holder<FakePanel> keep(pressed);
    stack.layoutPanelStack();
    const PaintPoint p = pressed->partCentre(kPanelButtonClose);
    stack.leftButtonDown(p.x, p.y);
    ASSERT_EQ(stack.removePanelAt(0), S_OK);
    // The same point still hits, because removePanelAt does not lay out the rest. After a repack
    // the pressed panel would be in the first column and its successor's button under the pointer.
    stack.leftButtonUp(p.x, p.y);
    EXPECT_EQ(pressed->events.back().action, kPanelActionClick);
    EXPECT_EQ(pressed->closes, 1);
    EXPECT_TRUE(successor->events.empty());
    EXPECT_EQ(order(), (std::vector<IStackPanel*>{successor}));
}

TEST_F(PanelStackTest, RemovingTheHotPanelClearsTheHotPart)
{
    FakePanel* a = add(0, 100);
    add(0, 100);
    stack.layoutPanelStack();
    hover(a, 2);
    ASSERT_EQ(stack.removePanel(a), S_OK);
    // The neighbour has moved up to index 0, so keeping the old index would make it hot without
    // the pointer having been on it.
    EXPECT_EQ(stack.hotPanel(), -1);
    EXPECT_EQ(stack.hotPart(), -1);
}

TEST_F(PanelStackTest, ApplicationEventsReachEveryPanelAndRepaintWhenAsked)
{
    FakePanel* a = add(0, 10);
    FakePanel* b = add(0, 10);
    // Only the difference is tested, so repaints caused by adding the panels do not matter.
    const int before = host.fullRepaints;
    stack.onAppEvent(0x5500, nullptr);
    // No layout has run, so neither panel has a window yet, and the event reaches both all the
    // same.
    EXPECT_EQ(a->appEvents + b->appEvents, 2);
    EXPECT_EQ(host.fullRepaints, before);
    b->redrawOnEvent = true;
    stack.onAppEvent(0x5500, nullptr);
    // One panel asking is enough for one repaint of the whole stack.
    EXPECT_EQ(host.fullRepaints, before + 1);
}

} // namespace
} // namespace vm
