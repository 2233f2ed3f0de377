#include "applications/texturing/unwrap/chart_page_packer.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <random>
#include <vector>

namespace vm {
namespace {

// A sink whose cancellation query answers true from its k-th call on.
class CancellingSink final : public ComObject<CancellingSink, IProgressReportCallback> {
public:
    HRESULT init(int cancelFrom)
    {
        cancelFrom_ = cancelFrom;
        return S_OK;
    }
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return ++queries >= cancelFrom_; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }
    int queries = 0;

private:
    int cancelFrom_ = 1;
};

struct Mask {
    std::uint16_t w = 0, h = 0;
    std::vector<std::uint64_t> bits;
    void set(std::uint32_t c, std::uint32_t r)
    {
        const std::uint64_t k = std::uint64_t{r} * w + c;
        bits[k >> 6] |= std::uint64_t{1} << (k & 63);
    }
    bool get(std::uint32_t c, std::uint32_t r) const
    {
        const std::uint64_t k = std::uint64_t{r} * w + c;
        return (bits[k >> 6] >> (k & 63)) & 1u;
    }
};

Mask makeMask(std::uint16_t w, std::uint16_t h, bool full = true)
{
    Mask m;
    m.w = w;
    m.h = h;
    m.bits.assign(std::uint64_t{w} * h / 64 + 1, 0);
    if (full)
        for (std::uint32_t r = 0; r < h; ++r)
            for (std::uint32_t c = 0; c < w; ++c)
                m.set(c, r);
    return m;
}

struct Batch {
    std::vector<Mask> masks;
    std::vector<ChartCellRecord> records;
    std::vector<ChartPlacement> placements;
    ChartBatch view()
    {
        records.clear();
        for (const Mask& m : masks) {
            std::int32_t n = 0;
            for (std::uint32_t r = 0; r < m.h; ++r)
                for (std::uint32_t c = 0; c < m.w; ++c)
                    n += m.get(c, r);
            records.push_back({m.w, m.h, n, 1.0f, 1.0f, m.bits.data()});
        }
        placements.assign(masks.size(), ChartPlacement{-1, 0, 0});
        return {masks.size(), records.data(), placements.data()};
    }
};

Holder<IChartPagePacker> makePacker(std::uint32_t side)
{
    Holder<IChartPagePacker> packer;
    EXPECT_EQ(createChartPagePacker(packer.put(), side), S_OK);
    return packer;
}

// Every set mask cell lies on its page and no page cell is set twice; the
// page fills report the covered share of every page.
void expectDisjointPlacements(const Batch& batch, IChartPagePacker* packer, std::uint32_t side)
{
    const std::uint32_t pages = packer->GetPageCount();
    std::vector<int> owner(std::uint64_t{pages} * side * side, -1);
    std::vector<std::int64_t> covered(pages, 0);
    for (std::size_t i = 0; i < batch.masks.size(); ++i) {
        const Mask& m = batch.masks[i];
        const ChartPlacement& p = batch.placements[i];
        ASSERT_GE(p.page, 0) << "chart " << i;
        ASSERT_LT(static_cast<std::uint32_t>(p.page), pages);
        for (std::uint32_t r = 0; r < m.h; ++r)
            for (std::uint32_t c = 0; c < m.w; ++c) {
                if (!m.get(c, r))
                    continue;
                ASSERT_LT(p.x + c, side);
                ASSERT_LT(p.y + r, side);
                int& o = owner[(std::uint64_t(p.page) * side + p.y + r) * side + p.x + c];
                ASSERT_EQ(o, -1) << "charts " << o << " and " << i << " share a cell";
                o = static_cast<int>(i);
                ++covered[p.page];
            }
    }
    for (std::uint32_t k = 0; k < pages; ++k) {
        PageFill fill{};
        ASSERT_EQ(packer->GetPageFill(k, &fill), S_OK);
        EXPECT_FLOAT_EQ(fill.coveredFill, static_cast<float>(covered[k]) / static_cast<float>(side * side));
        EXPECT_GE(fill.occupiedFill, fill.coveredFill - 1e-6f);
    }
}

TEST(ChartPagePacker, RandomBatchesOfLargeSmallAndHollowMasksNeverShareCells)
{
    struct Case {
        std::uint32_t side;
        int charts;
        int maxSide;
        int calls;
    };
    const Case cases[] = {{64, 60, 20, 1}, {100, 150, 40, 2}, {40, 300, 9, 3}, {25, 20, 25, 1}};
    std::mt19937 rng(17);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.side);
        Holder<IChartPagePacker> packer = makePacker(k.side);
        Batch all;
        for (int call = 0; call < k.calls; ++call) {
            Batch batch;
            for (int i = 0; i < k.charts; ++i) {
                std::uniform_int_distribution<int> size(1, k.maxSide);
                Mask m = makeMask(static_cast<std::uint16_t>(size(rng)), static_cast<std::uint16_t>(size(rng)), false);
                // Random blobs with holes and empty columns, the shapes of
                // charts with notches.
                std::bernoulli_distribution on(0.7);
                for (std::uint32_t r = 0; r < m.h; ++r)
                    for (std::uint32_t c = 0; c < m.w; ++c)
                        if (on(rng))
                            m.set(c, r);
                batch.masks.push_back(m);
            }
            ASSERT_EQ(packer->PackCharts(batch.view(), nullptr), S_OK);
            for (std::size_t i = 0; i < batch.masks.size(); ++i) {
                all.masks.push_back(batch.masks[i]);
                all.placements.push_back(batch.placements[i]);
            }
        }
        EXPECT_GT(packer->GetPageCount(), 1u);
        expectDisjointPlacements(all, packer.get(), k.side);
    }
}

