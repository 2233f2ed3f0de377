/*
 * Runs one matching pass: it orders each camera's features, builds a matcher over them, sends
 * queries and links the matches of pairs inside a component. The ordering leaves a first, last and
 * next-query pointer in the camera; the matcher build needs the first two and the query walk
 * advances the third. Matches come back through the engine's sink, which queues the features they
 * hit and lists pairs to filter again. Those two lists feed the last two steps, so the order of
 * the steps matters. The kFeatureQueued flag keeps a feature from being queued twice by the walk
 * and the sink.
 */
#include "applications/alignment/matching/matching_pass.h"

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/matching/descriptor_matcher.h"
#include "applications/alignment/matching/match_collection.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "applications/alignment/tracks/point_batches.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <utility>
#include <vector>

namespace vm {

namespace {

void beginStage(SfmEngine& engine, std::uint32_t code, float weight)
{
    if (engine.progress)
        engine.progress->BeginStage(code, weight);
}

// Hands the result back unchanged, so a caller can close its stage and return in one statement.
// Each beginStage needs one matching call, on failure paths too.
HRESULT endStage(SfmEngine& engine, HRESULT result)
{
    if (engine.progress)
        engine.progress->EndStage(result, nullptr);
    return result;
}

// A thread count of 0 becomes 1. Per-thread arrays are indexed by the team's thread number, so
// they must hold at least this many entries.
int threadsOf(const SfmEngine& engine) { return static_cast<int>(std::max<std::uint32_t>(1, engine.threadCount)); }

// Sends `count` features of a contiguous run in pieces of at most 65,536.
HRESULT sendQueries(SfmEngine& engine, SfmFeature* const* queries, std::uint64_t count)
{
    IDescriptorMatcher* matcher = engine.matching.matcher();
    if (!matcher)
        return E_UNEXPECTED;
    // The piece size also keeps the count within the matcher's 32-bit parameter. For 150,000
    // queries the pieces are 65,536, 65,536 and 18,928.
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t piece = std::min(kQueryPiece, count - done);
        VM_RETURN_IF_FAILED(matcher->matchDescriptors(engine.settings.leafBudget, static_cast<std::int32_t>(piece),
                                                      queries + done, &engine));
        done += piece;
    }
    return S_OK;
}

// Sends a thread's chunked query list chunk by chunk.
HRESULT sendQueryList(SfmEngine& engine, ChunkedArray<SfmFeature*, 65536>& list)
{
    const std::uint64_t n = list.handedOut();
    // Elements are contiguous only within a chunk, so each run starts on a chunk boundary and
    // stays inside that chunk.
    for (std::uint64_t start = 0; start < n; start += kQueryPiece)
        VM_RETURN_IF_FAILED(sendQueries(engine, &list[start], std::min(kQueryPiece, n - start)));
    return S_OK;
}

// The null test matters: two features without a point would otherwise compare equal, and their
// match would be skipped instead of linked.
bool sharePoint(const SfmFeature* a, const SfmFeature* b) { return a->point != nullptr && a->point == b->point; }

// Filters each pair again and turns its kept matches into correspondences on the list of the
// thread that ran it, so appending needs no lock. The points themselves are not changed here; the
// caller applies the correspondences later.
HRESULT linkPairs(SfmEngine& engine, std::uint64_t count, SfmCameraPair* const* pairs, bool verifiedOnly)
{
    if (count == 0)
        return S_OK;
    if (!engine.pairContexts || !engine.threadStates)
        return E_UNEXPECTED;
    return parallelFor(ParallelTeam(threadsOf(engine)), count, 1, [&](std::uint64_t i, int thread) -> HRESULT {
        SfmCameraPair& pair = *pairs[i];
        // An unverified pair leaves before its kPairRefilter flag is cleared, so the request stays
        // pending.
        if (verifiedOnly && !(pair.flags & kPairVerified))
            return S_OK;
        // Once this is cleared, a later match can put the pair on the refilter list again.
        pair.flags &= ~kPairRefilter;
        filterPairMatches(engine.pairContexts[thread], pair);
        SfmCamera* first = pair.cameras[0];
        SfmCamera* second = pair.cameras[1];
        auto& list = engine.threadStates[thread].correspondences;
        std::uint32_t k = 0;
        // Only the first keptCount nodes of list 0 are used, read after the filter has run. `k`
        // also advances on `continue`, so skipped matches count towards keptCount.
        for (const FeatureMatch* node = pair.matches[0]; node && k < pair.keptCount; node = node->next, ++k) {
            if (node->first >= first->featureCount || node->second >= second->featureCount)
                continue;
            SfmFeature* a = &first->features[node->first];
            SfmFeature* b = &second->features[node->second];
            if (sharePoint(a, b))
                continue;
            FeatureCorrespondence* c = nullptr;
            VM_RETURN_IF_FAILED(list.takeNextSlot(&c));
            c->a = a;
            c->b = b;
            c->distance = 0;
            c->flags = kCorrespondenceFromMatching;
        }
        return S_OK;
    });
}

} // namespace

