/*
 * Presents an undistorted bitmap source as an image that can be read by rectangle. Creation and
 * reinitialisation share one routine that matches the format code to the source and notes the
 * image size. Each pixel read then renders full-width strips into a temporary block and copies the
 * wanted columns to the caller's buffer. The size noted at that time bounds every later read, so
 * the source's output size has to be settled beforehand.
 */
#include "applications/imaging/camera/named_image.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"
#include "applications/imaging/camera/undistorted_image_output.h"
#include "applications/imaging/image/imaging_helper.h"

#include <cstring>

namespace vm {
namespace {

class NamedImage final : public ComObject<NamedImage, INamedImage, IImageSource> {
public:
    HRESULT init(const char16_t* name, std::uint32_t formatCode, IUndistortedBitmapSource* source)
    {
        if (formatCode == kPixelBgra8)
            pixelBytes_ = 4;
        else if (formatCode == kPixelRgbaFloat)
            pixelBytes_ = 16;
        else
            return E_INVALIDARG;
        if (!source)
            return E_INVALIDARG;
        // The strips are sized by the code: a source of another pixel size
        // would write past them.
        const GUID expected =
            formatCode == kPixelBgra8 ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat128bppRGBAFloat;
        // For a width of 100, code 0 gives a strip of 32 x 400 = 12800 bytes, where a float source
        // would write 51200.
        if (source->GetPixelFormat() != expected)
            return E_INVALIDARG;
        format_ = formatCode;
        source_.retain(source);
        // A source that cannot tell its size makes an empty image, not an error: reading the whole
        // image then succeeds without writing, and any explicit rectangle is refused.
        if (FAILED(source->GetSize(&width_, &height_)))
            width_ = height_ = 0;
        return setString(name_, name ? name : u"UNDEFINED");
    }

    HRESULT Reinitialise(const char16_t* name, std::uint32_t formatCode, IUndistortedBitmapSource* source) override
    {
        return init(name, formatCode, source);
    }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        return name_.copyTo(out);
    }

    HRESULT GetCameraRecord(const double* pose, double* out) override
    {
        if (!pose || !out)
            return E_POINTER;
        // The matrix takes out[0] to out[8] and the pose out[9] to out[20]. The pose is copied
        // with memcpy, so it must not overlap that second part.
        VM_RETURN_IF_FAILED(source_->GetWindowMatrix(out));
        std::memcpy(out + 9, pose, 12 * sizeof(double));
        return S_OK;
    }

    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }
    std::uint32_t getPixelType() override { return format_; }

    HRESULT copyPixels(const ImageRect* rect, void* buffer, std::uint32_t bufferSize, std::uint32_t stride) override
    {
        // Right and bottom are inclusive, so a width of 640 gives 639. An empty image would give
        // -1 here, which is why it returns before the range test.
        ImageRect r{0, 0, std::int32_t(width_) - 1, std::int32_t(height_) - 1};
        if (rect)
            r = *rect;
        else if (width_ == 0 || height_ == 0)
            return S_OK;
        // The signed tests come first: once left is at least 0 and right is not below left, right
        // cannot be negative and the unsigned comparison is sound.
        if (r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom ||
            std::uint32_t(r.right) >= width_ || std::uint32_t(r.bottom) >= height_)
            return E_INVALIDARG;
        if (!buffer)
            return E_INVALIDARG;
        const std::uint64_t rowBytes = std::uint64_t(r.right - r.left + 1) * pixelBytes_;
        const std::uint64_t rows = std::uint64_t(r.bottom - r.top + 1);
        // The last row counts with its full stride too: 3 rows at stride 64 need a stated size of
        // 192, even if each row fills only 40 bytes.
        if (stride < rowBytes || (bufferSize != 0 && rows * stride > bufferSize))
            return E_INVALIDARG;

        // The source delivers whole rows, so the strip is as wide as the image however narrow the
        // rectangle is.
        const std::uint64_t stripStride = std::uint64_t(width_) * pixelBytes_;
        // The destructor frees the block on every way out, including the early return when
        // rendering a strip fails.
        struct Strip {
            std::uint8_t* block;
            ~Strip() { freeBlock(block); }
        } strip{static_cast<std::uint8_t*>(
            allocateAlignedBlock(saturatingBytes(stripStride, kUndistortedStripRows), 16))};
        if (!strip.block)
            return E_OUTOFMEMORY;
        alignas(16) static constexpr std::uint8_t kBack[16] = {};

        std::uint8_t* target = static_cast<std::uint8_t*>(buffer);
        const std::uint64_t left = std::uint64_t(r.left) * pixelBytes_;
        // Strips start at the rectangle's top, not at multiples of 32. Rows 10 to 79 are read as
        // 32 from 10, 32 from 42 and the last 6 from 74.
        for (std::int64_t y = r.top; y <= r.bottom; y += kUndistortedStripRows) {
            const std::uint32_t count = std::uint32_t(
                r.bottom + 1 - y < std::int64_t(kUndistortedStripRows) ? r.bottom + 1 - y : kUndistortedStripRows);
            VM_RETURN_IF_FAILED(source_->CopyRows(std::uint32_t(y), count, strip.block, kBack));
            // Target rows count from the rectangle's top: with top 10, row 3 of the strip at 42
            // lands in target row 35. `left` skips the columns before the rectangle, 40 bytes for
            // column 10 at 4 bytes a pixel.
            for (std::uint32_t j = 0; j < count; ++j)
                std::memcpy(target + std::uint64_t(y + j - r.top) * stride, strip.block + j * stripStride + left,
                            std::size_t(rowBytes));
        }
        return S_OK;
    }

private:
    Holder<IUndistortedBitmapSource> source_;
    StringHolder name_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t format_ = 0;
    // Set together with the format code's check in init; row, strip and column offsets in
    // copyPixels are all multiples of it.
    std::uint32_t pixelBytes_ = 4;
};

} // namespace

HRESULT createNamedImageFrom(const char16_t* name, std::uint32_t formatCode, IUndistortedBitmapSource* source,
                             IImageSource** out)
{
    return createNamedImage(out, name, formatCode, source);
}

HRESULT createNamedImage(IImageSource** out, const char16_t* name, std::uint32_t formatCode,
                         IUndistortedBitmapSource* source)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The object is created through its first interface, and the cast to the class reaches its
    // IImageSource side. The holder gives up its reference on return, so the extra AddRef is the
    // one the caller owns. On failure `out` stays null.
    Holder<INamedImage> image;
    VM_RETURN_IF_FAILED((createObject<INamedImage, NamedImage>(image.put(), name, formatCode, source)));
    *out = static_cast<NamedImage*>(image.get());
    (*out)->AddRef();
    return S_OK;
}

} // namespace vm
