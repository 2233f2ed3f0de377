#include "applications/alignment/twoview/sampling_rounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace vm {
namespace {

struct Line {
    double slope = 0.0;
    double offset = 0.0;
    std::uint32_t first = 0, second = 0; // the sample behind the line
    double score = 0.0;
    std::int32_t inlierCount = 0;
};

struct Point {
    double x, y;
};

// Points on y = 2x + 1 with every `outlierEvery`-th one far off, and points
// that share their x with the one before (a pair of those has no line).
std::vector<Point> lineWithOutliers(std::uint32_t n, std::uint32_t outlierEvery)
{
    std::vector<Point> points;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double x = double(i / 2);
        const bool outlier = outlierEvery != 0 && i % outlierEvery == outlierEvery - 1;
        points.push_back({x, outlier ? 40.0 + 7.0 * double(i % 5) : 2.0 * x + 1.0});
    }
    return points;
}

// A two-point line fit: its own little generator for the draws, a pair with
// equal x degenerate, the cost a point's squared distance capped at 1.
struct LineFit {
    using Hypothesis = Line;

    const std::vector<Point>& points;
    std::uint32_t state = 12345;
    std::uint32_t first = 0, second = 0;
    // Counters and knobs of the test.
    std::uint32_t draws = 0, batches = 0, degenerate = 0;
    bool adaptive = false;
    bool failDraws = false;
    HRESULT finish = S_OK;

    std::uint32_t next()
    {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % std::uint32_t(points.size());
    }

    bool drawSample()
    {
        ++draws;
        if (failDraws)
            return false;
        first = next();
        second = next();
        return first != second;
    }

    std::uint32_t solveSample(Line* slots, std::uint32_t room)
    {
        EXPECT_GE(room, 1u);
        const Point& a = points[first];
        const Point& b = points[second];
        if (a.x == b.x) {
            ++degenerate;
            return 0;
        }
        Line& line = slots[0];
        line.slope = (b.y - a.y) / (b.x - a.x);
        line.offset = a.y - line.slope * a.x;
        line.first = first;
        line.second = second;
        line.score = 0.0;
        line.inlierCount = 0;
        return 1;
    }

    void batchMade(std::uint32_t) { ++batches; }

    void scoreBlock(const std::uint32_t* listed, std::uint32_t listedCount, const std::uint32_t* items,
                    std::uint32_t count);

    Line* batch = nullptr;

    HRESULT finishWinner(Line&) { return finish; }

    std::uint32_t roundsNeeded(const Line& best, std::uint32_t)
    {
        if (!adaptive)
            return 1000000;
        return adaptiveRoundCount(std::uint32_t(best.inlierCount), std::uint32_t(points.size()), 2, 0.99, 1000000);
    }
};

void LineFit::scoreBlock(const std::uint32_t* listed, std::uint32_t listedCount, const std::uint32_t* items,
                         std::uint32_t count)
{
    for (std::uint32_t l = 0; l < listedCount; ++l) {
        Line& line = batch[listed[l]];
        for (std::uint32_t j = 0; j < count; ++j) {
            const Point& p = points[items[j]];
            const double r = p.y - (line.slope * p.x + line.offset);
            const double r2 = r * r;
            line.score += r2 < 1.0 ? r2 : 1.0;
            if (r2 < 1e-6)
                ++line.inlierCount;
        }
    }
}

struct Batch {
    std::vector<Line> batch;
    std::vector<std::uint32_t> scratch;
    std::vector<std::uint32_t> permutation;
    SamplingRoundsSetup<Line> setup;

    Batch(std::uint32_t capacity, std::uint32_t n, std::uint32_t rounds)
        : batch(capacity), scratch(capacity), permutation(n)
    {
        std::iota(permutation.begin(), permutation.end(), 0u);
        setup.batch = batch.data();
        setup.scratch = scratch.data();
        setup.capacity = capacity;
        setup.permutation = permutation.data();
        setup.scoringCount = n;
        setup.blockSize = 8;
        setup.rounds = rounds;
    }
};

Line unscored()
{
    Line line;
    line.score = 1e300;
    return line;
}

TEST(SamplingRounds, FindsTheLineAmongOutliersAndNeverKeepsADegenerateSample)
{
    const std::vector<Point> points = lineWithOutliers(60, 3);
    Batch run(4, 60, 30);
    LineFit fit{points};
    fit.batch = run.batch.data();
    Line best = unscored();
    ASSERT_EQ(runSamplingRounds(fit, run.setup, best), S_OK);
    EXPECT_GT(fit.degenerate, 0u) << "the fixture must offer degenerate pairs";
    EXPECT_NEAR(best.slope, 2.0, 1e-12);
    EXPECT_NEAR(best.offset, 1.0, 1e-12);
    EXPECT_NE(points[best.first].x, points[best.second].x);
    EXPECT_EQ(best.inlierCount, 40);
    EXPECT_EQ(fit.batches, 30u) << "without an adaptive stop every round runs";
}

