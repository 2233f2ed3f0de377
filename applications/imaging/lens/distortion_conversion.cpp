/*
 * Turns a camera's lens distortion into matching lists of undistorted and distorted points, and
 * fits a division coefficient or three radial coefficients to such lists. buildDistortionGrid
 * inverts the model at nine anchors only, blends the undistorted points from them and sends the
 * whole set through distortGridPoints. The pairs therefore follow the forward model even where an
 * anchor's inversion stopped early or was pulled inward. The fits read nothing but the two point
 * lists, so they need not know the source model. No state is kept between calls; results go into
 * the caller's buffers.
 */
#include "applications/imaging/lens/distortion_conversion.h"

#include "applications/core/math/matrix.h"
#include "applications/imaging/lens/distortion_inversion.h"
#include "applications/imaging/lens/lens_projection.h"
#include "applications/numerics/polynomial_roots.h"

#include <cmath>

namespace vm {

namespace {

// The reference camera of the distorted grid: focal 1, no principal point,
// aspect 1, no skew, the source's distortion values.
CameraIntrinsics unitCamera(const CameraIntrinsics& k)
{
    // Copying the whole record first carries k1 to k4, p1 and p2 over; the form fields are then
    // neutralised, so projecting with this camera applies distortion alone.
    CameraIntrinsics unit = k;
    unit.focal = 1.0;
    unit.cx = 0.0;
    unit.cy = 0.0;
    unit.aspect = 1.0;
    unit.skew = 0.0;
    return unit;
}

// Removes aspect and skew from a point of the full intrinsic form (an
// aspect of 0 is not divided by).
DistortionGridPoint removeAspectAndSkew(const CameraIntrinsics& k, DistortionGridPoint p)
{
    // y has to be corrected first because the skew term uses the corrected value: aspect 2, skew
    // 0.1 and p = (1, 4) give y = 2, then x = 1 - 0.1 * 2 = 0.8.
    const double y = p.y * safeReciprocal(k.aspect);
    return {p.x - k.skew * y, y};
}

// Inverts a Brown model for a point already in focal 1 form. The output is seeded with the input,
// so a model without a case here comes back unchanged.
DistortionGridPoint newtonInverse(std::uint32_t model, const CameraIntrinsics& k, DistortionGridPoint n)
{
    const double in[2] = {n.x, n.y};
    double out[2] = {n.x, n.y};
    switch (model) {
    case kDistortionBrown3:
        undistortPointNewton3(k.k1, k.k2, k.k3, in, out, kUndistortTolerance);
        break;
    case kDistortionBrown4:
        undistortPointNewton4(k.k1, k.k2, k.k3, k.k4, in, out, kUndistortTolerance);
        break;
    case kDistortionBrown3T2:
        undistortPointNewton3T2(k.k1, k.k2, k.k3, k.p1, k.p2, in, out, kUndistortTolerance);
        break;
    case kDistortionBrown4T2:
        undistortPointNewton4T2(k.k1, k.k2, k.k3, k.k4, k.p1, k.p2, in, out, kUndistortTolerance);
        break;
    default:
        break;
    }
    return {out[0], out[1]};
}

// One anchor of the rectangle (image units) to its undistorted position with
// focal 1 and principal point 0.
DistortionGridPoint undistortAnchor(std::uint32_t model, const CameraIntrinsics& k, DistortionGridPoint p,
                                    double monotonicRadius)
{
    const double inverseFocal = safeReciprocal(k.focal);
    switch (model) {
    case kDistortionNone:
        return {p.x * inverseFocal, p.y * inverseFocal};
    case kDistortionDivision: {
        // n / (1 + lambda |n|^2) with n = p / f, written without dividing by f.
        const double denominator = k.focal * k.focal + k.k1 * (p.x * p.x + p.y * p.y);
        if (denominator == 0.0)
            return {k.focal * p.x, k.focal * p.y};
        // With focal 2, k1 = 0.25 and p = (2, 0) the denominator is 4 + 0.25 * 4 = 5 and x is 4 /
        // 5 = 0.8, the same as n = 1 divided by 1.25.
        return {k.focal * p.x / denominator, k.focal * p.y / denominator};
    }
    case kDistortionBrown3: {
        const DistortionGridPoint n{(p.x - k.cx) * inverseFocal, (p.y - k.cy) * inverseFocal};
        DistortionGridPoint u = newtonInverse(model, k, n);
        // Beyond the monotonic radius the inversion has no solution and the
        // Newton steps wander; pulling the anchor onto that circle keeps
        // the outer rows from folding over.
        const double r2 = u.x * u.x + u.y * u.y;
        if (r2 > monotonicRadius * monotonicRadius) {
            // Both coordinates take the same scale, so the direction from the centre survives:
            // radius 1.5 and u = (3, 4) give 1.5 / 5 = 0.3 and the point (0.9, 1.2).
            const double scale = monotonicRadius / std::sqrt(r2);
            u = {u.x * scale, u.y * scale};
        }
        return u;
    }
    case kDistortionBrown4:
        return newtonInverse(model, k, {(p.x - k.cx) * inverseFocal, (p.y - k.cy) * inverseFocal});
    default: {
        // Tangential models undo the full intrinsic form. This y is free of aspect but still
        // multiplied by the focal length, which is why the skew below is scaled by inverseFocal
        // before it meets y.
        const double y = (p.y - k.cy) * safeReciprocal(k.aspect);
        const DistortionGridPoint n{(p.x - (k.skew * inverseFocal) * y - k.cx) * inverseFocal, y * inverseFocal};
        return newtonInverse(model, k, n);
    }
    }
}

} // namespace

HRESULT buildDistortionGrid(std::uint32_t model, const CameraIntrinsics& intrinsics, const double lower[2],
                            const double upper[2], DistortionGrid& grid)
{
    if (model > kLastConvertibleDistortion)
        return E_INVALIDARG;
    // Stays 0 for the other models; undistortAnchor reads it in the Brown3 case only.
    double monotonicRadius = 0.0;
    if (model == kDistortionBrown3)
        maxMonotonicRadius(intrinsics.k1, intrinsics.k2, intrinsics.k3, &monotonicRadius);

    const double xs[3] = {lower[0], (lower[0] + upper[0]) / 2.0, upper[0]};
    const double ys[3] = {lower[1], (lower[1] + upper[1]) / 2.0, upper[1]};
    DistortionGridPoint anchors[3][3]; // [column][row]
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            anchors[i][j] = undistortAnchor(model, intrinsics, {xs[i], ys[j]}, monotonicRadius);

    struct Quadrant {
        int column, row, firstP, firstQ;
    };
    // A first index of 1 skips the edge that an earlier quadrant has already stored, giving 16 +
    // 12 + 12 + 9 = 49 points. A changed start value would break the match with
    // kDistortionGridPoints and overrun or underfill the half.
    static constexpr Quadrant kQuadrants[4] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}};
    DistortionGridPoint* u = grid.undistorted();
    std::uint32_t next = 0;
    for (const Quadrant& quadrant : kQuadrants) {
        const DistortionGridPoint& a00 = anchors[quadrant.column][quadrant.row];
        const DistortionGridPoint& a10 = anchors[quadrant.column + 1][quadrant.row];
        const DistortionGridPoint& a11 = anchors[quadrant.column + 1][quadrant.row + 1];
        const DistortionGridPoint& a01 = anchors[quadrant.column][quadrant.row + 1];
        for (int p = quadrant.firstP; p <= 3; ++p)
            for (int q = quadrant.firstQ; q <= 3; ++q) {
                const double s = p / 3.0, t = q / 3.0;
                // The weights sum to 1. For p = 1, q = 2 they are w00 = 2/9, w10 = 1/9, w11 = 2/9
                // and w01 = 4/9.
                const double w00 = (1.0 - t) * (1.0 - s), w10 = (1.0 - t) * s, w11 = t * s, w01 = t * (1.0 - s);
                u[next++] = {w00 * a00.x + w10 * a10.x + w11 * a11.x + w01 * a01.x,
                             w00 * a00.y + w10 * a10.y + w11 * a11.y + w01 * a01.y};
            }
    }
    // The distorted half starts as a copy because distortGridPoints works in place and U must
    // survive as the other half of each pair.
    DistortionGridPoint* d = grid.distorted();
    for (std::uint32_t k = 0; k < kDistortionGridPoints; ++k)
        d[k] = u[k];
    return distortGridPoints(model, intrinsics, d, kDistortionGridPoints);
}

