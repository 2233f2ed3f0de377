// The plain handler set of a view input router: an ordered list of input
// handlers that are always available, without geometry or hit testing.
// The application fills such sets with navigation handlers and with the
// tools of the 2-D views; a tool is stopped by removing it by identifier.
//
// The set is active between attachRouter and detachRouter; its handlers get
// `attach` and `detach` with it (and when they join or leave an active
// set). While the router's active handler came from this set and wants the
// capture, the set holds the mouse capture of the view's window.
//
// User-interface thread only, like the router.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/growable_array.h"
#include "applications/render/scene/view_input.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// The set's own operations follow those of IInputHandlerSet.
struct IHandlerSet : IInputHandlerSet {
    static constexpr IID IID_ = makeGuid("37ECAB2C-E72C-4D80-A7D1-3F3373DC9649");
    // Appends the handler with a reference (attached first when the set is
    // active); E_INVALIDARG for null, E_OUTOFMEMORY when the list cannot
    // grow.
    virtual HRESULT addHandler(IViewInputHandler* handler) = 0;
    // Removes the first handler that answers `id` as an interface or
    // carries it as its tool identifier, keeping the others in order.
    virtual bool removeHandlerById(const GUID& id) = 0;
    // Removes the handler by pointer; the last handler moves into its place.
    virtual bool removeHandler(IViewInputHandler* handler) = 0;
    virtual void removeAllHandlers() = 0;
    virtual std::uint32_t getHandlerCount() = 0;
    // As removeHandlerById, with a reference; E_FAIL when none matches.
    virtual HRESULT findHandlerById(const GUID& id, IViewInputHandler** out) = 0;
    // E_INVALIDARG for an index at or beyond the count.
    virtual HRESULT getHandlerAt(std::uint32_t index, IViewInputHandler** out) = 0;
};

// The set's implementation, open to the variants that change how the set
// ranks itself or answers keys (the navigation set).
class HandlerSet : public ComObject<HandlerSet, IHandlerSet> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;

    // IInputHandlerSet
    HRESULT findHandler(const ViewInputEvent* event, IViewInputHandler** handler) override;
    HRESULT getCursor(IUnknown* view, std::uint32_t* cursor, std::uint32_t* priority) override;
    HRESULT onKey(const ViewKeyEvent* key) override;
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT onHandlerChanged(IViewInputHandler* old, IViewInputHandler* now, IUnknown* view) override;
    HRESULT onActiveChanged(IInputHandlerSet*, IViewInputHandler*) override { return S_OK; }
    HRESULT attachRouter(IUnknown* router) override;
    HRESULT detachRouter(IUnknown* router) override;

    // IHandlerSet
    HRESULT addHandler(IViewInputHandler* handler) override;
    bool removeHandlerById(const GUID& id) override;
    bool removeHandler(IViewInputHandler* handler) override;
    void removeAllHandlers() override;
    std::uint32_t getHandlerCount() override;
    HRESULT findHandlerById(const GUID& id, IViewInputHandler** out) override;
    HRESULT getHandlerAt(std::uint32_t index, IViewInputHandler** out) override;

    HandlerSet() = default;

protected:
    friend class ComObject<HandlerSet, IHandlerSet>;
    ~HandlerSet() override;

    bool isAttached() const { return active_; }
    bool holdsCapture() const { return captured_ != nullptr; }
    // Takes or releases the capture of the view's window as the new handler
    // wants it (no handler: released).
    HRESULT updateCapture(IViewInputHandler* now, IUnknown* view);
    // The greatest priority of the handlers for the event (failures
    // skipped), 0 for an empty set.
    std::uint32_t greatestHandlerPriority(const ViewInputEvent* event);
    const GrowableArray<IViewInputHandler*>& handlers() const { return handlers_; }

private:
    // The index of the first handler known by `id`, or the count.
    std::uint64_t indexOfId(const GUID& id);

    GrowableArray<IViewInputHandler*> handlers_;
    // The window whose capture the set holds, or null.
    Holder<IViewMouseCapture> captured_;
    bool active_ = false;
};

// An empty, inactive set. E_POINTER for a null out.
HRESULT createHandlerSet(IHandlerSet** out);

} // namespace vm
