/*
 * Converts lens distortion by sampling rather than by formula: a calibration is turned into pairs
 * of ideal and distorted grid points and the target model is fitted to them, so the result is an
 * approximation. Coefficient sets are compared exactly, without a tolerance. The image scale is a
 * separate calculation from image size, pixel scale and allowed error.
 */
#include "applications/alignment/engine/camera_model.h"

#include "applications/imaging/lens/distortion_conversion.h"

#include <algorithm>
#include <cmath>

namespace vm {
namespace {

constexpr std::uint32_t kRadialCount[6] = {0, 1, 3, 4, 3, 4};

} // namespace

HRESULT convertDistortion(const CameraIntrinsics& calibration, std::uint32_t sourceModel, std::uint32_t targetModel,
                          double out[6])
{
    const std::uint32_t source = cameraModelDistortion(sourceModel);
    const std::uint32_t target = cameraModelDistortion(targetModel);
    if (source > kLastConvertibleDistortion)
        return E_INVALIDARG;
    CameraIntrinsics sampled = calibration;
    sampled.cx = 0.0;
    sampled.cy = 0.0;
    const double lower[2] = {-0.5, -0.5};
    const double upper[2] = {0.5, 0.5};
    DistortionGrid grid;
    VM_RETURN_IF_FAILED(buildDistortionGrid(source, sampled, lower, upper, grid));
    // Cleared only after the source has been sampled: a failed source leaves out untouched, while
    // an unsupported target returns zeros along with its error.
    for (int i = 0; i < 6; ++i)
        out[i] = 0.0;
    if (target > kLastConvertibleDistortion)
        return E_UNEXPECTED;
    if (target == kDistortionNone)
        return S_OK;
    CameraIntrinsics fitted{};
    // The division model is fitted from distorted to ideal points and the radial models the other
    // way round, hence the swapped arguments.
    if (target == kDistortionDivision)
        fitDivisionCoefficient(grid.distorted(), grid.undistorted(), kDistortionGridPoints, fitted);
    else
        fitRadialCoefficients(grid.undistorted(), grid.distorted(), kDistortionGridPoints, fitted);
    out[0] = fitted.k1;
    out[1] = fitted.k2;
    out[2] = fitted.k3;
    return S_OK;
}

bool equalDistortion(const double a[6], const double b[6], std::uint32_t model)
{
    const std::uint32_t index = cameraModelDistortion(model);
    if (index > kLastConvertibleDistortion)
        return false;
    for (std::uint32_t i = 0; i < kRadialCount[index]; ++i)
        if (!(a[i] == b[i]))
            return false;
    if (index == kDistortionBrown3T2 || index == kDistortionBrown4T2)
        return a[4] == b[4] && a[5] == b[5];
    return true;
}

double imageSamplingScale(ISfmInput* input, float downscale, double limitFactor, double errorPixels)
{
    std::uint32_t w = 0, h = 0;
    if (!input || FAILED(input->getSize(&w, &h)))
        return 0.0;
    const double longest = static_cast<double>(static_cast<float>(std::max(w, h)) / downscale);
    double pixelScale = input->getScale();
    if (!(pixelScale > 0.0) || !std::isfinite(pixelScale))
        pixelScale = 1.0;
    // With longest 4000, limitFactor 0.0001 and errorPixels 2, a pixelScale of 1 gives t = 0.4,
    // raised to 2, and the result 4000; a pixelScale of 0.00005 gives t = 8000 and the result 1.
    double t = limitFactor * longest / pixelScale;
    if (!(t > errorPixels))
        t = errorPixels;
    return errorPixels * longest / t;
}

} // namespace vm
