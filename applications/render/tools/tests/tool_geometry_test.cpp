/*
 * Checks the tool widgets from their static meshes up to the geometry object that serves views. A
 * descriptor joins a mesh with placement flags, a pivot query and a scale; placeGeometry combines
 * the flags and scale with a bounding box and a view block into a 4x4 frame. GeometryPlacement
 * carries the remembered corner and the axis flips between calls, and freezing holds them in the
 * active view. The geometry object asks the bound pivot for the box, places it and hands the same
 * result to picking and to the renderer. Corner tests find their expected answer by trying all
 * eight corners.
 */
#include "applications/render/tools/tool_geometry.h"

#include "applications/render/tools/testing/navigation_test_support.h"
#include "applications/render/tools/tests/widget_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>

namespace vm {
namespace {

using testing::FakePivotQueries;
using testing::fillViewBlock;
using testing::kIdentity16;

// ---------------------------------------------------------------------------
// Meshes and descriptors

struct MeshCase {
    const char* name;
    // A function and not a mesh, so that the table can be set up without building anything and
    // each mesh is fetched inside its own trace scope.
    ToolMesh (*mesh)();
    std::uint32_t vertices;
    std::uint32_t triangles;
    // Triangles per part, parts 0 up.
    std::vector<std::uint32_t> perPart;
};

// The counts follow from strips of three vertices per sample. A band has 10 samples, so 30
// vertices and 9 segments of 4 triangles, 36 in all; a ring has 51 samples, so 153 vertices and 50
// * 4 = 200 triangles. Arrows and bands together give 13 + 3 * 30 = 103 vertices.
TEST(ToolMeshesTest, CountsPartsColoursAndIndices)
{
    const MeshCase cases[] = {
        {"arrows", arrowsMesh, 13, 12, {4, 4, 4}},
        {"arrows and bands", arrowsAndBandsMesh, 103, 120, {4, 4, 4, 36, 36, 36}},
        {"rings", ringsMesh, 459, 600, {200, 200, 200}},
    };
    for (const MeshCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolMesh mesh = c.mesh();
        ASSERT_EQ(mesh.vertexCount, c.vertices);
        ASSERT_EQ(mesh.triangleCount, c.triangles);
        std::vector<std::uint32_t> perPart(c.perPart.size(), 0);
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
            const OverlayTriangle& triangle = mesh.triangles[t];
            for (std::uint32_t corner : triangle.corners)
                ASSERT_LT(corner, mesh.vertexCount) << t;
            // valueIndex names the part a triangle belongs to and is used as an index on the next
            // line, so it has to be an ASSERT: going on after a bad value would write outside the
            // tally.
            ASSERT_LT(triangle.valueIndex, perPart.size()) << t;
            ++perPart[triangle.valueIndex];
            EXPECT_EQ(triangle.colourB, kToolGlowColour);
            EXPECT_EQ(triangle.colourC, kToolHighlightColour);
        }
        EXPECT_EQ(perPart, c.perPart);
        for (std::uint32_t v = 0; v < mesh.vertexCount; ++v) {
            // Vertices are four floats apart: three coordinates and a shade factor, which takes
            // just the two values 1 and 0.8.
            const float shade = mesh.vertices[v * 4 + 3];
            EXPECT_TRUE(shade == 1.0f || shade == 0.8f) << v;
        }
    }
}

TEST(ToolMeshesTest, LongerArrowsAndBandsRoundedToHundredths)
{
    const ToolMesh arrows = arrowsMesh();
    const ToolMesh mesh = arrowsAndBandsMesh();
    for (std::uint32_t i = 0; i < 13 * 4; ++i) {
        const float b = arrows.vertices[i];
        // Coordinates 0.8 and 1 grow by a tenth to 0.88 and 1.1 and the others stay. The fourth
        // float is left out of this, since a shade of 0.8 would otherwise be mistaken for a
        // length.
        const float expected = i % 4 == 3 ? b : b == 0.8f ? 0.88f : b == 1.0f ? 1.1f : b;
        EXPECT_EQ(mesh.vertices[i], expected) << i;
    }
    // The arrows' vertices come first in both meshes, so their triangles can keep the same
    // indices, parts and colours byte for byte.
    for (std::uint32_t t = 0; t < 12; ++t)
        EXPECT_EQ(std::memcmp(&mesh.triangles[t], &arrows.triangles[t], sizeof(OverlayTriangle)), 0) << t;

    // The first sample of the XY band.
    const float firstSample[3][4] = {
        {0.75f, 0.06f, 0.0f, 1.0f}, {0.8f, 0.06f, 0.0f, 1.0f}, {0.8f, 0.06f, -0.05f, 1.0f}};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(mesh.vertices[(13 + k) * 4 + j], firstSample[k][j]) << k << "," << j;

    // Every band vertex: the in-plane pair on hundredths near radius 0.75
    // or 0.8, the third axis 0 or -0.05.
    const int planes[3][3] = {{0, 1, 2}, {1, 2, 0}, {0, 2, 1}};
    for (int band = 0; band < 3; ++band)
        for (int v = 0; v < 30; ++v) {
            // The bands start after the 13 arrow vertices, 30 apiece. Within a sample, v % 3 is 0
            // for the inner edge, 1 for the outer edge and 2 for the outer edge pushed down by
            // 0.05.
            const float* p = mesh.vertices + (13 + band * 30 + v) * 4;
            const float u = p[planes[band][0]];
            const float w = p[planes[band][1]];
            for (float coordinate : {u, w})
                EXPECT_NEAR(coordinate * 100.0f, std::round(coordinate * 100.0f), 1e-3f) << band << "," << v;
            EXPECT_GE(u, 0.0f);
            EXPECT_GE(w, 0.0f);
            const float radius = std::hypot(u, w);
            // Rounding to hundredths shifts each coordinate by up to 0.005, hence the radius by up
            // to about 0.0071, which the tolerance of 0.01 covers. The first sample (0.75, 0.06)
            // has radius 0.7524.
            EXPECT_NEAR(radius, v % 3 == 0 ? 0.75f : 0.8f, 0.01f) << band << "," << v;
            EXPECT_EQ(p[planes[band][2]], v % 3 == 2 ? -0.05f : 0.0f) << band << "," << v;
        }
}

TEST(ToolMeshesTest, RingsCloseAndStandOnTheirPlanes)
{
    const ToolMesh mesh = ringsMesh();
    // The axis across each ring: z for ring 0, y for ring 1 and x for ring 2.
    const int raised[3] = {2, 1, 0};
    for (int ring = 0; ring < 3; ++ring) {
        const float* first = mesh.vertices + ring * 153 * 4;
        const float* last = first + 150 * 4;
        // The ring closes by repeating its first three vertices as numbers 150 to 152. The bytes
        // must agree: a cosine and sine taken at the full turn could differ in the last bits and
        // leave a hairline gap.
        EXPECT_EQ(std::memcmp(first, last, 3 * 4 * sizeof(float)), 0) << ring;
        for (int v = 0; v < 153; ++v) {
            const float* p = first + v * 4;
            // The radius within the ring's plane, found by taking the cross axis back out of the
            // squared length; otherwise the raised third vertex would measure slightly more than
            // 1.
            const float inPlane = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] -
                                            p[raised[ring]] * p[raised[ring]]);
            EXPECT_NEAR(inPlane, v % 3 == 0 ? 0.99f : 1.0f, 1e-5f) << ring << "," << v;
            EXPECT_FLOAT_EQ(p[raised[ring]], v % 3 == 2 ? 0.01f : 0.0f) << ring << "," << v;
        }
    }
}

