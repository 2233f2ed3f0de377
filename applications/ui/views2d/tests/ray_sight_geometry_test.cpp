/*
 * Checks the geometry behind drawing one camera's viewing ray as a line in another camera's image.
 * The tests go from the essential matrix and its epipole, through the drawable region and the
 * clipping of a line to it, to the walk that turns the clipped segment into pixel steps and the
 * dotted pen that draws them. Poses take world points into the camera as R x + t, and image
 * positions are normalised, that is, taken at depth 1. Small helpers written out here supply the
 * expected values without using the code under test.
 */
#include "applications/ui/views2d/ray_sight_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Angles are in radians. The product turns about x first, then y, then z, and the entries are
// listed row by row.
Matrix3 rotationXyz(double ax, double ay, double az)
{
    const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az),
                 sz = std::sin(az);
    // Rz · Ry · Rx, written out.
    return Matrix3{{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx, sz * cy, sz * sy * sx + cz * cx,
                    sz * sy * cx - cz * sx, -sy, cy * sx, cy * cx}};
}

// The result is not divided by depth; a caller that wants an image position divides x and y by z,
// which must not be zero.
Vector3 toCamera(const RaySightPose& pose, const Vector3& x)
{
    const Matrix3& r = pose.rotation;
    return {r(0, 0) * x.x + r(0, 1) * x.y + r(0, 2) * x.z + pose.translation.x,
            r(1, 0) * x.x + r(1, 1) * x.y + r(1, 2) * x.z + pose.translation.y,
            r(2, 0) * x.x + r(2, 1) * x.y + r(2, 2) * x.z + pose.translation.z};
}

// The camera centre −R^T t.
Vector3 centreOf(const RaySightPose& pose)
{
    const Matrix3& r = pose.rotation;
    const Vector3& t = pose.translation;
    // Solves R c + t = 0 for c. Reading the matrix with row and column swapped gives the
    // transpose, which is the inverse only because R is a pure rotation.
    return {-(r(0, 0) * t.x + r(1, 0) * t.y + r(2, 0) * t.z), -(r(0, 1) * t.x + r(1, 1) * t.y + r(2, 1) * t.z),
            -(r(0, 2) * t.x + r(1, 2) * t.y + r(2, 2) * t.z)};
}

Vector3 times(const Matrix3& m, const Vector3& v)
{
    return {m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z, m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
            m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z};
}

double dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

