#include "platform/wide_format.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vm {
namespace {

// Counts are returned as int, like the C runtime's.
constexpr std::size_t kMaxResult = static_cast<std::size_t>(INT_MAX);
// The safe-string functions refuse larger buffers outright.
constexpr std::size_t kMaxCheckedCapacity = 2147483647u;
// Running totals stop growing here; anything this large has long failed.
constexpr std::size_t kSaturatedTotal = SIZE_MAX / 2;

// Receives the formatted units. Stores what fits in `room` and keeps counting
// past it, so the caller learns both the cut text and the full length without
// any allocation.
class Sink {
public:
    Sink(char16_t* buf, std::size_t room) : buf_(buf), room_(room) {}

    void put(char16_t c)
    {
        if (total_ < room_)
            buf_[total_] = c;
        advance(1);
    }

    // Widths can be as large as INT_MAX; only the part that is stored costs
    // anything.
    void fill(char16_t c, std::size_t n)
    {
        if (total_ < room_) {
            const std::size_t stored = std::min(n, room_ - total_);
            std::fill_n(buf_ + total_, stored, c);
        }
        advance(n);
    }

    void putAscii(const char* s, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            put(static_cast<unsigned char>(s[i]));
    }

    void putUnits(const char16_t* s, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            put(s[i]);
    }

    std::size_t total() const { return total_; }

private:
    void advance(std::size_t n) { total_ = n > kSaturatedTotal - total_ ? kSaturatedTotal : total_ + n; }

    char16_t* buf_;
    std::size_t room_;
    std::size_t total_ = 0;
};

struct FieldFormat {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    std::size_t width = 0;
    int precision = -1; // -1: none given
};

enum class Size { None, Char, Short, Long, LongLong, Int32, Int64, Native, LongDouble, Wide };

// Lays out one field: prefix (sign, radix marker), then the body, padded to
// the width. Zero padding sits between prefix and body, giving "-0042" and
// "0x002a".
template <class Body>
void emitField(Sink& out, const FieldFormat& field, std::string_view prefix, std::size_t bodyLength, bool zeroPad,
               Body&& writeBody)
{
    const std::size_t used = prefix.size() + bodyLength;
    const std::size_t pad = field.width > used ? field.width - used : 0;
    if (field.left) {
        out.putAscii(prefix.data(), prefix.size());
        writeBody();
        out.fill(u' ', pad);
    } else if (zeroPad) {
        out.putAscii(prefix.data(), prefix.size());
        out.fill(u'0', pad);
        writeBody();
    } else {
        out.fill(u' ', pad);
        out.putAscii(prefix.data(), prefix.size());
        writeBody();
    }
}

void emitInteger(Sink& out, const FieldFormat& field, char16_t conv, std::uint64_t magnitude, bool negative)
{
    const unsigned base = conv == u'o' ? 8 : (conv == u'x' || conv == u'X') ? 16 : 10;
    const char* digitSet = conv == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    char* const end = digits + sizeof digits;
    char* first = end;
    // Zero produces no digits here: precision decides whether it shows.
    for (std::uint64_t v = magnitude; v != 0; v /= base)
        *--first = digitSet[v % base];
    const std::size_t digitCount = static_cast<std::size_t>(end - first);

    const std::size_t minDigits = field.precision < 0 ? 1 : static_cast<std::size_t>(field.precision);
    std::size_t leadingZeros = minDigits > digitCount ? minDigits - digitCount : 0;

    char prefix[2];
    std::size_t prefixLength = 0;
    if (conv == u'd' || conv == u'i') {
        if (negative)
            prefix[prefixLength++] = '-';
        else if (field.plus)
            prefix[prefixLength++] = '+';
        else if (field.space)
            prefix[prefixLength++] = ' ';
    }
    // Octal's marker is a leading zero that precision may already supply;
    // it shows even for a zero value printed with precision 0.
    if (conv == u'o' && field.alt && leadingZeros == 0)
        leadingZeros = 1;
    if ((conv == u'x' || conv == u'X') && field.alt && magnitude != 0) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = static_cast<char>(conv);
    }

    const bool zeroPad = field.zero && !field.left && field.precision < 0;
    emitField(out, field, std::string_view(prefix, prefixLength), leadingZeros + digitCount, zeroPad, [&] {
        out.fill(u'0', leadingZeros);
        out.putAscii(first, digitCount);
    });
}

