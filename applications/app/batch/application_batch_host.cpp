/*
 * Turns the keywords of a command-line batch into tasks for the application's queues. queueCommand
 * finds a queuing function in a table; that function checks its arguments, in many cases builds
 * the job at once, and passes a closure to queueStep, which wraps it in a task and gives it to the
 * batch. submitToStage maps a batch stage to a queue of the context. Values captured by a closure
 * are fixed while queuing, whereas values it looks up itself reflect the steps that ran before it.
 * A failing step reaches the observer with the keyword and argument that queued it.
 */
#include "applications/app/batch/application_batch_host.h"

#include "applications/app/batch/batch_handlers.h"
#include "applications/app/context/application_context.h"
#include "applications/app/crash/crash_record.h"
#include "applications/app/exports/calibration_export.h"
#include "applications/app/exports/model/model_export_job.h"
#include "applications/app/exports/model/model_export_settings.h"
#include "applications/app/exports/model/model_import.h"
#include "applications/app/jobs/alignment/align_task.h"
#include "applications/app/jobs/alignment/ground_control_update.h"
#include "applications/app/jobs/common/quit_command.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/app/jobs/exports/export_tasks.h"
#include "applications/app/jobs/exports/xmp_export_tasks.h"
#include "applications/app/jobs/imports/add_images_task.h"
#include "applications/app/jobs/imports/component_import_task.h"
#include "applications/app/jobs/imports/laser_scan_import_program.h"
#include "applications/app/jobs/imports/model_import_job.h"
#include "applications/app/jobs/imports/text_import_entries.h"
#include "applications/app/jobs/markers/marker_detection_job.h"
#include "applications/app/jobs/model/box_vertex_filter.h"
#include "applications/app/jobs/model/model_job.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/app/jobs/model/texturing_job.h"
#include "applications/app/jobs/model/unwrap_job.h"
#include "applications/app/jobs/model/vertex_colouring_task.h"
#include "applications/app/jobs/ortho/ortho_export_job.h"
#include "applications/app/jobs/ortho/ortho_projection_task.h"
#include "applications/app/project/open_scene_command.h"
#include "applications/app/settings/configuration_file.h"
#include "applications/app/settings/global_settings_file.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/core/templates/message_template.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/region_box.h"
#include "applications/imaging/import/image_collection.h"

namespace vm {

namespace {

// Message ids for showBadCommandLine: the title of the box and its text.
constexpr std::uint32_t kProgramTitle = 6000;
constexpr std::uint32_t kBadCommandLine = 6066;
// An error box: the OK button and the error icon.
constexpr std::uint32_t kErrorBoxFlags = 0x10;
// The scans a folder import takes.
constexpr char16_t kLaserScanFolderFilter[] = u"*.ptx;*.e57;";

// One batch step as a task. Invoke runs the stored body; if that fails, it reports the code to the
// host's progress sink when asked to, then calls the failure callback. The host is held by a plain
// pointer without a reference, so it has to outlive the steps that are still queued.
class BatchStepTask final : public ComObject<BatchStepTask, ITask> {
public:
    // Takes over both callables by move and always answers S_OK. The failure callback must not be
    // empty, because Invoke calls it without testing it, and calling an empty std::function
    // throws.
    HRESULT init(ApplicationBatchHost* host, std::function<HRESULT()> body, bool report,
                 std::function<void(HRESULT)> failed)
    {
        host_ = host;
        body_ = std::move(body);
        report_ = report;
        failed_ = std::move(failed);
        return S_OK;
    }
    // Both arguments are ignored: progress goes to the sink the host took from its context, not to
    // a callback passed in here.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Once the host is stopped, a step that is still queued ends with E_ABORT before its body
        // runs. It returns ahead of the report and the failure callback, so the observer hears
        // nothing of steps skipped this way.
        if (host_->stopped())
            return E_ABORT;
        const HRESULT r = body_();
        if (FAILED(r)) {
            // The flag governs this report alone; the failure callback below runs either way. The
            // steps of save, add folder, add images and export region pass false, so for them this
            // function sends nothing to the sink.
            if (report_)
                (void)reportBoundCallFailure(host_->progress(), r);
            failed_(r);
        }
        // The body's code is passed on unchanged after the callbacks, so whoever invoked the task
        // sees the same result as the observer.
        return r;
    }

private:
    // The destructor is private, which keeps other code from deleting the object or putting it on
    // the stack. ComObject needs the friendship to be able to destroy it.
    friend class ComObject<BatchStepTask, ITask>;
    ~BatchStepTask() override = default;
    ApplicationBatchHost* host_ = nullptr;
    std::function<HRESULT()> body_;
    bool report_ = true;
    std::function<void(HRESULT)> failed_;
};

// Runs a task inside the calling step instead of posting it to a queue. The step therefore lasts
// as long as the task, and the task's code becomes the step's result. The null argument means that
// the task gets no progress callback from here.
HRESULT runTask(ITask* task) { return task->Invoke(0, nullptr); }

// The current component's view state (placement, pivot, region box) into
// its metadata, on the thread that owns the scene. As with a save from the
// window, a component without a scene of its own keeps what it stored.
HRESULT storeCurrentViewState(ApplicationContext* context)
{
    // Without a render scene or a current component there is nothing to store, and a failed store
    // is ignored as well. The answer is S_OK in all these cases, so a view state that cannot be
    // stored does not fail the step that queueSave puts before the write.
    IRenderScene* scene = context->renderScene();
    Holder<IComponentEntry> current;
    if (scene && SUCCEEDED(context->getComponent(-1, current.put())) && current)
        (void)current->storeViewState(scene);
    return S_OK;
}

} // namespace

// Saves the project within a progress stage and returns the save's own code. The sink is optional:
// the result of asking for it is ignored and both stage calls test it, so without a sink the
// project is saved with no progress shown.
HRESULT saveProjectTask(ApplicationContext* context, const char16_t* path)
{
    Holder<IProgressReportCallback> sink;
    (void)context->getProgressSink(sink.put());
    if (sink)
        sink->BeginStage(kSavingProjectStage, 1.0f);
    // The code is kept instead of being returned at once, because the stage begun above has to be
    // ended after a failed save too, and EndStage wants to know the result.
    const HRESULT r = context->saveProjectToPath(path);
    if (sink)
        sink->EndStage(r, nullptr);
    return r;
}

// Both pointers may be null. Without a context queueCommand answers E_UNEXPECTED and submitToStage
// E_INVALIDARG; without the project file service queueLoad answers E_NOTIMPL. The progress sink is
// fetched once, here, and the result of the call is ignored, so code that uses progress_ has to
// allow for an empty holder.
ApplicationBatchHost::ApplicationBatchHost(ApplicationContext* context, ProjectFileService* projectFiles)
    : context_(context), projectFiles_(projectFiles)
{
    if (context_)
        (void)context_->getProgressSink(progress_.put());
}

ApplicationBatchHost::~ApplicationBatchHost() = default;

