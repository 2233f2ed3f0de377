/*
 * Derives a robust centre, a radius and a few dominant viewing directions from cameras and tie
 * points, and turns each direction into a camera pose. computeFlyoverPath gathers the camera data
 * and points from a component and passes them to compute(), which validates the observations,
 * filters points by footprint, takes quantiles per axis and clusters the camera directions.
 * compute() works in locals and stores its results only at the end. cameraStep() then reads that
 * stored state, so it has directions to offer only after a successful compute().
 */
#include "applications/app/jobs/reports/flyover_path.h"

#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace vm {

// Starting points for the clustering. compute() copies them into a local table, which the passes
// overwrite, so each run starts from the same values.
const float kFlyoverReferenceDirections[kFlyoverReferenceCount][3] = {
    {0.7693f, -0.2294f, 0.5457f},   {0.7606f, -0.5862f, 0.0876f},   {-0.6103f, 0.6243f, -0.4152f},
    {-0.5944f, -0.6741f, -0.1411f}, {-0.6444f, -0.0538f, -0.7134f}, {-0.4905f, -0.4052f, 0.723f},
    {-0.6491f, 0.4015f, 0.6056f},   {0.2796f, -0.4031f, -0.8236f},  {-0.002f, 0.7922f, 0.4939f},
    {-0.8644f, 0.0251f, 0.4355f},   {0.3215f, -0.7837f, 0.4388f},   {0.6436f, -0.4855f, -0.4372f},
    {0.5884f, 0.5573f, 0.5281f},    {0.2278f, 0.4391f, -0.7606f},   {-0.0561f, -0.3894f, 0.886f},
    {-0.6923f, 0.6627f, 0.1818f},   {0.6012f, 0.7367f, 0.0905f},    {-0.6554f, 0.0338f, 0.7401f},
    {-0.1879f, -0.8635f, 0.4016f},  {-0.8686f, 0.3193f, -0.303f},   {-0.127f, -0.3279f, -0.8825f},
    {-0.1843f, 0.8695f, -0.31f},    {0.0253f, 0.1183f, 0.8822f},    {0.9042f, 0.2307f, -0.0359f},
    {0.0229f, -0.9501f, -0.1956f},
};

namespace {

constexpr std::uint32_t kPointDisabled = 0x2;
constexpr std::uint32_t kClusterPasses = 3;

// (x, y, z) / w, or (x, y, z) when w is 0.
void euclidean(const double position[4], double out[3])
{
    // For example (2, 4, 6, 2) becomes (1, 2, 3). Taking 1 for a zero w avoids a division by zero.
    const double w = position[3] != 0.0 ? position[3] : 1.0;
    for (int a = 0; a < 3; ++a)
        out[a] = position[a] / w;
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The element that belongs at `k` of the first `n` values.
float quantile(float* values, std::uint64_t n, std::uint64_t k)
{
    // Needs k < n, hence at least one value. It reorders the array, so callers pass scratch data
    // whose order no longer matters.
    std::nth_element(values, values + k, values + n);
    return values[k];
}

// Treats v as a row vector, so the translation sits in row 3 of the matrix. A w of 0 leaves the
// translation out, which suits directions; the result is not divided by w.
Vector4f transformRow(const Vector4f& v, const Matrix4f& m)
{
    Vector4f out;
    out.x = v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0) + v.w * m(3, 0);
    out.y = v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1) + v.w * m(3, 1);
    out.z = v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2) + v.w * m(3, 2);
    out.w = v.x * m(0, 3) + v.y * m(1, 3) + v.z * m(2, 3) + v.w * m(3, 3);
    return out;
}

// Every observation names a camera there is; largest is the most
// observations a point has.
HRESULT checkTrack(std::uint32_t cameraCount, const TrackPoint* points, std::uint64_t pointCount,
                   std::uint64_t& largestObservationCount)
{
    // Has to run before any footprint is computed, because compute() indexes the camera array with
    // these values unchecked. Disabled points are checked as well. The maximum is only ever
    // raised, so the caller starts it at 0.
    for (std::uint64_t i = 0; i < pointCount; ++i) {
        const TrackPoint& p = points[i];
        if (p.observationCount && !p.observations)
            return E_INVALIDARG;
        for (std::uint32_t o = 0; o < p.observationCount; ++o)
            if (p.observations[o].cameraIndex >= cameraCount)
                return E_INVALIDARG;
        largestObservationCount = std::max<std::uint64_t>(largestObservationCount, p.observationCount);
    }
    return S_OK;
}

