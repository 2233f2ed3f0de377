// "Reset settings" of a panel: the confirmation, and the command that puts
// the panel's keys back to their defaults with Undo and Redo.
#include "applications/app/settings/reset_settings_command.h"

#include "applications/app/settings/tests/panel_test_support.h"
#include "applications/app/settings/tests/text_expect.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vm {
namespace {

// A key with a central default, and its default.
constexpr char16_t kDefaultedKey[] = u"MvsNormalMaxVetrexCountInModel";
// Has to equal the central default for kDefaultedKey; if that default changes, this number must
// follow.
constexpr std::uint32_t kDefaultedValue = 10000000;

// Prepares one key for each outcome of a reset: one with a default, one without, one that was
// never stored, and a secret. A further stored key stays outside the key set and must come through
// every test unchanged.
class ResetSettingsTest : public testing::PanelContextTest {
protected:
    void SetUp() override
    {
        testing::PanelContextTest::SetUp();
        ASSERT_EQ(S_OK, createStringSet(keys.put()));
        for (const char16_t* key : {kDefaultedKey, u"noDefault", u"neverStored", u"appPassword"})
            ASSERT_EQ(S_OK, keys->Add(key));
        // Differs from the default, so that the reset has something to change and to announce.
        ASSERT_EQ(S_OK, panelStore->SetUInt32(kDefaultedKey, 5));
        ASSERT_EQ(S_OK, panelStore->SetString(u"noDefault", u"mine"));
        ASSERT_EQ(S_OK, panelStore->SetString(u"appPassword", u"hunter2"));
        ASSERT_EQ(S_OK, panelStore->SetInt32(u"notInPanel", 3));
    }
    std::vector<std::u16string> sortedAnnouncements()
    {
        auto list = announced();
        // Sorted so that the tests depend on which keys are announced and not on the order.
        std::sort(list.begin(), list.end());
        return list;
    }
    // The state before a reset, and again after Undo: Undo must bring back removed keys and the
    // secret, and must not create neverStored.
    void expectUserValues()
    {
        EXPECT_EQ(5u, panelStore->GetUInt32(kDefaultedKey, 0));
        EXPECT_TEXT(u"mine", panelStore->GetString(u"noDefault", nullptr));
        EXPECT_TEXT(u"hunter2", panelStore->GetString(u"appPassword", nullptr));
        EXPECT_FALSE(panelStore->Contains(u"neverStored"));
        EXPECT_EQ(3, panelStore->GetInt32(u"notInPanel", 0));
    }
    void expectResetValues()
    {
        // The fallback is 0, so reading the default here shows that it was written to the panel's
        // store and the key was not just removed.
        EXPECT_EQ(kDefaultedValue, panelStore->GetUInt32(kDefaultedKey, 0));
        EXPECT_FALSE(panelStore->Contains(u"noDefault")) << "a key without a default goes";
        EXPECT_FALSE(panelStore->Contains(u"appPassword")) << "a reset covers secrets too";
        EXPECT_FALSE(panelStore->Contains(u"neverStored"));
        EXPECT_EQ(3, panelStore->GetInt32(u"notInPanel", 0));
    }

    Holder<IStringSet> keys;
};

TEST_F(ResetSettingsTest, ResetsToDefaultsAndUndoRedoSwapTheValues)
{
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createResetSettingsCommand(command.put(), appServices, keys.get(), panelStore.get()));
    StringHolder name;
    ASSERT_EQ(S_OK, command->GetName(name.put()));
    EXPECT_TEXT(u"Reset Settings", stringText(name));

    // In sorted order, where capitals come before small letters. The key neverStored is missing
    // because resetting it changes nothing.
    const std::vector<std::u16string> resetKeys{u"panel:MvsNormalMaxVetrexCountInModel", u"panel:appPassword",
                                                u"panel:noDefault"};
    ASSERT_EQ(S_OK, command->Execute());
    expectResetValues();
    EXPECT_EQ(resetKeys, sortedAnnouncements());

    ASSERT_EQ(S_OK, command->Undo());
    expectUserValues();
    EXPECT_EQ(resetKeys, sortedAnnouncements());

