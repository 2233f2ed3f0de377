// The Batch Process command: a modal OK/Cancel panel dialog over the
// per-user settings with the batch's rows, then, on OK, the batch task on
// the processing queue. With components the rows are the model's detail,
// colouring and texturing; without, "Align" and the group "Model" holding
// those three. The rows edit the settings directly, so a value changed
// before Cancel stays changed, as in every panel dialog; Cancel runs
// nothing.
//
// Threads: the main thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>

namespace vm {

// The dialog's texts.
inline constexpr std::uint32_t kBatchProcessTitleId = 10020;
inline constexpr std::uint32_t kBatchProcessHeadingId = 10021;
inline constexpr std::uint32_t kBatchProcessDescriptionId = 10022;

// The rows with components present, and without.
const SettingsRowTable* batchProcessRowTable(bool componentsPresent);

// The dialog's content and its owner in one: the per-user settings with
// the rows the component flag chooses. Its listener takes no edits of its
// own and answers every question of the panel with "no".
class BatchSettingsPanel final : public ComObject<BatchSettingsPanel, IPanelContentSource, IPanelListener> {
public:
    HRESULT init(IPropertySet* settings, bool componentsPresent);

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override { return copyPanelSettings(settings_.get(), out); }
    HRESULT getPanelSink(IPanelListener** out) override { return copyPanelSink(this, out); }
    const SettingsRowTable* getPanelRowTable() override { return batchProcessRowTable(componentsPresent_); }

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t* /*key*/, std::uint32_t /*rowId*/) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    friend class ComObject<BatchSettingsPanel, IPanelContentSource, IPanelListener>;
    ~BatchSettingsPanel() override = default;

    Holder<IPropertySet> settings_;
    bool componentsPresent_ = false;
};

// The command: whether the project has a component, read before the
// dialog opens; the dialog; on OK the batch task posted with that flag
// (its result); S_FALSE after Cancel. E_FAIL without the per-user
// settings.
HRESULT startBatchProcess(const AppServices& services, PanelDialogRunner& dialog);

} // namespace vm
