/*
 * Splits a synthetic bumpy square sheet into texture blocks and checks block numbering, triangle
 * ownership, carried values and the state of the source mesh afterwards. SetUp builds the sheet,
 * stores it as a part of a model and prepares a value array; each test then runs a split with its
 * own triangle cap. The split moves the mesh it is given while it works, so original_ is copied
 * before any split and largestMove compares mesh_ with it.
 */
#include "applications/texturing/inputs/block_split.h"

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

// A camera set with no cameras, whose per-camera queries all fail. The split refuses a null camera
// set with E_INVALIDARG, so the fixture needs an object here although none of the checks depends
// on a camera.
class NoCameras final : public ComObject<NoCameras, IImageDepthRanges> {
public:
    std::uint32_t GetCount() override { return 0; }
    HRESULT GetCameraDescription(std::int32_t, const Vector3*, std::uint32_t, CameraDescription*) override
    {
        return E_INVALIDARG;
    }
    HRESULT GetCameraUsage(std::int32_t, CameraUsage*) override { return E_INVALIDARG; }
    CameraModelCode GetPixelModelCode() override { return 0x200; }
    HRESULT getDepthRange(std::uint32_t, float*, float*) override { return E_INVALIDARG; }
};

constexpr std::uint32_t kGrid = 20; // 20 x 20 squares, 800 triangles

class BlockSplitTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        ModelStoreTest::SetUp();
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        IModelData* data = queryModelData(model_.get());
        const double a = 0.35;
        // The region is turned about z by 0.35 radians. If its axes matched the model's, a split
        // that forgot to turn the mesh back could go unnoticed by largestMove.
        const float axes[9] = {
            float(std::cos(a)), float(std::sin(a)), 0, float(-std::sin(a)), float(std::cos(a)), 0, 0, 0, 1};
        std::memcpy(data->getHeaderForWrite()->region.axes, axes, sizeof axes);
        const double origin[3] = {10, -4, 2};
        // 21 x 21 = 441 vertices and 2 x 20 x 20 = 800 triangles; the caps in the tests are chosen
        // against the 800.
        const std::uint32_t v = (kGrid + 1) * (kGrid + 1), t = 2 * kGrid * kGrid;
        ASSERT_EQ(S_OK,
                  allocatePartMesh(mesh_.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0));
        Float4* p = nullptr;
        VertexRecord* r = nullptr;
        VertexLayout vl{};
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        ASSERT_EQ(S_OK, mesh_->getVertexArrays(&p, &r, &vl));
        ASSERT_EQ(S_OK, mesh_->getTriangleArray(&tris, &tl));
        for (std::uint32_t i = 0; i <= kGrid; ++i)
            for (std::uint32_t j = 0; j <= kGrid; ++j) {
                // Vertex i = 1, j = 2 has index 1 x 21 + 2 = 23 and lies at (0.1, 0.2, 0.1)
                // relative to the origin. The height follows (i x j) % 3, so the sheet is not
                // flat.
                p[i * (kGrid + 1) + j] = {float(i) * 0.1f, float(j) * 0.1f, 0.05f * float((i * j) % 3), 1};
                // The record carries the vertex's own index, which the block test reads back as
                // tag1 to find the source vertex.
                r[i * (kGrid + 1) + j] = {100, i * (kGrid + 1) + j, 0};
            }
        for (std::uint32_t i = 0; i < kGrid; ++i)
            for (std::uint32_t j = 0; j < kGrid; ++j) {
                // Square (0, 0) has a0 = 0 and b0 = 21 and gives the triangles 0, 21, 22 and 0,
                // 22, 1. Both wind the same way and share the diagonal from a0 to b0 + 1.
                const std::uint32_t a0 = i * (kGrid + 1) + j, b0 = a0 + kGrid + 1;
                tris[2 * (i * kGrid + j)] = {{a0, b0, b0 + 1}};
                tris[2 * (i * kGrid + j) + 1] = {{a0, b0 + 1, a0 + 1}};
            }
        original_.assign(p, p + v);
        PartBox bounds{};
        ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh_.get(), &bounds));
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, createModelObject(0, bounds, origin, cache_.get(), part.put()));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh_.get()));
        ASSERT_EQ(S_OK, data->addModel(part.get()));
        ASSERT_EQ(S_OK, data->recountModels());
        // The extra parentheses keep the preprocessor from taking the comma between the template
        // arguments as a separator of macro arguments.
        ASSERT_EQ(S_OK, (createObject<IImageDepthRanges, NoCameras>(cameras_.put())));
        // Values that name their vertex.
        ASSERT_EQ(S_OK, createVertexValueArray(values_.put(), v));
        Float4* c = nullptr;
        std::uint32_t n = 0;
        ASSERT_EQ(S_OK, values_->getColours(&c, &n));
        for (std::uint32_t i = 0; i < n; ++i)
            c[i] = {float(i), 0, 0, 0};
    }
    // The model was created on the fixture's cache, so these references are dropped before the
    // base class tears down.
    void TearDown() override
    {
        values_.reset();
        cameras_.reset();
        mesh_.reset();
        model_.reset();
        ModelStoreTest::TearDown();
    }
    BlockSplitJob job(std::uint32_t cap)
    {
        BlockSplitJob j{importTextureBlockParams(), model_, cameras_};
        j.params.maxBlockTriangles = cap;
        return j;
    }
    // Returns the largest x or y difference from the copy taken in SetUp. Height is left out
    // because the region's axes turn x and y but leave z alone.
    float largestMove()
    {
        Float4* p = nullptr;
        std::uint32_t n = 0;
        EXPECT_EQ(S_OK, mesh_->getPositions(&p, &n));
        float worst = 0;
        for (std::uint32_t i = 0; i < n; ++i)
            worst = std::fmax(worst, std::fmax(std::fabs(p[i].x - original_[i].x), std::fabs(p[i].y - original_[i].y)));
        return worst;
    }

    Holder<IReconstruction> model_;
    Holder<IPartMesh> mesh_;
    Holder<IImageDepthRanges> cameras_;
    Holder<IPartVertexColours> values_;
    std::vector<Float4> original_;
};

