// 16-byte identifiers in the platform layout (32-bit, 16-bit and 16-bit
// fields, then 8 bytes), comparable as two 64-bit words. `makeGuid` turns the
// registry form "D1A4B174-5122-4A21-ABF3-0D5B12119CE9" into a value at
// compile time, so interface identifiers read as they are written elsewhere.
#pragma once

#include <cstdint>
#include <cstring>

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;

inline bool IsEqualGUID(const GUID& a, const GUID& b)
{
    std::uint64_t wa[2];
    std::uint64_t wb[2];
    std::memcpy(wa, &a, 16);
    std::memcpy(wb, &b, 16);
    return wa[0] == wb[0] && wa[1] == wb[1];
}

inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }
inline bool operator!=(const GUID& a, const GUID& b) { return !IsEqualGUID(a, b); }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace guid_detail {

constexpr std::uint32_t hexDigit(char c)
{
    return (c >= '0' && c <= '9')   ? std::uint32_t(c - '0')
           : (c >= 'a' && c <= 'f') ? std::uint32_t(c - 'a' + 10)
           : (c >= 'A' && c <= 'F') ? std::uint32_t(c - 'A' + 10)
                                    : throw "invalid hex digit in GUID literal";
}

constexpr std::uint32_t hexField(const char* s, int digits)
{
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = (v << 4) | hexDigit(s[i]);
    return v;
}

} // namespace guid_detail

// Accepts exactly 36 characters "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; a
// malformed literal fails to compile when used in a constant expression.
template <std::size_t N>
consteval GUID makeGuid(const char (&s)[N])
{
    static_assert(N == 37, "GUID literal must have 36 characters");
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        throw "misplaced dash in GUID literal";
    using guid_detail::hexField;
    GUID g{};
    g.Data1 = hexField(s, 8);
    g.Data2 = static_cast<std::uint16_t>(hexField(s + 9, 4));
    g.Data3 = static_cast<std::uint16_t>(hexField(s + 14, 4));
    g.Data4[0] = static_cast<std::uint8_t>(hexField(s + 19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(hexField(s + 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(hexField(s + 24 + 2 * i, 2));
    return g;
}
