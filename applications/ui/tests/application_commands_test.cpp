// The application commands over a running context with a stand-in front
// end, box and window: their update rules, the project replaced only after
// a save that succeeded, the cache left alone while a calculation runs,
// the alignment's two ways, the abort question and the layout reset.
#include "applications/ui/application_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/imaging/input/scan_input.h"
#include "applications/ui/command_predicates.h"
#include "applications/ui/presenters.h"
#include "applications/ui/project_save_flow.h"
#include "applications/ui/tests/command_test_support.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing_support::waitUntil;
using Calls = std::vector<std::string>;

using Inputs = testing::FrontEndInputs;
using FrontEndService = testing::FrontEndStandIn;

// Answers every box with `answer` and keeps the texts shown.
class AnsweringUi final : public UiServices {
public:
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t* text, std::uint32_t) override
    {
        // A null text is kept as an empty entry, so the size of `shown` still counts every message
        // box that was put up.
        shown.emplace_back(text ? text : u"");
        return answer;
    }
    std::int32_t showChoiceBox(const ChoiceBox& box) override
    {
        shown.emplace_back(box.text ? box.text : u"");
        return answer;
    }
    void setWaitCursor(bool) override {}
    // The tests use 6 for Yes and 7 for a refusal. With the default of 6, a test that leaves this
    // alone agrees to every question.
    std::int32_t answer = 6;
    std::vector<std::u16string> shown;
};

// The save question answered by `answer`; a save's end is kept for the
// test to deliver.
class RecordingSaveHost final : public ProjectSaveHost {
public:
    bool viewerMode() override { return false; }
    bool projectModified() override { return modified; }
    std::u16string projectPath() override { return u"/p/a.vmproj"; }
    std::int32_t askSaveQuestion(const char16_t*, const char16_t*) override
    {
        calls.push_back("ask");
        return answer;
    }
    HRESULT chooseSavePath(const char16_t*, StringHolder&) override { return S_FALSE; }
    // The save is only noted and its completion callback stored. Nothing runs `ended` until the
    // test calls `saveEnded` with the result it wants, which lets a test look at the state between
    // queueing a save and its end.
    HRESULT queueSave(const char16_t*, std::function<void(HRESULT)> ended) override
    {
        calls.push_back("save");
        saveEnded = std::move(ended);
        return S_OK;
    }
    HRESULT requestNewScene() override
    {
        calls.push_back("new");
        return S_OK;
    }
    HRESULT openProjectFile(const char16_t* path) override
    {
        // The path is narrowed one character at a time, which suits the plain ASCII paths used
        // here. It must not be null, because its length is measured first.
        calls.push_back("open " + std::string(path, path + std::char_traits<char16_t>::length(path)));
        return openResult;
    }
    // This is what the save flow is told about unsaved changes. It is separate from the project
    // flags in the context, which the fixture's setModified() changes.
    bool modified = false;
    std::int32_t answer = kSaveAnswerYes;
    HRESULT openResult = S_OK;
    std::function<void(HRESULT)> saveEnded;
    Calls calls;
};

// An empty `answer` plays the cancelled dialog; a non-empty one is returned as the single chosen
// file.
class ChoosingFiles final : public IFileDialogPresenter {
public:
    bool choose(const FileDialogRequest& request, std::vector<std::u16string>& chosen) override
    {
        // Recorded before the cancel check, so a test can inspect the request of a dialog that was
        // then cancelled.
        requests.push_back(request);
        if (answer.empty())
            return false;
        chosen = {answer};
        return true;
    }
    std::u16string answer;
    std::vector<FileDialogRequest> requests;
};

