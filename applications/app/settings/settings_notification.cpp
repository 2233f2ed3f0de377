/*
 * Supplies the handler sets for the scene and view tool stacks, the object shown for a selection,
 * and a command that starts a new project on the main thread. A style number selects a constant
 * recipe table, fillHandlerList turns its rows into handlers in order, and the two build functions
 * hang the filled list on a new navigation host. The selection functions find the single kind that
 * answers and pass its part to the matching factory. The command runs in two halves, one on a
 * worker and one on the main queue, joined by an atomic flag and an event.
 */
#include "applications/app/settings/settings_notification.h"

#include "applications/core/base/out_of_memory.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/core/selection/object_selection.h"
#include "platform/threading.h"

#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace vm {

namespace {

using K = NavigationHandlerKind;

constexpr std::uint32_t kLeft = kInputLeftButton;
constexpr std::uint32_t kRight = kInputRightButton;
constexpr std::uint32_t kShift = kInputShift;
constexpr std::uint32_t kControl = kInputControl;
constexpr std::uint32_t kMiddle = kInputMiddleButton;
// Comes to 0x100001: the low 16 bits hold 1 for the world's axes, and the bit above them lets a
// placed pivot give the origin.
constexpr std::uint32_t kPivotWorldFrame = kFramePivotOrigin | kFrameWorldAxes;
constexpr double kWheelZoomSpeed = 0.001;
constexpr double kDragZoomFactor = 0.005;

// Pan handlers take two masks; orbit handlers two masks and their frame.
constexpr NavigationHandlerRecipe kSceneStandard[] = {
    {K::ScenePanHandler, {kLeft, kLeft | kRight, 0}, 0.0},
    {K::ScenePanHandler, {kLeft, kLeft | kControl, 0}, 0.0},
    {K::ScenePickHandler, {0, 0, 0}, 0.0},
    {K::SceneOrbitHandler, {kRight, kLeft | kRight | kShift, kPivotWorldFrame}, 0.0},
    {K::SceneOrbitHandler, {kRight | kControl, kInputNoMask, kFrameReferenceAxes}, 0.0},
    {K::CommandHandlerA, {0, 0, 0}, 0.0},
    {K::WheelZoomHandler, {0, 0, 0}, kWheelZoomSpeed},
};

// Row order is the order in which handlers are added, so moving a row changes the list. Zoom comes
// from dragging here, where the standard set uses the wheel. The second orbit row has the mask
// 0x01 | 0x08 = 0x09, and kInputNoMask keeps it from having a second combination.
constexpr NavigationHandlerRecipe kSceneAlternative[] = {
    {K::ScenePanHandler, {kShift | kMiddle, kMiddle, 0}, 0.0},
    {K::ScenePickHandler, {0, 0, 0}, 0.0},
    {K::SceneOrbitHandler, {kLeft, kLeft | kShift, kPivotWorldFrame}, 0.0},
    {K::SceneOrbitHandler, {kLeft | kControl, kInputNoMask, kFrameReferenceAxes}, 0.0},
    {K::CommandHandlerA, {0, 0, 0}, 0.0},
    {K::SceneDragZoomHandler, {0, 0, 0}, kDragZoomFactor},
};

// The 2-D views' set: the drag-out handler, the navigators with their pan
// button (the middle one, or the left one in the second style; the map
// view's two navigators take the places after the first) and the zoom
// handler of the rendered items with the same button, then the
// lens-distortion overlay with its move and rotate masks and the tools'
// handlers.
constexpr NavigationHandlerRecipe kViewStandard[] = {
    {K::DragOutHandler, {0, 0, 0}, 0.0},
    {K::ImageViewNavigator, {kMiddle, 0, 0}, 0.0},
    {K::SecondViewNavigator, {kMiddle, 0, 0}, 0.0},
    {K::ThirdViewNavigator, {kMiddle, 0, 0}, 0.0},
    {K::RenderViewZoomHandler, {kMiddle, 0, 0}, 0.0},
    {K::LensDistortionOverlay, {kLeft | kShift, kRight | kShift, 0}, 0.0},
    {K::ModelToolStandardHandler, {0, 0, 0}, 0.0},
    {K::SettingsBoundHandler, {0, 0, 0}, 0.0},
    {K::CommandHandlerA, {0, 0, 0}, 0.0},
    {K::CommandHandlerB, {0, 0, 0}, 0.0},
};

// Seven rows against ten in the standard set: the model tool handler and both command handlers are
// left out. The lens overlay moves with the plain left button and rotates with left and Shift.
constexpr NavigationHandlerRecipe kViewAlternative[] = {
    {K::DragOutHandler, {0, 0, 0}, 0.0},
    {K::ImageViewNavigator, {kLeft, 0, 0}, 0.0},
    {K::SecondViewNavigator, {kLeft, 0, 0}, 0.0},
    {K::ThirdViewNavigator, {kLeft, 0, 0}, 0.0},
    {K::RenderViewZoomHandler, {kLeft, 0, 0}, 0.0},
    {K::LensDistortionOverlay, {kLeft, kLeft | kShift, 0}, 0.0},
    {K::SettingsBoundHandler, {0, 0, 0}, 0.0},
};

// N is deduced from the array, so the count cannot drift from the table when rows are added or
// removed. The pointer handed out refers to a constant table that lives as long as the program,
// and the caller must not free it. A null out still yields the count.
template <std::size_t N>
std::size_t handOut(const NavigationHandlerRecipe (&recipe)[N], const NavigationHandlerRecipe** out)
{
    if (out)
        *out = recipe;
    return N;
}

// The application context in the NewScene command's host role.
class ContextNewSceneHost final : public NewSceneHost {
public:
    // The reference taken here keeps the context alive as long as this host. The other methods use
    // context_ without a null test, so the caller must pass a real context, which
    // NewSceneCommand::init checks.
    explicit ContextNewSceneHost(ApplicationContext* context) { context_.retain(context); }