TEST(ToolMeshesTest, DescriptorsOfTheBuiltInWidgets)
{
    struct Row {
        const char16_t* name;
        std::uint32_t flags;
        std::uint32_t query;
        float scale;
        std::uint32_t parts;
        std::uint64_t vertices;
        std::uint64_t triangles;
    };
    const Row rows[] = {
        {u"Navigation", 0x00070000, 0, 1.5f, 6, 103, 120},
        {u"Pivot", 0x00030003, 0x00100001, 0.5f, 3, 13, 12},
        {u"GroundPosition", 0x00030003, 0x00100001, 0.75f, 3, 13, 12},
        {u"RotationRing", 0x00020003, 0x00100001, 2.0f, 6, 459, 600},
    };
    for (const Row& row : rows) {
        const GeometryDescriptor* d = findGeometryDescriptor(row.name);
        ASSERT_NE(d, nullptr);
        // Narrows the name one character at a time for the trace message, which works because the
        // names in the table are plain ASCII.
        SCOPED_TRACE(std::string(d->name, d->name + std::char_traits<char16_t>::length(d->name)));
        EXPECT_EQ(d->placementFlags, row.flags);
        EXPECT_EQ(d->query, row.query);
        EXPECT_EQ(d->scale, row.scale);
        EXPECT_EQ(d->partCount, row.parts);
        EXPECT_EQ(d->vertexCount, row.vertices);
        EXPECT_EQ(d->triangleCount, row.triangles);
    }
    // The lookup hands out the shared descriptor itself, so pointers can be compared. Names are
    // case-sensitive, and an unknown or null name gives null.
    EXPECT_EQ(findGeometryDescriptor(u"Pivot"), &pivotGeometryDescriptor());
    EXPECT_EQ(findGeometryDescriptor(u"pivot"), nullptr);
    EXPECT_EQ(findGeometryDescriptor(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Placement

BoundsInFrame boxAt(const float frame[16], const float min[3], const float max[3])
{
    // Zeroed first, because the copies below set three of the four components of min and max.
    BoundsInFrame box{};
    std::memcpy(box.frame, frame, sizeof box.frame);
    std::memcpy(box.min, min, 3 * sizeof(float));
    std::memcpy(box.max, max, 3 * sizeof(float));
    return box;
}

// A rotated frame at (1, -2, 3): rows are unit axes.
constexpr float kTurnedFrame[16] = {0.6f, 0.8f, 0, 0, -0.8f, 0.6f, 0, 0, 0, 0, 1, 0, 1, -2, 3, 1};

// World position of a box point.
void worldOf(const BoundsInFrame& box, const double p[3], double out[3])
{
    // Row vector times matrix: the point (1, 0, 0) in the turned frame lands at (0.6 + 1, 0.8 - 2,
    // 3) = (1.6, -1.2, 3).
    for (int j = 0; j < 3; ++j)
        out[j] = p[0] * box.frame[j] + p[1] * box.frame[4 + j] + p[2] * box.frame[8 + j] + box.frame[12 + j];
}

// Bit k of the code picks max over min on axis k, so code 5 is max x, min y, max z, and 7 - code
// is the corner diagonally opposite.
void cornerOf(const BoundsInFrame& box, std::uint32_t code, double out[3])
{
    double p[3];
    for (int k = 0; k < 3; ++k)
        p[k] = (code & (1u << k)) ? box.max[k] : box.min[k];
    worldOf(box, p, out);
}

TEST(GeometryPlacementTest, EmptyBoxAxesStayZeroAtTheCentre)
{
    // Axes of length zero, with an origin at (4, 5, 6). Scaling each axis to unit length would
    // divide by zero here, and the resulting NaN would spread through the whole frame.
    const float zeroAxes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 1};
    const float corner[3] = {1, 1, 1};
    const BoundsInFrame box = boxAt(zeroAxes, corner, corner);
    Holder<IViewCamera> camera;
    ASSERT_EQ(createViewCamera(camera.put()), S_OK);
    RenderViewBlock view{};
    fillViewBlock(camera.get(), 640, 480, &view);
    float frame[16];
    GeometryPlacement state;
    placeGeometry(navigationGeometryDescriptor().placementFlags, 1.5f, box, view, true, &state, frame);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(frame[i])) << i;
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(frame[i], 0.0f) << i;
    // The centre, kept in view.
    EXPECT_TRUE(std::isfinite(frame[12]));
}

TEST(GeometryPlacementTest, NearestCornerIsLeftmostInFrontAndHeldWhileFrozen)
{
    const float min[3] = {-1, -2, -0.5f};
    const float max[3] = {1, 2, 0.5f};
    const BoundsInFrame box = boxAt(kTurnedFrame, min, max);
    // Clip x = world x + 0.1 y, w = 1, z = world z - 3: the corners below
    // z = 3 are behind the near plane.
    RenderViewBlock view{};
    // The matrix works on row vectors, so elements 0 and 4 are what world x and y add to clip x,
    // and 14 is the shift in clip z.
    view.viewProjection[0] = 1.0f;
    view.viewProjection[4] = 0.1f;
    view.viewProjection[10] = 1.0f;
    view.viewProjection[14] = -3.0f;
    view.viewProjection[15] = 1.0f;
    std::int32_t expected = -1;
    double best = 1e6;
    for (std::uint32_t code = 0; code < 8; ++code) {
        double p[3];
        cornerOf(box, code, p);
        // Clip z below 0 is behind the near plane. This drops the four corners with min z, leaving
        // those at world z = 3.5.
        if (p[2] - 3.0 < 0.0)
            continue;
        // In box coordinates this is 0.68 x - 0.74 y + 0.8, smallest at x = -1, y = 2 with -1.36.
        // With max z that is code 6, at world (-1.2, -1.6, 3.5).
        const double x = p[0] + 0.1 * p[1];
        if (x < best) {
            best = x;
            expected = static_cast<std::int32_t>(code);
        }
    }
    ASSERT_GE(expected, 0);
    GeometryPlacement state;
    float frame[16];
    placeGeometry(GeometryPlacementFlags::ModeNearestCorner, 1.0f, box, view, true, &state, frame);
    EXPECT_EQ(state.rememberedCorner, expected);
    double corner[3];
    cornerOf(box, static_cast<std::uint32_t>(expected), corner);
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(frame[12 + j], corner[j], 1e-5) << j;

    // Frozen in the active view the remembered corner stays, whatever the
    // view; another view chooses afresh and remembers nothing.
    state.frozen = true;
    // The opposite corner, code 1, lies behind the near plane and could not win a fresh choice, so
    // finding the frame there proves that the remembered corner was used.
    state.rememberedCorner = 7 - expected;
    float other[16];
    placeGeometry(GeometryPlacementFlags::ModeNearestCorner, 1.0f, box, view, true, &state, frame);
    placeGeometry(GeometryPlacementFlags::ModeNearestCorner, 1.0f, box, view, false, &state, other);
    cornerOf(box, static_cast<std::uint32_t>(7 - expected), corner);
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(frame[12 + j], corner[j], 1e-5) << j;
    EXPECT_EQ(state.rememberedCorner, 7 - expected);
    cornerOf(box, static_cast<std::uint32_t>(expected), corner);
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(other[12 + j], corner[j], 1e-5) << j;

    // Nothing in front: the centre, and in the active view -1.
    view.viewProjection[14] = -100.0f;
    // Must be cleared first, or the active view would go on using the remembered corner and not
    // look for one.
    state.frozen = false;
    placeGeometry(GeometryPlacementFlags::ModeNearestCorner, 1.0f, box, view, true, &state, frame);
    EXPECT_EQ(state.rememberedCorner, -1);
    const double centre[3] = {0, 0, 0};
    double world[3];
    worldOf(box, centre, world);
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(frame[12 + j], world[j], 1e-5) << j;
}

// Whether the corner lies on the box's outline seen from `eye` (box
// coordinates): some of its three faces face the eye and some do not.
bool onOutline(std::uint32_t code, const double eye[3], const float min[3], const float max[3])
{
    bool front = false;
    bool back = false;
    for (int k = 0; k < 3; ++k) {
        // An eye between min and max on an axis sees neither of the two faces there, so both count
        // as turned away. From inside the box all faces do, and no corner is on the outline.
        const bool facing = (code & (1u << k)) ? eye[k] > max[k] : eye[k] < min[k];
        (facing ? front : back) = true;
    }
    return front && back;
}

TEST(GeometryPlacementTest, SilhouetteCornerOfEveryRegionIsTheOutlineCornerNearestTheCamera)
{
    const float min[3] = {-1, -2, -0.5f};
    const float max[3] = {1, 2, 0.5f};
    const BoundsInFrame box = boxAt(kTurnedFrame, min, max);
    // A fixed seed, so a region and trial that fail can be run again with the same values.
    std::mt19937 random(181);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int region = 0; region < 27; ++region) {
        // The region number written in base 3, one digit per axis: 0 below the box, 1 level with
        // its centre, 2 above. Region 22 is 2, 1, 1, which puts the eye at (3, 0, 0) in box
        // coordinates.
        const int digits[3] = {region / 9, region / 3 % 3, region % 3};
        // Three half extents beyond the face, or on the centre plane.
        double eye[3];
        for (int k = 0; k < 3; ++k)
            eye[k] = (digits[k] - 1) * 3.0 * (max[k] - min[k]) * 0.5;
        double eyeWorld[3];
        worldOf(box, eye, eyeWorld);
        for (int trial = 0; trial < 8; ++trial) {
            SCOPED_TRACE("region " + std::to_string(region) + " trial " + std::to_string(trial));
            RenderViewBlock view{};
            for (int j = 0; j < 3; ++j)
                view.cameraToWorld[12 + j] = static_cast<float>(eyeWorld[j]);
            // w = k . p + d; the later trials push some corners behind.
            const double k[3] = {unit(random), unit(random), unit(random)};
            // A d of 10 dominates in the first four trials; after that it lies within half a unit
            // of 0, so the sign of w depends on the corner.
            const double d = trial < 4 ? 10.0 : 0.5 * unit(random);
            // Just the fourth column is set, so w alone can tell the corners apart; clip x, y and
            // z are 0 for all of them.
            for (int j = 0; j < 3; ++j)
                view.viewProjection[j * 4 + 3] = static_cast<float>(k[j]);
            view.viewProjection[15] = static_cast<float>(d);
            std::int32_t expected = -1;
            double best = 1e6;
            for (std::uint32_t code = 0; code < 8; ++code) {
                // Region 13 has the eye at the box centre, where no corner is on the outline, so
                // all eight compete there.
                if (region != 13 && !onOutline(code, eye, min, max))
                    continue;
                double p[3];
                cornerOf(box, code, p);
                const double w = k[0] * p[0] + k[1] * p[1] + k[2] * p[2] + d;
                // Corners with negative w are behind the camera and drop out. If none is left,
                // `expected` stays -1 and the box centre is the answer.
                if (w >= 0.0 && w < best) {
                    best = w;
                    expected = static_cast<std::int32_t>(code);
                }
            }
            double origin[3];
            if (expected >= 0) {
                cornerOf(box, static_cast<std::uint32_t>(expected), origin);
            } else {
                const double centre[3] = {0, 0, 0};
                worldOf(box, centre, origin);
            }
            GeometryPlacement state;
            float frame[16];
            placeGeometry(GeometryPlacementFlags::ModeSilhouetteCorner, 1.0f, box, view, true, &state, frame);
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(frame[12 + j], origin[j], 1e-4) << j;
        }
    }
}

