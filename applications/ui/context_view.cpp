/*
 * Runs one pane's rules: which view type it shows, which client window serves that type, and which
 * object the client displays. Type requests are resolved in `setContextViewType`, and `switchTo`
 * then detaches the old client and, if the pane is visible, attaches one from the per-pane cache.
 * Sources come by direct assignment, by a drop or from the followed cursor; a client that refuses
 * an object can cause a type switch, so the source and type paths call each other. `source_`,
 * `type_`, `cursorIndex_` and `current_` are the shared state, and `source_` has to be set before
 * a switch because attaching a client reads it.
 */
#include "applications/ui/context_view.h"

#include "applications/app/context/application_context.h"
#include "platform/random_guid.h"

#include <algorithm>
#include <string>

namespace vm {
namespace {

// The low two bits of a type are its class: 4 gives 0, 5 gives 1, 6 gives 2, and 28 gives 0 while
// 29 gives 1.
constexpr std::uint32_t dimensionClass(std::uint32_t type) { return type & 3u; }

// Types whose source is taken as it comes, without asking the client.
bool takesCursorObjectAsIs(std::uint32_t type) { return type == 12 || type == 16 || type == 20; }

bool cursorInRange(std::int32_t cursor) { return cursor >= 0 && cursor < kEditorCursorCount; }

} // namespace

// The new factory goes at the end and replaced ones stay in the list, so slot numbers never shift.
// Panes index their cached clients by slot and rely on this.
void ContextViewClientRegistry::add(std::initializer_list<std::uint32_t> types, Factory factory)
{
    const std::size_t slot = factories_.size();
    factories_.push_back(std::move(factory));
    for (std::uint32_t type : types) {
        // Dropping the earlier entry keeps one slot per type, so the first match in `slotOf` is
        // the only one.
        std::erase_if(types_, [type](const auto& entry) { return entry.first == type; });
        types_.emplace_back(type, slot);
    }
}

std::int32_t ContextViewClientRegistry::slotOf(std::uint32_t type) const
{
    for (const auto& [registered, slot] : types_)
        if (registered == type)
            return static_cast<std::int32_t>(slot);
    return -1;
}

// Yields either a complete pair or an empty one: a bad slot, an empty factory, or a result missing
// its client or its window all give the empty pair. Callers therefore need to test `client` alone.
ContextViewClient ContextViewClientRegistry::make(std::size_t slot, ContextView& pane, void* paneWindow) const
{
    if (slot >= factories_.size() || !factories_[slot])
        return {};
    ContextViewClient made = factories_[slot](pane, paneWindow);
    if (!made.client || !made.window)
        return {};
    return made;
}

ContextView::ContextView(std::int32_t index, const ContextViewClientRegistry* registry, ContextViewWindow& window,
                         ContextViewHost& host)
    : index_(index), registry_(registry), window_(window), host_(host)
{
    // If no random id can be made, the pane carries the all-zero GUID until `setPaneGuid` replaces
    // it.
    if (FAILED(createRandomGuid(&guid_)))
        guid_ = GUID{};
}

ContextView::~ContextView()
{
    // Clients of earlier types are still cached, so each one made is told that its pane is gone,
    // not just the attached one.
    for (ContextViewClient& made : clients_)
        if (made.client)
            made.client->setPane(nullptr, nullptr);
}

std::string ContextView::windowName() const { return "VMView[" + std::to_string(index_) + "]"; }

// The mask may be set before or after the button exists; whichever call comes second brings the
// button up to date.
void ContextView::setSwitch(ViewTypeSwitch* button)
{
    switch_ = button;
    if (switch_)
        switch_->setListMask(allowedTypes_);
}

void ContextView::setAllowedViewTypes(std::uint32_t mask, std::uint32_t defaultType)
{
    allowedTypes_ = mask;
    defaultType_ = defaultType;
    if (switch_)
        switch_->setListMask(mask);
}

bool ContextView::isContextViewTypeAllowed(std::uint32_t type) const
{
    const std::int32_t bit = contextViewTypeMaskBit(type);
    return bit >= 0 && (allowedTypes_ >> bit & 1u);
}

// Settles on one type, then switches if it differs from the current one. With a source, a class 0
// request other than 12 or 16 is replaced by the source's own class 0 preference: a request for 20
// (20 & 3 = 0) becomes whatever the host names.
void ContextView::setContextViewType(std::uint32_t requested)
{
    std::uint32_t candidate = requested;
    bool derived = false;
    if (source_ && dimensionClass(requested) == 0 && requested != 12 && requested != 16) {
        candidate = host_.preferredViewType(source_.get(), 0);
        derived = true;
    }
    // A refused type 5, for example, asks for the source's preference in class 1 (5 & 3). Without
    // a source the candidate is 0. The default type is the last resort and is taken without
    // consulting the mask.
    if (!isContextViewTypeAllowed(candidate)) {
        candidate = source_ ? host_.preferredViewType(source_.get(), dimensionClass(requested)) : 0;
        if (!isContextViewTypeAllowed(candidate))
            candidate = defaultType_;
    }
    // A derived type equal to the current one still goes on, because the switch button may be
    // showing the type the user picked and has to be set back to `type_`.
    if (candidate == type_ && !derived)
        return;
    if (candidate != type_) {
        switchTo(candidate);
        if (!host_.hasMainFrame())
            return;
    }
    if (switch_) {
        switch_->setShownType(type_);
        updateCursorMarker();
    }
}

// The old window is saved first because `detachClient` empties `current_`. Without a main frame
// the type changes and the old client leaves, but no new client is made and nothing is broadcast.
void ContextView::switchTo(std::uint32_t type)
{
    const std::uint32_t oldType = type_;
    type_ = type;
    void* oldWindow = current_.window;
    detachClient();
    if (!host_.hasMainFrame())
        return;
    bool activeCategory = false;
    const bool ownsSlot = host_.paneContextSlot(*this, &activeCategory);
    // A hidden pane just records the type; `paneShown` makes the client later.
    if (window_.paneVisible())
        createClientWindow();
    // A pane that held a ribbon slot hands it to the new client with the same active state, or
    // gives it up when there is no client.
    if (ownsSlot) {
        if (current_.client) {
            showRibbonContext(true, activeCategory);
            current_.client->setActive(true);
        } else {
            host_.hidePaneContexts(*this);
        }
    }
    // The record lives on the stack, so its address is valid only until this function returns.
    ClientSwitchRecord record{oldWindow, current_.window};
    host_.broadcastAppEvent(kAppEventPaneClientSwitched, &record);
    host_.paneTypeChanged(*this, oldType, type_);
}

void ContextView::detachClient()
{
    if (!current_.client)
        return;
    // `current_` is emptied before the client is called, so a call back into the pane during
    // detaching finds no client. The client itself stays in `clients_` for reuse.
    ContextViewClient leaving = current_;
    current_ = {};
    leaving.client->setActive(false);
    leaving.client->onAttach(false);
    // A busy period of the hidden window must not show its bar later.
    leaving.client->stopBusyIndicator();
    window_.showClientWindow(leaving.window, false);
}

// Does nothing while a client is attached, so repeated show events are harmless.
void ContextView::createClientWindow()
{
    if (current_.client || !registry_)
        return;
    const std::int32_t slot = registry_->slotOf(type_);
    if (slot < 0)
        return;
    const auto at = static_cast<std::size_t>(slot);
    // Factories may have been registered since the last attach, so the cache grows to match before
    // it is indexed.
    if (clients_.size() < registry_->slotCount())
        clients_.resize(registry_->slotCount());
    if (!clients_[at].client) {
        clients_[at] = registry_->make(at, *this, window_.paneWindow());
        // A failed attempt leaves the cache entry empty, so the factory is tried again at the next
        // attach.
        if (!clients_[at].client)
            return;
        clients_[at].client->setPane(this, this);
    }
    current_ = clients_[at];
    // Runs at every attach, for a cached client too. The source is handed over before
    // `onAttach(true)`, so the client already has its object when it learns that it is attached.
    window_.showClientWindow(current_.window, true);
    current_.client->windowCreated();
    handSourceToClient();
    current_.client->onAttach(true);
}

// Type 16 gets the help page and leaves `source_` alone. Types 28 and 29 replace a missing or
// non-map source with the default map in `source_` itself; if that fails, the existing source is
// passed on.
void ContextView::handSourceToClient()
{
    ClientWindow* client = current_.client;
    if (type_ == 16) {
        Holder<IUnknown> page;
        if (SUCCEEDED(host_.helpStartPage(page.put())))
            (void)client->setSource(page.get(), false);
        return;
    }
    if (type_ == 28 || type_ == 29) {
        if (!source_ || !host_.isMapSource(source_.get())) {
            Holder<IUnknown> map;
            if (SUCCEEDED(host_.defaultMapSource(guid_, map.put())) && map)
                source_ = std::move(map);
        }
    }
    (void)client->setSource(source_.get(), false);
}

HRESULT ContextView::setContextViewSource(IUnknown* object, bool explicitChoice)
{
    // An explicit choice ends cursor following even if the object is refused further down.
    if (explicitChoice || !followCursors_)
        cursorIndex_ = -1;
    ClientWindow* client = current_.client;
    if (client && type_ != 16 && SUCCEEDED(client->setSource(object, explicitChoice))) {
        source_.retain(object);
    } else if (object) {
        // The current client did not take the object, so a type of the same class is sought first,
        // then one of any class (3). If neither is allowed, S_FALSE is returned and the old source
        // stays.
        std::uint32_t type = host_.preferredViewType(object, dimensionClass(type_));
        if (type == 0 || !isContextViewTypeAllowed(type))
            type = host_.preferredViewType(object, 3);
        if (!isContextViewTypeAllowed(type))
            return S_FALSE;
        // Must precede the type change, which reads `source_` both to resolve the type and to feed
        // the new client.
        source_.retain(object);
        setContextViewType(type);
        return S_OK;
    } else {
        source_.reset();
    }
    updateRibbonContext();
    updateCursorMarker();
    return S_OK;
}

void ContextView::refreshContextViewSource()
{
    updateCursorMarker();
    Holder<IUnknown> object;
    // The range check comes first, so the host is never asked for cursor -1. A failed lookup
    // counts as no object.
    if (!cursorInRange(cursorIndex_) || FAILED(host_.cursorObject(cursorIndex_, object.put())))
        object.reset();
    if (takesCursorObjectAsIs(type_)) {
        source_ = std::move(object);
        return;
    }
    if (type_ == 28)
        return;
    // A map pane keeps its map source and shows the cursor's object on it.
    if (type_ == 29) {
        if (current_.client)
            (void)current_.client->setExtraObject(object.get());
        return;
    }
    if (object) {
        (void)setContextViewSource(object.get(), false);
        return;
    }
    if (!followCursors_)
        cursorIndex_ = -1;
    ClientWindow* client = current_.client;
    if (!client || type_ == 16 || FAILED(client->setSource(nullptr, false)))
        source_.reset();
    updateRibbonContext();
    updateCursorMarker();
    window_.repaintPane();
}

void ContextView::setFollowedCursor(std::int32_t index)
{
    std::int32_t next = -1;
    if (followCursors_) {
        next = cursorInRange(index) ? index : -1;
    } else {
        if (cursorIndex_ == -1)
            return;
        next = 1;
    }
    // Choosing the cursor already followed does nothing; changes to its object arrive through
    // `onAppEvent`.
    if (next == cursorIndex_)
        return;
    cursorIndex_ = next;
    refreshContextViewSource();
}

HRESULT ContextView::getContextViewObject(IUnknown** out) const { return source_.copyTo(out); }

std::uint32_t ContextView::emptyViewHintText() const
{
    // Following cursor 2 gives text 102 + 2 = 104.
    return cursorInRange(cursorIndex_) ? kEmptyViewHintFirstCursor + static_cast<std::uint32_t>(cursorIndex_)
                                       : kEmptyViewHintNoCursor;
}

void ContextView::paneShown(bool shown)
{
    if (!shown) {
        host_.hidePaneContexts(*this);
        detachClient();
        return;
    }
    createClientWindow();
}

void ContextView::paneResized()
{
    if (switch_)
        window_.placeSwitch(viewTypeSwitchPlace(window_.paneWidth(), type_));
}

void ContextView::paneDestroyed()
{
    host_.hidePaneContexts(*this);
    // Cleared first, so nothing done from here on touches the button.
    switch_ = nullptr;
    detachClient();
}

void ContextView::activate(std::int32_t argument)
{
    // Deactivation reaches the client but leaves the ribbon context showing.
    if (argument > 0)
        showRibbonContext(true, false);
    if (current_.client)
        current_.client->setActive(argument > 0);
}

bool ContextView::onCommand(std::uint32_t id, std::uint32_t code)
{
    if (id >= kCommandFollowFirstCursor && id <= kCommandFollowNoCursor && code == 0) {
        // Command 32925, for example, follows cursor 2 (32925 - 32923).
        const std::int32_t cursor = id == kCommandFollowNoCursor
                                        ? -1
                                        : static_cast<std::int32_t>(id - kCommandFollowFirstCursor);
        setFollowedCursor(cursor);
        return true;
    }
    if (id == kPaneSwitchControlId && code == kViewTypeSwitchPicked) {
        if (switch_)
            setContextViewType(switch_->shownType());
        return true;
    }
    // The switch button's own click and empty notifications end here.
    return code == 0 && (id == 0 || id == kPaneSwitchControlId);
}

bool ContextView::isCommandChecked(std::uint32_t id) const
{
    if (id == kCommandFollowNoCursor)
        return cursorIndex_ == -1;
    if (id >= kCommandFollowFirstCursor && id < kCommandFollowNoCursor)
        return cursorIndex_ == static_cast<std::int32_t>(id - kCommandFollowFirstCursor);
    return false;
}

void ContextView::onAppEvent(std::uint32_t code, void* data)
{
    // `data` is read as a cursor index only for this event and only when it is not null; an event
    // about another cursor is ignored.
    const bool cursorChanged = code == kAppEventEditorToolChanged && data && cursorInRange(cursorIndex_) &&
                               *static_cast<const std::uint32_t*>(data) == static_cast<std::uint32_t>(cursorIndex_);
    if (cursorChanged || code == kAppEventNewProjectReady) {
        refreshContextViewSource();
        window_.repaintPane();
    }
    // Forwarded after the refresh, which may have switched clients, so the client now attached
    // gets the event.
    if (current_.client)
        current_.client->onAppEvent(code, data);
}

std::int32_t ContextView::dragQuery(std::uint32_t code, IUnknown* object)
{
    // The client answers first; only a 0 lets the pane treat the drag as a view context.
    if (current_.client) {
        const std::int32_t answer = current_.client->dragQuery(code, object);
        if (answer != 0)
            return answer;
    }
    return dropViewContext(code, object);
}

std::int32_t ContextView::dropViewContext(std::uint32_t code, IUnknown* dragObject)
{
    Holder<IUnknown> context;
    if (!dragObject || FAILED(host_.draggedViewContext(dragObject, context.put())) || !context)
        return 0;
    if (host_.preferredViewType(context.get(), 3) == 0)
        return 0;
    // The first class whose preferred type the pane allows decides the answer, for hovering and
    // dropping alike, so a drag is accepted exactly where a drop would be tried.
    for (std::uint32_t dimension = 0; dimension < 3; ++dimension) {
        if (!isContextViewTypeAllowed(host_.preferredViewType(context.get(), dimension)))
            continue;
        if (code == kDragMayAccept || code == kDragEntered || code == kDragLeft)
            return 1;
        if (code != kDragDrop)
            return 0;
        // When the cursor takes the item, the pane keeps following it and its source is not set
        // here.
        const bool assigned = host_.shiftDown() && cursorInRange(cursorIndex_) &&
                              host_.assignDropToCursor(context.get(), cursorIndex_);
        if (!assigned) {
            (void)setContextViewSource(context.get(), true);
            cursorIndex_ = -1;
        }
        return 1;
    }
    return 0;
}

std::uint32_t ContextView::ribbonCategory() const
{
    if (current_.client && current_.client->ribbonContextId() != 0)
        return current_.client->ribbonContextId();
    switch (type_) {
    case 4:
        return kRibbonView1dDefault;
    case 5:
        return kRibbonView2dDefault;
    case 6:
        return kRibbonView3d;
    default:
        return 0;
    }
}

void ContextView::showRibbonContext(bool show, bool activate)
{
    if (!show) {
        host_.hidePaneContexts(*this);
        return;
    }
    if (!host_.hasMainFrame())
        return;
    // The client hears of it before the host shows the category.
    if (current_.client)
        (void)current_.client->onRibbonContextShown(this, activate);
    host_.showPaneContext(*this, ribbonCategory(), activate);
}

void ContextView::updateRibbonContext()
{
    if (!host_.hasMainFrame())
        return;
    std::uint32_t category = kRibbonView2dDefault;
    if (current_.client)
        category = current_.client->ribbonContextId();
    // Only a slot the pane already holds is refreshed, and its active state is passed back
    // unchanged, so an update does not bring another category to the front.
    bool activeCategory = false;
    if (host_.paneContextSlot(*this, &activeCategory))
        host_.showPaneContext(*this, category, activeCategory);
}

void ContextView::updateCursorMarker()
{
    if (!switch_)
        return;
    const bool marked = cursorInRange(cursorIndex_) && !takesCursorObjectAsIs(type_) && type_ != 28;
    // The top byte makes the colour opaque and sets it apart from 0, which means no marker: cursor
    // 1 gives 0xFF55FFA1.
    switch_->setCursorMarker(marked ? 0xFF000000u | kEditorCursorColours[static_cast<std::size_t>(cursorIndex_)] : 0u);
    window_.placeSwitch(viewTypeSwitchPlace(window_.paneWidth(), type_));
}

} // namespace vm
