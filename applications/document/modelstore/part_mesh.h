// PartMesh: the triangle mesh of one model part, in three vertex ranges
// (interior, boundary, seam-only) and two triangle ranges (interior, seam),
// with per camera the list of vertices the camera saw; and its 'TGS\0'
// block, written in version 3 and read in versions 1 to 3.
//
// Readers check the stored ranges against the arrays: interior + boundary
// vertices and interior triangles within their slots, every triangle corner
// and every listed vertex a vertex slot, camera lists within the index list,
// one vertex record per slot. The element after the last list stays free
// (compaction leaves a spare one there).
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/geometry/mesh_triangle.h"
#include "applications/document/modelstore/model_store_types.h"
#include "platform/stream.h"

#include <cstddef>
#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kPartMeshTag = 0x00534754; // 'T', 'G', 'S', 0
inline constexpr std::uint32_t kPartMeshVersion = 3;

struct CameraVertexList {
    std::uint32_t camera;
    std::uint32_t second;
    std::uint32_t offset;
    std::uint32_t count;
};
// The per-vertex record of the surface step: two tags and a value.
struct VertexRecord {
    std::uint32_t tag0;
    std::uint32_t tag1;
    float value;
};
static_assert(sizeof(CameraVertexList) == 16 && sizeof(VertexRecord) == 12);

// The 48-byte block header.
struct PartMeshHeader {
    std::uint32_t tag;
    std::uint32_t version;
    std::uint32_t interiorTriangleCount;
    std::uint32_t interiorVertexCount;
    std::uint32_t boundaryVertexCount;
    std::uint32_t reserved;
    double origin[3];
};
static_assert(sizeof(PartMeshHeader) == 48);
static_assert(offsetof(PartMeshHeader, interiorTriangleCount) == 8 && offsetof(PartMeshHeader, origin) == 24);

struct IPartMesh : IUnknown {
    static constexpr IID IID_ = makeGuid("3EFF207B-112A-4E51-815F-C1AED9B969FF");
    virtual const double* getOrigin() = 0;
    // E_POINTER when either out pointer is null.
    virtual HRESULT getIndexList(std::uint32_t** out, std::uint32_t* count) = 0;
    virtual HRESULT getCameraVertexLists(CameraVertexList** out, std::uint32_t* count) = 0;
    // count = interior + boundary vertices.
    virtual HRESULT getPositions(Float4** out, std::uint32_t* count) = 0;
    // count = interior triangles.
    virtual HRESULT getInteriorTriangles(MeshTriangle** out, std::uint32_t* count) = 0;
    // E_POINTER when the layout is null; the arrays may be null.
    virtual HRESULT getVertexArrays(Float4** positions, VertexRecord** records, VertexLayout* layout) = 0;
    virtual HRESULT getTriangleArray(MeshTriangle** out, TriangleLayout* layout) = 0;
    // The block in the newest version.
    virtual HRESULT writePartMesh(IStream* stream) = 0;
};

struct IPartMeshEdit : IUnknown {
    static constexpr IID IID_ = makeGuid("CA563FCF-0E66-4F9B-91F5-899C5B22E1E7");
    // The listed boundary vertices (ascending) become the last interior
    // vertices in that order; the other boundary vertices keep their order;
    // every index is renumbered. E_INVALIDARG for a vertex outside the
    // boundary range or out of order; E_OUTOFMEMORY leaves the mesh as it was.
    virtual HRESULT promoteBoundaryVertices(std::uint32_t count, const std::uint32_t* vertices) = 0;
    // Inserts the triangles after the interior ones, which they join.
    virtual HRESULT insertTriangles(std::uint32_t count, const MeshTriangle* triangles) = 0;
};

class PartMesh final : public ComObject<PartMesh, IPartMesh, IByteSize, IPartMeshEdit> {
public:
    const double* getOrigin() override { return origin_; }
    HRESULT getIndexList(std::uint32_t** out, std::uint32_t* count) override;
    HRESULT getCameraVertexLists(CameraVertexList** out, std::uint32_t* count) override;
    HRESULT getPositions(Float4** out, std::uint32_t* count) override;
    HRESULT getInteriorTriangles(MeshTriangle** out, std::uint32_t* count) override;
    HRESULT getVertexArrays(Float4** positions, VertexRecord** records, VertexLayout* layout) override;
    HRESULT getTriangleArray(MeshTriangle** out, TriangleLayout* layout) override;
    HRESULT writePartMesh(IStream* stream) override;

    std::uint64_t getByteSize() override;

    HRESULT promoteBoundaryVertices(std::uint32_t count, const std::uint32_t* vertices) override;
    HRESULT insertTriangles(std::uint32_t count, const MeshTriangle* triangles) override;

    HRESULT allocate(const double origin[3], const VertexLayout& vertices, const TriangleLayout& triangles,
                     std::uint32_t cameraListCount, std::uint32_t indexCount);
    HRESULT read(IStream* stream, bool shapeOnly);

    CountedBuffer<CameraVertexList>& cameraVertexLists() { return cameraVertexLists_; }
    CountedBuffer<std::uint32_t>& indexList() { return indexList_; }
    CountedBuffer<Float4>& positions() { return positions_; }
    CountedBuffer<VertexRecord>& vertexRecords() { return vertexRecords_; }
    CountedBuffer<MeshTriangle>& triangles() { return triangles_; }
    void setRanges(std::uint32_t interiorTriangles, std::uint32_t interiorVertices, std::uint32_t boundaryVertices)
    {
        interiorTriangleCount_ = interiorTriangles;
        interiorVertexCount_ = interiorVertices;
        boundaryVertexCount_ = boundaryVertices;
    }
    void setOrigin(const double origin[3])
    {
        for (int i = 0; i < 3; ++i)
            origin_[i] = origin[i];
    }

private:
    HRESULT readBody(IStream* stream, std::uint32_t version, bool shapeOnly);
    HRESULT checkRanges(bool shapeOnly) const;

    CountedBuffer<CameraVertexList> cameraVertexLists_;
    CountedBuffer<std::uint32_t> indexList_;
    CountedBuffer<Float4> positions_;
    CountedBuffer<VertexRecord> vertexRecords_;
    CountedBuffer<MeshTriangle> triangles_;
    std::uint32_t interiorTriangleCount_ = 0;
    std::uint32_t interiorVertexCount_ = 0;
    std::uint32_t boundaryVertexCount_ = 0;
    double origin_[3] = {0, 0, 0};
};

// An empty mesh. E_POINTER, E_OUTOFMEMORY.
HRESULT createPartMesh(IPartMesh** out);
// A mesh whose arrays are sized by the layouts and counts (every index
// 0xFFFFFFFF; the caller fills the rest). E_INVALIDARG for a layout whose
// ranges exceed its slots.
HRESULT allocatePartMesh(IPartMesh** out, const double origin[3], const VertexLayout& vertices,
                         const TriangleLayout& triangles, std::uint32_t cameraListCount, std::uint32_t indexCount);
// A mesh read from a 'TGS\0' block; with `shapeOnly` only positions and
// triangles are kept. E_INVALIDARG for another tag or version or ranges
// that do not fit the arrays; E_FAIL for a short stream.
HRESULT loadPartMesh(IPartMesh** out, IStream* stream, bool shapeOnly);

} // namespace vm
