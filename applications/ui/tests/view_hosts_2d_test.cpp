/*
 * Checks the host object that stands between an image view and the code that draws and navigates
 * it, and the smaller redraw host that passes a loader's news to a view. One host answers several
 * interfaces, reached by QueryInterface, and forwards most calls to the view it was made with. The
 * view is not owned and may go first, so both hosts have a detach step after which forwarded calls
 * must fail or do nothing. Render targets are owned by reference, which the tests follow by count.
 */
#include "applications/ui/view_hosts_2d.h"

#include "applications/ui/views2d/ortho_elevation_scale.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vm {
namespace {

// A render target that counts its references and logs when it goes.
class CountedTarget final : public ComObject<CountedTarget, IRenderTarget> {
public:
    // gone may be null, for a target whose end nobody needs to see, such as the fixture's window.
    CountedTarget(std::vector<const CountedTarget*>* gone) : gone_(gone) {}
    const RenderViewBlock* getViewBlock() override { return &block_; }
    IUnknown* getWindowHost() override { return nullptr; }
    HRESULT getCamera(IUnknown** out) override
    {
        (void)out;
        return E_FAIL;
    }
    std::int32_t references() const { return referenceCount(); }

    ~CountedTarget() override
    {
        // The logged pointer is only good for comparing, as the object is gone once the destructor
        // returns.
        if (gone_)
            gone_->push_back(this);
    }

private:
    RenderViewBlock block_{};
    std::vector<const CountedTarget*>* gone_ = nullptr;
};

// Serves as its own navigation target, so whatever the host forwards lands in the public fields
// below and can be read there directly.
class StubView final : public ImageHostedView, public NavigationTarget2D {
public:
    NavigationTarget2D* navigationTarget() override { return this; }
    HRESULT hostedImageSize(std::uint32_t* width, std::uint32_t* height) override
    {
        *width = 3072;
        *height = 2048;
        return S_OK;
    }
    HRESULT getNavigationState(ItemViewState* out) override
    {
        // Hands out the current fields, so a test sees at once whether the host asked the view or
        // kept a copy.
        out->state = state;
        out->itemTransform = base;
        out->client = {0, 0, 640, 480};
        return S_OK;
    }
    HRESULT setNavigationState(const ViewState2D& s, const Affine2D& b) override
    {
        state = s;
        base = b;
        return S_OK;
    }

    ViewState2D state{500.0, 1.0, 2.0};
    // A quarter turn and not the identity, so that a call which resets the item's transform is
    // noticed.
    Affine2D base{0.0, 1.0, -1.0, 0.0, 0.0, 0.0};
};

struct HostFixture : ::testing::Test {
    void SetUp() override { ASSERT_EQ(createImageViewHost(host.put(), &window, &view), S_OK); }

    // A new target starts without references, so the AddRef gives the test one of its own. A
    // target that the host holds as well therefore counts 2, and it outlives the host until
    // TearDown.
    CountedTarget* newTarget()
    {
        auto* target = new CountedTarget(&gone);
        target->AddRef();
        owned.push_back(target);
        return target;
    }
    void TearDown() override
    {
        // The host gives up its target first, so that the releases below are the last ones and
        // each target ends while the gone list still exists.
        host.reset();
        for (CountedTarget* target : owned)
            target->Release();
    }

    std::vector<const CountedTarget*> gone;
    std::vector<CountedTarget*> owned;
    CountedTarget window{nullptr};
    StubView view;
    Holder<IViewHost> host;
};

TEST_F(HostFixture, RenderTargetIsHeldWithExactlyOneReference)
{
    Holder<IRenderTarget> out;
    // Before any target is set the read fails and leaves the holder empty, rather than succeeding
    // with null.
    EXPECT_EQ(host->getRenderTarget(out.put()), E_FAIL);
    EXPECT_EQ(out.get(), nullptr);
    EXPECT_EQ(host->getRenderTarget(nullptr), E_POINTER);
    // Null is refused and does not mean "clear": once a target is set it can only be replaced.
    EXPECT_EQ(host->setRenderTarget(nullptr), E_INVALIDARG);

    CountedTarget* first = newTarget();
    ASSERT_EQ(host->setRenderTarget(first), S_OK);
    // One reference is the test's and one the host's.
    EXPECT_EQ(first->references(), 2);
    // Setting the held target again neither frees it nor adds a reference.
    ASSERT_EQ(host->setRenderTarget(first), S_OK);
    EXPECT_EQ(first->references(), 2);
    EXPECT_EQ(host->setRenderTarget(nullptr), E_INVALIDARG);
    ASSERT_EQ(host->getRenderTarget(out.put()), S_OK);
    EXPECT_EQ(out.get(), first);
    // The third is the one handed out through the holder, which the caller has to release; it goes
    // before the swap below so that it does not blur the counts.
    EXPECT_EQ(first->references(), 3);
    out.reset();

    CountedTarget* second = newTarget();
    ASSERT_EQ(host->setRenderTarget(second), S_OK);
    // Replacing the target gives back the host's reference on the old one at once, not only when
    // the host ends.
    EXPECT_EQ(first->references(), 1);
    EXPECT_EQ(second->references(), 2);
}

TEST_F(HostFixture, LastReleaseLetsTheTargetGo)
{
    // The host holds the only reference: setting it again must not free it
    // between the release of the old and the reference of the new.
    auto* target = new CountedTarget(&gone);
    ASSERT_EQ(host->setRenderTarget(target), S_OK);
    ASSERT_EQ(host->setRenderTarget(target), S_OK);
    EXPECT_TRUE(gone.empty());
    EXPECT_EQ(target->references(), 1);
    host.reset();
    // Exactly one entry: the target was destroyed by the host's end and by nothing before it.
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0], target);
}

