/*
 * Pins down the command-line batch and the check that judges a command line before it runs.
 * CommandLineBatch turns parameters into requests; FakeHost labels each request, queues a
 * LabelTask for it and keeps the groups that are submitted. Its drain invokes those groups, which
 * submit further ones as they run, and the labels in ran show what ran and in which order. Errors
 * and log lines land in RecordingSink, and files the host reads become Marker objects whose name
 * tells how they were made. The later tests hold checkCommandLine against the batch, the keyword
 * guides and the ranges of the settings.
 */
#include "applications/app/batch/command_line_batch.h"

#include "applications/app/batch/command_line_check.h"
#include "applications/app/batch/keyword_guide.h"

#include "applications/core/base/object_model.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vm {
namespace {

// Each UTF-16 unit from 0x80 up becomes '?', so the result suits comparisons of ASCII text and
// failure output but cannot tell two accented names apart.
std::string narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

class RecordingSink final : public ComObject<RecordingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float) override { stages.push_back(code); }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    // The one parameter carries either a string id or a pointer to the format text. An id is noted
    // as "#" and its low 32 bits; for a text the format itself is ignored and the first variable
    // argument is noted.
    HRESULT Log(TextOrStringId format, ...) override
    {
        if (isStringIdArgument(format)) {
            logs.push_back("#" + std::to_string(format & 0xFFFFFFFFu));
            return S_OK;
        }
        va_list list;
        va_start(list, format);
        // The argument is read as a text pointer without a look at the format, so a caller that
        // logs a number or passes no argument at all would make this read undefined.
        const char16_t* text = va_arg(list, const char16_t*);
        va_end(list);
        logs.push_back(narrow(text ? text : u""));
        return S_OK;
    }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT outcome, std::int32_t*) override { ended.push_back(outcome); }
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t* detail) override
    {
        // The detail is what the tests know as the key, such as "2/0/". A message given as a
        // string id is noted as a bare "#", which would not match the texts that the failure cases
        // expect.
        errors.push_back({code, isStringIdArgument(message) ? "#" : narrow(reinterpret_cast<const char16_t*>(message)),
                          narrow(detail ? detail : u"")});
        return S_OK;
    }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }

    struct Error {
        HRESULT code;
        std::string message;
        std::string key;
    };
    std::vector<std::uint32_t> stages;
    std::vector<HRESULT> ended;
    std::vector<Error> errors;
    std::vector<std::string> logs;
};

// A reference-counted object that carries nothing but a name. Each host method that makes or
// changes one writes its inputs into the name, so a label can show the whole path an object took.
// The private destructor leaves deletion to ComObject, through the reference count.
class Marker final : public ComObject<Marker, IUnknown> {
public:
    HRESULT init(std::string n)
    {
        name = std::move(n);
        return S_OK;
    }
    std::string name;

private:
    friend class ComObject<Marker, IUnknown>;
    ~Marker() override = default;
};

// Writes its label to a log shared by all tasks of one host and then returns the outcome chosen
// for it. The label is written before the outcome is returned, so a failing command still appears
// among those that ran.
class LabelTask final : public ComObject<LabelTask, ITask> {
public:
    HRESULT init(std::vector<std::string>* log, std::string label, HRESULT result)
    {
        log_ = log;
        label_ = std::move(label);
        result_ = result;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        log_->push_back(label_);
        return result_;
    }

private:
    friend class ComObject<LabelTask, ITask>;
    ~LabelTask() override = default;
    // Points into the host's ran vector and is not owned, so a task must not be invoked after its
    // host is gone.
    std::vector<std::string>* log_ = nullptr;
    std::string label_;
    HRESULT result_ = S_OK;
};

// Queues one labelled task per command on the command's stage; the label
// names the command and what it was given.
class FakeHost final : public BatchHost {
public:
    FakeHost() : sink(new RecordingSink()) {}

