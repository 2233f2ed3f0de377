/*
 * Makes the view context over a selection part, checking the out pointer before the part.
 */
#include "applications/app/members/settings_value_holder.h"

namespace vm {

HRESULT createSettingsValueHolder(IViewContext** out, IUnknown* part)
{
    if (!out)
        return E_POINTER;
    if (!part)
        return E_INVALIDARG;
    return createObject<IViewContext, SettingsValueHolder>(out, part);
}

} // namespace vm
