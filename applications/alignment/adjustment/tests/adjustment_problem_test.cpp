/*
 * Checks how cameras, rigs and points of a small synthetic scene become solver blocks, tracks and
 * observations, and how gauge, solver settings and buffers are handled around a solve. Each test
 * adds points to the fixture's scene, builds the camera blocks first and passes their stamp on to
 * the point builder. Window tests also set the problem cameras before collecting points. Expected
 * block indices rest on camera order, with extra blocks for rigs or neighbours coming after the
 * problem's own cameras.
 */
#include "applications/alignment/adjustment/adjustment_problem.h"

#include "applications/alignment/adjustment/tests/engine_scene.h"
#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using ProblemFixture = testing::EngineScene;

const double kOrigin[3] = {0.0, 0.0, 0.0};
const double kOther[3] = {0.5, -0.2, 1.0};

TEST_F(ProblemFixture, ComponentPointsTakeWeightsLossesAndTheDropRule)
{
    // Points are expected in the problem in the order they are added here, so tracks 0 to 2 have
    // two, three and four observations and the control point is track 3.
    SfmPoint* two = addPoint(kOrigin, {0, 1});
    addPoint(kOther, {0, 1, 2});
    addPoint(kOrigin, {1, 2, 3, 4});
    SfmPoint* control = addPoint(kOther, {2, 3}, kPointControl | kPointPositionKnown);
    control->controlWeight = 3.25;
    addPoint(kOrigin, {3, 4}, kPointFromDepth);      // never in problems
    addPoint(kOrigin, {3, 4}, 0x200000 | 0x4000000); // never in problems
    SfmPoint* fixedOnly = addPoint(kOther, {4, 5});
    // Cameras 4 and 5: position and orientation held, focal, centre and
    // distortion fixed: the point they alone see is dropped.
    engine->inputs.cameras[4].workingBlock->fixFlags = kPointDropMask;
    // The additional bit shows that the drop rule asks for every bit of the mask to be set, not
    // for flags equal to it.
    engine->inputs.cameras[5].workingBlock->fixFlags = kPointDropMask | kFixAspect;
    (void)fixedOnly;

    std::uint32_t blockCount = 0;
    AdjustedCamera* blocks = nullptr;
    std::int32_t stamp = 0;
    ASSERT_EQ(S_OK, buildComponentCameraBlocks(workspace, component, &blockCount, &blocks, &stamp));
    EXPECT_EQ(6u, blockCount);
    ProblemPoints points{};
    ASSERT_EQ(S_OK, buildComponentPoints(workspace, component, blocks, stamp, &points));
    // Seven points were added; two are left out by their flags and one by the drop rule.
    ASSERT_EQ(4u, points.pointCount);
    EXPECT_EQ(2u + 3u + 4u + 2u, points.observationCount);
    // Tie weights for two, three and four observations. The control point takes its own
    // controlWeight instead.
    const float weights[] = {0.25f, 0.5f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(weights[i], points.tracks[i].pointFactor);
        EXPECT_EQ(&workspace.tieLoss, points.tracks[i].metricRecord);
        EXPECT_EQ(0u, points.tracks[i].flags);
        EXPECT_EQ(nullptr, points.tracks[i].priors);
    }
    EXPECT_EQ(3.25f, points.tracks[3].pointFactor);
    EXPECT_EQ(&workspace.controlLoss, points.tracks[3].metricRecord);
    EXPECT_EQ(kTrackFixedPoint, points.tracks[3].flags);
    // The tracks share one observation array, so the control point starts after the 2 + 3 + 4
    // observations of the tie points.
    EXPECT_EQ(9u, points.tracks[3].firstObservation);
    EXPECT_EQ(kMetricScaledTruncated, workspace.tieLoss.metric);
    EXPECT_EQ(kMetricScaledTruncated, workspace.controlLoss.metric);

    // Observations: block index, feature index, x and y of the feature.
    const ImageObservation& o = points.observations[1];
    // Entry 1 is the second observation of the first point, which checks that the run follows the
    // point's linked list.
    EXPECT_EQ(1u, o.cameraIndex);
    EXPECT_EQ(two->observations->next->feature->index, o.depthIndex);
    EXPECT_EQ(two->observations->next->feature->x, o.x);
    EXPECT_EQ(1.0, points.values[0].coordinates[3]);
    // The dropped point's observations still count on their cameras.
    EXPECT_EQ(1u, engine->inputs.cameras[5].problemObservationCount);
    // Camera 4 counts the four-camera point and the dropped one. The two points excluded by flags
    // also name this camera but add nothing.
    EXPECT_EQ(1u + 1u, engine->inputs.cameras[4].problemObservationCount);
    EXPECT_EQ(0u, blocks[0].focalBlockId);
    finishProblem(workspace);
}

