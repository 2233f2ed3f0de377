/*
 * Drives an ortho image item and the content behind it through fakes for the image cache, the
 * document lookup, the windows and the task queues. The fixture joins one content to one item, and
 * a test there usually starts by handing the item a view context that names the known projection.
 * The statistics tests use a bare content instead: a listener turns a result into a task on the
 * main queue, and the test runs that queue by hand to see what gets stored. The render tests
 * compare the scene camera with the picture's own pixel mapping and follow scene changes through
 * an observer.
 */
#include "applications/ui/ortho_image_item.h"

#include "applications/core/selection/id_set.h"
#include "applications/document/ortho/testing/test_ortho_document.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/ui/ortho_overlay_ports.h"
#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/pane_window.h"
#include "applications/ui/testing/posted_queues.h"
#include "applications/ui/views2d/tests/ortho_sampling_fakes.h"
#include "applications/ui/views2d/tiled_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

// The one id the fixture's lookup opens; a context naming a different projection fails there with
// E_FAIL.
const GUID kShownId{0x11223344u, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};

// A cache that holds nothing and counts the requests it gets.
class RequestCountingCache final : public testing::EmptyLoader {
public:
    // Tile requests succeed without being recorded, so the counts in the tests are of whole-image
    // requests.
    HRESULT requestTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, IImageRequester*,
                        std::uint32_t) override
    {
        return S_OK;
    }
    // The requester is dropped and never called, so a request made here stays unanswered and its
    // layer stays unloaded.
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
    // Called by createObject with the arguments that follow the out pointer.
    HRESULT init(IDocumentSet* set)
    {
        set_.retain(set);
        return S_OK;
    }
    // Hands out a reference of its own: the temporary holder copies set_ and detach gives that
    // copy's reference to the caller, who must release it. Without a set the caller gets null and
    // E_FAIL.
    HRESULT getIdSet(ISelectionSet** out) override
    {
        *out = set_ ? static_cast<ISelectionSet*>(Holder<IDocumentSet>(set_).detach()) : nullptr;
        return set_ ? S_OK : E_FAIL;
    }

private:
    Holder<IDocumentSet> set_;
};

// Members are destroyed in reverse order, so item_ goes first, while the content and the cache it
// was built on still exist. Keep item_ declared last.
class OrthoImageItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cache_ = Holder<IViewImageLoader>(new RequestCountingCache);
        OrthoViewContent* content = nullptr;
        ASSERT_EQ(S_OK, createOrthoViewContent(&content, OrthoContentServices{}));
        // attach takes over the one reference that creation hands out; retaining here instead
        // would leave the content with a reference nobody releases.
        content_.attach(content);
        OrthoItemServices services;
        // Both the cache and the projection are fetched through functions, and this one captures
        // the fixture, so the item must not outlive it.
        services.imageCache = [this] { return cache_.get(); };
        services.openProjection = [](const GUID& id, IOrthoDocument** out) {
            // A GUID is 16 bytes without padding, so comparing the raw bytes compares the ids
            // exactly.
            if (std::memcmp(&id, &kShownId, sizeof id) != 0)
                return E_FAIL;
            return createObject<IOrthoDocument, testing::TestOrthoDocument>(out, kShownId);
        };
        item_ = std::make_unique<OrthoImageItem>(content_.get(), std::move(services));
    }

    // Wraps the ids in a new set and context. An empty list gives a context with an empty set, not
    // a missing context. The checks are EXPECT because gtest's ASSERT macros need a function that
    // returns void.
    Holder<IUnknown> contextOf(std::vector<GUID> ids)
    {
        Holder<IDocumentSet> set;
        EXPECT_EQ(S_OK, createDocumentSet(set.put()));
        for (const GUID& id : ids)
            EXPECT_EQ(S_OK, set->add(id));
        Holder<IIdSetViewContext> context;
        const HRESULT made = createObject<IIdSetViewContext, FakeIdSetContext>(context.put(), set.get());
        EXPECT_EQ(S_OK, made);
        // The returned holder takes its own reference before the local one lets go. Callers that
        // write contextOf(...).get() lend the object for that one statement, so the item has to
        // retain what it keeps.
        return Holder<IUnknown>(context.get());
    }

    // The cast holds because SetUp puts a RequestCountingCache, and nothing else, into cache_.
    RequestCountingCache& cache() { return *static_cast<RequestCountingCache*>(cache_.get()); }

    Holder<IViewImageLoader> cache_;
    Holder<OrthoViewContent> content_;
    std::unique_ptr<OrthoImageItem> item_;
};

