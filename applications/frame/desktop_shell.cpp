#include "applications/frame/desktop_shell.h"

#include "applications/app/batch/application_batch_host.h"
#include "applications/app/batch/command_file.h"
#include "applications/app/context/interface_language.h"
#include "applications/app/context/model_part_geometry.h"
#include "applications/app/crash/crash_record.h"
#include "applications/app/jobs/common/quit_command.h"
#include "applications/app/jobs/common/render_mode_task.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/app/jobs/model/image_atlas_task.h"
#include "applications/app/jobs/model/model_highlight_tasks.h"
#include "applications/app/members/log_file.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/project/tie_point_transform_handler.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/app/settings/panel_states.h"
#include "applications/app/settings/settings_save_task.h"
#include "applications/app/settings/settings_store.h"
#include "applications/app/update/update_check.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/templates/message_template.h"
#include "applications/frame/about_box.h"
#include "applications/frame/frame_input.h"
#include "applications/frame/main_frame.h"
#include "applications/frame/ribbon_bar.h"
#include "applications/frame/scene_device.h"
#include "applications/frame/window_ui_services.h"
#include "applications/render/tools/pivot_manager.h"
#include "applications/ui/loader/view_image_loader.h"
#include "applications/ui/panels/presenter_file_backend.h"
#include "applications/ui/qt/qt_input_state.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_presenters.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/qt_timer_host.h"
#include "applications/ui/qt/qt_view_pointer.h"
#include "applications/ui/qt/qt_visual_style.h"
#include "applications/ui/qt/reset_dialog.h"
#include "applications/ui/qt/upload_crash_dialog.h"
#include "applications/ui/recent_file_commands.h"
#include "applications/ui/recent_file_list.h"
#include "applications/ui/views2d/lens_distortion_overlay.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vm {

namespace {

constexpr std::uint32_t kAppEventIdle = 0x5031;
constexpr std::uint32_t kAppEventApplicationStarted = 0x5032;
constexpr std::uint32_t kUsingCpuCores = 7503;
constexpr std::uint32_t kAlreadyRunning = 6091;
constexpr std::uint32_t kProgramTitle = 6000;
constexpr std::uint32_t kErrorIconOk = 0x10;
constexpr const char16_t* kStartBanner = u"Veldmark 0.1.0 release";
constexpr std::uint32_t kPumpIntervalMs = 10;

std::string gStartLine = "Veldmark: the window system cannot start: ";
int gStartExitCode = 1;
bool gWindowShown = false;
QtMessageHandler gQtHandler = nullptr;

void startMessageHandler(QtMsgType type, const QMessageLogContext& where, const QString& text)
{
    if (type == QtFatalMsg && !gWindowShown) {
        // One line: Qt's text may run over several, with blank ones between.
        const std::string line = gStartLine + text.simplified().toStdString() + "\n";
        (void)!::write(2, line.data(), line.size());
        ::_exit(gStartExitCode);
    }
    if (gQtHandler)
        gQtHandler(type, where, text);
}

} // namespace

bool windowSystemReachable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0)
        return true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool reached = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return reached;
}

void installStartMessageHandler(std::string line, int exitCode)
{
    gStartLine = std::move(line);
    gStartExitCode = exitCode;
    gWindowShown = false;
    gQtHandler = qInstallMessageHandler(startMessageHandler);
}

void markWindowShown() { gWindowShown = true; }