TEST(GeometryPlacementTest, AxesTurnTowardTheViewerUnlessFrozenInTheActiveView)
{
    const float corner[3] = {0, 0, 0};
    const BoundsInFrame box = boxAt(kIdentity16, corner, corner);
    const std::uint32_t flags = GeometryPlacementFlags::TurnTowardViewer | GeometryPlacementFlags::ModeFrameOrigin;
    RenderViewBlock view{};
    // The box is a point at the world origin with identity axes, so an axis should flip exactly
    // when the eye's coordinate on it is negative. Diagonal elements 0, 5 and 10 divided by the
    // scale of 2 leave the bare signs.
    auto place = [&](const float eye[3], bool active, GeometryPlacement* state, float signs[3]) {
        std::memcpy(view.cameraToWorld + 12, eye, 3 * sizeof(float));
        float frame[16];
        placeGeometry(flags, 2.0f, box, view, active, state, frame);
        for (int k = 0; k < 3; ++k)
            signs[k] = frame[k * 5] / 2.0f;
    };
    const float behindX[3] = {-5, 3, 2};
    const float behindY[3] = {5, -3, 2};
    GeometryPlacement state;
    float signs[3];
    place(behindX, true, &state, signs);
    EXPECT_EQ(signs[0], -1.0f);
    EXPECT_EQ(signs[1], 1.0f);
    EXPECT_EQ(signs[2], 1.0f);
    // Bit k records a flipped axis k: 1 for x here and 2 for y at the end. An inactive view works
    // out its own flips without writing them back, so the value is still 1 after it.
    EXPECT_EQ(state.flipBits, 1u);

    state.frozen = true;
    place(behindY, true, &state, signs);
    EXPECT_EQ(signs[0], -1.0f) << "frozen: the axes stay";
    EXPECT_EQ(signs[1], 1.0f);
    place(behindY, false, &state, signs);
    EXPECT_EQ(signs[0], 1.0f) << "another view follows its camera";
    EXPECT_EQ(signs[1], -1.0f);
    EXPECT_EQ(state.flipBits, 1u);

    state.frozen = false;
    place(behindY, true, &state, signs);
    EXPECT_EQ(signs[0], 1.0f);
    EXPECT_EQ(signs[1], -1.0f);
    EXPECT_EQ(state.flipBits, 2u);
}

