/*
 * Estimates a box around the sparse points of a component, along two horizontal axes and the up
 * direction. Each remaining point first gets a scale from its distance to the cameras that see it,
 * and points of unusually coarse scale are dropped. If the caller gives no axes, they come from
 * the weighted spread of the points across the up direction. Each axis is then bounded where the
 * density of the projections jumps in its lower and upper tail, and points outside those bounds
 * are left out for the axes after it.
 */
#include "applications/alignment/extent/sparse_point_extent.h"

#include "applications/core/geometry/point_depths.h"
#include "applications/core/geometry/value_selection.h"
#include "applications/core/math/heap_sort.h"
#include "applications/core/math/vector3_products.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

namespace {

// Start value of the running minima below; the first level replaces it as long as the value count
// stays under 268,435,455.
constexpr std::uint64_t kNoLimit = 0xfffffff;
constexpr std::uint32_t kRemovedPoint = 0x2;

Vector3 positionOf(const TrackPoint& p)
{
    // A point with W = 0 keeps its X, Y, Z undivided, which matches how the projections treat it.
    const double w = p.position[3];
    if (w == 0.0)
        return {p.position[0], p.position[1], p.position[2]};
    return {p.position[0] / w, p.position[1] / w, p.position[2] / w};
}

bool isKept(const TrackPoint& p) { return (p.pointFlags & kRemovedPoint) == 0; }

// `index` is the place of the best peak in the sorted values and stays 0 if none scores.
// `meanScore` averages the scores that became the best in turn, not those of all peaks.
struct DensityEdge {
    std::uint64_t index = 0;
    std::uint64_t bestScore = 0;
    double meanScore = 0.0;
};

// Walks the ascending values and scores the peaks of |upper - lower|, the
// imbalance of the values within `width` below and above each position.
DensityEdge findDensityEdge(const float* x, std::uint64_t n, double width, std::uint64_t limit)
{
    DensityEdge edge;
    if (n == 0)
        return edge;
    // The scan ends at the first value not below `stop`, so the largest value is not examined at
    // first; if all values are equal, nothing scores.
    double stop = x[n - 1];
    bool hasStop = true;
    std::uint64_t windowStart = 0, windowEnd = 0;
    std::uint64_t lowestOpen = kNoLimit, lowestScored = kNoLimit; // B and A
    std::uint64_t height = 0, base = 0, peak = 0; // h, o, p
    std::uint64_t scored = 0, scoreSum = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
        const double v = x[j];
        if (hasStop && !(v < stop))
            break;
        // Both window ends only move forward, so the scan takes linear time on sorted input.
        // Unsorted values would make the counts meaningless.
        while (windowStart < j && !(v - x[windowStart] <= width))
            ++windowStart;
        // Keeps the end at or after j, so that `windowEnd - j` cannot wrap below zero.
        if (windowEnd < j)
            windowEnd = j;
        while (windowEnd < n && x[windowEnd] - v < width)
            ++windowEnd;
        // With values 0, 10, 11, 12 and a width of 5, position 1 has nothing within reach below
        // and three values from itself upwards, so its level is 3: a dense group begins there.
        const std::uint64_t lower = j - windowStart, upper = windowEnd - j;
        const std::uint64_t level = upper > lower ? upper - lower : lower - upper;
        // `lowestOpen` is the minimum since the open peak was set, `lowestScored` the minimum
        // since the last scored peak.
        lowestOpen = std::min(lowestOpen, level);
        lowestScored = std::min(lowestScored, level);
        if (height > 0) {
            bool score = false, close = false;
            // An open peak that rises at most 1 above its base is dropped. Otherwise it is scored
            // once the scan is more than `width` past it and the level has fallen by at least 2,
            // or earlier if the level has dropped below 80 percent of the height and by more than
            // 5.
            if (base + 1 >= height)
                close = true;
            else if (v - x[peak] > width)
                (lowestOpen + 1 < height ? score : close) = true;
            else if (0.8 * static_cast<double>(height) > static_cast<double>(lowestOpen) && height > lowestOpen + 5)
                score = true;
            if (score) {
                // The rise before the peak plus the fall after it: height 12, base 2 and lowest
                // level 3 give 10 + 9 = 19.
                const std::uint64_t u = 2 * height - base - lowestOpen;
                // A later peak must win by more than 10 percent, so the outermost of similar peaks
                // is kept: after 19, a score of 20 is ignored and 21 is taken.
                if (static_cast<double>(u) > 1.1 * static_cast<double>(edge.bestScore)) {
                    edge.bestScore = u;
                    edge.index = peak;
                    ++scored;
                    scoreSum += u;
                }
                lowestScored = lowestOpen;
                height = 0;
            } else if (close) {
                height = 0;
            }
        }
        // Runs after the peak has been closed too, so the same position can open the next one.
        if (level > height) {
            height = level;
            base = lowestScored;
            lowestOpen = level;
            peak = j;
        }
        // Once the best score passes the limit, the scan goes on for about one more width, in case
        // a better peak lies close by. Raising the limit to the maximum makes sure the stop is set
        // just once.
        if (edge.bestScore > limit) {
            std::uint64_t k = j;
            while (k < n && !(x[k] >= v + width))
                ++k;
            if (k < n)
                stop = x[k];
            else
                hasStop = false;
            limit = std::numeric_limits<std::uint64_t>::max();
        }
    }
    // The divisor of at least 1 gives a mean of 0 when nothing scored.
    edge.meanScore = static_cast<double>(scoreSum) / static_cast<double>(std::max<std::uint64_t>(scored, 1));
    return edge;
}

