/*
 * Compares the rotation and camera centre derivatives of two pose parameterisations with central
 * differences, then checks how a camera's pose block is found in its parameter list. Kind 1 turns
 * the rotation from the right and keeps t; kind 0 turns it from the left. Outputs are filled with
 * a sentinel first, which exposes the entries the functions leave alone. A caller that wants zeros
 * there has to clear the array beforehand.
 */
#include "applications/bundle/cameramodels/pose_parameter_kinds.h"

#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
#include "applications/bundle/records/camera_model_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vm {
namespace {

// The derivatives here stay far below this size, so finding it means the slot was not written.
constexpr double kSentinel = -123.0;

Matrix3 randomRotation(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    Matrix3 r;
    eulerToRotation(r, angle(rng), angle(rng), angle(rng));
    return r;
}

// I + [w]x, exact enough for a central difference.
Matrix3 smallRotation(int axis, double h)
{
    double w[3] = {0, 0, 0};
    w[axis] = h;
    // Stored by rows; for axis 0 they are (1, 0, 0), (0, 1, -h), (0, h, 1). The matrix is linear
    // in h, so hi - lo carries no second-order error.
    return {{1, -w[2], w[1], w[2], 1, -w[0], -w[1], w[0], 1}};
}

// Solves R c + t = 0 for the centre, c = -R^T t.
Vector3 centreOf(const Matrix3& r, const Vector3& t)
{
    Vector3 c;
    rotate3ByMatrix(t, r, c);
    return {-c.x, -c.y, -c.z};
}

TEST(PoseParameterKinds, RotationPatternsAreTheDerivativesAndKeepStructuralZeros)
{
    std::mt19937_64 rng(118);
    for (int i = 0; i < 20; ++i) {
        const Matrix3 r = randomRotation(rng);
        double kind1[27], kind0[27];
        std::fill(kind1, kind1 + 27, kSentinel);
        std::fill(kind0, kind0 + 27, kSentinel);
        poseRotationDerivativeKind1(r, kind1);
        poseRotationDerivativeKind0(r, kind0);
        const double h = 1e-6;
        for (int k = 0; k < 3; ++k) {
            Matrix3 lo, hi;
            // Kind 1: R dR; entry 9 a + 3 b + k is dR[a][b] / d omega_k.
            multiplyMatrix3(r, smallRotation(k, -h), lo);
            multiplyMatrix3(r, smallRotation(k, h), hi);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    const double& got = kind1[9 * a + 3 * b + k];
                    // A turn about axis k from the right leaves column k of R as it is, since e_k
                    // x e_k = 0. These nine entries are zero for any R and are not written.
                    if (b == k)
                        EXPECT_EQ(got, kSentinel);
                    else
                        EXPECT_NEAR(got, (hi(a, b) - lo(a, b)) / (2 * h), 1e-9);
                }
            // Kind 0: block k is -d(R^T) / d omega_k with R' = dR R.
            multiplyMatrix3(smallRotation(k, -h), r, lo);
            multiplyMatrix3(smallRotation(k, h), r, hi);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    // The difference below swaps its indices because the block holds a transpose:
                    // row a, column b of block k comes from R'(b, a).
                    const double& got = kind0[9 * k + 3 * a + b];
                    if (b == k)
                        EXPECT_EQ(got, kSentinel);
                    else
                        EXPECT_NEAR(got, -(hi(b, a) - lo(b, a)) / (2 * h), 1e-9);
                }
        }
    }
    // With R = I, kind 0's block 0 has column 1 (0, 0, 1) and column 2 (0, -1, 0).
    double p[27] = {};
    poseRotationDerivativeKind0(Matrix3::identity(), p);
    EXPECT_EQ(p[1], 0.0);
    EXPECT_EQ(p[4], 0.0);
    EXPECT_EQ(p[7], 1.0);
    EXPECT_EQ(p[2], 0.0);
    EXPECT_EQ(p[5], -1.0);
    EXPECT_EQ(p[8], 0.0);
}

