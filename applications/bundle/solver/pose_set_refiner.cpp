/*
 * Fits a rigid or similarity transform by Levenberg-Marquardt so that two sets of point-to-image
 * matches and a list of camera centre priors agree with fixed cameras. Points of the first set go
 * through the transform, those of the second through its inverse. run stores the inputs in
 * members, then alternates solveDamped, apply and evaluate; evaluate sums the terms of itemTerms
 * and of the priors and, on request, their normal equations. PoseSystem keeps the accepted
 * linearisation beside the trial's, so a rejected step needs no new evaluation. As run works
 * through members, one object handles one run at a time.
 */
#include "applications/bundle/solver/pose_set_refiner.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/containers/growable_array.h"
#include "applications/numerics/symmetric_solve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

// Three rotation, three translation and one scale parameter, in that order; it sizes the fixed
// arrays for both variants.
constexpr std::uint32_t kMaxParameters = 7;

class PoseSetRefiner final : public ComObject<PoseSetRefiner, IPoseSetRefiner> {
public:
    // The metric later indexes the cameras' kernel tables without another check, so an
    // out-of-range value has to be refused here. The record is copied and need not outlive the
    // call.
    HRESULT init(const ConstraintRecord* metric, bool similarity)
    {
        if (!metric || metric->metric >= kMetricCount)
            return E_INVALIDARG;
        metric_ = *metric;
        n_ = similarity ? 7 : 6;
        return S_OK;
    }

    double run(Similarity3* transform, const AdjustedCamera* cameras, RayPointCorrespondence* set1,
               std::uint32_t count1, RayPointCorrespondence* set2, std::uint32_t count2) override;

    // The camera number is an index into the array given to run and is not checked here. Priors
    // pile up: they apply to each later run, and adding one twice counts it twice. With the fourth
    // coordinate at 1, evaluate uses the position undivided.
    HRESULT addCameraCentrePrior(std::uint32_t camera, const double position[3], const double weights[3]) override
    {
        CameraCentrePrior prior{};
        prior.camera = camera;
        std::memcpy(prior.position, position, 3 * sizeof(double));
        prior.position[3] = 1.0;
        std::memcpy(prior.weights, weights, sizeof(prior.weights));
        return priors_.push(prior);
    }

    LevenbergMarquardtParams* parameters() override { return &lm_; }

private:
    // Cost, and with h and g non-null the upper triangle of J^T J and -J^T r.
    double evaluate(const Similarity3& t, double* h, double* g) const;
    void itemTerms(const Similarity3& t, const RayPointCorrespondence& item, bool inverse, double* h, double* g,
                   double& cost) const;
    void apply(const Similarity3& from, const double* step, Similarity3& to) const;

    // Serves as input and output: run reads the limits and factors from it and writes the costs
    // and counters back.
    LevenbergMarquardtParams lm_;
    ConstraintRecord metric_{};
    std::uint32_t n_ = 6;
    const AdjustedCamera* cameras_ = nullptr;
    // Borrowed from the caller of run, as are the cameras; a set passed as null gets a count of
    // zero.
    const RayPointCorrespondence* sets_[2] = {};
    std::uint32_t counts_[2] = {};
    GrowableArray<CameraCentrePrior> priors_;
};

// Adds the k rows of J (k x n, row-major) with residual r.
void accumulate(const double* j, const double* r, std::uint32_t k, std::uint32_t n, double* h, double* g)
{
    // Fills the upper triangle of h and leaves the lower one alone, which PoseSystem relies on to
    // keep the accepted matrix there. One row (1, 2) with residual 3 adds 1, 2 and 4 to h and -3
    // and -6 to g.
    for (std::uint32_t row = 0; row < k; ++row)
        for (std::uint32_t a = 0; a < n; ++a) {
            const double ja = j[row * n + a];
            g[a] -= ja * r[row];
            for (std::uint32_t b = a; b < n; ++b)
                h[a * n + b] += ja * j[row * n + b];
        }
}

// Scales the caller's records in place to unit length, which leaves the homogeneous point the
// same. A zero or non-finite norm is skipped, since dividing by it would destroy the vector.
void normalise(RayPointCorrespondence* items, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        double* x = items[i].point;
        const double norm = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3]);
        if (norm > 0.0 && std::isfinite(norm))
            for (int k = 0; k < 4; ++k)
                x[k] /= norm;
    }
}