// The window's services, with the component selection of the views made
// an undoable command.
struct DesktopShell::Services final : public StandardContextServices, public SceneService {
    using StandardContextServices::StandardContextServices;
    // SHIFT held while the context starts offers the reset dialog, before
    // the stores are read; true: they stay unread and the defaults apply.
    bool resetRequested() override
    {
        if (!resetKeys || !(resetKeys->modifiers() & kModifierShift))
            return false;
        QtStartupResetDialog dialog;
        return runStartupReset(&dialog);
    }
    HRESULT postSelectScene(IComponentEntry* entry) override
    {
        return context ? postSelectSceneCommand(entry, context, 1, 0, nullptr, nullptr) : S_FALSE;
    }
    // The File menu's recent projects: every project opened or saved
    // joins the list, which is read at start and written at the end.
    HRESULT addRecentFile(const char16_t* fullPath) override { return recentFiles.add(fullPath); }
    // The renderer on the window's shared GL device; without one the 3-D
    // views show their fallback.
    HRESULT createRenderer(IRenderScene* scene, IRenderer** out) override
    {
        renderScene = scene;
        const HRESULT made = device.createRenderer(scene, out);
        if (FAILED(made) && out)
            *out = nullptr;
        // A scene the device cannot hold falls back to points with a message.
        if (SUCCEEDED(made) && context)
            context->applicationModelHost().setTriangleBudget(
                triangleBudgetFor(true, SceneDevice::adapterMemoryBytes()));
        // The window runs without a renderer.
        return S_OK;
    }
    HRESULT createLabelGlyphs(IRenderer* renderer, IGlyphSource** out) override
    {
        return device.createLabelGlyphs(renderer, out);
    }
    // The selection's pivot manager; the placed pivot joins it as a tool.
    HRESULT createPivot(ISelectionHolder* holder, IPivot** out) override { return createSelectionPivot(out, holder); }
    // The scene's render mode and its main-queue task.
    std::uint32_t currentRenderMode() override { return renderMode.current(); }
    HRESULT submitRenderMode(std::uint32_t mode) override
    {
        return context ? postRenderModeTask(AppServices(*context), renderMode, mode) : S_FALSE;
    }
    // A shown model's selection highlight, read when the task runs, and
    // one part's highlight.
    HRESULT postModelHighlights() override
    {
        if (!context || !renderScene)
            return S_FALSE;
        return postModelPartHighlight(AppServices(*context).queues.get(), renderScene, nullptr,
                                      HighlightMode::ModelShown);
    }
    HRESULT postPartHighlight(bool shown, const GUID& modelId, std::uint32_t part) override
    {
        if (!context || !renderScene)
            return S_FALSE;
        return vm::postPartHighlight(AppServices(*context).queues.get(), renderScene, shown, modelId, part);
    }
    // A model's texture pages packed on the processing queue.
    HRESULT startTextureAtlas(IUnknown* container, IUnknown* node, ITexturePageTable* pages) override
    {
        if (!context)
            return S_FALSE;
        return postTextureAtlas(AppServices(*context), container, node, pages, SceneDevice::atlasBudget());
    }
    // The 2-D views' background image loader.
    HRESULT createTileService(const ViewImageLoaderSetup& setup, IViewImageLoader** out) override
    {
        return createViewImageLoader(setup, out);
    }
    ApplicationContext* context = nullptr;
    SceneDevice device;
    // Borrowed from the context, which outlives the pivot made over it.
    IRenderScene* renderScene = nullptr;
    SceneRenderMode renderMode;
    // Where the start reads whether SHIFT is held.
    const IInputState* resetKeys = nullptr;
    // Whether Space is held, for the 3-D navigation; it outlives the
    // context's tool stacks.
    std::unique_ptr<QtInputState> input;
    // Hides and warps the cursor for the 2-D navigators.
    std::unique_ptr<QtViewPointer> pointer;
    // The 2-D views' lens-distortion overlay: one for the process, in the
    // handler group (its drags) and on the frame's tool host (its grid).
    Holder<IImageViewTool> lensOverlay;