// Clusters the cameras' directions to the centre around the reference
// directions for a few passes: each pass moves a used reference to its
// cluster's mean direction, packs the used ones to the front and counts
// their members.
void clusterDirections(const std::vector<double>& toCentre, std::uint32_t cameraCount,
                       float (&table)[kFlyoverReferenceCount][3], std::uint32_t (&members)[kFlyoverReferenceCount])
{
    for (std::uint32_t pass = 0; pass < kClusterPasses; ++pass) {
        std::uint32_t count[kFlyoverReferenceCount] = {};
        double sum[kFlyoverReferenceCount][3] = {};
        for (std::uint32_t c = 0; c < cameraCount; ++c) {
            const double* v = &toCentre[std::size_t(c) * 3];
            std::uint32_t best = 0;
            // Starting at 0 with a strict comparison means that a camera with no positive match,
            // including one with a zero vector, is counted in row 0. Between equal matches the
            // lower row wins.
            double bestDot = 0.0;
            for (std::uint32_t r = 0; r < kFlyoverReferenceCount; ++r) {
                const double d = table[r][0] * v[0] + table[r][1] * v[1] + table[r][2] * v[2];
                if (d > bestDot) {
                    bestDot = d;
                    best = r;
                }
            }
            ++count[best];
            for (int a = 0; a < 3; ++a)
                sum[best][a] += v[a];
        }
        // All cameras have been assigned by now, so rows can be overwritten in place: the new
        // values come from `sum` and `count`, not from the table.
        std::uint32_t free = 0;
        for (std::uint32_t r = 0; r < kFlyoverReferenceCount; ++r) {
            if (count[r] == 0)
                continue;
            // The sum is zero when the members' vectors cancel out or are all zero. The row then
            // becomes a zero direction that still has members, and cameraStep() answers
            // E_UNEXPECTED for it.
            const double length = std::sqrt(dot3(sum[r], sum[r]));
            for (int a = 0; a < 3; ++a)
                table[free][a] = static_cast<float>(length > 0 ? sum[r][a] / length : 0.0);
            members[free] = count[r];
            ++free;
        }
        // Fewer rows may be in use than after the previous pass, so old counts are cleared.
        // compute() relies on 0 to recognise an unused row.
        for (std::uint32_t r = free; r < kFlyoverReferenceCount; ++r)
            members[r] = 0;
    }
}

// The cameras' unit vectors towards the centre, three values a camera; a
// camera at the centre keeps a zero vector.
HRESULT directionsToCentre(const FlyoverCamera* cameras, std::uint32_t cameraCount, const double centre[3],
                           std::vector<double>& toCentre)
{
    // Zero-filled up front, which is also the value that stays for a camera lying exactly at the
    // centre, where dividing by the length is skipped.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        toCentre.assign(static_cast<std::size_t>(cameraCount) * 3, 0.0);
        return S_OK;
    }));
    for (std::uint32_t c = 0; c < cameraCount; ++c) {
        double* v = &toCentre[std::size_t(c) * 3];
        for (int a = 0; a < 3; ++a)
            v[a] = centre[a] - cameras[c].centre[a];
        const double length = std::sqrt(dot3(v, v));
        if (length > 0)
            for (int a = 0; a < 3; ++a)
                v[a] /= length;
    }
    return S_OK;
}

} // namespace

void FlyoverPath::reset()
{
    // compute() and cameraStep() both read these axes, and nothing else here changes them. Being
    // the unit axes, they make a projection on axis a equal to coordinate a, which lets the centre
    // be subtracted from camera positions directly.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            axes_[a][b] = a == b ? 1.0 : 0.0;
    centre_[0] = centre_[1] = centre_[2] = 0.0;
    radius_ = 0.0;
    zoom_ = kFlyoverDefaultZoom;
    for (auto& d : directions_)
        d[0] = d[1] = d[2] = 0.0f;
    directionCount_ = 0;
}

