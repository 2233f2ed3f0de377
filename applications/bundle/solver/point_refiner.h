// The point refiner: moves one homogeneous 3-D point so that its
// reprojection error in the (fixed) cameras observing it becomes small,
// optionally pulled towards a prior position. Powell's dogleg trust-region
// method (gain-ratio thresholds 0.25 and 0.75) on the three free coordinates
// of a unit-length homogeneous 4-vector; the coordinate of largest square is
// held during a step. (M. J. D. Powell, "A hybrid method for nonlinear
// equations", 1970; K. Madsen, H. B. Nielsen, O. Tingleff, "Methods for
// non-linear least squares problems", 2004.)
//
// `refinePoint` is used by the bundle adjuster's point passes, one call per
// track with its own context and record, and by the PointRefiner object. It
// allocates nothing and cannot fail: a zero point stays unnormalised, a zero
// w makes the prior use 1/w = 1, a zero pivot of the 3 x 3 solve counts as
// 1, and a zero curvature along the gradient selects the scaled gradient.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/solver/solver_params.h"
#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// The working context of one refinement.
struct PointRefinerContext {
    const ImageObservation* observations; // the point's observations, contiguous
    const AdjustedCamera* cameras;        // the camera array they index
    std::uint32_t observationCount;
    std::uint32_t current;  // which buffer holds the current point
    double* points[2];      // 0: the caller's point, 1: the internal buffer
    std::uint32_t chart[2]; // held coordinate of each buffer
    std::uint32_t metric;   // error metric of the kernels (cost and linearisation)
    double internalPoint[4];
    const PointPrior* prior;     // the node whose target and weights pull, or null
    const float* lossParameters; // the metric's four parameters
};

// The held coordinate of a point: the one with the largest square; y wins a
// tie with x, w with z, and the (z, w) winner replaces the (x, y) winner
// only when strictly larger.
std::uint32_t pointChart(const double p[4]);

// Refines `point` in place (it is normalised with w >= 0 first, even when no
// step is accepted); returns F, half the final cost.
double refinePoint(TrustRegionParams& params, double point[4], PointRefinerContext& context);

struct IPointRefiner : IUnknown {
    static constexpr IID IID_ = makeGuid("E8F299D7-9173-4CFE-9DF5-E9430BFD8A6F");

    // Runs the refinement of `point` against its observations; returns F.
    virtual double refine(const ImageObservation* observations, std::uint32_t observationCount, double point[4],
                          const AdjustedCamera* cameras) = 0;
    virtual void clearPrior() = 0;
    // The refiner does not own the node.
    virtual void setPrior(const PointPrior* prior) = 0;
    virtual TrustRegionParams* parameters() = 0;
};

// A refiner with the defaults (at most 50 iterations, patience 2, metric 0)
// reading the given loss parameters (which must outlive it).
HRESULT createPointRefiner(IPointRefiner** out, const float* lossParameters);

} // namespace vm
