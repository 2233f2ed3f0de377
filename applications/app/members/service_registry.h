// The registry of the program's services by id: the application context
// makes one at start-up and keeps the services it registers there, one
// reference each. User-interface thread only.
#pragma once

#include "applications/app/context/member_interfaces.h"

namespace vm {

HRESULT createServiceRegistry(IServiceRegistry** out);

} // namespace vm
