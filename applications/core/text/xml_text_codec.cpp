/*
 * Converts between UTF-16 text and the UTF-8 bytes of XML files, in both directions. The encoders
 * walk the units through codePointAt, which joins surrogate pairs, and append bytes to a caller's
 * TextBuilder, stopping at the first failure. The decoders share one template, decode, which sees
 * its input through a callable; that lets it read a byte array or a unit buffer holding one byte
 * per unit. decode turns references and UTF-8 sequences into units and reports how many it wrote,
 * and its callers add the terminator.
 */
#include "applications/core/text/xml_text_codec.h"

#include "platform/wide_text.h"

#include <cstring>
#include <utility>

namespace vm {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

HRESULT appendLiteral(TextBuilder& builder, const char* text)
{
    return builder.appendBytes(text, std::strlen(text));
}

HRESULT appendCodePoint(TextBuilder& builder, std::uint32_t c)
{
    char bytes[4];
    return builder.appendBytes(bytes, encodeUtf8(c, bytes));
}

bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Length and value of a well-formed UTF-8 sequence at bytes[i], or 0 when
// the lead byte starts none. Surrogates are accepted in the 3-byte form:
// earlier files wrote characters above U+FFFF as two such sequences.
template <class Source>
unsigned utf8Sequence(const Source& source, std::uint64_t i, std::uint64_t n, std::uint32_t* value)
{
    // The three branches strip the length bits from the lead byte and set the smallest value that
    // needs that length. Leads 0xC0 and 0xC1 are left out because they could only begin overlong
    // forms.
    const std::uint8_t lead = source(i);
    unsigned length;
    std::uint32_t c;
    std::uint32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // The caller guarantees i < n, so the subtraction cannot wrap; a sequence cut off by the end
    // of the input counts as malformed.
    if (n - i < length)
        return 0;
    for (unsigned k = 1; k < length; ++k) {
        const std::uint8_t b = source(i + k);
        if (!isContinuation(b))
            return 0;
        // E2 82 AC gives 0x02, then 0x82, then 0x20AC.
        c = (c << 6) | (b & 0x3Fu);
    }
    // Rejects overlong forms, such as E0 80 80 for 0, and values above the Unicode range, such as
    // F4 90 80 80 for 0x110000.
    if (c < minimum || c > 0x10FFFF)
        return 0;
    *value = c;
    return length;
}

bool isDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }

int hexValue(std::uint8_t b)
{
    if (b >= '0' && b <= '9')
        return b - '0';
    if (b >= 'a' && b <= 'f')
        return b - 'a' + 10;
    if (b >= 'A' && b <= 'F')
        return b - 'A' + 10;
    return -1;
}

struct Named {
    const char* name; // without "&" and ";"
    char16_t unit;
};
constexpr Named kEntities[] = {{"lt", u'<'}, {"gt", u'>'}, {"amp", u'&'}, {"quot", u'"'}, {"apos", u'\''}};

