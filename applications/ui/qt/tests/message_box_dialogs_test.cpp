// The program's boxes: their buttons and answers, the first button's
// colour by kind, the height, the check box and the box a request picks.
#include "applications/ui/qt/message_box_dialogs.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

class MessageBoxDialogsTest : public ::testing::Test {
protected:
    // Qt widgets need an application object before the first one is constructed, so it is obtained
    // here and each test may build its boxes freely.
    void SetUp() override { (void)qtTestApplication(); }

    // Builds a request with the fields the choice box tests share. The text carries a tag on
    // purpose, since this box shows rich text, and the tests change single fields such as the
    // height afterwards.
    static MessageRequest choice(std::vector<std::u16string> buttons, std::uint32_t colour = 0x008286)
    {
        MessageRequest request;
        request.caption = u"Save Project";
        request.text = u"Currently opened project will be closed. <b>Save</b> it?";
        request.buttons = std::move(buttons);
        request.firstButtonColour = colour;
        return request;
    }

    // Runs the box modally and presses the button at `index` (-1: Escape)
    // from inside its loop.
    static std::int32_t press(MessageBoxDialog& box, int index, bool tick = false)
    {
        // exec() blocks, so the press has to be arranged beforehand. A queued call is delivered
        // once the event loop inside exec() runs; a direct call would click before the box had
        // started its loop, and exec() would then wait with nobody to answer it.
        QMetaObject::invokeMethod(
            &box,
            [&box, index, tick] {
                // The tick comes before the press because the press ends the box. Asking for a
                // tick on a box without a check box does nothing.
                if (tick && box.checkBox())
                    box.checkBox()->setChecked(true);
                // The sign is tested before the cast: -1 turned into std::size_t would become a
                // huge index.
                if (index < 0)
                    QTest::keyClick(&box, Qt::Key_Escape);
                else
                    box.buttons()[static_cast<std::size_t>(index)]->click();
            },
            Qt::QueuedConnection);
        return box.exec();
    }

    // A fixture member, so it outlives the boxes, which are locals of the test bodies and keep
    // working with it until they are destroyed.
    ManualTimerHost timers;
};

// The answer comes from the position of the button, not from its text: position 0 gives
// kAnswerYes, 1 kAnswerNo, 2 kAnswerCancel. Escape gives the same answer as position 2.
TEST_F(MessageBoxDialogsTest, ChoiceBoxAnswersByButtonPositionAndEscapeAsTheThird)
{
    struct Case {
        int index;
        std::int32_t answer;
    } cases[] = {{0, kAnswerYes}, {1, kAnswerNo}, {2, kAnswerCancel}, {-1, kAnswerCancel}};
    for (const Case& c : cases) {
        // Each case gets a box of its own, since a press finishes the box it is made on.
        ChoiceBoxDialog box(choice({u"&Yes", u"&No", u"&Cancel"}), nullptr, &timers);
        ASSERT_EQ(box.buttons().size(), 3u);
        EXPECT_EQ(box.buttons()[0]->text(), QStringLiteral("&Yes"));
        EXPECT_EQ(box.buttons()[2]->text(), QStringLiteral("&Cancel"));
        EXPECT_EQ(press(box, c.index), c.answer) << c.index;
        EXPECT_EQ(box.answer(), c.answer);
        EXPECT_FALSE(box.ticked());
    }
    // Closing a box with one button is the Escape answer too.
    ChoiceBoxDialog one(choice({u"&Close"}), nullptr, &timers);
    ASSERT_EQ(one.buttons().size(), 1u);
    // Escape does not stand for the only button here: position 0 would answer kAnswerYes, yet the
    // result is kAnswerCancel.
    EXPECT_EQ(press(one, -1), kAnswerCancel);
}

