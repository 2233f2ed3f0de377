/*
 * Shows one ortho projection in the 2-D image view and connects its content to the application.
 * makeOrthoImageItem checks the view object, wraps the application's services in callbacks,
 * creates the content and lets the item take the object over; afterwards the view calls the item
 * for tiles, sizes, keys, events and overlays. Most answers come from the held content, whose
 * current layer decides between colour tiles and depth tiles coloured in process. Measurements
 * take a separate path: a background task reports to a listener, which posts the result to the
 * main queue, where a shared link and a run number decide whether the content still wants it.
 */
#include "applications/ui/ortho_image_item.h"

#include "applications/ui/ortho_overlay_ports.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/app/jobs/ortho/ortho_volume_task.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/component/component.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/ui/views2d/ortho_measure_tool.h"
#include "applications/ui/views2d/ortho_measure_tool_painter.h"
#include "applications/ui/views2d/ortho_sampling_tool.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>

namespace vm {
namespace {

// What the content asks of the image view.
class ImageViewRefresh final : public OrthoContentView {
public:
    explicit ImageViewRefresh(ImageView2D& view) : view_(view) {}
    void rebuildView() override { view_.rebuildItems(); }
    void redrawView() override { (void)view_.invalidateView(); }
    void invalidateView(bool erase) override { view_.redrawImage(erase); }

private:
    // Borrowed: the adapter lives on the stack for a single onItemAppEvent call, so nothing may
    // keep it beyond that call.
    ImageView2D& view_;
};

// Hands a view measurement's result to its content on the main queue. It
// keeps the content's link, not the content: the content holds the
// measurement, which holds this listener, so a reference here would keep
// both alive when the measurement never runs. A content gone meanwhile
// gets nothing, nor does one whose range was set since (a stopped
// measurement may still report).
class StatisticsListener final : public ComObject<StatisticsListener, IAppEventListener> {
public:
    // Ties the listener to the run that is current when it is made, so the content's run number
    // has to be up to date before this call. A null content leaves the link empty and ends in
    // E_INVALIDARG.
    HRESULT init(OrthoViewContent* content, IAppQueues* queues)
    {
        if (content)
            link_ = content->statisticsLink();
        // The number is copied while the link itself stays shared. If this listener is made in run
        // 4 and the link stands at 5 when the result is delivered, 4 and 5 differ and the result
        // is dropped.
        if (link_)
            run_ = link_->run;
        queues_.retain(queues);
        return link_ && queues ? S_OK : E_INVALIDARG;
    }
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code != kAppEventOrthoVolumes || !data)
            return S_OK;
        // Copied by value, because the posted call may run after the sender's data has gone.
        const OrthoVolumeResult result = *static_cast<const OrthoVolumeResult*>(data);
        // The lambda captures these locals rather than `this`, so the posted call does not depend
        // on the listener still being alive.
        std::shared_ptr<OrthoStatisticsLink> link = link_;
        const std::uint64_t run = run_;
        return postMainCall(queues_.get(), [link, run, result] {
            // Both tests run at delivery on the main queue, not when the call is posted, so a
            // content that went away or a run that changed in between is still noticed.
            if (OrthoViewContent* content = link->content; content && link->run == run)
                content->storeStatistics(result);
            return S_OK;
        });
    }

private:
    std::shared_ptr<OrthoStatisticsLink> link_;
    std::uint64_t run_ = 0;
    Holder<IAppQueues> queues_;
};

} // namespace

// Registers nothing yet. start() passes `this` to the scene, and a reference taken and dropped
// there before a Holder owns the object could delete it.
OrthoSceneObserver::OrthoSceneObserver(IRenderScene* scene, std::function<void()> changed)
    : scene_(scene), changed_(std::move(changed))
{
}

// Also answers E_UNEXPECTED after stop(), which lets go of the scene; a stopped observer cannot be
// started again.
HRESULT OrthoSceneObserver::start() { return scene_ ? scene_->addObserver(this, kObservedChanges) : E_UNEXPECTED; }

OrthoSceneObserver::~OrthoSceneObserver() = default;

