/*
 * Connects shown image views to the application's registry. Each registration makes a provider
 * that can be asked for the view's current record, and providers_ keeps it under the id the
 * registry returned; later calls look that id up. The provider takes its record from the dashboard
 * hook when there is one, else from the navigation target, and fillImageViewContext converts it to
 * the registry's form.
 */
#include "applications/ui/image_view_registry_ports.h"

#include <utility>

namespace vm {
namespace {

// Reports one view's record to the registry.
class ViewStateProvider final : public ComObject<ViewStateProvider, IImageViewStateProvider> {
public:
    HRESULT init(IUnknown* window, NavigationTarget2D* navigation, const ImageViewRegistryHooks* hooks,
                 std::int32_t item)
    {
        window_ = window;
        navigation_ = navigation;
        hooks_ = hooks;
        item_ = item;
        return S_OK;
    }

    HRESULT getImageViewState(ImageViewContext* out) override
    {
        if (!out)
            return E_POINTER;
        if (!navigation_)
            return E_FAIL;
        ItemViewState state;
        // A set itemState hook makes every view of these ports a dashboard view: the record then
        // comes from the hook for item_, and the navigation target only has to be non-null.
        const bool dashboard = static_cast<bool>(hooks_->itemState);
        const HRESULT hr = dashboard ? hooks_->itemState(window_, item_, &state)
                                     : navigation_->getNavigationState(&state);
        if (FAILED(hr))
            return hr;
        const std::int32_t index = hooks_->imageIndex ? hooks_->imageIndex(window_) : -1;
        fillImageViewContext(state, index, out);
        // Must follow the fill, which writes the record's own window; the registered window
        // replaces it.
        out->window = window_;
        if (dashboard)
            out->subKind = kDashboardViewSubKind;
        return S_OK;
    }

    CursorPosition clientToScreen(CursorPosition client) override
    {
        return hooks_->clientToScreen ? hooks_->clientToScreen(window_, client) : client;
    }

    // Keeps only the hook's result code: the record is dropped and item_ stays as registered.
    HRESULT selectDashboardItem(std::int32_t item) override
    {
        if (!hooks_->itemState)
            return E_NOTIMPL;
        ItemViewState state;
        return hooks_->itemState(window_, item, &state);
    }

private:
    std::int32_t item_ = 0;
    IUnknown* window_ = nullptr;
    NavigationTarget2D* navigation_ = nullptr;
    const ImageViewRegistryHooks* hooks_ = nullptr;
};

} // namespace

void fillImageViewContext(const ItemViewState& state, std::int32_t imageIndex, ImageViewContext* out)
{
    out->window = state.window;
    out->viewKind = static_cast<std::int32_t>(state.kind);
    // Folds all negative indices into -1, so -7 also becomes -1.
    out->imageIndex = imageIndex < 0 ? -1 : imageIndex;
    out->rect = {state.client.left, state.client.top, state.client.right, state.client.bottom};
    const Affine2D& base = state.itemTransform;
    const double affine[6] = {base.a, base.b, base.c, base.d, base.tx, base.ty};
    for (int i = 0; i < 6; ++i)
        out->affine[i] = affine[i];
    out->scale = state.state.scale;
    out->translateX = state.state.offsetX;
    out->translateY = state.state.offsetY;
}

ImageViewRegistryPorts::ImageViewRegistryPorts(IImageViewRegistry* registry, ImageViewRegistryHooks hooks)
    : registry_(registry), hooks_(std::move(hooks))
{
}

// The loop leaves the map untouched, as erasing here would invalidate its iterator. It runs before
// the members are destroyed, so hooks_ still exists while the registry gives up the providers.
ImageViewRegistryPorts::~ImageViewRegistryPorts()
{
    // A view still shown leaves no provider behind in the registry.
    if (registry_)
        for (const auto& entry : providers_)
            (void)registry_->unregisterImageView(entry.first);
}

std::int32_t ImageViewRegistryPorts::registerView(IUnknown* window, NavigationTarget2D* navigation, std::int32_t index)
{
    if (!registry_ || !window || !navigation)
        return -1;
    // The provider stores the address of hooks_, so this object must not move while a provider is
    // in use.
    Holder<IImageViewStateProvider> provider;
    if (FAILED((createObject<IImageViewStateProvider, ViewStateProvider>(provider.put(), window, navigation, &hooks_,
                                                                         index))))
        return -1;
    std::int32_t id = -1;
    // A negative id counts as failure even when the call succeeded, so no key in providers_ is
    // negative and -1 can mean "not registered".
    if (FAILED(registry_->registerImageView(&id, window, provider.get(), index)) || id < 0)
        return -1;
    providers_[id] = std::move(provider);
    return id;
}

void ImageViewRegistryPorts::unregisterView(std::int32_t id)
{
    // Unknown ids, including -1 and one already removed, are ignored. An entry also proves that
    // registry_ was non-null at registration.
    const auto it = providers_.find(id);
    if (it == providers_.end())
        return;
    (void)registry_->unregisterImageView(id);
    providers_.erase(it);
}

void ImageViewRegistryPorts::repaintAdjoining(std::int32_t id)
{
    if (!registry_)
        return;
    // The fresh record goes to the registry before the neighbours are invalidated. If it cannot be
    // obtained, the update is skipped but the neighbours are still invalidated.
    const auto it = providers_.find(id);
    ImageViewContext state;
    if (it != providers_.end() && SUCCEEDED(it->second->getImageViewState(&state)))
        (void)registry_->updateImageView(id, state);
    registry_->invalidateAdjacentViews(id);
}

void ImageViewRegistryPorts::drawRegisteredOverlays(std::int32_t id, IUnknown* window, PixelBuffer overlay)
{
    if (!registry_ || !providers_.count(id))
        return;
    // Wraps the canvas's own pixels without copying, so the overlays draw straight into it; the
    // context is a local and valid only during the call.
    ImageDrawContext paint{overlay.pixels, overlay.width, overlay.height, window};
    (void)registry_->paintViewOverlays(id, &paint);
}

} // namespace vm
