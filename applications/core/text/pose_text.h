// The rotation and position fields of pose files: nine or three numbers in
// one text, separated by blanks, tabs or line breaks.
//
// Each number is read with the program's number reader, whatever follows
// it up to the next separator ("1.5m" reads as 1.5). A field missing its
// last numbers, a token that does not begin with a number ("x", "-") and a
// number out of the double range (which reads as an infinity) all make the
// text unusable: a pose must not carry a silent 0 in their place.
#pragma once

#include "platform/hresult.h"

namespace vm {

// Nine numbers, row by row, into `out`: S_OK; E_UNEXPECTED for a text that
// ends early or a token that is not a finite number (`out` untouched);
// E_POINTER for a null argument. Text after the ninth number is ignored.
HRESULT parseMatrix3x3(const char16_t* text, double (&out)[9]);

// The same for three numbers.
HRESULT parseVector3(const char16_t* text, double (&out)[3]);

} // namespace vm
