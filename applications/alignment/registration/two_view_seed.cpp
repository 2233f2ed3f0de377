/*
 * Finds starting poses for the two cameras of an image pair, or refuses the pair with a code. It
 * triangulates the correspondences between copies of the working cameras, picks one of four camera
 * placements that explain the same image points, drops the points that speak against it, adjusts
 * what is left and judges the result. Trusted correspondences come first in the arrays and stay
 * there, so an index below `trusted` is what marks them. A refusal is reported as S_OK with a
 * non-zero code, a failing HRESULT being kept for errors. The triangulated points live in the
 * workspace's point buffer and serve only this decision; the caller gets the poses, the intrinsics
 * and a count.
 */
#include "applications/alignment/registration/two_view_seed.h"

#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/registration/camera_priors.h"
#include "applications/alignment/registration/new_image_refinement.h"
#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/alignment/twoview/distorted_homography.h"
#include "applications/imaging/lens/lens_projection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vm {
namespace {

double component(const Vector3& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;
// One bit per hypothesis in a point's track flags: bit k is set when the point supports hypothesis
// k, k from 0 to 3.
constexpr std::uint32_t kHypothesisMask = 0xF;
// The parallax score's divisor: 1 - 0.9999.
constexpr float kParallaxUnit = 1.0f - 0.9999f;

Matrix4 identity4()
{
    Matrix4 m{};
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1.0;
    return m;
}

// Determinant of the left 3x3 block. Its sign tells a rotation (positive) from a reflection
// (negative).
double det3(const Matrix34& p)
{
    return p(0, 0) * (p(1, 1) * p(2, 2) - p(1, 2) * p(2, 1)) - p(0, 1) * (p(1, 0) * p(2, 2) - p(1, 2) * p(2, 0)) +
           p(0, 2) * (p(1, 0) * p(2, 1) - p(1, 1) * p(2, 0));
}

// Replaces only the pose; lens, scale and the remaining fields keep what the camera already holds.
void poseToCamera(const Matrix34& pose, AdjustedCamera& camera)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            camera.rotation(i, j) = pose(i, j);
    camera.translation = {pose(0, 3), pose(1, 3), pose(2, 3)};
}

// `in` and `out` must be different arrays, because `in` is still read after the first element of
// `out` is written.
void mapPoint(const Matrix4& m, const double in[4], double out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = m(i, 0) * in[0] + m(i, 1) * in[1] + m(i, 2) * in[2] + m(i, 3) * in[3];
}

// Depth of a homogeneous point in a camera, divided by its w.
double depthOf(const AdjustedCamera& c, const double x[4])
{
    const double z = c.rotation(2, 0) * x[0] + c.rotation(2, 1) * x[1] + c.rotation(2, 2) * x[2] +
                     c.translation.z * x[3];
    // Dividing by w makes the sign independent of the point's scale: with a zero translation, (0,
    // 0, 4, -1) is the point at z = -4 and yields -4, although its raw z is positive. The caller
    // has to rule out w = 0 first.
    return z / x[3];
}

// The ray is multiplied by the transposed rotation, which takes it from camera to world axes, so
// rays of two cameras can be compared directly. A zero ray stays zero instead of being divided by
// zero.
void unitWorldRay(const AdjustedCamera& c, float x, float y, double out[3])
{
    double ray[3];
    divisionRay(c.intrinsics, x, y, ray);
    for (int i = 0; i < 3; ++i)
        out[i] = c.rotation(0, i) * ray[0] + c.rotation(1, i) * ray[1] + c.rotation(2, i) * ray[2];
    double n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (n == 0.0)
        n = 1.0;
    for (int i = 0; i < 3; ++i)
        out[i] /= n;
}

// The squared error of a point in one camera with the division model and
// focal only; the point is turned to the front first.
double divisionError(const AdjustedCamera& c, const double x[4], float u, float v)
{
    double p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = c.rotation(i, 0) * x[0] + c.rotation(i, 1) * x[1] + c.rotation(i, 2) * x[2] +
               component(c.translation, i) * x[3];
    // Before a hypothesis is chosen a point may well lie behind a camera. Flipping the sign leaves
    // its projection where it was, so the error measures only the image distance and the depth
    // test is left to tallyHypotheses.
    if (p[2] < 0.0)
        for (double& q : p)
            q = -q;
    double uv[2];
    projectDivisionFocal(c.intrinsics, p, uv);
    const double w2 = c.residualScale * c.residualScale;
    return w2 * ((uv[0] - u) * (uv[0] - u) + (uv[1] - v) * (uv[1] - v));
}

// Support of one hypothesis. The trusted members cover the subset of points with an index below
// `trusted`, and the scores add up parallax gains, each below 1, so a score cannot exceed its
// count.
struct HypothesisTally {
    std::uint32_t counted = 0;
    std::uint32_t fits = 0;
    std::uint32_t trustedCounted = 0;
    std::uint32_t trustedFits = 0;
    float score = 0.0f;
    float trustedScore = 0.0f;
};

} // namespace

