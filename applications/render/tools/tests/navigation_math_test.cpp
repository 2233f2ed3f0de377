#include "applications/render/scene/group_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/tools/navigation_math.h"
#include "applications/render/tools/testing/navigation_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vm {
namespace {

// Rodrigues' formula in double for column vectors: v' = R v. Row vectors
// use its transpose, so row i of the float matrix is column i of R.
void referenceRotation(const double axis[3], double angle, double r[3][3])
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double t = 1.0 - c;
    const double x = axis[0];
    const double y = axis[1];
    const double z = axis[2];
    const double k[3][3] = {{0, -z, y}, {z, 0, -x}, {-y, x, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = (i == j ? c : 0.0) + t * axis[i] * axis[j] + s * k[i][j];
}

TEST(PolynomialSinCosTest, MatchesTheLibraryAcrossManyTurns)
{
    double worst = 0.0;
    for (int i = -20000; i <= 20000; ++i) {
        const float angle = static_cast<float>(i) * 0.00157f; // about +-5 turns
        float s = 0.0f;
        float c = 0.0f;
        polynomialSinCos(angle, &s, &c);
        worst = std::fmax(worst, std::fabs(s - std::sin(static_cast<double>(angle))));
        worst = std::fmax(worst, std::fabs(c - std::cos(static_cast<double>(angle))));
    }
    // The reduction by a float 2 pi loses about 1e-6 per turn.
    EXPECT_LT(worst, 1e-5);
}

TEST(PolynomialSinCosTest, FoldsAtTheQuarterTurnsAndKeepsSigns)
{
    struct Case {
        float angle;
        double sine;
        double cosine;
    };
    const Case cases[] = {
        {0.0f, 0.0, 1.0},
        {1.5707964f, 1.0, 0.0},
        {-1.5707964f, -1.0, 0.0},
        {3.1415927f, 0.0, -1.0},
        {-3.1415927f, 0.0, -1.0},
        {2.0f, 0.9092974268, -0.4161468365},
        {-2.0f, -0.9092974268, -0.4161468365},
        {7.0f, 0.6569865987, 0.7539022543},
    };
    for (const Case& k : cases) {
        float s = 0.0f;
        float c = 0.0f;
        polynomialSinCos(k.angle, &s, &c);
        EXPECT_NEAR(s, k.sine, 2e-6) << k.angle;
        EXPECT_NEAR(c, k.cosine, 2e-6) << k.angle;
    }
}

TEST(PolynomialSinCosTest, NonFiniteAnglesGiveNaN)
{
    for (float angle : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()}) {
        float s = 0.0f;
        float c = 0.0f;
        polynomialSinCos(angle, &s, &c);
        EXPECT_TRUE(std::isnan(s));
        EXPECT_TRUE(std::isnan(c));
    }
    // Huge but finite angles stay defined (no integer conversion).
    float s = 2.0f;
    float c = 2.0f;
    polynomialSinCos(3.0e38f, &s, &c);
    EXPECT_LE(std::fabs(s), 1.01f);
}

TEST(RotationAboutAxisTest, IsTheTransposeOfRodrigues)
{
    const double axes[][3] = {{0, 0, 1}, {1, 0, 0}, {0.48, -0.6, 0.64}, {-0.8, 0.0, 0.6}};
    for (const auto& axis : axes) {
        for (double angle : {0.3, -0.5, 2.4, -3.0}) {
            double r[3][3];
            referenceRotation(axis, angle, r);
            const Matrix4f m = rotationAboutAxis(
                {static_cast<float>(axis[0]), static_cast<float>(axis[1]), static_cast<float>(axis[2]), 0.0f},
                static_cast<float>(angle));
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(m(i, j), r[j][i], 1e-6) << "angle " << angle << " element " << i << j;
                EXPECT_EQ(m(i, 3), 0.0f);
                EXPECT_EQ(m(3, i), 0.0f);
            }
            EXPECT_EQ(m(3, 3), 1.0f);
        }
    }
    // A quarter turn about z takes the x axis to the y axis.
    const Matrix4f quarter = rotationAboutAxis({0, 0, 1, 0}, 1.5707964f);
    EXPECT_NEAR(quarter(0, 1), 1.0f, 1e-6);
    EXPECT_NEAR(quarter(0, 0), 0.0f, 1e-6);
}

