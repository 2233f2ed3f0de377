#include "platform/cuda/cuda_runtime.h"

#include "platform/cuda/runtime_state.h"
#include "platform/physical_memory.h"
#include "platform/threading.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace vm::cuda {

// ---------------------------------------------------------------------------
// Formats, tables and references

std::size_t channelFormatBytes(const ChannelFormat& format)
{
    if (format.kind == ChannelKind::None)
        return 0;
    const int bits[4] = {format.x, format.y, format.z, format.w};
    std::size_t total = 0;
    bool ended = false;
    for (int b : bits) {
        if (b == 0) {
            ended = true;
            continue;
        }
        if (ended || (b != 8 && b != 16 && b != 32))
            return 0;
        if (format.kind == ChannelKind::Float && b != 32)
            return 0;
        total += static_cast<std::size_t>(b) / 8;
    }
    return total;
}

namespace {

constexpr std::size_t kSlots = 20;

constexpr std::size_t tableFloats(ConstantTable table)
{
    switch (table) {
    case ConstantTable::K:
    case ConstantTable::InverseK:
    case ConstantTable::Rotation:
    case ConstantTable::RotationT:
        return 9 * kSlots;
    case ConstantTable::Projection:
    case ConstantTable::InverseProjection:
        return 12 * kSlots;
    case ConstantTable::Centre:
    case ConstantTable::Translation:
    case ConstantTable::XAxis:
    case ConstantTable::YAxis:
    case ConstantTable::ZAxis:
        return 3 * kSlots;
    case ConstantTable::Focal:
    case ConstantTable::InverseFocal:
        return kSlots;
    case ConstantTable::Pattern:
        return 88 * 4;
    case ConstantTable::Count:
        break;
    }
    return 0;
}

} // namespace

std::size_t constantTableBytes(ConstantTable table) { return tableFloats(table) * sizeof(float); }

bool textureReadsNormalized(TextureRef ref)
{
    return ref == TextureRef::Stor01 || ref == TextureRef::Stor03 || ref == TextureRef::Stor05;
}

bool textureIsLayered(TextureRef ref) { return ref <= TextureRef::Stor06; }

bool surfaceIsLayered(SurfaceRef ref) { return ref == SurfaceRef::Stor12; }

namespace detail {

std::size_t constantTableOffset(ConstantTable table)
{
    std::size_t offset = 0;
    for (std::size_t t = 0; t < static_cast<std::size_t>(table); ++t)
        offset += tableFloats(static_cast<ConstantTable>(t));
    return offset;
}

std::size_t constantFloatCount() { return constantTableOffset(ConstantTable::Count); }

} // namespace detail

// ---------------------------------------------------------------------------
// The device table

using detail::ArrayObject;
using detail::DeviceState;
using detail::StreamState;

namespace {

// Below the 32-bit rules of the runtime's own numbers.
bool parseInt(const char* begin, const char* end, int* out)
{
    bool negative = false;
    if (begin < end && (*begin == '-' || *begin == '+')) {
        negative = *begin == '-';
        ++begin;
    }
    if (begin == end || end - begin > 9)
        return false;
    int value = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
    }
    *out = negative ? -value : value;
    return true;
}

bool parseU64(const char* begin, const char* end, std::uint64_t* out)
{
    if (begin == end)
        return false;
    std::uint64_t value = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

bool parseEntry(const char* begin, const char* end, DeviceDescription* out)
{
    const char* colon1 = std::find(begin, end, ':');
    if (colon1 == end || colon1 == begin || colon1 - begin > 255)
        return false;
    const char* colon2 = std::find(colon1 + 1, end, ':');
    if (colon2 == end)
        return false;
    const char* dot = std::find(colon1 + 1, colon2, '.');
    if (dot == colon2)
        return false;
    DeviceDescription d;
    if (!parseInt(colon1 + 1, dot, &d.major) || !parseInt(dot + 1, colon2, &d.minor) ||
        !parseU64(colon2 + 1, end, &d.totalBytes))
        return false;
    d.name.assign(begin, colon1);
    *out = std::move(d);
    return true;
}

} // namespace

