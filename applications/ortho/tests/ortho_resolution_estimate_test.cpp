#include "applications/ortho/ortho_resolution_estimate.h"

#include "applications/core/geometry/box_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

// A record whose every point lies at depth h: its face samples fall
// outside the image (column 0), its tie samples are h / focal.
EstimateCameraRecord constantDepth(float h, float inverseFocal = 1)
{
    EstimateCameraRecord c{};
    c.projection[15] = h;
    c.width = c.height = 1000;
    c.inverseFocal = inverseFocal;
    return c;
}

struct Scene {
    std::vector<EstimateCameraRecord> cameras;
    std::vector<EstimateTiePoint> points;
    std::vector<std::uint32_t> observations;
    OrthoEstimateInput input;

    Scene()
    {
        input.box = Matrix4f::identity(); // half-axes of length 1 around the origin
        input.extentH = 50;
        input.extentV = 30;
    }
    // One point at (x, y, z) seen by `cameras`, `copies` times over.
    void observe(std::vector<std::uint32_t> seenBy, int copies = 1, double x = 0, double y = 0, double z = 0,
                 std::uint32_t flags = 0)
    {
        for (int k = 0; k < copies; ++k) {
            EstimateTiePoint t{{x, y, z, 1}, flags, std::uint32_t(observations.size()), std::uint32_t(seenBy.size())};
            observations.insert(observations.end(), seenBy.begin(), seenBy.end());
            points.push_back(t);
        }
    }
    HRESULT run(float downscale, OrthoResolutionEstimate* out)
    {
        input.cameras = cameras.data();
        input.cameraCount = std::uint32_t(cameras.size());
        input.points = points.data();
        input.pointCount = std::uint32_t(points.size());
        input.observations = observations.data();
        input.observationCount = observations.size();
        return estimateOrthoResolution(input, downscale, out);
    }
};

TEST(OrthoResolutionEstimate, FinestTenthReduced)
{
    struct Case {
        float fine, coarse, downscale;
        float pixel;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {1.0f, 2.0f, 1.0f, 0.7f, 71, 42},
        {1.0f, 2.0f, 2.0f, 1.4f, 35, 21}, // a model not completely textured, depth maps at half size
        {0.1f, 0.2f, 1.0f, 0.07f, 714, 428},
    };
    for (const Case& c : cases) {
        Scene s;
        s.cameras = {constantDepth(c.fine), constantDepth(c.coarse)};
        s.observe({0}, 90);
        s.observe({1}, 10);
        OrthoResolutionEstimate r;
        ASSERT_EQ(S_OK, s.run(c.downscale, &r)) << c.fine;
        EXPECT_FLOAT_EQ(c.fine, r.quantile);
        EXPECT_FLOAT_EQ(c.pixel, r.pixelSize);
        EXPECT_EQ(c.width, r.width) << c.fine;
        EXPECT_EQ(c.height, r.height) << c.fine;
    }
}

TEST(OrthoResolutionEstimate, BadObservationsAndSamplesAreSkipped)
{
    Scene s;
    // Camera 2 sees its points from behind (negative depth), camera 3 at
    // depth 0; index 7 names no camera.
    s.cameras = {constantDepth(1), constantDepth(2), constantDepth(-5), constantDepth(0)};
    s.observe({0}, 90);
    s.observe({1}, 10);
    s.observe({2, 3, 7}, 20);
    // Outside the box, and left out by its flags.
    s.observe({2}, 5, 3.0, 0, 0);
    s.observe({2}, 5, 0, 0, 0, 2);
    OrthoResolutionEstimate r;
    ASSERT_EQ(S_OK, s.run(1, &r));
    EXPECT_FLOAT_EQ(1.0f, r.minimum);
    EXPECT_FLOAT_EQ(2.0f, r.maximum);
    EXPECT_FLOAT_EQ(0.7f, r.pixelSize);

    // Only bad samples, or all equal: nothing to measure.
    Scene bad;
    bad.cameras = {constantDepth(-1), constantDepth(0)};
    bad.observe({0, 1, 9}, 10);
    EXPECT_EQ(S_FALSE, bad.run(1, &r));
    Scene equal;
    equal.cameras = {constantDepth(3)};
    equal.observe({0}, 10);
    EXPECT_EQ(S_FALSE, equal.run(1, &r));

    // An observation range past the index list is refused.
    Scene broken;
    broken.cameras = {constantDepth(1)};
    broken.observe({0}, 1);
    broken.points[0].count = 5;
    EXPECT_EQ(E_INVALIDARG, broken.run(1, &r));
}

// A camera looking straight down from (x, y, height), focal 1000, 1000 x 1000.
PinholeCamera lookingDown(double x, double y, double height)
{
    PinholeCamera c{};
    c.intrinsic = Matrix3{{1000, 0, 500, 0, 1000, 500, 0, 0, 1}};
    c.rotation = Matrix3{{1, 0, 0, 0, -1, 0, 0, 0, -1}};
    c.translation = {-x, y, height};
    return c;
}

TEST(OrthoResolutionEstimate, FaceGridOfABoxWithoutTiePoints)
{
    // A box of 10 x 10 x 2 around the origin seen from above: the face
    // sampled is the lower one, z = -1.
    Matrix4f box = Matrix4f::identity();
    box(0, 0) = 5;
    box(1, 1) = 5;
    box(2, 2) = 1;
    BoxTables tables;
    initBoxTables(tables);
    OrthoViewFrame frame{};
    std::uint32_t direction = 24;
    for (std::uint32_t d = 0; d < 24 && direction == 24; ++d)
        if (SUCCEEDED(orthoViewFrameFromBox(tables, box, d, frame)) && frame.w[2] > 0.99f && frame.u[0] > 0.99f)
            direction = d;
    ASSERT_LT(direction, 24u);
    Scene s;
    setEstimateFrame(box, frame, s.input);
    EXPECT_FLOAT_EQ(10.0f, s.input.extentH);
    for (double height : {9.0, 29.0}) {
        EstimateCameraRecord r{};
        ASSERT_EQ(S_OK, estimateCameraRecord(lookingDown(0, 0, height), 1000, 1000, &r));
        s.cameras.push_back(r);
    }
    OrthoResolutionEstimate r;
    ASSERT_EQ(S_OK, s.run(1, &r));
    // Half the samples at depth 10, half at depth 30.
    EXPECT_FLOAT_EQ(10.0f / 1000, r.minimum);
    EXPECT_FLOAT_EQ(30.0f / 1000, r.maximum);
    EXPECT_FLOAT_EQ(0.7f * 10.0f / 1000, r.pixelSize);
    EXPECT_EQ(std::uint32_t(10.0f / (0.7f * 10.0f / 1000)), r.width);

    // A camera looking away sees nothing of the face.
    Scene away;
    setEstimateFrame(box, frame, away.input);
    PinholeCamera up = lookingDown(0, 0, 9);
    up.rotation = Matrix3::identity();
    up.translation = {0, 0, -9};
    for (int k = 0; k < 2; ++k) {
        EstimateCameraRecord rec{};
        ASSERT_EQ(S_OK, estimateCameraRecord(up, 1000, 1000, &rec));
        away.cameras.push_back(rec);
    }
    EXPECT_EQ(S_FALSE, away.run(1, &r));
}

} // namespace
} // namespace vm
