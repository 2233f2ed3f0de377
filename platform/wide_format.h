// printf-style formatting of UTF-16 text by the wide printf rules the
// system's format strings and message templates are written in (listed
// below). glibc's wide printf cannot be used: it works on 32-bit wchar_t,
// reads %s as a narrow string and %S as a wide one, and follows the process
// locale.
//
// Rules that differ from glibc and are relied on by callers:
//   %s %ls %ws   const char16_t*               %c %lc %wc  UTF-16 unit (int)
//   %S %hs       const char* (8-bit)           %C %hc      8-bit char (int)
//   l            32-bit for integers; ignored for floats
//   ll I64       64-bit        I32  32-bit     I z t j  64-bit (size_t & co)
//   L            floats only; the argument is a double
//   %p           16 uppercase hex digits, no 0x
//   %n           refused (format error)
// Null text pointers print "(null)" (cut by a precision like any text).
// The `0` flag pads text and character fields with zeros too; infinities and NaN are always padded with spaces. NaN prints
// without a sign whatever its sign bit, so results don't depend on which NaN
// the arithmetic happened to produce.
//
// 8-bit text (%S, %hs): the bytes taken are decoded as UTF-8 when they form
// valid UTF-8 (what our narrow text is); otherwise every byte becomes the
// unit of the same value (Latin-1), so legacy single-byte text still reads
// back recognisably. A precision counts UTF-16 units of the result and never
// splits a character decoded from UTF-8. %C/%hc always widen the one byte.
//
// The decimal point is always '.'; nothing here consults the C locale.
#pragma once

#include "platform/hresult.h"

#include <cstdarg>
#include <cstddef>
#include <string>

namespace vm {

// Formats into buf, which holds cap units including the terminator.
// Returns the number of units written (without terminator) when the whole
// text fits; returns -1 when it does not fit or the format is invalid. buf
// then holds as much of the text as fits (up to the failing conversion for an
// invalid format) and is always zero-terminated when buf is non-null and
// cap > 0.
int formatTextV(char16_t* buf, std::size_t cap, const char16_t* format, va_list args);
int formatText(char16_t* buf, std::size_t cap, const char16_t* format, ...);

// As formatText, but reports in the safe-string way: S_OK;
// STRSAFE_E_INSUFFICIENT_BUFFER when the text was cut or the format is
// invalid; E_INVALIDARG for a null buf or format, cap == 0 or cap above
// 2147483647 (buf is emptied when it can be).
HRESULT formatTextChecked(char16_t* buf, std::size_t cap, const char16_t* format, ...);
HRESULT formatTextCheckedV(char16_t* buf, std::size_t cap, const char16_t* format, va_list args);

// Formats without a length limit, for diagnostics and tests. An invalid
// format yields the text up to the failing conversion; a null format, "".
std::u16string formatToString(const char16_t* format, ...);

} // namespace vm
