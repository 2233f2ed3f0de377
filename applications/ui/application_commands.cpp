/*
 * Connects the program-wide commands, from project files, undo and layout to alignment and
 * settings, to the work behind them. registerApplicationCommands builds a short-lived Registrar,
 * whose groups put a handler and, where a button has an enable rule or check mark, an update
 * closure into the registry. Those closures outlive the Registrar and many hold a bare pointer to
 * the host, so the host must outlive the registered commands. A dialog or question declined in
 * this code gives S_FALSE, which FAILED does not count as a failure. Project and progress state is
 * read from the ApplicationContext at each call and not kept here.
 */
#include "applications/ui/application_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/alignment/align_task.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/app/jobs/start_job.h"
#include "applications/app/members/job_texts.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/settings/global_settings_file.h"
#include "applications/app/update/update_check.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/selection/command_tasks.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/ui/command_predicates.h"
#include "applications/ui/presenters.h"
#include "applications/ui/project_save_flow.h"

#include <string>
#include <utility>
#include <vector>

namespace vm {

namespace {

constexpr std::uint32_t kMessageHeight = 240;
constexpr std::int32_t kAnswerYes = 6;

// Texts of the commands' boxes and dialogs.
constexpr std::uint32_t kCriticalErrorText = 6006;
constexpr std::uint32_t kProgramCaption = 6000;
constexpr std::uint32_t kAbortQuestionText = 6007;
constexpr std::uint32_t kAbortQuestionCaption = 6002;
constexpr std::uint32_t kClearCacheCaption = 6074;
constexpr std::uint32_t kClearCacheSaveFirstText = 6075;
constexpr std::uint32_t kClearCacheQuestionText = 6076;
constexpr std::uint32_t kOpenProjectTitle = 7973;
constexpr std::uint32_t kProgressStatusTitle = 4966;
constexpr std::uint32_t kExportSettingsTitle = 7959;

constexpr char16_t kAutoRegionSetting[] = u"sfmAutoReconRegionAfterAlignment";

// `fallback` must not be null, since it is copied when no text is loaded. The copy is made while
// `text` is alive, because the loaded pointer may lead into it.
std::u16string textOf(std::uint32_t id, const char16_t* fallback)
{
    StringHolder text;
    const char16_t* loaded = loadLocalizedString(id, text, fallback);
    return loaded ? std::u16string(loaded) : std::u16string(fallback);
}

std::int32_t showBox(ApplicationContext& context, std::uint32_t text, std::uint32_t caption, std::uint32_t kind)
{
    return showMessageBoxKind(AppServices(context), text, caption, kind, kMessageHeight);
}

// The cast is not checked at run time: it relies on the context's tracker being a ProgressTracker.
// A null tracker stays null, so callers test for it.
ProgressTracker* trackerOf(ApplicationContext& context)
{
    return static_cast<ProgressTracker*>(context.progressTracker());
}

CommandState enabledIf(bool enabled) { return CommandState{enabled, -1}; }

// Registers commands one after another and remembers the first failure in result_. After that add
// and addPending do nothing, so the group methods can ignore each call's answer and return result_
// at the end.
class Registrar {
public:
    Registrar(CommandRegistry& registry, ApplicationCommandHost& host, AlignmentStarters starters)
        : registry_(registry), host_(host), starters_(starters)
    {
    }

    HRESULT add(std::uint32_t id, const char* name, std::function<HRESULT()> handler,
                std::function<CommandState()> update = {})
    {
        if (FAILED(result_))
            return result_;
        Command command;
        command.id = id;
        command.name = name;
        command.handler = std::move(handler);
        command.update = std::move(update);
        result_ = registry_.add(std::move(command));
        return result_;
    }
    HRESULT addPending(std::uint32_t id, const char* name)
    {
        // An id that is already registered keeps its entry, so a pending one does not replace a
        // command that has work.
        if (FAILED(result_) || registry_.find(id))
            return result_;
        result_ = registry_.addPending(id, name);
        return result_;
    }
    HRESULT registerAll();

private:
    HRESULT addFileCommands();
    HRESULT addEditAndHelpCommands();
    HRESULT addLayoutCommands();
    HRESULT addProgressCommands();
    HRESULT addSettingsCommands();
    HRESULT addAlignmentCommands();
    HRESULT addPendingCommands();

