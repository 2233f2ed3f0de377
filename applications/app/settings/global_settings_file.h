// Global settings files (".vmconfig"): the whole per-user settings store in
// a scrambled file, written by the settings export and read back by the
// import on another machine or after a reinstall.
//
// Keys that name servers the program talks to or hold credentials are
// neither written nor read: a settings file from elsewhere must not send
// the user's uploads, logins or update downloads to another host.
#pragma once

#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

inline constexpr std::uint32_t kSettingsExportStage = 21000;
inline constexpr std::uint32_t kSettingsImportStage = 21001;

// Whether the key names a service endpoint or a credential.
bool isProtectedSettingKey(const char16_t* key);

// The export's file from a command-line path: the path itself when its
// extension (from the last ".") is exactly ".vmconfig", else the path with
// ".vmconfig" appended.
std::u16string settingsExportPath(const char16_t* path);
// The export's file from a folder and a name chosen in a dialog.
std::u16string settingsExportPathIn(const char16_t* folder, const char16_t* name);
// Whether the path's extension is ".vmconfig" in any case.
bool hasSettingsFileExtension(const char16_t* path);

// Writes `store` without its protected keys and stamped with the running
// version ("appVersion") to `path`, scrambled with the
// settings-file key, through a temporary file moved over the target; the
// previous file stays when the write fails. E_INVALIDARG for a path
// without the ".vmconfig" extension. One progress stage (21000) when a
// sink is given, ended with the result.
HRESULT exportGlobalSettings(IPropertySet* store, const char16_t* path, IProgressReportCallback* progress);

// Reads a global settings file into a new set without its protected keys.
// E_INVALIDARG for a path without the ".vmconfig" extension; the stream's
// failure for a damaged or foreign file.
HRESULT readGlobalSettingsFile(const char16_t* path, IPropertySet** out);

// The store the import makes: a copy of `current` with every imported key
// copied over it, the imported version stamp included, so that migrating
// the result brings the imported values up to date.
HRESULT mergeImportedSettings(IPropertySet* current, IPropertySet* imported, IPropertySet** out);

// Reads `path` and hands the merged store to `apply` (the application
// replaces its per-user store with it and announces the changes). One
// progress stage (21001) when a sink is given, ended with the result.
HRESULT importGlobalSettings(const char16_t* path, IPropertySet* current,
                             const std::function<HRESULT(IPropertySet* merged)>& apply,
                             IProgressReportCallback* progress);

} // namespace vm
