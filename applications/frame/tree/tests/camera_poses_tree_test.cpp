// The camera poses row inside a tree control: a click on one line and a
// Shift click on another select the cameras of the lines between.
#include "applications/frame/tree/camera_poses_item.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/frame/tree/tests/pose_test_component.h"
#include "applications/frame/tree/view_slot_markers.h"
#include "applications/ui/tree/tree_control.h"
#include "platform/ui/testing/fake_ui_seams.h"
#include "platform/ui/testing/recording_selection_drag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vm {
namespace {

using testing::PoseTestComponent;

// Every input is there; nothing is current; clicks toggle nothing.
class QuietPosesHost final : public ICameraPosesHost {
public:
    // Answers for whatever key it is asked, so no line of the list fails to prepare. The shared
    // name does no harm, as the test tells cameras apart by key.
    HRESULT getInput(std::uint32_t, PoseInputInfo* out) override
    {
        *out = {u"img.jpg", 0};
        return S_OK;
    }
    bool getColourReference(std::uint32_t*) override { return false; }
    void getViewSlots(std::uint32_t keys[4]) override { std::fill(keys, keys + 4, kNoViewSlotId); }
    // The component already counts as current, so a line click has no need to select it first.
    bool isCurrentComponent(IComponentEntry*) override { return true; }
    std::int32_t indexOfComponent(IComponentEntry*) override { return 0; }
    HRESULT selectComponent(IComponentEntry*) override { return S_OK; }
    // Null with S_FALSE means that nothing is selected. The row therefore paints no line as
    // selected, and the test reads the result from the application's selection holder instead.
    HRESULT getCameraSelection(ICameraSet** out) override
    {
        *out = nullptr;
        return S_FALSE;
    }
    std::uint32_t heldDigitKey(bool* toggle) override
    {
        *toggle = true;
        return 0;
    }
    HRESULT toggleImageInSlot(std::uint32_t, std::uint32_t, bool) override { return S_OK; }
    HRESULT postTexturingEdit(std::uint32_t, bool) override { return S_OK; }
    HRESULT postProcessingEdit(IComponentEntry*, std::uint32_t, bool) override { return S_OK; }
};

// A fixed view of 400 by 300 pixels that doesn't scroll or repaint by itself. Screen, client and
// main window coordinates are the same here, so a position taken from the painted rows can be used
// directly for a click.
class TreeHost final : public ITreeControlHost {
public:
    ScrollRect clientRect() const override { return {0, 0, 400, 300}; }
    void invalidate(const ScrollRect&, bool) override {}
    void scrollChanged(std::int32_t, std::int32_t) override {}
    bool cursorOverView() const override { return true; }
    void setCapture(bool) override {}
    void setSplitCursor(bool) override {}
    PaintPoint clientFromScreen(CursorPosition screen) const override { return {screen.x, screen.y}; }
    PaintPoint mainWindowFromClient(PaintPoint client) const override { return client; }
    IPaintContext* measuringContext() override { return &measure; }

