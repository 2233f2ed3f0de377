// Preemptive scoring of a batch of hypotheses: every surviving hypothesis is
// scored on successive blocks of correspondences, taken in the order of a
// run-wide random permutation, and after each block only the best fraction
// goes on (the fraction shrinks by a factor between 1.3 and 2), so that an
// iteration costs little more than scoring its winner on all
// correspondences. Written once for every estimator family: the hypothesis
// record needs a double `score` and an integer `inlierCount`, and the
// family supplies the step that scores a block.
//
// Re-entrant; nothing here allocates.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace vm {

// Reorders indices[0 .. n-1] (positions into `records`) so that the k
// entries with the lowest scores come first, in no particular order
// (quickselect, median-of-three pivot).
template <class Record>
void selectLowestScores(std::uint32_t k, const Record* records, std::uint32_t* indices, std::uint32_t n)
{
    auto score = [&](std::uint32_t position) { return records[indices[position]].score; };
    while (n > 1) {
        // Median of the first, middle and last entry, moved to position 0.
        const std::uint32_t mid = n / 2;
        const std::uint32_t last = n - 1;
        std::uint32_t median;
        const double a = score(0), b = score(mid), c = score(last);
        if ((a <= b && b <= c) || (c <= b && b <= a))
            median = mid;
        else if ((b <= a && a <= c) || (c <= a && a <= b))
            median = 0;
        else
            median = last;
        std::swap(indices[0], indices[median]);
        const double pivot = score(0);
        std::uint32_t lower = 1;
        for (std::uint32_t i = 1; i < n; ++i)
            if (score(i) < pivot)
                std::swap(indices[i], indices[lower++]);
        std::swap(indices[0], indices[lower - 1]);
        const std::uint32_t h = lower; // entries up to and including the pivot
        if (h < k) {
            indices += h;
            n -= h;
            k -= h;
            continue;
        }
        if (k == 0 || h == k)
            return;
        n = h - 1;
    }
}

// Number of blocks of `blockSize` correspondences over n (0 for n = 0). A
// block size of 0 counts as 1: every block holds at least one correspondence.
inline std::uint32_t preemptiveBlockCount(std::uint32_t n, std::uint32_t blockSize)
{
    if (blockSize == 0)
        blockSize = 1;
    return static_cast<std::uint32_t>((std::uint64_t(n) + blockSize - 1) / blockSize);
}

// The factor by which the survivors shrink after each block:
// M^(1 / blocks) held within [1.3, 2].
inline double preemptiveReduction(std::uint32_t hypotheses, std::uint32_t blocks)
{
    if (blocks == 0)
        return 2.0;
    const double d = std::pow(double(hypotheses), 1.0 / double(blocks));
    return std::clamp(d, 1.3, 2.0);
}

// Scores records[0 .. count-1] preemptively on the correspondences
// permutation[0 .. n-1] and copies the winner (the lowest score, the first
// in list order on ties) into records[0]. `indices` holds `count` entries of
// scratch. `scoreBlock(listed, listedCount, correspondenceIndices, length)`
// adds one block's costs and inliers to the listed records. Returns the
// winner's position before the copy; count must be at least 1.
template <class Record, class ScoreBlock>
std::uint32_t preemptiveSelect(Record* records, std::uint32_t* indices, std::uint32_t count,
                               const std::uint32_t* permutation, std::uint32_t n, std::uint32_t blockSize,
                               ScoreBlock&& scoreBlock)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        records[i].score = 0.0;
        records[i].inlierCount = 0;
        indices[i] = i;
    }
    if (blockSize == 0)
        blockSize = 1;
    const std::uint32_t blocks = preemptiveBlockCount(n, blockSize);
    const double d = preemptiveReduction(count, blocks);
    double f = d;
    std::uint32_t listed = count;
    for (std::uint32_t e = 0; e < n;) {
        std::uint32_t g;
        std::uint32_t keep;
        if (std::uint64_t(e) + blockSize < n) {
            g = e + blockSize;
            const double kept = std::floor(double(count) / f);
            keep = kept < 1.0 ? 1u : static_cast<std::uint32_t>(kept);
        } else {
            g = n;
            keep = 1;
        }
        scoreBlock(indices, listed, permutation + e, g - e);
        if (listed > 1) {
            keep = std::min(keep, listed);
            selectLowestScores(keep, records, indices, listed);
            listed = keep;
            f *= d;
        }
        e = g;
    }
    std::uint32_t best = indices[0];
    for (std::uint32_t i = 1; i < listed; ++i)
        if (records[indices[i]].score < records[best].score)
            best = indices[i];
    if (best != 0)
        records[0] = records[best];
    return best;
}

} // namespace vm
