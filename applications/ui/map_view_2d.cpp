#include "applications/ui/map_view_2d.h"

#include "applications/ui/views2d/pixel_drawing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>

namespace vm {
namespace {

// The colours of the item outlines: selected, highlighted, and the four
// cursor selections.
constexpr std::uint32_t kOutlineSelected = 0xFFFFD200u;
constexpr std::uint32_t kOutlineHighlighted = 0xFFFFFFFFu;
constexpr std::uint32_t kOutlineCursor[4] = {0xFF40C0FFu, 0xFFFF6060u, 0xFF60FF60u, 0xFFFF60FFu};

// The item's answers in the form the source view's rules take.
class ViewItemAdapter final : public SourceViewItem {
public:
    explicit ViewItemAdapter(IViewItem2D* item) : item_(item) {}

    HRESULT completeViewState(ItemViewState* state) override { return item_->completeViewState(state, nullptr); }
    HRESULT getFallbackImage(IImageRequester* requester, std::uint32_t cookie, ILoaderImage** out) override
    {
        return item_->getFallbackImage(requester, cookie, out);
    }
    HRESULT getImageLayer(IImageRequester* requester, std::uint32_t cookie, IUnknown** extra,
                          ITiledImage** layer) override
    {
        return item_->getImageLayer(requester, cookie, extra, layer);
    }
    HRESULT getItemSize(std::uint32_t* width, std::uint32_t* height) override
    {
        return item_->getItemSize(width, height);
    }
    HRESULT fitToWindow(std::int32_t width, std::int32_t height, ViewState2D* state) override
    {
        return item_->fitToWindow(width, height, state);
    }

private:
    IViewItem2D* item_;
};

// A COM command handler in the form the routing takes.
class CommandHandlerAdapter final : public ViewCommandHandler {
public:
    explicit CommandHandlerAdapter(IViewCommandHandler* handler) : handler_(handler) {}
    std::uint32_t ribbonContext() override { return handler_->getRibbonContext(); }
    bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) override
    {
        return handler_->onViewCommand(id, rebuild, redraw);
    }
    bool onUpdateViewCommand(std::uint32_t id, void* state) override
    {
        return handler_->onUpdateViewCommand(id, state);
    }

private:
    IViewCommandHandler* handler_;
};

class DropTargetAdapter final : public ViewDropTarget {
public:
    explicit DropTargetAdapter(IViewDropTarget* target) : target_(target) {}
    std::int32_t canDrop(IUnknown* object) override { return target_->canDrop(object); }
    std::int32_t drop(IUnknown* object) override { return target_->drop(object); }

private:
    IViewDropTarget* target_;
};

template <class I>
Holder<I> queryFace(IUnknown* object)
{
    Holder<I> face;
    if (object)
        (void)Holder<IUnknown>(object).queryTo(face);
    return face;
}

ViewItemIdentity identityOf(IViewItem2D* item)
{
    ViewItemIdentity identity;
    if (!item)
        return identity;
    ItemViewState scratch;
    if (FAILED(item->completeViewState(&scratch, &identity)))
        identity = ViewItemIdentity{};
    return identity;
}

bool containsId(const std::vector<GUID>& ids, const GUID& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

void MapViewEnvironment::drawItemOutline(PixelBuffer canvas, const float (&quad)[8], std::uint32_t marks)
{
    if (!canvas.pixels || canvas.width <= 0 || canvas.height <= 0)
        return;
    std::uint32_t colour = kOutlineSelected;
    if ((marks & kMapMarkSelected) == 0) {
        colour = kOutlineHighlighted;
        for (std::int32_t k = 0; k < 4 && (marks & kMapMarkHighlighted) == 0; ++k)
            if (marks == mapCursorMark(k))
                colour = kOutlineCursor[k];
    }
    drawQuadOutline(canvas.pixels, canvas.width, canvas.height, quad, colour);
}

double largestPowerOfTwoNotAbove(double value)
{
    int exponent = 0;
    // value = m·2^e with m in [0.5, 1): the power below is 2^(e − 1).
    (void)std::frexp(value, &exponent);
    return std::ldexp(1.0, exponent - 1);
}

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
    if (!std::isfinite(s) || !(s > 0.0) || !std::isfinite(x) || !std::isfinite(y))
        return false;
    const double scale = largestPowerOfTwoNotAbove(s);
    out->scale = scale;
    out->offsetX = (w - scale * width) / 2.0 - scale * x;
    out->offsetY = (h - scale * height) / 2.0 - scale * y;
    return true;
}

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

// --- DashboardItemRequester ---

HRESULT DashboardItemRequester::invalidateCanvas()
{
    if (view_)
        view_->invalidateCanvasWithErase();
    return S_OK;
}

void DashboardItemRequester::redraw(std::uint32_t, std::uint32_t) { (void)invalidateCanvas(); }

HRESULT DashboardItemRequester::onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                                                std::uint32_t kind)
{
    if (view_)
        view_->onItemRequestQueued(kind);
    return S_OK;
}

