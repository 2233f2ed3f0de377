/*
 * Checks the ortho calculation in layers: the tile plan and memory cost as plain arithmetic, then
 * the loading of parts, the drawing of one tile, and whole projections read back as pixels. Most
 * tests draw the same sloping plane, whose height and colours are linear in x and y, so the
 * expected value of a pixel follows from its position alone. The fixture sets a small physical
 * memory size, which forces even modest frames to be split into several tiles. CountingSink
 * records what the calculation reports and can cancel it.
 */
#include "applications/ortho/ortho_calculation.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/modelstore/testing/stored_test_part.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/document/ortho/ortho_raster_source.h"
#include "platform/physical_memory.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace vm {
namespace {

using testing::ModelStoreTest;

// Records the stages and every progress report; cancels from the n-th
// report on when asked.
class CountingSink final : public ComObject<CountingSink, IProgressReportCallback> {
public:
    // Uses EXPECT_EQ because the ASSERT macros cannot be used in a function that returns a value.
    static Holder<CountingSink> make()
    {
        Holder<CountingSink> sink;
        EXPECT_EQ(S_OK, (createObject<CountingSink, CountingSink>(sink.put())));
        return sink;
    }

    void BeginStage(std::uint32_t code, float) override
    {
        // Reports arrive from several drawing threads, and the vectors cannot take concurrent
        // insertions.
        std::lock_guard<std::mutex> guard(lock);
        stages.push_back(code);
    }
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back({done, total});
        // The flag stays set once raised. Later reports are refused as well, and code that polls
        // IsCancelled sees the same answer.
        if (cancelAfter && reports.size() >= cancelAfter)
            cancelled = true;
        return cancelled ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }

    std::mutex lock;
    std::vector<std::uint32_t> stages;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
    // Number of reports after which to cancel, counting the current one; 0 lets the work finish.
    std::size_t cancelAfter = 0;
    bool cancelled = false;
};

TEST(OrthoTilePlanTest, TileGridFollowsTheMemory)
{
    struct Case {
        std::uint64_t memory;
        std::uint32_t width, height;
        std::uint64_t budget;
        std::uint32_t side, tileWidth, tileHeight, across, down;
    };
    // The tile sizes are a whole quotient plus one: 40000 rows need three tiles of at most 17078,
    // and 40000 / 3 = 13333 gives 13334. In the last case a side of 1 asks for 20 tiles of 20 / 20
    // + 1 = 2 pixels, of which 10 already cover the frame.
    const Case cases[] = {
        // q = 3.5e9 above 4e9 bytes: budget 3q, s = 17078.
        {16000000000ull, 10000, 40000, 10500000000ull, 17078, 10001, 13334, 1, 3},
        // Exactly 4e9: q = P / 4, budget 2q, s = 9128; narrower frames get
        // one tile a side of the frame + 1.
        {4000000000ull, 5000, 16, 2000000000ull, 9128, 5001, 17, 1, 1},
        // q = 1e6: s = 288, 600 = 3 x 200.
        {4000000, 600, 601, 2000000, 288, 201, 201, 3, 3},
        // A memory too small for a one-pixel tile side still tiles.
        {4, 20, 20, 2, 1, 2, 2, 10, 10},
    };
    for (const Case& c : cases) {
        const OrthoTilePlan plan = planOrthoTiles(c.memory, c.width, c.height);
        EXPECT_EQ(plan.partBudget, c.budget) << c.memory;
        EXPECT_EQ(plan.tileSide, c.side) << c.memory;
        EXPECT_EQ(plan.tileWidth, c.tileWidth) << c.memory;
        EXPECT_EQ(plan.tileHeight, c.tileHeight) << c.memory;
        EXPECT_EQ(plan.tilesAcross, c.across) << c.memory;
        EXPECT_EQ(plan.tilesDown, c.down) << c.memory;
    }
}

TEST(OrthoPartCostTest, ColouringModeChoosesTexturesOrColours)
{
    // The slack counts as well as the used entries: 12 vertices of 16 bytes and 6 triangles of 12
    // bytes make 192 + 72 = 264 bytes. Mode 0 adds the texture map, for 70264; mode 1 adds the
    // colours, for 1264. Without a map, mode 0 costs the same as mode 1.
    ModelPartInfo info{};
    info.vertexCount = 10;
    info.vertexSlack = 2;
    info.triangleCount = 5;
    info.triangleSlack = 1;
    info.colourMemoryBytes = 1000;
    info.textureMapMemoryBytes = 70000;
    info.hasTextureMap = 1;
    EXPECT_EQ(orthoPartCost(info, 0), 16u * 12 + 12u * 6 + 70000);
    EXPECT_EQ(orthoPartCost(info, 1), 16u * 12 + 12u * 6 + 1000);
    info.hasTextureMap = 0;
    EXPECT_EQ(orthoPartCost(info, 0), 16u * 12 + 12u * 6 + 1000);
}

