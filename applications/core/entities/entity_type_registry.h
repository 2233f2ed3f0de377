// The registry that creates entities by type id and finds type ids by
// name. Created with the core kinds registered ("metadata" containers and
// transforms); the application context adds the kinds of the other
// subsystems at start-up and hands the registry out.
#pragma once

#include "applications/core/entities/entity.h"

#include <cstdint>

namespace vm {

// h = h XOR (c << s) over the signed bytes of the name, s cycling 0..15.
std::uint32_t nameHash(const char* name);

HRESULT createEntityTypeRegistry(IEntityTypeRegistry** out);

} // namespace vm
