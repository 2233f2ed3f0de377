// The import job over a front end that records what it is asked to add:
// the files added as inputs and counted, the inputs of a project never
// overwritten, a failing file ending the run after the files before it,
// failed additions reported and a cancelled run not; the settings read for
// the dialog and the command line, the noise profile chosen, and the
// geodetic question.
#include "applications/app/jobs/imports/laser_scan_import_job.h"

#include "applications/core/properties/property_set.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "libraries/laserscan/testing/box_room_scan.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vm::laserscan;
using vm::Holder;
using vm::laserscan::testing::boxRoomPtxText;

// Adds nothing to its base, which needs the concrete type as its parameter.
class ScanInput final : public vm::testing::FakeImageInputBase<ScanInput> {};

// Adds every path (answering `addResult`), remembers the order; the
// inputs it holds are the project's.
class RecordingFrontEnd final : public vm::testing::SfmPipelineStub<RecordingFrontEnd> {
public:
    // The new input is not handed back: out is null even after S_OK, so code under test has to
    // fetch it through getInput. The lock lets the list be filled and read from different threads.
    HRESULT addInput(const char16_t* path, IWICMetadataQueryReader*, std::uint32_t, vm::ISfmInput** out) override
    {
        std::lock_guard lock(mutex);
        if (out)
            *out = nullptr;
        // A refusal comes before anything is stored, so a refused path never shows up in paths().
        if (FAILED(addResult))
            return addResult;
        // The size before the push becomes the input's index, which keeps index and position in
        // the list equal.
        Holder<ScanInput> input;
        VM_RETURN_IF_FAILED((vm::createObject<ScanInput, ScanInput>(input.put(), path, 0u, 0u,
                                                                    static_cast<std::int32_t>(inputs.size()))));
        inputs.push_back(input);
        return S_OK;
    }
    HRESULT getInput(std::uint32_t index, vm::ISfmInput** out) override
    {
        std::lock_guard lock(mutex);
        // An index past the end leaves out unwritten. Otherwise the temporary Holder takes a
        // reference of its own and detach passes it on, so the caller has to release it.
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<vm::ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override
    {
        std::lock_guard lock(mutex);
        return static_cast<std::uint32_t>(inputs.size());
    }
    // Returns copies in the order of adding, made under the lock, so a test can compare them
    // without holding it.
    std::vector<std::string> paths()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& input : inputs)
            out.push_back(vm::utf16ToUtf8(input->getPath()));
        return out;
    }

    std::mutex mutex;
    std::vector<Holder<ScanInput>> inputs;
    HRESULT addResult = S_OK;
};

