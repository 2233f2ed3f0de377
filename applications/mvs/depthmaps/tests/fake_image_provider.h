// An image provider for the cache and pipeline tests: image i is an RGBA8
// image whose every byte is i, made at the asked size; it counts the images
// made per index and fails for the indices it is told to. A gated index
// holds its maker until the gate opens, so that tests can stop a load
// half-way.
#pragma once

#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/image/raster_image.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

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
        {
            std::unique_lock<std::mutex> guard(gateLock_);
            ++entered_[index];
            gateChanged_.notify_all();
            gateChanged_.wait(guard, [&] { return !gated_[index]; });
        }
        if (failing[index])
            return E_FAIL;
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), width, height));
        std::memset(image->getPixels(), index, std::size_t{width} * height * 4);
        *out = image.detach();
        return S_OK;
    }

    // Makers of image i wait until open(i).
    void gate(std::uint32_t i)
    {
        std::lock_guard<std::mutex> guard(gateLock_);
        gated_[i] = true;
    }
    void open(std::uint32_t i)
    {
        std::lock_guard<std::mutex> guard(gateLock_);
        gated_[i] = false;
        gateChanged_.notify_all();
    }
    // Waits until a maker of image i has started.
    void waitEntered(std::uint32_t i)
    {
        std::unique_lock<std::mutex> guard(gateLock_);
        gateChanged_.wait(guard, [&] { return entered_[i] > 0; });
    }

    std::atomic<int> made[kImages] = {};
    bool failing[kImages] = {};

private:
    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    bool gated_[kImages] = {};
    int entered_[kImages] = {};
};

} // namespace vm::testing
