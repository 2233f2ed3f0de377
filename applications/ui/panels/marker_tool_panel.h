// The marker detection tool in the settings stack: its rows as a settings
// row table headed by the tool's own identity, a panel owner over the tool
// (the detect and generate buttons start its actions; the panel's close
// request closes the panel), and the factory the model commands toggle
// the panel through. The panel counts as open while a tool lives, that
// is while a panel holds its owner.
//
// User-interface thread only.
#pragma once

#include "applications/app/jobs/markers/marker_detection_tool.h"
#include "applications/ui/panels/model_commands.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vm {

class IFileDialogPresenter;

// The tool's rows, converted once; null when a row has a kind the table
// cannot show.
const SettingsRowTable* markerDetectionRowTable();

// Converts a descriptor (groups and choice lists included) into tables
// kept in `storage`, which must outlive them. E_UNEXPECTED for a row kind
// without a settings row type.
class PanelRowStorage {
public:
    // Deques keep every table and row list where it was made.
    std::deque<std::vector<SettingsRow>> rows;
    std::deque<SettingsRowTable> tables;
};
HRESULT convertPanelDescriptor(const ToolPanelDescriptor& panel, PanelRowStorage& storage,
                               const SettingsRowTable** out);

// Asks for the file of the generated sheets with a Save dialog titled
// "Choose file for generated markers" (one type, PNG; proposed name
// "markers"; the folder and the type remembered under
// "exportGenerateMarkersPath" and "exportGenerateMarkersExtension"). The
// path is the chosen folder, with its separator, then the name. Null
// presenter: the generator does nothing.
std::function<bool(std::u16string&)> markerSheetPathChooser(IFileDialogPresenter* files, AppServices services);

class MarkerDetectionToolFactory final : public ModelToolFactory {
public:
    struct Setup {
        // Where the generated sheets go; false for a cancel. May be empty
        // (the generator then does nothing).
        std::function<bool(std::u16string&)> chooseSheetPath;
        // The close-panel command for a panel type.
        std::function<HRESULT(std::int32_t)> closePanel;
    };

    // `context` is borrowed and outlives the factory.
    MarkerDetectionToolFactory(ApplicationContext& context, Setup setup);

    bool panelOpen() override;
    // A tool over the per-user settings store.
    HRESULT createTool(IPanelListener** out) override;
    HRESULT getToolSettings(IPanelListener* tool, IPropertySet** out) override;
    const SettingsRowTable* toolRows() override { return markerDetectionRowTable(); }

private:
    ApplicationContext& context_;
    Setup setup_;
};

} // namespace vm
