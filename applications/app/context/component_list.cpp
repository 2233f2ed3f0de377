// The component list, the editor tools, the selection and highlight sinks
// and the scene switches of the application context.
#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/document/component/component.h"
#include "platform/wide_format.h"

#include <iterator>

namespace vm {

namespace {

using ComponentLock = std::lock_guard<CriticalSection>;

// A null item or a failed id query never matches, so callers may pass a cached item that is empty.
bool itemHasId(IComponentItem* item, const GUID& id)
{
    GUID itemId{};
    return item && SUCCEEDED(item->getItemId(&itemId)) && itemId == id;
}

// The whole held text, to its length, equals `text`; false for no text.
bool holdsText(const StringHolder& held, std::u16string_view text)
{
    const char16_t* chars = stringText(held);
    return chars && std::u16string_view(chars, stringLength(held)) == text;
}

// The comparison is exact, case included: "Model 1" and "model 1" are different names.
bool itemHasName(IComponentItem* item, const char16_t* name)
{
    StringHolder itemName;
    return item && SUCCEEDED(item->getItemName(itemName.put())) && holdsText(itemName, name);
}

// Selects which of an entry's two item lists itemAt and itemCount read, so findItem is written
// once for both.
enum class ItemKind { Model, OrthoProjection };

HRESULT itemAt(IComponentEntry* entry, ItemKind kind, std::uint32_t index, IComponentItem** out)
{
    return kind == ItemKind::Model ? entry->getModel(index, out) : entry->getOrthoProjection(index, out);
}

std::uint32_t itemCount(IComponentEntry* entry, ItemKind kind)
{
    return kind == ItemKind::Model ? entry->getModelCount() : entry->getOrthoProjectionCount();
}

// The first entry whose component has the id, with that component in
// `component`; null when there is none.
const Holder<IComponentEntry>* entryWithComponentId(const std::vector<Holder<IComponentEntry>>& entries, const GUID& id,
                                                    Holder<IComponent>& component)
{
    // The result points into the vector itself, so it is valid only while the list stays
    // unchanged. Callers must hold componentLock_ until they are done with it.
    for (const Holder<IComponentEntry>& entry : entries) {
        GUID componentId{};
        if (entry && SUCCEEDED(entry->getComponent(component.put())) && component &&
            SUCCEEDED(component->getId(&componentId)) && componentId == id)
            return &entry;
    }
    // The loop leaves the last component it looked at in here; without the reset a miss would hand
    // back an unrelated one.
    component.reset();
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Direct operations.

HRESULT ApplicationContext::getComponent(std::int32_t index, IComponentEntry** out)
{
    // Methods of this class call each other while holding this lock, as setCurrentComponent does
    // with indexOfComponent, so it must stay re-entrant for the owning thread.
    ComponentLock lock(componentLock_);
    if (index == -1)
        index = currentIndex_;
    // Tested after the substitution because the current index may itself be unusable: it is -1
    // after the current entry was removed, and clearComponents leaves it as it was, possibly past
    // the end.
    if (index < 0 || static_cast<std::size_t>(index) >= components_.size())
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The temporary Holder made from this slot takes a reference and detach passes it to the
    // caller, so the entry stays alive even if it is removed once the lock is released.
    Holder<IComponentEntry>& slot = components_[static_cast<std::size_t>(index)];
    if (!slot)
        return E_FAIL;
    *out = Holder<IComponentEntry>(slot).detach();
    return S_OK;
}

HRESULT ApplicationContext::addComponent(IComponentEntry* entry, std::int32_t index)
{
    if (!entry)
        return E_INVALIDARG;
    bool becameCurrent = false;
    {
        ComponentLock lock(componentLock_);
        const auto count = static_cast<std::int32_t>(components_.size());
        // An index outside the list means append: -1 with three entries becomes 3.
        if (index < 0 || index > count)
            index = count;
        // If the insertion runs out of memory the method returns here, before the current index or
        // the change count has moved.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            components_.insert(components_.begin() + index, Holder<IComponentEntry>(entry));
            return S_OK;
        }));
        // The current index names a component, not a position: an entry put
        // before the current one moves it up with the others.
        if (index < currentIndex_ && currentIndex_ < count)
            ++currentIndex_;
        ++componentListChanges_;
        // This is how a first component becomes current: with an empty list and a current index of
        // 0, an entry added at 0 meets the index already waiting for it.
        becameCurrent = index == currentIndex_;
    }
    // Announced outside the lock: a listener on another thread may add a
    // component of its own meanwhile, and one that waits for such a thread
    // must not find the lock held.
    if (becameCurrent)
        (void)services_.scene->postSelectScene(entry);
    // The event carries a pointer to the index as a 32-bit unsigned value. It is the position at
    // insertion; with the lock released, another thread may have shifted the entry since.
    std::uint32_t announced = static_cast<std::uint32_t>(index);
    broadcastAppEvent(kAppEventComponentAdded, &announced);
    return S_OK;
}