// The refusals run first and must leave the item empty. Null and a set of two ids are
// E_INVALIDARG, even though one of the two could be opened; a single unknown id passes that check
// and fails in the lookup with E_FAIL. Drawing afterwards still fails.
TEST_F(OrthoImageItemTest, AViewContextOfOneProjectionIsShown)
{
    const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(E_INVALIDARG, item_->takeOverObject(nullptr));
    EXPECT_EQ(E_INVALIDARG, item_->takeOverObject(contextOf({kShownId, other}).get()));
    EXPECT_EQ(E_FAIL, item_->takeOverObject(contextOf({other}).get()));
    EXPECT_EQ(E_FAIL, item_->drawContent({}));
    std::uint32_t w = 0, h = 0;
    // An item without a projection still succeeds in giving a size, with a fixed width of 160.
    ASSERT_EQ(S_OK, item_->getItemSize(&w, &h));
    EXPECT_EQ(160u, w);

    // Kept in a local so that its address can be compared below with the object the item gives
    // back.
    const Holder<IUnknown> shown = contextOf({kShownId});
    ASSERT_EQ(S_OK, item_->takeOverObject(shown.get()));
    EXPECT_EQ(S_OK, item_->drawContent({}));
    ASSERT_EQ(S_OK, item_->getItemSize(&w, &h));
    // The size now follows the projection: the test document's image is 4 × 4 pixels.
    EXPECT_EQ(4u, w);
    EXPECT_EQ(4u, h);
    Holder<IUnknown> object;
    ASSERT_EQ(S_OK, item_->getViewObject(object.put()));
    // The item returns the very context it took over, not the set or the document inside it.
    EXPECT_EQ(shown.get(), object.get());
    // The same projection again is kept; another one is left to a new item.
    EXPECT_EQ(S_OK, item_->takeOverObject(contextOf({kShownId}).get()));
    EXPECT_EQ(E_FAIL, item_->takeOverObject(contextOf({other}).get()));
}

// The content decides which layer is asked for. getImageLayer reports E_FAIL since nothing is
// loaded yet, but it must have sent its request to the cache by then.
TEST_F(OrthoImageItemTest, EachLayerAsksForItsTilesAndTheColouredOnesAreFiltered)
{
    ASSERT_EQ(S_OK, item_->takeOverObject(contextOf({kShownId}).get()));
    IImageRequester* requester = reinterpret_cast<IImageRequester*>(this); // only passed on
    // Indexed by layer: the first layer asks for colour, the other two for depth.
    const std::uint32_t kinds[] = {kImageKindDeepZoomColour, kImageKindDeepZoomDepth, kImageKindDeepZoomDepth};
    for (std::uint32_t layer = 0; layer < 3; ++layer) {
        content_->setLayer(layer);
        Holder<ITiledImage> tiled;
        EXPECT_EQ(E_FAIL, item_->getImageLayer(requester, 7, nullptr, tiled.put()));
        // One request per call, so layer 0 leaves 1 and layer 2 leaves 3. This is an ASSERT
        // because back() on an empty vector is undefined.
        ASSERT_EQ(layer + 1, cache().requests.size());
        EXPECT_EQ(orthoLayerImageName(kShownId, layer), cache().requests.back().first);
        EXPECT_EQ(kinds[layer], cache().requests.back().second);
        // The colour image needs no filter; the two depth layers must have one, as their pixels
        // are floats and not colours.
        EXPECT_EQ(layer != kOrthoShownImage, item_->layerFilter() != nullptr);
    }

    // The filter colours the depth floats as the shown map does.
    content_->setLayer(kOrthoShownDepth);
    // Both signs and zero are covered, and the four values fill a 2 × 2 tile row by row.
    const float depths[4] = {-0.5f, 0.0f, 0.25f, 0.5f};
    std::uint32_t words[4];
    // The filter takes 32-bit words that carry the bits of floats. Copying the bytes keeps those
    // bits; converting the values would turn 0.25 into 0.
    std::memcpy(words, depths, sizeof words);
    std::uint32_t coloured[4] = {};
    item_->layerFilter()->process(0, 0, 0, 2, 2, 2, 2, words, coloured);
    Holder<IElevationColourSource> map;
    ASSERT_EQ(S_OK, content_->getLayerColourSource(map.put()));
    // Index i is column i % 2 of row i / 2, so depths[3] is compared at (1, 1). The colour source
    // gives the expected value for the same place and depth.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(map->colourValue(i % 2, i / 2, depths[i]), coloured[i]) << i;
    // Bad strides leave the target alone.
    std::uint32_t untouched[4] = {1, 2, 3, 4};
    // The sixth argument falls from 2 to 1, a stride shorter than the tile's width of 2, so the
    // call has to return before it writes the first word.
    item_->layerFilter()->process(0, 0, 0, 2, 2, 1, 2, words, untouched);
    EXPECT_EQ(1u, untouched[0]);
}

