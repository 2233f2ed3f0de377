#include "applications/texturing/unwrap/legacy_mask_packer.h"

#include "applications/core/tasks/parallel.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vm {
namespace {

bool bitAt(const std::uint8_t* bits, std::uint64_t k) { return (bits[k >> 3] >> (k & 7)) & 1; }

// Charts of random sizes whose masks are random blobs (at least one bit
// in every row and column), all packed into one buffer.
struct ChartMasks {
    std::vector<LegacyChartSize> sizes;
    std::vector<std::uint8_t> bits;
    std::vector<LegacyTilePlacement> placements;

    void add(std::uint32_t w, std::uint32_t h, std::mt19937& random, bool full)
    {
        const auto offset = static_cast<std::uint32_t>(bits.size());
        sizes.push_back({w, h, offset});
        bits.resize(bits.size() + std::uint64_t{w} * h / 8 + 1, 0);
        for (std::uint32_t r = 0; r < h; ++r)
            for (std::uint32_t c = 0; c < w; ++c)
                if (full || r == c % h || c == r % w || random() % 3 != 0) {
                    const std::uint64_t k = std::uint64_t{r} * w + c;
                    bits[offset + (k >> 3)] |= std::uint8_t(1u << (k & 7));
                }
        placements.push_back({-1, 0, 0});
    }
};

class ThreadsScope {
public:
    explicit ThreadsScope(int threads) { setParallelMaxThreads(threads); }
    ~ThreadsScope() { setParallelMaxThreads(0); }
};

// Every placed chart lies on its page, no two charts' mask bits meet, and
// every page bit set by the packer belongs to a placed chart (its mask, or
// for the band pass its whole rectangle): a chart placed twice would leave
// bits of its first copy that no placement explains.
void expectConsistentPages(IBitMatrixList* pages, const ChartMasks& charts,
                           const std::vector<std::vector<std::uint8_t>>& before)
{
    const std::uint32_t side = pages->GetSideLength();
    std::vector<std::vector<int>> owner(pages->GetCount(), std::vector<int>(std::size_t(side) * side, -1));
    std::vector<std::vector<bool>> explained(pages->GetCount(), std::vector<bool>(std::size_t(side) * side, false));
    for (std::size_t i = 0; i < charts.sizes.size(); ++i) {
        const LegacyTilePlacement& p = charts.placements[i];
        ASSERT_GE(p.page, 0) << i;
        ASSERT_LT(std::uint32_t(p.page), pages->GetCount());
        const LegacyChartSize& s = charts.sizes[i];
        ASSERT_GE(p.x, 0);
        ASSERT_GE(p.y, 0);
        ASSERT_LE(std::uint32_t(p.x) + s.width, side) << i;
        ASSERT_LE(std::uint32_t(p.y) + s.height, side) << i;
        for (std::uint32_t r = 0; r < s.height; ++r)
            for (std::uint32_t c = 0; c < s.width; ++c) {
                const std::size_t cell = std::size_t(p.y + r) * side + p.x + c;
                explained[p.page][cell] = true;
                if (!bitAt(charts.bits.data() + s.maskOffset, std::uint64_t{r} * s.width + c))
                    continue;
                ASSERT_EQ(owner[p.page][cell], -1) << "charts " << owner[p.page][cell] << " and " << i;
                owner[p.page][cell] = int(i);
                if (p.page < int(before.size())) {
                    ASSERT_FALSE(bitAt(before[p.page].data(), cell)) << "chart " << i << " on an occupied tile";
                }
            }
    }
    for (std::uint32_t page = 0; page < pages->GetCount(); ++page) {
        std::uint8_t* bits = nullptr;
        ASSERT_EQ(pages->GetMatrixBits(page, &bits), S_OK);
        for (std::size_t cell = 0; cell < std::size_t(side) * side; ++cell) {
            const bool old = page < before.size() && bitAt(before[page].data(), cell);
            if (bitAt(bits, cell) && !old) {
                ASSERT_TRUE(explained[page][cell]) << "page " << page << " tile " << cell << " set by no chart";
            }
            if (owner[page][cell] >= 0) {
                ASSERT_TRUE(bitAt(bits, cell));
            }
        }
    }
}

TEST(LegacyMaskPacker, AChartDropsOntoTheProfileBelowIt)
{
    // An empty page of 6 rows: the chart's lowest set row lands on row 5.
    const std::int32_t empty[5] = {6, 6, 6, 6, 6};
    const std::int32_t flat[2] = {1, 1};
    TilePosition at{};
    ASSERT_EQ(findDropPosition(2, flat, 5, empty, &at), S_OK);
    EXPECT_EQ(at.x, 0);
    EXPECT_EQ(at.y, 4);
    // A step profile: the deepest position wins, the leftmost of equals.
    const std::int32_t steps[5] = {2, 4, 4, 1, 4};
    ASSERT_EQ(findDropPosition(2, flat, 5, steps, &at), S_OK);
    EXPECT_EQ(at.x, 1);
    EXPECT_EQ(at.y, 2);
    // An empty first column still may not pass its column's first cell.
    const std::int32_t hook[2] = {-1, 0};
    const std::int32_t lowLeft[3] = {0, 5, 5};
    ASSERT_EQ(findDropPosition(2, hook, 3, lowLeft, &at), S_OK);
    EXPECT_EQ(at.x, 1);
    EXPECT_EQ(at.y, 4);
    const std::int32_t full[3] = {0, 0, 0};
    EXPECT_EQ(findDropPosition(2, flat, 3, full, &at), S_FALSE);
    EXPECT_EQ(findDropPosition(4, flat, 3, empty, &at), S_FALSE);
    EXPECT_EQ(findDropPosition(2, nullptr, 3, empty, &at), E_INVALIDARG);

    // A wide page searched in parallel ranges gives the serial answer.
    ThreadsScope threads(8);
    std::mt19937 random(3);
    std::vector<std::int32_t> page(5000), chart(40);
    for (auto& t : page)
        t = 50 + int(random() % 200);
    for (auto& b : chart)
        b = int(random() % 30);
    TilePosition wide{};
    ASSERT_EQ(findDropPosition(40, chart.data(), 5000, page.data(), &wide), S_OK);
    std::int32_t bestY = -1, bestX = -1;
    for (int x = 0; x + 40 <= 5000; ++x) {
        int y = INT32_MAX;
        for (int c = 0; c < 40; ++c)
            y = std::min(y, page[x + c] - chart[c] - 1);
        if (y > bestY)
            bestY = y, bestX = x;
    }
    EXPECT_EQ(wide.x, bestX);
    EXPECT_EQ(wide.y, bestY);
}

TEST(LegacyMaskPacker, MasksAreWrittenWhereTheyLieOnThePage)
{
    std::vector<std::uint8_t> page(10 * 10 / 8 + 1, 0);
    const std::uint8_t mask[1] = {0b1011}; // 2 x 2: (0,0), (0,1), (1,1)
    writeMaskIntoPage({8, 9}, 2, 2, mask, 10, 10, page.data());
    EXPECT_TRUE(bitAt(page.data(), 98));
    EXPECT_TRUE(bitAt(page.data(), 99));
    int set = 0;
    for (int k = 0; k < 100; ++k)
        set += bitAt(page.data(), k);
    EXPECT_EQ(set, 2); // the third bit lies below the page
}

// The whole packer, and each parallel pass alone, on one and eight
// threads: pages that neighbouring workers share bytes of (bands of 6 rows
// of 42 tiles, rectangles side by side) never lose a bit nor keep a copy
// of a chart that was placed twice.
TEST(LegacyMaskPacker, PassesPlaceEveryChartOnceWithoutOverlap)
{
    struct Case {
        std::uint32_t side;
        std::uint32_t passes;
        int threads;
        bool full;
        std::uint32_t largest; // side of the larger charts, one in ten
    };
    const Case cases[] = {
        {42, kLegacyAllPasses, 1, false, 20}, {42, kLegacyAllPasses, 8, false, 20},
        {64, kLegacyAllPasses, 8, false, 30}, {42, kLegacyBandPass, 8, true, 5},
        {42, kLegacyHolePass, 8, false, 20},  {61, kLegacyHolePass | kLegacyBandPass, 8, false, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.side << " passes " << c.passes << " threads " << c.threads);
        ThreadsScope threads(c.threads);
        std::mt19937 random(c.side * 31 + c.passes);
        ChartMasks charts;
        for (int i = 0; i < 700; ++i) {
            const std::uint32_t w = 1 + random() % (i % 10 == 0 ? c.largest : 4);
            const std::uint32_t h = 1 + random() % (i % 7 == 0 ? std::min(c.largest, 5u) : 4);
            charts.add(w, h, random, c.full);
        }
        Holder<IBitMatrixList> pages;
        ASSERT_EQ(createLegacyPageList(pages.put(), c.side), S_OK);
        // The first page already holds a few stripes of an earlier part.
        std::uint8_t* first = nullptr;
        ASSERT_EQ(pages->GetMatrixBits(0, &first), S_OK);
        for (std::uint32_t x = 0; x < c.side; x += 9)
            for (std::uint32_t y = c.side / 2; y < c.side; ++y)
                first[(y * c.side + x) >> 3] |= std::uint8_t(1u << ((y * c.side + x) & 7));
        const std::vector<std::vector<std::uint8_t>> before = {
            std::vector<std::uint8_t>(first, first + c.side * c.side / 8 + 1)};
        ASSERT_EQ(packChartMasksOnPages(pages.get(), std::uint32_t(charts.sizes.size()), charts.sizes.data(),
                                        charts.bits.data(), charts.placements.data(), c.passes),
                  S_OK);
        EXPECT_GE(pages->GetCount(), 2u);
        expectConsistentPages(pages.get(), charts, before);
    }
}

TEST(LegacyMaskPacker, RefusesChartsLargerThanAPageAndStopsAfterChartCountPages)
{
    std::mt19937 random(5);
    ChartMasks charts;
    charts.add(3, 2, random, true);
    charts.add(17, 2, random, true);
    Holder<IBitMatrixList> pages;
    ASSERT_EQ(createLegacyPageList(pages.put(), 16), S_OK);
    EXPECT_EQ(packChartMasksOnPages(pages.get(), 2, charts.sizes.data(), charts.bits.data(), charts.placements.data()),
              E_FAIL);
    EXPECT_EQ(charts.placements[0].page, -1);
    EXPECT_EQ(packChartMasksOnPages(nullptr, 2, charts.sizes.data(), charts.bits.data(), charts.placements.data()),
              E_INVALIDARG);
    // Without any pass nothing is ever placed: chartCount + 1 pages, then
    // the packer gives up.
    ChartMasks one;
    one.add(2, 2, random, true);
    EXPECT_EQ(packChartMasksOnPages(pages.get(), 1, one.sizes.data(), one.bits.data(), one.placements.data(), 0),
              kChartsDoNotFitPages);
    EXPECT_EQ(pages->GetCount(), 2u);
    // A chart already placed is left where it is.
    one.placements[0] = {0, 3, 3};
    EXPECT_EQ(packChartMasksOnPages(pages.get(), 1, one.sizes.data(), one.bits.data(), one.placements.data()), S_OK);
    EXPECT_EQ(one.placements[0].x, 3);
}

} // namespace
} // namespace vm
