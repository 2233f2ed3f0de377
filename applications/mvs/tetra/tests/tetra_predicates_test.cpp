/*
 * Checks that orientSign and inSphereSign return exact signs, from three angles: hand-made points
 * with known answers, near-degenerate points far from the origin in four rounding modes, and
 * pseudo-random grid points compared with a determinant computed here. The first test also ties
 * the kTetraFaces table to the orientation sign. The tests share no changing state, so they can
 * run in any order.
 */
#include "applications/mvs/tetra/tetra_predicates.h"

#include "applications/core/math/round_down_scope.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

namespace vm {
namespace {

// orient(kA, kB, kC, kD) works out as (1, 0, 0) . (1, 0, -1) = 1, so this corner order is
// positive.
const float kA[3] = {0, 0, 0}, kB[3] = {0, 1, 0}, kC[3] = {1, 0, 0}, kD[3] = {0, 0, 1};

TEST(TetraPredicates, SignsOfHandMadeCases)
{
    // (c000, c010, c100, c001) is a positive lattice tetrahedron.
    EXPECT_EQ(orientSign(kA, kB, kC, kD), 1);
    EXPECT_EQ(orientSign(kB, kA, kC, kD), -1);
    const float onPlane[3] = {0.25f, 0.5f, 0.0f};
    EXPECT_EQ(orientSign(kA, kB, kC, onPlane), 0);
    // Every face sees the opposite corner on its inner side.
    const float* v[4] = {kA, kB, kC, kD};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(orientSign(v[kTetraFaces[k][0]], v[kTetraFaces[k][1]], v[kTetraFaces[k][2]], v[k]), 1) << k;

    // The circumsphere has centre (0.5, 0.5, 0.5) and squared radius 0.75; these points lie at
    // squared distances 0.12, 60.75 and 0.75 from it.
    const float centre[3] = {0.3f, 0.3f, 0.3f}, far[3] = {5, 5, 5}, cube[3] = {1, 1, 1};
    EXPECT_EQ(inSphereSign(kA, kB, kC, kD, centre), -1);
    EXPECT_EQ(inSphereSign(kA, kB, kC, kD, far), 1);
    // The circumsphere of the corner tetrahedron passes through c111.
    EXPECT_EQ(inSphereSign(kA, kB, kC, kD, cube), 0);
}

TEST(TetraPredicates, NearlyDegenerateCasesAreExactInEveryRoundingMode)
{
    // Cospherical and coplanar points far from the origin, where a plain
    // double evaluation cannot decide.
    const float o = 4096.0f + 0.125f;
    const float a[3] = {o, o, o}, b[3] = {o, o + 1, o}, c[3] = {o + 1, o, o}, d[3] = {o, o, o + 1};
    const float e[3] = {o + 1, o + 1, o + 1};
    // One float step at this size, 2^-11, so in and out are the nearest floats in x on either side
    // of the cospherical point e.
    const float step = std::nextafter(o + 1, 1e9f) - (o + 1);
    const float in[3] = {o + 1 - step, o + 1, o + 1}, out[3] = {o + 1 + step, o + 1, o + 1};
    const float flat[3] = {o + 0.5f, o + 0.25f, o};
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        const int saved = std::fegetround();
        std::fesetround(mode);
        const int onSphere = inSphereSign(a, b, c, d, e);
        const int inside = inSphereSign(a, b, c, d, in);
        const int outside = inSphereSign(a, b, c, d, out);
        const int coplanar = orientSign(a, b, c, flat);
        // Read before the restore, to show that the predicates put back the mode they found; the
        // checks themselves wait until the saved mode is in force again.
        const int modeAfter = std::fegetround();
        std::fesetround(saved);
        EXPECT_EQ(onSphere, 0) << mode;
        EXPECT_EQ(inside, -1) << mode;
        EXPECT_EQ(outside, 1) << mode;
        EXPECT_EQ(coplanar, 0) << mode;
        EXPECT_EQ(modeAfter, mode);
    }
}

TEST(TetraPredicates, AgreeWithExactIntegerArithmeticOnSmallGrids)
{
    // Points on a small integer grid: every value is exact in double, so the
    // plain determinant is the reference.
    auto det3 = [](const double u[3], const double v[3], const double w[3]) {
        return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
               (u[0] * v[1] - u[1] * v[0]) * w[2];
    };
    unsigned seed = 7;
    // The fixed seed gives the same cases on each run. Coordinates are 0 to 3, so only 64
    // positions exist and coplanar or repeated points can turn up.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return float((seed >> 16) % 4);
    };
    RoundDownScope roundDown;
    for (int i = 0; i < 2000; ++i) {
        float p[5][3];
        for (auto& q : p)
            for (float& c : q)
                c = next();
        double r[4][3];
        for (int k = 0; k < 4; ++k)
            for (int a = 0; a < 3; ++a)
                r[k][a] = double(p[k][a]) - p[3][a];
        const double o = det3(r[0], r[1], r[2]);
        EXPECT_EQ(orientSign(p[0], p[1], p[2], p[3]), (o > 0) - (o < 0));
        // The in-sphere sign assumes a positive tetrahedron, so flat and negative ones stop here.
        if (o <= 0)
            continue;
        double s[4][3], lift[4];
        for (int k = 0; k < 4; ++k) {
            for (int a = 0; a < 3; ++a)
                s[k][a] = double(p[k][a]) - p[4][a];
            lift[k] = s[k][0] * s[k][0] + s[k][1] * s[k][1] + s[k][2] * s[k][2];
        }
        const double det = -lift[0] * det3(s[1], s[2], s[3]) + lift[1] * det3(s[0], s[2], s[3]) -
                           lift[2] * det3(s[0], s[1], s[3]) + lift[3] * det3(s[0], s[1], s[2]);
        // The determinant is positive for a point inside, which inSphereSign reports as -1, hence
        // the reversed comparison.
        EXPECT_EQ(inSphereSign(p[0], p[1], p[2], p[3], p[4]), (det < 0) - (det > 0)) << i;
    }
}

} // namespace
} // namespace vm
