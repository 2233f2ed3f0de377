// The dialogs behind a settings panel's Save and Load buttons and the
// tasks they post. "Export Settings" asks for a Configuration file to write
// and posts the export to the main queue; "Import Settings" asks for one to
// read and posts the import there. Each dialog remembers its own folder
// (through the window's file dialogs, which keep the folder with its closing
// separator); a cancelled dialog posts nothing and answers S_OK.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/settings/panel_settings_file.h"
#include "applications/core/tasks/task.h"

#include <cstdint>
#include <string>

namespace vm {

// The export dialog's title (string id).
inline constexpr std::uint32_t kExportSettingsTitle = 7963;
inline constexpr char16_t kExportSettingsTitleText[] = u"Export Settings";
inline constexpr char16_t kImportSettingsTitleText[] = u"Import Settings";
inline constexpr char16_t kSettingsFileFilterName[] = u"Configuration Files";
inline constexpr char16_t kSettingsFileFilterPattern[] = u"*.xml";
// The values of the application's section remembering the folders.
inline constexpr char16_t kExportSettingsFolderValue[] = u"exportSettingsPath";
inline constexpr char16_t kImportSettingsFolderValue[] = u"importSettingsPath";

// A dialog's full path as its folder, up to and with the last "/", and the
// name after it (the folder is empty when there is no "/").
struct ChosenFile {
    std::u16string folder;
    std::u16string name;
};
ChosenFile splitChosenPath(const std::u16string& path);

// The export's file: the folder as the dialog gave it, with its separator,
// joined with the name, and ".xml" appended unless the name's extension
// (from its last ".") is exactly ".xml".
std::u16string settingsFileExportPath(const std::u16string& folder, const std::u16string& name);

// The Save button: the Save dialog "Export Settings" with one type
// "Configuration Files" (*.xml), remembered under "exportSettingsPath";
// when confirmed, postSettingsExport. S_OK when cancelled or when the shell
// has no dialog (nothing is posted).
HRESULT runExportSettingsCommand(const AppServices& services, const PanelSettingsContext& source);

// Posts the export task for settingsFileExportPath(folder, name) to the
// main queue. E_INVALIDARG for an empty name, E_UNEXPECTED without queues.
HRESULT postSettingsExport(const AppServices& services, const char16_t* folder, const char16_t* name,
                           const PanelSettingsContext& source);

// The export task: when it runs it writes the source's settings to `path`
// (savePanelSettingsFile); its result is the writer's, and no message is
// shown. The source's owner is kept with a reference.
HRESULT createSettingsExportTask(ITask** out, const AppServices& services, const char16_t* path,
                                 const PanelSettingsContext& source);

// The Load button: the Open dialog "Import Settings" with "Configuration
// Files" (*.xml), remembered under "importSettingsPath"; when confirmed, the
// import task for the chosen folder and name goes to the main queue. S_OK
// when cancelled or without a dialog.
HRESULT importPanelSettingsCommand(const AppServices& services, const PanelSettingsContext& panel);

// The import task for folder + name (the folder keeps its own separator):
// when it runs the panel loads the file (loadPanelSettingsFile, which shows
// the syntax and wrong-file boxes). E_INVALIDARG for an empty name. The
// panel's owner is kept with a reference.
HRESULT createPanelSettingsImportTask(ITask** out, const AppServices& services, const char16_t* folder,
                                      const char16_t* name, const PanelSettingsContext& panel);

} // namespace vm
