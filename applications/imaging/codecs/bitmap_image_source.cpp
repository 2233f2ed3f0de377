/*
 * Wraps a WIC bitmap behind IImageSource. The factory checks its pointers, then the object keeps
 * the bitmap together with the size and pixel type it was handed. The getters repeat those stored
 * values without asking the bitmap, so they are only as right as the caller's arguments.
 * copyPixels turns a request into an origin and a size and leaves the copying itself to the
 * bitmap.
 */
#include "applications/imaging/codecs/bitmap_image_source.h"

namespace vm {

namespace {

class BitmapImageSource final : public ComObject<BitmapImageSource, IImageSource> {
public:
    HRESULT init(IWICBitmapSource* source, std::uint32_t width, std::uint32_t height, std::uint32_t pixelType)
    {
        source_.retain(source);
        width_ = width;
        height_ = height;
        pixelType_ = pixelType;
        return S_OK;
    }

    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }
    std::uint32_t getPixelType() override { return pixelType_; }

    HRESULT copyPixels(const ImageRect* rect, void* buffer, std::uint32_t bufferSize, std::uint32_t stride) override
    {
        WICRect area{0, 0, std::int32_t(width_), std::int32_t(height_)};
        if (rect) {
            // Inclusive corners; reversed ones would make a negative size.
            if (rect->right < rect->left || rect->bottom < rect->top)
                return E_INVALIDARG;
            // Widened to 64 bits because the subtraction and the + 1 can both overflow 32 bits.
            // Corners 10 and 19 give 19 - 10 + 1 = 10 pixels.
            const std::int64_t w = std::int64_t(rect->right) - rect->left + 1;
            const std::int64_t h = std::int64_t(rect->bottom) - rect->top + 1;
            if (w > 0x7FFFFFFF || h > 0x7FFFFFFF)
                return E_INVALIDARG;
            area = {rect->left, rect->top, std::int32_t(w), std::int32_t(h)};
        }
        // The height test matters for a null rectangle on an image of height 0, where Height - 1
        // would turn into a huge unsigned number.
        if (bufferSize == 0 && area.Height > 0) {
            // The caller vouches for room: the rows the rectangle needs.
            const std::uint64_t needed = std::uint64_t(stride) * std::uint64_t(area.Height - 1) +
                                         std::uint64_t(std::uint32_t(area.Width)) * 4;
            // Clamped, since a plain cast would keep just the low 32 bits and could pass on a far
            // too small size.
            bufferSize = needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(needed);
        }
        return source_->CopyPixels(&area, stride, bufferSize, static_cast<std::uint8_t*>(buffer));
    }

private:
    Holder<IWICBitmapSource> source_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t pixelType_ = 0;
};

} // namespace

HRESULT createBitmapImageSource(IImageSource** out, IWICBitmapSource* source, std::uint32_t width, std::uint32_t height,
                                std::uint32_t pixelType)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source)
        return E_POINTER;
    return createObject<IImageSource, BitmapImageSource>(out, source, width, height, pixelType);
}

} // namespace vm