// Called from within the failed task, so the observer runs on the thread of that step's queue and
// has to cope with calls from more than one thread. With no observer set the failure is dropped
// here; the step's code still goes back through Invoke.
void ApplicationBatchHost::stepFailed(const StepFailure& failure)
{
    if (observer_)
        observer_(failure);
}

// Asks the same table as queueCommand, so the two agree on which commands exist. True does not
// promise success: Load is in the table, yet its queuing fails when the host has no project file
// service.
bool ApplicationBatchHost::runsCommand(BatchCommand command) { return commandQueuer(command) != nullptr; }

// The program's crash record takes the folder; without a crash handler
// (a host in a test) there is no record and the keyword fails.
HRESULT ApplicationBatchHost::setSilentCrashFolder(const char16_t* folder) { return vm::setSilentCrashFolder(folder); }

// Tells whether this host would act on a keyword. The name must match the keyword table exactly,
// upper and lower case included; the first entry with that name decides, and an unknown name gives
// false.
bool ApplicationBatchHost::runsKeyword(std::u16string_view keyword)
{
    for (const BatchKeyword& entry : batchKeywords()) {
        if (keyword != entry.name)
            continue;
        // Of the keywords that act at parse time, the batch carries two
        // itself and this host runs "silent"; the others need immediate
        // actions this host does not have yet.
        if (entry.stage < 0)
            return keyword == u"disableOnlineCommunication" || keyword == u"minComponentSize" || keyword == u"silent";
        // An entry with a stage of 0 or more is carried out through the queues, so it counts as
        // supported when its command has a queuing function.
        return runsCommand(entry.command);
    }
    return false;
}

// Wraps the body in a BatchStepTask and adds it to the batch at the given stage; the body itself
// does not run here. The request being queued is known through queuing_ only while queueCommand
// runs, so its keyword and argument are copied now and travel inside the failure callback until
// the step needs them.
HRESULT ApplicationBatchHost::queueStep(CommandLineBatch& batch, BatchStage stage, std::function<HRESULT()> body,
                                        bool report)
{
    StepFailure named{S_OK, {}, {}};
    // Copying the two texts can run out of memory, so it is done inside answerOutOfMemory, which
    // hands the outcome back as an HRESULT. A step queued while no request is set keeps both names
    // empty.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        if (queuing_) {
            named.keyword = queuing_->keyword;
            named.argument = queuing_->argument;
        }
        return S_OK;
    }));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, BatchStepTask>(task.put(), this, std::move(body), report,
                                                            [this, named](HRESULT code) mutable {
                                                                // The code is known only once the step has failed;
                                                                // until then named holds S_OK as a start value. The
                                                                // lambda is mutable because it writes the code into
                                                                // its own copy.
                                                                named.code = code;
                                                                stepFailed(named);
                                                            })));
    return batch.queueBatchTask(task.get(), stage);
}

// Queues the steps of one keyword. S_OK means that queuing went well, not that the work is done or
// will succeed; a later failure comes through stepFailed. A missing context answers E_UNEXPECTED,
// and a command without a table entry answers E_NOTIMPL.
HRESULT ApplicationBatchHost::queueCommand(CommandLineBatch& batch, const BatchCommandRequest& request)
{
    if (!context_)
        return E_UNEXPECTED;
    const CommandQueuer queue = commandQueuer(request.command);
    if (!queue)
        return E_NOTIMPL;
    // The steps queued for this request carry its keyword and argument.
    struct Naming {
        // Refers to queuing_ itself, so that leaving queueCommand by any path, an exception
        // included, resets it to null. Otherwise a step queued later could be named after this
        // request, through a pointer to an object that may be gone.
        const BatchCommandRequest*& slot;
        ~Naming() { slot = nullptr; }
    } naming{queuing_};
    queuing_ = &request;
    ApplicationContext* context = context_;
    // The first text is the argument handed to the queuing function, and a request without texts
    // gives an empty string. The string belongs to this call, so a step that needs it later has to
    // capture a copy.
    const std::u16string text = request.texts.empty() ? std::u16string() : request.texts.front();
    // The queuing functions build strings and closures without guarding these allocations
    // themselves. This one wrapper turns running out of memory in any of them into a result code.
    return answerOutOfMemory([&]() -> HRESULT { return (this->*queue)(batch, request, context, text); });
}