// A perspective view camera at `eye` looking at the origin, world z up on
// the screen.
struct PerspectiveView {
    // The pose goes onto the camera's node before the view block is filled, since the block is
    // worked out from the camera as it stands at that moment.
    explicit PerspectiveView(const double eye[3], std::uint32_t width = 640, std::uint32_t height = 480)
    {
        EXPECT_EQ(createViewCamera(camera.put()), S_OK);
        Holder<ISceneNode> node;
        EXPECT_EQ(camera.queryTo(node), S_OK);
        const double target[3] = {0, 0, 0};
        const testing::Pose pose = testing::poseLookingAt(eye, target);
        float m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = static_cast<float>(pose.m[i]);
        EXPECT_EQ(node->setLocalTransform(m), S_OK);
        fillViewBlock(camera.get(), width, height, &block);
    }

    // Pixel position (x right, y down) of a world point.
    void pixelOf(const float p[3], double out[2]) const
    {
        // Divides by clip w, so the point must not lie in the eye plane. A point straight ahead
        // has clip x = y = 0 and comes out at (320, 240) in a 640 by 480 view; y is flipped
        // because pixel rows count downward.
        double clip[4];
        for (int j = 0; j < 4; ++j)
            clip[j] = p[0] * block.viewProjection[j] + p[1] * block.viewProjection[4 + j] +
                      p[2] * block.viewProjection[8 + j] + block.viewProjection[12 + j];
        out[0] = (clip[0] / clip[3] + 1.0) * 0.5 * block.width;
        out[1] = (1.0 - clip[1] / clip[3]) * 0.5 * block.height;
    }

