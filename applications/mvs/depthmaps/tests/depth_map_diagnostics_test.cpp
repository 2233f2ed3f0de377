/*
 * Runs the depth map diagnostics on synthetic 20 x 16 maps whose expected values can be worked out
 * by hand: percentile coloured images, tie point distances, a triangle mesh and the heap sort. The
 * distance and mesh tests share a camera at the world origin with focal length 20, so one pixel at
 * depth z covers z / 20 units. Tie points are made by inverting its projection.
 */
#include "applications/mvs/depthmaps/depth_map_diagnostics.h"

#include "applications/core/math/colour_ramp.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

constexpr int kWidth = 20;
constexpr int kHeight = 16;
constexpr double kFocal = 20.0;

// Looks down +z from the origin with the principal point at the centre.
MvsCamera makeCamera()
{
    CameraDescription d;
    std::memset(&d, 0, sizeof d);
    d.undistortedMatrix = {{kFocal, 0, 0.5 * kWidth, 0, kFocal, 0.5 * kHeight, 0, 0, 1}};
    d.rotation = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    d.intrinsics.focal = kFocal;
    d.width = kWidth;
    d.height = kHeight;
    MvsCamera camera;
    std::memset(&camera, 0, sizeof camera);
    // EXPECT_EQ because the ASSERT macros return without a value, which does not compile in a
    // function that returns MvsCamera. After a failure the camera still goes back to the caller.
    EXPECT_EQ(S_OK, setupDepthCamera(&camera, 0, d, ImageSelectionRecord{1, 1, 0, 1.0f, 1.0f, 1}, 1));
    return camera;
}

TiePoint at(double u, double v, double z)
{
    return {float((u - 0.5 * kWidth) * z / kFocal), float((v - 0.5 * kHeight) * z / kFocal), float(z), 1.0f};
}

std::uint32_t pixel(IRasterImage* image, int i) { return static_cast<const std::uint32_t*>(image->getPixels())[i]; }

TEST(DepthMapDiagnosticsTest, ImagesClampTextureAndUsePercentilesOfValidDepths)
{
    std::vector<DepthSample> samples(kWidth * kHeight);
    // Depth rises with the index from 1 to 320, so the valid depths gathered below are already
    // sorted and can be indexed as percentiles.
    for (int i = 0; i < kWidth * kHeight; ++i)
        samples[i] = {1.0f + float(i), std::uint8_t(i % 200), std::uint8_t(i % 60), 16, 3};
    Holder<IRasterImage> images[5];
    ASSERT_EQ(S_OK, makeDepthSimImages(samples.data(), kWidth, kHeight, images[0].put(), images[1].put(),
                                       images[2].put(), images[3].put(), images[4].put()));
    // Valid: cost code below 128. Their 5th and 95th percentiles bound the
    // depth ramp.
    std::vector<float> valid;
    for (const DepthSample& s : samples)
        if (s.costCode < 128)
            valid.push_back(s.depth);
    // Samples 0 to 127 and 200 to 319 are valid, 248 in all. 0.05 * 248 = 12.4 picks entry 12,
    // depth 13; 0.95 * 248 = 235.6 picks entry 235, which is sample 307 with depth 308.
    const float low = valid[std::size_t(0.05 * double(valid.size()))];
    const float high = valid[std::size_t(0.95 * double(valid.size()))];
    EXPECT_EQ(valueToColour(samples[77].depth, low, high), pixel(images[0].get(), 77));
    EXPECT_EQ(valueToColour(77.0f, 0.0f, 255.0f), pixel(images[1].get(), 77));
    EXPECT_EQ(valueToColour(49.0f, 0.0f, 50.0f), pixel(images[2].get(), 49));
    EXPECT_EQ(0xFFFFFFFFu, pixel(images[2].get(), 50)); // 50 and up: white
    EXPECT_EQ(valueToColour(16.0f, 0.0f, 32.0f), pixel(images[3].get(), 3));
    EXPECT_EQ(valueToColour(3.0f, 0.0f, 6.0f), pixel(images[4].get(), 3));
}

