// The 2-D image view: the source view that shows one flat content item at
// a time in a pane (typically an input photograph with its overlays). On
// top of the source view it keeps the item, the item's image layer,
// fallback image and extra object, the item state, the redraw host the
// image loader reports to, and the interaction host through which the 2-D
// tools reach the view. Beside the view class: the two overlay drawing
// routines items use, and the item over an input's image page.
//
// Only the logic lives here; the Qt widget hands it its client rectangle
// and events and paints what `paint` leaves in the two canvases (and the
// "Failed to load image" text when the outcome asks for it).
//
// Threads: the user-interface thread, except the redraw host's
// obsolescence question, which reaches the item from the loader's workers.
#pragma once

#include "applications/ui/source_view_2d.h"
#include "applications/ui/view_hosts_2d.h"
#include "applications/ui/views2d/view_item_storage.h"
#include "applications/ui/views2d/view_text_record.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vm {

class ImageView2D;
struct IComboItems;

// The image rotation box of the "2D" ribbon context ("Rotation").
inline constexpr std::uint32_t kImageRotationCommand = 33420;
// Empties the box and adds "Normal", "Left", "Upside down" and "Right" in
// that order (the orientation is the item index), each translated when a
// translation exists and decorated in translator mode.
void fillRotationCombo(IComboItems& box);

// The background of the view and the colour of its failure text.
inline constexpr std::uint32_t kImageViewBackground = 0x202020u;
inline constexpr std::uint32_t kImageViewFailureTextColour = 0x404040u;
// Application events the view answers beyond the source view's: the
// render scene's "reconstruction" node changed, and a content that renders
// itself announces new render flags (data: a RenderViewChange).
inline constexpr std::uint32_t kAppEventRenderTargetChanged = 0x5300;
inline constexpr std::uint32_t kAppEventRenderViewChanged = 0x5301;
// A view that became active announces its record (data: the view's
// ItemViewState, valid for the broadcast only).
inline constexpr std::uint32_t kAppEventViewActivated = 0x5210;
struct RenderViewChange {
    std::uint32_t renderFlags = 0;
    // The announcing content's render interface (borrowed).
    IItemRenderView* renderView = nullptr;
};

// The keys the view answers itself.
inline constexpr std::uint32_t kImageViewFrameKey = 'F';
inline constexpr std::uint32_t kImageViewResetKey = 'R';

// What the image view asks of its content item beyond the source view's
// questions.
class ImageViewItem : public SourceViewItem {
public:
    virtual ~ImageViewItem() = default;
    // Whether a pending tile request is no longer needed (loader workers).
    virtual bool isRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y) = 0;
    // Takes over a newly shown object; a failure means it cannot show it.
    virtual HRESULT takeOverObject(IUnknown* object) = 0;
    // The object the item shows, for the pane (one reference).
    virtual HRESULT getViewObject(IUnknown** out) = 0;
    // Whether there is anything to show (a failure: the pane's hint).
    virtual HRESULT drawContent(const ClientRect2D& client) = 0;
    // Draws the item's overlay into the overlay canvas.
    virtual HRESULT drawOverlay(ImageView2D& view, const ItemViewState& state, PixelBuffer overlay) = 0;
    virtual void onItemAppEvent(ImageView2D& view, std::uint32_t code, void* data) = 0;
    // A key with the pane's cursor slot; `handled` when the item took it.
    virtual HRESULT onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags, std::int32_t cursor,
                          bool* handled) = 0;
    // The item's own turn of its picture.
    virtual HRESULT getLocalTransform(Affine2D* out) = 0;
    // The item's command handler and drop target, when it has them.
    virtual ViewCommandHandler* commandHandler() { return nullptr; }
    virtual ViewDropTarget* dropTarget() { return nullptr; }
    // The filter the last fetched layer is drawn through (the item's), or
    // null.
    virtual TileFilter* layerFilter() { return nullptr; }
    // A new item takes over from the one it replaces (its state, say)
    // before the view shows it; the previous item may be null.
    virtual void takeOverFrom(ImageViewItem* previous) { (void)previous; }
    // The render interface of an item that renders itself through the 3-D
    // renderer (borrowed; the item's), or null: the view then paints the
    // item's picture alone.
    virtual IItemRenderView* renderView() { return nullptr; }
};

