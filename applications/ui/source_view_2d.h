// The common base of the client windows that show flat items in a pane
// (the 2-D image view and the map view): one view transform with its view
// matrices, the navigation target through which tools and framing tasks
// read and set it, the two pixel canvases (image and overlay) the view
// composes onto its window, the fit and centring rules that run when the
// window or the item changes, and the drawing of an item's image layer
// into the image canvas.
//
// Beneath it lies what every rendered view has: the window render target
// the view draws through when its item renders itself through the 3-D
// renderer, and the view camera that target draws with (made on the first
// attachment and kept for the view's life). Without a target such an item
// shows the renderer-failure text instead.
//
// Only the logic lives here; the Qt widget that shows the view hands it
// its client rectangle and paints the canvases. The derived views supply
// the two operations on their items (release the layers, rebuild).
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/app/members/image_view_navigator.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/view_host.h"
#include "applications/ui/client_window.h"
#include "applications/ui/views2d/source_view_state.h"
#include "applications/ui/views2d/tiled_image.h"
#include "applications/ui/views2d/tiled_image_renderer.h"

#include <cstdint>
#include <functional>

namespace vm {

// Application events the source views answer themselves.
inline constexpr std::uint32_t kAppEventSourceViewRelayout = 0x5080;
inline constexpr std::uint32_t kAppEventSourceViewErase = 0x5202;
// The command that resets the zoom and position ("Reset View").
inline constexpr std::uint32_t kResetViewCommand = 32771;
// The size assumed for an item that cannot tell its own.
inline constexpr std::uint32_t kUnknownItemSide = 10;

// What the source view asks of the item it shows.
class SourceViewItem {
public:
    // Completes the record the view filled (identity, placement, kind).
    virtual HRESULT completeViewState(ItemViewState* state) = 0;
    // A whole image to show while the layer is missing.
    virtual HRESULT getFallbackImage(IImageRequester* requester, std::uint32_t cookie, ILoaderImage** out) = 0;
    // The tiled image layer and, with it, an extra object of the item.
    virtual HRESULT getImageLayer(IImageRequester* requester, std::uint32_t cookie, IUnknown** extra,
                                  ITiledImage** layer) = 0;
    // Its size in pixels.
    virtual HRESULT getItemSize(std::uint32_t* width, std::uint32_t* height) = 0;
    // Writes the state that fits the item into a window of the size;
    // E_NOTIMPL declines, and the view's own fit rule runs.
    virtual HRESULT fitToWindow(std::int32_t width, std::int32_t height, ViewState2D* state) = 0;

protected:
    ~SourceViewItem() = default;
};

// The window the Qt form gives the view.
class SourceViewWindow {
public:
    // The window object handed to tools and items (borrowed).
    virtual IUnknown* windowObject() = 0;
    // Schedules a repaint of the client area, erasing first when asked.
    virtual void invalidate(bool erase) = 0;
    // Paints at once.
    virtual void repaintNow() = 0;
    // The render target asks for a new frame.
    virtual bool renderTargetOutOfDate() = 0;

protected:
    ~SourceViewWindow() = default;
};

// What `drawItemLayer` draws: the layer, or without one the fallback
// image, the busy placeholder or the failed outline.
struct ItemLayerDrawing {
    TiledImageRenderer* renderer = nullptr;
    ITiledImage* layer = nullptr;
    TileFilter* filter = nullptr;
    ILoaderImage* fallback = nullptr;
    HRESULT itemState = S_OK;
    // The drawing transform (toDrawingTransform), or null for an
    // untransformed item.
    const float (*transform)[6] = nullptr;
    ItemRectF rect;
    std::uint32_t mode = 0;
    bool busyShown = false;
};

// The renderer-failure text (string 108) and its colour (160, 64, 64),
// drawn left-aligned from (8, 8) to 50 pixels short of the right edge.
inline constexpr std::uint32_t kRendererFailedString = 108;
inline constexpr std::uint32_t kRendererFailedTextColour = 0xA04040u;
inline constexpr std::int32_t kRendererFailedTextInset = 8;
inline constexpr std::int32_t kRendererFailedTextRightGap = 50;
std::u16string rendererFailedText();

// The "2D" ribbon context, for items whose command handler names none.
inline constexpr std::uint32_t kRibbonContext2D = 33020;
// The phases of a drop request after the two questions (entering and
// leaving the view).
inline constexpr std::uint32_t kDropPhaseQuery = 0;
inline constexpr std::uint32_t kDropPhaseDrop = 1;
inline constexpr std::uint32_t kDropPhaseEntered = 2;
inline constexpr std::uint32_t kDropPhaseLeft = 3;
// Window command codes: a command, and the request to update its state.
inline constexpr std::int32_t kViewCommandCode = 0;
inline constexpr std::int32_t kViewCommandUpdateCode = -1;

// What an item's command handler offers the view.
class ViewCommandHandler {
public:
    // The item's ribbon context.
    virtual std::uint32_t ribbonContext() = 0;
    // True when the handler took the command; it may ask the view to
    // rebuild its items and to redraw.
    virtual bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) = 0;
    // True when the handler updated the command's state in `state` (the
    // window's command-state object, borrowed).
    virtual bool onUpdateViewCommand(std::uint32_t id, void* state) = 0;

protected:
    ~ViewCommandHandler() = default;
};

