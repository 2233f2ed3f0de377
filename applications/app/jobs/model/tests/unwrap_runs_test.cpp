// The unwrap by style over a small model: the count fit keeps one page of
// a fitted side, the fixed style one unwrap at its texel size, and bad
// styles and figures are refused before anything is unwrapped.
#include "applications/app/jobs/model/unwrap_runs.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/image/raster_image.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

// Builds its model through the store's own calls, so the runs under test load and save real parts.
// A test must call makeTerrain before it uses model_, which is empty until then.
class UnwrapRunsTest : public testing::ModelStoreTest {
protected:
    // A wavy terrain of n x n squares over [0, 1]^2 in one part.
    void makeTerrain(int n)
    {
        ASSERT_EQ(createReconstructionForImport(cache_.get(), model_.put()), S_OK);
        IModelData* data = queryModelData(model_.get());
        ASSERT_TRUE(data);
        const double origin[3] = {0, 0, 0};
        // Squares share their corners, so n = 20 gives 21 * 21 = 441 vertices and 2 * 400 = 800
        // triangles.
        const auto v = std::uint32_t((n + 1) * (n + 1));
        const auto t = std::uint32_t(2 * n * n);
        Holder<IPartMesh> mesh;
        ASSERT_EQ(allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0),
                  S_OK);
        Float4* positions = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout vl{};
        MeshTriangle* triangles = nullptr;
        TriangleLayout tl{};
        // The arrays belong to the mesh and are filled in place, so the pointers are used only
        // while the mesh is held.
        ASSERT_EQ(mesh->getVertexArrays(&positions, &records, &vl), S_OK);
        ASSERT_EQ(mesh->getTriangleArray(&triangles, &tl), S_OK);
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                const float x = float(i) / n, y = float(j) / n;
                positions[i * (n + 1) + j] = {x, y, 0.05f * std::sin(9.0f * x) * std::cos(7.0f * y), 1.0f};
                records[i * (n + 1) + j] = {1, std::uint32_t(i * (n + 1) + j), 0};
            }
        std::uint32_t k = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // Corner a is at (i, j), b is one step on in x, and a + 1 is one step on in y.
                // Both triangles share the diagonal from a to b + 1 and turn the same way, so the
                // surface has one consistent front. For n = 20 the first square gives {0, 21, 22}
                // and {0, 22, 1}.
                const std::uint32_t a = i * (n + 1) + j, b = a + n + 1;
                triangles[k++] = {{a, b, b + 1}};
                triangles[k++] = {{a, b + 1, a + 1}};
            }
        PartBox bounds{};
        // The bounds are computed from the positions, so this has to follow the loops that fill
        // them; the object and its stored mesh then use the same box.
        ASSERT_EQ(data->computeRotatedBounds(mesh.get(), &bounds), S_OK);
        Holder<IModelObject> object;
        ASSERT_EQ(createModelObject(0, bounds, origin, cache_.get(), object.put()), S_OK);
        ASSERT_EQ(queryModelPart(object.get())->storeMesh(bounds, mesh.get()), S_OK);
        ASSERT_EQ(data->addModel(object.get()), S_OK);
        // The part is added with its mesh already stored, and the count is refreshed last so that
        // it includes the part.
        ASSERT_EQ(data->recountModels(), S_OK);
    }

    Holder<IReconstruction> model_;
};

TEST_F(UnwrapRunsTest, CountFitKeepsOnePageOfAFittedSide)
{
    makeTerrain(20);
    UnwrapSettings settings; // style 0, one page, side 8192
    // About 1.02 square units at 1/1000 units per texel: a 2048 page holds it.
    const UnwrapModelFigures figures{1.02, 0.05, 0.001};
    UnwrapRunResult result;
    ASSERT_EQ(S_OK, runUnwrapStyle(settings, figures, model_.get(), nullptr, nullptr, &result));
    EXPECT_EQ(1u, result.layout.count);
    // The bare area is 1,020,000 texels, which a 1024 page could just hold with its 1,048,576. The
    // side of 2048 shows that the fit allows for space lost in packing.
    EXPECT_EQ(2048u, result.layout.side);
    EXPECT_EQ(1u, result.textures);
    // The result's figures are checked against the model itself, here its page count and below the
    // page size in the part's stored map.
    EXPECT_EQ(1u, countModelTexturePages(model_.get()));
    EXPECT_GT(result.texelSize, 0.0);
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, model_->getModel(0, part.put()));
    Holder<IPartTextureMap> map;
    ASSERT_EQ(S_OK, part->loadTextureMap(map.put()));
    EXPECT_EQ(2048u, map->getLayout().pageSize);
}

