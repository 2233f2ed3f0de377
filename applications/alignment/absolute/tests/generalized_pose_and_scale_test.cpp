/*
 * Checks the solver for rotation, translation and scale from four rays, both as a whole and at its
 * template stage. The whole-solver tests change a noise-free sample, call solveSimilarityFromRays
 * and look at the returned count and the output transform, where 1 means a transform was found and
 * 0 means none. The template test instead calls buildPoseAndScaleTemplate and eliminateTemplate
 * itself, in that order, and compares the layout with the constant tables. Fixed seeds make each
 * run repeat the same samples.
 */
#include "applications/alignment/absolute/generalized_pose_and_scale.h"

#include "applications/alignment/absolute/template_elimination.h"
#include "applications/alignment/absolute/tests/absolute_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

using testing::AbsoluteSample;
using testing::makeAbsoluteSample;

TEST(GeneralizedPoseAndScale, NoiseFreeSamplesGiveTheGeneratingSimilarity)
{
    // A single origin is left out here because it cannot fix the scale; DegenerateSamplesGiveNone
    // covers it.
    for (int origins : {4, 3, 2}) {
        // Each origin count has its own seed (204, 203, 202), so its samples do not depend on the
        // other passes.
        std::mt19937 rng(200 + origins);
        int good = 0;
        const int trials = 200;
        for (int trial = 0; trial < trials; ++trial) {
            const AbsoluteSample s = makeAbsoluteSample(rng, origins, true);
            SimilarityTransform got = SimilarityTransform::identity();
            if (solveSimilarityFromRays(s.records, got) == 1) {
                // A returned transform must be finite in every trial, while a missing or
                // inaccurate one only costs a point in the tally.
                ASSERT_TRUE(testing::allFinite(got));
                if (testing::transformGap(got, s.truth) < 1e-6)
                    ++good;
            }
        }
        // At least 190 of the 200 trials must recover the generating transform.
        EXPECT_GE(good, trials * 95 / 100) << origins << " origins";
    }
}

TEST(GeneralizedPoseAndScale, GenericTemplatePivotsAndBounds)
{
    std::mt19937 rng(19);
    const AbsoluteSample s = makeAbsoluteSample(rng, 4, true);
    Vector3 c[4], d[4];
    double dist[6];
    for (int k = 0; k < 4; ++k) {
        c[k] = s.records[k].origin;
        d[k] = s.records[k].direction;
        // The sample's directions have random lengths; the template is built here from unit ones.
        normalize3(d[k]);
    }
    // dist[p] belongs to pairs[p], so this order is part of what the builder is given: 01, 02, 03,
    // 12, 13, 23.
    const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int p = 0; p < 6; ++p) {
        const double* a = s.records[pairs[p][0]].point;
        const double* b = s.records[pairs[p][1]].point;
        // The squared distance is stored, with no root taken.
        dist[p] = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
    }
    std::vector<double> t(kPoseAndScaleTemplateRows * kPoseAndScaleTemplateCols);
    buildPoseAndScaleTemplate(c, d, dist, t.data());
    for (int r = 0; r < kPoseAndScaleTemplateRows; ++r) {
        // Finds the first and last non-zero column of the row. The bound table holds the first
        // columns from index 0 and the last columns from index rows + 1, with one extra slot after
        // each run.
        int first = -1, last = -1;
        for (int k = 0; k < kPoseAndScaleTemplateCols; ++k)
            if (t[r * kPoseAndScaleTemplateCols + k] != 0.0) {
                if (first < 0)
                    first = k;
                last = k;
            }
        EXPECT_EQ(first, kPoseAndScaleRowBounds[r]) << r;
        EXPECT_EQ(last, kPoseAndScaleRowBounds[kPoseAndScaleTemplateRows + 1 + r]) << r;
        // Each row starts with its equation's leading monomial, divided to 1.
        EXPECT_EQ(t[r * kPoseAndScaleTemplateCols + first], 1.0) << r;
    }
    // Elimination gets a local copy, so the shared table stays as it is whatever happens to the
    // bounds.
    int bounds[2 * (kPoseAndScaleTemplateRows + 1)];
    std::copy(std::begin(kPoseAndScaleRowBounds), std::end(kPoseAndScaleRowBounds), bounds);
    int pivots[kPoseAndScaleTemplateRows];
    EXPECT_EQ(eliminateTemplate(t.data(), kPoseAndScaleTemplateRows, kPoseAndScaleTemplateCols, bounds,
                                kPoseAndScaleReducedRows, 10, 1e-17, pivots),
              48);
    // For a generic sample, rows 0 to 43 pivot on the column of their own number. Columns 44 and
    // 47 then get no pivot, which is why the last four rows land on 45, 46, 48 and 49.
    for (int r = 0; r < 44; ++r)
        EXPECT_EQ(pivots[r], r);
    EXPECT_EQ(pivots[44], 45);
    EXPECT_EQ(pivots[45], 46);
    EXPECT_EQ(pivots[46], 48);
    EXPECT_EQ(pivots[47], 49);
}