// Digits of a double: exact expansions never have more than 1074 fractional
// digits nor more than 767 significant ones, and the fraction has 13 hex
// digits. Precision beyond that only adds zeros, which are counted rather
// than generated so the stack buffer stays bounded.
constexpr int kMaxFixedDigits = 1074;
constexpr int kMaxScientificDigits = 800;
constexpr int kMaxHexDigits = 13;
constexpr std::size_t kFloatBufferSize = 309 + 1 + kMaxFixedDigits + 32;

struct FloatText {
    char text[kFloatBufferSize];
    std::size_t length = 0;
    std::size_t zerosAt = 0; // mantissa end: before the exponent, or the end
    std::size_t zeros = 0; // zeros beyond the generated digits, placed at zerosAt
};

std::size_t findChar(const char* s, std::size_t n, char c)
{
    const void* hit = std::memchr(s, c, n);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : n;
}

bool generate(FloatText& t, double value, std::chars_format format, long long precision, int maxDigits,
              char exponentMark)
{
    const int used = static_cast<int>(std::min<long long>(precision, maxDigits));
    const auto result = std::to_chars(t.text, t.text + kFloatBufferSize, value, format, used);
    if (result.ec != std::errc())
        return false;
    t.length = static_cast<std::size_t>(result.ptr - t.text);
    t.zerosAt = exponentMark ? findChar(t.text, t.length, exponentMark) : t.length;
    t.zeros = static_cast<std::size_t>(precision - used);
    return true;
}

void insertChar(FloatText& t, std::size_t at, char c)
{
    std::memmove(t.text + at + 1, t.text + at, t.length - at);
    t.text[at] = c;
    ++t.length;
}

// %g drops the zeros that only fill out the precision, and then a bare point.
void stripTrailingZeros(FloatText& t)
{
    const std::size_t mantissaEnd = t.zerosAt;
    if (findChar(t.text, mantissaEnd, '.') == mantissaEnd)
        return;
    std::size_t keep = mantissaEnd;
    while (t.text[keep - 1] == '0')
        --keep;
    if (t.text[keep - 1] == '.')
        --keep;
    std::memmove(t.text + keep, t.text + mantissaEnd, t.length - mantissaEnd);
    t.length -= mantissaEnd - keep;
    t.zerosAt = keep;
    t.zeros = 0;
}

int decimalExponent(const FloatText& t)
{
    std::size_t i = t.zerosAt + 1; // past 'e'
    const bool negative = t.text[i] == '-';
    ++i;
    int exponent = 0;
    for (; i < t.length; ++i)
        exponent = exponent * 10 + (t.text[i] - '0');
    return negative ? -exponent : exponent;
}

bool emitFloat(Sink& out, const FieldFormat& field, char16_t conv, double value)
{
    const bool upper = conv == u'F' || conv == u'E' || conv == u'G' || conv == u'A';
    const char16_t kind = upper ? static_cast<char16_t>(conv + (u'a' - u'A')) : conv;

    char prefix[3];
    std::size_t prefixLength = 0;
    const bool negative = !std::isnan(value) && std::signbit(value);
    if (negative)
        prefix[prefixLength++] = '-';
    else if (field.plus)
        prefix[prefixLength++] = '+';
    else if (field.space)
        prefix[prefixLength++] = ' ';

    if (!std::isfinite(value)) {
        const char* word = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        emitField(out, field, std::string_view(prefix, prefixLength), 3, false, [&] { out.putAscii(word, 3); });
        return true;
    }

    const double magnitude = std::fabs(value);
    const long long precision = field.precision < 0 ? 6 : field.precision;
    FloatText t;
    bool ok = true;
    switch (kind) {
    case u'f':
        ok = generate(t, magnitude, std::chars_format::fixed, precision, kMaxFixedDigits, 0);
        break;
    case u'e':
        ok = generate(t, magnitude, std::chars_format::scientific, precision, kMaxScientificDigits, 'e');
        break;
    case u'g': {
        // The style follows the exponent the value has once rounded to P
        // significant digits, so 999999.5 becomes "1e+06", not "1000000".
        const long long significant = precision == 0 ? 1 : precision;
        ok = generate(t, magnitude, std::chars_format::scientific, significant - 1, kMaxScientificDigits, 'e');
        if (!ok)
            break;
        const int exponent = decimalExponent(t);
        if (significant > exponent && exponent >= -4)
            ok = generate(t, magnitude, std::chars_format::fixed, significant - 1 - exponent, kMaxFixedDigits, 0);
        if (ok && !field.alt)
            stripTrailingZeros(t);
        break;
    }
    case u'a': {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = upper ? 'X' : 'x';
        if (field.precision < 0) {
            const auto result = std::to_chars(t.text, t.text + kFloatBufferSize, magnitude, std::chars_format::hex);
            ok = result.ec == std::errc();
            t.length = static_cast<std::size_t>(result.ptr - t.text);
            t.zerosAt = findChar(t.text, t.length, 'p');
        } else {
            ok = generate(t, magnitude, std::chars_format::hex, precision, kMaxHexDigits, 'p');
        }
        break;
    }
    default:
        return false;
    }
    if (!ok)
        return false;

    if (field.alt && findChar(t.text, t.zerosAt, '.') == t.zerosAt) {
        insertChar(t, t.zerosAt, '.');
        ++t.zerosAt;
    }
    if (upper) {
        for (std::size_t i = 0; i < t.length; ++i)
            if (t.text[i] >= 'a' && t.text[i] <= 'z')
                t.text[i] = static_cast<char>(t.text[i] - ('a' - 'A'));
    }

    emitField(out, field, std::string_view(prefix, prefixLength), t.length + t.zeros, field.zero && !field.left, [&] {
        out.putAscii(t.text, t.zerosAt);
        out.fill(u'0', t.zeros);
        out.putAscii(t.text + t.zerosAt, t.length - t.zerosAt);
    });
    return true;
}

