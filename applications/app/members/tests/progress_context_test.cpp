// The context with the program's progress tracker, headless: what reports
// answer, the begin notices the pump runs, jobs on the processing queue,
// posted notifications and command lines.
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_posting.h"
#include "applications/app/context/model_document_host.h"
#include "applications/app/context/notification_posting.h"
#include "applications/app/context/per_component_job.h"
#include "applications/app/context/shell_tasks.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/members/log_file.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/core/tasks/job_command.h"
#include "applications/core/tasks/processing_notifications.h"
#include "applications/core/tasks/task_queues.h"
#include "applications/document/model/testing/model_document_stub.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/threading.h"
#include "platform/ui/testing/fake_ui_seams.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

using testing_support::kThreadWaitBound;
using testing_support::ListenerProbe;
using testing_support::waitUntil;

// The program's tracker and notification centre behind the services.
class TrackerServices final : public ProgressService,
                              public ShellService,
                              public ProjectService,
                              public AlignmentService,
                              public SceneService {
public:
    // The pipeline argument is ignored and the count is fixed at 40. The above-a-quarter mode of
    // the per-component jobs measures against it, so another value moves that threshold and
    // changes which components the test expects.
    std::uint32_t inputCount(ISfmPipeline*) override { return 40; }
    HRESULT postSelectScene(IComponentEntry* entry) override
    {
        // A per-component job can post selections while it runs on the processing queue, away from
        // the test thread, so the append is guarded. The stored pointers are not counted; the
        // entries have to be kept alive elsewhere.
        std::lock_guard<std::mutex> lock(selectedLock);
        selected.push_back(entry);
        return S_OK;
    }
    std::mutex selectedLock;
    std::vector<IComponentEntry*> selected;

    // The path is copied into the list, so the caller's buffer need not outlive the call.
    // Appending without a lock fits because the test reads the list only after its pump has
    // returned.
    HRESULT addRecentFile(const char16_t* path) override
    {
        recentFiles.emplace_back(path);
        return S_OK;
    }
    std::vector<std::u16string> recentFiles;

    HRESULT createProgressTracker(ProgressHost* host, IProcessingStatus** out) override
    {
        Holder<IProgressReportCallback> sink;
        VM_RETURN_IF_FAILED(vm::createProgressTracker(sink.put()));
        // The downcast relies on the concrete type that vm::createProgressTracker makes. The raw
        // pointer lets the fixture and the other overrides reach the tracker without going through
        // the context.
        tracker = static_cast<ProgressTracker*>(sink.get());
        // The host is set before the status is handed out, so whoever receives it never sees a
        // tracker without a host.
        tracker->setHost(host);
        *out = Holder<IProcessingStatus>(static_cast<IProcessingStatus*>(tracker)).detach();
        return S_OK;
    }
    void detachProgressTracker(IProcessingStatus*) override
    {
        // Tolerates a detach when no tracker was ever created. Only the link back to the host is
        // cut; the tracker pointer itself keeps its value.
        if (tracker)
            tracker->setHost(nullptr);
    }
    // This and the abort request below use the tracker unchecked, so createProgressTracker has to
    // have succeeded first.
    void markSectionBegun(std::uint32_t index) override { tracker->markSectionBegun(index); }
    bool requestProcessingAbort() override { return tracker->requestCancel(); }
    HRESULT createNotificationCenter(INotificationCenter** out) override { return vm::createNotificationCenter(out); }

    // Borrowed, not owned: usable only as long as the holder of the status returned by
    // createProgressTracker keeps the object alive.
    ProgressTracker* tracker = nullptr;
};

