// Internal: the backend's state of one virtual device, shared by the host
// operations and the kernel side. Not for use outside platform/cuda.
#pragma once

#include "platform/cuda/cuda_runtime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

namespace vm::cuda::detail {

struct ArrayObject {
    ChannelFormat format;
    std::size_t elementBytes = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t depth = 0; // layers of a layered array; 0 for a 2-D array
    unsigned flags = 0;
    std::size_t bytes = 0;
    unsigned char* data = nullptr; // rows of width · elementBytes, layer after layer
    // Counts the writes into `data`: every copy into the array and every
    // launch with the array bound to a surface.
    std::uint64_t version = 0;
    // A uchar4 array's texels as the floats a texture read takes for each
    // channel (four per texel, each layer framed by copies of its edge
    // texels, as TextureView::floats describes), made by a launch
    // that reads the array through a linear texture and remade once
    // `version` moves on; `texelFloatsNormalised` says which of the two byte
    // tables made them.
    std::unique_ptr<float[]> texelFloats;
    std::uint64_t texelFloatsVersion = 0;
    bool texelFloatsNormalised = false;

    std::size_t slices() const { return depth ? depth : 1; }
    std::size_t rowBytes() const { return width * elementBytes; }
};

struct StreamState {
    Error pending = kSuccess;
};

struct TextureBinding {
    ArrayObject* array = nullptr;
    TextureSettings settings;
};

struct SurfaceBinding {
    ArrayObject* array = nullptr;
};

inline constexpr std::size_t kConstantTableCount = static_cast<std::size_t>(ConstantTable::Count);
inline constexpr std::size_t kTextureCount = static_cast<std::size_t>(TextureRef::Count);
inline constexpr std::size_t kSurfaceCount = static_cast<std::size_t>(SurfaceRef::Count);

struct DeviceState {
    DeviceDescription description;
    std::map<std::uintptr_t, std::size_t> linear; // start address -> bytes
    std::unordered_map<ArrayHandle, std::unique_ptr<ArrayObject>> arrays;
    std::unordered_map<StreamHandle, StreamState> streams;
    StreamState defaultStream;
    std::uint64_t liveBytes = 0;
    // Every constant table, one after another (`constantTableOffset`).
    std::unique_ptr<float[]> constants;
    TextureBinding textures[kTextureCount];
    SurfaceBinding surfaces[kSurfaceCount];
    // The thread using the device (debug builds).
    std::atomic<std::uint64_t> user{0};
};

std::size_t constantTableOffset(ConstantTable table); // in floats
std::size_t constantFloatCount();

// Runs body(context, first, last) over [0, count) in runs of consecutive
// items, each item once, on the calling thread and as many launch workers
// as a launch of the device would take; returns when every call has
// returned. For host-side work of the device that is large enough to
// share out (copies, float copies of textures).
void runOnLaunchWorkers(std::uint64_t count, void (*body)(void*, std::uint64_t, std::uint64_t), void* context);

// The device current on the calling thread, or the failure to find it.
DeviceState* currentDevice(Error* error);
int deviceCount();

// Records `error` as the thread's last error (when it is one) and answers it.
Error fail(Error error);

// The stream's state on `device`, or null for a stale handle.
StreamState* streamState(DeviceState& device, StreamHandle stream);

// Takes the planted failure of a kind, if any.
Error takePlantedFailure(testing::FailPoint point);

// A fresh id for an array or a stream.
std::uint64_t nextHandle();

// Whether the next page-locked host allocation is planted to give null;
// clears the plant.
bool takeHostNullAllocation();

// The live array of the handle on the device, or null.
ArrayObject* findArray(DeviceState& device, ArrayHandle handle);

// Whether [p, p + bytes) lies in one live allocation of the device.
bool inLiveAllocation(const DeviceState& device, const void* p, std::size_t bytes);

inline bool multiply(std::size_t a, std::size_t b, std::size_t* out) { return !__builtin_mul_overflow(a, b, out); }

// Debug builds: asserts that no other thread uses the device meanwhile.
class DeviceUse {
public:
    explicit DeviceUse(DeviceState& device);
    ~DeviceUse();
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;

private:
#ifndef NDEBUG
    DeviceState& device_;
    bool outer_ = false;
#endif
};

} // namespace vm::cuda::detail

// The current device, with the use check held for the scope: declares
// `name` (a DeviceState&) or answers the failure to find it.
#define VM_CUDA_CURRENT_DEVICE(name)                                  \
    Error name##Error = kSuccess;                                     \
    DeviceState* name##Pointer = detail::currentDevice(&name##Error); \
    if (!name##Pointer)                                               \
        return fail(name##Error);                                     \
    DeviceState& name = *name##Pointer;                               \
    detail::DeviceUse name##Use(name)
