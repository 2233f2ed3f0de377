/*
 * Builds an open-panel task from a constant panel table and the per-user store, then posts it to
 * the main queue; both services are checked first because both are dereferenced.
 */
#include "applications/frame/settings/settings_panel_commands.h"

#include "applications/ui/panels/open_panel_task.h"

namespace vm {

HRESULT postOpenSettingsPanel(const AppServices& services, const SettingsPanelTable& panel)
{
    if (!services.settings || !services.queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createOpenPanelTask(task.put(), static_cast<std::int32_t>(panel.titleId), GUID{}, panel.flags,
                                            panel.rows, services.settings->userSettings(), nullptr));
    return services.queues->postMainTask(task.get());
}

} // namespace vm
