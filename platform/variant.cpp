/*
 * Keeps each text in one malloc block of length, units and terminator. A BSTR points just past the
 * length, so freeing and measuring step back through headerOf. The variant calls treat VT_BSTR as
 * the one type that owns memory; the others are copied bit by bit.
 */
#include "platform/variant.h"

#include <cstdlib>
#include <cstring>

namespace {

// Room for the 4-byte length, the units and a terminator, in one block.
constexpr std::size_t kLengthBytes = 4;

std::uint32_t* headerOf(BSTR s)
{
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(s) - kLengthBytes);
}

} // namespace

void VariantInit(VARIANT* v)
{
    if (!v)
        return;
    // Overwrites without freeing, so a variant that owns a text goes through VariantClear instead.
    std::memset(static_cast<void*>(v), 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source)
{
    if (!dest || !source)
        return E_INVALIDARG;
    if (dest == source)
        return S_OK;
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal) {
        // Copied by stored length, so zeros inside the text survive.
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!copy.bstrVal) {
            VariantClear(dest);
            return E_OUTOFMEMORY;
        }
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length)
{
    // The byte length must fit the 32-bit header.
    if (length > (0xFFFFFFFFu - kLengthBytes - 2) / 2)
        return nullptr;
    const std::size_t bytes = kLengthBytes + std::size_t(length) * 2 + 2;
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    if (!block)
        return nullptr;
    // The terminator is not counted: "ab" takes 4 + 4 + 2 = 10 bytes and stores 4.
    const std::uint32_t byteLength = length * 2;
    std::memcpy(block, &byteLength, kLengthBytes);
    BSTR s = reinterpret_cast<BSTR>(block + kLengthBytes);
    if (text && length)
        std::memcpy(s, text, std::size_t(length) * 2);
    else if (length)
        std::memset(s, 0, std::size_t(length) * 2);
    s[length] = 0;
    return s;
}

BSTR SysAllocString(const char16_t* text)
{
    if (!text)
        return nullptr;
    std::size_t n = 0;
    while (text[n])
        ++n;
    // Keeps the cast below from cutting the length short.
    if (n > 0xFFFFFFFFu)
        return nullptr;
    return SysAllocStringLen(text, static_cast<std::uint32_t>(n));
}

void SysFreeString(BSTR s)
{
    if (s)
        std::free(headerOf(s));
}

std::uint32_t SysStringLen(BSTR s)
{
    if (!s)
        return 0;
    std::uint32_t byteLength = 0;
    std::memcpy(&byteLength, headerOf(s), kLengthBytes);
    return byteLength / 2;
}
