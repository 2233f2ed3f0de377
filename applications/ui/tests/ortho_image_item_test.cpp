#include "applications/ui/ortho_image_item.h"

#include "applications/core/selection/id_set.h"
#include "applications/document/ortho/testing/test_ortho_document.h"
#include "applications/render/scene/group_node.h"
#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/posted_queues.h"
#include "applications/ui/views2d/tiled_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

const GUID kShownId{0x11223344u, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};

// A cache that holds nothing and counts the requests it gets.
class RequestCountingCache final : public testing::EmptyLoader {
public:
    HRESULT requestTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, IImageRequester*,
                        std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT requestImage(const char16_t* name, std::uint32_t kind, IImageRequester*, std::uint32_t) override
    {
        requests.push_back({name, kind});
        return S_OK;
    }

    std::vector<std::pair<std::u16string, std::uint32_t>> requests;
};

// The view context part the item reads: the id set it wraps.
class FakeIdSetContext final : public ComObject<FakeIdSetContext, IIdSetViewContext> {
public:
    HRESULT init(IDocumentSet* set)
    {
        set_.retain(set);
        return S_OK;
    }
    HRESULT getIdSet(ISelectionSet** out) override
    {
        *out = set_ ? static_cast<ISelectionSet*>(Holder<IDocumentSet>(set_).detach()) : nullptr;
        return set_ ? S_OK : E_FAIL;
    }

private:
    Holder<IDocumentSet> set_;
};

class OrthoImageItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cache_ = Holder<IViewImageLoader>(new RequestCountingCache);
        OrthoViewContent* content = nullptr;
        ASSERT_EQ(S_OK, createOrthoViewContent(&content, OrthoContentServices{}));
        content_.attach(content);
        OrthoItemServices services;
        services.imageCache = [this] { return cache_.get(); };
        services.openProjection = [](const GUID& id, IOrthoDocument** out) {
            if (std::memcmp(&id, &kShownId, sizeof id) != 0)
                return E_FAIL;
            return createObject<IOrthoDocument, testing::TestOrthoDocument>(out, kShownId);
        };
        item_ = std::make_unique<OrthoImageItem>(content_.get(), std::move(services));
    }

    Holder<IUnknown> contextOf(std::vector<GUID> ids)
    {
        Holder<IDocumentSet> set;
        EXPECT_EQ(S_OK, createDocumentSet(set.put()));
        for (const GUID& id : ids)
            EXPECT_EQ(S_OK, set->add(id));
        Holder<IIdSetViewContext> context;
        const HRESULT made = createObject<IIdSetViewContext, FakeIdSetContext>(context.put(), set.get());
        EXPECT_EQ(S_OK, made);
        return Holder<IUnknown>(context.get());
    }

    RequestCountingCache& cache() { return *static_cast<RequestCountingCache*>(cache_.get()); }

    Holder<IViewImageLoader> cache_;
    Holder<OrthoViewContent> content_;
    std::unique_ptr<OrthoImageItem> item_;
};

TEST_F(OrthoImageItemTest, AViewContextOfOneProjectionIsShown)
{
    const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(E_INVALIDARG, item_->takeOverObject(nullptr));
    EXPECT_EQ(E_INVALIDARG, item_->takeOverObject(contextOf({kShownId, other}).get()));
    EXPECT_EQ(E_FAIL, item_->takeOverObject(contextOf({other}).get()));
    EXPECT_EQ(E_FAIL, item_->drawContent({}));
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(S_OK, item_->getItemSize(&w, &h));
    EXPECT_EQ(160u, w);

    const Holder<IUnknown> shown = contextOf({kShownId});
    ASSERT_EQ(S_OK, item_->takeOverObject(shown.get()));
    EXPECT_EQ(S_OK, item_->drawContent({}));
    ASSERT_EQ(S_OK, item_->getItemSize(&w, &h));
    EXPECT_EQ(4u, w);
    EXPECT_EQ(4u, h);
    Holder<IUnknown> object;
    ASSERT_EQ(S_OK, item_->getViewObject(object.put()));
    EXPECT_EQ(shown.get(), object.get());
    // The same projection again is kept; another one is left to a new item.
    EXPECT_EQ(S_OK, item_->takeOverObject(contextOf({kShownId}).get()));
    EXPECT_EQ(E_FAIL, item_->takeOverObject(contextOf({other}).get()));
}

