#include "applications/ui/views2d/ray_sight_tool.h"

#include "applications/document/component/component.h"
#include "applications/ui/views2d/image_view_tool_host.h"
#include "applications/ui/views2d/tests/overlay_test_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

using testing::OverlayTestEntry;

// The registry's views as the tool reads them: entries with a window and
// a shown input, the display flags and a count of redraws.
class FakeRegistry final : public ComObject<FakeRegistry, IImageViewRegistry> {
public:
    void invalidateImageViews() override { ++redraws; }
    void refreshImageViews() override {}
    void invalidateAdjacentViews(std::int32_t) override {}
    HRESULT registerImageView(std::int32_t*, IUnknown*, IImageViewStateProvider*, std::int32_t) override
    {
        return E_NOTIMPL;
    }
    HRESULT unregisterImageView(std::int32_t) override { return E_NOTIMPL; }
    HRESULT addRegistryListener(IImageViewOverlayDrawer*) override { return E_NOTIMPL; }
    bool removeRegistryListener(const IID&) override { return false; }
    HRESULT updateImageView(std::int32_t, const ImageViewContext&) override { return E_NOTIMPL; }
    HRESULT paintViewOverlays(std::int32_t, ImageDrawContext*) override { return E_NOTIMPL; }
    void onRegistryAppEvent(std::uint32_t, void*) override {}
    std::uint32_t getViewDisplayFlags() override { return flags; }
    void setViewDisplayFlags(std::uint32_t value) override { flags = value; }
    std::int32_t getImageViewCount() override { return static_cast<std::int32_t>(views.size()); }
    HRESULT getImageViewEntry(std::int32_t index, ImageViewContext* out) override
    {
        if (index < 0 || index >= getImageViewCount())
            return E_INVALIDARG;
        *out = views[static_cast<std::size_t>(index)];
        return S_OK;
    }

    std::vector<ImageViewContext> views;
    std::uint32_t flags = 0x1;
    int redraws = 0;
};

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr double kZoom = 300.0;

// Distortion-free cameras of focal 1 looking down +z, camera i with input
// key 10 + i, centred at (i, 0, 0) apart from the last, which shares camera
// 0's centre. Each input has a view, window i, in registry position i; a
// 3072 x 2048 photograph shown at zoom 300 about (200, 150).
struct RaySightFixture : ::testing::Test {
    static constexpr int kCameras = 3;

    void SetUp() override
    {
        Holder<IInputRecordTable> table;
        ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
        Holder<IComponent> component;
        ASSERT_EQ(S_OK, createComponent(GUID_NULL, 0x100, kCameras, 0, 0, 0, table.get(), component.put()));
        ASSERT_EQ(S_OK, (createObject<OverlayTestEntry, OverlayTestEntry>(entry.put())));
        for (int i = 0; i < kCameras; ++i) {
            CameraRecord camera{};
            camera.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
            camera.translation = {i + 1 == kCameras ? 0.0 : -static_cast<double>(i), 0.0, 0.0};
            camera.intrinsics.focal = 1.0;
            camera.intrinsics.aspect = 1.0;
            camera.inputIndex = static_cast<std::uint32_t>(10 + i);
            ASSERT_EQ(S_OK, component->setCamera(static_cast<std::uint32_t>(i), camera));
            entry->cameraByKey[10 + static_cast<std::uint32_t>(i)] = static_cast<std::uint32_t>(i);
        }
        entry->component = component;
        ASSERT_EQ(S_OK, (createObject<FakeRegistry, FakeRegistry>(registry.put())));
        for (int i = 0; i < kCameras; ++i) {
            ImageViewContext view;
            view.window = window(i);
            view.imageIndex = 10 + i;
            registry->views.push_back(view);
        }
        RaySightSources sources;
        sources.currentComponent = [this](IComponentEntry** out) {
            *out = entry ? Holder<IComponentEntry>(entry.get()).detach() : nullptr;
            return entry ? S_OK : E_FAIL;
        };
        sources.viewImage = [this](IUnknown* view, RaySightViewImage* out) {
            for (int i = 0; i < kCameras; ++i)
                if (view == window(i)) {
                    out->input = 10 + i;
                    out->noImage = false;
                    // Pixels to normalised coordinates: the view matrix undone.
                    const double m[6] = {1.0 / kZoom, 0.0, -200.0 / kZoom, 0.0, 1.0 / kZoom, -150.0 / kZoom};
                    std::copy(m, m + 6, out->toNormalised);
                    return true;
                }
            return false;
        };
        ASSERT_EQ(S_OK, createRaySightTool(sources, registry.get(), tool.put()));
    }

