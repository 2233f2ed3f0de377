/*
 * Tests placing surveyed ground control into a component and fitting that component to the earth.
 * The fixture builds three cameras in one component, addControl turns local offsets into
 * earth-centred positions with one observation per camera, and bindPoint makes component points
 * that hold such observations. addControl has to run first, because bindPoint takes pointers to
 * the observations it allocates. The tests then run a placement or georeferencing call, walk the
 * component's ring of points and compare placed positions with frame * (known position - origin).
 */
#include "applications/alignment/constraints/component_placement.h"

#include "applications/alignment/engine/tests/engine_fixture.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/math/ellipsoid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

constexpr double kPi = 3.14159265358979323846;

Vector3 apply(const Matrix3& m, const Vector3& v) { return vectorOf(product(m, columnOf(v))); }
Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 times(const Vector3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }

// The order of these two matters: kSite is computed with kEarth, and objects at namespace scope in
// one file are initialised in the order of their definitions.
const Ellipsoid kEarth;
const Vector3 kSite = kEarth.geodeticToEcef(47.3769 * kPi / 180.0, 8.5417 * kPi / 180.0, 420.0);

// Three cameras in one component; ground control points in the engine's
// set, each measured once in every camera.
struct PlacementFixture : testing::EngineFixture {
    static constexpr std::uint32_t kCameras = 3;
    SfmEngine* engine = nullptr;
    GroundControlSet control;
    SfmComponent* component = nullptr;
    std::vector<Vector3> local; // east-north-up offsets of the points from the site

    void SetUp() override
    {
        EngineFixture::SetUp();
        engine = create(kCameras);
        ASSERT_NE(nullptr, engine);
        ASSERT_EQ(S_OK, engine->componentSlots.createComponentSlots(kCameras));
        component = &engine->componentSlots[0];
        component->state = kSlotComponent;
        // An empty point list is a ring whose sentinel points at itself. componentPoints() stops
        // when it meets the sentinel again, so a null link here would break the walk.
        component->pointSentinel.next = component->pointSentinel.previous = &component->pointSentinel;
        component->rotation[0] = component->rotation[4] = component->rotation[8] = 1.0;
        component->scale = 1.0;
        for (std::uint32_t i = 0; i < kCameras; ++i) {
            std::uint32_t c = 0;
            ASSERT_EQ(S_OK, engine->numberCamera(i, &c));
            SfmCamera& camera = engine->inputs.cameras[c];
            camera.cameraIndex = c;
            camera.featureCount = 10;
            camera.component = component;
            // The chain runs 0, 1, 2, null. Taking the address of camera c + 1 before it has been
            // numbered is fine, as it is just a position in the camera array.
            camera.nextInComponent = c + 1 < kCameras ? &engine->inputs.cameras[c + 1] : nullptr;
            *camera.workingBlock = AdjustedCamera{};
            camera.workingBlock->rotation = Matrix3::identity();
        }
        component->firstCamera = &engine->inputs.cameras[0];
    }

