/*
 * Checks how a point on the map view finds an item and how control points become markers on the
 * screen. The first tests call free functions: geographic coordinates to the map plane, a hit test
 * over placed items, and the building of markers through a view matrix. PickerFixture then sets a
 * DashboardItemPicker over the host of a MapView2D that is filled from fakes. Its send() asks for
 * the event's priority and passes the event on only if the picker claims it. The resulting
 * highlights, selections and toggles arrive through callbacks that the fixture records.
 */
#include "applications/ui/map_view_picking.h"

#include "applications/ui/map_view_2d.h"
#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/map_view_fakes.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::FakeContent;
using testing::FakeItem;
using testing::FakeSource;

// kLower is added first, so kUpper lies over it where the two rasters overlap.
constexpr GUID kLower = makeGuid("0D3C8E21-6A4B-4F1D-8C2E-3B4A5C6D7E80");
constexpr GUID kUpper = makeGuid("0D3C8E21-6A4B-4F1D-8C2E-3B4A5C6D7E81");
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MapPlane, LongitudeAndLatitudeToThePlane)
{
    // The whole circle of longitude spans one unit, so x is longitude / 360: 180° gives 0.5 and
    // −90° gives −0.25.
    const struct {
        double longitude, latitude, x, y;
    } cases[] = {
        {0.0, 0.0, 0.0, 0.0},
        {180.0, 0.0, 0.5, 0.0},
        {-90.0, 0.0, -0.25, 0.0},
        // The square ends where y reaches ±0.5.
        {0.0, kMapLatitudeLimitDegrees, 0.0, -0.5},
        {0.0, -kMapLatitudeLimitDegrees, 0.0, 0.5},
    };
    for (const auto& c : cases) {
        // Starts outside the expected range, so an output left unwritten would fail the checks.
        double x = 9.0;
        double y = 9.0;
        ASSERT_TRUE(mapPlaneFromGeographic(c.longitude, c.latitude, &x, &y)) << c.latitude;
        EXPECT_NEAR(x, c.x, 1e-9) << c.longitude;
        EXPECT_NEAR(y, c.y, 1e-7) << c.latitude;
    }
    // Northern latitudes lie above (negative y).
    double x = 0.0, north = 0.0, south = 0.0;
    ASSERT_TRUE(mapPlaneFromGeographic(0.0, 10.0, &x, &north));
    ASSERT_TRUE(mapPlaneFromGeographic(0.0, -10.0, &x, &south));
    EXPECT_LT(north, 0.0);
    EXPECT_NEAR(north, -south, 1e-15);
}

TEST(MapPlane, PolesAreHeldAtTheSquaresEdgeAndNonNumbersRefused)
{
    // The value 89.9999 is not a pole but still lies beyond the limit, so everything past the
    // limit is held and not just ±90.
    for (const double pole : {90.0, -90.0, 89.9999}) {
        double x = 0.0, y = 0.0, edge = 0.0;
        ASSERT_TRUE(mapPlaneFromGeographic(0.0, pole, &x, &y));
        ASSERT_TRUE(
            mapPlaneFromGeographic(0.0, pole > 0 ? kMapLatitudeLimitDegrees : -kMapLatitudeLimitDegrees, &x, &edge));
        EXPECT_TRUE(std::isfinite(y));
        // Exact equality holds because the latitude is cut to the limit first and then goes
        // through the same calculation.
        EXPECT_EQ(y, edge);
    }
    double x = 7.0, y = 7.0;
    EXPECT_FALSE(mapPlaneFromGeographic(kNaN, 0.0, &x, &y));
    EXPECT_FALSE(mapPlaneFromGeographic(0.0, INFINITY, &x, &y));
    // A refused input leaves both outputs as they were, so a caller keeps its earlier values.
    EXPECT_EQ(x, 7.0);
    EXPECT_EQ(y, 7.0);
}

