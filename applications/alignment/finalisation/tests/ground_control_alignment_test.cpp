/*
 * Checks the ground-control re-run of the engine on hand-built data: three single-camera slots
 * whose cameras belong to two earlier run components. The fixture fills the engine directly, first
 * cameras and slots and then the run components, so no image or feature is needed. The tests take
 * the steps apart: prepareComponentsFromRunComponents groups the cameras,
 * alignComponentsToGroundControl drives the run, and writeBackGroundControlAlignment stores the
 * result in the run component. The write-back test calls the preparation first, because it edits
 * the component that the preparation built.
 */
#include "applications/alignment/finalisation/ground_control_alignment.h"

#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/alignment/engine/tests/engine_fixture.h"
#include "applications/alignment/output/component_frame.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// Three single cameras (input ids 0-2) and two earlier run components:
// the first holds inputs 0 and 1, the second input 2.
struct RealignFixture : testing::EngineFixture {
    SfmEngine* engine = nullptr;
    Holder<IComponent> runs[2];
    // A quarter turn about z. The matrix differs from its transpose, so a test can tell which of
    // the two was stored.
    const double frame[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};

    void SetUp() override
    {
        EngineFixture::SetUp();
        engine = create(3);
        ASSERT_NE(nullptr, engine);
        ASSERT_EQ(S_OK, engine->componentSlots.createComponentSlots(3));
        for (std::uint32_t i = 0; i < 3; ++i) {
            std::uint32_t c = 0;
            ASSERT_EQ(S_OK, engine->numberCamera(i, &c));
            // Camera and slot point at each other. Both links are set by hand here, since the
            // preparation starts from one slot per camera.
            SfmCamera& camera = engine->inputs.cameras[c];
            SfmComponent& slot = engine->componentSlots[c];
            slot.state = kSlotSingleCamera;
            slot.firstCamera = &camera;
            camera.component = &slot;
            *camera.workingBlock = AdjustedCamera{};
            camera.workingBlock->rotation = Matrix3::identity();
        }
        // The inner lists hold input ids, while the position in a list is the camera's index
        // inside its run component. Input 2 is therefore camera 0 of the second run component.
        const std::vector<std::uint32_t> inputs[2] = {{0, 1}, {2}};
        for (int r = 0; r < 2; ++r) {
            Holder<IInputRecordTable> table;
            ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
            ASSERT_EQ(S_OK, createComponent(GUID{std::uint32_t(r + 1), 0, 0, {}}, 0x102, inputs[r].size(), 1, 0, 0,
                                            table.get(), runs[r].put()));
            runs[r]->setGeoRotation(frame);
            // Origins are (100, 0, 0) and (200, 0, 0), so a value read back shows which run
            // component it came from.
            const double origin[3] = {100.0 * (r + 1), 0, 0};
            runs[r]->setOrigin(origin);
            for (std::uint32_t i = 0; i < inputs[r].size(); ++i) {
                // With an identity rotation the translation is the negated centre: camera 1 of the
                // first component has translation (-1, 0, 0) and centre (1, 0, 0).
                CameraRecord record{};
                record.rotation = Matrix3::identity();
                record.translation = {-double(i), 0, 0}; // centre (i, 0, 0)
                record.intrinsics.focal = 1.0;
                record.intrinsics.aspect = 1.0;
                record.inputIndex = inputs[r][i];
                ASSERT_EQ(S_OK, runs[r]->setCamera(i, record));
            }
            TrackPoint* points = nullptr;
            std::int32_t n = 0;
            ASSERT_EQ(S_OK, runs[r]->getPoints(&points, &n));
            points[0] = TrackPoint{};
            points[0].position[0] = 5.0;
            points[0].position[3] = 1.0;
            // Comes after the records are filled, because their input indexes tell which engine
            // cameras belong to the run component.
            ASSERT_EQ(S_OK, engine->addRunComponentCameras(std::uint32_t(r), runs[r].get()));
        }
        // One component per single camera before the preparation; the first test expects this to
        // drop to 2.
        engine->componentCount = 3;
    }
};

TEST_F(RealignFixture, CamerasOfOneRunComponentBecomeOneHeldComponent)
{
    ASSERT_EQ(S_OK, prepareComponentsFromRunComponents(*engine));
    SfmCamera* c = engine->inputs.cameras;
    EXPECT_EQ(c[0].component, c[1].component);
    EXPECT_NE(c[0].component, c[2].component);
    EXPECT_EQ(2, engine->componentCount);
    SfmComponent& first = *c[0].component;
    EXPECT_EQ(kSlotComponent, first.state);
    // Cameras 0 and 1 now share one component, so the slot that camera 1 had to itself is given
    // back.
    EXPECT_EQ(kSlotFree, engine->componentSlots[1].state);
    for (int i = 0; i < 3; ++i) {
        // Masking with both bits and comparing with both makes the check fail if either is
        // missing. It covers the single camera 2 as well as the two grouped ones.
        EXPECT_EQ(kCameraPositionHeld | kCameraOrientationHeld,
                  c[i].flags & (kCameraPositionHeld | kCameraOrientationHeld));
        EXPECT_NE(nullptr, c[i].savedBlock->modelType);
    }
    // The accumulated rotation starts as the run component's frame turned
    // back; the origin is the run component's.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(frame[3 * k + r], first.rotation[3 * r + k]);
    EXPECT_EQ(100.0, first.origin[0]);
    // A single camera is not a component: it keeps no origin.
    EXPECT_EQ(kSlotSingleCamera, c[2].component->state);
}

