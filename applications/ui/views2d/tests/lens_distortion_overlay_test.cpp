/*
 * Runs the lens distortion overlay both as a drawer and as an input handler, with its surroundings
 * replaced by lambdas and recorders. The fixture supplies a component with one camera, a view and
 * a draw state. Drawing leaves its results in three places the tests read: the normalised lines
 * reported through a hook, the pixel buffer and the recorded texts. Drags go through priority,
 * begin, process and end in that order and change the offset or angle the overlay holds, so a draw
 * after a move shows the shifted grid. Two tests need no fixture and check the sample count and
 * the image rectangle alone.
 */
#include "applications/ui/views2d/lens_distortion_overlay.h"

#include "applications/app/services/scene_pick_handler.h"
#include "applications/core/resources/string_resources.h"
#include "applications/document/component/component.h"
#include "applications/ui/views2d/tests/overlay_painter_recorder.h"
#include "applications/ui/views2d/tests/overlay_test_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::OverlayRecorder;
using testing::OverlayTestEntry;

constexpr std::uint32_t kInputKey = 10;

// An image view's window: its interaction state and its repaints.
class FakeLensView final : public ComObject<FakeLensView, IExclusiveModeState, IViewWindow> {
public:
    std::uint32_t getModeState() override { return modeState; }
    HRESULT invalidateView(bool erase) override
    {
        invalidations.push_back(erase);
        return S_OK;
    }
    HRESULT getCursorPosition(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
    // 1 is the state in which the overlay claims a drag; the test row with 2 gets priority 0.
    std::uint32_t modeState = 1;
    std::vector<bool> invalidations;
};

struct GridLine {
    double x0, y0, x1, y1;
    int samples;
};

// A 3072 x 2048 photograph of a distortion-free camera with focal 1, shown
// at zoom 300 about (200, 150) of a 400 x 300 client at the window origin.
struct LensOverlayFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, testing::makeOneCameraEntry(kInputKey, {}, entry));
        ASSERT_EQ(S_OK, (createObject<FakeLensView, FakeLensView>(view.put())));

        LensOverlaySources sources;
        sources.distortionShown = [this] { return shown; };
        // The pointer is detached from a temporary holder, so the caller receives a reference of
        // its own and the fixture keeps its entry. An empty entry answers S_OK with null, so the
        // overlay has to look at the pointer and not just at the result.
        sources.currentComponent = [this](IComponentEntry** out) {
            *out = entry ? Holder<IComponentEntry>(entry.get()).detach() : nullptr;
            return S_OK;
        };
        // A drag is measured against these numbers and not against the draw state's zoom of 300:
        // 100 pixels make one normalised unit, and (200, 150) is the client centre.
        sources.viewInfo = [](IUnknown*, LensViewInfo* out) {
            *out = {100.0, 200.0, 150.0};
            return true;
        };
        sources.lineDrawn = [this](double x0, double y0, double x1, double y1, int samples) {
            lines.push_back({x0, y0, x1, y1, samples});
        };
        ASSERT_EQ(S_OK, createLensDistortionOverlay(sources, 0, overlay.put()));

        // The matrix takes normalised coordinates to pixels as x · 300 + 200 and y · 300 + 150, so
        // the photograph covers (50, 50) to (350, 250) and fits inside the 400 x 300 buffer.
        state.inputKey = kInputKey;
        state.a = 300.0;
        state.d = 300.0;
        state.tx = 200.0;
        state.ty = 150.0;
        state.zoom = 300.0;
        state.panX = 200.0;
        state.panY = 150.0;
        state.imageWidth = 3072;
        state.imageHeight = 2048;
        state.client = {0, 0, 400, 300};
        pixels.assign(400 * 300, 0u);
    }
    HRESULT draw() { return overlay->draw(state, {&recorder, &recorder, {pixels.data(), 400, 300}}); }
    ViewInputEvent event(std::uint32_t kind, std::uint32_t modifiers, std::int32_t x, std::int32_t y)
    {
        ViewInputEvent e;
        e.host = static_cast<IExclusiveModeState*>(view.get());
        e.kind = kind;
        e.modifiers = modifiers;
        e.x = x;
        e.y = y;
        return e;
    }
    // A drag through the handler as the router runs it.
    void drag(std::uint32_t modifiers, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
    {
        ViewInputEvent start = event(ViewInputKind::Press, modifiers, x0, y0);
        std::uint32_t priority = 0;
        // The ASSERT macros leave only this helper, so a failed step skips the rest of the drag
        // while the calling test goes on.
        ASSERT_EQ(S_OK, overlay->getPriority(&start, &priority));
        ASSERT_EQ(kLensHandlerPriority, priority);
        ASSERT_EQ(S_OK, overlay->begin(&start));
        ViewInputEvent moved = event(ViewInputKind::Move, modifiers, x1, y1);
        ASSERT_EQ(S_OK, overlay->process(&moved));
        ASSERT_EQ(S_OK, overlay->end(start.host));
    }

    Holder<OverlayTestEntry> entry;
    Holder<FakeLensView> view;
    Holder<LensDistortionOverlay> overlay;
    bool shown = true;
    ImageViewDrawState state;
    OverlayRecorder recorder;
    std::vector<GridLine> lines;
    std::vector<std::uint32_t> pixels;
};