    HRESULT queueCommand(CommandLineBatch& batch, const BatchCommandRequest& request) override
    {
        const int command = static_cast<int>(request.command);
        // Noted ahead of the refusal below, so names also covers requests that never became a
        // task.
        names.push_back(narrow(request.keyword) + " " + narrow(request.argument));
        // refuse makes the queueing fail while parameters are still being parsed; failing, used
        // further down, lets the command be queued and fails it when it runs. The two lead to
        // different handling in the batch, so the tests keep them apart.
        if (refuse.count(command))
            return E_NOTIMPL;
        std::string label = std::to_string(command);
        for (const auto& t : request.texts)
            label += " " + narrow(t);
        for (IUnknown* o : request.objects)
            label += " <" + (o ? static_cast<Marker*>(o)->name : std::string("none")) + ">";
        // Zero values are left out, so a label without i, n or d means that the field was 0.
        // Minimum size 12 gives " i12", a count of 2500 gives " n2500" and the number 0.5 gives "
        // d0.500000", since std::to_string prints six decimals.
        if (request.integer)
            label += " i" + std::to_string(request.integer);
        if (request.count)
            label += " n" + std::to_string(request.count);
        if (request.number != 0.0)
            label += " d" + std::to_string(request.number);
        Holder<ITask> task;
        HRESULT r = createObject<ITask, LabelTask>(task.put(), &ran, label, failing.count(command) ? E_FAIL : S_OK);
        return FAILED(r) ? r : batch.queueBatchTask(task.get(), request.stage);
    }
    // Keeps the task and does not run it. The tests can thus look at what was submitted first and
    // start the work themselves with drain.
    HRESULT submitToStage(ITask* task, BatchStage stage) override
    {
        submitted.push_back({Holder<ITask>(task), stage});
        return S_OK;
    }
    IProgressReportCallback* progress() override { return sink.get(); }
    void showBadCommandLine() override { ++badShown; }
    HRESULT setSilentCrashFolder(const char16_t* folder) override
    {
        crashFolder = narrow(folder);
        return S_OK;
    }
    HRESULT openCacheIndex(const char16_t* folder) override
    {
        cacheFolders.push_back(narrow(folder));
        return S_OK;
    }
    std::int32_t readIntegerSetting(const char16_t*, std::int32_t fallback) override
    {
        // Zero means that the test set no value and the batch's own fallback is answered, so a
        // stored setting of 0 cannot be played through this host.
        return integerSetting ? integerSetting : fallback;
    }
    HRESULT readBatchFile(BatchFileKind kind, const char16_t* path, IUnknown** out) override
    {
        *out = nullptr;
        const std::string name = narrow(path);
        if (unreadable.count(name))
            return E_FAIL;
        // The name joins the file kind and the path, as in "4:s.xml", which lets the expected
        // labels prove that a file was read as the right kind.
        return createObject<IUnknown, Marker>(out, std::to_string(static_cast<int>(kind)) + ":" + name);
    }
    HRESULT setOrthoExportFields(IUnknown* record, const char16_t* a, const char16_t* b, const char16_t* c) override
    {
        // Changes the record in place instead of making a new one: "3:o.xml" becomes
        // "3:o.xml[O,dir,name]". createOrthoExportParameters must come afterwards, because it
        // copies the name as it stands at that moment.
        static_cast<Marker*>(record)->name += "[" + narrow(a) + "," + narrow(b) + "," + narrow(c) + "]";
        return S_OK;
    }
    HRESULT createOrthoExportParameters(IUnknown* record, IUnknown** out) override
    {
        return createObject<IUnknown, Marker>(out, "ortho " + static_cast<Marker*>(record)->name);
    }
    HRESULT createModelExportParameters(IUnknown* settings, const char16_t* model, const char16_t* file,
                                        IUnknown** out) override
    {
        return createObject<IUnknown, Marker>(out, "model " + narrow(model) + " " + narrow(file) + " " +
                                                       static_cast<Marker*>(settings)->name);
    }
    HRESULT getStoreText(IUnknown*, const char16_t* name, const char16_t* fallback, std::u16string& out) override
    {
        storeReads.push_back(narrow(name));
        // Answers the fallback each time, so a value that comes from the store shows the batch's
        // default for it.
        out = fallback;
        return S_OK;
    }
    HRESULT setStoreText(IUnknown*, const char16_t* name, const char16_t* value) override
    {
        storeWrites.push_back(narrow(name) + "=" + narrow(value));
        return S_OK;
    }

    // Runs the submitted groups the way the queues would, one after the
    // other; answers the stages of the groups in run order.
    std::vector<BatchStage> drain()
    {
        std::vector<BatchStage> stages;
        // Invoking a group can append the next one to submitted through submitToStage. The size is
        // therefore read again on each round, and an index is used because growth of the vector
        // would invalidate iterators.
        for (std::size_t i = 0; i < submitted.size(); ++i) {
            stages.push_back(submitted[i].second);
            // The stage is noted before the call, so the group that fails is still in the answer.
            // Nothing after it is run.
            if (FAILED(submitted[i].first->Invoke(0, nullptr)))
                break;
        }
        return stages;
    }

    Holder<RecordingSink> sink;
    std::set<int> refuse;
    std::set<int> failing;
    std::set<std::string> unreadable;
    std::vector<std::pair<Holder<ITask>, BatchStage>> submitted;
    std::vector<std::string> ran;
    std::vector<std::string> storeReads, storeWrites, cacheFolders;
    // The keyword and argument of each request.
    std::vector<std::string> names;
    std::string crashFolder;
    std::int32_t integerSetting = 0;
    int badShown = 0;
};

std::vector<std::u16string> params(std::initializer_list<const char16_t*> list) { return {list.begin(), list.end()}; }

std::string cmd(BatchCommand c) { return std::to_string(static_cast<int>(c)); }

// Parses and submits in the constructor, which leaves a test with the results to look at. host is
// declared before batch because the batch keeps working with its address: it is built first and
// destroyed last.
struct Parsed {
    FakeHost host;
    CommandLineBatch batch{&host};
    HRESULT submit = S_OK;
    explicit Parsed(const std::vector<std::u16string>& p)
    {
        batch.parseParameters(p);
        submit = batch.submitBatchCommands();
    }
};

TEST(CommandLineBatch, KeywordsRunInOrderThroughAGroupPerStage)
{
    Parsed run(params({u"-align", u"-mvs", u"/quit"}));
    ASSERT_EQ(run.submit, S_OK);
    ASSERT_EQ(run.host.submitted.size(), 1u);
    // One group was submitted before drain and eight are run, so the other seven were submitted by
    // groups as they ran. That is how commands on different stages stay in the order of the
    // command line.
    EXPECT_EQ(run.host.drain(), (std::vector<BatchStage>{0, 1, 0, 1, 0, 1, 2, 0}));
    EXPECT_EQ(run.host.ran, (std::vector<std::string>{cmd(BatchCommand::Align), cmd(BatchCommand::MvsNormal),
                                                      cmd(BatchCommand::Quit)}));
    EXPECT_TRUE(run.host.sink->errors.empty());
}

