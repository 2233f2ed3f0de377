/*
 * Checks the rigid solver, which finds rotation and translation at scale 1, at several levels.
 * solveRigidFromRays is run on four records, solveGeneralizedThreePoint on the first three rays
 * alone, and the template steps and rigidFromThreePointPairs are called directly. Samples are made
 * without scale and from fixed seeds. The accuracy tests compare with the generating transform or
 * test the geometry of each solution, while the failure tests expect no solution and look at what
 * is left in the output.
 */
#include "applications/alignment/absolute/generalized_three_point.h"

#include "applications/alignment/absolute/template_elimination.h"
#include "applications/alignment/absolute/tests/absolute_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

using testing::AbsoluteSample;
using testing::makeAbsoluteSample;

// Splits the first three records into the separate arrays the three-point functions take. The
// fourth record and the fourth point coordinate are dropped, and directions keep their random
// lengths.
void firstThree(const AbsoluteSample& s, Vector3 origins[3], Vector3 directions[3], Vector3 points[3])
{
    for (int k = 0; k < 3; ++k) {
        origins[k] = s.records[k].origin;
        directions[k] = s.records[k].direction;
        points[k] = {s.records[k].point[0], s.records[k].point[1], s.records[k].point[2]};
    }
}

TEST(GeneralizedThreePoint, NoiseFreeSamplesGiveTheGeneratingTransform)
{
    // Rays from three distinct origins, from two, and from a single centre.
    for (int origins : {3, 2, 1}) {
        // A single centre is a valid case here, unlike in the similarity test, because the scale
        // is known.
        std::mt19937 rng(100 + origins);
        int good = 0;
        const int trials = 200;
        for (int trial = 0; trial < trials; ++trial) {
            const AbsoluteSample s = makeAbsoluteSample(rng, origins, false);
            SimilarityTransform got = SimilarityTransform::identity();
            if (solveRigidFromRays(s.records, got) == 1) {
                ASSERT_TRUE(testing::allFinite(got));
                // Exact equality is meant: the scale is set, not estimated, so no rounding is
                // allowed for.
                EXPECT_EQ(got.scale, 1.0);
                if (testing::transformGap(got, s.truth) < 1e-6)
                    ++good;
            }
        }
        // At least 190 of 200 trials must recover the transform; a trial without a solution counts
        // as a miss.
        EXPECT_GE(good, trials * 95 / 100) << origins << " origins";
    }
}

// Three rays can admit several transforms, so the solutions are not compared with the generating
// one. Each is tested for what makes it valid: an orthonormal rotation, and points that fall on
// their rays at positive depth.
TEST(GeneralizedThreePoint, EverySolutionPutsThePointsOnTheirRaysInFront)
{
    std::mt19937 rng(7);
    int solutions = 0;
    for (int trial = 0; trial < 50; ++trial) {
        const AbsoluteSample s = makeAbsoluteSample(rng, 3, false);
        Vector3 c[3], d[3], x[3];
        firstThree(s, c, d, x);
        Matrix34 found[kThreePointMaxSolutions];
        const int count = solveGeneralizedThreePoint(c, d, x, found);
        ASSERT_LE(count, kThreePointMaxSolutions);
        solutions += count;
        for (int i = 0; i < count; ++i) {
            const Matrix34& m = found[i];
            Matrix3 r;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    r(a, b) = m(a, b);
            // R transposed times R equals the identity for a rotation but also for a reflection,
            // so this tests orthonormality only. The sign of the determinant is tested in
            // RigidFitKeepsAProperRotation.
            const Matrix3 rtr = transposedProduct(r, r);
            for (int a = 0; a < 9; ++a)
                EXPECT_NEAR(rtr.m[a], Matrix3::identity().m[a], 1e-9);
            for (int k = 0; k < 3; ++k) {
                Vector3 y;
                multiplyMatrix3Vector(r, x[k], y);
                // v runs from the ray's origin to the transformed point.
                const Vector3 v = {y.x + m(0, 3) - c[k].x, y.y + m(1, 3) - c[k].y, y.z + m(2, 3) - c[k].z};
                const Vector3 cross = {v.y * d[k].z - v.z * d[k].y, v.z * d[k].x - v.x * d[k].z,
                                       v.x * d[k].y - v.y * d[k].x};
                const double dn = std::sqrt(d[k].x * d[k].x + d[k].y * d[k].y + d[k].z * d[k].z);
                // |v x d| / |d| is the point's distance from the ray's line, and the division
                // removes the random length of d. For v = (0, 3, 4) and d = (0, 0, 2) the cross
                // product is (6, 0, 0) and the distance 3.
                EXPECT_NEAR(std::sqrt(cross.x * cross.x + cross.y * cross.y + cross.z * cross.z) / dn, 0.0, 1e-6);
                EXPECT_GT(v.x * d[k].x + v.y * d[k].y + v.z * d[k].z, 0.0) << "depth must be positive";
            }
        }
    }
    // A trial without solutions skips the checks above, so this total keeps the test from passing
    // on empty results.
    EXPECT_GE(solutions, 50);
}

