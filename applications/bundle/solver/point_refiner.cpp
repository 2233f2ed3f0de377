/*
 * Minimises the summed observation cost of one homogeneous point, plus an optional prior term,
 * while the cameras stay fixed. refinePoint drives the loop: linearisePoint fills the normal
 * equations, PointModel derives the Cauchy length and the Gauss-Newton step from them, doglegStep
 * picks a step for the radius, applyStep writes the moved point into the spare buffer and
 * pointCost scores it. The context holds both buffers, their charts and the index of the current
 * one, so a trial is undone by switching that index back. The model is rebuilt after an accepted
 * trial and reused after a rejected one.
 */
#include "applications/bundle/solver/point_refiner.h"

#include "applications/bundle/cameramodels/normal_equation_helpers.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/math/matrix.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vm {
namespace {

// Added to the diagonal before the Gauss-Newton solve, so that a point seen
// along one ray only still gets a bounded step.
constexpr double kDiagonalShift = 1e-8;

// Unit length (a zero vector stays), its chart, and w >= 0.
void normalisePoint(double p[4], std::uint32_t& chart)
{
    const double n2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + p[3] * p[3];
    if (n2 != 0.0) {
        const double n = std::sqrt(n2);
        for (int i = 0; i < 4; ++i)
            p[i] /= n;
    }
    // The chart depends on squares alone, so the sign flip that follows cannot change it.
    chart = pointChart(p);
    if (p[3] < 0.0)
        for (int i = 0; i < 4; ++i)
            p[i] = -p[i];
}

// Residual i is the weighted difference between the dehomogenised point and the target along axis
// i. With p = (2, 0, 0, 0.5) inverseW is 2 and x becomes 4; a target of 3 and a weight of 0.5 then
// give r[0] = 0.5. The inverse is handed back because linearisePoint needs it for the derivatives.
double priorResidual(const PointPrior& prior, const double p[4], double& inverseW, double r[3])
{
    inverseW = p[3] != 0.0 ? 1.0 / p[3] : 1.0;
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        r[i] = prior.weights[i] * (p[i] * inverseW - prior.position[i]);
        sum += r[i] * r[i];
    }
    return sum;
}

// The kernels read the truncation weight and factor only under metrics 5
// and 6; the refiner holds both at 1.
struct NeutralPoint {
    AdjustedPoint point{1.0f, 0.0f, {}};
    float factor = 1.0f;
};

// Scores a trial without derivatives. It has to sum the same terms as linearisePoint, because the
// gain ratio in refinePoint compares the results of the two.
double pointCost(const PointRefinerContext& context, const double p[4])
{
    NeutralPoint neutral;
    std::memcpy(neutral.point.coordinates, p, sizeof(double) * 4);
    double cost = 0.0;
    for (std::uint32_t k = 0; k < context.observationCount; ++k) {
        const ImageObservation& o = context.observations[k];
        const AdjustedCamera& camera = context.cameras[o.cameraIndex];
        cost += camera.modelType->observationCost[context.metric](&camera, &o, &neutral.point, context.lossParameters,
                                                                  &neutral.factor, k);
    }
    if (context.prior) {
        double inverseW, r[3];
        cost += priorResidual(*context.prior, p, inverseW, r);
    }
    return cost;
}

