// The report command over a headless context: the template choice page
// built from a report list (blocks, indices, hints), the element ids of the
// blocks, and which of the dialog, the page and the queue the command
// reaches for each answer.
#include "applications/ui/panels/report_export_command.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/members/job_texts.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/ui/presenters.h"
#include "applications/ui/testing/scripted_files.h"
#include "platform/registry.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Builds report lists from XML held in memory and checks the template page made from them, the
// addresses its blocks carry, and the command that leads from the file dialog to the queue. The
// page tests parse a list and search the resulting text. The command tests run against a scripted
// host whose fields give the answers and collect what was asked, so control can be followed from
// dialog to list to page to submitted task. Host and headless services are shared by the rows of a
// table, so the scripted answers are set again before each run.
struct NoServices final : ShellService {};

// Parses the XML through the stream-based reader. The checks are EXPECT because ASSERT returns
// without a value and so cannot stand in a function that returns a holder; a failed step shows up
// as a test failure here and an unusable list later.
Holder<IExportFormatList> listOf(const std::string& text)
{
    Holder<IStream> stream;
    EXPECT_EQ(createMemoryStream(stream.put(), static_cast<std::uint32_t>(text.size())), S_OK);
    std::uint32_t written = 0;
    EXPECT_EQ(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written), S_OK);
    // Writing leaves the position at the end of the text, so without this rewind the reader would
    // start where there is nothing left to read.
    EXPECT_EQ(stream->Seek(0, 0, nullptr), S_OK);
    Holder<IExportFormatList> list;
    EXPECT_EQ(createExportFormatList(stream.get(), kReportDescriptorRoot, list.put()), S_OK);
    return list;
}

std::string format(const char* desc, const std::string& inner)
{
    // The inner text goes in unescaped, so callers pass well-formed XML and write markup
    // characters in a hint as entities.
    return std::string("<format desc=\"") + desc + "\" writer=\"t\" mask=\"*.html\">" + inner + "</format>";
}

// Three templates: a hint of its own text, a hint by string id, and a body
// whose keyed blocks cannot be read (one parameter too many).
Holder<IExportFormatList> threeTemplates()
{
    std::string tooMany;
    // 33 parameters are one above what a format may have, so the limit is 32. The format still
    // counts as a list entry with its desc; the failure appears when its keyed blocks are read.
    for (int i = 0; i < 33; ++i)
        tooMany += "<parameter name=\"p" + std::to_string(i) + "\" type=\"int\" variable=\"v\"/>";
    // With strId 0 the hint's own text counts. With 7952 the string table's text, "Export Report",
    // takes its place, which is why the element's text here must not turn up on the page.
    return listOf("<Report>" + format("Short", "<hint strId=\"0\">Quick look</hint><body>a</body>") +
                  format("Full", "<hint strId=\"7952\">never shown</hint><body>b</body>") +
                  format("Broken", tooMany + "<hint>lost</hint><body>c</body>") + "</Report>");
}

// Expands the page with no shown index, so the default applies and no hint box is expected. An
// unset text becomes an empty string, which makes later searches fail cleanly instead of reading a
// null pointer.
std::u16string pageOf(IExportFormatList* list)
{
    StringHolder text;
    StringHolder address;
    EXPECT_EQ(buildReportTemplatePage(list, text, address), S_OK);
    return text ? std::u16string(stringText(text)) : std::u16string();
}

