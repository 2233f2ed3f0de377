/*
 * Queries the devices through the runtime, tests them against the requirement and condenses the
 * outcome into report text, a status and a list of numbers. Listing, mask selection, the
 * availability check and the reset of several devices share that one enumeration and turn its
 * status into a result code. Selection and reset go on to the list only when that code is a
 * success. The property and count queries run through wrappers that consume the error of a failed
 * call. Nothing is kept here between calls; the resets also clear the counters held per device.
 */
#include "applications/mvs/gpu/gpu_devices.h"

#include "applications/core/base/object_model.h"
#include "applications/mvs/gpu/gpu_device_counters.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/wide_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

// trunc(bytes · 2^-20) as a 32-bit integer (saturated).
std::int32_t memoryMb(std::uint64_t bytes)
{
    // Truncation makes the limit strict: 1048575999 bytes give 999 MB and miss the 1000 MB
    // minimum, 1048576000 bytes just reach it. The clamp comes before the cast because converting
    // a double beyond the int32 range is undefined.
    const double mb = std::trunc(static_cast<double>(bytes) * (1.0 / 1048576.0));
    return mb >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(mb);
}

bool sufficient(const cuda::DeviceProperties& p)
{
    return p.major >= kMinimumGpuMajor && p.minor >= kMinimumGpuMinor &&
           memoryMb(p.totalGlobalMemory) >= kMinimumGpuMemoryMb;
}

// Appends `line` whole when it fits with the terminator; otherwise drops it.
void appendLine(CudaDeviceReport* report, std::size_t* length, const char16_t* line, std::size_t lineLength)
{
    // Equality is refused too, since the terminator needs a unit: at length 990 a line of 9 fits
    // and puts the zero at index 999, a line of 10 is dropped.
    if (*length + lineLength >= kGpuReportTextUnits)
        return;
    std::memcpy(report->text + *length, line, lineLength * sizeof(char16_t));
    *length += lineLength;
    report->text[*length] = 0;
}

// The device queries answer their own failure. What a failed one leaves as
// the calling thread's last error is taken off again (as a caller of the
// runtime consumes it), so that a later check of the thread's own work (an
// upload's, a launch's) does not report it as that work's failure. A
// successful query leaves the last error alone.
cuda::Error consumedOnFailure(cuda::Error error)
{
    if (error != cuda::kSuccess)
        (void)cuda::getLastError();
    return error;
}

cuda::Error queryDeviceCount(int* count) { return consumedOnFailure(cuda::getDeviceCount(count)); }

cuda::Error queryDeviceProperties(cuda::DeviceProperties* properties, int device)
{
    return consumedOnFailure(cuda::getDeviceProperties(properties, device));
}

} // namespace

void enumerateCudaDevices(CudaDeviceReport* report, std::uint32_t* devices, std::uint32_t* count,
                          std::uint32_t maximum)
{
    report->text[0] = 0;
    report->status = kGpuStatusUsable;
    report->usable = 0;
    *count = 0;

    int deviceCount = 0;
    // A failed count query and a count of zero are reported alike, as no device.
    if (queryDeviceCount(&deviceCount) != cuda::kSuccess || deviceCount < 1) {
        report->status = kGpuStatusNoDevice;
        return;
    }

    std::size_t length = 0;
    int sufficientCount = 0;
    for (int d = 0; d < deviceCount; ++d) {
        cuda::DeviceProperties p;
        // A device whose properties cannot be read gets no line and does not count as sufficient,
        // but the devices after it are still examined.
        if (queryDeviceProperties(&p, d) != cuda::kSuccess)
            continue;
        const bool ok = sufficient(p);
        sufficientCount += ok ? 1 : 0;
        // A device name holds at most 255 bytes, so the line fits here.
        char16_t line[512];
        const int n = formatText(line, std::size(line),
                                 ok ? u"  %i: %S, compute capability: %i.%i, memory: %i Mb - OK \n"
                                    : u"  %i: %S, compute capability: %i.%i, memory: %i Mb - NOT SUFFICIENT \n",
                                 d, p.name, p.major, p.minor, memoryMb(p.totalGlobalMemory));
        if (n > 0)
            appendLine(report, &length, line, static_cast<std::size_t>(n));
    }
    if (sufficientCount == 0) {
        report->status = kGpuStatusNoneSufficient;
        return;
    }

    // The first pass covered every device, this one stops at the maximum. With maximum 32 and only
    // device 32 sufficient, the report is usable while the list stays empty. The 64-bit comparison
    // keeps the unsigned maximum from mixing with the signed count.
    const int limit = std::min<std::int64_t>(maximum, deviceCount);
    for (int d = 0; d < limit; ++d) {
        cuda::DeviceProperties p;
        // At most one number is written per step, so the index never exceeds d and stays inside
        // the caller's array.
        if (queryDeviceProperties(&p, d) == cuda::kSuccess && sufficient(p))
            devices[(*count)++] = static_cast<std::uint32_t>(d);
    }
    report->usable = 1;
}

