/*
 * Creates and frees the pieces a tiled image is made of. A pixel holder owns one zeroed 32-bit
 * block, and a bitmap source reads rows out of such a holder while keeping a reference to it. The
 * level functions work in a fixed order: allocTileLevels makes the array, initTileLevels gives
 * each level its geometry and empty slots, callers fill the slots with holders, and freeTileLevels
 * undoes all of it. tileLevelTileSize supplies the sizes those holders must have, so edge tiles
 * carry no padding.
 */
#include "applications/ui/views2d/tile_objects.h"

#include "applications/core/base/memory.h"
#include "applications/imaging/codecs/wic_types.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

class SharedArrayHolder final : public ComObject<SharedArrayHolder, ILoaderImage> {
public:
    HRESULT init(std::uint32_t width, std::uint32_t height)
    {
        const std::uint64_t count = std::uint64_t(width) * height;
        // An empty size allocates nothing and still succeeds; the null block then makes getPixels
        // return E_FAIL, while getSize keeps working.
        if (count) {
            pixels_ = allocateZeroed<std::uint32_t>(count);
            if (!pixels_)
                return E_OUTOFMEMORY;
        }
        width_ = width;
        height_ = height;
        return S_OK;
    }
    HRESULT getSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_POINTER;
        *width = width_;
        *height = height_;
        return S_OK;
    }
    HRESULT getPixels(std::uint32_t** pixels) override
    {
        if (!pixels)
            return E_POINTER;
        *pixels = pixels_;
        return pixels_ ? S_OK : E_FAIL;
    }
    std::uint64_t getByteSize() override { return std::uint64_t(width_) * height_ * 4; }
    HRESULT persist(IFileDiskCache*, IUnknown*) override { return S_FALSE; }

protected:
    ~SharedArrayHolder() override { freeBlock(pixels_); }

private:
    friend class ComObject<SharedArrayHolder, ILoaderImage>;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t* pixels_ = nullptr;
};

class TileBitmapSource final : public ComObject<TileBitmapSource, IWICBitmapSource> {
public:
    HRESULT init(ILoaderImage* holder)
    {
        // Taking the reference over first means a failure below needs no cleanup here: destroying
        // this object drops the holder.
        holder_.attach(holder);
        HRESULT hr = holder_->getSize(&width_, &height_);
        if (SUCCEEDED(hr))
            hr = holder_->getPixels(&pixels_);
        // Set only once both size and pixels are known, so GetSize and CopyPixels refuse to work
        // on a half-initialised source. An empty holder fails in getPixels and never gets this
        // far.
        if (SUCCEEDED(hr))
            ready_ = true;
        return hr;
    }
    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_INVALIDARG;
        if (!ready_)
            return E_UNEXPECTED;
        *width = width_;
        *height = height_;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (!format)
            return E_INVALIDARG;
        *format = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT GetResolution(double*, double*) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    // The comparisons are made in 64 bits, so a negative Width turns into a huge value that cannot
    // match width_, and width_ * 4 cannot wrap into a matching stride. For a 300-pixel-wide
    // holder, Y = 2 and Height = 1 need stride 1200 and copy 1200 bytes from pixel offset 600.
    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override
    {
        // Only whole rows in the holder's own layout: the pyramid builder
        // reads one row at a time and nothing else asks for more.
        if (!ready_ || !rect || !buffer || rect->X != 0 || rect->Y < 0 || rect->Height < 0 ||
            std::uint64_t(rect->Width) != width_ || std::uint64_t(stride) != std::uint64_t(width_) * 4 ||
            std::uint64_t(rect->Y) + std::uint64_t(rect->Height) > height_)
            return E_UNEXPECTED;
        const std::uint64_t bytes = std::uint64_t(width_) * 4 * std::uint64_t(rect->Height);
        if (bufferSize < bytes)
            return E_UNEXPECTED;
        if (bytes)
            std::memcpy(buffer, pixels_ + std::uint64_t(rect->Y) * width_, bytes);
        return S_OK;
    }

private:
    Holder<ILoaderImage> holder_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t* pixels_ = nullptr;
    bool ready_ = false;
};

