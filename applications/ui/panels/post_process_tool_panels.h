// The post-process and close-holes tools in the settings stack: their
// rows as settings row tables headed by the tools' identities, the panel
// owners that hand button presses and application events to the
// controllers (the panel's close request closes the panel), and the
// factories the model commands toggle the panels through. A panel counts
// as open while its controller lives.
//
// User-interface thread only.
#pragma once

#include "applications/app/tools/post_process_panel.h"
#include "applications/ui/panels/model_commands.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <functional>

namespace vm {

class ApplicationContext;

// The tables, converted once; null when a row cannot be shown.
const SettingsRowTable* postProcessRowTable();
const SettingsRowTable* closeHolesRowTable();

// The factory of one of the two tools (ModelTool::PostProcess or
// ModelTool::CloseHoles) over the per-user settings store.
class PostProcessToolFactory final : public ModelToolFactory {
public:
    // `context` is borrowed and outlives the factory; `closePanel` is the
    // close-panel command for a panel type.
    PostProcessToolFactory(ApplicationContext& context, ModelTool tool,
                           std::function<HRESULT(std::int32_t)> closePanel);

    bool panelOpen() override;
    // E_UNEXPECTED without a per-user store; E_INVALIDARG for another tool.
    HRESULT createTool(IPanelListener** out) override;
    HRESULT getToolSettings(IPanelListener* tool, IPropertySet** out) override;
    const SettingsRowTable* toolRows() override;

private:
    ApplicationContext& context_;
    ModelTool tool_;
    std::function<HRESULT(std::int32_t)> closePanel_;
};

// Both factories, for the window's model command host.
class PostProcessToolFactories {
public:
    PostProcessToolFactories(ApplicationContext& context, const std::function<HRESULT(std::int32_t)>& closePanel)
        : postProcess_(context, ModelTool::PostProcess, closePanel),
          closeHoles_(context, ModelTool::CloseHoles, closePanel)
    {
    }
    // The factory of `tool`; null for the other tools.
    ModelToolFactory* find(ModelTool tool)
    {
        if (tool == ModelTool::PostProcess)
            return &postProcess_;
        return tool == ModelTool::CloseHoles ? &closeHoles_ : nullptr;
    }

private:
    PostProcessToolFactory postProcess_;
    PostProcessToolFactory closeHoles_;
};

// The panel owners over given controllers' actions, for tests and the
// factories. E_POINTER, E_OUTOFMEMORY, E_UNEXPECTED without a store.
HRESULT createPostProcessPanelOwner(IPanelListener** out, IPropertySet* store, PostProcessPanel::Actions actions,
                                    std::function<HRESULT(std::int32_t)> closePanel);
HRESULT createCloseHolesPanelOwner(IPanelListener** out, IPropertySet* store, CloseHolesToolListener::Action action,
                                   std::function<HRESULT(std::int32_t)> closePanel);
// The owner's settings store (E_INVALIDARG for another listener).
HRESULT getPostProcessOwnerSettings(IPanelListener* owner, IPropertySet** out);

} // namespace vm