bool parseDeviceTable(const char* spec, std::vector<DeviceDescription>* out)
{
    out->clear();
    if (!spec)
        return false;
    if (std::strcmp(spec, "none") == 0)
        return true;
    try {
        const char* p = spec;
        const char* end = spec + std::strlen(spec);
        while (true) {
            const char* comma = std::find(p, end, ',');
            DeviceDescription d;
            if (out->size() >= kMaxDevices || !parseEntry(p, comma, &d)) {
                out->clear();
                return false;
            }
            out->push_back(std::move(d));
            if (comma == end)
                return true;
            p = comma + 1;
        }
    } catch (const std::bad_alloc&) {
        out->clear();
        return false;
    }
}

namespace {

struct Runtime {
    std::vector<std::unique_ptr<DeviceState>> devices;
    // Device counting fails with this when the environment's table was
    // malformed.
    Error tableError = kSuccess;
};

Runtime& runtime()
{
    static Runtime r;
    return r;
}

std::once_flag gTableOnce;

void freeDeviceState(DeviceState& device)
{
    for (auto& [address, bytes] : device.linear)
        std::free(reinterpret_cast<void*>(address));
    device.linear.clear();
    for (auto& [handle, array] : device.arrays)
        std::free(array->data);
    device.arrays.clear();
    device.streams.clear();
    device.defaultStream = {};
    device.liveBytes = 0;
    if (device.constants)
        std::fill_n(device.constants.get(), detail::constantFloatCount(), 0.0f);
    for (auto& t : device.textures)
        t = {};
    for (auto& s : device.surfaces)
        s = {};
}

void installTable(const std::vector<DeviceDescription>& table, Error tableError)
{
    Runtime& r = runtime();
    for (auto& d : r.devices)
        freeDeviceState(*d);
    r.devices.clear();
    r.tableError = tableError;
    for (const DeviceDescription& description : table) {
        auto device = std::make_unique<DeviceState>();
        device->description = description;
        device->constants.reset(new float[detail::constantFloatCount()]());
        r.devices.push_back(std::move(device));
    }
}

void installEnvironmentTable()
{
    const char* spec = std::getenv("VELDMARK_CUDA_DEVICES");
    std::vector<DeviceDescription> table;
    if (!spec) {
        table.push_back({"CPU", 7, 5, physicalMemoryBytes() / 2});
        installTable(table, kSuccess);
    } else if (parseDeviceTable(spec, &table)) {
        installTable(table, kSuccess);
    } else {
        installTable({}, kErrorInvalidValue);
    }
}

Runtime& initialisedRuntime()
{
    std::call_once(gTableOnce, installEnvironmentTable);
    return runtime();
}

thread_local int tCurrentDevice = 0;
thread_local Error tLastError = kSuccess;
thread_local Error tPlanted[static_cast<std::size_t>(testing::FailPoint::Count)] = {};
thread_local bool tHostNull = false;

std::atomic<std::uint64_t> gNextHandle{1};

} // namespace

void setDeviceTable(const std::vector<DeviceDescription>& devices)
{
    initialisedRuntime();
    installTable(devices, kSuccess);
}

void restoreDefaultDeviceTable()
{
    initialisedRuntime();
    installEnvironmentTable();
}

