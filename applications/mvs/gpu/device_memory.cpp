/*
 * Allocates and frees GPU buffers, arrays and volumes through small host records, and tallies live
 * allocations and bytes per device. An allocation checks its record, finds the current device's
 * counters, asks checkDeviceMemory whether the request fits, calls the runtime, and only then
 * fills in the handle, counts the bytes and sets allocated. Freeing runs the other way through
 * releaseRecord and takes off exactly the bytes noted in the record. The create and destroy
 * functions add a heap-allocated record around the same steps. Counts go to the device current at
 * the call, so a record should be freed with its allocating device current.
 */
#include "applications/mvs/gpu/device_memory.h"

#include "applications/core/base/object_model.h"
#include "applications/mvs/gpu/gpu_device_counters.h"
#include "applications/mvs/gpu/gpu_notice.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/wide_format.h"

#include <new>
#include <numeric>

namespace vm {
namespace {

// Added to every request in checkDeviceMemory, so an allocation has to leave about this much free.
constexpr double kHeadroomMb = 50.0;
constexpr double kBytesToMb = 1.0 / 1048576.0;

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    // A product that overflows becomes the largest value, so an absurd request looks huge and
    // fails the memory check instead of wrapping to a small size that would pass.
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

// The counters of the current device, or the refusal: the runtime's failure
// to name a device, or an invalid device for numbers without counters.
HRESULT currentCounters(GpuDeviceCounters** counters)
{
    int device = -1;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::getDevice(&device)));
    *counters = gpuDeviceCounters(device);
    return *counters ? S_OK : gpuRuntimeResult(cuda::kErrorInvalidDevice);
}

void countOn(GpuDeviceCounters* counters, std::uint64_t bytes)
{
    // Relaxed order is enough because the counters are plain tallies and publish no other data.
    counters->liveAllocationCount.fetch_add(1, std::memory_order_relaxed);
    counters->liveAllocatedBytes.fetch_add(bytes, std::memory_order_relaxed);
}

// Counts a release off the device current now.
void countOff(std::uint64_t bytes)
{
    // On a device without counters nothing is taken off, and the release itself still counts as
    // done.
    if (GpuDeviceCounters* counters = currentGpuDeviceCounters()) {
        counters->liveAllocationCount.fetch_sub(1, std::memory_order_relaxed);
        counters->liveAllocatedBytes.fetch_sub(bytes, std::memory_order_relaxed);
    }
}

// The common start of every allocation: the record must be empty, the
// device counted and the memory check passed.
HRESULT prepare(std::uint8_t allocated, std::uint64_t elementSize, std::uint64_t width, std::uint64_t height,
                std::uint64_t depth, GpuDeviceCounters** counters)
{
    if (allocated)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(currentCounters(counters));
    // checkDeviceMemory has already raised the notice when it answers false, so only the code is
    // left to return.
    return checkDeviceMemory(elementSize, width, height, depth) ? S_OK : kGpuNotEnoughMemory;
}

HRESULT allocateArray(DeviceArray* record, const cuda::ChannelFormat& format, unsigned flags, std::uint64_t width,
                      std::uint64_t height)
{
    if (!record)
        return E_POINTER;
    // Tested before the fields are written; otherwise a refused second allocation would overwrite
    // the dimensions of a live array.
    if (record->allocated)
        return E_UNEXPECTED;
    record->width = width;
    record->height = height;
    record->format = format;
    // After a failure below, the record describes the request but owns nothing: allocated is still
    // 0, so freeing it does nothing.
    record->accountedBytes = 0;
    const std::uint64_t elementSize = cuda::channelFormatBytes(format);
    GpuDeviceCounters* counters = nullptr;
    VM_RETURN_IF_FAILED(prepare(record->allocated, elementSize, width, height, 1, &counters));
    cuda::ArrayHandle array = 0;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::mallocArray(&array, format, width, height, flags)));
    record->array = array;
    // The runtime reports no pitch for an array, so the size is computed from the elements: 8
    // bytes at 640 x 480 count as 2457600. Padding inside the array is not included.
    record->accountedBytes = saturatingProduct(saturatingProduct(elementSize, width), height);
    countOn(counters, record->accountedBytes);
    // Set last, since this flag alone decides whether a release frees the handle and lowers the
    // counters.
    record->allocated = 1;
    return S_OK;
}

