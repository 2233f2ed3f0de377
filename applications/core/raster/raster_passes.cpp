/*
 * Draws a mesh in software into depth and colour buffers the caller owns, as depth alone, shaded
 * triangles, shaded edges, textured triangles or vertex colours. A triangle pass opens a
 * PassFrame, which combines the matrices and fills the raster state, then hands the rasteriser two
 * small structs: one supplies a corner's position and attributes, the other takes a pixel, tests
 * its depth and writes it. The edge pass borrows the frame's clip buffers and steps along its
 * lines itself. begin must succeed before anything is drawn, and end then drops the sink. Pixels
 * written before a pass fails stay in the buffers.
 */
#include "applications/core/raster/raster_passes.h"

#include "applications/core/image/image_source.h"
#include "applications/core/raster/triangle_rasterizer.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

using raster::AttributeLanes;

// trunc(v) for v in range; NaN and values beyond the limits give the limit
// nearest (NaN gives lo).
inline int truncIndex(float v, int hi)
{
    // v > 0 is false for NaN, so writing the test this way round sends NaN to 0 and keeps it away
    // from the cast below.
    if (!(v > 0.0f))
        return 0;
    const float t = std::trunc(v);
    // The comparison is made in float because converting an infinite or huge value to int is
    // undefined. With hi = 255, 254.9 gives 254 and 1e20 gives 255.
    return t < static_cast<float>(hi) ? static_cast<int>(t) : hi;
}

// [0, 1] with NaN as 0.
inline float clampUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Lanes are cut, not rounded: 0.5 gives 127.5 and so 127. The colour (1, 0.5, 0) packs to
// 0xFF007FFF, red in the lowest byte.
inline std::uint32_t packUnitColour(float r, float g, float b)
{
    auto byte = [](float c) { return static_cast<std::uint32_t>(truncIndex(c * 255.0f, 255)); };
    return byte(r) | byte(g) << 8 | byte(b) << 16 | 0xFF000000u;
}

inline std::uint32_t byteLane(float v)
{
    // [0, 255], NaN as 0, truncated.
    return static_cast<std::uint32_t>(truncIndex(v, 255));
}

// tint[3] is both the weight and the value blended into byte 3, so alpha changes too. With weight
// 128, a lane of 200 and a tint lane of 100 give 149, and an alpha of 255 becomes 191. Weights 0
// and 255 leave that alpha at 255.
inline std::uint32_t blendTint(std::uint32_t value, const float tint[4])
{
    const float t = tint[3] / 255.0f;
    std::uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const float v = static_cast<float>((value >> (8 * k)) & 0xFFu);
        out |= byteLane((1.0f - t) * v + t * tint[k]) << (8 * k);
    }
    return out;
}

// Describes the caller's two buffers without owning them. Rows are width floats apart in depth and
// stride pixels apart in colours.
struct Target {
    float* depth;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t* colours;
    std::uint32_t stride;

    // Finds the colour pixel from the interpolated position, not from the loop's x and y that
    // index the depth. Pixel centres lie on integers, so adding a half and truncating picks the
    // nearest one: 6.7 becomes 7.2 and then column 7. The clamp keeps positions just outside the
    // target on its border pixels.
    std::uint32_t* colourAt(const float* v) const
    {
        const int col = truncIndex(v[0] + 0.5f, static_cast<int>(width) - 1);
        const int row = truncIndex(v[1] + 0.5f, static_cast<int>(height) - 1);
        return colours + static_cast<std::size_t>(row) * stride + col;
    }
};

// The strict test is shared by the kernels below: at equal depth the pixel drawn first stays, and
// a NaN depth changes nothing. Depth is lane 2 scaled by r, while lanes 0 and 1 are screen
// positions used without r.
struct DepthKernel {
    std::uint8_t orientation = 0;
    float* depth;
    std::uint32_t width;
    void pixel(int x, int y, const float* v, float r)
    {
        const float d = v[2] * r;
        float& stored = depth[static_cast<std::size_t>(y) * width + x];
        if (stored > d)
            stored = d;
    }
};