// Builds a context for each test from a memory log, the services above and a recording sound
// player, with no window. Tests drive the context from their own thread: reports go in through the
// sink, and queued main-thread work runs only when a test pumps.
class ProgressContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.log = &log;
        options.services = ContextServices::of(services);
        options.sound = &sounds;
        // An ASSERT that fails here leaves SetUp with context still null, which is why TearDown
        // checks the pointer before it shuts anything down.
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        context = static_cast<ApplicationContext*>(holder.get());
        ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
        ASSERT_EQ(context->getProgressSink(sink.put()), S_OK);
    }
    void TearDown() override
    {
        // The sink is given up before the shutdown, so the fixture no longer holds the context's
        // tracker while the context is taken down. A test that shuts down by itself follows the
        // same order and then nulls context.
        sink.reset();
        if (context)
            context->shutdownApplicationContext();
    }
    // Matches the start of a line only, because several messages end in a varying part, such as
    // the elapsed time after "completed in ". A line shorter than the prefix does not match.
    bool logHas(const std::u16string& prefix)
    {
        for (const auto& line : log.lines())
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    // Tells whether a code was heard at any time since SetUp. No test clears the list, so an event
    // from an earlier step still counts, and a check that something was not heard must come before
    // the step that causes it.
    bool heard(std::uint32_t code)
    {
        return std::find(listener->codes.begin(), listener->codes.end(), code) != listener->codes.end();
    }

    // Members are destroyed in reverse order, so the log, services, sounds and listener declared
    // here outlive the holder of the context that was given pointers to them.
    MemoryContextLog log;
    TrackerServices services;
    testing::RecordingSoundPlayer sounds;
    Holder<ListenerProbe> listener{new ListenerProbe};
    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
    Holder<IProgressReportCallback> sink;
};

// Walks one stage from begin to a cancelled end. S_FALSE means the report was handled though no
// window showed it, and E_ABORT appears only once a cancel was requested, so a headless run is not
// mistaken for a failed one.
TEST_F(ProgressContextTest, HeadlessReportsAnswerSFalseOrAbortNeverAFailure)
{
    EXPECT_NE(borrowInterface<IProcessingSections>(holder.get()), nullptr);
    // Opening the stage only queues the begin notice; the listeners learn of it at the next pump.
    // That is why the first report below answers normally and yet raises no progress event.
    sink->BeginStage(0x10001, 1.0f);
    EXPECT_EQ(sink->ReportProgress(1, 4), S_FALSE);
    EXPECT_FALSE(heard(kAppEventProgress)) << "not before the begin notice ran";
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_TRUE(heard(kAppEventProcessingBegins));
    // Heard by the listeners but by no window: done, not failed.
    EXPECT_EQ(sink->ReportProgress(2, 4), S_FALSE);
    EXPECT_TRUE(heard(kAppEventProgress));
    std::int32_t component = 7;
    // The payload is passed as an untyped address whose meaning depends on the code. For 0x10005
    // it is a 32-bit component number, and the 7 shows up in the log line checked next.
    EXPECT_EQ(sink->ReportIntermediateResult(0x10005, &component), S_FALSE);
    EXPECT_TRUE(logHas(u"Scene component number 7 completed"));
    // Cancelling needs no window.
    EXPECT_TRUE(services.tracker->requestCancel());
    EXPECT_EQ(sink->ReportProgress(3, 4), E_ABORT);
    EXPECT_EQ(sink->ReportIntermediateResult(0x10005, &component), E_ABORT);
    sink->EndStage(E_ABORT, nullptr);
    // The end notice waits for a pump just as the begin notice did. Pumping also comes before the
    // last check, which shows that the cancel request does not outlive its stage.
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_TRUE(heard(kAppEventProcessingEnds));
    EXPECT_TRUE(logHas(u"Processing failed: Operation aborted."));
    EXPECT_TRUE(logHas(u"Reconstruction aborted after "));
    EXPECT_FALSE(sink->IsCancelled()) << "the next job starts uncancelled";
}

class LogFileContextTest : public testing::TempFolderTest {
protected:
    LogFileContextTest() : TempFolderTest("vm-progress-log") {}
};

