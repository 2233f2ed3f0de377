/*
 * Checks the path from tie points to a depth image: points are projected into a view and filtered,
 * triangles between them are rasterised, and renderTiePointDepth does the whole of it in one call.
 * The at helper inverts the projection shared by makeView and viewCamera, so tests can choose
 * pixels and depths and expect them back. Lower stages are tested first with hand-made vertices
 * and corners, then the full render is compared with areas worked out by hand. Point sources are
 * built by createTiePointSource, whose range checks have their own test.
 */
#include "applications/mvs/depthmaps/tie_point_depth.h"

#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

// Looks down +z from the origin: u = 100 x / z + 50, v = 100 y / z + 40.
MvsCamera makeView(std::uint32_t imageIndex)
{
    // The structures are cleared first, so whatever is not set below is zero, which puts the
    // camera at the origin.
    CameraDescription d;
    std::memset(&d, 0, sizeof d);
    d.undistortedMatrix = {{100, 0, 50, 0, 100, 40, 0, 0, 1}};
    d.rotation = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    d.intrinsics.focal = 100;
    d.width = 100;
    d.height = 80;
    MvsCamera view;
    std::memset(&view, 0, sizeof view);
    EXPECT_EQ(S_OK, setupDepthCamera(&view, imageIndex, d, ImageSelectionRecord{1, 1, 0, 1.0f, 1.0f, 1}, 1));
    return view;
}

// A point seen at pixel (u, v) at depth z.
TiePoint at(float u, float v, float z) { return {(u - 50) * z / 100, (v - 40) * z / 100, z, 1}; }

// Each rejected point breaks one rule. The point behind the camera would project to (50, 40), well
// inside the image, so only its negative depth excludes it.
TEST(TiePointDepthTest, KeptVerticesAreInsideInFrontAndWellTracked)
{
    const std::vector<TiePoint> points = {
        at(10, 10, 5),   // kept
        at(20, 30, 0.5f), // kept
        at(30, 30, 5),   // track too short
        at(0, 20, 5),    // on the border: not strictly inside
        at(99.5f, 79.5f, 2), // kept
        {0, 0, -3, 1},   // behind the camera
        at(150, 20, 5),  // outside
        at(40, 40, 5),   // seen only by the other image
    };
    // Start and length in trackImages. Only the length matters to the filter here: with a minimum
    // of 2, the third point's track of 1 fails.
    const std::vector<TiePointTrack> tracks = {{0, 3}, {0, 2}, {0, 1}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}};
    const std::vector<std::uint32_t> trackImages = {7, 3, 4};
    const std::vector<std::uint32_t> indices = {0, 1, 2, 3, 4, 5, 6, 7};
    // Image 3 owns indices 0 to 6 and image 4 owns index 7. The view is matched by the record's
    // second number, not by the record's position.
    const std::vector<TiePointObservations> records = {{0, 3, 0, 7}, {0, 4, 7, 1}};
    TiePointArrays arrays{points.data(), 8, indices.data(), 8, records.data(), 2, tracks.data(), trackImages.data(), 3};
    Holder<IPointCameraLists> source;
    ASSERT_EQ(S_OK, createTiePointSource(source.put(), arrays));

    CountedBuffer<DepthVertex> vertices;
    ASSERT_EQ(S_OK, collectTiePointVertices(makeView(3), 2, source.get(), vertices));
    ASSERT_EQ(3u, vertices.size());
    const float expected[3][3] = {{10, 10, 5}, {20, 30, 0.5f}, {99.5f, 79.5f, 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(expected[i][0], vertices[i].u, 1e-3) << i;
        EXPECT_NEAR(expected[i][1], vertices[i].v, 1e-3) << i;
        EXPECT_NEAR(expected[i][2], vertices[i].depth, 1e-5) << i;
        // Kept vertices are renumbered without gaps: source point 4 becomes vertex 2.
        EXPECT_EQ(i, vertices[i].index);
    }
    // A track length of 3 keeps only the first point; an unseen image none.
    ASSERT_EQ(S_OK, collectTiePointVertices(makeView(3), 3, source.get(), vertices));
    // The buffer held three vertices before this call, so it is refilled and not appended to.
    EXPECT_EQ(1u, vertices.size());
    ASSERT_EQ(S_OK, collectTiePointVertices(makeView(9), 1, source.get(), vertices));
    EXPECT_EQ(0u, vertices.size());
    EXPECT_EQ(E_INVALIDARG, collectTiePointVertices(makeView(3), 2, nullptr, vertices));
}

