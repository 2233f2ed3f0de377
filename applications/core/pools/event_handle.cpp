/*
 * Creates unsignalled events, with automatic or manual reset, and closes them through the owner's
 * slot.
 */
#include "applications/core/pools/event_handle.h"

namespace vm {

HRESULT createAutoResetEvent(EventHandle* slot)
{
    if (!slot)
        return E_POINTER;
    return createEvent(false, false, slot);
}

HRESULT createManualResetEvent(EventHandle* slot)
{
    if (!slot)
        return E_POINTER;
    return createEvent(true, false, slot);
}

void closeHandleIfSet(EventHandle& slot)
{
    if (EventHandle event = slot) {
        // Cleared first, so a repeated call finds null.
        slot = nullptr;
        destroyEvent(event);
    }
}

} // namespace vm
