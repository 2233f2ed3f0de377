// The views' drag-out handler, first on each view tool stack: with the
// control key held, a press that becomes a drag takes the pane's object out
// of a 2-D view. Its identity interface has only the common operations, so
// a query for IUnknown must give that interface and not the handler one.
#pragma once

#include "applications/app/context/member_interfaces.h"

namespace vm {

class DragOutHandler final : public ComObject<DragOutHandler, IDragOutHandler, IInputHandler> {
public:
    std::int32_t references() const { return referenceCount(); }
};

// E_OUTOFMEMORY, E_POINTER.
HRESULT createDragOutHandler(IInputHandler** out);

} // namespace vm