// Each case takes a valid one-point source and spoils a single part, so the refusal can be traced
// to that part. For instance, the long record claims 2 indices where 1 exists.
TEST(TiePointDepthTest, SourceRefusesArraysThatReachOutside)
{
    const TiePoint point = at(10, 10, 5);
    const TiePointTrack track{0, 1};
    const std::uint32_t image = 0;
    const std::uint32_t badIndex = 1;
    const std::uint32_t goodIndex = 0;
    const TiePointObservations longRecord{0, 0, 0, 2};
    const TiePointObservations record{0, 0, 0, 1};
    const TiePointTrack longTrack{0, 2};
    struct Case {
        const char* name;
        TiePointArrays arrays;
    } cases[] = {
        {"record past the indices", {&point, 1, &goodIndex, 1, &longRecord, 1, &track, &image, 1}},
        {"index past the points", {&point, 1, &badIndex, 1, &record, 1, &track, &image, 1}},
        {"track past its images", {&point, 1, &goodIndex, 1, &record, 1, &longTrack, &image, 1}},
        {"points without tracks", {&point, 1, &goodIndex, 1, &record, 1, nullptr, &image, 1}},
    };
    for (const Case& c : cases) {
        Holder<IPointCameraLists> source;
        EXPECT_EQ(E_INVALIDARG, createTiePointSource(source.put(), c.arrays)) << c.name;
    }
    // Empty arrays are valid, unlike points without tracks. Collecting from them succeeds and
    // yields no vertices, even for an image that has no record.
    Holder<IPointCameraLists> empty;
    ASSERT_EQ(S_OK, createTiePointSource(empty.put(), TiePointArrays{}));
    CountedBuffer<DepthVertex> vertices;
    EXPECT_EQ(S_OK, collectTiePointVertices(makeView(0), 0, empty.get(), vertices));
    EXPECT_EQ(0u, vertices.size());
}

// The index identifies the vertex; a negative one marks a corner of the frame, not a real point.
DepthVertex vertex(float u, float v, float depth, std::int32_t index)
{
    DepthVertex d;
    std::memset(&d, 0, sizeof d);
    d.u = u;
    d.v = v;
    d.depth = depth;
    d.index = index;
    return d;
}

// Corners sit on pixel centres, which shows who owns an edge. Row 10 covers columns 10 to 19: the
// left edge at 10.5 is included, the right end at 20.5 is not.
TEST(TiePointDepthTest, TriangleCoversHalfOpenSpansWithPerspectiveDepth)
{
    const int w = 40, h = 32;
    // Filled with -1 so that the zeros expected outside the triangle prove that drawDepthTriangles
    // clears the buffer itself.
    std::vector<float> depth(w * h, -1.0f);
    const DepthVertex v[3] = {vertex(10.5f, 10.5f, 2, 0), vertex(20.5f, 10.5f, 4, 1), vertex(10.5f, 20.5f, 8, 2)};
    const DepthVertex* triangle[3] = {&v[0], &v[1], &v[2]};
    drawDepthTriangles(depth.data(), w, h, triangle, 1, 20.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float d = depth[y * w + x];
            if (x >= 10 && y >= 10 && x + y < 30) {
                // The inverse of depth is linear across the image, not depth itself. At (15, 10)
                // it is 0.5 - 0.125 = 0.375, a depth of about 2.67, where plain interpolation
                // between 2 and 4 would give 3.
                const double inverse = 0.5 + (x - 10) * (0.25 - 0.5) / 10 + (y - 10) * (0.125 - 0.5) / 10;
                EXPECT_NEAR(1.0 / inverse, d, 1e-4) << x << "," << y;
            } else {
                EXPECT_EQ(0.0f, d) << x << "," << y;
            }
        }
}