// The log lines (formats taken as "%s" with one text), the errors with
// their texts and the stages with their outcomes and counts.
class RecordingSink final : public vm::ComObject<RecordingSink, vm::IProgressReportCallback> {
public:
    // The defaults stand until EndStage: a count of -1 means that none was given. A stage that
    // never ended would look successful, which is why tests also check that `open` is empty.
    struct Stage {
        std::uint32_t code;
        HRESULT outcome = S_OK;
        std::int32_t count = -1;
    };
    void BeginStage(std::uint32_t code, float) override
    {
        std::lock_guard lock(mutex);
        // Keeps the position the new stage is about to get. An index stays valid when the vector
        // grows, where a pointer to the stage would not.
        open.push_back(stages.size());
        stages.push_back({code});
    }
    // One of two ways a run learns that it was cancelled: the error returned here, or a question
    // to IsCancelled.
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return cancelled ? E_ABORT : S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId format, ...) override
    {
        std::lock_guard lock(mutex);
        // The argument is either a string id or a pointer to text. An id is recorded as # and its
        // low 32 bits, so id 7509 becomes "#7509", and must not be read as a pointer.
        if (vm::isStringIdArgument(format)) {
            logs.push_back(u"#" + vm::utf8ToUtf16(std::to_string(format & 0xFFFFFFFFu)));
            return S_OK;
        }
        std::va_list args;
        va_start(args, format);
        const std::u16string text(reinterpret_cast<const char16_t*>(format));
        // The variable argument is read only for the exact format "%s", where it is known to be
        // one text. Any other format is recorded as it stands, with its placeholders unfilled.
        logs.push_back(text == u"%s" ? va_arg(args, const char16_t*) : text);
        va_end(args);
        return S_OK;
    }
    bool IsCancelled() override { return cancelled; }
    void EndStage(HRESULT outcome, std::int32_t* count) override
    {
        std::lock_guard lock(mutex);
        // Ends the stage begun last, so stages must close in the reverse order of their opening,
        // and each end needs a begin before it: back() on an empty list is undefined.
        Stage& stage = stages[open.back()];
        open.pop_back();
        stage.outcome = outcome;
        // A null count leaves the -1, which keeps "no count" apart from a count of 0.
        if (count)
            stage.count = *count;
    }
    HRESULT ReportError(HRESULT code, vm::TextOrStringId message, const char16_t*) override
    {
        std::lock_guard lock(mutex);
        // A string id or a null message is kept as an empty text, because neither can be read as
        // characters; the error code is recorded in each case.
        errors.emplace_back(code, vm::isStringIdArgument(message) || !message
                                      ? std::u16string()
                                      : std::u16string(reinterpret_cast<const char16_t*>(message)));
        return S_OK;
    }
    // Child sinks are refused with out set to null, so all stages and messages end up in this one
    // object.
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    bool logged(const std::string& line)
    {
        std::lock_guard lock(mutex);
        // Compares whole lines, so a test has to give the complete text, including quotes and full
        // stops.
        for (const auto& l : logs)
            if (l == vm::utf8ToUtf16(line))
                return true;
        return false;
    }

    std::mutex mutex;
    std::vector<std::u16string> logs;
    std::vector<std::pair<HRESULT, std::u16string>> errors;
    std::vector<Stage> stages;
    std::vector<std::size_t> open;
    // Atomic because it is read without the mutex, in ReportProgress and IsCancelled.
    std::atomic<bool> cancelled{false};
};

