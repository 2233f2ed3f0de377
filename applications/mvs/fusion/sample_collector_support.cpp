// Stages 0x1034 and 0x1035: the level index of the accepted points and the
// filter that keeps only points with support at their level. Built with
// -frounding-math: both run under round-down, which the compiler must not
// assume away.
#include "applications/mvs/fusion/sample_collector.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/fusion/sample_collector_steps.h"

#include <algorithm>
#include <atomic>

namespace vm {

using namespace collector_detail;

namespace {

// Pending points a thread of the support filter takes at a time.
constexpr std::uint32_t kPendingChunk = 1024;

} // namespace

// The level is the whole part of the base-4 logarithm of the size in finest cells: a ratio of 20
// has its top bit at 4 and gives level 2, as 16 <= 20 < 64. Sizes up to one finest cell, and NaN,
// give level 0.
std::uint32_t SampleCollector::levelOf(float rawSize) const
{
    const float c = bounds_.finestCell;
    if (!(rawSize > c))
        return 0;
    const float ratio = rawSize / c;
    // Converting a float of 2^64 or more to 64 bits is undefined, so large ratios are capped
    // first; the highest level is therefore 31.
    const std::uint64_t k = ratio >= 1.8e19f ? ~std::uint64_t(0) : std::uint64_t(ratio);
    std::uint32_t bit = 63;
    while (bit > 0 && !(k >> bit))
        --bit;
    return bit >> 1;
}

// The side grows fourfold per level, in step with levelOf: level 2 has cells of 16 * 20 = 320
// finest cells. A size of level l is below 4^(l+1) finest cells, so a cell is over five times as
// wide as the sizes filed in it, the capped top level aside.
float SampleCollector::levelCell(std::uint32_t level) const
{
    return std::ldexp(1.0f, int(2 * level)) * bounds_.finestCell * 20.0f;
}

// Files accepted and pending points under their level and cell for the neighbour search of
// markIfSupported. That search must use the same origin, levelCell and rounding mode, or it would
// compute other keys for the same place.
HRESULT SampleCollector::buildLevelIndex()
{
    RoundDownScope roundDown;
    if (!roundDown.active())
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(levelIndex_.init(acceptedCount()));
    const Vector4f& origin = grid_.origin;
    auto add = [&](FusedPoint* p) -> HRESULT {
        const std::uint32_t level = levelOf(p->rawSize);
        const float s = levelCell(level);
        const LevelKey key{floorClamped((p->p.x - origin.x) / s), floorClamped((p->p.y - origin.y) / s),
                           floorClamped((p->p.z - origin.z) / s), std::int32_t(level)};
        void** slot = levelIndex_.find(key);
        p->levelLink = nullptr;
        if (!slot)
            return levelIndex_.insert(key, p);
        auto* head = static_cast<FusedPoint*>(*slot);
        // A new point goes in right behind the head, so the stored slot never changes: adding A,
        // B, C yields the chain A, C, B. This chain order matters, because the search counts the
        // first observation it meets of a camera.
        p->levelLink = head->levelLink;
        head->levelLink = p;
        return S_OK;
    };
    // The accepted points, then the pending ones, each in accumulator and
    // list order: the same sequence for every team.
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a) {
        for (FusedPoint* p = accumulators_[a].acceptedHead; p; p = p->link)
            VM_RETURN_IF_FAILED(add(p));
    }
    // Pending points are indexed too, so they can support each other, and a point can find itself.
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a) {
        const CollectorAccumulator& acc = accumulators_[a];
        for (std::uint64_t i = 0; i < acc.pending.size(); ++i)
            VM_RETURN_IF_FAILED(add(acc.pending[i]));
    }
    return S_OK;
}

