/*
 * Gives surplus triangle fans of a vertex to fresh copies of that vertex until its remaining
 * triangles are regular. splitNonManifoldVertices builds the adjacency once, lends the mesh to the
 * state and sweeps the starting vertices; splitVertexFans tests one vertex and picks a fan, and
 * detachFan rewrites the corners of that fan's triangles. Mesh arrays and adjacency grow in step,
 * so a copy has one index for all of them.
 */
#include "applications/mvs/surface/non_manifold_split.h"

#include "applications/core/base/object_model.h"

namespace vm {

HRESULT detachFan(NonManifoldSplitState& state, std::uint32_t v, const GrowableArray<RingEntry>& fan,
                  MeshAdjacency& adj)
{
    if (fan.empty())
        return S_OK;
    PartSurfaceMesh& mesh = *state.mesh;
    const std::uint64_t copy = mesh.positions.size();
    // The copy's index comes from the adjacency but is used in the mesh, so differing counts are
    // refused before anything changes.
    if (copy != adj.vertexCount || mesh.vertices.size() != copy)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(mesh.positions.push(mesh.positions[v]));
    const HRESULT hr = mesh.vertices.push(mesh.vertices[v]);
    // Positions and records must stay equally long, so the position just pushed is taken back.
    if (FAILED(hr)) {
        (void)mesh.positions.setSize(copy);
        return hr;
    }
    std::uint32_t added = 0;
    const HRESULT hrAdj = appendAdjacencyVertex(adj, &added);
    if (FAILED(hrAdj)) {
        (void)mesh.positions.setSize(copy);
        (void)mesh.vertices.setSize(copy);
        return hrAdj;
    }
    for (const RingEntry& entry : fan) {
        MeshTriangle& t = mesh.triangles[entry.triangle];
        for (std::uint32_t& corner : t.v) {
            if (corner == v) {
                // The triangle keeps its index, so the lists of its other two corners need no
                // update.
                VM_RETURN_IF_FAILED(removeVertexTriangle(adj, v, entry.triangle));
                corner = added;
                break;
            }
        }
    }
    return S_OK;
}

HRESULT splitVertexFans(NonManifoldSplitState& state, std::uint32_t v, MeshAdjacency& adj)
{
    PartSurfaceMesh& mesh = *state.mesh;
    for (;;) {
        bool regular = false;
        VM_RETURN_IF_FAILED(isRegularVertex(adj, v, mesh.triangles.data(), state.fans, &regular));
        if (regular)
            return S_OK;
        const std::uint32_t before = adj.vertexTriangles.entries[v].count;
        bool closed = false;
        VM_RETURN_IF_FAILED(vertexRingOf(adj, mesh.positions.data(), mesh.triangles.data(), v, state.fan, state.first,
                                         state.second, &closed));
        VM_RETURN_IF_FAILED(detachFan(state, v, state.fan, adj));
        // Every detached fan takes at least one triangle; a walk that found
        // none would otherwise repeat for ever.
        if (adj.vertexTriangles.entries[v].count >= before)
            return E_UNEXPECTED;
    }
}

HRESULT splitNonManifoldVertices(NonManifoldSplitState& state, std::uint32_t passLimit, PartSurfaceMesh& mesh)
{
    state.passes = 0;
    if (passLimit == 0)
        return E_INVALIDARG;
    const std::uint64_t n = mesh.positions.size();
    if (mesh.vertices.size() != n || n > 0xFFFFFFFFu)
        return E_INVALIDARG;
    MeshAdjacency adj;
    HRESULT hr = initMeshAdjacency(adj, n, mesh.triangles.data(), mesh.triangles.size());
    if (FAILED(hr)) {
        freeMeshAdjacency(adj);
        return hr;
    }
    state.mesh = &mesh;
    bool added = false;
    do {
        const std::uint64_t before = mesh.positions.size();
        ++state.passes;
        for (std::uint64_t v = 0; v < n && SUCCEEDED(hr); ++v)
            hr = splitVertexFans(state, static_cast<std::uint32_t>(v), adj);
        // The repair is finished once a pass adds nothing: if passes 1 and 2 add vertices and pass
        // 3 does not, the loop ends with S_OK after three passes.
        added = mesh.positions.size() != before;
    } while (SUCCEEDED(hr) && added && state.passes < passLimit);
    // The state outlives this call and does not own the mesh, so the pointer is cleared on failure
    // too.
    state.mesh = nullptr;
    freeMeshAdjacency(adj);
    if (FAILED(hr))
        return hr;
    // Only a last pass that still added vertices leaves the repair unfinished.
    return added ? E_FAIL : S_OK;
}

} // namespace vm
