/*
 * Turns the CUDA runtime's pending error into a text report or a result code, and creates, waits
 * for and destroys streams while keeping a live count per device. The count changes only after the
 * runtime call has succeeded, so a failed creation or destruction leaves it alone.
 */
#include "applications/mvs/gpu/cuda_error_check.h"

#include "applications/core/base/object_model.h"
#include "applications/mvs/gpu/gpu_device_counters.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/wide_format.h"

#include <cstring>

namespace vm {

CudaErrorReport checkCudaError()
{
    CudaErrorReport report;
    report.text[0] = 0;
    report.ok = 1;
    const cuda::Error error = cuda::getLastError();
    if (error != cuda::kSuccess) {
        char16_t line[160];
        // When formatting fails the text stays empty, but ok still becomes 0, so callers must test
        // ok and not the text.
        if (formatText(line, std::size(line), u"CUDA error : %i : %S.\n", error, cuda::errorString(error)) < 0)
            line[0] = 0;
        std::size_t n = 0;
        while (line[n] && n + 1 < kCudaErrorReportUnits)
            ++n;
        std::memcpy(report.text, line, n * sizeof(char16_t));
        report.text[n] = 0;
        report.ok = 0;
    }
    return report;
}

HRESULT checkCudaErrorAndReport(IProgressReportCallback* sink)
{
    const Holder<IProgressReportCallback> held(sink);
    const CudaErrorReport report = checkCudaError();
    if (report.ok)
        return S_OK;
    if (held)
        (void)held->ReportError(kGpuError, textArgument(report.text), nullptr);
    return kGpuError;
}

HRESULT createCudaStream(CudaStream* stream)
{
    if (!stream)
        return E_POINTER;
    int device = -1;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::getDevice(&device)));
    stream->device = device;
    // Looked up before the stream is made, so a refusal leaves no stream behind that would need
    // destroying.
    GpuDeviceCounters* counters = gpuDeviceCounters(device);
    if (!counters)
        return gpuRuntimeResult(cuda::kErrorInvalidDevice);
    cuda::StreamHandle handle = 0;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::streamCreate(&handle)));
    stream->stream = handle;
    counters->liveStreamCount.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
}

HRESULT synchronizeCudaStream(const CudaStream& stream)
{
    return gpuRuntimeResult(cuda::streamSynchronize(stream.stream));
}

HRESULT destroyCudaStream(CudaStream* stream)
{
    if (!stream)
        return E_POINTER;
    int device = -1;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::getDevice(&device)));
    // An early return here keeps the handle in the record, so the call can be repeated.
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::streamSynchronize(stream->stream)));
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::streamDestroy(stream->stream)));
    stream->stream = 0;
    // The device is the one current now, not stream->device, so the caller should have the
    // creating device current to keep the counts matched.
    if (GpuDeviceCounters* counters = gpuDeviceCounters(device))
        counters->liveStreamCount.fetch_sub(1, std::memory_order_relaxed);
    return S_OK;
}

} // namespace vm
