/*
 * Checks the model-code rules on small hand-built camera lists and then runs the finalisation on
 * synthetic scenes with a progress object that records stages and log lines. The scene fixture
 * prepares cameras, fix flags and thread workspaces; the tests change flags, settings or the split
 * into components before calling the stage, then read back codes, point errors and the recorded
 * lines. The last test goes through the engine's own entry point, from registration to the end of
 * finalisation.
 */
#include "applications/alignment/finalisation/finalisation.h"

#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/alignment/finalisation/ground_control_alignment.h"
#include "applications/alignment/growth/tests/registration_scene.h"
#include "applications/alignment/registration/tests/tie_point_scene.h"
#include "applications/bundle/records/camera_model_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace vm {
namespace {

// Cameras with the given model codes in one component.
struct CodedCameras {
    // The cameras point into blocks and the component points into cameras, so neither vector may
    // be resized once the constructor has run.
    std::vector<AdjustedCamera> blocks;
    std::vector<SfmCamera> cameras;
    SfmComponent component{};

    // Both vectors get their full size before the loop takes addresses of their elements.
    explicit CodedCameras(const std::vector<CameraModelCode>& codes) : blocks(codes.size()), cameras(codes.size())
    {
        for (std::size_t i = 0; i < codes.size(); ++i) {
            blocks[i].modelType = getCameraModelType(codes[i]);
            // A code without a model type would leave a null pointer for the tests to follow, so
            // it is reported here with the code in hexadecimal.
            EXPECT_NE(nullptr, blocks[i].modelType) << std::hex << codes[i];
            // Saved and working block are the same object, so it makes no difference which of the
            // two the tested function reads.
            cameras[i].savedBlock = cameras[i].workingBlock = &blocks[i];
            cameras[i].nextInComponent = i + 1 < codes.size() ? &cameras[i + 1] : nullptr;
        }
        component.firstCamera = codes.empty() ? nullptr : &cameras[0];
    }
};

// The cases show that the join is not simply the larger code: 0x200 with 0x100 gives 0x400, which
// neither camera has. In 0x01000301 the bits above the low 16 are dropped, so it enters as 0x301
// and joins with 0x001 to 0x001. The three-camera case carries the join past the second camera.
TEST(ComponentModelCode, JoinsTheCamerasCodes)
{
    struct Case {
        std::vector<CameraModelCode> codes;
        std::uint32_t joined;
    };
    const Case cases[] = {
        {{0x102, 0x301}, 0x102},
        {{0x200, 0x100}, 0x400},
        {{0x300, 0x300}, 0x300},
        {{0x01000301, 0x001}, 0x001},
        {{0x300, 0x001, 0x200}, 0x401},
    };
    for (const Case& c : cases) {
        CodedCameras cameras(c.codes);
        EXPECT_EQ(c.joined, componentModelCode(cameras.component));
    }
    // An empty list leaves firstCamera null, and the result is 0.
    EXPECT_EQ(0u, componentModelCode(CodedCameras({}).component));
}

// Starts from two cameras that meet both conditions and then breaks one condition at a time, so
// each expected value depends on a single change.
TEST(ProvisionalModelCode, IsZeroOnlyWhenEveryDistortionIsFixedAtZero)
{
    CodedCameras cameras({0x300, 0x300});
    for (SfmCamera& c : cameras.cameras)
        c.priorDistortionModel = 0x102; // three radial coefficients
    for (AdjustedCamera& b : cameras.blocks)
        b.fixFlags = 0x100;
    EXPECT_EQ(0u, provisionalModelCode(cameras.component, 0x102));
    // A coefficient the prior's model does not have does not count.
    cameras.cameras[1].priorCalibration.p2 = 0.5;
    EXPECT_EQ(0u, provisionalModelCode(cameras.component, 0x102));
    // The comparison with 0 is exact: even 1e-9 in a coefficient the model has brings the given
    // code back.
    cameras.cameras[1].priorCalibration.k3 = 1e-9;
    EXPECT_EQ(0x102u, provisionalModelCode(cameras.component, 0x102));
    // The coefficient is reset so that the fix flags alone decide the last check. Replacing 0x100
    // in the first camera is enough, although the second camera still holds its distortion.
    cameras.cameras[1].priorCalibration.k3 = 0.0;
    cameras.blocks[0].fixFlags = 0x4;
    EXPECT_EQ(1u, provisionalModelCode(cameras.component, 1));
}

struct FinalisationScene : testing::TiePointScene {
    // The base scene has to be set up first, as everything below works on its engine and cameras.
    void SetUp() override
    {
        TiePointScene::SetUp();
        ASSERT_EQ(S_OK, (createObject<testing::RecordingProgress, testing::RecordingProgress>(progress.put())));
        engine->progress.retain(progress.get());
        engine->inputs.cameraCount = kCameras;
        // Principal point, aspect and skew given exactly, as their priors
        // leave them.
        for (std::uint32_t i = 0; i < kCameras; ++i) {
            engine->inputs.cameras[i].self = &engine->inputs.cameras[i];
            // Saved and working blocks get the same flags, so the two do not disagree about what
            // is held, whichever one a step starts from.
            engine->inputs.cameras[i].workingBlock->fixFlags |= 0x38;
            engine->inputs.cameras[i].savedBlock->fixFlags |= 0x38;
            // Held parameters are not estimated, so they must already have the prior's values when
            // the adjustment starts.
            engine->inputs.cameras[i].calibration = engine->inputs.cameras[i].priorCalibration;
        }
        // One workspace for each thread state, because components are finalised by the engine's
        // threads and each adjustment needs a prepared workspace.
        for (std::uint32_t t = 0; t < engine->threadCount; ++t)
            ASSERT_EQ(S_OK, initBundleAdjustmentWorkspace(engine->threadStates[t].workspace, engine));
    }
    Holder<testing::RecordingProgress> progress;
};

// A slot in the single-camera state is not a component to finalise. The stage is still opened and
// closed with a zero result, but the counting line is not logged.
TEST_F(FinalisationScene, WithoutComponentsNothingIsLogged)
{
    component->state = kSlotSingleCamera;
    EXPECT_EQ(S_OK, finalizeRegisteredComponents(*engine));
    EXPECT_TRUE(progress->logs.empty());
    EXPECT_EQ((std::vector<std::string>{"begin 0x00013013 0.3", "end 0x00000000"}), progress->lines);
}

TEST_F(FinalisationScene, OneComponentIsOptimisedAndGetsItsJoinedCode)
{
    ASSERT_EQ(S_OK, finalizeRegisteredComponents(*engine));
    ASSERT_EQ(1u, progress->logs.size());
    EXPECT_EQ(u"Finalizing 1 component", progress->logs[0]);
    // With aspect and skew held, the cameras end in 0x102; the next test frees both and gets 0x402
    // from the same scene.
    EXPECT_EQ(0x102, component->outputModelCode);
    EXPECT_EQ(kSlotComponent, component->state);
    // The component's code has just the low 16 bits of the cameras' codes, hence the mask before
    // comparing.
    for (std::uint32_t i = 0; i < kCameras; ++i)
        EXPECT_EQ(0x102u, engine->inputs.cameras[i].savedBlock->modelType->getModelCode() & 0xFFFFu);
    // The points still fit after the final adjustment.
    for (SfmPoint* p : points)
        EXPECT_LT(largestError(*p), 1e-3f);
}

TEST_F(FinalisationScene, CamerasWithFreeAspectAndSkewAreAdjustedInTheFullModel)
{
    for (std::uint32_t i = 0; i < kCameras; ++i) {
        // Undoes part of what the fixture set: aspect and skew become free while the principal
        // point stays held. Both blocks must change, as both were given the flags.
        engine->inputs.cameras[i].workingBlock->fixFlags &= ~(kFixAspect | kFixSkew);
        engine->inputs.cameras[i].savedBlock->fixFlags &= ~(kFixAspect | kFixSkew);
    }
    ASSERT_EQ(S_OK, finalizeRegisteredComponents(*engine));
    EXPECT_EQ(0x402, component->outputModelCode);
    for (std::uint32_t i = 0; i < kCameras; ++i)
        EXPECT_EQ(0x402u, engine->inputs.cameras[i].savedBlock->modelType->getModelCode() & 0xFFFFu);
    for (SfmPoint* p : points)
        EXPECT_LT(largestError(*p), 1e-3f);
}

// Tangential terms and a fourth radial coefficient asked for in the
// settings, with aspect and skew held or free: the final adjustment runs in
// the model they name.
struct FinalDistortionCase {
    // The value put into the settings, whether aspect and skew are freed, and the code that the
    // component and its cameras must end with.
    std::int32_t distortionModel;
    bool freeAspectAndSkew;
    std::uint32_t finalCode;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in its
// output; otherwise it would print the raw bytes of the struct.
void PrintTo(const FinalDistortionCase& c, std::ostream* out)
{
    *out << "distortion 0x" << std::hex << c.distortionModel << (c.freeAspectAndSkew ? " free" : " held")
         << " aspect and skew";
}

// The parameter interface is added to the existing fixture because that one already derives from
// the GoogleTest base class. The leading colons are needed, since testing alone would name
// vm::testing here.
struct FinalisationModels : FinalisationScene, ::testing::WithParamInterface<FinalDistortionCase> {};

TEST_P(FinalisationModels, CamerasAreAdjustedInTheModelTheSettingsName)
{
    const FinalDistortionCase& c = GetParam();
    // Set before the stage runs, which reads the settings when it chooses the cameras' models.
    engine->settings.distortionModel = c.distortionModel;
    if (c.freeAspectAndSkew)
        for (std::uint32_t i = 0; i < kCameras; ++i) {
            engine->inputs.cameras[i].workingBlock->fixFlags &= ~(kFixAspect | kFixSkew);
            engine->inputs.cameras[i].savedBlock->fixFlags &= ~(kFixAspect | kFixSkew);
        }
    ASSERT_EQ(S_OK, finalizeRegisteredComponents(*engine));
    EXPECT_EQ(c.finalCode, std::uint32_t(component->outputModelCode));
    for (std::uint32_t i = 0; i < kCameras; ++i)
        EXPECT_EQ(c.finalCode, engine->inputs.cameras[i].savedBlock->modelType->getModelCode() & 0xFFFFu);
    for (SfmPoint* p : points)
        EXPECT_LT(largestError(*p), 1e-3f);
}

// Held aspect and skew keep the requested code, as 0x104 stays 0x104. Freeing them changes the
// leading digit from 1 to 4 and keeps the low byte, so 0x103 becomes 0x403.
INSTANTIATE_TEST_SUITE_P(TangentialAndFourthCoefficient, FinalisationModels,
                         ::testing::Values(FinalDistortionCase{0x104, false, 0x104},
                                           FinalDistortionCase{0x105, false, 0x105},
                                           FinalDistortionCase{0x103, true, 0x403},
                                           FinalDistortionCase{0x104, true, 0x404},
                                           FinalDistortionCase{0x105, true, 0x405}));

// Skipping the optimisation still writes a joined code, but the low byte remains 0x1 and no
// counting line appears. The upper byte is left open and is checked only through
// componentModelCode.
TEST_F(FinalisationScene, WithoutTheFinalOptimisationCamerasKeepTheDivisionModel)
{
    engine->settings.finalOptimisation = 0;
    ASSERT_EQ(S_OK, finalizeRegisteredComponents(*engine));
    EXPECT_TRUE(progress->logs.empty());
    EXPECT_EQ(componentModelCode(*component), std::uint32_t(component->outputModelCode));
    EXPECT_EQ(0x1u, std::uint32_t(component->outputModelCode) & 0xFFu);
}

TEST_F(FinalisationScene, SeveralComponentsAreCountedInTheLogLine)
{
    // Cameras 0-2 and 3-5 form two components; the second holds no points
    // of its own, so only the line logged before the adjustments counts.
    SfmComponent& second = engine->componentSlots[1];
    second.state = kSlotComponent;
    second.firstCamera = &engine->inputs.cameras[3];
    // Cutting the chain after camera 2 is enough to split the list, since cameras 3 onwards are
    // already linked to each other. Their back pointers are then set to match.
    engine->inputs.cameras[2].nextInComponent = nullptr;
    for (std::uint32_t i = 3; i < kCameras; ++i)
        engine->inputs.cameras[i].component = &second;
    // The split leaves points of the first component observing cameras of
    // the second, which a run never makes: the two adjustments would share
    // those cameras, so they run one after the other here.
    const std::uint32_t threads = engine->threadCount;
    engine->threadCount = 1;
    (void)finalizeOptimised(*engine);
    // Restored before the checks, so that the engine again has the thread count its workspaces
    // were prepared for.
    engine->threadCount = threads;
    ASSERT_EQ(1u, progress->logs.size());
    EXPECT_EQ(u"Finalizing 2 components", progress->logs[0]);
}

// Follows a merge through every structure it must update: slot state, component count, camera
// list, model code, point list, coordinates and the pair graph.
TEST_F(FinalisationScene, GeoreferencedComponentsMergeIntoTheFirst)
{
    // Camera 3 onwards form a second component in a local frame with
    // another origin; both carry cameras posed by their priors.
    SfmComponent& second = engine->componentSlots[1];
    second = SfmComponent{};
    // A sentinel that points to itself is the empty ring. The reset above leaves null links, and
    // adding a point needs a closed ring to insert into.
    second.pointSentinel.next = second.pointSentinel.previous = &second.pointSentinel;
    // Elements 0, 4 and 8 are the diagonal, giving the identity rotation; with scale 1 the second
    // component starts without a transform of its own.
    second.rotation[0] = second.rotation[4] = second.rotation[8] = 1.0;
    second.scale = 1.0;
    second.index = 1;
    second.state = kSlotComponent;
    engine->inputs.cameras[2].nextInComponent = nullptr;
    second.firstCamera = &engine->inputs.cameras[3];
    for (std::uint32_t i = 3; i < kCameras; ++i)
        engine->inputs.cameras[i].component = &second;
    const double extra[3] = {0.5, 0.5, 0.5};
    // Seen by cameras 3 and 4 and owned by the second component, so it has to change both its list
    // and its coordinates in the merge.
    SfmPoint* moved = addPoint(extra, {3, 4}, 0, &second);
    component->flags = second.flags = kComponentNotAdjusted | kComponentOriented;
    component->outputModelCode = 0x200;
    second.outputModelCode = 0x100;
    second.origin[0] = 10.0; // 10 east of the first origin
    GroundControlSet* control = nullptr;
    ASSERT_EQ(S_OK, engineGroundControl(*engine, &control));
    // With this flag the two local frames have parallel axes here, and the different origins
    // amount to a plain shift along x.
    control->localFrame = true;
    // The merge lowers this count by one for the absorbed component, which gives the 1 expected
    // below.
    engine->componentCount = 2;

    ASSERT_EQ(S_OK, mergeGeoreferencedComponents(*engine));
    EXPECT_EQ(kSlotFree, second.state);
    EXPECT_EQ(1, engine->componentCount);
    std::uint32_t n = 0;
    // The walk checks the back pointer of each camera and, through the count, that none was lost
    // or linked twice.
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent, ++n)
        EXPECT_EQ(component, c->component);
    EXPECT_EQ(kCameras, n);
    // The join of 0x200 and 0x100, the codes assigned above.
    EXPECT_EQ(0x400, component->outputModelCode);
    // The second component's point now sits in the first's frame and list.
    EXPECT_EQ(moved, component->pointSentinel.previous);
    // The local x of 0.5 plus the 10 between the origins; y is untouched.
    EXPECT_DOUBLE_EQ(10.5, moved->position[0]);
    EXPECT_DOUBLE_EQ(0.5, moved->position[1]);
    // The parts are tied by a link between their first cameras.
    SfmCameraPair* link = engine->pairGraph.findPair(0, 3);
    ASSERT_NE(nullptr, link);
    // Masking first means that the wanted bits must all be set while other flags on the pair are
    // ignored.
    EXPECT_EQ(0x280001u, link->flags & 0x280001u);
}

// The engine stage as the align run calls it: registration, closing
// passes and finalisation, each stage begun and ended once.
struct FinalizedScene : testing::RegistrationScene {};

TEST_F(FinalizedScene, FinalizeComponentsRegistersAndFinalisesInItsTwoStages)
{
    makeScene(4, 500);
    loadAndMatch();
    Holder<testing::RecordingProgress> progress;
    ASSERT_EQ(S_OK, (createObject<testing::RecordingProgress, testing::RecordingProgress>(progress.put())));
    engine->progress.retain(progress.get());
    // The loaded inputs are a precondition; the call uses them up and leaves the flag at 0.
    ASSERT_EQ(1, engine->inputsLoaded);
    ASSERT_EQ(S_OK, engine->finalizeComponents());
    EXPECT_EQ(0, engine->inputsLoaded);
    std::vector<std::string> stages;
    // The recorder also stores other progress lines, so just the stage boundaries are kept. Their
    // order shows that 0x13011 has ended before 0x13013 begins, with no nesting.
    for (const std::string& line : progress->lines)
        if (line.rfind("begin", 0) == 0 || line.rfind("end", 0) == 0)
            stages.push_back(line);
    const std::vector<std::string> expected = {"begin 0x00013011 0.7", "end 0x00000000", "begin 0x00013013 0.3",
                                               "end 0x00000000"};
    EXPECT_EQ(expected, stages);
    EXPECT_EQ(1, engine->componentCount);
    const SfmComponent* k = engine->inputs.cameras[0].component;
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(4, k->cameraCountInComponent);
    // Searched for instead of compared by position, since the earlier stage may log lines of its
    // own.
    EXPECT_NE(progress->logs.end(),
              std::find(progress->logs.begin(), progress->logs.end(), u"Finalizing 1 component"));
}

} // namespace
} // namespace vm
