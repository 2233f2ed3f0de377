/*
 * Answers a null out pointer itself, then creates a ViewHandlerA as an IInputHandler.
 */
#include "applications/app/members/view_handler_a.h"

namespace vm {

HRESULT createViewHandlerA(IInputHandler** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, ViewHandlerA>(out);
}

} // namespace vm
