// The clipping box: its update with Undo and the modified bit, the drawing
// tool and its commit, the editor that copies the node's moves into the
// clip box and follows the current component, and the region taken from
// the clip box.
#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/model/clip_box_commands.h"
#include "applications/app/jobs/model/region_from_clip_box.h"
#include "applications/app/jobs/testing/scene_tools_fixture.h"
#include "applications/render/tools/box_drawing_handler.h"
#include "applications/render/tools/gizmo_tools.h"

#include <atomic>
#include <limits>
#include <thread>

namespace vm {
namespace {

using namespace scene_tools_testing;

constexpr BoxMatrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Every value distinct, so that a partial or transposed copy shows.
constexpr BoxMatrix kBox = {2, 0.5f, 0, 0, -0.25f, 3, 0, 0, 0, 0, 1.5f, 0, 4, 5, 6, 1};
// The translation stands in elements 12 to 14, here (-1, -2, -3), and the three axes in the rows
// above it.
constexpr BoxMatrix kOtherBox = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, -1, -2, -3, 1};
// The reconstruction's ground plane: turned about z, scaled and moved.
constexpr BoxMatrix kGround = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};

// Compared as a whole vector with activeTools(), so the order counts as well as the names.
const std::vector<std::u16string> kEditorTools = {kNavigationToolName, kBoxScaleToolName, kClippingBoxToolName};

// Starts each test with one current component that has no clip box yet. Submissions take effect
// through the queue, so a test calls pump() after submitting and before it looks at the tools or
// the entry.
class ClipBoxTest : public SceneToolsFixture {
protected:
    void SetUp() override
    {
        startWithTools();
        entry = Holder<MetadataEntry>(new MetadataEntry);
        makeCurrent(entry.get());
        pump();
    }
    // Sets both conditions for a refresh together, since the tests expect either both refreshes,
    // "points" then "clip", or none.
    void showTiePointsAndActiveItem(bool on)
    {
        context->setSceneSwitch(SceneSwitch::TiePoints, on);
        Holder<IComponentItem> item(on ? new ActiveItem : nullptr);
        ASSERT_EQ(S_OK, context->setActiveItem(item.get()));
    }
    BoxMatrix nodeTransform(const char16_t* path)
    {
        // An ASSERT cannot be used in a function that returns a value, so a failed read is
        // recorded by EXPECT and the comparison goes on with the zeroed matrix.
        BoxMatrix m{};
        EXPECT_EQ(S_OK, getSceneTransform(context->renderScene(), path, m.data()));
        return m;
    }
    void activateNamedTool(const char16_t* name)
    {
        Holder<IWidget> tool;
        ASSERT_EQ(S_OK, createInteractionToolNamed(tool.put(), name, nullptr));
        ASSERT_EQ(S_OK, manager()->activateWidget(tool.get(), 1));
        pump();
    }
    // The entry must have a clip box before this call, because the edit command fails without one.
    // The call is a toggle: made while the editor runs, it would close it.
    void openEditor()
    {
        ASSERT_EQ(S_OK, toggleClippingBoxEditing(context));
        pump();
        ASSERT_EQ(kEditorTools, activeTools());
    }

    Holder<MetadataEntry> entry;
};

TEST_F(ClipBoxTest, DeletingSubmitsAnUpdateWithoutTransformThatUndoPutsBack)
{
    entry->setClipBox(kBox);
    showTiePointsAndActiveItem(true);
    (void)context->markProjectModified(false);
    pump();
    // A null transform is the request to delete the box; a matrix would replace it.
    ASSERT_EQ(S_OK, submitClippingBoxUpdate(context, nullptr));
    pump();
    EXPECT_FALSE(entry->hasClipBox());
    EXPECT_TRUE(context->isProjectModified());
    EXPECT_EQ((std::vector<std::string>{"points", "clip"}), entry->refreshes);

    // Undo restores two things, the box and the modified bit, and the bit was cleared above so
    // that its return to false can be seen.
    ASSERT_EQ(S_OK, executor()->Undo());
    EXPECT_EQ(kBox, entry->clipBox());
    EXPECT_FALSE(context->isProjectModified()) << "the bit as it was before the update";
    ASSERT_EQ(S_OK, executor()->Redo());
    EXPECT_FALSE(entry->hasClipBox());
}

