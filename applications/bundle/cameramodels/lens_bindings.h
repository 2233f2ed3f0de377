// The lens bindings of the camera models with observation kernels: how
// their kernels project a camera-space point q = (X, Y, Z) and which
// intrinsic columns they add after the pose.
//
//   FocalPinholeBinding<true>  0x000: u = f X / Z, v = f Y / Z; focal column
//   FocalPinholeBinding<false> 0x300: the same with the focal length held
//   FocalCentrePinholeBinding  0x100: u = f X / Z + cx, v = f Y / Z + cy;
//                              focal, cx, cy
//   DivisionFocalBinding<true>  0x001: focal column, then lambda
//   DivisionFocalBinding<false> 0x301: lambda only
//   DivisionFullKBinding        0x201: the intrinsic matrix held, lambda only
//   LensModelBinding<0x101>     focal, cx, cy, lambda
//   LensModelBinding<0x102>     focal, cx, cy, k1, k2, k3
//   LensModelBinding<0x103>     focal, cx, cy, k1, k2, k3, k4
//   LensModelBinding<0x104>     focal, cx, cy, k1, k2, k3, p1, p2
//   LensModelBinding<0x105>     focal, cx, cy, k1, k2, k3, k4, p1, p2
//   LensModelBinding<0x400>     focal, skew, aspect, cx, cy (point, camera
//                               and export kernels; its cost kernels are
//                               0x200's)
//   LensModelBinding<0x401>     focal, skew, aspect, cx, cy, lambda
//   LensModelBinding<0x402>     focal, skew, aspect, cx, cy, k1, k2, k3
//   LensModelBinding<0x403>     focal, skew, aspect, cx, cy, k1, k2, k3, k4
//   LensModelBinding<0x404>     focal, skew, aspect, cx, cy, k1, k2, k3, p1, p2
//   LensModelBinding<0x405>     focal, skew, aspect, cx, cy, k1 .. k4, p1, p2
//   RigBrownFocalCentreBinding  0x01000102: the normalised Brown3 lens, which
//                               divides by Z first; focal, cx, cy, k1 .. k3
//
// The focal-and-centre lenses read neither aspect nor skew and ignore their
// flags; the pinhole 0x400 has no coefficient and ignores the distortion
// flag.
//
// A distorting binding's cost projection is the shared lens projector (for
// 0x102 the lens model's own projection); its Jacobians come from the lens
// model with exact derivatives. The two agree to rounding. 1 / Z is taken as
// 1 where Z is exactly 0.
#pragma once

#include "applications/bundle/cameramodels/lens_models.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/imaging/lens/lens_projection.h"

#include <cstdint>

namespace vm {

template <bool FocalColumn>
struct FocalPinholeBinding {
    static constexpr std::uint32_t kMaxIntrinsicColumns = 1;

    static void project(const AdjustedCamera& c, const double q[3], double uv[2])
    {
        const double w = safeReciprocal(q[2]);
        const double f = c.intrinsics.focal;
        uv[0] = f * (q[0] * w);
        uv[1] = f * (q[1] * w);
    }
    static void projectWithJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6])
    {
        const double w = safeReciprocal(q[2]);
        const double f = c.intrinsics.focal;
        const double x = q[0] * w, y = q[1] * w;
        uv[0] = f * x;
        uv[1] = f * y;
        const double fw = f * w;
        j[0] = fw, j[1] = 0.0, j[2] = -fw * x;
        j[3] = 0.0, j[4] = fw, j[5] = -fw * y;
    }
    static std::uint32_t intrinsicsJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6],
                                            double* columns)
    {
        projectWithJacobian(c, q, uv, j);
        if (!FocalColumn || (c.fixFlags & kFixFocal))
            return 0;
        const double w = safeReciprocal(q[2]);
        columns[0] = q[0] * w;
        columns[1] = q[1] * w;
        return 1;
    }
};

// The pinhole with principal point, written inline for the projection and
// the point Jacobian; the camera blocks take the lens model's columns (f on
// x / Z, y / Z, then cx, cy) but keep the inline image point and point
// Jacobian, so every kernel of the model sees the same residual to the bit.
struct FocalCentrePinholeBinding {
    static constexpr std::uint32_t kMaxIntrinsicColumns = PinholeFocalCentreLens::kColumnCount;

    static void project(const AdjustedCamera& c, const double q[3], double uv[2])
    {
        const double w = safeReciprocal(q[2]);
        const CameraIntrinsics& k = c.intrinsics;
        uv[0] = k.focal * (w * q[0]) + k.cx;
        uv[1] = k.focal * (w * q[1]) + k.cy;
    }
    static void projectWithJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6])
    {
        const double w = safeReciprocal(q[2]);
        const CameraIntrinsics& k = c.intrinsics;
        const double x = w * q[0], y = w * q[1];
        uv[0] = k.focal * x + k.cx;
        uv[1] = k.focal * y + k.cy;
        const double fw = k.focal * w;
        j[0] = fw, j[1] = 0.0, j[2] = -fw * x;
        j[3] = 0.0, j[4] = fw, j[5] = -fw * y;
    }
    static std::uint32_t intrinsicsJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6],
                                            double* columns)
    {
        double lensPoint[2], lensJacobian[6];
        const std::uint32_t n = PinholeFocalCentreLens::intrinsicsJacobian(c.intrinsics, q, c.fixFlags, lensPoint,
                                                                           lensJacobian, columns);
        projectWithJacobian(c, q, uv, j);
        return n;
    }
};

