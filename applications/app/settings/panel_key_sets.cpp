/*
 * Walks a panel's rows depth first to find a row, collect the keys, snapshot the values or switch
 * the command buttons. The walks share walkRows, which fetches one level at a time from PanelRows
 * and lets the visitor's result decide whether to descend, skip or stop. Stored values are looked
 * up through storeForRowKey, which picks the store by the key's prefix, and numeric defaults held
 * as text go through the parse functions. Nothing is kept between calls; the two functions that
 * create a set hand it over only when the walk has succeeded.
 */
#include "applications/app/settings/panel_key_sets.h"

#include "applications/app/context/setting_announcement.h"
#include "applications/app/settings/global_settings_file.h"
#include "applications/core/base/out_of_memory.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vm {
namespace {

// Rows nested deeper than this are refused: a dynamic table that answers
// itself would never end.
constexpr int kMaxRowDepth = 64;

bool startsWith(const char16_t* key, std::u16string_view prefix)
{
    return std::u16string_view(key).substr(0, prefix.size()) == prefix;
}

bool hasRowChildren(std::uint16_t type)
{
    return type == kRowGroup || type == kRowCondition || type == kRowDynamicTable;
}

// Calls visit(row) for every row depth first; visit answers S_OK to enter
// the row's children, S_FALSE to pass over them, or a failure that ends
// the walk.
template <class Visit>
HRESULT walkRows(PanelRows& rows, const PanelRow* parent, int depth, Visit& visit)
{
    // The top level is depth 0, so rows down to depth 64 are visited, and a request for depth 65
    // ends the whole walk with a failure.
    if (depth > kMaxRowDepth)
        return E_UNEXPECTED;
    // The rows are held by value here for the whole loop, because the recursive call passes a
    // pointer to one of them as the parent.
    std::vector<PanelRow> level;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] { return rows.rowsUnder(parent, level); }));
    for (const PanelRow& row : level) {
        const HRESULT hr = visit(row);
        if (FAILED(hr))
            return hr;
        if (hr == S_OK && hasRowChildren(row.type))
            VM_RETURN_IF_FAILED(walkRows(rows, &row, depth + 1, visit));
    }
    return S_OK;
}

template <class Visit>
HRESULT walkRows(PanelRows& rows, Visit&& visit)
{
    return walkRows(rows, nullptr, 0, visit);
}

std::string narrowText(std::u16string_view text)
{
    std::string narrow;
    // Characters outside ASCII become '?', which the number parsers refuse; plain truncation to a
    // byte would turn U+0131 into the digit '1'.
    for (char16_t c : text)
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
}

// A whole decimal integer of 32 bits, signed or unsigned.
bool parseInteger(std::u16string_view text, std::int64_t* out)
{
    std::int64_t value = 0;
    if (!parseRowInteger(text, 10, &value) || value < INT32_MIN || value > UINT32_MAX)
        return false;
    *out = value;
    return true;
}

bool parseBoolean(std::u16string_view text, bool* out)
{
    if (text == u"true" || text == u"TRUE" || text == u"True") {
        *out = true;
        return true;
    }
    if (text == u"false" || text == u"FALSE" || text == u"False") {
        *out = false;
        return true;
    }
    std::int64_t number = 0;
    if (!parseInteger(text, &number))
        return false;
    *out = number != 0;
    return true;
}

// Writes a row's default into the snapshot with the row's type.
HRESULT writeDefault(IPropertySet* store, const PanelRow& row)
{
    const char16_t* key = row.key.c_str();
    std::int64_t integer = 0;
    double real = 0;
    bool flag = false;
    // A default that does not parse leaves the switch by its break and is stored as text, like the
    // defaults of types without a case of their own.
    switch (row.type) {
    case kRowSignedInteger:
        if (parseInteger(row.defaultText, &integer))
            return store->SetInt32(key, static_cast<std::int32_t>(integer));
        break;
    case kRowUnsignedInteger:
        if (parseInteger(row.defaultText, &integer))
            return store->SetUInt32(key, static_cast<std::uint32_t>(integer));
        break;
    case kRowFloat:
        if (parseRowReal(row.defaultText, &real))
            return store->SetFloat(key, static_cast<float>(real));
        break;
    case kRowDouble:
        if (parseRowReal(row.defaultText, &real))
            return store->SetDouble(key, real);
        break;
    case kRowBoolean:
        if (parseBoolean(row.defaultText, &flag))
            return store->SetBool(key, flag ? 1 : 0);
        break;
    default:
        break;
    }
    return store->SetString(key, row.defaultText.c_str());
}

