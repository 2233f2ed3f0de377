// The model upload dialog's window against a recording dialog: the pages
// made from their values, the browser's events in their order and only
// once the switch is over, the buttons' commands and the ends, the tags
// box's rules, the redirect's count on the timer host, outside texts as
// plain text, and the avatar fetched only for an https address.
#include "applications/ui/qt/upload_model_dialog.h"

#include "applications/ui/qt/image_button.h"
#include "applications/ui/qt/message_overlay_window.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/ui/timer_host.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

// HRESULT_FROM_WIN32 puts the Win32 code in the low word under 0x8007, so 1168 (0x490) becomes
// 0x80070490. The tests expect it both for an element the page does not have and for an attribute
// the element does not offer.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(1168);

// Holds its own copy of the address, so a record can be compared long after the event that brought
// it is gone.
struct Recorded {
    std::uint32_t code;
    std::int64_t value;
    std::u16string address;
    // Compares all three fields, which lets a test compare whole vectors and so check the events'
    // number and order in one step.
    bool operator==(const Recorded&) const = default;
};

// Googletest finds this operator through the type's namespace, so it has to stay beside Recorded;
// without it a failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& out, const Recorded& r)
{
    // The hex setting stays on the stream and covers the value too, so command 10 would print as
    // 0xa. The closing std::dec keeps it from leaking into whatever is printed next.
    return out << std::hex << "{0x" << r.code << ", 0x" << r.value << ", " << toQString(r.address).toStdString() << "}"
               << std::dec;
}

class RecordingEvents final : public UploadDialogEvents {
public:
    HRESULT onDialogEvent(const UploadDialogEvent& event) override
    {
        // Recorded before react runs: whatever react sets off comes after this event in the list,
        // and the list stays in the order of arrival.
        events.push_back({event.code, event.value, event.address});
        if (react)
            react(event);
        return S_OK;
    }
    QJsonObject dumpState() const override { return {{QStringLiteral("state"), 4}}; }
    std::vector<Recorded> events;
    std::function<void(const UploadDialogEvent&)> react;
};

// Never answers by itself. It keeps the address and the callback of a fetch under the same index,
// so a test decides when an answer arrives, even after its page or window has gone.
class FakeFetcher final : public UploadAvatarFetcher {
public:
    void fetch(const std::string& address, Done done) override
    {
        addresses.push_back(address);
        answers.push_back(std::move(done));
    }
    std::vector<std::string> addresses;
    std::vector<Done> answers;
};

UploadPageValue text(const char16_t* t)
{
    UploadPageValue v;
    v.kind = UploadPageValue::Kind::Text;
    v.text = t;
    return v;
}
UploadPageValue number(std::uint32_t n)
{
    UploadPageValue v;
    v.kind = UploadPageValue::Kind::Number;
    v.number = n;
    return v;
}
UploadPageValue flag(bool f)
{
    UploadPageValue v;
    v.kind = UploadPageValue::Kind::Flag;
    v.flag = f;
    return v;
}

// A plain account's form: no user box, no password and no warning. Tests copy the map and change
// single keys. The tag limits here, 47 characters and 20 tags, are the ones the tags test counts
// against.
UploadPageValues formValues()
{
    return {{u"modelTitle", text(u"P")},
            {u"description", text(u"Created from 11 images.")},
            {u"tags", text(u"")},
            {u"userName", text(u"Ann")},
            {u"avatarURL", text(u"")},
            {u"maxTitleLength", number(48)},
            {u"maxDescLength", number(1024)},
            {u"maxTagLength", number(47)},
            {u"maxTagCount", number(20)},
            {u"width", number(600)},
            {u"showUserInfo", flag(false)},
            {u"isProAccount", flag(false)},
            {u"openInBrowser", flag(true)},
            {u"simplifyChecked", flag(true)},
            {u"publishedChecked", flag(false)}};
}

// The keyring flag becomes rememberAvailable, which decides both whether the remember box starts
// ticked and whether it can be changed.
UploadPageValues tokenValues(bool keyring)
{
    return {{u"token", text(u"")},
            {u"maxTokenLength", number(32)},
            {u"buttonText", text(u"&Next")},
            {u"rememberAvailable", flag(keyring)}};
}

