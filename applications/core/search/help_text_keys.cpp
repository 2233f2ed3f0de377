/*
 * Hashes and compares names with a-z raised to upper case, so texts that compare equal also hash
 * alike.
 */
#include "applications/core/search/help_text_keys.h"

namespace vm {

std::uint32_t hashUpperText(const char16_t* text)
{
    if (!text)
        return 0;
    std::uint32_t sum = 0;
    std::uint32_t shift = 0;
    for (; *text; ++text) {
        sum += std::uint32_t(upperAscii(*text)) << (shift % 32);
        // Shifts run 0, 3 to 18, then 1, 4 to 19.
        shift = shift < 18 ? shift + 3 : shift - 17;
    }
    return sum;
}

bool equalTextNoCase(const char16_t* a, const char16_t* b)
{
    if (!a || !b)
        return a == b;
    while (*a && upperAscii(*a) == upperAscii(*b)) {
        ++a;
        ++b;
    }
    return upperAscii(*a) == upperAscii(*b);
}

} // namespace vm