HRESULT DashboardItemRequester::onImageLoaded(ILoaderImage*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                                              std::uint32_t)
{
    if (view_)
        view_->onItemLoaded(index_);
    return S_OK;
}

HRESULT DashboardItemRequester::onImageFailed(std::uint32_t, HRESULT result, std::int32_t, std::int32_t, std::int32_t)
{
    if (view_ && result != E_ABORT)
        view_->onItemFailed(index_, result);
    return S_OK;
}

bool DashboardItemRequester::isRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y)
{
    std::lock_guard<CriticalSection> guard(lock_);
    return !view_ || !item_ || item_->isRequestObsolete(cookie, level, x, y);
}

void DashboardItemRequester::setItem(IViewItem2D* item)
{
    std::lock_guard<CriticalSection> guard(lock_);
    item_.retain(item);
}

void DashboardItemRequester::detach()
{
    Holder<IViewItem2D> dropped;
    {
        std::lock_guard<CriticalSection> guard(lock_);
        view_ = nullptr;
        dropped = std::move(item_);
    }
}

// --- The interaction host ---

namespace {

class MapViewHost final : public ViewHostBase, public IDashboardViewHost {
public:
    MapViewHost(IUnknown* window, MapView2D* view) : ViewHostBase(window), view_(view) {}

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == iidOf<IDashboardViewHost>())
            return answerFace(static_cast<IDashboardViewHost*>(this), out);
        return queryBase(iid, out);
    }
    std::uint32_t AddRef() override
    {
        return static_cast<std::uint32_t>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    std::uint32_t Release() override
    {
        const std::int32_t previous = references_.fetch_sub(1, std::memory_order_acq_rel);
        if (previous == 1) {
            releaseRenderTarget();
            delete this;
        }
        return static_cast<std::uint32_t>(previous - 1);
    }

    void detachView() override
    {
        ViewHostBase::detachView();
        view_ = nullptr;
    }

    // IViewWindow
    HRESULT invalidateView(bool erase) override
    {
        if (!view_ || !view_->window())
            return E_UNEXPECTED;
        view_->window()->invalidate(erase);
        return S_OK;
    }
    HRESULT getCursorPosition(std::int32_t* x, std::int32_t* y) override
    {
        if (!x || !y)
            return E_POINTER;
        IViewWindow* window = view_ && view_->window() ? borrowInterface<IViewWindow>(view_->window()->windowObject())
                                                       : nullptr;
        return window ? window->getCursorPosition(x, y) : E_UNEXPECTED;
    }

    // IDashboardViewHost
    HRESULT selectDashboardItem(std::int32_t index, ItemViewState* out) override
    {
        return view_ ? view_->selectDashboardItem(index, out) : E_UNEXPECTED;
    }
    HRESULT getCurrentItemViewState(ItemViewState* out) override
    {
        return view_ ? view_->currentItemViewState(out) : E_UNEXPECTED;
    }
    std::uint32_t getDashboardItemCount() override { return view_ ? view_->itemCount() : 0; }
    HRESULT rebuildDashboardItems() override { return view_ ? view_->rebuildItemRecords() : E_UNEXPECTED; }
    NavigationTarget2D* navigationTarget() override { return view_; }
    HRESULT getClientSize(std::int32_t* width, std::int32_t* height) override
    {
        if (!width || !height)
            return E_POINTER;
        if (!view_)
            return E_UNEXPECTED;
        *width = view_->clientRect().width();
        *height = view_->clientRect().height();
        return S_OK;
    }
    std::uint32_t getViewType() override { return kMapViewType; }
    std::int32_t getCursorSlot() override { return view_ ? view_->paneCursorIndex() : -1; }
    HRESULT getDashboardItem(std::uint32_t index, IViewItem2D** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return view_ ? view_->getItem(index, out) : E_UNEXPECTED;
    }

    // IViewScale
    HRESULT getNavigationState(ItemViewState* out) override
    {
        return view_ ? view_->getNavigationState(out) : E_UNEXPECTED;
    }
    HRESULT setNavigationState(const ViewState2D& state, const Affine2D& base) override
    {
        return view_ ? view_->setNavigationState(state, base) : E_UNEXPECTED;
    }
    std::int32_t getViewKind() override { return kMapViewKind; }
    HRESULT getViewState(NavigatorViewState* state) override
    {
        if (!state)
            return E_POINTER;
        if (!view_)
            return E_UNEXPECTED;
        state->scale = view_->viewState().scale;
        state->centreX = view_->viewState().offsetX;
        state->centreY = view_->viewState().offsetY;
        return S_OK;
    }
    HRESULT setViewState(const NavigatorViewState& state, std::int32_t) override
    {
        if (!view_)
            return E_UNEXPECTED;
        ViewState2D next;
        next.scale = state.scale;
        next.offsetX = state.centreX;
        next.offsetY = state.centreY;
        return view_->setNavigationState(next, view_->baseTransform());
    }
    HRESULT getImageSize(std::int32_t* width, std::int32_t* height) override
    {
        if (!width || !height)
            return E_POINTER;
        if (!view_)
            return E_UNEXPECTED;
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        VM_RETURN_IF_FAILED(view_->itemZeroImageSize(&w, &h));
        constexpr std::uint32_t kLargest = 0x7FFFFFFF;
        *width = static_cast<std::int32_t>(std::min(w, kLargest));
        *height = static_cast<std::int32_t>(std::min(h, kLargest));
        return S_OK;
    }
    HRESULT getCurrentItem(IUnknown** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        if (!view_)
            return E_UNEXPECTED;
        IViewItem2D* current = view_->currentItem();
        if (!current)
            return S_FALSE;
        current->AddRef();
        *item = static_cast<IPanelContent*>(current);
        return S_OK;
    }

private:
    ~MapViewHost() = default;

    MapView2D* view_ = nullptr;
    std::atomic<std::int32_t> references_{0};
};

