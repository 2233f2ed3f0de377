/*
 * Crops or cuts a part mesh by a box: the source is read into plain arrays, turned into the box's
 * frame if a matrix is given, split by a cutter, and assembled into a new mesh. Both entry points
 * fill a CutRun and hand it to runBoxCut, which prepares cutter and clipper and passes their
 * result to buildOutput. The vertex map ties the assembly together: it first holds marks and later
 * output indices, so the fill steps need the numbering finished.
 */
#include "applications/mesh/blocks/box_crop_cut.h"

#include "applications/mesh/blocks/part_mesh_arrays.h"
#include "applications/mesh/blocks/point_transforms.h"

namespace vm {

namespace {

// Marks a source vertex or UV that gets no place in the output. It equals four 0xFF bytes, which
// is why the maps can be filled with 0xFF.
constexpr std::uint32_t kDropped = 0xFFFFFFFFu;

// What sets a crop apart from a cut. The defaults describe a plain crop: outside parts go, new
// vertices carry the crop's label and there is no UV map. The UV input is borrowed and must
// outlive the run.
struct CutRun {
    bool keepBothSides = false;
    std::uint32_t label = kCropVertexLabel;
    const CutUvInput* uv = nullptr;
};

// Relies on the source's vertices lying in group order. With shared.start 4 and extra.start 6,
// vertex 3 is in group 0, vertex 5 in group 1 and vertex 6 in group 2.
std::uint32_t sourceGroup(const MeshDescription& d, std::uint32_t v)
{
    return v < d.shared.start ? 0u : v < d.extra.start ? 1u : 2u;
}

// flagA wins over flagB: a vertex with both goes to group 0, and one with neither lands in the
// middle group 1.
std::uint32_t newGroup(const CutVertex& v) { return v.flagA ? 0u : v.flagB ? 2u : 1u; }

// Output numbering: per group the kept source vertices in index order,
// then the new ones in creation order.
void numberOutputVertices(const MeshDescription& d, MeshCutter& cutter, CountedBuffer<std::uint32_t>& vertexMap,
                          const std::uint64_t (&groups)[3])
{
    const std::uint32_t sourceVertices = d.vertexTotal;
    // First free index of each group. Group sizes 5, 2 and 3 give starts 0, 5 and 7, so the groups
    // fill adjoining ranges without gaps.
    std::uint64_t next[3] = {0, groups[0], groups[0] + groups[1]};
    for (std::uint32_t g = 0; g < 3; ++g) {
        // A map entry changes from mark to output index here. A source vertex belongs to one group
        // and is numbered once, and no index can equal kDropped because buildOutput has bounded
        // the total.
        for (std::uint32_t v = 0; v < sourceVertices; ++v)
            if (vertexMap[v] != kDropped && sourceGroup(d, v) == g)
                vertexMap[v] = static_cast<std::uint32_t>(next[g]++);
        for (CutVertex& v : cutter.newVertices)
            if (newGroup(v) == g)
                v.outputIndex = static_cast<std::uint32_t>(next[g]++);
    }
}

// Kept source vertices are copied as they were; new ones take their
// position in the source frame and a record naming the cut.
void fillVertices(const MeshDescription& d, const MeshCutter& cutter, const CutRun& run,
                  CountedBuffer<std::uint32_t>& vertexMap, CountedBuffer<Float4>& newPositions, Float4* positions,
                  VertexRecord* records, CountedBuffer<CutVertexOrigin>* origins,
                  CountedBuffer<CutVertexOrigin>& vertexOrigins)
{
    const std::uint32_t sourceVertices = d.vertexTotal;
    const std::uint64_t newCount = cutter.newVertices.size();
    const VertexRecord* sourceRecords = reinterpret_cast<const VertexRecord*>(d.keys);
    for (std::uint32_t v = 0; v < sourceVertices; ++v) {
        const std::uint32_t o = vertexMap[v];
        if (o == kDropped)
            continue;
        positions[o] = d.positions[v];
        records[o] = sourceRecords[v];
        if (origins)
            vertexOrigins[o] = {v, kNoSlot, 0, 0};
    }
    for (std::uint64_t i = 0; i < newCount; ++i) {
        const CutVertex& v = cutter.newVertices[i];
        positions[v.outputIndex] = newPositions[i];
        VertexRecord r{};
        r.tag0 = run.label;
        // The creation index makes the pair (tag0, tag1) different for every new vertex of this
        // run.
        r.tag1 = static_cast<std::uint32_t>(i);
        r.value = 0.0f;
        records[v.outputIndex] = r;
        if (origins)
            vertexOrigins[v.outputIndex] = {kNoSlot, v.face, v.weights[0], v.weights[1]};
    }
}

// Triangles: per group the kept source ones in index order, then the new
// ones in creation order, with where each came from in `order` when it is
// allocated.
void fillTriangles(const MeshDescription& d, const MeshCutter& cutter, const CutRun& run,
                   CountedBuffer<std::uint32_t>& vertexMap, MeshTriangle* triangles, std::uint32_t* tags,
                   CountedBuffer<std::int64_t>& order)
{
    const std::uint32_t sourceVertices = d.vertexTotal;
    const std::uint64_t newTriangles = cutter.triangles.size();
    // Cutter triangles number the source vertices first and the new ones after them: with 10
    // source vertices, corner 12 is new vertex 2. Both kinds resolve to output indices.
    const auto mapped = [&](std::uint32_t v) {
        return v < sourceVertices ? vertexMap[v] : cutter.newVertices[v - sourceVertices].outputIndex;
    };
    std::uint64_t slot = 0;
    for (std::uint32_t g = 0; g < 2; ++g) {
        for (std::uint32_t t = 0; t < d.triangleTotal; ++t) {
            if (cutter.faceCutFlag[t] || (t < d.ownTriangles.count ? 0u : 1u) != g)
                continue;
            for (int k = 0; k < 3; ++k)
                triangles[slot].v[k] = vertexMap[d.triangles[3 * t + k]];
            tags[slot] = t;
            if (order.size())
                order[slot] = t;
            ++slot;
        }
        for (std::uint64_t i = 0; i < newTriangles; ++i) {
            const CutTriangle& c = cutter.triangles[i];
            if (((c.flags & 1) ? 0u : 1u) != g)
                continue;
            for (int k = 0; k < 3; ++k)
                triangles[slot].v[k] = mapped(c.v[k]);
            tags[slot] = run.keepBothSides ? kNoTag : c.face;
            // ~i is negative even for i = 0 (0 becomes -1, 2 becomes -3), so the sign alone
            // separates new triangles from source ones, and a second ~ restores i.
            if (order.size())
                order[slot] = ~static_cast<std::int64_t>(i);
            ++slot;
        }
    }
}

// The UV coordinates an output triangle uses: the marked source ones in
// index order, then every new one.
HRESULT buildUvMap(const MeshCutter& cutter, const CutRun& run, CountedBuffer<std::int64_t>& order,
                   std::uint64_t triangleTotal, CutUvMap* outUv)
{
    const std::uint32_t sourceUvs = run.uv->uvCount;
    CountedBuffer<std::uint32_t> uvMap;
    VM_RETURN_IF_FAILED(uvMap.reallocateFilled(sourceUvs, 0xFF));
    for (std::uint64_t s = 0; s < triangleTotal; ++s) {
        const std::int64_t from = order[s];
        const std::uint32_t* triple = from >= 0 ? run.uv->faces + 3 * from : cutter.textureTriangles[~from].t;
        for (int k = 0; k < 3; ++k)
            if (triple[k] < sourceUvs)
                uvMap[triple[k]] = 0;
    }
    std::uint64_t kept = 0;
    // Marks become compact indices. If 1 and 3 of four source UVs are used, they become 0 and 1
    // and kept ends at 2; the cutter's UV 5, a new one, then becomes 2 + (5 - 4) = 3.
    for (std::uint32_t i = 0; i < sourceUvs; ++i)
        if (uvMap[i] != kDropped)
            uvMap[i] = static_cast<std::uint32_t>(kept++);
    const std::uint64_t newUvs = cutter.newTextureVertices.size();
    CutUvMap map;
    VM_RETURN_IF_FAILED(map.uvs.reallocate(kept + newUvs));
    VM_RETURN_IF_FAILED(map.triangles.reallocate(triangleTotal));
    for (std::uint32_t i = 0; i < sourceUvs; ++i)
        if (uvMap[i] != kDropped)
            map.uvs[uvMap[i]] = run.uv->uvs[i];
    for (std::uint64_t i = 0; i < newUvs; ++i)
        map.uvs[kept + i] = {cutter.newTextureVertices[i].u, cutter.newTextureVertices[i].v};
    for (std::uint64_t s = 0; s < triangleTotal; ++s) {
        const std::int64_t from = order[s];
        const std::uint32_t* triple = from >= 0 ? run.uv->faces + 3 * from : cutter.textureTriangles[~from].t;
        for (int k = 0; k < 3; ++k)
            map.triangles[s].uv[k] = triple[k] < sourceUvs ? uvMap[triple[k]]
                                                           : static_cast<std::uint32_t>(kept + (triple[k] - sourceUvs));
    }
    // The caller's map is touched only after the allocations have succeeded, so a failure leaves
    // it as it was.
    outUv->uvs = static_cast<CountedBuffer<TextureUv>&&>(map.uvs);
    outUv->triangles = static_cast<CountedBuffer<UvTriple>&&>(map.triangles);
    return S_OK;
}

// Works in passes that rely on each other: marks give the group sizes, sizes give the numbering
// and the layout, and the numbering gives the fill its targets. The caller's outputs are set last,
// so a failed step hands out nothing.
HRESULT buildOutput(const MeshDescription& d, const Matrix3* orientation, MeshCutter& cutter, const CutRun& run,
                    ITaggedPartMesh** out, CutUvMap* outUv, CountedBuffer<CutVertexOrigin>* origins)
{
    const std::uint32_t sourceVertices = d.vertexTotal;
    const std::uint64_t newCount = cutter.newVertices.size();
    const std::uint64_t newTriangles = cutter.triangles.size();

    // Which source vertices stay: all of them in the cut; in the crop those
    // an output triangle uses.
    CountedBuffer<std::uint32_t> vertexMap;
    // In the cut each entry starts as kept, so source vertices that no triangle uses survive too.
    // In the crop each starts as kDropped and stays so unless a triangle marks it.
    VM_RETURN_IF_FAILED(vertexMap.reallocateFilled(sourceVertices, run.keepBothSides ? 0 : 0xFF));
    std::uint64_t keptTriangles[2] = {0, 0};
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t) {
        if (cutter.faceCutFlag[t])
            continue;
        ++keptTriangles[t < d.ownTriangles.count ? 0 : 1];
        for (int k = 0; k < 3; ++k)
            vertexMap[d.triangles[3 * t + k]] = 0;
    }
    std::uint64_t newTriangleGroups[2] = {0, 0};
    for (const CutTriangle& t : cutter.triangles) {
        ++newTriangleGroups[(t.flags & 1) ? 0 : 1];
        for (std::uint32_t v : t.v)
            if (v < sourceVertices)
                vertexMap[v] = 0;
    }

