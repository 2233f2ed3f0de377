/*
 * Runs a 2D map pane over a dashboard source. setViewObject gets or updates the source, and
 * rebuildItemRecords then gives each item a record with a requester and image slots, frames the
 * view and renews the registrations. Item 0 is the base map against which navigation is measured,
 * while the current item follows the selection and decides the ribbon context and the render mask.
 * Images that arrive come back through the requesters to onItemLoaded, which fetches the layers
 * and repaints. Requesters are made with a pointer to the view, so they are detached before their
 * records are replaced and when the view goes away.
 */
#include "applications/ui/map_view_2d.h"

#include "applications/ui/map_view_2d_internal.h"
#include "applications/ui/map_view_picking.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vm {

using namespace map_view_detail;

double largestPowerOfTwoNotAbove(double value)
{
    int exponent = 0;
    // value = m·2^e with m in [0.5, 1): the power below is 2^(e − 1).
    (void)std::frexp(value, &exponent);
    return std::ldexp(1.0, exponent - 1);
}

// Fits the bounds into the client area less the margin, then rounds the scale down to a power of
// two, so the bounds still fit. On false, out is left untouched.
bool frameBoundsState(double x, double y, double width, double height, std::int32_t clientWidth,
                      std::int32_t clientHeight, ViewState2D* out)
{
    // Without extent or room the scale would be infinite, and the power of
    // two below it would never be found.
    if (!out || !(width > 0.0) || !(height > 0.0) || clientWidth <= kMapFrameMargin || clientHeight <= kMapFrameMargin)
        return false;
    const double w = clientWidth;
    const double h = clientHeight;
    const double s = std::min((w - kMapFrameMargin) / width, (h - kMapFrameMargin) / height);
    // Extremely small extents can overflow the division to infinity, and the position may be NaN;
    // neither may reach the view state.
    if (!std::isfinite(s) || !(s > 0.0) || !std::isfinite(x) || !std::isfinite(y))
        return false;
    const double scale = largestPowerOfTwoNotAbove(s);
    out->scale = scale;
    // Centres the scaled bounds, then takes off their own origin. With w 800, width 1000, x 100
    // and scale 0.5 the offset is 150 - 50 = 100, so the left edge lands at 150 and the right edge
    // at 650, leaving 150 free on both sides.
    out->offsetX = (w - scale * width) / 2.0 - scale * x;
    out->offsetY = (h - scale * height) / 2.0 - scale * y;
    return true;
}

// Applies s first and p to its result. If s shifts by 10 and p doubles and then shifts by 3, tx is
// 2·10 + 3 = 23; the other order would give 13, so the arguments cannot be swapped.
Affine2D composePlacement(const Affine2D& p, const Affine2D& s)
{
    Affine2D out;
    out.a = p.a * s.a + p.c * s.b;
    out.b = p.b * s.a + p.d * s.b;
    out.c = p.a * s.c + p.c * s.d;
    out.d = p.b * s.c + p.d * s.d;
    out.tx = p.a * s.tx + p.c * s.ty + p.tx;
    out.ty = p.b * s.tx + p.d * s.ty + p.ty;
    return out;
}

// --- MapView2D: life and small members ---

MapView2D::MapView2D() = default;

// Requesters and the host are reference counted and may outlive the view, so both are cut loose
// before its members go.
MapView2D::~MapView2D()
{
    detachRequesters(0);
    if (host_)
        host_->detachView();
}

HRESULT MapView2D::onCreate(SourceViewWindow* window, ClientInputDispatcher* dispatcher, IViewImageLoader* loader)
{
    setWindow(window);
    windowCreated();
    loader_ = loader;
    const HRESULT hr = createMapViewHost(host_.put(), window ? window->windowObject() : nullptr, this);
    if (FAILED(hr))
        return hr;
    setInput(host_.get(), dispatcher);
    // Records can already exist when the window is made, since onDestroy keeps them. Marking them
    // wanted stops an old load result from standing for the new window.
    for (auto& record : records_)
        record->state = kItemLayersWanted;
    setRenderTargetMode(false);
    queuedDeepZoom_ = 0;
    refreshAfterReactivation_ = false;
    setCanvasValid(false);
    highlightedId_ = GUID{};
    return S_OK;
}