IViewHost* viewHostOf(IDashboardViewHost* host)
{
    return host ? static_cast<IViewHost*>(static_cast<MapViewHost*>(host)) : nullptr;
}

} // namespace

HRESULT createMapViewHost(IDashboardViewHost** out, IUnknown* window, MapView2D* view)
{
    if (!out)
        return E_POINTER;
    auto* host = new (std::nothrow) MapViewHost(window, view);
    if (!host)
        return E_OUTOFMEMORY;
    IDashboardViewHost* face = host;
    face->AddRef();
    *out = face;
    return S_OK;
}

// --- MapView2D: life and small members ---

MapView2D::MapView2D() = default;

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
    for (auto& record : records_)
        record->state = kItemLayersWanted;
    setRenderTargetMode(false);
    queuedDeepZoom_ = 0;
    refreshAfterReactivation_ = false;
    setCanvasValid(false);
    highlightedId_ = GUID{};
    return S_OK;
}

void MapView2D::onDestroy()
{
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
    Holder<IDashboardContent> content = queryFace<IDashboardContent>(object);
    bool mapContent = content && (content->getContentFlags() & kContentFlagMap) != 0;
    if (!content) {
        Holder<IViewContext> context = queryFace<IViewContext>(object);
        mapContent = context && (context->capabilities() & kViewContextHasPanel) != 0 &&
                     queryFace<IMapSource>(object) != nullptr;
    }
    if (object && !mapContent) {
        source_.reset();
        (void)rebuildItemRecords();
        return E_INVALIDARG;
    }
    if (source_) {
        const HRESULT hr = source_->setSourceContent(object);
        if (hr == 1)
            return hr;
        const HRESULT rebuilt = rebuildItemRecords();
        if (SUCCEEDED(rebuilt))
            return hr;
    }
    if (!object || (!content && !sourceMaker_))
        return E_FAIL;
    Holder<IDashboardSource> made;
    const HRESULT hr = content ? content->createViewSource(made.put()) : sourceMaker_(object, made.put());
    if (FAILED(hr) || !made)
        return FAILED(hr) ? hr : E_FAIL;
    if (Holder<IViewTakeOver> takeOver = queryFace<IViewTakeOver>(made.get()))
        (void)takeOver->takeOverFrom(source_.get());
    source_ = std::move(made);
    const HRESULT rebuilt = rebuildItemRecords();
    return FAILED(rebuilt) ? rebuilt : hr;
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
        r.slot.redrawHost.reset();
    }
}

