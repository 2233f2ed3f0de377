// Built with -frounding-math: the grid fill runs under round-down.
#include "applications/mvs/fusion/cell_grid_build.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/fusion/cell_grid_file.h"
#include "applications/mvs/fusion/sample_collector.h"
#include "applications/mvs/fusion/sample_pyramid_build.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>

namespace vm {

namespace {

// Start value for the minima and, negated, for the maxima; it still fits in a float.
constexpr float kFar = 1e38f;

// The cell index of a lane, clamped to the grid (rounding can put a point
// a hair outside).
std::uint32_t cellIndex(float v, float min, float c, std::uint32_t n)
{
    // The negated test sends negative values and NaN to cell 0, and the upper limit is compared as
    // a double, so an oversized value is not converted to an integer. n must be at least 1, or n -
    // 1 would wrap. With v = 2.7, min = 1 and c = 0.5 the quotient is 3.4: cell 3, or cell 2 if n
    // is 3.
    const double f = std::floor(double((v - min) / c));
    if (!(f > 0.0))
        return 0;
    return f >= double(n - 1) ? n - 1 : std::uint32_t(f);
}

// The bounds of the accepted samples, over every accumulator.
void acceptedBounds(SampleCollector& collector, Vector4f& lo, Vector4f& hi)
{
    lo = {kFar, kFar, kFar, kFar};
    hi = {-kFar, -kFar, -kFar, -kFar};
    // Accumulators are folded in without a look at their sample count, so the bounds of one
    // without samples must not narrow or widen the result.
    for (std::uint32_t a = 0; a < collector.accumulatorCount(); ++a) {
        const CollectorAccumulator& acc = collector.accumulator(a);
        lo = {std::min(lo.x, acc.boundsMin.x), std::min(lo.y, acc.boundsMin.y), std::min(lo.z, acc.boundsMin.z),
              std::min(lo.w, acc.boundsMin.w)};
        hi = {std::max(hi.x, acc.boundsMax.x), std::max(hi.y, acc.boundsMax.y), std::max(hi.z, acc.boundsMax.z),
              std::max(hi.w, acc.boundsMax.w)};
    }
}

// The grid's cell edge: the node's base cell halved until a cell holds
// about the occupancy factor's share of the e samples in the node's box.
HRESULT chooseCellSize(const SampleCollector& collector, const CellGridNode& node, std::uint64_t e,
                       const Vector4f& boxMin, const Vector4f& boxMax, float* out)
{
    const Vector4f d{boxMax.x - boxMin.x, boxMax.y - boxMin.y, boxMax.z - boxMin.z, 0.0f};
    // The small addition keeps the volume of a flat box above zero.
    const float volume = (d.x + 0.0001f) * (d.y + 0.0001f) * (d.z + 0.0001f);
    const double wanted = std::trunc(double(e) * double(collector.occupancyFactor()));
    // At least one cell is wanted, so the division below is defined for an empty node too.
    const float u = float(std::max(wanted, 1.0));
    // The cube root is the edge of a cube with one cell's share of the volume. A quarter of the
    // shortest side is the lower limit for w, however many samples there are.
    const float w = std::max(std::pow(volume / u, 0.333333f), 0.25f * std::min(d.x, std::min(d.y, d.z)));
    const float base = node.anchor.baseCell.x;
    // Both comparisons are negated or paired with isfinite so that NaN is rejected as well.
    if (!(std::isfinite(base) && base > 0.0f) || !(w >= 0.0f) || !std::isfinite(w))
        return E_INVALIDARG;
    float k = 0.0f;
    if (w > 0.0f) {
        // The truncated value is the number of halvings that brings the base edge below w but not
        // below w / 2. With base 8 and w 1.5, log2(5.33) + 1 = 3.4 gives 3 halvings and a cell of
        // 1. A base already smaller than w is kept as it is, since the count does not go below 0.
        const float levels = std::log(base / w) / std::log(2.0f) + 1.0f;
        k = std::isfinite(levels) ? std::max(std::trunc(levels), 0.0f) : 0.0f;
    }
    *out = std::ldexp(base, -int(std::min(k, 120.0f)));
    return S_OK;
}

// Each accumulator's first observation pair per camera, cameras one after
// another: the total pair count and the number of cameras with any.
HRESULT numberObservationRuns(SampleCollector& collector, std::uint64_t* running, std::uint64_t* listCount)
{
    // A running sum with cameras outside and accumulators inside: the pairs of a camera are
    // contiguous, and within them each accumulator has a range of its own. If camera 0 has 3 and 2
    // observations in two accumulators and camera 1 has 0 and 4, the starts are 0, 3 and 5, 5, and
    // the total is 9.
    const std::uint32_t cameras = collector.cameraCount();
    const std::uint32_t accs = collector.accumulatorCount();
    for (std::uint32_t c = 0; c < cameras; ++c) {
        const std::uint64_t start = *running;
        for (std::uint32_t a = 0; a < accs; ++a) {
            CameraCount& cc = collector.accumulator(a).cameraCounts[c];
            // The cast could cut a sum beyond 32 bits, but the sum never falls, so the check after
            // this loop then fails the build before the start is used.
            cc.running = std::uint32_t(*running);
            *running += cc.observations;
        }
        if (*running > 0xFFFFFFFFull)
            return E_INVALIDARG;
        *listCount += *running > start ? 1 : 0;
    }
    return S_OK;
}

// One image list per camera with observations, in camera order.
void writeImageLists(SampleCollector& collector, SampleSetData& s)
{
    // Has to run after the runs are numbered and before the samples are placed: the start in
    // accumulator 0 is the first pair of the whole camera only until placing advances it. Skipping
    // cameras without observations matches the list count that sized the array.
    std::uint64_t list = 0;
    for (std::uint32_t c = 0; c < collector.cameraCount(); ++c) {
        const std::uint64_t total = collector.cameraObservationCount(c);
        if (total == 0)
            continue;
        const DepthSampleCamera& v = *collector.depthSamples()->getCamera(c);
        s.lists.data()[list++] = ImageList{v.key, v.cameraIndex, collector.accumulator(0).cameraCounts[c].running,
                                           std::uint32_t(total)};
    }
}

// The two passes that sort the accepted samples into their cells, one
// accumulator a worker: counting the samples of each cell, then placing
// each with its observation pairs after the cell's first point.
struct CellPlacement {
    SampleCollector& collector;
    CellGridData& data;
    Vector4f lo;
    float cell;
    // Points to the caller's three dimensions, which must outlive this object.
    const std::uint32_t* n;
    std::uint64_t cellCount;
    // Used twice: as the points per cell in the counting pass, then as the points already numbered
    // in each cell.
    std::unique_ptr<std::atomic<std::uint32_t>[]> counts;
    std::int64_t accumulators = 0;
    ParallelTeam team = ParallelTeam::one();