// The plane z = 0.1 x + 0.2 y + 0.5 over [0, 10]^2 as a grid of n x n squares
// with the affine colours (10 x + 50, 5 y + 60, 100), less the square at
// (hole, hole); optionally split into two parts at x = 5.
class OrthoCalculationTest : public ModelStoreTest {
protected:
    static constexpr std::uint32_t kGrid = 10;
    static constexpr int kHole = 3;

    // Runs from 0.5 at (0, 0) to 3.5 at (10, 10), well inside the depth range of -5 to 5 that
    // input() sets up.
    static double height(double x, double y) { return 0.1 * x + 0.2 * y + 0.5; }

    void SetUp() override
    {
        ModelStoreTest::SetUp();
        // By the plan tested above, this memory limits a tile side to 288 pixels, so 600 pixels
        // split into 3 tiles and 300 into 2.
        vm::testing::setPhysicalMemoryBytes(4000000);
    }
    void TearDown() override
    {
        // Withdraws the small memory size so that it does not carry over into later tests of the
        // same process.
        vm::testing::setPhysicalMemoryBytes(0);
        // The model was created on the cache of the base fixture, so it is released before the
        // base tears down.
        model_.reset();
        ModelStoreTest::TearDown();
    }

    void makePlane(bool twoParts)
    {
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_.queryTo(data));
        const int pieces = twoParts ? 2 : 1;
        for (int piece = 0; piece < pieces; ++piece) {
            // Two pieces cover x from 0 to 5 and from 5 to 10. Both hold the vertices at x = 5, so
            // the seam has no gap.
            const std::uint32_t x0 = twoParts ? piece * kGrid / 2 : 0;
            const std::uint32_t x1 = twoParts ? x0 + kGrid / 2 : kGrid;
            std::vector<Float4> positions, colours;
            std::vector<std::uint32_t> keys, triangles;
            for (std::uint32_t y = 0; y <= kGrid; ++y)
                for (std::uint32_t x = x0; x <= x1; ++x) {
                    positions.push_back({float(x), float(y), float(height(x, y)), 1});
                    // The first two channels reach at most 150 and 110, so no colour is cut off at
                    // 255.
                    colours.push_back({10.0f * x + 50, 5.0f * y + 60, 100, 255});
                    // Depends on the position in the whole grid and not on the piece, so a seam
                    // vertex has the same key in both parts: (5, 3) is 305 in each. With x at most
                    // 10, no two positions share a key.
                    keys.push_back(y * 100 + x);
                }
            const std::uint32_t across = x1 - x0 + 1;
            for (std::uint32_t y = 0; y < kGrid; ++y)
                for (std::uint32_t x = 0; x + 1 < across; ++x) {
                    // x counts within the piece, so x0 is added to find the hole's column. When
                    // split, the hole lies in the left part.
                    if (int(x + x0) == kHole && int(y) == kHole)
                        continue;
                    // Indices into this piece's own vertices, row by row. With 11 vertices across,
                    // the square at (1, 2) has a = 23, b = 24, c = 35 and d = 34, and its two
                    // triangles share the diagonal from a to c.
                    const std::uint32_t a = y * across + x, b = a + 1, c = a + across + 1, d = a + across;
                    triangles.insert(triangles.end(), {a, b, c, a, c, d});
                }
            // The box reaches half a unit past the piece on both sides in x, so the boxes of two
            // pieces overlap between 4.5 and 5.5 and the seam vertices lie inside both.
            const PartBox region{{float(x0) - 0.5f, -1, -1, 0}, {float(x1) + 0.5f, 11, 11, 0}};
            ASSERT_EQ(S_OK, vm::testing::addStoredTestPart(data.get(), cache_.get(), piece, positions, keys,
                                                           std::uint32_t(positions.size()), triangles, colours.data(),
                                                           region));
        }
        // Run once, after the last part has been added to the model.
        ASSERT_EQ(S_OK, data->recountModels());
    }

    // Looking down z over [−1, 11] x [−1, 11], `size` pixels a side, depth
    // 10 about z = 0 (rows: x, −y, z).
    static OrthoCalculationInput input(std::uint32_t size)
    {
        OrthoCalculationInput in{};
        const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
        // The negative y in the second row makes y fall as the image row grows, so row 0 is at y =
        // 11. Twelve units spread over the frame make a pixel of 0.02 at size 600.
        buildOrthoFrame({5, 5, 0}, rows, size, size, 12.0 / size, 12.0 / size, in.frame);
        in.frame.width = size;
        in.frame.height = size;
        in.frame.depth = 10;
        in.trailing = 0xFFFFFFFFu;
        in.rotation = Matrix3::identity();
        in.modelSimilarity = SimilarityTransform::identity();
        in.partSimilarity = SimilarityTransform::identity();
        // Mode 1 draws from the vertex colours, which is what the plane has.
        in.colouringMode = 1;
        in.colourAndDepth = 1;
        return in;
    }

    // T must be a 4-byte type, because the row stride and the buffer size are computed with 4
    // bytes a pixel: float for depth, a 32-bit word for colour.
    template <class T>
    static std::vector<T> layerPixels(IOrthoProjection* projection, bool colour)
    {
        Holder<IWICBitmapSource> source;
        EXPECT_EQ(S_OK, colour ? createOrthoColorSource(projection, source.put())
                               : createOrthoDepthSource(projection, source.put()));
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(S_OK, source->GetSize(&w, &h));
        std::vector<T> pixels(std::size_t(w) * h);
        EXPECT_EQ(S_OK, source->CopyPixels(nullptr, w * 4, std::uint32_t(pixels.size() * 4),
                                           reinterpret_cast<std::uint8_t*>(pixels.data())));
        return pixels;
    }

    Holder<IReconstruction> model_;
};

