/*
 * Checks the ports through which the shared scale and readout overlays see an ortho content, and
 * the calls by which items draw those overlays, feed them pointer moves and leave them. The
 * fixture's cache plays a loader under the test's control: depth data appears when a flag is set,
 * and waiting requesters are kept until the test answers them. The overlays outlive a single item
 * and are reused, so a test that draws them ends by reporting its items gone.
 */
#include "applications/ui/ortho_overlay_ports.h"

#include "applications/document/ortho/ortho_sampler.h"
#include "applications/document/ortho/testing/test_ortho_document.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/testing/empty_image_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vm {
namespace {

// Identifies the test document; the cache below ignores image names, so no lookup here depends on
// it.
const GUID kShownId{0x51A0C7E1u, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};

// A view window, for its identity and its repaints.
class FakeWindow final : public ComObject<FakeWindow, IViewWindow> {
public:
    HRESULT init() { return S_OK; }
    HRESULT invalidateView(bool) override
    {
        ++invalidations;
        return S_OK;
    }
    HRESULT getCursorPosition(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }

    int invalidations = 0;
};

// 4 × 4 depth floats.
class DepthTile final : public ComObject<DepthTile, ILoaderImage> {
public:
    // An empty vector is allowed and gives an image that has a size but no pixels.
    HRESULT init(std::vector<float> values)
    {
        values_ = std::move(values);
        return S_OK;
    }
    HRESULT getSize(std::uint32_t* width, std::uint32_t* height) override
    {
        *width = *height = 4;
        return S_OK;
    }
    // Lends the float storage as 32-bit words; a reader has to take the bits back as floats. The
    // pointer is valid as long as the tile lives.
    HRESULT getPixels(std::uint32_t** pixels) override
    {
        *pixels = reinterpret_cast<std::uint32_t*>(values_.data());
        return values_.empty() ? E_FAIL : S_OK;
    }
    std::uint64_t getByteSize() override { return values_.size() * 4; }
    HRESULT persist(IFileDiskCache*, IUnknown*) override { return S_OK; }

private:
    std::vector<float> values_;
};

// The colour image is loaded; the depth image and its level-0 tile arrive
// when the test says so, and every requester asked to wait is kept.
class ArrivingDepthCache final : public testing::EmptyLoader {
public:
    // Serves one tile, (0, 0) of level 0 in the depth kind, once tileThere is set. The tile copies
    // the values as they are then, so later changes to them do not reach a tile already handed
    // out.
    HRESULT getLoadedTile(const char16_t*, std::uint32_t kind, std::int32_t level, std::int32_t x, std::int32_t y,
                          ILoaderImage** out) override
    {
        *out = nullptr;
        if (!tileThere || kind != kImageKindDeepZoomDepth || level != 0 || x != 0 || y != 0)
            return E_FAIL;
        return createObject<ILoaderImage, DepthTile>(out, tile);
    }
    HRESULT getLoadedImage(const char16_t*, std::uint32_t kind, ILoaderImage** out) override
    {
        *out = nullptr;
        if (!imageThere || kind != kImageKindDeepZoomDepth)
            return E_FAIL;
        // The image itself carries no pixels, so a depth can come from the tile alone.
        return createObject<ILoaderImage, DepthTile>(out, std::vector<float>{});
    }
    // Tile and image requests go into the same list in order of arrival, so an index into waiting
    // counts both kinds.
    HRESULT requestTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                        IImageRequester* requester, std::uint32_t) override
    {
        waiting.emplace_back(requester);
        return S_OK;
    }
    HRESULT requestImage(const char16_t*, std::uint32_t, IImageRequester* requester, std::uint32_t) override
    {
        waiting.emplace_back(requester);
        return S_OK;
    }
    // Answers for colour alone, whatever the two flags say about the depth.
    std::int32_t hasImage(const char16_t*, std::uint32_t kind) override
    {
        return kind == kImageKindDeepZoomColour ? 1 : 0;
    }

    bool imageThere = false;
    bool tileThere = false;
    // Row by row, so pixel (x, y) is at x + y * 4.
    std::vector<float> tile = std::vector<float>(16, 0.0f);
    // Holds a reference to the requesters, which keeps them callable after the item that asked has
    // gone.
    std::vector<Holder<IImageRequester>> waiting;
};