TEST_F(LogFileContextTest, LinesReachTheFileAndAreAnnouncedThroughTheTracker)
{
    Holder<ILogFile> file;
    ASSERT_EQ(createLogFile(file.put(), utf8ToUtf16(dir_.string()).c_str()), S_OK);
    TrackerServices services;
    ApplicationContext::Options options;
    options.log = static_cast<LogFile*>(file.get());
    options.services = ContextServices::of(services);
    Holder<IApplicationContext> holder;
    ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    Holder<ListenerProbe> listener{new ListenerProbe};
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);

    EXPECT_EQ(context->writeLogText(u"a line"), S_OK);
    // Compares the whole list, so one line written must raise exactly one event and nothing else
    // may have been announced before it.
    EXPECT_EQ(listener->codes, std::vector<std::uint32_t>{kAppEventLogLineAdded});
    // With this setting off, writing still succeeds, but the line does not reach the file: "panel
    // only" is absent from the text read at the end.
    context->userSettings()->SetBool(u"appLog", false);
    EXPECT_EQ(context->writeLogText(u"panel only"), S_OK);
    // A new project empties the lines the log counts and announces that, but does not truncate the
    // file: "a line" is still there afterwards.
    EXPECT_EQ(context->startNewProject(), S_OK);
    EXPECT_EQ(file->logLineCount(), 0u);
    EXPECT_NE(std::find(listener->codes.begin(), listener->codes.end(), kAppEventLogCleared), listener->codes.end());
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    // Read only after the shutdown, and before the late line is added, so the expected text covers
    // just what was written while the context was running.
    std::ifstream in(dir_ / "Veldmark.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "a line\n");
    // After shutdown the log no longer reaches the context.
    EXPECT_EQ(file->addLogLine(u"late"), S_OK);
}

// Signals when it ran, then answers S_OK.
class SignallingStep final : public ComObject<SignallingStep, ITask> {
public:
    // Receives the extra arguments of createObject. The counter is borrowed, so it must outlive
    // each step that holds it; it is atomic because a step may count on the processing thread
    // while the test thread reads.
    HRESULT init(std::atomic<int>* runs)
    {
        runs_ = runs;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        runs_->fetch_add(1);
        return S_OK;
    }

private:
    std::atomic<int>* runs_ = nullptr;
};

TEST_F(ProgressContextTest, AShutdownEndsTheWaitOfAJob)
{
    // The job's step runs on the processing thread; the main queue is not
    // pumped, so the job waits for its signal until the shutdown begins.
    std::atomic<int> runs{0};
    // The job takes two steps. After the first it needs a signal that comes from the main queue,
    // so leaving the queue unpumped holds it between the steps, and the shutdown is then the only
    // thing that can end the wait.
    Holder<IUndoableCommand> job;
    ASSERT_EQ(createJobCommand(job.put(), 0x10001), S_OK);
    for (int i = 0; i < 2; ++i) {
        Holder<ITask> step;
        ASSERT_EQ((createObject<ITask, SignallingStep>(step.put(), &runs)), S_OK);
        ASSERT_EQ(addJobStep(job.get(), step.get(), 0.5f), S_OK);
    }
    ASSERT_EQ(context->postProcessingTask(job.get()), S_OK);
    // Shutting down earlier could end the job before its first step, and the count of 1 would no
    // longer prove that the wait between the steps was interrupted.
    ASSERT_TRUE(waitUntil([&] { return runs.load() == 1; }));
    sink.reset();
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    // The shutdown has been done here; a null pointer keeps TearDown from doing it a second time.
    context = nullptr;
    EXPECT_EQ(runs.load(), 1) << "the second step never started";
    EXPECT_TRUE(logHas(u"Processing failed: Operation aborted."));
    EXPECT_TRUE(logHas(u"Reconstruction aborted after "));
}

TEST_F(ProgressContextTest, JobsRunTheirStepsBetweenPumps)
{
    std::atomic<int> runs{0};
    Holder<IUndoableCommand> job;
    ASSERT_EQ(createJobCommand(job.put(), 0x5035), S_OK);
    for (int i = 0; i < 3; ++i) {
        Holder<ITask> step;
        ASSERT_EQ((createObject<ITask, SignallingStep>(step.put(), &runs)), S_OK);
        // The loop index doubles as the mode, so modes 0, 1 and 2 are used once each, and the
        // final count of 3 shows that each of them runs its step.
        ASSERT_EQ(addJobStepWithMode(job.get(), step.get(), 0.3f, i), S_OK);
    }
    ASSERT_EQ(context->postProcessingTask(job.get()), S_OK);
    // The predicate pumps on each try because the job waits for the main queue between steps. A
    // plain wait on this thread would block the very pumps the job depends on and run into the
    // time limit.
    ASSERT_TRUE(waitUntil([&] {
        (void)context->pumpApplication();
        return logHas(u"Saving Project completed in ");
    }));
    EXPECT_EQ(runs.load(), 3);
}

