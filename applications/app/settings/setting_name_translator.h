// The public names of settings and their stored keys, and the names of
// enumerated values: what the batch's "set" keyword and the settings files
// of the command line accept. A name or value that is not in the tables
// passes through unchanged.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

// A typed setting value. Type codes: 0 none, 1 signed 32-bit integer,
// 2 unsigned 32-bit integer, 3 boolean, 4 double, 5 text.
struct SettingValue {
    enum Type : std::int32_t { None = 0, Int32 = 1, UInt32 = 2, Boolean = 3, Double = 4, Text = 5 };
    std::int32_t type = None;
    std::int32_t int32 = 0;
    std::uint32_t uint32 = 0;
    bool boolean = false;
    double number = 0.0;
    std::u16string text;
};

struct ISettingNameTranslator : IUnknown {
    static constexpr IID IID_ = makeGuid("EF1FEBE8-B3A9-4F9C-9F65-9187F628A562");
    // Public name to stored key (exact, case-sensitive); a name not in the
    // table comes back unchanged. Never null for a non-null name.
    virtual const char16_t* toStoredKey(const char16_t* publicName) = 0;
    // Stored key to public name; a key not in the table comes back unchanged.
    virtual const char16_t* toPublicName(const char16_t* storedKey) = 0;
    // The typed value of a value text for a key (public or stored): an
    // enumeration's value when the text names one exactly, else the text.
    virtual HRESULT valueFromText(const char16_t* key, const char16_t* text, SettingValue* out) = 0;
    // The name of an enumerated value of a key; E_FAIL when it has none.
    virtual HRESULT valueName(const char16_t* key, const SettingValue& value, const char16_t** out) = 0;
};

HRESULT createSettingNameTranslator(ISettingNameTranslator** out);

// Whether `name` is a public name of the name table, and whether `key` is a
// stored key of either table (exact, case-sensitive).
bool isSettingPublicName(std::u16string_view name);
bool isSettingStoredKey(std::u16string_view key);

// The value names of a stored key's enumeration, in table order, joined
// with ", "; empty when the key has none.
std::u16string settingValueNames(std::u16string_view storedKey);

// The number of entries of the two tables (for tests).
std::uint32_t settingNameTableSize();
std::uint32_t settingEnumerationTableSize();

} // namespace vm