    CommandRegistry& registry_;
    ApplicationCommandHost& host_;
    AlignmentStarters starters_;
    HRESULT result_ = S_OK;
};

// Open: the dialog, then (once the project may go) the new scene and the
// opening; either failing shows the critical-error box, also when it comes
// after a save.
HRESULT openProject(ApplicationCommandHost& host)
{
    FileDialogRequest request;
    request.kind = FileDialogKind::Open;
    request.title = textOf(kOpenProjectTitle, u"Open Project");
    request.filter = u"Veldmark Project Files (*.vmproj);;All Files (*.*)";
    request.folderValue = u"projectPath";
    std::vector<std::u16string> chosen;
    // A cancelled dialog, an empty list and an empty path all end here, before the current project
    // is touched.
    if (!host.fileDialogs().choose(request, chosen) || chosen.empty() || chosen.front().empty())
        return S_FALSE;
    ProjectSaveHost* saver = &host.saveHost();
    ApplicationContext* context = &host.context();
    // The closure may run after this function has returned, once a save is done, so it owns the
    // path and captures pointers, not references to locals.
    return askSaveProject(*saver, [saver, context, path = std::move(chosen.front())]() -> HRESULT {
        // The file is opened only after the new scene was requested; if that request fails,
        // opening is skipped and the box appears for that failure.
        HRESULT hr = saver->requestNewScene();
        if (SUCCEEDED(hr))
            hr = saver->openProjectFile(path.c_str());
        if (FAILED(hr))
            (void)showBox(*context, kCriticalErrorText, kProgramCaption, kBoxClose);
        return hr;
    });
}

HRESULT newProject(ApplicationCommandHost& host)
{
    ProjectSaveHost* saver = &host.saveHost();
    return askSaveProject(*saver, [saver] { return saver->requestNewScene(); });
}

HRESULT saveProject(ApplicationCommandHost& host, bool saveAs)
{
    return saveCurrentProject(host.saveHost(), saveAs, [](HRESULT) {});
}

// Both conditions matter: viewer mode forbids saving even a modified project, and an unmodified
// one has nothing to save.
bool canSave(ApplicationContext& context)
{
    const std::uint32_t flags = context.getProjectFlags();
    return (flags & kProjectViewerMode) == 0 && (flags & kProjectModified) != 0;
}

// Save As does not ask for changes, only for inputs, so an unmodified project can still be written
// under another name.
bool canSaveAs(ApplicationContext& context)
{
    return (context.getProjectFlags() & kProjectViewerMode) == 0 && inputsPresent(context);
}

HRESULT submitEditTask(bool undo)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(undo ? createUndoTask(task.put()) : createRedoTask(task.put()));
    return submitTask(task.get());
}

bool mainQueueCan(ApplicationContext& context, bool undo)
{
    Holder<ITaskExecutor> queue;
    if (FAILED(context.getTaskExecutor(queue.put())) || !queue)
        return false;
    return undo ? queue->CanUndo() : queue->CanRedo();
}

HRESULT resetLayout(ApplicationCommandHost& host)
{
    // Read first, because the number is set to -1 below. With layout 2 current, the layouts are
    // reset, the number becomes -1 and layout 2 is applied again; with -1 current, nothing is
    // applied after the reset.
    const std::int32_t current = host.layoutNumber();
    VM_RETURN_IF_FAILED(host.resetLayouts());
    host.setLayoutNumber(-1);
    return current >= 0 ? host.applyLayout(current) : S_OK;
}

HRESULT clearDiskCache(ApplicationContext& context)
{
    // The pointer is borrowed, so it is not released here. No cache counts as cleared.
    IFileDiskCache* cache = borrowInterface<IFileDiskCache>(context.diskCache());
    return cache ? cache->clear() : S_OK;
}

// Clearing the cache while a calculation may read it loses its tiles, so
// nothing happens while the processing queue is busy: the settings panel's
// button row reaches this without the update rule.
HRESULT clearCache(ApplicationCommandHost& host)
{
    ApplicationContext& context = host.context();
    if (!processingFree(context))
        return S_FALSE;
    // This test comes before the question: a modified project is refused with a message, and the
    // user has to save and start the command again.
    if (context.isProjectModified()) {
        (void)showBox(context, kClearCacheSaveFirstText, kClearCacheCaption, kBoxClose);
        return S_FALSE;
    }
    if (showBox(context, kClearCacheQuestionText, kClearCacheCaption, kBoxYesNo) != kAnswerYes)
        return S_FALSE;
    // The cursor is put back before the result is returned, so a failed clear does not leave it
    // waiting.
    host.setWaitCursor(true);
    const HRESULT hr = clearDiskCache(context);
    host.setWaitCursor(false);
    return hr;
}

HRESULT abortProcessing(ApplicationContext& context)
{
    if (!context.isProcessingQueueBusy(false))
        return S_FALSE;
    if (showBox(context, kAbortQuestionText, kAbortQuestionCaption, kBoxYesNo) != kAnswerYes)
        return S_FALSE;
    // Looked up only after the answer, because the processing may have ended while the question
    // was open. Then there is nothing to cancel and the result is still S_OK. The cancel is a
    // request; the running stages are not waited for here.
    ProgressTracker* tracker = trackerOf(context);
    if (tracker && tracker->runningStages() > 0)
        (void)tracker->requestCancel();
    return S_OK;
}

bool phaseActive(ProgressTracker* tracker) { return tracker && tracker->runningStages() > 0; }

// Only the first running stage counts. -1 stands for no phase, and a negative code has to be
// sorted out before a title is asked for.
std::int32_t activeCode(ProgressTracker* tracker)
{
    return phaseActive(tracker) ? static_cast<std::int32_t>(tracker->stageCodeAt(0)) : -1;
}

HRESULT showProgress(ApplicationCommandHost& host)
{
    ProgressTracker* tracker = trackerOf(host.context());
    const ProgressWindowState state = progressWindowState(phaseActive(tracker), activeCode(tracker));
    const HRESULT status = tracker && tracker->IsCancelled() ? E_ABORT : S_OK;
    const HRESULT hr = host.setProcessingState(state.shown, state.title.c_str(), status,
                                               static_cast<std::uint32_t>(state.code), 0, nullptr);
    if (!state.shown)
        host.nudgeInput();
    return hr;
}

bool canShowProgress(ApplicationContext& context)
{
    ProgressTracker* tracker = trackerOf(context);
    const std::int32_t code = activeCode(tracker);
    // The call passes no buffer because only the presence of a title matters here.
    return phaseActive(tracker) && code >= 0 && jobTitleText(static_cast<std::uint32_t>(code), nullptr, 0);
}

HRESULT checkForUpdates(ApplicationContext& context)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createUpdateCheckTask(task.put(), AppServices(context)));
    return context.postMainTask(task.get());
}