HRESULT MapView2D::makeRecords(std::size_t count)
{
    if (count != records_.size()) {
        detachRequesters(0);
        records_.clear();
        for (std::size_t j = 0; j < count; ++j) {
            auto made = std::unique_ptr<DashboardItemRecord>(new (std::nothrow) DashboardItemRecord);
            if (!made) {
                records_.clear();
                return E_OUTOFMEMORY;
            }
            records_.push_back(std::move(made));
        }
    }
    for (std::size_t j = 0; j < records_.size(); ++j) {
        DashboardItemRecord& r = *records_[j];
        if (!r.requester) {
            VM_RETURN_IF_FAILED((createObject<DashboardItemRequester, DashboardItemRequester>(
                r.requester.put(), this, static_cast<std::uint32_t>(j))));
            r.slot.redrawHost.retain(static_cast<ITileRendererHost*>(r.requester.get()));
            r.loader = loader_;
            if (loader_)
                (void)attachTileRenderer(r.slot.renderer, loader_, r.slot.redrawHost.get());
        }
        Holder<IViewItem2D> item;
        (void)getItem(static_cast<std::uint32_t>(j), item.put());
        r.requester->setItem(item.get());
    }
    return S_OK;
}

HRESULT MapView2D::rebuildItemRecords()
{
    const HRESULT hr = makeRecords(itemCount());
    releaseItemLayers();
    frameImages();
    refreshCurrentItem();
    renewRegistrations();
    invalidateView();
    return hr;
}

void MapView2D::rebuildItems() { (void)rebuildItemRecords(); }

void MapView2D::removeRegistrations()
{
    for (std::int32_t& id : registrations_) {
        if (id >= 0 && ports_)
            ports_->unregisterView(id);
        id = -1;
    }
}

void MapView2D::renewRegistrations()
{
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
    registrations_[0] = std::max(-1, ports_->registerView(windowObject, this, 0));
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
    if (FAILED(source_->getItemPlacement(index, &placement))) {
        *out = s;
        return S_OK;
    }
    *out = composePlacement(placement, s);
    return S_OK;
}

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
        hr = adapter.completeViewState(out);
    }
    Affine2D transform;
    (void)composeItemTransform(defaultTransform(), static_cast<std::uint32_t>(index), &transform);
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
    if (!records_.empty() && (records_[0]->slot.tiledImage || records_[0]->slot.wholeImage))
        setFirstLayout(false);
    invalidateView();
    setCanvasValid(false);
    return S_OK;
}

HRESULT MapView2D::currentItemViewState(ItemViewState* out)
{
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
    if (!r.slot.tiledImage && !r.slot.wholeImage)
        fetchLayers(0, item.get());
    ViewItemAdapter adapter(item.get());
    getItemImageSize(&adapter, r.slot.wholeImage.get(), r.slot.tiledImage.get(), width, height);
    return S_OK;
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
    ViewState2D framed = viewState();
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
    if (cursor >= 0 && cursor < 4)
        hr = environment().readSelectionIds(cursor, &ids);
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
    if (found.get() == current_.get() && index == currentIndex_ && !refreshAfterReactivation_)
        return;
    refreshAfterReactivation_ = false;
    if (Holder<IItemRenderView> render = queryFace<IItemRenderView>(found.get())) {
        if (host_)
            SourceView2D::setRenderViewMask(viewHostOf(host_.get()), render->getRenderFlags());
    } else {
        if (host_)
            viewHostOf(host_.get())->setViewMask(0);
        invalidateView();
    }
    setRenderTargetMode(false);
    Holder<IViewItem2D> old = std::move(current_);
    current_ = std::move(found);
    currentIndex_ = index;
    renewRegistrations();
    switchRibbonContext(old.get(), current_.get());
    if (window())
        window()->invalidate(true);
}