    HRESULT makeLensOverlay(std::int32_t move, std::int32_t rotate, IUnknown** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!lensOverlay) {
            LensOverlaySources sources;
            sources.distortionShown = &lensDistortionShown;
            sources.currentComponent = [this](IComponentEntry** entry) {
                return context ? context->getCurrentComponent(entry) : E_FAIL;
            };
            sources.viewInfo = &lensViewInfoOfHost;
            LensDistortionOverlay* made = nullptr;
            VM_RETURN_IF_FAILED(createLensDistortionOverlay(std::move(sources), 0, &made));
            lensOverlay = Holder<IImageViewTool>::adopt(made);
        }
        auto* overlay = static_cast<LensDistortionOverlay*>(lensOverlay.get());
        overlay->setModifiers({static_cast<std::uint32_t>(move), static_cast<std::uint32_t>(rotate)});
        *out = static_cast<IViewInputHandler*>(overlay);
        overlay->AddRef();
        return S_OK;
    }
    Holder<ILogFile> log;
    RecentFileList recentFiles;
    // Dropped command files run through a batch of their own.
    std::unique_ptr<ApplicationBatchHost> batch;
    std::unique_ptr<BatchCommandFileTasks> commandFiles;
};

DesktopShell::DesktopShell(DesktopOptions options) : options_(options)
{
    if (!options_.timers)
        ownTimers_ = std::make_unique<QtTimerHost>();
    if (!options_.messages)
        ownMessages_ = std::make_unique<QtMessagePresenter>();
    if (!options_.files)
        ownFiles_ = std::make_unique<QtFileDialogPresenter>();
    timers_ = options_.timers ? options_.timers : ownTimers_.get();
    pickerFiles_ = std::make_unique<PickerFilePresenter>(options_.files ? *options_.files : *ownFiles_);
    ui_ = std::make_unique<WindowUiServices>(options_.messages ? *options_.messages : *ownMessages_, *pickerFiles_);
    ui_->setCloseHandler([this] {
        closed_ = true;
        if (QCoreApplication::instance())
            QCoreApplication::exit(0);
    });
}

DesktopShell::~DesktopShell() { shutdown(); }

HRESULT DesktopShell::createContext()
{
    Holder<ILogFile> log;
    VM_RETURN_IF_FAILED(createLogFile(log.put()));
    services_ = std::make_unique<Services>(ui_.get(), static_cast<LogFile*>(log.get()));
    services_->log = log;
    if (QGuiApplication::instance()) {
        services_->input = std::make_unique<QtInputState>();
        services_->setNavigationInputState(services_->input.get());
        services_->pointer = std::make_unique<QtViewPointer>(services_->input.get());
        services_->resetKeys = options_.pointer ? options_.pointer : services_->input.get();
        services_->setNavigationPointer(services_->pointer.get());
        Services* services = services_.get();
        services_->setLensOverlayMaker([services](std::int32_t move, std::int32_t rotate, IUnknown** out) {
            return services->makeLensOverlay(move, rotate, out);
        });
    }
    ApplicationContext::Options options;
    options.ui = ui_.get();
    options.log = static_cast<LogFile*>(log.get());
    options.clock = options_.clock;
    options.services = ContextServices::of(*services_);
    VM_RETURN_IF_FAILED(createApplicationContext(holder_.put(), options));
    context_ = static_cast<ApplicationContext*>(holder_.get());
    services_->attachContext(context_);
    services_->context = context_;
    // The selected tie points', cameras' and control points' box joins the
    // pivot once the component list exists. The context outlives its pivot.
    Holder<IUnknown> pivot;
    ApplicationContext* context = context_;
    const ControlPointStoreLookup store = [context](IControlPointStore** out) {
        return static_cast<IProjectStores*>(context)->getControlPointStore(out);
    };
    if (SUCCEEDED(context_->getPivot(pivot.put())) && pivot)
        VM_RETURN_IF_FAILED(registerSelectionTransformHandlers(pivot.get(), static_cast<IComponentStore*>(context_),
                                                               services_->renderScene, store));
    services_->batch = std::make_unique<ApplicationBatchHost>(context_, &services_->projectFiles());
    services_->commandFiles = std::make_unique<BatchCommandFileTasks>(services_->batch.get());
    // A list that cannot be read starts empty.
    (void)services_->recentFiles.load(RegistryHive::CurrentUser);
    return S_OK;
}

