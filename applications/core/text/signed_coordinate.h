// Angles typed or stored as text: decimal degrees or degrees, minutes and
// seconds, with a sign or a hemisphere letter. GPS keys of XMP packets use
// the "48,46.668N" form.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// An optional leading "+", "E", "N" (positive) or "-", "S", "W" (negative);
// whole degrees (no digits read as 0), then the end, a fraction of a degree,
// or a space or comma and whole minutes followed by the end, a fraction of a
// minute, or a separator and seconds with an optional fraction. One trailing
// hemisphere letter may follow a fraction or the seconds when no leading
// sign was given; any other character there ends the parse. E_INVALIDARG
// for two signs, another character right after whole degrees or minutes, a
// whole part beyond 32 bits, or a null argument. The result is in degrees.
HRESULT parseSignedCoordinate(const char16_t* text, double* degrees);
// An angle column of an imported file ("10N", "48 30W"): the same forms, and
// a trailing hemisphere letter is also taken right after whole degrees or
// whole minutes.
HRESULT parseAngleField(const char16_t* text, double* degrees);

// The steps of the parse, for readers of texts that hold such an angle
// among other fields. Signs are 0 (none yet), 1 (positive), 2 (negative).

// Decimal digits as an unsigned 32-bit value (none read as 0); E_INVALIDARG
// beyond 32 bits. `rest` is the first character after them.
HRESULT parseDigits(const char16_t* text, std::uint32_t* value, const char16_t** rest);
// Digits d1 d2 ... as the fraction 0.d1d2...; digits past double precision
// only move the text on.
HRESULT parseFractionDigits(const char16_t* text, double* value, const char16_t** rest);
// Whether the character is a space or a comma; `rest` skips it when it is.
bool isDmsSeparator(const char16_t* text, const char16_t** rest);
// A leading "+", "E", "N" or "-", "S", "W" sets the sign and is skipped;
// E_INVALIDARG when a sign was already set. Any other character leaves the
// sign and is `rest`.
HRESULT parseSignPrefix(const char16_t* text, int* sign, const char16_t** rest);
// A trailing "N", "E", "S" or "W" sets the sign and is skipped; E_INVALIDARG
// when a sign was already set. Any other character leaves the sign.
HRESULT parseHemisphereSuffix(const char16_t* text, int* sign, const char16_t** rest);
// The unsigned degrees, minutes and seconds in degrees, and the position
// after the number; E_INVALIDARG for another character right after whole
// degrees or whole minutes.
HRESULT parseDmsValue(const char16_t* text, double* degrees, const char16_t** end);

} // namespace vm