// The projections of the listed points on `axis`, (X, Y, Z) . axis / W with
// W = 0 counted as 1.
void projectKept(const TrackPoint* points, const std::uint32_t* kept, std::uint64_t n, const Vector3& axis, float* out)
{
    for (std::uint64_t i = 0; i < n; ++i) {
        const TrackPoint& p = points[kept[i]];
        const HomogeneousPoint h{p.position[0], p.position[1], p.position[2], p.position[3]};
        // Points are passed one at a time under index 0, so `out[i]` belongs to `kept[i]` rather
        // than to point i.
        const std::uint32_t zero = 0;
        projectPointsOnDirection(axis, &h, &zero, 1, out + i);
    }
}

// `points_` is the array handed out by the component and is not freed here; the component is
// retained along with it.
class SparsePointExtent final : public ComObject<SparsePointExtent, IPointExtent> {
public:
    HRESULT init(ISfmPipeline* frontEnd, IComponent* component)
    {
        TrackPoint* points = nullptr;
        std::int32_t count = 0;
        VM_RETURN_IF_FAILED(component->getPoints(&points, &count));
        points_ = points;
        // A null array or a negative count becomes zero points, which the estimate later refuses
        // with E_FAIL.
        pointCount_ = points && count > 0 ? static_cast<std::uint32_t>(count) : 0;
        component_.retain(component);
        frontEnd_.retain(frontEnd);
        return S_OK;
    }

    HRESULT estimateExtent(double* up, double* axisX, double* axisY, bool axesGiven, double* minimum,
                           double* maximum) override;

private:
    HRESULT computePointScales(CountedBuffer<float>& scales, std::uint64_t& scaleCount);

    Holder<IComponent> component_;
    Holder<ISfmPipeline> frontEnd_;
    TrackPoint* points_ = nullptr;
    std::uint32_t pointCount_ = 0;
};

