// Joins an input's image page to the image view that shows it: the page
// answers the view's item (through `InputImageItem`), and the view answers
// the page's requests to re-fit, redraw and update the ribbon. The caption
// is drawn through a painter the window hands in, which opens a
// `CaptionCanvas` over the overlay canvas; without one no caption is drawn.
//
// The binding holds a reference to the page and borrows the view; it must
// outlive the item it makes.
//
// User-interface thread only.
#pragma once

#include "applications/ui/image_view_2d.h"
#include "applications/ui/input_image_page.h"

#include <functional>
#include <memory>

namespace vm {

// Opens a caption canvas over the overlay, runs `draw` on it and closes it;
// the answer is draw's.
using CaptionPainter = std::function<HRESULT(PixelBuffer overlay, const std::function<HRESULT(CaptionCanvas&)>& draw)>;

// The ribbon's side of the page's commands: the value of a slider or a
// combo box (the track length, the rotation), and the state a command's
// update request hands back.
struct PageRibbonPorts {
    std::function<bool(std::uint32_t id, std::int32_t* value)> commandValue;
    std::function<void(void* state, bool checked, bool enabled)> setCommandState;
};

class InputPageViewBinding final : public InputImageSource, public ImagePageView, public ViewCommandHandler {
public:
    InputPageViewBinding(IImageViewContent* page, ImageView2D* view, CaptionPainter captionPainter = {});

    // The view's item over the page; `object` is what the pane shows.
    std::shared_ptr<InputImageItem> makeItem(IUnknown* object = nullptr);
    // Hands an application event to the page, with the view as its view.
    HRESULT onAppEvent(std::uint32_t code, void* data) override;
    IImageViewContent* page() const { return page_.get(); }

    // Answers whether the view is the current one, and updates the ribbon.
    void setCurrentViewQuery(std::function<bool()> query) { currentView_ = std::move(query); }
    void setRibbonUpdater(std::function<void()> updater) { ribbonUpdater_ = std::move(updater); }
    void setRibbonPorts(PageRibbonPorts ports) { ribbonPorts_ = std::move(ports); }
    // The cursor in client pixels; false when it is not over the view.
    void setCursorQuery(std::function<bool(double* x, double* y)> query) { cursor_ = std::move(query); }

    // InputImageSource. The identity is the first word the page writes.
    std::uint32_t key() override;
    HRESULT requestBitmap(IImageRequester* requester, std::uint32_t cookie, ILoaderImage** out) override;
    HRESULT getLayerSource(IImageRequester* requester, std::uint32_t cookie, ITiledImage** out) override;
    HRESULT imageSize(std::uint32_t* width, std::uint32_t* height) override;
    HRESULT drawCaption(const ItemViewState& state, PixelBuffer overlay) override;
    Affine2D viewTransform() override;
    // `flags` carries the page's modifier bits (ImagePageKey::Shift, Control).
    HRESULT onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags, std::int32_t cursor,
                  bool* handled) override;
    // The filter of the page's shown layer (the mask's), or null.
    TileFilter* layerFilter() override { return filter_; }
    // The page attaches to the object; what is shown is the view context
    // of the page's input.
    HRESULT attach(IUnknown* object) override;
    HRESULT viewObject(IUnknown** out) override;
    // The page's features, tie points and residuals.
    HRESULT drawPageOverlays(const ItemViewState& state, PixelBuffer overlay) override;
    ViewCommandHandler* pageCommandHandler() override { return inputPage() ? this : nullptr; }

    // ViewCommandHandler: the page's "2D" commands.
    std::uint32_t ribbonContext() override;
    bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) override;
    bool onUpdateViewCommand(std::uint32_t id, void* state) override;

    // ImagePageView
    void refitPicture() override;
    void redraw() override;
    bool isCurrentView() override;
    void updateRibbonControls() override;
    bool cursorInImage(double* x, double* y) override;
    // The cursor the view's pane follows, -1 for none.
    std::int32_t editorSlot() override;
    // Through the view's pane, so that the pane's source follows; a view
    // without a pane is given it itself.
    void showViewContext(IViewContext* context) override;

private:
    InputImagePage* inputPage() const;

    Holder<IImageViewContent> page_;
    ImageView2D* view_ = nullptr;
    CaptionPainter captionPainter_;
    std::function<bool()> currentView_;
    std::function<void()> ribbonUpdater_;
    PageRibbonPorts ribbonPorts_;
    std::function<bool(double*, double*)> cursor_;
    TileFilter* filter_ = nullptr;
};

// The item of a view context whose panel is an input's page (made by the
// context), bound to `view`; the item keeps its binding. Null when the
// object makes no such page.
// `configure` sees the binding before the item is handed out.
std::shared_ptr<ImageViewItem> makeInputImageItem(ImageView2D& view, IUnknown* object,
                                                  CaptionPainter captionPainter = {},
                                                  const std::function<void(InputPageViewBinding&)>& configure = {});

} // namespace vm
