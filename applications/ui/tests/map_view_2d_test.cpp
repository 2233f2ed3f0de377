/*
 * Runs a MapView2D against fakes for its window, environment, timers and source, and checks what
 * it frames, draws, routes and releases. MapViewFixture links a fake source to the view through a
 * fake content. A test normally prepares items, placements and selections first, then calls show()
 * so that the view builds one record per item, and calls paint() when layers or pixels matter.
 * Results are read back from the view itself and from what the fakes recorded, such as the window
 * log or the environment's lists. The MapFraming tests need no view, since they check the framing
 * and matrix functions alone.
 */
#include "applications/ui/map_view_2d.h"

#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/map_view_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::EmptyLoader;
using testing::FakeContent;
using testing::FakeItem;
using testing::FakeSource;
using testing::solidPicture;

// The two ids differ only in their last digit, so a lookup that compared just the front of a GUID
// would confuse the items.
constexpr GUID kFirstRaster = makeGuid("6F0D2A51-0C3E-4B8C-9D1A-2B3C4D5E6F70");
constexpr GUID kSecondRaster = makeGuid("6F0D2A51-0C3E-4B8C-9D1A-2B3C4D5E6F71");

// Tests compare log.size() before and after an action to learn whether it asked for a redraw, and
// read the last entry to tell an erasing request from a plain one. An immediate repaint is not
// logged, so it never counts.
class LogWindow final : public SourceViewWindow {
public:
    IUnknown* windowObject() override { return nullptr; }
    void invalidate(bool erase) override { log.push_back(erase ? "erase" : "invalidate"); }
    void repaintNow() override {}
    bool renderTargetOutOfDate() override { return false; }
    std::vector<std::string> log;
};

// Works in both directions: tests fill selections, points and worldPoints for the view to read,
// while shown, hides, framings and lastEnabled record what the view asked for.
class FakeEnvironment final : public MapViewEnvironment {
public:
    HRESULT readSelectionIds(std::int32_t which, std::vector<GUID>* ids) override
    {
        // A selection that was never set fails and leaves the output alone, while one set to an
        // empty list succeeds with no ids. The highlight test depends on the difference: it erases
        // the entry in one step and assigns {} in another.
        auto found = selections.find(which);
        if (found == selections.end())
            return E_FAIL;
        *ids = found->second;
        return S_OK;
    }
    void showContextCategory(std::uint32_t id, bool) override { shown.push_back(id); }
    void hideContextCategories() override { ++hides; }
    void postFraming(NavigationTarget2D*, const std::vector<std::uint32_t>* points) override
    {
        // A null list is stored as an empty one, so the size of framings counts the calls even
        // when a call names no points.
        framings.push_back(points ? *points : std::vector<std::uint32_t>{});
    }
    std::uint32_t controlPointCount() override { return points; }
    std::vector<std::uint32_t> worldControlPoints() override { return worldPoints; }
    void setCommandEnabled(void*, bool enabled) override { lastEnabled = enabled ? 1 : 0; }

    std::map<std::int32_t, std::vector<GUID>> selections;
    std::vector<std::uint32_t> shown;
    int hides = 0;
    std::vector<std::vector<std::uint32_t>> framings;
    std::uint32_t points = 0;
    std::vector<std::uint32_t> worldPoints;
    // Starts at -1 so that a command whose state was never set differs from one that was disabled,
    // which gives 0.
    int lastEnabled = -1;
};

// Holds just the running state, which the busy timer test reads after moving the clock forward.
class CountingBar final : public BusyBar {
public:
    void start() override { running_ = true; }
    void stopRunning() override { running_ = false; }
    bool running() const override { return running_; }

private:
    bool running_ = false;
};

// The source begins with one item, base, at index 0, so the first item a test adds has index 1.
// The view gets raw pointers to the environment, timers, bar and window; it is declared last and
// therefore destroyed first, and should stay below them.
struct MapViewFixture : ::testing::Test {
    void SetUp() override
    {
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ((createObject<IViewImageLoader, EmptyLoader>(loader.put())), S_OK);
        ASSERT_EQ((createObject<FakeSource, FakeSource>(source.put())), S_OK);
        ASSERT_EQ((createObject<FakeContent, FakeContent>(content.put())), S_OK);
        content->source.retain(source.get());
        base = source->add();
        // In the 400 × 300 client this fit gives the state {400, 200, 150}: one unit of the map
        // plane covers 400 px and the plane's origin lies at the client centre. The placement
        // tests work out their pixels from these numbers.
        base->fitScale = 400.0;
        view.setEnvironment(&environment);
        view.setBusyIndicator(&timers, &bar);
        ASSERT_EQ(view.onCreate(&window, nullptr, loader.get()), S_OK);
        view.setClientRect({0, 0, 400, 300});
    }
    // Some tests destroy the view themselves to look at what outlives it, so onDestroy has to
    // accept a second call.
    void TearDown() override { view.onDestroy(); }

    // Kept out of SetUp so that a test can prepare the source first. The assertion leaves only
    // this helper: if it fails, the test is marked as failed but its body goes on.
    void show() { ASSERT_EQ(view.setViewObject(content.get()), S_OK); }

