/*
 * Wraps the second pass's per-camera routine in timing and counting, and turns a camera-model code
 * into a plain function pointer. A step from secondPassStep has its routine fixed as a template
 * argument, then forwards to runSecondPassStep, which times the call and updates the record's
 * statistics. Both lookups go through the same instance dispatch, so they accept the same codes.
 */
#include "applications/texturing/records/second_pass_step.h"

#include "applications/texturing/inputs/camera_model_instances.h"
#include "applications/texturing/records/block_camera_colouring.h"
#include "applications/texturing/records/step_stopwatch.h"

namespace vm {

namespace {

// The instance's per-camera work of the second pass.
template <class Instance>
constexpr SecondPassCameraRoutine runSecondPassCamera = &colourBlockFromCamera<Instance>;

// A function pointer cannot carry a captured routine, so there is one such function per instance,
// with the signature AddCameraToRecord expects.
template <class Instance>
HRESULT addCameraToSecondPass(AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>& scratch,
                              std::uint32_t camera, const PixelRect& colourWindow, const std::uint8_t* colourPixels,
                              std::uint32_t depthDownscale, const PixelRect& depthWindow,
                              const DepthGridCell* depthCells)
{
    return runSecondPassStep(runSecondPassCamera<Instance>, record, scratch, camera, colourWindow, colourPixels,
                             depthDownscale, depthWindow, depthCells);
}

} // namespace

HRESULT runSecondPassStep(SecondPassCameraRoutine routine, AccumulatingWorkRecord& record,
                          CountedBuffer<std::uint8_t>& scratch, std::uint32_t camera, const PixelRect& colourWindow,
                          const std::uint8_t* colourPixels, std::uint32_t depthDownscale, const PixelRect& depthWindow,
                          const DepthGridCell* depthCells)
{
    if (!routine)
        return E_POINTER;
    StepStopwatch watch(record.statistics[kStatCameraStepMs]);
    SecondPassCameraScratch scratchRecord;
    const HRESULT hr = routine(scratchRecord, record, scratch, camera, colourWindow, colourPixels, depthDownscale,
                               depthWindow, depthCells);
    if (FAILED(hr)) {
        // Without this the stopwatch's destructor would still add the elapsed time on the way out.
        watch.cancel();
        return hr;
    }
    // Reached for every success code, S_FALSE included, because FAILED only catches negative
    // results.
    record.statistics[kStatCameraSteps].fetch_add(1);
    watch.stop();
    return hr;
}

SecondPassCameraRoutine secondPassCameraRoutine(CameraModelCode code)
{
    // Stays null when the dispatch finds no instance and so never calls the lambda; the dispatch's
    // own result is not needed.
    SecondPassCameraRoutine routine = nullptr;
    withCameraModelInstance(code, [&]<class Instance>() -> HRESULT {
        routine = runSecondPassCamera<Instance>;
        return S_OK;
    });
    return routine;
}

AddCameraToRecord secondPassStep(CameraModelCode code)
{
    AddCameraToRecord step = nullptr;
    withCameraModelInstance(code, [&]<class Instance>() -> HRESULT {
        step = &addCameraToSecondPass<Instance>;
        return S_OK;
    });
    return step;
}

} // namespace vm
