// The simplify and smoothing tools in the settings stack: their row tables
// headed by the tools' identities, the panel owners that hand the rows'
// changes and the application events to the tools (the panel's close
// request closes the panel), and the factories the model commands toggle
// the panels through. A panel counts as open while its tool lives.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/panels/model_commands.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <functional>

namespace vm {

class ApplicationContext;

// The nine rows of the simplify panel and the five of the smoothing panel.
const SettingsRowTable& simplifyToolRows();
const SettingsRowTable& smoothingToolRows();

// The factory of one of the two tools over the per-user settings store.
class SimplifyToolsFactory final : public ModelToolFactory {
public:
    // `closePanel` is the close-panel command for a panel type.
    SimplifyToolsFactory(ApplicationContext& context, ModelTool tool, std::function<HRESULT(std::int32_t)> closePanel);

    bool panelOpen() override;
    // E_UNEXPECTED without a per-user store, or when the model-tool
    // coordinate system cannot be written (simplify).
    HRESULT createTool(IPanelListener** out) override;
    HRESULT getToolSettings(IPanelListener* tool, IPropertySet** out) override;
    const SettingsRowTable* toolRows() override;

private:
    ApplicationContext& context_;
    ModelTool tool_;
    std::function<HRESULT(std::int32_t)> closePanel_;
};

// Both factories, for the window's model command host.
class SimplifyToolFactories {
public:
    SimplifyToolFactories(ApplicationContext& context, const std::function<HRESULT(std::int32_t)>& closePanel)
        : simplify_(context, ModelTool::Simplify, closePanel), smoothing_(context, ModelTool::Smoothing, closePanel)
    {
    }
    // The factory of `tool`; null for the other tools.
    ModelToolFactory* find(ModelTool tool)
    {
        if (tool == ModelTool::Simplify)
            return &simplify_;
        return tool == ModelTool::Smoothing ? &smoothing_ : nullptr;
    }

private:
    SimplifyToolsFactory simplify_;
    SimplifyToolsFactory smoothing_;
};

} // namespace vm
