#include "applications/core/text/signed_coordinate.h"

#include "applications/core/base/object_model.h"

#include <cstddef>
#include <cstdint>

namespace vm {
namespace {

enum Sign { kNoSign = 0, kPositive = 1, kNegative = 2 };

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isSeparator(char16_t c) { return c == u' ' || c == u','; }

HRESULT parseDigits(const char16_t*& text, double* value)
{
    std::uint64_t result = 0;
    for (; isDigit(*text); ++text) {
        result = result * 10 + std::uint64_t(*text - u'0');
        if (result > 0xFFFFFFFFull)
            return E_INVALIDARG;
    }
    *value = double(result);
    return S_OK;
}

// Digits after the point as 0.d1d2...; digits past double precision only
// move the text on.
double parseFraction(const char16_t*& text)
{
    std::uint64_t digits = 0;
    double scale = 1.0;
    for (; isDigit(*text); ++text) {
        if (digits < 100000000000000000ull) {
            digits = digits * 10 + std::uint64_t(*text - u'0');
            scale *= 10.0;
        }
    }
    return double(digits) / scale;
}

int signOf(char16_t c, bool leading)
{
    if (c == u'N' || c == u'E' || (leading && c == u'+'))
        return kPositive;
    if (c == u'S' || c == u'W' || (leading && c == u'-'))
        return kNegative;
    return kNoSign;
}

// The unsigned degrees, minutes and seconds as a number of seconds. A part
// with a fraction, or the end of the text, ends the number; the seconds
// end it in any case.
HRESULT parseDmsSeconds(const char16_t*& text, double* seconds)
{
    static constexpr double kUnitSeconds[] = {3600.0, 60.0, 1.0};
    double total = 0;
    for (std::size_t part = 0; part < 3; ++part) {
        double whole = 0;
        VM_RETURN_IF_FAILED(parseDigits(text, &whole));
        total += whole * kUnitSeconds[part];
        if (*text == u'.') {
            ++text;
            total += parseFraction(text) * kUnitSeconds[part];
            break;
        }
        if (*text == 0 || part == 2)
            break;
        if (!isSeparator(*text))
            return E_INVALIDARG;
        ++text;
    }
    *seconds = total;
    return S_OK;
}

} // namespace

HRESULT parseSignedCoordinate(const char16_t* text, double* degrees)
{
    if (!text || !degrees)
        return E_INVALIDARG;
    int sign = signOf(*text, true);
    if (sign != kNoSign)
        ++text;
    double seconds = 0;
    VM_RETURN_IF_FAILED(parseDmsSeconds(text, &seconds));
    const int trailing = signOf(*text, false);
    if (trailing != kNoSign) {
        if (sign != kNoSign)
            return E_INVALIDARG;
        sign = trailing;
    }
    const double value = seconds / 3600.0;
    *degrees = sign == kNegative ? -value : value;
    return S_OK;
}

} // namespace vm
