// The views' drag-out handler, first on each view tool stack: with the
// control key held, a press that becomes a drag takes the pane's object out
// of a 2-D view. Its identity interface has only the common operations, so
// a query for IUnknown must give that interface and not the handler one.
//
// The drag itself belongs to the view's host: the host of a 2-D image view
// answers IPaneObjectDrag, finds the pane that holds the view and starts
// dragging the selection its object carries. A host without it (a 3-D
// view, a map) starts nothing.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/render/scene/view_input.h"

namespace vm {

// What the host of a 2-D view does when its pane's object is dragged out.
struct IPaneObjectDrag : IUnknown {
    static constexpr IID IID_ = makeGuid("6D1C5A3E-8B27-4F90-A4E2-93B7C0D85F16");
    // E_UNEXPECTED when the view is in no pane; the pane object's and the
    // drag's failures are returned.
    virtual HRESULT beginPaneObjectDrag() = 0;
};

class DragOutHandler final : public ComObject<DragOutHandler, IDragOutHandler, IViewInputHandler> {
public:
    std::int32_t references() const { return referenceCount(); }

    HRESULT process(const ViewInputEvent*) override { return S_OK; }
    HRESULT begin(const ViewInputEvent* event) override;
    HRESULT end(IUnknown*) override { return S_OK; }
    // 1 for a press that became a drag with Control held, else 0.
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }
};

// E_OUTOFMEMORY, E_POINTER.
HRESULT createDragOutHandler(IInputHandler** out);

} // namespace vm
