/*
 * Two separate groups of code work here. The accumulators `ErrorDistribution` and
 * `ImageCoverageGrid` are filled sample by sample and then converted in place by one `finish`
 * call, so the same fields hold running totals before it and results after it. The component
 * statistics go from the outermost call inwards: the panel function asks the front-end overload,
 * which turns input sizes into pixel scales and passes them to the overload that walks the tracks.
 * That walk polls the request counter, so a newer request ends it early.
 */
#include "applications/app/jobs/reports/report_statistics.h"

#include "applications/app/context/app_services.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/value_selection.h"
#include "applications/core/tasks/application_context_registry.h"

#include <algorithm>
#include <cmath>

namespace vm {

namespace {

constexpr std::uint32_t kCellPixels = 64;
constexpr double kLastBin = kDistributionBins - 1;

ISfmPipeline* registeredFrontEnd()
{
    Holder<IApplicationContext> application;
    if (FAILED(getApplicationContext(application.put())) || !application)
        return nullptr;
    IProjectStores* stores = borrowInterface<IProjectStores>(application.get());
    return stores ? stores->sfmPipeline() : nullptr;
}

// A cell index from a position on [-0.5, 0.5] of one image axis, kept on
// the grid (NaN gives 0).
std::uint32_t cellOf(double position, double axisScale, std::uint32_t count)
{
    // Rounds to the nearest of `count` evenly spaced positions, so the two border cells cover half
    // the span of an inner one. With 16 cells, position 0 gives 0.5 * 15 + 0.5 = 8, and -0.5 gives
    // 0.5, which is cell 0.
    const double t = (position * axisScale + 0.5) * (count - 1.0) + 0.5;
    // The negated test also catches NaN. Both limits must be checked before the cast, because
    // converting an out-of-range double to an unsigned integer is undefined.
    if (!(t >= 0))
        return 0;
    if (t >= count - 1.0)
        return count - 1;
    return static_cast<std::uint32_t>(t);
}

// Strictly older: the newest request itself keeps running.
bool stale(std::uint32_t request) { return request < latestReprojectionStatsRequest(); }

HRESULT panelStatistics(IComponent* component, std::uint32_t request, ReprojectionErrorStats* out)
{
    // Collected in a local first, so a failed or aborted run leaves the caller's record as it was.
    ComponentReprojectionStats stats;
    VM_RETURN_IF_FAILED(computeComponentReprojectionStats(component, nullptr, request, &stats));
    out->pointsOverlap = stats.meanTrackLength;
    out->maxError = stats.maxError;
    out->medianError = stats.medianError;
    out->meanError = stats.meanError;
    out->measurements = stats.measurements;
    return S_OK;
}

} // namespace

void ErrorDistribution::add(double value, double range)
{
    min = std::min(min, value);
    max = std::max(max, value);
    mean += value;
    stdev += value * value;
    if (!(value >= 0)) {
        minDistBin += value;
    } else if (value <= range) {
        // With range 2, a value of 0.5 gives t = 3.75: bin 3 receives 0.25 and bin 4 receives
        // 0.75.
        const double t = value / range * kLastBin;
        const auto k = static_cast<std::uint32_t>(t);
        const double f = t - k;
        bins[k] += 1 - f;
        // A value equal to the range lands exactly on the last bin with f = 0 and has no right
        // neighbour to write to.
        if (k + 1 < kDistributionBins)
            bins[k + 1] += f;
    } else {
        maxDistBin += value;
    }
}

// Call once, after the last `add`: a second call would divide the finished mean again.
void ErrorDistribution::finish(std::uint32_t n, double range)
{
    if (n == 0)
        return;
    const double count = n;
    mean /= count;
    // Mean of the squares minus the square of the mean, so the mean must already be divided here.
    stdev = std::sqrt(stdev / count - mean * mean);
    // Half of all samples, including those outside the range that no bin holds, which is why the
    // loop may end without a median.
    const double half = count / 2;
    const double step = range / kLastBin;
    double running = 0;
    for (std::uint32_t i = 0; i < kDistributionBins; ++i) {
        running += bins[i];
        if (running >= half) {
            // Bin i is taken to span i - 0.5 to i + 0.5, and the median is interpolated inside it.
            // For range 2, ten samples and bins 2 to 4 holding 3, 4, 3, the sum reaches 7 at bin
            // 3: 3.5 - (7 - 5) / 4 = 3, times 2/15 gives 0.4. The divisor cannot be 0, since this
            // bin lifted the sum to a positive half.
            median = std::clamp((i + 0.5 - (running - half) / bins[i]) * step, 0.0, range);
            break;
        }
    }
    // On a tie the lowest bin stays the peak.
    std::uint32_t peak = 0;
    for (std::uint32_t i = 1; i < kDistributionBins; ++i)
        if (bins[i] > bins[peak])
            peak = i;
    double weighted = 0, weight = 0;
    // The mode is the weighted centre of the peak and its neighbours: weights 1, 4, 3 in bins 2 to
    // 4 give 26 / 8 = 3.25 steps. Starting at 0 for a peak of 0 keeps the unsigned index from
    // wrapping.
    for (std::uint32_t k = peak == 0 ? 0 : peak - 1; k <= peak + 1 && k < kDistributionBins; ++k) {
        weighted += k * bins[k];
        weight += bins[k];
    }
    mode = weighted / weight * step;
}

HRESULT ImageCoverageGrid::init(std::uint32_t w, std::uint32_t h)
{
    if (w == 0 || h == 0)
        return E_INVALIDARG;
    covered = 0;
    width = w;
    height = h;
    scale = std::max(w, h);
    // Positions are normalised by the larger side, so the shorter axis is stretched to the full
    // -0.5 to 0.5. For 1000 x 800, y ends at 0.4 and is scaled by 1.25.
    scaleX = scale / w;
    scaleY = scale / h;
    // Rounded up so a partial cell at the border counts: 1000 pixels give 16 cells. The 64-bit sum
    // cannot wrap for very large sizes.
    cols = static_cast<std::uint32_t>((static_cast<std::uint64_t>(w) + kCellPixels - 1) / kCellPixels);
    rows = static_cast<std::uint32_t>((static_cast<std::uint64_t>(h) + kCellPixels - 1) / kCellPixels);
    return answerOutOfMemory([&] {
        bits.assign((static_cast<std::uint64_t>(rows) * cols + 7) / 8, 0);
        return S_OK;
    });
}

void ImageCoverageGrid::mark(double x, double y)
{
    // Without a successful `init` there are no cells to index.
    if (bits.empty())
        return;
    const std::uint64_t k = static_cast<std::uint64_t>(cellOf(y, scaleY, rows)) * cols + cellOf(x, scaleX, cols);
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (k % 8));
    // Only the first observation in a cell raises the count.
    if (!(bits[k / 8] & bit)) {
        bits[k / 8] |= bit;
        ++covered;
    }
}