std::string readBytes(const std::string& path)
{
    // Binary mode keeps the bytes unaltered for comparison. A file that cannot be opened gives an
    // empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names, each ended by a 0, the list by an empty name.
std::u16string nameList(const std::vector<std::string>& names)
{
    // The names a and b become a 0 b 0 0, five characters; no names at all give a single 0. The
    // size passed on by the callers includes the closing 0.
    std::u16string list;
    for (const std::string& name : names) {
        list += vm::utf8ToUtf16(name);
        list.push_back(0);
    }
    list.push_back(0);
    return list;
}

std::unique_ptr<NoiseProfileList> readProfiles(const std::string& text)
{
    vm::ReadOnlyMemoryStream stream;
    vm::initReadOnlyMemoryStream(stream);
    vm::setReadOnlyMemoryStreamBuffer(stream, text.data(), text.size());
    std::unique_ptr<NoiseProfileList> list;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(createNoiseProfileList(&stream, &list), S_OK);
    return list;
}

// In the first profile the factor rises from 0.01 to 0.03 between distances 0 and 10. In the
// second both distances are 5, which leaves no range to interpolate over: the list still loads it,
// but making a model from it fails.
constexpr char kProfiles[] =
    "<NoiseProfiles>"
    "<profile desc=\"rising\" width=\"2\" height=\"1\" quality=\"3\"><distances>0 10</distances>"
    "<intensities>0</intensities><noiseFactors>0.01 0.03</noiseFactors></profile>"
    "<profile desc=\"flat\" width=\"2\" height=\"1\" quality=\"3\"><distances>5 5</distances>"
    "<intensities>0</intensities><noiseFactors>0.01 0.03</noiseFactors></profile>"
    "</NoiseProfiles>";

// Each test gets a fresh folder, front end and sink. Within one test they are shared, so a second
// run sees the inputs of the first.
class LaserScanImportJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::u16string temporary;
        ASSERT_EQ(vm::getTemporaryFolder(temporary), S_OK);
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder = vm::utf16ToUtf8(temporary) + "scan-import-job-" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        ASSERT_EQ(vm::createPropertySet(settings.put()), S_OK);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string writeScan(const std::string& name, const std::string& text)
    {
        const std::string path = folder + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A job over `names` relative to the test folder, run to its end.
    HRESULT run(const std::vector<std::string>& names, std::uint32_t* added = nullptr)
    {
        std::unique_ptr<NoiseModel> noise;
        EXPECT_EQ(createNoiseModel(builtInNoiseProfile(), &noise), S_OK);
        // The list and the folder text are declared before the job, so they outlive it however
        // long it reads them.
        const std::u16string list = nameList(names);
        const std::u16string source = vm::utf8ToUtf16(folder + "/");
        Holder<vm::ITask> job;
        const HRESULT created = createLaserScanImportJob(job.put(), source.c_str(), list.data(), list.size(), nullptr,
                                                         ScanImportOptions{}, noise, {frontEnd.get(), sink.get()});
        EXPECT_EQ(created, S_OK);
        // The model must have moved into the job; one left behind here would mean that the caller
        // still owned it.
        EXPECT_EQ(noise, nullptr);
        if (FAILED(created))
            return created;
        const HRESULT hr = job->Invoke(0, nullptr);
        // Read while the job still exists, and after a failed Invoke too; only a failed creation
        // leaves the caller's value untouched.
        if (added)
            *added = laserScanImportAddedCount(job.get());
        return hr;
    }

    std::string folder;
    Holder<vm::IPropertySet> settings;
    Holder<RecordingFrontEnd> frontEnd{new RecordingFrontEnd};
    Holder<RecordingSink> sink{new RecordingSink};
};

TEST_F(LaserScanImportJobTest, EveryWrittenFaceBecomesAnInputAndOtherNamesArePassedOver)
{
    // Two scans in one file. The first, 120 by 40, gives six faces, and the second, 31 columns
    // wide, gives none, so the total is 6 and not 12.
    writeScan("room.ptx", boxRoomPtxText(120, 40, 5) + boxRoomPtxText(31, 40, 1));
    writeScan("notes.txt", "not a scan\n");
    std::uint32_t added = 0;
    ASSERT_EQ(run({"room.ptx", "notes.txt"}, &added), S_OK);

    std::set<std::string> onDisk;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".lsp")
            onDisk.insert(entry.path().string());
    // Compared as sets, because only membership matters: no face is written without being added,
    // and none is added without being on disk. The size is checked on the list, where a path added
    // twice would still show.
    const std::vector<std::string> inputs = frontEnd->paths();
    EXPECT_EQ(std::set<std::string>(inputs.begin(), inputs.end()), onDisk);
    EXPECT_EQ(inputs.size(), 6u); // one room scan reaches every face; the narrow one none
    EXPECT_EQ(added, 6u);
    for (const std::string& path : inputs)
        EXPECT_TRUE(sink->logged("Imported '" + path + "'")) << path;
    // The 2 counts the names handed in. notes.txt is among them and also gets its own stage, but
    // being passed over is no error.
    EXPECT_TRUE(sink->logged("Importing 2 file(s)"));
    EXPECT_TRUE(sink->errors.empty());

    // The whole run, one stage per name, then the count of added files.
    ASSERT_EQ(sink->stages.size(), 4u);
    // Four stages: one for the run, one for each of the two names, and one for the added files,
    // which carries the count 6.
    EXPECT_EQ(sink->stages[0].code, kLaserScanImportStage);
    EXPECT_EQ(sink->stages[1].code, kLaserScanFileStage);
    EXPECT_EQ(sink->stages[2].code, kLaserScanFileStage);
    EXPECT_EQ(sink->stages[3].code, kLaserScanAddedStage);
    EXPECT_EQ(sink->stages[3].count, 6);
    EXPECT_TRUE(sink->open.empty());
}

