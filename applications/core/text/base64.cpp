/*
 * Converts bytes to base-64 text in UTF-16 units and back. The encoder checks the caller's room
 * once against base64EncodedCapacity and then writes without further tests, so that function must
 * stay at or above what the loop produces. The decoder goes the other way through sextet,
 * collecting four characters into 24 bits and checking room before each store. Nothing is shared
 * between calls.
 */
#include "applications/core/text/base64.h"

#include <limits>

namespace vm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789:;";
constexpr char16_t kPad = u'=';

// Both spellings of 62 and 63 are taken here, while kAlphabet writes only ":" and ";". The -1
// makes the decoder refuse the text, blanks and line breaks included.
int sextet(std::uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == ':')
        return 62;
    if (c == '/' || c == ';')
        return 63;
    return -1;
}

} // namespace

std::uint64_t base64EncodedCapacity(std::uint64_t count)
{
    // count * 8 would overflow: no buffer can be that large anyway.
    if (count > (std::numeric_limits<std::uint64_t>::max() - 5) / 8)
        return std::numeric_limits<std::uint64_t>::max();
    // For 1 byte this gives 13 / 6 + 17 = 19, while the encoder writes 4 characters and a
    // terminator. The 17 covers padding and terminator, which the rounded-up bit count leaves out.
    return (count * 8 + 5) / 6 + 17;
}

HRESULT encodeBase64(const std::uint8_t* bytes, std::uint64_t count, char16_t* out, std::uint64_t* size)
{
    if (!size)
        return E_POINTER;
    // A null `out` ends in the same branch, so a call without a buffer learns the needed capacity
    // from *size. Zero bytes are valid even with null `bytes` and give an empty text.
    const std::uint64_t minimum = base64EncodedCapacity(count);
    // A saturated minimum stands for a count no buffer could take.
    if (!out || *size < minimum || minimum == std::numeric_limits<std::uint64_t>::max() || (count != 0 && !bytes)) {
        *size = minimum;
        return E_INVALIDARG;
    }
    std::uint64_t j = 0;
    for (std::uint64_t i = 0; i < count; i += 3) {
        const std::uint64_t left = count - i;
        std::uint32_t group = std::uint32_t(bytes[i]) << 16;
        if (left > 1)
            group |= std::uint32_t(bytes[i + 1]) << 8;
        if (left > 2)
            group |= bytes[i + 2];
        out[j++] = static_cast<char16_t>(kAlphabet[(group >> 18) & 63]);
        out[j++] = static_cast<char16_t>(kAlphabet[(group >> 12) & 63]);
        out[j++] = left > 1 ? static_cast<char16_t>(kAlphabet[(group >> 6) & 63]) : kPad;
        out[j++] = left > 2 ? static_cast<char16_t>(kAlphabet[group & 63]) : kPad;
    }
    out[j] = 0;
    *size = j;
    return S_OK;
}

HRESULT decodeBase64(const char16_t* text, std::uint8_t* out, std::uint64_t capacity, std::uint64_t* count)
{
    if (!count)
        return E_POINTER;
    if (!text)
        return E_INVALIDARG;
    std::uint64_t written = 0;
    std::uint32_t group = 0;
    unsigned inGroup = 0;
    std::uint64_t i = 0;
    for (; text[i]; ++i) {
        const std::uint8_t c = static_cast<std::uint8_t>(text[i]);
        if (c == '=')
            break;
        const int v = sextet(c);
        if (v < 0)
            return E_INVALIDARG;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (++inGroup == 4) {
            // `written` never passes `capacity`, so the subtraction cannot wrap. On failure,
            // groups already decoded stay in `out` and *count is untouched.
            if (capacity - written < 3 || !out)
                return E_UNEXPECTED;
            out[written++] = static_cast<std::uint8_t>(group >> 16);
            out[written++] = static_cast<std::uint8_t>(group >> 8);
            out[written++] = static_cast<std::uint8_t>(group);
            group = 0;
            inGroup = 0;
        }
    }
    if (text[i] == '=') {
        // A padded group holds two or three characters, then "=" up to its
        // end; only more "=" may follow.
        unsigned padding = 0;
        for (; text[i]; ++i) {
            if (static_cast<std::uint8_t>(text[i]) != '=')
                return E_INVALIDARG;
            ++padding;
        }
        // One character carries only 6 bits, too few for a byte. "=" straight after a full group
        // also fails, as inGroup is then 0.
        if (inGroup < 2 || inGroup + padding < 4)
            return E_INVALIDARG;
        const unsigned bytes = inGroup - 1;
        if (capacity - written < bytes || !out)
            return E_UNEXPECTED;
        // Moves the bits to where a full group has them: "QQ==" gives 16, 16, so 1040 << 12 =
        // 0x410000, and the top byte is 0x41.
        group <<= 6 * (4 - inGroup);
        out[written++] = static_cast<std::uint8_t>(group >> 16);
        if (bytes == 2)
            out[written++] = static_cast<std::uint8_t>(group >> 8);
    } else if (inGroup != 0) {
        return E_INVALIDARG;
    }
    *count = written;
    return S_OK;
}

} // namespace vm