    Holder<IViewCamera> camera;
    RenderViewBlock block{};
};

TEST(GeometryPlacementTest, ConstantScreenSizeGivesFiftyPixelsPerUnitAtAnyDistance)
{
    const float corner[3] = {0, 0, 0};
    const BoundsInFrame box = boxAt(kIdentity16, corner, corner);
    const std::uint32_t flags = GeometryPlacementFlags::ConstantScreenSize | GeometryPlacementFlags::ModeFrameOrigin;
    for (double distance : {3.0, 30.0, 300.0}) {
        SCOPED_TRACE(distance);
        const double eye[3] = {distance, 0, 0};
        // Seen from along x, the z axis is square to the line of sight, so its length on screen is
        // not foreshortened.
        const PerspectiveView view(eye);
        GeometryPlacement state;
        float frame[16];
        placeGeometry(flags, 1.5f, box, view.block, false, &state, frame);
        // The z axis points up the screen.
        double origin[2];
        double tip[2];
        view.pixelOf(frame + 12, origin);
        const float up[3] = {frame[12] + frame[8], frame[13] + frame[9], frame[14] + frame[10]};
        view.pixelOf(up, tip);
        // Fifty pixels per unit times the scale of 1.5 gives 75. The scale is already in the
        // frame's third row, so the tip is one whole row away from the origin.
        EXPECT_NEAR(origin[1] - tip[1], 75.0, 0.05);
        EXPECT_NEAR(tip[0], origin[0], 1e-3);
    }
}

