/*
 * Places image views on a simulated screen and checks how the ports link them to the registry.
 * Hooks supply each window's image index and screen origin, the ports turn a view's state into an
 * entry in screen pixels, and painting a view asks the registered drawer for a pair overlay with
 * its neighbour. A view is created, sized, given content and then shown through the ports, and it
 * is hidden again before it is destroyed. The dashboard test uses a bare window and target
 * instead, where an entry comes from an item hook.
 */
#include "applications/ui/image_view_registry_ports.h"

#include "applications/render/scene/view_input.h"
#include "applications/ui/testing/pane_window.h"
#include "applications/ui/views2d/tile_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace vm {
namespace {

using testing::PaneWindow;

// The views are created with a dispatcher, but the tests send no input, so its answers matter only
// as success codes.
class NullDispatcher final : public ClientInputDispatcher {
public:
    HRESULT onMouse(IUnknown*, std::uint32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT onWheel(IUnknown*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT onKey(IUnknown*, std::uint32_t, std::uint32_t) override { return S_OK; }
};

// A photograph of fixed size with its layer in memory.
class Photo final : public InputImageSource {
public:
    Photo()
    {
        EXPECT_EQ(createTiledImage(layer.put(), kTileKindColour), S_OK);
        // The layer has the same 3072 x 2048 size that imageSize reports, so both descriptions of
        // the photograph agree.
        setTiledImageContent(layer.get(), u"layer", 3072, 2048, nullptr, 0);
    }
    std::uint32_t key() override { return 0; }
    // Bitmap requests fail, which leaves the layer from getLayerSource as the only pixels this
    // photograph offers.
    HRESULT requestBitmap(IImageRequester*, std::uint32_t, ILoaderImage**) override { return E_FAIL; }
    HRESULT getLayerSource(IImageRequester*, std::uint32_t, ITiledImage** out) override { return layer.copyTo(out); }
    HRESULT imageSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = 3072;
        *h = 2048;
        return S_OK;
    }
    HRESULT drawCaption(const ItemViewState&, PixelBuffer) override { return S_OK; }
    Affine2D viewTransform() override { return {}; }
    HRESULT onKey(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, bool* handled) override
    {
        *handled = false;
        return S_OK;
    }
    Holder<ITiledImage> layer;
};

// One drawPairOverlay call reduced to plain numbers. The defaulted equality lets a whole recorded
// list be compared with an expected one.
struct PairCall {
    std::int32_t self;
    std::int32_t other;
    std::int32_t side;
    std::int32_t width;
    bool operator==(const PairCall&) const = default;
};

class PairRecorder final : public ComObject<PairRecorder, IImageViewOverlayDrawer> {
public:
    HRESULT drawImageOverlay(const ImageViewContext&, ImageDrawContext*) override { return S_OK; }
    HRESULT drawPairOverlay(const ImageViewContext& view, const ImageViewContext& other, std::int32_t side,
                            ImageDrawContext* paint) override
    {
        // A width of -1 records a call that came without a draw context, so it cannot pass for the
        // 400 the test expects.
        calls.push_back({view.imageIndex, other.imageIndex, side, paint ? paint->width : -1});
        return S_OK;
    }
    HRESULT onEvent(std::uint32_t, void*, bool* repaint) override
    {
        *repaint = false;
        return S_OK;
    }
    std::vector<PairCall> calls;
};

// Two views of 400 × 300 in a row on the screen, the second `gap` pixels
// to the right of the first.
struct TwoViews {
    explicit TwoViews(std::int32_t gap)
    {
        EXPECT_EQ(S_OK, createImageViewRegistry(registry.put()));
        EXPECT_EQ(S_OK, (createObject<IImageViewOverlayDrawer, PairRecorder>(recorder.put())));
        // The recorder listens before the first view is painted, so no pair call can slip past it.
        EXPECT_EQ(S_OK, registry->addRegistryListener(recorder.get()));
        ImageViewRegistryHooks hooks;
        // The hooks read the maps when they are called, so a test can fill in shownInput after
        // construction. A window without an entry gives -1, meaning it shows no image.
        hooks.imageIndex = [this](IUnknown* window) {
            const auto it = shownInput.find(window);
            return it == shownInput.end() ? -1 : it->second;
        };
        hooks.clientToScreen = [this](IUnknown* window, CursorPosition p) {
            // Indexing the map adds a value-initialised origin for an unknown window, so both
            // origins are set below before the views start asking.
            const CursorPosition origin = screenOrigin[window];
            return CursorPosition{p.x + origin.x, p.y + origin.y};
        };
        ports = std::make_unique<ImageViewRegistryPorts>(registry.get(), hooks);
        screenOrigin[windows[0].windowObject()] = {10, 20};
        // The first view covers 10 to 410 on the screen. With a gap of 5 the second therefore
        // starts at 415.
        screenOrigin[windows[1].windowObject()] = {10 + 400 + gap, 20};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(views[i].onCreate(&windows[i], &dispatcher), S_OK);
            views[i].setClientRect({0, 0, 400, 300});
            views[i].setContentItem(std::make_shared<InputImageItem>(&photo));
            // This paint happens while the view is not yet registered, so it leaves no pair call
            // in the recorder.
            views[i].paint();
        }
    }
    ~TwoViews()
    {
        for (ImageView2D& view : views) {
            // Hiding takes the view out of the registry while the ports still exist. The call can
            // also meet a view that a test has already hidden, so it has to bear repetition.
            view.setShown(false, ports.get());
            view.onDestroy();
        }
    }
    // The cast holds because the constructor creates the drawer as a PairRecorder.
    PairRecorder& pairs() { return *static_cast<PairRecorder*>(recorder.get()); }

