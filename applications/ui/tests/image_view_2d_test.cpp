/*
 * Exercises a 2D image view from outside: the free overlay drawing functions on small pixel
 * arrays, and the view itself through recording doubles for its window, input dispatcher, ports,
 * items and text painter. The fixture prepares the view with a loader, creates it on the doubles,
 * gives it a client size and an item, and destroys it in teardown. Tests then drive one entry
 * point, such as paint, a key, a command or a loader notification, and compare returned state with
 * counters and logs. Since those logs keep accumulating, tests clear them or note their size
 * before the step they measure.
 */
#include "applications/ui/image_view_2d.h"

#include "applications/ui/component_state_queries.h"
#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/stub_image_item.h"
#include "applications/ui/views2d/tile_objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// NaN compares false with everything, so a range check written as "reject if below or above" would
// let it through. The marker and segment tests feed it in to catch that.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using testing::EmptyLoader;

// Keeps window requests in call order instead of acting on them. Tests read the log to see whether
// a step asked for a redraw; nothing is painted in response, so paint has to be called explicitly.
class LogWindow final : public SourceViewWindow {
public:
    IUnknown* windowObject() override { return reinterpret_cast<IUnknown*>(this); }
    void invalidate(bool erase) override { log.push_back(erase ? "erase" : "invalidate"); }
    void repaintNow() override { log.push_back("paint"); }
    bool renderTargetOutOfDate() override { return false; }

    std::vector<std::string> log;
};

