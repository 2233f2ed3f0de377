/*
 * Checks atlas maps, which lay the texture pages of a part side by side in one UV plane, and
 * checkerboard textures painted over a model's pages. The atlas tests build a part map with
 * textureMap(), turn it into one label map and read points and triangles back through the map's
 * own arrays; a round trip then splits the atlas into pages again. Another test cuts a label map
 * down to a list of triangles and resizes the result. The last one compares single pixels of a
 * painted board, then tries models whose pages do not fit, are absent or have no coordinates.
 */
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/texturing/charts/atlas_uv_map.h"
#include "applications/texturing/charts/tests/textured_model.h"

#include <gtest/gtest.h>

#include <random>

namespace vm {
namespace {

using testing::TexturedPart;

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void function.
// After a failed creation the test goes on with whatever the holder contains.
Holder<IPartTextureMap> textureMap(const std::vector<TextureUv>& uvs, const std::vector<TextureTriangle>& tris,
                                   std::uint32_t firstPage = 0, std::uint32_t pageCount = 1)
{
    Holder<IPartTextureMap> map;
    EXPECT_EQ(S_OK, createTextureMapFrom(map.put(), std::uint32_t(uvs.size()), uvs.data(), std::uint32_t(tris.size()),
                                         tris.data(), 64, firstPage, pageCount));
    return map;
}

TEST(AtlasUvMap, ColumnsAreTheCeilingOfTheRoot)
{
    const std::uint32_t pages[] = {1, 2, 4, 5, 9, 10, 16, 17, 1u << 30, 0xFFFFFFFFu};
    // Five pages need 3 columns, as 2 * 2 = 4 is too few. The largest count needs 65536, since
    // 65535 squared is 4294836225, still below 0xFFFFFFFF; the square of 65536 no longer fits 32
    // bits.
    const std::uint32_t columns[] = {1, 2, 2, 3, 3, 4, 4, 5, 1u << 15, 65536};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(columns[k], atlasColumns(pages[k])) << pages[k];
}

TEST(AtlasUvMap, PlacesPagesInCellsWithVFlippedAndCoordinatesBelowOne)
{
    // Five pages: three columns; page 4 is cell (1, 1).
    const std::vector<TextureUv> uvs = {{0.25f, 0.75f}, {1.0f, 0.0f}, {0.5f, 1.0f}, {0.1f, 0.2f}};
    const std::vector<TextureTriangle> tris = {
        {4, {0, 1, 2}}, // page 4
        {2, {3, 3, 3}}, // three equal indices: three copies of point 3
        {7, {0, 1, 2}}, // a page past the count: collapsed on the first page's corner
    };
    Holder<IUvMap> atlas;
    // The map covers pages 2 to 4, and triangles name pages by absolute number, so page 4 goes to
    // column 4 % 3 = 1, row 4 / 3 = 1.
    ASSERT_EQ(S_OK, buildAtlasLabelMap(atlas.put(), 5, textureMap(uvs, tris, 2, 3).get()));
    std::uint32_t n = 0, tn = 0;
    UvPoint* p = nullptr;
    UvTriangle* t = nullptr;
    atlas->GetUvPoints(&n, &p);
    atlas->GetUvTriangles(&tn, &t);
    // The 4 source points stay in front, followed by 3 copies for the triangle of equal indices
    // and 3 for the one with the invalid page.
    ASSERT_EQ(10u, n);
    ASSERT_EQ(3u, tn);
    EXPECT_FLOAT_EQ(1.25f, p[0].u);
    EXPECT_FLOAT_EQ(1.25f, p[0].v); // 1 + (1 - 0.75)
    EXPECT_FLOAT_EQ(1.99999f, p[1].u); // u = 1 stays in its cell
    EXPECT_FLOAT_EQ(1.99999f, p[1].v); // v = 0 flips to 1, kept below it too
    EXPECT_FLOAT_EQ(1.0f, p[2].v);
    EXPECT_FLOAT_EQ(0.1f, p[3].u); // used by no valid triangle: page 0
    EXPECT_EQ(0u, t[0].index[0]);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(4u + k, t[1].index[k]);
        // The copies equal point 3 itself, so they are not shifted to the cell of page 2, which
        // would give u = 2.1.
        EXPECT_EQ(p[3].u, p[4 + k].u);
        EXPECT_EQ(7u + k, t[2].index[k]);
        EXPECT_EQ(2.0f, p[7 + k].u); // page 2 is cell (2, 0)
        EXPECT_EQ(0.0f, p[7 + k].v);
    }
    EXPECT_EQ(E_INVALIDARG, buildAtlasLabelMap(atlas.put(), 0, textureMap(uvs, tris).get()));
    EXPECT_EQ(E_INVALIDARG, buildAtlasLabelMap(atlas.put(), 5, nullptr));
}

TEST(AtlasUvMap, SplittingTheAtlasGivesTheCoordinatesBack)
{
    std::mt19937 random(7);
    // Staying off 0 and 1 keeps points clear of the cell borders, where the limit just below one
    // would alter a coordinate.
    std::uniform_real_distribution<float> unit(0.001f, 0.999f);
    std::vector<TextureUv> uvs;
    std::vector<TextureTriangle> tris;
    for (std::uint32_t k = 0; k < 60; ++k) {
        // Pages run 1, 2, 3, 4 and repeat. Since every triangle has three points of its own, no
        // point is claimed by two pages.
        const std::uint32_t page = 1 + k % 4;
        for (int c = 0; c < 3; ++c)
            uvs.push_back({unit(random), unit(random)});
        tris.push_back({page, {3 * k, 3 * k + 1, 3 * k + 2}});
    }
    Holder<IUvMap> atlas;
    ASSERT_EQ(S_OK, buildAtlasLabelMap(atlas.put(), 7, textureMap(uvs, tris, 1, 4).get()));
    Holder<IPartTextureMap> back;
    // The page count must match the one the atlas was built with, because it fixes the columns: 7
    // pages give 3, so page 4 is found in cell (1, 1). Pages 0, 5 and 6 are unused, and the result
    // starts at page 1 with 4 pages.
    ASSERT_EQ(S_OK, splitAtlasLabelMap(atlas.get(), 64, 7, back.put()));
    EXPECT_EQ(1u, back->getFirstPage());
    EXPECT_EQ(4u, back->getTexturePageCount());
    EXPECT_EQ(64u, back->getTexturePageSize());
    std::uint32_t n = 0, tn = 0;
    TextureUv* u = nullptr;
    TextureTriangle* t = nullptr;
    back->getUvs(&n, &u);
    back->getTriangleRecords(&tn, &t);
    ASSERT_EQ(uvs.size(), n);
    ASSERT_EQ(tris.size(), tn);
    for (std::uint32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(uvs[i].u, u[i].u, 2e-5) << i;
        EXPECT_NEAR(uvs[i].v, u[i].v, 2e-5) << i; // not mirrored
    }
    for (std::uint32_t k = 0; k < tn; ++k)
        EXPECT_EQ(tris[k].page, t[k].page) << k;
}

TEST(AtlasUvMap, SubMapsKeepTheBlockOrderAndRenumberPoints)
{
    Holder<IUvMap> source;
    ASSERT_EQ(S_OK, createUvMap(source.put(), 5, 3));
    UvPoint* p = nullptr;
    UvTriangle* t = nullptr;
    source->GetUvPoints(nullptr, &p);
    source->GetUvTriangles(nullptr, &t);
    for (int k = 0; k < 5; ++k)
        p[k] = {float(k), 0};
    t[0] = {{0, 1, 2}};
    t[1] = {{4, 3, 2}};
    t[2] = {{1, 2, 3}};
    const std::uint32_t list[2] = {1, 2};
    // The block's second array holds a triangle count that has to agree with the list: 2 matches,
    // 3 is refused below.
    const std::uint64_t claimed = 2, wrong = 3;
    Holder<ITwoArrayRecord> block, bad;
    ASSERT_EQ(S_OK, createTwoArrayRecordFrom(block.put(), 2, list, 1, &claimed));
    ASSERT_EQ(S_OK, createTwoArrayRecordFrom(bad.put(), 2, list, 1, &wrong));
    Holder<IUvMap> sub;
    ASSERT_EQ(S_OK, createUvMapSubset(sub.put(), source.get(), block.get()));
    std::uint32_t n = 0, tn = 0;
    UvPoint* sp = nullptr;
    UvTriangle* st = nullptr;
    sub->GetUvPoints(&n, &sp);
    sub->GetUvTriangles(&tn, &st);
    // Points are numbered by first use: {4, 3, 2} becomes {0, 1, 2}, then {1, 2, 3} becomes {3, 2,
    // 1}. Source point 0 is dropped.
    ASSERT_EQ(4u, n);
    ASSERT_EQ(2u, tn);
    EXPECT_EQ(4.0f, sp[0].u);
    EXPECT_EQ(1.0f, sp[3].u);
    EXPECT_EQ(3u, st[1].index[0]); // point 1, first used by the second triangle
    EXPECT_EQ(2u, st[1].index[1]);
    EXPECT_EQ(2u, st[0].index[2]);
    EXPECT_EQ(E_UNEXPECTED, createUvMapSubset(sub.put(), source.get(), bad.get()));

    // Resizing keeps the leading points and triangles.
    Holder<IUvMap> resized;
    ASSERT_EQ(S_OK, createUvMapSubset(resized.put(), source.get(), block.get()));
    // One call grows the points from 4 to 6 and cuts the triangles from 2 to 1. The array pointers
    // are fetched again afterwards, as the old ones may no longer hold.
    ASSERT_EQ(S_OK, resizeLabelMap(resized, 6, 1));
    resized->GetUvPoints(&n, &sp);
    resized->GetUvTriangles(&tn, &st);
    EXPECT_EQ(6u, n);
    EXPECT_EQ(1u, tn);
    EXPECT_EQ(4.0f, sp[0].u);
    EXPECT_EQ(2u, st[0].index[2]);
}

class CheckerboardTest : public testing::ModelStoreTest {};

TEST_F(CheckerboardTest, BoardsGoOnEveryPageOfTheSameSideOnly)
{
    CheckerboardImage board;
    ASSERT_EQ(S_OK, makeCheckerboard(board, 256, 64));
    EXPECT_EQ(0xFF000000u, board.pixels[0]);
    EXPECT_EQ(0xFFFFFFFFu, board.pixels[64]);
    // Row 64, column 64 is one square down and one across, so the colour is black again.
    EXPECT_EQ(0xFF000000u, board.pixels[64 * 256 + 64]);

    const TexturedPart part{{{0, 0}, {1, 0}, {0, 1}}, {{0, {0, 1, 2}}}, 0, 2};
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, testing::makeTexturedModel(cache_.get(), {part}, 2, 16, 16, model));
    ASSERT_EQ(S_OK, applyCheckerboardTextures(4, model.get()));
    Holder<ITexturePageTable> table;
    ASSERT_EQ(S_OK, model->getTexturePageTable(table.put()));
    // The part's triangle lies on page 0, yet page 1 must carry the board too.
    for (std::uint32_t k = 0; k < 2; ++k) {
        Holder<IRasterImage> page;
        ASSERT_EQ(S_OK, table->loadPage(0, k, page.put()));
        const auto* px = static_cast<const std::uint32_t*>(page->getPixels());
        EXPECT_EQ(0xFF000000u, px[0]);
        EXPECT_EQ(0xFFFFFFFFu, px[4]);
        EXPECT_EQ(0xFFFFFFFFu, px[16 * 4]);
    }