// A key goes through the item and a command through its handler, yet both must change the same
// content: Tab moves on to the depth layer and the command brings the colour image back.
TEST_F(OrthoImageItemTest, KeysAndCommandsReachTheContent)
{
    ASSERT_EQ(S_OK, item_->takeOverObject(contextOf({kShownId}).get()));
    // Starts false, as the flags below do, so a true afterwards shows that the call wrote it.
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
    // Asked after the layer command ran, so the entry of the layer now shown has to report itself
    // checked.
    EXPECT_TRUE(commands->onUpdateViewCommand(kOrthoCommandLayerImage, &state));
    EXPECT_EQ(1, state.checked);
}

// A view window, for the overlays' record of the view.
class FakeWindow final : public ComObject<FakeWindow, IViewWindow> {
public:
    HRESULT init() { return S_OK; }
    HRESULT invalidateView(bool) override { return S_OK; }
    // Gives no cursor position, so a caller must manage without one.
    HRESULT getCursorPosition(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
};

TEST_F(OrthoImageItemTest, TheOverlayPassDrawsTheScaleBarAtTheZoomOfTheViewsMatrix)
{
    ASSERT_EQ(S_OK, item_->takeOverObject(contextOf({kShownId}).get()));
    Holder<IViewWindow> window;
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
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
    // Starts at zero, so a nonzero pixel is one that the overlays drew.
    std::vector<std::uint32_t> pixels(400 * 300, 0u);
    EXPECT_TRUE(SUCCEEDED(item_->drawOverlay(view, state, PixelBuffer{pixels.data(), 400, 300})));
    // row(y) is the start of a row and row(y + 1) its end, so the count below covers exactly row
    // 26. Filling the vector later does not reallocate it, so the lambda stays usable.
    const auto row = [&](int y) { return pixels.begin() + std::ptrdiff_t(y) * 400; };
    const auto white = std::count(row(26), row(27), 0xFFFFFFFFu);
    // The bar is 200 pixels long; 201 is accepted too, for a line that includes its end pixel.
    EXPECT_GE(white, 200);
    EXPECT_LE(white, 201);
    EXPECT_EQ(0xFFFFFFFFu, row(26)[100]);
    // Together with the pixel at 100 this fixes the left end: the bar starts at 100 and not one
    // pixel earlier.
    EXPECT_EQ(0u, row(26)[99]);
    // Its shadow one pixel right and down.
    EXPECT_EQ(0xFF000000u, row(27)[150]);
    // A view of 100 pixels or less draws none.
    std::fill(pixels.begin(), pixels.end(), 0u);
    state.client = ClientRect2D{0, 0, 100, 300};
    // The narrower buffer reuses the front of the same storage, and the count below still looks at
    // all of it. A width of exactly 100 is already too small for a bar.
    EXPECT_TRUE(SUCCEEDED(item_->drawOverlay(view, state, PixelBuffer{pixels.data(), 100, 300})));
    EXPECT_EQ(0, std::count(pixels.begin(), pixels.end(), 0xFFFFFFFFu));
    // Locals die before the fixture's members, so without this the item would outlive the window
    // it has drawn for.
    item_.reset();
}

// Follows one result from the event to the content. The listener must filter events, post the
// storing to the main queue and leave the content untouched until that queue runs.
TEST(OrthoStatisticsListener, AResultReachesTheContentOnTheMainQueue)
{
    // Declared before the content so that it outlives it: the broadcast service writes here
    // through a reference.
    std::vector<std::pair<std::uint32_t, void*>> broadcasts;
    OrthoContentServices services;
    services.broadcast = [&broadcasts](std::uint32_t code, void* data) { broadcasts.push_back({code, data}); };
    OrthoViewContent* made = nullptr;
    ASSERT_EQ(S_OK, createOrthoViewContent(&made, std::move(services)));
    Holder<OrthoViewContent> content = Holder<OrthoViewContent>::adopt(made);
    Holder<testing::PostedQueues> queues(new testing::PostedQueues);
    Holder<IAppEventListener> listener;
    // A listener without queues could not post its results, so it is refused when it is made.
    EXPECT_EQ(E_INVALIDARG, createOrthoStatisticsListener(content.get(), nullptr, listener.put()));
    ASSERT_EQ(S_OK, createOrthoStatisticsListener(content.get(), queues.get(), listener.put()));

    OrthoVolumeResult result;
    result.cut = 1.5, result.fill = 2.5, result.area2d = 3.5, result.area3d = 4.5;
    // A foreign event code and a null result are both answered with S_OK, and neither may post a
    // task.
    EXPECT_EQ(S_OK, listener->onAppEvent(0x5000, &result));
    EXPECT_EQ(S_OK, listener->onAppEvent(kAppEventOrthoVolumes, nullptr));
    EXPECT_TRUE(queues->main.empty());
    ASSERT_EQ(S_OK, listener->onAppEvent(kAppEventOrthoVolumes, &result));
    // Nothing is stored on the measuring thread.
    EXPECT_EQ(-1.0, content->statistics()[0]);
    // Drops whatever was broadcast up to now, so the count below belongs to the posted task alone.
    broadcasts.clear();
    ASSERT_EQ(1u, queues->runMain());
    // The statistics are stored in the order cut, fill, 2D area, 3D area.
    const double expected[4] = {1.5, 2.5, 3.5, 4.5};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], content->statistics()[i]) << i;
    ASSERT_EQ(1u, broadcasts.size());
    EXPECT_EQ(kOrthoEventStatisticsStored, broadcasts[0].first);
}

