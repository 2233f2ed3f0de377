// The start of a drag of selected objects out of a panel row: the commands
// layer shows the main window's drag image and carries the objects to
// wherever they are dropped. Panels hand over what the row stands for and
// leave the rest to the seam. Used on the user-interface thread.
#pragma once

#include "platform/unknown.h"

namespace vm {

class ISelectionDragSource {
public:
    virtual ~ISelectionDragSource() = default;
    // Begins dragging `set` (a selection or one id set, borrowed for the
    // call; the seam takes its own reference when it keeps it). S_OK when a
    // drag began, E_INVALIDARG for a null set.
    virtual HRESULT beginSelectionDrag(IUnknown* set) = 0;
};

} // namespace vm
