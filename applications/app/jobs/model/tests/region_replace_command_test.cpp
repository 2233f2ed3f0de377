// The region replacement command: a given box or a fitted region put in as
// a marker node under the ground plane, undone to the scene before (no
// node when there was none), redone to the new box, and a fit that cannot
// have its component leaving the scene alone.
#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/model/region_replace_command.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/testing/tracker_progress_service.h"
#include "applications/document/ortho/region_box.h"
#include "applications/render/tools/transform_commands.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

using testing_support::makeEntry;

// The escaped backslash is a single separator, so the box is the child named reconstructionBox
// under the node that carries the ground plane.
constexpr char16_t kBoxPath[] = u"reconstruction\\reconstructionBox";
// Elements 12 to 14 hold the translation. This plane is moved by 5 along x and neither turned nor
// scaled, so a box's local matrix differs from its world matrix in element 12 alone.
constexpr float kGroundPlane[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
// Scales of 2, 3 and 4 around the point (6, 1, 1). Below the ground plane the same box sits at (1,
// 1, 1).
constexpr float kFirst[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 6, 1, 1, 1};
// Differs from kFirst in its scales as well as its place, so a check against one box cannot pass
// with the other in the scene.
constexpr float kSecond[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, 9, 9, 1};

// Stands in for a user interface without a window: messages are answered with 1 at once, so no
// test waits for a person.
class HeadlessUi final : public UiServices {
public:
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override { return 1; }
    void setWaitCursor(bool) override {}
    void closeMainWindow() override {}
};

// Joins the two service interfaces in one object, which SetUp hands to the context.
class RegionServices final : public testing::TrackerProgressService, public ShellService {
public:
    // The vm:: is needed: inside the class the plain name finds this method first, and the call
    // would recurse without end.
    HRESULT createNotificationCenter(INotificationCenter** out) override { return vm::createNotificationCenter(out); }
};

class RegionReplaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside a helper returns from the helper alone. The macro passes it on,
        // so SetUp stops before it uses a null context_.
        ASSERT_NO_FATAL_FAILURE(testing_support::startProjectContext(&ui_, &log_, services_, holder_, context_));
        scene_ = context_->renderScene();
        ASSERT_NE(nullptr, scene_);
        // The offset plane must be in place before a command executes, because it is what makes
        // world and local boxes differ.
        ASSERT_EQ(S_OK, setSceneTransform(scene_, kReconstructionNode, kGroundPlane));
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early, when context_ may still be null.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    // The box's local transform; the ground plane only moves along x.
    void expectLocalBox(const float world[16])
    {
        // The tests give boxes in world coordinates while the scene stores them relative to the
        // ground plane. For kFirst, element 12 is expected to be 6 - 5 = 1, and the other elements
        // are unchanged.
        float local[16];
        ASSERT_EQ(S_OK, getSceneTransform(scene_, kBoxPath, local));
        for (int k = 0; k < 16; ++k)
            EXPECT_FLOAT_EQ(world[k] - (k == 12 ? 5.0f : 0.0f), local[k]) << k;
    }
    // Uses EXPECT because ASSERT needs a function that returns void. A failed creation therefore
    // still returns its holder, and the caller has to notice an empty one.
    Holder<IUndoableCommand> boxCommand(const float box[16])
    {
        Holder<IUndoableCommand> command;
        EXPECT_EQ(S_OK, createReplaceRegionBoxCommand(command.put(), context_, entry_.get(), nullptr, box));
        return command;
    }

    // Members are destroyed in reverse order, so holder_ lets go of the context before the
    // services, log and interface that were passed to it are gone. Keep it declared after them.
    HeadlessUi ui_;
    MemoryContextLog log_;
    RegionServices services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    IRenderScene* scene_ = nullptr;
    Holder<testing_support::FakeEntry> entry_ = makeEntry(u"component");
};

TEST_F(RegionReplaceTest, AFirstBoxIsUndoneToNoBoxAndRedoneToTheBox)
{
    Holder<IUndoableCommand> command = boxCommand(kFirst);
    ASSERT_TRUE(command);
    ASSERT_EQ(S_OK, command->Execute());
    expectLocalBox(kFirst);
    Holder<ISceneNode> node;
    ASSERT_EQ(S_OK, findSceneNode(scene_, kBoxPath, node.put()));
    EXPECT_EQ(kMarkerNodeViewMask, node->getViewMask()) << "the region is drawn as a marker";
    StringHolder name;
    ASSERT_EQ(S_OK, command->GetName(name.put()));
    EXPECT_EQ(std::u16string(u"ReplaceReconstructionRegionCommand"), stringText(name));

    ASSERT_EQ(S_OK, command->Undo());
    EXPECT_FALSE(hasSceneNode(scene_, kBoxPath));
    ASSERT_EQ(S_OK, command->Redo());
    expectLocalBox(kFirst);
    // The second undo shows that a redo leaves the command able to return to a scene without the
    // box.
    ASSERT_EQ(S_OK, command->Undo());
    EXPECT_FALSE(hasSceneNode(scene_, kBoxPath));
}

