/*
 * Checks how the relative pose of a camera pair is estimated, mostly with a double in place of the
 * estimator and once with the real one on synthetic geometry. SetUp installs runDouble in the
 * context and points a namespace-level pointer at the fixture's double, through which the callback
 * reaches the test's data. A typical test fills the match lists, gathers them into the buffer,
 * presets inlier counts and codes, then estimates and reads the recorded runs and the pair.
 * Gathering has to come first, because estimate() passes on the counts and the buffer that
 * gathering stored.
 */
#include "applications/alignment/pairs/tests/pair_test_support.h"
#include "platform/runtime_random.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace vm::testing {
namespace {

// The estimator double: records each run and answers with a prepared code
// and result record.
struct EstimatorDouble {
    // One recorded call. split is the prior's splitIndex, which the control test expects to equal
    // the number of control matches.
    struct Run {
        PairEstimatorKind kind;
        std::int32_t iterations;
        std::int32_t split;
        std::uint32_t count;
    };
    std::vector<Run> runs;
    // Prepared answers, indexed by run number. Once the runs outnumber a list its last entry
    // repeats; an empty list stands for S_OK here and for zero inliers below.
    std::vector<HRESULT> codes;
    std::vector<std::int32_t> inliers;
    Matrix3 model{};
};
// Lets the callback, a plain function without a fixture argument, find the running test's double.
// TearDown sets it back to null, so runDouble needs a fixture that is set up.
EstimatorDouble* activeDouble = nullptr;

HRESULT runDouble(PairGeometryContext&, PairEstimatorKind kind, std::int32_t iterations, const CameraPairPrior& prior,
                  PointCorrespondence*, std::uint32_t count, TwoViewEstimate& result)
{
    EstimatorDouble& d = *activeDouble;
    // Taken before the push, so the first run reads entry 0. With inliers {5, 30}, run 0 answers 5
    // and every later run answers 30.
    const std::size_t i = d.runs.size();
    d.runs.push_back({kind, iterations, prior.splitIndex, count});
    initialiseResult(result);
    result.model = d.model;
    result.inlierCount = d.inliers.empty() ? 0 : d.inliers[std::min(i, d.inliers.size() - 1)];
    return d.codes.empty() ? S_OK : d.codes[std::min(i, d.codes.size() - 1)];
}

struct PairGeometry : PairFixture {
    void SetUp() override
    {
        PairFixture::SetUp();
        // Drops the records and presets of an earlier case, since tests that loop over cases call
        // SetUp again by hand.
        fake = EstimatorDouble{};
        activeDouble = &fake;
        context.estimate = runDouble;
        for (SfmCamera& c : cameras)
            c.queryPosition = c.featureCount; // every feature sent
    }
    void TearDown() override { activeDouble = nullptr; }

    // n kept matches (i, i) and c control matches, gathered.
    void gatherMatches(std::uint32_t n, std::uint32_t c)
    {
        // A kept match enters both the forward and the reverse list yet counts once in the total.
        // Control matches start at feature 40 and have distance 0, so they stay apart from the
        // kept ones for n up to 40, and c may reach 56 before the 96 features run out.
        for (std::uint32_t i = 0; i < n; ++i) {
            add(0, i, i, 10);
            add(1, i, i, 10);
        }
        for (std::uint32_t i = 0; i < c; ++i)
            add(2, 40 + i, 40 + i, 0);
        ASSERT_EQ(S_OK, gatherPairCorrespondences(context, pair, &controls, &total, &buffer));
        ASSERT_EQ(n + c, total);
    }

    HRESULT estimate() { return estimatePairGeometry(context, pair, controls, total, buffer); }

