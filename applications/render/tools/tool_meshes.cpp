// The built-in widget meshes and their descriptors. The arrows are written
// out; the bands and rings are sampled once, on first use, into tables that
// live as long as the process.
#include "applications/render/tools/tool_geometry.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string_view>

namespace vm {

namespace {

// The twelve outer vertices form one closed outline around vertex 0, so there are as many
// triangles as outline vertices.
constexpr std::uint32_t kArrowVertexCount = 13;
constexpr std::uint32_t kArrowTriangleCount = 12;
constexpr std::uint32_t kBandCount = 3;
constexpr std::uint32_t kBandSamples = 10;
// Each sample gives three vertices (inner edge, outer edge, foot of the rim wall), and each of the
// 9 gaps between 10 samples takes four triangles, two for the flat face and two for the wall: 30
// vertices and 36 triangles a band.
constexpr std::uint32_t kBandVertexCount = 3 * kBandSamples;
constexpr std::uint32_t kBandTriangleCount = 4 * (kBandSamples - 1);
constexpr std::uint32_t kRingCount = 3;
constexpr std::uint32_t kRingIntervals = 50;
// One sample more than there are intervals, because the closing sample is stored again instead of
// wrapping the indices: 3 * 51 = 153 vertices for 4 * 50 = 200 triangles.
constexpr std::uint32_t kRingVertexCount = 3 * (kRingIntervals + 1);
constexpr std::uint32_t kRingTriangleCount = 4 * kRingIntervals;

constexpr std::uint32_t kArrowsAndBandsVertexCount = kArrowVertexCount + kBandCount * kBandVertexCount;
constexpr std::uint32_t kArrowsAndBandsTriangleCount = kArrowTriangleCount + kBandCount * kBandTriangleCount;
constexpr std::uint32_t kRingsVertexCount = kRingCount * kRingVertexCount;
constexpr std::uint32_t kRingsTriangleCount = kRingCount * kRingTriangleCount;
// 13 + 3 * 30 = 103 and 12 + 3 * 36 = 120. Changing a sample count stops the build here, as a
// reminder that tool_geometry.h states these totals too.
static_assert(kArrowsAndBandsVertexCount == 103 && kArrowsAndBandsTriangleCount == 120);
static_assert(kRingsVertexCount == 459 && kRingsTriangleCount == 600);

// Three flat pointed arrows along +X, +Y and +Z fanned from vertex 0; the
// darker vertices are the tips and the fan's centre.
constexpr float kArrowVertices[kArrowVertexCount * 4] = {
    -0.05f, -0.05f, -0.05f, 0.8f, // 0
    -0.05f, 0.02f,  0.02f,  1.0f, // 1
    0.02f,  0.02f,  -0.05f, 1.0f, // 2
    0.02f,  -0.05f, 0.02f,  1.0f, // 3
    -0.05f, 0.8f,   0.02f,  1.0f, // 4
    -0.05f, 1.0f,   -0.05f, 0.8f, // 5
    0.02f,  0.8f,   -0.05f, 1.0f, // 6
    0.8f,   0.05f,  -0.05f, 1.0f, // 7
    1.0f,   -0.05f, -0.05f, 0.8f, // 8
    0.8f,   -0.05f, 0.02f,  1.0f, // 9
    0.02f,  -0.05f, 0.8f,   1.0f, // 10
    -0.05f, -0.05f, 1.0f,   0.8f, // 11
    -0.05f, 0.02f,  0.8f,   1.0f, // 12
};

// Also builds the band and ring triangles. The initialisers follow the field order of
// OverlayTriangle: corners, part, base, glow and highlight colour.
constexpr OverlayTriangle arrowTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t part,
                                        std::uint32_t colour)
{
    return {{a, b, c}, part, colour, kToolGlowColour, kToolHighlightColour};
}

constexpr std::uint32_t kXColour = 0xFFFFA155u;
constexpr std::uint32_t kYColour = 0xFF55FFA1u;
constexpr std::uint32_t kZColour = 0xFF8055FFu;

// The fan walks the outline 3, 9, 8, 7, 2, 6, 5, 4, 1, 12, 11, 10 and back to 3, four triangles an
// arrow. Neighbouring arrows share vertices 2, 1 and 3, so moving one of those reshapes two parts.
constexpr OverlayTriangle kArrowTriangles[kArrowTriangleCount] = {
    arrowTriangle(0, 3, 9, 0, kXColour),   arrowTriangle(0, 9, 8, 0, kXColour),   arrowTriangle(0, 8, 7, 0, kXColour),
    arrowTriangle(0, 7, 2, 0, kXColour),   arrowTriangle(0, 2, 6, 1, kYColour),   arrowTriangle(0, 6, 5, 1, kYColour),
    arrowTriangle(0, 5, 4, 1, kYColour),   arrowTriangle(0, 4, 1, 1, kYColour),   arrowTriangle(0, 1, 12, 2, kZColour),
    arrowTriangle(0, 12, 11, 2, kZColour), arrowTriangle(0, 11, 10, 2, kZColour), arrowTriangle(0, 10, 3, 2, kZColour),
};

// A circular strip in the plane of axes `u` and `v` (indices 0 to 2); the
// third axis is `w`.
struct StripPlane {
    // The three must be a permutation of 0, 1 and 2: setVertex uses them as offsets into one
    // vertex, and a repeated index would leave a coordinate unwritten.
    int u;
    int v;
    int w;
};

// Bands 3, 4 and 5: XY from +X to +Y, YZ from +Y to +Z, XZ from +X to +Z.
constexpr StripPlane kBandPlanes[kBandCount] = {{0, 1, 2}, {1, 2, 0}, {0, 2, 1}};
constexpr std::uint32_t kBandColours[kBandCount] = {0xCC6644CCu, 0xCCCC8044u, 0xCC44CC80u};
// Rings 0, 1 and 2: XY raised along +Z, XZ raised along +Y, YZ raised
// along +X.
constexpr StripPlane kRingPlanes[kRingCount] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
// Colours go with the plane, not the index: YZ is band 1 but ring 2, XZ is band 2 but ring 1, so
// the last two entries are swapped against kBandColours.
constexpr std::uint32_t kRingColours[kRingCount] = {0xCC6644CCu, 0xCC44CC80u, 0xCCCC8044u};

// To the nearest multiple of 0.01, so that the bands' table stays short
// decimals as the arrows' does.
float toHundredths(double value) { return static_cast<float>(std::round(value * 100.0) / 100.0); }

void setVertex(float* vertex, const StripPlane& plane, float u, float v, float w)
{
    vertex[plane.u] = u;
    vertex[plane.v] = v;
    vertex[plane.w] = w;
    vertex[3] = 1.0f;
}

// The arrow vertices stay at 0 to 12 and the bands follow, so the arrow triangles can be copied
// with their indices unchanged.
struct ArrowsAndBands {
    float vertices[kArrowsAndBandsVertexCount * 4];
    OverlayTriangle triangles[kArrowsAndBandsTriangleCount];