class LogDispatcher final : public ClientInputDispatcher {
public:
    HRESULT onMouse(IUnknown*, std::uint32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT onWheel(IUnknown*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    // Records key-down messages only; a non-zero up is accepted without a trace. The order of keys
    // is therefore the order of presses that got as far as the dispatcher.
    HRESULT onKey(IUnknown*, std::uint32_t up, std::uint32_t key) override
    {
        if (up == 0)
            keys.push_back(key);
        return S_OK;
    }
    std::vector<std::uint32_t> keys;
};

// Builds a tiled image that has a size but is given a null pointer and zero for its content,
// enough for tests that look at dimensions or layer identity. The creation check is EXPECT_EQ
// because ASSERT_EQ returns without a value and cannot compile in a function that returns one.
Holder<ITiledImage> tiledImageOf(std::uint32_t w, std::uint32_t h)
{
    Holder<ITiledImage> image;
    EXPECT_EQ(createTiledImage(image.put(), kTileKindColour), S_OK);
    setTiledImageContent(image.get(), u"layer", w, h, nullptr, 0);
    return image;
}

using FakeItem = testing::StubImageItem;

// Members are destroyed in reverse order, so the view goes before the dispatcher, window and
// loader it was given. Keep view declared after them. Teardown calls onDestroy while all of them
// still exist.
struct ImageViewFixture : ::testing::Test {
    void SetUp() override
    {
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument list.
        ASSERT_EQ((createObject<IViewImageLoader, EmptyLoader>(loader.put())), S_OK);
        ASSERT_EQ(view.prepareWindow(loader.get()), S_OK);
        ASSERT_EQ(view.onCreate(&window, &dispatcher), S_OK);
        // The 400 by 300 client fixes numbers used throughout: fits are expected against 401 by
        // 301, the centre is (200, 150), and overlays are 400 wide.
        view.setClientRect({0, 0, 400, 300});
        item = std::make_shared<FakeItem>();
        view.setContentItem(item);
    }
    void TearDown() override { view.onDestroy(); }

    // Reports a failed load through the requester the view hands out, not by setting state
    // directly, so the view's own filtering of results is what gets tested.
    HRESULT failLoad(HRESULT result) { return view.requester()->onImageFailed(0, result, 2, 0, 0); }

    Holder<IViewImageLoader> loader;
    LogWindow window;
    LogDispatcher dispatcher;
    ImageView2D view;
    std::shared_ptr<FakeItem> item;
};

// The identity view matrix: item coordinates are client pixels.
ItemViewState pixelState()
{
    ItemViewState state;
    state.matrix = Affine2D{};
    return state;
}

// A zero-filled pixel array in row-major order, so a pixel counts as drawn when it is non-zero.
// at() does no range check: on a canvas 20 wide, at(20, 0) reads the pixel at (0, 1).
struct Canvas {
    // The vector is sized from the parameters, not from width and height, which are declared after
    // pixels and so are not yet initialised here. The cast makes the multiplication happen in
    // std::size_t.
    Canvas(std::int32_t w, std::int32_t h) : pixels(static_cast<std::size_t>(w) * h, 0u), width(w), height(h) {}
    // Points into this canvas without copying, so whatever is drawn through the buffer shows up in
    // at() and lit(). The buffer must not outlive the canvas.
    PixelBuffer buffer() { return {pixels.data(), width, height}; }
    std::uint32_t at(std::int32_t x, std::int32_t y) const { return pixels[x + y * width]; }
    int lit() const
    {
        int n = 0;
        for (std::uint32_t p : pixels)
            n += p != 0 ? 1 : 0;
        return n;
    }
    std::vector<std::uint32_t> pixels;
    std::int32_t width;
    std::int32_t height;
};

// A marker is drawn whole, as 12 pixels, or not at all. The next test shows x = 10.5 covering
// columns 8 to 11; by that offset 18.9 covers 16 to 19 and fits, while 19.0 would reach column 20.
// On the low side 3.0 would start at column 1 and is drawn, but 2.9 would start at column 0 and is
// refused. The 1e30 cases must be rejected as floats, because converting them to an integer is
// undefined.
TEST(ImageViewOverlayMarkers, DrawsOnlyPointsThatMapWellInsideTheBounds)
{
    struct Case {
        float x;
        float y;
        bool drawn;
    };
    const Case cases[] = {
        {10.5f, 10.5f, true},   {kNaN, 10.0f, false},  {10.0f, kNaN, false},   {1e30f, 10.0f, false},
        {-1e30f, 10.0f, false}, {10.0f, 1e30f, false}, {10.0f, -1e30f, false}, {3.0f, 10.0f, true},
        {2.9f, 10.0f, false},   {18.9f, 10.0f, true},  {19.0f, 10.0f, false},  {10.0f, 2.9f, false},
        {10.0f, 19.0f, false},
    };
    const ClientRect2D bounds{0, 0, 20, 20};
    for (const Case& c : cases) {
        Canvas canvas(20, 20);
        // One point is an x, y pair, so the count passed below is 1 for two floats.
        const float point[2] = {c.x, c.y};
        drawOverlayMarkers(canvas.buffer(), point, 1, bounds, 0xFF00FF00u, pixelState());
        EXPECT_EQ(canvas.lit(), c.drawn ? 12 : 0) << c.x << ", " << c.y;
    }
}

TEST(ImageViewOverlayMarkers, RingHasAWhiteCentreAndColouredEdges)
{
    Canvas canvas(20, 20);
    const float point[2] = {10.5f, 8.5f}; // u = 9, v = 7
    drawOverlayMarkers(canvas.buffer(), point, 1, {0, 0, 20, 20}, 0xFF0000FFu, pixelState());
    constexpr std::uint32_t c = 0xFF0000FFu;
    constexpr std::uint32_t w = 0xFFFFFFFFu;
    // Indexed as [row][column], with its corner at canvas pixel (8, 6), one left of and above (u,
    // v). The four zero corners leave 16 - 4 = 12 lit pixels, and the total below then proves that
    // nothing was drawn outside this block.
    const std::uint32_t expected[4][4] = {{0, c, c, 0}, {c, w, w, c}, {c, w, w, c}, {0, c, c, 0}};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(canvas.at(8 + k, 6 + r), expected[r][k]) << r << ", " << k;
    EXPECT_EQ(canvas.lit(), 12);
}

TEST(ImageViewOverlaySegments, FarAndInvalidEndsAreCutBeforeBecomingPixels)
{
    const std::uint32_t colours[2] = {0xFFFF0000u, 0xFF00FF00u};
    // NaN ends and a segment wholly outside draw nothing.
    {
        Canvas canvas(20, 20);
        // Ends are packed as x, y pairs. The first segment runs from (NaN, 5) to (10, 10); the
        // second from (-1e30, -1e30) to (1e30, -1e30), a horizontal line far above the canvas that
        // spans all its columns but none of its rows.
        const float starts[4] = {kNaN, 5.0f, -1e30f, -1e30f};
        const float ends[4] = {10.0f, 10.0f, 1e30f, -1e30f};
        drawOverlaySegments(canvas.buffer(), ends, starts, 2, colours, pixelState());
        EXPECT_EQ(canvas.lit(), 0);
    }
    // Far ends keep the segment's direction (slope one half) instead of
    // being squeezed into the pixel range one axis at a time.
    for (const float far : {2e9f, 1e30f}) {
        Canvas canvas(20, 20);
        // From (5, 5) with slope one half, ten columns to the right means five rows down, hence
        // (15, 10). Clamping x and y separately would give slope one and light (15, 15). Columns 5
        // to 19 make 15 pixels, or 14 without the clipped end. Of the two distances, 2e9 still
        // fits a 32-bit integer and 1e30 does not.
        const float starts[2] = {5.0f, 5.0f};
        const float ends[2] = {far, far / 2.0f};
        drawOverlaySegments(canvas.buffer(), ends, starts, 1, colours, pixelState());
        EXPECT_NE(canvas.at(5, 5), 0u) << far;
        EXPECT_NE(canvas.at(15, 10), 0u) << far;
        EXPECT_EQ(canvas.at(15, 15), 0u) << far;
        // One pixel per column up to the edge (the clipped end may stay
        // undrawn).
        EXPECT_GE(canvas.lit(), 14) << far;
        EXPECT_LE(canvas.lit(), 15) << far;
    }
    // Both ends far away: the row crosses the whole canvas and nothing else.
    {
        Canvas canvas(20, 20);
        const float starts[2] = {-1e30f, 7.0f};
        const float ends[2] = {1e30f, 7.0f};
        drawOverlaySegments(canvas.buffer(), ends, starts, 1, colours, pixelState());
        int row = 0;
        for (int i = 0; i < 20; ++i)
            row += canvas.at(i, 7) != 0u ? 1 : 0;
        // Row 7 has 20 columns, and one may be missing at the clipped end. Comparing the row count
        // with the total then rules out stray pixels in other rows.
        EXPECT_GE(row, 19);
        EXPECT_EQ(canvas.lit(), row);
    }
}

TEST_F(ImageViewFixture, ResetFitsTheImageAndCentresItWhateverTheNavigation)
{
    item->layer = tiledImageOf(3072, 2048);
    ASSERT_EQ(view.setNavigationState({900.0, 10.0, 20.0}, Affine2D{}), S_OK);
    view.resetView();
    // The expected fit takes the tighter axis: 401 / 3072 is about 0.131 and 301 / 2048 about
    // 0.147, so the width decides and the scale is 401. The offsets are half the client size, 200
    // and 150. None of the 900, 10, 20 set above may survive.
    ItemViewState state;
    ASSERT_EQ(view.getNavigationState(&state), S_OK);
    // Wider than the 401 × 301 window in proportion: the width is the unit.
    EXPECT_EQ(state.state, (ViewState2D{401.0, 200.0, 150.0}));
    EXPECT_EQ(state.kind, kItemViewImageView);
    EXPECT_EQ(state.index, 0);
    EXPECT_EQ(state.identity, 42u);
    EXPECT_EQ(state.matrix, (Affine2D{401.0, 0.0, 0.0, 401.0, 200.0, 150.0}));

    // A window of no size keeps the scale where the zoom stops.
    view.setClientRect({0, 0, 0, 0});
    view.resetView();
    EXPECT_EQ(view.viewState().scale, kMinimumViewScale);
}

TEST_F(ImageViewFixture, NavigationHoldsOnceSomethingCanBeShownAndRefitsBefore)
{
    // Nothing loaded yet: the first layout fits the image again.
    ASSERT_EQ(view.setNavigationState({900.0, 10.0, 20.0}, Affine2D{}), S_OK);
    ItemViewState state;
    // The earlier call returned S_OK, yet its values are gone: until a layer is present, the
    // record read back is the fitted one. A caller restoring a saved position must load first.
    ASSERT_EQ(view.getNavigationState(&state), S_OK);
    EXPECT_EQ(state.state, (ViewState2D{401.0, 200.0, 150.0}));

    item->layer = tiledImageOf(3072, 2048);
    // Has to come before the navigation is set. With the layer present the same call that was
    // refitted above now keeps 900, 10, 20, and it marks the canvas stale so that the next paint
    // redraws it.
    ASSERT_EQ(view.loadItemLayers(), S_OK);
    ASSERT_EQ(view.setNavigationState({900.0, 10.0, 20.0}, Affine2D{}), S_OK);
    ASSERT_EQ(view.getNavigationState(&state), S_OK);
    EXPECT_EQ(state.state, (ViewState2D{900.0, 10.0, 20.0}));
    EXPECT_FALSE(view.canvasValid());
}

// One value carries three meanings: layers wanted, layers present, or the HRESULT of the failed
// load. An abort is a cancelled request, not a result, so it is tried against each of the three
// and must leave each as it was.
TEST_F(ImageViewFixture, ItemStateIsWantedPresentOrTheFailureAndAbortsNeverChangeIt)
{
    EXPECT_EQ(view.itemState(), kItemLayersWanted);
    failLoad(E_ABORT);
    EXPECT_EQ(view.itemState(), kItemLayersWanted);

    failLoad(E_OUTOFMEMORY);
    EXPECT_EQ(view.itemState(), E_OUTOFMEMORY);
    failLoad(E_ABORT);
    EXPECT_EQ(view.itemState(), E_OUTOFMEMORY);

    // Releasing also forgets the stored failure. A view left in the failed state does not ask its
    // item again, so this is the way back to loading.
    view.releaseItemLayers();
    EXPECT_EQ(view.itemState(), kItemLayersWanted);
    item->layer = tiledImageOf(300, 200);
    ASSERT_EQ(view.loadItemLayers(), S_OK);
    EXPECT_EQ(view.itemState(), kItemLayersPresent);
    failLoad(E_ABORT);
    EXPECT_EQ(view.itemState(), kItemLayersPresent);
}

TEST_F(ImageViewFixture, FailedLoadShowsTheFailedStateAndStopsFetching)
{
    // The item has no layer yet, so this paint asks for one and gets nothing. The count of 1 is
    // the baseline: the paint after the failure must not raise it, or a broken image would be
    // requested again on every repaint.
    view.paint();
    EXPECT_EQ(item->layerAsks, 1);
    failLoad(E_FAIL);

    const ImageViewPaint outcome = view.paint();
    EXPECT_FALSE(outcome.showHint);
    EXPECT_TRUE(outcome.showFailedText);
    EXPECT_EQ(item->layerAsks, 1);
    // The grey outline of the item, and an overlay over the whole client.
    int grey = 0;
    // Searches the whole canvas because only the presence of the outline matters here, not where
    // the fit places it.
    for (std::uint64_t i = 0; i < view.imageCanvas().pixelCount(); ++i)
        grey += view.imageCanvas().pixels()[i] == kPlaceholderGrey ? 1 : 0;
    EXPECT_GT(grey, 0);
    EXPECT_EQ(view.overlayCanvas().width(), 400);
    EXPECT_EQ(view.overlayCanvas().height(), 300);
    // Two paints, two overlays: a failed image still gets its overlay drawn.
    EXPECT_EQ(item->overlays, 2);

    // Releasing the layers wants them again.
    view.releaseItemLayers();
    EXPECT_FALSE(view.paint().showFailedText);
    EXPECT_EQ(item->layerAsks, 2);
}

TEST_F(ImageViewFixture, NoItemPaintsThePaneHint)
{
    // The call reports an invalid argument and still has an effect: the fixture's item is dropped,
    // which is what makes the following paint show the hint.
    EXPECT_EQ(view.setViewObject(nullptr, true, nullptr), E_INVALIDARG);
    EXPECT_EQ(view.contentItem(), nullptr);
    EXPECT_TRUE(view.paint().showHint);
}

// A new item takes over from the one it replaces, once; the same item
// again or no item takes over nothing.
TEST_F(ImageViewFixture, ANewItemTakesOverFromTheOneItReplaces)
{
    // Setup already set this item on an empty view, so the take-over does run once with no
    // predecessor, and an item must accept null there.
    EXPECT_EQ(item->takeOvers, 1) << "the fixture's item took over from none";
    EXPECT_EQ(item->tookOverFrom, nullptr);
    auto next = std::make_shared<FakeItem>();
    view.setContentItem(next);
    EXPECT_EQ(next->takeOvers, 1);
    EXPECT_EQ(next->tookOverFrom, item.get());
    view.setContentItem(next);
    EXPECT_EQ(next->takeOvers, 1);
    // Clearing the item must cope with having no successor to hand anything over to.
    view.setContentItem(nullptr);
    EXPECT_EQ(view.contentItem(), nullptr);
}

// Without a render target (no GL device) an item that renders itself
// still paints its picture and adds the renderer-failure text; its flags
// still reach the host, and the zoom handler finds its render interface
// through the host while a photograph offers none.
TEST_F(ImageViewFixture, WithoutATargetAnItemThatRendersItselfShowsTheRendererFailure)
{
    EXPECT_EQ(view.attachRenderer(nullptr), E_FAIL);
    EXPECT_EQ(view.renderTarget(), nullptr);
    ImageViewPaint photograph = view.paint();
    EXPECT_FALSE(photograph.throughTarget);
    EXPECT_FALSE(photograph.showRendererFailedText);
    Holder<IViewNavigation2D> navigation;
    ASSERT_EQ(
        view.interactionHost()->QueryInterface(IViewNavigation2D::IID_, reinterpret_cast<void**>(navigation.put())),
        S_OK);
    Holder<IUnknown> shown;
    // S_FALSE with a null result means the current item has no render interface; it is not an
    // error. The same navigation pointer is used again after the item changes, so it has to look
    // up the current item on each call and not remember one.
    EXPECT_EQ(navigation->getCurrentItem(shown.put()), S_FALSE);
    EXPECT_EQ(shown.get(), nullptr);

    Holder<testing::StubRenderView> render;
    ASSERT_EQ((createObject<testing::StubRenderView, testing::StubRenderView>(render.put())), S_OK);
    auto rendered = std::make_shared<FakeItem>();
    rendered->render = Holder<IItemRenderView>(render.get());
    view.setContentItem(rendered);
    EXPECT_EQ(render->prepares, 0) << "no camera to set up before a target was ever attached";
    const ImageViewPaint outcome = view.paint();
    EXPECT_FALSE(outcome.throughTarget);
    EXPECT_TRUE(outcome.showRendererFailedText);
    EXPECT_FALSE(outcome.showHint);
    EXPECT_NE(rendererFailedText().find(u"3D renderer failed"), std::u16string::npos);

    // The mask 2 | 8 = 10 has to reach the host although there is no target to render with, so
    // forwarding it must not depend on an attached renderer.
    view.setRenderViewMask(2 | 8);
    EXPECT_EQ(view.interactionHost()->getViewMask(), 2 | 8);
    ASSERT_EQ(navigation->getCurrentItem(shown.put()), S_OK);
    EXPECT_EQ(shown.get(), static_cast<IUnknown*>(render.get()));
    Holder<IViewProjectionCamera> camera;
    ASSERT_EQ(
        view.interactionHost()->QueryInterface(IViewProjectionCamera::IID_, reinterpret_cast<void**>(camera.put())),
        S_OK);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(camera->computeViewProjection(identity, 400, 300), S_FALSE) << "no camera yet";
    // There is still no camera, yet the result differs from the line above: the size is checked
    // before the camera is looked for, so a negative width is E_INVALIDARG and not S_FALSE.
    EXPECT_EQ(camera->computeViewProjection(identity, -1, 300), E_INVALIDARG);
}

TEST_F(ImageViewFixture, LoaderNotificationsAfterDestructionDoNothing)
{
    // Holds the requester separately, as a loader with a pending request would, so it can still be
    // called once the view has been destroyed.
    Holder<IImageRequester> requester(view.requester());
    ASSERT_TRUE(requester);
    view.onDestroy();
    // Taken after onDestroy so that any window calls made by the destruction itself are not blamed
    // on the late notifications.
    const std::size_t logged = window.log.size();
    // Late results are answered with S_OK and dropped. The E_FAIL passed here must not become the
    // item state, which is checked below, and pending requests are reported obsolete so that a
    // loader can abandon them.
    EXPECT_EQ(requester->onImageFailed(0, E_FAIL, 2, 0, 0), S_OK);
    EXPECT_EQ(requester->onImageLoaded(nullptr, 0, 2, 0, 0, 2), S_OK);
    EXPECT_TRUE(requester->isRequestObsolete(0, 2, 0, 0));
    EXPECT_EQ(view.itemState(), kItemLayersWanted);
    EXPECT_EQ(window.log.size(), logged);
    EXPECT_EQ(item->layerAsks, 0);
    // The fixture's teardown destroys once more: harmless.
}

TEST_F(ImageViewFixture, KeysReachTheDispatcherUnlessTheItemTakesThem)
{
    std::vector<NavigationTarget2D*> framed;
    view.setFramingPoster([&](NavigationTarget2D* target) { framed.push_back(target); });
    item->handledKey = 'X';
    view.onKeyDown('F', 1, 0);
    view.onKeyDown('X', 1, 0);
    view.onKeyDown('Q', 1, 0);
    ASSERT_EQ(framed.size(), 1u);
    EXPECT_EQ(framed[0], static_cast<NavigationTarget2D*>(&view));
    // Posting a framing does not use up a key: of three presses one is posted, while both keys the
    // item leaves alone still arrive, in order. Only 'X', which the item claims, is held back.
    EXPECT_EQ(dispatcher.keys, (std::vector<std::uint32_t>{'F', 'Q'}));
}

// Puts every port call except the returned id into one list, so tests can check the order between
// different calls. Setting nextId to -1 plays a host that refuses the registration; registered is
// filled in even then.
class LogPorts final : public ImageViewPorts {
public:
    std::int32_t registerView(IUnknown*, NavigationTarget2D* navigation, std::int32_t index) override
    {
        log.push_back("register " + std::to_string(index));
        registered = navigation;
        return nextId;
    }
    void unregisterView(std::int32_t id) override { log.push_back("unregister " + std::to_string(id)); }
    void repaintAdjoining(std::int32_t id) override { log.push_back("adjoining " + std::to_string(id)); }
    void drawRegisteredOverlays(std::int32_t id, IUnknown*, PixelBuffer overlay) override
    {
        log.push_back("overlays " + std::to_string(id) + " " + std::to_string(overlay.width));
    }

    std::vector<std::string> log;
    NavigationTarget2D* registered = nullptr;
    std::int32_t nextId = 3;
};

TEST_F(ImageViewFixture, ShowingRegistersAndHidingUnregistersWithTheNeighboursRepainted)
{
    LogPorts ports;
    EXPECT_EQ(view.setShown(true, &ports), S_OK);
    EXPECT_EQ(view.registrationId(), 3);
    EXPECT_EQ(ports.registered, static_cast<NavigationTarget2D*>(&view));
    view.invalidateView();
    view.paint();
    // In these entries 0 is the view's index, 3 the id handed back by registration, and 400 the
    // width of the overlay buffer. The calls after registration must carry the id, not the index.
    EXPECT_EQ(ports.log, (std::vector<std::string>{"register 0", "adjoining 3", "adjoining 3", "overlays 3 400"}));

    ports.log.clear();
    EXPECT_EQ(view.setShown(false, &ports), S_OK);
    EXPECT_EQ(view.registrationId(), -1);
    // The neighbours are told after the unregistration but with the old id, so the view has to
    // keep 3 until both calls are made, even though registrationId() reads -1 afterwards.
    EXPECT_EQ(ports.log, (std::vector<std::string>{"unregister 3", "adjoining 3"}));
    EXPECT_EQ(view.setShown(false, &ports), S_FALSE);

    // A refused registration leaves the view unregistered.
    ports.nextId = -1;
    ports.log.clear();
    EXPECT_EQ(view.setShown(true, &ports), E_FAIL);
    EXPECT_EQ(view.registrationId(), -1);
    view.paint();
    // The paint added no entry: without a valid id the view must not ask the ports for overlays,
    // or it would pass -1 to them.
    EXPECT_EQ(ports.log, (std::vector<std::string>{"register 0"}));
}

// Sets both flags for every command, including ones it does not take. That lets a case ask for a
// rebuild while the command itself goes unhandled.
class FlagHandler final : public ViewCommandHandler {
public:
    std::uint32_t ribbonContext() override { return 7; }
    bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) override
    {
        *rebuild = askRebuild;
        *redraw = askRedraw;
        return id == takenId;
    }
    bool onUpdateViewCommand(std::uint32_t id, void*) override { return id == takenId; }

    bool askRebuild = false;
    bool askRedraw = false;
    std::uint32_t takenId = 0;
};

// A bare item of 300 by 200 with a layer ready from construction. Its completeViewState succeeds
// without touching the record, so the identity stays at 0, which the suggestion cursor test relies
// on.
class CommandItem final : public ImageViewItem {
public:
    HRESULT completeViewState(ItemViewState*) override { return S_OK; }
    HRESULT getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage**) override { return E_FAIL; }
    HRESULT getImageLayer(IImageRequester*, std::uint32_t, IUnknown**, ITiledImage** out) override
    {
        return layer.copyTo(out);
    }
    HRESULT getItemSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = 300;
        *h = 200;
        return S_OK;
    }
    // Declines, so the view computes the fit itself: 401 / 300 is below 301 / 200, the width
    // decides, and the reset command in the next test ends at scale 401.
    HRESULT fitToWindow(std::int32_t, std::int32_t, ViewState2D*) override { return E_NOTIMPL; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    HRESULT takeOverObject(IUnknown*) override { return S_OK; }
    HRESULT getViewObject(IUnknown**) override { return E_FAIL; }
    HRESULT drawContent(const ClientRect2D&) override { return S_OK; }
    HRESULT drawOverlay(ImageView2D&, const ItemViewState&, PixelBuffer) override { return S_OK; }
    void onItemAppEvent(ImageView2D&, std::uint32_t, void*) override {}
    HRESULT onKey(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, bool* handled) override
    {
        *handled = false;
        return S_OK;
    }
    HRESULT getLocalTransform(Affine2D* out) override
    {
        *out = Affine2D{};
        return S_OK;
    }
    // Points at a member, so the handler is valid only as long as the item lives.
    ViewCommandHandler* commandHandler() override { return &handler; }

    FlagHandler handler;
    Holder<ITiledImage> layer = tiledImageOf(300, 200);
};