    EstimatorDouble fake;
    std::uint32_t controls = 0, total = 0;
    PointCorrespondence* buffer = nullptr;
};

TEST_F(PairGeometry, EstimatorsAreConfiguredFromTheError)
{
    PairGeometryContext fresh;
    configurePairEstimators(fresh, settings);
    // All three estimators and the context share one threshold, while the calibrated one draws
    // half as many hypotheses per iteration as the uncalibrated one, 50 against 100.
    EXPECT_EQ(4.0f, fresh.uncalibrated.core.settings.firstThreshold);
    EXPECT_EQ(100, fresh.uncalibrated.core.settings.hypothesesPerIteration);
    EXPECT_EQ(4.0f, fresh.calibrated.core.settings.firstThreshold);
    EXPECT_EQ(4.0f, fresh.calibratedDistorted.core.settings.firstThreshold);
    EXPECT_EQ(50, fresh.calibrated.core.settings.hypothesesPerIteration);
    EXPECT_EQ(4.0f, fresh.inlierThreshold);
}

TEST_F(PairGeometry, EstimatorFollowsTheLenses)
{
    struct Case {
        std::uint32_t flagsA, flagsB;
        double k1A, k1B;
        PairEstimatorKind kind;
    };
    // Both cameras need a bit of 0x30 for a calibrated estimator, and either bit will do; 0x03
    // does not count. A non-zero k1 in the second camera alone is enough to choose the distorted
    // variant.
    const Case cases[] = {
        {0x30, 0x10, 0.0, 0.0, PairEstimatorKind::Calibrated},
        {0x30, 0x20, 0.0, -0.1, PairEstimatorKind::CalibratedDistorted},
        {0x30, 0x00, 0.0, 0.0, PairEstimatorKind::Uncalibrated},
        {0x03, 0x30, 0.0, 0.0, PairEstimatorKind::Uncalibrated},
    };
    gatherMatches(25, 0);
    for (const Case& c : cases) {
        cameras[0].calibrationFlags = c.flagsA;
        cameras[1].calibrationFlags = c.flagsB;
        cameras[0].calibration.k1 = c.k1A;
        cameras[1].calibration.k1 = c.k1B;
        TwoViewEstimate result{};
        fake.runs.clear();
        // Calls estimateRelativePose directly, so the 7 passed in must reach the estimator
        // unchanged.
        ASSERT_EQ(S_OK, estimateRelativePose(context, 7, pair, CameraPairPrior{}, total, buffer, result));
        ASSERT_EQ(1u, fake.runs.size());
        EXPECT_EQ(c.kind, fake.runs[0].kind);
        EXPECT_EQ(7, fake.runs[0].iterations);
    }
}

TEST_F(PairGeometry, TooFewCorrespondencesGiveAZeroPoseWithoutInliers)
{
    gatherMatches(18, 1); // 19 below the 20 needed
    // Set to non-zero beforehand, so the loop over the nine entries shows that the pose was really
    // cleared.
    pair.pose.model(0, 1) = 1.0;
    ASSERT_EQ(S_OK, estimate());
    EXPECT_TRUE(fake.runs.empty());
    EXPECT_EQ(kPairGeometryDone | kPairGeometryEvaluated, pair.flags & 0x900u);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(0.0, pair.pose.model.m[i]);
    // The one control match counts as an inlier and the required inliers are added on top; the
    // ratio becomes the allowed minimum.
    EXPECT_EQ(1u + std::uint32_t(settings.requiredInliers), pair.inlierCount);
    EXPECT_EQ(settings.minInlierRatio, pair.inlierRatio);

    // Both images now see the 18 kept matches at identical places, yet under the zero pose none of
    // them may be marked. Just the control match, recognised by its distance of 0, becomes an
    // inlier.
    for (std::uint32_t i = 0; i < 18; ++i) {
        features[0][i].x = features[1][i].x = 0.01f * float(i);
        features[0][i].y = features[1][i].y = 0.02f;
    }
    markPairInliers(context, pair);
    for (const FeatureMatch& n : nodes)
        EXPECT_EQ(n.distance == 0, (n.flags & kMatchInlier) != 0) << n.first;
    EXPECT_TRUE(pair.flags & kPairInliersMarked);
}

TEST_F(PairGeometry, IterationsFollowThePreviousRatioAndTheQueryState)
{
    struct Case {
        float previous;
        bool bothQuerying;
        std::int32_t firstInliers; // of 40
        std::vector<std::int32_t> iterations;
    };
    // A previous ratio of 100 starts with a short run of 5. When a camera has sent everything, the
    // outcome decides on a second run: 4 / 40 gets none, 6 / 40 and 19 / 40 get 50 iterations, 31
    // / 40 gets 15, and 32 / 40 needs none. The previous ratios from 0.1 to 0.9 choose the length
    // of a single run instead.
    const Case cases[] = {
        {100.0f, true, 20, {5}},       {100.0f, false, 4, {5}},       {100.0f, false, 6, {5, 50}},
        {100.0f, false, 19, {5, 50}},  {100.0f, false, 31, {5, 15}},  {100.0f, false, 32, {5}},
        {0.1f, false, 20, {25}},       {0.3f, false, 20, {50}},       {0.7f, true, 20, {15}},
        {0.9f, false, 20, {5}},
    };
    for (const Case& c : cases) {
        // A pair that is done is not estimated again, so each case needs the fresh pair that SetUp
        // builds. The ratio and query positions are set afterwards, or SetUp would overwrite them.
        SetUp();
        gatherMatches(40, 0);
        pair.inlierRatio = c.previous;
        if (c.bothQuerying) {
            cameras[0].queryPosition = 3;
            cameras[1].queryPosition = 3;
        } else {
            cameras[1].queryPosition = 3; // the first camera has sent everything
        }
        fake.inliers = {c.firstInliers, 30};
        ASSERT_EQ(S_OK, estimate());
        std::vector<std::int32_t> got;
        for (const EstimatorDouble::Run& r : fake.runs)
            got.push_back(r.iterations);
        EXPECT_EQ(c.iterations, got) << c.previous << " " << c.firstInliers;
        // The last run's count is kept even when it is lower: after 31 inliers in the first run,
        // the 30 of the second one stand.
        EXPECT_EQ(std::uint32_t(fake.inliers[got.size() - 1]), pair.inlierCount);
    }
}

TEST_F(PairGeometry, ControlMatchesComeFirstAndSetTheInlierCount)
{
    struct Case {
        std::uint32_t controls;
        std::int32_t inliers; // of 40 + controls
        std::uint32_t expected; // before the required inliers are added
        float ratio;
    };
    // In the last two cases the count is the larger of controls and inliers, so 30 controls
    // against 25 inliers give 30, while the ratio stays 25 / 70. In the first, 8 / 43 is about
    // 0.19: the eight inliers are dropped, the three controls remain and the ratio is set to 0.2.
    const Case cases[] = {
        {3, 8, 3, 0.2f},   // ratio 8 / 43 is not above 0.2
        {3, 20, 20, 20.0f / 43.0f},
        {30, 25, 30, 25.0f / 70.0f},
    };
    for (const Case& c : cases) {
        SetUp();
        gatherMatches(40, c.controls);
        fake.inliers = {c.inliers};
        ASSERT_EQ(S_OK, estimate());
        EXPECT_EQ(std::int32_t(c.controls), fake.runs[0].split);
        EXPECT_EQ(c.expected + std::uint32_t(settings.requiredInliers), pair.inlierCount);
        EXPECT_FLOAT_EQ(c.ratio, pair.inlierRatio);
        EXPECT_EQ(0.0f, buffer[0].x1 - features[0][40].x); // control first
    }
}

TEST_F(PairGeometry, EarlyStopKeepsTheRawPoseAndStoresTheCrossProductForm)
{
    gatherMatches(30, 0);
    double m[9] = {0.1, -0.4, 0.3, 0.7, 0.2, -0.5, 0.6, 0.9, -0.8};
    std::memcpy(fake.model.m, m, sizeof m);
    fake.codes = {kEstimatorStoppedEarly};
    fake.inliers = {27};
    ASSERT_EQ(S_OK, estimate());
    EXPECT_EQ(kPairSeedRatioValid, pair.flags & kPairSeedRatioValid);
    EXPECT_EQ(1.0f, pair.seedRatio);
    EXPECT_EQ(27u, pair.inlierCount);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m[i], pair.rawPose.model.m[i]);
    // v is the sum of the first two rows of the raw model, here (0.8, -0.2, -0.2), and the stored
    // pose is the cross-product matrix of v times that model. Entry (0, 0) is 0.2 * 0.7 - 0.2 *
    // 0.6 = 0.02.
    const double v[3] = {m[0] + m[3], m[1] + m[4], m[2] + m[5]};
    const double cross[3][3] = {{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double want = cross[r][0] * m[c] + cross[r][1] * m[3 + c] + cross[r][2] * m[6 + c];
            EXPECT_DOUBLE_EQ(want, pair.pose.model(r, c));
        }
    }
}