std::size_t boundedLength(const char16_t* s, std::size_t limit)
{
    std::size_t n = 0;
    while (n < limit && s[n])
        ++n;
    return n;
}

void emitWideText(Sink& out, const FieldFormat& field, const char16_t* text)
{
    if (!text)
        text = u"(null)";
    // With a precision the text need not be terminated: never look past it.
    const std::size_t limit = field.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(field.precision);
    const std::size_t length = boundedLength(text, limit);
    emitField(out, field, {}, length, field.zero && !field.left, [&] { out.putUnits(text, length); });
}

// Decodes one UTF-8 sequence starting at s. Returns its byte count, or 0 if
// it is malformed (including overlong forms, surrogates and anything past
// U+10FFFF). The terminator is never a continuation byte, so a sequence cut
// short by it is simply malformed.
std::size_t decodeUtf8(const unsigned char* s, char32_t& cp)
{
    const unsigned b0 = s[0];
    std::size_t count;
    char32_t minimum;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        count = 2;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        count = 3;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        count = 4;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < count; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return count;
}

void emitNarrowText(Sink& out, const FieldFormat& field, const char* text)
{
    if (!text) {
        emitWideText(out, field, nullptr);
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t limit = field.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(field.precision);

    // First pass: decide between UTF-8 and byte-per-unit over exactly the
    // bytes the precision lets us take, and measure the result for padding.
    bool utf8 = true;
    std::size_t byteCount = 0;
    std::size_t unitCount = 0;
    while (unitCount < limit && bytes[byteCount]) {
        char32_t cp;
        const std::size_t n = decodeUtf8(bytes + byteCount, cp);
        if (n == 0) {
            utf8 = false;
            break;
        }
        const std::size_t units = cp >= 0x10000 ? 2 : 1;
        if (unitCount + units > limit)
            break;
        byteCount += n;
        unitCount += units;
    }
    if (!utf8) {
        byteCount = 0;
        while (byteCount < limit && bytes[byteCount])
            ++byteCount;
        unitCount = byteCount;
    }

    emitField(out, field, {}, unitCount, field.zero && !field.left, [&] {
        if (!utf8) {
            for (std::size_t i = 0; i < byteCount; ++i)
                out.put(bytes[i]);
            return;
        }
        for (std::size_t i = 0; i < byteCount;) {
            char32_t cp = 0;
            i += decodeUtf8(bytes + i, cp);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.put(static_cast<char16_t>(0xD800 + (cp >> 10)));
                out.put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                out.put(static_cast<char16_t>(cp));
            }
        }
    });
}

void emitUnit(Sink& out, const FieldFormat& field, char16_t unit)
{
    emitField(out, field, {}, 1, field.zero && !field.left, [&] { out.put(unit); });
}

// Reads digits into a non-negative int; false on overflow.
bool parseNumber(const char16_t*& p, int& value)
{
    long long v = 0;
    while (*p >= u'0' && *p <= u'9') {
        v = v * 10 + (*p - u'0');
        if (v > INT_MAX)
            return false;
        ++p;
    }
    value = static_cast<int>(v);
    return true;
}

