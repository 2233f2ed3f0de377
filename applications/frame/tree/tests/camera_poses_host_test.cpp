// The camera poses list over a real context: its lines read as selected
// from the application's current selection, whether that holds the camera
// set alone or as one member among others.
#include "applications/frame/tree/camera_poses_item.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/frame/tree/tests/pose_test_component.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

inline constexpr GUID kComponentId = makeGuid("3E7B9A10-6C2D-4F85-A1B4-92D0C7E5F318");

class CameraPosesHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, vm::testing::makePoseTestEntry(kComponentId, {10, 9, 8, 0, 1, 2}, component_, entry_));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        ASSERT_EQ(S_OK, createCameraPosesItem(*context_, entry_.get(), item_.put()));
        ASSERT_EQ(S_OK, item_->refresh());
        ASSERT_EQ(6, item_->getLineCount());
    }
    void TearDown() override
    {
        item_.reset();
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }

    void select(IUnknown* held)
    {
        Holder<ISelectionHolder> holder;
        ASSERT_EQ(S_OK, context_->getSelectionHolder(holder.put()));
        ASSERT_EQ(S_OK, holder->Set(held));
    }
    Holder<ICameraSet> cameras(const std::vector<std::uint32_t>& keys)
    {
        Holder<ICameraSet> set;
        EXPECT_EQ(S_OK, createIdSet(set.put(), static_cast<std::uint32_t>(keys.size()), keys.data(), kComponentId));
        return set;
    }
    std::vector<bool> selectedLines()
    {
        std::vector<bool> out;
        for (std::int32_t line = 0; line < item_->getLineCount(); ++line)
            out.push_back(item_->isLineSelected(line));
        return out;
    }

    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<vm::testing::PoseTestComponent> component_;
    Holder<ComponentEntry> entry_;
    Holder<ITreeItem> item_;
};

TEST_F(CameraPosesHostTest, LinesAreSelectedByTheInputKeysOfTheHeldSelection)
{
    const std::vector<bool> none(6, false);
    EXPECT_EQ(selectedLines(), none) << "no selection";

    // The form the tree's clicks leave: a selection whose member is the
    // camera set.
    Holder<ICameraSet> picked = cameras({10, 9, 8, 0, 1});
    IUnknown* members[] = {picked.get()};
    Holder<IObjectSelection> selection;
    ASSERT_EQ(S_OK, createObjectSelection(selection.put(), 1, members));
    select(selection.get());
    EXPECT_EQ(selectedLines(), (std::vector<bool>{true, true, true, true, true, false}));

    // A bare set is read as well.
    Holder<ICameraSet> bare = cameras({2, 8});
    select(bare.get());
    EXPECT_EQ(selectedLines(), (std::vector<bool>{false, false, true, false, false, true}));

    // A selection without cameras selects no line; line indices outside the
    // list are never selected.
    Holder<IObjectSelection> empty;
    ASSERT_EQ(S_OK, createObjectSelection(empty.put(), 0, nullptr));
    select(empty.get());
    EXPECT_EQ(selectedLines(), none);
    select(selection.get());
    EXPECT_FALSE(item_->isLineSelected(-1));
    EXPECT_FALSE(item_->isLineSelected(6));
}

} // namespace
} // namespace vm