    IUnknown* window(int i) { return reinterpret_cast<IUnknown*>(&windows[i]); }

    ImageViewDrawState stateOf(int i)
    {
        ImageViewDrawState state;
        state.window = window(i);
        state.inputKey = static_cast<std::uint32_t>(10 + i);
        state.a = kZoom;
        state.d = kZoom;
        state.tx = 200.0;
        state.ty = 150.0;
        state.zoom = kZoom;
        state.panX = 200.0;
        state.panY = 150.0;
        state.imageWidth = 3072;
        state.imageHeight = 2048;
        state.client = {0, 0, kWidth, kHeight};
        return state;
    }

    // Draws view i into a fresh buffer; the result and the pixels.
    HRESULT drawView(int i, std::vector<std::uint32_t>& pixels)
    {
        pixels.assign(kWidth * kHeight, 0u);
        ImageOverlayDrawing drawing;
        drawing.overlay = {pixels.data(), kWidth, kHeight};
        return tool->draw(stateOf(i), drawing);
    }

    // Points the cursor at the normalised point (x, y) of view i.
    void pointAt(int i, double x, double y)
    {
        ASSERT_EQ(S_OK, tool->mouseMove(kRaySightPointerFlag, static_cast<std::int32_t>(std::lround(x * kZoom + 200.0)),
                                        static_cast<std::int32_t>(std::lround(y * kZoom + 150.0)), window(i)));
    }

    Holder<OverlayTestEntry> entry;
    Holder<FakeRegistry> registry;
    Holder<RaySightTool> tool;
    int windows[kCameras] = {};
};

struct Drawn {
    int count = 0;
    int minRow = 1 << 30, maxRow = -1, minColumn = 1 << 30, maxColumn = -1;
    std::vector<std::uint32_t> colours;
};

Drawn drawnOf(const std::vector<std::uint32_t>& pixels)
{
    Drawn d;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (const std::uint32_t p = pixels[static_cast<std::size_t>(x + kWidth * y)]) {
                ++d.count;
                d.minRow = std::min(d.minRow, y);
                d.maxRow = std::max(d.maxRow, y);
                d.minColumn = std::min(d.minColumn, x);
                d.maxColumn = std::max(d.maxColumn, x);
                if (std::find(d.colours.begin(), d.colours.end(), p) == d.colours.end())
                    d.colours.push_back(p);
            }
    return d;
}

TEST_F(RaySightFixture, PointerMovesStoreTheCursorAndRedraw)
{
    EXPECT_EQ(-1, tool->cursorCamera());
    // Without flag bit 0, or over no image, the event is not the tool's.
    EXPECT_EQ(S_FALSE, tool->mouseMove(0, 230, 160, window(0)));
    int other = 0;
    EXPECT_EQ(S_FALSE, tool->mouseMove(kRaySightPointerFlag, 230, 160, reinterpret_cast<IUnknown*>(&other)));
    EXPECT_EQ(0, registry->redraws);

    EXPECT_EQ(S_OK, tool->mouseMove(kRaySightPointerFlag, 230, 160, window(1)));
    EXPECT_EQ(1, tool->cursorCamera());
    EXPECT_NEAR(0.1, tool->cursorX(), 1e-15);
    EXPECT_NEAR(10.0 / 300.0, tool->cursorY(), 1e-15);
    EXPECT_EQ(1, registry->redraws);
    // The same place again changes nothing; a button event moves but is
    // never consumed.
    EXPECT_EQ(S_OK, tool->mouseMove(kRaySightPointerFlag, 230, 160, window(1)));
    EXPECT_EQ(1, registry->redraws);
    EXPECT_EQ(S_FALSE, tool->mouseButton(kRaySightPointerFlag, 231, 160, window(1)));
    EXPECT_EQ(2, registry->redraws);

    tool->mouseEnter();
    EXPECT_EQ(0x1u | ImageViewDisplay::RayOfSight, registry->flags);
    tool->mouseLeave();
    EXPECT_EQ(0x1u, registry->flags);
    EXPECT_EQ(-1, tool->cursorCamera());
    std::vector<std::uint32_t> pixels;
    EXPECT_EQ(S_FALSE, drawView(0, pixels));
}