// Whether a condition row holds on the stored value: an absent key reads
// the default as an integer, a key stored without value fails.
bool conditionHolds(const PanelRow& row, const RowValueSource& values)
{
    const char16_t* storedKey = nullptr;
    IPropertySet* store = storeForRowKey(values, row.key.c_str(), &storedKey);
    PropertyValue* value = store ? store->FindValue(storedKey) : nullptr;
    std::u16string text;
    std::int64_t integer = 0;
    if (!value) {
        text = row.defaultText;
        if (!parseInteger(text, &integer))
            integer = 0;
    } else if (value->type == PropertyValueType::Void) {
        return false;
    } else if (value->type == PropertyValueType::Text) {
        const char16_t* characters = variantText(*value);
        text = characters ? characters : u"";
        if (!parseInteger(text, &integer))
            integer = 0;
    } else {
        // UInt32 is widened without a sign, so a stored 4294967295 stays that number and is not
        // compared as -1.
        integer = value->type == PropertyValueType::UInt32 ? static_cast<std::int64_t>(value->uint32())
                                                           : static_cast<std::int64_t>(variantToInt32(*value));
        if (value->type == PropertyValueType::Int32 || value->type == PropertyValueType::UInt32) {
            const std::string decimal = std::to_string(integer);
            text.assign(decimal.begin(), decimal.end());
        }
    }
    if (row.comparesText)
        return text == row.compareText;
    // A stored 5 holds for a compareValue of -1 and of 5, but not for 2.
    if (row.compareValue < 0)
        return integer != 0;
    return integer == row.compareValue;
}

} // namespace

RowValueSource liveRowValues(const AppServices& services, IPropertySet* panelStore)
{
    RowValueSource source;
    source.store = panelStore;
    if (services.settings) {
        source.userStore = services.settings->userSettings();
        source.sharedStore = services.settings->sharedSettings();
    }
    return source;
}

IPropertySet* storeForRowKey(const RowValueSource& source, const char16_t* key, const char16_t** storedKey)
{
    *storedKey = key;
    if (!key)
        return nullptr;
    // ":::" is tested before "::", since a ":::" key also starts with "::". ":::lang" reads "lang"
    // from the shared store. If only the other application store is given, the answer is null; if
    // neither is, the whole key is looked up in `store`, as a snapshot needs.
    if (startsWith(key, kSharedStorePrefix)) {
        if (!source.sharedStore)
            return source.userStore ? nullptr : source.store;
        *storedKey = key + 3;
        return source.sharedStore;
    }
    if (startsWith(key, kUserStorePrefix)) {
        if (!source.userStore)
            return source.sharedStore ? nullptr : source.store;
        *storedKey = key + 2;
        return source.userStore;
    }
    return source.store;
}

HRESULT findRowByKey(PanelRows& rows, const char16_t* key, PanelRow* out)
{
    if (!key || !out)
        return E_POINTER;
    bool found = false;
    const HRESULT hr = walkRows(rows, [&](const PanelRow& row) -> HRESULT {
        if (row.key != key)
            return S_OK;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            *out = row;
            return S_OK;
        }));
        found = true;
        // Stops the walk at the first match.
        return E_ABORT;
    });
    // Tested before hr, because the match itself ends the walk with E_ABORT, which is no failure
    // here. If copying the row fails, found stays false and that error is returned.
    if (found)
        return S_OK;
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT collectRowKeys(PanelRows& rows, const RowValueSource& values, IStringSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IStringSet> keys;
    VM_RETURN_IF_FAILED(createStringSet(keys.put()));
    VM_RETURN_IF_FAILED(walkRows(rows, [&](const PanelRow& row) -> HRESULT {
        if (row.type == kRowCommandButton)
            return S_FALSE;
        if ((row.flags & kRowReadOnly) && !(row.flags & kRowCountsAsSetting))
            return S_FALSE;
        // The key of a condition row is added before its condition is tested: when it does not
        // hold, the row itself still counts and just its children are passed over.
        if (!row.key.empty())
            VM_RETURN_IF_FAILED(keys->Add(row.key.c_str()));
        if (row.type == kRowCoordinateSystem)
            VM_RETURN_IF_FAILED(
                answerOutOfMemory([&] { return keys->Add((row.key + kCoordinateTypeSuffix).c_str()); }));
        return row.type == kRowCondition && !conditionHolds(row, values) ? S_FALSE : S_OK;
    }));
    *out = keys.detach();
    return S_OK;
}