TEST_F(MessageBoxDialogsTest, FirstButtonShowsTheKindColourWithWhiteText)
{
    // These are 0xRRGGBB values, the order QColor::rgb() uses, so 0xDB0000 is a red. The notice
    // box's background further down has the opposite byte order.
    const std::uint32_t colours[] = {0x008286, 0xDB0000, 0x129D02};
    for (const std::uint32_t colour : colours) {
        ChoiceBoxDialog box(choice({u"&Retry", u"&Cancel"}, colour), nullptr, &timers);
        box.show();
        const QImage first = box.buttons()[0]->grab().toImage();
        // A point close to the corner shows the ground rather than the label. The mask drops the
        // alpha byte, which rgb() sets to 0xFF and the expected colour lacks.
        const QColor ground = first.pixelColor(3, 3);
        EXPECT_EQ(ground.rgb() & 0xFFFFFF, colour) << std::hex << colour;
        // Some pixel of the label is the white text.
        bool white = false;
        // Both loop conditions test the flag, so the scan stops at the first hit. Only a fully
        // white pixel counts; the blended edge pixels of smoothed text do not.
        for (int y = 0; y < first.height() && !white; ++y)
            for (int x = 0; x < first.width() && !white; ++x)
                white = (first.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
        EXPECT_TRUE(white) << std::hex << colour;
        // The second button keeps the box's own look.
        const QColor other = box.buttons()[1]->grab().toImage().pixelColor(3, 3);
        EXPECT_NE(other.rgb() & 0xFFFFFF, colour);
        box.hide();
    }
}

TEST_F(MessageBoxDialogsTest, ChoiceBoxHeightTextAndCheckBox)
{
    MessageRequest request = choice({u"&Yes", u"&No"});
    request.height = 180;
    request.checkLabel = u"Don't show again";
    ChoiceBoxDialog box(request, nullptr, &timers);
    EXPECT_EQ(box.height(), 180);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Save Project"));
    EXPECT_EQ(box.textLabel()->textFormat(), Qt::RichText);
    ASSERT_NE(box.checkBox(), nullptr);
    EXPECT_EQ(box.checkBox()->text(), QStringLiteral("Don't show again"));
    // Button 1 is the second one, hence kAnswerNo. The tick is still readable after the box has
    // closed, and it is kept although the answer was not yes.
    EXPECT_EQ(press(box, 1, true), kAnswerNo);
    EXPECT_TRUE(box.ticked());

    // Without a label no check box; a height of 0 is the usual one.
    ChoiceBoxDialog plain(choice({u"&Yes"}), nullptr, &timers);
    EXPECT_EQ(plain.checkBox(), nullptr);
    EXPECT_EQ(plain.height(), static_cast<int>(kChoiceBoxDefaultHeight));
    EXPECT_FALSE(plain.ticked());
}

TEST_F(MessageBoxDialogsTest, PlatformBoxTakesTheStyleButtonsAndTheirCodes)
{
    // For Escape the table has three outcomes: a style with a cancel button answers kAnswerCancel,
    // the lone OK answers kAnswerOk, and styles 0x2 and 0x4, which have neither, ignore the key.
    // The extra bits in 0x1 | 0x30 and 0x3 | 0x20 leave the buttons as listed.
    struct Case {
        std::uint32_t flags;
        std::vector<std::int32_t> codes;
        std::int32_t onEscape; // 0: Escape does not end the box
    } cases[] = {
        {0x0, {kAnswerOk}, kAnswerOk},
        {0x1 | 0x30, {kAnswerOk, kAnswerCancel}, kAnswerCancel},
        {0x2, {kAnswerAbort, kAnswerRetry, kAnswerIgnore}, 0},
        {0x3 | 0x20, {kAnswerYes, kAnswerNo, kAnswerCancel}, kAnswerCancel},
        {0x4, {kAnswerYes, kAnswerNo}, 0},
        {0x5, {kAnswerRetry, kAnswerCancel}, kAnswerCancel},
        {0x6, {kAnswerCancel, kAnswerTryAgain, kAnswerContinue}, kAnswerCancel},
    };
    for (const Case& c : cases) {
        // No button texts are set, so the buttons come from the flags alone.
        MessageRequest request;
        request.caption = u"Veldmark";
        request.text = u"<b>not markup</b>";
        request.flags = c.flags;
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            PlatformBoxDialog box(request, nullptr, &timers);
            ASSERT_EQ(box.buttons().size(), c.codes.size()) << c.flags;
            // The tags must appear literally here, whereas the choice box treats its text as rich.
            EXPECT_EQ(box.textLabel()->textFormat(), Qt::PlainText);
            EXPECT_EQ(press(box, static_cast<int>(i)), c.codes[i]) << c.flags << " " << i;
        }
        if (c.onEscape) {
            PlatformBoxDialog box(request, nullptr, &timers);
            EXPECT_EQ(press(box, -1), c.onEscape) << c.flags;
        } else {
            // Escape is ignored: the box stays until a button is pressed.
            PlatformBoxDialog box(request, nullptr, &timers);
            // Both steps sit in one queued call because exec() would not return after an ignored
            // Escape. keyClick delivers the key before it returns, so the visibility check already
            // sees its effect, and button 1 then ends the loop: kAnswerRetry for style 0x2,
            // kAnswerNo for 0x4.
            QMetaObject::invokeMethod(
                &box,
                [&box] {
                    QTest::keyClick(&box, Qt::Key_Escape);
                    EXPECT_TRUE(box.isVisible());
                    box.buttons()[1]->click();
                },
                Qt::QueuedConnection);
            EXPECT_EQ(box.exec(), c.codes[1]) << c.flags;
        }
    }
}

