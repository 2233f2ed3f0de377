/*
 * Supplies a map view with the tiled image of the selected map provider, and reacts when tiles
 * fail, succeed or need credentials. Tile events set status_, which decides whether drawOverlay
 * covers the view with an error text and whether a credentials prompt tool is started or stopped.
 * Prompt changes are queued on the main queue and recorded in a shared pending list, so hasTool
 * can answer for changes that have not run yet. Ribbon commands switch the provider through an
 * application event, on which the item drops its cached image layer, or alter the camera display
 * shared through the setup.
 */
#include "applications/ui/base_map_item.h"

#include "applications/app/context/context_tasks.h"
#include "applications/core/base/string_object.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/loader/map_tile_loading.h"
#include "applications/ui/views2d/dialog_tool_button.h"
#include "applications/ui/views2d/map_tiled_image.h"
#include "platform/random_guid.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace vm {

namespace {

// Adds a prompt to the tools, or removes the tools of an identifier, when
// the main queue runs it; then drops its entry from the pending changes.
class PromptToolTask final : public ComObject<PromptToolTask, ITask> {
public:
    // A null `added` turns the task into a removal of the tools with `identifier`. The pending
    // list is shared ownership, so the task can still reach it after the HandlerSetPromptTools
    // that queued it is gone.
    HRESULT init(IHandlerSet* tools, IViewInputHandler* added, const GUID& identifier,
                 std::shared_ptr<PendingPromptChanges> pending)
    {
        tools_.retain(tools);
        added_.retain(added);
        identifier_ = identifier;
        pending_ = std::move(pending);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Comes first so that the entry goes away on every path below, including the early return
        // and a failed add. A leftover entry would make hasTool keep answering from it instead of
        // asking the handler set.
        forgetPending();
        if (added_) {
            // Two starts may have been queued before either ran.
            Holder<IViewInputHandler> running;
            // The button made for the second start is simply dropped with this task; S_FALSE tells
            // that nothing was added.
            if (SUCCEEDED(tools_->findHandlerById(identifier_, running.put())))
                return S_FALSE;
            return tools_->addHandler(added_.get());
        }
        // Loops because one identifier may have several handlers; with none registered it ends at
        // once, so a removal that finds nothing still succeeds.
        while (tools_->removeHandlerById(identifier_)) {
        }
        return S_OK;
    }

private:
    void forgetPending()
    {
        if (!pending_)
            return;
        // Takes out the oldest entry with the same identifier and direction, and only that one.
        // With add, remove, add queued for one identifier, the first add to run leaves remove,
        // add, and hasTool still answers true from the newest.
        auto& changes = *pending_;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            if (it->identifier == identifier_ && it->adds == bool(added_)) {
                changes.erase(it);
                break;
            }
        // Lets go of the list, so a second Invoke could not take out an entry belonging to another
        // task.
        pending_.reset();
    }

    Holder<IHandlerSet> tools_;
    Holder<IViewInputHandler> added_;
    GUID identifier_{};
    std::shared_ptr<PendingPromptChanges> pending_;
};

HRESULT postPromptToolTask(ITaskExecutor* queue, IHandlerSet* tools, IViewInputHandler* added, const GUID& identifier,
                           const std::shared_ptr<PendingPromptChanges>& pending)
{
    Holder<PromptToolTask> task(new (std::nothrow) PromptToolTask);
    if (!task)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(task->init(tools, added, identifier, pending));
    // Recorded before the task is queued, so that the entry is already there when the task runs
    // and looks for it. If queuing fails the entry is taken back, since no task would ever remove
    // it.
    pending->push_back({identifier, added != nullptr});
    const HRESULT hr = queue->Enqueue(task.get());
    if (FAILED(hr))
        pending->pop_back();
    return hr;
}

// The prompt's action: the "Set credentials" dialog.
class SetCredentialsTask final : public ComObject<SetCredentialsTask, ITask> {
public:
    // The prompt is held as a plain pointer without a reference, so it has to outlive the button
    // that carries this action.
    explicit SetCredentialsTask(MapCredentialsPrompt* prompt) : prompt_(prompt) {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return prompt_ ? prompt_->openCredentialsDialog(MapCredentialsDialog::SetCredentials) : E_UNEXPECTED;
    }

private:
    MapCredentialsPrompt* prompt_;
};

// `state` has to point to a CommandState, as the cast is unchecked; null is accepted and ignored.
void writeCommandState(void* state, bool enabled, std::int32_t checked)
{
    if (!state)
        return;
    auto* out = static_cast<CommandState*>(state);
    out->enabled = enabled;
    out->checked = checked;
}

// Widens byte by byte without decoding UTF-8. The step through unsigned char prevents sign
// extension: byte 0xE9 becomes 0x00E9, where a signed char would give 0xFFE9. `bytes` must be
// non-null and end in a zero.
std::u16string widened(const char* bytes)
{
    std::u16string out;
    for (const char* c = bytes; *c; ++c)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    return out;
}

} // namespace