// Calls that reach the host go into one list in the order they happen, so the tests compare order
// as well as content. The save host keeps its own list, and the two are never merged.
class RecordingHost final : public ApplicationCommandHost {
public:
    explicit RecordingHost(ApplicationContext& context) : context_(context) {}
    ApplicationContext& context() override { return context_; }
    ProjectSaveHost& saveHost() override { return save; }
    IFileDialogPresenter& fileDialogs() override { return files; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help; }
    void activateViewOfType(std::int32_t type) override { calls.push_back("view " + std::to_string(type)); }
    HRESULT resetLayouts() override
    {
        calls.push_back("reset");
        return S_OK;
    }
    std::int32_t layoutNumber() override { return layout; }
    void setLayoutNumber(std::int32_t number) override
    {
        calls.push_back("number " + std::to_string(number));
        // The number is stored as well as recorded, so a command that reads layoutNumber() after
        // setting it sees the new value.
        layout = number;
    }
    HRESULT applyLayout(std::int32_t number) override
    {
        calls.push_back("apply " + std::to_string(number));
        layout = number;
        return S_OK;
    }
    HRESULT forgetDontShowAgainAnswers() override
    {
        calls.push_back("forget answers");
        return S_OK;
    }
    HRESULT setProcessingState(bool shown, const char16_t* title, HRESULT status, std::uint32_t kind, std::int32_t,
                               const char16_t*) override
    {
        // The entry reads shown, title present, status, kind. A null title and an empty one both
        // give 0. The kind is cast to signed so that 0xFFFFFFFF appears as -1: a hidden window
        // gives "processing 0 0 0 -1".
        calls.push_back("processing " + std::to_string(shown) + " " + std::to_string(title ? *title != 0 : 0) + " " +
                        std::to_string(status) + " " + std::to_string(static_cast<std::int32_t>(kind)));
        return S_OK;
    }
    void nudgeInput() override { calls.push_back("nudge"); }
    void setWaitCursor(bool on) override { calls.push_back(on ? "wait on" : "wait off"); }

    RecordingSaveHost save;
    ChoosingFiles files;
    std::shared_ptr<HelpPageHost> help;
    std::int32_t layout = 0;
    Calls calls;

private:
    // Not owned: the context has to outlive this host. The fixture declares the context's holder
    // before the host for that reason.
    ApplicationContext& context_;
};

// What the alignment commands started.
Calls started;
// The three starters replace the real alignment work with an entry in `started`. The preset is
// part of the entry, so a test can tell the normal alignment, 0, from the draft one, 1.
HRESULT startWithRegion(std::int32_t preset, const AppServices&)
{
    started.push_back("region " + std::to_string(preset));
    return S_OK;
}
HRESULT startAlone(std::int32_t preset, const AppServices&)
{
    started.push_back("alone " + std::to_string(preset));
    return S_OK;
}
HRESULT startWhole(const AppServices& services)
{
    // The text depends on whether queues were passed, so an expected "start" also proves that the
    // command handed over its services with the queues filled in.
    started.push_back(services.queues ? "start" : "start without queues");
    return S_OK;
}

// Help requests run at once and the page reached is recorded with what
// the commands started, so that their order shows.
class RecordingHelp final : public testing::ImmediateHelpPages {
protected:
    void pageOpened(const char16_t* page) override
    {
        started.push_back("help " + std::string(page, page + std::char_traits<char16_t>::length(page)));
    }
};

// Holds the processing queue until released.
class HoldingTask final : public ComObject<HoldingTask, ITask> {
public:
    // Both events are borrowed, not owned. They must stay alive until Invoke() has returned, which
    // the fixture ensures by draining the queue in TearDown().
    HRESULT init(Event* running, Event* release)
    {
        running_ = running;
        release_ = release;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Signalled before blocking, so whoever waits on `running_` knows the task has really been
        // taken up by the queue and is not just posted.
        running_->set();
        (void)release_->wait(kInfiniteWait);
        return S_OK;
    }

private:
    Event* running_ = nullptr;
    Event* release_ = nullptr;
};

class ApplicationCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // `started` lives at namespace scope and outlasts a test, so entries of an earlier test
        // would otherwise show up in this one's comparisons.
        started.clear();
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.services = ContextServices::of(frontEnd_);
        ASSERT_EQ(createApplicationContext(holder_.put(), options), S_OK);
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(context_->startNewProject(), S_OK);
        ASSERT_EQ(context_->sfmPipeline(), frontEnd_.front.get());
        ASSERT_TRUE(frontEnd_.tracker);
        host_ = std::make_unique<RecordingHost>(*context_);
        AlignmentStarters starters;
        starters.withRegion = startWithRegion;
        starters.alone = startAlone;
        starters.reconstruction = startWhole;
        // Registered last, because the commands work through the host, and the host needs a
        // finished context.
        ASSERT_EQ(registerApplicationCommands(registry_, *host_, starters), S_OK);
    }
    void TearDown() override
    {
        // Set before waiting, because a test may end with the holding task still blocked and the
        // queue would then never become free. If no task was posted, setting the event has no
        // effect on the test.
        release_.set();
        waitForFreeQueue();
        context_->shutdownApplicationContext();
    }

    // Asks the update rule only; the handler is not run.
    bool enabled(std::uint32_t id) { return registry_.state(id).enabled; }
    // Runs the handler as a button row does: without the update rule.
    HRESULT runHandler(std::uint32_t id)
    {
        // An unknown id and a command without a handler both give E_INVALIDARG. Skipping the rule
        // lets a test reach a handler whose command is disabled, which registry_.invoke() is not
        // used for here.
        const Command* command = registry_.find(id);
        return command && command->handler ? command->handler() : E_INVALIDARG;
    }
    // Returns once the task is running, so from here on the processing queue is busy until
    // `release_` is set. Without the wait, a test could check the rules before the worker had
    // picked the task up.
    void holdProcessingQueue()
    {
        Holder<ITask> task;
        // The extra parentheses are needed because the macro would otherwise split its arguments
        // at the commas inside the template's angle brackets.
        ASSERT_EQ((createObject<ITask, HoldingTask>(task.put(), &running_, &release_)), S_OK);
        ASSERT_EQ(context_->postProcessingTask(task.get()), S_OK);
        ASSERT_EQ(running_.wait(kInfiniteWait), WaitResult::Signalled);
    }
    // Pumps the application queue on each try while it waits for the processing queue to report
    // idle. A failed assertion here ends only this helper, not the test that called it.
    void waitForFreeQueue()
    {
        ASSERT_TRUE(waitUntil([&] {
            (void)context_->pumpApplication();
            return !context_->isProcessingQueueBusy(false);
        }));
    }
    // The second argument is the mask of flags to change, so passing 0 with kProjectModified
    // clears that flag and leaves the others as they were.
    void setModified(bool modified) { context_->setProjectFlags(modified ? kProjectModified : 0, kProjectModified); }

    FrontEndService frontEnd_;
    AnsweringUi ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    std::unique_ptr<RecordingHost> host_;
    CommandRegistry registry_;
    Event running_{true};
    Event release_{true};
};

// One ordinary input is too few, one laser scan is enough by itself, and two inputs are enough
// whatever their kinds.
TEST_F(ApplicationCommandsTest, AlignNeedsTwoInputsOrOneLaserScan)
{
    const GUID image{};
    struct Case {
        std::vector<GUID> inputs;
        bool canAlign;
    };
    const Case cases[] = {
        {{}, false},
        {{image}, false},
        {{kLaserScanInputClassId}, true},
        {{image, image}, true},
        {{image, kLaserScanInputClassId}, true},
    };
    for (const Case& c : cases) {
        // Emptied for each row, so that inputs of the previous row do not count towards the two.
        frontEnd_.front->inputs.clear();
        for (const GUID& kind : c.inputs)
            frontEnd_.front->add(kind);
        for (std::uint32_t id : {kCommandRegisterImages, kCommandRegisterDraft, kCommandStart})
            EXPECT_EQ(enabled(id), c.canAlign) << id << " with " << c.inputs.size() << " inputs";
        // The predicate is checked beside the commands' states so that the two cannot drift apart.
        // inputsPresent() is looser: a single image makes it true while alignment stays disabled.
        EXPECT_EQ(canAlign(*context_), c.canAlign);
        EXPECT_EQ(inputsPresent(*context_), !c.inputs.empty());
    }
}

TEST_F(ApplicationCommandsTest, AlignStartsTheJobOrTheBareTaskByTheSetting)
{
    ASSERT_EQ(runHandler(kCommandRegisterImages), S_OK); // no value: with the region
    ASSERT_EQ(runHandler(kCommandRegisterDraft), S_OK);
    // The first two runs relied on the setting's absence; only an explicit false switches to the
    // starter without the region.
    ASSERT_EQ(context_->userSettings()->SetBool(u"sfmAutoReconRegionAfterAlignment", false), S_OK);
    ASSERT_EQ(runHandler(kCommandRegisterImages), S_OK);
    ASSERT_EQ(runHandler(kCommandRegisterDraft), S_OK);
    // The second number is the preset, so each pair shows that the draft command keeps its own
    // preset whichever starter is chosen.
    EXPECT_EQ(started, (Calls{"region 0", "region 1", "alone 0", "alone 1"}));
}

