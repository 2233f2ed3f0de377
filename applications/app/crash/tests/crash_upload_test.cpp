// The crash-report upload: the service and Host line from the settings, the
// note as the task keeps it, the form sent over a scripted connection, and
// what each outcome of the task does with the dump.
#include "applications/app/crash/crash_upload.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/crash/crash_report_identifier.h"
#include "applications/app/crash/testing/dump_builder.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/core/net/testing/scripted_connection.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;
using testing::ConnectionScript;
using testing::DumpBuilder;

// The tail after the hyphen, 3_4_5_6_7_XY, matches the version text 3.4.5.6.7 XY that the upload
// test passes by hand. The task tests pass only the path of this file.
constexpr char kDumpName[] = "VeldmarkCrash_8858_37230-3_4_5_6_7_XY.dmp";

// A dump is sent only when it comes from the running program: the outcome table expects no
// connection for another program's dump. The dumps built here therefore carry the real name of the
// test binary, taken from the /proc link. An empty result means the link could not be read, and
// SetUp stops on it.
std::string programFileName()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? fs::path(std::string(self, static_cast<std::size_t>(n))).filename().string() : std::string();
}

// Content-Length is taken from the body, so an empty body still gives a complete reply, with
// length 0. The reason phrase is X for every status.
std::string reply(const std::string& body, int status = 200)
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The endpoint of the last connection asked for, then the script's.
struct RecordedEndpoint {
    ConnectionScript* script = nullptr;
    std::string host;
    std::uint16_t port = 0;
    bool tls = false;
    std::string caFile;
};

// Sits in front of scriptedConnector: it copies the endpoint into the record, then passes the call
// on with the script as context, so connection counts and replies work as they do without the
// recorder. A later connection overwrites the values of an earlier one.
HRESULT recordingConnector(void* context, NetConnection** out, const NetEndpoint& endpoint, std::uint32_t timeoutMs)
{
    auto* recorded = static_cast<RecordedEndpoint*>(context);
    recorded->host = endpoint.host ? endpoint.host : "";
    recorded->port = endpoint.port;
    recorded->tls = endpoint.tls;
    recorded->caFile = endpoint.caFile ? endpoint.caFile : "";
    return testing::scriptedConnector(recorded->script, out, endpoint, timeoutMs);
}

// The address and the Host line hold different names, so a test can tell where the connection went
// from what the header says. The access keeps plain pointers to the script or the recorder, which
// must outlive its use.
CrashReportAccess scriptedAccess(ConnectionScript* script, RecordedEndpoint* recorded = nullptr)
{
    CrashReportAccess access;
    std::strcpy(access.host, "reports.example");
    access.port = 443;
    std::strcpy(access.hostLine, "crash.example");
    if (recorded) {
        recorded->script = script;
        access.connector = recordingConnector;
        access.connectorContext = recorded;
    } else {
        access.connector = testing::scriptedConnector;
        access.connectorContext = script;
    }
    return access;
}

// A part of a multipart body: its name, its file name (empty for a text
// field) and its content.
struct Part {
    std::string name;
    std::string fileName;
    std::string content;
    // Lets whole vectors be compared, so a part that is missing, extra or out of order fails the
    // test just as wrong content does.
    bool operator==(const Part&) const = default;
};

// Finds each part by its disposition header and cuts the pieces out by position, without reading
// the boundary from the request's headers. This holds as long as no content contains the marker
// itself or a line break followed by two hyphens, because the first such sequence is taken as the
// end of the part.
std::vector<Part> formParts(const std::string& sent)
{
    std::vector<Part> parts;
    const std::string marker = "Content-Disposition: form-data; name=\"";
    for (std::size_t at = sent.find(marker); at != std::string::npos; at = sent.find(marker, at)) {
        at += marker.size();
        Part part;
        const std::size_t nameEnd = sent.find('"', at);
        part.name = sent.substr(at, nameEnd - at);
        // The file name is looked for on the disposition line only; otherwise a text part could
        // pick up the file name of a later part. For name="VeldmarkDmp"; filename="a.dmp" the rest
        // starts at the quote closing the name, and a.dmp starts 10 characters into the match, the
        // length of filename=".
        const std::size_t lineEnd = sent.find("\r\n", nameEnd);
        const std::string rest = sent.substr(nameEnd, lineEnd - nameEnd);
        const std::size_t file = rest.find("filename=\"");
        if (file != std::string::npos)
            part.fileName = rest.substr(file + 10, rest.find('"', file + 10) - file - 10);
        // The blank line ends the part's headers, however many follow the disposition. Adding 4
        // skips its two line breaks, so the content starts at its own first byte.
        const std::size_t valueAt = sent.find("\r\n\r\n", nameEnd) + 4;
        const std::size_t valueEnd = sent.find("\r\n--", valueAt);
        part.content = sent.substr(valueAt, valueEnd - valueAt);
        parts.push_back(std::move(part));
    }
    return parts;
}

