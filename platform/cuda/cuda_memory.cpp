// Device memory of the backend: linear and pitched allocations, arrays,
// page-locked host blocks and the memory report.
#include "platform/cuda/cuda_runtime.h"

#include "platform/cuda/runtime_state.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

namespace vm::cuda {

using detail::ArrayObject;
using detail::DeviceState;
using detail::fail;
using detail::multiply;

// ---------------------------------------------------------------------------
// Memory

namespace {

constexpr std::size_t kPitchUnit = 512;

// 0 on overflow.
std::size_t roundUp(std::size_t value, std::size_t unit)
{
    if (value > SIZE_MAX - (unit - 1))
        return 0;
    return (value + unit - 1) / unit * unit;
}

std::uint64_t freeBytesOf(const DeviceState& device)
{
    const std::uint64_t total = device.description.totalBytes;
    return device.liveBytes >= total ? 0 : total - device.liveBytes;
}

// Allocates `bytes` of linear memory on the device; *pointer null for 0.
Error allocateLinear(DeviceState& device, std::size_t bytes, void** pointer)
{
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Allocation))
        return planted;
    if (bytes == 0) {
        *pointer = nullptr;
        return kSuccess;
    }
    const std::size_t rounded = roundUp(bytes, kPitchUnit);
    if (rounded == 0 || bytes > freeBytesOf(device))
        return kErrorMemoryAllocation;
    void* block = std::aligned_alloc(kPitchUnit, rounded);
    if (!block)
        return kErrorMemoryAllocation;
    try {
        device.linear.emplace(reinterpret_cast<std::uintptr_t>(block), bytes);
    } catch (const std::bad_alloc&) {
        std::free(block);
        return kErrorMemoryAllocation;
    }
    device.liveBytes += bytes;
    *pointer = block;
    return kSuccess;
}

} // namespace

namespace detail {

// Whether [p, p + bytes) lies in one live allocation of the device.
bool inLiveAllocation(const DeviceState& device, const void* p, std::size_t bytes)
{
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    auto it = device.linear.upper_bound(address);
    if (it == device.linear.begin())
        return false;
    --it;
    const std::uintptr_t start = it->first;
    const std::size_t size = it->second;
    return address >= start && address - start <= size && bytes <= size - (address - start);
}

} // namespace detail

Error mallocPitch(void** pointer, std::size_t* pitch, std::size_t widthBytes, std::size_t height)
{
    if (!pointer || !pitch)
        return fail(kErrorInvalidValue);
    VM_CUDA_CURRENT_DEVICE(device);
    const std::size_t rowBytes = roundUp(widthBytes, kPitchUnit);
    std::size_t bytes = 0;
    if ((widthBytes && !rowBytes) || !multiply(rowBytes, height, &bytes))
        return fail(kErrorMemoryAllocation);
    void* block = nullptr;
    if (const Error e = allocateLinear(device, bytes, &block))
        return fail(e);
    *pointer = block;
    *pitch = rowBytes;
    return kSuccess;
}

Error malloc3D(PitchedPtr* pointer, Extent extent)
{
    if (!pointer)
        return fail(kErrorInvalidValue);
    VM_CUDA_CURRENT_DEVICE(device);
    const std::size_t rowBytes = roundUp(extent.width, kPitchUnit);
    std::size_t rows = 0, bytes = 0;
    if ((extent.width && !rowBytes) || !multiply(extent.height, extent.depth, &rows) ||
        !multiply(rowBytes, rows, &bytes))
        return fail(kErrorMemoryAllocation);
    void* block = nullptr;
    if (const Error e = allocateLinear(device, bytes, &block))
        return fail(e);
    *pointer = PitchedPtr{block, rowBytes, extent.width, extent.height};
    return kSuccess;
}

Error freeDevice(void* pointer)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (!pointer)
        return kSuccess;
    auto it = device.linear.find(reinterpret_cast<std::uintptr_t>(pointer));
    if (it == device.linear.end())
        return fail(kErrorInvalidResourceHandle);
    device.liveBytes -= it->second;
    device.linear.erase(it);
    std::free(pointer);
    return kSuccess;
}

