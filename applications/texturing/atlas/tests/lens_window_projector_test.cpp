/*
 * Checks the outline sampling, the projected window and the lookup of model codes. Most tests go
 * through windowOf, which creates a projector for a code and runs it once on a 640 x 480 image.
 * Expected windows are either rebuilt from the lens functions, point by point, or chosen so that
 * they can be worked out by hand. The last test covers the failure paths: a singular matrix, codes
 * without an entry and a null output.
 */
#include "applications/texturing/atlas/lens_window_projector.h"

#include "applications/imaging/lens/lens_projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vm {
namespace {

constexpr std::uint32_t W = 640, H = 480;
// Focal 500 and centre (320, 240) match lens(), so without distortion a code that adds the centre
// gives window points back unchanged, up to rounding and clamping.
const double kMatrix[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};

// p2 is set to -p1, so one argument drives both terms.
CameraIntrinsics lens(double k1, double k2 = 0, double p1 = 0)
{
    CameraIntrinsics k{};
    k.focal = 500;
    k.cx = 320;
    k.cy = 240;
    k.aspect = 1.0;
    k.skew = 0.0;
    k.k1 = k1;
    k.k2 = k2;
    k.p1 = p1;
    k.p2 = -p1;
    return k;
}

struct Window {
    float min[4], max[4];
};

// Lanes 2 and 3 of the corners are plain zeros because the projector does not read them.
Window windowOf(std::uint32_t code, const CameraIntrinsics& k, float x0, float y0, float x1, float y1,
                const double* matrix = kMatrix)
{
    Holder<ILensWindowProjector> p;
    EXPECT_EQ(S_OK, createLensWindowProjector(code, p.put()));
    const float a[4] = {x0, y0, 0, 0}, b[4] = {x1, y1, 0, 0};
    Window w{};
    p->computeSourceWindow(W, H, matrix, k, a, b, w.min, w.max);
    return w;
}

TEST(LensWindowProjector, OutlineIsTheCornersThenThreeQuarterPointsPerEdge)
{
    const float a[4] = {0, 0, 0, 0}, b[4] = {4, 8, 0, 0};
    float pts[16][2];
    lensWindowOutline(a, b, pts);
    // The edge steps are (1, 0), (0, 2), (-1, 0) and (0, -2), all exact in float, so the points
    // can be compared for equality.
    const float expected[16][2] = {{0, 0}, {4, 0}, {4, 8}, {0, 8}, {1, 0}, {2, 0}, {3, 0}, {4, 2},
                                   {4, 4}, {4, 6}, {3, 8}, {2, 8}, {1, 8}, {0, 6}, {0, 4}, {0, 2}};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(expected[i][0], pts[i][0]) << i;
        EXPECT_EQ(expected[i][1], pts[i][1]) << i;
    }
}

// Barrel and pincushion distortion bow the edges: the window is the bound
// of all 16 outline points, not of the corners alone.
TEST(LensWindowProjector, WindowBoundsTheSixteenProjectedOutlinePoints)
{
    struct Case {
        std::uint32_t code;
        void (*project)(const CameraIntrinsics&, const double[3], float[2]);
        CameraIntrinsics k;
    };
    // Each code is paired with the function that the lookup is expected to pick, and the bound is
    // rebuilt from that function.
    const Case cases[] = {
        {0x200, projectUndistortedFullKF, lens(0)},     {0x101, projectDivisionCentreF, lens(-0.2)},
        {0x102, projectBrown3CentreF, lens(-0.2)},      {0x402, projectBrown3FullKF, lens(0.2)},
        {0x103, projectBrown4CentreF, lens(0.1, 0.05)}, {0x405, projectBrown4T2FullKF, lens(-0.2, 0, 0.01)},
    };
    const float x0 = 100, y0 = 60, x1 = 540, y1 = 420;
    for (const Case& c : cases) {
        const Window w = windowOf(c.code, c.k, x0, y0, x1, y1);
        const float a[4] = {x0, y0, 0, 0}, b[4] = {x1, y1, 0, 0};
        float pts[16][2];
        lensWindowOutline(a, b, pts);
        float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f}, cornerLo = 1e30f;
        for (int i = 0; i < 16; ++i) {
            // The ray is written out by hand instead of by inverting kMatrix, so the projector's
            // inversion is checked too. The two routes may round differently, hence the tolerance
            // of 1e-3 below.
            const double ray[3] = {(pts[i][0] - 320.0) / 500.0, (pts[i][1] - 240.0) / 500.0, 1.0};
            float uv[2];
            c.project(c.k, ray, uv);
            for (int d = 0; d < 2; ++d) {
                const float v = std::min(std::max(uv[d], 0.0f), d == 0 ? float(W) : float(H));
                lo[d] = std::min(lo[d], v);
                hi[d] = std::max(hi[d], v);
            }
            // The outline lists the four corners first, so i < 4 selects them.
            if (i < 4)
                cornerLo = std::min(cornerLo, std::min(std::max(uv[1], 0.0f), float(H)));
        }
        EXPECT_NEAR(lo[0], w.min[0], 1e-3) << c.code;
        EXPECT_NEAR(lo[1], w.min[1], 1e-3) << c.code;
        EXPECT_NEAR(hi[0], w.max[0], 1e-3) << c.code;
        EXPECT_NEAR(hi[1], w.max[1], 1e-3) << c.code;
        // Barrel distortion pulls the corners in more than the edge
        // midpoints, so the top edge's middle lies above its corners.
        if (c.k.k1 < 0 && c.code != 0x101) {
            // For code 0x102 with k1 = -0.2 and a radial factor of 1 + k1 r^2, the corner (100,
            // 60) has r^2 = 0.3232 and lands at v = 240 - 180 * 0.935 = 71.6. The top middle (320,
            // 60) has r^2 = 0.1296 and lands at 64.7, about 7 pixels higher, well over the margin
            // of 1.
            EXPECT_LT(w.min[1] + 1.0f, cornerLo) << c.code;
        }
    }
}

