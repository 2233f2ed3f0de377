/*
 * Turns a template value into a GUID by choosing the parser overload that fits the width of the
 * value's text. The value's type alone decides how its untyped reference is read.
 */
#include "applications/core/templates/guid_from_value.h"

#include "applications/core/base/string_object.h"
#include "applications/core/text/guid_text.h"

namespace vm {

HRESULT guidFromValue(const TemplateValue& value, GUID* out)
{
    if (!out)
        return E_POINTER;
    switch (value.type) {
    case TemplateValueType::StringObject: {
        // For a string object the reference is the address of the IString pointer, one level
        // further away than for the plain texts below.
        IString* const* slot = static_cast<IString* const*>(value.ref);
        const char16_t* text = slot ? stringText(*slot) : nullptr;
        return text ? parseGuidBraced(text, out) : E_FAIL;
    }
    case TemplateValueType::WideText:
        return value.ref ? parseGuidBraced(static_cast<const char16_t*>(value.ref), out) : E_FAIL;
    case TemplateValueType::NarrowText:
        return value.ref ? parseGuidBraced(static_cast<const char*>(value.ref), out) : E_FAIL;
    default:
        return E_INVALIDARG;
    }
}

} // namespace vm