// Builds two transforms that leave camera a as it is and change camera b. With m, b keeps its
// centre and is turned by 180 degrees about the baseline; with n, b keeps its rotation and its
// centre is mirrored through a's centre. Both are their own inverse. For centres (0,0,0) and
// (1,0,0), v is (2,0,0) and r is -1, so m sends (0,0,5,1) to (0,0,5,-1), the point at z = -5.
void reflectionPairTransform(const AdjustedCamera& a, const Vector3& p, const AdjustedCamera& b, const Vector3& q,
                             Matrix4& m, Matrix4& n)
{
    double ca[3], cb[3];
    for (int i = 0; i < 3; ++i) {
        // The camera centre, minus the transposed rotation times the translation.
        ca[i] = -(a.rotation(0, i) * p.x + a.rotation(1, i) * p.y + a.rotation(2, i) * p.z);
        cb[i] = -(b.rotation(0, i) * q.x + b.rotation(1, i) * q.y + b.rotation(2, i) * q.z);
    }
    const double d[3] = {cb[0] - ca[0], cb[1] - ca[1], cb[2] - ca[2]};
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // With coinciding centres there is no baseline: s = 0 makes v zero and r = -1, and m then
    // comes out equal to n rather than full of infinities.
    const double s = len2 == 0.0 ? 0.0 : 1.0 / len2;
    const double v[3] = {2.0 * s * d[0], 2.0 * s * d[1], 2.0 * s * d[2]};
    // This value of r makes m times m the identity, which lets buildHypotheses use the same matrix
    // for cameras and points.
    const double r = -(ca[0] * v[0] + ca[1] * v[1] + ca[2] * v[2]) - 1.0;
    m = Matrix4{};
    n = Matrix4{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = (i == j ? 1.0 : 0.0) + ca[i] * v[j];
            n(i, j) = i == j ? 1.0 : 0.0;
        }
        m(i, 3) = (r - 1.0) * ca[i];
        m(3, i) = v[i];
        n(i, 3) = -2.0 * ca[i];
    }
    m(3, 3) = r;
    n(3, 3) = -1.0;
}

double transformPose(const AdjustedCamera& block, const Matrix4& m, Matrix34& out)
{
    Matrix34 pose{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            pose(i, j) = block.rotation(i, j);
        pose(i, 3) = component(block.translation, i);
    }
    multiplyMatrix34By4(pose, m, out);
    // A negative determinant means the product holds a reflection, as it does for the second
    // camera under m. A projection matrix is defined only up to scale, so negating all twelve
    // entries gives a proper rotation with the same image.
    if (det3(out) < 0.0) {
        for (double& value : out.m)
            value = -value;
        return -out(1, 3);
    }
    return 0.0;
}