Size parseSize(const char16_t*& p)
{
    switch (*p) {
    case u'h':
        ++p;
        if (*p == u'h') {
            ++p;
            return Size::Char;
        }
        return Size::Short;
    case u'l':
        ++p;
        if (*p == u'l') {
            ++p;
            return Size::LongLong;
        }
        return Size::Long;
    case u'L':
        ++p;
        return Size::LongDouble;
    case u'w':
        ++p;
        return Size::Wide;
    case u'z':
    case u't':
    case u'j':
        ++p;
        return Size::Native;
    case u'I':
        ++p;
        if (p[0] == u'6' && p[1] == u'4') {
            p += 2;
            return Size::Int64;
        }
        if (p[0] == u'3' && p[1] == u'2') {
            p += 2;
            return Size::Int32;
        }
        return Size::Native;
    default:
        return Size::None;
    }
}

// Integer width in bits for a size modifier, 0 when it doesn't apply.
int integerBits(Size size)
{
    switch (size) {
    case Size::None:
    case Size::Long:
    case Size::Int32:
        return 32;
    case Size::Short:
        return 16;
    case Size::Char:
        return 8;
    case Size::LongLong:
    case Size::Int64:
    case Size::Native:
        return 64;
    default:
        return 0;
    }
}

// Whether a text or character conversion reads UTF-16 (true) or 8-bit data;
// h and l/w override what the letter's case implies.
bool textIsWide(Size size, bool lowercase, bool& valid)
{
    valid = true;
    switch (size) {
    case Size::None:
        return lowercase;
    case Size::Short:
        return false;
    case Size::Long:
    case Size::Wide:
        return true;
    default:
        valid = false;
        return false;
    }
}

// The flags, width and precision of a conversion, `p` just past its '%';
// a '*' takes its value from the arguments. False on a width or precision
// too large for an int.
bool parseFieldFormat(const char16_t*& p, va_list* args, FieldFormat& field)
{
    for (;; ++p) {
        if (*p == u'-')
            field.left = true;
        else if (*p == u'+')
            field.plus = true;
        else if (*p == u' ')
            field.space = true;
        else if (*p == u'#')
            field.alt = true;
        else if (*p == u'0')
            field.zero = true;
        else
            break;
    }

    if (*p == u'*') {
        ++p;
        const int w = va_arg(*args, int);
        if (w < 0) {
            field.left = true;
            // -INT_MIN does not fit an int, but it does fit the width.
            field.width = static_cast<std::size_t>(-static_cast<long long>(w));
        } else {
            field.width = static_cast<std::size_t>(w);
        }
    } else {
        int w = 0;
        if (!parseNumber(p, w))
            return false;
        field.width = static_cast<std::size_t>(w);
    }

    if (*p == u'.') {
        ++p;
        if (*p == u'*') {
            ++p;
            const int precision = va_arg(*args, int);
            field.precision = precision < 0 ? -1 : precision;
        } else {
            int precision = 0;
            if (!parseNumber(p, precision))
                return false;
            field.precision = precision;
        }
    }
    return true;
}

// d, i, u, o, x and X: the argument read at the size given, narrowed to it.
bool formatIntegerArgument(Sink& out, const FieldFormat& field, char16_t conv, Size size, va_list* args)
{
    const int bits = integerBits(size);
    if (bits == 0)
        return false;
    const bool isSigned = conv == u'd' || conv == u'i';
    if (isSigned) {
        long long v;
        if (bits == 64) {
            v = va_arg(*args, long long);
        } else {
            const int raw = va_arg(*args, int);
            v = bits == 16 ? static_cast<short>(raw) : bits == 8 ? static_cast<signed char>(raw) : raw;
        }
        // Negate in unsigned arithmetic so LLONG_MIN has a magnitude.
        const auto magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        emitInteger(out, field, conv, magnitude, v < 0);
    } else {
        std::uint64_t v;
        if (bits == 64) {
            v = va_arg(*args, unsigned long long);
        } else {
            const unsigned raw = va_arg(*args, unsigned);
            v = bits == 16 ? static_cast<unsigned short>(raw) : bits == 8 ? static_cast<unsigned char>(raw) : raw;
        }
        emitInteger(out, field, conv, v, false);
    }
    return true;
}

// s and S: a wide or an 8-bit text as the size and the letter's case say.
bool formatTextArgument(Sink& out, const FieldFormat& field, char16_t conv, Size size, va_list* args)
{
    bool valid;
    const bool wide = textIsWide(size, conv == u's', valid);
    if (!valid)
        return false;
    if (wide)
        emitWideText(out, field, va_arg(*args, const char16_t*));
    else
        emitNarrowText(out, field, va_arg(*args, const char*));
    return true;
}

