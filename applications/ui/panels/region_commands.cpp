/*
 * Answers the region and ground commands through one table, kCommands, in which a row pairs an
 * action with the update rule that enables it and sets its check mark. registerRegionCommands
 * gives that table and a shared host to the registry. The actions and rules take what they need
 * from the host and its context at the moment they run, then either forward to the host or make a
 * task for a queue. S_FALSE means that nothing was done although nothing failed, such as a
 * cancelled dialog. The only state held here is the flag of the information panel, which is set
 * from outside and read by the toggle and its check mark.
 */
#include "applications/ui/panels/region_commands.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/export_predicates.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/model/model_small_tasks.h"
#include "applications/app/jobs/model/region_replace_command.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "applications/app/jobs/ortho/ortho_export_job.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/region_box.h"
#include "applications/ui/command_predicates.h"
#include "applications/ui/panels/file_picker.h"
#include "applications/ui/panels/presenter_file_backend.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace vm {

namespace {

constexpr char16_t kRegionBoxPath[] = u"reconstruction\\reconstructionBox";
constexpr char16_t kRegionHelpPage[] = u"./tools/reconbox.htm";
constexpr char16_t kInfoPanelHelpPage[] = u"./tools/infopanel.htm";
constexpr char16_t kGroundHelpPage[] = u"./tools/alignground.htm";
constexpr std::uint32_t kSaveRegionTitle = 7978;
constexpr std::uint32_t kImportRegionTitle = 7979;

// A plain flag without a lock, which holds only while it is used on the main thread.
// toggleInfoPanel reads it but does not write it: posting the open task leaves it false until
// setRegionInfoPanelOpen is called.
bool infoPanelShown = false;

using HostPtr = std::shared_ptr<RegionCommandHost>;

// Help is a side matter: without a help host nothing happens, and a page that cannot be posted
// does not change the command's result.
void openHelp(RegionCommandHost& host, const char16_t* page)
{
    if (std::shared_ptr<HelpPageHost> help = host.helpPages())
        (void)postHelpPage(help, page);
}

// The action, then its help page (the action's result is the command's).
HRESULT thenHelp(RegionCommandHost& host, HRESULT hr, const char16_t* page)
{
    // The action has already run here, since it was evaluated as the argument `hr`. The page opens
    // even when the action failed.
    openHelp(host, page);
    return hr;
}

bool currentComponent(RegionCommandHost& host) { return hasCurrentComponent(host.context()); }

bool regionExists(RegionCommandHost& host)
{
    const AppServices services(host.context());
    return services.views && hasSceneNode(services.views->renderScene(), kRegionBoxPath);
}

// Looks for an entity under "clipBox" in the current component's metadata. The tests run from left
// to right, so a holder is used only after the call that fills it has succeeded and left it
// non-null; any gap on the way counts as no clip box.
bool clipBoxPresent(RegionCommandHost& host)
{
    const AppServices services(host.context());
    Holder<IComponentEntry> entry;
    if (!services.components || FAILED(services.components->getCurrentComponent(entry.put())) || !entry)
        return false;
    Holder<IMetadataContainer> metadata;
    Holder<IEntity> clipBox;
    return SUCCEEDED(entry->getMetadata(metadata.put())) && metadata &&
           SUCCEEDED(metadata->Get(u"clipBox", clipBox.put())) && clipBox;
}

HRESULT submit(const AppServices& services, ITask* task)
{
    return services.queues ? services.queues->postMainTask(task) : E_UNEXPECTED;
}

// Makes no check of its own for a current component. The update rule of the manual command does
// that, and setRegion checks before it calls here because its own rule is wider.
HRESULT setRegionManually(RegionCommandHost& host) { return thenHelp(host, host.startManualRegion(), kRegionHelpPage); }

// The drop-down's own button acts only on a current component.
HRESULT setRegion(RegionCommandHost& host) { return currentComponent(host) ? setRegionManually(host) : S_FALSE; }

// The active model's reconstruction, when the active item is a model.
Holder<IReconstruction> activeModel(const AppServices& services)
{
    // The caller must have checked services.components. The result is null when there is no active
    // item, when the item is not a model document, or when the document gives no reconstruction.
    Holder<IComponentItem> item;
    Holder<IModelDocument> document;
    Holder<IReconstruction> model;
    if (SUCCEEDED(services.components->getActiveItem(item.put())) && item &&
        SUCCEEDED(item->QueryInterface(IModelDocument::IID_, reinterpret_cast<void**>(document.put()))) && document &&
        FAILED(document->getReconstruction(model.put())))
        model.reset();
    return model;
}

// Fits the region to the model selection only when its model is the
// active item, else to the whole component.
HRESULT setRegionAutomatically(RegionCommandHost& host)
{
    const AppServices services(host.context());
    if (!services.components)
        return E_UNEXPECTED;
    // An all-zero id stands for "no active item", also when the id cannot be read.
    GUID active{};
    if (FAILED(services.components->getActiveItemId(&active)))
        active = GUID{};
    Holder<ISelectionSet> selection;
    const GUID none{};
    // The selection survives only if it exists and its scope is the active item's id. The test
    // against the zero id comes first because a selection with a zero scope would otherwise match
    // when nothing is active.
    if (FAILED(host.getSelectedModelSelection(selection.put())) || !selection ||
        std::memcmp(&active, &none, sizeof none) == 0 || std::memcmp(&selection->scope(), &active, sizeof active) != 0)
        selection.reset();
    // The model is looked up only for a selection that survived. With the selection dropped, both
    // arguments reach the host as null and the region is fitted to the whole component.
    Holder<IReconstruction> model = selection ? activeModel(services) : Holder<IReconstruction>();
    return thenHelp(host, host.postRegionStep(model.get(), selection.get()), kRegionHelpPage);
}

HRESULT setRegionFromClipBox(RegionCommandHost& host)
{
    return thenHelp(host, host.postRegionFromClipBox(), kRegionHelpPage);
}

HRESULT clearRegion(RegionCommandHost& host) { return removeReconstructionBox(AppServices(host.context())); }

HRESULT toggleInfoPanel(RegionCommandHost& host)
{
    // The flag decides the direction. Closing needs neither the services nor the region's scene
    // node, so it is settled before they are looked up.
    if (regionInfoPanelOpen())
        return host.closePanelOfType(kRegionInfoPanelType);
    const AppServices services(host.context());
    Holder<ISceneNode> node;
    if (!services.views || FAILED(findSceneNode(services.views->renderScene(), kRegionBoxPath, node.put())) || !node)
        return E_FAIL;
    Holder<IPanelContentSource> information;
    VM_RETURN_IF_FAILED(host.createRegionInformation(node.get(), information.put()));
    // A success code with no object is still a failure, as the open task takes its content from
    // this object.
    if (!information)
        return E_FAIL;
    Holder<ITask> open;
    VM_RETURN_IF_FAILED(createOpenPanelTaskForObject(open.put(), kRegionInfoPanelType, GUID{}, kRegionInfoPanelFlags,
                                                     information.get(), true, kOpenPanelCreate));
    VM_RETURN_IF_FAILED(submit(services, open.get()));
    // Unlike in thenHelp, the page opens only once the panel's task has been queued; the earlier
    // returns leave it closed.
    openHelp(host, kInfoPanelHelpPage);
    return S_OK;
}

HRESULT defineGroundPlane(RegionCommandHost& host) { return thenHelp(host, host.defineGroundPlane(), kGroundHelpPage); }

// The reset is an undoable command run as a main-queue task, so the ground has not changed yet
// when this returns S_OK.
HRESULT resetGround(RegionCommandHost& host)
{
    const AppServices services(host.context());
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createResetGroundCommand(command.put(), services));
    return submit(services, command.get());
}