// Gives a text for the first button only, so the plain message page has idYes and neither idNo nor
// idCancel.
UploadPageValues messageValues()
{
    return {{u"title", text(u"Upload Model Error")},
            {u"text", text(u"Unexpected Error")},
            {u"btn1", text(u"&Ok")},
            {u"backColor", number(0xFFFFFF)},
            {u"leftBtnColor", number(0x008286)},
            {u"width", number(600)},
            {u"maxHeight", number(400)}};
}

UploadPageValues redirectValues(std::uint32_t seconds)
{
    return {{u"title", text(u"Upload Model")},
            {u"text", text(u"You are not allowed to access this page.")},
            {u"timeToRedirect", number(seconds)},
            {u"width", number(600)}};
}

std::u16string pageAddress(std::uint32_t resource)
{
    return u"res://veldmark/" + toU16String(QString::number(resource));
}

// What a program page raises when it loads well: three events in this fixed order, each with value
// 0 and the page's own address.
std::vector<Recorded> shownEvents(std::uint32_t resource)
{
    const std::u16string address = pageAddress(resource);
    return {{kUploadEventNavigationComplete, 0, address},
            {kUploadEventPageLoaded, 0, address},
            {kUploadEventDocumentComplete, 0, address}};
}

// The point is in the button's own coordinates, 12 pixels in from its top left. Press and release
// both go to the same button, as a click needs.
void clickCorner(ImageButton* button)
{
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(12, 12));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(12, 12));
}

