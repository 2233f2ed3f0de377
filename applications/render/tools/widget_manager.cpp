/*
 * Decides which widget, and which part of it, a pointer event belongs to, and keeps the list of
 * active widgets. getPriority runs hitTest, which stores the winner in hot_ and hotPart_;
 * findHandler reads only those, so it must follow a getPriority for the same event. When a handler
 * begins, onHandlerChanged makes the hot widget the active one until the handler ends. Activation
 * requests do not touch the list themselves: they submit undoable commands, which call back into
 * addWidget and removeWidget. A selection change picks a tool set and takes the same route.
 */
#include "applications/render/tools/widget_manager.h"

#include "applications/core/containers/chunked_array.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/view_input_router.h"

#include <string_view>

namespace vm {

namespace {

// Below this a candidate's own priority lets the background handlers of
// every widget compete for the event.
constexpr std::uint32_t kBackgroundContest = RouterPriority::KeepActive;
// An active widget answering at least this keeps the input untested.
constexpr std::uint32_t kKeepActiveWidget = 1000;
// What the hot widget's cursor counts more than the others'.
constexpr std::uint32_t kHotCursorBonus = 1000;
// A hit counts only when it is nearer than this, so a widget that reports a hit but leaves the
// distance alone is passed over.
constexpr float kRayStart = 1.0e38f;
constexpr float kProximityStart = 1.0e10f;

// Null is replaced before the view is built, since a string view cannot be made from a null
// pointer. The comparison is exact, so case matters.
bool sameName(const char16_t* a, const char16_t* b)
{
    return std::u16string_view(a ? a : u"") == std::u16string_view(b ? b : u"");
}

// Schedules a frame of the view's window target, so that changed
// highlights and glows are drawn.
void invalidateTarget(IRenderTarget* target)
{
    if (render_gl::IWindowRenderTarget* window = borrowInterface<render_gl::IWindowRenderTarget>(target))
        (void)window->invalidate();
}

void invalidateView(IUnknown* view)
{
    IViewHost* host = borrowInterface<IViewHost>(view);
    if (!host)
        return;
    Holder<IRenderTarget> target;
    if (SUCCEEDED(host->getRenderTarget(target.put())) && target)
        invalidateTarget(target.get());
}

// The view's window, or null.
IUnknown* windowOf(IUnknown* view)
{
    IViewHostWindow* host = borrowInterface<IViewHostWindow>(view);
    return host ? host->getWindow() : nullptr;
}

// The renderer keys a geometry's GPU resource by the geometry's scene-node
// side. A tool geometry that is no full scene node answers IRenderable,
// whose table is the head of ISceneNode's (kind and view mask): that is
// all the renderer reads of it besides its interfaces.
ISceneNode* geometryNodeOf(IToolGeometry* geometry, Holder<IUnknown>& keep)
{
    // The reference lives in `keep`, and the returned pointer is valid only as long as the caller
    // holds that.
    if (SUCCEEDED(geometry->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(keep.put()))) && keep)
        return static_cast<ISceneNode*>(keep.get());
    if (SUCCEEDED(geometry->QueryInterface(IRenderable::IID_, reinterpret_cast<void**>(keep.put()))) && keep)
        return reinterpret_cast<ISceneNode*>(static_cast<IRenderable*>(keep.get()));
    return nullptr;
}

// The manager's lists: pages of 256 entries that never move, one more page
// when all are used; a removal moves the last entry into the gap.
template <class T>
class WidgetList {
public:
    std::uint64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    T& operator[](std::uint64_t i) { return pages_[i]; }
    // E_OUTOFMEMORY leaves the list as it was.
    HRESULT push(T item)
    {
        // Growing comes before the write, so a failure changes no entry. With one page in use, the
        // 257th push adds the second.
        if (count_ == pages_.capacity())
            VM_RETURN_IF_FAILED(pages_.addChunk());
        // The list stores bare pointers and counts no references; its users pair each push with an
        // AddRef and each removal with a Release.
        pages_[count_++] = item;
        return S_OK;
    }
    // The index must be below the count. Order is not kept: removing entry 1 of A, B, C, D leaves
    // A, D, C, which also changes who comes first in later scans and ties.
    void removeAt(std::uint64_t i)
    {
        pages_[i] = pages_[count_ - 1];
        --count_;
    }

private:
    ChunkedArray<T, 256> pages_;
    std::uint64_t count_ = 0;
};

// Each entry stands for one reference, taken in addWidget and given back in removeWidget or the
// destructor.
struct ActiveWidget {
    IWidget* widget;
    std::uint32_t level;
};

class WidgetManager final : public ComObject<WidgetManager, IWidgetManager, ISelectionListener> {
public:
    HRESULT init(IWidgetManagerHost* host)
    {
        host_.retain(host);
        return S_OK;
    }