TEST_F(ApplicationCommandsTest, StartOpensItsHelpPageThenStartsTheRun)
{
    host_->help = std::make_shared<RecordingHelp>();
    // The handler is called directly because the project has no inputs yet, and the update rule
    // would keep Start disabled.
    ASSERT_EQ(runHandler(kCommandStart), S_OK);
    EXPECT_EQ(started, (Calls{"help ./appbasics/appsettings.htm#StartButton", "start"}));
    // Without a help view the run still starts.
    started.clear();
    host_->help.reset();
    ASSERT_EQ(runHandler(kCommandStart), S_OK);
    EXPECT_EQ(started, (Calls{"start"}));
    // Like Align, Start waits for a free processing queue.
    frontEnd_.front->add(GUID{});
    // Two inputs satisfy the alignment rule, so when Start is disabled below, the busy queue is
    // the only cause.
    frontEnd_.front->add(GUID{});
    EXPECT_TRUE(enabled(kCommandStart));
    holdProcessingQueue();
    EXPECT_FALSE(enabled(kCommandStart));
    EXPECT_EQ(registry_.state(kCommandStart).checked, -1);
}

TEST_F(ApplicationCommandsTest, ClearingTheCacheWaitsForAFreeProcessingQueue)
{
    frontEnd_.front->add(GUID{});
    frontEnd_.front->add(GUID{});
    holdProcessingQueue();
    EXPECT_FALSE(enabled(kCommandClearCache));
    EXPECT_FALSE(enabled(kCommandRegisterImages));
    // The settings panel's button reaches the handler anyway: nothing.
    EXPECT_EQ(runHandler(kCommandClearCache), S_FALSE);
    // No box was shown and the wait cursor was not touched, so the handler checks the queue before
    // it asks anything.
    EXPECT_TRUE(ui_.shown.empty());
    EXPECT_TRUE(host_->calls.empty());
    release_.set();
    waitForFreeQueue();
    EXPECT_TRUE(enabled(kCommandClearCache));
    EXPECT_TRUE(enabled(kCommandRegisterImages));

    // A modified project is refused with the message.
    setModified(true);
    // The refusal comes from the project flag in the context. It is a plain message: the box
    // answer is still 6 here, and even so nothing is cleared.
    EXPECT_EQ(runHandler(kCommandClearCache), S_FALSE);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown.back(), u"You must save the project before clearing the application cache.");
    EXPECT_TRUE(host_->calls.empty());

    // Saved: asked first, cleared only on Yes.
    setModified(false);
    ui_.answer = 7;
    EXPECT_EQ(runHandler(kCommandClearCache), S_FALSE);
    // The count runs on through the test: one refusal message, then the question answered with 7,
    // and a third box for the question answered with 6.
    EXPECT_EQ(ui_.shown.size(), 2u);
    EXPECT_TRUE(host_->calls.empty());
    ui_.answer = 6;
    EXPECT_EQ(runHandler(kCommandClearCache), S_OK);
    EXPECT_EQ(ui_.shown.size(), 3u);
    // The wait cursor is switched on and off again around the clearing, and it appears only on the
    // path that really clears.
    EXPECT_EQ(host_->calls, (Calls{"wait on", "wait off"}));
}

