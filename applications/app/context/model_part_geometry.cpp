/*
 * Turns one model part into render buffers and estimates how much of it a clipping box shows.
 * buildPartGeometry picks a fill by layout: a vertex fill runs first, then fillPartTriangles,
 * which the textured path reaches through a renumbered copy of the triangles. cropPartGeometry
 * works on the finished buffers in three passes that share a CropPlan: mark, copy vertices, copy
 * triangles. The mark pass must come first, because it checks the indices that the copy passes use
 * unchecked. The box tests stand apart from the buffers and work on eight placed corners per box.
 * Buffers come back locked from makeBuffer, and the function that asked for one unlocks it.
 */
#include "applications/app/context/model_part_geometry.h"

#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using Point3 = std::array<double, 3>;

// Row-vector convention: the point is multiplied from the left, so the translation sits in row 3
// of the matrix. The sums run in double although callers pass floats.
Point3 place(const Matrix4f& m, double x, double y, double z)
{
    Point3 p{};
    for (int j = 0; j < 3; ++j)
        p[j] = x * m(0, j) + y * m(1, j) + z * m(2, j) + m(3, j);
    return p;
}

// The bits of the corner number choose the side: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5
// (binary 101) is therefore high x, low y, high z. edges depends on this numbering.
std::array<Point3, 8> corners(const float* lo, const float* hi, const Matrix4f& m)
{
    std::array<Point3, 8> out{};
    for (std::uint32_t c = 0; c < 8; ++c)
        out[c] = place(m, (c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]);
    return out;
}

