/*
 * Checks the constraint that ties intrinsic parameters of two cameras to equal values, each tied
 * parameter giving one weighted difference. The tests follow it from set-up, which picks the terms
 * and finds their row in each camera, through linearisation into two diagonal blocks, one cross
 * block and two right-hand sides, to the cost. A small in-memory accessor stands in for the
 * solver's matrix so that single entries can be read back. Linearising also updates the truncation
 * factor stored in the constraint, so the order of linearize and evaluateCost matters. The last
 * test adds the constraint through the bundle adjuster and checks that refused calls use up no
 * storage.
 */
#include "applications/bundle/priors/equal_parameter_constraint.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/bundle_adjuster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

// Dense blocks of two cameras: (A, A), (B, B) and (A, B).
class PairAccessor final : public BlockAccessor {
public:
    // The vectors start at zero, so whatever a test reads back from them was put there by the
    // constraint.
    PairAccessor(std::uint32_t a, std::uint64_t na, std::uint32_t b, std::uint64_t nb)
        : a_(a), b_(b), na_(na), nb_(nb), aa(na * na), bb(nb * nb), ab(na * nb), rhsA(na), rhsB(nb)
    {
    }
    // Any id other than a_ gets B's vector, so the two ids used in a test must be the ones given
    // to the constructor.
    double* rhsBlock(std::uint32_t camera) override { return camera == a_ ? rhsA.data() : rhsB.data(); }
    HRESULT matrixBlock(std::uint32_t row, std::uint32_t column, double** out, std::uint64_t* pitch) override
    {
        // Counted before any check, so failAt is one-based: 3 fails the third request, and the
        // default of -1 never matches.
        ++requests;
        if (requests == failAt)
            return E_FAIL;
        if (row == a_ && column == a_) {
            *out = aa.data();
            *pitch = na_;
        } else if (row == b_ && column == b_) {
            *out = bb.data();
            *pitch = nb_;
        } else if (row == a_ && column == b_) {
            *out = ab.data();
            *pitch = na_; // entry (i of A, j of B) at j * pitch + i
        } else {
            // The cross block exists in one order only. Asking for (B, A) fails, which makes a
            // constraint that ignores its owner order visible.
            return E_FAIL;
        }
        return S_OK;
    }
    std::uint32_t a_, b_;
    std::uint64_t na_, nb_;
    std::vector<double> aa, bb, ab, rhsA, rhsB;
    int requests = 0;
    int failAt = -1;
};

AdjustedCamera cameraOf(CameraModelCode code)
{
    AdjustedCamera c{};
    c.rotation = Matrix3::identity();
    c.modelType = getCameraModelType(code);
    // In storage order: focal, cx, cy, aspect, skew, k1, k2, k3, k4, p1, p2. Weights and parameter
    // numbers in these tests use the same positions, so parameter 4 is the skew.
    c.intrinsics = {1.1, 0.01, -0.02, 1.0, 0.0, 0.1, -0.05, 0.01, 0.002, 0.001, -0.002};
    return c;
}

// Adds up the sizes of the camera's parameter blocks, which gives the side of its dense diagonal
// block and the upper bound for any row position.
std::uint32_t parameterCount(const AdjustedCamera& c)
{
    ParameterBlockEntry entries[kMaxCameraBlocks];
    const std::uint32_t n = c.modelType->listParameterBlocks(&c, entries, kMaxCameraBlocks);
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        total += entries[i].count;
    return total;
}

EqualParameterConstraint tieOf(std::uint32_t metric, const AdjustedCamera& a, const AdjustedCamera& b,
                               const double weights[11], float threshold = 1.0f)
{
    ConstraintRecord record{};
    EXPECT_EQ(setupRobustLoss(metric, threshold, &record), S_OK);
    EqualParameterConstraint t;
    // Filled with junk so that a field which set-up forgets to write shows up in the tests. The
    // ops pointer goes in after this, or it would be overwritten.
    std::memset(&t, 0x55, sizeof(t));
    t.ops = equalParameterConstraintOps(metric);
    // The cameras get the ids 0 and 1 here, and the accessors and the camera arrays in the tests
    // have to match that.
    EXPECT_EQ(initEqualParameterConstraint(&t, a, 0, b, 1, weights, record.params), S_OK);
    return t;
}