    std::uint64_t cellOf(const Vector4f& p) const
    {
        // x runs fastest, then y, then z. In a 4 x 3 x 2 grid, cell (1, 2, 1) is 1 + 4 * 2 + 12 *
        // 1 = 21. Counting and numbering both rely on this function giving the same cell for a
        // point, so both must call it in the same rounding mode; otherwise a point on a border
        // could be counted in one cell and numbered in another, and slots would collide.
        const std::uint64_t strideY = n[0], strideZ = std::uint64_t(n[0]) * n[1];
        return cellIndex(p.x, lo.x, cell, n[0]) + strideY * cellIndex(p.y, lo.y, cell, n[1]) +
               strideZ * cellIndex(p.z, lo.z, cell, n[2]);
    }

    HRESULT prepare()
    {
        // The nothrow form turns a failed allocation into an error code. The counters are then set
        // to zero one by one.
        counts.reset(new (std::nothrow) std::atomic<std::uint32_t>[cellCount]);
        if (!counts)
            return E_OUTOFMEMORY;
        for (std::uint64_t i = 0; i < cellCount; ++i)
            counts[i].store(0, std::memory_order_relaxed);
        const std::uint32_t accs = collector.accumulatorCount();
        accumulators = accs;
        std::uint32_t busy = 0;
        for (std::uint32_t a = 0; a < accs; ++a)
            busy += collector.accumulator(a).acceptedCount ? 1 : 0;
        // No larger than the accumulators with points: threads without work
        // would only wait.
        team = ParallelTeam(std::min<std::int64_t>(collector.team().size(), busy));
        return S_OK;
    }