// Records the sections a task opens and closes.
class SectionSink final : public ComObject<SectionSink, IProgressReportCallback> {
public:
    // A stage 0x12 of weight 1 is noted as "begin 0x12 1". The hex setting affects integers only,
    // so the weight keeps its usual form.
    void BeginStage(std::uint32_t code, float weight) override
    {
        std::ostringstream line;
        line << "begin 0x" << std::hex << code << " " << weight;
        journal.push_back(line.str());
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT outcome, std::int32_t*) override
    {
        std::ostringstream line;
        // E_FAIL is noted as "end 0x80004005", the same text that hex() gives, which lets
        // TaskOutcomes build its expected journal with that function.
        line << "end 0x" << std::hex << static_cast<std::uint32_t>(outcome);
        journal.push_back(line.str());
    }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    std::vector<std::string> journal;
};

// Results are compared as text so that a failed check shows the familiar hexadecimal code instead
// of a negative decimal. The longest text, such as 0x80004005, takes 11 of the 16 characters with
// its terminating zero.
std::string hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(hr));
    return text;
}

// Gives each test a temporary folder, an application context over scripted user interface
// services, and the running program's name. The order of the members matters: services_ is built
// from the addresses of ui_ and log_, and holder_, declared after them, is released before they
// are destroyed.
class CrashUploadTest : public testing::TempFolderTest {
protected:
    CrashUploadTest() : TempFolderTest("vm-crash-upload") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // A fatal failure in the base returns only from the base's own SetUp, so it has to be
        // looked for here before the rest of the fixture is built.
        if (HasFatalFailure())
            return;
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.log = &log_;
        options.services = ContextServices::of(services_);
        ASSERT_EQ(createApplicationContext(holder_.put(), options), S_OK);
        context_ = static_cast<ApplicationContext*>(holder_.get());
        // The services and the context refer to each other. The context is created with the
        // services first, and they get its address only once it exists.
        services_.attachContext(context_);
        program_ = programFileName();
        ASSERT_FALSE(program_.empty());
    }
    void TearDown() override
    {
        if (context_)
            (void)context_->shutdownApplicationContext();
        TempFolderTest::TearDown();
    }

    // A dump of this program (or of another one) written as `name`.
    fs::path writeDump(const std::string& name, bool ownProgram = true)
    {
        DumpBuilder b;
        const std::u16string module = utf8ToUtf16("/opt/app/" + (ownProgram ? program_ : program_ + "x"));
        dumpBytes_ = b.build({{0x400000, 0x20000, module}}, 0x401234, true);
        const fs::path path = dir_ / name;
        // The unnamed stream is closed at the end of this statement, so the file is complete when
        // the path is returned. dumpBytes_ keeps the bytes of the last dump written, for
        // comparison with what was sent or moved.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(dumpBytes_.data()), static_cast<std::streamsize>(dumpBytes_.size()));
        return path;
    }

    HeadlessUiServices ui_;
    MemoryContextLog log_;
    StandardContextServices services_{&ui_, &log_};
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    std::string program_;
    std::vector<std::uint8_t> dumpBytes_;
};

