// Stages 0x1032 and 0x1033: the fused points of all workers merged by cell
// in the selected leaves' order, then one representative per point accepted
// or dropped.
#include "applications/mvs/fusion/sample_collector.h"

#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/fusion/cell_hash_grid.h"
#include "applications/mvs/fusion/sample_collector_steps.h"
#include "applications/mvs/fusion/size_radix_sort.h"

#include <algorithm>
#include <atomic>

namespace vm {

using namespace collector_detail;

// --- stage 0x1032 -----------------------------------------------------------

HRESULT SampleCollector::mergeFusedPoints()
{
    // Accumulator 0 doubles as the total: the other workers' counts are added to its own and the
    // smallest size per cell is kept, so each entry then covers the points of all workers.
    CollectorAccumulator& first = accumulators_[0];
    for (std::uint32_t a = 1; a < accumulatorCount_; ++a) {
        for (std::uint64_t c = 0; c < grid_.cellCount; ++c) {
            first.cellCounts[c].count += accumulators_[a].cellCounts[c].count;
            first.cellCounts[c].smallest = std::min(first.cellCounts[c].smallest,
                                                    accumulators_[a].cellCounts[c].smallest);
        }
    }
    GrowableArray<CellHashSize> sizes;
    VM_RETURN_IF_FAILED(sizes.setSize(grid_.cellCount));
    for (std::uint64_t c = 0; c < grid_.cellCount; ++c) {
        const std::uint32_t m = first.cellCounts[c].count;
        // A cell without points gets zero buckets, and its smallest size is left unread.
        if (m == 0) {
            sizes[c] = CellHashSize{0, 0.0f};
            continue;
        }
        // The result is the smallest power of two above m / 4 in whole numbers: 3 points give 1
        // bucket, 4 give 2 and 16 give 8. Even the largest 32-bit m stops at 2^30, so the shift
        // can't overflow.
        std::uint32_t buckets = 1;
        while (buckets <= m / 4)
            buckets <<= 1;
        // The floor is the same one that r gets in the merge loop below, so cell sizes and query
        // radii stay on one scale.
        sizes[c] = CellHashSize{buckets, std::max(first.cellCounts[c].smallest, params_.minimalSampleDistance)};
    }
    // The totals are already in sizes, so the counts of all workers can go before the hash grid is
    // built.
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a)
        accumulators_[a].cellCounts.free();
    CellHashGrid hashGrid;
    VM_RETURN_IF_FAILED(hashGrid.init(grid_, sizes.data()));
    sizes.free();

    // Each size bucket's points: the leaves in the order of the selected
    // list, each leaf's points in the order they were fused.
    GrowableArray<BucketList> buckets;
    VM_RETURN_IF_FAILED(buckets.setSize(std::uint64_t(buckets_.last) + 1));
    for (std::uint64_t j = 0; j <= buckets_.last; ++j)
        buckets[j] = BucketList{nullptr, nullptr};
    for (std::uint64_t l = 0; l < leafRuns_.size(); ++l) {
        for (std::uint64_t i = 0; i < leafRuns_[l].count; ++i) {
            FusedPoint* f = fusedAt(l, i);
            BucketList& bucket = buckets[buckets_.bucketOf(f->p.w)];
            if (bucket.tail)
                bucket.tail->link = f;
            else
                bucket.head = f;
            bucket.tail = f;
        }
    }