// --- The prompt tools --------------------------------------------------------

HandlerSetPromptTools::HandlerSetPromptTools(IHandlerSet* tools, ITaskExecutor* mainQueue)
{
    tools_.retain(tools);
    mainQueue_.retain(mainQueue);
}

// Searches from the newest entry, because the last queued change decides the outcome: after a
// start and then a stop the answer is false, even if neither has run. The handler set is asked
// only when nothing is pending for the identifier.
bool HandlerSetPromptTools::hasTool(const GUID& identifier)
{
    // A queued change says what the tools will hold once it has run.
    for (auto it = pending_->rbegin(); it != pending_->rend(); ++it)
        if (it->identifier == identifier)
            return it->adds;
    Holder<IViewInputHandler> found;
    return tools_ && SUCCEEDED(tools_->findHandlerById(identifier, found.put()));
}

// The button gets its texts before it is queued, so a failure there leaves neither a tool nor a
// pending entry. Success means the start is queued, not that the tool is already in the handler
// set.
HRESULT HandlerSetPromptTools::startPromptTool(IViewWindow* view, ITask* action, const GUID& identifier)
{
    if (!tools_ || !mainQueue_)
        return E_UNEXPECTED;
    Holder<DialogToolButton> button;
    VM_RETURN_IF_FAILED(createDialogToolButton(button.put(), view, mainQueue_.get(), action, identifier));
    StringHolder message;
    StringHolder label;
    VM_RETURN_IF_FAILED(
        button->setTexts(loadLocalizedString(kCredentialsPromptMessageId, message, kDialogToolButtonMessage),
                         loadLocalizedString(kCredentialsPromptLabelId, label, kDialogToolButtonLabel)));
    return postPromptToolTask(mainQueue_.get(), tools_.get(), button.get(), identifier, pending_);
}

HRESULT HandlerSetPromptTools::stopTool(const GUID& identifier)
{
    if (!tools_ || !mainQueue_)
        return E_UNEXPECTED;
    return postPromptToolTask(mainQueue_.get(), tools_.get(), nullptr, identifier, pending_);
}

// --- The item -----------------------------------------------------------------

double baseMapFitScale(std::int32_t width, std::int32_t height)
{
    // The floor of 1.0 covers an empty or negative window size, for which the result is 1.
    // Otherwise the result is the smallest power of two not below the longer side: 1920 by 1080
    // gives 2048, and 1024 by 768 gives exactly 1024.
    const double side = std::max({1.0, static_cast<double>(width), static_cast<double>(height)});
    double scale = 1.0;
    while (scale < side)
        scale *= 2.0;
    return scale;
}

HRESULT BaseMapItem::init(const BaseMapSetup& setup)
{
    if (!setup.providers)
        return E_INVALIDARG;
    // The random id tells this item apart from other base maps in view identities, and also serves
    // as the identifier of its prompt tool.
    VM_RETURN_IF_FAILED(createRandomGuid(&id_));
    providers_.retain(setup.providers);
    setup_ = setup;
    return S_OK;
}

