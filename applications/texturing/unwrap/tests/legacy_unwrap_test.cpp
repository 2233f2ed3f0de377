/*
 * Checks the legacy unwrap from its page arithmetic up to whole runs on a stored model. The layout
 * and option tests call plain functions with fixed numbers and need no model. The run tests share
 * a fixture that builds a wavy terrain in several parts, lets the unwrap replace coordinates and
 * pages, then reads both back through the model. The terrain has to exist before a grey page is
 * added, since the page table is taken from the model. Cancellation comes from a callback that
 * counts how often it is asked.
 */
#include "applications/texturing/unwrap/legacy_unwrap.h"

#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/image/raster_image.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

// The rows fit these relations: a tile is twice the gutter, or 1 texel for gutter 0; the tile
// count is the side divided by the tile, rounded down; uvFactor is unit / tileSize and
// placementScale its inverse. Gutter 3 on side 256 gives tiles of 6, 256 / 6 = 42 per side, 2 / 6
// = 1/3 and 6 / 2 = 3.
TEST(LegacyUnwrapLayout, TilesAreWholeOnThePage)
{
    struct Case {
        std::uint32_t side;
        std::int32_t gutter;
        std::uint32_t tileSize, tilesPerSide, unit;
        float uvFactor, placementScale;
    };
    const Case cases[] = {
        {8192, 2, 4, 2048, 2, 0.5f, 2.0f},
        {256, 0, 1, 256, 1, 1.0f, 1.0f},
        {256, 1, 2, 128, 2, 1.0f, 1.0f},
        {256, 3, 6, 42, 2, 1.0f / 3.0f, 3.0f},
        // 1001 = 250 x 4 + 1: the last, partial tile is left out.
        {1001, 2, 4, 250, 2, 0.5f, 2.0f},
        {1001, 4, 8, 125, 2, 0.25f, 4.0f},
        {5, 2, 4, 1, 2, 0.5f, 2.0f},
    };
    for (const Case& c : cases) {
        // Side and gutter in one number name the failing row: 25603 is side 256 with gutter 3.
        SCOPED_TRACE(c.side * 100 + c.gutter);
        LegacyTileLayout layout{};
        ASSERT_EQ(makeLegacyTileLayout(c.side, c.gutter, &layout), S_OK);
        EXPECT_EQ(layout.tileSize, c.tileSize);
        EXPECT_EQ(layout.tilesPerSide, c.tilesPerSide);
        EXPECT_LE(layout.tilesPerSide * layout.tileSize, c.side);
        EXPECT_EQ(layout.unit, c.unit);
        EXPECT_EQ(layout.uvFactor, c.uvFactor);
        EXPECT_EQ(layout.placementScale, c.placementScale);
    }
    LegacyTileLayout layout{};
    // A side of exactly one tile is refused, although side 5, which also holds a single tile of 4,
    // is accepted above. A negative gutter is refused too.
    EXPECT_EQ(makeLegacyTileLayout(4, 2, &layout), E_INVALIDARG);
    EXPECT_EQ(makeLegacyTileLayout(256, -1, &layout), E_INVALIDARG);
}

// The chart limit is a quarter of the page side in model units: 1024 x 0.01 x 0.25 = 2.56. The
// small island area is 1024 texels of that size: 0.01 x 0.01 x 1024 = 0.1024.
TEST(LegacyUnwrapLayout, OptionsUseAQuarterPageAndTheSmallestTexel)
{
    const UnwrapParameters fixed{1e30f, 1024, 2, 0.0f, 0.0f, 0.01f, false};
    const UnwrapOptions o = makeLegacyUnwrapOptions(fixed);
    EXPECT_FLOAT_EQ(o.maxChartWidth, 1024 * 0.01f * 0.25f);
    EXPECT_FLOAT_EQ(o.maxChartHeight, o.maxChartWidth);
    EXPECT_FLOAT_EQ(o.smallIslandArea, 0.01f * 0.01f * 1024);
    EXPECT_EQ(o.islandTriangleLimit, 8);
    // With the last flag set, the fourth value, 0.002, replaces the sixth, 0.01, as the texel
    // size, so the chart limit falls to 0.512. The larger 0.05 beside it must not be picked.
    const UnwrapParameters adaptive{1e30f, 1024, 2, 0.002f, 0.05f, 0.01f, true};
    const UnwrapOptions a = makeLegacyUnwrapOptions(adaptive);
    EXPECT_FLOAT_EQ(a.maxChartWidth, 1024 * 0.002f * 0.25f);
    EXPECT_FLOAT_EQ(a.smallIslandArea, 0.002f * 0.002f * 1024);
}

