// The message boxes over a headless context: the "Don't show again" key,
// remembered answers with their notification and "Show again", and the
// answers of the box kinds.
#include "applications/app/context/message_boxes.h"

#include "applications/app/context/ui_services.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// The standard services but a real notification centre.
struct NotifyingServices final : ShellService {
    HRESULT createNotificationCenter(INotificationCenter** out) override { return vm::createNotificationCenter(out); }
};

class MessageBoxTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        testing::TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices::of(services), &ui);
    }
    std::vector<std::u16string> notificationTexts()
    {
        (void)context->pumpApplication();
        std::vector<std::u16string> texts;
        auto* centre = static_cast<NotificationCenter*>(context->notificationCenter());
        for (std::uint64_t i = 0; centre && i < centre->entryCount(); ++i) {
            Holder<IString> title, message, button;
            if (SUCCEEDED(centre->entryTexts(i, title.put(), message.put(), button.put())))
                texts.push_back(std::u16string(stringText(title)) + u"|" + stringText(message) + u"|" +
                                (button ? stringText(button) : u""));
        }
        return texts;
    }

    NotifyingServices services;
    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
};

TEST(DontShowAgainKey, ReadsTheFirstBytesOfEachTextWithOneCounter)
{
    const struct {
        const char16_t* text;
        const char16_t* caption;
        const char16_t* key;
    } cases[] = {
        {u"Hi", u"Ok", u"DSTA-a016397682de1100a6b31f0128aeb9fc-Ok"},
        // Of Cyrillic texts only the low and high bytes of the first half
        // of the units are read.
        {u"Привет", u"Заголовок", u"DSTA-e04a4e56f2be33000606410398f46e8b-Заголовок"},
    };
    for (const auto& c : cases) {
        std::u16string key;
        ASSERT_EQ(dontShowAgainKey(c.text, c.caption, &key), S_OK);
        EXPECT_EQ(key, c.key);
    }
    // The counter runs on into the caption: moving a letter changes the key.
    std::u16string a, b;
    ASSERT_EQ(dontShowAgainKey(u"Hi", u"Ok", &a), S_OK);
    ASSERT_EQ(dontShowAgainKey(u"H", u"iOk", &b), S_OK);
    EXPECT_NE(a.substr(0, 37), b.substr(0, 37));

    std::u16string key;
    EXPECT_EQ(dontShowAgainKey(nullptr, u"c", &key), E_INVALIDARG);
    EXPECT_EQ(dontShowAgainKey(u"t", nullptr, &key), E_INVALIDARG);
    const std::u16string longCaption(1000, u'c');
    EXPECT_EQ(dontShowAgainKey(u"t", longCaption.c_str(), &key), E_INVALIDARG);
}

TEST_F(MessageBoxTest, RememberedAnswerIsReturnedUntilShownAgain)
{
    std::u16string key;
    ASSERT_EQ(dontShowAgainKey(u"Hi", u"Ok", &key), S_OK);

    // Ticked and answered: stored.
    ui.scriptAnswer(7 | kDontShowAgainTicked);
    EXPECT_EQ(showCheckMessageBox(context, u"Hi", u"Ok", 0, u"A", 0x123456, 0xFFFFFF, u"B", nullptr, true), 7);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].checkLabel, u"Don't show again");
    EXPECT_EQ(ui.messages()[0].colour, 0x123456u);
    EXPECT_EQ(readAppRegistrySubkeyInt(key.c_str(), u"answer"), 7);

    // Not shown again; the notification says so and offers "Show again".
    EXPECT_EQ(showCheckMessageBox(context, u"Hi", u"Ok", 0, u"A", 0, 0xFFFFFF, u"B", nullptr, true), 7);
    EXPECT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(notificationTexts(),
              std::vector<std::u16string>{u"Confirmation Dialog Not Shown|Ok: Hi dialog was not shown.|Show again"});
    Holder<ITask> action;
    ASSERT_EQ(createResetAnswerAction(action.put(), key.c_str()), S_OK);
    EXPECT_EQ(action->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(readAppRegistrySubkeyInt(key.c_str(), u"answer"), -1);

    // -1 is no answer: shown; a closed box is never remembered, nor an
    // answer without the tick.
    ui.scriptAnswer(2 | kDontShowAgainTicked);
    EXPECT_EQ(showCheckMessageBox(context, u"Hi", u"Ok", 0, u"A", 0, 0, u"B", nullptr, true), 2);
    ui.scriptAnswer(6);
    EXPECT_EQ(showCheckMessageBox(context, u"Hi", u"Ok", 0, u"A", 0, 0, u"B", nullptr, true), 6);
    EXPECT_EQ(ui.messages().size(), 3u);
    EXPECT_EQ(readAppRegistrySubkeyInt(key.c_str(), u"answer"), -1);

    // 0 is an answer.
    ASSERT_TRUE(writeAppRegistrySubkeyInt(key.c_str(), u"answer", 0));
    EXPECT_EQ(showCheckMessageBox(context, u"Hi", u"Ok", 0, u"A", 0, 0, u"B", nullptr, true), 0);
    EXPECT_EQ(ui.messages().size(), 3u);

    // Without the flag nothing is read or offered.
    EXPECT_EQ(showCheckMessageBox(context, u"Hi", u"Ok", 0, u"A", 0, 0, u"B", nullptr, false), 2);
    EXPECT_EQ(ui.messages().back().checkLabel, u"");
}

