/*
 * Passes each application event to the parts of the main frame in a fixed order: processing
 * window, the frame's own reaction, settings stack, panes, notification host. The reaction is
 * chosen by event code and works through FrameEventHost, so the rules here hold no state of their
 * own. ContextFrameEventHost implements part of that host on the application context. It posts
 * ribbon and view changes to the main thread through a weak reference, so a call that arrives
 * after the host is gone does nothing.
 */
#include "applications/ui/main_frame_events.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/notification_posting.h"
#include "applications/app/members/named_image_registry.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/ui/main_frame_rules.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace vm {

namespace {

inline constexpr std::uint32_t kEventInputsChanged = 0x5100;

// The incomplete-sensor notice: a warning with its title, text and button.
inline constexpr std::int32_t kNoticeKindWarning = 1;
inline constexpr std::uint32_t kIncompleteSensorTitle = 6619;
inline constexpr std::uint32_t kIncompleteSensorText = 6620;
inline constexpr std::uint32_t kIncompleteSensorButton = 6621;

// The data pointer is untyped, so the event code must be one whose data is a 32-bit value. Null
// gives false and leaves the index as it was.
bool readIndex(void* data, std::uint32_t& index)
{
    if (!data)
        return false;
    index = *static_cast<const std::uint32_t*>(data);
    return true;
}

void onProcessingEnded(FrameEventHost& host, const ProcessingEndedData* ended)
{
    if (!ended)
        return;
    // An import is handled before the result is looked at, so a failed one also saves touched
    // metadata and reports incomplete sensors. It does not switch to the 3-D view.
    if (ended->processKind == kProcessKindImageImport) {
        if (host.metadataCacheTouched() && host.cacheImageMetadataSetting())
            host.writeMetadataCacheInBackground();
        if (host.incompleteSensorCount() > 0)
            host.postIncompleteSensorNotice();
        return;
    }
    if (ended->result >= 0 && processEndShows3dView(ended->processKind))
        host.postActivateViewOfType(static_cast<std::int32_t>(kViewType3d));
}

void onComponentChanged(FrameEventHost& host, void* data)
{
    std::uint32_t index = 0;
    // Changes to a component other than the current one need no work in the frame.
    if (!readIndex(data, index) || !host.isCurrentComponent(index))
        return;
    // Dropped before the rebuild, so the new content does not come from the old cached component.
    host.clearCachedComponent();
    host.rebuildCurrentComponentContent();
    host.updateHotCameraMarkers();
}

void onInputsChanged(FrameEventHost& host, void* data)
{
    host.clearCachedComponent();
    Holder<ICameraSet> inputs;
    // The data may be null or an object that is no camera set; the colours are then left alone,
    // while the cached component is still dropped and the residual scene refreshed.
    if (data)
        (void)static_cast<IUnknown*>(data)->QueryInterface(ICameraSet::IID_, reinterpret_cast<void**>(inputs.put()));
    if (inputs) {
        IdSetIterator it;
        for (inputs->begin(it); it.node; it.table->next(it))
            host.updateCameraCloudColour(it.node->key);
    }
    host.refreshResidualScene();
}

bool isControlPointChange(std::uint32_t code)
{
    // Two runs of codes with a gap: 0x5804 and 0x5805 do not count as control point changes.
    return (code >= 0x5801 && code <= 0x5803) || (code >= 0x5806 && code <= 0x5808);
}

bool isConstraintChange(std::uint32_t code) { return code >= 0x5811 && code <= 0x5813; }

// The frame's own reaction; the ranges and the rare codes come after the
// switch.
void reactToEvent(FrameEventHost& host, std::uint32_t code, void* data)
{
    std::uint32_t value = 0;
    switch (code) {
    case kAppEventProcessingEnds:
        onProcessingEnded(host, static_cast<const ProcessingEndedData*>(data));
        return;
    case kAppEventEditorToolChanged:
        if (readIndex(data, value))
            host.onEditorSlotChanged(value);
        return;
    case kFrameEventHotCamerasChanged:
        host.updateHotCameraMarkers();
        return;
    case kAppEventComponentAdded:
        // An added component also needs the ribbon set up; the rest is the same as for a changed
        // one.
        host.postInitRibbonControls();
        onComponentChanged(host, data);
        return;
    case kFrameEventComponentChanged:
        onComponentChanged(host, data);
        return;
    case kFrameEventInputChanged:
        if (readIndex(data, value))
            host.updateCameraCloudColour(value);
        return;
    case kAppEventHighlightChanged:
        host.highlightChanged(static_cast<IUnknown*>(data));
        return;
    case kAppEventSelectionChanged:
        host.selectionChanged(static_cast<IUnknown*>(data));
        return;
    case kAppEventNewProjectReady:
        // Comes ahead of the general settingsStackEvent that dispatchFrameEvent sends for the same
        // code.
        host.settingsStackNewProject();
        host.postInitRibbonControls();
        return;
    case kEventInputsChanged:
        onInputsChanged(host, data);
        return;
    case kFrameEventRelationsSuggested:
        host.showSuggestedRelations();
        return;
    case kFrameEventShowHint:
        if (data)
            host.showHint(data);
        return;
    case kFrameEventUpdateHint:
        if (data)
            host.updateHint(data);
        return;
    case kFrameEventRemoveHints:
        if (readIndex(data, value))
            host.removeHints(value);
        return;
    case kFrameEventLanguageChanged:
        host.invalidatePanes();
        return;
    default:
        break;
    }
    // A code in neither range gets no reaction here, but dispatchFrameEvent still forwards it to
    // the panes and the other parts.
    if (isControlPointChange(code))
        host.refreshComponentScene();
    else if (isConstraintChange(code))
        host.refreshConstraintScene();
}

} // namespace

