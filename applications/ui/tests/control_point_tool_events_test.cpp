// The measurement events the image views' control-point tool answers with
// a suggestion run (defined measurements only, a moved one only when it
// left the stored ones), the panes an edit gives a slot (every pane that
// shows an input, the event's pane marked once), and the pick suspension
// count.
#include "applications/ui/control_point_pick_mode.h"
#include "applications/ui/control_point_tool_events.h"

#include "applications/core/selection/id_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

TEST(ControlPointToolEvents, AddedOrRemovedDefinedMeasurementNamesItsPoint)
{
    struct Case {
        MeasurementEvent event;
        std::int32_t point;
    };
    const Case cases[] = {
        {{3, 11, 7, 1}, 7},
        // The suggestion runs add suggested measurements themselves: a run
        // for those would start the next run without end.
        {{3, 11, 7, 0}, -1},
        {{3, 11, 0x80000000u, 1}, -1},
        {{3, 11, 7, 2}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.point, suggestionPointOfEvent(&c.event)) << c.event.pointId << " " << c.event.defined;
    EXPECT_EQ(-1, suggestionPointOfEvent(nullptr));
}

Holder<IMeasurementSet> measurements(const std::vector<MeasurementValues>& values)
{
    Holder<IMeasurementSet> set;
    EXPECT_EQ(S_OK, createMeasurementSet(set.put()));
    std::uint32_t id = 20;
    for (const MeasurementValues& v : values)
        EXPECT_EQ(S_OK, set->add(id++, v));
    return set;
}

TEST(ControlPointToolEvents, MovedMeasurementRefreshesOnlyWithoutAStoredOne)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> asked;
    bool stored = false;
    const auto lookup = [&](std::int32_t point, std::int32_t input) {
        asked.emplace_back(point, input);
        return stored;
    };
    Holder<IMeasurementSet> one = measurements({{4, 9}});
    EXPECT_EQ(9, suggestionPointOfMovedSet(one.get(), lookup));
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(9, asked[0].first);
    EXPECT_EQ(4, asked[0].second);
    stored = true;
    EXPECT_EQ(-1, suggestionPointOfMovedSet(one.get(), lookup));

    stored = false;
    Holder<IMeasurementSet> two = measurements({{4, 9}, {5, 9}});
    EXPECT_EQ(-1, suggestionPointOfMovedSet(two.get(), lookup));
    Holder<IMeasurementSet> none = measurements({});
    EXPECT_EQ(-1, suggestionPointOfMovedSet(none.get(), lookup));
    Holder<IMeasurementSet> outOfRange = measurements({{0x80000000u, 9}});
    EXPECT_EQ(-1, suggestionPointOfMovedSet(outOfRange.get(), lookup));
    Holder<IControlPointSet> points;
    ASSERT_EQ(S_OK, createSingleControlPointSet(points.put(), 9));
    EXPECT_EQ(-1, suggestionPointOfMovedSet(points.get(), lookup));
    EXPECT_EQ(-1, suggestionPointOfMovedSet(nullptr, lookup));
    // Only the one-measurement sets asked the store.
    EXPECT_EQ(2u, asked.size());
}

class PaneView final : public ComObject<PaneView, IViewNavigation2D> {
public:
    std::int32_t getViewKind() override { return 0; }
    HRESULT getViewState(NavigatorViewState* out) override
    {
        *out = NavigatorViewState{};
        return S_OK;
    }
    HRESULT setViewState(const NavigatorViewState&, std::int32_t) override { return S_OK; }
    HRESULT getImageSize(std::int32_t* w, std::int32_t* h) override
    {
        *w = 768;
        *h = 512;
        return S_OK;
    }
    HRESULT getClientSize(std::int32_t* w, std::int32_t* h) override
    {
        *w = 400;
        *h = 300;
        return S_OK;
    }
    HRESULT getCurrentItem(IUnknown** item) override
    {
        *item = nullptr;
        return S_FALSE;
    }
};

TEST(ControlPointToolEvents, EveryImagePaneTakesPartWithTheEventPaneMarkedOnce)
{
    Holder<PaneView> a(new PaneView);
    Holder<PaneView> event(new PaneView);
    Holder<PaneView> blank(new PaneView);
    Holder<PaneView> c(new PaneView);
    const std::vector<ImagePaneView> panes = {
        {Holder<IViewNavigation2D>(a.get()), 0},      {Holder<IViewNavigation2D>(event.get()), 1},
        {Holder<IViewNavigation2D>(blank.get()), -1}, {Holder<IViewNavigation2D>(c.get()), 2},
        {Holder<IViewNavigation2D>(event.get()), 1},  {Holder<IViewNavigation2D>(), 3},
    };
    const std::vector<EditSlotPane> slots = editSlotPanes(panes, event.get(), 1, 0.1f, 0.05f);
    ASSERT_EQ(3u, slots.size());
    EXPECT_EQ(a.get(), slots[0].view.get());
    EXPECT_EQ(0, slots[0].inputId);
    EXPECT_FALSE(slots[0].eventPane);
    EXPECT_EQ(event.get(), slots[1].view.get());
    EXPECT_TRUE(slots[1].eventPane);
    EXPECT_FLOAT_EQ(0.1f, slots[1].cursorX);
    EXPECT_FLOAT_EQ(0.05f, slots[1].cursorY);
    EXPECT_EQ(c.get(), slots[2].view.get());
    EXPECT_EQ(2, slots[2].inputId);

    // The slots of all three: the pane without the point's measurement
    // keeps its view, the event's pane is current.
    EditingSlots filled;
    ASSERT_EQ(S_OK, collectEditingSlots(
                        slots, 2.0f, [](std::int32_t input, float*, float*) { return input < 0; }, &filled));
    EXPECT_EQ(3u, filled.slots.size());
    EXPECT_EQ(1u, filled.current);

    // A window that lists no pane still gives the event's view its slot.
    const std::vector<EditSlotPane> alone = editSlotPanes({}, event.get(), 4, 0.0f, 0.0f);
    ASSERT_EQ(1u, alone.size());
    EXPECT_TRUE(alone[0].eventPane);
    EXPECT_EQ(4, alone[0].inputId);
    // Without an event's view no pane is marked.
    for (const EditSlotPane& pane : editSlotPanes(panes, nullptr, 1, 0.0f, 0.0f))
        EXPECT_FALSE(pane.eventPane);
}

TEST(ControlPointPickSuspension, CountsUpAndNeverBelowZero)
{
    ASSERT_EQ(0u, controlPointPickSuspension());
    raiseControlPointPickSuspension();
    raiseControlPointPickSuspension();
    EXPECT_EQ(2u, controlPointPickSuspension());
    lowerControlPointPickSuspension();
    lowerControlPointPickSuspension();
    lowerControlPointPickSuspension();
    EXPECT_EQ(0u, controlPointPickSuspension());
    raiseControlPointPickSuspension();
    EXPECT_EQ(1u, controlPointPickSuspension());
    lowerControlPointPickSuspension();
}

} // namespace
} // namespace vm