std::size_t occurrences(const std::u16string& text, const std::u16string& part)
{
    std::size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(ReportTemplatePageTest, OneBlockPerTemplateWithItsIndexNameAndHint)
{
    Holder<IExportFormatList> list = threeTemplates();
    ASSERT_EQ(list->GetCount(), 3u);
    const std::u16string page = pageOf(list.get());
    EXPECT_NE(page.find(u"<title>Veldmark Message Box</title>"), std::u16string::npos) << "window title";
    EXPECT_NE(page.find(u"<h2>Export Report</h2>"), std::u16string::npos);
    EXPECT_NE(page.find(u"<p>Please, select a report template.</p>"), std::u16string::npos);
    EXPECT_EQ(page.find(u"id=\"idHint\""), std::u16string::npos) << "no hint box until one is shown";
    // Counting the common address prefix, without an index, gives the number of blocks: three
    // templates, three links.
    EXPECT_EQ(occurrences(page, u"href=\"vm:call/0x2001/"), 3u);
    const struct {
        const char16_t* block;
        const char16_t* hint;
    } blocks[] = {
        {u"href=\"vm:call/0x2001/0\"", u"Quick look"},
        {u"href=\"vm:call/0x2001/1\"", u"Export Report"},
        {u"href=\"vm:call/0x2001/2\"", u"Please, select a report template."},
    };
    const char16_t* names[] = {u">Short</a>", u">Full</a>", u">Broken</a>"};
    // Zero works as the start value because the first block comes after the page's title and
    // heading, so its position is above zero.
    std::size_t previous = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t at = page.find(blocks[k].block);
        ASSERT_NE(at, std::u16string::npos) << k;
        EXPECT_GT(at, previous) << "blocks in list order";
        previous = at;
        const std::size_t end = page.find(u"</a>", at);
        // The 4 is the length of "</a>". The closing tag stays in the slice because the names
        // below are matched together with it, and the slice ends there so that a neighbour's hint
        // cannot satisfy the checks.
        const std::u16string block = page.substr(at, end + 4 - at);
        const std::u16string hint(blocks[k].hint);
        // The digit is made by adding k to '0', which holds for indices 0 to 9 and so for the
        // three blocks here.
        EXPECT_NE(block.find(u"onclick=\"SelectTemplate(" + std::u16string(1, u'0' + k) + u"); return false;\""),
                  std::u16string::npos)
            << k;
        // The quotes around the hint are entities because the script call itself sits inside a
        // quoted attribute; the title attribute below carries the hint directly.
        EXPECT_NE(block.find(u"ShowHint(&quot;" + hint + u"&quot;)"), std::u16string::npos) << k;
        EXPECT_NE(block.find(u"title=\"" + hint + u"\""), std::u16string::npos) << k;
        EXPECT_NE(block.find(names[k]), std::u16string::npos) << k;
    }
    EXPECT_EQ(page.find(u"never shown"), std::u16string::npos) << "the string id replaces the text";
    EXPECT_EQ(page.find(u"lost"), std::u16string::npos) << "an unreadable body shows the default hint";
}

TEST(ReportTemplatePageTest, AnEmptyListHasNoBlocksAndNoListFails)
{
    // The temporary list holder lives until the end of the full expression, so the pointer stays
    // valid while the page is built.
    const std::u16string page = pageOf(listOf("<Report></Report>").get());
    EXPECT_NE(page.find(u"idTemplates"), std::u16string::npos);
    // The container is present even for an empty list, so emptiness is recognised by the absence
    // of call links, not of the container.
    EXPECT_EQ(page.find(u"vm:call/"), std::u16string::npos);
    StringHolder text;
    StringHolder address;
    // A null list is an argument error and leaves the text unset, unlike an empty list, which
    // gives a page.
    EXPECT_EQ(buildReportTemplatePage(nullptr, text, address), E_INVALIDARG);
    EXPECT_FALSE(text);
}

// The page cannot hide its hint box: it is expanded again with the box
// holding the hovered block's hint, and without it for none.
TEST(ReportTemplatePageTest, TheHintBoxHoldsTheShownBlocksHintOnly)
{
    Holder<IExportFormatList> list = threeTemplates();
    const std::u16string box = u"<div id=\"idHint\">";
    // Indices outside the list count as none shown: 3 is one past the last of three templates, and
    // -7 acts like the -1 that stands for no block.
    const struct {
        std::int32_t shown;
        const char16_t* inBox; // null: no box
    } cases[] = {
        {-1, nullptr}, {0, u"Quick look"}, {1, u"Export Report"}, {2, u"Please, select a report template."},
        {3, nullptr},  {-7, nullptr},
    };
    for (const auto& c : cases) {
        StringHolder text;
        StringHolder address;
        ASSERT_EQ(buildReportTemplatePage(list.get(), text, address, c.shown), S_OK) << c.shown;
        const std::u16string page(stringText(text));
        EXPECT_EQ(occurrences(page, u"href=\"vm:call/0x2001/"), 3u) << c.shown;
        const std::size_t at = page.find(box);
        if (!c.inBox) {
            EXPECT_EQ(at, std::u16string::npos) << c.shown;
            continue;
        }
        ASSERT_NE(at, std::u16string::npos) << c.shown;
        // The box text runs from just after the opening tag to the next closing tag. The opening
        // tag is 17 characters long, so the slice starts at at + 17 and its length leaves those 17
        // out again.
        EXPECT_EQ(page.substr(at + box.size(), page.find(u"</div>", at) - at - box.size()), c.inBox) << c.shown;
        EXPECT_EQ(occurrences(page, box), 1u) << c.shown;
    }
}

