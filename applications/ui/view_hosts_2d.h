// The small reference-counted objects through which renderers, tools,
// overlays and the image loader reach a 2-D view window without knowing
// the view class, and which outlive the window safely.
//
// - `ViewHostBase`: the window, the render flags of what the view shows
//   and the view's render target, as the 3-D view's host offers them
//   (IViewHost), plus the view's scale (IViewScale). Abstract: a concrete
//   host supplies the reference counting and the forwarding to its view.
// - `ImageViewHost`: the image view's host over the base; it also hands
//   the render-view zoom handler the view's camera.
// - the image view's redraw host: the tiled renderer's redraw target and
//   the loader's requester for the view's item.
//
// References run one way: the view holds its host, the host holds the
// render target. The pointers back to the view are plain and are cleared
// by the view before it goes (`detachView`); afterwards every forwarded
// call answers E_UNEXPECTED or does nothing.
//
// Threads: the user-interface thread, except the redraw host's
// `isRequestObsolete`, which the loader's workers ask.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/app/members/image_view_navigator.h"
#include "applications/app/services/scene_pick_handler.h"
#include "applications/core/base/object_model.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/view_host.h"
#include "applications/ui/views2d/source_view_state.h"
#include "applications/ui/views2d/tiled_image_renderer.h"
#include "platform/guid.h"
#include "platform/threading.h"

#include <atomic>
#include <cstdint>

namespace vm {

// The view's scale as the 2-D tools read and set it: the navigators' face
// of the view (its id is theirs), with what the host adds for the tools
// that work on item coordinates.
struct IViewScale : IViewNavigation2D {
    // Forgets the window and the view; later calls answer E_UNEXPECTED.
    virtual void detachView() = 0;
    virtual HRESULT getNavigationState(ItemViewState* out) = 0;
    virtual HRESULT setNavigationState(const ViewState2D& state, const Affine2D& base) = 0;
};

// The window, flags and render target of a 2-D view host. The concrete
// host answers IViewHostWindow and IViewHost with the same fields.
class ViewHostBase : public IViewScale, public IViewHost {
public:
    // The window (no reference); null for a host made without one and
    // after detaching.
    IUnknown* getWindow() override { return window_; }
    // The render flags of what the view shows. Storing them notifies
    // nobody.
    std::int32_t getViewMask() override { return renderFlags_; }
    void setViewMask(std::int32_t flags) override { renderFlags_ = flags; }

    // Takes one reference to the target (before releasing the held one,
    // so setting the held target again keeps it alive); E_INVALIDARG for
    // null, the held target unchanged.
    HRESULT setRenderTarget(IRenderTarget* target) override;
    // E_POINTER for a null out; E_FAIL, out untouched, when none is held.
    HRESULT getRenderTarget(IRenderTarget** out) override;

    // Also forgets the ortho overlays' entries of the window, so that a
    // view made later at the same address does not inherit them.
    void detachView() override;

protected:
    explicit ViewHostBase(IUnknown* window) : window_(window) {}
    ~ViewHostBase() = default;
    ViewHostBase(const ViewHostBase&) = delete;
    ViewHostBase& operator=(const ViewHostBase&) = delete;

    // The host's last release lets the target go.
    void releaseRenderTarget() { renderTarget_.reset(); }