// The application's registry of shown image views, as the view uses it.
class ImageViewPorts {
public:
    // The registration's id, or a negative value when it failed.
    virtual std::int32_t registerView(IUnknown* window, NavigationTarget2D* navigation, std::int32_t index) = 0;
    virtual void unregisterView(std::int32_t id) = 0;
    // Repaints the registered views that adjoin the one with the id.
    virtual void repaintAdjoining(std::int32_t id) = 0;
    // Draws the overlays registered for the id into the overlay canvas.
    virtual void drawRegisteredOverlays(std::int32_t id, IUnknown* window, PixelBuffer overlay) = 0;

protected:
    ~ImageViewPorts() = default;
};

// What one paint left for the widget.
struct ImageViewPaint {
    // No item, or the item has nothing to show: the pane's hint text.
    bool showHint = false;
    // Centre "Failed to load image" in the client area.
    bool showFailedText = false;
    // The image's drawing rectangle in client pixels.
    ItemRectF rect;
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    // The item renders itself: with a target the widget paints into the
    // target's surface and lets it draw the scene over that; without one
    // it adds the renderer-failure text.
    bool throughTarget = false;
    bool showRendererFailedText = false;
};

// Segment i runs from starts[i] to ends[i] (pairs of item coordinates),
// mapped by the record's view matrix and drawn into the overlay with the
// colour pair as its dash pattern. Coordinates that map to NaN or beyond
// the pixel range are held to it before they become pixels, so the line
// clipping decides.
void drawOverlaySegments(PixelBuffer overlay, const float* ends, const float* starts, std::size_t count,
                         const std::uint32_t (&colours)[2], const ItemViewState& state);
// A ring marker (white centre) at each point (pairs of item coordinates)
// whose mapped pixel lies at least 2 pixels inside the bounds; the bounds'
// width is the overlay's row length. Points mapped to NaN or far outside
// are skipped.
void drawOverlayMarkers(PixelBuffer overlay, const float* points, std::size_t count, const ClientRect2D& bounds,
                        std::uint32_t colour, const ItemViewState& state);

class ImageView2D final : public SourceView2D, public ImageHostedView, public ImageRequestingView {
public:
    ImageView2D();
    ~ImageView2D() override;

    // Before the window exists: makes the redraw host and binds the item's
    // renderer to the loader with it (either failure refuses the window).
    HRESULT prepareWindow(IViewImageLoader* loader);
    // The window exists: makes the interaction host, takes the 2-D
    // dispatcher; the item state becomes 1.
    HRESULT onCreate(SourceViewWindow* window, ClientInputDispatcher* dispatcher);
    // The window goes: every pointer back to the view is cleared first, so
    // a late loader notification does nothing; the render target goes too.
    void onDestroy();
    // After onCreate: the render target the window made on the GL device
    // (null: none could be made). A failed attachment lets the target go,
    // and the view keeps running without one. With an item, the item's
    // render target is set up and its render flags become the view mask.
    HRESULT attachRenderer(render_gl::IWindowRenderTarget* target);
    void detachRenderer() { detachViewRenderer(host_.get()); }
    // The view mask of the host and the target's flags, then a redraw.
    void setRenderViewMask(std::uint32_t mask) { SourceView2D::setRenderViewMask(host_.get(), mask); }
    // Whether the shown item renders itself through the renderer.
    bool rendersThroughRenderer() const { return itemRenderView() != nullptr; }
    // setupItemRenderTarget for the shown item.
    HRESULT setupItemRenderTarget();

    // The item the view shows (shared with whoever made it).
    void setContentItem(std::shared_ptr<ImageViewItem> item);
    ImageViewItem* contentItem() const { return item_.get(); }
    // Shows an object through the item; `viewItemFactory` makes a new item
    // when there is none. E_INVALIDARG without an object or when
    // `showsFlatContent` is false; the view then has no item.
    HRESULT setViewObject(IUnknown* object, bool showsFlatContent,
                          const std::function<std::shared_ptr<ImageViewItem>(IUnknown*)>& viewItemFactory);
    HRESULT getViewObject(IUnknown** out);
    // The pane's source: a view context that offers a panel (capability
    // bit 1) is shown through the item factory; anything else drops the
    // item (E_INVALIDARG).
    void setItemFactory(std::function<std::shared_ptr<ImageViewItem>(IUnknown*)> factory)
    {
        itemFactory_ = std::move(factory);
    }
    HRESULT setSource(IUnknown* object, bool explicitChoice) override;
    HRESULT getSource(IUnknown** out) override { return getViewObject(out); }

    void releaseItemLayers() override;
    void rebuildItems() override;
    bool invalidateView() override;
    void onAppEvent(std::uint32_t code, void* data) override;
    void setActive(bool active) override;

