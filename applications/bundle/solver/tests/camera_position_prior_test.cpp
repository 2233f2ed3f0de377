#include "applications/bundle/priors/camera_position_prior.h"

#include "applications/bundle/solver/tests/prior_test_support.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/bundle_adjuster.h"
#include "applications/bundle/solver/testing/synthetic_bundle_problem.h"
#include "applications/core/tasks/parallel.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>


namespace vm {
namespace {

using testing_support::centreOf;
using testing_support::lookAtOrigin;
using testing_support::rotateSmall;
using prior_testing::DenseAccessor;
using prior_testing::expectGaussNewtonTerms;
using prior_testing::Rig;
using prior_testing::listedValues;
using prior_testing::parameterCount;

void weightedDifference(const AdjustedCamera& c, const double prior[3], const double w[3], double r[3])
{
    const Vector3 centre = centreOf(c);
    for (int i = 0; i < 3; ++i)
        r[i] = w[i] * ((&centre.x)[i] - prior[i]);
}

// Under the squared metric the linearisation is exact: H = J^T J and
// b = -J^T r, with J by central differences of the pose steps. The table
// holds cameras and masters with a fixed part, whose pose blocks hold
// three values.
TEST(CameraPositionPrior, RigLinearisationMatchesDifferencesOfTheListedPoses)
{
    const std::uint32_t cases[][2] = {
        {0, 0}, {kFixRotation, 0}, {kFixTranslation, 0}, {0, kFixRotation}, {0, kFixTranslation},
        {kFixRotation, kFixTranslation}, {kFixRotation | kFixTranslation, 0},
    };
    const double prior[3] = {7.5, 3.4, 2.2}, w[3] = {2.0, 0.5, 1.5};
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricSquared, 1.0f, &record), S_OK);
    for (const auto& flags : cases) {
        SCOPED_TRACE(::testing::Message() << flags[0] << "/" << flags[1]);
        Rig rig(flags[0], flags[1]);
        ASSERT_NE(rig.cameras[1].modelType, nullptr);
        CameraPositionPrior p{};
        p.ops = cameraPositionPriorOps(kMetricSquared, true);
        ASSERT_EQ(initRigPositionPrior(&p, rig.cameras[1], rig.cameras[0], 1, prior, w, record.params), S_OK);
        const std::uint32_t n = parameterCount(rig.cameras[1]);
        const auto values = listedValues(flags[0], flags[1]);
        ASSERT_EQ(values.size(), n);
        DenseAccessor acc(n);
        PointEliminationContext context{};
        context.cameras = rig.cameras.data();
        double cost = 0.0;
        ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
        double r[3];
        weightedDifference(rig.cameras[1], prior, w, r);
        EXPECT_NEAR(cost, r[0] * r[0] + r[1] * r[1] + r[2] * r[2], 1e-12);
        const auto j = prior_testing::poseDifferences(rig, true, values, false,
                                                      [&](const AdjustedCamera& c, double out[3]) {
                                                          weightedDifference(c, prior, w, out);
                                                      });
        expectGaussNewtonTerms(acc, j, r);
    }
}