Point3 minus(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point3 cross(const Point3& a, const Point3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool separates(const Point3& axis, const std::array<Point3, 8>& a, const std::array<Point3, 8>& b)
{
    // The cross product of two parallel edges is almost zero and gives no direction to test. Such
    // an axis proves nothing, so it counts as not separating; the limit is on the squared length,
    // which means a length below 1e-12.
    if (dot(axis, axis) < 1e-24)
        return false;
    double aLo = INFINITY, aHi = -INFINITY, bLo = INFINITY, bHi = -INFINITY;
    for (std::uint32_t i = 0; i < 8; ++i) {
        aLo = std::min(aLo, dot(axis, a[i]));
        aHi = std::max(aHi, dot(axis, a[i]));
        bLo = std::min(bLo, dot(axis, b[i]));
        bHi = std::max(bHi, dot(axis, b[i]));
    }
    // Strict comparisons: boxes that merely touch have equal limits here and still count as
    // meeting.
    return aHi < bLo || bHi < aLo;
}

// The edge directions of a placed box (corners ordered as `corners` makes
// them).
std::array<Point3, 3> edges(const std::array<Point3, 8>& c)
{
    // Corners 1, 2 and 4 differ from corner 0 in one bit each, so these differences are the box's
    // x, y and z edges after placement. They keep the scale of the matrix and are not unit
    // vectors.
    return {minus(c[1], c[0]), minus(c[2], c[0]), minus(c[4], c[0])};
}

// Both boxes in world positions: the part's corners and the clip box's.
struct PlacedBoxes {
    std::array<Point3, 8> part;
    std::array<Point3, 8> box;
};

// The clip box is given as a world-to-unit-cube matrix, so its world corners are those of the cube
// from -1 to 1 taken through the inverse.
PlacedBoxes placeBoxes(const ClipBoxTest& test)
{
    static const float unitLo[3] = {-1, -1, -1};
    static const float unitHi[3] = {1, 1, 1};
    Matrix4f boxToWorld{};
    invertMatrix4f(boxToWorld, nullptr, test.worldToBox);
    return {corners(test.boxMin, test.boxMax, test.partToWorld), corners(unitLo, unitHi, boxToWorld)};
}

void bounds(const std::array<Point3, 8>& c, Point3& lo, Point3& hi)
{
    lo = hi = c[0];
    for (const Point3& p : c)
        for (int j = 0; j < 3; ++j) {
            lo[j] = std::min(lo[j], p[j]);
            hi[j] = std::max(hi[j], p[j]);
        }
}

// On success the buffer is left locked with `data` pointing at its storage, and the caller must
// unlock it on its failure paths too.
HRESULT makeBuffer(std::uint32_t format, std::uint32_t count, std::uint32_t size, IElementBuffer** out, void** data)
{
    VM_RETURN_IF_FAILED(createPixelBuffer(out, format));
    return (*out)->lock(count, size, data);
}

// Rounds up, and gives 1 for n = 0. With a block of 0x400000, n = 0x400001 gives 2 blocks, the
// second holding a single element.
std::uint32_t blockCount(std::uint32_t n, std::uint32_t block) { return std::max(1u, (n + block - 1) / block); }

// Runs `body(first, end)` over [0, n) in blocks, reporting (block, count)
// after each; the first failing report stops.
template <class Body>
HRESULT inBlocks(std::uint32_t n, std::uint32_t block, IProgressReportCallback* sink, Body&& body)
{
    const std::uint32_t count = blockCount(n, block);
    for (std::uint32_t b = 0; b < count; ++b) {
        const std::uint32_t first = b * block;
        // The last block is cut at n. For n = 0 the body still runs once, with the empty range (0,
        // 0), and no progress is reported.
        VM_RETURN_IF_FAILED(body(first, std::min(n, first + block)));
        if (n)
            VM_RETURN_IF_FAILED(reportProgress(sink, b, count));
    }
    return S_OK;
}

// The side of the square page grid: the smallest power of two whose square holds the textures.
// Five textures give 4, because 2 x 2 is too few; 0 or 1 give 1. The product is taken in 64 bits
// so that it cannot wrap.
std::uint32_t atlasSide(std::uint32_t textures)
{
    std::uint32_t s = 1;
    while (static_cast<std::uint64_t>(s) * s < textures)
        s <<= 1;
    return s;
}

std::uint32_t colourByte(float c)
{
    // Written as a negated test so that NaN ends up as 0 together with zero and negative values.
    if (!(c > 0))
        return 0;
    return c >= 255 ? 255u : static_cast<std::uint32_t>(std::lround(c));
}

HRESULT fillColouredVertices(const PartGeometryInput& in, IProgressReportCallback* sink, IElementBuffer** out)
{
    if (!in.colours || in.colourCount != in.vertexCount)
        return E_FAIL;
    void* data = nullptr;
    VM_RETURN_IF_FAILED(makeBuffer(ElementFormat::Vertices, in.vertexCount, 16, out, &data));
    auto* v = static_cast<std::uint8_t*>(data);
    const HRESULT hr = inBlocks(in.vertexCount, kVertexBlock, sink, [&](std::uint32_t a, std::uint32_t b) {
        for (std::uint32_t i = a; i < b; ++i) {
            const float xyz[3] = {static_cast<float>(in.positions[i].x + in.origin[0]),
                                  static_cast<float>(in.positions[i].y + in.origin[1]),
                                  static_cast<float>(in.positions[i].z + in.origin[2])};
            const Float4& c = in.colours[i];
            // Packs x into the lowest byte, then y, then z, with the top byte full. The colour
            // (255, 128, 0) becomes 0xFF0080FF.
            const std::uint32_t colour = 0xFF000000u | colourByte(c.x) | colourByte(c.y) << 8 | colourByte(c.z) << 16;
            std::memcpy(v + 16 * static_cast<std::size_t>(i), xyz, 12);
            std::memcpy(v + 16 * static_cast<std::size_t>(i) + 12, &colour, 4);
        }
        return S_OK;
    });
    // Unlocks whether or not the fill succeeded; a failure of the fill takes precedence over one
    // of the unlock.
    const HRESULT unlocked = (*out)->unlock();
    return FAILED(hr) ? hr : (FAILED(unlocked) ? unlocked : S_OK);
}

// Checks the corner indices up front, since the fill writes at uv[c] and reads positions at v[c]
// without further tests. The two triangle arrays run in parallel: record t of one belongs to
// triangle t of the other.
bool texturedInputFits(const PartGeometryInput& in)
{
    if (!in.uvs || !in.textureTriangles || in.textureTriangleCount != in.triangleCount)
        return false;
    for (std::uint32_t t = 0; t < in.triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
            if (in.textureTriangles[t].uv[c] >= in.uvCount || in.triangles[t].v[c] >= in.vertexCount)
                return false;
    return true;
}

// One render vertex per coordinate entry, from a model vertex naming it.
HRESULT fillTexturedVertices(const PartGeometryInput& in, PartGeometry& out)
{
    if (!texturedInputFits(in))
        return E_INVALIDARG;
    void* data = nullptr;
    VM_RETURN_IF_FAILED(makeBuffer(ElementFormat::Vertices, in.uvCount, 20, out.vertices.put(), &data));
    void* map = nullptr;
    HRESULT hr = makeBuffer(ElementFormat::Values, in.uvCount, 4, out.modelVertices.put(), &map);
    if (SUCCEEDED(hr)) {
        auto* v = static_cast<float*>(data);
        auto* m = static_cast<std::uint32_t*>(map);
        // A coordinate entry that no triangle names keeps these zeros: position 0, coordinates 0
        // and model vertex 0.
        std::fill(v, v + 5 * static_cast<std::size_t>(in.uvCount), 0.0f);
        std::fill(m, m + in.uvCount, 0u);
        const std::uint32_t s = atlasSide(in.textureCount);
        for (std::uint32_t t = 0; t < in.triangleCount; ++t)
            for (int c = 0; c < 3; ++c) {
                // The coordinate entry is the render vertex number. An entry named by several
                // corners is written again each time, and the last triangle decides its position
                // and model vertex.
                const std::uint32_t e = in.textureTriangles[t].uv[c];
                const std::uint32_t vertex = in.triangles[t].v[c];
                const std::uint32_t page = in.textureTriangles[t].page;
                float* r = v + 5 * static_cast<std::size_t>(e);
                r[0] = static_cast<float>(in.positions[vertex].x + in.origin[0]);
                r[1] = static_cast<float>(in.positions[vertex].y + in.origin[1]);
                r[2] = static_cast<float>(in.positions[vertex].z + in.origin[2]);
                // Pages fill the grid row by row, and v is flipped within its cell. With 5
                // textures s is 4, so page 5 is column 1, row 1; coordinates (0.5, 0.25) become (1
                // + 0.5) / 4 = 0.375 and (1 + 1 - 0.25) / 4 = 0.4375.
                r[3] = (static_cast<float>(page % s) + in.uvs[e].u) / static_cast<float>(s);
                r[4] = (static_cast<float>(page / s) + 1.0f - in.uvs[e].v) / static_cast<float>(s);
                m[e] = vertex;
            }
        hr = out.modelVertices->unlock();
    }
    // The vertex buffer was locked before the map was made, so it is unlocked here even when
    // making the map failed.
    const HRESULT unlocked = out.vertices->unlock();
    return FAILED(hr) ? hr : (FAILED(unlocked) ? unlocked : S_OK);
}

// Textured triangles name coordinate entries rather than vertices.
HRESULT fillTexturedTriangles(const PartGeometryInput& in, IProgressReportCallback* sink, IElementBuffer** out)
{
    std::vector<MeshTriangle> renumbered;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
        renumbered.resize(in.triangleCount);
        return S_OK;
    }));
    for (std::uint32_t t = 0; t < in.triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
            renumbered[t].v[c] = in.textureTriangles[t].uv[c];
    PartGeometryInput view = in;
    view.triangles = renumbered.data();
    // The indices now name coordinate entries, so the range check in fillPartTriangles has to
    // compare against their number. The view borrows `renumbered`, which lives until that call
    // returns.
    view.vertexCount = in.uvCount;
    return fillPartTriangles(view, sink, out);
}

struct CropPlan {
    std::vector<std::uint32_t> newIndex; // kKeptNone when dropped
    std::uint32_t kept = 0;
};
constexpr std::uint32_t kKeptNone = 0xFFFFFFFFu;

// Decides which vertices survive and gives them their new numbers. The stride comes from the
// buffer, so the three vertex layouts work alike: their position is the first 12 bytes.
HRESULT markKept(IElementBuffer* vertices, IElementBuffer* triangles, const Matrix4f& toBox,
                 IProgressReportCallback* sink, CropPlan& plan)
{
    std::uint32_t n = 0, stride = 0, t = 0, tsize = 0;
    void *v = nullptr, *tri = nullptr;
    VM_RETURN_IF_FAILED(vertices->getInfo(&n, &stride, &v));
    VM_RETURN_IF_FAILED(triangles->getInfo(&t, &tsize, &tri));
    std::vector<std::uint8_t> inside;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
        inside.assign(n, 0);
        plan.newIndex.assign(n, kKeptNone);
        return S_OK;
    }));
    if (sink)
        sink->BeginStage(0x4999, 1.0f);
    HRESULT hr = inBlocks(n, kVertexBlock, sink, [&](std::uint32_t a, std::uint32_t b) {
        for (std::uint32_t i = a; i < b; ++i) {
            float p[3];
            std::memcpy(p, static_cast<const std::uint8_t*>(v) + static_cast<std::size_t>(stride) * i, 12);
            const Point3 q = place(toBox, p[0], p[1], p[2]);
            inside[i] = std::fabs(q[0]) <= 1 && std::fabs(q[1]) <= 1 && std::fabs(q[2]) <= 1;
        }
        return S_OK;
    });
    if (sink)
        sink->EndStage(hr, nullptr);
    VM_RETURN_IF_FAILED(hr);
    const auto* idx = static_cast<const std::uint32_t*>(tri);
    // Counts triangles by bytes, 12 for three 32-bit indices, so it does not matter whether the
    // buffer's element is one index or a whole triangle.
    const std::uint32_t triangleCount = t * tsize / 12;
    for (std::uint32_t k = 0; k < triangleCount; ++k) {
        const std::uint32_t* c = idx + 3 * static_cast<std::size_t>(k);
        if (c[0] >= n || c[1] >= n || c[2] >= n)
            return E_INVALIDARG;
        // One corner inside keeps all three, so triangles crossing the box border stay whole. The
        // 0 is just a mark here; the loop below replaces it by the real number.
        if (inside[c[0]] || inside[c[1]] || inside[c[2]])
            plan.newIndex[c[0]] = plan.newIndex[c[1]] = plan.newIndex[c[2]] = 0;
    }
    // Numbers the marked vertices in their old order. If 1, 3 and 4 of five vertices are marked,
    // they become 0, 1 and 2 and `kept` ends at 3.
    for (std::uint32_t i = 0; i < n; ++i)
        if (plan.newIndex[i] != kKeptNone)
            plan.newIndex[i] = plan.kept++;
    return S_OK;
}