// Encodes a red square of the given side in memory, so the avatar test has bytes that really
// decode without a file on disk. The buffer writes straight into the returned array and must be
// open before save() is called.
QByteArray pngBytes(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The window is given pointers to the events, the timers and the fetcher, so it is declared last
// and destroyed first. TearDown ends it earlier still, while all of them are alive.
class UploadModelDialogTest : public ::testing::Test {
protected:
    // The application object has to exist before the first widget is made, and the place has to be
    // filled before the window's constructor takes it. The window is shown here because a child's
    // isVisible() is true only when its parents are visible too.
    void SetUp() override
    {
        (void)qtTestApplication();
        place_.timers = &timers_;
        place_.avatars = &fetcher_;
        window_ = std::make_unique<UploadModelDialog>(&events_, place_);
        window_->resize(800, 420);
        window_->show();
    }
    void TearDown() override { window_.reset(); }

    // Looks through all descendants by object name. The result is null both when no such element
    // exists and when it exists as another type. Showing a page replaces the elements, so tests
    // look them up again after each show.
    template <class T = QWidget>
    T* element(const char* id) const
    {
        return window_->findChild<T*>(QString::fromLatin1(id));
    }
    // Checks the result code and returns the text. A mismatch names the element and lets the test
    // go on.
    std::u16string read(const char16_t* id, const char16_t* attribute, HRESULT expected = S_OK)
    {
        std::u16string out;
        EXPECT_EQ(window_->readPageElement(id, attribute, &out), expected) << toQString(id).toStdString();
        return out;
    }
    // Shows a page, lets its waiting events out and forgets them, so a test sees only what happens
    // afterwards. The ASSERT leaves this helper alone, not the test that called it.
    void show(std::uint32_t resource, const UploadPageValues& values)
    {
        ASSERT_EQ(window_->showResourcePage(resource, values), S_OK);
        timers_.runZeroTimers();
        events_.events.clear();
    }

    ManualTimerHost timers_;
    RecordingEvents events_;
    FakeFetcher fetcher_;
    UploadWindowPlace place_;
    std::unique_ptr<UploadModelDialog> window_;
};

TEST_F(UploadModelDialogTest, EachPageRaisesTheBrowserEventsAfterTheSwitchIsOver)
{
    struct Case {
        std::uint32_t resource;
        UploadPageValues values;
        const char* element;
    };
    // Each page is paired with an element that the test looks for once the page is shown, before
    // any timer has run: the page is built at once and only its events wait.
    const Case cases[] = {{kUploadFormResource, formValues(), "idTitle"},
                          {kUploadApiTokenResource, tokenValues(true), "idToken"},
                          {kUploadNotAllowedResource, redirectValues(3), "idCounter"},
                          {kUploadMessageResource, messageValues(), "idYes"}};
    for (const Case& c : cases) {
        events_.events.clear();
        ASSERT_EQ(window_->showResourcePage(c.resource, c.values), S_OK) << c.resource;
        // The dialog finishes its switch before the page reports.
        EXPECT_TRUE(events_.events.empty()) << c.resource;
        EXPECT_EQ(std::u16string(window_->currentAddress()), pageAddress(c.resource));
        EXPECT_NE(element(c.element), nullptr) << c.resource;
        timers_.runZeroTimers();
        EXPECT_EQ(events_.events, shownEvents(c.resource)) << c.resource;
    }
    // An unknown resource is refused without side effects: no events follow, and the message page,
    // the last one of the loop, is still the one shown.
    events_.events.clear();
    EXPECT_EQ(window_->showResourcePage(999, {}), E_INVALIDARG);
    timers_.runZeroTimers();
    EXPECT_TRUE(events_.events.empty());
    EXPECT_EQ(window_->shownResource(), kUploadMessageResource);
}

TEST_F(UploadModelDialogTest, APageShownFromAnEventTakesTheOlderPagesEventsAway)
{
    // Shows the message page from inside the token page's first event, while that page still has
    // two events to raise.
    events_.react = [this](const UploadDialogEvent& event) {
        if (event.code == kUploadEventNavigationComplete && event.address == pageAddress(kUploadApiTokenResource))
            (void)window_->showResourcePage(kUploadMessageResource, messageValues());
    };
    ASSERT_EQ(window_->showResourcePage(kUploadApiTokenResource, tokenValues(true)), S_OK);
    timers_.runZeroTimers();
    // The second pass is for the page shown during the first one, so the test does not depend on
    // whether a pass also runs timers set while it is running.
    timers_.runZeroTimers();
    // Four records in all: the token page's first event, then the message page's three. The token
    // page's loaded and complete events must not turn up among them.
    std::vector<Recorded> expected{shownEvents(kUploadApiTokenResource)[0]};
    for (const Recorded& r : shownEvents(kUploadMessageResource))
        expected.push_back(r);
    EXPECT_EQ(events_.events, expected);

    // An ended window passes nothing more on.
    events_.events.clear();
    events_.react = nullptr;
    ASSERT_EQ(window_->showResourcePage(kUploadFormResource, formValues()), S_OK);
    // The window ends while the form's three events are still waiting for their timer; they have
    // to be dropped, and the result given here kept.
    window_->endDialog(0);
    timers_.runZeroTimers();
    EXPECT_TRUE(events_.events.empty());
    EXPECT_EQ(window_->result(), 0);
}

TEST_F(UploadModelDialogTest, ButtonsRaiseTheirCommandsAndCancelEndsTheWindow)
{
    struct Case {
        std::uint32_t resource;
        UploadPageValues values;
        const char* button;
        std::int64_t command;
    };
    // The reserved button is looked for on a form with the user box turned on, so this case needs
    // its own values.
    UploadPageValues withUser = formValues();
    withUser[u"showUserInfo"] = flag(true);
    UploadPageValues threeButtons = messageValues();
    threeButtons[u"btn2"] = text(u"&Cancel");
    threeButtons[u"btn3"] = text(u"Close");
    const Case cases[] = {
        {kUploadFormResource, formValues(), "idYes", 6},
        {kUploadFormResource, withUser, "idBtnReserved", kUploadButtonReserved},
        {kUploadApiTokenResource, tokenValues(true), "idYes", 6},
        {kUploadApiTokenResource, tokenValues(true), "idBtnReserved", kUploadButtonReserved},
        {kUploadMessageResource, threeButtons, "idYes", 6},
        {kUploadMessageResource, threeButtons, "idNo", 7},
    };
    // The button is looked up after show(), because each case makes a new page. The click needs no
    // timer: the command is expected as soon as click() returns, and comparing the whole list also
    // rules out a second event.
    for (const Case& c : cases) {
        show(c.resource, c.values);
        auto* button = element<QPushButton>(c.button);
        ASSERT_NE(button, nullptr) << c.button;
        button->click();
        EXPECT_EQ(events_.events, (std::vector<Recorded>{{kUploadEventButton, c.command, {}}})) << c.button;
        EXPECT_TRUE(window_->isVisible()) << "only the dialog ends the window on " << c.button;
    }
    // The message page shows only the buttons it was given texts for.
    show(kUploadMessageResource, messageValues());
    EXPECT_NE(element("idYes"), nullptr);
    EXPECT_EQ(element("idNo"), nullptr);
    EXPECT_EQ(element("idCancel"), nullptr);

    // Cancel differs from the other buttons: it raises command 2 and also ends the window with
    // result 2, without waiting for the dialog.
    for (const std::uint32_t resource : {kUploadFormResource, kUploadApiTokenResource}) {
        show(resource, resource == kUploadFormResource ? formValues() : tokenValues(true));
        element<QPushButton>("idCancel")->click();
        EXPECT_EQ(events_.events, (std::vector<Recorded>{{kUploadEventButton, 2, {}}})) << resource;
        EXPECT_FALSE(window_->isVisible());
        EXPECT_EQ(window_->result(), 2);
        // The same window serves the next round, so its result goes back to 0 and it is shown
        // again; otherwise the next check could pass on the old 2.
        window_->setResult(0);
        window_->show();
    }
    // The close button in the corner ends it the same way.
    show(kUploadApiTokenResource, tokenValues(true));
    ASSERT_NE(window_->closeButton(), nullptr);
    EXPECT_EQ(window_->closeButton()->objectName(), QStringLiteral("closeButton"));
    // The button's right edge lies 30 pixels inside the window's: with a button 24 wide in a
    // window 800 wide, x would be 800 - 24 - 30 = 746.
    EXPECT_EQ(window_->closeButton()->x(), window_->width() - window_->closeButton()->width() - 30);
    clickCorner(window_->closeButton());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->result(), 2);
}

