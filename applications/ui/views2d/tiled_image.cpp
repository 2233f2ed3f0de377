/*
 * Provides the tiled image object, its cache key and helpers that move pixels between WIC bitmaps
 * and tiles. An image gets its content either from a tile file's header, which gives only sizes,
 * or from a level array passed to setContent; size and memory queries use the levels when there
 * are any. Codec and downsampling calls are forwarded to free functions with the image's kind, so
 * a per-thread object can serve them without loaded content. The open and build functions hand out
 * an image only once every step has succeeded.
 */
#include "applications/ui/views2d/tiled_image.h"

#include "applications/core/base/memory.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/ui/views2d/deep_zoom_file.h"
#include "applications/ui/views2d/tile_pyramid.h"

#include <cstdio>
#include <cstring>

namespace vm {

namespace {

// Also the loader's image of a whole map: its size, the memory it keeps,
// and no pixels of its own (those come tile by tile).
class TiledImage final : public ComObject<TiledImage, ITiledImage, ILoaderImage> {
public:
    HRESULT init(TileKind kind)
    {
        if (kind != kTileKindColour && kind != kTileKindFloat)
            return E_INVALIDARG;
        kind_ = kind;
        initTiledImageStorage(storage_);
        return S_OK;
    }
    // Sets the sizes but no levels, so getSize falls back to the stored size and getMemorySize
    // gives 0. A failure can leave the name already set; openTiledImage then drops the whole
    // object.
    HRESULT initFromTileFile(const char16_t* name, IStream* stream)
    {
        HRESULT hr = setString(storage_.name, name);
        if (FAILED(hr))
            return hr;
        hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr))
            return hr;
        TileFileHeader header;
        hr = readDeepZoomMapHeader(stream, &header);
        if (FAILED(hr))
            return hr;
        storage_.width = header.width;
        storage_.height = header.height;
        storage_.tileSize = header.tileSize;
        return S_OK;
    }
    // There is no way to report an error: if the name cannot be stored, the image is left without
    // one. The level array is kept by pointer and not copied, and a null array forces the count to
    // 0.
    void setContent(const char16_t* name, std::uint32_t width, std::uint32_t height, TileLevel* levels,
                    std::uint32_t levelCount)
    {
        initTiledImageStorage(storage_);
        if (FAILED(setString(storage_.name, name)))
            storage_.name.reset();
        storage_.width = width;
        storage_.height = height;
        storage_.levels = levels;
        storage_.levelCount = levels ? levelCount : 0;
    }

