/*
 * Checks the prior that pulls one camera's intrinsics towards target values, with a weight for
 * each value. Set-up selects the intrinsics that the camera's model really has as parameters,
 * linearize writes their diagonal entries and right-hand side into the camera's block, and
 * evaluateCost gives the matching cost. The tests compare the gradient with finite differences for
 * each metric and follow the truncation factor, which linearize stores in the prior and later cost
 * evaluations use. The last test goes through the bundle adjuster and watches slot addresses to
 * see that a failed build leaves nothing behind.
 */
#include "applications/bundle/priors/intrinsics_prior.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/bundle_adjuster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

// A dense n x n system standing for one camera's diagonal block.
class DenseAccessor final : public BlockAccessor {
public:
    // Block and right-hand side start at zero, so an entry the prior does not touch still reads
    // exactly 0.
    explicit DenseAccessor(std::uint64_t n) : n_(n), block(n * n, 0.0), rhs(n, 0.0) {}
    double* rhsBlock(std::uint32_t) override { return rhs.data(); }
    HRESULT matrixBlock(std::uint32_t row, std::uint32_t column, double** out, std::uint64_t* pitch) override
    {
        // Counted even when the request is then refused, so a test can tell how often the prior
        // asked for a block.
        ++requests;
        // A prior concerns a single camera, so a request for a block between two cameras is
        // treated as a failure.
        if (fail || row != column)
            return E_FAIL;
        *out = block.data();
        *pitch = n_;
        return S_OK;
    }
    std::uint64_t n_;
    std::vector<double> block, rhs;
    int requests = 0;
    bool fail = false;
};

// Reads the intrinsics as eleven doubles by position: focal, cx, cy, aspect, skew, k1 to k4, p1,
// p2. Copying the bytes avoids indexing past a single member; position must be 0 to 10.
double intrinsic(const CameraIntrinsics& k, std::uint32_t position)
{
    double v[11];
    std::memcpy(v, &k, sizeof(v));
    return v[position];
}
// Writes through a full copy, so the other ten values go back unchanged.
void setIntrinsic(CameraIntrinsics& k, std::uint32_t position, double value)
{
    double v[11];
    std::memcpy(v, &k, sizeof(v));
    v[position] = value;
    std::memcpy(&k, v, sizeof(v));
}

// A free full-K Brown3T2 camera (pose 6, then focal, skew, aspect, cx, cy,
// k1, k2, k3, p1, p2): 16 parameters.
AdjustedCamera brown3t2Camera()
{
    AdjustedCamera c{};
    c.rotation = Matrix3::identity();
    c.intrinsics = {1.2, 0.01, -0.02, 1.001, 0.002, 0.1, -0.05, 0.01, 7.0, 0.001, -0.002};
    // The prior stores its targets as float. Without this rounding, a target equal to the camera's
    // value would still differ from it in the last digits, and the cases with a difference of
    // exactly zero below would never occur.
    for (std::uint32_t i = 0; i < 11; ++i) // values a float prior holds exactly
        setIntrinsic(c.intrinsics, i, double(float(intrinsic(c.intrinsics, i))));
    c.modelType = getCameraModelType(0x404);
    return c;
}

IntrinsicsPrior setUp(std::uint32_t metric, const AdjustedCamera& camera, const CameraIntrinsics& target,
                      const CameraIntrinsics& weights, float threshold = 0.5f)
{
    ConstraintRecord record{};
    EXPECT_EQ(setupRobustLoss(metric, threshold, &record), S_OK);
    IntrinsicsPrior p;
    std::memset(&p, 0xA5, sizeof(p)); // set-up must not rely on a zeroed record
    // Must follow the memset, which would otherwise wipe the pointer.
    p.ops = intrinsicsPriorOps(metric);
    EXPECT_EQ(setupIntrinsicsPrior(&p, &camera, 0, &target, &weights, record.params), S_OK);
    return p;
}

CameraIntrinsics uniform(double w)
{
    CameraIntrinsics k;
    for (std::uint32_t i = 0; i < 11; ++i)
        setIntrinsic(k, i, w);
    return k;
}

