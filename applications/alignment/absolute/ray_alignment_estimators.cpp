/*
 * Estimates a similarity, or only its scale about a fixed centre, by random sampling with robust
 * scoring. An entry point checks its arguments, stores list pointers and grouping in
 * RayEstimatorState, normalises records in place, and sizes the arrays through prepareRounds. It
 * then hands an adapter, RayRounds or ScaleRounds, to runSamplingRounds, which uses it to draw,
 * solve and score. Both adapters score through scoreSimilarityHypotheses, which adds to running
 * totals, so solvers must zero a slot's score and inlier count first. The state keeps raw pointers
 * to the caller's lists, which must stay valid during the call.
 */
#include "applications/alignment/absolute/ray_alignment_estimators.h"

#include "applications/alignment/absolute/absolute_sample_drawers.h"
#include "applications/alignment/absolute/generalized_pose_and_scale.h"
#include "applications/alignment/absolute/generalized_three_point.h"
#include "applications/alignment/twoview/sampling_rounds.h"
#include "applications/core/math/vector3_products.h"
#include "applications/numerics/correspondence_sampling.h"
#include "platform/runtime_random.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vm {
namespace {

// One more than a sample uses. With fewer records the ray estimators return S_FALSE before any
// round runs.
constexpr std::uint32_t kLeastRaySamples = 5;
constexpr std::uint32_t kLeastScaleSamples = 2;
constexpr std::uint32_t kRaySampleSize = 4;
// r = rand() at or above this picks group 2 when both groups can be sampled.
constexpr std::uint32_t kGroupTwoDraw = 16383;

// softScale sets how fast the cost of addRobustTerm saturates. For t = 3 the square is 9 and
// softScale about 45.58, so a residual exactly at the threshold costs 9 / 54.58 * 9, about 1.48,
// while a huge one approaches 9.
ThresholdSet makeThreshold(float t, std::uint32_t scoringCount)
{
    ThresholdSet s{};
    s.thresholdSq = t * t;
    s.softScale = 5.064281f * s.thresholdSq;
    s.threshold = t;
    s.scoringCount = scoringCount;
    s.pixelScaleA = 1.0;
    s.pixelScaleB = 1.0;
    return s;
}

bool validGrouping(const RayGrouping& g, const RayPointCorrespondence* sampleList, std::uint32_t sampleCount,
                   const RayPointCorrespondence* scoringList, std::uint32_t scoringCount)
{
    if ((!sampleList && sampleCount > 0) || (!scoringList && scoringCount > 0))
        return false;
    // The order matters: g1 <= scoringCount is tested before the unsigned subtraction, which would
    // otherwise wrap. With g1 = 10 and scoringCount = 8 the difference would be 4294967294 and
    // nearly any k2 would pass. drawSample also relies on g1 <= sampleCount for its own
    // subtraction.
    return g.g1 <= sampleCount && g.g1 <= scoringCount && g.k1 <= g.g1 && g.k2 <= scoringCount - g.g1;
}

// i is a position in the scoring list, not in the permutation. With g1 = 10, k1 = 3 and k2 = 2,
// records 0 to 2 and 10 to 11 use T2. The subtraction runs only for i >= g1, so it can't wrap.
bool usesSecondThreshold(const RayGrouping& g, std::uint32_t i) { return i < g.g1 ? i < g.k1 : i - g.g1 < g.k2; }

// The saturating cost of one squared residual F against threshold t;
// a non-finite F (a degenerate hypothesis) costs the most and is no inlier.
void addRobustTerm(const ThresholdSet& t, float F, double& cost, std::uint32_t& inliers)
{
    // Adding a NaN would turn the whole sum into NaN and make later cost comparisons meaningless,
    // so the limit of the cost curve is charged instead.
    if (!std::isfinite(F)) {
        cost += t.thresholdSq;
        return;
    }
    // F is already squared, so it is compared with the squared threshold. The test is strict: a
    // residual equal to the threshold is not an inlier, though it still adds its cost.
    if (t.thresholdSq > F)
        ++inliers;
    const float term = F / (F + t.softScale) * t.thresholdSq;
    cost += term;
}

void initialiseResult(SimilarityHypothesis& result, double scale)
{
    result.transform.rotation = Matrix3::identity();
    result.transform.translation = {0, 0, 0};
    result.transform.scale = scale;
    result.score = kUnscoredCost;
    result.inlierCount = 0;
}

// Thresholds, array sizes and the call-wide permutation.
HRESULT prepareRounds(RayEstimatorState& s)
{
    // Needs s.scoringCount to be set for the current call. The thresholds are rebuilt each time,
    // so changes to T1 or T2 take effect at the next call.
    s.first = makeThreshold(s.T1, s.scoringCount);
    s.second = makeThreshold(s.T2, s.scoringCount);
    HRESULT hr = s.hypotheses.setSize(s.hypothesesPerRound);
    if (SUCCEEDED(hr))
        hr = s.candidates.setSize(s.hypothesesPerRound);
    if (SUCCEEDED(hr))
        hr = s.order.setSize(s.scoringCount);
    if (FAILED(hr))
        return hr;
    // Done after setSize has succeeded, so that order has room for scoringCount indices. One
    // shuffle serves all rounds of the call.
    shuffleIndices(s.scoringCount, s.order.data());
    return S_OK;
}

// The shared round loop's view of a call's batch, permutation and caps.
SamplingRoundsSetup<SimilarityHypothesis> roundsSetup(RayEstimatorState& s)
{
    // Call this only after prepareRounds: the pointers are taken from arrays that setSize may have
    // reallocated.
    SamplingRoundsSetup<SimilarityHypothesis> setup;
    setup.batch = s.hypotheses.data();
    setup.scratch = s.candidates.data();
    setup.capacity = s.hypothesesPerRound;
    setup.permutation = s.order.data();
    setup.scoringCount = s.scoringCount;
    setup.blockSize = s.blockSize;
    setup.rounds = s.rounds;
    return setup;
}

using RaySolver = int (*)(const RayPointCorrespondence[4], SimilarityTransform&);
using RayDrawer = HRESULT (*)(RayPointCorrespondence[4], std::uint32_t[4], const RayPointCorrespondence*,
                              std::uint32_t);

// One sample solved into `slot`; a group-2 sample gives the transform from
// the ray frame into the point frame, which is inverted.
int solveRaySample(const RayGrouping& g, RaySolver solver, const RayPointCorrespondence sample[4],
                   const std::uint32_t indices[4], SimilarityHypothesis& slot)
{
    if (solver(sample, slot.transform) == 0)
        return 0;
    // The indices must already be list-wide, as drawSample leaves them. All four records come from
    // one group, so testing the first is enough.
    if (indices[0] >= g.g1) {
        SimilarityTransform inverse;
        invertSimilarity(slot.transform, inverse);
        slot.transform = inverse;
    }
    slot.sampleCount = kRaySampleSize;
    // Scoring adds block by block to these two fields, so a reused slot must start from zero.
    slot.score = 0.0;
    slot.inlierCount = 0;
    for (std::uint32_t i = 0; i < kRaySampleSize; ++i)
        slot.sample[i] = sample[i];
    return 1;
}

// The rigid and the similarity estimators as the round loop drives them: a
// sample comes from group 2 when group 1 is too small for one, or when both
// can be sampled and the generator's draw says so.
struct RayRounds {
    using Hypothesis = SimilarityHypothesis;