TEST_F(ImageViewFixture, CommandsReleaseTheLayersAndRedrawAsTheHandlerAsks)
{
    struct Case {
        std::uint32_t id;
        bool rebuild;
        bool redraw;
        bool windowTakes;
        bool taken;
        bool released;
        bool invalidated;
    };
    // Columns are id, rebuild, redraw, windowTakes, then the expected taken, released and
    // invalidated. Id 5 belongs to the handler, and the window need not take it. Id 6 falls
    // through to the window's callback, whose answer becomes the result. The last case shows the
    // flags acting independently: nobody takes the command, yet the requested rebuild releases the
    // layers.
    const Case cases[] = {
        {5, true, true, false, true, true, true},    {5, false, false, false, true, false, false},
        {6, false, false, true, true, false, false}, {6, false, false, false, false, false, false},
        {6, true, false, false, false, true, false},
    };
    auto commandItem = std::make_shared<CommandItem>();
    commandItem->handler.takenId = 5;
    view.setContentItem(commandItem);
    for (const Case& c : cases) {
        // Reloads on every pass because an earlier case may have released the layers; otherwise
        // "released" would hold without the command doing anything.
        ASSERT_EQ(view.loadItemLayers(), S_OK);
        ASSERT_EQ(view.itemState(), kItemLayersPresent);
        commandItem->handler.askRebuild = c.rebuild;
        commandItem->handler.askRedraw = c.redraw;
        // Cleared after the load so that only redraws caused by the command are counted.
        window.log.clear();
        const bool taken = view.onCommand(c.id, kViewCommandCode, nullptr, [&] { return c.windowTakes; });
        EXPECT_EQ(taken, c.taken) << c.id;
        EXPECT_EQ(view.layer() == nullptr, c.released) << c.id;
        EXPECT_EQ(view.itemState() == kItemLayersWanted, c.released) << c.id;
        EXPECT_EQ(!window.log.empty(), c.invalidated) << c.id;
    }
    // The reset command is the view's own, for items without a handler too.
    ASSERT_EQ(view.setNavigationState({900.0, 1.0, 2.0}, Affine2D{}), S_OK);
    // The window callback is null here, so the view must recognise its reset command before it
    // would call that function.
    EXPECT_TRUE(view.onCommand(kResetViewCommand, kViewCommandCode, nullptr, nullptr));
    EXPECT_EQ(view.viewState().scale, 401.0);
    // Other notification codes are not commands.
    EXPECT_FALSE(view.onCommand(5, 1, nullptr, [] { return true; }));
}