// Each row starts from a fresh property set, and a null leaves its key unset. An unset or empty
// Host line is derived from the address, without the port when it is 443: reports.example stays
// bare, localhost on 8443 becomes localhost:8443. A trailing slash is accepted, a path is not.
TEST(CrashUploadSettings, ServiceAndHostLineFromTheSettings)
{
    struct Case {
        const char16_t* url;
        const char16_t* hostLine;
        HRESULT expected;
        const char* host;
        std::uint16_t port;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, nullptr, E_FAIL, nullptr, 0, nullptr},
        {u"https://reports.example", nullptr, S_OK, "reports.example", 443, "reports.example"},
        {u"https://localhost:8443/", u"", S_OK, "localhost", 8443, "localhost:8443"},
        {u"https://10.0.0.1:444", u"crash.example", S_OK, "10.0.0.1", 444, "crash.example"},
        // Reports hold paths, names and addresses: never plain HTTP.
        {u"http://reports.example", nullptr, E_INVALIDARG, nullptr, 0, nullptr},
        {u"https://reports.example/crashReporter.php", nullptr, E_INVALIDARG, nullptr, 0, nullptr},
        // A Host line that would end the line or break it up.
        {u"https://reports.example", u"crash.example\r\nX-Injected: 1", E_INVALIDARG, nullptr, 0, nullptr},
        {u"https://reports.example", u"crash example", E_INVALIDARG, nullptr, 0, nullptr},
        {u"https://reports.example", u"crash\"example", E_INVALIDARG, nullptr, 0, nullptr},
        {u"https://reports.example", u"cr\u00e4sh.example", E_INVALIDARG, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        Holder<IPropertySet> settings;
        ASSERT_EQ(createPropertySet(settings.put()), S_OK);
        if (c.url) {
            ASSERT_EQ(settings->SetString(u"appCrashReportUrl", c.url), S_OK);
        }
        if (c.hostLine) {
            ASSERT_EQ(settings->SetString(u"appCrashReportHostLine", c.hostLine), S_OK);
        }
        // The path holds a character outside ASCII, so the last check of the loop shows that the
        // setting arrives as UTF-8: U+00E9 becomes the bytes C3 A9.
        ASSERT_EQ(settings->SetString(u"appNetworkCaFile", u"/etc/\u00e9/ca.pem"), S_OK);
        CrashReportAccess access;
        const std::string what = c.url ? utf16ToUtf8(c.url) : "(none)";
        ASSERT_EQ(readCrashReportAccess(settings.get(), &access), c.expected) << what;
        if (c.expected != S_OK)
            continue;
        EXPECT_STREQ(access.host, c.host) << what;
        EXPECT_EQ(access.port, c.port) << what;
        EXPECT_STREQ(access.hostLine, c.line) << what;
        EXPECT_STREQ(access.caFile, "/etc/\xC3\xA9/ca.pem") << what;
    }
}

// The limit is 799 bytes of UTF-8, and a note of exactly that length comes back unchanged. A
// character that would cross the limit moves the cut back to its start.
TEST(CrashUploadSettings, NoteIsCutAtAWholeCharacter)
{
    EXPECT_EQ(cutCrashReportNote("Ann , a@b.c , it broke"), "Ann , a@b.c , it broke");
    EXPECT_EQ(cutCrashReportNote(std::string(799, 'a')), std::string(799, 'a'));
    EXPECT_EQ(cutCrashReportNote(std::string(900, 'a')), std::string(799, 'a'));
    std::string e;
    for (int i = 0; i < 500; ++i)
        e += "\xC3\xA9";
    // 399 two-byte characters make 798 bytes; the 400th would make 800.
    EXPECT_EQ(cutCrashReportNote(e), e.substr(0, 798));
    // A four-byte character across the limit is left out whole.
    const std::string emoji = std::string(797, 'a') + "\xF0\x9F\x98\x80" + "b";
    // 797 letters leave room for 2 bytes and the character needs 4, so the result stops at 797.
    // The b behind it would fit but is not pulled forward, since the note is cut and not
    // condensed.
    EXPECT_EQ(cutCrashReportNote(emoji), std::string(797, 'a'));
}