HRESULT FlyoverPath::compute(const FlyoverCamera* cameras, std::uint32_t cameraCount, const TrackPoint* points,
                             std::uint64_t pointCount)
{
    if ((cameraCount && !cameras) || (pointCount && !points))
        return E_INVALIDARG;
    std::uint64_t largestObservationCount = 0;
    VM_RETURN_IF_FAILED(checkTrack(cameraCount, points, pointCount, largestObservationCount));
    // The point values at the front, behind them the scratch for one
    // point's footprints, the median and the projections: a point seen by
    // more cameras than there are points still fits.
    std::vector<float> buffer;
    const std::uint64_t scratchSize = std::max(pointCount, largestObservationCount);
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        buffer.resize(pointCount + scratchSize);
        return S_OK;
    }));
    float* values = buffer.data();
    float* scratch = buffer.data() + pointCount;

    // Per point the lower quartile of its footprints; the index of each
    // valued point is kept beside it.
    std::vector<std::uint64_t> valued;
    // Reserved for the largest possible number of entries, so the push_back in the loop below
    // never allocates outside the out-of-memory guard.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        valued.reserve(pointCount);
        return S_OK;
    }));
    for (std::uint64_t i = 0; i < pointCount; ++i) {
        const TrackPoint& p = points[i];
        if ((p.pointFlags & kPointDisabled) || p.observationCount == 0)
            continue;
        double x[3];
        euclidean(p.position, x);
        for (std::uint32_t o = 0; o < p.observationCount; ++o) {
            const FlyoverCamera& c = cameras[p.observations[o].cameraIndex];
            const double d[3] = {c.centre[0] - x[0], c.centre[1] - x[1], c.centre[2] - x[2]};
            // The focal value is a fraction of the larger image side, so this is distance over
            // focal length in pixels. At distance 10, with a larger side of 4000 and a focal value
            // of 0.5, it is 10 / 2000 = 0.005.
            scratch[o] = static_cast<float>(std::sqrt(dot3(d, d)) * c.inverseLargerSide / c.focal);
        }
        // The index n / 4 is below n for any n of at least 1; with 8 observations it picks the
        // third smallest. Writing at valued.size() before the push_back keeps values[k] and
        // valued[k] on the same point.
        values[valued.size()] = quantile(scratch, p.observationCount, p.observationCount / 4);
        valued.push_back(i);
    }
    const std::uint64_t m = valued.size();
    if (m == 0)
        return E_UNEXPECTED;
    // The median is taken on a copy, because quantile() reorders its input and would break the
    // pairing of `values` with `valued`.
    std::copy(values, values + m, scratch);
    const float threshold = 4.0f * quantile(scratch, m, m / 2);

    double centre[3];
    double halfRanges = 0.0;
    for (int a = 0; a < 3; ++a) {
        std::uint64_t b = 0;
        for (std::uint64_t k = 0; k < m; ++k) {
            // The comparison is strict, so if the median footprint is 0 the threshold is 0 too, no
            // point passes and the call ends with E_UNEXPECTED.
            if (!(values[k] < threshold))
                continue;
            double x[3];
            euclidean(points[valued[k]].position, x);
            scratch[b++] = static_cast<float>(dot3(x, axes_[a]));
        }
        if (b == 0)
            return E_UNEXPECTED;
        // With 10 projections the two quantiles are elements 1 and 8 in sorted order. The second
        // call may work on the array the first one reordered, since only the set of values counts.
        const float q15 = quantile(scratch, b, static_cast<std::uint64_t>(std::floor(0.15 * static_cast<double>(b))));
        const float q85 = quantile(scratch, b, static_cast<std::uint64_t>(std::floor(0.85 * static_cast<double>(b))));
        // For quantiles 2 and 12 the centre is 7 and the half-range 5, which adds 5.5 after
        // widening. The outer 15 % on either side do not move the result, however far out they
        // lie.
        centre[a] = (static_cast<double>(q15) + q85) / 2.0;
        halfRanges += (static_cast<double>(q85) - q15) / 2.0 * (1.0 + 0.1);
    }

    // The cameras' unit vectors towards the centre.
    std::vector<double> toCentre;
    VM_RETURN_IF_FAILED(directionsToCentre(cameras, cameraCount, centre, toCentre));

    float table[kFlyoverReferenceCount][3];
    std::copy(&kFlyoverReferenceDirections[0][0], &kFlyoverReferenceDirections[0][0] + 3 * kFlyoverReferenceCount,
              &table[0][0]);
    std::uint32_t members[kFlyoverReferenceCount] = {};
    clusterDirections(toCentre, cameraCount, table, members);
    std::uint32_t order[kFlyoverReferenceCount];
    std::iota(order, order + kFlyoverReferenceCount, 0u);
    // Larger clusters first; equal ones keep their table order.
    std::stable_sort(order, order + kFlyoverReferenceCount,
                     [&](std::uint32_t a, std::uint32_t b) { return members[a] > members[b]; });

    // Nothing can fail from here on. Storing the results any earlier would break the promise that
    // a failure keeps the previous path.
    for (int a = 0; a < 3; ++a)
        centre_[a] = centre[a];
    radius_ = halfRanges / 3.0;
    directionCount_ = 0;
    for (std::uint32_t k = 0; k < kFlyoverReferenceCount && directionCount_ < kFlyoverMaxDirections; ++k) {
        // The order is by falling member count, so the first empty cluster means that only empty
        // ones follow.
        if (members[order[k]] == 0)
            break;
        std::copy(table[order[k]], table[order[k]] + 3, directions_[directionCount_]);
        ++directionCount_;
    }
    return S_OK;
}