TEST(MapHitTest, TheLastItemUnderThePointWins)
{
    // Two 200 × 100 items at 100 px per unit: the first spans x 50–150 and
    // y 75–125, the second x 100–200 over it; a third has no place.
    std::vector<DashboardHitItem> items(3);
    items[0] = {Affine2D{100.0, 0.0, 0.0, 100.0, 100.0, 100.0}, 200, 100, true};
    items[1] = {Affine2D{100.0, 0.0, 0.0, 100.0, 150.0, 100.0}, 200, 100, true};
    // Its matrix would cover all the points below, and as the last item it would win each of them.
    // Only the false flag keeps it out.
    items[2] = {Affine2D{1000.0, 0.0, 0.0, 1000.0, 100.0, 100.0}, 200, 100, false};
    // (120, 100) lies in both items and goes to the later one, while (60, 100) lies in the first
    // alone. At (100, 76) the x value is exactly the left edge of the second item, which counts as
    // outside, so the first is hit.
    const struct {
        double x, y;
        std::int32_t hit;
    } cases[] = {{120.0, 100.0, 1}, {60.0, 100.0, 0},  {190.0, 120.0, 1}, {110.0, 80.0, 1},
                 {100.0, 76.0, 0},  {40.0, 100.0, -1}, {100.0, 74.0, -1}, {210.0, 100.0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(hitTestDashboardItems(items, c.x, c.y), c.hit) << c.x << "," << c.y;
    // A mirrored placement still holds its inside.
    items[1].matrix.d = -100.0;
    // With d negative the point maps back to x (190 − 150) / 100 = 0.4 and y (120 − 100) / −100 =
    // −0.2, inside the half sizes 0.5 and 0.25. A test on screen edges that expected a positive
    // size would miss it.
    EXPECT_EQ(hitTestDashboardItems(items, 190.0, 120.0), 1);
}

TEST(MapMarkers, GroundControlPointsLandThroughTheViewMatrix)
{
    // The second point has another type and is left out, so the marker indexes are 0, 2 and 3: a
    // marker keeps its point's own index, not its position in the list.
    const std::vector<GeographicControlPoint> points = {{0, kGroundControlPointType, 0.0, 0.0},
                                                        {1, 2, 10.0, 10.0},
                                                        {2, kGroundControlPointType, 90.0, 0.0},
                                                        {3, kGroundControlPointType, 0.0, 90.0}};
    // Fractional offsets show that pixels are cut and not rounded: 500.5 becomes 500 and 300.7
    // becomes 300.
    const Affine2D view{1024.0, 0.0, 0.0, 1024.0, 500.5, 300.7};
    // Starts with seven entries to prove that the build replaces old markers and does not append
    // to them.
    std::vector<ControlPointMarker> markers(7);
    ASSERT_EQ(buildControlPointMarkers(points, view, &markers), S_OK);
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[0].index, 0u);
    EXPECT_EQ(markers[0].x, 500);
    EXPECT_EQ(markers[0].y, 300);
    EXPECT_EQ(markers[1].index, 2u);
    // Longitude 90° is 0.25 of the plane, which is 256 px at a scale of 1024.
    EXPECT_EQ(markers[1].x, 500 + 256);
    // The pole is held at the square's edge: half the scale above.
    EXPECT_EQ(markers[2].y, static_cast<std::int32_t>(std::trunc(300.7 - 512.0 + 1e-6)));
    for (const ControlPointMarker& m : markers) {
        EXPECT_EQ(m.reserved, -1);
        EXPECT_EQ(m.flag, 0);
    }
}

TEST(MapMarkers, ANonNumberEndsTheBuildAfterTheMarkersBeforeIt)
{
    const std::vector<GeographicControlPoint> points = {{4, kGroundControlPointType, 1.0, 1.0},
                                                        {5, kGroundControlPointType, kNaN, 1.0},
                                                        {6, kGroundControlPointType, 2.0, 2.0}};
    std::vector<ControlPointMarker> markers;
    // The build stops at the first bad point. The marker before it stays in the output and the
    // good point after it is never reached, so after E_FAIL the list is partial, not empty.
    EXPECT_EQ(buildControlPointMarkers(points, Affine2D{}, &markers), E_FAIL);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].index, 4u);
}

