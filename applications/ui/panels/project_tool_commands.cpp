/*
 * Defines the project tool commands as a table of id, name, action and optional update rule, and
 * registers it with one shared host. The actions collect what the host needs, such as the
 * selection or a chosen settings file, and leave the work to it. A selection that cannot be had
 * travels as a null set, which the host takes as all points.
 */
#include "applications/ui/panels/project_tool_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/command_predicates.h"
#include "applications/ui/panels/file_picker.h"
#include "applications/ui/panels/presenter_file_backend.h"
#include "applications/ui/panels/region_commands.h"

namespace vm {

namespace {

constexpr char16_t kSuggestHelpPage[] = u"./tools/controlpoints.htm#SuggestCP";

using Host = ProjectToolCommandHost;

HRESULT importSettings(Host& host)
{
    // Any answer but the one to go on ends in S_FALSE, as does a dialog that yields no file, so
    // declining does not count as a failure.
    if (host.askBeforeSettingsImport() != kImportSettingsGoOn)
        return S_FALSE;
    PresenterFileBackend backend(host.fileDialogs());
    FilePicker picker(backend);
    VM_RETURN_IF_FAILED(picker.addFileTypeFilter(u"vmconfig", u"Global Settings Files"));
    std::u16string filter;
    VM_RETURN_IF_FAILED(picker.buildFilterString(filter));
    StringHolder title;
    const char16_t* text = loadLocalizedString(kImportSettingsTitle, title, u"Import Global Settings");
    if (!picker.showOpenFileDialog(text ? text : u"", filter, u"importGlobalConfigPath", 1, false, u"vmconfig"))
        return S_FALSE;
    return host.importSettingsFile(joinFolderAndName(picker.chosenFolder(), picker.firstChosenName()));
}

// The selected points, or null for all of them.
Holder<IControlPointSet> selectedPoints(Host& host)
{
    Holder<IControlPointSet> points;
    // The reset drops anything a failed call may have left in the holder, so a failure reliably
    // means null.
    if (FAILED(host.getSelectedPoints(points.put())))
        points.reset();
    return points;
}

HRESULT suggest(Host& host)
{
    // Help is optional: without a help host, or when posting fails, the suggestion still runs.
    if (std::shared_ptr<HelpPageHost> help = host.helpPages())
        (void)postHelpPage(help, kSuggestHelpPage);
    // The temporary holder lives until the call returns, so the raw pointer is valid only for that
    // long unless the host takes its own reference.
    return host.suggestForPoints(selectedPoints(host).get());
}

HRESULT clearSuggestions(Host& host)
{
    Holder<IMeasurementSet> measurements;
    // Selected measurements go before points: with three selected, only their suggestions are
    // cleared. A failure, a null set or an empty one falls through to the selected points, and
    // without those to all points.
    if (SUCCEEDED(host.getSelectedMeasurements(measurements.put())) && measurements && measurements->count())
        return host.clearSuggestionsOf(measurements.get());
    return host.clearSuggestionsOfPoints(selectedPoints(host).get());
}

// The actions and rules are plain function pointers, so a lambda in the table cannot capture;
// whatever it needs must come from the host. A null `update` means the command has no rule.
struct ProjectToolCommand {
    std::uint32_t id;
    const char* name;
    HRESULT (*action)(Host&);
    CommandState (*update)(Host&);
};

CommandState whenPointsExist(Host& host) { return CommandState{host.controlPointCount() > 0, -1}; }

CommandState whenGpsInputs(Host& host) { return CommandState{host.gpsInputCount() > 0, -1}; }

const ProjectToolCommand kCommands[] = {
    {kCommandImportGlobalSettings, "ID_IMPORT_GLOBAL_SETTINGS", importSettings, nullptr},
    {kCommandExportReport, "ID_EXPORT_REPORT", [](Host& host) { return host.exportReport(); },
     [](Host& host) {
         return CommandState{hasCurrentComponent(host.context()) && processingFree(host.context()), -1};
     }},
    {kCommandSuggestPoints, "ID_SUGGEST_CP_MEASUREMENTS", suggest,
     [](Host& host) {
         // The order matters: the host is asked about a reconstruction only once there is a
         // current component.
         return CommandState{
             hasCurrentComponent(host.context()) && host.hasReconstruction() && host.controlPointCount() > 0, -1};
     }},
    {kCommandClearSuggestedPoints, "ID_CLEAR_SUGGESTED_CP_MEASUREMENTS", clearSuggestions, whenPointsExist},
    {kCommandResetSuggestedPoints, "ID_RESET_SUGGESTED_CP_MEASUREMENTS",
     [](Host& host) { return host.resetSuggestionsOfPoints(selectedPoints(host).get()); }, whenPointsExist},
    {kCommandGpsRegionNorthSouth, "ID_GPS_AUTO_BOX_NORTH_SOUTH", [](Host& host) { return host.regionFromGps(false); },
     whenGpsInputs},
    {kCommandGpsRegionBestFitting, "ID_GPS_AUTO_BOX_BEST_FITTING", [](Host& host) { return host.regionFromGps(true); },
     whenGpsInputs},
};

} // namespace

HRESULT registerProjectToolCommands(CommandRegistry& registry, std::shared_ptr<ProjectToolCommandHost> host)
{
    return addHostCommands(registry, host, kCommands);
}

} // namespace vm
