/*
 * Gives each vertex of a cut mesh its colour by following the vertex's origin back to the source.
 * The mesh overload gathers the arrays from the two source objects, lets the array overload
 * compute into a vector, and wraps that vector in a new colour object. The array overload checks
 * all origins in a first pass and writes in a second.
 */
#include "applications/mesh/recut/vertex_colour_transfer.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/mesh/blocks/part_mesh_arrays.h"

#include <new>

namespace vm {

HRESULT transferVertexColours(const Float4* sourceColours, std::uint32_t colourCount,
                              const MeshTriangle* sourceTriangles, std::uint32_t triangleCount,
                              const CutVertexOrigin* origins, std::uint32_t originCount, std::vector<Float4>& out)
{
    if ((colourCount && !sourceColours) || (triangleCount && !sourceTriangles) || (originCount && !origins))
        return E_POINTER;
    // This pass must finish before `out` is touched: a bad last origin then leaves the caller's
    // vector as it was, and the second pass can index without checks.
    for (std::uint32_t i = 0; i < originCount; ++i) {
        const CutVertexOrigin& o = origins[i];
        // For a kept vertex the face and the weights are not looked at, so they may hold anything.
        if (o.sourceVertex != kNoSlot) {
            if (o.sourceVertex >= colourCount)
                return E_INVALIDARG;
            continue;
        }
        if (o.sourceFace >= triangleCount)
            return E_INVALIDARG;
        // Corners are held against the number of colours, not of mesh vertices, as the two counts
        // come from different objects.
        for (std::uint32_t corner : sourceTriangles[o.sourceFace].v)
            if (corner >= colourCount)
                return E_INVALIDARG;
    }
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        out.assign(originCount, Float4{});
        return S_OK;
    }));
    for (std::uint32_t i = 0; i < originCount; ++i) {
        const CutVertexOrigin& o = origins[i];
        if (o.sourceVertex != kNoSlot) {
            out[i] = sourceColours[o.sourceVertex];
            continue;
        }
        // Corner 0 gets the rest of the weight, 1 - s - t: s = 0.5 and t = 0.25 mix the corners
        // 0.25, 0.5 and 0.25.
        const MeshTriangle& face = sourceTriangles[o.sourceFace];
        const Float4& c0 = sourceColours[face.v[0]];
        const Float4& c1 = sourceColours[face.v[1]];
        const Float4& c2 = sourceColours[face.v[2]];
        const float s = o.s, t = o.t;
        out[i] = {c0.x + s * (c1.x - c0.x) + t * (c2.x - c0.x), c0.y + s * (c1.y - c0.y) + t * (c2.y - c0.y),
                  c0.z + s * (c1.z - c0.z) + t * (c2.z - c0.z), c0.w + s * (c1.w - c0.w) + t * (c2.w - c0.w)};
    }
    return S_OK;
}

HRESULT transferVertexColours(IUnknown* sourceMesh, IPartVertexColours* sourceColours,
                              const CountedBuffer<CutVertexOrigin>& origins, IPartVertexColours** out)
{
    if (!sourceMesh || !sourceColours || !out)
        return E_POINTER;
    *out = nullptr;
    MeshDescription d;
    HRESULT hr = readPartMeshArrays(sourceMesh, d);
    if (FAILED(hr))
        return hr;
    Float4* colours = nullptr;
    std::uint32_t colourCount = 0;
    hr = sourceColours->getColours(&colours, &colourCount);
    if (FAILED(hr))
        return hr;
    // The count is narrowed to 32 bits below; a larger one would be cut short and leave vertices
    // without a colour.
    if (origins.size() > 0xFFFFFFFFu)
        return E_INVALIDARG;
    std::vector<Float4> result;
    hr = transferVertexColours(colours, colourCount, reinterpret_cast<const MeshTriangle*>(d.triangles),
                               d.triangleTotal, origins.data(), static_cast<std::uint32_t>(origins.size()), result);
    if (FAILED(hr))
        return hr;
    // `out` is set only here, so it stays null when reading or interpolating fails.
    return createVertexColoursFrom(out, static_cast<std::uint32_t>(result.size()), result.data());
}

} // namespace vm