    // Pages smaller than the recorded side would be overrun: refused.
    Holder<IReconstruction> smaller;
    // A board of side 16 has 256 pixels, a page of side 8 just 64.
    ASSERT_EQ(S_OK, testing::makeTexturedModel(cache_.get(), {part}, 2, 8, 16, smaller));
    EXPECT_EQ(E_UNEXPECTED, applyCheckerboardTextures(4, smaller.get()));
    // No pages: nothing to do.
    Holder<IReconstruction> bare;
    ASSERT_EQ(S_OK, testing::makeTexturedModel(cache_.get(), {part}, 0, 0, 16, bare));
    EXPECT_EQ(S_OK, applyCheckerboardTextures(4, bare.get()));
    Holder<ITexturePageTable> none;
    ASSERT_EQ(S_OK, bare->getTexturePageTable(none.put()));
    EXPECT_EQ(0u, none->getPageCount());
    // Part 0 without coordinates, square 0, no model.
    Holder<IReconstruction> plain;
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), plain.put()));
    EXPECT_EQ(E_UNEXPECTED, applyCheckerboardTextures(4, plain.get()));
    EXPECT_EQ(E_INVALIDARG, applyCheckerboardTextures(0, model.get()));
    EXPECT_EQ(E_INVALIDARG, applyCheckerboardTextures(4, nullptr));
}

} // namespace
} // namespace vm
