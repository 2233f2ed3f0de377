/*
 * Holds what the codecs share: the table that ties each container to its formats and functions,
 * the memory for pixels and encoded bytes, and the checks behind pixel and text requests. A
 * decoder gets its picture from allocateImage, which applies the size limits, and an encoder
 * collects its file in a ByteBuffer. copyPixelRect relies on checkCopyRequest for its bounds. The
 * byte limit is the one piece of state here that changes while the program runs.
 */
#include "applications/imaging/codecs/codec_support.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/pixel_layout.h"

#include <atomic>
#include <cstring>

namespace vm::imaging {

namespace {

// Starts at 1 GiB for a single picture. Relaxed access is enough because the number stands alone
// and no other data is published with it.
std::atomic<std::uint64_t> gDecodeByteLimit{std::uint64_t(1) << 30};

constexpr GUID kPngFormats[] = {
    GUID_WICPixelFormat8bppGray,  GUID_WICPixelFormat16bppGray, GUID_WICPixelFormat24bppBGR,
    GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat48bppRGB,  GUID_WICPixelFormat64bppRGBA,
    GUID_WICPixelFormat32bppRGBA,
};
constexpr GUID kJpegFormats[] = {GUID_WICPixelFormat8bppGray, GUID_WICPixelFormat24bppBGR};
constexpr GUID kTiffFormats[] = {
    GUID_WICPixelFormat8bppGray,  GUID_WICPixelFormat16bppGray,       GUID_WICPixelFormat32bppGrayFloat,
    GUID_WICPixelFormat24bppBGR,  GUID_WICPixelFormat32bppBGRA,       GUID_WICPixelFormat48bppRGB,
    GUID_WICPixelFormat64bppRGBA, GUID_WICPixelFormat128bppRGBAFloat,
};
constexpr GUID kBmpFormats[] = {GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat32bppBGRA};

// Takes the length from the array type, so the counts in the table follow when a format is added.
template <std::size_t N>
constexpr std::uint32_t countOf(const GUID (&)[N])
{
    return N;
}

// Each row must give its members in the order CodecDescription declares them. The format pointers
// refer to the arrays above, which live as long as the program.
const CodecDescription kCodecs[] = {
    {GUID_ContainerFormatBmp, u"BMP Encoder", u".bmp,.dib,.rle", u"image/bmp", kBmpFormats, countOf(kBmpFormats),
     GUID_WICPixelFormat24bppBGR, matchesBmp, decodeBmp, encodeBmp, false, true},
    {GUID_ContainerFormatPng, u"PNG Encoder", u".png", u"image/png", kPngFormats, countOf(kPngFormats),
     GUID_WICPixelFormat32bppBGRA, matchesPng, decodePng, encodePng, false, true},
    {GUID_ContainerFormatJpeg, u"JPEG Encoder", u".jpeg,.jpe,.jpg,.jfif,.exif", u"image/jpeg,image/jpe,image/jpg",
     kJpegFormats, countOf(kJpegFormats), GUID_WICPixelFormat24bppBGR, matchesJpeg, decodeJpeg, encodeJpeg, true,
     false},
    {GUID_ContainerFormatTiff, u"TIFF Encoder", u".tif,.tiff", u"image/tiff,image/tif", kTiffFormats,
     countOf(kTiffFormats), GUID_WICPixelFormat32bppBGRA, matchesTiff, decodeTiff, encodeTiff, false, true},
};

// Counts the terminator too: "image/bmp" gives 10.
std::uint32_t textLength(const char16_t* text)
{
    std::uint32_t n = 0;
    while (text[n])
        ++n;
    return n + 1;
}

} // namespace

std::uint64_t decodeByteLimit() { return gDecodeByteLimit.load(std::memory_order_relaxed); }
void setDecodeByteLimit(std::uint64_t bytes) { gDecodeByteLimit.store(bytes, std::memory_order_relaxed); }

ImageBuffer::~ImageBuffer() { release(); }

// Nulling the pointer makes a second call harmless, such as the destructor's after an explicit
// release. The format and the resolution keep their old values.
void ImageBuffer::release()
{
    freeBlock(pixels);
    pixels = nullptr;
    width = height = stride = 0;
}

// Empties the image first, so a failure leaves it without pixels and never with the previous
// picture. The resolution is not set here; that is left to the decoders.
HRESULT allocateImage(ImageBuffer& image, std::uint32_t width, std::uint32_t height, const GUID& format)
{
    image.release();
    const std::uint32_t bpp = bytesPerPixelOf(format);
    if (bpp == 0)
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    // Rounds the row up to 4 bytes: 5 pixels of 3 bytes are 15, (15 + 3) with the low two bits
    // cleared is 16.
    const std::uint64_t stride = (std::uint64_t(width) * bpp + 3) & ~std::uint64_t(3);
    const std::uint64_t bytes = stride * height;
    // The limit applies to the padded size, and a picture of exactly that many bytes still passes.
    if (stride > 0xFFFFFFFFu || bytes > decodeByteLimit())
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    void* block = allocateBlock(static_cast<std::size_t>(bytes));
    if (!block)
        return E_OUTOFMEMORY;
    // Zeroed so that row padding, and pixels a decoder does not write, have a defined value.
    std::memset(block, 0, static_cast<std::size_t>(bytes));
    image.pixels = static_cast<std::uint8_t*>(block);
    image.width = width;
    image.height = height;
    image.stride = static_cast<std::uint32_t>(stride);
    image.format = format;
    return S_OK;
}

ByteBuffer::~ByteBuffer() { freeBlock(data_); }

// Doubles from 4096 until the count fits, so many small appends cause few reallocations: 10000
// bytes lead to 16384.
HRESULT ByteBuffer::reserve(std::size_t count)
{
    if (count <= capacity_)
        return S_OK;
    std::size_t grown = capacity_ ? capacity_ : 4096;
    while (grown < count) {
        // Stops before the doubling could wrap to zero and loop for ever.
        if (grown > (std::size_t(1) << 62))
            return E_OUTOFMEMORY;
        grown *= 2;
    }
    void* block = reallocateBlock(data_, grown);
    if (!block)
        return E_OUTOFMEMORY;
    // Pointer and capacity change together, and only after the new block is there.
    data_ = static_cast<std::uint8_t*>(block);
    capacity_ = grown;
    return S_OK;
}

HRESULT ByteBuffer::append(const void* bytes, std::size_t count) { return writeAt(size_, bytes, count); }

// Writes at any offset, inside the present contents or beyond them. `bytes` must not point into
// this buffer, since reserve can move the block before the copy.
HRESULT ByteBuffer::writeAt(std::size_t offset, const void* bytes, std::size_t count)
{
    // With both capped at 2^40, their sum cannot wrap.
    if (offset > (std::size_t(1) << 40) || count > (std::size_t(1) << 40))
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(reserve(offset + count));
    // Clears the gap when writing past the end: with 10 bytes held and offset 16, bytes 10 to 15
    // become zero.
    if (offset > size_)
        std::memset(data_ + size_, 0, offset - size_);
    if (count)
        std::memcpy(data_ + offset, bytes, count);
    // Overwriting earlier bytes must not shorten the buffer: 4 bytes at offset 8 of 100 leave the
    // size at 100.
    if (offset + count > size_)
        size_ = offset + count;
    return S_OK;
}

const CodecDescription* codecTable(std::size_t* count)
{
    *count = sizeof(kCodecs) / sizeof(kCodecs[0]);
    return kCodecs;
}

// Returns a pointer into the static table, which the caller must not free, or null for an unknown
// container.
const CodecDescription* findCodec(const GUID& container)
{
    for (const CodecDescription& codec : kCodecs)
        if (codec.container == container)
            return &codec;
    return nullptr;
}

HRESULT checkCopyRequest(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel, const WICRect* rect,
                         std::uint32_t outStride, std::uint32_t bufferSize, WICRect* whole)
{
    WICRect r{0, 0, std::int32_t(width), std::int32_t(height)};
    if (rect) {
        // Negative values are refused first, because the casts below would make them huge. The
        // sums use 64 bits: in a width of 100, X 90 with Width 10 fits and Width 11 does not.
        if (rect->X < 0 || rect->Y < 0 || rect->Width < 0 || rect->Height < 0 ||
            std::uint64_t(rect->X) + std::uint64_t(rect->Width) > width ||
            std::uint64_t(rect->Y) + std::uint64_t(rect->Height) > height)
            return E_INVALIDARG;
        r = *rect;
    }
    *whole = r;
    // An empty rectangle succeeds whatever the stride and buffer size are.
    if (r.Width == 0 || r.Height == 0)
        return S_OK;
    const std::uint64_t rowBytes = std::uint64_t(r.Width) * bytesPerPixel;
    if (outStride < rowBytes)
        return E_INVALIDARG;
    // The last row needs no padding: 4 rows of 30 bytes at stride 32 need 32 * 3 + 30 = 126 bytes,
    // not 128.
    const std::uint64_t needed = std::uint64_t(outStride) * std::uint64_t(r.Height - 1) + rowBytes;
    if (needed > bufferSize)
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    return S_OK;
}

HRESULT copyPixelRect(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                      std::uint32_t bytesPerPixel, std::uint32_t stride, const WICRect* rect, std::uint32_t outStride,
                      std::uint32_t bufferSize, std::uint8_t* buffer)
{
    WICRect r;
    VM_RETURN_IF_FAILED(checkCopyRequest(width, height, bytesPerPixel, rect, outStride, bufferSize, &r));
    if (r.Width == 0 || r.Height == 0)
        return S_OK;
    // Tested after the empty case, so a null buffer is accepted when there is nothing to copy.
    if (!buffer)
        return E_INVALIDARG;
    const std::size_t rowBytes = std::size_t(r.Width) * bytesPerPixel;
    for (std::int32_t y = 0; y < r.Height; ++y)
        std::memcpy(buffer + std::size_t(y) * outStride,
                    pixels + std::size_t(r.Y + y) * stride + std::size_t(r.X) * bytesPerPixel, rowBytes);
    return S_OK;
}

// Serves the usual two calls: capacity 0 with a null buffer asks for the length including the
// terminator, and a second call with that much room gets the text.
HRESULT answerText(const char16_t* text, std::uint32_t capacity, char16_t* buffer, std::uint32_t* actual)
{
    if (!actual)
        return E_INVALIDARG;
    const std::uint32_t length = textLength(text);
    if (capacity == 0) {
        if (buffer) {
            *actual = 0;
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        }
        *actual = length;
        return S_OK;
    }
    if (!buffer)
        return E_INVALIDARG;
    // The text is never cut short, and `actual` stays as it was.
    if (capacity < length)
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    std::memcpy(buffer, text, length * sizeof(char16_t));
    *actual = length;
    return S_OK;
}

} // namespace vm::imaging