// Depth holds the frame depth coordinate (height − box centre), colours the
// interpolated vertex colours; the hole and the margin stay empty; every
// tile stores only its own extent.
TEST_F(OrthoCalculationTest, TilesHoldTheSurfaceAtItsHeight)
{
    // Two parts, so that the seam at x = 5 is among the pixels compared.
    makePlane(true);
    const std::uint32_t size = 600;
    Holder<IOrthoProjection> projection;
    ASSERT_EQ(S_OK, calculateOrthoProjection(input(size), model_.get(), cache_.get(), nullptr, projection.put()));
    Holder<IOrthoTileGrid> grid;
    ASSERT_EQ(S_OK, projection.queryTo(grid));
    ASSERT_EQ(grid->GetTilesAcross(), 3u);
    ASSERT_EQ(grid->GetTilesDown(), 3u);
    ASSERT_EQ(grid->GetTileWidth(), 201u);
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < 3; ++c) {
            Holder<IOrthoImageLayer> layer;
            ASSERT_EQ(S_OK, grid->GetTileDepthLayer(c, r, layer.put()));
            // The first two tiles take 201 pixels each and leave 600 - 402 = 198 for the last one.
            EXPECT_EQ(layer->geometry()->frameWidth, c < 2 ? 201u : 198u);
            EXPECT_EQ(layer->geometry()->frameHeight, r < 2 ? 201u : 198u);
            EXPECT_EQ(layer->blocksAcross() * layer->blocksDown(), 1u);
            Holder<IOrthoTile> tile;
            ASSERT_EQ(S_OK, grid->GetTile(c, r, tile.put()));
            OrthoFrame frame{};
            ASSERT_EQ(S_OK, tile->getTileFrame(&frame));
            // A tile's frame is shifted to its corner but keeps the size of the whole projection;
            // the extent of the tile itself is in the layer geometry checked above.
            EXPECT_EQ(frame.width, size);
            EXPECT_EQ(frame.height, size);
        }

    const std::vector<float> depth = layerPixels<float>(projection.get(), false);
    const std::vector<std::uint32_t> colour = layerPixels<std::uint32_t>(projection.get(), true);
    const double pixel = 12.0 / size;
    std::uint32_t checked = 0, empty = 0;
    for (std::uint32_t j = 0; j < size; ++j)
        for (std::uint32_t i = 0; i < size; ++i) {
            // Pixel centres, hence the half: column 50 lies at x = -1 + 50.5 * 0.02 = 0.01.
            const double x = -1 + (i + 0.5) * pixel, y = 11 - (j + 0.5) * pixel;
            const std::size_t k = std::size_t(j) * size + i;
            const auto within = [](double v, double a, double b) { return v > a && v < b; };
            // The margins of 0.02 are one pixel wide. Pixels that close to an edge may fall on
            // either side of it, so they belong to neither group and are not compared.
            const bool hole = within(x, kHole + 0.02, kHole + 0.98) && within(y, kHole + 0.02, kHole + 0.98);
            const bool nearHole = within(x, kHole - 0.02, kHole + 1.02) && within(y, kHole - 0.02, kHole + 1.02);
            const bool outside = !within(x, -0.02, 10.02) || !within(y, -0.02, 10.02);
            const bool inside = within(x, 0.02, 9.98) && within(y, 0.02, 9.98);
            if (hole || outside) {
                std::uint32_t bits = 0;
                // The empty depth is compared by its bits, which are those of -FLT_MAX, so a value
                // that is merely very low does not pass.
                std::memcpy(&bits, &depth[k], 4);
                EXPECT_EQ(bits, 0xFF7FFFFFu) << i << " " << j;
                EXPECT_EQ(colour[k], 0u) << i << " " << j;
                ++empty;
            } else if (inside && !nearHole) {
                EXPECT_NEAR(depth[k], height(x, y), 1e-3) << i << " " << j;
                const std::uint32_t word = colour[k];
                EXPECT_EQ(word >> 24, 255u);
                // The first channel sits in bits 16 to 23, the second in 8 to 15 and the third in
                // the lowest byte. The tolerance lets each differ by one step of rounding.
                EXPECT_NEAR(double((word >> 16) & 255), 10 * x + 50, 1.01) << i << " " << j;
                EXPECT_NEAR(double((word >> 8) & 255), 5 * y + 60, 1.01) << i << " " << j;
                EXPECT_NEAR(double(word & 255), 100, 1.01);
                ++checked;
            }
        }
    // Guards against a comparison that passes because it hardly looked at anything. One square
    // unit is 50 x 50 = 2500 pixels, so the 99 units of surface hold about 247500 and the 45 empty
    // ones about 112500, before the margins are taken off.
    EXPECT_GT(checked, 200000u);
    EXPECT_GT(empty, 30000u);
}