    // IInputHandlerSet
    HRESULT findHandler(const ViewInputEvent* event, IViewInputHandler** handler) override;
    HRESULT getCursor(IUnknown* view, std::uint32_t* cursor, std::uint32_t* priority) override;
    HRESULT onKey(const ViewKeyEvent* key) override;
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT onHandlerChanged(IViewInputHandler* old, IViewInputHandler* now, IUnknown* view) override;
    HRESULT onActiveChanged(IInputHandlerSet* activeSet, IViewInputHandler* activeHandler) override;
    HRESULT attachRouter(IUnknown*) override { return S_OK; }
    HRESULT detachRouter(IUnknown*) override { return S_OK; }

    // IWidgetManager
    HRESULT activateWidgetByName(const char16_t* name, std::uint32_t level) override;
    HRESULT activateWidget(IWidget* widget, std::uint32_t level) override;
    HRESULT activateToolSet(IToolSet* set) override;
    HRESULT deactivateLevel(std::uint32_t level) override;
    HRESULT registerToolSet(IToolSet* set) override;
    HRESULT removeWidget(IWidget* widget, std::uint32_t* level) override;
    HRESULT addWidget(IWidget* widget, std::uint32_t level) override;
    HRESULT registerWidget(IWidget* widget) override;
    HRESULT unregisterWidget(IWidget* widget) override;
    HRESULT findWidget(const char16_t* name, IWidget** out) override;
    bool hasWidget(const char16_t* name) override;
    bool isTargetOfActiveWidget(IUnknown* item) override;
    void nudgePointer() override
    {
        if (host_)
            host_->nudgePointer();
    }
    std::uint32_t getActiveWidgetCount() override { return static_cast<std::uint32_t>(active_.size()); }
    HRESULT getActiveWidgetAt(std::uint32_t index, IWidget** out, std::uint32_t* level) override;
    // The widget comes back without an added reference, and the next hit test may replace it.
    IWidget* getHotWidget(std::int32_t* part) override
    {
        if (part)
            *part = hotPart_;
        return hot_;
    }

    // ISelectionListener
    HRESULT OnChanged(IUnknown* selection) override;

private:
    friend class ComObject<WidgetManager, IWidgetManager, ISelectionListener>;
    ~WidgetManager() override;

    struct Candidate {
        IWidget* widget = nullptr;
        std::int32_t part = 0;
    };

    // One fixed conversion, because onActiveChanged compares set pointers by address and an object
    // with several interfaces has several addresses.
    IInputHandlerSet* self() { return static_cast<IWidgetManager*>(this); }
    // The host's main queue, or else the registered context's; null when
    // there is neither.
    Holder<ITaskExecutor> mainQueue();
    HRESULT submit(HRESULT made, IUndoableCommand* command);
    HRESULT hitTest(const ViewInputEvent* event, std::uint32_t* priority);
    void rayTest(const ViewInputEvent* event, const float origin[4], const float direction[4], Candidate* candidate,
                 std::uint32_t* priority);
    bool highlightAndApproach(const ViewInputEvent* event, const Candidate& rayCandidate, Candidate* near,
                              std::uint32_t* priority);
    void contestBackground(const ViewInputEvent* event, Candidate* candidate, std::uint32_t* priority);
    bool highlightOnly(IWidget* keeper, std::int32_t part);
    void updateCapture(bool wanted, IUnknown* view);
    HRESULT registerGeometry(IWidget* widget);
    void releaseGeometry(IWidget* widget);