// Gives each point not marked removed a low quartile of distance times pixel scale over focal,
// taken over its cameras. The results are packed in point order without gaps for removed points,
// and the caller relies on that order to match them up again.
HRESULT SparsePointExtent::computePointScales(CountedBuffer<float>& scales, std::uint64_t& scaleCount)
{
    CameraRecord* cameras = nullptr;
    std::int32_t cameraCountSigned = 0;
    VM_RETURN_IF_FAILED(component_->getCameras(&cameras, &cameraCountSigned));
    const std::uint32_t cameraCount = cameras && cameraCountSigned > 0 ? static_cast<std::uint32_t>(cameraCountSigned)
                                                                       : 0;
    struct CameraScale {
        Vector3 centre;
        double perDistance; // pixel scale / focal
    };
    CountedBuffer<CameraScale> perCamera;
    VM_RETURN_IF_FAILED(perCamera.reallocate(cameraCount));
    ICameraModelProjector* model = component_->getCameraModelObject();
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        const CameraRecord& camera = cameras[i];
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(frontEnd_->getInput(camera.inputIndex, input.put()));
        if (!input)
            return E_UNEXPECTED;
        std::uint32_t w = 0, h = 0;
        VM_RETURN_IF_FAILED(input->getSize(&w, &h));
        // One over the longer image side. For a 4000 by 3000 image with focal 0.8 the factor is
        // 0.0003125, so a camera at distance 10 gives 0.003125.
        const float pixelScale = 1.0f / static_cast<float>(std::max(w, h));
        // A damaged file can carry a focal of 0: its reciprocal is taken as 1.
        const double focal = camera.intrinsics.focal;
        const double inverseFocal = focal == 0.0 ? 1.0 : 1.0 / focal;
        double centre[4];
        if (model) {
            model->CameraCentre(camera, centre);
        } else {
            // Without a model object the centre is the point that rotation and translation map to
            // zero, which is minus the transposed rotation times the translation.
            const Matrix3& r = camera.rotation;
            const Vector3& t = camera.translation;
            for (int c = 0; c < 3; ++c)
                centre[c] = -(r(0, c) * t.x + r(1, c) * t.y + r(2, c) * t.z);
        }
        perCamera[i] = {{centre[0], centre[1], centre[2]}, static_cast<double>(pixelScale) * inverseFocal};
    }

    // One buffer serves all points, so it is sized for the longest observation list among those
    // used.
    std::uint32_t longest = 0;
    for (std::uint32_t i = 0; i < pointCount_; ++i)
        if (isKept(points_[i]))
            longest = std::max(longest, points_[i].observationCount);
    CountedBuffer<float> values;
    VM_RETURN_IF_FAILED(values.reallocate(longest));
    VM_RETURN_IF_FAILED(scales.reallocate(pointCount_));
    scaleCount = 0;
    for (std::uint32_t i = 0; i < pointCount_; ++i) {
        const TrackPoint& p = points_[i];
        if (!isKept(p))
            continue;
        const Vector3 position = positionOf(p);
        std::uint64_t k = 0;
        for (std::uint32_t o = 0; p.observations && o < p.observationCount; ++o) {
            const std::uint32_t c = p.observations[o].cameraIndex;
            if (c >= cameraCount)
                continue;
            const Vector3& centre = perCamera[c].centre;
            const double dx = centre.x - position.x, dy = centre.y - position.y, dz = centre.z - position.z;
            values[k++] = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz) * perCamera[c].perDistance);
        }
        // A point that no listed camera sees has no scale, and the whole estimate fails rather
        // than skipping it. This also keeps the selection below from getting an empty range.
        if (k == 0)
            return E_UNEXPECTED;
        // The rank counts from 1: eight distances select the third smallest, three or fewer the
        // smallest.
        scales[scaleCount++] = *selectNthFloat(k / 4 + 1, values.data(), k);
    }
    return S_OK;
}