// Two records on the same point make pair distances tie. The test solves the sample as given and
// again with its records already permuted, and expects the same bits from both, which pins down
// the tie rule and the permutation.
TEST(GeneralizedPoseAndScale, CoincidingPointsTwoAndThreeSolveTheReorderedSample)
{
    // With points 2 and 3 equal, D02 = D03 and D12 = D13 and the later pair
    // wins, so the farthest pair is (0, 1), (0, 3) or (1, 3). Three distinct
    // points leave several exact roots, so only the equality is checked.
    struct Case {
        // p23 is used for both point 2 and point 3.
        Vector3 p0, p1, p23;
        // order[k] is the old index of the record that moves to position k, so {3, 2, 0, 1} puts
        // record 3 first.
        int order[4]; // the records in their new positions
    };
    const Vector3 near0 = {0.3, -0.2, 0.1}, far0 = {-3, 2.5, 1}, far1 = {3, -2, -1.5}, mid = {0.1, 0.2, -0.6};
    // far0 and far1 are the farthest spots, with squared distance 36 + 20.25 + 6.25 = 62.5 against
    // less than 19 for the others. Each order moves the winning pair to positions 2 and 3: records
    // 0 and 1 in the first case, 0 and 3 in the second, 1 and 3 in the third.
    const Case cases[] = {
        {far0, far1, mid, {3, 2, 0, 1}},
        {far0, near0, far1, {2, 1, 0, 3}},
        {near0, far0, far1, {0, 2, 1, 3}},
    };
    std::mt19937 rng(29);
    for (const Case& c : cases) {
        AbsoluteSample s = makeAbsoluteSample(rng, 4, true);
        const Vector3 spots[4] = {c.p0, c.p1, c.p23, c.p23};
        for (int k = 0; k < 4; ++k) {
            RayPointCorrespondence& r = s.records[k];
            r.point[0] = spots[k].x;
            r.point[1] = spots[k].y;
            r.point[2] = spots[k].z;
            const Vector3 y = testing::apply(s.truth, spots[k]);
            // The points were replaced, so the rays must be aimed again or the sample would no
            // longer have an exact solution.
            r.direction = {y.x - r.origin.x, y.y - r.origin.y, y.z - r.origin.z};
        }
        RayPointCorrespondence moved[4];
        for (int k = 0; k < 4; ++k)
            moved[k] = s.records[c.order[k]];
        SimilarityTransform a = SimilarityTransform::identity(), b = SimilarityTransform::identity();
        // order[0] is 3, 2 or 0, which tells the cases apart in a failure message.
        ASSERT_EQ(solveSimilarityFromRays(s.records, a), 1) << c.order[0];
        ASSERT_EQ(solveSimilarityFromRays(moved, b), 1) << c.order[0];
        // Bitwise equality is stricter than a tolerance: both calls must do the same arithmetic on
        // the same values.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c.order[0];
    }
}