TEST_F(UnwrapRunsTest, FixedStyleUnwrapsOnceAtItsChoice)
{
    makeTerrain(20);
    UnwrapSettings settings;
    settings.style = UWS_FIXED_TEXEL_SIZE;
    // The custom choice makes fixedTexelSize count, so the optimum of 0.001 in the figures is not
    // used.
    settings.fixedTexelSizeType = UWFTST_CUSTOM;
    settings.fixedTexelSize = 0.004;
    settings.maxTextureSide = 256;
    const UnwrapModelFigures figures{1.02, 0.05, 0.001};
    UnwrapRunResult result;
    ASSERT_EQ(S_OK, runUnwrapStyle(settings, figures, model_.get(), nullptr, nullptr, &result));
    EXPECT_FLOAT_EQ(0.004f, static_cast<float>(result.texelSize));
    // The default limit of one page does not bind this style: the texel size is kept and the page
    // count follows from it.
    EXPECT_GT(result.textures, 1u); // 250 x 250 texels do not fit one 256 page with gutters
}

TEST_F(UnwrapRunsTest, BadStyleOrFiguresAreRefusedAndTheModelStaysUntextured)
{
    makeTerrain(4);
    struct Case {
        std::uint32_t style;
        UnwrapModelFigures figures;
    };
    // The last two rows have a valid style but no usable figures: first a texel size of 0, by
    // which an area cannot be divided, then an area of 0.
    const Case cases[] = {
        {3, {1.0, 0.05, 0.001}},
        {0xFFFFFFFFu, {1.0, 0.05, 0.001}}, // a style of -1 read by a signed getter
        {0, {1.0, 0.05, 0.0}},
        {0, {0.0, 0.05, 0.001}},
    };
    for (const Case& c : cases) {
        UnwrapSettings settings;
        settings.style = c.style;
        UnwrapRunResult result;
        EXPECT_EQ(E_INVALIDARG, runUnwrapStyle(settings, c.figures, model_.get(), nullptr, nullptr, &result))
            << c.style;
    }
    // All rows share one model, so this single check after the loop covers every refused run.
    EXPECT_EQ(0u, countModelTexturePages(model_.get()));
    UnwrapRunResult result;
    EXPECT_EQ(E_INVALIDARG, runUnwrapStyle(UnwrapSettings{}, {1.0, 0.05, 0.001}, nullptr, nullptr, nullptr, &result));
}

TEST_F(UnwrapRunsTest, CheckerboardPagesReplaceTheModelsPages)
{
    makeTerrain(4);
    ASSERT_EQ(S_OK, storeCheckerboardPages(model_.get(), 64, 3));
    // Fewer and smaller pages than the first call, so a page left over would show in the count or
    // the size.
    ASSERT_EQ(S_OK, storeCheckerboardPages(model_.get(), 32, 2)); // a second unwrap starts afresh
    Holder<ITexturePageTable> table;
    ASSERT_EQ(S_OK, model_->getTexturePageTable(table.put()));
    EXPECT_EQ(1u, table->getLayerCount());
    EXPECT_EQ(2u, table->getPageCount());
    EXPECT_EQ(32u, table->getPageSize());
    for (std::uint32_t page = 0; page < 2; ++page) {
        Holder<IRasterImage> image;
        ASSERT_EQ(S_OK, table->loadPage(0, page, image.put()));
        // Has to hold before the pixels are read, as the index below takes 32 pixels to a row.
        ASSERT_EQ(32u, image->getWidth());
        const auto* pixels = static_cast<const std::uint32_t*>(image->getPixels());
        // Mismatches are added up so that a bad page gives one failure with a count, not up to
        // 1024 messages.
        int wrong = 0;
        for (std::uint32_t y = 0; y < 32; ++y)
            for (std::uint32_t x = 0; x < 32; ++x)
                wrong += pixels[y * 32 + x] != unwrapCheckerboardPixel(x, y);
        EXPECT_EQ(0, wrong) << page;
    }
    EXPECT_EQ(E_INVALIDARG, storeCheckerboardPages(model_.get(), 0, 1));
    // 32768 is twice 16384, the largest side to which the unwrap settings are clamped.
    EXPECT_EQ(E_INVALIDARG, storeCheckerboardPages(model_.get(), 32768, 1));
    EXPECT_EQ(E_INVALIDARG, storeCheckerboardPages(nullptr, 32, 1));
}

} // namespace
} // namespace vm
