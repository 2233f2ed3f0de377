/*
 * Binds each model command's number and name to an action and an update rule, in one table that
 * registerModelCommands() hands to the registry. Most actions pass straight to the host, some
 * after posting a help page. The tool commands share toggleToolPanel(), which closes an open panel
 * or has the tool's factory create the tool, its settings and its rows and posts a task to open
 * them. The update rules read the state afresh from the host's context and the factories, so
 * nothing here stores whether a command is enabled or checked.
 */
#include "applications/ui/panels/model_commands.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/application_context.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/command_predicates.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/region_commands.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace vm {

namespace {

// Used by the full colouring and by the texturing command; the draft has a page of its own.
constexpr char16_t kColourHelpPage[] = u"./tutorials/quickstart_8_colorizeModel.htm";
constexpr char16_t kDraftColourHelpPage[] = u"./tutorials/draftalign.htm";
constexpr char16_t kFilterHelpPage[] = u"./tools/filter.htm";
constexpr char16_t kOrthoHelpPage[] = u"./tutorials/orthophoto.htm";
constexpr char16_t kSettingsHelpPage[] = u"./appbasics/modelsettings.htm";
// The name asked of the host for the check mark of the ortho command, which follows an active tool
// and not an open panel.
constexpr char16_t kOrthoToolName[] = u"OrthoDirection";

using HostPtr = std::shared_ptr<ModelCommandHost>;

// `rows` all zero: the tool's own rows, whatever their identity; no help
// page: none opens.
struct ToolPanel {
    std::int32_t type;
    GUID rows;
    std::uint32_t flags;
    const char16_t* helpPage;
};

// In ModelTool order.
constexpr ToolPanel kToolPanels[] = {
    {kUnwrapToolPanelType, kUnwrapToolRows, kModelToolPanelFlags, u"./tools/unwrap.htm"},
    {kSimplifyToolPanelType, kSimplifyToolRows, kModelToolPanelFlags, u"./tools/simplify.htm"},
    {kSmoothingToolPanelType, kSmoothingToolRows, kModelToolPanelFlags, u"./tools/smoothing.htm"},
    {kPostProcessToolPanelType, kPostProcessToolRows, kModelToolPanelFlags, u"./tools/simplify.htm"},
    {kAdvancedSelectionToolPanelType, kAdvancedSelectionToolRows, kAdvancedSelectionPanelFlags,
     u"./appbasics/reconselection.htm"},
    {kCloseHolesToolPanelType, kCloseHolesToolRows, kModelToolPanelFlags, u"./tools/closeholes.htm"},
    {kDetectMarkersToolPanelType, GUID{}, kModelToolPanelFlags, nullptr},
};
// DetectMarkers is 6, so seven rows are needed. The check counts rows but does not see their
// order, and it relies on DetectMarkers staying the last enumerator.
static_assert(std::size(kToolPanels) == static_cast<std::size_t>(ModelTool::DetectMarkers) + 1);

// No range check: the tool must be one of the enumerators, as its value is the index.
const ToolPanel& toolPanel(ModelTool tool) { return kToolPanels[static_cast<std::size_t>(tool)]; }

// Help never fails a command: a missing page or host is passed over, and the result of posting is
// dropped.
void openHelp(ModelCommandHost& host, const char16_t* page)
{
    if (!page)
        return;
    if (std::shared_ptr<HelpPageHost> help = host.helpPages())
        (void)postHelpPage(help, page);
}

// The help page first; the action's result is the command's.
HRESULT helpThen(ModelCommandHost& host, const char16_t* page, HRESULT (*action)(ModelCommandHost&))
{
    // Posted before the action runs, so the page is requested even when the action then fails.
    // toggleToolPanel() and reconstructionSettings() do it the other way round.
    openHelp(host, page);
    return action(host);
}

bool sameId(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The rule for work on an existing model: there must be an active item and no processing in the
// way.
bool modelFree(ModelCommandHost& host) { return hasActiveItem(host.context()) && processingFree(host.context()); }

// Asks for a current component instead of an active item, so a model can be calculated where none
// is active yet.
bool calculationAllowed(ModelCommandHost& host)
{
    return processingFree(host.context()) && hasCurrentComponent(host.context());
}

// The current model selection names the active item.
bool selectionOfActiveItem(ModelCommandHost& host)
{
    const AppServices services(host.context());
    GUID active{};
    // A zero id counts as no active item. Without this test, a selection whose scope is also zero
    // would compare equal and enable the filter.
    if (!services.components || FAILED(services.components->getActiveItemId(&active)) || sameId(active, GUID{}))
        return false;
    Holder<ISelectionSet> selection;
    // A selection left over from another model has a different scope and is turned down, although
    // it exists.
    return SUCCEEDED(host.getSelectedModelSelection(selection.put())) && selection &&
           sameId(selection->scope(), active);
}

bool toolPanelOpen(ModelCommandHost& host, ModelTool tool)
{
    // A tool without a factory reads as closed, so its command is shown unchecked; running it
    // gives E_NOTIMPL.
    ModelToolFactory* factory = host.modelTool(tool);
    return factory && factory->panelOpen();
}

// Closes the tool's open panel; otherwise creates the tool and opens its
// panel with the tool as the owner, then its help page.
HRESULT toggleToolPanel(ModelCommandHost& host, ModelTool tool)
{
    const ToolPanel& panel = toolPanel(tool);
    ModelToolFactory* factory = host.modelTool(tool);
    if (!factory)
        return E_NOTIMPL;
    // Decided before anything is created, so closing makes no tool object and opens no help page.
    if (factory->panelOpen())
        return host.closePanelOfType(panel.type);
    Holder<IPanelListener> owner;
    VM_RETURN_IF_FAILED(factory->createTool(owner.put()));
    // Success with a null object is treated as a failure, here and for the settings below, so the
    // task is never created with either missing.
    if (!owner)
        return E_FAIL;
    Holder<IPropertySet> settings;
    VM_RETURN_IF_FAILED(factory->getToolSettings(owner.get(), settings.put()));
    if (!settings)
        return E_FAIL;
    const SettingsRowTable* rows = factory->toolRows();
    // The rows must carry the identity listed for the tool: the simplify tool, for example, has to
    // bring kSimplifyToolRows. The marker tool lists a zero identity, which skips the comparison,
    // but its rows must still exist.
    if (!rows || (!sameId(panel.rows, GUID{}) && !sameId(rows->identity, panel.rows)))
        return E_UNEXPECTED;
    const AppServices services(host.context());
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<ITask> open;
    VM_RETURN_IF_FAILED(
        createOpenPanelTask(open.put(), panel.type, GUID{}, panel.flags, rows, settings.get(), owner.get()));
    // The panel is opened by a task on the main queue, so S_OK says that the task was accepted.
    // The help page follows only then.
    VM_RETURN_IF_FAILED(services.queues->postMainTask(open.get()));
    openHelp(host, panel.helpPage);
    return S_OK;
}

HRESULT orthoProjection(ModelCommandHost& host)
{
    // The region info panel is closed before the ortho tool starts; a failed close does not stop
    // the command.
    if (regionInfoPanelOpen())
        (void)host.closePanelOfType(kRegionInfoPanelType);
    openHelp(host, kOrthoHelpPage);
    return host.startOrthoProjection();
}

HRESULT reconstructionSettings(ModelCommandHost& host)
{
    const AppServices services(host.context());
    IPropertySet* appConfig = services.settings ? services.settings->userSettings() : nullptr;
    if (!appConfig)
        return E_UNEXPECTED;
    // Written before the panel is opened over the same per-user store, so the panel finds the
    // coordinate system already there. A failure here leaves the panel unopened.
    VM_RETURN_IF_FAILED(host.setModelToolCoordinateSystem(appConfig));
    VM_RETURN_IF_FAILED(host.openReconstructionSettings());
    openHelp(host, kSettingsHelpPage);
    return S_OK;
}

// One command: its action and its enable rule (and check mark); no rule:
// always enabled.
struct ModelCommand {
    std::uint32_t id;
    const char* name;
    // Plain function pointers, so the lambdas in the table cannot capture; whatever they need has
    // to come through the host.
    HRESULT (*action)(ModelCommandHost&);
    CommandState (*update)(ModelCommandHost&);
};

CommandState whenCalculationAllowed(ModelCommandHost& host) { return CommandState{calculationAllowed(host), -1}; }

CommandState whenModelFree(ModelCommandHost& host) { return CommandState{modelFree(host), -1}; }

// The tool is a template argument because the table's function pointers take only the host, so
// each tool gets a function of its own. An open panel stays checked even while processing disables
// the command.
template <ModelTool tool>
CommandState toolState(ModelCommandHost& host)
{
    return CommandState{modelFree(host), toolPanelOpen(host, tool) ? 1 : 0};
}

// Always enabled; checked while the panel is open.
template <ModelTool tool>
CommandState openToolState(ModelCommandHost& host)
{
    // Leaves out modelFree(), so this tool can be opened without an active model and while
    // processing runs.
    return CommandState{true, toolPanelOpen(host, tool) ? 1 : 0};
}

// Gives toggleToolPanel() the signature of the action field, with the tool fixed at compile time.
template <ModelTool tool>
HRESULT toolAction(ModelCommandHost& host)
{
    return toggleToolPanel(host, tool);
}

// A new command needs one row here and its number in the header. The update field may be null, as
// for the model settings; the action is given in every row.
const ModelCommand kCommands[] = {
    {kCommandPreviewModel, "ID_CALCULATE_MODEL_PREVIEW",
     [](ModelCommandHost& host) { return host.calculateModel(ModelDetail::Preview); }, whenCalculationAllowed},
    {kCommandNormalModel, "ID_CALCULATE_MODEL",
     [](ModelCommandHost& host) { return host.calculateModel(ModelDetail::Normal); }, whenCalculationAllowed},
    {kCommandHighDetailModel, "ID_CALCULATE_MODEL_HIGH",
     [](ModelCommandHost& host) { return host.calculateModel(ModelDetail::High); }, whenCalculationAllowed},
    {kCommandColourModel, "ID_MVS_COLOR_MODEL",
     [](ModelCommandHost& host) {
         // The inner lambda has its own host parameter, since helpThen() also takes a plain
         // function pointer and passes the host on.
         return helpThen(host, kColourHelpPage, [](ModelCommandHost& h) { return h.colourModel(false); });
     },
     whenModelFree},
    {kCommandDraftColourModel, "ID_MVS_COLOR_MODEL_PREVIEW",
     [](ModelCommandHost& host) {
         return helpThen(host, kDraftColourHelpPage, [](ModelCommandHost& h) { return h.colourModel(true); });
     },
     whenModelFree},
    {kCommandTextureModel, "ID_GENERATE_TEXTURE",
     [](ModelCommandHost& host) {
         return helpThen(host, kColourHelpPage, [](ModelCommandHost& h) { return h.textureModel(); });
     },
     whenModelFree},
    {kCommandUnwrapTool, "ID_UNWRAP_TOOL", toolAction<ModelTool::Unwrap>, toolState<ModelTool::Unwrap>},
    {kCommandSimplifyTool, "ID_MVS_SIMPLIFY_TOOL", toolAction<ModelTool::Simplify>, toolState<ModelTool::Simplify>},
    {kCommandSmoothingTool, "ID_MVS_SMOOTHING_TOOL", toolAction<ModelTool::Smoothing>, toolState<ModelTool::Smoothing>},
    {kCommandFilterSelection, "ID_MVS_FILTERING_TOOL",
     [](ModelCommandHost& host) {
         return helpThen(host, kFilterHelpPage, [](ModelCommandHost& h) { return h.postFilterSelection(); });
     },
     [](ModelCommandHost& host) {
         // Needs more than a free model: the selection to filter must belong to the active one.
         // The second value is fixed at 0, as no panel or tool state stands behind this command.
         return CommandState{modelFree(host) && selectionOfActiveItem(host), 0};
     }},
    {kCommandCheckIntegrity, "ID_CHECK_MODEL_INTEGRITY_TOOL",
     [](ModelCommandHost& host) { return host.postIntegrityCheck(); }, whenModelFree},
    {kCommandOrthoProjection, "ID_MVS_ORTHO_PROJECTION", orthoProjection,
     [](ModelCommandHost& host) {
         // Checked while the host reports the tool active, whether or not the command is enabled.
         return CommandState{modelFree(host), host.isToolActive(kOrthoToolName) ? 1 : 0};
     }},
    {kCommandModelSettings, "ID_MODEL_SETTINGS", reconstructionSettings, nullptr},
    {kCommandPostProcessTool, "ID_MODEL_POST_PROCESS_TOOL", toolAction<ModelTool::PostProcess>,
     toolState<ModelTool::PostProcess>},
    {kCommandAdvancedSelectionTool, "ID_SELECT_VERTICES_BY_TRIANGLE_PROPERTIES",
     toolAction<ModelTool::AdvancedSelection>, toolState<ModelTool::AdvancedSelection>},
    {kCommandCloseHolesTool, "ID_CLOSE_MODEL_HOLES", toolAction<ModelTool::CloseHoles>,
     toolState<ModelTool::CloseHoles>},
    {kCommandDetectMarkersTool, "ID_DETECT_MARKERS", toolAction<ModelTool::DetectMarkers>,
     openToolState<ModelTool::DetectMarkers>},
    {kCommandCheckTopology, "ID_CHECK_MODEL_TOPOLOGY", [](ModelCommandHost& host) { return host.checkTopology(); },
     whenModelFree},
    {kCommandCleanModel, "ID_CLEAN_MODEL", [](ModelCommandHost& host) { return host.cleanModel(); }, whenModelFree},
    {kCommandDuplicateModel, "ID_DUPLICATE_MODEL", [](ModelCommandHost& host) { return host.duplicateModel(); },
     whenModelFree},
    {kCommandColourNormalization, "ID_IMAGES_COLOR_NORMALIZATION",
     [](ModelCommandHost& host) { return host.postColourNormalization(); },
     [](ModelCommandHost& host) {
         // Needs just a current component; neither an active model nor idle processing is asked
         // for, so it can be enabled while other work runs.
         return CommandState{hasCurrentComponent(host.context()), -1};
     }},
};

} // namespace

HRESULT registerModelCommands(CommandRegistry& registry, std::shared_ptr<ModelCommandHost> host)
{
    // The table has static storage, so its names and function pointers stay valid after this call
    // returns.
    return addHostCommands(registry, host, kCommands);
}

} // namespace vm