TEST_F(OrthoCalculationTest, BadFramesAndModelsAreRefused)
{
    makePlane(false);
    Holder<IOrthoProjection> projection;
    // Each case alters one field of an otherwise valid input, so the error returned can be traced
    // to that field.
    OrthoCalculationInput narrow = input(100);
    narrow.frame.width = 15;
    EXPECT_EQ(E_INVALIDARG, calculateOrthoProjection(narrow, model_.get(), cache_.get(), nullptr, projection.put()));
    OrthoCalculationInput altitude = input(100);
    altitude.altitude = 1;
    EXPECT_EQ(E_NOTIMPL, calculateOrthoProjection(altitude, model_.get(), cache_.get(), nullptr, projection.put()));
    OrthoCalculationInput backFace = input(100);
    backFace.backFaceColorType = 2;
    EXPECT_EQ(E_FAIL, calculateOrthoProjection(backFace, model_.get(), cache_.get(), nullptr, projection.put()));
    // Still empty after three refusals through the same holder.
    EXPECT_FALSE(projection);

    // A model without parts is refused just like a missing one.
    Holder<IReconstruction> empty;
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), empty.put()));
    EXPECT_EQ(E_INVALIDARG, calculateOrthoProjection(input(100), empty.get(), cache_.get(), nullptr, projection.put()));
    EXPECT_EQ(E_INVALIDARG, calculateOrthoProjection(input(100), nullptr, cache_.get(), nullptr, projection.put()));
}