namespace {

Error allocateArray(DeviceState& device, ArrayHandle* handle, const ChannelFormat& format, std::size_t width,
                    std::size_t height, std::size_t depth, unsigned flags)
{
    const std::size_t elementBytes = channelFormatBytes(format);
    if (!handle || elementBytes == 0 || width == 0 || ((flags & kArrayLayered) && depth == 0) ||
        (flags & ~(kArrayLayered | kArraySurfaceLoadStore)))
        return kErrorInvalidValue;
    if (height == 0)
        height = 1;
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Allocation))
        return planted;
    std::size_t bytes = 0;
    if (!multiply(elementBytes, width, &bytes) || !multiply(bytes, height, &bytes) ||
        !multiply(bytes, depth ? depth : 1, &bytes) || bytes > freeBytesOf(device))
        return kErrorMemoryAllocation;
    const std::size_t rounded = roundUp(bytes, 64);
    if (rounded == 0)
        return kErrorMemoryAllocation;
    auto array = std::unique_ptr<ArrayObject>(new (std::nothrow) ArrayObject);
    if (!array)
        return kErrorMemoryAllocation;
    array->data = static_cast<unsigned char*>(std::aligned_alloc(64, rounded));
    if (!array->data)
        return kErrorMemoryAllocation;
    array->format = format;
    array->elementBytes = elementBytes;
    array->width = width;
    array->height = height;
    array->depth = depth;
    array->flags = flags;
    array->bytes = bytes;
    const ArrayHandle id = detail::nextHandle();
    unsigned char* data = array->data;
    try {
        device.arrays.emplace(id, std::move(array));
    } catch (const std::bad_alloc&) {
        std::free(data);
        return kErrorMemoryAllocation;
    }
    device.liveBytes += bytes;
    *handle = id;
    return kSuccess;
}

} // namespace

namespace detail {

ArrayObject* findArray(DeviceState& device, ArrayHandle handle)
{
    auto it = device.arrays.find(handle);
    return it == device.arrays.end() ? nullptr : it->second.get();
}

} // namespace detail

using detail::findArray;
using detail::inLiveAllocation;

Error mallocArray(ArrayHandle* array, const ChannelFormat& format, std::size_t width, std::size_t height,
                  unsigned flags)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (flags & kArrayLayered)
        return fail(kErrorInvalidValue);
    return fail(allocateArray(device, array, format, width, height, 0, flags));
}

Error malloc3DArray(ArrayHandle* array, const ChannelFormat& format, Extent extent, unsigned flags)
{
    VM_CUDA_CURRENT_DEVICE(device);
    return fail(allocateArray(device, array, format, extent.width, extent.height, extent.depth, flags));
}

Error freeArray(ArrayHandle handle)
{
    VM_CUDA_CURRENT_DEVICE(device);
    auto it = device.arrays.find(handle);
    if (it == device.arrays.end())
        return fail(kErrorInvalidResourceHandle);
    const ArrayObject* array = it->second.get();
    // Bindings never outlive their array.
    for (auto& t : device.textures)
        if (t.array == array)
            t.array = nullptr;
    for (auto& s : device.surfaces)
        if (s.array == array)
            s.array = nullptr;
    device.liveBytes -= array->bytes;
    std::free(array->data);
    device.arrays.erase(it);
    return kSuccess;
}

Error getChannelFormat(ChannelFormat* format, ArrayHandle handle)
{
    if (!format)
        return fail(kErrorInvalidValue);
    VM_CUDA_CURRENT_DEVICE(device);
    const ArrayObject* array = findArray(device, handle);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    *format = array->format;
    return kSuccess;
}

namespace {

constexpr std::size_t kHostAlignment = 4096;

std::mutex gHostMutex;
std::unordered_map<void*, std::size_t>& hostBlocks()
{
    static std::unordered_map<void*, std::size_t> blocks;
    return blocks;
}

} // namespace

Error hostAlloc(void** pointer, std::size_t bytes, unsigned flags)
{
    if (!pointer || (flags & ~kHostAllocPortable))
        return fail(kErrorInvalidValue);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Allocation))
        return fail(planted);
    if (detail::takeHostNullAllocation()) {
        *pointer = nullptr;
        return kSuccess;
    }
    const std::size_t rounded = roundUp(bytes ? bytes : 1, kHostAlignment);
    void* block = rounded ? std::aligned_alloc(kHostAlignment, rounded) : nullptr;
    if (!block)
        return fail(kErrorMemoryAllocation);
    try {
        std::lock_guard<std::mutex> lock(gHostMutex);
        hostBlocks().emplace(block, bytes);
    } catch (const std::bad_alloc&) {
        std::free(block);
        return fail(kErrorMemoryAllocation);
    }
    *pointer = block;
    return kSuccess;
}

Error mallocHost(void** pointer, std::size_t bytes) { return hostAlloc(pointer, bytes, kHostAllocDefault); }

Error freeHost(void* pointer)
{
    if (!pointer)
        return kSuccess;
    {
        std::lock_guard<std::mutex> lock(gHostMutex);
        if (hostBlocks().erase(pointer) == 0)
            return fail(kErrorInvalidResourceHandle);
    }
    std::free(pointer);
    return kSuccess;
}

Error memGetInfo(std::size_t* freeBytes, std::size_t* totalBytes)
{
    if (!freeBytes || !totalBytes)
        return fail(kErrorInvalidValue);
    VM_CUDA_CURRENT_DEVICE(device);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::MemoryQuery))
        return fail(planted);
    *freeBytes = freeBytesOf(device);
    *totalBytes = device.description.totalBytes;
    return kSuccess;
}

} // namespace vm::cuda