TEST_F(HostFixture, FacesShareOneWindowAndFlagsField)
{
    Holder<IViewHostWindow> windowFace;
    ASSERT_EQ(host->QueryInterface(iidOf<IViewHostWindow>(), reinterpret_cast<void**>(windowFace.put())), S_OK);
    Holder<IViewScale> scale;
    ASSERT_EQ(host->QueryInterface(iidOf<IViewScale>(), reinterpret_cast<void**>(scale.put())), S_OK);
    Holder<IUnknown> identity;
    ASSERT_EQ(host->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.put())), S_OK);
    // COM tells objects apart by their IUnknown pointer. An object with several interfaces has
    // several such bases, so it must always answer with the same one, here the one under
    // IViewScale.
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(scale.get()));

    EXPECT_EQ(host->getViewMask(), 0);
    // Written through one face and read through the other, in both directions, which would fail if
    // each face kept its own field.
    windowFace->setViewMask(0x5301);
    EXPECT_EQ(host->getViewMask(), 0x5301);
    host->setViewMask(7);
    EXPECT_EQ(windowFace->getViewMask(), 7);
    EXPECT_EQ(windowFace->getWindow(), static_cast<IUnknown*>(&window));

    void* other = nullptr;
    // The host has a render target but is not one, so asking for that interface must be refused.
    EXPECT_EQ(host->QueryInterface(iidOf<IRenderTarget>(), &other), E_NOINTERFACE);
}

TEST_F(HostFixture, DetachedHostForgetsTheViewButKeepsFlagsAndTarget)
{
    Holder<IViewScale> scale;
    ASSERT_EQ(host->QueryInterface(iidOf<IViewScale>(), reinterpret_cast<void**>(scale.put())), S_OK);
    ItemViewState state;
    ASSERT_EQ(scale->getNavigationState(&state), S_OK);
    EXPECT_EQ(state.state.scale, 500.0);
    // The value goes straight through to the view, as the next check shows, so the host has no
    // navigation state that could go stale.
    ASSERT_EQ(scale->setNavigationState({64.0, 3.0, 4.0}, {}), S_OK);
    EXPECT_EQ(view.state.scale, 64.0);
    std::int32_t w = 0, h = 0;
    ASSERT_EQ(scale->getImageSize(&w, &h), S_OK);
    EXPECT_EQ(w, 3072);

    CountedTarget* target = newTarget();
    ASSERT_EQ(host->setRenderTarget(target), S_OK);
    host->setViewMask(3);
    // From here the host must not touch the view, which may be destroyed while others still hold
    // references to the host.
    scale->detachView();

    // The window goes together with the view, but the flags and the target belong to the host
    // itself and stay usable.
    EXPECT_EQ(host->getWindow(), nullptr);
    EXPECT_EQ(host->getViewMask(), 3);
    Holder<IRenderTarget> held;
    EXPECT_EQ(host->getRenderTarget(held.put()), S_OK);
    EXPECT_EQ(held.get(), target);
    // Forwarded calls answer an error of their own instead of old values, so a caller can tell a
    // detached host from a view at rest.
    EXPECT_EQ(scale->getNavigationState(&state), E_UNEXPECTED);
    EXPECT_EQ(scale->setNavigationState({64.0, 3.0, 4.0}, {}), E_UNEXPECTED);
    EXPECT_EQ(scale->getImageSize(&w, &h), E_UNEXPECTED);
}