TEST_F(ClipBoxTest, UndoKeepsAModifiedProjectModifiedAndRefreshesOnlyWhatIsShown)
{
    showTiePointsAndActiveItem(false);
    (void)context->markProjectModified(true);
    pump();
    ASSERT_EQ(S_OK, submitClippingBoxUpdate(context, kOtherBox.data()));
    pump();
    EXPECT_EQ(kOtherBox, entry->clipBox());
    // The state before the update was "no box", so undoing has to remove the new one, not put back
    // some default matrix. The bit was already set before the update, and Undo must not clear it.
    ASSERT_EQ(S_OK, executor()->Undo());
    EXPECT_FALSE(entry->hasClipBox()) << "there was none before";
    EXPECT_TRUE(context->isProjectModified());
    EXPECT_TRUE(entry->refreshes.empty()) << "no tie points shown and no active item";
}

TEST_F(ClipBoxTest, AnUpdateLeavesTheClippingBoxToolFirst)
{
    // The drawing tool is left running on purpose: the update has to end it and still store the
    // box.
    activateNamedTool(kClippingBoxToolName);
    ASSERT_EQ(S_OK, submitClippingBoxUpdate(context, kBox.data()));
    pump();
    EXPECT_TRUE(activeTools().empty());
    EXPECT_EQ(kBox, entry->clipBox());
}

TEST_F(ClipBoxTest, WithoutCurrentComponentNothingStarts)
{
    Holder<MetadataEntry> other(new MetadataEntry);
    ASSERT_EQ(S_OK, context->removeComponentAt(0));
    pump();
    // Starting without a component is a quiet no-op that reports success, while submitting an
    // update there is an error. The tool list is checked after both, so neither may leave a tool
    // behind.
    EXPECT_EQ(S_OK, startClippingBoxSet(context));
    EXPECT_TRUE(FAILED(submitClippingBoxUpdate(context, kBox.data())));
    pump();
    EXPECT_TRUE(activeTools().empty());
    EXPECT_EQ(E_INVALIDARG, toggleClippingBoxEditing(AppServices{}));
    EXPECT_TRUE(FAILED(clippingBoxFromReconstructionRegion(context))) << "no region box";
}

TEST_F(ClipBoxTest, ThePreviewIsCentredOnTheBaseTheDrawingStartedFrom)
{
    // A box drawn from z = 0 up to z = 4 (centre 2, half-height 2) and the
    // same box drawn down to z = -4.
    const BoxMatrix up = {3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 7, 8, 2, 1};
    const BoxMatrix down = {3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 7, 8, -2, 1};
    const float upwards[4] = {6, 2, 4, 0};
    const float downwards[4] = {6, 2, -4, 0};
    // The size holds full, signed extents, the matrix half-extents and the centre. Upwards the
    // base is 2 - 4/2 = 0, downwards -2 - (-4)/2 = 0. The preview is centred on that base and
    // reaches 4 both ways, so its z half-extent is 4 in both cases while x and y stay as drawn.
    const BoxMatrix expected = {3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0, 7, 8, 0, 1};
    struct Case {
        const BoxMatrix& box;
        const float* size;
    } cases[] = {{up, upwards}, {down, downwards}};
    for (const Case& c : cases) {
        BoxMatrix preview{};
        clipBoxPreviewMatrix(c.box.data(), c.size, preview.data());
        // The signed height in the message tells which of the two directions failed.
        EXPECT_EQ(expected, preview) << c.size[2];
    }
}