namespace detail {

int deviceCount() { return static_cast<int>(initialisedRuntime().devices.size()); }

Error fail(Error error)
{
    if (error != kSuccess)
        tLastError = error;
    return error;
}

DeviceState* currentDevice(Error* error)
{
    Runtime& r = initialisedRuntime();
    if (r.devices.empty()) {
        *error = r.tableError != kSuccess ? r.tableError : kErrorNoDevice;
        return nullptr;
    }
    if (tCurrentDevice < 0 || static_cast<std::size_t>(tCurrentDevice) >= r.devices.size()) {
        *error = kErrorInvalidDevice;
        return nullptr;
    }
    *error = kSuccess;
    return r.devices[static_cast<std::size_t>(tCurrentDevice)].get();
}

StreamState* streamState(DeviceState& device, StreamHandle stream)
{
    if (stream == kDefaultStream)
        return &device.defaultStream;
    auto it = device.streams.find(stream);
    return it == device.streams.end() ? nullptr : &it->second;
}

Error takePlantedFailure(testing::FailPoint point)
{
    Error& slot = tPlanted[static_cast<std::size_t>(point)];
    const Error planted = slot;
    slot = kSuccess;
    return planted;
}

DeviceUse::DeviceUse([[maybe_unused]] DeviceState& device)
#ifndef NDEBUG
    : device_(device)
#endif
{
#ifndef NDEBUG
    const std::uint64_t me = currentThreadId();
    std::uint64_t expected = 0;
    if (device_.user.compare_exchange_strong(expected, me, std::memory_order_acq_rel))
        outer_ = true;
    else
        assert(expected == me && "a device's state is used by two threads at once");
#endif
}

DeviceUse::~DeviceUse()
{
#ifndef NDEBUG
    if (outer_)
        device_.user.store(0, std::memory_order_release);
#endif
}

} // namespace detail

using detail::fail;

