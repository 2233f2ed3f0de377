// Migration of a per-user settings store written by an older version: the
// store's "appVersion" stamp is compared with four version thresholds and,
// for each one it falls short of, a fixed list of keys is reset or removed
// and the disk cache is cleared (its data depend on the retired values).
//
// Versions compare as the tuple of their four fields, in order, so any
// 1.0.3.x or later counts as newer than every 1.0.2.x. A stamp that does
// not read as four integers counts as older than every threshold.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"

#include <array>
#include <cstdint>

namespace vm {

using SettingsVersion = std::array<std::int32_t, 4>;

// Reads "%i.%i.%i.%i" (each field with an optional sign, decimal, or 0x
// hex / leading-0 octal). False unless all four fields were read.
bool parseSettingsVersion(const char16_t* text, SettingsVersion* version);

// Whether `version` is older than `threshold`.
bool settingsVersionBelow(const SettingsVersion& version, const SettingsVersion& threshold);

// What the migration needs from the program around it.
class SettingsMigrationHooks {
public:
    virtual ~SettingsMigrationHooks() = default;
    // Clears the application's disk cache; its result becomes the
    // migration's result. Without a cache there is nothing to clear.
    virtual HRESULT clearDiskCache() { return S_OK; }
    // The notice shown after a migration that reset settings.
    virtual HRESULT loadNoticeText(std::uint32_t id, StringHolder& out);
    // Shows the notice (title, text) over the main window.
    virtual void showNotice(const char16_t* /*title*/, const char16_t* /*text*/) {}
};

// Text ids of the notice.
inline constexpr std::uint32_t kMigrationNoticeTextId = 6090;
inline constexpr std::uint32_t kMigrationCaptionTextId = 6000;
inline constexpr std::uint32_t kDecimationNoticeTextId = 6298;

// Applies the steps the store's stamp falls short of. `resetFlag` is set
// when settings were reset by one of them; `notice` receives the extra
// text of the decimation change (else stays empty). Returns the last cache
// clear's result, or the text load's error.
HRESULT migrateSettings(IPropertySet* store, SettingsMigrationHooks& hooks, bool* resetFlag, StringHolder& notice);

// migrateSettings, then the notice when settings were reset.
HRESULT runSettingsMigration(IPropertySet* store, SettingsMigrationHooks& hooks);

} // namespace vm