// Finds the member function that queues a command, or null when the table has none. Commands that
// share a function are told apart inside it by request.command: Align and Draft both lead to
// queueAlignment, which makes preset 0 or 1 of them.
ApplicationBatchHost::CommandQueuer ApplicationBatchHost::commandQueuer(BatchCommand command)
{
    struct Entry {
        BatchCommand command;
        CommandQueuer queue;
    };
    // One queuing function a command; commands missing here answer
    // E_NOTIMPL.
    static constexpr Entry kEntries[] = {
        {BatchCommand::Load, &ApplicationBatchHost::queueLoad},
        {BatchCommand::ImportComponent, &ApplicationBatchHost::queueImportComponent},
        {BatchCommand::Save, &ApplicationBatchHost::queueSave},
        {BatchCommand::AddFolder, &ApplicationBatchHost::queueAddFolder},
        {BatchCommand::AddImages, &ApplicationBatchHost::queueAddImages},
        {BatchCommand::NewScene, &ApplicationBatchHost::queueNewScene},
        {BatchCommand::Align, &ApplicationBatchHost::queueAlignment},
        {BatchCommand::Draft, &ApplicationBatchHost::queueAlignment},
        {BatchCommand::Update, &ApplicationBatchHost::queueGroundControlUpdate},
        {BatchCommand::SelectMaximalComponent, &ApplicationBatchHost::queueSelectMaximalComponent},
        {BatchCommand::ExportGlobalSettings, &ApplicationBatchHost::queueExportGlobalSettings},
        {BatchCommand::ImportGlobalSettings, &ApplicationBatchHost::queueImportGlobalSettings},
        {BatchCommand::ImportGroundControl, &ApplicationBatchHost::queueDescriptorImport},
        {BatchCommand::ImportMeasurements, &ApplicationBatchHost::queueDescriptorImport},
        {BatchCommand::ImportFlightLog, &ApplicationBatchHost::queueDescriptorImport},
        {BatchCommand::ImportLaserScan, &ApplicationBatchHost::queueLaserScanImport},
        {BatchCommand::ImportLaserScanFolder, &ApplicationBatchHost::queueLaserScanImport},
        {BatchCommand::ExportRegistration, &ApplicationBatchHost::queueDescriptorExport},
        {BatchCommand::ExportRegistrationUndistorted, &ApplicationBatchHost::queueDescriptorExport},
        {BatchCommand::ExportGroundControl, &ApplicationBatchHost::queueDescriptorExport},
        {BatchCommand::ExportMeasurements, &ApplicationBatchHost::queueDescriptorExport},
        {BatchCommand::SetSetting, &ApplicationBatchHost::queueSetSetting},
        {BatchCommand::CloseHoles, &ApplicationBatchHost::queueCloseHoles},
        {BatchCommand::Simplify, &ApplicationBatchHost::queueSimplify},
        {BatchCommand::Clean, &ApplicationBatchHost::queueClean},
        {BatchCommand::MvsPreview, &ApplicationBatchHost::queueModelCalculation},
        {BatchCommand::MvsNormal, &ApplicationBatchHost::queueModelCalculation},
        {BatchCommand::MvsHigh, &ApplicationBatchHost::queueModelCalculation},
        {BatchCommand::SetRegionAuto, &ApplicationBatchHost::queueSetRegionAuto},
        {BatchCommand::Unwrap, &ApplicationBatchHost::queueUnwrap},
        {BatchCommand::Texture, &ApplicationBatchHost::queueTexture},
        {BatchCommand::Colorize, &ApplicationBatchHost::queueColouring},
        {BatchCommand::ColorizePreview, &ApplicationBatchHost::queueColouring},
        {BatchCommand::DetectMarkers, &ApplicationBatchHost::queueDetectMarkers},
        {BatchCommand::NormalizeImages, &ApplicationBatchHost::queueNormalizeImages},
        {BatchCommand::Undercut, &ApplicationBatchHost::queueUndercut},
        {BatchCommand::SelectLargeAbsolute, &ApplicationBatchHost::queueLargeTriangleSelection},
        {BatchCommand::SelectLargeRelative, &ApplicationBatchHost::queueLargeTriangleSelection},
        {BatchCommand::SelectInsideRegion, &ApplicationBatchHost::queueSelectInRegion},
        {BatchCommand::SelectOutsideRegion, &ApplicationBatchHost::queueSelectInRegion},
        {BatchCommand::SelectMarginal, &ApplicationBatchHost::queueSelectMarginal},
        {BatchCommand::SelectMaximalConnected, &ApplicationBatchHost::queueSelectMaximalConnected},
        {BatchCommand::InvertSelection, &ApplicationBatchHost::queueSelectionChange},
        {BatchCommand::Deselect, &ApplicationBatchHost::queueSelectionChange},
        {BatchCommand::RemoveSelected, &ApplicationBatchHost::queueRemoveSelected},
        {BatchCommand::Smooth, &ApplicationBatchHost::queueSmooth},
        {BatchCommand::CalculateOrtho, &ApplicationBatchHost::queueCalculateOrtho},
        {BatchCommand::ExportOrtho, &ApplicationBatchHost::queueExportOrtho},
        {BatchCommand::ExportModel, &ApplicationBatchHost::queueExportModel},
        {BatchCommand::ImportModel, &ApplicationBatchHost::queueImportModel},
        {BatchCommand::ExportRegion, &ApplicationBatchHost::queueExportRegion},
        {BatchCommand::ExportXmp, &ApplicationBatchHost::queueExportXmp},
        {BatchCommand::ExportComponent, &ApplicationBatchHost::queueExportComponent},
        {BatchCommand::Quit, &ApplicationBatchHost::queueQuit},
    };
    // A plain search from the front: the first entry for a command wins, so a second entry for the
    // same command would have no effect.
    for (const Entry& entry : kEntries)
        if (entry.command == command)
            return entry.queue;
    return nullptr;
}

// Opens a project in four steps: a new project on the main queue, the open itself on the
// processing queue, then an empty step on each of the two.
HRESULT ApplicationBatchHost::queueLoad(CommandLineBatch& batch, const BatchCommandRequest&,
                                        ApplicationContext* context, const std::u16string& text)
{
    if (!projectFiles_)
        return E_NOTIMPL;
    // The task is made before anything is queued, so if it cannot be made the keyword fails
    // without the new-project step having replaced the current project. The closure below holds a
    // reference that keeps the task alive until its step has run.
    Holder<ITask> open;
    VM_RETURN_IF_FAILED(createOpenTask(context, projectFiles_, text.c_str(), open.put()));
    // The new project has to come first, as the open would otherwise run while the previous
    // project is still in the context.
    VM_RETURN_IF_FAILED(queueStep(
        batch, kBatchStageMain, [context] { return context->startNewProject(); }, true));
    VM_RETURN_IF_FAILED(queueStep(
        batch, kBatchStageProcessing, [open] { return runTask(open.get()); }, true));
    // As in queueGroundControlUpdate, an empty step gives tasks that were posted to the queue in
    // the meantime their turn before the next keyword starts. Here the main queue is passed first
    // and the processing queue after it.
    VM_RETURN_IF_FAILED(batch.queueEmptyStep(kBatchStageMain));
    return batch.queueEmptyStep(kBatchStageProcessing);
}

HRESULT ApplicationBatchHost::queueImportComponent(CommandLineBatch& batch, const BatchCommandRequest&,
                                                   ApplicationContext* context, const std::u16string& text)
{
    // Run in the step (on the processing queue), so that the steps
    // after it see the component.
    Holder<ITask> import;
    // Only the running is left to the step. A task that cannot be made is an error of queuing,
    // returned through queueCommand, and not a step failure told to the observer.
    VM_RETURN_IF_FAILED(createComponentImportTaskForFile(context, text.c_str(), import.put()));
    return queueStep(
        batch, kBatchStageProcessing, [import] { return runTask(import.get()); }, true);
}

HRESULT ApplicationBatchHost::queueSave(CommandLineBatch& batch, const BatchCommandRequest&,
                                        ApplicationContext* context, const std::u16string& text)
{
    // The current component takes its view state (the region box among
    // it) from the scene on the main queue, as a save from the window
    // does; the file is written on the processing queue after it.
    VM_RETURN_IF_FAILED(queueStep(
        batch, kBatchStageMain, [context] { return storeCurrentViewState(context); }, false));
    // The path is captured as a string of its own, because text ends with queueCommand and a
    // captured character pointer would dangle. With the report flag false, the sink learns of a
    // failure through the EndStage call in saveProjectTask.
    return queueStep(
        batch, kBatchStageProcessing, [context, text] { return saveProjectTask(context, text.c_str()); }, false);
}

HRESULT ApplicationBatchHost::queueAddFolder(CommandLineBatch& batch, const BatchCommandRequest&,
                                             ApplicationContext* context, const std::u16string& text)
{
    Holder<ITask> add;
    // The task is given its folder and filter while queuing. The path pointer is not valid any
    // more when the step runs, since text ends with queueCommand, so the task cannot rely on the
    // pointer itself.
    VM_RETURN_IF_FAILED(createAddFolderTask(add.put(), context, text.c_str(), imageFolderFilter().c_str(), false));
    return queueStep(
        batch, kBatchStageProcessing, [add] { return runTask(add.get()); }, false);
}

HRESULT ApplicationBatchHost::queueAddImages(CommandLineBatch& batch, const BatchCommandRequest&,
                                             ApplicationContext* context, const std::u16string& text)
{
    Holder<ITask> add;
    // A list of one path.
    std::u16string list = text;
    // The first zero ends the path and the second ends the list. Both count in list.size(): the
    // path "a.jpg" is handed over as 5 + 2 = 7 characters.
    list.push_back(0);
    list.push_back(0);
    VM_RETURN_IF_FAILED(createAddImagesTask(add.put(), context, list.data(), list.size(), nullptr));
    return queueStep(
        batch, kBatchStageProcessing, [add] { return runTask(add.get()); }, false);
}

