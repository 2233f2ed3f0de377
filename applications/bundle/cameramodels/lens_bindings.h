// The lens bindings of the focal-only and division camera models: how their
// observation kernels project a camera-space point q = (X, Y, Z) and which
// intrinsic columns they add after the pose.
//
//   FocalPinholeBinding<true>  0x000: u = f X / Z, v = f Y / Z; focal column
//   FocalPinholeBinding<false> 0x300: the same with the focal length held
//   DivisionFocalBinding<true>  0x001: focal column, then lambda
//   DivisionFocalBinding<false> 0x301: lambda only
//   DivisionFullKBinding        0x201: the intrinsic matrix held, lambda only
//
// A division binding's cost projection is the shared lens projector; its
// Jacobians come from the lens model with exact derivatives. The two agree
// to rounding. 1 / Z is taken as 1 where Z is exactly 0.
#pragma once

#include "applications/bundle/solver/bundle_records.h"
#include "applications/bundle/solver/lens_models.h"
#include "applications/imaging/camera/lens_projection.h"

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
