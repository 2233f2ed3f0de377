#include "applications/texturing/atlas/texture_block_planner.h"

#include "applications/texturing/atlas/tests/atlas_test_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vm {
namespace {

using testing_atlas::boundsOf;
using testing_atlas::gridSpec;
using testing_atlas::makeCameras;
using testing_blocks::makeMesh;
using testing_blocks::MeshSpec;

TextureBlockParams limits(std::uint32_t triangles)
{
    TextureBlockParams p = importTextureBlockParams();
    p.maxBlockTriangles = triangles;
    return p;
}

struct Planned {
    HRESULT hr;
    TextureBlockPlan plan;
};

void plan(const MeshSpec& spec, const TextureBlockParams& params, Planned& out, IImageDepthRanges* cameras = nullptr,
          const TexturePlanUv* uv = nullptr, const Box* root = nullptr)
{
    Holder<testing_atlas::DownCameraSet> none = makeCameras({});
    CameraViewSet views;
    ASSERT_EQ(S_OK, prepareCameraViews(views, params, cameras ? cameras : none.get()));
    Holder<ITaggedPartMesh> mesh = makeMesh(spec);
    const Box box = root ? *root : boundsOf(spec);
    out.hr = planTextureBlocks(params, box, mesh.get(), uv, views, out.plan);
}

// Which blocks own each face, and which list it.
struct FaceUse {
    std::vector<std::vector<std::uint32_t>> owners, listers;
};
FaceUse faceUse(const TextureBlockPlan& plan, std::size_t faceCount)
{
    FaceUse u{std::vector<std::vector<std::uint32_t>>(faceCount), std::vector<std::vector<std::uint32_t>>(faceCount)};
    for (const PlannedBlock& b : plan.blocks)
        for (std::uint32_t i = 0; i < b.faceCount; ++i) {
            const std::uint32_t f = plan.faces[b.firstFace + i];
            u.listers[f].push_back(b.index);
            if (i < b.ownedCount)
                u.owners[f].push_back(b.index);
        }
    return u;
}

TEST(TextureBlockPlanner, TriangleLimitFromTheMeshSize)
{
    struct Case {
        std::uint64_t target, bytes, triangles;
        std::uint32_t cap, expected;
    };
    const Case cases[] = {
        {500000000, 0, 10, 0xFFFFFFFFu, 100000}, // no size: the floor value
        {500000000, 0, 10, 50, 50}, // capped
        {500000000, 1000, 10, 0xFFFFFFFFu, 5000000}, // target / S x T
        {1, 1000000, 10, 0xFFFFFFFFu, 100000}, // raised to the floor value
        {(1ull << 32) + 5, 1, 1, 0xFFFFFFFFu, 100000}, // low 32 bits (5), then raised
        {(1ull << 32) + 200000, 1, 1, 0xFFFFFFFFu, 200000}, // low 32 bits
        {500000000, 1000, 10, 3000, 3000},
    };
    for (const Case& c : cases) {
        TextureBlockParams p = limits(c.cap);
        p.targetBlockBytes = c.target;
        EXPECT_EQ(c.expected, blockTriangleLimit(p, c.bytes, c.triangles)) << c.target << " " << c.bytes;
    }
}

TEST(TextureBlockPlanner, SplitAxisIsTheLongestWithTheLowerAxisOnTies)
{
    struct Case {
        float ex, ey, ez;
        std::uint32_t axis;
    };
    for (const Case& c : {Case{2, 2, 1, 0}, Case{1, 2, 2, 1}, Case{1, 1, 2, 2}, Case{3, 1, 3, 0}, Case{1, 1, 1, 0}}) {
        const Box b{{0, 0, 0, 1}, {c.ex, c.ey, c.ez, 1}};
        EXPECT_EQ(c.axis, chooseSplitAxis(b)) << c.ex << c.ey << c.ez;
    }
}

TEST(TextureBlockPlanner, UnsplitRootIsOneBlockOwningEverything)
{
    Planned p;
    plan(gridSpec(3), limits(1000), p);
    ASSERT_EQ(S_OK, p.hr);
    ASSERT_EQ(1u, p.plan.blocks.size());
    EXPECT_EQ(~0, p.plan.root);
    EXPECT_EQ(0u, p.plan.nodes.size());
    EXPECT_EQ(18u, p.plan.blocks[0].ownedCount);
    EXPECT_EQ(18u, p.plan.blocks[0].faceCount);
}

// A wall lying in a split plane has no corner strictly on either side; it
// must still be owned by one block (the upper one), or it is never
// textured.
TEST(TextureBlockPlanner, TriangleInTheSplitPlaneIsOwnedByTheUpperChild)
{
    MeshSpec s;
    s.positions = {{-1, -1, 0, 1}, {-0.5f, -1, 0, 1}, {-0.5f, 1, 0, 1}, {0.5f, -1, 0, 1}, {1, -1, 0, 1},
                   {1, 1, 0, 1},   {0, -0.5f, 0, 1},  {0, 0.5f, 0, 1},  {0, 0, 0.5f, 1}};
    s.triangles = {{{0, 1, 2}}, {{3, 4, 5}}, {{6, 7, 8}}};
    Planned p;
    plan(s, limits(2), p);
    ASSERT_EQ(S_OK, p.hr);
    ASSERT_GE(p.plan.nodes.size(), 1u);
    EXPECT_EQ(0u, p.plan.nodes[0].axis);
    EXPECT_EQ(0.0f, p.plan.nodes[0].split);
    const FaceUse u = faceUse(p.plan, 3);
    for (std::uint32_t f = 0; f < 3; ++f)
        EXPECT_EQ(1u, u.owners[f].size()) << "face " << f;
    // The upper subtree is planned first, so the fin's block comes before
    // the lower child's.
    ASSERT_EQ(1u, u.owners[2].size());
    const Box& cell = p.plan.blocks[u.owners[2][0]].cell;
    EXPECT_EQ(0.0f, cell.min.x);
}

TEST(TextureBlockPlanner, EveryFaceOwnedOnceAndListedWhereverItReaches)
{
    const MeshSpec s = gridSpec(12); // 288 triangles
    Planned p;
    plan(s, limits(20), p);
    ASSERT_EQ(S_OK, p.hr);
    ASSERT_GT(p.plan.blocks.size(), 8u);
    const FaceUse u = faceUse(p.plan, s.triangles.size());
    for (std::size_t f = 0; f < s.triangles.size(); ++f) {
        ASSERT_EQ(1u, u.owners[f].size()) << f;
        EXPECT_GE(u.listers[f].size(), 1u);
    }
    for (std::uint64_t i = 0; i < p.plan.blocks.size(); ++i) {
        EXPECT_EQ(i, p.plan.blocks[i].index);
        EXPECT_LE(p.plan.blocks[i].faceCount, 20u);
    }
}

TEST(TextureBlockPlanner, EmptyChildMakesNoBlockAndKeepsItsPlaceholder)
{
    MeshSpec s = gridSpec(4);
    Box root = boundsOf(s);
    root.max.x = 3.0f; // the right half of the box holds nothing
    Planned p;
    plan(s, limits(20), p, nullptr, nullptr, &root);
    ASSERT_EQ(S_OK, p.hr);
    ASSERT_GE(p.plan.blocks.size(), 2u);
    ASSERT_GE(p.plan.nodes.size(), 1u);
    EXPECT_EQ(0, p.plan.root);
    EXPECT_EQ(1.0f, p.plan.nodes[0].split);
    EXPECT_EQ(~2, p.plan.nodes[0].above); // the first placeholder pair is ~1, ~2
    for (std::uint64_t i = 0; i < p.plan.blocks.size(); ++i) {
        EXPECT_EQ(i, p.plan.blocks[i].index);
        EXPECT_LE(p.plan.blocks[i].cell.max.x, 1.0f);
    }
}

TEST(TextureBlockPlanner, PlanningDeeperThanTheLevelStoresFails)
{
    MeshSpec s;
    s.positions = {{0.3f, 0.3f, 0.3f, 1}, {0.30001f, 0.3f, 0.3f, 1}, {0.3f, 0.30001f, 0.3f, 1}};
    s.triangles = {{{0, 1, 2}}, {{0, 1, 2}}};
    const Box root{{0, 0, 0, 1}, {1, 1, 1, 1}};
    Planned p;
    plan(s, limits(1), p, nullptr, nullptr, &root);
    EXPECT_EQ(E_BLOCK_TREE_TOO_DEEP, p.hr);
}

// A margin wider than the side limit can never be met while a camera sees
// the box: the tree would grow until the views fall under 100 square
// pixels, a number of blocks without bound for a close camera.
TEST(TextureBlockPlanner, LimitsNoBoxCanMeetStopAtTheBlockCap)
{
    const MeshSpec s = gridSpec(4);
    Holder<testing_atlas::DownCameraSet> cameras = makeCameras({{0, 0, 2.5}});
    TextureBlockParams params = importTextureBlockParams();
    params.pixelMargin = 20;
    params.maxFootprintSide = 30;
    params.maxBlocks = 64;
    const Box root{{-1, -1, -0.5f, 1}, {1, 1, 0.5f, 1}};
    Planned p;
    plan(s, params, p, cameras.get(), nullptr, &root);
    EXPECT_EQ(E_OUTOFMEMORY, p.hr);
    params.maxBlocks = 1u << 20;
    plan(s, params, p, cameras.get(), nullptr, &root);
    ASSERT_EQ(S_OK, p.hr);
    EXPECT_GT(p.plan.blocks.size(), 64u);
}

TEST(TextureBlockPlanner, FootprintAndTexelLimitsBoundEveryBlock)
{
    const MeshSpec s = gridSpec(16);
    Holder<testing_atlas::DownCameraSet> cameras = makeCameras(
        {{0, 0, 2.5}, {-0.6, -0.4, 2.5}, {0.6, 0.4, 2.5}, {0.5, -0.5, 2.5}});
    const testing_atlas::PlanarUv uvArrays = testing_atlas::planarUv(s);
    const TexturePlanUv uv{uvArrays.points.data(), static_cast<std::uint32_t>(uvArrays.points.size() / 2),
                           uvArrays.corners.data(), static_cast<std::uint32_t>(s.triangles.size())};
    Holder<ITaggedPartMesh> mesh = makeMesh(s);
    MeshDescription d = testing_blocks::describe(mesh.get());

    TextureBlockParams pixels = importTextureBlockParams();
    pixels.maxFootprintBytes = 640ull * 480 * 4;
    pixels.pixelMargin = 8;
    TextureBlockParams side = importTextureBlockParams();
    side.maxFootprintSide = 150;
    side.pixelMargin = 8;
    TextureBlockParams texels = importTextureBlockParams();
    texels.maxBlockTexelArea = 0.02;
    // A flat box holds no corner (the test is half-open), so the root box
    // is given some depth.
    const Box root{{-1, -1, -0.5f, 1}, {1, 1, 0.5f, 1}};
    for (const TextureBlockParams* params : {&pixels, &side, &texels}) {
        Planned p;
        plan(s, *params, p, cameras.get(), &uv, &root);
        ASSERT_EQ(S_OK, p.hr);
        EXPECT_GT(p.plan.blocks.size(), 1u);
        for (const PlannedBlock& b : p.plan.blocks) {
            std::uint64_t sum = 0;
            std::uint32_t largest = 0;
            for (std::uint32_t i = 0; i < b.footprintCount; ++i) {
                const ImageWindowRecord& r = p.plan.footprints[b.firstFootprint + i];
                const FootprintSize v = footprintSize(r.rectangleMin, r.rectangleMax, params->pixelMargin);
                const FootprintSize w = footprintSize(r.windowMin, r.windowMax, params->pixelMargin);
                sum += v.pixels > w.pixels ? v.pixels : w.pixels;
                largest = std::max({largest, v.side, w.side});
                EXPECT_GE((r.rectangleMax[0] - r.rectangleMin[0]) * (r.rectangleMax[1] - r.rectangleMin[1]), 100.0f);
            }
            EXPECT_LE(sum * params->bytesPerPixel, params->maxFootprintBytes);
            EXPECT_LE(largest, params->maxFootprintSide);
            EXPECT_LE(clippedTexelArea(d, uv, p.plan.faces.data() + b.firstFace, b.faceCount, b.cell),
                      params->maxBlockTexelArea);
        }
    }
}

TEST(CameraViewSet, FootprintsSkipDisabledCamerasAndTinyViews)
{
    Holder<testing_atlas::DownCameraSet> cameras = makeCameras({{0, 0, 2.5}, {0, 0, 2.5}, {0, 0, 90.0}});
    cameras->disabled = {false, true, false};
    CameraViewSet views;
    ASSERT_EQ(S_OK, prepareCameraViews(views, importTextureBlockParams(), cameras.get()));
    // 0.1 x 0.1 at depth 2.5 is 20 x 20 pixels; at depth 90 under one pixel.
    const Box box{{-0.05f, -0.05f, -0.01f, 1}, {0.05f, 0.05f, 0.01f, 1}};
    const std::uint32_t all[3] = {0, 1, 2};
    GrowableArray<ImageWindowRecord> got;
    ASSERT_EQ(S_OK, collectCameraFootprints(views, 3, all, box, got));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0u, got[0].camera);
    // The box's centre is the image centre; the rectangle is the ideal
    // view's, in screen coordinates half a pixel left and up.
    EXPECT_NEAR(320.0f - 500.0f * 0.05f / 2.49f - 0.5f, got[0].rectangleMin[0], 1e-3f);
    EXPECT_NEAR(1.0f / 500.0f * 2.51f, got[0].footprint, 1e-5f); // the far corners' depth
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(got[0].rectangleMin[k], got[0].windowMin[k]); // a pinhole window is the rectangle
        EXPECT_EQ(got[0].rectangleMax[k], got[0].windowMax[k]);
    }
    // Growing by a margin of 8 around the same box widens both rectangles by 8.
    ImageWindowRecord grown = got[0];
    growCameraFootprints(views, 8, 1, &grown, box);
    EXPECT_EQ(got[0].rectangleMin[0] - 8.0f, grown.rectangleMin[0]);
    EXPECT_EQ(got[0].windowMax[1] + 8.0f, grown.windowMax[1]);
    // Expansion along the unit diagonal by the margin times the scale.
    const Box e = expandBoxByPixelMargin(8, box, 1, &got[0]);
    const float r = 8.0f * got[0].footprint;
    const float nx = 0.1f / std::sqrt(0.1f * 0.1f * 2 + 0.02f * 0.02f);
    EXPECT_NEAR(box.min.x - nx * r, e.min.x, 1e-6f);
    const Box flat{{1, 1, 1, 1}, {1, 1, 1, 1}};
    const Box same = expandBoxByPixelMargin(8, flat, 1, &got[0]);
    EXPECT_EQ(1.0f, same.max.x);
    const Box infinite{{-INFINITY, 0, 0, 1}, {INFINITY, 1, 1, 1}};
    EXPECT_TRUE(std::isnan(expandBoxByPixelMargin(8, infinite, 1, &got[0]).min.y));
}