    // Answers the three faces of the base; E_NOINTERFACE otherwise.
    HRESULT queryBase(const IID& iid, void** out);

private:
    IUnknown* window_ = nullptr;
    Holder<IRenderTarget> renderTarget_;
    std::int32_t renderFlags_ = 0;
};

// What the image view's host forwards to the view.
class ImageHostedView {
public:
    virtual NavigationTarget2D* navigationTarget() = 0;
    // The size of the layer, else the fallback image, else the item; the
    // view loads its layers first when one is missing.
    virtual HRESULT hostedImageSize(std::uint32_t* width, std::uint32_t* height) = 0;
    // The shown item, with a reference; S_FALSE and null without one.
    virtual HRESULT hostedItem(IUnknown** item)
    {
        *item = nullptr;
        return S_FALSE;
    }
    // The view camera of the view's render target, or null before the
    // first attachment.
    virtual IViewCamera* hostedCamera() { return nullptr; }

protected:
    ~ImageHostedView() = default;
};

// The image view's interaction host. IUnknown is its IViewScale face.
// The image view's host also tells the 2-D tools that no other interaction
// runs in the view (the lens overlay asks before it claims a drag).
class ImageViewHost final : public ViewHostBase, public IExclusiveModeState, public IViewProjectionCamera {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    void detachView() override;
    HRESULT getNavigationState(ItemViewState* out) override;
    HRESULT setNavigationState(const ViewState2D& state, const Affine2D& base) override;

    // The navigators' face: an image view is of kind 0; its state is the
    // view's scale and item centre, set at once whatever the transition.
    std::int32_t getViewKind() override { return 0; }
    HRESULT getViewState(NavigatorViewState* state) override;
    HRESULT setViewState(const NavigatorViewState& state, std::int32_t transitionMs) override;
    HRESULT getImageSize(std::int32_t* width, std::int32_t* height) override;
    HRESULT getClientSize(std::int32_t* width, std::int32_t* height) override;
    HRESULT getCurrentItem(IUnknown** item) override;

    // No exclusive mode runs in an image view.
    std::uint32_t getModeState() override { return kNoExclusiveMode; }

    // The view camera's projection from `matrix` for a client of the size:
    // S_FALSE while the view has no camera, E_INVALIDARG for a negative
    // size, E_UNEXPECTED once detached; the camera's answer otherwise.
    HRESULT computeViewProjection(const double matrix[16], std::int32_t width, std::int32_t height) override;

    // The view, or null once detached.
    ImageHostedView* view() const { return view_; }

private:
    friend HRESULT createImageViewHost(IViewHost** out, IUnknown* window, ImageHostedView* view);
    ImageViewHost(IUnknown* window, ImageHostedView* view) : ViewHostBase(window), view_(view) {}
    ~ImageViewHost() = default;

    ImageHostedView* view_ = nullptr;
    std::atomic<std::int32_t> references_{0};
};

// A host for the view's window and the view (both may be null), render
// flags 0, no render target, handed out with one reference. E_POINTER for
// a null out; E_OUTOFMEMORY.
HRESULT createImageViewHost(IViewHost** out, IUnknown* window, ImageHostedView* view);

// What the image view's redraw host reports to the view.
class ImageRequestingView {
public:
    // Marks the image canvas invalid and repaints the client area.
    virtual void redrawImage(bool erase) = 0;
    // Whether the delayed busy indicator shows, and starting its delay.
    virtual bool busyIndicatorShown() const = 0;
    virtual void startBusyIndicator() = 0;
    // The item's layers arrived: fetch them again.
    virtual void reloadItemLayers() = 0;
    // A load of the item failed with the result.
    virtual void setItemLoadFailed(HRESULT result) = 0;
    // Asked on a loader worker: whether the item no longer wants the
    // request; true without an item.
    virtual bool isItemRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y) = 0;

protected:
    ~ImageRequestingView() = default;
};

// The image view's redraw host: the tiled renderer's redraw target and the
// requester the view hands the loader for its item's layers. Holds a plain
// pointer to the view; `detachImageRequester` clears it (under a lock the
// workers' obsolescence question takes too), after which notifications do
// nothing and every request reads as obsolete. The host answers
// IImageRequester too. E_POINTER for a null out; E_OUTOFMEMORY.
HRESULT createImageViewRedrawHost(ITileRendererHost** out, ImageRequestingView* view);
// `host` must come from createImageViewRedrawHost; null is ignored.
void detachImageRequester(ITileRendererHost* host);

} // namespace vm
