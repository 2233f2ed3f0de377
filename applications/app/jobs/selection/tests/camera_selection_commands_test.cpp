#include "applications/app/jobs/selection/camera_selection_tools.h"

#include "applications/app/jobs/selection/tests/camera_tool_test_support.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/tools/widget_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using namespace camera_tool_testing;

// The tool host of the views: it answers the handler set's id with the
// widget manager.
class ManagerToolHost final : public ComObject<ManagerToolHost, IToolHost> {
public:
    HRESULT init(IWidgetManager* manager)
    {
        manager_.retain(manager);
        return S_OK;
    }
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IInputHandlerSet::IID_)
            return manager_->QueryInterface(iid, out);
        return ComObject::QueryInterface(iid, out);
    }

private:
    Holder<IWidgetManager> manager_;
};

class ToolViews final : public SceneViewsStub<ToolViews> {
public:
    IRenderScene* renderScene() override { return scene.get(); }
    IToolHost* toolHost() override { return host.get(); }
    Holder<IRenderScene> scene;
    Holder<IToolHost> host;
};

class CameraToolCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context_.put())), S_OK);
        auto* fake = static_cast<testing::FakeApplicationContext*>(context_.get());
        ASSERT_EQ(createTaskExecutor(executor_.put()), S_OK);
        ASSERT_EQ(createSelectionHolder(selection_.put()), S_OK);
        ASSERT_EQ(createHighlightHolder(highlight_.put()), S_OK);
        fake->taskExecutor = executor_.get();
        fake->selectionHolder = selection_.get();
        fake->highlightHolder = highlight_.get();
        ASSERT_EQ(registerApplicationContext(context_.get()), S_OK);

        ASSERT_EQ((createObject<Queues, Queues>(queues_.put())), S_OK);
        queues_->executor = executor_.get();
        ASSERT_EQ((createObject<Events, Events>(events_.put())), S_OK);
        ASSERT_EQ((createObject<Components, Components>(components_.put())), S_OK);
        ASSERT_EQ((createObject<IComponentEntry, Entry>(components_->current.put(), makeThreeCameraComponent().get())),
                  S_OK);
        ASSERT_EQ((createObject<Stores, Stores>(stores_.put())), S_OK);
        ASSERT_EQ((createObject<FrontEnd, FrontEnd>(stores_->frontEnd.put())), S_OK);
        ASSERT_EQ((createObject<ToolViews, ToolViews>(views_.put())), S_OK);
        ASSERT_EQ(createWidgetManager(manager_.put(), selection_.get(), nullptr), S_OK);
        ASSERT_EQ((createObject<IToolHost, ManagerToolHost>(views_->host.put(), manager_.get())), S_OK);
        ASSERT_NO_FATAL_FAILURE(makeScene());
        setup_.services.queues.retain(queues_.get());
        setup_.services.events.retain(events_.get());
        setup_.services.components.retain(components_.get());
        setup_.services.stores.retain(stores_.get());
        setup_.services.views.retain(views_.get());
    }
    void TearDown() override
    {
        (void)manager_->deactivateLevel(kToolWidgetLevel);
        executor_->RunPending();
        registerApplicationContext(nullptr);
    }
    void makeScene()
    {
        ASSERT_EQ(createRenderScene(views_->scene.put()), S_OK);
        Holder<ISceneGroup> parent;
        ASSERT_EQ(views_->scene->getRoot(parent.put()), S_OK);
        for (const char16_t* name : {u"reconstruction", u"cameras", u"cameraCloud"}) {
            Holder<ISceneGroup> group;
            ASSERT_EQ(createGroupNode(group.put(), name), S_OK);
            Holder<ISceneNode> node;
            ASSERT_EQ(group.queryTo(node), S_OK);
            ASSERT_EQ(parent->addChild(node.get()), S_OK);
            parent = group;
        }
    }
    HRESULT run(HRESULT (*post)(const CameraSelectionSetup&))
    {
        const HRESULT hr = post(setup_);
        executor_->RunPending();
        return hr;
    }

    Holder<IApplicationContext> context_;
    Holder<ITaskExecutor> executor_;
    Holder<ISelectionHolder> selection_;
    Holder<IHighlightHolder> highlight_;
    Holder<Queues> queues_;
    Holder<Events> events_;
    Holder<Components> components_;
    Holder<Stores> stores_;
    Holder<ToolViews> views_;
    Holder<IWidgetManager> manager_;
    CameraSelectionSetup setup_;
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
    EXPECT_EQ(lasso->Undo(), S_OK);
    EXPECT_EQ(lasso->Redo(), S_OK);
    Holder<ITask> task;
    EXPECT_EQ(lasso.queryTo(task), S_OK);

    setup_.services.queues.reset();
    EXPECT_EQ(postCamerasLassoSelect(setup_), E_UNEXPECTED);
}

} // namespace
} // namespace vm