TEST(TiePointDepthTest, SharedEdgesLongEdgesAndFrameCorners)
{
    const int w = 40, h = 30;
    std::vector<float> depth(w * h, -1.0f);
    // A square cut along its diagonal: every pixel once, from one triangle.
    DepthVertex v[6] = {vertex(4.3f, 3.7f, 1, 0),  vertex(24.1f, 3.7f, 2, 1), vertex(4.3f, 23.9f, 3, 2),
                        vertex(24.1f, 23.9f, 4, 3), vertex(39.9f, 0.1f, 5, 4), vertex(0.1f, 29.9f, 5, -1)};
    const DepthVertex* square[6] = {&v[0], &v[1], &v[2], &v[1], &v[3], &v[2]};
    // The limit of 30 lets the square through: its longest edge, the diagonal, is about 28.3.
    drawDepthTriangles(depth.data(), w, h, square, 2, 30.0f);
    int covered = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x + 0.5f >= 4.3f && x + 0.5f < 24.1f && y + 0.5f >= 3.7f && y + 0.5f < 23.9f;
            if (inside) {
                // The smallest corner depth is 1, so any covered pixel must exceed 0.9; a pixel
                // missed along the diagonal would read 0.
                EXPECT_GT(depth[y * w + x], 0.9f) << x << "," << y;
                ++covered;
            } else {
                EXPECT_EQ(0.0f, depth[y * w + x]) << x << "," << y;
            }
        }
    // Centres from 4.5 to 23.5 fall inside on both axes, which makes 20 columns and 20 rows.
    EXPECT_EQ(20 * 20, covered);

    // A sliver longer than the limit, and a triangle with a frame corner.
    const DepthVertex* others[6] = {&v[0], &v[1], &v[4], &v[0], &v[1], &v[5]};
    drawDepthTriangles(depth.data(), w, h, others, 2, 30.0f);
    // The square from the previous call must be gone too, as every call starts from a cleared
    // buffer.
    for (float d : depth)
        EXPECT_EQ(0.0f, d);
}

TEST(TiePointDepthTest, TrianglesReachingOutsideAreClipped)
{
    const int w = 16, h = 12;
    std::vector<float> depth(w * h, -1.0f);
    // Each row is u, v and depth. The slanted edge runs along u + v = 40, and the far frame corner
    // has 16 + 12 = 28, so the whole frame lies inside.
    const float corners[3][3] = {{-50, -40, 1}, {80, -40, 1}, {-50, 90, 1}};
    // The test clears the buffer before each direct call to rasteriseDepthTriangle, so a pixel
    // left at 0 is one that was not drawn.
    std::fill(depth.begin(), depth.end(), 0.0f);
    rasteriseDepthTriangle(depth.data(), w, h, corners);
    for (float d : depth)
        EXPECT_FLOAT_EQ(1.0f, d);
    // Degenerate: all corners on one row.
    const float flat[3][3] = {{1, 5, 1}, {9, 5, 1}, {4, 5, 1}};
    std::fill(depth.begin(), depth.end(), 0.0f);
    rasteriseDepthTriangle(depth.data(), w, h, flat);
    for (float d : depth)
        EXPECT_EQ(0.0f, d);
}

// The camera of makeView as the pinhole camera renderTiePointDepth takes.
PinholeCamera viewCamera()
{
    // Keep these numbers equal to those in makeView, since at() is the inverse of that projection;
    // otherwise the expected pixels below shift.
    PinholeCamera c{};
    c.intrinsic = {{100, 0, 50, 0, 100, 40, 0, 0, 1}};
    c.rotation = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    return c;
}

// Owns the arrays that its source is built from. The source is declared last and so is destroyed
// first, before the vectors it was given pointers to.
struct RenderScene {
    std::vector<TiePoint> points;
    std::vector<TiePointTrack> tracks;
    std::vector<std::uint32_t> trackImages = {0, 1};
    std::vector<std::uint32_t> indices;
    std::vector<TiePointObservations> records;
    Holder<IPointCameraLists> source;

    // Every point seen by images 0 and 1, all observed by image 0.
    explicit RenderScene(std::vector<TiePoint> p) : points(std::move(p))
    {
        for (std::uint32_t i = 0; i < points.size(); ++i) {
            // All points share the same two-image track, so they pass a minimum track length of 2
            // and would fail at 3.
            tracks.push_back({0, 2});
            indices.push_back(i);
        }
        records.push_back({0, 0, 0, static_cast<std::uint32_t>(points.size())});
        TiePointArrays arrays{points.data(), static_cast<std::uint32_t>(points.size()), indices.data(),
                              indices.size(), records.data(), 1, tracks.data(), trackImages.data(), 2};
        EXPECT_EQ(S_OK, createTiePointSource(source.put(), arrays));
    }
};

