// The two persistent settings stores: the per-user store "appConfig" and
// the shared store "appSharedConfig", each kept as one binary value (the
// property set's own binary form) in the application's registry section.
// The shared store may exist machine-wide and per user; the per-user one
// wins when both can be read.
#pragma once

#include "applications/app/context/setting_texts.h"
#include "applications/core/properties/property_set.h"
#include "platform/registry.h"

#include <cstdint>

namespace vm {

inline constexpr char16_t kUserSettingsValueName[] = u"appConfig";
inline constexpr char16_t kSharedSettingsValueName[] = u"appSharedConfig";
inline constexpr char16_t kAppVersionKey[] = u"appVersion";

// The running version, stamped into every store that is saved.
inline constexpr std::int32_t kAppVersionFields[4] = {1, 0, 3, 4658};

// Where the shared store came from (`SharedSettingsLocation`).
inline constexpr std::uint32_t kSharedSettingsFromMachine = 0x100;
inline constexpr std::uint32_t kSharedSettingsFromUser = 0x80;
inline constexpr std::uint32_t kSharedSettingsMachineReadable = 0x40;
inline constexpr std::uint32_t kSharedSettingsUserReadable = 0x20;

// "1.0.3.4658".
HRESULT formatAppVersion(StringHolder& out);

// Stamps "appVersion", then writes the store as the binary value `name`
// under the hive. E_UNEXPECTED without a name; E_INVALIDARG when a key or
// text is longer than the reader accepts (nothing is written then); the
// registry's failure (E_ACCESSDENIED among others) when the value cannot
// be written.
HRESULT saveSettingsStore(const char16_t* name, RegistryHive hive, IPropertySet* store);
// The same write without the stamp: the store exactly as it is.
HRESULT writeSettingsStoreValue(const char16_t* name, RegistryHive hive, IPropertySet* store);
// A new store read from the binary value. E_FAIL when the section or the
// value is missing or unreadable; the reader's error for a damaged value.
HRESULT loadSettingsStore(const char16_t* name, RegistryHive hive, IPropertySet** out);

HRESULT loadUserSettingsStore(IPropertySet** out);
HRESULT saveUserSettingsStore(IPropertySet* store);
// The per-user store written back at the program's end, so that what the
// run changed is there for the next one. `readAtStartUp` says whether the
// run began from the stored value; when it did not and a stored value is
// there all the same (damaged, or unreadable), that value is kept rather
// than replaced by the defaults the run fell back to: S_FALSE, nothing
// written. Otherwise saveUserSettingsStore's result.
HRESULT saveUserSettingsAtExit(IPropertySet* store, bool readAtStartUp);
// The per-user shared value when it can be read, else the machine-wide
// one; `flags` (may be null) gets the location bits above. E_FAIL when
// neither can be read.
HRESULT loadSharedSettingsStore(IPropertySet** out, std::uint32_t* flags = nullptr);
HRESULT saveSharedSettingsStore(IPropertySet* store, bool machineWide);

} // namespace vm