TEST_F(PairGeometry, FailureLeavesThePairAndExpectedFractionFollowsSupport)
{
    gatherMatches(30, 0);
    // With both cameras still querying, a first estimate takes one run, so the number of runs at
    // the end tells how many estimates reached the estimator.
    cameras[0].queryPosition = cameras[1].queryPosition = 0;
    fake.codes = {E_OUTOFMEMORY};
    EXPECT_EQ(E_OUTOFMEMORY, estimate());
    // Neither flag is set after a failure, which is what lets the next call estimate the pair
    // again.
    EXPECT_EQ(0u, pair.flags & (kPairGeometryDone | kPairGeometryEvaluated));
    EXPECT_EQ(kNeverEstimatedRatio, pair.inlierRatio);

    fake.codes = {S_FALSE}; // a positive code is no failure
    fake.inliers = {9};  // below half of 20
    const float kept = pair.keptFraction;
    EXPECT_EQ(S_OK, estimate());
    // 9 of 30 is 0.3, halved to 0.15 for the weak support; the kept fraction is halved along with
    // it.
    EXPECT_FLOAT_EQ(9.0f / 30.0f * 0.5f, pair.expectedFraction);
    EXPECT_FLOAT_EQ(kept * 0.5f, pair.keptFraction);
    EXPECT_EQ(S_OK, estimate()); // done once
    EXPECT_EQ(2u, fake.runs.size());
}

