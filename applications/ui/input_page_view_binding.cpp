/*
 * Passes calls in both directions between an image view's item and the page behind it. Requests
 * from the item go to the page, and without a page they answer a failure or a neutral value.
 * Requests from the page go to the view or to callbacks set on the binding. Drawing wraps the
 * overlay buffer in a canvas for the length of one call, and ribbon commands get through only when
 * the page is an InputImagePage. makeInputImageItem creates the page from a view context and ties
 * the lifetimes of binding and item together.
 */
#include "applications/ui/input_page_view_binding.h"

#include <utility>

namespace vm {

InputPageViewBinding::InputPageViewBinding(IImageViewContent* page, ImageView2D* view, CaptionPainter captionPainter)
    : page_(page), view_(view), captionPainter_(std::move(captionPainter))
{
}

std::shared_ptr<InputImageItem> InputPageViewBinding::makeItem(IUnknown* object)
{
    return std::make_shared<InputImageItem>(this, object);
}

HRESULT InputPageViewBinding::onAppEvent(std::uint32_t code, void* data)
{
    return page_ ? page_->onAppEvent(this, code, data) : E_FAIL;
}

std::uint32_t InputPageViewBinding::key()
{
    // The page fills words 2 and 3; word 2 is the item's identity (0 for an
    // input photograph).
    std::uint32_t words[4] = {};
    // A missing page or a failed call also gives 0, the same identity as an input photograph.
    if (!page_ || FAILED(page_->key(words)))
        return 0;
    return words[2];
}

HRESULT InputPageViewBinding::requestBitmap(IImageRequester* requester, std::uint32_t /*cookie*/, ILoaderImage** out)
{
    // The page names its requests by input index itself.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return page_ ? page_->requestBitmap(out, requester) : E_FAIL;
}

HRESULT InputPageViewBinding::getLayerSource(IImageRequester* requester, std::uint32_t /*cookie*/, ITiledImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Cleared before the call, so that layerFilter() cannot return the previous layer's filter
    // when the page fails or sets none.
    filter_ = nullptr;
    return page_ ? page_->getLayerSource(out, requester, &filter_) : E_FAIL;
}

HRESULT InputPageViewBinding::imageSize(std::uint32_t* width, std::uint32_t* height)
{
    return page_ ? page_->imageSize(width, height) : E_FAIL;
}

HRESULT InputPageViewBinding::drawCaption(const ItemViewState& /*state*/, PixelBuffer overlay)
{
    if (!page_)
        return E_FAIL;
    // No painter or an empty overlay is not an error: S_FALSE says that no caption was drawn.
    if (!captionPainter_ || !overlay.pixels || overlay.width <= 0 || overlay.height <= 0)
        return S_FALSE;
    const CaptionRect rect{0, 0, overlay.width, overlay.height};
    // The lambda refers to locals of this call, so the painter has to run it before returning and
    // must not keep it.
    return captionPainter_(overlay, [&](CaptionCanvas& canvas) { return page_->drawCaption(canvas, rect); });
}

Affine2D InputPageViewBinding::viewTransform()
{
    // The identity transform, with the translation in the last two places. It remains in force
    // when there is no page or the page writes nothing.
    double m[6] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    if (page_)
        page_->viewTransform(m);
    return Affine2D{m[0], m[1], m[2], m[3], m[4], m[5]};
}

HRESULT InputPageViewBinding::onKey(std::uint32_t key, std::uint32_t /*repeat*/, std::uint32_t flags,
                                    std::int32_t cursor, bool* handled)
{
    // Cleared first, so the caller reads false even when there is no page to ask.
    if (handled)
        *handled = false;
    return page_ ? page_->onKey(key, flags, cursor, handled) : E_FAIL;
}

HRESULT InputPageViewBinding::attach(IUnknown* object) { return page_ ? page_->attach(object) : E_FAIL; }

HRESULT InputPageViewBinding::viewObject(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!page_)
        return E_FAIL;
    Holder<IViewContext> context;
    VM_RETURN_IF_FAILED(page_->createViewContext(context.put()));
    // A success without a context is turned into a failure, so S_OK here means that out holds an
    // object.
    if (!context)
        return E_FAIL;
    *out = context.detach();
    return S_OK;
}

// Gives null both for a missing page and for a page of another class. A MeasurementImagePage
// passes, since it derives from InputImagePage.
InputImagePage* InputPageViewBinding::inputPage() const { return dynamic_cast<InputImagePage*>(page_.get()); }

namespace {

// The page's overlay drawing into the view's overlay canvas.
class OverlayPainter final : public PageOverlayCanvas {
public:
    // Keeps a reference to the state, not a copy, so the painter must not outlive the draw call
    // that makes it.
    OverlayPainter(const ItemViewState& state, PixelBuffer overlay) : state_(state), overlay_(overlay) {}
    void drawSegments(const float* ends, const float* starts, std::size_t count,
                      const std::uint32_t (&colours)[2]) override
    {
        drawOverlaySegments(overlay_, ends, starts, count, colours, state_);
    }
    void drawPoints(const float* points, std::size_t count, std::uint32_t colour) override
    {
        // The marker area is the whole overlay, from (0, 0) to its width and height.
        drawOverlayMarkers(overlay_, points, count, ClientRect2D{0, 0, overlay_.width, overlay_.height}, colour,
                           state_);
    }

private:
    const ItemViewState& state_;
    PixelBuffer overlay_;
};

} // namespace