TEST_F(MessageBoxTest, KindsMapTheirAnswers)
{
    const struct {
        std::uint32_t kind;
        std::u16string buttons[3];
        std::uint32_t colour;
        std::int32_t onFirst, onSecond, onClosed;
    } kinds[] = {
        {0, {u"&Close", u"", u""}, 0x008286, 8, 8, 8},
        {1, {u"&Ok", u"", u"&Cancel"}, 0x008286, 1, 2, 2},
        {2, {u"&Retry", u"&Cancel", u"&Ignore"}, 0xDB0000, 4, 2, 5},
        {3, {u"&Yes", u"&No", u"&Cancel"}, 0x129D02, 6, 7, 2},
        {4, {u"&Yes", u"&No", u""}, 0x129D02, 6, 7, 2},
        {5, {u"&Retry", u"", u"&Cancel"}, 0xDB0000, 4, 2, 2},
        {6, {u"&Cancel", u"&Try", u"Co&ntinue"}, 0x008286, 2, 10, 11},
    };
    for (const auto& k : kinds) {
        const std::int32_t ends[] = {6, 7, 2};
        const std::int32_t expected[] = {k.onFirst, k.onSecond, k.onClosed};
        for (int i = 0; i < 3; ++i) {
            ui.scriptAnswer(ends[i]);
            EXPECT_EQ(showKindMessageBox(context, u"t", u"c", 240, false, 0, k.kind), expected[i])
                << "kind " << k.kind << " end " << ends[i];
        }
        const auto last = ui.messages().back();
        EXPECT_TRUE(last.choice);
        EXPECT_EQ(last.colour, k.colour) << k.kind;
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(last.buttons[b], k.buttons[b]) << "kind " << k.kind << " button " << b;
    }
    EXPECT_EQ(showKindMessageBox(context, u"t", u"c", 240, false, 0, 7), -1);

    // By string id, the text a template.
    const char16_t* name = u"Setup.bin";
    const MessageArgument argument{"newVersionFileName", static_cast<std::uint32_t>(TemplateValueType::WideText), name};
    EXPECT_EQ(showMessageBoxKind(context, 6145, 6144, kBoxClose, 160, 1, &argument), 8);
    EXPECT_EQ(ui.messages().back().title, u"Veldmark Auto Update");
    EXPECT_EQ(ui.messages().back().text, u"You have the latest version.");
    EXPECT_EQ(showMessageBoxKind(context, 6145, 6144, 9, 160), -1);
    ui.scriptAnswer(6);
    EXPECT_EQ(showCustomMessageBox(context, 6141, 6140, 0, 6142, 0x00B0F0, 0xFFFFFF, 6143, 0, false), 6);
    EXPECT_EQ(ui.messages().back().buttons[1], u"&No, thanks");
}

} // namespace
} // namespace vm