// Replaces the cell count by a percentage, so no `mark` may follow: 52 of 208 cells become 25.
void ImageCoverageGrid::finish()
{
    const double cells = static_cast<double>(cols) * rows;
    if (cells > 0)
        covered = static_cast<std::uint32_t>(covered * 100.0 / cells + 0.5);
}

HRESULT cameraPixelScales(IComponent* component, ISfmPipeline* frontEnd, std::vector<float>* out)
{
    if (!component || !out)
        return E_INVALIDARG;
    if (!frontEnd)
        frontEnd = registeredFrontEnd();
    if (!frontEnd)
        return E_FAIL;
    CameraRecord* cameras = nullptr;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&cameras, &count));
    return answerOutOfMemory([&] {
        // Entries keep the order of the component's cameras, because observations look up their
        // scale by camera index. A negative count is treated as none instead of becoming a huge
        // size.
        out->assign(static_cast<std::size_t>(std::max(count, 0)), 1.0f);
        for (std::int32_t i = 0; i < count; ++i) {
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(frontEnd->getInput(cameras[i].inputIndex, input.put()));
            if (!input)
                return E_FAIL;
            std::uint32_t w = 0, h = 0;
            VM_RETURN_IF_FAILED(input->getSize(&w, &h));
            (*out)[static_cast<std::size_t>(i)] = static_cast<float>(std::max(w, h));
        }
        return S_OK;
    });
}

