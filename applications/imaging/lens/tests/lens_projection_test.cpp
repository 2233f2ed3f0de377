/*
 * Runs a table of lens projectors, which map a camera point to image coordinates, through shared
 * checks, then pins down special cases by hand. The double version is compared with an independent
 * reference formula, and the float version with the double result, so an error in the arithmetic
 * shows up in the first check and a rounding difference in the second. A third check poisons the
 * fields a model should ignore. Seeds are fixed, so a failure repeats with the same cameras and
 * points.
 */
#include "applications/imaging/lens/lens_projection.h"
#include "applications/imaging/lens/testing/reference_lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace vm {
namespace {

using DoubleProjector = void (*)(const CameraIntrinsics&, const double[3], double[2]);
using FloatProjector = void (*)(const CameraIntrinsics&, const double[3], float[2]);

// One row ties both precisions of a projector to the model code that the reference helpers need to
// choose the matching formula and the unread fields.
struct Projector {
    const char* name;
    CameraModelCode code; // a code that uses it
    DoubleProjector project;
    FloatProjector projectF;
};

// Relies on the float version being named like the double one plus F; the stringised name becomes
// the trace label.
#define VM_PROJECTOR(name, code)   \
    {                              \
#name, code, name, name##F \
    }
// In these codes the leading digit goes with the form (0 focal, 1 centre, 4 full K) and the last
// with the distortion (1 division, 2 to 5 the Brown variants). A wrong code would compare a
// projector with another model's formula.
const Projector kProjectors[] = {
    VM_PROJECTOR(projectDivisionFocal, 0x001), VM_PROJECTOR(projectDivisionCentre, 0x101),
    VM_PROJECTOR(projectDivisionFullK, 0x401), VM_PROJECTOR(projectBrown3Centre, 0x102),
    VM_PROJECTOR(projectBrown3FullK, 0x402),   VM_PROJECTOR(projectBrown4Centre, 0x103),
    VM_PROJECTOR(projectBrown4FullK, 0x403),   VM_PROJECTOR(projectBrown3T2Centre, 0x104),
    VM_PROJECTOR(projectBrown3T2FullK, 0x404), VM_PROJECTOR(projectBrown4T2Centre, 0x105),
    VM_PROJECTOR(projectBrown4T2FullK, 0x405),
};
#undef VM_PROJECTOR

// A braced list is evaluated left to right, so the values are drawn in field order and a seed
// gives the same camera each time.
CameraIntrinsics randomIntrinsics(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> focal(0.6, 2.0), centre(-0.05, 0.05), aspect(0.9, 1.1), skew(-0.01, 0.01),
        k1(-0.3, 0.3), k2(-0.1, 0.1), k3(-0.03, 0.03), k4(-0.01, 0.01), p(-0.01, 0.01);
    return {focal(rng), centre(rng), centre(rng), aspect(rng), skew(rng), k1(rng),
            k2(rng),    k3(rng),     k4(rng),     p(rng),      p(rng)};
}

// A camera point with |x/z|, |y/z| up to 0.8, given at a random scale of
// either sign.
void randomPoint(std::mt19937_64& rng, double p[3])
{
    std::uniform_real_distribution<double> offset(-0.8, 0.8), scale(0.1, 50.0);
    std::bernoulli_distribution behind(0.3);
    // x and y are multiplied by the same signed s as z, so the ratios x/z and y/z stay within 0.8
    // even behind the camera.
    const double s = behind(rng) ? -scale(rng) : scale(rng);
    p[0] = offset(rng) * s;
    p[1] = offset(rng) * s;
    p[2] = s;
}

TEST(LensProjection, AgreesWithThePlaneFormulasForAnyScaleOfThePoint)
{
    std::mt19937_64 rng(17);
    for (const Projector& pr : kProjectors) {
        SCOPED_TRACE(pr.name);
        for (int i = 0; i < 300; ++i) {
            const CameraIntrinsics k = randomIntrinsics(rng);
            double p[3];
            randomPoint(rng, p);
            double got[2], want[2];
            pr.project(k, p, got);
            testing::referenceProject(pr.code, k, p, want);
            // Relative above 1 and absolute below it: a coordinate of 2.5 may be off by 2.5e-12,
            // one near 0 by 1e-12.
            EXPECT_NEAR(got[0], want[0], 1e-12 * std::fmax(1.0, std::fabs(want[0])));
            EXPECT_NEAR(got[1], want[1], 1e-12 * std::fmax(1.0, std::fabs(want[1])));
        }
    }
}

TEST(LensProjection, FloatTwinIsTheDoubleResultNarrowed)
{
    std::mt19937_64 rng(5);
    // Random points plus the special branches: z = 0, no real division root,
    // the origin, a large point.
    const double specials[][3] = {{0.3, -0.2, 0.0}, {1.0, 0.0, 1.0}, {0.0, 0.0, 1.0}, {3e5, -2e5, 1.0}};
    for (const Projector& pr : kProjectors) {
        SCOPED_TRACE(pr.name);
        for (int i = 0; i < 300; ++i) {
            CameraIntrinsics k = randomIntrinsics(rng);
            double p[3];
            if (i < 4) {
                // With k1 = 1 the point (1, 0, 1) gives 1 - 4 * 1 = -3 under the division model's
                // root, the case without a real solution. The other specials use -0.2, which keeps
                // that value positive.
                k.k1 = i == 1 ? 1.0 : -0.2;
                p[0] = specials[i][0];
                p[1] = specials[i][1];
                p[2] = specials[i][2];
            } else {
                randomPoint(rng, p);
            }
            double d[2];
            float f[2];
            pr.project(k, p, d);
            pr.projectF(k, p, f);
            // Exact equality requires rounding to float once, at the end. It also rules out NaN in
            // the special branches, since NaN equals nothing.
            EXPECT_EQ(f[0], static_cast<float>(d[0]));
            EXPECT_EQ(f[1], static_cast<float>(d[1]));
        }
    }
}

TEST(LensProjection, ReadsOnlyTheValuesItsModelNames)
{
    std::mt19937_64 rng(9);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Projector& pr : kProjectors) {
        SCOPED_TRACE(pr.name);
        const CameraIntrinsics k = randomIntrinsics(rng);
        double p[3];
        randomPoint(rng, p);
        double clean[2], poisoned[2];
        pr.project(testing::withUnreadFields(pr.code, k, 0.0), p, clean);
        // NaN survives even a multiplication by 0, so a stray term in an unread field cannot
        // cancel out unnoticed.
        pr.project(testing::withUnreadFields(pr.code, k, nan), p, poisoned);
        EXPECT_EQ(clean[0], poisoned[0]);
        EXPECT_EQ(clean[1], poisoned[1]);
    }
}

