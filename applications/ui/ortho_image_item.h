// The 2-D image view's item over an ortho view content: the view asks it
// for the shown layer's tiled image (by the layer's loader name, colour
// tiles for the image, depth tiles for depth and altitude, which it
// colours through the layer's colour map as the view draws them), the
// projection's size, its keys and its ribbon commands, and hands it the
// view contexts of the projections it is to show.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/views2d/ortho_view_content.h"

#include <functional>

namespace vm {

struct OrthoItemServices {
    // The views' image cache (borrowed), or null.
    std::function<IViewImageLoader*()> imageCache;
    // The projection of an id; E_FAIL when none has it.
    std::function<HRESULT(const GUID& id, IOrthoDocument** out)> openProjection;
};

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
    IItemRenderView* renderView() override { return nullptr; }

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
};

// The content's services over the application's: its broadcast, the
// component list's projections, the editor slots, and `imageCache`
// (borrowed; may be null). The volume measurement and the sampling tools
// are not wired yet: their parts answer as missing.
OrthoContentServices orthoContentServices(const AppServices& services, IViewImageLoader* imageCache);

// The item that shows `object` when it is a view context of one ortho
// projection the components hold; null for anything else.
std::shared_ptr<ImageViewItem> makeOrthoImageItem(IUnknown* object, const AppServices& services,
                                                  IViewImageLoader* imageCache);

} // namespace vm
