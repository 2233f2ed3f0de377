// The tagged value metadata queries answer with: a type tag and a 16-byte
// payload that holds a scalar, a pointer to owned text, a counted vector or
// an interface reference. Rationals arrive as 64-bit integers with the
// numerator in the low and the denominator in the high 32 bits.
#pragma once

#include "platform/hresult.h"
#include "platform/unknown.h"
#include "platform/variant.h"

#include <cstdint>

inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_LPSTR = 30;
inline constexpr VARTYPE VT_LPWSTR = 31;
inline constexpr VARTYPE VT_BLOB = 65;
inline constexpr VARTYPE VT_VECTOR = 0x1000;

template <class T>
struct CountedElements {
    std::uint32_t cElems;
    T* pElems;
};

struct BLOB {
    std::uint32_t cbSize;
    std::uint8_t* pBlobData;
};

struct PROPVARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int8_t cVal;
        std::uint8_t bVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        std::int32_t lVal;
        std::uint32_t ulVal;
        std::int64_t hVal;
        std::uint64_t uhVal;
        float fltVal;
        double dblVal;
        char* pszVal;
        char16_t* pwszVal;
        IUnknown* punkVal;
        BLOB blob;
        CountedElements<std::int8_t> cac;
        CountedElements<std::uint8_t> caub;
        CountedElements<std::int16_t> cai;
        CountedElements<std::uint16_t> caui;
        CountedElements<std::int32_t> cal;
        CountedElements<std::uint32_t> caul;
        CountedElements<std::int64_t> cah;
        CountedElements<std::uint64_t> cauh;
        CountedElements<float> caflt;
        CountedElements<double> cadbl;
        CountedElements<char*> calpstr;
        CountedElements<char16_t*> calpwstr;
    };
};
static_assert(sizeof(PROPVARIANT) == 24);

// Empty value (VT_EMPTY, payload zeroed).
void PropVariantInit(PROPVARIANT* value);
// Frees what the value owns (texts, vectors, a reference) and leaves it
// empty. E_INVALIDARG for a null value.
HRESULT PropVariantClear(PROPVARIANT* value);

// The numerator and signed denominator of a rational as the value holds it.
inline std::uint32_t rationalNumerator(std::uint64_t bits) { return static_cast<std::uint32_t>(bits); }
inline std::int32_t rationalDenominator(std::uint64_t bits)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32));
}
