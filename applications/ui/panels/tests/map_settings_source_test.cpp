// The "Map settings" panel over a real provider list and a temporary
// registry: the values it shows (the token as stored, scrambled), a typed
// token's way to the registry through the main queue, the refusal of a
// token that could not go into a request, the panel's place in a settings
// stack, and the two credentials dialogs it is shown in.
#include "applications/ui/panels/map_settings_source.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/members/map_provider_list.h"
#include "applications/core/base/string_object.h"
#include "applications/ui/panels/testing/fixed_stack_hosts.h"
#include "applications/ui/scrollable_view.h"
#include "applications/ui/settings/property_row.h"
#include "applications/ui/tree/paint_context.h"
#include "platform/registry.h"
#include "platform/testing/temporary_registry_test.h"
#include "platform/ui/timer_host.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

// Keeps the posted tasks so that the test runs them when it chooses.
class RecordingQueues final : public testing::AppQueuesStub<RecordingQueues> {
public:
    // Runs nothing within the call and still reports success, so the poster goes on as if the task
    // were merely waiting.
    HRESULT postMainTask(ITask* task) override
    {
        posted.emplace_back(task);
        return S_OK;
    }
    // The list is swapped out before anything runs. A task posted by a running task lands in the
    // emptied vector, where it cannot disturb the loop and waits for the next runAll.
    void runAll()
    {
        std::vector<Holder<ITask>> tasks;
        tasks.swap(posted);
        for (auto& task : tasks)
            EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    }
    std::vector<Holder<ITask>> posted;
};

// Keeps the codes in the order they were sent and drops the data. Nothing is passed on to a
// source, so the tests deliver events to it by hand.
class RecordingEvents final : public testing::AppEventsStub<RecordingEvents> {
public:
    void broadcastAppEvent(std::uint32_t code, void*) override { codes.push_back(code); }
    std::vector<std::uint32_t> codes;
};

// Lets a panel be created without a real window; its calls have no effect.
class NullWindow final : public PanelWindow {
public:
    void show() override {}
    void hide() override {}
    void place(const PaintRect&) override {}
};

// Answers at once without building a panel. It copies the texts into strings and reads one value
// through the source, so a test can check what the dialog would have shown after the request is
// gone.
class RecordingDialogs final : public PanelDialogRunner {
public:
    HRESULT run(const PanelDialogRequest& request) override
    {
        templateId = request.templateId;
        title = request.title ? request.title : u"";
        heading = request.heading ? request.heading : u"";
        description = request.description ? request.description : u"";
        flags = request.flags;
        table = request.source ? request.source->getPanelRowTable() : nullptr;
        // The provider's name comes from the source's own settings. It reads "?" if the key is
        // absent and keeps its earlier text if there is no source or no settings.
        Holder<IPropertySet> values;
        if (request.source && SUCCEEDED(request.source->getPanelSettings(values.put())))
            name = values->GetString(kMapNameRowKey, u"?");
        return answer;
    }
    HRESULT answer = S_OK;
    // Stays 0 until run is called, which lets a test tell that no dialog was asked for.
    std::uint32_t templateId = 0;
    std::u16string title, heading, description, name;
    std::uint32_t flags = 0;
    const SettingsRowTable* table = nullptr;
};