namespace {

// The current device, with the use check held for the scope.
#define VM_CUDA_CURRENT_DEVICE(name)                                                                                   \
    Error name##Error = kSuccess;                                                                                      \
    DeviceState* name##Pointer = detail::currentDevice(&name##Error);                                                  \
    if (!name##Pointer)                                                                                                \
        return fail(name##Error);                                                                                      \
    DeviceState& name = *name##Pointer;                                                                                \
    detail::DeviceUse name##Use(name)

} // namespace

// ---------------------------------------------------------------------------
// Devices

Error getDeviceCount(int* count)
{
    if (!count)
        return fail(kErrorInvalidValue);
    Runtime& r = initialisedRuntime();
    *count = static_cast<int>(r.devices.size());
    if (r.tableError != kSuccess)
        return fail(r.tableError);
    return r.devices.empty() ? fail(kErrorNoDevice) : kSuccess;
}

Error getDeviceProperties(DeviceProperties* properties, int device)
{
    if (!properties)
        return fail(kErrorInvalidValue);
    Runtime& r = initialisedRuntime();
    if (r.devices.empty())
        return fail(r.tableError != kSuccess ? r.tableError : kErrorNoDevice);
    if (device < 0 || static_cast<std::size_t>(device) >= r.devices.size())
        return fail(kErrorInvalidDevice);
    const DeviceDescription& d = r.devices[static_cast<std::size_t>(device)]->description;
    std::memset(properties, 0, sizeof(*properties));
    const std::size_t n = std::min(d.name.size(), sizeof(properties->name) - 1);
    std::memcpy(properties->name, d.name.data(), n);
    properties->major = d.major;
    properties->minor = d.minor;
    properties->totalGlobalMemory = d.totalBytes;
    return kSuccess;
}

Error setDevice(int device)
{
    Runtime& r = initialisedRuntime();
    if (r.devices.empty())
        return fail(r.tableError != kSuccess ? r.tableError : kErrorNoDevice);
    if (device < 0 || static_cast<std::size_t>(device) >= r.devices.size())
        return fail(kErrorInvalidDevice);
    tCurrentDevice = device;
    return kSuccess;
}

Error getDevice(int* device)
{
    if (!device)
        return fail(kErrorInvalidValue);
    Runtime& r = initialisedRuntime();
    if (r.devices.empty())
        return fail(r.tableError != kSuccess ? r.tableError : kErrorNoDevice);
    *device = tCurrentDevice;
    return kSuccess;
}

Error deviceReset()
{
    VM_CUDA_CURRENT_DEVICE(device);
    freeDeviceState(device);
    return kSuccess;
}

Error deviceSynchronize()
{
    VM_CUDA_CURRENT_DEVICE(device);
    Error first = detail::takePlantedFailure(testing::FailPoint::Synchronisation);
    if (first == kSuccess)
        first = device.defaultStream.pending;
    device.defaultStream.pending = kSuccess;
    for (auto& [handle, stream] : device.streams) {
        if (first == kSuccess)
            first = stream.pending;
        stream.pending = kSuccess;
    }
    return fail(first);
}

Error getLastError()
{
    const Error e = tLastError;
    tLastError = kSuccess;
    return e;
}

Error peekAtLastError() { return tLastError; }

const char* errorString(Error error)
{
    switch (error) {
    case kSuccess:
        return "no error";
    case kErrorInvalidValue:
        return "invalid argument";
    case kErrorMemoryAllocation:
        return "out of memory";
    case kErrorInvalidConfiguration:
        return "invalid configuration argument";
    case kErrorDevicesUnavailable:
        return "all CUDA-capable devices are busy or unavailable";
    case kErrorNoDevice:
        return "no CUDA-capable device is detected";
    case kErrorInvalidDevice:
        return "invalid device ordinal";
    case kErrorInvalidResourceHandle:
        return "invalid resource handle";
    case kErrorIllegalAddress:
        return "an illegal memory access was encountered";
    default:
        return "unrecognized error code";
    }
}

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

bool multiply(std::size_t a, std::size_t b, std::size_t* out)
{
    return !__builtin_mul_overflow(a, b, out);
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

} // namespace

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
    const ArrayHandle id = gNextHandle.fetch_add(1, std::memory_order_relaxed);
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

ArrayObject* findArray(DeviceState& device, ArrayHandle handle)
{
    auto it = device.arrays.find(handle);
    return it == device.arrays.end() ? nullptr : it->second.get();
}

} // namespace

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

Error getArrayExtent(Extent* extent, ArrayHandle handle)
{
    if (!extent)
        return fail(kErrorInvalidValue);
    VM_CUDA_CURRENT_DEVICE(device);
    const ArrayObject* array = findArray(device, handle);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    *extent = Extent{array->width, array->height, array->depth};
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
    if (tHostNull) {
        tHostNull = false;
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

// ---------------------------------------------------------------------------
// Copies

namespace {

bool sourceOnDevice(CopyKind kind) { return kind == CopyKind::DeviceToHost || kind == CopyKind::DeviceToDevice; }
bool destinationOnDevice(CopyKind kind) { return kind == CopyKind::HostToDevice || kind == CopyKind::DeviceToDevice; }

// Bytes spanned by `rows` rows of `width` bytes `pitch` apart; false on
// overflow.
bool span(std::size_t width, std::size_t pitch, std::size_t rows, std::size_t* out)
{
    if (rows == 0 || width == 0) {
        *out = 0;
        return true;
    }
    std::size_t before = 0;
    return multiply(pitch, rows - 1, &before) && !__builtin_add_overflow(before, width, out);
}

Error check2D(const DeviceState& device, void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch,
              std::size_t width, std::size_t height, CopyKind kind, bool dstIsArray, bool srcIsArray)
{
    if (width == 0 || height == 0)
        return kSuccess;
    if ((!dstIsArray && (!dst || width > dstPitch)) || (!srcIsArray && (!src || width > srcPitch)))
        return kErrorInvalidValue;
    std::size_t bytes = 0;
    if (!dstIsArray) {
        if (!span(width, dstPitch, height, &bytes))
            return kErrorInvalidValue;
        if (destinationOnDevice(kind) && !inLiveAllocation(device, dst, bytes))
            return kErrorInvalidValue;
    }
    if (!srcIsArray) {
        if (!span(width, srcPitch, height, &bytes))
            return kErrorInvalidValue;
        if (sourceOnDevice(kind) && !inLiveAllocation(device, src, bytes))
            return kErrorInvalidValue;
    }
    return kSuccess;
}

void copyRows(unsigned char* dst, std::size_t dstPitch, const unsigned char* src, std::size_t srcPitch,
              std::size_t width, std::size_t height)
{
    for (std::size_t row = 0; row < height; ++row)
        std::memmove(dst + row * dstPitch, src + row * srcPitch, width);
}

Error copy2D(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch, std::size_t width,
             std::size_t height, CopyKind kind)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    if (const Error e = check2D(device, dst, dstPitch, src, srcPitch, width, height, kind, false, false))
        return fail(e);
    if (width && height)
        copyRows(static_cast<unsigned char*>(dst), dstPitch, static_cast<const unsigned char*>(src), srcPitch,
                 width, height);
    return kSuccess;
}

// Whether rows [y, y + height) and bytes [x, x + width) of a layer fit.
bool arrayWindowFits(const ArrayObject& array, std::size_t xBytes, std::size_t y, std::size_t width,
                     std::size_t height)
{
    return xBytes <= array.rowBytes() && width <= array.rowBytes() - xBytes && y <= array.height &&
           height <= array.height - y;
}

} // namespace

Error memcpy(void* dst, const void* src, std::size_t bytes, CopyKind kind)
{
    return copy2D(dst, bytes, src, bytes, bytes, 1, kind);
}

Error memcpyAsync(void* dst, const void* src, std::size_t bytes, CopyKind kind, StreamHandle stream)
{
    return memcpy2DAsync(dst, bytes, src, bytes, bytes, 1, kind, stream);
}

Error memcpy2D(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch, std::size_t widthBytes,
               std::size_t height, CopyKind kind)
{
    return copy2D(dst, dstPitch, src, srcPitch, widthBytes, height, kind);
}

Error memcpy2DAsync(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch,
                    std::size_t widthBytes, std::size_t height, CopyKind kind, StreamHandle stream)
{
    {
        VM_CUDA_CURRENT_DEVICE(device);
        if (!detail::streamState(device, stream))
            return fail(kErrorInvalidResourceHandle);
    }
    return copy2D(dst, dstPitch, src, srcPitch, widthBytes, height, kind);
}

Error memcpy2DToArray(ArrayHandle dst, std::size_t xOffsetBytes, std::size_t yOffset, const void* src,
                      std::size_t srcPitch, std::size_t widthBytes, std::size_t height, CopyKind kind)
{
    VM_CUDA_CURRENT_DEVICE(device);
    ArrayObject* array = findArray(device, dst);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    if (!arrayWindowFits(*array, xOffsetBytes, yOffset, widthBytes, height))
        return fail(kErrorInvalidValue);
    if (const Error e = check2D(device, nullptr, 0, src, srcPitch, widthBytes, height, kind, true, false))
        return fail(e);
    if (widthBytes && height)
        copyRows(array->data + yOffset * array->rowBytes() + xOffsetBytes, array->rowBytes(),
                 static_cast<const unsigned char*>(src), srcPitch, widthBytes, height);
    return kSuccess;
}

Error memcpy2DToArrayAsync(ArrayHandle dst, std::size_t xOffsetBytes, std::size_t yOffset, const void* src,
                           std::size_t srcPitch, std::size_t widthBytes, std::size_t height, CopyKind kind,
                           StreamHandle stream)
{
    {
        VM_CUDA_CURRENT_DEVICE(device);
        if (!detail::streamState(device, stream))
            return fail(kErrorInvalidResourceHandle);
    }
    return memcpy2DToArray(dst, xOffsetBytes, yOffset, src, srcPitch, widthBytes, height, kind);
}

Error memcpy2DFromArray(void* dst, std::size_t dstPitch, ArrayHandle src, std::size_t xOffsetBytes,
                        std::size_t yOffset, std::size_t widthBytes, std::size_t height, CopyKind kind)
{
    VM_CUDA_CURRENT_DEVICE(device);
    const ArrayObject* array = findArray(device, src);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    if (!arrayWindowFits(*array, xOffsetBytes, yOffset, widthBytes, height))
        return fail(kErrorInvalidValue);
    if (const Error e = check2D(device, dst, dstPitch, nullptr, 0, widthBytes, height, kind, false, true))
        return fail(e);
    if (widthBytes && height)
        copyRows(static_cast<unsigned char*>(dst), dstPitch,
                 array->data + yOffset * array->rowBytes() + xOffsetBytes, array->rowBytes(), widthBytes, height);
    return kSuccess;
}

Error memcpyToArrayAsync(ArrayHandle dst, std::size_t xOffsetBytes, std::size_t yOffset, const void* src,
                         std::size_t bytes, CopyKind kind, StreamHandle stream)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (!detail::streamState(device, stream))
        return fail(kErrorInvalidResourceHandle);
    ArrayObject* array = findArray(device, dst);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    const std::size_t layerBytes = array->rowBytes() * array->height;
    if (xOffsetBytes > array->rowBytes() || yOffset > array->height)
        return fail(kErrorInvalidValue);
    const std::size_t start = yOffset * array->rowBytes() + xOffsetBytes;
    if (start > layerBytes || bytes > layerBytes - start)
        return fail(kErrorInvalidValue);
    if (bytes == 0)
        return kSuccess;
    if (!src || (sourceOnDevice(kind) && !inLiveAllocation(device, src, bytes)))
        return fail(kErrorInvalidValue);
    std::memmove(array->data + start, src, bytes);
    return kSuccess;
}

namespace {

// One side of a 3-D copy: a base address, its row pitch, rows per slice,
// the bytes of one row of the window, and whether it lies on the device.
struct Side3D {
    unsigned char* base = nullptr;
    std::size_t pitch = 0;
    std::size_t sliceRows = 0;
};

Error side3D(DeviceState& device, ArrayHandle handle, const PitchedPtr& ptr, Position3 pos, Extent extent,
             bool onDevice, std::size_t elementBytes, bool anyArray, Side3D* out)
{
    const std::size_t depth = extent.depth ? extent.depth : 1;
    const std::size_t rowBytes = anyArray ? extent.width * elementBytes : extent.width;
    if (handle) {
        ArrayObject* array = findArray(device, handle);
        if (!array)
            return kErrorInvalidResourceHandle;
        const std::size_t xBytes = pos.x * array->elementBytes;
        if (!arrayWindowFits(*array, xBytes, pos.y, rowBytes, extent.height) || pos.z > array->slices() ||
            depth > array->slices() - pos.z)
            return kErrorInvalidValue;
        out->base = array->data + (pos.z * array->height + pos.y) * array->rowBytes() + xBytes;
        out->pitch = array->rowBytes();
        out->sliceRows = array->height;
        return kSuccess;
    }
    const std::size_t xBytes = anyArray ? pos.x * elementBytes : pos.x;
    if (!ptr.ptr || rowBytes > ptr.pitch || (anyArray && pos.x > SIZE_MAX / elementBytes) ||
        xBytes > ptr.pitch - rowBytes || pos.y > ptr.ysize || extent.height > ptr.ysize - pos.y)
        return kErrorInvalidValue;
    std::size_t firstRow = 0, lastRow = 0, bytes = 0;
    if (!multiply(pos.z, ptr.ysize, &firstRow) || __builtin_add_overflow(firstRow, pos.y, &firstRow) ||
        !multiply(depth - 1, ptr.ysize, &lastRow) || __builtin_add_overflow(lastRow, extent.height, &lastRow) ||
        !span(xBytes + rowBytes, ptr.pitch, firstRow + lastRow, &bytes))
        return kErrorInvalidValue;
    if (onDevice && !inLiveAllocation(device, ptr.ptr, bytes))
        return kErrorInvalidValue;
    out->base = static_cast<unsigned char*>(ptr.ptr) + firstRow * ptr.pitch + xBytes;
    out->pitch = ptr.pitch;
    out->sliceRows = ptr.ysize;
    return kSuccess;
}

Error copy3D(DeviceState& device, const Copy3DParams& p)
{
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return planted;
    const bool anyArray = p.srcArray || p.dstArray;
    std::size_t elementBytes = 1;
    if (anyArray) {
        const ArrayObject* a = findArray(device, p.srcArray ? p.srcArray : p.dstArray);
        if (!a)
            return kErrorInvalidResourceHandle;
        elementBytes = a->elementBytes;
        if (p.srcArray && p.dstArray) {
            const ArrayObject* b = findArray(device, p.dstArray);
            if (!b)
                return kErrorInvalidResourceHandle;
            if (b->elementBytes != elementBytes)
                return kErrorInvalidValue;
        }
    }
    if (p.extent.width == 0 || p.extent.height == 0)
        return kSuccess;
    if (p.extent.width > SIZE_MAX / elementBytes)
        return kErrorInvalidValue;
    Side3D src, dst;
    if (const Error e = side3D(device, p.srcArray, p.srcPtr, p.srcPos, p.extent, sourceOnDevice(p.kind),
                               elementBytes, anyArray, &src))
        return e;
    if (const Error e = side3D(device, p.dstArray, p.dstPtr, p.dstPos, p.extent, destinationOnDevice(p.kind),
                               elementBytes, anyArray, &dst))
        return e;
    const std::size_t rowBytes = anyArray ? p.extent.width * elementBytes : p.extent.width;
    const std::size_t depth = p.extent.depth ? p.extent.depth : 1;
    for (std::size_t z = 0; z < depth; ++z)
        copyRows(dst.base + z * dst.sliceRows * dst.pitch, dst.pitch, src.base + z * src.sliceRows * src.pitch,
                 src.pitch, rowBytes, p.extent.height);
    return kSuccess;
}

} // namespace

Error memcpy3D(const Copy3DParams& params)
{
    VM_CUDA_CURRENT_DEVICE(device);
    return fail(copy3D(device, params));
}

Error memcpy3DAsync(const Copy3DParams& params, StreamHandle stream)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (!detail::streamState(device, stream))
        return fail(kErrorInvalidResourceHandle);
    return fail(copy3D(device, params));
}

