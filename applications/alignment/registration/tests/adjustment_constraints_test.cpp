#include "applications/alignment/adjustment/adjustment_constraints.h"
#include "applications/alignment/adjustment/tests/engine_scene.h"
#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/registration/component_adjustment.h"

#include <string>
#include <vector>

namespace vm::testing {
namespace {

// Records the constraint calls; the pair tie answers as told.
class RecordingAdjuster final : public ComObject<RecordingAdjuster, IBundleAdjuster> {
public:
    // One logged call, filled by position, so the order of the fields matters. For constraints on
    // a single camera b stays 0, and for the intrinsics and equal kinds weight stays 0.0 because
    // their weights are kept in the arrays below.
    struct Call {
        std::string kind;
        std::uint32_t a, b;
        double weight;
        CameraIntrinsics target, weights;
        double equal[11];
    };

    HRESULT setProblem(AdjustedCamera*, std::uint32_t, ImageObservation*, std::uint32_t, PointTrack*, AdjustedPoint*,
                       std::uint32_t) override
    {
        return S_OK;
    }
    double computeCost() override { return 0.0; }
    HRESULT run(IProgressReportCallback*) override { return S_OK; }
    HRESULT addPointPrior(std::uint32_t, const double*, const double*, const void*) override { return S_OK; }
    // Unlike the other stubs this one fails, so code that asks for a residual block of its own
    // sees E_NOTIMPL here.
    HRESULT allocateResidualBlock(void**) override { return E_NOTIMPL; }
    HRESULT addIntrinsicsPrior(const ConstraintRecord*, const AdjustedCamera*, std::uint32_t index,
                               const CameraIntrinsics* target, const CameraIntrinsics* weights) override
    {
        // Target and weights are copied by value, so the tests can read them after the caller's
        // structures are gone.
        calls.push_back({"intrinsics", index, 0, 0.0, *target, *weights, {}});
        return S_OK;
    }
    HRESULT addEqualParameterConstraint(const ConstraintRecord*, const AdjustedCamera*, std::uint32_t a,
                                        const AdjustedCamera*, std::uint32_t b, const double* weights) override
    {
        Call call{"equal", a, b, 0.0, {}, {}, {}};
        // The caller must pass eleven weights; slot 0 is the focal length, as the clone test
        // checks.
        std::copy(weights, weights + 11, call.equal);
        calls.push_back(call);
        return S_OK;
    }
    HRESULT addCameraPairConstraint(const ConstraintRecord*, float rotationWeight, float, const AdjustedCamera*,
                                    std::uint32_t a, const AdjustedCamera*, std::uint32_t b) override
    {
        // A refused tie leaves no entry, so the recorded kinds show only what took its place.
        if (pairAnswer == S_OK)
            calls.push_back({"pair", a, b, rotationWeight, {}, {}, {}});
        return pairAnswer;
    }
    HRESULT addCameraPositionPrior(const ConstraintRecord*, const AdjustedCamera*, std::uint32_t index,
                                   const double* position, const double* weights) override
    {
        // Only the first weight is kept for comparison.
        calls.push_back({"position", index, 0, weights[0], {}, {}, {}});
        // Holds the latest position only, and clearing the calls does not reset it.
        lastPosition[0] = position[0], lastPosition[1] = position[1], lastPosition[2] = position[2];
        return S_OK;
    }
    HRESULT addCameraOrientationPrior(const ConstraintRecord*, const AdjustedCamera*, std::uint32_t index,
                                      const double*, double weight) override
    {
        calls.push_back({"orientation", index, 0, weight, {}, {}, {}});
        return S_OK;
    }
    void removeResidualBlocks(std::uint32_t) override {}
    void setMaxIterations(std::uint32_t) override {}
    void setPointRefinement(std::int32_t, std::int32_t) override {}
    void setOutlierGuard(double, double) override {}
    LevenbergMarquardtParams* getSolverParams() override { return nullptr; }
    BundleAdjusterSettings* getSettings() override { return nullptr; }

