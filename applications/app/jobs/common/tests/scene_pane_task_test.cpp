// The task that shows a new model in the first view pane: nothing without
// a main window, a selection set through editor slot 0, any other object
// as the pane's source.
#include "applications/app/jobs/common/scene_pane_task.h"

#include "applications/app/context/tests/context_test_support.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing_support::ProjectContextFixture;

struct ScenePaneTaskTest : ProjectContextFixture {
    void SetUp() override
    {
        start();
        services = AppServices(context);
    }
    // The HRESULT is dropped on purpose: an empty holder is the answer for an unfilled slot, and
    // the last test relies on it testing false.
    Holder<IUnknown> slot0()
    {
        Holder<IUnknown> tool;
        (void)context->getEditorTool(0, tool.put());
        return tool;
    }
    AppServices services;
};

TEST_F(ScenePaneTaskTest, WithoutAMainWindowNothingIsShown)
{
    ui.window = false;
    Holder<ITask> task;
    // Creating the task succeeds even without a window; the refusal comes from Invoke, and no pane
    // call is recorded.
    ASSERT_EQ(S_OK, createScenePaneTask(task.put(), services, nullptr));
    EXPECT_EQ(E_FAIL, task->Invoke(0, nullptr));
    EXPECT_TRUE(ui.scenePanes.empty());
}

TEST_F(ScenePaneTaskTest, ANewModelGoesIntoEditorSlotZeroAndThePaneReadsItsSourceAgain)
{
    const GUID model = makeGuid("6B1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    ASSERT_EQ(S_OK, showObjectInScene(services, model));
    pump();
    ASSERT_EQ(1u, ui.scenePanes.size());
    // The recorded source is null because the model travels through slot 0, not through the pane
    // call.
    EXPECT_EQ(nullptr, ui.scenePanes[0].get());
    // The holder returned by slot0() dies at the end of this statement, so the borrowed pointer
    // stays valid through the reference the context keeps in its slot.
    IDocumentSet* set = borrowInterface<IDocumentSet>(slot0().get());
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(1u, set->count());
    EXPECT_TRUE(set->containsGuid(model));
}

TEST_F(ScenePaneTaskTest, AnObjectThatIsNoEditorToolBecomesThePanesSource)
{
    Holder<IPropertySet> object;
    ASSERT_EQ(S_OK, createPropertySet(object.put()));
    ASSERT_EQ(S_OK, postScenePaneTask(services, object.get()));
    pump();
    ASSERT_EQ(1u, ui.scenePanes.size());
    // The cast brings both sides to IUnknown, so the comparison is one of object identity.
    EXPECT_EQ(static_cast<IUnknown*>(object.get()), ui.scenePanes[0].get());
    EXPECT_FALSE(slot0());
}

} // namespace
} // namespace vm
