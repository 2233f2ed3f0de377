// The lenient JSON reader of the web services' replies. Commas and colons
// count as blanks; strings have no escapes (a backslash is an ordinary
// byte and a double quote always ends the string; the opening quote is
// dropped unchecked and blanks right after it are skipped); a bare word is
// null, a number the whole word converts to (no locale), a boolean by
// `parseBoolTextWide`, or else text. Each byte becomes one UTF-16 unit.
//
// Limits, so that no input can exhaust the stack or memory: values nest at
// most 512 deep, member names and quoted strings hold at most 4,096 units
// and bare words at most 4,095; beyond that the value fails with
// E_INVALIDARG. A "}" inside an array, which closes nothing there, is
// refused with E_INVALIDARG too.
//
// Two readers share the grammar: one over a stream through a ByteReader
// (the end of data inside a value is kReadPastEndOfData, 0x8007044C), one
// over a block in memory (the end of data is E_INVALIDARG).
#pragma once

#include "applications/core/json/json_value.h"
#include "applications/core/xml/byte_reader.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kJsonMaxDepth = 512;
inline constexpr std::uint32_t kJsonMaxStringUnits = 4096;
inline constexpr std::uint32_t kJsonMaxTokenUnits = 4095;

struct JsonMemoryReader {
    bool pushback = false;
    std::uint8_t current = 0;
    const std::uint8_t* data = nullptr;
    std::uint64_t length = 0;
    std::uint64_t position = 0;
    char skipSet[8] = {' ', '\t', '\n', '\r', ',', ':', 0, 0};
};

// Position 0 over `length` bytes the caller keeps alive.
void initJsonMemoryReader(JsonMemoryReader& reader, const void* data, std::uint64_t length);
// Sets the reader's skip set to the JSON blanks (space, tab, line feed,
// carriage return, comma, colon); call before attaching the stream.
void setJsonSkipSet(ByteReader& reader);

// One value from the reader's position, handed out with one reference.
// E_POINTER for a null out; the failure that ended the value otherwise
// (E_FAIL when no value was made).
HRESULT readJsonValue(ByteReader& reader, IJsonValue** out);
HRESULT readJsonValue(JsonMemoryReader& reader, IJsonValue** out);

// After leading spaces, "true" or "1" (1), "false" or "0" (0), any case,
// followed by the end, a tab or a space: S_OK. Another word E_UNEXPECTED;
// a word with more after it E_FAIL (out keeps the word's value).
HRESULT parseBoolTextWide(const char16_t* text, std::uint8_t* out);

} // namespace vm
