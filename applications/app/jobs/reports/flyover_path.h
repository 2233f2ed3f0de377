// Good viewpoints around an aligned component for fly-over videos and the
// report's rendered views: a robust centre and radius of the tie points and
// up to ten dominant viewing directions of the cameras.
//
// The centre and radius come from the tie points that are not disabled and
// whose footprint (the lower quartile, over their observations, of the
// distance to the camera divided by its focal length in pixels) is below
// four times the median footprint: per axis of the working frame the mean
// of the 15 % and 85 % quantiles of their projections, and the mean
// half-range, widened by 10 %, over the three axes. The directions are the
// cameras' unit vectors towards the centre clustered in three passes,
// starting from 25 fixed reference directions, ordered by cluster size.
// A pose per direction looks at the centre from radius / 0.15 x zoom away,
// never from below 0 on the third axis.
//
// Threads: one path is used by one thread; the compute reads the component
// without its lock (the caller holds references).
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kFlyoverMaxDirections = 10;
inline constexpr std::uint32_t kFlyoverReferenceCount = 25;
inline constexpr double kFlyoverDefaultZoom = 1.22;

// One camera as the path uses it.
struct FlyoverCamera {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float inverseLargerSide = 0; // 1 / max(width, height)
    double focal = 0; // focal length over the larger side
    double centre[3] = {0, 0, 0};
};

// The 25 starting directions, as given (not of unit length).
extern const float kFlyoverReferenceDirections[kFlyoverReferenceCount][3];

class FlyoverPath {
public:
    FlyoverPath() { reset(); }

    // Zoom 1.22, unit axes, centre and radius 0, no directions.
    void reset();
    // The centre, radius and directions of the cameras and tie points
    // (positions homogeneous; pointFlags bit 1 disables a point; points
    // without observations are skipped). E_INVALIDARG for an observation
    // naming a camera past `cameraCount` or a null array with a count;
    // E_UNEXPECTED when no point is usable or an axis has no projection;
    // E_OUTOFMEMORY. A failure keeps the earlier centre, radius and
    // directions.
    HRESULT compute(const FlyoverCamera* cameras, std::uint32_t cameraCount, const TrackPoint* points,
                    std::uint64_t pointCount);

    // The camera's world pose (rows) for direction `index`: the eye at the
    // centre minus the direction scaled to the distance (its third
    // coordinate raised to 0 when it would lie below), looking at the
    // centre with the frame's third axis up, both first moved by `world`
    // (row vectors; null: none). The stored direction is never changed.
    // E_INVALIDARG for an index past the count, E_UNEXPECTED for a zero
    // direction.
    HRESULT cameraStep(std::uint32_t index, const Matrix4f* world, Matrix4f& pose) const;

    std::uint32_t directionCount() const { return directionCount_; }
    double zoom() const { return zoom_; }
    double radius() const { return radius_; }
    const double* centre() const { return centre_; }
    const float* direction(std::uint32_t index) const { return index < directionCount_ ? directions_[index] : nullptr; }
    // radius / 0.15 x zoom.
    double distance() const { return radius_ / 0.15 * zoom_; }

private:
    double axes_[3][3];
    double centre_[3];
    double radius_;
    double zoom_;
    float directions_[kFlyoverMaxDirections][3];
    std::uint32_t directionCount_;
};

// The path of a component: each camera's image size through its input of
// the front end, its focal value and centre, and the component's tie points.
// The first failing camera, input or size query is returned.
HRESULT computeFlyoverPath(FlyoverPath& path, IComponent* component, ISfmPipeline* frontEnd);

} // namespace vm