Error memcpyToSymbol(ConstantTable table, const void* src, std::size_t bytes, std::size_t offset)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (table >= ConstantTable::Count || !src)
        return fail(kErrorInvalidValue);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    const std::size_t size = constantTableBytes(table);
    if (offset > size || bytes > size - offset)
        return fail(kErrorInvalidValue);
    std::memcpy(reinterpret_cast<unsigned char*>(device.constants.get() + detail::constantTableOffset(table)) +
                    offset,
                src, bytes);
    return kSuccess;
}

Error memcpyToSymbolAsync(ConstantTable table, const void* src, std::size_t bytes, std::size_t offset,
                          StreamHandle stream)
{
    {
        VM_CUDA_CURRENT_DEVICE(device);
        if (!detail::streamState(device, stream))
            return fail(kErrorInvalidResourceHandle);
    }
    return memcpyToSymbol(table, src, bytes, offset);
}

Error memcpyFromSymbol(void* dst, ConstantTable table, std::size_t bytes, std::size_t offset)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (table >= ConstantTable::Count || !dst)
        return fail(kErrorInvalidValue);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Copy))
        return fail(planted);
    const std::size_t size = constantTableBytes(table);
    if (offset > size || bytes > size - offset)
        return fail(kErrorInvalidValue);
    std::memcpy(dst,
                reinterpret_cast<const unsigned char*>(device.constants.get() + detail::constantTableOffset(table)) +
                    offset,
                bytes);
    return kSuccess;
}