// Kind 1 turns a pose on the right, so the camera's own rotation and its
// master's move the centre too. Against central differences of kind-1 steps;
// a pose block whose owner holds its translation fixed gets nothing.
TEST(CameraPositionPrior, KindOneLinearisationMatchesDifferencesOfTheListedPoses)
{
    static const CameraModelType freeKind = prior_testing::descriptorReporting<0x00010200>();
    static const CameraModelType rigKind = prior_testing::descriptorReporting<0x01010200>();
    const std::uint32_t cases[][2] = {
        {0, 0}, {kFixRotation, 0}, {0, kFixRotation}, {kFixTranslation, 0}, {0, kFixTranslation},
        {kFixRotation, kFixTranslation},
    };
    const double prior[3] = {7.5, 3.4, 2.2}, w[3] = {2.0, 0.5, 1.5};
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricSquared, 1.0f, &record), S_OK);
    for (int form = 0; form < 7; ++form) {
        SCOPED_TRACE(form);
        const bool rigMounted = form < 6;
        const std::uint32_t camFlags = rigMounted ? cases[form][0] : 0;
        const std::uint32_t masterFlags = rigMounted ? cases[form][1] : 0;
        Rig rig(camFlags, masterFlags);
        if (!rigMounted)
            rig.makeFree();
        rig.cameras[1].modelType = rigMounted ? &rigKind : &freeKind;
        CameraPositionPrior p{};
        p.ops = cameraPositionPriorOps(kMetricSquared, rigMounted, 1);
        ASSERT_NE(p.ops, nullptr);
        ASSERT_EQ(rigMounted ? initRigPositionPrior(&p, rig.cameras[1], rig.cameras[0], 1, prior, w, record.params)
                             : buildCameraPositionPrior(&p, rig.cameras[1], 1, prior, w, record.params),
                  S_OK);
        std::uint32_t words[3];
        ASSERT_EQ(p.ops->getTypeId(&p, words), 3u);
        EXPECT_EQ(words[0], rigMounted ? kPositionPriorRigKind : kPositionPriorFreeKind);
        EXPECT_EQ(words[1], 0x10000u);
        const std::uint32_t n = parameterCount(rig.cameras[1]);
        auto values = listedValues(camFlags, masterFlags);
        if (!rigMounted)
            values.resize(6);
        ASSERT_EQ(values.size(), n);
        DenseAccessor acc(n);
        PointEliminationContext context{};
        context.cameras = rig.cameras.data();
        double cost = 0.0;
        ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
        double r[3];
        weightedDifference(rig.cameras[1], prior, w, r);
        EXPECT_NEAR(cost, r[0] * r[0] + r[1] * r[1] + r[2] * r[2], 1e-12);
        auto j = prior_testing::poseDifferences(rig, rigMounted, values, true,
                                                [&](const AdjustedCamera& c, double out[3]) {
                                                    weightedDifference(c, prior, w, out);
                                                });
        for (std::uint32_t u = 0; u < n; ++u) {
            const std::uint32_t flags = values[u].first == 0 ? masterFlags : camFlags;
            if (rigMounted && (flags & kFixTranslation))
                j[u] = {0.0, 0.0, 0.0};
        }
        expectGaussNewtonTerms(acc, j, r);
    }
}

TEST(CameraPositionPrior, FreeCameraCostsAndTruncation)
{
    AdjustedCamera c{};
    c.modelType = getCameraModelType(0x200);
    c.rotation = lookAtOrigin({5, -4, 3});
    testing_support::setCentre(c, {5, -4, 3});
    const double w[3] = {1.0, 2.0, 0.5};
    const double prior[3] = {5.0, -4.0, 3.0};
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricTruncated, 1.0f, &record), S_OK); // tau = 1
    // At the prior: cost 0, b untouched, H gains (W R^T)^T (W R^T).
    CameraPositionPrior p{};
    p.ops = cameraPositionPriorOps(kMetricSquared, false);
    ASSERT_EQ(buildCameraPositionPrior(&p, c, 0, prior, w, record.params), S_OK);
    EXPECT_EQ(p.translationOffset, 3u);
    DenseAccessor acc(6);
    PointEliminationContext context{};
    context.cameras = &c;
    double cost = -1.0;
    ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
    EXPECT_NEAR(cost, 0.0, 1e-24);
    for (int x = 0; x < 3; ++x) {
        EXPECT_NEAR(acc.rhs[3 + x], 0.0, 1e-12);
        for (int y = x; y < 3; ++y) {
            double expected = 0.0;
            for (int i = 0; i < 3; ++i)
                expected += w[i] * w[i] * c.rotation(x, i) * c.rotation(y, i);
            EXPECT_NEAR(acc.block[(3 + x) * 6 + 3 + y], expected, 1e-12);
        }
    }
    // Truncated: before any linearisation the factor is 1; with s = 4 tau
    // the factor becomes 0.5 and the cost tau.
    const double away[3] = {5.0 + 1.0, -4.0, 3.0}; // e = (1, 0, 0): s = 1 = tau
    const double far[3] = {5.0 + 2.0, -4.0, 3.0};  // s = 4
    for (std::uint32_t metric : {kMetricTruncated, kMetricScaledTruncated}) {
        CameraPositionPrior t;
        std::memset(&t, 0x7F, sizeof(t));
        t.ops = cameraPositionPriorOps(metric, false);
        ASSERT_EQ(buildCameraPositionPrior(&t, c, 0, far, w, record.params), S_OK);
        EXPECT_NEAR(t.ops->evaluateCost(&t, &c), 4.0, 1e-9);
        DenseAccessor a2(6);
        ASSERT_EQ(t.ops->linearize(&t, &a2, &context, &cost), S_OK);
        EXPECT_EQ(t.metric.truncationScale, 0.5f);
        EXPECT_NEAR(cost, 1.0, 1e-9);
        EXPECT_NEAR(t.ops->evaluateCost(&t, &c), 1.0, 1e-9);
        ASSERT_EQ(buildCameraPositionPrior(&t, c, 0, away, w, record.params), S_OK);
        ASSERT_EQ(t.ops->linearize(&t, &a2, &context, &cost), S_OK);
        EXPECT_EQ(t.metric.truncationScale, 1.0f);
    }
    // Costs of the robust metrics at d = (0.3, 0.1, -0.2).
    const double off[3] = {5.0 - 0.3, -4.0 - 0.1, 3.0 + 0.2};
    const double s = 0.09 * 1 + 0.01 * 4 + 0.04 * 0.25, d2 = 0.09 + 0.01 + 0.04;
    ConstraintRecord huber{}, cauchy{}, gm{};
    ASSERT_EQ(setupRobustLoss(kMetricHuber, 0.2f, &huber), S_OK);
    ASSERT_EQ(setupRobustLoss(kMetricCauchy, 0.3f, &cauchy), S_OK);
    ASSERT_EQ(setupRobustLoss(kMetricGemanMcClure, 0.3f, &gm), S_OK);
    const struct {
        std::uint32_t metric;
        const float* params;
        double cost;
    } costs[] = {
        {kMetricSquared, record.params, s},
        {kMetricEuclidean, record.params, d2 / std::sqrt(s)},
        {kMetricHuber, huber.params, double(2.0f * huber.params[3]) * std::sqrt(s) - double(huber.params[0])},
        {kMetricCauchy, cauchy.params, double(cauchy.params[2]) * std::log(1.0 + double(cauchy.params[3]) * s)},
        {kMetricGemanMcClure, gm.params, s / (1.0 + double(gm.params[2]) * s)},
    };
    for (const auto& row : costs) {
        SCOPED_TRACE(row.metric);
        CameraPositionPrior q{};
        q.ops = cameraPositionPriorOps(row.metric, false);
        ASSERT_EQ(buildCameraPositionPrior(&q, c, 0, off, w, row.params), S_OK);
        EXPECT_NEAR(q.ops->evaluateCost(&q, &c), row.cost, 1e-12);
        DenseAccessor a3(6);
        ASSERT_EQ(q.ops->linearize(&q, &a3, &context, &cost), S_OK);
        EXPECT_NEAR(cost, row.cost, 1e-12);
        std::uint32_t words[4];
        ASSERT_EQ(q.ops->getTypeId(&q, words), 3u);
        EXPECT_EQ(words[0], kPositionPriorFreeKind);
        EXPECT_EQ(words[2], row.metric);
        a3.fail = true;
        cost = -1.0;
        EXPECT_EQ(q.ops->linearize(&q, &a3, &context, &cost), E_FAIL);
        EXPECT_NEAR(cost, row.cost, 1e-12); // written before the block request
    }
}

