/*
 * Checks how a 2D source view places an item in its window, picks what to draw for it, and reacts
 * to application events and commands. The view asks the item for its own fit, size, layer and
 * fallback, and reaches the window only to invalidate, repaint and ask about the render target;
 * FakeItem and LogWindow play these two parts with settable answers and logs. Placement depends on
 * order: the first layout fits the item anew until a layer exists, after which a resize shifts the
 * offsets alone. The last tests cover the free functions that route commands and drop requests to
 * a handler.
 */
#include "applications/ui/source_view_2d.h"

#include "applications/app/context/application_context.h"
#include "applications/ui/views2d/tile_objects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

class TestView final : public SourceView2D {
public:
    void releaseItemLayers() override { ++releases; }
    void rebuildItems() override { ++rebuilds; }
    // Asks for the view's own part only, with no layer and no item.
    HRESULT getNavigationState(ItemViewState* out) override { return fillItemViewState(false, nullptr, out); }

    int releases = 0;
    int rebuilds = 0;
};

class LogWindow final : public SourceViewWindow {
public:
    // The pointer serves as an identity that a test can compare; no call is made through it here.
    IUnknown* windowObject() override { return reinterpret_cast<IUnknown*>(this); }
    void invalidate(bool erase) override { log.push_back(erase ? "erase" : "invalidate"); }
    void repaintNow() override { log.push_back("paint"); }
    bool renderTargetOutOfDate() override { return outOfDate; }

    std::vector<std::string> log;
    bool outOfDate = false;
};

// Each answer is a field, so a test changes an item between two calls on the same view. By default
// it has a size but no layer, no fallback and no fit of its own.
class FakeItem final : public SourceViewItem {
public:
    FakeItem(std::uint32_t w, std::uint32_t h) : width(w), height(h) {}

    HRESULT completeViewState(ItemViewState* state) override
    {
        state->identity = 77;
        state->kind = kItemViewPlaced;
        return S_OK;
    }
    HRESULT getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage** out) override
    {
        if (!fallback)
            return E_FAIL;
        return fallback.copyTo(out);
    }
    HRESULT getImageLayer(IImageRequester*, std::uint32_t, IUnknown** extra, ITiledImage** out) override
    {
        // E_NOTIMPL stands for an item without a layer, which makes the view turn to
        // getFallbackImage.
        if (!layer)
            return E_NOTIMPL;
        // The extra object is optional: without one, *extra is not written even though the call
        // succeeds.
        if (extraObject)
            extraObject.copyTo(extra);
        return layer.copyTo(out);
    }
    // Both sides are written even when sizeAnswer is a failure, so a view that ignored the result
    // would pick up wrong numbers.
    HRESULT getItemSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = width;
        *h = height;
        return sizeAnswer;
    }
    HRESULT fitToWindow(std::int32_t w, std::int32_t h, ViewState2D* state) override
    {
        // Noted before the answer is chosen, so refused requests count as well. The number of
        // entries tells how often the view tried to fit.
        fitAsked.push_back({w, h});
        if (FAILED(fitAnswer))
            return fitAnswer;
        state->scale = fittedScale;
        return S_OK;
    }

    std::uint32_t width;
    std::uint32_t height;
    HRESULT sizeAnswer = S_OK;
    // Refusing is the default, which leaves the fitting to the view.
    HRESULT fitAnswer = E_NOTIMPL;
    double fittedScale = 0.0;
    std::vector<std::pair<std::int32_t, std::int32_t>> fitAsked;
    Holder<ITiledImage> layer;
    Holder<ILoaderImage> fallback;
    Holder<IUnknown> extraObject;
};

Holder<ITiledImage> tiledImageOf(std::uint32_t w, std::uint32_t h)
{
    Holder<ITiledImage> image;
    EXPECT_EQ(createTiledImage(image.put(), kTileKindColour), S_OK);
    setTiledImageContent(image.get(), u"layer", w, h, nullptr, 0);
    return image;
}

