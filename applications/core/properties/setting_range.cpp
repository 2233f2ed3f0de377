/*
 * Tests a number against one row of a range table and words the refusal. checkStoredSettings reads
 * the values present in a store row by row and hands them to checkSettingValue, which finds the
 * row by key, asks contains and builds the message on a refusal. No state is kept: the caller owns
 * the table, and findSettingRange returns a pointer into it.
 */
#include "applications/core/properties/setting_range.h"

#include "applications/core/properties/property_set.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace vm {

namespace {

std::string narrowKey(std::u16string_view key)
{
    // Keys are ASCII; anything else is shown as '?'.
    std::string text;
    text.reserve(key.size());
    for (const char16_t c : key)
        text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return text;
}

std::string numberText(double value)
{
    // Ten significant digits with sign, point and exponent fit in 32 characters; 100000 prints as
    // "100000" and 0.5 as "0.5".
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

} // namespace

bool SettingRange::contains(double value) const
{
    // Tested ahead of the kinds, so infinity is refused even where a bound is infinite.
    if (!std::isfinite(value))
        return false;
    if (kind == SettingKind::Switch)
        return value == 0.0 || value == 1.0;
    if (kind == SettingKind::Whole && value != std::trunc(value))
        return false;
    // An open bound excludes itself: with min 0 and minOpen set, 0 fails and 0.001 passes.
    if (minOpen ? !(value > min) : !(value >= min))
        return false;
    return maxOpen ? value < max : value <= max;
}

std::string describeSettingRange(const SettingRange& range)
{
    if (range.kind == SettingKind::Switch)
        return "takes 0 or 1";
    const char* what = range.kind == SettingKind::Whole ? "whole numbers" : "numbers";
    const std::string low = (range.minOpen ? "above " : "from ") + numberText(range.min);
    const std::string high = (range.maxOpen ? " below " : " to ") + numberText(range.max);
    return std::string("takes ") + what + " " + low + high;
}

const SettingRange* findSettingRange(std::span<const SettingRange> table, std::u16string_view key)
{
    for (const SettingRange& row : table)
        if (key == row.key)
            return &row;
    return nullptr;
}

HRESULT checkSettingValue(std::span<const SettingRange> table, std::u16string_view key, double value,
                          std::string* message)
{
    const SettingRange* row = findSettingRange(table, key);
    // A key without a row passes, so a table constrains no settings but its own.
    if (!row || row->contains(value))
        return S_OK;
    if (message)
        *message = "the setting \"" + narrowKey(key) + "\" (" + row->meaning + ") " + describeSettingRange(*row);
    return E_INVALIDARG;
}

HRESULT checkStoredSettings(std::span<const SettingRange> table, IPropertySet* store, std::string* message)
{
    if (!store)
        return E_INVALIDARG;
    for (const SettingRange& row : table) {
        if (!store->Contains(row.key))
            continue;
        double value = 0.0;
        switch (row.kind) {
        case SettingKind::Switch:
            // Read as a boolean, every stored value is one.
            continue;
        // GetInt32 truncates a stored double, so 2.7 is checked as 2 and passes the whole-number
        // test.
        case SettingKind::Whole:
            // As the readers see it.
            value = store->GetInt32(row.key, 0);
            break;
        case SettingKind::Number:
            value = store->GetDouble(row.key, std::numeric_limits<double>::quiet_NaN());
            break;
        }
        VM_RETURN_IF_FAILED(checkSettingValue(table, row.key, value, message));
    }
    return S_OK;
}

} // namespace vm
