// Stage 0x1036: the accepted points as a sample set (points, radii, each
// camera's observation pairs, bounds and grid).
#include "applications/mvs/fusion/sample_collector.h"

#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/fusion/sample_collector_steps.h"

#include <algorithm>
#include <cmath>

namespace vm {

using namespace collector_detail;

HRESULT SampleCollector::fillSampleSet(SampleSetData& out)
{
    if (progress_)
        progress_->BeginStage(kFillSampleSetStage, 0.2f * weightBase);
    const HRESULT hr = [&]() -> HRESULT {
        const std::uint64_t k = acceptedCount();
        if (k > 0xFFFFFFFFull)
            return E_OUTOFMEMORY;
        setSampleSetFrame(out, k);
        if (k == 0)
            return S_OK;
        VM_RETURN_IF_FAILED(sizeSampleSet(out, k));
        writeSampleSet(out);
        return S_OK;
    }();
    if (progress_)
        progress_->EndStage(hr, nullptr);
    return hr;
}

// The bounds of the accepted points (the box, when not fixed, follows them;
// without points the box is kept or made the unit cube) and the grid: cells
// of the side that divides the bounds into about k x occupancy factor cells,
// centred on the bounds, or with an anchor the anchor's cell halved to about
// that side, on the anchor's origin.
void SampleCollector::setSampleSetFrame(SampleSetData& out, std::uint64_t k)
{
    Vector4f lo, hi;
    if (k > 0) {
        lo = {kFar, kFar, kFar, kFar};
        hi = {-kFar, -kFar, -kFar, -kFar};
        for (std::uint32_t a = 0; a < accumulatorCount_; ++a) {
            lo = laneMin(lo, accumulators_[a].boundsMin);
            hi = laneMax(hi, accumulators_[a].boundsMax);
        }
        if (!boxFixed) {
            boxMin = lo;
            boxMax = hi;
        }
    } else {
        if (!boxFixed) {
            boxMin = {-1, -1, -1, -1};
            boxMax = {1, 1, 1, 1};
        }
        lo = boxMin;
        hi = boxMax;
    }
    const double wanted = std::trunc(double(k) * double(params_.occupancyFactor));
    const float per = float(std::max(wanted, 1.0));
    const float w = std::pow((hi.x - lo.x + 0.0001f) * (hi.y - lo.y + 0.0001f) * (hi.z - lo.z + 0.0001f) / per,
                             0.333333f);
    if (hasAnchor_) {
        const float g = anchor_.baseCell.x;
        const float levels = std::log(g / w) / std::log(2.0f) + 1.0f;
        float t = std::isfinite(levels) ? std::trunc(levels) : 0.0f;
        if (t < 0.0f)
            t = 0.0f;
        const float cell = std::ldexp(g, -int(std::min(t, 300.0f)));
        out.cellSize = {cell, cell, cell, cell};
        out.origin = anchor_.origin;
    } else {
        out.cellSize = {w, w, w, w};
        out.origin = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2, (lo.w + hi.w) / 2};
    }
    out.min = lo;
    out.max = hi;
}

// Each camera's run of observation pairs (accumulators in order), the output
// arrays, one list per observing camera and each accumulator's first point.
HRESULT SampleCollector::sizeSampleSet(SampleSetData& out, std::uint64_t k)
{
    std::uint64_t running = 0;
    std::uint64_t listCount = 0;
    for (std::uint32_t c = 0; c < cameraCount_; ++c) {
        const std::uint64_t start = running;
        for (std::uint32_t a = 0; a < accumulatorCount_; ++a) {
            CameraCount& cc = accumulators_[a].cameraCounts[c];
            cc.running = std::uint32_t(running);
            running += cc.observations;
        }
        if (running > 0xFFFFFFFFull)
            return E_OUTOFMEMORY;
        if (running > start)
            ++listCount;
    }
    if (FAILED(out.points.reallocate(k)) || FAILED(out.radii.reallocate(k)) || FAILED(out.pairs.reallocate(running)) ||
        FAILED(out.lists.reallocate(listCount)))
        return E_OUTOFMEMORY;
    std::uint64_t list = 0;
    for (std::uint32_t c = 0; c < cameraCount_; ++c) {
        const std::uint32_t start = accumulators_[0].cameraCounts[c].running;
        const std::uint64_t total = cameraObservationCount(c);
        if (total == 0)
            continue;
        const DepthSampleCamera& v = *samples_->getCamera(c);
        out.lists.data()[list++] = ImageList{v.key, v.cameraIndex, start, std::uint32_t(total)};
    }
    std::uint32_t first = 0;
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a) {
        accumulators_[a].firstOutput = first;
        first += accumulators_[a].acceptedCount;
    }
    return S_OK;
}

// Every accumulator writes its accepted points, radii and pairs into its
// own ranges.
void SampleCollector::writeSampleSet(SampleSetData& out)
{
    const std::int64_t count = accumulatorCount_;
    const float minimal = params_.minimalSampleDistance;
    std::uint64_t busy = 0;
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a)
        busy += accumulators_[a].acceptedCount ? 1 : 0;
    (void)parallelFor(teamFor(team_, busy), std::uint64_t(count), 1, [&](std::uint64_t a, int) {
        // A pool worker may have been started under another mode.
        RoundingModeScope nearest(FE_TONEAREST);
        CollectorAccumulator& acc = accumulators_[a];
        std::uint32_t index = acc.firstOutput;
        for (const FusedPoint* p = acc.acceptedHead; p; p = p->link, ++index) {
            out.points.data()[index] = {p->p.x, p->p.y, p->p.z, std::max(p->p.w, minimal)};
            float confidence = 0.0f;
            for (const PointObservation* o = p->observations; o; o = o->next) {
                CameraCount& cc = acc.cameraCounts[o->camera];
                out.pairs.data()[cc.running++] = ObservationPair{index, float(o->multiplicity) * o->meanFactor};
                confidence += o->confidenceSum;
            }
            out.radii.data()[index] = std::max(1.0f / confidence, p->p.w / 2.0f);
        }
        return S_OK;
    });
}

} // namespace vm