TEST(LensGrid, SamplesFollowTheZoomWithinTheirBounds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The count is a tenth of the zoom with the fraction dropped, held to 10 to 2000: 109 gives
    // 10, 500 gives 50, and 30000 would give 3000 but stops at 2000. NaN must end at the lower
    // bound, since converting it to an integer is undefined.
    const struct {
        double zoom;
        int samples;
    } cases[] = {{50, 10}, {109, 10}, {500, 50}, {30000, 2000}, {-400, 10}, {1e300, 2000}, {nan, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(c.samples, lensGridSamples(c.zoom)) << c.zoom;
}

TEST(LensGrid, TheImageRectangleTakesTheLargerSideAsUnit)
{
    // Both sides are divided by the larger one and the rectangle is centred on zero: 2048 / 3072 =
    // 2/3, so the top is -1/3. A 0 x 0 image has no larger side to divide by and is treated as a
    // square.
    const struct {
        std::int32_t w, h;
        NormalisedRect rect;
    } cases[] = {
        {500, 500, {-0.5, -0.5, 1.0, 1.0}},
        {3072, 2048, {-0.5, -1.0 / 3.0, 1.0, 2.0 / 3.0}},
        {2048, 3072, {-1.0 / 3.0, -0.5, 2.0 / 3.0, 1.0}},
        {0, 0, {-0.5, -0.5, 1.0, 1.0}},
    };
    for (const auto& c : cases) {
        const NormalisedRect r = normalisedImageRect(c.w, c.h);
        EXPECT_DOUBLE_EQ(c.rect.left, r.left) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(c.rect.top, r.top) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(c.rect.width, r.width) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(c.rect.height, r.height) << c.w << "x" << c.h;
    }
}

TEST_F(LensOverlayFixture, ARegisteredCameraGetsSeventeenLinesEachWayAndTheHint)
{
    ASSERT_EQ(S_OK, draw());
    ASSERT_EQ(34u, lines.size());
    for (const GridLine& line : lines)
        EXPECT_EQ(30, line.samples);
    // Lines alternate: one across from the left edge to the right, one down
    // from the top edge to the bottom; the first of each runs along the
    // top and the left edge.
    EXPECT_NEAR(-0.5, lines[0].x0, 1e-6);
    EXPECT_NEAR(-1.0 / 3.0, lines[0].y0, 1e-6);
    EXPECT_NEAR(0.5, lines[0].x1, 1e-6);
    EXPECT_NEAR(-1.0 / 3.0, lines[0].y1, 1e-6);
    EXPECT_NEAR(-0.5, lines[1].x1, 1e-6);
    EXPECT_NEAR(1.0 / 3.0, lines[1].y1, 1e-6);
    // Across lines have even indices and down lines odd ones, so 32 is the seventeenth across, on
    // the bottom edge, and 33 the seventeenth down, on the right edge.
    EXPECT_NEAR(1.0 / 3.0, lines[32].y0, 1e-6);
    EXPECT_NEAR(0.5, lines[33].x0, 1e-6);

    const std::size_t gridPixels = std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) {
        return p == kLensGridPattern[0] || p == kLensGridPattern[1];
    });
    // The grid spans 300 x 200 pixels, so 34 solid lines would cover about 17 · 300 + 17 · 200 =
    // 8500 pixels less the crossings; 3400 is a loose lower bound.
    EXPECT_GT(gridPixels, 17u * 2 * 100);
    EXPECT_EQ(0, std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) {
                  return p != 0 && p != kLensGridPattern[0] && p != kLensGridPattern[1];
              }));
    ASSERT_EQ(1u, recorder.texts.size());
    EXPECT_EQ(std::u16string(findStringResource(kLensDistortionHintText)), recorder.texts[0].text);
    // At the image's top left corner: (-0.5, -1/3) · 300 + (200, 150).
    EXPECT_EQ(50, recorder.texts[0].rect.left);
    EXPECT_EQ(50, recorder.texts[0].rect.top);
    EXPECT_EQ(kLensNoticeColour, recorder.texts[0].colour);
}

TEST_F(LensOverlayFixture, AnUnregisteredCameraGetsTheNoticeInsteadOfTheGrid)
{
    // The component holds a camera for kInputKey only, so this key finds none. The draw still
    // succeeds, as the notice counts as drawn.
    state.inputKey = kInputKey + 1;
    ASSERT_EQ(S_OK, draw());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(0, std::count(pixels.begin(), pixels.end(), kLensGridPattern[0]));
    ASSERT_EQ(1u, recorder.texts.size());
    EXPECT_EQ(u"The camera is not registered in the current scene", recorder.texts[0].text);
    EXPECT_EQ(kLensNoticeColour, recorder.texts[0].colour);
}