TEST_F(BlockSplitTest, APartBelowTheCapIsOneBlockNumberedFromTheFirstNumber)
{
    BlockSplitJob j = job(100000);
    BlockSplitResult result;
    // The sheet's 800 triangles are far below the cap of 100000. No value array is passed, which
    // is why the block is expected to have no colours.
    ASSERT_EQ(S_OK, runBlockSplitJob(j, mesh_.get(), nullptr, nullptr, 0, 0, 0, result));
    ASSERT_EQ(1u, result.blocks->getModelCount());
    ASSERT_EQ(1u, result.pages.size());
    EXPECT_EQ(2 * kGrid * kGrid, result.ownedTriangles[0]);
    Holder<IModelObject> block;
    ASSERT_EQ(S_OK, result.blocks->getModel(0, block.put()));
    EXPECT_EQ(0, block->getPartIndex());
    EXPECT_FALSE(block->hasTextureMap());
    EXPECT_FALSE(block->hasColours());
    EXPECT_LT(largestMove(), 1e-5f); // the source is back in model coordinates
}

TEST_F(BlockSplitTest, BlocksOwnEveryTriangleOnceAndCarryTheirValuesByCorner)
{
    BlockSplitJob j = job(150);
    BlockSplitResult result;
    ASSERT_EQ(S_OK, runBlockSplitJob(j, mesh_.get(), values_.get(), nullptr, 0, 0, 5, result));
    const std::uint32_t blocks = result.blocks->getModelCount();
    // Five blocks of at most 150 triangles hold 750, so 800 triangles need at least six.
    ASSERT_GE(blocks, 6u);
    std::uint64_t owned = 0;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        EXPECT_LE(result.ownedTriangles[b], 150u);
        owned += result.ownedTriangles[b];
        Holder<IModelObject> block;
        ASSERT_EQ(S_OK, result.blocks->getModel(b, block.put()));
        // The split was started with the number 5, so block b must be part 5 + b.
        EXPECT_EQ(std::int32_t(5 + b), block->getPartIndex());
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK, block->loadMesh(mesh.put()));
        Holder<IPartVertexColours> colours;
        ASSERT_EQ(S_OK, block->loadColours(colours.put()));
        ASSERT_TRUE(mesh && colours);
        Float4* c = nullptr;
        std::uint32_t n = 0;
        ASSERT_EQ(S_OK, colours->getColours(&c, &n));
        Float4* p = nullptr;
        VertexRecord* r = nullptr;
        VertexLayout vl{};
        ASSERT_EQ(S_OK, mesh->getVertexArrays(&p, &r, &vl));
        // There must be one value per block vertex, or indexing both arrays with i below would
        // pair the wrong entries.
        ASSERT_EQ(vl.words[0], n);
        // Every block vertex keeps its source record, so its value names
        // the source vertex the record names; its position is the source's.
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t s = r[i].tag1;
            ASSERT_LT(s, original_.size());
            EXPECT_EQ(float(s), c[i].x);
            const double* o = mesh->getOrigin();
            // Blocks may have origins of their own, so both sides are compared with their origin
            // added. Source vertex 23 must come out at x = 0.1 + 10 = 10.1 and y = 0.2 - 4 = -3.8,
            // within float rounding.
            EXPECT_NEAR(original_[s].x + 10.0, p[i].x + o[0], 1e-4);
            EXPECT_NEAR(original_[s].y - 4.0, p[i].y + o[1], 1e-4);
        }
    }
    // The owned counts must add up to the 800 source triangles; counting a border triangle in two
    // blocks would push the sum over.
    EXPECT_EQ(2u * kGrid * kGrid, owned);
    EXPECT_LT(largestMove(), 1e-5f);
}

