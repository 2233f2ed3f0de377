// Windows bitmaps, read and written here without a library: uncompressed
// 1-, 4-, 8-, 24- and 32-bit files (32-bit with the standard bit-field
// masks too), bottom-up or top-down. 24-bit files come out as 24bppBGR,
// paletted ones as 24bppBGR through their palette, 32-bit ones as
// 32bppBGR, or 32bppBGRA when the header gives an alpha mask.

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/codec_support.h"
#include "platform/little_endian.h"

#include <climits>
#include <cstring>

namespace vm::imaging {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

} // namespace

// The size is tested first, so a head shorter than two bytes is refused without being read.
bool matchesBmp(const std::uint8_t* head, std::size_t size) { return size >= 2 && head[0] == 'B' && head[1] == 'M'; }

// Checks the header in steps, where each test covers the reads that come after it, then allocates
// the image and copies or expands the rows. No step fails after allocateImage, so an error never
// leaves a half-filled picture in `out`.
HRESULT decodeBmp(const std::uint8_t* data, std::size_t size, ImageBuffer& out)
{
    if (!matchesBmp(data, size) || size < 14 + 12)
        return WINCODEC_ERR_BADHEADER;
    const std::uint32_t pixelOffset = loadLe32(data + 10);
    const std::uint32_t headerSize = loadLe32(data + 14);
    // The 26 bytes demanded above keep size - 14 from wrapping. A header of at least 40 bytes that
    // fits means 54 bytes are present, enough for the fixed fields read below.
    if (headerSize < 40 || headerSize > size - 14)
        return WINCODEC_ERR_BADHEADER;
    const std::int32_t width = std::int32_t(loadLe32(data + 18));
    const std::int32_t rawHeight = std::int32_t(loadLe32(data + 22));
    const std::uint16_t bits = loadLe16(data + 28);
    const std::uint32_t compression = loadLe32(data + 30);
    std::uint32_t colours = loadLe32(data + 46);
    // INT32_MIN has no positive counterpart, so the negation below would overflow on it.
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
        return WINCODEC_ERR_BADHEADER;
    // A negative height marks rows stored from the top; a positive one means the bottom row comes
    // first.
    const bool topDown = rawHeight < 0;
    const std::uint32_t height = std::uint32_t(topDown ? -rawHeight : rawHeight);

    bool alpha = false;
    if (compression == kBiBitfields && bits == 32) {
        // Masks follow a 40-byte header or sit inside a V4/V5 header.
        if (std::size_t(14) + 40 + 12 > size)
            return WINCODEC_ERR_BADHEADER;
        // Offset 54 serves both layouts, because the masks inside a longer header also start 40
        // bytes into it. Only the order blue, green, red, fourth byte is accepted, which lets rows
        // be copied unchanged.
        const std::uint8_t* masks = data + 14 + 40;
        if (loadLe32(masks) != 0x00FF0000u || loadLe32(masks + 4) != 0x0000FF00u || loadLe32(masks + 8) != 0x000000FFu)
            return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        // The alpha mask is the fourth one, at header offset 52, and counts only if the header is
        // long enough to contain it. With a 40-byte header those bytes already belong to something
        // else.
        alpha = headerSize >= 56 && std::size_t(14) + 56 <= size && loadLe32(data + 14 + 52) == 0xFF000000u;
    } else if (compression != kBiRgb) {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;

    const std::uint8_t* palette = nullptr;
    if (bits <= 8) {
        const std::uint32_t most = 1u << bits;
        // Zero stands for a full palette, and a count above what the depth can address is cut to
        // it: 16 entries at 4 bits.
        if (colours == 0 || colours > most)
            colours = most;
        const std::uint64_t paletteStart = 14 + std::uint64_t(headerSize);
        if (paletteStart + std::uint64_t(colours) * 4 > size)
            return WINCODEC_ERR_BADHEADER;
        palette = data + paletteStart;
    }
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so 12
    // bytes.
    const std::uint64_t rowBytes = ((std::uint64_t(width) * bits + 31) / 32) * 4;
    // The offset is tested first so that size - pixelOffset cannot wrap. The product fits in 64
    // bits even for the largest width and height.
    if (pixelOffset > size || rowBytes * height > size - pixelOffset)
        return WINCODEC_ERR_BADSTREAMDATA;

    const GUID format = bits == 32 ? (alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat32bppBGR)
                                   : GUID_WICPixelFormat24bppBGR;
    VM_RETURN_IF_FAILED(allocateImage(out, std::uint32_t(width), height, format));
    const std::int32_t ppmX = std::int32_t(loadLe32(data + 38));
    const std::int32_t ppmY = std::int32_t(loadLe32(data + 42));
    // Pixels per metre become dots per inch: 3780 * 0.0254 is about 96. Unless both values are
    // positive, the resolution in `out` is left alone.
    if (ppmX > 0 && ppmY > 0) {
        out.dpiX = ppmX * 0.0254;
        out.dpiY = ppmY * 0.0254;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = data + pixelOffset + rowBytes * (topDown ? y : height - 1 - y);
        std::uint8_t* row = out.pixels + std::size_t(y) * out.stride;
        if (bits >= 24) {
            std::memcpy(row, in, std::size_t(width) * (bits / 8));
            continue;
        }
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t bitIndex = std::uint32_t(x) * bits;
            // The leftmost pixel sits in the highest bits. At 4 bits, pixel 0 gets shift 4 and
            // pixel 1 shift 0; at 1 bit, pixel 10 is in byte 1 with shift 5.
            const std::uint32_t shift = 8 - bits - (bitIndex & 7);
            std::uint32_t index = (in[bitIndex >> 3] >> shift) & ((1u << bits) - 1);
            // A short palette can be overrun by the pixel values, so such pixels take entry 0
            // instead of reading past its end.
            if (index >= colours)
                index = 0;
            // Palette entries are 4 bytes in the order blue, green, red, unused, so the first
            // three are already a BGR pixel.
            std::memcpy(row + 3 * std::size_t(x), palette + 4 * std::size_t(index), 3);
        }
    }
    return S_OK;
}