HRESULT BaseMapItem::getMapLayerId(GUID* out)
{
    if (!out)
        return E_POINTER;
    *out = id_;
    return S_OK;
}

HRESULT BaseMapItem::getMapProviders(IMapProviderList** out)
{
    if (!out)
        return E_POINTER;
    // The caller receives its own reference and has to release it.
    providers_->AddRef();
    *out = providers_.get();
    return S_OK;
}

HRESULT BaseMapItem::completeViewState(ItemViewState* state, ViewItemIdentity* identity)
{
    if (state)
        state->identity = kBaseMapIdentityKind;
    if (identity) {
        identity->kind = kBaseMapIdentityKind;
        identity->id = id_;
    }
    return S_OK;
}

HRESULT BaseMapItem::getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT BaseMapItem::getImageLayer(IImageRequester*, std::uint32_t, IUnknown** extra, ITiledImage** layer)
{
    if (extra)
        *extra = nullptr;
    if (!layer)
        return E_POINTER;
    *layer = nullptr;
    // The layer is built on first request and then reused until a provider change resets it. A
    // selected index of -1 is raised to 0, so the first provider is used when none is selected.
    if (!layer_) {
        StringHolder name;
        const std::int32_t selected = providers_->getSelectedIndex();
        VM_RETURN_IF_FAILED(providers_->getProviderName(static_cast<std::uint64_t>(std::max(selected, 0)), name.put()));
        VM_RETURN_IF_FAILED(createMapTiledImage(layer_.put(), stringText(name), providers_->getZoomLevels(),
                                                providers_->getTileResolution()));
    }
    return layer_.copyTo(layer);
}

HRESULT BaseMapItem::getItemSize(std::uint32_t* width, std::uint32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    *width = 1;
    *height = 1;
    return S_OK;
}

HRESULT BaseMapItem::drawOverlay(IDashboardViewHost*, const ItemViewState&, const ViewOverlayContext& context,
                                 const ClientRect2D& client)
{
    // With status 0 there is no error to show, and an unauthorized answer is handled by the
    // credentials prompt instead of this text. S_FALSE reports that nothing was drawn.
    if (status_ == 0 || status_ == kHttpUnauthorized)
        return S_FALSE;
    const PixelBuffer& canvas = context.overlay;
    const std::uint32_t background = deviceColourToPixel(kMapErrorBackground);
    // The client area is clipped to the canvas on all four sides, since the loops write straight
    // into the pixel array, whose rows are canvas.width pixels apart.
    const std::int32_t right = std::min(client.right, canvas.width);
    const std::int32_t bottom = std::min(client.bottom, canvas.height);
    for (std::int32_t y = std::max(client.top, 0); y < bottom; ++y)
        for (std::int32_t x = std::max(client.left, 0); x < right; ++x)
            canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x] = background;
    if (!context.text)
        return S_OK;
    StringHolder text;
    const char16_t* message = loadLocalizedString(kMapProviderErrorTextId, text, u"");
    const ViewRect bounds{client.left, client.top, client.right, client.bottom};
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (!context.text->measureText(message, ViewTextLayout::WrappedCentred, bounds, &width, &height))
        return S_OK;
    // Centres the measured text vertically: a client area from 100 to 500 and a text 40 high give
    // 100 + (400 - 40) / 2 = 280.
    const std::int32_t top = client.top + (client.bottom - client.top - height) / 2;
    (void)context.text->drawText(message, ViewTextLayout::WrappedCentred,
                                 ViewRect{client.left, top, client.right, top + height}, kMapErrorTextColour);
    return S_OK;
}

HRESULT BaseMapItem::onItemAppEvent(IDashboardViewHost* view, std::uint32_t code, void* data)
{
    switch (code) {
    case kAppEventMapProviderChanged:
        // The next fetch makes the new provider's image.
        layer_.reset();
        return view ? view->rebuildDashboardItems() : S_OK;
    case kAppEventMapCredentialsChanged:
        return view ? view->invalidateView(false) : S_OK;
    case kAppEventTileRequestFailed:
        // `data` must point to a 32-bit unsigned status; an event without it is ignored.
        if (data)
            onTileFailed(view, static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(data)));
        return S_OK;
    case kAppEventTileRequestSucceeded:
        onTileSucceeded();
        return S_OK;
    default:
        return S_OK;
    }
}

