// The add-camera step of the two-pass mode's second pass: a timed call of
// the second-pass camera routine of the record's camera-model instance,
// which applies one camera window to the band accumulators without depth
// cells; the routine is the instance's colourBlockFromCamera
// (block_camera_colouring.h).
//
// Threads: calls for one record run one at a time; statistics 1 and 4 are
// added to atomically.
#pragma once

#include "applications/texturing/records/work_record.h"

#include <cstdint>

namespace vm {

// The routine's own per-camera scratch record, fresh on the step's stack
// for every call.
struct SecondPassCameraScratch {
    std::uint64_t samples = 0;
};

using SecondPassCameraRoutine = HRESULT (*)(SecondPassCameraScratch& scratchRecord, AccumulatingWorkRecord& record,
                                            CountedBuffer<std::uint8_t>& scratch, std::uint32_t camera,
                                            const PixelRect& colourWindow, const std::uint8_t* colourPixels,
                                            std::uint32_t depthDownscale, const PixelRect& depthWindow,
                                            const DepthGridCell* depthCells);

// The step around `routine`: on success statistic 4 gains 1 and statistic 1
// the elapsed milliseconds; a failure is returned unchanged and changes no
// statistic.
HRESULT runSecondPassStep(SecondPassCameraRoutine routine, AccumulatingWorkRecord& record,
                          CountedBuffer<std::uint8_t>& scratch, std::uint32_t camera, const PixelRect& colourWindow,
                          const std::uint8_t* colourPixels, std::uint32_t depthDownscale, const PixelRect& depthWindow,
                          const DepthGridCell* depthCells);

// The second-pass camera routine of the code's instance; null for a code
// no pass serves.
SecondPassCameraRoutine secondPassCameraRoutine(CameraModelCode code);

// The second pass's add-camera step of the code's instance; null for a
// code no pass serves.
AddCameraToRecord secondPassStep(CameraModelCode code);

} // namespace vm