    WidgetList<ActiveWidget> active_;
    WidgetList<IWidget*> registered_;
    WidgetList<IToolSet*> toolSets_;
    // Borrowed from the active list, like activeWidget_; removeWidget clears both before it
    // releases the widget.
    IWidget* hot_ = nullptr;
    IWidget* activeWidget_ = nullptr;
    std::int32_t hotPart_ = 0;
    // The window whose capture the manager holds, or null.
    Holder<IViewMouseCapture> captured_;
    // Set by a key message, since modifiers can change which part is hot, and cleared by the next
    // hit test.
    bool cursorDirty_ = false;
    Holder<IWidgetManagerHost> host_;
};

WidgetManager::~WidgetManager()
{
    for (std::uint64_t i = active_.size(); i-- > 0;)
        active_[i].widget->Release();
    for (std::uint64_t i = registered_.size(); i-- > 0;)
        registered_[i]->Release();
    for (std::uint64_t i = toolSets_.size(); i-- > 0;)
        toolSets_[i]->Release();
}

HRESULT WidgetManager::findHandler(const ViewInputEvent* event, IViewInputHandler** handler)
{
    if (!handler)
        return E_POINTER;
    *handler = nullptr;
    // Without a hot widget the answer is S_FALSE and a null handler, not an error.
    if (!hot_)
        return S_FALSE;
    return hot_->findHandler(event, hotPart_, handler);
}

HRESULT WidgetManager::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!priority)
        return E_POINTER;
    *priority = 0;
    // More than a query: this chooses the hot widget and changes highlights. On failure the
    // priority stays 0 and the previous hot widget is kept.
    return hitTest(event, priority);
}

HRESULT WidgetManager::hitTest(const ViewInputEvent* event, std::uint32_t* priority)
{
    cursorDirty_ = false;
    if (active_.empty()) {
        hot_ = nullptr;
        hotPart_ = 0;
        return S_OK;
    }
    NavigationView view;
    VM_RETURN_IF_FAILED(openNavigationView(event, &view));
    float origin[4];
    float direction[4];
    VM_RETURN_IF_FAILED(rayFromPixel(view.camera.get(), view.width, view.height, static_cast<float>(event->x),
                                     static_cast<float>(event->y), origin, direction));

    std::uint32_t p = 0;
    Candidate c;
    bool keepsInput = false;
    // During an interaction the active widget is asked first. At 0 it makes no claim; at 500 it
    // becomes the candidate, but a ray hit can still replace it; from 1000 on the other widgets
    // are not tested at all.
    if (activeWidget_) {
        std::uint32_t held = 0;
        if (SUCCEEDED(activeWidget_->getPriority(event, hotPart_, &held)) && held > 0) {
            c = {activeWidget_, hotPart_};
            if (held >= kKeepActiveWidget) {
                keepsInput = true;
                p = held;
            }
        }
    }
    bool nearOnly = false;
    if (!keepsInput) {
        rayTest(event, origin, direction, &c, &p);
        Candidate near;
        // Runs after the ray test because it needs the winner: that widget gets the highlight, and
        // proximity is tried only when there is none.
        if (highlightAndApproach(event, c, &near, &p))
            invalidateTarget(view.target.get());
        if (!c.widget) {
            c = near;
            nearOnly = true;
        }
    }
    // A failed query counts as 0, so the part makes no claim of its own.
    std::uint32_t own = 0;
    if (c.widget && FAILED(c.widget->getPriority(event, c.part, &own)))
        own = 0;
    // A part near the pointer but not under it takes the event by its own
    // priority; a part under it (or the active one) keeps its claim unless
    // that priority is too low to beat the navigation handlers.
    if (nearOnly || own < kBackgroundContest)
        p = own;
    // Also reached without a candidate, when p is 0: a background handler offering anything above
    // that then wins.
    if (p < kBackgroundContest)
        contestBackground(event, &c, &p);
    // From here on findHandler, getCursor and onHandlerChanged work with this result.
    hot_ = c.widget;
    hotPart_ = c.widget ? c.part : 0;
    *priority = p;
    return S_OK;
}

