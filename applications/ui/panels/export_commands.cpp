/*
 * Binds the export command ids to their work through one constant table whose rows pair a help
 * page and an action with the rule that enables the command. Registration turns a row into a
 * registry command with two closures that share the host: one opens the help page and then runs
 * the action, the other evaluates the rule anew at every update. The actions build their
 * AppServices from the host's context at the time of the call, ask for a selection or a
 * destination where they need one, and hand over to the descriptor, image list, task, render or
 * upload code. Backing out of a dialog handled here gives S_FALSE, which still counts as a
 * success.
 */
#include "applications/ui/panels/export_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/exports/descriptor_export.h"
#include "applications/app/exports/export_selection.h"
#include "applications/app/jobs/exports/export_tasks.h"
#include "applications/app/jobs/exports/image_list_export.h"
#include "applications/app/jobs/exports/xmp_export_tasks.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/command_predicates.h"
#include "applications/ui/panels/descriptor_export_command.h"
#include "applications/ui/panels/file_picker.h"
#include "applications/ui/panels/model_export_command.h"
#include "applications/ui/panels/model_upload_dialog.h"
#include "applications/ui/panels/ortho_export_command.h"
#include "applications/ui/panels/ortho_export_panel.h"
#include "applications/ui/panels/presenter_file_backend.h"
#include "applications/ui/panels/render_export_commands.h"
#include "applications/ui/panels/xmp_export_command.h"
#include "applications/ui/presenters.h"
#include "platform/registry.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vm {

namespace {

constexpr std::uint32_t kMessageHeight = 180;
// Text and caption ids go in pairs: exportControlPointsCommand picks both with the same flag, so a
// new text needs its matching caption.
constexpr std::uint32_t kNoMeasurementsText = 6168;
constexpr std::uint32_t kNoMeasurementsCaption = 6167;
constexpr std::uint32_t kNoGroundControlText = 6170;
constexpr std::uint32_t kNoGroundControlCaption = 6169;
constexpr std::uint32_t kSaveImageListTitle = 7977;
constexpr std::uint32_t kExportDestinationTitle = 10111;
constexpr std::uint32_t kExportDestinationText = 10112;

using HostPtr = std::shared_ptr<ExportCommandHost>;

CommandState enabledIf(bool enabled) { return CommandState{enabled, -1}; }

// Best effort: without a page or a help host nothing happens, and the result of the post is
// dropped, so a command still runs when its help cannot open.
void openHelp(ExportCommandHost& host, const char16_t* page)
{
    if (!page)
        return;
    if (std::shared_ptr<HelpPageHost> help = host.helpPages())
        (void)postHelpPage(help, page);
}

// The save dialog of the descriptor exports through the window's dialogs:
// one filter per file type, the type remembered by its key, the folder by
// the picker.
class PickerExportSaveDialog final : public ExportSaveDialog {
public:
    explicit PickerExportSaveDialog(IFileDialogPresenter& presenter) : backend_(presenter) {}

    bool show(const ExportSaveRequest& request, ExportSaveChoice& choice) override
    {
        // Guards the indexing below: rememberedType falls back to 0, which is a valid index only
        // when there is at least one type.
        if (request.types.empty())
            return false;
        FilePicker picker(backend_);
        picker.setSaveMode();
        for (const ExportFileType& type : request.types)
            if (FAILED(picker.addFileTypeFilter(type.extension.c_str(), type.description.c_str())))
                return false;
        std::u16string filter;
        if (FAILED(picker.buildFilterString(filter)))
            return false;
        // The picker takes the preselected filter counted from 1, while the types are indexed from
        // 0: a remembered type at index 2 is passed as 3. The same type supplies the default
        // extension.
        const std::size_t first = rememberedType(request);
        const char16_t* folderValue = request.folderValue.empty() ? nullptr : request.folderValue.c_str();
        if (!picker.showOpenFileDialog(request.title.c_str(), filter, folderValue,
                                       static_cast<std::uint32_t>(first + 1), false,
                                       request.types[first].extension.c_str()))
            return false;
        // The chosen index counts from 0 and subscripts request.types below, so with three types
        // only 0 to 2 pass. The check stands before the first write to choice, which a refused or
        // cancelled dialog therefore leaves untouched.
        if (picker.chosenFilterIndex() >= request.types.size())
            return false;
        choice.folder = picker.chosenFolder();
        choice.fileName = picker.firstChosenName();
        choice.typeIndex = picker.chosenFilterIndex();
        // Stores the key of the type and not its position, so the memory still fits when the list
        // is reordered. A failed write is ignored, because the user's choice for this export
        // stands without it.
        if (!request.typeValue.empty())
            (void)writeAppRegistryString(request.typeValue.c_str(), request.types[choice.typeIndex].key.c_str(),
                                         RegistryHive::CurrentUser);
        return true;
    }

private:
    // Gives the index of the type whose key was stored last, or 0 when the request names no value,
    // nothing is stored or the stored key is not in the list. With the keys a, b, c and b stored,
    // the answer is 1.
    static std::size_t rememberedType(const ExportSaveRequest& request)
    {
        if (request.typeValue.empty())
            return 0;
        const std::u16string remembered = readAppRegistryString(request.typeValue.c_str(), u"",
                                                                RegistryHive::CurrentUser);
        // The test for an empty string keeps a missing registry value from matching a type that
        // has an empty key.
        for (std::size_t i = 0; i < request.types.size(); ++i)
            if (!remembered.empty() && request.types[i].key == remembered)
                return i;
        return 0;
    }

