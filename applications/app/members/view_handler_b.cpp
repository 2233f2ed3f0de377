/*
 * Creates a ViewHandlerB as an IInputHandler, passing both masks on in the order init declares
 * them.
 */
#include "applications/app/members/view_handler_b.h"

namespace vm {

HRESULT createViewHandlerB(IInputHandler** out, std::int32_t firstMask, std::int32_t secondMask)
{
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, ViewHandlerB>(out, firstMask, secondMask);
}

} // namespace vm