    HRESULT submitToMainQueue(ITask* task) override { return context_->postMainTask(task); }
    HRESULT startNewProject() override { return context_->startNewProject(); }
    bool processingStagesRunning() override
    {
        ProgressTracker* tracker = this->tracker();
        return tracker && tracker->runningStages() > 0;
    }
    void requestProcessingCancel() override
    {
        if (ProgressTracker* tracker = this->tracker())
            tracker->requestCancel();
    }
    bool shuttingDown() override { return context_->isShutDown(); }

private:
    // The context's tracker is the program's ProgressTracker, known by its
    // processing-status identity.
    ProgressTracker* tracker()
    {
        // The downcast is valid only while the object behind this interface really is a
        // ProgressTracker. A null interface stays null through the cast, which is why both callers
        // test the result.
        return static_cast<ProgressTracker*>(borrowInterface<IProcessingStatus>(context_->progressTracker()));
    }

    Holder<ApplicationContext> context_;
};

// Invoke is entered twice for one request: first on the worker with reposted_ false, then from the
// main queue with it true. The flag alone tells the halves apart, as no thread identity is
// checked. Both halves run on the same object, so its state is shared between two threads.
class NewSceneCommand final : public UndoableCommandObject<NewSceneCommand> {
public:
    // The host is borrowed here, not owned, and has to outlive the command.
    HRESULT init(NewSceneHost* host)
    {
        if (!host)
            return E_INVALIDARG;
        host_ = host;
        return S_OK;
    }
    HRESULT init(ApplicationContext* context)
    {
        if (!context)
            return E_INVALIDARG;
        // ownHost_ owns the adapter and host_ merely points at it, so the rest of the class works
        // the same with either kind of host.
        ownHost_ = std::make_unique<ContextNewSceneHost>(context);
        host_ = ownHost_.get();
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (!reposted_.load(std::memory_order_acquire))
            return waitForMainThread();
        // On the main thread: the second half.
        if (host_->processingStagesRunning())
            host_->requestProcessingCancel();
        // The result goes back to whoever runs the main queue; the worker does not receive it.
        const HRESULT hr = host_->startNewProject();
        // The flag is cleared before the event is set because a woken worker tests the flag again.
        // In the reverse order it could still read true and go round the loop once more.
        reposted_.store(false, std::memory_order_release);
        done_.set();
        return hr;
    }
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, kNewSceneCommandName));
        *out = name.detach();
        return S_OK;
    }