    RayEstimatorState& s;
    RaySolver solver;
    RayDrawer drawer;
    RayPointCorrespondence sample[kRaySampleSize]{};
    std::uint32_t indices[kRaySampleSize]{};

    bool drawSample()
    {
        const RayGrouping& g = s.grouping;
        const std::uint32_t groupTwo = s.sampleCount - g.g1;
        // Drawn even when the group is already decided by g1, so each attempt takes this one
        // number from the generator whatever the grouping.
        const std::uint32_t r = runtimeRand();
        const bool fromGroupTwo = g.g1 <= 4 || (r >= kGroupTwoDraw && groupTwo >= 4);
        const std::uint32_t base = fromGroupTwo ? g.g1 : 0;
        const std::uint32_t count = fromGroupTwo ? groupTwo : g.g1;
        if (FAILED(drawer(sample, indices, s.sampleList + base, count)))
            return false;
        // The drawer sees only the chosen group and numbers it from 0. Adding base turns that into
        // sample-list positions: with g1 = 10, a group-2 index of 3 becomes 13, which
        // solveRaySample then recognises as group 2.
        for (std::uint32_t& i : indices)
            i += base;
        return true;
    }

    std::uint32_t solveSample(SimilarityHypothesis* slots, std::uint32_t)
    {
        return std::uint32_t(solveRaySample(s.grouping, solver, sample, indices, slots[0]));
    }