    std::string kinds() const
    {
        // Every kind is followed by a space, so the expected strings end in one too.
        std::string s;
        for (const Call& c : calls)
            s += c.kind + " ";
        return s;
    }

    // What the pair tie returns. S_OK accepts and records it, anything else is handed back to the
    // code under test.
    HRESULT pairAnswer = S_OK;
    std::vector<Call> calls;
    double lastPosition[3] = {};
};

struct AdjustmentConstraints : EngineScene {
    void SetUp() override
    {
        EngineScene::SetUp();
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ(S_OK, (createObject<IBundleAdjuster, RecordingAdjuster>(holder.put())));
        recorder = static_cast<RecordingAdjuster*>(holder.get());
        // Camera 5 stands in as a clone of camera 2 in one problem.
        clone = &engine->inputs.cameras[5];
        clone->flags |= kCameraClone;
        clone->self = &engine->inputs.cameras[2];
        std::uint32_t n = 0;
        std::int32_t stamp = 0;
        // The count and the stamp are not needed later. The blocks are, and the tests index them
        // by camera index: blocks[2] is the root and blocks[5] its clone.
        ASSERT_EQ(S_OK, buildComponentCameraBlocks(workspace, component, &n, &blocks, &stamp));
        // Set after the build, so this value holds whatever the build stored there.
        clone->problemObservationCount = 16;
    }