Holder<ILoaderImage> wholeImageOf(std::uint32_t w, std::uint32_t h, std::uint32_t colour)
{
    Holder<ILoaderImage> image;
    EXPECT_EQ(createSharedArrayHolder(image.put(), w, h), S_OK);
    std::uint32_t* pixels = nullptr;
    EXPECT_EQ(image->getPixels(&pixels), S_OK);
    for (std::uint32_t i = 0; i < w * h; ++i)
        pixels[i] = colour;
    return image;
}

struct SourceViewFixture : ::testing::Test {
    void SetUp() override { view.setWindow(&window); }
    TestView view;
    LogWindow window;
};

TEST_F(SourceViewFixture, ResetFitsTheLongerSideAndCentresOnTheIntegerClientCentre)
{
    struct Case {
        ClientRect2D client;
        std::uint32_t w, h;
        double scale, offsetX, offsetY;
    };
    // The sides compared are the client sides plus one, and the scale is the one chosen. In the
    // last case they are 802 and 402; 100 · 402 is not greater than 100 · 802, so the scale is
    // 402. The centre is that of the rectangle in its own coordinates: (10 + 811) / 2 gives 410
    // and (20 + 421) / 2 gives 220, both truncated.
    const Case cases[] = {
        // W = 801, H = 601: 4000 · 601 > 3000 · 801 fits the width.
        {{0, 0, 800, 600}, 4000, 3000, 801, 400, 300},
        {{0, 0, 800, 600}, 3000, 4000, 601, 400, 300},
        {{0, 0, 800, 600}, 3072, 2048, 801, 400, 300},
        // Exactly the window's proportions take the height; odd sides
        // centre on the truncated half.
        {{0, 0, 799, 599}, 800, 600, 600, 399, 299},
        {{10, 20, 811, 421}, 100, 100, 402, 410, 220},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " in " << c.client.width());
        // A new view for each case, so no earlier scale or offset carries over. It has no window,
        // and placement works without one.
        TestView fresh;
        fresh.setClientRect(c.client);
        FakeItem item(c.w, c.h);
        fresh.keepViewCentred(false, &item);
        EXPECT_EQ(fresh.viewState(), (ViewState2D{c.scale, c.offsetX, c.offsetY}));
        // The item is asked exactly once, and only its refusal leads to the view's own fit.
        ASSERT_EQ(item.fitAsked.size(), 1u);
        EXPECT_EQ(item.fitAsked[0],
                  (std::pair<std::int32_t, std::int32_t>{c.client.width() + 1, c.client.height() + 1}));
    }
}

TEST_F(SourceViewFixture, AnItemThatFitsItselfKeepsItsOwnScale)
{
    view.setClientRect({0, 0, 800, 600});
    FakeItem item(4000, 3000);
    item.fitAnswer = S_OK;
    item.fittedScale = 1234.0;
    view.resetViewToItem(&item);
    // The offsets are 0 and not the client centre of 400 and 300: once the item has fitted itself,
    // the view adds no centring.
    EXPECT_EQ(view.viewState(), (ViewState2D{1234.0, 0.0, 0.0}));
    EXPECT_FALSE(view.canvasValid());
}

TEST_F(SourceViewFixture, AZeroSizedWindowKeepsTheScaleAtTheZoomFloor)
{
    // An empty client still gives sides of 1 by 1 after the added one, so the fit has no zero to
    // work with.
    view.setClientRect({0, 0, 0, 0});
    FakeItem item(3072, 2048);
    view.keepViewCentred(false, &item);
    EXPECT_EQ(view.viewState().scale, kMinimumViewScale);
    EXPECT_EQ(view.viewMatrix().matrix.a, kMinimumViewScale);

    // An item that cannot tell its size, or fits itself to nothing, too.
    FakeItem unknown(0, 0);
    unknown.sizeAnswer = E_FAIL;
    view.resetViewToItem(&unknown);
    EXPECT_EQ(view.viewState().scale, kMinimumViewScale);
    unknown.fitAnswer = S_OK;
    // Here the item reports success with a scale of 0. The floor holds for the item's own answer
    // too, since a view matrix scaled by 0 would have no inverse.
    unknown.fittedScale = 0.0;
    view.resetViewToItem(&unknown);
    EXPECT_EQ(view.viewState().scale, kMinimumViewScale);

    // The first layout lasts until a layer exists, so the real window's
    // first size fits the item anew.
    view.setClientRect({0, 0, 800, 600});
    view.keepViewCentred(false, &item);
    EXPECT_EQ(view.viewState(), (ViewState2D{801, 400, 300}));
    EXPECT_TRUE(view.firstLayout());
}

