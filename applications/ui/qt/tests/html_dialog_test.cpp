/*
 * Exercises an HTML dialog from loading pages to ending with a result: which addresses it may
 * load, what its anchors do, and how scripts and keys control it. Pages come from a temporary help
 * folder, from inline text or from the program's resources, and a refused or failed load must
 * leave the current page and address alone. A RecordingListener keeps the events that the
 * event-passing dialog sends, and a replaced process launcher keeps the command lines of links
 * meant for the desktop. Both lists grow as a test runs, so tests clear them or count from a known
 * state. The launcher and program folders are settings of the whole process, set up before each
 * test and put back after it.
 */
#include "applications/ui/qt/html_dialog.h"

#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/desktop_open.h"
#include "platform/file_system.h"
#include "platform/testing/program_folders.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QImage>
#include <QShortcut>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds PrintTo by looking in the namespace of the argument's type. Qt can be built
// inside a namespace of its own, and these macros open it, so the function sits beside QString
// either way.
QT_BEGIN_NAMESPACE
// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace vm {
namespace {

// The launcher hook is a plain function pointer that cannot carry state, so the list is shared by
// the whole process. SetUp empties it for each test.
std::vector<std::string>& launches()
{
    static std::vector<std::string> list;
    return list;
}

HRESULT recordLaunch(const char* const* argv, const char* workingDirectory)
{
    (void)workingDirectory;
    std::string line;
    // The argument list ends at a null pointer. The words are joined by single spaces, so "a" and
    // "b" are stored as "a b".
    for (const char* const* arg = argv; *arg; ++arg)
        line += std::string(line.empty() ? "" : " ") + *arg;
    launches().push_back(line);
    // Reports success without starting a process, so the dialog goes on as if the link had opened.
    return S_OK;
}

// A copy of what one event carried. Which of value and text is filled depends on the code; the
// other keeps 0 or an empty string.
struct PageEvent {
    std::uint32_t code;
    std::int32_t value;
    QString text;
};

class RecordingListener final : public PageEventListener {
public:
    // The record has no type of its own: the code decides what it points to, so each cast belongs
    // to its branch. For other codes the record is not touched.
    HRESULT onPageEvent(std::uint32_t code, void* record) override
    {
        PageEvent event{code, 0, {}};
        if (code == kPageEventClick) {
            const auto* click = static_cast<PageEventRecord*>(record);
            event.value = click->value;
            // The text is copied, so a test can still read it after the sender's record is gone.
            event.text = *click->element;
        } else if (code == kPageEventShown || code == kPageEventNavigated || code == kPageEventBeforeNavigate) {
            event.text = *static_cast<PageNavigationRecord*>(record)->address;
        } else if (code == kPageEventInvoke) {
            event.value = static_cast<PageInvokeRecord*>(record)->code;
        }
        events.push_back(event);
        // Only an invoke gets the answer a test has chosen. Other events get S_OK, so a test that
        // makes invokes fail does not disturb page loading.
        return code == kPageEventInvoke ? invokeAnswer : S_OK;
    }
    std::vector<std::uint32_t> codes() const
    {
        std::vector<std::uint32_t> out;
        for (const PageEvent& event : events)
            out.push_back(event.code);
        return out;
    }

