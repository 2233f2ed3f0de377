// The application context: its application events.
#include "applications/app/context/application_context.h"

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/entity_kinds.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/document/component/component.h"

#include <iterator>
#include <utility>

namespace vm {

// ---------------------------------------------------------------------------
// Application events.

void ApplicationContext::broadcastAppEvent(std::uint32_t code, void* data)
{
    // A listener may register or remove listeners while it is called; the
    // broadcast goes to those registered when it began.
    std::shared_ptr<const ListenerArray> listeners;
    {
        // Held only to copy the pointer. A published array is not altered in place, since adding
        // and removing swap in a new one, so the walk below needs no lock. Calling listeners under
        // this mutex would deadlock one that adds or removes a listener, because a std::mutex
        // cannot be locked again by its own thread.
        std::lock_guard<std::mutex> lock(listenersLock_);
        listeners = listeners_;
    }
    // Newest registration first. Results are dropped, so no listener can stop the event from
    // reaching the others.
    if (listeners)
        for (auto it = listeners->rbegin(); it != listeners->rend(); ++it)
            (void)(*it)->onAppEvent(code, data);
    // The notification centre hears every event, with or without a window.
    if (notificationCenter_) {
        Holder<IAppEventListener> centre;
        if (SUCCEEDED(
                notificationCenter_->QueryInterface(IAppEventListener::IID_, reinterpret_cast<void**>(centre.put()))))
            (void)centre->onAppEvent(code, data);
    }
    if (ui_->hasMainWindow()) {
        if (code == kAppEventHintsReset)
            ui_->deliverHintsReset(code, data);
        else
            ui_->deliverToMainWindow(code, data);
    }
    // The 2-D views hear every event last. They live on the user-interface
    // thread, so an event broadcast from a worker does not reach them.
    if (imageViewRegistry_ && isMainThread())
        imageViewRegistry_->onRegistryAppEvent(code, data);
}

// A widener is held at most once, compared by pointer; a second add changes nothing and answers
// S_FALSE.
HRESULT ApplicationContext::addSelectionWidener(ICameraSelectionWidener* widener)
{
    if (!widener)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(widenersLock_);
    for (const Holder<ICameraSelectionWidener>& held : wideners_)
        if (held.get() == widener)
            return S_FALSE;
    return answerOutOfMemory([&] {
        wideners_.emplace_back(widener);
        return S_OK;
    });
}

HRESULT ApplicationContext::removeSelectionWidener(ICameraSelectionWidener* widener)
{
    // Declared before the lock, hence destroyed after it: locals go in reverse order of
    // declaration.
    Holder<ICameraSelectionWidener> removed;
    std::lock_guard<std::mutex> lock(widenersLock_);
    for (auto it = wideners_.begin(); it != wideners_.end(); ++it)
        if (it->get() == widener) {
            // Released after the lock: its last release may run anything.
            removed = std::move(*it);
            wideners_.erase(it);
            return S_OK;
        }
    return S_FALSE;
}

// Asks the wideners from newest to oldest, and the first that succeeds with a non-null set
// decides. S_FALSE means that none did, so callers must tell it from S_OK; SUCCEEDED accepts both.
HRESULT ApplicationContext::widenCameraSelection(ICameraSet* selected, ICameraSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::vector<Holder<ICameraSelectionWidener>> wideners;
    {
        // The copy holds its own references, so a widener removed meanwhile stays alive until the
        // loop ends, and wideners are called with the lock free. Copying may allocate, hence the
        // out-of-memory guard.
        std::lock_guard<std::mutex> lock(widenersLock_);
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            wideners = wideners_;
            return S_OK;
        }));
    }
    for (auto it = wideners.rbegin(); it != wideners.rend(); ++it)
        if (SUCCEEDED((*it)->widenCameraSelection(selected, out)) && *out)
            return S_OK;
    return S_FALSE;
}