// Same test as DepthKernel on 8-byte pixels. The float is copied in and out with memcpy, so the
// byte buffer need not be aligned for or typed as float.
struct WideDepthKernel {
    std::uint8_t orientation = 0;
    unsigned char* depth;
    std::uint32_t width;
    void pixel(int x, int y, const float* v, float r)
    {
        const float d = v[2] * r;
        // Pixel (3, 2) of a target 10 wide is number 23 and starts at byte 184.
        unsigned char* p = depth + (static_cast<std::size_t>(y) * width + x) * 8;
        float stored;
        std::memcpy(&stored, p, 4);
        if (stored > d)
            std::memcpy(p, &d, 4);
    }
};

struct FlatKernel {
    std::uint8_t orientation = 0;
    Target target;
    // Must be set before a triangle is rasterised, since pixel writes it unchanged.
    std::uint32_t value = 0;
    void pixel(int x, int y, const float* v, float r)
    {
        const float d = v[2] * r;
        float& stored = target.depth[static_cast<std::size_t>(y) * target.width + x];
        if (stored > d) {
            *target.colourAt(v) = value;
            stored = d;
        }
    }
};

// Lights pixel by pixel: attribute lanes 4 to 6 hold the interpolated normal, which shadedValue
// brings back to unit length. The work is done only for pixels that pass the depth test.
struct SmoothKernel {
    std::uint8_t orientation = 0;
    Target target;
    Vector4f light;
    Vector4f colour;
    void pixel(int x, int y, const float* v, float r)
    {
        const float d = v[2] * r;
        float& stored = target.depth[static_cast<std::size_t>(y) * target.width + x];
        if (stored > d) {
            *target.colourAt(v) = shadedValue(light, colour, {v[4] * r, v[5] * r, v[6] * r, 0.0f});
            stored = d;
        }
    }
};

struct TextureKernel {
    std::uint8_t orientation = 0;
    Target target;
    const std::uint32_t* texels = nullptr;
    std::uint32_t texelStride = 0;
    // A whole number, so the ceiling of a clamped coordinate cannot exceed it. With S = 256, 255.5
    // is first cut to 255; without the clamp its ceiling would be 256, one past the row.
    float clampMax = 0.0f; // S - 1
    bool tinted = false;
    float tint[4] = {};
    void pixel(int x, int y, const float* v, float r)
    {
        const float d = v[2] * r;
        float& stored = target.depth[static_cast<std::size_t>(y) * target.width + x];
        if (!(stored > d))
            return;
        // Clamped to [0, S - 1] with NaN as 0, then the ceiling.
        const float u = std::ceil(raster::clampSpan(v[4] * r, 0.0f, clampMax));
        const float w = std::ceil(raster::clampSpan(v[5] * r, 0.0f, clampMax));
        std::uint32_t value =
            texels[static_cast<std::size_t>(w) * texelStride + static_cast<std::size_t>(u)] | 0xFF000000u;
        // orientation has to be 1 for the tint to apply; at its initial 0, mode 1 gives the same
        // pixels as mode 0. Alpha is already 255 here, so the blend starts from an opaque pixel.
        if (tinted && orientation == 1)
            value = blendTint(value, tint);
        *target.colourAt(v) = value;
        stored = d;
    }
};

// Attributes are taken as 0 to 255 already, without the scaling by 255 of the shaded passes, and
// the first lane goes to byte 2: (255, 128, 0) becomes 0xFFFF8000.
struct VertexColourKernel {
    std::uint8_t orientation = 0;
    Target target;
    bool tinted = false;
    float tint[4] = {};
    void pixel(int x, int y, const float* v, float r)
    {
        const float d = v[2] * r;
        float& stored = target.depth[static_cast<std::size_t>(y) * target.width + x];
        if (!(stored > d))
            return;
        std::uint32_t value = 0xFF000000u | byteLane(v[4] * r) << 16 | byteLane(v[5] * r) << 8 | byteLane(v[6] * r);
        if (tinted && orientation == 1)
            value = blendTint(value, tint);
        *target.colourAt(v) = value;
        stored = d;
    }
};

