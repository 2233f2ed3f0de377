// The "Inputs" action panel over a headless context: the rows a settings
// panel builds from it with "appInt" off and on, what each button posts,
// what the content hands out, and the task that opens the panel.
#include "applications/ui/panels/inputs_action_panel.h"

#include "applications/app/settings/tests/panel_test_support.h"
#include "applications/ui/settings/property_row.h"
#include "applications/ui/testing/posted_queues.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Stands in for a window by doing nothing on show, hide and place, so a panel can be created,
// filled and closed with no real window behind it.
class QuietWindow final : public PanelWindow {
public:
    void show() override {}
    void hide() override {}
    void place(const PaintRect&) override {}
};

// The defaulted comparison lets a test check a whole panel with one EXPECT_EQ on two vectors,
// which covers labels, captions, order and count together.
struct ShownButton {
    std::u16string label;
    std::u16string caption;
    bool operator==(const ShownButton&) const = default;
};

class InputsActionPanelTest : public testing::PanelContextTest {
protected:
    void SetUp() override
    {
        PanelContextTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so without this
        // check the lines below would go on with half-built services.
        if (HasFatalFailure())
            return;
        services = appServices;
        // Only the copy gets the recording queues; appServices keeps its own. The fixture also
        // holds them by their concrete type, because the tests read the main list and call runMain
        // directly.
        services.queues = Holder<IAppQueues>(queues.get());
        // The poster notes the mode and whether a path came with it, not the path itself. It
        // captures the fixture, so the handler has to be released in TearDown, before the fixture
        // goes.
        ASSERT_EQ(S_OK,
                  createInputsActionHandler(handler.put(), services, [this](std::int32_t mode, const char16_t* path) {
                      projectTasks.emplace_back(mode, path != nullptr);
                      return S_OK;
                  }));
    }
    void TearDown() override
    {
        // The panel was built from the handler's listener and the services, so it is closed and
        // released first, then the handler, then the services copy, and the base tears down last.
        if (panel)
            (void)panel->close();
        panel.reset();
        handler.reset();
        services = AppServices();
        PanelContextTest::TearDown();
    }
    // A settings panel over what the handler hands out, as the stack makes
    // it; its buttons in order.
    std::vector<ShownButton> openPanel()
    {
        // A second call in one test replaces the panel. Rows found through button() before that
        // belong to the old panel and must be looked up again.
        if (panel)
            (void)panel->close();
        panel.reset();
        Holder<IPropertySet> store;
        // These checks are EXPECT and not ASSERT because an ASSERT returns without a value, which
        // does not compile in a function that returns a vector.
        EXPECT_EQ(S_OK, handler->getPanelSettings(store.put()));
        Holder<IPanelListener> sink;
        EXPECT_EQ(S_OK, handler->getPanelSink(sink.put()));
        EXPECT_EQ(S_OK,
                  createSettingsPanelItem(panel.put(), services, nullptr, kInputsPanelTitleId, kInputsPanelFlags,
                                          handler->getPanelRowTable(), store.get(), sink.get(), kInputsPanelIdentity));
        EXPECT_EQ(S_OK, panel->create(&window, PaintRect{0, 0, 300, 400}, 1, 0));
        std::vector<ShownButton> out;
        // A row of another kind is kept with a marker caption instead of being skipped, so an
        // unexpected row makes the comparison fail.
        for (PropertyRow* row : propertyGridPanelOf(panel.get())->grid().allRows()) {
            auto* button = dynamic_cast<ButtonRow*>(row);
            out.push_back({row->name(), button ? button->caption() : u"<not a button>"});
        }
        return out;
    }
    // Null means either that no row has this label or that the row is not a button, as the failed
    // cast also gives null. Callers check it before pressing.
    ButtonRow* button(const char16_t* label)
    {
        for (PropertyRow* row : propertyGridPanelOf(panel.get())->grid().allRows())
            if (row->name() == label)
                return dynamic_cast<ButtonRow*>(row);
        return nullptr;
    }
    // The names of the commands posted since last asked.
    std::vector<std::u16string> postedCommands()
    {
        std::vector<std::u16string> out;
        // Each task is asked for its command interface and name but is not invoked, so a test sees
        // what was posted without the command running. A task that is no command adds a marker, so
        // a stray post cannot go unnoticed.
        for (const Holder<ITask>& task : queues->main) {
            Holder<IUndoableCommand> command;
            Holder<IString> name;
            if (SUCCEEDED(task->QueryInterface(IUndoableCommand::IID_, reinterpret_cast<void**>(command.put()))) &&
                SUCCEEDED(command->GetName(name.put())))
                out.emplace_back(stringText(name.get()));
            else
                out.emplace_back(u"<not a command>");
        }
        // Dropping the tasks here makes the next call report later posts only, which lets a test
        // check one press at a time.
        queues->main.clear();
        return out;
    }