void orderSeedHypotheses(const float scores[4], std::uint32_t* best, std::uint32_t* second)
{
    // Strict comparisons let the lower index win a tie. Scores {5, 9, 7, 1} give best 1 and second
    // 2: 9 pushes 0 into second place, then 7 beats 5. When no other score is above zero, second
    // stays equal to best at 0, which chooseHypothesis reads as having no rival.
    std::uint32_t b = 0, s = 0;
    float bs = scores[0], ss = 0.0f;
    for (std::uint32_t k = 1; k < 4; ++k) {
        if (scores[k] > bs) {
            s = b, ss = bs;
            b = k, bs = scores[k];
        } else if (scores[k] > ss) {
            s = k, ss = scores[k];
        }
    }
    *best = b;
    *second = s;
}

// The names do not line up on both sides. `settings.minInliers` becomes the floor for the parallax
// score, not for a count, while `controlBonus` becomes `minInliers` here and is also the floor for
// well-fitting points in decideSeed.
SeedThresholds seedThresholdsOf(const AlignmentSettings& settings)
{
    SeedThresholds t;
    t.squaredError = settings.squaredError;
    t.minScore = settings.minInliers;
    t.growthFloor = static_cast<std::int32_t>(settings.startGrowthFloor);
    t.minInliers = settings.controlBonus;
    t.planarShare = settings.seedRatio;
    t.margin = settings.seedHypothesisMargin;
    return t;
}

namespace {

// The four hypotheses: the cameras of each, and the transform taking the
// points to it.
struct SeedHypotheses {
    Matrix4 pointTransform[4];
    AdjustedCamera cameras[4][2];
};

// 1. The four hypotheses: camera transforms and point transforms.
void buildHypotheses(const AdjustedCamera cameras[2], SeedHypotheses& out)
{
    Matrix4 t1, t2;
    reflectionPairTransform(cameras[0], cameras[0].translation, cameras[1], cameras[1].translation, t1, t2);
    Matrix4 cameraTransform[4];
    Matrix4* pointTransform = out.pointTransform;
    cameraTransform[0] = pointTransform[0] = identity4();
    cameraTransform[1] = pointTransform[1] = t1;
    cameraTransform[2] = pointTransform[2] = t2;
    // A point must move by the inverse of its camera's transform for the projection to stay the
    // same. t1 and t2 are their own inverses, so the inverse of t1 t2 is t2 t1, hence the swapped
    // order on the next line.
    multiplyMatrix4(t1, t2, cameraTransform[3]);
    multiplyMatrix4(t2, t1, pointTransform[3]);
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 2; ++c) {
            out.cameras[k][c] = cameras[c];
            // Hypothesis 0 is the input itself, so its cameras are copied without a trip through
            // the matrices.
            if (k == 0)
                continue;
            Matrix34 pose;
            transformPose(cameras[c], cameraTransform[k], pose);
            poseToCamera(pose, out.cameras[k][c]);
        }
    }
}

