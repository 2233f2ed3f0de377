// The unwrap tool and the advanced triangle selection in the settings
// stack: their row tables, headed by the panels' identities, the panel
// owners over the controllers of app/tools (the owner hands the panel's
// edits and events to its controller, and a close request closes the
// panel), and the factories the model commands toggle the panels
// through. A panel counts as open while its controller lives.
//
// User-interface thread only.
#pragma once

#include "applications/app/tools/tool_panel_hooks.h"
#include "applications/ui/panels/model_commands.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <functional>

namespace vm {

const SettingsRowTable* unwrapToolRowTable();
const SettingsRowTable* advancedSelectionRowTable();

class UnwrapToolFactory final : public ModelToolFactory {
public:
    // `context` is borrowed and outlives the factory.
    UnwrapToolFactory(ApplicationContext& context, ToolPanelHooks hooks);

    bool panelOpen() override;
    // A controller over the per-user store; its creation's failure (no
    // active model) is returned.
    HRESULT createTool(IPanelListener** out) override;
    // The controller's copy of the "unwrapTool_" settings.
    HRESULT getToolSettings(IPanelListener* tool, IPropertySet** out) override;
    const SettingsRowTable* toolRows() override { return unwrapToolRowTable(); }

private:
    ApplicationContext& context_;
    ToolPanelHooks hooks_;
};

class AdvancedSelectionToolFactory final : public ModelToolFactory {
public:
    // `heldKeys` answers the modifier keys held now (may be empty: none).
    AdvancedSelectionToolFactory(ApplicationContext& context, ToolPanelHooks hooks,
                                 std::function<std::uint32_t()> heldKeys);

    bool panelOpen() override;
    HRESULT createTool(IPanelListener** out) override;
    // The per-user store.
    HRESULT getToolSettings(IPanelListener* tool, IPropertySet** out) override;
    const SettingsRowTable* toolRows() override { return advancedSelectionRowTable(); }

private:
    ApplicationContext& context_;
    ToolPanelHooks hooks_;
    std::function<std::uint32_t()> heldKeys_;
};

} // namespace vm