    // Kept for the life of the dialog, while every show makes a new picker over it, so filters of
    // one request do not carry over into the next.
    PresenterFileBackend backend_;
};

// Common end of the point cloud, registration, measurement and ground control commands. The first
// two pass null for controlPoints, as they have no control point selection.
HRESULT descriptorExport(ExportCommandHost& host, ExportKind kind, IControlPointSet* controlPoints)
{
    const AppServices services(host.context());
    PickerExportSaveDialog dialog(host.fileDialogs());
    return runDescriptorExportCommand(services, kind, controlPoints, dialog, host.descriptorExportWindow());
}

// The selected input ids in ascending order.
HRESULT selectedIds(ICameraSet* selection, std::vector<std::uint32_t>& out)
{
    return answerOutOfMemory([&] {
        IdSetIterator it;
        // Ids arrive in the order of the set's table, not by value, hence the sort afterwards: 7,
        // 2, 5 becomes 2, 5, 7. The ids are appended, so the caller passes an empty vector.
        for (selection->begin(it); it.node; it.table->next(it))
            out.push_back(it.node->key);
        std::sort(out.begin(), out.end());
        return S_OK;
    });
}

HRESULT exportImageListCommand(ExportCommandHost& host)
{
    const AppServices services(host.context());
    Holder<ICameraSet> selection;
    // Any answer but go ends the command here, before a file dialog appears.
    if (askExportSelection(services, selection.put()) != kExportAnswerGo)
        return S_FALSE;
    FileDialogRequest request;
    StringHolder title;
    const char16_t* text = loadLocalizedString(kSaveImageListTitle, title, u"Save Image List");
    request.kind = FileDialogKind::Save;
    request.title = text ? text : u"";
    request.filter = u"Image List Files (*.imagelist)";
    request.folderValue = u"imagelistPath";
    request.defaultExtension = u"imagelist";
    request.initialName = u"images.imagelist";
    std::vector<std::u16string> chosen;
    if (!host.fileDialogs().choose(request, chosen) || chosen.empty() || chosen.front().empty())
        return S_FALSE;
    // With Shift held only the images registered in the current component.
    Holder<IComponent> component;
    // Shift is read after the save dialog has closed, so the state of the key at that moment
    // decides, not its state at the click. Without Shift, component stays null and is passed on as
    // null.
    if (host.shiftHeld()) {
        if (!hasCurrentComponent(host.context()) || !services.components ||
            FAILED(services.components->getCurrentComponentObject(component.put())) || !component)
            return S_FALSE;
    }
    std::vector<std::uint32_t> ids;
    if (selection)
        VM_RETURN_IF_FAILED(selectedIds(selection.get(), ids));
    // A missing selection goes on as null rather than as a pointer to the empty vector, so the
    // export can tell no selection from a selection without ids.
    return exportImageList(services, chosen.front().c_str(), component.get(), selection ? &ids : nullptr);
}

// Serves both control point commands; the flag picks the check, the message and the export kind
// together.
HRESULT exportControlPointsCommand(ExportCommandHost& host, bool groundControl)
{
    const AppServices services(host.context());
    Holder<IControlPointSet> selection;
    if (askExportSelection(services, selection.put()) != kExportAnswerGo)
        return S_FALSE;
    // Asks about the same selection that is exported afterwards, so control points outside it do
    // not count. A null selection stands for all of them.
    const bool any = groundControl ? host.hasGroundControlToExport(services, selection.get())
                                   : host.hasMeasurementsToExport(services, selection.get());
    // The user has been told by the box, so the command ends with S_FALSE and not with a failure.
    if (!any) {
        (void)showMessageBoxKind(services, groundControl ? kNoGroundControlText : kNoMeasurementsText,
                                 groundControl ? kNoGroundControlCaption : kNoMeasurementsCaption, kBoxClose,
                                 kMessageHeight);
        return S_FALSE;
    }
    return descriptorExport(host, groundControl ? ExportKind::GroundControl : ExportKind::Measurements,
                            selection.get());
}

// Success means that the task was queued, not that images have been written: the work runs later
// from the processing queue.
HRESULT exportNormalizedImages(ExportCommandHost& host)
{
    PresenterFileBackend backend(host.fileDialogs());
    FolderBrowser browser(backend);
    if (!browser.browseForFolder(kExportDestinationTitle, kExportDestinationText, u"exportPath") ||
        browser.chosenFolder().empty())
        return S_FALSE;
    const AppServices services(host.context());
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createThumbnailExportTask(task.put(), services, browser.chosenFolder().c_str()));
    return services.queues->postProcessingTask(task.get());
}

