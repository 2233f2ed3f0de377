/*
 * Checks how command files become batch commands, from raw bytes to queued work. The text tests
 * put bytes in a memory stream, let readCommandStream strip remarks and indentation, and compare
 * what splitCommandText makes of the result. The CommandFiles fixture writes real files to a
 * folder of its own, joins them with readCommandFiles and looks for failures in the report and in
 * ui_. The task tests run the joined text against RecordingHost, which notes commands and counts
 * submissions without running anything.
 */
#include "applications/app/batch/command_file.h"

#include "applications/app/context/ui_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/closures.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

std::string narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

HRESULT nothing(ITask*, std::uint32_t, IProgressReportCallback*) { return S_OK; }

// Records each queued command as "keyword argument" and the submissions.
class RecordingHost final : public BatchHost {
public:
    // Notes the command first, then queues a task that does nothing on the requested stage: the
    // batch needs a queued task before it has something to submit, and the submissions counter
    // depends on that.
    HRESULT queueCommand(CommandLineBatch& batch, const BatchCommandRequest& request) override
    {
        commands.push_back(narrow(request.keyword) + " " + narrow(request.argument));
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(createFunctionTask(task.put(), nothing));
        return batch.queueBatchTask(task.get(), request.stage);
    }
    // Counts without invoking the task. Later groups are submitted by running the earlier ones, so
    // a whole batch shows up here as one submission.
    HRESULT submitToStage(ITask*, BatchStage) override
    {
        ++submissions;
        return S_OK;
    }
    IProgressReportCallback* progress() override { return nullptr; }
    void showBadCommandLine() override { ++badCommandLines; }
    HRESULT setSilentCrashFolder(const char16_t*) override { return S_OK; }
    HRESULT openCacheIndex(const char16_t*) override { return S_OK; }
    std::int32_t readIntegerSetting(const char16_t*, std::int32_t fallback) override { return fallback; }
    HRESULT readBatchFile(BatchFileKind, const char16_t*, IUnknown** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT setOrthoExportFields(IUnknown*, const char16_t*, const char16_t*, const char16_t*) override { return S_OK; }
    HRESULT createOrthoExportParameters(IUnknown*, IUnknown** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT createModelExportParameters(IUnknown*, const char16_t*, const char16_t*, IUnknown** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT getStoreText(IUnknown*, const char16_t*, const char16_t* fallback, std::u16string& out) override
    {
        out = fallback;
        return S_OK;
    }
    HRESULT setStoreText(IUnknown*, const char16_t*, const char16_t*) override { return S_OK; }

    std::vector<std::string> commands;
    int submissions = 0;
    int badCommandLines = 0;
};

// Write leaves the position behind the last byte, so the stream is rewound before it is handed
// over; a reader would otherwise start at the end and see no text.
HRESULT streamOver(const std::string& bytes, IStream** out)
{
    VM_RETURN_IF_FAILED(createPagedMemoryStream(out));
    std::uint32_t written = 0;
    VM_RETURN_IF_FAILED((*out)->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written));
    return (*out)->Seek(0, 0, nullptr);
}

// The parameters one file's bytes stand for.
HRESULT parametersOf(const std::string& bytes, std::vector<std::u16string>& parameters)
{
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(streamOver(bytes, stream.put()));
    CommandText text;
    VM_RETURN_IF_FAILED(readCommandStream(stream.get(), u"test.vmcmd", text, nullptr));
    // splitCommandText gets a bare pointer and no length, so the terminating zero has to be there
    // before the call. An empty file must pass this too: its text holds at least the zero.
    if (text.empty() || text[text.size() - 1] != u'\0')
        return E_UNEXPECTED;
    return splitCommandText(text.data(), parameters);
}

struct TextCase {
    const char* name;
    std::string bytes;
    std::vector<std::u16string> parameters;
};

TEST(CommandFileText, LinesCommentsAndQuotesGiveTheCommandLineParameters)
{
    // In the hash case the remark takes the closing quote with it: -set "a=b#c" is cut to -set
    // "a=b, the line feed stays, and the open quote swallows -align and its line feed into the
    // same parameter. In the widening case the byte 0xE9 becomes U+00E9 directly, without UTF-8
    // decoding.
    const std::vector<TextCase> cases = {
        {"keyword with a remark", "-align # then save\n", {u"-align"}},
        {"comment lines and empty lines add nothing", "# a job\n\n   \n\t# indented remark\n-draft\n", {u"-draft"}},
        {"indentation is skipped", "    -addFolder photos\n\t-align\n", {u"-addFolder", u"photos", u"-align"}},
        {"carriage returns separate like blanks",
         "-load\r\na.vmproj\r\n-align\r\n",
         {u"-load", u"a.vmproj", u"-align"}},
        {"a quoted argument keeps its blanks",
         "-addFolder \"/data/my photos/\" -align\n",
         {u"-addFolder", u"/data/my photos/", u"-align"}},
        // The quote the comment cut stays open over the next line.
        {"a hash inside quotes still cuts the line", "-set \"a=b#c\"\n-align\n", {u"-set", u"a=b\n-align\n"}},
        {"the last line needs no line feed", "-save x.vmproj", {u"-save", u"x.vmproj"}},
        {"several per line", "-addFolder a -align -save b", {u"-addFolder", u"a", u"-align", u"-save", u"b"}},
        {"bytes are widened unconverted", "-save caf\xE9.vmproj\n", {u"-save", u"caf\u00e9.vmproj"}},
        {"an empty file", "", {}},
    };
    for (const TextCase& c : cases) {
        std::vector<std::u16string> parameters;
        ASSERT_EQ(parametersOf(c.bytes, parameters), S_OK) << c.name;
        EXPECT_EQ(parameters, c.parameters) << c.name;
    }
}

TEST(CommandFileText, ALineOfMoreThan4096CharactersIsRefused)
{
    std::vector<std::u16string> parameters;
    // 4095 characters and the line feed are a full line.
    EXPECT_EQ(parametersOf(std::string(4095, 'a') + "\n-align\n", parameters), S_OK);
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0].size(), 4095u);
    parameters.clear();
    EXPECT_EQ(parametersOf(std::string(4096, 'a') + "\n", parameters), E_INVALIDARG);
    const char* reason = nullptr;
    Holder<IStream> stream;
    ASSERT_EQ(streamOver("-align\n" + std::string(4200, 'b') + "\n", stream.put()), S_OK);
    CommandText text;
    EXPECT_EQ(readCommandStream(stream.get(), u"x.vmcmd", text, nullptr, &reason), E_INVALIDARG);
    EXPECT_NE(reason, nullptr);
    // The good first line is dropped along with the long one, so the caller is not left with half
    // a command file.
    EXPECT_TRUE(text.empty());
}