// Tears down while host_, source_ and the window are still set, and clears those pointers last.
// The renderer goes first because it needs the host.
void MapView2D::onDestroy()
{
    // A render target the rendered base holds leaves a placeholder with the
    // host, which the tools may still ask.
    detachViewRenderer(host_ ? borrowInterface<IViewHost>(host_.get()) : nullptr);
    if (host_)
        host_->detachView();
    detachRequesters(0);
    windowDestroyed();
    forgetCanvasSizes();
    releaseItemLayers();
    removeRegistrations();
    releaseInput();
    host_.reset();
    current_.reset();
    currentIndex_ = -1;
    source_.reset();
    setWindow(nullptr);
}

HRESULT MapView2D::getSourceObject(IDashboardSource** out)
{
    if (!out)
        return E_POINTER;
    if (!source_)
        return E_FAIL;
    return source_.copyTo(out);
}

HRESULT MapView2D::getItem(std::uint32_t index, IViewItem2D** out)
{
    if (!source_)
        return E_FAIL;
    return source_->getItem(index, out);
}

std::uint32_t MapView2D::itemCount() { return source_ ? source_->getItemCount() : 0; }

void MapView2D::setItemState(std::uint32_t index, HRESULT state)
{
    if (DashboardItemRecord* r = record(index))
        r->state = state;
}

// Drops only what was loaded: the records, their requesters and their renderers stay in use. The
// canvas was painted from these images, so it becomes invalid with them.
void MapView2D::releaseItemLayers()
{
    for (auto& r : records_) {
        r->state = kItemLayersWanted;
        r->slot.tiledImage.reset();
        r->slot.wholeImage.reset();
        r->slot.filter = nullptr;
        r->extra.reset();
    }
    setCanvasValid(false);
}

// --- The pane's object ---

HRESULT MapView2D::setViewObject(IUnknown* object)
{
    // An object counts as a map in one of two ways: it is dashboard content with the map flag, or
    // it is a view context with a panel that is also a map source. Content without the flag is not
    // tried as a context.
    Holder<IDashboardContent> content = queryFace<IDashboardContent>(object);
    bool mapContent = content && (content->getContentFlags() & kContentFlagMap) != 0;
    if (!content) {
        Holder<IViewContext> context = queryFace<IViewContext>(object);
        mapContent = context && (context->capabilities() & kViewContextHasPanel) != 0 &&
                     queryFace<IMapSource>(object) != nullptr;
    }
    // An unsuitable object empties the pane before it is refused: the source goes and the rebuild
    // brings the records down to none. A null object is not caught here but goes on to the
    // existing source.
    if (object && !mapContent) {
        source_.reset();
        (void)rebuildItemRecords();
        return E_INVALIDARG;
    }
    if (source_) {
        const HRESULT hr = source_->setSourceContent(object);
        // The source answers 1 (S_FALSE) when the records can stay as they are. After any other
        // answer they are rebuilt, and if that works the source's own result is returned.
        if (hr == 1)
            return hr;
        const HRESULT rebuilt = rebuildItemRecords();
        if (SUCCEEDED(rebuilt))
            return hr;
    }
    // Reached without a source, or when the records could not be rebuilt over the old one. A new
    // source needs an object to come from.
    if (!object)
        return E_FAIL;
    Holder<IDashboardSource> made;
    const HRESULT hr = content ? content->createViewSource(made.put()) : makeContextSource(object, made.put());
    if (FAILED(hr) || !made)
        return FAILED(hr) ? hr : E_FAIL;
    // The old source, which may be null, is offered to the new one while it is still alive; the
    // assignment below releases the view's reference to it.
    if (Holder<IViewTakeOver> takeOver = queryFace<IViewTakeOver>(made.get()))
        (void)takeOver->takeOverFrom(source_.get());
    source_ = std::move(made);
    const HRESULT rebuilt = rebuildItemRecords();
    // A failed rebuild outranks the result of making the source; otherwise the maker's own success
    // code is passed on.
    return FAILED(rebuilt) ? rebuilt : hr;
}

