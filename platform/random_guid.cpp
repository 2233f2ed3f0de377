#include "platform/random_guid.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/random.h>

namespace vm {

HRESULT createRandomGuid(GUID* out)
{
    if (!out)
        return E_POINTER;
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return hresultFromErrno(errno);
        }
        got += static_cast<std::size_t>(n);
    }
    bytes[7] = static_cast<std::uint8_t>((bytes[7] & 0x0F) | 0x40); // version 4 in Data3's high nibble
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // the variant
    GUID id{};
    std::memcpy(&id.Data1, bytes, 4);
    std::memcpy(&id.Data2, bytes + 4, 2);
    std::memcpy(&id.Data3, bytes + 6, 2);
    std::memcpy(id.Data4, bytes + 8, 8);
    *out = id;
    return S_OK;
}

} // namespace vm