HRESULT ApplicationContext::removeComponentAt(std::int32_t index)
{
    // Declared ahead of the locked block so that it outlives the lock. Dropping the last reference
    // runs the entry's own clean-up, which should not happen with the list locked.
    Holder<IComponentEntry> removed;
    {
        ComponentLock lock(componentLock_);
        if (index < 0 || static_cast<std::size_t>(index) >= components_.size())
            return E_INVALIDARG;
        removed = std::move(components_[static_cast<std::size_t>(index)]);
        components_.erase(components_.begin() + index);
        ++componentListChanges_;
        // Removing the current entry leaves none current. Otherwise the index follows its
        // component: with 3 current, removing 1 makes it 2, and removing 5 leaves it at 3.
        if (index == currentIndex_)
            currentIndex_ = -1;
        else if (index < currentIndex_)
            --currentIndex_;
    }
    // The entry is let go of outside the lock.
    return S_OK;
}

HRESULT ApplicationContext::clearComponents()
{
    std::vector<Holder<IComponentEntry>> released;
    {
        ComponentLock lock(componentLock_);
        // The swap only exchanges the vectors' contents, so the lock is held briefly; the entries
        // are released when `released` goes out of scope, after the lock.
        released.swap(components_);
        ++componentListChanges_;
    }
    return S_OK;
}

std::int32_t ApplicationContext::getComponentCount()
{
    ComponentLock lock(componentLock_);
    return static_cast<std::int32_t>(components_.size());
}

// Gives the caller a snapshot whose holders keep the entries alive, so it can be walked without
// the lock while the list changes.
HRESULT ApplicationContext::copyComponentEntries(std::vector<Holder<IComponentEntry>>& out)
{
    ComponentLock lock(componentLock_);
    return answerOutOfMemory([&] {
        out = components_;
        return S_OK;
    });
}

// Two equal readings mean that nothing was added, removed or cleared in between. Choosing another
// current component does not count as a change.
std::uint64_t ApplicationContext::componentListChangeCount()
{
    ComponentLock lock(componentLock_);
    return componentListChanges_;
}