// An all-zero vector stands for no point at all, so evaluate passes over it.
bool usable(const RayPointCorrespondence& item)
{
    const double* x = item.point;
    return x[0] != 0.0 || x[1] != 0.0 || x[2] != 0.0 || x[3] != 0.0;
}

} // namespace

// Builds the trial transform from `from`, which stays unchanged. The rotation update multiplies
// from the left and the translation is added separately, so a rotation step does not turn the
// translation; the derivatives in itemTerms and evaluate rest on exactly this.
void PoseSetRefiner::apply(const Similarity3& from, const double* step, Similarity3& to) const
{
    double s[3], c[3];
    for (int i = 0; i < 3; ++i) {
        // The first three entries are taken as sines of the angles about x, y and z: 0.6 gives the
        // cosine 0.8. The clamp keeps the square root real for oversized steps, and small steps
        // agree with the linearised rotation.
        s[i] = std::clamp(step[i], -1.0, 1.0);
        c[i] = std::sqrt(std::max(0.0, 1.0 - s[i] * s[i]));
    }
    // The product Rz * Ry * Rx of the three single-axis rotations, row by row.
    const double d[9] = {c[2] * c[1],
                         c[2] * s[1] * s[0] - s[2] * c[0],
                         c[2] * s[1] * c[0] + s[2] * s[0],
                         s[2] * c[1],
                         s[2] * s[1] * s[0] + c[2] * c[0],
                         s[2] * s[1] * c[0] - c[2] * s[0],
                         -s[1],
                         c[1] * s[0],
                         c[1] * c[0]};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            to.rotation[3 * i + j] = d[3 * i] * from.rotation[j] + d[3 * i + 1] * from.rotation[3 + j] +
                                     d[3 * i + 2] * from.rotation[6 + j];
    for (int i = 0; i < 3; ++i)
        to.translation[i] = from.translation[i] + step[3 + i];
    to.scale = from.scale;
    // The scale step is relative: 0.1 turns a scale of 2 into 2.2. A step of exactly -1 would make
    // the scale zero, so the old one is kept. Testing n_ first matters, because a rigid solve does
    // not fill step[6].
    if (n_ == 7 && 1.0 + step[6] != 0.0)
        to.scale = from.scale * (1.0 + step[6]);
}