TEST_F(SourceViewFixture, OnceTheLayerExistsAResizeOnlyMovesTheOffsets)
{
    view.setClientRect({0, 0, 800, 600});
    FakeItem item(4000, 3000);
    // The first argument says that a layer exists. This call still fits the item and then ends the
    // first layout, so the calls after it go the other way.
    view.keepViewCentred(true, &item);
    EXPECT_FALSE(view.firstLayout());
    view.setViewState({2000.0, 420.0, 310.0}); // the user zoomed and panned

    view.setClientRect({0, 0, 1000, 600});
    EXPECT_FALSE(view.canvasValid());
    view.keepViewCentred(true, &item);
    // The client centre moves from 400 to 500, so the x offset grows by 100 from 420 to 520. The
    // height is unchanged and y stays at 310, while the scale set by the user is kept.
    EXPECT_EQ(view.viewState(), (ViewState2D{2000.0, 520.0, 310.0}));
    // A second call with the same client must add nothing; the shift is taken from the last
    // centre, not applied again on each call.
    view.keepViewCentred(true, &item);
    EXPECT_EQ(view.viewState(), (ViewState2D{2000.0, 520.0, 310.0}));
    EXPECT_EQ(item.fitAsked.size(), 1u);

    // The relayout event starts the first layout again.
    view.onAppEvent(kAppEventSourceViewRelayout, nullptr);
    EXPECT_TRUE(view.firstLayout());
    view.keepViewCentred(true, &item);
    // The sides are now 1001 and 601. 4000 · 601 = 2404000 is less than 3000 · 1001 = 3003000, so
    // the height gives the scale, and the user's zoom and pan are lost.
    EXPECT_EQ(view.viewState(), (ViewState2D{601, 500, 300}));
}

TEST_F(SourceViewFixture, ItemViewStateCarriesTheViewsPartAndTheItemsAnswer)
{
    view.setClientRect({0, 0, 640, 480});
    // A quarter turn, so that a matrix built without the base transform would differ from the
    // expected one.
    view.setBaseTransform({0.0, 1.0, -1.0, 0.0, 0.0, 0.0});
    FakeItem item(400, 300);
    ItemViewState state;
    EXPECT_EQ(view.fillItemViewState(true, &item, &state), S_OK);
    EXPECT_EQ(state.identity, 77u);
    EXPECT_EQ(state.kind, kItemViewPlaced);
    EXPECT_EQ(state.client.right, 640);
    // No separate centring call came before, so filling the state also places the item. The sides
    // are 641 and 481, and 400 · 481 = 192400 just exceeds 300 · 641 = 192300, which selects the
    // width.
    EXPECT_EQ(state.state, (ViewState2D{641, 320, 240}));
    const ViewMatrix2D expected = composeViewMatrix(view.baseTransform(), view.viewState());
    EXPECT_EQ(state.matrix, expected.matrix);
    EXPECT_EQ(state.inverse, expected.inverse);
    EXPECT_EQ(state.itemTransform, view.baseTransform());
    // The cast picks the NavigationTarget2D part of the view, whose address may differ from that
    // of the view itself.
    EXPECT_EQ(state.navigation, static_cast<NavigationTarget2D*>(&view));
    EXPECT_EQ(state.defaultTransform, &view.defaultTransform());
    EXPECT_EQ(state.window, window.windowObject());

    // The same struct is used again on purpose: identity 77 from the first call must be replaced,
    // not left behind, when there is no item.
    EXPECT_EQ(view.fillItemViewState(true, nullptr, &state), S_FALSE);
    EXPECT_EQ(state.identity, kNoItemIdentity);
    EXPECT_EQ(view.fillItemViewState(true, nullptr, nullptr), E_POINTER);
}