TEST(CommandLineBatch, ParameterListsThatBuildCommands)
{
    struct Case {
        std::vector<std::u16string> parameters;
        std::vector<std::string> ran;
    };
    const std::string load = cmd(BatchCommand::Load);
    // Some rows show rules that are easy to break. "/abs/images" is no keyword name, so it stays
    // an argument, and it gets a backslash because its last character is no separator.
    // "-minComponentSize many" leaves the integer at 0, not at the 5 that -exportXmp has by
    // itself. -calculateOrthoProjection reads its one file twice, as kind 2 and as kind 1. For
    // -exportRegistration the settings come first on the command line but the output file comes
    // first in the label, as texts precede objects.
    const Case cases[] = {
        {params({u"scene.vmproj"}), {load + " scene.vmproj"}},
        {params({u"scene.vmproj", u"-align"}), {load + " scene.vmproj", cmd(BatchCommand::Align)}},
        {params({u"-addFolder", u"C:\\img", u"-addFolder", u"x/"}),
         {cmd(BatchCommand::AddFolder) + " C:\\img\\", cmd(BatchCommand::AddFolder) + " x/"}},
        {params({u"-addFolder", u"/abs/images"}), {cmd(BatchCommand::AddFolder) + " /abs/images\\"}},
        {params({u"/abs/scene.vmproj", u"/align"}), {load + " /abs/scene.vmproj", cmd(BatchCommand::Align)}},
        {params({u"-add", u"a.jpg", u"-save", u"o.vmproj"}),
         {cmd(BatchCommand::AddImages) + " a.jpg", cmd(BatchCommand::Save) + " o.vmproj"}},
        {params({u"-minComponentSize", u"12", u"-exportComponent", u"out"}),
         {cmd(BatchCommand::ExportComponent) + " out\\ i12"}},
        {params({u"-minComponentSize", u"many", u"-exportAlign", u"out/"}),
         {cmd(BatchCommand::ExportComponent) + " out/"}},
        {params({u"-minComponentSize", u"12", u"-exportXmp"}), {cmd(BatchCommand::ExportXmp) + " i12"}},
        {params({u"-exportXmp"}), {cmd(BatchCommand::ExportXmp) + " i5"}},
        {params({u"-simplify", u"2500"}), {cmd(BatchCommand::Simplify) + " n2500"}},
        {params({u"-modelSelectLargeTrianglesRel", u"0.5"}), {cmd(BatchCommand::SelectLargeRelative) + " d0.500000"}},
        {params({u"-importModel", u"m.OBJ"}), {cmd(BatchCommand::ImportModel) + " m.OBJ"}},
        {params({u"-exportModel", u"Model 1", u"m.ply", u"s.xml"}),
         {cmd(BatchCommand::ExportModel) + " <model Model 1 m.ply 4:s.xml>"}},
        {params({u"-exportOrthoProjectionEx", u"O", u"dir", u"name", u"o.xml"}),
         {cmd(BatchCommand::ExportOrtho) + " <ortho 3:o.xml[O,dir,name]>"}},
        {params({u"-exportOrthoProjection", u"o.xml"}), {cmd(BatchCommand::ExportOrtho) + " <ortho 3:o.xml>"}},
        {params({u"-calculateOrthoProjection", u"r.vmbox"}),
         {cmd(BatchCommand::CalculateOrtho) + " <2:r.vmbox> <1:r.vmbox>"}},
        {params({u"-exportRegistration", u"s.xml", u"out.csv"}),
         {cmd(BatchCommand::ExportRegistration) + " out.csv <0:s.xml>"}},
        {params({u"-importGroundControlPoints", u"g.csv"}), {cmd(BatchCommand::ImportGroundControl) + " g.csv <none>"}},
        {params({u"-importFlightLogEx", u"f.csv", u"s.xml"}),
         {cmd(BatchCommand::ImportFlightLog) + " f.csv <0:s.xml>"}},
        {params({u"-importLaserScanFolder", u"scans", u"s.xml"}),
         {cmd(BatchCommand::ImportLaserScanFolder) + " scans <0:s.xml>"}},
        {params({u"-set", u"appLog=true", u"-newScene"}),
         {cmd(BatchCommand::SetSetting) + " appLog=true", cmd(BatchCommand::NewScene)}},
        {params({u"-disableOnlineCommunication", u"-draft"}), {cmd(BatchCommand::Draft)}},
    };
    for (const Case& c : cases) {
        // A fresh host and batch for each row, since flags such as the minimum component size stay
        // with the batch and would leak into the next list.
        Parsed run(c.parameters);
        SCOPED_TRACE(narrow(c.parameters.front()));
        ASSERT_EQ(run.submit, S_OK);
        run.host.drain();
        EXPECT_EQ(run.host.ran, c.ran);
        EXPECT_FALSE(run.batch.badCommandLine());
    }
}