// Reads position and attribute with the same vertex index, so the second array needs an entry for
// each vertex the triangles use. The vertex colour pass feeds its colours through it as well.
struct NormalCorners {
    const MeshRecord* mesh;
    const Vector4f* normals;
    void corner(std::uint32_t triangle, int k, Vector4f& position, Vector4f& attributes) const
    {
        const std::uint32_t i = mesh->triangles[triangle].v[k];
        position = mesh->vertices[i];
        attributes = normals[i];
    }
};

// Positions go by vertex index but UVs by the triangle's own record, so one vertex can have
// different UVs in different triangles. Indices are used unchecked; renderTextured filters the
// records first.
struct TexelCorners {
    const MeshRecord* mesh;
    const float* uvs;
    const TexturePageRecord* records;
    float size;
    void corner(std::uint32_t triangle, int k, Vector4f& position, Vector4f& attributes) const
    {
        position = mesh->vertices[mesh->triangles[triangle].v[k]];
        const float* uv = uvs + 2 * static_cast<std::size_t>(records[triangle].uv[k]);
        // Turns UVs into texel units with v flipped, so v = 1 is the top row. With size 256, u =
        // 0.5 gives 127.5, which the kernel's ceiling turns into texel 128; u = 0 gives -0.5,
        // clamped to 0.
        attributes = {uv[0] * size - 0.5f, (1.0f - uv[1]) * size - 0.5f, 0.0f, 0.0f};
    }
};

// The common frame of a pass: sink, matrix, state, spans.
struct PassFrame {
    // The state's context points at this member, so a frame must not be copied or moved between
    // begin and end.
    Matrix4f mvp;
    RasterState state;
    Holder<ITriangleSink> sink;

    // Prepares the frame, with a do-nothing sink standing in for a null one so that the state has
    // a sink either way. On failure the state has not been filled, and the passes return without
    // drawing.
    HRESULT begin(const RasterView& view, const MeshRecord& mesh, void* depth, ITriangleSink* given)
    {
        if (given)
            sink.retain(given);
        else
            VM_RETURN_IF_FAILED(createNullTriangleSink(sink.put()));
        multiplyMatrix4f(mvp, view.view, view.projection);
        setupRasterTarget(state, &mvp, view.flag, view.zOffset, view.maxDepth, mesh, view.width, view.height,
                          view.clipMin, view.clipMax, sink.get());
        // Has to follow setupRasterTarget, because the spans are computed from the width and
        // height stored there.
        setRasterSpans(state, depth);
        return S_OK;
    }
    // Gives back both references taken in begin, first the state's and then the frame's own.
    void end()
    {
        state.sink.reset();
        sink.reset();
    }
};

// Triangles go in index order, so together with the strict depth test the lower index wins where
// two triangles have equal depth.
template <AttributeLanes L, class Corners, class Kernel>
void drawAll(PassFrame& f, const MeshRecord& mesh, Corners& corners, Kernel& kernel)
{
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t)
        raster::triangleRasterizer<L>(f.state, f.mvp, t, corners, kernel);
}

// The stride equals the width: colour rows follow each other without padding.
Target targetOf(const RasterView& view, std::uint32_t* colours, float* depth)
{
    return {depth, view.width, view.height, colours, view.width};
}

// Byte k goes to lane k, so 0x80FF0010 becomes (16, 0, 255, 128) and the last lane is the weight.
void tintLanes(std::uint32_t tint, float out[4])
{
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<float>((tint >> (8 * k)) & 0xFFu);
}

// The line drawer of the edge pass. Ends are (sx, sy, d/w, 1/w).
struct LineEnd {
    float v[4];
};