HRESULT allocateLayered(DeviceLayeredArray* record, const cuda::ChannelFormat& format, unsigned flags,
                        std::uint64_t width, std::uint64_t height, std::uint64_t layers)
{
    if (!record)
        return E_POINTER;
    if (record->allocated)
        return E_UNEXPECTED;
    record->width = width;
    record->height = height;
    record->layers = layers;
    record->format = format;
    // The width is in elements here, and the depth carries the number of layers because the array
    // is created with the layered flag.
    record->extent = cuda::Extent{width, height, layers};
    record->accountedBytes = 0;
    const std::uint64_t elementSize = cuda::channelFormatBytes(format);
    GpuDeviceCounters* counters = nullptr;
    VM_RETURN_IF_FAILED(prepare(record->allocated, elementSize, width, height, layers, &counters));
    cuda::ArrayHandle array = 0;
    VM_RETURN_IF_FAILED(
        gpuRuntimeResult(cuda::malloc3DArray(&array, format, record->extent, cuda::kArrayLayered | flags)));
    record->array = array;
    record->accountedBytes =
        saturatingProduct(saturatingProduct(saturatingProduct(elementSize, width), height), layers);
    countOn(counters, record->accountedBytes);
    record->allocated = 1;
    return S_OK;
}

template <class Record, class Alloc>
HRESULT createRecord(Record** out, Alloc alloc)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* record = new (std::nothrow) Record;
    if (!record)
        return E_OUTOFMEMORY;
    const HRESULT hr = alloc(record);
    if (FAILED(hr)) {
        // A failed allocation leaves no handle in the record, so deleting the host object is
        // enough.
        delete record;
        return hr;
    }
    *out = record;
    return S_OK;
}

// The common end of every record: free the handle, count the release off
// the current device and leave the record empty. An empty record is fine.
template <class Record, class Handle, class Release>
HRESULT releaseRecord(Record* record, Handle Record::*handle, Release release)
{
    // Null and empty records count as already released, which makes a second free harmless.
    if (!record || record->allocated != 1)
        return S_OK;
    // If the runtime refuses, the record stays allocated and counted, so the release can be tried
    // again.
    VM_RETURN_IF_FAILED(gpuRuntimeResult(release(record->*handle)));
    // Must come before accountedBytes is cleared, or the device would keep the bytes on its tally.
    countOff(record->accountedBytes);
    record->*handle = Handle{};
    record->accountedBytes = 0;
    record->allocated = 0;
    return S_OK;
}

template <class Record, class Free>
HRESULT destroyRecord(Record** slot, Free release)
{
    if (!slot || !*slot)
        return S_OK;
    // A failed release keeps both the record and the slot; deleting the record here would lose the
    // only copy of the handle.
    VM_RETURN_IF_FAILED(release(*slot));
    delete *slot;
    *slot = nullptr;
    return S_OK;
}

} // namespace

std::uint64_t roundedPitchWidth(std::uint64_t elementSize, std::uint64_t width)
{
    if (elementSize == 0)
        return width;
    // The smallest number of elements that fills whole 512-byte units. For 12-byte elements the
    // gcd is 4 and the unit 128 elements (1536 bytes), so a width of 100 becomes 128. For 48-byte
    // elements the unit is 32.
    const std::uint64_t unit = 512 / std::gcd<std::uint64_t>(elementSize, 512);
    // The rounding below adds unit - 1, which would wrap for widths this close to the limit.
    if (width > UINT64_MAX - (unit - 1))
        return UINT64_MAX;
    return (width + unit - 1) / unit * unit;
}