TEST_F(LaserScanImportJobTest, AnotherImportOfTheSameFileLeavesTheProjectsFacesAsTheyAre)
{
    writeScan("room.ptx", boxRoomPtxText(120, 40, 5));
    ASSERT_EQ(run({"room.ptx"}), S_OK);
    const std::vector<std::string> first = frontEnd->paths();
    ASSERT_EQ(first.size(), 6u);
    // The bytes are saved before the second run, since a matching path alone would not show that a
    // file had been rewritten.
    std::vector<std::string> bytes;
    for (const std::string& path : first)
        bytes.push_back(readBytes(path));

    ASSERT_EQ(run({"room.ptx"}), S_OK);
    const std::vector<std::string> all = frontEnd->paths();
    // The first six inputs stay and six more follow. The new names begin with room_2_, because the
    // plain names are taken by the project.
    ASSERT_EQ(all.size(), 12u);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the path
    // begins with this prefix.
    for (std::size_t i = 6; i < all.size(); ++i)
        EXPECT_EQ(all[i].rfind(folder + "/room_2_", 0), 0u) << all[i];
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(readBytes(first[i]), bytes[i]) << first[i];
}

TEST_F(LaserScanImportJobTest, RelativeAndFullNamesOfOneFileMeetAsOne)
{
    writeScan("room.ptx", boxRoomPtxText(120, 40, 5));
    // Relative names are resolved against the current directory, so it becomes the test folder for
    // both cases and is put back at the end.
    const std::filesystem::path current = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    struct Case {
        std::string input; // the project's input, as its file names it
        std::string source; // the scan, as the import names it
    };
    // The two cases mirror each other: a full input name with a relative scan name, then the
    // reverse. Comparing the plain texts would miss the match in both.
    for (const Case& c : {Case{folder + "/room_0.lsp", "room.ptx"}, Case{"room_0.lsp", folder + "/room.ptx"}}) {
        frontEnd->inputs.clear();
        Holder<ScanInput> input;
        ASSERT_EQ((vm::createObject<ScanInput, ScanInput>(input.put(), vm::utf8ToUtf16(c.input).c_str(), 0u, 0u, 0)),
                  S_OK);
        // The input is placed by hand and no room_0.lsp exists on disk, so the job can learn that
        // the name is taken only from the project's inputs.
        frontEnd->inputs.push_back(input);
        std::unique_ptr<NoiseModel> noise;
        ASSERT_EQ(createNoiseModel(builtInNoiseProfile(), &noise), S_OK);
        const std::u16string list = nameList({c.source});
        Holder<vm::ITask> job;
        ASSERT_EQ(createLaserScanImportJob(job.put(), nullptr, list.data(), list.size(), nullptr, ScanImportOptions{},
                                           noise, {frontEnd.get(), sink.get()}),
                  S_OK);
        EXPECT_EQ(job->Invoke(0, nullptr), S_OK);
        const std::vector<std::string> inputs = frontEnd->paths();
        ASSERT_EQ(inputs.size(), 7u) << c.source;
        // Starts at 1, because input 0 is the one placed by hand; the other six come from the
        // scan.
        for (std::size_t i = 1; i < inputs.size(); ++i)
            EXPECT_EQ(inputs[i].rfind(folder + "/room_2_", 0), 0u) << inputs[i];
        // Clears the folder for the next case, so that no file left on disk influences its names.
        // remove merely returns false for room_0.lsp if it was never written.
        std::filesystem::remove(folder + "/room_0.lsp");
        for (std::size_t i = 1; i < inputs.size(); ++i)
            std::filesystem::remove(inputs[i]);
    }
    std::filesystem::current_path(current);
}