// Finds the point where one lane reaches target and interpolates all four lanes there. The two
// ends must differ in that lane, or the division is by zero.
LineEnd moveAlong(const LineEnd& from, const LineEnd& to, int lane, float target)
{
    const float t = (target - from.v[lane]) / (to.v[lane] - from.v[lane]);
    LineEnd r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = from.v[i] + (to.v[i] - from.v[i]) * t;
    return r;
}

// Draws one edge with a depth test at each step along its longer axis. The ends must be finite, as
// their positions are converted to int; renderShadedEdges sees to that.
void drawLine(LineEnd a, LineEnd b, std::uint32_t value, const Target& target)
{
    const float width = static_cast<float>(target.width);
    const float height = static_cast<float>(target.height);
    // The border itself counts as outside, so an end at x = 0 makes the line go through the cut
    // below.
    auto inside = [&](const LineEnd& e) { return e.v[0] > 0 && e.v[0] < width && e.v[1] > 0 && e.v[1] < height; };
    const bool ia = inside(a), ib = inside(b);
    if (!ia && !ib)
        return;
    if (ia != ib) {
        // Cut to the rectangle, by y and then by x.
        for (int lane : {1, 0}) {
            // Both references are bound before either end moves. As one end is inside, at most one
            // of the two cuts applies in a lane, and the ends then differ there, as moveAlong
            // needs.
            LineEnd& lo = a.v[lane] <= b.v[lane] ? a : b;
            LineEnd& hi = a.v[lane] <= b.v[lane] ? b : a;
            const float limit = lane == 1 ? height : width;
            if (lo.v[lane] <= 0.0f && hi.v[lane] > 0.0f) {
                lo = moveAlong(lo, hi, lane, 0.0f);
                lo.v[lane] = 0.01f;
            }
            if (hi.v[lane] >= limit && lo.v[lane] < limit) {
                hi = moveAlong(lo, hi, lane, limit);
                // At width 40 the end lands at 39.99, so the last step is 39, the last column, and
                // not 40. The other lanes keep their values from the border itself.
                hi.v[lane] = limit - 0.01f;
            }
        }
    }
    const double dx = static_cast<double>(b.v[0]) - a.v[0];
    const double dy = static_cast<double>(b.v[1]) - a.v[1];
    // Stepping along the longer axis moves the other lane by at most one pixel a step, which
    // leaves no gaps. Equal lengths step along y.
    const int major = std::fabs(dx) > std::fabs(dy) ? 0 : 1;
    const int minor = 1 - major;
    LineEnd start = a.v[major] <= b.v[major] ? a : b;
    LineEnd end = a.v[major] <= b.v[major] ? b : a;
    // Zero when both ends coincide. The gradients are then not finite, but first exceeds last
    // below and the function returns before they are used.
    const float span = end.v[major] - start.v[major];
    float g[4];
    for (int i = 0; i < 4; ++i)
        g[i] = (end.v[i] - start.v[i]) / span;
    // Takes the whole positions after the start and up to the end: 2.3 to 5.8 gives 3, 4 and 5,
    // while 2.3 to 2.9 gives none.
    const int first = static_cast<int>(std::trunc(start.v[major])) + 1;
    const int last = static_cast<int>(std::trunc(end.v[major]));
    if (first > last)
        return;
    float p[4];
    for (int i = 0; i < 4; ++i)
        p[i] = start.v[i] + g[i] * (static_cast<float>(first) - start.v[major]);
    const int majorLimit = static_cast<int>(major == 0 ? target.width : target.height) - 1;
    const int minorLimit = static_cast<int>(minor == 0 ? target.width : target.height) - 1;
    for (int step = first; step <= last; ++step) {
        float m = p[minor];
        // Repeated additions can carry the minor lane past the end by rounding, so it is held
        // there. The held value goes back into p because the colour position is read from p.
        if (g[minor] > 0.0f ? m > end.v[minor] : m < end.v[minor])
            m = end.v[minor];
        p[minor] = m;
        // d/w and 1/w run linearly across the screen while d does not, so the division comes after
        // interpolation. Between depth 2 at w 2 and depth 6 at w 6, the middle has 1 and 1/3,
        // which is depth 3 and not 4.
        const float d = p[2] / p[3];
        const int s = step < 0 ? 0 : (step > majorLimit ? majorLimit : step);
        const int o = truncIndex(m, minorLimit);
        const int row = major == 1 ? s : o;
        const int col = major == 1 ? o : s;
        float& stored = target.depth[static_cast<std::size_t>(row) * target.width + col];
        if (stored > d) {
            const int cRow = truncIndex(p[1], static_cast<int>(target.height) - 1);
            const int cCol = truncIndex(p[0], static_cast<int>(target.width) - 1);
            target.colours[static_cast<std::size_t>(cRow) * target.stride + cCol] = value;
            stored = d;
        }
        for (int i = 0; i < 4; ++i)
            p[i] += g[i];
    }
}

} // namespace