TEST(CommandLineBatch, ImmediateActionsAndFlags)
{
    Parsed run(params({u"-silent", u"dumps", u"-importCache", u"c:\\cache\\", u"-importCache", u"c:\\cache",
                       u"-disableOnlineCommunication", u"-minComponentSize", u"7"}));
    // These keywords act while they are parsed and queue no task, so submission has nothing to do
    // and says so with S_FALSE, which is not a failure.
    EXPECT_EQ(run.submit, S_FALSE); // nothing queued
    EXPECT_EQ(run.host.crashFolder, "dumps\\");
    // The second folder was given without a separator, and both calls arrive in the same form. The
    // repeated keyword is carried out again, not dropped.
    EXPECT_EQ(run.host.cacheFolders, (std::vector<std::string>{"c:\\cache\\", "c:\\cache\\"}));
    EXPECT_FALSE(run.batch.onlineCommunication());
    EXPECT_EQ(run.batch.minComponentSize(), 7);

    Parsed empty(params({}));
    EXPECT_EQ(empty.submit, S_FALSE);
    EXPECT_TRUE(empty.host.submitted.empty());
    EXPECT_TRUE(empty.batch.onlineCommunication());
}

TEST(CommandLineBatch, CloseHolesReadsItsLimitWhileParsing)
{
    FakeHost host;
    CommandLineBatch batch(&host);
    host.integerSetting = 77;
    batch.parseParameters(params({u"-set", u"chtpMaxEdgesCount=5", u"-closeHoles"}));
    // The setting changes after parsing and before the run. If -closeHoles read its limit when it
    // runs, the label would end in i5. It also means that a -set earlier on the same command line
    // does not reach it, since that is still waiting in the queue.
    host.integerSetting = 5; // what "set" would store when it runs
    ASSERT_EQ(batch.submitBatchCommands(), S_OK);
    host.drain();
    ASSERT_EQ(host.ran.size(), 2u);
    // Index 0 is the -set command, so the one under test is the second.
    EXPECT_EQ(host.ran[1], cmd(BatchCommand::CloseHoles) + " i77");
}

TEST(CommandLineBatch, UndistortedExportNamesItsOutputFromTheStore)
{
    Parsed run(params({u"-exportRegistrationUndistoredImages", u"s.xml", u"outdir"}));
    run.host.drain();
    ASSERT_EQ(run.host.ran.size(), 1u);
    // One separator between the folder and the name, whether the argument
    // brought one or not.
    EXPECT_EQ(run.host.ran[0], cmd(BatchCommand::ExportRegistrationUndistorted) + " outdir\\imagelist.lst <0:s.xml>");
    // The folder is written to the store while parsing, with its separator already added. The file
    // name in the label above is the fallback that getStoreText answers.
    EXPECT_EQ(run.host.storeWrites, (std::vector<std::string>{"calexFolder=outdir\\"}));
    Parsed slash(params({u"-exportRegistrationUndistoredImages", u"s.xml", u"out/dir/"}));
    slash.host.drain();
    ASSERT_EQ(slash.host.ran.size(), 1u);
    EXPECT_EQ(slash.host.ran[0], cmd(BatchCommand::ExportRegistrationUndistorted) + " out/dir/imagelist.lst <0:s.xml>");
}

TEST(CommandLineBatch, BadCommandLines)
{
    // Each list breaks the shape of a command line and not the meaning of a value. The
    // -exportModel rows differ in how the argument goes missing: in one a keyword stands where
    // FILE is due, in the other the list ends before SETTINGS.
    const std::vector<std::u16string> cases[] = {
        params({u"a.vmproj", u"b.vmproj"}), // argument nobody expects
        params({u"-align", u"stray"}), // likewise after a keyword
        params({u"-Align"}), // case matters
        params({u"-mvsHighest"}), // whole-word match only
        params({u"-align", u"-bogus", u"-quit"}), // unknown keyword mid-list
        params({u"-exportModel", u"Model", u"-quit"}), // keyword where an argument is due
        params({u"-exportModel", u"Model", u"file.obj"}), // settings file missing at the end
        params({u"-add"}), // argument missing at the end
        params({u"-set"}),
        params({u"-addFolder", u"/quit"}), // "/" and a keyword's name make a keyword
    };
    for (const auto& c : cases) {
        Parsed run(c);
        SCOPED_TRACE(narrow(c.back()));
        EXPECT_TRUE(run.batch.badCommandLine());
        // Exactly one notice, even where more parameters follow the bad one, as in "-align -bogus
        // -quit".
        EXPECT_EQ(run.host.badShown, 1);
        EXPECT_EQ(run.submit, S_FALSE);
        // The row with -align in front had a good command queued by then. A bad command line
        // cancels that too, so no part of it runs.
        EXPECT_TRUE(run.host.submitted.empty());
    }
}