// The content reaches the cache through a lambda on the fixture, so cache_ is declared first and
// destroyed last.
class OrthoOverlayPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cache_ = Holder<IViewImageLoader>(new ArrivingDepthCache);
        OrthoContentServices services;
        services.broadcast = [](std::uint32_t, void*) {};
        services.imageCache = [this] { return cache_.get(); };
        OrthoViewContent* made = nullptr;
        ASSERT_EQ(S_OK, createOrthoViewContent(&made, std::move(services)));
        content_.attach(made);
        // Made but not yet given to the content, so that a test can look at a port before and
        // after setSource.
        ASSERT_EQ(S_OK, (createObject<IOrthoDocument, testing::TestOrthoDocument>(document_.put(), kShownId)));
    }

    ArrivingDepthCache& cache() { return *static_cast<ArrivingDepthCache*>(cache_.get()); }

    Holder<IViewImageLoader> cache_;
    Holder<OrthoViewContent> content_;
    Holder<IOrthoDocument> document_;
};

// The port is made while the content is empty and must read it afresh on each call: source, layer
// and range are all changed afterwards.
TEST_F(OrthoOverlayPortsTest, TheScalePortFollowsTheShownLayerAndItsRange)
{
    std::shared_ptr<OrthoScaleContent> port = makeOrthoScalePort(content_.get(), {});
    ASSERT_TRUE(port);
    EXPECT_EQ(nullptr, port->projection());
    ASSERT_EQ(S_OK, content_->setSource(document_.get()));
    EXPECT_NE(nullptr, port->projection());
    EXPECT_EQ(2, port->layerKind());
    content_->setLayer(kOrthoShownDepth);
    EXPECT_EQ(kOrthoValueLayerKind, port->layerKind());
    double low = 0.0, high = 0.0;
    ASSERT_EQ(S_OK, port->layerMinimum(&low));
    ASSERT_EQ(S_OK, port->layerMaximum(&high));
    EXPECT_EQ(content_->getLayerMinimum(), low);
    EXPECT_EQ(content_->getLayerMaximum(), high);
    ASSERT_LT(low, high);
    // Moves both ends in by a quarter of the span, so neither equals the layer's own limit.
    const double lower = low + (high - low) / 4, upper = high - (high - low) / 4;
    ASSERT_EQ(S_OK, port->setDisplayRange(lower, upper));
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    // Compared with the content's answer and not with lower and upper, so the port is held to what
    // the content really stored.
    ASSERT_EQ(S_OK, port->displayRange(&a, &b));
    ASSERT_EQ(S_OK, content_->getDisplayRange(&c, &d));
    EXPECT_EQ(c, a);
    EXPECT_EQ(d, b);
}

TEST_F(OrthoOverlayPortsTest, TheColourBarPutsTheHighestColourOnTopInTheBuffersChannelOrder)
{
    // 256 rows give each entry of the colour ramp a row of its own.
    std::uint32_t pixels[4 * 256] = {};
    const PixelBuffer buffer{pixels, 4, 256};
    std::shared_ptr<OrthoScaleContent> port = makeOrthoScalePort(content_.get(), [buffer] { return buffer; });
    ASSERT_EQ(S_OK, content_->setSource(document_.get()));
    content_->setLayer(kOrthoShownAltitude);
    const std::uint32_t* ramp = nullptr;
    ASSERT_EQ(S_OK, content_->getColourBarImage(&ramp));
    // Past the buffer's right edge: clipped.
    port->drawColourBar(ViewRect{1, 0, 9, 256});
    // Swaps the lowest and third bytes and makes the pixel opaque: 0x00112233 becomes 0xFF332211.
    const auto swapped = [](std::uint32_t raw) {
        return 0xFF000000u | (raw & 0xFFu) << 16 | (raw & 0xFF00u) | ((raw >> 16) & 0xFFu);
    };
    // Column 0 lies left of the bar, which starts at 1, and stays untouched.
    EXPECT_EQ(0u, pixels[0]);
    EXPECT_EQ(swapped(ramp[255]), pixels[1]);
    EXPECT_EQ(swapped(ramp[0]), pixels[255 * 4 + 3]);
    // Row y shows entry 255 - y, so row 127 shows entry 128; rows 0 and 255 above are the two
    // ends.
    EXPECT_EQ(swapped(ramp[128]), pixels[127 * 4 + 2]);
}