// The absolute value lights both sides of a surface alike: a dot product of -0.5 with a colour
// lane of 1 gives 127. The light is not normalised here, so its length scales the result up to the
// clamp at 1. A NaN ends as opaque black.
std::uint32_t shadedValue(const Vector4f& light, const Vector4f& colour, const Vector4f& normal)
{
    const Vector4f n = normalize3f({normal.x, normal.y, normal.z, 0.0f});
    const float s = clampUnit(std::fabs(dot3f(light, n)));
    const float f = clampUnit(s);
    return packUnitColour(colour.x * f, colour.y * f, colour.z * f);
}

HRESULT renderDepthWide(const RasterView& view, const MeshRecord& mesh, void* depth)
{
    PassFrame f;
    VM_RETURN_IF_FAILED(f.begin(view, mesh, depth, nullptr));
    raster::MeshCorners corners{&mesh};
    WideDepthKernel kernel;
    kernel.depth = static_cast<unsigned char*>(depth);
    kernel.width = view.width;
    drawAll<AttributeLanes::none>(f, mesh, corners, kernel);
    f.end();
    return S_OK;
}

HRESULT renderDepth(const RasterView& view, const MeshRecord& mesh, float* depth)
{
    PassFrame f;
    VM_RETURN_IF_FAILED(f.begin(view, mesh, depth, nullptr));
    raster::MeshCorners corners{&mesh};
    DepthKernel kernel;
    kernel.depth = depth;
    kernel.width = view.width;
    drawAll<AttributeLanes::none>(f, mesh, corners, kernel);
    f.end();
    return S_OK;
}

HRESULT renderSmoothShaded(const RasterView& view, const MeshRecord& mesh, const Vector4f& light,
                           const Vector4f& colour, const Vector4f* vertexNormals, std::uint32_t* colours,
                           float* depth)
{
    PassFrame f;
    VM_RETURN_IF_FAILED(f.begin(view, mesh, depth, nullptr));
    NormalCorners corners{&mesh, vertexNormals};
    SmoothKernel kernel;
    kernel.target = targetOf(view, colours, depth);
    kernel.light = light;
    kernel.colour = colour;
    drawAll<AttributeLanes::divided>(f, mesh, corners, kernel);
    f.end();
    return S_OK;
}

// Loops by itself instead of calling drawAll because the kernel's colour changes with each
// triangle.
HRESULT renderFlatShaded(const RasterView& view, const MeshRecord& mesh, const float* triangleNormals,
                         std::uint32_t /*unused*/, const Vector4f& light, const Vector4f& colour,
                         std::uint32_t* colours, float* depth)
{
    PassFrame f;
    VM_RETURN_IF_FAILED(f.begin(view, mesh, depth, nullptr));
    raster::MeshCorners corners{&mesh};
    FlatKernel kernel;
    kernel.target = targetOf(view, colours, depth);
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
        const float* n = triangleNormals + 3 * static_cast<std::size_t>(t);
        kernel.value = shadedValue(light, colour, {n[0], n[1], n[2], 0.0f});
        raster::triangleRasterizer<AttributeLanes::none>(f.state, f.mvp, t, corners, kernel);
    }
    f.end();
    return S_OK;
}

