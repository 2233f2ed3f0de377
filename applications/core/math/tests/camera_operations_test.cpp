/*
 * Checks the similarity and camera operations mostly by meaning: a point is taken along two
 * routes, one through the function under test and one through plain arithmetic, and the results
 * must agree. Camera cases compare projected pixels, so an error in K, R or t shows up whichever
 * of them caused it. Exact comparisons appear where both sides must round alike and where a
 * refused call must leave its output untouched, byte for byte.
 */
#include "applications/core/math/pinhole_camera.h"
#include "applications/core/math/similarity_transform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

// The rotation is built from angles so that it is orthonormal, which the transpose in
// invertSimilarity relies on.
SimilarityTransform makeSimilarity(double alpha, double beta, double gamma, Vector3 t, double s)
{
    SimilarityTransform out;
    eulerToRotation(out.rotation, alpha, beta, gamma);
    out.translation = t;
    out.scale = s;
    return out;
}

// x -> s R x + t written out: the reference that the composed, inverted and matrix forms are
// measured against, so it calls none of them.
Vector3 apply(const SimilarityTransform& s, const Vector3& x)
{
    Vector3 r;
    multiplyMatrix3Vector(s.rotation, x, r);
    return {s.scale * r.x + s.translation.x, s.scale * r.y + s.translation.y, s.scale * r.z + s.translation.z};
}

void expectNear(const Vector3& expected, const Vector3& actual, double tolerance)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// Pixel of a world point, straight from x ~ K (R X + t).
Vector3 project(const PinholeCamera& c, const Vector3& x)
{
    Vector3 cam;
    multiplyMatrix3Vector(c.rotation, x, cam);
    cam = {cam.x + c.translation.x, cam.y + c.translation.y, cam.z + c.translation.z};
    Vector3 h;
    multiplyMatrix3Vector(c.intrinsic, cam, h);
    // Divides by the depth, so the point must not lie in the plane h.z = 0.
    return {h.x / h.z, h.y / h.z, 1.0};
}

// The nonzero skew of 0.5, the unequal focal entries and three nonzero angles make a swapped or
// dropped matrix term change the pixel.
PinholeCamera makeCamera()
{
    PinholeCamera c;
    c.intrinsic = {{2759.48, 0.5, 1520.69, 0, 2764.16, 1006.81, 0, 0, 1}};
    eulerToRotation(c.rotation, 0.2, -0.4, 1.3);
    c.translation = {0.3, -0.2, 6.0};
    return c;
}

const Vector3 kPoints[] = {{0, 0, 0}, {1.5, -2, 3}, {-0.7, 0.4, -1.1}};

TEST(SimilarityTransformTest, ComposeInvertAndRelativeFollowTheirMeaning)
{
    const SimilarityTransform a = makeSimilarity(0.3, -0.2, 1.1, {4, -5, 6}, 2.5);
    const SimilarityTransform b = makeSimilarity(-1.0, 0.7, 0.1, {-1, 2, 0.5}, 0.4);

    SimilarityTransform ab;
    composeSimilarity(ab, a, b);
    for (const Vector3& x : kPoints)
        expectNear(apply(a, apply(b, x)), apply(ab, x), 1e-12);

    SimilarityTransform inverse, identity;
    invertSimilarity(a, inverse);
    composeSimilarity(identity, a, inverse);
    // 1 / 2.5 = 0.4 and 2.5 * 0.4 = 1; the rotation is R R^T, and the translations cancel: 2.5 R
    // (-0.4 R^T t) + t = 0.
    EXPECT_NEAR(1.0, identity.scale, 1e-15);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(Matrix3::identity().m[i], identity.rotation.m[i], 1e-15);
    expectNear({0, 0, 0}, identity.translation, 1e-14);

    // relative(A, B) takes A's placement to B's; composing may overwrite
    // an operand.
    SimilarityTransform relative;
    relativeSimilarity(relative, a, b);
    // `relative` is both output and first operand; (B o A^-1) o A must then act as B.
    composeSimilarity(relative, relative, a);
    for (const Vector3& x : kPoints)
        expectNear(apply(b, x), apply(relative, x), 1e-12);
}

