// The check for a pending runtime error at the GPU stage's fixed points
// (after an image upload, after setting up and after running a per-image
// stage), and the stream record through which the stages queue their
// asynchronous work, counted per device.
//
// Launches and asynchronous copies do not answer their failures; they come
// back from the next synchronisation and become the thread's last error,
// which the check reads and clears, so each is reported once.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "platform/cuda/cuda_types.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::size_t kCudaErrorReportUnits = 1000;

struct CudaErrorReport {
    // Empty when no error was pending.
    char16_t text[kCudaErrorReportUnits];
    // 1 when no error was pending.
    std::uint8_t ok;
};

// Reads and clears the calling thread's last error; a pending one becomes
// "CUDA error : N : description.\n".
CudaErrorReport checkCudaError();

// As checkCudaError; a pending error goes to the sink's error report with
// kGpuError as its code and the text, and kGpuError is answered. Without a
// pending error the sink is not touched and S_OK answered.
HRESULT checkCudaErrorAndReport(IProgressReportCallback* sink);

// A stream of the GPU stage, owned by the stage that created it.
struct CudaStream {
    cuda::StreamHandle stream = 0;
    std::int32_t device = -1; // current when the stream was made
};

// Records the current device, creates the stream and counts it on the
// device. A device number without counters is refused (0x83330065).
HRESULT createCudaStream(CudaStream* stream);
// Waits for the work queued on the stream; its first failure, mapped.
HRESULT synchronizeCudaStream(const CudaStream& stream);
// Waits for the stream and destroys it, then counts it off the current
// device. A stream that fails to synchronise stays, uncounted off.
HRESULT destroyCudaStream(CudaStream* stream);

} // namespace vm