HRESULT exportRegion(RegionCommandHost& host)
{
    const AppServices services(host.context());
    // Declared before the dialog that is built on it, so it is destroyed after the dialog.
    PresenterFileBackend backend(host.fileDialogs());
    ExportFileDialog dialog(backend, services);
    dialog.setSaveMode();
    StringHolder title;
    const char16_t* text = loadLocalizedString(kSaveRegionTitle, title, u"Save Reconstruction Region");
    dialog.title = text ? text : u"";
    dialog.defaultName = u"reconstructionRegion";
    dialog.folderValueName = u"exportReconstructionRegionPath";
    dialog.extensionValueName = u"exportReconstructionRegionExtension";
    VM_RETURN_IF_FAILED(dialog.addFileTypeFilter(u"vmbox", u"(vmbox) Reconstruction Region"));
    // A dialog that ends without a choice gives S_FALSE, and no task is made.
    if (!dialog.showFileDialog(false))
        return S_FALSE;
    const std::u16string path = joinFolderAndName(dialog.chosenFolder(), dialog.firstChosenName());
    // A task that cannot be made or queued is not the command's failure:
    // the task itself reports what goes wrong in writing.
    Holder<ITask> task;
    if (services.queues && SUCCEEDED(createRegionExportTask(task.put(), services, path.c_str())))
        (void)services.queues->postProcessingTask(task.get());
    return S_OK;
}

