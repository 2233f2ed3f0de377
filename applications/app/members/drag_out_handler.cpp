#include "applications/app/members/drag_out_handler.h"

namespace vm {

HRESULT createDragOutHandler(IInputHandler** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, DragOutHandler>(out);
}

} // namespace vm