// ---------------------------------------------------------------------------
// Streams

Error streamCreate(StreamHandle* stream)
{
    if (!stream)
        return fail(kErrorInvalidValue);
    VM_CUDA_CURRENT_DEVICE(device);
    const StreamHandle id = gNextHandle.fetch_add(1, std::memory_order_relaxed);
    try {
        device.streams.emplace(id, StreamState{});
    } catch (const std::bad_alloc&) {
        return fail(kErrorMemoryAllocation);
    }
    *stream = id;
    return kSuccess;
}

Error streamSynchronize(StreamHandle stream)
{
    VM_CUDA_CURRENT_DEVICE(device);
    StreamState* state = detail::streamState(device, stream);
    if (!state)
        return fail(kErrorInvalidResourceHandle);
    if (const Error planted = detail::takePlantedFailure(testing::FailPoint::Synchronisation))
        return fail(planted);
    const Error pending = state->pending;
    state->pending = kSuccess;
    return fail(pending);
}

Error streamDestroy(StreamHandle stream)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (stream == kDefaultStream || !detail::streamState(device, stream))
        return fail(kErrorInvalidResourceHandle);
    if (const Error e = streamSynchronize(stream))
        return e;
    device.streams.erase(stream);
    return kSuccess;
}

// ---------------------------------------------------------------------------
// Textures and surfaces

