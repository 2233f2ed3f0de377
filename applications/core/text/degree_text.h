// Angles written as hemisphere letter, degrees, minutes and seconds, the
// form panels, exports and the status bar show. The parser of such texts is
// `parseSignedCoordinate` (signed_coordinate.h).
#pragma once

#include <cstddef>

namespace vm {

// "%c%.0f,%.0f,%.6f" of the angle given in radians: the letter ("N" for 0
// and above, else "S"), whole degrees, whole minutes and the seconds. The
// seconds are not carried: a value that rounds up prints as 60.000000.
// Returns the number of units written, or a negative value when the text
// does not fit `size` units (terminator included).
int formatLatitudeDms(double radians, std::size_t size, char16_t* buffer);
// The same with "E" for 0 and above, else "W".
int formatLongitudeDms(double radians, std::size_t size, char16_t* buffer);

} // namespace vm
