#include "applications/imaging/codecs/metadata/prop_variant.h"

#include "applications/core/base/memory.h"

#include <cstring>

void PropVariantInit(PROPVARIANT* value)
{
    if (value)
        std::memset(value, 0, sizeof(*value));
}

HRESULT PropVariantClear(PROPVARIANT* value)
{
    if (!value)
        return E_INVALIDARG;
    switch (value->vt) {
    case VT_LPSTR:
    case VT_LPWSTR:
        vm::freeBlock(value->pszVal);
        break;
    case VT_UNKNOWN:
        if (value->punkVal)
            value->punkVal->Release();
        break;
    case VT_BLOB:
        vm::freeBlock(value->blob.pBlobData);
        break;
    case VT_VECTOR | VT_LPSTR:
        for (std::uint32_t i = 0; i < value->calpstr.cElems && value->calpstr.pElems; ++i)
            vm::freeBlock(value->calpstr.pElems[i]);
        vm::freeBlock(value->calpstr.pElems);
        break;
    case VT_VECTOR | VT_LPWSTR:
        for (std::uint32_t i = 0; i < value->calpwstr.cElems && value->calpwstr.pElems; ++i)
            vm::freeBlock(value->calpwstr.pElems[i]);
        vm::freeBlock(value->calpwstr.pElems);
        break;
    default:
        if (value->vt & VT_VECTOR)
            vm::freeBlock(value->caub.pElems);
        break;
    }
    std::memset(value, 0, sizeof(*value));
    return S_OK;
}