// Adds one match to the cost and, when h is given, to the normal equations. `inverse` selects the
// direction in which the point is mapped before the camera's kernel sees it.
void PoseSetRefiner::itemTerms(const Similarity3& t, const RayPointCorrespondence& item, bool inverse, double* h,
                               double* g, double& cost) const
{
    const double* x = item.point;
    // The rigid variant works with scale 1, whatever the transform holds.
    const double s = n_ == 7 ? t.scale : 1.0;
    const double* r = t.rotation;
    const double w = x[3];
    double y[4], v[3] = {}, q[3] = {};
    if (!inverse) {
        for (int i = 0; i < 3; ++i) {
            // v is the rotated and scaled point without the translation. It is kept apart because
            // the rotation and scale derivatives below need it in this form.
            v[i] = s * (r[3 * i] * x[0] + r[3 * i + 1] * x[1] + r[3 * i + 2] * x[2]);
            y[i] = v[i] + w * t.translation[i];
        }
        y[3] = w;
    } else {
        for (int i = 0; i < 3; ++i)
            q[i] = x[i] - w * t.translation[i];
        for (int i = 0; i < 3; ++i)
            y[i] = r[i] * q[0] + r[3 + i] * q[1] + r[6 + i] * q[2];
        // The inverse would divide the first three coordinates by s; multiplying the homogeneous
        // one by s describes the same point without a division.
        y[3] = s * w;
    }
    const AdjustedCamera& camera = cameras_[item.camera];
    ImageObservation obs{};
    obs.cameraIndex = item.camera;
    obs.depthIndex = item.secondIndex;
    obs.x = item.imagePoint[0];
    obs.y = item.imagePoint[1];
    obs.nextObservation = kNoObservation;
    const float one = 1.0f;
    const std::uint32_t m = metric_.metric;
    // Without h the cheaper cost kernel is enough. The weights and factors handed to either kernel
    // are 1, so they leave the terms unscaled.
    if (!h) {
        AdjustedPoint point{};
        point.pointWeight = 1.0f;
        std::memcpy(point.coordinates, y, sizeof(y));
        cost += camera.modelType->observationCost[m](&camera, &obs, &point, metric_.params, &one, 0);
        return;
    }
    // jy holds up to three rows of four: the derivatives of each residual by the homogeneous point
    // y. The code below chains them with the derivatives of y by the step.
    double res[3] = {}, jy[12] = {};
    const int k = camera.modelType->observationJacobian[m](&camera, &obs, y, metric_.params, &one, &one, 0, res, jy);
    double j[3 * kMaxParameters] = {};
    for (int row = 0; row < k; ++row) {
        const double* jr = jy + 4 * row;
        double* out = j + row * n_;
        auto dot3 = [&](const double a[3]) { return jr[0] * a[0] + jr[1] * a[1] + jr[2] * a[2]; };
        if (!inverse) {
            // The cross products of the x, y and z axes with v, which is how y moves under a small
            // rotation about each axis. For v = (1, 2, 3) the first is (0, -3, 2). y[3] does not
            // depend on the step here, so three of the four columns suffice.
            const double g1[3] = {0, -v[2], v[1]}, g2[3] = {v[2], 0, -v[0]}, g3[3] = {-v[1], v[0], 0};
            out[0] = dot3(g1);
            out[1] = dot3(g2);
            out[2] = dot3(g3);
            for (int i = 0; i < 3; ++i)
                out[3 + i] = w * jr[i];
            // The scale step is relative, so the derivative of s * R * x by it is v itself.
            if (n_ == 7)
                out[6] = dot3(v);
        } else {
            // The same cross products, taken with q. The inverse applies the transposed rotation,
            // hence the minus sign and the extra R^T in the columns.
            const double gq[3][3] = {{0, -q[2], q[1]}, {q[2], 0, -q[0]}, {-q[1], q[0], 0}};
            for (int a = 0; a < 3; ++a) {
                double col[3]; // -R^T G q
                for (int i = 0; i < 3; ++i)
                    col[i] = -(r[i] * gq[a][0] + r[3 + i] * gq[a][1] + r[6 + i] * gq[a][2]);
                out[a] = dot3(col);
            }
            for (int a = 0; a < 3; ++a) {
                // Moving the translation along axis a shifts q by -w along that axis, and R^T
                // turns this into row a of R times -w.
                const double col[3] = {-w * r[3 * a], -w * r[3 * a + 1], -w * r[3 * a + 2]}; // -w R^T e_a
                out[3 + a] = dot3(col);
            }
            // In the inverse direction the scale enters y[3] alone, whose derivative by the
            // relative step is s * w.
            if (n_ == 7)
                out[6] = jr[3] * s * w;
        }
        cost += res[row] * res[row];
    }
    accumulate(j, res, std::uint32_t(k), n_, h, g);
}

// Passing null for h gives the cost alone, and g is then not touched. Otherwise both are cleared
// first, so the result does not depend on what they held before.
double PoseSetRefiner::evaluate(const Similarity3& t, double* h, double* g) const
{
    if (h) {
        for (std::uint32_t i = 0; i < n_ * n_; ++i)
            h[i] = 0.0;
        for (std::uint32_t i = 0; i < n_; ++i)
            g[i] = 0.0;
    }
    double cost = 0.0;
    for (std::uint32_t i = 0; i < counts_[0]; ++i)
        if (usable(sets_[0][i]))
            itemTerms(t, sets_[0][i], false, h, g, cost);
    const double s = n_ == 7 ? t.scale : 1.0;
    for (const CameraCentrePrior& p : priors_) {
        const AdjustedCamera& c = cameras_[p.camera];
        double centre[3], y[3], u[3], r[3];
        // The camera centre in world coordinates, -R^T t of the camera's own pose.
        for (int i = 0; i < 3; ++i)
            centre[i] = -(c.rotation(0, i) * c.translation.x + c.rotation(1, i) * c.translation.y +
                          c.rotation(2, i) * c.translation.z);
        const double f = p.position[3] == 0.0 ? 1.0 : 1.0 / p.position[3];
        for (int i = 0; i < 3; ++i) {
            u[i] = s * (t.rotation[3 * i] * p.position[0] + t.rotation[3 * i + 1] * p.position[1] +
                        t.rotation[3 * i + 2] * p.position[2]);
            y[i] = u[i] + p.position[3] * t.translation[i];
            r[i] = p.weights[i] * (f * y[i] - centre[i]);
            cost += r[i] * r[i];
        }
        if (h) {
            double j[3 * kMaxParameters] = {};
            // Row i holds the derivatives of y[i]: rotation, translation, scale. The last column
            // is dropped for the rigid variant, and the copy below packs the rows to width n_, as
            // accumulate expects.
            const double rows[3][7] = {
                {0, u[2], -u[1], 1, 0, 0, u[0]}, {-u[2], 0, u[0], 0, 1, 0, u[1]}, {u[1], -u[0], 0, 0, 0, 1, u[2]}};
            for (int i = 0; i < 3; ++i)
                for (std::uint32_t a = 0; a < n_; ++a)
                    j[i * n_ + a] = p.weights[i] * rows[i][a];
            accumulate(j, r, 3, n_, h, g);
        }
    }
    for (std::uint32_t i = 0; i < counts_[1]; ++i)
        if (usable(sets_[1][i]))
            itemTerms(t, sets_[1][i], true, h, g, cost);
    return cost;
}