    HRESULT getSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_POINTER;
        if (storage_.levelCount && storage_.levels) {
            *width = storage_.levels[0].width;
            *height = storage_.levels[0].height;
        } else {
            *width = storage_.width;
            *height = storage_.height;
        }
        return S_OK;
    }
    HRESULT unsupported() override { return E_FAIL; }
    // The pointer is cleared although the call fails; applyTileAlpha, for one, reads such a
    // failure as having no pixels to work on.
    HRESULT getPixels(std::uint32_t** pixels) override
    {
        if (pixels)
            *pixels = nullptr;
        return E_FAIL;
    }
    std::uint64_t getByteSize() override { return getMemorySize(); }
    // S_FALSE still passes SUCCEEDED, so a caller that must know whether anything was written has
    // to compare the code itself.
    HRESULT persist(IFileDiskCache*, IUnknown*) override { return S_FALSE; }
    std::uint64_t getMemorySize() override
    {
        if (!storage_.levelCount || !storage_.levels)
            return 0;
        // An estimate from level 0 alone: its pixels plus half again for smaller levels, at 4
        // bytes each. A 1000 x 800 level gives (800000 + 400000) * 4 = 4800000 bytes. Levels that
        // each halve both sides add only about a third, so the half leaves a margin.
        const std::uint64_t pixels = std::uint64_t(storage_.levels[0].width) * storage_.levels[0].height;
        return (pixels + pixels / 2) * 4;
    }
    HRESULT reserved() override { return S_OK; }
    // Hands out the image's own array, not a copy, and succeeds with null when there are no
    // levels, so callers have to check the pointer as well as the result.
    HRESULT getLevels(TileLevel** levels) override
    {
        if (!levels)
            return E_POINTER;
        *levels = storage_.levels;
        return S_OK;
    }
    std::uint64_t getLevelCount() override { return storage_.levelCount; }
    std::uint32_t getTileSize() override { return storage_.tileSize; }
    const char16_t* getSourceName() override { return stringText(storage_.name); }
    HRESULT assembleLevel(std::uint32_t level, ILoaderImage** out) override
    {
        return assembleTileLevel(this, level, out);
    }
    TileKind getKind() override { return kind_; }
    void downsample2x2(std::uint32_t width, std::uint32_t height, std::uint32_t destinationSkip, const void* source,
                       void* destination) override
    {
        reduceTile2x2(kind_, width, height, destinationSkip, source, destination);
    }
    HRESULT decodeTile(IStream* stream, const GUID* container, IWICBitmapSource** out) override
    {
        // The `vm::` is needed: inside the class the plain name finds this member and not the free
        // function.
        return vm::decodeTile(kind_, stream, container, out);
    }
    HRESULT decodeFile(const char16_t* path, IWICBitmapSource** out) override
    {
        return kind_ == kTileKindColour ? decodeColourFile(path, out) : decodeFloatFile(path, out);
    }
    HRESULT encodeTile(IStream* file, const TilePixels& tile, int quality, bool extractAlpha,
                       std::uint64_t* alphaOffset, std::uint32_t* alphaMode) override
    {
        return vm::encodeTile(kind_, file, tile, quality, extractAlpha, alphaOffset, alphaMode);
    }

    // The heap objects free themselves at zero; a thread's decode object
    // only counts down.
    static void destroy(TiledImage* image)
    {
        // `delete` on an object with thread storage would be undefined behaviour, so `decodeOnly_`
        // has to be set for every such object.
        if (!image->decodeOnly_)
            delete image;
    }
    // Both objects are built at a thread's first call and destroyed when that thread ends, so the
    // pointer must not outlive the thread. No reference is added for the caller. A kind other than
    // float yields the colour object; threadDecodeTiledImage filters bad kinds beforehand.
    static TiledImage* threadDecodeObject(TileKind kind)
    {
        static thread_local TiledImage colour(kTileKindColour);
        static thread_local TiledImage grey(kTileKindFloat);
        return kind == kTileKindFloat ? &grey : &colour;
    }
    TiledImage() = default;
    void reset() { initTiledImageStorage(storage_); }

protected:
    ~TiledImage() override { initTiledImageStorage(storage_); }

private:
    friend class ComObject<TiledImage, ITiledImage, ILoaderImage>;
    explicit TiledImage(TileKind kind) : kind_(kind), decodeOnly_(true) {}
    TileKind kind_ = kTileKindColour;
    bool decodeOnly_ = false;
    TiledImageStorage storage_;
};

HRESULT openTiledImage(ITiledImage** out, TileKind kind, const char16_t* name, IStream* tileFile)
{
    // Adopting the stream before any check releases its reference on every path, even when `out`
    // is null, so the caller must not release it again.
    Holder<IStream> stream = Holder<IStream>::adopt(tileFile);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    Holder<ITiledImage> image;
    HRESULT hr = createObject<ITiledImage, TiledImage>(image.put(), kind);
    if (FAILED(hr))
        return hr;
    hr = static_cast<TiledImage*>(image.get())->initFromTileFile(name, stream.get());
    if (FAILED(hr))
        return hr;
    *out = image.detach();
    return S_OK;
}