// The hint is page text, not template text: parentheses, commas and a
// dollar sign in it reach the box as they stand.
TEST(ReportTemplatePageTest, AHintWithTemplateCharactersIsShownAsItStands)
{
    // This is the hint after XML parsing. The descriptor below writes the tags as entities, which
    // the reader turns back into angle brackets, so the two spellings describe the same text.
    const std::string hint = "Counts (all), $(name) and <b>more</b>";
    Holder<IExportFormatList> list = listOf(
        "<Report>" + format("Odd", "<hint>Counts (all), $(name) and &lt;b&gt;more&lt;/b&gt;</hint><body>x</body>") +
        "</Report>");
    StringHolder text;
    StringHolder address;
    // Index 0 has to be passed as the shown block, since without it the page would have no hint
    // box to compare.
    ASSERT_EQ(buildReportTemplatePage(list.get(), text, address, 0), S_OK);
    const std::u16string page(stringText(text));
    EXPECT_NE(page.find(u"<div id=\"idHint\">" + utf8ToUtf16(hint) + u"</div>"), std::u16string::npos)
        << utf16ToUtf8(page);
}

TEST(ReportTemplatePageTest, BlockAnchorsGiveTheirIndex)
{
    // The prefix and the hex digits match in either case, and the call code may be decimal: 8193
    // is 0x2001. The index must be plain digits that fit 32 bits, so 4294967295 passes and
    // 4294967296 does not. A missing index, a trailing letter, a sign, another code or another
    // scheme is no block.
    const struct {
        const char16_t* address;
        bool block;
        std::uint32_t index;
    } cases[] = {
        {u"vm:call/0x2001/0", true, 0},
        {u"vm:call/0x2001/12", true, 12},
        {u"VM:CALL/0X2001/3", true, 3},
        {u"vm:call/8193/4", true, 4},
        {u"vm:call/0x2001/4294967295", true, 4294967295u},
        {u"vm:call/0x2001/4294967296", false, 0},
        {u"vm:call/0x2001/", false, 0},
        {u"vm:call/0x2001", false, 0},
        {u"vm:call/0x2001/1a", false, 0},
        {u"vm:call/0x2001/-1", false, 0},
        {u"vm:call/0x1000/1", false, 0},
        {u"vm:click/idTemplate1", false, 0},
        {u"http://example.com/0x2001/1", false, 0},
    };
    for (const auto& c : cases) {
        // 77 is an index no case uses. Finding it again after a refusal proves that the output is
        // written only on success.
        std::uint32_t index = 77;
        EXPECT_EQ(reportTemplateOfAddress(c.address, &index), c.block) << utf16ToUtf8(c.address);
        EXPECT_EQ(index, c.block ? c.index : 77u) << utf16ToUtf8(c.address);
    }
}

using testing::ScriptedFiles;

// Records the templates the page's calls choose, through the task's
// listener as the real task hears them.
class RecordingTask final : public ComObject<RecordingTask, IReportExportTask, IAppEventListener> {
public:
    // Any call here fails the test at once, so a selection that takes the direct route cannot go
    // unnoticed.
    void setSelectedIndex(std::uint32_t) override { ADD_FAILURE() << "the page chooses through the listener"; }
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        const auto* call = static_cast<const ReportPageCall*>(data);
        // The event code is compared before the data is read, because the cast above is meaningful
        // only for a page call. Events that do not match are still answered with S_OK.
        if (code == kReportPageCallEvent && call && call->code == kReportSelectCall)
            selected.push_back(call->argument);
        return S_OK;
    }
    void setOpenAfter(bool) override {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    std::vector<std::uint32_t> selected;
};

