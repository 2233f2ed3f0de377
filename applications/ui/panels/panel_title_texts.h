// The texts that settings panels build their titles and value rows from:
// a string of the resources (through the translation table) with a
// fallback, the same with one numbered "$(name)" argument, and a number's
// decimal digits. User-interface thread only.
#pragma once

#include "applications/core/properties/property_set.h"

#include <cstdint>
#include <string>

namespace vm {

// The text of `id`, or `fallback` when no table has it.
std::u16string panelText(std::uint32_t id, const char16_t* fallback);
// The text of `id` with "$(name)" replaced by `value`, or `fallback`.
std::u16string panelTextWithNumber(std::uint32_t id, const char* name, std::uint32_t value,
                                   const std::u16string& fallback);
std::u16string decimalText(std::int64_t value);
// Stores the text of `id` (or `fallback`) under `key`.
HRESULT setLocalizedPropertyB(IPropertySet* values, const char16_t* key, std::uint32_t id, const char16_t* fallback);

} // namespace vm