// A measurement as the volume task is one: it holds its listener until it
// runs, and counts the stops it is told.
class HeldListenerTask final : public ComObject<HeldListenerTask, IOrthoVolumeCancel> {
public:
    // The listener may be null, as the range test below passes it. The counter belongs to the test
    // and must outlive the task, because cancelOrthoVolumes writes through the pointer.
    HRESULT init(IAppEventListener* listener, int* stops)
    {
        listener_.retain(listener);
        stops_ = stops;
        return S_OK;
    }
    // Cancelling counts and does not release the listener; that reference lasts until the task
    // itself is freed.
    void cancelOrthoVolumes() override { ++*stops_; }

private:
    Holder<IAppEventListener> listener_;
    int* stops_ = nullptr;
};

// The content holds the handle, the handle holds the listener. If the listener held the content in
// turn, the three would keep each other alive and the Release below could not reach zero.
TEST(OrthoStatisticsListener, AMeasurementThatCouldNotBePostedLetsItsContentGo)
{
    // The content keeps the handle of a measurement whose post failed; the
    // measurement keeps the listener.
    Holder<testing::PostedQueues> queues(new testing::PostedQueues);
    int stops = 0;
    OrthoContentServices services;
    // Captures the queues and the counter by reference, which works because both are declared
    // before the content is made.
    services.startStatistics = [&](OrthoViewContent* content, const GUID&, double, double,
                                   IOrthoVolumeCancel** handle) {
        Holder<IAppEventListener> listener;
        VM_RETURN_IF_FAILED(createOrthoStatisticsListener(content, queues.get(), listener.put()));
        VM_RETURN_IF_FAILED((createObject<IOrthoVolumeCancel, HeldListenerTask>(handle, listener.get(), &stops)));
        // Fails with the handle already filled in, which is the state under test: the caller gets
        // an error and an object at once.
        return E_FAIL;
    };
    // A raw pointer instead of a holder, so that the test can make the last Release itself and
    // read the count it returns.
    OrthoViewContent* made = nullptr;
    ASSERT_EQ(S_OK, createOrthoViewContent(&made, std::move(services)));
    Holder<IOrthoDocument> document;
    ASSERT_EQ(S_OK, (createObject<IOrthoDocument, testing::TestOrthoDocument>(document.put(), kShownId)));
    ASSERT_EQ(S_OK, made->setSource(document.get()));
    EXPECT_EQ(E_FAIL, made->startStatistics());
    // The run still counts as pending after the error, because the content kept its handle.
    EXPECT_TRUE(made->statisticsPending());
    // A shared copy, so the link can still be read once the content is gone.
    const std::shared_ptr<OrthoStatisticsLink> link = made->statisticsLink();
    // The last reference frees the content, which stops the measurement.
    EXPECT_EQ(0u, made->Release());
    // The freed content cleared its pointer in the link, which is how the other side can tell that
    // it went.
    EXPECT_EQ(nullptr, link->content);
    EXPECT_EQ(1, stops);
}

