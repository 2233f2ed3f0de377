/*
 * Picks, for one reference view, other images that see its tie points at useful angles and scales,
 * and cuts each to a window around the points shared with the view. buildViewNeighbours drives
 * this: selectNeighbourViews chooses images greedily through findBestNeighbour,
 * estimateNeighbourWindow bounds each choice, and the surviving windows are cropped into the
 * output array. Taken flags, the iteration number and the stamped scores live in the selector and
 * change during selection, so one selector cannot serve two calls at once. initNeighbourSelector
 * must succeed first; releaseNeighbourSelector ends the use.
 */
#include "applications/mvs/depthmaps/neighbour_selection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr float kDegree10 = 0.17453292f;
constexpr float kDegree20 = 0.34906584f;
constexpr float kDegree30 = 0.52359879f;
// A step's winner must score above this. In the first round, a point whose track contains the
// reference adds at most 1 * 0.5 * 1 = 0.5, so more than six good points are needed.
constexpr float kMinScore = 3.0f;
// Both sides of a window must exceed this many pixels, so 101 is the smallest side kept.
constexpr std::int32_t kMinNeighbourWindow = 100;

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// The pixel footprint of a view at a depth: depth over focal length.
float footprint(const MvsCamera& camera, float depth) { return depth / camera.derived.intrinsic[0]; }

} // namespace

// Fills the view with raw pointers into the source's own arrays, so the source must outlive the
// view. Record ranges are checked here; the point indices and the track ranges are not, and
// callers check those as they use them.
HRESULT readTiePointArrays(IPointCameraLists* source, TiePointArraysView& view)
{
    if (!source)
        return E_INVALIDARG;
    view = TiePointArraysView{};
    VM_RETURN_IF_FAILED(source->GetPoints(&view.points, &view.pointCount));
    VM_RETURN_IF_FAILED(source->GetIndices(&view.indices, &view.indexCount));
    VM_RETURN_IF_FAILED(source->GetCameraRecords(&view.records, &view.recordCount));
    // Tracks are looked up by point index, so there must be at least one entry per point.
    const PointCameraArrays* arrays = source->GetPointCameras();
    if (!arrays || arrays->entries.size() < view.pointCount)
        return E_FAIL;
    view.tracks = arrays->entries.data();
    view.trackImages = arrays->cameras.data();
    view.trackImageCount = arrays->cameras.size();
    // A null array is accepted only when its count is zero, which lets an empty tie point set
    // pass.
    if ((view.pointCount && (!view.points || !view.tracks)) || (view.indexCount && !view.indices) ||
        (view.recordCount && !view.records) || (view.trackImageCount && !view.trackImages))
        return E_FAIL;
    // The sum is taken in 64 bits so that a large first plus count cannot wrap around and pass the
    // test.
    for (std::uint32_t r = 0; r < view.recordCount; ++r)
        if (std::uint64_t{view.records[r].first} + view.records[r].count > view.indexCount)
            return E_FAIL;
    return S_OK;
}

// Linear search that returns the first match, the same record that entryOfImage keeps for an
// image.
const TiePointObservations* findObservationRecord(const TiePointArraysView& view, std::uint32_t image)
{
    for (std::uint32_t r = 0; r < view.recordCount; ++r)
        if (view.records[r].imageIndex == image)
            return &view.records[r];
    return nullptr;
}

// Multiplies by a 4x4 matrix stored column by column, then divides by q[3], which is also returned
// as the depth. Its sign is not tested here; estimateNeighbourWindow does that itself.
ProjectedPoint projectTiePoint(const MvsCamera& view, const TiePoint& p)
{
    const float* c = view.derived.projection;
    float q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = p.x * c[i] + p.y * c[4 + i] + p.z * c[8 + i] + p.w * c[12 + i];
    return {q[0] / q[3], q[1] / q[3], q[3]};
}