// 2-3. Per point: the homography fit and the support of each hypothesis; a
// point's track flags mark the hypotheses it supports.
void tallyHypotheses(const AdjustedCamera cameras[2], const Matrix3& homography, const SeedHypotheses& hypotheses,
                     std::uint32_t trusted, std::uint32_t n, PointTrack* tracks, const AdjustedPoint* points,
                     const PointCorrespondence* correspondences, const float* maxErrors, float maxError,
                     const SeedThresholds& thresholds, HypothesisTally tally[4])
{
    // The homography's inverse (zero when singular: nothing fits).
    Matrix3 inverse{};
    invertMatrix3(homography, inverse);

    const float wA2 = static_cast<float>(cameras[0].residualScale * cameras[0].residualScale);
    const float wB2 = static_cast<float>(cameras[1].residualScale * cameras[1].residualScale);
    for (std::uint32_t i = 0; i < n; ++i) {
        // The bits are cleared before the error test, so a point skipped there supports no
        // hypothesis and is later dropped unless it is trusted.
        tracks[i].flags &= ~kHypothesisMask;
        // One error per point serves all four hypotheses, since cameras and points change together
        // and the image positions stay put. Written as a negated comparison, the test also skips
        // NaN.
        if (!(maxErrors[i] < maxError))
            continue;
        const PointCorrespondence& c = correspondences[i];
        // Tested once per point, as the homography does not depend on the hypothesis. Many fits
        // among the counted points mean a plane explains the pair.
        const bool fits = divisionTransferErrorOwnLens(homography, inverse, cameras[0].intrinsics,
                                                       cameras[1].intrinsics, c, wA2, wB2) < thresholds.squaredError;
        const bool isTrusted = i < trusted;
        for (std::uint32_t k = 0; k < 4; ++k) {
            const AdjustedCamera* hypothesis = hypotheses.cameras[k];
            double dA[3], dB[3];
            unitWorldRay(hypothesis[0], c.x1, c.y1, dA);
            unitWorldRay(hypothesis[1], c.x2, c.y2, dB);
            // This is the squared cosine of half the angle between the rays, from 0 to 1: parallel
            // rays give 1, rays 0.02 radians apart about 0.9999.
            const float cosine = static_cast<float>((1.0 + dA[0] * dB[0] + dA[1] * dB[1] + dA[2] * dB[2]) * 0.5);
            HypothesisTally& h = tally[k];
            // Nearly parallel rays give no reliable depth, so such a point skips the depth test
            // and is counted without adding to the score. Hypotheses 0 and 2 share their
            // rotations, as do 1 and 3, so only points with enough parallax can tell them apart.
            if (cosine < kSeedParallaxCosine) {
                double x[4];
                mapPoint(hypotheses.pointTransform[k], points[i].coordinates, x);
                // The test for w = 0 must come first, because depthOf divides by it. A point
                // behind either camera is neither counted nor marked for this hypothesis.
                if (x[3] == 0.0 || !(depthOf(hypothesis[0], x) > 0.0) || !(depthOf(hypothesis[1], x) > 0.0))
                    continue;
                const float v = (kSeedParallaxCosine - cosine) / kParallaxUnit;
                const float v2 = v * v;
                // The gain rises with parallax but stays below 1, so a few wide-angle points
                // cannot outweigh the rest: v = 1 gives 0.5, v = 3 gives 0.9.
                const float gain = v2 / (v2 + 1.0f);
                h.score += gain;
                if (isTrusted)
                    h.trustedScore += gain;
            }
            ++h.counted;
            if (isTrusted)
                ++h.trustedCounted;
            if (fits) {
                ++h.fits;
                if (isTrusted)
                    ++h.trustedFits;
            }
            tracks[i].flags |= 1u << k;
        }
    }
}

// 4-6. Order and thresholds, then planar, too small a share, too small a
// margin. Returns 0 with the chosen hypothesis in best, else the refusal's
// code.
std::int32_t chooseHypothesis(const HypothesisTally tally[4], std::uint32_t n, std::uint32_t trusted, float minShare,
                              const SeedThresholds& thresholds, std::uint32_t& best)
{
    float scores[4];
    for (int k = 0; k < 4; ++k)
        scores[k] = tally[k].score;
    std::uint32_t second = 0;
    best = 0;
    orderSeedHypotheses(scores, &best, &second);
    float bestScore = scores[best], secondScore = scores[second];
    auto share = [](std::uint32_t a, std::uint32_t b) { return b == 0 ? 0.0f : float(a) / float(b); };
    float q = share(tally[best].counted, n);
    float f = share(tally[best].fits, tally[best].counted);
    const bool weak = bestScore < float(thresholds.minScore) || bestScore < float(thresholds.growthFloor) ||
                      bestScore < float(thresholds.minInliers);
    // With fewer than 10 trusted points a weak score ends the attempt. With 10 or more the choice
    // is made again from the trusted points alone, and no score floor is applied to that second
    // result.
    if (trusted < 10) {
        if (bestScore < float(thresholds.minScore))
            return kSeedRefused;
        if (weak)
            return kSeedTooFewInliers;
    } else if (weak) {
        for (int k = 0; k < 4; ++k)
            scores[k] = tally[k].trustedScore;
        orderSeedHypotheses(scores, &best, &second);
        bestScore = scores[best];
        secondScore = scores[second];
        q = share(tally[best].trustedCounted, trusted);
        f = share(tally[best].trustedFits, tally[best].trustedCounted);
    }

    // With 100 points, 80 counted and 60 of those fitting the homography, f is 0.75 and q is 0.8.
    // The planar test comes first, so a pair failing both is reported as planar.
    if (f > thresholds.planarShare)
        return kSeedPlanar;
    if (q < minShare)
        return kSeedRefused;
    // The margin is relative to the best score: 50 against 45 gives 0.1. It is skipped when there
    // is no distinct rival or the best score is zero, which would divide by zero.
    if (second != best && bestScore > 0.0f && (bestScore - secondScore) / bestScore < thresholds.margin)
        return kSeedRefused;
    return 0;
}