TEST_F(SourceViewFixture, FetchTakesTheLayerOrElseTheFallbackAndKeepsWhatIsNotReturned)
{
    FakeItem item(300, 200);
    Holder<IUnknown> extra;
    Holder<ITiledImage> layer;
    Holder<ILoaderImage> fallback;
    // Passed in and out: it stays at kItemLayersWanted until a layer arrives.
    HRESULT state = kItemLayersWanted;

    // No layer yet and no fallback either: nothing changes.
    EXPECT_EQ(view.fetchItemLayers(&item, nullptr, 0, extra, layer, fallback, &state), E_FAIL);
    EXPECT_EQ(state, kItemLayersWanted);

    item.fallback = wholeImageOf(2, 2, 0xFF0000FFu);
    EXPECT_EQ(view.fetchItemLayers(&item, nullptr, 0, extra, layer, fallback, &state), S_OK);
    EXPECT_EQ(fallback.get(), item.fallback.get());
    EXPECT_EQ(layer.get(), nullptr);
    // A fallback alone makes the call succeed but does not settle the state, so the layer is still
    // wanted.
    EXPECT_EQ(state, kItemLayersWanted);

    item.layer = tiledImageOf(300, 200);
    // Any object will do as the extra one; the fallback image is simply at hand.
    item.extraObject.retain(item.fallback.get());
    EXPECT_EQ(view.fetchItemLayers(&item, nullptr, 0, extra, layer, fallback, &state), S_OK);
    EXPECT_EQ(layer.get(), item.layer.get());
    EXPECT_NE(extra.get(), nullptr);
    EXPECT_EQ(fallback.get(), item.fallback.get()); // kept
    EXPECT_EQ(state, S_OK);

    EXPECT_EQ(view.fetchItemLayers(nullptr, nullptr, 0, extra, layer, fallback, &state), E_INVALIDARG);
}

