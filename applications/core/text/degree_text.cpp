/*
 * Splits an angle's magnitude into degrees, minutes and seconds; the sign survives only as the
 * letter the two public functions choose.
 */
#include "applications/core/text/degree_text.h"

#include "platform/wide_format.h"

#include <cmath>

namespace vm {
namespace {

int formatDms(double radians, char16_t letter, std::size_t size, char16_t* buffer)
{
    // Radians to degrees: -0.5 becomes 28.64789, then 28, 38 and 52.403124, printed by
    // formatLatitudeDms as "S28,38,52.403124".
    const double a = std::fabs(radians) * 57.29577951308232;
    const double d = std::floor(a);
    const double t = (a - d) * 60.0;
    const double m = std::floor(t);
    const double s = (t - m) * 60.0;
    if (!buffer || size == 0)
        return -1;
    return formatText(buffer, size, u"%c%.0f,%.0f,%.6f", int(letter), d, m, s);
}

} // namespace

int formatLatitudeDms(double radians, std::size_t size, char16_t* buffer)
{
    return formatDms(radians, radians >= 0 ? u'N' : u'S', size, buffer);
}

int formatLongitudeDms(double radians, std::size_t size, char16_t* buffer)
{
    return formatDms(radians, radians >= 0 ? u'E' : u'W', size, buffer);
}

} // namespace vm
