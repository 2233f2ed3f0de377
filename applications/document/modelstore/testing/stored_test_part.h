// One part of a small model stored as parts, for tests: positions, the key
// index of each vertex (key space 1), the owned vertices first (the rest
// are shared copies), triangles as index triples, colours when given (one
// per vertex), and the part's region box.
#pragma once

#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>
#include <vector>

namespace vm::testing {

inline HRESULT addStoredTestPart(IModelData* data, IFileDiskCache* cache, std::int32_t id,
                                 const std::vector<Float4>& positions, const std::vector<std::uint32_t>& keys,
                                 std::uint32_t owned, const std::vector<std::uint32_t>& triangles,
                                 const Float4* colours, const PartBox& region)
{
    const double origin[3] = {0, 0, 0};
    const auto v = static_cast<std::uint32_t>(positions.size());
    const auto t = static_cast<std::uint32_t>(triangles.size() / 3);
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(
        allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, owned, v - owned), makeTriangleLayout(t, t), 0, 0));
    Float4* meshPositions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&meshPositions, &records, &layout));
    for (std::uint32_t i = 0; i < v; ++i) {
        meshPositions[i] = positions[i];
        records[i] = VertexRecord{1, keys[i], 0};
    }
    MeshTriangle* tris = nullptr;
    TriangleLayout tl{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&tris, &tl));
    for (std::uint32_t i = 0; i < t; ++i)
        tris[i] = MeshTriangle{{triangles[3 * i], triangles[3 * i + 1], triangles[3 * i + 2]}};
    PartBox bounds{};
    VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh.get(), &bounds));
    Holder<IModelObject> object;
    VM_RETURN_IF_FAILED(createModelObject(id, region, origin, cache, object.put()));
    VM_RETURN_IF_FAILED(queryModelPart(object.get())->storeMesh(bounds, mesh.get()));
    if (colours) {
        Holder<IPartVertexColours> buffer;
        VM_RETURN_IF_FAILED(createVertexColoursFrom(buffer.put(), v, colours));
        VM_RETURN_IF_FAILED(queryModelPart(object.get())->storeColours(buffer.get()));
    }
    return data->addModel(object.get());
}

} // namespace vm::testing