HRESULT distortGridPoints(std::uint32_t model, const CameraIntrinsics& intrinsics, DistortionGridPoint* points,
                          std::uint32_t count)
{
    if (model > kLastConvertibleDistortion)
        return E_INVALIDARG;
    const CameraIntrinsics& k = intrinsics;
    const CameraIntrinsics unit = unitCamera(intrinsics);
    for (std::uint32_t i = 0; i < count; ++i) {
        DistortionGridPoint& p = points[i];
        // The ray and the squared radius are taken before p is overwritten at the end of the loop
        // body. Since out also starts as p, the model without distortion passes points through.
        const double ray[3] = {p.x, p.y, 1.0};
        const double s = p.x * p.x + p.y * p.y;
        double out[2] = {p.x, p.y};
        switch (model) {
        case kDistortionDivision:
            projectDivisionFocal(unit, ray, out);
            break;
        case kDistortionBrown3: {
            const double factor = 1.0 + k.k1 * s + k.k2 * s * s + k.k3 * s * s * s;
            out[0] = p.x * factor;
            out[1] = p.y * factor;
            break;
        }
        case kDistortionBrown4: {
            const double factor = 1.0 + k.k1 * s + k.k2 * s * s + k.k3 * s * s * s + k.k4 * s * s * s * s;
            out[0] = p.x * factor;
            out[1] = p.y * factor;
            break;
        }
        case kDistortionBrown3T2:
            projectBrown3T2FullK(unit, ray, out);
            break;
        case kDistortionBrown4T2:
            projectBrown4T2FullK(unit, ray, out);
            break;
        default:
            break;
        }
        p = {out[0], out[1]};
    }
    return S_OK;
}