// A map source's own content for the map view: its data source.
HRESULT MapView2D::makeContextSource(IUnknown* object, IDashboardSource** out)
{
    Holder<IViewContext> context = queryFace<IViewContext>(object);
    if (!context)
        return E_FAIL;
    Holder<IUnknown> content;
    VM_RETURN_IF_FAILED(context->createMapViewContent(content.put()));
    // A context may succeed without content, which is turned into a failure before the pointer is
    // used.
    if (!content)
        return E_FAIL;
    return content->QueryInterface(IDashboardSource::IID_, reinterpret_cast<void**>(out));
}

HRESULT MapView2D::getViewObject(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source_)
        return E_FAIL;
    return source_->makeViewObject(out);
}

HRESULT MapView2D::setSource(IUnknown* object, bool /*explicitChoice*/) { return setViewObject(object); }

HRESULT MapView2D::setExtraObject(IUnknown* object)
{
    if (!window() || !source_)
        return S_FALSE;
    bool changed = false;
    const HRESULT hr = source_->setExtraObject(object, &changed);
    // The rebuild depends on the flag and not on hr, so a change the source reports is picked up
    // even beside a failure code.
    if (changed)
        (void)rebuildItemRecords();
    return hr;
}

// --- Records ---

void MapView2D::detachRequesters(std::size_t from)
{
    for (std::size_t j = from; j < records_.size(); ++j) {
        DashboardItemRecord& r = *records_[j];
        if (!r.requester)
            continue;
        r.requester->detach();
        detachTileRenderer(r.slot.renderer);
        // The slot's redraw host is the requester itself, so this second reference has to go as
        // well. The record keeps r.requester, which is now detached.
        r.slot.redrawHost.reset();
    }
}

// Records are kept only when the count is unchanged; going from 3 items to 4 replaces all of them.
// In both cases each requester is given its item anew, because the source may hold other items at
// the same indexes.
HRESULT MapView2D::makeRecords(std::size_t count)
{
    if (count != records_.size()) {
        detachRequesters(0);
        records_.clear();
        for (std::size_t j = 0; j < count; ++j) {
            auto made = std::unique_ptr<DashboardItemRecord>(new (std::nothrow) DashboardItemRecord);
            if (!made) {
                // A partly filled list would not match the items of the source, so none is kept.
                records_.clear();
                return E_OUTOFMEMORY;
            }
            records_.push_back(std::move(made));
        }
    }
    for (std::size_t j = 0; j < records_.size(); ++j) {
        DashboardItemRecord& r = *records_[j];
        if (!r.requester) {
            // The requester is made with the index j and reports loads under it, so a record must
            // keep its place in the vector for as long as it lives.
            VM_RETURN_IF_FAILED((createObject<DashboardItemRequester, DashboardItemRequester>(
                r.requester.put(), this, static_cast<std::uint32_t>(j))));
            // Set before the renderer is attached, which takes this host as the target of its
            // redraws.
            r.slot.redrawHost.retain(static_cast<ITileRendererHost*>(r.requester.get()));
            r.loader = loader_;
            if (loader_)
                (void)attachTileRenderer(r.slot.renderer, loader_, r.slot.redrawHost.get());
        }
        Holder<IViewItem2D> item;
        (void)getItem(static_cast<std::uint32_t>(j), item.put());
        // If the item could not be fetched the holder is empty, and the requester is given null in
        // place of its former item.
        r.requester->setItem(item.get());
    }
    return S_OK;
}

// The order matters: the records must match the source before anything indexes them, and the
// layers are released before framing, so setNavigationState finds no image and leaves the
// first-layout flag alone. The later steps run even when makeRecords fails, and its result is
// returned at the end.
HRESULT MapView2D::rebuildItemRecords()
{
    const HRESULT hr = makeRecords(itemCount());
    releaseItemLayers();
    frameImages();
    refreshCurrentItem();
    // Renewing the registrations here as well is needed because refreshCurrentItem returns early
    // when the current item has not changed.
    renewRegistrations();
    invalidateView();
    return hr;
}

void MapView2D::rebuildItems() { (void)rebuildItemRecords(); }

void MapView2D::removeRegistrations()
{
    // -1 marks a free slot. Without ports the ids are simply forgotten.
    for (std::int32_t& id : registrations_) {
        if (id >= 0 && ports_)
            ports_->unregisterView(id);
        id = -1;
    }
}