// One command: the help page first (when it has one), then the action.
struct ExportCommand {
    std::uint32_t id;
    const char* name;
    const char16_t* helpPage;
    // Plain function pointers, so the lambdas in the table cannot capture anything; all they need
    // reaches them through the host argument.
    HRESULT (*action)(ExportCommandHost&);
    bool (*enabled)(ExportCommandHost&);
};

bool currentComponent(ExportCommandHost& host) { return hasCurrentComponent(host.context()); }
// Stricter than currentComponent: the registration export also waits until processing is free.
bool registrationAllowed(ExportCommandHost& host)
{
    return hasCurrentComponent(host.context()) && processingFree(host.context());
}
bool withInputs(ExportCommandHost& host) { return inputsPresent(host.context()); }
// Measurements need inputs as well as control points, whereas ground control is content with
// control points alone.
bool measurementsAllowed(ExportCommandHost& host)
{
    return controlPointsExist(host.context()) && inputsPresent(host.context());
}
bool groundControlAllowed(ExportCommandHost& host) { return controlPointsExist(host.context()); }
bool activeItemFree(ExportCommandHost& host) { return hasActiveItem(host.context()) && processingFree(host.context()); }
bool orthoFree(ExportCommandHost& host)
{
    return orthoExportTargetShown(AppServices(host.context()), host.activeViewShowsOrtho()) &&
           processingFree(host.context());
}

// The camera callback borrows the host by reference, so the window must not be used after the host
// is gone. During a command the shared pointer in its handler keeps the host alive.
RenderExportWindow renderExportWindow(ExportCommandHost& host)
{
    RenderExportWindow window;
    window.dialogs = host.panelDialogs();
    window.files = &host.fileDialogs();
    window.viewCamera = [&host](IViewCamera** out) { return host.snapshotViewCamera(out); };
    window.flythroughParts.sounds = host.context().soundPlayer();
    window.snapshotParts.sounds = host.context().soundPlayer();
    return window;
}

HRESULT exportVideoCommand(ExportCommandHost& host)
{
    return exportFlyThroughCommand(AppServices(host.context()), renderExportWindow(host));
}

HRESULT renderSnapshotCommand(ExportCommandHost& host)
{
    return runRenderImageCommand(AppServices(host.context()), renderExportWindow(host));
}

// The dialog comes back through the callback, which leaves it to the host how it is run. The
// callback borrows the host and must not outlive it.
HRESULT uploadModelCommand(ExportCommandHost& host)
{
    return openModelUploadDialog(AppServices(host.context()), makeSettingsUploader(host.context()),
                                 [&host](ModelUploadDialog& dialog) { return host.runUploadDialog(dialog); });
}