HRESULT InputPageViewBinding::drawPageOverlays(const ItemViewState& state, PixelBuffer overlay)
{
    if (!page_ || !overlay.pixels || overlay.width <= 0 || overlay.height <= 0)
        return S_FALSE;
    OverlayPainter painter(state, overlay);
    // The page receives the painter as an untyped context and casts it back to PageOverlayCanvas,
    // so nothing else may be passed here.
    return page_->drawOverlays(this, &painter);
}

std::uint32_t InputPageViewBinding::ribbonContext()
{
    InputImagePage* page = inputPage();
    return page ? page->ribbonContext() : kRibbonContext2D;
}

bool InputPageViewBinding::onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw)
{
    InputImagePage* page = inputPage();
    if (!page)
        return false;
    std::int32_t value = 0;
    // The slider and the rotation box act on their value only.
    if (id == ImagePageCommand::TrackLength || id == ImagePageCommand::Rotation) {
        // When no value can be had the command counts as unhandled. Going on with the initial 0
        // would turn the picture back to rotation 0 or set the track length to 0.
        if (!ribbonPorts_.commandValue || !ribbonPorts_.commandValue(id, &value))
            return false;
    }
    // Both must start as false, because onRibbonCommand only ever sets them to true.
    bool redrawAll = false;
    bool changed = false;
    if (!page->onRibbonCommand(id, value, &redrawAll, &changed))
        return false;
    // The page's "redraw all" becomes a rebuild of the view, and its "changed" a plain redraw.
    if (rebuild)
        *rebuild = redrawAll;
    if (redraw)
        *redraw = changed;
    return true;
}

bool InputPageViewBinding::onUpdateViewCommand(std::uint32_t id, void* state)
{
    InputImagePage* page = inputPage();
    InputImagePage::CommandState answer;
    if (!page || !page->updateCommandState(id, &answer))
        return false;
    // The command counts as known even without a port; only the state is then not passed on.
    if (ribbonPorts_.setCommandState)
        ribbonPorts_.setCommandState(state, answer.checked, answer.enabled);
    return true;
}

bool InputPageViewBinding::cursorInImage(double* x, double* y)
{
    double cx = 0.0;
    double cy = 0.0;
    ItemViewState state;
    // x and y are written only when the cursor and the view's navigation state are both available.
    if (!x || !y || !cursor_ || !view_ || !cursor_(&cx, &cy) || FAILED(view_->getNavigationState(&state)))
        return false;
    // The inverse of the view's transform takes client pixels to image coordinates. The result may
    // lie outside the picture; placeMeasurement clamps it.
    applyAffine(state.inverse, cx, cy, x, y);
    return true;
}

// A view is optional throughout the binding; -1 sends the page down its path for views without a
// slot.
std::int32_t InputPageViewBinding::editorSlot() { return view_ ? view_->paneCursorIndex() : -1; }

void InputPageViewBinding::showViewContext(IViewContext* context)
{
    if (!view_)
        return;
    // The view keeps this binding's item alive while its event runs.
    if (ClientPane* pane = view_->pane())
        (void)pane->setContextViewSource(context, false);
    else
        (void)view_->setSource(context, false);
}

void InputPageViewBinding::refitPicture()
{
    if (!view_)
        return;
    // A new quarter turn is a new base transform; the fit follows it.
    view_->rebuildItems();
    view_->resetView();
}

void InputPageViewBinding::redraw()
{
    if (view_)
        view_->invalidateView();
}

bool InputPageViewBinding::isCurrentView()
{
    // A query that was set replaces the view's own active state entirely; the two are not
    // combined.
    if (currentView_)
        return currentView_();
    return view_ && view_->isActive();
}

void InputPageViewBinding::updateRibbonControls()
{
    if (ribbonUpdater_)
        ribbonUpdater_();
}

namespace {

// The item with the binding its page answers through; the item goes first.
struct BoundInputItem {
    // The item keeps a pointer to the binding inside this object, so the object must stay where it
    // was built. Members are constructed in declaration order, so the binding is ready when it
    // makes the item, and they are destroyed in reverse.
    BoundInputItem(IImageViewContent* page, ImageView2D* view, CaptionPainter captionPainter, IUnknown* object)
        : binding(page, view, std::move(captionPainter)), item(binding.makeItem(object))
    {
    }
    InputPageViewBinding binding;
    std::shared_ptr<InputImageItem> item;
};

} // namespace

std::shared_ptr<ImageViewItem> makeInputImageItem(ImageView2D& view, IUnknown* object, CaptionPainter captionPainter,
                                                  const std::function<void(InputPageViewBinding&)>& configure)
{
    Holder<IViewContext> context;
    if (!object || FAILED(Holder<IUnknown>(object).queryTo(context)) || !context)
        return nullptr;
    Holder<IPanelContent> panel;
    Holder<IImageViewContent> page;
    // A panel that is not an image page gives null here, which tells the caller that the object
    // needs another kind of item.
    if (FAILED(context->createPanel(panel.put())) || !panel || FAILED(panel.queryTo(page)) || !page)
        return nullptr;
    auto bound = std::make_shared<BoundInputItem>(page.get(), &view, std::move(captionPainter), object);
    // Runs before the item is returned, so the queries and ports are in place before the view can
    // call through it.
    if (configure)
        configure(bound->binding);
    // The returned pointer addresses the item but shares ownership of the whole pair. Returning
    // bound->item itself would destroy the binding at the end of this function and leave the item
    // with a dangling source.
    return std::shared_ptr<ImageViewItem>(bound, bound->item.get());
}

} // namespace vm
