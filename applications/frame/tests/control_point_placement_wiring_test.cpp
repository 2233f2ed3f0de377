// The window's 3-D placement tool over a real application context: pick
// mode pushes one tool into the window's own set and stops it again, the
// close takes it out, and the port's leave timer follows the view's widget
// on the screen.
#include "applications/frame/control_point_placement_wiring.h"

#include "applications/app/context/application_context.h"
#include "applications/ui/context_view.h"
#include "applications/ui/control_point_pick_mode.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace vm {
namespace {

class PlacementWiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createApplicationContext(holder_.put(), {}), S_OK);
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(context_->startNewProject(), S_OK);
    }
    void TearDown() override
    {
        (void)setControlPointPickMode(false, nullptr);
        installPlacementToolHook({});
    }
    void pump()
    {
        for (int i = 0; i < 4; ++i)
            (void)context_->pumpApplication();
    }

    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

class ListeningTool final : public ComObject<ListeningTool, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void*) override
    {
        codes.push_back(code);
        return S_OK;
    }
    std::vector<std::uint32_t> codes;
};

TEST_F(PlacementWiringTest, PickModePushesOneToolAndStopsItUntilClosed)
{
    ControlPointPlacementWiring wiring(*context_, {});
    ASSERT_EQ(S_OK, wiring.open());
    EXPECT_EQ(E_UNEXPECTED, wiring.open());
    Holder<IHandlerSet> set(wiring.toolSet());
    ASSERT_TRUE(set);
    ASSERT_TRUE(hasPlacementToolHook());

    ASSERT_EQ(S_OK, setControlPointPickMode(true, nullptr));
    EXPECT_EQ(0u, set->getHandlerCount()) << "the push runs on the main queue";
    pump();
    EXPECT_EQ(1u, set->getHandlerCount());
    // Switched on again before the stop ran: still one tool.
    ASSERT_EQ(S_OK, setControlPointPickMode(true, nullptr));
    pump();
    ASSERT_EQ(1u, set->getHandlerCount());
    Holder<IViewInputHandler> tool;
    ASSERT_EQ(S_OK, set->findHandlerById(kControlPointPlacementToolId, tool.put()));
    tool.reset();

    ASSERT_EQ(S_OK, setControlPointPickMode(false, nullptr));
    pump();
    EXPECT_EQ(0u, set->getHandlerCount());

    // Closing with a tool in the set takes it out; later switches reach
    // nothing.
    ASSERT_EQ(S_OK, setControlPointPickMode(true, nullptr));
    pump();
    ASSERT_EQ(1u, set->getHandlerCount());
    IViewInputHandler* last = nullptr;
    ASSERT_EQ(S_OK, set->findHandlerById(kControlPointPlacementToolId, &last));
    wiring.close();
    // Neither the context's listeners nor the set keep the tool, whose
    // port holds the context's services.
    EXPECT_EQ(0u, last->Release());
    EXPECT_FALSE(hasPlacementToolHook());
    EXPECT_EQ(nullptr, wiring.toolSet());
    EXPECT_EQ(0u, set->getHandlerCount());
    EXPECT_EQ(S_OK, setControlPointPickMode(false, nullptr));
}

TEST_F(PlacementWiringTest, PortReadsTheStoreAndTheSettings)
{
    ControlPointPlacementPort port = windowPlacementPort(*context_, {});
    ASSERT_TRUE(port.hasCurrentComponent && port.autoSuggestions && port.setSuggestionPoint &&
                port.hasSuggestionPoint && port.emptySelectedPoint && port.commitSuggestion && port.regionUnitBox);
    EXPECT_FALSE(port.hasCurrentComponent()) << "a new project has no component";
    EXPECT_TRUE(port.autoSuggestions());
    EXPECT_FALSE(port.hasSuggestionPoint());
    EXPECT_EQ(S_FALSE, port.commitSuggestion(-1)) << "nothing to commit without a suggestion point";
    EXPECT_EQ(-1, port.emptySelectedPoint());
    double toUnitBox[16];
    EXPECT_EQ(S_FALSE, port.regionUnitBox(toUnitBox)) << "no region box in the scene";

    // The parts not joined yet answer that they are missing.
    PlacementHit hit;
    ViewSlotSet set;
    EXPECT_EQ(E_NOTIMPL, port.attachMarker());
    EXPECT_EQ(E_NOTIMPL, port.pickGeometry(nullptr, 0, 0, &hit));
    EXPECT_EQ(E_NOTIMPL, port.takePanes(set));
    EXPECT_EQ(0u, set.count);
    EXPECT_EQ(E_NOTIMPL, port.assignCameras(nullptr, set, true));
}

TEST_F(PlacementWiringTest, LeaveTimerWatchesTheViewWidgetOnTheScreen)
{
    (void)qtTestApplication();
    QWidget widget;
    widget.setGeometry(100, 50, 200, 120);
    ManualTimerHost timers;
    testing::FakeInputState input;
    ControlPointPlacementWindow window;
    Holder<ListeningTool> view;
    ASSERT_EQ(S_OK, (createObject<ListeningTool, ListeningTool>(view.put())));
    QWidget* shown = &widget;
    window.sceneWidgetOf = [&shown, &view](IUnknown* host) { return host == view.get() ? shown : nullptr; };
    window.timers = &timers;
    window.input = &input;
    ControlPointPlacementPort port = windowPlacementPort(*context_, window);

    Holder<ListeningTool> tool;
    ASSERT_EQ(S_OK, (createObject<ListeningTool, ListeningTool>(tool.put())));
    EXPECT_FALSE(port.isSceneView(tool.get()));
    EXPECT_TRUE(port.isSceneView(view.get()));
    EXPECT_EQ(E_FAIL, port.startLeaveTimer(tool.get(), tool.get())) << "not a 3-D view";
    ASSERT_EQ(S_OK, port.startLeaveTimer(view.get(), tool.get()));

    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    struct Case {
        int dx;
        int dy;
        bool inside;
    } cases[] = {{0, 0, true}, {199, 119, true}, {200, 60, false}, {50, 120, false}, {-1, 10, false}};
    for (const Case& c : cases) {
        input.cursor = CursorPosition{origin.x() + c.dx, origin.y() + c.dy};
        EXPECT_EQ(c.inside, port.cursorInView()) << c.dx << " " << c.dy;
    }
    timers.advance(25);
    EXPECT_EQ(std::vector<std::uint32_t>{PlacementToolEvent::LeaveTimer}, tool->codes);

    // The pane's switch away from this widget names the view; another does not.
    int other = 0;
    ClientSwitchRecord away{static_cast<void*>(&widget), nullptr};
    ClientSwitchRecord elsewhere{static_cast<void*>(&other), static_cast<void*>(&widget)};
    EXPECT_TRUE(port.namesView(view.get(), &away));
    EXPECT_FALSE(port.namesView(view.get(), &elsewhere));

    port.stopLeaveTimer();
    timers.advance(100);
    EXPECT_EQ(1u, tool->codes.size());
    // An empty widget has no rectangle to watch.
    widget.resize(0, 0);
    EXPECT_EQ(E_INVALIDARG, port.startLeaveTimer(view.get(), tool.get()));
}

} // namespace
} // namespace vm