    const std::uint64_t total = pointCount_.load();
    const std::uint32_t reportTotal = std::uint32_t(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
    std::uint64_t handled = 0;
    std::uint64_t representatives = 0;
    // The order decides the outcome: a point is tested only against representatives inserted
    // before it, and becomes one itself if none is found. Handling points concurrently would make
    // the choice depend on timing.
    for (std::uint64_t j = 0; j <= buckets_.last; ++j) {
        FusedPoint* list = sortBySize(
            buckets[j].head, [](FusedPoint* p) -> FusedPoint*& { return p->link; },
            [](FusedPoint* p) { return sizeBitsOf(p->p.w); });
        for (FusedPoint* p = list; p;) {
            // The successor is read first because link is cleared below and may then chain p into
            // a representative's attached list.
            FusedPoint* following = p->link;
            if (handled % kProgressStep == 0)
                VM_RETURN_IF_FAILED(report(std::uint32_t(std::min<std::uint64_t>(handled, 0xFFFFFFFFu)), reportTotal));
            ++handled;
            // The floor applies to the query and the inserted entry; p->p.w keeps its own value.
            const float r = std::max(p->p.w, params_.minimalSampleDistance);
            const Vector4f q{p->p.x, p->p.y, p->p.z, r};
            auto* rep = static_cast<FusedPoint*>(hashGrid.findNearest(q));
            p->link = nullptr;
            p->attached = nullptr;
            if (rep) {
                p->flags = kAbsorbed;
                // An absorbed point hands on its observations only if its raw size is below
                // mergeRatio_ times that of the representative, which then takes the smaller of
                // the two. With a ratio of 2 and a representative of 1.0, a point of 0.6 attaches
                // and lowers it to 0.6, so a later point of 1.5 fails against 1.2 and contributes
                // nothing.
                if (p->rawSize < mergeRatio_ * rep->rawSize) {
                    p->link = rep->attached;
                    rep->attached = p;
                    rep->rawSize = std::min(rep->rawSize, p->rawSize);
                }
            } else {
                p->flags = 0;
                p->levelLink = nullptr;
                VM_RETURN_IF_FAILED(hashGrid.insert(q, p));
                ++representatives;
            }
            p = following;
        }
    }
    // From here on the count means representatives, no longer fused points; resolveRepresentatives
    // derives its progress range from it.
    pointCount_ = representatives;
    return S_OK;
}

// --- stage 0x1033 -----------------------------------------------------------

void SampleCollector::accept(CollectorAccumulator& acc, FusedPoint* point)
{
    // The point needs its final position and observation list before this call, since both are
    // added to acc's totals here. Link is overwritten too, so the point must not be on another
    // list that still uses it.
    point->flags |= kAccepted;
    // This counts list entries, not multiplicities, because sizeSampleSet reserves one output pair
    // per entry.
    for (PointObservation* o = point->observations; o; o = o->next)
        ++acc.cameraCounts[o->camera].observations;
    point->link = nullptr;
    if (acc.acceptedTail)
        acc.acceptedTail->link = point;
    else
        acc.acceptedHead = point;
    acc.acceptedTail = point;
    ++acc.acceptedCount;
    acc.boundsMin = laneMin(acc.boundsMin, point->p);
    acc.boundsMax = laneMax(acc.boundsMax, point->p);
}

namespace {

// Moves the observations of p and the points attached to it onto the
// accumulator's spare list, adding up those nearer than limit per camera
// in the accumulator's scratch; cameras lists the scratch entries used,
// each stamped with stamp.
void gatherCameraObservations(CollectorAccumulator& acc, FusedPoint* p, float limit, std::uint32_t stamp,
                              CameraScratch*& cameras)
{
    // The walk visits p, then the attached list. The link of p itself is not followed, as it
    // doesn't belong to that list.
    for (FusedPoint* q = p; q; q = (q == p ? p->attached : q->link)) {
        for (PointObservation* o = q->observations; o;) {
            PointObservation* next = o->next;
            if (o->mean.w < limit) {
                CameraScratch& e = acc.scratch[o->camera];
                const float m = float(o->multiplicity);
                // A stale stamp means the entry holds sums of an earlier point. Resetting it on
                // first use avoids clearing the scratch of all cameras for each point.
                if (e.stamp != stamp) {
                    e.stamp = stamp;
                    e.count = 0;
                    e.sum = {0, 0, 0, 0};
                    e.confidenceSum = 0;
                    e.factorSum = 0;
                    e.link = cameras;
                    cameras = &e;
                }
                e.count += o->multiplicity;
                e.confidenceSum += o->confidenceSum;
                // Means are weighted by multiplicity: a mean of 2 seen 3 times and a mean of 4
                // seen once sum to 10, which the caller divides by the count 4 to get 2.5.
                e.factorSum += m * o->meanFactor;
                e.sum = {e.sum.x + m * o->mean.x, e.sum.y + m * o->mean.y, e.sum.z + m * o->mean.z,
                         e.sum.w + m * o->mean.w};
            }
            // Entries beyond the limit are moved to the spare list as well; they just add nothing
            // to the sums. Next was saved above because this overwrites it.
            o->next = acc.spare;
            acc.spare = o;
            o = next;
        }
        q->observations = nullptr;
    }
}

} // namespace

// Gives each representative one merged observation per camera, its final position and a first
// verdict: accepted when its own support reaches the filtering strength, otherwise pending for
// filterBySupport. Absorbed points are skipped, as their share is reached through the attached
// lists.
HRESULT SampleCollector::resolveRepresentatives()
{
    FirstFailure failure;
    const std::uint64_t n = pointCount_.load();
    // Progress covers the last third of a range of 3 * n: the counter starts at 2 * n and rises by
    // one per representative.
    std::atomic<std::uint64_t> counter{2 * n};
    const std::uint32_t reportTotal = std::uint32_t(std::min<std::uint64_t>(3 * n, 0xFFFFFFFFu));
    const std::int64_t count = accumulatorCount_;
    const float strength = params_.filteringStrength;
    // The fused points of the leaves in list order, split into one
    // contiguous run per accumulator: its accepted and pending points keep
    // that order, so joined in accumulator order they are the same sequence
    // for every team.
    const std::uint64_t runs = leafRuns_.size();
    const std::uint64_t total = runStart_[runs];
    failure.record(parallelFor(teamFor(team_, total), std::uint64_t(count), 1, [&](std::uint64_t a, int) {
        // A pool worker may have been started under another mode.
        RoundingModeScope nearest(FE_TONEAREST);
        CollectorAccumulator& acc = accumulators_[a];
        const std::uint64_t begin = total * a / std::uint64_t(count);
        const std::uint64_t end = total * (a + 1) / std::uint64_t(count);
        // Finds the last run that starts at or before begin. With run starts 0, 5, 5, 9 and begin
        // 5, upper_bound gives index 3, so run 2 is taken and the empty run 1 is passed over.
        std::uint64_t run = std::uint64_t(std::upper_bound(runStart_.data(), runStart_.data() + runs + 1, begin) -
                                          runStart_.data()) -
                            1;
        for (std::uint64_t g = begin; g < end && !failure.failed(); ++g) {
            // The loop also steps over empty runs. It ends within the array because g is below
            // total, the last entry of runStart_.
            while (runStart_[run + 1] <= g)
                ++run;
            FusedPoint* p = fusedAt(run, g - runStart_[run]);
            if (p->flags & kAbsorbed)
                continue;
            float support = 0.0f;
            if (p->attached) {
                const std::uint32_t stamp = ++acc.stamp;
                CameraScratch* cameras = nullptr;
                // The merge stage may have lowered rawSize, so this limit can also drop
                // observations of points attached before that happened, or of p itself.
                const float limit = p->rawSize * mergeRatio_;
                gatherCameraObservations(acc, p, limit, stamp, cameras);
                for (CameraScratch* e = cameras; e; e = e->link) {
                    PointObservation* o = nullptr;
                    const HRESULT hr = acc.newObservation(&o);
                    if (FAILED(hr)) {
                        failure.record(hr);
                        break;
                    }
                    const float c = float(e->count);
                    *o = PointObservation{{e->sum.x / c, e->sum.y / c, e->sum.z / c, e->sum.w / c},
                                          p->observations,
                                          e->confidenceSum,
                                          e->factorSum / c,
                                          e->camera,
                                          e->count};
                    // The gathering left p->observations null, so the list is rebuilt from merged
                    // entries alone.
                    p->observations = o;
                    support += o->meanFactor;
                }
            } else {
                // Without attached points the observations stay as they are, and no size limit is
                // applied to them.
                for (PointObservation* o = p->observations; o; o = o->next)
                    support += o->meanFactor;
            }
            const Vector4f r = representative_(*p);
            // The position is kept inside the box, while w keeps the point's own value instead of
            // the one in r.
            p->p = {clampLane(r.x, boxMin.x, boxMax.x), clampLane(r.y, boxMin.y, boxMax.y),
                    clampLane(r.z, boxMin.z, boxMax.z), p->p.w};
            if (support >= strength) {
                accept(acc, p);
            } else {
                const HRESULT hr = acc.pending.push(p);
                if (FAILED(hr))
                    failure.record(hr);
            }
            // Each worker gets a distinct v, so a given progress step is reported by one worker
            // only.
            const std::uint64_t v = counter.fetch_add(1) + 1;
            if (v % kProgressStep == 0) {
                const HRESULT hr = report(std::uint32_t(std::min<std::uint64_t>(v, 0xFFFFFFFFu)), reportTotal);
                if (FAILED(hr))
                    failure.record(hr);
            }
        }
        return S_OK;
    }));
    return failure.result();
}

} // namespace vm