// A depth layer of 0..100 with no units, for the elevation scale.
class DepthLayerContent final : public OrthoScaleContent {
public:
    const void* projection() override { return this; }
    bool isGeoreferenced() override { return false; }
    HRESULT unitsText(std::u16string*) override { return E_FAIL; }
    std::int32_t layerKind() override { return kOrthoValueLayerKind; }
    HRESULT layerMinimum(double* out) override
    {
        *out = 0.0;
        return S_OK;
    }
    HRESULT layerMaximum(double* out) override
    {
        *out = 100.0;
        return S_OK;
    }
    HRESULT setDisplayRange(double, double) override { return S_OK; }
    HRESULT displayRange(double*, double*) override { return E_FAIL; }
    void drawColourBar(const ViewRect&) override {}
};

// A view made later at the same address must not find the handles the
// detached view left in the ortho overlays' caches.
TEST_F(HostFixture, DetachingForgetsTheWindowsOrthoOverlayEntries)
{
    auto content = std::make_shared<DepthLayerContent>();
    ElevationScaleOverlay overlay([&](const OrthoOverlayView&) { return content; }, [](std::uint32_t) {});
    OrthoOverlayView shown;
    // The window pointer is the cache key. It is kept in shown because getWindow() answers null
    // after the detach and the entry could then no longer be looked up.
    shown.key = host->getWindow();
    shown.rect = {0, 0, 400, 300};
    ASSERT_EQ(overlay.draw(shown, {}), S_OK);
    // Without this check the test would also pass if drawing had never made an entry.
    ASSERT_NE(overlay.entryOf(shown.key), nullptr);

    Holder<IViewScale> scale;
    ASSERT_EQ(host->QueryInterface(iidOf<IViewScale>(), reinterpret_cast<void**>(scale.put())), S_OK);
    // The overlay was never handed to the host, so the detach has to reach the cache without being
    // told which overlays drew this window.
    scale->detachView();
    EXPECT_EQ(overlay.entryOf(shown.key), nullptr);
}

// The navigators read the scale and the item centre through the same face
// and set them without touching the item's turn.
TEST_F(HostFixture, NavigatorsSeeTheViewStateAsScaleAndCentre)
{
    Holder<IViewNavigation2D> navigation;
    ASSERT_EQ(host->QueryInterface(iidOf<IViewNavigation2D>(), reinterpret_cast<void**>(navigation.put())), S_OK);
    EXPECT_EQ(navigation->getViewKind(), 0);
    NavigatorViewState state;
    ASSERT_EQ(navigation->getViewState(&state), S_OK);
    EXPECT_EQ(state.scale, 500.0);
    EXPECT_EQ(state.centreX, 1.0);
    EXPECT_EQ(state.centreY, 2.0);
    std::int32_t w = 0, h = 0;
    ASSERT_EQ(navigation->getClientSize(&w, &h), S_OK);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    // Copied before the call, since setViewState takes only a scale and a centre and the host must
    // supply the item's transform from the view's present state.
    const Affine2D turned = view.base;
    ASSERT_EQ(navigation->setViewState({550.0, 30.0, 40.0}, 100), S_OK);
    EXPECT_EQ(view.state, (ViewState2D{550.0, 30.0, 40.0}));
    EXPECT_EQ(view.base, turned);
    Holder<IUnknown> item;
    // Having no item is not an error: S_FALSE with an empty holder. After the detach below the
    // same question fails with E_UNEXPECTED, so the two cases stay apart.
    EXPECT_EQ(navigation->getCurrentItem(item.put()), S_FALSE);
    EXPECT_EQ(item.get(), nullptr);

    static_cast<IViewScale*>(navigation.get())->detachView();
    EXPECT_EQ(navigation->getViewState(&state), E_UNEXPECTED);
    EXPECT_EQ(navigation->setViewState({550.0, 30.0, 40.0}, 0), E_UNEXPECTED);
    EXPECT_EQ(navigation->getCurrentItem(item.put()), E_UNEXPECTED);
}

