// The host side of the CUDA-shaped layer: devices, errors, memory, copies,
// streams, constant tables and texture and surface bindings, with a backend
// that keeps every device in host memory and runs kernels on the processor
// (kernel_launch.h).
//
// Devices. A table of virtual devices (name, capability, total bytes); by
// default one "CPU" device, capability 7.5, with half of the physical
// memory. `VELDMARK_CUDA_DEVICES` replaces it when the layer is first used:
// `none` (no device) or `NAME:MAJOR.MINOR:BYTES,...`; a malformed value
// leaves no device and device counting fails with kErrorInvalidValue.
// Tests replace the table with `setDeviceTable`.
//
// Threads. The current device and the last error belong to the calling
// host thread (device 0 at first). The state of a device (its allocations,
// streams, constant tables and bindings) belongs to the thread that holds
// the device and is not locked; debug builds assert that one thread at a
// time uses it. Page-locked host memory is process-wide and may be released
// by any thread.
//
// Errors. Every operation answers a runtime error number (cuda_types.h);
// a failure also becomes the thread's last error. Work queued on a stream
// (copies, launches) runs when it is queued, in queue order; a failure of
// that work comes back from the next synchronisation of the stream or the
// device, and becomes the thread's last error then.
//
// Memory. Free memory is a device's total minus what the layer holds live
// on it. Pitched rows are rounded up to 512 bytes. Handles and device
// pointers are checked against the device's live set: a stale or double
// release answers kErrorInvalidResourceHandle and frees nothing.
#pragma once

#include "platform/cuda/cuda_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vm::cuda {

// ---------------------------------------------------------------------------
// Devices

struct DeviceDescription {
    std::string name; // at most 255 bytes
    int major = 0;
    int minor = 0;
    std::uint64_t totalBytes = 0;
};

// At most this many devices in a table.
inline constexpr std::size_t kMaxDevices = 256;

// Reads `none` or `NAME:MAJOR.MINOR:BYTES,...` (names without ':' or ',',
// 1 to 255 bytes; MAJOR and MINOR decimal integers, optionally signed;
// BYTES a decimal 64-bit count). False for anything else; `out` is then
// left empty.
bool parseDeviceTable(const char* spec, std::vector<DeviceDescription>* out);

// Replaces the device table; every device's state goes with the old table.
// Not while any thread uses a device.
void setDeviceTable(const std::vector<DeviceDescription>& devices);
// The table the environment (or the default) gives.
void restoreDefaultDeviceTable();

struct DeviceProperties {
    char name[256];
    int major;
    int minor;
    std::uint64_t totalGlobalMemory;
};

// A count of 0 comes with kErrorNoDevice.
Error getDeviceCount(int* count);
Error getDeviceProperties(DeviceProperties* properties, int device);
Error setDevice(int device);
Error getDevice(int* device);
// Frees every allocation, array and stream of the current device, clears
// its constant tables, its pending failures and its texture and surface
// bindings, and resets the sampling settings.
Error deviceReset();
// Waits for all work of the current device: the first pending failure of
// its streams (default stream first), all of which are cleared.
Error deviceSynchronize();
// Answers and clears the thread's last error.
Error getLastError();
// Answers it without clearing.
Error peekAtLastError();
// The layer's description of an error number (8-bit text, never null).
const char* errorString(Error error);

// ---------------------------------------------------------------------------
// Memory

Error mallocPitch(void** pointer, std::size_t* pitch, std::size_t widthBytes, std::size_t height);
// extent.width in bytes.
Error malloc3D(PitchedPtr* pointer, Extent extent);
Error freeDevice(void* pointer);

// A 2-D array (height 0 counts as 1).
Error mallocArray(ArrayHandle* array, const ChannelFormat& format, std::size_t width, std::size_t height,
                  unsigned flags);
// A layered array when `flags` holds kArrayLayered (extent.depth layers),
// else a 2-D array (depth 0) or a 3-D one.
Error malloc3DArray(ArrayHandle* array, const ChannelFormat& format, Extent extent, unsigned flags);
Error freeArray(ArrayHandle array);
Error getChannelFormat(ChannelFormat* format, ArrayHandle array);

// Page-locked host memory: aligned host memory that any thread may free.
Error mallocHost(void** pointer, std::size_t bytes);
Error hostAlloc(void** pointer, std::size_t bytes, unsigned flags);
Error freeHost(void* pointer);