TEST(IntrinsicsPrior, DistortionScalarsFollowTheModelsCoefficients)
{
    const AdjustedCamera camera = brown3t2Camera();
    ASSERT_NE(camera.modelType, nullptr);
    // With targets of zero and weights of one, the cost is simply the sum of the squares of the
    // selected intrinsics.
    const IntrinsicsPrior p = setUp(kMetricSquared, camera, CameraIntrinsics{}, uniform(1.0));
    EXPECT_EQ(p.firstPosition, 6u);
    ASSERT_EQ(p.count, 10u);
    // Entry i is the storage position read by term i, while its matrix row is firstPosition + i.
    // Term 1, for example, reads position 4, the skew, and writes row 7. Position 8, k4, is
    // missing from the list.
    const std::uint32_t expected[10] = {0, 4, 3, 1, 2, 5, 6, 7, 9, 10};
    for (std::uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(p.position[i], expected[i]) << i;
    // k4 (7.0) is no parameter of this model and never enters the cost.
    double expectedCost = 0.0;
    for (std::uint32_t position : expected)
        expectedCost += intrinsic(camera.intrinsics, position) * intrinsic(camera.intrinsics, position);
    EXPECT_NEAR(p.ops->evaluateCost(&p, &camera), expectedCost, 1e-12);
    // Every model's list of coefficients.
    EXPECT_EQ(distortionCoefficientPosition(kDistortionDivision, 0), 5u);
    // Division has a single coefficient, so index 1 gives the marker for no such coefficient, as
    // does any index for a model without distortion.
    EXPECT_EQ(distortionCoefficientPosition(kDistortionDivision, 1), 0xFFFFFFFFu);
    EXPECT_EQ(distortionCoefficientPosition(kDistortionBrown4, 3), 8u);
    // The tangential pair follows the four radial terms, so index 5 is p2 at position 10, the last
    // of the intrinsics.
    EXPECT_EQ(distortionCoefficientPosition(kDistortionBrown4T2, 5), 10u);
    EXPECT_EQ(distortionCoefficientPosition(kDistortionNone, 0), 0xFFFFFFFFu);
}

// The linearisation's gradient is minus half the cost's derivative for the
// metrics whose cost is smooth where they are evaluated, and it touches
// only the diagonal of the intrinsics rows.
TEST(IntrinsicsPrior, LinearisationMatchesTheCostForEveryMetric)
{
    const AdjustedCamera camera = brown3t2Camera();
    CameraIntrinsics target = camera.intrinsics;
    // Offsets that put some terms inside and some outside the robust bands.
    const double offsets[11] = {0.3, -0.02, 0.001, 0.0, -0.5, 0.04, 0.2, -0.01, 0.0, 1.5, -0.0001};
    for (std::uint32_t i = 0; i < 11; ++i)
        setIntrinsic(target, i, intrinsic(target, i) + offsets[i]);
    CameraIntrinsics weights = uniform(3.0);
    for (std::uint32_t metric = 0; metric < kMetricCount; ++metric) {
        SCOPED_TRACE(metric);
        // From metric 5 on the threshold is 100, far above the largest weighted error of 3 * 1.5 =
        // 4.5, so these metrics are tested well inside their limit.
        IntrinsicsPrior p = setUp(metric, camera, target, weights, metric >= 5 ? 100.0f : 0.5f);
        // Six pose rows and ten intrinsics rows.
        DenseAccessor acc(16);
        PointEliminationContext context{};
        context.cameras = &camera;
        double cost = -1.0;
        ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
        EXPECT_NEAR(cost, p.ops->evaluateCost(&p, &camera), 1e-12);
        for (std::uint32_t i = 0; i < 16; ++i) {
            for (std::uint32_t j = 0; j < 16; ++j) {
                // Off-diagonal entries and the whole pose part must stay untouched, since each
                // term depends on a single intrinsic.
                if (i != j || i < 6) {
                    EXPECT_EQ(acc.block[i * 16 + j], 0.0);
                }
            }
        }
        for (std::uint32_t i = 0; i < p.count; ++i) {
            const std::uint32_t position = p.position[i];
            const double d = intrinsic(camera.intrinsics, position) - double(p.target[i]);
            // The Euclidean cost has a kink at zero error and no derivative there, so the finite
            // difference is skipped. The entry must be 0 and not the result of a division by zero.
            if (metric == kMetricEuclidean && d == 0.0) {
                // In a 16 by 16 block, row r meets column r at r * 16 + r, which is r * 17.
                EXPECT_EQ(acc.block[(6 + i) * 17], 0.0);
                continue;
            }
            // The step grows with the value, so that it is not lost to rounding when the intrinsic
            // is large.
            const double h = 1e-7 * std::fmax(1.0, std::fabs(intrinsic(camera.intrinsics, position)));
            AdjustedCamera plus = camera, minus = camera;
            setIntrinsic(plus.intrinsics, position, intrinsic(camera.intrinsics, position) + h);
            setIntrinsic(minus.intrinsics, position, intrinsic(camera.intrinsics, position) - h);
            const double derivative = (p.ops->evaluateCost(&p, &plus) - p.ops->evaluateCost(&p, &minus)) / (2 * h);
            EXPECT_NEAR(acc.rhs[6 + i], -0.5 * derivative, 1e-5 * std::fmax(1.0, std::fabs(derivative))) << i;
            // A negative diagonal entry could make the normal equations indefinite, so no metric
            // may produce one.
            EXPECT_GE(acc.block[(6 + i) * 17], 0.0);
        }
        std::uint32_t words[4];
        EXPECT_EQ(p.ops->getTypeId(&p, words), 2u);
        EXPECT_EQ(words[0], kIntrinsicsPriorKind);
        EXPECT_EQ(words[1], metric);
        std::uint32_t ids[4];
        ASSERT_EQ(p.ops->getBlockIds(&p, ids), 1u);
        EXPECT_EQ(ids[0], 0u);
    }
}

TEST(IntrinsicsPrior, TruncationStartsAtOneAndCapsTheLargestTerm)
{
    const AdjustedCamera camera = brown3t2Camera();
    CameraIntrinsics target = camera.intrinsics;
    // The largest squared error decides the factor: sqrt(4 / 16) = 0.5, applied to the errors of
    // all terms.
    target.focal += 2.0; // e = 4 with weight 2: e^2 = 16
    target.cx += 0.1;    // e^2 = 0.04
    CameraIntrinsics weights = uniform(2.0);
    for (std::uint32_t metric : {kMetricTruncated, kMetricScaledTruncated}) {
        SCOPED_TRACE(metric);
        IntrinsicsPrior p = setUp(metric, camera, target, weights, 2.0f); // p3 = 4
        IntrinsicsPrior squared = setUp(kMetricSquared, camera, target, weights);
        // Before any preparation the factor is 1: the plain squared cost.
        EXPECT_EQ(p.scale, 1.0f);
        EXPECT_EQ(p.maxSquared, 0.0f);
        // Has to run before linearize, which replaces the starting factor of 1 with the computed
        // one.
        EXPECT_NEAR(p.ops->evaluateCost(&p, &camera), squared.ops->evaluateCost(&squared, &camera), 1e-9);
        DenseAccessor acc(16);
        PointEliminationContext context{};
        context.cameras = &camera;
        double cost = 0.0;
        ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
        EXPECT_NEAR(p.maxSquared, 16.0f, 1e-4);
        EXPECT_NEAR(p.scale, 0.5f, 1e-6);
        // The focal term now contributes exactly p3, the others shrink alike.
        EXPECT_NEAR(cost, 4.0 + 0.25 * 0.04, 1e-5);
    }
}

TEST(IntrinsicsPrior, ModelWithoutIntrinsicsOnlyFetchesItsBlocks)
{
    AdjustedCamera camera = brown3t2Camera();
    camera.modelType = getCameraModelType(0x200); // held-fixed intrinsics, no distortion
    ASSERT_NE(camera.modelType, nullptr);
    IntrinsicsPrior p = setUp(kMetricHuber, camera, CameraIntrinsics{}, uniform(1.0));
    EXPECT_EQ(p.count, 0u);
    // This model has just its six pose parameters, so there is no row that the prior could write
    // to.
    DenseAccessor acc(6);
    PointEliminationContext context{};
    context.cameras = &camera;
    double cost = -1.0;
    ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
    EXPECT_EQ(cost, 0.0);
    // The block is requested even with no terms, which is why a failing accessor below still makes
    // linearize fail.
    EXPECT_EQ(acc.requests, 1);
    acc.fail = true;
    cost = -1.0;
    EXPECT_EQ(p.ops->linearize(&p, &acc, &context, &cost), E_FAIL);
    // The cost is left as it was when the block cannot be fetched, so a caller must check the
    // result before using it.
    EXPECT_EQ(cost, -1.0);
    // kMetricCount is one past the last metric, and the lookup answers null for it.
    EXPECT_EQ(intrinsicsPriorOps(kMetricCount), nullptr);
}

// A model type that lists more blocks than a camera may have.
std::uint32_t listTooMany(const AdjustedCamera*, ParameterBlockEntry*, std::uint32_t) { return kMaxCameraBlocks + 1; }

TEST(IntrinsicsPrior, AdjusterGivesBackTheSlotOfAFailedBuild)
{
    IBundleAdjuster* a = nullptr;
    ASSERT_EQ(createBundleAdjuster(&a), S_OK);
    AdjustedCamera camera = brown3t2Camera();
    // A changed copy, so the model type shared by other cameras keeps its own listing function. It
    // has to live as long as bad refers to it.
    CameraModelType crowded = *camera.modelType;
    crowded.listParameterBlocks = listTooMany;
    AdjustedCamera bad = camera;
    bad.modelType = &crowded;
    const CameraIntrinsics target{}, weights = uniform(1.0);
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricTruncated, 1.0f, &record), S_OK);
    void* first = nullptr;
    // Remembers the address of the first slot, then empties the store, so a later allocation shows
    // whether a failed call kept one.
    ASSERT_EQ(a->allocateResidualBlock(&first), S_OK);
    a->removeResidualBlocks(0xFFFFFFFFu);
    EXPECT_EQ(a->addIntrinsicsPrior(&record, &bad, 0, &target, &weights), E_UNEXPECTED);
    ConstraintRecord metric7 = record;
    metric7.metric = 7;
    EXPECT_EQ(a->addIntrinsicsPrior(&metric7, &camera, 0, &target, &weights), E_INVALIDARG);
    // Nothing was kept: the next slot handed out is the first one again.
    void* slot = nullptr;
    ASSERT_EQ(a->allocateResidualBlock(&slot), S_OK);
    EXPECT_EQ(slot, first);
    // The slot also carries the empty operations, so no trace of the failed build is left in it.
    EXPECT_EQ(residualOps(slot), &kEmptyResidualOps);
    void* second = nullptr;
    // A good build lands in the store under its kind.
    a->removeResidualBlocks(0xFFFFFFFFu);
    ASSERT_EQ(a->addIntrinsicsPrior(&record, &camera, 0, &target, &weights), S_OK);
    ASSERT_EQ(a->allocateResidualBlock(&second), S_OK);
    // Slots lie next to each other, kResidualSlotBytes apart. The prior took the first and this
    // allocation the second, so one step back from it is the prior.
    const unsigned char* built = static_cast<unsigned char*>(second) - kResidualSlotBytes;
    EXPECT_EQ(residualOps(built), intrinsicsPriorOps(kMetricTruncated));
    a->removeResidualBlocks(kIntrinsicsPriorKind);
    // The store went from two blocks to one, so this hands out a slot after the remaining empty
    // block.
    ASSERT_EQ(a->allocateResidualBlock(&second), S_OK);
    EXPECT_EQ(residualOps(second), &kEmptyResidualOps); // the empty one moved into the hole
    // Comes after the last look at a slot, as the slots belong to the adjuster.
    a->Release();
}

} // namespace
} // namespace vm
