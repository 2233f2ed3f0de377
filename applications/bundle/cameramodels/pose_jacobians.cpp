/*
 * Turns a residual's derivative at the camera-space point into pose columns, and applies a solver
 * step to the pose. The four Jacobian entry points are one template with different row counts and
 * strides. The columns they emit and the block that updateCameraFromStep reads share one layout,
 * rotation before translation with fixed parts left out, so a change of order or sign on one side
 * has to be made on the other too. No state is kept between calls.
 */
#include "applications/bundle/cameramodels/pose_jacobians.h"

#include "applications/bundle/cameramodels/intrinsics_step.h"

#include <cmath>

namespace vm {
namespace {

// n rows, each `stride` doubles, of which the first three are read.
template <int N, int Stride>
std::uint32_t poseColumns(const double q[3], const double* j, const double point[4], std::uint32_t flags,
                          double* out)
{
    std::uint32_t columns = 0;
    // Rotation turns the whole of q, its translation part included, because the update rotates t
    // as well; that is why the column uses q itself and W does not appear.
    if (!(flags & kFixRotation)) {
        // Column k = J (e_k x q).
        const double axes[3][3] = {{0.0, -q[2], q[1]}, {q[2], 0.0, -q[0]}, {-q[1], q[0], 0.0}};
        for (const auto& a : axes) {
            for (int r = 0; r < N; ++r) {
                const double* row = j + Stride * r;
                // Values of one column are adjacent: with N = 2, row 1 of column 3 lands in
                // out[7].
                out[N * columns + r] = row[0] * a[0] + row[1] * a[1] + row[2] * a[2];
            }
            ++columns;
        }
    }
    if (!(flags & kFixTranslation)) {
        // dq/dt is W times the identity, so a direction with W = 0 gets three zero columns, which
        // are still written and counted.
        const double w = point[3];
        for (int k = 0; k < 3; ++k) {
            for (int r = 0; r < N; ++r)
                out[N * columns + r] = w * j[Stride * r + k];
            ++columns;
        }
    }
    return columns;
}

// sin/cos of one step value: outside [-1, 1] a quarter turn.
void sineCosine(double value, double& s, double& c)
{
    s = value;
    const double rest = 1.0 - s * s;
    // A sine of 0.6 gives the cosine 0.8; a value of 1.5 leaves rest = -1.25, whose root would be
    // NaN, and becomes the pair (1, 0).
    if (rest < 0.0) {
        s = value < 0.0 ? -1.0 : 1.0;
        c = 0.0;
    } else {
        c = std::sqrt(rest);
    }
}

} // namespace

std::uint32_t poseJacobian(const double q[3], const double j[6], const double point[4], std::uint32_t flags,
                           double* out)
{
    return poseColumns<2, 3>(q, j, point, flags, out);
}
std::uint32_t poseJacobianHomogeneous(const double q[3], const double j[8], const double point[4],
                                      std::uint32_t flags, double* out)
{
    return poseColumns<2, 4>(q, j, point, flags, out);
}
std::uint32_t poseJacobianDepthModel(const double q[3], const double j[9], const double point[4],
                                     std::uint32_t flags, double* out)
{
    return poseColumns<3, 3>(q, j, point, flags, out);
}
std::uint32_t poseJacobianRigDepthModel(const double q[3], const double j[12], const double point[4],
                                        std::uint32_t flags, double* out)
{
    return poseColumns<3, 4>(q, j, point, flags, out);
}

void planeHomographyFromPose(const Matrix3& r, const Vector3& t, std::uint32_t form, Matrix3& out)
{
    if (form > 3)
        return;
    if (form == 3) {
        out = r;
        return;
    }
    const double tv[3] = {t.x, t.y, t.z};
    for (int row = 0; row < 3; ++row) {
        int c = 0;
        // c advances only on kept columns: form 1 puts columns 0 and 2 of R into columns 0 and 1,
        // and t fills the last.
        for (int col = 0; col < 3; ++col)
            if (col != static_cast<int>(form))
                out(row, c++) = r(row, col);
        out(row, 2) = tv[row];
    }
}

void projectDepthModelPoint(const Matrix3& r, const Vector3& t, const double point[4], double q[3], double m[16])
{
    const double tv[3] = {t.x, t.y, t.z};
    for (int row = 0; row < 3; ++row) {
        q[row] = r(row, 0) * point[0] + r(row, 1) * point[1] + r(row, 2) * point[2] + point[3] * tv[row];
        m[4 * row] = r(row, 0);
        m[4 * row + 1] = r(row, 1);
        m[4 * row + 2] = r(row, 2);
        m[4 * row + 3] = tv[row];
    }
    // The last row passes W through, so m times the point is (q, W).
    m[12] = m[13] = m[14] = 0.0;
    m[15] = 1.0;
}

// The old third row is never read: the cross product rebuilds it, which makes the result
// right-handed. Row 0 keeps its direction, so the correction of the angle falls on row 1.
void orthonormalizeRotation(Matrix3& r)
{
    Vector3 a{r(0, 0), r(0, 1), r(0, 2)};
    normalize3(a);
    Vector3 b{r(1, 0), r(1, 1), r(1, 2)};
    const double along = a.x * b.x + a.y * b.y + a.z * b.z;
    b = {b.x - along * a.x, b.y - along * a.y, b.z - along * a.z};
    normalize3(b);
    r = {{a.x, a.y, a.z, b.x, b.y, b.z, a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}};
}

std::uint32_t updateCameraFromStep(const Matrix3& oldRotation, const Vector3& oldTranslation, Matrix3& newRotation,
                                   Vector3& newTranslation, const double* step, const std::uint32_t* offsets,
                                   std::uint32_t flags)
{
    const bool rotate = !(flags & kFixRotation);
    const bool translate = !(flags & kFixTranslation);
    // The offset is read only when some part is free; a fully fixed pose touches neither offsets
    // nor step.
    const double* v = (rotate || translate) ? step + offsets[0] : nullptr;
    const double* move = v;
    if (!rotate) {
        newRotation = oldRotation;
        newTranslation = oldTranslation;
    } else {
        double s0, c0, s1, c1, s2, c2;
        sineCosine(v[0], s0, c0);
        sineCosine(v[1], s1, c1);
        sineCosine(v[2], s2, c2);
        const Matrix3 delta{{c2 * c1, c2 * s1 * s0 - s2 * c0, c2 * s1 * c0 + s2 * s0, s2 * c1,
                             s2 * s1 * s0 + c2 * c0, s2 * s1 * c0 - c2 * s0, -s1, c1 * s0, c1 * c0}};
        const Vector3 t = oldTranslation; // the destination may be the source
        multiplyMatrix3(delta, oldRotation, newRotation);
        // The translation turns with the rotation even under kFixTranslation: -R^T t then stays
        // the same, so the camera rotates about its own centre.
        multiplyMatrix3Vector(delta, t, newTranslation);
        // Removes the rounding error that would otherwise build up over repeated steps.
        orthonormalizeRotation(newRotation);
        // The translation values follow the three rotation values; with rotation fixed they start
        // at v[0].
        move = v + 3;
    }
    if (translate) {
        newTranslation.x += move[0];
        newTranslation.y += move[1];
        newTranslation.z += move[2];
    }
    return (rotate || translate) ? 1u : 0u;
}

std::uint32_t applyIntrinsicsStep(const CameraIntrinsics& previous, CameraIntrinsics& next, const double* step,
                                  const std::uint32_t* offsets, std::uint32_t flags)
{
    return updateIntrinsicsFromStep<0x102>(previous, next, step, offsets, flags);
}

} // namespace vm
