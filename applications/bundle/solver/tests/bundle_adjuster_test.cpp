#include "applications/bundle/solver/bundle_adjuster.h"

#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
#include "applications/bundle/priors/residual_block.h"
#include "applications/bundle/solver/block_sparse_system.h"
#include "applications/bundle/solver/damped_stall_rule.h"
#include "applications/bundle/solver/testing/synthetic_bundle_problem.h"
#include "applications/core/tasks/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using testing_support::centreOf;
using testing_support::makeSyntheticProblem;
using testing_support::pointTracksAtOwnMetric;
using testing_support::SyntheticBundleProblem;
using testing_support::SyntheticOptions;

// Pins the OpenMP team for a test (results depend on summation order).
class TeamSize {
public:
    explicit TeamSize(int n)
    {
        previous_ = parallelMaxThreads();
        setParallelMaxThreads(n);
    }
    ~TeamSize() { setParallelMaxThreads(previous_); }

private:
    int previous_ = 1;
};

struct Adjuster {
    IBundleAdjuster* a = nullptr;
    Adjuster() { EXPECT_EQ(createBundleAdjuster(&a), S_OK); }
    ~Adjuster()
    {
        if (a)
            a->Release();
    }
    IBundleAdjuster* operator->() { return a; }
};

HRESULT setProblem(IBundleAdjuster* a, SyntheticBundleProblem& p)
{
    return a->setProblem(p.cameras.data(), static_cast<std::uint32_t>(p.cameras.size()), p.observations.data(),
                         static_cast<std::uint32_t>(p.observations.size()), p.tracks.data(), p.points.data(),
                         static_cast<std::uint32_t>(p.points.size()));
}

double largestCentreError(const SyntheticBundleProblem& p)
{
    double worst = 0.0;
    for (std::size_t c = 0; c < p.cameras.size(); ++c) {
        const Vector3 a = centreOf(p.cameras[c]), b = centreOf(p.truth[c]);
        worst = std::fmax(worst,
                          std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)));
    }
    return worst;
}

TEST(BundleAdjuster, NoiselessProblemConvergesToTheTruth)
{
    for (int threads : {1, 2}) {
        TeamSize team(threads);
        SyntheticBundleProblem p = makeSyntheticProblem({});
        Adjuster a;
        a->setPointRefinement(10, 150);
        a->setOutlierGuard(4.0, 4.0);
        ASSERT_EQ(setProblem(a.a, p), S_OK);
        ASSERT_EQ(a->run(nullptr), S_OK);
        const LevenbergMarquardtParams* lm = a->getSolverParams();
        EXPECT_NE(lm->stopReason, kStopNotFinished);
        EXPECT_GT(lm->acceptedSteps, 0u);
        EXPECT_GT(lm->initialCost, lm->finalCost);
        EXPECT_LT(lm->finalCost, 1e-6) << threads;
        EXPECT_LT(largestCentreError(p), 1e-6) << threads;
    }
}

// Free depth cameras from a start 10 % too large about the held camera 0,
// a measured depth on every third observation: only the depths carry the
// scale, and the cameras come back to it.
TEST(BundleAdjuster, DepthCamerasTakeTheScaleFromTheMeasuredDepths)
{
    TeamSize team(2);
    SyntheticOptions o;
    o.points = 120;
    o.cameras = 8;
    o.rotationOffset = 0.0;
    o.positionOffset = 0.0;
    o.pointOffset = 0.0;
    SyntheticBundleProblem p = makeSyntheticProblem(o);
    const CameraModelType* depth = getCameraModelType(0x02000300);
    std::vector<std::vector<float>> tables(p.cameras.size());
    for (AdjustedCamera& c : p.truth)
        c.modelType = depth;
    // The observations again through the depth model's projection (it has
    // no principal point), a depth with every third.
    for (std::size_t i = 0; i < p.tracks.size(); ++i)
        for (std::uint32_t k = 0; k < p.tracks[i].observationCount; ++k) {
            const std::uint32_t index = p.tracks[i].firstObservation + k;
            ImageObservation& obs = p.observations[index];
            obs.depthIndex = kNoDepthIndex;
            double out[3];
            projectPoint(p.truth[obs.cameraIndex], p.truePoints[i].coordinates, out);
            obs.x = float(out[0]);
            obs.y = float(out[1]);
            if (index % 3 != 0)
                continue;
            obs.depthIndex = std::uint32_t(tables[obs.cameraIndex].size());
            tables[obs.cameraIndex].push_back(float(out[2]));
        }
    const Vector3 c0 = centreOf(p.truth[0]);
    for (std::size_t c = 0; c < p.cameras.size(); ++c) {
        for (AdjustedCamera* cam : {&p.cameras[c], &p.truth[c]}) {
            cam->modelType = depth;
            cam->fixFlags = c == 0 ? kFixRotation | kFixTranslation : 0u;
            cam->depthCount = std::uint32_t(tables[c].size());
            cam->depthTable = tables[c].data();
            cam->depthWeight = 1.0;
        }
        const Vector3 centre = centreOf(p.truth[c]);
        testing_support::setCentre(p.cameras[c], {c0.x + 1.1 * (centre.x - c0.x), c0.y + 1.1 * (centre.y - c0.y),
                                                  c0.z + 1.1 * (centre.z - c0.z)});
    }
    for (AdjustedPoint& point : p.points)
        for (int i = 0; i < 3; ++i)
            point.coordinates[i] = (&c0.x)[i] + 1.1 * (point.coordinates[i] - (&c0.x)[i]);
    Adjuster a;
    a->setPointRefinement(10, 150);
    a->setOutlierGuard(4.0, 4.0);
    ASSERT_EQ(setProblem(a.a, p), S_OK);
    ASSERT_EQ(a->run(nullptr), S_OK);
    EXPECT_LT(a->getSolverParams()->finalCost, 1e-6);
    EXPECT_LT(largestCentreError(p), 1e-6);
}