    std::uint32_t pixel(std::int32_t x, std::int32_t y)
    {
        // Pixels are stored row by row, so (240, 110) on a canvas 400 wide is element 110 · 400 +
        // 240 = 44240. The alpha byte is masked off, and expected colours are written without it.
        // Coordinates are not checked, so they must lie inside a canvas that has been painted.
        return view.imageCanvas().pixels()[y * view.imageCanvas().width() + x] & 0xFFFFFFu;
    }

    Holder<IViewImageLoader> loader;
    Holder<FakeSource> source;
    Holder<FakeContent> content;
    Holder<FakeItem> base;
    FakeEnvironment environment;
    ManualTimerHost timers;
    CountingBar bar;
    LogWindow window;
    MapView2D view;
};

TEST(MapFraming, LargestPowerOfTwoNotAbove)
{
    // An exact power stays as it is, and 102400 falls to 65536 because the next power, 131072, is
    // above it. The 0.75 case covers negative exponents. Powers of two are exact in a double, so
    // the comparison needs no tolerance.
    const struct {
        double value;
        double expected;
    } cases[] = {{1.0, 1.0}, {1.5, 1.0}, {2.0, 2.0}, {102400.0, 65536.0}, {65536.0, 65536.0}, {0.75, 0.5}};
    for (const auto& c : cases)
        EXPECT_EQ(largestPowerOfTwoNotAbove(c.value), c.expected) << c.value;
}

TEST(MapFraming, FramesBoundsByAPowerOfTwoAndCentresThem)
{
    ViewState2D state;
    // The width is the tighter side: 1034 / 0.01 is 103400 px per unit against 834 / 0.005 =
    // 166800 for the height. The largest power of two below that is 65536. The bounds are then
    // 655.36 px wide, so offsetX is (1034 − 655.36) / 2 − 6553.6 = −6364.28.
    ASSERT_TRUE(frameBoundsState(0.1, 0.2, 0.01, 0.005, 1034, 834, &state));
    EXPECT_EQ(state.scale, 65536.0);
    EXPECT_DOUBLE_EQ(state.offsetX, (1034 - 65536.0 * 0.01) / 2 - 65536.0 * 0.1);
    EXPECT_DOUBLE_EQ(state.offsetY, (834 - 65536.0 * 0.005) / 2 - 65536.0 * 0.2);
}

TEST(MapFraming, NoExtentOrNoRoomLeavesTheStateAlone)
{
    // Each row breaks one condition, apart from the 3 × 3 client: an extent that is zero,
    // negative, NaN or infinite, or a client side too small. A side of 10 px already counts as no
    // room although it is positive.
    const struct {
        double w, h;
        std::int32_t cw, ch;
    } cases[] = {{0.0, 0.1, 500, 500}, {0.1, 0.0, 500, 500}, {-0.1, 0.1, 500, 500},
                 {0.1, 0.1, 10, 500},  {0.1, 0.1, 500, 10},  {0.1, 0.1, 3, 3},
                 {0.1, 0.1, -20, 500}, {NAN, 0.1, 500, 500}, {0.1, INFINITY, 500, 500}};
    for (const auto& c : cases) {
        // Three different non-zero values, so that a partial write or a reset to zero would show.
        ViewState2D state{7.0, 8.0, 9.0};
        EXPECT_FALSE(frameBoundsState(0.0, 0.0, c.w, c.h, c.cw, c.ch, &state)) << c.w << " " << c.h << " " << c.cw;
        EXPECT_EQ(state, (ViewState2D{7.0, 8.0, 9.0}));
    }
}

TEST(MapFraming, ComposedPlacementIsThePlacementAfterTheState)
{
    // Both matrices mix the axes and carry an offset, so composing them in the wrong order gives a
    // different result.
    const Affine2D p{0.3, -0.7, 1.1, 0.4, 0.25, -0.5};
    const Affine2D s{2.0, 0.5, -0.25, 1.5, 3.0, -1.0};
    const Affine2D t = composePlacement(p, s);
    // The three points do not lie on one line, so agreement at all of them fixes the whole affine
    // map and not just a part of it.
    for (const auto& q : {std::pair{0.0, 0.0}, std::pair{1.0, -2.0}, std::pair{-0.3, 0.8}}) {
        double sx = 0.0, sy = 0.0, px = 0.0, py = 0.0, tx = 0.0, ty = 0.0;
        applyAffine(s, q.first, q.second, &sx, &sy);
        applyAffine(p, sx, sy, &px, &py);
        applyAffine(t, q.first, q.second, &tx, &ty);
        // Composing first and applying in two steps round differently, hence a tolerance instead
        // of equality.
        EXPECT_NEAR(tx, px, 1e-12);
        EXPECT_NEAR(ty, py, 1e-12);
    }
}

TEST_F(MapViewFixture, ObjectsWithoutMapContentAreRefused)
{
    // A missing object and an object of the wrong kind fail with different codes.
    EXPECT_EQ(view.setViewObject(nullptr), E_FAIL);
    content->flags = 0x1;
    EXPECT_EQ(view.setViewObject(content.get()), E_INVALIDARG);
    EXPECT_EQ(view.source(), nullptr);
    // Still 0, so the flags are checked before the content is asked to make anything.
    EXPECT_EQ(content->made, 0);
    content->flags = kContentFlagMap;
    show();
    EXPECT_EQ(view.source(), source.get());
    // A refused object drops the source again.
    content->flags = 0;
    EXPECT_EQ(view.setViewObject(content.get()), E_INVALIDARG);
    EXPECT_EQ(view.source(), nullptr);
    EXPECT_EQ(view.recordCount(), 0u);
}