// 7. Apply the best hypothesis and drop the points against it; returns the
// number of points kept.
std::uint32_t applyHypothesis(AdjustedCamera cameras[2], const SeedHypotheses& hypotheses, std::uint32_t best,
                              std::uint32_t trusted, std::uint32_t n, PointTrack* tracks, AdjustedPoint* points)
{
    // Cameras and points must be changed together; moving only one of them would break the
    // projections. Hypothesis 0 needs no change.
    if (best != 0) {
        cameras[0] = hypotheses.cameras[best][0];
        cameras[1] = hypotheses.cameras[best][1];
        for (std::uint32_t i = 0; i < n; ++i) {
            double x[4];
            mapPoint(hypotheses.pointTransform[best], points[i].coordinates, x);
            std::memcpy(points[i].coordinates, x, sizeof x);
        }
    }
    std::uint32_t kept = n;
    // Starting at `trusted` keeps the trusted points even when they lack the bit. A dropped point
    // is replaced by the last one and i stays put, so the newcomer is tested too. With 5 points, 2
    // trusted and point 2 failing, the order becomes 0, 1, 4, 3. Correspondences and largest
    // errors are not moved and no longer match the points by index.
    for (std::uint32_t i = trusted; i < kept;) {
        if (tracks[i].flags & (1u << best)) {
            ++i;
            continue;
        }
        --kept;
        if (i != kept) {
            tracks[i] = tracks[kept];
            points[i] = points[kept];
        }
    }
    for (std::uint32_t i = 0; i < kept; ++i)
        tracks[i].flags = 0;
    return kept;
}

} // namespace

HRESULT resolveTwoViewHypotheses(AdjustedCamera cameras[2], const Matrix3& homography, std::uint32_t trusted,
                                 PointTrack* tracks, AdjustedPoint* points, const PointCorrespondence* correspondences,
                                 const float* maxErrors, float minShare, float maxError,
                                 const SeedThresholds& thresholds, std::uint32_t* count, std::int32_t* code)
{
    if (!cameras || !count || !code || (*count && (!tracks || !points || !correspondences || !maxErrors)))
        return E_POINTER;
    const std::uint32_t n = *count;
    if (trusted > n)
        return E_INVALIDARG;

    SeedHypotheses hypotheses;
    buildHypotheses(cameras, hypotheses);
    HypothesisTally tally[4];
    tallyHypotheses(cameras, homography, hypotheses, trusted, n, tracks, points, correspondences, maxErrors, maxError,
                    thresholds, tally);
    std::uint32_t best = 0;
    const std::int32_t refused = chooseHypothesis(tally, n, trusted, minShare, thresholds, best);
    // On a refusal the cameras, the points and `*count` are as the caller passed them, but the
    // track flags already hold the hypothesis bits.
    if (refused != 0) {
        *code = refused;
        return S_OK;
    }
    *count = applyHypothesis(cameras, hypotheses, best, trusted, n, tracks, points);
    *code = 0;
    return S_OK;
}