void MapView2D::renewRegistrations()
{
    // The old ids must be given back before the fill below overwrites them.
    removeRegistrations();
    const std::size_t count = records_.size();
    // Room for twice the items when they outgrow it, so that a few more do
    // not reallocate again.
    if (registrations_.size() < count)
        registrations_.resize(count * 2, -1);
    std::fill(registrations_.begin(), registrations_.end(), -1);
    if (!ports_ || count == 0)
        return;
    IUnknown* windowObject = window() ? window()->windowObject() : nullptr;
    // Every negative answer is stored as -1, so a result of -5 reads as a free slot.
    registrations_[0] = std::max(-1, ports_->registerView(windowObject, this, 0));
    // Item 0 is registered already, so the current item gets its own entry only from index 1 on.
    // The upper bound matters because currentIndex_ can be older than the present records.
    if (currentIndex_ > 0 && static_cast<std::size_t>(currentIndex_) < count)
        registrations_[currentIndex_] = std::max(-1, ports_->registerView(windowObject, this, currentIndex_));
    if (registrations_[0] >= 0)
        ports_->repaintAdjoining(registrations_[0]);
}

// --- Navigation ---

HRESULT MapView2D::composeItemTransform(const Affine2D& s, std::uint32_t index, Affine2D* out)
{
    if (!out)
        return E_POINTER;
    if (!source_)
        return E_FAIL;
    Affine2D placement;
    // An item without a placement of its own is not an error: it takes the given transform as it
    // is.
    if (FAILED(source_->getItemPlacement(index, &placement))) {
        *out = s;
        return S_OK;
    }
    *out = composePlacement(placement, s);
    return S_OK;
}

// Fills the state for one item in two layers: first what the items say about themselves, then the
// placement and matrices from the present view. These are written even when hr is a failure, which
// is returned afterwards.
HRESULT MapView2D::selectDashboardItem(std::int32_t index, ItemViewState* out)
{
    if (!out)
        return E_POINTER;
    if (!source_ || index < 0 || static_cast<std::size_t>(index) >= records_.size())
        return E_UNEXPECTED;
    Holder<IViewItem2D> item;
    VM_RETURN_IF_FAILED(getItem(static_cast<std::uint32_t>(index), item.put()));
    HRESULT hr = S_OK;
    if (index == 0) {
        ViewItemAdapter adapter(item.get());
        hr = fillItemViewState(records_[0]->slot.tiledImage != nullptr, &adapter, out);
    } else {
        // The view stays centred on the base map whichever item is asked.
        Holder<IViewItem2D> base;
        VM_RETURN_IF_FAILED(getItem(0, base.put()));
        ViewItemAdapter baseAdapter(base.get());
        ViewItemAdapter adapter(item.get());
        (void)fillItemViewState(records_[0]->slot.tiledImage != nullptr, &baseAdapter, out);
        // The item completes the state already filled from the base map, and its result, not the
        // base map's, is what the caller gets.
        hr = adapter.completeViewState(out);
    }
    Affine2D transform;
    (void)composeItemTransform(defaultTransform(), static_cast<std::uint32_t>(index), &transform);
    // Written after the items have had their turn, so that no item can leave its own transform,
    // kind or index in the state.
    out->itemTransform = transform;
    const ViewMatrix2D matrix = composeViewMatrix(transform, viewState());
    out->matrix = matrix.matrix;
    out->inverse = matrix.inverse;
    out->kind = kItemViewPlaced;
    out->index = index;
    return hr;
}

HRESULT MapView2D::getNavigationState(ItemViewState* out) { return selectDashboardItem(0, out); }

HRESULT MapView2D::setNavigationState(const ViewState2D& state, const Affine2D& base)
{
    SourceView2D::setNavigationState(state, base);
    // Only a state set while the base map has an image ends the first layout. Framing done before
    // anything has loaded leaves the flag as it was.
    if (!records_.empty() && (records_[0]->slot.tiledImage || records_[0]->slot.wholeImage))
        setFirstLayout(false);
    invalidateView();
    setCanvasValid(false);
    return S_OK;
}