TEST(LensWindowProjector, ClampsToTheImageWithTheSizeAsBound)
{
    const Window inside = windowOf(0x200, lens(0), -50, -20, 700, 500);
    EXPECT_EQ(0.0f, inside.min[0]);
    EXPECT_EQ(0.0f, inside.min[1]);
    EXPECT_EQ(float(W), inside.max[0]);
    EXPECT_EQ(float(H), inside.max[1]);
    const Window left = windowOf(0x100, lens(0), -300, 100, -200, 200);
    // x from -300 to -200 clamps to 0 at both ends, leaving a window of no width, while y keeps
    // its 100 to 200.
    EXPECT_EQ(0.0f, left.min[0]);
    EXPECT_EQ(0.0f, left.max[0]);
    EXPECT_FLOAT_EQ(100.0f, left.min[1]);
    EXPECT_FLOAT_EQ(200.0f, left.max[1]);
}

TEST(LensWindowProjector, FocalOnlyFormsAddNoPrincipalPoint)
{
    // The optical axis maps to (0, 0) under the focal-only forms.
    for (std::uint32_t code : {0x000u, 0x300u, 0x001u, 0x301u}) {
        // The rectangle is shrunk to one point, so all 16 outline points coincide and give the ray
        // (0, 0, 1). What remains in the result is the principal point, if the form adds one.
        const Window w = windowOf(code, lens(0), 320, 240, 320, 240);
        EXPECT_EQ(0.0f, w.min[0]) << code;
        EXPECT_EQ(0.0f, w.max[1]) << code;
    }
    const Window centred = windowOf(0x100, lens(0), 320, 240, 320, 240);
    EXPECT_FLOAT_EQ(320.0f, centred.min[0]);
    EXPECT_FLOAT_EQ(240.0f, centred.min[1]);
}

TEST(LensWindowProjector, SingularMatrixGivesTheEmptyWindowAndUnknownCodesHaveNoProjector)
{
    // The second row is twice the first and the last is zero, so the determinant is 0.
    const double singular[9] = {500, 0, 320, 1000, 0, 640, 0, 0, 0};
    const Window w = windowOf(0x200, lens(0), 10, 10, 100, 100, singular);
    // All four lanes are checked, because the projector has already filled them with FLT_MAX and
    // -FLT_MAX by the time it finds the matrix singular.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(0.0f, w.min[k]);
        EXPECT_EQ(0.0f, w.max[k]);
    }
    Holder<ILensWindowProjector> p;
    // Low bytes 0x02 and high parts 0x000 and 0x300 each occur in the table, but not together: a
    // code is matched whole, not by its parts.
    for (std::uint32_t code : {0x002u, 0x106u, 0x302u, 0x500u})
        EXPECT_EQ(E_INVALIDARG, createLensWindowProjector(code, p.put())) << code;
    EXPECT_EQ(E_POINTER, createLensWindowProjector(0x200, nullptr));
    ASSERT_EQ(S_OK, createLensWindowProjector(0x405, p.put()));
    Holder<IUnknown> unknown;
    EXPECT_EQ(S_OK, p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.put())));
    EXPECT_EQ(E_NOINTERFACE, p->QueryInterface(makeGuid("6F1D2C3B-0000-4000-8000-000000000001"),
                                               reinterpret_cast<void**>(unknown.put())));
}

} // namespace
} // namespace vm