// Every block of every part reports once, in order, from several threads;
// the stages are one tile stage with its render and two layer stages.
TEST_F(OrthoCalculationTest, ProgressCountsEveryBlockOfEveryPart)
{
    makePlane(true);
    // Small blocks so that one tile has many, drawn side by side.
    OrthoFrameMath math{};
    const OrthoCalculationInput in = input(300);
    setFrameMath(math, in.frame);
    OrthoTileTarget target{};
    // Blocks of 16 pixels need 19 a side for 300 pixels, as 18 * 16 = 288 falls short. The last
    // block in each row and column is partly outside the frame.
    ASSERT_EQ(S_OK, setupOrthoTileTarget(math, 0, 0, 300, 300, 16, 16, target));
    ASSERT_EQ(target.blocksAcross, 19u);
    OrthoPartResidency residency;
    // A budget of 1 GiB, far above what the two small parts need.
    ASSERT_EQ(S_OK, residency.init(model_.get(), 1 << 30, 1));
    auto sink = CountingSink::make();
    setParallelMaxThreads(4);
    EXPECT_EQ(S_OK, renderOrthoTile(target, in, model_.get(), residency, sink.get()));
    // Undoes the limit of four threads so that later tests do not inherit it.
    setParallelMaxThreads(0);
    const std::uint32_t total = 2 * 19 * 19;
    ASSERT_EQ(sink->reports.size(), total);
    // The counts must rise one at a time with no gap or repeat although the blocks finish on
    // several threads, so counting a block and reporting it have to happen as one step.
    for (std::uint32_t k = 0; k < total; ++k) {
        EXPECT_EQ(sink->reports[k].first, k + 1);
        EXPECT_EQ(sink->reports[k].second, total);
    }
    // Block (3, 9) lies on the left part, (0, 0) outside the model.
    EXPECT_NE(target.colours(9 * 19 + 3)[8 * 16 + 8], 0u);
    // Pixel (8, 8) of the first block is at x = -1 + 8.5 * 0.04 = -0.66, left of the plane.
    EXPECT_EQ(target.colours(0)[8 * 16 + 8], 0u);
    float d = 0;
    // Depths are kept as 32-bit words, so the bits are copied into a float rather than converted.
    std::memcpy(&d, &target.depths(9 * 19 + 3)[8 * 16 + 8], 4);
    // Column 3 * 16 + 8 = 56 and row 9 * 16 + 8 = 152 lie at x = 1.26 and y = 4.9, where the plane
    // is 1.606 high.
    EXPECT_NEAR(d, height(-1 + 56.5 * 12.0 / 300, 11 - (9 * 16 + 8.5) * 12.0 / 300), 1e-3);

    Holder<IOrthoProjection> projection;
    auto stages = CountingSink::make();
    ASSERT_EQ(S_OK, calculateOrthoProjection(in, model_.get(), cache_.get(), stages.get(), projection.put()));
    const std::vector<std::uint32_t> expected = {kOrthoTileStage, kOrthoRenderStage, kOrthoLayerStage,
                                                 kOrthoLayerStage};
    // 300 / 2 + 1 = 151, giving four tiles with four stages each. The tiles must run one after
    // another, or their stages would mix in the list.
    ASSERT_EQ(stages->stages.size(), 4u * 4u); // 2 x 2 tiles of 151
    for (std::size_t k = 0; k < stages->stages.size(); ++k)
        EXPECT_EQ(stages->stages[k], expected[k % 4]);
}

TEST_F(OrthoCalculationTest, CancellingHandsOutNothing)
{
    makePlane(false);
    // Stops at different points early in the work; each must end with E_ABORT and an empty holder,
    // whatever was finished by then.
    for (std::size_t after : {1u, 2u, 3u}) {
        auto sink = CountingSink::make();
        sink->cancelAfter = after;
        Holder<IOrthoProjection> projection;
        EXPECT_EQ(E_ABORT,
                  calculateOrthoProjection(input(300), model_.get(), cache_.get(), sink.get(), projection.put()))
            << after;
        EXPECT_FALSE(projection);
    }
}

// A model whose parts lie outside the frame loads none of them and leaves
// every pixel empty.
TEST_F(OrthoCalculationTest, PartsOutsideTheFrameAreNeverLoaded)
{
    makePlane(true);
    OrthoCalculationInput in = input(64);
    // Moves the plane to x from 100 to 110, while the frame ends at x = 11.
    in.partSimilarity.translation = {100, 0, 0};
    OrthoFrameMath math{};
    setFrameMath(math, in.frame);
    OrthoTileTarget target{};
    // One block larger than the whole frame. Pixels are therefore found with the block width of
    // 2048 as the row length, not with the 64 of the frame.
    ASSERT_EQ(S_OK, setupOrthoTileTarget(math, 0, 0, 64, 64, 2048, 1024, target));
    OrthoPartResidency residency;
    ASSERT_EQ(S_OK, residency.init(model_.get(), 1 << 30, 1));
    ASSERT_EQ(S_OK, renderOrthoTile(target, in, model_.get(), residency, nullptr));
    // Being skipped has to show in the residency as well as in the picture: an unneeded part must
    // not be read from storage at all.
    EXPECT_FALSE(residency.manager()->IsLoaded(0));
    EXPECT_FALSE(residency.manager()->IsLoaded(1));
    std::uint32_t bits = 0;
    // Pixels that no part touches still hold the empty depth and a zero colour, so the target has
    // to be filled even when nothing is drawn.
    std::memcpy(&bits, &target.depths(0)[5 * 2048 + 5], 4);
    EXPECT_EQ(bits, 0xFF7FFFFFu);
    EXPECT_EQ(target.colours(0)[5 * 2048 + 5], 0u);
}