HRESULT MapView2D::currentItemViewState(ItemViewState* out)
{
    // With no current item the base map, index 0, answers instead.
    return selectDashboardItem(current_ ? currentIndex_ : 0, out);
}

HRESULT MapView2D::itemZeroImageSize(std::uint32_t* width, std::uint32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    Holder<IViewItem2D> item;
    if (records_.empty() || FAILED(getItem(0, item.put())) || !item)
        return E_FAIL;
    DashboardItemRecord& r = *records_[0];
    // With nothing loaded yet the layers are fetched on the spot. They may still be missing
    // afterwards, so the size query below is passed whatever the slot holds, null included.
    if (!r.slot.tiledImage && !r.slot.wholeImage)
        fetchLayers(0, item.get());
    ViewItemAdapter adapter(item.get());
    getItemImageSize(&adapter, r.slot.wholeImage.get(), r.slot.tiledImage.get(), width, height);
    return S_OK;
}

bool MapView2D::dashboardHasItemAt(std::int32_t x, std::int32_t y)
{
    if (!source_ || !host_)
        return false;
    return hitTestDashboardItems(dashboardHitItems(host_.get(), nullptr), x, y) >= 0;
}

void MapView2D::frameImages()
{
    if (!source_)
        return;
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    if (FAILED(source_->getBounds(&x, &y, &w, &h)))
        return;
    // Starts from the present state, so that fields other than the scale and offsets survive the
    // framing.
    ViewState2D framed = viewState();
    // Empty bounds or a window no larger than the margin leave the view where it is.
    if (!frameBoundsState(x, y, w, h, clientRect().width(), clientRect().height(), &framed))
        return;
    setNavigationState(framed, baseTransform());
}

void MapView2D::resetView()
{
    Holder<IViewItem2D> item;
    if (FAILED(getItem(0, item.put())) || !item)
        return;
    ViewItemAdapter adapter(item.get());
    resetViewToItem(&adapter);
    recomputeViewMatrix();
    invalidateView();
}

// --- The current item and the ribbon ---

void MapView2D::findCurrentItem(Holder<IViewItem2D>* item, std::int32_t* index)
{
    *index = -1;
    item->reset();
    const std::int32_t cursor = paneCursorIndex();
    std::vector<GUID> ids;
    HRESULT hr = E_FAIL;
    // A pane with a cursor index from 0 to 3 reads that selection first.
    if (cursor >= 0 && cursor < 4)
        hr = environment().readSelectionIds(cursor, &ids);
    // Only a failed read falls back to the common current selection. A successful read with no ids
    // does not, and the pane then has no current item.
    if (FAILED(hr)) {
        ids.clear();
        hr = environment().readSelectionIds(kMapSelectionCurrent, &ids);
    }
    if (hr != S_OK || ids.empty())
        return;
    const std::uint32_t count = itemCount();
    for (std::uint32_t j = 0; j < count; ++j) {
        Holder<IViewItem2D> candidate;
        if (FAILED(getItem(j, candidate.put())) || !candidate)
            continue;
        const ViewItemIdentity identity = identityOf(candidate.get());
        // The first match in source order wins: if items 2 and 5 are both selected, item 2 becomes
        // current.
        if (identity.kind == kViewItemObjectIdentity && containsId(ids, identity.id)) {
            *item = std::move(candidate);
            *index = static_cast<std::int32_t>(j);
            return;
        }
    }
}

void MapView2D::refreshCurrentItem()
{
    Holder<IViewItem2D> found;
    std::int32_t index = -1;
    findCurrentItem(&found, &index);
    // The index is compared as well as the pointer, because the same item may have moved within
    // the source. After a reactivation the work is done even if both are equal.
    if (found.get() == current_.get() && index == currentIndex_ && !refreshAfterReactivation_)
        return;
    refreshAfterReactivation_ = false;
    if (Holder<IItemRenderView> render = queryFace<IItemRenderView>(found.get())) {
        if (host_)
            SourceView2D::setRenderViewMask(borrowInterface<IViewHost>(host_.get()), render->getRenderFlags());
    } else {
        // No current item, or one without a render view, clears the mask that an earlier item may
        // have set.
        if (host_)
            borrowInterface<IViewHost>(host_.get())->setViewMask(0);
        invalidateView();
    }
    setRenderTargetMode(false);
    // The old item is kept alive to the end, since switchRibbonContext compares its handler with
    // the new one.
    Holder<IViewItem2D> old = std::move(current_);
    current_ = std::move(found);
    currentIndex_ = index;
    // Must follow the assignment of currentIndex_, which decides which second item is registered.
    renewRegistrations();
    switchRibbonContext(old.get(), current_.get());
    if (window())
        window()->invalidate(true);
}