    ArrowsAndBands()
    {
        // The arrows, longer: 0.8 becomes 0.88 and 1.0 becomes 1.1.
        for (std::uint32_t i = 0; i < kArrowVertexCount * 4; ++i) {
            const float value = kArrowVertices[i];
            // Exact comparison works because the table holds these same float literals. Every
            // fourth float is the shade and must be passed over, or the 0.8 of vertex 0 would
            // become 0.88.
            vertices[i] = (i % 4 == 3) ? value : value == 0.8f ? 0.88f : value == 1.0f ? 1.1f : value;
        }
        std::memcpy(triangles, kArrowTriangles, sizeof kArrowTriangles);
        for (std::uint32_t band = 0; band < kBandCount; ++band)
            addBand(band);
    }

    void addBand(std::uint32_t band)
    {
        const StripPlane& plane = kBandPlanes[band];
        // Band 1 starts at vertex 13 + 30 = 43 and band 2 at 73, which ends at 102, the last
        // vertex of the table.
        const std::uint32_t first = kArrowVertexCount + band * kBandVertexCount;
        for (std::uint32_t k = 0; k < kBandSamples; ++k) {
            // Samples sit in the middle of ten 9-degree steps: k = 0 gives 4.5 degrees and k = 9
            // gives 85.5, so a band stops 4.5 degrees short of both axes.
            const double angle = (2.0 * k + 1.0) * std::numbers::pi / 40.0;
            const double c = std::cos(angle);
            const double s = std::sin(angle);
            float* sample = vertices + static_cast<std::size_t>(first + 3 * k) * 4;
            // Inner edge, outer edge, then the outer edge again 0.05 down the third axis. For k =
            // 0 the rounded (u, v) pairs are (0.75, 0.06) and (0.8, 0.06).
            setVertex(sample, plane, toHundredths(0.75 * c), toHundredths(0.75 * s), 0.0f);
            setVertex(sample + 4, plane, toHundredths(0.8 * c), toHundredths(0.8 * s), 0.0f);
            setVertex(sample + 8, plane, toHundredths(0.8 * c), toHundredths(0.8 * s), -0.05f);
        }
        OverlayTriangle* out = triangles + kArrowTriangleCount + band * kBandTriangleCount;
        // Parts 0 to 2 are the arrows, so the bands take 3 to 5 and a descriptor over this mesh
        // needs a part count of 6.
        const std::uint32_t part = 3 + band;
        const std::uint32_t colour = kBandColours[band];
        // Two triangles for the flat face, then two for the rim wall; b = 13 gives (13, 14, 16),
        // (16, 14, 17), (14, 15, 17) and (15, 18, 17). The loop ends one sample early because b +
        // 3 to b + 5 belong to the next sample.
        for (std::uint32_t k = 0; k + 1 < kBandSamples; ++k) {
            const std::uint32_t b = first + 3 * k;
            *out++ = arrowTriangle(b, b + 1, b + 3, part, colour);
            *out++ = arrowTriangle(b + 3, b + 1, b + 4, part, colour);
            *out++ = arrowTriangle(b + 1, b + 2, b + 4, part, colour);
            *out++ = arrowTriangle(b + 2, b + 5, b + 4, part, colour);
        }
    }
};

struct Rings {
    float vertices[kRingsVertexCount * 4];
    OverlayTriangle triangles[kRingsTriangleCount];