TEST(GeometryPlacementTest, KeepInViewHoldsTheOriginFortyFivePixelsInside)
{
    const double eye[3] = {10, 0, 0};
    const PerspectiveView view(eye);
    const std::uint32_t flags = GeometryPlacementFlags::KeepInView | GeometryPlacementFlags::ModeFrameOrigin;
    struct Case {
        float at[3];
        // When this is false the origin is inside the margin already and must come back unchanged;
        // when true the test asks just that it ends inside, not where.
        bool moves;
    };
    const Case cases[] = {
        {{0, 0, 0}, false},  {{0, 1, -0.5f}, false}, {{0, 60, 0}, true},
        {{0, -60, 0}, true}, {{0, 3, 40}, true},     {{-20, 80, -80}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at[1]) + "," + std::to_string(c.at[2]));
        float frame[16];
        std::memcpy(frame, kIdentity16, sizeof frame);
        std::memcpy(frame + 12, c.at, sizeof c.at);
        const float corner[3] = {0, 0, 0};
        GeometryPlacement state;
        float out[16];
        placeGeometry(flags, 1.0f, boxAt(frame, corner, corner), view.block, false, &state, out);
        double pixel[2];
        view.pixelOf(out + 12, pixel);
        EXPECT_GE(pixel[0], 45.0 - 1e-2);
        // With a margin of 45 on a 640 by 480 view the allowed pixels run from 45 to 595 across
        // and from 45 to 435 down.
        EXPECT_LE(pixel[0], 640.0 - 45.0 + 1e-2);
        EXPECT_GE(pixel[1], 45.0 - 1e-2);
        EXPECT_LE(pixel[1], 480.0 - 45.0 + 1e-2);
        if (!c.moves) {
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(out[12 + j], c.at[j], 1e-4) << j;
        }
    }
}

TEST(GeometryPlacementTest, KeepInViewOfAnOriginInTheEyePlaneOrBehindStaysFinite)
{
    const double eye[3] = {10, 0, 0};
    const PerspectiveView view(eye);
    const std::uint32_t flags = GeometryPlacementFlags::KeepInView | GeometryPlacementFlags::ModeFrameOrigin;
    // At the eye itself w is exactly 0 and x = y = 0; beside the eye w is
    // 0 with x away from 0; behind it w is negative.
    const float places[][3] = {{10, 0, 0}, {10, 4, 0}, {10, 0, -3}, {20, 5, 5}};
    for (const auto& at : places) {
        SCOPED_TRACE(std::to_string(at[0]) + "," + std::to_string(at[1]) + "," + std::to_string(at[2]));
        float frame[16];
        std::memcpy(frame, kIdentity16, sizeof frame);
        // `at` is a reference to an array of three floats, so sizeof gives 12 bytes and element 15
        // of the frame keeps its 1.
        std::memcpy(frame + 12, at, sizeof at);
        const float corner[3] = {0, 0, 0};
        GeometryPlacement state;
        float out[16];
        placeGeometry(flags, 1.0f, boxAt(frame, corner, corner), view.block, false, &state, out);
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(std::isfinite(out[i])) << i;
        EXPECT_EQ(out[15], 1.0f);
    }
    // The eye itself stays where it is: a zero offset at any w.
    float frame[16];
    std::memcpy(frame, kIdentity16, sizeof frame);
    frame[12] = 10.0f;
    const float corner[3] = {0, 0, 0};
    GeometryPlacement state;
    float out[16];
    placeGeometry(flags, 1.0f, boxAt(frame, corner, corner), view.block, false, &state, out);
    EXPECT_NEAR(out[12], 10.0f, 1e-3f);
    EXPECT_NEAR(out[13], 0.0f, 1e-3f);
    EXPECT_NEAR(out[14], 0.0f, 1e-3f);
}