TEST_F(RegionReplaceTest, ReplacingABoxUndoesToTheOldOne)
{
    Holder<IUndoableCommand> first = boxCommand(kFirst);
    ASSERT_EQ(S_OK, first->Execute());
    // Created and executed while kFirst is in the scene, so kFirst is the box its undo must bring
    // back, not the empty scene before it.
    Holder<IUndoableCommand> second = boxCommand(kSecond);
    ASSERT_EQ(S_OK, second->Execute());
    expectLocalBox(kSecond);
    ASSERT_EQ(S_OK, second->Undo());
    expectLocalBox(kFirst);
    ASSERT_EQ(S_OK, second->Redo());
    expectLocalBox(kSecond);
}

TEST_F(RegionReplaceTest, AFittedRegionIsTheRegionMatrixOfTheComponent)
{
    RegionBlock block{};
    ASSERT_EQ(S_OK, setString(block.globalCoordinateSystem, u"NONE"));
    ASSERT_EQ(S_OK, setString(block.globalCoordinateSystemName, u"NONE"));
    // Angles of 10, 20 and 30 and sizes of 2, 3 and 4: with no two alike, swapped axes change the
    // matrix.
    for (int k = 0; k < 3; ++k) {
        block.yawPitchRoll[k] = 10.0 * (k + 1);
        block.widthHeightDepth[k] = 2.0 + k;
    }
    const double centre[3] = {7, 8, 9};
    Holder<IReconstructionRegion> region;
    ASSERT_EQ(S_OK, createRegionRecord(region.put(), block, centre, SimilarityTransform::identity()));
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, entry_->getComponent(component.put()));
    // The expected box comes from getRegionMatrix on the same region and component. The test thus
    // checks that the command puts that matrix in the scene, not the matrix's own numbers.
    Matrix4f expected{};
    ASSERT_EQ(S_OK, getRegionMatrix(region.get(), component.get(), expected));

    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createReplaceRegionFitCommand(command.put(), context_, entry_.get(), region.get()));
    ASSERT_EQ(S_OK, command->Execute());
    expectLocalBox(expected.m);

    // Without its component the fit fails and the scene keeps its box.
    entry_->componentFails = true;
    Holder<IUndoableCommand> failing;
    // Creation succeeds although the component already fails, so the failure has to come from
    // Execute.
    ASSERT_EQ(S_OK, createReplaceRegionFitCommand(failing.put(), context_, entry_.get(), region.get()));
    // Puts a box other than the fitted one in the scene, so that a fit which wrote anything before
    // failing would show.
    ASSERT_EQ(S_OK, boxCommand(kSecond)->Execute());
    EXPECT_TRUE(FAILED(failing->Execute()));
    expectLocalBox(kSecond);
    // The same failure with no box to keep: the failed fit must not leave a new node behind.
    ASSERT_EQ(S_OK, removeSceneChild(scene_, kReconstructionNode, u"reconstructionBox"));
    EXPECT_TRUE(FAILED(failing->Execute()));
    EXPECT_FALSE(hasSceneNode(scene_, kBoxPath));
}

TEST_F(RegionReplaceTest, MissingInputsAndAMissingGroundPlaneAreRefused)
{
    Holder<IUndoableCommand> command;
    // A null output pointer answers E_POINTER, and the missing inputs below answer E_INVALIDARG.
    // The null fourth argument is allowed, as boxCommand passes it too.
    EXPECT_EQ(E_POINTER, createReplaceRegionBoxCommand(nullptr, context_, entry_.get(), nullptr, kFirst));
    EXPECT_EQ(E_INVALIDARG, createReplaceRegionBoxCommand(command.put(), context_, nullptr, nullptr, kFirst));
    EXPECT_EQ(E_INVALIDARG, createReplaceRegionBoxCommand(command.put(), context_, entry_.get(), nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, createReplaceRegionFitCommand(command.put(), context_, entry_.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, postReplaceReconstructionRegionBox(AppServices{}, entry_.get(), nullptr, kFirst));

    // The command is made while the ground plane is still there, so the refusal below is Execute's
    // own.
    command = boxCommand(kFirst);
    ASSERT_EQ(S_OK, removeSceneChild(scene_, u"", kReconstructionNode));
    EXPECT_EQ(E_INVALIDARG, command->Execute());
}

TEST_F(RegionReplaceTest, ThePostedCommandRunsOnTheMainQueue)
{
    ASSERT_EQ(S_OK, postReplaceReconstructionRegionBox(context_, entry_.get(), nullptr, kFirst));
    EXPECT_FALSE(hasSceneNode(scene_, kBoxPath)) << "nothing before the main queue runs";
    (void)context_->pumpApplication();
    expectLocalBox(kFirst);
}

} // namespace
} // namespace vm