TEST_F(ProgressContextTest, TheSoundActionPlaysTheJobsOutcomeFromTheMainQueue)
{
    IPropertySet* settings = context->userSettings();
    ASSERT_NE(settings, nullptr);
    // Action 1 turns the sound on, and a minimum time of 0 means that no job is too short for it,
    // however quickly the stage ends.
    settings->SetInt32(u"appProcessAction", 1);
    settings->SetDouble(u"appProcessActionTime", 0.0);
    sink->BeginStage(0x5069, 1.0f);
    sink->EndStage(S_OK, nullptr);
    // The job's end only queues the sound: it starts on the main thread.
    EXPECT_TRUE(sounds.played().empty());
    context->pumpApplication();
    // Success plays 388 and, below, failure plays 387. The player's list keeps growing, so the
    // later checks compare everything played so far, not just the last sound.
    EXPECT_EQ(sounds.played(), std::vector<std::uint32_t>{388});

    sink->BeginStage(0x5069, 1.0f);
    sink->EndStage(E_FAIL, nullptr);
    context->pumpApplication();
    EXPECT_EQ(sounds.played(), (std::vector<std::uint32_t>{388, 387}));

    // A job shorter than the action time stays quiet.
    settings->SetDouble(u"appProcessActionTime", 1e9);
    // The stage succeeds and would play 388 again, but it lasts far less than the 1e9 minimum. The
    // list therefore stays at two entries even after the pump.
    sink->BeginStage(0x5069, 1.0f);
    sink->EndStage(S_OK, nullptr);
    context->pumpApplication();
    EXPECT_EQ(sounds.played().size(), 2u);
}

TEST_F(ProgressContextTest, QueuesAnswerCoreCodeAndRefuseUnknownOnes)
{
    ITaskQueues* queues = borrowInterface<ITaskQueues>(holder.get());
    ASSERT_NE(queues, nullptr);
    std::atomic<int> runs{0};
    Holder<ITask> step;
    ASSERT_EQ((createObject<ITask, SignallingStep>(step.put(), &runs)), S_OK);
    // Queue 3 is refused at submission. The same step then goes to the main queue, and a count of
    // 1 after the pump shows that the refused submission did not run it too.
    EXPECT_EQ(queues->submitToQueue(3, step.get()), E_FAIL);
    EXPECT_EQ(queues->submitToQueue(kQueueMain, step.get()), S_OK);
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(runs.load(), 1);
    // The call answers false although the flag reads true right after it, so its return value must
    // not be taken for the new state or for success.
    EXPECT_FALSE(queues->markProjectModified(true));
    EXPECT_TRUE(queues->isProjectModified());
}