TEST_F(ProblemFixture, ObservationOfACameraOutsideTheProblemFails)
{
    addPoint(kOrigin, {0, 1});
    // Camera 2 is not in the window below, and this point reaches the problem only through camera
    // 1.
    addPoint(kOther, {1, 2});
    std::uint32_t blockCount = 0;
    AdjustedCamera* blocks = nullptr;
    std::int32_t stamp = 0;
    SfmCamera* window[] = {&engine->inputs.cameras[0], &engine->inputs.cameras[1]};
    ASSERT_EQ(S_OK, setProblemCameras(workspace, window, 2));
    ASSERT_EQ(S_OK, buildWindowCameraBlocks(workspace, &blockCount, &blocks, &stamp));
    EXPECT_EQ(2u, blockCount);
    ASSERT_EQ(S_OK, collectWindowPoints(workspace));
    // Collecting takes both points, since a single problem camera is enough. The missing camera is
    // noticed only when the observations are built.
    EXPECT_EQ(2u, problemPointCount(workspace));
    ProblemPoints points{};
    EXPECT_EQ(E_FAIL, buildWindowPoints(workspace, blocks, stamp, &points));
    // The component problem has every camera.
    ASSERT_EQ(S_OK, buildComponentCameraBlocks(workspace, component, &blockCount, &blocks, &stamp));
    // The component build has stamped all the cameras with a new value, so the same point that
    // failed above is now accepted.
    EXPECT_EQ(S_OK, buildComponentPoints(workspace, component, blocks, stamp, &points));
}

TEST_F(ProblemFixture, NeighboursAreFixedBlocksAfterTheWindowCameras)
{
    addPoint(kOrigin, {0, 1, 2});
    addPoint(kOther, {1, 3});
    engine->inputs.cameras[3].flags |= kCameraLaserScan;
    // The group together with the flag should free the distortion of camera 1 while its other
    // intrinsics stay held.
    engine->inputs.cameras[1].intrinsicsGroup = 4;
    engine->inputs.cameras[1].flags |= kCameraOwnDistortionInWindow;

    // An earlier component problem leaves its stamp on every camera.
    std::uint32_t blockCount = 0;
    AdjustedCamera* blocks = nullptr;
    std::int32_t stamp = 0;
    // Without this build the neighbours would carry no earlier stamp, and the test could not show
    // that an old stamp does not pass for membership of the new window.
    ASSERT_EQ(S_OK, buildComponentCameraBlocks(workspace, component, &blockCount, &blocks, &stamp));

    SfmCamera* window[] = {&engine->inputs.cameras[1]};
    ASSERT_EQ(S_OK, setProblemCameras(workspace, window, 1));
    // Neighbours are found through the collected points, so collecting has to come before the
    // blocks are built.
    ASSERT_EQ(S_OK, collectWindowPoints(workspace));
    ASSERT_EQ(2u, problemPointCount(workspace));
    ASSERT_EQ(S_OK, buildWindowCameraBlocksWithNeighbours(workspace, &blockCount, &blocks, &stamp));
    ASSERT_EQ(4u, blockCount); // camera 1, then 0, 2 and 3
    // The distortion bit is absent from the expected value: only distortion is refined, which is
    // why it has a block id below and the focal length has none.
    EXPECT_EQ(kFixFocal | kFixPrincipalPoint | kFixAspect | kFixSkew, blocks[0].fixFlags & kBlockFixedIntrinsics);
    EXPECT_EQ(0xFFFFFFFFu, blocks[0].focalBlockId);
    EXPECT_EQ(0u, blocks[0].distortionBlockId);
    for (std::uint32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(kNeighbourBlockFlags, blocks[i].fixFlags);
        EXPECT_EQ(0xFFFFFFFFu, blocks[i].distortionBlockId);
        EXPECT_EQ(nullptr, blocks[i].rigLink);
    }
    // Blocks are looked up through each camera's problemBlockIndex, so the test does not depend on
    // the order among the neighbours.
    EXPECT_EQ(engine->settings.scanModelType, blocks[engine->inputs.cameras[3].problemBlockIndex].modelType);
    EXPECT_EQ(engine->settings.imageModelType, blocks[engine->inputs.cameras[0].problemBlockIndex].modelType);
    ProblemPoints points{};
    ASSERT_EQ(S_OK, buildWindowPoints(workspace, blocks, stamp, &points));
    EXPECT_EQ(2u, points.pointCount);
    // Each observation must point into the block array, including those made by neighbour cameras.
    for (std::uint32_t i = 0; i < points.observationCount; ++i)
        EXPECT_LT(points.observations[i].cameraIndex, blockCount);
}

