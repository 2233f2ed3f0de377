// The application's own commands: the File menu (new, open, save, save
// as), undo and redo, help, resetting the layout, clearing the cache, the
// progress commands (pause, single step, abort, show progress), the update
// check, the settings export, the two alignment commands (Align and
// Draft) and Start, which runs the whole reconstruction in one job, each
// with its update rule; and those whose work comes later, registered
// pending (shown, never enabled).
//
// What they need of the window goes through ApplicationCommandHost; the
// queues, the tracker and the settings they reach through the context.
//
// Main thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>

namespace vm {

class ApplicationContext;
class HelpPageHost;
class IFileDialogPresenter;
class ProjectSaveHost;

inline constexpr std::uint32_t kCommandFileNew = 57600; // ID_FILE_NEW
inline constexpr std::uint32_t kCommandFileOpen = 57601; // ID_FILE_OPEN
inline constexpr std::uint32_t kCommandFileSave = 57603; // ID_FILE_SAVE
inline constexpr std::uint32_t kCommandFileSaveAs = 57604; // ID_FILE_SAVE_AS
inline constexpr std::uint32_t kCommandEditUndo = 57643; // ID_EDIT_UNDO
inline constexpr std::uint32_t kCommandEditRedo = 57644; // ID_EDIT_REDO
inline constexpr std::uint32_t kCommandHelp = 57670; // ID_HELP
inline constexpr std::uint32_t kCommandHelpFinder = 57671; // ID_HELP_FINDER
inline constexpr std::uint32_t kCommandViewLayout = 32922; // ID_VIEW_LAYOUT
inline constexpr std::uint32_t kCommandLayoutReset = 33014; // ID_LAYOUT_RESET
inline constexpr std::uint32_t kCommandResetLayoutAndDialogs = 33015; // ID_RESET_LAYOUT_AND_DIALOGS
inline constexpr std::uint32_t kCommandClearCache = 33016; // ID_CLEAR_CACHE
inline constexpr std::uint32_t kCommandProgressPause = 32979; // ID_PROGRESS_PAUSE
inline constexpr std::uint32_t kCommandProgressStep = 32982; // ID_PROGRESS_STEP
inline constexpr std::uint32_t kCommandProcessAbort = 32980; // ID_PROCESS_ABORT
inline constexpr std::uint32_t kCommandOpenConsole = 32981; // ID_OPEN_CONSOLE
inline constexpr std::uint32_t kCommandCheckForUpdates = 33122; // ID_CHECK_FOR_UPDATES
inline constexpr std::uint32_t kCommandExportGlobalSettings = 33403; // ID_EXPORT_GLOBAL_SETTINGS
inline constexpr std::uint32_t kCommandRegisterImages = 32908; // ID_REGISTER_IMAGES
inline constexpr std::uint32_t kCommandRegisterDraft = 33013; // ID_REGISTER_DRAFT
inline constexpr std::uint32_t kCommandStart = 33125; // ID_START
// Registered pending: their work comes later.
inline constexpr std::uint32_t kCommandAppSettings = 32777; // ID_APP_SETTINGS
inline constexpr std::uint32_t kCommandBatchProcess = 33059; // ID_BATCH_PROCESS_BUTTON
inline constexpr std::uint32_t kCommandSelectGpus = 33143; // ID_SELECT_GPUS
inline constexpr std::uint32_t kCommandNotifications = 33186; // ID_NOTIFICATIONS
inline constexpr std::uint32_t kCommandToggleRecording = 33127; // ID_TOGGLE_RECORDING

// The layout buttons ID_LAYOUT_1 to ID_LAYOUT_1_2_2_2.
inline constexpr std::uint32_t kCommandLayoutFirst = 32890;
inline constexpr std::uint32_t kCommandLayoutLast = 32897;

// The help page Draft opens first.
inline constexpr char16_t kDraftAlignmentHelpPage[] = u"./tutorials/draftalign.htm";

// What the commands need of the window.
class ApplicationCommandHost {
public:
    virtual ~ApplicationCommandHost() = default;
    virtual ApplicationContext& context() = 0;
    // The save question, the save and what runs once the project may go.
    virtual ProjectSaveHost& saveHost() = 0;
    virtual IFileDialogPresenter& fileDialogs() = 0;
    // Where help pages open; null while there is none.
    virtual std::shared_ptr<HelpPageHost> helpPages() = 0;
    // Brings a pane showing a view of `type` to the front.
    virtual void activateViewOfType(std::int32_t type) = 0;
    // Forgets the stored layouts (the panes keep their places).
    virtual HRESULT resetLayouts() = 0;
    // The current layout, -1 when none is applied.
    virtual std::int32_t layoutNumber() = 0;
    virtual void setLayoutNumber(std::int32_t number) = 0;
    virtual HRESULT applyLayout(std::int32_t number) = 0;
    // Deletes every stored "Don't show again" answer (the values and keys
    // of the application's section whose names begin with "DSTA-").
    virtual HRESULT forgetDontShowAgainAnswers() = 0;
    // The processing window's state: shown with its title, the status
    // (E_ABORT or 0) and the job code.
    virtual HRESULT setProcessingState(bool shown, const char16_t* title, HRESULT status, std::uint32_t kind,
                                       std::int32_t count, const char16_t* detail) = 0;
    // Makes the pointer's state be read again, so that what hovers is
    // found anew.
    virtual void nudgeInput() = 0;
    virtual void setWaitCursor(bool on) = 0;
};

// The two ways of starting an alignment and the one-click reconstruction
// (Start); the commands call these (tests hand in their own).
struct AlignmentStarters {
    HRESULT (*withRegion)(std::int32_t preset, const AppServices& services) = nullptr;
    HRESULT (*alone)(std::int32_t preset, const AppServices& services) = nullptr;
    HRESULT (*reconstruction)(const AppServices& services) = nullptr;
};
// startAlignment, startAlignmentOnly and startReconstruction.
AlignmentStarters defaultAlignmentStarters();

// Registers the commands above. Exit (57665) is left to whoever registered
// it; a pending command already registered (by the work that brings it) is
// left alone. The registry's first refusal is returned. The host must
// outlive the registry's use.
HRESULT registerApplicationCommands(CommandRegistry& registry, ApplicationCommandHost& host,
                                    AlignmentStarters starters = defaultAlignmentStarters());

// The layout button `id`'s state: always enabled, checked when id - 32890
// is the current layout.
CommandState layoutButtonState(std::uint32_t id, std::int32_t currentLayout);

// The processing window's state Show Progress passes: `shown` when a phase
// is active with a code that has a title (`title` that text), the title
// 4966 for an active code without one, empty otherwise; the code -1
// without an active phase.
struct ProgressWindowState {
    bool shown = false;
    std::u16string title;
    std::int32_t code = -1;
};
ProgressWindowState progressWindowState(bool phaseActive, std::int32_t code);

} // namespace vm
