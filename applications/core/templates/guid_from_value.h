// A GUID read from a template value (export templates and report pages
// name objects by GUID text).
#pragma once

#include "applications/core/templates/template_value.h"
#include "platform/guid.h"
#include "platform/hresult.h"

namespace vm {

// Texts (string object, UTF-16 or 8-bit) are parsed braced or unbraced;
// an absent text, one too short for its form or a bad digit gives E_FAIL;
// any other value type E_INVALIDARG.
HRESULT guidFromValue(const TemplateValue& value, GUID* out);

} // namespace vm