float trackReprojectionError(ICameraModelProjector* projector, const CameraRecord* cameras, std::uint32_t cameraCount,
                             const TrackPoint& track, const std::vector<float>& scales)
{
    if (track.observationCount < 2 || !track.observations || !projector)
        return 0;
    float largest = 0;
    for (std::uint32_t k = 0; k < track.observationCount; ++k) {
        const PointObservation& o = track.observations[k];
        // An observation naming a camera outside the array is skipped; if all are, the track's
        // error is 0.
        if (o.cameraIndex >= cameraCount)
            continue;
        double projected[3] = {};
        projector->ProjectWorldPoint(cameras[o.cameraIndex], track.position, projected);
        const float scale = o.cameraIndex < scales.size() ? scales[o.cameraIndex] : 1.0f;
        // The difference is in normalised units, and the scale turns it into pixels: 0.002 in an
        // image 1000 pixels wide is 2 pixels.
        const float dx = static_cast<float>((projected[0] - o.x) * scale);
        const float dy = static_cast<float>((projected[1] - o.y) * scale);
        // Squares are compared so that one root at the end is enough. A NaN distance loses the
        // comparison and leaves the largest value unchanged.
        largest = std::max(largest, dx * dx + dy * dy);
    }
    return std::sqrt(largest);
}

HRESULT computeComponentReprojectionStats(IComponent* component, const std::vector<float>& scales,
                                          std::uint32_t request, ComponentReprojectionStats* out)
{
    if (!component || !out)
        return E_INVALIDARG;
    if (stale(request))
        return E_ABORT;
    TrackPoint* points = nullptr;
    std::int32_t pointCount = 0;
    CameraRecord* cameras = nullptr;
    std::int32_t cameraCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
    VM_RETURN_IF_FAILED(component->getCameras(&cameras, &cameraCount));
    ICameraModelProjector* projector = component->getCameraModelObject();
    *out = ComponentReprojectionStats{};
    std::vector<float> errors;
    double sum = 0;
    std::uint64_t measured = 0;
    HRESULT hr = answerOutOfMemory([&] {
        for (std::int32_t i = 0; i < pointCount; ++i) {
            const TrackPoint& track = points[i];
            // Left out entirely, so such tracks do not lower the mean error or the mean track
            // length.
            if (track.observationCount < 2)
                continue;
            const float e = trackReprojectionError(projector, cameras, static_cast<std::uint32_t>(cameraCount), track,
                                                   scales);
            // Written straight to the result, so after E_ABORT `out` holds a partial maximum and
            // must not be used.
            out->maxError = std::max(out->maxError, e);
            sum += e;
            measured += track.observationCount;
            errors.push_back(e);
            if (stale(request))
                return E_ABORT;
        }
        return S_OK;
    });
    VM_RETURN_IF_FAILED(hr);
    const std::uint64_t c = errors.size();
    // For four tracks this picks the third smallest error, the upper of the two middle ones,
    // without averaging them.
    if (c >= 2)
        out->medianError = *selectNthFloat(c / 2 + 1, errors.data(), c); // k counts from 1
    // With no tracks the sums are 0 and a factor of 1 keeps both means at 0 instead of dividing by
    // zero.
    const double f = c == 0 ? 1.0 : 1.0 / static_cast<double>(c);
    out->meanError = static_cast<float>(sum * f);
    out->meanTrackLength = static_cast<float>(static_cast<double>(measured) * f);
    out->measurements = static_cast<std::uint32_t>(measured);
    return S_OK;
}

HRESULT computeComponentReprojectionStats(IComponent* component, ISfmPipeline* frontEnd, std::uint32_t request,
                                          ComponentReprojectionStats* out)
{
    if (!component || !out)
        return E_INVALIDARG;
    // Checked before the size lookups to spare them for an outdated request; the called overload
    // checks again, as a newer one may arrive meanwhile.
    if (stale(request))
        return E_ABORT;
    std::vector<float> scales;
    VM_RETURN_IF_FAILED(cameraPixelScales(component, frontEnd, &scales));
    return computeComponentReprojectionStats(component, scales, request, out);
}

HRESULT computePanelReprojectionStats(IComponent* component, std::uint32_t request, ReprojectionErrorStats* out)
{
    // `out` has to be checked here, since the helper hands its own local record down and writes to
    // `out` unchecked.
    if (!component || !out)
        return E_INVALIDARG;
    return panelStatistics(component, request, out);
}

} // namespace vm