HRESULT copyKeptVertices(PartGeometry& g, const CropPlan& plan, IElementBuffer** vertices, IElementBuffer** map)
{
    std::uint32_t n = 0, stride = 0;
    void* v = nullptr;
    VM_RETURN_IF_FAILED(g.vertices->getInfo(&n, &stride, &v));
    const std::uint32_t* oldMap = nullptr;
    if (g.modelVertices) {
        std::uint32_t mn = 0, ms = 0;
        void* m = nullptr;
        VM_RETURN_IF_FAILED(g.modelVertices->getInfo(&mn, &ms, &m));
        if (mn != n || ms != 4)
            return E_INVALIDARG;
        oldMap = static_cast<const std::uint32_t*>(m);
    }
    void *nv = nullptr, *nm = nullptr;
    VM_RETURN_IF_FAILED(makeBuffer(ElementFormat::Vertices, plan.kept, stride, vertices, &nv));
    HRESULT hr = makeBuffer(ElementFormat::Values, plan.kept, 4, map, &nm);
    if (SUCCEEDED(hr)) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t k = plan.newIndex[i];
            if (k == kKeptNone)
                continue;
            std::memcpy(static_cast<std::uint8_t*>(nv) + static_cast<std::size_t>(stride) * k,
                        static_cast<const std::uint8_t*>(v) + static_cast<std::size_t>(stride) * i, stride);
            // Without an earlier map the render vertex number is the model vertex number. With
            // one, the old entry is carried over, so cropping twice still leads back to the
            // model's vertices.
            static_cast<std::uint32_t*>(nm)[k] = oldMap ? oldMap[i] : i;
        }
        hr = (*map)->unlock();
    }
    const HRESULT unlocked = (*vertices)->unlock();
    return FAILED(hr) ? hr : unlocked;
}

