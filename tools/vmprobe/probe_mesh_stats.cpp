/*
 * Reads the v and f lines of OBJ text into a mesh and prints counts that tell whether its surface
 * is closed and manifold. The command loads the file into memory, parses it, builds the triangle
 * adjacency and derives the figures from that. Parsing goes line by line and stops at the first
 * bad one, whose number it hands back. A positive face index is not compared with the vertex count
 * while parsing, because its vertex may come later in the text, so a user of the parsed mesh has
 * to expect indices beyond the last vertex.
 */
#include "tools/vmprobe/probe_mesh_stats.h"

#include "applications/core/base/object_model.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace vmprobe {

namespace {

// Newline is left out because lines are split before tokens are read; '\r' counts as space, so
// CRLF files parse the same way.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A read position in the half-open range [p, end) of one line. It points into the caller's text
// and owns nothing, so that text must outlive it and the tokens it returns.
struct Cursor {
    const char* p;
    const char* end;

    void skipSpace()
    {
        while (p < end && isSpace(*p))
            ++p;
    }
    bool atEnd() const { return p >= end; }
    // The next whitespace-separated token, or an empty one at the end.
    std::pair<const char*, const char*> token()
    {
        skipSpace();
        const char* start = p;
        while (p < end && !isSpace(*p))
            ++p;
        return {start, p};
    }
};

// Succeeds only if the whole token is a number: "1.5x" is rejected because parsing stops before
// last.
bool parseFloat(const char* first, const char* last, float* out)
{
    // std::from_chars does not accept a leading plus sign.
    if (first < last && *first == '+')
        ++first;
    const auto r = std::from_chars(first, last, *out);
    return r.ec == std::errc() && r.ptr == last;
}

// The vertex part of `a`, `a/t`, `a//n` or `a/t/n`, as a 0-based index.
bool parseFaceIndex(const char* first, const char* last, std::uint64_t vertexCount, std::uint32_t* out)
{
    const char* slash = static_cast<const char*>(std::memchr(first, '/', static_cast<std::size_t>(last - first)));
    if (slash)
        last = slash;
    if (first < last && *first == '+')
        ++first;
    std::int64_t value = 0;
    const auto r = std::from_chars(first, last, value);
    // Zero is refused because OBJ indices start at 1. An empty vertex part, as in "/3", fails in
    // from_chars.
    if (r.ec != std::errc() || r.ptr != last || value == 0)
        return false;
    std::int64_t index;
    if (value > 0) {
        index = value - 1;
    } else {
        // Counted back from the last vertex read so far.
        if (static_cast<std::uint64_t>(-(value + 1)) >= vertexCount)
            return false;
        index = static_cast<std::int64_t>(vertexCount) + value;
    }
    if (index > 0xFFFFFFFFll)
        return false;
    *out = static_cast<std::uint32_t>(index);
    return true;
}

// Takes three coordinates and leaves w at 1; further tokens on the line are ignored.
HRESULT parseVertex(Cursor& line, ObjMesh& mesh)
{
    vm::Vector4f p = {0.0f, 0.0f, 0.0f, 1.0f};
    float* slots[3] = {&p.x, &p.y, &p.z};
    for (float* slot : slots) {
        const auto [first, last] = line.token();
        if (first == last || !parseFloat(first, last, slot))
            return E_INVALIDARG;
    }
    // Vertex indices are 32-bit.
    if (mesh.positions.size() >= (std::uint64_t{1} << 32))
        return E_INVALIDARG;
    return mesh.positions.push(p);
}

// Splits a polygon into a fan around its first corner: "f 1 2 3 4" gives (0,1,2) and (0,2,3).
// Triangles are pushed as corners arrive, so those made before a bad corner stay in the mesh.
HRESULT parseFace(Cursor& line, ObjMesh& mesh)
{
    std::uint32_t first = 0, previous = 0;
    std::uint64_t corners = 0;
    for (;;) {
        const auto [begin, end] = line.token();
        if (begin == end)
            break;
        std::uint32_t index = 0;
        if (!parseFaceIndex(begin, end, mesh.positions.size(), &index))
            return E_INVALIDARG;
        if (corners == 0)
            first = index;
        else if (corners >= 2)
            VM_RETURN_IF_FAILED(mesh.triangles.push({{first, previous, index}}));
        previous = index;
        ++corners;
    }
    // Fewer than three corners make no triangle, so such a line is an error.
    return corners >= 3 ? S_OK : E_INVALIDARG;
}

} // namespace

