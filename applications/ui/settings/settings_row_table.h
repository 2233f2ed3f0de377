// The row tables of settings panels: constant data compiled into the
// program that says which keys a panel shows, with their type, caption,
// help text, limits, default, choices, grouping and visibility conditions.
// The values themselves live in a settings store; the panel reads and
// writes them by the row's key.
//
// Tables are never freed and are shared by every panel that shows them.
#pragma once

#include "applications/app/settings/panel_key_sets.h"
#include "applications/core/base/object_model.h"
#include "platform/guid.h"

#include <cstdint>
#include <string>

namespace vm {

struct IPropertySet;
struct IString;
struct SettingsRowTable;

// A caption, default or help text of a row: either a wide text or the id
// of a localised string. A null reference is neither.
class RowText {
public:
    constexpr RowText() = default;
    constexpr RowText(const char16_t* text) : text_(text) {} // NOLINT(google-explicit-constructor)
    static constexpr RowText id(std::uint32_t stringId)
    {
        RowText out;
        out.stringId_ = stringId;
        out.isId_ = true;
        return out;
    }

    constexpr bool isNull() const { return !isId_ && !text_; }
    constexpr bool isId() const { return isId_; }
    constexpr std::uint32_t stringId() const { return stringId_; }
    // The text itself; null for an id.
    constexpr const char16_t* text() const { return text_; }

private:
    const char16_t* text_ = nullptr;
    std::uint32_t stringId_ = 0;
    bool isId_ = false;
};

// The text to show for a reference: an id through the translation table,
// then the string resources ("?" when neither has it); a text as it
// stands; empty for a null reference.
std::u16string resolveRowText(const RowText& text);

// A row's limit, comparison value, choice value or command id: a signed
// 32-bit value for integer rows, integer choices, conditions and command
// buttons, a double for floating-point rows and floating-point choices.
struct RowNumber {
    std::int32_t integer = 0;
    double real = 0.0;

    static constexpr RowNumber of(std::int32_t value) { return {value, static_cast<double>(value)}; }
    static constexpr RowNumber ofReal(double value) { return {0, value}; }
};

// One row of a table. `type` is a SettingsRowType code and `flags` the
// upper half of the row's 32-bit type word (kRowReadOnly and the others
// are given as 32-bit values; `rowFlags` answers them so).
struct SettingsRow {
    // The caption. A condition row that compares text holds the
    // comparison text here; a choice entry its caption.
    RowText label;
    // The store key: "::" addresses the per-user store and ":::" the shared
    // one (the rest of the text being the key there); null for groups and
    // dynamic tables.
    const char16_t* key = nullptr;
    // Unique within a panel; groups remember their expanded state by it.
    std::uint32_t rowId = 0;
    std::uint16_t type = kRowText;
    std::uint16_t flags = 0;
    // Lower limit, condition value, choice value or command id.
    RowNumber minimum;
    // Upper limit; a row whose limits are equal has none.
    RowNumber maximum;
    // The default in text form (0, 1.0f, true, an empty text). For a group
    // a non-null default starts it expanded; for a button row it is the
    // caption.
    RowText defaultValue;
    // The help text, shown as the row's hint.
    RowText description;
    // A group's rows, a condition's governed rows, a dynamic table's rows
    // or a choice row's entries (entries use `label` and `minimum` only).
    const SettingsRowTable* children = nullptr;
    // A file row's dialog filter in the common form ("Text files|*.txt||");
    // null for every other row.
    const char16_t* fileFilter = nullptr;
};

// The row's flags as 32-bit values.
constexpr std::uint32_t rowFlags(const SettingsRow& row) { return static_cast<std::uint32_t>(row.flags) << 16; }
// The upper half of a 32-bit flag value, for a row's `flags` field.
constexpr std::uint16_t rowFlagBits(std::uint32_t flags) { return static_cast<std::uint16_t>(flags >> 16); }

struct SettingsRowTable {
    // Names the panel in the registry and in saved settings files; all
    // zero for nested tables.
    GUID identity{};
    std::uint32_t count = 0;
    const SettingsRow* rows = nullptr;
};

// The kinds of a row query.
enum RowQueryKind : std::uint32_t {
    // Fill a choice list: `result` is an IComboFiller.
    kRowQueryFillChoices = 1,
    // The choice list closed.
    kRowQueryChoicesClosed = 2,
    // The text of `value`: `result` is an IString* slot.
    kRowQueryValueText = 3,
    // The child rows of a dynamic table: `result` is a const
    // SettingsRowTable* slot.
    kRowQueryChildRows = 16,
};

// The data of the row query event (0x6000): a panel asking its listener,
// or every application event listener, for what its table leaves open.
struct RowQuery {
    IPropertySet* store = nullptr;
    const char16_t* key = nullptr;
    std::uint32_t kind = 0;
    std::int32_t value = 0;
    void* result = nullptr;
};

// Answers a value-text row query (kRowQueryValueText) with `text`; an
// answer already in the query's slot is let go first.
HRESULT answerRowQueryText(RowQuery& query, const char16_t* text);

// What a choice row's list is filled through.
struct IComboFiller : IUnknown {
    static constexpr IID IID_ = makeGuid("24A789A4-60F7-4557-8970-2A7FC61C6201");
    virtual HRESULT clearItems() = 0;
    virtual HRESULT addItem(const char16_t* text, std::int32_t value) = 0;
};

} // namespace vm