// A world point (0.3, 0.05, 2): at (0.15, 0.025) in camera 0 and at
// (−0.35, 0.025) in camera 1. With the cursor on it in view 0, view 1 gets
// the horizontal line through its projection in view 1's colours, and view
// 0 the line from the cursor towards camera 1, in the same colours.
TEST_F(RaySightFixture, LinesPassThroughTheTrueProjection)
{
    pointAt(0, 0.15, 0.025);
    std::vector<std::uint32_t> pixels;
    ASSERT_EQ(S_OK, drawView(1, pixels));
    const Drawn inOther = drawnOf(pixels);
    ASSERT_GT(inOther.count, 0);
    const int row = static_cast<int>(std::lround(0.025 * kZoom + 150.0));
    EXPECT_GE(inOther.minRow, row - 1);
    EXPECT_LE(inOther.maxRow, row + 1);
    // The projection's column (−0.35 → 95) lies within the drawn span.
    EXPECT_LE(inOther.minColumn, 95);
    EXPECT_GE(inOther.maxColumn, 95);
    // The drawn part ends 10 % beyond the image's 300 pixels.
    EXPECT_GE(inOther.minColumn, 50 - 30);
    EXPECT_LE(inOther.maxColumn, 350 + 30);
    const RaySightColours colours = raySightColours(1);
    EXPECT_EQ(2u, inOther.colours.size());
    for (std::uint32_t c : inOther.colours)
        EXPECT_TRUE(c == colours.line || c == colours.second);

    // The cursor's own view: camera 2 shares camera 0's centre and adds
    // nothing; camera 1's line runs through the cursor.
    ASSERT_EQ(S_OK, drawView(0, pixels));
    const Drawn own = drawnOf(pixels);
    ASSERT_GT(own.count, 0);
    EXPECT_GE(own.minRow, row - 1);
    EXPECT_LE(own.maxRow, row + 1);
    EXPECT_LE(own.minColumn, 245);
    EXPECT_GE(own.maxColumn, 245);
    EXPECT_EQ(2u, own.colours.size());

    // View 2 shares the cursor camera's centre: E is empty, nothing shows.
    ASSERT_EQ(S_OK, drawView(2, pixels));
    EXPECT_EQ(0, drawnOf(pixels).count);
}

TEST_F(RaySightFixture, ASingleViewDrawsNothingInItself)
{
    registry->views.resize(1);
    pointAt(0, 0.15, 0.025);
    std::vector<std::uint32_t> pixels;
    EXPECT_EQ(S_OK, drawView(0, pixels));
    EXPECT_EQ(0, drawnOf(pixels).count);
}

TEST_F(RaySightFixture, TheNinthViewTakesTheFirstColours)
{
    // Eight free entries before view 1's, which now sits at position 8.
    ImageViewContext view1 = registry->views[1];
    registry->views[1] = ImageViewContext{};
    registry->views.resize(8);
    registry->views.push_back(view1);
    pointAt(0, 0.15, 0.025);
    std::vector<std::uint32_t> pixels;
    ASSERT_EQ(S_OK, drawView(1, pixels));
    const Drawn drawn = drawnOf(pixels);
    ASSERT_GT(drawn.count, 0);
    const RaySightColours first = raySightColours(0);
    for (std::uint32_t c : drawn.colours)
        EXPECT_TRUE(c == first.line || c == first.second);
}

TEST_F(RaySightFixture, DrawRequestsItCannotServe)
{
    pointAt(0, 0.15, 0.025);
    std::vector<std::uint32_t> pixels(kWidth * kHeight, 0u);
    ImageOverlayDrawing drawing;
    drawing.overlay = {pixels.data(), kWidth, kHeight};
    ImageViewDrawState state = stateOf(1);
    state.requestKind = 1;
    EXPECT_EQ(S_FALSE, tool->draw(state, drawing));
    state = stateOf(1);
    state.itemKind = kInputImageItemKind + 1;
    EXPECT_EQ(E_FAIL, tool->draw(state, drawing));
    state = stateOf(1);
    state.inputKey = 99; // no camera
    EXPECT_EQ(S_FALSE, tool->draw(state, drawing));
    entry = nullptr;
    EXPECT_EQ(E_FAIL, tool->draw(stateOf(1), drawing));
    EXPECT_EQ(0, drawnOf(pixels).count);
}