// The content is freed before the result arrives. The event is still accepted and posted; the task
// then finds no content, stores nothing and returns S_OK.
TEST(OrthoStatisticsListener, AResultForAContentThatWentIsDropped)
{
    Holder<testing::PostedQueues> queues(new testing::PostedQueues);
    OrthoViewContent* made = nullptr;
    ASSERT_EQ(S_OK, createOrthoViewContent(&made, OrthoContentServices{}));
    Holder<IAppEventListener> listener;
    ASSERT_EQ(S_OK, createOrthoStatisticsListener(made, queues.get(), listener.put()));
    // The listener does not hold the content.
    EXPECT_EQ(0u, made->Release());
    OrthoVolumeResult result;
    result.cut = 1.0;
    ASSERT_EQ(S_OK, listener->onAppEvent(kAppEventOrthoVolumes, &result));
    // Runs the queue and keeps what each task returned, since a dropped result must not count as a
    // failure.
    const std::vector<HRESULT> ran = queues->runMainResults();
    ASSERT_EQ(1u, ran.size());
    EXPECT_EQ(S_OK, ran[0]);
}

// Two runs are started for two display ranges and the older one reports first. Its result has to
// be thrown away without ending the wait for the newer one.
TEST(OrthoStatisticsListener, AMeasurementOfARangeNoLongerShownIsDropped)
{
    Holder<testing::PostedQueues> queues(new testing::PostedQueues);
    // Keeps the listeners in starting order, so index 0 is the outdated run and index 1 the
    // current one.
    std::vector<Holder<IAppEventListener>> listeners;
    int stops = 0;
    OrthoContentServices services;
    services.startStatistics = [&](OrthoViewContent* content, const GUID&, double, double,
                                   IOrthoVolumeCancel** handle) {
        Holder<IAppEventListener> listener;
        VM_RETURN_IF_FAILED(createOrthoStatisticsListener(content, queues.get(), listener.put()));
        listeners.push_back(listener);
        // The task gets no listener here, because the vector above already holds it and the test
        // sends the events itself.
        return createObject<IOrthoVolumeCancel, HeldListenerTask>(handle, nullptr, &stops);
    };
    OrthoViewContent* made = nullptr;
    ASSERT_EQ(S_OK, createOrthoViewContent(&made, std::move(services)));
    Holder<OrthoViewContent> content = Holder<OrthoViewContent>::adopt(made);
    Holder<IOrthoDocument> document;
    ASSERT_EQ(S_OK, (createObject<IOrthoDocument, testing::TestOrthoDocument>(document.put(), kShownId)));
    ASSERT_EQ(S_OK, content->setSource(document.get()));
    content->setLayer(kOrthoShownDepth);
    ASSERT_EQ(S_OK, content->startStatistics());
    // A new range stops the first run and starts the next; the stopped one
    // still reports.
    ASSERT_EQ(S_OK, content->setDisplayRange(-0.2, 0.2));
    ASSERT_EQ(S_OK, content->startStatistics());
    ASSERT_EQ(2u, listeners.size());
    // Two starts but one stop: the current run must not be cancelled.
    EXPECT_EQ(1, stops);
    OrthoVolumeResult stale, fresh;
    stale.cut = 7.0, fresh.cut = 3.0;
    ASSERT_EQ(S_OK, listeners[0]->onAppEvent(kAppEventOrthoVolumes, &stale));
    ASSERT_EQ(1u, queues->runMain());
    // The stale 7.0 did run as a task on the main queue, yet the value is still the initial -1.
    EXPECT_EQ(-1.0, content->statistics()[0]);
    EXPECT_TRUE(content->statisticsPending()) << "the current run is still awaited";
    ASSERT_EQ(S_OK, listeners[1]->onAppEvent(kAppEventOrthoVolumes, &fresh));
    ASSERT_EQ(1u, queues->runMain());
    EXPECT_EQ(3.0, content->statistics()[0]);
    EXPECT_FALSE(content->statisticsPending());
}

