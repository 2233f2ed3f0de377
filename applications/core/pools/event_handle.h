// Event handles as their owners keep them: a slot that may be null. Creation
// stores the (null) handle even when it fails, so every owner's teardown can
// call `closeHandleIfSet` on the slot without tracking how far its
// initialisation came.
#pragma once

#include "platform/hresult.h"
#include "platform/threading.h"

namespace vm {

using EventHandle = Event*;

// Not signalled at creation. On failure the slot is null and the result
// is the platform's Win32-facility failure.
HRESULT createAutoResetEvent(EventHandle* slot);
HRESULT createManualResetEvent(EventHandle* slot);

// Closes a stored handle and clears the slot; a null slot is left alone.
void closeHandleIfSet(EventHandle& slot);

} // namespace vm
