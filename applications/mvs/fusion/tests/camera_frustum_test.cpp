#include "applications/mvs/fusion/camera_frustum.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

// A camera at the origin looking along +z: pixel (u, v) at depth d is the
// world point ((u / 128 - 1) d, (v / 128 - 0.75) d, d); the image is 16 x 12
// pieces of 16 pixels, so it sees x/z in [-1, 1] and y/z in [-0.75, 0.75];
// depth limit 10. Every value is a power of two or a small multiple, so the
// inverse and the planes are exact.
DepthSampleCamera testCamera()
{
    DepthSampleCamera c{};
    const float rows[16] = {1.0f / 128, 0, 0, 0, 0, 1.0f / 128, 0, 0, -1.0f, -0.75f, 1.0f, 0, 0, 0, 0, 1.0f};
    std::memcpy(c.rows, rows, sizeof rows);
    c.pieceWidth = c.pieceHeight = 16.0f;
    c.piecesX = 16;
    c.piecesY = 12;
    c.depthLimit = 10.0f;
    return c;
}

struct BoxCase {
    const char* name;
    Vector4f min, max;
    bool seen;
};

TEST(CameraFrustum, WholeViewVolumeAcceptsAndRejectsBoxes)
{
    const BoxCase cases[] = {
        {"in front", {-0.5f, -0.5f, 2.0f, 0}, {0.5f, 0.5f, 3.0f, 0}, true},
        {"straddles the left plane", {-3.0f, 0.0f, 1.0f, 0}, {-1.9f, 0.1f, 2.0f, 0}, true},
        {"touches the left plane from outside", {-3.0f, 0.0f, 1.0f, 0}, {-2.0f, 0.1f, 2.0f, 0}, false},
        {"left of the view", {-5.0f, 0.0f, 1.0f, 0}, {-3.0f, 0.1f, 2.0f, 0}, false},
        {"below the view", {0.0f, -5.0f, 1.0f, 0}, {0.1f, -3.0f, 2.0f, 0}, false},
        {"behind the camera", {-1.0f, -1.0f, -3.0f, 0}, {1.0f, 1.0f, -1.0f, 0}, false},
        {"beyond the depth limit", {-1.0f, -1.0f, 11.0f, 0}, {1.0f, 1.0f, 12.0f, 0}, false},
        {"ends at the depth limit", {-1.0f, -1.0f, 10.0f, 0}, {1.0f, 1.0f, 12.0f, 0}, false},
        {"crosses the depth limit", {-1.0f, -1.0f, 9.0f, 0}, {1.0f, 1.0f, 12.0f, 0}, true},
        {"holds the camera", {-1.0f, -1.0f, -1.0f, 0}, {1.0f, 1.0f, 1.0f, 0}, true},
    };
    CameraFrustum frustum;
    buildCameraFrustum(testCamera(), frustum);
    for (const BoxCase& c : cases)
        EXPECT_EQ(boxInFrustum(c.min, c.max, frustum), c.seen) << c.name;
    for (int g = 0; g < 2; ++g)
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ((&frustum.group[g][v].x)[3], 0.0f);
}

TEST(CameraFrustum, BoxHoldingTheCentreGetsTheWholeImage)
{
    const DepthSampleCamera camera = testCamera();
    CameraFrustum whole, box;
    buildCameraFrustum(camera, whole);
    for (float extent : {0.001f, 1.0f, 1000.0f}) {
        buildBoxFrustum(camera, {-extent, -extent, -extent, 0}, {extent, extent, extent, 0}, box);
        EXPECT_EQ(std::memcmp(&whole, &box, sizeof whole), 0) << extent;
    }
}

TEST(CameraFrustum, BoxFrustumNarrowsTheViewToTheBox)
{
    const DepthSampleCamera camera = testCamera();
    const Vector4f partMin{-0.1f, -0.1f, 4.0f, 0}, partMax{0.1f, 0.1f, 5.0f, 0};
    CameraFrustum whole, narrow;
    buildCameraFrustum(camera, whole);
    buildBoxFrustum(camera, partMin, partMax, narrow);

    EXPECT_TRUE(boxInFrustum(partMin, partMax, narrow));
    // On the ray through the box, nearer and farther: seen through it.
    EXPECT_TRUE(boxInFrustum({-0.01f, -0.01f, 1.0f, 0}, {0.01f, 0.01f, 1.5f, 0}, narrow));
    EXPECT_TRUE(boxInFrustum({-0.1f, -0.1f, 8.0f, 0}, {0.1f, 0.1f, 9.0f, 0}, narrow));
    // Beside the box: in the whole view, not through the box.
    const Vector4f asideMin{1.0f, 0.0f, 4.0f, 0}, asideMax{1.2f, 0.1f, 5.0f, 0};
    EXPECT_TRUE(boxInFrustum(asideMin, asideMax, whole));
    EXPECT_FALSE(boxInFrustum(asideMin, asideMax, narrow));
    // Still limited by depth.
    EXPECT_FALSE(boxInFrustum({-0.1f, -0.1f, 10.5f, 0}, {0.1f, 0.1f, 11.0f, 0}, narrow));
}

TEST(CameraFrustum, BoxBehindTheCameraIsRejectedThroughItsOwnFrustum)
{
    const DepthSampleCamera camera = testCamera();
    const Vector4f behindMin{-1.0f, -1.0f, -3.0f, 0}, behindMax{1.0f, 1.0f, -1.0f, 0};
    CameraFrustum frustum;
    buildBoxFrustum(camera, behindMin, behindMax, frustum);
    EXPECT_FALSE(boxInFrustum(behindMin, behindMax, frustum));
    // A box beside the image projects outside the rectangle, which is then
    // clamped to the image and degenerates: nothing is seen through it.
    const Vector4f leftMin{-9.0f, 0.0f, 1.0f, 0}, leftMax{-8.0f, 0.1f, 2.0f, 0};
    buildBoxFrustum(camera, leftMin, leftMax, frustum);
    EXPECT_FALSE(boxInFrustum(leftMin, leftMax, frustum));
}

} // namespace
} // namespace vm
