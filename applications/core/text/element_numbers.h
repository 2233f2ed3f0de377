// The numbers and ids of one-line project elements, formatted and parsed
// without a locale: "%.16e", "%f" and "%i" on writing, "%lf" and "%i" on
// reading, and a GUID as 32 upper-case hexadecimal digits.
#pragma once

#include "applications/core/text/text_builder.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// The 32 upper-case hexadecimal digits: Data1, Data2, Data3, then the
// bytes of Data4.
void guidDigits(const GUID& g, char16_t (&out)[33]);
HRESULT appendText(TextBuilder& b, const char* text);
HRESULT appendScientific(TextBuilder& b, double value);
HRESULT appendFixed(TextBuilder& b, double value);
HRESULT appendInteger(TextBuilder& b, std::int32_t value);
// As a "%lf" conversion reads it: blanks, a sign, then the longest number
// that follows. False when there is none.
bool parseDouble(const char16_t* value, double* out);
// As a "%i" conversion reads it; the value is cut to 32 bits.
bool parseInteger(const char16_t* value, std::int32_t* out);

} // namespace vm