TEST(TextureBlockPlanner, ClippedTexelAreaCountsOnlyThePartInsideTheBox)
{
    const MeshSpec s = gridSpec(2);
    Holder<ITaggedPartMesh> mesh = makeMesh(s);
    MeshDescription d = testing_blocks::describe(mesh.get());
    const testing_atlas::PlanarUv a = testing_atlas::planarUv(s);
    const TexturePlanUv uv{a.points.data(), static_cast<std::uint32_t>(a.points.size() / 2), a.corners.data(),
                           static_cast<std::uint32_t>(s.triangles.size())};
    std::vector<std::uint32_t> all(s.triangles.size());
    for (std::uint32_t i = 0; i < all.size(); ++i)
        all[i] = i;
    // The whole map is the unit square; a box over x in [-0.5, 0.5] holds a quarter.
    const Box whole{{-1, -1, -1, 1}, {1.01f, 1.01f, 1, 1}};
    const Box strip{{-0.5f, -1, -1, 1}, {0, 1.01f, 1, 1}};
    const Box away{{5, 5, 5, 1}, {6, 6, 6, 1}};
    EXPECT_NEAR(1.0, clippedTexelArea(d, uv, all.data(), all.size(), whole), 1e-6);
    EXPECT_NEAR(0.25, clippedTexelArea(d, uv, all.data(), all.size(), strip), 1e-6);
    EXPECT_EQ(0.0, clippedTexelArea(d, uv, all.data(), all.size(), away));
}

} // namespace
} // namespace vm