    // Shows or hides the view: registration with the registry (null: none).
    HRESULT setShown(bool shown, ImageViewPorts* ports);
    std::int32_t registrationId() const { return registrationId_; }

    void resetDefaultTransform();
    HRESULT loadItemLayers();
    // The reset command: fit the item, recompute, redraw.
    void resetView();
    // A key down: true when the view (or a tool) consumed it.
    bool onKeyDown(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags);
    // Routes a command (code 0) or update request (code -1) to the item's
    // handler, then the window's own routing.
    bool onCommand(std::uint32_t id, std::int32_t code, void* state, const std::function<bool()>& windowRouting);
    std::int32_t onDrop(std::uint32_t phase, IUnknown* object);

    // Draws the image and overlay canvases for the client rectangle.
    ImageViewPaint paint();

    // Draws the application's image-view tools over the overlay, after the
    // item's overlay and the registry's.
    void setToolPainter(std::function<void(const ItemViewState&, PixelBuffer overlay)> painter)
    {
        toolPainter_ = std::move(painter);
    }
    // Makes the window's text painter over one paint's overlay canvas
    // (null: the overlays draw no text).
    void setOverlayTextPainterFactory(std::function<std::unique_ptr<ViewTextPainter>(PixelBuffer overlay)> factory)
    {
        overlayTextFactory_ = std::move(factory);
    }
    // While the overlays are drawn: the one painter through which the item,
    // the registered overlays and the tools draw their texts, so that each
    // text is recorded for the view; null outside that or without a
    // factory.
    ViewTextPainter* overlayTextPainter() const { return overlayText_; }
    // The texts the overlays drew in the last paint, in drawing order.
    const std::vector<DrawnViewText>& drawnOverlayTexts() const { return drawnTexts_; }
    // Posts the framing task for the navigation target ("F").
    void setFramingPoster(std::function<void(NavigationTarget2D*)> poster) { framingPoster_ = std::move(poster); }
    // Announces the active view's record to the application.
    void setActiveBroadcaster(std::function<void(const ItemViewState&)> broadcaster)
    {
        activeBroadcaster_ = std::move(broadcaster);
    }

    HRESULT getNavigationState(ItemViewState* out) override;
    HRESULT setNavigationState(const ViewState2D& state, const Affine2D& base) override;
    // Whether the control-point suggestion cursor shows: the view has a
    // record of an item whose identity word is 0, and the suggestion mode
    // is on and not suspended.
    bool showsSuggestionCursor(bool suggestionModeOn, bool suggestionSuspended);

    // ImageHostedView
    NavigationTarget2D* navigationTarget() override { return this; }
    HRESULT hostedImageSize(std::uint32_t* width, std::uint32_t* height) override;
    // The render interface of an item that renders itself, else none.
    HRESULT hostedItem(IUnknown** item) override;
    IViewCamera* hostedCamera() override { return viewCamera(); }

    // ImageRequestingView
    void redrawImage(bool erase) override;
    bool busyIndicatorShown() const override { return ClientWindow::busyIndicatorShown(); }
    void startBusyIndicator() override { ClientWindow::startBusyIndicator(); }
    void reloadItemLayers() override { loadItemLayers(); }
    void setItemLoadFailed(HRESULT result) override;
    bool isItemRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y) override;

    HRESULT itemState() const { return itemState_; }
    // The pyramid level the renderer chose at the last paint.
    std::int32_t paintedLevel() const { return slot_.renderer.currentLevel; }
    ITiledImage* layer() const { return slot_.tiledImage.get(); }
    TileFilter* layerFilter() const { return slot_.filter; }
    ILoaderImage* fallback() const { return slot_.wholeImage.get(); }
    IUnknown* extraObject() const { return extra_.get(); }
    ITileRendererHost* redrawHost() const { return slot_.redrawHost.get(); }
    IViewHost* interactionHost() const { return host_.get(); }
    IImageRequester* requester() const;

protected:
    void onClientResized() override;