TEST_F(LaserScanImportJobTest, AFailingFileEndsTheRunAndTheFilesBeforeItStayAdded)
{
    const std::string good = boxRoomPtxText(120, 40, 5);
    writeScan("first.ptx", good);
    // Cut in half, the text has a proper start but ends before its points are complete, so reading
    // fails partway and not at the opening.
    writeScan("broken.ptx", good.substr(0, good.size() / 2));
    writeScan("later.ptx", good);
    const HRESULT hr = run({"first.ptx", "broken.ptx", "later.ptx"});
    EXPECT_TRUE(FAILED(hr));
    const std::vector<std::string> inputs = frontEnd->paths();
    // All six inputs come from first.ptx: nothing of the broken file is added, and later.ptx is
    // not even begun.
    EXPECT_EQ(inputs.size(), 6u);
    for (const std::string& path : inputs)
        EXPECT_EQ(path.rfind(folder + "/first_", 0), 0u) << path;
    EXPECT_FALSE(std::filesystem::exists(folder + "/later_0.lsp"));
    // The reader's own report, then the file's.
    ASSERT_FALSE(sink->errors.empty());
    // The job's own report comes last and has the same code that the run returns, together with
    // the full path of the file.
    EXPECT_EQ(sink->errors.back().first, hr);
    EXPECT_EQ(sink->errors.back().second, vm::utf8ToUtf16("Failed to import laser scan " + folder + "/broken.ptx."));
    // No count is handed over after a failure.
    for (const auto& stage : sink->stages)
        EXPECT_NE(stage.code, kLaserScanAddedStage);
    // The failure also closes the stage of the whole run, with the same code.
    EXPECT_EQ(sink->stages[0].outcome, hr);
}

TEST_F(LaserScanImportJobTest, ACancelledRunEndsWithoutAFailureReportOrFiles)
{
    writeScan("room.ptx", boxRoomPtxText(360, 120, 5)); // above a megabyte: the reader reports progress
    // Set before the run, so the first report of progress is already answered with E_ABORT.
    sink->cancelled = true;
    EXPECT_EQ(run({"room.ptx"}), E_ABORT);
    EXPECT_TRUE(frontEnd->paths().empty());
    // Cancelling is an outcome and not an error: the run returns E_ABORT, but nothing goes to
    // ReportError, and all stages are still ended.
    EXPECT_TRUE(sink->errors.empty());
    EXPECT_FALSE(std::filesystem::exists(folder + "/room_0.lsp"));
    EXPECT_TRUE(sink->open.empty());
}

TEST_F(LaserScanImportJobTest, AnEmptyListLogsItsCountAndSucceeds)
{
    // Starts at 7, so that a 0 afterwards must have been written by the run.
    std::uint32_t added = 7;
    EXPECT_EQ(run({}, &added), S_OK);
    EXPECT_EQ(added, 0u);
    EXPECT_TRUE(sink->logged("Importing 0 file(s)"));
    // Only the stage of the whole run: there are no names to open a file stage, and no stage for
    // added files when there is nothing to add.
    ASSERT_EQ(sink->stages.size(), 1u);
    EXPECT_EQ(sink->stages[0].outcome, S_OK);
}

TEST_F(LaserScanImportJobTest, AFileTheFrontEndRefusesIsLoggedAndReported)
{
    writeScan("room.ptx", boxRoomPtxText(120, 40, 5));
    // The scan itself is fine; the refusal comes when the written face is offered to the front
    // end, and it makes the whole run fail.
    frontEnd->addResult = E_ACCESSDENIED;
    EXPECT_TRUE(FAILED(run({"room.ptx"})));
    EXPECT_TRUE(frontEnd->paths().empty());
    const std::string face = folder + "/room_0.lsp";
    EXPECT_TRUE(sink->logged("Failed to import '" + face + "'"));
    bool reported = false;
    // Looks through all errors, since the job may report more than one. Code and text have to
    // match in the same entry, and the code is the front end's own.
    for (const auto& [code, text] : sink->errors)
        reported |= code == E_ACCESSDENIED && text == vm::utf8ToUtf16("Failed to import image " + face + ".");
    EXPECT_TRUE(reported);
}