CameraModelCode kindTwoCode() { return 0x00020200; }

TEST(CameraPositionPrior, AdjusterDispatchAndRefusals)
{
    IBundleAdjuster* a = nullptr;
    ASSERT_EQ(createBundleAdjuster(&a), S_OK);
    ConstraintRecord record{}, bad{};
    ASSERT_EQ(setupRobustLoss(kMetricTruncated, 3.0f, &record), S_OK);
    bad = record;
    bad.metric = 9;
    const double centre[3] = {1, 2, 3}, w[3] = {20, 20, 20};
    std::vector<AdjustedCamera> cameras(2);
    for (AdjustedCamera& c : cameras) {
        c = AdjustedCamera{};
        c.rotation = Matrix3::identity();
        c.modelType = getCameraModelType(0x01000200); // the rig family
    }
    cameras[0].rigLink = &cameras[0]; // a self link is no link
    cameras[1].rigLink = &cameras[0];
    void* first = nullptr;
    ASSERT_EQ(a->allocateResidualBlock(&first), S_OK);
    a->removeResidualBlocks(0xFFFFFFFFu);
    // A kind the position prior has no classes for wins over a bad metric.
    CameraModelType kindTwo = *getCameraModelType(0x200);
    kindTwo.getModelCode = kindTwoCode;
    AdjustedCamera odd = cameras[0];
    odd.modelType = &kindTwo;
    EXPECT_EQ(a->addCameraPositionPrior(&bad, &odd, 0, centre, w), E_NOTIMPL);
    EXPECT_EQ(a->addCameraPositionPrior(&bad, &cameras[0], 0, centre, w), E_INVALIDARG);
    // A free camera with only its rotation fixed is refused; nothing is kept.
    AdjustedCamera fixedRotation = cameras[0];
    fixedRotation.fixFlags = kFixRotation;
    fixedRotation.rigLink = &fixedRotation;
    EXPECT_EQ(a->addCameraPositionPrior(&record, &fixedRotation, 0, centre, w), E_UNEXPECTED);
    // A camera and master sharing a fixed part: refused as well.
    AdjustedCamera mounted = cameras[1];
    mounted.fixFlags = kFixTranslation;
    cameras[0].fixFlags = kFixTranslation;
    EXPECT_EQ(a->addCameraPositionPrior(&record, &mounted, 1, centre, w), E_UNEXPECTED);
    cameras[0].fixFlags = 0;
    void* slot = nullptr;
    ASSERT_EQ(a->allocateResidualBlock(&slot), S_OK);
    EXPECT_EQ(slot, first);
    a->removeResidualBlocks(0xFFFFFFFFu);
    // The self-linked camera gets the free class, the mounted one the rig class.
    ASSERT_EQ(a->addCameraPositionPrior(&record, &cameras[0], 0, centre, w), S_OK);
    ASSERT_EQ(a->addCameraPositionPrior(&record, &cameras[1], 1, centre, w), S_OK);
    std::uint32_t words[4];
    residualOps(first)->getTypeId(first, words);
    EXPECT_EQ(words[0], kPositionPriorFreeKind);
    const unsigned char* second = static_cast<unsigned char*>(first) + kResidualSlotBytes;
    residualOps(second)->getTypeId(second, words);
    EXPECT_EQ(words[0], kPositionPriorRigKind);
    EXPECT_EQ(words[2], kMetricTruncated);
    a->removeResidualBlocks(kPositionPriorRigKind);
    ASSERT_EQ(a->allocateResidualBlock(&slot), S_OK);
    EXPECT_EQ(slot, second); // only the rig prior went
    // A kind-1 camera gets its own classes: (128, 0x10000, m).
    a->removeResidualBlocks(0xFFFFFFFFu);
    const CameraModelType kindOne = prior_testing::descriptorReporting<0x00010200>();
    AdjustedCamera right = cameras[0];
    right.modelType = &kindOne;
    right.rigLink = nullptr;
    ASSERT_EQ(a->addCameraPositionPrior(&record, &right, 0, centre, w), S_OK);
    EXPECT_EQ(residualOps(first)->getTypeId(first, words), 3u);
    EXPECT_EQ(words[0], kPositionPriorFreeKind);
    EXPECT_EQ(words[1], 0x10000u);
    EXPECT_EQ(words[2], kMetricTruncated);
    a->Release();
}

