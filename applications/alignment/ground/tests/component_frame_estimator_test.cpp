#include "applications/alignment/ground/component_frame_estimator.h"

#include "applications/alignment/ground/testing/ground_scene.h"
#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace vm {
namespace {

using testing::SceneCamera;
using testing::ScenePoint;

struct V3 {
    double x, y, z;
};
V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double dotOf(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 crossOf(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 unit(V3 a) { return (1.0 / std::sqrt(dotOf(a, a))) * a; }
double degreesBetween(V3 a, V3 b)
{
    return std::acos(std::clamp(dotOf(unit(a), unit(b)), -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

// Row-major rotation turning world vectors; rows r0, r1, r2.
struct Rot {
    V3 r[3];
    V3 apply(V3 v) const { return {dotOf(r[0], v), dotOf(r[1], v), dotOf(r[2], v)}; }
    V3 column(int c) const
    {
        auto pick = [c](V3 v) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); };
        return {pick(r[0]), pick(r[1]), pick(r[2])};
    }
    // this * other^T
    Rot timesTransposed(const Rot& o) const
    {
        Rot out;
        for (int i = 0; i < 3; ++i)
            out.r[i] = {dotOf(r[i], o.r[0]), dotOf(r[i], o.r[1]), dotOf(r[i], o.r[2])};
        return out;
    }
};

Rot randomRotation(std::mt19937& rng)
{
    std::normal_distribution<double> g;
    double q[4] = {g(rng), g(rng), g(rng), g(rng)};
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

// Rotation by `angle` about the unit `axis`.
Rot axisRotation(V3 axis, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const double x = axis.x, y = axis.y, z = axis.z;
    return {{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
             {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
             {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

SceneCamera cameraOf(const Rot& r, std::int32_t orientation = 1)
{
    SceneCamera c{};
    for (int i = 0; i < 3; ++i) {
        c.rotation[3 * i] = r.r[i].x;
        c.rotation[3 * i + 1] = r.r[i].y;
        c.rotation[3 * i + 2] = r.r[i].z;
    }
    c.orientation = orientation;
    return c;
}

struct Frame {
    HRESULT hr = E_FAIL;
    double rotation[9] = {};
    double translation[3] = {};
    V3 up() const { return {rotation[6], rotation[7], rotation[8]}; }
    V3 map(V3 p) const
    {
        return {rotation[0] * p.x + rotation[1] * p.y + rotation[2] * p.z + translation[0],
                rotation[3] * p.x + rotation[4] * p.y + rotation[5] * p.z + translation[1],
                rotation[6] * p.x + rotation[7] * p.y + rotation[8] * p.z + translation[2]};
    }
};

struct Scene {
    std::vector<SceneCamera> cameras;
    std::vector<ScenePoint> points;
    Holder<IComponent> component;
    Holder<ISfmPipeline> frontEnd;
    Holder<IGroundFrameEstimator> estimator;

    void make()
    {
        ASSERT_EQ(testing::makeGroundScene(cameras, points, component.put(), frontEnd.put()), S_OK);
        ASSERT_EQ(createFrameEstimator(estimator.put(), frontEnd.get(), component.get()), S_OK);
    }
    Frame run(std::uint32_t flags = 0)
    {
        seedRuntimeRand(1);
        Frame f;
        f.hr = estimator->estimateGroundFrame(flags, f.rotation, f.translation);
        return f;
    }
    HRESULT extent(V3& up, V3& x, V3& y, bool given, double mn[3], double mx[3])
    {
        Holder<IPointExtent> extentOf;
        EXPECT_EQ(estimator.queryTo(extentOf), S_OK);
        double u[3] = {up.x, up.y, up.z}, a[3] = {x.x, x.y, x.z}, b[3] = {y.x, y.y, y.z};
        const HRESULT hr = extentOf->estimateExtent(u, a, b, given, mn, mx);
        x = {a[0], a[1], a[2]};
        y = {b[0], b[1], b[2]};
        return hr;
    }
};

void addPoint(Scene& s, V3 p, std::uint32_t observations = 3, std::uint32_t flags = 0)
{
    s.points.push_back({p.x, p.y, p.z, 1.0, observations, flags});
}

// Looks straight down: image x along `right` (horizontal), image y down the
// image, viewing axis -z.
Rot nadirCamera(double yaw)
{
    const V3 right{std::cos(yaw), std::sin(yaw), 0.0};
    const V3 forward{0.0, 0.0, -1.0};
    return {{right, crossOf(forward, right), forward}};
}

// Eight nadir cameras over flat ground (1 cm noise) with two boxes up to 3 m
// high, everything turned by `turn` and moved by `shift`.
Scene nadirScene(const Rot& turn, V3 shift, double tiltDegrees, std::mt19937& rng)
{
    Scene s;
    std::uniform_real_distribution<double> across(-20.0, 20.0), unitDraw(0.0, 1.0), tilt(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int i = 0; i < 8; ++i) {
        Rot camera = nadirCamera(0.7 * i + 0.1);
        if (tiltDegrees > 0.0) {
            const V3 axis = unit({tilt(rng), tilt(rng), 0.0});
            camera = camera.timesTransposed(axisRotation(axis, tiltDegrees * std::numbers::pi / 180.0 * unitDraw(rng)));
        }
        s.cameras.push_back(cameraOf(camera.timesTransposed(turn)));
    }
    auto place = [&](V3 p) { addPoint(s, turn.apply(p) + shift); };
    for (int i = 0; i < 3000; ++i)
        place({across(rng), across(rng), noise(rng)});
    const V3 boxes[2][2] = {{{-12, -8, 0}, {-4, 0, 3}}, {{5, 4, 0}, {11, 12, 2}}};
    for (int i = 0; i < 600; ++i) {
        const V3 lo = boxes[i % 2][0], hi = boxes[i % 2][1];
        V3 p{lo.x + (hi.x - lo.x) * unitDraw(rng), lo.y + (hi.y - lo.y) * unitDraw(rng),
             hi.z * unitDraw(rng)};
        if (i % 3 == 0)
            p.z = hi.z; // the roofs
        place(p);
    }
    return s;
}

TEST(ComponentFrameEstimator, LevelsATurnedNadirSceneAndPutsTheGroundAtZero)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 3; ++trial) {
        const Rot turn = randomRotation(rng);
        const V3 trueUp = turn.column(2);
        Scene s = nadirScene(turn, {40.0 * trial, -7.0, 3.0}, 0.0, rng);
        s.make();
        const Frame f = s.run();
        ASSERT_EQ(f.hr, S_OK);
        EXPECT_LT(degreesBetween(f.up(), trueUp), 0.5) << "trial " << trial;
        for (const SceneCamera& c : s.cameras)
            EXPECT_LT(dotOf({c.rotation[6], c.rotation[7], c.rotation[8]}, f.up()), 0.0) << "cameras look down";

        std::vector<double> heights;
        for (int i = 0; i < 3000; ++i) {
            const ScenePoint& p = s.points[i];
            heights.push_back(f.map({p.x, p.y, p.z}).z);
        }
        std::sort(heights.begin(), heights.end());
        EXPECT_NEAR(heights[1500], 0.0, 0.05);
        const auto within = std::count_if(heights.begin(), heights.end(), [](double h) { return std::fabs(h) <= 0.1; });
        EXPECT_GE(within, 2700);

        // The rotation is a proper one with the rows e1, e2, up.
        const V3 e1{f.rotation[0], f.rotation[1], f.rotation[2]}, e2{f.rotation[3], f.rotation[4], f.rotation[5]};
        EXPECT_NEAR(dotOf(crossOf(e1, e2), f.up()), 1.0, 1e-12);

        // The extent along the found axes holds nearly every point.
        V3 up = f.up(), x = e1, y = e2;
        double mn[3], mx[3];
        ASSERT_EQ(s.extent(up, x, y, true, mn, mx), S_OK);
        int inside = 0;
        for (const ScenePoint& p : s.points) {
            const V3 q{p.x, p.y, p.z};
            const double v[3] = {dotOf(q, x), dotOf(q, y), dotOf(q, up)};
            if (v[0] >= mn[0] && v[0] <= mx[0] && v[1] >= mn[1] && v[1] <= mx[1] && v[2] >= mn[2] && v[2] <= mx[2])
                ++inside;
        }
        EXPECT_GE(inside, static_cast<int>(0.95 * s.points.size()));
    }
}

TEST(ComponentFrameEstimator, TiltedNadirCamerasStillFindUp)
{
    // The up axis is the best of the candidate directions, each made from
    // two cameras' axes, so a few unlucky tilt sets land near the largest
    // tilt; nearly all stay well inside it.
    std::mt19937 rng(11);
    const int trials = 20;
    int withinTwoDegrees = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const Rot turn = randomRotation(rng);
        Scene s = nadirScene(turn, {0, 0, 0}, 3.0, rng);
        s.make();
        const Frame f = s.run();
        ASSERT_EQ(f.hr, S_OK);
        const double error = degreesBetween(f.up(), turn.column(2));
        EXPECT_LT(error, 3.0) << "trial " << trial;
        withinTwoDegrees += error < 2.0;
    }
    EXPECT_GE(withinTwoDegrees, trials - 2);
}

TEST(ComponentFrameEstimator, ExactlyNadirCamerasAreOrientedByTheirViewingAxes)
{
    // Every image axis is exactly horizontal, so every candidate scores
    // exactly 0 and the downward axes have dot products of 0 with up; the
    // first pair of horizontal axes gives -z. Only the viewing axes tell.
    Scene s;
    const Rot a{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    const Rot b{{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}};
    const Rot c{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
    const Rot d{{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    for (int i = 0; i < 2; ++i)
        for (const Rot* r : {&a, &b, &c, &d})
            s.cameras.push_back(cameraOf(*r));
    for (int i = 0; i < 200; ++i)
        addPoint(s, {double(i % 20), double(i / 20), 0.0});
    s.make();
    const Frame f = s.run();
    ASSERT_EQ(f.hr, S_OK);
    EXPECT_EQ(f.up().x, 0.0);
    EXPECT_EQ(f.up().y, 0.0);
    EXPECT_EQ(f.up().z, 1.0);
}

// Level cameras looking out horizontally at yaw angles; `orientation` says
// how the image is turned, and the stored rotation is made so that the image
// as viewed has its downward axis along -z.
Rot terrestrialCamera(double yaw, std::int32_t orientation)
{
    const V3 forward{std::cos(yaw), std::sin(yaw), 0.0};
    const V3 down{0, 0, -1};
    V3 r0, r1;
    switch (orientation) {
    case 3:
    case 4: r1 = -down; r0 = crossOf(r1, forward); break;
    case 5:
    case 6: r0 = down; r1 = crossOf(forward, r0); break;
    case 7:
    case 8: r0 = -down; r1 = crossOf(forward, r0); break;
    default: r1 = down; r0 = crossOf(r1, forward); break;
    }
    return {{r0, r1, forward}};
}

TEST(ComponentFrameEstimator, ImageOrientationsTurnTheCameraAxes)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> across(-20.0, 20.0), height(0.0, 4.0);
    for (std::int32_t orientation = 0; orientation <= 9; ++orientation) {
        Scene s;
        for (int i = 0; i < 12; ++i)
            s.cameras.push_back(cameraOf(terrestrialCamera(0.5 * i, orientation), orientation));
        for (int i = 0; i < 300; ++i)
            addPoint(s, {across(rng), across(rng), height(rng)});
        s.make();
        const Frame f = s.run();
        ASSERT_EQ(f.hr, S_OK);
        EXPECT_LT(degreesBetween(f.up(), {0, 0, 1}), 1e-6) << "orientation " << orientation;
    }
}

TEST(ComponentFrameEstimator, FlagsKeepTheStoredUpAndStillCentreTheGround)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> across(-10.0, 10.0);
    Scene s;
    s.cameras.push_back(cameraOf(terrestrialCamera(0.3, 1)));
    s.cameras.push_back(cameraOf(terrestrialCamera(1.3, 1)));
    for (int i = 0; i < 500; ++i)
        addPoint(s, {100.0 + across(rng), 50.0 + 0.5 * across(rng), 2.0});
    s.make();
    const Frame f = s.run(kGroundFrameKeepUpAxis);
    ASSERT_EQ(f.hr, S_OK);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(f.rotation[i], identity[i]);
    std::vector<double> xs, ys;
    for (const ScenePoint& p : s.points) {
        const V3 q = f.map({p.x, p.y, p.z});
        EXPECT_NEAR(q.z, 0.0, 1e-5);
        xs.push_back(q.x);
        ys.push_back(q.y);
    }
    std::nth_element(xs.begin(), xs.begin() + 250, xs.end());
    std::nth_element(ys.begin(), ys.begin() + 250, ys.end());
    // The centre is the median along the principal axes, which lie close
    // to x and y for this cloud.
    EXPECT_NEAR(xs[250], 0.0, 0.3) << "the horizontal centre moves to the origin";
    EXPECT_NEAR(ys[250], 0.0, 0.3);
}

TEST(ComponentFrameEstimator, ChangedUpAxisCentresWithItsOwnHorizontalAxes)
{
    // Upright cameras whose image axes say up is z, before a wall of points
    // (thin along y) that the spread check turns into the ground: the ground
    // height lies along y, and the centre must come from the axes
    // perpendicular to y, not from those computed for z.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> across(0.0, 20.0);
    std::normal_distribution<double> noise(0.0, 0.01);
    Scene s;
    for (int i = 0; i < 4; ++i)
        s.cameras.push_back(cameraOf(Rot{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
    for (int i = 0; i < 400; ++i)
        addPoint(s, {across(rng), 5.0 + noise(rng), across(rng)});
    s.make();
    const Frame f = s.run();
    ASSERT_EQ(f.hr, S_OK);
    EXPECT_LT(degreesBetween(f.up(), {0, -1, 0}), 0.5) << "against the images' downward axes";
    std::vector<double> heights, xs, ys;
    for (const ScenePoint& p : s.points) {
        const V3 q = f.map({p.x, p.y, p.z});
        heights.push_back(q.z);
        xs.push_back(q.x);
        ys.push_back(q.y);
    }
    for (auto* v : {&heights, &xs, &ys})
        std::nth_element(v->begin(), v->begin() + 200, v->end());
    EXPECT_NEAR(heights[200], 0.0, 0.05);
    EXPECT_NEAR(xs[200], 0.0, 1.0);
    EXPECT_NEAR(ys[200], 0.0, 1.0);

    // The extent without given axes estimates them for its own up, whatever
    // the ground frame computed last.
    V3 up{1, 0, 0}, x{0, 0, 0}, y{0, 0, 0};
    double mn[3], mx[3];
    ASSERT_EQ(s.extent(up, x, y, false, mn, mx), S_OK);
    EXPECT_NEAR(dotOf(x, up), 0.0, 1e-12);
    EXPECT_NEAR(dotOf(y, up), 0.0, 1e-12);
    EXPECT_NEAR(dotOf(crossOf(x, y), up), 1.0, 1e-12);
    EXPECT_LT(degreesBetween(x, {0, 0, 1}) < 90 ? degreesBetween(x, {0, 0, 1}) : 180 - degreesBetween(x, {0, 0, 1}),
              5.0)
        << "the wide horizontal direction perpendicular to x is z";
}

TEST(ComponentFrameEstimator, ExtentOfEvenlySpreadValuesIsSlightlyWiderAndIgnoresFlaggedPoints)
{
    Scene s;
    s.cameras.push_back(cameraOf(nadirCamera(0.0)));
    for (int i = 0; i <= 1000; ++i)
        addPoint(s, {i / 100.0, 2.0 + i / 500.0, -3.0 + i / 1000.0}, i % 2 ? 3 : 1);
    addPoint(s, {1e6, -1e6, 1e6}, 3, 0x2); // left out
    s.make();
    V3 up{0, 0, 1}, x{1, 0, 0}, y{0, 1, 0};
    double mn[3], mx[3];
    ASSERT_EQ(s.extent(up, x, y, true, mn, mx), S_OK);
    const double lo[3] = {0, 2, -3}, hi[3] = {10, 4, -2};
    for (int a = 0; a < 3; ++a) {
        const double span = hi[a] - lo[a];
        EXPECT_LE(mn[a], lo[a]) << a;
        EXPECT_GE(mn[a], lo[a] - 0.25 * span) << a;
        EXPECT_GE(mx[a], hi[a]) << a;
        EXPECT_LE(mx[a], hi[a] + 0.25 * span) << a;
    }
    EXPECT_EQ(x.x, 1.0) << "given axes are kept";
}

TEST(ComponentFrameEstimator, ArgumentsFailuresAndEmptyScenes)
{
    Scene s;
    s.cameras.push_back(cameraOf(nadirCamera(0.0)));
    s.make();
    IGroundFrameEstimator* out = reinterpret_cast<IGroundFrameEstimator*>(0x1);
    EXPECT_EQ(createFrameEstimator(&out, nullptr, s.component.get()), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(createFrameEstimator(&out, s.frontEnd.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(createFrameEstimator(nullptr, s.frontEnd.get(), s.component.get()), E_POINTER);
    double r[9], t[3];
    EXPECT_EQ(s.estimator->estimateGroundFrame(0, nullptr, t), E_POINTER);

    // No points: up from one camera's axes alone, a zero offset, no extent.
    const Frame f = s.run();
    ASSERT_EQ(f.hr, S_OK);
    for (double v : f.translation)
        EXPECT_EQ(v, 0.0);
    V3 up{0, 0, 1}, x{1, 0, 0}, y{0, 1, 0};
    double mn[3] = {5, 5, 5}, mx[3] = {5, 5, 5};
    EXPECT_EQ(s.extent(up, x, y, true, mn, mx), E_FAIL);
    EXPECT_EQ(mn[0], -1.0);
    EXPECT_EQ(mx[2], 1.0);

    // Only flagged points: nothing projects.
    Scene flagged;
    addPoint(flagged, {1, 2, 3}, 3, 0x2);
    flagged.make();
    EXPECT_EQ(flagged.extent(up, x, y, true, mn, mx), E_UNEXPECTED);

    // No camera at all: up is z, and 100 points or fewer give no offset.
    Scene empty;
    for (int i = 0; i < 100; ++i)
        addPoint(empty, {double(i), 1.0, 7.0});
    empty.make();
    const Frame g = empty.run();
    ASSERT_EQ(g.hr, S_OK);
    EXPECT_EQ(g.up().z, 1.0);
    for (double v : g.translation)
        EXPECT_EQ(v, 0.0);

    // A camera whose input the front end does not have: the lookup fails.
    Scene missing;
    missing.cameras.push_back(cameraOf(nadirCamera(0.0)));
    missing.make();
    CameraRecord record{};
    ASSERT_EQ(missing.component->getCamera(0, &record), S_OK);
    record.inputIndex = 5;
    ASSERT_EQ(missing.component->setCamera(0, record), S_OK);
    EXPECT_EQ(missing.estimator->estimateGroundFrame(0, r, t), E_INVALIDARG);
}

} // namespace
} // namespace vm