// Projects points of the region box with the scene camera and checks that they land where the flat
// picture shows the same pixels. Scene and picture are drawn over each other, so a difference
// would show as a shift between them.
TEST(OrthoRenderView, TheSceneIsDrawnWhereTheViewShowsTheProjectionsPixels)
{
    OrthoContentServices services;
    services.componentFrame = [](const GUID&, RegionComponentFrame* frame) {
        *frame = plainComponentFrame(SimilarityTransform::identity());
        return S_OK;
    };
    // The scene's reconstruction sits moved by (1, 2, 3).
    services.reconstructionTransform = [](float out[16]) {
        // The translation sits in elements 12 to 14, the layout for row vectors, which the
        // multiplication further down uses as well.
        const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
        std::copy(moved, moved + 16, out);
        return true;
    };
    OrthoViewContent* made = nullptr;
    ASSERT_EQ(S_OK, createOrthoViewContent(&made, std::move(services)));
    Holder<OrthoViewContent> content = Holder<OrthoViewContent>::adopt(made);
    // Takes over no object; the document is given straight to the content, and the item is here
    // for its renderView.
    OrthoImageItem item(content.get(), OrthoItemServices{});
    // Without a document there is no camera, and the plain view paints its
    // picture alone.
    NavigatorViewState state;
    state.scale = 300.0, state.centreX = 210.0, state.centreY = 140.0;
    state.clientWidth = 400, state.clientHeight = 300;
    EXPECT_EQ(E_FAIL, content->prepareForState(state));
    Holder<IOrthoDocument> document;
    ASSERT_EQ(S_OK, (createObject<IOrthoDocument, testing::TestOrthoDocument>(document.put(), kShownId, 0u)));
    ASSERT_EQ(S_OK, content->setSource(document.get()));
    // A document alone is not enough: with region and pivot both hidden there is no scene to draw.
    EXPECT_EQ(nullptr, item.renderView());
    bool rebuild = false, redraw = false;
    ASSERT_TRUE(content->onViewCommand(kOrthoCommandShowRegion, &rebuild, &redraw));
    EXPECT_EQ(10u, content->getRenderFlags());
    // The content is its own render view, so the cast gives the address of that base for the
    // comparison.
    EXPECT_EQ(static_cast<IItemRenderView*>(content.get()), item.renderView());

    // What the view does with the render view: the view camera takes its
    // matrix, the target draws with the camera's view-projection.
    ASSERT_EQ(S_OK, content->prepareForState(state));
    double matrix[16];
    ASSERT_EQ(S_OK, content->getViewMatrix(state, matrix));
    // The camera works in floats, so the matrix is narrowed here; the comparisons below allow 0.05
    // pixels for it.
    float single[16];
    for (int i = 0; i < 16; ++i)
        single[i] = float(matrix[i]);
    Holder<IViewCamera> camera;
    ASSERT_EQ(S_OK, createViewCamera(camera.put()));
    // The content's zoom value serves as the camera's focal value and is set before the
    // view-projection is computed.
    ASSERT_EQ(S_OK, camera->setFocal(float(content->getZoomValue())));
    ASSERT_EQ(S_OK, camera->computeViewProjection(single, 400, 300));
    float cameraToWorld[16], projection[16], worldToClip[16];
    ASSERT_EQ(S_OK, camera->getCameraMatrix(cameraToWorld));
    ASSERT_EQ(S_OK, camera->getProjectionMatrix(projection, 400, 300));
    ASSERT_TRUE(render_gl::viewProjectionOf(cameraToWorld, projection, worldToClip));

    // The image's 4 pixels span 300 view pixels; pixel (px, py) at any
    // depth of the box lies at view (210 + (px - 2) 75, 140 + (py - 2) 75).
    const double cases[][3] = {{0, 0, -1}, {4, 4, 1}, {1, 3, 0}, {2.5, 0.5, 0.5}, {2, 2, 0}};
    for (const auto& c : cases) {
        // The box is centred at (10, 20, 30) with half axes 2, 3 and 4, then moved by (1, 2, 3).
        // Pixel (4, 4) at depth 1 gives (10 + 2 + 1, 20 + 3 + 2, 30 + 4 + 3) = (13, 25, 37).
        const double world[4] = {10 + 2 * (c[0] / 2 - 1) + 1, 20 + 3 * (c[1] / 2 - 1) + 2, 30 + 4 * c[2] + 3, 1};
        double clip[4] = {0, 0, 0, 0};
        for (int col = 0; col < 4; ++col)
            for (int r = 0; r < 4; ++r)
                clip[col] += world[r] * double(worldToClip[4 * r + col]);
        // Guards the divisions by the fourth clip coordinate that follow.
        ASSERT_GT(std::fabs(clip[3]), 1e-9);
        const double viewX = (clip[0] / clip[3] + 1) / 2 * 400;
        // Clip y points up and view y down, hence the flip: 1 becomes row 0 and -1 becomes row
        // 300.
        const double viewY = 300 - (clip[1] / clip[3] + 1) / 2 * 300;
        // Pixel (0, 0) is expected at (60, -10), just above the view; the mapping has to hold
        // there too.
        EXPECT_NEAR(210 + (c[0] - 2) * 75, viewX, 0.05) << c[0] << ", " << c[1];
        EXPECT_NEAR(140 + (c[1] - 2) * 75, viewY, 0.05) << c[0] << ", " << c[1];
        const double depth = clip[2] / clip[3];
        // Cases at both ends of the box, -1 and 1, must fall strictly within the depth range, or
        // parts of it would be clipped.
        EXPECT_GT(depth, 0.0);
        EXPECT_LT(depth, 1.0);
    }
    // 50 view pixels are 2/3 of a world unit: a half axis of 2 spans 150.
    EXPECT_NEAR(2.0 / 3.0, content->getZoomValue(), 1e-6);

    // The pivot alone also draws the scene; neither lets the picture be.
    ASSERT_TRUE(content->onViewCommand(kOrthoCommandShowPivot, &rebuild, &redraw));
    ASSERT_TRUE(content->onViewCommand(kOrthoCommandShowRegion, &rebuild, &redraw));
    // The region alone gave 10, which is 0x0A, and the pivot alone gives 0x12: 0x02 is common to
    // both, 0x08 comes with the region and 0x10 with the pivot.
    EXPECT_EQ(0x12u, content->getRenderFlags());
    EXPECT_NE(nullptr, item.renderView());
    ASSERT_TRUE(content->onViewCommand(kOrthoCommandShowPivot, &rebuild, &redraw));
    EXPECT_EQ(nullptr, item.renderView());
}

