/*
 * Checks the partial selection of lowest scores and the preemptive scheme that scores hypotheses
 * block by block and drops the worse ones in between. The scoring callback is simulated: each
 * hypothesis has a fixed cost per correspondence, so the right winner is known beforehand. One
 * helper runs the selection and records how many hypotheses and correspondences each callback
 * received. The tests compare that trace with the expected schedule and then look at the first
 * record, into which the winner is copied.
 */
#include "applications/alignment/twoview/preemptive_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace vm {
namespace {

// The selection reads and resets score and inlierCount; quality is used only by the simulated
// scoring and by the checks.
struct Hypothesis {
    double score;
    std::int32_t inlierCount;
    double quality; // cost per correspondence; lower is better
};

TEST(SelectLowestScores, TheKLowestComeFirstForEveryK)
{
    std::mt19937 random(7);
    for (std::uint32_t n : {1u, 2u, 3u, 10u, 57u}) {
        std::vector<Hypothesis> records(n);
        for (auto& r : records)
            r.score = double(random() % 20); // many ties
        for (std::uint32_t k = 1; k <= n; ++k) {
            std::vector<std::uint32_t> indices(n);
            std::iota(indices.begin(), indices.end(), 0u);
            // Shuffling makes sure that the result does not depend on the list being in order
            // beforehand.
            std::shuffle(indices.begin(), indices.end(), random);
            selectLowestScores(k, records.data(), indices.data(), n);
            std::vector<std::uint32_t> sorted = indices;
            std::sort(sorted.begin(), sorted.end());
            for (std::uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(sorted[i], i) << "the list stays a permutation";
            // The start values lie outside the scores, which run from 0 to 19. With k = n nothing
            // is dropped, bestDropped stays at 1e300 and the comparison still holds. Ties across
            // the border are allowed.
            double worstKept = -1.0, bestDropped = 1e300;
            for (std::uint32_t i = 0; i < k; ++i)
                worstKept = std::max(worstKept, records[indices[i]].score);
            for (std::uint32_t i = k; i < n; ++i)
                bestDropped = std::min(bestDropped, records[indices[i]].score);
            EXPECT_LE(worstKept, bestDropped) << "n " << n << " k " << k;
        }
    }
}

// Runs the selection and records how many hypotheses were scored on each
// block.
struct Trace {
    std::vector<std::uint32_t> listedPerBlock;
    std::vector<std::uint32_t> blockLengths;
};

Trace runSelection(std::vector<Hypothesis>& records, std::uint32_t n, std::uint32_t blockSize,
                   std::uint32_t* winner = nullptr)
{
    // Left at zeros on purpose of the check: the selection has to fill in the index list itself,
    // whereas the permutation must be supplied.
    std::vector<std::uint32_t> indices(records.size());
    std::vector<std::uint32_t> permutation(n);
    std::iota(permutation.begin(), permutation.end(), 0u);
    Trace trace;
    const std::uint32_t w = preemptiveSelect(
        records.data(), indices.data(), std::uint32_t(records.size()), permutation.data(), n, blockSize,
        [&](const std::uint32_t* listed, std::uint32_t count, const std::uint32_t*, std::uint32_t length) {
            trace.listedPerBlock.push_back(count);
            trace.blockLengths.push_back(length);
            // Costs are added, not assigned, because a survivor is scored again on later blocks.
            // After all n correspondences the score is quality times n.
            for (std::uint32_t i = 0; i < count; ++i) {
                records[listed[i]].score += records[listed[i]].quality * length;
                records[listed[i]].inlierCount += std::int32_t(length);
            }
        });
    if (winner)
        *winner = w;
    return trace;
}

TEST(PreemptiveSelect, SurvivorsShrinkByTheReductionFactor)
{
    struct Case {
        std::uint32_t hypotheses, n;
        std::vector<std::uint32_t> listed; // hypotheses scored on each block
    };
    // Survivors are 50 / d^i rounded down, with d = 1.479: 33.8 gives 33, 22.9 gives 22, 15.5
    // gives 15. The power applies to the starting number; dividing the rounded 22 again would give
    // 14. Blocks are rounded up, so 120 correspondences make 3.
    const Case cases[] = {
        // 10 blocks, d = 50^(1/10): 33, 22, 15, 10, 7, 4, 3, 2, 1 survive.
        {50, 500, {50, 33, 22, 15, 10, 7, 4, 3, 2, 1}},
        // 2 blocks, d limited to 2.
        {1000, 100, {1000, 500}},
        // One block: all are scored once.
        {20, 50, {20}},
        {20, 7, {20}},
        // A single hypothesis is scored on every block without selection.
        {1, 120, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        std::vector<Hypothesis> records(c.hypotheses);
        for (std::uint32_t i = 0; i < c.hypotheses; ++i)
            records[i].quality = double((i * 37) % 101);
        const Trace trace = runSelection(records, c.n, 50);
        EXPECT_EQ(trace.listedPerBlock, c.listed) << c.hypotheses << " on " << c.n;
        // The winner is the best hypothesis, scored on every correspondence.
        const auto best = std::min_element(records.begin(), records.end(), [](auto& a, auto& b) {
            return a.quality < b.quality;
        });
        // Qualities are compared instead of indices because the lowest one can occur several
        // times: among 1000 records, 0, 101, 202 and so on all have quality 0.
        EXPECT_EQ(records[0].quality, best->quality);
        EXPECT_EQ(records[0].inlierCount, std::int32_t(c.n));
    }
}

TEST(PreemptiveSelect, NoCorrespondencesMeansNoBlocks)
{
    std::vector<Hypothesis> records(5);
    for (auto& r : records) {
        r.score = 3.0;
        r.inlierCount = 9;
    }
    // Old scores and counts must be cleared even when the callback is never called.
    const Trace trace = runSelection(records, 0, 50);
    EXPECT_TRUE(trace.listedPerBlock.empty());
    EXPECT_EQ(records[0].score, 0.0);
    EXPECT_EQ(records[0].inlierCount, 0);
    EXPECT_EQ(preemptiveBlockCount(0, 50), 0u);
}

TEST(PreemptiveSelect, ABlockSizeOfZeroScoresOneCorrespondencePerBlock)
{
    std::vector<Hypothesis> records(4);
    for (std::uint32_t i = 0; i < 4; ++i)
        records[i].quality = double(4 - i);
    const Trace trace = runSelection(records, 3, 0);
    EXPECT_EQ(trace.blockLengths, (std::vector<std::uint32_t>{1, 1, 1}));
    EXPECT_EQ(records[0].quality, 1.0);
    EXPECT_EQ(records[0].inlierCount, 3);
    EXPECT_EQ(preemptiveBlockCount(3, 0), 3u);
}

TEST(PreemptiveSelect, TiedWinnersAreCopiedWhole)
{
    std::vector<Hypothesis> records(4);
    for (std::uint32_t i = 0; i < 4; ++i)
        records[i].quality = i == 0 ? 2.0 : 1.0; // 1, 2 and 3 tie
    // 99 is no valid index, so a winner that was never stored would fail the range checks.
    std::uint32_t winner = 99;
    runSelection(records, 30, 50, &winner);
    EXPECT_GE(winner, 1u);
    EXPECT_LE(winner, 3u);
    EXPECT_EQ(records[0].quality, 1.0);
    // 30 correspondences at cost 1. Record 0 had cost 2 and would show 60, so this proves that the
    // score was copied along with the quality.
    EXPECT_EQ(records[0].score, 30.0);
}

} // namespace
} // namespace vm