// Copies the array, extends the copy and swaps it in as the last step, so a failed allocation
// leaves the registered listeners as they were. Duplicates are not checked: a listener added twice
// is called twice per event and needs two removals.
HRESULT ApplicationContext::addAppEventListener(IAppEventListener* listener)
{
    if (!listener)
        return E_INVALIDARG;
    // Released outside the lock: the array a broadcast still uses stays.
    std::shared_ptr<const ListenerArray> previous;
    return answerOutOfMemory([&] {
        std::lock_guard<std::mutex> lock(listenersLock_);
        auto next = listeners_ ? std::make_shared<ListenerArray>(*listeners_) : std::make_shared<ListenerArray>();
        next->emplace_back(listener);
        previous = std::exchange(listeners_, std::move(next));
        return S_OK;
    });
}

// Takes out the first match only and answers E_FAIL when there is none. A broadcast already under
// way keeps its older array and may still call the listener after this returns.
HRESULT ApplicationContext::removeAppEventListener(IAppEventListener* listener)
{
    // Released outside the lock: a last release may broadcast.
    std::shared_ptr<const ListenerArray> previous;
    return answerOutOfMemory([&] {
        std::lock_guard<std::mutex> lock(listenersLock_);
        if (!listeners_)
            return E_FAIL;
        for (auto it = listeners_->begin(); it != listeners_->end(); ++it) {
            if (it->get() == listener) {
                // Joins the parts before and after the match: removing B from {A, B, C} reserves 2
                // and inserts {A}, then {C}. Removing the sole listener leaves an empty array, not
                // a null pointer.
                auto next = std::make_shared<ListenerArray>();
                next->reserve(listeners_->size() - 1);
                next->insert(next->end(), listeners_->begin(), it);
                next->insert(next->end(), it + 1, listeners_->end());
                previous = std::exchange(listeners_, std::move(next));
                return S_OK;
            }
        }
        return E_FAIL;
    });
}

// Searches from the oldest listener, the opposite of the broadcast order. On S_OK the reference
// gained from QueryInterface passes to the caller.
HRESULT ApplicationContext::findAppEventListener(const IID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::shared_ptr<const ListenerArray> listeners;
    {
        std::lock_guard<std::mutex> lock(listenersLock_);
        listeners = listeners_;
    }
    if (!listeners)
        return S_FALSE;
    for (const Holder<IAppEventListener>& listener : *listeners)
        if (listener && SUCCEEDED(listener->QueryInterface(iid, out)) && *out)
            return S_OK;
    *out = nullptr;
    return S_FALSE;
}

namespace {

// The process kinds that need the graphics card, as inclusive ranges.
struct ProcessKindRange {
    std::uint32_t first;
    std::uint32_t last;
};

// Both ends count: 0x5103 lies within {0x5101, 0x5106}, while 9 falls in the gap between {7, 8}
// and {10, 12}.
constexpr ProcessKindRange kGpuHeavyProcessKinds[] = {
    {5, 5},           {7, 8},           {10, 12},         {15, 16},           {21, 22},           {24, 24},
    {0x5050, 0x5055}, {0x50FF, 0x50FF}, {0x5101, 0x5106}, {0x10001, 0x10002}, {0x10006, 0x10006},
};

// The GPU-heavy kinds after which the scene goes back to the automatic
// render mode rather than to the mode it had.
constexpr ProcessKindRange kProcessKindsEndingInAutomaticMode[] = {
    {7, 8},
    {0x5050, 0x5052},
    {0x50FF, 0x50FF},
    {0x5106, 0x5106},
};

template <std::size_t N>
bool kindIn(const ProcessKindRange (&ranges)[N], std::uint32_t kind)
{
    for (const ProcessKindRange& range : ranges)
        if (kind >= range.first && kind <= range.last)
            return true;
    return false;
}

} // namespace

bool isGpuHeavyProcess(std::uint32_t kind) { return kindIn(kGpuHeavyProcessKinds, kind); }