// The request of a good upload: the TLS client's path and the setting's
// Host line, the three parts in order with the dump's own bytes under the
// encoded identifier's name, the note and the version of the dump's name.
TEST_F(CrashUploadTest, UploadSendsTheDumpNoteAndVersionInOrder)
{
    const fs::path dump = writeDump(kDumpName);
    ConnectionScript script;
    script.reply = reply("OK FILEUPLOADED");
    script.piece = 5; // the mark arrives split across reads
    RecordedEndpoint endpoint;
    CrashReportAccess access = scriptedAccess(&script, &endpoint);
    access.port = 8443;
    std::strcpy(access.caFile, "/etc/ca.pem");
    const std::string note = "Ann , a@b.c , Caf\xC3\xA9";
    ASSERT_EQ(uploadCrashReport(access, utf8ToUtf16(dump.string()).c_str(), note.c_str(), u"3.4.5.6.7 XY", nullptr),
              S_OK);
    EXPECT_EQ(script.connections, 1);
    // Reports hold paths, names and addresses: always TLS, with the
    // service's own port and the settings' certificates.
    EXPECT_EQ(endpoint.host, "reports.example");
    EXPECT_EQ(endpoint.port, 8443);
    EXPECT_TRUE(endpoint.tls);
    EXPECT_EQ(endpoint.caFile, "/etc/ca.pem");
    EXPECT_EQ(script.lastTimeoutMs, kCrashUploadTimeoutMs);
    EXPECT_EQ(script.sent.rfind("POST /crashReporter.php HTTP/1.1\r\n", 0), 0u) << script.sent.substr(0, 200);
    EXPECT_NE(script.sent.find("\r\nHost: crash.example\r\n"), std::string::npos);

    std::u16string identifier;
    // The expected file name is put together by the same identifier, key and naming functions,
    // applied to the bytes written to disk. The test thus checks that they are combined for this
    // dump and this program, not how each of them encodes its result.
    ASSERT_EQ(crashReportIdentifier(dumpBytes_.data(), dumpBytes_.size(), utf8ToUtf16(program_), identifier), S_OK);
    const std::string fileName = crashReportFileName(identifier, crashReportKey(dumpBytes_.data(), dumpBytes_.size()));
    const std::vector<Part> expected = {
        {"VeldmarkDmp", fileName, std::string(dumpBytes_.begin(), dumpBytes_.end())},
        {"Note", "", note},
        {"Version", "", "3.4.5.6.7 XY"},
    };
    EXPECT_EQ(formParts(script.sent), expected);
    EXPECT_TRUE(fs::exists(dump)) << "the upload alone leaves the dump";

    // The arguments are checked before anything else.
    EXPECT_EQ(uploadCrashReport(access, nullptr, "", u"1", nullptr), E_INVALIDARG);
    EXPECT_EQ(uploadCrashReport(access, u"/x.dmp", nullptr, u"1", nullptr), E_INVALIDARG);
    EXPECT_EQ(script.connections, 1);
}