HRESULT ApplicationBatchHost::queueNewScene(CommandLineBatch& batch, const BatchCommandRequest&,
                                            ApplicationContext* context, const std::u16string&)
{
    return queueStep(
        batch, kBatchStageMain,
        [context] {
            (void)context->requestProcessingCancel();
            // Processing that is still under way has been asked to stop just before. The answer to
            // that request is ignored, so the new project is started whether or not there was
            // anything to cancel, and only this call decides the step's result.
            return context->startNewProject();
        },
        true);
}

HRESULT ApplicationBatchHost::queueAlignment(CommandLineBatch& batch, const BatchCommandRequest& request,
                                             ApplicationContext* context, const std::u16string&)
{
    // Draft alignment is preset 1 and the full one preset 0. The choice is made now because the
    // closure outlives the request and must not refer to it.
    const std::int32_t preset = request.command == BatchCommand::Draft ? 1 : 0;
    return queueStep(
        batch, kBatchStageProcessing, [context, preset] { return startAlignmentOnly(preset, context); }, true);
}

HRESULT ApplicationBatchHost::queueGroundControlUpdate(CommandLineBatch& batch, const BatchCommandRequest&,
                                                       ApplicationContext* context, const std::u16string&)
{
    // The update's step runs as the batch's own processing step, so that a
    // failed step fails the keyword; after a successful step the task posts
    // its announcements to the main queue, and an empty main step lets the
    // next keyword start only once they have run.
    VM_RETURN_IF_FAILED(queueStep(
        batch, kBatchStageProcessing,
        [context] {
            // Made within the step, so that the task is created from the state the earlier steps
            // left, for example after a ground control import. A failure to create it counts as a
            // failure of the step and is reported like one.
            Holder<ITask> task;
            VM_RETURN_IF_FAILED(createGroundControlDraftUpdateTask(task.put(), AppServices(context)));
            return task->Invoke(0, nullptr);
        },
        true));
    return batch.queueEmptyStep(kBatchStageMain);
}

HRESULT ApplicationBatchHost::queueSelectMaximalComponent(CommandLineBatch& batch, const BatchCommandRequest&,
                                                          ApplicationContext* context, const std::u16string&)
{
    // The component is chosen when the step runs, so one that an earlier alignment step has
    // produced can be selected.
    return queueStep(
        batch, kBatchStageProcessing, [context] { return selectLargestComponent(context); }, true);
}

HRESULT ApplicationBatchHost::queueExportGlobalSettings(CommandLineBatch& batch, const BatchCommandRequest&,
                                                        ApplicationContext* context, const std::u16string& text)
{
    // The path is settled while queuing, but userSettings() is called inside the step. The file
    // therefore includes values that "set" keywords before this one have changed on the same main
    // queue.
    const std::u16string path = settingsExportPath(text.c_str());
    // A pointer without a reference of its own; the host's progress_ keeps the sink alive, and the
    // steps already depend on the host being there.
    IProgressReportCallback* sink = progress();
    return queueStep(
        batch, kBatchStageMain,
        [context, path, sink] { return exportGlobalSettings(context->userSettings(), path.c_str(), sink); }, true);
}

HRESULT ApplicationBatchHost::queueImportGlobalSettings(CommandLineBatch& batch, const BatchCommandRequest&,
                                                        ApplicationContext* context, const std::u16string& text)
{
    IProgressReportCallback* sink = progress();
    return queueStep(
        batch, kBatchStageMain,
        [context, text, sink] {
            // The merged settings are not written by the import itself: it calls back, and the
            // context takes them as its user settings. Since the settings object can be exchanged
            // in this way, the steps ask userSettings() when they run and do not keep a pointer
            // from queuing.
            return importGlobalSettings(
                text.c_str(), context->userSettings(),
                [context](IPropertySet* merged) { return context->replaceUserSettings(merged); }, sink);
        },
        true);
}

HRESULT ApplicationBatchHost::queueDescriptorImport(CommandLineBatch& batch, const BatchCommandRequest& request,
                                                    ApplicationContext* context, const std::u16string& text)
{
    // The long forms carry the settings read from their file.
    Holder<IPropertySet> settings;
    // Without an object, or with a null one, settings stays empty and the import gets a null
    // property set. An object that is not a property set fails the keyword before a step is
    // queued.
    if (!request.objects.empty() && request.objects.front())
        VM_RETURN_IF_FAILED(
            request.objects.front()->QueryInterface(IPropertySet::IID_, reinterpret_cast<void**>(settings.put())));
    IProgressReportCallback* sink = progress();
    // The three functions must keep one common signature, because the choice yields a single
    // function pointer. The flight log is the last branch without a test of its own, so another
    // command sent here by the table would be imported as a flight log until it gets its own case.
    const auto run = request.command == BatchCommand::ImportGroundControl  ? &runGroundControlImport
                     : request.command == BatchCommand::ImportMeasurements ? &runMeasurementImport
                                                                           : &runFlightLogImport;
    return queueStep(
        batch, kBatchStageProcessing,
        [context, text, settings, sink, run] { return run(context, text.c_str(), settings.get(), sink); }, true);
}

HRESULT ApplicationBatchHost::queueLaserScanImport(CommandLineBatch& batch, const BatchCommandRequest& request,
                                                   ApplicationContext* context, const std::u16string& text)
{
    // The list of paths, each ended by a 0, the list by an empty
    // text: one file, or the scans of a folder as they are now.
    std::u16string list;
    if (request.command == BatchCommand::ImportLaserScan) {
        // For a single file the text is the whole list, and whether the file exists is not looked
        // at here.
        list = text;
        list.push_back(0);
    } else {
        std::u16string folder = text;
        // The folder gets a closing slash unless it already ends in one of either kind: "scans"
        // becomes "scans/", while "scans\" stays as it is. An empty text is left empty, which also
        // keeps back() from being called on an empty string.
        if (!folder.empty() && folder.back() != u'/' && folder.back() != u'\\')
            folder.push_back(u'/');
        std::vector<std::u16string> scans;
        // The folder is listed while queuing and the list is fixed from then on. A scan that
        // appears in the folder before the step runs is not imported.
        VM_RETURN_IF_FAILED(collectFolderImages(folder.c_str(), kLaserScanFolderFilter, false, scans));
        // A folder without scans is not an error: the keyword succeeds and no step is queued for
        // it.
        if (scans.empty())
            return S_OK;
        for (const std::u16string& scan : scans) {
            list += scan;
            list.push_back(0);
        }
    }
    // Ends the list for both branches. The scans "a.ptx" and "b.e57" give 5 + 1 + 5 + 1 characters
    // from the loop and this last zero, 13 in all.
    list.push_back(0);
    Holder<IPropertySet> settings;
    if (!request.objects.empty() && request.objects.front())
        VM_RETURN_IF_FAILED(
            request.objects.front()->QueryInterface(IPropertySet::IID_, reinterpret_cast<void**>(settings.put())));
    return queueStep(
        batch, kBatchStageProcessing,
        [context, list, settings] {
            // The size has to go along, because the text contains zeros and its end cannot be
            // found from the first one. The captured string keeps the zeros, as a string is copied
            // by length.
            return laserscan::importLaserScansBatch(context, list.data(), list.size(), settings.get());
        },
        true);
}