    HRESULT countCellPoints()
    {
        return parallelFor(team, std::uint64_t(accumulators), 1, [&](std::uint64_t a, int) -> HRESULT {
            // The rounding mode belongs to the thread, so the scope of the calling thread does not
            // reach the workers and each one sets its own.
            RoundDownScope workerRoundDown;
            if (!workerRoundDown.active())
                return E_UNEXPECTED;
            // Accumulators can share cells, hence the atomic increment. Relaxed order is enough
            // because only the totals matter, and they are read after the loop.
            for (const FusedPoint* p = collector.accumulator(std::uint32_t(a)).acceptedHead; p; p = p->link)
                counts[cellOf(p->p)].fetch_add(1, std::memory_order_relaxed);
            return S_OK;
        });
    }

    // Each cell's first point from the counts, which restart at zero for
    // the placing pass.
    void assignCellRanges()
    {
        // Turns counts into starts: 4, 0, 1 become first points 0, 4, 4. 32 bits are enough
        // because fillCellGrid limits the number of samples.
        std::uint32_t first = 0;
        for (std::uint64_t i = 0; i < cellCount; ++i) {
            CellRecord& r = data.cells.data()[i];
            r.firstPoint = first;
            r.pointCount = counts[i].load(std::memory_order_relaxed);
            first += r.pointCount;
            counts[i].store(0, std::memory_order_relaxed);
        }
    }

    // Each point's slot, by a serial pass over the accumulators in index
    // order and each accumulator's accepted list in order: a cell's points
    // keep that order whichever worker places them.
    HRESULT numberSlots(CountedBuffer<std::uint32_t>& slots, CountedBuffer<std::uint64_t>& firstSlot)
    {
        // One slot per accepted sample, and for each accumulator the position of its first slot,
        // so that a worker can start in the middle of the list without knowing the others.
        if (FAILED(slots.reallocate(collector.acceptedCount())) ||
            FAILED(firstSlot.reallocate(std::uint64_t(accumulators))))
            return E_OUTOFMEMORY;
        std::uint64_t at = 0;
        for (std::int64_t a = 0; a < accumulators; ++a) {
            firstSlot.data()[a] = at;
            for (const FusedPoint* p = collector.accumulator(std::uint32_t(a)).acceptedHead; p; p = p->link) {
                const std::uint64_t c = cellOf(p->p);
                // k points of this cell are numbered already, so this one comes k places after the
                // cell's first: first point 4 and k = 2 give slot 6.
                const std::uint32_t k = counts[c].load(std::memory_order_relaxed);
                counts[c].store(k + 1, std::memory_order_relaxed);
                // Fails before writing past the array, should the lists hold more samples than the
                // accepted count says.
                if (at >= slots.size())
                    return E_UNEXPECTED;
                slots.data()[at++] = data.cells.data()[c].firstPoint + k;
            }
        }
        return S_OK;
    }