// Changes are delivered by dispatchSceneChanges, so each step dispatches before it reads the
// counter.
TEST(OrthoSceneObserver, TellsOfTheReconstructionNodeAloneUntilStopped)
{
    Holder<IRenderScene> scene;
    ASSERT_EQ(S_OK, createRenderScene(scene.put()));
    Holder<ISceneGroup> root;
    ASSERT_EQ(S_OK, scene->getRoot(root.put()));
    Holder<ISceneGroup> reconstruction, lights;
    ASSERT_EQ(S_OK, createGroupNode(reconstruction.put(), u"reconstruction"));
    ASSERT_EQ(S_OK, createGroupNode(lights.put(), u"lights"));
    // Plain pointers that the test does not release; the holders above keep the nodes alive.
    ISceneNode* reconstructionNode = borrowInterface<ISceneNode>(reconstruction.get());
    ISceneNode* lightsNode = borrowInterface<ISceneNode>(lights.get());
    ASSERT_NE(nullptr, reconstructionNode);
    ASSERT_NE(nullptr, lightsNode);
    ASSERT_EQ(S_OK, root->addChild(reconstructionNode));
    ASSERT_EQ(S_OK, root->addChild(lightsNode));
    // Delivers the two additions before the observer exists, so they cannot reach its count.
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
    // Only the exact name: a node whose name starts with it is another.
    Holder<ISceneGroup> box;
    ASSERT_EQ(S_OK, createGroupNode(box.put(), u"reconstructionBox"));
    ISceneNode* boxNode = borrowInterface<ISceneNode>(box.get());
    ASSERT_NE(nullptr, boxNode);
    ASSERT_EQ(S_OK, root->addChild(boxNode));
    ASSERT_EQ(S_OK, scene->dispatchSceneChanges());
    // Read after the addition was dispatched, so the box's own move is all that could change it.
    const int beforeBox = told;
    ASSERT_EQ(S_OK, boxNode->setLocalTransform(moved));
    ASSERT_EQ(S_OK, scene->dispatchSceneChanges());
    EXPECT_EQ(beforeBox, told);

    observer->stop();
    // The identity differs from the earlier matrix in its translation, so this is a real change
    // that a running observer would hear of.
    const float back[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(S_OK, reconstructionNode->setLocalTransform(back));
    ASSERT_EQ(S_OK, scene->dispatchSceneChanges());
    EXPECT_EQ(1, told);
    // Stopping is final: a stopped observer refuses to start again.
    EXPECT_EQ(E_UNEXPECTED, observer->start());
    EXPECT_EQ(S_OK, scene->shutdown());
}

TEST_F(OrthoImageItemTest, OnlyOrthoViewContextsTheComponentsHoldMakeAnItem)
{
    // Empty services offer no components, so even the id that the fixture's own lookup opens is
    // not found here.
    const AppServices none{};
    EXPECT_EQ(nullptr, makeOrthoImageItem(nullptr, none, cache_.get()));
    // An empty set, and a projection no component holds.
    EXPECT_EQ(nullptr, makeOrthoImageItem(contextOf({}).get(), none, cache_.get()));
    EXPECT_EQ(nullptr, makeOrthoImageItem(contextOf({kShownId}).get(), none, cache_.get()));
}

// Accepts input and does nothing with it; the view needs a dispatcher when it is created, while
// the test sends its activation events directly.
class NoInput final : public ClientInputDispatcher {
public:
    HRESULT onMouse(IUnknown*, std::uint32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT onWheel(IUnknown*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT onKey(IUnknown*, std::uint32_t, std::uint32_t) override { return S_OK; }
};

// Every view hears the activation of one; only the item of that view hands
// it to the sampling tools, which then take it as their current view.
TEST_F(OrthoImageItemTest, TheSamplingToolsFollowTheViewThatBecameActive)
{
    ASSERT_EQ(S_OK, item_->takeOverObject(contextOf({kShownId}).get()));
    Holder<IViewImageLoader> loader;
    ASSERT_EQ(S_OK, (createObject<IViewImageLoader, testing::EmptyLoader>(loader.put())));
    testing::PaneWindow window;
    NoInput input;
    ImageView2D view;
    ASSERT_EQ(S_OK, view.prepareWindow(loader.get()));
    ASSERT_EQ(S_OK, view.onCreate(&window, &input));
    view.setClientRect({0, 0, 400, 300});
    // Ownership moves from the fixture to a shared pointer, because the view shares the item.
    // item_ is null from here on.
    std::shared_ptr<ImageViewItem> shown(item_.release());
    view.setContentItem(shown);

    Holder<IOrthoProjection> projection;
    ASSERT_EQ(S_OK, (createObject<IOrthoProjection, testing::SamplingFakeProjection>(projection.put())));
    Holder<IOrthoSampler> sampler;
    ASSERT_EQ(S_OK, (createObject<IOrthoSampler, testing::SamplingFakeSampler>(sampler.put())));
    OrthoSamplingPort port;
    port.contentOf = [&](const OrthoSamplingView&, OrthoMeasureContent* out) {
        out->projection = projection;
        out->sampler = sampler;
        return S_OK;
    };
    // Both runners accept their work and drop it, so no sampling takes place and just the change
    // of view is seen.
    port.runInBackground = [](std::function<void()>) { return S_OK; };
    port.runOnMain = [](std::function<void()>) { return S_OK; };
    // Its address is a key that matches no window, which makes the tool start on a view other than
    // the one tested.
    int elsewhere = 0;
    Holder<OrthoSamplingTool> tool;
    ASSERT_EQ(S_OK, createOrthoSamplingTool(std::move(port), &elsewhere, projection.get(), tool.put()));

    ItemViewState own;
    ASSERT_EQ(S_OK, view.getNavigationState(&own));
    testing::PaneWindow otherWindow;
    // Same state apart from the window, so the window's identity alone must tell the two views
    // apart.
    ItemViewState other = own;
    other.window = otherWindow.windowObject();
    shown->onItemAppEvent(view, kAppEventViewActivated, &other);
    EXPECT_EQ(&elsewhere, tool->currentViewKey());
    // An activation without a view state must be ignored and leave the key as it was.
    shown->onItemAppEvent(view, kAppEventViewActivated, nullptr);
    EXPECT_EQ(&elsewhere, tool->currentViewKey());
    shown->onItemAppEvent(view, kAppEventViewActivated, &own);
    EXPECT_EQ(orthoWindowKey(own.window), tool->currentViewKey());
    Holder<IOrthoProjection> current;
    ASSERT_EQ(S_OK, tool->getCurrentProjection(current.put()));
    EXPECT_EQ(projection.get(), current.get());
    // The tool goes first, since its port refers to locals of this test; then the item leaves the
    // view, and the view is destroyed last.
    tool = nullptr;
    view.setContentItem(nullptr);
    view.onDestroy();
}

} // namespace
} // namespace vm