// The dot is part of the ending, so .vmcmd alone counts and vmcmd does not, and the ending must
// close the path, which rules out job.vmcmd.txt.
TEST(CommandFilePath, EndingInVmcmdInAnyCase)
{
    EXPECT_TRUE(isCommandFilePath(u"job.vmcmd"));
    EXPECT_TRUE(isCommandFilePath(u"/a b/JOB.VmCmd"));
    EXPECT_TRUE(isCommandFilePath(u".vmcmd"));
    EXPECT_FALSE(isCommandFilePath(u"job.vmcmd.txt"));
    EXPECT_FALSE(isCommandFilePath(u"vmcmd"));
    EXPECT_FALSE(isCommandFilePath(u"job.vmproj"));
}

class CommandFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name keeps the tests of this fixture out of each other's files. The folder is
        // emptied first because the same name can come up again after a run that ended before
        // TearDown.
        folder_ = std::filesystem::temp_directory_path() /
                  ("vm_command_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::u16string write(const std::string& name, const std::string& bytes)
    {
        const std::filesystem::path path = folder_ / name;
        // Binary mode keeps line ends and the byte count as given, which the size limit test
        // relies on. The temporary stream closes at the end of this statement, so the file is
        // complete when its path is returned.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return utf8ToUtf16(path.string());
    }

    std::filesystem::path folder_;
    HeadlessUiServices ui_;
};

TEST_F(CommandFiles, FilesJoinInOrderSeparatedByABlankWithOneZeroAtTheEnd)
{
    const std::u16string a = write("a.vmcmd", "-addFolder one # first\n");
    const std::u16string b = write("b.vmcmd", "-align\n-save x");
    CommandText text;
    CommandFileReport report;
    ASSERT_EQ(readCommandFiles({a, b}, text, &ui_, &report), S_OK);
    ASSERT_FALSE(text.empty());
    // The length is spelled out so that the final zero is compared too. The first file gives 16
    // characters, its remark gone but the line feed kept, the second gives 14, and a blank follows
    // each: 16 + 1 + 14 + 1 + 1 = 33.
    EXPECT_EQ(std::u16string(text.data(), text.size()), std::u16string(u"-addFolder one \n -align\n-save x \0", 33));
    EXPECT_EQ(report.parameterCounts, (std::vector<std::size_t>{2, 3}));
    std::vector<std::u16string> parameters;
    ASSERT_EQ(splitCommandText(text.data(), parameters), S_OK);
    EXPECT_EQ(parameters, (std::vector<std::u16string>{u"-addFolder", u"one", u"-align", u"-save", u"x"}));
    EXPECT_TRUE(ui_.messages().empty());
}