void WidgetManager::rayTest(const ViewInputEvent* event, const float origin[4], const float direction[4],
                            Candidate* candidate, std::uint32_t* priority)
{
    // The scan runs from the last entry to the first and needs a strictly smaller distance, so of
    // hits at 5, 3 and 3 the first 3 it meets wins. With no hit the candidate is left alone, which
    // preserves the active widget's claim.
    float best = kRayStart;
    for (std::uint64_t i = active_.size(); i-- > 0;) {
        IWidget* widget = active_[i].widget;
        (void)widget->updatePartMask(event->modifiers, event->host);
        float distance = kRayStart;
        std::int32_t part = 0;
        if (widget->rayHit(event->host, event->host, origin, direction, &distance, &part) == S_OK && distance < best) {
            best = distance;
            *candidate = {widget, part};
            *priority = RouterPriority::WidgetHit;
        }
    }
}

// Every widget but the candidate loses its highlight; without a ray
// candidate each is asked how near the pointer is to its parts. True when
// a highlight or a glow changed.
bool WidgetManager::highlightAndApproach(const ViewInputEvent* event, const Candidate& rayCandidate, Candidate* near,
                                         std::uint32_t* priority)
{
    // Collects changes over the whole scan, so the caller asks for one redraw at most.
    bool changed = false;
    float best = kProximityStart;
    for (std::uint64_t i = active_.size(); i-- > 0;) {
        IWidget* widget = active_[i].widget;
        if (widget == rayCandidate.widget) {
            changed |= widget->setHighlight(rayCandidate.part);
            continue;
        }
        changed |= widget->setHighlight(kBackgroundPart);
        // A part under the pointer beats every part that is only near it, so no distances are
        // needed.
        if (rayCandidate.widget)
            continue;
        std::int32_t part = kBackgroundPart;
        float distance = kNoHitDistance;
        const HRESULT hr = widget->proximityHit(event->host, static_cast<float>(event->x), static_cast<float>(event->y),
                                                &part, &distance);
        // S_OK is taken as a changed glow, even when another widget turns out nearer. Other
        // success codes cause no redraw, but their distance still competes.
        if (hr == S_OK)
            changed = true;
        if (SUCCEEDED(hr) && distance < best) {
            best = distance;
            *near = {widget, part};
            *priority = RouterPriority::WidgetHit;
        }
    }
    return changed;
}

// A widget's background handlers take over when they want the event more
// than the candidate's part does.
void WidgetManager::contestBackground(const ViewInputEvent* event, Candidate* candidate, std::uint32_t* priority)
{
    // Priority rises as the scan goes on, so the highest offer wins and a tie keeps the earlier
    // holder. With a candidate at 500 and offers of 400, 800 and 800, the first 800 met takes the
    // event.
    for (std::uint64_t i = active_.size(); i-- > 0;) {
        IWidget* widget = active_[i].widget;
        std::uint32_t background = 0;
        if (widget->getPriority(event, kBackgroundPart, &background) == S_OK && background > *priority) {
            *candidate = {widget, kBackgroundPart};
            *priority = background;
        }
    }
}