TEST_F(OrthoOverlayPortsTest, TheReadoutPortMapsViewPointsAndPixelsThroughTheContent)
{
    ItemViewState state;
    state.state.scale = 1.0;
    // View point (75, 25) becomes (0.25, -0.25), measured from the middle of the picture.
    state.inverse = Affine2D{0.01, 0.0, 0.0, 0.01, -0.5, -0.5};
    std::shared_ptr<OrthoReadoutContent> port = makeOrthoReadoutPort(
        content_.get(),
        [&state](ItemViewState* out) {
            *out = state;
            return S_OK;
        },
        nullptr);
    ASSERT_TRUE(port);
    OrthoCursorRecord record;
    // Without a source there is no pixel to read, so the call has to fail.
    EXPECT_TRUE(FAILED(port->readCursorValue(nullptr, 75, 25, &record)));
    ASSERT_EQ(S_OK, content_->setSource(document_.get()));
    (void)port->readCursorValue(nullptr, 75, 25, &record);
    // The call above may fail for want of a depth; the position must be in the record all the
    // same.
    double x = 0.0, y = 0.0;
    ASSERT_EQ(S_OK, content_->viewPointToImagePixel(state, 75.0, 25.0, &x, &y, nullptr));
    EXPECT_FLOAT_EQ(float(x), record.x);
    EXPECT_FLOAT_EQ(float(y), record.y);

    Holder<IOrthoSampler> sampler;
    ASSERT_EQ(S_OK, content_->getSampler(sampler.put()));
    Vector3 expected{};
    // The sampler is asked directly with the same pixel and depth, so the port has to pass its
    // result on unchanged.
    ASSERT_EQ(S_OK, sampler->PixelToExport(0, 0, Vector3{1.5, 2.5, 0.25}, &expected));
    OrthoWorldPoint world;
    ASSERT_EQ(S_OK, port->pixelToWorld(1.5, 2.5, 0.25, &world));
    EXPECT_DOUBLE_EQ(expected.x, world.x);
    EXPECT_DOUBLE_EQ(expected.y, world.y);
    EXPECT_DOUBLE_EQ(expected.z, world.z);
    // Without the table there is no GPS system to go to.
    OrthoWorldPoint gps;
    EXPECT_TRUE(FAILED(port->commonFrameToGps(world, &gps)));
}

// Two items share one set of overlays. The first draw makes and enables them, and they stay
// enabled until the last item is gone.
TEST_F(OrthoOverlayPortsTest, TheFirstItemMakesTheOverlaysAndTheLastSwitchesThemOff)
{
    ASSERT_EQ(S_OK, content_->setSource(document_.get()));
    Holder<IViewWindow> windows[2];
    for (auto& window : windows)
        ASSERT_EQ(S_OK, (createObject<IViewWindow, FakeWindow>(window.put())));
    // The addresses serve as the items' identities; the values are not used.
    int items[2] = {};
    ItemViewState state;
    state.client = ClientRect2D{0, 0, 300, 200};
    std::uint32_t pixels[300 * 200] = {};
    const PixelBuffer buffer{pixels, 300, 200};
    state.window = windows[0].get();
    EXPECT_EQ(E_INVALIDARG, drawOrthoItemOverlays(&items[0], nullptr, state, buffer, nullptr));
    EXPECT_TRUE(SUCCEEDED(drawOrthoItemOverlays(&items[0], content_.get(), state, buffer, nullptr)));
    CursorReadoutOverlay* readout = orthoReadoutOverlay();
    ASSERT_NE(nullptr, readout);
    EXPECT_TRUE(CursorReadoutOverlay::enabled());
    EXPECT_TRUE(ElevationScaleOverlay::enabled());
    state.window = windows[1].get();
    EXPECT_TRUE(SUCCEEDED(drawOrthoItemOverlays(&items[1], content_.get(), state, buffer, nullptr)));
    // The same object serves the second item as well; a new one would lose the records kept for
    // the first.
    EXPECT_EQ(readout, orthoReadoutOverlay());
    // The window is known by its identity, through any of its interfaces.
    ItemViewState known;
    EXPECT_TRUE(orthoOverlayViewState(orthoWindowKey(windows[1].get()), &known));
    EXPECT_EQ(300, known.client.width());
    // Forgets the first item's window but leaves the overlays on, as the second item still uses
    // them.
    orthoItemGone(&items[0]);
    EXPECT_FALSE(orthoOverlayViewState(orthoWindowKey(windows[0].get()), &known));
    EXPECT_TRUE(CursorReadoutOverlay::enabled());
    orthoItemGone(&items[1]);
    EXPECT_FALSE(CursorReadoutOverlay::enabled());
    EXPECT_FALSE(ElevationScaleOverlay::enabled());
    // Made once: a later content reuses them.
    state.window = windows[0].get();
    EXPECT_TRUE(SUCCEEDED(drawOrthoItemOverlays(&items[0], content_.get(), state, buffer, nullptr)));
    EXPECT_EQ(readout, orthoReadoutOverlay());
    // Leaves the overlays switched off for whichever test runs next in this process.
    orthoItemGone(&items[0]);
}