TEST_F(ApplicationCommandsTest, NewAndOpenReplaceAModifiedProjectOnlyAfterItsSaveSucceeded)
{
    RecordingSaveHost& save = host_->save;
    save.modified = true;
    // A non-empty answer makes the file dialog succeed, so Open goes on to the save question
    // instead of ending as cancelled.
    host_->files.answer = u"/p/b.vmproj";
    struct Case {
        std::uint32_t command;
        // The calls expected after a successful save, beyond "ask" and "save". Open first requests
        // a new scene and only then opens the file.
        Calls replaced;
    };
    const Case cases[] = {
        {kCommandFileNew, {"new"}},
        {kCommandFileOpen, {"new", "open /p/b.vmproj"}},
    };
    for (const Case& c : cases) {
        for (HRESULT saved : {S_OK, E_FAIL}) {
            save.calls.clear();
            // The command returns S_OK as soon as the save is queued; the outcome of the save is
            // not yet known at this point.
            ASSERT_EQ(registry_.invoke(c.command), S_OK);
            // Yes: only the save has been queued.
            EXPECT_EQ(save.calls, (Calls{"ask", "save"})) << c.command;
            ASSERT_TRUE(save.saveEnded);
            save.saveEnded(saved);
            Calls expected{"ask", "save"};
            // After E_FAIL the list stays at "ask", "save", so the current project is kept. After
            // S_OK, Open's list becomes "ask", "save", "new", "open /p/b.vmproj".
            if (saved == S_OK)
                expected.insert(expected.end(), c.replaced.begin(), c.replaced.end());
            EXPECT_EQ(save.calls, expected) << c.command << " after " << saved;
        }
        // Cancelled at the question: nothing.
        save.calls.clear();
        save.answer = kSaveAnswerCancel;
        EXPECT_EQ(registry_.invoke(c.command), S_FALSE);
        EXPECT_EQ(save.calls, (Calls{"ask"}));
        // Restored because the next row starts with the question answered Yes.
        save.answer = kSaveAnswerYes;
    }
    // The commands put up no box of their own in these runs, not even after the failed save.
    EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(ApplicationCommandsTest, OpenAsksForAProjectFileAndReportsAFailedOpening)
{
    RecordingSaveHost& save = host_->save;
    EXPECT_EQ(registry_.invoke(kCommandFileOpen), S_FALSE); // the dialog cancelled
    ASSERT_EQ(host_->files.requests.size(), 1u);
    // This reference is used only before the next Open command, which adds another request and may
    // move the vector's elements.
    const FileDialogRequest& request = host_->files.requests.front();
    EXPECT_EQ(request.kind, FileDialogKind::Open);
    EXPECT_EQ(request.title, u"Open Project");
    EXPECT_NE(request.filter.find(u"*.vmproj"), std::u16string::npos);
    EXPECT_EQ(request.folderValue, u"projectPath");
    EXPECT_TRUE(save.calls.empty());

    host_->files.answer = u"/p/c.vmproj";
    save.openResult = E_FAIL;
    EXPECT_EQ(registry_.invoke(kCommandFileOpen), E_FAIL); // not modified: at once
    // The new scene has already been requested when the opening fails, so the failure does not
    // bring back the earlier project. The handler passes E_FAIL on and also shows the error box.
    EXPECT_EQ(save.calls, (Calls{"new", "open /p/c.vmproj"}));
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown.front(), u"An critical error has occurred.");
}

// Viewer mode switches both commands off even for a modified project with inputs. Outside it, a
// modified project without inputs can be saved but not saved under another name.
TEST_F(ApplicationCommandsTest, SaveFollowsTheViewerModeAndTheProjectState)
{
    struct Case {
        std::uint32_t flags;
        bool inputs;
        bool save;
        bool saveAs;
    };
    const Case cases[] = {
        {0, false, false, false},
        {kProjectModified, false, true, false},
        {kProjectModified, true, true, true},
        {kProjectViewerMode | kProjectModified, true, false, false},
        {kProjectViewerMode, true, false, false},
    };
    for (const Case& c : cases) {
        frontEnd_.front->inputs.clear();
        if (c.inputs)
            frontEnd_.front->add(GUID{});
        // The mask names both flags, so a flag left from the previous row is cleared when this row
        // does not list it.
        context_->setProjectFlags(c.flags, kProjectModified | kProjectViewerMode);
        EXPECT_EQ(enabled(kCommandFileSave), c.save) << c.flags;
        EXPECT_EQ(enabled(kCommandFileSaveAs), c.saveAs) << c.flags;
    }
}

TEST_F(ApplicationCommandsTest, AbortAsksOnlyWhileTheProcessingQueueHasWork)
{
    // With an idle queue the command ends before the question, which is why no box is recorded.
    EXPECT_EQ(registry_.invoke(kCommandProcessAbort), S_FALSE);
    EXPECT_TRUE(ui_.shown.empty());

    holdProcessingQueue();
    ui_.answer = 7;
    EXPECT_EQ(registry_.invoke(kCommandProcessAbort), S_FALSE);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown.front(), u"Do you really want to abort calculations?");
    // Yes without an open phase: nothing to abort.
    ui_.answer = 6;
    EXPECT_EQ(registry_.invoke(kCommandProcessAbort), S_OK);
    // Agreeing has no lasting effect here because the queue is busy but no progress phase is open.
    // The test with an open phase sees 1 at the same place.
    EXPECT_EQ(registry_.state(kCommandProcessAbort).checked, 0);
}

