// An image provider for the cache and pipeline tests: image i is an RGBA8
// image whose every byte is i, made at the asked size; it counts the images
// made per index and fails for the indices it is told to.
#pragma once

#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/image/raster_image.h"

#include <atomic>
#include <cstring>

namespace vm::testing {

class FakeImageProvider final : public ComObject<FakeImageProvider, ICameraImageProvider> {
public:
    static constexpr std::uint32_t kImages = 16;

    std::uint32_t GetCount() override { return kImages; }
    HRESULT GetImageSize(std::int32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT CreateImage(std::uint32_t, std::int32_t, IImageSource**) override { return E_NOTIMPL; }
    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t index, std::uint32_t width, std::uint32_t height,
                              IImageSource** out) override
    {
        if (index < 0 || index >= static_cast<std::int32_t>(kImages) || format != 0)
            return E_INVALIDARG;
        made[index].fetch_add(1);
        if (failing[index])
            return E_FAIL;
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), width, height));
        std::memset(image->getPixels(), index, std::size_t{width} * height * 4);
        *out = image.detach();
        return S_OK;
    }

    std::atomic<int> made[kImages] = {};
    bool failing[kImages] = {};
};

} // namespace vm::testing
