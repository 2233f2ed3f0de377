/*
 * Reduces, encodes and decodes tiles by pixel kind, with the colour and float variants behind
 * small dispatchers that choose by TileKind. Encoding first validates its arguments and presets
 * the alpha outputs, then writes the image at the stream's position; a colour tile with mixed
 * alpha gets a second image right behind the first. On reading, applyTileAlphaBytes uses the
 * stored mode, and the plane if there is one, to restore the alpha bytes. The functions keep no
 * state between calls, and the encoders and decoders create their own ImagingHelper each time.
 */
#include "applications/ui/views2d/tile_formats.h"

#include "applications/core/base/memory.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/variant.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

// The destination geometry of a 2 x 2 reduction; false when the source
// has fewer than two rows or columns (nothing is written then).
bool reducedSize(std::uint32_t width, std::uint32_t height, std::uint32_t* columns, std::uint32_t* rows)
{
    // Must come before the subtraction, which would wrap for an unsigned 0 or 1. For larger sizes
    // the formula equals floor(n / 2): 3 gives 1 and 5 gives 2.
    if (width < 2 || height < 2)
        return false;
    *columns = (width - 2) / 2 + 1;
    *rows = (height - 2) / 2 + 1;
    return true;
}

// The outputs are preset to offset 0 and opaque before the other checks. A failing encoder
// therefore leaves defined values, and a caller that finds no alpha to report need not set them.
HRESULT checkEncodeArguments(IStream* file, const TilePixels& tile, std::uint64_t* alphaOffset,
                             std::uint32_t* alphaMode)
{
    if (!alphaOffset || !alphaMode)
        return E_POINTER;
    *alphaOffset = 0;
    *alphaMode = kTileAlphaOpaque;
    if (!file || !tile.pixels || tile.width == 0 || tile.height == 0)
        return E_INVALIDARG;
    // The encoders take a 32-bit stride and buffer size.
    if (std::uint64_t(tile.width) * 4 * tile.height > 0xFFFFFFFFu)
        return E_INVALIDARG;
    return S_OK;
}

} // namespace

void reduceColourTile2x2(std::uint32_t width, std::uint32_t height, std::uint32_t destinationSkip,
                         const std::uint32_t* source, std::uint32_t* destination)
{
    std::uint32_t columns = 0, rows = 0;
    if (!source || !destination || !reducedSize(width, height, &columns, &rows))
        return;
    // The skip counts pixels, not bytes. To put a reduced 256 x 256 tile into one quarter of a
    // 256-wide tile, 128 columns plus a skip of 128 give a stride of 256.
    const std::uint64_t destinationStride = std::uint64_t(columns) + destinationSkip;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint32_t* upper = source + std::uint64_t(2 * r) * width;
        const std::uint32_t* lower = upper + width;
        std::uint32_t* out = destination + r * destinationStride;
        // The mask removes the two bits that the shift brings in from the byte above. The sum of
        // four quarters is at most 4 * 0x3F = 0xFC, so it stays within its byte. Truncation
        // happens per pixel: four bytes of 7 give 4 * 1 = 4.
        for (std::uint32_t c = 0; c < columns; ++c) {
            // Each byte is quartered before adding, so no channel carries
            // into its neighbour.
            out[c] = ((upper[2 * c] >> 2) & 0x3F3F3F3Fu) + ((upper[2 * c + 1] >> 2) & 0x3F3F3F3Fu) +
                     ((lower[2 * c] >> 2) & 0x3F3F3F3Fu) + ((lower[2 * c + 1] >> 2) & 0x3F3F3F3Fu);
        }
    }
}

void reduceFloatTile2x2(std::uint32_t width, std::uint32_t height, std::uint32_t destinationSkip, const float* source,
                        float* destination)
{
    std::uint32_t columns = 0, rows = 0;
    if (!source || !destination || !reducedSize(width, height, &columns, &rows))
        return;
    const std::uint64_t destinationStride = std::uint64_t(columns) + destinationSkip;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const float* upper = source + std::uint64_t(2 * r) * width;
        const float* lower = upper + width;
        float* out = destination + r * destinationStride;
        // std::max keeps its first argument when a comparison is false, as it is with NaN. The
        // result is therefore NaN exactly when the upper left value is NaN; a NaN in the other
        // three places is passed over.
        for (std::uint32_t c = 0; c < columns; ++c)
            out[c] = std::max(std::max(upper[2 * c], upper[2 * c + 1]), std::max(lower[2 * c], lower[2 * c + 1]));
    }
}