// Stands in for the application around the command. Each step records its call and then answers
// from the fields below, so a test sets the answers first and reads the records afterwards.
class FakeHost final : public ReportExportHost {
public:
    AppServices services() override { return AppServices(context); }
    IFileDialogPresenter& fileDialogs() override { return files; }
    HRESULT showTemplatePage(IReportExportTask* task, IExportFormatList* shownList, const char16_t* text,
                             const char16_t* address, std::int32_t* answer) override
    {
        EXPECT_EQ(shownList, list.get()) << "the page is built again from the list read";
        // A null pointer becomes an empty string, because building a string from null is
        // undefined.
        pages.emplace_back(text ? text : u"");
        addresses.emplace_back(address ? address : u"");
        shownTask = task;
        *answer = pageAnswer;
        return pageFailure;
    }
    HRESULT openReportList(IExportFormatList** out) override
    {
        ++listReads;
        // An unset list makes the read fail with listFailure; once a list is set, listFailure has
        // no effect.
        return list ? list.copyTo(out) : listFailure;
    }
    HRESULT submitReport(IReportExportTask* task) override
    {
        submitted.push_back(task);
        return S_OK;
    }

    ApplicationContext* context = nullptr;
    ScriptedFiles files;
    Holder<IExportFormatList> list;
    HRESULT listFailure = E_FAIL;
    // In the tables below 1 stands for a chosen template and 2 for a page closed without one. The
    // default is therefore the answer that queues nothing.
    std::int32_t pageAnswer = 2;
    HRESULT pageFailure = S_OK;
    std::vector<std::u16string> pages;
    std::vector<std::u16string> addresses;
    // Kept without a reference and used only to compare addresses with the submitted task, since
    // the task may be gone once the command has returned.
    IReportExportTask* shownTask = nullptr;
    int listReads = 0;
    std::vector<IReportExportTask*> submitted;
};

class ReportExportCommandTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        // The base goes first here and last in TearDown, so the context starts and stops while the
        // temporary registry is in place.
        testing::TemporaryRegistryContext::SetUp();
        host.context = startContext(ContextServices::of(services), &ui);
        // A fatal check, because the next line calls through the pointer; when SetUp fails
        // fatally, the test body is not run.
        ASSERT_NE(host.context, nullptr);
        ASSERT_EQ(host.context->startNewProject(), S_OK);
    }
    void TearDown() override
    {
        stop();
        testing::TemporaryRegistryContext::TearDown();
    }

    // The context is started with these two, so they are fixture members and outlive the stop() in
    // TearDown.
    NoServices services;
    HeadlessUiServices ui;
    FakeHost host;
};

TEST_F(ReportExportCommandTest, OnlyAChosenTemplateQueuesTheReport)
{
    // The rows follow the order of the steps, each getting one further: dialog, list, page, queue.
    // The three counts therefore grow from 0, 0, 0 to 1, 1, 1. An unreadable list ends with
    // S_FALSE, while both a cancelled dialog and a closed page count as S_OK.
    const struct {
        const char* name;
        bool fileChosen;
        bool listReadable;
        std::int32_t answer;
        HRESULT result;
        int listReads;
        std::size_t pages;
        std::size_t submitted;
    } cases[] = {
        {"cancelled dialog", false, true, 1, S_OK, 0, 0, 0},
        {"unreadable descriptor", true, false, 1, S_FALSE, 1, 0, 0},
        {"page closed without a choice", true, true, 2, S_OK, 1, 1, 0},
        {"chosen template", true, true, 1, S_OK, 1, 1, 1},
    };
    for (const auto& c : cases) {
        // A fresh script empties the recorded requests, which is what lets the check below expect
        // exactly one dialog per row. An empty path list plays the cancelled dialog.
        host.files = ScriptedFiles{};
        host.files.paths = c.fileChosen ? std::vector<std::u16string>{u"/data/out/summary.html"}
                                        : std::vector<std::u16string>{};
        host.list = c.listReadable ? threeTemplates() : Holder<IExportFormatList>();
        host.listFailure = E_ACCESSDENIED;
        host.pageAnswer = c.answer;
        host.pages.clear();
        host.submitted.clear();
        host.listReads = 0;
        host.shownTask = nullptr;
        EXPECT_EQ(exportReportCommand(host), c.result) << c.name;
        ASSERT_EQ(host.files.requests.size(), 1u) << c.name;
        EXPECT_EQ(host.listReads, c.listReads) << c.name;
        ASSERT_EQ(host.pages.size(), c.pages) << c.name;
        ASSERT_EQ(host.submitted.size(), c.submitted) << c.name;
        if (c.submitted) {
            EXPECT_EQ(host.submitted.front(), host.shownTask) << "the page's task is the one queued";
        }
        if (c.pages) {
            EXPECT_EQ(occurrences(host.pages.front(), u"vm:call/0x2001/"), 3u) << c.name;
        }
    }
    // The script was replaced in each round, so this is the request of the last row, the one that
    // ran through to the queue.
    const FileDialogRequest& request = host.files.requests.front();
    EXPECT_EQ(request.kind, FileDialogKind::Save);
    EXPECT_EQ(request.title, u"Export Report");
    EXPECT_EQ(request.initialName, u"report");
    // The chosen folder is remembered for the next report.
    EXPECT_EQ(readAppRegistryString(u"exportReportFilePath", u"", RegistryHive::CurrentUser), u"/data/out/");
    EXPECT_NE(request.filter.find(u"Veldmark Report (HTML)"), std::u16string::npos);
    EXPECT_NE(request.filter.find(u"*.html"), std::u16string::npos);
}