HRESULT WidgetManager::getCursor(IUnknown* view, std::uint32_t* cursor, std::uint32_t* priority)
{
    if (!cursor || !priority)
        return E_POINTER;
    *cursor = 0;
    *priority = 0;
    // After a key the hot widget may be out of date although the pointer has not moved, so a move
    // is made up at the current position and tested. An active widget keeps its place for the
    // whole interaction and is not retested.
    if (cursorDirty_ && !activeWidget_) {
        ViewInputEvent move;
        move.host = view;
        move.kind = ViewInputKind::Move;
        IViewWindow* window = borrowInterface<IViewWindow>(windowOf(view));
        if (window && SUCCEEDED(window->getCursorPosition(&move.x, &move.y))) {
            // Only Shift and Control are passed on; without a host no key counts as held.
            const std::uint32_t keys = host_ ? host_->getHeldKeys() : 0;
            move.modifiers = keys & (ViewInputModifier::Shift | ViewInputModifier::Control);
            // Only the new hot widget matters here, not the priority. hitTest clears the dirty
            // flag, so one key causes one retest; if the position could not be read, the flag
            // stays set for the next call.
            std::uint32_t ignored = 0;
            (void)hitTest(&move, &ignored);
        }
    }
    std::uint32_t best = 0;
    for (std::uint64_t i = active_.size(); i-- > 0;) {
        IWidget* widget = active_[i].widget;
        std::uint32_t offered = 0;
        std::uint32_t rank = 0;
        if (FAILED(widget->getCursor(view, &offered, &rank)) || rank == 0)
            continue;
        // Adds the bonus without wrapping: 0xFFFFFF00 plus 1000 would come out as 744 and lose. A
        // hot widget ranked 100 counts as 1100 and beats another at 900.
        if (widget == hot_)
            rank = rank > 0xFFFFFFFFu - kHotCursorBonus ? 0xFFFFFFFFu : rank + kHotCursorBonus;
        if (rank > best) {
            best = rank;
            *cursor = offered;
        }
    }
    *priority = best;
    return S_OK;
}

HRESULT WidgetManager::onKey(const ViewKeyEvent* key)
{
    // Set before anything else, so that the getCursor call below already tests with the new keys.
    cursorDirty_ = true;
    for (std::uint64_t i = active_.size(); i-- > 0;)
        (void)active_[i].widget->onKey(key);
    // While the capture is held, the manager sets the cursor through the host itself instead of
    // waiting to be asked.
    if (captured_ && key && host_) {
        std::uint32_t cursor = 0;
        std::uint32_t priority = 0;
        if (SUCCEEDED(getCursor(key->host, &cursor, &priority)) && priority > 0)
            host_->setCursor(cursor);
    }
    // The widgets' answers are ignored, so this set does not report a key as consumed.
    return S_OK;
}

bool WidgetManager::highlightOnly(IWidget* keeper, std::int32_t part)
{
    bool changed = false;
    for (std::uint64_t i = active_.size(); i-- > 0;) {
        IWidget* widget = active_[i].widget;
        // The operator does not short-circuit, so setHighlight reaches each widget even after a
        // change was found. A null keeper clears them all.
        changed |= widget->setHighlight(keeper && widget == keeper ? part : kBackgroundPart);
    }
    return changed;
}

HRESULT WidgetManager::onHandlerChanged(IViewInputHandler*, IViewInputHandler* now, IUnknown* view)
{
    bool wanted = false;
    if (now) {
        // The hot widget is fixed as the active one for this handler; it may be null, and then no
        // interaction is begun.
        activeWidget_ = hot_;
        if (highlightOnly(activeWidget_, hotPart_) && view)
            invalidateView(view);
        wanted = now->wantsCapture();
        // The handler learns its widget and part before beginInteraction runs.
        if (IWidgetPartTarget* target = borrowInterface<IWidgetPartTarget>(now))
            (void)target->setWidgetPart(activeWidget_, hotPart_);
        if (activeWidget_)
            (void)activeWidget_->beginInteraction();
    } else {
        // The widget is told before the pointer to it is cleared.
        if (activeWidget_)
            (void)activeWidget_->endInteraction();
        activeWidget_ = nullptr;
    }
    updateCapture(wanted, view);
    return S_OK;
}