    Rings()
    {
        for (std::uint32_t ring = 0; ring < kRingCount; ++ring)
            addRing(ring);
    }

    void addRing(std::uint32_t ring)
    {
        const StripPlane& plane = kRingPlanes[ring];
        const std::uint32_t first = ring * kRingVertexCount;
        for (std::uint32_t k = 0; k <= kRingIntervals; ++k) {
            // The last sample repeats the first, so that the strip closes.
            const double angle = k == kRingIntervals ? 0.0 : k * 2.0 * std::numbers::pi / kRingIntervals;
            const auto c = static_cast<float>(std::cos(angle));
            const auto s = static_cast<float>(std::sin(angle));
            float* sample = vertices + static_cast<std::size_t>(first + 3 * k) * 4;
            // A flat face from radius 0.99 to 1 and a wall 0.01 high toward the positive third
            // axis. The values stay unrounded, since a step of 0.01 would be as coarse as the ring
            // is wide.
            setVertex(sample, plane, 0.99f * c, 0.99f * s, 0.0f);
            setVertex(sample + 4, plane, c, s, 0.0f);
            setVertex(sample + 8, plane, c, s, 0.01f);
        }
        OverlayTriangle* out = triangles + ring * kRingTriangleCount;
        const std::uint32_t colour = kRingColours[ring];
        for (std::uint32_t k = 0; k < kRingIntervals; ++k) {
            // No index wraps: for k = 49, b + 5 is first + 152, the last vertex of this ring.
            const std::uint32_t b = first + 3 * k;
            *out++ = arrowTriangle(b, b + 1, b + 4, ring, colour);
            *out++ = arrowTriangle(b, b + 4, b + 3, ring, colour);
            *out++ = arrowTriangle(b + 1, b + 2, b + 5, ring, colour);
            *out++ = arrowTriangle(b + 1, b + 5, b + 4, ring, colour);
        }
    }
};

const ArrowsAndBands& arrowsAndBands()
{
    // Built on the first call and only once. The tables then keep their address, which the
    // descriptors need because they store pointers into them.
    static const ArrowsAndBands mesh;
    return mesh;
}

const Rings& rings()
{
    static const Rings mesh;
    return mesh;
}

GeometryDescriptor describe(const char16_t* name, std::uint32_t flags, std::uint32_t query, float scale,
                            std::uint32_t parts, const ToolMesh& mesh)
{
    // Copies pointers, not arrays, so the mesh passed in must have static storage, as the three
    // built-in ones do.
    return {name, flags, query, scale, parts, mesh.vertices, mesh.vertexCount, mesh.triangles, mesh.triangleCount};
}

// The widgets' box query: world axes with a placed pivot as the origin.
constexpr std::uint32_t kPivotWorldQuery = 0x00100001;

} // namespace