TEST_F(ProgressContextTest, PostedNotificationsCarryTheirTextsAndActions)
{
    auto* centre = static_cast<NotificationCenter*>(context->notificationCenter());
    ASSERT_NE(centre, nullptr);
    // A remove-after-action notification without a callback is refused.
    EXPECT_EQ(postNotification(*context, 0, 5003, 5006, kNotifyRemoveAfterAction, nullptr, 0, GUID_NULL, 0, nullptr),
              E_INVALIDARG);
    // A title id without a text posts nothing.
    EXPECT_EQ(postNotification(*context, 0, 65000, 5006, 0, nullptr, 0, GUID_NULL, 0, nullptr), E_FAIL);
    // Pumping before counting matters: entries are added when the queue runs, so an unpumped count
    // of zero would not prove that the refused posts had queued nothing.
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(centre->entryCount(), 0u);

    std::atomic<int> runs{0};
    Holder<ITask> callback;
    ASSERT_EQ((createObject<ITask, SignallingStep>(callback.put(), &runs)), S_OK);
    // GUID_NULL asks for a generated id, and the leading 1 is the kind that comes back from
    // entryAt. With a callback present, the remove-after-action flag that was refused above is
    // accepted.
    ASSERT_EQ(postNotification(*context, 1, 5003, 5006, kNotifyRemoveAfterAction, callback.get(), 5004, GUID_NULL, 0,
                               nullptr),
              S_OK);
    ASSERT_EQ(context->pumpApplication(), S_OK);
    ASSERT_EQ(centre->entryCount(), 1u);
    GUID id{};
    std::uint32_t kind = 0;
    std::uint32_t image = 0;
    ASSERT_EQ(centre->entryAt(0, &id, &kind, &image), S_OK);
    EXPECT_NE(id, GUID_NULL) << "a fresh id";
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(image, 76u);
    EXPECT_TRUE(heard(kAppEventNotificationAdded));

    // An id that no entry has is an error and runs nothing; the callback's count is still exactly
    // 1 after the real action below.
    EXPECT_EQ(centre->runNotificationAction(GUID{1, 2, 3, {}}), E_FAIL);
    ASSERT_EQ(centre->runNotificationAction(id), S_OK);
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(centre->entryCount(), 0u) << "removed after its action succeeded";

    // A given id replaces the entry that has it.
    const GUID fixed{9, 9, 9, {9}};
    // Both posts use the same id, so the second replaces the first and one entry remains. The
    // centre was empty before this loop, so the count of 1 can only come from these posts.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(postNotificationText(*context, 0, u"Title", u"Text", 0, nullptr, u"", fixed), S_OK);
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(centre->entryCount(), 1u);
    // Removal takes effect at once, unlike posting: the count drops to 0 without another pump.
    EXPECT_EQ(centre->removeNotification(fixed), S_OK);
    EXPECT_EQ(centre->entryCount(), 0u);
}

// An input the alignment finished, with its state.
class FinishedInput final : public ComObject<FinishedInput, IFinishedInputState> {
public:
    HRESULT init(std::uint32_t flags, std::uint32_t state, GUID type)
    {
        flags_ = flags;
        state_ = state;
        type_ = type;
        return S_OK;
    }
    std::uint32_t getInputFlags() override { return flags_; }
    HRESULT getAlignmentState(std::uint32_t* state) override
    {
        *state = state_;
        // The state 0xFF doubles as the switch for a failing query. The value is written to the
        // output even then, so a caller has to go by the result and not by the number.
        return state_ == 0xFF ? E_FAIL : S_OK;
    }
    GUID getInputTypeId() override { return type_; }
    std::int32_t getFeatureCount() override { return 0; }

private:
    std::uint32_t flags_ = 0;
    std::uint32_t state_ = 0;
    GUID type_{};
};

TEST_F(ProgressContextTest, FinishedInputsRaiseTheCountersANewProjectResets)
{
    struct Case {
        std::uint32_t flags;
        std::uint32_t state;
        GUID type;
    };
    const Case cases[] = {
        {2, 1, GUID_NULL}, // flagged and aligned: 1 and 1
        {0, 1, kLaserScanInputType}, // an aligned laser scan: 3
        {2, 0, GUID_NULL}, // flagged, not aligned
        {0, 0xFF, kLaserScanInputType}, // no state: not counted
    };
    // Traced through the table: rows one and three carry flag 2, giving a flagged count of 2. Row
    // one adds 1 to the score and the laser scan in row two adds 3, giving 4. Row three has state
    // 0 and row four fails its query, so neither adds to the score.
    for (const Case& c : cases) {
        Holder<IUnknown> input;
        ASSERT_EQ((createObject<IUnknown, FinishedInput>(input.put(), c.flags, c.state, c.type)), S_OK);
        IUnknown* pointer = input.get();
        // The payload is the address of an interface pointer, not the pointer itself. The input's
        // holder keeps the object alive for the length of the call.
        EXPECT_EQ(sink->ReportIntermediateResult(kAppEventInputFinished, &pointer), S_FALSE);
    }
    // A null input is accepted with the usual answer and leaves both counters alone; the totals
    // below include nothing for it.
    IUnknown* none = nullptr;
    EXPECT_EQ(sink->ReportIntermediateResult(kAppEventInputFinished, &none), S_FALSE);
    EXPECT_EQ(context->flaggedInputCount(), 2u);
    EXPECT_EQ(context->alignedInputScore(), 4u);
    ASSERT_EQ(context->startNewProject(), S_OK);
    EXPECT_EQ(context->flaggedInputCount(), 0u);
    EXPECT_EQ(context->alignedInputScore(), 0u);
}