    // Ground control at the site's offsets, every point seen by every camera.
    void addControl(const std::vector<Vector3>& offsets, std::uint32_t flags = kControlPointFlag | kControlPointKnown)
    {
        local = offsets;
        const Matrix3 frame = kEarth.localFrameAtEcef(kSite);
        // The observations store addresses of entries in control.points, so the points get their
        // final size first; growing the array later could leave those pointers dangling.
        ASSERT_EQ(S_OK, control.points.reallocateFilled(offsets.size(), 0));
        ASSERT_EQ(S_OK, control.cameras.reallocateFilled(kCameras, 0));
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            // The frame turns earth-centred differences into east-north-up ones, so its transpose
            // turns an offset back before the site is added. The tests go the other way with
            // apply(frame, sub(g, origin)).
            const Vector3 g = add(kSite, vectorOf(transposedProduct(frame, columnOf(offsets[i]))));
            SfmControlPoint& p = control.points[i];
            p.position[0] = g.x;
            p.position[1] = g.y;
            p.position[2] = g.z;
            p.position[3] = 1.0;
            p.flags = flags;
            p.weight[0] = p.weight[4] = p.weight[8] = 10.0;
        }
        for (std::uint32_t c = 0; c < kCameras; ++c) {
            auto* obs = static_cast<SfmControlObservation*>(
                allocateBlock(offsets.size() * sizeof(SfmControlObservation)));
            control.cameras[c].items = obs;
            control.cameras[c].count = std::uint32_t(offsets.size());
            for (std::size_t i = 0; i < offsets.size(); ++i) {
                // The block is plain storage, so each entry is given default values before single
                // fields are set.
                obs[i] = SfmControlObservation{};
                obs[i].camera = c;
                // With featureCount 10 the image's own features take indexes 0 to 9, and control
                // features follow: control point 2 becomes feature 12 in every camera.
                obs[i].featureIndex = 10 + std::uint32_t(i);
                obs[i].controlPoint = &control.points[i];
                // Each observation is pushed to the front of its control point's chain, which
                // therefore lists camera 2, then 1, then 0.
                obs[i].next = control.points[i].observations;
                control.points[i].observations = &obs[i];
                refreshControlFeature(engine->inputs, obs[i]);
            }
        }
    }

    // A point of the component bound to the given control observations.
    SfmPoint* bindPoint(std::vector<SfmControlObservation*> observations, Vector3 at, std::uint32_t flags)
    {
        SfmPoint* p = nullptr;
        // The fatal ASSERT macros need a function returning void, so here a failed allocation is
        // recorded and the function carries on.
        EXPECT_EQ(S_OK, allocPoint(engine->tracks, &p));
        *p = SfmPoint{};
        p->flags = flags;
        p->position[0] = at.x;
        p->position[1] = at.y;
        p->position[2] = at.z;
        p->position[3] = 1.0;
        for (SfmControlObservation* o : observations) {
            PointObservationNode* node = nullptr;
            EXPECT_EQ(S_OK, takeObservationNode(engine->tracks, &node));
            // The links must agree in both directions: the point reaches the feature through the
            // node, the feature names the point, and linkToCamera enters the feature in its
            // camera's list. observationCount has to match the length of the node chain.
            node->feature = &o->feature;
            node->next = p->observations;
            p->observations = node;
            ++p->observationCount;
            o->feature.point = p;
            linkToCamera(&o->feature);
        }
        appendToComponent(p, &engine->inputs.cameras[0]);
        return p;
    }

    SfmControlObservation& obs(std::uint32_t camera, std::uint32_t point)
    {
        return control.cameras[camera].items[point];
    }

    std::vector<SfmPoint*> componentPoints()
    {
        std::vector<SfmPoint*> out;
        for (SfmPoint* p = component->pointSentinel.next; p != &component->pointSentinel; p = p->next)
            out.push_back(p);
        return out;
    }
};

TEST_F(PlacementFixture, ControlPointsBecomeOnePointEachAtTheirKnownPosition)
{
    addControl({{-20, 5, 0}, {15, 8, 2}});
    // The flag is added after addControl, so point 1 still has a known position and three
    // observations. Its absence from the result comes from the exclusion and not from missing
    // data.
    control.points[1].flags |= kControlPointExcluded;
    // The first point's observations sit in two different points.
    SfmPoint* first = bindPoint({&obs(0, 0)}, {1, 1, 1}, kPointControl);
    SfmPoint* second = bindPoint({&obs(1, 0), &obs(2, 0)}, {2, 2, 2}, kPointControl);
    // The origin lies about 3.7 m away from the site (the square root of 1 + 4 + 9), so a
    // placement that measured from the site would miss the expected position by far more than the
    // tolerance.
    const Vector3 origin{kSite.x + 1, kSite.y - 2, kSite.z + 3};
    component->origin[0] = origin.x;
    component->origin[1] = origin.y;
    component->origin[2] = origin.z;
    const Matrix3 frame = kEarth.localFrameAtEcef(origin);
    ASSERT_EQ(S_OK, placeControlPointsInComponent(*engine, control, *component, frame));

    const std::vector<SfmPoint*> points = componentPoints();
    ASSERT_EQ(1u, points.size()); // the excluded point is not placed, the two old ones are dissolved
    SfmPoint* placed = points[0];
    // The old pointers are still read after the call: a dissolved point leaves the component's
    // ring but its record keeps the rejected mark.
    EXPECT_NE(0u, first->flags & kPointRejected);
    EXPECT_NE(0u, second->flags & kPointRejected);
    EXPECT_EQ(3u, placed->observationCount);
    EXPECT_EQ(kControlPointFlag | kControlPointKnown, placed->flags);
    // This is the diagonal weight that addControl gave the control point.
    EXPECT_EQ(10.0, placed->controlWeight);
    for (std::uint32_t c = 0; c < kCameras; ++c) {
        EXPECT_EQ(placed, obs(c, 0).feature.point);
        EXPECT_EQ(nullptr, obs(c, 1).feature.point);
        // Bound observations are listed in their camera.
        EXPECT_EQ(&obs(c, 0).feature, engine->inputs.cameras[c].observations);
    }
    const Vector3 g{control.points[0].position[0], control.points[0].position[1], control.points[0].position[2]};
    const Vector3 expected = apply(frame, sub(g, origin));
    EXPECT_NEAR(expected.x, placed->position[0], 1e-9);
    EXPECT_NEAR(expected.y, placed->position[1], 1e-9);
    EXPECT_NEAR(expected.z, placed->position[2], 1e-9);
    EXPECT_EQ(1.0, placed->position[3]);

    // Placing again gives one fresh point, not a second one.
    ASSERT_EQ(S_OK, placeControlPointsInComponent(*engine, control, *component, frame));
    EXPECT_EQ(1u, componentPoints().size());
    EXPECT_EQ(3u, componentPoints()[0]->observationCount);
}