TEST(SamplingRounds, AnAdaptiveCountStopsEarlyOnceTheInliersAreKnown)
{
    const std::vector<Point> points = lineWithOutliers(60, 3);
    Batch run(4, 60, 500);
    LineFit fit{points};
    fit.batch = run.batch.data();
    fit.adaptive = true;
    Line best = unscored();
    ASSERT_EQ(runSamplingRounds(fit, run.setup, best), S_OK);
    EXPECT_NEAR(best.slope, 2.0, 1e-12);
    // Two thirds inliers, pairs, 99 %: log(0.01) / log(1 - 4/9) gives 8.
    EXPECT_EQ(adaptiveRoundCount(40, 60, 2, 0.99, 500), 8u);
    EXPECT_LE(fit.batches, 8u);
    EXPECT_GE(fit.batches, 1u);
}

TEST(SamplingRounds, TheCapsHoldWhenNoSampleCanBeDrawn)
{
    const std::vector<Point> points = lineWithOutliers(10, 0);
    Batch run(5, 10, 7);
    LineFit fit{points};
    fit.batch = run.batch.data();
    fit.failDraws = true;
    Line best = unscored();
    ASSERT_EQ(runSamplingRounds(fit, run.setup, best), S_OK);
    EXPECT_EQ(fit.draws, 7u * 2u * 5u) << "two attempts per batch slot, every round";
    EXPECT_EQ(fit.batches, 7u);
    EXPECT_EQ(best.score, 1e300) << "nothing replaces the caller's start";
}

TEST(SamplingRounds, AFailedWinnerEndsTheRunWithItsCode)
{
    const std::vector<Point> points = lineWithOutliers(20, 4);
    Batch run(3, 20, 10);
    LineFit fit{points};
    fit.batch = run.batch.data();
    fit.finish = E_OUTOFMEMORY;
    Line best = unscored();
    EXPECT_EQ(runSamplingRounds(fit, run.setup, best), E_OUTOFMEMORY);
    EXPECT_EQ(fit.batches, 1u);
    EXPECT_EQ(best.score, 1e300);
}

// Past the configured rounds the loop goes on only while the best line's
// inlier share leaves the confidence unmet, and never past the cap: a set
// with few inliers gets more rounds, a clean one none, and no estimator that
// leaves the cap at 0 changes.
TEST(SamplingRounds, ALowInlierShareRunsPastTheRoundsUpToTheCap)
{
    struct Case {
        std::uint32_t outlierEvery; // 0: every point on the line
        std::uint32_t rounds, roundCap, sampleSize;
        std::uint32_t atLeast, atMost; // batches run
    };
    const Case cases[] = {
        {0, 3, 200, 2, 3, 3}, // all inliers: the configured rounds suffice
        {2, 1, 200, 2, 2, 200}, // half outliers, one round of 4 is short of 17 samples
        {2, 1, 0, 2, 1, 1}, // no cap: the count stays fixed
        {2, 1, 1, 2, 1, 1}, // a cap at the rounds: nothing more
        {0, 0, 0, 2, 0, 0}, // nothing configured, nothing run
    };
    for (const Case& c : cases) {
        const std::vector<Point> points = lineWithOutliers(60, c.outlierEvery);
        Batch run(4, 60, c.rounds);
        run.setup.roundCap = c.roundCap;
        run.setup.sampleSize = c.sampleSize;
        LineFit fit{points};
        fit.batch = run.batch.data();
        Line best = unscored();
        ASSERT_EQ(runSamplingRounds(fit, run.setup, best), S_OK);
        EXPECT_GE(fit.batches, c.atLeast) << c.outlierEvery << " " << c.rounds << " " << c.roundCap;
        EXPECT_LE(fit.batches, c.atMost) << c.outlierEvery << " " << c.rounds << " " << c.roundCap;
    }
    // Points that are nearly all outliers keep the loop going to the cap.
    std::vector<Point> noisy = lineWithOutliers(60, 0);
    for (std::size_t i = 0; i < noisy.size(); ++i)
        noisy[i].y = double((i * 7919) % 61);
    Batch run(4, 60, 2);
    run.setup.roundCap = 25;
    run.setup.sampleSize = 2;
    LineFit fit{noisy};
    fit.batch = run.batch.data();
    Line best = unscored();
    ASSERT_EQ(runSamplingRounds(fit, run.setup, best), S_OK);
    EXPECT_EQ(fit.batches, 25u);
}

TEST(AdaptiveRoundCount, EdgesOfTheShare)
{
    struct Case {
        std::uint32_t inliers, total, sampleSize;
        double confidence;
        std::uint32_t cap, expected;
    };
    const Case cases[] = {
        {0, 100, 4, 0.99, 50, 50}, // no inliers: the cap
        {10, 0, 4, 0.99, 50, 50}, // no records: the cap
        {100, 100, 4, 0.99, 50, 1}, // all inliers: one round
        {50, 100, 2, 0.99, 50, 17}, // log(0.01) / log(0.75) = 16.008
        {50, 100, 2, 0.99, 10, 10}, // held at the cap
        {1, 1000, 7, 0.99, 90, 90}, // a tiny share overflows to the cap
        {100, 100, 4, 0.99, 0, 0}, // a zero cap stays zero
        {120, 100, 3, 0.99, 50, 1}, // more inliers than records count as all
    };
    for (const Case& c : cases)
        EXPECT_EQ(adaptiveRoundCount(c.inliers, c.total, c.sampleSize, c.confidence, c.cap), c.expected)
            << c.inliers << "/" << c.total << " size " << c.sampleSize << " cap " << c.cap;
}

} // namespace
} // namespace vm