TEST_F(ApplicationCommandsTest, ResetReappliesTheCurrentLayout)
{
    host_->layout = 3;
    ASSERT_EQ(registry_.invoke(kCommandLayoutReset), S_OK);
    // The layout number is set to -1 during the reset, yet 3 is applied afterwards, so the command
    // has to read the current number before it clears it.
    EXPECT_EQ(host_->calls, (Calls{"reset", "number -1", "apply 3"}));
    // Only the record is cleared. The layout is 3 again, because applyLayout() stored it, and the
    // next command starts from the same state.
    host_->calls.clear();
    ASSERT_EQ(registry_.invoke(kCommandResetLayoutAndDialogs), S_OK);
    EXPECT_EQ(host_->calls, (Calls{"reset", "number -1", "apply 3", "forget answers"}));
    // No layout applied: nothing to apply again.
    host_->calls.clear();
    host_->layout = -1;
    ASSERT_EQ(registry_.invoke(kCommandLayoutReset), S_OK);
    EXPECT_EQ(host_->calls, (Calls{"reset", "number -1"}));

    for (std::uint32_t id = kCommandLayoutFirst; id <= kCommandLayoutLast; ++id) {
        EXPECT_TRUE(layoutButtonState(id, 3).enabled);
        // A layout button's number is its distance from the first id: with layout 3 only
        // kCommandLayoutFirst + 3 is checked, and with -1 none is. All of them stay enabled.
        EXPECT_EQ(layoutButtonState(id, 3).checked, id == kCommandLayoutFirst + 3 ? 1 : 0) << id;
        EXPECT_EQ(layoutButtonState(id, -1).checked, 0);
    }
}

TEST_F(ApplicationCommandsTest, PauseHelpAndShowProgressWithoutAPhase)
{
    EXPECT_EQ(registry_.state(kCommandProgressPause).checked, 0);
    ASSERT_EQ(registry_.invoke(kCommandProgressPause), S_OK);
    EXPECT_EQ(registry_.state(kCommandProgressPause).checked, 1);
    // A step must leave the pause in place. Had it ended the pause, the following Pause command
    // would switch it on again and the last check would find 1 instead of 0.
    ASSERT_EQ(registry_.invoke(kCommandProgressStep), S_OK);
    ASSERT_EQ(registry_.invoke(kCommandProgressPause), S_OK);
    EXPECT_EQ(registry_.state(kCommandProgressPause).checked, 0);

    ASSERT_EQ(registry_.invoke(kCommandHelp), S_OK);
    ASSERT_EQ(registry_.invoke(kCommandHelpFinder), S_OK);
    // Both help commands bring up the same view type.
    EXPECT_EQ(host_->calls, (Calls{"view 16", "view 16"}));

    // No phase: disabled; run by another route it hides the window with
    // code -1 and nudges the pointer.
    EXPECT_FALSE(enabled(kCommandOpenConsole));
    host_->calls.clear();
    // The handler is run directly, since the update rule has just disabled the command.
    ASSERT_EQ(runHandler(kCommandOpenConsole), S_OK);
    EXPECT_EQ(host_->calls, (Calls{"processing 0 0 0 -1", "nudge"}));
}

TEST_F(ApplicationCommandsTest, ShowProgressAndAbortDuringATitledPhase)
{
    ProgressTracker* tracker = frontEnd_.tracker.get();
    // The abort command asks only while the queue has work, so the queue is held for the later
    // part of this test.
    holdProcessingQueue();
    tracker->BeginStage(0x10001, 1.0f);
    EXPECT_TRUE(enabled(kCommandOpenConsole));
    ASSERT_EQ(runHandler(kCommandOpenConsole), S_OK);
    // 65537 is the stage code 0x10001 in decimal. The window is shown with a title and status 0,
    // and unlike the case without a phase there is no nudge.
    EXPECT_EQ(host_->calls, (Calls{"processing 1 1 0 65537"}));

    ui_.answer = 6;
    EXPECT_EQ(registry_.invoke(kCommandProcessAbort), S_OK);
    // The request to abort is now remembered in the command's state, and while the phase stays
    // open the progress window is given E_ABORT as its status instead of 0.
    EXPECT_EQ(registry_.state(kCommandProcessAbort).checked, 1);
    host_->calls.clear();
    ASSERT_EQ(runHandler(kCommandOpenConsole), S_OK);
    EXPECT_EQ(host_->calls, (Calls{"processing 1 1 " + std::to_string(E_ABORT) + " 65537"}));
    // The test ends the stage itself, as the holding task does no work that would. With the phase
    // closed, showing the progress is disabled again.
    tracker->EndStage(E_ABORT, nullptr);
    EXPECT_FALSE(enabled(kCommandOpenConsole));
}

