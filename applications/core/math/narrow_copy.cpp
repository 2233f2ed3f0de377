/*
 * Counts `size` down and stops at 1, so the terminator has room: two units into 5 bytes return 2.
 */
#include "applications/core/math/narrow_copy.h"

namespace vm {

std::uint32_t narrowCopy(const char16_t* text, char* buffer, std::uint32_t size)
{
    if (size == 0 || !buffer)
        return 0;
    if (text) {
        for (; *text != u'\0' && size > 1; ++text, --size)
            *buffer++ = static_cast<char>(static_cast<unsigned char>(*text & 0xFFu));
    }
    *buffer = '\0';
    return size - 1;
}

} // namespace vm