HRESULT DesktopShell::registerCommands()
{
    VM_RETURN_IF_FAILED(commands_.add({kCommandAppAbout,
                                       "ID_APP_ABOUT",
                                       [this] {
                                           showAboutBox(frame_.get());
                                           return S_OK;
                                       },
                                       {}}));
    return commands_.add({kCommandAppExit, "ID_APP_EXIT", [this] { return requestQuit(context_, 1); }, {}});
}

void DesktopShell::announceStart()
{
    (void)context_->writeLogText(kStartBanner);
    const std::int32_t cores = parallelMaxThreads();
    const MessageArgument coreCount{"count", static_cast<std::uint32_t>(TemplateValueType::Int32), &cores};
    (void)context_->writeLogMessage(kUsingCpuCores, 1, &coreCount);
}

HRESULT DesktopShell::start()
{
    if (options_.crashRecord)
        VM_RETURN_IF_FAILED(setCrashVersion(programCrashVersion()));
    const HRESULT locked = lock_.acquire(instanceLockPath());
    if (locked == S_FALSE) {
        MessageRequest request;
        request.caption = toU16String(resourceText(kProgramTitle, "Veldmark"));
        request.text = toU16String(resourceText(kAlreadyRunning, "The application is already running."));
        request.flags = kErrorIconOk;
        (void)(options_.messages ? *options_.messages : *ownMessages_).present(request);
        return S_FALSE;
    }
    VM_RETURN_IF_FAILED(locked);
    // The fonts, cursors and pictures every window shares, then the
    // context with the window's services, then the style over them.
    VM_RETURN_IF_FAILED(createInterfaceResources());
    VM_RETURN_IF_FAILED(createContext());
    // The settings panels' group states, and the saves of what they change.
    (void)loadPanelStates();
    VM_RETURN_IF_FAILED(createSettingsSaveListener(settingsSaver_.put(), AppServices(context_)));
    VM_RETURN_IF_FAILED(context_->addAppEventListener(settingsSaver_.get()));
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        VM_RETURN_IF_FAILED(applyVisualStyle(*application));
        // Keys typed into an edit field stay with it.
        if (!application->findChild<EditorKeyFilter*>(QString(), Qt::FindDirectChildrenOnly))
            EditorKeyFilter::install(*application);
    }
    VM_RETURN_IF_FAILED(registerCommands());

    if (options_.withFrame) {
        frame_ = std::make_unique<MainFrame>(commands_);
        frame_->setCloseRequest([this] { (void)requestQuit(context_, 1); });
        MainFrame::Setup setup;
        setup.context = context_;
        setup.projectFiles = &services_->projectFiles();
        setup.commandFiles = services_->commandFiles.get();
        setup.log = services_->log.get();
        setup.timers = timers_;
        setup.files = pickerFiles_.get();
        setup.glSamples = options_.glSamples;
        setup.pointer = options_.pointer;
        setup.uploadSizeLimit = options_.uploadSizeLimit;
        setup.lensOverlay = services_->lensOverlay.get();
        Services* services = services_.get();
        setup.deviceCurrent = [services] { return services->device.makeCurrent(); };
        VM_RETURN_IF_FAILED(frame_->create(setup));
        if (options_.clientSize.isValid())
            frame_->resize(options_.clientSize.width(),
                           options_.clientSize.height() + frame_->menuWidget()->sizeHint().height());
        if (options_.atOrigin)
            frame_->move(0, 0);
        ui_->setFrame(frame_.get());
    }
    // The recent projects open after the frame's save question.
    recentHost_ = std::make_unique<ContextRecentFileHost>(*context_, &services_->projectFiles(),
                                                          frame_ ? frame_->saveHost() : nullptr);
    VM_RETURN_IF_FAILED(registerRecentFileCommands(commands_, services_->recentFiles, *recentHost_));
    // What the ribbon shows beyond the commands registered now waits for
    // its work: shown, never enabled.
    if (frame_ && frame_->ribbon()) {
        frame_->ribbon()->setRecentProjects([this] { return services_->recentFiles.entries(); },
                                            kCommandRecentFileFirst);
        frame_->ribbon()->registerPendingCommands();
    }
    // The stored language, without asking; a failure (no catalogue, no
    // such language) keeps the built-in texts.
    (void)applyStartUpLanguage(*context_);
    if (frame_) {
        frame_->show();
        markWindowShown();
    }
    announceStart();

    // The post-start step: started, a new project, the automatic update
    // check.
    context_->broadcastAppEvent(kAppEventApplicationStarted, nullptr);
    VM_RETURN_IF_FAILED(context_->startNewProject());
    VM_RETURN_IF_FAILED(scheduleUpdateCheck(context_));
    (void)context_->refreshWindowTitle();
    if (!options_.deferCrashReports)
        (void)offerPendingCrashReports();
    return S_OK;
}

