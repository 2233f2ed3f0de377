// Dragging a preview: the pan by the movement over the scale, the turn's
// sense by the pointer's quarter of the window, and the events it leaves.
#include "applications/ui/preview_drag.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

class Window final : public PreviewDragWindow {
public:
    float viewScale() override { return scale; }
    void clientCentre(float* x, float* y) override
    {
        *x = 100;
        *y = 50;
    }
    void invalidate() override { ++repaints; }
    float scale = 2;
    int repaints = 0;
};

TEST(PreviewDrag, PanMovesTheOffsetByTheMovementOverTheScale)
{
    Window window;
    PreviewDragState state;
    state.lastX = 10;
    state.lastY = 10;
    ASSERT_EQ(onPreviewPointerDrag(state, {true, 16, 2}, &window), S_OK);
    EXPECT_FLOAT_EQ(state.offsetX, 3);
    EXPECT_FLOAT_EQ(state.offsetY, -4);
    EXPECT_FLOAT_EQ(state.lastX, 16);
    EXPECT_EQ(window.repaints, 1);
    // Without the button nothing moves and nothing repaints.
    EXPECT_EQ(onPreviewPointerDrag(state, {false, 40, 40}, &window), S_FALSE);
    EXPECT_FLOAT_EQ(state.lastX, 16);
    EXPECT_EQ(window.repaints, 1);
    state.mode = 2;
    EXPECT_EQ(onPreviewPointerDrag(state, {true, 40, 40}, &window), E_UNEXPECTED);
}

TEST(PreviewDrag, TurnFollowsThePointersQuarter)
{
    struct Case {
        float fromX, fromY, toX, toY;
        float angle;
    };
    // Centre (100, 50), scale 2: the angle moves by the larger component.
    const Case cases[] = {
        {20, 80, 20, 86, 6}, // left, below: dy as it is
        {180, 80, 180, 86, -6}, // right: dy negated
        {20, 20, 26, 20, -6}, // above: dx negated
        {20, 80, 26, 80, 6}, // below: dx as it is
        {20, 80, 24, 84, 4}, // equal magnitudes: dy
        {180, 20, 183, 24, -4}, // right and above, dy larger
    };
    for (const Case& c : cases) {
        Window window;
        PreviewDragState state;
        state.mode = kPreviewDragTurn;
        state.lastX = c.fromX;
        state.lastY = c.fromY;
        ASSERT_EQ(onPreviewPointerDrag(state, {true, c.toX, c.toY}, &window), S_OK);
        EXPECT_FLOAT_EQ(state.angle, c.angle) << c.fromX << "," << c.fromY;
    }
}

} // namespace
} // namespace vm