TEST(PoseParameterKinds, PositionJacobiansAreTheCentreDerivatives)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (int i = 0; i < 20; ++i) {
        const Matrix3 r = randomRotation(rng);
        const Vector3 t{u(rng), u(rng), u(rng)};
        double kind1[18], kind0[18];
        std::fill(kind1, kind1 + 18, kSentinel);
        std::fill(kind0, kind0 + 18, kSentinel);
        positionJacobianKind1(r, t, kind1);
        positionJacobianKind0(r, kind0);
        const double h = 1e-6;
        for (int c = 0; c < 6; ++c) {
            Matrix3 rlo = r, rhi = r;
            Vector3 tlo = t, thi = t;
            if (c < 3) {
                // Kind 1 turns R on the right and keeps t.
                multiplyMatrix3(r, smallRotation(c, -h), rlo);
                multiplyMatrix3(r, smallRotation(c, h), rhi);
            } else {
                (&tlo.x)[c - 3] -= h;
                (&thi.x)[c - 3] += h;
            }
            const Vector3 lo = centreOf(rlo, tlo), hi = centreOf(rhi, thi);
            const double d[3] = {(hi.x - lo.x) / (2 * h), (hi.y - lo.y) / (2 * h), (hi.z - lo.z) / (2 * h)};
            for (int row = 0; row < 3; ++row) {
                // The centre moves by e_c x (R^T t), which has no part along axis c, so the
                // diagonal of the rotation half is skipped.
                if (c == row)
                    EXPECT_EQ(kind1[6 * row + c], kSentinel);
                else
                    EXPECT_NEAR(kind1[6 * row + c], d[row], 1e-8);
                // Kind 0's centre does not move with the rotation values.
                if (c < 3)
                    EXPECT_EQ(kind0[6 * row + c], kSentinel);
                else
                    EXPECT_EQ(kind0[6 * row + c], kind1[6 * row + c]);
            }
        }
    }
    double p[18] = {};
    positionJacobianKind1(Matrix3::identity(), {1, 2, 3}, p);
    const double want[18] = {0, 3, -2, -1, 0, 0, -3, 0, 1, 0, -1, 0, 2, -1, 0, 0, 0, -1};
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(p[i], want[i]) << i;
}

// Claims 17 entries and writes none, to stand for a list longer than the search accepts.
std::uint32_t listSeventeen(const AdjustedCamera*, ParameterBlockEntry*, std::uint32_t) { return 17; }

TEST(PoseParameterKinds, FindPoseParameterBlock)
{
    AdjustedCamera master{};
    master.modelType = getCameraModelType(0x200);
    master.poseBlockId = 4;
    AdjustedCamera camera{};
    camera.poseBlockId = 5;
    camera.focalBlockId = 8;
    camera.principalPointBlockId = 9;
    camera.sensorBlockId = 6;
    // The link stays set for all cases; 0x405 is not a rig code and must find the camera's own
    // pose block 5 regardless.
    camera.rigLink = &master;
    struct Case {
        const char* what;
        CameraModelCode code;
        std::uint32_t flags;
        HRESULT result;
        // Counts parameters, not blocks: one focal and two centre values put the master's pose at
        // 3.
        std::uint32_t offset;
        std::uint32_t blockId;
    };
    const Case cases[] = {
        {"free pose first", 0x405, 0x0, S_OK, 0, 5},
        {"rig: sensor pose first", 0x01000100, 0x0, S_OK, 0, 6},
        {"rig, sensor fixed: master pose after focal and centre", 0x01000100, 0x3, S_OK, 3, 4},
        {"no pose block", 0x100, 0x3, E_FAIL, 77, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera.modelType = getCameraModelType(c.code);
        camera.fixFlags = c.flags;
        // The 77s must survive a failed search, so a caller's values are replaced on success
        // alone.
        std::uint32_t offset = 77;
        ParameterBlockEntry entry{77, 77, 77, 77};
        EXPECT_EQ(findPoseParameterBlock(camera, &offset, &entry), c.result);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(entry.blockId, c.blockId);
        if (c.result == S_OK) {
            EXPECT_EQ(entry.type, kPoseBlockType);
        }
    }
    // A copy, so that swapping the listing function does not change the record getCameraModelType
    // points to.
    CameraModelType tooMany = *getCameraModelType(0x100);
    tooMany.listParameterBlocks = listSeventeen;
    camera.modelType = &tooMany;
    std::uint32_t offset = 77;
    EXPECT_EQ(findPoseParameterBlock(camera, &offset, nullptr), E_UNEXPECTED);
    EXPECT_EQ(offset, 77u);
}

} // namespace
} // namespace vm
