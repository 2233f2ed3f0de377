// RegionStructure: the cut of the reconstruction region into parts that
// meshing by parts prepares and meshes one by one: the parts (boxes,
// estimated points, runs of the image-key and block lists), the box tree of
// splits that locates them, and the grid origin and base cell size that every
// cell grid of the calculation shares.
//
// Stored form 'ovsl', version 1 (little-endian):
//   0   tag "ovsl", u32 1, 8 bytes 0
//   16  grid origin, base cell size (4 floats each)
//   48  root (int32), 12 bytes 0
//   64  parts: u64 n, n RegionPart; image keys: u64 k, k u32;
//       blocks: u64 b, b u32; splits: u64 s, s RegionSplit.
//
// Tree references: a non-negative value is a split index, a negative value v
// the part ~v. A structure without parts has root ~0 and no splits.
//
// Threads: after it is built or read the structure is only read.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/matrix.h"
#include "applications/mvs/fusion/cell_grid_build.h"
#include "applications/mvs/samples/resident_image_table.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kRegionStructureTag = 0x6C73766F; // "ovsl"
inline constexpr std::uint32_t kRegionStructureVersion = 1;
// Given as the block count when the blocks are not to be checked.
inline constexpr std::uint32_t kUncheckedBlockCount = 0xFFFFFFFFu;

struct RegionPart {
    Vector4f boxMin;
    Vector4f boxMax;
    std::uint32_t cameraCount;
    std::uint32_t firstImageKey;
    std::uint32_t blockCount;
    std::uint32_t firstBlock;
    std::uint32_t estimatedPoints;
    std::uint32_t zero[3];
};
static_assert(sizeof(RegionPart) == 64);

struct RegionSplit {
    std::uint32_t axis; // 0..2
    float value;
    std::int32_t first;  // below the value
    std::int32_t second; // the rest
};
static_assert(sizeof(RegionSplit) == 16);

// The outputs of the region partition that the structure keeps.
struct RegionPartitionData {
    CountedBuffer<RegionPart> parts;
    CountedBuffer<RegionSplit> splits;
    CountedBuffer<std::uint32_t> imageKeys;
    CountedBuffer<std::uint32_t> blocks;
    std::int32_t root = -1;
    Vector4f gridOrigin{};
    Vector4f baseCellSize{};
};

struct IRegionStructure : IUnknown {
    static constexpr IID IID_ = makeGuid("619920F6-37F3-46EE-947A-5BDA970D591B");

    virtual std::uint32_t partCount() = 0;
    // The node record of a cell-grid build (its lists point into the
    // structure and live as long as it does). E_POINTER for a null out,
    // E_INVALIDARG for an index not below the part count.
    virtual HRESULT getNode(std::uint32_t partIndex, CellGridNode* out) = 0;
    // The part's record (box, runs, estimated points); the same errors.
    virtual HRESULT getPart(std::uint32_t partIndex, RegionPart* out) = 0;
    // E_POINTER when the splits or the root output is null; the count may be
    // null.
    virtual HRESULT getTree(const RegionSplit** outSplits, std::uint32_t* outCount, std::int32_t* outRoot) = 0;
    // The position in `indices` of the part with the most images loaded in
    // the table; 0 when none has one; parts without cameras are never
    // preferred; on equal counts the first position wins. E_INVALIDARG for a
    // null array or table, or an entry not below the part count; E_POINTER
    // for a null out.
    virtual HRESULT pickNextNode(const std::uint32_t* indices, std::uint32_t count, IResidentImageTable* table,
                                 std::uint32_t* outPosition) = 0;
    // Origin then base cell size (32 bytes); E_POINTER for a null out.
    virtual HRESULT getGridAnchor(Vector4f* out) = 0;
    // E_INVALIDARG for a null stream; E_FAIL for a short write.
    virtual HRESULT writeRegionStructure(IStream* stream) = 0;
};

// A structure over the data (taken over); the data are checked as a read
// block is (blocks unchecked).
HRESULT createRegionStructureFromData(IRegionStructure** out, RegionPartitionData&& data);

// Reads an 'ovsl' block. E_FAIL for a short header or array; E_INVALIDARG for
// another tag or version, a count beyond the stream, and for anything an
// index is taken from: part runs outside the image-key or block list, a block
// index not below `blockCount` (kUncheckedBlockCount: not checked), a split
// axis above 2, a child or root out of range, a child split not after its
// parent, a split or part reached more than once or not at all, and, when
// there are parts, a base cell size that is not finite and positive.
HRESULT readRegionStructure(IRegionStructure** out, IStream* stream, std::uint32_t blockCount);

// The checks of readRegionStructure on data in memory.
HRESULT checkRegionPartitionData(const RegionPartitionData& data, std::uint32_t blockCount);

} // namespace vm