    std::uint64_t groups[3] = {0, 0, 0};
    for (std::uint32_t v = 0; v < sourceVertices; ++v)
        if (vertexMap[v] != kDropped)
            ++groups[sourceGroup(d, v)];
    for (const CutVertex& v : cutter.newVertices)
        ++groups[newGroup(v)];
    const std::uint64_t vertexTotal = groups[0] + groups[1] + groups[2];
    const std::uint64_t triangleTotal = keptTriangles[0] + keptTriangles[1] + newTriangles;
    // Both totals must fit 32-bit indices, and staying below kDropped keeps an output index from
    // being taken for the dropped mark. The check has to precede the numbering and the narrowing
    // casts.
    if (vertexTotal >= kDropped || triangleTotal >= kDropped)
        return E_OUTOFMEMORY;

    numberOutputVertices(d, cutter, vertexMap, groups);

    // New positions go back to the source frame; kept ones are copied as
    // they were.
    CountedBuffer<Float4> newPositions;
    VM_RETURN_IF_FAILED(newPositions.reallocate(newCount));
    for (std::uint64_t i = 0; i < newCount; ++i)
        newPositions[i] = cutter.newVertices[i].position;
    if (orientation)
        VM_RETURN_IF_FAILED(applyInverseMatrixToPoints(*orientation, newCount, newPositions.data()));