TEST_F(OrthoCalculationTest, PartItemsLoadOnceAndUnloadAlways)
{
    makePlane(false);
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, model_->getModel(0, part.put()));
    Holder<IResidentItem> item;
    ASSERT_EQ(S_OK, createOrthoPartItem(part.get(), 0, item.put()));
    // Unloading something that was never loaded succeeds, so clean-up code need not know how far
    // loading got.
    EXPECT_EQ(S_OK, item->Unload());
    ASSERT_EQ(S_OK, item->Load());
    EXPECT_TRUE(item->IsLoaded());
    // A second load without an unload in between is an error and does not count as another
    // reference: the single Unload below is enough.
    EXPECT_EQ(E_UNEXPECTED, item->Load());
    Holder<IOrthoPartSource> source;
    ASSERT_EQ(S_OK, item.queryTo(source));
    // No texture map: drawn from its colours even in texturing mode.
    EXPECT_FALSE(source->geometry()->textured);
    ASSERT_NE(source->geometry()->vertexColours, nullptr);
    // Vertex 1 is at x = 1, y = 0, so its first channel is 10 * 1 + 50 = 60.
    EXPECT_EQ(source->geometry()->vertexColours[1].x, 60.0f);
    EXPECT_EQ(S_OK, item->Unload());
    EXPECT_FALSE(item->IsLoaded());
}

// Mode 0 loads a textured part's texture map and no colours, mode 1 its
// colours; a map that names no page is drawn from the colours in mode 0.
TEST_F(OrthoCalculationTest, TexturedPartsLoadTheirTexturesOnlyInMode0)
{
    makePlane(false);
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, model_->getModel(0, part.put()));
    Holder<ITexturePageTable> table;
    Holder<ITexturePageWriter> pages;
    ASSERT_EQ(S_OK, model_->getTexturePageTable(table.put()));
    ASSERT_EQ(S_OK, table.queryTo(pages));
    // The layer is added first, since the page below is stored into it.
    ASSERT_EQ(S_OK, pages->addLayer(0));
    ASSERT_EQ(S_OK, pages->storePage(0, 0, testing::patternImage(8, 3).get()));
    // The map needs one record for each triangle of the part, here 99 squares * 2 = 198.
    const std::uint32_t triangles = part->getPartInfo()->triangleCount;
    // The second pass stores a map without pages on the same part, so the part still has a map but
    // nothing to draw from it.
    for (std::uint32_t pageCount : {1u, 0u}) {
        const TextureUv uvs[3] = {{0, 0}, {1, 0}, {1, 1}};
        // All triangles share the same three texture corners; what is loaded matters here, not how
        // it looks.
        std::vector<TextureTriangle> records(triangles, TextureTriangle{0, {0, 1, 2}});
        Holder<IPartTextureMap> map;
        ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), 3, uvs, triangles, records.data(), 8, 0, pageCount));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeTextureMap(map.get()));
        for (std::uint32_t mode : {0u, 1u}) {
            Holder<IResidentItem> item;
            ASSERT_EQ(S_OK, createOrthoPartItem(part.get(), mode, item.put()));
            ASSERT_EQ(S_OK, item->Load());
            Holder<IOrthoPartSource> source;
            ASSERT_EQ(S_OK, item.queryTo(source));
            const OrthoPartGeometry* g = source->geometry();
            // Textures need both mode 0 and a page. The other three combinations must load the
            // colours, and never both kinds together.
            const bool textured = mode == 0 && pageCount == 1;
            EXPECT_EQ(g->textured, textured) << mode << " " << pageCount;
            EXPECT_EQ(g->textures != nullptr, textured);
            EXPECT_EQ(g->colours != nullptr, !textured);
            EXPECT_EQ(g->vertexColours != nullptr, !textured);
        }
    }
}

