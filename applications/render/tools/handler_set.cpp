/*
 * Holds an ordered list of input handlers, picks the one that answers an event with the highest
 * priority, and holds the view's mouse capture while the current handler wants it. The list owns
 * one reference per entry, taken in addHandler and dropped on removal. attachRouter and
 * detachRouter switch an active flag that decides whether handlers added or removed later are
 * attached or detached on the spot. Calls into handlers may change the list, so the removal paths
 * search again after detaching and release a handler last.
 */
#include "applications/render/tools/handler_set.h"

#include "applications/render/tools/view_host.h"

#include <cstring>

namespace vm {
namespace {

// Whether the handler is known by `id`: as an interface it answers or as
// its tool identifier.
bool handlerHasId(IViewInputHandler* handler, const GUID& id)
{
    // The null out pointer makes this a yes/no probe that hands out no reference to release.
    if (SUCCEEDED(handler->QueryInterface(id, nullptr)))
        return true;
    IToolIdentity* identity = borrowInterface<IToolIdentity>(handler);
    GUID own{};
    return identity && SUCCEEDED(identity->getToolIdentifier(&own)) && own == id;
}

// The capture seam of a view: its host's window, or the view itself for
// views without a host.
Holder<IViewMouseCapture> captureOfView(IUnknown* view)
{
    Holder<IViewMouseCapture> capture;
    IUnknown* window = view;
    if (IViewHostWindow* host = borrowInterface<IViewHostWindow>(view))
        window = host->getWindow();
    if (window)
        window->QueryInterface(iidOf<IViewMouseCapture>(), reinterpret_cast<void**>(capture.put()));
    return capture;
}

} // namespace

// Capture goes first, while the handlers are still held; then the list is emptied, with detach
// calls if the set is still active.
HandlerSet::~HandlerSet()
{
    if (captured_) {
        captured_->releaseMouse();
        captured_.reset();
    }
    removeAllHandlers();
}

// Answers IInputHandlerSet here, reached through IHandlerSet, and leaves other ids to ComObject. A
// null out only asks whether the interface is there, and takes no reference.
HRESULT HandlerSet::QueryInterface(const IID& iid, void** out)
{
    if (iid == iidOf<IInputHandlerSet>()) {
        if (out) {
            *out = static_cast<IInputHandlerSet*>(static_cast<IHandlerSet*>(this));
            AddRef();
        }
        return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
}

// Zero means that no handler wants the event: an empty list, failing handlers and handlers that
// bid 0 all give it.
std::uint32_t HandlerSet::greatestHandlerPriority(const ViewInputEvent* event)
{
    std::uint32_t best = 0;
    for (std::uint64_t i = 0; i < handlers_.size(); ++i) {
        std::uint32_t priority = 0;
        if (handlers_[i] && SUCCEEDED(handlers_[i]->getPriority(event, &priority)) && priority > best)
            best = priority;
    }
    return best;
}

// The strict comparison lets the earliest handler win a tie: bids of 3, 5, 5 choose the second.
// Without a bid above 0 the result is S_FALSE with a null handler, which SUCCEEDED accepts, so
// callers must test the pointer. A handler that is found carries a reference for the caller.
HRESULT HandlerSet::findHandler(const ViewInputEvent* event, IViewInputHandler** handler)
{
    if (!handler)
        return E_POINTER;
    *handler = nullptr;
    IViewInputHandler* best = nullptr;
    std::uint32_t bestPriority = 0;
    for (std::uint64_t i = 0; i < handlers_.size(); ++i) {
        IViewInputHandler* candidate = handlers_[i];
        if (!candidate)
            return E_FAIL;
        std::uint32_t priority = 0;
        if (SUCCEEDED(candidate->getPriority(event, &priority)) && priority > bestPriority) {
            best = candidate;
            bestPriority = priority;
        }
    }
    if (!best)
        return S_FALSE;
    best->AddRef();
    *handler = best;
    return S_OK;
}

HRESULT HandlerSet::getCursor(IUnknown* view, std::uint32_t* cursor, std::uint32_t* priority)
{
    if (!cursor || !priority)
        return E_POINTER;
    std::uint32_t bestCursor = 0;
    std::uint32_t bestPriority = 0;
    // From the last handler down, so that among equals the later one wins.
    for (std::uint64_t i = handlers_.size(); i-- > 0;) {
        IViewCursorProvider* provider = borrowInterface<IViewCursorProvider>(handlers_[i]);
        std::uint32_t c = 0;
        std::uint32_t p = 0;
        if (provider && SUCCEEDED(provider->getCursor(view, &c, &p)) && p > bestPriority) {
            bestCursor = c;
            bestPriority = p;
        }
    }
    *cursor = bestCursor;
    *priority = bestPriority;
    return S_OK;
}

// Offers the key from the last handler to the first; E_ABORT alone stops the walk, and other
// results are passed over.
HRESULT HandlerSet::onKey(const ViewKeyEvent* key)
{
    for (std::uint64_t i = handlers_.size(); i-- > 0;) {
        // A provider's onKey may shrink the list. If the call at index 4 leaves two entries,
        // indexes 3 and 2 are skipped and the walk resumes at 1.
        if (i >= handlers_.size())
            continue;
        IViewCursorProvider* provider = borrowInterface<IViewCursorProvider>(handlers_[i]);
        if (provider && provider->onKey(key) == E_ABORT)
            return E_ABORT;
    }
    return S_OK;
}

HRESULT HandlerSet::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!priority)
        return E_POINTER;
    *priority = greatestHandlerPriority(event);
    return S_OK;
}