std::int32_t ApplicationContext::indexOfComponent(IComponentEntry* entry)
{
    ComponentLock lock(componentLock_);
    // Entries are matched by pointer identity, not by id or name. The null test keeps a null
    // argument from matching an empty holder in the list.
    for (std::size_t i = 0; i < components_.size(); ++i)
        if (entry && components_[i].get() == entry)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t ApplicationContext::currentComponentIndex()
{
    ComponentLock lock(componentLock_);
    return currentIndex_;
}

HRESULT ApplicationContext::getCurrentComponentId(GUID* out)
{
    if (!out)
        return E_POINTER;
    *out = GUID{};
    Holder<IComponentEntry> entry;
    Holder<IComponent> component;
    // No current component is not an error here: the caller gets S_OK and the null GUID.
    // getComponent returns an owned reference, so the entry is queried without holding the lock.
    if (SUCCEEDED(getComponent(-1, entry.put())) && SUCCEEDED(entry->getComponent(component.put())) && component)
        (void)component->getId(out);
    return S_OK;
}

// getCurrentComponentObject keeps answering the cached component until this empties the cache; it
// does not compare the cache with the current index.
void ApplicationContext::dropCachedComponent()
{
    ComponentLock lock(componentLock_);
    cachedComponent_.reset();
    cachedComponentInputsLooked_ = false;
}

HRESULT ApplicationContext::getCurrentComponentObject(IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComponentLock lock(componentLock_);
    // Filled on first use. The lock is held from the test to the copy, so two threads cannot both
    // fill the cache, and dropCachedComponent cannot empty it in between.
    if (!cachedComponent_) {
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(getComponent(-1, entry.put()));
        VM_RETURN_IF_FAILED(entry->getComponent(cachedComponent_.put()));
        // An entry may report success and still give no component; that counts as failure, and the
        // cache stays empty for the next call to try again.
        if (!cachedComponent_)
            return E_FAIL;
        // The flag belongs to the cached object, so a newly fetched component starts with it off.
        cachedComponentInputsLooked_ = false;
    }
    *out = Holder<IComponent>(cachedComponent_).detach();
    return S_OK;
}

HRESULT ApplicationContext::findComponentContaining(IUnknown* object, IComponentEntry** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComponentLock lock(componentLock_);
    for (const Holder<IComponentEntry>& entry : components_) {
        // The first entry in list order that claims the object wins. The entry is asked under the
        // lock, so its answer must not wait for a thread that needs the list.
        if (entry && entry->containsObject(object)) {
            *out = Holder<IComponentEntry>(entry).detach();
            return S_OK;
        }
    }
    return E_FAIL;
}

// Item searches may come from worker threads while the main thread adds
// components, so they hold the lock for the whole walk.
namespace {

// Walks entries and their items in order and stops at the first match. The caller holds the lock
// and nulls the outputs beforehand, since they are written only on a match; both then carry
// references the caller owns.
template <class Match>
HRESULT findItem(const std::vector<Holder<IComponentEntry>>& components, ItemKind kind, Match match,
                 IComponentItem** out, IComponentEntry** entryOut)
{
    for (const Holder<IComponentEntry>& entry : components) {
        if (!entry)
            continue;
        const std::uint32_t n = itemCount(entry.get(), kind);
        for (std::uint32_t i = 0; i < n; ++i) {
            Holder<IComponentItem> item;
            // An item that cannot be fetched is skipped and does not end the search, so one broken
            // item does not hide the ones behind it.
            if (FAILED(itemAt(entry.get(), kind, i, item.put())) || !item || !match(item.get()))
                continue;
            *out = item.detach();
            if (entryOut)
                *entryOut = Holder<IComponentEntry>(entry).detach();
            return S_OK;
        }
    }
    return E_FAIL;
}

} // namespace

// Looks through models only; findComponentAndItemById is the counterpart for orthographic
// projections.
HRESULT ApplicationContext::findComponentItemById(const GUID& id, IComponentItem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComponentLock lock(componentLock_);
    return findItem(
        components_, ItemKind::Model, [&](IComponentItem* item) { return itemHasId(item, id); }, out, nullptr);
}

HRESULT ApplicationContext::findComponentAndItemById(const GUID& id, IUnknown** entryOut, IUnknown** out)
{
    if (!entryOut || !out)
        return E_POINTER;
    *entryOut = nullptr;
    *out = nullptr;
    ComponentLock lock(componentLock_);
    // findItem needs typed pointers while the outputs are IUnknown, so the references land here
    // first. On success they are owned and move to the outputs unchanged; on failure nothing was
    // taken and the outputs stay null.
    IComponentItem* item = nullptr;
    IComponentEntry* entry = nullptr;
    VM_RETURN_IF_FAILED(findItem(
        components_, ItemKind::OrthoProjection, [&](IComponentItem* candidate) { return itemHasId(candidate, id); },
        &item, &entry));
    *entryOut = entry;
    *out = item;
    return S_OK;
}

HRESULT ApplicationContext::findOrthoProjectionByName(const char16_t* name, IComponentItem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Tested after the output is nulled, so a caller that passes no name still finds null there.
    if (!name)
        return E_INVALIDARG;
    ComponentLock lock(componentLock_);
    return findItem(
        components_, ItemKind::OrthoProjection, [&](IComponentItem* item) { return itemHasName(item, name); }, out,
        nullptr);
}

HRESULT ApplicationContext::findComponentById(const GUID& id, IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComponentLock lock(componentLock_);
    Holder<IComponent> component;
    if (!entryWithComponentId(components_, id, component))
        return E_FAIL;
    *out = component.detach();
    return S_OK;
}

HRESULT ApplicationContext::findComponentEntryById(const GUID& id, IComponentEntry** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComponentLock lock(componentLock_);
    Holder<IComponent> component;
    const Holder<IComponentEntry>* entry = entryWithComponentId(components_, id, component);
    return entry ? entry->copyTo(out) : E_FAIL;
}

HRESULT ApplicationContext::makeUniqueComponentName(const char16_t* name, IString** out)
{
    if (!name || !out)
        return E_INVALIDARG;
    *out = nullptr;
    // makeUniqueName builds strings that may throw; this wrapper turns a failed allocation into a
    // result code.
    return answerOutOfMemory([&] { return makeUniqueName(name, out); });
}

HRESULT ApplicationContext::makeUniqueName(const char16_t* name, IString** out)
{
    // Held across the whole search, so the list cannot change between candidates. The name is not
    // reserved, though: once this returns, another thread may add a component that uses it.
    ComponentLock lock(componentLock_);
    const auto taken = [&](const std::u16string& candidate) {
        for (const Holder<IComponentEntry>& entry : components_) {
            StringHolder entryName;
            if (entry && SUCCEEDED(entry->getName(entryName.put())) && holdsText(entryName, candidate))
                return true;
        }
        return false;
    };
    std::u16string candidate = name;
    // A free name is returned unchanged. If "Scan" and "Scan (1)" are taken, the second pass gives
    // "Scan (2)"; each candidate starts from the original name, so suffixes do not pile up.
    for (int number = 1; taken(candidate) && number <= 9998; ++number) {
        // The longest suffix, " (9998)", takes 7 characters and a terminator, well within 16.
        char16_t suffix[16];
        formatText(suffix, 16, u" (%d)", number);
        candidate = std::u16string(name) + suffix;
    }
    StringHolder result;
    VM_RETURN_IF_FAILED(setString(result, candidate.c_str()));
    *out = result.detach();
    return S_OK;
}

namespace {

// Runs `rebuild` on the current component when `run` allows it; the
// look-up's result either way.
template <class Rebuild>
HRESULT onCurrentComponent(ApplicationContext& context, bool run, Rebuild rebuild)
{
    Holder<IComponentEntry> entry;
    const HRESULT hr = context.getComponent(-1, entry.put());
    // The entry is held by its own reference and getComponent has released the lock, so a long
    // rebuild does not block the list. The result only tells whether there is a current component:
    // with `run` false it is still S_OK, and failures inside the rebuild are dropped.
    if (SUCCEEDED(hr) && run)
        rebuild(entry.get());
    return hr;
}

} // namespace

HRESULT ApplicationContext::refreshComponentScene()
{
    return onCurrentComponent(*this, getSceneSwitch(SceneSwitch::ControlPoints), [this](IComponentEntry* entry) {
        (void)entry->rebuildControlPointContent(renderScene_.get());
        (void)entry->rebuildConstraintContent(renderScene_.get());
    });
}

HRESULT ApplicationContext::refreshConstraintScene()
{
    // Constraints have no switch of their own here; the control point switch governs both, as in
    // refreshComponentScene.
    return onCurrentComponent(*this, getSceneSwitch(SceneSwitch::ControlPoints), [this](IComponentEntry* entry) {
        (void)entry->rebuildConstraintContent(renderScene_.get());
    });
}

HRESULT ApplicationContext::refreshResidualScene()
{
    return onCurrentComponent(*this, getSceneSwitch(SceneSwitch::CameraResiduals), [this](IComponentEntry* entry) {
        (void)entry->rebuildResidualContent(renderScene_.get());
    });
}

HRESULT ApplicationContext::attachComponentWidgets()
{
    // Passes true because widgets are attached whatever the scene switches say.
    return onCurrentComponent(*this, true,
                              [this](IComponentEntry* entry) { (void)entry->attachWidgets(renderScene_.get()); });
}

// ---------------------------------------------------------------------------
// IComponentList.

HRESULT ApplicationContext::setCurrentComponent(IComponentEntry* entry)
{
    // Covers both the look-up and the assignment. If it were released between them, an insertion
    // or removal could shift the list and the index would name another component.
    ComponentLock lock(componentLock_);
    const std::int32_t index = indexOfComponent(entry);
    if (index < 0)
        return E_INVALIDARG;
    currentIndex_ = index;
    return S_OK;
}

HRESULT ApplicationContext::getCurrentComponent(IComponentEntry** out) { return getComponent(-1, out); }

HRESULT ApplicationContext::getLargestComponent(IComponentEntry** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComponentLock lock(componentLock_);
    // A plain pointer is enough during the walk, because the lock keeps the list and its
    // references in place until the caller's own reference is taken.
    IComponentEntry* best = nullptr;
    std::uint32_t bestCameras = 0;
    for (const Holder<IComponentEntry>& entry : components_) {
        if (!entry)
            continue;
        Holder<IComponent> component;
        // A failing entry ends the whole search with its error, while an empty holder is just
        // skipped.
        VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
        const std::uint32_t cameras = component ? component->getCameraCount() : 0;
        // Strictly greater, so the first entry wins a tie: camera counts of 5, 9, 9 choose the
        // second entry. Entries without cameras never win, and a list of only those gives S_OK
        // with a null output.
        if (cameras > bestCameras) {
            best = entry.get();
            bestCameras = cameras;
        }
    }
    *out = Holder<IComponentEntry>(best).detach();
    return S_OK;
}

HRESULT ApplicationContext::setActiveItem(IComponentItem* item)
{
    GUID id{};
    // Only the id is remembered, not the item. A null item stores the null GUID, which
    // getActiveItem treats as nothing active. The item is asked before the lock is taken, so a
    // failure leaves the former choice in place.
    if (item)
        VM_RETURN_IF_FAILED(item->getItemId(&id));
    ComponentLock lock(componentLock_);
    activeItemId_ = id;
    return S_OK;
}

HRESULT ApplicationContext::getActiveItem(IComponentItem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComponentLock lock(componentLock_);
    if (activeItemId_ == GUID_NULL)
        return E_FAIL;
    // The cache is checked against the active id on each call, so setActiveItem need not clear it:
    // a changed id no longer matches and starts a new search. That search covers models only.
    if (!itemHasId(cachedActiveItem_.get(), activeItemId_)) {
        cachedActiveItem_.reset();
        const GUID id = activeItemId_;
        VM_RETURN_IF_FAILED(findItem(
            components_, ItemKind::Model, [&](IComponentItem* item) { return itemHasId(item, id); },
            cachedActiveItem_.put(), nullptr));
    }
    *out = Holder<IComponentItem>(cachedActiveItem_).detach();
    return S_OK;
}

HRESULT ApplicationContext::findModelByName(const char16_t* name, IComponentItem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!name)
        return E_INVALIDARG;
    ComponentLock lock(componentLock_);
    // When several models share the name, the first in list order is returned.
    return findItem(
        components_, ItemKind::Model, [&](IComponentItem* item) { return itemHasName(item, name); }, out, nullptr);
}