// Acts only when the status changes, so many tiles failing alike cause one redraw and at most one
// prompt. The hasTool check also covers a start still waiting in the queue, for instance when the
// status goes from unauthorized to another error and back.
void BaseMapItem::onTileFailed(IDashboardViewHost* view, std::int32_t status)
{
    if (status == status_)
        return;
    status_ = status;
    if (status == kHttpUnauthorized && setup_.tools && !setup_.tools->hasTool(id_)) {
        Holder<ITask> action(new (std::nothrow) SetCredentialsTask(setup_.credentials));
        if (action && view)
            (void)setup_.tools->startPromptTool(view, action.get(), id_);
    }
    if (view)
        (void)view->invalidateView(false);
}

void BaseMapItem::onTileSucceeded()
{
    // Most successes end here, so a stop is queued only for the first tile that arrives after a
    // failure.
    if (status_ == 0)
        return;
    if (setup_.tools)
        (void)setup_.tools->stopTool(id_);
    status_ = 0;
}

bool BaseMapItem::promptRuns() { return setup_.tools && setup_.tools->hasTool(id_); }

HRESULT BaseMapItem::onKey(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, bool* handled)
{
    if (handled)
        *handled = false;
    return S_OK;
}

HRESULT BaseMapItem::fitToWindow(std::int32_t width, std::int32_t height, ViewState2D* state)
{
    if (!state)
        return E_POINTER;
    *state = ViewState2D{baseMapFitScale(width, height), 0.0, 0.0};
    return S_OK;
}

HRESULT BaseMapItem::getLocalTransform(Affine2D* out)
{
    if (!out)
        return E_POINTER;
    *out = Affine2D{};
    return S_OK;
}

// --- Commands -------------------------------------------------------------------

HRESULT BaseMapItem::activate()
{
    if (setup_.ribbon.fillCombo) {
        std::vector<std::u16string> names;
        const std::uint64_t count = providers_->getProviderCount();
        for (std::uint64_t i = 0; i < count; ++i) {
            StringHolder name;
            // A provider whose name cannot be read still gets an empty entry. Skipping it would
            // shift the later ones, and selectProviderFromRibbon uses the combo position directly
            // as the provider index.
            names.push_back(SUCCEEDED(providers_->getProviderName(i, name.put())) ? stringText(name) : u"");
        }
        setup_.ribbon.fillCombo(kMapProviderCommand, names, providers_->getSelectedIndex());
    }
    return S_OK;
}

HRESULT BaseMapItem::attach()
{
    if (!setup_.credentials || !providers_->needsToken() || providers_->hasToken())
        return S_FALSE;
    if (!setup_.services.queues)
        return askForMissingToken();
    // The queued call holds a reference, so the item stays alive until it has run.
    // askForMissingToken repeats the checks because a token may have been set in the meantime.
    Holder<BaseMapItem> self;
    self.retain(this);
    return postMainCall(setup_.services.queues.get(), [self] { return self->askForMissingToken(); });
}

HRESULT BaseMapItem::askForMissingToken()
{
    if (!setup_.credentials || !providers_->needsToken() || providers_->hasToken())
        return S_FALSE;
    return setup_.credentials->openCredentialsDialog(MapCredentialsDialog::TokenMissing);
}

HRESULT BaseMapItem::selectProviderFromRibbon()
{
    const std::int32_t chosen = setup_.ribbon.comboSelection ? setup_.ribbon.comboSelection(kMapProviderCommand) : -1;
    if (chosen < 0 || static_cast<std::uint64_t>(chosen) >= providers_->getProviderCount())
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(providers_->selectProvider(chosen));
    // This event is what makes onItemAppEvent drop the old provider's layer, so it is sent only
    // after the selection has succeeded. The token question follows, and its result does not undo
    // the choice.
    if (setup_.services.events)
        setup_.services.events->broadcastAppEvent(kAppEventMapProviderChanged, nullptr);
    (void)askForMissingToken();
    return S_OK;
}