// ---------------------------------------------------------------------------
// The descriptor geometry

struct GeometryFixture : ::testing::Test {
    GeometryFixture()
    {
        const double eye[3] = {10, 4, 3};
        // The temporary array lives until the end of this statement, so its pointer is good for
        // the call but must not be kept.
        const testing::Pose pose = testing::poseLookingAt(eye, std::array<double, 3>{0, 0, 0}.data());
        view.setPose(pose);
        // The block does not follow the camera by itself; it has to be filled again after each
        // change of pose, as moveEye does in the drag test.
        fillViewBlock(view.camera.get(), testing::kViewWidth, testing::kViewHeight, &view.target.block);
        // The box is lopsided: its centre is (0, 0.5, 1) in its own frame, so placing at the
        // centre and placing at the frame's origin give different results.
        const float min[3] = {-1, -1, -1};
        const float max[3] = {1, 2, 3};
        std::memcpy(pivot.box.min, min, sizeof min);
        std::memcpy(pivot.box.max, max, sizeof max);
    }
    // Going through IViewHost yields the same IUnknown address on each call, which matters because
    // active views are compared by pointer.
    IUnknown* host() { return static_cast<IViewHost*>(&view.host); }

    testing::TestView view;
    FakePivotQueries pivot;
};

TEST_F(GeometryFixture, StartsUnboundWithOneZeroStrengthPerPart)
{
    Holder<IToolGeometry> geometry;
    EXPECT_EQ(createDescriptorGeometry(nullptr, &pivotGeometryDescriptor()), E_POINTER);
    EXPECT_EQ(createDescriptorGeometry(geometry.put(), nullptr), E_INVALIDARG);
    ASSERT_EQ(createDescriptorGeometry(geometry.put(), &navigationGeometryDescriptor()), S_OK);
    EXPECT_EQ(geometry->getActiveView(), nullptr);
    float frame[16];
    EXPECT_EQ(geometry->getFrame(host(), frame), E_FAIL);
    ToolPickMesh mesh;
    // E_FAIL here means that no world frame can be given, but the fixed part of the answer
    // (counts, parts and glow) is filled in all the same.
    EXPECT_EQ(geometry->getPickMesh(host(), &mesh), E_FAIL);
    EXPECT_EQ(mesh.vertexCount, 103u);
    EXPECT_EQ(mesh.triangleCount, 120u);
    ASSERT_EQ(mesh.partCount, 6u);
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(mesh.glow[i], 0.0f);
    EXPECT_EQ(mesh.changeCounter, 0u);

    Holder<IRenderable> renderable;
    ASSERT_EQ(geometry.queryTo(renderable), S_OK);
    EXPECT_EQ(renderable->getViewMask(), 1u);
    GUID kind{};
    EXPECT_EQ(*renderable->getKind(&kind), IOverlayGeometry::IID_);
    Holder<IOverlayGeometry> overlay;
    EXPECT_EQ(geometry.queryTo(overlay), S_OK);
}

TEST_F(GeometryFixture, HighlightSetsOnePartAndReportsEveryChange)
{
    Holder<IToolGeometry> geometry;
    ASSERT_EQ(createDescriptorGeometry(geometry.put(), &pivotGeometryDescriptor()), S_OK);
    ToolPickMesh mesh;
    (void)geometry->getPickMesh(host(), &mesh);
    EXPECT_EQ(geometry->getHighlightedPart(), kNoHighlightedPart);
    // A leftover strength in part 2. The first step expects {0, 5, 0}, so nothing of it may show
    // once part 1 is highlighted.
    mesh.glow[2] = 0.25f;
    struct Step {
        std::uint32_t part;
        bool changed;
        float glow[3];
        std::uint32_t counter;
    };
    // A change is judged by the part number and not by the strengths: going from part 3 to none
    // leaves the glow at {0, 0, 0} yet raises the counter from 2 to 3. Setting the same part again
    // returns false and leaves the counter alone.
    const Step steps[] = {
        {1, true, {0, 5, 0}, 1},
        {1, false, {0, 5, 0}, 1},
        {3, true, {0, 0, 0}, 2}, // beyond the parts: all cleared
        {kNoHighlightedPart, true, {0, 0, 0}, 3},
        {kNoHighlightedPart, false, {0, 0, 0}, 3},
        {0, true, {5, 0, 0}, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.part);
        EXPECT_EQ(geometry->setHighlight(step.part), step.changed);
        (void)geometry->getPickMesh(host(), &mesh);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(mesh.glow[i], step.glow[i]) << i;
        EXPECT_EQ(mesh.changeCounter, step.counter);
        EXPECT_EQ(geometry->getHighlightedPart(), step.part);
    }
}

