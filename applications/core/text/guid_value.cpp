#include "applications/core/text/guid_value.h"

#include "platform/wide_format.h"

namespace vm {

HRESULT formatGuidText(const GUID& g, char16_t* buffer, std::uint64_t size)
{
    if (!buffer)
        return E_POINTER;
    if (size < kGuidTextChars) {
        if (size != 0)
            buffer[0] = 0;
        return E_INVALIDARG;
    }
    formatText(buffer, kGuidTextChars, u"%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX",
               g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
               g.Data4[6], g.Data4[7]);
    return S_OK;
}

HRESULT createGuidObject(IGuidValue** out, const GUID& guid)
{
    if (!out)
        return E_POINTER;
    return createObject<IGuidValue, GuidValue>(out, guid);
}

} // namespace vm