HRESULT DesktopShell::offerPendingCrashReports()
{
    // The dumps of earlier crashes, each offered in its dialog over the
    // frame until one is refused.
    if (!options_.onlineCommunication || !context_ || down_)
        return S_OK;
    WindowCrashReportOffer offer([this]() -> QWidget* { return frame_.get(); }, timers_, AppServices(context_));
    return offerCrashReports(offer);
}

bool DesktopShell::pump()
{
    if (!context_ || down_)
        return false;
    Holder<ITaskExecutor> queue;
    const bool pending = SUCCEEDED(context_->getTaskExecutor(queue.put())) && queue && queue->HasPending();
    // The scene's changes reach the renderer during the pump, which makes
    // and updates GPU objects: on the shared device's context.
    (void)services_->device.makeCurrent();
    (void)context_->pumpApplication();
    if (pending) {
        idleAnnounced_ = false;
    } else if (!idleAnnounced_) {
        // Announced once each time the loop runs out of work.
        idleAnnounced_ = true;
        context_->broadcastAppEvent(kAppEventIdle, nullptr);
    }
    return pending;
}

int DesktopShell::run()
{
    if (options_.pumpTimer)
        pumpTimer_ = timers_->startTimer(kPumpIntervalMs, true, [this] { (void)pump(); });
    QMetaObject::Connection batchEnd;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        batchEnd = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { (void)pump(); });
    const int code = closed_ ? 0 : QApplication::exec();
    QObject::disconnect(batchEnd);
    return code;
}

void DesktopShell::shutdown()
{
    if (down_)
        return;
    down_ = true;
    if (pumpTimer_)
        timers_->stopTimer(pumpTimer_);
    pumpTimer_ = 0;
    ui_->setFrame(nullptr);
    ui_->closeWorkerCalls();
    if (frame_)
        frame_->destroyParts();
    if (context_) {
        if (settingsSaver_)
            (void)context_->removeAppEventListener(settingsSaver_.get());
        (void)savePanelStates();
        (void)services_->recentFiles.save(RegistryHive::CurrentUser);
        // Settings reset at the start replace the stored ones.
        (void)saveUserSettingsAtExit(context_->userSettings(),
                                     context_->userSettingsWereRead() || context_->userSettingsWereReset());
        // The renderer's GL objects go on the context they were made on.
        (void)services_->device.makeCurrent();
        (void)context_->shutdownApplicationContext();
    }
    recentHost_.reset();
    settingsSaver_.reset();
    frame_.reset();
    holder_.reset();
    context_ = nullptr;
    services_.reset();
    freeInterfaceResources();
    lock_.release();
    (void)openPendingInstaller();
}

} // namespace vm