// Brings the capture in line with what the current handler wants. When one capturing handler
// follows another, the capture already held stays, whatever view is passed.
HRESULT HandlerSet::updateCapture(IViewInputHandler* now, IUnknown* view)
{
    const bool wanted = now && now->wantsCapture();
    if (captured_ && !wanted) {
        // Moved out before the call, so captured_ is already empty if releaseMouse re-enters the
        // set or fails.
        Holder<IViewMouseCapture> released = std::move(captured_);
        return released->releaseMouse();
    }
    if (wanted && !captured_ && view) {
        Holder<IViewMouseCapture> capture = captureOfView(view);
        if (!capture)
            return S_FALSE;
        VM_RETURN_IF_FAILED(capture->grabMouse());
        // Stored only after grabMouse succeeds, so a held capture is one that was really grabbed.
        captured_ = std::move(capture);
    }
    return S_OK;
}

HRESULT HandlerSet::onHandlerChanged(IViewInputHandler*, IViewInputHandler* now, IUnknown* view)
{
    return updateCapture(now, view);
}

// The router is passed on but not kept; handlers added later get a null router from addHandler.
HRESULT HandlerSet::attachRouter(IUnknown* router)
{
    active_ = true;
    for (std::uint64_t i = 0; i < handlers_.size(); ++i)
        handlers_[i]->attach(router);
    return S_OK;
}

HRESULT HandlerSet::detachRouter(IUnknown* router)
{
    active_ = false;
    for (std::uint64_t i = 0; i < handlers_.size(); ++i)
        handlers_[i]->detach(router);
    return S_OK;
}

HRESULT HandlerSet::addHandler(IViewInputHandler* handler)
{
    if (!handler)
        return E_INVALIDARG;
    // Room first: a handler is attached only once it is sure to be held.
    VM_RETURN_IF_FAILED(handlers_.reserve(handlers_.size() + 1));
    if (active_)
        handler->attach(nullptr);
    handler->AddRef();
    return handlers_.push(handler);
}

// Gives the first match, or the list's size when there is none; callers compare against the size.
std::uint64_t HandlerSet::indexOfId(const GUID& id)
{
    for (std::uint64_t i = 0; i < handlers_.size(); ++i) {
        if (handlers_[i] && handlerHasId(handlers_[i], id))
            return i;
    }
    return handlers_.size();
}

bool HandlerSet::removeHandlerById(const GUID& id)
{
    const std::uint64_t index = indexOfId(id);
    const std::uint64_t count = handlers_.size();
    if (index == count)
        return false;
    IViewInputHandler* removed = handlers_[index];
    if (active_)
        removed->detach(nullptr);
    // detach may have changed the list; look the handler up again.
    std::uint64_t at = 0;
    while (at < handlers_.size() && handlers_[at] != removed)
        ++at;
    // Whatever took the handler out during detach also dropped the list's reference, so releasing
    // it here would be one release too many.
    if (at == handlers_.size())
        return true;
    // Closes the gap and keeps the order, which decides ties. With four handlers and at = 1, two
    // pointers move down.
    std::memmove(handlers_.data() + at, handlers_.data() + at + 1,
                 (handlers_.size() - at - 1) * sizeof(IViewInputHandler*));
    handlers_.setSize(handlers_.size() - 1);
    removed->Release();
    return true;
}

bool HandlerSet::removeHandler(IViewInputHandler* handler)
{
    std::uint64_t at = 0;
    while (at < handlers_.size() && handlers_[at] != handler)
        ++at;
    if (!handler || at == handlers_.size())
        return false;
    // Only a handler of this set is detached: another set's handler keeps
    // its attachment.
    if (active_)
        handler->detach(nullptr);
    at = 0;
    while (at < handlers_.size() && handlers_[at] != handler)
        ++at;
    if (at == handlers_.size())
        return true;
    // The last handler fills the gap, so the order changes: removing B from A, B, C, D leaves A,
    // D, C.
    handlers_[at] = handlers_[handlers_.size() - 1];
    handlers_.setSize(handlers_.size() - 1);
    handler->Release();
    return true;
}

void HandlerSet::removeAllHandlers()
{
    if (active_) {
        for (std::uint64_t i = 0; i < handlers_.size(); ++i)
            handlers_[i]->detach(nullptr);
    }
    // Released from a list of their own: a handler's release may call back
    // into this set.
    GrowableArray<IViewInputHandler*> released;
    handlers_.swapArrayContents(released);
    for (IViewInputHandler* handler : released)
        handler->Release();
}

std::uint32_t HandlerSet::getHandlerCount() { return static_cast<std::uint32_t>(handlers_.size()); }

HRESULT HandlerSet::findHandlerById(const GUID& id, IViewInputHandler** out)
{
    if (!out)
        return E_POINTER;
    const std::uint64_t index = indexOfId(id);
    if (index == handlers_.size())
        return E_FAIL;
    handlers_[index]->AddRef();
    *out = handlers_[index];
    return S_OK;
}

HRESULT HandlerSet::getHandlerAt(std::uint32_t index, IViewInputHandler** out)
{
    if (index >= handlers_.size())
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    if (!handlers_[index])
        return E_FAIL;
    handlers_[index]->AddRef();
    *out = handlers_[index];
    return S_OK;
}

HRESULT createHandlerSet(IHandlerSet** out) { return createObject<IHandlerSet, HandlerSet>(out); }

} // namespace vm