void OrthoSceneObserver::stop()
{
    if (scene_)
        (void)scene_->removeObserver(this);
    // With the scene gone, a second stop() skips the removal.
    scene_.reset();
    // A notice that still arrives after the removal finds no callback, and onChange does nothing
    // with it.
    changed_ = nullptr;
}

// The node is recognised by its exact, case-sensitive name. The change flags are not looked at,
// since start() already names the kinds of change to hear of. A null source or an unnamed node is
// ignored, and the answer is S_OK in every case.
HRESULT OrthoSceneObserver::onChange(ISceneNode* source, std::uint32_t)
{
    const char16_t* name = source ? source->getName() : nullptr;
    if (changed_ && name && std::u16string_view(name) == u"reconstruction")
        changed_();
    return S_OK;
}

HRESULT createOrthoStatisticsListener(OrthoViewContent* content, IAppQueues* queues, IAppEventListener** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IAppEventListener, StatisticsListener>(out, content, queues);
}

// Builds the chain from the end backwards: the listener for the result, the one-projection set,
// the task that uses both, then the submission. A failure before the handle is stored returns with
// `*handle` null; a failed submission returns its error with the handle set, so the caller must
// look at both.
HRESULT startOrthoViewStatistics(const AppServices& services, OrthoViewContent* content, const GUID& id, double lower,
                                 double upper, IOrthoVolumeCancel** handle)
{
    if (!handle)
        return E_POINTER;
    *handle = nullptr;
    if (!content || !services.queues)
        return E_UNEXPECTED;
    Holder<IAppEventListener> listener;
    VM_RETURN_IF_FAILED(createOrthoStatisticsListener(content, services.queues.get(), listener.put()));
    Holder<IDocumentSet> projections;
    VM_RETURN_IF_FAILED(createSingleDocumentSet(projections.put(), id));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(
        createViewOrthoVolumeTask(task.put(), services, projections.get(), listener.get(), lower, upper));
    // The cancellation handle is another interface of the same task, fetched before the submission
    // so that a running task can be cancelled from the start. detach() passes the reference on,
    // and the caller has to release it.
    Holder<IOrthoVolumeCancel> cancel;
    VM_RETURN_IF_FAILED(task.queryTo(cancel));
    // The handle stays with the content even when the submission fails.
    *handle = cancel.detach();
    return services.queues->postBackgroundTask(task.get());
}

OrthoBufferPainter::OrthoBufferPainter(PixelBuffer buffer, ViewTextPainter* text) : buffer_(buffer), text_(text) {}

void OrthoBufferPainter::drawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                  std::uint32_t colour)
{
    if (!buffer_.pixels || buffer_.width <= 0 || buffer_.height <= 0)
        return;
    // Device colours keep red in the low byte; the buffer keeps blue there.
    const std::uint32_t pixel = 0xFF000000u | (colour & 0xFFu) << 16 | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
    // Example: device colour 0x00332211 has red 0x11, green 0x22 and blue 0x33, and becomes the
    // opaque pixel 0xFF112233. The pattern's single entry is what makes the line solid.
    const std::uint32_t pattern[1] = {pixel};
    (void)drawLineClipped(buffer_.pixels, buffer_.width, buffer_.height, x0, y0, x1, y1, pattern, 1, 0);
}

void OrthoBufferPainter::drawText(const ClientRect2D& rect, const std::u16string& text, std::uint32_t colour)
{
    if (!text_ || text.empty())
        return;
    (void)text_->drawText(text.c_str(), ViewTextLayout::SingleLineCentred,
                          ViewRect{rect.left, rect.top, rect.right, rect.bottom}, colour);
}

// A client area of 800 by 600 gives {0, 0, 799, 599}. An empty client area gives right and bottom
// edges of -1, so callers cannot assume that right is at least left.
ClientRect2D orthoOverlayArea(const ItemViewState& state)
{
    // The area's edges are inclusive.
    return ClientRect2D{0, 0, state.client.width() - 1, state.client.height() - 1};
}

