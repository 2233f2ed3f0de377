/*
 * Samples a mesh surface into atlas texels, one layout block at a time. createTexelSampleSet
 * checks the block lists and mesh corners, prepares the edge tables and vertex normals in one
 * SamplerState, and calls sampleBlock for the spans in order. sampleBlock rasterises into a
 * scratch grid that all blocks share, then appends the covered part to chunked accumulators, where
 * rows refer to runs and runs to texels by position. copyOut finally flattens the accumulators
 * into a TexelSampleSet in unchanged order, which keeps those positions valid.
 */
#include "applications/texturing/texels/texel_sample_set.h"

#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/mesh_normals.h"
#include "applications/core/geometry/triangle_edge_table.h"
#include "applications/mesh/structures/mesh_description.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Keeps its own copies of both lists and lends out pointers into them, so a caller must keep the
// layout alive while reading. Spans are not compared with the triangle list here;
// createTexelSampleSet does that.
class BlockLayout final : public ComObject<BlockLayout, ITexelBlockLayout> {
public:
    HRESULT init(const TexelBlockSpan* blocks, std::uint32_t blockCount, const std::uint32_t* triangles,
                 std::uint32_t triangleCount)
    {
        if ((blockCount && !blocks) || (triangleCount && !triangles))
            return E_POINTER;
        VM_RETURN_IF_FAILED(blocks_.assign(blocks, blockCount));
        return triangles_.assign(triangles, triangleCount);
    }
    HRESULT GetBlocks(std::uint32_t* count, const TexelBlockSpan** blocks) override
    {
        if (!count || !blocks)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(blocks_.size());
        *blocks = blocks_.data();
        return S_OK;
    }
    HRESULT GetBlockTriangles(std::uint32_t* count, const std::uint32_t** triangles) override
    {
        if (!count || !triangles)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(triangles_.size());
        *triangles = triangles_.data();
        return S_OK;
    }

private:
    CountedBuffer<TexelBlockSpan> blocks_;
    CountedBuffer<std::uint32_t> triangles_;
};

class TexelSampleSet final : public ComObject<TexelSampleSet, ITexelSampleSet> {
public:
    std::uint64_t GetByteSize() override
    {
        // Six texels in two rows of one run each, in one block, give 96 + 24 + 24 + 16 + 24 = 184
        // bytes.
        return 16 * texels.size() + 4 * values.size() + 12 * runs.size() + 8 * rows.size() + 24 * blocks.size();
    }
    std::uint64_t GetTexelCount() override { return texels.size(); }
    HRESULT GetTexels(std::uint32_t* count, SurfaceTexel** out) override { return give(texels, count, out); }
    HRESULT GetTexelValues(std::uint32_t* count, std::uint32_t** out) override { return give(values, count, out); }
    HRESULT GetRuns(std::uint32_t* count, TexelRun** out) override { return give(runs, count, out); }
    HRESULT GetRows(std::uint32_t* count, TexelRow** out) override { return give(rows, count, out); }
    HRESULT GetBlocks(std::uint32_t* count, TexelBlock** out) override { return give(blocks, count, out); }

    CountedBuffer<SurfaceTexel> texels;
    CountedBuffer<std::uint32_t> values;
    CountedBuffer<TexelRun> runs;
    CountedBuffer<TexelRow> rows;
    CountedBuffer<TexelBlock> blocks;

private:
    // Either pointer may be null, so a caller can ask for the count or the array alone. What is
    // handed out is the set's own writable storage, not a copy.
    template <class T>
    static HRESULT give(CountedBuffer<T>& buffer, std::uint32_t* count, T** out)
    {
        if (count)
            *count = static_cast<std::uint32_t>(buffer.size());
        if (out)
            *out = buffer.data();
        return S_OK;
    }
};