    Holder<testing::PostedQueues> queues{new testing::PostedQueues};
    AppServices services;
    Holder<InputsActionHandler> handler;
    // One entry for each call to the project task poster: the mode, and true when a path was
    // given.
    std::vector<std::pair<std::int32_t, bool>> projectTasks;
    // Declared before the panel that is created on it, so it is destroyed after it.
    QuietWindow window;
    Holder<IStackPanel> panel;
};

const std::vector<ShownButton> kGroupButtons = {
    {u"Group calibrations w.r.t. Exif", u"Group"},
    {u"Set constant calibrations", u"Constant"},
    {u"Clear calibration groups", u"Ungroup"},
};

// The panel is built again after each change of the setting. The test therefore covers the rows
// chosen at build time, not whether an open panel follows the setting.
TEST_F(InputsActionPanelTest, ThreeButtonsAndTheRigButtonOnlyWhileAppIntIsOn)
{
    EXPECT_EQ(kGroupButtons, openPanel());
    ASSERT_EQ(S_OK, user()->SetBool(u"appInt", 1));
    std::vector<ShownButton> withRig = kGroupButtons;
    // The vectors compare in order, so the rig button must come last, after the three group
    // buttons.
    withRig.push_back({u"Create a rig", u"Open the Rig Creation Wizard"});
    EXPECT_EQ(withRig, openPanel());
    ASSERT_EQ(S_OK, user()->SetBool(u"appInt", 0));
    EXPECT_EQ(kGroupButtons, openPanel());
}

TEST_F(InputsActionPanelTest, EachButtonPostsOneCommandAndTheRigButtonItsProjectTask)
{
    // The setting has to be on before the panel opens, otherwise the rig row looked up further
    // down would not be there.
    ASSERT_EQ(S_OK, user()->SetBool(u"appInt", 1));
    (void)openPanel();
    const std::pair<const char16_t*, const char16_t*> presses[] = {
        {u"Group calibrations w.r.t. Exif", u"SetCalibrationGroupsExif"},
        {u"Set constant calibrations", u"SetCalibrationGroupsConstant"},
        {u"Clear calibration groups", u"SetCalibrationGroupsNone"},
    };
    for (const auto& [label, command] : presses) {
        ButtonRow* row = button(label);
        ASSERT_NE(nullptr, row) << testing::narrowForTest(label);
        ASSERT_TRUE(row->press());
        // Comparing with a vector of one name also fails when a press posts twice or posts
        // something extra.
        EXPECT_EQ(std::vector<std::u16string>{command}, postedCommands());
    }
    // The two routes stay apart: the group buttons leave the project task poster alone, and the
    // rig button below leaves the main queue empty and calls the poster once, with no path.
    EXPECT_TRUE(projectTasks.empty());
    ASSERT_NE(nullptr, button(u"Create a rig"));
    ASSERT_TRUE(button(u"Create a rig")->press());
    EXPECT_TRUE(postedCommands().empty());
    EXPECT_EQ((std::vector<std::pair<std::int32_t, bool>>{{kRigWizardTaskMode, false}}), projectTasks);
}

TEST_F(InputsActionPanelTest, NoKeyOrAnUnknownRowDoesNothing)
{
    // A missing key wins over a valid row id. S_FALSE counts as success for SUCCEEDED, so the
    // tests compare the exact code to tell "ignored" from "done".
    EXPECT_EQ(S_FALSE, handler->onRowChanged(nullptr, kInputsRowConstantGroups));
    EXPECT_EQ(S_FALSE, handler->onRowChanged(u"inOther", 5));
    EXPECT_EQ(S_FALSE, handler->onRowChanged(u"inOther", 0));
    EXPECT_TRUE(postedCommands().empty());
    EXPECT_TRUE(projectTasks.empty());
    // Without a poster the rig button has nowhere to go.
    Holder<InputsActionHandler> bare;
    ASSERT_EQ(S_OK, createInputsActionHandler(bare.put(), services));
    EXPECT_EQ(E_NOTIMPL, bare->onRowChanged(u"inCreateRig", kInputsRowCreateRig));
    // Without the queues a command is not posted.
    ASSERT_EQ(S_OK, createInputsActionHandler(bare.put(), AppServices{}));
    EXPECT_EQ(E_INVALIDARG, bare->onRowChanged(u"inConstGroup", kInputsRowConstantGroups));
}