void WidgetManager::updateCapture(bool wanted, IUnknown* view)
{
    if (captured_ && !wanted) {
        // Moved out first, so the member is already empty while releaseMouse runs. The release
        // goes to the window that was grabbed, whatever view is passed now.
        Holder<IViewMouseCapture> window = std::move(captured_);
        (void)window->releaseMouse();
        return;
    }
    if (wanted && !captured_ && view) {
        IViewMouseCapture* window = borrowInterface<IViewMouseCapture>(windowOf(view));
        // Remembered only when the grab succeeded, so that each release matches a grab.
        if (window && SUCCEEDED(window->grabMouse()))
            captured_.retain(window);
    }
}

HRESULT WidgetManager::onActiveChanged(IInputHandlerSet* activeSet, IViewInputHandler* activeHandler)
{
    // Another set's handler is in charge now, so no widget should look ready to respond.
    if (activeHandler && activeSet != self())
        (void)highlightOnly(nullptr, kBackgroundPart);
    return S_OK;
}

Holder<ITaskExecutor> WidgetManager::mainQueue()
{
    Holder<ITaskExecutor> queue;
    // A host that fails or gives no queue falls through to the context. Callers must expect a null
    // result.
    if (host_ && SUCCEEDED(host_->getTaskQueue(queue.put())) && queue)
        return queue;
    Holder<IApplicationContext> context;
    if (SUCCEEDED(getApplicationContext(context.put())) && context)
        (void)context->getTaskExecutor(queue.put());
    return queue;
}

// Takes the factory's result so that callers can pass it straight on: a failed creation returns
// before the command is used. Without a queue the command goes through submitTask.
HRESULT WidgetManager::submit(HRESULT made, IUndoableCommand* command)
{
    VM_RETURN_IF_FAILED(made);
    Holder<ITaskExecutor> queue = mainQueue();
    return queue ? queue->Submit(command) : submitTask(command);
}

HRESULT WidgetManager::activateWidgetByName(const char16_t* name, std::uint32_t level)
{
    // No name means no widget: the level is cleared instead.
    if (!name || !*name)
        return deactivateLevel(level);
    for (std::uint64_t i = registered_.size(); i-- > 0;) {
        if (sameName(registered_[i]->getName(), name))
            return activateWidget(registered_[i], level);
    }
    return E_FAIL;
}

HRESULT WidgetManager::activateWidget(IWidget* widget, std::uint32_t level)
{
    Holder<IUndoableCommand> command;
    // Null arguments are judged by the factory; submit returns its error.
    const HRESULT made = createActivateWidgetCommand(command.put(), this, widget, level);
    return submit(made, command.get());
}

HRESULT WidgetManager::activateToolSet(IToolSet* set)
{
    Holder<IUndoableCommand> command;
    const HRESULT made = createActivateToolSetCommand(command.put(), this, set);
    return submit(made, command.get());
}

HRESULT WidgetManager::deactivateLevel(std::uint32_t level)
{
    // Leaving a level that holds nothing changes nothing, and must not
    // give the undo history an entry (a fresh project's first selection
    // would otherwise enable Undo with nothing to undo).
    bool anyAtLevel = false;
    // Level 0 finds nothing and answers S_FALSE, in step with the command, which leaves permanent
    // widgets alone.
    for (std::uint64_t i = 0; level > 0 && i < active_.size() && !anyAtLevel; ++i)
        anyAtLevel = active_[i].level >= level;
    if (!anyAtLevel)
        return S_FALSE;
    Holder<IUndoableCommand> command;
    const HRESULT made = createDeactivateLevelCommand(command.put(), this, level);
    return submit(made, command.get());
}