// Plays the loader step by step: image, then tile, then an answer that comes after the item has
// gone.
TEST_F(OrthoOverlayPortsTest, AReadoutWaitingForItsDepthReadsItWhenItArrivesAndRepaints)
{
    ASSERT_EQ(S_OK, content_->setSource(document_.get()));
    Holder<IViewWindow> window;
    ASSERT_EQ(S_OK, (createObject<IViewWindow, FakeWindow>(window.put())));
    // Refers into the window object, which the holder above keeps alive to the end of the test.
    auto& repaints = static_cast<FakeWindow*>(window.get())->invalidations;
    int item = 0;
    ItemViewState state;
    state.window = window.get();
    state.client = ClientRect2D{0, 0, 300, 200};
    // View = 100·n + 50: (75, 25) is pixel (3, 1) of the 4 × 4 projection.
    state.matrix = Affine2D{100.0, 0.0, 0.0, 100.0, 50.0, 50.0};
    state.inverse = Affine2D{0.01, 0.0, 0.0, 0.01, -0.5, -0.5};
    std::uint32_t pixels[300 * 200] = {};
    ASSERT_TRUE(SUCCEEDED(drawOrthoItemOverlays(&item, content_.get(), state, PixelBuffer{pixels, 300, 200}, nullptr)));
    // Pixel (3, 1) is element 7 of the tile; the other values stay zero, so reading a wrong pixel
    // would show.
    cache().tile[3 + 1 * 4] = 0.25f;
    const void* key = orthoWindowKey(window.get());

    // The first move already reads: the depth image is asked for.
    (void)orthoOverlayPointer(state, OrthoPointerKind::Move, false, 75, 25, [](bool) {});
    // Looked up once and read again after each answer, so the depth must be updated in place.
    const OrthoCursorRecord* record = orthoReadoutOverlay()->recordOf(key);
    ASSERT_NE(nullptr, record);
    // Negative infinity marks a depth that has not been read yet.
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), record->depth);
    ASSERT_EQ(1u, cache().waiting.size());
    // The image comes without its tile: the tile is asked for in turn.
    const int before = repaints;
    cache().imageThere = true;
    // Answers by hand as the loader would, with level -1 for the whole image; the tile's answer
    // further down carries level 0.
    ASSERT_EQ(S_OK, cache().waiting[0]->onImageLoaded(nullptr, 0, -1, 0, 0, kImageKindDeepZoomDepth));
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), record->depth);
    ASSERT_EQ(2u, cache().waiting.size());
    EXPECT_EQ(before + 1, repaints);
    // The tile comes: the value is there and the window repaints.
    cache().tileThere = true;
    ASSERT_EQ(S_OK, cache().waiting[1]->onImageLoaded(nullptr, 0, 0, 0, 0, kImageKindDeepZoomDepth));
    EXPECT_EQ(0.25f, record->depth);
    EXPECT_EQ(before + 2, repaints);

    // A late answer after the view went reads nothing and repaints nothing.
    (void)orthoOverlayPointer(state, OrthoPointerKind::Move, false, 60, 60, [](bool) {});
    // The move to (60, 60) still finds the tile. With the tile taken away, moving back has to wait
    // again, which adds the third requester.
    cache().tileThere = false;
    (void)orthoOverlayPointer(state, OrthoPointerKind::Move, false, 75, 25, [](bool) {});
    ASSERT_EQ(3u, cache().waiting.size());
    // The item goes while its requester is still waiting in the cache.
    orthoItemGone(&item);
    const int gone = repaints;
    cache().tileThere = true;
    // The tile is there and the late answer succeeds, but with the view forgotten there is no
    // window to repaint.
    EXPECT_EQ(S_OK, cache().waiting[2]->onImageLoaded(nullptr, 0, 0, 0, 0, kImageKindDeepZoomDepth));
    EXPECT_EQ(gone, repaints);
}

} // namespace
} // namespace vm
