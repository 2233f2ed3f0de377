// The valid range of a stored setting and the one check every family of
// settings (alignment, depth maps, simplification) runs over its table:
// by the "-set" check of the command line for one (key, value) pair and by
// a stage when it starts for every value present in its store. A value
// outside its range is refused with E_INVALIDARG and a one-line message
// naming the key, what it is and its range; an absent value is no fault
// (its reader takes the default).
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vm {

struct IPropertySet;

enum class SettingKind : std::uint8_t {
    Whole, // a whole number
    Number, // any finite number
    Switch, // 0 or 1 (a stored boolean)
};

struct SettingRange {
    const char16_t* key;
    const char* meaning; // a few words for the message
    SettingKind kind;
    double min;
    double max;
    bool minOpen = false; // the bound itself is outside
    bool maxOpen = false;

    bool contains(double value) const;
};

// "takes whole numbers from 1 to 100000", "takes a number above 0 up to 1",
// "takes 0 or 1".
std::string describeSettingRange(const SettingRange& range);

// The row of `key` in `table`; null when the table has none.
const SettingRange* findSettingRange(std::span<const SettingRange> table, std::u16string_view key);

// S_OK when `table` has no row for `key` or `value` lies in its range;
// E_INVALIDARG otherwise, with `message` (may be null) set to
// `the setting "KEY" (MEANING) takes ...`.
HRESULT checkSettingValue(std::span<const SettingRange> table, std::u16string_view key, double value,
                          std::string* message);

// checkSettingValue for every row whose key `store` holds, read as the
// readers read it (a switch as a boolean, the rest as numbers); the first
// fault answers. E_INVALIDARG for a null store.
HRESULT checkStoredSettings(std::span<const SettingRange> table, IPropertySet* store, std::string* message);

} // namespace vm
