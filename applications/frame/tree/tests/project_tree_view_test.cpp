// The project tree window offscreen: its registration for view type 9, the
// tree control named "ProjectTree" with the rows, the ribbon context, and
// the rows let go of at shutdown.
#include "applications/frame/tree/project_tree_view.h"
#include "applications/frame/tree/tests/tree_test_support.h"

#include "applications/ui/context_view.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/qt/tree_control_widget.h"
#include "platform/ui/input_state.h"
#include "platform/ui/selection_drag.h"

#include <gtest/gtest.h>

#include <memory>

namespace vm {
namespace {

using namespace tree_testing;

class PointerAt final : public IInputState {
public:
    std::uint32_t modifiers() const override { return 0; }
    bool isKeyDown(HeldKey) const override { return false; }
    CursorPosition cursorPosition() const override { return {-1000, -1000}; }
    void nudge() override {}
};

class NoDrags final : public ISelectionDragSource {
public:
    HRESULT beginSelectionDrag(IUnknown*) override { return S_OK; }
};

using ProjectTreeViewTest = TreeFixture;

TEST_F(ProjectTreeViewTest, ShowsTheProjectInTheNamedTreeAndLetsGoAtShutdown)
{
    (void)qtTestApplication();
    Holder<FakeEntry> entry = add(u"first");
    PointerAt pointer;
    NoDrags drags;
    ContextViewClientRegistry registry;
    registerProjectTreeClient(registry, *context, timers, pointer, drags);
    EXPECT_GE(registry.slotOf(kProjectTreeViewType), 0);

    ProjectTreeClient* client = nullptr;
    std::unique_ptr<TreeControlWidget> widget(createProjectTreeWidget(nullptr, setup, timers, pointer, drags, &client));
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(QStringLiteral("ProjectTree"), widget->objectName());
    EXPECT_EQ(kProjectTreeRibbonContext, client->ribbonContextId());
    ASSERT_NE(nullptr, widget->tree().root());
    EXPECT_EQ(client->tree().root(), widget->tree().root());
    EXPECT_EQ(3, widget->tree().root()->getChildCount());

    // A new component reaches the rows through the client.
    Holder<FakeEntry> second = add(u"second");
    client->onAppEvent(kAppEventComponentAdded, nullptr);
    EXPECT_EQ(4, widget->tree().root()->getChildCount());

    // The pointer is outside: a finished countdown clears at once.
    client->onAppEvent(kAppEventCountdownFinished, nullptr);
    EXPECT_FALSE(client->tree().hoverTimersRunning());

    client->onAppEvent(kAppEventShuttingDown, nullptr);
    EXPECT_EQ(nullptr, widget->tree().root());
    EXPECT_EQ(nullptr, client->tree().root());
}

} // namespace
} // namespace vm
