// The pose-set refiner: one rigid (6 parameters) or similarity (7)
// transform T that carries a set of points into the frame of fixed cameras,
// refined by dense Levenberg-Marquardt over
//   set 1: points mapped by T, observed by the cameras;
//   set 2: points mapped by T^-1, observed by the cameras;
//   camera-centre priors: a position in the points' frame that T carries
//   onto a camera's centre (per-axis weights).
// T maps (X, w) to (s R X + w t, w); the rigid variant uses s = 1 and never
// reads or changes the caller's scale.
//
// A step (r1, r2, r3, u[, sigma]) turns R on the left by Rz Ry Rx of the
// clamped sines r, adds u to t and multiplies s by 1 + sigma (unless that
// is 0). Items' homogeneous positions are normalised in place by run; an
// item whose position is all zeros is skipped. Under the truncated metrics
// the kernels see a point weight and factor of 1.
//
// One object per thread; run allocates nothing.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/solver/ray_point_correspondence.h"
#include "applications/bundle/solver/solver_params.h"
#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct Similarity3 {
    double rotation[9]; // row-major
    double translation[3];
    double scale;
};

struct CameraCentrePrior {
    std::uint32_t camera;
    double position[4]; // x, y, z, w (w = 1)
    double weights[3];
};

struct IPoseSetRefiner : IUnknown {
    static constexpr IID IID_ = makeGuid("eccffa78-9a64-4063-8908-735d1feec126");
    // Refines `transform` in place and returns the final cost. set2 may be
    // null with count 0. Camera indices of items and priors must lie in the
    // camera array.
    virtual double run(Similarity3* transform, const AdjustedCamera* cameras, RayPointCorrespondence* set1,
                       std::uint32_t count1, RayPointCorrespondence* set2, std::uint32_t count2) = 0;
    // E_OUTOFMEMORY when the prior array cannot grow (it is unchanged).
    virtual HRESULT addCameraCentrePrior(std::uint32_t camera, const double position[3], const double weights[3]) = 0;
    virtual LevenbergMarquardtParams* parameters() = 0;
};

// E_INVALIDARG for a null record or a metric outside 0..6, E_POINTER for a
// null out pointer, E_OUTOFMEMORY.
HRESULT createRigidPoseSetRefiner(IPoseSetRefiner** out, const ConstraintRecord* metric);
HRESULT createSimilarityPoseSetRefiner(IPoseSetRefiner** out, const ConstraintRecord* metric);

} // namespace vm