TEST_F(RealignFixture, ACameraWithoutRunComponentIsRefused)
{
    // The camera's raw pointer owns a reference, so it is released before it is cleared; otherwise
    // the run component would leak.
    engine->inputs.cameras[2].runComponent->Release();
    engine->inputs.cameras[2].runComponent = nullptr;
    EXPECT_EQ(E_INVALIDARG, prepareComponentsFromRunComponents(*engine));
}

TEST_F(RealignFixture, WithoutAnythingToOrientTheRunFails)
{
    using Store = testing::MemoryControlPointStore;
    // A null store is refused as an argument error, unlike a store without usable positions, which
    // fails later with a reported message.
    EXPECT_EQ(E_INVALIDARG, engine->alignComponentsToGroundControl(nullptr, frontEnd.get()));
    Holder<Store> store;
    ASSERT_EQ(S_OK, (createObject<Store, Store>(store.put())));
    store->addPoint(0, 0.0, 0.0, 0.0, {{0, 0.1f, 0.1f}, {1, 0.2f, 0.1f}}); // a tie point, no position
    // Read after the null-store call, so the difference below belongs to the second call alone.
    const std::int32_t stamp = engine->runStamp.load();
    EXPECT_EQ(E_FAIL, engine->alignComponentsToGroundControl(store.get(), frontEnd.get()));
    // The stamp advances by one even though the run fails.
    EXPECT_EQ(stamp + 1, engine->runStamp.load());
    ASSERT_FALSE(progress->errors.empty());
    EXPECT_EQ(u"No component with valid ground control constraints found.", progress->errors.back().message);
    EXPECT_EQ(1, engine->groundControlMode);
    // A lock depth of 0 shows that the failing path also gave back the lock on the store.
    EXPECT_EQ(0, store->lockDepth);
}

TEST_F(RealignFixture, AnOrientedComponentIsWrittenBackIntoItsRunComponent)
{
    ASSERT_EQ(S_OK, prepareComponentsFromRunComponents(*engine));
    SfmComponent& first = *engine->inputs.cameras[0].component;
    // The component was moved by (1, 2, 3) and is oriented in a local frame
    // whose origin stays put.
    GroundControlSet* control = nullptr;
    ASSERT_EQ(S_OK, engineGroundControl(*engine, &control));
    control->localFrame = true;
    // The preparation left the origin at (100, 0, 0) and the rotation at the turned-back frame.
    // Zero and identity replace them, so the expected numbers below come from the translation
    // alone.
    first.origin[0] = first.origin[1] = first.origin[2] = 0.0;
    std::memcpy(first.rotation, Matrix3::identity().m, sizeof first.rotation);
    first.translation[0] = 1.0;
    first.translation[1] = 2.0;
    first.translation[2] = 3.0;
    first.flags |= kComponentOriented;
    SimilarityTransform previous = SimilarityTransform::identity();
    // The write-back has to combine the new movement with this similarity: the scale of 2 must
    // survive while the translation becomes 1 in x.
    previous.scale = 2.0;
    runs[0]->setSimilarity(previous);

    ASSERT_EQ(S_OK, writeBackGroundControlAlignment(*engine, frontEnd.get()));
    CameraRecord moved{};
    ASSERT_EQ(S_OK, runs[0]->getCamera(1, &moved));
    // The rotation's transpose times the translation is the negated centre. Camera 1 moves from
    // (1, 0, 0) to (2, 2, 3), so (-2, -2, -3) is expected.
    const Vector3 centre = vectorOf(transposedProduct(moved.rotation, columnOf(moved.translation)));
    EXPECT_NEAR(-2.0, centre.x, 1e-12); // (1, 0, 0) + (1, 2, 3)
    EXPECT_NEAR(-2.0, centre.y, 1e-12);
    EXPECT_NEAR(-3.0, centre.z, 1e-12);
    const SimilarityTransform* s = runs[0]->getSimilarity();
    ASSERT_NE(nullptr, s);
    EXPECT_DOUBLE_EQ(2.0, s->scale);
    EXPECT_DOUBLE_EQ(1.0, s->translation.x);
    EXPECT_EQ(kWrittenGeoreferencedFlags, runs[0]->getFlags());
    // The single camera's run component is not touched.
    EXPECT_EQ(1.0, runs[1]->getSimilarity()->scale);
    CameraRecord single{};
    ASSERT_EQ(S_OK, runs[1]->getCamera(0, &single));
    EXPECT_EQ(0.0, single.translation.x);

    // A component whose frame cannot be computed fails; the stamp moves on.
    first.flags = kComponentScaleKnown;
    // The assignment above replaced the whole flag word, so the component no longer counts as
    // oriented. The stamp is read again because the successful write-back may have changed it.
    const std::int32_t stamp = engine->runStamp.load();
    EXPECT_EQ(E_INVALIDARG, writeBackGroundControlAlignment(*engine, nullptr));
    EXPECT_EQ(stamp + 1, engine->runStamp.load());
}

} // namespace
} // namespace vm
