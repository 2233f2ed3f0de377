/*
 * Moves a camera's image observations between the measured frame and the one its working division
 * model would produce. Going forward, each measured point is turned into a ray by the stored model
 * and projected again with the working intrinsics; going back, the measured values are simply
 * copied. Both directions read the retained measurements rather than the current positions, so
 * repeating either one does not accumulate error. A camera flag set on the way forward tells the
 * way back which cameras to touch.
 */
#include "applications/alignment/constraints/observation_frames.h"

#include "applications/alignment/constraints/ground_control.h"
#include "applications/core/tasks/parallel.h"
#include "applications/imaging/input/feature_array.h"
#include "applications/imaging/lens/camera_model_projector.h"
#include "applications/imaging/lens/lens_projection.h"

#include <cstring>

namespace vm {
namespace {

// Radial coefficients of each distortion kind; kinds 4 and 5 add the two
// tangential ones.
constexpr std::uint32_t kRadialCount[6] = {0, 1, 3, 4, 3, 4};

// The retained measured positions: (x, y) floats by feature index, or null.
const float* measuredPositions(const SfmCamera& camera, std::uint32_t* count)
{
    *count = 0;
    // The returned pointer is borrowed from the array and is valid only while the camera holds it.
    // An array whose elements are not float pairs is treated as absent, with a count of 0.
    auto* array = static_cast<IFeatureArray*>(camera.featureArrays[3]);
    if (!array || array->getElementSize() != 2 * sizeof(float))
        return nullptr;
    *count = array->getCount();
    return static_cast<const float*>(array->getData());
}

} // namespace

bool isDistortionZero(const double coefficients[6], std::uint32_t distortionKind)
{
    if (distortionKind > 5) {
        for (int i = 0; i < 6; ++i)
            if (coefficients[i] != 0.0)
                return false;
        return true;
    }
    // Only coefficients the kind uses are tested: kind 4 looks at 0 to 2, then 4 and 5, and
    // ignores 3, while kind 0 is zero whatever the array holds. A NaN in a tested place counts as
    // non-zero.
    for (std::uint32_t i = 0; i < kRadialCount[distortionKind]; ++i)
        if (coefficients[i] != 0.0)
            return false;
    if (distortionKind >= 4 && (coefficients[4] != 0.0 || coefficients[5] != 0.0))
        return false;
    return true;
}

CameraIntrinsics storedIntrinsics(const SfmCamera& camera)
{
    CameraIntrinsics k = camera.calibration;
    std::memcpy(&k.k1, camera.priorDistortionWork, sizeof camera.priorDistortionWork);
    return k;
}

bool needsReexpression(const SfmCamera& camera)
{
    const CameraIntrinsics k = storedIntrinsics(camera);
    const std::uint32_t kind = cameraModelDistortion(static_cast<CameraModelCode>(camera.priorModelWord));
    // Division distortion alone is no reason to convert, since the working model can express it;
    // an offset centre, aspect or skew is, even then.
    return (!isDistortionZero(&k.k1, kind) && kind != kDistortionDivision) || k.cx != 0.0 || k.cy != 0.0 ||
           k.aspect != 1.0 || k.skew != 0.0;
}

HRESULT reexpressCameraObservations(SfmCamera& camera)
{
    if (!needsReexpression(camera)) {
        // Dropping the retained array here is harmless to the restore step, which skips cameras
        // without the flag.
        if (camera.featureArrays[3]) {
            camera.featureArrays[3]->Release();
            camera.featureArrays[3] = nullptr;
        }
        return S_OK;
    }
    Holder<ICameraModelProjector> projector;
    VM_RETURN_IF_FAILED(createCameraModelObject(projector.put(), static_cast<CameraModelCode>(camera.priorModelWord)));
    // Set only once the projector exists, so a failed creation leaves the camera as it was.
    camera.flags |= kCameraObservationsReexpressed;
    const CameraIntrinsics stored = storedIntrinsics(camera);
    // The working block must exist here; it is dereferenced without a test.
    const CameraIntrinsics& working = camera.workingBlock->intrinsics;
    auto reexpress = [&](float x, float y, float out[2]) {
        const float measured[2] = {x, y};
        double ray[3];
        projector->ImagePointToRay(stored, measured, ray);
        projectDivisionFocalF(working, ray, out);
    };

    std::uint32_t available = 0;
    const float* positions = measuredPositions(camera, &available);
    // Starts inverted so that the first feature replaces all four sides. With no features it stays
    // inverted, minimum 1e10 and maximum -1e10.
    float box[4] = {1e10f, 1e10f, -1e10f, -1e10f};
    for (std::uint64_t i = 0; i < camera.featureCount && camera.features; ++i) {
        SfmFeature& f = camera.features[i];
        // A feature without a retained measurement keeps its position.
        if (positions && f.index < available) {
            float out[2];
            reexpress(positions[2 * std::size_t(f.index)], positions[2 * std::size_t(f.index) + 1], out);
            f.x = out[0];
            f.y = out[1];
        }
        // Features that kept their position are counted too, so the box covers the whole feature
        // list; control observations are not part of it.
        box[0] = f.x < box[0] ? f.x : box[0];
        box[1] = f.y < box[1] ? f.y : box[1];
        box[2] = f.x > box[2] ? f.x : box[2];
        box[3] = f.y > box[3] ? f.y : box[3];
    }
    camera.xmin = box[0];
    camera.ymin = box[1];
    camera.xmax = box[2];
    camera.ymax = box[3];
    for (std::uint32_t k = 0; k < camera.controlObservationCount && camera.controlObservations; ++k) {
        SfmControlObservation& o = camera.controlObservations[k];
        float out[2];
        reexpress(o.measuredX, o.measuredY, out);
        // The observation holds its position twice, directly and in its embedded feature, and both
        // copies must stay equal.
        o.x = o.feature.x = out[0];
        o.y = o.feature.y = out[1];
    }
    return S_OK;
}

void restoreCameraObservations(SfmCamera& camera)
{
    // The flag is not cleared, so a second call just writes the same measured values again.
    if (!camera.component || camera.component->state != kSlotComponent ||
        !(camera.flags & kCameraObservationsReexpressed))
        return;
    std::uint32_t available = 0;
    const float* positions = measuredPositions(camera, &available);
    for (std::uint64_t i = 0; positions && i < camera.featureCount && camera.features; ++i) {
        SfmFeature& f = camera.features[i];
        if (f.index >= available)
            continue;
        f.x = positions[2 * std::size_t(f.index)];
        f.y = positions[2 * std::size_t(f.index) + 1];
    }
    for (std::uint32_t k = 0; k < camera.controlObservationCount && camera.controlObservations; ++k) {
        SfmControlObservation& o = camera.controlObservations[k];
        o.x = o.feature.x = o.measuredX;
        o.y = o.feature.y = o.measuredY;
    }
}

HRESULT reexpressObservations(CameraInputs& inputs)
{
    // Iterations can run in parallel because each one writes only to its own camera's data.
    return parallelFor(ParallelTeam::ofThisThread(), inputs.cameraCount, 1,
                       [&](std::uint64_t i, int) -> HRESULT { return reexpressCameraObservations(inputs.cameras[i]); });
}

HRESULT restoreObservations(CameraInputs& inputs)
{
    return parallelFor(ParallelTeam::ofThisThread(), inputs.cameraCount, 1, [&](std::uint64_t i, int) -> HRESULT {
        restoreCameraObservations(inputs.cameras[i]);
        return S_OK;
    });
}

} // namespace vm