HRESULT ApplicationBatchHost::queueDescriptorExport(CommandLineBatch& batch, const BatchCommandRequest& request,
                                                    ApplicationContext* context, const std::u16string& text)
{
    // The descriptor exports, with the settings of their file.
    Holder<IPropertySet> settings;
    // The settings are optional here as well: with no object the export gets a null property set,
    // and an object of another type fails the keyword now.
    if (!request.objects.empty() && request.objects.front())
        VM_RETURN_IF_FAILED(
            request.objects.front()->QueryInterface(IPropertySet::IID_, reinterpret_cast<void**>(settings.put())));
    // Both registration commands end up as ExportKind::Registration. After this line only the path
    // and the settings can differ between them, as the command itself is not passed on.
    const ExportKind kind = request.command == BatchCommand::ExportGroundControl  ? ExportKind::GroundControl
                            : request.command == BatchCommand::ExportMeasurements ? ExportKind::Measurements
                                                                                  : ExportKind::Registration;
    IProgressReportCallback* sink = progress();
    return queueStep(
        batch, kBatchStageProcessing,
        [context, kind, text, settings, sink] {
            // The data to export is looked up through the context inside the step, so results of
            // the steps before it are included.
            return runTemplateExport(context, kind, text.c_str(), settings.get(), sink);
        },
        true);
}

HRESULT ApplicationBatchHost::queueSetSetting(CommandLineBatch& batch, const BatchCommandRequest&,
                                              ApplicationContext* context, const std::u16string& text)
{
    // The translator is made at the first use and then kept. readBatchFile shares it, so whichever
    // of the two is needed first creates it.
    if (!translator_)
        VM_RETURN_IF_FAILED(createSettingNameTranslator(translator_.put()));
    std::u16string key;
    SettingValue value;
    // The assignment is parsed while queuing, so a text that cannot be parsed fails the keyword
    // before any step exists. The setting itself changes later, when the step runs on the main
    // queue, and steps that read settings as they run can then see it.
    VM_RETURN_IF_FAILED(parseSettingAssignment(translator_.get(), text.c_str(), key, value));
    Holder<ITask> set;
    VM_RETURN_IF_FAILED(createSetSettingTask(set.put(), context, key.c_str(), value, nullptr));
    return queueStep(
        batch, kBatchStageMain, [set] { return runTask(set.get()); }, true);
}

HRESULT ApplicationBatchHost::queueCloseHoles(CommandLineBatch& batch, const BatchCommandRequest& request,
                                              ApplicationContext* context, const std::u16string&)
{
    Holder<ITask> job;
    // The keyword's number is passed on unchanged as the tool's parameter; no range is applied to
    // it here.
    VM_RETURN_IF_FAILED(createModelToolJob(job.put(), kModelToolCloseHoles, context, nullptr, request.integer));
    // Close holes, simplify, clean and undercut run through runModelToolJob, while the selection
    // jobs go through runTask. A new tool job should follow the group it belongs to.
    return queueStep(
        batch, kBatchStageProcessing, [job] { return runModelToolJob(job.get()); }, true);
}

HRESULT ApplicationBatchHost::queueSimplify(CommandLineBatch& batch, const BatchCommandRequest& request,
                                            ApplicationContext* context, const std::u16string&)
{
    // Parts kept, down to the count, no edge limit.
    Holder<ITask> job;
    // The values are filled in by position, with the wanted count in second place. If the fields
    // of the parameter type change their order, this list has to change with them.
    VM_RETURN_IF_FAILED(createSimplifyJob(job.put(), context, nullptr, {0.0, request.count, 0.0, 1}));
    return queueStep(
        batch, kBatchStageProcessing, [job] { return runModelToolJob(job.get()); }, true);
}

HRESULT ApplicationBatchHost::queueClean(CommandLineBatch& batch, const BatchCommandRequest&,
                                         ApplicationContext* context, const std::u16string&)
{
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(createModelToolJob(job.put(), kModelToolClean, context, nullptr, 1));
    return queueStep(
        batch, kBatchStageProcessing, [job] { return runModelToolJob(job.get()); }, true);
}

HRESULT ApplicationBatchHost::queueModelCalculation(CommandLineBatch& batch, const BatchCommandRequest& request,
                                                    ApplicationContext* context, const std::u16string&)
{
    // High detail is the branch for whatever is neither preview nor normal. Of the commands the
    // table sends here, that is MvsHigh.
    const ModelCommand command = request.command == BatchCommand::MvsPreview  ? ModelCommand::Preview
                                 : request.command == BatchCommand::MvsNormal ? ModelCommand::NormalDetail
                                                                              : ModelCommand::HighDetail;
    // The GPU check and the job's presets see the settings of the
    // steps before, so both are made when the step runs.
    return queueStep(
        batch, kBatchStageProcessing,
        [context, command] {
            // A failed GPU check ends the step before a job is made, and its code is what the
            // observer gets.
            VM_RETURN_IF_FAILED(checkModelCommandGpu(command, context));
            Holder<ITask> job;
            VM_RETURN_IF_FAILED(createModelCalculationTask(job.put(), command, context, nullptr));
            return runModelCalculationTask(job.get());
        },
        true);
}

HRESULT ApplicationBatchHost::queueSetRegionAuto(CommandLineBatch& batch, const BatchCommandRequest&,
                                                 ApplicationContext* context, const std::u16string&)
{
    // The region is worked out inside the step, so it can take account of an alignment or a load
    // queued earlier.
    return queueStep(
        batch, kBatchStageProcessing, [context] { return runReconstructionRegionStep(context); }, true);
}

HRESULT ApplicationBatchHost::queueUnwrap(CommandLineBatch& batch, const BatchCommandRequest&,
                                          ApplicationContext* context, const std::u16string&)
{
    // The current model when the step runs, with the application
    // settings' unwrap keys (no tool prefix).
    return queueStep(
        batch, kBatchStageProcessing,
        [context] {
            Holder<ITask> job;
            // The call fills in the job, and runTask below runs it in place. The step therefore
            // does not end before the unwrap has, and a following "texture" can count on its
            // result.
            VM_RETURN_IF_FAILED(startUnwrap(context, context->userSettings(), nullptr, false, job.put()));
            return runTask(job.get());
        },
        true);
}

HRESULT ApplicationBatchHost::queueTexture(CommandLineBatch& batch, const BatchCommandRequest&,
                                           ApplicationContext* context, const std::u16string&)
{
    // The current model when the step runs ("mvs" returned after
    // the main queue made its model the active item), textured in
    // place; the GPU check's verdict is the step's result.
    return queueStep(
        batch, kBatchStageProcessing, [context] { return runBatchTexturing(context); }, true);
}