TEST_F(OrthoImageItemTest, EachLayerAsksForItsTilesAndTheColouredOnesAreFiltered)
{
    ASSERT_EQ(S_OK, item_->takeOverObject(contextOf({kShownId}).get()));
    IImageRequester* requester = reinterpret_cast<IImageRequester*>(this); // only passed on
    const std::uint32_t kinds[] = {kImageKindDeepZoomColour, kImageKindDeepZoomDepth, kImageKindDeepZoomDepth};
    for (std::uint32_t layer = 0; layer < 3; ++layer) {
        content_->setLayer(layer);
        Holder<ITiledImage> tiled;
        EXPECT_EQ(E_FAIL, item_->getImageLayer(requester, 7, nullptr, tiled.put()));
        ASSERT_EQ(layer + 1, cache().requests.size());
        EXPECT_EQ(orthoLayerImageName(kShownId, layer), cache().requests.back().first);
        EXPECT_EQ(kinds[layer], cache().requests.back().second);
        EXPECT_EQ(layer != kOrthoShownImage, item_->layerFilter() != nullptr);
    }

    // The filter colours the depth floats as the shown map does.
    content_->setLayer(kOrthoShownDepth);
    const float depths[4] = {-0.5f, 0.0f, 0.25f, 0.5f};
    std::uint32_t words[4];
    std::memcpy(words, depths, sizeof words);
    std::uint32_t coloured[4] = {};
    item_->layerFilter()->process(0, 0, 0, 2, 2, 2, 2, words, coloured);
    Holder<IElevationColourSource> map;
    ASSERT_EQ(S_OK, content_->getLayerColourSource(map.put()));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(map->colourValue(i % 2, i / 2, depths[i]), coloured[i]) << i;
    // Bad strides leave the target alone.
    std::uint32_t untouched[4] = {1, 2, 3, 4};
    item_->layerFilter()->process(0, 0, 0, 2, 2, 1, 2, words, untouched);
    EXPECT_EQ(1u, untouched[0]);
}

TEST_F(OrthoImageItemTest, KeysAndCommandsReachTheContent)
{
    ASSERT_EQ(S_OK, item_->takeOverObject(contextOf({kShownId}).get()));
    bool handled = false;
    ASSERT_EQ(S_OK, item_->onKey(kOrthoKeyTab, 1, 0, -1, &handled));
    EXPECT_TRUE(handled);
    EXPECT_EQ(kOrthoShownDepth, content_->layer());
    ViewCommandHandler* commands = item_->commandHandler();
    ASSERT_NE(nullptr, commands);
    EXPECT_EQ(kRibbonContext2DDem, commands->ribbonContext());
    bool rebuild = false, redraw = false;
    EXPECT_TRUE(commands->onViewCommand(kOrthoCommandLayerImage, &rebuild, &redraw));
    EXPECT_EQ(kOrthoShownImage, content_->layer());
    OrthoCommandState state;
    EXPECT_TRUE(commands->onUpdateViewCommand(kOrthoCommandLayerImage, &state));
    EXPECT_EQ(1, state.checked);
}

