// The registry: two hives of keys and named values kept in the file system.
//
// - The per-user hive is the folder "$XDG_CONFIG_HOME/Orvanta/Veldmark"
//   ("~/.config/..." when the variable is unset or empty).
// - The machine-wide hive is the folder named by
//   VELDMARK_MACHINE_SETTINGS_DIR, else "/etc/xdg/Orvanta/Veldmark".
//
// A key is a folder, its path written with '\' between the names, relative
// to the hive. A value is a file in the key's folder holding a 32-bit
// little-endian type tag (REG_SZ, REG_BINARY or REG_DWORD) and then its bytes; it is
// written under a temporary name and renamed over the old one, so a reader
// sees either the old or the new bytes. Names of keys and values are stored
// escaped ("%XX" for every UTF-8 byte outside letters, digits, ' ', '-' and
// '_'), so any name maps to one file name and back, and no stored name
// starts with the '.' of a temporary file or carries the ".value" suffix.
//
// Failures come back as Win32-facility result codes: a missing key or value
// 0x80070002 / 0x80070003, a refused access E_ACCESSDENIED, a damaged value
// file 0x8007000D (ERROR_INVALID_DATA).
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

enum class RegistryHive : std::uint32_t {
    CurrentUser = 0,
    LocalMachine = 1,
};

inline constexpr std::uint32_t REG_SZ = 1; // UTF-16 little-endian text with its terminator
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

// The largest value the registry stores or reads: a value file claiming
// more is refused, never read into memory.
inline constexpr std::uint64_t kRegistryMaxValueBytes = 64ull << 20;

inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;

// The hive's folder (native, UTF-8) as the environment names it now.
std::string registryHiveFolder(RegistryHive hive);

// Creates the key and every missing key above it. E_INVALIDARG for an
// empty name part, "." or "..".
HRESULT registryCreateKey(RegistryHive hive, const char16_t* keyPath);
// S_OK when the key exists, the missing-path code otherwise.
HRESULT registryOpenKey(RegistryHive hive, const char16_t* keyPath);
// Deletes the key with all its subkeys and values. S_OK when it was absent.
HRESULT registryDeleteKey(RegistryHive hive, const char16_t* keyPath);

// Writes the value, creating the key when it is missing.
HRESULT registrySetValue(RegistryHive hive, const char16_t* keyPath, const char16_t* name, std::uint32_t type,
                         const void* bytes, std::uint64_t size);
// Reads a value's type and bytes.
HRESULT registryGetValue(RegistryHive hive, const char16_t* keyPath, const char16_t* name, std::uint32_t* type,
                         std::vector<std::uint8_t>* bytes);
HRESULT registrySetDword(RegistryHive hive, const char16_t* keyPath, const char16_t* name, std::uint32_t value);
// ERROR_INVALID_DATA when the value is not a 32-bit one.
HRESULT registryGetDword(RegistryHive hive, const char16_t* keyPath, const char16_t* name, std::uint32_t* value);
// A text value: UTF-16 units and a terminator. Reading stops at the first
// zero unit; ERROR_INVALID_DATA for a value of another type or odd size.
HRESULT registrySetString(RegistryHive hive, const char16_t* keyPath, const char16_t* name, const char16_t* text);
HRESULT registryGetString(RegistryHive hive, const char16_t* keyPath, const char16_t* name, std::u16string* text);
// S_OK also when the value was absent.
HRESULT registryDeleteValue(RegistryHive hive, const char16_t* keyPath, const char16_t* name);

// The names of the key's subkeys and values, sorted.
HRESULT registryEnumSubkeys(RegistryHive hive, const char16_t* keyPath, std::vector<std::u16string>* names);
HRESULT registryEnumValues(RegistryHive hive, const char16_t* keyPath, std::vector<std::u16string>* names);

// Deletes every subkey and value of the key whose name begins with
// `prefix` (case-sensitive); the first failure is returned.
HRESULT registryDeleteByPrefix(RegistryHive hive, const char16_t* keyPath, const char16_t* prefix);

// Splits the bytes of a value file into type and payload:
// ERROR_INVALID_DATA for a short file, an unknown type tag, a 32-bit value
// of another size than 4, or more than kRegistryMaxValueBytes.
HRESULT decodeRegistryValueFile(const std::uint8_t* data, std::uint64_t size, std::uint32_t* type,
                                std::vector<std::uint8_t>* payload);

// --- The application's own section ---

// The application's section, the same path under both hives.
const char16_t* appRegistrySection();

// Writes one binary value into the application's section, creating the
// section when missing. Returns the write's result.
HRESULT writeAppRegistryBinary(const char16_t* name, const void* bytes, std::uint64_t size, RegistryHive hive);
HRESULT readAppRegistryBinary(const char16_t* name, RegistryHive hive, std::vector<std::uint8_t>* bytes);

// Creates or opens the section key for writing and closes it again: S_OK
// when that is allowed, the error (E_ACCESSDENIED) otherwise.
HRESULT probeAppRegistryWriteAccess(RegistryHive hive, const char16_t* sectionPath);

// A 32-bit value of a subkey of the per-user section; -1 when missing.
std::int32_t readAppRegistrySubkeyInt(const char16_t* subkey, const char16_t* name);
// True when stored.
bool writeAppRegistrySubkeyInt(const char16_t* subkey, const char16_t* name, std::int32_t value);

// Deletes every subkey and value of the per-user section whose name begins
// with `prefix`.
HRESULT deleteAppRegistryPrefix(const char16_t* prefix);

// The clean-install reset: deletes every subkey and value of the per-user
// hive. E_FAIL when the hive cannot be opened, E_UNEXPECTED when it cannot
// be listed; else the first deletion's failure or S_OK.
HRESULT resetCleanInstall();

// Typed values of the application's section. Readers never fail: a
// missing section or value, or one of another type, gives the fallback.
// Writers answer true when the value was stored.
std::u16string readAppRegistryString(const char16_t* name, const char16_t* fallback, RegistryHive hive);
bool writeAppRegistryString(const char16_t* name, const char16_t* text, RegistryHive hive);
std::int32_t readAppRegistryInt(const char16_t* name, std::int32_t fallback, RegistryHive hive);
bool writeAppRegistryInt(const char16_t* name, std::int32_t value, RegistryHive hive);
// S_OK when deleted, S_FALSE when there was nothing to delete or the
// deletion failed, E_FAIL when the section cannot be opened.
HRESULT deleteAppRegistryValue(const char16_t* name, RegistryHive hive);

// A binary value of a subkey of the per-user section; false when missing.
bool readAppRegistrySubkeyBinary(const char16_t* subkey, const char16_t* name, std::vector<std::uint8_t>* bytes);
bool writeAppRegistrySubkeyBinary(const char16_t* subkey, const char16_t* name, const void* bytes, std::uint64_t size);

// Deletes every subkey and value of the per-user section: E_FAIL when it
// cannot be opened or a deletion fails.
HRESULT clearAppRegistrySection();

// True when the per-user value "filteringButtonState" (the next update
// check's date) is missing or negative.
bool isFilteringButtonStateUnset();

} // namespace vm
