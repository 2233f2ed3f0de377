// Every device allocation of the GPU stage goes through these operations.
// Each one first predicts the memory it needs and compares it with the free
// memory of the current device; a shortage raises the low-memory notice
// (gpu_notice.h, never waited for) and answers kGpuNotEnoughMemory instead
// of letting the runtime fail later. Each success is counted on the current
// device (gpu_device_counters.h), each release counted off again, so a
// per-image pass can find what it leaked.
//
// A record is empty (allocated 0) or holds one live allocation. Allocation
// moves it to live only on full success, release back only on success, so
// callers release unconditionally on every way out; releasing an empty
// record does nothing. An allocation must be released with the same device
// current, by the thread that drives that device; the records are not
// locked. A device without counters (64 and up) is refused as an invalid
// device (0x83330065).
#pragma once

#include "platform/cuda/cuda_types.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// 2-D linear memory.
struct DevicePitchedBuffer {
    void* pointer = nullptr;
    std::uint64_t pitchBytes = 0;
    std::uint64_t pitchElements = 0;
    std::uint64_t width = 0; // as requested, before rounding
    std::uint64_t height = 0;
    std::uint64_t elementSize = 0;
    std::uint64_t accountedBytes = 0; // pitchBytes × height
    std::uint8_t allocated = 0;
};

// A 2-D array.
struct DeviceArray {
    cuda::ArrayHandle array = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    cuda::ChannelFormat format;
    std::uint64_t accountedBytes = 0; // element size × width × height
    std::uint8_t allocated = 0;
};

// A layered 2-D array.
struct DeviceLayeredArray {
    cuda::ArrayHandle array = 0;
    cuda::Extent extent; // as passed to the runtime
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t layers = 0;
    cuda::ChannelFormat format;
    std::uint64_t accountedBytes = 0; // element size × width × height × layers
    std::uint8_t allocated = 0;
};

// 3-D linear memory.
struct DevicePitchedVolume {
    cuda::PitchedPtr pointer;
    cuda::Extent extent; // width in bytes, height, depth
    std::uint64_t pitchBytes = 0;
    std::uint64_t width = 0; // elements
    std::uint64_t height = 0;
    std::uint64_t depth = 0;
    std::uint64_t accountedBytes = 0; // pitchBytes × height × depth
    std::uint8_t allocated = 0;
};

// The width a pitched buffer asks the runtime for: rounded up to a whole
// number of 512-byte units of `elementSize` elements (512 for 1-byte, 128
// for 4- and 12-byte, 64 for 8-byte, 32 for 16- and 48-byte elements).
std::uint64_t roundedPitchWidth(std::uint64_t elementSize, std::uint64_t width);

// Whether an allocation of the given shape fits: the row rounded as above,
// the product in MB plus 50 MB of headroom against the free memory of the
// current device. On a shortage (or a failed memory query, which counts as
// no memory) it raises the low-memory notice and answers false.
bool checkDeviceMemory(std::uint64_t elementSize, std::uint64_t width, std::uint64_t height, std::uint64_t depth);

// Element sizes 1, 4, 8, 12, 16 or 48 (E_INVALIDARG otherwise). A live record
// is refused with E_UNEXPECTED rather than overwritten.
HRESULT allocPitchedBuffer(DevicePitchedBuffer* record, std::uint64_t elementSize, std::uint64_t width,
                           std::uint64_t height);
// The 16 × 16 block of 48-byte generator states.
HRESULT allocRandomStateBlock(DevicePitchedBuffer* record);

enum class DeviceArrayFormat : std::uint8_t {
    Uchar4,        // 8, 8, 8, 8 bits unsigned
    Float2,        // 32, 32 bits float
    Float4Surface, // 32 × 4 bits float, with surface load/store
};
HRESULT allocDeviceArray(DeviceArray* record, DeviceArrayFormat format, std::uint64_t width, std::uint64_t height);

// uchar4 layers, with surface load/store when `surface` is set.
HRESULT allocLayeredArray(DeviceLayeredArray* record, std::uint64_t width, std::uint64_t height,
                          std::uint64_t layers, bool surface);
// float layers with surface load/store.
HRESULT allocLayeredFloatArray(DeviceLayeredArray* record, std::uint64_t width, std::uint64_t height,
                               std::uint64_t layers);
// Two float2 layers with surface load/store.
HRESULT allocLayeredFloat2Array(DeviceLayeredArray* record, std::uint64_t width, std::uint64_t height);

// Element sizes 4 or 16.
HRESULT allocPitchedVolume(DevicePitchedVolume* record, std::uint64_t elementSize, std::uint64_t width,
                           std::uint64_t height, std::uint64_t depth);

HRESULT freePitchedBuffer(DevicePitchedBuffer* record);
HRESULT freeDeviceArray(DeviceArray* record);
HRESULT freeLayeredArray(DeviceLayeredArray* record);
HRESULT freePitchedVolume(DevicePitchedVolume* record);

// Frees `arrayCount` arrays and then the buffer, every one even after a
// failure. Answers the buffer's failure if it failed, else the last array
// failure, else S_OK.
HRESULT freeArraysAndBuffer(DeviceArray* arrays, std::size_t arrayCount, DevicePitchedBuffer* buffer);

// Records made on the heap with their memory; on failure nothing is left
// and *out is null. Element sizes 4 or 8 for the buffer; the array is
// float2; the layered array uchar4; the volume has 4-byte elements.
HRESULT createPitchedBuffer(std::uint64_t elementSize, std::uint64_t width, std::uint64_t height,
                            DevicePitchedBuffer** out);
HRESULT createDeviceArray(std::uint64_t width, std::uint64_t height, DeviceArray** out);
HRESULT createLayeredArray(std::uint64_t width, std::uint64_t height, std::uint64_t layers, bool surface,
                           DeviceLayeredArray** out);
HRESULT createPitchedVolume(std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                            DevicePitchedVolume** out);

// Release and delete the record in a slot and clear it; S_OK for an empty
// slot; a failing release is answered and leaves the record in the slot.
HRESULT destroyPitchedBuffer(DevicePitchedBuffer** slot);
HRESULT destroyDeviceArray(DeviceArray** slot);
HRESULT destroyLayeredArray(DeviceLayeredArray** slot);
HRESULT destroyPitchedVolume(DevicePitchedVolume** slot);

// Device-to-device copy of a 4-byte-element buffer (width × 4 bytes per
// row, every row) into a 2-D array at (0, 0).
HRESULT copyPitchedBufferToArray(const DevicePitchedBuffer& buffer, cuda::ArrayHandle array);
// The whole extent of the layered array from pitched memory.
HRESULT copyVolumeToLayeredArray(const DeviceLayeredArray& layered, const cuda::PitchedPtr& source);
// Binds the array to the layered surface Stor12 with its own format;
// answers the runtime's error number unchanged (0 on success).
cuda::Error bindLayeredSurface(cuda::ArrayHandle array);

} // namespace vm
