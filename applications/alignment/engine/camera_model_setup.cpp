/*
 * Prepares the cameras that belong to components for work under a chosen lens model. A parallel
 * loop visits the camera records; for each it re-expresses the calibration and the saved block's
 * distortion in the target model, picks the model type that suits the fixed and free parameters,
 * and copies pose and intrinsics to the working block. The saved block is thus the input as well
 * as the first output. Model codes are packed integers: distortion in the low byte, parameter
 * class in the second, camera family in the top one.
 */
#include "applications/alignment/engine/camera_model_setup.h"

#include "applications/alignment/engine/camera_model.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/tasks/parallel.h"
#include "applications/imaging/lens/distortion_conversion.h"

#include <cstring>

namespace vm {
namespace {

// Indexed by the parameter classes of both codes, in either order. Class 3 is neutral and yields
// the other class, class 4 absorbs everything, and 2 joined with 0 or 1 also gives 4.
constexpr std::uint8_t kIntrinsicsJoin[5][5] = {
    {0, 1, 4, 0, 4}, {1, 1, 4, 1, 4}, {4, 4, 2, 2, 4}, {0, 1, 2, 3, 4}, {4, 4, 4, 4, 4},
};
// The join is the larger index, except that 3 and 4 together give 5.
constexpr std::uint8_t kDistortionJoin[6][6] = {
    {0, 1, 2, 3, 4, 5}, {1, 1, 2, 3, 4, 5}, {2, 2, 2, 3, 4, 5},
    {3, 3, 3, 3, 5, 5}, {4, 4, 4, 5, 4, 5}, {5, 5, 5, 5, 5, 5},
};

// Fixed-parameter bits of a block.
constexpr std::uint32_t kFixedFocal = 0x4;
constexpr std::uint32_t kFixedPrincipalPoint = 0x8;
constexpr std::uint32_t kFixedAspect = 0x10;
constexpr std::uint32_t kFixedSkew = 0x20;
constexpr std::uint32_t kFixedDistortion = 0x100;

// Callers index and copy six doubles from here, so the record must keep its six distortion values
// contiguous, starting at k1.
double* distortionOf(CameraIntrinsics& c) { return &c.k1; }
const double* distortionOf(const CameraIntrinsics& c) { return &c.k1; }

// The 7 x 7 samples of a calibration in its own model, principal point at
// the centre.
HRESULT sampleDistortionGrid(const CameraIntrinsics& calibration, std::uint32_t model, DistortionGrid& grid)
{
    CameraIntrinsics sampled = calibration;
    sampled.cx = sampled.cy = 0.0;
    const double lower[2] = {-0.5, -0.5};
    const double upper[2] = {0.5, 0.5};
    return buildDistortionGrid(cameraModelDistortion(model), sampled, lower, upper, grid);
}

HRESULT runLoop(SfmEngine& engine, std::atomic<std::uint32_t>& done, std::uint32_t total, bool division)
{
    FirstFailure status;
    const std::int32_t target = division ? std::int32_t(kDistortionDivision) : engine.settings.distortionModel;
    // Each index changes only its own camera and that camera's blocks; the progress counter and
    // the first failure are what the iterations share. After a recorded failure the remaining
    // iterations return at once.
    return parallelFor(
        ParallelTeam::ofThisThread(), engine.inputs.cameraCapacity, 1, [&](std::uint64_t j, int) -> HRESULT {
            if (status.failed())
                return S_OK;
            SfmCamera& camera = engine.inputs.cameras[j];
            if ((camera.flags & kCameraSpare) || !camera.component || camera.component->state != kSlotComponent)
                return S_OK;
            if (!division) {
                const double scale = imageSamplingScale(camera.input, engine.settings.downscale, 0.0001,
                                                        static_cast<double>(engine.settings.maxError));
                // Both blocks are written here because setUpCameraModel does not copy the residual
                // scale from one to the other.
                camera.workingBlock->residualScale = scale;
                camera.savedBlock->residualScale = scale;
            }
            setUpCameraModel(camera, static_cast<std::uint32_t>(camera.component->outputModelCode),
                             static_cast<std::uint32_t>(target));
            if (engine.progress) {
                const HRESULT hr = engine.progress->ReportProgress(done.fetch_add(1) + 1, total);
                if (FAILED(hr)) {
                    status.record(hr);
                    return hr;
                }
            }
            return S_OK;
        });
}

} // namespace

std::uint32_t joinModelCodes(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t ka = (a >> 8) & 0xFF, kb = (b >> 8) & 0xFF;
    const std::uint32_t da = a & 0xFF, db = b & 0xFF;
    // Out-of-range indices fall back to the most general entries, 4 and 5. For example, 0x103
    // joined with 0x304 gives class 1 and distortion 5, so 0x105; the family byte is dropped.
    const std::uint32_t k = ka < 5 && kb < 5 ? kIntrinsicsJoin[ka][kb] : 4;
    const std::uint32_t d = da < 6 && db < 6 ? kDistortionJoin[da][db] : 5;
    return (k << 8) | d;
}

const CameraModelType* selectCameraModelType(const SfmCamera& camera, const CameraIntrinsics& calibration,
                                             std::uint32_t targetModel)
{
    const std::uint32_t target = cameraModelDistortion(targetModel);
    std::uint32_t f = camera.savedBlock->fixFlags & 0xFFFF;
    const CameraIntrinsics& current = camera.calibration;
    // A parameter whose new value differs from the camera's current calibration loses its fixed
    // bit, whatever the block says, and is classed as free below.
    if (calibration.skew != current.skew)
        f &= ~kFixedSkew;
    if (calibration.aspect != current.aspect)
        f &= ~kFixedAspect;
    if (calibration.cx != current.cx && calibration.cy != current.cy)
        f &= ~kFixedPrincipalPoint;

    const bool scan = (camera.flags & kCameraLaserScan) != 0;
    std::uint32_t family = scan ? 0x2000000u : 0u;
    if (camera.rigInstance && camera.rigPoseIndex != 0)
        family = scan ? 0x3000000u : 0x1000000u;

    std::uint32_t m;
    if ((f & (kFixedAspect | kFixedSkew)) != (kFixedAspect | kFixedSkew)) {
        m = 0x400;
    } else if (calibration.skew != 0.0 || calibration.aspect != 1.0) {
        m = target == kDistortionNone &&
                    (f & (kFixedFocal | kFixedPrincipalPoint)) == (kFixedFocal | kFixedPrincipalPoint)
                ? 0x200
                : 0x400;
    } else {
        m = 0x100;
        if (f & kFixedPrincipalPoint) {
            // Here skew and aspect are fixed at 0 and 1. A free focal length gives class 0; a
            // fixed one gives 0x300 with the principal point exactly at the centre and 0x200
            // elsewhere.
            m = (f & kFixedFocal) ? 0x200 : 0;
            if (calibration.cx == 0.0 && calibration.cy == 0.0)
                m = (f & kFixedFocal) ? 0x300 : 0;
        }
    }

    const double* d = distortionOf(current);
    bool currentZero = true;
    for (int i = 0; i < 6; ++i)
        currentZero = currentZero && d[i] == 0.0;
    // Fixed distortion that is zero now and stays equal under the target keeps the low byte at 0,
    // so a type without distortion is chosen even when the target model has some.
    const bool keepNone = (f & kFixedDistortion) && equalDistortion(distortionOf(calibration), d, target) &&
                          currentZero;
    if (!keepNone) {
        // Joining with class 1 widens the class for these targets: 0x300 becomes 0x100 and 0x200
        // becomes 0x400. With target 3 the first ends as 0x103.
        if (target > kDistortionDivision)
            m = joinModelCodes(m, 0x100) & 0xFF00;
        m |= target;
    }
    const CameraModelCode code = family | m;
    // Laser-scan families have a type only for class 3 without distortion; other combinations give
    // null, which the caller stores as the block's model type.
    if (family == 0x2000000u || family == 0x3000000u)
        return (code & 0xFFFFFFu) == 0x300 ? getCameraModelType(code) : nullptr;
    return getCameraModelType(code);
}

void setUpCameraModel(SfmCamera& camera, std::uint32_t componentModel, std::uint32_t targetModel)
{
    const std::uint32_t target = cameraModelDistortion(targetModel);
    const std::uint32_t priorModel = cameraModelDistortion(static_cast<std::uint32_t>(camera.priorDistortionModel));
    CameraIntrinsics& current = camera.calibration;
    // Starts from the stored prior coefficients, not the current ones, so repeated calls do not
    // pile up fitting errors. It must precede the type selection, which compares against this
    // calibration.
    if (camera.calibrationFlags & kCalibrationDistortion) {
        CameraIntrinsics working = current;
        std::memcpy(distortionOf(working), camera.priorDistortionWork, sizeof camera.priorDistortionWork);
        double out[6];
        if (SUCCEEDED(convertDistortion(working, static_cast<std::uint32_t>(camera.priorModelWord), target, out)))
            std::memcpy(distortionOf(current), out, sizeof out);
    }

    AdjustedCamera& saved = *camera.savedBlock;
    CameraIntrinsics& b = saved.intrinsics;
    const CameraIntrinsics& prior = camera.priorCalibration;
    double out[6];
    if (camera.priorFlags & kCalibrationDistortion) {
        double division[6];
        const bool converted = SUCCEEDED(convertDistortion(prior, priorModel, kDistortionDivision, division));
        // Exact equality means the block still holds the converted prior, so the prior can go
        // straight to the target without a refit.
        if (converted && division[0] != b.k1) {
            // The adjusted division coefficient moved away from the prior:
            // fit the component's model to where the prior's ideal points
            // land under the adjusted camera.
            DistortionGrid grid;
            if (SUCCEEDED(sampleDistortionGrid(prior, priorModel, grid))) {
                CameraIntrinsics asDivision = prior;
                asDivision.cx = asDivision.cy = 0.0;
                std::memcpy(distortionOf(asDivision), division, sizeof division);
                DistortionGridPoint p[kDistortionGridPoints];
                DistortionGridPoint s[kDistortionGridPoints];
                std::memcpy(p, grid.distorted(), sizeof p);
                std::memcpy(s, grid.undistorted(), sizeof s);
                (void)undistortGridPoints(kDistortionDivision, asDivision, p, kDistortionGridPoints);
                CameraIntrinsics adjusted = b;
                adjusted.cx = adjusted.cy = 0.0;
                (void)distortGridPoints(kDistortionDivision, adjusted, s, kDistortionGridPoints);
                // The adjusted coefficients were copied above, because the fit writes into b. By
                // now p holds ideal points and s distorted ones; a component model without
                // distortion simply leaves these zeros.
                std::memset(distortionOf(b), 0, 6 * sizeof(double));
                const std::uint32_t fitModel = cameraModelDistortion(componentModel);
                if (fitModel == kDistortionDivision)
                    fitDivisionCoefficient(s, p, kDistortionGridPoints, b);
                else if (fitModel >= kDistortionBrown3 && fitModel <= kLastConvertibleDistortion)
                    fitRadialCoefficients(p, s, kDistortionGridPoints, b);
            }
        } else if (SUCCEEDED(convertDistortion(prior, priorModel, target, out))) {
            std::memcpy(distortionOf(b), out, sizeof out);
        }
    } else if (SUCCEEDED(convertDistortion(b, kDistortionDivision, target, out))) {
        // Without a prior distortion the block's own coefficients are read as the division model,
        // so they must still be in that model on entry.
        std::memcpy(distortionOf(b), out, sizeof out);
    }
    // The focal length is not restored and keeps its adjusted value. These four must be set before
    // the type selection, which tests them for change, centre and unit aspect.
    b.cx = prior.cx;
    b.cy = prior.cy;
    b.aspect = prior.aspect;
    b.skew = prior.skew;

    const CameraModelType* type = selectCameraModelType(camera, b, targetModel);
    saved.modelType = type;
    AdjustedCamera& working = *camera.workingBlock;
    working.modelType = type;
    working.rotation = saved.rotation;
    working.translation = saved.translation;
    working.intrinsics = saved.intrinsics;
}

HRESULT setUpComponentCameras(SfmEngine& engine, std::atomic<std::uint32_t>& done, std::uint32_t total)
{
    return runLoop(engine, done, total, false);
}

HRESULT setUpComponentCamerasDivision(SfmEngine& engine, std::atomic<std::uint32_t>& done, std::uint32_t total)
{
    return runLoop(engine, done, total, true);
}

} // namespace vm