// Priors that all lie one shift away from the truth carry the whole free
// scene with them: the observations cannot tell a translated scene apart.
TEST(CameraPositionPrior, AdjustmentFollowsTheShiftedPriors)
{
    // One thread: a small problem gains nothing from a team on a busy machine.
    const int team = parallelMaxThreads();
    setParallelMaxThreads(1);
    for (std::uint32_t metric : {kMetricSquared, kMetricTruncated}) {
        SCOPED_TRACE(metric);
        testing_support::SyntheticOptions options;
        testing_support::SyntheticBundleProblem p = testing_support::makeSyntheticProblem(options);
        for (AdjustedCamera& c : p.cameras)
            c.fixFlags = kFixAll & ~(kFixRotation | kFixTranslation);
        IBundleAdjuster* a = nullptr;
        ASSERT_EQ(createBundleAdjuster(&a), S_OK);
        a->setMaxIterations(100);
        ConstraintRecord record{};
        ASSERT_EQ(setupRobustLoss(metric, 3.0f, &record), S_OK);
        const Vector3 shift{0.05, -0.03, 0.02};
        const double w[3] = {20, 20, 20};
        for (std::uint32_t c = 0; c < p.cameras.size(); ++c) {
            const Vector3 t = centreOf(p.truth[c]);
            const double centre[3] = {t.x + shift.x, t.y + shift.y, t.z + shift.z};
            ASSERT_EQ(a->addCameraPositionPrior(&record, &p.cameras[c], c, centre, w), S_OK);
        }
        ASSERT_EQ(a->setProblem(p.cameras.data(), std::uint32_t(p.cameras.size()), p.observations.data(),
                                std::uint32_t(p.observations.size()), p.tracks.data(), p.points.data(),
                                std::uint32_t(p.points.size())),
                  S_OK);
        ASSERT_EQ(a->run(nullptr), S_OK);
        EXPECT_LT(a->getSolverParams()->finalCost, 1e-7);
        for (std::uint32_t c = 0; c < p.cameras.size(); ++c) {
            const Vector3 got = centreOf(p.cameras[c]), want = centreOf(p.truth[c]);
            EXPECT_NEAR(got.x, want.x + shift.x, 1e-5) << c;
            EXPECT_NEAR(got.y, want.y + shift.y, 1e-5) << c;
            EXPECT_NEAR(got.z, want.z + shift.z, 1e-5) << c;
        }
        a->Release();
    }
    setParallelMaxThreads(team);
}

} // namespace
} // namespace vm