HRESULT ApplicationContext::getActiveItemId(GUID* out)
{
    if (!out)
        return E_POINTER;
    // With nothing active this answers the null GUID and S_OK, whereas getActiveItem fails.
    ComponentLock lock(componentLock_);
    *out = activeItemId_;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Editor tools, sinks and switches.

HRESULT ApplicationContext::setEditorTool(IUnknown* tool, std::uint32_t slot)
{
    if (slot >= std::size(editorTools_))
        return E_INVALIDARG;
    // Compared before the slot is overwritten. The event follows the assignment, so a listener
    // calling getEditorTool already finds the new tool, and setting the same tool again announces
    // nothing. A null tool empties the slot.
    const bool changed = editorTools_[slot].get() != tool;
    editorTools_[slot] = Holder<IUnknown>(tool);
    if (changed)
        broadcastAppEvent(kAppEventEditorToolChanged, &slot);
    return S_OK;
}

HRESULT ApplicationContext::getEditorTool(std::uint32_t slot, IUnknown** out)
{
    // Checked before the output pointer, so a bad slot leaves `out` untouched, while an empty slot
    // fails with `out` set to null.
    if (slot >= std::size(editorTools_))
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!editorTools_[slot])
        return E_FAIL;
    *out = Holder<IUnknown>(editorTools_[slot]).detach();
    return S_OK;
}