TEST_F(PlacementFixture, GeoreferencingTakesRotationFromPointsAndScaleFromDistances)
{
    addControl({{-20, 5, 0}, {15, 8, 2}, {3, -12, 1}});
    // The component sees the points turned about the vertical and halved.
    const double a = 0.7;
    const Matrix3 turn{{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}};
    for (std::uint32_t i = 0; i < 3; ++i)
        bindPoint({&obs(0, i), &obs(1, i), &obs(2, i)}, add(times(apply(turn, local[i]), 0.5), {7, 8, 9}),
                  kPointControl | kControlPointKnown);
    ASSERT_EQ(S_OK, control.distances.reallocateFilled(2, 0));
    control.distances[0] = SfmDistanceConstraint{};
    control.distances[0].endpoints[0] = 0;
    control.distances[0].endpoints[1] = 1;
    // The difference is (-35, -3, -2), so the known length is the square root of 1238, about
    // 35.19. The halved component sees about 17.59, and the ratio gives the scale of 2 expected
    // below.
    const Vector3 d01 = sub(local[0], local[1]);
    control.distances[0].distance = std::sqrt(d01.x * d01.x + d01.y * d01.y + d01.z * d01.z);
    control.distances[1] = control.distances[0];
    // The copy has the same endpoints, so if its negative length were used it would contradict the
    // first constraint and spoil the scale.
    control.distances[1].distance = -3.0; // no length: ignored

    ASSERT_EQ(S_OK, georeferenceComponentFromControl(*engine, control, *component));
    EXPECT_EQ(kComponentOriented | kComponentScaleKnown, component->flags & 0x3);
    EXPECT_NEAR(2.0, component->scale, 1e-9);
    const Vector3 origin{component->origin[0], component->origin[1], component->origin[2]};
    const Matrix3 frame = kEarth.localFrameAtEcef(origin);
    // Every ground control point now sits at its known position in the
    // local frame at the origin, as one placed point per control point.
    const std::vector<SfmPoint*> points = componentPoints();
    ASSERT_EQ(3u, points.size());
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The point is looked up through its feature, because placement replaces the points that
        // bindPoint made.
        SfmPoint* p = obs(0, i).feature.point;
        ASSERT_NE(nullptr, p);
        const Vector3 g{control.points[i].position[0], control.points[i].position[1], control.points[i].position[2]};
        const Vector3 expected = apply(frame, sub(g, origin));
        // Earth-centred coordinates here are above 4 million metres, where neighbouring doubles
        // lie about 1e-9 apart, and the origin comes out of a fit. The tolerance is therefore
        // wider than in the placement test.
        EXPECT_NEAR(expected.x, p->position[0], 1e-6);
        EXPECT_NEAR(expected.y, p->position[1], 1e-6);
        EXPECT_NEAR(expected.z, p->position[2], 1e-6);
    }
}

TEST_F(PlacementFixture, ParallelLoopsRunEveryComponentAndSkipEmptyEntries)
{
    addControl({{-20, 5, 0}, {15, 8, 2}, {3, -12, 1}});
    for (std::uint32_t i = 0; i < 3; ++i)
        bindPoint({&obs(0, i), &obs(1, i), &obs(2, i)}, local[i], kPointControl | kControlPointKnown);
    // The null entry comes first, so a loop that stopped at an empty entry would never reach the
    // component.
    SfmComponent* list[2] = {nullptr, component};
    ASSERT_EQ(S_OK, georeferenceComponentsParallel(*engine, control, list, 2));
    EXPECT_EQ(kComponentOriented, component->flags & kComponentOriented);
    // The points were bound at their true offsets and there are no distance constraints, so the
    // scale stays at 1.
    EXPECT_NEAR(1.0, component->scale, 1e-9);
    // Oriented components are turned into the frame at their origin and
    // keep their ground control placed.
    ASSERT_EQ(S_OK, orientComponentsParallel(*engine, control, list, 2));
    EXPECT_EQ(3u, componentPoints().size());
    // An empty list counts as success.
    EXPECT_EQ(S_OK, orientComponentsParallel(*engine, control, list, 0));
}

} // namespace
} // namespace vm