HRESULT WidgetManager::registerToolSet(IToolSet* set)
{
    if (!set)
        return E_INVALIDARG;
    // Stored first and referenced second, so a list that cannot grow leaves the set's count
    // unchanged.
    VM_RETURN_IF_FAILED(toolSets_.push(set));
    set->AddRef();
    return S_OK;
}

HRESULT WidgetManager::removeWidget(IWidget* widget, std::uint32_t* level)
{
    std::uint64_t index = 0;
    while (index < active_.size() && active_[index].widget != widget)
        ++index;
    if (!widget || index == active_.size())
        return E_FAIL;
    // Written before the widget is detached, so the caller has the level even when detaching
    // fails.
    if (level)
        *level = active_[index].level;
    // A widget that refuses to detach stays in the list with its reference, so the caller can
    // treat the removal as not done.
    VM_RETURN_IF_FAILED(widget->detachWidget(self()));
    active_.removeAt(index);
    // The borrowed pointers go first, because the Release below may destroy the widget.
    if (activeWidget_ == widget)
        activeWidget_ = nullptr;
    if (hot_ == widget) {
        hot_ = nullptr;
        hotPart_ = 0;
    }
    releaseGeometry(widget);
    widget->Release();
    return S_OK;
}

HRESULT WidgetManager::addWidget(IWidget* widget, std::uint32_t level)
{
    if (!widget)
        return E_INVALIDARG;
    // The entry is made before the widget is attached: if the list cannot grow, the widget never
    // hears of it.
    VM_RETURN_IF_FAILED(active_.push({widget, level}));
    widget->AddRef();
    HRESULT hr = widget->attachWidget(self());
    if (SUCCEEDED(hr)) {
        // Comes after attaching, so a failure here has to detach the widget again.
        hr = registerGeometry(widget);
        if (FAILED(hr))
            (void)widget->detachWidget(self());
    }
    if (FAILED(hr)) {
        // Half an activation would leave a widget that is hit-tested and
        // later removed without ever having been attached.
        for (std::uint64_t i = active_.size(); i-- > 0;) {
            // Searching from the end finds the newest entry, so an earlier entry of the same
            // widget is left in place.
            if (active_[i].widget == widget) {
                active_.removeAt(i);
                break;
            }
        }
        widget->Release();
    }
    return hr;
}

HRESULT WidgetManager::registerGeometry(IWidget* widget)
{
    Holder<IToolGeometry> geometry;
    // A widget without geometry, or a manager without a renderer, is no error: the widget becomes
    // active without a GPU resource.
    if (FAILED(widget->getGeometry(geometry.put())) || !geometry)
        return S_OK;
    Holder<IRenderer> renderer;
    if (!host_ || FAILED(host_->getRenderer(renderer.put())) || !renderer)
        return S_OK;
    Holder<IUnknown> keep;
    ISceneNode* node = geometryNodeOf(geometry.get(), keep);
    return node ? renderer->createGpuResourceForGeometry(node) : S_OK;
}

void WidgetManager::releaseGeometry(IWidget* widget)
{
    // Finds the node by the same steps as registerGeometry, so that the same key is released.
    // Nothing is reported, since the removal goes on regardless.
    Holder<IToolGeometry> geometry;
    if (FAILED(widget->getGeometry(geometry.put())) || !geometry)
        return;
    Holder<IRenderer> renderer;
    if (!host_ || FAILED(host_->getRenderer(renderer.put())) || !renderer)
        return;
    Holder<IUnknown> keep;
    if (ISceneNode* node = geometryNodeOf(geometry.get(), keep))
        (void)renderer->releaseGpuResource(node);
}

HRESULT WidgetManager::registerWidget(IWidget* widget)
{
    if (!widget)
        return E_INVALIDARG;
    // Registering only makes the widget available to activateWidgetByName; it does not become
    // active.
    VM_RETURN_IF_FAILED(registered_.push(widget));
    widget->AddRef();
    return S_OK;
}

