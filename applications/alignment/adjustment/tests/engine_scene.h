// An engine with hand-made cameras, features and points for the problem and
// point-pass tests: cameras on an arc around the origin (blocks of model
// 0x200), one feature per camera and point, and points linked into a
// component's point list.
#pragma once

#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/alignment/tracks/tests/triangulation_scene.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace vm::testing {

// Fixture that builds a real SfmEngine over a fake front end and fills in by hand the state that a
// normal run would compute. The tests reach into the engine through the raw pointers kept here, so
// the engine holder must stay alive for the whole test.
struct EngineScene : ::testing::Test {
    static constexpr std::uint32_t kCameras = 6;
    static constexpr std::uint32_t kMaxPoints = 16;

    // The order matters: the engine needs the front end and settings, the component pointer needs
    // its slot array, and the cameras need their poses before a feature can be projected.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<ISfmPipeline, FakeSfmPipeline>(frontEnd.put())));
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        ASSERT_EQ(S_OK, createSfmEngine(engineHolder.put(), kCameras, frontEnd.get(), settings.get(), nullptr));
        engine = static_cast<SfmEngine*>(engineHolder.get());
        // Slot 0 holds the six cameras; slot 1 is left for tests that need a second owner to pass
        // to addPoint.
        ASSERT_EQ(S_OK, engine->componentSlots.createComponentSlots(2));
        component = &engine->componentSlots[0];
        for (std::uint32_t i = 0; i < kCameras; ++i) {
            SfmCamera& c = engine->inputs.cameras[i];
            // The angles are -20, -12, -4, 4, 12 and 20 degrees, so neighbouring cameras stand 8
            // degrees apart at radius 10, each 0.1 higher in y than the last.
            const double a = (i * 8.0 - 20.0) * M_PI / 180.0;
            const double centre[3] = {10.0 * std::sin(a), 0.1 * i, -10.0 * std::cos(a)};
            const double target[3] = {0.0, 0.0, 0.0};
            *c.workingBlock = lookAtCamera(centre, target);
            *c.savedBlock = *c.workingBlock;
            c.component = component;
            c.intrinsicsGroup = 0;
            c.distortionGroup = 0;
            // The engine borrows the fixture's array here. The row has kMaxPoints entries, and
            // nothing checks that limit when points are added.
            c.features = features[i];
            // addPoint uses this count as the index of the next free feature, so it has to start
            // at zero.
            c.featureCount = 0;
            if (i + 1 < kCameras)
                c.nextInComponent = &engine->inputs.cameras[i + 1];
        }
        component->firstCamera = &engine->inputs.cameras[0];
        ASSERT_EQ(S_OK, initBundleAdjustmentWorkspace(workspace, engine));
        // Each thread has its own triangulator, and a pass may run on any of them, so all are
        // initialised.
        for (std::uint32_t t = 0; t < engine->threadCount; ++t)
            ASSERT_EQ(S_OK, initPointTriangulator(engine->threadStates[t].triangulator, engine->settings.squaredError,
                                                  engine->inputs.workingBlocks));
    }

    // A point at `world` seen by the listed cameras, appended to the
    // component's point list (or to `list` when given).
    SfmPoint* addPoint(const double world[3], std::initializer_list<std::uint32_t> seenBy, std::uint32_t flags = 0,
                       SfmComponent* owner = nullptr)
    {
        // The non-fatal EXPECT is needed in this function because a fatal gtest assertion can only
        // be used where the return type is void.
        SfmPoint* p = nullptr;
        EXPECT_EQ(S_OK, engine->tracks.pointPool.takeNextSlot(&p));
        *p = SfmPoint{};
        // Positions are homogeneous; with a fourth coordinate of 1 the first three are the world
        // coordinates themselves.
        p->position[0] = world[0], p->position[1] = world[1], p->position[2] = world[2], p->position[3] = 1.0;
        p->flags = flags;
        PointObservationNode* previous = nullptr;
        for (std::uint32_t c : seenBy) {
            SfmCamera& camera = engine->inputs.cameras[c];
            // The slot is read at the old featureCount, and the count moves on only when the index
            // is stored below.
            SfmFeature& f = features[c][camera.featureCount];
            const ImageObservation o = observe(*camera.workingBlock, c, world);
            f = SfmFeature{};
            f.camera = &camera;
            f.index = static_cast<std::uint32_t>(camera.featureCount++);
            // The observation is the exact projection of the point, so its error is zero until a
            // test shifts x or y.
            f.x = o.x;
            f.y = o.y;
            f.point = p;
            PointObservationNode* node = nullptr;
            EXPECT_EQ(S_OK, engine->tracks.observationPool.takeNextSlot(&node));
            node->feature = &f;
            node->next = nullptr;
            // Nodes are appended at the tail, so p->observations->feature belongs to the first
            // camera in seenBy. Tests rely on this when they disturb one observation.
            if (previous)
                previous->next = node;
            else
                p->observations = node;
            previous = node;
            ++p->observationCount;
        }
        // The point list is circular through the sentinel: linking in front of the sentinel puts
        // the point last, and sentinel.previous is then the newest point.
        SfmPoint& sentinel = (owner ? owner : component)->pointSentinel;
        p->next = &sentinel;
        p->previous = sentinel.previous;
        sentinel.previous->next = p;
        sentinel.previous = p;
        return p;
    }

    Holder<ISfmPipeline> frontEnd;
    Holder<IPropertySet> settings;
    Holder<ISfmEngine> engineHolder;
    // Borrowed from engineHolder, which keeps the reference.
    SfmEngine* engine = nullptr;
    SfmComponent* component = nullptr;
    SfmFeature features[kCameras][kMaxPoints]{};
    // Declared after the holders, so it is destroyed before the engine it was initialised with is
    // released.
    BundleAdjustmentWorkspace workspace;
};

} // namespace vm::testing