TEST(LensProjection, DivisionModelEdges)
{
    CameraIntrinsics k{};
    k.focal = 1.0;
    k.aspect = 1.0;
    double out[2];

    // Without distortion the point comes back, whatever its scale and sign.
    const double p[3] = {0.2, -0.1, 1.0};
    projectDivisionFocal(k, p, out);
    EXPECT_EQ(out[0], 0.2);
    EXPECT_EQ(out[1], -0.1);
    const double scaled[3] = {-0.6, 0.3, -3.0};
    projectDivisionFocal(k, scaled, out);
    // The quotient of the scaled values may round differently, so a few units in the last place
    // are allowed, unlike the exact check at z = 1.
    EXPECT_DOUBLE_EQ(out[0], 0.2);
    EXPECT_DOUBLE_EQ(out[1], -0.1);

    // Beyond the model's reach (D <= 0) the ray keeps w = z: (2 f x, 2 f y).
    k.focal = 1.5;
    k.k1 = 1.0;
    const double far[3] = {1.0, 0.0, 1.0};
    projectDivisionFocal(k, far, out);
    EXPECT_EQ(out[0], 3.0);
    EXPECT_EQ(out[1], 0.0);

    // z = 0 with D > 0 gives w = 0: nothing is divided, and full K drops
    // the principal point while the centre form keeps it.
    k = {1.5, 0.1, -0.2, 1.2, 0.05, -0.3, 0, 0, 0, 0, 0};
    const double side[3] = {0.4, 0.3, 0.0};
    projectDivisionCentre(k, side, out);
    // 1.2 + 0.1 = 1.3: the principal point is added after the step that would divide by w.
    EXPECT_DOUBLE_EQ(out[0], 2 * 1.5 * 0.4 + 0.1);
    EXPECT_DOUBLE_EQ(out[1], 2 * 1.5 * 0.3 - 0.2);
    projectDivisionFullK(k, side, out);
    // 1.2 + 0.03 = 1.23: skew brings in y, but the principal point is multiplied by w = 0 and
    // vanishes.
    EXPECT_DOUBLE_EQ(out[0], 2 * 1.5 * 0.4 + 2 * 0.05 * 0.3);
    EXPECT_DOUBLE_EQ(out[1], 2 * 1.5 * 1.2 * 0.3);
}

TEST(LensProjection, BrownEdges)
{
    CameraIntrinsics k{1.3, 0.02, -0.01, 1.0, 0.0, 0, 0, 0, 0, 0, 0};
    double out[2];
    // No coefficients: the centre form of (x / z, y / z).
    for (double z : {0.5, 1.0, -2.0, 1e-3, 40.0}) {
        // x and y grow with z, so the expected image point stays (0.41, -0.27) for all five
        // depths.
        const double p[3] = {0.3 * z, -0.2 * z, z};
        projectBrown3Centre(k, p, out);
        EXPECT_NEAR(out[0], 1.3 * 0.3 + 0.02, 1e-15);
        EXPECT_NEAR(out[1], 1.3 * -0.2 - 0.01, 1e-15);
    }
    // p1 belongs to x: (0.5, 0) moves by f p1 (r^2 + 2 x^2) along u only.
    k.p1 = 0.01;
    const double p[3] = {0.5, 0.0, 1.0};
    projectBrown3T2Centre(k, p, out);
    // r^2 + 2 x^2 = 0.25 + 0.5 = 0.75, times p1 gives the 0.0075.
    EXPECT_NEAR(out[0], 1.3 * 0.5 + 1.3 * 0.0075 + 0.02, 1e-15);
    // The cross term 2 p1 x y is 0 because y is 0, which leaves just the principal point.
    EXPECT_EQ(out[1], -0.01);
}

} // namespace
} // namespace vm
