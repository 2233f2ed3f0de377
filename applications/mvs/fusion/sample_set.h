// Collected depth samples without a cell grid: points with a scale, one
// radius per point, one list of observation pairs per image that observed
// points, and an index from image key to list. A cell grid carries the same
// data and answers the same interface. The 'TBSS' block stores it:
//
//   0   tag "TBSS", u32 version 2, u32 part index, u32 0 (not read)
//   16  min, max, origin, cellSize: 4 floats each
//   80  one zlib stream to the end: points (width 16), radii (width 4),
//       pairs (width 8), lists (width 16), each a u64 count and the
//       elements, every write of a multiple of the width in byte-plane order.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/math/matrix.h"
#include "platform/hresult.h"
#include "platform/stream.h"
#include "platform/unknown.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kNoPartIndex = 0x80000000u;

// The pairs of an image: pairs[firstPair .. firstPair + pairCount - 1].
struct ImageList {
    std::uint32_t imageKey;
    std::uint32_t imageIndex;
    std::uint32_t firstPair;
    std::uint32_t pairCount;
};

struct ObservationPair {
    std::uint32_t pointIndex;
    float weight;
};

// What getList hands out besides the points and weights.
struct SampleListHeader {
    Vector4f min;
    Vector4f max;
    std::uint32_t pairCount;
    std::uint32_t zero[3];
};

static_assert(sizeof(ImageList) == 16 && sizeof(ObservationPair) == 8 && sizeof(SampleListHeader) == 48);

// The marker every kind of collected samples answers.
struct ISampleKind : IUnknown {
    static constexpr IID IID_ = makeGuid("A26985BD-6F48-4B23-9925-40444E59F8FF");
};

struct ISampleSet : IUnknown {
    static constexpr IID IID_ = makeGuid("9B35311F-311F-4884-8C9C-808426983F55");

    virtual std::uint32_t partIndex() = 0;
    virtual bool hasList(std::uint32_t key) = 0;
    // Copies the points and weights of the key's list, pair by pair.
    // E_POINTER for a null output; E_INVALIDARG for listCount 0, an unknown
    // key or a pair count other than expectedCount.
    virtual HRESULT getList(std::uint32_t key, std::uint32_t unused, std::uint32_t expectedCount,
                            std::uint32_t listCount, Vector4f* outPoints, float* outWeights,
                            SampleListHeader* outHeader) = 0;
    virtual HRESULT getListCount(std::uint32_t key, std::uint32_t unused, std::uint32_t* outCount,
                                 std::uint32_t* outOne) = 0;
    // The arrays as the object holds them.
    virtual HRESULT getPoints(const Vector4f** outData, std::uint64_t* outCount) = 0;
    virtual HRESULT getPointsAndRadii(const Vector4f** outPoints, const float** outRadii,
                                      std::uint64_t* outCount) = 0;
    virtual HRESULT getPairs(const ObservationPair** outData, std::uint64_t* outCount) = 0;
    virtual HRESULT getLists(const ImageList** outData, std::uint64_t* outCount) = 0;
    virtual HRESULT reserved() = 0;
    // origin then cellSize (32 bytes); min then max when outBounds is given.
    virtual HRESULT getGrid(Vector4f* outOriginAndCell, Vector4f* outBounds) = 0;
    virtual HRESULT writeSampleSet(IStream* stream) = 0;
};

struct SampleSetData {
    Vector4f min{};
    Vector4f max{};
    Vector4f origin{};
    Vector4f cellSize{};
    std::uint32_t partIndex = kNoPartIndex;
    CountedBuffer<Vector4f> points;
    CountedBuffer<float> radii;
    CountedBuffer<ImageList> lists;
    CountedBuffer<ObservationPair> pairs;
};

// The 'TBSS' block of the data. E_INVALIDARG for a null stream; E_FAIL for
// a short write.
HRESULT writeSampleSetBlock(IStream* stream, const SampleSetData& data);

// Reads a 'TBSS' block. E_FAIL for a short header or array; E_INVALIDARG
// for another tag or version, or arrays that do not fit together (radii
// other than one per point, a pair naming no point, a list reaching beyond
// the pairs).
HRESULT readSampleSetBlock(IStream* stream, SampleSetData& data);

// A sample set over the data (taken over), with its key index built.
HRESULT createSampleSetFromData(ISampleSet** out, SampleSetData&& data);

// A sample set read from a 'TBSS' block.
HRESULT readSampleSet(ISampleSet** out, IStream* stream);

} // namespace vm