TEST(NavigationPriorityTest, FollowsTheSharedRule)
{
    constexpr std::uint32_t kMove = ViewInputKind::Move;
    constexpr std::uint32_t kPress = ViewInputKind::Press;
    constexpr std::uint32_t kWheel = ViewInputKind::Wheel;
    constexpr std::uint32_t kKinds = kMove | kPress;
    struct Case {
        std::uint32_t kind;
        std::uint32_t modifiers;
        std::uint32_t maskA;
        std::uint32_t maskB;
        bool active;
        std::uint32_t expected;
    };
    const Case cases[] = {
        // Idle: the kind must match first.
        {kWheel, 0x2, 0x2, 0x7, false, 0},
        {kPress, 0x2, 0x2, 0x7, false, 3000},
        {kMove, 0x7, 0x2, 0x7, false, 3000},
        {kMove, 0x6, 0x2, 0x7, false, 1000},
        {kMove, 0x1, 0x2, 0x7, false, 0},
        {kMove, 0x0, 0x2, 0x7, false, 0},
        // Active: the kind does not matter.
        {kWheel, 0x2, 0x2, 0x7, true, 4000},
        {kMove, 0xA, 0x2, 0x7, true, 3000},
        {kMove, 0x0, 0x2, 0x7, true, 0},
        // Active with mask A 0: the kind decides.
        {kMove, 0x0, 0x0, 0x4, true, 2000},
        {kWheel, 0x5, 0x0, 0x4, true, 500},
        // Pan's second pair: left with control.
        {kMove, 0x9, 0x1, 0x9, false, 3000},
        {kMove, 0xB, 0x1, 0x9, false, 1000},
    };
    for (const Case& c : cases) {
        ViewInputEvent event;
        event.kind = c.kind;
        event.modifiers = c.modifiers;
        EXPECT_EQ(navigationPriority(event, kKinds, c.maskA, c.maskB, c.active), c.expected)
            << "kind " << c.kind << " modifiers " << c.modifiers << " active " << c.active;
    }
}

TEST(NavigationPriorityTest, TheNoMaskNeverMatches)
{
    // Not even modifiers carrying that very bit, idle or active.
    for (bool active : {false, true}) {
        for (std::uint32_t modifiers : {0x0u, 0x80000000u, 0x8000000Au, 0xFFFFFFDFu}) {
            ViewInputEvent event;
            event.kind = ViewInputKind::Move;
            event.modifiers = modifiers;
            const std::uint32_t got = navigationPriority(event, 0x3, 0x20, kNavigationNoMask, active);
            EXPECT_EQ(got, 0u) << modifiers << " active " << active;
        }
    }
    // The first mask still works beside it.
    ViewInputEvent event;
    event.kind = ViewInputKind::Press;
    event.modifiers = 0xA;
    EXPECT_EQ(navigationPriority(event, 0x3, 0xA, kNavigationNoMask, false), 3000u);
    event.modifiers = 0xA | kNavigationNoMask;
    EXPECT_EQ(navigationPriority(event, 0x3, 0xA, kNavigationNoMask, false), 1000u);
}

// The test view's look-at pose (rows right, up, forward, position with
// world z up) as a matrix.
Matrix4f poseLookingAt(const double eye[3], const double target[3])
{
    const testing::Pose pose = testing::poseLookingAt(eye, target);
    Matrix4f m = Matrix4f::identity();
    for (int row = 0; row < 4; ++row)
        for (int i = 0; i < 4; ++i)
            m(row, i) = static_cast<float>(pose.m[row * 4 + i]);
    return m;
}