// Marks `p` accepted once the observations of other cameras within its
// support radius, at the levels of its size range, use up the filtering
// strength.
void SampleCollector::markIfSupported(CollectorAccumulator& acc, FusedPoint* p, float strength, float minimal,
                                      const Vector4f& origin, const Vector4f& extent)
{
    // A fresh stamp marks all cameras as not yet counted for this point.
    const std::uint32_t stamp = ++acc.stamp;
    float budget = strength;
    // Neighbours must have a raw size strictly between these bounds. The levels l0 to l1 cover
    // that range, with both ends raised to minimal before the lookup.
    const float lower = p->rawSize / mergeRatio_;
    const float upper = mergeRatio_ * p->rawSize;
    const std::uint32_t l0 = levelOf(std::max(minimal, lower));
    const std::uint32_t l1 = levelOf(std::max(minimal, upper));
    const float rho = p->p.w * supportRadius_;
    const float rho2 = rho * rho;
    bool done = false;
    for (std::uint32_t l = l0; l <= l1 && !done; ++l) {
        const float s = levelCell(l);
        const float px = p->p.x - origin.x, py = p->p.y - origin.y, pz = p->p.z - origin.z;
        // The search box is cut to the grid, from 0 to extent, so a large radius doesn't visit
        // cells outside it.
        const std::int32_t x0 = floorClamped(std::max(px - rho, 0.0f) / s);
        const std::int32_t y0 = floorClamped(std::max(py - rho, 0.0f) / s);
        const std::int32_t z0 = floorClamped(std::max(pz - rho, 0.0f) / s);
        const std::int32_t x1 = floorClamped(std::min(px + rho, extent.x) / s);
        const std::int32_t y1 = floorClamped(std::min(py + rho, extent.y) / s);
        const std::int32_t z1 = floorClamped(std::min(pz + rho, extent.z) / s);
        // The loop variables are 64-bit because floorClamped can return the largest int32, where a
        // 32-bit increment would overflow.
        for (std::int64_t z = z0; z <= z1 && !done; ++z) {
            for (std::int64_t y = y0; y <= y1 && !done; ++y) {
                for (std::int64_t x = x0; x <= x1 && !done; ++x) {
                    void** slot = levelIndex_.find(
                        LevelKey{std::int32_t(x), std::int32_t(y), std::int32_t(z), std::int32_t(l)});
                    if (!slot)
                        continue;
                    for (auto* q = static_cast<FusedPoint*>(*slot); q && !done; q = q->levelLink) {
                        if (!(lower < q->rawSize && q->rawSize < upper))
                            continue;
                        const float dx = q->p.x - p->p.x, dy = q->p.y - p->p.y, dz = q->p.z - p->p.z;
                        if (!(dx * dx + dy * dy + dz * dz < rho2))
                            continue;
                        for (PointObservation* o = q->observations; o; o = o->next) {
                            CameraScratch& e = acc.scratch[o->camera];
                            // Each camera counts once, with the first of its observations reached.
                            // With a strength of 3 and factors 1.2, 1.0 and 0.9 from three
                            // cameras, the budget falls to 1.8, 0.8 and about -0.1, and the third
                            // camera decides.
                            if (e.stamp == stamp)
                                continue;
                            e.stamp = stamp;
                            budget -= o->meanFactor;
                            if (budget <= 0.0f) {
                                // Only the flag is set here. The search never reads flags, so a
                                // mark by one worker can't sway the verdict on another point.
                                p->flags |= kAccepted;
                                done = true;
                                break;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Decides the pending points one accumulator's list at a time, with the whole team sharing that
// list. The level index must have been built before, and is only read here.
HRESULT SampleCollector::filterBySupport()
{
    FirstFailure failure;
    // The sum is taken up front because each list is freed once it has been handled.
    std::uint64_t totalPending = 0;
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a)
        totalPending += accumulators_[a].pending.size();
    const std::uint32_t reportTotal = std::uint32_t(std::min<std::uint64_t>(totalPending, 0xFFFFFFFFu));
    std::atomic<std::uint64_t> counter{0};
    const Vector4f origin = grid_.origin;
    const Vector4f extent = grid_.extent;
    const float strength = params_.filteringStrength;
    const float minimal = params_.minimalSampleDistance;
    for (std::uint32_t a = 0; a < accumulatorCount_ && !failure.failed(); ++a) {
        CollectorAccumulator& owner = accumulators_[a];
        const std::uint64_t count = owner.pending.size();
        ParallelChunks chunks(count, kPendingChunk);
        // The team is limited to the number of chunks: 2500 pending points make 3 chunks, so at
        // most 3 threads run.
        failure.record(parallelRegion(
            teamFor(team_, (count + kPendingChunk - 1) / kPendingChunk), [] { return S_OK; },
            [&](int thread) -> HRESULT {
                // The rounding mode belongs to a thread, so each worker has to set it for itself.
                RoundDownScope roundDown;
                if (!roundDown.active())
                    failure.record(E_UNEXPECTED);
                // The scratch and stamp come from the accumulator of the thread, not from owner,
                // so that workers on the same list don't share them.
                CollectorAccumulator& acc = accumulators_[thread];
                std::uint64_t first = 0, end = 0;
                while (chunks.next(first, end)) {
                    for (std::uint64_t i = first; i < end; ++i) {
                        // After a failure the remaining chunks are still drawn, but their points
                        // are skipped.
                        if (failure.failed())
                            continue;
                        markIfSupported(acc, owner.pending[i], strength, minimal, origin, extent);
                        const std::uint64_t v = counter.fetch_add(1) + 1;
                        if (v % kProgressStep == 0) {
                            const HRESULT hr = report(std::uint32_t(std::min<std::uint64_t>(v, 0xFFFFFFFFu)),
                                                      reportTotal);
                            if (FAILED(hr))
                                failure.record(hr);
                        }
                    }
                }
                return S_OK;
            }));
        // The workers only mark the points; they join the last accumulator's
        // list in pending order, after every point the representative stage
        // accepted, whichever worker decided them.
        CollectorAccumulator& last = accumulators_[accumulatorCount_ - 1];
        // Points left unmarked join no list and so don't reach the output.
        for (std::uint64_t i = 0; i < owner.pending.size(); ++i) {
            if (owner.pending[i]->flags & kAccepted)
                accept(last, owner.pending[i]);
        }
        // This frees the list of pointers; the points stay in the level index, where those of
        // later accumulators can still find them as neighbours.
        owner.pending.free();
    }
    return failure.result();
}

} // namespace vm
