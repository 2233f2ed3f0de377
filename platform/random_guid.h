// Fresh identifiers: random (version 4) GUIDs from the system's random
// source, as the platform's GUID creation gives them.
#pragma once

#include "platform/guid.h"
#include "platform/hresult.h"

namespace vm {

// E_POINTER for a null out pointer; the random source's failure.
HRESULT createRandomGuid(GUID* out);

} // namespace vm
