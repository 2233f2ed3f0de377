/*
 * Checks box visibility, box projection and box face planes, mostly against one small perspective
 * camera. ask sends a box through both the visibility test and the projection, so that the cases
 * can demand the same answer from the two. The remaining tests map view volume corners back to the
 * screen, pass in singular matrices and check which way face normals point.
 */
#include "applications/core/raster/box_visibility.h"
#include "applications/core/raster/tests/raster_test_support.h"
#include "applications/core/raster/triangle_rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

constexpr std::uint32_t W = 40, H = 30;
constexpr float kFocal = 20.0f, kNear = 0.5f, kFar = 100.0f;

RasterView cameraView() { return testing::perspectiveView(W, H, kFocal, kNear, kFar); }

Box boxOf(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return {{x0, y0, z0, 1}, {x1, y1, z1, 1}};
}

// Takes the corners from buildBoxMeshContext with an identity matrix, so the tests use that
// function's corner order and do not depend on one of their own.
void cornersOf(const Box& box, Vector4f corners[8])
{
    BoxMeshContext context;
    buildBoxMeshContext(context, Matrix4f::identity(), box, kBoxTriangles);
    for (int i = 0; i < 8; ++i)
        corners[i] = context.corners[i];
}

struct BoxAnswer {
    std::uint8_t visible;
    std::uint8_t projected;
    float footprint;
    ScreenRect rect;
};

// Uses EXPECT and not ASSERT because the fatal form returns without a value and cannot stand in a
// function that returns one.
BoxAnswer ask(const Box& box)
{
    CameraRasterState state;
    EXPECT_EQ(S_OK, fillCameraRasterState(state, cameraView(), 1.0f / kFocal, 1));
    Vector4f corners[8];
    cornersOf(box, corners);
    BoxAnswer a{};
    // A value that is neither 0 nor 1, so an answer that was never written fails the comparison.
    a.visible = 0xEE;
    EXPECT_EQ(S_OK, testBoxInCameraView(state.view, corners, &a.visible));
    EXPECT_EQ(S_OK, projectBoxToCamera(state, box, &a.projected, &a.footprint, &a.rect));
    return a;
}

TEST(BoxVisibility, ViewVolumeCornersMapBackToTheClipBox)
{
    const RasterView view = cameraView();
    Vector4f corners[8];
    ASSERT_EQ(S_OK, computeViewVolumeCorners(view, corners));
    const Matrix4f& p = view.projection;
    for (int i = 0; i < 8; ++i) {
        const Vector4f clip = raster::transformPoint(corners[i], p);
        const Vector4f screen = raster::screenOf(clip, view.zOffset);
        // Within each group of four the corners run (min, min), (max, min), (max, max), (min,
        // max); indices 0 to 3 are near and 4 to 7 far.
        const float x = (i % 4 == 0 || i % 4 == 3) ? view.clipMin.x : view.clipMax.x;
        const float y = (i % 4 < 2) ? view.clipMin.y : view.clipMax.y;
        EXPECT_NEAR(x, screen.x, 1e-3) << i;
        EXPECT_NEAR(y, screen.y, 1e-3) << i;
        // The tolerance grows with depth, from 0.0005 at the near plane to 0.1 at the far one.
        EXPECT_NEAR(i < 4 ? kNear : kFar, screen.z, 1e-3 * screen.z) << i;
    }
}

TEST(BoxVisibility, AnswersForBoxesAroundTheView)
{
    struct Case {
        const char* name;
        Box box;
        std::uint8_t visible;
    };
    // The box around the view volume has no corner in view, so a test of corners alone would
    // wrongly answer 0. The flat box has no thickness in z and must still count as visible.
    const Case cases[] = {
        {"in front", boxOf(-0.2f, -0.2f, 4, 0.2f, 0.2f, 5), 1},
        {"behind the camera", boxOf(-1, -1, -6, 1, 1, -2), 0},
        {"beyond the far limit", boxOf(-1, -1, 150, 1, 1, 160), 0},
        {"beside the image", boxOf(30, -1, 4, 40, 1, 5), 0},
        {"around the whole view volume", boxOf(-1000, -1000, -1, 1000, 1000, 1000), 1},
        {"through its interior", boxOf(-1000, -1000, 3, 1000, 1000, 1000), 1},
        {"flat, in view", boxOf(-0.2f, -0.2f, 4, 0.2f, 0.2f, 4), 1},
    };
    for (const Case& c : cases) {
        const BoxAnswer a = ask(c.box);
        EXPECT_EQ(c.visible, a.visible) << c.name;
        EXPECT_EQ(c.visible, a.projected) << c.name;
    }
}

