// Tiled images: a large image cut into 256-pixel tiles at every level of a
// 2x pyramid, of one of two pixel kinds (colour BGRA words or float grey).
// A resident image holds all its levels; a streamed one only knows its
// size, and its tiles come from a deep-zoom tile file through the tile
// service's cache. Every tiled image also answers ILoaderImage, as the
// loader's whole-map image: its size and the memory it keeps, no pixels.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/text/guid_value.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/ui/views2d/tile_formats.h"
#include "applications/ui/views2d/tile_objects.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct ITiledImage : IUnknown {
    static constexpr IID IID_ = makeGuid("0AFED40B-AE3C-4D30-9178-71D24A71B8B5");
    // Level 0's size when levels are held, else the stored size.
    virtual HRESULT getSize(std::uint32_t* width, std::uint32_t* height) = 0;
    virtual HRESULT unsupported() = 0; // E_FAIL
    // About 6 bytes per level-0 pixel for all levels of a resident image, else 0.
    virtual std::uint64_t getMemorySize() = 0;
    virtual HRESULT reserved() = 0; // S_OK
    virtual HRESULT getLevels(TileLevel** levels) = 0;
    virtual std::uint64_t getLevelCount() = 0;
    virtual std::uint32_t getTileSize() = 0;
    // Null without a name.
    virtual const char16_t* getSourceName() = 0;
    // E_FAIL for a streamed image.
    virtual HRESULT assembleLevel(std::uint32_t level, ILoaderImage** out) = 0;
    virtual TileKind getKind() = 0;
    // The kind's 2 x 2 reduction (see reduceTile2x2).
    virtual void downsample2x2(std::uint32_t width, std::uint32_t height, std::uint32_t destinationSkip,
                               const void* source, void* destination) = 0;
    // A tile from a stream at its data: BGRA (colour, JPEG unless another
    // container is given) or grey float (float).
    virtual HRESULT decodeTile(IStream* stream, const GUID* container, IWICBitmapSource** out) = 0;
    // A whole image file as BGRA; E_NOTIMPL for float.
    virtual HRESULT decodeFile(const char16_t* path, IWICBitmapSource** out) = 0;
    virtual HRESULT encodeTile(IStream* file, const TilePixels& tile, int quality, bool extractAlpha,
                               std::uint64_t* alphaOffset, std::uint32_t* alphaMode) = 0;
};

// What a pyramid build asks of the tile service: its cached whole image of
// a name (kind 0), storing a finished image, and the memory one image may
// take before it goes to a tile file.
struct ITileImageService : IUnknown {
    static constexpr IID IID_ = makeGuid("7B1F6E4A-3C52-4D8E-9A17-5E0C2B9D4F63");
    // S_OK with the holder of the whole decoded image; a failure (or S_FALSE
    // with a null holder) when there is none.
    virtual HRESULT getLoadedImage(const char16_t* name, std::uint32_t kind, ILoaderImage** out) = 0;
    virtual HRESULT addImageEntry(const char16_t* name, std::uint32_t kind, ITiledImage* image) = 0;
    // The per-image allowance in bytes.
    virtual std::uint64_t getBudgetFifth() = 0;
};

// The disk-cache key of a tile file: kind, level, row and column (-1 for
// the whole file), source name and source stamp. It names itself as the
// last path component of the name, a dot and the name's hash in hex.
struct ITileCacheKey : IUnknown {
    static constexpr IID IID_ = makeGuid("D1E8FF2E-0C62-4A36-B8D6-F1B777D051B5");
    virtual std::int16_t getLevel() = 0;
    virtual std::int32_t getRow() = 0;
    virtual std::int32_t getColumn() = 0;
    virtual const char16_t* getName() = 0;
    virtual std::uint32_t getKind() = 0;
    virtual std::uint64_t getStamp() = 0;
};
HRESULT createTileCacheKey(IUnknown** out, const char16_t* name, std::uint32_t kind, std::uint64_t stamp);

// The disk-cache entry category of tile files.
inline constexpr std::uint32_t kTileFileCacheCategory = 3;

// Streamed images over an open tile file (the stream reference is taken
// over): the size and tile size come from the file's header, whose failure
// is the result (the image is then discarded).
HRESULT openColorTiledImage(ITiledImage** out, const char16_t* name, IStream* tileFile);
HRESULT openFloatTiledImage(ITiledImage** out, const char16_t* name, IStream* tileFile);

// An empty image of the kind for the pyramid builder to fill; E_INVALIDARG
// for another kind.
HRESULT createTiledImage(ITiledImage** out, TileKind kind);
// This thread's object of the kind for short-lived decode work (the loader
// decodes a tile through it without making an image): adding and
// releasing references never frees it. Null for another kind.
ITiledImage* threadDecodeTiledImage(TileKind kind);
// Clears the name and levels of an image (a decode object between uses).
void resetTiledImage(ITiledImage* image);
// Hands a finished build to the image: a resident one takes the levels
// (their ownership too), a streamed one only the size.
void setTiledImageContent(ITiledImage* image, const char16_t* name, std::uint32_t width, std::uint32_t height,
                          TileLevel* levels, std::uint32_t levelCount);

// The level of a resident image assembled into one holder of the level's
// size. E_FAIL for a streamed image; E_INVALIDARG for a missing level.
HRESULT assembleTileLevel(ITiledImage* image, std::uint32_t level, ILoaderImage** out);
// Applies an alpha mode to a tile; mode 2 takes the bytes of `alphaSource`
// (8-bit grey of the tile's size). E_INVALIDARG for a plane of another size.
HRESULT applyTileAlpha(IWICBitmapSource* alphaSource, std::uint32_t alphaMode, ILoaderImage* tile);
// A holder of the source's size with its 32-bit pixels; the caller keeps
// its reference to the source.
HRESULT bitmapSourceToTile(IWICBitmapSource* source, ILoaderImage** out);

// Builds (kind 2) a pyramid of `name` (see buildTilePyramid); the disk cache
// and the source references are taken over.
HRESULT buildColorTiledImage(ITiledImage** out, const char16_t* name, ITileImageService* service, IFileDiskCache* cache,
                             int quality0, int quality1, IWICBitmapSource* source);
// Kind 3, qualities 100 and -1.
HRESULT buildFloatTiledImage(ITiledImage** out, const char16_t* name, ITileImageService* service, IFileDiskCache* cache,
                             IWICBitmapSource* source);

} // namespace vm