// In the views' handler group the tool takes only hovering moves over an
// image, and a taken move places the cursor.
TEST_F(RaySightFixture, HandlerTakesHoveringMovesOverImages)
{
    int elsewhere = 0;
    const struct {
        IUnknown* host;
        std::uint32_t kind;
        std::uint32_t modifiers;
        std::uint32_t priority;
    } cases[] = {
        {window(1), ViewInputKind::Move, 0, kRaySightHoverPriority},
        {window(1), ViewInputKind::Move, ViewInputModifier::Shift, kRaySightHoverPriority},
        {window(1), ViewInputKind::Move, ViewInputModifier::LeftButton, ViewInputPriority::NotInterested},
        {window(1), ViewInputKind::Move, ViewInputModifier::MiddleButton, ViewInputPriority::NotInterested},
        {window(1), ViewInputKind::Click, 0, ViewInputPriority::NotInterested},
        {window(1), ViewInputKind::Wheel, 0, ViewInputPriority::NotInterested},
        {reinterpret_cast<IUnknown*>(&elsewhere), ViewInputKind::Move, 0, ViewInputPriority::NotInterested},
    };
    for (const auto& c : cases) {
        ViewInputEvent event;
        event.host = c.host;
        event.kind = c.kind;
        event.modifiers = c.modifiers;
        std::uint32_t priority = 77;
        ASSERT_EQ(S_OK, tool->getPriority(&event, &priority));
        EXPECT_EQ(c.priority, priority) << c.kind << " " << c.modifiers;
    }
    EXPECT_EQ(E_POINTER, tool->getPriority(nullptr, nullptr));
    EXPECT_FALSE(tool->wantsCapture());

    ViewInputEvent move;
    move.host = window(1);
    move.kind = ViewInputKind::Move;
    move.x = 230;
    move.y = 150;
    EXPECT_EQ(S_OK, tool->begin(&move));
    EXPECT_EQ(S_FALSE, tool->process(&move));
    EXPECT_EQ(1, tool->cursorCamera());
    EXPECT_NEAR(0.1, tool->cursorX(), 1e-15);
    EXPECT_EQ(1, registry->redraws);
}

// The command stops the tool by its identifier through the views' host.
TEST_F(RaySightFixture, TheHostStopsTheToolByItsIdentifier)
{
    ImageViewToolHost host(registry.get());
    ASSERT_EQ(S_OK, host.push(tool.get()));
    EXPECT_EQ(S_FALSE, host.stop(GUID_NULL));
    EXPECT_EQ(S_OK, host.stop(kRaySightToolId));
    EXPECT_EQ(0u, host.toolCount());
    EXPECT_EQ(E_POINTER, tool->getToolIdentifier(nullptr));
}

// The views' enter and leave reach the ray-of-sight tools on the host, and
// only them.
TEST_F(RaySightFixture, ThePointerCrossingAViewReachesTheToolOnTheHost)
{
    ImageViewToolHost host(registry.get());
    EXPECT_EQ(S_FALSE, raySightPointerCrossed(host, true));
    EXPECT_EQ(0x1u, registry->flags);
    ASSERT_EQ(S_OK, host.push(tool.get()));
    ASSERT_EQ(S_OK, tool->mouseMove(kRaySightPointerFlag, 230, 160, window(1)));
    EXPECT_EQ(S_OK, raySightPointerCrossed(host, true));
    EXPECT_EQ(0x1u | ImageViewDisplay::RayOfSight, registry->flags);
    EXPECT_EQ(1, tool->cursorCamera());
    EXPECT_EQ(S_OK, raySightPointerCrossed(host, false));
    EXPECT_EQ(0x1u, registry->flags);
    EXPECT_EQ(-1, tool->cursorCamera()) << "leaving forgets the cursor";
    ASSERT_EQ(S_OK, host.stop(kRaySightToolId));
    registry->flags = 0x1u | ImageViewDisplay::RayOfSight;
    EXPECT_EQ(S_FALSE, raySightPointerCrossed(host, false));
    EXPECT_EQ(0x1u | ImageViewDisplay::RayOfSight, registry->flags) << "a stopped tool hears nothing";
}

} // namespace
} // namespace vm
