/*
 * Works on camera poses in double precision and narrows to float only when the depth-map record is
 * filled. Pose changes go through the shared matrix helpers or composeRigid, and
 * cameraProjectionMatrix supplies the P that invertCameraMatrices stores. The functions that need
 * an inverse test for a singular matrix before their first write to the caller's object, so a
 * refused call leaves it as it was.
 */
#include "applications/core/math/pinhole_camera.h"

namespace vm {

void shiftCameraOrigin(const Vector3& p, PinholeCamera& camera)
{
    // R X + t = R (X - p) + (t + R p), so adding R p keeps the camera-frame coordinates of points
    // restated as X - p.
    Vector3 moved;
    multiplyMatrix3Vector(camera.rotation, p, moved);
    camera.translation = {camera.translation.x + moved.x, camera.translation.y + moved.y,
                          camera.translation.z + moved.z};
}

void cameraProjectionMatrix(const PinholeCamera& camera, Matrix34& out)
{
    const Matrix3& r = camera.rotation;
    const Vector3& t = camera.translation;
    const Matrix34 pose = {{r(0, 0), r(0, 1), r(0, 2), t.x, //
                            r(1, 0), r(1, 1), r(1, 2), t.y, //
                            r(2, 0), r(2, 1), r(2, 2), t.z}};
    multiplyMatrix3By34(camera.intrinsic, pose, out);
}

void transformCameraPose(const PinholeCamera& camera, const RigidTransform& transform, PinholeCamera& out)
{
    // Both parts are complete before `out` is written, so `out` may be the same object as
    // `camera`.
    const RigidTransform moved = composeRigid({camera.rotation, camera.translation}, transform);
    out.rotation = moved.rotation;
    out.translation = moved.translation;
}

HRESULT applyAffineToCamera(const AffineTransform& affine, PinholeCamera& camera)
{
    Matrix3 inverse;
    bool singular = false;
    invertMatrix3(affine.matrix, inverse, &singular);
    if (singular)
        return E_INVALIDARG;
    Vector3 shift; // A^-1 b
    multiplyMatrix3Vector(inverse, affine.offset, shift);
    // This needs the old R, so it is formed before the next step replaces R by R A^-1.
    Vector3 moved; // R A^-1 b
    multiplyMatrix3Vector(camera.rotation, shift, moved);
    multiplyMatrix3InPlace(camera.rotation, inverse);
    camera.translation = {camera.translation.x - moved.x, camera.translation.y - moved.y,
                          camera.translation.z - moved.z};
    return S_OK;
}

namespace {

// Pads a 3 x 3 to a row-major 4 x 4 whose last row and column are (0, 0, 0, 1): m(0, 2) lands in
// out[2], m(1, 0) in out[4].
void storeRows(float* out, const Matrix3& m)
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out[4 * r + c] = static_cast<float>(m(r, c));
        out[4 * r + 3] = 0.0f;
    }
    out[12] = out[13] = out[14] = 0.0f;
    out[15] = 1.0f;
}

} // namespace

HRESULT invertCameraMatrices(const PinholeCamera& camera, CameraMatrixBlock& out)
{
    const Matrix3& k = camera.intrinsic;
    // An upper-triangular K is invertible exactly when its diagonal has no zero; the entries below
    // the diagonal are not looked at.
    if (k(0, 0) == 0.0 || k(1, 1) == 0.0 || k(2, 2) == 0.0)
        return E_INVALIDARG;
    Matrix3 inverseRotation;
    bool singular = false;
    invertMatrix3(camera.rotation, inverseRotation, &singular);
    if (singular)
        return E_INVALIDARG;

    Matrix34 p;
    cameraProjectionMatrix(camera, p);

    // Closed form for an upper-triangular K.
    const Matrix3 inverseK = {{1.0 / k(0, 0), -k(0, 1) / (k(0, 0) * k(1, 1)),
                               (k(1, 2) * k(0, 1) / k(1, 1) - k(0, 2)) / (k(2, 2) * k(0, 0)), //
                               0.0, 1.0 / k(1, 1), -k(1, 2) / (k(2, 2) * k(1, 1)), //
                               0.0, 0.0, 1.0 / k(2, 2)}};
    // From h = K (R X + t) follows X = R^-1 K^-1 h - R^-1 t: m is the linear part and c, once
    // negated, the centre.
    Matrix3 m;
    multiplyMatrix3(inverseRotation, inverseK, m);
    Vector3 c;
    multiplyMatrix3Vector(inverseRotation, camera.translation, c);
    c = {-c.x, -c.y, -c.z};

    storeRows(out.intrinsic, k);
    storeRows(out.inverseIntrinsic, inverseK);
    storeRows(out.rotation, camera.rotation);
    const Vector3& t = camera.translation;
    out.translation[0] = static_cast<float>(t.x);
    out.translation[1] = static_cast<float>(t.y);
    out.translation[2] = static_cast<float>(t.z);
    out.translation[3] = 1.0f;
    out.centre[0] = static_cast<float>(c.x);
    out.centre[1] = static_cast<float>(c.y);
    out.centre[2] = static_cast<float>(c.z);
    out.centre[3] = 1.0f;
    // Stored column by column, unlike the row-major blocks above: P(0, 3) goes to projection[12].
    // The fourth lane repeats the third, which is the depth when K's last row is (0, 0, 1).
    for (int col = 0; col < 4; ++col) {
        float* column = out.projection + 4 * col;
        column[0] = static_cast<float>(p(0, col));
        column[1] = static_cast<float>(p(1, col));
        column[2] = static_cast<float>(p(2, col));
        column[3] = column[2];
    }
    for (int col = 0; col < 3; ++col) {
        float* column = out.backProjection + 4 * col;
        column[0] = static_cast<float>(m(0, col));
        column[1] = static_cast<float>(m(1, col));
        column[2] = static_cast<float>(m(2, col));
        column[3] = 0.0f;
    }
    out.backProjection[12] = out.centre[0];
    out.backProjection[13] = out.centre[1];
    out.backProjection[14] = out.centre[2];
    out.backProjection[15] = 1.0f;
    return S_OK;
}

HRESULT relativeCameraPose(const PinholeCamera& reference, const PinholeCamera& camera, PinholeCamera& out)
{
    Matrix3 inverseReference;
    bool singular = false;
    invertMatrix3(reference.rotation, inverseReference, &singular);
    if (singular)
        return E_INVALIDARG;
    // Built apart from `out`, so `out` may be the same object as either input.
    PinholeCamera result;
    result.intrinsic = camera.intrinsic;
    multiplyMatrix3(camera.rotation, inverseReference, result.rotation);
    Vector3 moved;
    multiplyMatrix3Vector(result.rotation, reference.translation, moved);
    result.translation = {camera.translation.x - moved.x, camera.translation.y - moved.y,
                          camera.translation.z - moved.z};
    out = result;
    return S_OK;
}

} // namespace vm