Error setTextureSettings(TextureRef ref, const TextureSettings& settings)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (ref >= TextureRef::Count)
        return fail(kErrorInvalidValue);
    device.textures[static_cast<std::size_t>(ref)].settings = settings;
    return kSuccess;
}

Error getTextureSettings(TextureRef ref, TextureSettings* settings)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (ref >= TextureRef::Count || !settings)
        return fail(kErrorInvalidValue);
    *settings = device.textures[static_cast<std::size_t>(ref)].settings;
    return kSuccess;
}

Error bindTextureToArray(TextureRef ref, ArrayHandle handle, const ChannelFormat& format)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (ref >= TextureRef::Count)
        return fail(kErrorInvalidValue);
    const ArrayObject* array = findArray(device, handle);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    const bool layered = (array->flags & kArrayLayered) != 0;
    if (!(format == array->format) || layered != textureIsLayered(ref) || (!layered && array->depth != 0))
        return fail(kErrorInvalidValue);
    device.textures[static_cast<std::size_t>(ref)].array = array;
    return kSuccess;
}

Error unbindTexture(TextureRef ref)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (ref >= TextureRef::Count)
        return fail(kErrorInvalidValue);
    device.textures[static_cast<std::size_t>(ref)].array = nullptr;
    return kSuccess;
}

