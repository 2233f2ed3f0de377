/*
 * Checks a residual that pulls a camera's rotation towards a given 3x3 matrix, for a free camera
 * and for one mounted on a rig master. Two tests build the prior directly, linearise it into a
 * dense accessor and compare the result with central differences over the pose values. Two more
 * use closed-form expectations: the stiffness at a satisfied prior, and costs and truncation at a
 * known angle. The last goes through the adjuster and reads type ids back from its residual slots.
 */
#include "applications/bundle/priors/camera_orientation_prior.h"

#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/bundle_adjuster.h"
#include "applications/bundle/solver/tests/prior_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using prior_testing::DenseAccessor;
using prior_testing::expectGaussNewtonTerms;
using prior_testing::listedValues;
using prior_testing::parameterCount;
using prior_testing::Rig;
using testing_support::rotateSmall;

void rowMajor(const Matrix3& m, double out[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = m(i, j);
}

struct MetricCase {
    std::uint32_t metric;
    float threshold;
};

// The linearisation against central differences of the residual over the
// listed pose values (metrics 0 to 4, whose Jacobian is exact), for free
// and rig-mounted cameras with parts fixed.
TEST(CameraOrientationPrior, LinearisationMatchesDifferencesOfTheListedPoses)
{
    // Each pair holds the mounted camera's flags, then the master's. A fixed part takes three
    // values off the twelve: {0, 0} leaves 12 columns, {kFixRotation, 0} leaves 9, and the last
    // pair leaves only the master's six.
    const std::uint32_t rigCases[][2] = {
        {0, 0}, {kFixRotation, 0}, {0, kFixRotation}, {kFixTranslation, kFixTranslation},
        {kFixRotation | kFixTranslation, 0},
    };
    // The prior below is about 0.27 rad away, so at weight 3 the weighted residual is about 0.8.
    // That is past the Huber threshold of 0.2, so the linear part of that loss is what gets
    // differentiated.
    const MetricCase metrics[] = {{kMetricSquared, 1.0f}, {kMetricEuclidean, 1.0f}, {kMetricHuber, 0.2f},
                                  {kMetricCauchy, 0.5f}, {kMetricGemanMcClure, 0.4f}};
    for (const MetricCase& mc : metrics) {
        ConstraintRecord record{};
        ASSERT_EQ(setupRobustLoss(mc.metric, mc.threshold, &record), S_OK);
        for (int form = 0; form < 6; ++form) {
            SCOPED_TRACE(::testing::Message() << "metric " << mc.metric << " form " << form);
            const bool rigMounted = form < 5;
            const std::uint32_t camFlags = rigMounted ? rigCases[form][0] : 0;
            const std::uint32_t masterFlags = rigMounted ? rigCases[form][1] : 0;
            Rig rig(camFlags, masterFlags);
            if (!rigMounted)
                rig.makeFree();
            // The prior is turned away from the camera so that the residual is not zero: the
            // Euclidean metric has no derivative at zero to compare with.
            Matrix3 q = rig.cameras[1].rotation;
            rotateSmall(q, 0.2, -0.15, 0.1);
            double prior[9];
            rowMajor(q, prior);
            CameraOrientationPrior p{};
            p.ops = cameraOrientationPriorOps(mc.metric, rigMounted);
            const double weight = 3.0;
            ASSERT_EQ(rigMounted ? initRigOrientationPrior(&p, rig.cameras[1], rig.cameras[0], 1, prior, weight,
                                                           record.params)
                                 : buildCameraOrientationPrior(&p, rig.cameras[1], 1, prior, weight, record.params),
                      S_OK);
            const std::uint32_t n = parameterCount(rig.cameras[1]);
            // The list puts the camera's own values before the master's, so cutting it to six
            // leaves the free camera's own pose.
            auto values = listedValues(rigMounted ? camFlags : 0, masterFlags);
            if (!rigMounted)
                values.resize(6);
            // Columns of J are matched to block rows by position, so a differing count would
            // compare unrelated parameters; the test stops here instead.
            ASSERT_EQ(values.size(), n);
            DenseAccessor acc(n);
            PointEliminationContext context{};
            context.cameras = rig.cameras.data();
            double cost = 0.0;
            ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
            EXPECT_NEAR(cost, p.ops->evaluateCost(&p, rig.cameras.data()), 1e-12);
            // The residual already contains the weight and the metric's scaling, so J and r give
            // the Gauss-Newton terms without a further robust factor. The derivative written
            // beside it is ignored; the differences stand in for it.
            double r[3], unused[9];
            orientationPriorResidualWithDerivative(mc.metric, p, rig.cameras[1].rotation, r, unused);
            // The false argument asks for the steps of kind 0, where the right-step test passes
            // true. The wrong choice would difference along other directions than those the blocks
            // are expressed in.
            const auto j = prior_testing::poseDifferences(
                rig, rigMounted, values, false, [&](const AdjustedCamera& c, double out[3]) {
                    orientationPriorResidualWithDerivative(mc.metric, p, c.rotation, out, unused);
                });
            expectGaussNewtonTerms(acc, j, r);
        }
    }
}

// Kinds 1 to 3 turn rotations on the right: their linearisation matches
// central differences of right steps, and the three kinds give bit-identical
// blocks, told apart only by their type ids.
TEST(CameraOrientationPrior, RightStepKindsMatchDifferencesOfTheListedPoses)
{
    // Cameras hold a pointer to their descriptor, so these are static and outlive each rig. Within
    // a set the codes differ only by the kind times 0x10000; the rig set adds 0x01000000.
    static const CameraModelType freeKinds[3] = {prior_testing::descriptorReporting<0x00010200>(),
                                                 prior_testing::descriptorReporting<0x00020200>(),
                                                 prior_testing::descriptorReporting<0x00030200>()};
    static const CameraModelType rigKinds[3] = {prior_testing::descriptorReporting<0x01010200>(),
                                                prior_testing::descriptorReporting<0x01020200>(),
                                                prior_testing::descriptorReporting<0x01030200>()};
    const std::uint32_t rigCases[][2] = {{0, 0}, {kFixRotation, 0}, {0, kFixRotation}, {kFixTranslation, 0}};
    const MetricCase metrics[] = {{kMetricSquared, 1.0f}, {kMetricCauchy, 0.5f}};
    for (const MetricCase& mc : metrics) {
        ConstraintRecord record{};
        ASSERT_EQ(setupRobustLoss(mc.metric, mc.threshold, &record), S_OK);
        for (int form = 0; form < 5; ++form) {
            SCOPED_TRACE(::testing::Message() << "metric " << mc.metric << " form " << form);
            const bool rigMounted = form < 4;
            const std::uint32_t camFlags = rigMounted ? rigCases[form][0] : 0;
            const std::uint32_t masterFlags = rigMounted ? rigCases[form][1] : 0;
            Rig rig(camFlags, masterFlags);
            if (!rigMounted)
                rig.makeFree();
            Matrix3 q = rig.cameras[1].rotation;
            rotateSmall(q, 0.2, -0.15, 0.1);
            double prior[9];
            rowMajor(q, prior);
            const std::uint32_t n = parameterCount(rig.cameras[1]);
            auto values = listedValues(camFlags, masterFlags);
            if (!rigMounted)
                values.resize(6);
            ASSERT_EQ(values.size(), n);
            DenseAccessor first(n);
            double firstCost = 0.0;
            // Kind 1 has to come first: it fills first and firstCost, which kinds 2 and 3 are
            // compared with.
            for (std::uint32_t kind = 1; kind <= 3; ++kind) {
                rig.cameras[1].modelType = rigMounted ? &rigKinds[kind - 1] : &freeKinds[kind - 1];
                CameraOrientationPrior p{};
                p.ops = cameraOrientationPriorOps(mc.metric, rigMounted, kind);
                ASSERT_NE(p.ops, nullptr);
                ASSERT_EQ(rigMounted ? initRigOrientationPrior(&p, rig.cameras[1], rig.cameras[0], 1, prior, 3.0,
                                                               record.params)
                                     : buildCameraOrientationPrior(&p, rig.cameras[1], 1, prior, 3.0, record.params),
                          S_OK);
                std::uint32_t words[3];
                ASSERT_EQ(p.ops->getTypeId(&p, words), 3u);
                EXPECT_EQ(words[1], 0x10000u * kind);
                DenseAccessor acc(n);
                PointEliminationContext context{};
                context.cameras = rig.cameras.data();
                double cost = 0.0;
                ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
                // Exact equality, not a tolerance, is the rule between kinds. Because of it the
                // difference check below runs for kind 1 only, and its result carries over to the
                // others.
                if (kind > 1) {
                    EXPECT_EQ(cost, firstCost);
                    EXPECT_EQ(acc.block, first.block);
                    EXPECT_EQ(acc.rhs, first.rhs);
                    continue;
                }
                first = acc;
                firstCost = cost;
                double r[3], unused[9];
                orientationPriorResidualWithDerivative(mc.metric, p, rig.cameras[1].rotation, r, unused);
                const auto j = prior_testing::poseDifferences(
                    rig, rigMounted, values, true, [&](const AdjustedCamera& c, double out[3]) {
                        double w[9];
                        orientationPriorResidualWithDerivative(mc.metric, p, c.rotation, out, w);
                    });
                expectGaussNewtonTerms(acc, j, r);
            }
        }
    }
}

// A camera exactly at its prior keeps the prior's stiffness: w^2 on its own
// rotation, w^2 R_rel^T R_rel on the master's, w^2 R_rel across (kind 0);
// right steps (kind 1) see J_o = w R_rel and J_r = w R, so w^2 on both and
// w^2 R_rel^T R = w^2 R_m across.
TEST(CameraOrientationPrior, SatisfiedPriorKeepsItsStiffness)
{
    static const CameraModelType kindOne = prior_testing::descriptorReporting<0x01010200>();
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricSquared, 1.0f, &record), S_OK);
    Rig rig(kFixTranslation, kFixTranslation); // 3 + 3 rotation values
    double prior[9];
    rowMajor(rig.cameras[1].rotation, prior);
    const double w = 2.0;
    // One counter runs over both kinds and four metrics: step 6 gives kind 1 and the truncated
    // metric.
    for (std::uint32_t step = 0; step < 8; ++step) {
        const std::uint32_t kind = step / 4;
        const std::uint32_t metric =
            std::array<std::uint32_t, 4>{kMetricSquared, kMetricHuber, kMetricTruncated, kMetricEuclidean}[step % 4];
        SCOPED_TRACE(::testing::Message() << "kind " << kind << " metric " << metric);
        std::vector<AdjustedCamera> cameras = rig.cameras;
        // The copied camera would still point to the master inside rig.cameras, so it is linked to
        // the master in its own vector, the one that context.cameras hands to linearize.
        cameras[1].rigLink = &cameras[0];
        if (kind == 1)
            cameras[1].modelType = &kindOne;
        const Matrix3& across = kind == 0 ? rig.relRotation : rig.cameras[0].rotation;
        ConstraintRecord m{};
        ASSERT_EQ(setupRobustLoss(metric, 1.0f, &m), S_OK);
        CameraOrientationPrior p{};
        p.ops = cameraOrientationPriorOps(metric, true, kind);
        ASSERT_EQ(initRigOrientationPrior(&p, cameras[1], cameras[0], 1, prior, w, m.params), S_OK);
        DenseAccessor acc(6);
        PointEliminationContext context{};
        context.cameras = cameras.data();
        // Starts at a value no cost can have, so the zero expected below must have been written by
        // linearize.
        double cost = -1.0;
        ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
        EXPECT_EQ(cost, 0.0);
        // The Euclidean metric takes the limit zero at a zero residual; the others keep w * w = 4,
        // since a zero residual lies inside the threshold of 1.
        const double scale = metric == kMetricEuclidean ? 0.0 : w * w;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(acc.rhs[i], 0.0);
            for (int k = 0; k < 3; ++k) {
                // Indices 0 to 2 are the camera's own rotation and 3 to 5 the master's. Only the
                // upper triangle of the two diagonal blocks is compared, but all nine entries of
                // the block across. For i = 1 and k = 2 the three positions are 8, 29 and 11.
                if (k >= i) {
                    EXPECT_NEAR(acc.block[i * 6 + k], i == k ? scale : 0.0, 1e-12);
                    EXPECT_NEAR(acc.block[(3 + i) * 6 + 3 + k], i == k ? scale : 0.0, 1e-12);
                }
                EXPECT_NEAR(acc.block[i * 6 + 3 + k], scale * across(i, k), 1e-12);
            }
        }
    }
    // Just off the prior the terms are continuous with those at it.
    Matrix3 near = rig.cameras[1].rotation;
    rotateSmall(near, 1e-9, 0.0, 0.0);
    CameraOrientationPrior p{};
    p.ops = cameraOrientationPriorOps(kMetricSquared, false);
    // The master serves as a free camera here and keeps its fixed translation, so three values are
    // listed while the accessor stays 6 wide: block[7] is entry (1, 1). It is the only camera
    // behind context.cameras, hence index 0.
    AdjustedCamera free = rig.cameras[0];
    free.rotation = near;
    ASSERT_EQ(buildCameraOrientationPrior(&p, free, 0, prior, w, record.params), S_OK);
    DenseAccessor acc(6);
    PointEliminationContext context{};
    context.cameras = &free;
    double cost = 0.0;
    ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
    EXPECT_NEAR(cost, w * w * 1e-18, 1e-24);
    EXPECT_NEAR(acc.block[0], w * w, 1e-6);
    EXPECT_NEAR(acc.block[7], w * w, 1e-6);
}

