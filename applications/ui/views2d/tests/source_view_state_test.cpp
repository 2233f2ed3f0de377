/*
 * Pins the arithmetic that places an item on screen and the pixel buffer it is drawn into. A view
 * state is a scale in pixels per item unit plus a screen offset; composing it with an item's
 * affine base gives the matrix and inverse that the first tests check. The later tests build on
 * the same state for the item's rectangle, the drawing transform, the near-identity shortcut and
 * the fit scale. The canvas tests stand apart and cover storage reuse, clearing and refused sizes.
 */
#include "applications/ui/views2d/source_view_state.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace vm {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Fields run a, b, c, d, tx, ty, with x' = a x + c y + tx and y' = b x + d y + ty, so 90 degrees
// takes (1, 0) to (0, 1), up to rounding.
Affine2D rotation(double degrees, double tx = 0.0, double ty = 0.0)
{
    const double r = degrees * kPi / 180.0;
    return {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), tx, ty};
}

TEST(ViewMatrix, ComposesScaleBaseAndOffsetAndInvertsItOverBasesAndStates)
{
    const Affine2D bases[] = {
        {},
        rotation(90.0),
        rotation(30.0, 0.25, -0.1),
        {-1.0, 0.0, 0.0, 1.0, 0.0, 0.0}, // mirrored
        {2.0, 0.5, -0.25, 0.75, 3.0, 4.0}, // sheared
    };
    const ViewState2D states[] = {{1000.0, 0.0, 0.0}, {32.0, 400.5, 300.25}, {7.5e5, -1.0e6, 2.0e6}};
    const double points[][2] = {{0.0, 0.0}, {0.5, -0.375}, {-0.3, 0.2}};
    for (const Affine2D& base : bases) {
        for (const ViewState2D& state : states) {
            SCOPED_TRACE(::testing::Message() << "base a " << base.a << " c " << base.c << " scale " << state.scale);
            const ViewMatrix2D view = composeViewMatrix(base, state);
            const Affine2D& m = view.matrix;
            EXPECT_DOUBLE_EQ(m.a, state.scale * base.a);
            EXPECT_DOUBLE_EQ(m.c, state.scale * base.c);
            // The scale reaches the base's translation but not the offset, which is already in
            // pixels: 0.25 at scale 32 with offset 400.5 gives 408.5.
            EXPECT_DOUBLE_EQ(m.tx, state.scale * base.tx + state.offsetX);
            EXPECT_DOUBLE_EQ(m.ty, state.scale * base.ty + state.offsetY);
            for (const auto& p : points) {
                double sx = 0.0, sy = 0.0, x = 0.0, y = 0.0;
                applyAffine(m, p[0], p[1], &sx, &sy);
                applyAffine(view.inverse, sx, sy, &x, &y);
                // Rounding grows with the screen coordinates, and the inverse divides it by the
                // scale. At scale 7.5e5 the origin lands near (-1e6, 2e6), which allows an error
                // of about 4e-12.
                const double tolerance = 1e-12 * (1.0 + std::abs(sx) + std::abs(sy)) / state.scale;
                EXPECT_NEAR(x, p[0], tolerance);
                EXPECT_NEAR(y, p[1], tolerance);
            }
        }
    }
}

TEST(ViewMatrix, SingularBaseGivesAZeroInverseInsteadOfNaN)
{
    // The determinant is 1 * 4 - 2 * 2 = 0, so dividing by it would spread infinities or NaN into
    // every later coordinate.
    const ViewMatrix2D view = composeViewMatrix({1.0, 2.0, 2.0, 4.0, 0.0, 0.0}, {100.0, 5.0, 6.0});
    EXPECT_EQ(view.inverse, (Affine2D{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}));
}

