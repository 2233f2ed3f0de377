/*
 * Turns an image's calibration prior into a weighted constraint for the bundle adjuster, and
 * checks a problem's indexes and links before it is solved. The two term builders first clear
 * fixed bits in the camera block where prior and current value differ, then weight the groups that
 * are left free and size a robust threshold from the number of points seen. The two add functions
 * run a builder and pass its terms on, or add nothing when it answers S_FALSE. Because the
 * builders write to the camera block, they have to run before that block is handed over as part of
 * the problem.
 */
#include "applications/alignment/registration/camera_priors.h"

#include "applications/bundle/records/robust_reweighting.h"
#include "applications/core/base/object_model.h"

#include <cmath>
#include <cstring>

namespace vm {
namespace {

constexpr std::uint32_t kAllIntrinsicsFixed = 0x13c;
constexpr std::uint32_t kFocalAndDistortionFixed = 0x104;
constexpr std::uint32_t kFullyHeld = 0x3010c;

constexpr std::uint32_t kFocalKnown = 0x1;
constexpr std::uint32_t kFocalEstimated = 0x2;
constexpr std::uint32_t kDistortionKnown = 0x10;
constexpr std::uint32_t kPrincipalPointKnown = 0x40;
constexpr std::uint32_t kSkewKnown = 0x800;
constexpr std::uint32_t kAspectKnown = 0x2000;

constexpr std::uint32_t kTruncatedMetric = 5;

// Unordered comparisons count as different.
bool differs(double a, double b) { return !(a == b); }

// The reciprocal of a value, 1 for an exact 0.
double reciprocal(double v) { return v == 0.0 ? 1.0 : 1.0 / v; }

} // namespace

HRESULT imageIntrinsicsPriorTerms(AdjustedCamera& camera, const SfmCamera& image, bool relax, std::uint32_t n,
                               float maxError, IntrinsicsPriorTerms* terms)
{
    const CameraIntrinsics& prior = image.priorCalibration;
    const CameraIntrinsics& current = camera.intrinsics;
    if (differs(prior.focal, current.focal))
        camera.fixFlags &= ~kFixFocal;
    if (differs(prior.cx, current.cx) || differs(prior.cy, current.cy))
        camera.fixFlags &= ~kFixPrincipalPoint;
    if (differs(prior.skew, current.skew))
        camera.fixFlags &= ~kFixSkew;
    if (differs(prior.aspect, current.aspect))
        camera.fixFlags &= ~kFixAspect;
    // The six distortion values are compared byte by byte, so 0.0 against -0.0 counts as a
    // difference here, while the numeric tests above treat them as equal.
    if (std::memcmp(&prior.k1, &current.k1, 6 * sizeof(double)) != 0)
        camera.fixFlags &= ~kFixDistortion;
    // One cleared bit among these is enough to go on. Groups that are still fixed then keep their
    // blank starting weight.
    if ((camera.fixFlags & kAllIntrinsicsFixed) == kAllIntrinsicsFixed)
        return S_FALSE;

    const std::uint32_t f = image.calibrationFlags;
    terms->values = prior;
    terms->weights = CameraIntrinsics{};
    CameraIntrinsics& w = terms->weights;
    if (!(camera.fixFlags & kFixFocal)) {
        if (f & kFocalKnown) {
            // Relaxing drops the pull on a known focal from 1000 to 0.1, the weight an estimated
            // focal gets.
            w.focal = relax ? 0.1 : 1000.0;
        } else if (f & kFocalEstimated) {
            w.focal = 0.1;
        } else {
            w.focal = 0.01;
            // With neither flag set the image's own focal is ignored: the camera is pulled weakly
            // towards 1.2, and the division at the end uses this 1.2 as well.
            terms->values.focal = 1.2;
        }
    }
    if (!(camera.fixFlags & kFixPrincipalPoint))
        w.cx = w.cy = ((f & kPrincipalPointKnown) && !relax) ? 1000.0 : 0.01;
    if (!(camera.fixFlags & kFixSkew))
        w.skew = ((f & kSkewKnown) && !relax) ? 1000.0 : 10.0;
    if (!(camera.fixFlags & kFixAspect))
        w.aspect = ((f & kAspectKnown) && !relax) ? 1000.0 : 10.0;
    if (!(camera.fixFlags & kFixDistortion)) {
        if ((f & kDistortionKnown) && !relax) {
            w.k1 = w.k2 = w.k3 = w.k4 = w.p1 = w.p2 = 1000.0;
        } else {
            // k1 to k4 keep their starting weights in this case.
            w.p1 = w.p2 = 0.05;
        }
    }
    // For n = 400 and maxError = 2 this gives 20 * 2 * 0.025 = 1. The threshold grows with the
    // square root of n, the weights below with n itself.
    const float threshold = std::sqrt(static_cast<float>(n)) * maxError * 0.025f;
    terms->metric = ConstraintRecord{};
    VM_RETURN_IF_FAILED(setupRobustLoss(kTruncatedMetric, threshold, &terms->metric));
    const double m = static_cast<double>(static_cast<float>(n));
    // Steps through the weights as eleven consecutive doubles from focal on, so the layout of
    // CameraIntrinsics must not change without this loop.
    double* values = &w.focal;
    for (int i = 0; i < 11; ++i)
        values[i] *= m;
    // Makes the focal term relative to the focal's size: a known focal of 2 with n = 400 ends at
    // 1000 * 400 / 2 = 200000. A focal of 0 divides by 1, which keeps the weight finite.
    w.focal *= reciprocal(terms->values.focal);
    return S_OK;
}

HRESULT imageFocalPriorTerms(AdjustedCamera& camera, const SfmCamera& image, bool relax, std::uint32_t n,
                          float maxError, float scale, IntrinsicsPriorTerms* terms)
{
    const CameraIntrinsics& prior = image.priorCalibration;
    if (differs(prior.focal, camera.intrinsics.focal))
        camera.fixFlags &= ~kFixFocal;
    // k1 decides for the whole distortion group here; a difference in k2 or later does not release
    // it.
    if (differs(prior.k1, camera.intrinsics.k1))
        camera.fixFlags &= ~kFixDistortion;
    if ((camera.fixFlags & kFocalAndDistortionFixed) == kFocalAndDistortionFixed)
        return S_FALSE;
    const std::uint32_t f = image.calibrationFlags;
    terms->values = prior;
    terms->weights = CameraIntrinsics{};
    CameraIntrinsics& w = terms->weights;
    if (!(camera.fixFlags & kFixFocal))
        w.focal = (f & kFocalKnown) ? (relax ? 0.5 : 1000.0) : (f & kFocalEstimated) ? 0.1 : 0.01;
    if (!(camera.fixFlags & kFixDistortion))
        w.k1 = (f & kDistortionKnown) ? (relax ? 1.0 : 1000.0) : 0.01;
    const float threshold = std::sqrt(static_cast<float>(n)) * maxError * 0.025f * scale;
    terms->metric = ConstraintRecord{};
    VM_RETURN_IF_FAILED(setupRobustLoss(kTruncatedMetric, threshold, &terms->metric));
    // With n = 400 and scale 0.5 the weights are those of 200 points, while the threshold is
    // simply halved.
    const double m = static_cast<double>(static_cast<float>(n) * scale);
    w.focal = m * w.focal * reciprocal(prior.focal);
    w.k1 = m * w.k1;
    return S_OK;
}

HRESULT addImageIntrinsicsPrior(IBundleAdjuster* adjuster, AdjustedCamera& camera, const SfmCamera& image,
                                std::uint32_t cameraIndex, bool relax, std::uint32_t n, float maxError)
{
    IntrinsicsPriorTerms terms;
    const HRESULT hr = imageIntrinsicsPriorTerms(camera, image, relax, n, maxError, &terms);
    // On S_FALSE the terms were never filled in, so they must not reach the adjuster.
    if (hr != S_OK)
        return hr == S_FALSE ? S_OK : hr;
    return adjuster->addIntrinsicsPrior(&terms.metric, &camera, cameraIndex, &terms.values, &terms.weights);
}

HRESULT addImageFocalPrior(IBundleAdjuster* adjuster, AdjustedCamera& camera, const SfmCamera& image,
                           std::uint32_t cameraIndex, bool relax, std::uint32_t n, float maxError, float scale)
{
    IntrinsicsPriorTerms terms;
    const HRESULT hr = imageFocalPriorTerms(camera, image, relax, n, maxError, scale, &terms);
    if (hr != S_OK)
        return hr == S_FALSE ? S_OK : hr;
    return adjuster->addIntrinsicsPrior(&terms.metric, &camera, cameraIndex, &terms.values, &terms.weights);
}

HRESULT validateAdjustmentProblem(const AdjustedCamera* cameras, std::uint32_t cameraCount, const PointTrack* tracks,
                                  const ImageObservation* observations, std::uint32_t observationCount,
                                  std::uint32_t trackCount)
{
    for (std::uint32_t i = 0; i < trackCount; ++i) {
        const PointTrack& t = tracks[i];
        if (t.priors || t.observationCount == 0)
            return E_FAIL;
        // Subtracting instead of adding avoids unsigned overflow. With 10 observations, a track
        // starting at 8 with 3 observations fails because 3 > 10 - 8.
        if (t.firstObservation > observationCount || t.observationCount > observationCount - t.firstObservation)
            return E_FAIL;
        bool allHeld = true;
        for (std::uint32_t k = 0; k < t.observationCount; ++k) {
            const std::uint32_t c = observations[t.firstObservation + k].cameraIndex;
            if (c >= cameraCount)
                return E_FAIL;
            allHeld = allHeld && (cameras[c].fixFlags & kFullyHeld) == kFullyHeld;
        }
        if (allHeld)
            return E_FAIL;
    }
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        // Null and a link to the camera itself are accepted; another link must point into this
        // very array, so a link left over from a different block array fails.
        const AdjustedCamera* link = cameras[i].rigLink;
        if (link && link != &cameras[i] && (link < cameras || link >= cameras + cameraCount))
            return E_FAIL;
    }
    return S_OK;
}

} // namespace vm