TEST(CameraOrientationPrior, CostsAndTruncation)
{
    AdjustedCamera c{};
    c.modelType = getCameraModelType(0x200);
    c.rotation = testing_support::lookAtOrigin({4, 1, 2});
    Matrix3 q = c.rotation;
    const double angle = 0.1;
    rotateSmall(q, 0.0, 0.0, angle); // about one axis
    double prior[9];
    rowMajor(q, prior);
    // At weight 2 the weighted angle is 0.2: the squared metric costs 0.2 * 0.2 = 0.04, the
    // Euclidean metric the length itself.
    const struct {
        std::uint32_t metric;
        double cost;
    } rows[] = {{kMetricSquared, 0.04}, {kMetricEuclidean, 0.2}};
    for (const auto& row : rows) {
        ConstraintRecord record{};
        ASSERT_EQ(setupRobustLoss(row.metric, 1.0f, &record), S_OK);
        CameraOrientationPrior p{};
        p.ops = cameraOrientationPriorOps(row.metric, false);
        ASSERT_EQ(buildCameraOrientationPrior(&p, c, 0, prior, 2.0, record.params), S_OK);
        EXPECT_NEAR(p.ops->evaluateCost(&p, &c), row.cost, 1e-12);
    }
    // Truncated: q = 0.04 against tau = 0.01 gives a factor of 0.5 and cost tau.
    ConstraintRecord record{};
    // The threshold 0.1 squares to the tau of 0.01, and the factor is sqrt(0.01 / 0.04) = 0.5.
    ASSERT_EQ(setupRobustLoss(kMetricTruncated, 0.1f, &record), S_OK);
    CameraOrientationPrior p;
    // Filling the object with non-zero bytes shows that the builder sets the truncation factor
    // itself. The table pointer is assigned afterwards, since the fill would overwrite it.
    std::memset(&p, 0x7F, sizeof(p));
    p.ops = cameraOrientationPriorOps(kMetricTruncated, false);
    ASSERT_EQ(buildCameraOrientationPrior(&p, c, 0, prior, 2.0, record.params), S_OK);
    EXPECT_NEAR(p.ops->evaluateCost(&p, &c), 0.04, 1e-12); // factor 1 before any linearisation
    DenseAccessor acc(6);
    PointEliminationContext context{};
    context.cameras = &c;
    double cost = 0.0;
    // This call refreshes the factor stored in p, so the same pose that cost 0.04 above now costs
    // tau.
    ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
    EXPECT_NEAR(p.metric.truncationScale, 0.5f, 1e-6);
    EXPECT_NEAR(cost, double(record.params[3]), 1e-7);
    // A refused block makes the call fail, yet the cost is still written; the -1 set beforehand
    // proves that it comes from this call.
    acc.fail = true;
    cost = -1.0;
    EXPECT_EQ(p.ops->linearize(&p, &acc, &context, &cost), E_FAIL);
    EXPECT_NEAR(cost, double(record.params[3]), 1e-7);
}

