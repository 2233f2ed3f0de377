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
    case ConstantTable::PairPlanes:
        return 12 * kSlots * kSlots;
    case ConstantTable::PatternColumns:
        return 88 * 3;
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

namespace detail {

std::uint64_t nextHandle() { return gNextHandle.fetch_add(1, std::memory_order_relaxed); }

bool takeHostNullAllocation()
{
    const bool planted = tHostNull;
    tHostNull = false;
    return planted;
}

} // namespace detail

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
// Streams

Error streamCreate(StreamHandle* stream)
{
    if (!stream)
        return fail(kErrorInvalidValue);
    VM_CUDA_CURRENT_DEVICE(device);
    const StreamHandle id = detail::nextHandle();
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
