/*
 * Checks the block cache against a source whose pixels can be recomputed, so wrong tiles, stale
 * blocks and stray writes show up as byte differences. A fixture builds the source and the cache
 * on it, and its read helper compares a whole rectangle with the formula. Budgets are given as a
 * few blocks, which makes it predictable when a tile has to take another's block. The last test
 * mixes reads, holds and prefetches on several threads and then verifies that the hold counts
 * return to zero.
 */
#include "applications/texturing/tilecache/block_cache.h"
#include "applications/texturing/tilecache/pattern_tile_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Bytes of one block at 4 bytes a pixel: 1024 * 1024 * 4. Other pixel sizes scale it, so 16-byte
// pixels need four times as much.
constexpr std::uint64_t kBlock4 = 0x400000;

// The source is declared before the cache, so on destruction the cache's holder lets go first.
struct CacheFixture {
    Holder<ITileImageSource> source;
    Holder<IBlockCache> cache;
    std::uint32_t opens = 0;
    std::uint32_t pixelBytes = 4;

    HRESULT make(std::vector<PatternImageSize> sizes, std::uint32_t format, std::uint64_t budget,
                 std::uint32_t workers = 2)
    {
        pixelBytes = blockCachePixelBytes(format);
        // An unknown format has 0 bytes a pixel, which the source itself would refuse. The
        // substitute 4 lets creation reach the cache, whose own answer is the one under test.
        VM_RETURN_IF_FAILED(createPatternTileSource(
            source.put(), sizes.data(), static_cast<std::uint32_t>(sizes.size()), pixelBytes ? pixelBytes : 4, &opens));
        return createBlockCache(cache.put(), format, source.get(), nullptr, budget, workers);
    }