// Georeferenced in an earth-centred system far from its origin: the frame
// maps system coordinates, the points are drawn relative to the offset, and
// the raster is the local one.
TEST_F(OrthoCalculationTest, GeoreferencedDrawingMatchesTheLocalFrame)
{
    makePlane(false);
    const OrthoCalculationInput local = input(200);
    OrthoCalculationInput placed = input(200);
    placed.georeferenced = 1;
    ASSERT_EQ(S_OK, setString(placed.definition, u"+proj=geocent +ellps=WGS84 +units=m +no_defs"));
    const double origin[3] = {4000000.25, 1000000.5, 4800000.75};
    for (int k = 0; k < 3; ++k)
        placed.origin[k] = origin[k];
    const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    // The centre moves by exactly the origin and the axes stay the same, so both frames look at
    // the same piece of the plane.
    buildOrthoFrame({5 + origin[0], 5 + origin[1], origin[2]}, rows, 200, 200, 12.0 / 200, 12.0 / 200, placed.frame);
    Holder<IOrthoProjection> a, b;
    ASSERT_EQ(S_OK, calculateOrthoProjection(local, model_.get(), cache_.get(), nullptr, a.put()));
    ASSERT_EQ(S_OK, calculateOrthoProjection(placed, model_.get(), cache_.get(), nullptr, b.put()));
    Holder<IOrthoTileGrid> grid;
    ASSERT_EQ(S_OK, b.queryTo(grid));
    // The offset is a multiple of 1000 near the model. At 4.8 million neighbouring floats are 0.5
    // apart, too coarse for pixels of 0.06, so the points have to be made small before they become
    // floats.
    EXPECT_EQ(grid->GetHeader()->offset[0], 4000000.0);
    EXPECT_EQ(grid->GetHeader()->offset[1], 1000000.0);
    EXPECT_EQ(grid->GetHeader()->offset[2], 4800000.0);
    const std::vector<float> expected = layerPixels<float>(a.get(), false);
    const std::vector<float> got = layerPixels<float>(b.get(), false);
    ASSERT_EQ(got.size(), expected.size());
    std::size_t drawn = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
        // Separates empty pixels, at -FLT_MAX, from real depths, which stay within a few units of
        // zero. Empty pixels must match in both rasters.
        if (expected[k] < -1e30f) {
            EXPECT_LT(got[k], -1e30f) << k;
            continue;
        }
        ++drawn;
        EXPECT_NEAR(got[k], expected[k], 1e-4) << k;
    }
    // The surface covers about 99 / 0.0036 = 27500 pixels, so this fails if both rasters came out
    // mostly empty.
    EXPECT_GT(drawn, 20000u);
}

// Projections stored before tiles kept to their own extent have layers
// from each tile's corner to the frame's end; they load, and the raster
// reads every pixel from the tile it belongs to.
TEST_F(OrthoCalculationTest, LayersCoveringTheRestOfTheFrameStillRead)
{
    // A 40 x 30 frame in tiles of 16 gives 3 x 2 tiles, the last column 8 pixels wide and the last
    // row 14 high.
    const std::uint32_t width = 40, height = 30, tile = 16, block = 8;
    OrthoProjectionRecord record;
    OrthoProjectionHeader& h = record.header;
    h.tileWidth = h.tileHeight = tile;
    h.tilesAcross = 3;
    h.tilesDown = 2;
    h.projectionId = makeGuid("6B0D2C1A-0000-4000-8000-000000000120");
    h.rotation = Matrix3::identity();
    h.similarity = SimilarityTransform::identity();
    h.frame = input(width).frame;
    h.frame.height = height;
    h.colourLayer = h.depthLayer = 1;
    Holder<IGuidValue> id;
    ASSERT_EQ(S_OK, createGuidObject(id.put(), h.projectionId));
    // Entry 0 takes the colour layers and entry 1 the depth layers. All six tiles write to the
    // same two streams one after another, so the streams stay open across the loops.
    Holder<IStream> entries[2];
    ASSERT_EQ(S_OK, cache_->createEntryStream(kOrthoColourEntry, id.get(), 0, entries[0].put()));
    ASSERT_EQ(S_OK, cache_->createEntryStream(kOrthoDepthEntry, id.get(), 0, entries[1].put()));
    // Pixel (x, y) of the whole frame as seen from the tile (c, r); wrong
    // when a pixel is read from a neighbouring tile's layer.
    const auto word = [](std::uint32_t x, std::uint32_t y, std::uint32_t c, std::uint32_t r) {
        // Pixel (20, 5) seen from tile (1, 0) is 0xFF140504. The low byte names the tile, so the
        // same pixel read from tile (0, 0) would end in 00 and be noticed.
        return 0xFF000000u | (x << 16) | (y << 8) | (c * 4 + r);
    };
    OrthoFrameMath math{};
    setFrameMath(math, h.frame);
    std::vector<Holder<IOrthoTile>> tiles(6);
    // Plain pointers for the call that assembles the projection; the holders in tiles keep the
    // objects alive.
    std::vector<IOrthoTile*> pointers(6);
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < 3; ++c) {
            // From the tile's corner to the end of the frame, so the widths are 40, 24 and 8 and
            // neighbouring layers overlap.
            const std::uint32_t w = width - c * tile, hh = height - r * tile;
            OrthoRenderFrame render{};
            OrthoFrameMath tileMath{};
            shiftedFrameMath(math, c, r, tile, tile, tileMath);
            render.frame = tileMath.frame;
            render.blockWidth = render.blockHeight = block;
            // Rounded up: 30 rows need 4 blocks of 8, the last with 6 rows in use.
            render.blocksAcross = (w + block - 1) / block;
            render.blocksDown = (hh + block - 1) / block;
            render.width = w;
            render.height = hh;
            // Every block is stored at full size; the part beyond the frame keeps its zeros. The
            // vectors must live until both layers are made, because the render frame points into
            // them.
            std::vector<std::vector<std::uint32_t>> pixels(render.blocksAcross * render.blocksDown,
                                                           std::vector<std::uint32_t>(block * block, 0));
            std::vector<const void*> blocks;
            for (std::uint32_t b = 0; b < pixels.size(); ++b) {
                const std::uint32_t bx = (b % render.blocksAcross) * block, by = (b / render.blocksAcross) * block;
                for (std::uint32_t j = 0; j < block; ++j)
                    for (std::uint32_t i = 0; i < block; ++i)
                        if (bx + i < w && by + j < hh)
                            pixels[b][j * block + i] = word(c * tile + bx + i, r * tile + by + j, c, r);
                blocks.push_back(pixels[b].data());
            }
            render.blocks = blocks.data();
            Holder<IOrthoImageLayer> layers[2];
            // Both layers get the same words. The depth layer has to exist for a complete tile,
            // but its values are not compared.
            for (int k = 0; k < 2; ++k)
                ASSERT_EQ(S_OK, createOrthoImageLayer(k == 0 ? kOrthoLayerColour : kOrthoLayerDepth, entries[k].get(),
                                                      render, cache_.get(), id.get(), nullptr, layers[k].put()));
            OrthoTileRecord t;
            t.header.column = c;
            t.header.row = r;
            t.header.blockWidth = t.header.blockHeight = block;
            t.header.blocksAcross = render.blocksAcross;
            t.header.blocksDown = render.blocksDown;
            t.header.frame = tileMath.frame;
            t.header.colourLayer = t.header.depthLayer = 1;
            ASSERT_EQ(S_OK, createOrthoTileFromLayers(t, layers[0].get(), layers[1].get(), nullptr, cache_.get(),
                                                      tiles[c + 3 * r].put()));
            pointers[c + 3 * r] = tiles[c + 3 * r].get();
        }
    // Released once the last tile has written its layers and before anything is assembled or read
    // back.
    entries[0].reset();
    entries[1].reset();
    Holder<IOrthoProjection> made;
    ASSERT_EQ(S_OK, assembleOrthoProjection(record, pointers.data(), cache_.get(), made.put()));
    Holder<IStream> stored;
    ASSERT_EQ(S_OK, createPagedMemoryStream(stored.put()));
    ASSERT_EQ(S_OK, made->Save(stored.get()));
    // Saving leaves the position at the end of the stream, so it is rewound for the load.
    ASSERT_EQ(S_OK, stored->Seek(0, STREAM_SEEK_SET, nullptr));
    Holder<IOrthoProjection> loaded;
    ASSERT_EQ(S_OK, loadOrthoProjection(stored.get(), cache_.get(), loaded.put()));
    const std::vector<std::uint32_t> colour = layerPixels<std::uint32_t>(loaded.get(), true);
    ASSERT_EQ(colour.size(), std::size_t(width) * height);
    // Pixel (x, y) belongs to tile (x / 16, y / 16), although the layers of tiles further left or
    // above hold it too.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            ASSERT_EQ(colour[y * width + x], word(x, y, x / tile, y / tile)) << x << " " << y;
}