// Rounds up, so a partial tile counts: 256 gives 1, 257 gives 2 and 0 gives 0. The sum is formed
// in 64 bits because a side near the 32-bit limit would wrap.
std::uint32_t tilesAlong(std::uint32_t side)
{
    return static_cast<std::uint32_t>((std::uint64_t(side) + kTileSide - 1) / kTileSide);
}

} // namespace

HRESULT createSharedArrayHolder(ILoaderImage** out, std::uint32_t width, std::uint32_t height)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ILoaderImage, SharedArrayHolder>(out, width, height);
}

HRESULT createTileBitmapSource(IWICBitmapSource** out, ILoaderImage* holder)
{
    if (!holder)
        return E_INVALIDARG;
    // The holder's reference belongs to this function from the call on, so each exit before init
    // must release it. After init the source owns it, and releasing the source is enough.
    if (!out) {
        holder->Release();
        return E_POINTER;
    }
    *out = nullptr;
    TileBitmapSource* source = new (std::nothrow) TileBitmapSource();
    if (!source) {
        holder->Release();
        return E_OUTOFMEMORY;
    }
    source->AddRef();
    const HRESULT hr = source->init(holder);
    if (FAILED(hr)) {
        source->Release();
        return hr;
    }
    *out = source;
    return S_OK;
}

void tileLevelTileSize(const TileLevel& level, std::uint32_t row, std::uint32_t column, std::uint32_t* width,
                       std::uint32_t* height)
{
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (row < level.rows && column < level.columns) {
        // The range check above keeps the subtraction from going below zero. A level 600 wide has
        // 3 columns, and the last one is 600 - 512 = 88 pixels wide.
        w = std::min<std::uint32_t>(kTileSide, level.width - column * kTileSide);
        h = std::min<std::uint32_t>(kTileSide, level.height - row * kTileSide);
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
}

TileLevel* allocTileLevels(std::uint32_t count)
{
    // Room for at least one level is requested, so null means failure even for a count of 0. The
    // block is raw memory, hence the placement construction below and the explicit destructor
    // calls in freeTileLevels.
    TileLevel* levels = static_cast<TileLevel*>(allocateBlock(saturatingBytes(count ? count : 1, sizeof(TileLevel))));
    if (levels)
        for (std::uint32_t i = 0; i < count; ++i)
            new (levels + i) TileLevel();
    return levels;
}

// Expects fresh levels, because an existing tile array would be overwritten without being freed.
// After a failure the remaining levels still have null tiles, so the caller can pass the whole
// array to freeTileLevels.
HRESULT initTileLevels(TileLevel* levels, std::uint32_t count, std::uint32_t width, std::uint32_t height)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        TileLevel& level = levels[i];
        // Shifting a 32-bit value by 32 or more is undefined, so such levels are given size 0
        // explicitly.
        level.width = i < 32 ? width >> i : 0;
        level.height = i < 32 ? height >> i : 0;
        level.columns = tilesAlong(level.width);
        level.rows = tilesAlong(level.height);
        const std::uint64_t tileCount = std::uint64_t(level.rows) * level.columns;
        level.tiles = allocateZeroed<ILoaderImage*>(tileCount ? tileCount : 1);
        if (!level.tiles)
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

void releaseTileLevelRow(TileLevel& level, std::uint32_t row)
{
    if (!level.tiles || row >= level.rows)
        return;
    for (std::uint32_t c = 0; c < level.columns; ++c)
        releaseInterface(level.tile(row, c));
}

// The count must be the one given to allocTileLevels, since each element is destroyed by hand.
// Levels whose tile array is null are accepted, and so is a null array.
void freeTileLevels(TileLevel* levels, std::uint32_t count)
{
    if (!levels)
        return;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (levels[i].tiles) {
            for (std::uint32_t r = 0; r < levels[i].rows; ++r)
                releaseTileLevelRow(levels[i], r);
            freeBlock(levels[i].tiles);
        }
        levels[i].~TileLevel();
    }
    freeBlock(levels);
}

void initTiledImageStorage(TiledImageStorage& storage)
{
    storage.name.reset();
    // Frees with the old count before either field is reset, so the storage must already hold
    // valid or default values. Its width and height are left as they are.
    freeTileLevels(storage.levels, static_cast<std::uint32_t>(storage.levelCount));
    storage.levels = nullptr;
    storage.levelCount = 0;
    storage.tileSize = kTileSide;
}

} // namespace vm