// Stands for a whole source and not for one tile: level, row and column stay at -1, since nothing
// sets them.
class TileCacheKey final : public ComObject<TileCacheKey, ITileCacheKey, IGuidValue> {
public:
    HRESULT init(const char16_t* name, std::uint32_t kind, std::uint64_t stamp)
    {
        kind_ = kind;
        stamp_ = stamp;
        return setString(name_, name);
    }
    std::int16_t getLevel() override { return level_; }
    std::int32_t getRow() override { return row_; }
    std::int32_t getColumn() override { return column_; }
    const char16_t* getName() override { return stringText(name_); }
    std::uint32_t getKind() override { return kind_; }
    std::uint64_t getStamp() override { return stamp_; }
    // The entry file name: last path component, ".", the name's hash.
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        // Each write requires `n + 1 < size`, which keeps one unit free for the terminator. A name
        // ending in "/sky.png" with hash 0x1a2b gives "sky.png.1a2b", which needs 13 units. A
        // buffer that is too short is left partly written and unterminated, so its content counts
        // only on success.
        if (!buffer || !size)
            return E_INVALIDARG;
        const char16_t* text = stringText(name_);
        const char16_t* last = text ? text : u"";
        // `last` moves past each separator met, so the final one wins; a name ending in a
        // separator leaves an empty component.
        for (const char16_t* p = last; *p; ++p)
            if (*p == u'/' || *p == u'\\')
                last = p + 1;
        char hex[16];
        // The whole name is hashed, folders included, so equal file names from different folders
        // normally get different entries.
        std::snprintf(hex, sizeof hex, "%x", hashString(name_));
        std::uint64_t n = 0;
        for (const char16_t* p = last; *p; ++p)
            if (n + 1 < size)
                buffer[n++] = *p;
            else
                return STRSAFE_E_INSUFFICIENT_BUFFER;
        if (n + 1 >= size)
            return STRSAFE_E_INSUFFICIENT_BUFFER;
        buffer[n++] = u'.';
        for (const char* p = hex; *p; ++p)
            if (n + 1 < size)
                buffer[n++] = static_cast<char16_t>(*p);
            else
                return STRSAFE_E_INSUFFICIENT_BUFFER;
        buffer[n] = 0;
        return S_OK;
    }

private:
    std::uint32_t zero_ = 0;
    std::uint32_t kind_ = 0;
    std::int16_t level_ = -1;
    std::int32_t row_ = -1;
    std::int32_t column_ = -1;
    StringHolder name_;
    std::uint64_t stamp_ = 0;
    Holder<IUnknown> extra_;
};

} // namespace

HRESULT createTileCacheKey(IUnknown** out, const char16_t* name, std::uint32_t kind, std::uint64_t stamp)
{
    ITileCacheKey* key = nullptr;
    const HRESULT hr = createObject<ITileCacheKey, TileCacheKey>(&key, name, kind, stamp);
    if (FAILED(hr))
        return hr;
    // The key already exists at this point, so it has to be released before the missing output is
    // reported.
    if (!out) {
        key->Release();
        return E_POINTER;
    }
    *out = key;
    return S_OK;
}

HRESULT openColorTiledImage(ITiledImage** out, const char16_t* name, IStream* tileFile)
{
    return openTiledImage(out, kTileKindColour, name, tileFile);
}

HRESULT openFloatTiledImage(ITiledImage** out, const char16_t* name, IStream* tileFile)
{
    return openTiledImage(out, kTileKindFloat, name, tileFile);
}

ITiledImage* threadDecodeTiledImage(TileKind kind)
{
    if (kind != kTileKindColour && kind != kTileKindFloat)
        return nullptr;
    return TiledImage::threadDecodeObject(kind);
}

// Drops the content but keeps the kind. The cast requires an object that really is a TiledImage,
// not another implementation of the interface.
void resetTiledImage(ITiledImage* image)
{
    if (image)
        static_cast<TiledImage*>(image)->reset();
}

HRESULT createTiledImage(ITiledImage** out, TileKind kind)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITiledImage, TiledImage>(out, kind);
}