HRESULT exportSettings(ApplicationCommandHost& host)
{
    FileDialogRequest request;
    request.kind = FileDialogKind::Save;
    request.title = textOf(kExportSettingsTitle, u"Export Global Settings");
    request.filter = u"Global Settings File (*.vmconfig)";
    request.defaultExtension = u"vmconfig";
    request.folderValue = u"exportGlobalConfigPath";
    std::vector<std::u16string> chosen;
    if (!host.fileDialogs().choose(request, chosen) || chosen.empty() || chosen.front().empty())
        return S_FALSE;
    const std::u16string path = settingsExportPath(chosen.front().c_str());
    return exportGlobalSettings(host.context().userSettings(), path.c_str(), nullptr);
}

HRESULT startAlignmentCommand(ApplicationCommandHost& host, const AlignmentStarters& starters, std::int32_t preset)
{
    ApplicationContext& context = host.context();
    // The help page is a side matter: its result is dropped, and the alignment starts with or
    // without it. Preset 0 opens none.
    if (preset != 0) {
        if (std::shared_ptr<HelpPageHost> help = host.helpPages())
            (void)postHelpPage(help, kDraftAlignmentHelpPage);
    }
    IPropertySet* settings = context.userSettings();
    // The region is on by default: without settings, or when the value is not there, the job that
    // includes it is taken. A stored false picks the other.
    const bool withRegion = !settings || settings->GetBool(kAutoRegionSetting, true);
    const auto start = withRegion ? starters.withRegion : starters.alone;
    return start ? start(preset, AppServices(context)) : E_UNEXPECTED;
}

