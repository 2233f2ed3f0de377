// The filters that turn a selection mask into the selected subset of a
// point set or of a mesh part, for the selection overlays. A mask source is
// an object of the selection code that answers a region mask (points by
// position, optionally with box tests for whole octree nodes), an element
// mask (elements by index or identifier), or, answering neither, a
// triangle-by-triangle question.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/spatial_index.h"
#include "applications/render/scene/spatial_queries.h"

#include <cstdint>

namespace vm {

// Where a point array keeps its coordinates: the stride in bytes and the
// byte offsets of x, y and z in each element.
struct PointLayout {
    std::uint32_t stride;
    std::uint32_t xOffset;
    std::uint32_t yOffset;
    std::uint32_t zOffset;
};
inline constexpr PointLayout kIndexedPointLayout{16, 0, 4, 8};

struct IRegionMaskSource : IUnknown {
    static constexpr IID IID_ = makeGuid("BCC13520-C3E8-4F1C-A084-76C19F77FB35");
    // One flag byte a point, non-zero when the point lies in the region.
    // `reserved` is 0; `values` (one u32 a point) may be null.
    virtual HRESULT testPoints(std::uint32_t reserved, std::uint32_t partIndex, const PointLayout& layout,
                               std::uint32_t count, const std::uint32_t* values, const void* points,
                               std::uint8_t* flags) = 0;
};

// Answered by regions that can test boxes. A box is a 4 x 4 matrix whose
// rows are (hx, 0, 0, 0), (0, hy, 0, 0), (0, 0, hz, 0) and
// (cx, cy, cz, 1): half extents and centre.
struct IRegionBoxTest : IUnknown {
    static constexpr IID IID_ = makeGuid("211748D7-C456-44DC-AE51-95DCE8A71939");
    virtual bool intersectsBox(const float box[16]) = 0;
    virtual bool containsBox(const float box[16], const OctreeNode* node) = 0;
};

struct IElementMaskSource : IUnknown {
    static constexpr IID IID_ = makeGuid("98F3A0D6-6429-4C78-85FA-9D003E3808AD");
    // Flags of the elements 0 to count - 1.
    virtual HRESULT testElementRange(std::uint32_t partIndex, std::uint32_t count, std::uint8_t* flags) = 0;
    // Flags of the listed identifiers.
    virtual HRESULT testElementIds(std::uint32_t partIndex, std::uint32_t count, const std::uint32_t* ids,
                                   std::uint8_t* flags) = 0;
};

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
    IRegionMaskSource* region() const { return region_.get(); }
    IElementMaskSource* elements() const { return elements_.get(); }

    // Scratch of at least `count` items, contents not kept.
    HRESULT scratchIndices(std::uint64_t count, std::uint32_t** out);
    HRESULT scratchFlags(std::uint64_t count, std::uint8_t** out);
    std::uint8_t* flagBlock() { return flagBlock_; }

private:
    std::uint32_t mode_ = 0;
    Holder<IUnknown> source_;
    Holder<IRegionMaskSource> region_;
    Holder<IElementMaskSource> elements_;
    CountedBuffer<std::uint32_t> indices_;
    CountedBuffer<std::uint8_t> flags_;
    std::uint8_t flagBlock_[kChunkPoints] = {};
};

// The points of `points` (count of them, with their values or null) that
// lie in the filter's region, written as {x, y, z, mode} to `out`, which
// has room for `count`. With an octree over the same points and a region
// that tests boxes, whole nodes are taken or left at once; otherwise, or
// when that walk fails, the points are tested in chunks of 1024.
// E_NOINTERFACE when the mask source has no region.
HRESULT filterPointsByRegion(MaskFilter& filter, std::uint32_t partIndex, const std::uint32_t* values,
                             std::uint32_t count, const ScenePoint* points, IPointOctree* octree, IndexedPoint* out,
                             std::uint32_t* outCount);

// The points whose identifiers the element mask flags, tested in chunks
// of 1024. E_NOINTERFACE when the mask source has no element mask.
HRESULT filterPointsByElements(MaskFilter& filter, std::uint32_t partIndex, const std::uint32_t* ids,
                               std::uint32_t count, const ScenePoint* points, IndexedPoint* out,
                               std::uint32_t* outCount);

// Keeps the triangles of `indices` (format 9) that the mask selects, in
// their order, and the vertices of `vertices` (format 0, x, y and z first
// in each element) they use, in their order, renumbering the indices.
// With a region or an element mask a triangle stays when at least two of
// its vertices are flagged; `vertexValues` (an element buffer of one u32 a
// vertex, or null) goes to the mask. A triangle naming a vertex beyond the
// last is dropped. Both buffers are rewritten under their locks.
HRESULT filterMeshByMask(MaskFilter& filter, std::uint32_t partIndex, IUnknown* vertexValues, IElementBuffer* vertices,
                         IElementBuffer* indices);

} // namespace vm
