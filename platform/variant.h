// The automation variant that property values are exchanged as with HTML
// pages and property grids: a type tag and an 8-byte value. Only the types
// the system hands across are represented; a BSTR is a counted UTF-16 text
// whose byte length sits in the four bytes before its first unit.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using BSTR = char16_t*;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int16_t iVal;
        std::int32_t lVal;
        std::uint32_t ulVal;
        std::int32_t intVal;
        std::uint32_t uintVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        std::uint64_t bits;
    };
};
static_assert(sizeof(VARIANT) == 16);

// Empty variant (VT_EMPTY, value zeroed).
void VariantInit(VARIANT* v);
// Frees what the variant owns (a BSTR) and leaves it VT_EMPTY. S_OK; a null
// variant gives E_INVALIDARG.
HRESULT VariantClear(VARIANT* v);
// Clears `dest` and makes it a copy of `source`, with a text of its own.
// E_INVALIDARG for a null variant, E_OUTOFMEMORY when the text cannot be
// copied (`dest` is then empty).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// A new BSTR holding a copy of the text up to its terminator (null text:
// null result), or of `length` units; null when memory runs out.
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length);
void SysFreeString(BSTR s);
// Units in the string (0 for null).
std::uint32_t SysStringLen(BSTR s);
