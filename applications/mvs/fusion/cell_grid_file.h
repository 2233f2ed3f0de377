// The 'TBCS' block of a cell grid: the samples of one node sorted into a
// regular grid of cells, each point with the lists (images) that observed it.
//
//   0    tag "TBCS", u32 version 2, u32 part index, u32 point count
//   16   min, max, origin, cellSize: 4 floats each
//   80   lists: u64 count L, L ImageList records
//   ..   cell table: u64 count N = nx ny nz, N CellRecords
//   ..   the data of every cell with points, in cell order, at its offset:
//        n <= 128 points: n PointRecords and the cell's u32 references;
//        n >= 129: a u64 byte count and one zlib stream of the records
//        (width 28) and the references (width 4), in byte-plane order.
//
// A point's references are the indices of the lists holding a pair of it,
// ascending. Grid geometry is computed rounding toward negative infinity:
// nx = floor((max.x - origin.x) / c + 1) - floor((min.x - origin.x) / c),
// and a point's cell index ix = floor((p.x - min.x) / c), x running fastest.
#pragma once

#include "applications/mvs/fusion/sample_set.h"
#include "platform/hresult.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// bit 31 of dataOffset marks a compressed cell.
struct CellRecord {
    std::uint32_t dataOffset;
    std::uint32_t firstPoint;
    std::uint32_t pointCount;
    std::uint32_t firstReference;
    std::uint32_t referenceCount;
};

struct PointRecord {
    float x, y, z, scale;
    float radius;
    std::uint32_t referenceOffset; // from the cell's first reference
    std::uint32_t referenceCount;
};

struct QueryPoint {
    float x, y, z, scale;
    std::uint32_t firstReference;
    std::uint32_t referenceCount;
    float radius;
    std::uint32_t pointIndex;
    std::uint32_t partIndex;
};

static_assert(sizeof(CellRecord) == 20 && sizeof(PointRecord) == 28 && sizeof(QueryPoint) == 36);

inline constexpr std::uint32_t kCompressedCell = 0x80000000u;
inline constexpr std::uint32_t kLargestRawCell = 128;
// A block whose cell data would start at 2^31 or beyond.
inline constexpr HRESULT kCellGridTooLarge = static_cast<HRESULT>(0x800700DFu);

// nx, ny, nz of the grid (rounding toward negative infinity). E_INVALIDARG
// when cellSize is not finite and positive, min > max on an axis, or a
// count is not finite or beyond 2^31.
HRESULT cellGridDimensions(const Vector4f& min, const Vector4f& max, const Vector4f& origin, float cellSize,
                           std::uint32_t (&n)[3]);

// Writes the block of the data with its cells (the cells' data offsets and
// reference fields are filled in here) and leaves the stream right after
// the cell table. E_INVALIDARG for a null stream or cells that do not cover
// the points in order; kCellGridTooLarge for data beyond 2 GiB; E_FAIL for
// a short write.
HRESULT writeCellGridBlock(IStream* stream, const SampleSetData& data, CellRecord* cells, std::uint64_t cellCount);

struct CellGridQueryResult {
    Vector4f min{}, max{}, origin{}, cellSize{};
    std::uint32_t partIndex = 0;
    CountedBuffer<QueryPoint> points;
    CountedBuffer<std::uint32_t> references;
    CountedBuffer<ImageList> lists;
};

// Reads the points of the cells that the box (minQ, maxQ) touches.
HRESULT queryCellGridBlock(IStream* stream, const Vector4f& minQ, const Vector4f& maxQ, CellGridQueryResult& out);

// Reads the block whole: points and radii in cell order, pairs regrouped by
// list, ordered by point within a list, every weight 0.
HRESULT readCellGridBlock(IStream* stream, SampleSetData& out);

} // namespace vm
