/*
 * Turns the selected leaves into the numbers that size a collection. computeCollectorBounds comes
 * first and merges the leaf boxes, sample counts and size range. Its result then feeds
 * buildCollectorGrid, which picks a cell edge from volume and sample count, and makeScaleBuckets,
 * which divides the size range. The last two share decimatedCount, so they work from the same
 * estimate of remaining samples when given the same decimation.
 */
#include "applications/mvs/fusion/collector_setup.h"

#include "applications/mvs/fusion/position_hash.h"

#include <algorithm>
#include <cmath>

namespace vm {

namespace {

constexpr float kFar = 1e38f;
constexpr float kAnchorSteps = 16384.0f;

// NaN fails the first comparison, so this also rejects the result of an undefined division or
// power.
bool finitePositive(float v) { return v > 0.0f && std::isfinite(v); }

Vector4f laneMin(const Vector4f& a, const Vector4f& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z), std::min(a.w, b.w)};
}

Vector4f laneMax(const Vector4f& a, const Vector4f& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z), std::max(a.w, b.w)};
}

// Samples per decimated sample: the integer part of n / d^2.
std::uint64_t decimatedCount(std::uint64_t n, float decimation)
{
    const double u = std::trunc(double(n) / (double(decimation) * double(decimation)));
    // The negated test catches NaN, as from 0 samples at decimation 0. For ordinary input, 1000000
    // samples at decimation 2 give 250000.
    if (!(u >= 0.0))
        return 0;
    return u >= 1.8e19 ? ~std::uint64_t(0) : std::uint64_t(u);
}

// Snaps one lane to the anchor's steps; `up` adds a step.
float snapLane(float v, float origin, float step, bool up)
{
    // With origin 0 and step 1, 10.3 gives 10, or 11 with `up`. The added step puts an upper bound
    // at least half a step past v.
    const std::int32_t k = nearestInt((v - origin) / step);
    return (float(k) + (up ? 1.0f : 0.0f)) * step + origin;
}

} // namespace

HRESULT computeCollectorBounds(const CollectorBoundsInput& in, CollectorBounds& out)
{
    Vector4f lo{kFar, kFar, kFar, kFar};
    Vector4f hi{-kFar, -kFar, -kFar, -kFar};
    std::uint64_t n = 0;
    for (std::uint32_t i = 0; i < in.leafCount; ++i) {
        const DepthSampleLeaf& leaf = *in.leaves[i];
        // The running bound is the first argument of std::min and std::max, so a NaN lane in a
        // leaf box leaves it unchanged.
        lo = laneMin(lo, leaf.boxMin);
        hi = laneMax(hi, leaf.boxMax);
        n += leaf.sampleCount;
    }
    const float smin = in.sizeFunction(0.5f, 0.5f, lo.w * in.decimation);
    const float smax = in.sizeFunction(0.5f, 0.5f, hi.w * in.decimation);
    // Clipping follows the size calls, so smin and smax still describe the unclipped leaves; the
    // sample count is not reduced either.
    if (in.boxFixed) {
        hi = laneMin(hi, in.boxMax);
        lo = laneMax(lo, in.boxMin);
    }
    const float e = std::max(smin, in.minimalSampleDistance);
    // smin is tested on its own because a positive minimal distance would hide a zero size in e.
    if (!finitePositive(smin) || !finitePositive(e))
        return E_INVALIDARG;
    float finest = e;
    if (in.anchor) {
        const Vector4f& a = in.anchor->origin;
        const float g = in.anchor->baseCell.x;
        if (!finitePositive(g))
            return E_INVALIDARG;
        const float q = g / kAnchorSteps;
        hi = {snapLane(hi.x, a.x, q, true), snapLane(hi.y, a.y, q, true), snapLane(hi.z, a.z, q, true), hi.w};
        lo = {snapLane(lo.x, a.x, q, false), snapLane(lo.y, a.y, q, false), snapLane(lo.z, a.z, q, false), lo.w};
        const float levels = std::log(g / e) / std::log(2.0f) + 1.0f;
        if (!std::isfinite(levels))
            return E_INVALIDARG;
        const float k = std::trunc(levels);
        // Halves g until it drops below e: g = 8 and e = 1.5 give levels 3.4, k = 3 and a cell of
        // 1. When e is larger than g, k is 0 or less and g itself is used.
        finest = k > 0.0f ? std::ldexp(g, -int(std::min(k, 300.0f))) : g;
        if (!finitePositive(finest))
            return E_INVALIDARG;
    }
    out.lo = lo;
    out.hi = hi;
    out.sampleCount = n;
    out.smallestSize = smin;
    out.largestSize = smax;
    out.finestCell = finest;
    return S_OK;
}

