/*
 * Tests the step that prepares an engine's cameras before registration, entered through
 * addAlignmentConstraints. Fixtures give each camera its own component slot, then turn cameras
 * into scan views, rig members or members of an earlier run's component, and finally make the
 * call. S_OK means that registration follows, S_FALSE that it is skipped, and E_INVALIDARG that
 * the input is refused. The tests then read back which cameras share a component, their match
 * groups, poses, fixed parameters and depth points. Set-up has to be complete before the call, and
 * make() has to run before anything that touches engine cameras.
 */
#include "applications/alignment/constraints/constraint_setup.h"

#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/alignment/engine/tests/engine_fixture.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/rig_registry_fake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

// A rotation by a radians about the y axis, the vertical of these tests; turned(0) is the
// identity.
Matrix3 turned(double a) { return Matrix3{{std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}}; }

TEST(BackprojectDepth, LandsOnTheRayAtTheMeasuredDepth)
{
    AdjustedCamera block{};
    block.rotation = turned(0.3);
    block.translation = {0.5, -1.0, 2.0};
    // With k = 0 the divisor s below is just the focal squared, so the ray slope is x / focal =
    // 0.3 / 1.4, about 0.2143. With k = -0.2 and a squared radius of 0.13, s is 1.96 - 0.026 =
    // 1.934 and the slope grows to about 0.2172.
    for (double k : {0.0, -0.2}) {
        block.intrinsics.focal = 1.4;
        block.intrinsics.k1 = k;
        const float x = 0.3f, y = -0.2f;
        double world[4];
        backprojectDepth(block, x, y, 5.0, world);
        EXPECT_EQ(1.0, world[3]);
        // Back in the camera: depth 5 along the optical axis, on the ray
        // the division model gives the observation.
        const Vector3 c = vectorOf(product(block.rotation, columnOf(Vector3{world[0], world[1], world[2]})));
        const Vector3 cam{c.x + block.translation.x, c.y + block.translation.y, c.z + block.translation.z};
        EXPECT_NEAR(5.0, cam.z, 1e-12);
        // x and y are widened from float because the function received floats: 0.3f differs from
        // 0.3 by about 1e-8, which the 1e-12 tolerance would reject.
        const double s = 1.4 * 1.4 + k * (double(x) * x + double(y) * y);
        EXPECT_NEAR(double(x) * 1.4 / s, cam.x / cam.z, 1e-12);
        EXPECT_NEAR(double(y) * 1.4 / s, cam.y / cam.z, 1e-12);
    }
}

struct ModelCase {
    bool rigMember;
    bool depths;
    bool focalFixedAtPrior;
    bool distortionFixedZero;
    CameraModelCode code; // 0: none
};

