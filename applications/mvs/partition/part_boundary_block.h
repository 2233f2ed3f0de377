// PartBoundaryBlock: what a finished part leaves for the overlapping parts
// meshed after it: its seam tetrahedra (centroid and label, 16 bytes each)
// and its boundary triangles (64 bytes each: three positions, a reserved
// word written as 0, the three vertices' u64 keys at offset 40).
//
// Stored form 'TBCB', version 1, uncompressed: tag, u32 1, u64 V and V seam
// records, u64 T and T triangle records.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kPartBoundaryTag = 0x42434254; // "TBCB"
inline constexpr std::uint32_t kPartBoundaryVersion = 1;

struct SeamTetrahedronRecord {
    float x, y, z;
    std::uint32_t label;
};

struct BoundaryTriangleRecord {
    float position[3][3];
    std::uint32_t reserved;
    std::uint64_t keys[3];
};

static_assert(sizeof(SeamTetrahedronRecord) == 16 && sizeof(BoundaryTriangleRecord) == 64 &&
              offsetof(BoundaryTriangleRecord, keys) == 40);

struct IPartBoundaryBlock : IUnknown {
    static constexpr IID IID_ = makeGuid("04C31F4B-F11F-486A-B06F-9801359AC01C");

    // E_POINTER for a null output.
    virtual HRESULT getSeamTetrahedra(std::uint64_t* outCount, const SeamTetrahedronRecord** outData) = 0;
    virtual HRESULT getBoundaryTriangles(std::uint64_t* outCount, const BoundaryTriangleRecord** outData) = 0;
    // E_INVALIDARG for a null stream; E_FAIL for a short write.
    virtual HRESULT writePartBoundaryBlock(IStream* stream) = 0;
};

// Copies the records (the reserved words are written as 0). E_POINTER for a
// null out; E_OUTOFMEMORY.
HRESULT createPartBoundaryBlock(IPartBoundaryBlock** out, const SeamTetrahedronRecord* seams,
                                std::uint64_t seamCount, const BoundaryTriangleRecord* triangles,
                                std::uint64_t triangleCount);

// Reads a 'TBCB' block; the caller's stream reference is consumed on every
// path. E_INVALIDARG for a null stream, another tag or version, or a count
// beyond the stream (before anything is allocated); E_FAIL for a short read.
HRESULT readPartBoundaryBlock(IPartBoundaryBlock** out, IStream* stream);

} // namespace vm