TEST(ChartPagePacker, LargeChartsDropToTheDeepestColumnLeftmostOnTies)
{
    Holder<IChartPagePacker> packer = makePacker(100); // charts above 20 cells are large
    Batch batch;
    batch.masks = {makeMask(30, 30), makeMask(30, 30), makeMask(30, 30), makeMask(30, 30)};
    ASSERT_EQ(packer->PackCharts(batch.view(), nullptr), S_OK);
    // Equal areas keep some order; the first placed rests at the left on the
    // floor, the next ones beside it, the fourth on top of the first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spots;
    for (const ChartPlacement& p : batch.placements) {
        EXPECT_EQ(p.page, 0);
        spots.push_back({p.x, p.y});
    }
    std::sort(spots.begin(), spots.end());
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0, 40}, {0, 70}, {30, 70}, {60, 70}};
    EXPECT_EQ(spots, expected);
    PageFill fill{};
    ASSERT_EQ(packer->GetPageFill(0, &fill), S_OK);
    EXPECT_FLOAT_EQ(fill.coveredFill, 0.36f);
    // Skyline after the cycle: columns 0..29 at 40, 30..89 at 70, 90..99 free.
    EXPECT_FLOAT_EQ(fill.occupiedFill, 1.0f - (30 * 40 + 60 * 70 + 10 * 100) / 10000.0f);
}

