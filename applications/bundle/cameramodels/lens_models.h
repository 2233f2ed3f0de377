// Lens models with exact derivatives: a camera-space point P = (X, Y, Z) to
// a normalised image point through one intrinsic form and one distortion
// model, with the 2 x 3 Jacobian with respect to P and one Jacobian column
// per free intrinsic parameter. The camera-model kernels call them once per
// observation and chain the point Jacobian with the pose Jacobians.
//
// Every model but the normalised Brown3 lens works in homogeneous form: the
// distortion gives H = (H1, H2, H3) with dH/dP, the only division is
// w = 1 / H3 (1 where H3 is exactly 0), and the intrinsic map is applied
// with w. Intrinsic columns come in a fixed order: focal, skew, aspect, cx,
// cy, then the distortion coefficients (lambda; or k1..kn, p1, p2); a column
// is written only when its parameter is free in the model and its fixFlags
// bit is clear. Forms 2 and 3 (0x200, 0x201, 0x301) hold the intrinsic
// matrix fixed and write no matrix column whatever the flags.
//
// Pure, inline, no allocation; callers pass room for 11 columns.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/imaging/lens/lens_projection.h"

#include <cmath>
#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kMaxLensColumns = 11;

namespace lens_detail {

// H, dH/dP (row-major) and dH/dq for each distortion coefficient q in
// column order.
struct Homogeneous {
    double h[3];
    double dh[9];
    double dq[6][3];
    std::uint32_t coefficientCount;
};

constexpr std::uint32_t radialCount(std::uint32_t d)
{
    return d == kDistortionBrown3 || d == kDistortionBrown3T2   ? 3
           : d == kDistortionBrown4 || d == kDistortionBrown4T2 ? 4
                                                                : 0;
}
constexpr bool hasTangential(std::uint32_t d) { return d == kDistortionBrown3T2 || d == kDistortionBrown4T2; }

template <std::uint32_t Distortion>
inline void distort(const CameraIntrinsics& k, const double p[3], Homogeneous& out)
{
    const double x = p[0], y = p[1], z = p[2];
    if constexpr (Distortion == kDistortionNone) {
        out.h[0] = x;
        out.h[1] = y;
        out.h[2] = z;
        for (int i = 0; i < 9; ++i)
            out.dh[i] = (i % 4 == 0) ? 1.0 : 0.0;
        out.coefficientCount = 0;
    } else if constexpr (Distortion == kDistortionDivision) {
        const double lambda = k.k1;
        const double s = x * x + y * y;
        const double delta = z * z - 4.0 * lambda * s;
        // sgn(0) = 0: at Z = 0 a positive delta (lambda < 0) still has
        // sigma = 0, which the derivatives divide by; that point is taken
        // as beyond the model's range like delta <= 0.
        const double sigma = delta > 0.0 ? (z > 0.0 ? std::sqrt(delta) : z < 0.0 ? -std::sqrt(delta) : 0.0) : 0.0;
        out.h[0] = 2.0 * x;
        out.h[1] = 2.0 * y;
        out.dh[0] = 2.0, out.dh[1] = 0.0, out.dh[2] = 0.0;
        out.dh[3] = 0.0, out.dh[4] = 2.0, out.dh[5] = 0.0;
        out.dq[0][0] = 0.0;
        out.dq[0][1] = 0.0;
        if (sigma != 0.0) {
            out.h[2] = z + sigma;
            out.dh[6] = -4.0 * lambda * x / sigma;
            out.dh[7] = -4.0 * lambda * y / sigma;
            out.dh[8] = 1.0 + z / sigma;
            out.dq[0][2] = -2.0 * s / sigma;
        } else {
            out.h[2] = z;
            out.dh[6] = 0.0;
            out.dh[7] = 0.0;
            out.dh[8] = 1.0;
            out.dq[0][2] = 0.0;
        }
        out.coefficientCount = 1;
    } else {
        constexpr std::uint32_t n = radialCount(Distortion);
        const double c[5] = {1.0, k.k1, k.k2, k.k3, k.k4};
        const double s = x * x + y * y;
        double zp[n + 1], sp[n + 1]; // (Z^2)^i and S^i
        zp[0] = sp[0] = 1.0;
        for (std::uint32_t i = 1; i <= n; ++i) {
            zp[i] = zp[i - 1] * (z * z);
            sp[i] = sp[i - 1] * s;
        }
        // A = sum c_i S^i Z^(2(n-i)) = Z^(2n) L.
        double a = 0.0, dads = 0.0, dadz = 0.0;
        for (std::uint32_t i = 0; i <= n; ++i) {
            a += c[i] * sp[i] * zp[n - i];
            if (i > 0)
                dads += i * c[i] * sp[i - 1] * zp[n - i];
            if (i < n)
                dadz += c[i] * sp[i] * 2.0 * (n - i) * z * zp[n - i - 1];
        }
        out.h[0] = x * a;
        out.h[1] = y * a;
        out.h[2] = z * zp[n];
        out.dh[0] = a + x * dads * 2.0 * x;
        out.dh[1] = x * dads * 2.0 * y;
        out.dh[2] = x * dadz;
        out.dh[3] = y * dads * 2.0 * x;
        out.dh[4] = a + y * dads * 2.0 * y;
        out.dh[5] = y * dadz;
        out.dh[6] = 0.0;
        out.dh[7] = 0.0;
        out.dh[8] = (2.0 * n + 1.0) * zp[n];
        for (std::uint32_t i = 1; i <= n; ++i) {
            out.dq[i - 1][0] = x * sp[i] * zp[n - i];
            out.dq[i - 1][1] = y * sp[i] * zp[n - i];
            out.dq[i - 1][2] = 0.0;
        }
        out.coefficientCount = n;
        if constexpr (hasTangential(Distortion)) {
            const double p1 = k.p1, p2 = k.p2;
            const double zt = z * zp[n - 1]; // Z^(2n-1)
            const double dzt = (2.0 * n - 1.0) * zp[n - 1];
            const double tx = p1 * (s + 2.0 * x * x) + 2.0 * p2 * x * y;
            const double ty = p2 * (s + 2.0 * y * y) + 2.0 * p1 * x * y;
            out.h[0] += zt * tx;
            out.h[1] += zt * ty;
            out.dh[0] += zt * (6.0 * p1 * x + 2.0 * p2 * y);
            out.dh[1] += zt * (2.0 * p1 * y + 2.0 * p2 * x);
            out.dh[2] += dzt * tx;
            out.dh[3] += zt * (2.0 * p2 * x + 2.0 * p1 * y);
            out.dh[4] += zt * (6.0 * p2 * y + 2.0 * p1 * x);
            out.dh[5] += dzt * ty;
            out.dq[n][0] = zt * (s + 2.0 * x * x);
            out.dq[n][1] = zt * 2.0 * x * y;
            out.dq[n][2] = 0.0;
            out.dq[n + 1][0] = zt * 2.0 * x * y;
            out.dq[n + 1][1] = zt * (s + 2.0 * y * y);
            out.dq[n + 1][2] = 0.0;
            out.coefficientCount = n + 2;
        }
    }
}

} // namespace lens_detail

