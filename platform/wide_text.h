// UTF-16 text helpers. Stored and exchanged text is UTF-16 (`char16_t`);
// it becomes UTF-8 only at the file-system and console boundary. Nothing
// here consults the C library's locale or its 32-bit wchar_t functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

// Length in UTF-16 units up to the terminator; 0 for null.
std::size_t textLength(const char16_t* text);

// Ordinal comparison of two zero-terminated texts (null sorts as empty).
int textCompare(const char16_t* a, const char16_t* b);

// Ordinal comparison ignoring the case of ASCII letters only.
int textCompareAsciiNoCase(const char16_t* a, const char16_t* b);

constexpr char16_t asciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
constexpr char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// UTF-8 -> UTF-16. Malformed sequences become U+FFFD; never fails.
std::u16string utf8ToUtf16(std::string_view utf8);

// Writes the UTF-8 form of the code point `cp` to `out` (room for four
// bytes) and returns the number of bytes written. The caller passes a
// Unicode scalar value: surrogates and values above U+10FFFF are not
// checked here.
std::size_t encodeUtf8(char32_t cp, char* out);

// UTF-16 -> UTF-8. Unpaired surrogates become U+FFFD; never fails.
std::string utf16ToUtf8(std::u16string_view utf16);
std::string utf16ToUtf8(const char16_t* text);

} // namespace vm