// A pane's map source: a view context with a panel that answers
// IMapSource, whose map view content is the source of items.
class FakeMapSource final : public ComObject<FakeMapSource, IViewContext, IMapSource> {
public:
    std::uint32_t capabilities() override { return caps; }
    std::uint32_t preferredViewType(std::uint32_t) override { return kMapViewType; }
    HRESULT createViewContent(IListContent**) override { return E_NOTIMPL; }
    HRESULT createPanel(IPanelContent**) override { return E_NOTIMPL; }
    HRESULT createAuxiliaryContent(IUnknown**) override { return E_NOTIMPL; }
    // Can give three results: the failure in answer, success with no content, or success with a
    // content. The output is cleared first, so it is defined in each case.
    HRESULT createMapViewContent(IUnknown** out) override
    {
        // Counted before the result is chosen, so refused requests are included.
        ++asked;
        *out = nullptr;
        if (FAILED(answer))
            return answer;
        if (!content)
            return S_OK;
        // The caller receives a reference of its own to release.
        content->AddRef();
        *out = content;
        return S_OK;
    }
    HRESULT createSceneContent(IPropertyContent**) override { return E_NOTIMPL; }
    HRESULT createSelection(IObjectSelection**) override { return E_NOTIMPL; }
    // Fills the caller's buffer and returns that same pointer, so nothing is allocated.
    GUID* getMapSourceId(GUID* out) override
    {
        *out = kFirstRaster;
        return out;
    }
    // Bit 0x2 is the panel bit; the test clears it at the end by setting 0x1.
    std::uint32_t caps = 0x3;
    HRESULT answer = S_OK;
    // Holds no reference. The test must keep the object alive through its own holder for as long
    // as this is set.
    IUnknown* content = nullptr;
    int asked = 0;
};

TEST_F(MapViewFixture, AMapSourceContextGivesItsMapViewContentAsTheSource)
{
    Holder<FakeMapSource> made;
    ASSERT_EQ((createObject<FakeMapSource, FakeMapSource>(made.put())), S_OK);
    FakeMapSource* map = made.get();
    // The class has more than one interface base, so the conversion to IUnknown names the one to
    // go through; a direct conversion would be ambiguous.
    IUnknown* object = static_cast<IViewContext*>(map);
    // A refused content, or none, shows nothing.
    map->answer = E_OUTOFMEMORY;
    EXPECT_EQ(view.setViewObject(object), E_OUTOFMEMORY);
    map->answer = S_OK;
    // Success without a content must not pass as success, so the view turns it into E_FAIL.
    EXPECT_EQ(view.setViewObject(object), E_FAIL);
    EXPECT_EQ(view.source(), nullptr);
    map->content = static_cast<IDashboardSource*>(source.get());
    EXPECT_EQ(view.setViewObject(object), S_OK);
    EXPECT_EQ(view.source(), source.get());
    // Three calls, three requests: an earlier failure is not remembered, and the same object can
    // succeed later.
    EXPECT_EQ(map->asked, 3);
    // A context without the panel bit is no map.
    map->caps = 0x1;
    EXPECT_EQ(view.setViewObject(object), E_INVALIDARG);
    EXPECT_EQ(view.source(), nullptr);
}