namespace {

// The refiner's normal equations of order n: H's upper triangle holds the
// latest linearisation and its lower triangle (with `diagonal`) the
// accepted one, kept for rejected steps; the gradients alternate between
// the accepted one (gi) and the trial.
struct PoseSystem {
    std::uint32_t n;
    double h[kMaxParameters * kMaxParameters], gradients[2][kMaxParameters], diagonal[kMaxParameters];
    double a[kMaxParameters * kMaxParameters], step[kMaxParameters];
    std::uint32_t gi = 0;

    // Both triangles share the diagonal, so mirroring alone cannot preserve it. It is saved here,
    // and solveDamped reads it from this copy, which is why restoreUpper need not put it back.
    void keepDiagonal()
    {
        for (std::uint32_t i = 0; i < n; ++i)
            diagonal[i] = h[i * n + i];
    }

    // The accepted linearisation into the lower triangle.
    void mirror()
    {
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = i + 1; j < n; ++j)
                h[j * n + i] = h[i * n + j];
    }

    // The accepted linearisation back into the upper triangle.
    void restoreUpper()
    {
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = i + 1; j < n; ++j)
                h[i * n + j] = h[j * n + i];
    }

    // Builds the damped matrix in `a`, leaving h intact for another try with a different lambda. A
    // diagonal element of 4 with lambda 0.5 becomes 4 * 1.5 + 0.5 = 6.5 at factor 1, and 4.5 at
    // factor 0. The right-hand side is the accepted gradient, already negated.
    void solveDamped(double lambda, double diagonalFactor)
    {
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = i; j < n; ++j)
                a[i * n + j] = a[j * n + i] = h[i * n + j];
        for (std::uint32_t i = 0; i < n; ++i)
            a[i * n + i] = diagonal[i] * (1.0 + lambda * diagonalFactor) + lambda;
        solveFactoredSystem(a, n, gradients[gi], step);
    }

    // Reads the buffer that is not accepted, so run must call it before it flips gi.
    double largestTrialGradient() const
    {
        double gmax = 0.0;
        for (std::uint32_t i = 0; i < n; ++i)
            gmax = std::max(gmax, std::fabs(gradients[1 - gi][i]));
        return gmax;
    }
};

// The damping limits relative to the largest diagonal element, where the
// parameters ask for them.
void relativeLambdas(const LevenbergMarquardtParams& lm, const PoseSystem& system, double& lambda, double& lambdaMax)
{
    if (lm.relativeMaximumLambda > 0.0 || (lm.relativeInitialLambda > 0.0 && lm.diagonalFactor == 0.0)) {
        double dmax = 0.0;
        for (std::uint32_t i = 0; i < system.n; ++i)
            dmax = std::max(dmax, system.h[i * system.n + i]);
        // The relative limit can raise the maximum but not lower it: with a largest element of 200
        // and a relative value of 10 the limit is at least 2000.
        if (lm.relativeMaximumLambda > 0.0)
            lambdaMax = std::max(lambdaMax, lm.relativeMaximumLambda * dmax);
        // With a nonzero diagonalFactor the damping already scales with the diagonal, so the
        // absolute starting value is kept.
        if (lm.relativeInitialLambda > 0.0 && lm.diagonalFactor == 0.0)
            lambda = lm.relativeInitialLambda * dmax;
    }
}

} // namespace

