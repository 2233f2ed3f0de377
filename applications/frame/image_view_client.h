// The 2-D image view in a pane (view type 5): the pane's client is the
// view, its window an image view widget filling the pane. The pane's
// source (a view context) is shown through an item: by default the input
// page the context makes, with its caption; a setup may hand its own item
// factory instead. Pointer, wheel and keys the view does not take go to
// the application's 2-D input router. The header stays free of the view's
// own, so that the frame, which also sees the input pages, can include it.
#pragma once

#include "applications/core/base/object_model.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace vm {

class ContextViewClientRegistry;
class DotsProgressBar;
class IInputState;
class ITimerHost;
class ImageView2D;
class ImageViewItem;
class ImageViewRegistryPorts;
class ImageViewToolHost;
class ImageViewWidget;
class InputPageViewBinding;
class RouterInputDispatcher;
struct IImageViewRegistry;
struct IRenderer;
struct IViewImageLoader;
struct IViewInputRouter;
struct ItemViewState;

inline constexpr std::uint32_t kImageViewType = 5;

// Makes the content item for an object the view is to show (null: none).
using ImageViewItemFactory = std::function<std::shared_ptr<ImageViewItem>(IUnknown* object)>;

struct ImageViewClientSetup {
    // Borrowed; outlive every pane's view. Each may be missing: without a
    // registry the view is never registered, without timers it shows no
    // busy bar, without an input state its window knows no cursor.
    IViewImageLoader* loader = nullptr;
    IViewInputRouter* router = nullptr;
    IImageViewRegistry* registry = nullptr;
    // The tools drawn over every image view.
    ImageViewToolHost* tools = nullptr;
    ITimerHost* timers = nullptr;
    const IInputState* input = nullptr;
    // Empty: items over the input pages the shown contexts make.
    ImageViewItemFactory itemFactory;
    // Asked first: the item over an ortho projection's view context, or
    // null for any other object (then the item factory above answers).
    ImageViewItemFactory orthoItemFactory;
    // Sees each input page's binding of those items (the ribbon's side).
    std::function<void(InputPageViewBinding&)> configurePage;
    // The renderer (borrowed) and what makes its GL device current: each
    // view makes its render target there, for items that render
    // themselves. Without them the view has no target.
    IRenderer* renderer = nullptr;
    std::function<bool()> deviceCurrent;
    // Hears the view's record each time the view becomes active (empty:
    // nobody hears).
    std::function<void(const ItemViewState&)> activated;
};

// Owns the view and its widget; the pane's window holds this one.
class ImageViewPane final : public QWidget {
    Q_OBJECT
public:
    ImageViewPane(const ImageViewClientSetup& setup, QWidget* parent = nullptr);
    ~ImageViewPane() override;

    ImageView2D& view() { return *view_; }
    ImageViewWidget* imageWidget() const { return widget_; }
    // Whether the view could bind to the loader and its window.
    HRESULT createResult() const { return created_; }
    // Shows `object` through an item of the factory (E_INVALIDARG without
    // an object; the view then has no item).
    HRESULT showObject(IUnknown* object);

protected:
    // A shown pane's view is registered with the registry, a hidden one
    // not.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The view's render target on the renderer's device, when it can be
    // made.
    void attachRenderTarget(const ImageViewClientSetup& setup);

    std::unique_ptr<RouterInputDispatcher> dispatcher_;
    Holder<IUnknown> windowObject_;
    std::unique_ptr<ImageView2D> view_;
    std::unique_ptr<ImageViewRegistryPorts> ports_;
    std::unique_ptr<DotsProgressBar> busyBar_;
    ImageViewWidget* widget_ = nullptr;
    ImageViewItemFactory factory_;
    std::function<bool()> deviceCurrent_;
    HRESULT created_ = E_FAIL;
};

void registerImageViewClient(ContextViewClientRegistry& registry, ImageViewClientSetup setup);

} // namespace vm