void MapView2D::switchRibbonContext(IViewItem2D* oldItem, IViewItem2D* newItem)
{
    if (!isActive())
        return;
    Holder<IViewCommandHandler> oldHandler = queryFace<IViewCommandHandler>(oldItem);
    Holder<IViewCommandHandler> newHandler = queryFace<IViewCommandHandler>(newItem);
    if (oldHandler && !newHandler) {
        environment().hideContextCategories();
        return;
    }
    if (oldHandler && newHandler && oldHandler->getRibbonContext() == newHandler->getRibbonContext()) {
        (void)newHandler->activate();
        return;
    }
    if (oldHandler)
        environment().hideContextCategories();
    if (newHandler) {
        std::uint32_t context = newHandler->getRibbonContext();
        if (source_)
            (void)source_->adjustRibbonContext(&context);
        environment().showContextCategory(context, true);
        (void)newHandler->activate();
    }
}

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
        refreshAfterReactivation_ = true;
        return;
    }
    if (!source_)
        return;
    refreshCurrentItem();
    Holder<IViewItem2D> base;
    if (SUCCEEDED(getItem(0, base.put())))
        if (Holder<IViewCommandHandler> handler = queryFace<IViewCommandHandler>(base.get()))
            (void)handler->activate();
    showCurrentItemContext(true);
}

void MapView2D::setShown(bool shown)
{
    setForwardPumpTicks(shown);
    if (shown)
        return;
    forgetCanvasSizes();
    releaseItemLayers();
    removeRegistrations();
}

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
                const bool stale = markedHighlighted_ && !containsId(ids, highlightedId_);
                if ((anyIn && !containsId(ids, highlightedId_)) || stale)
                    invalidateView();
            }
        } else if (code == kAppEventSelectionChanged) {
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
            if (change && render && change->renderView == render.get() && host_)
                SourceView2D::setRenderViewMask(viewHostOf(host_.get()), change->renderFlags);
        }
        (void)source_->onSourceAppEvent(host_.get(), code, data);
    }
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
                return true;
            }
        }
    }
    return routeKeyDown(key);
}

