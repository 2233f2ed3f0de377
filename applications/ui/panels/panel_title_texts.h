// The small text pieces the settings panels' titles and value rows are made
// of: a string resource as it stands, one expanded with a "$(count)" or
// "$(index)" argument, a number's digits and the file-name part of a path.
// Each falls back to the given text when the string table lacks the id.
#pragma once

#include "applications/core/properties/property_set.h"

#include <cstdint>
#include <string>

namespace vm {

// The text of string `id`, else `fallback`.
std::u16string panelTitleText(std::uint32_t id, const char16_t* fallback);
// String `id` with `argument` ("count", "index") set to `value`, else
// `fallback`.
std::u16string panelTitleWithNumber(std::uint32_t id, const char* argument, std::uint32_t value,
                                    const std::u16string& fallback);
// The decimal digits of `value`.
std::u16string panelTitleDigits(std::int64_t value);
// What follows the last backslash or slash of `path` (all of it without
// one; empty for null).
std::u16string fileNamePartOf(const char16_t* path);
// Stores the text of `id` (or `fallback`) under `key`.
HRESULT setLocalizedPropertyB(IPropertySet* values, const char16_t* key, std::uint32_t id, const char16_t* fallback);

} // namespace vm