TEST(CommandLineBatch, FailuresReportTheirKeyAndCancelTheWholeBatch)
{
    struct Case {
        std::vector<std::u16string> parameters;
        std::set<int> refuse;
        std::set<std::string> unreadable;
        HRESULT code;
        std::string key;
        std::string message;
    };
    const int mvs = static_cast<int>(BatchCommand::MvsNormal);
    const int load = static_cast<int>(BatchCommand::Load);
    const int set = static_cast<int>(BatchCommand::SetSetting);
    // The failures come from three places. refuse makes the host turn down a request, unreadable
    // makes a settings file fail to load, and m.ply is turned down by the batch itself for its
    // extension, whereas m.OBJ passes in the test above. The host answers E_FAIL for a file it
    // cannot read, but -exportRegistration reports E_UNEXPECTED, while -exportModel and
    // -setReconstructionRegion pass E_FAIL on. The expected codes keep that difference.
    const Case cases[] = {
        {params({u"-align", u"-mvs", u"-quit"}), {mvs}, {}, E_NOTIMPL, "-1/0/", "Failed to parse CLI input."},
        {params({u"-align", u"-load", u"p.vmproj"}),
         {load},
         {},
         E_NOTIMPL,
         "2/0/",
         "Loading project 'p.vmproj' failed."},
        {params({u"-set", u"novalue", u"-align"}),
         {set},
         {},
         E_NOTIMPL,
         "28/0/",
         "Parsing setting key=value 'novalue' failed."},
        {params({u"-align", u"-importModel", u"m.ply"}),
         {},
         {},
         E_INVALIDARG,
         "25/0/",
         "Importing model from file 'm.ply' failed. \n Unsupported format. We support just .obj file format now."},
        {params({u"-setReconstructionRegion", u"r.vmbox"}),
         {},
         {"r.vmbox"},
         E_FAIL,
         "16/0/",
         "Failed to import reconstruction region from file 'r.vmbox'."},
        {params({u"-exportRegistration", u"s.xml", u"o.csv"}),
         {},
         {"s.xml"},
         E_UNEXPECTED,
         "11/0/",
         "Failed to read registration export setting file 's.xml'."},
        {params({u"-exportModel", u"M", u"f.obj", u"s.xml"}),
         {},
         {"s.xml"},
         E_FAIL,
         "27/1/",
         "Reading model export setting file 's.xml' failed."},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.refuse = c.refuse;
        host.unreadable = c.unreadable;
        CommandLineBatch batch(&host);
        batch.parseParameters(c.parameters);
        SCOPED_TRACE(c.key);
        // Submission answers S_FALSE here just as for an empty or a bad command line. What tells
        // the cases apart is status, which holds the failure's code, and badCommandLine, which
        // stays false.
        EXPECT_EQ(batch.submitBatchCommands(), S_FALSE);
        EXPECT_TRUE(host.submitted.empty());
        EXPECT_FALSE(batch.badCommandLine());
        EXPECT_EQ(batch.status(), c.code);
        ASSERT_EQ(host.sink->errors.size(), 1u);
        EXPECT_EQ(host.sink->errors[0].code, c.code);
        EXPECT_EQ(host.sink->errors[0].key, c.key);
        EXPECT_EQ(host.sink->errors[0].message, c.message);
        // The report is wrapped in a stage that is begun once and ended once with the same code as
        // the error, so a sink that pairs the two calls stays balanced.
        EXPECT_EQ(host.sink->stages, (std::vector<std::uint32_t>{0x5555}));
        EXPECT_EQ(host.sink->ended, (std::vector<HRESULT>{c.code}));
    }
}

TEST(CommandLineBatch, AParameterAfterAFailureIsIgnored)
{
    FakeHost host;
    // Makes the very first command fail during parsing, so everything after it meets a batch that
    // has already failed.
    host.refuse = {static_cast<int>(BatchCommand::Align)};
    CommandLineBatch batch(&host);
    // The stray argument after the failure would be a bad command line.
    batch.parseParameters(params({u"-align", u"stray", u"-bogus"}));
    EXPECT_FALSE(batch.badCommandLine());
    EXPECT_EQ(host.badShown, 0);
    // One error, for -align alone: the unknown keyword behind it adds neither a second error nor a
    // notice.
    EXPECT_EQ(host.sink->errors.size(), 1u);
}

TEST(CommandLineBatch, UnreadableSettingsFileFallsBackToTheCurrentSettings)
{
    FakeHost host;
    host.unreadable = {"s.xml"};
    CommandLineBatch batch(&host);
    batch.parseParameters(params({u"-importFlightLogEx", u"f.csv", u"s.xml"}));
    ASSERT_EQ(batch.submitBatchCommands(), S_OK);
    host.drain();
    EXPECT_EQ(host.ran, (std::vector<std::string>{cmd(BatchCommand::ImportFlightLog) + " f.csv <none>"}));
    ASSERT_EQ(host.sink->logs.size(), 1u);
    // The sink notes the first argument behind the format, so the whole sentence appearing here
    // means that the batch builds its text first and passes it as an argument.
    EXPECT_EQ(host.sink->logs[0], "Failed to read setting file 's.xml'. Application will use the last used settings.");
}

TEST(CommandLineBatch, AFailingCommandStopsTheRestOfTheChain)
{
    FakeHost host;
    host.failing = {static_cast<int>(BatchCommand::Align)};
    CommandLineBatch batch(&host);
    batch.parseParameters(params({u"-add", u"a.jpg", u"-align", u"-save", u"o.vmproj", u"-quit"}));
    // A command that is going to fail is still queued and submitted normally; the failure appears
    // when its group runs. -align is in the log because a task writes its label before it returns,
    // while -save and -quit behind it never start.
    ASSERT_EQ(batch.submitBatchCommands(), S_OK);
    host.drain();
    EXPECT_EQ(host.ran, (std::vector<std::string>{cmd(BatchCommand::AddImages) + " a.jpg", cmd(BatchCommand::Align)}));
}