bool MapView2D::onCommand(std::uint32_t id, std::int32_t code, void* state, const std::function<bool()>& windowRouting)
{
    if (code != kViewCommandCode && code != kViewCommandUpdateCode)
        return false;
    const bool update = code == kViewCommandUpdateCode;
    auto ownRouting = [&]() {
        if (id == kResetViewCommand) {
            if (update)
                environment().setCommandEnabled(state, true);
            else
                resetView();
            return true;
        }
        if (id == kFrameImagesCommand) {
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
    if (rebuild)
        (void)rebuildItemRecords();
    if (redraw)
        invalidateView();
    return taken;
}

std::int32_t MapView2D::onDrop(std::uint32_t phase, IUnknown* object)
{
    Holder<IViewDropTarget> target = queryFace<IViewDropTarget>(source_.get());
    if (!target)
        return 0;
    DropTargetAdapter adapter(target.get());
    return handleDropRequest(&adapter, phase, object);
}

// --- Requesters ---

void MapView2D::onItemRequestQueued(std::uint32_t kind)
{
    if (kind != kImageKindDeepZoomColour && kind != kImageKindDeepZoomDepth)
        return;
    ++queuedDeepZoom_;
    if (queuedDeepZoom_ == 1 && !busyIndicatorShown())
        startBusyIndicator();
}

void MapView2D::onItemLoaded(std::uint32_t index)
{
    setCanvasValid(false);
    Holder<IViewItem2D> item;
    if (SUCCEEDED(getItem(index, item.put())) && item && record(index))
        fetchLayers(index, item.get());
    invalidateView();
}

void MapView2D::onItemFailed(std::uint32_t index, HRESULT result)
{
    if (result == E_ABORT)
        return;
    setCanvasValid(false);
    if (window())
        window()->invalidate(true);
    setItemState(index, result);
}

void MapView2D::invalidateCanvasWithErase()
{
    setCanvasValid(false);
    if (window())
        window()->invalidate(true);
}

// --- Painting ---

void MapView2D::fetchLayers(std::uint32_t index, IViewItem2D* item)
{
    DashboardItemRecord* r = record(index);
    if (!r || !item)
        return;
    ViewItemAdapter adapter(item);
    IImageRequester* requester = r->requester ? static_cast<IImageRequester*>(r->requester.get()) : nullptr;
    (void)fetchItemLayers(&adapter, requester, index, r->extra, r->slot.tiledImage, r->slot.wholeImage, &r->state);
}

void MapView2D::drawItem(std::uint32_t j, IViewItem2D* item, const std::vector<GUID>* selections)
{
    DashboardItemRecord& r = *records_[j];
    ViewItemAdapter adapter(item);
    if (!FAILED(r.state) && !r.slot.tiledImage) {
        fetchLayers(j, item);
        if (j == 0)
            keepViewCentred(r.slot.tiledImage != nullptr, &adapter);
    } else if (j == 0) {
        keepViewCentred(r.slot.tiledImage != nullptr, &adapter);
    }
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    getItemImageSize(&adapter, r.slot.wholeImage.get(), r.slot.tiledImage.get(), &w, &h);
    const ItemRectF normal = normalisedItemRect(w, h);
    Affine2D local;
    if (FAILED(item->getLocalTransform(&local)))
        local = Affine2D{};
    Affine2D t;
    (void)composeItemTransform(local, j, &t);
    const ViewState2D& s = viewState();
    const ClientRect2D& client = clientRect();
    ItemLayerDrawing drawing;
    drawing.renderer = &r.slot.renderer;
    drawing.layer = r.slot.tiledImage.get();
    drawing.filter = r.slot.filter;
    drawing.fallback = r.slot.wholeImage.get();
    drawing.itemState = r.state;
    drawing.mode = j == 0 ? 0u : kMapOverlayItemMask;
    drawing.busyShown = busyIndicatorShown();
    float quad[6];
    if (isNearIdentityOverRect(t, client.left, client.top, client.right, client.bottom)) {
        drawing.rect = {static_cast<float>(normal.x * s.scale + s.offsetX),
                        static_cast<float>(normal.y * s.scale + s.offsetY), static_cast<float>(normal.width * s.scale),
                        static_cast<float>(normal.height * s.scale)};
    } else {
        const double y = std::hypot(t.a, t.b);
        if (!(y > 0.0) || !std::isfinite(y))
            return;
        quad[0] = static_cast<float>(t.a / y);
        quad[1] = static_cast<float>(t.b / y);
        quad[2] = static_cast<float>(t.c / y);
        quad[3] = static_cast<float>(t.d / y);
        quad[4] = static_cast<float>(t.tx * s.scale + s.offsetX);
        quad[5] = static_cast<float>(t.ty * s.scale + s.offsetY);
        const double k = s.scale * y;
        drawing.rect = {static_cast<float>(normal.x * k), static_cast<float>(normal.y * k),
                        static_cast<float>(normal.width * k), static_cast<float>(normal.height * k)};
        drawing.transform = &quad;
    }
    (void)drawItemLayer(drawing);

    const ViewItemIdentity identity = identityOf(item);
    if (identity.kind != kViewItemObjectIdentity)
        return;
    std::uint32_t marks = 0;
    if (containsId(selections[0], identity.id)) {
        marks = kMapMarkSelected;
        markedSelected_ = true;
    } else if (containsId(selections[1], identity.id)) {
        marks = kMapMarkHighlighted;
        markedHighlighted_ = true;
        highlightedId_ = identity.id;
    } else {
        for (std::int32_t k = 0; k < 4 && marks == 0; ++k)
            if (containsId(selections[2 + k], identity.id))
                marks = mapCursorMark(k);
        markedCursor_ = marks != 0;
    }
    if (marks == 0)
        return;
    ItemViewState state;
    (void)selectDashboardItem(static_cast<std::int32_t>(j), &state);
    const ItemRectF& q = drawing.rect;
    float corners[8] = {q.x, q.y, q.x + q.width, q.y, q.x + q.width, q.y + q.height, q.x, q.y + q.height};
    if (drawing.transform) {
        for (int p = 0; p < 4; ++p) {
            const float x = corners[2 * p];
            const float yy = corners[2 * p + 1];
            corners[2 * p] = quad[0] * x + quad[2] * yy + quad[4];
            corners[2 * p + 1] = quad[1] * x + quad[3] * yy + quad[5];
        }
    }
    environment().drawItemOutline(imageCanvas().buffer(), corners, marks);
}

void MapView2D::buildImageCanvas()
{
    markedSelected_ = false;
    markedHighlighted_ = false;
    markedCursor_ = false;
    // The current selection, the highlight, then the four cursors.
    std::vector<GUID> selections[6];
    if (environment().readSelectionIds(kMapSelectionCurrent, &selections[0]) != S_OK)
        selections[0].clear();
    if (environment().readSelectionIds(kMapSelectionHighlight, &selections[1]) != S_OK)
        selections[1].clear();
    for (std::int32_t k = 0; k < 4; ++k)
        if (environment().readSelectionIds(k, &selections[2 + k]) != S_OK)
            selections[2 + k].clear();
    const ClientRect2D& client = clientRect();
    if (FAILED(imageCanvas().resize(client.width(), client.height())))
        return;
    const std::uint32_t count = std::min<std::uint32_t>(itemCount(), static_cast<std::uint32_t>(records_.size()));
    for (std::uint32_t j = 0; j < count; ++j) {
        Holder<IViewItem2D> item;
        if (FAILED(getItem(j, item.put())) || !item)
            continue;
        drawItem(j, item.get(), selections);
    }
    setCanvasValid(true);
}

void MapView2D::drawOverlays(MapViewPaint& outcome)
{
    ViewOverlayContext context;
    context.text = environment().textPainter();
    context.overlay = overlayCanvas().buffer();
    const std::uint32_t count = std::min<std::uint32_t>(itemCount(), static_cast<std::uint32_t>(records_.size()));
    IUnknown* windowObject = window() ? window()->windowObject() : nullptr;
    for (std::uint32_t j = 0; j < count; ++j) {
        Holder<IViewItem2D> item;
        ItemViewState state;
        if (FAILED(getItem(j, item.put())) || !item ||
            FAILED(selectDashboardItem(static_cast<std::int32_t>(j), &state))) {
            if (j == 0) {
                outcome.showHint = true;
                return;
            }
            continue;
        }
        if (item->getDrawingFlags() & kViewItemDrawsOverlay)
            (void)item->drawOverlay(host_.get(), state, context, clientRect());
        if (j < registrations_.size() && registrations_[j] >= 0 && ports_)
            ports_->drawRegisteredOverlays(registrations_[j], windowObject, context.overlay);
    }
    if (count == 0)
        outcome.showHint = true;
}

MapViewPaint MapView2D::paint()
{
    MapViewPaint outcome;
    const ClientRect2D& client = clientRect();
    if (FAILED(overlayCanvas().resize(client.width(), client.height())))
        return outcome;
    if (!source_) {
        outcome.showHint = true;
        return outcome;
    }
    const std::uint32_t count = std::min<std::uint32_t>(itemCount(), static_cast<std::uint32_t>(records_.size()));
    for (std::uint32_t j = 0; j < count; ++j) {
        Holder<IViewItem2D> item;
        if (FAILED(getItem(j, item.put())) || !item || (item->getDrawingFlags() & kViewItemDrawsGdi) == 0)
            continue;
        if (!outcome.gdiDrawn && FAILED(gdiCanvas_.resize(client.width(), client.height())))
            break;
        outcome.gdiDrawn = true;
        (void)item->drawGdi(host_.get(), gdiCanvas_.buffer(), client);
    }
    if (!canvasValid())
        buildImageCanvas();
    for (std::uint32_t j = 0; j < count; ++j) {
        const DashboardItemRecord& r = *records_[j];
        if (!r.slot.tiledImage && !r.slot.wholeImage && FAILED(r.state) && !busyIndicatorShown())
            outcome.showFailedText = true;
    }
    drawOverlays(outcome);
    return outcome;
}

} // namespace vm
