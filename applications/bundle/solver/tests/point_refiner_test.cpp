#include "applications/bundle/solver/point_refiner.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/solver/testing/synthetic_bundle_problem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vm {
namespace {

struct Refiner {
    IPointRefiner* r = nullptr;
    explicit Refiner(const float* loss) { EXPECT_EQ(createPointRefiner(&r, loss), S_OK); }
    ~Refiner()
    {
        if (r)
            r->Release();
    }
    IPointRefiner* operator->() { return r; }
};

// Three cameras of the synthetic ring looking at one point.
struct Scene {
    testing_support::SyntheticBundleProblem problem;
    std::vector<ImageObservation> observations;
    double truth[4];
};

Scene makeScene()
{
    testing_support::SyntheticOptions options;
    options.cameras = 3;
    options.points = 1;
    options.minTrack = options.maxTrack = 3;
    options.rotationOffset = options.positionOffset = 0.0;
    Scene s{testing_support::makeSyntheticProblem(options), {}, {}};
    s.observations = s.problem.observations;
    std::memcpy(s.truth, s.problem.truePoints[0].coordinates, sizeof(s.truth));
    return s;
}

double distanceToTruth(const double p[4], const double truth[4])
{
    double d = 0.0;
    for (int k = 0; k < 3; ++k)
        d += (p[k] / p[3] - truth[k]) * (p[k] / p[3] - truth[k]);
    return std::sqrt(d);
}

TEST(PointRefiner, DefaultsAndPatience)
{
    EXPECT_EQ(createPointRefiner(nullptr, nullptr), E_POINTER);
    const float loss[4] = {};
    Refiner r(loss);
    const TrustRegionParams* p = r->parameters();
    EXPECT_EQ(p->maxIterations, 50u);
    EXPECT_EQ(p->patience, 2u); // set by the creator, never left unset
    EXPECT_EQ(p->radiusFactor, 3.0);
    EXPECT_EQ(p->initialRadius, 0.0);
}

TEST(PointRefiner, ConvergesFromAnyScaleAndSign)
{
    Scene s = makeScene();
    const float loss[4] = {};
    Refiner r(loss);
    // Off the truth, scaled by -3: it comes back unit length with w >= 0.
    double point[4] = {(s.truth[0] + 0.05) * -3, (s.truth[1] - 0.04) * -3, (s.truth[2] + 0.02) * -3, -3};
    const double f = r->refine(s.observations.data(), 3, point, s.problem.cameras.data());
    EXPECT_NEAR(std::sqrt(point[0] * point[0] + point[1] * point[1] + point[2] * point[2] + point[3] * point[3]), 1.0,
                1e-12);
    EXPECT_GT(point[3], 0.0);
    EXPECT_LT(distanceToTruth(point, s.truth), 1e-6);
    EXPECT_LT(f, 1e-6);
    EXPECT_GT(r->parameters()->accepted, 0u);
    EXPECT_EQ(r->parameters()->finalCost, 2 * f);
}

TEST(PointRefiner, PointAtTheMinimumIsOnlyNormalised)
{
    Scene s = makeScene();
    // Observations exactly at the projection of the (normalised) point.
    double point[4] = {s.truth[0] * -2, s.truth[1] * -2, s.truth[2] * -2, -2};
    for (ImageObservation& o : s.observations) {
        double out[3];
        projectPoint(s.problem.cameras[o.cameraIndex], s.truth, out);
        o.x = static_cast<float>(out[0]);
        o.y = static_cast<float>(out[1]);
    }
    const float loss[4] = {};
    Refiner r(loss);
    r->parameters()->minGradient = 1e30; // every gradient counts as small
    r->refine(s.observations.data(), 3, point, s.problem.cameras.data());
    const double n = std::sqrt(s.truth[0] * s.truth[0] + s.truth[1] * s.truth[1] + s.truth[2] * s.truth[2] + 1.0);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(point[k], s.truth[k] / n, 1e-15);
    EXPECT_EQ(r->parameters()->trials, 0u);
    EXPECT_EQ(r->parameters()->finalCost, r->parameters()->initialCost);
}

TEST(PointRefiner, ZeroIterationsStillTryOneStep)
{
    Scene s = makeScene();
    const float loss[4] = {};
    Refiner r(loss);
    r->parameters()->maxIterations = 0;
    double point[4] = {s.truth[0] + 0.05, s.truth[1], s.truth[2], 1.0};
    r->refine(s.observations.data(), 3, point, s.problem.cameras.data());
    EXPECT_EQ(r->parameters()->trials, 1u);
    // The first trial is the full Gauss-Newton step (radius 3 |h|): accepted.
    EXPECT_EQ(r->parameters()->accepted, 1u);
    EXPECT_LT(distanceToTruth(point, s.truth), 5e-3); // from 5e-2
}

TEST(PointRefiner, PriorPullsAPointSeenOnce)
{
    Scene s = makeScene();
    const float loss[4] = {};
    Refiner r(loss);
    PointPrior prior{0, {s.truth[0], s.truth[1], s.truth[2]}, {100, 100, 100}, nullptr, nullptr};
    r->setPrior(&prior);
    double point[4] = {s.truth[0] + 0.2, s.truth[1] - 0.1, s.truth[2], 1.0};
    r->refine(s.observations.data(), 1, point, s.problem.cameras.data());
    EXPECT_LT(distanceToTruth(point, s.truth), 1e-5);
    // A direction (w = 0) with a prior: the prior reads 1/w as 1 and stays finite.
    double direction[4] = {1.0, 0.5, 0.25, 0.0};
    r->refine(s.observations.data(), 1, direction, s.problem.cameras.data());
    for (double v : direction)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(PointRefiner, ChartTieRule)
{
    struct Case {
        double p[4];
        std::uint32_t chart;
    };
    const Case cases[] = {
        {{1, 1, 0, 0}, 1},   // y wins a tie with x
        {{0, 0, 1, 1}, 3},   // w wins a tie with z
        {{1, 0, 1, 0}, 0},   // an equal (z, w) winner does not replace x
        {{0, 1, 0, -2}, 3},  // strictly larger replaces
        {{0, 0, 0, 0}, 1},
        {{-3, 2, 0, 1}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pointChart(c.p), c.chart) << c.p[0] << c.p[1] << c.p[2] << c.p[3];
}

} // namespace
} // namespace vm
