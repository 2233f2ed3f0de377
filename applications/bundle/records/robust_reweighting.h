// Robust error metrics for the adjuster's residuals. A track's metric record
// holds four float parameters derived from one threshold; the kernels turn a
// residual r (2 or 3 components) with weight w into a reweighted residual r'
// whose squared norm is the metric's cost of s = w^2 |r|^2, and multiply the
// residual's Jacobian by M = dr'/dr (w included, exact). The truncated
// metrics reweight nothing here: their kernels scale by the point's
// truncation weight, which `updateTruncationWeight` keeps.
//
// Pure functions, no allocation; called from many worker threads at once.
// Single precision appears exactly where the parameters are stored as
// floats, so a cost recomputed from the stored record matches bit for bit.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Stores the metric and fills params from the threshold t (rounded to float
// first). Metrics 0 and 1 leave params untouched. A metric above 6 gives
// E_INVALIDARG and leaves the record unchanged.
HRESULT setupRobustLoss(std::uint32_t metric, float threshold, ConstraintRecord* record);

// The cost of a weighted squared error s under metrics 0 to 4, read from the
// stored parameters (Huber t from params[3] and t^2 from params[0]).
double robustCost(std::uint32_t metric, const float* params, double s);

// r, r' and the row-major M are 2 or 3 doubles (M 4 or 9). The Euclidean
// members do not read params.
void reweightResidual2Euclidean(const double r[2], double w, const float* params, double out[2], double m[4]);
void reweightResidual2Huber(const double r[2], double w, const float* params, double out[2], double m[4]);
void reweightResidual2Cauchy(const double r[2], double w, const float* params, double out[2], double m[4]);
void reweightResidual2GemanMcClure(const double r[2], double w, const float* params, double out[2], double m[4]);
void reweightResidual3Euclidean(const double r[3], double w, const float* params, double out[3], double m[9]);
void reweightResidual3Huber(const double r[3], double w, const float* params, double out[3], double m[9]);
void reweightResidual3Cauchy(const double r[3], double w, const float* params, double out[3], double m[9]);
void reweightResidual3GemanMcClure(const double r[3], double w, const float* params, double out[3], double m[9]);

// Sets the point's truncation weight from its largest squared error, in
// single precision: sqrt(t^2 / e_max) when e_max > t^2 (params[3]), else 1.
// One entry per metric; metrics 0 to 4 do nothing.
using TruncationWeightUpdate = void (*)(const float* params, AdjustedPoint* point);
extern const TruncationWeightUpdate updateTruncationWeight[kMetricCount];

} // namespace vm