    // The order of the members matters, because they are destroyed from the bottom up: the views
    // go first, then the photo, dispatcher and windows they were given by plain pointer, then the
    // ports, and the registry behind the ports last.
    Holder<IImageViewRegistry> registry;
    Holder<IImageViewOverlayDrawer> recorder;
    std::map<IUnknown*, std::int32_t> shownInput;
    std::map<IUnknown*, CursorPosition> screenOrigin;
    std::unique_ptr<ImageViewRegistryPorts> ports;
    PaneWindow windows[2];
    NullDispatcher dispatcher;
    Photo photo;
    ImageView2D views[2];
};

TEST(ImageViewRegistryPorts, ViewsSideBySideAreNeighboursOnlyWhenCloseAndShowingImages)
{
    struct Case {
        std::int32_t gap;
        std::int32_t secondInput;
        bool neighbours;
    };
    // Gaps of 0 and 4 pixels still count as touching and 5 does not. The last case has a gap of 2,
    // close enough, so only the missing image (-1) can keep the views apart.
    const Case cases[] = {{0, 7, true}, {4, 7, true}, {5, 7, false}, {2, -1, false}};
    for (const Case& c : cases) {
        TwoViews pane(c.gap);
        pane.shownInput[pane.windows[0].windowObject()] = 3;
        pane.shownInput[pane.windows[1].windowObject()] = c.secondInput;
        // The second view is shown first, so it is already registered when the first one appears.
        // Its window's repaints then tell whether the first view found it as a neighbour.
        ASSERT_EQ(pane.views[1].setShown(true, pane.ports.get()), S_OK);
        ASSERT_EQ(pane.views[0].setShown(true, pane.ports.get()), S_OK);

        // The registry keeps the view's record in screen pixels.
        ImageViewContext entry;
        ASSERT_EQ(pane.registry->getImageViewEntry(pane.views[0].registrationId(), &entry), S_OK);
        EXPECT_EQ(entry.imageIndex, 3);
        // Client coordinates are moved by the window origin (10, 20): left 0 becomes 10 and right
        // 400 becomes 410. The horizontal translation gains the same 10, while the scale stays as
        // it is.
        EXPECT_EQ(entry.rect.left, 10);
        EXPECT_EQ(entry.rect.top, 20);
        EXPECT_EQ(entry.rect.right, 410);
        EXPECT_EQ(entry.scale, pane.views[0].viewState().scale);
        EXPECT_EQ(entry.translateX, pane.views[0].viewState().offsetX + 10);

        // Showing the first view repaints the second when they touch.
        EXPECT_EQ(pane.windows[1].repaints() > 0, c.neighbours) << "gap " << c.gap;
        pane.views[0].paint();
        // Only the first view is painted, so a touching pair gives exactly one call: image 3 with
        // the other image to its right, on a surface 400 wide.
        const std::vector<PairCall> expected = c.neighbours ? std::vector<PairCall>{{3, c.secondInput,
                                                                                     ImageViewSide::Right, 400}}
                                                            : std::vector<PairCall>{};
        EXPECT_EQ(pane.pairs().calls, expected) << "gap " << c.gap;
    }
}

TEST(ImageViewRegistryPorts, HiddenViewsLeaveTheRegistry)
{
    TwoViews pane(0);
    pane.shownInput[pane.windows[0].windowObject()] = 3;
    pane.shownInput[pane.windows[1].windowObject()] = 4;
    ASSERT_EQ(pane.views[0].setShown(true, pane.ports.get()), S_OK);
    ASSERT_EQ(pane.views[1].setShown(true, pane.ports.get()), S_OK);
    // The id is taken while the view is still registered, so the entry can be looked up after the
    // view has left.
    const std::int32_t second = pane.views[1].registrationId();
    ASSERT_EQ(pane.views[1].setShown(false, pane.ports.get()), S_OK);
    ImageViewContext entry;
    ASSERT_EQ(pane.registry->getImageViewEntry(second, &entry), S_OK);
    // The lookup itself still succeeds for an id that has left; the null window is what marks the
    // entry as empty.
    EXPECT_EQ(entry.window, nullptr);
    pane.views[0].paint();
    EXPECT_TRUE(pane.pairs().calls.empty());
}

// A map view: one window, several items, each registration its own item.
class ItemsTarget final : public NavigationTarget2D {
public:
    HRESULT getNavigationState(ItemViewState*) override
    {
        ADD_FAILURE() << "a dashboard registration reads its item, not the view";
        return E_FAIL;
    }
    HRESULT setNavigationState(const ViewState2D&, const Affine2D&) override { return S_OK; }
};

TEST(ImageViewRegistryPorts, DashboardRegistrationsReportTheirOwnItems)
{
    Holder<IImageViewRegistry> registry;
    ASSERT_EQ(S_OK, createImageViewRegistry(registry.put()));
    std::vector<std::int32_t> asked;
    ImageViewRegistryHooks hooks;
    // The scale encodes the item, 1024 for item 0 and 3072 for item 2, so an entry shows which
    // item it was read from. Items above 2 are refused.
    hooks.itemState = [&](IUnknown*, std::int32_t item, ItemViewState* out) {
        asked.push_back(item);
        if (item > 2)
            return E_UNEXPECTED;
        out->kind = kItemViewPlaced;
        out->client = {0, 0, 400, 300};
        out->state.scale = 1024.0 * (item + 1);
        return S_OK;
    };
    ImageViewRegistryPorts ports(registry.get(), hooks);
    PaneWindow window;
    ItemsTarget target;
    // Both registrations share one window and one target and differ only in the item, 0 and 2, yet
    // they must get separate ids.
    const std::int32_t base = ports.registerView(window.windowObject(), &target, 0);
    const std::int32_t current = ports.registerView(window.windowObject(), &target, 2);
    ASSERT_GE(base, 0);
    ASSERT_GE(current, 0);
    ASSERT_NE(base, current);
    ImageViewContext entry;
    ASSERT_EQ(S_OK, registry->getImageViewEntry(base, &entry));
    EXPECT_EQ(kDashboardViewSubKind, entry.subKind);
    EXPECT_EQ(1024.0, entry.scale);
    // No imageIndex hook is set in this test, and the entry then carries -1.
    EXPECT_EQ(-1, entry.imageIndex);
    ASSERT_EQ(S_OK, registry->getImageViewEntry(current, &entry));
    EXPECT_EQ(3072.0, entry.scale);
    // Each registration selected its own item when it was read.
    EXPECT_NE(std::find(asked.begin(), asked.end(), 2), asked.end());
    // Repainting the neighbours reads the registration's item again.
    asked.clear();
    ports.repaintAdjoining(current);
    // The list was emptied just before, so an exact match proves a single read of item 2 and none
    // of item 0.
    EXPECT_EQ(std::vector<std::int32_t>{2}, asked);
    ports.unregisterView(base);
    ports.unregisterView(current);
}

} // namespace
} // namespace vm
