/*
 * Creates a ModelToolHandlerA and hands it out as IInputHandler, rejecting a null `out` first.
 */
#include "applications/app/members/model_tool_handler_a.h"

namespace vm {

HRESULT createModelToolHandlerA(IInputHandler** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, ModelToolHandlerA>(out);
}

} // namespace vm