// A view window, for the overlays' record of the view.
class FakeWindow final : public ComObject<FakeWindow, IViewWindow> {
public:
    HRESULT init() { return S_OK; }
    HRESULT invalidateView(bool) override { return S_OK; }
    HRESULT getCursorPosition(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
};

TEST_F(OrthoImageItemTest, TheOverlayPassDrawsTheScaleBarAtTheZoomOfTheViewsMatrix)
{
    ASSERT_EQ(S_OK, item_->takeOverObject(contextOf({kShownId}).get()));
    Holder<IViewWindow> window;
    ASSERT_EQ(S_OK, (createObject<IViewWindow, FakeWindow>(window.put())));
    ImageView2D view;
    ItemViewState state;
    state.window = window.get();
    state.client = ClientRect2D{0, 0, 400, 300};
    // 20 view pixels per normalised unit: 5 per pixel of the 4 × 4 image of
    // 0.25 units. Half the width is 10 units, so the bar is 10 units, 200
    // pixels, from x = 100 on row 25 + (300 / 100) / 2 = 26. The view's own
    // scale counts in another base and must not be taken for the zoom.
    state.matrix = Affine2D{20.0, 0.0, 0.0, 20.0, 200.0, 150.0};
    state.state.scale = 1000.0;
    std::vector<std::uint32_t> pixels(400 * 300, 0u);
    EXPECT_TRUE(SUCCEEDED(item_->drawOverlay(view, state, PixelBuffer{pixels.data(), 400, 300})));
    const auto row = [&](int y) { return pixels.begin() + std::ptrdiff_t(y) * 400; };
    const auto white = std::count(row(26), row(27), 0xFFFFFFFFu);
    EXPECT_GE(white, 200);
    EXPECT_LE(white, 201);
    EXPECT_EQ(0xFFFFFFFFu, row(26)[100]);
    EXPECT_EQ(0u, row(26)[99]);
    // Its shadow one pixel right and down.
    EXPECT_EQ(0xFF000000u, row(27)[150]);
    // A view of 100 pixels or less draws none.
    std::fill(pixels.begin(), pixels.end(), 0u);
    state.client = ClientRect2D{0, 0, 100, 300};
    EXPECT_TRUE(SUCCEEDED(item_->drawOverlay(view, state, PixelBuffer{pixels.data(), 100, 300})));
    EXPECT_EQ(0, std::count(pixels.begin(), pixels.end(), 0xFFFFFFFFu));
    item_.reset();
}

TEST(OrthoStatisticsListener, AResultReachesTheContentOnTheMainQueue)
{
    std::vector<std::pair<std::uint32_t, void*>> broadcasts;
    OrthoContentServices services;
    services.broadcast = [&broadcasts](std::uint32_t code, void* data) { broadcasts.push_back({code, data}); };
    OrthoViewContent* made = nullptr;
    ASSERT_EQ(S_OK, createOrthoViewContent(&made, std::move(services)));
    Holder<OrthoViewContent> content = Holder<OrthoViewContent>::adopt(made);
    Holder<testing::PostedQueues> queues(new testing::PostedQueues);
    Holder<IAppEventListener> listener;
    EXPECT_EQ(E_INVALIDARG, createOrthoStatisticsListener(content.get(), nullptr, listener.put()));
    ASSERT_EQ(S_OK, createOrthoStatisticsListener(content.get(), queues.get(), listener.put()));

    OrthoVolumeResult result;
    result.cut = 1.5, result.fill = 2.5, result.area2d = 3.5, result.area3d = 4.5;
    EXPECT_EQ(S_OK, listener->onAppEvent(0x5000, &result));
    EXPECT_EQ(S_OK, listener->onAppEvent(kAppEventOrthoVolumes, nullptr));
    EXPECT_TRUE(queues->main.empty());
    ASSERT_EQ(S_OK, listener->onAppEvent(kAppEventOrthoVolumes, &result));
    // Nothing is stored on the measuring thread.
    EXPECT_EQ(-1.0, content->statistics()[0]);
    broadcasts.clear();
    ASSERT_EQ(1u, queues->runMain());
    const double expected[4] = {1.5, 2.5, 3.5, 4.5};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], content->statistics()[i]) << i;
    ASSERT_EQ(1u, broadcasts.size());
    EXPECT_EQ(kOrthoEventStatisticsStored, broadcasts[0].first);
}

TEST(OrthoSceneObserver, TellsOfTheReconstructionNodeAloneUntilStopped)
{
    Holder<IRenderScene> scene;
    ASSERT_EQ(S_OK, createRenderScene(scene.put()));
    Holder<ISceneGroup> root;
    ASSERT_EQ(S_OK, scene->getRoot(root.put()));
    Holder<ISceneGroup> reconstruction, lights;
    ASSERT_EQ(S_OK, createGroupNode(reconstruction.put(), u"reconstruction"));
    ASSERT_EQ(S_OK, createGroupNode(lights.put(), u"lights"));
    ISceneNode* reconstructionNode = borrowInterface<ISceneNode>(reconstruction.get());
    ISceneNode* lightsNode = borrowInterface<ISceneNode>(lights.get());
    ASSERT_NE(nullptr, reconstructionNode);
    ASSERT_NE(nullptr, lightsNode);
    ASSERT_EQ(S_OK, root->addChild(reconstructionNode));
    ASSERT_EQ(S_OK, root->addChild(lightsNode));
    ASSERT_EQ(S_OK, scene->dispatchSceneChanges());

    int told = 0;
    Holder<OrthoSceneObserver> observer(new OrthoSceneObserver(scene.get(), [&told] { ++told; }));
    ASSERT_EQ(S_OK, observer->start());
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    ASSERT_EQ(S_OK, lightsNode->setLocalTransform(moved));
    ASSERT_EQ(S_OK, scene->dispatchSceneChanges());
    EXPECT_EQ(0, told);
    ASSERT_EQ(S_OK, reconstructionNode->setLocalTransform(moved));
    ASSERT_EQ(S_OK, scene->dispatchSceneChanges());
    EXPECT_EQ(1, told);

    observer->stop();
    const float back[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(S_OK, reconstructionNode->setLocalTransform(back));
    ASSERT_EQ(S_OK, scene->dispatchSceneChanges());
    EXPECT_EQ(1, told);
    EXPECT_EQ(E_UNEXPECTED, observer->start());
}

TEST_F(OrthoImageItemTest, OnlyOrthoViewContextsTheComponentsHoldMakeAnItem)
{
    const AppServices none{};
    EXPECT_EQ(nullptr, makeOrthoImageItem(nullptr, none, cache_.get()));
    // An empty set, and a projection no component holds.
    EXPECT_EQ(nullptr, makeOrthoImageItem(contextOf({}).get(), none, cache_.get()));
    EXPECT_EQ(nullptr, makeOrthoImageItem(contextOf({kShownId}).get(), none, cache_.get()));
}

} // namespace
} // namespace vm
