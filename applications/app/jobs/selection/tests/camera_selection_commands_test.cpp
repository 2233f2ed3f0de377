/*
 * Runs the camera tool commands against a widget manager made by the fixture and checks which tool
 * ends up on its stack. The views' tool host is replaced by one over that manager, so a posted
 * command acts on it once the executor has been drained. The number of event listeners tells
 * whether an operation is active.
 */
#include "applications/app/jobs/selection/camera_selection_tools.h"

#include "applications/app/context/testing/manager_tool_host.h"
#include "applications/app/jobs/selection/tests/camera_tool_test_support.h"
#include "applications/core/base/string_object.h"
#include "applications/render/tools/widget_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using namespace camera_tool_testing;

// The views' tool host answers with a widget manager of its own.
class CameraToolCommandsTest : public CameraToolFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CameraToolFixture::SetUp());
        ASSERT_EQ(createWidgetManager(manager_.put(), selection_.get(), nullptr), S_OK);
        views_->host = Holder<IToolHost>(new testing::ManagerToolHost(manager_.get()));
    }
    void TearDown() override
    {
        // Popping the tools deactivates their operations before the base fixture goes. The manager
        // is null when SetUp stopped early.
        if (manager_)
            (void)manager_->deactivateLevel(kToolWidgetLevel);
        CameraToolFixture::TearDown();
    }
    HRESULT run(HRESULT (*post)(const CameraSelectionSetup&))
    {
        // The result is that of the posting alone; how the command itself fared shows only in the
        // manager's state after the drain.
        const HRESULT hr = post(setup_);
        executor_->RunPending();
        return hr;
    }

    Holder<IWidgetManager> manager_;
};

TEST_F(CameraToolCommandsTest, CommandTogglesItsToolAndAnotherToolTakesItsPlace)
{
    ASSERT_EQ(run(postCamerasLassoSelect), S_OK);
    EXPECT_TRUE(manager_->hasWidget(kCamerasLassoToolName));
    EXPECT_EQ(manager_->getActiveWidgetCount(), 1u);
    // The operation came up with the tool: it listens for changes.
    EXPECT_EQ(events_->listeners.size(), 1u);

    ASSERT_EQ(run(postCamerasRectSelect), S_OK);
    EXPECT_FALSE(manager_->hasWidget(kCamerasLassoToolName));
    EXPECT_TRUE(manager_->hasWidget(kCamerasRectToolName));
    // Still one: the lasso's operation stopped listening when it was replaced, and the rectangle's
    // started.
    EXPECT_EQ(events_->listeners.size(), 1u);

    // A second time pops the tool instead of stacking another.
    ASSERT_EQ(run(postCamerasRectSelect), S_OK);
    EXPECT_EQ(manager_->getActiveWidgetCount(), 0u);
    EXPECT_TRUE(events_->listeners.empty());
}

TEST_F(CameraToolCommandsTest, CommandsAreNamedAndUndoNothing)
{
    Holder<IUndoableCommand> lasso, rect;
    ASSERT_EQ(createSelectCamerasLassoCommand(lasso.put(), setup_), S_OK);
    ASSERT_EQ(createSelectCamerasRectCommand(rect.put(), setup_), S_OK);
    StringHolder name;
    ASSERT_EQ(lasso->GetName(name.put()), S_OK);
    EXPECT_EQ(std::u16string(stringText(name.get())), kCamerasLassoCommandName);
    ASSERT_EQ(rect->GetName(name.put()), S_OK);
    EXPECT_EQ(std::u16string(stringText(name.get())), kCamerasRectCommandName);
    // The command has not been executed here, and Undo and Redo succeed all the same.
    EXPECT_EQ(lasso->Undo(), S_OK);
    EXPECT_EQ(lasso->Redo(), S_OK);
    Holder<ITask> task;
    EXPECT_EQ(lasso.queryTo(task), S_OK);

    // Without queues there is nowhere to post, so the failure comes from the post itself and
    // nothing needs draining.
    setup_.services.queues.reset();
    EXPECT_EQ(postCamerasLassoSelect(setup_), E_UNEXPECTED);
}

} // namespace
} // namespace vm