// Makes one 16-bit unit from each byte. The step through unsigned char matters where char is
// signed: a byte such as 0xE9 would otherwise be sign-extended to 0xFFE9.
std::u16string widened(const std::string& bytes)
{
    std::u16string out;
    for (char c : bytes)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

// Gives the form in which a token is stored. scrambleMapToken changes the bytes in place, so it
// works on a copy and the caller's plain text stays as it was.
std::u16string scrambled(const std::string& plain)
{
    std::string bytes = plain;
    scrambleMapToken(bytes.data(), bytes.size());
    return widened(bytes);
}

class MapSettingsSourceTest : public testing::TemporaryRegistryTest {
protected:
    MapSettingsSourceTest() : TemporaryRegistryTest("vm-map-settings") {}

    // A failed ASSERT in the base class leaves only that function, so its failure has to be asked
    // for here before going on without a registry.
    void SetUp() override
    {
        TemporaryRegistryTest::SetUp();
        if (HasFatalFailure())
            return;
        queues = Holder<RecordingQueues>(new RecordingQueues);
        events = Holder<RecordingEvents>(new RecordingEvents);
        services.queues.retain(queues.get());
        services.events.retain(events.get());
    }

    // A list of one provider that needs the token, over the stored value.
    void makeList(const std::u16string* storedToken = nullptr)
    {
        // Written before the list is loaded, so that the list finds the token as it would one from
        // an earlier session.
        if (storedToken) {
            ASSERT_TRUE(writeAppRegistryString(kMapTokenValueName, storedToken->c_str(), RegistryHive::CurrentUser));
        }
        // The stream is a temporary and closes at the end of the statement. The text is therefore
        // on disk before load() opens the file.
        std::ofstream(dir_ / "mapproviders.xml", std::ios::binary)
            << "<MapProviders><MapProvider Name=\"Tiles\" Prefix=\"\" Postfix=\".png\" Url=\"127.0.0.1\" "
               "TileResolution=\"256\" ZoomLevel=\"19\" ConnectionPort=\"8080\" User=\"true\"/></MapProviders>";
        // Kept in a member because the setup takes a bare pointer to its characters.
        file = utf8ToUtf16((dir_ / "mapproviders.xml").string());
        MapProviderListSetup setup;
        setup.providersFile = file.c_str();
        list = Holder<MapProviderList>(new MapProviderList);
        ASSERT_EQ(S_OK, list->init(0, setup));
        ASSERT_EQ(S_OK, list->load());
        ASSERT_EQ(1u, list->providerCount());
        ASSERT_EQ(S_OK, createMapSettingsSource(source.put(), list.get(), services));
    }

    // The panel over the source, as a stack or a dialog shows it.
    PropertyRow* openTokenRow()
    {
        // Failures are only noted with EXPECT, as the function has to return a pointer. The row
        // belongs to the panel, so it may be used until TearDown closes that panel.
        EXPECT_EQ(S_OK,
                  createSettingsPanelItem(panel.put(), services, kMapSettingsPanelName, kMapSettingsPanelTypeId, 0,
                                          &mapSettingsRowTable(), source->values(), source.get(), kMapSettingsTableId));
        EXPECT_EQ(S_OK, panel->create(&window, PaintRect{0, 0, 300, 400}, 1, 0));
        for (PropertyRow* row : propertyGridPanelOf(panel.get())->grid().allRows())
            if (row->row() && row->row()->key && std::u16string(row->row()->key) == kMapTokenRowKey)
                return row;
        ADD_FAILURE() << "no token row";
        return nullptr;
    }

    // Reads the registry directly, so a test sees what was really written and not what the list
    // remembers. An absent value reads as empty.
    std::u16string storedValue() { return readAppRegistryString(kMapTokenValueName, u"", RegistryHive::CurrentUser); }

    // Taken apart from the outside in: the panel is closed and released first, then the source it
    // shows, then the list under the source. Tests that use a stack or a dialog leave the panel
    // member empty, hence the check.
    void TearDown() override
    {
        if (panel)
            (void)panel->close();
        panel.reset();
        source.reset();
        list.reset();
        TemporaryRegistryTest::TearDown();
    }

    Holder<RecordingQueues> queues;
    Holder<RecordingEvents> events;
    AppServices services;
    std::u16string file;
    Holder<MapProviderList> list;
    Holder<MapSettingsSource> source;
    NullWindow window;
    Holder<IStackPanel> panel;
};

TEST_F(MapSettingsSourceTest, ShowsTheSelectedProviderAndTheTokenAsStoredScrambled)
{
    const std::u16string stored = scrambled("abc123");
    makeList(&stored);
    IPropertySet* values = source->values();
    EXPECT_EQ(std::u16string(u"Tiles"), values->GetString(kMapNameRowKey, u""));
    EXPECT_EQ(std::u16string(u"127.0.0.1"), values->GetString(kMapUrlRowKey, u""));
    EXPECT_EQ(stored, values->GetString(kMapTokenRowKey, u""));
    // Rules out that scrambling leaves this token unchanged, in which case the comparison above
    // would prove nothing.
    EXPECT_NE(std::u16string(u"abc123"), values->GetString(kMapTokenRowKey, u""));
    // Only the token is editable.
    const SettingsRowTable& table = mapSettingsRowTable();
    // The first two rows are read-only and the third, which carries the token's description, can
    // be edited. The positions are part of the check.
    ASSERT_EQ(3u, table.count);
    EXPECT_TRUE(rowFlags(table.rows[0]) & kRowReadOnly);
    EXPECT_TRUE(rowFlags(table.rows[1]) & kRowReadOnly);
    EXPECT_FALSE(rowFlags(table.rows[2]) & kRowReadOnly);
    EXPECT_EQ(kMapTokenDescriptionId, table.rows[2].description.stringId());
}

TEST_F(MapSettingsSourceTest, ATypedTokenIsStoredScrambledByTheMainQueueAndAnnounced)
{
    makeList();
    PropertyRow* row = openTokenRow();
    ASSERT_NE(nullptr, row);
    // The row reports a change as soon as the text is accepted, although the token itself is still
    // on its way.
    ASSERT_EQ(RowCommit::Changed, row->commitText(u"s3cr3t-T0ken").kind);
    // Nothing is stored until the main queue runs the task.
    ASSERT_EQ(1u, queues->posted.size());
    EXPECT_FALSE(list->hasToken());
    queues->runAll();
    EXPECT_TRUE(list->hasToken());
    EXPECT_EQ(scrambled("s3cr3t-T0ken"), storedValue());
    // Zero-filled, with room for far more than the 12 characters, so that the bytes can be read
    // below as a terminated string.
    char bytes[64] = {};
    ASSERT_EQ(S_OK, list->getStoredToken(bytes, sizeof bytes));
    std::string plain = bytes;
    // Scrambling twice gives the plain text back, so the same call serves to unscramble the stored
    // bytes.
    scrambleMapToken(plain.data(), plain.size());
    EXPECT_EQ("s3cr3t-T0ken", plain);
    // The whole list is compared: exactly one announcement, and no other event beside it.
    EXPECT_EQ(std::vector<std::uint32_t>{kAppEventMapCredentialsChanged}, events->codes);
    // From now on the panel shows the stored, scrambled form.
    EXPECT_EQ(scrambled("s3cr3t-T0ken"), source->values()->GetString(kMapTokenRowKey, u""));
    bool redraw = false;
    EXPECT_EQ(S_OK, source->onPanelEvent(panel.get(), kAppEventMapCredentialsChanged, nullptr, &redraw));
    EXPECT_TRUE(redraw);
    // The row that took the typed text now shows the scrambled form, without the panel being built
    // again.
    EXPECT_EQ(scrambled("s3cr3t-T0ken"), row->formatValue());
}

TEST_F(MapSettingsSourceTest, AWrongTokenIsRefusedWithAMessageAndChangesNothing)
{
    const std::u16string stored = scrambled("kept");
    makeList(&stored);
    PropertyRow* row = openTokenRow();
    ASSERT_NE(nullptr, row);
    struct Case {
        const char* what;
        std::u16string text;
    };
    // Each text breaks one rule. In the fifth, U+00E9 fits into a byte and would pass; U+20AC does
    // not. The last is one character over the limit of 199.
    const Case cases[] = {
        {"a blank", u"two words"},
        {"a line break", u"line\r\nHost: elsewhere"},
        {"a tab", u"tab\there"},
        {"DEL", u"del\x7F"},
        {"a character beyond one byte", u"caf\u00E9\u20AC"},
        {"200 characters", std::u16string(200, u'a')},
    };
    for (const Case& c : cases) {
        const RowCommit commit = row->commitText(c.text);
        EXPECT_EQ(RowCommit::Refused, commit.kind) << c.what;
        EXPECT_FALSE(commit.message.empty()) << c.what;
        EXPECT_EQ(stored, source->values()->GetString(kMapTokenRowKey, u"")) << c.what;
    }
    EXPECT_TRUE(queues->posted.empty());
    EXPECT_EQ(0, std::count(events->codes.begin(), events->codes.end(), kAppEventMapCredentialsChanged));
    // Compared with the value set before the panel opened, so a refusal that cleared the token
    // would be noticed too.
    EXPECT_EQ(stored, storedValue());
    // The limits themselves are accepted: 199 characters, 0x21 and 0xFF,
    // and the empty text that clears the token.
    EXPECT_TRUE(isAcceptableMapToken(std::u16string(199, u'z')));
    EXPECT_TRUE(isAcceptableMapToken(u"!\u00FF"));
    EXPECT_TRUE(isAcceptableMapToken(u""));
    // Other rows are not the check's.
    std::u16string refusal;
    // The same blank that is refused for the token passes here, because the check looks at the
    // row's key first.
    EXPECT_EQ(S_OK, source->checkRowText(kMapNameRowKey, 1, u"two words", &refusal));
}

TEST_F(MapSettingsSourceTest, TheStackGetsOnePanelThatReloadsWhenAddedAgain)
{
    makeList();
    ManualTimerHost timers;
    testing::FixedStackHost host;
    testing::FixedScrollHost scrollHost;
    ScrollableView scrolling{scrollHost, timers};
    // Declared after the host, view and timers it refers to, and therefore destroyed before them.
    PanelStack stack{host, scrolling, timers};
    EXPECT_FALSE(source->panelCreated());
    ASSERT_EQ(S_OK, source->addToStack(stack));
    EXPECT_TRUE(source->panelCreated());
    ASSERT_EQ(1, stack.panelCount());
    IStackPanel* shown = stack.getPanelAt(0);
    EXPECT_EQ(static_cast<std::uint32_t>(kMapSettingsPanelTypeId), shown->getNameId());
    // The panel works on the source's own property set and not on a copy, which is why values read
    // again by the source show up in it.
    EXPECT_EQ(source->values(), shown->getStore());
    // A token changed elsewhere: the panel is marked for a refill, and the
    // next addition reads the values again into the same panel.
    ASSERT_EQ(S_OK, list->setToken(u"later"));
    bool redraw = false;
    EXPECT_EQ(S_OK, source->onPanelEvent(shown, kAppEventMapCredentialsChanged, nullptr, &redraw));
    // The flag tells whether the panel is filled and up to date, not whether it exists: it is
    // false here while the stack still holds the panel.
    EXPECT_FALSE(source->panelCreated());
    ASSERT_EQ(S_OK, source->addToStack(stack));
    EXPECT_EQ(1, stack.panelCount());
    EXPECT_EQ(scrambled("later"), source->values()->GetString(kMapTokenRowKey, u""));

    // Painting adds the panel only while it is not made; the stack's own
    // events mark it for a refill or read the values again.
    EXPECT_EQ(S_FALSE, source->preparePaint(stack));
    EXPECT_EQ(S_OK, source->onStackAppEvent(stack, kAppEventMapCredentialsChanged));
    EXPECT_FALSE(source->panelCreated());
    ASSERT_EQ(S_OK, list->setToken(u"again"));
    EXPECT_EQ(S_OK, source->preparePaint(stack));
    EXPECT_TRUE(source->panelCreated());
    EXPECT_EQ(1, stack.panelCount());
    EXPECT_EQ(scrambled("again"), source->values()->GetString(kMapTokenRowKey, u""));
    ASSERT_EQ(S_OK, list->setToken(u"third"));
    // Unlike the credentials event, this one reads the values at once: the new token is there
    // without another preparePaint.
    EXPECT_EQ(S_OK, source->onStackAppEvent(stack, kAppEventMapProviderChanged));
    EXPECT_EQ(scrambled("third"), source->values()->GetString(kMapTokenRowKey, u""));
    // A code the source does not handle gives S_FALSE, so a caller can tell it from one that was
    // dealt with.
    EXPECT_EQ(S_FALSE, source->onStackAppEvent(stack, 0x5500));
    // Emptied while the source and the hosts still exist, since the panel in the stack uses the
    // source's values.
    stack.clearPanelStack();
}

TEST_F(MapSettingsSourceTest, PaintingMakesAMissingPanelAndGivesThePainterTheMapSettingsColours)
{
    makeList();
    ManualTimerHost timers;
    testing::FixedStackHost host;
    testing::FixedScrollHost scrollHost;
    ScrollableView scrolling{scrollHost, timers};
    PanelStack stack{host, scrolling, timers};
    RecordingPaintContext painter;
    // Every paint sets the colour, whether the panel was made then or not.
    for (const HRESULT expected : {S_OK, S_FALSE}) {
        // Reset to a different colour in each round. Otherwise the second round would pass on the
        // colour left by the first.
        painter.setTextColour(0x123456);
        EXPECT_EQ(expected, source->paint(stack, painter));
        EXPECT_EQ(1, stack.panelCount());
        EXPECT_EQ(0xA4A4A4u, painter.textColour());
        // The painter is only told: nothing is drawn.
        EXPECT_TRUE(painter.calls().empty());
    }
    // The texts stand on the stack's own background, the map settings' one.
    EXPECT_EQ(kStackBackground, kMapSettingsBackground);
    stack.clearPanelStack();
}

TEST_F(MapSettingsSourceTest, TheTwoCredentialsDialogsShowThePanelWithTheirTexts)
{
    makeList();
    struct Case {
        MapCredentialsDialog which;
        std::uint32_t templateId;
        std::u16string title;
        std::u16string description;
        HRESULT answer;
    };
    // The two descriptions differ in the case of one letter, and the comparison is exact. The
    // answers differ as well, to show that the dialog's own result is handed back.
    const Case cases[] = {
        {MapCredentialsDialog::TokenMissing, 403, u"Map Credentials", u"Map Settings", S_OK},
        {MapCredentialsDialog::SetCredentials, 328, u"Set credentials", u"Map settings", S_FALSE},
    };
    for (const Case& c : cases) {
        RecordingDialogs dialogs;
        dialogs.answer = c.answer;
        // Only the list is passed in, not the fixture's source, so the provider's name seen by the
        // runner has to come by way of this call.
        EXPECT_EQ(c.answer, runMapCredentialsDialog(c.which, list.get(), services, dialogs));
        EXPECT_EQ(c.templateId, dialogs.templateId);
        EXPECT_EQ(c.title, dialogs.title);
        EXPECT_EQ(c.description, dialogs.description);
        EXPECT_FALSE(dialogs.heading.empty());
        EXPECT_EQ(kPanelDialogPanelFlags, dialogs.flags);
        // The address is compared: the dialogs must use the same row table as the panel in the
        // stack, not an equal one.
        EXPECT_EQ(&mapSettingsRowTable(), dialogs.table);
        EXPECT_EQ(u"Tiles", dialogs.name);
    }
    // Closing a dialog stores nothing by itself.
    EXPECT_TRUE(queues->posted.empty());
    RecordingDialogs unused;
    // Without a list the call fails before the runner is reached, as the template id that is still
    // 0 shows.
    EXPECT_EQ(E_INVALIDARG, runMapCredentialsDialog(MapCredentialsDialog::TokenMissing, nullptr, services, unused));
    EXPECT_EQ(0u, unused.templateId);
}

} // namespace
} // namespace vm
