// What the codecs share: the decoded image record, the encoder's input and
// output, the limits every decoder checks before allocating, and the table
// that ties a container format to its decoder, encoder, extensions and
// accepted pixel formats. The codec functions work on whole images in
// memory; the objects in bitmap_codec_objects.cpp put the platform's
// decoder and encoder shapes on top of them.
#pragma once

#include "applications/imaging/codecs/wic_types.h"

#include <cstddef>
#include <cstdint>

namespace vm::imaging {

// Largest side any decoder accepts.
inline constexpr std::uint32_t kMaxImageSide = 1u << 18;

// Largest decoded pixel block and largest encoded input read into memory.
// Fuzz targets lower it so that no input reaches the sanitizer's limits.
std::uint64_t decodeByteLimit();
void setDecodeByteLimit(std::uint64_t bytes);

// A decoded frame: rows top-down, `stride` bytes apart, owned.
struct ImageBuffer {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    GUID format = GUID_NULL;
    std::uint32_t stride = 0;
    double dpiX = 96.0;
    double dpiY = 96.0;
    std::uint8_t* pixels = nullptr;

    ImageBuffer() = default;
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;
    ~ImageBuffer();
    void release();
};

// Sizes `image` for width x height pixels of `format` with rows packed
// (stride rounded up to 4 bytes), zeroed. WINCODEC_ERR_IMAGESIZEOUTOFRANGE
// for a zero or too large side or a block over the limit; E_OUTOFMEMORY.
HRESULT allocateImage(ImageBuffer& image, std::uint32_t width, std::uint32_t height, const GUID& format);

// A growable byte block the encoders write into.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();

    HRESULT append(const void* bytes, std::size_t count);
    // Makes room for `count` bytes from `offset` on (zero-filled growth).
    HRESULT writeAt(std::size_t offset, const void* bytes, std::size_t count);
    void clear() { size_ = 0; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    HRESULT reserve(std::size_t count);
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One frame to encode, in a format the codec accepted.
struct EncodeRequest {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    GUID format = GUID_NULL;
    std::uint32_t stride = 0;
    const std::uint8_t* pixels = nullptr;
    float quality = -1.0f; // 0..1, below 0: the codec's default
    double dpiX = 96.0;
    double dpiY = 96.0;
};

using DecodeFunction = HRESULT (*)(const std::uint8_t* data, std::size_t size, ImageBuffer& out);
using EncodeFunction = HRESULT (*)(const EncodeRequest& request, ByteBuffer& out);

struct CodecDescription {
    GUID container;
    const char16_t* name; // friendly name of the encoder and decoder
    const char16_t* extensions; // ".tif,.tiff"
    const char16_t* mimeTypes;
    const GUID* encodeFormats; // what SetPixelFormat accepts as offered
    std::uint32_t encodeFormatCount;
    GUID fallbackFormat; // the answer to any other offer
    bool (*matches)(const std::uint8_t* head, std::size_t size);
    DecodeFunction decode;
    EncodeFunction encode;
    bool qualityOption; // takes "ImageQuality"
    bool lossless;
};

// The codecs in enumeration order.
const CodecDescription* codecTable(std::size_t* count);
const CodecDescription* findCodec(const GUID& container);

// Copies `rect` (null: the whole image) of a packed pixel block into the
// caller's buffer with the checks every bitmap source makes: E_INVALIDARG
// for a rectangle outside the image or a stride below the row size,
// WINCODEC_ERR_INSUFFICIENTBUFFER for a buffer too small for the rows.
HRESULT copyPixelRect(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                      std::uint32_t bytesPerPixel, std::uint32_t stride, const WICRect* rect, std::uint32_t outStride,
                      std::uint32_t bufferSize, std::uint8_t* buffer);

// Checks a rectangle and the caller's buffer for an image of the given size
// without copying; `whole` receives the effective rectangle.
HRESULT checkCopyRequest(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel, const WICRect* rect,
                         std::uint32_t outStride, std::uint32_t bufferSize, WICRect* whole);

// The codecs.
bool matchesPng(const std::uint8_t* head, std::size_t size);
HRESULT decodePng(const std::uint8_t* data, std::size_t size, ImageBuffer& out);
HRESULT encodePng(const EncodeRequest& request, ByteBuffer& out);
bool matchesJpeg(const std::uint8_t* head, std::size_t size);
HRESULT decodeJpeg(const std::uint8_t* data, std::size_t size, ImageBuffer& out);
HRESULT encodeJpeg(const EncodeRequest& request, ByteBuffer& out);
bool matchesTiff(const std::uint8_t* head, std::size_t size);
HRESULT decodeTiff(const std::uint8_t* data, std::size_t size, ImageBuffer& out);
HRESULT encodeTiff(const EncodeRequest& request, ByteBuffer& out);
bool matchesBmp(const std::uint8_t* head, std::size_t size);
HRESULT decodeBmp(const std::uint8_t* data, std::size_t size, ImageBuffer& out);
HRESULT encodeBmp(const EncodeRequest& request, ByteBuffer& out);

// Writes a text answer with the platform's protocol for (capacity, buffer,
// actual length): the length counts the terminating zero.
HRESULT answerText(const char16_t* text, std::uint32_t capacity, char16_t* buffer, std::uint32_t* actual);

} // namespace vm::imaging