TEST_F(OrthoCalculationTest, GeoreferencedOffsetRoundsTheCentre)
{
    OrthoCalculationInput in = input(64);
    in.origin[0] = 12345.6;
    in.origin[1] = -2600.0;
    in.origin[2] = 1700.0;
    // Two corners of four floats each, the fourth being 1: a box from (0, 0, 0) to (10, 10, 2)
    // with its centre at (5, 5, 1).
    const float bounds[8] = {0, 0, 0, 1, 10, 10, 2, 1};
    // Starts at 1 so that the zero expected below shows the value was written.
    double offset[3] = {1, 1, 1};
    // Without a coordinate system there is nothing to shift by, so the offset is zero whatever the
    // origin says.
    EXPECT_EQ(S_OK, computeOrthoRenderOffset(in, bounds, nullptr, offset));
    EXPECT_EQ(offset[0], 0.0);
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=geocent +ellps=WGS84 +units=m +no_defs", system.put()));
    ASSERT_EQ(S_OK, computeOrthoRenderOffset(in, bounds, system.get(), offset));
    // Origin plus box centre, rounded to the nearest thousand: 12350.6 gives 12000, -2595 gives
    // -3000 and 1701 gives 2000. The negative value shows that rounding is to the nearest and not
    // towards zero.
    EXPECT_EQ(offset[0], 12000.0);
    EXPECT_EQ(offset[1], -3000.0);
    EXPECT_EQ(offset[2], 2000.0);
}

} // namespace
} // namespace vm