TEST_F(UploadModelDialogTest, TheTokenPageMasksTheTokenAndTheKeyringDecidesRemember)
{
    show(kUploadApiTokenResource, tokenValues(true));
    auto* token = element<QLineEdit>("idToken");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->echoMode(), QLineEdit::Password);
    EXPECT_EQ(token->maxLength(), 32);
    EXPECT_EQ(element<QPushButton>("idYes")->text(), QStringLiteral("&Next"));
    auto* remember = element<QCheckBox>("idRemember");
    ASSERT_NE(remember, nullptr);
    EXPECT_TRUE(remember->isChecked());
    EXPECT_TRUE(remember->isEnabled());
    EXPECT_EQ(read(u"idRemember", u"checked"), u"1");
    // QLineEdit cuts what setText() gives it to its maximum length, so 40 characters become 32.
    // The masking affects the display only; readPageElement returns the real text.
    token->setText(QString(40, QLatin1Char('a')));
    EXPECT_EQ(read(u"idToken", u"value"), std::u16string(32, u'a'));

    // The same page without a keyring: the remember box is still there, but unticked and disabled,
    // with a tool tip that tells why, and it reads back as 0.
    show(kUploadApiTokenResource, tokenValues(false));
    remember = element<QCheckBox>("idRemember");
    EXPECT_FALSE(remember->isChecked());
    EXPECT_FALSE(remember->isEnabled());
    EXPECT_EQ(remember->toolTip(), QStringLiteral("No keyring is available to keep the token."));
    EXPECT_EQ(read(u"idRemember", u"checked"), u"0");

    // Missing elements and attributes.
    (void)read(u"idTitle", u"value", kNotFound);
    (void)read(u"idToken", u"checked", kNotFound);
    (void)read(u"idRemember", u"value", kNotFound);
    // Bad arguments have codes of their own, apart from kNotFound: E_POINTER for a null output and
    // E_INVALIDARG for a null element name.
    std::u16string out;
    EXPECT_EQ(window_->readPageElement(u"idToken", u"value", nullptr), E_POINTER);
    EXPECT_EQ(window_->readPageElement(nullptr, u"value", &out), E_INVALIDARG);
}