TEST(ItemDrawingRect, LandscapeTakesTheWidthAndPortraitTheHeightAsUnit)
{
    struct Case {
        double w, h;
        ViewState2D state;
        ItemRectF expected;
    };
    // The longer side becomes the scale and the rectangle is centred on the offset. For 4000 x
    // 3000 at 800 the height is 600, so the corner is (400 - 400, 300 - 300); the portrait is 600
    // wide and starts at 400 - 300 = 100.
    const Case cases[] = {
        {4000, 3000, {800, 400, 300}, {0.0f, 0.0f, 800.0f, 600.0f}},
        {3000, 4000, {800, 400, 300}, {100.0f, -100.0f, 600.0f, 800.0f}},
        // A square counts as portrait; both sides are the unit.
        {500, 500, {100, 0, 0}, {-50.0f, -50.0f, 100.0f, 100.0f}},
        {3072,
         2048,
         {1025, 512, 384},
         {-0.5f * 1025 + 512, -(2048.0f / 3072.0f) / 2 * 1025 + 384, 1025.0f, 2048.0f / 3072.0f * 1025}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        const ItemRectF r = itemDrawingRect(c.w, c.h, c.state);
        EXPECT_FLOAT_EQ(r.x, c.expected.x);
        EXPECT_FLOAT_EQ(r.y, c.expected.y);
        EXPECT_FLOAT_EQ(r.width, c.expected.width);
        EXPECT_FLOAT_EQ(r.height, c.expected.height);
    }
}

TEST(DrawingTransform, MovesTheUntransformedScreenPointToTheTransformedOne)
{
    // The drawing routines apply the transform to where the item would be
    // drawn untransformed; the result must be where the view matrix of the
    // item transform puts the point.
    const Affine2D transforms[] = {rotation(90.0), rotation(-17.0, 0.1, 0.05), {0.0, 1.0, 1.0, 0.0, -0.2, 0.3}};
    const ViewState2D state{640.0, 321.0, -45.5};
    for (const Affine2D& t : transforms) {
        float d[6];
        // With V for the view state and T for the item transform, this matrix is V T, while the
        // drawing transform has to equal V T V⁻¹ because its input has already been through V.
        toDrawingTransform(t, state, d);
        const ViewMatrix2D view = composeViewMatrix(t, state);
        for (const auto& p : {std::array<double, 2>{0.4, -0.2}, std::array<double, 2>{-0.5, 0.33}}) {
            double qx = 0.0, qy = 0.0, ex = 0.0, ey = 0.0;
            viewToScreen(state, p[0], p[1], &qx, &qy);
            applyAffine(view.matrix, p[0], p[1], &ex, &ey);
            // The transform is stored in floats, whose step at coordinates of several hundred is
            // up to 6e-5, so the tolerance is far wider than for the double matrices.
            EXPECT_NEAR(d[0] * qx + d[2] * qy + d[4], ex, 1e-3);
            EXPECT_NEAR(d[1] * qx + d[3] * qy + d[5], ey, 1e-3);
        }
    }
}

TEST(NearIdentity, AllowsAtMostOnePixelAtEveryCorner)
{
    EXPECT_TRUE(isIdentityTransform({}));
    EXPECT_FALSE(isIdentityTransform(rotation(180.0)));
    EXPECT_FALSE(isIdentityTransform({1, 0, 0, 1, 0.0, 1e-9}));

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Affine2D t;
        bool near;
    };
    // The figures are squared distances: 0.6² + 0.6² = 0.72 passes and 0.8² + 0.8² = 1.28 fails.
    // Half a degree moves the corner (800, 600), 1000 pixels away, by about 8.7 pixels. NaN fails
    // every ordered comparison, so a check that only rejects distances above 1 would let it
    // through.
    const Case cases[] = {
        {{1, 0, 0, 1, 0.6, 0.6}, true}, // 0.72
        {{1, 0, 0, 1, 0.8, 0.8}, false}, // 1.28
        {{1, 0, 0, 1, 1.0, 0.0}, true}, // exactly 1
        // A tiny rotation is near at the origin but not at the far corner.
        {rotation(0.5), false},
        {{1, 0, 0, 1, kNaN, 0.0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.t.tx << " " << c.t.c);
        EXPECT_EQ(isNearIdentityOverRect(c.t, 0, 0, 800, 600), c.near);
    }
}

TEST(FitScale, PicksTheSideThatLimitsTheFit)
{
    // At 801 wide the item is 600.75 high, which fits into 601, so the width is the limit.
    EXPECT_EQ(fitScale(4000, 3000, 801, 601), 801);
    EXPECT_EQ(fitScale(3000, 4000, 801, 601), 601);
    // Exactly the window's proportions: the height scale.
    EXPECT_EQ(fitScale(800, 600, 800, 600), 600);
}

TEST(PixelCanvas, KeepsItsStorageForTheSamePixelCountAndClearsOnEveryResize)
{
    PixelCanvas canvas;
    EXPECT_TRUE(canvas.empty());
    ASSERT_EQ(canvas.resize(40, 30), S_OK);
    std::uint32_t* first = canvas.pixels();
    ASSERT_NE(first, nullptr);
    first[5] = 0xFF123456u;

    // Both shapes hold 1200 pixels, so the pointer must survive, yet the marker written above must
    // be gone.
    ASSERT_EQ(canvas.resize(30, 40), S_OK);
    EXPECT_EQ(canvas.pixels(), first);
    EXPECT_EQ(canvas.width(), 30);
    EXPECT_EQ(canvas.height(), 40);
    EXPECT_EQ(canvas.pixels()[5], 0u);

    ASSERT_EQ(canvas.resize(41, 30), S_OK);
    EXPECT_EQ(canvas.pixelCount(), 41u * 30u);
    for (std::uint64_t i = 0; i < canvas.pixelCount(); ++i)
        ASSERT_EQ(canvas.pixels()[i], 0u);

    canvas.forgetSize();
    EXPECT_TRUE(canvas.empty());
    EXPECT_EQ(canvas.buffer().width, 0);
}

TEST(PixelCanvas, RefusedSizesLeaveAnEmptyCanvas)
{
    PixelCanvas canvas;
    ASSERT_EQ(canvas.resize(8, 8), S_OK);
    EXPECT_EQ(canvas.resize(-1, 8), E_INVALIDARG);
    EXPECT_EQ(canvas.width(), 8); // refused before anything changed

    // 1.6e9 pixels still fit a signed 32-bit count, but their 6.4e9 bytes do not fit 32 bits.
    // Unlike the negative width, this refusal also gives up the 8 x 8 canvas.
    EXPECT_EQ(canvas.resize(40000, 40000), E_OUTOFMEMORY);
    EXPECT_TRUE(canvas.empty());
    EXPECT_EQ(canvas.pixels(), nullptr);
    EXPECT_EQ(canvas.pixelCount(), 0u);

    // A zero side is a valid request for an empty canvas, not an error.
    ASSERT_EQ(canvas.resize(0, 100), S_OK);
    EXPECT_TRUE(canvas.empty());
}

} // namespace
} // namespace vm