Error bindSurfaceToArray(SurfaceRef ref, ArrayHandle handle, const ChannelFormat& format)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (ref >= SurfaceRef::Count)
        return fail(kErrorInvalidValue);
    ArrayObject* array = findArray(device, handle);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    const bool layered = (array->flags & kArrayLayered) != 0;
    if (!(format == array->format) || !(array->flags & kArraySurfaceLoadStore) || layered != surfaceIsLayered(ref) ||
        (!layered && array->depth != 0))
        return fail(kErrorInvalidValue);
    device.surfaces[static_cast<std::size_t>(ref)].array = array;
    return kSuccess;
}

// ---------------------------------------------------------------------------

namespace testing {

void failNext(FailPoint point, Error error)
{
    if (point < FailPoint::Count)
        tPlanted[static_cast<std::size_t>(point)] = error;
}

void nextHostAllocationGivesNull() { tHostNull = true; }

void clearFailures()
{
    for (Error& e : tPlanted)
        e = kSuccess;
    tHostNull = false;
}

std::size_t liveAllocationCount(int device)
{
    Runtime& r = initialisedRuntime();
    if (device < 0 || static_cast<std::size_t>(device) >= r.devices.size())
        return 0;
    const DeviceState& d = *r.devices[static_cast<std::size_t>(device)];
    return d.linear.size() + d.arrays.size();
}

std::size_t liveStreamCount(int device)
{
    Runtime& r = initialisedRuntime();
    if (device < 0 || static_cast<std::size_t>(device) >= r.devices.size())
        return 0;
    return r.devices[static_cast<std::size_t>(device)]->streams.size();
}

} // namespace testing

} // namespace vm::cuda
