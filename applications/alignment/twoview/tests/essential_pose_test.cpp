// The pose held in an essential matrix: the fixed decomposition on chosen
// singular vectors, and the true pose (or its twisted pair) recovered from
// the SVD of [t]x R.
#include "applications/alignment/twoview/essential_pose.h"
#include "applications/alignment/twoview/tests/two_view_scene.h"
#include "applications/numerics/small_algebra3.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

double maxDifference(const Matrix3& a, const Matrix3& b)
{
    double d = 0;
    for (int i = 0; i < 9; ++i)
        d = std::max(d, std::fabs(a.m[i] - b.m[i]));
    return d;
}

TEST(PoseFromEssential, TakesTheFixedDecompositionOfTheSingularVectors)
{
    const Matrix3 identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    const Matrix3 w{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
    struct Case {
        const char* name;
        Matrix3 u;
        Matrix3 rotation;
        Vector3 translation;
    };
    const Case cases[] = {
        // R' = U (V W)ᵀ is already a rotation.
        {"U = V = I", identity, Matrix3{{0, -1, 0, 1, 0, 0, 0, 0, 1}}, {0, 0, 1}},
        // det R' = -1: the rotation is its negation.
        {"U a reflection", Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, -1}}, Matrix3{{0, 1, 0, -1, 0, 0, 0, 0, 1}}, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        Matrix3 v = identity;
        Matrix3 rotation;
        Vector3 translation{};
        EXPECT_EQ(poseFromEssential(rotation, translation, c.u, v), 1) << c.name;
        EXPECT_EQ(maxDifference(rotation, c.rotation), 0.0) << c.name;
        EXPECT_EQ(translation.x, c.translation.x) << c.name;
        EXPECT_EQ(translation.y, c.translation.y) << c.name;
        EXPECT_EQ(translation.z, c.translation.z) << c.name;
        // The caller's V becomes V W.
        EXPECT_EQ(maxDifference(v, w), 0.0) << c.name;
    }
}

TEST(PoseFromEssential, RecoversTheRotationOrItsTwistedPairAndTheBaselineDirection)
{
    struct Case {
        double ax, ay, az;
        double t[3];
    };
    const Case cases[] = {
        {0.05, -0.12, 0.03, {-1.0, 0.1, 0.15}},
        {0.4, 0.2, -0.3, {0.2, -0.9, 0.3}},
        {-0.7, 0.1, 1.2, {0.1, 0.2, 1.0}},
        {2.5, -0.4, 0.9, {0.6, 0.6, -0.5}},
    };
    for (const Case& c : cases) {
        const Matrix3 r = testing::rotationAbout(c.ax, c.ay, c.az);
        const double* t = c.t;
        const Matrix3 tx{{0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0}};
        Matrix3 e;
        multiplyMatrix3(tx, r, e);
        Matrix3 u, v;
        double s[3];
        ASSERT_GE(svdMatrix3(e, u, s, v), 2);
        Matrix3 rotation;
        Vector3 translation;
        poseFromEssential(rotation, translation, u, v);

        // The twisted pair: R turned by 180° about the baseline.
        const double n = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        const double d[3] = {t[0] / n, t[1] / n, t[2] / n};
        Matrix3 turn;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                turn.m[3 * i + j] = 2 * d[i] * d[j] - (i == j ? 1.0 : 0.0);
        Matrix3 twisted;
        multiplyMatrix3(turn, r, twisted);
        EXPECT_LT(std::min(maxDifference(rotation, r), maxDifference(rotation, twisted)), 1e-12);
        const double dot = translation.x * d[0] + translation.y * d[1] + translation.z * d[2];
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12);
    }
}

} // namespace
} // namespace vm