TEST(SimilarityTransformTest, MatrixFormsForRowAndColumnVectors)
{
    SimilarityTransform s = SimilarityTransform::identity();
    s.translation = {1, 2, 3};
    Matrix4f f;
    similarityToMatrix4f(s, f);
    EXPECT_EQ(1.0f, f(3, 0));
    EXPECT_EQ(2.0f, f(3, 1));
    EXPECT_EQ(3.0f, f(3, 2));
    EXPECT_EQ(1.0f, f(3, 3));

    s = makeSimilarity(0.3, -0.2, 1.1, {4, -5, 6}, 2.5);
    similarityToMatrix4f(s, f);
    Matrix4 d;
    similarityToMatrix4(s, d);
    for (const Vector3& x : kPoints) {
        const Vector3 expected = apply(s, x);
        const double row[4] = {x.x, x.y, x.z, 1};
        for (int c = 0; c < 3; ++c) {
            double byRow = 0, byColumn = 0;
            for (int k = 0; k < 4; ++k) {
                byRow += row[k] * f(k, c);
                // The two forms are transposes of each other, hence f(k, c) beside d(c, k) for the
                // same term.
                byColumn += d(c, k) * row[k];
            }
            const double e = c == 0 ? expected.x : c == 1 ? expected.y : expected.z;
            EXPECT_NEAR(e, byRow, 1e-5);
            EXPECT_NEAR(e, byColumn, 1e-12);
        }
    }
    EXPECT_EQ(0.0, d(3, 0));
    EXPECT_EQ(1.0, d(3, 3));

    // The relative matrix is the row-vector form of B o A^-1.
    const SimilarityTransform b = makeSimilarity(-1.0, 0.7, 0.1, {-1, 2, 0.5}, 0.4);
    SimilarityTransform relative;
    relativeSimilarity(relative, s, b);
    Matrix4f expected, actual;
    similarityToMatrix4f(relative, expected);
    relativeSimilarityToMatrix4f(s, b, actual);
    // Both sides run the same calls on the same inputs, so even the bits must match.
    EXPECT_EQ(0, std::memcmp(&expected, &actual, sizeof expected));
}

TEST(PinholeCameraTest, MovingTheWorldMovesTheCameraWithIt)
{
    const PinholeCamera camera = makeCamera();
    Matrix34 p;
    cameraProjectionMatrix(camera, p);
    for (const Vector3& x : kPoints) {
        const double h[3] = {p(0, 0) * x.x + p(0, 1) * x.y + p(0, 2) * x.z + p(0, 3),
                             p(1, 0) * x.x + p(1, 1) * x.y + p(1, 2) * x.z + p(1, 3),
                             p(2, 0) * x.x + p(2, 1) * x.y + p(2, 2) * x.z + p(2, 3)};
        expectNear(project(camera, x), {h[0] / h[2], h[1] / h[2], 1.0}, 1e-9);
    }

    // Origin moved to o: the point that was x is now x - o.
    const Vector3 o = {10, -20, 5};
    PinholeCamera shifted = camera;
    // t becomes t + R o, which cancels the -R o that the shifted points bring in.
    shiftCameraOrigin(o, shifted);
    for (const Vector3& x : kPoints)
        expectNear(project(camera, x), project(shifted, {x.x - o.x, x.y - o.y, x.z - o.z}), 1e-9);

    // A pose composed with a rigid transform sees x as the camera saw T x.
    RigidTransform t;
    eulerToRotation(t.rotation, -0.5, 0.1, 0.8);
    t.translation = {0.2, 0.1, -0.3};
    // Starts as a copy because transformCameraPose writes the pose only; without the copy `moved`
    // would lack the camera's K.
    PinholeCamera moved = camera;
    transformCameraPose(camera, t, moved);
    for (const Vector3& x : kPoints) {
        Vector3 tx;
        multiplyMatrix3Vector(t.rotation, x, tx);
        tx = {tx.x + t.translation.x, tx.y + t.translation.y, tx.z + t.translation.z};
        expectNear(project(camera, tx), project(moved, x), 1e-9);
    }

    // After the world is mapped by x -> A x + b the camera sees A x + b where
    // it saw x.
    const AffineTransform affine = {{{2, 0.1, 0, -0.3, 1.5, 0.2, 0, 0.4, 3}}, {1, -2, 0.5}};
    // A stretches and shears, so the warped camera's R A^-1 is no longer a rotation; the test
    // therefore compares pixels, not poses.
    PinholeCamera warped = camera;
    ASSERT_EQ(S_OK, applyAffineToCamera(affine, warped));
    for (const Vector3& x : kPoints) {
        Vector3 ax;
        multiplyMatrix3Vector(affine.matrix, x, ax);
        ax = {ax.x + affine.offset.x, ax.y + affine.offset.y, ax.z + affine.offset.z};
        expectNear(project(camera, x), project(warped, ax), 1e-9);
    }
}