TEST_F(LaserScanImportJobTest, TheJobTakesTheNoiseModelEvenWhenItRefusesToStart)
{
    const std::u16string list = nameList({"a.ptx"});
    struct Case {
        bool out;
        bool names;
        bool frontEnd;
        HRESULT expected;
    };
    // Each of the first three cases lacks one thing: the place for the job, the names, or the
    // front end. The last lacks only the sink, and creation succeeds without it.
    for (const Case& c : {Case{false, true, true, E_POINTER}, Case{true, false, true, E_INVALIDARG},
                          Case{true, true, false, E_INVALIDARG}, Case{true, true, true, S_OK}}) {
        std::unique_ptr<NoiseModel> noise;
        ASSERT_EQ(createNoiseModel(builtInNoiseProfile(), &noise), S_OK);
        Holder<vm::ITask> job;
        EXPECT_EQ(createLaserScanImportJob(c.out ? job.put() : nullptr, nullptr, c.names ? list.data() : nullptr,
                                           list.size(), nullptr, ScanImportOptions{}, noise,
                                           {c.frontEnd ? frontEnd.get() : nullptr, nullptr}),
                  c.expected);
        // The model is gone after a refusal as well, so a caller who tries again has to make a new
        // one, as this loop does for each case.
        EXPECT_EQ(noise, nullptr);
        EXPECT_EQ(job != nullptr, c.expected == S_OK);
    }
}

TEST_F(LaserScanImportJobTest, TheOutputFolderFollowsTheEntryAndThePathType)
{
    struct Case {
        ScanImportEntry entry;
        std::int32_t pathType;
        const char16_t* custom;
        const char16_t* source;
        const char16_t* expected;
    };
    // A batch import uses the custom folder only for type 1, while the dialog also takes it for
    // type 2. An empty result leaves the files beside their scans. A separator is added only if
    // the folder does not already end in / or \.
    const Case cases[] = {
        {ScanImportEntry::Batch, 0, u"/out", nullptr, u""},
        {ScanImportEntry::Batch, 1, u"/out", nullptr, u"/out/"},
        {ScanImportEntry::Batch, 1, u"/out/", nullptr, u"/out/"},
        {ScanImportEntry::Batch, 2, u"/out", nullptr, u""}, // only 1 picks the custom folder
        {ScanImportEntry::Dialog, 2, u"/out", u"/scans/", u"/out/"},
        {ScanImportEntry::Dialog, 1, u"/out/", u"/scans/", u"/out/"}, // never a second separator
        {ScanImportEntry::Dialog, 1, u"C:\\out\\", u"/scans/", u"C:\\out\\"},
        {ScanImportEntry::Dialog, 0, u"/out", u"/scans/", u"/scans/"},
        {ScanImportEntry::Dialog, 0, u"/out", nullptr, u""}, // a drop: beside each file
    };
    for (const Case& c : cases) {
        settings->SetInt32(u"lasOutputPathType", c.pathType);
        settings->SetString(u"lasCustomPath", c.custom);
        LaserScanImportSettings read;
        ASSERT_EQ(readLaserScanImportSettings(settings.get(), c.entry, c.source, &read), S_OK);
        EXPECT_EQ(read.outputFolder, c.expected) << c.pathType << " " << vm::utf16ToUtf8(c.custom);
    }
    LaserScanImportSettings read;
    // Missing settings are an error and are not replaced by defaults.
    EXPECT_EQ(readLaserScanImportSettings(nullptr, ScanImportEntry::Batch, nullptr, &read), E_FAIL);
}

