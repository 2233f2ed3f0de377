// Builds a small part mesh from arbitrary bytes (positions of any value,
// NaN and infinities included, corners that may lie beyond the vertices,
// owned / shared / extra ranges) and runs the crop with and without a UV
// map, the cut with a turned box and the block partition over it: bad
// meshes must give an error code, good ones a mesh whose every index is a
// vertex slot and whose cut keeps every source vertex, never a crash or a
// hang.
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/blocks/block_partition_iterator.h"
#include "applications/mesh/blocks/box_crop_cut.h"
#include "applications/mesh/blocks/part_mesh_arrays.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    float number()
    {
        float f = 0;
        if (at + 4 <= size)
            std::memcpy(&f, data + at, 4);
        at += 4;
        return f;
    }
};

void checkOutput(vm::ITaggedPartMesh* mesh)
{
    vm::MeshDescription d;
    if (FAILED(vm::readPartMeshArrays(mesh, d)))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    Reader in{data, size};
    const std::uint8_t flags = in.byte();
    float box[6];
    for (float& b : box)
        b = in.number();
    const std::uint32_t vertices = in.byte() % 48;
    const std::uint32_t triangles = in.byte() % 64;
    const std::uint32_t owned = vertices ? in.byte() % (vertices + 1) : 0;
    const std::uint32_t shared = vertices - owned ? in.byte() % (vertices - owned + 1) : 0;
    const std::uint32_t ownTriangles = in.byte() % (triangles + 1);

    const double origin[3] = {0, 0, 0};
    Holder<IPartMesh> plain;
    if (FAILED(allocatePartMesh(plain.put(), origin, makeVertexLayout(vertices, owned, shared),
                                makeTriangleLayout(triangles, ownTriangles), 0, 0)))
        return 0;
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vl{};
    MeshTriangle* faces = nullptr;
    TriangleLayout tl{};
    plain->getVertexArrays(&positions, &records, &vl);
    plain->getTriangleArray(&faces, &tl);
    for (std::uint32_t i = 0; i < vertices; ++i) {
        positions[i] = {in.number(), in.number(), in.number(), 1};
        records[i] = {100, i, 0};
    }
    // Corners may name up to two slots past the last vertex.
    for (std::uint32_t t = 0; t < triangles; ++t)
        for (std::uint32_t& c : faces[t].v)
            c = in.byte() % (vertices + 2);
    Holder<ITaggedPartMesh> mesh;
    if (FAILED(wrapPartMeshWithTags(mesh.put(), 1, plain.get())))
        return 0;
    MeshDescription source;
    const bool valid = SUCCEEDED(readPartMeshArrays(mesh.get(), source));

    const Box region{{box[0], box[1], box[2], 1}, {box[3], box[4], box[5], 1}};
    Matrix3 turn{};
    const double a = (flags >> 4) * 0.4, c = std::cos(a), s = std::sin(a);
    turn(0, 0) = c, turn(0, 1) = -s, turn(1, 0) = s, turn(1, 1) = c, turn(2, 2) = 1;

    std::vector<TextureUv> uvs(vertices);
    for (std::uint32_t i = 0; i < vertices; ++i)
        uvs[i] = {positions[i].x, positions[i].y};
    const CutUvInput uv{vertices, uvs.data(), reinterpret_cast<const std::uint32_t*>(faces)};

    Holder<ITaggedPartMesh> out;
    CutUvMap map;
    HRESULT hr = cropPartMeshToBox((flags & 1) ? &turn : nullptr, region, mesh.get(), (flags & 2) ? &uv : nullptr,
                                   out.put(), &map);
    if (SUCCEEDED(hr) != valid)
        __builtin_trap();
    if (SUCCEEDED(hr)) {
        checkOutput(out.get());
        for (const UvTriple& t : map.triangles)
            for (std::uint32_t u : t.uv)
                if (u >= map.uvs.size())
                    __builtin_trap();
    }
    hr = cutPartMeshAlongBox(&turn, region, mesh.get(), 5, out.put(), nullptr);
    if (SUCCEEDED(hr)) {
        checkOutput(out.get());
        MeshDescription d;
        readPartMeshArrays(out.get(), d);
        if (d.vertexTotal < vertices)
            __builtin_trap();
    }

    // Two blocks split at the box's middle x, the first ranges from the
    // flags.
    const KdNode nodes[] = {{0, 0.5f * (box[0] + box[3]), ~0, ~1}};
    const std::uint32_t counts[2] = {static_cast<std::uint32_t>(flags & 3), static_cast<std::uint32_t>(flags >> 6)};
    Holder<IBlockIterator> blocks;
    if (FAILED(createBlockPartitionIterator(blocks.put(), 2, counts, 1, nodes, 0, &region, mesh.get())))
        return 0;
    for (int k = 0; k < 3; ++k) {
        std::uint32_t index = 0;
        Holder<ITaggedPartMesh> sub;
        hr = blocks->Next(&index, nullptr, nullptr, sub.put(), nullptr, nullptr);
        if (hr == S_OK)
            checkOutput(sub.get());
    }
    return 0;
}
