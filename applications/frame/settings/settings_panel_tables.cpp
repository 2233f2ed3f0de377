#include "applications/frame/settings/settings_panel_tables.h"

#include "applications/frame/settings/settings_panel_rows.h"

namespace vm {

namespace {

// Every panel has the expand, close, size, save, load and reset buttons;
// the application and reconstruction panels add 0x100.
constexpr SettingsPanelTable kPanels[] = {
    {u"Application Settings", 4713, 467, &kApplicationSettingsRows},
    {u"Reconstruction Settings", 4712, 467, &kReconstructionSettingsRows},
    {u"Alignment Settings", 4714, 211, &kAlignmentSettingsRows},
};

} // namespace

std::span<const SettingsPanelTable> settingsPanelTables() { return kPanels; }

const SettingsPanelTable& settingsPanelTable(SettingsPanelKind kind) { return kPanels[static_cast<std::size_t>(kind)]; }

const SettingsPanelTable* findSettingsPanelTable(std::u16string_view title)
{
    for (const SettingsPanelTable& panel : kPanels)
        if (title == panel.title)
            return &panel;
    return nullptr;
}

} // namespace vm
