// The keys of a settings panel: the walks over the panel's rows that give
// its key set (what "Save settings", "Load settings" and "Reset settings"
// act on) and a snapshot of the rows' values, and the switch that enables
// or disables all command-button rows.
//
// The rows reach these walks through PanelRows, which the panel implements
// over its row table: the walks ask for the rows under a row and read the
// few fields they need; they never see the panel's own records.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/containers/string_set.h"
#include "applications/core/properties/property_set.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// The row type codes of a panel's row table.
enum SettingsRowType : std::uint16_t {
    kRowSignedInteger = 0,
    kRowUnsignedInteger = 1,
    kRowFloat = 2,
    kRowDouble = 3,
    kRowBoolean = 4,
    kRowText = 5,
    kRowColour = 6,
    kRowFile = 7,
    kRowFolder = 8,
    kRowCommandButton = 9,
    kRowCoordinateSystem = 10,
    kRowPassword = 11,
    kRowGroup = 12,
    kRowIntegerChoice = 13,
    kRowFloatChoice = 14,
    kRowTextChoice = 15,
    kRowCondition = 16,
    kRowDynamicTable = 17,
};

// Row flags (the upper half of the row's 32-bit type word).
inline constexpr std::uint32_t kRowReadOnly = 0x10000000u;
inline constexpr std::uint32_t kRowHideWhenEmpty = 0x20000000u;
inline constexpr std::uint32_t kRowAdvanced = 0x40000000u;
// A read-only row that still counts as a setting of the panel.
inline constexpr std::uint32_t kRowCountsAsSetting = 0x80000000u;

// Key prefixes: ":::" the shared store, "::" the per-user store.
inline constexpr char16_t kSharedStorePrefix[] = u":::";
inline constexpr char16_t kUserStorePrefix[] = u"::";
// A command-button row keeps its enabled state under key + this.
inline constexpr char16_t kCommandStateSuffix[] = u"#State";
// A coordinate-system row keeps its displayed name under key + this.
inline constexpr char16_t kCoordinateTypeSuffix[] = u"Type";

// One row as the walks see it, by value.
struct PanelRow {
    // The panel's handle of the row, handed back to PanelRows::rowsUnder.
    const void* node = nullptr;
    // Empty for rows without a key (groups, dynamic tables).
    std::u16string key;
    std::uint32_t rowId = 0;
    std::uint16_t type = kRowText;
    // The flag bits above (kRowReadOnly, kRowCountsAsSetting, ...).
    std::uint32_t flags = 0;
    // Condition rows: with `comparesText` the value's text must equal
    // `compareText`; otherwise a `compareValue` below 0 accepts any
    // non-zero value and any other must equal the value.
    bool comparesText = false;
    std::u16string compareText;
    std::int32_t compareValue = 0;
    // The default in text form, a string id already resolved.
    std::u16string defaultText;
};

// The rows of one panel. The walks descend only into groups, conditions
// and dynamic tables; choice lists are never asked for.
class PanelRows {
public:
    virtual ~PanelRows() = default;
    // The row table's identity; all zero for a table that accepts any
    // settings file.
    virtual GUID tableIdentity() = 0;
    // Appends the rows directly under `parent` (null: the top level) in
    // table order. A dynamic table answers its own children or the rows a
    // row query (kind 16) for its key gives; a failed query comes back.
    virtual HRESULT rowsUnder(const PanelRow* parent, std::vector<PanelRow>& out) = 0;
};

// Told of every key a load changes, with the row id of its row.
class PanelRowListener {
public:
    virtual ~PanelRowListener() = default;
    virtual void onRowChanged(const char16_t* key, std::uint32_t rowId) = 0;
};

// Where the walks read a row's value. With the two application stores
// given, a "::" or ":::" key is read from the per-user or shared store
// without its prefix; without them (a snapshot) every key, prefix and all,
// is read from `store`.
struct RowValueSource {
    IPropertySet* store = nullptr;
    IPropertySet* userStore = nullptr;
    IPropertySet* sharedStore = nullptr;
};

// The source of the panel's live values: its store and the context's two.
RowValueSource liveRowValues(const AppServices& services, IPropertySet* panelStore);

// The store a key addresses and the key used in it: the shared store for
// ":::", the per-user store for "::" (the prefix removed), else `store`.
IPropertySet* storeForRowKey(const RowValueSource& source, const char16_t* key, const char16_t** storedKey);

// The first row, depth first and through every branch, whose key equals
// `key` exactly: S_OK with the row, S_FALSE when none; a failed row query
// comes back.
HRESULT findRowByKey(PanelRows& rows, const char16_t* key, PanelRow* out);

// The panel's key set: every keyed row outside command-button rows and
// read-only rows (unless they count as settings), both skipped with their
// children, and outside conditions that do not hold; a coordinate-system
// row adds key + "Type" too.
HRESULT collectRowKeys(PanelRows& rows, const RowValueSource& values, IStringSet** out);

// A new store with a value for every keyed row of every branch: the value
// the source holds, else the row's default typed by the row (a default
// that does not parse stays text). A coordinate-system row also copies
// key + "Type" when the source holds it. Keys keep their prefixes.
HRESULT snapshotRowValues(PanelRows& rows, const RowValueSource& values, IPropertySet** out);

// Whether a key's value stays out of settings files: the key of a
// password row, or a key that names a service endpoint or a credential.
bool isSecretPanelKey(PanelRows& rows, const char16_t* key);

// A row's default or stored text read as a number: a whole integer (any
// 64-bit value, leading blanks and a sign allowed; `base` 10 or 16), or a
// finite number optionally followed by the "f" of a float literal.
bool parseRowInteger(std::u16string_view text, int base, std::int64_t* out);
bool parseRowReal(std::u16string_view text, double* out);

// Sets key + "#State" of every command-button row, in table order, and
// announces the row's own key. The first failure stops the walk.
HRESULT setCommandRowsState(PanelRows& rows, IPropertySet* store, bool enabled, const AppServices& services);

} // namespace vm
