/*
 * Registers the import commands and carries out what each does up to the start of the work. A
 * handler asks its questions through ImportCommandHost, reduces the answer to a folder and names,
 * and calls the matching function in ImportEntries; the default entries queue tasks or call the
 * import's own start function. A cancelled dialog ends in S_FALSE, an entry that is not set in
 * E_UNEXPECTED. The handlers share the host and the entries through shared pointers, because they
 * run long after registration is over.
 */
#include "applications/ui/import_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/image_selection_command.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/app/jobs/imports/add_images_task.h"
#include "applications/app/jobs/imports/component_import_task.h"
#include "applications/app/jobs/imports/laser_scan_import_program.h"
#include "applications/app/jobs/imports/model_import_start.h"
#include "applications/app/jobs/imports/panorama_import_task.h"
#include "applications/app/jobs/imports/text_import_entries.h"
#include "applications/app/jobs/rigs/rig_detection.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/command_predicates.h"
#include "applications/ui/import360_dialog_state.h"
#include "applications/ui/presenters.h"
#include "platform/registry.h"

#include <new>

namespace vm {

namespace {

constexpr std::uint32_t kAddImagesTitle = 7971; // "Add One or More Images"
constexpr std::uint32_t kTooManyImagesCaption = 6165;
constexpr std::uint32_t kTooManyImagesText = 6166;
constexpr std::uint32_t kTooManyImagesHeight = 240;
constexpr std::uint32_t kAddFolderTitle = 10108;
constexpr std::uint32_t kAddFolderText = 10109;
constexpr std::uint32_t kIncludeSubfoldersLabel = 10110;
constexpr std::uint32_t kRigFolderTitle = 10113;
constexpr std::uint32_t kRigFolderText = 10114;

constexpr char16_t kImageFolderValue[] = u"imagePath";
constexpr char16_t kModelTypeValue[] = u"importModelExtension";

// The importers of the model exchange library, each a filter.
struct ModelImporter {
    const char16_t* extension;
    const char16_t* filter;
};
// The row number is the file type number in the dialog, while the registry keeps the extension;
// reordering the rows therefore does not change which importer is remembered.
constexpr ModelImporter kModelImporters[] = {
    {u"obj", u"Wavefront OBJ (*.obj)"},
    {u"fbx", u"Autodesk FBX (*.fbx)"},
};

std::u16string textOf(std::uint32_t id, const char16_t* fallback)
{
    // The result is copied into a string because the loaded text may belong to this local holder;
    // a null answer gives the fallback.
    StringHolder text;
    const char16_t* loaded = loadLocalizedString(id, text, fallback);
    return loaded ? std::u16string(loaded) : std::u16string(fallback);
}

CommandState enabledIf(bool enabled) { return CommandState{enabled, -1}; }

// A task that runs `body` with the progress sink it is invoked with.
template <class F>
class ProgressCallTask final : public ComObject<ProgressCallTask<F>, ITask> {
public:
    // The body runs later from a queue, so it has to own everything it uses; a captured reference
    // to a handler's local would be dead by then.
    explicit ProgressCallTask(F body) : body_(std::move(body)) {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* progress) override { return body_(progress); }

private:
    F body_;
};

template <class F>
HRESULT postProcessingCall(const AppServices& services, F body)
{
    if (!services.queues)
        return E_UNEXPECTED;
    // Does not throw when memory is short, so that case has its own check and HRESULT.
    auto* task = new (std::nothrow) ProgressCallTask<F>(std::move(body));
    if (!task)
        return E_OUTOFMEMORY;
    Holder<ITask> holder(static_cast<ITask*>(task));
    return services.queues->postProcessingTask(holder.get());
}

// The background feature detection that follows every add.
HRESULT postBackgroundDetection(const AppServices& services)
{
    // Uses services.queues without a check: callers have to make sure it is not null, as both
    // adding functions do before they create their own task.
    Holder<ITask> detection;
    VM_RETURN_IF_FAILED(createBackgroundDetectionTask(detection.put(), services));
    return services.queues->postProcessingTask(detection.get());
}

HRESULT postAddImages(const AppServices& services, const ChosenFiles& files)
{
    if (!services.queues)
        return E_UNEXPECTED;
    // Has to stay alive until the task is created, since only a pointer and a length are passed.
    // The length includes the closing zeros.
    const std::u16string names = files.nameList();
    Holder<ITask> add;
    VM_RETURN_IF_FAILED(createAddImagesTask(add.put(), services, names.data(), names.size(), files.folder.c_str()));
    // The add is posted before the detection, to the same queue, so the detection stands behind
    // the images it is meant for. If this post fails no detection is queued; if the detection
    // fails, its error is returned although the add is already queued.
    VM_RETURN_IF_FAILED(services.queues->postProcessingTask(add.get()));
    return postBackgroundDetection(services);
}

HRESULT postAddFolder(const AppServices& services, const std::u16string& folder, const std::u16string& patterns,
                      bool includeSubfolders)
{
    if (!services.queues)
        return E_UNEXPECTED;
    // Same order as for single images: the folder task first, then the detection. The patterns go
    // along so that the task can choose among the files it finds.
    Holder<ITask> add;
    VM_RETURN_IF_FAILED(createAddFolderTask(add.put(), services, folder.c_str(), patterns.c_str(), includeSubfolders));
    VM_RETURN_IF_FAILED(services.queues->postProcessingTask(add.get()));
    return postBackgroundDetection(services);
}

using TextImport = HRESULT (*)(const AppServices&, const char16_t*, IPropertySet*, IProgressReportCallback*);

// A text import with the application's stored importer settings.
std::function<HRESULT(const AppServices&, const std::u16string&)> textImportEntry(TextImport run)
{
    return [run](const AppServices& services, const std::u16string& path) {
        // Services and path are captured by value: the task runs after this function has returned
        // and its reference arguments are gone.
        return postProcessingCall(services, [run, services, path](IProgressReportCallback* progress) {
            return run(services, path.c_str(), nullptr, progress);
        });
    };
}

HRESULT postLaserScans(const AppServices& services, const ChosenFiles& files)
{
    const std::u16string names = files.nameList();
    // There is no settings dialog to show again.
    bool showAgain = false;
    // No task is posted from here and the queues are not checked; both are left to the function
    // called.
    return laserscan::importLaserScansAfterDialog(services, files.folder.c_str(), names.data(), names.size(),
                                                  &showAgain);
}

HRESULT postComponents(const AppServices& services, const ChosenFiles& files)
{
    if (!services.queues)
        return E_UNEXPECTED;
    const std::u16string names = files.nameList();
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(
        createComponentImportTask(services, files.folder.c_str(), names.data(), names.size(), task.put()));
    // Goes to the main queue, unlike the adds and text imports, which are posted as processing
    // tasks.
    return services.queues->postMainTask(task.get());
}

HRESULT runImageSelection(const AppServices& services)
{
    // A cancelled dialog is no failure of the command.
    const HRESULT hr = loadImageSelectionCommand(services);
    // Only E_FAIL is turned into S_FALSE, which still counts as success; other failures reach the
    // caller unchanged.
    return hr == E_FAIL ? S_FALSE : hr;
}

HRESULT postPanoramas(const AppServices& services, const ChosenFiles& files, std::int32_t projection)
{
    const std::u16string names = files.nameList();
    // Clamped before the cast, because a negative number would turn into a huge unsigned one: -1
    // would become 4294967295.
    return submitPanoramaImport(services, names.data(), names.size(), files.folder.c_str(),
                                static_cast<std::uint32_t>(clampedPanoramaProjection(projection)));
}

HRESULT postRigFromFolder(const AppServices& services, const std::u16string& folder)
{
    RigDetectionParams params;
    params.source = static_cast<std::int32_t>(RigSource::Folder);
    params.sourcePath = folder;
    // The source kind and the folder are the only parameters set here; the others keep the
    // defaults of RigDetectionParams.
    return submitRigDetection(services, params, nullptr, nullptr);
}

HRESULT postModelImport(const AppServices& services, const std::u16string& path)
{
    // The placement question answered Cancel is no failure of the command.
    const HRESULT hr = startModelImport(services, path.c_str());
    // Here the cancel arrives as E_ABORT, not as the E_FAIL of the image selection; other failures
    // pass through.
    return hr == E_ABORT ? S_FALSE : hr;
}

// The chosen paths as a folder with its separator and the names inside it.
bool splitChosen(const std::vector<std::u16string>& paths, ChosenFiles& out)
{
    // Reset first, so a refused choice does not leave the names of an earlier one behind.
    out = ChosenFiles{};
    if (paths.empty())
        return false;
    // Accepts both kinds of separator. "C:/a/1.jpg" and "C:/a/2.jpg" give the folder "C:/a/" and
    // the names "1.jpg" and "2.jpg". A first path without a separator is refused.
    const std::size_t slash = paths.front().find_last_of(u"/\\");
    if (slash == std::u16string::npos)
        return false;
    out.folder = paths.front().substr(0, slash + 1);
    // The first path decides the folder; a path that does not begin with exactly the same
    // characters is left out. The length check keeps the folder itself from becoming an empty
    // name.
    for (const std::u16string& path : paths)
        if (path.size() > out.folder.size() && path.compare(0, out.folder.size(), out.folder) == 0)
            out.names.push_back(path.substr(out.folder.size()));
    return !out.names.empty();
}

std::u16string closedFolder(std::u16string folder)
{
    // "D:/scans" becomes "D:/scans/", and a folder that already ends in either separator stays as
    // it is. An empty one would become "/", so the callers turn empty answers away first.
    if (folder.empty() || (folder.back() != u'/' && folder.back() != u'\\'))
        folder.push_back(u'/');
    return folder;
}

void openHelp(ImportCommandHost& host, const char16_t* page)
{
    // A help page that cannot open costs the command nothing.
    if (!page)
        return;
    // A host may have no help pages to offer, and the result of posting is dropped on purpose.
    if (std::shared_ptr<HelpPageHost> help = host.helpPages())
        (void)postHelpPage(help, page);
}

// When a command is available. The rule is evaluated again at each update, not fixed at
// registration.
enum class ImportRule { Always, InputsPresent, InputsAndProcessingFree, ProcessingFreeAndComponent };

bool ruleHolds(ImportRule rule, ApplicationContext& context)
{
    switch (rule) {
    case ImportRule::Always:
        return commandAlways();
    case ImportRule::InputsPresent:
        return inputsPresent(context);
    case ImportRule::InputsAndProcessingFree:
        return inputsPresent(context) && processingFree(context);
    case ImportRule::ProcessingFreeAndComponent:
        return processingFree(context) && hasCurrentComponent(context);
    }
    // Reached only by a value outside the enumeration, which leaves the command disabled.
    return false;
}

// An import that asks for files and hands them on.
struct FileImport {
    std::uint32_t id;
    const char* name;
    ImportRule rule;
    const char16_t* helpPage;
    std::uint32_t titleId;
    // Used when no text can be loaded for titleId.
    const char16_t* title;
    // Written the way the dialog takes it, as "name (patterns)" joined by ";;", and not as the
    // zero-separated list that buildAddImagesFilter makes.
    const char16_t* filter;
    const char16_t* folderValue;
    bool multiple;
};

// Must keep static storage: the registered handlers hold pointers to these rows. A new row also
// needs its own case in Registrar::entryOf.
const FileImport kFileImports[] = {
    {kCommandLoadFlightLog, "ID_LOAD_GPS_LOG", ImportRule::InputsPresent, u"./tools/flightlogimport.htm", 7975,
     u"Import Flight Log", u"All Formats  (*.*)", u"flightLogFolder", false},
    {kCommandLoadGroundControl, "ID_LOAD_LOG", ImportRule::Always, u"./tools/gcpimport.htm", 7976,
     u"Import Ground Control Points", u"All Formats  (*.*)", u"gpsLogFolder", false},
    {kCommandLoadControlPoints, "ID_LOAD_CPS", ImportRule::InputsAndProcessingFree, u"./tools/cpmeasurementsimport.htm",
     7980, u"Import Control Points Measurements", u"All Formats  (*.*)", u"importControlPointsFolder", false},
    {kCommandLoadLaserScan, "ID_LOAD_LASER_SCAN", ImportRule::Always, u"./tutorials/importlaser.htm", 7981,
     u"Laser Scan Import",
     u"All Supported Formats (*.ptx;*.e57);;Laser Point Cloud Files (*.ptx);;E57 Files (beta) (*.e57)",
     u"lasImportFolder", true},
    {kCommandLoadComponent, "ID_LOAD_COMPONENT", ImportRule::Always, u"./appbasics/components.htm#ImportComponent",
     7974, u"Import Aligned Component", u"Veldmark Alignment Component (*.vmalign);;All Files (*.*)", u"vmalignPath",
     true},
};

// Lives only while the commands are being registered. Handlers therefore capture copies of the
// shared pointers and never `this`.
class Registrar {
public:
    // The entries are moved into one shared object, so the handlers refer to the same set instead
    // of each copying all the functions.
    Registrar(CommandRegistry& registry, std::shared_ptr<ImportCommandHost> host, ImportEntries entries)
        : registry_(registry), host_(std::move(host)), entries_(std::make_shared<ImportEntries>(std::move(entries)))
    {
    }
    HRESULT registerAll();

private:
    void add(std::uint32_t id, const char* name, ImportRule rule, std::function<HRESULT()> handler)
    {
        // The first failure sticks and later calls do nothing, which lets registerAll() list its
        // commands without checking each one. Commands added before the failure are not taken
        // back.
        if (FAILED(result_))
            return;
        Command command;
        command.id = id;
        command.name = name;
        command.handler = std::move(handler);
        // A command that is always available gets no update function. The others keep a plain
        // pointer to the context, which therefore has to live as long as the registered command.
        if (rule != ImportRule::Always) {
            ApplicationContext* context = &host_->context();
            command.update = [context, rule] { return enabledIf(ruleHolds(rule, *context)); };
        }
        result_ = registry_.add(std::move(command));
    }
    std::function<HRESULT(const AppServices&, const ChosenFiles&)> entryOf(std::uint32_t id) const;