    HRESULT placeSamples()
    {
        SampleSetData& s = data.samples;
        CountedBuffer<std::uint32_t> slots;
        CountedBuffer<std::uint64_t> firstSlot;
        VM_RETURN_IF_FAILED(numberSlots(slots, firstSlot));
        const float minimal = collector.minimalSampleDistance();
        // Workers need no locks here: every sample has a slot of its own, and each accumulator
        // advances only its own pair ranges.
        return parallelFor(team, std::uint64_t(accumulators), 1, [&](std::uint64_t a, int) -> HRESULT {
            RoundDownScope workerRoundDown;
            if (!workerRoundDown.active())
                return E_UNEXPECTED;
            CollectorAccumulator& acc = collector.accumulator(std::uint32_t(a));
            // Slots were numbered in the order of this same list, so walking both together pairs
            // each sample with its slot. The list must not change between the two passes.
            const std::uint32_t* slot = slots.data() + firstSlot.data()[a];
            for (const FusedPoint* p = acc.acceptedHead; p; p = p->link) {
                const std::uint32_t at = *slot++;
                // Only the stored w is raised to the minimal distance; the radius below uses the
                // sample's own w.
                s.points.data()[at] = {p->p.x, p->p.y, p->p.z, std::max(p->p.w, minimal)};
                float confidence = 0.0f;
                for (const PointObservation* o = p->observations; o; o = o->next) {
                    CameraCount& cc = acc.cameraCounts[o->camera];
                    // The pair names the sample by its final slot, and the running index moves on
                    // within the range that numberObservationRuns gave to this camera and
                    // accumulator.
                    s.pairs.data()[cc.running++] = ObservationPair{at, float(o->multiplicity) * o->meanFactor};
                    confidence += o->confidenceSum;
                }
                // The inverse of the summed confidence, but at least half of the sample's w: a
                // confidence of 4 and w = 0.6 give max(0.25, 0.3) = 0.3.
                s.radii.data()[at] = std::max(1.0f / confidence, p->p.w / 2.0f);
            }
            return S_OK;
        });
    }
};

} // namespace

// The sorted samples of the collector in the grid's arrays (stage 0x1036).
HRESULT fillCellGrid(SampleCollector& collector, const CellGridNode& node, CellGridData& data)
{
    const std::uint64_t e = collector.acceptedCount();
    // Slots, first points and the sample indices in the pairs are 32-bit numbers.
    if (e > 0xFFFFFFFFull)
        return E_INVALIDARG;
    const Vector4f boxMin = collector.boxMin, boxMax = collector.boxMax;
    Vector4f lo = boxMin, hi = boxMax;
    if (e > 0)
        acceptedBounds(collector, lo, hi);
    data.nodeBoxMin = boxMin;
    data.nodeBoxMax = boxMax;
    data.samples.partIndex = node.index;
    data.pyramid = SamplePyramid{};

    float cell = 0.0f;
    VM_RETURN_IF_FAILED(chooseCellSize(collector, node, e, boxMin, boxMax, &cell));
    data.samples.cellSize = {cell, cell, cell, cell};
    data.samples.origin = node.anchor.origin;
    // Without samples the arrays stay empty and the bounds shrink to the centre of the node's box.
    // Cell size and origin are set before this return, so an empty grid carries them too.
    if (e == 0) {
        const Vector4f centre{(boxMin.x + boxMax.x) / 2, (boxMin.y + boxMax.y) / 2, (boxMin.z + boxMax.z) / 2,
                              (boxMin.w + boxMax.w) / 2};
        data.samples.min = centre;
        data.samples.max = centre;
        return S_OK;
    }
    data.samples.min = lo;
    data.samples.max = hi;

    // From here to the return this thread rounds down, which covers the grid dimensions and the
    // serial slot numbering; the latter must match the workers' counting.
    RoundDownScope roundDown;
    if (!roundDown.active())
        return E_UNEXPECTED;
    std::uint64_t running = 0, listCount = 0;
    VM_RETURN_IF_FAILED(numberObservationRuns(collector, &running, &listCount));
    std::uint32_t n[3];
    VM_RETURN_IF_FAILED(cellGridDimensions(lo, hi, node.anchor.origin, cell, n));
    const std::uint64_t cellCount = std::uint64_t(n[0]) * n[1] * n[2];
    // Checked before any allocation, since the cell table and the counters both grow with the
    // product of the dimensions.
    if (cellCount > 0x7FFFFFFFull)
        return E_INVALIDARG;
    SampleSetData& s = data.samples;
    if (FAILED(s.points.reallocate(e)) || FAILED(s.radii.reallocate(e)) || FAILED(s.pairs.reallocate(running)) ||
        FAILED(s.lists.reallocate(listCount)) || FAILED(data.cells.reallocateFilled(cellCount, 0)))
        return E_OUTOFMEMORY;
    // The counters start as null; prepare allocates them and sizes the team, so it has to come
    // before the passes.
    CellPlacement placement{collector, data, lo, cell, n, cellCount, nullptr};
    VM_RETURN_IF_FAILED(placement.prepare());
    writeImageLists(collector, s);
    // The order is fixed: ranges need the finished counts, and placing needs the ranges as well as
    // the counters that assignCellRanges sets back to zero.
    VM_RETURN_IF_FAILED(placement.countCellPoints());
    placement.assignCellRanges();
    return placement.placeSamples();
}

namespace {

HRESULT buildCellGrid(const CellGridNode& node, const MvsGeometryParams& params, IDepthSampleSource* samples,
                      ILeafDataTable* table, IProgressReportCallback* progress, CellGridData& data)
{
    SampleCollector collector;
    collector.prepare(params, samples, table, &node.anchor, progress);
    collector.boxMin = node.boxMin;
    collector.boxMax = node.boxMax;
    collector.boxFixed = true;
    // Leaves a share of 0.2 of the progress to the pyramid stage. The fill stage takes 0.2 of this
    // base, which is 0.16 of the whole.
    collector.weightBase = 0.8f;
    const std::uint32_t blockCount = samples->getBlockCount();
    CountedBuffer<std::uint8_t> mask;
    VM_RETURN_IF_FAILED(mask.reallocateFilled(blockCount, 0));
    if (node.blockCount && !node.blocks)
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < node.blockCount; ++i) {
        // An index beyond the source's blocks fails the build instead of writing past the mask. A
        // block named twice merely sets the same byte again.
        if (node.blocks[i] >= blockCount)
            return E_INVALIDARG;
        mask.data()[node.blocks[i]] = 1;
    }
    // The collector gets a plain pointer, so the mask has to stay alive until the collection has
    // run.
    collector.mask = mask.data();
    collector.maskLength = blockCount;
    const std::uint32_t leafCount = samples->getLeafCount();
    for (std::uint32_t l = 0; l < leafCount; ++l) {
        const DepthSampleLeaf* leaf = samples->getLeaf(l);
        for (std::uint32_t b = 0; b < leaf->blockCount; ++b) {
            // Added in 64 bits so that the sum cannot wrap to a small, valid-looking block index;
            // blocks past the end are passed over.
            const std::uint64_t block = std::uint64_t(leaf->firstBlock) + b;
            if (block < blockCount && mask.data()[block]) {
                // One wanted block is enough to select the leaf. Leaving the loop at once keeps it
                // from being listed twice, and the list stays in ascending leaf order.
                VM_RETURN_IF_FAILED(collector.selectedLeaves.push(l));
                break;
            }
        }
    }
    // A node without leaves skips the collection and the pyramid but still runs the fill, which
    // gives it a valid empty grid with its box.
    const bool any = !collector.selectedLeaves.empty();
    if (any) {
        Holder<ILeafLoadScheduler> scheduler;
        VM_RETURN_IF_FAILED(createLeafLoadScheduler(scheduler.put(), collector.selectedLeaves.data(),
                                                    std::uint32_t(collector.selectedLeaves.size()), table, samples,
                                                    mask.data(), blockCount));
        VM_RETURN_IF_FAILED(collector.runSampleCollection(scheduler.get()));
    }
    if (progress)
        progress->BeginStage(kFillSampleSetStage, 0.2f * collector.weightBase);
    HRESULT hr = fillCellGrid(collector, node, data);
    // The stage is closed before the result is tested, so the sink gets its EndStage, with the
    // error code, after a failure too.
    if (progress)
        progress->EndStage(hr, nullptr);
    if (FAILED(hr) || !any)
        return hr;
    if (progress)
        progress->BeginStage(kSamplePyramidStage, 0.2f);
    // The pyramid is built from the collector, not from the filled arrays, so this must happen
    // before the collector goes out of scope.
    hr = buildSamplePyramid(collector, data.pyramid);
    if (progress)
        progress->EndStage(hr, nullptr);
    return hr;
}

} // namespace

HRESULT createCellGrid(ICellGrid** out, const CellGridNode& node, const MvsGeometryParams& params,
                       IDepthSampleSource* depthSamples, ILeafDataTable* residentImages,
                       IProgressReportCallback* progress)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!depthSamples || !residentImages)
        return E_INVALIDARG;
    // Everything is gathered in this local first: a failed build frees it on return, and the
    // caller's pointer stays null.
    CellGridData data;
    VM_RETURN_IF_FAILED(buildCellGrid(node, params, depthSamples, residentImages, progress, data));
    return createCellGridFromData(out, std::move(data));
}

} // namespace vm