// Treats an edge as a polygon of two corners, clips it plane by plane and passes what is left to
// drawLine. An edge clipped away or with a value that is not finite is skipped, and the pass goes
// on.
HRESULT renderShadedEdges(const RasterView& view, const MeshRecord& mesh, const float* edgeNormals,
                          const VertexPair* edges, std::uint32_t edgeCount, const Vector4f& light,
                          const Vector4f& colour, std::uint32_t* colours, float* depth)
{
    PassFrame f;
    VM_RETURN_IF_FAILED(f.begin(view, mesh, depth, nullptr));
    const Target target = targetOf(view, colours, depth);
    // Depth planes come before the side planes, whose tests use x/|w| and y/|w|, values that grow
    // without limit as w nears 0.
    static constexpr std::uint32_t kOrder[6] = {kPlaneNear, kPlaneFar, kPlaneLeft, kPlaneRight, kPlaneTop,
                                                kPlaneBottom};
    for (std::uint32_t i = 0; i < edgeCount; ++i) {
        const float* n = edgeNormals + 3 * static_cast<std::size_t>(i);
        const std::uint32_t value = shadedValue(light, colour, {n[0], n[1], n[2], 0.0f});
        // The state's two buffers swap roles after each plane, so in holds the newest corners when
        // the loop ends. They are free because this pass rasterises no triangles.
        ClipVertex* in = f.state.buffers[0];
        ClipVertex* out = f.state.buffers[1];
        const std::uint32_t ends[2] = {edges[i].low, edges[i].high};
        for (int k = 0; k < 2; ++k) {
            Vector4f p = mesh.vertices[ends[k]];
            p.w = 1.0f;
            in[k].clip = raster::transformPoint(p, f.mvp);
            in[k].screen = raster::screenOf(in[k].clip, f.state.zOffset);
            in[k].attributes = {0, 0, 0, 0};
            in[k].tag = 0;
        }
        int count = 2;
        for (std::uint32_t plane : kOrder) {
            count = raster::clipAgainstPlane(f.state, plane, in, count, out);
            // Further clipping and drawLine work on a segment, so only the first two corners are
            // kept.
            if (count > 2)
                count = 2;
            std::swap(in, out);
            if (count < 2)
                break;
        }
        if (count < 2)
            continue;
        LineEnd e[2];
        bool finite = true;
        for (int k = 0; k < 2; ++k) {
            const float w = in[k].screen.w;
            e[k] = {{in[k].screen.x, in[k].screen.y, in[k].screen.z / w, 1.0f / w}};
            // A w of 0 makes 1/w infinite, and such an edge must not reach the int conversions in
            // drawLine.
            for (float lane : e[k].v)
                finite = finite && std::isfinite(lane);
        }
        if (finite)
            drawLine(e[0], e[1], value, target);
    }
    f.end();
    return S_OK;
}

