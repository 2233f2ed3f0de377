// The window's "Metadata (XMP)" export: the settings dialog over the
// application's settings, its six rows, and the camera-mode rule that
// follows a change of the mode row; the rest of the command (the image
// list, the selection, the question and the job) is the export's own.
//
// The dialog runs through a PanelDialogRunner. User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/panels/export_commands.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"
#include "platform/hresult.h"

namespace vm {

inline constexpr char16_t kXmpExportDialogTitle[] = u"XMP metadata export";
inline constexpr char16_t kXmpExportDialogText[] =
    u"Click OK to export alignment to XMP metadata format.\nXMP files inherit names of images and are stored in same "
    u"folders.";
inline constexpr char16_t kXmpExportPanelName[] = u"Export settings";

// The dialog's rows over the application's settings, in this order:
// "xmpCamera" (the camera export mode, four choices), "xmpMerge",
// "xmpRig", "xmpCalibGroups", "xmpFlags" and "xmpExGps".
const SettingsRowTable& xmpExportRowGroup();

// The settings-changed event (0x5500) for `key` of the application's
// settings, sent now: the store's own reaction, the listeners newest
// first, the notification centre, the main frame and the status window.
// E_INVALIDARG without the events, the settings stores or a key.
HRESULT notifySettingChanged(const AppServices& services, const char16_t* key);

// What the dialog's settings panel is given: the application's settings
// and the six rows; a changed row goes to the camera-mode rule, which
// announces each key it sets through notifySettingChanged.
class XmpExportSettingsSource final : public ComObject<XmpExportSettingsSource, IPanelContentSource, IPanelListener> {
public:
    // E_INVALIDARG without the settings stores, the events or a settings
    // store.
    HRESULT init(const AppServices& services);

    // The camera-mode rule for a changed key (only "xmpCamera" acts).
    HRESULT applyXmpCameraMode(const char16_t* key);

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override { return copyPanelSettings(store_.get(), out); }
    HRESULT getPanelSink(IPanelListener** out) override { return copyPanelSink(this, out); }
    const SettingsRowTable* getPanelRowTable() override { return &xmpExportRowGroup(); }

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t, void*, bool*) override { return S_OK; }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }

private:
    AppServices services_;
    Holder<IPropertySet> store_;
};

// The command: the camera mode applied once, the dialog "XMP metadata
// export" with its panel "Export settings" (anything but OK ends the
// command with nothing exported, S_FALSE), then the export's own steps.
// The dialog's failure to show is returned.
HRESULT exportXmpMetadataWithDialog(const AppServices& services, PanelDialogRunner& dialogs);
// The same with the host's panel dialogs: the ribbon's ID_EXPORT_XMP.
HRESULT exportXmpCommand(ExportCommandHost& host);

} // namespace vm