TEST(ProgressWindowState, TitleByPhaseAndCode)
{
    // Without an open phase the given code is ignored and -1 is returned, even though 0x10001 has
    // a title.
    const ProgressWindowState none = progressWindowState(false, 0x10001);
    EXPECT_FALSE(none.shown);
    EXPECT_TRUE(none.title.empty());
    EXPECT_EQ(none.code, -1);

    const ProgressWindowState titled = progressWindowState(true, 0x10001);
    EXPECT_TRUE(titled.shown);
    EXPECT_FALSE(titled.title.empty());
    EXPECT_EQ(titled.code, 0x10001);

    // An open phase whose code has no title of its own gets the general title, but the window
    // stays hidden.
    const ProgressWindowState untitled = progressWindowState(true, 0x4999);
    EXPECT_FALSE(untitled.shown);
    EXPECT_EQ(untitled.title, u"Progress status");

    // A negative code gets not even the general title, and it is passed through unchanged rather
    // than turned into -1.
    const ProgressWindowState negative = progressWindowState(true, -5);
    EXPECT_FALSE(negative.shown);
    EXPECT_TRUE(negative.title.empty());
    EXPECT_EQ(negative.code, -5);
}

TEST_F(ApplicationCommandsTest, RegistersNamedCommandsAndLeavesExitAlone)
{
    const std::pair<std::uint32_t, const char*> named[] = {
        {kCommandFileNew, "ID_FILE_NEW"},
        {kCommandClearCache, "ID_CLEAR_CACHE"},
        {kCommandRegisterImages, "ID_REGISTER_IMAGES"},
        {kCommandRegisterDraft, "ID_REGISTER_DRAFT"},
        {kCommandStart, "ID_START"},
        {kCommandCheckForUpdates, "ID_CHECK_FOR_UPDATES"},
    };
    for (const auto& [id, name] : named) {
        // The lookup by name must lead to the same id as the constant, so that both ways of
        // reaching a command agree.
        const Command* command = registry_.findByName(name);
        ASSERT_NE(command, nullptr) << name;
        EXPECT_EQ(command->id, id);
    }
    for (std::uint32_t id : {kCommandAppSettings, kCommandBatchProcess, kCommandSelectGpus, kCommandNotifications,
                             kCommandToggleRecording}) {
        ASSERT_NE(registry_.find(id), nullptr) << id;
        // A pending command is present in the registry but stays disabled.
        EXPECT_TRUE(registry_.find(id)->pending);
        EXPECT_FALSE(enabled(id));
    }
    // Neither the exit command nor the layout buttons are added by this registration, so a lookup
    // finds nothing for them.
    EXPECT_EQ(registry_.find(kCommandAppExit), nullptr);
    EXPECT_EQ(registry_.find(kCommandLayoutFirst), nullptr);

    // A second registration is refused; a pending command another part
    // registered first is kept.
    EXPECT_EQ(registerApplicationCommands(registry_, *host_), E_INVALIDARG);
    CommandRegistry other;
    Command batch;
    batch.id = kCommandBatchProcess;
    batch.name = "ID_BATCH_PROCESS_BUTTON";
    // A real handler, registered first, takes the place of the pending entry that
    // registerApplicationCommands() would add for this id.
    batch.handler = [] { return S_OK; };
    ASSERT_EQ(other.add(batch), S_OK);
    ASSERT_EQ(registerApplicationCommands(other, *host_), S_OK);
    // Still not pending, so the earlier command was neither overwritten nor treated as a duplicate
    // that fails the whole registration.
    EXPECT_FALSE(other.find(kCommandBatchProcess)->pending);
}

} // namespace
} // namespace vm