TEST(CommandLineBatch, ChainTaskRefusesUnknownStages)
{
    FakeHost host;
    Holder<ITask> group;
    // Kept out of ASSERT_EQ because the preprocessor would take the comma between the template
    // arguments for a separator of macro arguments.
    const HRESULT made = createObject<ITask, LabelTask>(group.put(), &host.ran, std::string("g"), S_OK);
    ASSERT_EQ(made, S_OK);
    Holder<ITask> chain;
    // Stage 3 is accepted when the chain task is made and refused when it is invoked. The stages
    // that drain answers in the first test are 0, 1 and 2.
    ASSERT_EQ(createChainTask(chain.put(), &host, group.get(), 3), S_OK);
    EXPECT_EQ(chain->Invoke(0, nullptr), E_FAIL);
    ASSERT_EQ(createChainTask(chain.put(), &host, group.get(), 2), S_OK);
    EXPECT_EQ(chain->Invoke(0, nullptr), S_OK);
    // One entry after two calls: the refused chain submitted nothing, and the second handed the
    // group over with its stage. The group itself has not run.
    ASSERT_EQ(host.submitted.size(), 1u);
    EXPECT_EQ(host.submitted[0].second, 2);
}

// A slash at the end counts as a separator and is kept, so "a/" does not become "a/\". An empty
// path gets one as well and turns into a lone backslash.
TEST(CommandLineBatch, PathSeparator)
{
    EXPECT_EQ(appendPathSeparator(u"a"), u"a\\");
    EXPECT_EQ(appendPathSeparator(u"a\\"), u"a\\");
    EXPECT_EQ(appendPathSeparator(u"a/"), u"a/");
    EXPECT_EQ(appendPathSeparator(u""), u"\\");
}

// The requests carry the keyword and argument that named them, so a
// failing step can be reported in the user's words.
TEST(CommandLineBatch, RequestsNameTheirKeywordAndArgument)
{
    FakeHost host;
    CommandLineBatch batch(&host);
    batch.parseParameters(params(
        {u"p.vmproj", u"-addFolder", u"imgs", u"-mvsHigh", u"-exportModel", u"M", u"m.obj", u"s.xml", u"-quit"}));
    // An argument without a keyword is named load, as if the user had typed it. With several
    // arguments the last one is kept, which is why -exportModel shows s.xml and not the model, and
    // a keyword without arguments leaves a trailing blank.
    EXPECT_EQ(host.names,
              (std::vector<std::string>{"load p.vmproj", "addFolder imgs", "mvsHigh ", "exportModel s.xml", "quit "}));
}

// The help's table and the batch's keyword table hold the same keywords.
TEST(CommandLineCheck, EveryBatchKeywordHasAGuideAndNoOtherDoes)
{
    std::set<std::u16string> batchNames;
    for (const BatchKeyword& k : batchKeywords())
        batchNames.insert(k.name);
    std::set<std::u16string> guided;
    // insert answers false in second when the name is already there. Comparing the sets alone
    // would hide a guide that is listed twice.
    for (const KeywordGuide& g : keywordGuides())
        EXPECT_TRUE(guided.insert(g.name).second) << narrow(g.name) << " twice";
    EXPECT_EQ(guided, batchNames);
}

// The check refuses exactly the parameter lists the batch refuses as a bad
// command line (unknown keywords, missing and stray arguments), over random
// lists of keywords and arguments whose values every kind accepts.
TEST(CommandLineCheck, AgreesWithTheBatchOnTheShapeOfACommandLine)
{
    std::vector<std::u16string> words;
    // Keywords that take numbers or settings are left out. The check judges such values and the
    // batch takes them on trust, so m.obj as a number would make the two disagree for a reason
    // this test is not about. Keywords without arguments pass the loop untouched and are kept.
    for (const KeywordGuide& g : keywordGuides()) {
        bool plain = true;
        for (std::size_t a = 0; a < g.argumentCount(); ++a)
            plain = plain && (g.arguments[a].kind == ArgumentKind::Path || g.arguments[a].kind == ArgumentKind::Name);
        if (plain)
            words.push_back(u"-" + std::u16string(g.name));
    }
    // Listed twice so that an argument is drawn more often among the many keywords. The extension
    // matters as well: -importModel turns down other formats, and after such a failure the batch
    // ignores the rest of the line and would miss a bad parameter there.
    words.push_back(u"m.obj");
    words.push_back(u"m.obj");
    words.push_back(u"-noSuchKeyword");
    // Begins like a keyword but names none, so both sides have to treat it as an argument.
    words.push_back(u"/m.obj");
    // A fixed seed gives the same 4000 lists on each run, so a mismatch can be repeated. The lists
    // hold 0 to 6 parameters, the empty one included.
    std::mt19937 random(85);
    for (int round = 0; round < 4000; ++round) {
        std::vector<std::u16string> parameters(random() % 7);
        for (auto& p : parameters)
            p = words[random() % words.size()];
        // This host refuses nothing and reads any file, so no other failure can end the parsing
        // early and hide a bad command line.
        FakeHost host;
        CommandLineBatch batch(&host);
        batch.parseParameters(parameters);
        CommandLineFault fault;
        // The null second argument leaves out the test for what this build offers, which a later
        // test covers; the batch has no counterpart to it here.
        const bool fit = checkCommandLine(parameters, nullptr, fault);
        std::string shown;
        for (const auto& p : parameters)
            shown += " " + narrow(p);
        ASSERT_EQ(fit, !batch.badCommandLine()) << shown << ": " << fault.message;
        ASSERT_TRUE(fit || !fault.message.empty()) << shown;
    }
}