TEST_F(MessageBoxDialogsTest, NoticeBoxHasOneButtonOnItsGround)
{
    MessageRequest request;
    request.caption = u"Notice";
    request.text = u"Some text";
    request.notice = true;
    request.noticeButton = u"&Got it";
    request.noticeWidth = 200;
    request.noticeBackground = 0x332211; // 0xBBGGRR
    std::unique_ptr<MessageBoxDialog> box = makeMessageDialog(request, nullptr, &timers);
    ASSERT_EQ(box->objectName(), QStringLiteral("NoticeBox"));
    ASSERT_EQ(box->buttons().size(), 1u);
    EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("&Got it"));
    // The low byte of 0x332211 is red, so the expected colour is red 0x11, green 0x22, blue 0x33.
    // Swapping red and blue would fail here.
    EXPECT_EQ(box->palette().color(QPalette::Window), QColor(0x11, 0x22, 0x33));
    // The requested width counts quarters of the font's average character width. With an average
    // of 7 pixels, 200 gives 200 * 7 / 4 = 350; dividing first would round 7 / 4 down to 1 and
    // give 200.
    EXPECT_EQ(box->width(), 200 * box->fontMetrics().averageCharWidth() / 4);
    EXPECT_EQ(press(*box, 0), kAnswerOk);
    // A second box is needed for Escape. It answers kAnswerCancel, unlike the platform box with a
    // lone OK, where Escape counts as kAnswerOk.
    std::unique_ptr<MessageBoxDialog> again = makeMessageDialog(request, nullptr, &timers);
    EXPECT_EQ(press(*again, -1), kAnswerCancel);
}

TEST_F(MessageBoxDialogsTest, RequestPicksItsBox)
{
    // The same request is extended step by step, which shows the precedence: nothing set picks the
    // platform box, button texts pick the choice box, and the notice flag wins even though the
    // button texts are still there.
    MessageRequest request;
    EXPECT_EQ(makeMessageDialog(request, nullptr, &timers)->objectName(), QStringLiteral("PlatformBox"));
    request.buttons = {u"&Close"};
    EXPECT_EQ(makeMessageDialog(request, nullptr, &timers)->objectName(), QStringLiteral("ChoiceBox"));
    request.notice = true;
    EXPECT_EQ(makeMessageDialog(request, nullptr, &timers)->objectName(), QStringLiteral("NoticeBox"));
}

} // namespace
} // namespace vm
