// TaggedPartMesh: a part mesh with one 32-bit tag per triangle slot
// (0xFFFFFFFF: no tag), answering the part-mesh interfaces by forwarding
// to the mesh it holds; inserted triangles get no tag. Also the triangle
// removal maps of the mesh edits and the compaction they drive.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/document/modelstore/part_mesh.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kNoTag = 0xFFFFFFFFu;
inline constexpr std::uint32_t kRemovedIndex = 0xFFFFFFFFu;

struct ITaggedPartMesh : IUnknown {
    static constexpr IID IID_ = makeGuid("14302E92-7300-43E1-B317-F0D0DB04A94B");
    virtual const double* getOrigin() = 0;
    virtual HRESULT getIndexList(std::uint32_t** out, std::uint32_t* count) = 0;
    virtual HRESULT getCameraVertexLists(CameraVertexList** out, std::uint32_t* count) = 0;
    virtual HRESULT getPositions(Float4** out, std::uint32_t* count) = 0;
    virtual HRESULT getInteriorTriangles(MeshTriangle** out, std::uint32_t* count) = 0;
    virtual HRESULT getVertexArrays(Float4** positions, VertexRecord** records, VertexLayout* layout) = 0;
    virtual HRESULT getTriangleArray(MeshTriangle** out, TriangleLayout* layout) = 0;
    virtual HRESULT writePartMesh(IStream* stream) = 0;
    virtual HRESULT getTriangleTags(std::uint32_t* count, std::uint32_t** out) = 0;
};

class TaggedPartMesh final : public ComObject<TaggedPartMesh, ITaggedPartMesh, IPartMeshEdit, IByteSize> {
public:
    const double* getOrigin() override { return mesh_->getOrigin(); }
    HRESULT getIndexList(std::uint32_t** out, std::uint32_t* count) override { return mesh_->getIndexList(out, count); }
    HRESULT getCameraVertexLists(CameraVertexList** out, std::uint32_t* count) override
    {
        return mesh_->getCameraVertexLists(out, count);
    }
    HRESULT getPositions(Float4** out, std::uint32_t* count) override { return mesh_->getPositions(out, count); }
    HRESULT getInteriorTriangles(MeshTriangle** out, std::uint32_t* count) override
    {
        return mesh_->getInteriorTriangles(out, count);
    }
    HRESULT getVertexArrays(Float4** positions, VertexRecord** records, VertexLayout* layout) override
    {
        return mesh_->getVertexArrays(positions, records, layout);
    }
    HRESULT getTriangleArray(MeshTriangle** out, TriangleLayout* layout) override
    {
        return mesh_->getTriangleArray(out, layout);
    }
    HRESULT writePartMesh(IStream* stream) override { return mesh_->writePartMesh(stream); }
    HRESULT getTriangleTags(std::uint32_t* count, std::uint32_t** out) override;

    HRESULT promoteBoundaryVertices(std::uint32_t count, const std::uint32_t* vertices) override;
    HRESULT insertTriangles(std::uint32_t count, const MeshTriangle* triangles) override;
    std::uint64_t getByteSize() override { return queryByteSize(mesh_.get()) + 4 * tags_.size(); }

    HRESULT init(std::uint32_t mode, IPartMesh* mesh);
    IPartMesh* mesh() { return mesh_.get(); }
    CountedBuffer<std::uint32_t>& tags() { return tags_; }

private:
    Holder<IPartMesh> mesh_;
    CountedBuffer<std::uint32_t> tags_;
};

// Mode 0: every tag 0xFFFFFFFF; mode 1: tag[i] = i; other modes
// E_INVALIDARG.
HRESULT wrapPartMeshWithTags(ITaggedPartMesh** out, std::uint32_t mode, IPartMesh* mesh);
HRESULT allocateTaggedPartMesh(ITaggedPartMesh** out, const double origin[3], const VertexLayout& vertices,
                               const TriangleLayout& triangles, std::uint32_t cameraListCount,
                               std::uint32_t indexCount);

struct ITriangleRemovalMap : IUnknown {
    static constexpr IID IID_ = makeGuid("74391CD1-D8B0-4C0D-A985-9BCE64A7A590");
    virtual HRESULT getVertexMap(const std::uint32_t** out, VertexLayout* layout) = 0;
    virtual HRESULT getTriangleMap(const std::uint32_t** out, TriangleLayout* layout) = 0;
};

class TriangleRemovalMap final : public ComObject<TriangleRemovalMap, ITriangleRemovalMap> {
public:
    HRESULT getVertexMap(const std::uint32_t** out, VertexLayout* layout) override;
    HRESULT getTriangleMap(const std::uint32_t** out, TriangleLayout* layout) override;

    HRESULT init(std::uint32_t mode, IPartMesh* mesh, const std::uint8_t* removeFlags, std::uint32_t flagCount);

private:
    HRESULT mapVertices(std::uint32_t mode, const MeshTriangle* triangles);

    CountedBuffer<std::uint32_t> vertexMap_;
    CountedBuffer<std::uint32_t> triangleMap_;
    VertexLayout newVertexLayout_{};
    TriangleLayout newTriangleLayout_{};
    VertexLayout oldVertexLayout_{};
    TriangleLayout oldTriangleLayout_{};
};

// Mode 0 drops every vertex no kept triangle uses; mode 1 keeps the seams,
// turning interior vertices at the cut into boundary vertices. E_INVALIDARG
// for a null mesh or inconsistent layouts, E_UNEXPECTED for another mode.
HRESULT createTriangleRemovalMap(ITriangleRemovalMap** out, std::uint32_t mode, IPartMesh* mesh,
                                 const std::uint8_t* removeFlags, std::uint32_t flagCount);
// The reduced mesh; its index list ends with one spare element.
HRESULT compactPartMesh(IPartMesh* source, ITriangleRemovalMap* map, IPartMesh** out);
// The same, wrapped with tag[new triangle] = old triangle index.
HRESULT compactPartMeshWithTags(IPartMesh* source, ITriangleRemovalMap* map, ITaggedPartMesh** out);

} // namespace vm