    CountedBuffer<CutVertexOrigin> vertexOrigins;
    if (origins)
        VM_RETURN_IF_FAILED(vertexOrigins.reallocate(vertexTotal));

    // Kept and new triangles of group 0 together. fillTriangles writes exactly these first, so
    // both places must sort triangles into groups by the same tests.
    const std::uint32_t ownTriangles = static_cast<std::uint32_t>(keptTriangles[0] + newTriangleGroups[0]);
    Holder<ITaggedPartMesh> mesh;
    VM_RETURN_IF_FAILED(allocateTaggedPartMesh(
        mesh.put(), d.mesh ? partMeshOrigin(d.mesh.get()) : nullptr,
        makeVertexLayout(static_cast<std::uint32_t>(vertexTotal), static_cast<std::uint32_t>(groups[0]),
                         static_cast<std::uint32_t>(groups[1])),
        makeTriangleLayout(static_cast<std::uint32_t>(triangleTotal), ownTriangles), 0, 0));
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vl{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &vl));
    MeshTriangle* triangles = nullptr;
    TriangleLayout tl{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &tl));
    std::uint32_t tagCount = 0;
    std::uint32_t* tags = nullptr;
    VM_RETURN_IF_FAILED(mesh->getTriangleTags(&tagCount, &tags));
    // The fill writes by the totals computed above and would overrun smaller arrays, so the mesh
    // must report the same sizes first.
    if (vl.words[0] != vertexTotal || tl.words[0] != triangleTotal || tagCount != triangleTotal)
        return E_UNEXPECTED;

    fillVertices(d, cutter, run, vertexMap, newPositions, positions, records, origins, vertexOrigins);

    // Triangles: per group the kept source ones in index order, then the
    // new ones in creation order. `order` remembers where each came from
    // for the UV triples (source t, or ~i for new triangle i).
    CountedBuffer<std::int64_t> order;
    if (outUv && run.uv)
        VM_RETURN_IF_FAILED(order.reallocate(triangleTotal));
    fillTriangles(d, cutter, run, vertexMap, triangles, tags, order);

    if (outUv && run.uv)
        VM_RETURN_IF_FAILED(buildUvMap(cutter, run, order, triangleTotal, outUv));
    if (origins)
        *origins = static_cast<CountedBuffer<CutVertexOrigin>&&>(vertexOrigins);
    *out = mesh.detach();
    return S_OK;
}