TEST_F(LaserScanImportJobTest, OnlyRegisteredGeoreferencedScansCarryTheirCoordinateSystem)
{
    settings->SetString(u"CoordinateSystemGcpType", u"proj");
    settings->SetString(u"CoordinateSystemGcp", u"+proj=utm +zone=33 +datum=WGS84");
    settings->SetInt32(u"lasFeatureInputChannel", 1);
    struct Case {
        std::int32_t registration;
        bool georeferenced;
        std::int32_t flags;
    };
    // The flags are the registration value, plus 1 when the scan is georeferenced: 4 becomes 5 and
    // 2 becomes 3. Without registration the georeferenced setting has no effect, so the first case
    // stays at 0.
    for (const Case& c : {Case{0, true, 0}, Case{4, false, 4}, Case{4, true, 5}, Case{2, true, 3}}) {
        settings->SetInt32(u"lasRegistration", c.registration);
        settings->SetBool(u"lasGeoreferenced", c.georeferenced);
        LaserScanImportSettings read;
        ASSERT_EQ(readLaserScanImportSettings(settings.get(), ScanImportEntry::Batch, nullptr, &read), S_OK);
        // The options carry plain pointers to the coordinate system texts, so `read` is kept in
        // scope for as long as they are used.
        const ScanImportOptions options = read.options();
        EXPECT_EQ(options.flags, c.flags);
        EXPECT_EQ(options.featureInputChannel, 1);
        if (c.flags & kScanImportGeoreferenced) {
            ASSERT_NE(options.coordinateSystemDefinition, nullptr);
            EXPECT_EQ(std::u16string(options.coordinateSystemDefinition), u"+proj=utm +zone=33 +datum=WGS84");
            EXPECT_EQ(std::u16string(options.coordinateSystemType), u"proj");
        } else {
            EXPECT_EQ(options.coordinateSystemDefinition, nullptr);
        }
    }
}

TEST_F(LaserScanImportJobTest, TheChosenProfileOrTheBuiltInOneAndAnInvalidProfileStopsTheImport)
{
    const std::unique_ptr<NoiseProfileList> profiles = readProfiles(kProfiles);
    ASSERT_EQ(profiles->count(), 2u);
    NoiseProfile rising;
    ASSERT_EQ(profiles->getProfile(0, &rising), S_OK);
    // Models made directly from the two profiles serve as the yardstick for the ones that
    // getNoiseProfile picks.
    std::unique_ptr<NoiseModel> risingModel;
    std::unique_ptr<NoiseModel> builtIn;
    ASSERT_EQ(createNoiseModel(rising, &risingModel), S_OK);
    ASSERT_EQ(createNoiseModel(builtInNoiseProfile(), &builtIn), S_OK);
    struct Case {
        const NoiseProfileList* list;
        std::int32_t index;
        const NoiseModel* expected;
    };
    // Index 0 picks the listed profile. Index 2, which equals the count, index -1 and a missing
    // list all fall back to the built-in one.
    for (const Case& c : {Case{profiles.get(), 0, risingModel.get()}, Case{profiles.get(), 2, builtIn.get()},
                          Case{profiles.get(), -1, builtIn.get()}, Case{nullptr, 0, builtIn.get()}}) {
        std::unique_ptr<NoiseModel> model;
        ASSERT_EQ(getNoiseProfile(c.list, c.index, &model), S_OK) << c.index;
        // Models are compared by what they compute, at distances within the 0 to 10 that the
        // rising profile covers.
        for (const float distance : {0.0f, 4.0f, 9.5f})
            EXPECT_EQ(model->evaluate(distance, std::uint8_t(0)).noise,
                      c.expected->evaluate(distance, std::uint8_t(0)).noise)
                << c.index << " " << distance;
    }
    // The two differ where the profile rises.
    EXPECT_GT(risingModel->evaluate(9.5f, std::uint8_t(0)).noise, builtIn->evaluate(9.5f, std::uint8_t(0)).noise + 300);
    // Index 1 does exist, so there is no fallback: a chosen profile that makes no model is an
    // error.
    std::unique_ptr<NoiseModel> model;
    EXPECT_EQ(getNoiseProfile(profiles.get(), 1, &model), E_FAIL);

    // The command line: the flat profile is logged and no job is made.
    settings->SetInt32(u"lasNoiseProfile", 1);
    // The path leads nowhere, which does not matter here, because creation fails over the profile
    // before a scan would be read.
    const std::u16string list = nameList({"/nowhere/a.ptx"});
    Holder<vm::ITask> job;
    EXPECT_EQ(createBatchLaserScanImportJob(job.put(), list.data(), list.size(), settings.get(), profiles.get(),
                                            {frontEnd.get(), sink.get()}),
              E_FAIL);
    EXPECT_EQ(job, nullptr);
    // The message is logged by its string id, which the sink records as # and the number.
    EXPECT_TRUE(sink->logged("#7509"));
    EXPECT_EQ(createBatchLaserScanImportJob(job.put(), list.data(), list.size(), nullptr, profiles.get(),
                                            {frontEnd.get(), sink.get()}),
              E_FAIL);
}

