/*
 * Checks the handler that answers a click by asking the view's widget manager to activate a
 * widget. The first test covers the bidding: getPriority turns an event's kind and modifiers into
 * 3000, 1000 or 0. The second follows a run through begin, process and end, where the request goes
 * out at end, by way of the view host, to a recording manager. That manager keeps a text for each
 * request and returns a result the test can choose, so both the arguments passed down and the
 * error passed back can be seen.
 */
#include "applications/render/tools/tool_switch_handler.h"

#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/widget_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// A widget manager that records which activations it was asked for.
class RecordingManager final : public ComObject<RecordingManager, IWidgetManager> {
public:
    // The test puts this object on its stack. Starting at one reference, which stands for the test
    // itself, keeps balanced AddRef and Release calls by the host from ever bringing the count to
    // zero.
    RecordingManager() { setInitialReferenceCount(1); }

    // Apart from activateWidgetByName, the overrides here are stubs that leave no trace in calls.
    HRESULT findHandler(const ViewInputEvent*, IViewInputHandler**) override { return E_NOTIMPL; }
    HRESULT getCursor(IUnknown*, std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT onKey(const ViewKeyEvent*) override { return E_NOTIMPL; }
    HRESULT getPriority(const ViewInputEvent*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT onHandlerChanged(IViewInputHandler*, IViewInputHandler*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT onActiveChanged(IInputHandlerSet*, IViewInputHandler*) override { return E_NOTIMPL; }
    HRESULT attachRouter(IUnknown*) override { return E_NOTIMPL; }
    HRESULT detachRouter(IUnknown*) override { return E_NOTIMPL; }

    HRESULT activateWidgetByName(const char16_t* name, std::uint32_t level) override
    {
        calls.push_back((name ? std::u16string(name) : u"<none>") + u"@" +
                        std::u16string(1, static_cast<char16_t>(u'0' + level)));
        // The call is recorded before this returns, so a request that is told to fail still shows
        // up in calls.
        return result;
    }
    HRESULT activateWidget(IWidget*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT activateToolSet(IToolSet*) override { return E_NOTIMPL; }
    HRESULT deactivateLevel(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT registerToolSet(IToolSet*) override { return E_NOTIMPL; }
    HRESULT removeWidget(IWidget*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT addWidget(IWidget*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT registerWidget(IWidget*) override { return E_NOTIMPL; }
    HRESULT unregisterWidget(IWidget*) override { return E_NOTIMPL; }
    HRESULT findWidget(const char16_t*, IWidget**) override { return E_NOTIMPL; }
    bool hasWidget(const char16_t*) override { return false; }
    bool isTargetOfActiveWidget(IUnknown*) override { return false; }
    void nudgePointer() override {}
    std::uint32_t getActiveWidgetCount() override { return 0; }
    HRESULT getActiveWidgetAt(std::uint32_t, IWidget**, std::uint32_t*) override { return E_NOTIMPL; }
    IWidget* getHotWidget(std::int32_t*) override { return nullptr; }

    std::vector<std::u16string> calls;
    HRESULT result = S_OK;
};

// Without settings the plain factory is used, so the tests can also pin the handler's defaults.
Holder<IViewInputHandler> makeSwitch(const ToolSwitchSettings* settings = nullptr)
{
    Holder<IViewInputHandler> handler;
    EXPECT_EQ(settings ? createToolSwitchHandlerWith(handler.put(), *settings) : createToolSwitchHandler(handler.put()),
              S_OK);
    return handler;
}

// Fills in only the kind and the modifiers; the bid needs no host. The start value 12345 exposes a
// handler that reports success without writing a priority.
std::uint32_t priorityOf(IViewInputHandler* handler, std::uint32_t kind, std::uint32_t modifiers)
{
    ViewInputEvent event;
    event.kind = kind;
    event.modifiers = modifiers;
    std::uint32_t priority = 12345;
    EXPECT_EQ(handler->getPriority(&event, &priority), S_OK);
    return priority;
}

TEST(ToolSwitchHandlerTest, ARightClickAnswers3000AndAHeldKeyLowersIt)
{
    using namespace ViewInputModifier;
    struct Case {
        std::uint32_t kind;
        std::uint32_t modifiers;
        std::uint32_t priority;
    };
    // The button and the kind must both match to get a bid at all: a left click and a right press
    // each give 0. Once they match, Shift or Control lowers 3000 to 1000 instead of refusing,
    // which leaves room for a handler that bids in between.
    const Case cases[] = {
        {ViewInputKind::Click, RightButton, 3000},
        {ViewInputKind::Click, RightButton | Shift, 1000},
        {ViewInputKind::Click, RightButton | Control, 1000},
        {ViewInputKind::Click, LeftButton, 0},
        {ViewInputKind::Click, 0, 0},
        {ViewInputKind::Move, RightButton, 0},
        {ViewInputKind::Press, RightButton, 0},
        {ViewInputKind::DoubleClick, RightButton, 0},
    };
    Holder<IViewInputHandler> viaSwitch = makeSwitch();
    Holder<IViewInputHandler> viaCursor;
    ASSERT_EQ(createCursorHandler(viaCursor.put()), S_OK);
    // The cursor handler must bid exactly like the default switch, so both go through the same
    // rows.
    for (IViewInputHandler* handler : {viaSwitch.get(), viaCursor.get()})
        for (const Case& c : cases)
            EXPECT_EQ(priorityOf(handler, c.kind, c.modifiers), c.priority) << c.kind << " " << c.modifiers;

    ToolSwitchSettings settings;
    settings.buttons = LeftButton;
    // The kinds are bits, so one handler can serve several; a press and a click both get a bid
    // below.
    settings.kinds = ViewInputKind::Press | ViewInputKind::Click;
    Holder<IViewInputHandler> custom = makeSwitch(&settings);
    EXPECT_EQ(priorityOf(custom.get(), ViewInputKind::Press, LeftButton), 3000u);
    // A second mouse button lowers the bid just as a held key does: left plus middle gives 1000.
    EXPECT_EQ(priorityOf(custom.get(), ViewInputKind::Click, LeftButton | MiddleButton), 1000u);
    // The custom button replaces the default instead of adding to it, so a right click now gets 0.
    EXPECT_EQ(priorityOf(custom.get(), ViewInputKind::Click, RightButton), 0u);

    EXPECT_FALSE(viaSwitch->wantsCapture());
    EXPECT_EQ(viaSwitch->getPriority(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(createToolSwitchHandler(nullptr), E_POINTER);
}

TEST(ToolSwitchHandlerTest, EndingTheRunAsksTheViewsManagerForItsWidgetAtItsLevel)
{
    // Declared before the hosts and handlers, so it is destroyed after them and their pointers to
    // it stay valid.
    RecordingManager manager;
    Holder<IViewHost> host;
    ASSERT_EQ(createViewHost(host.put(), nullptr, &manager), S_OK);
    // A view with no manager, for the failure case further down.
    Holder<IViewHost> bare;
    ASSERT_EQ(createViewHost(bare.put(), nullptr, nullptr), S_OK);

    Holder<IViewInputHandler> handler = makeSwitch();
    ViewInputEvent click;
    click.host = host.get();
    click.kind = ViewInputKind::Click;
    click.modifiers = ViewInputModifier::RightButton;
    ASSERT_EQ(handler->begin(&click), S_OK);
    ASSERT_EQ(handler->process(&click), S_OK);
    EXPECT_TRUE(manager.calls.empty()) << "nothing before the run ends";
    ASSERT_EQ(handler->end(host.get()), S_OK);
    EXPECT_EQ(manager.calls, (std::vector<std::u16string>{u"<none>@1"}));

    // A run that never began, or a view without a manager, asks nobody.
    EXPECT_EQ(handler->end(nullptr), S_OK);
    // The two empty cases differ: a null view is a quiet S_OK, while a view that has no manager is
    // E_FAIL. Neither adds to the single recorded call.
    EXPECT_EQ(handler->end(bare.get()), E_FAIL);
    EXPECT_EQ(manager.calls.size(), 1u);

    ToolSwitchSettings settings;
    settings.widgetName = u"Background";
    settings.level = 2;
    Holder<IViewInputHandler> named = makeSwitch(&settings);
    manager.result = E_ACCESSDENIED;
    // This handler never saw begin or process, yet the request goes out: the view given to end is
    // enough. The manager's own error code comes back unchanged instead of being folded into
    // E_FAIL.
    EXPECT_EQ(named->end(host.get()), E_ACCESSDENIED);
    EXPECT_EQ(manager.calls.back(), u"Background@2");

    // The manager tells the handler its widget and part; it needs neither.
    Holder<IWidgetPartTarget> part;
    // Asks the same handler object for a second interface. A null widget with part -1 must be
    // accepted there, too.
    ASSERT_EQ(handler.queryTo(part), S_OK);
    EXPECT_EQ(part->setWidgetPart(nullptr, -1), S_OK);
}

} // namespace
} // namespace vm