// Angle in radians between the directions from the point to a and to b. A centre that coincides
// with the point gives 0, which trapezoidWeight turns into no weight.
float angleAtPoint(const TiePoint& point, const float* a, const float* b)
{
    const float ax = a[0] - point.x, ay = a[1] - point.y, az = a[2] - point.z;
    const float bx = b[0] - point.x, by = b[1] - point.y, bz = b[2] - point.z;
    const float la = std::sqrt(ax * ax + ay * ay + az * az);
    const float lb = std::sqrt(bx * bx + by * by + bz * bz);
    if (!(la > 0.0f) || !(lb > 0.0f))
        return 0.0f;
    const float c = (ax * bx + ay * by + az * bz) / (la * lb);
    // Rounding can push the cosine of nearly parallel directions slightly past 1, where acos would
    // return NaN.
    return std::acos(std::clamp(c, -1.0f, 1.0f));
}

// Climbs from 0 to 1 at rise, stays 1 until flat, and falls back to 0 at zero. With 10, 20 and 30
// degrees, 5 gives 0.5, 15 gives 1, 25 gives 0.5, and 30 or more gives 0. Needs rise > 0 and zero
// > flat, because both differences are divisors.
float trapezoidWeight(float angle, float rise, float flat, float zero)
{
    return std::min(clamp01(angle / rise), clamp01((zero - angle) / (zero - flat)));
}

float viewAngleWeight(float angle) { return trapezoidWeight(angle, kDegree10, kDegree20, kDegree30); }

// Takes the reference footprint over the neighbour's. A coarser neighbour loses weight in
// proportion (0.5 gives 0.5), one up to twice as fine keeps full weight, and a finer one loses it
// again (4 gives 0.5).
float scaleWeight(float r)
{
    if (r < 1.0f)
        return r;
    if (r < 2.0f)
        return 1.0f;
    return 2.0f / r;
}

// The cameras are borrowed and must stay valid while the selector is used; the tie point source is
// retained because s.arrays points into it. A failure can leave the selector partly filled.
HRESULT initNeighbourSelector(NeighbourSelector& s, float minAngleSetting, float maxAngleSetting,
                              const MvsCamera* cameras, std::uint32_t cameraCount, IPointCameraLists* tiePoints)
{
    s.refAngleRise = s.pairAngleRise = kDegree10;
    s.refAngleFlat = s.pairAngleFlat = kDegree20;
    s.refAngleZero = s.pairAngleZero = kDegree30;
    s.minAngleSetting = minAngleSetting;
    s.maxAngleSetting = maxAngleSetting;
    s.minScore = kMinScore;
    s.cameras = cameras;
    s.cameraCount = cameraCount;
    s.iteration = 0;
    if (!tiePoints || (cameraCount && !cameras))
        return E_INVALIDARG;
    s.tiePoints.retain(tiePoints);
    VM_RETURN_IF_FAILED(readTiePointArrays(tiePoints, s.arrays));
    // Filling with 0xFF bytes makes each entry UINT32_MAX, which selectNeighbourViews reads as an
    // image without a record.
    VM_RETURN_IF_FAILED(s.entryOfImage.reallocateFilled(cameraCount, 0xFF));
    // Walks backwards so that a lower record index overwrites a higher one for the same image.
    for (std::uint32_t r = s.arrays.recordCount; r-- > 0;) {
        const std::uint32_t image = s.arrays.records[r].imageIndex;
        if (image < cameraCount)
            s.entryOfImage[image] = r; // the first record of an image wins
    }
    VM_RETURN_IF_FAILED(s.scores.reallocate(cameraCount));
    // The stamp starts at a value that differs from the first iteration number, so the first step
    // resets a score before adding to it.
    for (std::uint32_t i = 0; i < cameraCount; ++i)
        s.scores[i] = {i, 0.0f, UINT32_MAX};
    return s.taken.reallocate(cameraCount);
}

void releaseNeighbourSelector(NeighbourSelector& s)
{
    s.tiePoints.reset();
    s.arrays = TiePointArraysView{};
    s.entryOfImage.free();
    s.scores.free();
    s.taken.free();
    s.takenOfPoint.free();
    s.coverOfPoint.free();
    s.cameras = nullptr;
    s.cameraCount = 0;
}