// The real estimators on a synthetic calibrated pair: the inlier marking
// keeps the true matches and rejects the displaced ones.
TEST_F(PairGeometry, RealEstimatorMarksTrueMatchesAsInliers)
{
    context.estimate = runPairEstimator;
    seedRuntimeRand(7);
    const double f = 1.2;
    for (SfmCamera& c : cameras) {
        // Includes the 0x30 bits in both cameras, which selects a calibrated estimator.
        c.calibrationFlags = 0x33;
        c.calibration.focal = f;
        c.queryPosition = 0;
        c.workingBlock = nullptr;
    }
    // Camera B: rotated 5 degrees about y and moved along x.
    const double a = 5.0 * M_PI / 180.0;
    const double rot[9] = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
    const double t[3] = {-1.0, 0.05, 0.0};
    std::uint32_t state = 12345;
    // A linear congruential generator with a fixed start, so the scene is the same in each run.
    // Unsigned wrap-around is intended, and the upper 24 bits divided by 2^24 give values from 0
    // up to but not including 1.
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    const std::uint32_t n = 50, outliers = 8;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Depths from 6 to 10 keep the point in front of camera B too: Y[2] stays above about 5.8,
        // so the divisions below are well defined.
        const double X[3] = {next() * 4 - 2, next() * 3 - 1.5, 6 + next() * 4};
        double Y[3];
        for (int r = 0; r < 3; ++r)
            Y[r] = rot[3 * r] * X[0] + rot[3 * r + 1] * X[1] + rot[3 * r + 2] * X[2] + t[r];
        features[0][i].x = float(f * X[0] / X[2]);
        features[0][i].y = float(f * X[1] / X[2]);
        features[1][i].x = float(f * Y[0] / Y[2]);
        features[1][i].y = float(f * Y[1] / Y[2]);
        // The camera moves mainly along x, so epipolar lines run nearly level. A shift in y leads
        // away from them, where one in x would slide along them and could pass as a true match.
        if (i >= n - outliers)
            features[1][i].y += 0.05f; // tens of pixels at the unit scale of 1000 below
        add(0, i, i, 10);
        add(1, i, i, 10);
    }
    for (SfmCamera& c : cameras) {
        // One block serves both cameras; being static, it outlives the loop that stores its
        // address.
        static AdjustedCamera block{};
        block.residualScale = 1000.0;
        c.workingBlock = &block;
    }
    ASSERT_EQ(S_OK, gatherPairCorrespondences(context, pair, &controls, &total, &buffer));
    ASSERT_EQ(n, total);
    ASSERT_EQ(S_OK, estimate());
    EXPECT_GE(pair.inlierCount, n - outliers - 2);
    markPairInliers(context, pair);
    std::uint32_t marked = 0, wrong = 0;
    for (const FeatureMatch* node = pair.matches[0]; node; node = node->next) {
        const bool inlier = (node->flags & kMatchInlier) != 0;
        marked += inlier;
        // Counts both kinds of error: a displaced match (index 42 and up) marked as an inlier, and
        // a true match left unmarked.
        wrong += inlier == (node->first >= n - outliers);
    }
    EXPECT_GE(marked, n - outliers - 2);
    EXPECT_LE(wrong, 2u);

    // The inlier correspondences, oriented from the second camera.
    std::uint32_t c = 0, m = 0;
    PointCorrespondence* got = nullptr;
    ASSERT_EQ(S_OK, gatherPairInlierCorrespondences(context, pair, &cameras[1], &c, &m, &got));
    EXPECT_EQ(marked, m);
    // reference carries the address of the match node, which leads back to the features. Since the
    // second camera was asked for, x1 must be the coordinate from its image.
    const FeatureMatch* first = reinterpret_cast<const FeatureMatch*>(got[0].reference);
    EXPECT_EQ(features[1][first->second].x, got[0].x1);
}

} // namespace
} // namespace vm::testing