// Start: its help page, then the job; a job that cannot be built is
// dropped without a message.
HRESULT startReconstructionCommand(ApplicationCommandHost& host, const AlignmentStarters& starters)
{
    if (std::shared_ptr<HelpPageHost> help = host.helpPages())
        (void)postHelpPage(help, kStartHelpPage);
    return starters.reconstruction ? starters.reconstruction(AppServices(host.context())) : E_UNEXPECTED;
}

HRESULT Registrar::registerAll()
{
    VM_RETURN_IF_FAILED(addFileCommands());
    VM_RETURN_IF_FAILED(addEditAndHelpCommands());
    VM_RETURN_IF_FAILED(addLayoutCommands());
    VM_RETURN_IF_FAILED(addProgressCommands());
    VM_RETURN_IF_FAILED(addSettingsCommands());
    VM_RETURN_IF_FAILED(addAlignmentCommands());
    return addPendingCommands();
}

HRESULT Registrar::addFileCommands()
{
    // The closures take the host's address, not `this`, since the Registrar is gone when they run.
    ApplicationCommandHost* host = &host_;
    add(kCommandFileNew, "ID_FILE_NEW", [host] { return newProject(*host); });
    add(kCommandFileOpen, "ID_FILE_OPEN", [host] { return openProject(*host); });
    add(
        kCommandFileSave, "ID_FILE_SAVE", [host] { return saveProject(*host, false); },
        [host] { return enabledIf(canSave(host->context())); });
    add(
        kCommandFileSaveAs, "ID_FILE_SAVE_AS", [host] { return saveProject(*host, true); },
        [host] { return enabledIf(canSaveAs(host->context())); });
    return result_;
}

HRESULT Registrar::addEditAndHelpCommands()
{
    ApplicationCommandHost* host = &host_;
    add(
        kCommandEditUndo, "ID_EDIT_UNDO", [] { return submitEditTask(true); },
        [host] { return enabledIf(mainQueueCan(host->context(), true)); });
    add(
        kCommandEditRedo, "ID_EDIT_REDO", [] { return submitEditTask(false); },
        [host] { return enabledIf(mainQueueCan(host->context(), false)); });
    const auto help = [host] {
        host->activateViewOfType(kHelpViewType);
        return S_OK;
    };
    add(kCommandHelp, "ID_HELP", help);
    add(kCommandHelpFinder, "ID_HELP_FINDER", help);
    return result_;
}

HRESULT Registrar::addLayoutCommands()
{
    ApplicationCommandHost* host = &host_;
    add(kCommandViewLayout, "ID_VIEW_LAYOUT", [] { return S_OK; });
    add(kCommandLayoutReset, "ID_LAYOUT_RESET", [host] { return resetLayout(*host); });
    add(kCommandResetLayoutAndDialogs, "ID_RESET_LAYOUT_AND_DIALOGS", [host] {
        VM_RETURN_IF_FAILED(resetLayout(*host));
        return host->forgetDontShowAgainAnswers();
    });
    return result_;
}

HRESULT Registrar::addProgressCommands()
{
    ApplicationCommandHost* host = &host_;
    add(
        kCommandProgressPause, "ID_PROGRESS_PAUSE",
        [host] {
            // One button pauses and resumes, by inverting the request that its check mark reads.
            // Without a tracker the click does nothing and still succeeds.
            if (ProgressTracker* tracker = trackerOf(host->context()))
                tracker->setPauseRequested(!tracker->pauseRequested());
            return S_OK;
        },
        [host] {
            ProgressTracker* tracker = trackerOf(host->context());
            return CommandState{true, tracker && tracker->pauseRequested() ? 1 : 0};
        });
    add(kCommandProgressStep, "ID_PROGRESS_STEP", [host] {
        if (ProgressTracker* tracker = trackerOf(host->context()))
            tracker->requestSingleStep();
        return S_OK;
    });
    // Stays enabled when idle; abortProcessing then answers S_FALSE without a question. The check
    // mark shows that the tracker is cancelled.
    add(
        kCommandProcessAbort, "ID_PROCESS_ABORT", [host] { return abortProcessing(host->context()); },
        [host] {
            ProgressTracker* tracker = trackerOf(host->context());
            return CommandState{true, tracker && tracker->IsCancelled() ? 1 : 0};
        });
    add(
        kCommandOpenConsole, "ID_OPEN_CONSOLE", [host] { return showProgress(*host); },
        [host] { return enabledIf(canShowProgress(host->context())); });
    return result_;
}