TEST(ImageViewHost, MadeWithoutAViewHasNoWindowAndRefusesForwardedCalls)
{
    Holder<IViewHost> host;
    EXPECT_EQ(createImageViewHost(nullptr, nullptr, nullptr), E_POINTER);
    // A missing window and view are allowed and give a host that behaves like a detached one; only
    // a missing output pointer is refused.
    ASSERT_EQ(createImageViewHost(host.put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(host->getWindow(), nullptr);
    Holder<IViewScale> scale;
    ASSERT_EQ(host->QueryInterface(iidOf<IViewScale>(), reinterpret_cast<void**>(scale.put())), S_OK);
    ItemViewState state;
    EXPECT_EQ(scale->getNavigationState(&state), E_UNEXPECTED);
}

// A view that logs what its redraw host told it.
class RecordingView final : public ImageRequestingView {
public:
    // The order of the entries matters as well as their number, since the test compares the whole
    // log.
    void redrawImage(bool erase) override { log.push_back(erase ? "redraw erase" : "redraw"); }
    bool busyIndicatorShown() const override { return busyShown; }
    void startBusyIndicator() override { log.push_back("busy"); }
    void reloadItemLayers() override { log.push_back("reload"); }
    void setItemLoadFailed(HRESULT result) override { failure = result; }
    // Only the level decides, so a test can make a request current or obsolete with one number.
    bool isItemRequestObsolete(std::uint32_t, std::int32_t level, std::int32_t, std::int32_t) override
    {
        return level != wantedLevel;
    }

    std::vector<std::string> log;
    bool busyShown = false;
    HRESULT failure = S_OK;
    std::int32_t wantedLevel = 2;
};

TEST(ImageViewRedrawHost, PassesTheLoadersNewsToTheView)
{
    RecordingView view;
    Holder<ITileRendererHost> host;
    ASSERT_EQ(createImageViewRedrawHost(host.put(), &view), S_OK);
    Holder<IImageRequester> requester;
    ASSERT_EQ(host->QueryInterface(iidOf<IImageRequester>(), reinterpret_cast<void**>(requester.put())), S_OK);

    // The log below comes about so: this call gives "redraw erase", the thumbnail nothing, the
    // colour request "busy", the depth request nothing because the indicator already shows, and
    // the loaded image "redraw" and then "reload".
    host->redraw(2, 0);
    // Only deep-zoom requests start the busy delay, and not while it shows.
    requester->onRequestQueued(0, 0, 0, 0, kImageKindThumbnail);
    requester->onRequestQueued(0, 0, 0, 0, kImageKindDeepZoomColour);
    view.busyShown = true;
    requester->onRequestQueued(0, 0, 0, 0, kImageKindDeepZoomDepth);
    requester->onImageLoaded(nullptr, 0, 1, 0, 0, 2);
    EXPECT_EQ(view.log, (std::vector<std::string>{"redraw erase", "busy", "redraw", "reload"}));

    // A dropped obsolete request is no failure.
    requester->onImageFailed(0, E_ABORT, 0, 0, 0);
    // E_ABORT must be held back from the view, while the next error passes through unchanged.
    EXPECT_EQ(view.failure, S_OK);
    requester->onImageFailed(0, E_OUTOFMEMORY, 0, 0, 0);
    EXPECT_EQ(view.failure, E_OUTOFMEMORY);

    // The view wants level 2, so a request for 2 is still needed and one for 3 is not; the host
    // passes the view's answer on as it is.
    EXPECT_FALSE(requester->isRequestObsolete(1, 2, 0, 0));
    EXPECT_TRUE(requester->isRequestObsolete(1, 3, 0, 0));
}

TEST(ImageViewRedrawHost, NotificationsAfterTheViewWentDoNothing)
{
    // The loader may report after the window was destroyed; a cleared
    // view pointer must turn every notification into nothing.
    RecordingView view;
    Holder<ITileRendererHost> host;
    ASSERT_EQ(createImageViewRedrawHost(host.put(), &view), S_OK);
    Holder<IImageRequester> requester;
    ASSERT_EQ(host->QueryInterface(iidOf<IImageRequester>(), reinterpret_cast<void**>(requester.put())), S_OK);
    // The requester was fetched before, as a loader would have it, and its reference keeps the
    // host alive after the view is cut off.
    detachImageRequester(host.get());

    host->redraw(1, 0);
    // Late news is answered with S_OK, so the loader does not take a closed view for a failure of
    // its own.
    EXPECT_EQ(requester->onRequestQueued(0, 0, 0, 0, kImageKindDeepZoomColour), S_OK);
    EXPECT_EQ(requester->onImageLoaded(nullptr, 0, 2, 0, 0, 2), S_OK);
    EXPECT_EQ(requester->onImageFailed(0, E_FAIL, 0, 0, 0), S_OK);
    EXPECT_TRUE(view.log.empty());
    EXPECT_EQ(view.failure, S_OK);
    // Level 2 is the one this view still wants, so true can only come from the missing view: with
    // nobody to show an image, each request counts as obsolete and can be dropped.
    EXPECT_TRUE(requester->isRequestObsolete(1, 2, 0, 0));
    // Null is accepted, so a caller may detach without first asking whether a host was made.
    detachImageRequester(nullptr);
}

} // namespace
} // namespace vm