// Noisy observations with one in twelve moved far away: the outlier guard's
// threshold (4 px) lies above the truncation threshold (1.5 px), and the
// truncated losses must still cut the moved observations: the cameras end
// where the same problem without them ends.
TEST(BundleAdjuster, TruncatedLossesCutGrossOutliersBeyondTheOutlierGuard)
{
    TeamSize team(1);
    for (std::uint32_t metric : {kMetricTruncated, kMetricScaledTruncated}) {
        SyntheticOptions o;
        o.points = 150;
        o.noisePixels = 0.5;
        o.metric = metric;
        o.threshold = 1.5f;
        SyntheticBundleProblem clean = makeSyntheticProblem(o);
        for (PointTrack& t : clean.tracks)
            t.pointFactor = 1.0f;
        SyntheticBundleProblem moved = clean;
        pointTracksAtOwnMetric(moved);
        for (std::size_t i = 0; i < moved.observations.size(); i += 12) {
            moved.observations[i].x += 0.25f; // 250 px
            moved.observations[i].y -= 0.15f;
        }
        for (SyntheticBundleProblem* p : {&clean, &moved}) {
            Adjuster a;
            a->setPointRefinement(10, 150);
            a->setOutlierGuard(4.0, 4.0);
            ASSERT_EQ(setProblem(a.a, *p), S_OK);
            ASSERT_EQ(a->run(nullptr), S_OK);
        }
        double worst = 0.0;
        for (std::size_t c = 0; c < clean.cameras.size(); ++c) {
            const Vector3 u = centreOf(clean.cameras[c]), v = centreOf(moved.cameras[c]);
            worst = std::fmax(
                worst, std::sqrt((u.x - v.x) * (u.x - v.x) + (u.y - v.y) * (u.y - v.y) + (u.z - v.z) * (u.z - v.z)));
        }
        EXPECT_LT(worst, 0.2) << metric; // 4.5 when the guard caps the error
    }
}

// Cancels at the n-th question (from 1); may change the OpenMP team when asked.
class CancelAt final : public IProgressReportCallback {
public:
    explicit CancelAt(int n, int teamWhenAsked = 0) : cancelAt_(n), team_(teamWhenAsked) {}
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override
    {
        if (team_)
            setParallelMaxThreads(team_);
        return ++asked_ == cancelAt_;
    }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }
    int asked() const { return asked_; }

private:
    int cancelAt_;
    int team_;
    int asked_ = 0;
};

bool sameState(const SyntheticBundleProblem& a, const SyntheticBundleProblem& b)
{
    for (std::size_t c = 0; c < a.cameras.size(); ++c)
        if (std::memcmp(&a.cameras[c], &b.cameras[c], 23 * sizeof(double)) != 0)
            return false;
    for (std::size_t i = 0; i < a.points.size(); ++i)
        if (std::memcmp(a.points[i].coordinates, b.points[i].coordinates, sizeof(double) * 4) != 0)
            return false;
    return true;
}

