/*
 * Prints a GUID without braces by cutting the middle out of the braced form, and creates the
 * reference-counted object that carries one.
 */
#include "applications/core/text/guid_value.h"

#include "applications/core/text/guid_text.h"

#include <cstring>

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
    // The braced form without its braces.
    char16_t braced[kGuidTextBytes];
    // The array has exactly the 39 units needed, so this call cannot fail for lack of room.
    formatGuid(g, braced);
    // Copies the 36 units at indexes 1 to 36, between the braces.
    std::memcpy(buffer, braced + 1, (kGuidTextChars - 1) * sizeof(char16_t));
    buffer[kGuidTextChars - 1] = 0;
    return S_OK;
}

HRESULT createGuidObject(IGuidValue** out, const GUID& guid)
{
    if (!out)
        return E_POINTER;
    return createObject<IGuidValue, GuidValue>(out, guid);
}

} // namespace vm