// Stands in for an input page behind an InputImageItem. Its key, 9, differs from the other items'
// identities of 42 and 0, so finding it in the caption's record shows that it came from the page.
class FakePage final : public InputImageSource {
public:
    std::uint32_t key() override { return 9; }
    HRESULT requestBitmap(IImageRequester*, std::uint32_t, ILoaderImage**) override
    {
        ++bitmapAsks;
        return E_FAIL;
    }
    HRESULT getLayerSource(IImageRequester*, std::uint32_t, ITiledImage** out) override { return layer.copyTo(out); }
    HRESULT imageSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = 2048;
        *h = 3072;
        return S_OK;
    }
    HRESULT drawCaption(const ItemViewState& state, PixelBuffer) override
    {
        captionIdentity = state.identity;
        return S_OK;
    }
    Affine2D viewTransform() override { return turn; }
    HRESULT onKey(std::uint32_t key, std::uint32_t, std::uint32_t, std::int32_t, bool* handled) override
    {
        *handled = key == 'T';
        return S_OK;
    }

    Holder<ITiledImage> layer;
    Affine2D turn{0.0, 1.0, -1.0, 0.0, 0.0, 0.0};
    int bitmapAsks = 0;
    std::uint32_t captionIdentity = 0;
};

TEST_F(ImageViewFixture, InputPageItemShowsThePagesLayerTurnAndCaption)
{
    FakePage page;
    view.setContentItem(std::make_shared<InputImageItem>(&page));
    // The page's quarter turn is the view's base transform.
    EXPECT_EQ(view.baseTransform(), page.turn);
    EXPECT_EQ(view.defaultTransform(), page.turn);

    // Without a layer the thumbnail is asked for; the size is the page's.
    const ImageViewPaint first = view.paint();
    // With no layer the view falls back to the thumbnail. That request fails here, and the size
    // reported by the paint still comes from imageSize, 2048 by 3072.
    EXPECT_EQ(page.bitmapAsks, 1);
    EXPECT_EQ(first.imageWidth, 2048u);
    EXPECT_EQ(first.imageHeight, 3072u);
    EXPECT_EQ(page.captionIdentity, 9u);

    page.layer = tiledImageOf(2048, 3072);
    // Puts the view back to wanting layers, so the next paint asks the page again and finds the
    // new one. The thumbnail count staying at 1 shows that a present layer makes the fallback
    // unnecessary.
    view.releaseItemLayers();
    view.paint();
    EXPECT_EQ(view.layer(), page.layer.get());
    EXPECT_EQ(view.itemState(), kItemLayersPresent);
    EXPECT_EQ(page.bitmapAsks, 1);

    // A key the page takes releases the layers and is not dispatched.
    EXPECT_TRUE(view.onKeyDown('T', 1, 0));
    EXPECT_EQ(view.layer(), nullptr);
    EXPECT_TRUE(dispatcher.keys.empty());
}