// Counts first so that the buffer is made at its exact size, then writes with the same condition.
// A triangle with no corner inside also survives if its neighbours kept its three corners. The
// corner order, and with it the facing, stays as it was.
HRESULT copyKeptTriangles(IElementBuffer* triangles, const CropPlan& plan, IElementBuffer** out)
{
    std::uint32_t t = 0, tsize = 0;
    void* tri = nullptr;
    VM_RETURN_IF_FAILED(triangles->getInfo(&t, &tsize, &tri));
    const auto* idx = static_cast<const std::uint32_t*>(tri);
    const std::uint32_t count = t * tsize / 12;
    std::uint32_t keptCount = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t* c = idx + 3 * static_cast<std::size_t>(k);
        keptCount += plan.newIndex[c[0]] != kKeptNone && plan.newIndex[c[1]] != kKeptNone &&
                     plan.newIndex[c[2]] != kKeptNone;
    }
    void* data = nullptr;
    VM_RETURN_IF_FAILED(makeBuffer(ElementFormat::TriangleIndices, keptCount * 3, 4, out, &data));
    auto* w = static_cast<std::uint32_t*>(data);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t* c = idx + 3 * static_cast<std::size_t>(k);
        if (plan.newIndex[c[0]] == kKeptNone || plan.newIndex[c[1]] == kKeptNone || plan.newIndex[c[2]] == kKeptNone)
            continue;
        for (int j = 0; j < 3; ++j)
            *w++ = plan.newIndex[c[j]];
    }
    return (*out)->unlock();
}

} // namespace