void reduceTile2x2(TileKind kind, std::uint32_t width, std::uint32_t height, std::uint32_t destinationSkip,
                   const void* source, void* destination)
{
    // The pointers are cast without a check, so they must address 32-bit words or floats to match
    // `kind`.
    if (kind == kTileKindColour)
        reduceColourTile2x2(width, height, destinationSkip, static_cast<const std::uint32_t*>(source),
                            static_cast<std::uint32_t*>(destination));
    else if (kind == kTileKindFloat)
        reduceFloatTile2x2(width, height, destinationSkip, static_cast<const float*>(source),
                           static_cast<float*>(destination));
}

// Writes the JPEG first, then examines the alpha bytes, since JPEG itself cannot carry them. A
// failure in the alpha step leaves the JPEG bytes already in the stream.
HRESULT encodeColourTile(IStream* file, const TilePixels& tile, int quality, bool extractAlpha,
                         std::uint64_t* alphaOffset, std::uint32_t* alphaMode)
{
    VM_RETURN_IF_FAILED(checkEncodeArguments(file, tile, alphaOffset, alphaMode));
    ImagingHelper helper;
    const std::uint32_t stride = tile.width * 4;
    HRESULT hr;
    if (quality > 0) {
        PROPBAG2 option{};
        // The option's name field is not const, hence the cast. VT_R4 marks fltVal as the member
        // in use, so a quality of 85 is passed as 0.85.
        option.pstrName = const_cast<char16_t*>(u"ImageQuality");
        VARIANT value{};
        value.vt = VT_R4;
        value.fltVal = float(quality) / 100.0f;
        hr = helper.writeBitmapToStreamWithOptions(file, GUID_ContainerFormatJpeg, GUID_WICPixelFormat32bppBGRA, 1,
                                                   &option, &value, tile.width, tile.height, stride, tile.pixels);
    } else {
        hr = helper.writeBitmapToStream(file, GUID_ContainerFormatJpeg, GUID_WICPixelFormat32bppBGRA, tile.width,
                                        tile.height, stride, tile.pixels);
    }
    // Without extraction the mode stays opaque, as preset by checkEncodeArguments.
    if (FAILED(hr) || !extractAlpha)
        return hr;

    const std::uint64_t count = std::uint64_t(tile.width) * tile.height;
    std::uint8_t* plane = static_cast<std::uint8_t*>(allocateBlock(saturatingBytes(count, 1)));
    if (!plane)
        return E_OUTOFMEMORY;
    // `any` collects bits by OR and `all` by AND, so one pass tells the three cases apart. Alphas
    // 0 and 0x80 give any = 0x80 and all = 0, and a uniform 0x80 gives 0x80 for both: each needs a
    // plane. When `all` stays 0xFF the preset opaque mode is already right.
    std::uint32_t any = 0, all = 0xFF;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t a = std::uint8_t(tile.pixels[i] >> 24);
        plane[i] = a;
        any |= a;
        all &= a;
    }
    if (any == 0) {
        *alphaMode = kTileAlphaTransparent;
    } else if (all != 0xFF) {
        // A seek by 0 from the current position reads where the JPEG ended, which is where the
        // plane will start. It has to be taken before the PNG is written.
        std::uint64_t position = 0;
        hr = file->Seek(0, STREAM_SEEK_CUR, &position);
        if (SUCCEEDED(hr))
            hr = helper.writeBitmapToStream(file, GUID_ContainerFormatPng, GUID_WICPixelFormat8bppGray, tile.width,
                                            tile.height, tile.width, plane);
        // Reported after the plane is written, so the outputs never point at a plane that failed.
        if (SUCCEEDED(hr)) {
            *alphaOffset = position;
            *alphaMode = kTileAlphaPlane;
        }
    }
    // Both outcomes of the plane write pass through here, so the buffer is freed on failure too.
    // Success codes other than S_OK are folded into S_OK.
    freeBlock(plane);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT encodeFloatTile(IStream* file, const TilePixels& tile, int, bool, std::uint64_t* alphaOffset,
                        std::uint32_t* alphaMode)
{
    // The preset offset 0 and opaque mode are also the final answer for a float tile. Its pixels
    // are passed on as raw 32-bit patterns.
    VM_RETURN_IF_FAILED(checkEncodeArguments(file, tile, alphaOffset, alphaMode));
    ImagingHelper helper;
    return helper.writeBitmapToStream(file, GUID_ContainerFormatTiff, GUID_WICPixelFormat32bppGrayFloat, tile.width,
                                      tile.height, tile.width * 4, tile.pixels);
}

