/*
 * Computes how a ray seen in one posed view runs through another and turns it into short pixel
 * segments. Two poses give an essential matrix, from which the epipole follows, and a line through
 * two homogeneous points is their cross product. Such a line is cut to a region in undistorted
 * coordinates, and the resulting segment is walked through a pixel mapping supplied by the caller.
 * The pen draws the pieces with one running counter; the other functions keep no state and pass
 * their results on through the caller.
 */
#include "applications/ui/views2d/ray_sight_geometry.h"

#include "applications/ui/views2d/pixel_drawing.h"

#include <algorithm>
#include <cmath>

namespace vm {
namespace {

constexpr RaySightColours kColours[kRaySightColourCount] = {
    {0xFF000000u, 0xFFFFFFFFu}, {0xFFCC8044u, 0xFFFFFFFFu}, {0xFF44CC80u, 0xFFFFFFFFu}, {0xFF4480CCu, 0xFFFFFFFFu},
    {0xFF8044CCu, 0xFFFFFFFFu}, {0xFFCC4480u, 0xFFFFFFFFu}, {0xFF80CC44u, 0xFFFFFFFFu}, {0xFF000000u, 0xFFC0C0C0u},
};

// Starting bound for the distance along a line in either direction. Being finite, it keeps the
// arithmetic finite until the region's sides replace it.
constexpr double kClipStart = 1e8;
constexpr double kParallelLimit = 1e-14;
constexpr double kRegionShrink = 0.75;
constexpr double kImageMargin = 0.1;

Vector3 cross(const Vector3& p, const Vector3& q)
{
    return {p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x};
}

double norm(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Vector3 column(const Matrix3& m, int c) { return {m(0, c), m(1, c), m(2, c)}; }

} // namespace

// Positions past the end wrap round by remainder, and a negative one is raised to 0 and takes the
// first entry.
RaySightColours raySightColours(std::int32_t registryPosition)
{
    return kColours[std::max(registryPosition, 0) % kRaySightColourCount];
}

// Taking a pose as X' = R * X + t, this forms the motion from one view to the other, R = Rto *
// transpose(Rfrom) and t = tto - R * tfrom, and returns [t]x * R. The transpose stands in for the
// inverse, so the rotations must be orthonormal.
Matrix3 raySightEssential(const RaySightPose& to, const RaySightPose& from)
{
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += to.rotation(i, k) * from.rotation(j, k);
            r(i, j) = sum;
        }
    const Vector3& tf = from.translation;
    const Vector3 t{to.translation.x - (r(0, 0) * tf.x + r(0, 1) * tf.y + r(0, 2) * tf.z),
                    to.translation.y - (r(1, 0) * tf.x + r(1, 1) * tf.y + r(1, 2) * tf.z),
                    to.translation.z - (r(2, 0) * tf.x + r(2, 1) * tf.y + r(2, 2) * tf.z)};
    // Row by row the matrix that maps v to t x v. For t = (1, 0, 0) and R the identity, the result
    // has the rows (0, 0, 0), (0, 0, -1) and (0, 1, 0). With t = 0 it is all zero and has no
    // epipole.
    const double skew[9] = {0.0, -t.z, t.y, t.z, 0.0, -t.x, -t.y, t.x, 0.0};
    Matrix3 e{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            e(i, j) = skew[3 * i] * r(0, j) + skew[3 * i + 1] * r(1, j) + skew[3 * i + 2] * r(2, j);
    return e;
}

Vector3 raySightEpipole(const Matrix3& essential)
{
    // u is orthogonal to every column: the longest cross product of two
    // columns is the best conditioned choice.
    Vector3 best{0.0, 0.0, 0.0};
    double bestLength = 0.0;
    const int pairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
    for (const auto& pair : pairs) {
        const Vector3 c = cross(column(essential, pair[0]), column(essential, pair[1]));
        const double length = norm(c);
        // The strict test also passes over a NaN length.
        if (length > bestLength) {
            best = c;
            bestLength = length;
        }
    }
    // A zero vector means that no direction could be found, so callers have to test for it. The
    // unit vector is not divided by z, which lets it describe an epipole at infinity; its sign is
    // arbitrary.
    if (!(bestLength > 0.0) || !std::isfinite(bestLength))
        return {0.0, 0.0, 0.0};
    return {best.x / bestLength, best.y / bestLength, best.z / bestLength};
}

// The result (a, b, c) satisfies a * x + b * y + c = 0 at both points: (0, 0, 1) and (1, 1, 1)
// give (-1, 1, 0), the line y = x. Equal points give a zero vector, which raySightClip rejects.
Vector3 raySightLineThrough(const Vector3& p, const Vector3& q) { return cross(p, q); }

RaySightRegion raySightDrawableRegion(const RaySightRegion& rectangle,
                                      const std::function<Vector3(double x, double y)>& undistort)
{
    const double midX = 0.5 * (rectangle.left + rectangle.right);
    const double midY = 0.5 * (rectangle.top + rectangle.bottom);
    const double xs[3] = {rectangle.left, midX, rectangle.right};
    const double ys[3] = {rectangle.top, midY, rectangle.bottom};
    // Inverted infinities let the first finite ray set all four sides. If no ray is finite the box
    // stays inverted, and the test after the loops returns an empty region.
    RaySightRegion box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Only the border is sampled. Edge midpoints count along with the corners, since lens
            // distortion can bow an edge outward.
            if (i == 1 && j == 1)
                continue;
            Vector3 ray = undistort(xs[i], ys[j]);
            if (ray.z != 0.0) {
                ray.x /= ray.z;
                ray.y /= ray.z;
            }
            if (!std::isfinite(ray.x) || !std::isfinite(ray.y))
                continue;
            box.left = std::min(box.left, ray.x);
            box.right = std::max(box.right, ray.x);
            box.top = std::min(box.top, ray.y);
            box.bottom = std::max(box.bottom, ray.y);
        }
    if (!(box.left <= box.right) || !(box.top <= box.bottom))
        return {0.0, 0.0, 0.0, 0.0};
    const double cx = 0.5 * (box.left + box.right);
    const double cy = 0.5 * (box.top + box.bottom);
    // Shrinks about the centre: a side from 0 to 4 becomes 0.5 to 3.5.
    return {cx + kRegionShrink * (box.left - cx), cy + kRegionShrink * (box.top - cy),
            cx + kRegionShrink * (box.right - cx), cy + kRegionShrink * (box.bottom - cy)};
}

// Writes the line as base + s * dir with a unit dir, then narrows the range of s side by side. For
// x = 2, that is (1, 0, -2), in a region 0 to 4 by 0 to 3, the base is (2, 0), dir is (0, 1), and
// s ends up from 0 to 3.
std::optional<RaySightSegment> raySightClip(const Vector3& line, const RaySightRegion& region)
{
    const double a = line.x;
    const double b = line.y;
    const double c = line.z;
    const double length = std::hypot(a, b);
    if (!(length > 0.0) || !std::isfinite(length) || !std::isfinite(c))
        return std::nullopt;
    RaySightSegment s{};
    s.dirX = -b / length;
    s.dirY = a / length;
    // Dividing by the larger coefficient keeps the divisor away from 0 for vertical and horizontal
    // lines.
    if (std::fabs(b) >= std::fabs(a)) {
        s.baseX = 0.0;
        s.baseY = -c / b;
    } else {
        s.baseX = -c / a;
        s.baseY = 0.0;
    }
    s.low = -kClipStart;
    s.high = kClipStart;
    // Each side as n · p <= limit.
    const struct {
        double nx, ny, limit;
    } sides[4] = {
        {-1.0, 0.0, -region.left}, {1.0, 0.0, region.right}, {0.0, -1.0, -region.top}, {0.0, 1.0, region.bottom}};
    for (const auto& side : sides) {
        const double along = side.nx * s.dirX + side.ny * s.dirY;
        const double at = side.nx * s.baseX + side.ny * s.baseY;
        // Along a parallel side the distance never changes, so the line is either wholly outside
        // or not limited by that side.
        if (std::fabs(along) <= kParallelLimit) {
            if (at > side.limit)
                return std::nullopt;
            continue;
        }
        const double bound = (side.limit - at) / along;
        if (along > 0.0)
            s.high = std::min(s.high, bound);
        else
            s.low = std::max(s.low, bound);
    }
    // Also rejects a line that merely touches a corner, and an empty region.
    if (!(s.low < s.high))
        return std::nullopt;
    return s;
}

// The minimum of 2 keeps the n - 1 in the step's divisor above 0.
int raySightSampleCount(int requested) { return std::max(requested, 2); }

// Starts at the segment's middle and walks outward both ways, so nothing is drawn when the middle
// has no pixel inside the widened image.
void raySightWalk(const RaySightSegment& segment, int samples, const RaySightRegion& image,
                  const std::function<bool(double x, double y, double* px, double* py)>& toPixel,
                  const std::function<void(double x0, double y0, double x1, double y1)>& segmentOut)
{
    const int n = raySightSampleCount(samples);
    const double step = (segment.high - segment.low) / (n - 1);
    if (!(step > 0.0) || !std::isfinite(step))
        return;
    const double mid = 0.5 * (segment.low + segment.high);
    const double marginX = kImageMargin * (image.right - image.left);
    const double marginY = kImageMargin * (image.bottom - image.top);
    const auto inside = [&](double px, double py) {
        return px >= image.left - marginX && px <= image.right + marginX && py >= image.top - marginY &&
               py <= image.bottom + marginY;
    };
    const auto pixelAt = [&](double s, double* px, double* py) {
        return toPixel(segment.baseX + s * segment.dirX, segment.baseY + s * segment.dirY, px, py) &&
               std::isfinite(*px) && std::isfinite(*py);
    };
    double startX = 0.0, startY = 0.0;
    if (!pixelAt(mid, &startX, &startY) || !inside(startX, startY))
        return;
    for (const double sign : {1.0, -1.0}) {
        double aheadX = 0.0, aheadY = 0.0;
        // The pixel two steps ahead fixes this half's heading; without it only this half is
        // skipped.
        if (!pixelAt(mid + sign * 2.0 * step, &aheadX, &aheadY))
            continue;
        const double forwardX = aheadX - startX;
        const double forwardY = aheadY - startY;
        double lastX = startX, lastY = startY;
        // May go beyond low and high so that the line can reach the image border. With low 0, high
        // 8 and 5 samples, the step is 2 and the walk can reach 4 + 20 = 24 unless it leaves the
        // image first.
        for (int i = 1; i <= 2 * n; ++i) {
            double px = 0.0, py = 0.0;
            if (!pixelAt(mid + sign * i * step, &px, &py) || !inside(px, py))
                break;
            // A negative dot product means that the pixels have turned back against the heading,
            // as a lens mapping can do far from its centre, so the walk ends before the line folds
            // over itself.
            if ((px - lastX) * forwardX + (py - lastY) * forwardY < 0.0)
                break;
            segmentOut(lastX, lastY, px, py);
            lastX = px;
            lastY = py;
        }
    }
}

void RaySightPen::segment(std::uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1)
{
    // Each segment leaves out its end pixel, the next one's start, so the
    // count runs on without a pixel counted twice.
    const std::uint32_t pattern[2] = {colours_.second, colours_.line};
    // Even counts take the second colour and odd ones the line colour. Storing the result keeps
    // the dashes in phase from one piece to the next.
    counter_ = drawLineClipped(pixels, width, height, x0, y0, x1, y1, pattern, 2, counter_);
}

} // namespace vm