PartLayout choosePartLayout(std::uint32_t mode, bool hasTextures, bool hasColours)
{
    if (mode == 2)
        return PartLayout::Shaded;
    if (mode != 3)
        return PartLayout::None;
    if (hasTextures)
        return PartLayout::Textured;
    // Neither textures nor colours: there is nothing to texture with, so the
    // part is drawn lit.
    return hasColours ? PartLayout::Coloured : PartLayout::Shaded;
}

// These sizes must match what the fills write: 12 is three floats, 20 adds two texture
// coordinates, 16 adds a packed colour.
std::uint32_t partLayoutStride(PartLayout layout)
{
    switch (layout) {
    case PartLayout::Shaded:
        return 12;
    case PartLayout::Textured:
        return 20;
    case PartLayout::Coloured:
        return 16;
    default:
        return 0;
    }
}

std::uint64_t triangleBudgetFor(bool memoryKnown, std::uint64_t adapterBytes)
{
    if (!memoryKnown)
        return 10000000;
    // Whole steps only: 4 GiB is 4294967296 / 140000000 = 30 steps, hence 31 million triangles.
    // The cap is reached at 39 steps, and a known size below one step still gives one million.
    const std::uint64_t steps = adapterBytes / 140000000u; // bytes x 10 / 1.4e9
    return std::min<std::uint64_t>((steps + 1) * 1000000u, 40000000u);
}