OrthoImageItem::OrthoImageItem(OrthoViewContent* content, OrthoItemServices services)
    : content_(content), services_(std::move(services))
{
    if (services_.scene) {
        // The region's view follows the reconstruction's placement.
        auto broadcast = services_.broadcast;
        // The callback captures its own copy of the broadcast and not the item, so a scene change
        // cannot reach into a destroyed item. The Holder owns the observer before start() hands it
        // to the scene.
        sceneObserver_ = Holder<OrthoSceneObserver>(new OrthoSceneObserver(services_.scene.get(), [broadcast] {
            if (broadcast)
                broadcast(kOrthoEventSceneChanged, nullptr);
        }));
        (void)sceneObserver_->start();
    }
}

OrthoImageItem::~OrthoImageItem()
{
    // Releasing the Holder would not be enough: the observer's destructor does not unregister, and
    // any other reference would keep it alive and broadcasting.
    if (sceneObserver_)
        sceneObserver_->stop();
    // drawOverlay hands the overlays this item's raw pointer, so they must hear of its end before
    // the address can be used again.
    orthoItemGone(this);
}

// Leaves the state as it is; the answer only tells whether the item has a content.
HRESULT OrthoImageItem::completeViewState(ItemViewState* state)
{
    if (!state)
        return E_POINTER;
    return content_ ? S_OK : E_FAIL;
}

HRESULT OrthoImageItem::getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return E_FAIL;
}

// Looks for the shown layer in the image cache and hands out its tiled form. On a miss the image
// is requested under the caller's cookie and the call fails, so the view has to ask again once the
// image is loaded.
HRESULT OrthoImageItem::getImageLayer(IImageRequester* requester, std::uint32_t cookie, IUnknown** extra,
                                      ITiledImage** layer)
{
    // Cleared before the other checks, so the caller finds null here on failure as well as on
    // success; this item has no extra object to give.
    if (extra)
        *extra = nullptr;
    if (!layer)
        return E_POINTER;
    *layer = nullptr;
    // The callback may be missing, and it may also return null; both end in E_FAIL below.
    IViewImageLoader* cache = services_.imageCache ? services_.imageCache() : nullptr;
    if (!cache || !content_->document())
        return E_FAIL;
    const std::uint32_t shown = content_->layer();
    const std::u16string& name = content_->layerImageName(shown);
    // The kind has to fit the layer: layerFilter returns a filter for exactly the layers that ask
    // for depth tiles here, and process reads their pixels as floats.
    const std::uint32_t kind = shown == kOrthoShownImage ? kImageKindDeepZoomColour : kImageKindDeepZoomDepth;
    Holder<ILoaderImage> image;
    if (FAILED(cache->getLoadedImage(name.c_str(), kind, image.put())) || !image) {
        if (requester)
            (void)cache->requestImage(name.c_str(), kind, requester, cookie);
        return E_FAIL;
    }
    // A loaded image that is not tiled fails without a new request, since asking again would bring
    // the same image.
    Holder<ITiledImage> tiled;
    if (FAILED(image.queryTo(tiled)) || !tiled)
        return E_FAIL;
    *layer = tiled.detach();
    return S_OK;
}

HRESULT OrthoImageItem::getItemSize(std::uint32_t* width, std::uint32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    content_->imageSize(width, height);
    return S_OK;
}

// Checks everything before changing anything: the object must be a view context, its set must hold
// exactly one id, and that id must match the projection already shown, if there is one. Only then
// is the projection opened and given to the content.
HRESULT OrthoImageItem::takeOverObject(IUnknown* object)
{
    Holder<IIdSetViewContext> context;
    if (!object || FAILED(Holder<IUnknown>(object).queryTo(context)) || !context)
        return E_INVALIDARG;
    Holder<ISelectionSet> set;
    VM_RETURN_IF_FAILED(context->getIdSet(set.put()));
    Holder<IDocumentSet> documents;
    if (!set || set->count() != 1 || FAILED(set.queryTo(documents)) || !documents)
        return E_INVALIDARG;
    DocumentSetIterator it;
    documents->begin(it);
    if (!it.node)
        return E_INVALIDARG;
    if (!services_.openProjection)
        return E_UNEXPECTED;
    // Another projection gets an item and content of its own, which start
    // at the image layer.
    if (IOrthoDocument* shown = content_->document()) {
        GUID id{};
        shown->getId(&id);
        // The same id falls through, so the projection is opened and set again and the new context
        // replaces the old one.
        if (!(id == it.node->key))
            return E_FAIL;
    }
    Holder<IOrthoDocument> document;
    VM_RETURN_IF_FAILED(services_.openProjection(it.node->key, document.put()));
    VM_RETURN_IF_FAILED(content_->setSource(document.get()));
    // Kept last, so after a failed takeover getViewObject still returns the context accepted
    // before, or E_FAIL if there was none.
    object_.retain(object);
    return S_OK;
}