TEST_F(UploadModelDialogTest, TheFormShowsItsValuesAndReadsBack)
{
    UploadPageValues values = formValues();
    // With a limit of 10, "Created from 11 images." is shown as "Created fr": seven letters, the
    // blank and two more.
    values[u"maxDescLength"] = number(10);
    values[u"warning"] = text(u"Recommended, the estimated size exceeds the account limits");
    show(kUploadFormResource, values);
    EXPECT_EQ(read(u"idTitle", u"value"), u"P");
    EXPECT_EQ(element<QLineEdit>("idTitle")->maxLength(), 48);
    // The description is cut to its limit, shown and typed.
    EXPECT_EQ(read(u"idDescription", u"innerText"), u"Created fr");
    // QPlainTextEdit has no length limit of its own, so the cut from 13 characters to 10 has to
    // come from the dialog's reaction to the change.
    element<QPlainTextEdit>("idDescription")->setPlainText(QStringLiteral("0123456789ABC"));
    EXPECT_EQ(read(u"idDescription", u"innerText"), u"0123456789");
    EXPECT_EQ(read(u"idSimplify", u"checked"), u"1");
    EXPECT_EQ(read(u"idOpenAfterUpload", u"checked"), u"1");
    EXPECT_EQ(read(u"idPublish", u"checked"), u"0");
    EXPECT_EQ(element("idPassword"), nullptr);
    (void)read(u"idPassword", u"value", kNotFound);
    // A click in the middle of a check box turns it over: a box stretched
    // across the page would take clicks only near its left end.
    for (const char* name : {"idPublish", "idSimplify", "idOpenAfterUpload"}) {
        auto* box = element<QCheckBox>(name);
        ASSERT_NE(box, nullptr) << name;
        const bool before = box->isChecked();
        // Qt takes a click on a check box only over its mark and label, so the middle of the
        // widget responds only while the box is no wider than its content needs.
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        EXPECT_NE(box->isChecked(), before) << name;
        box->setChecked(before);
    }
    // No user box without showUserInfo.
    EXPECT_EQ(element("idUserName"), nullptr);
    auto* warning = element<QLabel>("idWarning");
    ASSERT_NE(warning, nullptr);
    // The page adds the parentheses; the value passed in has none.
    EXPECT_EQ(warning->text(), QStringLiteral("(Recommended, the estimated size exceeds the account limits)"));

    // The password field exists only for a pro account, and the warning label only when a warning
    // text is given. One page with both values changed checks the two rules.
    values[u"isProAccount"] = flag(true);
    values.erase(u"warning");
    show(kUploadFormResource, values);
    auto* password = element<QLineEdit>("idPassword");
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(read(u"idPassword", u"value"), u"");
    EXPECT_EQ(element("idWarning"), nullptr);
}

TEST_F(UploadModelDialogTest, TheTagsBoxIsRewrittenOnlyWhenSomethingWasCut)
{
    // Three characters over the limit of 47, while the list below has one tag over the limit of
    // 20.
    const QString fifty(50, QLatin1Char('l'));
    QStringList many;
    for (int i = 1; i <= 21; ++i)
        many.append(QStringLiteral("t%1").arg(i));
    struct Case {
        QString typed;
        QString shown;
    };
    // In the last case the semicolon and the commas all separate, the empty piece between the two
    // commas is dropped, and the 50 letters are cut to 47: x, the 47 letters and y, joined by
    // single blanks. The first case has four tags within the limits, so even its double blank
    // stays.
    const Case cases[] = {
        // Nothing cut: the box keeps the user's separators.
        {QStringLiteral("a,b;c  d"), QStringLiteral("a,b;c  d")},
        {many.mid(0, 20).join(QLatin1Char(',')), many.mid(0, 20).join(QLatin1Char(','))},
        // One tag too many, one too long: single blanks.
        {many.join(QStringLiteral(", ")), many.mid(0, 20).join(QLatin1Char(' '))},
        {QStringLiteral("x;") + fifty + QStringLiteral(",,y"),
         QStringLiteral("x ") + fifty.left(47) + QStringLiteral(" y")},
    };
    show(kUploadFormResource, formValues());
    auto* tags = element<QLineEdit>("idTags");
    ASSERT_NE(tags, nullptr);
    for (const Case& c : cases) {
        // On focus loss...
        tags->setText(c.typed);
        // sendEvent() delivers at once and does not take ownership, so the event can live on the
        // stack and the box needs no real focus.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(tags, &out);
        EXPECT_EQ(tags->text(), c.shown) << c.typed.toStdString();
        // ...and on key release.
        tags->setText(c.typed);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(tags, &release);
        EXPECT_EQ(tags->text(), c.shown) << c.typed.toStdString();
    }
    // A paste edits the text without a key.
    tags->clear();
    // No key release and no focus loss is sent here, so the cut to 20 tags has to come from the
    // text signals alone.
    tags->insert(many.join(QLatin1Char(' ')));
    Q_EMIT tags->textEdited(tags->text());
    EXPECT_EQ(tags->text(), many.mid(0, 20).join(QLatin1Char(' ')));
}

