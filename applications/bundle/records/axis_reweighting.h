// Robust reweighting of 3-component residuals for the camera priors and the
// camera-pair terms. Metric parameters are the four floats of a
// ConstraintRecord (p0 the Huber threshold on the squared residual, p3 its
// slope; p2 and p3 the Cauchy a^2 and 1/a^2; p2 the Geman-McClure k).
//
// Per-axis forms take the residual r and a weight per axis, with e = w o r
// and f = |e|^2, and give the robust residual r' whose square is the cost.
// The matrix forms also give M (row-major) with M[i][j] = d r'_j / d r_i
// where that is the exact derivative; callers multiply it into their
// Jacobians. Scalar-weight forms (scaleResidual3*) give r' only.
//
// Pure functions; no allocation, no failure.
#pragma once

namespace vm {

// r' = r * |w o r|^(-1/2) (the residual itself, not e); M = o (I - r r^T / (2 h)),
// h = |w o r|^2; all zero when h is 0.
void reweightAxisResidual3Euclidean(const double r[3], const double w[3], double out[3], double m[9]);
// r' = e for f <= p0; else e * sqrt((|e| 2 p3 - p0) / f), 2 p3 in single precision.
void scaleAxisResidual3Huber(const double r[3], const double w[3], const float p[4], double out[3]);
void reweightAxisResidual3Huber(const double r[3], const double w[3], const float p[4], double out[3], double m[9]);
// r' = e for f < 0.001; else e * sqrt(p2 ln(p3 f + 1) / f).
void scaleAxisResidual3Cauchy(const double r[3], const double w[3], const float p[4], double out[3]);
void reweightAxisResidual3Cauchy(const double r[3], const double w[3], const float p[4], double out[3], double m[9]);
// r' = e / sqrt(p2 f + 1).
void reweightAxisResidual3GemanMcClure(const double r[3], const double w[3], const float p[4], double out[3],
                                       double m[9]);

// r' = r sqrt(x / |r|): the cost is x |r|; a zero residual stays zero.
void scaleResidual3Euclidean(const double r[3], double x, double out[3]);
// As the per-axis forms with e = x r.
void scaleResidual3Huber(const double r[3], double x, const float p[4], double out[3]);
void scaleResidual3Cauchy(const double r[3], double x, const float p[4], double out[3]);

} // namespace vm
