// Absolute orientation and georeferencing of components: the similarity that
// brings a component from its own frame into a local frame of the common
// (earth-centred) frame, either estimated robustly from rays to known
// points and camera position priors and then refined, or built in closed
// form from the ground control points and distances a component measures.
// The local frame is east-north-up at an origin on the GRS 80 ellipsoid, or
// the common frame itself when some input had no earth reference.
#pragma once

#include "applications/alignment/absolute/ray_alignment_estimators.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/engine/alignment_settings.h"
#include "applications/alignment/engine/engine_records.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/math/similarity_transform.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kCameraPositionPrior = 0x400;
inline constexpr std::uint32_t kCameraOrientationPrior = 0x800;
inline constexpr std::uint32_t kComponentOriented = 0x1;
inline constexpr std::uint32_t kComponentScaleKnown = 0x2;

// The rotation from the common frame into the local frame at `origin`
// (rows east, north, up); the identity for a local frame.
Matrix3 localFrameAt(const Vector3& origin, bool localFrame);

// Appends the camera's ray-to-point items: one per control observation of a
// point with a known position (ray through its working image position,
// caller word = the observation), then, for a camera with a position prior,
// three items along the camera's axes through its current centre whose
// point is the prior position (caller word 0). E_OUTOFMEMORY keeps the
// items appended so far.
HRESULT appendAbsoluteOrientationItems(const SfmCamera& camera, const CameraControlObservations* observations,
                                       GrowableArray<RayPointCorrespondence>& items);

// Applies x -> s R x + t to the component: cameras (both copies), points,
// the translations of rig poses after the first, and the accumulated
// similarity.
void transformComponent(SfmComponent& component, const SimilarityTransform& transform);

// Refines the similarity (local frame into component frame) from the items
// and the camera-centre priors of the component's cameras with a similarity
// pose-set refiner under a Cauchy loss. `cameras` is indexed by the items'
// camera indexes.
HRESULT refineAbsoluteOrientation(const AlignmentSettings& settings, const AdjustedCamera* cameras,
                                  const SfmComponent& component, RayPointCorrespondence* items, std::uint32_t count,
                                  SimilarityTransform& transform);

// What the robust orientation found: the similarity from the local frame
// into the component frame, the origin and the frame.
struct AbsoluteOrientationOutcome {
    SimilarityTransform toComponent;
    Vector3 origin;
    Matrix3 frame;
    bool oriented;
};

// The estimate from one camera with both an orientation and a position
// prior: the local frame maps into the component with M = Ra^T Rp, scale 1
// and v = -(M cp + Ra^T ta).
SimilarityTransform estimateFromPriorCamera(const AdjustedCamera& camera, const Matrix3& priorRotation,
                                            const Vector3& priorPosition);

// Orients a component that is not yet oriented: gathers the items of its
// cameras, moves them and the cameras' priors into the local frame at the
// centre of the items' points, and estimates the similarity (from one prior
// camera when it has both priors and fewer than three cameras have a
// position prior; else robustly, rigid when the scale is known, then
// refined on the control items). Too few items or no inliers leave
// `outcome.oriented` false and answer S_OK.
HRESULT estimateAbsoluteOrientation(const AlignmentSettings& settings, const AdjustedCamera* cameras,
                                    GroundControlSet& control, SfmComponent& component,
                                    RayAlignmentEstimator& estimator, GrowableArray<RayPointCorrespondence>& items,
                                    AbsoluteOrientationOutcome& outcome);

// Orients a component absolutely and applies the result: an oriented one
// is turned into the local frame at its origin; otherwise the estimate's
// inverse is applied, the origin set and flags 0x1 and 0x2 raised. Without
// an estimate flag 0x1 is cleared, the origin zeroed, and S_OK answered.
HRESULT orientComponentAbsolutely(const AlignmentSettings& settings, const AdjustedCamera* cameras,
                                  GroundControlSet& control, SfmComponent& component,
                                  RayAlignmentEstimator& estimator, GrowableArray<RayPointCorrespondence>& items);

// One ground control point measured in a component: its known homogeneous
// position, the component point it was placed at, and its weight (the
// length of the first row of its weight matrix).
struct ControlPlacementItem {
    double known[4];
    double point[4];
    double weight;
};

// A distance constraint between two measured points: the summed weight of
// its two ends, their distance in the component and the required distance.
struct DistancePlacementItem {
    double weight;
    double componentLength;
    double distance;
};

struct ControlSimilarity {
    SimilarityTransform transform; // component frame into the local frame
    Vector3 origin;
    Matrix3 frame;
    bool oriented; // rotation and origin from ground control
    bool scaled;   // scale from ground control or distances
};

// The closed-form similarity: rotation from the directions of the points to
// their weighted centroids, scale from the ratio of the summed lengths of
// both and of the distance constraints. Distances that are not finite and
// positive are ignored, and a scale is applied only when it is finite and
// positive.
void computeControlSimilarity(const ControlPlacementItem* items, std::uint64_t count,
                              const DistancePlacementItem* distances, std::uint64_t distanceCount, bool localFrame,
                              ControlSimilarity& out);

} // namespace vm