class ListBox final : public IComboItems {
public:
    std::int32_t selectedIndex() override { return -1; }
    void removeAll() override { items.clear(); }
    std::int32_t itemCount() override { return static_cast<std::int32_t>(items.size()); }
    std::u16string itemText(std::int32_t index) override { return items[static_cast<std::size_t>(index)]; }
    void addItem(std::u16string_view text) override { items.emplace_back(text); }
    bool selectIndex(std::int32_t) override { return false; }
    // Starts with a leftover entry, so the exact comparison in the test fails if filling appends
    // without clearing the list first.
    std::vector<std::u16string> items{u"stale"};
};

TEST(ImageViewRotationCombo, ListsTheFourOrientationsInItemIndexOrder)
{
    ListBox box;
    fillRotationCombo(box);
    EXPECT_EQ(box.items, (std::vector<std::u16string>{u"Normal", u"Left", u"Upside down", u"Right"}));
}

TEST_F(ImageViewFixture, SuggestionCursorNeedsTheModeAndAnItemOfIdentityZero)
{
    struct Case {
        bool on;
        bool suspended;
        bool drawn;
    };
    // The mode must be on and not suspended. The item is the same in all three cases, so the flags
    // alone decide.
    const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    auto plain = std::make_shared<CommandItem>();
    view.setContentItem(plain);
    for (const Case& c : cases)
        EXPECT_EQ(view.showsSuggestionCursor(c.on, c.suspended), c.drawn) << c.on << c.suspended;
    // The fake item names itself 42: not a suggestion target.
    view.setContentItem(item);
    EXPECT_FALSE(view.showsSuggestionCursor(true, false));
}