TEST(ChartPagePacker, AColumnAMaskLeavesEmptyKeepsItsSkyline)
{
    // Side 20: charts above 8 cells are large. A fills the bottom left 10 x
    // 10; B (11 x 9) has only its last column set, so it drops as deep as
    // A's top allows with its empty columns over A. Those columns must keep
    // A's top (row 10): were they set to B's depth plus its height (row 19),
    // C would drop onto A's cells.
    Holder<IChartPagePacker> packer = makePacker(20);
    Batch batch;
    Mask b = makeMask(11, 9, false);
    for (std::uint32_t r = 0; r < 9; ++r)
        b.set(10, r);
    batch.masks = {makeMask(10, 10), b, makeMask(10, 9)};
    ASSERT_EQ(packer->PackCharts(batch.view(), nullptr), S_OK);
    const std::pair<std::uint32_t, std::uint32_t> expected[3] = {{0, 10}, {0, 10}, {0, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(batch.placements[i].page, 0) << i;
        EXPECT_EQ(std::make_pair(std::uint32_t(batch.placements[i].x), std::uint32_t(batch.placements[i].y)),
                  expected[i])
            << i;
    }
    expectDisjointPlacements(batch, packer.get(), 20);
}

TEST(ChartPagePacker, ALargeChartBelowTheSkylineRestsOnTheBottomOfItsHole)
{
    Holder<IChartPagePacker> packer = makePacker(100);
    Batch batch;
    // An arch: a roof of 10 rows over two legs of 10 columns, 60 rows tall.
    Mask arch = makeMask(100, 60, false);
    for (std::uint32_t r = 0; r < 60; ++r)
        for (std::uint32_t c = 0; c < 100; ++c)
            if (r < 10 || c < 10 || c >= 90)
                arch.set(c, r);
    batch.masks = {arch, makeMask(50, 45)};
    ASSERT_EQ(packer->PackCharts(batch.view(), nullptr), S_OK);
    EXPECT_EQ(batch.placements[0].x, 0u);
    EXPECT_EQ(batch.placements[0].y, 40u);
    // Too tall for the 40 rows above the roof: it goes under the arch.
    EXPECT_EQ(batch.placements[1].page, 0);
    EXPECT_EQ(batch.placements[1].x, 10u);
    EXPECT_EQ(batch.placements[1].y, 55u);
    EXPECT_EQ(packer->GetPageCount(), 1u);
}

TEST(ChartPagePacker, SmallChartsTallerThanTheirWidthFindFullWindows)
{
    Holder<IChartPagePacker> packer = makePacker(16); // s = 4: charts up to 8 cells are small
    Batch batch;
    for (int i = 0; i < 12; ++i)
        batch.masks.push_back(makeMask(2, 8));
    batch.masks.push_back(makeMask(1, 1));
    ASSERT_EQ(packer->PackCharts(batch.view(), nullptr), S_OK);
    EXPECT_EQ(packer->GetPageCount(), 1u);
    expectDisjointPlacements(batch, packer.get(), 16);
    // Windows are scanned from the bottom row and the right column: the
    // single cell lands in the free quarter's bottom right corner.
    EXPECT_EQ(batch.placements[12].x, 7u);
    EXPECT_EQ(batch.placements[12].y, 7u);
}

TEST(ChartPagePacker, ErrorsAndEmptyBatches)
{
    Holder<IChartPagePacker> packer;
    EXPECT_EQ(createChartPagePacker(packer.put(), 0), E_INVALIDARG);
    EXPECT_EQ(createChartPagePacker(packer.put(), kMaxChartPageSide + 1), E_INVALIDARG);
    EXPECT_FALSE(packer);
    EXPECT_EQ(createChartPagePacker(nullptr, 8), E_POINTER);

    packer = makePacker(8);
    EXPECT_EQ(packer->PackCharts({0, nullptr, nullptr}, nullptr), S_OK);
    EXPECT_EQ(packer->GetPageCount(), 1u);
    PageFill fill{1, 1};
    EXPECT_EQ(packer->GetPageFill(0, &fill), S_OK);
    EXPECT_EQ(fill.coveredFill, 0.0f);
    EXPECT_EQ(packer->GetPageFill(1, &fill), E_INVALIDARG);
    EXPECT_EQ(packer->GetPageFill(0, nullptr), E_INVALIDARG);

    // A chart wider than the page: n + 1 page cycles, each opening a page.
    Batch wide;
    wide.masks = {makeMask(9, 1)};
    EXPECT_EQ(packer->PackCharts(wide.view(), nullptr), kChartsDoNotFitPages);
    EXPECT_EQ(packer->GetPageCount(), 3u);

    // Cancellation after the first pass; placements made so far remain.
    Holder<IChartPagePacker> cancelled = makePacker(100);
    Batch two;
    two.masks = {makeMask(30, 30), makeMask(3, 3)};
    Holder<IProgressReportCallback> sink;
    ASSERT_EQ((createObject<IProgressReportCallback, CancellingSink>(sink.put(), 1)), S_OK);
    EXPECT_EQ(cancelled->PackCharts(two.view(), sink.get()), E_ABORT);
    EXPECT_EQ(static_cast<CancellingSink*>(sink.get())->queries, 1);
    EXPECT_EQ(two.placements[0].page, 0);
    EXPECT_EQ(two.placements[1].page, -1);
}

TEST(ChartPagePacker, PageIndicesPastSixteenBitsStayExact)
{
    // One 1 x 1 page per call once the first page is full.
    Holder<IChartPagePacker> packer = makePacker(1);
    Batch one;
    one.masks = {makeMask(1, 1)};
    const ChartBatch view = one.view();
    for (int call = 0; call < 33000; ++call)
        ASSERT_EQ(packer->PackCharts(view, nullptr), S_OK);
    EXPECT_EQ(one.placements[0].page, 32999);
    EXPECT_EQ(packer->GetPageCount(), 33000u);
}

TEST(FindEmptyRectangles, LargestFirstWithMinimumsBudgetAndErrors)
{
    // 10 x 6 grid, occupied: column 4 in every row and cell (7, 2).
    Mask grid = makeMask(10, 6, false);
    for (std::uint32_t r = 0; r < 6; ++r)
        grid.set(4, r);
    grid.set(7, 2);
    CellRectangle rects[4]{};
    std::uint32_t count = 9;
    ASSERT_EQ(findEmptyRectangles(grid.bits.data(), 10, 6, 1, 1, 1e30f, 4, &count, rects), S_OK);
    ASSERT_EQ(count, 4u);
    // Left block 4 x 6 (24 cells), then right 5 x 3 rows 3..5 (15), then
    // the right top's two rows 0..1 (10), then what is left.
    EXPECT_EQ((std::vector<int>{rects[0].x0, rects[0].y0, rects[0].x1, rects[0].y1}), (std::vector<int>{0, 0, 3, 5}));
    EXPECT_EQ((std::vector<int>{rects[1].x0, rects[1].y0, rects[1].x1, rects[1].y1}), (std::vector<int>{5, 3, 9, 5}));
    EXPECT_EQ((std::vector<int>{rects[2].x0, rects[2].y0, rects[2].x1, rects[2].y1}), (std::vector<int>{5, 0, 9, 1}));

    ASSERT_EQ(findEmptyRectangles(grid.bits.data(), 10, 6, 5, 3, 1e30f, 4, &count, rects), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(rects[0].x0, 5);
    EXPECT_EQ(findEmptyRectangles(grid.bits.data(), 10, 6, 1, 1, 0.0f, 4, &count, rects), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(findEmptyRectangles(grid.bits.data(), 10, 6, 0, 1, 1.0f, 4, &count, rects), E_INVALIDARG);
    EXPECT_EQ(findEmptyRectangles(grid.bits.data(), 0, 6, 1, 1, 1.0f, 4, &count, rects), E_INVALIDARG);
    EXPECT_EQ(findEmptyRectangles(grid.bits.data(), 10, 6, 1, 1, 1.0f, 4, &count, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