std::u16string shortCountText(std::uint64_t count)
{
    char text[40];
    // The limits belong to the smaller unit: 1000 reads "1000", 1001 reads "1.0K" and 1000000
    // reads "1000.0K".
    if (count <= 1000)
        std::snprintf(text, sizeof text, "%i", static_cast<int>(count));
    else if (count <= 1000000)
        std::snprintf(text, sizeof text, "%.1fK", static_cast<double>(count) / 1e3);
    else if (count <= 1000000000)
        std::snprintf(text, sizeof text, "%.1fM", static_cast<double>(count) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1fB", static_cast<double>(count) / 1e9);
    return std::u16string(text, text + std::strlen(text));
}

bool partBoxMeetsClipBox(const ClipBoxTest& test)
{
    const PlacedBoxes b = placeBoxes(test);
    const std::array<Point3, 3> pe = edges(b.part), be = edges(b.box);
    std::vector<Point3> axes;
    // Fifteen candidate axes: three face normals of each box and the nine cross products of their
    // edges. The last nine are needed for boxes that miss each other edge to edge, where no face
    // normal separates them.
    axes.reserve(15);
    axes.push_back(cross(pe[0], pe[1]));
    axes.push_back(cross(pe[1], pe[2]));
    axes.push_back(cross(pe[2], pe[0]));
    axes.push_back(cross(be[0], be[1]));
    axes.push_back(cross(be[1], be[2]));
    axes.push_back(cross(be[2], be[0]));
    for (const Point3& a : pe)
        for (const Point3& e : be)
            axes.push_back(cross(a, e));
    for (const Point3& axis : axes)
        if (separates(axis, b.part, b.box))
            return false;
    return true;
}

std::uint64_t trianglesInsideClipBox(const ClipBoxTest& test, std::uint64_t triangles)
{
    // The exact test goes first because the axis-aligned bounds used below can overlap even where
    // the turned boxes do not.
    if (!partBoxMeetsClipBox(test))
        return 0;
    const PlacedBoxes b = placeBoxes(test);
    Point3 pLo, pHi, bLo, bHi;
    bounds(b.part, pLo, pHi);
    bounds(b.box, bLo, bHi);
    double volume = 1, overlap = 1;
    for (int j = 0; j < 3; ++j) {
        volume *= pHi[j] - pLo[j];
        overlap *= std::max(0.0, std::min(pHi[j], bHi[j]) - std::max(pLo[j], bLo[j]));
    }
    if (!(volume > 0))
        return 0;
    // Rounding up keeps a part with a sliver of overlap from counting as nothing. Bounds of volume
    // 8 with an overlap of 4 and 1001 triangles give 500.5, so 501.
    return static_cast<std::uint64_t>(std::ceil(std::min(1.0, overlap / volume) * static_cast<double>(triangles)));
}

HRESULT fillShadedVertices(const PartGeometryInput& in, IProgressReportCallback* sink, IElementBuffer** out)
{
    if (!out)
        return E_POINTER;
    if (in.vertexCount && !in.positions)
        return E_INVALIDARG;
    void* data = nullptr;
    VM_RETURN_IF_FAILED(makeBuffer(ElementFormat::Vertices, in.vertexCount, 12, out, &data));
    auto* v = static_cast<float*>(data);
    const float o[3] = {static_cast<float>(in.origin[0]), static_cast<float>(in.origin[1]),
                        static_cast<float>(in.origin[2])};
    const HRESULT hr = !in.vertexCount
                           ? S_OK
                           : inBlocks(in.vertexCount, kVertexBlock, sink, [&](std::uint32_t a, std::uint32_t b) {
                                 for (std::uint32_t i = a; i < b; ++i) {
                                     v[3 * static_cast<std::size_t>(i)] = in.positions[i].x + o[0];
                                     v[3 * static_cast<std::size_t>(i) + 1] = in.positions[i].y + o[1];
                                     v[3 * static_cast<std::size_t>(i) + 2] = in.positions[i].z + o[2];
                                 }
                                 return S_OK;
                             });
    const HRESULT unlocked = (*out)->unlock();
    return FAILED(hr) ? hr : (FAILED(unlocked) ? unlocked : S_OK);
}

HRESULT fillPartTriangles(const PartGeometryInput& in, IProgressReportCallback* sink, IElementBuffer** out)
{
    if (!out)
        return E_POINTER;
    if (in.triangleCount >= kTooManyTriangles)
        return E_UNEXPECTED;
    if (in.triangleCount && !in.triangles)
        return E_INVALIDARG;
    // Checks the corners before the buffer is made, so a bad index leaves `out` untouched.
    for (std::uint32_t t = 0; t < in.triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
            if (in.triangles[t].v[c] >= in.vertexCount)
                return E_INVALIDARG;
    void* data = nullptr;
    VM_RETURN_IF_FAILED(makeBuffer(ElementFormat::TriangleIndices, in.triangleCount * 3, 4, out, &data));
    auto* w = static_cast<std::uint32_t*>(data);
    const HRESULT hr = !in.triangleCount
                           ? S_OK
                           : inBlocks(in.triangleCount, kTriangleBlock, sink, [&](std::uint32_t a, std::uint32_t b) {
                                 for (std::uint32_t t = a; t < b; ++t) {
                                     w[3 * static_cast<std::size_t>(t)] = in.triangles[t].v[2];
                                     w[3 * static_cast<std::size_t>(t) + 1] = in.triangles[t].v[1];
                                     w[3 * static_cast<std::size_t>(t) + 2] = in.triangles[t].v[0];
                                 }
                                 return S_OK;
                             });
    const HRESULT unlocked = (*out)->unlock();
    return FAILED(hr) ? hr : (FAILED(unlocked) ? unlocked : S_OK);
}

HRESULT buildPartGeometry(const PartGeometryInput& in, PartLayout layout, IProgressReportCallback* sink,
                          PartGeometry& out)
{
    // Drops whatever buffers the caller's object held. After a failure `out` may hold some buffers
    // of the new layout, so the result has to be looked at first.
    out = PartGeometry{};
    out.layout = layout;
    if (in.vertexCount && !in.positions)
        return E_INVALIDARG;
    // Stays in place when no branch below matches, which is how the None layout is answered.
    HRESULT hr = E_NOTIMPL;
    if (sink)
        sink->BeginStage(0x4999, 1.0f);
    // Has to precede the layout branches: an empty part may come without colours or texture
    // coordinates, which the coloured and textured fills refuse.
    if (layout != PartLayout::None && !in.vertexCount && !in.triangleCount) {
        // Nothing to draw in any layout.
        void* data = nullptr;
        hr = makeBuffer(ElementFormat::Vertices, 0, partLayoutStride(layout), out.vertices.put(), &data);
        if (SUCCEEDED(hr))
            hr = out.vertices->unlock();
        if (SUCCEEDED(hr))
            hr = fillPartTriangles(in, sink, out.triangles.put());
    } else if (layout == PartLayout::Shaded) {
        hr = fillShadedVertices(in, sink, out.vertices.put());
        if (SUCCEEDED(hr))
            hr = fillPartTriangles(in, sink, out.triangles.put());
    } else if (layout == PartLayout::Coloured) {
        hr = fillColouredVertices(in, sink, out.vertices.put());
        if (SUCCEEDED(hr))
            hr = fillPartTriangles(in, sink, out.triangles.put());
    } else if (layout == PartLayout::Textured) {
        hr = fillTexturedVertices(in, out);
        if (SUCCEEDED(hr))
            hr = fillTexturedTriangles(in, sink, out.triangles.put());
    }
    // Cancellation replaces a success only; an earlier error keeps its own code.
    if (SUCCEEDED(hr) && isCancelled(sink))
        hr = E_ABORT;
    if (sink)
        sink->EndStage(hr, nullptr);
    return hr;
}

HRESULT cropPartGeometry(PartGeometry& geometry, const Matrix4f& toBox, IProgressReportCallback* sink)
{
    if (!geometry.vertices || !geometry.triangles)
        return E_INVALIDARG;
    CropPlan plan;
    VM_RETURN_IF_FAILED(markKept(geometry.vertices.get(), geometry.triangles.get(), toBox, sink, plan));
    Holder<IElementBuffer> vertices, map, triangles;
    VM_RETURN_IF_FAILED(copyKeptVertices(geometry, plan, vertices.put(), map.put()));
    VM_RETURN_IF_FAILED(copyKeptTriangles(geometry.triangles.get(), plan, triangles.put()));
    // The old buffers are replaced only after the three new ones exist, so a failure above leaves
    // the geometry as it was. A cancellation noticed at the return below comes after the swap,
    // when the geometry is already cropped.
    geometry.vertices = std::move(vertices);
    geometry.triangles = std::move(triangles);
    geometry.modelVertices = std::move(map);
    return isCancelled(sink) ? E_ABORT : S_OK;
}

} // namespace vm
