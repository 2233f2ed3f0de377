// PartSampleStore: what meshing by parts has prepared for its parts, kept in
// the disk cache so that parts can be meshed later one at a time:
// - per part: its cell grid 'TBCS' (4102), its sample pyramid 'TBLS' (4103)
//   and, once meshed, its boundary block 'TBCB' (4104), index = part;
// - per image (4096, index = image key): the points of each part that the
//   image observed, with their weights, appended part by part. A block of
//   up to 64 points is raw (points, then weights); a larger one is a u64
//   byte count and one zlib stream (points width 16, weights width 4, in
//   byte-plane order), bit 31 of its data offset set.
// The index of all this is the 'slsd' block (version 1): tag, u32 1;
// u64 P and P PartRecords; u64 C and C ImageBlockChains (hash-map order);
// u64 B and B ImageBlockRecords.
//
// Locks: one for appending blocks, one for reading them; the count and
// has-queries take none and rely on the preparation being finished.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/mvs/fusion/cell_grid.h"
#include "applications/mvs/fusion/sample_chunk.h"
#include "applications/mvs/fusion/sample_pyramid_file.h"
#include "applications/mvs/partition/part_boundary_block.h"
#include "applications/mvs/partition/region_structure.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kPartSampleStoreTag = 0x64736C73; // "slsd"
inline constexpr std::uint32_t kPartSampleStoreVersion = 1;
inline constexpr std::uint32_t kImageBlocksCode = 4096;
inline constexpr std::uint32_t kPartCellGridEntryCode = 4102;
inline constexpr std::uint32_t kPartPyramidEntryCode = 4103;
inline constexpr std::uint32_t kPartBoundaryEntryCode = 4104;
inline constexpr std::uint32_t kNoImageBlock = 0xFFFFFFFFu;
inline constexpr std::uint32_t kCompressedImageBlock = 0x80000000u;
inline constexpr std::uint32_t kLargestRawImageBlock = 64;
// The most points of one block: its positions are moved in one 32-bit call.
inline constexpr std::uint32_t kLargestImageBlock = 0xFFFFFFFFu / 16;
// An image entry that would reach 2 GiB.
inline constexpr HRESULT kImageEntryTooLarge = static_cast<HRESULT>(0x800700DFu);

struct PartRecord {
    Vector4f gridOrigin;
    Vector4f cellSize;
    Vector4f lower;
    Vector4f upper;
    Vector4f boxMin;
    Vector4f boxMax;
    std::uint32_t pointCount;
    std::uint32_t listCount;
    std::uint32_t zero[2];
};

struct ImageBlockChain {
    std::uint32_t imageKey;
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t totalPoints;
};

struct ImageBlockRecord {
    Vector4f lower;
    Vector4f upper;
    std::uint32_t pointCount;
    std::uint32_t firstPoint;
    std::uint32_t partIndex;
    std::uint32_t dataOffset; // bit 31: compressed
    std::uint32_t next;
    std::uint32_t reserved[3];
};

static_assert(sizeof(PartRecord) == 112 && sizeof(ImageBlockChain) == 16 && sizeof(ImageBlockRecord) == 64);

struct IPartSampleStore : ICellGridSource {
    static constexpr IID IID_ = makeGuid("E59E8BC2-5414-40E5-863B-913D751BFCBA");

    // Hands the grid to the writer pool (at most four waiting or written at
    // a time; blocks while four are there). E_INVALIDARG for a null grid or
    // a part index not below the part count; a failed earlier write.
    virtual HRESULT queueCellGridWrite(std::uint32_t partIndex, ICellGrid* cellGrid) = 0;
    // Waits for the queued writes; their first failure.
    virtual HRESULT finishCellGridWrites() = 0;
    // Writes the grid's 'TBCS' and 'TBLS' entries and appends its per-image
    // blocks in image-list order, the writes and the packing of the blocks
    // side by side on the calling thread's team.
    virtual HRESULT storePartSamples(std::uint32_t partIndex, ICellGrid* cellGrid) = 0;
    // E_INVALIDARG for a null block.
    virtual HRESULT storeBoundaryBlock(std::uint32_t partIndex, IPartBoundaryBlock* block) = 0;
    // origin and cell size; node box; sample bounds (32 bytes each).
    // E_POINTER for a null out, E_INVALIDARG for an index out of range.
    virtual HRESULT getStoredPartGrid(std::uint32_t partIndex, Vector4f* out) = 0;
    virtual HRESULT getStoredNodeBox(std::uint32_t partIndex, Vector4f* out) = 0;
    virtual HRESULT getStoredBounds(std::uint32_t partIndex, Vector4f* out) = 0;
    // 0 for an index out of range.
    virtual std::uint32_t getStoredPointCount(std::uint32_t partIndex) = 0;
    virtual HRESULT queryPartCellGrid(std::uint32_t partIndex, const Vector4f* box, ICellGridQuery** outQuery) = 0;
    virtual HRESULT readPartLevel(std::uint32_t partIndex, std::uint32_t level, ISampleLevel** outLevel) = 0;
    // E_INVALIDARG for a null out; the cache's failure when the part has no
    // boundary block.
    virtual HRESULT readBoundaryBlock(std::uint32_t partIndex, IPartBoundaryBlock** outBlock) = 0;
    // E_INVALIDARG for a null stream; E_FAIL for a short write.
    virtual HRESULT writePartSampleStore(IStream* stream) = 0;

    // What the index holds, for exports and checks: the part records, the
    // block records, and the chain of an image (false when it has none).
    virtual const PartRecord* partRecords(std::uint32_t* outCount) = 0;
    virtual const ImageBlockRecord* blockRecords(std::uint32_t* outCount) = 0;
    virtual bool imageChain(std::uint32_t imageKey, ImageBlockChain* out) = 0;
    // The image keys with a chain, in the index's order.
    virtual HRESULT imageKeys(CountedBuffer<std::uint32_t>& out) = 0;
};

// An empty store for the structure's parts. E_INVALIDARG for a null cache,
// key or structure.
HRESULT createPartSampleStore(IPartSampleStore** out, IFileDiskCache* cache, IUnknown* ownerKey,
                              IRegionStructure* regions);

// Reads an 'slsd' block. E_FAIL for a short header or array; E_INVALIDARG for
// another tag or version, a count beyond the stream, a part count other than
// the structure's, a part index not below it, a chain or next index that is
// neither below the block count nor all ones, a chain whose walk does not
// end at its last block within the block count (a cycle), a block reached
// from two chains, a chain whose blocks' first points or point total do not
// add up, or an image key given twice.
HRESULT readPartSampleStore(IPartSampleStore** out, IStream* stream, IFileDiskCache* cache, IUnknown* ownerKey,
                            IRegionStructure* regions);

} // namespace vm
