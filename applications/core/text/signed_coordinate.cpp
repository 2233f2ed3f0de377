/*
 * Parses an angle by handing a text pointer from step to step, each moving it past what it took:
 * sign prefix, degrees with minutes and seconds, hemisphere suffix. Prefix and suffix share one
 * sign variable, which is how a second sign is noticed. The two signed entry points run the same
 * chain and differ only in whether a hemisphere letter may directly follow whole degrees or
 * minutes.
 */
#include "applications/core/text/signed_coordinate.h"

#include "applications/core/base/object_model.h"

#include <cstddef>
#include <cstdint>

namespace vm {
namespace {

enum Sign { kNoSign = 0, kPositive = 1, kNegative = 2 };

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int signOf(char16_t c, bool leading)
{
    if (c == u'N' || c == u'E' || (leading && c == u'+'))
        return kPositive;
    if (c == u'S' || c == u'W' || (leading && c == u'-'))
        return kNegative;
    return kNoSign;
}

HRESULT takeSign(const char16_t* text, bool leading, int* sign, const char16_t** rest)
{
    if (!text || !sign || !rest)
        return E_INVALIDARG;
    *rest = text;
    const int found = signOf(*text, leading);
    if (found == kNoSign)
        return S_OK;
    // The caller's sign is read as well as written, so it must be set to 0 before the first step.
    if (*sign != kNoSign)
        return E_INVALIDARG;
    *sign = found;
    *rest = text + 1;
    return S_OK;
}

} // namespace

HRESULT parseDigits(const char16_t* text, std::uint32_t* value, const char16_t** rest)
{
    if (!text || !value || !rest)
        return E_INVALIDARG;
    std::uint64_t result = 0;
    for (; isDigit(*text); ++text) {
        result = result * 10 + std::uint64_t(*text - u'0');
        // Tested after each digit, so the 64-bit value never gets near wrapping: 4294967295 passes
        // and 4294967296 is refused.
        if (result > 0xFFFFFFFFull)
            return E_INVALIDARG;
    }
    *value = std::uint32_t(result);
    *rest = text;
    return S_OK;
}

HRESULT parseFractionDigits(const char16_t* text, double* value, const char16_t** rest)
{
    if (!text || !value || !rest)
        return E_INVALIDARG;
    std::uint64_t digits = 0;
    double scale = 1.0;
    for (; isDigit(*text); ++text) {
        // Below this bound one more digit still fits in 64 bits. The scale grows only with digits
        // taken, so "25" gives 25 / 100 = 0.25 and no digits give 0 / 1 = 0.
        if (digits < 100000000000000000ull) {
            digits = digits * 10 + std::uint64_t(*text - u'0');
            scale *= 10.0;
        }
    }
    *value = double(digits) / scale;
    *rest = text;
    return S_OK;
}

bool isDmsSeparator(const char16_t* text, const char16_t** rest)
{
    if (!text || (*text != u' ' && *text != u','))
        return false;
    if (rest)
        *rest = text + 1;
    return true;
}

HRESULT parseSignPrefix(const char16_t* text, int* sign, const char16_t** rest)
{
    return takeSign(text, true, sign, rest);
}

HRESULT parseHemisphereSuffix(const char16_t* text, int* sign, const char16_t** rest)
{
    return takeSign(text, false, sign, rest);
}

namespace {

// The degrees, minutes and seconds accumulate as a number of seconds. A
// part with a fraction, or the end of the text, ends the number; the
// seconds end it in any case. With `letterEnds` a hemisphere letter right
// after whole degrees or minutes ends it as the end of the text would.
HRESULT dmsValue(const char16_t* text, bool letterEnds, double* degrees, const char16_t** end)
{
    if (!text || !degrees || !end)
        return E_INVALIDARG;
    // For "48,46.668" the total is 48 * 3600 + 46 * 60 + 0.668 * 60 = 175600.08 seconds, or about
    // 48.7778 degrees.
    static constexpr double kUnitSeconds[] = {3600.0, 60.0, 1.0};
    double total = 0;
    for (std::size_t part = 0; part < 3; ++part) {
        std::uint32_t whole = 0;
        VM_RETURN_IF_FAILED(parseDigits(text, &whole, &text));
        total += double(whole) * kUnitSeconds[part];
        if (*text == u'.') {
            double fraction = 0;
            VM_RETURN_IF_FAILED(parseFractionDigits(text + 1, &fraction, &text));
            total += fraction * kUnitSeconds[part];
            break;
        }
        // Must come before the separator test, which refuses letters: "10N" ends here with
        // letterEnds and gives E_INVALIDARG without it. The letter is left in place for the suffix
        // step.
        if (*text == 0 || part == 2 || (letterEnds && signOf(*text, false) != kNoSign))
            break;
        if (!isDmsSeparator(text, &text))
            return E_INVALIDARG;
    }
    *degrees = total / 3600.0;
    *end = text;
    return S_OK;
}

HRESULT signedValue(const char16_t* text, bool letterEnds, double* degrees)
{
    if (!text || !degrees)
        return E_INVALIDARG;
    // Starts at no sign and passes through both sign steps, so "-10.5S" fails at the suffix.
    int sign = kNoSign;
    VM_RETURN_IF_FAILED(parseSignPrefix(text, &sign, &text));
    double value = 0;
    VM_RETURN_IF_FAILED(dmsValue(text, letterEnds, &value, &text));
    // The sign is applied only after this step, as a trailing letter may still set it: "48 30W" as
    // an angle field is 48.5 and becomes -48.5.
    VM_RETURN_IF_FAILED(parseHemisphereSuffix(text, &sign, &text));
    *degrees = sign == kNegative ? -value : value;
    return S_OK;
}

} // namespace

HRESULT parseDmsValue(const char16_t* text, double* degrees, const char16_t** end)
{
    return dmsValue(text, false, degrees, end);
}

HRESULT parseSignedCoordinate(const char16_t* text, double* degrees) { return signedValue(text, false, degrees); }

HRESULT parseAngleField(const char16_t* text, double* degrees) { return signedValue(text, true, degrees); }

} // namespace vm
