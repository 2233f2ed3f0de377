// The "Exporter settings" page of the descriptor exports: what the chosen
// format and the component leave the user to set before the run. The page
// writes the facts of the export into the per-user store ("calexFileName",
// "calexFileFormat", whether disabled cameras or undistorted images are in
// play, ...), reads the format's own parameters and hint from its body,
// gives the panel dialog its row table, answers the rows the table leaves
// to run time (the parameters under "calexHasCustomProps", the image rows'
// lists) and, after the dialog, hands the parameters' values, typed by
// each parameter's type, to the run.
//
// A parameter's variable is the per-user key its row writes. Descriptors
// come from outside, so a variable that names a program setting (a key
// with a central default, or a protected one) is refused like any other
// bad parameter: the settings step fails with E_UNEXPECTED and says which.
//
// The undistorted-image rows (image and pixel format lists, the layer) are
// answered by the image rows object handed in through ExporterImageRows;
// without it those lists stay empty.
//
// Main thread only. The page lives for one command.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/exports/descriptor_export.h"
#include "applications/app/exports/export_format_list.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

inline constexpr std::uint32_t kExporterSettingsDescription = 10035; // "Exporter settings"
// The row ids of the format's parameters: the parameter's index or-ed in.
inline constexpr std::uint32_t kCustomParameterRowBase = 0xF00000;
inline constexpr std::uint32_t kMaxCustomParameterText = 511;
// The hint box before the dialog.
inline constexpr std::uint32_t kExportHintBoxHeight = 240;
// The dialog's option flag of the control-point and registration kinds.
inline constexpr std::uint32_t kExporterSaveLoadOption = 64;
// The progress ids of the kinds that always show the dialog.
inline constexpr std::uint32_t kControlPointExportProgress = 20569;
inline constexpr std::uint32_t kRegistrationExportProgress = 20576;

// The image rows of undistorted images and the layer choice, as the page
// reaches them: set up over the store for the exported cameras, then
// handed every panel event (row queries 0x6000, changes 0x5500) and every
// changed key. Empty functions do nothing.
struct ExporterImageRows {
    std::function<HRESULT(IPropertySet* store, IComponent* component, ISfmPipeline* inputs, ICameraSet* selection,
                          bool undistort)>
        init;
    std::function<HRESULT(std::uint32_t code, void* data)> onEvent;
    std::function<void(const char16_t* key)> onSettingChanged;
};

// The recently used output coordinate systems, for a row of
// "CoordinateSystemOutputTag": filling its list, and moving the system
// held under "CoordinateSystemOutput" to the head of the list.
struct ExporterCoordinateSystems {
    std::function<HRESULT(IComboFiller* filler)> fill;
    std::function<void()> pushCurrent;
};

// One parameter row's texts, which its row points into.
struct CustomParameterTexts {
    std::u16string label;
    std::u16string key;
    std::u16string defaultValue;
    std::u16string hint;
    bool hasDefault = false;
    bool hasHint = false;
};

// The parameter's row: label (the localised nameStrId when not 0, else the
// name), key = the variable, row id = index | 0xF00000, type by the type
// text ("bool" 4, "int" 0 with its limits truncated toward zero, "float" 3
// with its limits, "string" 5, "color" 6, "file" 7, "folder" 8; any other
// text an integer row without limits), default and hint when given.
// E_UNEXPECTED, with `failure` saying why, for a missing or over-long
// label, variable or hint, a variable naming a program setting, or an
// over-long default.
HRESULT makeCustomParameterRow(const FormatParameter& parameter, std::uint32_t index, CustomParameterTexts& texts,
                               SettingsRow& row, std::u16string* failure);

class ExporterSettingsPage final : public ComObject<ExporterSettingsPage, IPanelContentSource, IPanelListener> {
public:
    ExporterSettingsPage(const AppServices& services, ExporterImageRows imageRows = {},
                         ExporterCoordinateSystems coordinateSystems = {});

    // The settings step of the window's export (see ExportSettingsStep):
    // the facts written, the format's parameters read, the hint asked
    // (No: S_FALSE), then the dialog when the format or the kind needs
    // one (Cancel: S_FALSE). `format` is modified in place (undistortImages
    // takes in the two undistortion requirements).
    HRESULT prepare(const ExportSettingsRequest& request, ExportFormat& format, PanelDialogRunner& dialogs);

    // The parameters and the hint of the format's body; the first bad
    // parameter fails and leaves no rows.
    HRESULT readCustomParameters(const ExportFormat& format);
    // A new set of the parameters' values from the store, typed by the
    // row: null (S_OK) without parameters.
    HRESULT collectCustomParameterValues(IPropertySet** out);

    std::uint32_t customRowCount() const { return customCount_; }
    const SettingsRow& customRow(std::uint32_t n) const { return customRows_[n]; }
    const std::u16string& hintText() const { return hintText_; }
    std::uint32_t hintStringId() const { return hintId_; }
    // "calexFileFormat" changed while the dialog was open.
    bool formatChanged() const { return formatChanged_; }
    // What the last failure said (empty when nothing did).
    const std::u16string& failure() const { return failure_; }

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override;
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override;

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

    // The page's reactions, by name.
    HRESULT onExportPageEvent(std::uint32_t code, void* data, bool* handled);
    void onExportSettingChanged(const char16_t* key);

private:
    HRESULT writeExportFacts(const ExportSettingsRequest& request, ExportFormat& format, bool& hasDisabled);
    HRESULT askHint(ExportKind kind);
    HRESULT showDialog(ExportKind kind, PanelDialogRunner& dialogs);

    AppServices services_;
    ExporterImageRows imageRows_;
    ExporterCoordinateSystems coordinateSystems_;
    CustomParameterTexts customTexts_[kMaxFormatParameters];
    SettingsRow customRows_[kMaxFormatParameters];
    std::uint32_t customCount_ = 0;
    SettingsRowTable customTable_;
    std::u16string hintText_;
    std::uint32_t hintId_ = 0;
    bool formatChanged_ = false;
    std::u16string failure_;
};

// The window's settings step over a page made for the call.
class ExporterSettingsStep final : public ExportSettingsStep {
public:
    ExporterSettingsStep(const AppServices& services, PanelDialogRunner& dialogs, ExporterImageRows imageRows = {},
                         ExporterCoordinateSystems coordinateSystems = {})
        : services_(services), dialogs_(dialogs), imageRows_(std::move(imageRows)),
          coordinateSystems_(std::move(coordinateSystems))
    {
    }
    // prepare, then the custom values; a format changed in the dialog is
    // found again by its "calexFileFormat" text.
    HRESULT run(const ExportSettingsRequest& request, ExportSettingsOutcome& outcome) override;

private:
    AppServices services_;
    PanelDialogRunner& dialogs_;
    ExporterImageRows imageRows_;
    ExporterCoordinateSystems coordinateSystems_;
};

// The page's row table (shared by every page).
const SettingsRowTable& exporterSettingsRowTable();
// The rows of the undistorted camera images alone (layer, formats, naming,
// folder, fit and resolution), for other export pages that write them.
const SettingsRowTable& undistortedImageRowTable();

} // namespace vm