TEST(SourceViewImageSize, TakesTheLayerThenTheFallbackThenTheItem)
{
    FakeItem item(300, 200);
    FakeItem mute(1, 1);
    // This item fills in 1 by 1 and then fails, so the unknown side in the result shows that the
    // view goes by the HRESULT.
    mute.sizeAnswer = E_FAIL;
    const Holder<ITiledImage> layer = tiledImageOf(3072, 2048);
    const Holder<ILoaderImage> fallback = wholeImageOf(160, 107, 0);
    struct Case {
        SourceViewItem* item;
        ILoaderImage* fallback;
        ITiledImage* layer;
        std::uint32_t w, h;
    };
    // Each row takes away the source that won in the row before, which proves the order one step
    // at a time.
    const Case cases[] = {
        {&item, fallback.get(), layer.get(), 3072, 2048},
        {&item, fallback.get(), nullptr, 160, 107},
        {&item, nullptr, nullptr, 300, 200},
        {&mute, nullptr, nullptr, kUnknownItemSide, kUnknownItemSide},
        {nullptr, nullptr, nullptr, kUnknownItemSide, kUnknownItemSide},
    };
    for (const Case& c : cases) {
        std::uint32_t w = 0, h = 0;
        SourceView2D::getItemImageSize(c.item, c.fallback, c.layer, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST_F(SourceViewFixture, WithoutALayerDrawsTheFallbackTheBusyQuadOrTheFailedOutline)
{
    // The alpha byte is 0 here, so the opaque pixels expected below must get their alpha from the
    // drawing.
    const Holder<ILoaderImage> fallback = wholeImageOf(4, 4, 0x00336699u);
    struct Case {
        const char* name;
        ILoaderImage* fallback;
        bool busy;
        HRESULT state;
        std::uint32_t inside;
        std::uint32_t edge;
    };
    // The first row also sets busy and a failed state, so the fallback must win over both. The
    // second row keeps the failure, so busy wins over failed. Only a failure with nothing else to
    // show draws the outline.
    const Case cases[] = {
        {"fallback, made opaque", fallback.get(), true, E_FAIL, 0xFF336699u, 0xFF336699u},
        {"busy", nullptr, true, E_FAIL, kPlaceholderGrey, kPlaceholderGrey},
        {"failed", nullptr, false, E_FAIL, 0u, kPlaceholderGrey},
        {"still loading", nullptr, false, kItemLayersWanted, 0u, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row expects 0 where the row before drew its edge, so each round has to start
        // from blank pixels.
        ASSERT_EQ(view.imageCanvas().resize(40, 30), S_OK);
        ItemLayerDrawing drawing;
        drawing.fallback = c.fallback;
        drawing.busyShown = c.busy;
        drawing.itemState = c.state;
        drawing.rect = {10.0f, 5.0f, 20.0f, 20.0f};
        view.drawItemLayer(drawing);
        const PixelBuffer b = view.imageCanvas().buffer();
        // A pixel is found at x + y · width. Column 20, row 15 is the middle of the quad, and
        // column 10 in the same row is its left edge.
        EXPECT_EQ(b.pixels[20 + 15 * b.width], c.inside);
        EXPECT_EQ(b.pixels[10 + 15 * b.width], c.edge);
        EXPECT_EQ(b.pixels[2 + 2 * b.width], 0u); // outside the quad
    }
}

TEST_F(SourceViewFixture, AnUnsizedCanvasDrawsNothing)
{
    ItemLayerDrawing drawing;
    drawing.busyShown = true;
    drawing.rect = {0.0f, 0.0f, 10.0f, 10.0f};
    // S_FALSE and not an error: a canvas without a size is an ordinary state, with nothing to draw
    // on.
    EXPECT_EQ(view.drawItemLayer(drawing), S_FALSE);
}

TEST_F(SourceViewFixture, PumpTicksRepaintOnlyARenderTargetViewThatIsOutOfDate)
{
    // A repaint needs three things at once: render target mode, forwarding of ticks and an
    // outdated target. The steps below leave out at least one of them until the last tick.
    window.outOfDate = true;
    view.onAppEvent(kAppEventPumpTick, nullptr);
    view.setRenderTargetMode(true);
    view.onAppEvent(kAppEventPumpTick, nullptr);
    EXPECT_TRUE(window.log.empty()); // ticks are not forwarded yet
    view.setForwardPumpTicks(true);
    window.outOfDate = false;
    view.onAppEvent(kAppEventPumpTick, nullptr);
    EXPECT_TRUE(window.log.empty());
    window.outOfDate = true;
    view.onAppEvent(kAppEventPumpTick, nullptr);
    view.onAppEvent(kAppEventSourceViewErase, nullptr);
    // The one tick that passes invalidates and paints at once, while the erase event only
    // invalidates and leaves the painting for later.
    EXPECT_EQ(window.log, (std::vector<std::string>{"invalidate", "paint", "erase"}));

    view.setWindow(nullptr);
    EXPECT_FALSE(view.invalidateView());
}

TEST_F(SourceViewFixture, NavigationChangesInvalidateAndEndTheFirstLayoutOnlyWithSomethingToShow)
{
    // Set to valid first, so that the call below can be seen to drop it.
    view.setCanvasValid(true);
    view.applyNavigationState({64.0, 1.0, 2.0}, {}, false);
    EXPECT_TRUE(view.firstLayout());
    EXPECT_FALSE(view.canvasValid());
    view.applyNavigationState({64.0, 1.0, 2.0}, {}, true);
    EXPECT_FALSE(view.firstLayout());
    EXPECT_EQ(view.viewMatrix().matrix.tx, 1.0);
    // Both calls invalidate the window, including the one with nothing to show.
    EXPECT_EQ(window.log, (std::vector<std::string>{"invalidate", "invalidate"}));
}

TEST(SourceViewKinds, AnswerThePanesQueries)
{
    TestView view;
    EXPECT_EQ(view.companionViewType(0), 4u);
    EXPECT_EQ(view.companionViewType(1), 0u);
    EXPECT_EQ(view.companionViewType(2), 10u);
    EXPECT_EQ(view.defaultCompanionViewType(), 9u);
}

class Commands final : public ViewCommandHandler, public ViewDropTarget {
public:
    std::uint32_t ribbonContext() override { return 32920; }
    bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) override
    {
        // Id 1 is taken and asks for both flags, while id 7 is refused. Both flags are written in
        // either case, so a refusal clears what an earlier command left.
        log.push_back("command " + std::to_string(id));
        *rebuild = id == 1;
        *redraw = id == 1;
        return id != 7;
    }
    bool onUpdateViewCommand(std::uint32_t id, void*) override
    {
        log.push_back("update " + std::to_string(id));
        return id != 7;
    }
    std::int32_t canDrop(IUnknown*) override { return 5; }
    std::int32_t drop(IUnknown*) override { return dropAnswer; }

    std::vector<std::string> log;
    std::int32_t dropAnswer = 0;
};

TEST(SourceViewCommands, TheItemsHandlerComesBeforeTheWindowsRouting)
{
    Commands handler;
    int windowCalls = 0;
    const std::function<bool()> window = [&] {
        ++windowCalls;
        return true;
    };
    bool rebuild = false;
    bool redraw = false;
    EXPECT_TRUE(routeViewCommand(&handler, 1, kViewCommandCode, nullptr, &rebuild, &redraw, window));
    EXPECT_TRUE(rebuild && redraw);
    EXPECT_EQ(windowCalls, 0);
    // Not taken: the window routes it, and no flag is left set.
    EXPECT_TRUE(routeViewCommand(&handler, 7, kViewCommandCode, nullptr, &rebuild, &redraw, window));
    EXPECT_FALSE(rebuild || redraw);
    EXPECT_TRUE(routeViewCommand(&handler, 7, kViewCommandUpdateCode, nullptr, nullptr, nullptr, window));
    EXPECT_EQ(windowCalls, 2);
    // Code 3 is neither a command nor an update. The window would have answered true, so the false
    // shows that its routing was not used, and the log below has no entry for the handler.
    EXPECT_FALSE(routeViewCommand(&handler, 1, 3, nullptr, nullptr, nullptr, window));
    EXPECT_TRUE(routeViewCommand(nullptr, 1, kViewCommandCode, nullptr, nullptr, nullptr, window));
    // An empty std::function would throw when called, so a missing window route has to be tested
    // for and answered with false.
    EXPECT_FALSE(routeViewCommand(nullptr, 1, kViewCommandCode, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(handler.log, (std::vector<std::string>{"command 1", "command 7", "update 7"}));

    EXPECT_EQ(getRibbonContextOf(&handler), 32920u);
    EXPECT_EQ(getRibbonContextOf(nullptr), kRibbonContext2D);
}

TEST(SourceViewCommands, DropRequestsAnswerByPhase)
{
    Commands target;
    FakeItem anything(1, 1);
    IUnknown* object = reinterpret_cast<IUnknown*>(&anything); // only passed on
    struct Case {
        std::uint32_t phase;
        std::int32_t dropAnswer;
        std::int32_t expected;
    };
    // A query passes on the 5 from canDrop. A drop turns the target's answer into 1 or 0: 0 counts
    // as success and -1 as failure. Entering and leaving give 1, and a phase outside the known
    // ones gives 0.
    const Case cases[] = {
        {kDropPhaseQuery, 0, 5},   {kDropPhaseDrop, 0, 1}, {kDropPhaseDrop, -1, 0},
        {kDropPhaseEntered, 0, 1}, {kDropPhaseLeft, 0, 1}, {4, 0, 0},
    };
    for (const Case& c : cases) {
        target.dropAnswer = c.dropAnswer;
        EXPECT_EQ(handleDropRequest(&target, c.phase, object), c.expected) << c.phase;
    }
    // Without an object even the entered phase, which gave 1 above, answers 0.
    EXPECT_EQ(handleDropRequest(&target, kDropPhaseEntered, nullptr), 0);
}

} // namespace
} // namespace vm