// Each bad command line names the parameter at fault and what was
// expected; the values the batch would take on trust are refused here.
TEST(CommandLineCheck, RefusalsNameTheParameterAndWhatWasExpected)
{
    struct Case {
        std::vector<std::u16string> parameters;
        std::size_t index;
        const char* message;
    };
    // index is the position of the parameter at fault. For a missing argument it is where that
    // argument should have been, one past the end: "-set" alone gives 1 and "-exportModel M m.obj"
    // gives 3. A value with a leading minus is taken for a keyword, so "-3" is reported as found
    // in place of N and not as a number out of range. 99999999999 does not fit into 32 bits and is
    // refused like a word.
    const Case cases[] = {
        {params({u"-nosuchkeyword"}), 0, "-nosuchkeyword: unknown keyword"},
        {params({u"-Align"}), 0, "-Align: unknown keyword"},
        {params({u"-"}), 0, "-: unknown keyword"},
        {params({u"-set"}), 1, "-set: missing NAME=VALUE"},
        {params({u"-set", u"-quit"}), 1, "-set: expected NAME=VALUE, found '-quit'"},
        {params({u"-set", u"novalue"}), 1, "-set 'novalue': expected NAME=VALUE"},
        {params({u"-set", u"=1"}), 1, "-set '=1': expected NAME=VALUE"},
        {params({u"-set", u"NoSuchSetting=1"}), 1, "-set 'NoSuchSetting=1': 'NoSuchSetting' is not a setting name"},
        {params({u"-set", u"appQuitOnError=maybe"}), 1, "expected appQuitOnError=true or false"},
        {params({u"-set", u"appInt=2"}), 1, "expected appInt=true or false"},
        {params({u"-set", u"sfmMaxFeaturesPerImage=1.5"}), 1, "expected sfmMaxFeaturesPerImage=a whole number"},
        {params({u"-set", u"sfmDetectorSensitivity=Extreme"}), 1,
         "expected sfmDetectorSensitivity=one of Low, Medium, High, Ultra"},
        {params({u"-set", u"s103=many"}), 1, "expected s103=a whole number"},
        {params({u"-minComponentSize", u"abc"}), 1, "-minComponentSize 'abc': expected a whole number from 0"},
        {params({u"-minComponentSize", u"-3"}), 1, "-minComponentSize: expected N, found '-3'"},
        {params({u"-minComponentSize", u"99999999999"}), 1, "expected a whole number from 0"},
        {params({u"-minComponentSize", u"12x"}), 1, "expected a whole number from 0"},
        {params({u"-simplify", u"0"}), 1, "-simplify '0': expected a whole number from 1"},
        {params({u"-modelSelectLargeTrianglesAbs", u"nan"}), 1, "expected a number above 0"},
        {params({u"-modelSelectLargeTrianglesRel", u"0"}), 1, "expected a number above 0"},
        {params({u"-exportModel", u"M", u"m.obj"}), 3, "-exportModel: missing SETTINGS"},
        {params({u"-exportModel", u"M", u"-quit"}), 2, "-exportModel: expected FILE, found '-quit'"},
        {params({u"p.vmproj", u"q.vmproj"}), 1, "'q.vmproj': no keyword takes this argument here"},
        {params({u"-align", u"now"}), 1, "'now': no keyword takes this argument here"},
        {params({u"-addFolder", u""}), 1, "-addFolder '': expected a non-empty argument"},
    };
    for (const Case& c : cases) {
        CommandLineFault fault;
        std::string shown;
        for (const auto& p : c.parameters)
            shown += " " + narrow(p);
        ASSERT_FALSE(checkCommandLine(c.parameters, nullptr, fault)) << shown;
        EXPECT_EQ(fault.index, c.index) << shown;
        // A search and not a comparison, so a row may give just the part of the message that
        // matters to it.
        EXPECT_NE(fault.message.find(c.message), std::string::npos) << shown << " -> " << fault.message;
        EXPECT_EQ(fault.message.find('\n'), std::string::npos) << shown;
    }
}

TEST(CommandLineCheck, AcceptsWhatTheBatchRuns)
{
    // Some of these are near misses of refused ones. Blanks around the name and the value of a
    // setting are allowed, and "appProcessExecCmd=" has an empty value, whereas "=1" with an empty
    // name is refused. A plus sign is fine where a minus is not, 2147483647 is the largest signed
    // 32-bit number, and "3e1" is read as 30.
    const std::vector<std::u16string> fit[] = {
        {},
        params({u"p.vmproj"}),
        params({u"/abs/p.vmproj", u"/align", u"-save", u"/abs/q.vmproj"}),
        // Stored keys that only their readers know, a translated name, an
        // enumerated value by name and by number, a stored key with a default.
        params({u"-set", u"AppForceEqualCalibration=true", u"-set", u"PrecomputeDepthmaps=false"}),
        params({u"-set", u" sfmImageDownscaleFactor = 2", u"-set", u"sfmDistortionModel=Brown3"}),
        params({u"-set", u"sfmImagesOverlap=60", u"-set", u"f004=High", u"-set", u"s138=4"}),
        params({u"-set", u"appQuitOnError=1", u"-set", u"appProcessExecCmd=", u"-set", u"sfmCameraPrecisionX=0.5"}),
        // The window's rig editing, with the folder it adds.
        params({u"-set", u"appInt=true", u"-addFolder", u"img", u"-save", u"p.vmproj", u"-quit"}),
        // The default map tile server's endpoint.
        params({u"-set", u"mapDefaultProviderHost=127.0.0.1", u"-set", u"mapDefaultProviderPort=8080"}),
        params({u"-minComponentSize", u"0", u"-minComponentSize", u"+7", u"-simplify", u"2147483647"}),
        params({u"-modelSelectLargeTrianglesAbs", u"0.25", u"-modelSelectLargeTrianglesRel", u"3e1"}),
    };
    for (const auto& parameters : fit) {
        CommandLineFault fault;
        EXPECT_TRUE(checkCommandLine(parameters, nullptr, fault)) << fault.message;
    }
}