HRESULT ApplicationBatchHost::queueColouring(CommandLineBatch& batch, const BatchCommandRequest& request,
                                             ApplicationContext* context, const std::u16string&)
{
    // Of the current model when the step runs; the GPU check's
    // verdict is the step's result, as for the model keywords.
    const std::uint32_t mode = request.command == BatchCommand::ColorizePreview ? 1 : 0;
    return queueStep(
        batch, kBatchStageProcessing,
        [context, mode] {
            // The check gets the same mode as the task after it, 0 for the full colouring and 1
            // for the preview, so that the verdict applies to the variant that is going to run.
            VM_RETURN_IF_FAILED(checkVertexColouringGpu(context, mode));
            Holder<ITask> task;
            VM_RETURN_IF_FAILED(createVertexColouringTask(task.put(), context, mode, nullptr));
            return runTask(task.get());
        },
        true);
}

HRESULT ApplicationBatchHost::queueDetectMarkers(CommandLineBatch& batch, const BatchCommandRequest&,
                                                 ApplicationContext* context, const std::u16string&)
{
    // The settings and the selected inputs as they stand when the
    // step runs (between groups, the main queue idle).
    return queueStep(
        batch, kBatchStageProcessing,
        [context] {
            Holder<ITask> task;
            // Finding nothing to start is as much a step failure as a failed detection: either
            // code is returned from the closure and reached by the same reporting.
            VM_RETURN_IF_FAILED(startMarkerDetection(context, task.put()));
            return runTask(task.get());
        },
        true);
}

HRESULT ApplicationBatchHost::queueNormalizeImages(CommandLineBatch& batch, const BatchCommandRequest&,
                                                   ApplicationContext* context, const std::u16string&)
{
    Holder<ITask> task;
    // Unlike the marker detection above, this task is made while queuing. An error here is
    // returned to the caller of queueCommand, and no step is queued.
    VM_RETURN_IF_FAILED(createColourNormalizationTask(task.put(), context));
    return queueStep(
        batch, kBatchStageProcessing, [task] { return runTask(task.get()); }, true);
}

HRESULT ApplicationBatchHost::queueUndercut(CommandLineBatch& batch, const BatchCommandRequest&,
                                            ApplicationContext* context, const std::u16string&)
{
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(createModelToolJob(job.put(), kModelToolUndercut, context, nullptr, 0));
    return queueStep(
        batch, kBatchStageProcessing, [job] { return runModelToolJob(job.get()); }, true);
}

HRESULT ApplicationBatchHost::queueLargeTriangleSelection(CommandLineBatch& batch, const BatchCommandRequest& request,
                                                          ApplicationContext* context, const std::u16string&)
{
    // The large triangles of the absolute or relative length, added
    // to the selection.
    const std::uint32_t kind = request.command == BatchCommand::SelectLargeRelative ? 1 : 0;
    Holder<ITask> job;
    // The kind decides how the keyword's number is read: with SelectLargeRelative it is 1 and the
    // number is a relative length, with SelectLargeAbsolute it is 0 and the number is an absolute
    // one.
    VM_RETURN_IF_FAILED(createEdgeLengthSelectionJob(job.put(), context, nullptr, request.number, kind, 1));
    return queueStep(
        batch, kBatchStageProcessing, [job] { return runTask(job.get()); }, true);
}

HRESULT ApplicationBatchHost::queueSelectMarginal(CommandLineBatch& batch, const BatchCommandRequest&,
                                                  ApplicationContext* context, const std::u16string&)
{
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(createMarginalTrianglesJob(job.put(), context, nullptr, 1));
    return queueStep(
        batch, kBatchStageProcessing, [job] { return runTask(job.get()); }, true);
}

HRESULT ApplicationBatchHost::queueSelectMaximalConnected(CommandLineBatch& batch, const BatchCommandRequest&,
                                                          ApplicationContext* context, const std::u16string&)
{
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(createLargestComponentTask(job.put(), context, nullptr, 1));
    return queueStep(
        batch, kBatchStageProcessing, [job] { return runTask(job.get()); }, true);
}

// Selects by the region box, in or out depending on the command. This is done by work on the main
// queue, although the step itself belongs to the processing queue: placed on the main queue, the
// step would stand in front of the very tasks it waits for.
HRESULT ApplicationBatchHost::queueSelectInRegion(CommandLineBatch& batch, const BatchCommandRequest& request,
                                                  ApplicationContext* context, const std::u16string&)
{
    // The filter reads the box and the active model when it runs on the
    // main queue; the step waits for it and then for the selection command
    // it posts there, so the next step sees the new selection.
    const std::uint32_t outside = request.command == BatchCommand::SelectOutsideRegion ? 1 : 0;
    const AppServices services(context);
    return queueStep(
        batch, kBatchStageProcessing,
        [services, outside] {
            // This call only posts the filter. The first wait ends once the filter has run and
            // posted its selection command, the second once that command has run. With a single
            // wait the next step could still find the old selection.
            VM_RETURN_IF_FAILED(postBoxVertexFilter(services, outside, 1));
            VM_RETURN_IF_FAILED(waitForMainQueue());
            return waitForMainQueue();
        },
        true);
}

HRESULT ApplicationBatchHost::queueSelectionChange(CommandLineBatch& batch, const BatchCommandRequest& request,
                                                   ApplicationContext* context, const std::u16string&)
{
    Holder<ITask> job;
    // Both commands use one task and differ in its last argument: Deselect passes 1,
    // InvertSelection 0.
    VM_RETURN_IF_FAILED(
        createSelectionChangeTask(job.put(), context, request.command == BatchCommand::Deselect ? 1 : 0));
    return queueStep(
        batch, kBatchStageProcessing, [job] { return runTask(job.get()); }, true);
}

HRESULT ApplicationBatchHost::queueRemoveSelected(CommandLineBatch& batch, const BatchCommandRequest&,
                                                  ApplicationContext* context, const std::u16string&)
{
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(createFilterSelectionTask(job.put(), context, nullptr));
    return queueStep(
        batch, kBatchStageProcessing, [job] { return runTask(job.get()); }, true);
}

HRESULT ApplicationBatchHost::queueSmooth(CommandLineBatch& batch, const BatchCommandRequest&,
                                          ApplicationContext* context, const std::u16string&)
{
    // The stored settings as the step runs (a "set" before it counts).
    return queueStep(
        batch, kBatchStageProcessing,
        [context] {
            Holder<ITask> job;
            // The settings are read into a value once, at the start of the step, and the job is
            // made from that value.
            const SmoothingParams params = readSmoothingSettings(context);
            VM_RETURN_IF_FAILED(createSmoothingJob(job.put(), context, nullptr, params));
            return runTask(job.get());
        },
        true);
}

