/*
 * Turns a component's camera rotations and tie points into a levelled frame, and into a robust box
 * along three axes. For the frame, estimateUpAxis scores directions built from the image axes,
 * checkUpAxis may replace the winner by a principal axis of the points, and votes by the cameras
 * settle the sign. Only then can groundOffset find the height and centre along that axis and
 * basisFrom supply the rotation's rows. Both entry points work on the points captured in init and
 * share the principal axes kept in cache_.
 */
#include "applications/alignment/ground/component_frame_estimator.h"

#include "applications/alignment/ground/point_density.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/geometry/value_selection.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/vector3_products.h"
#include "platform/runtime_random.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vm {

namespace {

// Robust angle costs: c1 for the estimate in which both image axes are
// horizontal, c2 (10 degrees squared, in radians) for the one in which only
// one is.
constexpr double kBothAxesCostScale = 0.15992415;
constexpr double kOneAxisCostScale = 0.030461745;
// Works as the mark for "no candidate found": a real score is a sum of costs below 1 per camera,
// so it stays far under this value.
constexpr double kNoScore = 1e8;
// For unit axes the squared length is the squared sine of the angle between them, so pairs closer
// to parallel than about 0.57 degrees (sine 0.01) are dropped.
constexpr double kDegenerateCross = 0.0001; // squared length of a usable cross product
constexpr std::uint32_t kRandomCandidates = 500;
// Below this |dot| a camera axis tells nothing about the sign of up.
constexpr double kVoteDot = 0.1;
constexpr std::uint64_t kFewestGroundPoints = 100;

Vector3 scaled(const Vector3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vector3 negated(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
bool isZero(const Vector3& a) { return a.x == 0.0 && a.y == 0.0 && a.z == 0.0; }
// The comparison is exact on purpose of the cache key: a negated or slightly different axis counts
// as another axis and has its principal axes computed again.
bool same(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Cost of `axis` not being perpendicular to `candidate`: 0 at a right angle, 0.5 where the squared
// deviation equals `scale`, and below 1 everywhere, so one stray camera adds a bounded amount.
// With kOneAxisCostScale a deviation of 10 degrees costs 0.5. Squaring makes an axis and its
// negation cost the same.
double angleCost(const Vector3& candidate, const Vector3& axis, double scale)
{
    // Rounding can push the dot product of two unit vectors just past 1, where acos would give
    // NaN; the clamp prevents that.
    const double angle = std::acos(std::clamp(dot3(candidate, axis), -1.0, 1.0)) - std::numbers::pi / 2.0;
    const double x = angle * angle;
    return x / (x + scale);
}

Vector3 rowOf(const Matrix3& r, int row) { return {r(row, 0), r(row, 1), r(row, 2)}; }

// The image's horizontal and downward axes as viewed, in world coordinates,
// for an EXIF orientation. The mirrored orientations take the axes of their
// unmirrored neighbours, so the downward axis agrees with them.
void imageAxes(const Matrix3& rotation, std::int32_t orientation, Vector3& horizontal, Vector3& down)
{
    const Vector3 x = rowOf(rotation, 0), y = rowOf(rotation, 1);
    // Only the sign of `down` matters later, in the vote of estimateUpAxis; the costs are blind to
    // the sign of either axis. Any value outside 2 to 8 is treated as the upright orientation.
    switch (orientation) {
    case 2:
        horizontal = negated(x);
        down = y;
        break;
    case 3:
        horizontal = negated(x);
        down = negated(y);
        break;
    case 4:
        horizontal = x;
        down = negated(y);
        break;
    case 5:
    case 6:
        horizontal = y;
        down = x;
        break;
    case 7:
    case 8:
        horizontal = negated(y);
        down = negated(x);
        break;
    default:
        horizontal = x;
        down = y;
        break;
    }
    normalize3(horizontal);
    normalize3(down);
}

// (e1, e2) perpendicular to u with (e1, e2, u) right-handed.
void basisFrom(const Vector3& u, Vector3& e1, Vector3& e2)
{
    // Branching on the larger of x and y keeps the first perpendicular vector from vanishing for
    // any non-zero u. For u = (0, 0, 1) the second branch gives e1 = (1, 0, 0) and e2 = (0, 1, 0),
    // so an up axis along z yields the identity rotation.
    if (u.y * u.y > u.x * u.x) {
        e2 = {0.0, u.z, -u.y};
        e1 = cross3(e2, u);
    } else {
        e1 = {u.z, 0.0, -u.x};
        e2 = cross3(u, e1);
    }
    normalize3(e1);
    normalize3(e2);
}

// A set bit 0x2 excludes the point from the projections and the principal axes; checkUpAxis does
// not consult it.
bool isValid(const TrackPoint& p) { return (p.pointFlags & 0x2u) == 0; }

// Positions are homogeneous: (2, 4, 6, 2) stands for (1, 2, 3). A w of 0 has no finite position,
// and the raw coordinates are then used undivided.
Vector3 positionOf(const TrackPoint& p)
{
    const double w = p.position[3];
    if (w == 0.0)
        return {p.position[0], p.position[1], p.position[2]};
    return {p.position[0] / w, p.position[1] / w, p.position[2] / w};
}

// (P . a) / W with W taken as 1 when 0.
double projectionOf(const TrackPoint& p, const Vector3& a)
{
    const double w = p.position[3] != 0.0 ? p.position[3] : 1.0;
    return (p.position[0] * a.x + p.position[1] * a.y + p.position[2] * a.z) / w;
}

// Values beyond the float range become infinities rather than undefined
// conversions.
float narrowed(double v)
{
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (v > kLargest)
        return std::numeric_limits<float>::infinity();
    if (v < -kLargest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

struct Candidate {
    Vector3 axis{0.0, 0.0, 1.0};
    double score = kNoScore;
};

// Tries the normalised cross products of pairs of `axes` (every pair, or
// kRandomCandidates random ones when `drawRandomly`), keeping the one of
// the lowest score.
template <class Score>
Candidate bestCrossCandidate(const Vector3* axes, std::uint32_t count, bool drawRandomly, Score score)
{
    Candidate best;
    auto tryPair = [&](std::uint32_t i, std::uint32_t j) {
        Vector3 c = cross3(axes[i], axes[j]);
        const double length2 = dot3(c, c);
        if (length2 < kDegenerateCross)
            return;
        c = scaled(c, 1.0 / std::sqrt(length2));
        const double s = score(c);
        // The strict comparison keeps the earlier candidate on a tie and lets a NaN score never
        // win.
        if (s < best.score) {
            best.score = s;
            best.axis = c;
        }
    };
    if (drawRandomly) {
        for (std::uint32_t draw = 0; draw < kRandomCandidates; ++draw) {
            const std::uint32_t i = drawRandomIndex(count);
            // The step from i is 1 plus a draw below count - 1, so it can't come back to i. With
            // count 5, i 3 and a draw of 2, j is (3 + 1 + 2) % 5 = 1. The 64-bit sum keeps large
            // counts from wrapping before the modulo.
            const std::uint32_t j = static_cast<std::uint32_t>((std::uint64_t(i) + 1 + drawRandomIndex(count - 1)) %
                                                               count);
            tryPair(i, j);
        }
    } else {
        for (std::uint32_t i = 0; i < count; ++i)
            for (std::uint32_t j = i + 1; j < count; ++j)
                tryPair(i, j);
    }
    return best;
}

class ComponentFrameEstimator final : public ComObject<ComponentFrameEstimator, IGroundFrameEstimator, IPointExtent> {
public:
    HRESULT init(ISfmPipeline* inputs, IComponent* component)
    {
        TrackPoint* points = nullptr;
        std::int32_t count = 0;
        VM_RETURN_IF_FAILED(component->getPoints(&points, &count));
        // The array is borrowed from the component and not released here. A null pointer or a
        // count of zero or less becomes a count of 0, so the loops over the points need no null
        // check.
        points_ = points;
        pointCount_ = count > 0 && points ? static_cast<std::uint64_t>(count) : 0;
        inputs_.retain(inputs);
        component_.retain(component);
        return S_OK;
    }

    HRESULT estimateGroundFrame(std::uint32_t flags, double* rotation, double* translation) override
    {
        if (!rotation || !translation)
            return E_POINTER;
        // Drops axes kept from an earlier call, so the frame follows the point values as they
        // stand now. estimateExtent does not do this and reuses the kept axes when its up matches
        // exactly.
        cache_.valid = false;
        if ((flags & 0xFFu) != 0)
            upAxis_ = {0.0, 0.0, 1.0};
        else
            VM_RETURN_IF_FAILED(estimateUpAxis());

        Vector3 offset{};
        VM_RETURN_IF_FAILED(groundOffset(upAxis_, offset));
        Vector3 e1, e2;
        basisFrom(upAxis_, e1, e2);
        const Vector3 rows[3] = {e1, e2, upAxis_};
        for (int r = 0; r < 3; ++r) {
            rotation[3 * r] = rows[r].x;
            rotation[3 * r + 1] = rows[r].y;
            rotation[3 * r + 2] = rows[r].z;
            // `offset` is the negated ground point in the component's coordinates, so rotating it
            // gives t, and R X + t is zero at the ground point. With a zero offset the frame only
            // rotates.
            translation[r] = dot3(rows[r], offset);
        }
        return S_OK;
    }

    HRESULT estimateExtent(double* up, double* axisX, double* axisY, bool axesGiven, double* minimum,
                           double* maximum) override
    {
        if (!up || !axisX || !axisY || !minimum || !maximum)
            return E_POINTER;
        // The bounds are preset to -1 and 1, so a caller that ignores E_FAIL still finds a
        // unit-sized box rather than stale numbers.
        for (int i = 0; i < 3; ++i) {
            maximum[i] = 1.0;
            minimum[i] = -1.0;
        }
        if (pointCount_ == 0)
            return E_FAIL;
        // `up` is used as given, so it must be of unit length: principalAxes removes the part
        // along it without dividing by its length.
        const Vector3 u{up[0], up[1], up[2]};
        if (!axesGiven) {
            Vector3 a1, a2;
            VM_RETURN_IF_FAILED(principalAxes(u, a1, a2));
            axisX[0] = a1.x, axisX[1] = a1.y, axisX[2] = a1.z;
            axisY[0] = a2.x, axisY[1] = a2.y, axisY[2] = a2.z;
        }
        const Vector3 axes[3] = {{axisX[0], axisX[1], axisX[2]}, {axisY[0], axisY[1], axisY[2]}, u};
        CountedBuffer<float> values;
        for (int a = 0; a < 3; ++a) {
            std::uint64_t m = 0;
            VM_RETURN_IF_FAILED(projectValid(axes[a], values, m));
            // No valid point is left to project. Estimated axes have already been written back by
            // now, and they are zero vectors in this case.
            if (m == 0)
                return E_UNEXPECTED;
            // robustRange reorders and partly negates the buffer, which is harmless because
            // projectValid refills it for the next axis.
            robustRange(values.data(), m, &minimum[a], &maximum[a]);
        }
        return S_OK;
    }

private:
    HRESULT estimateUpAxis();
    HRESULT principalAxes(const Vector3& u, Vector3& a1, Vector3& a2);
    HRESULT checkUpAxis(bool& changed);
    HRESULT groundOffset(const Vector3& u, Vector3& offset);
    HRESULT projectValid(const Vector3& axis, CountedBuffer<float>& values, std::uint64_t& count);
    HRESULT median(const Vector3& axis, CountedBuffer<float>& values, double& out);

    Holder<ISfmPipeline> inputs_;
    Holder<IComponent> component_;
    TrackPoint* points_ = nullptr;
    std::uint64_t pointCount_ = 0;
    Vector3 upAxis_{0.0, 0.0, 1.0};
    // The principal axes perpendicular to `axis`, valid only for that axis.
    struct {
        Vector3 axis{};
        Vector3 a1{}, a2{};
        bool valid = false;
    } cache_;
};

// Two hypotheses compete. In the first, up is perpendicular to both image axes of each camera, as
// for views straight down; in the second, to at least one of them, as for level or merely pitched
// cameras. The better one is checked against the points, and its sign, arbitrary so far because it
// comes from a cross product, is settled last.
HRESULT ComponentFrameEstimator::estimateUpAxis()
{
    CameraRecord* cameras = nullptr;
    std::int32_t cameraCount = 0;
    VM_RETURN_IF_FAILED(component_->getCameras(&cameras, &cameraCount));
    const std::uint32_t n = cameras && cameraCount > 0 ? static_cast<std::uint32_t>(cameraCount) : 0;

    // axes[2i] horizontal, axes[2i + 1] downward; horizontal[i] repeats the
    // horizontal ones for the second estimate.
    CountedBuffer<Vector3> axes, horizontal;
    VM_RETURN_IF_FAILED(axes.reallocate(2ull * n));
    VM_RETURN_IF_FAILED(horizontal.reallocate(n));
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int32_t orientation = 1;
        if (cameras[i].inputIndex != kNoCameraInput) {
            Holder<ISfmInput> input;
            // A failing lookup ends the estimate, while an input that is null, has no metadata or
            // can't tell its orientation counts as upright.
            VM_RETURN_IF_FAILED(inputs_->getInput(cameras[i].inputIndex, input.put()));
            Holder<IImageMetadata> metadata;
            std::int32_t told = 1;
            if (input && SUCCEEDED(input.queryTo(metadata)) && metadata && SUCCEEDED(metadata->getOrientation(&told)))
                orientation = told;
        }
        imageAxes(cameras[i].rotation, orientation, axes[2ull * i], axes[2ull * i + 1]);
        horizontal[i] = axes[2ull * i];
    }

    const std::uint64_t axisCount = 2ull * n;
    // Every pair is tried while that stays cheap: up to 15 cameras give 30 axes and 435 pairs, and
    // from 16 cameras on (32 * 32 = 1024) the fixed number of random draws takes over.
    const Candidate first = bestCrossCandidate(axes.data(), static_cast<std::uint32_t>(axisCount),
                                               axisCount * axisCount > 999, [&](const Vector3& c) {
                                                   double sum = 0.0;
                                                   for (std::uint32_t i = 0; i < n; ++i)
                                                       sum += angleCost(c, axes[2ull * i], kBothAxesCostScale) +
                                                              angleCost(c, axes[2ull * i + 1], kBothAxesCostScale);
                                                   // Halving makes this one averaged cost per camera,
                                                   // so it can be compared with the second estimate,
                                                   // which adds one cost per camera.
                                                   return 0.5 * sum;
                                               });
    // Needs two cameras whose horizontal axes are not parallel. Each camera then counts with
    // whichever of its axes fits better, so one turned by a quarter still supports the right
    // direction.
    const Candidate second = bestCrossCandidate(
        horizontal.data(), n, std::uint64_t(n) * n >= 1000, [&](const Vector3& c) {
            double sum = 0.0;
            for (std::uint32_t i = 0; i < n; ++i)
                sum += std::min(angleCost(c, axes[2ull * i], kOneAxisCostScale),
                                angleCost(c, axes[2ull * i + 1], kOneAxisCostScale));
            return sum;
        });
    if (first.score == kNoScore && second.score == kNoScore) {
        // Nothing to go by: up stays the z axis of the stored coordinates.
        upAxis_ = {0.0, 0.0, 1.0};
        return S_OK;
    }
    const bool bothHorizontal = first.score < second.score;
    upAxis_ = bothHorizontal ? first.axis : second.axis;

    bool changed = false;
    VM_RETURN_IF_FAILED(checkUpAxis(changed));

    // The downward image axes vote only where they clearly lean along up:
    // for nadir views they are horizontal, and the sign of a dot product of
    // rounding size says nothing.
    if (changed == bothHorizontal) {
        std::uint32_t along = 0, against = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const double d = dot3(axes[2ull * i + 1], upAxis_);
            if (std::fabs(d) > kVoteDot)
                ++(d > 0.0 ? along : against);
        }
        if (along != against) {
            // Most downward axes point along up, so up is the wrong way round. A tie, including no
            // votes at all, falls through to the viewing directions.
            if (along > against)
                upAxis_ = negated(upAxis_);
            return S_OK;
        }
    }
    // The cameras look down on the scene rather than up.
    std::uint32_t lookingUp = 0, lookingDown = 0;
    // Row 2 of the rotation is the viewing direction. A single camera with rows (1, 0, 0), (0, -1,
    // 0), (0, 0, -1) yields the candidate (0, 0, -1); if the points leave it unchanged, the dot
    // product is 1, the camera counts as looking up, and up becomes (0, 0, 1).
    for (std::uint32_t i = 0; i < n; ++i) {
        const double d = dot3(rowOf(cameras[i].rotation, 2), upAxis_);
        if (std::fabs(d) > kVoteDot)
            ++(d > 0.0 ? lookingUp : lookingDown);
    }
    if (lookingDown < lookingUp)
        upAxis_ = negated(upAxis_);
    return S_OK;
}

// Projects the points onto the plane perpendicular to the unit vector `u` and takes the
// eigenvectors of their weighted 2 x 2 scatter in the basis (e1, e2). Without a valid point both
// axes are zero, which checkUpAxis reads as nothing to compare; that result is cached too.
HRESULT ComponentFrameEstimator::principalAxes(const Vector3& u, Vector3& a1, Vector3& a2)
{
    if (cache_.valid && same(cache_.axis, u)) {
        a1 = cache_.a1;
        a2 = cache_.a2;
        return S_OK;
    }
    Vector3 e1, e2;
    basisFrom(u, e1, e2);
    Vector3 centre{0.0, 0.0, 0.0};
    double weightSum = 0.0;
    for (std::uint64_t i = 0; i < pointCount_; ++i) {
        const TrackPoint& p = points_[i];
        if (!isValid(p))
            continue;
        const Vector3 x = positionOf(p);
        const double along = dot3(x, u);
        // Points seen in two images or fewer hardly count, yet they still define a centre when
        // there is nothing better. The scatter pass below uses the square of this weight for them.
        const double w = p.observationCount > 2 ? 1.0 : 0.01;
        centre.x += w * (x.x - along * u.x);
        centre.y += w * (x.y - along * u.y);
        centre.z += w * (x.z - along * u.z);
        weightSum += w;
    }
    a1 = a2 = {0.0, 0.0, 0.0};
    if (weightSum > 0.0) {
        centre = scaled(centre, 1.0 / weightSum);
        double scatter[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::uint64_t i = 0; i < pointCount_; ++i) {
            const TrackPoint& p = points_[i];
            if (!isValid(p))
                continue;
            const Vector3 x = positionOf(p);
            const double along = dot3(x, u);
            const Vector3 d{x.x - along * u.x - centre.x, x.y - along * u.y - centre.y, x.z - along * u.z - centre.z};
            const double w = p.observationCount > 2 ? 1.0 : 0.0001;
            const double a = dot3(e1, d), b = dot3(e2, d);
            scatter[0] += w * a * a;
            scatter[1] += w * a * b;
            scatter[3] += w * b * b;
        }
        scatter[2] = scatter[1];
        double values[2], vectors[4];
        eigenSymmetric2x2(scatter, values, vectors);
        a1 = {vectors[0] * e1.x + vectors[1] * e2.x, vectors[0] * e1.y + vectors[1] * e2.y,
              vectors[0] * e1.z + vectors[1] * e2.z};
        a2 = {vectors[2] * e1.x + vectors[3] * e2.x, vectors[2] * e1.y + vectors[3] * e2.y,
              vectors[2] * e1.z + vectors[3] * e2.z};
        // An eigenvector's sign is arbitrary; flipping a2 makes (a1, a2, u) right-handed.
        if (dot3(cross3(a1, a2), u) < 0.0)
            a2 = negated(a2);
    }
    cache_.axis = u;
    cache_.a1 = a1;
    cache_.a2 = a2;
    cache_.valid = true;
    return S_OK;
}

// Replaces up when the points spread along it more than twice as far, in standard deviation, as
// along one of the horizontal axes: a scene is expected to be flatter than it is wide. `changed`
// tells estimateUpAxis which sign vote applies, since the new axis again has an arbitrary sign.
HRESULT ComponentFrameEstimator::checkUpAxis(bool& changed)
{
    changed = false;
    Vector3 a1, a2;
    VM_RETURN_IF_FAILED(principalAxes(upAxis_, a1, a2));
    if (isZero(a1) && isZero(a2))
        return S_OK;
    // Variances of every point with a finite position along each axis.
    const Vector3 axes[3] = {upAxis_, a1, a2};
    double sum[3] = {0.0, 0.0, 0.0}, sumSquares[3] = {0.0, 0.0, 0.0};
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < pointCount_; ++i) {
        const TrackPoint& p = points_[i];
        if (p.position[3] == 0.0)
            continue;
        ++count;
        for (int a = 0; a < 3; ++a) {
            const double v = projectionOf(p, axes[a]);
            sum[a] += v;
            sumSquares[a] += v * v;
        }
    }
    if (count == 0)
        return S_OK;
    double variance[3];
    for (int a = 0; a < 3; ++a) {
        const double mean = sum[a] / static_cast<double>(count);
        variance[a] = sumSquares[a] / static_cast<double>(count) - mean * mean;
    }
    // The factor 4 on variances is the factor 2 on deviations. Variances of 9, 4 and 1 give s0 =
    // 9, s1 = 16 and s2 = 4, so up moves to a2.
    const double s0 = variance[0], s1 = 4.0 * variance[1], s2 = 4.0 * variance[2];
    if (s0 <= s1 && s0 <= s2)
        return S_OK;
    // Here s0 exceeds at least one of the others, so if it is not s1 it must be s2. Either way the
    // horizontal axis with the smaller variance wins, and a2 on a tie.
    if (s0 <= s1)
        upAxis_ = a2;
    else
        upAxis_ = s1 < s2 ? a1 : a2;
    changed = true;
    return S_OK;
}

HRESULT ComponentFrameEstimator::projectValid(const Vector3& axis, CountedBuffer<float>& values, std::uint64_t& count)
{
    count = 0;
    // The buffer only grows, so one buffer serves several axes. Just the first `count` entries are
    // meaningful afterwards.
    if (values.size() < pointCount_)
        VM_RETURN_IF_FAILED(values.reallocate(pointCount_));
    for (std::uint64_t i = 0; i < pointCount_; ++i)
        if (isValid(points_[i]))
            values[count++] = narrowed(projectionOf(points_[i], axis));
    return S_OK;
}

HRESULT ComponentFrameEstimator::median(const Vector3& axis, CountedBuffer<float>& values, double& out)
{
    std::uint64_t m = 0;
    VM_RETURN_IF_FAILED(projectValid(axis, values, m));
    // Ranks start at 1: five values give the 3rd smallest, four also the 3rd, the upper of the
    // middle two. No values give 0.
    out = m ? *selectNthFloat(m / 2 + 1, values.data(), m) : 0.0;
    return S_OK;
}

HRESULT ComponentFrameEstimator::groundOffset(const Vector3& u, Vector3& offset)
{
    offset = {0.0, 0.0, 0.0};
    CountedBuffer<float> values;
    std::uint64_t m = 0;
    VM_RETURN_IF_FAILED(projectValid(u, values, m));
    // With too few points for a density the offset stays zero and the call still succeeds, so the
    // frame only rotates.
    if (m <= kFewestGroundPoints)
        return S_OK;
    float* v = values.data();
    const double f = *selectNthFloat(m / 5, v, m); // floor(0.2 m)-th smallest
    const double e = *selectNthFloat(m * 4 / 5, v, m); // floor(0.8 m)-th smallest
    // After the second selection the values at most f may sit anywhere
    // below position floor(0.8 m); gather them in front.
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < m; ++i)
        if (v[i] <= f)
            std::swap(v[i], v[kept++]);
    // The middle of the two quantiles stands in when no clear dense layer shows among the low
    // values. With f = 2 and e = 12 it is 7, and the density window is 1 wide.
    double height = (f + e) / 2.0;
    if (kept > 0) {
        const DenseValue dense = densestLowValue(v, kept, (e - f) / 10.0);
        if (dense.ratio >= 0.2)
            height = dense.value;
    }

    // The horizontal centre comes from the axes perpendicular to this u,
    // whatever axis the cache held before.
    Vector3 a1, a2;
    VM_RETURN_IF_FAILED(principalAxes(u, a1, a2));
    // The medians refill `values`, so they may run only after the height has been taken from it.
    double m1 = 0.0, m2 = 0.0;
    VM_RETURN_IF_FAILED(median(a1, values, m1));
    VM_RETURN_IF_FAILED(median(a2, values, m2));
    offset = {-height * u.x - m1 * a1.x - m2 * a2.x, -height * u.y - m1 * a1.y - m2 * a2.y,
              -height * u.z - m1 * a1.z - m2 * a2.z};
    return S_OK;
}

} // namespace

HRESULT createFrameEstimator(IGroundFrameEstimator** out, ISfmPipeline* inputs, IComponent* component)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!inputs || !component)
        return E_INVALIDARG;
    return createObject<IGroundFrameEstimator, ComponentFrameEstimator>(out, inputs, component);
}

} // namespace vm
