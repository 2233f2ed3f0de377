/*
 * Turns a component's cameras and tie points into flat arrays, asks estimateOrthoResolution for a
 * pixel size and derives the raster's width and height from it. The factory hands its arguments to
 * init(), which keeps references to the services and copies the box and frame; Invoke() then does
 * the work through run(). Nothing reaches the settings store until the estimate has been accepted,
 * and the change is announced after all three values are stored.
 */
#include "applications/app/jobs/ortho/ortho_resolution_task.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/document/component/component_records.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/ortho/ortho_resolution_estimate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace vm {
namespace {

// A whole number below 2^24, so single precision holds it exactly and the cast back to an integer
// gives 1000000.
constexpr float kMaxRasterCount = 1000000.0f;

// trunc(extent / pixelSize) in single precision, kept within 1..1000000.
std::uint32_t rasterCount(float extent, float pixelSize)
{
    // An extent of 100 with pixels of 0.75 gives 133.33, so 133 whole pixels; the partial one is
    // dropped.
    const float count = std::trunc(extent / pixelSize);
    // Written as a negation so that NaN, for which every comparison is false, also ends up as 1.
    if (!(count >= 1.0f))
        return 1;
    // The limit is tested before the cast, because converting a float beyond the integer's range
    // is undefined.
    return count >= kMaxRasterCount ? std::uint32_t(kMaxRasterCount) : std::uint32_t(count);
}

class ResolutionEstimateTask final : public ComObject<ResolutionEstimateTask, ITask> {
public:
    HRESULT init(IAppEvents* events, IPropertySet* store, ICameraImageSource* cameras, IComponent* component,
                 IReconstruction* reconstruction, const Matrix4f& box, const OrthoViewFrame& frame)
    {
        // Checked before anything is retained, so run() can use all five without testing them
        // again.
        if (!events || !store || !cameras || !component || !reconstruction)
            return E_INVALIDARG;
        events_.retain(events);
        store_.retain(store);
        cameras_.retain(cameras);
        component_.retain(component);
        reconstruction_.retain(reconstruction);
        box_ = box;
        frame_ = frame;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The vectors filled in run() report a failed allocation by throwing, which must not leave
        // an interface method that answers with an HRESULT.
        return answerOutOfMemory([&] { return run(); });
    }

private:
    HRESULT run()
    {
        // Camera indices are signed 32-bit.
        const std::uint32_t cameraCount = std::min<std::uint32_t>(cameras_->GetCount(), INT32_MAX);
        // Sized up front because the loop writes straight into the buffer by index. The contents
        // are undefined until then, and a camera that fails ends the run before they are read.
        VM_RETURN_IF_FAILED(resizeCameraRecords(records_, cameraCount));
        for (std::uint32_t i = 0; i < cameraCount; ++i) {
            CameraDescription d{};
            VM_RETURN_IF_FAILED(cameras_->GetCameraDescription(std::int32_t(i), nullptr, 1, &d));
            const PinholeCamera camera{d.undistortedMatrix, d.rotation, d.translation};
            VM_RETURN_IF_FAILED(estimateCameraRecord(camera, d.width, d.height, &records_.data()[i]));
        }
        TrackPoint* points = nullptr;
        std::int32_t count = 0;
        VM_RETURN_IF_FAILED(component_->getPoints(&points, &count));
        std::vector<EstimateTiePoint> ties;
        std::vector<std::uint32_t> observations;
        // A null array counts as no points, whatever the count says.
        for (std::int32_t k = 0; points && k < count; ++k) {
            const TrackPoint& p = points[k];
            // Each point carries the start and length of its run in the shared observation array:
            // points with 3 and 2 observations get starts 0 and 3, and the array ends with 5
            // entries. The start must be taken before the point's own indices are appended. A null
            // observation list gives length 0, and the point is still kept.
            EstimateTiePoint t{{p.position[0], p.position[1], p.position[2], p.position[3]},
                               p.pointFlags,
                               std::uint32_t(observations.size()),
                               p.observations ? p.observationCount : 0};
            for (std::uint32_t o = 0; o < t.count; ++o)
                observations.push_back(p.observations[o].cameraIndex);
            ties.push_back(t);
        }
        // The input borrows the arrays' storage, so it is filled after the loops: a vector that
        // grew later could move its elements and leave these pointers dangling.
        OrthoEstimateInput input;
        setEstimateFrame(box_, frame_, input);
        input.cameras = records_.data();
        input.cameraCount = cameraCount;
        input.points = ties.data();
        input.pointCount = std::uint32_t(ties.size());
        input.observations = observations.data();
        input.observationCount = observations.size();
        // The depth maps of a model that is not completely textured were
        // computed from downscaled images.
        const bool textured = reconstruction_->getModelCount() > 0 && reconstruction_->allModelsTextured();
        const ReconstructionHeader* header = reconstruction_->getHeader();
        // The tests run left to right, so a null header is not dereferenced. An incompletely
        // textured model with factor 2 yields 2.0; a fully textured one, a missing header or a
        // factor below 1 yields 1.0.
        const float downscale = textured || !header || header->downscaleFactor < 1 ? 1.0f
                                                                                   : float(header->downscaleFactor);
        OrthoResolutionEstimate estimate;
        const HRESULT hr = estimateOrthoResolution(input, downscale, &estimate);
        // S_FALSE is a success code that VM_RETURN_IF_FAILED would let through, so the comparison
        // is with S_OK to stop before the store is written.
        if (hr != S_OK)
            return hr;
        // A pixel size of 0 or one that is not finite makes no raster:
        // nothing is written, as when there was nothing to measure.
        if (!(estimate.pixelSize > 0.0f) || !std::isfinite(estimate.pixelSize))
            return S_FALSE;
        // A failure among these three writes keeps the values already stored and skips the
        // announcement.
        VM_RETURN_IF_FAILED(store_->SetFloat(kOrthoPixelSizeKey, estimate.pixelSize));
        VM_RETURN_IF_FAILED(store_->SetUInt32(kOrthoWidthKey, rasterCount(input.extentH, estimate.pixelSize)));
        VM_RETURN_IF_FAILED(store_->SetUInt32(kOrthoHeightKey, rasterCount(input.extentV, estimate.pixelSize)));
        // The null key lets one announcement stand for all three values.
        SettingChange change{store_.get(), nullptr};
        (void)events_->dispatchAppEvent(kAppEventSettingChanged, &change);
        return S_OK;
    }

    Holder<IAppEvents> events_;
    Holder<IPropertySet> store_;
    Holder<ICameraImageSource> cameras_;
    Holder<IComponent> component_;
    Holder<IReconstruction> reconstruction_;
    Matrix4f box_{};
    OrthoViewFrame frame_{};
    CountedBuffer<EstimateCameraRecord> records_;
};

} // namespace

// The bound is tested here because the reallocation it guards is the unchecked one. The task
// itself stays far below it, as run() caps the camera count at INT32_MAX.
HRESULT resizeCameraRecords(CountedBuffer<EstimateCameraRecord>& records, std::uint64_t n)
{
    if (n > kMaxCameraRecords)
        return E_INVALIDARG;
    return records.reallocateUnchecked(n);
}

HRESULT createResolutionEstimateTask(ITask** out, IAppEvents* events, IPropertySet* store, ICameraImageSource* cameras,
                                     IComponent* component, IReconstruction* reconstruction, const Matrix4f& box,
                                     const OrthoViewFrame& frame)
{
    return createObject<ITask, ResolutionEstimateTask>(out, events, store, cameras, component, reconstruction, box,
                                                       frame);
}

} // namespace vm