HRESULT ApplicationContext::getEditorToolObject(std::uint32_t slot, IUnknown** out)
{
    if (slot >= std::size(editorTools_))
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!editorTools_[slot])
        return E_FAIL;
    Holder<ISelectionSet> set;
    // Only a tool that also implements ISelectionSet has an object to give; others fail the same
    // way as an empty slot.
    if (FAILED(editorTools_[slot]->QueryInterface(ISelectionSet::IID_, reinterpret_cast<void**>(set.put()))))
        return E_FAIL;
    return services_.scene->selectionObject(set.get(), out);
}

HRESULT ApplicationContext::onSelectionChanged(IUnknown* set)
{
    // Sent before the member is replaced, so during the broadcast selectedSet_ still holds the
    // previous set; listeners should take the new one from the event.
    broadcastAppEvent(kAppEventSelectionChanged, set);
    selectedSet_ = Holder<IUnknown>(set);
    // S_FALSE is still a success code: the set has been stored, but there is no main window.
    return ui_->hasMainWindow() ? S_OK : S_FALSE;
}

HRESULT ApplicationContext::onHighlightChanged(IUnknown* set)
{
    broadcastAppEvent(kAppEventHighlightChanged, set);
    highlightedSet_ = Holder<IUnknown>(set);
    return ui_->hasMainWindow() ? S_OK : S_FALSE;
}

