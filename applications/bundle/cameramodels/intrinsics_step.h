// The intrinsic part of a camera update: each free intrinsic group of the
// model, in list order (focal, skew, aspect, principal point, distortion),
// takes its values from the step at its block offset. The focal length is
// held at 0.1 or above; the distortion block's values go to the model's
// coefficients in order k1..kn, then p1, p2 (brown3 with tangential terms
// skips k4). Values of fixed or absent groups are not written.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "applications/imaging/lens/camera_intrinsics.h"

#include <cstdint>

namespace vm {

// The smallest focal length a step may leave.
inline constexpr double kMinimumFocal = 0.1;

// Groups of each intrinsic form and distortion (0 for the depth models,
// whose form is 3 with no distortion).
constexpr bool formHasFocal(std::uint32_t form)
{
    return form == kFormFocal || form == kFormFocalCentre || form == kFormFullK;
}
constexpr bool formHasSkewAspect(std::uint32_t form) { return form == kFormFullK; }
constexpr bool formHasCentre(std::uint32_t form) { return form == kFormFocalCentre || form == kFormFullK; }
constexpr std::uint32_t distortionCoefficientCount(std::uint32_t d)
{
    return d == kDistortionDivision   ? 1
           : d == kDistortionBrown3   ? 3
           : d == kDistortionBrown4   ? 4
           : d == kDistortionBrown3T2 ? 5
           : d == kDistortionBrown4T2 ? 6
                                      : 0;
}

namespace intrinsics_detail {
inline double* coefficient(CameraIntrinsics& k, std::uint32_t distortion, std::uint32_t i)
{
    double* const radial[4] = {&k.k1, &k.k2, &k.k3, &k.k4};
    const std::uint32_t n = distortion == kDistortionBrown4 || distortion == kDistortionBrown4T2 ? 4
                            : distortion == kDistortionDivision                                  ? 1
                                                                                                 : 3;
    if (i < n)
        return radial[i];
    return i == n ? &k.p1 : &k.p2;
}
} // namespace intrinsics_detail

template <CameraModelCode Code>
std::uint32_t updateIntrinsicsFromStep(const CameraIntrinsics& source, CameraIntrinsics& destination,
                                       const double* step, const std::uint32_t* offsets, std::uint32_t flags)
{
    constexpr std::uint32_t form = cameraModelForm(Code);
    constexpr std::uint32_t distortion = cameraModelDistortion(Code);
    std::uint32_t used = 0;
    if (formHasFocal(form) && !(flags & kFixFocal)) {
        const double f = source.focal + step[offsets[used++]];
        destination.focal = f < kMinimumFocal ? kMinimumFocal : f;
    }
    if (formHasSkewAspect(form) && !(flags & kFixSkew))
        destination.skew = source.skew + step[offsets[used++]];
    if (formHasSkewAspect(form) && !(flags & kFixAspect))
        destination.aspect = source.aspect + step[offsets[used++]];
    if (formHasCentre(form) && !(flags & kFixPrincipalPoint)) {
        const std::uint32_t o = offsets[used++];
        destination.cx = source.cx + step[o];
        destination.cy = source.cy + step[o + 1];
    }
    if (distortionCoefficientCount(distortion) > 0 && !(flags & kFixDistortion)) {
        const std::uint32_t o = offsets[used++];
        CameraIntrinsics& d = destination;
        CameraIntrinsics s = source;
        for (std::uint32_t i = 0; i < distortionCoefficientCount(distortion); ++i)
            *intrinsics_detail::coefficient(d, distortion, i) = *intrinsics_detail::coefficient(s, distortion, i) +
                                                                step[o + i];
    }
    return used;
}

} // namespace vm
