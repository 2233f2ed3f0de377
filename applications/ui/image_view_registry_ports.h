// The application's image view registry as the image views use it: a
// shown view registers with a state provider that reports the view's
// record (its client rectangle, image, base transform, scale and offsets),
// its neighbours are repainted through the registry, and its overlay canvas
// is handed to the registry's overlay drawers.
//
// Which input a view shows and where its client area lies on the screen
// come from the window through two hooks; without them a view shows no
// input and its client area is at the screen origin. A map view registers
// its items (the index the registration carries) through a third.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/image_view_registry.h"
#include "applications/ui/image_view_2d.h"

#include <functional>
#include <map>

namespace vm {

struct ImageViewRegistryHooks {
    // The input index the view's window shows, -1 for none.
    std::function<std::int32_t(IUnknown* window)> imageIndex;
    std::function<CursorPosition(IUnknown* window, CursorPosition client)> clientToScreen;
    // For a view of several items (the map view): the record of the item
    // a registration is for. With it the views register as dashboard
    // views, each registration reporting its own item.
    std::function<HRESULT(IUnknown* window, std::int32_t item, ItemViewState* out)> itemState;
};

// Fills a registry record from a view's navigation record: client
// rectangle, view kind, base transform, scale and offsets.
void fillImageViewContext(const ItemViewState& state, std::int32_t imageIndex, ImageViewContext* out);

class ImageViewRegistryPorts final : public ImageViewPorts {
public:
    // `registry` is held with a reference.
    explicit ImageViewRegistryPorts(IImageViewRegistry* registry, ImageViewRegistryHooks hooks = {});
    ~ImageViewRegistryPorts();
    // The providers point at the hooks: the ports stay where they are made.
    ImageViewRegistryPorts(const ImageViewRegistryPorts&) = delete;
    ImageViewRegistryPorts& operator=(const ImageViewRegistryPorts&) = delete;

    std::int32_t registerView(IUnknown* window, NavigationTarget2D* navigation, std::int32_t index) override;
    void unregisterView(std::int32_t id) override;
    // Stores the view's current record first, so the neighbours are found
    // where the view is now.
    void repaintAdjoining(std::int32_t id) override;
    void drawRegisteredOverlays(std::int32_t id, IUnknown* window, PixelBuffer overlay) override;

private:
    Holder<IImageViewRegistry> registry_;
    ImageViewRegistryHooks hooks_;
    std::map<std::int32_t, Holder<IImageViewStateProvider>> providers_;
};

} // namespace vm
