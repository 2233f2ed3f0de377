#include "applications/alignment/constraints/absolute_orientation.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/math/ellipsoid.h"
#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vm {
namespace {

Vector3 apply(const Matrix3& m, const Vector3& v) { return vectorOf(product(m, columnOf(v))); }
Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 times(const Vector3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vector3 mapped(const SimilarityTransform& t, const Vector3& x)
{
    return add(times(apply(t.rotation, x), t.scale), t.translation);
}

Matrix3 rotationAbout(Vector3 axis, double angle)
{
    const double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const double x = axis.x / n, y = axis.y / n, z = axis.z / n;
    const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    return Matrix3{{c + x * x * k, x * y * k - z * s, x * z * k + y * s, y * x * k + z * s, c + y * y * k,
                    y * z * k - x * s, z * x * k - y * s, z * y * k + x * s, c + z * z * k}};
}

void expectNear(const Vector3& a, const Vector3& b, double tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

const Ellipsoid kEarth;
const Vector3 kSite = kEarth.geodeticToEcef(47.3769 * 3.14159265358979323846 / 180.0,
                                            8.5417 * 3.14159265358979323846 / 180.0, 420.0);

// Ground control at the site, as earth-centred points, and the same points
// in a component frame reached by a known similarity of the local frame.
struct ControlScene {
    std::vector<Vector3> local; // east-north-up offsets from the site
    SimilarityTransform localToComponent{};
    Matrix3 frame = kEarth.localFrameAtEcef(kSite);

    ControlScene()
    {
        local = {{-20, 5, 0}, {15, 8, 2}, {3, -12, 1}, {-6, -4, 9}, {10, 20, -3}, {0, 0, 4}};
        localToComponent.rotation = rotationAbout({0.3, -1, 0.5}, 0.8);
        localToComponent.translation = {4, -2, 7};
        localToComponent.scale = 0.25;
    }
    Vector3 ecef(std::size_t i) const { return add(kSite, vectorOf(transposedProduct(frame, columnOf(local[i])))); }
    Vector3 component(std::size_t i) const { return mapped(localToComponent, local[i]); }
};

TEST(ControlSimilarity, RecoversTheRotationAndScaleOfTheComponent)
{
    const ControlScene scene;
    std::vector<ControlPlacementItem> items;
    for (std::size_t i = 0; i < scene.local.size(); ++i) {
        const Vector3 g = scene.ecef(i), t = scene.component(i);
        items.push_back({{g.x, g.y, g.z, 1.0}, {t.x * 2, t.y * 2, t.z * 2, 2.0}, 10.0 * std::sqrt(1.0)});
    }
    ControlSimilarity out{};
    computeControlSimilarity(items.data(), items.size(), nullptr, 0, false, out);
    ASSERT_TRUE(out.oriented);
    EXPECT_TRUE(out.scaled);
    EXPECT_NEAR(4.0, out.transform.scale, 1e-9);
    // Every component point lands on its known position in the local frame
    // at the weighted centre of the known positions.
    for (std::size_t i = 0; i < scene.local.size(); ++i) {
        const Vector3 expected = apply(out.frame, sub(scene.ecef(i), out.origin));
        expectNear(expected, mapped(out.transform, scene.component(i)), 1e-6);
    }
}

// Distances of zero, below zero or not finite used to give a zero,
// negative or undefined scale.
TEST(ControlSimilarity, DistancesThatAreNoLengthAreIgnored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const DistancePlacementItem bad[] = {{20, 2.0, -3.0}, {20, 2.0, 0.0}, {20, 2.0, nan},
                                         {20, 2.0, std::numeric_limits<double>::infinity()}};
    for (const DistancePlacementItem& d : bad) {
        ControlSimilarity out{};
        computeControlSimilarity(nullptr, 0, &d, 1, false, out);
        EXPECT_FALSE(out.scaled);
        EXPECT_EQ(1.0, out.transform.scale);
    }
    // A valid distance next to a bad one sets the scale alone.
    const DistancePlacementItem mixed[] = {{20, 2.0, -3.0}, {20, 2.0, 5.0}};
    ControlSimilarity out{};
    computeControlSimilarity(nullptr, 0, mixed, 2, false, out);
    EXPECT_TRUE(out.scaled);
    EXPECT_DOUBLE_EQ(2.5, out.transform.scale);
}

TEST(ControlSimilarity, LocalFrameKeepsTheCommonAxes)
{
    const ControlScene scene;
    std::vector<ControlPlacementItem> items;
    for (std::size_t i = 0; i < scene.local.size(); ++i) {
        const Vector3 g = add(scene.local[i], {100, 200, 300});
        const Vector3 t = scene.component(i);
        items.push_back({{g.x, g.y, g.z, 1.0}, {t.x, t.y, t.z, 1.0}, 1.0});
    }
    ControlSimilarity out{};
    computeControlSimilarity(items.data(), items.size(), nullptr, 0, true, out);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Matrix3::identity().m[i], out.frame.m[i]);
    for (std::size_t i = 0; i < scene.local.size(); ++i)
        expectNear(sub(items[i].known[0] == 0 ? Vector3{} : Vector3{items[i].known[0], items[i].known[1],
                                                                       items[i].known[2]},
                       out.origin),
                   mapped(out.transform, scene.component(i)), 1e-9);
}

// Three cameras of a component looking at the ground control; their blocks
// hold poses in the component frame.
struct OrientationFixture : ::testing::Test {
    static constexpr std::uint32_t kCameras = 3;
    ControlScene scene;
    AdjustedCamera blocks[kCameras]{};
    SfmCamera cameras[kCameras]{};
    SfmComponent component{};
    GroundControlSet control;
    AlignmentSettings settings{};
    RayAlignmentEstimator estimator;
    GrowableArray<RayPointCorrespondence> items;
    std::vector<Matrix3> localRotations;
    std::vector<Vector3> localCentres;

    void SetUp() override
    {
        seedRuntimeRand(7);
        settings.maxError = 4.0f;
        settings.poseRefineIterations = 100;
        settings.cameraPrecisionX = settings.cameraPrecisionY = 1.0f;
        settings.cameraPrecisionZ = 0.8f;
        component.pointSentinel.next = component.pointSentinel.previous = &component.pointSentinel;
        component.rotation[0] = component.rotation[4] = component.rotation[8] = 1.0;
        component.scale = 1.0;
        component.state = kSlotComponent;
        ASSERT_EQ(S_OK, control.points.reallocateFilled(scene.local.size(), 0));
        ASSERT_EQ(S_OK, control.cameras.reallocateFilled(kCameras, 0));
        for (std::size_t i = 0; i < scene.local.size(); ++i) {
            const Vector3 g = scene.ecef(i);
            SfmControlPoint& p = control.points[i];
            p.position[0] = g.x;
            p.position[1] = g.y;
            p.position[2] = g.z;
            p.position[3] = 1.0;
            p.flags = kControlPointFlag | kControlPointKnown;
            p.weight[0] = 10.0;
        }
        const SimilarityTransform& s = scene.localToComponent;
        for (std::uint32_t c = 0; c < kCameras; ++c) {
            // Local pose: looking down (-z) from 60 m, turned about the vertical.
            const Matrix3 down{{1, 0, 0, 0, -1, 0, 0, 0, -1}};
            const Matrix3 rl = product(down, rotationAbout({0, 0, 1}, 0.4 * c));
            const Vector3 cl{-10.0 + 10.0 * c, 2.0 * c, 60.0};
            localRotations.push_back(rl);
            localCentres.push_back(cl);
            // The same camera in the component frame.
            AdjustedCamera& b = blocks[c];
            b.rotation = productWithTransposed(rl, s.rotation);
            const Vector3 cc = mapped(s, cl);
            b.translation = times(apply(b.rotation, cc), -1.0);
            b.intrinsics.focal = 1.2;
            b.intrinsics.aspect = 1.0;
            b.modelType = getCameraModelType(0x000300);
            ASSERT_NE(nullptr, b.modelType);
            cameras[c].workingBlock = &blocks[c];
            cameras[c].cameraIndex = c;
            cameras[c].component = &component;
            cameras[c].nextInComponent = c + 1 < kCameras ? &cameras[c + 1] : nullptr;
            // Control observations: every point in every camera.
            auto* obs = static_cast<SfmControlObservation*>(
                allocateBlock(scene.local.size() * sizeof(SfmControlObservation)));
            control.cameras[c].items = obs;
            control.cameras[c].count = std::uint32_t(scene.local.size());
            for (std::size_t i = 0; i < scene.local.size(); ++i) {
                const Vector3 x = add(apply(b.rotation, scene.component(i)), b.translation);
                obs[i] = SfmControlObservation{};
                obs[i].camera = c;
                obs[i].controlPoint = &control.points[i];
                obs[i].x = float(1.2 * x.x / x.z);
                obs[i].y = float(1.2 * x.y / x.z);
            }
        }
        component.firstCamera = &cameras[0];
    }

    // The camera's centre and rotation after orientation, in the local frame
    // at the component's origin, against the truth.
    void expectCamerasPlaced(double tolerance)
    {
        ASSERT_TRUE(component.flags & kComponentOriented);
        const Vector3 origin{component.origin[0], component.origin[1], component.origin[2]};
        const Matrix3 e = kEarth.localFrameAtEcef(origin);
        for (std::uint32_t c = 0; c < kCameras; ++c) {
            const AdjustedCamera& b = blocks[c];
            const Vector3 centre = times(vectorOf(transposedProduct(b.rotation, columnOf(b.translation))), -1.0);
            const Vector3 truthEcef =
                add(kSite, vectorOf(transposedProduct(scene.frame, columnOf(localCentres[c]))));
            expectNear(apply(e, sub(truthEcef, origin)), centre, tolerance);
        }
    }
};

TEST_F(OrientationFixture, GroundControlOrientsTheComponent)
{
    ASSERT_EQ(S_OK, orientComponentAbsolutely(settings, blocks, control, component, estimator, items));
    EXPECT_EQ(kComponentOriented | kComponentScaleKnown, component.flags & 0x3);
    expectCamerasPlaced(1e-4);
    // The accumulated similarity records what was applied.
    EXPECT_NEAR(4.0, component.scale, 1e-6);
}

// A camera with only an orientation prior used to take the one-camera path,
// which reads a position prior the camera does not have.
TEST_F(OrientationFixture, OrientationPriorAloneDoesNotTakeTheOneCameraPath)
{
    cameras[1].flags |= kCameraOrientationPrior;
    const Matrix3 common = product(localRotations[1], scene.frame);
    std::memcpy(cameras[1].priorRotation, common.m, sizeof common.m);
    cameras[1].priorPosition[0] = cameras[1].priorPosition[1] = cameras[1].priorPosition[2] = 1e9; // unset
    ASSERT_EQ(S_OK, orientComponentAbsolutely(settings, blocks, control, component, estimator, items));
    expectCamerasPlaced(1e-4);
}

TEST_F(OrientationFixture, OneCameraWithBothPriorsOrientsTheComponentAtScaleOne)
{
    // No ground control: the prior camera alone, three items.
    for (std::uint32_t c = 0; c < kCameras; ++c)
        control.cameras[c].count = 0;
    cameras[2].flags |= kCameraOrientationPrior | kCameraPositionPrior;
    const Matrix3 common = product(localRotations[2], scene.frame);
    std::memcpy(cameras[2].priorRotation, common.m, sizeof common.m);
    const Vector3 c2 = add(kSite, vectorOf(transposedProduct(scene.frame, columnOf(localCentres[2]))));
    cameras[2].priorPosition[0] = c2.x;
    cameras[2].priorPosition[1] = c2.y;
    cameras[2].priorPosition[2] = c2.z;
    ASSERT_EQ(S_OK, orientComponentAbsolutely(settings, blocks, control, component, estimator, items));
    ASSERT_TRUE(component.flags & kComponentOriented);
    EXPECT_DOUBLE_EQ(1.0, component.scale);
    const Vector3 origin{component.origin[0], component.origin[1], component.origin[2]};
    expectNear(c2, origin, 1e-6); // the only items are the prior's
    const AdjustedCamera& b = blocks[2];
    const Vector3 centre = times(vectorOf(transposedProduct(b.rotation, columnOf(b.translation))), -1.0);
    expectNear({0, 0, 0}, centre, 1e-6);
}

TEST_F(OrientationFixture, TooFewItemsLeaveTheComponentUnoriented)
{
    for (std::uint32_t c = 0; c < kCameras; ++c)
        control.cameras[c].count = c == 0 ? 3 : 0;
    component.flags = kComponentOriented; // cleared again below
    component.flags = 0;
    component.origin[0] = 5.0;
    ASSERT_EQ(S_OK, orientComponentAbsolutely(settings, blocks, control, component, estimator, items));
    EXPECT_EQ(0u, component.flags & kComponentOriented);
    EXPECT_EQ(0.0, component.origin[0]);
    // Four items pass the count but the estimators need five.
    control.cameras[1].count = 1;
    ASSERT_EQ(S_OK, orientComponentAbsolutely(settings, blocks, control, component, estimator, items));
    EXPECT_EQ(0u, component.flags & kComponentOriented);
}

TEST_F(OrientationFixture, PriorItemsFollowTheCameraAxes)
{
    cameras[0].flags |= kCameraPositionPrior;
    cameras[0].priorPosition[0] = 1;
    cameras[0].priorPosition[1] = 2;
    cameras[0].priorPosition[2] = 3;
    control.cameras[0].count = 2;
    ASSERT_EQ(S_OK, appendAbsoluteOrientationItems(cameras[0], control.camera(0), items));
    ASSERT_EQ(5u, items.size());
    const RayPointCorrespondence& axis = items.data()[3];
    EXPECT_EQ(0u, axis.callerWord);
    EXPECT_EQ(blocks[0].rotation(1, 0), axis.direction.x);
    EXPECT_EQ(2.0, axis.point[1]);
    EXPECT_EQ(1.0, axis.point[3]);
    EXPECT_NE(0u, items.data()[0].callerWord);
}

// A strip of cameras along a wall with position priors only, as a component
// reached from the local frame by a known similarity. The adjustment before
// the orientation sums in an order that depends on the team and on thread
// timing, so the same component arrives with centres that differ in their
// last bits; the orientation must come out the same for all of them.
struct PriorStripFixture : ::testing::Test {
    static constexpr std::uint32_t kCameras = 16;
    AdjustedCamera blocks[kCameras]{};
    SfmCamera cameras[kCameras]{};
    SfmComponent component{};
    GroundControlSet control;
    AlignmentSettings settings{};
    RayAlignmentEstimator estimator;
    GrowableArray<RayPointCorrespondence> items;
    Matrix3 frame = kEarth.localFrameAtEcef(kSite);
    SimilarityTransform localToComponent{};
    std::vector<Vector3> localCentres;

    void SetUp() override
    {
        settings.maxError = 4.0f;
        settings.poseRefineIterations = 100;
        settings.cameraPrecisionX = settings.cameraPrecisionY = settings.cameraPrecisionZ = 1.0f;
        localToComponent.rotation = rotationAbout({0.2, 1, -0.4}, 2.1);
        localToComponent.translation = {0.3, -0.1, 0.05};
        localToComponent.scale = 0.075;
        ASSERT_EQ(S_OK, control.cameras.reallocateFilled(kCameras, 0));
        // Fifteen metres along a wall 30 degrees north of east, a few
        // centimetres up and down.
        const Vector3 along{std::cos(0.5236), std::sin(0.5236), 0.0};
        for (std::uint32_t c = 0; c < kCameras; ++c)
            localCentres.push_back(add(times(along, double(c)), {0.0, 0.0, 0.15 * std::sin(double(c))}));
    }

    // The component with every centre moved by `jitter` times a fixed
    // pattern of its size, oriented from the priors with the generator at
    // one state.
    void orientWithJitter(double jitter)
    {
        component = SfmComponent{};
        component.pointSentinel.next = component.pointSentinel.previous = &component.pointSentinel;
        component.rotation[0] = component.rotation[4] = component.rotation[8] = 1.0;
        component.scale = 1.0;
        component.state = kSlotComponent;
        std::uint32_t pattern = 12345;
        const auto wobble = [&] {
            pattern = pattern * 1103515245u + 12345u;
            return (double(pattern >> 8) / double(1u << 24) - 0.5) * jitter;
        };
        const Matrix3 facing{{1, 0, 0, 0, 0, -1, 0, 1, 0}}; // looking north-ish, level
        for (std::uint32_t c = 0; c < kCameras; ++c) {
            AdjustedCamera& b = blocks[c];
            b = AdjustedCamera{};
            b.rotation = productWithTransposed(facing, localToComponent.rotation);
            Vector3 cc = mapped(localToComponent, localCentres[c]);
            cc = {cc.x * (1.0 + wobble()), cc.y * (1.0 + wobble()), cc.z * (1.0 + wobble())};
            b.translation = times(apply(b.rotation, cc), -1.0);
            b.intrinsics.focal = 1.25;
            b.intrinsics.aspect = 1.0;
            b.modelType = getCameraModelType(0x000300);
            ASSERT_NE(nullptr, b.modelType);
            SfmCamera& camera = cameras[c];
            camera = SfmCamera{};
            camera.workingBlock = &b;
            camera.cameraIndex = c;
            camera.component = &component;
            camera.nextInComponent = c + 1 < kCameras ? &cameras[c + 1] : nullptr;
            camera.flags = kCameraPositionPrior;
            const Vector3 prior = add(kSite, vectorOf(transposedProduct(frame, columnOf(localCentres[c]))));
            camera.priorPosition[0] = prior.x;
            camera.priorPosition[1] = prior.y;
            camera.priorPosition[2] = prior.z;
        }
        component.firstCamera = &cameras[0];
        const RuntimeRandScope draws(runtimeRandItemSeed(3));
        ASSERT_EQ(S_OK, orientComponentAbsolutely(settings, blocks, control, component, estimator, items));
    }
};

TEST_F(PriorStripFixture, LastBitDifferencesOfTheCentresLeaveTheOrientationUnchanged)
{
    // Jitter 0 is the component as one thread adjusts it; the others stand
    // for the sums of larger teams.
    double firstScale = 0.0;
    for (const double jitter : {0.0, 1e-13, 2e-13, 5e-13, 1e-12, 3e-12, 1e-11, 4e-11}) {
        for (int repeat = 0; repeat < 4; ++repeat) {
            SCOPED_TRACE(::testing::Message() << "jitter " << jitter << " repeat " << repeat);
            orientWithJitter(jitter * (1.0 + repeat));
            ASSERT_TRUE(component.flags & kComponentOriented);
            EXPECT_NEAR(1.0 / localToComponent.scale, component.scale, 1e-6 / localToComponent.scale);
            if (firstScale == 0.0)
                firstScale = component.scale;
            EXPECT_NEAR(firstScale, component.scale, 1e-8 * firstScale);
            // Every centre on its prior, in the local frame at the origin.
            const Vector3 origin{component.origin[0], component.origin[1], component.origin[2]};
            const Matrix3 e = kEarth.localFrameAtEcef(origin);
            for (std::uint32_t c = 0; c < kCameras; ++c) {
                const AdjustedCamera& b = blocks[c];
                const Vector3 centre = times(vectorOf(transposedProduct(b.rotation, columnOf(b.translation))), -1.0);
                const Vector3 truth = add(kSite, vectorOf(transposedProduct(frame, columnOf(localCentres[c]))));
                expectNear(apply(e, sub(truth, origin)), centre, 1e-6);
            }
        }
    }
}

} // namespace
} // namespace vm