// A progress sink that requests cancellation from the from_-th query on and keeps doing so. Its
// other methods report success or do nothing, so IsCancelled is its only way to stop a run.
class CancelAfter final : public ComObject<CancelAfter, IProgressReportCallback> {
public:
    HRESULT init(int from)
    {
        from_ = from;
        return S_OK;
    }
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    // The count goes up before the comparison, so from_ = 1 cancels on the very first query. It is
    // never reset, which is why each run needs a new object.
    bool IsCancelled() override { return ++queries_ >= from_; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }

private:
    int from_ = 1;
    int queries_ = 0;
};

// The tests' model, with its page table and writer. model_ is set by makeTerrain; table_ and
// writer_ stay empty until addGreyPage or the test itself fetches them.
class LegacyUnwrapTest : public testing::ModelStoreTest {
protected:
    // A wavy terrain of n x n squares over [0, 1]^2, cut into `parts`
    // slices along x (each slice with its own vertices).
    void makeTerrain(int n, int parts)
    {
        ASSERT_EQ(createReconstructionForImport(cache_.get(), model_.put()), S_OK);
        IModelData* data = queryModelData(model_.get());
        ASSERT_TRUE(data);
        const double origin[3] = {0, 0, 0};
        for (int p = 0; p < parts; ++p) {
            // Integer bounds leave no gap between slices: n = 30 in 3 parts gives columns 0-10,
            // 10-20 and 20-30. The border column is stored in both neighbours, so a slice has 11
            // columns, 11 x 31 = 341 vertices and 2 x 10 x 30 = 600 triangles.
            const int c0 = n * p / parts, c1 = n * (p + 1) / parts;
            const int columns = c1 - c0 + 1;
            const auto v = std::uint32_t(columns * (n + 1));
            const auto t = std::uint32_t(2 * (c1 - c0) * n);
            Holder<IPartMesh> mesh;
            ASSERT_EQ(allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0),
                      S_OK);
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout vl{};
            MeshTriangle* triangles = nullptr;
            TriangleLayout tl{};
            ASSERT_EQ(mesh->getVertexArrays(&positions, &records, &vl), S_OK);
            ASSERT_EQ(mesh->getTriangleArray(&triangles, &tl), S_OK);
            for (int i = 0; i < columns; ++i)
                for (int j = 0; j <= n; ++j) {
                    // x counts from the start of the whole terrain, not of the slice, so the
                    // border vertices of two neighbours coincide in position and height.
                    const float x = float(c0 + i) / n, y = float(j) / n;
                    positions[i * (n + 1) + j] = {x, y, 0.05f * std::sin(9.0f * x) * std::cos(7.0f * y), 1.0f};
                    records[i * (n + 1) + j] = {1, std::uint32_t(i * (n + 1) + j), 0};
                }
            std::uint32_t k = 0;
            for (int i = 0; i + 1 < columns; ++i)
                for (int j = 0; j < n; ++j) {
                    // Vertices run along y first, so the next column is n + 1 further on. For n =
                    // 30 the first square has a = 0 and b = 31 and gives triangles (0, 31, 32) and
                    // (0, 32, 1), both wound the same way.
                    const std::uint32_t a = i * (n + 1) + j, b = a + n + 1;
                    triangles[k++] = {{a, b, b + 1}};
                    triangles[k++] = {{a, b + 1, a + 1}};
                }
            // The bounds are computed from the mesh, so its positions must be filled in by now;
            // the same box then goes to the part and to its stored mesh.
            PartBox bounds{};
            ASSERT_EQ(data->computeRotatedBounds(mesh.get(), &bounds), S_OK);
            Holder<IModelObject> object;
            ASSERT_EQ(createModelObject(p, bounds, origin, cache_.get(), object.put()), S_OK);
            ASSERT_EQ(queryModelPart(object.get())->storeMesh(bounds, mesh.get()), S_OK);
            ASSERT_EQ(data->addModel(object.get()), S_OK);
        }
        ASSERT_EQ(data->recountModels(), S_OK);
    }

    // One grey page of the given side, as a model textured before.
    void addGreyPage(std::uint32_t side)
    {
        ASSERT_EQ(model_->getTexturePageTable(table_.put()), S_OK);
        ASSERT_EQ(table_.queryTo(writer_), S_OK);
        ASSERT_EQ(writer_->addLayer(0x100000000ull), S_OK);
        Holder<IRasterImage> image;
        ASSERT_EQ(makeRgba8Image(image.put(), side, side), S_OK);
        auto* pixels = static_cast<std::uint32_t*>(image->getPixels());
        // Opaque mid grey is neither of the two checkerboard colours, so a page left over from
        // before the run cannot pass for a new one.
        std::fill_n(pixels, std::size_t(side) * side, 0xFF808080u);
        ASSERT_EQ(writer_->storePage(0, 0, image.get()), S_OK);
    }

    std::uint32_t pixelOf(std::uint32_t page, std::uint32_t row, std::uint32_t column)
    {
        Holder<IRasterImage> image;
        EXPECT_EQ(table_->loadPage(0, page, image.put()), S_OK);
        // EXPECT does not leave the function, so a failed load arrives here with no image. The 0
        // returned has zero alpha and matches neither opaque colour the tests expect.
        if (!image)
            return 0;
        return static_cast<const std::uint32_t*>(image->getPixels())[row * image->getWidth() + column];
    }

    // Every part's map: UVs on the page, triangles on its part's pages.
    void expectMapsOnPages(std::uint32_t pages)
    {
        for (std::uint32_t i = 0; i < model_->getModelCount(); ++i) {
            SCOPED_TRACE(i);
            Holder<IModelObject> part;
            ASSERT_EQ(model_->getModel(i, part.put()), S_OK);
            Holder<IPartTextureMap> map;
            ASSERT_EQ(part->loadTextureMap(map.put()), S_OK);
            ASSERT_TRUE(map);
            std::uint32_t uvCount = 0, triangleCount = 0;
            TextureUv* uvs = nullptr;
            TextureTriangle* records = nullptr;
            ASSERT_EQ(map->getUvs(&uvCount, &uvs), S_OK);
            ASSERT_EQ(map->getTriangleRecords(&triangleCount, &records), S_OK);
            const TextureMapLayout layout = map->getLayout();
            // A part owns the half-open page range from firstPage to firstPage + pageCount, which
            // must end within the model's pages. The triangle check below uses the same range, so
            // a triangle without a page in it fails.
            EXPECT_LE(layout.firstPage + layout.pageCount, pages);
            for (std::uint32_t k = 0; k < uvCount; ++k) {
                EXPECT_GE(uvs[k].u, 0.0f);
                EXPECT_LE(uvs[k].u, 1.0f);
                EXPECT_GE(uvs[k].v, 0.0f);
                EXPECT_LE(uvs[k].v, 1.0f);
            }
            for (std::uint32_t t = 0; t < triangleCount; ++t) {
                EXPECT_GE(records[t].page, layout.firstPage);
                EXPECT_LT(records[t].page, layout.firstPage + layout.pageCount);
            }
        }
    }

    Holder<IReconstruction> model_;
    Holder<ITexturePageTable> table_;
    Holder<ITexturePageWriter> writer_;
};