namespace {

// The seed's scratch in the workspace's point buffer.
struct SeedScratch {
    // Points, tracks and largest errors have one entry per correspondence; observations have two,
    // at 2i for the first camera and 2i + 1 for the second. The pointers hold only until the
    // buffer is reallocated or freed.
    AdjustedPoint* points;
    PointTrack* tracks;
    ImageObservation* observations;
    float* maxErrors; // the larger of the two errors of each point
};

// 1. Scratch: tracks, points, observations, largest errors.
HRESULT layOutSeedScratch(BundleAdjustmentWorkspace& workspace, std::uint64_t n, SeedScratch& scratch)
{
    const std::uint64_t bytes = n * (sizeof(PointTrack) + sizeof(AdjustedPoint) + 2 * sizeof(ImageObservation) +
                                     sizeof(float));
    if (workspace.pointBuffer.size() < bytes)
        VM_RETURN_IF_FAILED(workspace.pointBuffer.reallocate(bytes));
    // The arrays lie back to back, with the floats last so that an odd number of them cannot
    // misalign an array behind them.
    std::uint8_t* base = workspace.pointBuffer.data();
    scratch.points = reinterpret_cast<AdjustedPoint*>(base);
    scratch.tracks = reinterpret_cast<PointTrack*>(base + n * sizeof(AdjustedPoint));
    scratch.observations = reinterpret_cast<ImageObservation*>(base + n * (sizeof(AdjustedPoint) + sizeof(PointTrack)));
    scratch.maxErrors = reinterpret_cast<float*>(
        base + n * (sizeof(AdjustedPoint) + sizeof(PointTrack) + 2 * sizeof(ImageObservation)));
    return S_OK;
}

// 2. The working cameras, out of their rigs and groups.
void prepareSeedCameras(AdjustedCamera cameras[2], const AlignmentSettings& settings)
{
    for (int k = 0; k < 2; ++k) {
        AdjustedCamera& c = cameras[k];
        // These are copies, so unlinking them leaves the images' own working blocks attached to
        // their rigs and groups.
        c.rigLink = nullptr;
        c.sensorPose = nullptr;
        c.sensorBlockId = 0;
        c.focalBlockId = c.principalPointBlockId = c.aspectBlockId = c.skewBlockId = c.distortionBlockId = kNoGroup;
        if (!c.modelType)
            c.modelType = settings.imageModelType;
    }
}

// 3. Triangulate every correspondence between the working cameras.
void triangulateSeedPoints(const BundleAdjustmentWorkspace& workspace, const AdjustedCamera cameras[2],
                           std::uint32_t trusted, std::uint32_t total, const PointCorrespondence* correspondences,
                           const SeedScratch& scratch)
{
    TwoViewRecord frame;
    setUpTwoView(frame, cameras[0], cameras[1]);
    for (std::uint32_t i = 0; i < total; ++i) {
        const PointCorrespondence& c = correspondences[i];
        double r1[3], r2[3];
        divisionRay(cameras[0].intrinsics, c.x1, c.y1, r1);
        divisionRay(cameras[1].intrinsics, c.x2, c.y2, r2);
        // The rays are scaled to z = 1 for the triangulation; a ray with z = 0 is left unscaled to
        // avoid the division.
        double x1[2] = {r1[0] / (r1[2] == 0.0 ? 1.0 : r1[2]), r1[1] / (r1[2] == 0.0 ? 1.0 : r1[2])};
        double x2[2] = {r2[0] / (r2[2] == 0.0 ? 1.0 : r2[2]), r2[1] / (r2[2] == 0.0 ? 1.0 : r2[2])};
        double local[4];
        triangulateCorrected(frame, x1, x2, local);
        AdjustedPoint& p = scratch.points[i];
        p = AdjustedPoint{};
        p.pointWeight = 1.0f;
        // The triangulated point is relative to the first camera, so it has to be brought to world
        // coordinates before either error is measured.
        twoViewPointToWorld(cameras[0], local, p.coordinates);
        const double eA = divisionError(cameras[0], p.coordinates, c.x1, c.y1);
        const double eB = divisionError(cameras[1], p.coordinates, c.x2, c.y2);
        const double worst = std::max(eA, eB);
        scratch.maxErrors[i] = std::isnan(worst) ? std::numeric_limits<float>::infinity() : static_cast<float>(worst);

        PointTrack& t = scratch.tracks[i];
        t = PointTrack{};
        t.observationCount = 2;
        t.firstObservation = 2 * i;
        // Untrusted points get a quarter of the weight and the tie loss instead of the control
        // loss. The track stores a pointer to the workspace's loss record, so the workspace must
        // outlive the adjustment.
        t.pointFactor = i < trusted ? 1.0f : 0.25f;
        t.metricRecord = i < trusted ? &workspace.controlLoss : &workspace.tieLoss;
        const FeatureMatch* match = reinterpret_cast<const FeatureMatch*>(c.reference);
        ImageObservation& oA = scratch.observations[2 * i];
        ImageObservation& oB = scratch.observations[2 * i + 1];
        oA = ImageObservation{};
        oB = ImageObservation{};
        oA.cameraIndex = 0;
        oB.cameraIndex = 1;
        oA.depthIndex = match ? match->first : kNoObservation;
        oB.depthIndex = match ? match->second : kNoObservation;
        oA.x = c.x1, oA.y = c.y1;
        oB.x = c.x2, oB.y = c.y2;
    }
}

// Observations follow their points' new places.
void followKeptPoints(const SeedScratch& scratch, std::uint32_t h)
{
    // applyHypothesis moves tracks but not observations, and `firstObservation` still names the
    // old place. In its example slot 2 holds former point 4, so observations 8 and 9 are copied to
    // 4 and 5. Moved points come from beyond the kept range, so no source is overwritten before it
    // is read.
    for (std::uint32_t i = 0; i < h; ++i) {
        const std::uint32_t from = scratch.tracks[i].firstObservation;
        if (from != 2 * i) {
            scratch.observations[2 * i] = scratch.observations[from];
            scratch.observations[2 * i + 1] = scratch.observations[from + 1];
            scratch.tracks[i].firstObservation = 2 * i;
        }
    }
}

// 5. Adjust both cameras and the kept points.
HRESULT adjustSeedPair(BundleAdjustmentWorkspace& workspace, SfmCamera& imageA, SfmCamera& imageB,
                       AdjustedCamera cameras[2], const SeedScratch& scratch, std::uint32_t h)
{
    const AlignmentSettings& settings = *workspace.settings;
    IBundleAdjuster* adjuster = workspace.adjuster.get();
    configureSolverForObservations(adjuster, 2 * h, settings.maxError);
    adjuster->removeResidualBlocks(0xFFFFFFFFu);
    // A negative setting is raised to 0 before the cast; -1 would otherwise become 4294967295
    // iterations.
    adjuster->setMaxIterations(static_cast<std::uint32_t>(std::max(settings.seedRefineIterations, 0)));
    // Each kept point is seen once by each image, hence h per image and 2h for the whole problem.
    // These counts stay on the images even if the seed is refused afterwards.
    imageA.problemObservationCount = h;
    imageB.problemObservationCount = h;
    VM_RETURN_IF_FAILED(addImageFocalPrior(adjuster, cameras[0], imageA, 0, false, h, settings.maxError, 1.0f));
    VM_RETURN_IF_FAILED(addImageFocalPrior(adjuster, cameras[1], imageB, 1, false, h, settings.maxError, 1.0f));
    VM_RETURN_IF_FAILED(
        adjuster->setProblem(cameras, 2, scratch.observations, 2 * h, scratch.tracks, scratch.points, h));
    VM_RETURN_IF_FAILED(validateAdjustmentProblem(cameras, 2, scratch.tracks, scratch.observations, 2 * h, h));
    return adjuster->run(nullptr);
}

// 6. Decide: 0 for an accepted seed, else the refusal's code.
std::int32_t decideSeed(const AlignmentSettings& settings, std::uint32_t trusted, const AdjustedCamera cameras[2],
                        const SeedScratch& scratch, std::uint32_t h)
{
    // Ten or more trusted correspondences accept the adjusted seed without measuring its errors.
    if (trusted >= 10)
        return 0;
    std::uint32_t good = 0;
    for (std::uint32_t i = 0; i < h; ++i) {
        // A point is good only if its larger error, over both images, is within the limit. Reading
        // observations at 2i relies on followKeptPoints having run.
        const float e = std::max(
            observationError(cameras[0], scratch.observations[2 * i], scratch.points[i].coordinates),
            observationError(cameras[1], scratch.observations[2 * i + 1], scratch.points[i].coordinates));
        if (e <= settings.squaredError)
            ++good;
    }
    const float ratio = h == 0 ? 0.0f : float(good) / float(h);
    // The count is checked before the share: 30 good points of 50 give a ratio of 0.6, but are
    // refused for their number if `controlBonus` is above 30. Below the reject ratio the code is
    // the weak refusal, between the two ratios the plain one.
    if (std::int64_t(good) < settings.controlBonus)
        return kSeedTooFewInliers;
    if (ratio < settings.seedRejectRatio)
        return kSeedRefusedWeak;
    if (ratio < settings.seedAcceptRatio)
        return kSeedRefused;
    return 0;
}

} // namespace

