#include "applications/ui/image_view_2d.h"

#include "applications/ui/views2d/tile_objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A loader that has nothing: enough to bind the view's renderer.
class EmptyLoader final : public ComObject<EmptyLoader, IViewImageLoader> {
public:
    HRESULT getLoadedTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          ILoaderImage**) override
    {
        return E_FAIL;
    }
    HRESULT getLoadedImage(const char16_t*, std::uint32_t, ILoaderImage**) override { return E_FAIL; }
    HRESULT requestTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, IImageRequester*,
                        std::uint32_t) override
    {
        return E_FAIL;
    }
    HRESULT requestImage(const char16_t*, std::uint32_t, IImageRequester*, std::uint32_t) override { return E_FAIL; }
    HRESULT addTileEntry(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, const char16_t*,
                         ILoaderImage*, IImageRequester*, std::uint32_t) override
    {
        return E_FAIL;
    }
    HRESULT addImageEntry(const char16_t*, std::uint32_t, const char16_t*, ILoaderImage*, IImageRequester*,
                          std::uint32_t) override
    {
        return E_FAIL;
    }
    std::int32_t hasTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return 0;
    }
    std::int32_t hasImage(const char16_t*, std::uint32_t) override { return 0; }
    HRESULT shutdownLoader() override { return S_OK; }
    HRESULT setDeepZoomQualities(std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT dropChangedFile(const char16_t*) override { return S_OK; }
    std::int32_t removeTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return 0;
    }
    std::int32_t removeImage(const char16_t*, std::uint32_t) override { return 0; }
    std::uint64_t getBudgetFifth() override { return 0; }
};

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
    HRESULT onKey(IUnknown*, std::uint32_t up, std::uint32_t key) override
    {
        if (up == 0)
            keys.push_back(key);
        return S_OK;
    }
    std::vector<std::uint32_t> keys;
};

Holder<ITiledImage> tiledImageOf(std::uint32_t w, std::uint32_t h)
{
    Holder<ITiledImage> image;
    EXPECT_EQ(createTiledImage(image.put(), kTileKindColour), S_OK);
    setTiledImageContent(image.get(), u"layer", w, h, nullptr, 0);
    return image;
}

class FakeItem final : public ImageViewItem {
public:
    HRESULT completeViewState(ItemViewState* state) override
    {
        state->identity = 42;
        return S_OK;
    }
    HRESULT getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage**) override { return E_FAIL; }
    HRESULT getImageLayer(IImageRequester*, std::uint32_t, IUnknown**, ITiledImage** out) override
    {
        ++layerAsks;
        return layer ? layer.copyTo(out) : E_FAIL;
    }
    HRESULT getItemSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = 3072;
        *h = 2048;
        return S_OK;
    }
    HRESULT fitToWindow(std::int32_t, std::int32_t, ViewState2D*) override { return E_NOTIMPL; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    HRESULT takeOverObject(IUnknown*) override { return S_OK; }
    HRESULT getViewObject(IUnknown**) override { return E_FAIL; }
    HRESULT drawContent(const ClientRect2D&) override { return S_OK; }
    HRESULT drawOverlay(ImageView2D&, const ItemViewState&, PixelBuffer) override
    {
        ++overlays;
        return S_OK;
    }
    void onItemAppEvent(ImageView2D&, std::uint32_t, void*) override {}
    HRESULT onKey(std::uint32_t key, std::uint32_t, std::uint32_t, std::int32_t, bool* handled) override
    {
        *handled = key == handledKey;
        return S_OK;
    }
    HRESULT getLocalTransform(Affine2D* out) override
    {
        *out = Affine2D{};
        return S_OK;
    }

    Holder<ITiledImage> layer;
    int layerAsks = 0;
    int overlays = 0;
    std::uint32_t handledKey = 0;
};

struct ImageViewFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ((createObject<IViewImageLoader, EmptyLoader>(loader.put())), S_OK);
        ASSERT_EQ(view.prepareWindow(loader.get()), S_OK);
        ASSERT_EQ(view.onCreate(&window, &dispatcher), S_OK);
        view.setClientRect({0, 0, 400, 300});
        item = std::make_shared<FakeItem>();
        view.setContentItem(item);
    }
    void TearDown() override { view.onDestroy(); }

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