// The lens model of a camera-model code (its low 16 bits: intrinsic form and
// distortion). 0x000 and 0x300 have none: their kernels project inline.
template <CameraModelCode Code>
struct LensModel {
    static constexpr std::uint32_t kForm = cameraModelForm(Code);
    static constexpr std::uint32_t kDistortion = cameraModelDistortion(Code);
    static constexpr bool kFullK = kForm == kFormFullK || kForm == kFormFullKFixed;
    static constexpr bool kCentre = kForm == kFormFocalCentre;
    // Which intrinsic matrix values are parameters of the model.
    static constexpr bool kFocalColumn = kForm == kFormFocal || kForm == kFormFocalCentre || kForm == kFormFullK;
    static constexpr bool kSkewAspectColumns = kForm == kFormFullK;
    static constexpr bool kCentreColumns = kForm == kFormFocalCentre || kForm == kFormFullK;
    // The most intrinsic columns the model writes (every flag clear).
    static constexpr std::uint32_t kColumnCount = (kFocalColumn ? 1u : 0u) + (kSkewAspectColumns ? 2u : 0u) +
                                                  (kCentreColumns ? 2u : 0u) +
                                                  (kDistortion == kDistortionDivision ? 1u : 0u) +
                                                  lens_detail::radialCount(kDistortion) +
                                                  (lens_detail::hasTangential(kDistortion) ? 2u : 0u);

