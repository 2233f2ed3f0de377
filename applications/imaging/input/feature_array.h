// Feature arrays: one flat block of equal-sized elements per kind of
// feature (positions, colours, keys, descriptors, laser-scan values), and
// their 'SFBT' stream block:
//   u32 "SFBT", u32 version 1, u32 kind, u32 elementSize, u32 count,
//   count x elementSize data bytes (little-endian).
// The kind in a block is not read back: the holder of the block knows it by
// the block's place, and an array read by loadFeatureArray reports kind 0.
#pragma once

#include "platform/stream.h"
#include "platform/unknown.h"

#include <cstdint>

namespace vm {

enum FeatureArrayKind : std::uint32_t {
    kFeaturePositions = 0,   // two floats, normalised by the larger image side around the centre
    kFeatureColours = 1,     // i32
    kFeatureKeys = 2,        // i32 keypoint key, or a laser scan's ranking value
    kFeatureDescriptors = 4, // descriptor bytes
    kFeatureScanLoadValue = 5,
    kFeatureScanExtra = 6,
};

inline constexpr std::uint32_t kFeatureBlockTag = 0x54424653; // "SFBT"
inline constexpr std::uint32_t kFeatureBlockVersion = 1;
inline constexpr std::uint32_t kFeatureBlockHeaderSize = 20;
inline constexpr std::uint32_t kScanDescriptorSize = 48;

struct IFeatureArray : IUnknown {
    static constexpr IID IID_ = makeGuid("ADFF9D13-EA3F-4F89-B6F5-97AB7719950B");
    virtual std::uint32_t getKind() = 0;
    virtual std::uint32_t getCount() = 0;
    // The elements, 16-byte aligned.
    virtual void* getData() = 0;
    virtual std::uint32_t getElementSize() = 0;
    // One 'SFBT' block. E_INVALIDARG for a null stream, E_FAIL for a short
    // write.
    virtual HRESULT writeFeatureArray(IStream* stream) = 0;
};

// An array of `count` uninitialised elements. E_INVALIDARG for a non-zero
// count of elements of size 0; E_OUTOFMEMORY when the data size does not
// fit in 32 bits or allocation fails; E_POINTER.
HRESULT createFeatureArray(IFeatureArray** out, std::uint32_t count, std::uint32_t kind, std::uint32_t elementSize);
HRESULT createDescriptorArray(IFeatureArray** out, std::uint32_t count);

// Reads one 'SFBT' block into `array` (made by createFeatureArray), which
// keeps its kind; its old elements are replaced only on success. E_FAIL
// for a short read (also when the stream holds fewer bytes than the header
// announces, checked before allocating), E_INVALIDARG for another tag or
// version or for a non-zero count of elements of size 0, E_OUTOFMEMORY.
HRESULT readFeatureArray(IFeatureArray* array, IStream* stream);

// A new array of kind 0 read from one block; handed out only on success.
HRESULT loadFeatureArray(IFeatureArray** out, IStream* stream);

// The names the image input's cache uses for the block operations.
inline HRESULT readFeatureArrayBlock(IFeatureArray* array, IStream* stream) { return readFeatureArray(array, stream); }
inline HRESULT writeFeatureArrayBlock(IFeatureArray* array, IStream* stream)
{
    return array ? array->writeFeatureArray(stream) : E_INVALIDARG;
}

} // namespace vm