HRESULT snapshotRowValues(PanelRows& rows, const RowValueSource& values, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPropertySet> snapshot;
    VM_RETURN_IF_FAILED(createPropertySet(snapshot.put()));
    // The value is written under the full key, prefix included, so that a RowValueSource with only
    // `store` set to the snapshot finds it again. S_FALSE reports a key the source lacks.
    const auto copy = [&](const char16_t* key) -> HRESULT {
        const char16_t* storedKey = nullptr;
        IPropertySet* store = storeForRowKey(values, key, &storedKey);
        PropertyValue* value = store ? store->FindValue(storedKey) : nullptr;
        if (!value)
            return S_FALSE;
        return snapshot->SetValue(key, *value);
    };
    VM_RETURN_IF_FAILED(walkRows(rows, [&](const PanelRow& row) -> HRESULT {
        if (row.key.empty())
            return S_OK;
        const HRESULT copied = copy(row.key.c_str());
        VM_RETURN_IF_FAILED(copied);
        if (copied == S_FALSE)
            VM_RETURN_IF_FAILED(writeDefault(snapshot.get(), row));
        // A missing "Type" value yields S_FALSE, which passes as success; no default is written
        // for it.
        if (row.type == kRowCoordinateSystem)
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] { return copy((row.key + kCoordinateTypeSuffix).c_str()); }));
        return S_OK;
    }));
    *out = snapshot.detach();
    return S_OK;
}

bool isSecretPanelKey(PanelRows& rows, const char16_t* key)
{
    if (!key)
        return false;
    const char16_t* bare = key;
    if (startsWith(key, kSharedStorePrefix))
        bare = key + 3;
    else if (startsWith(key, kUserStorePrefix))
        bare = key + 2;
    // The bare name is compared because the protected list holds no prefixes:
    // "::appCrashReportUrl" is caught as "appCrashReportUrl". The row search below needs the full
    // key, since it compares whole row keys.
    if (isProtectedSettingKey(bare))
        return true;
    PanelRow row;
    // A walk that fails cannot tell: the key is kept out.
    const HRESULT found = findRowByKey(rows, key, &row);
    return FAILED(found) || (found == S_OK && row.type == kRowPassword);
}

HRESULT setCommandRowsState(PanelRows& rows, IPropertySet* store, bool enabled, const AppServices& services)
{
    if (!store)
        return E_INVALIDARG;
    return walkRows(rows, [&](const PanelRow& row) -> HRESULT {
        if (row.type != kRowCommandButton || row.key.empty())
            return S_OK;
        // The state is stored before the announcement, so that whoever reacts to it can read the
        // new value. Rows handled before a failure keep their new state.
        VM_RETURN_IF_FAILED(answerOutOfMemory(
            [&] { return store->SetBool((row.key + kCommandStateSuffix).c_str(), enabled ? 1 : 0); }));
        return postSettingChanged(services, store, row.key.c_str());
    });
}

bool parseRowInteger(std::u16string_view text, int base, std::int64_t* out)
{
    const std::string narrow = narrowText(text);
    if (narrow.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so it must be 0 beforehand.
    // The end pointer catches the rest: "12x" stops at the x and is refused, and so is text
    // without digits.
    errno = 0;
    const long long value = std::strtoll(narrow.c_str(), &end, base);
    if (errno || end == narrow.c_str() || *end)
        return false;
    *out = value;
    return true;
}

bool parseRowReal(std::u16string_view text, double* out)
{
    std::string narrow = narrowText(text);
    // One suffix at most is dropped: "0.5f" reads as 0.5, while "f" alone ends up empty and is
    // refused.
    if (!narrow.empty() && (narrow.back() == 'f' || narrow.back() == 'F'))
        narrow.pop_back();
    if (narrow.empty())
        return false;
    char* end = nullptr;
    const double value = std::strtod(narrow.c_str(), &end);
    // Overflow such as "1e999" makes strtod return infinity, which the isfinite test refuses.
    if (end == narrow.c_str() || *end || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

} // namespace vm