// Each outcome of the task: what it answers, whether it connected, the
// question asked, the save dialog shown and where the dump ends up, inside
// stage 0x12 ended with the result.
TEST_F(CrashUploadTest, TaskOutcomes)
{
    enum class Dump { own, otherProgram, damaged, missing };
    enum class Ends { deleted, kept, moved };
    struct Case {
        const char* what;
        Dump dump;
        std::string reply;
        HRESULT connectResult;
        bool service;
        std::int32_t answer; // 0: no answer scripted (not Yes)
        bool chooseTarget;
        HRESULT result;
        int connections;
        bool asked;
        bool saveDialog;
        Ends ends;
    };
    const std::string uploaded = reply("FILEUPLOADED");
    const std::string refused = reply("ERROR: report refused");
    // The mark in the body of a 200 reply makes a success, even within other text, and no question
    // follows; a 500 reply fails in spite of the mark. After a failure, answer 6 is Yes and 7 is
    // No. Yes keeps the dump, in place or at the chosen target, and without a Yes it is deleted. A
    // dump the task refuses leaves the connection count at 0.
    const Case cases[] = {
        {"uploaded", Dump::own, uploaded, S_OK, true, 0, false, S_OK, 1, false, false, Ends::deleted},
        {"mark among other text", Dump::own, reply("<p>FILEUPLOADED 12</p>"), S_OK, true, 0, false, S_OK, 1, false,
         false, Ends::deleted},
        {"refused, No", Dump::own, refused, S_OK, true, 7, false, E_FAIL, 1, true, false, Ends::deleted},
        {"refused, no answer", Dump::own, refused, S_OK, true, 0, false, E_FAIL, 1, true, false, Ends::deleted},
        {"refused, Yes, save cancelled", Dump::own, refused, S_OK, true, 6, false, E_FAIL, 1, true, true, Ends::kept},
        {"refused, Yes, saved elsewhere", Dump::own, refused, S_OK, true, 6, true, E_FAIL, 1, true, true, Ends::moved},
        {"status 500 with the mark", Dump::own, reply("FILEUPLOADED", 500), S_OK, true, 7, false, E_UNEXPECTED, 1, true,
         false, Ends::deleted},
        {"empty reply", Dump::own, reply(""), S_OK, true, 6, false, E_FAIL, 1, true, true, Ends::kept},
        {"certificate refused", Dump::own, uploaded, CERT_E_UNTRUSTEDROOT, true, 7, false, CERT_E_UNTRUSTEDROOT, 0,
         true, false, Ends::deleted},
        {"another program's dump", Dump::otherProgram, uploaded, S_OK, true, 6, false, E_FAIL, 0, true, true,
         Ends::kept},
        {"a damaged dump", Dump::damaged, uploaded, S_OK, true, 7, false, E_FAIL, 0, true, false, Ends::deleted},
        {"no service address", Dump::own, uploaded, S_OK, false, 6, false, E_FAIL, 0, true, true, Ends::kept},
    };
    // The recorded messages and dialogs build up over the whole table, so a case is judged by how
    // far the counts rose since the case before.
    int dialogsBefore = 0;
    int messagesBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because an earlier case may have deleted, moved or shortened
        // the file.
        fs::path dump = writeDump(kDumpName, c.dump != Dump::otherProgram);
        if (c.dump == Dump::damaged)
            fs::resize_file(dump, dumpBytes_.size() / 2);
        const fs::path target = dir_ / "saved" / "kept.dmp";
        fs::create_directories(target.parent_path());
        // Without this, a file moved here by an earlier case would make a later one look as if it
        // had moved its dump.
        fs::remove(target);
        if (c.answer)
            ui_.scriptAnswer(c.answer);
        if (c.chooseTarget)
            ui_.scriptSaveFile(utf8ToUtf16(target.string()));

        ConnectionScript script;
        script.reply = c.reply;
        script.connectResult = c.connectResult;
        const CrashReportAccess access = scriptedAccess(&script);
        // Without a service the task reads the context's settings, which
        // name none.
        Holder<ITask> task;
        ASSERT_EQ(createCrashUploadTask(task.put(), context_, utf8ToUtf16(dump.string()).c_str(), "note",
                                        c.service ? &access : nullptr),
                  S_OK);
        Holder<SectionSink> sink(new SectionSink);
        EXPECT_EQ(hex(task->Invoke(0, sink.get())), hex(c.result));
        // The exact comparison also rules out a second stage or a missing end, on failures as on
        // success.
        EXPECT_EQ(sink->journal, (std::vector<std::string>{"begin 0x12 1", "end " + hex(c.result)}));
        EXPECT_EQ(script.connections, c.connections);

        const std::vector<HeadlessUiServices::Message> messages = ui_.messages();
        ASSERT_EQ(static_cast<int>(messages.size()), messagesBefore + (c.asked ? 1 : 0));
        if (c.asked) {
            const HeadlessUiServices::Message& question = messages.back();
            EXPECT_EQ(utf16ToUtf8(question.title), "Veldmark Mini Dump");
            EXPECT_NE(utf16ToUtf8(question.text).find("Do you want to save it?"), std::string::npos);
            EXPECT_EQ(question.flags, kQuestionBoxFlags);
        }
        messagesBefore = static_cast<int>(messages.size());
        const std::vector<HeadlessUiServices::SaveDialog> dialogs = ui_.saveDialogs();
        ASSERT_EQ(static_cast<int>(dialogs.size()), dialogsBefore + (c.saveDialog ? 1 : 0));
        if (c.saveDialog) {
            EXPECT_EQ(utf16ToUtf8(dialogs.back().title), "Save crash dump");
            EXPECT_EQ(utf16ToUtf8(dialogs.back().initialName), dump.string());
            EXPECT_EQ(utf16ToUtf8(dialogs.back().filterPattern), "*.dmp");
            EXPECT_EQ(utf16ToUtf8(dialogs.back().defaultExtension), "dmp");
        }
        dialogsBefore = static_cast<int>(dialogs.size());

        // A moved dump is gone from its old place just like a deleted one; the target tells the
        // two apart.
        EXPECT_EQ(fs::exists(dump), c.ends == Ends::kept);
        EXPECT_EQ(fs::exists(target), c.ends == Ends::moved);
        fs::remove(dump);
    }

    // A missing dump: nothing to send, nothing to delete.
    ConnectionScript script;
    script.reply = reply("FILEUPLOADED");
    const CrashReportAccess access = scriptedAccess(&script);
    Holder<ITask> task;
    ASSERT_EQ(
        createCrashUploadTask(task.put(), context_, utf8ToUtf16((dir_ / "gone.dmp").string()).c_str(), "", &access),
        S_OK);
    EXPECT_EQ(task->Invoke(0, nullptr), E_FAIL);
    EXPECT_EQ(script.connections, 0);
}