double PoseSetRefiner::run(Similarity3* transform, const AdjustedCamera* cameras, RayPointCorrespondence* set1,
                           std::uint32_t count1, RayPointCorrespondence* set2, std::uint32_t count2)
{
    cameras_ = cameras;
    sets_[0] = set1;
    sets_[1] = set2;
    counts_[0] = set1 ? count1 : 0;
    counts_[1] = set2 ? count2 : 0;
    // The sets must be normalised before the first evaluate, so that all costs compared later
    // refer to the same vectors.
    normalise(set1, counts_[0]);
    normalise(set2, counts_[1]);
    Similarity3 buffers[2] = {*transform, *transform};
    std::uint32_t current = 0;
    PoseSystem system;
    system.n = n_;
    double cost = evaluate(buffers[current], system.h, system.gradients[system.gi]);
    lm_.initialCost = cost;
    lm_.iterations = 0;
    lm_.acceptedSteps = 0;
    double lambda = lm_.initialLambda, lambdaMax = lm_.maximumLambda;
    // Needs the first linearisation in system.h, and so has to follow the evaluate above.
    relativeLambdas(lm_, system, lambda, lambdaMax);
    system.keepDiagonal();
    system.mirror();
    std::uint32_t stall = 0;
    bool lastNotWorse = false;
    for (;;) {
        system.solveDamped(lambda, lm_.diagonalFactor);
        const std::uint32_t previous = current;
        apply(buffers[previous], system.step, buffers[1 - previous]);
        current = 1 - previous;
        // This overwrites the upper triangle of h with the trial's matrix, while the accepted one
        // survives in the lower triangle and in `diagonal`.
        const double trial = evaluate(buffers[current], system.h, system.gradients[1 - system.gi]);
        const double gmax = system.largestTrialGradient();
        lastNotWorse = trial <= cost;
        double decrease;
        // A trial of equal cost is rejected here although lastNotWorse is true for it; a cost that
        // is not a number fails both tests.
        if (cost - trial > 0.0) {
            if (lambda > lm_.minimumLambda)
                lambda *= lm_.decreaseFactor;
            ++lm_.acceptedSteps;
            // The trial's matrix becomes the accepted one, and flipping gi does the same for its
            // gradient. The three calls belong together, or the next solve would mix two
            // linearisations.
            system.keepDiagonal();
            system.mirror();
            system.gi = 1 - system.gi;
            decrease = cost - trial;
            cost = trial;
        } else {
            current = previous;
            // Puts the accepted matrix back for the next solve, which differs from the last one by
            // its larger lambda.
            system.restoreUpper();
            lambda *= lm_.increaseFactor;
            decrease = stall >= 1 ? 0.5 * lm_.decreaseThreshold : lm_.decreaseThreshold;
        }
        ++lm_.iterations;
        if (lm_.iterations > lm_.maxIterations || lambda > lambdaMax || gmax < lm_.gradientThreshold)
            break;
        if (cost < lm_.costThreshold || decrease < lm_.decreaseThreshold) {
            if (++stall >= lm_.patience)
                break;
        } else {
            stall = 0;
        }
    }
    // One more step from the accepted transform, outside the iteration count. It is scored without
    // derivatives, as no further solve follows, and is kept unless it raises the cost.
    if (lastNotWorse) {
        system.solveDamped(lambda, lm_.diagonalFactor);
        apply(buffers[current], system.step, buffers[1 - current]);
        const double extra = evaluate(buffers[1 - current], nullptr, nullptr);
        if (extra <= cost) {
            cost = extra;
            current = 1 - current;
        }
    }
    std::memcpy(transform->rotation, buffers[current].rotation, sizeof(transform->rotation));
    std::memcpy(transform->translation, buffers[current].translation, sizeof(transform->translation));
    // A rigid run leaves the caller's scale as it was.
    if (n_ == 7)
        transform->scale = buffers[current].scale;
    // The full sum of squares, not half of it.
    lm_.finalCost = cost;
    return cost;
}

HRESULT createRigidPoseSetRefiner(IPoseSetRefiner** out, const ConstraintRecord* metric)
{
    return createObject<IPoseSetRefiner, PoseSetRefiner>(out, metric, false);
}

HRESULT createSimilarityPoseSetRefiner(IPoseSetRefiner** out, const ConstraintRecord* metric)
{
    return createObject<IPoseSetRefiner, PoseSetRefiner>(out, metric, true);
}

} // namespace vm