TEST(BoxProjection, RectFootprintAndWholeViewCases)
{
    const RasterView view = cameraView();
    // Strictly inside: the rect is the corners' screen extent, the footprint
    // the scale times the largest corner depth.
    const Box inside = boxOf(-0.2f, -0.1f, 4, 0.3f, 0.2f, 5);
    const BoxAnswer a = ask(inside);
    ASSERT_EQ(1, a.projected);
    Vector4f corners[8];
    cornersOf(inside, corners);
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    for (const Vector4f& c : corners) {
        const Vector4f s = raster::screenOf(raster::transformPoint(c, view.projection), view.zOffset);
        minX = std::fmin(minX, s.x), maxX = std::fmax(maxX, s.x);
        minY = std::fmin(minY, s.y), maxY = std::fmax(maxY, s.y);
    }
    EXPECT_NEAR(minX, a.rect.min.x, 1e-3);
    EXPECT_NEAR(maxX, a.rect.max.x, 1e-3);
    EXPECT_NEAR(minY, a.rect.min.y, 1e-3);
    EXPECT_NEAR(maxY, a.rect.max.y, 1e-3);
    // The largest corner depth is 5 and the scale 1/20, so the footprint is 0.25.
    EXPECT_NEAR(5.0f / kFocal, a.footprint, 1e-6);

    // Around the whole view volume: the whole clip box and the far footprint.
    const BoxAnswer all = ask(boxOf(-1000, -1000, -1, 1000, 1000, 1000));
    EXPECT_EQ(1, all.projected);
    // Compared exactly, since the expected rect is the clip box itself and not a projected value.
    EXPECT_EQ(view.clipMin.x, all.rect.min.x);
    EXPECT_EQ(view.clipMax.y, all.rect.max.y);
    EXPECT_FLOAT_EQ(kFar / kFocal, all.footprint);

    // Behind the camera: nothing, footprint 0, rect left inverted.
    const BoxAnswer behind = ask(boxOf(-1, -1, -6, 1, 1, -2));
    EXPECT_EQ(0, behind.projected);
    EXPECT_EQ(0.0f, behind.footprint);
    EXPECT_GT(behind.rect.min.x, behind.rect.max.x);
}

TEST(BoxVisibility, SingularViewsAreRefused)
{
    RasterView view = cameraView();
    Matrix4f zero{};
    // An all-zero projection has no inverse, so the corners of the view volume cannot be found.
    initRasterView(view, kFar, Matrix4f::identity(), zero, W, H, 0, nullptr);
    Vector4f corners[8];
    cornersOf(boxOf(-1, -1, 1, 1, 1, 2), corners);
    std::uint8_t visible = 0xEE;
    EXPECT_EQ(E_VIEW_CORNER_UNREACHABLE, testBoxInCameraView(view, corners, &visible));
    // On failure the output has to keep the value it had before the call.
    EXPECT_EQ(0xEE, visible);
    CameraRasterState state;
    EXPECT_EQ(E_VIEW_CORNER_UNREACHABLE, fillCameraRasterState(state, view, 1.0f, 1));

    // A singular view matrix with a sound projection.
    RasterView flat = cameraView();
    // The projection stays as cameraView made it, so here the refusal must come from the view
    // matrix.
    flat.view(2, 2) = 0.0f;
    EXPECT_EQ(E_VIEW_CORNER_UNREACHABLE, testBoxInCameraView(flat, corners, &visible));
}

TEST(BoxPlanes, NormalsPointIntoTheBoxWhateverTheCornerOrder)
{
    Vector4f corners[8];
    cornersOf(boxOf(0, 0, 0, 1, 2, 3), corners);
    for (bool mirrored : {false, true}) {
        // Negating x turns the box into its mirror image and reverses the turning direction of its
        // faces. Normals taken from corner order alone would then point outward.
        if (mirrored)
            for (Vector4f& c : corners)
                c.x = -c.x;
        Vector4f points[6], normals[6];
        computeBoxPlanes(corners, points, normals);
        // The middle of the 1 by 2 by 3 box, mirrored along with the corners.
        const Vector4f centre{mirrored ? -0.5f : 0.5f, 1, 1.5f, 1};
        for (int f = 0; f < 6; ++f) {
            EXPECT_NEAR(1.0f, std::sqrt(dot3f(normals[f], normals[f])), 1e-6);
            const Vector4f d{centre.x - points[f].x, centre.y - points[f].y, centre.z - points[f].z, 0};
            // d runs from a point on the face to the centre, so a positive product means the
            // normal points inward.
            EXPECT_GT(dot3f(normals[f], d), 0.0f) << f;
        }
    }
}

} // namespace
} // namespace vm