    // Reads `rect` of `image` and compares every pixel inside the image
    // with the formula; pixels outside keep the 0xCD the buffer starts with.
    ::testing::AssertionResult readMatches(std::int32_t image, PixelRect rect, std::uint32_t width,
                                           std::uint32_t height)
    {
        // Both ends are included, so 1020 to 1024 is 5 pixels wide.
        const std::size_t w = static_cast<std::size_t>(rect.x1 - rect.x0 + 1);
        const std::size_t h = static_cast<std::size_t>(rect.y1 - rect.y0 + 1);
        std::vector<std::uint8_t> buffer(w * h * pixelBytes, 0xCD);
        const HRESULT hr = cache->Read(image, rect, 0, buffer.data());
        if (hr != S_OK)
            return ::testing::AssertionFailure() << "Read gave " << std::hex << hr;
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                const std::int64_t px = rect.x0 + static_cast<std::int64_t>(x);
                const std::int64_t py = rect.y0 + static_cast<std::int64_t>(y);
                // Signed 64-bit coordinates keep a negative start negative; in unsigned arithmetic
                // -3 would become a huge column.
                const bool inside = px >= 0 && py >= 0 && px < width && py < height;
                for (std::uint32_t k = 0; k < pixelBytes; ++k) {
                    // Rows are packed without padding, so the row step is the rectangle's width,
                    // not the image's or a tile's.
                    const std::uint8_t got = buffer[(x + y * w) * pixelBytes + k];
                    const std::uint8_t want = inside ? patternPixelByte(static_cast<std::uint32_t>(image),
                                                                        static_cast<std::uint32_t>(px),
                                                                        static_cast<std::uint32_t>(py), k)
                                                     : 0xCD;
                    if (got != want)
                        return ::testing::AssertionFailure() << "pixel " << px << "," << py << " byte " << k;
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST(BlockCache, CreationChecksFormatAndBudget)
{
    struct Case {
        std::uint32_t format;
        std::uint64_t budget;
        HRESULT expected;
    };
    // The smallest accepted budget is one block of the format: four times kBlock4 at 16 bytes a
    // pixel, a quarter of it at 1 byte, twice at 8. Format 6 fails however large the budget.
    const Case cases[] = {
        {0, kBlock4 - 1, E_INVALIDARG},     {0, kBlock4, S_OK},     {4, kBlock4, S_OK},
        {2, kBlock4 * 3, E_INVALIDARG},     {2, kBlock4 * 4, S_OK}, {3, kBlock4 / 4, S_OK},
        {3, kBlock4 / 4 - 1, E_INVALIDARG}, {5, kBlock4 * 2, S_OK}, {6, kBlock4 * 8, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        CacheFixture f;
        EXPECT_EQ(f.make({{16, 16}}, c.format, c.budget), c.expected) << c.format << " " << c.budget;
        // A refused creation must also leave the out pointer empty.
        EXPECT_EQ(static_cast<bool>(f.cache), c.expected == S_OK);
    }
    EXPECT_EQ(blockCachePixelBytes(2), 16u);
    EXPECT_EQ(blockCachePixelBytes(3), 1u);
    EXPECT_EQ(blockCachePixelBytes(5), 8u);
    EXPECT_EQ(blockCachePixelBytes(1), 4u);
    EXPECT_EQ(blockCachePixelBytes(6), 0u);
}

TEST(BlockCache, ReadsTilesAtTheImageEdgeAndLeavesOutsidePixels)
{
    // These formats have 4, 16, 1 and 8 bytes a pixel, so each of the four variants is run.
    for (const std::uint32_t format : {0u, 2u, 3u, 5u}) {
        CacheFixture f;
        // A tile has 2^20 pixels, so the shift turns bytes a pixel into bytes a block.
        const std::uint64_t block = static_cast<std::uint64_t>(blockCachePixelBytes(format)) << 20;
        // Image 1 is 1030 x 1100, two tiles by two, so its reads can need all four blocks,
        // including those image 0 filled.
        ASSERT_EQ(f.make({{1025, 1}, {1030, 1100}}, format, block * 4), S_OK);
        // Two tiles across, the second one pixel wide.
        EXPECT_TRUE(f.readMatches(0, {1020, 0, 1024, 0}, 1025, 1));
        EXPECT_EQ(f.cache->IsResident(0, {1024, 0, 1024, 0}), S_OK);
        // Negative starts and ends past the image are limited to it.
        EXPECT_TRUE(f.readMatches(1, {-3, 1020, 1040, 1105}, 1030, 1100));
        // One pixel from each of the four tiles that meet at (1024, 1024), which catches a wrong
        // offset in either direction.
        EXPECT_TRUE(f.readMatches(1, {1023, 1023, 1024, 1024}, 1030, 1100));
        // Plain reads must not leave holds behind.
        EXPECT_EQ(f.cache->IsAnyHeld(), S_OK);
    }
}

TEST(BlockCache, LeastRecentlyUsedTilesGiveUpTheirBlocks)
{
    CacheFixture f;
    // Two blocks are just what image 0 needs, as 1025 pixels span columns 0 and 1. Any tile of
    // image 1 has to take a block from it.
    ASSERT_EQ(f.make({{1025, 1}, {2048, 2048}}, 0, kBlock4 * 2), S_OK);
    EXPECT_TRUE(f.readMatches(0, {0, 0, 1024, 0}, 1025, 1));
    EXPECT_EQ(f.cache->IsResident(0, {0, 0, 1024, 0}), S_OK);
    EXPECT_EQ(f.cache->IsResident(1, {0, 0, 10, 10}), S_FALSE); // not registered yet
    EXPECT_TRUE(f.readMatches(1, {1000, 1000, 1010, 1010}, 2048, 2048));
    EXPECT_EQ(f.cache->IsResident(0, {0, 0, 0, 0}), S_FALSE);
    EXPECT_EQ(f.cache->IsResident(0, {1024, 0, 1024, 0}), S_FALSE);
    // Reading the first image again steals back.
    EXPECT_TRUE(f.readMatches(0, {0, 0, 1024, 0}, 1025, 1));
}

TEST(BlockCache, HeldBlocksAreNeverStolen)
{
    CacheFixture f;
    // Image 0 has two tiles and the budget two blocks, so holding the whole image leaves nothing
    // to steal.
    ASSERT_EQ(f.make({{2048, 1024}, {1024, 1024}}, 0, kBlock4 * 2), S_OK);
    const std::int32_t image = 0;
    const PixelRect both{0, 0, 2047, 1023};
    ASSERT_EQ(f.cache->Hold(1, &image, &both), S_OK);
    EXPECT_EQ(f.cache->IsAnyHeld(), S_FALSE);
    std::vector<std::uint8_t> buffer(16);
    // Image 1 needs a third block. The read goes through its steal attempts and pauses before it
    // reports a full cache, so this line takes noticeable time.
    EXPECT_EQ(f.cache->Read(1, {0, 0, 1, 1}, 0, buffer.data()), kBlockCacheFull);
    // The failed read must not have cost image 0 either of its blocks.
    EXPECT_EQ(f.cache->IsResident(0, both), S_OK);
    ASSERT_EQ(f.cache->ReleaseHolds(1, &image, &both), S_OK);
    EXPECT_EQ(f.cache->IsAnyHeld(), S_OK);
    // The failed read left no mark that would pin its tile.
    EXPECT_TRUE(f.readMatches(1, {0, 0, 1, 1}, 1024, 1024));
    EXPECT_TRUE(f.readMatches(0, {1024, 0, 1025, 1}, 2048, 1024));
    EXPECT_TRUE(f.readMatches(1, {0, 0, 1, 1}, 1024, 1024));
}

TEST(BlockCache, ReleasingTheHeldRectanglePastTheImageDropsEveryHold)
{
    // Two tile rows; the rectangle reaches past the right and bottom edges.
    CacheFixture f;
    ASSERT_EQ(f.make({{1500, 1500}, {1024, 1024}}, 0, kBlock4 * 4), S_OK);
    const std::int32_t image = 0;
    // Limited to the image this is x 0 to 1499 and y 1000 to 1499. Row 1000 still lies in the
    // first tile row, so all four tiles are held.
    const PixelRect past{-10, 1000, 4000, 9000};
    ASSERT_EQ(f.cache->Hold(1, &image, &past), S_OK);
    // Release has to limit the rectangle just as the hold did; otherwise it would miss a held tile
    // or fail on one that does not exist.
    EXPECT_EQ(f.cache->ReleaseHolds(1, &image, &past), S_OK);
    EXPECT_EQ(f.cache->IsAnyHeld(), S_OK);
    // Every tile is evictable again: the whole budget serves other images.
    const std::int32_t other = 1;
    const PixelRect all{0, 0, 1023, 1023};
    EXPECT_EQ(f.cache->Hold(1, &other, &all), S_OK);
    EXPECT_EQ(f.cache->ReleaseHolds(1, &other, &all), S_OK);
    // An image that was never registered has no tiles to release.
    const std::int32_t unknown = 7;
    // The source has two images and would answer E_INVALIDARG for index 7. Getting the no-tile
    // code shows that a release looks tiles up without opening the image.
    EXPECT_EQ(f.cache->ReleaseHolds(1, &unknown, &all), kBlockCacheNoTile);
}

TEST(BlockCache, ReadIfResidentOnAHalfLoadedRectangleChangesNothing)
{
    CacheFixture f;
    ASSERT_EQ(f.make({{1024, 1024}, {2048, 1024}}, 0, kBlock4 * 2), S_OK);
    std::vector<std::uint8_t> buffer(2048 * 4 * 2, 0);
    EXPECT_EQ(f.cache->ReadIfResident(1, {0, 0, 1, 1}, 0, buffer.data()), S_FALSE); // not registered
    EXPECT_TRUE(f.readMatches(0, {0, 0, 3, 3}, 1024, 1024));
    EXPECT_TRUE(f.readMatches(1, {0, 0, 3, 3}, 2048, 1024)); // its second tile is stolen back by image 0 below
    EXPECT_TRUE(f.readMatches(0, {0, 0, 3, 3}, 1024, 1024));
    // S_OK is 0 and S_FALSE is 1, so a sum of 1 means exactly one of the two tiles is resident,
    // whichever it is.
    ASSERT_EQ(f.cache->IsResident(1, {0, 0, 0, 0}) + f.cache->IsResident(1, {1024, 0, 1024, 0}), 1);
    const std::vector<std::uint8_t> before = buffer;
    // Columns 1000 to 1030 cross the border at 1024, so the rectangle needs both tiles. The
    // resident half must not be copied before the other is found missing.
    EXPECT_EQ(f.cache->ReadIfResident(1, {1000, 0, 1030, 0}, 0, buffer.data()), S_FALSE);
    EXPECT_EQ(buffer, before);
    // No mark stayed behind: both blocks can still go to the other tiles.
    const std::int32_t image = 1;
    const PixelRect row{0, 0, 2047, 1023};
    // Holding the whole image takes both blocks, which works only if image 0's tile was left
    // without a mark or hold.
    EXPECT_EQ(f.cache->Hold(1, &image, &row), S_OK);
    // Smaller than the held rectangle but touching the same two tiles. Holds count by tile, not by
    // pixel, so this one release balances the hold above.
    EXPECT_EQ(f.cache->ReadIfResidentAndRelease(1, {1000, 0, 1030, 0}, 0, buffer.data()), S_OK);
    EXPECT_EQ(buffer[0], patternPixelByte(1, 1000, 0, 0));
    EXPECT_EQ(f.cache->IsAnyHeld(), S_OK);
}

TEST(BlockCache, ReadAndReleaseAfterHoldLeavesTheTilesEvictable)
{
    CacheFixture f;
    // At 1 byte a pixel a block is 0x100000 bytes, so the two images compete for a single block.
    ASSERT_EQ(f.make({{1024, 1024}, {1024, 1024}}, 3, 0x100000), S_OK); // one block
    const std::int32_t image = 0;
    const PixelRect rect{5, 5, 9, 9};
    ASSERT_EQ(f.cache->Hold(1, &image, &rect), S_OK);
    std::vector<std::uint8_t> buffer(25);
    ASSERT_EQ(f.cache->ReadAndRelease(0, rect, 0, buffer.data()), S_OK);
    // The rectangle is 5 x 5, so index 24 is its last pixel, (9, 9).
    EXPECT_EQ(buffer[24], patternPixelByte(0, 9, 9, 0));
    EXPECT_EQ(f.cache->IsAnyHeld(), S_OK);
    // With one block in all, this read succeeds only if the release really freed image 0's tile.
    EXPECT_TRUE(f.readMatches(1, rect, 1024, 1024));
    EXPECT_EQ(f.cache->IsResident(0, rect), S_FALSE);
}

TEST(BlockCache, AsyncHoldsRunOnTheCacheWorkers)
{
    CacheFixture f;
    // Three tiles and three blocks, so no prefetch has to steal; two workers serve three
    // submissions.
    ASSERT_EQ(f.make({{1024, 1024}, {1024, 1024}, {1024, 1024}}, 0, kBlock4 * 3, 2), S_OK);
    const std::int32_t images[] = {0, 1, 2};
    const PixelRect rects[] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(f.cache->HoldAsync(1, images + i, rects + i), S_OK);
    // Releasing the cache waits for the prefetches still running.
    f.cache.reset();
    // Read only after the reset above has waited, since the workers add to this counter. Three
    // means that each image was opened once and that no submission was dropped.
    EXPECT_EQ(f.opens, 3u);
}

// Readers that steal blocks while other threads register new images: the
// steal must never wait on the image table while it holds tile locks.
TEST(BlockCache, ConcurrentReadsHoldsAndRegistrationsAgree)
{
    for (const std::uint32_t format : {0u, 3u}) {
        std::vector<PatternImageSize> sizes;
        // Each image is 1100 x 1100, two tiles by two. That makes 96 tiles for 6 blocks, so
        // threads keep stealing while others register images.
        for (std::uint32_t i = 0; i < 24; ++i)
            sizes.push_back({1100, 1100});
        CacheFixture f;
        const std::uint64_t block = static_cast<std::uint64_t>(blockCachePixelBytes(format)) << 20;
        ASSERT_EQ(f.make(sizes, format, block * 6, 3), S_OK);
        std::atomic<int> mismatches{0};
        std::atomic<int> errors{0};
        std::vector<std::thread> threads;
        // One list a thread, so that recording needs no lock.
        std::vector<std::vector<std::pair<std::int32_t, PixelRect>>> prefetched(6);
        for (std::uint32_t t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                // Seeded from thread and format: the requests repeat from run to run, though their
                // interleaving does not.
                std::mt19937 random(t * 7919u + format);
                for (int n = 0; n < 60; ++n) {
                    const auto image = static_cast<std::int32_t>(random() % 24);
                    const auto x0 = static_cast<std::int32_t>(random() % 1100);
                    const auto y0 = static_cast<std::int32_t>(random() % 1100);
                    // Starts reach 1099 and sides are 1 to 200 pixels, so some rectangles run past
                    // the image and some touch four tiles.
                    const PixelRect rect{x0, y0, x0 + static_cast<std::int32_t>(random() % 200),
                                         y0 + static_cast<std::int32_t>(random() % 200)};
                    HRESULT hr = S_OK;
                    if (n % 3 == 1) {
                        hr = f.cache->Hold(1, &image, &rect);
                        // Runs even when the hold failed, because a failed hold keeps the holds it
                        // took before stopping.
                        f.cache->ReleaseHolds(1, &image, &rect);
                    } else if (n % 3 == 2) {
                        hr = f.cache->HoldAsync(1, &image, &rect);
                        // Remembered rather than released here: a release that overtook its
                        // prefetch would find nothing to drop, and the later hold would stay for
                        // good.
                        prefetched[t].push_back({image, rect});
                    } else {
                        const auto w = static_cast<std::uint32_t>(rect.x1 - rect.x0 + 1);
                        const auto h = static_cast<std::uint32_t>(rect.y1 - rect.y0 + 1);
                        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(w) * h * f.pixelBytes);
                        hr = f.cache->Read(image, rect, 0, buffer.data());
                        if (hr == S_OK) {
                            for (std::uint32_t y = 0; y < h; ++y) {
                                const std::uint32_t py = static_cast<std::uint32_t>(rect.y0) + y;
                                const std::uint32_t px = static_cast<std::uint32_t>(rect.x0) + w / 2;
                                // Samples the first byte of the middle column in each row; a width
                                // of 5 gives column 2. Rows and columns past the image are skipped
                                // because the read leaves them untouched.
                                if (px < 1100 && py < 1100 &&
                                    buffer[(w / 2 + y * w) * f.pixelBytes] !=
                                        patternPixelByte(static_cast<std::uint32_t>(image), px, py, 0))
                                    ++mismatches;
                            }
                        }
                    }
                    // A full cache is a legitimate outcome: six threads with up to four tiles each
                    // can tie up all six blocks.
                    if (FAILED(hr) && hr != kBlockCacheFull)
                        ++errors;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // Joining the threads ends the submissions, not the prefetches. Only after this wait are
        // all holds taken, so the releases below can bring the counts to zero.
        ASSERT_EQ(waitForBlockCachePrefetches(f.cache.get()), S_OK);
        for (const auto& list : prefetched)
            for (const auto& [image, rect] : list)
                EXPECT_EQ(f.cache->ReleaseHolds(1, &image, &rect), S_OK);
        EXPECT_EQ(mismatches.load(), 0);
        EXPECT_EQ(errors.load(), 0);
        EXPECT_EQ(f.cache->IsAnyHeld(), S_OK);
        f.cache.reset();
    }
}

} // namespace
} // namespace vm