struct Canvas {
    Canvas(std::int32_t w, std::int32_t h) : pixels(static_cast<std::size_t>(w) * h, 0u), width(w), height(h) {}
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
        const float starts[4] = {kNaN, 5.0f, -1e30f, -1e30f};
        const float ends[4] = {10.0f, 10.0f, 1e30f, -1e30f};
        drawOverlaySegments(canvas.buffer(), ends, starts, 2, colours, pixelState());
        EXPECT_EQ(canvas.lit(), 0);
    }
    // Far ends keep the segment's direction (slope one half) instead of
    // being squeezed into the pixel range one axis at a time.
    for (const float far : {2e9f, 1e30f}) {
        Canvas canvas(20, 20);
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
        EXPECT_GE(row, 19);
        EXPECT_EQ(canvas.lit(), row);
    }
}

TEST_F(ImageViewFixture, ResetFitsTheImageAndCentresItWhateverTheNavigation)
{
    item->layer = tiledImageOf(3072, 2048);
    ASSERT_EQ(view.setNavigationState({900.0, 10.0, 20.0}, Affine2D{}), S_OK);
    view.resetView();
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
    ASSERT_EQ(view.getNavigationState(&state), S_OK);
    EXPECT_EQ(state.state, (ViewState2D{401.0, 200.0, 150.0}));

    item->layer = tiledImageOf(3072, 2048);
    ASSERT_EQ(view.loadItemLayers(), S_OK);
    ASSERT_EQ(view.setNavigationState({900.0, 10.0, 20.0}, Affine2D{}), S_OK);
    ASSERT_EQ(view.getNavigationState(&state), S_OK);
    EXPECT_EQ(state.state, (ViewState2D{900.0, 10.0, 20.0}));
    EXPECT_FALSE(view.canvasValid());
}

TEST_F(ImageViewFixture, ItemStateIsWantedPresentOrTheFailureAndAbortsNeverChangeIt)
{
    EXPECT_EQ(view.itemState(), kItemLayersWanted);
    failLoad(E_ABORT);
    EXPECT_EQ(view.itemState(), kItemLayersWanted);

    failLoad(E_OUTOFMEMORY);
    EXPECT_EQ(view.itemState(), E_OUTOFMEMORY);
    failLoad(E_ABORT);
    EXPECT_EQ(view.itemState(), E_OUTOFMEMORY);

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
    view.paint();
    EXPECT_EQ(item->layerAsks, 1);
    failLoad(E_FAIL);

    const ImageViewPaint outcome = view.paint();
    EXPECT_FALSE(outcome.showHint);
    EXPECT_TRUE(outcome.showFailedText);
    EXPECT_EQ(item->layerAsks, 1);
    // The grey outline of the item, and an overlay over the whole client.
    int grey = 0;
    for (std::uint64_t i = 0; i < view.imageCanvas().pixelCount(); ++i)
        grey += view.imageCanvas().pixels()[i] == kPlaceholderGrey ? 1 : 0;
    EXPECT_GT(grey, 0);
    EXPECT_EQ(view.overlayCanvas().width(), 400);
    EXPECT_EQ(view.overlayCanvas().height(), 300);
    EXPECT_EQ(item->overlays, 2);

    // Releasing the layers wants them again.
    view.releaseItemLayers();
    EXPECT_FALSE(view.paint().showFailedText);
    EXPECT_EQ(item->layerAsks, 2);
}

TEST_F(ImageViewFixture, NoItemPaintsThePaneHint)
{
    EXPECT_EQ(view.setViewObject(nullptr, true, nullptr), E_INVALIDARG);
    EXPECT_EQ(view.contentItem(), nullptr);
    EXPECT_TRUE(view.paint().showHint);
}

TEST_F(ImageViewFixture, LoaderNotificationsAfterDestructionDoNothing)
{
    Holder<IImageRequester> requester(view.requester());
    ASSERT_TRUE(requester);
    view.onDestroy();
    const std::size_t logged = window.log.size();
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
    EXPECT_EQ(dispatcher.keys, (std::vector<std::uint32_t>{'F', 'Q'}));
}

} // namespace
} // namespace vm
