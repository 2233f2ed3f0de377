// A content item for image view tests: a picture of a given size with an
// optional layer, which counts the layer requests and overlay draws and
// takes one key.
#pragma once

#include "applications/ui/image_view_2d.h"

namespace vm::testing {

class StubImageItem final : public ImageViewItem {
public:
    StubImageItem(std::uint32_t width = 3072, std::uint32_t height = 2048) : width_(width), height_(height) {}

    HRESULT completeViewState(ItemViewState* state) override
    {
        state->identity = identity;
        return S_OK;
    }
    HRESULT getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage**) override { return E_FAIL; }
    HRESULT getImageLayer(IImageRequester*, std::uint32_t, IUnknown**, ITiledImage** out) override
    {
        ++layerAsks;
        return layer ? layer.copyTo(out) : E_FAIL;
    }
    HRESULT getItemSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = width_;
        *h = height_;
        return S_OK;
    }
    HRESULT fitToWindow(std::int32_t, std::int32_t, ViewState2D*) override { return E_NOTIMPL; }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    HRESULT takeOverObject(IUnknown*) override { return S_OK; }
    HRESULT getViewObject(IUnknown**) override { return E_FAIL; }
    HRESULT drawContent(const ClientRect2D&) override { return S_OK; }
    HRESULT drawOverlay(ImageView2D&, const ItemViewState&, PixelBuffer) override
    {
        ++overlays;
        return S_OK;
    }
    void onItemAppEvent(ImageView2D&, std::uint32_t, void*) override {}
    HRESULT onKey(std::uint32_t key, std::uint32_t, std::uint32_t, std::int32_t, bool* handled) override
    {
        *handled = key == handledKey;
        return S_OK;
    }
    HRESULT getLocalTransform(Affine2D* out) override
    {
        *out = Affine2D{};
        return S_OK;
    }
    void takeOverFrom(ImageViewItem* previous) override
    {
        ++takeOvers;
        tookOverFrom = previous;
    }

    std::uint32_t identity = 42;
    Holder<ITiledImage> layer;
    int layerAsks = 0;
    int overlays = 0;
    std::uint32_t handledKey = 0;
    int takeOvers = 0;
    ImageViewItem* tookOverFrom = nullptr;

private:
    std::uint32_t width_;
    std::uint32_t height_;
};

} // namespace vm::testing