// H (upper triangle) and g = -J^T r at the current point; returns the cost.
double linearisePoint(const PointRefinerContext& context, double h[9], double g[3])
{
    const std::uint32_t chart = context.chart[context.current];
    double* p = context.points[context.current];
    // The observations and the prior all add into h and g, so both must start at zero.
    for (int i = 0; i < 9; ++i)
        h[i] = 0.0;
    g[0] = g[1] = g[2] = 0.0;
    NeutralPoint neutral;
    PointEliminationContext element{};
    element.coordinates = p;
    element.metricParams = context.lossParameters;
    element.point = &neutral.point;
    element.pointFactor = &neutral.factor;
    element.cameras = context.cameras;
    element.fixedCoordinate = chart;
    double cost = 0.0;
    for (std::uint32_t k = 0; k < context.observationCount; ++k) {
        const ImageObservation& o = context.observations[k];
        const AdjustedCamera& camera = context.cameras[o.cameraIndex];
        // The table is laid out metric by metric, and the chart picks the entry within the
        // metric's run. The chart must therefore be that of the current buffer, or the derivatives
        // would be for the wrong three coordinates.
        cost += camera.modelType->accumulatePointBlock[kPointFormCount * context.metric + chart](&camera, &o, k,
                                                                                                 &element, h, g);
    }
    if (context.prior) {
        double inverseW, r[3];
        cost += priorResidual(*context.prior, p, inverseW, r);
        // Rows: residual i; columns: the free coordinates in order.
        double j[9] = {};
        for (int i = 0; i < 3; ++i) {
            const double wi = context.prior->weights[i] * inverseW;
            // Leaving out the held coordinate closes the gap in the columns: with chart 1, x goes
            // to column 0, z to column 1 and w to column 2. With chart 3, w has no column and x,
            // y, z fill all three. applyStep hands out the step in this same order.
            if (static_cast<std::uint32_t>(i) != chart)
                j[3 * i + (static_cast<std::uint32_t>(i) < chart ? i : i - 1)] = wi;
            if (chart != 3)
                j[3 * i + 2] = -wi * context.prior->position[i];
        }
        accumulatePointRows3(j, r, h, g);
    }
    return cost;
}

} // namespace

std::uint32_t pointChart(const double p[4])
{
    // For (0.5, 0.5, 0.5, 0.5) the pairs yield y and w, and as w is not strictly larger the result
    // is 1. For (0, 0, 0, 1) it is 3.
    const double x = p[0] * p[0], y = p[1] * p[1], z = p[2] * p[2], w = p[3] * p[3];
    const std::uint32_t first = x > y ? 0u : 1u;
    const double firstSquare = x > y ? x : y;
    const std::uint32_t second = z > w ? 2u : 3u;
    const double secondSquare = z > w ? z : w;
    return secondSquare > firstSquare ? second : first;
}

namespace {

// The quadratic model of the cost at the current point: the normal
// equations, the Cauchy step length along the gradient and the (shifted)
// Gauss-Newton step.
struct PointModel {
    double h[9], g[3];
    double alpha = 0.0, g2 = 0.0, gradientLength = 0.0, stepLength = 0.0;
    Vector3 gaussNewton{0.0, 0.0, 0.0};

    // Returns the cost at the current point.
    double linearise(const PointRefinerContext& context)
    {
        const double cost = linearisePoint(context, h, g);
        g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
        gradientLength = std::sqrt(g2);
        double q = 0.0;
        // Sums g^T H g, the curvature along the gradient. Just the upper triangle of h is filled,
        // so an element below the diagonal is read from its mirror position.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                q += g[a] * h[a <= b ? 3 * a + b : 3 * b + a] * g[b];
        // g2 / q is the step length that minimises the quadratic model along g. Infinity for zero
        // curvature makes doglegStep take its scaled-gradient branch, where the term radius / (2 *
        // alpha) then vanishes.
        alpha = q == 0.0 ? std::numeric_limits<double>::infinity() : g2 / q;
        Matrix3 system;
        // The shift goes into this copy and not into h, so the Cauchy length above is computed
        // from the unshifted matrix.
        for (int a = 0; a < 3; ++a)
            for (int b = a; b < 3; ++b)
                system(a, b) = system(b, a) = h[3 * a + b] + (a == b ? kDiagonalShift : 0.0);
        // g already carries the minus sign of -J^T r, so the solution is a descent step and is
        // added to the point as it is.
        solveSymmetric3x3(system, Vector3{g[0], g[1], g[2]}, gaussNewton);
        stepLength = std::sqrt(gaussNewton.x * gaussNewton.x + gaussNewton.y * gaussNewton.y +
                               gaussNewton.z * gaussNewton.z);
        return cost;
    }