// A map view with two overlapping placed rasters over the base map, and a
// picker over its host.
struct PickerFixture : ::testing::Test {
    // Builds the items in a fixed order: base map 0, kLower 1, kUpper 2. The placements are
    // matched to them by position, so both lists must keep the same order.
    void SetUp() override
    {
        ASSERT_EQ((createObject<IViewImageLoader, testing::EmptyLoader>(loader.put())), S_OK);
        ASSERT_EQ((createObject<FakeSource, FakeSource>(source.put())), S_OK);
        ASSERT_EQ((createObject<FakeContent, FakeContent>(content.put())), S_OK);
        content->source.retain(source.get());
        // The base map gets no identity, which is why the picker never reports it.
        source->add()->fitScale = 400.0;
        for (const GUID& id : {kLower, kUpper}) {
            Holder<FakeItem> item = source->add();
            item->kind = kViewItemObjectIdentity;
            item->id = id;
            item->width = 200;
            item->height = 100;
        }
        // Quarter-size rasters at x 0 and 0.1 of the map plane.
        source->placements = {Affine2D{}, Affine2D{0.25, 0.0, 0.0, 0.25, 0.0, 0.0},
                              Affine2D{0.25, 0.0, 0.0, 0.25, 0.1, 0.0}};
        ASSERT_EQ(view.onCreate(&window, nullptr, loader.get()), S_OK);
        view.setClientRect({0, 0, 400, 300});
        ASSERT_EQ(view.setViewObject(content.get()), S_OK);
        DashboardPickActions actions;
        // A null id means that nothing is hot any more. It is stored as an empty GUID, so clearing
        // the highlight is recorded as an entry of its own.
        actions.highlight = [this](const GUID* id) { highlights.push_back(id ? *id : GUID{}); };
        actions.select = [this](const GUID& id, std::uint32_t mode) { selections.push_back({id, mode}); };
        actions.clearSelection = [this] { ++clears; };
        actions.toggleEditor = [this](const GUID& id, std::int32_t slot, bool flag) {
            toggles.push_back({id, slot, flag});
        };
        // The picker gets a pointer to the fixture's key state, so a test changes the held keys in
        // place and the next click sees them.
        actions.keys = &keys;
        ASSERT_EQ((createObject<DashboardItemPicker, DashboardItemPicker>(picker.put(), std::move(actions))), S_OK);
    }
    void TearDown() override { view.onDestroy(); }

    // Plays the part of the event dispatcher. An event with priority 0 never reaches process() and
    // yields S_OK, while a claimed move returns S_FALSE, so the result also shows which path was
    // taken.
    HRESULT send(std::uint32_t kind, std::uint32_t modifiers, std::int32_t x, std::int32_t y,
                 std::uint32_t* claim = nullptr)
    {
        ViewInputEvent e;
        e.host = view.interactionHost();
        e.kind = kind;
        e.modifiers = modifiers;
        e.x = x;
        e.y = y;
        std::uint32_t priority = 0;
        EXPECT_EQ(picker->getPriority(&e, &priority), S_OK);
        if (claim)
            *claim = priority;
        return priority ? picker->process(&e) : S_OK;
    }

    struct Selected {
        GUID id;
        std::uint32_t mode;
    };
    // The slot counts from 0. The flag tells a click with a digit key held from one without, which
    // matters for slot 0 because both can lead there.
    struct Toggle {
        GUID id;
        std::int32_t slot;
        bool flag;
    };

    class NullWindow final : public SourceViewWindow {
    public:
        IUnknown* windowObject() override { return nullptr; }
        void invalidate(bool) override {}
        void repaintNow() override {}
        bool renderTargetOutOfDate() override { return false; }
    };

    Holder<IViewImageLoader> loader;
    Holder<FakeSource> source;
    Holder<FakeContent> content;
    NullWindow window;
    MapView2D view;
    Holder<DashboardItemPicker> picker;
    std::vector<GUID> highlights;
    std::vector<Selected> selections;
    std::vector<Toggle> toggles;
    int clears = 0;
    testing::FakeInputState keys;
};

TEST_F(PickerFixture, HoverMakesTheTopItemHotAndClicksSelectIt)
{
    // The view: scale 400 about (200, 150). The rasters span 100 × 50 px
    // about (200, 150) and (240, 150).
    std::uint32_t claim = 0;
    // At x 230 the point lies in both rasters, since they span 150 to 250 and 190 to 290, and the
    // upper one wins. At x 160 only the lower one is left.
    ASSERT_EQ(send(ViewInputKind::Move, 0, 230, 150, &claim), S_FALSE);
    EXPECT_EQ(claim, kDashboardPickPriority);
    ASSERT_TRUE(picker->hasHotItem());
    EXPECT_EQ(picker->hotItem(), kUpper);
    (void)send(ViewInputKind::Move, 0, 160, 150);
    EXPECT_EQ(picker->hotItem(), kLower);
    // Moving within the same item tells the highlight nothing new.
    (void)send(ViewInputKind::Move, 0, 165, 152);
    // One entry for each change of the hot item; the third move stayed within kLower and added
    // none.
    ASSERT_EQ(highlights.size(), 2u);

    // Control and Shift together have a mode of their own, 4, so neither key simply overrides the
    // other.
    const struct {
        std::uint32_t modifiers;
        std::uint32_t mode;
    } clicks[] = {{ViewInputModifier::LeftButton, 0},
                  {ViewInputModifier::LeftButton | ViewInputModifier::Control, 1},
                  {ViewInputModifier::LeftButton | ViewInputModifier::Shift, 3},
                  {ViewInputModifier::LeftButton | ViewInputModifier::Shift | ViewInputModifier::Control, 4}};
    for (const auto& c : clicks) {
        // Only the selections are cleared for each click. The toggles add up over the loop, which
        // is why four are expected at the end.
        selections.clear();
        (void)send(ViewInputKind::Click, c.modifiers, 165, 152);
        ASSERT_EQ(selections.size(), 1u);
        EXPECT_EQ(selections[0].id, kLower);
        EXPECT_EQ(selections[0].mode, c.mode);
    }
    // Without a digit key the item goes to slot 0 without toggling.
    ASSERT_EQ(toggles.size(), 4u);
    for (const Toggle& t : toggles) {
        EXPECT_EQ(t.id, kLower);
        EXPECT_EQ(t.slot, 0);
        EXPECT_FALSE(t.flag);
    }
}