HRESULT ApplicationBatchHost::queueCalculateOrtho(CommandLineBatch& batch, const BatchCommandRequest& request,
                                                  ApplicationContext* context, const std::u16string&)
{
    // The parameters and the region of one file; the batch's copy
    // always projects from the model.
    Holder<IOrthoParameters> read;
    Holder<IReconstructionRegion> region;
    // Two objects are needed, and their order matters: the parameters come first and the region
    // second. If one is missing or null, the keyword fails with E_INVALIDARG while queuing.
    if (request.objects.size() < 2 || !request.objects[0] || !request.objects[1])
        return E_INVALIDARG;
    // A swapped or foreign object is noticed here, since it does not offer the wanted interface;
    // the code of QueryInterface is then the result of the keyword.
    VM_RETURN_IF_FAILED(
        request.objects[0]->QueryInterface(IOrthoParameters::IID_, reinterpret_cast<void**>(read.put())));
    VM_RETURN_IF_FAILED(
        request.objects[1]->QueryInterface(IReconstructionRegion::IID_, reinterpret_cast<void**>(region.put())));
    Holder<IOrthoParameters> parameters;
    // bEmpty is changed below, so this works on a copy: the object that came with the request
    // keeps its own value and can be used again.
    VM_RETURN_IF_FAILED(createOrthoParametersCopy(parameters.put(), *read->getRecord()));
    parameters->getRecord()->bEmpty = false;
    // The model is looked up when the step runs, after the steps
    // before it (a load) have run.
    return queueStep(
        batch, kBatchStageProcessing,
        [context, parameters, region] {
            Holder<ITask> task;
            VM_RETURN_IF_FAILED(createOrthoProjectionTask(task.put(), context, parameters.get(), region.get()));
            return runOrthoProjectionTask(task.get());
        },
        true);
}

HRESULT ApplicationBatchHost::queueExportOrtho(CommandLineBatch& batch, const BatchCommandRequest& request,
                                               ApplicationContext* context, const std::u16string&)
{
    Holder<IOrthoExportRecord> record;
    // The export has no default record to fall back on, so a request without one is refused before
    // a step is queued.
    if (request.objects.empty() || !request.objects[0])
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(
        request.objects[0]->QueryInterface(IOrthoExportRecord::IID_, reinterpret_cast<void**>(record.put())));
    // The projection is looked up when the step runs, after the
    // steps before it have made it.
    return queueStep(
        batch, kBatchStageProcessing,
        [context, record] {
            Holder<ITask> task;
            VM_RETURN_IF_FAILED(createOrthoExportTaskFromRecord(task.put(), context, record.get()));
            return runTask(task.get());
        },
        true);
}

HRESULT ApplicationBatchHost::queueExportModel(CommandLineBatch& batch, const BatchCommandRequest& request,
                                               ApplicationContext* context, const std::u16string&)
{
    // Only the presence of the object is tested here. Its type is not, so an unsuitable one shows
    // up as a failure of the step, not of the queuing.
    if (request.objects.empty() || !request.objects[0])
        return E_INVALIDARG;
    // The model is looked up when the step runs, after a load before it.
    Holder<IUnknown> exportRequest(request.objects[0]);
    // The closure holds a reference to the sink, where the settings steps carry the plain pointer
    // from progress(). An empty holder is allowed, and both stage calls below test for it.
    Holder<IProgressReportCallback> sink = progress_;
    return queueStep(
        batch, kBatchStageProcessing,
        [context, exportRequest, sink] {
            if (sink)
                sink->BeginStage(kModelExportJobStage, 1.0f);
            // As in saveProjectTask, the code is kept first so that the stage is ended for a
            // failed export too.
            const HRESULT r = runModelExportRequest(context, exportRequest.get(), sink.get());
            if (sink)
                sink->EndStage(r, nullptr);
            return r;
        },
        true);
}

// The import completes within its main-queue step. queueSave also begins with a main-queue step,
// so a save that follows finds the model already added.
HRESULT ApplicationBatchHost::queueImportModel(CommandLineBatch& batch, const BatchCommandRequest&,
                                               ApplicationContext* context, const std::u16string& text)
{
    // Read and added on the main queue, before a following "save".
    return queueStep(
        batch, kBatchStageMain,
        [context, text, sink = progress_] { return runModelImport(context, text.c_str(), sink.get()); }, true);
}

HRESULT ApplicationBatchHost::queueExportRegion(CommandLineBatch& batch, const BatchCommandRequest&,
                                                ApplicationContext* context, const std::u16string& text)
{
    Holder<ITask> task;
    // The path goes into the task while queuing, but the export itself runs in the step. With the
    // report flag false below, a failure goes to the observer and is not reported to the sink by
    // the step.
    VM_RETURN_IF_FAILED(createRegionExportTask(task.put(), context, text.c_str()));
    return queueStep(
        batch, kBatchStageProcessing, [task] { return runTask(task.get()); }, false);
}

// A negative number means no lower limit on the cameras: -1 becomes 0, whereas converting it
// directly to an unsigned value would give 4294967295, a limit no component could reach. A number
// such as 5 is used as it is.
HRESULT ApplicationBatchHost::queueExportXmp(CommandLineBatch& batch, const BatchCommandRequest& request,
                                             ApplicationContext* context, const std::u16string&)
{
    // Sidecars of the latest run's components, written on the main
    // queue within the step.
    const std::uint32_t minCameras = request.integer < 0 ? 0u : static_cast<std::uint32_t>(request.integer);
    return queueStep(
        batch, kBatchStageMain,
        [context, minCameras] { return startXmpExportOfComponents(context, minCameras, nullptr, true); }, true);
}

HRESULT ApplicationBatchHost::queueExportComponent(CommandLineBatch& batch, const BatchCommandRequest& request,
                                                   ApplicationContext* context, const std::u16string& text)
{
    // The components of the latest run, written on the main queue.
    Holder<ITask> task;
    // The number is handed over as it came, negative values included, whereas queueExportXmp turns
    // those into 0 first.
    VM_RETURN_IF_FAILED(createComponentExportTask(task.put(), context, request.integer, text.c_str()));
    return queueStep(
        batch, kBatchStageMain, [task] { return runTask(task.get()); }, true);
}

// Quitting is an ordinary step of the batch, so it waits its turn behind the keywords before it
// instead of ending the program while the command line is still being read.
HRESULT ApplicationBatchHost::queueQuit(CommandLineBatch& batch, const BatchCommandRequest&,
                                        ApplicationContext* context, const std::u16string&)
{
    Holder<ITask> quit;
    VM_RETURN_IF_FAILED(createQuitCommand(quit.put(), context, 0));
    return queueStep(
        batch, kBatchStageMain, [quit] { return runTask(quit.get()); }, true);
}

// Posts a task to the context's queue for the stage. The result says whether the queue took the
// task, not how the task ended; for steps made by queueStep that comes through stepFailed.
HRESULT ApplicationBatchHost::submitToStage(ITask* task, BatchStage stage)
{
    if (!context_ || !task)
        return E_INVALIDARG;
    switch (stage) {
    case kBatchStageMain:
        return context_->postMainTask(task);
    case kBatchStageProcessing:
        return context_->postProcessingTask(task);
    case kBatchStageBackground:
        return context_->postBackgroundTask(task);
    default:
        // Values without a queue end here, among them the negative stages that the keyword table
        // uses for keywords acting at parse time.
        return E_FAIL;
    }
}