TEST_F(ClipBoxTest, CommittingADrawnBoxSubmitsTheUpdateAndOpensTheEditorOnIt)
{
    // The ground is turned, scaled and moved so that a box stored in world coordinates by mistake
    // would not match the expected one.
    ASSERT_EQ(S_OK, setSceneTransform(context->renderScene(), u"reconstruction", kGround.data()));
    Holder<IUndoableCommand> set;
    ASSERT_EQ(S_OK, createClippingBoxSetCommand(set.put(), context));
    ASSERT_EQ(S_OK, executor()->Submit(set.get()));
    pump();
    ASSERT_EQ(std::vector<std::u16string>{kClippingBoxToolName}, activeTools());

    // The command is itself the listener of the drawing, so the test can play the tool and call it
    // directly.
    Holder<IBoxListener> drawing;
    ASSERT_EQ(S_OK, set.queryTo(drawing));
    const BoxMatrix drawn = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 12, 22, 30.5f, 1};
    const float size[4] = {2, 2, 1, 0};
    ASSERT_EQ(S_OK, drawing->drawingBegan(nullptr, nullptr));
    ASSERT_EQ(S_OK, drawing->boxChanged(nullptr, drawn.data(), size));
    // The commit carries no matrix: the box comes from the last boxChanged. There the z
    // half-extent is 0.5 about 30.5 with height 1, so the base lies at 30 and the doubled
    // half-extent is 1.
    ASSERT_EQ(S_OK, drawing->commitBox(nullptr, nullptr));
    pump();

    // The world box {1, 1, 1} about (12, 22, 30) in the frame of the points:
    // the ground's inverse turns x onto -y and halves.
    const BoxMatrix expected = {0, -0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0.5f, 0, 1, -1, 0, 1};
    // For the centre, (12, 22, 30) less the ground's translation is (2, 2, 0). The ground maps (x,
    // y) to (-2y, 2x), so x = 1 and y = -1, the (1, -1, 0) of the last row.
    const BoxMatrix stored = entry->clipBox();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected[i], stored[i], 1e-6f) << i;
    EXPECT_EQ(kEditorTools, activeTools());
    // Exact equality here, unlike the tolerance above: the inverse rounds, but the editor's node
    // has to carry the stored values unchanged.
    EXPECT_EQ(stored, nodeTransform(u"reconstruction\\ClipBox"));

    // "Adjust" while the editor runs only leaves it.
    ASSERT_EQ(S_OK, startClippingBoxSet(context));
    pump();
    EXPECT_TRUE(activeTools().empty());
    EXPECT_FALSE(hasSceneNode(context->renderScene(), u"reconstruction\\ClipBox"));
}

TEST_F(ClipBoxTest, TheEditorNeedsAClipBoxAndCopiesOnlyRealMoves)
{
    Holder<IUndoableCommand> edit;
    ASSERT_EQ(S_OK, createClippingBoxEditCommand(edit.put(), context));
    // No clip box is set yet, so Execute itself reports the failure and no tool is left active.
    EXPECT_EQ(E_FAIL, edit->Execute());
    pump();
    EXPECT_TRUE(activeTools().empty());

    entry->setClipBox(kBox);
    showTiePointsAndActiveItem(true);
    openEditor();
    const char16_t* node = u"reconstruction\\ClipBox";
    EXPECT_EQ(kBox, nodeTransform(node));
    // Drops whatever opening the editor recorded, so the list below shows only what the moves
    // cause.
    entry->refreshes.clear();
    ASSERT_EQ(S_OK, setSceneTransform(context->renderScene(), node, kBox.data()));
    EXPECT_TRUE(entry->refreshes.empty()) << "the same sixteen values write nothing";
    (void)context->renderScene()->dispatchSceneChanges();
    // A different matrix is copied at once: the clip box and both refreshes are checked without a
    // pump or another dispatch in between.
    ASSERT_EQ(S_OK, setSceneTransform(context->renderScene(), node, kOtherBox.data()));
    EXPECT_EQ(kOtherBox, entry->clipBox());
    EXPECT_EQ((std::vector<std::string>{"points", "clip"}), entry->refreshes);
    // A move the scene has not delivered yet still reaches the clip box
    // when the editor ends.
    ASSERT_EQ(S_OK, setSceneTransform(context->renderScene(), node, kGround.data()));

    // "Adjust" again only leaves the editor.
    ASSERT_EQ(S_OK, toggleClippingBoxEditing(context));
    pump();
    EXPECT_TRUE(activeTools().empty());
    EXPECT_FALSE(hasSceneNode(context->renderScene(), node));
    // The node is already gone here, so its last transform must have been copied before it was
    // removed.
    EXPECT_EQ(kGround, entry->clipBox());
}

// Broadcasts the switch to `entry` while the main queue undoes it.
class SwitchOnUndo final : public UndoableCommandObject<SwitchOnUndo> {
public:
    // Both pointers are borrowed; the test keeps the context and the entry alive for as long as
    // the command can be undone.
    SwitchOnUndo(ApplicationContext* context, IComponentEntry* entry) : context_(context), entry_(entry) {}
    // Does nothing but succeed. The command is submitted just so that there is something to undo,
    // and the broadcast then happens inside that Undo.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    HRESULT Undo() override
    {
        context_->broadcastAppEvent(0x5012, entry_);
        return S_OK;
    }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override
    {
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, u"switch"));
        *out = text.detach();
        return S_OK;
    }