// `image` must be a non-null TiledImage, and the `levels` array has to stay valid while the image
// uses it.
void setTiledImageContent(ITiledImage* image, const char16_t* name, std::uint32_t width, std::uint32_t height,
                          TileLevel* levels, std::uint32_t levelCount)
{
    static_cast<TiledImage*>(image)->setContent(name, width, height, levels, levelCount);
}

// Paints one level's tiles into a single new image of the level's size. An image without levels
// gives E_FAIL, a level number past the end E_INVALIDARG.
HRESULT assembleTileLevel(ITiledImage* image, std::uint32_t level, ILoaderImage** out)
{
    if (!image || !out)
        return E_POINTER;
    *out = nullptr;
    TileLevel* levels = nullptr;
    if (!image->getLevelCount() || FAILED(image->getLevels(&levels)) || !levels)
        return E_FAIL;
    if (level >= image->getLevelCount())
        return E_INVALIDARG;
    const TileLevel& source = levels[level];
    Holder<ILoaderImage> holder;
    HRESULT hr = createSharedArrayHolder(holder.put(), source.width, source.height);
    if (FAILED(hr))
        return hr;
    std::uint32_t* target = nullptr;
    if (FAILED(holder->getPixels(&target))) {
        *out = holder.detach(); // an empty level has no pixels to copy
        return S_OK;
    }
    for (std::uint32_t r = 0; r < source.rows; ++r)
        for (std::uint32_t c = 0; c < source.columns; ++c) {
            // Tiles lie row by row: with 4 columns, row 2, column 1 is index 9.
            ILoaderImage* tile = source.tiles[std::uint64_t(r) * source.columns + c];
            std::uint32_t w = 0;
            std::uint32_t h = 0;
            tileLevelTileSize(source, r, c, &w, &h);
            std::uint32_t tw = 0;
            std::uint32_t th = 0;
            std::uint32_t* pixels = nullptr;
            // A tile that was never filled (or has another size) stays zero.
            if (!tile || FAILED(tile->getSize(&tw, &th)) || tw != w || th < h || FAILED(tile->getPixels(&pixels)))
                continue;
            // The width matched exactly, while a tile may be taller than needed; only its first
            // `h` rows are copied. The target position counts whole tiles of kTileSide pixels down
            // and across, then `y` rows within the tile.
            for (std::uint32_t y = 0; y < h; ++y)
                std::memcpy(target + (std::uint64_t(r) * kTileSide + y) * source.width + std::uint64_t(c) * kTileSide,
                            pixels + std::uint64_t(y) * tw, std::size_t(w) * 4);
        }
    *out = holder.detach();
    return S_OK;
}

HRESULT applyTileAlpha(IWICBitmapSource* alphaSource, std::uint32_t alphaMode, ILoaderImage* tile)
{
    if (!tile)
        return E_POINTER;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::uint32_t* pixels = nullptr;
    HRESULT hr = tile->getSize(&w, &h);
    if (FAILED(hr))
        return hr;
    if (FAILED(tile->getPixels(&pixels)))
        return S_OK;
    const std::uint64_t count = std::uint64_t(w) * h;
    // Only the plane mode reads `alphaSource`; for the others it may be null.
    if (alphaMode != kTileAlphaPlane) {
        applyTileAlphaBytes(pixels, count, alphaMode, nullptr);
        return S_OK;
    }
    if (!alphaSource)
        return E_POINTER;
    std::uint32_t aw = 0;
    std::uint32_t ah = 0;
    hr = alphaSource->GetSize(&aw, &ah);
    if (FAILED(hr))
        return hr;
    // One pixel count serves both the plane and the tile, and nothing is scaled, so the dimensions
    // have to agree exactly.
    if (aw != w || ah != h)
        return E_INVALIDARG;
    // At least one byte is requested, so an empty tile does not depend on what a zero-size
    // allocation returns.
    std::uint8_t* plane = static_cast<std::uint8_t*>(allocateBlock(saturatingBytes(count ? count : 1, 1)));
    if (!plane)
        return E_OUTOFMEMORY;
    const WICRect rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    // A stride of `w` means one byte per pixel, so the source has to deliver an 8-bit format. The
    // tile is changed only if the copy succeeded.
    hr = alphaSource->CopyPixels(&rect, w, static_cast<std::uint32_t>(count), plane);
    if (SUCCEEDED(hr))
        applyTileAlphaBytes(pixels, count, kTileAlphaPlane, plane);
    freeBlock(plane);
    return hr;
}