TEST(GeneralizedPoseAndScale, DegenerateSamplesGiveNone)
{
    std::mt19937 rng(37);
    struct Case {
        const char* what;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        void (*spoil)(AbsoluteSample&);
    };
    const Case cases[] = {
        {"four identical points",
         [](AbsoluteSample& s) {
             // With equal points the six pair distances are zero, so nothing is left to fix a
             // rotation or a scale.
             for (RayPointCorrespondence& r : s.records) {
                 r.point[0] = 1.0;
                 r.point[1] = -2.0;
                 r.point[2] = 0.5;
             }
         }},
        {"one ray origin",
         [](AbsoluteSample& s) {
             // With a common origin, enlarging the transformed points about it keeps them on their
             // rays, so the scale is undetermined.
             for (RayPointCorrespondence& r : s.records)
                 r.origin = s.records[0].origin;
         }},
    };
    for (const Case& c : cases) {
        for (int trial = 0; trial < 5; ++trial) {
            AbsoluteSample s = makeAbsoluteSample(rng, 4, true);
            c.spoil(s);
            SimilarityTransform out = SimilarityTransform::identity();
            EXPECT_EQ(solveSimilarityFromRays(s.records, out), 0) << c.what;
        }
    }
}

// Perpendicular rays among 0, 1 and 2 make an equation's leading coefficient
// vanish; dividing by it would fill the template with infinities.
TEST(GeneralizedPoseAndScale, PerpendicularRaysGiveNone)
{
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    std::mt19937 rng(43);
    for (const auto& pair : pairs) {
        for (int trial = 0; trial < 5; ++trial) {
            AbsoluteSample s = makeAbsoluteSample(rng, 4, true);
            RayPointCorrespondence& a = s.records[pair[0]];
            RayPointCorrespondence& b = s.records[pair[1]];
            // Turn b's ray (origin moved along with it) perpendicular to a's,
            // still through b's transformed point.
            const Vector3 y = {b.origin.x + b.direction.x, b.origin.y + b.direction.y, b.origin.z + b.direction.z};
            Vector3 u = a.direction;
            normalize3(u);
            // The dot product with u is u.x * u.y - u.y * u.x = 0, so w is perpendicular to u. It
            // has zero length when u runs along z; normalize3 then reports failure and the x axis
            // serves instead.
            Vector3 w = {u.y, -u.x, 0.0};
            if (!normalize3(w))
                w = {1.0, 0.0, 0.0};
            b.direction = {2.0 * w.x, 2.0 * w.y, 2.0 * w.z};
            // w has unit length, so the new origin sits one unit before y and y stays in front of
            // it, halfway along the direction of length 2.
            b.origin = {y.x - w.x, y.y - w.y, y.z - w.z};
            SimilarityTransform out = SimilarityTransform::identity();
            EXPECT_EQ(solveSimilarityFromRays(s.records, out), 0) << pair[0] << pair[1];
            // Even without a solution the output must not have picked up a NaN or an infinity.
            EXPECT_TRUE(testing::allFinite(out));
        }
    }

    // The three axis items of one camera-position prior: directions are the
    // rows of the camera's rotation, from different origins.
    AbsoluteSample s = makeAbsoluteSample(rng, 4, true);
    // Two rows of a rotation are perpendicular unit vectors, so replacing the directions of
    // records 0 and 1 is enough to make that pair perpendicular.
    const Matrix3 camera = testing::randomRotation(rng);
    for (int k = 0; k < 2; ++k)
        s.records[k].direction = {camera(k, 0), camera(k, 1), camera(k, 2)};
    SimilarityTransform out = SimilarityTransform::identity();
    EXPECT_EQ(solveSimilarityFromRays(s.records, out), 0);
}

TEST(GeneralizedPoseAndScale, NonFiniteInputGivesNone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937 rng(47);
    const AbsoluteSample base = makeAbsoluteSample(rng, 4, true);
    for (double bad : {nan, inf, -inf}) {
        for (int record = 0; record < 4; ++record) {
            for (int field = 0; field < 3; ++field) {
                AbsoluteSample s = base;
                RayPointCorrespondence& r = s.records[record];
                // One component each of the origin, the direction and the point is spoiled in
                // turn, one per call, in each of the four records.
                double* fields[3] = {&r.origin.x, &r.direction.y, &r.point[2]};
                *fields[field] = bad;
                SimilarityTransform out = SimilarityTransform::identity();
                // The 7.0 is a marker: finding it again after the call shows that a rejected
                // sample leaves the scale of the output alone.
                out.scale = 7.0;
                EXPECT_EQ(solveSimilarityFromRays(s.records, out), 0) << record << " " << field;
                EXPECT_EQ(out.scale, 7.0);
            }
        }
    }
}

} // namespace
} // namespace vm
