// The filters that turn a selection mask into the selected subset of a
// point set or of a mesh part, for the selection overlays. A mask source is
// an object of the selection code (mesh/selection) that answers a region
// mask (`ISpatialSelection`: points by position, and `ISpatialBoxTest` when
// it can take or leave whole octree nodes by their boxes), an element mask
// (`IVertexSelectionParts`: a part's row by index or by identifier), or,
// answering neither, a triangle-by-triangle question.
//
// Region masks are asked about the points as they are, at a zero origin,
// and hear no per-point values: their interface has no room for them.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/spatial_index.h"
#include "applications/render/scene/spatial_queries.h"

#include <cstdint>

namespace vm {

// The selection code's interfaces are only named here: its headers bring
// the selection sets, whose tie-point set shares its name with the scene's
// point set.
struct ISpatialSelection;
struct IVertexSelectionParts;

// Asked per triangle when a mask source answers neither mask.
struct ITriangleMaskSource : IUnknown {
    static constexpr IID IID_ = makeGuid("413A7702-4D37-473F-88E7-DBA32166FB7B");
    virtual bool isTriangleSelected(std::uint32_t triangle) = 0;
};

// The working record of one filter run at a time: the mask source's
// interfaces, the mode written as the fourth member of every produced
// point or vertex, and scratch space grown on demand.
class MaskFilter {
public:
    static constexpr std::uint32_t kChunkPoints = 1024;

    // E_INVALIDARG without a mask source.
    HRESULT init(IUnknown* maskSource, std::uint32_t mode);

    std::uint32_t mode() const { return mode_; }
    IUnknown* maskSource() const { return source_.get(); }
    // Borrowed from the mask source, null when it does not answer them.
    ISpatialSelection* region() const { return region_; }
    IVertexSelectionParts* elements() const { return elements_; }

    // Scratch of at least `count` items, contents not kept.
    HRESULT scratchIndices(std::uint64_t count, std::uint32_t** out);
    HRESULT scratchFlags(std::uint64_t count, std::uint8_t** out);
    std::uint8_t* flagBlock() { return flagBlock_; }

private:
    std::uint32_t mode_ = 0;
    Holder<IUnknown> source_;
    ISpatialSelection* region_ = nullptr;
    IVertexSelectionParts* elements_ = nullptr;
    CountedBuffer<std::uint32_t> indices_;
    CountedBuffer<std::uint8_t> flags_;
    std::uint8_t flagBlock_[kChunkPoints] = {};
};

// Source points are 16-byte records with x, y and z first (a point set's
// points, an index's indexed points).
//
// The points of `points` (count of them) that lie in the filter's region,
// written as {x, y, z, mode} to `out`, which has room for `count`. With an octree over the same points and a region
// that tests boxes, whole nodes are taken or left at once; otherwise, or
// when that walk fails, the points are tested in chunks of 1024.
// E_NOINTERFACE when the mask source has no region.
HRESULT filterPointsByRegion(MaskFilter& filter, std::uint32_t partIndex, std::uint32_t count, const void* points,
                             IPointOctree* octree, IndexedPoint* out, std::uint32_t* outCount);

// The points whose identifiers the element mask flags, tested in chunks
// of 1024. E_NOINTERFACE when the mask source has no element mask.
HRESULT filterPointsByElements(MaskFilter& filter, std::uint32_t partIndex, const std::uint32_t* ids,
                               std::uint32_t count, const void* points, IndexedPoint* out, std::uint32_t* outCount);

// Keeps the triangles of `indices` (format 9) that the mask selects, in
// their order, and the vertices of `vertices` (format 0, x, y and z first
// in each element) they use, in their order, renumbering the indices.
// With a region or an element mask a triangle stays when at least two of
// its vertices are flagged; `vertexValues` (an element buffer of one u32 a
// vertex, or null) names the vertices to an element mask. A triangle naming a vertex beyond the
// last is dropped. Both buffers are rewritten under their locks.
HRESULT filterMeshByMask(MaskFilter& filter, std::uint32_t partIndex, IUnknown* vertexValues, IElementBuffer* vertices,
                         IElementBuffer* indices);

} // namespace vm
