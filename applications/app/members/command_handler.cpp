/*
 * Both exported creators run the same helper, so A and B give handlers of one class with equal
 * behaviour.
 */
#include "applications/app/members/command_handler.h"

namespace vm {

namespace {

HRESULT createCommandHandler(IInputHandler** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, CommandHandler>(out);
}

} // namespace

HRESULT createCommandHandlerA(IInputHandler** out) { return createCommandHandler(out); }
HRESULT createCommandHandlerB(IInputHandler** out) { return createCommandHandler(out); }

} // namespace vm