// Writes the units of c at out[j]; returns how many.
unsigned putCodePoint(char16_t* out, std::uint64_t j, std::uint32_t c)
{
    // U+1F600 leaves 0xF600 after the subtraction and becomes the pair D83D DE00. Such a character
    // takes at least four input bytes, so two units still fit in the space already read.
    if (c >= 0x10000) {
        c -= 0x10000;
        out[j] = static_cast<char16_t>(0xD800 + (c >> 10));
        out[j + 1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        return 2;
    }
    out[j] = static_cast<char16_t>(c);
    return 1;
}

// Reads bytes through `source(i)`; every step reads what it needs before it
// writes, and never writes more units than it consumed bytes, so the output
// may be the input's own storage.
template <class Source>
std::uint64_t decode(const Source& source, std::uint64_t n, char16_t* out, XmlReferenceMode mode)
{
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    while (i < n) {
        const std::uint8_t b = source(i);
        if (b == '&' && mode != XmlReferenceMode::Raw) {
            if (i + 1 < n && source(i + 1) == '#') {
                const bool hex = i + 2 < n && (source(i + 2) == 'x' || source(i + 2) == 'X');
                std::uint64_t k = i + (hex ? 3 : 2);
                const std::uint64_t digitsStart = k;
                std::uint32_t value = 0;
                bool tooLarge = false;
                for (; k < n; ++k) {
                    const int d = hex ? hexValue(source(k)) : (isDigit(source(k)) ? source(k) - '0' : -1);
                    if (d < 0)
                        break;
                    // value is at most 0x110000 before this step, so multiplying by 16 and adding
                    // a digit stays well inside 32 bits.
                    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                    if (value > 0x10FFFF) {
                        tooLarge = true;
                        value = 0x110000; // stays out of range, never wraps
                    }
                }
                // At least one digit is required, so "&#;" is not taken as a reference.
                const bool terminated = k < n && source(k) == ';' && k > digitsStart;
                if (terminated) {
                    // Zero would act as a terminator inside the text, and a surrogate value is no
                    // character by itself; both become U+FFFD, as does a number that is too large.
                    const bool usable = !tooLarge && value != 0 && (value < 0xD800 || value > 0xDFFF);
                    j += putCodePoint(out, j, usable ? value : kReplacement);
                    i = k + 1;
                    continue;
                }
                // In this mode "&#65 B" yields U+FFFD and then "B". If the digits reach the end of
                // the input, i becomes n + 1 and the loop still ends, because its test is i < n.
                if (mode == XmlReferenceMode::Replace && k > digitsStart) {
                    out[j++] = kReplacement;
                    i = k + 1; // the character after the digits goes with it
                    continue;
                }
                // Kept as written: the "&" now, the rest as ordinary text.
                out[j++] = mode == XmlReferenceMode::Replace ? kReplacement : u'&';
                ++i;
                continue;
            }
            bool matched = false;
            for (const Named& e : kEntities) {
                const std::uint64_t len = std::strlen(e.name);
                // The name and its ";" need len + 1 bytes after the "&", so "&lt" at the very end
                // of the input does not match.
                if (n - (i + 1) < len + 1)
                    continue;
                bool same = true;
                for (std::uint64_t k = 0; k < len && same; ++k)
                    same = source(i + 1 + k) == static_cast<std::uint8_t>(e.name[k]);
                if (same && source(i + 1 + len) == ';') {
                    out[j++] = e.unit;
                    i += len + 2;
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
            out[j++] = mode == XmlReferenceMode::Replace ? kReplacement : u'&';
            ++i;
            continue;
        }
        if (b < 0x80) {
            out[j++] = b;
            ++i;
            continue;
        }
        std::uint32_t c = 0;
        const unsigned length = utf8Sequence(source, i, n, &c);
        if (length == 0) {
            out[j++] = b; // not UTF-8: one unit per byte, as Latin-1
            ++i;
            continue;
        }
        i += length;
        j += putCodePoint(out, j, c);
    }
    return j;
}

// The code point at text[i] (a pair counts as one; a lone surrogate is
// U+FFFD); advances i past it.
std::uint32_t codePointAt(const char16_t* text, std::uint64_t n, std::uint64_t& i)
{
    const char16_t u = text[i++];
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The test on i < n comes before the look
    // at the second unit, so a high surrogate at the end falls through to the replacement below.
    if (u >= 0xD800 && u <= 0xDBFF && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        return 0x10000 + ((std::uint32_t(u) - 0xD800) << 10) + (std::uint32_t(text[i++]) - 0xDC00);
    if (u >= 0xD800 && u <= 0xDFFF)
        return kReplacement;
    return u;
}

} // namespace

HRESULT appendUtf8(TextBuilder& builder, const char16_t* text, std::uint64_t n)
{
    std::uint64_t i = 0;
    while (i < n) {
        if (text[i] < 0x80) {
            // Runs of ASCII in one piece.
            std::uint64_t j = i;
            while (j < n && text[j] < 0x80)
                ++j;
            // Room for the whole run is requested once, ahead of the byte-by-byte loop.
            VM_RETURN_IF_FAILED(builder.growByteBuffer(builder.length() + (j - i)));
            for (; i < j; ++i)
                VM_RETURN_IF_FAILED(builder.putByte(static_cast<std::uint8_t>(text[i])));
            continue;
        }
        VM_RETURN_IF_FAILED(appendCodePoint(builder, codePointAt(text, n, i)));
    }
    return S_OK;
}

HRESULT appendXmlEscaped(TextBuilder& builder, const char16_t* text, std::uint64_t n)
{
    std::uint64_t i = 0;
    while (i < n) {
        const char16_t u = text[i];
        switch (u) {
        case u'&':
            VM_RETURN_IF_FAILED(appendLiteral(builder, "&amp;"));
            ++i;
            continue;
        case u'<':
            VM_RETURN_IF_FAILED(appendLiteral(builder, "&lt;"));
            ++i;
            continue;
        case u'>':
            VM_RETURN_IF_FAILED(appendLiteral(builder, "&gt;"));
            ++i;
            continue;
        case u'"':
            VM_RETURN_IF_FAILED(appendLiteral(builder, "&quot;"));
            ++i;
            continue;
        default:
            break;
        }
        // The switch has dealt with the markup characters, so what is left here are control units.
        // 9 becomes "&#9;" and 31 becomes "&#31;", five characters at most, which fits the array.
        if (u < 32) {
            char reference[8] = {'&', '#'};
            int k = 2;
            if (u >= 10)
                reference[k++] = static_cast<char>('0' + u / 10);
            reference[k++] = static_cast<char>('0' + u % 10);
            reference[k++] = ';';
            VM_RETURN_IF_FAILED(builder.appendBytes(reference, static_cast<std::uint64_t>(k)));
            ++i;
            continue;
        }
        VM_RETURN_IF_FAILED(appendCodePoint(builder, codePointAt(text, n, i)));
    }
    return S_OK;
}

HRESULT appendXmlEscapedUtf8(TextBuilder& builder, const char16_t* text, const char** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    builder.clear();
    std::uint64_t n = 0;
    if (text)
        while (text[n])
            ++n;
    // The text goes through the counted form first; the zero byte is added only after that
    // succeeds, and *out stays null on any failure up to then.
    VM_RETURN_IF_FAILED(appendXmlEscaped(builder, text, n));
    VM_RETURN_IF_FAILED(builder.putByte(0));
    *out = builder.text();
    return S_OK;
}

std::uint64_t decodeXmlBytes(const std::uint8_t* bytes, std::uint64_t n, char16_t* out, XmlReferenceMode mode)
{
    if (!bytes || !out)
        return 0;
    return decode([bytes](std::uint64_t i) { return bytes[i]; }, n, out, mode);
}

HRESULT setStringFromXmlBytes(StringHolder& holder, const std::uint8_t* bytes, std::uint64_t n, XmlReferenceMode mode)
{
    if (!bytes && n)
        return E_POINTER;
    HeapString* text = nullptr;
    VM_RETURN_IF_FAILED(allocHeapString(n + 1, &text));
    // Ownership passes to the holder at once, so the early returns below do not have to release
    // the string.
    StringHolder made = StringHolder::adopt(text);
    char16_t* units = nullptr;
    std::uint64_t count = 0;
    VM_RETURN_IF_FAILED(text->GetWritableBuffer(&units, &count));
    const std::uint64_t written = n ? decodeXmlBytes(bytes, n, units, mode) : 0;
    units[written] = 0;
    // Decoding may shorten the text; the string keeps its exact length.
    if (written != n)
        VM_RETURN_IF_FAILED(setStringN(made, units, written));
    // The caller's holder is replaced as the last step, after everything that can fail.
    holder = std::move(made);
    return S_OK;
}

void decodeXmlText(char16_t* buffer, XmlReferenceMode mode)
{
    if (!buffer)
        return;
    std::uint64_t n = 0;
    while (buffer[n])
        ++n;
    // Reading and writing share the buffer: the write index never passes the read index, since
    // decode consumes at least as many elements as it writes. Units E2, 82, AC become the single
    // unit 20AC, and the terminator lands at or before the old one.
    const std::uint64_t written = decode(
        [buffer](std::uint64_t i) { return static_cast<std::uint8_t>(buffer[i]); }, n, buffer, mode);
    buffer[written] = 0;
}

} // namespace vm
