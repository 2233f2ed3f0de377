/*
 * Clips the faces of a mesh against a box and collects the resulting vertices and triangles in the
 * cutter. initMeshCutter points the cutter at the mesh arrays and builds the edge caches;
 * cutMeshFaces then goes face by face, writes the clipped polygon into cutter.entries and has
 * emitFan and, under the labelled policy, fillOutsideRemainder turn it into triangles. The entries
 * hold one face at a time and must be complete before either of these runs. The source arrays are
 * only read: a face that does not survive as it is gets marked in faceCutFlag, and new vertices
 * are numbered after the source ones.
 */
#include "applications/mesh/blocks/mesh_cutter.h"

#include <cfloat>

namespace vm {

namespace {

// An index from sharedStart up to, but not including, extraStart is neither owned nor extra.
bool isOwnedVertex(const MeshCutter& c, std::uint32_t v) { return v < c.sharedStart; }
bool isExtraVertex(const MeshCutter& c, std::uint32_t v) { return v >= c.extraStart; }

PolygonEntry entryOf(std::uint32_t vertex, std::uint32_t kind, const PolygonVertex& p)
{
    return PolygonEntry{vertex, kind, p.edgeMask, p.weights[0], p.weights[1]};
}

HRESULT appendVertex(MeshCutter& cutter, const PolygonVertex& p, std::uint32_t source, std::uint32_t face, bool flagA,
                     bool flagB, std::uint32_t* index)
{
    // Keeps the highest index at 0xFFFFFFFE, so that base plus size cannot wrap around 32 bits.
    if (cutter.newVertices.size() >= 0xFFFFFFFFull - cutter.newVertexBase)
        return E_OUTOFMEMORY;
    CutVertex v{};
    v.position = p.position;
    v.source = source;
    v.flagA = flagA ? 1 : 0;
    v.flagB = flagB ? 1 : 0;
    v.face = face;
    v.weights[0] = p.weights[0];
    v.weights[1] = p.weights[1];
    VM_RETURN_IF_FAILED(cutter.newVertices.push(v));
    *index = cutter.newVertexBase + static_cast<std::uint32_t>(cutter.newVertices.size() - 1);
    return S_OK;
}

float clampTo(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

HRESULT appendTextureVertex(MeshCutter& cutter, const PolygonVertex& p, std::uint32_t face, std::uint32_t source,
                            std::uint32_t* index)
{
    if (cutter.newTextureVertices.size() >= 0xFFFFFFFFull - cutter.newTextureVertexBase)
        return E_OUTOFMEMORY;
    const std::uint32_t* t = cutter.uv.faces + 3 * face;
    const TextureUv& t0 = cutter.uv.uvs[t[0]];
    const TextureUv& t1 = cutter.uv.uvs[t[1]];
    const TextureUv& t2 = cutter.uv.uvs[t[2]];
    const float s = p.weights[0], w = p.weights[1];
    CutTextureVertex v{};
    for (int k = 0; k < 4; ++k)
        v.weights[k] = p.weights[k];
    // The weights s and w belong to corners 1 and 2: u values 0.2, 0.6 and 0.4 with s = 0.5 and w
    // = 0 give 0.2 + 0.5 * 0.4 = 0.4. The clamp to the range of the source map keeps rounding from
    // pushing a coordinate outside it.
    v.u = clampTo(t0.u + s * (t1.u - t0.u) + w * (t2.u - t0.u), cutter.clampMin[0], cutter.clampMax[0]);
    v.v = clampTo(t0.v + s * (t1.v - t0.v) + w * (t2.v - t0.v), cutter.clampMin[1], cutter.clampMax[1]);
    v.sourceTexture = source;
    VM_RETURN_IF_FAILED(cutter.newTextureVertices.push(v));
    *index = cutter.newTextureVertexBase + static_cast<std::uint32_t>(cutter.newTextureVertices.size() - 1);
    return S_OK;
}

} // namespace

HRESULT initMeshCutter(MeshCutter& cutter, CutPolicy policy, const MeshDescription& mesh, const Float4* positions,
                       const CutUvInput* uv)
{
    cutter.policy = policy;
    // The cutter keeps pointers to the triangles and positions, so those arrays must outlive it.
    cutter.faces = mesh.triangles;
    cutter.positions = positions ? positions : mesh.positions;
    cutter.faceCount = mesh.triangleTotal;
    cutter.newVertexBase = mesh.vertexTotal;
    cutter.sharedStart = mesh.shared.start;
    cutter.extraStart = mesh.extra.start;
    cutter.ownFaceCount = mesh.ownTriangles.count;
    cutter.newVertices.free();
    cutter.triangles.free();
    cutter.newTextureVertices.free();
    cutter.textureTriangles.free();
    VM_RETURN_IF_FAILED(cutter.vertexCutFlag.reallocateFilled(mesh.vertexTotal, 0));
    VM_RETURN_IF_FAILED(cutter.faceCutFlag.reallocateFilled(mesh.triangleTotal, 0));
    VM_RETURN_IF_FAILED(
        buildEdgeCutSlots(cutter.edgeSlots, mesh.vertexTotal, mesh.triangles, mesh.triangleTotal, &cutter.uniqueEdges));
    if (policy != CutPolicy::Textured)
        return S_OK;
    if (!uv || (mesh.triangleTotal && (!uv->faces || !uv->uvs)))
        return E_INVALIDARG;
    cutter.uv = *uv;
    cutter.newTextureVertexBase = uv->uvCount;
    // Starting from an inverted range lets the first UV set both ends.
    cutter.clampMin[0] = cutter.clampMin[1] = FLT_MAX;
    cutter.clampMax[0] = cutter.clampMax[1] = -FLT_MAX;
    for (std::uint32_t i = 0; i < uv->uvCount; ++i) {
        const TextureUv& p = uv->uvs[i];
        cutter.clampMin[0] = p.u < cutter.clampMin[0] ? p.u : cutter.clampMin[0];
        cutter.clampMin[1] = p.v < cutter.clampMin[1] ? p.v : cutter.clampMin[1];
        cutter.clampMax[0] = p.u > cutter.clampMax[0] ? p.u : cutter.clampMax[0];
        cutter.clampMax[1] = p.v > cutter.clampMax[1] ? p.v : cutter.clampMax[1];
    }
    std::uint32_t uniqueTextureEdges = 0;
    // Checks every UV index against the UV count.
    return buildEdgeCutSlots(cutter.textureEdgeSlots, uv->uvCount, uv->faces, mesh.triangleTotal, &uniqueTextureEdges);
}

// An interior point belongs to this face's polygon alone, so it makes a new vertex without a cache
// lookup. Exactly one flag is set: flagA for an own face, flagB otherwise.
HRESULT emitInteriorPoint(MeshCutter& cutter, const PolygonVertex& p, std::uint32_t face, std::int32_t position)
{
    const bool own = face < cutter.ownFaceCount;
    std::uint32_t index = 0;
    VM_RETURN_IF_FAILED(appendVertex(cutter, p, cutter.faces[3 * face], face, own, !own, &index));
    cutter.entries[position] = entryOf(index, kEntryInterior, p);
    if (cutter.policy == CutPolicy::Textured) {
        std::uint32_t texture = 0;
        VM_RETURN_IF_FAILED(appendTextureVertex(cutter, p, face, cutter.uv.faces[3 * face], &texture));
        cutter.polygonTexture[position] = texture;
    }
    return S_OK;
}

// Edge e runs from corner e to corner (e + 1) % 3. The plane value is the key within the edge's
// owner slot, so a neighbouring face finds the vertex already made there instead of adding a twin
// that would open a crack.
HRESULT emitEdgePoint(MeshCutter& cutter, const PolygonVertex& p, std::uint32_t edge, std::uint32_t face,
                      std::int32_t position)
{
    const std::uint32_t corner = 3 * face + edge;
    const std::uint32_t c = cutter.faces[corner];
    const std::uint32_t d = cutter.faces[3 * face + (edge + 1) % 3];
    EdgeCutSlot& owner = cutter.edgeSlots[edgeOwnerSlot(cutter.edgeSlots, corner)];
    std::uint32_t index = findEdgeCut(owner, p.plane);
    if (index == kNoSlot) {
        bool flagA, flagB;
        // One extra end is enough for flagB; flagA needs one owned end or no extra end, so at
        // least one flag is set. An edge from owned to extra gets both, an edge between two shared
        // vertices only flagA.
        if (cutter.policy == CutPolicy::Labelled) {
            flagB = isExtraVertex(cutter, c) || isExtraVertex(cutter, d);
            flagA = isOwnedVertex(cutter, c) || isOwnedVertex(cutter, d) || !flagB;
        } else {
            // Here both ends must be of the same kind, so a mixed edge or one between shared
            // vertices gets neither flag.
            flagA = isOwnedVertex(cutter, c) && isOwnedVertex(cutter, d);
            flagB = isExtraVertex(cutter, c) && isExtraVertex(cutter, d);
        }
        VM_RETURN_IF_FAILED(appendVertex(cutter, p, c, face, flagA, flagB, &index));
        // A segment crosses the box surface at most twice; a third plane
        // value on one edge (rounding at a box corner) stays uncached.
        if (owner.count < 2)
            owner.cuts[owner.count++] = {index, p.plane};
    }
    // The weights come from p, not from the stored vertex: a cached vertex may have been made by
    // the neighbour, whose weights refer to another face.
    cutter.entries[position] = entryOf(index, kEntryEdge, p);
    if (cutter.policy == CutPolicy::Textured) {
        // The UV triangles have slots of their own because a seam in the map can split an edge
        // that the mesh shares. The position is then found in the cache while each side still
        // needs its own texture vertex.
        EdgeCutSlot& textureOwner = cutter.textureEdgeSlots[edgeOwnerSlot(cutter.textureEdgeSlots, corner)];
        std::uint32_t texture = findEdgeCut(textureOwner, p.plane);
        if (texture == kNoSlot) {
            VM_RETURN_IF_FAILED(appendTextureVertex(cutter, p, face, cutter.uv.faces[corner], &texture));
            if (textureOwner.count < 2)
                textureOwner.cuts[textureOwner.count++] = {texture, p.plane};
        }
        cutter.polygonTexture[position] = texture;
    }
    return S_OK;
}

// A kept corner reuses its source vertex. Its mask names both edges that meet there, edge e being
// bit 1 << e: corner 0 lies on edges 0 and 2, so 1 + 4 = 5. With two bits it cannot be taken for a
// point on a single edge.
void useCorner(MeshCutter& cutter, std::int32_t position, std::uint32_t face, std::uint32_t corner)
{
    static constexpr std::uint8_t kMasks[3] = {5, 3, 6};
    static constexpr float kWeights[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    cutter.entries[position] = PolygonEntry{cutter.faces[3 * face + corner], kEntryCorner, kMasks[corner],
                                            kWeights[corner][0], kWeights[corner][1]};
    if (cutter.policy == CutPolicy::Textured)
        cutter.polygonTexture[position] = cutter.uv.faces[3 * face + corner];
}

// Fans out from entry 0: five entries give the triangles (0, 1, 2), (0, 2, 3) and (0, 3, 4). This
// relies on the polygon being convex, as a triangle clipped by a box is. The textured policy
// pushes one texture triangle after each triangle, which keeps both lists in step.
HRESULT emitFan(MeshCutter& cutter, std::uint32_t face, std::int32_t triangleCount)
{
    const std::uint32_t flags = face < cutter.ownFaceCount ? 1u : 0u;
    for (std::int32_t i = 0; i < triangleCount; ++i) {
        VM_RETURN_IF_FAILED(cutter.triangles.push(
            {{cutter.entries[0].vertex, cutter.entries[i + 1].vertex, cutter.entries[i + 2].vertex}, face, flags}));
        if (cutter.policy == CutPolicy::Textured)
            VM_RETURN_IF_FAILED(cutter.textureTriangles.push(
                {{cutter.polygonTexture[0], cutter.polygonTexture[i + 1], cutter.polygonTexture[i + 2]}, face}));
    }
    return S_OK;
}

HRESULT cutMeshFaces(MeshCutter& cutter, BoxClipper& clipper)
{
    clipper.positions = cutter.positions;
    clipper.faces = cutter.faces;
    const bool labelled = cutter.policy == CutPolicy::Labelled;
    for (std::uint32_t f = 0; f < cutter.faceCount; ++f) {
        std::uint32_t straddle = 0;
        bool anyInside = false, allInside = false;
        const bool may = classifyTriangleInBox(clipper, f, clipper.polygon[0], &straddle, &anyInside, &allInside);
        // Nothing of the face is in the box. The policies that keep only the inside mark it as
        // gone; the labelled one leaves it unflagged, since it stays in the mesh whole.
        if (!may) {
            if (!labelled)
                flagFaceCut(cutter, f);
            continue;
        }
        if (allInside)
            continue;
        PolygonVertex* polygon = nullptr;
        std::int32_t triangleCount = 0;
        clipTriangleToBox(clipper, straddle, &polygon, &triangleCount);
        if (triangleCount <= 0) {
            if (!labelled)
                flagFaceCut(cutter, f);
            continue;
        }
        const std::int32_t n = triangleCount + 2;
        std::uint32_t cornerCounts[3] = {0, 0, 0};
        for (std::int32_t i = 0; i < n; ++i)
            if (polygon[i].corner != kNoCorner)
                ++cornerCounts[polygon[i].corner];
        // A polygon of the three corners is the face itself (a corner on
        // the closed upper face of the box): it stays as it is.
        if (n == 3 && cornerCounts[0] + cornerCounts[1] + cornerCounts[2] == 3)
            continue;
        cutter.entryCount = n;
        // Corners are recognised first; then a mask with exactly one bit (1, 2 or 4) puts the
        // point on edge 0, 1 or 2. What is left becomes an interior point.
        for (std::int32_t i = 0; i < n; ++i) {
            const PolygonVertex& p = polygon[i];
            if (p.corner != kNoCorner)
                useCorner(cutter, i, f, p.corner);
            else if (p.edgeMask == 1 || p.edgeMask == 2 || p.edgeMask == 4)
                VM_RETURN_IF_FAILED(emitEdgePoint(cutter, p, p.edgeMask == 1 ? 0 : p.edgeMask == 2 ? 1 : 2, f, i));
            else
                VM_RETURN_IF_FAILED(emitInteriorPoint(cutter, p, f, i));
        }
        // Corners missing from the polygon were cut away. The labelled cut does not flag them,
        // because the triangles of the outside part still use them.
        if (!labelled) {
            for (std::uint32_t k = 0; k < 3; ++k)
                if (!cornerCounts[k])
                    flagVertexCut(cutter, f, k);
        }
        VM_RETURN_IF_FAILED(emitFan(cutter, f, triangleCount));
        if (labelled)
            VM_RETURN_IF_FAILED(fillOutsideRemainder(cutter, f, triangleCount, cornerCounts));
        // Reached only when the triangles that replace the face have been stored.
        flagFaceCut(cutter, f);
    }
    return S_OK;
}

} // namespace vm