    // Projection, its 2 x 3 point Jacobian and the step-4 matrix d(u,v)/dH.
    static void project(const CameraIntrinsics& k, const double p[3], lens_detail::Homogeneous& hg, double uv[2],
                        double dudh[6], double jacobian[6], double& w)
    {
        lens_detail::distort<kDistortion>(k, p, hg);
        const double* h = hg.h;
        w = safeReciprocal(h[2]);
        const double f = k.focal;
        if constexpr (kFullK) {
            uv[0] = (f * h[0] + k.skew * h[1] + k.cx * h[2]) * w;
            uv[1] = (f * k.aspect * h[1] + k.cy * h[2]) * w;
            dudh[0] = f * w, dudh[1] = k.skew * w, dudh[2] = (k.cx - uv[0]) * w;
            dudh[3] = 0.0, dudh[4] = f * k.aspect * w, dudh[5] = (k.cy - uv[1]) * w;
        } else {
            uv[0] = f * h[0] * w;
            uv[1] = f * h[1] * w;
            if constexpr (kCentre) {
                uv[0] += k.cx;
                uv[1] += k.cy;
            }
            dudh[0] = f * w, dudh[1] = 0.0, dudh[2] = -f * h[0] * w * w;
            dudh[3] = 0.0, dudh[4] = f * w, dudh[5] = -f * h[1] * w * w;
        }
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                jacobian[3 * r + c] = dudh[3 * r] * hg.dh[c] + dudh[3 * r + 1] * hg.dh[3 + c] +
                                      dudh[3 * r + 2] * hg.dh[6 + c];
    }

    // The image point alone, through the same projection.
    static void projectPoint(const CameraIntrinsics& k, const double p[3], double uv[2])
    {
        lens_detail::Homogeneous hg;
        double dudh[6], jacobian[6], w;
        project(k, p, hg, uv, dudh, jacobian, w);
    }

    static void projectWithJacobian(const CameraIntrinsics& k, const double p[3], double uv[2], double jacobian[6])
    {
        lens_detail::Homogeneous hg;
        double dudh[6], w;
        project(k, p, hg, uv, dudh, jacobian, w);
    }

    // Writes the image point, the point Jacobian and the free intrinsic
    // columns (2 doubles each, one after another); returns their number.
    static std::uint32_t intrinsicsJacobian(const CameraIntrinsics& k, const double p[3], std::uint32_t flags,
                                            double uv[2], double jacobian[6], double* columns)
    {
        lens_detail::Homogeneous hg;
        double dudh[6], w;
        project(k, p, hg, uv, dudh, jacobian, w);
        const double xd = hg.h[0] * w;
        const double yd = hg.h[1] * w;
        std::uint32_t n = 0;
        auto put = [&](double du, double dv) {
            columns[2 * n] = du;
            columns[2 * n + 1] = dv;
            ++n;
        };
        if (kFocalColumn && !(flags & kFixFocal))
            put(xd, kFullK ? k.aspect * yd : yd);
        if (kSkewAspectColumns && !(flags & kFixSkew))
            put(yd, 0.0);
        if (kSkewAspectColumns && !(flags & kFixAspect))
            put(0.0, k.focal * yd);
        if (kCentreColumns && !(flags & kFixPrincipalPoint)) {
            put(1.0, 0.0);
            put(0.0, 1.0);
        }
        if (!(flags & kFixDistortion))
            for (std::uint32_t q = 0; q < hg.coefficientCount; ++q) {
                const double* d = hg.dq[q];
                put(dudh[0] * d[0] + dudh[1] * d[1] + dudh[2] * d[2], dudh[3] * d[0] + dudh[4] * d[1] + dudh[5] * d[2]);
            }
        return n;
    }
};

using PinholeFullKLens = LensModel<0x400>;
using PinholeFocalCentreLens = LensModel<0x100>;
using DivisionFocalLens = LensModel<0x001>;
using DivisionFocalCentreLens = LensModel<0x101>;
using BrownFocalCentreLens = LensModel<0x102>;
using Brown4FocalCentreLens = LensModel<0x103>;
using DivisionFullKLens = LensModel<0x401>;

// The normalised Brown3 lens of the rig-mounted brown3 code: divides by Z
// first (w = 1 / Z, 1 where Z is exactly 0), then u = x f L + cx with
// L = 1 + k1 r^2 + k2 r^4 + k3 r^6.
void projectBrownRigPoint(const CameraIntrinsics& k, const double p[3], double uv[2], double jacobian[6]);
// The same image point without the Jacobian, from the same evaluation.
void brownRigImagePoint(const CameraIntrinsics& k, const double p[3], double uv[2]);
// Its intrinsic columns f, cx, cy, k1, k2, k3 under the flags; note the
// argument order. Returns the column count (0..6).
std::uint32_t projectBrownWithJacobianRig(const CameraIntrinsics& k, const double p[3], double uv[2],
                                          std::uint32_t flags, double jacobian[6], double* columns);

// The lens of any code that has one (0x01000102 gets the normalised Brown3
// lens, other rig codes the lens of their free code); false, writing
// nothing, for a code without a lens model.
bool lensIntrinsicsJacobian(CameraModelCode code, const CameraIntrinsics& k, const double p[3], std::uint32_t flags,
                            double uv[2], double jacobian[6], double* columns, std::uint32_t* columnCount);

} // namespace vm