void MapView2D::switchRibbonContext(IViewItem2D* oldItem, IViewItem2D* newItem)
{
    // An inactive pane leaves the shared ribbon alone; setActive shows the context when the pane
    // becomes active.
    if (!isActive())
        return;
    Holder<IViewCommandHandler> oldHandler = queryFace<IViewCommandHandler>(oldItem);
    Holder<IViewCommandHandler> newHandler = queryFace<IViewCommandHandler>(newItem);
    if (oldHandler && !newHandler) {
        environment().hideContextCategories();
        return;
    }
    // With equal contexts the categories stay up and only the new handler is activated, which
    // avoids hiding and showing the same ribbon tabs.
    if (oldHandler && newHandler && oldHandler->getRibbonContext() == newHandler->getRibbonContext()) {
        (void)newHandler->activate();
        return;
    }
    if (oldHandler)
        environment().hideContextCategories();
    if (newHandler) {
        std::uint32_t context = newHandler->getRibbonContext();
        // The source may replace the context id before it is shown. The comparison above uses the
        // ids as the handlers gave them.
        if (source_)
            (void)source_->adjustRibbonContext(&context);
        environment().showContextCategory(context, true);
        (void)newHandler->activate();
    }
}

// Shows the category in either case but activates the handler only on request. An item without a
// command handler changes nothing.
void MapView2D::showCurrentItemContext(bool activate)
{
    Holder<IViewCommandHandler> handler = queryFace<IViewCommandHandler>(current_.get());
    if (!handler)
        return;
    std::uint32_t context = handler->getRibbonContext();
    if (source_)
        (void)source_->adjustRibbonContext(&context);
    environment().showContextCategory(context, activate);
    if (activate)
        (void)handler->activate();
}

void MapView2D::setActive(bool active)
{
    SourceView2D::setActive(active);
    if (!active) {
        environment().hideContextCategories();
        // Forces the next refreshCurrentItem through its full path even if the selection has not
        // changed.
        refreshAfterReactivation_ = true;
        return;
    }
    if (!source_)
        return;
    refreshCurrentItem();
    Holder<IViewItem2D> base;
    // The base map's handler is activated before the current item's, so the current item has the
    // last word.
    if (SUCCEEDED(getItem(0, base.put())))
        if (Holder<IViewCommandHandler> handler = queryFace<IViewCommandHandler>(base.get()))
            (void)handler->activate();
    showCurrentItemContext(true);
}

// Hiding frees images, canvas sizes and registrations but keeps the source, the records and the
// current item. Showing again only turns the pump ticks back on here.
void MapView2D::setShown(bool shown)
{
    setForwardPumpTicks(shown);
    if (shown)
        return;
    forgetCanvasSizes();
    releaseItemLayers();
    removeRegistrations();
}

// Asks the base map, not the current item, and answers with the plain 2D context when there is no
// source, item or handler. The cast is needed because getItem is not const.
std::uint32_t MapView2D::ribbonContextId() const
{
    auto* self = const_cast<MapView2D*>(this);
    Holder<IViewItem2D> base;
    if (!source_ || FAILED(self->getItem(0, base.put())) || !base)
        return kRibbonContext2D;
    Holder<IViewCommandHandler> handler = queryFace<IViewCommandHandler>(base.get());
    if (!handler)
        return kRibbonContext2D;
    CommandHandlerAdapter adapter(handler.get());
    return getRibbonContextOf(&adapter);
}

bool MapView2D::onRibbonContextShown(ClientPane* /*pane*/, bool activate)
{
    showCurrentItemContext(activate);
    return true;
}

// --- Application events ---