CameraModelCode kindFourCode() { return 0x00040200; }

TEST(CameraOrientationPrior, AdjusterDispatchAndRefusals)
{
    IBundleAdjuster* a = nullptr;
    ASSERT_EQ(createBundleAdjuster(&a), S_OK);
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricTruncated, 3.0f, &record), S_OK);
    ConstraintRecord bad = record;
    bad.metric = 0xFFFFFFFFu;
    const double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Rig rig(0, 0);
    void* first = nullptr;
    // Allocating once and removing everything records where the first slot lies. If a refused add
    // kept its slot, the next allocation would return another address.
    ASSERT_EQ(a->allocateResidualBlock(&first), S_OK);
    a->removeResidualBlocks(0xFFFFFFFFu);
    CameraModelType kindFour = *getCameraModelType(0x200);
    kindFour.getModelCode = kindFourCode;
    AdjustedCamera odd = rig.cameras[0];
    odd.modelType = &kindFour;
    // The record's metric is bad too, so E_NOTIMPL shows that the kind is judged before the
    // metric. The next call has a supported kind and gets the metric's error.
    EXPECT_EQ(a->addCameraOrientationPrior(&bad, &odd, 0, rotation, 1.0), E_NOTIMPL);
    EXPECT_EQ(a->addCameraOrientationPrior(&bad, &rig.cameras[0], 0, rotation, 1.0), E_INVALIDARG);
    AdjustedCamera fixedRotation = rig.cameras[0];
    fixedRotation.fixFlags = kFixRotation;
    EXPECT_EQ(a->addCameraOrientationPrior(&record, &fixedRotation, 0, rotation, 1.0), E_UNEXPECTED);
    // With the master's rotation fixed as well, no listed value can turn the mounted camera.
    // Fixing just one of the two is accepted by the builder, as the cases of the first test show.
    Rig bothFixed(kFixRotation, kFixRotation);
    EXPECT_EQ(a->addCameraOrientationPrior(&record, &bothFixed.cameras[1], 1, rotation, 1.0), E_UNEXPECTED);
    void* slot = nullptr;
    ASSERT_EQ(a->allocateResidualBlock(&slot), S_OK);
    EXPECT_EQ(slot, first);
    a->removeResidualBlocks(0xFFFFFFFFu);
    // A fixed translation alone is accepted; the mounted camera gets the rig class.
    AdjustedCamera fixedTranslation = rig.cameras[0];
    fixedTranslation.fixFlags = kFixTranslation;
    ASSERT_EQ(a->addCameraOrientationPrior(&record, &fixedTranslation, 0, rotation, 1.0), S_OK);
    ASSERT_EQ(a->addCameraOrientationPrior(&record, &rig.cameras[1], 1, rotation, 1.0), S_OK);
    std::uint32_t words[4];
    residualOps(first)->getTypeId(first, words);
    EXPECT_EQ(words[0], kOrientationPriorFreeKind);
    // Blocks lie kResidualSlotBytes apart in the order they were added, so the mounted camera's
    // prior is in the next slot.
    const unsigned char* second = static_cast<unsigned char*>(first) + kResidualSlotBytes;
    EXPECT_EQ(residualOps(second)->getTypeId(second, words), 3u);
    EXPECT_EQ(words[0], kOrientationPriorRigKind);
    EXPECT_EQ(words[2], kMetricTruncated);
    // Kind 3 on a rig-mounted camera under Cauchy: (4096, 0x30000, 3).
    a->removeResidualBlocks(0xFFFFFFFFu);
    const CameraModelType kindThreeRig = prior_testing::descriptorReporting<0x01030200>();
    AdjustedCamera mounted = rig.cameras[1];
    mounted.modelType = &kindThreeRig;
    ConstraintRecord cauchy{};
    ASSERT_EQ(setupRobustLoss(kMetricCauchy, 1.0f, &cauchy), S_OK);
    ASSERT_EQ(a->addCameraOrientationPrior(&cauchy, &mounted, 1, rotation, 1.0), S_OK);
    EXPECT_EQ(residualOps(first)->getTypeId(first, words), 3u);
    EXPECT_EQ(words[0], kOrientationPriorRigKind);
    EXPECT_EQ(words[1], 0x30000u);
    EXPECT_EQ(words[2], kMetricCauchy);
    a->Release();
}

} // namespace
} // namespace vm