HRESULT OrthoImageItem::getViewObject(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!object_)
        return E_FAIL;
    return object_.copyTo(out);
}

HRESULT OrthoImageItem::drawOverlay(ImageView2D& view, const ItemViewState& state, PixelBuffer overlay)
{
    // The scale bar first, the rulers, then the readout and the elevation
    // scale over them.
    OrthoBufferPainter painter(overlay, view.overlayTextPainter());
    (void)content_->drawOverlay(kItemViewImageView, orthoViewZoom(state), orthoOverlayArea(state), painter);
    OrthoMeasurePixelPainter ruler(overlay);
    drawOrthoMeasureTools(state.window, &ruler, view.overlayTextPainter());
    drawOrthoSamplingTools(orthoSamplingViewOf(state), overlay, view.overlayTextPainter());
    (void)drawOrthoItemOverlays(this, content_.get(), state, overlay, view.overlayTextPainter());
    // Depends on the document alone: the drawing above has run either way, and its results are not
    // passed on.
    return content_->document() ? S_FALSE : E_FAIL;
}

void OrthoImageItem::onItemAppEvent(ImageView2D& view, std::uint32_t code, void* data)
{
    ImageViewRefresh refresh(view);
    content_->onAppEvent(refresh, code, data);
    // The elevation scale hears that its range announcement was taken up.
    orthoOverlayAppEvent(code);
    // Every view hears of the one that became active; the sampling tools
    // take it up once, from the view it names.
    if (code == kAppEventViewActivated && data) {
        // The type behind `data` depends on the event code, so the cast is valid only inside this
        // test.
        const auto& activated = *static_cast<const ItemViewState*>(data);
        ItemViewState own;
        // The event reaches the items of all views; comparing windows lets only the item of the
        // activated view act. A record without a window matches none.
        if (activated.window && SUCCEEDED(view.getNavigationState(&own)) && own.window == activated.window)
            activateOrthoSamplingTools(orthoSamplingViewOf(activated));
    }
}

// The key's result travels in `handled`; S_OK says only that the key was passed on. Repeat count
// and flags are not used.
HRESULT OrthoImageItem::onKey(std::uint32_t key, std::uint32_t, std::uint32_t, std::int32_t cursor, bool* handled)
{
    content_->onKey(key, cursor, handled);
    return S_OK;
}

HRESULT OrthoImageItem::getLocalTransform(Affine2D* out)
{
    if (!out)
        return E_POINTER;
    *out = Affine2D{};
    return S_OK;
}

// TileFilter is a private base, so the conversion is possible only inside the class. The pointer
// is borrowed and ends with the item.
TileFilter* OrthoImageItem::layerFilter()
{
    return content_->layer() == kOrthoShownImage ? nullptr : static_cast<TileFilter*>(this);
}

void OrthoImageItem::process(std::int32_t x, std::int32_t y, std::int32_t level, std::int32_t width,
                             std::int32_t height, std::int32_t sourceStride, std::int32_t destinationStride,
                             const std::uint32_t* source, std::uint32_t* destination)
{
    // These checks must precede the unsigned casts below, where -1 would turn into 4294967295.
    // Strides count pixels here and bytes in colourBlock, hence the factor of 4: 256 pixels become
    // 1024 bytes. A rejected call leaves the destination untouched.
    if (!source || !destination || width <= 0 || height <= 0 || x < 0 || y < 0 || level < 0 || sourceStride < width ||
        destinationStride < width)
        return;
    Holder<IElevationColourSource> map;
    // Without a colour map the block is set to 0, so that no earlier contents of the buffer show
    // through. Only `width` pixels of each row are written; the rest of the stride keeps its
    // values.
    if (FAILED(content_->getLayerColourSource(map.put())) || !map) {
        for (std::int32_t row = 0; row < height; ++row)
            for (std::int32_t column = 0; column < width; ++column)
                destination[std::size_t(row) * std::size_t(destinationStride) + std::size_t(column)] = 0;
        return;
    }
    (void)map->colourBlock(std::uint32_t(x), std::uint32_t(y), std::uint32_t(level), std::uint32_t(width),
                           std::uint32_t(height), std::uint32_t(sourceStride) * 4u,
                           std::uint32_t(destinationStride) * 4u, reinterpret_cast<const float*>(source), destination);
}

