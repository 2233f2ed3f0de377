#include "applications/core/math/rigid_transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

RigidTransform makeRigid(double alpha, double beta, double gamma, Vector3 t)
{
    RigidTransform out;
    eulerToRotation(out.rotation, alpha, beta, gamma);
    out.translation = t;
    return out;
}

void expectNear(const Vector3& expected, const Vector3& actual, double tolerance)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

void expectSame(const Vector3& expected, const Vector3& actual)
{
    EXPECT_EQ(expected.x, actual.x);
    EXPECT_EQ(expected.y, actual.y);
    EXPECT_EQ(expected.z, actual.z);
}

// A pure translation, a pure turn, a half turn about z (R^T = R) and two
// general poses, one far from the origin as aerial cameras are.
const RigidTransform kTransforms[] = {
    makeRigid(0, 0, 0, {1.5, -2, 3}),
    makeRigid(0.3, -0.2, 1.1, {0, 0, 0}),
    makeRigid(0, 0, 3.141592653589793, {2, 0, -1}),
    makeRigid(-0.7, 0.4, 0.25, {0.1, 0.2, -0.3}),
    makeRigid(2.9, -1.3, 0.6, {4.5e5, -6.1e6, 350.0}),
};

const Vector3 kPoints[] = {{0, 0, 0}, {1, 2, 3}, {-4, 0.5, 7}, {1e3, -2e3, 10}};

TEST(RigidTransformTest, InverseUndoesTheTransformAndCentreGoesToTheOrigin)
{
    for (const RigidTransform& cameraFromWorld : kTransforms) {
        const RigidTransform worldFromCamera = cameraFromWorld.inverse();
        const double scale = 1e-15 * (1 + std::abs(cameraFromWorld.translation.y));
        for (const Vector3& x : kPoints) {
            expectNear(x, worldFromCamera.apply(cameraFromWorld.apply(x)), 1e3 * scale);
            expectNear(x, cameraFromWorld.apply(worldFromCamera.apply(x)), 1e3 * scale);
        }
        // The centre is where the camera's own origin sits in the world.
        expectNear({0, 0, 0}, cameraFromWorld.apply(cameraFromWorld.centre()), 10 * scale);
        expectSame(cameraFromWorld.centre(), worldFromCamera.translation);
        const RigidTransform identity = composeRigid(worldFromCamera, cameraFromWorld);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(Matrix3::identity().m[i], identity.rotation.m[i], 1e-15);
    }
}

TEST(RigidTransformTest, ComposeAppliesItsSecondArgumentFirst)
{
    const RigidTransform& aFromB = kTransforms[3];
    const RigidTransform& bFromC = kTransforms[1];
    const RigidTransform aFromC = composeRigid(aFromB, bFromC);
    const RigidTransform wrongOrder = composeRigid(bFromC, aFromB);
    for (const Vector3& x : kPoints) {
        expectNear(aFromB.apply(bFromC.apply(x)), aFromC.apply(x), 1e-12);
        const Vector3 other = wrongOrder.apply(x);
        const Vector3 right = aFromC.apply(x);
        EXPECT_GT(std::abs(other.x - right.x) + std::abs(other.y - right.y) + std::abs(other.z - right.z), 1e-3);
    }
    // The translation part is the first transform applied to the second's
    // translation, rounded as apply rounds it.
    expectSame(aFromB.apply(bFromC.translation), aFromC.translation);
}

// Each row is summed from element 0 with the translation added last; any
// other order rounds differently and would change texture bytes.
TEST(RigidTransformTest, SumsInTheStoredPoseOrder)
{
    for (const RigidTransform& t : kTransforms) {
        const double* R = t.rotation.m;
        const double tr[3] = {t.translation.x, t.translation.y, t.translation.z};
        const Vector3 centre = t.centre();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(-(R[i] * tr[0] + R[3 + i] * tr[1] + R[6 + i] * tr[2]), (&centre.x)[i]) << i;
        for (const Vector3& x : kPoints) {
            const Vector3 y = t.apply(x);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(R[3 * i] * x.x + R[3 * i + 1] * x.y + R[3 * i + 2] * x.z + tr[i], (&y.x)[i]) << i;
        }
    }
}

TEST(RigidTransformTest, FromArraysKeepsTheRowMajorLayout)
{
    const double rotation[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const double translation[3] = {-1, -2, -3};
    const RigidTransform t = RigidTransform::fromArrays(rotation, translation);
    EXPECT_EQ(2.0, t.rotation(0, 1));
    EXPECT_EQ(4.0, t.rotation(1, 0));
    EXPECT_EQ(9.0, t.rotation(2, 2));
    expectSame({-1, -2, -3}, t.translation);
    // x = e_y picks column 1 of R, plus t.
    expectSame({1, 3, 5}, t.apply({0, 1, 0}));
    expectSame({2, 5, 8}, t.rotate({0, 1, 0}));
}

} // namespace
} // namespace vm
