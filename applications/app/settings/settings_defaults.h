// The central defaults of the settings: the keys whose default several
// readers share, that must exist in the per-user store, or that follow
// from other keys of the store. Every other key carries its default where
// it is read. Keys compare exactly (case matters); the odd spellings
// ("...MaxVetrexCount...") are the stored names and stay as they are.
#pragma once

#include "applications/core/properties/property_set.h"

#include <cstddef>

namespace vm {

// The default of `key`: S_OK with the value set (a text as a new string),
// E_FAIL when the key has no central default. The defaults derived from
// other keys read them from `store` (may be null: their own defaults
// apply); the store is not changed.
HRESULT getSettingDefault(const char16_t* key, IPropertySet* store, PropertyValue* out);

// Fills the start-up keys that the store lacks, then turns
// "appQuitOnError" off whatever was stored. Always S_OK.
HRESULT applySettingDefaults(IPropertySet* store);

// Sets the key to its default, or removes it when it has none. Without
// `force` a key the store already holds is left alone (S_FALSE).
HRESULT resetSettingToDefault(const char16_t* key, bool force, IPropertySet* store);

// The keys applySettingDefaults fills, in its order.
std::size_t startupDefaultKeyCount();
const char16_t* startupDefaultKey(std::size_t index);

} // namespace vm