// The task as the settings make it: an address without TLS is refused and
// nothing is contacted; the dump is offered for saving instead.
TEST_F(CrashUploadTest, TaskFromTheSettingsNeverSendsPlainHttp)
{
    const fs::path dump = writeDump(kDumpName);
    ASSERT_EQ(context_->userSettings()->SetString(u"appCrashReportUrl", u"http://127.0.0.1:9"), S_OK);
    // Yes is answered but no save target is scripted, which works like a cancelled save dialog, so
    // the dump stays in place.
    ui_.scriptAnswer(6);
    Holder<ITask> task;
    ASSERT_EQ(createCrashUploadTask(task.put(), context_, utf8ToUtf16(dump.string()).c_str(), "", nullptr), S_OK);
    EXPECT_EQ(task->Invoke(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(ui_.messages().size(), 1u);
    EXPECT_TRUE(fs::exists(dump));

    // A missing out pointer is told apart from the other missing arguments by E_POINTER. An empty
    // note is valid, as the call above shows, but a null one is not.
    EXPECT_EQ(createCrashUploadTask(nullptr, context_, u"/x.dmp", "", nullptr), E_POINTER);
    EXPECT_EQ(createCrashUploadTask(task.put(), nullptr, u"/x.dmp", "", nullptr), E_INVALIDARG);
    EXPECT_EQ(createCrashUploadTask(task.put(), context_, nullptr, "", nullptr), E_INVALIDARG);
    EXPECT_EQ(createCrashUploadTask(task.put(), context_, u"/x.dmp", nullptr, nullptr), E_INVALIDARG);
}

// Send in the dialog: the upload runs on the processing queue, here
// against the context's settings, which name no service, so it ends in the
// save question (No: the dump deleted).
TEST_F(CrashUploadTest, SentReportIsUploadedOnTheProcessingQueue)
{
    const fs::path dump = writeDump(kDumpName);
    ui_.scriptAnswer(7);
    // S_OK says only that the report was handed over. The failed upload shows through the question
    // and the deleted dump, so the test waits for the file to vanish and not for a result.
    ASSERT_EQ(answerCrashReportDialog(context_, utf8ToUtf16(dump.string()).c_str(), true, "note"), S_OK);
    EXPECT_TRUE(testing_support::waitUntil([&] {
        (void)context_->pumpApplication();
        return !fs::exists(dump);
    }));
    ASSERT_EQ(ui_.messages().size(), 1u);
    EXPECT_EQ(utf16ToUtf8(ui_.messages()[0].title), "Veldmark Mini Dump");
    EXPECT_EQ(answerCrashReportDialog(context_, utf8ToUtf16(dump.string()).c_str(), true, nullptr), E_INVALIDARG);
    EXPECT_EQ(answerCrashReportDialog(nullptr, u"/x.dmp", true, ""), E_INVALIDARG);
}

// Cancel in the dialog: the save question, then the dump deleted (No) or
// moved where the user chose (Yes).
TEST_F(CrashUploadTest, DeclinedReportIsSavedOrDeleted)
{
    fs::path dump = writeDump(kDumpName);
    ui_.scriptAnswer(7);
    EXPECT_EQ(answerCrashReportDialog(context_, utf8ToUtf16(dump.string()).c_str(), false, ""), S_OK);
    EXPECT_FALSE(fs::exists(dump));

    dump = writeDump(kDumpName);
    const fs::path target = dir_ / "elsewhere.dmp";
    // The target exists beforehand, so the comparison of the bytes below also shows that a move
    // replaces an older file.
    std::ofstream(target) << "older";
    ui_.scriptAnswer(6);
    ui_.scriptSaveFile(utf8ToUtf16(target.string()));
    EXPECT_EQ(answerCrashReportDialog(context_, utf8ToUtf16(dump.string()).c_str(), false, ""), S_OK);
    EXPECT_FALSE(fs::exists(dump));
    std::ifstream in(target, std::ios::binary);
    const std::string moved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(moved, std::string(dumpBytes_.begin(), dumpBytes_.end()));
    EXPECT_EQ(ui_.messages().size(), 2u);

    // A move that cannot be made reports its failure and leaves the dump.
    dump = writeDump(kDumpName);
    ui_.scriptAnswer(6);
    // The parent folder does not exist, so the dump cannot be moved there. The test asks for a
    // failure of whatever code, and for the dump to survive it.
    ui_.scriptSaveFile(utf8ToUtf16((dir_ / "no such folder" / "x.dmp").string()));
    EXPECT_TRUE(FAILED(answerCrashReportDialog(context_, utf8ToUtf16(dump.string()).c_str(), false, "")));
    EXPECT_TRUE(fs::exists(dump));
}

} // namespace
} // namespace vm