bool processEndShows3dView(std::uint32_t kind)
{
    // Matched exactly, not as ranges: 8 and 10 show the view, 9 does not.
    static constexpr std::uint32_t kKinds[] = {7,      8,      10,     11,      12,      17,     0x5050,
                                               0x5051, 0x5052, 0x50FF, 0x10001, 0x10002, 0x10006};
    return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

void dispatchFrameEvent(FrameEventHost& host, std::uint32_t code, void* data)
{
    host.processingWindowEvent(code, data);
    reactToEvent(host, code, data);
    host.settingsStackEvent(code, data);
    // Read once, after the frame has reacted, so a pane handler that changes the number of panes
    // does not alter this loop.
    const std::int32_t panes = host.paneCount();
    for (std::int32_t pane = 0; pane < panes; ++pane)
        host.paneEvent(pane, code, data);
    host.notificationHostEvent(code);
}

// ---------------------------------------------------------------------------

ContextFrameEventHost::ContextFrameEventHost(ApplicationContext& context)
    : context_(context), self_(std::make_shared<ContextFrameEventHost* const>(this))
{
}

// Destroying self_ is what makes the weak references in posted calls expire.
ContextFrameEventHost::~ContextFrameEventHost() = default;

template <class F>
void ContextFrameEventHost::postToHost(F body)
{
    // The shared pointer owns a small box holding the host's address, not the host. Locking it
    // proves that the host existed at that moment but does not keep it alive, so the host has to
    // be destroyed on the thread that runs the posted calls.
    WeakHost weak = self_;
    (void)postMainCall(context_, [weak, body]() {
        const std::shared_ptr<ContextFrameEventHost* const> host = weak.lock();
        if (!host)
            return S_FALSE;
        // The first star gives the stored pointer, the second the host.
        body(**host);
        return S_OK;
    });
}

void ContextFrameEventHost::postInitRibbonControls()
{
    postToHost([](ContextFrameEventHost& host) { host.initRibbonControls(); });
}

void ContextFrameEventHost::postActivateViewOfType(std::int32_t viewType)
{
    // The view type is captured by value, as the call runs after this method has returned.
    postToHost([viewType](ContextFrameEventHost& host) { host.activateViewOfType(viewType); });
}

void ContextFrameEventHost::writeMetadataCacheInBackground()
{
    Holder<IMetadataCache> cache(context_.metadataCache());
    if (!cache)
        return;
    // The captured holder keeps the cache alive until the background task is done with it.
    auto body = [cache]() { return cache->flushMetadataCache(); };
    auto* task = new (std::nothrow) CallTask<decltype(body)>(std::move(body));
    // Out of memory skips this write without an error.
    if (!task)
        return;
    Holder<ITask> holder(static_cast<ITask*>(task));
    (void)context_.postBackgroundTask(holder.get());
}

HRESULT ContextFrameEventHost::createSensorUpdateAction(ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return S_OK;
}

void ContextFrameEventHost::postIncompleteSensorNotice()
{
    Holder<ITask> action;
    // The notice is posted with or without an action; lacking one, it carries 0 in place of the
    // button text.
    if (FAILED(createSensorUpdateAction(action.put())))
        action = Holder<ITask>();
    (void)postNotification(AppServices(context_), kNoticeKindWarning, kIncompleteSensorTitle, kIncompleteSensorText, 0,
                           action.get(), action ? kIncompleteSensorButton : 0, GUID{}, 0, nullptr);
}

void ContextFrameEventHost::clearCachedComponent() { context_.dropCachedComponent(); }

void ContextFrameEventHost::refreshComponentScene() { (void)context_.refreshComponentScene(); }

void ContextFrameEventHost::refreshConstraintScene() { (void)context_.refreshConstraintScene(); }

void ContextFrameEventHost::refreshResidualScene() { (void)context_.refreshResidualScene(); }

bool ContextFrameEventHost::metadataCacheTouched()
{
    IMetadataCache* cache = context_.metadataCache();
    // No cache counts as untouched, so onProcessingEnded starts no write.
    return cache && cache->isDirty();
}

bool ContextFrameEventHost::cacheImageMetadataSetting()
{
    IPropertySet* settings = context_.userSettings();
    // Caching is on unless the user settings say otherwise, also when there are no settings at
    // all.
    return !settings || settings->GetBool(u"appCacheImageMetadata", true);
}

bool ContextFrameEventHost::isCurrentComponent(std::uint32_t index)
{
    const std::int32_t current = context_.currentComponentIndex();
    // A negative index means no current component. It is tested before the cast, which would turn
    // -1 into 4294967295 and let it match that index.
    return current >= 0 && static_cast<std::uint32_t>(current) == index;
}

} // namespace vm