HRESULT Registrar::addSettingsCommands()
{
    ApplicationCommandHost* host = &host_;
    add(
        kCommandClearCache, "ID_CLEAR_CACHE", [host] { return clearCache(*host); },
        [host] { return enabledIf(processingFree(host->context())); });
    add(kCommandCheckForUpdates, "ID_CHECK_FOR_UPDATES", [host] { return checkForUpdates(host->context()); });
    add(kCommandExportGlobalSettings, "ID_EXPORT_GLOBAL_SETTINGS", [host] { return exportSettings(*host); });
    return result_;
}

HRESULT Registrar::addAlignmentCommands()
{
    ApplicationCommandHost* host = &host_;
    // Copied out of the Registrar so that each closure carries its own starters.
    const AlignmentStarters starters = starters_;
    const auto update = [host] { return enabledIf(canAlign(host->context())); };
    // The two image commands differ only in the preset: 0 here, 1 for the draft, which also brings
    // up the help page.
    add(
        kCommandRegisterImages, "ID_REGISTER_IMAGES",
        [host, starters] { return startAlignmentCommand(*host, starters, 0); }, update);
    add(
        kCommandRegisterDraft, "ID_REGISTER_DRAFT",
        [host, starters] { return startAlignmentCommand(*host, starters, 1); }, update);
    add(
        kCommandStart, "ID_START", [host, starters] { return startReconstructionCommand(*host, starters); }, update);
    return result_;
}

HRESULT Registrar::addPendingCommands()
{
    // These get an id and a name but no handler here; addOrFulfil can give a pending command its
    // work later.
    addPending(kCommandAppSettings, "ID_APP_SETTINGS");
    addPending(kCommandBatchProcess, "ID_BATCH_PROCESS_BUTTON");
    addPending(kCommandSelectGpus, "ID_SELECT_GPUS");
    addPending(kCommandNotifications, "ID_NOTIFICATIONS");
    addPending(kCommandToggleRecording, "ID_TOGGLE_RECORDING");
    return result_;
}

} // namespace

AlignmentStarters defaultAlignmentStarters()
{
    AlignmentStarters starters;
    starters.withRegion = startAlignment;
    starters.alone = startAlignmentOnly;
    starters.reconstruction = static_cast<HRESULT (*)(const AppServices&)>(startReconstruction);
    return starters;
}

HRESULT registerApplicationCommands(CommandRegistry& registry, ApplicationCommandHost& host, AlignmentStarters starters)
{
    return answerOutOfMemory([&] { return Registrar(registry, host, starters).registerAll(); });
}

CommandState layoutButtonState(std::uint32_t id, std::int32_t currentLayout)
{
    // The range is tested first because the difference is unsigned. An id one below the first
    // layout would wrap to the value that reads as -1, and would match a current layout of -1,
    // which resetLayout sets. In range, the third button (difference 2) is checked when the
    // current layout is 2.
    const bool checked = id >= kCommandLayoutFirst && id <= kCommandLayoutLast &&
                         static_cast<std::int32_t>(id - kCommandLayoutFirst) == currentLayout;
    return CommandState{true, checked ? 1 : 0};
}

// Gives one of four answers: without a phase, the defaults; for a negative code, just the code;
// for a code without a title, a general title with `shown` left alone; for a titled code, `shown`
// set and that title.
ProgressWindowState progressWindowState(bool phaseActive, std::int32_t code)
{
    ProgressWindowState state;
    if (!phaseActive)
        return state;
    state.code = code;
    if (code < 0)
        return state;
    char16_t buffer[256];
    // The title may lie in `buffer`, so it is copied into the state before the buffer goes out of
    // scope.
    if (const char16_t* title = jobTitleText(static_cast<std::uint32_t>(code), buffer, std::size(buffer))) {
        state.shown = true;
        state.title = title;
    } else {
        state.title = textOf(kProgressStatusTitle, u"Progress status");
    }
    return state;
}

} // namespace vm