private:
    IItemRenderView* itemRenderView() const { return item_ ? item_->renderView() : nullptr; }
    bool hasLayerOrFallback() const { return layer() || fallback(); }
    void drawImage(ImageViewPaint& outcome);
    void drawImageCanvas(const ItemRectF& rect);
    void drawOverlayCanvas();

    std::shared_ptr<ImageViewItem> item_;
    std::int32_t registrationId_ = -1;
    ImageViewPorts* ports_ = nullptr;
    ItemSlot slot_;
    Holder<IUnknown> extra_;
    HRESULT itemState_ = kItemLayersWanted;
    Holder<IViewHost> host_;
    std::function<void(NavigationTarget2D*)> framingPoster_;
    std::function<void(const ItemViewState&)> activeBroadcaster_;
    std::function<std::shared_ptr<ImageViewItem>(IUnknown*)> itemFactory_;
    std::function<void(const ItemViewState&, PixelBuffer)> toolPainter_;
    std::function<std::unique_ptr<ViewTextPainter>(PixelBuffer)> overlayTextFactory_;
    ViewTextPainter* overlayText_ = nullptr;
    std::vector<DrawnViewText> drawnTexts_;
};

// What an input's image page gives the view: its key, its two images
// (the deep-zoom colour layer and the thumbnail), the picture's size and
// turn, its caption and its keys.
class InputImageSource {
public:
    virtual std::uint32_t key() = 0;
    // The thumbnail (loader kind 1) shown until the layer arrives.
    virtual HRESULT requestBitmap(IImageRequester* requester, std::uint32_t cookie, ILoaderImage** out) = 0;
    // The deep-zoom colour layer (loader kind 2).
    virtual HRESULT getLayerSource(IImageRequester* requester, std::uint32_t cookie, ITiledImage** out) = 0;
    virtual HRESULT imageSize(std::uint32_t* width, std::uint32_t* height) = 0;
    virtual HRESULT drawCaption(const ItemViewState& state, PixelBuffer overlay) = 0;
    virtual Affine2D viewTransform() = 0;
    virtual HRESULT onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags, std::int32_t cursor,
                          bool* handled) = 0;
    // The filter of the layer last handed out, or null.
    virtual TileFilter* layerFilter() { return nullptr; }
    // The points and lines drawn over the picture, under the caption
    // (S_FALSE: none).
    virtual HRESULT drawPageOverlays(const ItemViewState& state, PixelBuffer overlay)
    {
        (void)state, (void)overlay;
        return S_FALSE;
    }
    // What takes the view's commands, or null.
    virtual ViewCommandHandler* pageCommandHandler() { return nullptr; }
    // An application event the view passed on to its item.
    virtual HRESULT onAppEvent(std::uint32_t code, void* data)
    {
        (void)code, (void)data;
        return S_FALSE;
    }
    // Takes over a newly shown object (E_NOTIMPL: the item only keeps it).
    virtual HRESULT attach(IUnknown* object)
    {
        (void)object;
        return E_NOTIMPL;
    }
    // What is shown now, for the pane (E_NOTIMPL: the object kept).
    virtual HRESULT viewObject(IUnknown** out)
    {
        (void)out;
        return E_NOTIMPL;
    }

protected:
    ~InputImageSource() = default;
};

// The content item of an input photograph: the view's questions answered
// by the input's page (borrowed; it outlives the item).
class InputImageItem final : public ImageViewItem {
public:
    explicit InputImageItem(InputImageSource* page, IUnknown* object = nullptr) : page_(page), object_(object) {}

    HRESULT completeViewState(ItemViewState* state) override;
    HRESULT getFallbackImage(IImageRequester* requester, std::uint32_t cookie, ILoaderImage** out) override;
    HRESULT getImageLayer(IImageRequester* requester, std::uint32_t cookie, IUnknown** extra,
                          ITiledImage** layer) override;
    HRESULT getItemSize(std::uint32_t* width, std::uint32_t* height) override;
    HRESULT fitToWindow(std::int32_t, std::int32_t, ViewState2D*) override { return E_NOTIMPL; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    HRESULT takeOverObject(IUnknown* object) override;
    HRESULT getViewObject(IUnknown** out) override;
    HRESULT drawContent(const ClientRect2D&) override { return page_ ? S_OK : E_FAIL; }
    HRESULT drawOverlay(ImageView2D& view, const ItemViewState& state, PixelBuffer overlay) override;
    void onItemAppEvent(ImageView2D&, std::uint32_t code, void* data) override
    {
        if (page_)
            (void)page_->onAppEvent(code, data);
    }
    HRESULT onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags, std::int32_t cursor,
                  bool* handled) override;
    HRESULT getLocalTransform(Affine2D* out) override;
    TileFilter* layerFilter() override { return page_ ? page_->layerFilter() : nullptr; }
    ViewCommandHandler* commandHandler() override { return page_ ? page_->pageCommandHandler() : nullptr; }
    InputImageSource* source() const { return page_; }

private:
    InputImageSource* page_ = nullptr;
    Holder<IUnknown> object_;
};

} // namespace vm