// The limit is the file's size: exactly 10,000,000 bytes is read, one
// byte more is refused with the size message and nothing of it is kept.
TEST_F(CommandFiles, TheSizeLimitIsTenMillionBytes)
{
    std::string bytes = "-align\n";
    // The first line takes 7 bytes and the last line feed 1, so the blanks fill the limit minus 8.
    // They form a line far longer than 4096 characters, yet S_OK is expected: blanks alone must
    // not trip the line limit.
    bytes += std::string(kMaxCommandFileBytes - bytes.size() - 1, ' ') + "\n";
    const std::u16string exact = write("exact.vmcmd", bytes);
    const std::u16string over = write("over.vmcmd", bytes + " ");
    CommandText text;
    EXPECT_EQ(readCommandFiles({exact}, text, &ui_), S_OK);
    EXPECT_TRUE(ui_.messages().empty());

    CommandFileReport report;
    // text still holds the result of the first call, and exact is read again before over is
    // refused, so the empty text below shows that both are discarded.
    EXPECT_EQ(readCommandFiles({exact, over}, text, &ui_, &report), E_FAIL);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(report.failedPath, over);
    ASSERT_NE(report.reason, nullptr);
    const auto messages = ui_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(narrow(messages[0].title), "Command-line Parsing has Failed.");
    EXPECT_EQ(narrow(messages[0].text), "File " + narrow(over) + " exceeded maximal allowed command file size (10Mb).");
}

TEST_F(CommandFiles, AMissingFileStopsTheReadingWithoutAMessage)
{
    const std::u16string a = write("a.vmcmd", "-align\n");
    const std::u16string missing = utf8ToUtf16((folder_ / "missing.vmcmd").string());
    CommandText text;
    CommandFileReport report;
    EXPECT_TRUE(FAILED(readCommandFiles({a, missing, a}, text, &ui_, &report)));
    EXPECT_EQ(report.failedPath, missing);
    // The one count belongs to a; reading ended at the missing file, before the third entry.
    EXPECT_EQ(report.parameterCounts.size(), 1u);
    EXPECT_TRUE(ui_.messages().empty());
    Holder<ITask> task;
    RecordingHost host;
    // The files are read when the task is created, so a missing one shows up here and not at
    // Invoke, and no task is handed out.
    EXPECT_TRUE(FAILED(createCommandFileTask(task.put(), {missing}, &host, &ui_)));
    EXPECT_EQ(task.get(), nullptr);
}

// The task parses with the batch's own rules: a leading argument opens as
// "load" opens it, "/" opens a keyword only before a keyword name, so an
// absolute path stays an argument.
TEST_F(CommandFiles, TheTaskRunsTheFilesAsOneFreshBatch)
{
    const std::u16string a = write("a.vmcmd", "project.vmproj\n/addFolder \"/data/my photos\" # the set\n");
    const std::u16string b = write("b.vmcmd", "  -save /data/out.vmproj\r\n");
    RecordingHost host;
    Holder<ITask> task;
    ASSERT_EQ(createCommandFileTask(task.put(), {a, b}, &host, &ui_), S_OK);
    // Creation reads the files but leaves the parsing to Invoke, so the host has seen no command
    // yet.
    EXPECT_TRUE(host.commands.empty());
    EXPECT_EQ(task->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(host.commands,
              (std::vector<std::string>{"load project.vmproj", "addFolder /data/my photos", "save /data/out.vmproj"}));
    EXPECT_EQ(host.submissions, 1);
    EXPECT_EQ(host.badCommandLines, 0);
}

TEST(CommandFileRun, ABadParameterIsABadCommandLineAndNothingIsSubmitted)
{
    RecordingHost host;
    bool bad = false;
    // -align is queued before the unknown keyword is met, so zero submissions means that work
    // already queued is dropped too. S_FALSE is a success code: a caller that tests FAILED alone
    // would miss this outcome, which is what the flag is for.
    EXPECT_EQ(runCommandFileParameters(&host, u"-align -noSuchKeyword", &bad), S_FALSE);
    EXPECT_TRUE(bad);
    EXPECT_EQ(host.badCommandLines, 1);
    EXPECT_EQ(host.submissions, 0);
    EXPECT_EQ(runCommandFileParameters(nullptr, u"-align"), E_INVALIDARG);
}

} // namespace
} // namespace vm