// Draws page by page: the whole page range is pinned first, then each page is fetched and the
// triangles that name it are drawn. A failing page ends the loop, but pages drawn before it remain
// in the buffers.
HRESULT renderTextured(const RasterView& view, std::uint32_t mode, std::uint32_t tint, ITriangleSink* sink,
                       const MeshRecord& mesh, IPartElementSet* pages, PartTextureMapView* textureMap,
                       std::uint32_t* colours, float* depth)
{
    if (mode > 1)
        return E_FAIL;
    if (!pages || !textureMap)
        return E_POINTER;
    PassFrame f;
    VM_RETURN_IF_FAILED(f.begin(view, mesh, depth, sink));
    TextureKernel kernel;
    kernel.target = targetOf(view, colours, depth);
    kernel.tinted = mode == 1;
    tintLanes(tint, kernel.tint);

    const float* uvs = nullptr;
    std::uint64_t uvCount = 0;
    HRESULT hr = textureMap->getUvs(&uvs, &uvCount);
    if (FAILED(hr)) {
        f.end();
        return hr;
    }
    const std::uint32_t first = textureMap->getFirstPage();
    const std::uint32_t count = textureMap->getTexturePageCount();

    std::uint32_t pinned = 0;
    hr = pages->EnsureLoaded(first, count, &pinned);
    if (FAILED(hr)) {
        // Only the pages this begin pinned are ours to release.
        pages->ReleaseRange(first, pinned);
        f.end();
        return hr;
    }
    // Counting by the unsigned difference stays right when p wraps: with first = 0xFFFFFFFE and
    // count = 4, p runs over the wrap and p - first still goes 0, 1, 2, 3.
    for (std::uint32_t p = first; count > 0 && p - first < count && SUCCEEDED(hr); ++p) {
        Holder<IUnknown> element;
        hr = pages->GetElement(0, p, element.put());
        if (FAILED(hr))
            break;
        pages->ReleaseRange(p, 1); // the request's own pin; the begin's stays
        Holder<IRasterImage> image;
        hr = element.queryTo(image);
        if (FAILED(hr))
            break;
        const std::uint32_t size = image->getWidth();
        // Texels are addressed as a size by size square, so a shorter image would be read past its
        // end. A taller one is accepted and its extra rows stay unused.
        if (size == 0 || image->getHeight() < size || !image->getPixels()) {
            hr = E_FAIL;
            break;
        }
        kernel.texels = static_cast<const std::uint32_t*>(image->getPixels());
        kernel.texelStride = size;
        kernel.clampMax = static_cast<float>(size) - 1.0f;
        const TexturePageRecord* records = nullptr;
        std::uint64_t recordCount = 0;
        hr = textureMap->getTriangleRecords(&records, &recordCount);
        if (FAILED(hr))
            break;
        TexelCorners corners{&mesh, uvs, records, static_cast<float>(size)};
        // j indexes both the records and the mesh triangles, so the shorter list sets the bound:
        // 100 triangles with 80 records draw at most 80.
        const std::uint64_t n = recordCount < mesh.triangleCount ? recordCount : mesh.triangleCount;
        for (std::uint32_t j = 0; j < n; ++j) {
            const TexturePageRecord& r = records[j];
            // The records are walked once for each page, so 3 pages and 1000 records make 3000
            // tests. Checking the UV indices here is what lets TexelCorners read uvs directly.
            if (r.page != p || r.uv[0] >= uvCount || r.uv[1] >= uvCount || r.uv[2] >= uvCount)
                continue;
            raster::triangleRasterizer<AttributeLanes::texel>(f.state, f.mvp, j, corners, kernel);
        }
    }
    // Reached after success and after every break, so the pins from EnsureLoaded are given back in
    // both cases. If this release fails, its code replaces an earlier error in hr.
    const HRESULT endHr = pages->ReleaseRange(first, count);
    f.end();
    if (FAILED(endHr))
        return endHr;
    return hr;
}

HRESULT renderVertexColours(const RasterView& view, std::uint32_t mode, std::uint32_t tint, ITriangleSink* sink,
                            const MeshRecord& mesh, const Vector4f* vertexColours, std::uint32_t* colours,
                            float* depth)
{
    if (mode > 1)
        return E_FAIL;
    PassFrame f;
    VM_RETURN_IF_FAILED(f.begin(view, mesh, depth, sink));
    NormalCorners corners{&mesh, vertexColours};
    VertexColourKernel kernel;
    kernel.target = targetOf(view, colours, depth);
    kernel.tinted = mode == 1;
    tintLanes(tint, kernel.tint);
    drawAll<AttributeLanes::divided>(f, mesh, corners, kernel);
    f.end();
    return S_OK;
}

} // namespace vm
