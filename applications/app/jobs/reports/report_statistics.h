// The statistics reports show about an aligned component: the reprojection
// statistics of its tie points (each track measured by the largest error of
// its observations, in pixels of the observing camera's image), and per
// camera the soft-binned distributions of reprojection errors and track
// lengths with the share of 64 x 64-pixel image cells holding observations.
//
// Threads: the computations run on the caller's thread. A component
// statistics run compares its request number with the process-wide request
// counter of the statistics tasks (`latestReprojectionStatsRequest`) and
// gives up with E_ABORT as soon as a newer request exists.
#pragma once

#include "applications/app/jobs/model/model_display_tasks.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cfloat>
#include <cstdint>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kDistributionBins = 16;
// The ranges of the two distributions reports show.
inline constexpr double kReprojectionErrorRange = 2.0;
inline constexpr double kTrackLengthRange = 15.0;

// A distribution of a non-negative quantity over [0, R]: sixteen weights
// at 0, R/15, ..., R, each sample shared linearly between its two nearest
// points. While collecting, `mean` holds the sum and `stdev` the sum of
// squares. Samples below 0 (or NaN) add their value to `minDistBin`, above
// R to `maxDistBin`; both still count in min, max, mean and stdev.
struct ErrorDistribution {
    double min = DBL_MAX;
    double max = DBL_MIN;
    double mean = 0;
    double stdev = 0;
    double median = 0;
    double mode = 0;
    double bins[kDistributionBins] = {};
    double minDistBin = 0;
    double maxDistBin = 0;

    void add(double value, double range);
    // n = the number of samples added (0: nothing changes). Median and
    // mode are read on the bins' own spacing R/15; the median is clamped to
    // [0, R] and stays 0 when the bins never reach n / 2. All three bins
    // around the peak empty give a mode of NaN.
    void finish(std::uint32_t n, double range);
};
static_assert(sizeof(ErrorDistribution) == 24 * sizeof(double));

// Which 64 x 64-pixel cells of one image hold at least one observation.
// After `finish`, `covered` is the percentage of cells marked, rounded to
// nearest.
struct ImageCoverageGrid {
    std::uint32_t covered = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
    double scaleX = 1.0;
    double scaleY = 1.0;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> bits;

    // E_INVALIDARG for an empty size; E_OUTOFMEMORY.
    HRESULT init(std::uint32_t w, std::uint32_t h);
    // An observation at normalised (x, y) (larger image side 1, origin at
    // the centre). Positions outside the image mark the nearest border cell.
    void mark(double x, double y);
    void finish();
};

// The reprojection statistics of a component: errors in pixels.
struct ComponentReprojectionStats {
    float meanError = 0;
    float maxError = 0;
    float medianError = 0;
    float meanTrackLength = 0;
    std::uint32_t measurements = 0;
};

// Per camera of the component, the larger side of its input's image, from
// the front end (null: the registered application's). A failing input
// lookup is returned.
HRESULT cameraPixelScales(IComponent* component, ISfmPipeline* frontEnd, std::vector<float>* out);

// The largest reprojection error of a track's observations (single
// precision), 0 for a track with fewer than two. Observations of cameras
// without a scale count with scale 1.
float trackReprojectionError(ICameraModelProjector* projector, const CameraRecord* cameras, std::uint32_t cameraCount,
                             const TrackPoint& track, const std::vector<float>& scales);

// Tracks with more than one observation: their mean, largest and median
// (the element at position c / 2 of the sorted errors, 0 below two tracks)
// error, the mean observation count and the number of observations.
// E_ABORT when `request` is older than the newest statistics request.
HRESULT computeComponentReprojectionStats(IComponent* component, const std::vector<float>& scales,
                                          std::uint32_t request, ComponentReprojectionStats* out);
// The same with the scales from the front end (null: the registered
// application's).
HRESULT computeComponentReprojectionStats(IComponent* component, ISfmPipeline* frontEnd, std::uint32_t request,
                                          ComponentReprojectionStats* out);

// The statistics of the component panel's task from the computation
// above: the mean track length as the points' overlap, the largest, median
// and mean error and the observation count.
HRESULT computePanelReprojectionStats(IComponent* component, std::uint32_t request, ReprojectionErrorStats* out);

} // namespace vm