void ApplicationBatchHost::showBadCommandLine()
{
    // The message box comes from the context's UI services, so without a context nothing is shown.
    if (!context_)
        return;
    // Both formatting results are ignored, because a missing message must not keep the box from
    // appearing. An empty title is replaced by a fixed one and an empty text by "", so showMessage
    // gets no null pointer.
    StringHolder title;
    StringHolder text;
    (void)formatMessageById(title, kProgramTitle, 0);
    (void)formatMessageById(text, kBadCommandLine, 0);
    (void)context_->uiServices()->showMessage(stringText(title) ? stringText(title) : u"Veldmark",
                                              stringText(text) ? stringText(text) : u"", kErrorBoxFlags);
}

std::int32_t ApplicationBatchHost::readIntegerSetting(const char16_t* name, std::int32_t fallback)
{
    // The settings are asked for on each call, as an import can replace the object. Without a
    // context or settings the fallback is returned directly; otherwise GetInt32 receives it
    // together with the name.
    IPropertySet* settings = context_ ? context_->userSettings() : nullptr;
    return settings ? settings->GetInt32(name, fallback) : fallback;
}

HRESULT ApplicationBatchHost::setOrthoExportFields(IUnknown* record, const char16_t* name, const char16_t* folder,
                                                   const char16_t* file)
{
    Holder<IOrthoExportRecord> held;
    if (!record)
        return E_INVALIDARG;
    // Asking for the interface makes sure that the object really is an ortho export record before
    // its fields are set. An object of another type gives the code of QueryInterface, and a null
    // one E_INVALIDARG.
    VM_RETURN_IF_FAILED(record->QueryInterface(IOrthoExportRecord::IID_, reinterpret_cast<void**>(held.put())));
    return setOrthoExportRecordFields(held.get(), name, folder, file);
}

// Makes no new object: out receives the record itself with a reference that the caller has to
// release. Changes made later through setOrthoExportFields therefore also show in parameters
// handed out before.
HRESULT ApplicationBatchHost::createOrthoExportParameters(IUnknown* record, IUnknown** out)
{
    // The output is checked and cleared before anything else, so after any later failure the
    // caller finds null there and has nothing to release.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoExportRecord> held;
    if (!record)
        return E_INVALIDARG;
    // The record is the parameters: what it names is resolved when the
    // export runs.
    VM_RETURN_IF_FAILED(record->QueryInterface(IOrthoExportRecord::IID_, reinterpret_cast<void**>(held.put())));
    *out = held.detach();
    return S_OK;
}

HRESULT ApplicationBatchHost::createModelExportParameters(IUnknown* settings, const char16_t* modelName,
                                                          const char16_t* file, IUnknown** out)
{
    return createModelExportRequest(settings, modelName, file, out);
}

// Reads a file into the object that belongs to its kind and gives the caller one reference to it.
// Each branch reads into a holder and detaches it only after success, so an early return releases
// what was made and leaves out null. The result is a plain IUnknown, from which the queuing
// functions get the typed interface back by QueryInterface. A kind without a branch answers
// E_NOTIMPL.
HRESULT ApplicationBatchHost::readBatchFile(BatchFileKind kind, const char16_t* path, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A Configuration file, its values typed through the setting-name table.
    if (kind == BatchFileKind::Settings) {
        if (!translator_)
            VM_RETURN_IF_FAILED(createSettingNameTranslator(translator_.put()));
        Holder<IStream> file;
        VM_RETURN_IF_FAILED(openFileStream(path, 0, file.put()));
        // The converter works with the host's translator and is needed just for this one read, so
        // it lives on the stack and takes no reference.
        TranslatorConfigurationConverter converter(translator_.get());
        Holder<IPropertySet> settings;
        GUID identifier{};
        VM_RETURN_IF_FAILED(readConfigurationFile(file.get(), &converter, settings.put(), &identifier));
        *out = settings.detach();
        return S_OK;
    }
    // One file holds the parameters and the region of an ortho projection.
    if (kind == BatchFileKind::Region) {
        // Takes only the region from the file; the other half of such a file is read by the
        // OrthoParameters branch below, in a call of its own.
        Holder<IReconstructionRegion> region;
        VM_RETURN_IF_FAILED(importReconstructionRegion(path, region.put()));
        *out = region.detach();
        return S_OK;
    }
    if (kind == BatchFileKind::OrthoExport) {
        Holder<IOrthoExportRecord> record;
        VM_RETURN_IF_FAILED(createOrthoExportRecordFromFile(path, record.put()));
        *out = record.detach();
        return S_OK;
    }
    if (kind == BatchFileKind::OrthoParameters) {
        Holder<IOrthoParameters> parameters;
        VM_RETURN_IF_FAILED(readOrthoParametersFile(path, parameters.put()));
        *out = parameters.detach();
        return S_OK;
    }
    if (kind == BatchFileKind::ModelExport) {
        Holder<IModelExportSettings> settings;
        VM_RETURN_IF_FAILED(readModelExportSettingsFile(path, settings.put()));
        // A replaced number format does not fail the read. It is noted in the progress log if
        // there is a sink, and the settings are returned as usual.
        if (settings->numberFormatReplaced() && progress_)
            (void)progress_->Log(stringIdArgument(kNumberFormatReplacedString));
        *out = settings.detach();
        return S_OK;
    }
    return E_NOTIMPL;
}

// Copies a text out of a property set, so the caller does not depend on how long the store keeps
// its own string. A null store or name and an object that is not a property set all give
// E_INVALIDARG; the code from QueryInterface is not passed on.
HRESULT ApplicationBatchHost::getStoreText(IUnknown* store, const char16_t* name, const char16_t* fallback,
                                           std::u16string& out)
{
    Holder<IPropertySet> settings;
    if (!store || !name || FAILED(store->QueryInterface(IPropertySet::IID_, reinterpret_cast<void**>(settings.put()))))
        return E_INVALIDARG;
    const char16_t* text = settings->GetString(name, fallback);
    return answerOutOfMemory([&] {
        // A null text, which a null fallback can lead to, becomes an empty string, since assigning
        // a null pointer to a string is undefined. The assignment allocates, hence the wrapper
        // around it.
        out = text ? text : u"";
        return S_OK;
    });
}

// The counterpart of getStoreText, with the same checks and the same E_INVALIDARG. It changes the
// given store directly, not a copy.
HRESULT ApplicationBatchHost::setStoreText(IUnknown* store, const char16_t* name, const char16_t* value)
{
    Holder<IPropertySet> settings;
    if (!store || !name || FAILED(store->QueryInterface(IPropertySet::IID_, reinterpret_cast<void**>(settings.put()))))
        return E_INVALIDARG;
    // A null value is stored as an empty text; it does not remove the entry.
    return settings->SetString(name, value ? value : u"");
}

} // namespace vm