void MapView2D::onAppEvent(std::uint32_t code, void* data)
{
    if (source_) {
        if (code == kAppEventEditorToolChanged) {
            invalidateView();
        } else if (code == kAppEventHighlightChanged) {
            std::vector<GUID> ids;
            if (environment().readSelectionIds(kMapSelectionHighlight, &ids) != S_OK) {
                // Without a readable highlight a repaint is needed only if a mark is still drawn.
                if (markedHighlighted_)
                    invalidateView();
            } else {
                bool anyIn = false;
                const std::uint32_t count = itemCount();
                for (std::uint32_t j = 0; j < count && !anyIn; ++j) {
                    Holder<IViewItem2D> item;
                    if (SUCCEEDED(getItem(j, item.put()))) {
                        const ViewItemIdentity identity = identityOf(item.get());
                        anyIn = identity.kind == kViewItemObjectIdentity && containsId(ids, identity.id);
                    }
                }
                // Repaints only when the picture would change. With A marked, the ids {A, B} need
                // nothing; {B} repaints because A's mark is out of date, even if B is not on this
                // map.
                const bool stale = markedHighlighted_ && !containsId(ids, highlightedId_);
                if ((anyIn && !containsId(ids, highlightedId_)) || stale)
                    invalidateView();
            }
        } else if (code == kAppEventSelectionChanged) {
            // Comes before the repaint tests, so that the next drawing already uses the new
            // current item.
            refreshCurrentItem();
            std::vector<GUID> ids;
            bool anyIn = false;
            if (environment().readSelectionIds(kMapSelectionCurrent, &ids) == S_OK) {
                const std::uint32_t count = itemCount();
                for (std::uint32_t j = 0; j < count && !anyIn; ++j) {
                    Holder<IViewItem2D> item;
                    if (SUCCEEDED(getItem(j, item.put()))) {
                        const ViewItemIdentity identity = identityOf(item.get());
                        anyIn = identity.kind == kViewItemObjectIdentity && containsId(ids, identity.id);
                    }
                }
            }
            // An outline drawn for the old selection goes too.
            if (anyIn || markedSelected_)
                invalidateView();
        } else if (code == kAppEventRenderViewChanged) {
            const auto* change = static_cast<const RenderViewChange*>(data);
            Holder<IItemRenderView> render = queryFace<IItemRenderView>(current_.get());
            // A change in a render view other than the current item's is ignored, since the host's
            // mask belongs to the current item.
            if (change && render && change->renderView == render.get() && host_)
                SourceView2D::setRenderViewMask(borrowInterface<IViewHost>(host_.get()), change->renderFlags);
        }
        (void)source_->onSourceAppEvent(host_.get(), code, data);
    }
    // The base class hears every event, also when there is no source.
    SourceView2D::onAppEvent(code, data);
}

// --- Keys, commands, drops ---

bool MapView2D::onKeyDown(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags)
{
    if (source_) {
        if (key == kImageViewFrameKey) {
            environment().postFraming(this, nullptr);
        } else if (key == kImageViewResetKey) {
            resetView();
        } else if (current_) {
            bool handled = false;
            (void)current_->onKey(key, repeat, flags, paneCursorIndex(), &handled);
            // A handled key may have changed what the item shows, so its object is shown in the
            // pane again and the layers of this one record are dropped; the other items keep
            // theirs.
            if (handled) {
                Holder<IUnknown> shown;
                if (SUCCEEDED(getViewObject(shown.put())) && shown)
                    (void)showObjectInPane(shown.get(), false);
                if (DashboardItemRecord* r = record(static_cast<std::size_t>(currentIndex_))) {
                    r->state = kItemLayersWanted;
                    r->slot.tiledImage.reset();
                    r->slot.wholeImage.reset();
                    r->slot.filter = nullptr;
                    r->extra.reset();
                    setCanvasValid(false);
                }
                invalidateView();
                // A key the item took goes no further, while the frame and reset keys above still
                // reach routeKeyDown.
                return true;
            }
        }
    }
    return routeKeyDown(key);
}