// The working state of one build.
struct SamplerState {
    std::uint32_t texelsPerUnit = 0;
    std::uint32_t uvCount = 0;
    // Borrowed from the UV map, as the block lists below are from the layout; both objects must
    // outlive the build.
    const UvPoint* uvs = nullptr;
    std::uint32_t uvTriangleCount = 0;
    const UvTriangle* uvTriangles = nullptr;
    // Twins by UV point index. The two sides of a chart seam use different UV points, so a seam
    // edge has no twin here and counts as a border edge.
    EdgeAdjacency uvTwins;
    EdgeAdjacency meshTwins;
    std::uint32_t blockCount = 0;
    const TexelBlockSpan* blockSpans = nullptr;
    std::uint32_t blockTriangleCount = 0;
    const std::uint32_t* blockTriangles = nullptr;
    MeshDescription mesh;
    CountedBuffer<Vector4f> normals;
    GrowableArray<BlockEdgeRecord> edges;
    // The current block's rectangle, row by row. A texel has meaning only where gridCoverage is
    // not zero at the same index; other cells may still hold texels of earlier blocks.
    CountedBuffer<SurfaceTexel> gridTexels;
    CountedBuffer<float> gridCoverage;
    // Accumulators in whole chunks, so that large atlases never need one
    // huge reallocation while they are built.
    ChunkedArray<SurfaceTexel, 1u << 20> texels;
    ChunkedArray<TexelRun, 1u << 14> runs;
    ChunkedArray<TexelRow, 4096> rows;
    ChunkedArray<TexelBlock, 1024> blocks;
};

template <class T, std::uint64_t K>
HRESULT append(ChunkedArray<T, K>& array, const T& item)
{
    T* slot = nullptr;
    VM_RETURN_IF_FAILED(array.takeNextSlot(&slot));
    *slot = item;
    return S_OK;
}

// The block's border edges, those without a UV twin, into s.edges, and
// the box of its UV points.
HRESULT collectBorderEdges(SamplerState& s, const std::uint32_t* list, std::uint32_t count, float& umin, float& vmin,
                           float& umax, float& vmax)
{
    (void)s.edges.setSize(0); // shrinking keeps the block
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::uint32_t t = list[n];
        const UvTriangle& tri = s.uvTriangles[t];
        for (std::uint32_t k = 0; k < 3; ++k) {
            // Every corner widens the box before the twin test below can skip its edge, so
            // triangles without border edges count too.
            const UvPoint& a = s.uvs[tri.index[k]];
            umin = std::min(umin, a.u);
            vmin = std::min(vmin, a.v);
            umax = std::max(umax, a.u);
            vmax = std::max(vmax, a.v);
            // Record 3t + k is the edge from corner k to the next corner: triangle 5 with k = 2
            // reads record 17, the edge from corner 2 back to corner 0.
            if (s.uvTwins.records.data()[3ull * t + k].twin != -1)
                continue;
            const UvPoint& b = s.uvs[tri.index[(k + 1) % 3]];
            BlockEdgeRecord edge{};
            edge.p0[0] = a.u;
            edge.p0[1] = a.v;
            edge.p1[0] = b.u;
            edge.p1[1] = b.v;
            edge.p0[2] = edge.p0[3] = edge.p1[2] = edge.p1[3] = 1.0f;
            edge.halfEdge = 3 * t + k;
            VM_RETURN_IF_FAILED(s.edges.push(edge));
        }
    }
    return S_OK;
}