bool checkDeviceMemory(std::uint64_t elementSize, std::uint64_t width, std::uint64_t height, std::uint64_t depth)
{
    // Rows are rounded for every kind of memory, as an estimate of the padding. A width that is
    // already rounded, as allocPitchedBuffer passes it, stays the same.
    const std::uint64_t rowWidth = roundedPitchWidth(elementSize, width);
    const std::uint64_t bytes =
        saturatingProduct(saturatingProduct(saturatingProduct(elementSize, rowWidth), height), depth);
    // For 1000 x 1000 elements of 4 bytes the row grows to 1024, giving 4096000 bytes or 3.90625
    // MB, and 53.90625 MB must be free.
    const double neededMb = static_cast<double>(bytes) * kBytesToMb + kHeadroomMb;

    // A failed query leaves both at 0, so it refuses the allocation.
    std::size_t freeBytes = 0;
    std::size_t totalBytes = 0;
    if (cuda::memGetInfo(&freeBytes, &totalBytes) != cuda::kSuccess) {
        freeBytes = 0;
        totalBytes = 0;
    }
    // Guards the unsigned subtraction, which would wrap if the free figure ever exceeded the
    // total.
    const std::uint64_t usedBytes = totalBytes >= freeBytes ? totalBytes - freeBytes : 0;
    const float freeMb = static_cast<float>(static_cast<double>(freeBytes) * kBytesToMb);
    const float totalMb = static_cast<float>(static_cast<double>(totalBytes) * kBytesToMb);
    const float usedMb = static_cast<float>(static_cast<double>(usedBytes) * kBytesToMb);

    // Wanted only for the notice text; if the query fails, the text shows -1.
    int device = -1;
    (void)cuda::getDevice(&device);
    // Exactly enough memory passes; only a need above the free amount is refused.
    if (!(neededMb > static_cast<double>(freeMb)))
        return true;

    char16_t text[256];
    (void)formatText(text, std::size(text),
                     u"An error has occurred in CUDA module.\nLow device %i memory - used: %f, free: %f, total: %f, "
                     u"needed %f (Try to turn off multi-gpu mode (SLI). )\n",
                     device, static_cast<double>(usedMb), static_cast<double>(freeMb), static_cast<double>(totalMb),
                     neededMb);
    raiseGpuNotice(kGpuNoticeCaption, text);
    return false;
}

HRESULT allocPitchedBuffer(DevicePitchedBuffer* record, std::uint64_t elementSize, std::uint64_t width,
                           std::uint64_t height)
{
    if (!record)
        return E_POINTER;
    // Other element sizes are refused before the record is touched. The size of 48 is the one
    // allocRandomStateBlock uses.
    if (elementSize != 1 && elementSize != 4 && elementSize != 8 && elementSize != 12 && elementSize != 16 &&
        elementSize != 48)
        return E_INVALIDARG;
    if (record->allocated)
        return E_UNEXPECTED;
    record->width = width;
    record->height = height;
    record->elementSize = elementSize;
    record->accountedBytes = 0;
    // Only the check and the runtime see the rounded width; record->width keeps what the caller
    // asked for.
    const std::uint64_t rowWidth = roundedPitchWidth(elementSize, width);
    GpuDeviceCounters* counters = nullptr;
    VM_RETURN_IF_FAILED(prepare(record->allocated, elementSize, rowWidth, height, 1, &counters));

    void* pointer = nullptr;
    std::size_t pitch = 0;
    VM_RETURN_IF_FAILED(
        gpuRuntimeResult(cuda::mallocPitch(&pointer, &pitch, saturatingProduct(rowWidth, elementSize), height)));
    // pitchElements is useful for indexing only if a row is a whole number of elements. A
    // 1536-byte pitch holds 128 elements of 12 bytes, but 2048 would not divide evenly, and such a
    // buffer is given back. Single bytes always fit.
    if (elementSize != 1 && pitch % elementSize != 0) {
        VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::freeDevice(pointer)));
        return kGpuError;
    }
    record->pointer = pointer;
    record->pitchBytes = pitch;
    record->pitchElements = pitch / elementSize;
    // Counts the pitch the runtime really chose, so the tally includes the row padding.
    record->accountedBytes = saturatingProduct(pitch, height);
    countOn(counters, record->accountedBytes);
    record->allocated = 1;
    return S_OK;
}

// 16 x 16 elements of 48 bytes; the row is rounded to 32 elements, so 1536 bytes are requested per
// row.
HRESULT allocRandomStateBlock(DevicePitchedBuffer* record) { return allocPitchedBuffer(record, 48, 16, 16); }