bool ApplicationContext::getSceneSwitch(SceneSwitch which)
{
    const auto i = static_cast<std::size_t>(which);
    // A switch outside the array reads as off, and setSceneSwitch ignores it. Each value is loaded
    // and stored on its own, without componentLock_.
    return i < std::size(sceneSwitches_) && sceneSwitches_[i].load() != 0;
}

void ApplicationContext::setSceneSwitch(SceneSwitch which, bool on)
{
    const auto i = static_cast<std::size_t>(which);
    if (i < std::size(sceneSwitches_))
        sceneSwitches_[i].store(on ? 1 : 0);
}

std::uint32_t ApplicationContext::getSceneDisplayValue(SceneDisplayValue which)
{
    const auto i = static_cast<std::size_t>(which);
    // An unknown value reads as 0, which a caller cannot tell apart from a stored 0.
    return i < std::size(sceneDisplayValues_) ? sceneDisplayValues_[i].load() : 0;
}

void ApplicationContext::setSceneDisplayValue(SceneDisplayValue which, std::uint32_t value)
{
    const auto i = static_cast<std::size_t>(which);
    if (i < std::size(sceneDisplayValues_))
        sceneDisplayValues_[i].store(value);
}

HRESULT SceneService::selectionObject(ISelectionSet* set, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!set)
        return E_FAIL;
    // The set itself is the answer, so it needs a reference of its own for the caller to release.
    set->AddRef();
    *out = set;
    return S_OK;
}

} // namespace vm