TEST(GeneralizedThreePoint, GenericTemplatePivotsAndBounds)
{
    std::mt19937 rng(17);
    // Three distinct origins are needed for the full pattern: if two rays shared one, the linear
    // terms of their distance equation would vanish and leave zeros in the template.
    const AbsoluteSample s = makeAbsoluteSample(rng, 3, false);
    Vector3 c[3], d[3], x[3];
    firstThree(s, c, d, x);
    // Gives the squared distance, passed below for the pairs 01, 02 and 12.
    auto dist = [](const Vector3& a, const Vector3& b) {
        return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
    };
    std::vector<double> t(kThreePointTemplateRows * kThreePointTemplateCols);
    buildThreePointTemplate(c, d, dist(x[0], x[1]), dist(x[0], x[2]), dist(x[1], x[2]), t.data());
    // The bound table is the template's sparsity pattern.
    for (int r = 0; r < kThreePointTemplateRows; ++r) {
        int first = -1, last = -1, nonZero = 0;
        for (int k = 0; k < kThreePointTemplateCols; ++k)
            if (t[r * kThreePointTemplateCols + k] != 0.0) {
                if (first < 0)
                    first = k;
                last = k;
                ++nonZero;
            }
        EXPECT_EQ(first, kThreePointRowBounds[r]) << r;
        EXPECT_EQ(last, kThreePointRowBounds[kThreePointTemplateRows + 1 + r]) << r;
        // The squared distance between points at depths a and b on two rays has six terms: a*a,
        // a*b, b*b, a, b and a constant.
        EXPECT_EQ(nonZero, 6) << r;
    }
    // The table is two runs of one entry per row, first columns and then last columns, and each
    // run ends in a sentinel.
    EXPECT_EQ(kThreePointRowBounds[kThreePointTemplateRows], kRowBoundSentinel);
    EXPECT_EQ(kThreePointRowBounds[2 * kThreePointTemplateRows + 1], kRowBoundSentinel);

    // The elimination works on a copy of the table, sized for both runs with their sentinels.
    int bounds[2 * (kThreePointTemplateRows + 1)];
    std::copy(std::begin(kThreePointRowBounds), std::end(kThreePointRowBounds), bounds);
    int pivots[kThreePointTemplateRows];
    EXPECT_EQ(eliminateTemplate(t.data(), kThreePointTemplateRows, kThreePointTemplateCols, bounds,
                                kThreePointReducedRows, 6, 1e-17, pivots),
              26);
    // Rows 0 to 22 pivot on the column of their own number. Column 23 gets no pivot for a generic
    // sample, so the last three rows move one column on, to 24, 25 and 26.
    for (int r = 0; r < 23; ++r)
        EXPECT_EQ(pivots[r], r);
    EXPECT_EQ(pivots[23], 24);
    EXPECT_EQ(pivots[24], 25);
    EXPECT_EQ(pivots[25], 26);
}

