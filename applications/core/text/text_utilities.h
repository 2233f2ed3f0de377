// Small text tools of the file writers: title-casing of names, copying a
// string into a caller's buffer, the parts of a path, and formatting into
// buffers of fixed size.
#pragma once

#include "applications/core/base/string_object.h"
#include "platform/hresult.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

// Raises the first character of every word (run of characters that are not
// tab, line feed, carriage return or space) of four or more characters,
// except the words "with" and "into". Letters are raised without a locale:
// a-z and the Latin-1 letters.
void capitalizeWords(char16_t* text);

// Copies the string and its terminator. E_INVALIDARG for a null buffer or a
// capacity (in characters) below the string's length plus one; an empty
// holder writes an empty text.
HRESULT copyStringToBuffer(IString* string, char16_t* buffer, std::uint64_t capacity);
// Copies `text` and its terminator. E_POINTER for a null buffer; text that
// does not fit `capacity` characters leaves the buffer empty (when it has
// room) and gives STRSAFE_E_INSUFFICIENT_BUFFER.
HRESULT copyTextToBuffer(std::u16string_view text, char16_t* buffer, std::uint64_t capacity);

// The text with &, <, >, " and ' as HTML entities, for text pasted into
// HTML pages.
std::u16string escapeHtml(std::u16string_view text);

// The text after the last "\\" or "/"; the whole path when it has neither.
const char16_t* fileNamePart(const char16_t* path);
// The text from the last "." to the end, or the empty text at the end when
// there is no dot; separators are not looked at.
const char16_t* fileExtensionPart(const char16_t* path);

// At most size / 2 - 1 characters and a terminator; text cut to fit gives
// STRSAFE_E_INSUFFICIENT_BUFFER. A character count of 0 or above
// 2147483647: E_INVALIDARG (the buffer emptied when it has room).
HRESULT formatWideBounded(char16_t* buffer, std::uint64_t sizeInBytes, const char16_t* format, ...);

} // namespace vm
