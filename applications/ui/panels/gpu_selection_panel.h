// The choice of the CUDA devices the depth maps may use, as a settings
// panel in a modal OK/Cancel panel dialog: one yes/no row per usable
// device (its name; key "gpuId<position>"), ticked by the device's bit of
// "selectedCudaGpuDevices". OK writes a fresh mask of the ticked devices;
// Cancel changes nothing. Without a usable device a box says so and no
// dialog opens.
//
// Threads: the main thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/settings/gpu_selection.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include "applications/ui/panels/panel_dialog_layout.h"

#include <cstdint>
#include <string>

namespace vm {

// The dialog's texts; its template (OK and Cancel) and panel flags are the
// panel dialog's.
inline constexpr std::uint32_t kGpuSelectionTitleId = 10023;
inline constexpr std::uint32_t kGpuSelectionHeadingId = 10024;
inline constexpr std::uint32_t kGpuSelectionDescriptionId = 10025;
// The box shown when no device can be chosen.
inline constexpr std::uint32_t kNoCudaDeviceCaptionId = 6072;
inline constexpr std::uint32_t kNoCudaDeviceTextId = 6073;
inline constexpr std::uint32_t kNoCudaDeviceBoxHeight = 240;
// Row ids of the device rows: the first, then one per position.
inline constexpr std::uint32_t kGpuRowIdBase = 35184;

// A modal panel dialog as the commands that run one see it. The texts are
// translated already; the description also names the dialog's remembered
// place. The source is borrowed for the call.
struct PanelDialogRequest {
    std::uint32_t templateId = kPanelDialogTemplateOkCancel;
    const char16_t* title = nullptr;
    const char16_t* heading = nullptr;
    const char16_t* description = nullptr;
    IPanelContentSource* source = nullptr;
    std::uint32_t flags = kPanelDialogPanelFlags;
};

// The three texts of a panel dialog loaded by their string ids, kept for
// as long as the requests made from them.
class PanelDialogTexts {
public:
    PanelDialogTexts(std::uint32_t titleId, std::uint32_t headingId, std::uint32_t descriptionId);
    // The OK/Cancel request over `source` with these texts.
    PanelDialogRequest request(IPanelContentSource* source) const;

private:
    StringHolder title_;
    StringHolder heading_;
    StringHolder description_;
};

class PanelDialogRunner {
public:
    // S_OK when the dialog ended with OK, S_FALSE when cancelled; a failure
    // to set up its content is returned (the dialog closed).
    virtual HRESULT run(const PanelDialogRequest& request) = 0;

protected:
    ~PanelDialogRunner() = default;
};

// The panel's content and its owner in one: the device rows over a value
// store of their ticks. Its listener does nothing with the panel's edits.
class GpuSelectionPanel final : public ComObject<GpuSelectionPanel, IPanelContentSource, IPanelListener> {
public:
    // The usable devices ticked from `settings` (may be null: all ticked).
    // buildGpuDeviceChoice's result: S_FALSE, no rows, when no device is
    // usable; a failed device query and more than 32 devices fail.
    HRESULT build(IPropertySet* settings);
    // The mask of the ticked listed devices into `settings`.
    HRESULT save(IPropertySet* settings) const { return saveGpuDeviceChoice(choice_, settings); }
    const GpuDeviceChoice& choice() const { return choice_; }

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override { return choice_.values.copyTo(out); }
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override { return &table_; }

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t* /*key*/, std::uint32_t /*rowId*/) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    // Row texts, kept for the rows that point into them.
    struct RowTexts {
        std::u16string label;
        std::u16string key;
    };

    GpuDeviceChoice choice_;
    RowTexts texts_[kGpuListMaximum];
    SettingsRow rows_[kGpuListMaximum];
    SettingsRowTable table_;
};

// A panel built from `settings` with one reference in `out`; the build's
// result (S_FALSE and no panel when no device is usable). E_POINTER for a
// null out.
HRESULT createGpuSelectionPanel(GpuSelectionPanel** out, IPropertySet* settings);

// The command that chooses the devices: the panel dialog over the per-user
// settings, saved on OK. Without a usable device (or when the devices
// cannot be listed) the box 6073/6072 and no dialog; the build's result
// then (S_FALSE for no device). E_UNEXPECTED without the settings stores.
HRESULT runGpuSelection(const AppServices& services, PanelDialogRunner& dialog);

} // namespace vm
