// Short makers of constant settings rows and tables, for the row tables the
// panels define in their own files.
#pragma once

#include "applications/ui/settings/settings_row_table.h"

#include <cstddef>
#include <cstdint>

namespace vm::row_makers {

// A row of a value under `key`; `flags` as 32-bit row flags.
constexpr SettingsRow valueRow(std::uint16_t type, RowText label, const char16_t* key, std::uint32_t id,
                               std::uint32_t flags, RowText defaultValue, RowText description)
{
    SettingsRow row;
    row.type = type;
    row.label = label;
    row.key = key;
    row.rowId = id;
    row.flags = rowFlagBits(flags);
    row.defaultValue = defaultValue;
    row.description = description;
    return row;
}

// A group of `children`, expanded at first.
constexpr SettingsRow groupRow(RowText label, std::uint32_t id, RowText description, const SettingsRowTable* children)
{
    SettingsRow row;
    row.type = kRowGroup;
    row.label = label;
    row.rowId = id;
    row.description = description;
    row.defaultValue = u"";
    row.children = children;
    return row;
}

// `children` shown while `key` holds `value`.
constexpr SettingsRow when(const char16_t* key, std::int32_t value, const SettingsRowTable* children)
{
    SettingsRow row;
    row.type = kRowCondition;
    row.key = key;
    row.minimum = RowNumber::of(value);
    row.children = children;
    return row;
}

// `children` shown while `key` holds exactly `value` (0 when unset).
constexpr SettingsRow whenExactly(const char16_t* key, std::int32_t value, const SettingsRowTable* children)
{
    SettingsRow row = when(key, value, children);
    row.maximum = row.minimum;
    row.defaultValue = u"0";
    return row;
}

// `children` shown while `key` reads `value` (a ticked yes/no key reads
// -1); an unset key reads `fallback`, the value its row shows.
constexpr SettingsRow whileRow(const char16_t* key, std::uint32_t id, std::int32_t value, RowText fallback,
                               const SettingsRowTable* children)
{
    SettingsRow row = when(key, value, children);
    row.rowId = id;
    row.defaultValue = fallback;
    return row;
}

// A yes/no row under `key` showing `fallback` while unset.
constexpr SettingsRow yesNoRow(RowText label, const char16_t* key, std::uint32_t id, bool fallback, RowText description)
{
    SettingsRow row = valueRow(kRowBoolean, label, key, id, 0, fallback ? u"true" : u"false", description);
    row.minimum = RowNumber::of(0);
    row.maximum = RowNumber::of(1);
    return row;
}

// An entry of a choice row's list: its caption, the value it stands for
// and, when given, its description.
constexpr SettingsRow entry(RowText label, std::int32_t value, RowText description = {})
{
    SettingsRow row;
    row.label = label;
    row.minimum = RowNumber::of(value);
    row.description = description;
    return row;
}

template <std::size_t N>
constexpr SettingsRowTable table(const SettingsRow (&rows)[N], GUID identity = GUID{})
{
    return SettingsRowTable{identity, static_cast<std::uint32_t>(N), rows};
}

} // namespace vm::row_makers