    HRESULT invokeAnswer = S_OK;
    std::vector<PageEvent> events;
};

class HtmlDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        // A folder of this process's own: the tests of this suite run side
        // by side, and each removes its folder at the end.
        std::string pattern = (std::filesystem::temp_directory_path() / "html-dialog-XXXXXX").string();
        // The call fills in the X characters of the string itself, which gives the folder a name
        // that was free until now.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        vm::testing::pointProgramFoldersBelow(root_);
        std::filesystem::create_directories(root_ / "program" / "help");
        // From here on a web link is only written down, so no test opens a real browser.
        vm::testing::setProcessLauncher(recordLaunch);
        launches().clear();
    }
    void TearDown() override
    {
        // A null launcher takes the recorder out again, so it does not stay installed for code
        // that runs after this test.
        vm::testing::setProcessLauncher(nullptr);
        vm::testing::clearProgramFolders();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    QString fileUrl(const std::filesystem::path& path) const
    {
        // The path is appended as it stands, without escaping or tidying. That way ".." parts
        // reach the dialog intact, which the folder test needs.
        return QStringLiteral("file://") + QString::fromStdString(path.string());
    }
    void writeFile(const std::filesystem::path& path, const QByteArray& bytes) const
    {
        QFile file(QString::fromStdString(path.string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void writeImage(const std::filesystem::path& path) const
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
    }
    // Lays the page out, which is when the browser asks for its images.
    static void layOut(DHTMLDialog& dialog)
    {
        // The width decides where lines break, so the size is set before the layout is forced. The
        // two sizes asked for next are thrown away.
        dialog.resize(400, 300);
        (void)dialog.pageContentSize();
        (void)dialog.browser()->document()->documentLayout()->documentSize();
    }
    // Clicks the first anchor whose text is `label`.
    static void clickText(DHTMLDialog& dialog, const QString& label)
    {
        QTextBrowser* browser = dialog.browser();
        QTextCursor cursor = browser->document()->find(label);
        // The cursor is null if the label is not on the page. The check leaves only this helper,
        // not the test that called it.
        ASSERT_FALSE(cursor.isNull());
        // One character in, the position lies inside the link rather than on its edge, where a
        // click could miss it. Moving the cursor also drops the selection that find() made.
        cursor.setPosition(cursor.selectionStart() + 1);
        const QPoint at = browser->cursorRect(cursor).center();
        // cursorRect() is given in viewport coordinates, so the click goes to the viewport and not
        // to the browser around it.
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    std::filesystem::path root_;
};

TEST_F(HtmlDialogTest, HelpPagesLoadOnlyTheirOwnFolder)
{
    writeImage(root_ / "program" / "help" / "in.png");
    writeImage(root_ / "outside.png");
    // The page mixes three images: one beside it in the help folder, one outside that folder, and
    // one from the web. Only the first may load.
    const QString outside = fileUrl(root_ / "outside.png");
    const QString remote = QStringLiteral("http://127.0.0.1:9/remote.png");
    writeFile(root_ / "program" / "help" / "page.htm",
              (QStringLiteral("<html><body><p>Help</p><img src=\"in.png\"><img src=\"") + outside +
               QStringLiteral("\"><img src=\"") + remote + QStringLiteral("\"></body></html>"))
                  .toUtf8());
    writeFile(root_ / "secret.htm", "<p>secret</p>");

    DHTMLDialog dialog;
    const QString page = fileUrl(root_ / "program" / "help" / "page.htm");
    ASSERT_EQ(S_OK, dialog.navigate(page));
    // Loading the page is not enough to fill the list of refused addresses; that takes a layout.
    layOut(dialog);
    EXPECT_EQ(page, dialog.lastPageAddress());
    EXPECT_TRUE(dialog.browser()->toPlainText().contains(QStringLiteral("Help")));

    // The file beside the program and the web image were refused, the
    // help image was not.
    const QStringList& refused = dialog.browser()->refusedLoads();
    EXPECT_TRUE(refused.contains(outside)) << refused.join(u' ').toStdString();
    EXPECT_TRUE(refused.contains(remote)) << refused.join(u' ').toStdString();
    for (const QString& address : refused)
        EXPECT_FALSE(address.endsWith(QStringLiteral("help/in.png"))) << address.toStdString();
    // Refusing the web image must not pass it on to the desktop's browser either.
    EXPECT_TRUE(launches().empty());
    QTextDocument* document = dialog.browser()->document();
    // A resource may hold raw bytes or a finished image, so the refused file is checked in both
    // forms.
    const QVariant outsideImage = document->resource(QTextDocument::ImageResource, QUrl(outside));
    EXPECT_TRUE(outsideImage.toByteArray().isEmpty()) << outsideImage.typeName();
    EXPECT_FALSE(outsideImage.canConvert<QImage>() && !outsideImage.value<QImage>().isNull());
    EXPECT_TRUE(document->resource(QTextDocument::ImageResource, QUrl(remote)).toByteArray().isEmpty());
    // The relative name is resolved against the page, which is how the image in the help folder is
    // found.
    EXPECT_FALSE(document->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("in.png"))).isNull());

    // Pages outside the help folder are not shown; the page stays.
    for (const QString& address :
         {fileUrl(root_ / "secret.htm"), fileUrl(root_ / "program" / "help" / ".." / ".." / "secret.htm"),
          QStringLiteral("ftp://127.0.0.1/x.htm")})
        EXPECT_EQ(E_ACCESSDENIED, dialog.navigate(address)) << address.toStdString();
    // One refused address ran through help/../../, which begins with the help folder's path but
    // ends outside it. Comparing the start of the text would have let it pass.
    EXPECT_EQ(page, dialog.lastPageAddress());
    EXPECT_FALSE(dialog.browser()->toPlainText().contains(QStringLiteral("secret")));
    // A missing help file fails and leaves the page too.
    EXPECT_EQ(E_FAIL, dialog.navigate(fileUrl(root_ / "program" / "help" / "missing.htm")));
    EXPECT_EQ(page, dialog.lastPageAddress());
}

TEST_F(HtmlDialogTest, AnchorsClickElementsAndNeverNavigate)
{
    RecordingListener listener;
    TBEventPassingDHTMLDialog dialog(&listener);
    ASSERT_EQ(S_OK, loadInlinePage(&dialog,
                                   u"<p><a href=\"vm:click/idYes\">Agree</a></p><p><a href=\"vm:click/idNo\">Refuse</a>"
                                   u"</p><p><a href=\"http://127.0.0.1:9/site\">Site</a></p>"
                                   u"<p><a href=\"file:///etc/hostname\">Host</a></p>",
                                   nullptr));
    dialog.resize(400, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(QStringLiteral("vm:inline"), dialog.lastPageAddress());
    // Loading the page may already have sent events, so the list is emptied and the counts below
    // cover the clicks alone.
    listener.events.clear();

    clickText(dialog, QStringLiteral("Agree"));
    clickText(dialog, QStringLiteral("Refuse"));
    ASSERT_EQ(2u, listener.events.size());
    EXPECT_EQ(kPageEventClick, listener.events[0].code);
    EXPECT_EQ(kPageAnswerYes, listener.events[0].value);
    // The element is the part of the address after "vm:click/", and its name decides the answer
    // value.
    EXPECT_EQ(QStringLiteral("idYes"), listener.events[0].text);
    EXPECT_EQ(kPageAnswerNo, listener.events[1].value);
    // This dialog does not end on its own buttons, and nothing navigated.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(QStringLiteral("vm:inline"), dialog.lastPageAddress());
    // The browser's own source stays empty because the page was given as text; a followed link
    // would have set it.
    EXPECT_TRUE(dialog.browser()->source().isEmpty());

    // A web link goes to the desktop's browser; a file link is refused.
    clickText(dialog, QStringLiteral("Site"));
    clickText(dialog, QStringLiteral("Host"));
    // Two links were clicked but only one start was recorded, so the file link never reached the
    // launcher.
    ASSERT_EQ(1u, launches().size());
    // The recorded line begins with the command that opens the address, so the address is searched
    // for inside it.
    EXPECT_NE(launches()[0].find("http://127.0.0.1:9/site"), std::string::npos) << launches()[0];
    EXPECT_EQ(QStringLiteral("vm:inline"), dialog.lastPageAddress());
    EXPECT_TRUE(dialog.browser()->toPlainText().contains(QStringLiteral("Agree")));
    // Links that leave the page send nothing to the listener: the count is still that of the two
    // buttons.
    EXPECT_TRUE(listener.events.size() == 2u);
}

// A call anchor makes the scripting object's Invoke with its argument; it
// neither navigates nor ends the dialog by itself.
TEST_F(HtmlDialogTest, CallAnchorsInvokeWithTheirArgument)
{
    RecordingListener listener;
    TBEventPassingDHTMLDialog dialog(&listener);
    ASSERT_EQ(S_OK, loadInlinePage(&dialog,
                                   u"<p><a href=\"vm:call/0x2001/7\">Pick</a></p>"
                                   u"<p><a href=\"vm:call/0x2001/x\">Broken</a></p>",
                                   nullptr));
    dialog.resize(400, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    listener.events.clear();
    clickText(dialog, QStringLiteral("Pick"));
    clickText(dialog, QStringLiteral("Broken"));
    // Both anchors name the same code, 0x2001, but only the first gives a number as its argument.
    // The one ending in "x" sends no event at all.
    ASSERT_EQ(1u, listener.events.size());
    EXPECT_EQ(kPageEventInvoke, listener.events[0].code);
    EXPECT_EQ(0x2001, listener.events[0].value);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(QStringLiteral("vm:inline"), dialog.lastPageAddress());
}

TEST_F(HtmlDialogTest, ButtonsAndKeysEndTheDialogWithTheirValues)
{
    struct Case {
        const char16_t* id;
        int result;
    };
    // Each case needs a new dialog, since ending one hides it and fixes its result.
    for (const Case& c : {Case{u"idYes", 6}, Case{u"idNo", 7}, Case{u"idCancel", 2}}) {
        DHTMLDialog dialog;
        dialog.show();
        // Navigating to a click address has the same effect as pressing that element, so no page
        // has to be loaded first.
        ASSERT_EQ(S_OK, dialog.navigate(toQString(u"vm:click/") + toQString(c.id)));
        EXPECT_EQ(c.result, dialog.result());
        EXPECT_FALSE(dialog.isVisible());
    }
    DHTMLDialog enter;
    // Enter arrives as accept() and Escape as reject(). The dialog gives its own values, 6 and 2,
    // in place of QDialog's 1 and 0.
    enter.accept();
    EXPECT_EQ(6, enter.result());
    DHTMLDialog escape;
    escape.reject();
    EXPECT_EQ(2, escape.result());

    // The check box turns over; other ids end as in the base.
    DHTMLDialogCheck check(false);
    check.show();
    check.onElementClick(QStringLiteral("idCheck1"));
    EXPECT_TRUE(check.checked());
    check.onElementClick(QStringLiteral("idCheck1"));
    // Together with the first click this makes three, so the box goes on, off and on again. The
    // state can still be read after idNo has ended the dialog.
    check.onElementClick(QStringLiteral("idCheck1"));
    check.onElementClick(QStringLiteral("idNo"));
    EXPECT_TRUE(check.checked());
    EXPECT_EQ(7, check.result());

    // The passing dialog tells Enter and stays; Escape and idCancel end it.
    RecordingListener listener;
    TBEventPassingDHTMLDialog passing(&listener);
    passing.show();
    passing.accept();
    EXPECT_TRUE(passing.isVisible());
    passing.onElementClick(QStringLiteral("idBtnReserved"));
    // An id the dialog does not know sends nothing: the list below has one click event, and it
    // belongs to idBtnReserved.
    passing.onElementClick(QStringLiteral("somethingElse"));
    passing.reject();
    EXPECT_EQ((std::vector<std::uint32_t>{kPageEventOk, kPageEventClick, kPageEventCancel}), listener.codes());
    EXPECT_EQ(kPageReservedButtonValue, listener.events[1].value);
    EXPECT_EQ(2, passing.result());
    EXPECT_FALSE(passing.isVisible());
}

TEST_F(HtmlDialogTest, ReloadAndTheWindowsOpenKeysDoNothingInAPage)
{
    QWidget main;
    main.resize(500, 400);
    // The shortcuts add different amounts so that the sum shows which ones fired: 100 for Ctrl+S
    // and 1 for each of the others. A final 100 means Ctrl+S ran once and nothing else did.
    int fired = 0;
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_O), QKeySequence(Qt::CTRL | Qt::Key_N),
                                     QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_S)}) {
        auto* shortcut = new QShortcut(keys, &main);
        // The sequence is captured by value because the loop's list is gone by the time a shortcut
        // fires.
        QObject::connect(shortcut, &QShortcut::activated, &main,
                         [&fired, keys] { fired += keys == QKeySequence(Qt::CTRL | Qt::Key_S) ? 100 : 1; });
    }
    auto* dialog = new DHTMLDialog(&main);
    // Without this the dialog would be a window of its own, and the shortcuts of the main window
    // would not apply to keys pressed in it.
    dialog->setWindowFlags(Qt::Widget);
    ASSERT_EQ(S_OK, loadInlinePage(dialog, u"<p>page</p>", nullptr));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // Shortcuts are looked up from the widget with the focus, so the browser must have it before
    // the keys are sent.
    dialog->browser()->setFocus();
    QTest::keyClick(dialog->browser(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(dialog->browser(), Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(dialog->browser(), Qt::Key_F5);
    EXPECT_EQ(0, fired);
    EXPECT_EQ(QStringLiteral("vm:inline"), dialog->lastPageAddress());
    // Other shortcuts still reach the window.
    QTest::keyClick(dialog->browser(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(100, fired);
}

TEST_F(HtmlDialogTest, TheScriptingObjectCallsTheDialogNatively)
{
    auto dialog = std::make_unique<DHTMLDialog>();
    dialog->show();
    PageScriptingObject& object = dialog->scriptingObject();
    EXPECT_EQ(E_NOTIMPL, object.SetValue(1, QVariant(2)));
    EXPECT_EQ(static_cast<int>(E_NOTIMPL), object.GetValue(1, 2, 3).toInt());
    // Unknown codes are answered with the same error as a known code with an unusable argument,
    // such as the text "x" where the end value should be a number.
    EXPECT_EQ(E_INVALIDARG, object.Invoke(0x1003, QVariant(), QVariant()));
    EXPECT_EQ(E_INVALIDARG, object.Invoke(kPageInvokeEnd, QVariant(QStringLiteral("x")), QVariant()));
    EXPECT_EQ(E_NOTIMPL, callPageScript(dialog.get(), "OnOk", nullptr, 0, nullptr));

    // Navigate loads a page resource by name.
    EXPECT_EQ(S_OK, object.Invoke(kPageInvokeNavigate, QVariant(QStringLiteral("about.html")), QVariant()));
    StringHolder about;
    // The expected address is built from the resource name, so the test does not depend on how
    // such addresses are written.
    ASSERT_EQ(S_OK, resourcePageUrl({0, "about.html"}, about));
    EXPECT_EQ(toQString(stringText(about)), dialog->lastPageAddress());
    EXPECT_EQ(E_FAIL, object.Invoke(kPageInvokeNavigate, QVariant(QStringLiteral("none.html")), QVariant()));
    // The failed load leaves the earlier page's address in place.
    EXPECT_EQ(toQString(stringText(about)), dialog->lastPageAddress());

    EXPECT_EQ(S_OK, object.Invoke(kPageInvokeEnd, QVariant(6), QVariant()));
    EXPECT_EQ(6, dialog->result());

    // The confirmed end asks first and ends only on Yes.
    struct Presenter final : IMessagePresenter {
        // Keeps each question for the checks at the end and answers with whatever button is set at
        // that moment: 7 at first, 6 after the test changes it.
        MessageAnswer present(const MessageRequest& request) override
        {
            requests.push_back(request);
            MessageAnswer answer;
            answer.button = button;
            return answer;
        }
        std::int32_t button = 7;
        std::vector<MessageRequest> requests;
    } presenter;
    DHTMLDialog confirm;
    confirm.setConfirmPresenter(&presenter);
    confirm.show();
    PageScriptingObject& confirmObject = confirm.scriptingObject();
    // Declining is no error: the call still returns S_OK, and only the dialog staying open shows
    // that nothing was ended.
    EXPECT_EQ(S_OK, confirmObject.Invoke(kPageInvokeConfirmEnd, QVariant(2), QVariant(QStringLiteral("Leave?"))));
    EXPECT_TRUE(confirm.isVisible());
    presenter.button = 6;
    EXPECT_EQ(S_OK, confirmObject.Invoke(kPageInvokeConfirmEnd, QVariant(2), QVariant(QStringLiteral("Leave?"))));
    EXPECT_FALSE(confirm.isVisible());
    // The result is the 2 passed to Invoke, not the 6 that answered the question.
    EXPECT_EQ(2, confirm.result());
    ASSERT_EQ(2u, presenter.requests.size());
    EXPECT_EQ(u"Veldmark", presenter.requests[0].caption);
    EXPECT_EQ(u"Leave?", presenter.requests[0].text);
    // Only the low four bits are compared, so other bits in the flags may vary.
    EXPECT_EQ(4u, presenter.requests[0].flags & 0xF);

    // A script object that outlives its dialog answers E_FAIL.
    const std::shared_ptr<PageScriptingObject> kept = dialog->sharedScriptingObject();
    dialog.reset();
    EXPECT_EQ(E_FAIL, kept->SetValue(1, QVariant()));
    EXPECT_EQ(static_cast<int>(E_FAIL), kept->GetValue(0, 0, 0).toInt());
    EXPECT_EQ(E_FAIL, kept->Invoke(kPageInvokeEnd, QVariant(6), QVariant()));

    // A failing listener stops the invoke.
    RecordingListener listener;
    // The event-passing dialog asks its listener before acting on an invoke. E_ABORT comes back to
    // the caller unchanged, and the end that was asked for does not happen.
    listener.invokeAnswer = E_ABORT;
    TBEventPassingDHTMLDialog passing(&listener);
    passing.show();
    EXPECT_EQ(E_ABORT, passing.scriptingObject().Invoke(kPageInvokeEnd, QVariant(6), QVariant()));
    EXPECT_TRUE(passing.isVisible());
    ASSERT_EQ(1u, listener.events.size());
    EXPECT_EQ(kPageInvokeEnd, listener.events[0].value);
}

TEST_F(HtmlDialogTest, PagesAreMeasuredFromTheirDocument)
{
    QWidget main;
    // The main window's height sets the upper limit used below: 500 - 100 = 400.
    main.resize(800, 500);
    DHTMLDialog dialog(&main);
    dialog.resize(300, 200);
    ASSERT_EQ(S_OK, loadInlinePage(&dialog, u"<p>one</p>", nullptr));
    const qreal one = dialog.pageContentSize().height();
    ASSERT_EQ(S_OK, loadInlinePage(&dialog, u"<p>one</p><p>two</p><p>three</p><p>four</p>", nullptr));
    const qreal four = dialog.pageContentSize().height();
    EXPECT_GT(one, 0);
    // Heights depend on the fonts installed, so they are compared with each other and not with
    // fixed numbers.
    EXPECT_GT(four, one * 2);
    // The extra pixel allows for rounding, as the page is measured in fractions and the viewport
    // in whole pixels.
    EXPECT_LE(dialog.pageContentSize().width(), dialog.browser()->viewport()->width() + 1);

    // Zoom scales the text, so the page grows.
    ASSERT_EQ(S_OK, setPageZoom(&dialog, 200));
    EXPECT_GT(dialog.pageContentSize().height(), four * 1.5);
    // A zoom of 0 is turned down and the 200 set before stays in force.
    EXPECT_EQ(E_INVALIDARG, setPageZoom(&dialog, 0));
    EXPECT_EQ(200, dialog.pageZoom());

    // The reported height: at least 30, at most the main window less 100.
    PageScriptingObject& object = dialog.scriptingObject();
    // The two limits act differently: 29 is an error and leaves the height at 200, while 1000
    // succeeds and is cut down to 400.
    EXPECT_EQ(E_INVALIDARG, object.Invoke(kPageInvokeHeight, QVariant(29), QVariant()));
    EXPECT_EQ(200, dialog.height());
    EXPECT_EQ(S_OK, object.Invoke(kPageInvokeHeight, QVariant(250), QVariant()));
    EXPECT_EQ(250, dialog.height());
    EXPECT_EQ(S_OK, object.Invoke(kPageInvokeHeight, QVariant(1000), QVariant()));
    EXPECT_EQ(400, dialog.height());
    // Reporting a height leaves the width alone.
    EXPECT_EQ(300, dialog.width());

    // A page sizes the dialog to its document, within the same limits.
    ASSERT_EQ(S_OK, setPageZoom(&dialog, 100));
    ASSERT_EQ(S_OK, loadInlinePage(&dialog, u"<p>one</p><p>two</p><p>three</p>", nullptr));
    ASSERT_EQ(S_OK, dialog.sizeToPage());
    const int fitted = dialog.height();
    EXPECT_GE(fitted, kPageMinimumHeight);
    EXPECT_LT(fitted, 400);
    // The fitted height covers the whole text; the cast drops the fraction so that rounding cannot
    // fail the check.
    EXPECT_GE(fitted, static_cast<int>(dialog.pageContentSize().height()));
    std::u16string tall;
    // Two hundred lines are far more than 400 pixels can show, so the upper limit has to decide.
    for (int i = 0; i < 200; ++i)
        tall += u"<p>line</p>";
    ASSERT_EQ(S_OK, loadInlinePage(&dialog, tall.c_str(), nullptr));
    ASSERT_EQ(S_OK, dialog.sizeToPage());
    EXPECT_EQ(400, dialog.height());
}

TEST_F(HtmlDialogTest, ResourcePagesExpandIntoTheDialog)
{
    RecordingListener listener;
    TBEventPassingDHTMLDialog dialog(&listener);
    // This resource is named by its number with a null name. Elsewhere the number is 0 and the
    // name is given, as with missing.html.
    EXPECT_TRUE(loadResourcePage(&dialog, {1, nullptr}));
    StringHolder address;
    ASSERT_EQ(S_OK, resourcePageUrl({1, nullptr}, address));
    EXPECT_EQ(toQString(stringText(address)), dialog.lastPageAddress());
    // The page's variable is unknown here, so it shows as stored.
    EXPECT_TRUE(dialog.browser()->toPlainText().contains(QStringLiteral("$(product)")));
    // The last element is read next, which is not allowed on an empty list, so the test stops here
    // if nothing was sent.
    ASSERT_FALSE(listener.events.empty());
    // The shown event comes last and carries the address of the page that was loaded.
    EXPECT_EQ(kPageEventShown, listener.events.back().code);
    EXPECT_EQ(dialog.lastPageAddress(), listener.events.back().text);

    // A missing page leaves the dialog as it was.
    listener.events.clear();
    EXPECT_FALSE(loadResourcePage(&dialog, {0, "missing.html"}));
    // Both ways of naming a page fail here, and neither sends an event: a listener is not told of
    // a load that never began.
    EXPECT_EQ(E_FAIL, expandHtmlTemplate(&dialog, {4242, nullptr}, nullptr, 0, nullptr));
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(toQString(stringText(address)), dialog.lastPageAddress());

    // The resource's address navigates too; blank empties the page.
    EXPECT_EQ(S_OK, dialog.navigate(toQString(stringText(address))));
    EXPECT_EQ(S_OK, dialog.navigate(QStringLiteral("about:blank")));
    EXPECT_TRUE(dialog.browser()->toPlainText().isEmpty());
    EXPECT_EQ(QStringLiteral("about:blank"), dialog.lastPageAddress());
    // Each navigation that succeeds sends the same three events in this order. Two of them since
    // the list was cleared make six, and the blank page counts like any other.
    EXPECT_EQ((std::vector<std::uint32_t>{kPageEventBeforeNavigate, kPageEventNavigated, kPageEventShown,
                                          kPageEventBeforeNavigate, kPageEventNavigated, kPageEventShown}),
              listener.codes());
}

} // namespace
} // namespace vm