HRESULT encodeTile(TileKind kind, IStream* file, const TilePixels& tile, int quality, bool extractAlpha,
                   std::uint64_t* alphaOffset, std::uint32_t* alphaMode)
{
    if (kind == kTileKindColour)
        return encodeColourTile(file, tile, quality, extractAlpha, alphaOffset, alphaMode);
    if (kind == kTileKindFloat)
        return encodeFloatTile(file, tile, quality, extractAlpha, alphaOffset, alphaMode);
    // Returned without touching the alpha outputs, since checkEncodeArguments has not run.
    return E_INVALIDARG;
}

HRESULT decodeColourTile(IStream* stream, const GUID* container, IWICBitmapSource** out)
{
    ImagingHelper helper;
    return helper.openImageStreamConverted(stream, container ? container : &GUID_ContainerFormatJpeg,
                                           GUID_WICPixelFormat32bppBGRA, out);
}

HRESULT decodeFloatTile(IStream* stream, const GUID* container, IWICBitmapSource** out)
{
    ImagingHelper helper;
    return helper.openImageStreamConverted(stream, container, GUID_WICPixelFormat32bppGrayFloat, out);
}

HRESULT decodeTile(TileKind kind, IStream* stream, const GUID* container, IWICBitmapSource** out)
{
    if (kind == kTileKindColour)
        return decodeColourTile(stream, container, out);
    if (kind == kTileKindFloat)
        return decodeFloatTile(stream, container, out);
    // No decoder ran to set the output, so it is cleared here and the caller cannot pick up a
    // stale pointer.
    if (out)
        *out = nullptr;
    return E_INVALIDARG;
}

HRESULT decodeAlphaPlane(IStream* stream, IWICBitmapSource** out)
{
    ImagingHelper helper;
    return helper.openImageStreamConverted(stream, &GUID_ContainerFormatPng, GUID_WICPixelFormat8bppGray, out);
}

HRESULT decodeColourFile(const char16_t* path, IWICBitmapSource** out)
{
    ImagingHelper helper;
    return helper.openImageConverted(path, GUID_WICPixelFormat32bppBGRA, out);
}

// Fails without looking at the path, but still clears the output.
HRESULT decodeFloatFile(const char16_t*, IWICBitmapSource** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

void applyTileAlphaBytes(std::uint32_t* pixels, std::uint64_t count, std::uint32_t alphaMode, const std::uint8_t* plane)
{
    if (!pixels)
        return;
    if (alphaMode == kTileAlphaTransparent) {
        for (std::uint64_t i = 0; i < count; ++i)
            pixels[i] &= 0x00FFFFFFu;
    } else if (alphaMode == kTileAlphaOpaque) {
        for (std::uint64_t i = 0; i < count; ++i)
            pixels[i] |= 0xFF000000u;
    } else if (alphaMode == kTileAlphaPlane && plane) {
        // The byte is widened to unsigned before the shift, so values from 0x80 up do not overflow
        // a signed int. Pixel 0x7F010203 with plane byte 0xFE becomes 0xFE010203.
        for (std::uint64_t i = 0; i < count; ++i)
            pixels[i] = (pixels[i] & 0x00FFFFFFu) | std::uint32_t(plane[i]) << 24;
    }
}

} // namespace vm