TEST_F(PickerFixture, HeldDigitKeysChooseTheEditorSlotOfAClickedItem)
{
    (void)send(ViewInputKind::Move, 0, 230, 150);
    ASSERT_TRUE(picker->hasHotItem());
    const struct {
        std::vector<HeldKey> held;
        std::int32_t slot;
        bool flag;
    } cases[] = {
        {{}, 0, false},
        {{HeldKey::Digit2}, 1, true},
        {{HeldKey::Digit3}, 2, true},
        {{HeldKey::Digit4}, 3, true},
        // The key 1 puts the item into slot 0, toggling, whatever else is
        // held; of the others the lowest wins.
        {{HeldKey::Digit1}, 0, true},
        {{HeldKey::Digit1, HeldKey::Digit3}, 0, true},
        {{HeldKey::Digit3, HeldKey::Digit4}, 2, true},
        // Space is no digit.
        {{HeldKey::Space}, 0, false},
    };
    for (const auto& c : cases) {
        // A fresh state for each case, so that keys held in an earlier one do not carry over.
        keys = testing::FakeInputState{};
        for (HeldKey key : c.held)
            keys.hold(key);
        toggles.clear();
        (void)send(ViewInputKind::Click, ViewInputModifier::LeftButton, 230, 150);
        // Each click on an item reports one slot, even with no digit held. A digit key N leads to
        // slot N − 1, so Digit3 gives 2.
        ASSERT_EQ(toggles.size(), 1u) << c.slot;
        EXPECT_EQ(toggles[0].id, kUpper);
        EXPECT_EQ(toggles[0].slot, c.slot) << c.held.size();
        EXPECT_EQ(toggles[0].flag, c.flag) << c.slot;
    }
    // A picker without keys never sees one held.
    EXPECT_EQ(dashboardEditorSlot(nullptr).slot, 0);
    // A null key state is allowed and acts as if no key were held.
    EXPECT_FALSE(dashboardEditorSlot(nullptr).toggle);
}

TEST_F(PickerFixture, NothingUnderThePointerClearsTheHotItemAndAClickTheSelection)
{
    (void)send(ViewInputKind::Move, 0, 230, 150);
    ASSERT_TRUE(picker->hasHotItem());
    // Over the base map only: it is never picked.
    (void)send(ViewInputKind::Move, 0, 20, 20);
    EXPECT_FALSE(picker->hasHotItem());
    // One entry for the move onto the raster and one for leaving it.
    ASSERT_EQ(highlights.size(), 2u);
    EXPECT_EQ(highlights.back(), GUID{});
    (void)send(ViewInputKind::Click, ViewInputModifier::LeftButton, 20, 20);
    // A click on empty map clears the selection once and selects nothing.
    EXPECT_EQ(clears, 1);
    EXPECT_TRUE(selections.empty());
    // Forgetting the hot item leaves the highlight alone.
    (void)send(ViewInputKind::Move, 0, 230, 150);
    picker->forgetHotItem();
    EXPECT_FALSE(picker->hasHotItem());
    // The third entry comes from the move back onto the raster; forgetting the item added none.
    EXPECT_EQ(highlights.size(), 3u);
    // Drags and other views are not the picker's.
    std::uint32_t claim = 1;
    (void)send(ViewInputKind::Move, ViewInputModifier::LeftButton, 230, 150, &claim);
    // A move with the left button down is a drag and gets priority 0, so send() never passes it to
    // process(). The variable started at 1 to show that the 0 was really written.
    EXPECT_EQ(claim, 0u);
    // The event names no host, so it does not come from a dashboard view and the picker leaves it
    // to others.
    ViewInputEvent other;
    other.kind = ViewInputKind::Move;
    EXPECT_EQ(picker->getPriority(&other, &claim), S_OK);
    EXPECT_EQ(claim, 0u);
}

} // namespace
} // namespace vm