TEST_F(InputsActionPanelTest, TheContentHandsOutTheUserSettingsAndItsOwnListener)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, handler->getPanelSettings(store.put()));
    // The pointers are compared, so this must be the user settings object itself and not a copy
    // with equal values.
    EXPECT_EQ(user(), store.get());
    EXPECT_EQ(E_POINTER, handler->getPanelSettings(nullptr));
    EXPECT_EQ(E_POINTER, handler->getPanelSink(nullptr));
    Holder<InputsActionHandler> bare;
    ASSERT_EQ(S_OK, createInputsActionHandler(bare.put(), AppServices{}));
    // The holder still had the user settings from the call above. After the failure it must be
    // null, so the old pointer cannot pass for a result.
    EXPECT_EQ(E_FAIL, bare->getPanelSettings(store.put()));
    EXPECT_EQ(nullptr, store.get());

    // The content's listener is the object's own listener interface.
    Holder<IPropertyContent> content;
    ASSERT_EQ(S_OK, handler->QueryInterface(IPropertyContent::IID_, reinterpret_cast<void**>(content.put())));
    Holder<IPanelListener> fromQuery;
    ASSERT_EQ(S_OK, content->QueryInterface(IPanelListener::IID_, reinterpret_cast<void**>(fromQuery.put())));
    Holder<IPanelListener> sink;
    ASSERT_EQ(S_OK, handler->getPanelSink(sink.put()));
    EXPECT_EQ(fromQuery.get(), sink.get());
    // Starts as true so that the false below proves the listener wrote it.
    bool redraw = true;
    EXPECT_EQ(S_OK, sink->onPanelEvent(nullptr, 0x5100, nullptr, &redraw));
    EXPECT_FALSE(redraw);
    HRESULT result = E_FAIL;
    EXPECT_FALSE(sink->onPanelButton(nullptr, 1, &result));
}

// What the open-panel task hands the main window.
class RecordingHost final : public PanelHost {
public:
    struct Request {
        std::int32_t typeId = 0;
        GUID identity{};
        std::uint32_t flags = 0;
        const SettingsRowTable* table = nullptr;
        // A plain pointer that holds no reference; it is there to be compared.
        IPropertySet* store = nullptr;
        bool hasSink = false;
        bool open = false;
    };
    HRESULT openPanel(const char16_t*, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                      const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink, bool) override
    {
        // The values fill the Request in declaration order, so a new or moved field has to be
        // matched here and in createPanel.
        requests.push_back({typeId, identity, flags, table, store, sink != nullptr, true});
        return S_OK;
    }
    HRESULT createPanel(const char16_t*, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                        const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink, bool) override
    {
        requests.push_back({typeId, identity, flags, table, store, sink != nullptr, false});
        return S_OK;
    }
    std::vector<Request> requests;
};

TEST_F(InputsActionPanelTest, OpeningPostsTheInputsPanelToTheMainQueue)
{
    RecordingHost host;
    // The registered host lives on this test's stack, so it is unregistered as soon as the posted
    // task has run.
    setPanelHost(&host);
    ASSERT_EQ(S_OK, openInputsActionPanel(services));
    // Opening only posts. The host hears nothing until the main queue runs, and then through
    // exactly one task.
    EXPECT_TRUE(host.requests.empty());
    ASSERT_EQ(1u, queues->runMain());
    setPanelHost(nullptr);
    ASSERT_EQ(1u, host.requests.size());
    const RecordingHost::Request& request = host.requests[0];
    EXPECT_TRUE(request.open);
    EXPECT_EQ(4729, request.typeId);
    EXPECT_EQ(makeGuid("086F278C-713A-4CB6-9897-98D35BF3FCD6"), request.identity);
    EXPECT_EQ(19u, request.flags);
    EXPECT_EQ(inputsActionRowTable(), request.table);
    EXPECT_EQ(makeGuid("63B1B050-D3B5-4B3F-8A7A-3AE3C9BF8F29"), request.table->identity);
    EXPECT_EQ(user(), request.store);
    EXPECT_TRUE(request.hasSink);

    // Each copy lacks one service. The two failures have different codes, and neither leaves a
    // task on the queue.
    AppServices noQueues = services;
    noQueues.queues = nullptr;
    EXPECT_EQ(E_UNEXPECTED, openInputsActionPanel(noQueues));
    AppServices noSettings = services;
    noSettings.settings = nullptr;
    EXPECT_EQ(E_FAIL, openInputsActionPanel(noSettings));
    EXPECT_TRUE(queues->main.empty());
}

} // namespace
} // namespace vm