ToolMesh arrowsMesh() { return {kArrowVertices, kArrowVertexCount, kArrowTriangles, kArrowTriangleCount}; }

ToolMesh arrowsAndBandsMesh()
{
    const ArrowsAndBands& mesh = arrowsAndBands();
    return {mesh.vertices, kArrowsAndBandsVertexCount, mesh.triangles, kArrowsAndBandsTriangleCount};
}

ToolMesh ringsMesh()
{
    const Rings& mesh = rings();
    return {mesh.vertices, kRingsVertexCount, mesh.triangles, kRingsTriangleCount};
}

const GeometryDescriptor& navigationGeometryDescriptor()
{
    using namespace GeometryPlacementFlags;
    // No mode bit is given, which means mode 0, the box centre; the other three descriptors take
    // the frame's origin.
    static const GeometryDescriptor descriptor = describe(
        u"Navigation", TurnTowardViewer | ConstantScreenSize | KeepInView, 0, 1.5f, 6, arrowsAndBandsMesh());
    return descriptor;
}

const GeometryDescriptor& pivotGeometryDescriptor()
{
    using namespace GeometryPlacementFlags;
    static const GeometryDescriptor descriptor = describe(
        u"Pivot", TurnTowardViewer | ConstantScreenSize | ModeFrameOrigin, kPivotWorldQuery, 0.5f, 3, arrowsMesh());
    return descriptor;
}

const GeometryDescriptor& groundPositionGeometryDescriptor()
{
    using namespace GeometryPlacementFlags;
    // Same mesh, flags and query as the pivot's descriptor; only the name and the scale, 0.75
    // against 0.5, differ.
    static const GeometryDescriptor descriptor = describe(u"GroundPosition",
                                                          TurnTowardViewer | ConstantScreenSize | ModeFrameOrigin,
                                                          kPivotWorldQuery, 0.75f, 3, arrowsMesh());
    return descriptor;
}

const GeometryDescriptor& rotationRingGeometryDescriptor()
{
    using namespace GeometryPlacementFlags;
    // TurnTowardViewer is left out, so the rings' axes are not negated to face the camera.
    static const GeometryDescriptor descriptor = describe(u"RotationRing", ConstantScreenSize | ModeFrameOrigin,
                                                          kPivotWorldQuery, 2.0f, 6, ringsMesh());
    return descriptor;
}

const GeometryDescriptor* findGeometryDescriptor(const char16_t* name)
{
    // Needed before the comparison below, which would read through the null pointer to find the
    // length.
    if (!name)
        return nullptr;
    // Taking all four references builds the sampled meshes on the first lookup, whichever name is
    // asked for.
    const GeometryDescriptor* all[] = {&navigationGeometryDescriptor(), &pivotGeometryDescriptor(),
                                       &groundPositionGeometryDescriptor(), &rotationRingGeometryDescriptor()};
    // Compares the text, not the pointers, and case counts: u"pivot" finds nothing.
    for (const GeometryDescriptor* descriptor : all)
        if (std::u16string_view(descriptor->name) == name)
            return descriptor;
    return nullptr;
}

} // namespace vm