// The drop operations of an item: whether it takes the object (its answer
// is the view's), and the drop itself (0 is success).
class ViewDropTarget {
public:
    virtual std::int32_t canDrop(IUnknown* object) = 0;
    virtual std::int32_t drop(IUnknown* object) = 0;

protected:
    ~ViewDropTarget() = default;
};

// The handler's ribbon context, or the "2D" context without a handler.
std::uint32_t getRibbonContextOf(ViewCommandHandler* handler);
// Phase 0 is the target's answer, phase 1 is 1 when the drop succeeded,
// phases 2 and 3 are 1, other phases 0; 0 without an object or a target.
std::int32_t handleDropRequest(ViewDropTarget* target, std::uint32_t phase, IUnknown* object);
// A command (code 0) goes to the handler first, an update request (code
// -1) likewise; when the handler does not take it, or there is none, the
// window's own routing runs (its answer). Other codes answer false.
bool routeViewCommand(ViewCommandHandler* handler, std::uint32_t id, std::int32_t code, void* state, bool* rebuild,
                      bool* redraw, const std::function<bool()>& windowRouting);

// The state word of an item whose layers are still wanted, and once they
// are present (a failing result once a load failed).
inline constexpr HRESULT kItemLayersWanted = 1;
inline constexpr HRESULT kItemLayersPresent = S_OK;

class SourceView2D : public ClientWindow, public NavigationTarget2D {
public:
    SourceView2D() = default;
    ~SourceView2D() override = default;

    std::uint32_t companionViewType(std::uint32_t dimensionClass) const override;
    std::uint32_t defaultCompanionViewType() const override { return 9; }
    void onAppEvent(std::uint32_t code, void* data) override;

    // Releases every layer of the items the view shows.
    virtual void releaseItemLayers() = 0;
    // Makes the items anew from what the view shows.
    virtual void rebuildItems() = 0;
    // Invalidates the client area without erasing; false without a window.
    virtual bool invalidateView();

    // The window (borrowed; null before creation and after destruction).
    void setWindow(SourceViewWindow* window) { window_ = window; }
    SourceViewWindow* window() const { return window_; }
    // The client rectangle changed: the image canvas must be redrawn.
    void setClientRect(const ClientRect2D& rect);
    const ClientRect2D& clientRect() const { return client_; }

    // Copies the state and the base transform and recomputes the view
    // matrices.
    HRESULT setNavigationState(const ViewState2D& state, const Affine2D& base) override;
    // The derived views' form: also ends the first layout when something
    // can be shown, marks the canvas invalid and invalidates the view.
    void applyNavigationState(const ViewState2D& state, const Affine2D& base, bool hasLayerOrFallback);