TEST_F(ImageViewFixture, ActivationAnnouncesTheRecordAndTheHostTellsTheImageSize)
{
    std::vector<ItemViewState> announced;
    view.setActiveBroadcaster([&](const ItemViewState& state) { announced.push_back(state); });
    // The view starts inactive, and switching it off announces nothing; only the activation below
    // sends a record.
    view.setActive(false);
    EXPECT_TRUE(announced.empty());
    view.setActive(true);
    EXPECT_TRUE(view.isActive());
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].identity, 42u);
    EXPECT_EQ(announced[0].kind, kItemViewImageView);

    // The tools' face of the host loads the layer to answer.
    item->layer = tiledImageOf(640, 480);
    Holder<IViewScale> scale;
    ASSERT_EQ(view.interactionHost()->QueryInterface(iidOf<IViewScale>(), reinterpret_cast<void**>(scale.put())), S_OK);
    std::int32_t w = 0;
    std::int32_t h = 0;
    // Nothing has loaded the layer by this point, so the query itself triggers the load and then
    // answers 640 by 480 from it. The layer check below confirms that it stays with the view.
    ASSERT_EQ(scale->getImageSize(&w, &h), S_OK);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(view.layer(), item->layer.get());
    view.onDestroy();
    // The scale interface is still held after the view is destroyed, so its object must notice
    // that the view is gone and return an error instead of reaching into it.
    EXPECT_EQ(scale->getImageSize(&w, &h), E_UNEXPECTED);
}