    // Owns the adjuster; recorder is a plain pointer to the same object and is valid only as long
    // as this holder keeps it.
    Holder<IBundleAdjuster> holder;
    RecordingAdjuster* recorder = nullptr;
    SfmCamera* clone = nullptr;
    AdjustedCamera* blocks = nullptr;
};

TEST_F(AdjustmentConstraints, CloneResidualsTieThePoseAndTheFreeIntrinsics)
{
    struct Case {
        HRESULT pairAnswer;
        std::uint32_t rootFlags;
        std::uint32_t cloneFlags;
        const char* kinds;
    };
    // Rows run in order on the same blocks, so each sets the flags of both cameras anew.
    const Case cases[] = {
        // A pose tie and one equal-parameter tie of focal and distortion.
        {S_OK, 0, 0, "pair equal "},
        // Without a tie for the two cameras: priors towards the root's pose.
        {E_NOTIMPL, 0, 0, "orientation position equal "},
        // The root's position is held: priors; its focal is fixed, so both
        // blocks get an intrinsics prior (the root's with no weight left is
        // skipped) and only the distortion stays tied.
        {S_OK, kBlockPositionHeld | kFixFocal, 0, "orientation position intrinsics equal "},
        // Both fixed everywhere: nothing but the pose tie.
        {S_OK, kFixFocal | kFixDistortion, kFixFocal | kFixDistortion, "pair "},
    };
    for (const Case& k : cases) {
        recorder->calls.clear();
        recorder->pairAnswer = k.pairAnswer;
        blocks[2].fixFlags = k.rootFlags;
        blocks[5].fixFlags = k.cloneFlags;
        // A recognisable focal length for the root, so that the prior of the third row can be seen
        // to aim at the root's value and not the clone's.
        blocks[2].intrinsics.focal = 0.81;
        ASSERT_EQ(S_OK, addCloneResiduals(workspace, clone, holder.get(), blocks)) << k.kinds;
        EXPECT_EQ(k.kinds, recorder->kinds());
        for (const auto& call : recorder->calls) {
            if (call.kind == "orientation" || call.kind == "position" || call.kind == "pair") {
                EXPECT_EQ(kCloneTieWeight, call.weight);
                // The tie names the root first, while the priors that replace it act on the clone
                // alone.
                EXPECT_EQ(call.kind == "pair" ? 2u : 5u, call.a);
            }
            if (call.kind == "intrinsics") {
                EXPECT_EQ(5u, call.a);
                EXPECT_EQ(0.81, call.target.focal);
                EXPECT_EQ(kCloneTieWeight, call.weights.focal);
                EXPECT_EQ(0.0, call.weights.k1);
            }
            if (call.kind == "equal") {
                // A focal length fixed on the root drops out of the equality with weight 0, since
                // the prior on the clone already covers it; distortion keeps the constraint alive.
                EXPECT_EQ((k.rootFlags & kFixFocal) ? 0.0 : kCloneTieWeight, call.equal[0]);
            }
        }
        if (k.pairAnswer == E_NOTIMPL) {
            // Towards the root's centre.
            const AdjustedCamera& r = blocks[2];
            // Minus the transposed rotation times the translation, which is the camera centre of a
            // world-to-camera pose.
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(-(r.rotation(0, i) * r.translation.x + r.rotation(1, i) * r.translation.y +
                              r.rotation(2, i) * r.translation.z),
                            recorder->lastPosition[i], 1e-12);
        }
    }
    // Other failures of the tie are returned.
    recorder->pairAnswer = E_INVALIDARG;
    // The last row left the root's focal and distortion fixed. Only E_NOTIMPL leads to the priors,
    // so E_INVALIDARG must come back unchanged.
    blocks[2].fixFlags = 0;
    EXPECT_EQ(E_INVALIDARG, addCloneResiduals(workspace, clone, holder.get(), blocks));
    // A clone whose root is outside the problem gets nothing.
    recorder->calls.clear();
    // A stamp that differs from the problem's puts the root outside. The tie would still answer
    // E_INVALIDARG, so the S_OK below shows that it was not even tried.
    engine->inputs.cameras[2].problemStamp = -5;
    EXPECT_EQ(S_OK, addCloneResiduals(workspace, clone, holder.get(), blocks));
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(AdjustmentConstraints, NeighbourPriorsFollowLinkPairsOutOfTheProblem)
{
    SfmCameraPair* inside = nullptr;
    SfmCameraPair* outside = nullptr;
    SfmCameraPair* plain = nullptr;
    // Three pairs of camera 1 that differ in one respect each: chained to camera 0 inside the
    // problem, chained to camera 4 outside it, and merely accepted to camera 3 outside it. Only
    // the second may yield priors.
    ASSERT_EQ(S_OK, makeClonePair(engine->pairGraph, &engine->inputs.cameras[1], &engine->inputs.cameras[0], kPairChained, &inside));
    ASSERT_EQ(S_OK, makeClonePair(engine->pairGraph, &engine->inputs.cameras[1], &engine->inputs.cameras[4], kPairChained, &outside));
    ASSERT_EQ(S_OK, makeClonePair(engine->pairGraph, &engine->inputs.cameras[1], &engine->inputs.cameras[3], kPairAccepted, &plain));
    engine->inputs.cameras[4].problemStamp = -1; // outside
    engine->inputs.cameras[3].problemStamp = -1;
    engine->inputs.cameras[1].problemObservationCount = 30;
    ASSERT_EQ(S_OK, addNeighbourPriors(workspace, holder.get(), blocks, &engine->inputs.cameras[1]));
    // Exactly one orientation and one position prior, which also makes the two indexed reads below
    // valid.
    ASSERT_EQ("orientation position ", recorder->kinds());
    EXPECT_NEAR(3.0, recorder->calls[0].weight, 1e-12);
    // The prior acts on camera 1, the one inside the problem, not on its neighbour.
    EXPECT_EQ(1u, recorder->calls[1].a);
}

TEST_F(AdjustmentConstraints, GroupsRenumberRegroupAndAverage)
{
    const std::int32_t lens[kCameras] = {7, 7, 3, -1, 7, 3};
    const double focal[kCameras] = {1000.0, 1000.5, 900.0, 800.0, 1000.0, 900.0};
    for (std::uint32_t i = 0; i < kCameras; ++i) {
        SfmCamera& c = engine->inputs.cameras[i];
        c.intrinsicsGroup = lens[i];
        c.distortionGroup = lens[i];
        c.savedBlock->intrinsics.focal = c.workingBlock->intrinsics.focal = focal[i];
    }
    engine->inputs.cameras[3].calibrationFlags = kPriorFocalKnown;
    engine->inputs.cameras[3].priorCalibration.focal = 812.0;
    ASSERT_EQ(S_OK, renumberCalibrationGroups(component));
    EXPECT_EQ(2, component->intrinsicsGroupCount);
    // Numbers follow first appearance, not the value of the group: 7 becomes 0, 3 becomes 1, and
    // the ungrouped -1 stays.
    const std::int32_t dense[kCameras] = {0, 0, 1, -1, 0, 1};
    for (std::uint32_t i = 0; i < kCameras; ++i)
        EXPECT_EQ(dense[i], engine->inputs.cameras[i].denseIntrinsicsIndex) << i;

    // 1000.0 and 1000.5 of one lens part; equal values stay together.
    ASSERT_EQ(S_OK, regroupCalibrationByValue(component));
    EXPECT_EQ(3, component->intrinsicsGroupCount);
    // Splitting lens 7 by focal length leaves the distortion groups at two.
    EXPECT_EQ(2, component->distortionGroupCount);
    const std::int32_t split[kCameras] = {0, 1, 2, -1, 0, 2};
    for (std::uint32_t i = 0; i < kCameras; ++i)
        EXPECT_EQ(split[i], engine->inputs.cameras[i].denseIntrinsicsIndex) << i;

    // Averaging into both stored blocks; the lone ungrouped camera takes
    // its prior.
    engine->inputs.cameras[2].intrinsicsGroup = 11;
    // Averaging goes by intrinsicsGroup, now 7, 7, 11, -1, 7, 3, and not by the split above:
    // camera 1 with 1000.5 counts towards the mean of group 7 again. Groups 11 and 3 have one
    // camera each.
    ASSERT_EQ(S_OK, averageComponentFocal(component));
    EXPECT_EQ(3, component->intrinsicsGroupCount);
    // The sum 3000.5 is exact in a double, so the order of adding cannot change the result and
    // exact comparison holds.
    const double mean = (1000.0 + 1000.5 + 1000.0) / 3.0;
    for (std::uint32_t i : {0u, 1u, 4u}) {
        EXPECT_EQ(mean, engine->inputs.cameras[i].workingBlock->intrinsics.focal);
        EXPECT_EQ(mean, engine->inputs.cameras[i].savedBlock->intrinsics.focal);
        EXPECT_FALSE(engine->inputs.cameras[i].flags & kCameraAloneInIntrinsicsGroup);
    }
    EXPECT_EQ(900.0, engine->inputs.cameras[2].savedBlock->intrinsics.focal);
    EXPECT_TRUE(engine->inputs.cameras[2].flags & kCameraAloneInIntrinsicsGroup);
    EXPECT_TRUE(engine->inputs.cameras[5].flags & kCameraAloneInIntrinsicsGroup);
    // The known prior of 812 replaces the stored 800 in both blocks.
    EXPECT_EQ(812.0, engine->inputs.cameras[3].savedBlock->intrinsics.focal);
    EXPECT_EQ(812.0, engine->inputs.cameras[3].workingBlock->intrinsics.focal);

    // The same over a camera array, for the first distortion coefficient.
    engine->inputs.cameras[0].workingBlock->intrinsics.k1 = 0.1;
    engine->inputs.cameras[1].workingBlock->intrinsics.k1 = 0.3;
    // Camera 4 shares distortion group 7 but is not in the array, so the mean is (0.1 + 0.3) / 2 =
    // 0.2. The inputs were set in the working blocks only, yet the result reaches the saved ones
    // as well.
    SfmCamera* some[2] = {&engine->inputs.cameras[0], &engine->inputs.cameras[1]};
    ASSERT_EQ(S_OK, averageCamerasDistortion(some, 2));
    EXPECT_DOUBLE_EQ(0.2, engine->inputs.cameras[0].savedBlock->intrinsics.k1);
    EXPECT_DOUBLE_EQ(0.2, engine->inputs.cameras[1].workingBlock->intrinsics.k1);
}

} // namespace
} // namespace vm::testing