TEST_F(ProblemFixture, RigInstancesAddOneBlockUnlessTheirReferenceIsIn)
{
    // Rig of three slots: slot poses relative to slot 0.
    SensorPose slots[3]{};
    for (int s = 0; s < 3; ++s) {
        slots[s].rotation = Matrix3{};
        slots[s].rotation(0, 0) = slots[s].rotation(1, 1) = slots[s].rotation(2, 2) = 1.0;
    }
    const double c = std::cos(0.1), sn = std::sin(0.1);
    // A turn of 0.1 radians about the y axis, so slot 2 differs from the reference in rotation as
    // well as translation.
    slots[2].rotation(0, 0) = c, slots[2].rotation(0, 2) = sn, slots[2].rotation(2, 0) = -sn, slots[2].rotation(2, 2) = c;
    slots[1].translation = {0.2, 0.0, 0.0};
    slots[2].translation = {-0.1, 0.05, 0.3};
    SfmRig rig{};
    rig.slotCount = 3;
    rig.slotPoses = slots;
    // Both instances share this array of null cameras; membership is given through the cameras'
    // own rigInstance and rigPoseIndex.
    SfmCamera* noCameras[3] = {nullptr, nullptr, nullptr};
    SfmRigInstance withReference{nullptr, &rig, noCameras, 0, 0};
    SfmRigInstance withoutReference{nullptr, &rig, noCameras, 0, 0};
    // Cameras 1 (slot 1) and 2 (slot 0) share one instance; 4 (slot 1) and 5
    // (slot 2) the other.
    struct Mount {
        std::uint32_t camera;
        SfmRigInstance* instance;
        std::int32_t slot;
    };
    const Mount mounts[] = {{1, &withReference, 1}, {2, &withReference, 0}, {4, &withoutReference, 1},
                            {5, &withoutReference, 2}};
    for (const Mount& m : mounts) {
        engine->inputs.cameras[m.camera].rigInstance = m.instance;
        engine->inputs.cameras[m.camera].rigPoseIndex = m.slot;
    }
    // Cameras 4 and 5 of one shot: camera 5 = slot 2 after the pose of 4's
    // rig pose; make 5 consistent with 4 through the rig.
    std::uint32_t blockCount = 0;
    AdjustedCamera* blocks = nullptr;
    std::int32_t stamp = 0;
    ASSERT_EQ(S_OK, buildComponentCameraBlocks(workspace, component, &blockCount, &blocks, &stamp));
    // Six camera blocks and one rig block, for the instance whose slot 0 has no camera.
    ASSERT_EQ(7u, blockCount);
    // Camera 2 sits in slot 0, so its own block 2 serves as the rig pose. The other instance gets
    // index 6, the first one after the cameras.
    EXPECT_EQ(2, withReference.blockIndex);
    EXPECT_EQ(6, withoutReference.blockIndex);
    EXPECT_EQ(0u, rig.firstSlotIndex);

    EXPECT_EQ(&blocks[2], blocks[1].rigLink);
    // The sensor block id is the rig's first slot index plus the slot, here 0 + 1.
    EXPECT_EQ(1u, blocks[1].sensorBlockId);
    EXPECT_EQ(&slots[1], blocks[1].sensorPose);
    EXPECT_EQ(kBlockRigLinked, blocks[1].fixFlags & kBlockRigLinked);
    // The reference camera carries the rig pose itself, so it has no link and no linked flag.
    EXPECT_EQ(nullptr, blocks[2].rigLink);
    EXPECT_EQ(0u, blocks[2].fixFlags & kBlockRigLinked);
    EXPECT_EQ(&blocks[6], blocks[4].rigLink);
    EXPECT_EQ(&blocks[6], blocks[5].rigLink);
    EXPECT_EQ(2u, blocks[5].sensorBlockId);

    // The added block stands for a pose and not for a real camera, hence the unit focal length and
    // aspect, no distortion and no depths.
    const AdjustedCamera& r = blocks[6];
    EXPECT_EQ(kRigBlockFlags, r.fixFlags);
    EXPECT_EQ(0xFFFFFFFFu, r.carried[0]);
    EXPECT_EQ(0u, r.carried[1]);
    EXPECT_EQ(1.0, r.residualScale);
    EXPECT_EQ(engine->settings.imageModelType, r.modelType);
    EXPECT_EQ(1.0, r.intrinsics.focal);
    EXPECT_EQ(1.0, r.intrinsics.aspect);
    EXPECT_EQ(0.0, r.intrinsics.k1);
    EXPECT_EQ(0xFFFFFFFFu, r.focalBlockId);
    EXPECT_EQ(0u, r.depthCount);
    // Slot 1's pose after the rig pose gives camera 4's pose back.
    const AdjustedCamera& cam = *engine->inputs.cameras[4].workingBlock;
    Matrix3 rotation;
    // Composes slot after rig: R = Rs Rr and t = Rs tr + ts. Slot 1 has an identity rotation, so
    // the rig translation differs from camera 4's by just 0.2 in x.
    multiplyMatrix3(slots[1].rotation, r.rotation, rotation);
    Vector3 moved;
    multiplyMatrix3Vector(slots[1].rotation, r.translation, moved);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(cam.rotation(i, j), rotation(i, j), 1e-12);
    EXPECT_NEAR(cam.translation.x, moved.x + slots[1].translation.x, 1e-12);
    EXPECT_NEAR(cam.translation.z, moved.z + slots[1].translation.z, 1e-12);

    // A window of the reference camera alone needs no rig block either.
    SfmCamera* window[] = {&engine->inputs.cameras[2], &engine->inputs.cameras[1], &engine->inputs.cameras[5]};
    // The window order sets the block order: cameras 2, 1 and 5 become blocks 0, 1 and 2. Camera 1
    // links to block 0, while camera 5 lacks its reference and needs the rig block 3.
    ASSERT_EQ(S_OK, setProblemCameras(workspace, window, 3));
    ASSERT_EQ(S_OK, buildWindowCameraBlocks(workspace, &blockCount, &blocks, &stamp));
    EXPECT_EQ(4u, blockCount);
    EXPECT_EQ(&blocks[0], blocks[1].rigLink);
    EXPECT_EQ(&blocks[3], blocks[2].rigLink);
}