TEST_F(UploadModelDialogTest, OutsideTextsAreShownAsPlainText)
{
    UploadPageValues values = formValues();
    values[u"showUserInfo"] = flag(true);
    values[u"userName"] = text(u"<b>Ann</b><img src=\"file:///etc/passwd\">");
    show(kUploadFormResource, values);
    auto* name = element<QLabel>("idUserName");
    ASSERT_NE(name, nullptr);
    // A QLabel left at its default guesses the format and would render this name as rich text,
    // image included. The format is checked as well as the text, since text() returns the same
    // string either way.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QStringLiteral("<b>Ann</b><img src=\"file:///etc/passwd\">"));

    // The error page's message with the system's detail and a failed
    // address: the page's own line breaks break lines, nothing else is markup.
    UploadPageValues error = messageValues();
    // Two br tags and a raw newline go in and two line breaks come out: each tag becomes a break
    // and the raw newline adds none. The i, a and b tags stay as visible characters.
    error[u"text"] = text(u"Failed to display this page.<br /><br />\n<i>refused</i> <a href=\"x\">https://a/?<b></a>");
    show(kUploadMessageResource, error);
    auto* message = element<QLabel>("idText");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text(),
              QStringLiteral("Failed to display this page.\n\n<i>refused</i> <a href=\"x\">https://a/?<b></a>"));
    // Covers each label in the window, so a label added to this page later has to set plain text
    // too.
    for (QLabel* label : window_->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST_F(UploadModelDialogTest, TheAvatarIsFetchedOnlyOverHttpsAndShownOnlyWhenItDecodes)
{
    UploadPageValues values = formValues();
    values[u"showUserInfo"] = flag(true);
    // Each address misses by a different rule. The one starting with two slashes has no scheme,
    // and the httpsx one shows that beginning with the letters https is not enough. The list of
    // fetches is not cleared between rounds, so it must stay empty throughout.
    for (const char16_t* refused : {u"http://example.test/a.png", u"file:///etc/passwd", u"", u"//example.test/a.png",
                                    u"javascript:alert(1)", u"httpsx://example.test/a.png"}) {
        values[u"avatarURL"] = text(refused);
        show(kUploadFormResource, values);
        EXPECT_TRUE(fetcher_.addresses.empty()) << toQString(refused).toStdString();
        EXPECT_FALSE(element("idAvatar")->isVisible());
    }

    struct Answer {
        HRESULT result;
        QByteArray bytes;
        bool shown;
    };
    // The third answer carries a good picture with a failed result: the result decides first, and
    // the bytes are not shown.
    const Answer answers[] = {{S_OK, pngBytes(64), true},
                              {S_OK, QByteArray("<html>not a picture</html>"), false},
                              {E_FAIL, pngBytes(64), false},
                              {S_OK, QByteArray(), false}};
    for (const Answer& a : answers) {
        // Cleared in each round, so answer 0 belongs to the page just shown.
        fetcher_.addresses.clear();
        fetcher_.answers.clear();
        // The scheme is matched without regard to case, and the fetcher gets the address exactly
        // as written, capitals and query included.
        values[u"avatarURL"] = text(u"HTTPS://example.test/avatar.png?s=32");
        show(kUploadFormResource, values);
        ASSERT_EQ(fetcher_.addresses, std::vector<std::string>{"HTTPS://example.test/avatar.png?s=32"});
        auto* avatar = element<QLabel>("idAvatar");
        EXPECT_FALSE(avatar->isVisible());
        fetcher_.answers[0](a.result, a.bytes);
        EXPECT_EQ(avatar->isVisible(), a.shown);
        if (a.shown) {
            // The 64 pixel picture is scaled down to the avatar's 32 by 32.
            EXPECT_EQ(avatar->pixmap().size(), QSize(32, 32));
        }
    }

    // An answer for a page that has gone, or a window that has gone,
    // changes nothing.
    fetcher_.answers.clear();
    // Shown twice with the same address, so answer 0 belongs to the page that was replaced. Its
    // picture must not appear on the second page, although that page asks for the same one.
    show(kUploadFormResource, values);
    show(kUploadFormResource, values);
    ASSERT_EQ(fetcher_.answers.size(), 2u);
    fetcher_.answers[0](S_OK, pngBytes(8));
    EXPECT_FALSE(element("idAvatar")->isVisible());
    // The second answer arrives after its window is destroyed, so the callback has to notice this
    // before it touches a widget. TearDown's reset then finds an empty pointer and does nothing.
    window_.reset();
    fetcher_.answers[1](S_OK, pngBytes(8));
}

TEST_F(UploadModelDialogTest, TheRedirectCountsDownOnTheTimerHostThenCallsBack)
{
    show(kUploadNotAllowedResource, redirectValues(3));
    auto* counter = element<QLabel>("idCounter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->text(), QStringLiteral("3"));
    // The count moves on full seconds: still 3 after 999 ms, 2 at 1000 ms, and 0 at 3000 ms, when
    // the return call is raised.
    timers_.advance(999);
    EXPECT_EQ(counter->text(), QStringLiteral("3"));
    timers_.advance(1);
    EXPECT_EQ(counter->text(), QStringLiteral("2"));
    EXPECT_TRUE(events_.events.empty());
    timers_.advance(2000);
    EXPECT_EQ(counter->text(), QStringLiteral("0"));
    EXPECT_EQ(events_.events, (std::vector<Recorded>{{kUploadEventScriptCall, kUploadScriptCallReturn, {}}}));
    // The call is made once: five more seconds add no second event.
    timers_.advance(5000);
    EXPECT_EQ(events_.events.size(), 1u);

    // A page shown before the end stops the count.
    show(kUploadApiTokenResource, tokenValues(true));
    // The token page's own number of timers is the base line, so the checks hold whatever other
    // timers the window keeps: the count adds exactly one, and leaving the page removes it.
    const std::size_t withoutCount = timers_.activeTimers();
    show(kUploadNotAllowedResource, redirectValues(3));
    EXPECT_EQ(timers_.activeTimers(), withoutCount + 1);
    timers_.advance(1000);
    show(kUploadApiTokenResource, tokenValues(true));
    // Two seconds of the count were left when the page changed. Five seconds pass here, so a count
    // still running would have raised its call.
    timers_.advance(5000);
    EXPECT_TRUE(events_.events.empty());
    EXPECT_EQ(timers_.activeTimers(), withoutCount);
}

TEST_F(UploadModelDialogTest, AWebAddressFailsAsUnreachableAndProgramPagesShowAgain)
{
    // navigate() itself succeeds and sets the address at once; the failure comes later as an
    // event. A navigation error stands in place of the completed and loaded events, and the
    // document complete event still follows.
    ASSERT_EQ(window_->navigate(u"https://relay.example.test/logout.php"), S_OK);
    EXPECT_TRUE(events_.events.empty());
    EXPECT_EQ(std::u16string(window_->currentAddress()), u"https://relay.example.test/logout.php");
    timers_.runZeroTimers();
    EXPECT_EQ(events_.events,
              (std::vector<Recorded>{
                  {kUploadEventNavigationError, kUploadNoEngineStatus, u"https://relay.example.test/logout.php"},
                  {kUploadEventDocumentComplete, 0, u"https://relay.example.test/logout.php"}}));
    EXPECT_EQ(window_->navigate(nullptr), E_INVALIDARG);

    // A program page comes back with the values it was shown with; one
    // never shown cannot be made.
    EXPECT_EQ(window_->navigate(u"res://veldmark/393"), E_INVALIDARG);
    show(kUploadApiTokenResource, tokenValues(false));
    show(kUploadMessageResource, messageValues());
    ASSERT_EQ(window_->navigate(u"res://veldmark/393"), S_OK);
    timers_.runZeroTimers();
    EXPECT_EQ(events_.events, shownEvents(kUploadApiTokenResource));
    // The token page was last shown without a keyring and another page came after it, so a
    // disabled remember box proves that the old values were used again.
    EXPECT_FALSE(element<QCheckBox>("idRemember")->isEnabled());
}

TEST_F(UploadModelDialogTest, TheBandRunsTheWindowOfADialogUntilItEnds)
{
    QWidget main;
    main.resize(1000, 700);
    main.show();
    MessageOverlayWindow band(&timers_, &main);
    ModelUploadDialog dialog;
    // Where the window goes first is kept until it exists.
    ASSERT_EQ(dialog.navigateHtmlDialog(u"https://relay.example.test/login.php"), S_OK);
    QJsonObject dumped;
    QString address;
    // runUploadWindowInBand returns only when the window has ended, so this has to be set up
    // beforehand. It is a Qt timer, not one on timers_, and it fires inside the loop that the call
    // runs.
    QTimer::singleShot(0, [&] {
        auto* window = band.widget() ? band.widget()->findChild<UploadModelDialog*>() : nullptr;
        if (!window)
            return;
        // Taken while the window is alive and checked after the run, when it may be gone.
        dumped = window->dumpExtra();
        address = toQString(window->currentAddress());
        EXPECT_EQ(window->mainClientHeight(), 700);
        EXPECT_EQ(window->overlayHeight(), 300u);
        window->setOverlayHeight(240);
        EXPECT_EQ(window->overlayHeight(), 240u);
        // The corner button ends the window with 2, which becomes the return value of the whole
        // run.
        clickCorner(window->closeButton());
    });
    UploadWindowPlace place;
    place.mainWindow = &main;
    place.timers = &timers_;
    EXPECT_EQ(runUploadWindowInBand(band, dialog, 300, place), 2);
    EXPECT_FALSE(dialog.hasPendingAddress());
    EXPECT_EQ(address, QStringLiteral("https://relay.example.test/login.php"));
    for (const char* key : {"state", "previousState", "pageHeight", "zoom", "estimatedSize", "packageSize", "fitFlags",
                            "sizeLimit", "errorMessageId"})
        EXPECT_TRUE(dumped.contains(QLatin1String(key))) << key;
    // The dialog was only sent to a web address and has shown none of its own pages, so its state
    // is still the one for no page.
    EXPECT_EQ(dumped.value(QStringLiteral("state")).toInt(), kUploadPageNone);
    EXPECT_TRUE(main.isEnabled());
}

TEST_F(UploadModelDialogTest, AWindowAskedForWhileTheLastOneEndsShowsOnceItsLoopHasReturned)
{
    QWidget main;
    main.resize(1000, 700);
    main.show();
    MessageOverlayWindow band(&timers_, &main);
    UploadBandSetup setup;
    setup.band = [&band] { return &band; };
    setup.mainWindow = [&main] { return &main; };
    setup.timers = &timers_;
    auto host = std::make_shared<BandUploadWindowHost>(setup);
    auto dialog = std::make_shared<ModelUploadDialog>();
    dialog->setWindowHost(makeBandUploadWindowHost(host));

    // The first window ends, and before its loop has returned the upload
    // task's answer asks for the next one: it waits its turn.
    const UploadModelDialog* first = nullptr;
    // Starts as a failure, so the S_FALSE checked below can only come from the nested call.
    HRESULT nested = E_FAIL;
    std::vector<std::uint32_t> heights;
    QTimer turns;
    // An interval of 0 fires on each turn of the event loop, so the function below keeps looking
    // until a window is visible.
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        auto* shown = band.widget() ? band.widget()->findChild<UploadModelDialog*>() : nullptr;
        if (!shown || !shown->isVisible())
            return;
        // Reached only for a visible window: an ended one is hidden and no longer counts, which
        // leaves one entry per window, 300 and then 180.
        heights.push_back(band.overlay().targetHeight());
        if (!first) {
            first = shown;
            // The window ends first, then the host is asked for another while the outer run() is
            // still on the stack. That request returns S_FALSE at once, and the host still counts
            // as showing.
            shown->endDialog(0);
            nested = host->run(*dialog, 180);
            EXPECT_TRUE(host->showing());
        } else if (shown != first || heights.size() > 1) {
            // The second window may be made at the address the first one had, so comparing
            // pointers is not enough; a second recorded height settles it.
            shown->endDialog(2);
            turns.stop();
        }
    });
    turns.start();
    // Returns the first window's 0, not the second one's 2. Both heights are checked right after
    // this call, so the waiting window has been shown and ended before it returns.
    EXPECT_EQ(host->run(*dialog, 300), 0);
    EXPECT_EQ(nested, S_FALSE);
    EXPECT_EQ(heights, (std::vector<std::uint32_t>{300, 180}));
    EXPECT_FALSE(host->showing());
    EXPECT_TRUE(main.isEnabled());

    // Without a band or a main window there is nothing to show in.
    UploadBandSetup none;
    BandUploadWindowHost nowhere(none);
    EXPECT_EQ(nowhere.run(*dialog, 300), E_FAIL);
}

} // namespace
} // namespace vm