HRESULT gpuReportResult(const CudaDeviceReport& report)
{
    switch (report.status) {
    case kGpuStatusNoDevice:
        return kGpuNoDevice;
    case kGpuStatusNoneSufficient:
        return kGpuNoSufficientDevice;
    default:
        return S_OK;
    }
}

HRESULT listGpuDevicesForDisplay(std::uint32_t* devices, std::uint32_t* count)
{
    if (!devices || !count)
        return E_POINTER;
    CudaDeviceReport report;
    enumerateCudaDevices(&report, devices, count, kGpuListMaximum);
    return gpuReportResult(report);
}

HRESULT getCudaDeviceName(int device, char* name, std::size_t capacity)
{
    if (!name || capacity == 0)
        return E_POINTER;
    cuda::DeviceProperties p;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(queryDeviceProperties(&p, device)));
    // One byte is held back for the terminator: capacity 8 copies at most 7 bytes, capacity 4096
    // at most 1023.
    const std::size_t limit = std::min<std::size_t>(capacity, 1024) - 1;
    const std::size_t n = std::min(std::strlen(p.name), limit);
    std::memcpy(name, p.name, n);
    name[n] = 0;
    return S_OK;
}

HRESULT selectGpuDevices(std::uint32_t mask, GrowableArray<std::uint32_t>* list)
{
    if (!list)
        return E_POINTER;
    (void)list->setSize(0);
    CudaDeviceReport report;
    std::uint32_t devices[kGpuListMaximum];
    std::uint32_t count = 0;
    enumerateCudaDevices(&report, devices, &count, kGpuListMaximum);
    VM_RETURN_IF_FAILED(gpuReportResult(report));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t d = devices[i];
        // The bound precedes the shift because shifting a 32-bit value by 32 or more is undefined.
        // Mask 5 keeps devices 0 and 2.
        if (d < 32 && (mask >> d & 1u))
            VM_RETURN_IF_FAILED(list->push(d));
    }
    return S_OK;
}

HRESULT queryGpuAvailability(std::int32_t* minimumMemoryMb, std::int32_t* minimumMajor, std::int32_t* minimumMinor)
{
    if (!minimumMemoryMb || !minimumMajor || !minimumMinor)
        return E_POINTER;
    *minimumMemoryMb = kMinimumGpuMemoryMb;
    *minimumMajor = kMinimumGpuMajor;
    *minimumMinor = kMinimumGpuMinor;
    CudaDeviceReport report;
    std::uint32_t devices[kGpuListMaximum];
    std::uint32_t count = 0;
    enumerateCudaDevices(&report, devices, &count, kGpuListMaximum);
    return gpuReportResult(report);
}

HRESULT resetGpuDevices()
{
    CudaDeviceReport report;
    std::uint32_t devices[kGpuResetMaximum];
    std::uint32_t count = 0;
    enumerateCudaDevices(&report, devices, &count, kGpuResetMaximum);
    VM_RETURN_IF_FAILED(gpuReportResult(report));
    for (std::uint32_t i = 0; i < count; ++i) {
        VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::setDevice(static_cast<int>(devices[i]))));
        // Stays -1 if the query fails, which the clearing ignores.
        int current = -1;
        (void)cuda::getDevice(&current);
        // The reset destroys the device's allocations, so counts kept past it would look like
        // leaks to a later pass.
        clearGpuDeviceCounters(current);
        VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::deviceReset()));
    }
    return S_OK;
}

HRESULT setCudaDevice(int device) { return gpuRuntimeResult(cuda::setDevice(device)); }

HRESULT resetCurrentCudaDevice()
{
    int current = -1;
    (void)cuda::getDevice(&current);
    clearGpuDeviceCounters(current);
    return gpuRuntimeResult(cuda::deviceReset());
}

} // namespace vm
