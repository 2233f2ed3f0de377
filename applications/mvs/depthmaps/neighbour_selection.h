// Choosing the neighbour images of a depth-map view from the sparse
// reconstruction. selectNeighbourViews scores the other images greedily
// over the tie points the view sees: triangulation angle to the view and to
// the images already taken, coverage of points the taken images see already,
// and the ratio of pixel footprints. estimateNeighbourWindow bounds the
// view's tie points in a neighbour image; buildViewNeighbours does both and
// crops the neighbour cameras.
//
// Threads: a selector belongs to one thread; the cameras and the tie-point
// source are shared read-only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"

#include <cstdint>

namespace vm {

// The arrays of a tie-point source, as handed out.
struct TiePointArraysView {
    const TiePoint* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* indices = nullptr;
    std::uint64_t indexCount = 0;
    const TiePointObservations* records = nullptr;
    std::uint32_t recordCount = 0;
    const TiePointTrack* tracks = nullptr;
    const std::uint32_t* trackImages = nullptr;
    std::uint64_t trackImageCount = 0;
};

// E_INVALIDARG without a source; its failures unchanged; E_FAIL when a
// record reaches outside the index array or points are given without
// tracks.
HRESULT readTiePointArrays(IPointCameraLists* source, TiePointArraysView& view);

// The first observation record of the image, or null.
const TiePointObservations* findObservationRecord(const TiePointArraysView& view, std::uint32_t image);

struct ProjectedPoint {
    float u;
    float v;
    float depth;
};

// Through the view's projection: (u, v) in window pixels, depth along the
// optical axis.
ProjectedPoint projectTiePoint(const MvsCamera& view, const TiePoint& point);

// Strictly inside the view's window: 0 < u < width, 0 < v < height.
inline bool insideWindow(const MvsCamera& view, const ProjectedPoint& p)
{
    return p.u > 0.0f && p.u < static_cast<float>(view.windowWidth) && p.v > 0.0f &&
           p.v < static_cast<float>(view.windowHeight);
}

// The angle at the point between the rays to two centres of projection.
float angleAtPoint(const TiePoint& point, const float* centreA, const float* centreB);

// 0 at 0, rising to 1 at `rise`, 1 up to `flat`, falling to 0 at `zero`.
float trapezoidWeight(float angle, float rise, float flat, float zero);

// The 10, 20 and 30 degree trapezoid of the view selection and the grid.
float viewAngleWeight(float angle);

// r below 1, then 1, then 2 / r from 2 on.
float scaleWeight(float ratio);

struct NeighbourScore {
    std::uint32_t image;
    float score;
    std::uint32_t stamp; // UINT32_MAX when new
};

struct NeighbourSelector {
    float refAngleRise = 0.0f;
    float refAngleFlat = 0.0f;
    float refAngleZero = 0.0f;
    float pairAngleRise = 0.0f;
    float pairAngleFlat = 0.0f;
    float pairAngleZero = 0.0f;
    float minAngleSetting = 0.0f; // kept, not used by the selection
    float maxAngleSetting = 0.0f;
    float minScore = 3.0f;
    const MvsCamera* cameras = nullptr; // whole-image cameras by image index
    std::uint32_t cameraCount = 0;
    Holder<IPointCameraLists> tiePoints;
    TiePointArraysView arrays;
    CountedBuffer<std::uint32_t> entryOfImage; // UINT32_MAX: no record
    CountedBuffer<NeighbourScore> scores;
    CountedBuffer<std::uint8_t> taken;
    GrowableArray<std::uint32_t> takenOfPoint; // scratch: taken images of one track
    GrowableArray<float> coverOfPoint;
    std::uint32_t iteration = 0;
};

HRESULT initNeighbourSelector(NeighbourSelector& selector, float minAngleSetting, float maxAngleSetting,
                              const MvsCamera* cameras, std::uint32_t cameraCount, IPointCameraLists* tiePoints);
void releaseNeighbourSelector(NeighbourSelector& selector);

// At most maxNeighbours images in the order chosen, the list emptied first.
// E_FAIL when the view's image is not below the camera count or the tie
// points refer outside their arrays.
HRESULT selectNeighbourViews(NeighbourSelector& selector, const MvsCamera& view, std::uint32_t maxNeighbours,
                             GrowableArray<std::uint64_t>& result);

// `window` holds the neighbour's whole-image window on entry. S_OK with the
// window set to the bounds of the view's tie points seen in the neighbour,
// widened by 0.9 of their extent and cut to `sizeLimit` around their mean;
// S_FALSE (1) with the window unchanged when the neighbour sees none of
// them; failures of the crop and of the source unchanged.
HRESULT estimateNeighbourWindow(const MvsCamera& view, const MvsCamera& neighbour, IPointCameraLists* tiePoints,
                                std::int32_t sizeLimit, ViewWindow& window);

// The selected neighbours cropped to their windows, in the order chosen;
// windows of 100 pixels or less in either direction are dropped. `output`
// is replaced only on success.
HRESULT buildViewNeighbours(NeighbourSelector& selector, std::uint32_t maxNeighbours, std::int32_t maxWindowSide,
                            const MvsCamera& view, const MvsCamera* cameras, IPointCameraLists* tiePoints,
                            MvsCameraArray& output);

} // namespace vm