private:
    // The worker's half: hand the command to the main queue, then wait
    // until the main thread has run it, the program shuts down or the
    // limit has passed.
    HRESULT waitForMainThread()
    {
        // The reset has to come before the post: done afterwards, it could wipe out the signal of
        // a main thread that had already finished.
        done_.reset();
        // Raised before the post, since the main thread may enter Invoke before submitToMainQueue
        // returns. If it found the flag false there, it would take the waiting half itself.
        reposted_.store(true, std::memory_order_release);
        const HRESULT hr = host_->submitToMainQueue(this);
        if (FAILED(hr)) {
            // Nothing was queued, so the flag is lowered again and a later Invoke starts with a
            // new post.
            reposted_.store(false, std::memory_order_release);
            return hr;
        }
        constexpr auto kLimit = std::chrono::seconds(1000);
        // The shutdown test between slices: the event ends the wait at once
        // when the main thread is done.
        constexpr std::uint32_t kSliceMs = 100;
        // The steady clock keeps the limit independent of changes to the system time.
        const auto start = std::chrono::steady_clock::now();
        // The flag decides, not the result of the wait, so a timed-out slice simply leads to
        // another test. With slices of 100 ms a shutdown is noticed within about a tenth of a
        // second, and the full limit takes some 10,000 slices.
        while (reposted_.load(std::memory_order_acquire) && !host_->shuttingDown() &&
               std::chrono::steady_clock::now() - start < kLimit)
            (void)done_.wait(kSliceMs);
        // S_OK stands for all three ways out of the loop: finished, shutting down or out of time.
        return S_OK;
    }

    std::unique_ptr<NewSceneHost> ownHost_;
    NewSceneHost* host_ = nullptr;
    std::atomic<bool> reposted_{false};
    Event done_{true};
};

} // namespace

std::int32_t navigationStyle(IPropertySet* userSettings)
{
    // A missing store and a missing key both give 0, the standard style.
    return userSettings ? userSettings->GetInt32(kNavigationStyleKey, 0) : 0;
}

std::size_t sceneToolStackRecipe(std::int32_t style, const NavigationHandlerRecipe** out)
{
    // Only 0 selects the standard table; 1, 7 or -1 all lead to the alternative one.
    return style == 0 ? handOut(kSceneStandard, out) : handOut(kSceneAlternative, out);
}

std::size_t viewToolStackRecipe(std::int32_t style, const NavigationHandlerRecipe** out)
{
    return style == 0 ? handOut(kViewStandard, out) : handOut(kViewAlternative, out);
}

HRESULT fillHandlerList(const NavigationHandlerRecipe* recipe, std::size_t count, NavigationHandlerFactory& factory,
                        IPropertySet* userSettings, IUnknown* list)
{
    // A null recipe is accepted when count is 0, which leaves the list as it was.
    if (!list || (count > 0 && !recipe))
        return E_INVALIDARG;
    for (std::size_t i = 0; i < count; ++i) {
        // A fresh holder for each row drops this function's reference at the end of the pass. If
        // row 3 fails, the handlers of rows 0 to 2 have already been added and are not taken out
        // again.
        Holder<IUnknown> handler;
        VM_RETURN_IF_FAILED(factory.createHandler(recipe[i], userSettings, handler.put()));
        // A factory that reports success but gives no object is treated as a failure, so a null
        // handler never reaches the list.
        if (!handler)
            return E_FAIL;
        VM_RETURN_IF_FAILED(factory.addHandler(list, handler.get()));
    }
    return S_OK;
}

HRESULT buildSceneToolStack(std::int32_t style, NavigationHandlerFactory& factory, IPropertySet* userSettings,
                            ToolStack* stack)
{
    if (!stack)
        return E_INVALIDARG;
    // The old stack is let go before anything new is made, so after a failure both members are
    // empty instead of still holding the previous host.
    stack->host.reset();
    stack->spareList.reset();
    Holder<IUnknown> host;
    Holder<IUnknown> list;
    VM_RETURN_IF_FAILED(factory.createNavigationHost(host.put()));
    VM_RETURN_IF_FAILED(factory.createNavigationHandlerList(list.put()));
    if (!host || !list)
        return E_FAIL;
    const NavigationHandlerRecipe* recipe = nullptr;
    const std::size_t count = sceneToolStackRecipe(style, &recipe);
    VM_RETURN_IF_FAILED(fillHandlerList(recipe, count, factory, userSettings, list.get()));
    // The filled list joins the host before the spare one, and it is complete by then.
    VM_RETURN_IF_FAILED(factory.addList(host.get(), list.get()));
    Holder<IUnknown> spare;
    VM_RETURN_IF_FAILED(factory.createHandlerList(spare.put()));
    if (!spare)
        return E_FAIL;
    VM_RETURN_IF_FAILED(factory.addList(host.get(), spare.get()));
    // The members are set only after every step has succeeded, so the caller never sees a host
    // without its spare list.
    stack->host = host;
    stack->spareList = spare;
    return S_OK;
}