HRESULT runBoxCut(const Matrix3* orientation, const Box& box, IUnknown* source, const CutRun& run,
                  ITaggedPartMesh** out, CutUvMap* outUv, CountedBuffer<CutVertexOrigin>* origins)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    MeshDescription d;
    VM_RETURN_IF_FAILED(readPartMeshArrays(source, d));

    CountedBuffer<Float4> turned;
    if (orientation) {
        // The inverse itself goes unused here; it is computed for its singular flag, so that a
        // matrix that cannot turn new points back is refused before any cutting.
        Matrix3 inverse{};
        bool singular = false;
        invertMatrix3(*orientation, inverse, &singular);
        if (singular)
            return E_INVALIDARG;
        // Turning happens on a copy: d.positions must stay as read, because fillVertices takes the
        // kept vertices from it.
        VM_RETURN_IF_FAILED(turned.assign(d.positions, d.vertexTotal));
        transformPointsByMatrix3(*orientation, turned.size(), turned.data());
    }
    // Keeping both sides takes precedence, so a UV map matters only to a crop.
    const CutPolicy policy = run.keepBothSides ? CutPolicy::Labelled : run.uv ? CutPolicy::Textured : CutPolicy::Plain;
    MeshCutter cutter;
    VM_RETURN_IF_FAILED(initMeshCutter(cutter, policy, d, orientation ? turned.data() : nullptr, run.uv));
    BoxClipper clipper;
    const float lo[4] = {box.min.x, box.min.y, box.min.z, box.min.w};
    const float hi[4] = {box.max.x, box.max.y, box.max.z, box.max.w};
    for (int k = 0; k < 4; ++k) {
        clipper.boxMin[k] = lo[k];
        clipper.boxMax[k] = hi[k];
    }
    VM_RETURN_IF_FAILED(cutMeshFaces(cutter, clipper));
    return buildOutput(d, orientation, cutter, run, out, outUv, origins);
}

} // namespace

HRESULT cropPartMeshToBox(const Matrix3* orientation, const Box& box, IUnknown* source, const CutUvInput* uv,
                          ITaggedPartMesh** out, CutUvMap* outUv)
{
    CutRun run;
    run.uv = uv;
    if (uv && !outUv)
        return E_POINTER;
    return runBoxCut(orientation, box, source, run, out, outUv, nullptr);
}

HRESULT cutPartMeshAlongBox(const Matrix3* orientation, const Box& box, IUnknown* source, std::uint32_t label,
                            ITaggedPartMesh** out, CountedBuffer<CutVertexOrigin>* origins)
{
    CutRun run;
    // A null matrix turns this call into a crop: the outside is dropped and the caller's label is
    // ignored. To cut along an unturned box, pass the identity matrix.
    run.keepBothSides = orientation != nullptr;
    if (run.keepBothSides)
        run.label = label;
    return runBoxCut(orientation, box, source, run, out, nullptr, origins);
}

} // namespace vm
