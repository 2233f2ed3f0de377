/*
 * Reads a fixed count of numbers from one text; the matrix and the vector share one loop and
 * differ only in that count.
 */
#include "applications/core/text/pose_text.h"

#include "applications/core/text/strict_number.h"

#include <cmath>
#include <cstddef>

namespace vm {

namespace {

bool endsToken(char16_t c) { return c == 0 || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Reads `count` numbers into `out`, which is written only when all of them
// were read.
HRESULT parseNumbers(const char16_t* text, double* out, std::size_t count)
{
    if (!text)
        return E_POINTER;
    // Holds nine numbers, so count must not be larger. Collecting here first keeps a late failure
    // from leaving out half filled.
    double values[9];
    const char16_t* p = text;
    for (std::size_t i = 0; i < count; ++i) {
        while (*p == u' ')
            ++p;
        double value = 0;
        std::uint64_t used = 0;
        // Compared with S_OK because a token without a number answers S_FALSE, which a FAILED test
        // would let through as 0.
        if (readLeadingDouble(p, &value, &used) != S_OK || !std::isfinite(value))
            return E_UNEXPECTED;
        values[i] = value;
        p += used;
        while (!endsToken(*p))
            ++p;
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = values[i];
    return S_OK;
}

} // namespace

HRESULT parseMatrix3x3(const char16_t* text, double (&out)[9]) { return parseNumbers(text, out, 9); }

HRESULT parseVector3(const char16_t* text, double (&out)[3]) { return parseNumbers(text, out, 3); }

} // namespace vm
