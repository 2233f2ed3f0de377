/*
 * Joins camera components until one is left or no pass can make further progress. Each pass scores
 * the queued camera pairs, filters the strongest, verifies their geometry and hands the good ones
 * to seed and growth cycles; when no score reaches the current minimum, more descriptor queries
 * are sent and the thresholds are lowered. The steps share engine.schedule and the pair queue of
 * engine.pairGraph, and a pair's flags tell which list holds it. Order matters:
 * scheduleCandidatePairs leaves its chosen pairs at the front of the queue, and
 * selectCandidatePairs takes them by position, so nothing may reorder the queue between the two.
 * S_FALSE means there was nothing more to do, not that something failed.
 */
#include "applications/alignment/growth/registration_loop.h"

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/growth/growth_cycle.h"
#include "applications/alignment/matching/descriptor_matcher.h"
#include "applications/alignment/matching/match_collection.h"
#include "applications/alignment/matching/matching_pass.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "applications/alignment/seeds/seed_pairs.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace vm {

namespace {

// A thread count of zero still gives one thread, so the result can size per-thread tables and
// teams.
int threadsOf(const SfmEngine& engine) { return static_cast<int>(std::max<std::uint32_t>(1, engine.threadCount)); }

bool bothHaveQueries(const SfmCameraPair* pair)
{
    return hasQueriesLeft(pair->cameras[0]) && hasQueriesLeft(pair->cameras[1]);
}

bool shareComponent(const SfmCameraPair* pair) { return pair->cameras[0]->component == pair->cameras[1]->component; }

// Scales in double and drops the fraction: 75 times 0.75 is 56.25 and gives 56. Negative products
// become 0 and products beyond 32 bits stay at the largest value, so a large threshold cannot wrap
// round to a small one.
std::uint32_t truncScaled(std::uint32_t value, float factor)
{
    const double v = std::trunc(double(value) * double(factor));
    return v <= 0.0 ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// A negative setting counts as 0; cast directly it would become a huge unsigned minimum that no
// pair could reach.
std::uint32_t minimumInliers(const SfmEngine& engine)
{
    return static_cast<std::uint32_t>(std::max(0, engine.settings.minInliers));
}

// The candidate list as the engine keeps it: removal puts the last pair in
// place of the removed one.
struct Candidates {
    SfmEngine& engine;
    std::uint64_t size() const { return engine.pairGraph.pairQueueCount(); }
    // Returns the slot itself, so assigning through it rewrites the engine's queue.
    SfmCameraPair*& operator[](std::uint64_t i) { return engine.pairGraph.pairQueueSlot(i); }
    // The list must not be empty. A loop that calls this must look at index i again, since the
    // former last pair now sits there. The pair's reference is left alone: the caller has to
    // release it, retire it or pass it on.
    void removeAt(std::uint64_t i)
    {
        const std::uint64_t last = size() - 1;
        engine.pairGraph.pairQueueSlot(i) = engine.pairGraph.pairQueueSlot(last);
        engine.pairGraph.truncatePairQueue(last);
    }
    void swap(std::uint64_t i, std::uint64_t j)
    {
        std::swap(engine.pairGraph.pairQueueSlot(i), engine.pairGraph.pairQueueSlot(j));
    }
};

// The pair leaves the candidates: to the waiting list when both cameras
// still have features to query, else pending in both components when its
// bound reaches the minimum inliers, else (when `retire`) retired.
HRESULT parkCandidate(SfmEngine& engine, SfmCameraPair* pair, bool canPend, bool retire)
{
    if (bothHaveQueries(pair)) {
        pair->flags = (pair->flags & ~kPairQueued) | kPairWaiting | kPairPending;
        return appendPair(engine.schedule.waitingPairs, pair); // the candidate reference moves along
    }
    if (canPend) {
        pair->flags &= ~kPairQueued;
        // The reference is retired after the pair has been entered in the components, so a failure
        // here returns with the reference still held.
        VM_RETURN_IF_FAILED(pendInBothComponents(engine, 1, &pair));
        engine.pairGraph.retirePairReference(pair);
        return S_OK;
    }
    if (retire) {
        pair->flags &= ~kPairQueued;
        pair->inlierCount = 0;
        engine.pairGraph.retirePairReference(pair);
    }
    return S_OK;
}

// Dead: the map remembers the pair as dead and the list's reference goes.
void killCandidate(PairGraph& pairGraph, SfmCameraPair* pair)
{
    pair->flags &= ~kPairQueued;
    pairGraph.killPair(pair);
}

// An earlier failure in *hr is kept and suppresses the report; a failed report replaces a success,
// which lets the progress callback end the run.
void sendProgress(SfmEngine& engine, HRESULT* hr)
{
    if (SUCCEEDED(*hr)) {
        const HRESULT p = reportEngineProgress(engine, engine.schedule.registrationDone, engine.progressTotal.load());
        if (FAILED(p))
            *hr = p;
    }
}

} // namespace

// Depends on the component states at the moment of the call, so the same pair can get another
// threshold once one of its cameras has joined a larger component. Two single cameras, two larger
// components and the mixed case each have their own constant; a negative one counts as 0.
std::uint32_t controlThreshold(const SfmEngine&, const SfmCameraPair& pair)
{
    const bool singleA = pair.cameras[0]->component->state == kSlotSingleCamera;
    const bool singleB = pair.cameras[1]->component->state == kSlotSingleCamera;
    const std::int32_t t = singleA && singleB     ? kSingleControlMatches
                           : !singleA && !singleB ? kComponentControlMatches
                                                  : kOtherControlMatches;
    return static_cast<std::uint32_t>(std::max(0, t));
}

// Stores the pointer without touching the pair's reference, so a caller that moves a pair from
// another list moves that list's reference with it.
HRESULT appendPair(ChunkedArray<SfmCameraPair*, 4096>& list, SfmCameraPair* pair)
{
    SfmCameraPair** slot = nullptr;
    VM_RETURN_IF_FAILED(list.takeNextSlot(&slot));
    *slot = pair;
    return S_OK;
}

namespace {

// Restores a min-heap on inlierCount below `root`: the smaller child moves up until neither child
// is smaller than the parent. `at` has to return a reference to the slot, because the swaps go
// through it.
template <class At>
void siftDown(At at, std::uint64_t root, std::uint64_t count)
{
    for (;;) {
        std::uint64_t child = 2 * root + 1;
        if (child >= count)
            return;
        if (child + 1 < count && at(child + 1)->inlierCount < at(child)->inlierCount)
            ++child;
        if (!(at(child)->inlierCount < at(root)->inlierCount))
            return;
        std::swap(at(child), at(root));
        root = child;
    }
}

// Sorts in place and allocates nothing, so it cannot fail. The smallest count is at the root and
// is swapped to the shrinking end, which yields descending order: 5, 9, 7 is already a heap,
// becomes 7, 9, 5 after the first swap and 9, 7, 5 after the second. Pairs with equal counts may
// change their relative order.
template <class At>
void heapSortDescending(At at, std::uint64_t count)
{
    // Besides saving work, this keeps count - 1 below from wrapping when the list is empty.
    if (count < 2)
        return;
    for (std::uint64_t i = count / 2; i-- > 0;)
        siftDown(at, i, count);
    for (std::uint64_t end = count - 1; end > 0; --end) {
        std::swap(at(0), at(end));
        siftDown(at, 0, end);
    }
}

} // namespace

void sortPairsByInliers(ChunkedArray<SfmCameraPair*, 4096>& list, std::uint64_t count)
{
    heapSortDescending([&](std::uint64_t i) -> SfmCameraPair*& { return list[i]; }, count);
}

void sortPairsByInliers(SfmCameraPair** pairs, std::uint64_t count)
{
    heapSortDescending([&](std::uint64_t i) -> SfmCameraPair*& { return pairs[i]; }, count);
}

// Sets the starting thresholds that relaxRegistrationThresholds later loosens. runRegistrationLoop
// calls it while registrationStarted is zero, so a later call of the loop goes on with the
// thresholds already relaxed.
void startRegistrationThresholds(SfmEngine& engine)
{
    const AlignmentSettings& s = engine.settings;
    engine.schedule.minimumScore = s.startMinScore;
    engine.schedule.growthScoreFloor = s.startGrowthFloor;
    engine.schedule.seedRatioLimit = s.seedRatio;
    engine.schedule.relaxedValue1 = s.seedHypothesisMargin;
    engine.schedule.relaxedValue2 = s.secondRelaxedThreshold;
    engine.schedule.relaxedToFloor = 0;
    engine.schedule.registrationStarted = 1;
    // Stamp 0 is avoided because queueCameraForQueries compares a camera's queueStamp with this
    // value: a camera whose stamp is still 0 would pass for already queued.
    if (engine.firstStamp == 0)
        engine.firstStamp = 1;
    // The markers are reset just when the work list is empty; with work handed out they keep their
    // values.
    if (engine.schedule.workList.handedOut() == 0)
        for (std::uint32_t i = 0; i < engine.componentSlots.count(); ++i)
            engine.componentSlots[i].passMarker = -1;
    for (std::uint32_t j = 0; j < engine.inputs.cameraCount; ++j) {
        SfmCamera& c = engine.inputs.cameras[j];
        c.claimValue = kNoClaim;
        c.claimedComponent = nullptr;
        // For cameras still alone in their component, -1 stands for no shared group and 0 for the
        // first slot; cameras in larger components keep the slots they have.
        if (c.component && c.component->state == kSlotSingleCamera) {
            c.focalGroupSlot = c.intrinsicsGroup == -1 ? -1 : 0;
            c.distortionGroupSlot = c.distortionGroup == -1 ? -1 : 0;
        }
    }
}

void relaxRegistrationThresholds(SfmEngine& engine)
{
    const AlignmentSettings& s = engine.settings;
    // The seed ratio is loosened only while there are as many components as cameras, that is,
    // before cameras have been joined; afterwards it stays as it is.
    if (static_cast<std::uint32_t>(engine.componentCount) == engine.inputs.cameraCount)
        engine.schedule.seedRatioLimit = std::min(engine.schedule.seedRatioLimit * s.seedRatioGrowth, s.seedRatioCap);
    engine.schedule.relaxedValue1 *= s.seedHypothesisMarginRelaxFactor;
    engine.schedule.relaxedValue2 *= s.secondRelaxedThresholdFactor;
    engine.schedule.minimumScore = std::max(minimumInliers(engine),
                                            truncScaled(engine.schedule.minimumScore, s.scoreRelaxFactor));
    engine.schedule.growthScoreFloor = std::max(static_cast<std::uint32_t>(std::max(0, s.growthMinimum)),
                                                truncScaled(engine.schedule.growthScoreFloor, s.growthRelaxFactor));
}

namespace {

// The first pass over the candidates: pairs retired, pending or inside one
// component leave the list (with their reference); pairs too weak for
// their inliers or for growth are parked. The others get their candidate
// score; *top is the highest.
HRESULT scoreCandidates(SfmEngine& engine, float* top)
{
    const AlignmentSettings& s = engine.settings;
    Candidates list{engine};
    float a = 0.0f;
    const float minInliers = float(minimumInliers(engine));
    // The index advances only for pairs that stay. After a removal the same index holds a pair
    // that has not been looked at yet.
    for (std::uint64_t i = 0; i < list.size();) {
        SfmCameraPair* pair = list[i];
        // Such a pair was retired or made pending elsewhere while it was still queued. Its state
        // is already settled, so just the list's reference is released.
        if (pair->flags & (kPairRetired | kPairPending)) {
            list.removeAt(i);
            engine.pairGraph.releasePairReference(pair);
            continue;
        }
        if (shareComponent(pair)) {
            list.removeAt(i);
            pair->flags &= ~kPairQueued;
            engine.pairGraph.retirePairReference(pair);
            continue;
        }
        // The weaker matching direction limits the estimate. With counts 120 and 100, an expected
        // fraction of 0.5, a kept fraction of 0.25 and 4 control matches, u is 54 and v is 29. u
        // is tested against the required inliers; v is used for the growth test and as the
        // candidate score.
        const float m = float(std::min(pair->forwardCount, pair->reverseCount));
        const std::uint32_t c = pair->controlCount;
        float u = m * pair->expectedFraction + float(c);
        float v = m * pair->keptFraction + float(c);
        // Enough control matches add the bonus to both estimates. A preset pair short of them is
        // instead lifted by the minimum inliers, so that few matches alone do not push it below
        // that minimum.
        if (c >= controlThreshold(engine, *pair)) {
            u += float(s.controlBonus);
            v += float(s.controlBonus);
        } else if (pair->flags & kPairPreset) {
            u += minInliers;
            v += minInliers;
        }
        // Even the estimate stays short of what the pair needs, so geometry is not tried now. With
        // a minimum of 20, 60 required and u at 54, the pair may still be kept as pending; with u
        // below 20 it is retired, unless both cameras have queries left.
        if (float(pair->requiredInliers) > u) {
            list.removeAt(i);
            VM_RETURN_IF_FAILED(parkCandidate(engine, pair, u >= minInliers, true));
            continue;
        }
        // The growth test below does not apply to pairs that touch a camera in the pair graph, nor
        // to two single cameras.
        const bool inGraph = (pair->cameras[0]->flags | pair->cameras[1]->flags) & kCameraInPairGraph;
        const bool twoSingles = pair->cameras[0]->component->state == kSlotSingleCamera &&
                                pair->cameras[1]->component->state == kSlotSingleCamera;
        if (!inGraph && !twoSingles && float(s.growthMinimum) > v * pair->weight) {
            list.removeAt(i);
            VM_RETURN_IF_FAILED(parkCandidate(engine, pair, u >= minInliers, false));
            // This repeats the two conditions of parkCandidate, which was told not to retire.
            // Retiring here leaves inlierCount as it is, whereas parkCandidate would set it to 0.
            // A change to the conditions there has to be made here too.
            if (!bothHaveQueries(pair) && !(u >= minInliers)) {
                // Neither waiting nor pending: the candidate reference goes.
                pair->flags &= ~kPairQueued;
                engine.pairGraph.retirePairReference(pair);
            }
            continue;
        }
        pair->candidateScore = v;
        a = std::max(a, v);
        ++i;
    }
    *top = a;
    return S_OK;
}

// The second pass: the candidates that score at least `cut` move to the
// front (*strongCount of them) and have their geometry filtered; *best is
// the highest score they reach.
HRESULT filterStrongCandidates(SfmEngine& engine, float cut, std::uint64_t* strongCount, std::uint32_t* best)
{
    Candidates list{engine};
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < list.size(); ++i) {
        // n never passes i, so the swap brings a strong pair forward and sends a weaker, already
        // tested one back to i. The weaker pairs stay in the list for later passes.
        if (list[i]->candidateScore >= cut)
            list.swap(i, n++);
    }
    *strongCount = n;
    std::vector<SfmCameraPair*> batch;
    try {
        batch.resize(n);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // The filter takes a plain array, so the pointers are copied; the list keeps the pairs and
    // their references.
    for (std::uint64_t i = 0; i < n; ++i)
        batch[i] = list[i];
    if (n > 0) {
        // Missing contexts are an error only when there are pairs to filter.
        if (!engine.pairContexts)
            return E_UNEXPECTED;
        std::uint32_t filterBest = 0;
        VM_RETURN_IF_FAILED(filterCandidatePairs(engine.pairContexts, threadsOf(engine), batch.data(), n, &filterBest));
    }
    std::uint32_t top = 0;
    // The score is read back from the pairs, so from here on it, and no longer the candidateScore
    // estimate, decides.
    for (std::uint64_t i = 0; i < n; ++i)
        top = std::max(top, batch[i]->score);
    *best = top;
    return S_OK;
}

// The third pass over the first n candidates: pairs below their inliers
// are parked and leave the list, pairs below `t` go behind the others;
// *outCount is the number of those that reach t, now first.
HRESULT keepReachingCandidates(SfmEngine& engine, std::uint64_t n, std::uint32_t t, std::uint64_t* outCount)
{
    Candidates list{engine};
    std::uint64_t strong = 0;
    std::uint64_t end = n;
    // Up to i lie the pairs that reach t, from i to end those not yet tested, and from end on
    // those that fell short or were never in the strong block. The loop closes the gap from both
    // sides, so each of the n pairs is judged once.
    for (std::uint64_t i = 0; i < end;) {
        SfmCameraPair* pair = list[i];
        if (pair->score < static_cast<std::uint32_t>(std::max(0, pair->requiredInliers))) {
            // Leaves the list: the last of the strong block takes its place,
            // the last of the list takes that one's.
            list[i] = list[end - 1];
            // Two moves keep the blocks intact. With A B C D E and n = 3, removing A gives C B E D
            // with end = 2: C is still to be tested, and E, from outside the block, lands behind
            // it. Filling the hole directly with E would have put an unfiltered pair among the
            // filtered ones.
            list[end - 1] = list[list.size() - 1];
            engine.pairGraph.truncatePairQueue(list.size() - 1);
            --end;
            VM_RETURN_IF_FAILED(parkCandidate(engine, pair, pair->score >= minimumInliers(engine), true));
            continue;
        }
        if (pair->score < t) {
            list.swap(i, end - 1);
            --end;
            continue;
        }
        ++strong;
        ++i;
    }
    *outCount = strong;
    return S_OK;
}

} // namespace

// On success the first *outCount pairs of the queue are the ones worth a geometry check.
// *bestScore is the estimate if even that misses the minimum, else the filtered score; the caller
// compares it with minimumScore to choose between verifying and asking for more matches. The call
// also cleans the queue, so its length may shrink even when *outCount is 0.
HRESULT scheduleCandidatePairs(SfmEngine& engine, std::uint64_t* outCount, std::uint32_t* bestScore)
{
    const AlignmentSettings& s = engine.settings;
    *outCount = 0;
    *bestScore = 0;
    float a = 0.0f;
    VM_RETURN_IF_FAILED(scoreCandidates(engine, &a));
    // The estimates already miss the minimum, so the costly filter is skipped. An empty queue
    // leaves the top at 0 and ends here for any minimum above 0.
    if (float(engine.schedule.minimumScore) > a) {
        *bestScore = static_cast<std::uint32_t>(std::trunc(a));
        return S_OK;
    }
    // Strong candidates first.
    std::uint64_t n = 0;
    std::uint32_t best = 0;
    // Both cuts are relative to the best pair. With a top estimate of 200 and a first ratio of
    // 0.6, pairs from 120 up are filtered; if the best filtered score is then 150 and the second
    // ratio 0.5, pairs from 75 up are kept.
    VM_RETURN_IF_FAILED(filterStrongCandidates(engine, a * s.scoreRatio1, &n, &best));
    *bestScore = best;
    if (best < engine.schedule.minimumScore)
        return S_OK;
    return keepReachingCandidates(engine, n, truncScaled(best, s.scoreRatio2), outCount);
}

// Verifies the first n pairs of the queue, as scheduleCandidatePairs left them, and sorts them
// into three groups: good pairs move to selectedPairs, weak ones are killed, made to wait or
// pended, and those in between stay candidates for a later pass.
HRESULT selectCandidatePairs(SfmEngine& engine, std::uint64_t n)
{
    StageScope timing(engine.stageTimes, AlignmentStage::PairGeometry);
    const AlignmentSettings& s = engine.settings;
    Candidates list{engine};
    n = std::min(n, list.size());
    if (n == 0)
        return S_OK;
    std::vector<SfmCameraPair*> batch;
    try {
        batch.resize(n);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    for (std::uint64_t i = 0; i < n; ++i)
        batch[i] = list[i];
    if (!engine.pairContexts)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(evaluateCandidatePairs(engine.pairContexts, threadsOf(engine), batch.data(), n));
    std::uint32_t b = 0;
    for (SfmCameraPair* pair : batch)
        b = std::max(b, pair->inlierCount);
    // The floor follows the best pair of this batch: with 200 inliers at best and a fraction of
    // 0.5 it is 100, unless the minimum is higher.
    const std::uint32_t d = std::max(minimumInliers(engine), truncScaled(b, s.inlierFloorFraction));
    float g = 0.0f;
    // Just pairs with enough inliers may set the ratio, since a tiny pair can have a high ratio by
    // chance.
    for (SfmCameraPair* pair : batch)
        if (pair->inlierCount >= d)
            g = std::max(g, pair->inlierRatio);
    // The ceiling keeps one excellent pair from shutting out the rest. With a best ratio of 0.9, a
    // ceiling of 0.8 and a factor of 0.5, the floor is 0.4; it does not fall below minInlierRatio.
    // If no pair reached d, g is 0 and that minimum applies.
    const float r = std::max(std::min(g, s.ratioCeiling) * s.ratioFloorFactor, s.minInlierRatio);
    engine.schedule.lastInlierFloor = d;
    engine.schedule.lastRatioFloor = r;

    // The evaluated pairs are the first n of the list; those that leave it
    // are replaced from the end of the evaluated block.
    std::uint64_t end = n;
    for (std::uint64_t i = 0; i < end;) {
        SfmCameraPair* pair = list[i];
        const bool weak = pair->inlierCount < static_cast<std::uint32_t>(std::max(0, pair->requiredInliers)) ||
                          pair->inlierRatio < s.minInlierRatio;
        const bool good = !weak && pair->inlierCount >= d && pair->inlierRatio >= r;
        // Sound in itself but behind the best of the batch: it stays queued and can be selected
        // when the leaders are gone.
        if (!weak && !good) {
            ++i;
            continue;
        }
        list[i] = list[end - 1];
        list[end - 1] = list[list.size() - 1];
        engine.pairGraph.truncatePairQueue(list.size() - 1);
        --end;
        if (good) {
            // The pair keeps kPairQueued, and the list's reference goes with it to selectedPairs;
            // pruneCyclePairs gives both up later.
            VM_RETURN_IF_FAILED(appendPair(engine.schedule.selectedPairs, pair));
            continue;
        }
        const std::uint32_t m = std::min(pair->forwardCount, pair->reverseCount);
        // Many matches with too small a share of inliers speak against the pair itself. This is
        // tested first, so such a pair is killed even if both cameras still have queries.
        if (m > static_cast<std::uint32_t>(std::max(0, s.deadPairMatchCount)) && pair->inlierRatio < s.minInlierRatio) {
            killCandidate(engine.pairGraph, pair);
        } else if (bothHaveQueries(pair)) {
            pair->flags = (pair->flags & ~kPairQueued) | kPairWaiting | kPairPending;
            VM_RETURN_IF_FAILED(appendPair(engine.schedule.waitingPairs, pair));
        } else if (pair->inlierCount >= minimumInliers(engine) && pair->inlierRatio >= s.minInlierRatio) {
            pair->flags &= ~kPairQueued;
            VM_RETURN_IF_FAILED(pendInBothComponents(engine, 1, &pair));
            engine.pairGraph.retirePairReference(pair);
        } else {
            killCandidate(engine.pairGraph, pair);
        }
    }
    return S_OK;
}

// Drops the pairs that the last cycle settled: those retired or pended, and those whose cameras
// now share a component. The rest keep their order and their references.
void pruneCyclePairs(SfmEngine& engine)
{
    ChunkedArray<SfmCameraPair*, 4096>& selected = engine.schedule.selectedPairs;
    const std::uint64_t n = selected.handedOut();
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        SfmCameraPair* pair = selected[i];
        if (pair->flags & (kPairRetired | kPairPending)) {
            engine.pairGraph.releasePairReference(pair);
            continue;
        }
        if (shareComponent(pair)) {
            pair->flags &= ~kPairQueued;
            engine.pairGraph.retirePairReference(pair);
            continue;
        }
        // kept never exceeds i, so no unread entry is overwritten.
        selected[kept++] = pair;
    }
    // Rewinding and taking `kept` slots again only sets the count; the pointers compacted above
    // stay in place.
    selected.rewind();
    for (std::uint64_t k = 0; k < kept; ++k) {
        SfmCameraPair** slot = nullptr;
        (void)selected.takeNextSlot(&slot); // within the storage already held
    }
}

HRESULT runRegistrationCycles(SfmEngine& engine)
{
    const AlignmentSettings& s = engine.settings;
    // Set when one more relaxation would bring the growth score down to its minimum: with a score
    // of 30, a factor of 0.5 and a minimum of 15, it is already set. It is computed once, as the
    // cycles below do not relax anything.
    engine.schedule.relaxedToFloor = float(s.growthMinimum) >=
                                     float(engine.schedule.growthScoreFloor) * s.growthRelaxFactor;
    while (engine.schedule.selectedPairs.handedOut() > 0) {
        const std::int32_t cycle = static_cast<std::int32_t>(engine.schedule.cycleCounter++);
        const std::uint32_t stamp = std::atomic_ref<std::uint32_t>(engine.firstStamp).fetch_add(1);
        const std::uint64_t before = engine.schedule.selectedPairs.handedOut();
        const std::int32_t componentsBefore = engine.componentCount;
        // The strongest pairs come first before the seed run. Pruning keeps the order but the
        // inlier counts may have changed, so each cycle sorts again.
        sortPairsByInliers(engine.schedule.selectedPairs, before);
        for (std::uint64_t i = 0; i < before; ++i)
            engine.schedule.selectedPairs[i]->cycle = cycle;
        // Seeding, claiming and growing share one stamp and run in this order; a failure skips the
        // steps after it, and the list is then left unpruned.
        HRESULT hr = runSeedPairs(engine, cycle, stamp, engine.schedule.seedRatioLimit);
        if (SUCCEEDED(hr))
            hr = assignCameraClaims(engine, cycle, stamp);
        std::uint64_t items = 0;
        if (SUCCEEDED(hr))
            hr = runGrowthCycle(engine, stamp, &items);
        sendProgress(engine, &hr);
        VM_RETURN_IF_FAILED(hr);
        pruneCyclePairs(engine);
        // A cycle that neither joined, seeded nor released anything would
        // repeat itself: the pairs still selected wait for the next pass.
        if (engine.schedule.selectedPairs.handedOut() == before && engine.componentCount == componentsBefore &&
            items == 0)
            break;
    }
    return S_OK;
}

// Chooses which side of a pair should send more queries. Two single cameras both do; a single
// camera goes before one in a larger component; of two larger components one camera is enough,
// taken from the smaller: with 12 and 3 cameras, the one among the 3. Equal sizes fall back to the
// lower component index, so the choice does not depend on the order of the pair's cameras.
HRESULT queueCameraForQueries(SfmEngine& engine, SfmCameraPair* pair)
{
    const std::uint32_t stamp = engine.firstStamp;
    auto queue = [&](SfmCamera* camera) -> HRESULT {
        // The stamp keeps a camera from entering the queue twice in one round. requestMoreMatches
        // raises firstStamp at its end, which makes the camera eligible again.
        if (camera->queueStamp == stamp)
            return S_OK;
        camera->queueStamp = stamp;
        return engine.schedule.queuedCameras.push(camera);
    };
    SfmCamera* a = pair->cameras[0];
    SfmCamera* b = pair->cameras[1];
    const bool singleA = a->component->state == kSlotSingleCamera;
    const bool singleB = b->component->state == kSlotSingleCamera;
    if (singleA && singleB) {
        VM_RETURN_IF_FAILED(queue(a));
        return queue(b);
    }
    if (!singleA && !singleB) {
        if (a->queueStamp == stamp || b->queueStamp == stamp)
            return S_OK;
        const std::int32_t na = a->component->cameraCountInComponent;
        const std::int32_t nb = b->component->cameraCountInComponent;
        if (na != nb)
            return queue(na < nb ? a : b);
        return queue(a->component->index <= b->component->index ? a : b);
    }
    return queue(singleA ? a : b);
}

// Reorders the camera's pending queries so that an early batch covers the whole image instead of
// one crowded area. Each feature gets a level within its grid cell, and sorting by level takes one
// feature per cell in turn. `counters` is scratch memory that the calling thread reuses. If memory
// runs out, the function returns before any link has been changed, so the old order remains
// usable.
void orderQueriesSpatially(SfmEngine& engine, SfmCamera& camera, std::vector<std::uint32_t>& counters)
{
    const std::uint32_t W = std::max(1u, camera.width);
    const std::uint32_t H = std::max(1u, camera.height);
    const std::uint32_t C = static_cast<std::uint32_t>(std::max(1, engine.settings.cellSize));
    const std::uint32_t cols = W / C + 1;
    const std::uint32_t rows = H / C + 1;
    const double L = std::max(W, H);
    // Feature coordinates are centred on the image and scaled by its longer side. For a 4000 by
    // 3000 image and cells of 100 there are 41 columns, and x = 0 gives 2000 * 41 / 4000 = 20.5,
    // so column 20. Points outside the image go to the border cells, and the negated comparison
    // also sends a NaN to cell 0.
    auto cellOf = [&](const SfmFeature* f) -> std::uint32_t {
        const double cx = std::trunc((L * f->x + W / 2.0) * cols / W);
        const double cy = std::trunc((L * f->y + H / 2.0) * rows / H);
        const std::uint32_t col = !(cx > 0.0) ? 0u : cx >= cols - 1 ? cols - 1 : static_cast<std::uint32_t>(cx);
        const std::uint32_t row = !(cy > 0.0) ? 0u : cy >= rows - 1 ? rows - 1 : static_cast<std::uint32_t>(cy);
        return row * cols + col;
    };
    auto livePoint = [](const SfmFeature* f) {
        return f->point != nullptr && !(f->point->flags & (kPointPoorlyConditioned | kPointRejected));
    };
    SfmFeature* head = camera.nextQuery;
    if (!head)
        return;
    // The feature before the pending list keeps pointing at its head.
    SfmFeature* before = nullptr;
    if (camera.firstFeature != head)
        for (SfmFeature* f = camera.firstFeature; f && f != head; f = f->next)
            before = f;
    try {
        counters.assign(2 * std::size_t(cols) * rows, 0u);
    } catch (...) {
        return; // the order stays as it was
    }
    std::uint32_t* live = counters.data();
    // One buffer holds two grids: the number of features with a live point per cell, then how many
    // of them have been given a level.
    std::uint32_t* taken = counters.data() + std::size_t(cols) * rows;
    std::vector<std::pair<std::uint32_t, SfmFeature*>> levels;
    // This count must be complete before levels are given, because features without a live point
    // are numbered after it.
    for (SfmFeature* f = head; f; f = f->next)
        if (!(f->flags & kFeatureQueued) && livePoint(f))
            ++live[cellOf(f)];
    std::uint64_t count = 0;
    for (SfmFeature* f = head; f; f = f->next)
        ++count;
    std::vector<std::uint32_t> otherTaken;
    try {
        // Reserving the full count here means the emplace_back calls below need no further memory
        // and cannot throw outside the try block.
        levels.reserve(count);
        otherTaken.assign(std::size_t(cols) * rows, 0u);
    } catch (...) {
        return;
    }
    // Features already sent keep their place in the camera's list, after
    // every level.
    for (SfmFeature* f = head; f; f = f->next) {
        if (f->flags & kFeatureQueued) {
            levels.emplace_back(0xFFFFFFFFu, f);
            continue;
        }
        const std::uint32_t cell = cellOf(f);
        // Within a cell, features with a live point come first. A cell with two of them and two
        // others gives levels 0 and 1 to the former and 2 and 3 to the latter; a cell with no live
        // point starts its others at 0.
        const std::uint32_t level = livePoint(f) ? taken[cell]++ : live[cell] + otherTaken[cell]++;
        levels.emplace_back(level, f);
    }
    // The sort has to be stable: equal levels keep their list order, which makes the result
    // repeatable.
    std::stable_sort(levels.begin(), levels.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    SfmFeature* first = nullptr;
    SfmFeature* last = nullptr;
    for (auto& [level, f] : levels) {
        (void)level;
        if (last)
            last->next = f;
        else
            first = f;
        last = f;
    }
    if (last)
        last->next = nullptr;
    // The new chain must be hooked in at all ends: the query head, the feature before it or the
    // list head, and the tail.
    camera.nextQuery = first;
    if (before)
        before->next = first;
    else
        camera.firstFeature = first;
    camera.lastFeature = last ? last : before;
}

// Takes up to one batch of unsent features and leaves nextQuery at the first one not looked at.
// With a budget of 3 and a list a to e where a was already sent, b, c and d are taken and e is
// next. Features already sent are stepped over and do not use up the budget, which is at least 1.
HRESULT takeCameraQueries(SfmEngine& engine, SfmCamera& camera, ChunkedArray<SfmFeature*, 65536>& batch)
{
    const std::uint64_t budget = std::max<std::uint32_t>(1, engine.settings.queryBatch);
    std::uint64_t taken = 0;
    SfmFeature* f = camera.nextQuery;
    for (; f && taken < budget; f = f->next) {
        if (f->flags & kFeatureQueued)
            continue;
        SfmFeature** slot = nullptr;
        VM_RETURN_IF_FAILED(batch.takeNextSlot(&slot));
        *slot = f;
        // Marks the feature as sent, so no later batch takes it again, even after the list has
        // been reordered.
        f->flags |= kFeatureQueued;
        ++taken;
        ++camera.queryPosition;
    }
    camera.nextQuery = f;
    // Skipped features were not counted in queryPosition, so at the end of the list it is set to
    // the full count.
    if (!f)
        camera.queryPosition = camera.featureCount;
    return S_OK;
}

namespace {

// The matcher receives a pointer and a length, so the entries of one piece must lie next to each
// other in the list's storage; keep this in mind when changing kQueryPiece. An empty list succeeds
// even without a matcher, and the first failure stops the remaining pieces.
HRESULT sendFeatureList(SfmEngine& engine, ChunkedArray<SfmFeature*, 65536>& list)
{
    IDescriptorMatcher* matcher = engine.matching.matcher();
    const std::uint64_t n = list.handedOut();
    if (n == 0)
        return S_OK;
    if (!matcher)
        return E_UNEXPECTED;
    for (std::uint64_t start = 0; start < n; start += kQueryPiece) {
        const std::uint64_t piece = std::min(kQueryPiece, n - start);
        VM_RETURN_IF_FAILED(matcher->matchDescriptors(engine.settings.leafBudget, static_cast<std::int32_t>(piece),
                                                      &list[start], &engine));
    }
    return S_OK;
}

} // namespace

// Queues cameras of candidate and waiting pairs, sends their next queries to the matcher, then
// sends those collected in the filling buffer. Returns S_FALSE when there was nothing to send,
// which runRegistrationLoop uses to detect a standstill.
HRESULT requestMoreMatches(SfmEngine& engine)
{
    StageScope timing(engine.stageTimes, AlignmentStage::DescriptorSearch);
    const AlignmentSettings& s = engine.settings;
    HRESULT hr = S_OK;
    Candidates list{engine};
    for (std::uint64_t i = 0; i < list.size() && SUCCEEDED(hr); ++i)
        if (bothHaveQueries(list[i]))
            hr = queueCameraForQueries(engine, list[i]);
    ChunkedArray<SfmCameraPair*, 4096>& waiting = engine.schedule.waitingPairs;
    const std::uint64_t w = waiting.handedOut();
    for (std::uint64_t i = 0; i < w && SUCCEEDED(hr); ++i) {
        SfmCameraPair* pair = waiting[i];
        // The flags must be read before the next statement clears them. A pair that was retired or
        // queued again in the meantime is no longer this list's business, so just its reference is
        // released.
        const bool exactlyPending = (pair->flags & (kPairRetired | kPairPending | kPairQueued)) == kPairPending;
        pair->flags &= ~(kPairWaiting | kPairPending);
        if (!exactlyPending || shareComponent(pair)) {
            engine.pairGraph.releasePairReference(pair);
            continue;
        }
        // A verified pair returns to the candidates even without queries left. An unverified one
        // returns only if both cameras can still query, and then one or both of them are queued.
        if (pair->flags & kPairVerified) {
            pair->flags |= kPairQueued;
            hr = engine.pairGraph.queuePair(pair);
        } else if (bothHaveQueries(pair)) {
            pair->flags |= kPairQueued;
            hr = engine.pairGraph.queuePair(pair);
            if (SUCCEEDED(hr))
                hr = queueCameraForQueries(engine, pair);
        } else if (pair->inlierCount >= minimumInliers(engine) && pair->inlierRatio >= s.minInlierRatio) {
            // No more matches can come for this pair, so its present inliers decide: enough of
            // them and it is pended, otherwise it is retired with a count of 0.
            hr = pendInBothComponents(engine, 1, &pair);
            engine.pairGraph.retirePairReference(pair);
        } else {
            pair->inlierCount = 0;
            engine.pairGraph.retirePairReference(pair);
        }
    }
    waiting.rewind();
    VM_RETURN_IF_FAILED(hr);

    bool sent = false;
    const std::uint64_t queued = engine.schedule.queuedCameras.size();
    if (queued > 0) {
        const int threads = threadsOf(engine);
        std::vector<std::vector<std::uint32_t>> counters;
        try {
            counters.resize(static_cast<std::size_t>(threads));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // The stamp check put each camera in the queue once, so no two threads reorder the same
        // list, and each thread has its own counters.
        hr = parallelFor(ParallelTeam(threads), queued, 1, [&](std::uint64_t i, int thread) -> HRESULT {
            SfmCamera& camera = *engine.schedule.queuedCameras[i];
            if (camera.flags & kCameraNoDescriptors)
                return S_OK;
            if (camera.flags & kCameraRebuildQueryOrder) {
                // Cleared first, so the order is rebuilt once per request and later batches go on
                // from where this one stops.
                camera.flags &= ~kCameraRebuildQueryOrder;
                orderQueriesSpatially(engine, camera, counters[static_cast<std::size_t>(thread)]);
            }
            return S_OK;
        });
        // The queries are taken in camera order on one list, so the matcher
        // hears them in the same order on every team.
        auto& batch = engine.threadStates[0].queries;
        for (std::uint64_t i = 0; i < queued && SUCCEEDED(hr); ++i) {
            SfmCamera& camera = *engine.schedule.queuedCameras[i];
            if (!(camera.flags & kCameraNoDescriptors))
                hr = takeCameraQueries(engine, camera, batch);
        }
        if (batch.handedOut() > 0) {
            sent = true;
            if (SUCCEEDED(hr))
                hr = sendFeatureList(engine, batch);
        }
        // The batch list belongs to the first thread's state, so it has to be emptied before it is
        // used again.
        batch.free();
    }
    if (SUCCEEDED(hr) && engine.matching.filling().handedOut() > 0) {
        // Takes the filled buffer out for sending; it is rewound afterwards whether or not sending
        // worked.
        QueryBuffer& filling = engine.matching.takeFilledForSending();
        sent = true;
        hr = sendFeatureList(engine, filling);
        filling.rewind();
    }
    // Done even when sending failed: the new stamp lets cameras be queued again, and the queue is
    // emptied to match.
    std::atomic_ref<std::uint32_t>(engine.firstStamp).fetch_add(1);
    engine.searchStamp.fetch_add(1);
    (void)engine.schedule.queuedCameras.setSize(0);
    VM_RETURN_IF_FAILED(hr);
    return sent ? S_OK : S_FALSE;
}

// Returns S_OK once a single component is left and S_FALSE when the pairs or the means to improve
// them have run out. Each turn either verifies and joins pairs or asks for more matches and
// relaxes the thresholds.
HRESULT runRegistrationLoop(SfmEngine& engine)
{
    StageScope timing(engine.stageTimes, AlignmentStage::Scheduling);
    if (!engine.schedule.registrationStarted)
        startRegistrationThresholds(engine);
    std::uint32_t idle = 0;
    while (engine.componentCount > 1) {
        std::uint64_t n = 0;
        std::uint32_t best = 0;
        VM_RETURN_IF_FAILED(scheduleCandidatePairs(engine, &n, &best));
        // No candidate, no waiting pair and no collected query: nothing could produce a new pair.
        if (engine.pairGraph.pairQueueCount() == 0 && engine.schedule.waitingPairs.handedOut() == 0 &&
            engine.matching.filling().handedOut() == 0)
            return S_FALSE;
        if (best < engine.schedule.minimumScore) {
            const HRESULT hr = requestMoreMatches(engine);
            VM_RETURN_IF_FAILED(hr);
            if (hr == S_FALSE && engine.pairGraph.pairQueueCount() == 0)
                return S_FALSE;
            const std::uint32_t floorBefore = engine.schedule.minimumScore;
            const std::uint32_t growthBefore = engine.schedule.growthScoreFloor;
            relaxRegistrationThresholds(engine);
            // Nothing sent and nothing left to relax: no pass can differ
            // from this one.
            const bool still = hr == S_FALSE && floorBefore == engine.schedule.minimumScore &&
                               growthBefore == engine.schedule.growthScoreFloor;
            // Counts passes in a row without progress. The third one ends the loop, and one that
            // sends queries or lowers a score resets the count to 0.
            idle = still ? idle + 1 : 0;
            if (idle > 2)
                return S_FALSE;
            continue;
        }
        // Taken after scheduling, so pairs parked there do not count as a change made by this
        // pass.
        const std::uint64_t candidatesBefore = engine.pairGraph.pairQueueCount();
        const std::int32_t componentsBefore = engine.componentCount;
        VM_RETURN_IF_FAILED(selectCandidatePairs(engine, n));
        // Read before the cycles run, because they can empty selectedPairs again.
        const bool selected = engine.schedule.selectedPairs.handedOut() > 0;
        VM_RETURN_IF_FAILED(runRegistrationCycles(engine));
        const bool changed = selected || engine.pairGraph.pairQueueCount() != candidatesBefore ||
                             engine.componentCount != componentsBefore;
        if (!changed) {
            // The strong candidates stay candidates: only more matches or
            // lower thresholds can move them.
            const HRESULT hr = requestMoreMatches(engine);
            VM_RETURN_IF_FAILED(hr);
            const std::uint32_t floorBefore = engine.schedule.minimumScore;
            relaxRegistrationThresholds(engine);
            idle = (hr == S_FALSE && floorBefore == engine.schedule.minimumScore) ? idle + 1 : 0;
            if (idle > 2)
                return S_FALSE;
        } else {
            idle = 0;
        }
    }
    return S_OK;
}

} // namespace vm