// The box gives the page and the grid rectangle, the edges move into grid places, the rasterisers
// fill the grid, and the part inside the page becomes rows, runs and texels. The span must already
// lie inside the triangle list. A failure can leave some of the block's records in the
// accumulators, so the caller has to give up the whole build.
HRESULT sampleBlock(SamplerState& s, const TexelBlockSpan& span)
{
    const std::uint32_t* list = s.blockTriangles + span.first;
    // Border edges and the UV box.
    float umin = INFINITY, vmin = INFINITY, umax = -INFINITY, vmax = -INFINITY;
    VM_RETURN_IF_FAILED(collectBorderEdges(s, list, span.count, umin, vmin, umax, vmax));
    const auto r = static_cast<float>(s.texelsPerUnit);
    // Without triangles the box keeps its infinite start values, so an empty block comes through
    // here too and is told apart inside. The limit keeps the scaled places below convertible to
    // 64-bit integers, even at 2^24 texels per unit.
    if (span.count == 0 || !std::isfinite(umin) || !std::isfinite(vmin) || !std::isfinite(umax) ||
        !std::isfinite(vmax) || std::fabs(umin) > 1.0e6f || std::fabs(umax) > 1.0e6f || std::fabs(vmin) > 1.0e6f ||
        std::fabs(vmax) > 1.0e6f) {
        if (span.count != 0)
            return E_INVALIDARG;
        // An empty block still takes its place in the block list.
        return append(s.blocks, TexelBlock{0, 0, 0, 0, static_cast<std::uint32_t>(s.rows.handedOut()), 0});
    }
    // The block's page, and places taken relative to it.
    const auto pageU = static_cast<std::int64_t>(std::trunc((umin + umax) / 2.0f));
    const auto pageV = static_cast<std::int64_t>(std::trunc((vmin + vmax) / 2.0f));
    const auto pu = static_cast<float>(pageU);
    const auto pv = static_cast<float>(pageV);
    // The -1 and +1 are the margin. For u from 1.25 to 1.75 at 100 texels per unit the page is 1,
    // x0 = 25 - 1 = 24, x1 = 75 + 1 = 76 and the width is 53.
    const std::int64_t x0 = static_cast<std::int64_t>(std::trunc((umin - pu) * r)) - 1;
    const std::int64_t y0 = static_cast<std::int64_t>(std::trunc((vmin - pv) * r)) - 1;
    const std::int64_t x1 = static_cast<std::int64_t>(std::trunc((umax - pu) * r)) + 1;
    const std::int64_t y1 = static_cast<std::int64_t>(std::trunc((vmax - pv) * r)) + 1;
    std::int64_t w = x1 - x0 + 1;
    std::int64_t h = y1 - y0 + 1;
    if (w == 0)
        w = 1;
    if (h == 0)
        h = 1;
    if (w < 0 || h < 0 || w > (1 << 16) || h > (1 << 16))
        return E_INVALIDARG;
    const auto W = static_cast<std::uint32_t>(w);
    const auto H = static_cast<std::uint32_t>(h);
    // Moves the edges from UV to grid places: u = 1.25 above becomes 25 - 24 = 1, just inside the
    // margin column. Taking the page off before scaling leaves more float digits for the place
    // inside it.
    for (std::uint64_t e = 0; e < s.edges.size(); ++e) {
        BlockEdgeRecord& edge = s.edges.data()[e];
        edge.p0[0] = (edge.p0[0] - pu) * r - static_cast<float>(x0);
        edge.p0[1] = (edge.p0[1] - pv) * r - static_cast<float>(y0);
        edge.p1[0] = (edge.p1[0] - pu) * r - static_cast<float>(x0);
        edge.p1[1] = (edge.p1[1] - pv) * r - static_cast<float>(y0);
    }
    const std::uint64_t cells = static_cast<std::uint64_t>(W) * H;
    // The grids only grow, so a small block after a large one allocates nothing. The test looks at
    // gridTexels alone, so both grids have to be resized together.
    if (s.gridTexels.size() < cells) {
        VM_RETURN_IF_FAILED(s.gridTexels.reallocate(cells));
        VM_RETURN_IF_FAILED(s.gridCoverage.reallocate(cells));
    }
    // Must come before the rasterisers, or cells covered by the previous block would be collected
    // again.
    std::memset(s.gridCoverage.data(), 0, cells * sizeof(float));
    const auto* normals = reinterpret_cast<const Float4*>(s.normals.data());
    const auto edgeCount = static_cast<std::uint32_t>(s.edges.size());
    rasteriseBlockEdges(edgeCount, s.edges.data(), s.mesh, normals, W, H, s.gridTexels.data(), s.gridCoverage.data());
    writeEdgeEndTexels(edgeCount, s.edges.data(), s.mesh, normals, W, H, s.gridTexels.data(), s.gridCoverage.data());
    rasteriseBlockTriangles(r, static_cast<float>(x0), static_cast<float>(y0), pu, pv, span.count, list, s.uvs,
                            s.uvTriangles, s.mesh, normals, W, H, s.gridTexels.data(), s.gridCoverage.data());

    // Collect inside the page.
    const std::int64_t X = x0 + pageU * s.texelsPerUnit;
    const std::int64_t Y = y0 + pageV * s.texelsPerUnit;
    const std::int64_t c0 = std::max<std::int64_t>(0, pageU * s.texelsPerUnit - X);
    const std::int64_t c1 = std::min<std::int64_t>(W, (pageU + 1) * s.texelsPerUnit - X);
    const std::int64_t r0 = std::max<std::int64_t>(0, pageV * s.texelsPerUnit - Y);
    const std::int64_t r1 = std::min<std::int64_t>(H, (pageV + 1) * s.texelsPerUnit - Y);
    const std::uint64_t firstRow = s.rows.handedOut();
    for (std::int64_t row = r0; row < r1; ++row) {
        // A row with no covered cell is recorded too, with a run count of 0, so row n of the block
        // is found at firstRow + n.
        TexelRow record{static_cast<std::uint32_t>(s.runs.handedOut()), 0};
        bool open = false;
        for (std::int64_t col = c0; col < c1; ++col) {
            const std::size_t index = static_cast<std::size_t>(col + row * W);
            if (s.gridCoverage.data()[index] != 0.0f) {
                // With c0 = 0, coverage 0 1 1 0 1 gives two runs: column 1 with two texels and
                // column 4 with one.
                if (!open) {
                    VM_RETURN_IF_FAILED(append(s.runs, TexelRun{static_cast<std::uint32_t>(col - c0),
                                                                static_cast<std::uint32_t>(s.texels.handedOut()), 0}));
                    ++record.runCount;
                    open = true;
                }
                VM_RETURN_IF_FAILED(append(s.texels, s.gridTexels.data()[index]));
                ++s.runs[s.runs.handedOut() - 1].count;
            } else {
                open = false;
            }
        }
        VM_RETURN_IF_FAILED(append(s.rows, record));
    }
    // The records hold 32-bit positions. The totals only grow, so one test after the rows catches
    // any position that was cut while they were collected, and the build ends without a result.
    if (s.rows.handedOut() >= (1ull << 32) || s.texels.handedOut() >= (1ull << 32) ||
        s.runs.handedOut() >= (1ull << 32))
        return E_INVALIDARG;
    // r1 can fall below r0 when the rectangle misses its page; the sizes then stop at 0 instead of
    // wrapping to huge unsigned values.
    const std::int64_t rowCount = std::max<std::int64_t>(0, r1 - r0);
    return append(s.blocks, TexelBlock{static_cast<std::int32_t>(X + c0), static_cast<std::int32_t>(Y + r0),
                                       static_cast<std::uint32_t>(std::max<std::int64_t>(0, c1 - c0)),
                                       static_cast<std::uint32_t>(rowCount), static_cast<std::uint32_t>(firstRow),
                                       static_cast<std::uint32_t>(rowCount)});
}