TEST_F(MapViewFixture, ANewSourceTakesOverAndGetsOneRecordPerItem)
{
    source->add();
    source->add();
    show();
    EXPECT_EQ(source->takeOvers, 1);
    // There was no earlier source, so the new one is told it takes over from nothing.
    EXPECT_EQ(source->tookOverFrom, nullptr);
    ASSERT_EQ(view.recordCount(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        ASSERT_NE(view.record(j)->requester, nullptr);
        // The requester carries the item's index, which is how an answer for an image finds its
        // record.
        EXPECT_EQ(view.record(j)->requester->index(), j);
        EXPECT_EQ(view.record(j)->state, kItemLayersWanted);
    }
    // The held source takes the next object itself; an answer of 1 means
    // nothing changed, so the records stay.
    DashboardItemRequester* first = view.record(0)->requester.get();
    // The source now has four items, but the view keeps three records until the source reports a
    // change. Code that walks the records must not assume they match the source's present item
    // count.
    source->add();
    source->contentAnswer = 1;
    EXPECT_EQ(view.setViewObject(content.get()), 1);
    EXPECT_EQ(view.recordCount(), 3u);
    source->contentAnswer = S_OK;
    EXPECT_EQ(view.setViewObject(content.get()), S_OK);
    ASSERT_EQ(view.recordCount(), 4u);
    // Records are replaced as a whole, even for items that stayed. The old requester may be gone
    // by now, so first serves as an address to compare and must not be dereferenced.
    EXPECT_NE(view.record(0)->requester.get(), first);
    // Both later calls reused the held source: the content made something once, and the source was
    // handed the object twice.
    EXPECT_EQ(content->made, 1);
    EXPECT_EQ(source->contents.size(), 2u);
}

TEST_F(MapViewFixture, FrameImagesUsesThePowerOfTwoFitAndNothingWithoutRoom)
{
    source->add();
    source->hasBounds = true;
    const double bounds[4] = {0.1, 0.2, 0.01, 0.005};
    std::copy(std::begin(bounds), std::end(bounds), source->bounds);
    // These are the bounds and client size of the frame bounds test above, so loading must reach
    // the same 65536. The size has to be set before show(), because the first framing happens
    // there.
    view.setClientRect({0, 0, 1034, 834});
    show();
    EXPECT_EQ(view.viewState().scale, 65536.0);

    view.setClientRect({0, 0, 10, 834});
    const ViewState2D before{123.0, 4.0, 5.0};
    // A state that no fit would produce, so any framing would be noticed. The client is now 10 px
    // wide, which leaves no room; the command still counts as handled but must keep this state.
    view.setNavigationState(before, view.baseTransform());
    EXPECT_TRUE(view.onCommand(kFrameImagesCommand, kViewCommandCode, nullptr, nullptr));
    EXPECT_EQ(view.viewState(), before);
}

TEST_F(MapViewFixture, FrameCommandsAreEnabledByWhatThereIsToFrame)
{
    show();
    // The update code asks only for the enabled state. It answers true even when the result is
    // disabled, so the return value does not say whether the command is available.
    EXPECT_TRUE(view.onCommand(kFrameImagesCommand, kViewCommandUpdateCode, nullptr, nullptr));
    EXPECT_EQ(environment.lastEnabled, 0);
    // Adding an item is enough to enable the command, without setting the view object again. The
    // state therefore does not depend on the records built by show().
    source->add();
    EXPECT_TRUE(view.onCommand(kFrameImagesCommand, kViewCommandUpdateCode, nullptr, nullptr));
    EXPECT_EQ(environment.lastEnabled, 1);

    EXPECT_TRUE(view.onCommand(kFrameControlPointsCommand, kViewCommandUpdateCode, nullptr, nullptr));
    EXPECT_EQ(environment.lastEnabled, 0);
    // The plain count enables the command, while the points with world coordinates decide what is
    // framed. With three points and no world coordinates the command is enabled but posts nothing.
    environment.points = 3;
    EXPECT_TRUE(view.onCommand(kFrameControlPointsCommand, kViewCommandUpdateCode, nullptr, nullptr));
    EXPECT_EQ(environment.lastEnabled, 1);
    // Only points with world coordinates are framed; none posts nothing.
    EXPECT_TRUE(view.onCommand(kFrameControlPointsCommand, kViewCommandCode, nullptr, nullptr));
    EXPECT_TRUE(environment.framings.empty());
    environment.worldPoints = {0, 2};
    EXPECT_TRUE(view.onCommand(kFrameControlPointsCommand, kViewCommandCode, nullptr, nullptr));
    ASSERT_EQ(environment.framings.size(), 1u);
    EXPECT_EQ(environment.framings[0], (std::vector<std::uint32_t>{0, 2}));
    // Other codes are not routed.
    EXPECT_FALSE(view.onCommand(kFrameImagesCommand, 5, nullptr, nullptr));
}

TEST_F(MapViewFixture, CommandsGoToTheSourceThenTheWindowThenTheCurrentItem)
{
    // Three ids separate the stages: the source takes 40000, the item takes 40001, and 40002
    // belongs to neither and so ends with the window.
    Holder<FakeItem> raster = source->add();
    raster->kind = kViewItemObjectIdentity;
    raster->id = kFirstRaster;
    raster->handles = true;
    raster->log.takenId = 40001;
    source->takenId = 40000;
    // Must be set before show(), which looks up the current item; without one the last stage has
    // no receiver.
    environment.selections[kMapSelectionCurrent] = {kFirstRaster};
    show();
    ASSERT_EQ(view.currentItem(), raster.get());
    const std::size_t events = window.log.size();
    // The source takes its command and asks for a rebuild.
    EXPECT_TRUE(view.onCommand(40000, kViewCommandCode, nullptr, nullptr));
    EXPECT_TRUE(raster->log.commands.empty());
    EXPECT_GT(window.log.size(), events);
    // The window's routing comes before the item.
    int windowAsks = 0;
    EXPECT_TRUE(view.onCommand(40002, kViewCommandCode, nullptr, [&] { return ++windowAsks == 1; }));
    EXPECT_TRUE(raster->log.commands.empty());
    // The source does not take 40001 and the window's callback declines it, so it reaches the
    // item.
    EXPECT_TRUE(view.onCommand(40001, kViewCommandCode, nullptr, [] { return false; }));
    EXPECT_EQ(raster->log.commands, (std::vector<std::uint32_t>{40001}));
}

TEST_F(MapViewFixture, AKeyTheCurrentItemTakesReloadsOnlyItsLayers)
{
    // Both items get a picture so that both slots are filled by the first paint. Otherwise an
    // empty slot would not prove that the key released it.
    base->fallback = solidPicture(4, 4, 0xFF0000FFu);
    Holder<FakeItem> raster = source->add();
    raster->kind = kViewItemObjectIdentity;
    raster->id = kFirstRaster;
    raster->fallback = solidPicture(4, 2, 0xFF00FF00u);
    raster->takesKey = 'K';
    environment.selections[kMapSelectionCurrent] = {kFirstRaster};
    show();
    (void)view.paint();
    ASSERT_NE(view.record(0)->slot.wholeImage, nullptr);
    ASSERT_NE(view.record(1)->slot.wholeImage, nullptr);
    EXPECT_TRUE(view.onKeyDown('K', 1, 0));
    EXPECT_NE(view.record(0)->slot.wholeImage, nullptr);
    // Only the current item's image is dropped, and the canvas becomes invalid so that the next
    // paint asks for it again.
    EXPECT_EQ(view.record(1)->slot.wholeImage, nullptr);
    EXPECT_FALSE(view.canvasValid());
    // A key the item leaves does not touch the layers.
    (void)view.paint();
    // The paint just before has reloaded the raster's image; without it the check below would
    // still find the slot emptied by the first key.
    EXPECT_FALSE(view.onKeyDown('J', 1, 0));
    EXPECT_NE(view.record(1)->slot.wholeImage, nullptr);
}

TEST_F(MapViewFixture, FrameAndResetKeys)
{
    show();
    // F posts a framing and yet reports the key as not taken, so the return value alone does not
    // show that it worked.
    EXPECT_FALSE(view.onKeyDown('F', 1, 0));
    EXPECT_EQ(environment.framings.size(), 1u);
    view.setNavigationState({1.0, 2.0, 3.0}, view.baseTransform());
    (void)view.onKeyDown('R', 1, 0);
    // R returns to the fit, whose scale is the 400 that the fixture gave the base item.
    EXPECT_EQ(view.viewState().scale, 400.0);
}

TEST_F(MapViewFixture, ReactivationReevaluatesTheCurrentItem)
{
    Holder<FakeItem> raster = source->add();
    raster->kind = kViewItemObjectIdentity;
    raster->id = kFirstRaster;
    raster->handles = true;
    raster->log.context = kRibbonContext2DDem;
    environment.selections[kMapSelectionCurrent] = {kFirstRaster};
    // The view is made active before show() so that the current item's ribbon context is shown as
    // soon as the item is found.
    view.setActive(true);
    show();
    // The item's context reaches the frame as the map's own.
    ASSERT_EQ(environment.shown, (std::vector<std::uint32_t>{kRibbonContextMapDem}));
    view.setActive(false);
    // While the view is inactive the refresh hides the context categories and answers true. Once
    // it is active again the answer is false and the item's context has been shown anew.
    EXPECT_TRUE(view.refreshAfterReactivation());
    EXPECT_EQ(environment.hides, 1);
    const int activations = raster->log.activations;
    view.setActive(true);
    EXPECT_FALSE(view.refreshAfterReactivation());
    EXPECT_EQ(view.currentItem(), raster.get());
    // Compared with the count taken before reactivation, since how often the item is activated in
    // total is not part of the rule.
    EXPECT_GT(raster->log.activations, activations);
    EXPECT_GE(environment.shown.size(), 2u);
    EXPECT_EQ(environment.shown.back(), kRibbonContextMapDem);
}

TEST_F(MapViewFixture, RibbonContextIsItemZeros)
{
    EXPECT_EQ(view.ribbonContextId(), kRibbonContext2D);
    show();
    EXPECT_EQ(view.ribbonContextId(), kRibbonContext2D);
    // Set after show(), so the id is asked from item 0 on each call and not stored. The value
    // 33200 comes back unchanged, while an item that does not handle contexts leaves the view's
    // own default.
    base->handles = true;
    base->log.context = 33200;
    EXPECT_EQ(view.ribbonContextId(), 33200u);
}

TEST_F(MapViewFixture, SelectionChangesFindTheFirstSelectedItem)
{
    Holder<FakeItem> first = source->add();
    first->kind = kViewItemObjectIdentity;
    first->id = kFirstRaster;
    Holder<FakeItem> second = source->add();
    second->kind = kViewItemObjectIdentity;
    second->id = kSecondRaster;
    show();
    // No current selection has been set, so reading it fails and no item becomes current.
    EXPECT_EQ(view.currentItem(), nullptr);
    // The selection names the second raster first, yet the first raster becomes current: the order
    // of the items decides, not that of the ids. Its index is 1 because the base map is 0.
    environment.selections[kMapSelectionCurrent] = {kSecondRaster, kFirstRaster};
    view.onAppEvent(kAppEventSelectionChanged, nullptr);
    EXPECT_EQ(view.currentItem(), first.get());
    EXPECT_EQ(view.currentIndex(), 1);
    environment.selections[kMapSelectionCurrent] = {kSecondRaster};
    view.onAppEvent(kAppEventSelectionChanged, nullptr);
    EXPECT_EQ(view.currentIndex(), 2);
    // Every event reaches the source too.
    EXPECT_EQ(source->events, (std::vector<std::uint32_t>{kAppEventSelectionChanged, kAppEventSelectionChanged}));
}

TEST_F(MapViewFixture, BusyTimerStartsWithTheFirstDeepZoomRequest)
{
    source->add();
    show();
    IImageRequester* requester = view.record(1)->requester.get();
    // A plain map tile is not counted and starts no timer; only the deep zoom kinds do.
    EXPECT_EQ(requester->onRequestQueued(1, 0, 0, 0, kImageKindMapTile), S_OK);
    EXPECT_FALSE(view.busyTimerPending());
    EXPECT_EQ(requester->onRequestQueued(1, 0, 0, 0, kImageKindDeepZoomColour), S_OK);
    EXPECT_TRUE(view.busyTimerPending());
    EXPECT_EQ(view.queuedDeepZoomRequests(), 1u);
    // The clock is driven by hand, so the whole delay passes here at once and the bar starts
    // without any real waiting.
    timers.advance(ClientWindow::kBusyDelayMs);
    EXPECT_TRUE(bar.running());
    EXPECT_EQ(requester->onRequestQueued(1, 0, 0, 0, kImageKindDeepZoomDepth), S_OK);
    EXPECT_EQ(view.queuedDeepZoomRequests(), 2u);
    // The second request is counted, but with the bar already running the timer is not started
    // again.
    EXPECT_FALSE(view.busyTimerPending());
}

TEST_F(MapViewFixture, FailuresAreStoredExceptDroppedRequests)
{
    Holder<FakeItem> raster = source->add();
    show();
    IImageRequester* requester = view.record(1)->requester.get();
    // E_ABORT stands for a request that was dropped, not for a broken image. The record keeps its
    // state, so the layers can still be asked for.
    EXPECT_EQ(requester->onImageFailed(1, E_ABORT, 0, 0, 0), S_OK);
    EXPECT_EQ(view.record(1)->state, kItemLayersWanted);
    EXPECT_FALSE(view.paint().showFailedText);
    EXPECT_EQ(requester->onImageFailed(1, E_ACCESSDENIED, 0, 0, 0), S_OK);
    // The error code itself becomes the record's state, which is what makes paint() show the
    // failure text.
    EXPECT_EQ(view.record(1)->state, E_ACCESSDENIED);
    EXPECT_EQ(window.log.back(), "erase");
    EXPECT_TRUE(view.paint().showFailedText);
    // A failed item is not asked again until its layers are released.
    const int asks = raster->fallbackAsks;
    // Forces a real redraw. With a canvas still valid, an unchanged number of requests could
    // simply mean that nothing was drawn.
    view.setCanvasValid(false);
    (void)view.paint();
    EXPECT_EQ(raster->fallbackAsks, asks);
    // Releasing the layers clears the stored failure, so the item may be asked again.
    view.releaseItemLayers();
    EXPECT_FALSE(view.paint().showFailedText);
}

TEST_F(MapViewFixture, RequestsAreObsoleteOnceTheViewOrItemIsGone)
{
    Holder<FakeItem> raster = source->add();
    show();
    // Holds a reference of its own, since the requester has to outlive the view's records for the
    // checks after onDestroy.
    Holder<DashboardItemRequester> requester = view.record(1)->requester;
    EXPECT_FALSE(requester->isRequestObsolete(1, 0, 0, 0));
    raster->obsolete = true;
    EXPECT_TRUE(requester->isRequestObsolete(1, 0, 0, 0));
    // Reset first, so that the next true can come only from the view being gone and not from the
    // item.
    raster->obsolete = false;
    view.onDestroy();
    EXPECT_TRUE(requester->isRequestObsolete(1, 0, 0, 0));
    // A late call on a requester whose view is gone still succeeds, so image code need not treat
    // it as an error.
    EXPECT_EQ(requester->invalidateCanvas(), S_OK);
}

TEST_F(MapViewFixture, PlacedItemsLandWhereTheirPlacementPutsThem)
{
    base->fallback = solidPicture(2, 2, 0xFF0000FFu);
    Holder<FakeItem> raster = source->add();
    raster->width = 100;
    raster->height = 50;
    raster->kind = kViewItemObjectIdentity;
    raster->id = kFirstRaster;
    raster->fallback = solidPicture(100, 50, 0xFF00FF00u);
    // A quarter turn at a quarter of the size, moved to (0.1, -0.1).
    source->placements = {Affine2D{}, Affine2D{0.0, 0.25, -0.25, 0.0, 0.1, -0.1}};
    // The scale of 400 times the placement's 0.25 makes the item's width 100 px. Its height, half
    // the width, becomes 50 px. The centre lands at 400 · 0.1 + 200 = 240 and 400 · −0.1 + 150 =
    // 110.
    show();
    MapViewPaint outcome = view.paint();
    EXPECT_FALSE(outcome.showHint);
    // Fitted at 400 about the client centre.
    ASSERT_EQ(view.viewState(), (ViewState2D{400.0, 200.0, 150.0}));
    // q lands at s·T(q) + offset: the centre at (240, 110); the item's
    // width runs down the screen (±50 px), its height across (±25 px).
    EXPECT_EQ(pixel(240, 110), 0x00FF00u);
    // These points tell a turned item from an upright one. (240, 155) is 45 px below the centre
    // and inside only because the width runs downwards; (270, 110) is 30 px to the side, beyond
    // the 25 px that the height covers.
    EXPECT_EQ(pixel(240, 155), 0x00FF00u);
    EXPECT_EQ(pixel(220, 110), 0x00FF00u);
    EXPECT_EQ(pixel(270, 110), 0x0000FFu);
    EXPECT_EQ(pixel(240, 170), 0x0000FFu);
    EXPECT_EQ(pixel(5, 5), 0x0000FFu);
    EXPECT_FALSE(view.markedSelected());
    EXPECT_EQ(raster->overlays, 1);

    // Counts pixels that match the outline colour exactly, alpha included. The loops use the
    // client size set by the fixture, which must equal the canvas size.
    auto outlined = [&] {
        int count = 0;
        for (std::int32_t y = 0; y < 300; ++y)
            for (std::int32_t x = 0; x < 400; ++x)
                count += (view.imageCanvas().pixels()[y * 400 + x] == 0xFFFFD200u);
        return count;
    };
    EXPECT_EQ(outlined(), 0);
    environment.selections[kMapSelectionCurrent] = {kFirstRaster};
    // Writing to the selections sends the view no event, so the canvas has to be invalidated by
    // hand for the outline to appear.
    view.setCanvasValid(false);
    outcome = view.paint();
    EXPECT_TRUE(view.markedSelected());
    // The outline of a 100 × 50 px item is about 300 px long; the low bound leaves room for how
    // the line is drawn.
    EXPECT_GT(outlined(), 100);
}

TEST_F(MapViewFixture, OnlyPlacedObjectsAreItemsAtAPoint)
{
    EXPECT_FALSE(view.dashboardHasItemAt(200, 150)) << "no source";
    base->fallback = solidPicture(2, 2, 0xFF0000FFu);
    Holder<FakeItem> raster = source->add();
    raster->width = 100;
    raster->height = 50;
    raster->kind = kViewItemObjectIdentity;
    raster->id = kFirstRaster;
    // The quarter turn of the placement test: (±25, ±50) px about (240, 110).
    source->placements = {Affine2D{}, Affine2D{0.0, 0.25, -0.25, 0.0, 0.1, -0.1}};
    show();
    (void)view.paint();
    ASSERT_EQ(view.viewState(), (ViewState2D{400.0, 200.0, 150.0}));
    // Measured from the centre (240, 110), (262, 155) is 22 px across and 45 px down, inside 25
    // and 50. (270, 110) is 30 px across and (240, 170) is 60 px down, so both miss.
    const struct {
        std::int32_t x, y;
        bool inside;
    } cases[] = {{240, 110, true},  {262, 155, true},  {218, 65, true},
                 {270, 110, false}, {240, 170, false}, {5, 5, false}};
    for (const auto& c : cases)
        EXPECT_EQ(view.dashboardHasItemAt(c.x, c.y), c.inside) << c.x << ", " << c.y;
    // The base map lies under every point but is no placed object.
    raster->kind = kNoItemIdentity;
    // The raster still covers this point, but without an identity it does not count as a placed
    // object.
    EXPECT_FALSE(view.dashboardHasItemAt(240, 110));
}

TEST_F(MapViewFixture, TheHostForwardsUntilTheViewGoes)
{
    show();
    Holder<IDashboardViewHost> host;
    // Keeps the host alive after the view is destroyed, as a client holding on to it would.
    host.retain(view.interactionHost());
    ASSERT_NE(host, nullptr);
    Holder<IViewScale> scale;
    ASSERT_EQ(Holder<IUnknown>(host.get()).queryTo(scale), S_OK);
    EXPECT_EQ(scale->getViewKind(), kMapViewKind);
    Holder<IViewWindow> windowFace;
    EXPECT_EQ(Holder<IUnknown>(host.get()).queryTo(windowFace), S_OK);
    EXPECT_EQ(host->getDashboardItemCount(), 1u);
    ItemViewState state;
    EXPECT_EQ(host->selectDashboardItem(0, &state), S_OK);
    EXPECT_EQ(state.kind, kItemViewPlaced);
    // The source has one item, so index 1 is out of range and refused.
    EXPECT_EQ(host->selectDashboardItem(1, &state), E_UNEXPECTED);
    NavigatorViewState navigator;
    // Read first so that the other fields are valid; only the scale is changed before the state is
    // written back.
    EXPECT_EQ(scale->getViewState(&navigator), S_OK);
    navigator.scale = 2048.0;
    EXPECT_EQ(scale->setViewState(navigator, 0), S_OK);
    EXPECT_EQ(view.viewState().scale, 2048.0);
    view.onDestroy();
    // The host can outlive the view. From then on it reports no items and refuses the other calls,
    // so callers must check results even on a host they hold.
    EXPECT_EQ(host->getDashboardItemCount(), 0u);
    EXPECT_EQ(host->selectDashboardItem(0, &state), E_UNEXPECTED);
    EXPECT_EQ(host->getCurrentItemViewState(&state), E_UNEXPECTED);
    EXPECT_EQ(scale->getViewState(&navigator), E_UNEXPECTED);
}

// Ids are handed out from 7 upwards, so they cannot be taken for the small item indexes in these
// tests or for -1, which marks an item without a registration.
class FakePorts final : public ImageViewPorts {
public:
    std::int32_t registerView(IUnknown*, NavigationTarget2D*, std::int32_t index) override
    {
        registered.push_back(index);
        return next++;
    }
    void unregisterView(std::int32_t id) override { unregistered.push_back(id); }
    void repaintAdjoining(std::int32_t) override {}
    void drawRegisteredOverlays(std::int32_t id, IUnknown*, PixelBuffer) override { drawn.push_back(id); }
    std::vector<std::int32_t> registered;
    std::vector<std::int32_t> unregistered;
    std::vector<std::int32_t> drawn;
    std::int32_t next = 7;
};

TEST_F(MapViewFixture, ItemZeroAndTheCurrentItemHoldViewPorts)
{
    FakePorts ports;
    view.setPorts(&ports);
    source->add();
    Holder<FakeItem> raster = source->add();
    raster->kind = kViewItemObjectIdentity;
    raster->id = kFirstRaster;
    environment.selections[kMapSelectionCurrent] = {kFirstRaster};
    show();
    // Item 0 and the current item, the array room for twice the items.
    EXPECT_EQ(ports.registered.back(), 2);
    const std::vector<std::int32_t>& ids = view.registrations();
    // Three items give room for six entries, indexed by item; those not registered stay at -1, as
    // item 1 does.
    ASSERT_EQ(ids.size(), 6u);
    EXPECT_GE(ids[0], 7);
    EXPECT_EQ(ids[1], -1);
    EXPECT_GE(ids[2], 7);
    (void)view.paint();
    EXPECT_EQ(ports.drawn, (std::vector<std::int32_t>{ids[0], ids[2]}));
    const std::size_t gone = ports.unregistered.size();
    view.setShown(false);
    // Hiding gives back exactly the two ports that were held, for item 0 and the current item.
    EXPECT_EQ(ports.unregistered.size(), gone + 2);
    for (std::int32_t id : view.registrations())
        EXPECT_EQ(id, -1);
    // The ports are local to this test and are gone before TearDown destroys the view, so the view
    // must let go of them here.
    view.setPorts(nullptr);
}

TEST_F(MapViewFixture, TheHighlightRedrawsOnlyWhenAnItemsMarkChanges)
{
    base->fallback = solidPicture(2, 2, 0xFF0000FFu);
    Holder<FakeItem> raster = source->add();
    raster->kind = kViewItemObjectIdentity;
    raster->id = kFirstRaster;
    show();
    (void)view.paint();
    // Sends the highlight event and returns how many redraw requests it caused, so 0 means that
    // the view saw no change.
    auto redraws = [&] {
        const std::size_t before = window.log.size();
        view.onAppEvent(kAppEventHighlightChanged, nullptr);
        return window.log.size() - before;
    };
    // A highlight of nothing the view shows, or none to read, while no
    // item was highlighted: nothing to redraw.
    environment.selections[kMapSelectionHighlight] = {kSecondRaster};
    EXPECT_EQ(redraws(), 0u);
    environment.selections.erase(kMapSelectionHighlight);
    EXPECT_EQ(redraws(), 0u);
    // The raster becomes hot: redrawn, and the canvas marks it.
    environment.selections[kMapSelectionHighlight] = {kFirstRaster};
    EXPECT_GT(redraws(), 0u);
    view.setCanvasValid(false);
    (void)view.paint();
    EXPECT_TRUE(view.markedHighlighted());
    // The same again needs nothing; its end needs a redraw.
    EXPECT_EQ(redraws(), 0u);
    // The selection can be read but is now empty. The raster was marked before, so losing the mark
    // counts as a change.
    environment.selections[kMapSelectionHighlight] = {};
    EXPECT_GT(redraws(), 0u);
}

TEST_F(MapViewFixture, AChangedExtraObjectRebuildsTheRecords)
{
    show();
    ASSERT_EQ(view.recordCount(), 1u);
    // This item is not in the source. The view adds a record for it, giving two with the base map.
    Holder<FakeItem> dragged;
    ASSERT_EQ((createObject<FakeItem, FakeItem>(dragged.put())), S_OK);
    IUnknown* object = static_cast<IViewItem2D*>(dragged.get());
    EXPECT_EQ(view.setExtraObject(object), S_OK);
    EXPECT_EQ(view.recordCount(), 2u);
    // The same object again changes nothing.
    EXPECT_EQ(view.setExtraObject(object), 1);
    EXPECT_EQ(view.recordCount(), 2u);
}

TEST_F(MapViewFixture, TheToolsDrawOverTheItemsWithTheBaseMapsRecord)
{
    std::vector<ItemViewState> drawn;
    view.setToolPainter([&](const ItemViewState& state, PixelBuffer overlay) {
        // The tools paint into the overlay canvas, not into the one that holds the images.
        EXPECT_EQ(overlay.pixels, view.overlayCanvas().pixels());
        drawn.push_back(state);
    });
    (void)view.paint();
    EXPECT_TRUE(drawn.empty()) << "nothing to draw over without a source";
    Holder<FakeItem> raster = source->add();
    source->placements = {Affine2D{}, Affine2D{0.5, 0.0, 0.0, 0.5, 0.1, 0.0}};
    show();
    (void)view.paint();
    // One call per paint and not one per item: there are two items, and the record passed is the
    // base map's with its identity transform, not the raster's placement.
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].index, 0);
    EXPECT_EQ(drawn[0].kind, kItemViewPlaced);
    EXPECT_EQ(drawn[0].itemTransform, Affine2D{});
    EXPECT_EQ(raster->overlays, 1);
    // Without a counter the view answers -1, which keeps "unknown" apart from zero markers.
    EXPECT_EQ(view.drawnMarkers(), -1);
    view.setMarkerCounter([](IUnknown*) { return 4; });
    EXPECT_EQ(view.drawnMarkers(), 4);
}

TEST_F(MapViewFixture, HidingReleasesLayersAndRegistrations)
{
    base->fallback = solidPicture(2, 2, 0xFF0000FFu);
    show();
    (void)view.paint();
    ASSERT_NE(view.record(0)->slot.wholeImage, nullptr);
    view.setShown(false);
    EXPECT_EQ(view.record(0)->slot.wholeImage, nullptr);
    // The canvas is dropped together with the layers, so no pixels can be read until the view is
    // shown and painted again.
    EXPECT_EQ(view.imageCanvas().width(), 0);
    for (std::int32_t id : view.registrations())
        EXPECT_EQ(id, -1);
}

} // namespace
} // namespace vm
