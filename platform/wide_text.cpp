/*
 * Compares UTF-16 text unit by unit and converts between UTF-16 and UTF-8 by hand-written bit
 * arithmetic. The two converters work in opposite directions through a single code point: bytes or
 * surrogate pairs are first gathered into one char32_t, checked, then written out in the other
 * form. Both put the same replacement character where the input is malformed and carry on, so a
 * bad sequence never ends a conversion early. No function keeps state between calls.
 */
#include "platform/wide_text.h"

namespace vm {

std::size_t textLength(const char16_t* text)
{
    if (!text)
        return 0;
    const char16_t* p = text;
    while (*p)
        ++p;
    return static_cast<std::size_t>(p - text);
}

int textCompare(const char16_t* a, const char16_t* b)
{
    static const char16_t empty[1] = {0};
    if (!a)
        a = empty;
    if (!b)
        b = empty;
    // Stops at the first difference or at the end of a; b needs no test of its own, because its
    // terminator cannot equal a nonzero unit.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // The sign gives the order and the size is the unit difference, so callers must not expect
    // exactly -1 or 1. Surrogates sort below U+E000 to U+FFFF, which differs from code point
    // order.
    return int(*a) - int(*b);
}

int textCompareAsciiNoCase(const char16_t* a, const char16_t* b)
{
    static const char16_t empty[1] = {0};
    if (!a)
        a = empty;
    if (!b)
        b = empty;
    while (*a && asciiLower(*a) == asciiLower(*b)) {
        ++a;
        ++b;
    }
    return int(asciiLower(*a)) - int(asciiLower(*b));
}

std::size_t encodeUtf8(char32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // U+1F600 leaves 0xF600 here, giving 0xD83D and 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

} // namespace

std::u16string utf8ToUtf16(std::string_view in)
{
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes.
    out.reserve(in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        const unsigned char b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        // Smallest value that needs this sequence length; anything lower is an overlong form.
        char32_t minimum;
        if ((b0 & 0xE0) == 0xC0) {
            extra = 1;
            cp = b0 & 0x1F;
            minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2;
            cp = b0 & 0x0F;
            minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3;
            cp = b0 & 0x07;
            minimum = 0x10000;
        } else {
            appendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n || (static_cast<unsigned char>(in[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(in[j]) & 0x3F);
        }
        // C0 80 decodes to 0, below 0x80, and becomes one U+FFFD for both bytes. E2 82 41 breaks
        // off at 41, which is then read again as "A".
        if (!ok || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            appendUtf16(out, kReplacement);
            // Resynchronise at the first byte that did not continue the sequence.
            i = ok ? j : (j > i + 1 ? j : i + 1);
            continue;
        }
        appendUtf16(out, cp);
        i = j;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
                // Reverses appendUtf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        char bytes[4];
        // encodeUtf8 adds no terminator, so its count sets the length; c is a scalar value by now,
        // as it requires.
        out.append(bytes, encodeUtf8(c, bytes));
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* text)
{
    // A string_view must not be built from a null pointer, so null gives an empty string.
    return text ? utf16ToUtf8(std::u16string_view(text)) : std::string();
}

} // namespace vm