namespace {

// One greedy step: the untaken usable image with the highest running score
// over the view's points, or UINT32_MAX.
HRESULT findBestNeighbour(NeighbourSelector& s, const MvsCamera& view, const TiePointObservations& record,
                          std::uint32_t* bestImage, float* bestScore)
{
    const TiePointArraysView& a = s.arrays;
    // A new number makes older scores stale at once, so only images met in this step need a reset.
    ++s.iteration;
    *bestImage = UINT32_MAX;
    *bestScore = 0.0f;
    const std::uint32_t refImage = static_cast<std::uint32_t>(view.imageIndex);
    const float* refCentre = view.derived.centre;
    for (std::uint32_t k = 0; k < record.count; ++k) {
        const std::uint32_t index = a.indices[record.first + k];
        if (index >= a.pointCount)
            return E_FAIL;
        const TiePoint& point = a.points[index];
        const ProjectedPoint inRef = projectTiePoint(view, point);
        // Points outside the reference window say nothing about the area being reconstructed and
        // add to no score.
        if (!insideWindow(view, inRef))
            continue;
        const TiePointTrack& track = a.tracks[index];
        if (std::uint64_t{track.first} + track.count > a.trackImageCount)
            return E_FAIL;
        const std::uint32_t* images = a.trackImages + track.first;
        const float refFootprint = footprint(view, inRef.depth);
        s.takenOfPoint.setSize(0);
        s.coverOfPoint.setSize(0);
        float takenCover = 0.0f;
        // Collects the already taken images that see this point and sums their coverage. The
        // reference counts as taken, with full coverage 1.
        for (std::uint32_t t = 0; t < track.count; ++t) {
            const std::uint32_t image = images[t];
            if (image >= s.cameraCount || !s.taken[image])
                continue;
            float h = 1.0f;
            if (image != refImage) {
                // Example: a reference at depth 10 and a taken image at depth 20, both with focal
                // length 1000, have footprints 0.01 and 0.02, so r = 0.5 and h = 0.25.
                const float r = refFootprint / footprint(s.cameras[image], projectTiePoint(s.cameras[image], point).depth);
                h = std::min(r * r, 1.0f);
            }
            VM_RETURN_IF_FAILED(s.takenOfPoint.push(image));
            takenCover += h;
        }
        for (std::uint32_t t = 0; t < track.count; ++t) {
            const std::uint32_t c = images[t];
            if (c >= s.cameraCount || s.taken[c] || !s.cameras[c].usable)
                continue;
            const MvsCamera& camera = s.cameras[c];
            // The power of 1.5 punishes poor angles to the reference harder: a weight of 0.5
            // becomes about 0.35, while 1 stays 1.
            float angle = std::pow(trapezoidWeight(angleAtPoint(point, refCentre, camera.derived.centre),
                                                   s.refAngleRise, s.refAngleFlat, s.refAngleZero),
                                   1.5f);
            // Each taken view multiplies in its own angle weight, so a candidate looking from
            // nearly the same direction as any of them gains almost nothing here. This spreads the
            // selection around the point.
            for (const std::uint32_t taken : s.takenOfPoint) {
                const float* centre = taken == refImage ? refCentre : s.cameras[taken].derived.centre;
                angle *= trapezoidWeight(angleAtPoint(point, camera.derived.centre, centre), s.pairAngleRise,
                                         s.pairAngleFlat, s.pairAngleZero);
            }
            const float r = refFootprint / footprint(camera, projectTiePoint(camera, point).depth);
            const float h = std::min(r * r, 1.0f);
            // The share shrinks as a point gets covered: with h = 1 it is 1/2 beside the reference
            // alone and 1/3 once another full-coverage view is taken, which steers later rounds to
            // less covered points.
            const float cover = h / (h + takenCover);
            NeighbourScore& entry = s.scores[c];
            if (entry.stamp != s.iteration) {
                entry.stamp = s.iteration;
                entry.score = 0.0f;
            }
            entry.score += angle * cover * scaleWeight(r);
            // The best is tracked while scores accumulate. The strict comparison means a zero
            // score is never chosen, and on a tie the image that reached the value first stays.
            if (entry.score > *bestScore) {
                *bestScore = entry.score;
                *bestImage = c;
            }
        }
    }
    return S_OK;
}

} // namespace