// Alignment, depth-map and simplification settings are held to their
// ranges before anything runs; the refusal names the stored key and the
// range, on one line.
TEST(CommandLineCheck, SettingsOutsideTheirRangeAreRefused)
{
    struct Case {
        const char16_t* argument;
        const char* refusal; // null when accepted
    };
    // Most rows come in pairs around a limit: 64 passes and 65 does not, 65535 passes and 65536
    // does not. Where a preset's name is given, the refusal names the key behind it, so
    // "sfmImagesOverlap=0" is reported under s220. Someone who searches the message for the name
    // they typed finds it in the quoted argument at its start.
    const Case cases[] = {
        {u"s141=5", nullptr},
        {u"s141=1", nullptr},
        {u"s141=100000", nullptr},
        {u"s141=-5", "the setting \"s141\" (component adjustment iterations) takes whole numbers from 1 to 100000"},
        {u"s141=0", "\"s141\""},
        {u"s141=100001", "\"s141\""},
        {u"s132=1", nullptr},
        {u"s132=0", "takes numbers above 0 to 1"},
        {u"s005=2", "\"s005\""},
        {u"s203=true", nullptr},
        // A preset's key is checked by the key the engine reads.
        {u"sfmImagesOverlap=100", nullptr},
        {u"sfmImagesOverlap=0", "\"s220\""},
        {u"sfmImageDownscaleFactorDraftMode=0", "\"f003\""},
        {u"sfmMaxFeatureReprojectionError=0", "\"s222\""},
        {u"sfmMaxFeatureReprojectionError=0.5", nullptr},
        {u"mvsPreviewDownscaleFactor=64", nullptr},
        {u"mvsPreviewDownscaleFactor=65",
         "the setting \"MvsPreviewDownscaleFactor\" (preview image downscale) takes whole numbers from 1 to 64"},
        {u"mvsNormalDownscaleFactor=1", nullptr},
        {u"mvsNormalDownscaleFactor=0", "\"MvsNormalDownscaleFactor\""},
        {u"simplTargetTrisCount=1", nullptr},
        {u"simplTargetTrisCount=0", "\"mvsFltTargetTrisCount\" (target triangle count) takes whole numbers from 1"},
        {u"simplPreserveParts=true", nullptr},
        {u"mapDefaultProviderPort=65535", nullptr},
        {u"mapDefaultProviderPort=0", "\"mapDefaultProviderPort\" (port of the default map tile server)"},
        {u"mapDefaultProviderPort=65536", "takes whole numbers from 1 to 65535"},
    };
    for (const Case& c : cases) {
        // -quit follows so that the setting is not the last parameter; the index must still point
        // at the setting.
        const std::vector<std::u16string> parameters = params({u"-set", c.argument, u"-quit"});
        SCOPED_TRACE(narrow(c.argument));
        CommandLineFault fault;
        const bool fit = checkCommandLine(parameters, nullptr, fault);
        if (!c.refusal) {
            EXPECT_TRUE(fit) << fault.message;
            continue;
        }
        ASSERT_FALSE(fit);
        EXPECT_EQ(fault.index, 1u);
        // rfind with position 0 can match at the very start alone, which makes this a test of how
        // the message begins. The text searched for on the next line may stand anywhere in it.
        EXPECT_EQ(fault.message.rfind("-set '" + narrow(c.argument) + "': the setting \"", 0), 0u) << fault.message;
        EXPECT_NE(fault.message.find(c.refusal), std::string::npos) << fault.message;
        EXPECT_EQ(fault.message.find('\n'), std::string::npos);
    }
}

TEST(CommandLineCheck, KeywordsThisBuildLacksAreRefusedAsSuch)
{
    // Gets the keyword without its leading dash or slash.
    const auto onlyAlign = [](std::u16string_view keyword) { return keyword == u"align"; };
    CommandLineFault fault;
    EXPECT_TRUE(checkCommandLine(params({u"-align"}), onlyAlign, fault));
    // -mvs is a real keyword that the filter turns down, so the message speaks of this build and
    // not of an unknown word. The good -align in front of it puts the index at 1.
    ASSERT_FALSE(checkCommandLine(params({u"-align", u"-mvs"}), onlyAlign, fault));
    EXPECT_EQ(fault.index, 1u);
    EXPECT_EQ(fault.message, "-mvs: not available in this build");
    // An unknown keyword stays unknown, whatever the build has.
    ASSERT_FALSE(checkCommandLine(params({u"-mvsUltra"}), onlyAlign, fault));
    EXPECT_NE(fault.message.find("unknown keyword"), std::string::npos);
}

} // namespace
} // namespace vm
