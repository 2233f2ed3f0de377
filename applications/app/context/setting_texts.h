// The limits of what goes into a settings store: a key or text longer
// than kPropertySetMaxTextUnits could be stored but never read back. The
// context's setters and the settings stores check them alike.
#pragma once

#include "applications/core/properties/property_set.h"

namespace vm {

// Whether a key or text may go into a settings store: one longer than
// kPropertySetMaxTextUnits could be stored but never read back, so it is
// refused with E_INVALIDARG.
HRESULT checkSettingTextLength(const char16_t* text);
// The same for an 8-bit text, each byte of which becomes one unit.
HRESULT checkSettingNarrowTextLength(const char* text);
// The settings setters' form of SetString: the length is checked first.
HRESULT setSettingsStoreText(IPropertySet* store, const char16_t* key, const char16_t* text);

} // namespace vm