    // The key set is gone after Execute: a key stored meanwhile is not
    // part of the reset.
    ASSERT_EQ(S_OK, panelStore->SetString(u"neverStored", u"late"));
    // Redo works from what Execute captured, so it repeats the same three changes and leaves the
    // late neverStored alone.
    ASSERT_EQ(S_OK, command->Redo());
    EXPECT_EQ(kDefaultedValue, panelStore->GetUInt32(kDefaultedKey, 0));
    EXPECT_FALSE(panelStore->Contains(u"noDefault"));
    EXPECT_TEXT(u"late", panelStore->GetString(u"neverStored", nullptr));
    // Removed by hand, since Undo does not touch this key and expectUserValues requires it to be
    // absent.
    ASSERT_EQ(S_OK, panelStore->Remove(u"neverStored"));
    ASSERT_EQ(S_OK, command->Undo());
    expectUserValues();
}

// A listener can supply a default for a key that has none, and the reset then stores that value
// where it would otherwise remove the key.
TEST_F(ResetSettingsTest, ListenersMayAdjustTheDefault)
{
    class Adjuster final : public ComObject<Adjuster, IAppEventListener> {
    public:
        HRESULT onAppEvent(std::uint32_t code, void* data) override
        {
            auto* query = static_cast<DefaultValueQuery*>(data);
            // The event code is compared first, because the data may be read as a default query
            // only for this event.
            if (code == kAppEventDefaultValueAsked && std::u16string_view(query->key) == u"noDefault") {
                (void)query->value->setInt32(42);
                // Marks the query as answered, so that the 42 counts as a default.
                query->found = 1;
            }
            return S_OK;
        }
    };
    Holder<Adjuster> adjuster(new Adjuster);
    // The fixture removes only its own recorder, so this test takes its listener off again at the
    // end.
    ASSERT_EQ(S_OK, context->addAppEventListener(adjuster.get()));
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createResetSettingsCommand(command.put(), appServices, keys.get(), panelStore.get()));
    ASSERT_EQ(S_OK, command->Execute());
    // The key held the text "mine" before, so the reset also replaces a string with a number.
    EXPECT_EQ(42, panelStore->GetInt32(u"noDefault", 0));
    (void)context->removeAppEventListener(adjuster.get());
}

TEST_F(ResetSettingsTest, PanelWithNoStoredKeyChangesNothing)
{
    Holder<IStringSet> absent;
    ASSERT_EQ(S_OK, createStringSet(absent.put()));
    ASSERT_EQ(S_OK, absent->Add(u"neverStored"));
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createResetSettingsCommand(command.put(), appServices, absent.get(), panelStore.get()));
    // With nothing to reset, Execute and Undo still report success, and no change is announced.
    ASSERT_EQ(S_OK, command->Execute());
    ASSERT_EQ(S_OK, command->Undo());
    expectUserValues();
    EXPECT_TRUE(announced().empty());

    // A missing key set and a missing store are each refused when the command is created, not
    // later when it runs.
    EXPECT_EQ(E_INVALIDARG, createResetSettingsCommand(command.put(), appServices, nullptr, panelStore.get()));
    EXPECT_EQ(E_INVALIDARG, createResetSettingsCommand(command.put(), appServices, keys.get(), nullptr));
}

TEST_F(ResetSettingsTest, ConfirmationSubmitsTheResetOnYesOnly)
{
    // The answers are the Windows message box codes, 7 for No and 6 for Yes. The No case has to
    // come first, because the Yes case resets the store for good and the next round would no
    // longer find the user's values. A null panel name is shown as "panel settings".
    const struct {
        std::int32_t answer;
        const char16_t* panelName;
        const char16_t* text;
        bool resets;
    } cases[] = {
        {7, u"Alignment Settings", u"Are you sure you want to reset Alignment Settings to default values?", false},
        {6, nullptr, u"Are you sure you want to reset panel settings to default values?", true},
    };
    for (const auto& c : cases) {
        // The answer is queued before Invoke, since the question is asked and answered within that
        // call.
        ui.scriptAnswer(c.answer);
        Holder<ITask> task;
        ASSERT_EQ(S_OK, createPanelResetTask(task.put(), appServices, keys.get(), panelStore.get(), c.panelName));
        // Declining is not an error: the task answers S_FALSE, which still counts as success.
        ASSERT_EQ(c.resets ? S_OK : S_FALSE, task->Invoke(0, nullptr));
        const auto messages = ui.messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(u"Reset Panel Settings", messages.back().title);
        EXPECT_EQ(c.text, messages.back().text);
        // The command runs later, on the main queue.
        expectUserValues();
        (void)context->pumpApplication();
        // Only now has the queue run, so a confirmed reset is visible here, while a declined one
        // must have left nothing waiting in it.
        if (c.resets)
            expectResetValues();
        else
            expectUserValues();
    }
}

} // namespace
} // namespace vm