// Appends to mesh without clearing it. Negative face indices therefore also count vertices that
// were there before the call.
HRESULT parseObjMesh(const char* text, std::size_t size, ObjMesh& mesh, std::uint64_t* badLine)
{
    *badLine = 0;
    const char* p = text;
    const char* end = text + size;
    std::uint64_t lineNumber = 0;
    while (p < end) {
        ++lineNumber;
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!eol)
            eol = end;
        Cursor line{p, eol};
        // Moves on before the line is parsed, so that the continue for ignored lines still makes
        // progress.
        p = eol < end ? eol + 1 : end;
        const auto [kw, kwEnd] = line.token();
        const std::size_t length = static_cast<std::size_t>(kwEnd - kw);
        HRESULT hr = S_OK;
        // The length test keeps vt and vn lines from being taken for vertices; they are skipped
        // like blank lines and comments.
        if (length == 1 && *kw == 'v')
            hr = parseVertex(line, mesh);
        else if (length == 1 && *kw == 'f')
            hr = parseFace(line, mesh);
        else
            continue;
        if (FAILED(hr)) {
            *badLine = lineNumber;
            return hr;
        }
    }
    return S_OK;
}

// The totals are filled in only after every adjacency step has succeeded, so stats is meaningful
// only on success.
HRESULT computeMeshStats(const ObjMesh& mesh, MeshStats& stats)
{
    stats = MeshStats();
    const std::uint64_t vertexCount = mesh.positions.size();
    const std::uint64_t triangleCount = mesh.triangles.size();
    const vm::MeshTriangle* triangles = mesh.triangles.data();
    vm::MeshAdjacency adj;
    VM_RETURN_IF_FAILED(vm::initMeshAdjacency(adj, vertexCount, triangles, triangleCount));

    vm::GrowableArray<vm::VertexPair> edges;
    VM_RETURN_IF_FAILED(vm::uniqueEdges(adj, vertexCount, triangles, edges, 0));
    for (const vm::VertexPair& e : edges) {
        // Two triangles share an ordinary inner edge; a third makes it non-manifold.
        if (vm::edgeTriangleCount(adj, e.low, e.high, triangles) >= 3)
            ++stats.nonManifoldEdges;
    }
    vm::GrowableArray<vm::VertexPair> boundary;
    VM_RETURN_IF_FAILED(vm::boundaryEdges(adj, triangles, triangleCount, boundary));

    bool allRegular = true;
    vm::UnionFind uf;
    // One irregular vertex settles the answer, so the loop ends there.
    for (std::uint64_t v = 0; v < vertexCount && allRegular; ++v) {
        VM_RETURN_IF_FAILED(vm::isRegularVertex(adj, static_cast<std::uint32_t>(v), triangles, uf, &allRegular));
    }
    stats.vertices = vertexCount;
    stats.edges = edges.size();
    stats.faces = triangleCount;
    stats.boundaryEdges = boundary.size();
    // Edge counts alone are not enough: two closed tetrahedra touching at a single vertex have
    // neither boundary nor non-manifold edges.
    stats.closedManifold = stats.boundaryEdges == 0 && stats.nonManifoldEdges == 0 && allRegular;
    return S_OK;
}

// Returns 2 for wrong usage, 1 if the mesh cannot be read or analysed, and 0 once figures are
// printed, even when the surface is not closed.
int runMeshStats(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe mesh-stats FILE.obj\n", stderr);
        return 2;
    }
    vm::GrowableArray<std::uint8_t> text;
    if (FAILED(readWholeFile(argv[1], text))) {
        std::fprintf(stderr, "vmprobe mesh-stats: cannot read '%s'\n", argv[1]);
        return 1;
    }
    ObjMesh mesh;
    std::uint64_t badLine = 0;
    HRESULT hr = parseObjMesh(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text.size()), mesh,
                              &badLine);
    if (FAILED(hr)) {
        if (badLine)
            std::fprintf(stderr, "vmprobe mesh-stats: %s:%" PRIu64 ": malformed v or f line\n", argv[1], badLine);
        else
            std::fprintf(stderr, "vmprobe mesh-stats: cannot hold the mesh (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    // Tested before the adjacency is built so that this limit gets its own message.
    if (mesh.triangles.size() > vm::kMaxAdjacencyTriangles) {
        std::fprintf(stderr, "vmprobe mesh-stats: %s: too many triangles\n", argv[1]);
        return 1;
    }
    MeshStats stats;
    hr = computeMeshStats(mesh, stats);
    if (hr == E_INVALIDARG) {
        std::fprintf(stderr, "vmprobe mesh-stats: %s: a face index is out of range (%" PRIu64 " vertices)\n",
                     argv[1], static_cast<std::uint64_t>(mesh.positions.size()));
        return 1;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe mesh-stats: adjacency failed (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("vertices %" PRIu64 " edges %" PRIu64 " faces %" PRIu64 " boundary-edges %" PRIu64
                " non-manifold-edges %" PRIu64 " closed-manifold %s\n",
                stats.vertices, stats.edges, stats.faces, stats.boundaryEdges, stats.nonManifoldEdges,
                stats.closedManifold ? "yes" : "no");
    return 0;
}

} // namespace vmprobe