TEST_F(ProblemFixture, GaugeCamerasAreTheFarthestPairUnlessDepthsOrHeldCameras)
{
    // All centres lie on the x axis, so the distances can be checked by hand.
    AdjustedCamera blocks[4];
    const double centres[4][3] = {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {-3, 0, 0}};
    auto reset = [&] {
        for (int i = 0; i < 4; ++i)
            blocks[i] = testing::lookAtCamera(centres[i], kOther);
    };
    reset();
    chooseGaugeCameras(4, blocks);
    // Mean x = 0.75: camera 2 is farthest, then camera 3 from it.
    EXPECT_EQ(0x10002u, blocks[2].fixFlags);
    // Block 3 is 8 units from block 2, against 5 for block 0 and 4 for block 1.
    EXPECT_EQ(0x10002u, blocks[3].fixFlags);
    EXPECT_EQ(0u, blocks[0].fixFlags | blocks[1].fixFlags);

    reset();
    blocks[0].fixFlags = kBlockPositionHeld; // the anchor
    blocks[3].fixFlags = kBlockRigLinked;    // never counted
    // From the held block 0 the candidates are block 1 at distance 1 and block 2 at distance 5.
    // Block 3 is linked to a rig and stays out.
    chooseGaugeCameras(4, blocks);
    EXPECT_EQ(0x10002u, blocks[0].fixFlags);
    EXPECT_EQ(0x10002u, blocks[2].fixFlags);

    reset();
    float depth = 1.0f;
    // One block with a depth table is enough to keep the function from marking any gauge camera.
    blocks[1].depthCount = 1;
    blocks[1].depthTable = &depth;
    chooseGaugeCameras(4, blocks);
    for (const AdjustedCamera& b : blocks)
        EXPECT_EQ(0u, b.fixFlags);

    reset();
    // Two positions are already held, so neither of the remaining blocks is marked.
    blocks[0].fixFlags = blocks[1].fixFlags = kBlockPositionHeld;
    chooseGaugeCameras(4, blocks);
    EXPECT_EQ(0u, blocks[2].fixFlags | blocks[3].fixFlags);
}