TEST_F(ProgressContextTest, RecentFilesAreCanonicalAndMustExist)
{
    // The process id in the name keeps test processes running at the same time from sharing, and
    // removing, each other's folder.
    const std::string folder = ::testing::TempDir() + "vm-recent-" + std::to_string(::getpid());
    // The sub folder has to exist because the first path goes through it and back out again.
    std::filesystem::create_directories(folder + "/sub");
    {
        // The unnamed stream closes at the end of the statement, so the file is complete on disk
        // before any path is posted.
        std::ofstream(folder + "/project.vmproj") << "x";
    }
    const std::u16string wide = utf8ToUtf16(folder);
    // Posting succeeds for both paths, the missing one included. The existence check shows only in
    // what reaches the service: "/sub/../project.vmproj" arrives once as "/project.vmproj", and
    // missing.vmproj never does.
    ASSERT_EQ(postAddRecentFile(*context, (wide + u"/sub/../project.vmproj").c_str()), S_OK);
    ASSERT_EQ(postAddRecentFile(*context, (wide + u"/./missing.vmproj").c_str()), S_OK);
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(services.recentFiles, std::vector<std::u16string>{wide + u"/project.vmproj"});
    std::filesystem::remove_all(folder);

    Holder<ISelectionChangeSink> forwarder;
    // A forwarder needs an owner to pass changes to, so null is refused at creation and OnChanged
    // does not have to deal with it.
    EXPECT_EQ(createSelectionChangeForwarder(forwarder.put(), nullptr), E_INVALIDARG);
    ISelectionChangeSink* owner = borrowInterface<ISelectionChangeSink>(holder.get());
    ASSERT_EQ(createSelectionChangeForwarder(forwarder.put(), owner), S_OK);
    EXPECT_EQ(forwarder->OnChanged(nullptr), S_FALSE) << "the owner's own answer, headless";
}