HRESULT orderCameraFeaturesTask(SfmEngine& engine, SfmCamera& camera, FeatureOrderScratch& scratch)
{
    if ((camera.flags & kCameraNoDescriptors) || camera.featureCount == 0 || !camera.firstFeature)
        return S_OK;
    const std::uint32_t cell = static_cast<std::uint32_t>(std::max(1, engine.settings.cellSize));
    // A negative setting becomes 0, which, like any budget up to 128, keeps all features.
    const std::uint32_t budget = static_cast<std::uint32_t>(std::max(0, engine.settings.preselectorFeatures));
    FeatureOrderResult result{};
    VM_RETURN_IF_FAILED(orderCameraFeatures(camera.firstFeature, camera.featureCount, camera.width, camera.height, cell,
                                            budget, scratch, &result));
    camera.firstFeature = result.first;
    camera.lastFeature = result.last;
    camera.nextQuery = result.first;
    // The position starts past the features that were cut, so it reaches featureCount as the list
    // ends. With 5,000 features and a budget of 1,000, 1,001 are kept and the position starts at
    // 3,999.
    camera.queryPosition = camera.featureCount - result.count;
    return S_OK;
}

HRESULT orderAllCameraFeatures(SfmEngine& engine)
{
    beginStage(engine, kStageOrderFeatures, 0.05f);
    const int threads = threadsOf(engine);
    std::vector<FeatureOrderScratch> scratch;
    try {
        scratch.resize(static_cast<std::size_t>(threads));
    } catch (...) {
        return endStage(engine, E_OUTOFMEMORY);
    }
    std::atomic<std::uint64_t> counter{0};
    const std::uint64_t total = engine.inputs.cameraCount;
    const HRESULT hr = parallelFor(ParallelTeam(threads), total, 1, [&](std::uint64_t j, int thread) -> HRESULT {
        VM_RETURN_IF_FAILED(orderCameraFeaturesTask(engine, engine.inputs.cameras[j], scratch[thread]));
        // Cameras finish in any order; the atomic add gives each its own count from 1 to total,
        // though the reports may arrive out of order.
        const std::uint64_t done = counter.fetch_add(1) + 1;
        return reportEngineProgress(engine, done, total);
    });
    return endStage(engine, hr);
}

// Joins the cameras' lists end to end for the matcher, then separates them again. Each camera is
// put in front of the previous ones, so the highest-numbered one comes first. Features cut by the
// ordering are not reachable from these lists and stay out of the index.
HRESULT buildDescriptorMatcher(SfmEngine& engine)
{
    beginStage(engine, kStageBuildMatcher, 0.2f);
    // Only cameras with descriptors are chained; the per-camera lists are
    // whole again afterwards.
    std::vector<std::pair<SfmFeature*, SfmFeature*>> saved;
    SfmFeature* head = nullptr;
    try {
        // Reserving up front means emplace_back cannot run out of memory in the loop, where an
        // exception would leave the cameras' lists joined.
        saved.reserve(engine.inputs.cameraCount);
    } catch (...) {
        return endStage(engine, E_OUTOFMEMORY);
    }
    for (std::uint32_t j = 0; j < engine.inputs.cameraCount; ++j) {
        SfmCamera& camera = engine.inputs.cameras[j];
        if ((camera.flags & kCameraNoDescriptors) || !camera.lastFeature || !camera.firstFeature)
            continue;
        saved.emplace_back(camera.lastFeature, camera.lastFeature->next);
        camera.lastFeature->next = head;
        head = camera.firstFeature;
    }
    IDescriptorMatcher* matcher = nullptr;
    HRESULT hr = createDescriptorMatcher(&matcher, engine.settings.matcherLimit, head, engine.progress.get());
    // Restored before the result is looked at, so the lists are separate again on failure as well.
    // Otherwise the query walk would run from one camera into the next.
    for (auto& [last, next] : saved)
        last->next = next;
    if (matcher) {
        engine.matching.setMatcher(matcher);
        // Drops the reference received from creation; sendQueries gets the matcher from the
        // matching state.
        matcher->Release();
    }
    return endStage(engine, hr);
}

// Takes up to secondBatch steps along the camera's list and remembers where it stopped, so a later
// call continues there.
HRESULT collectCameraQueries(SfmEngine& engine, SfmCamera& camera, EngineThreadState& thread)
{
    if (camera.flags & kCameraNoDescriptors)
        return S_OK;
    const std::uint64_t budget = engine.settings.secondBatch;
    std::uint64_t examined = 0;
    SfmFeature* f = camera.nextQuery;
    // Features already queued count as examined too, so the budget limits the walk and fewer
    // queries may come out of it.
    for (; f && examined < budget; f = f->next, ++examined) {
        if (f->flags & kFeatureQueued)
            continue;
        SfmFeature** slot = nullptr;
        const HRESULT hr = thread.queries.takeNextSlot(&slot);
        if (FAILED(hr)) {
            // `f` got no slot and is not flagged yet, so the walk resumes at this feature and none
            // is lost.
            camera.nextQuery = f;
            camera.queryPosition += examined;
            return hr;
        }
        *slot = f;
        f->flags |= kFeatureQueued;
    }
    camera.nextQuery = f;
    camera.queryPosition = f ? camera.queryPosition + examined : camera.featureCount;
    return S_OK;
}