HRESULT FlyoverPath::cameraStep(std::uint32_t index, const Matrix4f* world, Matrix4f& pose) const
{
    if (index >= directionCount_)
        return E_INVALIDARG;
    const float* stored = directions_[index];
    const double length = std::sqrt(double(stored[0]) * stored[0] + double(stored[1]) * stored[1] +
                                    double(stored[2]) * stored[2]);
    if (!(length > 0))
        return E_UNEXPECTED;
    // A copy, scaled to the distance: the stored direction stays as it is.
    const double scale = distance() / length;
    double d[3] = {stored[0] * scale, stored[1] * scale, stored[2] * scale};
    // With the centre at height 2 and an offset of 5 the eye would sit at -3; setting the offset
    // to 2 puts it at 0. The eye is then no longer at the full distance. This happens before
    // `world` is applied, so the limit holds in the component's own frame.
    if (centre_[2] - d[2] < 0)
        d[2] = centre_[2];
    Vector4f eye{static_cast<float>(centre_[0] - d[0]), static_cast<float>(centre_[1] - d[1]),
                 static_cast<float>(centre_[2] - d[2]), 1.0f};
    Vector4f target{static_cast<float>(centre_[0]), static_cast<float>(centre_[1]), static_cast<float>(centre_[2]),
                    1.0f};
    Vector4f up{static_cast<float>(axes_[2][0]), static_cast<float>(axes_[2][1]), static_cast<float>(axes_[2][2]),
                0.0f};
    if (world) {
        eye = transformRow(eye, *world);
        target = transformRow(target, *world);
        if (std::fabs(dot3f(up, eye)) < 0.0001f || std::fabs(dot3f(up, target)) < 0.0001f)
            up = transformRow(up, *world);
    }
    // lookToMatrix4f takes a viewing direction rather than a target point, hence the difference,
    // formed after both points have been moved.
    const Vector4f direction{target.x - eye.x, target.y - eye.y, target.z - eye.z, 0.0f};
    Matrix4f view;
    lookToMatrix4f(view, eye, direction, up);
    // The view matrix maps world to camera; its inverse places the camera in the world, which is
    // the pose to return.
    invertMatrix4f(pose, nullptr, view);
    pose(3, 3) = 1.0f;
    return S_OK;
}

HRESULT computeFlyoverPath(FlyoverPath& path, IComponent* component, ISfmPipeline* frontEnd)
{
    if (!component || !frontEnd)
        return E_INVALIDARG;
    const std::uint32_t cameraCount = component->getCameraCount();
    std::vector<FlyoverCamera> cameras;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        cameras.resize(cameraCount);
        return S_OK;
    }));
    // Cameras are stored in component order, because the observations of the tie points refer to
    // them by that index.
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        CameraRecord record{};
        VM_RETURN_IF_FAILED(component->getCamera(i, &record));
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(frontEnd->getInput(record.inputIndex, input.put()));
        if (!input)
            return E_FAIL;
        FlyoverCamera& c = cameras[i];
        VM_RETURN_IF_FAILED(input->getSize(&c.width, &c.height));
        const std::uint32_t larger = std::max(c.width, c.height);
        // An image without a size gets 0 instead of a division by zero.
        c.inverseLargerSide = larger ? 1.0f / static_cast<float>(larger) : 0.0f;
        c.focal = record.intrinsics.focal;
        // The centre is -R^T t.
        for (int a = 0; a < 3; ++a)
            c.centre[a] = -(record.rotation(0, a) * record.translation.x +
                            record.rotation(1, a) * record.translation.y +
                            record.rotation(2, a) * record.translation.z);
    }
    TrackPoint* points = nullptr;
    std::int32_t pointCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
    // Checked before the cast below, which would turn a negative count into a huge unsigned one. A
    // count of 0 goes through, and compute() answers it with E_UNEXPECTED.
    if (pointCount < 0)
        return E_UNEXPECTED;
    return path.compute(cameras.data(), cameraCount, points, static_cast<std::uint64_t>(pointCount));
}

} // namespace vm