TEST_F(ProgressContextTest, PerComponentJobsTakeTheLatestRunsComponents)
{
    // From the end of the list: the latest run's components until one of
    // another run stops the walk.
    const GUID latest{7, 7, 7, {7}};
    const GUID earlier{6, 6, 6, {6}};
    struct Made {
        const char16_t* name;
        std::uint32_t cameras;
        GUID run;
    };
    const Made made[] = {
        {u"old", 50, latest}, {u"other", 10, earlier}, {u"b", 10, latest}, {u"c", 11, latest}, {u"d", 10, latest}};
    std::vector<IComponentEntry*> entries;
    for (const Made& m : made) {
        Holder<testing_support::FakeEntry> entry = testing_support::makeEntry(m.name, m.cameras);
        Holder<IComponent> component;
        ASSERT_EQ(entry->getComponent(component.put()), S_OK);
        // The run id is set before the entry is added, so the context never holds a component
        // whose run is still unset.
        static_cast<testing_support::FakeComponent*>(component.get())->runId = m.run;
        ASSERT_EQ(context->addComponent(entry.get(), -1), S_OK);
        // Only raw pointers are kept, and the local holder ends with each turn. The comparisons
        // below rely on the context keeping the added entries.
        entries.push_back(entry.get());
    }
    context->runState().lastAlignmentRunId = latest;
    services.selected.clear(); // the first entry added became current
    IComponentEntry* b = entries[2];
    IComponentEntry* c = entries[3];
    IComponentEntry* d = entries[4];
    struct Case {
        std::uint32_t mode;
        HRESULT result;
        std::vector<IComponentEntry*> selected;
    };
    // The walk goes d, c, b and stops at "other", which belongs to the earlier run. "old" carries
    // the latest id but lies behind that stop, so its 50 cameras do not make it the largest; c
    // wins with 11. Of 40 inputs a quarter is 10, so c passes while b and d, with exactly 10, do
    // not.
    const Case cases[] = {
        {kJobEveryComponent, S_OK, {d, c, b}},
        {kJobLargestComponent, S_OK, {c}},
        {kJobComponentsAboveQuarter, S_OK, {c}}, // 40 inputs: more than 10 cameras
        {kJobSingleComponent, S_FALSE, {}},
    };
    for (const Case& k : cases) {
        std::vector<Holder<IComponentEntry>> selected;
        EXPECT_EQ(selectJobComponents(*context, k.mode, selected), k.result) << k.mode;
        std::vector<IComponentEntry*> raw;
        for (const auto& entry : selected)
            raw.push_back(entry.get());
        EXPECT_EQ(raw, k.selected) << k.mode;
    }

    std::atomic<int> runs{0};
    Holder<ITask> inner;
    ASSERT_EQ((createObject<ITask, SignallingStep>(inner.put(), &runs)), S_OK);
    Holder<IUndoableCommand> job;
    // Mode 4 is outside the accepted modes and is refused when the job is created, before anything
    // is queued.
    EXPECT_EQ(createPerComponentJob(job.put(), inner.get(), 4, *context), E_INVALIDARG);
    ASSERT_EQ(createPerComponentJob(job.put(), inner.get(), kJobEveryComponent, *context), S_OK);
    EXPECT_EQ(job->Undo(), S_FALSE);
    ASSERT_EQ(context->postProcessingTask(job.get()), S_OK);
    // The count alone is not enough: it reaches 3 inside the last step, while the job is still
    // finishing. Waiting for the queue to be idle as well means nothing is still adding to the
    // selected list when it is read without its lock.
    ASSERT_TRUE(waitUntil([&] {
        (void)context->pumpApplication();
        return runs.load() == 3 && !context->isProcessingQueueBusy(false);
    }));
    // The inner task ran three times, once per component, and the components were selected in the
    // same end-to-start order in which the walk found them.
    EXPECT_EQ(services.selected, (std::vector<IComponentEntry*>{d, c, b}));
    context->runState().lastAlignmentRunId = GUID{};
}

TEST(ShellTasks, CommandLinesSplitIntoProgramAndParameters)
{
    struct Case {
        const char16_t* text;
        HRESULT result;
        const char16_t* program;
        const char16_t* parameters;
    };
    // Quotes around the program are removed and may enclose spaces, while quotes among the
    // parameters are kept as written. Blanks, tabs and line ends before the program and between
    // the two parts are dropped. An unclosed quote, blank text or an empty quoted program is
    // refused.
    const Case cases[] = {
        {u"  /bin/tool -a \"b c\"", S_OK, u"/bin/tool", u"-a \"b c\""},
        {u"\"/opt/my tool\"   x y", S_OK, u"/opt/my tool", u"x y"},
        {u"prog\t\r\n arg", S_OK, u"prog", u"arg"},
        {u"prog", S_OK, u"prog", u""},
        {u"\"unclosed x", E_INVALIDARG, u"", u""},
        {u"   ", E_INVALIDARG, u"", u""},
        {u"\"\" x", E_INVALIDARG, u"", u"x"},
    };
    for (const Case& c : cases) {
        std::u16string program;
        std::u16string parameters;
        EXPECT_EQ(splitProgramAndParameters(c.text, program, parameters), c.result);
        // For refused lines only the result is compared, so the program and parameters columns of
        // those rows have no effect.
        if (c.result == S_OK) {
            EXPECT_EQ(program, c.program);
            EXPECT_EQ(parameters, c.parameters);
        }
    }
    Holder<ITask> task;
    EXPECT_EQ(createShellExecuteTask(task.put(), u"", nullptr), E_INVALIDARG);
}

// A model document that records its rebuilds and its return to the scene.
class RebuildModel final : public testing::ModelDocumentStub<RebuildModel> {
public:
    bool isInScene() override { return inScene; }
    HRESULT setInScene(bool in) override
    {
        // Each call leaves one element, true only for a show made on the main thread. A hide, or a
        // show from another thread, leaves false, so comparing with a single true proves both the
        // number of calls and their thread. inScene is deliberately left as the test set it.
        shownOnMainThread.push_back(in && std::this_thread::get_id() == mainThread);
        return S_OK;
    }
    HRESULT rebuildRenderSample() override
    {
        ++rebuilds;
        return rebuildResult;
    }