HRESULT initialisePairReconstruction(BundleAdjustmentWorkspace& workspace, SfmCameraPair& pair, std::uint32_t trusted,
                                     std::uint32_t total, const PointCorrespondence* correspondences,
                                     std::int32_t* code, std::uint32_t* kept)
{
    if (!code)
        return E_POINTER;
    if (!workspace.settings || !workspace.adjuster)
        return E_UNEXPECTED;
    if (trusted > total || (total && !correspondences))
        return E_INVALIDARG;
    SfmCamera* imageA = pair.cameras[0];
    SfmCamera* imageB = pair.cameras[1];
    if (!imageA || !imageB || !imageA->workingBlock || !imageB->workingBlock)
        return E_INVALIDARG;
    const AlignmentSettings& settings = *workspace.settings;
    if (kept)
        *kept = 0;

    SeedScratch scratch{};
    VM_RETURN_IF_FAILED(layOutSeedScratch(workspace, total, scratch));
    // Runs on each return from here on, refusals and errors included, and gives the buffer back
    // only when it has grown past the size worth keeping.
    struct BufferRelease {
        BundleAdjustmentWorkspace& ws;
        ~BufferRelease()
        {
            if (ws.pointBuffer.size() > kPointBufferKeepBytes)
                ws.pointBuffer.free();
        }
    } release{workspace};

    AdjustedCamera cameras[2] = {*imageA->workingBlock, *imageB->workingBlock};
    prepareSeedCameras(cameras, settings);
    triangulateSeedPoints(workspace, cameras, trusted, total, correspondences, scratch);

    // 4. The hypothesis.
    std::uint32_t h = total;
    std::int32_t resolved = 0;
    VM_RETURN_IF_FAILED(resolveTwoViewHypotheses(cameras, pair.rawPose.model, trusted, scratch.tracks, scratch.points,
                                                 correspondences, scratch.maxErrors, settings.seedRejectRatio,
                                                 kSeedMaxError, seedThresholdsOf(settings), &h, &resolved));
    if (resolved != 0) {
        *code = resolved;
        return S_OK;
    }
    // Must run before the adjustment, which gets the tracks together with only the first 2h
    // observations.
    followKeptPoints(scratch, h);
    VM_RETURN_IF_FAILED(adjustSeedPair(workspace, *imageA, *imageB, cameras, scratch, h));
    *code = decideSeed(settings, trusted, cameras, scratch, h);

    // 7. Accepted: the working cameras take the refined parameters.
    if (*code == 0) {
        // Only pose and intrinsics are copied back. Copying the whole camera would also carry over
        // the cleared rig links and group ids.
        for (int c = 0; c < 2; ++c) {
            AdjustedCamera& target = *(c == 0 ? imageA : imageB)->workingBlock;
            target.rotation = cameras[c].rotation;
            target.translation = cameras[c].translation;
            target.intrinsics = cameras[c].intrinsics;
        }
        if (kept)
            *kept = h;
    }
    return S_OK;
}

} // namespace vm
