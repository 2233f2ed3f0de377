// Opening the program's own settings panels: the commands post an
// open-panel task for the panel's table over the per-user store, which the
// main window serves on the main queue (the panel is created, or an
// existing one brought forward).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/frame/settings/settings_panel_tables.h"

namespace vm {

// Posts the task: the panel's title id as its type id, no identity, the
// panel's flags, its rows, the per-user store and no owner. E_UNEXPECTED
// without the settings stores or the queues; the factory's or the post's
// failure otherwise.
HRESULT postOpenSettingsPanel(const AppServices& services, const SettingsPanelTable& panel);

} // namespace vm