TEST_F(BlockSplitTest, AFailedSplitLeavesTheSourceInModelCoordinates)
{
    BlockSplitJob j = job(10);
    j.params.maxBlocks = 2; // the planner gives up after moving the mesh
    BlockSplitResult result;
    // At 10 triangles a block the sheet needs at least 80 blocks, so a limit of 2 cannot be met.
    // The failure must leave no block set behind and must still undo the move.
    EXPECT_TRUE(FAILED(runBlockSplitJob(j, mesh_.get(), nullptr, nullptr, 0, 0, 0, result)));
    EXPECT_FALSE(result.blocks);
    EXPECT_LT(largestMove(), 1e-5f);
    BlockSplitJob none{importTextureBlockParams(), model_, nullptr};
    EXPECT_EQ(E_INVALIDARG, runBlockSplitJob(none, mesh_.get(), nullptr, nullptr, 0, 0, 0, result));
}

TEST_F(BlockSplitTest, TheImportSplitNumbersItsPartsAcrossTheModel)
{
    Holder<IReconstruction> split;
    CountedBuffer<std::uint32_t> owned;
    // The import split takes the whole model instead of a mesh and numbers its parts from 0. The
    // owned counts come back in an optional last argument, left out in the null-output call below.
    ASSERT_EQ(S_OK, splitLargeImportedModel(150, cameras_.get(), model_.get(), split.put(), &owned));
    ASSERT_GE(split->getModelCount(), 6u);
    ASSERT_EQ(split->getModelCount(), owned.size());
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < split->getModelCount(); ++i) {
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, split->getModel(i, part.put()));
        EXPECT_EQ(std::int32_t(i), part->getPartIndex());
        total += owned[i];
    }
    EXPECT_EQ(2u * kGrid * kGrid, total);
    EXPECT_EQ(E_POINTER, splitLargeImportedModel(150, cameras_.get(), model_.get(), nullptr));
}

} // namespace
} // namespace vm