    // Zeroes the record, keeps the view centred, fills in the view's part
    // and lets the item complete it (its result). Without an item the
    // identity is kNoItemIdentity and the result S_FALSE.
    HRESULT fillItemViewState(bool hasLayer, SourceViewItem* item, ItemViewState* out);
    // Fits the item into the client area, offsets 0; keepViewCentred then
    // moves them to the client centre. The scale stays at least
    // kMinimumViewScale, also for a window of no size. Both recompute the
    // view matrices.
    void resetViewToItem(SourceViewItem* item);
    // While the first layout lasts the item is fitted anew (the layout ends
    // once the layer exists); then a moved client centre moves the offsets
    // by the same amount.
    void keepViewCentred(bool hasLayer, SourceViewItem* item);
    // Asks the item for its layer (the state becomes 0 and the busy
    // indicator stops) or, without one, for a fallback image. Returned
    // objects replace the held ones; the others are left as they were.
    HRESULT fetchItemLayers(SourceViewItem* item, IImageRequester* requester, std::uint32_t cookie,
                            Holder<IUnknown>& extra, Holder<ITiledImage>& layer, Holder<ILoaderImage>& fallback,
                            HRESULT* itemState);
    // The size of the layer, else the fallback, else the item, else 10 × 10.
    static void getItemImageSize(SourceViewItem* item, ILoaderImage* fallback, ITiledImage* layer, std::uint32_t* width,
                                 std::uint32_t* height);
    // Draws into the image canvas, which must be sized.
    HRESULT drawItemLayer(const ItemLayerDrawing& drawing);

    void recomputeViewMatrix() { matrix_ = composeViewMatrix(base_, state_); }

    const ViewState2D& viewState() const { return state_; }
    void setViewState(const ViewState2D& state);
    const Affine2D& baseTransform() const { return base_; }
    void setBaseTransform(const Affine2D& base);
    Affine2D& defaultTransform() { return defaultTransform_; }
    const ViewMatrix2D& viewMatrix() const { return matrix_; }
    bool firstLayout() const { return firstLayout_; }
    void setFirstLayout(bool on) { firstLayout_ = on; }
    bool canvasValid() const { return canvasValid_; }
    void setCanvasValid(bool valid) { canvasValid_ = valid; }
    bool renderTargetMode() const { return renderTargetMode_; }
    void setRenderTargetMode(bool on) { renderTargetMode_ = on; }
    void setForwardPumpTicks(bool on) { forwardPumpTicks_ = on; }
    PixelCanvas& overlayCanvas() { return overlayCanvas_; }
    PixelCanvas& imageCanvas() { return imageCanvas_; }
    // Both canvases report 0 × 0, so the next paint rebuilds them.
    void forgetCanvasSizes();

    // The rendered view base. The target (made by the window on the GL
    // device) goes to `host`, which must be there (E_FAIL), then gets the
    // camera, made on the first attachment, and its text overlay is
    // hidden. The first failure is answered and the steps before it stay;
    // the caller then detaches. E_INVALIDARG without a target.
    HRESULT attachViewRenderer(IViewHost* host, render_gl::IWindowRenderTarget* target);
    // The host gets a null target in place of the real one, which shuts
    // down and goes; the camera stays.
    void detachViewRenderer(IViewHost* host);
    // Sets the host's view mask and, with a target, the target's flags,
    // then invalidates the view without erasing.
    void setRenderViewMask(IViewHost* host, std::uint32_t mask);
    render_gl::IWindowRenderTarget* renderTarget() const { return target_.get(); }
    IViewCamera* viewCamera() const { return camera_.get(); }
    // For an item that renders itself: fills its record, lets the render
    // view prepare for it, gives the camera the render view's zoom value
    // as its focal and its 2-D projection from the render view's matrix
    // and the client size. S_FALSE without a render view or a camera.
    HRESULT setupItemRenderTarget(bool hasLayer, SourceViewItem* item, IItemRenderView* renderView);

protected:
    // Called after every change of the client rectangle.
    virtual void onClientResized() {}

private:
    SourceViewWindow* window_ = nullptr;
    ClientRect2D client_;
    Affine2D defaultTransform_;
    Affine2D base_;
    ViewState2D state_;
    ViewMatrix2D matrix_ = composeViewMatrix(Affine2D{}, ViewState2D{});
    bool firstLayout_ = true;
    std::int32_t lastCentreX_ = 0;
    std::int32_t lastCentreY_ = 0;
    PixelCanvas overlayCanvas_;
    PixelCanvas imageCanvas_;
    bool canvasValid_ = false;
    bool renderTargetMode_ = false;
    bool forwardPumpTicks_ = false;
    Holder<render_gl::IWindowRenderTarget> target_;
    Holder<IViewCamera> camera_;
};

// The flags of what a view shows go to its host and its target, and the
// view is redrawn (the view's setRenderViewMask over its own host).
void applyViewRenderFlags(SourceView2D& view, IViewHost* host, std::uint32_t flags);

} // namespace vm