// Rows are registered from top to bottom. A new command needs a row here and its id in the header,
// and the registration code stays as it is.
const ExportCommand kCommands[] = {
    {kCommandExportPointCloud, "ID_EXPORT_POINTCLOUD", u"./appbasics/pointsselection.htm",
     [](ExportCommandHost& host) { return descriptorExport(host, ExportKind::PointCloud, nullptr); }, currentComponent},
    {kCommandExportCalibration, "ID_EXPORT_CALIBRATION", u"./appbasics/components.htm#ExportComponent",
     [](ExportCommandHost& host) { return descriptorExport(host, ExportKind::Registration, nullptr); },
     registrationAllowed},
    {kCommandExportImageList, "ID_EXPORT_IMAGELIST", u"./appbasics/multiselect.htm#ExportImport",
     exportImageListCommand, withInputs},
    {kCommandExportXmp, "ID_EXPORT_XMP", u"./tools/xmpalign.htm", exportXmpCommand, currentComponent},
    {kCommandExportControlPoints, "ID_EXPORT_CPS", u"./tools/cpmeasurementsexport.htm",
     [](ExportCommandHost& host) { return exportControlPointsCommand(host, false); }, measurementsAllowed},
    {kCommandExportGroundControl, "ID_GCP_EXPORT", u"./tools/gcpexport.htm",
     [](ExportCommandHost& host) { return exportControlPointsCommand(host, true); }, groundControlAllowed},
    {kCommandExportMesh, "ID_EXPORT_MESH", u"./tools/export.htm", exportModelCommand, activeItemFree},
    {kCommandExportVideo, "ID_EXPORT_VIDEO", u"./tools/flythrough.htm", exportVideoCommand, activeItemFree},
    {kCommandRenderSnapshot, "ID_RENDER_SNAPSHOT", u"./tools/rendering.htm", renderSnapshotCommand, activeItemFree},
    {kCommandExportOrthophoto, "ID_EXPORT_ORTHOPHOTO", u"./tutorials/orthophoto_export.htm#Export",
     [](ExportCommandHost& host) { return exportOrthoCommand(host, false); }, orthoFree},
    {kCommandExportDem, "ID_EXPORT_DEM", u"./tutorials/orthophoto_export.htm#Export",
     [](ExportCommandHost& host) { return exportOrthoCommand(host, true); }, orthoFree},
    {kCommandUploadToSketchfab, "ID_UPLOAD_TO_SKETCHFAB", u"./tools/sketchfabexport.htm", uploadModelCommand,
     activeItemFree},
    {kCommandExportNormalizedImages, "ID_EXPORT_NORMALIZED_IMAGES", nullptr, exportNormalizedImages, currentComponent},
};

HRESULT addCommand(CommandRegistry& registry, const HostPtr& host, const ExportCommand& entry)
{
    Command command;
    command.id = entry.id;
    command.name = entry.name;
    // Captures a copy of the row and a share of the host, so the command depends on nothing from
    // the registering call. The help page is posted first and thus appears even when the user then
    // cancels the action.
    command.handler = [host, entry] {
        openHelp(*host, entry.helpPage);
        return entry.action(*host);
    };
    command.update = [host, enabled = entry.enabled] { return enabledIf(enabled(*host)); };
    return registry.addOrFulfil(std::move(command));
}

} // namespace

HRESULT ExportCommandHost::runUploadDialog(ModelUploadDialog& dialog)
{
    return showUnavailableUploadDialog(AppServices(context()), dialog);
}

// Clears out before answering, so no stale pointer is left behind. S_FALSE passes SUCCEEDED, which
// means a caller has to test the pointer too.
HRESULT ExportCommandHost::snapshotViewCamera(IViewCamera** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return S_FALSE;
}

HRESULT registerExportCommands(CommandRegistry& registry, std::shared_ptr<ExportCommandHost> host)
{
    if (!host)
        return E_INVALIDARG;
    // Building the closures can run out of memory, which is answered as an HRESULT. A refusal
    // leaves the lambda at once: commands added before it stay registered, later rows are not
    // tried.
    return answerOutOfMemory([&] {
        for (const ExportCommand& entry : kCommands)
            VM_RETURN_IF_FAILED(addCommand(registry, host, entry));
        return S_OK;
    });
}

} // namespace vm
