// GUIDs as text: the 36-character form 8-4-4-4-12 of hexadecimal digits,
// optionally in braces, in 8-bit and UTF-16 text, and the small hexadecimal
// readers that the keyed-block field parsers share.
#pragma once

#include "platform/guid.h"
#include "applications/core/base/object_model.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Each reader takes 8-bit or UTF-16 text.

// The 36-character form at the start of the text; characters after it are
// not looked at. E_FAIL at the first bad digit or missing "-"; the fields
// read before it are stored.
HRESULT parseGuid(const char* text, GUID* out);
HRESULT parseGuid(const char16_t* text, GUID* out);

// With or without braces. A braced text needs "}" at position 37. Null or
// too short: E_FAIL.
HRESULT parseGuidBraced(const char* text, GUID* out);
HRESULT parseGuidBraced(const char16_t* text, GUID* out);

// Upper-case braced form in 8-bit text, 38 characters and a terminator;
// E_INVALIDARG for a buffer of fewer than 39 bytes.
inline constexpr std::uint64_t kGuidTextBytes = 39;
HRESULT formatGuid(const GUID& guid, char* buffer, std::uint64_t capacity);

// The same braced upper-case form in UTF-16, for titles and ids shown to
// the user. Answers the number of characters written (38), which callers
// may ignore; a null buffer or one of fewer than 39 characters gets no GUID
// (emptied when it can be) and the answer -1.
int formatGuid(const GUID& guid, char16_t* buffer, std::uint64_t capacity);
template <std::uint64_t N>
int formatGuid(const GUID& guid, char16_t (&buffer)[N])
{
    static_assert(N >= kGuidTextBytes, "a braced GUID needs 39 characters");
    return formatGuid(guid, buffer, N);
}

// The value of exactly `digits` hexadecimal digits (at most 8 count; more
// shift the first ones out). E_FAIL at the first character that is not one.
HRESULT parseHex(const char* text, unsigned digits, std::uint32_t* out);
HRESULT parseHex(const char16_t* text, unsigned digits, std::uint32_t* out);

} // namespace vm