private:
    ApplicationContext* context_;
    IComponentEntry* entry_;
};

TEST_F(ClipBoxTest, TheEditorFollowsTheCurrentComponentButNotDuringUndo)
{
    entry->setClipBox(kBox);
    openEditor();
    Holder<MetadataEntry> boxed(new MetadataEntry), bare(new MetadataEntry);
    boxed->setClipBox(kOtherBox);

    // The new component has a box, so the editor stays open and its node takes over that
    // component's transform.
    context->broadcastAppEvent(0x5012, boxed.get());
    pump();
    EXPECT_EQ(kOtherBox, nodeTransform(u"reconstruction\\ClipBox"));
    EXPECT_EQ(kEditorTools, activeTools());

    // The same event for a component without a box is sent twice, first from within an undo and
    // then directly. Only the second closes the editor, so the difference lies in the running undo
    // and not in the component.
    Holder<IUndoableCommand> switching(new SwitchOnUndo(context, bare.get()));
    ASSERT_EQ(S_OK, executor()->Submit(switching.get()));
    pump();
    ASSERT_EQ(S_OK, executor()->Undo());
    pump();
    EXPECT_EQ(kEditorTools, activeTools()) << "an undo's switch keeps the editor";

    context->broadcastAppEvent(0x5012, bare.get());
    pump();
    EXPECT_TRUE(activeTools().empty());
    // Closing on the switch to the bare component must not write anything else into the box edited
    // last.
    EXPECT_EQ(kOtherBox, boxed->clipBox());
}

class RegionFromClipBoxTest : public ClipBoxTest {
protected:
    // Runs the task on a thread of its own while this one keeps pumping the application, so that
    // work the task hands to the main thread can complete. Invoking it here instead would leave
    // nobody to pump.
    HRESULT runOnProcessingThread()
    {
        Holder<ITask> task;
        EXPECT_EQ(S_OK, createRegionFromClipBoxTask(task.put(), context));
        std::atomic<bool> done{false};
        HRESULT result = E_UNEXPECTED;
        std::thread worker([&] {
            result = task->Invoke(0, nullptr);
            done = true;
        });
        for (int i = 0; i < 10000000 && !done.load(); ++i)
            (void)context->pumpApplication();
        // The result is a plain variable written by the worker; it may be read only after the
        // join.
        worker.join();
        pump();
        return result;
    }
};

TEST_F(RegionFromClipBoxTest, WithoutClipBoxTheRegionStaysAsItWas)
{
    // The failure must come before any change to the scene, so not even an empty region node
    // appears.
    EXPECT_EQ(E_FAIL, runOnProcessingThread());
    EXPECT_FALSE(hasSceneNode(context->renderScene(), u"reconstruction\\reconstructionBox"));
    float clip[16];
    EXPECT_EQ(E_FAIL, readClipBoxTransform(context, clip));
}

TEST_F(RegionFromClipBoxTest, TheClipBoxBecomesTheRegionInTheReconstructionsFrame)
{
    // The ground is not the identity, yet the region is expected to equal the clip box. Both are
    // relative to the reconstruction, and the region's node hangs below it, so the ground must not
    // show in the node's own transform.
    ASSERT_EQ(S_OK, setSceneTransform(context->renderScene(), u"reconstruction", kGround.data()));
    entry->setClipBox(kBox);
    EXPECT_EQ(S_OK, runOnProcessingThread());
    const BoxMatrix region = nodeTransform(u"reconstruction\\reconstructionBox");
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(kBox[i], region[i], 1e-5f) << i;

    // A clip box that is not finite is no clip box.
    BoxMatrix broken = kOtherBox;
    // One infinite value among sixteen is enough to refuse the box.
    broken[5] = std::numeric_limits<float>::infinity();
    entry->setClipBox(broken);
    EXPECT_EQ(E_FAIL, runOnProcessingThread());
    // The region of the first run is compared exactly: the refused box must not touch it.
    EXPECT_EQ(region, nodeTransform(u"reconstruction\\reconstructionBox"));
}

} // namespace
} // namespace vm