TEST_F(GeometryFixture, FrameIsThePlacementOfThePivotsBoxForTheTarget)
{
    Holder<IToolGeometry> geometry;
    ASSERT_EQ(createDescriptorGeometry(geometry.put(), &pivotGeometryDescriptor()), S_OK);
    testing::FakeHandlerList handlers;
    ASSERT_EQ(geometry->bind(&handlers, &pivot), S_OK);
    float frame[16];
    ASSERT_EQ(geometry->getFrame(host(), frame), S_OK);
    // The geometry passes the bound handler list, its descriptor's query and the view's camera on
    // to the pivot.
    EXPECT_EQ(pivot.lastHandlers, &handlers);
    EXPECT_EQ(pivot.lastQuery, 0x00100001u);
    EXPECT_EQ(pivot.lastReference, static_cast<IUnknown*>(view.camera.get()));
    float expected[16];
    GeometryPlacement state;
    // Placed as an inactive view with fresh state, because setActiveView has not been called on
    // the geometry yet.
    placeGeometry(0x00030003, 0.5f, pivot.box, view.target.block, false, &state, expected);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(frame[i], expected[i]) << i;

    // The renderer's side gives the same world and the mesh for that view.
    Holder<IOverlayGeometry> overlay;
    ASSERT_EQ(geometry.queryTo(overlay), S_OK);
    OverlayMesh mesh;
    ASSERT_EQ(overlay->getOverlayMesh(host(), &mesh), S_OK);
    ASSERT_NE(mesh.world, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(mesh.world[i], expected[i]) << i;
    EXPECT_EQ(mesh.positionCount, 13u);
    EXPECT_EQ(mesh.triangleCount, 12u);
    EXPECT_EQ(mesh.valueCount, 3u);
    EXPECT_EQ(overlay->getSelectedViewKey(), nullptr);
    ASSERT_EQ(geometry->setActiveView(host()), S_OK);
    EXPECT_EQ(overlay->getSelectedViewKey(), host());

    // The pivot's own error code must reach the caller through both the picking and the rendering
    // side, not be turned into a general failure.
    pivot.result = E_ACCESSDENIED;
    EXPECT_EQ(geometry->getFrame(host(), frame), E_ACCESSDENIED);
    EXPECT_EQ(overlay->getOverlayMesh(host(), &mesh), E_ACCESSDENIED);
    ASSERT_EQ(geometry->unbind(), S_OK);
    // The pivot is still set to answer E_ACCESSDENIED, so getting E_FAIL shows that after unbind
    // it is no longer asked.
    EXPECT_EQ(geometry->getFrame(host(), frame), E_FAIL);
}

TEST_F(GeometryFixture, NavigationAxesHoldWhileAHandlerDragsInTheActiveView)
{
    Holder<IToolGeometry> geometry;
    ASSERT_EQ(createDescriptorGeometry(geometry.put(), &navigationGeometryDescriptor()), S_OK);
    ASSERT_EQ(geometry->bind(nullptr, &pivot), S_OK);
    // Needed for the drag below: frozen axes are held in the active view, and any other view keeps
    // following its camera.
    ASSERT_EQ(geometry->setActiveView(host()), S_OK);
    auto xSign = [&] {
        float frame[16];
        EXPECT_EQ(geometry->getFrame(host(), frame), S_OK);
        return frame[0] > 0.0f ? 1 : -1;
    };
    // Carries the eye across to the other side of x = 0 and refills the block, without which the
    // geometry would still be placed for the old camera position.
    auto moveEye = [&](double x) {
        const double eye[3] = {x, 4, 3};
        view.setPose(testing::poseLookingAt(eye, std::array<double, 3>{0, 0, 0}.data()));
        fillViewBlock(view.camera.get(), testing::kViewWidth, testing::kViewHeight, &view.target.block);
    };
    EXPECT_EQ(xSign(), 1);
    ASSERT_EQ(geometry->beginInteraction(), S_OK);
    moveEye(-10);
    EXPECT_EQ(xSign(), 1) << "frozen while dragging";
    ASSERT_EQ(geometry->endInteraction(), S_OK);
    EXPECT_EQ(xSign(), -1) << "follows the camera again";
}

} // namespace
} // namespace vm
