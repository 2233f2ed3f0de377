// The 2-D image view's item over an ortho view content: the view asks it
// for the shown layer's tiled image (by the layer's loader name, colour
// tiles for the image, depth tiles for depth and altitude, which it
// colours through the layer's colour map as the view draws them), the
// projection's size, its keys and its ribbon commands, and hands it the
// view contexts of the projections it is to show. Its overlay pass draws
// the content's scale bar, the live distance rulers and the readout and
// elevation scale; while it lives it tells the application (0x5300) when
// the scene's reconstruction moves.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/views2d/ortho_sampling_tool.h"
#include "applications/ui/views2d/ortho_view_content.h"

#include <functional>

namespace vm {

struct OrthoItemServices {
    // The views' image cache (borrowed), or null.
    std::function<IViewImageLoader*()> imageCache;
    // The projection of an id; E_FAIL when none has it.
    std::function<HRESULT(const GUID& id, IOrthoDocument** out)> openProjection;
    // The application's broadcast and the render scene the item observes
    // (none: no observer).
    std::function<void(std::uint32_t code, void* data)> broadcast;
    Holder<IRenderScene> scene;
};

// Tells whenever the scene's "reconstruction" node changes (its placement,
// its display, its removal) until stopped.
class OrthoSceneObserver final : public ComObject<OrthoSceneObserver, IChangeListener> {
public:
    // The scene is held until stop.
    OrthoSceneObserver(IRenderScene* scene, std::function<void()> changed);
    // Registers with the scene (once the observer is held).
    HRESULT start();
    // Leaves the scene; nothing is told after it.
    void stop();
    HRESULT onChange(ISceneNode* source, std::uint32_t flags) override;

    static constexpr std::uint32_t kObservedChanges = NodeChangeFlags::ChangeTransform |
                                                      NodeChangeFlags::ChangeDisplayFlags |
                                                      NodeChangeFlags::ChangeRemoved;

private:
    friend class ComObject<OrthoSceneObserver, IChangeListener>;
    ~OrthoSceneObserver() override;

    Holder<IRenderScene> scene_;
    std::function<void()> changed_;
};

// The listener of a view measurement: its result (0x509C) goes to the
// content's storeStatistics on the main queue; other events are ignored.
// E_INVALIDARG without a content or the queues.
HRESULT createOrthoStatisticsListener(OrthoViewContent* content, IAppQueues* queues, IAppEventListener** out);

// The view measurement of one projection between two depth levels on the
// background queue; its result reaches the content's storeStatistics on
// the main queue. The cancellation handle is handed out even when the
// submission failed. E_UNEXPECTED without a content or the queues.
HRESULT startOrthoViewStatistics(const AppServices& services, OrthoViewContent* content, const GUID& id, double lower,
                                 double upper, IOrthoVolumeCancel** handle);

// The content's overlay drawing over a view's overlay buffer (solid lines)
// and its text painter (borrowed; may be null: no texts).
class OrthoBufferPainter final : public OrthoOverlayPainter {
public:
    OrthoBufferPainter(PixelBuffer buffer, ViewTextPainter* text);
    void drawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t colour) override;
    void drawText(const ClientRect2D& rect, const std::u16string& text, std::uint32_t colour) override;

private:
    PixelBuffer buffer_;
    ViewTextPainter* text_;
};

// The area the content lays its scale bar out in: the view's client area
// with inclusive edges.
ClientRect2D orthoOverlayArea(const ItemViewState& state);

class OrthoImageItem final : public ImageViewItem, private ViewCommandHandler, private TileFilter {
public:
    // The content is held.
    OrthoImageItem(OrthoViewContent* content, OrthoItemServices services);
    ~OrthoImageItem() override;

    OrthoViewContent* content() const { return content_.get(); }

    HRESULT completeViewState(ItemViewState* state) override;
    HRESULT getFallbackImage(IImageRequester* requester, std::uint32_t cookie, ILoaderImage** out) override;
    // The loaded pyramid of the shown layer's name; without one it is
    // requested (with a requester) and the answer is E_FAIL.
    HRESULT getImageLayer(IImageRequester* requester, std::uint32_t cookie, IUnknown** extra,
                          ITiledImage** layer) override;
    HRESULT getItemSize(std::uint32_t* width, std::uint32_t* height) override;
    HRESULT fitToWindow(std::int32_t, std::int32_t, ViewState2D*) override { return E_NOTIMPL; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    // A view context whose id set holds one projection: the content shows
    // it. Anything else is E_INVALIDARG; a context of another projection
    // than the one shown is E_FAIL (the view then makes a new item).
    HRESULT takeOverObject(IUnknown* object) override;
    HRESULT getViewObject(IUnknown** out) override;
    HRESULT drawContent(const ClientRect2D&) override { return content_->document() ? S_OK : E_FAIL; }
    HRESULT drawOverlay(ImageView2D& view, const ItemViewState& state, PixelBuffer overlay) override;
    void onItemAppEvent(ImageView2D& view, std::uint32_t code, void* data) override;
    HRESULT onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags, std::int32_t cursor,
                  bool* handled) override;
    HRESULT getLocalTransform(Affine2D* out) override;
    ViewCommandHandler* commandHandler() override { return this; }
    // The colour map's filter for depth and altitude; none for the image.
    TileFilter* layerFilter() override;
    // The content while it draws the scene over the picture (the region
    // or the pivot shown, with a region camera); otherwise the view paints
    // the picture alone.
    IItemRenderView* renderView() override { return content_->drawsScene() ? content_.get() : nullptr; }

private:
    // ViewCommandHandler
    std::uint32_t ribbonContext() override { return content_->getRibbonContext(); }
    bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) override
    {
        return content_->onViewCommand(id, rebuild, redraw);
    }
    bool onUpdateViewCommand(std::uint32_t id, void* state) override
    {
        return content_->onUpdateViewCommand(id, state);
    }
    // TileFilter: depth floats to the map's colours.
    void process(std::int32_t x, std::int32_t y, std::int32_t level, std::int32_t width, std::int32_t height,
                 std::int32_t sourceStride, std::int32_t destinationStride, const std::uint32_t* source,
                 std::uint32_t* destination) override;

    Holder<OrthoViewContent> content_;
    OrthoItemServices services_;
    Holder<IUnknown> object_;
    Holder<OrthoSceneObserver> sceneObserver_;
};

// The content's services over the application's: its broadcast, the
// component list's projections, the editor slots, and `imageCache`
// (borrowed; may be null), and the view measurement on the background
// queue. The sampling tools are not wired yet: their parts answer as
// missing.
OrthoContentServices orthoContentServices(const AppServices& services, IViewImageLoader* imageCache);

// The sampling tool's view of a view record: the window's key, the
// record's image-to-view transform (no origin: the overlay buffer starts
// at the client corner) and its zoom.
OrthoSamplingView orthoSamplingViewOf(const ItemViewState& state);

// The item that shows `object` when it is a view context of one ortho
// projection the components hold; null for anything else.
std::shared_ptr<ImageViewItem> makeOrthoImageItem(IUnknown* object, const AppServices& services,
                                                  IViewImageLoader* imageCache);

} // namespace vm
