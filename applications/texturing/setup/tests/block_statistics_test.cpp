/*
 * Checks how many texels the first triangles of a texture map own, and how many blocks and texels
 * a whole model adds up to. The fixture makes a model in the test store's cache with one blank
 * page of side 64 and a camera set of no cameras, and each test adds the grid parts it needs
 * before it counts. The expected numbers are areas in texture space times 64 x 64. The model
 * totals are taken on one thread and on four, and must agree.
 */
#include "applications/texturing/setup/block_statistics.h"

#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/atlas/camera_view_set.h"
#include "applications/texturing/setup/texturing_budget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

// Stands in where the count demands a camera set: a null one is refused with E_INVALIDARG, while
// this one is accepted and holds no cameras. Its per-camera queries fail, so a count that depended
// on a camera would not return S_OK.
class NoCameras final : public ComObject<NoCameras, IImageDepthRanges> {
public:
    std::uint32_t GetCount() override { return 0; }
    HRESULT GetCameraDescription(std::int32_t, const Vector3*, std::uint32_t, CameraDescription*) override
    {
        return E_INVALIDARG;
    }
    HRESULT GetCameraUsage(std::int32_t, CameraUsage*) override { return E_INVALIDARG; }
    CameraModelCode GetPixelModelCode() override { return 0x100; }
    HRESULT getDepthRange(std::uint32_t, float*, float*) override { return E_INVALIDARG; }
};

TEST(BlockStatistics, OwnedTexelsAreTheTextureAreaOfTheOwnedTriangles)
{
    // Triangle 0 is a right triangle with legs of 0.5, area 0.125. Triangle 1 has the edges (0.5,
    // 1) and (-0.5, 0.5) from its first corner, cross product 0.75 and so area 0.375, which is
    // 1536 of the page's 4096 texels.
    const TextureUv uvs[] = {{0, 0}, {0.5f, 0}, {0, 0.5f}, {1, 1}};
    const TextureTriangle triangles[] = {{0, {0, 1, 2}}, {0, {1, 3, 2}}};
    Holder<IPartTextureMap> map;
    ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), 4, uvs, 2, triangles, 64, 0, 1));
    // Starts at a value that no case expects, so a call that returned S_OK without writing the
    // count would show.
    std::uint64_t n = 7;
    ASSERT_EQ(S_OK, ownedTexelCount(map.get(), 1, 64, &n));
    EXPECT_EQ(n, 512u); // 0.125 x 64^2
    // No owned triangles must overwrite the 512 of the call before with 0.
    ASSERT_EQ(S_OK, ownedTexelCount(map.get(), 0, 64, &n));
    EXPECT_EQ(n, 0u);
    // An owned count beyond the map's two triangles is not an error: the sum ends with the last
    // triangle.
    ASSERT_EQ(S_OK, ownedTexelCount(map.get(), 9, 64, &n));
    EXPECT_EQ(n, 512u + 1536u); // both triangles; the second has area 0.375
    EXPECT_EQ(E_INVALIDARG, ownedTexelCount(nullptr, 1, 64, &n));
    EXPECT_EQ(E_POINTER, ownedTexelCount(map.get(), 1, 64, nullptr));
}

constexpr std::uint32_t kGrid = 20; // 800 triangles

class BlockStatisticsTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        ModelStoreTest::SetUp();
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        // The inner parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ(S_OK, (createObject<IImageDepthRanges, NoCameras>(cameras_.put())));
        // One blank page of side 64.
        Holder<ITexturePageTable> table;
        ASSERT_EQ(S_OK, model_->getTexturePageTable(table.put()));
        Holder<ITexturePageWriter> pages;
        ASSERT_EQ(S_OK, table.queryTo(pages));
        ASSERT_EQ(S_OK, pages->addLayer(kPixelBgra8));
        Holder<IRasterImage> page;
        ASSERT_EQ(S_OK, makeRgba8Image(page.put(), 64, 64));
        ASSERT_EQ(S_OK, pages->storePage(0, 0, page.get()));
        params_ = texturingRenderParams();
        // Well below the 800 triangles of a grid part, so a textured part cannot fit in one block.
        params_.maxBlockTriangles = 150;
    }
    void TearDown() override
    {
        // Fixture members are destroyed only after TearDown has run, so the model, which was
        // created on the base fixture's cache, is released here before the base tears down.
        cameras_.reset();
        model_.reset();
        ModelStoreTest::TearDown();
    }

    // A grid part over [x0, x0 + 2] x [0, 2] whose texture covers
    // [0.05, 0.95]^2 of page 0 (side 64); without texture coordinates when
    // `textured` is false.
    void addPart(float x0, bool textured)
    {
        IModelData* data = queryModelData(model_.get());
        // The parts of a model share one origin.
        const double origin[3] = {4.0, 1.0, 0.0};
        // 21 x 21 = 441 vertices and 2 x 20 x 20 = 800 triangles.
        const std::uint32_t v = (kGrid + 1) * (kGrid + 1), t = 2 * kGrid * kGrid;
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK,
                  allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0));
        Float4* p = nullptr;
        VertexRecord* r = nullptr;
        VertexLayout vl{};
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        ASSERT_EQ(S_OK, mesh->getVertexArrays(&p, &r, &vl));
        ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
        std::vector<TextureUv> uvs(v);
        std::vector<TextureTriangle> uvTriangles(t);
        for (std::uint32_t i = 0; i <= kGrid; ++i)
            for (std::uint32_t j = 0; j <= kGrid; ++j) {
                const std::uint32_t k = i * (kGrid + 1) + j;
                // Positions are stored relative to the origin, so its 4 and 1 are taken off: with
                // x0 = 3 the last column is stored as 3 + 2 - 4 = 1 and lies at x = 5 in the
                // world. The z step of 0.02 on every other vertex keeps the grid from being flat
                // and does not touch the texture area.
                p[k] = {x0 + float(i) * 0.1f - 4.0f, float(j) * 0.1f - 1.0f, 0.02f * float((i + j) % 2), 1};
                r[k] = {100, k, 0};
                uvs[k] = {0.05f + 0.9f * float(i) / kGrid, 0.05f + 0.9f * float(j) / kGrid};
            }
        for (std::uint32_t i = 0; i < kGrid; ++i)
            for (std::uint32_t j = 0; j < kGrid; ++j) {
                // a0 is the cell's low corner and b0 the vertex one i further on. Cell (1, 2) has
                // a0 = 23, b0 = 44 and the triangles 44 and 45.
                const std::uint32_t a0 = i * (kGrid + 1) + j, b0 = a0 + kGrid + 1, f = 2 * (i * kGrid + j);
                tris[f] = {{a0, b0, b0 + 1}};
                tris[f + 1] = {{a0, b0 + 1, a0 + 1}};
                // There is one texture coordinate per vertex under the same index, so the texture
                // triangles repeat the corners of the mesh triangles.
                uvTriangles[f] = {0, {a0, b0, b0 + 1}};
                uvTriangles[f + 1] = {0, {a0, b0 + 1, a0 + 1}};
            }
        PartBox bounds{};
        // The bounds come from the filled mesh, so this has to follow the loops; both the part and
        // its stored mesh are given the same box.
        ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, createModelObject(0, bounds, origin, cache_.get(), part.put()));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
        if (textured) {
            Holder<IPartTextureMap> map;
            ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), v, uvs.data(), t, uvTriangles.data(), 64, 0, 1));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeTextureMap(map.get()));
        }
        ASSERT_EQ(S_OK, data->addModel(part.get()));
        ASSERT_EQ(S_OK, data->recountModels());
    }

    Holder<IReconstruction> model_;
    Holder<IImageDepthRanges> cameras_;
    TextureBlockParams params_{};
};

TEST_F(BlockStatisticsTest, ModelWithoutPartsCountsNothing)
{
    // Non-zero start values show that a model without parts still has its totals written.
    TextureBlockTotals totals{5, 5};
    ASSERT_EQ(S_OK, countTextureBlocks(params_, model_.get(), cameras_.get(), nullptr, &totals));
    EXPECT_EQ(totals.blocks, 0u);
    EXPECT_EQ(totals.texels, 0u);
    EXPECT_EQ(E_INVALIDARG, countTextureBlocks(params_, nullptr, cameras_.get(), nullptr, &totals));
    EXPECT_EQ(E_INVALIDARG, countTextureBlocks(params_, model_.get(), nullptr, nullptr, &totals));
    EXPECT_EQ(E_POINTER, countTextureBlocks(params_, model_.get(), cameras_.get(), nullptr, nullptr));
}

TEST_F(BlockStatisticsTest, TotalsAreTheSumsOverTexturedPartsWhateverTheThreads)
{
    addPart(0.0f, true);
    addPart(3.0f, false); // skipped: no texture coordinates
    addPart(6.0f, true);
    TextureBlockTotals one{}, many{};
    // The same model is counted with a limit of 1 and of 4 threads; neither the split into blocks
    // nor the rounding of their texels may depend on it.
    setParallelMaxThreads(1);
    ASSERT_EQ(S_OK, countTextureBlocks(params_, model_.get(), cameras_.get(), nullptr, &one));
    setParallelMaxThreads(4);
    ASSERT_EQ(S_OK, countTextureBlocks(params_, model_.get(), cameras_.get(), nullptr, &many));
    setParallelMaxThreads(0);
    EXPECT_EQ(one.blocks, many.blocks);
    EXPECT_EQ(one.texels, many.texels);
    // 800 triangles a part at most 150 a block: at least 6 blocks each.
    EXPECT_GE(one.blocks, 12u);
    // Each textured part covers 0.81 of a page of 64 x 64 texels; every
    // block rounds down by less than one texel.
    const double full = 2 * 0.81 * 64 * 64;
    // full is 6635.52. With 12 blocks the sum must lie above 6622.52 and at most at 6636.52; the
    // extra texel on either side leaves room for float rounding of the coordinates.
    EXPECT_LE(double(one.texels), full + 1.0);
    EXPECT_GT(double(one.texels), full - double(one.blocks) - 1.0);
}

} // namespace
} // namespace vm