// Why a region file could not be read, in words.
std::u16string importFailureReason(HRESULT hr)
{
    // HRESULT is signed while the labels are unsigned: a failure code has its top bit set and
    // would be negative without the cast.
    switch (static_cast<std::uint32_t>(hr)) {
    case 0x80070002u: // file not found
    case 0x80070003u: // path not found
    // The low parts 0002 and 0003 of the two codes above, under the facility 0x8003 instead of
    // 0x8007. 0x80030005 below pairs with 0x80070005 in the same way.
    case 0x80030002u:
    case 0x80030003u:
        return u"the file does not exist";
    case 0x80070005u: // access denied
    case 0x80030005u:
        return u"the file cannot be opened";
    default:
        break;
    }
    // "0x", eight digits and the terminator take 11 of the 16 characters. E_FAIL, for example,
    // ends the reason with "(error 0x80004005)".
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    std::u16string reason = u"it is not a reconstruction region file (error ";
    // The code is plain ASCII, so widening it character by character is exact.
    for (const char* c = code; *c; ++c)
        reason += static_cast<char16_t>(*c);
    return reason + u")";
}

// Building the text allocates memory, so it runs inside answerOutOfMemory. The result is dropped,
// because importRegion answers S_FALSE whether or not the message could be shown.
void tellImportFailure(const AppServices& services, const std::u16string& path, HRESULT hr)
{
    (void)answerOutOfMemory([&] {
        const std::u16string text = u"The reconstruction region cannot be imported from \"" + path + u"\": " +
                                    importFailureReason(hr) + u".";
        (void)showKindMessageBox(services, text.c_str(), u"Import Reconstruction Region", 0, false, 0, kBoxClose);
        return S_OK;
    });
}

// The file is read at once, within the command; only the replacement of the region is posted as
// work. A bad file is thus reported before anything in the component is touched.
HRESULT importRegion(RegionCommandHost& host)
{
    const AppServices services(host.context());
    PresenterFileBackend backend(host.fileDialogs());
    FilePicker picker(backend);
    VM_RETURN_IF_FAILED(picker.addFileTypeFilter(u"vmbox", u"Reconstruction Region"));
    std::u16string filter;
    VM_RETURN_IF_FAILED(picker.buildFilterString(filter));
    StringHolder title;
    const char16_t* text = loadLocalizedString(kImportRegionTitle, title, u"Import Reconstruction Region");
    if (!picker.showOpenFileDialog(text ? text : u"", filter, u"importReconstructionRegionFolder", 1, false, u"vmbox"))
        return S_FALSE;
    const std::u16string path = joinFolderAndName(picker.chosenFolder(), picker.firstChosenName());
    Holder<IReconstructionRegion> region;
    const HRESULT read = importReconstructionRegion(path.c_str(), region.put());
    // A read that succeeds without giving a region counts as unreadable too. It is reported as
    // E_FAIL, which importFailureReason words as "not a reconstruction region file".
    if (FAILED(read) || !region) {
        // The region stays as it was; the user learns why.
        tellImportFailure(services, path, FAILED(read) ? read : E_FAIL);
        // The user has already been told, so the command does not report a failure as well.
        return S_FALSE;
    }
    Holder<IComponentEntry> entry;
    // Asked for again although the update rule demands a current component, since the entry itself
    // is needed for the replacement.
    if (!services.components || FAILED(services.components->getCurrentComponent(entry.put())) || !entry)
        return E_FAIL;
    return postReplaceReconstructionRegion(services, entry.get(), region.get());
}