    double largestGradient() const { return std::fmax(std::fabs(g[0]), std::fmax(std::fabs(g[1]), std::fabs(g[2]))); }
};

// A step of the trust region with the decrease the model predicts for it.
struct RegionStep {
    // The step is in the three free coordinates of the current chart. The predicted decrease is in
    // units of f, half the cost, to match the numerator of the gain ratio.
    double step[3];
    double predicted;
    double length;
};

// The step: Gauss-Newton inside the region, else the scaled gradient or the
// dogleg point on the region's border. `f` is half the current cost.
RegionStep doglegStep(const PointModel& model, double f, double radius)
{
    RegionStep s;
    const double alpha = model.alpha, g2 = model.g2;
    const double* g = model.g;
    const double gn[3] = {model.gaussNewton.x, model.gaussNewton.y, model.gaussNewton.z};
    if (radius * radius >= model.stepLength * model.stepLength) {
        std::memcpy(s.step, gn, sizeof(s.step));
        // At the Gauss-Newton point the model is credited with removing the whole of f.
        s.predicted = f;
        s.length = model.stepLength;
    } else if (alpha * alpha * g2 >= radius * radius) {
        // The Cauchy point lies on or beyond the border, so the gradient is cut to length radius.
        // With gradient length 4, alpha 0.5 and radius 1 the Cauchy length is 2, and the predicted
        // decrease is 1 * (4 - 1 / 1) = 3.
        for (int i = 0; i < 3; ++i)
            s.step[i] = (radius / model.gradientLength) * g[i];
        s.predicted = radius * (model.gradientLength - radius / (2.0 * alpha));
        s.length = radius;
    } else {
        double a[3], d[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = alpha * g[i];
            d[i] = gn[i] - a[i];
        }
        // beta is the positive root of c * beta^2 + 2 * dd * beta - v = 0, the place where the
        // line from the Cauchy point to the Gauss-Newton point crosses the border. With a = (1, 0,
        // 0), gn = (3, 0, 0) and radius 2: c = 4, dd = 2, v = 3, e = 4 and beta = 3 / 6 = 0.5,
        // which gives a step of length 2.
        const double c = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const double dd = a[0] * d[0] + a[1] * d[1] + a[2] * d[2];
        const double v = radius * radius - (a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double e = std::sqrt(v * c + dd * dd);
        // Both forms give the same root; the sign of dd selects the one that does not subtract two
        // nearly equal numbers.
        const double beta = dd <= 0.0 ? (e - dd) / c : v / (e + dd);
        for (int i = 0; i < 3; ++i)
            s.step[i] = a[i] + beta * d[i];
        // Blends the two ends of the line: beta = 0 gives the Cauchy decrease alpha * g2 / 2, and
        // beta = 1 gives f.
        s.predicted = 0.5 * alpha * (1.0 - beta) * (1.0 - beta) * g2 + beta * (2.0 - beta) * f;
        s.length = radius;
    }
    return s;
}

// The current point moved by `step` in its chart's free coordinates, into
// the other point buffer, which becomes current. Returns that buffer.
double* applyStep(PointRefinerContext& context, const double step[3])
{
    const std::uint32_t previous = context.current;
    const std::uint32_t next = 1 - previous;
    const std::uint32_t chart = context.chart[previous];
    double* target = context.points[next];
    std::memcpy(target, context.points[previous], sizeof(double) * 4);
    // k advances on free coordinates alone: with chart 2 the three step entries move x, y and w.
    for (std::uint32_t i = 0, k = 0; i < 4; ++i)
        if (i != chart)
            target[i] += step[k++];
    // The moved point gets a chart of its own, which may differ from the previous one. The
    // previous buffer and its chart stay untouched, so the caller can return to them.
    normalisePoint(target, context.chart[next]);
    context.current = next;
    return target;
}

} // namespace

double refinePoint(TrustRegionParams& params, double point[4], PointRefinerContext& context)
{
    context.current = 0;
    context.points[0] = point;
    context.points[1] = context.internalPoint;
    normalisePoint(point, context.chart[0]);

    double radius = params.initialRadius;
    std::uint32_t trials = 0;
    std::uint32_t accepted = 0;
    std::uint32_t stall = 0;
    bool linearised = false;
    bool first = true;
    double f = 0.0;
    PointModel model;
    for (;;) {
        if (!linearised) {
            const double cost = model.linearise(context);
            // The trust-region formulas work on half the squared sum, while the record's
            // initialCost and finalCost hold the full one.
            f = cost / 2.0;
            if (first)
                params.initialCost = cost;
            if (model.largestGradient() < params.minGradient)
                break;
            // An initial radius of zero asks for one scaled from the first Gauss-Newton step, so
            // it can be set only after the first linearisation.
            if (first && params.initialRadius == 0.0)
                radius = model.stepLength * params.radiusFactor;
            first = false;
            linearised = true;
        }

        const RegionStep step = doglegStep(model, f, radius);
        ++trials;
        const std::uint32_t previous = context.current;
        const double* target = applyStep(context, step.step);

        const double fNew = pointCost(context, target) / 2.0;
        const double rho = (f - fNew) / step.predicted;
        double decrease;
        // A rho that is not a number fails this test too, so such a trial is rejected.
        if (rho > 0.0) {
            // A good step widens the region to at least three times its own length: a step of 2 at
            // radius 2 gives 6, but a step of 0.5 leaves radius 2 as it is. Between 0.25 and 0.75
            // the radius stays.
            if (rho > 0.75)
                radius = std::fmax(radius, 3.0 * step.length);
            else if (rho < 0.25)
                radius = radius / 2.0;
            decrease = f - fNew;
            f = fNew;
            ++accepted;
            linearised = false;
        } else {
            context.current = previous;
            // Starting from the smaller of the two makes the next radius shorter than the
            // Gauss-Newton step. With radius 10 and a step length of 2 the result is 1; halving 10
            // to 5 would produce the same rejected step again.
            radius = std::fmin(radius, model.stepLength) / 2.0;
            decrease = stall >= 1 ? params.minDecrease / 2.0 : params.minDecrease;
        }
        if (trials > params.maxIterations || step.length < params.minStep)
            break;
        // A cost below minCost does not end the loop at once; it counts as a stall and needs
        // `patience` of them in a row.
        if (f < params.minCost || decrease < params.minDecrease) {
            if (++stall >= params.patience)
                break;
        } else {
            stall = 0;
        }
    }
    // After an odd number of accepted steps the result lies in the internal buffer and must be
    // copied back to the caller's point.
    if (context.current == 1)
        std::memcpy(point, context.internalPoint, sizeof(double) * 4);
    params.trials = trials;
    params.accepted = accepted;
    params.finalCost = 2.0 * f;
    return f;
}

namespace {

// The parameter record and the context live as long as the object, so a prior stays in force over
// several refine calls until it is cleared or replaced, and the record's counters and costs are
// those of the latest run. Because refine writes to both, one object can serve one refinement at a
// time.
class PointRefinerObject final : public ComObject<PointRefinerObject, IPointRefiner> {
public:
    HRESULT init(const float* lossParameters)
    {
        params_.maxIterations = 50;
        params_.patience = 2;
        context_.metric = kMetricSquared;
        context_.prior = nullptr;
        // Just the pointer is kept; the kernels read the values during each refine.
        context_.lossParameters = lossParameters;
        return S_OK;
    }

    double refine(const ImageObservation* observations, std::uint32_t observationCount, double point[4],
                  const AdjustedCamera* cameras) override
    {
        context_.observations = observations;
        context_.observationCount = observationCount;
        context_.cameras = cameras;
        return refinePoint(params_, point, context_);
    }
    void clearPrior() override { context_.prior = nullptr; }
    void setPrior(const PointPrior* prior) override { context_.prior = prior; }
    TrustRegionParams* parameters() override { return &params_; }

private:
    TrustRegionParams params_{};
    PointRefinerContext context_{};
};

} // namespace

HRESULT createPointRefiner(IPointRefiner** out, const float* lossParameters)
{
    return createObject<IPointRefiner, PointRefinerObject>(out, lossParameters);
}

} // namespace vm