HRESULT allocDeviceArray(DeviceArray* record, DeviceArrayFormat format, std::uint64_t width, std::uint64_t height)
{
    switch (format) {
    case DeviceArrayFormat::Uchar4:
        return allocateArray(record, cuda::kFormatUchar4, cuda::kArrayDefault, width, height);
    case DeviceArrayFormat::Float2:
        return allocateArray(record, cuda::kFormatFloat2, cuda::kArrayDefault, width, height);
    case DeviceArrayFormat::Float4Surface:
        return allocateArray(record, cuda::kFormatFloat4, cuda::kArraySurfaceLoadStore, width, height);
    }
    // Reached only by a value outside the listed formats, and the record is left untouched then.
    return E_INVALIDARG;
}

HRESULT allocLayeredArray(DeviceLayeredArray* record, std::uint64_t width, std::uint64_t height,
                          std::uint64_t layers, bool surface)
{
    return allocateLayered(record, cuda::kFormatUchar4, surface ? cuda::kArraySurfaceLoadStore : 0u, width, height,
                           layers);
}

HRESULT allocLayeredFloatArray(DeviceLayeredArray* record, std::uint64_t width, std::uint64_t height,
                               std::uint64_t layers)
{
    return allocateLayered(record, cuda::kFormatFloat1, cuda::kArraySurfaceLoadStore, width, height, layers);
}

HRESULT allocLayeredFloat2Array(DeviceLayeredArray* record, std::uint64_t width, std::uint64_t height)
{
    // The layer count is fixed at two, so callers choose only the width and height.
    return allocateLayered(record, cuda::kFormatFloat2, cuda::kArraySurfaceLoadStore, width, height, 2);
}

HRESULT allocPitchedVolume(DevicePitchedVolume* record, std::uint64_t elementSize, std::uint64_t width,
                           std::uint64_t height, std::uint64_t depth)
{
    if (!record)
        return E_POINTER;
    if (elementSize != 4 && elementSize != 16)
        return E_INVALIDARG;
    if (record->allocated)
        return E_UNEXPECTED;
    record->width = width;
    record->height = height;
    record->depth = depth;
    // For pitched linear memory the runtime takes the extent's width in bytes, unlike the layered
    // arrays above, whose width is in elements.
    record->extent = cuda::Extent{saturatingProduct(width, elementSize), height, depth};
    record->accountedBytes = 0;
    GpuDeviceCounters* counters = nullptr;
    VM_RETURN_IF_FAILED(prepare(record->allocated, elementSize, width, height, depth, &counters));
    cuda::PitchedPtr pointer;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::malloc3D(&pointer, record->extent)));
    record->pointer = pointer;
    record->pitchBytes = pointer.pitch;
    // Uses the returned pitch, so padding counts here too, while the check before the allocation
    // had to work with its own estimate.
    record->accountedBytes = saturatingProduct(saturatingProduct(pointer.pitch, height), depth);
    countOn(counters, record->accountedBytes);
    record->allocated = 1;
    return S_OK;
}

HRESULT freePitchedBuffer(DevicePitchedBuffer* record)
{
    return releaseRecord(record, &DevicePitchedBuffer::pointer, [](void* pointer) { return cuda::freeDevice(pointer); });
}

HRESULT freeDeviceArray(DeviceArray* record)
{
    return releaseRecord(record, &DeviceArray::array, [](cuda::ArrayHandle array) { return cuda::freeArray(array); });
}

HRESULT freeLayeredArray(DeviceLayeredArray* record)
{
    return releaseRecord(record, &DeviceLayeredArray::array,
                         [](cuda::ArrayHandle array) { return cuda::freeArray(array); });
}

HRESULT freePitchedVolume(DevicePitchedVolume* record)
{
    // The record holds the whole pitched pointer, but only its address goes to the runtime;
    // releaseRecord then resets the entire structure.
    return releaseRecord(record, &DevicePitchedVolume::pointer,
                         [](const cuda::PitchedPtr& pointer) { return cuda::freeDevice(pointer.ptr); });
}

