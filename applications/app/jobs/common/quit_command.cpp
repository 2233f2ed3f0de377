/*
 * Runs a quit as one task that is posted again and again, each run choosing its step from the quit
 * state kept in the project's run state. The full path goes 4, 3, 2, 1, 0: ask about running work,
 * wait behind it, ask to save, wait behind the save, close. A refusal at either question puts the
 * state back to 0 and leaves the window open. The state is written before each repost, because the
 * next run may start on another queue at once and reads it first.
 */
#include "applications/app/jobs/common/quit_command.h"

#include "applications/app/context/context_run_state.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/templates/message_template.h"

#include <atomic>

namespace vm {

namespace {

constexpr std::uint32_t kQuitTitle = 6149;
constexpr std::uint32_t kAbortProcessingQuestion = 6150;
// The main frame's command that shows the processing window of the running
// job, in its cancel state after a cancel request.
constexpr std::uint32_t kShowProcessingCommand = 32981;

class QuitCommand final : public ComObject<QuitCommand, ITask> {
public:
    HRESULT init(const AppServices& services)
    {
        if (!services.project || !services.queues || !services.shell)
            return E_INVALIDARG;
        services_ = services;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override;

private:
    friend class ComObject<QuitCommand, ITask>;
    ~QuitCommand() override = default;
    HRESULT closing();
    HRESULT askToSave();
    AppServices services_;
};

HRESULT QuitCommand::closing()
{
    // The exchange lets just the first caller through; later ones get S_FALSE, so the window is
    // asked to close once until resetQuit clears the flag.
    if (services_.project->runState().quitClosing.exchange(true))
        return S_FALSE;
    (void)services_.queues->requestProcessingCancel();
    services_.shell->uiServices()->closeMainWindow();
    return S_OK;
}

// The save question belongs to the main frame; the quit goes on from its
// answer, and only once a save it asked for has succeeded. A cancelled or
// failed save ends the quit and the window stays.
HRESULT QuitCommand::askToSave()
{
    UiServices* ui = services_.shell->uiServices();
    std::atomic<std::int32_t>& state = services_.project->runState().quitState;
    // Without a main window nobody can answer the question, so the quit closes directly.
    if (!ui->hasMainWindow()) {
        state = 0;
        return closing();
    }
    // The answer may come after this run has returned, so the callback holds its own reference to
    // the command and its own copy of the services.
    Holder<ITask> self(this);
    AppServices services = services_;
    ui->askSaveBeforeQuit([self, services](bool goOn) {
        std::atomic<std::int32_t>& quit = services.project->runState().quitState;
        if (!goOn) {
            quit = 0;
            return;
        }
        // State 1 sends the command behind the work queued for processing; if that post fails, 0
        // ends this quit so that requestQuit accepts a new one.
        quit = 1;
        if (FAILED(services.queues->postProcessingTask(self.get())))
            quit = 0;
    });
    // The state is 0 here if the callback has already run and ended the quit; while the answer is
    // pending it is still 2 or 4, which gives S_OK.
    return state.load() == 0 ? S_FALSE : S_OK;
}

HRESULT QuitCommand::Invoke(std::uint32_t, IProgressReportCallback*)
{
    IAppQueues* queues = services_.queues.get();
    UiServices* ui = services_.shell->uiServices();
    std::atomic<std::int32_t>& state = services_.project->runState().quitState;
    switch (state.load()) {
    case 4:
        if (queues->isProcessingQueueBusy(false)) {
            StringHolder title;
            StringHolder text;
            (void)formatMessageById(title, kQuitTitle, 0);
            (void)formatMessageById(text, kAbortProcessingQuestion, 0);
            if (!ui->askQuestion(stringText(title), stringText(text))) {
                state = 0;
                return S_FALSE;
            }
            if (!ui->hasMainWindow())
                return closing();
            (void)queues->requestProcessingCancel();
            (void)ui->sendMainWindowCommand(kShowProcessingCommand);
            state = 3;
            return queues->postProcessingTask(this);
        }
        // With no work to wait for, state 4 goes straight to the save question.
        [[fallthrough]];
    case 2:
        return askToSave();
    // This run comes from the processing queue, after the cancelled work; the question needs the
    // main queue, hence the hop.
    case 3:
        state = 2;
        return queues->postMainTask(this);
    case 1:
        state = 0;
        return queues->postMainTask(this);
    default:
        return closing();
    }
}

} // namespace

std::int32_t quitState(IProjectState* project) { return project ? project->runState().quitState.load() : 0; }

void setQuitMode(IProjectState* project, std::int32_t mode)
{
    if (project)
        project->runState().quitState = mode == 1 ? 4 : 0;
}

bool quitClosing(IProjectState* project) { return project && project->runState().quitClosing.load(); }

void resetQuit(IProjectState* project)
{
    if (!project)
        return;
    project->runState().quitState = 0;
    project->runState().quitClosing = false;
}

HRESULT createQuitCommand(ITask** out, const AppServices& services, std::int32_t mode)
{
    if (!out)
        return E_POINTER;
    // The mode is set only after creation succeeded, so a failure leaves the state as it was.
    const HRESULT r = createObject<ITask, QuitCommand>(out, services);
    if (SUCCEEDED(r))
        setQuitMode(services.project.get(), mode);
    return r;
}

HRESULT requestQuit(const AppServices& services, std::int32_t mode)
{
    if (!services.project || !services.queues)
        return E_INVALIDARG;
    // A quit of a mode other than 1 keeps state 0 and passes this check; quitClosing stops its
    // repeat.
    if (services.project->runState().quitState.load() != 0)
        return S_FALSE;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createQuitCommand(task.put(), services, mode));
    return services.queues->postMainTask(task.get());
}

} // namespace vm