// Serves two codes: carrying out a command, and updating whether it is enabled. The source is
// offered the command first, and the current item only if that pass did not take it.
bool MapView2D::onCommand(std::uint32_t id, std::int32_t code, void* state, const std::function<bool()>& windowRouting)
{
    if (code != kViewCommandCode && code != kViewCommandUpdateCode)
        return false;
    const bool update = code == kViewCommandUpdateCode;
    // Given to both routing passes as the view's own handling, with the window's routing as its
    // last resort.
    auto ownRouting = [&]() {
        if (id == kResetViewCommand) {
            if (update)
                environment().setCommandEnabled(state, true);
            else
                resetView();
            return true;
        }
        if (id == kFrameImagesCommand) {
            // Enabled from two items on: with only the base map there are no objects to frame.
            if (update)
                environment().setCommandEnabled(state, itemCount() > 1);
            else
                frameImages();
            return true;
        }
        if (id == kFrameControlPointsCommand) {
            if (update) {
                environment().setCommandEnabled(state, environment().controlPointCount() > 0);
            } else {
                const std::vector<std::uint32_t> points = environment().worldControlPoints();
                // With no points nothing is posted, yet the command still counts as taken.
                if (!points.empty())
                    environment().postFraming(this, &points);
            }
            return true;
        }
        return windowRouting ? windowRouting() : false;
    };
    bool rebuild = false;
    bool redraw = false;
    Holder<IViewCommandHandler> sourceHandler = queryFace<IViewCommandHandler>(source_.get());
    std::unique_ptr<CommandHandlerAdapter> sourceAdapter;
    if (sourceHandler)
        sourceAdapter = std::make_unique<CommandHandlerAdapter>(sourceHandler.get());
    bool taken = routeViewCommand(sourceAdapter.get(), id, code, state, &rebuild, &redraw, ownRouting);
    if (!taken) {
        Holder<IViewCommandHandler> itemHandler = queryFace<IViewCommandHandler>(current_.get());
        std::unique_ptr<CommandHandlerAdapter> itemAdapter;
        if (itemHandler)
            itemAdapter = std::make_unique<CommandHandlerAdapter>(itemHandler.get());
        taken = routeViewCommand(itemAdapter.get(), id, code, state, &rebuild, &redraw, ownRouting);
    }
    // Both flags are acted on only after all routing, because a rebuild can replace the current
    // item whose handler was just in use.
    if (rebuild)
        (void)rebuildItemRecords();
    if (redraw)
        invalidateView();
    return taken;
}

std::int32_t MapView2D::onDrop(std::uint32_t phase, IUnknown* object)
{
    Holder<IViewDropTarget> target = queryFace<IViewDropTarget>(source_.get());
    // A source that takes no drops answers 0, as does a pane without a source.
    if (!target)
        return 0;
    DropTargetAdapter adapter(target.get());
    return handleDropRequest(&adapter, phase, object);
}

// --- Requesters ---

void MapView2D::onItemRequestQueued(std::uint32_t kind)
{
    // Only deep zoom loads count towards the busy indicator; other kinds are ignored.
    if (kind != kImageKindDeepZoomColour && kind != kImageKindDeepZoomDepth)
        return;
    ++queuedDeepZoom_;
    // Only the step from 0 to 1 starts the indicator, so further requests do not restart it.
    if (queuedDeepZoom_ == 1 && !busyIndicatorShown())
        startBusyIndicator();
}

void MapView2D::onItemLoaded(std::uint32_t index)
{
    setCanvasValid(false);
    Holder<IViewItem2D> item;
    // The index comes from the time of the request, so both the item and its record are checked
    // before the layers are fetched.
    if (SUCCEEDED(getItem(index, item.put())) && item && record(index))
        fetchLayers(index, item.get());
    invalidateView();
}

void MapView2D::onItemFailed(std::uint32_t index, HRESULT result)
{
    // An aborted load says nothing about the item, so its state and the canvas stay as they are.
    if (result == E_ABORT)
        return;
    setCanvasValid(false);
    if (window())
        window()->invalidate(true);
    // Keeps the failure in the record in place of the wanted mark, until a rebuild or release sets
    // that mark again.
    setItemState(index, result);
}

void MapView2D::invalidateCanvasWithErase()
{
    setCanvasValid(false);
    if (window())
        window()->invalidate(true);
}

} // namespace vm
