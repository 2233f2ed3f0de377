#include "applications/app/members/command_handler.h"

namespace vm {

HRESULT createCommandHandlerA(IInputHandler** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, CommandHandler>(out);
}

HRESULT createCommandHandlerB(IInputHandler** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, CommandHandler>(out);
}

} // namespace vm
