// The 'TBLS' block of a node's sample pyramid: three levels of snapped
// sample positions (finest first), each with its observation pairs and
// per-image lists, read back one level at a time.
//
//   0    tag "TBLS", u32 version 2
//   8    three level descriptors: u32 offset (from byte 56), positions,
//        pairs, lists
//   56   the payload: per level its positions (3 floats), pairs (u32
//        position index within the level, float weight) and lists
//        (ImageList, first pair within the level).
#pragma once

#include "applications/mvs/fusion/sample_set.h"

#include <cstdint>

namespace vm {

struct PyramidLevelDescriptor {
    std::uint32_t offset;
    std::uint32_t positions;
    std::uint32_t pairs;
    std::uint32_t lists;
};

struct LevelPosition {
    float x, y, z;
};

static_assert(sizeof(PyramidLevelDescriptor) == 16 && sizeof(LevelPosition) == 12);

inline constexpr std::uint32_t kPyramidLevels = 3;

struct SamplePyramid {
    PyramidLevelDescriptor levels[kPyramidLevels] = {};
    CountedBuffer<std::uint8_t> bytes; // the payload
};

// Bytes of a level: 12 positions + 8 pairs + 16 lists.
std::uint64_t pyramidLevelBytes(const PyramidLevelDescriptor& level);

// E_INVALIDARG for a null stream or a payload whose length is not the sum
// of the levels; E_FAIL for a short write.
HRESULT writeSamplePyramidBlock(IStream* stream, const SamplePyramid& pyramid);

struct ISampleLevel : IUnknown {
    static constexpr IID IID_ = makeGuid("3BE63DB1-E8DF-4452-A1F2-2FCD11157EE2");

    virtual HRESULT getLevelPositions(const LevelPosition** outData, std::uint64_t* outCount) = 0;
    virtual HRESULT getLevelPairs(const ObservationPair** outData, std::uint64_t* outCount) = 0;
    virtual HRESULT getLevelLists(const ImageList** outData, std::uint64_t* outCount) = 0;
};

// One level of a block at the stream's position. Consumes the caller's
// reference to the stream. E_INVALIDARG for a level other than 0 to 2, a
// wrong tag or version, a level reaching beyond the stream, pairs naming no
// position of the level or lists beyond its pairs; E_FAIL for a short read.
HRESULT readSampleLevel(ISampleLevel** out, std::uint32_t level, IStream* stream);

} // namespace vm
