#include "applications/app/members/panel_handler.h"

namespace vm {

namespace {

HRESULT createPanelHandler(IInputHandler** out, std::int32_t buttonMask)
{
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, PanelHandler>(out, buttonMask);
}

} // namespace

HRESULT createPanelHandlerA(IInputHandler** out, std::int32_t buttonMask) { return createPanelHandler(out, buttonMask); }
HRESULT createPanelHandlerB(IInputHandler** out, std::int32_t buttonMask) { return createPanelHandler(out, buttonMask); }
HRESULT createModelToolHandlerB(IInputHandler** out, std::int32_t buttonMask)
{
    return createPanelHandler(out, buttonMask);
}

} // namespace vm