// Writes header and rows so that decodeBmp can read them back, alpha included. Anything but
// 32bppBGRA is taken to have 3 bytes a pixel, which matches the two formats listed for BMP in the
// codec table.
HRESULT encodeBmp(const EncodeRequest& request, ByteBuffer& out)
{
    const bool alpha = request.format == GUID_WICPixelFormat32bppBGRA;
    const std::uint32_t bpp = alpha ? 4 : 3;
    const std::uint64_t rowBytes = ((std::uint64_t(request.width) * bpp * 8 + 31) / 32) * 4;
    const std::uint32_t headerSize = alpha ? 108 : 40; // V4 header carries the alpha mask
    const std::uint64_t offset = 14 + headerSize;
    const std::uint64_t total = offset + rowBytes * request.height;
    // Checked before anything is appended, so an image that is too large leaves `out` untouched.
    if (total > 0x7FFFFFFFu)
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    std::uint8_t header[14 + 108] = {};
    header[0] = 'B';
    header[1] = 'M';
    storeLe32(header + 2, std::uint32_t(total));
    storeLe32(header + 10, std::uint32_t(offset));
    storeLe32(header + 14, headerSize);
    storeLe32(header + 18, request.width);
    storeLe32(header + 22, request.height);
    storeLe16(header + 26, 1);
    storeLe16(header + 28, std::uint16_t(bpp * 8));
    storeLe32(header + 30, alpha ? kBiBitfields : kBiRgb);
    storeLe32(header + 34, std::uint32_t(rowBytes * request.height));
    storeLe32(header + 38, std::uint32_t(request.dpiX / 0.0254 + 0.5));
    storeLe32(header + 42, std::uint32_t(request.dpiY / 0.0254 + 0.5));
    if (alpha) {
        storeLe32(header + 54, 0x00FF0000u);
        storeLe32(header + 58, 0x0000FF00u);
        storeLe32(header + 62, 0x000000FFu);
        storeLe32(header + 66, 0xFF000000u);
        storeLe32(header + 70, 0x73524742u); // 'sRGB'
    }
    // Only the first 54 bytes of the array go out for 24-bit images, and all 122 with alpha.
    VM_RETURN_IF_FAILED(out.append(header, std::size_t(offset)));
    const std::uint8_t padding[4] = {};
    const std::size_t dataBytes = std::size_t(request.width) * bpp;
    // The positive height stored above promises bottom-up rows, so the last row is written first.
    // Testing before the decrement lets the unsigned counter stop after row 0.
    for (std::uint32_t y = request.height; y-- > 0;) {
        VM_RETURN_IF_FAILED(out.append(request.pixels + std::size_t(y) * request.stride, dataBytes));
        // Five 24-bit pixels take 15 bytes and get 1 byte of padding; 32-bit rows get none.
        VM_RETURN_IF_FAILED(out.append(padding, std::size_t(rowBytes - dataBytes)));
    }
    return S_OK;
}

} // namespace vm::imaging