// The caller must have checked that setup_.cameras is set. The flag is flipped before the tool
// starts or stops, and the earlier flags are put back if that fails.
HRESULT BaseMapItem::toggleCameras()
{
    MapCameraDisplay* cameras = setup_.cameras;
    const std::uint32_t flags = cameras->displayFlags();
    const bool wasShown = (flags & kDisplayCamerasInMaps) != 0;
    cameras->setDisplayFlags(flags ^ kDisplayCamerasInMaps);
    const HRESULT hr = wasShown ? cameras->stopCameraMapTool() : cameras->startCameraMapTool();
    // A tool that could not be started or stopped leaves no false check
    // mark behind.
    if (FAILED(hr))
        cameras->setDisplayFlags(flags);
    return hr;
}

// Returns whether the command belongs to this item, not whether its work succeeded. The camera
// commands are declined without a camera display, and then `rebuild` and `redraw` stay untouched.
bool BaseMapItem::onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw)
{
    bool wantsRedraw = false;
    switch (id) {
    case kMapProviderCommand:
        (void)selectProviderFromRibbon();
        break;
    case kShowCamerasInMapsCommand:
        if (!setup_.cameras)
            return false;
        (void)toggleCameras();
        break;
    case kMapGpsResidualsCommand:
        if (!setup_.cameras)
            return false;
        setup_.cameras->setGpsResidualsShown(!setup_.cameras->gpsResidualsShown());
        wantsRedraw = true;
        break;
    default:
        return false;
    }
    if (rebuild)
        *rebuild = false;
    if (redraw)
        *redraw = wantsRedraw;
    return true;
}

bool BaseMapItem::onUpdateViewCommand(std::uint32_t id, void* state)
{
    MapCameraDisplay* cameras = setup_.cameras;
    switch (id) {
    case kMapProviderCommand:
        writeCommandState(state, true, -1);
        return true;
    case kShowCamerasInMapsCommand: {
        if (!cameras)
            return false;
        const bool enabled = cameras->camerasAvailable();
        writeCommandState(state, enabled, enabled && (cameras->displayFlags() & kDisplayCamerasInMaps) ? 1 : 0);
        return true;
    }
    case kMapGpsResidualsCommand: {
        if (!cameras)
            return false;
        // Residuals can be toggled only while the cameras are shown in the map; the check mark
        // keeps showing the stored choice even when the command is disabled.
        const bool enabled = cameras->camerasAvailable() && (cameras->displayFlags() & kDisplayCamerasInMaps);
        writeCommandState(state, enabled, cameras->gpsResidualsShown() ? 1 : 0);
        return true;
    }
    default:
        return false;
    }
}

HRESULT BaseMapItem::getBaseMapStatus(BaseMapStatus* out)
{
    if (!out)
        return E_POINTER;
    *out = BaseMapStatus{};
    StringHolder name;
    const std::int32_t selected = providers_->getSelectedIndex();
    if (SUCCEEDED(providers_->getProviderName(static_cast<std::uint64_t>(std::max(selected, 0)), name.put())))
        out->provider = stringText(name);
    // Zero-filled, so if getHost writes nothing the host comes out empty instead of being read
    // from uninitialised memory.
    char host[256] = {};
    (void)providers_->getHost(host, sizeof host);
    out->host = widened(host);
    out->port = providers_->getPort();
    out->status = status_;
    out->prompt = promptRuns();
    return S_OK;
}

HRESULT createBaseMapItem(BaseMapItem** out, const BaseMapSetup& setup)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<BaseMapItem> item(new (std::nothrow) BaseMapItem);
    if (!item)
        return E_OUTOFMEMORY;
    // On failure the holder releases the half-made item and `out` stays null; on success detach
    // hands the only reference to the caller.
    VM_RETURN_IF_FAILED(item->init(setup));
    *out = item.detach();
    return S_OK;
}

} // namespace vm
