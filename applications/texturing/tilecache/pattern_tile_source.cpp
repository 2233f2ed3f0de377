/*
 * Computes every pixel byte from the image index and coordinates, so a reader can check any byte
 * it gets back without a stored copy. The source keeps its own table of image sizes; opening an
 * index counts the open and creates an image object carrying that index, its size and the pixel
 * width. The rectangle copy repeats the formula of the single-byte function with the constant
 * terms moved out of the loops, so the two have to change together.
 */
#include "applications/texturing/tilecache/pattern_tile_source.h"

#include "applications/core/base/memory.h"

#include <atomic>
#include <cstring>

namespace vm {

std::uint8_t patternPixelByte(std::uint32_t image, std::uint32_t x, std::uint32_t y, std::uint32_t k)
{
    // Answered before the shift, because shifting a 64-bit value by 64 or more is undefined.
    if (k >= 8)
        return 0;
    // Widened before multiplying, so the high bits survive for bytes 4 to 7. Image 0, x = 1, y = 0
    // gives 0x127409F: byte 0 is 0x9F and byte 1 is 0x40.
    const std::uint64_t value = (static_cast<std::uint64_t>(image) * 73856093u) ^
                                (static_cast<std::uint64_t>(x) * 19349663u) ^
                                (static_cast<std::uint64_t>(y) * 83492791u);
    return static_cast<std::uint8_t>(value >> (8 * k));
}

namespace {

class PatternImage final : public ComObject<PatternImage, ITileSourceImage> {
public:
    HRESULT init(std::uint32_t image, PatternImageSize size, std::uint32_t pixelBytes)
    {
        image_ = image;
        size_ = size;
        pixelBytes_ = pixelBytes;
        return S_OK;
    }
    std::uint32_t GetWidth() override { return size_.width; }
    std::uint32_t GetHeight() override { return size_.height; }
    HRESULT CopyRect(const PixelRect& rect, void* block, std::uint64_t blockBytes, std::uint32_t rowStride) override
    {
        if (!block)
            return E_POINTER;
        // The sign and order tests run first, so the casts only see non-negative ends. Ends are
        // included, so x1 equal to the width is already outside.
        if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 < rect.x0 || rect.y1 < rect.y0 ||
            static_cast<std::uint32_t>(rect.x1) >= size_.width || static_cast<std::uint32_t>(rect.y1) >= size_.height)
            return E_INVALIDARG;
        const std::uint64_t rows = static_cast<std::uint64_t>(rect.y1 - rect.y0 + 1);
        const std::uint64_t span = static_cast<std::uint64_t>(rect.x1 - rect.x0 + 1) * pixelBytes_;
        // The last row needs only its pixels, not a full stride: two rows of 4 bytes at stride
        // 4096 need 4100 bytes.
        if (span > rowStride || (rows - 1) * rowStride + span > blockBytes)
            return E_INVALIDARG;
        auto* out = static_cast<std::uint8_t*>(block);
        const std::uint32_t valueBytes = pixelBytes_ < 8 ? pixelBytes_ : 8;
        const std::uint64_t imageTerm = static_cast<std::uint64_t>(image_) * 73856093u;
        for (std::int32_t y = rect.y0; y <= rect.y1; ++y) {
            std::uint8_t* pixel = out + static_cast<std::uint64_t>(y - rect.y0) * rowStride;
            // Exclusive or can be grouped freely, so the image and row terms are combined once a
            // row and the result still equals the formula.
            const std::uint64_t rowTerm = imageTerm ^ (static_cast<std::uint64_t>(y) * 83492791u);
            for (std::int32_t x = rect.x0; x <= rect.x1; ++x, pixel += pixelBytes_) {
                const std::uint64_t value = rowTerm ^ (static_cast<std::uint64_t>(x) * 19349663u);
                for (std::uint32_t k = 0; k < valueBytes; ++k)
                    pixel[k] = static_cast<std::uint8_t>(value >> (8 * k));
                for (std::uint32_t k = valueBytes; k < pixelBytes_; ++k)
                    pixel[k] = 0;
            }
        }
        return S_OK;
    }

private:
    std::uint32_t image_ = 0;
    PatternImageSize size_;
    std::uint32_t pixelBytes_ = 4;
};

class PatternSource final : public ComObject<PatternSource, ITileImageSource> {
public:
    HRESULT init(const PatternImageSize* sizes, std::uint32_t count, std::uint32_t pixelBytes, std::uint32_t* opens)
    {
        if (count && !sizes)
            return E_POINTER;
        if (pixelBytes == 0)
            return E_INVALIDARG;
        // An empty table still allocates one entry, so null here means only that memory ran out.
        // The copy lets the caller drop its array after creation.
        sizes_ = static_cast<PatternImageSize*>(
            allocateBlock(saturatingBytes(count ? count : 1, sizeof(PatternImageSize))));
        if (!sizes_)
            return E_OUTOFMEMORY;
        if (count)
            std::memcpy(sizes_, sizes, count * sizeof(PatternImageSize));
        count_ = count;
        pixelBytes_ = pixelBytes;
        opens_ = opens;
        return S_OK;
    }
    ~PatternSource() override { freeBlock(sizes_); }

    // The requested pixel format is ignored; the pixel size was fixed when the source was created.
    HRESULT OpenImage(std::uint32_t image, std::uint32_t, ITileSourceImage** out) override
    {
        if (!out)
            return E_POINTER;
        if (image >= count_)
            return E_INVALIDARG;
        // Opens can come from several cache workers at once, hence the atomic add on the caller's
        // plain counter, which has to outlive the source.
        if (opens_)
            std::atomic_ref<std::uint32_t>(*opens_).fetch_add(1);
        return createObject<ITileSourceImage, PatternImage>(out, image, sizes_[image], pixelBytes_);
    }

private:
    PatternImageSize* sizes_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t pixelBytes_ = 4;
    std::uint32_t* opens_ = nullptr;
};

} // namespace

HRESULT createPatternTileSource(ITileImageSource** out, const PatternImageSize* sizes, std::uint32_t count,
                                std::uint32_t pixelBytes, std::uint32_t* opens)
{
    return createObject<ITileImageSource, PatternSource>(out, sizes, count, pixelBytes, opens);
}

} // namespace vm