OrthoSamplingView orthoSamplingViewOf(const ItemViewState& state)
{
    OrthoSamplingView view;
    view.key = orthoWindowKey(state.window);
    view.viewKind = kOrthoViewKind;
    const Affine2D& m = state.matrix;
    // The fields are reordered into two rows of three, the x row first. With a = d = 2, b = c = 0,
    // tx = 10 and ty = 20 the result is {2, 0, 10, 0, 2, 20}; copying the fields in the order a,
    // b, c, d would swap b and c.
    const double transform[6] = {m.a, m.c, m.tx, m.b, m.d, m.ty};
    std::copy(std::begin(transform), std::end(transform), view.imageToView);
    view.zoom = orthoViewZoom(state);
    return view;
}

OrthoContentServices orthoContentServices(const AppServices& services, IViewImageLoader* imageCache)
{
    OrthoContentServices out;
    // The callbacks capture these Holders by value and so keep the event source and the component
    // store alive for as long as any copy of the callbacks exists.
    Holder<IAppEvents> events = services.events;
    Holder<IComponentStore> components = services.components;
    out.broadcast = [events](std::uint32_t code, void* data) {
        if (events)
            events->broadcastAppEvent(code, data);
    };
    out.componentCount = [components] { return components ? components->getComponentCount() : 0; };
    out.componentProjections = [components](std::int32_t index, std::vector<GUID>* ids) -> HRESULT {
        if (!ids)
            return E_POINTER;
        // Emptied before the store is checked, so a failed call does not leave ids of another
        // component behind.
        ids->clear();
        if (!components)
            return E_UNEXPECTED;
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(components->getComponent(index, entry.put()));
        if (!entry)
            return E_FAIL;
        const std::uint32_t count = entry->getOrthoProjectionCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<IComponentItem> item;
            Holder<IOrthoDocument> document;
            // An unreadable projection is skipped, not reported: three projections with one
            // unreadable give two ids and S_OK. A position in `ids` is therefore not always the
            // projection's index in the component.
            if (FAILED(entry->getOrthoProjection(i, item.put())) || !item ||
                FAILED(item->queryItemObject(IOrthoDocument::IID_, reinterpret_cast<void**>(document.put()))) ||
                !document)
                continue;
            GUID id{};
            document->getId(&id);
            ids->push_back(id);
        }
        return S_OK;
    };
    out.currentComponent = [components] { return components ? components->currentComponentIndex() : -1; };
    // Searches the components in order and hands out the first projection with the id, so a
    // duplicate further on is not reached. The caller receives the reference.
    out.openProjection = [components](const GUID& id, IOrthoDocument** document) -> HRESULT {
        if (!document)
            return E_POINTER;
        *document = nullptr;
        if (!components)
            return E_UNEXPECTED;
        const std::int32_t count = components->getComponentCount();
        for (std::int32_t c = 0; c < count; ++c) {
            Holder<IComponentEntry> entry;
            // One unreadable component does not end the search, whereas componentProjections,
            // asked about a single component, returns the error.
            if (FAILED(components->getComponent(c, entry.put())) || !entry)
                continue;
            for (std::uint32_t i = 0; i < entry->getOrthoProjectionCount(); ++i) {
                Holder<IComponentItem> item;
                Holder<IOrthoDocument> candidate;
                if (FAILED(entry->getOrthoProjection(i, item.put())) || !item ||
                    FAILED(item->queryItemObject(IOrthoDocument::IID_, reinterpret_cast<void**>(candidate.put()))) ||
                    !candidate)
                    continue;
                GUID shown{};
                candidate->getId(&shown);
                if (shown == id) {
                    *document = candidate.detach();
                    return S_OK;
                }
            }
        }
        return E_FAIL;
    };
    out.setEditorCursor = [services](std::int32_t slot, const GUID& id) {
        // A negative slot is refused before the cast, which would turn -1 into 4294967295.
        return slot < 0 ? E_INVALIDARG : toggleEditorToolById(services, id, std::uint32_t(slot), false);
    };
    // The raw pointer is captured without a reference, so the cache must outlive the content and
    // the item that use this callback.
    out.imageCache = [imageCache] { return imageCache; };
    out.componentFrame = [components](const GUID& id, RegionComponentFrame* frame) -> HRESULT {
        if (!frame)
            return E_POINTER;
        if (!components)
            return E_UNEXPECTED;
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(components->findComponentEntryById(id, entry.put()));
        Holder<IComponent> component;
        if (!entry || FAILED(entry->getComponent(component.put())) || !component)
            return E_FAIL;
        return componentFrameOf(component.get(), *frame);
    };
    // Fetched once and then held by the callback below; a render scene that the views take up
    // later would not be seen there.
    Holder<IRenderScene> scene;
    if (services.views)
        scene.retain(services.views->renderScene());
    // Looks the node up on each call, so a reconstruction that was added, replaced or removed
    // meanwhile is taken into account. When it returns false, `transform` is unchanged.
    out.reconstructionTransform = [scene](float transform[16]) {
        Holder<ISceneNode> node;
        if (!scene || FAILED(scene->findNodeByPath(u"reconstruction", node.put())) || !node)
            return false;
        const float* world = node->getWorldTransform();
        if (!world)
            return false;
        std::copy(world, world + 16, transform);
        return true;
    };
    out.samplingToolCount = [] { return static_cast<std::int32_t>(orthoSamplingToolCount()); };
    out.startStatistics = [services](OrthoViewContent* content, const GUID& id, double lower, double upper,
                                     IOrthoVolumeCancel** handle) {
        return startOrthoViewStatistics(services, content, id, lower, upper, handle);
    };
    return out;
}