TEST_F(LensOverlayFixture, OtherRequestsViewsAndAHiddenSwitchDrawNothing)
{
    // Each row departs in one point from a state that draws, so a lost check shows up under its
    // own name.
    const struct {
        const char* name;
        bool shown;
        std::uint32_t requestKind;
        std::int32_t viewMode;
        bool withComponent;
    } cases[] = {
        {"hidden", false, 0, kInputImageViewMode, true},
        {"other request", true, 1, kInputImageViewMode, true},
        {"other view mode", true, 0, 1, true},
        {"no current component", true, 0, kInputImageViewMode, false},
    };
    // The second holder keeps the component alive while the row without one empties the fixture's
    // own.
    const Holder<OverlayTestEntry> kept = entry;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown = c.shown;
        state.requestKind = c.requestKind;
        state.viewMode = c.viewMode;
        entry = c.withComponent ? kept : Holder<OverlayTestEntry>();
        EXPECT_EQ(S_FALSE, draw());
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(recorder.texts.empty());
    }
}

TEST_F(LensOverlayFixture, OnlyTheConfiguredDragsOfAFreeImageViewAreClaimed)
{
    using namespace ViewInputModifier;
    const struct {
        const char* name;
        bool shown;
        std::uint32_t modeState;
        std::uint32_t modifiers;
        std::uint32_t priority;
    } cases[] = {
        {"move", true, 1, LeftButton | Shift, kLensHandlerPriority},
        {"rotate", true, 1, RightButton | Shift, kLensHandlerPriority},
        {"plain left button", true, 1, LeftButton, 0},
        {"extra key", true, 1, LeftButton | Shift | Control, 0},
        {"hidden", false, 1, LeftButton | Shift, 0},
        {"another interaction", true, 2, LeftButton | Shift, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown = c.shown;
        view->modeState = c.modeState;
        ViewInputEvent e = event(ViewInputKind::Press, c.modifiers, 0, 0);
        // Seeded with 99 so that a refusal is seen to write 0 and not just leave the value alone.
        std::uint32_t priority = 99;
        ASSERT_EQ(S_OK, overlay->getPriority(&e, &priority));
        EXPECT_EQ(c.priority, priority);
    }
    // A view that is no image view is never claimed.
    shown = true;
    Holder<OverlayTestEntry> notAView = entry;
    ViewInputEvent e = event(ViewInputKind::Press, LeftButton | Shift, 0, 0);
    e.host = notAView.get();
    std::uint32_t priority = 99;
    ASSERT_EQ(S_OK, overlay->getPriority(&e, &priority));
    EXPECT_EQ(0u, priority);

    // Set 1 uses the left button for both drags, alone to move and with Shift to rotate, unlike
    // the fixture's overlay, which needs Shift for either.
    const LensDragModifiers other = lensDragModifiers(1);
    EXPECT_EQ(LeftButton, other.move);
    EXPECT_EQ(LeftButton | Shift, other.rotate);
}

TEST_F(LensOverlayFixture, DraggingMovesTheGridAndTurnsItByTheQuarterOfThePointer)
{
    using namespace ViewInputModifier;
    // The pointer goes 10 pixels right and 5 up; over the 100 pixels per unit from viewInfo that
    // is 0.1 and -0.05.
    drag(LeftButton | Shift, 100, 100, 110, 95);
    EXPECT_FLOAT_EQ(0.1f, overlay->offsetX());
    EXPECT_FLOAT_EQ(-0.05f, overlay->offsetY());
    // One entry means one repaint for the whole drag, asked for without erasing.
    EXPECT_EQ(std::vector<bool>{false}, view->invalidations);
    ASSERT_EQ(S_OK, draw());
    ASSERT_FALSE(lines.empty());
    EXPECT_NEAR(-0.4, lines[0].x0, 1e-6);
    EXPECT_NEAR(-1.0 / 3.0 - 0.05, lines[0].y0, 1e-6);

    // The client centre is (200, 150). Dragging right below the centre on
    // the left turns one way, above it the other; dragging down right of
    // the centre counts against the turn.
    const struct {
        const char* name;
        std::int32_t x0, y0, x1, y1;
        float turn;
    } cases[] = {
        {"lower left, right", 50, 200, 60, 200, 0.2f},
        {"upper left, right", 50, 100, 60, 100, -0.2f},
        {"right half, down", 300, 100, 300, 110, -0.2f},
        {"left half, down", 100, 100, 100, 110, 0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The angle adds up over the rows, so each is judged by the difference it makes. Ten
        // pixels give 0.2, which is 0.02 for a pixel.
        const float before = overlay->angle();
        drag(RightButton | Shift, c.x0, c.y0, c.x1, c.y1);
        EXPECT_NEAR(c.turn, overlay->angle() - before, 1e-6);
    }
}

} // namespace
} // namespace vm
