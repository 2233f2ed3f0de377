// The panorama preview's logic, free of Qt: where the nine projection
// sketches lie in their sprite sheet, the fit of a sketch into the client
// area and of the panorama into the sketch, the hatched margins beside it,
// and the decoding of the panorama at the size that fits the client. The
// Qt window that paints it is applications/ui/qt/panorama_preview_window.h.
//
// Plain functions and values; any thread, though the window calls them on
// its own.
#pragma once

#include "applications/imaging/codecs/wic_interfaces.h"
#include "platform/hresult.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vm {

// One sketch per projection layout of the panorama cutter.
inline constexpr std::int32_t kPanoramaLayoutCount = 9;
inline constexpr std::int32_t kPanoramaSpriteSheetWidth = 1674;
inline constexpr std::int32_t kPanoramaSpriteSheetHeight = 256;

// The hatch of the margins: a 4 x 4 one-bit pattern, two 16-bit row words
// in each 32-bit word (rows 1110, 1101, 1011, 0111, first pixel in the
// high bit). A clear bit draws the text colour, a set bit the background.
inline constexpr std::uint32_t kPanoramaHatchWords[2] = {0xFFDDFFEE, 0xFF77FFBB};
inline constexpr std::uint32_t kPanoramaHatchTextRgb = 0x6C6C6C;
inline constexpr std::uint32_t kPanoramaHatchBackRgb = 0x353535;

struct PreviewRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const PreviewRect&, const PreviewRect&) = default;
};

// The sketch of `layout` in the sprite sheet; false outside 0 to 8.
bool panoramaLayoutSprite(std::int32_t layout, PreviewRect* out);

// The four pattern rows as bits, row y's pixel x at bit 3 - x: whether
// the pattern is set there (background colour) with its origin at (0, 0).
bool panoramaHatchBitSet(std::int32_t x, std::int32_t y);

// `width` x `height` scaled into `box` keeping its aspect ratio (the
// longer side fills the box, the other is truncated) and centred, the
// offsets truncated. Empty for an empty size or box.
PreviewRect fitCentred(std::int64_t width, std::int64_t height, const PreviewRect& box);

// The size the panorama is decoded at in a client of `clientWidth` x
// `clientHeight`: client-wide when it is wider than high, else client-high,
// the other side truncated (at least 1). E_INVALIDARG for an image with no
// width or height and for an empty client; E_POINTER for null outs.
HRESULT panoramaPreviewSize(std::uint32_t imageWidth, std::uint32_t imageHeight, std::int32_t clientWidth,
                            std::int32_t clientHeight, std::int32_t* width, std::int32_t* height);

// What a paint of the client draws, in order: `placed` (filled black, the
// sketch blended over it), the hatched margins beside it that are more
// than one pixel wide, and `picture`, where the panorama's pixels go
// inside `placed` (empty without pixels).
struct PanoramaPreviewGeometry {
    PreviewRect sprite;
    PreviewRect placed;
    std::vector<PreviewRect> margins;
    PreviewRect picture;
};

// E_INVALIDARG for a layout outside 0 to 8; an empty client gives an
// empty geometry.
HRESULT panoramaPreviewGeometry(std::int32_t layout, std::int32_t clientWidth, std::int32_t clientHeight,
                                std::int32_t pixelWidth, std::int32_t pixelHeight, PanoramaPreviewGeometry* out);

// The decoded panorama: 32-bit BGRA rows, top to bottom, width x 4 bytes
// each.
struct PanoramaPreviewPixels {
    std::vector<std::uint8_t> bytes;
    std::int32_t width = 0;
    std::int32_t height = 0;

    void clear()
    {
        bytes.clear();
        width = 0;
        height = 0;
    }
};

// Decodes `source` at the size panoramaPreviewSize gives (an area-weighted
// scale) into `out`. On failure `out` is left empty and the failure
// returned: E_INVALIDARG for no source, an image without width or height
// or an empty client; the decoder's code for a broken image.
HRESULT decodePanoramaPreview(IWICBitmapSource* source, std::int32_t clientWidth, std::int32_t clientHeight,
                              PanoramaPreviewPixels& out);
// The same from an image file; E_INVALIDARG for a null name, the
// decoder's code for a missing or unreadable file.
HRESULT loadPanoramaPreviewFile(const char16_t* path, std::int32_t clientWidth, std::int32_t clientHeight,
                                PanoramaPreviewPixels& out);

// Multiplies the colour bytes of 32-bit pixels (alpha last) by their alpha
// with integer division: value x alpha / 255.
void premultiplyPixels(std::span<std::uint8_t> pixels);

} // namespace vm