// A failure that ends the command before the report is queued is shown in
// a box captioned with the command's title; S_FALSE and E_ABORT say nothing.
TEST_F(ReportExportCommandTest, FailuresBeforeTheQueueAreShownInABox)
{
    // Wraps Win32 code 2 as 0x80070002, so the box has a system error to look up.
    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const struct {
        const char* name;
        HRESULT listResult; // S_OK: a readable list
        HRESULT pageResult;
        HRESULT result;
        HRESULT told; // the failure the box tells; S_OK: no box
    } cases[] = {
        {"missing descriptor", notFound, S_OK, S_FALSE, notFound},
        {"unreadable descriptor", E_ACCESSDENIED, S_OK, S_FALSE, E_ACCESSDENIED},
        {"page not shown", S_OK, E_UNEXPECTED, S_FALSE, E_UNEXPECTED},
        {"reader gave up", E_ABORT, S_OK, E_ABORT, S_OK},
        {"reader had nothing", S_FALSE, S_OK, S_FALSE, S_OK},
        {"page closed", S_OK, S_OK, S_OK, S_OK},
    };
    // The headless services keep their messages across the rows, so the number seen so far is
    // carried along. It goes 1, 2, 3 over the three failures that are told and stays at 3 for the
    // rest.
    std::size_t boxes = 0;
    for (const auto& c : cases) {
        host.files = ScriptedFiles{};
        host.files.paths = {u"/data/out/r.html"};
        // Anything but S_OK leaves the list unset, which makes the host return that code. This is
        // how S_FALSE, a success code, can still come back without a list.
        host.list = c.listResult == S_OK ? threeTemplates() : Holder<IExportFormatList>();
        host.listFailure = c.listResult;
        host.pageFailure = c.pageResult;
        // Every row answers as a closed page, so even the rows that reach the page must leave the
        // queue empty, as checked after the loop.
        host.pageAnswer = 2;
        EXPECT_EQ(exportReportCommand(host), c.result) << c.name;
        const std::vector<HeadlessUiServices::Message> shown = ui.messages();
        ASSERT_EQ(shown.size(), boxes + (c.told != S_OK ? 1u : 0u)) << c.name;
        if (c.told == S_OK)
            continue;
        boxes = shown.size();
        char16_t buffer[1024];
        // The expected text comes from the same lookup for the same code, so the comparison does
        // not depend on the system's wording. The check for an empty text below keeps two empty
        // strings from passing as equal.
        const char16_t* text = errorMessageText(c.told, buffer);
        ASSERT_NE(text, nullptr) << c.name;
        EXPECT_EQ(shown.back().title, u"Export Report") << c.name;
        EXPECT_EQ(shown.back().text, text) << c.name;
        EXPECT_FALSE(shown.back().text.empty()) << c.name;
    }
    EXPECT_TRUE(host.submitted.empty());
}

TEST(ReportPageCallTest, OnlyTheSelectionCallReachesTheTask)
{
    Holder<RecordingTask> task(new RecordingTask);
    // A page call with another code is swallowed with S_OK, and so is a selection without a task;
    // of the arguments 1, 2 and 3 just the 2 arrives.
    EXPECT_EQ(passReportPageCall(task.get(), 0x1000, 1), S_OK);
    EXPECT_EQ(passReportPageCall(task.get(), kReportPageSelect, 2), S_OK);
    EXPECT_EQ(passReportPageCall(nullptr, kReportPageSelect, 3), S_OK);
    EXPECT_EQ(task->selected, std::vector<std::uint32_t>{2});
}

} // namespace
} // namespace vm
