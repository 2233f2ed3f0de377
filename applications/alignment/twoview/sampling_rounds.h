// The round loop every robust-sampling estimator runs, written once: each
// round draws random minimal samples and solves them into a batch of
// hypotheses, scores the batch preemptively on the run-wide permutation,
// lets the estimator finish the round's winner and keeps the best over the
// rounds. The estimator supplies the pieces (see `SamplingEstimator`); the
// loop fixes the order in which they run, so the draws of the calling
// thread's generator come in the same order for every estimator family and
// a run is reproducible from its seed.
//
// Re-entrant; nothing here allocates.
#pragma once

#include "applications/alignment/twoview/preemptive_selection.h"
#include "platform/hresult.h"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>

namespace vm {

// What one call of the loop works on: the hypothesis batch (`capacity`
// records and as many scratch indices), the scoring permutation over
// `scoringCount` correspondences and the caps. A round makes at most
// 2 x capacity attempts, so a run of degenerate samples cannot loop for
// ever; a block size of 0 scores one correspondence per block.
//
// `rounds` is the count the estimator is set up with. When `roundCap` is
// above it and `sampleSize` is given, the loop goes on past `rounds` while
// the best hypothesis so far, at its inlier share of the scoring set, has
// not yet been given the samples that draw one all-inlier sample with
// probability `confidence` (adaptiveRoundCount), up to `roundCap` rounds: a
// fixed random sequence that was unlucky on a hard set draws more samples
// instead of giving a worse answer.
template <class Hypothesis>
struct SamplingRoundsSetup {
    Hypothesis* batch = nullptr;
    std::uint32_t* scratch = nullptr;
    std::uint32_t capacity = 0;
    const std::uint32_t* permutation = nullptr;
    std::uint32_t scoringCount = 0;
    std::uint32_t blockSize = 1;
    std::uint32_t rounds = 0;
    std::uint32_t roundCap = 0;
    std::uint32_t sampleSize = 0;
    double confidence = 0.99;
};

// The pieces of an estimator:
// - `drawSample()`: one random minimal sample into the estimator's own
//   buffer, false when no sample could be drawn (the attempt is spent);
// - `solveSample(slots, room)`: the drawn sample's hypotheses, written to
//   slots[0 .. room-1] with their score and inlier count cleared, and their
//   number (0 for a degenerate sample, which adds nothing);
// - `scoreBlock(listed, listedCount, correspondences, length)`: adds one
//   block's costs and inliers to the listed batch records.
// Optional: `batchMade(produced)` sees a round's batch before it is scored;
// `finishWinner(winner)` refines the round's winner and may end the run
// with a failure code; `roundsNeeded(best, roundsRun)` lowers the round
// count after a new best (an adaptive stop), never raising it above the cap.
template <class E>
concept SamplingEstimator = requires(E& e, typename E::Hypothesis* slots, std::uint32_t room,
                                     const std::uint32_t* listed, const std::uint32_t* items)
{
    typename E::Hypothesis;
    {
        e.drawSample()
        } -> std::convertible_to<bool>;
    {
        e.solveSample(slots, room)
        } -> std::convertible_to<std::uint32_t>;
    e.scoreBlock(listed, room, items, room);
};

// The rounds after which, at inlier share `inliers / total`, a sample of
// `sampleSize` all-inlier correspondences has been drawn with probability
// `confidence`: log(1 - confidence) / log(1 - share^sampleSize), rounded up
// and held within [1, cap]. No inliers (or an empty set) needs the cap; an
// all-inlier set needs one round.
inline std::uint32_t adaptiveRoundCount(std::uint32_t inliers, std::uint32_t total, std::uint32_t sampleSize,
                                        double confidence, std::uint32_t cap)
{
    if (total == 0 || inliers == 0)
        return cap;
    const double share = std::min(1.0, double(inliers) / double(total));
    const double allInliers = std::pow(share, double(sampleSize));
    if (allInliers >= 1.0)
        return std::min<std::uint32_t>(1, cap);
    const double missAll = std::log1p(-allInliers);
    if (!(missAll < 0.0))
        return cap;
    const double needed = std::ceil(std::log1p(-confidence) / missAll);
    if (!(needed < double(cap)))
        return cap;
    return std::max<std::uint32_t>(1, std::uint32_t(needed));
}

// Whether the loop goes on after `roundsRun` rounds although the configured
// count is spent: see SamplingRoundsSetup.
template <class Hypothesis>
bool moreRoundsNeeded(const SamplingRoundsSetup<Hypothesis>& setup, const Hypothesis& best, std::uint32_t roundsRun)
{
    if (setup.sampleSize == 0 || roundsRun >= setup.roundCap || setup.capacity == 0)
        return false;
    const std::uint64_t samplesRun = std::uint64_t(roundsRun) * setup.capacity;
    const std::uint32_t inliers = best.inlierCount > 0 ? std::uint32_t(best.inlierCount) : 0u;
    const std::uint64_t samplesCap = std::uint64_t(setup.roundCap) * setup.capacity;
    const std::uint32_t cap = std::uint32_t(std::min<std::uint64_t>(samplesCap, 0xFFFFFFFFu));
    return samplesRun < adaptiveRoundCount(inliers, setup.scoringCount, setup.sampleSize, setup.confidence, cap);
}

// Runs the rounds and keeps in `best` the lowest-scoring round winner that
// beats `best`'s own score (the caller initialises it). Returns S_OK, or the
// first failure `finishWinner` reports.
template <SamplingEstimator E>
HRESULT runSamplingRounds(E& estimator, const SamplingRoundsSetup<typename E::Hypothesis>& setup,
                          typename E::Hypothesis& best)
{
    using Hypothesis = typename E::Hypothesis;
    const std::uint32_t blockSize = setup.blockSize == 0 ? 1 : setup.blockSize;
    const std::uint64_t attemptsPerRound = 2ull * setup.capacity;
    std::uint32_t rounds = setup.rounds;
    for (std::uint32_t round = 0; round < rounds || moreRoundsNeeded(setup, best, round); ++round) {
        std::uint32_t produced = 0;
        for (std::uint64_t attempt = 0; attempt < attemptsPerRound && produced < setup.capacity; ++attempt) {
            if (!estimator.drawSample())
                continue;
            produced += estimator.solveSample(setup.batch + produced, setup.capacity - produced);
        }
        if constexpr (requires { estimator.batchMade(produced); })
            estimator.batchMade(produced);
        if (produced == 0)
            continue;
        preemptiveSelect(setup.batch, setup.scratch, produced, setup.permutation, setup.scoringCount, blockSize,
                         [&](const std::uint32_t* listed, std::uint32_t listedCount, const std::uint32_t* items,
                             std::uint32_t length) { estimator.scoreBlock(listed, listedCount, items, length); });
        Hypothesis& winner = setup.batch[0];
        if constexpr (requires { estimator.finishWinner(winner); }) {
            const HRESULT hr = estimator.finishWinner(winner);
            if (FAILED(hr))
                return hr;
        }
        if (winner.score < best.score) {
            best = winner;
            if constexpr (requires { estimator.roundsNeeded(best, round + 1); })
                rounds = std::min(rounds, std::max<std::uint32_t>(estimator.roundsNeeded(best, round + 1), round + 1));
        }
    }
    return S_OK;
}

} // namespace vm
