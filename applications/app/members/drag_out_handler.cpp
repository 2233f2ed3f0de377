/*
 * Claims a control press and, when the drag begins, hands the work to the event's host. The
 * handler keeps no drag state between calls.
 */
#include "applications/app/members/drag_out_handler.h"

namespace vm {

HRESULT DragOutHandler::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    // The kind must equal Press exactly, while other modifier bits may accompany Control.
    const bool controlDrag = event->kind == ViewInputKind::Press &&
                             (event->modifiers & ViewInputModifier::Control) != 0;
    *priority = controlDrag ? 1u : ViewInputPriority::NotInterested;
    return S_OK;
}

HRESULT DragOutHandler::begin(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    IPaneObjectDrag* drag = borrowInterface<IPaneObjectDrag>(event->host);
    return drag ? drag->beginPaneObjectDrag() : S_OK;
}

HRESULT createDragOutHandler(IInputHandler** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, DragOutHandler>(out);
}

} // namespace vm