const double kAll[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Distortion blocks of different models tie the coefficients both hold, at
// each camera's own position of that coefficient, never past a block.
TEST(EqualParameterConstraint, DistortionBlocksTieTheCoefficientsBothHold)
{
    // Positions are rows within each camera's own block. In the first case p1, parameter 9, is row
    // 14 in A but row 15 in B, because B also has k4 at row 14; k4 itself is not tied since A
    // lacks it.
    const struct {
        CameraModelCode a, b;
        std::vector<std::uint32_t> parameters, positionsA, positionsB;
    } cases[] = {
        // pose 6, focal, skew, aspect, cx, cy, then distortion at 11
        {0x404, 0x405, {0, 4, 3, 1, 2, 5, 6, 7, 9, 10}, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {6, 7, 8, 9, 10, 11, 12, 13, 15, 16}},
        {0x405, 0x404, {0, 4, 3, 1, 2, 5, 6, 7, 9, 10}, {6, 7, 8, 9, 10, 11, 12, 13, 15, 16},
         {6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {0x404, 0x402, {0, 4, 3, 1, 2, 5, 6, 7}, {6, 7, 8, 9, 10, 11, 12, 13}, {6, 7, 8, 9, 10, 11, 12, 13}},
        {0x401, 0x402, {0, 4, 3, 1, 2}, {6, 7, 8, 9, 10}, {6, 7, 8, 9, 10}}, // division never ties Brown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.a << "/" << c.b);
        const AdjustedCamera a = cameraOf(c.a), b = cameraOf(c.b);
        ASSERT_NE(a.modelType, nullptr);
        ASSERT_NE(b.modelType, nullptr);
        const EqualParameterConstraint t = tieOf(kMetricSquared, a, b, kAll);
        ASSERT_EQ(t.termCount, c.parameters.size());
        for (std::uint32_t i = 0; i < t.termCount; ++i) {
            EXPECT_EQ(t.parameter[i], c.parameters[i]) << i;
            EXPECT_EQ(t.positionA[i], c.positionsA[i]) << i;
            EXPECT_EQ(t.positionB[i], c.positionsB[i]) << i;
            EXPECT_LT(t.positionA[i], parameterCount(a));
            EXPECT_LT(t.positionB[i], parameterCount(b));
        }
    }
    // Only positive weights tie; a block of A without a match in B is skipped.
    double focalOnly[11] = {};
    focalOnly[0] = 2.0;
    // Neither this negative weight nor the zeros after it may produce a term, which leaves the
    // focal alone.
    focalOnly[1] = -1.0;
    const EqualParameterConstraint t = tieOf(kMetricSquared, cameraOf(0x404), cameraOf(0x001), focalOnly);
    ASSERT_EQ(t.termCount, 1u);
    EXPECT_EQ(t.parameter[0], 0u);
    EXPECT_EQ(t.weight[0], 2.0f);
}

TEST(EqualParameterConstraint, SquaredTermFillsThreeBlocks)
{
    AdjustedCamera cams[2] = {cameraOf(0x100), cameraOf(0x100)}; // pose 6, focal at 6
    cams[0].intrinsics.focal = 1.5;
    cams[1].intrinsics.focal = 1.0;
    double weights[11] = {};
    weights[0] = 2.0;
    // The difference is 1.5 - 1.0 = 0.5 and the weight 2, so the weighted error is 1 and the cost
    // 1. The diagonals get 2 * 2 = 4, the cross block -4, and the right-hand sides minus and plus
    // 2 * 1.
    EqualParameterConstraint t = tieOf(kMetricSquared, cams[0], cams[1], weights);
    PairAccessor acc(0, 7, 1, 7);
    PointEliminationContext context{};
    context.cameras = cams;
    double cost = 0.0;
    ASSERT_EQ(t.ops->linearize(&t, &acc, &context, &cost), S_OK);
    EXPECT_EQ(cost, 1.0);
    // Row 6, column 6 of a 7 by 7 block: 6 * 7 + 6 = 6 * 8 = 48. The cross block has the same
    // pitch, so its focal entry has the same index.
    EXPECT_EQ(acc.aa[6 * 8], 4.0);
    EXPECT_EQ(acc.bb[6 * 8], 4.0);
    EXPECT_EQ(acc.ab[6 * 7 + 6], -4.0);
    EXPECT_EQ(acc.rhsA[6], -2.0);
    EXPECT_EQ(acc.rhsB[6], 2.0);
    // Owned by B: cameras and positions swap, the cost stays.
    t.ops->setOwnerBlock(&t, 1);
    std::uint32_t ids[4];
    ASSERT_EQ(t.ops->getBlockIds(&t, ids), 2u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 0u);
    EXPECT_EQ(t.ops->evaluateCost(&t, cams), 1.0);
    // A failing block request writes no cost.
    PairAccessor failing(1, 7, 0, 7);
    failing.failAt = 3; // the block between the cameras, fetched last
    // A sum of squares cannot be negative, so -1 surviving the call proves that the cost was not
    // written.
    cost = -1.0;
    EXPECT_EQ(t.ops->linearize(&t, &failing, &context, &cost), E_FAIL);
    EXPECT_EQ(cost, -1.0);
}

// The gradient of every metric whose linearisation is exact is minus half
// the cost's derivative, with opposite signs on the two cameras; truncation
// caps the largest term at tau.
TEST(EqualParameterConstraint, MetricsAgreeWithTheirCosts)
{
    AdjustedCamera cams[2] = {cameraOf(0x402), cameraOf(0x402)};
    cams[1].intrinsics.focal += 0.3;
    cams[1].intrinsics.k1 += 0.02;
    cams[1].intrinsics.cx += 0.0001;
    const double weights[11] = {2, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1};
    for (std::uint32_t metric = 0; metric <= kMetricGemanMcClure; ++metric) {
        SCOPED_TRACE(metric);
        EqualParameterConstraint t = tieOf(metric, cams[0], cams[1], weights, 0.2f);
        const std::uint32_t n = parameterCount(cams[0]);
        PairAccessor acc(0, n, 1, n);
        PointEliminationContext context{};
        context.cameras = cams;
        double cost = 0.0;
        ASSERT_EQ(t.ops->linearize(&t, &acc, &context, &cost), S_OK);
        // Evaluated after linearize on purpose: both then use the same truncation factor. The
        // finite differences below also run with that factor held still, as evaluateCost takes the
        // constraint as it stands.
        EXPECT_NEAR(cost, t.ops->evaluateCost(&t, cams), 1e-14);
        for (std::uint32_t i = 0; i < t.termCount; ++i) {
            AdjustedCamera moved[2] = {cams[0], cams[1]};
            // The parameter number counts doubles from the start of the intrinsics, so it can be
            // used directly as an offset. The change is made to a copy of camera 0, and camera 1
            // stays put.
            double* value = reinterpret_cast<double*>(&moved[0].intrinsics) + t.parameter[i];
            const double h = 1e-7, x = *value;
            *value = x + h;
            const double up = t.ops->evaluateCost(&t, moved);
            *value = x - h;
            const double down = t.ops->evaluateCost(&t, moved);
            const double derivative = (up - down) / (2 * h);
            // The tolerance is relative for large derivatives and falls back to an absolute 1e-5
            // for those below 1, where rounding in the central difference dominates.
            EXPECT_NEAR(acc.rhsA[t.positionA[i]], -0.5 * derivative, 1e-5 * std::fmax(1.0, std::fabs(derivative)));
            EXPECT_NEAR(acc.rhsB[t.positionB[i]], 0.5 * derivative, 1e-5 * std::fmax(1.0, std::fabs(derivative)));
        }
    }
    AdjustedCamera far[2] = {cameraOf(0x100), cameraOf(0x100)};
    far[1].intrinsics.focal = far[0].intrinsics.focal + 2.0; // (w d)^2 = 4
    double weights1[11] = {};
    weights1[0] = 1.0;
    EqualParameterConstraint t = tieOf(kMetricTruncated, far[0], far[1], weights1, 1.0f); // tau = 1
    // Before the first linearisation the cost is not capped, so the full value of 4 comes back
    // even though tau is 1.
    EXPECT_NEAR(t.ops->evaluateCost(&t, far), 4.0, 1e-12);
    PairAccessor acc(0, 7, 1, 7);
    PointEliminationContext context{};
    context.cameras = far;
    double cost = 0.0;
    ASSERT_EQ(t.ops->linearize(&t, &acc, &context, &cost), S_OK);
    // The factor is sqrt(tau / largest term) = sqrt(1 / 4) = 0.5. It scales the error, so the cost
    // becomes 0.5 * 0.5 * 4 = 1.
    EXPECT_EQ(t.metric.truncationScale, 0.5f);
    EXPECT_NEAR(cost, 1.0, 1e-12);
    std::uint32_t words[4];
    ASSERT_EQ(t.ops->getTypeId(&t, words), 2u);
    EXPECT_EQ(words[0], kEqualParameterKind);
    EXPECT_EQ(words[1], kMetricTruncated);
}

TEST(EqualParameterConstraint, AdjusterRefusesWithoutKeepingASlot)
{
    IBundleAdjuster* a = nullptr;
    ASSERT_EQ(createBundleAdjuster(&a), S_OK);
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricGemanMcClure, 1.0f, &record), S_OK);
    const AdjustedCamera x = cameraOf(0x404), y = cameraOf(0x405);
    CameraModelType crowded = *x.modelType;
    // Reports one block more than a camera may have, so building a constraint on this camera must
    // fail. The change is made on a copy, leaving the shared model type alone.
    crowded.listParameterBlocks = [](const AdjustedCamera*, ParameterBlockEntry*, std::uint32_t) {
        return kMaxCameraBlocks + 1;
    };
    AdjustedCamera bad = y;
    bad.modelType = &crowded;
    void* first = nullptr;
    // Takes a slot and empties the store again, to learn the address that the next block will get.
    ASSERT_EQ(a->allocateResidualBlock(&first), S_OK);
    a->removeResidualBlocks(0xFFFFFFFFu);
    ConstraintRecord metric7 = record;
    metric7.metric = 7;
    EXPECT_EQ(a->addEqualParameterConstraint(&metric7, &x, 0, &y, 1, kAll), E_INVALIDARG);
    // Both sides name camera 0, and a camera cannot be tied to itself.
    EXPECT_EQ(a->addEqualParameterConstraint(&record, &x, 0, &x, 0, kAll), E_INVALIDARG);
    EXPECT_EQ(a->addEqualParameterConstraint(&record, &x, 0, &bad, 1, kAll), E_UNEXPECTED);
    ASSERT_EQ(a->addEqualParameterConstraint(&record, &x, 0, &y, 1, kAll), S_OK);
    // After three refusals the first accepted constraint sits in the very first slot, so none of
    // the refused calls kept one.
    EXPECT_EQ(residualOps(first), equalParameterConstraintOps(kMetricGemanMcClure));
    std::uint32_t words[4];
    residualOps(first)->getTypeId(first, words);
    EXPECT_EQ(words[0], kEqualParameterKind);
    EXPECT_EQ(words[1], kMetricGemanMcClure);
    // Released last, because first points into storage that belongs to the adjuster.
    a->Release();
}

} // namespace
} // namespace vm
