// Exact reading of typed-in and stored numbers, and small fixed-size 8-bit
// formatting.
#pragma once

#include "platform/hresult.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace vm {

// S_OK when the first `length` characters of the text are a number
// (optional leading white space, sign, digits, point, exponent) followed by
// nothing but spaces; the text may end earlier. A text without a number
// reads as 0 (an empty text is S_OK with 0). E_FAIL when the number itself
// runs past `length` (nothing stored) or another character follows it
// within the length (the number stays stored). Out-of-range numbers read
// as infinities or zeros of their sign; a number of 512 characters or
// more is refused with E_FAIL.
HRESULT parseDoubleStrict(const char16_t* text, double* out, std::uint64_t length);

// The number at the start of the text, read as parseDoubleStrict reads it
// but without a verdict on what follows: S_OK with the value and the count
// of characters it took (leading white space included); S_FALSE when no
// number starts there and E_FAIL for one of 512 characters or more (nothing
// stored in either case); E_POINTER for a null argument.
HRESULT readLeadingDouble(const char16_t* text, double* out, std::uint64_t* consumed);

// The most characters a narrow number may take, and how far past it
// `parseNarrowDouble` looks.
inline constexpr std::uint64_t kNarrowNumberLimit = 0xFFFFFF;

// The longest number at the start of an 8-bit text (optional leading white
// space, sign, digits, point, exponent), read with the full stop as the
// point whatever the locale. Its value, 0 when no number starts there, is
// stored in every case. S_OK when nothing but blanks (spaces and tabs)
// follows it; E_FAIL when it takes more than kNarrowNumberLimit characters
// or another character follows it within them. Out-of-range numbers read
// as infinities or zeros of their sign. E_POINTER for a null `out`; a null
// text reads as an empty one.
HRESULT parseNarrowDouble(const char* text, double* out);

// The digits of an integer as the C runtime reads them with base 0, from
// `p` (past any blanks and sign): "0x" or "0X" before a hexadecimal digit
// selects base 16, a leading 0 base 8, else base 10. `p` is left after the
// last digit of the base; the value saturates at `limit`. `*anyDigit`
// (when given) tells whether a digit was read.
std::uint64_t scanAutoBaseDigits(const char16_t*& p, std::uint64_t limit, bool* anyDigit);

// printf into a caller buffer of `size` bytes (callers use 1024, 256 and
// 16). Output that does not fit (or a bad format) leaves an empty text and
// returns -1; otherwise the number of characters written.
int formatAnsiV(char* buffer, std::size_t size, const char* format, va_list args);
template <std::size_t N>
__attribute__((format(printf, 2, 3))) int formatAnsi(char (&buffer)[N], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = formatAnsiV(buffer, N, format, args);
    va_end(args);
    return n;
}

// Size of an existing file, opened for reading only for the look-up.
// E_FAIL when it cannot be opened or its size cannot be read.
HRESULT getFileSize(const char16_t* path, std::uint64_t* size);

} // namespace vm