// One command: its action and its enable rule (and check mark).
struct RegionCommand {
    std::uint32_t id;
    const char* name;
    // A bare function pointer, so an action keeps no state between calls and gets everything
    // through the host.
    HRESULT (*action)(RegionCommandHost&);
    CommandState (*update)(RegionCommandHost&);
};

// For commands without a check mark: -1 where the rules with a mark give 0 or 1.
CommandState enabledIf(bool enabled) { return CommandState{enabled, -1}; }

CommandState setRegionState(RegionCommandHost& host)
{
    // Disabled only when both are missing. One laser scan without a component counts three inputs,
    // so the button is enabled, yet setRegion still returns S_FALSE until there is a current
    // component.
    if (!currentComponent(host) && host.positionedInputCount() == 0)
        return CommandState{false, 0};
    return CommandState{true, host.isToolActive(u"SetReconstructionRegion") ? 1 : 0};
}

CommandState infoPanelState(RegionCommandHost& host)
{
    // The mark needs the panel open and the "OrthoDirection" tool inactive; while that tool runs,
    // an open panel shows no mark. Enabling depends on the region's scene node alone.
    return CommandState{regionExists(host), regionInfoPanelOpen() && !host.isToolActive(u"OrthoDirection") ? 1 : 0};
}

CommandState groundPlaneState(RegionCommandHost& host)
{
    // The two values are independent: the mark follows the tool even while the command is
    // disabled.
    return CommandState{currentComponent(host), host.isToolActive(u"GroundPosition") ? 1 : 0};
}

// The lambdas capture nothing, which lets them convert to the plain function pointer of `update`.
// A new command needs its id in the header and one row here.
const RegionCommand kCommands[] = {
    {kCommandSetRegion, "ID_MODEL_SET_REGION", setRegion, setRegionState},
    {kCommandSetRegionManually, "ID_MODEL_SET_REGION_MANUALLY", setRegionManually,
     [](RegionCommandHost& host) { return enabledIf(currentComponent(host)); }},
    {kCommandSetRegionAutomatic, "ID_MODEL_SET_REGION_AUTOMATIC", setRegionAutomatically,
     [](RegionCommandHost& host) { return enabledIf(currentComponent(host)); }},
    {kCommandSetRegionClipBox, "ID_MODEL_SET_REGION_CLIPBOX", setRegionFromClipBox,
     [](RegionCommandHost& host) { return enabledIf(clipBoxPresent(host) && currentComponent(host)); }},
    {kCommandClearRegion, "ID_MODEL_SETREGION_CLEAR", clearRegion,
     [](RegionCommandHost& host) { return enabledIf(hasReconstructionBox(AppServices(host.context()))); }},
    {kCommandRegionInfoPanel, "ID_RECONSTRUCTION_REGION_TOOL", toggleInfoPanel, infoPanelState},
    {kCommandDefineGroundPlane, "ID_MODEL_ALIGN_GROUND", defineGroundPlane, groundPlaneState},
    {kCommandResetGround, "ID_RESET_GROUND", resetGround,
     [](RegionCommandHost& host) { return enabledIf(currentComponent(host)); }},
    {kCommandExportRegion, "ID_EXPORT_RECONSTRUCTION_REGION", exportRegion,
     [](RegionCommandHost& host) { return enabledIf(regionExists(host)); }},
    {kCommandImportRegion, "ID_IMPORT_RECONSTRUCTION_REGION", importRegion,
     [](RegionCommandHost& host) { return enabledIf(currentComponent(host)); }},
};

} // namespace

bool regionInfoPanelOpen() { return infoPanelShown; }

// A flag and not a count: the last call wins, however many came before it.
void setRegionInfoPanelOpen(bool open) { infoPanelShown = open; }

// "C:\out" and "a.vmbox" give "C:\out/a.vmbox", and an empty folder gives the bare name. A null
// name adds nothing, but the separator is still appended to a folder that lacks one.
std::u16string joinFolderAndName(const std::u16string& folder, const char16_t* name)
{
    std::u16string path = folder;
    if (!path.empty() && path.back() != u'/' && path.back() != u'\\')
        path += u'/';
    if (name)
        path += name;
    return path;
}

HRESULT registerRegionCommands(CommandRegistry& registry, std::shared_ptr<RegionCommandHost> host)
{
    // The table lives as long as the program, so only the host needs shared ownership.
    return addHostCommands(registry, host, kCommands);
}

} // namespace vm
