/*
 * Drives a help view through its application events and child widgets, with a temporary folder
 * tree in place of the program's own folders. Tests push pages in through request() and search
 * answers through complete(), then read the outcome from the page text, the location and the dump.
 * A search typed into the box comes out through a callback that only stores it in posted_, so the
 * test itself plays the search engine. The folders must exist before the widget is built, and the
 * widget must go before they are removed.
 */
#include "applications/ui/qt/help_view_widget.h"

#include "applications/app/help/help_search_request.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/testing/program_folders.h"

#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

class HelpViewWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        std::string pattern = (std::filesystem::temp_directory_path() / "help-view-XXXXXX").string();
        // mkdtemp rewrites the X characters in place, so the pattern has to be a writable string
        // and root_ can be set only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        vm::testing::pointProgramFoldersBelow(root_);
        std::filesystem::create_directories(root_ / "program" / "help" / "tools");
        writeFile(root_ / "program" / "help" / "tools" / "clipbox.htm",
                  "<html><body><p>Clipping box</p></body></html>");
        // The start page is on disk before the widget is built, because the first test expects to
        // see it without requesting anything.
        writeFile(root_ / "program" / "help" / "start.htm", "<html><body><p>Start</p></body></html>");
        writeFile(root_ / "secret.htm", "<p>secret</p>");
        // The callback answers S_OK at once and starts nothing; results arrive only when a test
        // calls complete().
        widget_ = std::make_unique<HelpViewWidget>(nullptr, nullptr,
                                                   [this](const std::u16string& text, std::int32_t page) {
                                                       posted_.emplace_back(text, page);
                                                       return S_OK;
                                                   });
        widget_->resize(500, 400);
        widget_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_.get()));
    }
    void TearDown() override
    {
        widget_.reset();
        vm::testing::clearProgramFolders();
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void writeFile(const std::filesystem::path& path, const QByteArray& bytes) const
    {
        QFile file(QString::fromStdString(path.string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void request(const char16_t* page)
    {
        // The record lives on this stack frame, so the pointer handed over is good only for the
        // length of the call.
        HelpPageRequest data;
        data.page = page;
        widget_->view().onAppEvent(kAppEventOpenHelpPage, &data);
    }
    void complete(const std::string& xml, HRESULT result)
    {
        std::u16string units;
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9
        // becomes 0x00E9, not 0xFFE9.
        for (char c : xml)
            units.push_back(static_cast<unsigned char>(c));
        StringHolder text;
        ASSERT_EQ(S_OK, setString(text, units.c_str()));
        // An empty string is sent as a null text, the form a failed search takes here. Otherwise
        // the event borrows the text from the holder above, which outlives the call.
        HelpSearchEvent event{xml.empty() ? nullptr : text.get(), result};
        widget_->view().onAppEvent(kAppEventHelpSearchComplete, &event);
    }
    QString pageText() const { return widget_->dialog()->browser()->toPlainText(); }
    template <class T>
    T* child(const char* name) const
    {
        // Gives null when no child has both this type and this name, so callers check the pointer
        // before use.
        return widget_->findChild<T*>(QString::fromLatin1(name));
    }

    std::filesystem::path root_;
    std::vector<std::pair<std::u16string, std::int32_t>> posted_;
    std::unique_ptr<HelpViewWidget> widget_;
};

TEST_F(HelpViewWidgetTest, OpensRequestedPagesInsideTheHelpFolderAndNamesAMissingOne)
{
    // The start page at first.
    EXPECT_TRUE(widget_->dialog()->lastPageAddress().endsWith(QStringLiteral("/help/start.htm")));
    EXPECT_TRUE(pageText().contains(QStringLiteral("Start")));

    request(u"./tools/clipbox.htm");
    // The location drops the leading "./" of the request.
    EXPECT_EQ(widget_->location(), u"tools/clipbox.htm");
    EXPECT_TRUE(widget_->dialog()->lastPageAddress().endsWith(QStringLiteral("/help/tools/clipbox.htm")));
    EXPECT_TRUE(pageText().contains(QStringLiteral("Clipping box")));

    // Refused: the page and the location stay.
    for (const char16_t* outside : {u"./../secret.htm", u"./tools/../../secret.htm", u"./file:///etc/passwd"}) {
        request(outside);
        EXPECT_TRUE(pageText().contains(QStringLiteral("Clipping box"))) << toQString(outside).toStdString();
        EXPECT_EQ(widget_->location(), u"tools/clipbox.htm");
    }

    request(u"./tools/missing.htm");
    // A missing page differs from a refused one: its message replaces the page text, while a
    // refusal leaves the old text standing. The location stays in both cases.
    EXPECT_EQ(widget_->location(), u"tools/clipbox.htm");
    EXPECT_TRUE(pageText().contains(QStringLiteral("The help page could not be found.")));
    EXPECT_EQ(widget_->dump()[QStringLiteral("location")].toString(), QStringLiteral("tools/clipbox.htm"));
}

TEST_F(HelpViewWidgetTest, SearchShowsPlainResultsPagesOnAndOpensOnlyHelpPages)
{
    auto* box = child<QLineEdit>("helpSearchBox");
    auto* next = child<QPushButton>("helpSearchNext");
    auto* list = child<QListWidget>("helpSearchResults");
    auto* message = child<QLabel>("helpSearchMessage");
    ASSERT_TRUE(box && next && list && message);

    // Results nobody here asked for are not taken.
    const auto entry = [](const std::string& file, const std::string& title) {
        return "<entry>\n<file>" + file + "</file>\n<title>" + title + "</title>\n<extract>x</extract>\n" +
               "<highlight>x</highlight>\n</entry>\n";
    };
    // The escaped title decodes to the literal characters <b>Clip</b>, which the list must show as
    // they are. With the outside entry and the eight below, the answer holds ten results.
    std::string full = "<searchResult>\n" + entry("\\tools/clipbox.htm", "&lt;b&gt;Clip&lt;/b&gt;") +
                       entry("../secret.htm", "Outside");
    for (int i = 0; i < 8; ++i)
        full += entry("start.htm", "Start " + std::to_string(i));
    full += "</searchResult>\n";
    complete(full, S_OK);
    EXPECT_EQ(list->count(), 0);

    QTest::keyClicks(box, QStringLiteral("clipping box"));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0], (std::pair<std::u16string, std::int32_t>{u"clipping box", 0}));
    complete(full, S_OK);
    // The entry outside the help folder is listed too; it is turned down only when activated.
    ASSERT_EQ(list->count(), 10);
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(list->item(0)->text().startsWith(QStringLiteral("<b>Clip</b>")));
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ(widget_->dump()[QStringLiteral("results")].toArray().size(), 10);

    // A result outside the help folder opens nothing; a help page opens.
    Q_EMIT list->itemActivated(list->item(1));
    EXPECT_FALSE(pageText().contains(QStringLiteral("secret")));
    EXPECT_TRUE(widget_->location().empty());
    Q_EMIT list->itemActivated(list->item(0));
    EXPECT_EQ(widget_->location(), u"tools/clipbox.htm");

    QTest::mouseClick(next, Qt::LeftButton);
    ASSERT_EQ(posted_.size(), 2u);
    // Pages count from 0, so Next after the first search asks for page 1.
    EXPECT_EQ(posted_[1].second, 1);
    complete("", E_UNEXPECTED);
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), QStringLiteral("No more results."));
    // The dump keeps the code as a signed number, hence the cast before comparing.
    EXPECT_EQ(widget_->dump()[QStringLiteral("resultCode")].toInteger(), static_cast<std::int32_t>(E_UNEXPECTED));
}

} // namespace
} // namespace vm