// The window's painter: refuses one text, as a painter that cannot draw.
class RefusingTextPainter final : public ViewTextPainter {
public:
    // Returns a fixed 7 by 3 whatever the text, so a test can tell that the measurement came from
    // this painter.
    bool measureText(const char16_t*, ViewTextLayout, const ViewRect&, std::int32_t* w, std::int32_t* h) override
    {
        *w = 7;
        *h = 3;
        return true;
    }
    bool drawText(const char16_t* text, ViewTextLayout, const ViewRect&, std::uint32_t) override
    {
        // Builds a string to compare characters; comparing the two pointers directly would compare
        // addresses.
        return std::u16string(text) != u"refused";
    }
};

TEST_F(ImageViewFixture, OverlayTextsOfTheLastPaintAreRecordedWhateverDrewThem)
{
    int made = 0;
    // The factory runs during a paint and receives that paint's overlay buffer. The counter shows
    // that one painter serves all the texts of a paint.
    view.setOverlayTextPainterFactory([&made](PixelBuffer overlay) -> std::unique_ptr<ViewTextPainter> {
        EXPECT_EQ(overlay.width, 400);
        ++made;
        return std::make_unique<RefusingTextPainter>();
    });
    std::vector<std::u16string> toDraw{u"( Global: 1.000, 2.000, 3.000 ) ", u"refused", u"2D 12.3 unit"};
    view.setToolPainter([&](const ItemViewState&, PixelBuffer) {
        ViewTextPainter* text = view.overlayTextPainter();
        ASSERT_NE(text, nullptr);
        std::int32_t w = 0, h = 0;
        EXPECT_TRUE(text->measureText(u"x", ViewTextLayout::SingleLineCentred, {0, 0, 400, 300}, &w, &h));
        EXPECT_EQ(w, 7);
        std::int32_t top = 0;
        for (const std::u16string& line : toDraw) {
            (void)text->drawText(line.c_str(), ViewTextLayout::SingleLineCentred, {10, top, 20, top + 3}, 0xFFFFFF);
            // Advances for the refused line as well, so the third text lands at top 20, not 10.
            // The recorded rectangles {10, 0, 20, 3} and {10, 20, 20, 23} therefore show which
            // line was left out.
            top += 10;
        }
    });
    view.paint();
    EXPECT_EQ(made, 1);
    // A refused text left nothing on the screen, so it is not recorded.
    EXPECT_EQ(view.drawnOverlayTexts(),
              (std::vector<DrawnViewText>{{u"( Global: 1.000, 2.000, 3.000 ) ", {10, 0, 20, 3}},
                                          {u"2D 12.3 unit", {10, 20, 20, 23}}}));
    // The painter belongs to that paint only.
    EXPECT_EQ(view.overlayTextPainter(), nullptr);

    // The next paint records afresh; a paint with nothing to show has none.
    toDraw = {u"10 m"};
    // The tool painter captured toDraw by reference, so this paint draws only the new line.
    // Finding a single record proves that the two from the previous paint were discarded and not
    // added to.
    view.paint();
    EXPECT_EQ(view.drawnOverlayTexts(), (std::vector<DrawnViewText>{{u"10 m", {10, 0, 20, 3}}}));
    view.setContentItem(nullptr);
    EXPECT_TRUE(view.paint().showHint);
    EXPECT_TRUE(view.drawnOverlayTexts().empty());
}

TEST_F(ImageViewFixture, WithoutAWindowPainterOverlaysDrawAndRecordNoText)
{
    // The check on the missing painter sits inside a callback, where it would pass unnoticed if
    // the callback never ran. This flag proves that tools are still called without a text painter,
    // so they must test the pointer for null.
    bool asked = false;
    view.setToolPainter([&](const ItemViewState&, PixelBuffer) {
        asked = true;
        EXPECT_EQ(view.overlayTextPainter(), nullptr);
    });
    view.paint();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(view.drawnOverlayTexts().empty());
}

} // namespace
} // namespace vm