TEST_F(LegacyUnwrapTest, EveryPageGetsACheckerboardAndEveryTriangleAPlace)
{
    makeTerrain(30, 3);
    addGreyPage(128);
    LegacyUnwrapResult result{};
    // Side 129 = 32 tiles of 4 and one texel: nothing may reach past the
    // whole tiles. The grey page of 128 is replaced.
    ASSERT_EQ(
        unwrapLegacyFromParameters({1e30f, 129, 2, 0.0f, 0.0f, 0.003f, false}, model_.get(), nullptr, nullptr, &result),
        S_OK);
    // table_ was fetched before the run and still shows the new size, so the run has to update the
    // model's existing table.
    EXPECT_EQ(table_->getPageSize(), 129u);
    // The terrain covers at least 1 / 0.003^2, about 111000 texels, and a page has 129 x 129 =
    // 16641, so one page cannot hold it at this texel size.
    EXPECT_GE(result.pageCount, 2u);
    EXPECT_EQ(table_->getPageCount(), result.pageCount);
    EXPECT_EQ(model_->getCalculationRecord()->durations[9], result.seconds);
    // Covered texels lie inside used tiles, so their share can at most equal the tiles' share,
    // which in turn is at most the whole page.
    EXPECT_GT(result.coveredTexelShare, 0.0);
    EXPECT_LE(result.coveredTexelShare, result.usedTileShare);
    EXPECT_LE(result.usedTileShare, 1.0);
    for (std::uint32_t p = 0; p < result.pageCount; ++p) {
        // The samples fit squares of 8 texels: (0, 8) is one square to the right and white, while
        // (9, 9) is one step along both axes and black again.
        EXPECT_EQ(pixelOf(p, 0, 0), 0xFF000000u);
        EXPECT_EQ(pixelOf(p, 0, 8), 0xFFFFFFFFu);
        EXPECT_EQ(pixelOf(p, 9, 9), 0xFF000000u);
    }
    expectMapsOnPages(result.pageCount);
}

