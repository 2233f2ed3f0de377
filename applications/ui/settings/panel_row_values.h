// The values behind a settings panel's rows: what a row shows, read from
// the store its key addresses (the panel's own, or the per-user or shared
// store for "::" and ":::" keys), and how an edited grid value goes back
// into that store by the row's type.
//
// The store keeps colours as 0xRRGGBB and the grid as 0x00BBGGRR; choice
// rows show the caption of the stored value; button rows read their
// enabled state under key + "#State" and coordinate-system rows their
// label under key + "Type". A key stored with an empty value (no value,
// or a text without characters) shows an empty cell and counts as unset.
//
// Main thread only, like the panels.
#pragma once

#include "applications/app/settings/panel_key_sets.h"
#include "applications/ui/settings/property_row.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <string>

namespace vm {

// Where a row asks what its table leaves open (the row query, 0x6000):
// the panel's listener, else every application event listener.
class RowQueryTarget {
public:
    virtual HRESULT queryRow(RowQuery& query) = 0;

protected:
    ~RowQueryTarget() = default;
};

// A row's current value and whether the store holds the key without a
// value (the cell then shows empty).
struct RowValue {
    GridValue value;
    bool unset = false;
};

// The key a row's value is read and written under (before the prefix is
// resolved): key + "#State" for a button, key + "Type" for a coordinate
// system, else the key; empty for rows without a key.
std::u16string rowValueKey(const SettingsRow& row);

// The row's current value: the stored value converted to the row's type,
// else the default text so converted. Integer choices show the caption of
// the matching entry (a kind-3 row query without entries), floating-point
// choices the first entry within 1e-5; no match shows an empty text.
// E_UNEXPECTED for an unknown type or a floating-point choice without
// entries; E_POINTER for a null out.
HRESULT readRowValue(const SettingsRow& row, const RowValueSource& source, RowQueryTarget* queries, RowValue* out);

// Whether a condition row holds for a value read from its key: with a
// text label the value's text must equal it; otherwise the value as a
// signed integer (a true boolean reading as -1) must equal the row's
// compare value. An unset value never holds.
bool rowConditionHolds(const SettingsRow& row, const RowValue& value);

// The value as text (numbers in decimal, booleans "true"/"false").
std::u16string gridValueText(const GridValue& value);

// Writes a grid value back under the row's key by its type: Int32,
// UInt32, Float, Double, Bool, the colour back to 0xRRGGBB, a button's
// word as Int32, a coordinate system's label under key + "Type", a
// choice's caption as the value of its entry (an integer choice without
// entries stores `listValue`, the value behind the selected list entry),
// any other text as String. Groups, conditions and dynamic tables write
// nothing (S_FALSE), as does a choice caption no entry has. `storedKey` is
// the key in `store` (the prefix removed). The store's failure comes back.
HRESULT writeRowValue(const SettingsRow& row, IPropertySet* store, const char16_t* storedKey, const GridValue& value,
                      std::int32_t listValue);

} // namespace vm