TEST(PinholeCameraTest, SingularAffineIsRefusedAndLeavesTheCamera)
{
    // The third row is zero, so the determinant is 0 and z cannot be recovered.
    const AffineTransform flat = {{{1, 0, 0, 0, 1, 0, 0, 0, 0}}, {1, 2, 3}};
    PinholeCamera camera = makeCamera();
    const PinholeCamera before = camera;
    EXPECT_EQ(E_INVALIDARG, applyAffineToCamera(flat, camera));
    EXPECT_EQ(0, std::memcmp(&before, &camera, sizeof camera));
}

TEST(CameraMatrixBlockTest, FillsEveryGroupAtItsPlace)
{
    PinholeCamera camera;
    camera.intrinsic = {{1000, 0, 500, 0, 1000, 400, 0, 0, 1}};
    camera.rotation = Matrix3::identity();
    camera.translation = {0, 0, 5};
    CameraMatrixBlock block;
    ASSERT_EQ(S_OK, invertCameraMatrices(camera, block));

    const float intrinsic[16] = {1000, 0, 500, 0, 0, 1000, 400, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // -0.5 is -500 / 1000 and -0.4 is -400 / 1000. The closed form yields -0.0 for the zero skew,
    // which EXPECT_EQ takes as equal to 0; a byte comparison would not.
    const float inverseIntrinsic[16] = {0.001f, 0, -0.5f, 0, 0, 0.001f, -0.4f, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float rotation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Columns of P = [K | K t], each followed by its third element again.
    const float projection[16] = {1000, 0, 0, 0, 0, 1000, 0, 0, 500, 400, 1, 1, 2500, 2000, 5, 5};
    const float backProjection[16] = {0.001f, 0, 0, 0, 0, 0.001f, 0, 0, -0.5f, -0.4f, 1, 0, 0, 0, -5, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(intrinsic[i], block.intrinsic[i]) << i;
        EXPECT_EQ(inverseIntrinsic[i], block.inverseIntrinsic[i]) << i;
        EXPECT_EQ(rotation[i], block.rotation[i]) << i;
        EXPECT_EQ(projection[i], block.projection[i]) << i;
        EXPECT_EQ(backProjection[i], block.backProjection[i]) << i;
    }
    const float translation[4] = {0, 0, 5, 1};
    const float centre[4] = {0, 0, -5, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(translation[i], block.translation[i]);
        EXPECT_EQ(centre[i], block.centre[i]);
    }
}

TEST(CameraMatrixBlockTest, InverseRotationIsAnInverseNotATranspose)
{
    // A scaled pose: the transpose would put the centre at -2 t instead of
    // -t / 2.
    PinholeCamera camera;
    camera.intrinsic = {{800, 0, 320, 0, 800, 240, 0, 0, 1}};
    camera.rotation = {{2, 0, 0, 0, 2, 0, 0, 0, 2}};
    camera.translation = {2, 4, 6};
    CameraMatrixBlock block;
    ASSERT_EQ(S_OK, invertCameraMatrices(camera, block));
    // R^-1 = I / 2, so the centre is -(2, 4, 6) / 2, which floats hold exactly.
    EXPECT_EQ(-1.0f, block.centre[0]);
    EXPECT_EQ(-2.0f, block.centre[1]);
    EXPECT_EQ(-3.0f, block.centre[2]);
    EXPECT_EQ(static_cast<float>(0.5 / 800), block.backProjection[0]);

    // A general camera: back-projecting a pixel at its depth returns the
    // world point, and the projection's duplicated lane is the depth.
    const PinholeCamera general = makeCamera();
    ASSERT_EQ(S_OK, invertCameraMatrices(general, block));
    const Vector3 x = {1.5, -2, 3};
    const float* p = block.projection;
    // Starts from the fourth column, the translation part, then adds each of the first three
    // columns times its coordinate.
    float h[4] = {p[12], p[13], p[14], p[15]};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r)
            h[r] += p[4 * c + r] * static_cast<float>(c == 0 ? x.x : c == 1 ? x.y : x.z);
    // Lanes 2 and 3 start from equal values and go through the same additions, so they must agree
    // exactly.
    EXPECT_EQ(h[2], h[3]);
    const Vector3 pixel = project(general, x);
    EXPECT_NEAR(pixel.x, h[0] / h[2], 1e-2);
    EXPECT_NEAR(pixel.y, h[1] / h[2], 1e-2);
    const float* m = block.backProjection;
    // h is the pixel already multiplied by its depth, which is what the back-projection takes:
    // R^-1 K^-1 h plus the centre gives x.
    const float uvw[3] = {h[0], h[1], h[2]};
    float back[3];
    for (int r = 0; r < 3; ++r)
        back[r] = m[r] * uvw[0] + m[4 + r] * uvw[1] + m[8 + r] * uvw[2] + m[12 + r];
    EXPECT_NEAR(x.x, back[0], 1e-4);
    EXPECT_NEAR(x.y, back[1], 1e-4);
    EXPECT_NEAR(x.z, back[2], 1e-4);
}

TEST(PinholeCameraTest, RelativePoseMapsReferenceCoordinatesIntoTheCamera)
{
    // A point given in the reference camera's frame lands where the world
    // point lands in the other camera; the reference seen from itself is
    // the identity.
    const PinholeCamera reference = makeCamera();
    PinholeCamera other;
    // Differs from the reference's K, so the byte comparison below tells which camera the
    // intrinsic matrix came from.
    other.intrinsic = {{1000, 0, 300, 0, 1000, 200, 0, 0, 1}};
    eulerToRotation(other.rotation, -0.1, 0.3, 0.7);
    other.translation = {1.0, 0.5, 4.0};
    PinholeCamera relative;
    ASSERT_EQ(S_OK, relativeCameraPose(reference, other, relative));
    EXPECT_EQ(0, std::memcmp(&other.intrinsic, &relative.intrinsic, sizeof other.intrinsic));
    for (const Vector3& x : kPoints) {
        Vector3 inReference;
        multiplyMatrix3Vector(reference.rotation, x, inReference);
        inReference = {inReference.x + reference.translation.x, inReference.y + reference.translation.y,
                       inReference.z + reference.translation.z};
        // R' (Rref x + tref) + t - R' tref = R x + t: the reference pose cancels out.
        expectNear(project(other, x), project(relative, inReference), 1e-6);
    }
    PinholeCamera self;
    ASSERT_EQ(S_OK, relativeCameraPose(reference, reference, self));
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(Matrix3::identity().m[i], self.rotation.m[i], 1e-12);
    expectNear({0, 0, 0}, self.translation, 1e-12);

    // A scaled reference rotation: the inverse, not the transpose, so
    // R' = (2I)(2I)^-1 = I.
    PinholeCamera scaled = reference;
    scaled.rotation = {{2, 0, 0, 0, 2, 0, 0, 0, 2}};
    ASSERT_EQ(S_OK, relativeCameraPose(scaled, scaled, self));
    // A transpose would give 2 * 2 = 4; the inverse gives 2 * 0.5 = 1 without rounding.
    EXPECT_EQ(1.0, self.rotation(0, 0));

    PinholeCamera untouched = other;
    // Rows 0 and 2 are equal, so the determinant is 0. `untouched` starts as a copy of `other` so
    // that a write to it would show.
    scaled.rotation = {{1, 0, 0, 0, 1, 0, 1, 0, 0}};
    EXPECT_EQ(E_INVALIDARG, relativeCameraPose(scaled, other, untouched));
    EXPECT_EQ(0, std::memcmp(&other, &untouched, sizeof other));
}

TEST(CameraMatrixBlockTest, CamerasThatCannotBeInvertedAreRefused)
{
    struct Case {
        const char* name;
        Matrix3 intrinsic;
        Matrix3 rotation;
    };
    // Each case breaks one condition and keeps the others valid, so the refusal can be pinned to
    // the condition it names.
    const Case cases[] = {
        {"singular rotation", {{1000, 0, 500, 0, 1000, 400, 0, 0, 1}}, {{1, 0, 0, 0, 1, 0, 1, 0, 0}}},
        {"zero focal x", {{0, 0, 500, 0, 1000, 400, 0, 0, 1}}, Matrix3::identity()},
        {"zero focal y", {{1000, 0, 500, 0, 0, 400, 0, 0, 1}}, Matrix3::identity()},
        {"zero K22", {{1000, 0, 500, 0, 1000, 400, 0, 0, 0}}, Matrix3::identity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraMatrixBlock block;
        // Known bytes go in first, so that a write made before the refusal shows in the
        // comparison.
        std::memset(&block, 0x5A, sizeof block);
        CameraMatrixBlock before = block;
        EXPECT_EQ(E_INVALIDARG, invertCameraMatrices({c.intrinsic, c.rotation, {0, 0, 5}}, block));
        EXPECT_EQ(0, std::memcmp(&before, &block, sizeof block));
    }
}

} // namespace
} // namespace vm
