// Angles typed or stored as text: decimal degrees or degrees, minutes and
// seconds, with a sign or a hemisphere letter. GPS keys of XMP packets use
// the "48,46.668N" form.
#pragma once

#include "platform/hresult.h"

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

} // namespace vm