std::shared_ptr<ImageViewItem> makeOrthoImageItem(IUnknown* object, const AppServices& services,
                                                  IViewImageLoader* imageCache)
{
    Holder<IIdSetViewContext> context;
    if (!object || FAILED(Holder<IUnknown>(object).queryTo(context)) || !context)
        return nullptr;
    Holder<ISelectionSet> set;
    Holder<IDocumentSet> documents;
    if (FAILED(context->getIdSet(set.put())) || !set || FAILED(set.queryTo(documents)) || !documents)
        return nullptr;
    setOrthoOverlayAppServices(services);
    OrthoContentServices contentServices = orthoContentServices(services, imageCache);
    // The callbacks are copied here because contentServices is moved into the content further
    // down; reading them after that move could yield empty functions. The braces fill the first
    // two fields in their declared order.
    OrthoItemServices itemServices{contentServices.imageCache, contentServices.openProjection};
    itemServices.broadcast = contentServices.broadcast;
    if (services.views)
        itemServices.scene.retain(services.views->renderScene());
    OrthoViewContent* made = nullptr;
    if (FAILED(createOrthoViewContent(&made, std::move(contentServices))) || !made)
        return nullptr;
    // Takes over the reference that the creation returned without adding another, which would leak
    // the content. The item then holds a reference of its own.
    Holder<OrthoViewContent> content = Holder<OrthoViewContent>::adopt(made);
    auto item = std::make_shared<OrthoImageItem>(content.get(), std::move(itemServices));
    // Here the set is checked for exactly one projection that can be opened. On failure the item
    // and the content are released on return, and no overlays are asked for.
    if (FAILED(item->takeOverObject(object)))
        return nullptr;
    // The overlays come with the first content, made on the main queue.
    (void)postMainCall(services.queues.get(), [] {
        makeOrthoOverlays();
        return S_OK;
    });
    return item;
}

} // namespace vm