// A plane at constant depth must come out as 4 wherever it is covered, so this checks coverage and
// the joins between triangles, not the interpolation.
TEST(TiePointDepthTest, RenderedPriorOfAPlaneHoldsItsDepthInsideTheHull)
{
    // A grid of points at depth 4 whose corners sit at (9.8, 10.1) and
    // (89.8, 70.1) once shifted by half a pixel: the hull covers columns 10
    // to 89 and rows 11 to 70, and nothing else.
    std::vector<TiePoint> points;
    for (int v = 10; v <= 70; v += 15)
        for (int u = 10; u <= 90; u += 20)
            points.push_back(at(static_cast<float>(u) + 0.3f, static_cast<float>(v) + 0.6f, 4.0f));
    RenderScene scene(points);
    Holder<IRasterImage> prior;
    ASSERT_EQ(S_OK, createRasterImage(prior.put()));
    // Inside namespace vm the name testing finds vm::testing, where the sink lives, and not the
    // test library's namespace.
    testing::RecordingSink sink;
    ASSERT_EQ(S_OK, renderTiePointDepth(prior.get(), 0, 100, 80, viewCamera(), 2, scene.source.get(), &sink));
    ASSERT_EQ(100u, prior->getWidth());
    ASSERT_EQ(80u, prior->getHeight());
    // The pixels are read as floats below, so the pixel type is checked before the cast.
    EXPECT_EQ(4u, prior->getPixelType());
    const auto* depth = static_cast<const float*>(prior->getPixels());
    int covered = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            const float d = depth[y * 100 + x];
            if (x >= 10 && x < 90 && y >= 11 && y < 71) {
                EXPECT_NEAR(4.0f, d, 1e-4) << x << "," << y;
                ++covered;
            } else {
                EXPECT_EQ(0.0f, d) << x << "," << y;
            }
        }
    // The hull spans 80 columns and 60 rows; the count confirms the loop met all 4800 covered
    // pixels.
    EXPECT_EQ(80 * 60, covered);
}

TEST(TiePointDepthTest, RenderedPriorIsZeroWithFewerThanThreeKeptPoints)
{
    // Two kept points (the third is seen by too few images) used to reach
    // the triangulator with an empty or tiny input.
    RenderScene scene({at(10, 10, 5), at(40, 20, 5), at(20, 40, 5)});
    // Shortens the third track to one image. The scene's source already exists by then, so a
    // second one is built from the changed arrays.
    scene.tracks[2] = {0, 1};
    TiePointArrays arrays{scene.points.data(), 3, scene.indices.data(), 3, scene.records.data(), 1,
                          scene.tracks.data(), scene.trackImages.data(), 2};
    Holder<IPointCameraLists> source;
    ASSERT_EQ(S_OK, createTiePointSource(source.put(), arrays));
    Holder<IRasterImage> prior;
    ASSERT_EQ(S_OK, createRasterImage(prior.put()));
    // Also shows that a null progress sink is accepted.
    ASSERT_EQ(S_OK, renderTiePointDepth(prior.get(), 0, 100, 80, viewCamera(), 2, source.get(), nullptr));
    const auto* depth = static_cast<const float*>(prior->getPixels());
    for (int i = 0; i < 100 * 80; ++i)
        ASSERT_EQ(0.0f, depth[i]) << i;
    // With all three kept the triangle is drawn; an unseen image stays 0.
    ASSERT_EQ(S_OK, renderTiePointDepth(prior.get(), 0, 100, 80, viewCamera(), 1, source.get(), nullptr));
    // Pixel (22, 22) lies inside the triangle (10, 10), (40, 20), (20, 40), whose corners are all
    // at depth 5. The pixels are fetched anew after each render instead of reusing depth.
    EXPECT_NEAR(5.0f, static_cast<const float*>(prior->getPixels())[22 * 100 + 22], 1e-4);
    ASSERT_EQ(S_OK, renderTiePointDepth(prior.get(), 5, 100, 80, viewCamera(), 1, source.get(), nullptr));
    // The same pixel held 5 after the previous render, so an image without a record must still
    // overwrite the raster with zeros.
    EXPECT_EQ(0.0f, static_cast<const float*>(prior->getPixels())[22 * 100 + 22]);

    // A missing target and a zero width are both refused as invalid arguments.
    EXPECT_EQ(E_INVALIDARG, renderTiePointDepth(nullptr, 0, 100, 80, viewCamera(), 1, source.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, renderTiePointDepth(prior.get(), 0, 0, 80, viewCamera(), 1, source.get(), nullptr));
}

} // namespace
} // namespace vm