// p x M for a point (w = 1) or a direction (w = 0), in double.
void applyRow(const double p[4], const double m[3][3], const double t[3], double out[3])
{
    for (int j = 0; j < 3; ++j)
        out[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + p[3] * t[j];
}

TEST(OrbitWorldMatrixTest, HundredPixelsRightTurnsMinusHalfARadianAboutWorldUp)
{
    const double eye[3] = {-3, -6, 4};
    const double target[3] = {2, 1, 0};
    const Matrix4f start = poseLookingAt(eye, target);
    const Vector4f centre{0.5f, -1.0f, 0.25f, 1.0f};
    Matrix4f out;
    ASSERT_TRUE(orbitWorldMatrix(start, centre, false, 100, 0, &out));

    // Rotating the pose about z by -0.5 through the centre.
    const double axis[3] = {0, 0, 1};
    double r[3][3];
    referenceRotation(axis, -0.5, r);
    double rowMatrix[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rowMatrix[i][j] = r[j][i];
    const double zero[3] = {0, 0, 0};
    for (int row = 0; row < 4; ++row) {
        double p[4] = {start(row, 0), start(row, 1), start(row, 2), row == 3 ? 1.0 : 0.0};
        if (row == 3)
            for (int k = 0; k < 3; ++k)
                p[k] -= (&centre.x)[k];
        double q[3];
        applyRow(p, rowMatrix, zero, q);
        if (row == 3)
            for (int k = 0; k < 3; ++k)
                q[k] += (&centre.x)[k];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(out(row, k), q[k], 2e-5) << "row " << row;
    }
    EXPECT_EQ(out(3, 3), 1.0f);
}

TEST(OrbitWorldMatrixTest, VerticalDragTiltsAboutTheStartRightAxis)
{
    const double eye[3] = {0, -10, 0};
    const double target[3] = {0, 0, 0};
    const Matrix4f start = poseLookingAt(eye, target);
    // Right axis (1, 0, 0) for this pose; a drag of 40 px down gives +0.2.
    ASSERT_NEAR(start(0, 0), 1.0f, 1e-6);
    Matrix4f out;
    ASSERT_TRUE(orbitWorldMatrix(start, {0, 0, 0, 1}, false, 0, 40, &out));
    const double c = std::cos(0.2);
    const double s = std::sin(0.2);
    // The position (0, -10, 0) turns about +x by 0.2: (0, -10 c, -10 s).
    EXPECT_NEAR(out(3, 0), 0.0, 1e-5);
    EXPECT_NEAR(out(3, 1), -10.0 * c, 1e-5);
    EXPECT_NEAR(out(3, 2), -10.0 * s, 1e-5);
    // The right axis stays.
    EXPECT_NEAR(out(0, 0), 1.0, 1e-6);
    EXPECT_NEAR(out(0, 1), 0.0, 1e-6);
}

TEST(OrbitWorldMatrixTest, RollTurnsAboutTheViewingAxisThroughTheCamera)
{
    const double eye[3] = {1, 2, 3};
    const double target[3] = {1, 12, 3};
    const Matrix4f start = poseLookingAt(eye, target);
    Matrix4f out;
    // The centre is ignored by a roll.
    ASSERT_TRUE(orbitWorldMatrix(start, {100, 100, 100, 1}, true, -60, 999, &out));
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(out(3, k), start(3, k), 1e-5);
        EXPECT_NEAR(out(2, k), start(2, k), 1e-6);
    }
    // Forward is +y; the right axis (1, 0, 0) turns about +y by +0.3.
    EXPECT_NEAR(out(0, 0), std::cos(0.3), 1e-6);
    EXPECT_NEAR(out(0, 2), -std::sin(0.3), 1e-6);
}

TEST(OrbitWorldMatrixTest, NonFinitePosesAreRefused)
{
    // An infinite right axis normalises to NaN.
    Matrix4f start = Matrix4f::identity();
    start(0, 0) = std::numeric_limits<float>::infinity();
    Matrix4f out = Matrix4f::identity();
    out(3, 0) = 42.0f;
    EXPECT_FALSE(orbitWorldMatrix(start, {0, 0, 0, 1}, false, 10, 10, &out));
    EXPECT_EQ(out(3, 0), 42.0f);
    // A zero viewing axis gives no rotation at all, which is finite.
    Matrix4f flat = Matrix4f::identity();
    flat.setRow(2, {0, 0, 0, 0});
    EXPECT_TRUE(orbitWorldMatrix(flat, {0, 0, 0, 1}, true, 10, 0, &out));
}

TEST(ZoomFactorTest, IsKeptAtTheFloor)
{
    EXPECT_FLOAT_EQ(zoomFactor(-0.12f), 1.12f);
    EXPECT_FLOAT_EQ(zoomFactor(0.12f), 0.88f);
    EXPECT_FLOAT_EQ(zoomFactor(0.95f), 0.05f);
    EXPECT_FLOAT_EQ(zoomFactor(1.0f), 0.05f);
    EXPECT_FLOAT_EQ(zoomFactor(36.0f), 0.05f);
    EXPECT_FLOAT_EQ(zoomFactor(std::numeric_limits<float>::quiet_NaN()), 0.05f);
}

TEST(RayPlaneThroughPointTest, MeetsThePlaneOrRefusesGrazingRays)
{
    const float origin[4] = {0, 0, 10, 1};
    const float point[4] = {3, 4, 2, 1};
    const float up[4] = {0, 0, 5, 0}; // lengths do not matter
    const float down[4] = {1, 2, -4, 0};
    float out[4] = {};
    ASSERT_TRUE(rayPlaneThroughPoint(origin, down, point, up, out));
    EXPECT_NEAR(out[0], 2.0f, 1e-5);
    EXPECT_NEAR(out[1], 4.0f, 1e-5);
    EXPECT_NEAR(out[2], 2.0f, 1e-5);
    // A cosine of 0.015 (below 0.02) is refused, 0.025 taken.
    const float grazing[4] = {1, 0, -0.015f, 0};
    const float shallow[4] = {1, 0, -0.025f, 0};
    EXPECT_FALSE(rayPlaneThroughPoint(origin, grazing, point, up, out));
    EXPECT_TRUE(rayPlaneThroughPoint(origin, shallow, point, up, out));
    const float zero[4] = {0, 0, 0, 0};
    EXPECT_FALSE(rayPlaneThroughPoint(origin, down, point, zero, out));
}

TEST(MoveNodeTest, OffsetGoesIntoTheParentFrame)
{
    Holder<ISceneGroup> group;
    ASSERT_EQ(createGroupNode(group.put(), u"parent"), S_OK);
    Holder<ISceneNode> parent;
    ASSERT_EQ(group.queryTo(parent), S_OK);
    // The parent turns a quarter about z and sits at (5, 0, 0).
    const float parentWorld[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    ASSERT_EQ(parent->setLocalTransform(parentWorld), S_OK);
    Holder<ISceneNode> child;
    ASSERT_EQ(createSceneNodeObject(child.put()), S_OK);
    ASSERT_EQ(group->addChild(child.get()), S_OK);
    float identity[16];
    setIdentityMatrix(identity);
    ASSERT_EQ(child->setLocalTransform(identity), S_OK);

    // World +y is the parent's +x.
    const float delta[3] = {0, 2, 0};
    ASSERT_EQ(moveNodeByWorldOffset(child.get(), delta), S_OK);
    const float* local = child->getLocalTransform();
    EXPECT_NEAR(local[12], 2.0f, 1e-6);
    EXPECT_NEAR(local[13], 0.0f, 1e-6);
    EXPECT_NEAR(local[14], 0.0f, 1e-6);

    // A world pose set through the parent comes back as that world pose.
    Matrix4f world = Matrix4f::identity();
    world.setRow(3, {1, 2, 3, 1});
    ASSERT_EQ(setNodeWorldMatrix(child.get(), world), S_OK);
    // A node outside a scene keeps no world matrix of its own: compose it.
    float got[16];
    multiplyRowMatrices(child->getLocalTransform(), parentWorld, got);
    EXPECT_NEAR(got[12], 1.0f, 1e-5);
    EXPECT_NEAR(got[13], 2.0f, 1e-5);
    EXPECT_NEAR(got[14], 3.0f, 1e-5);
    EXPECT_NEAR(got[0], 1.0f, 1e-6);
}

TEST(MoveNodeTest, NonFiniteResultsLeaveTheNodeAlone)
{
    Holder<ISceneNode> node;
    ASSERT_EQ(createSceneNodeObject(node.put()), S_OK);
    float pose[16];
    setIdentityMatrix(pose);
    pose[12] = 7.0f;
    ASSERT_EQ(node->setLocalTransform(pose), S_OK);
    const float infinite[3] = {std::numeric_limits<float>::infinity(), 0, 0};
    EXPECT_EQ(moveNodeByWorldOffset(node.get(), infinite), E_FAIL);
    EXPECT_EQ(std::memcmp(node->getLocalTransform(), pose, sizeof pose), 0);
    Matrix4f bad = Matrix4f::identity();
    bad(1, 1) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(setNodeWorldMatrix(node.get(), bad), E_FAIL);
    EXPECT_EQ(std::memcmp(node->getLocalTransform(), pose, sizeof pose), 0);
}

} // namespace
} // namespace vm
