/*
 * Prepares the parameters of each error metric from one threshold, evaluates its cost, and
 * rescales 2- and 3-component residuals so that their squared length equals that cost.
 * setupRobustLoss has to fill a record before its params are used, because the other routines rely
 * on relations it sets up, such as p0 = p3^2 for Huber. The reweighting templates also return the
 * derivative matrix, always a multiple of the identity plus a rank-one term. The truncated metrics
 * are handled apart, through a weight per point.
 */
#include "applications/bundle/records/robust_reweighting.h"

#include <cmath>

namespace vm {
namespace {

// The Cauchy constant: a threshold t gives c = (t / 3) * 2.3849.
constexpr double kCauchyScale = 2.3849;
// Below this weighted squared norm Cauchy keeps the plain residual; its
// reweighting divides by s.
constexpr double kCauchyBand = 0.001;

void setupNothing(float, float*) {}

void setupHuber(float t, float* p)
{
    // p[0] is compared with squared norms and p[3] with plain ones, so both forms of the threshold
    // are kept.
    p[0] = t * t;
    p[3] = t;
}

void setupCauchy(float t, float* p)
{
    // t = 3 gives c = 2.3849, so p[2] is about 5.688 and p[3] about 0.176. A zero t would make
    // p[3] infinite.
    const double c = static_cast<double>(t / 3.0f) * kCauchyScale;
    const double c2 = c * c;
    p[2] = static_cast<float>(c2);
    p[3] = static_cast<float>(1.0 / c2);
}

void setupGemanMcClure(float t, float* p)
{
    const float t2 = t * t;
    // The cost s / (p2 s + 1) then levels off at t^2 and reaches half of that at s = t^2. t must
    // not be zero.
    p[2] = static_cast<float>(1.0 / static_cast<double>(t2));
}

void setupTruncated(float t, float* p)
{
    // p[3] has to be set first, as p[0] is taken from it: t = 2 gives 4 and 6.
    p[3] = t * t;
    p[0] = 1.5f * p[3];
}

using SetupRoutine = void (*)(float, float*);
// Indexed by ErrorMetric, so the order must follow the enum. Entries that a routine does not set
// keep whatever the record held before.
const SetupRoutine kSetup[kMetricCount] = {setupNothing,      setupNothing,   setupHuber,    setupCauchy,
                                           setupGemanMcClure, setupTruncated, setupTruncated};

// M = alpha I + beta v v^T, row-major n x n.
template <int N>
void writeRankOne(double alpha, double beta, const double* v, double* m)
{
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            m[N * i + j] = (i == j ? alpha : 0.0) + beta * v[i] * v[j];
}

template <int N>
double squaredNorm(const double* v)
{
    double s = 0.0;
    for (int i = 0; i < N; ++i)
        s += v[i] * v[i];
    return s;
}

template <int N>
void euclidean(const double* r, double w, double* out, double* m)
{
    const double sr = squaredNorm<N>(r);
    const double inv = sr != 0.0 ? 1.0 / sr : 1.0;
    const double phi = std::sqrt(std::sqrt(sr) * w * inv);
    for (int i = 0; i < N; ++i)
        out[i] = phi * r[i];
    // phi varies as |r|^(-1/2), which gives the factor -0.5 * inv. out is already written here
    // while r is still read, so they must not overlap.
    writeRankOne<N>(phi, -0.5 * phi * inv, r, m);
}

// The band: r' = w r, M = w I.
template <int N>
void plain(const double* rho, double w, double* out, double* m)
{
    // rho arrives already multiplied by w, so w enters only the matrix.
    for (int i = 0; i < N; ++i) {
        out[i] = rho[i];
        for (int j = 0; j < N; ++j)
            m[N * i + j] = i == j ? w : 0.0;
    }
}

template <int N>
void huber(const double* r, double w, const float* p, double* out, double* m)
{
    double rho[N];
    for (int i = 0; i < N; ++i)
        rho[i] = w * r[i];
    const double s = squaredNorm<N>(rho);
    const double t2 = p[0];
    // A NaN s stays in the band.
    if (!(s > t2)) {
        plain<N>(rho, w, out, m);
        return;
    }
    const double twoT = static_cast<float>(2.0f * p[3]);
    const double t = p[3];
    const double a = std::sqrt(s);
    // At s = t2 this is sqrt((2 t^2 - t^2) / t^2) = 1, so the residual joins the band without a
    // jump.
    const double o = std::sqrt((twoT * a - t2) / s);
    for (int i = 0; i < N; ++i)
        out[i] = o * rho[i];
    writeRankOne<N>(w * o, w * ((t / (o * a) - o) / s), rho, m);
}

template <int N>
void cauchy(const double* r, double w, const float* p, double* out, double* m)
{
    double rho[N];
    for (int i = 0; i < N; ++i)
        rho[i] = w * r[i];
    const double s = squaredNorm<N>(rho);
    if (!(s >= kCauchyBand)) {
        plain<N>(rho, w, out, m);
        return;
    }
    const double e = 1.0 + static_cast<double>(p[3]) * s;
    // For p2 = 4, p3 = 0.25 and s = 4, e is 2 and h = sqrt(ln 2), about 0.83. The squared output 4
    // ln 2 is the value robustCost returns.
    const double h = std::sqrt(std::log(e) * static_cast<double>(p[2]) / s);
    for (int i = 0; i < N; ++i)
        out[i] = h * rho[i];
    // 1 / (e h) stands for p2 p3 / (e h): setupRobustLoss makes p2 p3 = 1.
    writeRankOne<N>(w * h, w * ((1.0 / (e * h) - h) / s), rho, m);
}

template <int N>
void gemanMcClure(const double* r, double w, const float* p, double* out, double* m)
{
    double rho[N];
    for (int i = 0; i < N; ++i)
        rho[i] = w * r[i];
    const double p2 = p[2];
    const double c = std::sqrt(p2 * squaredNorm<N>(rho) + 1.0);
    for (int i = 0; i < N; ++i)
        out[i] = rho[i] / c;
    // Passes out, not rho: out already holds the division by c, which supplies the 1 / c^2 that
    // the derivative needs.
    writeRankOne<N>(w / c, -(w / c) * p2, out, m);
}

void truncationNothing(const float*, AdjustedPoint*) {}

void truncationWeight(const float* params, AdjustedPoint* point)
{
    const float t2 = params[3];
    const float worst = point->largestSquaredError;
    // The weight brings the worst error down to the threshold: t2 = 4 and worst = 16 give 0.5, and
    // 0.25 * 16 = 4. Otherwise it is set back to 1, so an earlier reduction does not persist.
    point->pointWeight = worst > t2 ? std::sqrt(t2 / worst) : 1.0f;
}

} // namespace

// Both checks come before the first write, so a failed call leaves the record as it was.
HRESULT setupRobustLoss(std::uint32_t metric, float threshold, ConstraintRecord* record)
{
    if (!record)
        return E_POINTER;
    if (metric >= kMetricCount)
        return E_INVALIDARG;
    record->metric = metric;
    kSetup[metric](threshold, record->params);
    return S_OK;
}

// s is the squared norm of the weighted residual. p is not read for the squared, Euclidean and
// truncated metrics.
double robustCost(std::uint32_t metric, const float* p, double s)
{
    switch (metric) {
    case kMetricSquared:
        return s;
    case kMetricEuclidean:
        return std::sqrt(s);
    case kMetricHuber:
        // Both branches give p[0] at s = p[0]. With t = 2, s = 25 costs 2 * 2 * 5 - 4 = 16.
        return s <= p[0] ? s : 2.0 * p[3] * std::sqrt(s) - p[0];
    case kMetricCauchy:
        return static_cast<double>(p[2]) * std::log(1.0 + static_cast<double>(p[3]) * s);
    case kMetricGemanMcClure:
        return s / (static_cast<double>(p[2]) * s + 1.0);
    // The truncated metrics end here with the plain square; their threshold acts through
    // pointWeight, set by truncationWeight.
    default:
        return s;
    }
}

// The unnamed parameter pointer is ignored; it gives this form the same signature as the other
// metrics.
void reweightResidual2Euclidean(const double r[2], double w, const float*, double out[2], double m[4])
{
    euclidean<2>(r, w, out, m);
}
void reweightResidual2Huber(const double r[2], double w, const float* p, double out[2], double m[4])
{
    huber<2>(r, w, p, out, m);
}
void reweightResidual2Cauchy(const double r[2], double w, const float* p, double out[2], double m[4])
{
    cauchy<2>(r, w, p, out, m);
}
void reweightResidual2GemanMcClure(const double r[2], double w, const float* p, double out[2], double m[4])
{
    gemanMcClure<2>(r, w, p, out, m);
}
void reweightResidual3Euclidean(const double r[3], double w, const float*, double out[3], double m[9])
{
    euclidean<3>(r, w, out, m);
}
void reweightResidual3Huber(const double r[3], double w, const float* p, double out[3], double m[9])
{
    huber<3>(r, w, p, out, m);
}
void reweightResidual3Cauchy(const double r[3], double w, const float* p, double out[3], double m[9])
{
    cauchy<3>(r, w, p, out, m);
}
void reweightResidual3GemanMcClure(const double r[3], double w, const float* p, double out[3], double m[9])
{
    gemanMcClure<3>(r, w, p, out, m);
}

// Indexed by ErrorMetric like kSetup. Both truncated metrics use p[3], which setupTruncated fills
// with t^2.
const TruncationWeightUpdate updateTruncationWeight[kMetricCount] = {
    truncationNothing, truncationNothing, truncationNothing, truncationNothing,
    truncationNothing, truncationWeight,  truncationWeight,
};

} // namespace vm