// Returns image indices in the order chosen, possibly fewer than maxNeighbours. An image without
// an observation record gives S_OK and an empty list.
HRESULT selectNeighbourViews(NeighbourSelector& s, const MvsCamera& view, std::uint32_t maxNeighbours,
                             GrowableArray<std::uint64_t>& result)
{
    VM_RETURN_IF_FAILED(result.setSize(0));
    const std::uint32_t refImage = static_cast<std::uint32_t>(view.imageIndex);
    if (view.imageIndex >= s.cameraCount)
        return E_FAIL;
    std::memset(s.taken.data(), 0, s.cameraCount);
    // Marking the reference as taken keeps it from being its own neighbour and makes its coverage
    // count in findBestNeighbour.
    s.taken[refImage] = 1;
    const std::uint32_t entry = s.entryOfImage[refImage];
    if (entry == UINT32_MAX)
        return S_OK;
    const TiePointObservations& record = s.arrays.records[entry];
    // The subtraction cannot wrap, since the index check above ensures at least one camera.
    const std::uint32_t rounds = std::min(s.cameraCount - 1, maxNeighbours);
    for (std::uint32_t round = 0; round < rounds; ++round) {
        std::uint32_t best = UINT32_MAX;
        float score = 0.0f;
        VM_RETURN_IF_FAILED(findBestNeighbour(s, view, record, &best, &score));
        if (best == UINT32_MAX || !(score > s.minScore))
            break;
        VM_RETURN_IF_FAILED(result.push(best));
        // The next round must see this flag: it removes the image from the candidates and changes
        // the scores of the rest.
        s.taken[best] = 1;
    }
    return S_OK;
}

// On entry window is the part of the neighbour to consider; on S_OK it holds inclusive pixel
// bounds around the shared points. S_FALSE means no record or no shared point. A point counts when
// it projects into both views, whether or not its track lists the neighbour.
HRESULT estimateNeighbourWindow(const MvsCamera& view, const MvsCamera& neighbour, IPointCameraLists* tiePoints,
                                std::int32_t sizeLimit, ViewWindow& window)
{
    MvsCamera other;
    std::memset(&other, 0, sizeof other);
    VM_RETURN_IF_FAILED(cropDepthCamera(&other, window, neighbour, 1));
    TiePointArraysView a;
    VM_RETURN_IF_FAILED(readTiePointArrays(tiePoints, a));
    const TiePointObservations* record = findObservationRecord(a, static_cast<std::uint32_t>(view.imageIndex));
    if (!record)
        return S_FALSE;
    std::uint64_t n = 0;
    double sumU = 0.0, sumV = 0.0;
    float minU = 0.0f, maxU = 0.0f, minV = 0.0f, maxV = 0.0f;
    for (std::uint32_t k = 0; k < record->count; ++k) {
        const std::uint32_t index = a.indices[record->first + k];
        if (index >= a.pointCount)
            return E_FAIL;
        const ProjectedPoint inView = projectTiePoint(view, a.points[index]);
        if (!(inView.depth > 0.0f) || !insideWindow(view, inView))
            continue;
        ProjectedPoint p = projectTiePoint(other, a.points[index]);
        if (!(p.depth > 0.0f) || !insideWindow(other, p))
            continue;
        // The cropped camera projects relative to its window, so the origin is added to get
        // whole-image pixels.
        p.u += static_cast<float>(other.window.x0);
        p.v += static_cast<float>(other.window.y0);
        if (n == 0) {
            minU = maxU = p.u;
            minV = maxV = p.v;
        }
        minU = std::min(minU, p.u);
        maxU = std::max(maxU, p.u);
        minV = std::min(minV, p.v);
        maxV = std::max(maxV, p.v);
        sumU += p.u;
        sumV += p.v;
        ++n;
    }
    if (n < 1)
        return S_FALSE;
    const std::int32_t width = window.imageWidth;
    const std::int32_t height = window.imageHeight;
    // One axis: margin, cut to the limit around the mean, clamp.
    auto bounds = [sizeLimit](float lo, float hi, double mean, std::int32_t size, std::int32_t* b0,
                              std::int32_t* b1) {
        // Example with lo 400, hi 600, mean 520, size 1000 and limit 400: the margin of 180 gives
        // 220 to 780, 561 pixels. That is too wide, so the start moves to 520 - 200 = 320 and the
        // end to 719, exactly 400 pixels.
        const float margin = 0.9f * (hi - lo);
        std::int32_t x0 = static_cast<std::int32_t>(lo - margin);
        std::int32_t x1 = static_cast<std::int32_t>(hi + margin);
        x0 = std::max(x0, 0);
        x1 = std::min(x1, size - 1);
        if (x1 - x0 + 1 > sizeLimit) {
            x0 = std::max(x0, static_cast<std::int32_t>(mean) - sizeLimit / 2);
            // The end follows from the start alone and may pass the image edge; the clamp below
            // then leaves a window shorter than the limit.
            x1 = x0 + sizeLimit - 1;
        }
        *b0 = std::clamp(x0, 0, size - 1);
        *b1 = std::clamp(x1, 0, size - 1);
    };
    const double count = static_cast<double>(n);
    bounds(minU, maxU, sumU / count, width, &window.x0, &window.x1);
    bounds(minV, maxV, sumV / count, height, &window.y0, &window.y1);
    return S_OK;
}