// A model whose every intrinsic parameter is adjustable: the cost kernels
// project through `Project`, the other kernels through the lens model of
// the code, whose columns follow the camera's flags.
template <CameraModelCode Code, void (*Project)(const CameraIntrinsics&, const double*, double*)>
struct LensModelBinding {
    using Lens = LensModel<Code>;
    static constexpr std::uint32_t kMaxIntrinsicColumns = Lens::kColumnCount;

    static void project(const AdjustedCamera& c, const double q[3], double uv[2]) { Project(c.intrinsics, q, uv); }
    static void projectWithJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6])
    {
        Lens::projectWithJacobian(c.intrinsics, q, uv, j);
    }
    static std::uint32_t intrinsicsJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6],
                                            double* columns)
    {
        return Lens::intrinsicsJacobian(c.intrinsics, q, c.fixFlags, uv, j, columns);
    }
};

using DivisionFocalCentreBinding = LensModelBinding<0x101, projectDivisionCentre>;
// 0x102's cost kernels call the lens model's own projection, so its cost,
// block and export kernels share one formula.
using BrownFocalCentreBinding = LensModelBinding<0x102, BrownFocalCentreLens::projectPoint>;
using Brown4FocalCentreBinding = LensModelBinding<0x103, projectBrown4Centre>;
using DivisionFreeFullKBinding = LensModelBinding<0x401, projectDivisionFullK>;
using BrownFullKBinding = LensModelBinding<0x402, projectBrown3FullK>;
using BrownTangentialFocalCentreBinding = LensModelBinding<0x104, projectBrown3T2Centre>;
using Brown4TangentialFocalCentreBinding = LensModelBinding<0x105, projectBrown4T2Centre>;
using Brown4FullKBinding = LensModelBinding<0x403, projectBrown4FullK>;
using BrownTangentialFullKBinding = LensModelBinding<0x404, projectBrown3T2FullK>;
using Brown4TangentialFullKBinding = LensModelBinding<0x405, projectBrown4T2FullK>;
// 0x400 installs no cost kernels of its own (they are 0x200's): the lens
// model alone gives its point, camera and export kernels.
using PinholeFreeFullKBinding = LensModelBinding<0x400, PinholeFullKLens::projectPoint>;

// The rig-mounted Brown3 code's own lens: every kernel, the cost kernels
// included, evaluates the one image point of the normalised lens, the same
// the code's basic slots project with. Its radial columns stay listed (and
// non-zero off the axis) whatever the coefficients' values.
struct RigBrownFocalCentreBinding {
    static constexpr std::uint32_t kMaxIntrinsicColumns = 6;

    static void project(const AdjustedCamera& c, const double q[3], double uv[2])
    {
        brownRigImagePoint(c.intrinsics, q, uv);
    }
    static void projectWithJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6])
    {
        projectBrownRigPoint(c.intrinsics, q, uv, j);
    }
    static std::uint32_t intrinsicsJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6],
                                            double* columns)
    {
        return projectBrownWithJacobianRig(c.intrinsics, q, uv, c.fixFlags, j, columns);
    }
};

template <bool FocalColumn>
struct DivisionFocalBinding {
    static constexpr std::uint32_t kMaxIntrinsicColumns = 2;

    static void project(const AdjustedCamera& c, const double q[3], double uv[2])
    {
        projectDivisionFocal(c.intrinsics, q, uv);
    }
    static void projectWithJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6])
    {
        DivisionFocalLens::projectWithJacobian(c.intrinsics, q, uv, j);
    }
    static std::uint32_t intrinsicsJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6],
                                            double* columns)
    {
        const std::uint32_t flags = FocalColumn ? c.fixFlags : (c.fixFlags | kFixFocal);
        return DivisionFocalLens::intrinsicsJacobian(c.intrinsics, q, flags, uv, j, columns);
    }
};

struct DivisionFullKBinding {
    static constexpr std::uint32_t kMaxIntrinsicColumns = 1;

    static void project(const AdjustedCamera& c, const double q[3], double uv[2])
    {
        projectDivisionFullK(c.intrinsics, q, uv);
    }
    static void projectWithJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6])
    {
        DivisionFullKLens::projectWithJacobian(c.intrinsics, q, uv, j);
    }
    static std::uint32_t intrinsicsJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6],
                                            double* columns)
    {
        // The intrinsic matrix is held whatever the flags: lambda alone.
        const std::uint32_t flags = c.fixFlags | kFixFocal | kFixSkew | kFixAspect | kFixPrincipalPoint;
        return DivisionFullKLens::intrinsicsJacobian(c.intrinsics, q, flags, uv, j, columns);
    }
};

} // namespace vm