TEST(GeneralizedThreePoint, DirectionLengthsAndTheFourthRaySignDoNotMatter)
{
    std::mt19937 rng(23);
    for (int trial = 0; trial < 20; ++trial) {
        const AbsoluteSample s = makeAbsoluteSample(rng, 3, false);
        SimilarityTransform base, unit, flipped;
        ASSERT_EQ(solveRigidFromRays(s.records, base), 1);
        RayPointCorrespondence normalised[4], behind[4];
        for (int k = 0; k < 4; ++k) {
            normalised[k] = s.records[k];
            // Only the length changes, so the ray itself is the same.
            normalize3(normalised[k].direction);
            behind[k] = s.records[k];
        }
        // The fourth point now lies behind its ray's origin.
        behind[3].direction = {-s.records[3].direction.x, -s.records[3].direction.y, -s.records[3].direction.z};
        ASSERT_EQ(solveRigidFromRays(normalised, unit), 1);
        ASSERT_EQ(solveRigidFromRays(behind, flipped), 1);
        EXPECT_LT(testing::transformGap(unit, base), 1e-6);
        // The first three records are identical in both calls, hence a far tighter bound than for
        // the normalised rays, whose input values differ by rounding and length.
        EXPECT_LT(testing::transformGap(flipped, base), 1e-12);
    }
}

TEST(GeneralizedThreePoint, RigidFitKeepsAProperRotation)
{
    // A mirrored triangle still gives det R = +1.
    const Vector3 x[3] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}};
    // The x coordinate of the triangle is negated. Because the triangle is flat, a half turn about
    // the y axis, (x, y, z) to (-x, y, -z), maps it just as well as a mirror does, and its
    // determinant is +1.
    const Vector3 y[3] = {{0, 0, 0}, {-1, 0, 0}, {0, 2, 0}};
    Matrix34 m;
    ASSERT_TRUE(rigidFromThreePointPairs(m, x, y));
    // Expansion along the first row; a reflection would give -1 here.
    const double det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                       m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                       m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    EXPECT_NEAR(det, 1.0, 1e-12);
}

// A scene point on the centroid of the three has no direction from it: the
// root gives no transform instead of a NaN one.
TEST(GeneralizedThreePoint, PointOnTheCentroidGivesNoSolution)
{
    // The centroid of these points is (1, 1, 1), which is x[1] itself, so its offset from the
    // centroid is zero.
    const Vector3 x[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    const Vector3 y[3] = {{0, 0, 0}, {1, 0, 0}, {0, 3, 0}};
    Matrix34 m = {};
    // A marker value, read again below to show that a failed fit does not write this entry.
    m(0, 0) = 42.0;
    EXPECT_FALSE(rigidFromThreePointPairs(m, x, y));
    EXPECT_EQ(m(0, 0), 42.0);

    std::mt19937 rng(31);
    AbsoluteSample s = makeAbsoluteSample(rng, 3, false);
    for (int k = 0; k < 3; ++k) {
        // The same geometry goes through the whole solver: record k gets the point (k, k, k), so
        // record 1 sits on the centroid.
        s.records[k].point[0] = s.records[k].point[1] = s.records[k].point[2] = double(k);
        const Vector3 y = testing::apply(s.truth, {double(k), double(k), double(k)});
        // The rays are aimed at the moved points, so the sample stays consistent and only the
        // centroid case can stop it.
        s.records[k].direction = {y.x - s.records[k].origin.x, y.y - s.records[k].origin.y,
                                  y.z - s.records[k].origin.z};
    }
    SimilarityTransform out = SimilarityTransform::identity();
    const int got = solveRigidFromRays(s.records, out);
    EXPECT_TRUE(testing::allFinite(out));
    EXPECT_EQ(got, 0);
}

TEST(GeneralizedThreePoint, NonFiniteInputGivesNoSolution)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937 rng(41);
    const AbsoluteSample base = makeAbsoluteSample(rng, 3, false);
    for (double bad : {nan, inf}) {
        // The fourth record is included, so a bad value there must also lead to rejection.
        for (int record = 0; record < 4; ++record) {
            for (int field = 0; field < 3; ++field) {
                AbsoluteSample s = base;
                RayPointCorrespondence& r = s.records[record];
                double* fields[3] = {&r.origin.y, &r.direction.z, &r.point[0]};
                *fields[field] = bad;
                SimilarityTransform out = SimilarityTransform::identity();
                // The marker must survive the call, since a rejected sample may not change the
                // scale of the output.
                out.scale = 7.0;
                EXPECT_EQ(solveRigidFromRays(s.records, out), 0) << record << " " << field;
                EXPECT_EQ(out.scale, 7.0);
            }
        }
    }
}

} // namespace
} // namespace vm