// The cameras must be indexed by the same image numbers as the selector's. Candidates dropped for
// their window are not replaced, so the output may hold fewer than maxNeighbours, or none, and
// still be S_OK. On failure output keeps its previous content.
HRESULT buildViewNeighbours(NeighbourSelector& s, std::uint32_t maxNeighbours, std::int32_t maxWindowSide,
                            const MvsCamera& view, const MvsCamera* cameras, IPointCameraLists* tiePoints,
                            MvsCameraArray& output)
{
    GrowableArray<std::uint64_t> selected;
    VM_RETURN_IF_FAILED(selectNeighbourViews(s, view, maxNeighbours, selected));
    // Twice the longer side of the reference window, capped: 800 x 600 with a cap of 2000 gives
    // 1600.
    const std::int32_t sizeLimit =
        std::min(2 * std::max(view.windowWidth, view.windowHeight), maxWindowSide);
    GrowableArray<std::uint64_t> keptImages;
    GrowableArray<ViewWindow> keptWindows;
    const std::uint64_t n = std::min<std::uint64_t>(selected.size(), maxNeighbours);
    for (std::uint64_t k = 0; k < n; ++k) {
        const MvsCamera& camera = cameras[selected[k]];
        ViewWindow window = wholeImageWindow(camera.window.imageWidth, camera.window.imageHeight);
        const HRESULT hr = estimateNeighbourWindow(view, camera, tiePoints, sizeLimit, window);
        if (FAILED(hr))
            return hr;
        // S_FALSE only drops this candidate; the others are still tried.
        if (hr != S_OK)
            continue;
        if (window.x1 - window.x0 + 1 > kMinNeighbourWindow && window.y1 - window.y0 + 1 > kMinNeighbourWindow) {
            VM_RETURN_IF_FAILED(keptImages.push(selected[k]));
            VM_RETURN_IF_FAILED(keptWindows.push(window));
        }
    }
    MvsCameraArray result;
    // Windows are settled first so that the array is allocated once, at its exact size.
    if (!keptImages.empty()) {
        result.records = allocMvsCameras(keptImages.size());
        if (!result.records)
            return E_OUTOFMEMORY;
        result.capacity = result.count = keptImages.size();
    }
    for (std::uint64_t k = 0; k < keptImages.size(); ++k) {
        const HRESULT hr = cropDepthCamera(&result.records[k], keptWindows[k], cameras[keptImages[k]], 1);
        if (FAILED(hr)) {
            releaseMvsCameraArray(&result);
            return hr;
        }
    }
    // The old records are released before the assignment overwrites the pointer to them; output
    // then takes over the new ones, so result is not released here.
    releaseMvsCameraArray(&output);
    output = result;
    return S_OK;
}

} // namespace vm
