/*
 * Converts stored properties into the grid values that settings rows show, and edited grid values
 * back into stored ones. Reading starts at readRowValue, which builds the key and finds its store
 * and value, then answers a typed empty value marked unset or lets typedRowValue convert the
 * stored value or the default text. Writing picks a setter by row type and turns a choice's
 * caption back into its number. rowConditionHolds judges a value read beforehand. No state is kept
 * between calls.
 */
#include "applications/ui/settings/panel_row_values.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vm {
namespace {

// Floating-point choices match a stored value this close to an entry: the
// store may hold the entry's value rounded through single precision.
constexpr double kChoiceTolerance = 1e-5;

std::u16string wideText(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The default text as the row's types read it: an integer (a real or a
// boolean text counts), a real, a boolean.
std::int64_t defaultInteger(std::u16string_view text)
{
    std::int64_t value = 0;
    if (parseRowInteger(text, 10, &value))
        return value;
    double real = 0;
    // The clamp keeps the cast defined, since a double outside the 64-bit range must not be
    // converted. Reals are cut towards zero: 2.7 gives 2, and 1e30 gives 9e18. fmin ignores a NaN
    // operand, so a NaN also ends at 9e18.
    if (parseRowReal(text, &real))
        return static_cast<std::int64_t>(std::fmax(-9e18, std::fmin(9e18, real)));
    return text == u"true" || text == u"TRUE" || text == u"True" ? 1 : 0;
}

double defaultReal(std::u16string_view text)
{
    double value = 0;
    return parseRowReal(text, &value) ? value : static_cast<double>(defaultInteger(text));
}

bool defaultBool(std::u16string_view text)
{
    if (text == u"false" || text == u"FALSE" || text == u"False")
        return false;
    return defaultInteger(text) != 0;
}

// Whether a stored value counts as empty: no value, or a text without
// characters.
bool isEmptyValue(const PropertyValue& value)
{
    if (value.type == PropertyValueType::Void)
        return true;
    if (value.type != PropertyValueType::Text)
        return false;
    const char16_t* text = variantText(value);
    return !text || !*text;
}

// Gives a zero or blank in the row's own type for a key that is stored empty; choices and texts
// get an empty text. The `unset` flag set by readRowValue is what tells this 0 from a stored 0.
GridValue emptyValueOf(std::uint16_t type)
{
    switch (type) {
    case kRowSignedInteger:
    case kRowCommandButton:
        return GridValue::ofInt(0);
    case kRowUnsignedInteger:
    case kRowColour:
        return GridValue::ofUInt(0);
    case kRowFloat:
    case kRowDouble:
        return GridValue::ofDouble(0.0);
    case kRowBoolean:
        return GridValue::ofBool(false);
    default:
        return GridValue::ofText({});
    }
}

// A stored value by its own type.
GridValue storedValue(const PropertyValue& value)
{
    switch (value.type) {
    case PropertyValueType::Int32:
        return GridValue::ofInt(value.int32());
    case PropertyValueType::UInt32:
        return GridValue::ofUInt(value.uint32());
    case PropertyValueType::Bool:
        return GridValue::ofBool(value.uint32() != 0);
    case PropertyValueType::Double:
        return GridValue::ofDouble(value.real());
    case PropertyValueType::Text: {
        const char16_t* text = variantText(value);
        return GridValue::ofText(text ? text : u"");
    }
    default:
        return GridValue::ofText({});
    }
}

// A stored value as text, whatever its type.
std::u16string storedText(const PropertyValue& value)
{
    if (value.type == PropertyValueType::Text) {
        const char16_t* text = variantText(value);
        return text ? text : u"";
    }
    return gridValueText(storedValue(value));
}

std::u16string queriedValueText(const SettingsRow& row, IPropertySet* store, std::int32_t value,
                                RowQueryTarget* queries)
{
    if (!queries)
        return {};
    // The target answers through this pointer. The HRESULT of queryRow is dropped, so a text left
    // null is what stands for no answer, and it ends as an empty string.
    IString* text = nullptr;
    RowQuery query;
    query.store = store;
    query.key = row.key;
    query.kind = kRowQueryValueText;
    query.value = value;
    query.result = &text;
    (void)queries->queryRow(query);
    StringHolder answer;
    answer.attach(text);
    const char16_t* characters = stringText(answer);
    return characters ? characters : u"";
}

HRESULT integerChoiceValue(const SettingsRow& row, IPropertySet* store, std::int32_t value, RowQueryTarget* queries,
                           GridValue* out)
{
    // Without entries the table cannot name the number, so the query target is asked for a
    // caption; with no target the cell stays empty.
    if (!row.children || !row.children->rows || row.children->count == 0) {
        *out = GridValue::ofText(queriedValueText(row, store, value, queries));
        return S_OK;
    }
    for (std::uint32_t n = 0; n < row.children->count; ++n) {
        const SettingsRow& entry = row.children->rows[n];
        // An entry keeps its number in `minimum`, and the first match in table order wins. A
        // number without an entry is no error: with entries 0, 1 and 2, a stored 5 gives an empty
        // text and S_OK.
        if (entry.minimum.integer == value) {
            *out = GridValue::ofText(resolveRowText(entry.label));
            return S_OK;
        }
    }
    *out = GridValue::ofText({});
    return S_OK;
}

HRESULT realChoiceValue(const SettingsRow& row, double value, GridValue* out)
{
    if (!row.children || !row.children->rows || row.children->count == 0)
        return E_UNEXPECTED;
    for (std::uint32_t n = 0; n < row.children->count; ++n) {
        const SettingsRow& entry = row.children->rows[n];
        // A 0.1 stored in single precision reads back as about 0.1000000015, off by 1.5e-9, and
        // still matches. The first entry within the tolerance wins, not the nearest, so entries
        // should lie more than 2e-5 apart.
        if (std::fabs(entry.minimum.real - value) <= kChoiceTolerance) {
            *out = GridValue::ofText(resolveRowText(entry.label));
            return S_OK;
        }
    }
    *out = GridValue::ofText({});
    return S_OK;
}

// The value of a row whose key the store holds with a value, or lacks
// (`value` null: the default applies).
HRESULT typedRowValue(const SettingsRow& row, IPropertySet* store, const char16_t* storedKey,
                      const PropertyValue* value, RowQueryTarget* queries, GridValue* out)
{
    const std::u16string fallback = resolveRowText(row.defaultValue);
    // Reads through the store's conversions when it holds the key.
    IPropertySet* source = value ? store : nullptr;
    switch (row.type) {
    case kRowSignedInteger:
    case kRowIntegerChoice: {
        const auto standIn = static_cast<std::int32_t>(defaultInteger(fallback));
        const std::int32_t number = source ? source->GetInt32(storedKey, standIn) : standIn;
        // A choice goes one step further, from number to caption. It is given `store` and not
        // `source`, so a query target still sees the store when the key is missing and the default
        // applies.
        if (row.type == kRowIntegerChoice)
            return integerChoiceValue(row, store, number, queries, out);
        *out = GridValue::ofInt(number);
        return S_OK;
    }
    case kRowUnsignedInteger: {
        // The low 32 bits of the default are kept, so a default of -1 becomes 4294967295.
        const auto standIn = static_cast<std::uint32_t>(defaultInteger(fallback));
        *out = GridValue::ofUInt(source ? source->GetUInt32(storedKey, standIn) : standIn);
        return S_OK;
    }
    case kRowFloat: {
        const auto standIn = static_cast<float>(defaultReal(fallback));
        *out = GridValue::ofDouble(source ? source->GetFloat(storedKey, standIn) : standIn);
        return S_OK;
    }
    case kRowFloatChoice:
    case kRowDouble: {
        const double standIn = defaultReal(fallback);
        const double number = source ? source->GetDouble(storedKey, standIn) : standIn;
        if (row.type == kRowFloatChoice)
            return realChoiceValue(row, number, out);
        *out = GridValue::ofDouble(number);
        return S_OK;
    }
    case kRowBoolean: {
        const bool standIn = defaultBool(fallback);
        *out = GridValue::ofBool(source ? source->GetBool(storedKey, standIn) : standIn);
        return S_OK;
    }
    case kRowColour: {
        // The default text is hexadecimal in the store's order and takes the same conversion as a
        // stored colour: "FF8000" gives 0xFF8000, then 0x0080FF for the grid. A text that does not
        // parse gives 0, black.
        std::int64_t rgb = 0;
        if (!parseRowInteger(fallback, 16, &rgb))
            rgb = 0;
        const auto standIn = static_cast<std::uint32_t>(rgb);
        *out = GridValue::ofUInt(gridColourFromStore(source ? source->GetUInt32(storedKey, standIn) : standIn));
        return S_OK;
    }
    case kRowCommandButton:
        // The enabled state; enabled unless stored otherwise.
        *out = GridValue::ofBool(source ? source->GetBool(storedKey, true) : true);
        return S_OK;
    case kRowGroup:
    case kRowDynamicTable:
        *out = GridValue::ofInt(0);
        return S_OK;
    // A condition keeps the type it was stored with, because rowConditionHolds treats a Bool
    // differently from a number. A default stays text.
    case kRowCondition:
        *out = value ? storedValue(*value) : GridValue::ofText(fallback);
        return S_OK;
    default:
        *out = GridValue::ofText(value ? storedText(*value) : fallback);
        return S_OK;
    }
}

std::int32_t gridInteger(const GridValue& value)
{
    switch (value.type) {
    case GridValue::Int32:
        return value.i;
    case GridValue::UInt32:
        return static_cast<std::int32_t>(value.u);
    case GridValue::Double:
        return truncateToInt32(value.d);
    case GridValue::Bool:
        // This is 1, whereas rowConditionHolds reads a true Bool as -1, so the two conversions are
        // not interchangeable.
        return value.b ? 1 : 0;
    case GridValue::Text: {
        std::int64_t number = 0;
        return parseRowInteger(value.text, 10, &number) ? static_cast<std::int32_t>(number) : 0;
    }
    default:
        return 0;
    }
}

double gridReal(const GridValue& value)
{
    return value.type == GridValue::Text ? defaultReal(value.text) : gridValueReal(value);
}

// Leads from a caption back to its entry, for writing. The match is exact and on the resolved
// label, so two entries with one caption both lead to the first. The pointer refers into the row's
// own table.
const SettingsRow* choiceEntry(const SettingsRow& row, const std::u16string& caption)
{
    if (!row.children || !row.children->rows)
        return nullptr;
    for (std::uint32_t n = 0; n < row.children->count; ++n) {
        const SettingsRow& entry = row.children->rows[n];
        if (resolveRowText(entry.label) == caption)
            return &entry;
    }
    return nullptr;
}

bool hasChoiceEntries(const SettingsRow& row) { return row.children && row.children->rows && row.children->count; }

} // namespace

std::u16string rowValueKey(const SettingsRow& row)
{
    if (!row.key)
        return {};
    std::u16string key(row.key);
    // The suffix goes at the end and leaves a "::" prefix in front for storeForRowKey: a button
    // with key "::Zoom" is read under "::Zoom#State".
    if (row.type == kRowCommandButton)
        key += kCommandStateSuffix;
    else if (row.type == kRowCoordinateSystem)
        key += kCoordinateTypeSuffix;
    return key;
}

HRESULT readRowValue(const SettingsRow& row, const RowValueSource& source, RowQueryTarget* queries, RowValue* out)
{
    if (!out)
        return E_POINTER;
    if (row.type > kRowDynamicTable)
        return E_UNEXPECTED;
    return answerOutOfMemory([&]() -> HRESULT {
        const std::u16string key = rowValueKey(row);
        const char16_t* storedKey = nullptr;
        // The answered `storedKey` may point into `key`, so `key` has to outlive its uses. A row
        // without a key has no store and takes its default.
        IPropertySet* store = key.empty() ? nullptr : storeForRowKey(source, key.c_str(), &storedKey);
        const PropertyValue* value = store ? store->FindValue(storedKey) : nullptr;
        // Filled apart and moved to `out` at the end, so a failed conversion leaves the caller's
        // value as it was.
        RowValue result;
        // An empty stored value differs from a missing key: with a default of "5", a signed
        // integer row shows 5 when the key is missing, but 0 with `unset` when it is stored empty.
        // Groups and dynamic tables are excluded because they read as 0 whatever the store holds.
        if (value && isEmptyValue(*value) && row.type != kRowGroup && row.type != kRowDynamicTable) {
            result.value = emptyValueOf(row.type);
            result.unset = true;
        } else {
            VM_RETURN_IF_FAILED(typedRowValue(row, store, storedKey, value, queries, &result.value));
        }
        *out = std::move(result);
        return S_OK;
    });
}

bool rowConditionHolds(const SettingsRow& row, const RowValue& value)
{
    // Tested first, because an empty value converts to 0 and could otherwise match a compare value
    // of 0.
    if (value.unset)
        return false;
    if (!row.label.isId() && row.label.text())
        return gridValueText(value.value) == row.label.text();
    // A row that tests for a true boolean therefore carries -1 in `minimum`, and one that tests
    // for false carries 0.
    const std::int32_t number = value.value.type == GridValue::Bool ? (value.value.b ? -1 : 0)
                                                                    : gridInteger(value.value);
    return number == row.minimum.integer;
}

std::u16string gridValueText(const GridValue& value)
{
    char buffer[64];
    switch (value.type) {
    case GridValue::Int32:
        std::snprintf(buffer, sizeof buffer, "%d", value.i);
        return wideText(buffer);
    case GridValue::UInt32:
        std::snprintf(buffer, sizeof buffer, "%u", value.u);
        return wideText(buffer);
    case GridValue::Double:
        // Six significant digits are kept: 0.1 from single precision shows as "0.1", and 1234567
        // as "1.23457e+06". Text conditions compare against this form.
        std::snprintf(buffer, sizeof buffer, "%g", value.d);
        return wideText(buffer);
    case GridValue::Bool:
        return value.b ? u"true" : u"false";
    case GridValue::Text:
        return value.text;
    default:
        return {};
    }
}

HRESULT writeRowValue(const SettingsRow& row, IPropertySet* store, const char16_t* storedKey, const GridValue& value,
                      std::int32_t listValue)
{
    if (!store || !storedKey)
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        switch (row.type) {
        case kRowSignedInteger:
        case kRowCommandButton:
            return store->SetInt32(storedKey, gridInteger(value));
        case kRowUnsignedInteger:
            // Other types pass through a signed number that keeps the low 32 bits: the text
            // "4000000000" becomes -294967296 and then 4000000000 again.
            return store->SetUInt32(
                storedKey, value.type == GridValue::UInt32 ? value.u : static_cast<std::uint32_t>(gridInteger(value)));
        case kRowFloat:
            return store->SetFloat(storedKey, static_cast<float>(gridReal(value)));
        case kRowDouble:
            return store->SetDouble(storedKey, gridReal(value));
        case kRowBoolean:
            return store->SetBool(storedKey,
                                  (value.type == GridValue::Bool ? value.b : gridInteger(value) != 0) ? 1 : 0);
        case kRowColour:
            return store->SetUInt32(storedKey, storeColourFromGrid(value.u));
        case kRowCoordinateSystem:
            // The suffix is added here, so `storedKey` must be the plain key; the key rowValueKey
            // builds already has the suffix and would get it twice.
            return store->SetString((std::u16string(storedKey) + kCoordinateTypeSuffix).c_str(),
                                    gridValueText(value).c_str());
        case kRowGroup:
        case kRowCondition:
        case kRowDynamicTable:
            return S_FALSE;
        case kRowIntegerChoice:
        case kRowFloatChoice: {
            // A caption that came from a query has no entry to lead back to a number, so the
            // list's own value is stored.
            if (row.type == kRowIntegerChoice && !hasChoiceEntries(row))
                return store->SetInt32(storedKey, listValue);
            // The entry's exact number is stored, so picking a caption again also replaces a value
            // that had matched merely within the tolerance.
            const SettingsRow* entry = choiceEntry(row, gridValueText(value));
            if (!entry)
                return S_FALSE;
            return row.type == kRowIntegerChoice ? store->SetInt32(storedKey, entry->minimum.integer)
                                                 : store->SetDouble(storedKey, entry->minimum.real);
        }
        default:
            return store->SetString(storedKey, gridValueText(value).c_str());
        }
    });
}

} // namespace vm