HRESULT WidgetManager::unregisterWidget(IWidget* widget)
{
    // Drops one registration per call. An active widget stays active, held by the active list's
    // own reference.
    for (std::uint64_t i = registered_.size(); i-- > 0;) {
        if (registered_[i] == widget) {
            registered_.removeAt(i);
            widget->Release();
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT WidgetManager::findWidget(const char16_t* name, IWidget** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Searches the active widgets, not the registered ones that activateWidgetByName looks
    // through.
    for (std::uint64_t i = 0; i < active_.size(); ++i) {
        IWidget* widget = active_[i].widget;
        if (sameName(widget->getName(), name)) {
            widget->AddRef();
            *out = widget;
            return S_OK;
        }
    }
    return E_FAIL;
}

bool WidgetManager::hasWidget(const char16_t* name)
{
    for (std::uint64_t i = 0; i < active_.size(); ++i)
        if (sameName(active_[i].widget->getName(), name))
            return true;
    return false;
}

bool WidgetManager::isTargetOfActiveWidget(IUnknown* item)
{
    for (std::uint64_t i = 0; i < active_.size(); ++i) {
        Holder<IUnknown> target;
        if (FAILED(active_[i].widget->getTarget(target.put())) || !target)
            continue;
        // Only a target that is itself a selection can match; its members are checked, not the
        // target's own identity.
        IObjectSelection* members = borrowInterface<IObjectSelection>(target.get());
        if (members && members->Has(item))
            return true;
    }
    return false;
}

HRESULT WidgetManager::getActiveWidgetAt(std::uint32_t index, IWidget** out, std::uint32_t* level)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Indices hold only until the next removal, which moves the last entry into the gap.
    if (index >= active_.size())
        return E_INVALIDARG;
    *out = active_[index].widget;
    (*out)->AddRef();
    if (level)
        *level = active_[index].level;
    return S_OK;
}

HRESULT WidgetManager::OnChanged(IUnknown* selection)
{
    Holder<ITaskExecutor> queue = mainQueue();
    // The tools follow what a person selects, not what undo and redo put
    // back: those restore the tools through their own commands.
    if (queue && queue->GetState() > kExecutorExecuting)
        return S_OK;
    HRESULT answer = S_OK;
    for (std::uint64_t i = 0; i < active_.size(); ++i) {
        answer = active_[i].widget->onSelectionChanged(selection);
        // S_FALSE from a widget ends the round and keeps the present tools: no tool set is chosen.
        if (answer == S_FALSE)
            break;
    }
    if (answer != S_OK)
        return answer;
    IToolSet* winner = nullptr;
    std::uint32_t best = 0;
    for (std::uint64_t i = 0; i < toolSets_.size(); ++i) {
        std::uint32_t priority = 0;
        // A set that fails to judge the selection ends the search before any tool is changed.
        VM_RETURN_IF_FAILED(toolSets_[i]->matchSelection(selection, &priority));
        // Strictly greater, so 0 never wins and the set met first keeps a tie: with 5, 10 and 10
        // the second set is chosen.
        if (priority > best) {
            best = priority;
            winner = toolSets_[i];
        }
    }
    // When no set matches, the tool level is emptied; if it holds nothing, deactivateLevel submits
    // no command.
    return winner ? activateToolSet(winner) : deactivateLevel(kToolWidgetLevel);
}

} // namespace

HRESULT createWidgetManager(IWidgetManager** out, ISelectionHolder* selection, IWidgetManagerHost* host)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection)
        return E_INVALIDARG;
    Holder<IWidgetManager> manager;
    VM_RETURN_IF_FAILED((createObject<IWidgetManager, WidgetManager>(manager.put(), host)));
    // If the selection refuses the listener, the holder drops the new manager and the caller's
    // pointer stays null.
    VM_RETURN_IF_FAILED(selection->AddListener(borrowInterface<ISelectionListener>(manager.get())));
    *out = manager.detach();
    return S_OK;
}

} // namespace vm
