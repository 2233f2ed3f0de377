// The scene cameras and images the texturing probes hand to the set-up:
// the cameras at any downscale with the lens values of their K, and the
// scene's images with their sizes answered and scaled by nearest pixel.
#pragma once

#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/colour/image_depth_ranges.h"

#include <utility>
#include <vector>

namespace vmprobe {

using vm::Holder;

// The scene's cameras at any downscale (the window matrix and the size
// divided by it), with the lens values of K as the intrinsics of camera
// model 0x100 (or `code`).
class ScaledSceneCameras final : public vm::ComObject<ScaledSceneCameras, vm::ICameraImageSource> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const vm::Vector3* originOffset, std::uint32_t downscale,
                                 vm::CameraDescription* out) override
    {
        if (index < 0 || std::size_t(index) >= cameras.size() || !out || downscale == 0)
            return E_INVALIDARG;
        vm::CameraDescription d = cameras[std::size_t(index)];
        if (originOffset) {
            // The pose measured from the offset: t + R p.
            const vm::Vector3& p = *originOffset;
            d.translation = {d.translation.x + d.rotation(0, 0) * p.x + d.rotation(0, 1) * p.y + d.rotation(0, 2) * p.z,
                             d.translation.y + d.rotation(1, 0) * p.x + d.rotation(1, 1) * p.y + d.rotation(1, 2) * p.z,
                             d.translation.z + d.rotation(2, 0) * p.x + d.rotation(2, 1) * p.y +
                                 d.rotation(2, 2) * p.z};
        }
        const double s = 1.0 / double(downscale);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 3; ++col)
                d.undistortedMatrix(row, col) *= s;
        d.width /= downscale;
        d.height /= downscale;
        d.intrinsics.focal = d.undistortedMatrix(0, 0);
        d.intrinsics.aspect = d.undistortedMatrix(0, 0) != 0 ? d.undistortedMatrix(1, 1) / d.undistortedMatrix(0, 0)
                                                             : 1;
        d.intrinsics.cx = d.undistortedMatrix(0, 2) - (centredPrincipalPoint ? 0.5 * d.width : 0.0);
        d.intrinsics.cy = d.undistortedMatrix(1, 2) - (centredPrincipalPoint ? 0.5 * d.height : 0.0);
        *out = d;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, vm::CameraUsage* out) override
    {
        if (index < 0 || std::size_t(index) >= cameras.size() || !out)
            return E_INVALIDARG;
        *out = vm::CameraUsage{1, 1, 0, 1.0f, 1.0f, 1};
        return S_OK;
    }
    vm::CameraModelCode GetPixelModelCode() override { return code; }

    std::vector<vm::CameraDescription> cameras;
    vm::CameraModelCode code = 0x100;
    // The principal point from the image centre, else (as the passes'
    // lens projectors read it) from the top-left corner.
    bool centredPrincipalPoint = true;
};

// The scene's images with their sizes answered.
class SizedSceneImages final : public vm::ComObject<SizedSceneImages, vm::ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return images->GetCount(); }
    HRESULT GetImageSize(std::int32_t index, std::uint32_t* size) override
    {
        if (index < 0 || std::size_t(index) >= sizes.size() || !size)
            return E_INVALIDARG;
        size[0] = sizes[std::size_t(index)].first;
        size[1] = sizes[std::size_t(index)].second;
        return S_OK;
    }
    HRESULT CreateImage(std::uint32_t format, std::int32_t index, vm::IImageSource** out) override
    {
        return images->CreateImage(format, index, out);
    }
    // Other sizes by the nearest source pixel (8-bit BGRA only).
    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t index, std::uint32_t width, std::uint32_t height,
                              vm::IImageSource** out) override
    {
        if (!out)
            return E_POINTER;
        Holder<vm::IImageSource> source;
        VM_RETURN_IF_FAILED(images->CreateImage(format, index, source.put()));
        const std::uint32_t w = source->getWidth(), h = source->getHeight();
        if (w == width && h == height) {
            *out = source.detach();
            return S_OK;
        }
        if (format != 0 || width == 0 || height == 0 || width > w || height > h)
            return E_INVALIDARG;
        std::vector<std::uint32_t> pixels(std::size_t(w) * h);
        VM_RETURN_IF_FAILED(source->copyPixels(nullptr, pixels.data(), w * h * 4, w * 4));
        Holder<vm::IRasterImage> scaled;
        VM_RETURN_IF_FAILED(vm::makeRgba8Image(scaled.put(), width, height));
        auto* target = static_cast<std::uint32_t*>(scaled->getPixels());
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                target[std::size_t(y) * width + x] =
                    pixels[std::size_t((2 * y + 1) * h / (2 * height)) * w + (2 * x + 1) * w / (2 * width)];
        *out = scaled.detach();
        return S_OK;
    }

    Holder<vm::ICameraImageProvider> images;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
};

} // namespace vmprobe