HRESULT buildViewToolStack(std::int32_t style, NavigationHandlerFactory& factory, IPropertySet* userSettings,
                           ToolStack* stack)
{
    if (!stack)
        return E_INVALIDARG;
    stack->host.reset();
    stack->spareList.reset();
    Holder<IUnknown> host;
    Holder<IUnknown> spare;
    Holder<IUnknown> list;
    VM_RETURN_IF_FAILED(factory.createNavigationHost(host.put()));
    VM_RETURN_IF_FAILED(factory.createHandlerList(spare.put()));
    // Both lists are of the plain kind here, while the scene's main list comes from
    // createNavigationHandlerList.
    VM_RETURN_IF_FAILED(factory.createHandlerList(list.put()));
    if (!host || !spare || !list)
        return E_FAIL;
    const NavigationHandlerRecipe* recipe = nullptr;
    const std::size_t count = viewToolStackRecipe(style, &recipe);
    VM_RETURN_IF_FAILED(fillHandlerList(recipe, count, factory, userSettings, list.get()));
    VM_RETURN_IF_FAILED(factory.addList(host.get(), list.get()));
    stack->host = host;
    // The spare list was never added to the host, so this reference is what hands it to the
    // caller.
    stack->spareList = spare;
    return S_OK;
}

HRESULT createObjectForSelectionSet(ISelectionSet* part, SelectionObjectFactories& factories, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!part)
        return E_INVALIDARG;
    Holder<IUnknown> made;
    // Stays in force when no branch below matches. The order of the tests matters for a part with
    // several interfaces: cameras win over measurements, and those over documents. A set of two
    // measurements fails the count test and goes on to the document test, ending in E_NOTIMPL if
    // that fails too.
    HRESULT hr = E_NOTIMPL;
    // The kinds are interfaces of the part itself, which the caller holds.
    if (borrowInterface<ICameraSet>(part))
        hr = factories.createComponentCommandTask(part, made.put());
    else if (IMeasurementSet* measurements = borrowInterface<IMeasurementSet>(part);
             measurements && measurements->count() == 1)
        hr = factories.createMeasurementHolder(part, made.put());
    else if (borrowInterface<IDocumentSet>(part))
        hr = factories.createSettingsValueHolder(part, made.put());
    if (FAILED(hr))
        return hr;
    if (!made)
        return E_FAIL;
    *out = made.detach();
    return S_OK;
}

HRESULT createObjectForSelection(IUnknown* selection, SelectionObjectFactories& factories, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // No selection is answered like one of no supported kind, so callers can treat both as nothing
    // to show.
    if (!selection)
        return E_NOTIMPL;
    const IID kinds[] = {iidOf<ICameraSet>(), iidOf<IMeasurementSet>(), iidOf<IDocumentSet>()};
    Holder<ISelectionSet> found;
    int answered = 0;
    // Each kind is asked for separately, and a kind that fails or is not a selection set is
    // skipped without ending the search. Sets are not tested for being empty. Cameras and
    // documents together give answered = 2 and so E_NOTIMPL; found then holds the last one but is
    // not used.
    for (const IID& kind : kinds) {
        Holder<IUnknown> part;
        if (FAILED(queryHeldObject(selection, kind, reinterpret_cast<void**>(part.put()))) || !part)
            continue;
        Holder<ISelectionSet> set;
        if (FAILED(part->QueryInterface(iidOf<ISelectionSet>(), reinterpret_cast<void**>(set.put()))) || !set)
            continue;
        ++answered;
        found = set;
    }
    if (answered != 1)
        return E_NOTIMPL;
    return createObjectForSelectionSet(found.get(), factories, out);
}

// Only makes the command; nothing reaches the main queue until it is invoked. The host is not
// owned by the command.
HRESULT postNewSceneCommand(NewSceneHost* host, IUndoableCommand** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, NewSceneCommand>(out, host);
}

HRESULT postContextNewSceneCommand(ApplicationContext* context, IUndoableCommand** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The argument's type selects the init overload that wraps the context in a host of the
    // command's own.
    return createObject<IUndoableCommand, NewSceneCommand>(out, context);
}

} // namespace vm