TEST_F(ProblemFixture, SolverSettingsFollowTheObservationCount)
{
    // The threshold is a thousandth of the count up to a cap: 1000 would give 1.0 and is cut to
    // 0.1, 50 gives 0.05, and an empty problem gives 0.
    const std::pair<std::uint32_t, double> cases[] = {{1000, 0.1}, {50, 0.05}, {0, 0.0}};
    for (const auto& [n, threshold] : cases) {
        configureSolverForObservations(workspace.adjuster.get(), n, engine->settings.maxError);
        EXPECT_DOUBLE_EQ(threshold, workspace.adjuster->getSolverParams()->decreaseThreshold) << n;
    }
    // The setting holds the square of twice the maximum error, so 16 corresponds to an error of 2.
    // It does not depend on the observation count, so one check after the loop is enough.
    EXPECT_DOUBLE_EQ(4.0 * 4.0, workspace.adjuster->getSettings()->outlierThresholdSquared);
    EXPECT_DOUBLE_EQ(4.0, workspace.adjuster->getSettings()->outlierFraction);
}

TEST_F(ProblemFixture, BuffersGrowWithoutKeepingAndFailCleanly)
{
    addPoint(kOrigin, {0, 1});
    std::uint32_t blockCount = 0;
    AdjustedCamera* blocks = nullptr;
    std::int32_t stamp = 0;
    {
        // The braces limit the failure to this one call; allocations work again once the object is
        // destroyed.
        vm::testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, buildComponentCameraBlocks(workspace, component, &blockCount, &blocks, &stamp));
    }
    // The lock was left: a second build goes through.
    ASSERT_EQ(S_OK, buildComponentCameraBlocks(workspace, component, &blockCount, &blocks, &stamp));
    ProblemPoints points{};
    {
        vm::testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, buildComponentPoints(workspace, component, blocks, stamp, &points));
    }
    // The blocks and stamp from the earlier build are still valid after the failed attempt, so
    // only the points have to be built again.
    ASSERT_EQ(S_OK, buildComponentPoints(workspace, component, blocks, stamp, &points));
    EXPECT_EQ(1u, points.pointCount);
}

TEST_F(ProblemFixture, PointBufferIsReleasedAfterARunOnlyWhenLarge)
{
    // The limit itself is kept and one byte more is released, which pins the comparison as
    // strictly greater.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {kPointBufferKeepBytes, kPointBufferKeepBytes}, {kPointBufferKeepBytes + 1, 0}, {1024, 1024}};
    for (const auto& [bytes, kept] : cases) {
        ASSERT_EQ(S_OK, workspace.pointBuffer.reallocate(bytes));
        // Taking one slot makes the list non-empty, so the zero count below shows that
        // finishProblem cleared it, whatever happened to the buffer.
        SfmPoint** slot = nullptr;
        ASSERT_EQ(S_OK, workspace.problemPoints.takeNextSlot(&slot));
        finishProblem(workspace);
        EXPECT_EQ(kept, workspace.pointBuffer.size()) << bytes;
        EXPECT_EQ(0u, problemPointCount(workspace));
    }
}

} // namespace
} // namespace vm