HRESULT undistortGridPoints(std::uint32_t model, const CameraIntrinsics& intrinsics, DistortionGridPoint* points,
                            std::uint32_t count)
{
    if (model > kLastConvertibleDistortion)
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < count; ++i) {
        DistortionGridPoint& p = points[i];
        switch (model) {
        case kDistortionNone:
            break;
        case kDistortionDivision: {
            // The radius here is that of the distorted input: k1 = 0.25 and p = (1, 0) give 1 /
            // 1.25 = 0.8.
            const double denominator = 1.0 + intrinsics.k1 * (p.x * p.x + p.y * p.y);
            if (denominator != 0.0)
                p = {p.x / denominator, p.y / denominator};
            break;
        }
        case kDistortionBrown3:
        case kDistortionBrown4:
            p = newtonInverse(model, intrinsics, p);
            break;
        default:
            // Points for the tangential models are expected to carry aspect and skew still; the
            // radial cases above take them as free of both.
            p = newtonInverse(model, intrinsics, removeAspectAndSkew(intrinsics, p));
            break;
        }
    }
    return S_OK;
}

void fitDivisionCoefficient(const DistortionGridPoint* distorted, const DistortionGridPoint* undistorted,
                            std::uint32_t count, CameraIntrinsics& out)
{
    // From D = U (1 + lambda |D|^2), taking the dot product with U gives D.U - |U|^2 = lambda
    // |D|^2 |U|^2, and both sides are summed over the pairs. One pair D = (1, 0), U = (0.8, 0)
    // gives (0.8 - 0.64) / 0.64 = 0.25.
    double dotSum = 0.0, undistortedSum = 0.0, productSum = 0.0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const DistortionGridPoint& d = distorted[i];
        const DistortionGridPoint& u = undistorted[i];
        const double uu = u.x * u.x + u.y * u.y;
        dotSum += d.x * u.x + d.y * u.y;
        undistortedSum += uu;
        productSum += (d.x * d.x + d.y * d.y) * uu;
    }
    // A grid without distortion or a degenerate rectangle leaves nothing to
    // fit; a division by 0 would write an infinity or NaN into the camera.
    double lambda = 0.0;
    // A NaN sum passes this test, so the finite check below is what turns it into 0.
    if (productSum != 0.0)
        lambda = (dotSum - undistortedSum) / productSum;
    out.k1 = std::isfinite(lambda) ? lambda : 0.0;
}

// The undistorted list comes first here but second in fitDivisionCoefficient. Both have the same
// type, so swapped arguments compile without complaint. Only point lengths enter the fit, so any
// change of direction between U and D is ignored.
void fitRadialCoefficients(const DistortionGridPoint* undistorted, const DistortionGridPoint* distorted,
                           std::uint32_t count, CameraIntrinsics& out)
{
    Matrix3 normal{};
    Vector3 rhs{0.0, 0.0, 0.0};
    double powers[8] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        const DistortionGridPoint& u = undistorted[i];
        const DistortionGridPoint& d = distorted[i];
        const double s = u.x * u.x + u.y * u.y;
        const double dd = d.x * d.x + d.y * d.y;
        // This is (|D| - |U|) times the k1 basis term |U| s, written with one square root. For s =
        // 1 and |D| = 1.1 it is sqrt(1.21) - 1 = 0.1.
        const double g = s * (std::sqrt(dd * s) - s);
        double power = s * s * s;
        for (int e = 3; e <= 7; ++e) {
            powers[e] += power;
            power *= s;
        }
        rhs.x += g;
        rhs.y += g * s;
        rhs.z += g * s * s;
    }
    // The basis terms are |U| s, |U| s^2 and |U| s^3, so the product of terms r and c is s^(3 + r
    // + c). Five power sums, s^3 to s^7, therefore fill all nine entries; the middle one is the
    // sum of s^5.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            normal.m[3 * r + c] = powers[3 + r + c];
    // Starting from 0 means a solve that writes nothing yields zero coefficients.
    Vector3 k{0.0, 0.0, 0.0};
    solveSymmetric3x3(normal, rhs, k);
    out.k1 = std::isfinite(k.x) ? k.x : 0.0;
    out.k2 = std::isfinite(k.y) ? k.y : 0.0;
    out.k3 = std::isfinite(k.z) ? k.z : 0.0;
}

} // namespace vm
