// Examining again the pairs of a merge whose tracks fail to reproject from
// the image resected for it: images that fail with every pair get an extra
// instance joined through those pairs.
#include "applications/alignment/engine/pair_links.h"
#include "applications/alignment/growth/component_merge.h"

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/growth/growth_cycle.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/alignment/matching/match_collection.h"
#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/registration/image_resection.h"
#include "applications/alignment/seeds/seed_pairs.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/core/math/ellipsoid.h"
#include "applications/core/math/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>

namespace vm {

namespace {

// The pairs whose tracks fail to reproject from the image's working camera
// move to the front; *failing is their number.
HRESULT filterPairsByReprojection(SfmEngine& engine, EngineThreadState& thread, const SfmCamera* image,
                                  std::uint64_t count, SfmCameraPair** pairs, std::uint64_t* failing)
{
    const AlignmentSettings& s = engine.settings;
    const std::uint32_t floor = static_cast<std::uint32_t>(std::max(0, s.growthMinimum));
    std::uint64_t w = 0;
    for (std::uint64_t j = 0; j < count; ++j) {
        ReprojectionCheck c{};
        VM_RETURN_IF_FAILED(checkPairReprojection(thread, image, *pairs[j], s.squaredDoubleError, &c));
        double share = 1.0;
        if (c.trustedTested >= 6)
            share = double(c.trustedPassed) / double(c.trustedTested);
        else if (c.tested >= floor && c.tested > 0)
            share = double(c.passed) / double(c.tested);
        if (share < s.poseAgreementFloor)
            std::swap(pairs[j], pairs[w++]);
    }
    *failing = w;
    return S_OK;
}

// An extra instance of the image, with its working camera's pose, joined
// to its component through the pairs (which it registered through).
HRESULT addImageInstance(SfmEngine& engine, EngineThreadState& thread, SfmCamera* image, std::uint64_t count,
                         SfmCameraPair* const* pairs)
{
    const AdjustedCamera& working = *image->workingBlock;
    const ClonePose pose{working.rotation, working.translation, working.intrinsics};
    SfmCamera* instance = nullptr;
    VM_RETURN_IF_FAILED(registerCameraClone(engine, thread, image->component, image, pose,
                                            static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(count), pairs,
                                            &instance));
    for (std::uint64_t k = 0; k < count; ++k)
        pairs[k]->flags |= kPairReexamined;
    return S_OK;
}

} // namespace

HRESULT reexamineMergePairs(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth,
                            const MergeAnchor& first, const MergeAnchor& second, const MergeAnchor* resected,
                            const AdjustedCamera* resectedParameters, std::uint64_t* active, SfmCameraPair** pairs)
{
    if (!growth.merge || (resected && !resectedParameters))
        return E_UNEXPECTED;
    EngineThreadState& state = engine.threadStates[thread];
    MergeWorker& worker = *growth.merge;
    const std::uint64_t count = *active;
    VM_RETURN_IF_FAILED(worker.revisit.setSize(0));
    std::uint64_t h = 0;
    VM_RETURN_IF_FAILED(dropFailingPairs(engine, state, worker, count, pairs, &h));
    if (h == count)
        return worker.revisit.setSize(0);
    SfmCameraPair** failing = pairs + h;
    const std::uint64_t failingCount = count - h;
    // Both anchors' correspondences stay; an image's own go behind them.
    const std::uint64_t anchorsEnd = std::max<std::uint64_t>(std::uint64_t(first.offset) + first.counts.totalItems,
                                                             std::uint64_t(second.offset) + second.counts.totalItems);
    for (std::uint64_t v = 0; v < worker.revisit.size(); ++v) {
        SfmCamera* l = worker.revisit[v];
        const std::uint64_t i = partitionPairsOfImage(l, failingCount, failing);
        if (i == 0)
            continue;
        const bool isResected = resected && resected->camera == l;
        const MergeAnchor* anchor = l == first.camera ? &first : l == second.camera ? &second : nullptr;
        std::int32_t code = kGrowthAccepted;
        TrackCollection counts{};
        std::uint64_t offset = 0;
        if (isResected) {
            *l->workingBlock = *resectedParameters;
        } else if (anchor) {
            counts = anchor->counts;
            offset = anchor->offset;
            code = anchor->code;
        } else {
            VM_RETURN_IF_FAILED(growth.items.setSize(anchorsEnd));
            const std::int32_t stamp = engine.passStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
            offset = anchorsEnd;
            VM_RETURN_IF_FAILED(collectImageTracks(state, l, stamp, i, failing, growth.items, &counts));
        }
        if (code == kGrowthAccepted && !isResected)
            VM_RETURN_IF_FAILED(
                estimateNewCameraPoseFrom(engine, thread, growth, l, l->component, i, failing, counts, offset, &code));
        // n pairs are tried one by one: all of them after a refused
        // registration through several, the ones the new pose fails after a
        // successful one. A refused pose never makes an instance.
        std::uint64_t n = 0;
        if (code != kGrowthAccepted)
            n = i == 1 ? 0 : i;
        else if (i >= 2)
            VM_RETURN_IF_FAILED(filterPairsByReprojection(engine, state, l, i, failing, &n));
        if (code == kGrowthAccepted && n < i)
            VM_RETURN_IF_FAILED(addImageInstance(engine, state, l, i - n, failing + n));
        for (std::uint64_t k = 0; k < n; ++k) {
            SfmCameraPair* p = failing[k];
            VM_RETURN_IF_FAILED(growth.items.setSize(anchorsEnd));
            TrackCollection one{};
            VM_RETURN_IF_FAILED(collectPairTracks(state, *p, l, growth.items, &one));
            *l->workingBlock = *l->savedBlock;
            std::int32_t c = kGrowthPend;
            VM_RETURN_IF_FAILED(
                estimateNewCameraPoseFrom(engine, thread, growth, l, l->component, 1, &p, one, anchorsEnd, &c));
            if (c == kGrowthAccepted)
                VM_RETURN_IF_FAILED(addImageInstance(engine, state, l, 1, &p));
        }
        *l->workingBlock = *l->savedBlock;
    }
    // Failing pairs that gave an instance or carry trusted matches stay.
    std::uint64_t kept = 0;
    for (std::uint64_t k = 0; k < failingCount; ++k) {
        SfmCameraPair* p = failing[k];
        const bool instance = (p->flags & kPairReexamined) != 0;
        p->flags &= ~kPairReexamined;
        if (instance || p->controlCount > 0 || p->matches[2])
            std::swap(failing[k], failing[kept++]);
    }
    *active = h + kept;
    VM_RETURN_IF_FAILED(growth.items.setSize(std::min<std::uint64_t>(growth.items.size(), anchorsEnd)));
    return worker.revisit.setSize(0);
}

} // namespace vm