TEST_F(LaserScanImportJobTest, GeoreferencedScansNeedACoordinateSystemAndAGeographicOneIsQuestioned)
{
    // Both settings are needed: without registration the coordinate system would not be carried
    // along, and there would be nothing to check.
    settings->SetInt32(u"lasRegistration", 2);
    settings->SetBool(u"lasGeoreferenced", true);
    const std::u16string list = nameList({"a.ptx"});
    const ScanImportTarget target{frontEnd.get(), sink.get()};

    // The command line refuses a definition that makes no system.
    settings->SetString(u"CoordinateSystemGcp", u"+proj=nothing-like-this");
    Holder<vm::ITask> job;
    EXPECT_TRUE(
        FAILED(createBatchLaserScanImportJob(job.put(), list.data(), list.size(), settings.get(), nullptr, target)));
    EXPECT_EQ(job, nullptr);
    // The dialog passes it on without a question.
    int questions = 0;
    // Makes a callback with a fixed answer that also counts its calls. The answer is captured by
    // value, since the parameter is gone by the time the callback runs, and the counter by
    // reference, so the test sees it grow.
    const auto answer = [&questions](GeodeticAnswer a) {
        return [&questions, a] {
            ++questions;
            return a;
        };
    };
    // Starts as true, so the false below has to come from the call.
    bool again = true;
    ASSERT_EQ(finishLaserScanImportDialog(job.put(), &again, u"/scans/", list.data(), list.size(), settings.get(),
                                          nullptr, target, answer(GeodeticAnswer::Cancel)),
              S_OK);
    // The callback would answer Cancel, so a job here also shows that it was never asked.
    EXPECT_NE(job, nullptr);
    EXPECT_FALSE(again);
    EXPECT_EQ(questions, 0);

    // A longitude and latitude system in degrees, valid but geographic, which is what brings up
    // the question.
    settings->SetString(u"CoordinateSystemGcp", u"+proj=longlat +datum=WGS84 +no_defs");
    struct Case {
        GeodeticAnswer answer;
        bool job;
        bool again;
    };
    // Choosing a different system makes no job and asks for the dialog again; Cancel gives
    // neither; only ImportAnyway makes the job. The call returns S_OK in all three cases, so
    // callers have to look at the job and the flag.
    for (const Case& c :
         {Case{GeodeticAnswer::SelectDifferent, false, true}, Case{GeodeticAnswer::Cancel, false, false},
          Case{GeodeticAnswer::ImportAnyway, true, false}}) {
        questions = 0;
        // Emptied before each call, so that a job left from an earlier one is not taken for a new
        // one.
        job.reset();
        ASSERT_EQ(finishLaserScanImportDialog(job.put(), &again, u"/scans/", list.data(), list.size(), settings.get(),
                                              nullptr, target, answer(c.answer)),
                  S_OK);
        EXPECT_EQ(questions, 1);
        EXPECT_EQ(job != nullptr, c.job);
        EXPECT_EQ(again, c.again);
    }
    // A projected system asks nothing.
    settings->SetString(u"CoordinateSystemGcp", u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs");
    // Cancel is again the answer on offer, so a question asked by mistake would show twice, in the
    // counter and in the missing job.
    questions = 0;
    job.reset();
    ASSERT_EQ(finishLaserScanImportDialog(job.put(), &again, nullptr, list.data(), list.size(), settings.get(), nullptr,
                                          target, answer(GeodeticAnswer::Cancel)),
              S_OK);
    EXPECT_EQ(questions, 0);
    EXPECT_NE(job, nullptr);
}

} // namespace