HRESULT SparsePointExtent::estimateExtent(double* up, double* axisX, double* axisY, bool axesGiven, double* minimum,
                                          double* maximum)
{
    if (!up || !axisX || !axisY || !minimum || !maximum)
        return E_POINTER;
    // The bounds start inverted, so a failure from here up to the first axis leaves an empty box
    // with minimum above maximum.
    for (int i = 0; i < 3; ++i) {
        minimum[i] = 1e10;
        maximum[i] = -1e10;
    }
    if (pointCount_ == 0)
        return E_FAIL;

    CountedBuffer<float> scales;
    std::uint64_t scaleCount = 0;
    VM_RETURN_IF_FAILED(computePointScales(scales, scaleCount));
    if (scaleCount == 0)
        return E_UNEXPECTED;
    // Selection reorders its input, and `scales` must stay in point order for the loop below,
    // hence the copy.
    CountedBuffer<float> sorted;
    VM_RETURN_IF_FAILED(sorted.assign(scales.data(), scaleCount));
    const double median = *selectNthFloat(scaleCount / 2 + 1, sorted.data(), scaleCount);

    CandidateList kept;
    std::uint64_t s = 0;
    for (std::uint32_t i = 0; i < pointCount_; ++i) {
        if (!isKept(points_[i]))
            continue;
        // `s` advances for dropped points as well; otherwise later scales would be matched with
        // the wrong points. The comparison is strict, so a median of 0 keeps nothing and the
        // estimate ends with E_UNEXPECTED.
        if (static_cast<double>(scales[s++]) < 4.0 * median) {
            VM_RETURN_IF_FAILED(growCandidateList(kept, kept.count + 1));
            kept.items[kept.count++] = i;
        }
    }

    const Vector3 u{up[0], up[1], up[2]};
    // Computed axes are written back to the caller, who needs them to interpret the bounds.
    if (!axesGiven) {
        Vector3 ax, ay;
        estimateHorizontalAxes(u, points_, kept.items.data(), kept.count, ax, ay);
        axisX[0] = ax.x, axisX[1] = ax.y, axisX[2] = ax.z;
        axisY[0] = ay.x, axisY[1] = ay.y, axisY[2] = ay.z;
    }
    const Vector3 axes[3] = {{axisX[0], axisX[1], axisX[2]}, {axisY[0], axisY[1], axisY[2]}, u};
    constexpr double kLowerMargin[3] = {0.1, 0.1, 0.05};
    constexpr double kUpperMargin[3] = {0.1, 0.1, 0.1};

    CountedBuffer<float> projections, values;
    VM_RETURN_IF_FAILED(projections.reallocate(kept.count));
    VM_RETURN_IF_FAILED(values.reallocate(kept.count));
    for (int a = 0; a < 3; ++a) {
        const std::uint64_t b = kept.count;
        if (b == 0)
            return E_UNEXPECTED;
        projectKept(points_, kept.items.data(), b, axes[a], projections.data());
        // `values` is reordered below, while `projections` stays in step with the kept list for
        // the filter at the end of the loop.
        std::memcpy(values.data(), projections.data(), b * sizeof(float));
        // Start and end of the middle 70 percent: 40 points give d = 6 and e = 34, so each tail
        // holds six.
        const std::uint64_t d = static_cast<std::uint64_t>(std::floor(0.15f * static_cast<float>(b)));
        const std::uint64_t e = static_cast<std::uint64_t>(std::floor(0.85f * static_cast<float>(b)));
        const float q85 = *selectNthFloat(e + 1, values.data(), b);
        // The first selection leaves the e smallest values in front, so the second one can search
        // just those. Afterwards the first d entries are the lower tail and those from e on the
        // upper tail.
        const float q15 = d < e ? *selectNthFloat(d + 1, values.data(), e) : q85;
        // Dividing by 0.7 extends the middle range to an estimated full spread, and a fifteenth of
        // that is the window: a range of 10.5 gives 15 and then a width of 1.
        const double width = (static_cast<double>(q85) - q15) / 0.7 / 15.0;

        double lo;
        if (d > 0) {
            lo = findTailEdge(values.data(), d, width);
        } else {
            // Too few points for a tail: the smallest projection bounds the
            // axis rather than the frame's origin.
            lo = *std::min_element(values.data(), values.data() + b, [](float x, float y) { return x < y; });
        }
        double hi = 0.0;
        if (b > e) {
            // Negation turns the upper tail into a lower one, so one edge search serves both: 8,
            // 9, 30 becomes -30, -9, -8 once sorted. The sign is put back on the result.
            float* tail = values.data() + e;
            for (std::uint64_t i = 0; i < b - e; ++i)
                tail[i] = -tail[i];
            hi = -static_cast<double>(findTailEdge(tail, b - e, width));
        }
        // With edges 0 and 10 the up axis runs from -0.5 to 11, and a horizontal axis from -1 to
        // 11.
        minimum[a] = lo - (hi - lo) * kLowerMargin[a];
        maximum[a] = hi + (hi - lo) * kUpperMargin[a];

        std::uint64_t next = 0;
        for (std::uint64_t i = 0; i < b; ++i) {
            const double v = projections[i];
            // Compacts the list in place; `next` never passes i, so no unread entry is
            // overwritten.
            if (v >= minimum[a] && v <= maximum[a])
                kept.items[next++] = kept.items[i];
        }
        kept.count = next;
    }
    return S_OK;
}

} // namespace

void planeBasis(const Vector3& n, PlaneBasis& out)
{
    out.n = n;
    // The choice by the larger of x and y keeps the first vector from vanishing for a non-zero n:
    // (0, 0, 1) gives u = (1, 0, 0) and v = (0, 1, 0). In both branches u, v and n are
    // right-handed.
    if (n.y * n.y > n.x * n.x) {
        out.v = {0.0, n.z, -n.y};
        out.u = cross3(out.v, n);
    } else {
        out.u = {n.z, 0.0, -n.x};
        out.v = cross3(n, out.u);
    }
    normalize3(out.u);
    normalize3(out.v);
}

// Ensures room for n entries and leaves `count` to the caller. Capacity starts at 4 and doubles,
// so asking for 5 gives 8. On failure the list is unchanged, because the new buffer is filled
// before it replaces the old one.
HRESULT growCandidateList(CandidateList& list, std::uint64_t n)
{
    std::uint64_t capacity = list.items.size();
    if (n <= capacity)
        return S_OK;
    if (capacity < 4)
        capacity = 4;
    while (capacity < n) {
        // Tested before doubling, so the capacity cannot overflow or exceed the buffer's maximum.
        if (capacity > CountedBuffer<std::uint32_t>::kMaxCount / 2)
            return E_OUTOFMEMORY;
        capacity *= 2;
    }
    CountedBuffer<std::uint32_t> grown;
    const HRESULT hr = grown.reallocate(capacity);
    if (FAILED(hr))
        return E_OUTOFMEMORY;
    if (list.count > 0)
        std::memcpy(grown.data(), list.items.data(), list.count * sizeof(std::uint32_t));
    list.items = std::move(grown);
    return S_OK;
}