// Free and total bytes of the current device. Leaves both untouched on
// failure.
Error memGetInfo(std::size_t* freeBytes, std::size_t* totalBytes);

// ---------------------------------------------------------------------------
// Copies. Device-side ranges must lie in one live allocation of the current
// device (kErrorInvalidValue otherwise); row widths must not exceed the
// pitches. Offsets into arrays are in bytes along x, rows along y.

Error memcpy(void* dst, const void* src, std::size_t bytes, CopyKind kind);
Error memcpy2D(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch, std::size_t widthBytes,
               std::size_t height, CopyKind kind);
Error memcpy2DAsync(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch, std::size_t widthBytes,
                    std::size_t height, CopyKind kind, StreamHandle stream);
Error memcpy2DToArray(ArrayHandle dst, std::size_t xOffsetBytes, std::size_t yOffset, const void* src,
                      std::size_t srcPitch, std::size_t widthBytes, std::size_t height, CopyKind kind);
Error memcpy2DToArrayAsync(ArrayHandle dst, std::size_t xOffsetBytes, std::size_t yOffset, const void* src,
                           std::size_t srcPitch, std::size_t widthBytes, std::size_t height, CopyKind kind,
                           StreamHandle stream);
Error memcpy2DFromArray(void* dst, std::size_t dstPitch, ArrayHandle src, std::size_t xOffsetBytes, std::size_t yOffset,
                        std::size_t widthBytes, std::size_t height, CopyKind kind);
// `bytes` consecutive bytes into layer 0 of the array from (x, y) on,
// row after row.
Error memcpyToArrayAsync(ArrayHandle dst, std::size_t xOffsetBytes, std::size_t yOffset, const void* src,
                         std::size_t bytes, CopyKind kind, StreamHandle stream);

// A 3-D copy between pitched memory and arrays. With an array on either
// side, positions x and extent.width count elements; otherwise bytes.
struct Position3 {
    std::size_t x = 0, y = 0, z = 0;
};
struct Copy3DParams {
    ArrayHandle srcArray = 0;
    Position3 srcPos;
    PitchedPtr srcPtr;
    ArrayHandle dstArray = 0;
    Position3 dstPos;
    PitchedPtr dstPtr;
    Extent extent;
    CopyKind kind = CopyKind::HostToHost;
};
Error memcpy3D(const Copy3DParams& params);

// Constant tables of the current device.
Error memcpyToSymbol(ConstantTable table, const void* src, std::size_t bytes, std::size_t offset);
Error memcpyFromSymbol(void* dst, ConstantTable table, std::size_t bytes, std::size_t offset);

// ---------------------------------------------------------------------------
// Streams

Error streamCreate(StreamHandle* stream);
// The first failure of the work queued on the stream since its last
// synchronisation (cleared).
Error streamSynchronize(StreamHandle stream);
// Waits for the stream first; its pending failure is answered and the
// stream stays.
Error streamDestroy(StreamHandle stream);

// ---------------------------------------------------------------------------
// Textures and surfaces of the current device

Error setTextureSettings(TextureRef ref, const TextureSettings& settings);
Error getTextureSettings(TextureRef ref, TextureSettings* settings);
// Layered references take layered arrays, the others 2-D arrays; the
// format must be the array's.
Error bindTextureToArray(TextureRef ref, ArrayHandle array, const ChannelFormat& format);
Error unbindTexture(TextureRef ref);
// The array needs kArraySurfaceLoadStore.
Error bindSurfaceToArray(SurfaceRef ref, ArrayHandle array, const ChannelFormat& format);

// ---------------------------------------------------------------------------

namespace testing {
// The next operation of this kind on the calling thread fails with `error`
// (once). Allocation covers device, array and page-locked allocations; Copy
// every copy (constant tables included); MemoryQuery memGetInfo;
// Synchronisation stream and device synchronisation; Launch the next launch,
// whose failure comes back from the next synchronisation.
enum class FailPoint : std::uint8_t { Allocation, Copy, MemoryQuery, Synchronisation, Launch, Count };
void failNext(FailPoint point, Error error);
// The next page-locked allocation of this thread succeeds without memory.
void nextHostAllocationGivesNull();
// Removes every planted failure of this thread.
void clearFailures();
// Live allocations (linear and arrays) and live streams of a device.
std::size_t liveAllocationCount(int device);
std::size_t liveStreamCount(int device);
} // namespace testing

} // namespace vm::cuda
