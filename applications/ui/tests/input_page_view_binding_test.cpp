/*
 * Exercises a 2D image view showing an input page through its binding, with an in-memory host,
 * window, dispatcher and caption canvas standing in for the application. Keys, commands and app
 * events go in through the view or the binding; the tests then read back what the page asked of
 * the host, what the view holds after a paint, and what the canvas was told to draw. The fixture
 * wires page, view and binding by hand, while the last two tests register the page factories and
 * let the view make its item from a context. Those factories are process-wide state, so both tests
 * save them first and put them back at the end.
 */
#include "applications/ui/input_page_view_binding.h"

#include "applications/app/jobs/common/view_contexts.h"
#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/input_image_page_host.h"
#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/views2d/tile_objects.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

using testing::EmptyLoader;

class NullWindow final : public SourceViewWindow {
public:
    IUnknown* windowObject() override { return reinterpret_cast<IUnknown*>(this); }
    void invalidate(bool) override { ++invalidations; }
    void repaintNow() override {}
    bool renderTargetOutOfDate() override { return false; }
    // Tests compare this count before and after an event, so only its growth matters, not its
    // absolute value.
    int invalidations = 0;
};

class NullDispatcher final : public ClientInputDispatcher {
public:
    HRESULT onMouse(IUnknown*, std::uint32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT onWheel(IUnknown*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT onKey(IUnknown*, std::uint32_t, std::uint32_t) override { return S_OK; }
};

// The defaulted comparison lets a whole vector of requests be checked in one go, which also fixes
// their order.
struct Request {
    std::u16string name;
    std::uint32_t kind;
    std::uint32_t cookie;
    bool operator==(const Request&) const = default;
};

// Inputs in memory; the loader's table is empty, so every picture is
// requested.
class FakeHost final : public InputImagePageHost {
public:
    // Keyed by input index. stepInputIndex takes the map's size as the upper bound, so the keys
    // must run from 0 without gaps.
    std::map<std::int32_t, ImagePageSource> inputs;
    std::vector<Request> requests;
    // Filled only by the mask test. The key is the exact pair of picture name and kind; the same
    // name under another kind is not found.
    std::map<std::pair<std::u16string, std::uint32_t>, Holder<ILoaderImage>> loaded;

    HRESULT readInput(std::int32_t index, ImagePageSource* out) override
    {
        const auto it = inputs.find(index);
        // An unknown index fails and leaves *out as the caller passed it.
        if (it == inputs.end())
            return E_INVALIDARG;
        *out = it->second;
        return S_OK;
    }
    HRESULT readImageFile(const std::u16string&, ImagePageSource*) override { return E_FAIL; }
    bool cameraFlags(std::int32_t, std::uint32_t*) override { return false; }
    HRESULT getLoadedImage(const std::u16string& name, std::uint32_t kind, ILoaderImage** out) override
    {
        const auto it = loaded.find({name, kind});
        return it == loaded.end() ? E_FAIL : it->second.copyTo(out);
    }
    HRESULT requestImage(const std::u16string& name, std::uint32_t kind, IImageRequester* requester,
                         std::uint32_t cookie) override
    {
        // A non-fatal check, because the ASSERT macros return without a value and would not
        // compile in a function returning HRESULT.
        EXPECT_NE(requester, nullptr);
        requests.push_back({name, kind, cookie});
        return S_OK;
    }
    HRESULT requestInputImage(std::int32_t, IImageRequester*, std::uint32_t cookie) override
    {
        // The index is ignored and the name is fixed, so in a recorded thumbnail request only the
        // cookie can tell which input was meant.
        requests.push_back({u"thumbnail", kImageKindThumbnail, cookie});
        return S_OK;
    }
    void broadcastAppEvent(std::uint32_t, void*) override {}
    std::int32_t stepInputIndex(std::int32_t current, std::int32_t step, bool) override
    {
        // Steps past either end stay where they are rather than wrapping. With two inputs, 0 + 1
        // gives 1, but from 1 the sum 2 is out of range and 1 is returned.
        const std::int32_t next = current + step;
        return next >= 0 && next < static_cast<std::int32_t>(inputs.size()) ? next : current;
    }
    HRESULT switchEditorSlot(std::int32_t index, std::int32_t slot) override
    {
        // The switch is only recorded. Nothing changes in the view, which the measurement test
        // relies on when it expects the old item to remain.
        slotSwitches.emplace_back(index, slot);
        return S_OK;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> slotSwitches;
    HRESULT createInputViewContext(std::int32_t index, IViewContext** out) override
    {
        return createImageViewContext(out, static_cast<std::uint32_t>(index));
    }
    HRESULT copyTextToClipboard(const std::u16string&) override { return S_OK; }
    HRESULT submitDeleteImage(std::int32_t, std::int32_t) override { return S_OK; }
};

class TextCanvas final : public CaptionCanvas {
public:
    std::vector<std::u16string> texts;
    void setBackground(std::uint32_t, bool) override {}
    void setTextColour(std::uint32_t) override {}
    void useCaptionFont() override {}
    // A fixed 7 units per character keeps caption layout independent of fonts: the eight
    // characters of "0000.jpg" measure 56.
    std::int32_t textWidth(std::u16string_view text) override { return 7 * static_cast<std::int32_t>(text.size()); }
    // The text is copied into a string because the view passed in need not outlive the call.
    void drawText(std::u16string_view text, const CaptionRect&, std::uint32_t) override { texts.emplace_back(text); }
};

// Inputs made here differ only in path and state flags, so a difference seen between two of them
// comes from one of those.
ImagePageSource input(std::u16string path, std::uint32_t flags = 0)
{
    ImagePageSource source;
    source.path = std::move(path);
    source.stateFlags = flags;
    source.width = 3072;
    source.height = 2048;
    source.orientation = 1;
    return source;
}

// Shows input 0 in a 400 by 300 view. Setup ends before any paint, so a test can still change the
// host's tables and see the first paint use them.
struct PageInViewTest : ::testing::Test {
    void SetUp() override
    {
        host = std::make_shared<FakeHost>();
        host->inputs[0] = input(u"/data/f/0000.jpg");
        // Only this input has a stored rotation. The rotation test steps from input 0 to this one
        // to see the base transform change.
        host->inputs[1] = input(u"/data/f/0001.jpg", kInputRotationStored | (1u << 11));
        // The extra parentheses keep the comma between the template arguments from being read as a
        // macro argument separator.
        ASSERT_EQ(S_OK, (createObject<IPanelContent, InputImagePage>(content.put(), host)));
        ASSERT_EQ(S_OK, content.queryTo(page));
        // The cast relies on the object created above being an InputImagePage; the page interface
        // is just another way to reach the same object.
        ASSERT_EQ(S_OK, static_cast<InputImagePage*>(page.get())->setInput(0));

        ASSERT_EQ((createObject<IViewImageLoader, EmptyLoader>(loader.put())), S_OK);
        // The view gets its loader, then its window and dispatcher, then its size. The other tests
        // that build a view keep this order.
        ASSERT_EQ(view.prepareWindow(loader.get()), S_OK);
        ASSERT_EQ(view.onCreate(&window, &dispatcher), S_OK);
        view.setClientRect({0, 0, 400, 300});
        // The drawing callback runs the caption code at once on the recording canvas and passes
        // its result back, so no real overlay bitmap is drawn on.
        binding = std::make_unique<InputPageViewBinding>(
            page.get(), &view, [this](PixelBuffer overlay, const std::function<HRESULT(CaptionCanvas&)>& draw) {
                overlayWidth = overlay.width;
                return draw(canvas);
            });
        view.setContentItem(binding->makeItem());
    }
    // Runs before the fixture's members are destroyed, so the window, dispatcher and binding still
    // exist while the view shuts down.
    void TearDown() override { view.onDestroy(); }

    // Members are destroyed in reverse order of declaration: the binding goes before the view and
    // page it was given pointers to, and the view goes before its window and dispatcher. Keep that
    // order when adding members.
    std::shared_ptr<FakeHost> host;
    Holder<IPanelContent> content;
    Holder<IImageViewContent> page;
    Holder<IViewImageLoader> loader;
    NullWindow window;
    NullDispatcher dispatcher;
    ImageView2D view;
    std::unique_ptr<InputPageViewBinding> binding;
    TextCanvas canvas;
    // Starts at 0, so a later 400 shows that the overlay callback really ran.
    std::int32_t overlayWidth = 0;
};

TEST_F(PageInViewTest, ViewShowsThePagesSizeRequestsAndCaption)
{
    const ImageViewPaint first = view.paint();
    EXPECT_EQ(first.imageWidth, 3072u);
    EXPECT_EQ(first.imageHeight, 2048u);
    // The colour layer is asked for as a deep-zoom image, the thumbnail as
    // such, both named by the input index.
    EXPECT_EQ(host->requests, (std::vector<Request>{{u"/data/f/0000.jpg", kImageKindDeepZoomColour, 0},
                                                    {u"thumbnail", kImageKindThumbnail, 0}}));
    // The overlay is as wide as the client rectangle, not the 3072 pixel image.
    EXPECT_EQ(overlayWidth, 400);
    // The caption is drawn in two pieces, file name first and then the folder with its trailing
    // slash.
    EXPECT_EQ(canvas.texts, (std::vector<std::u16string>{u"0000.jpg", u"/data/f/"}));
    // An input photograph's identity word is 0.
    EXPECT_TRUE(view.showsSuggestionCursor(true, false));
    // The host had no loaded picture to give, so the layers are still wanted; the mask test shows
    // the opposite state.
    EXPECT_EQ(view.itemState(), kItemLayersWanted);
}

TEST_F(PageInViewTest, PageKeysAndRotationReachTheView)
{
    view.paint();
    // Drops the requests for input 0, so the first entry checked at the end must come from after
    // the step.
    host->requests.clear();
    // Right steps to the next input; once the page reads it again, its
    // stored quarter turn becomes the view's base transform when the page
    // asks the view to refit.
    EXPECT_TRUE(view.onKeyDown(ImagePageKey::Right, 1, 0));
    EXPECT_EQ(static_cast<InputImagePage*>(page.get())->inputIndex(), 1);
    // Taken after the key press, so an invalidation caused by the key cannot satisfy the check on
    // the event.
    const int before = window.invalidations;
    EXPECT_EQ(binding->onAppEvent(kPageEventComponentChanged, nullptr), S_OK);
    EXPECT_GT(window.invalidations, before);
    // Reading the new input does not turn the view yet; the transform stays at identity until the
    // rotation event arrives.
    EXPECT_EQ(view.baseTransform(), Affine2D{});
    // The rotation event carries the page's settings interface as its payload, so it has to be
    // queried from the page first.
    Holder<IImagePageSettings> settings;
    ASSERT_EQ(S_OK, page.queryTo(settings));
    EXPECT_EQ(binding->onAppEvent(kPageEventRotationChanged, settings.get()), S_OK);
    EXPECT_EQ(view.baseTransform(), (Affine2D{0.0, 1.0, -1.0, 0.0, 0.0, 0.0}));
    view.paint();
    ASSERT_FALSE(host->requests.empty());
    // Both the name and the cookie 1 must belong to the new input.
    EXPECT_EQ(host->requests.front(), (Request{u"/data/f/0001.jpg", kImageKindDeepZoomColour, 1}));
}

TEST_F(PageInViewTest, TheViewsCommandsReachThePageWithTheRibbonsValues)
{
    auto* inputPage = static_cast<InputImagePage*>(page.get());
    // Only the track length has a value. A lookup of any other id fails, which is how the rotation
    // command below finds its box empty.
    std::map<std::uint32_t, std::int32_t> values{{ImagePageCommand::TrackLength, 4}};
    std::vector<std::pair<bool, bool>> states;
    // The first port reads a ribbon value by command id and returns false when there is none; the
    // second receives the checked and enabled state during an update.
    binding->setRibbonPorts({[&](std::uint32_t id, std::int32_t* value) {
                                 const auto it = values.find(id);
                                 if (it == values.end())
                                     return false;
                                 *value = it->second;
                                 return true;
                             },
                             [&](void*, bool checked, bool enabled) { states.emplace_back(checked, enabled); }});
    view.paint();
    EXPECT_EQ(getRibbonContextOf(view.contentItem()->commandHandler()), 32920u);
    EXPECT_TRUE(view.onCommand(ImagePageCommand::Residuals, kViewCommandCode, nullptr, {}));
    EXPECT_EQ(inputPage->overlayFlags(), 8 | kOverlayResiduals);
    EXPECT_TRUE(view.onCommand(ImagePageCommand::TrackLength, kViewCommandCode, nullptr, {}));
    EXPECT_EQ(inputPage->trackLengthThreshold(), 4);
    // Without the box's value the rotation is left alone.
    EXPECT_FALSE(view.onCommand(ImagePageCommand::Rotation, kViewCommandCode, nullptr, {}));
    EXPECT_EQ(inputPage->rotation(), 0);
    EXPECT_TRUE(view.onCommand(ImagePageCommand::LayerImage + 2, kViewCommandUpdateCode, nullptr, {}));
    EXPECT_TRUE(view.onCommand(ImagePageCommand::Residuals, kViewCommandUpdateCode, nullptr, {}));
    // One pair per update call, in order: the layer command is enabled but not checked, and
    // residuals is checked because the command above switched it on.
    EXPECT_EQ(states, (std::vector<std::pair<bool, bool>>{{false, true}, {true, true}}));
    // The same command was accepted with the update code, so it is the code 5 that makes the view
    // refuse it.
    EXPECT_FALSE(view.onCommand(ImagePageCommand::LayerImage + 2, 5, nullptr, {}));
}

TEST_F(PageInViewTest, TheCursorIsMappedIntoTheImageByTheViewsInverse)
{
    view.paint();
    double x = 0.0;
    double y = 0.0;
    // No cursor query has been set yet, so there is no position to map and the call reports
    // failure.
    EXPECT_FALSE(binding->cursorInImage(&x, &y));
    // The query supplies the centre of the 400 by 300 client area.
    binding->setCursorQuery([](double* cx, double* cy) {
        *cx = 200.0;
        *cy = 150.0;
        return true;
    });
    ItemViewState state;
    ASSERT_EQ(S_OK, view.getNavigationState(&state));
    ASSERT_TRUE(binding->cursorInImage(&x, &y));
    double backX = 0.0;
    double backY = 0.0;
    // Checks by round trip: the image position found by the binding, sent forward through the
    // view's matrix, must land on (200, 150) again. The small tolerance allows for rounding in the
    // inverse.
    applyAffine(state.matrix, x, y, &backX, &backY);
    EXPECT_NEAR(backX, 200.0, 1e-9);
    EXPECT_NEAR(backY, 150.0, 1e-9);
}

TEST_F(PageInViewTest, TheMaskLayerIsDrawnThroughThePagesFilter)
{
    Holder<ITiledImage> tiled;
    ASSERT_EQ(S_OK, createTiledImage(tiled.put(), kTileKindColour));
    setTiledImageContent(tiled.get(), u"layer", 3072, 2048, nullptr, 0);
    Holder<ILoaderImage> image;
    ASSERT_EQ(S_OK, tiled.queryTo(image));
    // Must be in place before the first paint, under the name and kind the page asks for;
    // otherwise the page would request the picture instead.
    host->loaded[{u"/data/f/0000.jpg", kImageKindDeepZoomColour}] = image;

    view.paint();
    // Compares addresses: the view holds the very object the host handed out.
    EXPECT_EQ(view.layer(), tiled.get());
    EXPECT_EQ(view.itemState(), kItemLayersPresent);
    EXPECT_EQ(view.layerFilter(), nullptr);

    // Tab shows the mask: the same picture, through the mask filter.
    EXPECT_TRUE(view.onKeyDown(ImagePageKey::Tab, 1, 0));
    // The key press drops the current layer at once, and the next paint fetches it again with the
    // filter attached.
    EXPECT_EQ(view.layer(), nullptr);
    view.paint();
    ASSERT_NE(view.layerFilter(), nullptr);
    EXPECT_EQ(view.layerFilter(), binding->layerFilter());
    // One opaque pixel, 0xFF000080, whose lowest byte is 128. It is passed as both source and
    // destination, so the filter is also checked to work in place.
    std::uint32_t pixel = 0xFF000000u | 0x80u;
    view.layerFilter()->process(0, 0, 0, 1, 1, 1, 1, &pixel, &pixel);
    EXPECT_EQ(pixel, maskPixel(0xFF000080u));

    // Tab again: back to the plain image.
    EXPECT_TRUE(view.onKeyDown(ImagePageKey::Tab, 1, 0));
    view.paint();
    EXPECT_EQ(view.layerFilter(), nullptr);
}

// The pane hands the view its source: an image view context, whose panel
// is the page of its input.
TEST(InputImageItemOfAContext, ThePanesSourceIsShownThroughThePageItsContextMakes)
{
    auto host = std::make_shared<FakeHost>();
    // The digit is built as '0' + i, so input 3 becomes 0003.jpg. This holds for indexes up to 9
    // only.
    for (std::int32_t i = 0; i < 4; ++i)
        host->inputs[i] = input(u"/data/f/000" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".jpg");
    // Kept so the registration below can be undone before the test ends.
    const ImageContentFactories before = imageContentFactories();
    // Has to come before the first setSource, since the item's page is made through the registered
    // factories.
    registerInputImagePages(host);
    Holder<IViewImageLoader> loader;
    ASSERT_EQ((createObject<IViewImageLoader, EmptyLoader>(loader.put())), S_OK);
    NullWindow window;
    NullDispatcher dispatcher;
    ImageView2D view;
    ASSERT_EQ(view.prepareWindow(loader.get()), S_OK);
    ASSERT_EQ(view.onCreate(&window, &dispatcher), S_OK);
    view.setClientRect({0, 0, 400, 300});
    view.setItemFactory([&view](IUnknown* object) { return makeInputImageItem(view, object); });

    Holder<IViewContext> third;
    ASSERT_EQ(S_OK, createImageViewContext(third.put(), 3));
    EXPECT_EQ(view.setSource(third.get(), true), S_OK);
    // Remembered so that a later pointer comparison can tell a reused item from a new one.
    ImageViewItem* item = view.contentItem();
    ASSERT_NE(item, nullptr);
    view.paint();
    ASSERT_FALSE(host->requests.empty());
    EXPECT_EQ(host->requests.front().name, u"/data/f/0003.jpg");

    // Left moves the page on: the view's object is the input's context.
    EXPECT_TRUE(view.onKeyDown(ImagePageKey::Left, 1, 0));
    Holder<IUnknown> shown;
    ASSERT_EQ(S_OK, view.getSource(shown.put()));
    // Stepping left from 3 gives 2. The view now reports a context for the input shown, not the
    // one it was handed.
    EXPECT_EQ(inputIndexOfViewObject(shown.get()), 2);

    // Another input's context is taken over by the same item.
    Holder<IViewContext> first;
    ASSERT_EQ(S_OK, createImageViewContext(first.put(), 1));
    host->requests.clear();
    EXPECT_EQ(view.setSource(first.get(), true), S_OK);
    EXPECT_EQ(view.contentItem(), item);
    ASSERT_EQ(S_OK, view.getSource(shown.put()));
    EXPECT_EQ(inputIndexOfViewObject(shown.get()), 1);
    view.paint();
    ASSERT_FALSE(host->requests.empty());
    EXPECT_EQ(host->requests.front().name, u"/data/f/0001.jpg");

    // A context of two images makes no page: the item cannot take it and
    // none can be made. An object that is no view context drops the item.
    const std::uint32_t two[] = {1, 2};
    Holder<ICameraSet> set;
    ASSERT_EQ(S_OK, createIdSetFrom(set.put(), 2, two));
    Holder<IViewContext> pair;
    // detach gives up the holder's reference, so ownership of the set passes to the call and the
    // holder is empty afterwards.
    ASSERT_EQ(S_OK, createImageViewContextForSet(pair.put(), set.detach()));
    EXPECT_EQ(view.setSource(pair.get(), true), E_FAIL);
    EXPECT_EQ(view.contentItem(), nullptr);
    // The failure above is not lasting: a usable context gets an item again. This also gives the
    // next check an item to drop.
    EXPECT_EQ(view.setSource(third.get(), true), S_OK);
    EXPECT_NE(view.contentItem(), nullptr);
    EXPECT_EQ(view.setSource(loader.get(), true), E_INVALIDARG);
    EXPECT_EQ(view.contentItem(), nullptr);
    // With no item there is no source to report.
    EXPECT_EQ(view.getSource(shown.put()), E_FAIL);
    view.onDestroy();
    setImageContentFactories(before);
}

// A pane that hands its source to the view, as the layout's panes do.
class SourcePane final : public ClientPane {
public:
    // Holds a plain reference, so the view must outlive the pane; the test declares the view first
    // for that reason.
    explicit SourcePane(ImageView2D& view) : view_(view) {}
    HRESULT setContextViewSource(IUnknown* object, bool explicitChoice) override
    {
        // Records the input index before forwarding, so the entry exists whatever the view
        // returns.
        sources.push_back(inputIndexOfViewObject(object));
        return view_.setSource(object, explicitChoice);
    }
    std::int32_t followedCursor() const override { return cursor; }
    // The value -1 stands for following no cursor; the third case below sets 2.
    std::int32_t cursor = -1;
    std::vector<std::int32_t> sources;

private:
    ImageView2D& view_;
};

// A view showing the measurement {image 1, point 5}; when the point goes,
// the view shows the plain input: through its pane when it has one, by
// its editor slot when the pane follows one, or by itself.
TEST(MeasurementPageInAView, WhenTheMeasurementGoesTheViewShowsThePlainInput)
{
    auto host = std::make_shared<FakeHost>();
    for (std::int32_t i = 0; i < 2; ++i)
        host->inputs[i] = input(u"/data/f/000" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".jpg");
    const ImageContentFactories before = imageContentFactories();
    registerInputImagePages(host);
    Holder<IViewImageLoader> loader;
    ASSERT_EQ((createObject<IViewImageLoader, EmptyLoader>(loader.put())), S_OK);
    NullWindow window;
    NullDispatcher dispatcher;
    ImageView2D view;
    ASSERT_EQ(view.prepareWindow(loader.get()), S_OK);
    ASSERT_EQ(view.onCreate(&window, &dispatcher), S_OK);
    view.setClientRect({0, 0, 400, 300});
    view.setItemFactory([&view](IUnknown* object) { return makeInputImageItem(view, object); });
    SourcePane pane(view);

    // The first fields set up the case; the two vectors are what the pane and the host must have
    // recorded after the point is removed.
    struct Case {
        const char* name;
        bool inPane;
        std::int32_t cursor;
        std::vector<std::int32_t> paneSources;
        std::vector<std::pair<std::int32_t, std::int32_t>> slotSwitches;
    };
    // The measurement is on image 1. Alone, the view replaces its item and nothing is recorded; in
    // a pane, the pane is handed input 1; with cursor 2, the host is asked to switch input 1 in
    // slot 2 and the pane is handed nothing.
    const Case cases[] = {
        {"a view of its own", false, -1, {}, {}},
        {"a view in a pane", true, -1, {1}, {}},
        {"a pane that follows a cursor", true, 2, {}, {{1, 2}}},
    };
    const std::int32_t point = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.setPane(c.inPane ? &pane : nullptr, nullptr);
        pane.cursor = c.cursor;
        // Pane and host are shared by the cases, so both records are emptied or one case would see
        // the last one's entries.
        pane.sources.clear();
        host->slotSwitches.clear();
        Holder<IViewContext> measurement;
        ASSERT_EQ(S_OK, createMeasurementViewContext(measurement.put(), 1, 5, 9));
        // Goes straight to the view, bypassing the pane, so the pane's list stays empty until the
        // removal.
        ASSERT_EQ(view.setSource(measurement.get(), true), S_OK);
        auto* item = dynamic_cast<InputImageItem*>(view.contentItem());
        ASSERT_NE(item, nullptr);
        auto* binding = dynamic_cast<InputPageViewBinding*>(item->source());
        ASSERT_NE(binding, nullptr);
        ASSERT_NE(dynamic_cast<MeasurementImagePage*>(binding->page()), nullptr);
        // The slot comes from the pane's followed cursor, and is -1 both without a pane and with a
        // pane that follows none.
        EXPECT_EQ(binding->editorSlot(), c.cursor);

        // Another point's removal leaves the page.
        const std::int32_t other = 6;
        // The event's payload is a pointer to the removed point's id. It is typed as non-const
        // void, hence the cast; 6 does not match the shown point 5.
        view.onAppEvent(kAppEventControlPointRemoved, const_cast<std::int32_t*>(&other));
        ASSERT_EQ(view.contentItem(), item);

        view.onAppEvent(kAppEventControlPointRemoved, const_cast<std::int32_t*>(&point));
        EXPECT_EQ(pane.sources, c.paneSources);
        EXPECT_EQ(host->slotSwitches, c.slotSwitches);
        if (!c.slotSwitches.empty()) {
            // The slot's switch shows the input through the pane later.
            EXPECT_EQ(view.contentItem(), item);
            // The checks below expect a plain page, which this case does not get because the fake
            // host only records the switch.
            continue;
        }
        ASSERT_NE(view.contentItem(), nullptr);
        EXPECT_NE(view.contentItem(), item);
        Holder<IUnknown> shown;
        ASSERT_EQ(S_OK, view.getSource(shown.put()));
        EXPECT_EQ(inputIndexOfViewObject(shown.get()), 1);
        auto* plain = dynamic_cast<InputImageItem*>(view.contentItem());
        ASSERT_NE(plain, nullptr);
        auto* plainBinding = dynamic_cast<InputPageViewBinding*>(plain->source());
        ASSERT_NE(plainBinding, nullptr);
        // The input is still 1 but the page is no longer a measurement page, which a failed
        // dynamic_cast shows.
        EXPECT_EQ(dynamic_cast<MeasurementImagePage*>(plainBinding->page()), nullptr);
    }
    // The pane is declared after the view and so is destroyed before it; clearing the pointer
    // keeps the view from holding a dead pane.
    view.setPane(nullptr, nullptr);
    view.onDestroy();
    setImageContentFactories(before);
}

} // namespace
} // namespace vm
