// The reading and replacing of a followed panel kind's current set: the
// process-wide set that its following panel shows, kept by the panel's own
// file in a slot of the set's interface.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// A new reference to the set in `slot`; null and S_FALSE when there is
// none, E_POINTER for a null out.
template <class I>
HRESULT copyCurrentPanelSet(const Holder<I>& slot, I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return slot ? slot.copyTo(out) : S_FALSE;
}

// Puts `set` in `slot` (null empties it) and dispatches `event` with the
// set's interface id through `services` (when it has events).
template <class I>
void replaceCurrentPanelSet(Holder<I>& slot, I* set, const AppServices& services, std::uint32_t event)
{
    slot.retain(set);
    if (services.events)
        (void)services.events->dispatchAppEvent(event, const_cast<GUID*>(&I::IID_));
}

} // namespace vm