// Re-triangulated after every step (two rays in closed form, more by least
// squares) instead of refined: the points follow the cameras close to the
// truth. The step is solved for refined points, so convergence is slower.
TEST(BundleAdjuster, TriangulationAfterEachStepFollowsTheCameras)
{
    TeamSize team(1);
    SyntheticOptions options;
    options.maxTrack = 5;
    SyntheticBundleProblem p = makeSyntheticProblem(options);
    Adjuster a;
    a->getSettings()->triangulateAfterStep = 1;
    a->setPointRefinement(10, 0);
    ASSERT_EQ(setProblem(a.a, p), S_OK);
    ASSERT_EQ(a->run(nullptr), S_OK);
    const LevenbergMarquardtParams* lm = a->getSolverParams();
    EXPECT_LT(lm->finalCost, 1e-3 * lm->initialCost);
    for (std::size_t i = 0; i < p.points.size(); ++i) {
        const double* x = p.points[i].coordinates;
        if (p.tracks[i].observationCount > 2) {
            EXPECT_EQ(x[3], 1.0) << i; // triangulated by least squares, not refined
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(x[k] / x[3], p.truePoints[i].coordinates[k], 2e-3) << i;
    }
}

// The first step of an ordinary problem is accepted: a run cancelled when the
// loop asks the second time must leave that accepted state in the caller's
// arrays (the state a one-step run commits), not the state before it.
TEST(BundleAdjuster, CancellationCommitsTheLastAcceptedState)
{
    TeamSize team(1);
    SyntheticBundleProblem oneStep = makeSyntheticProblem({});
    SyntheticBundleProblem cancelled = oneStep;
    pointTracksAtOwnMetric(cancelled);
    {
        Adjuster a;
        a->setMaxIterations(0);
        ASSERT_EQ(setProblem(a.a, oneStep), S_OK);
        ASSERT_EQ(a->run(nullptr), S_OK);
        EXPECT_EQ(a->getSolverParams()->acceptedSteps, 1u);
        EXPECT_EQ(a->getSolverParams()->stopReason, kStopIterationLimit);
        EXPECT_EQ(a->getSolverParams()->iterations, 0u);
    }
    Adjuster a;
    CancelAt cancel(2);
    ASSERT_EQ(setProblem(a.a, cancelled), S_OK);
    EXPECT_EQ(a->run(&cancel), E_ABORT);
    EXPECT_EQ(a->getSolverParams()->stopReason, kStopNotFinished);
    EXPECT_EQ(a->getSolverParams()->acceptedSteps, 1u);
    EXPECT_TRUE(sameState(cancelled, oneStep));
}

// The reported final cost is the cost of the state committed to the
// caller's arrays, not the cost before the last accepted step.
TEST(BundleAdjuster, FinalCostIsTheCommittedStatesCost)
{
    TeamSize team(1);
    SyntheticBundleProblem p = makeSyntheticProblem({});
    Adjuster a;
    a->setMaxIterations(0);
    ASSERT_EQ(setProblem(a.a, p), S_OK);
    ASSERT_EQ(a->run(nullptr), S_OK);
    const LevenbergMarquardtParams* lm = a->getSolverParams();
    ASSERT_EQ(lm->acceptedSteps, 1u);
    EXPECT_LT(lm->finalCost, lm->initialCost);
    EXPECT_DOUBLE_EQ(lm->finalCost, a->computeCost());
}

// Every step fails the outlier guard: lambda grows by 5 per iteration until
// it passes its cap, and the caller's arrays keep their values.
TEST(BundleAdjuster, RejectedStepsRaiseLambdaToItsCap)
{
    TeamSize team(1);
    SyntheticBundleProblem p = makeSyntheticProblem({});
    const SyntheticBundleProblem before = p;
    Adjuster a;
    a->setOutlierGuard(1e-9, 1e-9); // every observation is an outlier, the limit stays 5
    a->setPointRefinement(0, 0);
    ASSERT_EQ(setProblem(a.a, p), S_OK);
    ASSERT_EQ(a->run(nullptr), S_OK);
    const LevenbergMarquardtParams* lm = a->getSolverParams();
    EXPECT_EQ(lm->stopReason, kStopLambdaCap);
    EXPECT_EQ(lm->acceptedSteps, 0u);
    EXPECT_DOUBLE_EQ(lm->finalCost, lm->initialCost);
    // lambda 0.001 x 5^k passes max(1e10, 1e8 x largest diagonal).
    EXPECT_GT(lm->iterations, 15u);
    EXPECT_TRUE(sameState(p, before));
}

// Every observation exceeds a tiny outlier threshold; the guard still lets
// steps through when the fraction is 0 or when no camera has more than the
// five outliers always allowed.
TEST(BundleAdjuster, OutlierGuardAllowsFiveAndIgnoresAZeroFraction)
{
    TeamSize team(1);
    struct Case {
        std::uint32_t points;
        double fraction;
    };
    for (const Case c : {Case{5, 1e-9}, Case{60, 0.0}}) {
        SyntheticOptions options;
        options.points = c.points;
        options.maxTrack = 2;
        SyntheticBundleProblem p = makeSyntheticProblem(options);
        std::vector<std::uint32_t> seen(p.cameras.size());
        for (const ImageObservation& o : p.observations)
            ++seen[o.cameraIndex];
        if (c.fraction > 0.0) {
            for (std::uint32_t n : seen)
                ASSERT_LE(n, 5u);
        }
        Adjuster a;
        a->setOutlierGuard(1e-9, c.fraction);
        ASSERT_EQ(setProblem(a.a, p), S_OK);
        ASSERT_EQ(a->run(nullptr), S_OK);
        EXPECT_GT(a->getSolverParams()->acceptedSteps, 0u) << c.points;
        EXPECT_NE(a->getSolverParams()->stopReason, kStopLambdaCap) << c.points;
    }
}

TEST(BundleAdjuster, CostBelowThresholdStopsAfterPatience)
{
    TeamSize team(1);
    SyntheticOptions options;
    options.rotationOffset = options.positionOffset = options.pointOffset = 0.0;
    SyntheticBundleProblem p = makeSyntheticProblem(options);
    Adjuster a;
    a->setPointRefinement(0, 0);
    ASSERT_EQ(setProblem(a.a, p), S_OK);
    ASSERT_EQ(a->run(nullptr), S_OK);
    const LevenbergMarquardtParams* lm = a->getSolverParams();
    EXPECT_EQ(lm->stopReason, kStopSmallCost);
    EXPECT_EQ(lm->iterations, 1u); // patience 2: iterations 0 and 1
}

// Every accepted step counts as a stall (a decrease threshold no step can
// pass). On this noisy problem the first step reaches the cost's floor and
// every later trial is rejected: each continues the stall the first step
// began, so the run ends after `patience` trials with that one step kept,
// its cost the final one, and the state of the rejected trials dropped.
TEST(BundleAdjuster, RejectedTrialsContinueAStallUnderWay)
{
    TeamSize team(1);
    for (std::uint32_t patience : {2u, 3u, 6u}) {
        SyntheticOptions options;
        options.noisePixels = 0.5;
        SyntheticBundleProblem p = makeSyntheticProblem(options);
        Adjuster a;
        a->setPointRefinement(0, 0);
        LevenbergMarquardtParams* lm = a->getSolverParams();
        lm->decreaseThreshold = 1e300;
        lm->patience = patience;
        ASSERT_EQ(setProblem(a.a, p), S_OK);
        ASSERT_EQ(a->run(nullptr), S_OK);
        EXPECT_EQ(lm->stopReason, kStopSmallDecrease) << patience;
        EXPECT_EQ(lm->acceptedSteps, 1u) << patience;
        EXPECT_EQ(lm->iterations, patience - 1) << patience;
        EXPECT_LT(lm->finalCost, lm->initialCost);
        EXPECT_DOUBLE_EQ(lm->finalCost, a->computeCost()) << patience;
    }
}

TEST(DampedStallRule, TrialSequences)
{
    LevenbergMarquardtParams lm;
    lm.patience = 2;
    lm.decreaseThreshold = 0.1;
    lm.costThreshold = 1.0;
    struct Trial {
        bool accepted;
        double decrease;
    };
    struct Case {
        const char* name;
        double cost;
        std::vector<Trial> trials;
        int endsAt; // index of the trial that ends the run, -1 for none
        std::uint32_t reason;
    };
    const Case cases[] = {
        {"two small steps", 10.0, {{true, 0.05}, {true, 0.01}}, 1, kStopSmallDecrease},
        {"a good step resets", 10.0, {{true, 0.05}, {true, 5.0}, {true, 0.05}}, -1, kStopSmallDecrease},
        {"a rejection continues a stall", 10.0, {{true, 0.05}, {false, 0.0}}, 1, kStopSmallDecrease},
        {"the decrease of a rejection is not read",
         10.0,
         {{true, 5.0}, {false, 7.0}, {false, -3.0}},
         -1,
         kStopNotFinished},
        {"rejections alone start no stall", 10.0, {{false, 0.0}, {false, 0.0}, {false, 0.0}}, -1, kStopNotFinished},
        {"a stall after rejections", 10.0, {{false, 0.0}, {true, 0.05}, {false, 0.0}}, 2, kStopSmallDecrease},
        {"a small cost stalls rejections too", 0.5, {{false, 0.0}, {false, 0.0}}, 1, kStopSmallCost},
    };
    for (const Case& c : cases) {
        std::uint32_t streak = 0;
        std::uint32_t reason = kStopNotFinished;
        int endedAt = -1;
        for (std::size_t t = 0; t < c.trials.size() && endedAt < 0; ++t)
            if (dampedTrialEndsRun(lm, c.cost, c.trials[t].accepted, c.trials[t].decrease, streak, reason))
                endedAt = int(t);
        EXPECT_EQ(endedAt, c.endsAt) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

// Structural refusals, each before any ordering or kernel runs.
TEST(BundleAdjuster, PreparationRefusesWhatTheKernelsCannotTake)
{
    struct Case {
        const char* name;
        CameraModelCode code;
        bool master;
        bool sensor;
        std::uint32_t flags;
        HRESULT expected;
        std::uint32_t nodes = 1; // the nodes above the camera, the last one free
        std::uint32_t listed = 0; // the parameters the camera lists, when checked
    };
    const Case cases[] = {
        {"rig camera without master", 0x01000200, false, true, 0x100, E_UNEXPECTED},
        {"rig camera without sensor pose", 0x01000200, true, false, 0x100, E_UNEXPECTED},
        {"rig depth camera without sensor pose", 0x03000300, true, false, 0x100, E_UNEXPECTED},
        {"rig depth camera with both", 0x03000300, true, true, 0x100, S_OK},
        // Everything free on five nodes: 6 + 11 + 30 = 47 parameters.
        {"rig brown4t2 on five nodes", 0x01000405, true, true, 0, E_UNEXPECTED, 5, 47},
        // 36 pose parameters, within 41 but past the chain's 30.
        {"rig held focal on five nodes", 0x01000300, true, true, 0, E_UNEXPECTED, 5, 36},
        // The largest cameras the kernels take: 6 + 11 + 24 = 41, and 30
        // pose parameters; and 23 on one node.
        {"rig brown4t2 on four nodes", 0x01000405, true, true, 0, S_OK, 4, 41},
        {"rig held focal on four nodes", 0x01000300, true, true, 0, S_OK, 4, 30},
        {"rig brown4t2 all free", 0x01000405, true, true, 0, S_OK, 1, 23},
        {"rig brown3 camera with both", 0x01000102, true, true, 0x100, S_OK},
    };
    for (const Case& c : cases) {
        SyntheticBundleProblem p = makeSyntheticProblem({});
        // The camera at `top`, its nodes below it down to a free 0x200 one.
        const std::uint32_t top = c.nodes == 1 ? 3 : 5;
        SensorPose sensors[6] = {};
        for (std::uint32_t k = 0; k < c.nodes; ++k) {
            AdjustedCamera& camera = p.cameras[top - k];
            AdjustedCamera& master = p.cameras[top - k - 1];
            camera.modelType = getCameraModelType(k == 0 ? c.code : 0x01000300u);
            camera.fixFlags = k == 0 ? c.flags : 0u;
            camera.rigLink = c.master ? &master : nullptr;
            composedRelativePose(camera, master, sensors[k].rotation, sensors[k].translation);
            camera.sensorPose = c.sensor ? &sensors[k] : nullptr;
            camera.sensorBlockId = 200 + k;
        }
        if (c.nodes > 1)
            p.cameras[top - c.nodes].fixFlags = 0; // the root's world pose free too
        if (c.listed) {
            const AdjustedCamera& camera = p.cameras[top];
            ParameterBlockEntry entries[kMaxCameraBlocks];
            const std::uint32_t n = camera.modelType->listParameterBlocks(&camera, entries, kMaxCameraBlocks);
            std::uint32_t size = 0;
            for (std::uint32_t k = 0; k < n && k < kMaxCameraBlocks; ++k)
                size += entries[k].count;
            EXPECT_EQ(size, c.listed) << c.name;
        }
        Adjuster a;
        a->setMaxIterations(2);
        ASSERT_EQ(setProblem(a.a, p), S_OK);
        EXPECT_EQ(a->run(nullptr), c.expected) << c.name;
        if (c.expected != S_OK) {
            EXPECT_EQ(a->getSolverParams()->stopReason, kStopNotFinished) << c.name;
            EXPECT_EQ(a->getSolverParams()->finalCost, -1.0) << c.name;
        }
    }
}

// Rig cameras listing 21, 22 and 23 parameters (their relative pose, every
// lens parameter but the held ones, their master's pose), mounted through
// one shared sensor pose, self-calibrate from lenses started at the truth
// and a sensor pose moved off it: the cameras and the sensor end at the
// truth.
TEST(BundleAdjuster, RigCamerasOfMoreThanTwentyParametersAreAdjusted)
{
    TeamSize team(1);
    struct Case {
        CameraModelCode code;
        std::uint32_t flags;
        std::uint32_t parameters;
    };
    const Case cases[] = {
        {0x01000105, 0, 21},
        {0x01000404, 0, 22},
        {0x01000405, 0, 23},
        {0x01000405, kFixSkew | kFixAspect, 21},
    };
    for (const Case& c : cases) {
        SyntheticOptions options;
        options.points = 150;
        options.minTrack = 3;
        options.maxTrack = 5;
        SyntheticBundleProblem p = makeSyntheticProblem(options);
        Matrix3 rotation;
        eulerToRotation(rotation, 0.02, -0.03, 0.01);
        const SensorPose truth{rotation, {0.4, -0.1, 0.05}, 0};
        auto mount = [&](AdjustedCamera& camera, const AdjustedCamera& master, const SensorPose& s) {
            multiplyMatrix3(s.rotation, master.rotation, camera.rotation);
            Vector3 moved;
            multiplyMatrix3Vector(s.rotation, master.translation, moved);
            camera.translation = {moved.x + s.translation.x, moved.y + s.translation.y, moved.z + s.translation.z};
        };
        for (int j : {3, 5}) {
            mount(p.truth[j], p.truth[j - 1], truth);
            for (std::uint32_t point = 0; point < p.tracks.size(); ++point) {
                const PointTrack& t = p.tracks[point];
                for (std::uint32_t o = t.firstObservation; o < t.firstObservation + t.observationCount; ++o) {
                    ImageObservation& obs = p.observations[o];
                    if (obs.cameraIndex != static_cast<std::uint32_t>(j))
                        continue;
                    double out[3];
                    projectPoint(p.truth[j], p.truePoints[point].coordinates, out);
                    obs.x = static_cast<float>(out[0]);
                    obs.y = static_cast<float>(out[1]);
                }
            }
        }
        SensorPose sensor = truth;
        eulerToRotation(rotation, 0.01, 0.0, -0.01);
        multiplyMatrix3(rotation, truth.rotation, sensor.rotation);
        sensor.translation.x += 0.02;
        for (int j : {3, 5}) {
            AdjustedCamera& camera = p.cameras[j];
            camera.modelType = getCameraModelType(c.code);
            camera.fixFlags = c.flags;
            camera.rigLink = &p.cameras[j - 1];
            camera.sensorPose = &sensor;
            camera.sensorBlockId = 100;
            camera.intrinsics.p1 = camera.intrinsics.p2 = camera.intrinsics.k1 = 0.0;
            mount(camera, p.cameras[j - 1], sensor);
            ParameterBlockEntry entries[kMaxCameraBlocks];
            const std::uint32_t n = camera.modelType->listParameterBlocks(&camera, entries, kMaxCameraBlocks);
            std::uint32_t size = 0;
            for (std::uint32_t k = 0; k < n; ++k)
                size += entries[k].count;
            EXPECT_EQ(size, c.parameters) << std::hex << c.code;
        }
        Adjuster a;
        a->setPointRefinement(10, 150);
        a->setMaxIterations(100);
        a->setOutlierGuard(4.0, 4.0);
        ASSERT_EQ(setProblem(a.a, p), S_OK);
        ASSERT_EQ(a->run(nullptr), S_OK) << std::hex << c.code;
        const LevenbergMarquardtParams* lm = a->getSolverParams();
        EXPECT_GT(lm->acceptedSteps, 0u);
        EXPECT_LT(lm->finalCost, 1e-6) << std::hex << c.code;
        EXPECT_LT(largestCentreError(p), 1e-5) << std::hex << c.code;
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(sensor.rotation(i / 3, i % 3), truth.rotation(i / 3, i % 3), 1e-6) << std::hex << c.code;
        EXPECT_NEAR(sensor.translation.x, truth.translation.x, 1e-6) << std::hex << c.code;
        for (int j : {3, 5})
            EXPECT_NEAR(p.cameras[j].intrinsics.focal, 1.0, 1e-6) << std::hex << c.code << " camera " << j;
    }
}

// A mount chain that comes back to a camera already on it has no top; such
// a camera is refused before any block is listed (listing would not end).
TEST(BundleAdjuster, CyclicMountChainsAreRefused)
{
    const int chains[][6] = {
        {-1, -1, 3, 2, -1, -1}, // two cameras mounted on each other
        {-1, 2, 1, 2, -1, -1}, // a cycle above the camera
        {-1, -1, 2, -1, -1, -1}, // a self link is no link: refused as unmounted
    };
    for (const auto& links : chains) {
        SyntheticBundleProblem p = makeSyntheticProblem({});
        SensorPose sensors[6] = {};
        for (int j = 0; j < 6; ++j) {
            if (links[j] < 0)
                continue;
            p.cameras[j].modelType = getCameraModelType(0x01000200);
            p.cameras[j].rigLink = &p.cameras[links[j]];
            p.cameras[j].sensorPose = &sensors[j];
        }
        Adjuster a;
        ASSERT_EQ(setProblem(a.a, p), S_OK);
        EXPECT_EQ(a->run(nullptr), E_UNEXPECTED) << links[1] << links[2] << links[3];
        EXPECT_EQ(a->getSolverParams()->finalCost, -1.0);
    }
}

// Cameras 3 and 5 are mounted on 2 and 4 through one shared sensor. Whether
// the run's last trial is kept or refused (the outlier guard refusing every
// trial), the sensor pose it leaves is the relative pose of the committed
// cameras, and a run that keeps its steps brings the sensor back.
TEST(BundleAdjuster, SensorPosesFollowTheCommittedCameras)
{
    TeamSize team(1);
    for (int refuseAll = 0; refuseAll < 2; ++refuseAll) {
        SyntheticBundleProblem p = makeSyntheticProblem({});
        Matrix3 rotation;
        eulerToRotation(rotation, 0.02, -0.03, 0.01);
        const SensorPose truth{rotation, {0.4, -0.1, 0.05}, 0};
        auto mount = [&](AdjustedCamera& c, const AdjustedCamera& master, const SensorPose& s) {
            multiplyMatrix3(s.rotation, master.rotation, c.rotation);
            Vector3 moved;
            multiplyMatrix3Vector(s.rotation, master.translation, moved);
            c.translation = {moved.x + s.translation.x, moved.y + s.translation.y, moved.z + s.translation.z};
        };
        for (int j : {3, 5}) {
            mount(p.truth[j], p.truth[j - 1], truth);
            for (std::size_t o = 0; o < p.observations.size(); ++o) {
                ImageObservation& obs = p.observations[o];
                if (obs.cameraIndex != static_cast<std::uint32_t>(j))
                    continue;
                std::uint32_t point = 0;
                while (!(o >= p.tracks[point].firstObservation &&
                         o < p.tracks[point].firstObservation + p.tracks[point].observationCount))
                    ++point;
                double out[3];
                projectPoint(p.truth[j], p.truePoints[point].coordinates, out);
                obs.x = static_cast<float>(out[0]);
                obs.y = static_cast<float>(out[1]);
            }
        }
        SensorPose sensor = truth;
        eulerToRotation(rotation, 0.01, 0.0, -0.01);
        multiplyMatrix3(rotation, truth.rotation, sensor.rotation);
        sensor.translation.x += 0.02;
        for (int j : {3, 5}) {
            AdjustedCamera& c = p.cameras[j];
            c.modelType = getCameraModelType(0x01000200);
            c.rigLink = &p.cameras[j - 1];
            c.sensorPose = &sensor;
            c.sensorBlockId = 100;
            mount(c, p.cameras[j - 1], sensor);
        }
        Adjuster a;
        a->setPointRefinement(refuseAll ? 0 : 10, refuseAll ? 0 : 150);
        a->setMaxIterations(refuseAll ? 3 : 100);
        if (refuseAll)
            a->setOutlierGuard(0.0, 1e-9);
        else
            a->setOutlierGuard(4.0, 4.0);
        ASSERT_EQ(setProblem(a.a, p), S_OK);
        ASSERT_EQ(a->run(nullptr), S_OK);
        EXPECT_EQ(a->getSolverParams()->acceptedSteps == 0, refuseAll == 1);
        for (int j : {3, 5}) {
            Matrix3 r;
            Vector3 t;
            composedRelativePose(p.cameras[j], p.cameras[j - 1], r, t);
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(sensor.rotation(i / 3, i % 3), r(i / 3, i % 3), 1e-9) << refuseAll << " camera " << j;
            EXPECT_NEAR(sensor.translation.x, t.x, 1e-9) << refuseAll;
            EXPECT_NEAR(sensor.translation.y, t.y, 1e-9) << refuseAll;
            EXPECT_NEAR(sensor.translation.z, t.z, 1e-9) << refuseAll;
        }
        if (!refuseAll) {
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(sensor.rotation(i / 3, i % 3), truth.rotation(i / 3, i % 3), 1e-6);
            EXPECT_NEAR(sensor.translation.x, truth.translation.x, 1e-6);
        }
    }
}

TEST(BundleAdjuster, NoCameraToAdjustIsRefused)
{
    SyntheticBundleProblem p = makeSyntheticProblem({});
    for (AdjustedCamera& c : p.cameras)
        c.fixFlags = kFixAll;
    Adjuster a;
    ASSERT_EQ(setProblem(a.a, p), S_OK);
    EXPECT_EQ(a->run(nullptr), E_UNEXPECTED);
    // An empty problem too.
    Adjuster b;
    ASSERT_EQ(b->setProblem(nullptr, 0, nullptr, 0, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(b->run(nullptr), E_UNEXPECTED);
}

TEST(BundleAdjuster, BadIndicesAreRefused)
{
    for (int which = 0; which < 3; ++which) {
        SyntheticBundleProblem p = makeSyntheticProblem({});
        if (which == 0)
            p.observations[5].cameraIndex = 99;
        else if (which == 1)
            p.tracks.back().observationCount += 1;
        else
            p.metric.metric = 7;
        Adjuster a;
        ASSERT_EQ(setProblem(a.a, p), S_OK);
        EXPECT_EQ(a->run(nullptr), E_INVALIDARG) << which;
    }
}

// A residual of the caller's own that touches a camera taking no part: its
// terms for that camera go to scratch and change nothing.
struct StrayResidual {
    const ResidualBlockOps* ops;
    std::uint32_t cameras[2];
    std::uint32_t linearised;
};

HRESULT strayLinearize(void* self, BlockAccessor* accessor, LinearizationContext*, double* cost)
{
    auto* r = static_cast<StrayResidual*>(self);
    const std::uint32_t free = r->cameras[0], fixed = r->cameras[1];
    double* block = nullptr;
    std::uint64_t pitch = 0;
    VM_RETURN_IF_FAILED(accessor->matrixBlock(fixed, fixed, &block, &pitch));
    block[0] += 1e6;
    VM_RETURN_IF_FAILED(accessor->matrixBlock(free, fixed, &block, &pitch));
    block[pitch + 1] += 1e6;
    VM_RETURN_IF_FAILED(accessor->matrixBlock(fixed, free, &block, &pitch));
    block[1] += 1e6;
    accessor->rhsBlock(fixed)[0] += 1e6;
    ++r->linearised;
    *cost = 0.0;
    return S_OK;
}

const ResidualBlockOps kStrayOps = {
    [](void*, LinearizationContext*) {},
    [](const void*, const AdjustedCamera*) { return 0.0; },
    strayLinearize,
    [](void*, std::uint32_t) {},
    [](const void* self, std::uint32_t* ids) {
        std::memcpy(ids, static_cast<const StrayResidual*>(self)->cameras, 2 * sizeof(std::uint32_t));
        return 2u;
    },
    [](const void*, std::uint32_t* words) {
        words[0] = 0x8000;
        return 1u;
    },
};

TEST(BundleAdjuster, ResidualOnACameraThatTakesNoPartGetsScratch)
{
    TeamSize team(1);
    SyntheticBundleProblem plain = makeSyntheticProblem({});
    SyntheticBundleProblem stray = plain;
    pointTracksAtOwnMetric(stray);
    {
        Adjuster a;
        ASSERT_EQ(setProblem(a.a, plain), S_OK);
        ASSERT_EQ(a->run(nullptr), S_OK);
    }
    Adjuster a;
    void* slot = nullptr;
    ASSERT_EQ(a->allocateResidualBlock(&slot), S_OK);
    const StrayResidual residual{&kStrayOps, {3, 0}, 0}; // camera 0 is fully fixed
    placeResidual(slot, residual);
    ASSERT_EQ(setProblem(a.a, stray), S_OK);
    ASSERT_EQ(a->run(nullptr), S_OK);
    EXPECT_GT(static_cast<StrayResidual*>(slot)->linearised, 0u);
    EXPECT_TRUE(sameState(plain, stray));
}

// A residual whose second linearisation fails: the run ends with its code
// and the caller's arrays hold the state of the one accepted step.
struct FailingResidual {
    const ResidualBlockOps* ops;
    std::uint32_t camera;
    std::uint32_t calls;
};

constexpr HRESULT kLinearizeFailure = static_cast<HRESULT>(0x80041234);

const ResidualBlockOps kFailingOps = {
    [](void*, LinearizationContext*) {},
    [](const void*, const AdjustedCamera*) { return 0.0; },
    [](void* self, BlockAccessor*, LinearizationContext*, double* cost) -> HRESULT {
        *cost = 0.0;
        return ++static_cast<FailingResidual*>(self)->calls >= 2 ? kLinearizeFailure : S_OK;
    },
    [](void*, std::uint32_t) {},
    [](const void* self, std::uint32_t* ids) {
        ids[0] = static_cast<const FailingResidual*>(self)->camera;
        return 1u;
    },
    [](const void*, std::uint32_t* words) {
        words[0] = 0x8000;
        return 1u;
    },
};

TEST(BundleAdjuster, FailedLinearisationCommitsTheLastAcceptedState)
{
    TeamSize team(1);
    SyntheticBundleProblem oneStep = makeSyntheticProblem({});
    SyntheticBundleProblem failing = oneStep;
    pointTracksAtOwnMetric(failing);
    {
        Adjuster a;
        a->setMaxIterations(0);
        ASSERT_EQ(setProblem(a.a, oneStep), S_OK);
        ASSERT_EQ(a->run(nullptr), S_OK);
        ASSERT_EQ(a->getSolverParams()->acceptedSteps, 1u);
    }
    Adjuster a;
    void* slot = nullptr;
    ASSERT_EQ(a->allocateResidualBlock(&slot), S_OK);
    placeResidual(slot, FailingResidual{&kFailingOps, 3, 0}); // writes nothing into camera 3
    ASSERT_EQ(setProblem(a.a, failing), S_OK);
    EXPECT_EQ(a->run(nullptr), kLinearizeFailure);
    EXPECT_EQ(a->getSolverParams()->acceptedSteps, 1u);
    EXPECT_EQ(static_cast<FailingResidual*>(slot)->calls, 2u);
    EXPECT_TRUE(sameState(failing, oneStep));
}

// The team grows between the set-up and a linearisation: every pass keeps
// the team it was prepared for (its caches and scratch are sized for it).
TEST(BundleAdjuster, PassesKeepThePreparedTeamSize)
{
    TeamSize team(2);
    SyntheticBundleProblem p = makeSyntheticProblem({});
    Adjuster a;
    CancelAt grow(1000, 6);
    ASSERT_EQ(setProblem(a.a, p), S_OK);
    ASSERT_EQ(a->run(&grow), S_OK);
    EXPECT_GT(grow.asked(), 1);
    EXPECT_LT(a->getSolverParams()->finalCost, 1e-6);
}

// An adjustment run by a worker of a parallel loop (the alignment runs one
// per pending component so) runs on that worker alone and starts no team of
// its own, while the same adjustment run alone uses the whole team. The
// reduced system sums its product in the same order on any team, so every
// run ends at the same cameras.
TEST(BundleAdjuster, AnAdjustmentInsideAParallelLoopStartsNoTeam)
{
    TeamSize team(4);
    SyntheticBundleProblem alone = makeSyntheticProblem({});
    pointTracksAtOwnMetric(alone);
    const std::uint64_t beforeAlone = parallelCounters().teamsStarted;
    {
        Adjuster a;
        ASSERT_EQ(setProblem(a.a, alone), S_OK);
        ASSERT_EQ(a->run(nullptr), S_OK);
        EXPECT_LT(a->getSolverParams()->finalCost, 1e-6);
    }
    EXPECT_GT(parallelCounters().teamsStarted, beforeAlone);

    std::vector<SyntheticBundleProblem> problems;
    for (int i = 0; i < 4; ++i)
        problems.push_back(makeSyntheticProblem({}));
    for (SyntheticBundleProblem& p : problems)
        pointTracksAtOwnMetric(p); // the copies' tracks named the originals' records
    std::atomic<int> converged{0};
    const std::uint64_t beforeLoop = parallelCounters().teamsStarted;
    EXPECT_EQ(S_OK, parallelFor(ParallelTeam(4), problems.size(), 1, [&](std::uint64_t i, int) -> HRESULT {
                  Adjuster a;
                  VM_RETURN_IF_FAILED(setProblem(a.a, problems[i]));
                  VM_RETURN_IF_FAILED(a->run(nullptr));
                  if (a->getSolverParams()->finalCost < 1e-6)
                      converged.fetch_add(1);
                  return S_OK;
              }));
    EXPECT_EQ(parallelCounters().teamsStarted, beforeLoop + 1); // the loop's own team only
    EXPECT_EQ(converged.load(), 4);
    for (const SyntheticBundleProblem& p : problems)
        for (std::size_t c = 0; c < p.cameras.size(); ++c) {
            const Vector3 u = centreOf(p.cameras[c]), v = centreOf(alone.cameras[c]);
            EXPECT_NEAR(u.x, v.x, 1e-9) << c;
            EXPECT_NEAR(u.y, v.y, 1e-9) << c;
            EXPECT_NEAR(u.z, v.z, 1e-9) << c;
        }
}

// Noisy observations, so that every sum carries rounding: the adjustment
// ends at the same bits on teams of 1, 2, 3 and 8 threads and run after run
// (the partial sums follow fixed runs of cameras and points, not threads).
TEST(BundleAdjuster, ResultsAreTheSameBitsOnEveryTeamAndRun)
{
    SyntheticOptions options;
    options.cameras = 12;
    options.points = 400;
    options.minTrack = 2;
    options.maxTrack = 7;
    options.noisePixels = 0.7;
    options.rotationOffset = 3e-3;
    options.positionOffset = 0.05;
    options.pointOffset = 0.05;
    options.seed = 23;
    SyntheticBundleProblem start = makeSyntheticProblem(options);
    // One shared focal length and principal point, refined from camera 2 on:
    // a system block that every camera row adds into.
    for (std::size_t c = 2; c < start.cameras.size(); ++c) {
        start.cameras[c].focalBlockId = 0;
        start.cameras[c].principalPointBlockId = 0;
        start.cameras[c].fixFlags &= ~(kFixFocal | kFixPrincipalPoint);
        start.cameras[c].intrinsics.focal = 1.001;
    }
    // A residual of the store too: its rows join the camera rows.
    const double position[3] = {0.0, 0.0, 0.0};
    const double weights[3] = {0.5, 0.5, 0.5};
    SyntheticBundleProblem reference;
    bool first = true;
    for (int threads : {1, 2, 3, 8})
        for (int run = 0; run < 3; ++run) {
            TeamSize team(threads);
            SyntheticBundleProblem p = start;
            pointTracksAtOwnMetric(p);
            Adjuster a;
            a->setMaxIterations(8);
            ASSERT_EQ(setProblem(a.a, p), S_OK);
            const Vector3 centre = centreOf(p.cameras[5]);
            const double target[3] = {centre.x + 0.01, centre.y, centre.z};
            ConstraintRecord record{};
            ASSERT_EQ(a->addCameraPositionPrior(&record, &p.cameras[5], 5, target, weights), S_OK);
            ASSERT_EQ(a->addPointPrior(7, position, weights, nullptr), S_OK);
            ASSERT_EQ(a->run(nullptr), S_OK);
            const LevenbergMarquardtParams* lm = a->getSolverParams();
            ASSERT_GT(lm->acceptedSteps, 1u);
            if (first) {
                reference = p;
                first = false;
                continue;
            }
            EXPECT_TRUE(sameState(p, reference)) << threads << " threads, run " << run;
        }
}

TEST(BundleAdjuster, ObjectDefaultsAndResidualRemoval)
{
    EXPECT_EQ(createBundleAdjuster(nullptr), E_POINTER);
    Adjuster a;
    const LevenbergMarquardtParams* lm = a->getSolverParams();
    EXPECT_EQ(lm->initialLambda, 0.001);
    EXPECT_EQ(lm->relativeInitialLambda, 0.0);
    EXPECT_EQ(lm->gradientThreshold, 1e-7);
    EXPECT_EQ(lm->stopReason, kStopNotFinished);
    EXPECT_EQ(a->getSettings()->pointUpdateMode, 3);
    a->setOutlierGuard(3.0, 0.5);
    EXPECT_EQ(a->getSettings()->outlierThresholdSquared, 9.0);
    // The camera-pair entry point needs its record and both cameras.
    ConstraintRecord bad{7, {}}, good{5, {}};
    EXPECT_EQ(a->addCameraPairConstraint(&bad, 1.0f, 1.0f, nullptr, 0, nullptr, 1), E_POINTER);
    EXPECT_EQ(a->addCameraPairConstraint(&good, 1.0f, 1.0f, nullptr, 0, nullptr, 1), E_POINTER);
    EXPECT_EQ(a->addCameraPairConstraint(nullptr, 1.0f, 1.0f, nullptr, 0, nullptr, 1), E_POINTER);
}

TEST(BundleAdjuster, PointPriorsStackAtTheHeadOfTheTrack)
{
    SyntheticBundleProblem p = makeSyntheticProblem({});
    Adjuster a;
    ASSERT_EQ(setProblem(a.a, p), S_OK);
    const double position[3] = {1, 2, 3}, weights[3] = {1, 1, 1};
    ASSERT_EQ(a->addPointPrior(4, position, weights, nullptr), S_OK);
    PointPrior* first = p.tracks[4].priors;
    ASSERT_EQ(a->addPointPrior(4, position, weights, &p), S_OK);
    ASSERT_NE(p.tracks[4].priors, first);
    EXPECT_EQ(p.tracks[4].priors->next, first);
    EXPECT_EQ(p.tracks[4].priors->tag, &p);
    EXPECT_EQ(a->addPointPrior(static_cast<std::uint32_t>(p.points.size()), position, weights, nullptr), E_INVALIDARG);
}

// A prior pulls a point seen by fixed cameras only along its ray.
TEST(BundleAdjuster, PointPriorMovesAPointAlongItsRays)
{
    TeamSize team(1);
    SyntheticOptions options;
    options.rotationOffset = options.positionOffset = 0.0;
    SyntheticBundleProblem p = makeSyntheticProblem(options);
    Adjuster a;
    ASSERT_EQ(setProblem(a.a, p), S_OK);
    const double* truth = p.truePoints[7].coordinates;
    const double weights[3] = {1e3, 1e3, 1e3};
    ASSERT_EQ(a->addPointPrior(7, truth, weights, nullptr), S_OK);
    ASSERT_EQ(a->run(nullptr), S_OK);
    const double* x = p.points[7].coordinates;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(x[k] / x[3], truth[k], 1e-5);
}

} // namespace
} // namespace vm
