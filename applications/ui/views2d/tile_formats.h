// What is particular to each pixel kind of a tile pyramid: how four tiles
// become one of the next coarser level, and how one tile is encoded into a
// tile file and decoded from it.
//
// Colour tiles (kind 2, 32-bit BGRA words 0xAARRGGBB) are stored as JPEG;
// their alpha is summarised by a TileAlphaMode and, when mixed, follows
// the JPEG as an 8-bit grey PNG plane. Float tiles (kind 3, one 32-bit
// float per pixel) are stored losslessly as deflate TIFF of 32bppGrayFloat
// with alpha mode 1: our imaging factory has no JPEG XR encoder, and the
// decoders find the codec from the bytes, so nothing else depends on the
// container.
#pragma once

#include "applications/imaging/codecs/wic_interfaces.h"
#include "platform/hresult.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

enum TileKind : std::uint32_t {
    kTileKindColour = 2,
    kTileKindFloat = 3,
    kTileKindMapTile = 4, // web map tiles: no tiles of its own, only its size
};

// What a reader does with a tile's alpha bytes.
enum TileAlphaMode : std::uint32_t {
    kTileAlphaTransparent = 0, // every alpha byte is 0
    kTileAlphaOpaque = 1, // every alpha byte is 255, or alpha was not examined
    kTileAlphaPlane = 2, // the alpha bytes follow as a plane of their own
};

// One tile's pixels: width x height 32-bit words (BGRA words or float bit
// patterns), rows `width` words apart.
struct TilePixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint32_t* pixels = nullptr;
};

// 2 x 2 reduction of a source block of `width` x `height` pixels (rows
// `width` apart) into floor(width / 2) x floor(height / 2) destination
// pixels; after each destination row the destination skips
// `destinationSkip` further pixels. An odd last row or column is dropped;
// nothing is written for fewer than 2 rows or columns.
// Colour: every byte of the four pixels is divided by 4 (truncating) and
// the quarters added, alpha included, so four 0xFFFFFFFF give 0xFCFCFCFC.
void reduceColourTile2x2(std::uint32_t width, std::uint32_t height, std::uint32_t destinationSkip,
                         const std::uint32_t* source, std::uint32_t* destination);
// Float: the largest of the four values, max(max(upper pair), max(lower pair)).
void reduceFloatTile2x2(std::uint32_t width, std::uint32_t height, std::uint32_t destinationSkip, const float* source,
                        float* destination);
// The kind's reduction; nothing for another kind.
void reduceTile2x2(TileKind kind, std::uint32_t width, std::uint32_t height, std::uint32_t destinationSkip,
                   const void* source, void* destination);

// Encodes `tile` at the stream's current position (the end of the tile
// file) and reports where its alpha plane starts and its alpha mode.
// Colour: JPEG with "ImageQuality" = quality / 100 when quality > 0, the
// encoder's defaults otherwise; with `extractAlpha` the mode comes from the
// alpha bytes (OR 0: mode 0; AND 255: mode 1; otherwise mode 2 and the PNG
// plane is written right after the JPEG, at *alphaOffset). Without
// `extractAlpha` the mode is 1. Float: `quality` and `extractAlpha` are not
// used; mode 1, alpha offset 0. E_INVALIDARG for a null stream, an empty
// tile or missing pixels; E_POINTER for null outputs.
HRESULT encodeColourTile(IStream* file, const TilePixels& tile, int quality, bool extractAlpha,
                         std::uint64_t* alphaOffset, std::uint32_t* alphaMode);
HRESULT encodeFloatTile(IStream* file, const TilePixels& tile, int quality, bool extractAlpha,
                        std::uint64_t* alphaOffset, std::uint32_t* alphaMode);
// The kind's encoder; E_INVALIDARG for another kind.
HRESULT encodeTile(TileKind kind, IStream* file, const TilePixels& tile, int quality, bool extractAlpha,
                   std::uint64_t* alphaOffset, std::uint32_t* alphaMode);

// Frame 0 of an image starting at the stream's current position. Colour:
// converted to 32bppBGRA, `container` (JPEG when null) the preferred
// decoder. Float: converted to 32bppGrayFloat, `container` passed as given.
HRESULT decodeColourTile(IStream* stream, const GUID* container, IWICBitmapSource** out);
HRESULT decodeFloatTile(IStream* stream, const GUID* container, IWICBitmapSource** out);
HRESULT decodeTile(TileKind kind, IStream* stream, const GUID* container, IWICBitmapSource** out);
// An alpha plane: the stream's image as 8bppGray, PNG preferred.
HRESULT decodeAlphaPlane(IStream* stream, IWICBitmapSource** out);
// A whole image file as 32bppBGRA (colour); E_NOTIMPL for float.
HRESULT decodeColourFile(const char16_t* path, IWICBitmapSource** out);
HRESULT decodeFloatFile(const char16_t* path, IWICBitmapSource** out);

// Applies an alpha mode to `count` BGRA words: 0 clears every alpha byte,
// 1 sets it to 255, 2 copies plane[i] into pixel i's alpha byte (`plane`
// must then hold `count` bytes; null changes nothing). Other modes change
// nothing.
void applyTileAlphaBytes(std::uint32_t* pixels, std::uint64_t count, std::uint32_t alphaMode,
                         const std::uint8_t* plane);

} // namespace vm