// c and C: one character, wide or 8-bit as for texts.
bool formatCharacterArgument(Sink& out, const FieldFormat& field, char16_t conv, Size size, va_list* args)
{
    bool valid;
    const bool wide = textIsWide(size, conv == u'c', valid);
    if (!valid)
        return false;
    const int raw = va_arg(*args, int);
    // An 8-bit character alone can't be UTF-8 beyond ASCII: widen it.
    emitUnit(out, field, wide ? static_cast<char16_t>(raw) : static_cast<char16_t>(static_cast<unsigned char>(raw)));
    return true;
}

// p: always the full 64-bit width of a pointer.
bool formatPointerArgument(Sink& out, const FieldFormat& field, Size size, va_list* args)
{
    if (size != Size::None)
        return false;
    FieldFormat pointerField = field;
    pointerField.precision = 16;
    pointerField.alt = false;
    const auto address = reinterpret_cast<std::uintptr_t>(va_arg(*args, void*));
    emitInteger(out, pointerField, u'X', address, false);
    return true;
}

// One conversion, `p` just past its '%' and left past its letter.
bool formatConversion(Sink& out, const char16_t*& p, va_list* args)
{
    FieldFormat field;
    if (!parseFieldFormat(p, args, field))
        return false;
    const Size size = parseSize(p);
    const char16_t conv = *p;
    if (conv == 0)
        return false;
    ++p;

    switch (conv) {
    case u'd':
    case u'i':
    case u'u':
    case u'o':
    case u'x':
    case u'X':
        return formatIntegerArgument(out, field, conv, size, args);
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
        if (size != Size::None && size != Size::Long && size != Size::LongDouble)
            return false;
        return emitFloat(out, field, conv, va_arg(*args, double));
    case u's':
    case u'S':
        return formatTextArgument(out, field, conv, size, args);
    case u'c':
    case u'C':
        return formatCharacterArgument(out, field, conv, size, args);
    case u'p':
        return formatPointerArgument(out, field, size, args);
    default:
        // Includes %n: writing through an argument is never honoured.
        return false;
    }
}

// Returns false on an invalid format; `out` then holds the text up to the
// failing conversion.
bool formatInto(Sink& out, const char16_t* format, va_list args)
{
    // The steps read the arguments through one list of their own.
    va_list list;
    va_copy(list, args);
    bool valid = true;
    const char16_t* p = format;
    while (valid && *p) {
        if (*p != u'%') {
            out.put(*p++);
            continue;
        }
        ++p;
        if (*p == u'%') {
            out.put(u'%');
            ++p;
            continue;
        }
        valid = formatConversion(out, p, &list);
    }
    va_end(list);
    return valid;
}

} // namespace

int formatTextV(char16_t* buf, std::size_t cap, const char16_t* format, va_list args)
{
    if (!buf || cap == 0)
        return -1;
    if (!format) {
        buf[0] = 0;
        return -1;
    }
    const std::size_t room = cap - 1;
    Sink out(buf, room);
    const bool valid = formatInto(out, format, args);
    const std::size_t total = out.total();
    buf[std::min(total, room)] = 0;
    if (!valid || total > room || total > kMaxResult)
        return -1;
    return static_cast<int>(total);
}

int formatText(char16_t* buf, std::size_t cap, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = formatTextV(buf, cap, format, args);
    va_end(args);
    return result;
}

HRESULT formatTextCheckedV(char16_t* buf, std::size_t cap, const char16_t* format, va_list args)
{
    if (!buf || cap == 0)
        return E_INVALIDARG;
    if (!format || cap > kMaxCheckedCapacity) {
        buf[0] = 0;
        return E_INVALIDARG;
    }
    return formatTextV(buf, cap, format, args) < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT formatTextChecked(char16_t* buf, std::size_t cap, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const HRESULT hr = formatTextCheckedV(buf, cap, format, args);
    va_end(args);
    return hr;
}

std::u16string formatToString(const char16_t* format, ...)
{
    if (!format)
        return {};
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);

    Sink counter(nullptr, 0);
    formatInto(counter, format, args);
    va_end(args);

    std::u16string text(std::min(counter.total(), kMaxResult), u'\0');
    Sink writer(text.data(), text.size());
    formatInto(writer, format, again);
    va_end(again);
    return text;
}

} // namespace vm