class ModelChoice : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelChoice, FollowsRigDepthsAndFixedParameters)
{
    const ModelCase& m = GetParam();
    AdjustedCamera block{};
    SfmCamera camera{};
    SfmRigInstance instance{};
    camera.workingBlock = &block;
    camera.priorCalibration.focal = 1.2;
    // The focal equals its prior in every case, so whether it counts as fixed at the prior rests
    // on the 0x4 bit alone. The 0x100 bit is set in every case, so distortionFixedZero shows up
    // just in k1 being 0 or 0.1.
    block.intrinsics.focal = 1.2;
    block.intrinsics.k1 = m.distortionFixedZero ? 0.0 : 0.1;
    block.fixFlags = 0x100 | (m.focalFixedAtPrior ? 0x4u : 0u);
    const float depths[2] = {1, 2};
    if (m.depths) {
        block.depthTable = depths;
        block.depthCount = 2;
    }
    if (m.rigMember) {
        camera.rigInstance = &instance;
        camera.rigPoseIndex = 1;
    }
    // Code 0 marks combinations without a model, where null is expected. In the table these are
    // the cases with depths and either a free focal or a distortion that is not zero.
    const CameraModelType* expected = m.code ? getCameraModelType(m.code) : nullptr;
    EXPECT_EQ(expected, chooseCameraModelType(camera));
    // Without this check a code missing from the model table would give null on both sides and the
    // comparison above would pass for nothing.
    if (m.code) {
        EXPECT_NE(nullptr, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelChoice,
    ::testing::Values(ModelCase{false, false, false, false, 0x00000001},
                      ModelCase{false, false, true, true, 0x00000300}, ModelCase{true, false, true, false, 0x01000301},
                      ModelCase{false, true, true, true, 0x02000300}, ModelCase{true, true, true, true, 0x03000300},
                      ModelCase{false, true, false, true, 0}, ModelCase{false, true, true, false, 0},
                      ModelCase{true, true, false, false, 0}));

// Engines whose cameras each start in their own slot, as loading leaves
// them.
struct SetupFixture : testing::EngineFixture {
    SfmEngine* engine = nullptr;
    std::vector<AdjustedCamera> unused;
    // The cameras keep plain pointers into features and depths, so both live in the fixture and
    // last as long as the test.
    SfmFeature features[2][3]{};
    // makeScan sets a depth count of 3, so the fourth value of each row is never offered. The 0 in
    // the first row stands for a feature without a usable depth.
    float depths[2][4] = {{2.0f, 0.0f, 3.0f, 4.0f}, {2.0f, 2.0f, 2.0f, 2.0f}};

    void make(std::uint32_t n)
    {
        engine = create(n);
        ASSERT_NE(nullptr, engine);
        ASSERT_EQ(S_OK, engine->componentSlots.createComponentSlots(n));
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t c = 0;
            ASSERT_EQ(S_OK, engine->numberCamera(i, &c));
            SfmCamera& camera = engine->inputs.cameras[c];
            SfmComponent& slot = engine->componentSlots[c];
            // Each camera starts alone in a slot with the same index as the camera, which lets
            // points(c) serve for camera c until components are merged.
            slot.state = kSlotSingleCamera;
            slot.firstCamera = &camera;
            camera.component = &slot;
            camera.nextInComponent = nullptr;
            camera.cameraIndex = c;
            *camera.workingBlock = AdjustedCamera{};
            camera.workingBlock->rotation = Matrix3::identity();
            camera.workingBlock->intrinsics.focal = 1.0;
            camera.priorCalibration.focal = 1.0;
            *camera.savedBlock = *camera.workingBlock;
            // There is feature storage for two cameras; further ones are left without features.
            if (c < 2) {
                camera.features = features[c];
                camera.featureCount = 3;
                for (std::uint32_t j = 0; j < 3; ++j) {
                    features[c][j] = SfmFeature{};
                    features[c][j].camera = &camera;
                    features[c][j].index = j;
                    features[c][j].x = 0.1f * float(j);
                    features[c][j].y = -0.1f;
                }
            }
        }
    }

    // Camera c becomes a laser-scan view with measured depths, focal and
    // distortion given exactly.
    void makeScan(std::uint32_t c)
    {
        SfmCamera& camera = engine->inputs.cameras[c];
        camera.flags |= kCameraLaserScan | kCameraRigMember;
        camera.priorFlags = 0x1 | 0x10;
        // Depth j belongs to feature j of the same camera, and this row covers its three features.
        // The table is set in the working block alone; the saved block keeps the state that make()
        // copied.
        camera.workingBlock->depthTable = depths[c];
        camera.workingBlock->depthCount = 3;
        // The slot is promoted from a single camera to a component, since a scan counts as already
        // built.
        camera.component->state = kSlotComponent;
    }

    // The argument is a slot index. After a merge it has to come from component->index, because
    // the cameras no longer sit in the slots they started in.
    std::vector<SfmPoint*> points(std::uint32_t c)
    {
        std::vector<SfmPoint*> out;
        SfmPoint* s = &engine->componentSlots[c].pointSentinel;
        for (SfmPoint* p = s->next; p != s; p = p->next)
            out.push_back(p);
        return out;
    }
};

TEST_F(SetupFixture, OneScanComponentIsBuiltFromItsDepthsAndSkipsRegistration)
{
    make(1);
    makeScan(0);
    // Feature 2 already belongs to a point: it is moved, not doubled.
    SfmPoint* existing = nullptr;
    // The point starts at depth 1, so ending at depth 3 shows that the existing record was updated
    // in place.
    ASSERT_EQ(S_OK, createDepthPoint(engine->tracks, engine->inputs.cameras[0], &features[0][2], 0, 1.0, &existing));

    EXPECT_EQ(S_FALSE, engine->addAlignmentConstraints(nullptr));
    const std::vector<SfmPoint*> built = points(0);
    ASSERT_EQ(2u, built.size()); // feature 1 has no usable depth
    EXPECT_EQ(existing, features[0][2].point);
    // The camera has identity rotation and no translation, so the z coordinate in space is the
    // depth itself.
    EXPECT_NEAR(3.0, existing->position[2], 1e-6);
    SfmPoint* fresh = features[0][0].point;
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(kPointFromDepth, fresh->flags);
    EXPECT_NEAR(2.0, fresh->position[2], 1e-6);
    EXPECT_EQ(nullptr, features[0][1].point);
    EXPECT_EQ(1u, fresh->observationCount);
    // The camera got its own match group and a depth model.
    EXPECT_EQ(0x80000000u, engine->inputs.cameras[0].matchGroup);
    // This is the depth model for a camera outside a rig. makeScan sets the rig member flag, but
    // the choice follows the rig instance, which this camera lacks.
    EXPECT_EQ(getCameraModelType(0x02000300), engine->inputs.cameras[0].workingBlock->modelType);
    EXPECT_EQ(kComponentScaleKnown, engine->componentSlots[0].flags & kComponentScaleKnown);
}

TEST_F(SetupFixture, SeveralComponentsOrASingleCameraGoOnToRegistration)
{
    make(2);
    makeScan(0);
    makeScan(1);
    EXPECT_EQ(S_OK, engine->addAlignmentConstraints(nullptr)); // two scan components: registration merges them
    EXPECT_TRUE(points(0).empty());
    EXPECT_EQ(1, engine->getMergeFirst());
}

TEST_F(SetupFixture, ASingleUnregisteredCameraBuildsNoDepthPoints)
{
    make(1);
    EXPECT_EQ(S_OK, engine->addAlignmentConstraints(nullptr));
    EXPECT_TRUE(points(0).empty());
}

TEST_F(SetupFixture, DepthsWithAFreeFocalAreAnUnsupportedModel)
{
    make(1);
    makeScan(0);
    // This has to follow makeScan, which writes both bits. It gives the combination of depths and
    // a free focal that the model table answers with null.
    engine->inputs.cameras[0].priorFlags = 0x10; // focal not given exactly
    EXPECT_EQ(E_INVALIDARG, engine->addAlignmentConstraints(nullptr));
    ASSERT_FALSE(progress->errors.empty());
    EXPECT_EQ(std::u16string(kUnsupportedCameraModelMessage), progress->errors.back().message);
    EXPECT_EQ(E_INVALIDARG, progress->errors.back().code);
}

// The store is read under its lock, which is released on every path;
// an empty store reads nothing.
TEST_F(SetupFixture, TheStoreIsReadUnderItsLock)
{
    using Store = testing::MemoryControlPointStore;
    make(1);
    makeScan(0);
    Holder<Store> store;
    ASSERT_EQ(S_OK, (createObject<Store, Store>(store.put())));
    EXPECT_EQ(S_FALSE, engine->addAlignmentConstraints(store.get()));
    // A maximum depth of 1 shows that the lock was taken and never nested; a current depth of 0
    // shows that it was released. An empty store is locked as well.
    EXPECT_EQ(1, store->maxLockDepth);
    EXPECT_EQ(0, store->lockDepth);
    EXPECT_EQ(0, engine->getControlPointCount());

    // The same engine is set up again with one control point that camera 0 sees once, so a
    // repeated call has to pick up what the store holds now.
    store->addPoint(1, 10.0, 20.0, 30.0, {{0, 0.1f, 0.1f}});
    EXPECT_EQ(S_FALSE, engine->addAlignmentConstraints(store.get()));
    EXPECT_EQ(0, store->lockDepth);
    EXPECT_EQ(1, engine->getControlPointCount());
    EXPECT_NE(0u, engine->inputs.cameras[0].flags & kCameraSeesGroundControl);
    // One control observation is too little to orient: the component stays
    // where it is and the run still skips registration.
    EXPECT_EQ(0u, engine->componentSlots[0].flags & kComponentOriented);

    // The second endpoint, 999, names no point in the store. The call fails while reading, which
    // makes this the error path on which the lock must still be released.
    store->addDistance(0, 999, 5.0);
    EXPECT_EQ(E_INVALIDARG, engine->addAlignmentConstraints(store.get()));
    EXPECT_EQ(0, store->lockDepth);
}

constexpr GUID kRig = {0x5151, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr GUID kShot = {0x6262, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Cameras of one rig instance: a front end that knows the rig, and inputs
// that name it with their pose index.
struct RigFixture : SetupFixture {
    testing::RigRegistry* registry = nullptr;

    // A two-camera rig: camera 1 turned by 90 degrees about the vertical,
    // at `offset` from camera 0.
    void makeRig(std::uint32_t inputs, std::vector<std::int32_t> poses, Vector3 offset, std::uint32_t cameraFlags = 0)
    {
        // The front end is replaced before make() creates the engine, so a second makeRig in one
        // test starts with a fresh registry and a fresh engine. References to cameras of the
        // earlier engine must not be used after that.
        frontEnd.reset();
        ASSERT_EQ(S_OK, (createObject<ISfmPipeline, testing::RigRegistry>(frontEnd.put())));
        registry = static_cast<testing::RigRegistry*>(frontEnd.get());
        Holder<IRigDefinition> rig;
        ASSERT_EQ(S_OK, createRigDefinition(rig.put(), kRig, 2));
        for (std::uint32_t i = 0; i < 2; ++i) {
            RigCamera c{};
            const Matrix3 r = turned(i == 0 ? 0.0 : 1.5707963267948966);
            const Vector3 centre = i == 0 ? Vector3{0, 0, 0} : offset;
            std::memcpy(c.rotation, r.m, sizeof c.rotation);
            // A pose maps a point X to R * X + t, so a camera centred at C needs t = -R * C. The
            // centre lambda in the tests inverts this as -(transposed R) * t.
            const Vector3 t = vectorOf(product(r, columnOf(centre)));
            c.translation[0] = -t.x;
            c.translation[1] = -t.y;
            c.translation[2] = -t.z;
            c.intrinsics[0] = 1.0;
            c.priorFlags = cameraFlags;
            ASSERT_EQ(S_OK, rig->setRigCamera(i, &c));
        }
        ASSERT_EQ(S_OK, registry->addRigDefinition(rig.get()));
        Holder<IRigInstance> shot;
        ASSERT_EQ(S_OK, createRigInstance(kRig, kShot, shot.put()));
        ASSERT_EQ(S_OK, registry->addRigInstance(shot.get()));
        make(inputs);
        for (std::uint32_t i = 0; i < inputs; ++i) {
            Holder<IImageInput> input;
            ASSERT_EQ(S_OK, (createObject<IImageInput, testing::FakeImageInput>(input.put(), u"rig.jpg")));
            auto* fake = static_cast<testing::FakeImageInput*>(input.get());
            fake->hasRig = true;
            fake->rigId = kRig;
            fake->rigInstanceId = kShot;
            fake->rigPoseIndex = poses[i];
            // detach() hands the holder's reference to the camera, so the input outlives this
            // loop. The index i works as camera number because make() numbers the cameras in input
            // order.
            engine->inputs.cameras[i].input = input.detach();
        }
    }
};

TEST_F(RigFixture, CamerasOfOneInstanceBecomeOneComponentInTheRigsFrame)
{
    makeRig(2, {0, 1}, {1, 0, 0});
    ASSERT_EQ(S_OK, engine->addAlignmentConstraints(nullptr));
    // Two slots started out live; one is left after the instance's cameras were merged.
    EXPECT_EQ(1, engine->getLiveComponentCount());
    SfmCamera& a = engine->inputs.cameras[0];
    SfmCamera& b = engine->inputs.cameras[1];
    ASSERT_EQ(a.component, b.component);
    EXPECT_EQ(kSlotComponent, a.component->state);
    ASSERT_NE(nullptr, a.rigInstance);
    EXPECT_EQ(a.rigInstance, b.rigInstance);
    EXPECT_EQ(&b, a.rigInstance->cameras[1]);
    EXPECT_EQ(1, b.rigPoseIndex);
    ASSERT_NE(nullptr, a.component->rigs);
    EXPECT_EQ(nullptr, a.component->rigs->next);
    // A rig with a baseline: each camera keeps its own match group.
    EXPECT_EQ(0x80000000u, a.matchGroup);
    EXPECT_EQ(0x80000001u, b.matchGroup);
    // The cameras stand as in the rig, centred on their mean.
    const Matrix3 relative = productWithTransposed(b.workingBlock->rotation, a.workingBlock->rotation);
    const Matrix3 expected = turned(1.5707963267948966);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(expected.m[k], relative.m[k], 1e-12);
    auto centre = [](const AdjustedCamera& block) {
        const Vector3 c = vectorOf(transposedProduct(block.rotation, columnOf(block.translation)));
        return Vector3{-c.x, -c.y, -c.z};
    };
    // The rig centres lie at x = 0 and x = 1 with their mean at 0.5, so centring moves them to
    // -0.5 and 0.5.
    EXPECT_NEAR(-0.5, centre(*a.workingBlock).x, 1e-12);
    EXPECT_NEAR(0.5, centre(*b.workingBlock).x, 1e-12);
    // The saved block has to receive the rig pose as well, or a later return to it would bring
    // back the old one.
    EXPECT_EQ(a.workingBlock->rotation.m[0], a.savedBlock->rotation.m[0]);
}

TEST_F(RigFixture, APanoramicHeadSharesOneMatchGroup)
{
    // A zero offset puts both cameras at one centre. Such views have no baseline between them, so
    // they get the component's index as a common group instead of one group each.
    makeRig(2, {0, 1}, {0, 0, 0});
    ASSERT_EQ(S_OK, engine->addAlignmentConstraints(nullptr));
    SfmCamera& a = engine->inputs.cameras[0];
    SfmCamera& b = engine->inputs.cameras[1];
    ASSERT_EQ(a.component, b.component);
    EXPECT_EQ(a.component->index, a.matchGroup);
    EXPECT_EQ(a.matchGroup, b.matchGroup);
}

TEST_F(RigFixture, CamerasWithGivenPosesAreLinkedToTheFirstOfTheirInstance)
{
    // Focal and pose given: the two cameras are linked by one pair and,
    // with a baseline, share the first camera's own match group.
    makeRig(2, {0, 1}, {1, 0, 0}, 0x101);
    ASSERT_EQ(S_OK, engine->addAlignmentConstraints(nullptr));
    SfmCamera& a = engine->inputs.cameras[0];
    SfmCamera& b = engine->inputs.cameras[1];
    ASSERT_EQ(a.component, b.component);
    SfmCameraPair* link = engine->pairGraph.findPair(0, 1);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(0x280001u, link->flags);
    EXPECT_EQ(1, link->refCount);
    // One pair record heads the lists of both cameras, so a change made through either camera is
    // seen by the other.
    EXPECT_EQ(link, a.pairs);
    EXPECT_EQ(link, b.pairs);
    EXPECT_EQ(0x80000000u, a.matchGroup);
    EXPECT_EQ(0x80000000u, b.matchGroup);
    // The second camera is held relative to the first, which is what these two low bits of its fix
    // flags record.
    EXPECT_EQ(0x3u, b.workingBlock->fixFlags & 0x3);

    // Without a given pose nothing links them.
    makeRig(2, {0, 1}, {1, 0, 0}, 0x1);
    ASSERT_EQ(S_OK, engine->addAlignmentConstraints(nullptr));
    EXPECT_EQ(nullptr, engine->pairGraph.findPair(0, 1));
    EXPECT_EQ(0x80000001u, engine->inputs.cameras[1].matchGroup);
}

TEST_F(RigFixture, DuplicatedAndOutOfRangePoseIndexesAreRefused)
{
    // Both cameras claim pose 1. The index itself is valid for a rig of two, so the refusal comes
    // from the clash, and it is reported exactly once.
    makeRig(2, {1, 1}, {1, 0, 0});
    EXPECT_EQ(E_INVALIDARG, engine->addAlignmentConstraints(nullptr));
    ASSERT_EQ(1u, progress->errors.size());
    EXPECT_EQ(std::u16string(kDuplicatedRigPoseMessage), progress->errors[0].message);
}

TEST_F(RigFixture, APoseIndexPastTheRigIsRefusedWithoutAMessage)
{
    // The rig has poses 0 and 1. Index 5 lies beyond them and -2 below them, and both ends of the
    // range are refused.
    makeRig(1, {5}, {1, 0, 0});
    EXPECT_EQ(E_INVALIDARG, engine->addAlignmentConstraints(nullptr));
    EXPECT_TRUE(progress->errors.empty());
    makeRig(1, {-2}, {1, 0, 0});
    EXPECT_EQ(E_INVALIDARG, engine->addAlignmentConstraints(nullptr));
}

// The views of one laser scan: a pose group whose relative poses are
// exact, each view turned by a quarter turn about the vertical.
TEST_F(SetupFixture, TheViewsOfOneScanFormOneComponentAndSkipRegistration)
{
    constexpr GUID kScan = {0x7373, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    make(2);
    for (std::uint32_t c = 0; c < 2; ++c) {
        makeScan(c);
        // makeScan sets this flag, so it is cleared here to let the check after the call prove
        // that set-up raised it.
        engine->inputs.cameras[c].flags &= ~kCameraRigMember; // the set-up finds the group itself
        Holder<IImageInput> input;
        ASSERT_EQ(S_OK, (createObject<IImageInput, testing::FakeImageInput>(input.put(), u"scan.lsp")));
        auto* fake = static_cast<testing::FakeImageInput*>(input.get());
        const Matrix3 r = turned(1.5707963267948966 * c);
        // The first nine values of the sidecar pose hold the rotation, and the centre follows from
        // index 9.
        std::memcpy(fake->sidecarPose, r.m, sizeof r.m);
        fake->sidecarPose[9] = 2.0; // one centre for every view
        fake->sidecarFlags = 0x400 | 0x800;
        fake->sidecarComponent = kScan;
        engine->inputs.cameras[c].input = input.detach();
    }
    // Both views end in a single component, so registration has nothing to merge and is skipped.
    // Two scans without a common group return S_OK instead.
    EXPECT_EQ(S_FALSE, engine->addAlignmentConstraints(nullptr));
    EXPECT_EQ(1, engine->getLiveComponentCount());
    SfmCamera& a = engine->inputs.cameras[0];
    SfmCamera& b = engine->inputs.cameras[1];
    ASSERT_EQ(a.component, b.component);
    EXPECT_NE(0u, a.flags & kCameraRigMember);
    // One shared match group: the views never match each other.
    EXPECT_EQ(a.component->index, a.matchGroup);
    EXPECT_EQ(a.matchGroup, b.matchGroup);
    EXPECT_EQ(0, engine->getMergeFirst());
    // The second view is the group's pose 1, fixed relative to the first.
    ASSERT_NE(nullptr, b.rigInstance);
    EXPECT_EQ(a.rigInstance, b.rigInstance);
    EXPECT_EQ(1, b.rigPoseIndex);
    // The first view carries the group and stays free, while the second is fixed to it. Fixing
    // both would leave the group unable to move.
    EXPECT_EQ(0x3u, b.workingBlock->fixFlags & 0x3);
    EXPECT_EQ(0u, a.workingBlock->fixFlags & 0x3);
    const SfmRig& rig = *a.rigInstance->rig;
    ASSERT_EQ(2u, rig.slotCount);
    const Matrix3 expected = turned(1.5707963267948966);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(expected.m[k], rig.slotPoses[1].rotation.m[k], 1e-12);
    // This holds because index 9 is read as a centre. If it were a translation, the quarter turn
    // would leave a relative x of 2 - 0 * 2 = 2.
    EXPECT_NEAR(0.0, rig.slotPoses[1].translation.x, 1e-12);
    // Both views' measured depths became points of the one component.
    EXPECT_EQ(2u + 3u, points(a.component->index).size()); // one depth of the first view is 0
    // Each view's prior words, and their AND for the component.
    EXPECT_EQ(0x202u, a.givenComponentFlags);
    EXPECT_EQ(0x202u, b.componentFlagsAtSetUp);
    EXPECT_EQ(0x202u, a.component->givenFlags);
    // The views are linked by one pair.
    SfmCameraPair* link = engine->pairGraph.findPair(0, 1);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(0x280001u, link->flags);
}

// With the setting "s203" off, views that share one centre make no depth
// points.
TEST_F(SetupFixture, SharedCentreViewsMakeNoDepthPointsWhenTheSettingIsOff)
{
    constexpr GUID kScan = {0x7474, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    make(2);
    // The setting is changed after make(), which creates the engine, and before the call that
    // reads it.
    engine->settings.sameCentreRigs = 0;
    for (std::uint32_t c = 0; c < 2; ++c) {
        makeScan(c);
        engine->inputs.cameras[c].flags &= ~kCameraRigMember;
        Holder<IImageInput> input;
        ASSERT_EQ(S_OK, (createObject<IImageInput, testing::FakeImageInput>(input.put(), u"scan.lsp")));
        auto* fake = static_cast<testing::FakeImageInput*>(input.get());
        const Matrix3 r = turned(1.5707963267948966 * c);
        std::memcpy(fake->sidecarPose, r.m, sizeof r.m);
        fake->sidecarFlags = 0x400 | 0x800;
        fake->sidecarComponent = kScan;
        engine->inputs.cameras[c].input = input.detach();
    }
    EXPECT_EQ(S_FALSE, engine->addAlignmentConstraints(nullptr));
    for (std::uint32_t c = 0; c < 2; ++c)
        EXPECT_NE(0u, engine->inputs.cameras[c].flags & kCameraNoDepthPoints);
    EXPECT_TRUE(points(engine->inputs.cameras[0].component->index).empty());
    // Only the depth points are dropped: the views still share a component and are linked by their
    // pair.
    ASSERT_NE(nullptr, engine->pairGraph.findPair(0, 1));
}

// A run component of the given flags holding engine cameras 0..n-1 (their
// input ids), each with focal `focals[i]`; `calibrated` marks the cameras
// whose calibration the earlier run finished.
Holder<IComponent> runComponentOf(SfmEngine& engine, std::uint32_t runFlags, const std::vector<double>& focals,
                                  std::uint32_t calibrated = 0)
{
    Holder<IInputRecordTable> table;
    EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
    Holder<IComponent> component;
    const std::uint32_t n = std::uint32_t(focals.size());
    EXPECT_EQ(S_OK, createComponent(GUID{}, 0x102, n, 0, 0, 0, table.get(), component.put()));
    component->setFlags(runFlags);
    for (std::uint32_t i = 0; i < n; ++i) {
        CameraRecord r{};
        // Each camera gets its own rotation and translation, so a swapped or lost pose shows up in
        // the relative pose that the tests compare.
        r.rotation = turned(0.1 * i);
        r.translation = {double(i), 0.0, 1.0};
        r.intrinsics.focal = focals[i];
        r.intrinsics.aspect = 1.0;
        r.inputIndex = i;
        // Bit i of calibrated stands for camera i: the shift is done before the mask, so a value
        // of 0x1 marks camera 0 alone.
        r.cameraFlags = (calibrated >> i & 1) ? 0x40 : 0;
        EXPECT_EQ(S_OK, component->setCamera(i, r));
    }
    // The engine's cameras must already be numbered, so make() comes before this helper. The tests
    // keep the returned holder alive while the set-up runs.
    EXPECT_EQ(S_OK, engine.addRunComponentCameras(7, component.get()));
    return component;
}

TEST_F(SetupFixture, TheCamerasOfOneRunComponentStartAsOneComponentInTheirEarlierPoses)
{
    for (std::uint32_t runFlags : {0x0u, 0x10000u}) {
        SCOPED_TRACE(runFlags);
        make(3);
        // Two focals for three cameras: camera 2 stays outside the run component and shows that
        // unrelated cameras are not drawn in, which leaves two live components.
        Holder<IComponent> run = runComponentOf(*engine, runFlags, {1.0, 1.0});
        ASSERT_EQ(S_OK, engine->addAlignmentConstraints(nullptr));
        SfmCamera& a = engine->inputs.cameras[0];
        SfmCamera& b = engine->inputs.cameras[1];
        ASSERT_EQ(a.component, b.component);
        EXPECT_NE(a.component, engine->inputs.cameras[2].component);
        EXPECT_EQ(kSlotComponent, a.component->state);
        EXPECT_EQ(2, engine->getLiveComponentCount());
        EXPECT_EQ(0x1u, a.flags & 0x1u);
        // Cameras of a run component that stands as one piece are never
        // matched with each other.
        if (runFlags & 0x10000) {
            EXPECT_EQ(a.component->index, a.matchGroup);
            EXPECT_EQ(a.matchGroup, b.matchGroup);
        } else {
            EXPECT_EQ(0x80000000u, a.matchGroup);
            EXPECT_EQ(0x80000001u, b.matchGroup);
        }
        // Their relative pose is the earlier run's: the centring moved both
        // by the same shift.
        const Matrix3 r = productWithTransposed(b.workingBlock->rotation, a.workingBlock->rotation);
        // turned(0.0) is the identity, so the expected relative rotation is simply turned(0.1). A
        // common shift of the centres does not affect it.
        const Matrix3 expected = productWithTransposed(turned(0.1), turned(0.0));
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(expected.m[k], r.m[k], 1e-12);
        // ca and cb are the negated centres. The sign does not matter here, as two centres placed
        // evenly about the mean add up to zero either way.
        const Vector3 ca = vectorOf(transposedProduct(a.workingBlock->rotation, columnOf(a.workingBlock->translation)));
        const Vector3 cb = vectorOf(transposedProduct(b.workingBlock->rotation, columnOf(b.workingBlock->translation)));
        EXPECT_NEAR(0.0, ca.x + cb.x, 1e-12); // centred on their mean
        run.reset();
        engine = nullptr;
        // SetupFixture::engine hides the base fixture's member of the same name, so the owner
        // needs the qualified name. The plain pointer is cleared first so that it does not dangle
        // before make() fills it again.
        testing::EngineFixture::engine.reset();
    }
}

TEST_F(SetupFixture, ACalibrationTheEarlierRunFinishedIsHeldFixed)
{
    make(2);
    Holder<IComponent> run = runComponentOf(*engine, 0, {1.0, 1.0}, 0x1);
    ASSERT_EQ(S_OK, engine->addAlignmentConstraints(nullptr));
    const AdjustedCamera& fixed = *engine->inputs.cameras[0].workingBlock;
    const AdjustedCamera& free = *engine->inputs.cameras[1].workingBlock;
    EXPECT_EQ(0x40u, fixed.carried[1] & 0x40u);
    // The mask has five bits, 0x100, 0x20, 0x10, 0x8 and 0x4, and comparing with the full mask
    // demands that all of them are set. The free camera must have none of them.
    EXPECT_EQ(0x13cu, fixed.fixFlags & 0x13cu); // focal, centre, aspect, skew, distortion
    EXPECT_EQ(0u, free.fixFlags & 0x13cu);
    EXPECT_EQ(0u, free.carried[1] & 0x40u);
    EXPECT_EQ(engine->inputs.cameras[0].component, engine->inputs.cameras[1].component);
    // The saved block has to carry the same fixed parameters, or restoring it would set the
    // finished calibration free.
    EXPECT_EQ(fixed.fixFlags, engine->inputs.cameras[0].savedBlock->fixFlags);
}

TEST_F(SetupFixture, CamerasOfOneLensGroupPartWhenTheirCalibrationsDiffer)
{
    // Cameras 0 and 1 share a lens but differ in focal; 2 shares the lens
    // and the focal of 0.
    make(3);
    Holder<IComponent> run = runComponentOf(*engine, 0, {1000.0, 1000.5, 1000.0});
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The group numbers 4 and 9 are labels shared across inputs. Set-up turns them into dense
        // indexes that count from 0 within each component.
        engine->inputs.cameras[i].intrinsicsGroup = 4;
        engine->inputs.cameras[i].distortionGroup = 9;
    }
    ASSERT_EQ(S_OK, engine->addAlignmentConstraints(nullptr));
    const SfmCamera* c = engine->inputs.cameras;
    ASSERT_EQ(c[0].component, c[2].component);
    // One label yields two groups: cameras 0 and 2 with focal 1000 and camera 1 with 1000.5. A
    // difference of 0.5 is enough to part them.
    EXPECT_EQ(2, c[0].component->intrinsicsGroupCount);
    EXPECT_EQ(c[0].denseIntrinsicsIndex, c[2].denseIntrinsicsIndex);
    EXPECT_NE(c[0].denseIntrinsicsIndex, c[1].denseIntrinsicsIndex);
    // Equal distortion keeps one distortion group.
    EXPECT_EQ(1, c[0].component->distortionGroupCount);
    EXPECT_EQ(0, c[1].denseDistortionIndex);
}

TEST_F(SetupFixture, ACameraAloneNumbersItsLensGroupsFromZero)
{
    make(2);
    // A group of -1 means that the camera belongs to none, and it stays -1 in the dense numbering.
    // Label 12 is the first one met in the other component and becomes 0.
    engine->inputs.cameras[0].intrinsicsGroup = -1;
    engine->inputs.cameras[1].intrinsicsGroup = 12;
    engine->inputs.cameras[1].distortionGroup = 3;
    ASSERT_EQ(S_OK, engine->addAlignmentConstraints(nullptr));
    EXPECT_EQ(0, engine->inputs.cameras[1].denseIntrinsicsIndex);
    EXPECT_EQ(0, engine->inputs.cameras[1].denseDistortionIndex);
    EXPECT_EQ(1, engine->inputs.cameras[1].component->intrinsicsGroupCount);
    EXPECT_EQ(-1, engine->inputs.cameras[0].denseIntrinsicsIndex);
}

TEST_F(SetupFixture, ACameraWhoseRigInstanceIsDisputedLeavesItsRunComponent)
{
    // Cameras 0 and 2 name one rig instance with different rigs: the
    // instance is claimed, and camera 0 is aligned afresh.
    make(3);
    Holder<IComponent> run = runComponentOf(*engine, 0, {1.0, 1.0});
    const GUID rigs[2] = {{0x11, 0, 0, {}}, {0x22, 0, 0, {}}};
    const GUID instance{0x33, 0, 0, {}};
    std::vector<Holder<testing::FakeImageInput>> inputs;
    for (std::uint32_t c : {0u, 2u}) {
        Holder<testing::FakeImageInput> input;
        ASSERT_EQ(S_OK, (createObject<testing::FakeImageInput, testing::FakeImageInput>(input.put(), u"x")));
        input->hasRig = true;
        // c is 0 or 2, so c / 2 picks rig 0 for the first camera and rig 1 for the second, while
        // both name the same instance.
        input->rigId = rigs[c / 2];
        input->rigInstanceId = instance;
        engine->inputs.cameras[c].input = input.get();
        // The camera holds a plain pointer, so it is given a reference of its own; the holders
        // kept in inputs account for theirs separately.
        input->AddRef();
        inputs.push_back(input);
    }
    ASSERT_EQ(S_OK, engine->addAlignmentConstraints(nullptr));
    // Camera 0 loses both the pointer and the index of its run component, which have to be cleared
    // together. Camera 1 has no rig and keeps its place in the run component.
    EXPECT_EQ(nullptr, engine->inputs.cameras[0].runComponent);
    EXPECT_EQ(-1, engine->inputs.cameras[0].runComponentIndex);
    EXPECT_EQ(run.get(), engine->inputs.cameras[1].runComponent);
    EXPECT_NE(engine->inputs.cameras[0].component, engine->inputs.cameras[1].component);
}

} // namespace
} // namespace vm