// A run that fails or is cancelled leaves the model as it was: the parts
// keep their coordinates and the model its pages.
TEST_F(LegacyUnwrapTest, AFailedRunKeepsCoordinatesAndTextures)
{
    makeTerrain(30, 3);
    LegacyUnwrapResult first{};
    ASSERT_EQ(
        unwrapLegacyFromParameters({1e30f, 128, 1, 0.0f, 0.0f, 0.003f, false}, model_.get(), nullptr, nullptr, &first),
        S_OK);
    ASSERT_EQ(model_->getTexturePageTable(table_.put()), S_OK);
    const std::uint32_t pages = table_->getPageCount();
    ASSERT_EQ(pages, first.pageCount);
    // The runs stop at different depths, and each starts from what the previous one left, so
    // damage would carry on into later checks. from = 8 also needs a run that asks at least eight
    // times; otherwise it would finish with S_OK instead of E_ABORT.
    for (int from : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE(from);
        Holder<IProgressReportCallback> cancel;
        ASSERT_EQ((createObject<IProgressReportCallback, CancelAfter>(cancel.put(), from)), S_OK);
        LegacyUnwrapResult result{};
        // A finer texel needs more pages than the model has.
        EXPECT_EQ(unwrapLegacyFromParameters({1e30f, 128, 1, 0.0f, 0.0f, 0.0015f, false}, model_.get(), nullptr,
                                             cancel.get(), &result),
                  E_ABORT);
        EXPECT_EQ(table_->getPageCount(), pages);
        expectMapsOnPages(pages);
        // The last page must still load and keep its black first square, which a matching page
        // count alone would not show.
        EXPECT_EQ(pixelOf(pages - 1, 0, 0), 0xFF000000u);
    }
}

} // namespace
} // namespace vm
