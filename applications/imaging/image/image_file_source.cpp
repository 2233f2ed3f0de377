#include "applications/imaging/image/image_file_source.h"

#include "applications/imaging/image/imaging_helper.h"

namespace vm {

namespace {

class ImageFileSource final : public ComObject<ImageFileSource, IImageSource> {
public:
    HRESULT init(const char16_t* path, bool sized, std::uint32_t width, std::uint32_t height)
    {
        if (!path)
            return E_INVALIDARG;
        ImagingHelper helper;
        Holder<IWICBitmapSource> frame;
        VM_RETURN_IF_FAILED(helper.openImageFrame(path, frame.put()));
        std::uint32_t frameWidth = 0;
        std::uint32_t frameHeight = 0;
        VM_RETURN_IF_FAILED(frame->GetSize(&frameWidth, &frameHeight));
        WICPixelFormatGUID format;
        VM_RETURN_IF_FAILED(frame->GetPixelFormat(&format));
        if (sized && (width != frameWidth || height != frameHeight)) {
            Holder<IWICBitmapScaler> scaler;
            VM_RETURN_IF_FAILED(helper.createBitmapScaler(scaler.put()));
            VM_RETURN_IF_FAILED(scaler->Initialize(frame.get(), width, height, WICBitmapInterpolationModeCubic));
            frame = Holder<IWICBitmapSource>(scaler.get());
        }
        VM_RETURN_IF_FAILED(convertToPixelFormat(GUID_WICPixelFormat32bppBGRA, frame.get(), source_.put()));
        VM_RETURN_IF_FAILED(source_->GetSize(&width_, &height_));
        return S_OK;
    }

    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }
    std::uint32_t getPixelType() override { return kPixelBgra8; }

    HRESULT copyPixels(const ImageRect* rect, void* buffer, std::uint32_t bufferSize, std::uint32_t stride) override
    {
        WICRect area{0, 0, std::int32_t(width_), std::int32_t(height_)};
        if (rect) {
            // Inclusive corners; reversed ones would make a negative size.
            if (rect->right < rect->left || rect->bottom < rect->top)
                return E_INVALIDARG;
            const std::int64_t w = std::int64_t(rect->right) - rect->left + 1;
            const std::int64_t h = std::int64_t(rect->bottom) - rect->top + 1;
            if (w > 0x7FFFFFFF || h > 0x7FFFFFFF)
                return E_INVALIDARG;
            area = {rect->left, rect->top, std::int32_t(w), std::int32_t(h)};
        }
        if (bufferSize == 0 && area.Height > 0) {
            // The caller vouches for room: the rows the rectangle needs.
            const std::uint64_t needed = std::uint64_t(stride) * std::uint64_t(area.Height - 1) +
                                         std::uint64_t(std::uint32_t(area.Width)) * 4;
            bufferSize = needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(needed);
        }
        return source_->CopyPixels(&area, stride, bufferSize, static_cast<std::uint8_t*>(buffer));
    }

private:
    Holder<IWICBitmapSource> source_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

} // namespace

HRESULT openImageAsBgra(IImageSource** out, const char16_t* path)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IImageSource, ImageFileSource>(out, path, false, 0u, 0u);
}

HRESULT openImageAsBgraSized(IImageSource** out, const char16_t* path, std::uint32_t width, std::uint32_t height)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IImageSource, ImageFileSource>(out, path, true, width, height);
}

} // namespace vm