    RecordingPaintContext measure;
};

class CameraPosesTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ((createObject<IApplicationContext, vm::testing::FakeApplicationContext>(context_.put())), S_OK);
        // The cast is valid because the line above created exactly this type.
        auto* fake = static_cast<vm::testing::FakeApplicationContext*>(context_.get());
        ASSERT_EQ(createSelectionHolder(selection_.put()), S_OK);
        ASSERT_EQ(createHighlightHolder(highlight_.put()), S_OK);
        ASSERT_EQ(createTaskExecutor(executor_.put()), S_OK);
        fake->selectionHolder = selection_.get();
        fake->highlightHolder = highlight_.get();
        fake->taskExecutor = executor_.get();
        // Registered last, when the context already has its selection, highlight and executor.
        ASSERT_EQ(registerApplicationContext(context_.get()), S_OK);
    }
    // The registration isn't tied to the fixture's lifetime. Clearing it here, before the members
    // are destroyed, keeps the next test from finding this context.
    void TearDown() override { registerApplicationContext(nullptr); }

    // Collects the camera keys from each member of the held selection. The list is empty when
    // nothing is held, and members that aren't camera sets add nothing. A key held by two members
    // would appear twice, so the comparison also catches duplicates.
    std::vector<std::uint32_t> selectedKeys()
    {
        std::vector<std::uint32_t> keys;
        Holder<IUnknown> held;
        if (FAILED(selection_->Get(held.put())) || !held)
            return keys;
        IObjectSelection* members = borrowInterface<IObjectSelection>(held.get());
        for (std::uint64_t i = 0; members && i < members->Count(); ++i) {
            Holder<IUnknown> member;
            EXPECT_EQ(members->Item(i, member.put()), S_OK);
            ICameraSet* set = borrowInterface<ICameraSet>(member.get());
            // Filled by begin() in the loop's first part. Without a set that call is skipped, and
            // the loop condition tests the set first, so the unfilled iterator isn't read.
            IdSetIterator it;
            for (set ? &set->begin(it) : nullptr; set && it.node; it.table->next(it))
                keys.push_back(it.node->key);
        }
        // Makes the comparison independent of the order in which the set walks its keys.
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    Holder<IApplicationContext> context_;
    Holder<ISelectionHolder> selection_;
    Holder<IHighlightHolder> highlight_;
    Holder<ITaskExecutor> executor_;
    TreeHost host_;
    ManualTimerHost timers_;
    vm::testing::FakeInputState input_;
    vm::testing::RecordingSelectionDragSource drags_;
    // Declared last because it is built from the four members above it: they exist before it and
    // are destroyed after it.
    TreeControl control_{host_, timers_, input_, drags_};
};

TEST_F(CameraPosesTreeTest, ClickThenShiftClickSelectsTheCamerasInBetween)
{
    Holder<PoseTestComponent> component;
    Holder<ComponentEntry> entry;
    ASSERT_EQ(vm::testing::makePoseTestEntry(GUID{}, {50, 51, 52, 53, 54, 55, 56}, component, entry), S_OK);
    Holder<ITreeItem> root;
    ASSERT_EQ(createNamedTreeItem(root.put(), u"Project"), S_OK);
    Holder<ITreeItem> poses;
    ASSERT_EQ(createCameraPosesItem(std::make_shared<QuietPosesHost>(), entry.get(), poses.put()), S_OK);
    ASSERT_EQ(root->addChild(poses.get()), S_OK);
    poses->setParent(root.get());
    // The row and the root both have to be expanded for the camera lines to appear as rows.
    poses->setExpanded(true);
    root->setExpanded(true);
    control_.setRoot(root.get());
    RecordingPaintContext paint;
    // Painting records where each row lies, and the clicks below take their positions from that
    // record rather than from assumed row heights.
    control_.paint(paint);

    // Rows: the poses header, then its lines 0, 1, ...
    std::vector<std::int32_t> lineTops;
    for (const auto& row : paint.rows()) {
        // Rows that aren't lines of a list, such as the header, have a negative line and are left
        // out, so lineTops[i] belongs to camera 50 + i.
        if (row.info.line >= 0)
            lineTops.push_back(row.info.y);
    }
    ASSERT_EQ(lineTops.size(), 7u);
    const std::int32_t x = 60;
    control_.leftButtonDown(x, lineTops[0] + 5, kTreeKeyLeftButton);
    control_.leftButtonUp(x, lineTops[0] + 5, 0);
    // Runs whatever the click left with the executor, so that the selection is settled before it
    // is read.
    ASSERT_EQ(executor_->RunPending(), S_OK);
    EXPECT_EQ(selectedKeys(), (std::vector<std::uint32_t>{50}));
    control_.leftButtonDown(x, lineTops[4] + 5, kTreeKeyLeftButton | kTreeKeyShift);
    control_.leftButtonUp(x, lineTops[4] + 5, kTreeKeyShift);
    ASSERT_EQ(executor_->RunPending(), S_OK);
    EXPECT_EQ(selectedKeys(), (std::vector<std::uint32_t>{50, 51, 52, 53, 54}));
}

} // namespace
} // namespace vm