    void scoreBlock(const std::uint32_t* listed, std::uint32_t listedCount, const std::uint32_t* items,
                    std::uint32_t count)
    {
        scoreRayHypotheses(s, s.hypotheses.data(), listed, listedCount, items, count);
    }
};

HRESULT estimateFromRays(RayEstimatorState& s, const RayGrouping& grouping, RayPointCorrespondence* sampleList,
                         std::uint32_t sampleCount, RayPointCorrespondence* scoringList, std::uint32_t scoringCount,
                         SimilarityHypothesis& result, bool similarity)
{
    if (!validGrouping(grouping, sampleList, sampleCount, scoringList, scoringCount))
        return E_INVALIDARG;
    if (similarity) {
        // Every W is checked before anything changes.
        for (std::uint32_t i = 0; i < sampleCount; ++i)
            if (sampleList[i].point[3] == 0.0)
                return E_FAIL;
    }
    s.grouping = grouping;
    s.scoringCount = scoringCount;
    s.sampleList = sampleList;
    s.sampleCount = sampleCount;
    s.scoringList = scoringList;
    // The angular cost takes a plain dot product as the cosine, which needs unit directions. This
    // and the loop below run before the sample-count test, so the lists are changed even when
    // S_FALSE is returned.
    for (std::uint32_t i = 0; i < scoringCount; ++i)
        normalize3(scoringList[i].direction);
    for (std::uint32_t i = 0; i < sampleCount; ++i) {
        double* X = sampleList[i].point;
        // A divisor of 1 leaves a point at infinity as it is. Its W stays 0, so it remains a pure
        // direction; only the rigid estimator gets here with such a record.
        const double W = X[3] == 0.0 ? 1.0 : X[3];
        X[0] /= W;
        X[1] /= W;
        X[2] /= W;
        if (X[3] != 0.0)
            X[3] = 1.0;
    }
    // Set before the early exits, so S_FALSE and a failed allocation also leave a defined result.
    initialiseResult(result, 1.0);
    if (sampleCount < kLeastRaySamples)
        return S_FALSE;
    const HRESULT hr = prepareRounds(s);
    if (FAILED(hr))
        return hr;
    const RaySolver solver = similarity ? solveSimilarityFromRays : solveRigidFromRays;
    const RayDrawer drawer = similarity ? drawSimilarityRaySample : drawRigidRaySample;
    RayRounds rounds{s, solver, drawer};
    return runSamplingRounds(rounds, roundsSetup(s), result);
}

Vector3 minus(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Skipped by the scale estimator: a point at infinity, or a camera index
// with no camera behind it.
bool unusableScaleRecord(const ScaleAlignmentSetup& setup, const RayPointCorrespondence& r)
{
    // The camera test also guards the array access in scoreProjectedHypotheses, whose residual
    // runs only for records that pass here.
    return r.point[3] == 0.0 || r.camera >= setup.cameraCount;
}

// The scoring loop of the ray estimators: each listed hypothesis maps the
// records' points (S X for the first group, S^-1 X for the rest) and adds the
// robust cost of `residual` (record, mapped point) on the record's
// threshold; records `skip` answers true for are left out.
template <class Skip, class Residual>
void scoreSimilarityHypotheses(const RayEstimatorState& s, SimilarityHypothesis* hypotheses,
                               const std::uint32_t* listed, std::uint32_t listedCount, const std::uint32_t* records,
                               std::uint32_t count, Skip skip, Residual residual)
{
    for (std::uint32_t h = 0; h < listedCount; ++h) {
        SimilarityHypothesis& hyp = hypotheses[listed[h]];
        const SimilarityTransform& S = hyp.transform;
        Matrix34 inverse;
        // Computed once per hypothesis and used for the group-2 records. It divides by the scale,
        // so the hypothesis must have a non-zero one.
        inverseSimilarityMatrix(S, inverse);
        double cost = 0.0;
        std::uint32_t inliers = 0;
        for (std::uint32_t n = 0; n < count; ++n) {
            const std::uint32_t i = records[n];
            const RayPointCorrespondence& r = s.scoringList[i];
            if (skip(r))
                continue;
            const double* X = r.point;
            const double W = X[3];
            Vector3 P;
            // The group follows from the record's own index i, not from the loop counter n,
            // because the records arrive in shuffled order.
            if (i < s.grouping.g1) {
                Vector3 rx;
                multiplyMatrix3Vector(S.rotation, {X[0], X[1], X[2]}, rx);
                // Translation is multiplied by W, so points not divided by W work too, and a point
                // at infinity (W = 0) is only rotated and scaled.
                P = {S.scale * rx.x + S.translation.x * W, S.scale * rx.y + S.translation.y * W,
                     S.scale * rx.z + S.translation.z * W};
            } else {
                P = transformPoint3x4(inverse, X);
            }
            const float E = residual(r, P);
            addRobustTerm(usesSecondThreshold(s.grouping, i) ? s.second : s.first, E, cost, inliers);
        }
        // Added rather than assigned: a hypothesis that survives several blocks collects its cost
        // over all of them.
        hyp.score += cost;
        hyp.inlierCount += inliers;
    }
}

void scoreProjectedHypotheses(const ScaleAlignmentEstimator& e, SimilarityHypothesis* hypotheses,
                              const std::uint32_t* listed, std::uint32_t listedCount, const std::uint32_t* records,
                              std::uint32_t count)
{
    scoreSimilarityHypotheses(
        e.state, hypotheses, listed, listedCount, records, count,
        [&](const RayPointCorrespondence& r) { return unusableScaleRecord(e.setup, r); },
        [&](const RayPointCorrespondence& r, const Vector3& P) {
            const double W = r.point[3];
            const AdjustedCamera& K = e.setup.cameras[r.camera];
            Vector3 c;
            multiplyMatrix3Vector(K.rotation, P, c);
            c = {c.x + K.translation.x * W, c.y + K.translation.y * W, c.z + K.translation.z * W};
            double z = c.z;
            // Closed-form inverse of the division model, with k1 in focal-length units. For c =
            // (1, 0, 2) and k1 = 0.75, q = 4 - 3 = 1, z becomes 3 and the distorted x is 2 / 3;
            // undistorting gives (2 / 3) / (1 + 0.75 * 4 / 9) = 0.5, which is c.x / c.z. With k1 =
            // 0 the sum is 2z and the formula reduces to the pinhole projection.
            const double q = z * z - 4.0 * K.intrinsics.k1 * (c.x * c.x + c.y * c.y);
            // The root takes the sign of z, so the two terms never cancel. When q <= 0 no real
            // distorted point exists beyond the limit q = 0, and z alone is kept, which continues
            // the value reached at that limit.
            if (q > 0.0)
                z += (z > 0.0 ? 1.0 : z < 0.0 ? -1.0 : 0.0) * std::sqrt(q);
            const double divisor = z == 0.0 ? 1.0 : z;
            const double f = K.intrinsics.focal;
            const double ex = (f * (2.0 * c.x / divisor) - r.imagePoint[0]) * K.residualScale;
            const double ey = (f * (2.0 * c.y / divisor) - r.imagePoint[1]) * K.residualScale;
            return static_cast<float>(ex * ex + ey * ey);
        });
}

// The scale estimator as the round loop drives it: one record per sample;
// a point at infinity gives no scale and spends the attempt.
struct ScaleRounds {
    using Hypothesis = SimilarityHypothesis;

    ScaleAlignmentEstimator& e;
    RayPointCorrespondence sample[1]{};
    std::uint32_t index[1]{};

    bool drawSample()
    {
        const RayEstimatorState& s = e.state;
        if (FAILED(drawScaleRaySample(sample, index, s.sampleList, s.sampleCount)))
            return false;
        // Must be tested here, since solveScaleAboutCamera replaces a zero W by 1 and would treat
        // the direction as a finite point.
        return sample[0].point[3] != 0.0;
    }

    std::uint32_t solveSample(SimilarityHypothesis* slots, std::uint32_t)
    {
        SimilarityHypothesis& slot = slots[0];
        if (solveScaleAboutCamera(e, sample[0], index[0], slot.transform) == 0)
            return 0;
        slot.score = 0.0;
        slot.inlierCount = 0;
        slot.sampleCount = 1;
        slot.sample[0] = sample[0];
        return 1;
    }

    void scoreBlock(const std::uint32_t* listed, std::uint32_t listedCount, const std::uint32_t* items,
                    std::uint32_t count)
    {
        scoreProjectedHypotheses(e, e.state.hypotheses.data(), listed, listedCount, items, count);
    }
};

} // namespace

void inverseSimilarityMatrix(const SimilarityTransform& s, Matrix34& out)
{
    // From y = s R x + t follows x = (1/s) R^T (y - t), given an orthonormal R and non-zero s.
    // With R the identity, s = 2 and t.x = 4, y.x = 6 gives 3 - 2 = 1, and 2 * 1 + 4 is 6 again.
    const double inverse = 1.0 / s.scale;
    const double* R = s.rotation.m;
    const Vector3& t = s.translation;
    for (int i = 0; i < 3; ++i) {
        // Row i of R^T is column i of R.
        out.m[4 * i + 0] = inverse * R[i];
        out.m[4 * i + 1] = inverse * R[3 + i];
        out.m[4 * i + 2] = inverse * R[6 + i];
        out.m[4 * i + 3] = -inverse * (R[i] * t.x + R[3 + i] * t.y + R[6 + i] * t.z);
    }
}

Vector3 transformPoint3x4(const Matrix34& m, const double p[4])
{
    const double* M = m.m;
    return {M[0] * p[0] + M[1] * p[1] + M[2] * p[2] + M[3] * p[3],
            M[4] * p[0] + M[5] * p[1] + M[6] * p[2] + M[7] * p[3],
            M[8] * p[0] + M[9] * p[1] + M[10] * p[2] + M[11] * p[3]};
}

void scoreRayHypotheses(const RayEstimatorState& s, SimilarityHypothesis* hypotheses, const std::uint32_t* listed,
                        std::uint32_t listedCount, const std::uint32_t* records, std::uint32_t count)
{
    scoreSimilarityHypotheses(
        s, hypotheses, listed, listedCount, records, count, [](const RayPointCorrespondence&) { return false; },
        [](const RayPointCorrespondence& r, const Vector3& p) {
            const double W = r.point[3];
            // The whole difference is scaled by W instead of dividing by it. A positive W cancels
            // in the cosine, so the scoring list needs no division, and W = 0 leaves just the
            // direction of the point.
            const Vector3 v = {p.x - r.origin.x * W, p.y - r.origin.y * W, p.z - r.origin.z * W};
            const double squared = dot3(v, v);
            // A point exactly at the ray origin has no direction. Length 1 avoids 0 / 0 and gives
            // E = 1, the same as a point at right angles to the ray.
            const double length = squared == 0.0 ? 1.0 : std::sqrt(squared);
            // E runs from 0 on the ray to 2 directly behind it. At 60 degrees it is 0.5 and 0.25
            // is returned, to be compared with the squared threshold.
            const double E = 1.0 - dot3(v, r.direction) / length;
            return static_cast<float>(E * E);
        });
}

HRESULT estimateRigidFromRays(RayAlignmentEstimator& estimator, const RayGrouping& grouping,
                              RayPointCorrespondence* sampleList, std::uint32_t sampleCount,
                              RayPointCorrespondence* scoringList, std::uint32_t scoringCount,
                              SimilarityHypothesis& result)
{
    return estimateFromRays(estimator.state, grouping, sampleList, sampleCount, scoringList, scoringCount, result,
                            false);
}

HRESULT estimateSimilarityFromRays(RayAlignmentEstimator& estimator, const RayGrouping& grouping,
                                   RayPointCorrespondence* sampleList, std::uint32_t sampleCount,
                                   RayPointCorrespondence* scoringList, std::uint32_t scoringCount,
                                   SimilarityHypothesis& result)
{
    return estimateFromRays(estimator.state, grouping, sampleList, sampleCount, scoringList, scoringCount, result,
                            true);
}

int solveScaleAboutCamera(const ScaleAlignmentEstimator& e, const RayPointCorrespondence& record, std::uint32_t index,
                          SimilarityTransform& out)
{
    // Reads the pose from e.setup, the grouping from e.state and both derived centres, so these
    // must be filled in first, as estimateScaleAboutCamera does.
    const Matrix3& Rp = *e.setup.rotation;
    const Vector3& tp = *e.setup.translation;
    const Vector3& C = *e.setup.centre;
    // The estimator divides only the scoring list by W, so a sample record may still carry another
    // W.
    const double W = record.point[3] == 0.0 ? 1.0 : record.point[3];
    const Vector3 X = {record.point[0] / W, record.point[1] / W, record.point[2] / W};
    const Vector3& d = record.direction;
    const double dd = dot3(d, d);
    double m;
    if (index < e.state.grouping.g1) {
        // The point C' + m u nearest the ray line o + mu d.
        Vector3 rx;
        multiplyMatrix3Vector(Rp, X, rx);
        const Vector3 u = minus(rx, e.rotatedCentre);
        const Vector3 o = minus(record.origin, e.movedCentre);
        const double du = dot3(d, u);
        // This equals |d x u|^2. It is zero when the point lies at C, or when u is parallel to the
        // ray, where m can't be told from movement along the ray.
        const double denominator = dd * dot3(u, u) - du * du;
        if (denominator == 0.0)
            return 0;
        // Least-squares solution for m with mu eliminated. For d = (0, 1, 0), u = (1, 0, 0) and o
        // = (3, 5, 0) it gives (3 - 0) / 1 = 3, and the ray does pass through 3u.
        m = (dd * dot3(u, o) - dot3(d, o) * du) / denominator;
    } else {
        // The ray lies in the point frame: w = R_p^T (X - t_p) - C should
        // be m (o - C + nu d), the ray scaled by m about C.
        Vector3 w;
        rotate3ByMatrix(minus(X, tp), Rp, w);
        w = minus(w, C);
        const Vector3 o = minus(record.origin, C);
        const double dOrigin = dot3(d, o);
        // Treating m nu as a single unknown keeps the problem linear. The value is zero when the
        // ray's line passes through C, since scaling about C then leaves that line unchanged.
        const double denominator = dd * dot3(o, o) - dOrigin * dOrigin;
        if (denominator == 0.0)
            return 0;
        // For o = (1, 0, 0), d = (0, 1, 0) and w = (2, 7, 0) this gives m = 2. The range test that
        // follows is written as a negated conjunction so that a NaN, which fails every comparison,
        // is rejected as well.
        m = (dd * dot3(w, o) - dot3(d, w) * dOrigin) / denominator;
    }
    // A zero, negative or non-finite scale is no hypothesis.
    if (!(m > 0.0 && m < std::numeric_limits<double>::infinity()))
        return 0;
    out.rotation = Rp;
    out.scale = m;
    // Chosen so that C lands on C' for every m. With rotatedCentre.x = 10, tp.x = 1 and m = 2 the
    // translation is -9, and 2 * 10 - 9 = 11 = 10 + 1.
    out.translation = {(1.0 - m) * e.rotatedCentre.x + tp.x, (1.0 - m) * e.rotatedCentre.y + tp.y,
                       (1.0 - m) * e.rotatedCentre.z + tp.z};
    return 1;
}

HRESULT estimateScaleAboutCamera(ScaleAlignmentEstimator& e, const ScaleAlignmentSetup& setup,
                                 RayPointCorrespondence* sampleList, std::uint32_t sampleCount,
                                 RayPointCorrespondence* scoringList, std::uint32_t scoringCount,
                                 SimilarityHypothesis& result)
{
    // Null cameras are accepted when cameraCount is 0; scoring then skips every record.
    if (!validGrouping(setup.grouping, sampleList, sampleCount, scoringList, scoringCount) || !setup.rotation ||
        !setup.translation || !setup.centre || (!setup.cameras && setup.cameraCount > 0))
        return E_INVALIDARG;
    RayEstimatorState& s = e.state;
    s.grouping = setup.grouping;
    s.scoringCount = scoringCount;
    s.sampleList = sampleList;
    s.sampleCount = sampleCount;
    s.scoringList = scoringList;
    // Copies the pointers, not what they point to, so the cameras, rotation, translation and
    // centre must outlive the rounds.
    e.setup = setup;
    for (std::uint32_t i = 0; i < scoringCount; ++i) {
        double* X = scoringList[i].point;
        if (X[3] == 0.0)
            continue; // stays unused: see unusableScaleRecord
        X[0] /= X[3];
        X[1] /= X[3];
        X[2] /= X[3];
        X[3] = 1.0;
    }
    // Both centres depend only on the fixed pose, so they are computed once here, before the first
    // sample is solved.
    multiplyMatrix3Vector(*setup.rotation, *setup.centre, e.rotatedCentre);
    e.movedCentre = {e.rotatedCentre.x + setup.translation->x, e.rotatedCentre.y + setup.translation->y,
                     e.rotatedCentre.z + setup.translation->z};
    // The solver accepts only m > 0, so a scale of -1 can't be mistaken for an estimate.
    initialiseResult(result, -1.0);
    if (sampleCount < kLeastScaleSamples)
        return S_FALSE;
    const HRESULT hr = prepareRounds(s);
    if (FAILED(hr))
        return hr;
    ScaleRounds rounds{e};
    return runSamplingRounds(rounds, roundsSetup(s), result);
}

} // namespace vm