TEST(RaySightColoursTest, PositionsWrapEveryEight)
{
    const struct {
        std::int32_t position;
        std::uint32_t line;
        std::uint32_t second;
    } cases[] = {{0, 0xFF000000u, 0xFFFFFFFFu},  {1, 0xFFCC8044u, 0xFFFFFFFFu}, {6, 0xFF80CC44u, 0xFFFFFFFFu},
                 {7, 0xFF000000u, 0xFFC0C0C0u},  {8, 0xFF000000u, 0xFFFFFFFFu}, {9, 0xFFCC8044u, 0xFFFFFFFFu},
                 {15, 0xFF000000u, 0xFFC0C0C0u}, {-3, 0xFF000000u, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(c.line, raySightColours(c.position).line);
        EXPECT_EQ(c.second, raySightColours(c.position).second);
    }
}

// Two general poses and world points: the ray of a point in one camera
// meets the line E·ray in the other exactly where the point projects, and
// the epipole is the other camera's centre seen from the first.
TEST(RaySightEssentialTest, LineHoldsTheTrueProjectionAndEpipoleTheCentre)
{
    const RaySightPose a{rotationXyz(0.1, -0.2, 0.3), {0.2, -0.1, 0.5}};
    const RaySightPose b{rotationXyz(-0.15, 0.25, -0.05), {-1.0, 0.3, 0.2}};
    const Matrix3 e = raySightEssential(a, b);
    for (const Vector3& world : {Vector3{0.1, 0.2, 4.0}, Vector3{-0.7, 0.4, 6.0}, Vector3{1.5, -1.0, 3.0}}) {
        const Vector3 inA = toCamera(a, world);
        const Vector3 inB = toCamera(b, world);
        // The matrix takes a ray of camera b to a line in the image of a, so swapping the poses
        // would need the transpose. The ray can stay undivided, because scaling it scales the
        // line's coefficients and leaves the line where it is.
        const Vector3 line = times(e, inB);
        const double length = std::hypot(line.x, line.y);
        // The first two coefficients are the line's normal. Dividing by their length turns the dot
        // product below into a distance, which needs a length clear of zero.
        ASSERT_GT(length, 1e-9);
        // The distance of a's projection from the line, in normalised units.
        EXPECT_NEAR(0.0, dot(line, {inA.x / inA.z, inA.y / inA.z, 1.0}) / length, 1e-12);
    }
    const Vector3 epipole = raySightEpipole(e);
    const Vector3 other = toCamera(a, centreOf(b));
    const double n = std::sqrt(dot(other, other));
    // For an epipole of unit length the value is 1 when both directions are parallel. The absolute
    // value is taken because an epipole may point either way along the baseline.
    EXPECT_NEAR(1.0, std::fabs(dot(epipole, other)) / n, 1e-12);
}

TEST(RaySightEssentialTest, SharedCentreGivesNothingToDraw)
{
    const RaySightPose a{rotationXyz(0.0, 0.0, 0.0), {0.0, 0.0, 0.0}};
    // Turned by 30 degrees but at the same place, so there is no baseline and the matrix is
    // exactly zero.
    const RaySightPose b{rotationXyz(0.0, kPi / 6.0, 0.0), {0.0, 0.0, 0.0}};
    const Matrix3 e = raySightEssential(a, b);
    for (double v : e.m)
        EXPECT_EQ(0.0, v);
    // The epipole has to come back as zeros, not as the NaN that normalising a zero vector would
    // give. Both lines made from these values have no direction, and the clip has to refuse them.
    const Vector3 epipole = raySightEpipole(e);
    EXPECT_EQ(0.0, epipole.x);
    EXPECT_EQ(0.0, epipole.y);
    EXPECT_EQ(0.0, epipole.z);
    const Vector3 line = times(e, {0.1, 0.2, 1.0});
    EXPECT_FALSE(raySightClip(line, {-0.5, -0.3, 0.5, 0.3}).has_value());
    EXPECT_FALSE(raySightClip(raySightLineThrough({0.1, 0.2, 1.0}, epipole), {-0.5, -0.3, 0.5, 0.3}).has_value());
}

TEST(RaySightClipTest, SegmentEndsOnTheRegion)
{
    const RaySightRegion region{-0.5, -0.3, 0.5, 0.3};
    // A line (a, b, c) stands for a x + b y + c = 0. For y = x the top and bottom limits bind
    // first, so the segment ends at ±0.3 and not at ±0.5. For x + y = 2 the nearest corner reaches
    // only 0.5 + 0.3 = 0.8, so there is no hit.
    const struct {
        Vector3 line;
        bool hits;
        double x0, y0, x1, y1; // the ends, either order
    } cases[] = {
        {{0.0, 1.0, -0.1}, true, -0.5, 0.1, 0.5, 0.1}, // y = 0.1
        {{1.0, 0.0, 0.2}, true, -0.2, -0.3, -0.2, 0.3}, // x = −0.2
        {{1.0, -1.0, 0.0}, true, -0.3, -0.3, 0.3, 0.3}, // y = x
        {{0.0, 1.0, -0.4}, false, 0, 0, 0, 0}, // y = 0.4, above
        {{1.0, 0.0, -0.6}, false, 0, 0, 0, 0}, // x = 0.6, beside
        {{1.0, 1.0, -2.0}, false, 0, 0, 0, 0}, // far corner
        {{0.0, 0.0, 1.0}, false, 0, 0, 0, 0}, // no line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line.x << " " << c.line.y << " " << c.line.z);
        const auto s = raySightClip(c.line, region);
        ASSERT_EQ(c.hits, s.has_value());
        if (!s)
            continue;
        EXPECT_NEAR(1.0, std::hypot(s->dirX, s->dirY), 1e-15);
        double ends[2][2] = {{s->baseX + s->low * s->dirX, s->baseY + s->low * s->dirY},
                             {s->baseX + s->high * s->dirX, s->baseY + s->high * s->dirY}};
        // The direction may have either sign, so the ends are ordered by x, and by y for a
        // vertical line, before they are compared.
        if (ends[0][0] > ends[1][0] || (ends[0][0] == ends[1][0] && ends[0][1] > ends[1][1]))
            std::swap(ends[0], ends[1]);
        EXPECT_NEAR(c.x0, ends[0][0], 1e-12);
        EXPECT_NEAR(c.y0, ends[0][1], 1e-12);
        EXPECT_NEAR(c.x1, ends[1][0], 1e-12);
        EXPECT_NEAR(c.y1, ends[1][1], 1e-12);
    }
}

TEST(RaySightRegionTest, BoundingBoxOfTheLensShrunkTowardsItsCentre)
{
    const RaySightRegion rect{-0.5, -1.0 / 3.0, 0.5, 1.0 / 3.0};
    // With a lens that changes nothing, the box shrinks to three quarters about its centre: 0.5
    // becomes 0.375 and 1/3 becomes 0.25.
    const RaySightRegion plain = raySightDrawableRegion(rect, [](double x, double y) { return Vector3{x, y, 1.0}; });
    EXPECT_NEAR(-0.375, plain.left, 1e-15);
    EXPECT_NEAR(0.375, plain.right, 1e-15);
    EXPECT_NEAR(-0.25, plain.top, 1e-15);
    EXPECT_NEAR(0.25, plain.bottom, 1e-15);

    // A pincushion undistortion pushes the corners out most, the midpoints
    // less; the rays come back scaled by z = 2, which is divided out.
    std::vector<std::pair<double, double>> asked;
    const RaySightRegion bent = raySightDrawableRegion(rect, [&](double x, double y) {
        asked.emplace_back(x, y);
        const double k = 1.0 + 0.4 * (x * x + y * y);
        return Vector3{2.0 * k * x + 0.2, 2.0 * k * y, 2.0};
    });
    // Four corners and four edge midpoints are asked for, and nothing else.
    EXPECT_EQ(8u, asked.size());
    // At a corner x² + y² = 0.25 + 1/9, so the factor is about 1.144. Dividing the added 0.2 by z
    // = 2 moves the box's centre to x = 0.1, and the shrinking has to be about that point, not
    // about zero.
    const double corner = 1.0 + 0.4 * (0.25 + 1.0 / 9.0);
    const double right = 0.5 * corner + 0.1;
    const double left = -0.5 * corner + 0.1;
    const double half = 1.0 / 3.0 * corner;
    EXPECT_NEAR(0.1 + 0.75 * (left - 0.1), bent.left, 1e-12);
    EXPECT_NEAR(0.1 + 0.75 * (right - 0.1), bent.right, 1e-12);
    EXPECT_NEAR(-0.75 * half, bent.top, 1e-12);
    EXPECT_NEAR(0.75 * half, bent.bottom, 1e-12);
}

struct Step {
    double x0, y0, x1, y1;
};

// Collects the steps in the order in which the walk reports them, because the tests below rely on
// that order.
std::vector<Step> walk(const RaySightSegment& s, int samples, const RaySightRegion& image,
                       const std::function<bool(double, double, double*, double*)>& toPixel)
{
    std::vector<Step> steps;
    raySightWalk(s, samples, image, toPixel, [&](double x0, double y0, double x1, double y1) {
        steps.push_back({x0, y0, x1, y1});
    });
    return steps;
}

// Pixels 100 per unit about (50, 30) over an image of 100 x 60 pixels.
bool scaled(double x, double y, double* px, double* py)
{
    *px = 100.0 * x + 50.0;
    *py = 100.0 * y + 30.0;
    return true;
}

TEST(RaySightWalkTest, OneSampleStillDrawsTheLine)
{
    const RaySightSegment s{0.0, 0.0, 1.0, 0.0, -0.2, 0.2};
    const RaySightRegion image{0.0, 0.0, 100.0, 60.0};
    // Counts below 2 are raised to 2, since a line needs two samples and a spacing over samples -
    // 1 would divide by zero for one.
    EXPECT_EQ(2, raySightSampleCount(1));
    EXPECT_EQ(2, raySightSampleCount(0));
    EXPECT_EQ(2, raySightSampleCount(-5));
    EXPECT_EQ(7, raySightSampleCount(7));
    const std::vector<Step> one = walk(s, 1, image, scaled);
    ASSERT_FALSE(one.empty());
    for (const Step& step : one) {
        EXPECT_TRUE(std::isfinite(step.x0) && std::isfinite(step.x1));
        EXPECT_EQ(30.0, step.y0);
    }
    const std::vector<Step> two = walk(s, 2, image, scaled);
    ASSERT_EQ(two.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i)
        EXPECT_EQ(two[i].x1, one[i].x1);
}

TEST(RaySightWalkTest, StopsTenPercentOutsideTheImage)
{
    // A line across the whole plane, sampled finely: each way the walk
    // runs out to the grown rectangle, x in [−10, 110], and no further.
    const RaySightSegment s{0.0, 0.0, 1.0, 0.0, -1.0, 1.0};
    const RaySightRegion image{0.0, 0.0, 100.0, 60.0};
    // The segment spans pixels -50 to 150 in 400 intervals of half a pixel, so the last accepted
    // step ends within one pixel of each limit. That is why the bounds below are -9 and 109.
    const std::vector<Step> steps = walk(s, 401, image, scaled);
    ASSERT_FALSE(steps.empty());
    double low = 1e9, high = -1e9;
    for (const Step& step : steps) {
        low = std::min({low, step.x0, step.x1});
        high = std::max({high, step.x0, step.x1});
    }
    EXPECT_GE(low, -10.0);
    EXPECT_LT(low, -9.0);
    EXPECT_LE(high, 110.0);
    EXPECT_GT(high, 109.0);
    // Both ways start from the midpoint.
    EXPECT_EQ(50.0, steps.front().x0);
}

TEST(RaySightWalkTest, StopsWhereThePathTurnsBack)
{
    // The lens folds the plane at x = 0.1: past it the pixels come back.
    const auto folded = [](double x, double y, double* px, double* py) {
        const double u = x < 0.1 ? x : 0.2 - x;
        *px = 100.0 * u + 50.0;
        *py = 100.0 * y + 30.0;
        return true;
    };
    const RaySightSegment s{0.0, 0.0, 1.0, 0.0, -0.3, 0.3};
    const std::vector<Step> steps = walk(s, 61, {0.0, 0.0, 100.0, 60.0}, folded);
    ASSERT_FALSE(steps.empty());
    double high = -1e9;
    // The forward walk is reported first. A step that leaves the midpoint, pixel 50, to the left
    // marks the start of the backward walk.
    bool forward = true;
    for (const Step& step : steps) {
        high = std::max(high, step.x1);
        // The forward walk's steps all go right, the backward one's left.
        if (step.x0 == 50.0 && step.x1 < 50.0)
            forward = false;
        if (forward)
            EXPECT_GT(step.x1, step.x0);
        else
            EXPECT_LT(step.x1, step.x0);
    }
    // The fold at x = 0.1 lies at pixel 100 * 0.1 + 50 = 60, the furthest the forward walk may
    // get. The flag must have changed by then, or the backward walk was never made.
    EXPECT_LE(high, 60.0 + 1e-9);
    EXPECT_FALSE(forward);
}

TEST(RaySightPenTest, DotsRunOnAcrossSegments)
{
    std::vector<std::uint32_t> pixels(10 * 3, 0u);
    const RaySightColours colours = raySightColours(1);
    RaySightPen pen(colours);
    // Each segment leaves out its end, so the three meet without sharing a pixel: columns 0 to 2,
    // 3 to 5, and 6 and 7. Column 3 would get the second colour if the pen restarted its count
    // there.
    pen.segment(pixels.data(), 10, 3, 0, 1, 3, 1);
    pen.segment(pixels.data(), 10, 3, 3, 1, 6, 1);
    pen.segment(pixels.data(), 10, 3, 6, 1, 8, 1);
    for (int x = 0; x < 8; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(x % 2 == 0 ? colours.second : colours.line, pixels[x + 10]);
    }
    EXPECT_EQ(0u, pixels[8 + 10]);
    // A segment off the buffer draws nothing and keeps the count.
    const int before = pen.counter();
    pen.segment(pixels.data(), 10, 3, 20, 20, 30, 20);
    EXPECT_EQ(before, pen.counter());
}

} // namespace
} // namespace vm