    CommandRegistry& registry_;
    std::shared_ptr<ImportCommandHost> host_;
    std::shared_ptr<ImportEntries> entries_;
    HRESULT result_ = S_OK;
};

// Asks for files; false when the dialog was cancelled or failed (the
// answer then says which).
bool askFiles(ImportCommandHost& host, const FileDialogRequest& request, ChosenFiles& files, FileDialogAnswer& answer)
{
    // The answer is split only after the dialog was accepted. The result is also false when the
    // accepted paths yield no folder or no names.
    return host.fileDialogs().chooseAnswer(request, answer) && splitChosen(answer.paths, files);
}

HRESULT runFileImport(ImportCommandHost& host, const FileImport& import,
                      const std::function<HRESULT(const AppServices&, const ChosenFiles&)>& entry)
{
    // Before the dialog, so the page is requested even when the choice is cancelled afterwards.
    openHelp(host, import.helpPage);
    FileDialogRequest request;
    request.kind = FileDialogKind::Open;
    request.title = textOf(import.titleId, import.title);
    request.filter = import.filter;
    request.folderValue = import.folderValue;
    request.multiple = import.multiple;
    ChosenFiles files;
    FileDialogAnswer answer;
    // Cancel and failure are not told apart here; only addImages looks at the error in the answer.
    if (!askFiles(host, request, files, answer))
        return S_FALSE;
    return entry ? entry(AppServices(host.context()), files) : E_UNEXPECTED;
}

HRESULT addImages(ImportCommandHost& host, const ImportEntries& entries)
{
    std::vector<ImageDecoderInfo> decoders;
    // The filter is made from the decoders, so if they cannot be listed the command fails before
    // any dialog appears.
    VM_RETURN_IF_FAILED(host.listImageDecoders(decoders));
    std::u16string filterList;
    VM_RETURN_IF_FAILED(buildAddImagesFilter(decoders, filterList));
    FileDialogRequest request;
    request.kind = FileDialogKind::Open;
    request.title = textOf(kAddImagesTitle, u"Add One or More Images");
    // The filter is built as pairs ended by zeros and has to be rewritten into the dialog's own
    // form.
    request.filter = presenterFilterOf(filterList);
    request.folderValue = kImageFolderValue;
    request.multiple = true;
    // "All Pictures", after the decoders, the point clouds and the lists.
    request.fileType = static_cast<std::uint32_t>(decoders.size()) + 2;
    ChosenFiles files;
    FileDialogAnswer answer;
    const AppServices services(host.context());
    if (!askFiles(host, request, files, answer)) {
        // The one dialog error the user is told about: more files were chosen than the answer
        // could hold. Other failures end as quietly as a cancel.
        if (answer.error == kFileDialogBufferTooSmall)
            (void)showMessageBoxKind(services, kTooManyImagesText, kTooManyImagesCaption, kBoxClose,
                                     kTooManyImagesHeight);
        return S_FALSE;
    }
    return entries.addImages ? entries.addImages(services, files) : E_UNEXPECTED;
}

HRESULT addFolder(ImportCommandHost& host, const ImportEntries& entries)
{
    IPropertySet* settings = host.context().userSettings();
    FileDialogRequest request;
    request.kind = FileDialogKind::Folder;
    request.title = textOf(kAddFolderTitle, u"Add All Images in the Folder");
    request.text = textOf(kAddFolderText, u"");
    request.folderValue = kImageFolderValue;
    request.checkLabel = textOf(kIncludeSubfoldersLabel, u"Include Subfolders");
    // Subfolders are included unless the store says otherwise, and also when there is no store.
    request.checked = settings ? settings->GetBool(kIncludeSubfoldersSetting, true) : true;
    FileDialogAnswer answer;
    // An accepted dialog can still bring no path or an empty one. That counts as cancelled,
    // because closedFolder would turn an empty path into the root.
    if (!host.fileDialogs().chooseAnswer(request, answer) || answer.paths.empty() || answer.paths.front().empty())
        return S_FALSE;
    // The next dialog opens as this one closed, even when the add fails.
    if (settings)
        (void)settings->SetBool(kIncludeSubfoldersSetting, answer.checked ? 1 : 0);
    std::vector<ImageDecoderInfo> decoders;
    std::u16string patterns;
    // The decoders are needed only for the patterns, so they are listed after the dialog; a
    // failure here comes when the checkbox has already been saved.
    VM_RETURN_IF_FAILED(host.listImageDecoders(decoders));
    VM_RETURN_IF_FAILED(imageFolderPatterns(decoders, patterns));
    return entries.addFolder ? entries.addFolder(AppServices(host.context()), closedFolder(answer.paths.front()),
                                                 patterns, answer.checked)
                             : E_UNEXPECTED;
}

HRESULT import360Images(ImportCommandHost& host, const ImportEntries& entries)
{
    openHelp(host, u"./tools/import360images.htm");
    std::vector<ImageDecoderInfo> decoders;
    std::u16string patterns;
    // Listed before the dialog because its filter needs them, after the help page was already
    // requested.
    VM_RETURN_IF_FAILED(host.listImageDecoders(decoders));
    VM_RETURN_IF_FAILED(joinedImageDecoderPatterns(decoders, patterns));
    FileDialogRequest request;
    request.kind = FileDialogKind::Open;
    request.title = textOf(10066, u"Import 360\u00B0 Images");
    // Without patterns the entry would read "All Pictures ()" and match nothing useful, so only
    // "All Files" is offered.
    request.filter = patterns.empty() ? u"All Files (*.*)" : u"All Pictures (" + patterns + u");;All Files (*.*)";
    request.folderValue = kImageFolderValue;
    request.multiple = true;
    ChosenFiles files;
    FileDialogAnswer answer;
    if (!askFiles(host, request, files, answer))
        return S_FALSE;
    std::int32_t projection = 0;
    // The first chosen file stands for all of them, and the one projection applies to the whole
    // selection. Only S_OK goes on: another success code means cancelled and becomes S_FALSE,
    // while a failure is returned as it is.
    const HRESULT chosen = host.choosePanoramaProjection(files.firstPath(), projection);
    if (chosen != S_OK)
        return FAILED(chosen) ? chosen : S_FALSE;
    return entries.panoramas ? entries.panoramas(AppServices(host.context()), files, projection) : E_UNEXPECTED;
}

HRESULT rigFromFolder(ImportCommandHost& host, const ImportEntries& entries)
{
    FileDialogRequest request;
    request.kind = FileDialogKind::Folder;
    request.title = textOf(kRigFolderTitle, u"Create Rig from Images in the Folder");
    request.text = textOf(kRigFolderText, u"");
    request.folderValue = u"rigImagePath";
    FileDialogAnswer answer;
    // An empty path is treated as a cancel here too, before closedFolder could make a root of it.
    if (!host.fileDialogs().chooseAnswer(request, answer) || answer.paths.empty() || answer.paths.front().empty())
        return S_FALSE;
    return entries.rigFromFolder
               ? entries.rigFromFolder(AppServices(host.context()), closedFolder(answer.paths.front()))
               : E_UNEXPECTED;
}

HRESULT importModel(ImportCommandHost& host, const ImportEntries& entries)
{
    FileDialogRequest request;
    request.kind = FileDialogKind::Open;
    // The model's title has no string of its own yet.
    request.title = u"Import Model (with UV map)";
    // The extension used last time; when it is empty or unknown no row matches and the dialog
    // keeps its default file type.
    const std::u16string last = readAppRegistryString(kModelTypeValue, u"", RegistryHive::CurrentUser);
    // Joins the rows with ";;" and preselects the remembered one: a stored "fbx" gives file type
    // 1.
    for (std::size_t i = 0; i < std::size(kModelImporters); ++i) {
        if (!request.filter.empty())
            request.filter += u";;";
        request.filter += kModelImporters[i].filter;
        if (last == kModelImporters[i].extension)
            request.fileType = static_cast<std::uint32_t>(i);
    }
    request.folderValue = u"importObjPath";
    ChosenFiles files;
    FileDialogAnswer answer;
    if (!askFiles(host, request, files, answer))
        return S_FALSE;
    // The number comes from the dialog and indexes the table, so both ends are checked. The choice
    // is saved before the import starts and is kept even if that fails.
    if (answer.fileType >= 0 && static_cast<std::size_t>(answer.fileType) < std::size(kModelImporters))
        (void)writeAppRegistryString(kModelTypeValue, kModelImporters[answer.fileType].extension,
                                     RegistryHive::CurrentUser);
    return entries.model ? entries.model(AppServices(host.context()), files.firstPath()) : E_UNEXPECTED;
}

std::function<HRESULT(const AppServices&, const ChosenFiles&)> Registrar::entryOf(std::uint32_t id) const
{
    // Adapts an entry that takes one path to the form that takes the chosen files. Only the first
    // file is passed on, which fits because the three imports using it do not allow several. The
    // check for an unset entry sits inside, since the wrapper itself is never empty and would pass
    // the check in runFileImport.
    const auto byPath = [](std::function<HRESULT(const AppServices&, const std::u16string&)> entry) {
        return [entry](const AppServices& services, const ChosenFiles& files) {
            return entry ? entry(services, files.firstPath()) : E_UNEXPECTED;
        };
    };
    switch (id) {
    case kCommandLoadFlightLog:
        return byPath(entries_->flightLog);
    case kCommandLoadGroundControl:
        return byPath(entries_->groundControl);
    case kCommandLoadControlPoints:
        return byPath(entries_->measurements);
    case kCommandLoadLaserScan:
        return entries_->laserScans;
    // Meant for the aligned component, but it takes any id without a case: a new file import
    // forgotten here would run the component import.
    default:
        return entries_->components;
    }
}

HRESULT Registrar::registerAll()
{
    // Local copies for the lambdas to capture by value; capturing the members would capture
    // `this`, and the Registrar is gone before the first command runs.
    std::shared_ptr<ImportCommandHost> host = host_;
    std::shared_ptr<ImportEntries> entries = entries_;
    add(kCommandAddImages, "ID_ADD_IMAGES", ImportRule::Always, [host, entries] { return addImages(*host, *entries); });
    add(kCommandAddFolder, "ID_ADD_FOLDER", ImportRule::Always, [host, entries] { return addFolder(*host, *entries); });
    for (const FileImport& import : kFileImports) {
        // Points at the static table row, not at anything local to the loop, so the handler can
        // keep it.
        const FileImport* row = &import;
        // Looked up now and copied into the handler, whereas the other commands look into the
        // shared entries when they run.
        auto entry = entryOf(import.id);
        add(import.id, import.name, import.rule, [host, row, entry] { return runFileImport(*host, *row, entry); });
    }
    // Has no row in kFileImports because its entry takes no files: this handler opens the help
    // page and leaves everything else to the entry.
    add(kCommandLoadImageSelectionList, "ID_LOAD_IMAGE_SELECTION", ImportRule::InputsAndProcessingFree,
        [host, entries] {
            openHelp(*host, u"./appbasics/multiselect.htm#ExportImport");
            return entries->imageSelection ? entries->imageSelection(AppServices(host->context())) : E_UNEXPECTED;
        });
    add(kCommandImport360Images, "ID_IMPORT_360_IMAGES", ImportRule::Always,
        [host, entries] { return import360Images(*host, *entries); });
    add(kCommandRigFromFolder, "ID_CREATE_RIG_FROM_FOLDER", ImportRule::Always,
        [host, entries] { return rigFromFolder(*host, *entries); });
    add(kCommandImportModel, "ID_IMPORT_MODEL", ImportRule::ProcessingFreeAndComponent,
        [host, entries] { return importModel(*host, *entries); });
    // The first failure of any add above, or S_OK.
    return result_;
}

} // namespace

HRESULT ImportCommandHost::choosePanoramaProjection(const std::u16string&, std::int32_t& projection)
{
    // The behaviour for a host that shows no projection dialog: the stored choice, already in
    // range, is taken and the import goes on without asking.
    projection = readPanoramaProjection(context().userSettings());
    return S_OK;
}

std::u16string ChosenFiles::nameList() const
{
    // Each name ends with a zero and one more closes the list: "a.jpg" and "b.jpg" take 5 + 1 + 5
    // + 1 + 1 = 13 units. Without names only the closing zero is left.
    std::u16string list;
    for (const std::u16string& name : names) {
        list += name;
        list.push_back(u'\0');
    }
    list.push_back(u'\0');
    return list;
}

ImportEntries defaultImportEntries()
{
    ImportEntries entries;
    entries.addImages = postAddImages;
    entries.addFolder = postAddFolder;
    // The three text imports share one signature, so one adapter turns each into an entry that
    // queues it; the remaining entries are plain functions with the right parameters already.
    entries.flightLog = textImportEntry(&runFlightLogImport);
    entries.groundControl = textImportEntry(&runGroundControlImport);
    entries.measurements = textImportEntry(&runMeasurementImport);
    entries.laserScans = postLaserScans;
    entries.components = postComponents;
    entries.imageSelection = runImageSelection;
    entries.panoramas = postPanoramas;
    entries.rigFromFolder = postRigFromFolder;
    entries.model = postModelImport;
    return entries;
}

// The shared pointer made here owns nothing, so copies held by the handlers neither delete the
// host nor keep it alive. The host must outlive the registered commands.
HRESULT registerImportCommands(CommandRegistry& registry, ImportCommandHost& host, ImportEntries entries)
{
    // Borrowed: the caller keeps the host.
    return registerImportCommands(registry, std::shared_ptr<ImportCommandHost>(std::shared_ptr<void>(), &host),
                                  std::move(entries));
}

HRESULT registerImportCommands(CommandRegistry& registry, std::shared_ptr<ImportCommandHost> host,
                               ImportEntries entries)
{
    // Tests the pointer and not the ownership, so a borrowed host passes.
    if (!host)
        return E_INVALIDARG;
    // The Registrar is a temporary and ends with this statement; what the handlers need has been
    // copied into them by then.
    return answerOutOfMemory([&] { return Registrar(registry, std::move(host), std::move(entries)).registerAll(); });
}

HRESULT buildAddImagesFilter(const std::vector<ImageDecoderInfo>& decoders, std::u16string& filter)
{
    // The calls below that can return a failure all come before the filter is assigned, so their
    // failure leaves it empty.
    filter.clear();
    return answerOutOfMemory([&]() -> HRESULT {
        // The decoder pairs, sized first and written second; their closing
        // pair of zeros is where the program's own filters go.
        std::u16string pairs(imageDecoderFilterLength(decoders, true), u'\0');
        VM_RETURN_IF_FAILED(
            buildImageDecoderFilterFrom(decoders, true, pairs.data(), static_cast<std::uint32_t>(pairs.size())));
        // Steps over two strings per decoder, a name and its patterns, and ends just behind the
        // last one's zero. For "JPEG", "*.jpg" and the closing zero, `end` goes to 5 and then to
        // 11, which leaves the closing zero at 11 out. Without decoders it stays 0 and nothing is
        // copied.
        std::size_t end = 0;
        for (std::size_t n = 0; n < decoders.size() * 2; ++n)
            end = pairs.find(u'\0', end) + 1;
        std::u16string joined;
        VM_RETURN_IF_FAILED(joinedImageDecoderPatterns(decoders, joined));
        filter.assign(pairs, 0, end);
        // Writes one string with its zero. The calls below must come in pairs, name before
        // patterns, or every later pair would be shifted.
        const auto append = [&filter](std::u16string_view text) {
            filter += text;
            filter.push_back(u'\0');
        };
        append(u"Veldmark point cloud");
        append(u"*.lsp");
        append(u"Image list");
        append(u"*.imagelist");
        // Has to stay the third pair after the decoders, because addImages preselects it by
        // number.
        append(u"All Pictures");
        // When no decoder has patterns this ends in a semicolon, which presenterFilterOf removes.
        append(u"*.lsp;*.imagelist;" + joined);
        append(u"All Files");
        append(u"*.*");
        // The second zero in a row, which marks the end of the list.
        filter.push_back(u'\0');
        return S_OK;
    });
}

std::u16string presenterFilterOf(std::u16string_view filterList)
{
    std::u16string out;
    std::size_t at = 0;
    while (at < filterList.size()) {
        const std::size_t nameEnd = filterList.find(u'\0', at);
        // An empty name is the closing zero and ends the list. A name without a zero is a cut-off
        // tail and is dropped, as is a name whose patterns are cut off below.
        if (nameEnd == at || nameEnd == std::u16string_view::npos)
            break;
        const std::size_t patternEnd = filterList.find(u'\0', nameEnd + 1);
        if (patternEnd == std::u16string_view::npos)
            break;
        std::u16string_view pattern = filterList.substr(nameEnd + 1, patternEnd - nameEnd - 1);
        // Removes trailing semicolons, which would otherwise stand as an empty pattern inside the
        // brackets.
        while (!pattern.empty() && pattern.back() == u';')
            pattern.remove_suffix(1);
        // The separator goes between entries only, so a single pair comes out without one.
        if (!out.empty())
            out += u";;";
        out += filterList.substr(at, nameEnd - at);
        out += u" (";
        out += pattern;
        out += u")";
        // Moves to the next name. For "All Files" and "*.*" this is 14, where the closing zero
        // stands, so the loop ends with "All Files (*.*)".
        at = patternEnd + 1;
    }
    return out;
}

} // namespace vm