void estimateHorizontalAxes(const Vector3& up, const TrackPoint* points, const std::uint32_t* kept,
                            std::uint64_t keptCount, Vector3& axisX, Vector3& axisY)
{
    PlaneBasis basis;
    planeBasis(up, basis);
    // Removes the part of a position along `up`, which works out only if `up` has unit length.
    auto across = [&](const TrackPoint& p) {
        const Vector3 q = positionOf(p);
        const double along = dot3(up, q);
        return Vector3{q.x - up.x * along, q.y - up.y * along, q.z - up.z * along};
    };
    Vector3 centroid{0.0, 0.0, 0.0};
    double weightSum = 0.0;
    for (std::uint64_t i = 0; i < keptCount; ++i) {
        const TrackPoint& p = points[kept[i]];
        // Points with at most two observations count a hundredth here and a ten-thousandth in the
        // spread below, so they matter when hardly anything better exists.
        const double w = p.observationCount > 2 ? 1.0 : 0.01;
        const Vector3 q = across(p);
        centroid = {centroid.x + w * q.x, centroid.y + w * q.y, centroid.z + w * q.z};
        weightSum += w;
    }
    if (weightSum != 0.0)
        centroid = {centroid.x / weightSum, centroid.y / weightSum, centroid.z / weightSum};
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (std::uint64_t i = 0; i < keptCount; ++i) {
        const TrackPoint& p = points[kept[i]];
        const double w = p.observationCount > 2 ? 1.0 : 1e-4;
        const Vector3 q = across(p);
        const Vector3 r{q.x - centroid.x, q.y - centroid.y, q.z - centroid.z};
        // Coordinates in the plane reduce the spread to a symmetric 2 by 2 matrix, whose
        // eigenvectors are turned back into space by `lift`.
        const double a = dot3(basis.u, r), b = dot3(basis.v, r);
        sxx += w * a * a;
        sxy += w * a * b;
        syy += w * b * b;
    }
    const double matrix[4] = {sxx, sxy, sxy, syy};
    double values[2], vectors[4];
    eigenSymmetric2x2(matrix, values, vectors);
    auto lift = [&](double a, double b) {
        return Vector3{a * basis.u.x + b * basis.v.x, a * basis.u.y + b * basis.v.y, a * basis.u.z + b * basis.v.z};
    };
    axisX = lift(vectors[0], vectors[1]);
    axisY = lift(vectors[2], vectors[3]);
    // An eigenvector's sign is arbitrary, so Y is flipped where needed to make X, Y and `up`
    // right-handed.
    if (dot3(cross3(axisX, axisY), up) < 0.0)
        axisY = {-axisY.x, -axisY.y, -axisY.z};
}

// Sorts the values in place and needs at least one, which both calls in the estimate check first.
// The first pass learns typical scores and the second uses them to stop at an early strong edge
// instead of searching the whole tail.
float findTailEdge(float* values, std::uint64_t n, double width)
{
    heapSortFloats(values, n);
    const DensityEdge first = findDensityEdge(values, n, width, std::numeric_limits<std::uint64_t>::max());
    const std::uint64_t fromMean = static_cast<std::uint64_t>(std::trunc(first.meanScore / 10.0));
    // A mean of 640 and a best score of 900 give min(64, 90) = 64; the floor of 20 keeps small
    // tails from stopping on noise.
    const std::uint64_t limit = std::max<std::uint64_t>(std::min(fromMean, first.bestScore / 10), 20);
    const DensityEdge second = findDensityEdge(values, n, width, limit);
    // If no peak scored, index 0 returns the outermost value, so nothing is trimmed.
    return values[std::min(second.index, n - 1)];
}

HRESULT createSparsePointExtent(IPointExtent** out, ISfmPipeline* frontEnd, IComponent* component)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The output is already null here, so a refused call does not leave the caller with an old
    // pointer.
    if (!frontEnd || !component)
        return E_INVALIDARG;
    return createObject<IPointExtent, SparsePointExtent>(out, frontEnd, component);
}

} // namespace vm
