// The process-wide registration of the application context: the context
// registers itself at start-up and registers null at shutdown; code that
// holds no reference to it (posting helpers, command tasks, localisation
// look-ups, pool tasks on worker threads) reaches it here. Registration and
// look-ups may come from any thread.
#pragma once

#include "applications/core/tasks/application_context_interface.h"

namespace vm {

// Takes a reference to `context` (null unregisters) and lets go of the one
// registered before. Always S_OK.
HRESULT registerApplicationContext(IApplicationContext* context);

// E_POINTER for a null out pointer, E_FAIL when none is registered,
// otherwise the context with a reference.
HRESULT getApplicationContext(IApplicationContext** out);

} // namespace vm
