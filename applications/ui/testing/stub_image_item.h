// A content item for image view tests: a picture of a given size with an
// optional layer or whole picture, which counts the layer requests and
// overlay draws, takes one key and may render itself through a render
// interface of its own.
#pragma once

#include "applications/ui/image_view_2d.h"

#include <vector>

namespace vm::testing {

// A whole picture of 0xAARRGGBB pixels, rows top first.
class StubPicture final : public ComObject<StubPicture, ILoaderImage> {
public:
    HRESULT getSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT getPixels(std::uint32_t** out) override
    {
        *out = pixels.data();
        return S_OK;
    }
    std::uint64_t getByteSize() override { return pixels.size() * 4; }
    HRESULT persist(IFileDiskCache*, IUnknown*) override { return S_OK; }

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

// A render interface that records what the view asked of it and answers a
// fixed matrix, zoom value and render flags.
class StubRenderView final : public ComObject<StubRenderView, IItemRenderView> {
public:
    HRESULT prepareForState(const NavigatorViewState& state) override
    {
        ++prepares;
        prepared = state;
        return prepareResult;
    }
    HRESULT getViewMatrix(const NavigatorViewState&, double m[16]) override
    {
        for (int i = 0; i < 16; ++i)
            m[i] = matrix[i];
        return S_OK;
    }
    double getZoomValue() override { return zoom; }
    std::uint32_t getRenderFlags() override { return flags; }

    double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double zoom = 2.5;
    std::uint32_t flags = 2;
    HRESULT prepareResult = S_OK;
    int prepares = 0;
    NavigatorViewState prepared;
};

class StubImageItem final : public ImageViewItem {
public:
    StubImageItem(std::uint32_t width = 3072, std::uint32_t height = 2048) : width_(width), height_(height) {}

    HRESULT completeViewState(ItemViewState* state) override
    {
        state->identity = identity;
        return S_OK;
    }
    HRESULT getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage** out) override
    {
        return fallback ? fallback.copyTo(out) : E_FAIL;
    }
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
        keys.push_back(key);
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
    IItemRenderView* renderView() override { return render.get(); }

    std::uint32_t identity = 42;
    Holder<ITiledImage> layer;
    Holder<ILoaderImage> fallback;
    Holder<IItemRenderView> render;
    int layerAsks = 0;
    int overlays = 0;
    std::uint32_t handledKey = 0;
    // The keys offered, in order.
    std::vector<std::uint32_t> keys;
    int takeOvers = 0;
    ImageViewItem* tookOverFrom = nullptr;

private:
    std::uint32_t width_;
    std::uint32_t height_;
};

} // namespace vm::testing