HRESULT queryCameraFeatures(SfmEngine& engine)
{
    beginStage(engine, kStageQueryCameras, 0.4f);
    const std::uint64_t batch = std::max<std::uint32_t>(1, engine.settings.cameraBatch);
    std::uint64_t done = 0;
    std::uint64_t remaining = engine.inputs.cameraCount;
    HRESULT result = S_OK;
    while (remaining > 0) {
        const std::uint64_t c = std::min(remaining, batch);
        remaining -= c;
        // Collected in camera order on one list (a short walk per camera):
        // the queries reach the matcher in the same order on every team.
        auto& list = engine.threadStates[0].queries;
        for (std::uint64_t i = 0; i < c && !FAILED(result); ++i)
            result = collectCameraQueries(engine, engine.inputs.cameras[done + i], engine.threadStates[0]);
        if (!FAILED(result))
            result = sendQueryList(engine, list);
        // The list is emptied after every batch, also on failure; otherwise the next batch would
        // send the same queries again.
        list.free();
        if (FAILED(result))
            break;
        done += c;
        result = reportEngineProgress(engine, done, engine.inputs.cameraCount);
        if (FAILED(result))
            break;
    }
    return endStage(engine, result);
}

HRESULT sendPendingQueries(SfmEngine& engine)
{
    beginStage(engine, kStageSendPending, 0.6f);
    QueryBuffer& sending = engine.matching.takeFilledForSending();
    // Read once before the first query. Matches found while sending may queue more features
    // through filling(), and those are not part of this count.
    std::uint64_t n = sending.handedOut();
    // Rounds up: 65,537 features make 2 chunks, the second holding one. An empty buffer makes none
    // and goes straight to the rewind.
    const std::uint64_t chunks = (n + kQueryPiece - 1) / kQueryPiece;
    HRESULT result = S_OK;
    for (std::uint64_t i = 0; i < chunks; ++i) {
        // `n` is what is still unsent, while the start of the piece comes from `i`.
        const std::uint64_t piece = std::min(n, kQueryPiece);
        result = sendQueries(engine, &sending[i * kQueryPiece], piece);
        if (FAILED(result))
            break;
        result = reportEngineProgress(engine, i, chunks);
        if (FAILED(result))
            break;
        n -= piece;
    }
    sending.rewind();
    return endStage(engine, result);
}

HRESULT linkMatchedPairs(SfmEngine& engine, std::uint64_t count, SfmCameraPair* const* pairs)
{
    return linkPairs(engine, count, pairs, false);
}

HRESULT linkRefilteredPairs(SfmEngine& engine, std::uint64_t count, SfmCameraPair* const* pairs)
{
    return linkPairs(engine, count, pairs, true);
}

// Handles the pairs the sink pushed during registration because both cameras lie in one component.
// They are filtered and their correspondences gathered first; then either the points are rebuilt
// or the correspondences are applied directly.
HRESULT linkComponentPairMatches(SfmEngine& engine, bool linkAfterRegistration)
{
    if (engine.matching.refilterPairs.empty())
        return S_OK;
    StageScope timing(engine.stageTimes, AlignmentStage::PairGeometry);
    GrowableArray<SfmCameraPair*>& refilter = engine.matching.refilterPairs;
    HRESULT hr = linkMatchedPairs(engine, refilter.size(), refilter.data());
    (void)refilter.setSize(0);
    VM_RETURN_IF_FAILED(hr);
    if (linkAfterRegistration)
        return rebuildPoints(engine, FLT_MAX);
    // The old value stamps this round of links and the engine moves on by one, so the next user of
    // firstStamp gets a different number.
    const std::int32_t stamp = static_cast<std::int32_t>(engine.firstStamp++);
    std::vector<FeatureCorrespondence> found;
    VM_RETURN_IF_FAILED(takeThreadCorrespondences(engine, found, true));
    return applyFeatureCorrespondences(engine, stamp, found.data(), found.size());
}

// A failure in ordering or building returns at once, before any query is sent. The last three
// steps share one stage: the first failure skips the steps after it, and the stage is still closed
// with that result.
HRESULT SfmEngine::runMatchingPass(bool linkAfterRegistration)
{
    SfmEngine& engine = *this;
    StageScope timing(stageTimes, AlignmentStage::DescriptorSearch);
    beginStage(engine, kStageOrderFeatures, 0.05f);
    HRESULT hr = endStage(engine, orderAllCameraFeatures(engine));
    VM_RETURN_IF_FAILED(hr);
    beginStage(engine, kStageBuildMatcher, 0.2f);
    hr = endStage(engine, buildDescriptorMatcher(engine));
    VM_RETURN_IF_FAILED(hr);
    beginStage(engine, kStageQueryFeatures, 0.7f);
    hr = queryCameraFeatures(engine);
    if (!FAILED(hr))
        hr = sendPendingQueries(engine);
    if (!FAILED(hr))
        hr = linkComponentPairMatches(engine, linkAfterRegistration);
    return endStage(engine, hr);
}

} // namespace vm