// Copies out chunk by chunk, in order.
template <class T, std::uint64_t K>
HRESULT copyOut(CountedBuffer<T>& to, ChunkedArray<T, K>& from)
{
    const std::uint64_t n = from.handedOut();
    VM_RETURN_IF_FAILED(to.reallocate(n));
    // Elements are contiguous only within a chunk of K, so each copy stays inside one chunk: n =
    // 2K + 5 is copied as K, K and 5.
    for (std::uint64_t first = 0; first < n; first += K) {
        const std::uint64_t piece = n - first < K ? n - first : K;
        std::memcpy(to.data() + first, &from[first], piece * sizeof(T));
    }
    return S_OK;
}

} // namespace

HRESULT createTexelBlockLayout(ITexelBlockLayout** out, const TexelBlockSpan* blocks, std::uint32_t blockCount,
                               const std::uint32_t* triangles, std::uint32_t triangleCount)
{
    return createObject<ITexelBlockLayout, BlockLayout>(out, blocks, blockCount, triangles, triangleCount);
}

// The span, list and mesh corner tests must precede the first sampleBlock call, which uses those
// values as indices untested. The out pointer is written only after everything has succeeded.
HRESULT createTexelSampleSet(ITexelSampleSet** out, std::uint32_t texelsPerUnit, IUvMap* uvMap,
                             ITexelBlockLayout* layout, IPartMesh* mesh)
{
    if (!out)
        return E_POINTER;
    if (!uvMap || !layout || !mesh)
        return E_INVALIDARG;
    // Up to 2^24 a float holds every integer exactly, so the conversion in sampleBlock does not
    // change the scale.
    if (texelsPerUnit == 0 || texelsPerUnit > (1u << 24))
        return E_INVALIDARG;
    SamplerState s;
    s.texelsPerUnit = texelsPerUnit;
    UvPoint* uvs = nullptr;
    UvTriangle* uvTriangles = nullptr;
    VM_RETURN_IF_FAILED(uvMap->GetUvPoints(&s.uvCount, &uvs));
    VM_RETURN_IF_FAILED(uvMap->GetUvTriangles(&s.uvTriangleCount, &uvTriangles));
    s.uvs = uvs;
    s.uvTriangles = uvTriangles;
    VM_RETURN_IF_FAILED(buildTriangleEdgeTable(s.uvTwins, s.uvCount, reinterpret_cast<const MeshTriangle*>(uvTriangles),
                                               s.uvTriangleCount));
    VM_RETURN_IF_FAILED(layout->GetBlocks(&s.blockCount, &s.blockSpans));
    VM_RETURN_IF_FAILED(layout->GetBlockTriangles(&s.blockTriangleCount, &s.blockTriangles));
    for (std::uint32_t b = 0; b < s.blockCount; ++b) {
        const TexelBlockSpan& span = s.blockSpans[b];
        // Summed in 64 bits: first = 0xFFFFFFFF with count = 2 would wrap to 1 in 32 bits and pass
        // the test.
        if (static_cast<std::uint64_t>(span.first) + span.count > s.blockTriangleCount)
            return E_INVALIDARG;
    }
    for (std::uint32_t i = 0; i < s.blockTriangleCount; ++i)
        if (s.blockTriangles[i] >= s.uvTriangleCount)
            return E_INVALIDARG;

    VM_RETURN_IF_FAILED(getMeshDescription(mesh, s.mesh));
    std::uint32_t vertexCount = 0;
    // UV triangles pair with mesh triangles by index, either over the whole mesh or over the
    // part's own triangles. The second form admits only the owned and shared vertices as corners.
    if (s.mesh.triangleTotal == s.uvTriangleCount)
        vertexCount = s.mesh.vertexTotal;
    else if (s.mesh.ownTriangles.count == s.uvTriangleCount)
        vertexCount = s.mesh.owned.count + s.mesh.shared.count;
    else
        return E_UNEXPECTED;
    vertexCount = std::min(vertexCount, s.mesh.vertexTotal);
    for (std::uint64_t i = 0; i < 3ull * s.uvTriangleCount; ++i)
        if (s.mesh.triangles[i] >= vertexCount)
            return E_INVALIDARG;
    VM_RETURN_IF_FAILED(s.normals.reallocate(vertexCount ? vertexCount : 1));
    const auto* triangles = reinterpret_cast<const MeshTriangle*>(s.mesh.triangles);
    computeVertexNormals(vertexCount, reinterpret_cast<const Vector4f*>(s.mesh.positions), s.uvTriangleCount, triangles,
                         s.normals.data());
    VM_RETURN_IF_FAILED(buildTriangleEdgeTable(s.meshTwins, vertexCount, triangles, s.uvTriangleCount));
    VM_RETURN_IF_FAILED(s.edges.reserve(s.uvTwins.distinctEdges));

    // Each span yields one block record, empty spans included, so record b describes span b.
    for (std::uint32_t b = 0; b < s.blockCount; ++b)
        VM_RETURN_IF_FAILED(sampleBlock(s, s.blockSpans[b]));

    Holder<ITexelSampleSet> holder;
    TexelSampleSet* set = new (std::nothrow) TexelSampleSet();
    if (!set)
        return E_OUTOFMEMORY;
    // From here the holder releases the set when a copy below fails; the plain pointer remains for
    // filling the buffers.
    holder = Holder<ITexelSampleSet>(set);
    VM_RETURN_IF_FAILED(copyOut(set->texels, s.texels));
    VM_RETURN_IF_FAILED(copyOut(set->runs, s.runs));
    VM_RETURN_IF_FAILED(copyOut(set->rows, s.rows));
    VM_RETURN_IF_FAILED(copyOut(set->blocks, s.blocks));
    VM_RETURN_IF_FAILED(set->values.reallocateFilled(s.texels.handedOut(), 0xFF));
    *out = holder.detach();
    return S_OK;
}

} // namespace vm