// Copies without converting, so the source must already deliver 4 bytes per pixel. If the copy
// fails, the holder releases the new image and `*out` stays null.
HRESULT bitmapSourceToTile(IWICBitmapSource* source, ILoaderImage** out)
{
    if (!source || !out)
        return E_POINTER;
    *out = nullptr;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    HRESULT hr = source->GetSize(&w, &h);
    if (FAILED(hr))
        return hr;
    // A 32768 x 32768 bitmap needs 4294967296 bytes, one more than the limit, and is refused;
    // 32768 x 32767 passes.
    if (std::uint64_t(w) * 4 * h > 0xFFFFFFFFull)
        return E_INVALIDARG; // the copy's buffer size is a 32-bit count
    Holder<ILoaderImage> holder;
    hr = createSharedArrayHolder(holder.put(), w, h);
    if (FAILED(hr))
        return hr;
    std::uint32_t* pixels = nullptr;
    if (SUCCEEDED(holder->getPixels(&pixels))) {
        const WICRect rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
        hr = source->CopyPixels(&rect, w * 4, static_cast<std::uint32_t>(std::uint64_t(w) * 4 * h),
                                reinterpret_cast<std::uint8_t*>(pixels));
        if (FAILED(hr))
            return hr;
    }
    *out = holder.detach();
    return S_OK;
}

// Takes over the caller's references to `cache` and `source` and releases them on every path, but
// takes over none to `service`.
HRESULT buildColorTiledImage(ITiledImage** out, const char16_t* name, ITileImageService* service, IFileDiskCache* cache,
                             int quality0, int quality1, IWICBitmapSource* source)
{
    Holder<IFileDiskCache> cacheRef = Holder<IFileDiskCache>::adopt(cache);
    Holder<IWICBitmapSource> sourceRef = Holder<IWICBitmapSource>::adopt(source);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ITiledImage> image;
    HRESULT hr = createTiledImage(image.put(), kTileKindColour);
    if (FAILED(hr))
        return hr;
    // The builder works on the image in place; on failure the holder drops the partly filled
    // object and `*out` stays null.
    hr = buildTilePyramid(image.get(), kTileKindColour, name, service, cacheRef.get(), quality0, quality1,
                          sourceRef.get(), nullptr);
    if (FAILED(hr))
        return hr;
    *out = image.detach();
    return S_OK;
}

HRESULT buildFloatTiledImage(ITiledImage** out, const char16_t* name, ITileImageService* service, IFileDiskCache* cache,
                             IWICBitmapSource* source)
{
    Holder<IFileDiskCache> cacheRef = Holder<IFileDiskCache>::adopt(cache);
    Holder<IWICBitmapSource> sourceRef = Holder<IWICBitmapSource>::adopt(source);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ITiledImage> image;
    HRESULT hr = createTiledImage(image.put(), kTileKindFloat);
    if (FAILED(hr))
        return hr;
    // The float build offers no quality parameters and passes fixed values, 100 and -1, where the
    // colour build passes `quality0` and `quality1`.
    hr = buildTilePyramid(image.get(), kTileKindFloat, name, service, cacheRef.get(), 100, -1, sourceRef.get(),
                          nullptr);
    if (FAILED(hr))
        return hr;
    *out = image.detach();
    return S_OK;
}

} // namespace vm