TEST(DepthMapDiagnosticsTest, TiePointDistancesAreMeasuredInPixelsAtTheSurface)
{
    const MvsCamera camera = makeCamera();
    std::vector<DepthSample> samples(kWidth * kHeight, DepthSample{5.0f, 0, 0, 0, 0});
    const std::vector<TiePoint> points = {
        at(4.5, 4.5, 5.0),    // on the surface
        at(10.5, 8.5, 5.25),  // 0.25 in front of it: 1 pixel at depth 5
        at(30, 4, 5.0),       // outside the window
        at(6.5, 6.5, 50.0),   // far behind: beyond the limit
    };
    const std::vector<std::uint32_t> indices = {0, 1, 2, 3};
    const std::vector<TiePointTrack> tracks(4, TiePointTrack{0, 1});
    const std::uint32_t images[] = {0};
    const std::vector<TiePointObservations> records = {{0, 0, 0, 1}, {0, 0, 0, 4}};
    Holder<IPointCameraLists> source;
    ASSERT_EQ(S_OK, createTiePointSource(source.put(), TiePointArrays{points.data(), 4, indices.data(), 4,
                                                                      records.data(), 2, tracks.data(), images, 1}));
    GrowableArray<TiePointDistance> items;
    float minimum = 0, mean = 0, median = 0;
    ASSERT_EQ(S_OK, collectTiePointDistances(camera, source.get(), samples.data(), items, &minimum, &mean, &median));
    ASSERT_EQ(2u, items.size()); // the last record, two points kept
    EXPECT_NEAR(0.0f, items[0].distance, 1e-3);
    EXPECT_EQ(4.0f, items[0].x);
    // The depth gap times the focal length over the surface depth: 20 * 0.25 / 5 = 1 pixel.
    EXPECT_NEAR(kFocal * 0.25 / 5.0, items[1].distance, 1e-3);
    EXPECT_NEAR(0.0f, minimum, 1e-3);
    EXPECT_NEAR(0.5f, mean, 1e-3);
    // Of the two distances 0 and 1 the median is the upper one, not their average.
    EXPECT_NEAR(1.0f, median, 1e-3);

    // Nothing inside: an empty list with the largest float for the mean
    // and median.
    std::vector<DepthSample> empty(kWidth * kHeight, DepthSample{-1.0f, 255, 0, 0, 0});
    ASSERT_EQ(S_OK, collectTiePointDistances(camera, source.get(), empty.data(), items, &minimum, &mean, &median));
    // The list still held two entries from the call before, so this also shows that it is emptied.
    EXPECT_EQ(0u, items.size());
    EXPECT_EQ(3.4028235e38f, mean);
    EXPECT_EQ(3.4028235e38f, median);
    testing::RecordingSink sink;
    EXPECT_EQ(S_OK, reportTiePointDistances(camera, 3, source.get(), empty.data(), &sink));
    EXPECT_EQ(S_OK, reportTiePointDistances(camera, 3, source.get(), empty.data(), nullptr));
}

TEST(DepthMapDiagnosticsTest, MeshJoinsCloseDepthsAndLeavesIsolatedPixelsOut)
{
    const MvsCamera camera = makeCamera();
    std::vector<DepthSample> samples(kWidth * kHeight, DepthSample{-1.0f, 255, 0, 0, 0});
    // Changes the depth and leaves the cost code at 255, so the patch is meshed although its codes
    // are 255.
    auto set = [&](int x, int y, float d) { samples[y * kWidth + x].depth = d; };
    // A 3 x 3 patch at depth 4: 4 cells, 8 triangles, 9 vertices.
    for (int y = 2; y < 5; ++y)
        for (int x = 2; x < 5; ++x)
            set(x, y, 4.0f);
    set(10, 10, 4.0f); // isolated
    // A 2 x 2 cell with a jump beyond 20 footprints (20 x 4 / 20 = 4).
    set(14, 10, 4.0f);
    set(15, 10, 4.0f);
    set(14, 11, 4.0f);
    set(15, 11, 9.0f);
    GrowableArray<MeshVertex> vertices;
    GrowableArray<MeshTriangle> triangles;
    ASSERT_EQ(S_OK, buildDepthMapMesh(camera, samples.data(), vertices, triangles));
    // The isolated pixel and the broken cell add no vertices. The cell's jump of 9 - 4 = 5 is
    // above the limit of 4, and its three agreeing corners do not form a triangle on their own.
    EXPECT_EQ(9u, vertices.size());
    ASSERT_EQ(8u, triangles.size());
    // Cell (2, 2): A = 0, B = 1, C = 3, D = 4 in row-major vertex order.
    EXPECT_EQ(0u, triangles[0].a);
    // The triangles are A D B and D A C. They run along the shared diagonal in opposite
    // directions, which gives both the same orientation.
    EXPECT_EQ(4u, triangles[0].b);
    EXPECT_EQ(1u, triangles[0].c);
    EXPECT_EQ(4u, triangles[1].a);
    EXPECT_EQ(0u, triangles[1].b);
    EXPECT_EQ(3u, triangles[1].c);
    // Vertex 0 is pixel (2, 2) at depth 4, back in the world.
    EXPECT_NEAR((2.5 - 0.5 * kWidth) * 4 / kFocal, vertices[0].x, 1e-4);
    EXPECT_NEAR((2.5 - 0.5 * kHeight) * 4 / kFocal, vertices[0].y, 1e-4);
    EXPECT_NEAR(4.0, vertices[0].z, 1e-4);
}

TEST(DepthMapDiagnosticsTest, HeapSortByThirdOrdersAscending)
{
    std::vector<TiePointDistance> items;
    // 37 and 50 share no factor, so the keys are a permutation of 0 to 49 (0, 37, 24, 11, ...) and
    // entry i must hold i once sorted.
    for (int i = 0; i < 50; ++i)
        items.push_back({float(i), 0, float((i * 37) % 50), 0});
    heapSortByThird(items.data(), items.size());
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(float(i), items[i].distance);
}

} // namespace
} // namespace vm
