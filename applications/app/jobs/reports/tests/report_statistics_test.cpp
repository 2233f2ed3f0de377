// The statistics records of reports (distributions, coverage grids) and the
// component reprojection statistics over small hand-made components.
#include "applications/app/jobs/reports/report_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

namespace vm {
namespace {

ErrorDistribution distributionOf(const std::vector<double>& samples, double range)
{
    ErrorDistribution d;
    for (double v : samples)
        d.add(v, range);
    d.finish(static_cast<std::uint32_t>(samples.size()), range);
    return d;
}

TEST(ErrorDistributionTest, MedianAndModeAreReadOnTheBinsOwnSpacing)
{
    struct Case {
        std::vector<double> samples;
        double range;
        double median;
        double mode;
    };
    const Case cases[] = {
        // All weight in the last bin: both are the range itself.
        {{2.0, 2.0, 2.0, 2.0}, 2.0, 2.0, 2.0},
        {{15.0, 15.0}, 15.0, 15.0, 15.0},
        // All weight in bin 0.
        {{0.0, 0.0, 0.0}, 2.0, 0.0, 0.0},
        // Bin 3 exactly (3 R / 15): the mode sits on it, the median half a
        // bin inside it.
        {{0.4, 0.4}, 2.0, 0.4, 0.4},
        {{5.0, 5.0, 5.0}, 15.0, 5.0, 5.0},
    };
    for (const Case& c : cases) {
        const ErrorDistribution d = distributionOf(c.samples, c.range);
        EXPECT_NEAR(d.median, c.median, 1e-12) << c.samples[0];
        EXPECT_NEAR(d.mode, c.mode, 1e-12) << c.samples[0];
    }
}

TEST(ErrorDistributionTest, MedianInterpolatesWithinTheBinReachingHalf)
{
    // Four samples at 0 and four at R/15: bins 0 and 1 hold 4 each; half
    // (4) is reached in bin 0 exactly, so the median is half a bin up.
    const ErrorDistribution d = distributionOf({0, 0, 0, 0, 2.0 / 15, 2.0 / 15, 2.0 / 15, 2.0 / 15}, 2.0);
    EXPECT_NEAR(d.median, 0.5 * 2.0 / 15, 1e-12);
    // Peak bin 0 (first of equals): weighted index (0*4 + 1*4) / 8.
    EXPECT_NEAR(d.mode, 0.5 * 2.0 / 15, 1e-12);
}

TEST(ErrorDistributionTest, SamplesAreSharedBetweenNeighboursAndOutOfRangeKeptAside)
{
    ErrorDistribution d;
    d.add(0.2, 2.0); // t = 1.5: half into bins 1 and 2
    d.add(3.0, 2.0); // above the range
    d.add(-1.0, 2.0);
    d.add(std::nan(""), 2.0);
    EXPECT_NEAR(d.bins[1], 0.5, 1e-12);
    EXPECT_NEAR(d.bins[2], 0.5, 1e-12);
    EXPECT_EQ(d.maxDistBin, 3.0);
    EXPECT_TRUE(std::isnan(d.minDistBin));
    d = ErrorDistribution{};
    for (double v : {1.0, 3.0, -1.0})
        d.add(v, 2.0);
    d.finish(3, 2.0);
    EXPECT_EQ(d.min, -1.0);
    EXPECT_EQ(d.max, 3.0);
    EXPECT_NEAR(d.mean, 1.0, 1e-12);
    EXPECT_NEAR(d.stdev, std::sqrt((1.0 + 9.0 + 1.0) / 3 - 1.0), 1e-12);
    EXPECT_EQ(d.minDistBin, -1.0);
    EXPECT_EQ(d.maxDistBin, 3.0);
    double binned = 0;
    for (double b : d.bins)
        binned += b;
    EXPECT_NEAR(binned, 1.0, 1e-12);
}

TEST(ErrorDistributionTest, EmptyAndOutOfRangeDistributions)
{
    ErrorDistribution empty;
    empty.finish(0, 2.0);
    EXPECT_EQ(empty.min, DBL_MAX);
    EXPECT_EQ(empty.max, 2.2250738585072014e-308);
    EXPECT_EQ(empty.mean, 0);
    EXPECT_EQ(empty.stdev, 0);
    EXPECT_EQ(empty.median, 0);
    EXPECT_EQ(empty.mode, 0);

    // Nothing inside the bins: no median, a mode of 0/0.
    const ErrorDistribution out = distributionOf({5.0, 6.0}, 2.0);
    EXPECT_EQ(out.median, 0);
    EXPECT_TRUE(std::isnan(out.mode));
    EXPECT_EQ(out.maxDistBin, 11.0);
}

TEST(ImageCoverageGridTest, CellsAndPercentages)
{
    ImageCoverageGrid grid;
    ASSERT_EQ(grid.init(100, 100), S_OK);
    EXPECT_EQ(grid.cols, 2u);
    EXPECT_EQ(grid.rows, 2u);
    grid.mark(0.1, 0.1);
    grid.mark(0.2, 0.2); // the same cell again
    grid.finish();
    EXPECT_EQ(grid.covered, 25u);

    ImageCoverageGrid wide;
    ASSERT_EQ(wide.init(640, 128), S_OK); // 10 x 2 cells, scaleY 5
    EXPECT_EQ(wide.cols, 10u);
    EXPECT_EQ(wide.rows, 2u);
    EXPECT_EQ(wide.scaleY, 5.0);
    wide.mark(-0.5, -0.1); // top-left corner
    wide.mark(0.5, 0.1); // bottom-right corner
    wide.mark(0.0, 0.0);
    wide.finish();
    EXPECT_EQ(wide.covered, 15u); // 3 of 20

    EXPECT_EQ(ImageCoverageGrid{}.init(0, 10), E_INVALIDARG);
}

TEST(ImageCoverageGridTest, ObservationsOutsideTheImageMarkTheBorderCell)
{
    // 65 x 1 pixels: 2 x 1 cells, one byte of bits. Positions far outside
    // (and NaN) must stay on the grid instead of writing past the bits.
    ImageCoverageGrid grid;
    ASSERT_EQ(grid.init(65, 1), S_OK);
    ASSERT_EQ(grid.bits.size(), 1u);
    for (double x : {40.0, -40.0, 1e300, -1e300, std::nan("")})
        for (double y : {30.0, -30.0, 0.0, std::nan("")})
            grid.mark(x, y);
    EXPECT_EQ(grid.bits[0], 0x3);
    grid.finish();
    EXPECT_EQ(grid.covered, 100u);
}

// A component of one camera model over cameras looking down +z from the
// origin, and tracks whose observations sit a given number of pixels (in
// x) beside their exact projections.
struct Track {
    double position[3];
    std::vector<std::pair<std::uint32_t, float>> offsets; // camera, pixels
};

Holder<IComponent> componentOf(std::uint32_t cameras, const std::vector<Track>& tracks, float scale)
{
    std::uint64_t observations = 0;
    for (const Track& t : tracks)
        observations += t.offsets.size();
    Holder<IInputRecordTable> table;
    EXPECT_EQ(createInputRecordTable(table.put()), S_OK);
    Holder<IComponent> component;
    EXPECT_EQ(createComponent(GUID_NULL, 0x100, cameras, tracks.size(), 0, observations, table.get(), component.put()),
              S_OK);
    CameraRecord* records = nullptr;
    TrackPoint* points = nullptr;
    PointObservation* obs = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(component->getCameras(&records, &n), S_OK);
    EXPECT_EQ(component->getPoints(&points, &n), S_OK);
    EXPECT_EQ(component->getObservations(&obs, &n), S_OK);
    for (std::uint32_t i = 0; i < cameras; ++i) {
        records[i] = CameraRecord{};
        records[i].rotation = Matrix3::identity();
        records[i].translation = Vector3{0.1 * i, 0, 0};
        records[i].intrinsics.focal = 1.0;
        records[i].intrinsics.aspect = 1.0;
        records[i].inputIndex = i;
    }
    ICameraModelProjector* projector = component->getCameraModelObject();
    std::size_t next = 0;
    for (std::size_t p = 0; p < tracks.size(); ++p) {
        points[p] = TrackPoint{};
        for (int k = 0; k < 3; ++k)
            points[p].position[k] = tracks[p].position[k];
        points[p].position[3] = 1;
        points[p].observationCount = static_cast<std::uint32_t>(tracks[p].offsets.size());
        points[p].observations = obs + next;
        for (const auto& [camera, pixels] : tracks[p].offsets) {
            double projected[3] = {};
            projector->ProjectWorldPoint(records[camera], points[p].position, projected);
            obs[next++] = PointObservation{camera, 0, static_cast<float>(projected[0] + pixels / scale),
                                           static_cast<float>(projected[1])};
        }
    }
    return component;
}

TEST(ComponentReprojectionStatsTest, MeanMaximalAndMedianOfTrackErrors)
{
    const float scale = 1000;
    const std::vector<float> scales(3, scale);
    // Track errors are the largest observation error: 1 and 3 pixels;
    // single observations are not measured.
    Holder<IComponent> component = componentOf(3,
                                               {{{0, 0, 5}, {{0, 0.0f}, {1, 1.0f}}},
                                                {{0.1, 0, 4}, {{0, 3.0f}, {1, -1.0f}, {2, 0.5f}}},
                                                {{0, 0.1, 6}, {{2, 7.0f}}}},
                                               scale);
    ComponentReprojectionStats stats;
    ASSERT_EQ(computeComponentReprojectionStats(component.get(), scales, latestReprojectionStatsRequest(), &stats),
              S_OK);
    EXPECT_NEAR(stats.maxError, 3.0f, 2e-3);
    EXPECT_NEAR(stats.medianError, 3.0f, 2e-3);
    EXPECT_NEAR(stats.meanError, 2.0f, 2e-3);
    EXPECT_EQ(stats.measurements, 5u);
    EXPECT_FLOAT_EQ(stats.meanTrackLength, 2.5f);

    Holder<IComponent> singles = componentOf(2, {{{0, 0, 5}, {{0, 4.0f}}}, {{0, 0, 6}, {{1, 2.0f}}}}, scale);
    ASSERT_EQ(computeComponentReprojectionStats(singles.get(), scales, latestReprojectionStatsRequest(), &stats), S_OK);
    EXPECT_EQ(stats.maxError, 0);
    EXPECT_EQ(stats.medianError, 0);
    EXPECT_EQ(stats.meanError, 0);
    EXPECT_EQ(stats.meanTrackLength, 0);
    EXPECT_EQ(stats.measurements, 0u);
}

TEST(ComponentReprojectionStatsTest, AnOlderRequestGivesUp)
{
    Holder<IComponent> component = componentOf(2, {{{0, 0, 5}, {{0, 0.0f}, {1, 1.0f}}}}, 100);
    const std::uint32_t older = takeReprojectionStatsRequest();
    const std::uint32_t newer = takeReprojectionStatsRequest();
    ComponentReprojectionStats stats;
    EXPECT_EQ(computeComponentReprojectionStats(component.get(), std::vector<float>(2, 100), older, &stats), E_ABORT);
    EXPECT_EQ(computeComponentReprojectionStats(component.get(), std::vector<float>(2, 100), newer, &stats), S_OK);
}

TEST(ComponentReprojectionStatsTest, RequestNumbersTakenFromManyThreadsAreAllDistinct)
{
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::vector<std::uint32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&taken, t] {
            for (int i = 0; i < kEach; ++i)
                taken[t].push_back(takeReprojectionStatsRequest());
        });
    for (std::thread& t : threads)
        t.join();
    std::set<std::uint32_t> all;
    for (const auto& list : taken)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

} // namespace
} // namespace vm
