/*
 * Checks the 3-D dump's matrix and viewport against the view's own picking rays. A component point
 * is projected to a pixel with nothing but the dumped numbers, and the same point is taken to the
 * world by hand. The ray through that pixel must then pass within a small distance of the world
 * point, in front of the ray's origin. A second test covers the arguments for which the dump is
 * null.
 */
#include "applications/render/scene/pick_ray.h"
#include "applications/render/scene/view_camera_node.h"
#include "tools/vmwin/dump_writer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

namespace vm::vmwin {
namespace {

// A pose (rows right, up, viewing direction, position) looking from `eye`
// along +x with z up.
void levelPose(const float eye[3], float out[16])
{
    // Right cross up gives the viewing direction here: +y cross +z is +x.
    const float pose[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, eye[0], eye[1], eye[2], 1};
    std::copy(pose, pose + 16, out);
}

// A world transform turning the component's frame a quarter about z,
// scaling it by 2 and moving it.
void componentTransform(float out[16])
{
    // Points are row vectors, so the translation sits in elements 12 to 14. For example (1.5, -2,
    // 0.75) goes to x = 4 + 3 = 7, y = 3 - 1 = 2, z = 1.5 + 0.5 = 2.
    const float world[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 3, -1, 0.5f, 1};
    std::copy(world, world + 16, out);
}

// Where the dumped matrix puts a point of the component's frame on the
// screen, as a check reads it, and its clip depth.
struct Screen {
    double x;
    double y;
    double depth;
};

// Needs all 16 matrix elements: missing ones read as 0, and a zero clip[3] would spoil the
// divisions.
Screen project(const QJsonObject& view3d, const double point[3])
{
    const QJsonArray m = view3d.value(QStringLiteral("viewProjection")).toArray();
    const QJsonArray viewport = view3d.value(QStringLiteral("viewport")).toArray();
    double clip[4] = {0, 0, 0, 0};
    // Row vector times row-major matrix, with 1 as the point's fourth component; element 4 * k + c
    // takes input k to output c.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k)
            clip[c] += (k < 3 ? point[k] : 1.0) * m.at(4 * k + c).toDouble();
    const double width = viewport.at(0).toDouble();
    const double height = viewport.at(1).toDouble();
    // Clip x from -1 to 1 spans the width left to right, while y is flipped because pixel rows
    // grow downwards. At 640 x 480, clip (0, 1) after the division is pixel (320, 0).
    return {(clip[0] / clip[3] + 1.0) * width / 2.0, (1.0 - clip[1] / clip[3]) * height / 2.0, clip[2] / clip[3]};
}

TEST(View3DDump, TheMatrixTakesComponentPointsToThePixelsWhoseRaysMeetThem)
{
    struct Case {
        const char* what;
        std::uint32_t projection;
        std::uint32_t width;
        std::uint32_t height;
        double point[3];
    };
    // With the transform above, the four points lie at world x from 1 to 7, so all are ahead of
    // the eye at x = -20.
    const Case cases[] = {
        {"perspective, the component's origin", ViewProjection::Perspective, 640, 480, {0, 0, 0}},
        {"perspective, off the axis", ViewProjection::Perspective, 640, 480, {1.5, -2.0, 0.75}},
        {"perspective, a tall view", ViewProjection::Perspective, 300, 700, {-1.0, 0.5, -1.25}},
        {"parallel, off the axis", ViewProjection::Parallel, 800, 400, {2.0, 1.0, -0.5}},
    };
    float world[16];
    componentTransform(world);
    const float eye[3] = {-20.0f, 0.5f, 1.0f};
    float pose[16];
    levelPose(eye, pose);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Holder<IViewCamera> camera;
        ASSERT_EQ(createViewCamera(camera.put()), S_OK);
        ASSERT_EQ(camera->setProjectionType(c.projection), S_OK);
        Holder<ISceneNode> node;
        ASSERT_EQ(camera.queryTo(node), S_OK);
        ASSERT_EQ(node->setLocalTransform(pose), S_OK);

        const QJsonValue dumped = view3dJson(camera.get(), world, c.width, c.height);
        ASSERT_TRUE(dumped.isObject());
        const QJsonObject view3d = dumped.toObject();
        ASSERT_EQ(view3d.value(QStringLiteral("viewProjection")).toArray().size(), 16);
        EXPECT_EQ(view3d.value(QStringLiteral("viewport")).toArray(),
                  (QJsonArray{static_cast<qint64>(c.width), static_cast<qint64>(c.height)}));
        const Screen at = project(view3d, c.point);
        EXPECT_GT(at.depth, 0.0);
        EXPECT_LT(at.depth, 1.0);

        // The world point the component's point is, by the transform.
        double target[3];
        for (int i = 0; i < 3; ++i)
            target[i] = c.point[0] * world[i] + c.point[1] * world[4 + i] + c.point[2] * world[8 + i] + world[12 + i];
        // The view's own ray through that pixel passes through it.
        float origin[4];
        float direction[4];
        ASSERT_EQ(rayFromPixel(camera.get(), c.width, c.height, static_cast<float>(at.x), static_cast<float>(at.y),
                               origin, direction),
                  S_OK);
        // Finds the ray's nearest point to the target. The direction need not have unit length, so
        // t, first a dot product, is divided by the squared length. With along (2, 0, 0) and
        // direction (4, 0, 0), t is 8 / 16 = 0.5 and the miss is 0.
        double along[3];
        double t = 0.0;
        double length2 = 0.0;
        for (int i = 0; i < 3; ++i) {
            along[i] = target[i] - origin[i];
            t += along[i] * direction[i];
            length2 += static_cast<double>(direction[i]) * direction[i];
        }
        t /= length2;
        double miss = 0.0;
        for (int i = 0; i < 3; ++i)
            miss += std::pow(along[i] - t * direction[i], 2.0);
        // The pixel and the ray are floats, so the tolerance is far wider than double rounding
        // alone would need.
        EXPECT_LT(std::sqrt(miss), 1e-3) << "pixel " << at.x << ", " << at.y;
        // A line also runs backwards; a positive t shows the point is ahead of the origin.
        EXPECT_GT(t, 0.0);
    }
}

TEST(View3DDump, NoCameraSizeOrComponentGivesNull)
{
    Holder<IViewCamera> camera;
    ASSERT_EQ(createViewCamera(camera.put()), S_OK);
    float world[16];
    componentTransform(world);
    // Each call leaves out one thing and keeps the others valid. The last call has them all and
    // must give an object, which shows that the nulls come from the missing argument.
    EXPECT_TRUE(view3dJson(nullptr, world, 640, 480).isNull());
    EXPECT_TRUE(view3dJson(camera.get(), nullptr, 640, 480).isNull());
    EXPECT_TRUE(view3dJson(camera.get(), world, 0, 480).isNull());
    EXPECT_TRUE(view3dJson(camera.get(), world, 640, 0).isNull());
    EXPECT_TRUE(view3dJson(camera.get(), world, 640, 480).isObject());
}

} // namespace
} // namespace vm::vmwin