void ApplicationContext::beginGpuHeavyProcess(std::uint32_t kind)
{
    if (!isGpuHeavyProcess(kind))
        return;
    std::lock_guard<std::recursive_mutex> lock(renderModeLock_);
    // Only the first process saves the mode. A later one would find the scene already in Vertices
    // and save that as the mode to go back to.
    if (gpuProcesses_ == 0) {
        savedRenderMode_ = services_.scene->currentRenderMode();
        restoreRenderMode_ = savedRenderMode_;
        if (savedRenderMode_ != SceneService::kRenderModeVertices) {
            (void)services_.scene->submitRenderMode(SceneService::kRenderModeVertices);
            (void)services_.shell->notifyUser(u"Render Mode Changed",
                                              u"Render mode has been switched to 'Vertices', to release GPU "
                                              u"resources and to speed up calculations.");
        }
        services_.project->processingBegins();
    }
    // Stays in force for the whole series: if kind 5 begins and then kind 7, the scene ends in
    // automatic mode, even if another kind 5 follows.
    if (kindIn(kProcessKindsEndingInAutomaticMode, kind))
        restoreRenderMode_ = SceneService::kRenderModeAutomatic;
    ++gpuProcesses_;
}

// One effective call closes the whole series: the count drops to 0 however many processes began.
// While the progress service reports an open section, nothing changes and a later call must finish
// the job.
void ApplicationContext::endGpuHeavyProcess()
{
    std::lock_guard<std::recursive_mutex> lock(renderModeLock_);
    if (gpuProcesses_ == 0 || services_.progress->gpuHeavySectionOpen())
        return;
    // Vertices is already the mode submitted or found at the start, so there is nothing to put
    // back.
    if (restoreRenderMode_ != SceneService::kRenderModeVertices)
        (void)services_.scene->submitRenderMode(restoreRenderMode_);
    gpuProcesses_ = 0;
}

// The context acts first and broadcasts second, so listeners see its updated state. Null data
// skips the handling but not the broadcast. The result tells only whether a main window exists;
// handler failures are not reported.
HRESULT ApplicationContext::dispatchAppEvent(std::uint32_t code, void* data)
{
    switch (code) {
    case kAppEventProcessingBegins:
        if (data)
            beginGpuHeavyProcess(static_cast<const std::uint32_t*>(data)[0]);
        break;
    case kAppEventProcessingEnds:
        if (data)
            endGpuHeavyProcess();
        break;
    case kAppEventSettingChanged:
        if (data)
            (void)services_.settings->onSettingChanged(*static_cast<SettingChange*>(data));
        break;
    case kAppEventComponentCacheInvalid: {
        // The braces end the lock at the break, before the broadcast runs listeners.
        std::lock_guard<CriticalSection> lock(componentLock_);
        cachedComponent_.reset();
        cachedComponentInputsLooked_ = false;
        break;
    }
    case kAppEventRowQuery:
        if (data)
            (void)services_.shell->answerRowQuery(data);
        break;
    case kAppEventComponentFinished:
        if (data)
            (void)addFinishedComponent(static_cast<const std::uint32_t*>(data)[0]);
        break;
    case kAppEventDefaultValueAsked:
        if (data) {
            auto* query = static_cast<DefaultValueQuery*>(data);
            // The answer goes back inside the caller's own query; a null value pointer counts as
            // not found.
            const bool found = query->value &&
                               SUCCEEDED(services_.settings->lookupDefault(userSettings(), query->key, query->value));
            query->found = found ? 1 : 0;
        }
        break;
    default:
        break;
    }
    broadcastAppEvent(code, data);
    return ui_->hasMainWindow() ? S_OK : S_FALSE;
}

HRESULT ApplicationContext::addFinishedComponent(std::uint32_t runIndex)
{
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(services_.alignment->createFinishedComponent(sfmPipeline_.get(), runIndex, entry.put()));
    if (!entry)
        return E_FAIL;
    // The posted call captures both holders, which keep the context and the entry alive until it
    // has run.
    Holder<ApplicationContext> self(this);
    VM_RETURN_IF_FAILED(postMainCall(*this, [self, entry]() { return self->addComponent(entry.get(), -1); }));
    VM_RETURN_IF_FAILED(services_.scene->postSelectScene(entry.get()));
    (void)markProjectModified(true);
    return S_OK;
}

HRESULT ApplicationContext::onChange(ISceneNode* source, std::uint32_t)
{
    GUID kind{};
    if (!source || !source->getKind(&kind) || !(kind == kPivotNodeKind))
        return S_OK;
    broadcastAppEvent(kAppEventPivotChanged, nullptr);
    return ui_->hasMainWindow() ? S_OK : S_FALSE;
}

} // namespace vm