HRESULT buildCollectorGrid(const CollectorBounds& bounds, float decimation, CollectorGrid& grid)
{
    const Vector4f e{bounds.hi.x - bounds.lo.x, bounds.hi.y - bounds.lo.y, bounds.hi.z - bounds.lo.z,
                     bounds.hi.w - bounds.lo.w};
    const std::uint64_t u = decimatedCount(bounds.sampleCount, decimation);
    const float perCell = float(std::max<std::uint64_t>(u >> 11, 1));
    // Cube root of the volume per cell: a 10 x 10 x 10 box with 2048000 decimated samples has 1000
    // shares and an edge near 1. The small additions keep a flat box from giving a zero edge.
    const float o = std::pow((e.x + 0.0001f) * (e.y + 0.0001f) * (e.z + 0.0001f) / perCell, 0.33333f);
    if (!finitePositive(o))
        return E_INVALIDARG;
    std::uint32_t n[3];
    const float extents[3] = {e.x, e.y, e.z};
    for (int a = 0; a < 3; ++a) {
        // The extra cell is needed because indices are taken to nearest: extent 10 at edge 1
        // reaches indices 0 to 10, which is 11 cells.
        const float cells = extents[a] / o + 1.0f;
        if (!(cells >= 0.0f && cells < 4.0e9f))
            return E_INVALIDARG;
        // Ties to even as everywhere else; a count below 1 is one cell.
        n[a] = std::uint32_t(std::max(nearestInt(cells), 1));
    }
    const std::uint64_t count = std::uint64_t(n[0]) * n[1] * n[2];
    if (count > 0xFFFFFFFFull)
        return E_INVALIDARG;
    grid.origin = {bounds.lo.x, bounds.lo.y, bounds.lo.z, 0.0f};
    grid.extent = e;
    grid.cellSize = {o, o, o, o};
    grid.nx = n[0];
    grid.ny = n[1];
    grid.nz = n[2];
    grid.strides[0] = 1;
    grid.strides[1] = n[0];
    grid.strides[2] = n[0] * n[1];
    grid.strides[3] = 0;
    grid.cellCount = count;
    return S_OK;
}

std::uint32_t ScaleBuckets::bucketOf(float s) const
{
    const float t = (s - lowest) * factor;
    if (!(t >= 0.0f))
        return 0;
    // Both clamps come before the cast, so it converts only values from 0 to below last.
    if (t >= float(last))
        return last;
    return std::uint32_t(t);
}

ScaleBuckets makeScaleBuckets(const CollectorBounds& bounds, float decimation)
{
    const std::uint64_t u = decimatedCount(bounds.sampleCount, decimation);
    const std::uint64_t b = std::max<std::uint64_t>(u >> 15, 1);
    ScaleBuckets buckets;
    // The cap leaves room for last + 1 buckets in 32 bits.
    buckets.last = std::uint32_t(std::min<std::uint64_t>(b, 0xFFFFFFFEull));
    buckets.lowest = bounds.smallestSize;
    // The 0.001 keeps the divisor above zero when both sizes are equal. With last 10 and sizes
    // from 1 to 4.999 the factor is 2.5, so size 3 lands in bucket 5.
    buckets.factor = float(buckets.last) / (bounds.largestSize - bounds.smallestSize + 0.001f);
    return buckets;
}

} // namespace vm