HRESULT createPitchedBuffer(std::uint64_t elementSize, std::uint64_t width, std::uint64_t height,
                            DevicePitchedBuffer** out)
{
    // Narrower than allocPitchedBuffer, which also takes 1, 12, 16 and 48. The comma expression
    // clears *out before refusing, as createRecord does, so callers find null after any failure.
    if (elementSize != 4 && elementSize != 8)
        return out ? (*out = nullptr, E_INVALIDARG) : E_POINTER;
    return createRecord(out, [&](DevicePitchedBuffer* r) { return allocPitchedBuffer(r, elementSize, width, height); });
}

HRESULT createDeviceArray(std::uint64_t width, std::uint64_t height, DeviceArray** out)
{
    return createRecord(out, [&](DeviceArray* r) { return allocDeviceArray(r, DeviceArrayFormat::Float2, width, height); });
}

HRESULT createLayeredArray(std::uint64_t width, std::uint64_t height, std::uint64_t layers, bool surface,
                           DeviceLayeredArray** out)
{
    return createRecord(out, [&](DeviceLayeredArray* r) { return allocLayeredArray(r, width, height, layers, surface); });
}

HRESULT createPitchedVolume(std::uint64_t width, std::uint64_t height, std::uint64_t depth, DevicePitchedVolume** out)
{
    return createRecord(out, [&](DevicePitchedVolume* r) { return allocPitchedVolume(r, 4, width, height, depth); });
}

HRESULT freeArraysAndBuffer(DeviceArray* arrays, std::size_t arrayCount, DevicePitchedBuffer* buffer)
{
    // One failure does not stop the others from being freed. The buffer's failure takes precedence
    // in the answer, otherwise the last failing array's.
    HRESULT arraysResult = S_OK;
    for (std::size_t i = 0; i < arrayCount; ++i) {
        const HRESULT hr = freeDeviceArray(&arrays[i]);
        if (FAILED(hr))
            arraysResult = hr;
    }
    const HRESULT bufferResult = freePitchedBuffer(buffer);
    return FAILED(bufferResult) ? bufferResult : arraysResult;
}

HRESULT destroyPitchedBuffer(DevicePitchedBuffer** slot) { return destroyRecord(slot, freePitchedBuffer); }
HRESULT destroyDeviceArray(DeviceArray** slot) { return destroyRecord(slot, freeDeviceArray); }
HRESULT destroyLayeredArray(DeviceLayeredArray** slot) { return destroyRecord(slot, freeLayeredArray); }
HRESULT destroyPitchedVolume(DevicePitchedVolume** slot) { return destroyRecord(slot, freePitchedVolume); }

HRESULT copyPitchedBufferToArray(const DevicePitchedBuffer& buffer, cuda::ArrayHandle array)
{
    // Copies width * 4 bytes per row, so the buffer is expected to hold 4-byte elements. The row
    // padding is stepped over through the pitch and not copied.
    return gpuRuntimeResult(cuda::memcpy2DToArray(array, 0, 0, buffer.pointer, buffer.pitchBytes, buffer.width * 4,
                                                  buffer.height, cuda::CopyKind::DeviceToDevice));
}

HRESULT copyVolumeToLayeredArray(const DeviceLayeredArray& layered, const cuda::PitchedPtr& source)
{
    cuda::Copy3DParams params;
    params.srcPtr = source;
    params.dstArray = layered.array;
    // The array's own extent in elements is used, since CUDA counts a 3D copy in elements as soon
    // as an array takes part; the source must cover all layers.
    params.extent = layered.extent;
    params.kind = cuda::CopyKind::DeviceToDevice;
    return gpuRuntimeResult(cuda::memcpy3D(params));
}

cuda::Error bindLayeredSurface(cuda::ArrayHandle array)
{
    // The format is read from the array itself, so the binding matches whichever kind was
    // allocated. Errors come back as raw runtime codes, not mapped to HRESULT as elsewhere here.
    cuda::ChannelFormat format;
    if (const cuda::Error e = cuda::getChannelFormat(&format, array))
        return e;
    // There is one fixed surface reference, so binding another array replaces the previous one.
    return cuda::bindSurfaceToArray(cuda::SurfaceRef::Stor12, array, format);
}

} // namespace vm