    bool inScene = false;
    HRESULT rebuildResult = S_OK;
    int rebuilds = 0;
    // Taken when the model is constructed, so the model has to be created on the thread that pumps
    // the context.
    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<bool> shownOnMainThread;
};

// No model given and none selected: the recompute's stage ends with the
// failure, reported with "Model not selected.", and the project stays
// unmodified.
TEST_F(ProgressContextTest, ARecomputeWithoutAModelFailsItsStageAndLeavesTheProjectUnmodified)
{
    ASSERT_FALSE(context->isProjectModified());
    Holder<ITask> task;
    ASSERT_EQ(createRecomputeRenderDataTask(task.put(), context, nullptr), S_OK);
    // Invoke runs directly on the test thread and without a callback, so the failure it returns
    // comes straight from the task and not through a job.
    EXPECT_TRUE(FAILED(task->Invoke(0, nullptr)));
    for (int i = 0; i < 3; ++i)
        (void)context->pumpApplication();
    EXPECT_FALSE(context->isProjectModified());
    EXPECT_TRUE(logHas(u"  [Model not selected.]"));
    EXPECT_TRUE(logHas(u"Recomputing Model Render Data failed after "));
    EXPECT_TRUE(heard(kAppEventProcessingBegins));
    // The context is required, whereas a null model is accepted at creation and fails only when
    // the task is invoked.
    EXPECT_EQ(createRecomputeRenderDataTask(task.put(), nullptr, nullptr), E_INVALIDARG);
}

// A held model is rebuilt on the calling (processing) side; a model shown
// in the scene is shown again by the main queue; the project becomes
// modified; a failed rebuild is the result and ends the stage with it.
TEST_F(ProgressContextTest, ARecomputeRebuildsTheHeldModelAndShowsItAgainOnTheMainQueue)
{
    Holder<RebuildModel> model(new RebuildModel);
    model->inScene = true;
    Holder<ITask> task;
    ASSERT_EQ(createRecomputeRenderDataTask(task.put(), context, model.get()), S_OK);
    // The worker plays the processing side, which gives the task a thread other than the one that
    // pumps. Joining it before the checks orders its writes before the reads, so the model's plain
    // fields need no lock.
    std::thread worker([&] { EXPECT_EQ(task->Invoke(0, nullptr), S_OK); });
    worker.join();
    EXPECT_EQ(model->rebuilds, 1);
    EXPECT_TRUE(model->shownOnMainThread.empty()) << "not on the processing side";
    EXPECT_TRUE(context->isProjectModified());
    // The task has only queued the show so far, and these pumps carry it out on the test thread.
    // The project was already marked modified before them.
    for (int i = 0; i < 3; ++i)
        (void)context->pumpApplication();
    EXPECT_EQ(model->shownOnMainThread, std::vector<bool>{true});
    // This has to be checked before the failing half below, because the log keeps its lines and
    // the prefix would be found from then on.
    EXPECT_FALSE(logHas(u"Recomputing Model Render Data failed"));

    // Not in the scene, and failing: nothing is shown, the failure is the
    // result and ends the stage.
    Holder<RebuildModel> hidden(new RebuildModel);
    // inScene keeps its default of false here, so the empty list after the pumps shows that
    // neither the task nor the main queue tried to show this model.
    hidden->rebuildResult = E_OUTOFMEMORY;
    ASSERT_EQ(createRecomputeRenderDataTask(task.put(), context, hidden.get()), S_OK);
    EXPECT_EQ(task->Invoke(0, nullptr), E_OUTOFMEMORY);
    for (int i = 0; i < 3; ++i)
        (void)context->pumpApplication();
    EXPECT_TRUE(hidden->shownOnMainThread.empty());
    EXPECT_TRUE(logHas(u"Recomputing Model Render Data failed after "));
}

} // namespace
} // namespace vm
