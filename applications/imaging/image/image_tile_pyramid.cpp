/*
 * Makes the tiles of an image pyramid one at a time without holding the whole image. init fixes
 * the tile side, the number of levels and a two-row window of tiles per level. nextTile makes the
 * tile at currentLevel_, from the source at level 0 and otherwise from the window of the finer
 * level, stores a copy in its own window and lets advance pick the next position. The order
 * matters: a coarser row is made while the two finer rows under it are still in their window.
 */
#include "applications/imaging/image/image_tile_pyramid.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/imaging/codecs/memory_bitmap_source.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/pixel_rectangle.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kMaxTileSide = 16384;

// Both formats take four bytes a pixel, which the fixed factor 4 in the sizes and strides of the
// pyramid relies on.
bool isTileFormat(const GUID& format)
{
    return format == GUID_WICPixelFormat32bppBGRA || format == GUID_WICPixelFormat32bppGrayFloat;
}

// One level's window of tiles and the place of its next tile. With 5 tiles across, pad is 2,
// rowLength() is 6 and the buffer has 12 slots: the first row uses slots 0 to 4, the second 6 to
// 10, and slots 5 and 11 stay zero.
struct PyramidLevel {
    CountedBuffer<std::uint8_t> buffer; // two rows of tiles, each padded to an even count
    std::uint32_t slot = 0;
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    std::uint32_t rowSlots = 0;
    std::uint32_t pad = 0;
    std::uint32_t tilesDown = 0;
    std::uint32_t tilesAcross = 0;

    std::uint32_t rowLength() const { return tilesAcross + pad / 2; }
};

class ImageTilePyramid final : public ComObject<ImageTilePyramid, ITilePyramid> {
public:
    ~ImageTilePyramid() override
    {
        // The elements were built by placement new in a raw block, so they are destroyed by hand
        // before the block is freed. levels_ is still null when init stopped before the
        // allocation.
        if (levels_) {
            for (std::uint32_t i = 0; i < levelCount_; ++i)
                levels_[i].~PyramidLevel();
            freeBlock(levels_);
        }
    }

    HRESULT init(std::uint32_t tileSize, IWICBitmapSource* source)
    {
        if (!source)
            return E_INVALIDARG;
        source_.retain(source);
        VM_RETURN_IF_FAILED(source->GetSize(&width_, &height_));
        const std::uint32_t longer = width_ > height_ ? width_ : height_;
        if (tileSize == 0 || longer == 0)
            return E_INVALIDARG;
        tileSize_ = tileSize < longer ? tileSize : longer;
        // The 2 x 2 block of the coarser levels must stay within one
        // bitmap copy of 32-bit sizes.
        if (tileSize_ > kMaxTileSide)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(source->GetPixelFormat(&format_));
        if (!isTileFormat(format_))
            return E_UNEXPECTED;
        // At most 16384 x 16384 x 4 = 2^30, so the later casts of this value to 32 bits lose
        // nothing.
        tileBytes_ = std::uint64_t(tileSize_) * tileSize_ * 4;
        const double tiles = std::ceil(double(longer) / double(tileSize_));
        // The quotient is the base-two logarithm: 5 tiles along the longer side give 2.32, rounded
        // up to 3, and the top makes 4 levels of 5, 3, 2 and 1 tiles.
        levelCount_ = std::uint32_t(std::ceil(std::log10(tiles) / 0.3010299956639812)) + 1;
        void* block = allocateBlock(saturatingBytes(levelCount_, sizeof(PyramidLevel)));
        if (!block)
            return E_OUTOFMEMORY;
        levels_ = static_cast<PyramidLevel*>(block);
        // Every element is constructed before the next step that can fail, because the destructor
        // runs over all levelCount_ of them.
        for (std::uint32_t i = 0; i < levelCount_; ++i)
            new (&levels_[i]) PyramidLevel();
        for (std::uint32_t l = 0; l < levelCount_; ++l) {
            PyramidLevel& level = levels_[l];
            const double side = std::ldexp(double(tileSize_), int(l));
            level.tilesAcross = std::uint32_t(std::ceil(double(width_) / side));
            level.tilesDown = std::uint32_t(std::ceil(double(height_) / side));
            // An odd row gets one blank slot at its end, so that the right-hand partner of its
            // last tile exists and reads as zero.
            level.pad = (level.tilesAcross & 1) ? 2 : 0;
            level.rowSlots = 2 * level.tilesAcross;
            const std::uint64_t slots = std::uint64_t(level.rowSlots) + level.pad;
            VM_RETURN_IF_FAILED(level.buffer.reallocateFilled(saturatingBytes(slots, tileBytes_), 0));
        }
        return scratch_.reallocateFilled(saturatingBytes(4, tileBytes_), 0);
    }

    std::uint32_t getLevelCount() override { return levelCount_; }
    TileCounts* getLevelTiles(std::uint32_t level, TileCounts* out) override
    {
        if (out)
            *out = level < levelCount_ ? TileCounts{levels_[level].tilesAcross, levels_[level].tilesDown}
                                       : TileCounts{0, 0};
        return out;
    }
    HRESULT getPixelFormat(WICPixelFormatGUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = format_;
        return S_OK;
    }
    HRESULT getBytesPerPixel(std::uint32_t* out) override
    {
        if (!out)
            return E_POINTER;
        *out = 4;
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
    std::uint32_t getTileSize() override { return tileSize_; }

    HRESULT nextTile(std::uint32_t* outLevel, std::uint32_t* outColumn, std::uint32_t* outRow, std::uint64_t bufferSize,
                     void* buffer) override
    {
        if (!outLevel || !outColumn || !outRow)
            return E_POINTER;
        if (!buffer || bufferSize < tileBytes_)
            return E_FAIL;
        const std::uint32_t l = currentLevel_;
        PyramidLevel& level = levels_[l];
        auto* tile = static_cast<std::uint8_t*>(buffer);
        // The source fills only the part of an edge tile that lies inside the image; the rest
        // keeps these zeros.
        std::memset(tile, 0, tileBytes_);
        if (l == 0)
            VM_RETURN_IF_FAILED(readBaseTile(level, tile));
        else
            VM_RETURN_IF_FAILED(combineTiles(levels_[l - 1], level, tile));
        std::memcpy(level.buffer.data() + std::uint64_t(level.slot) * tileBytes_, tile, tileBytes_);
        *outLevel = l;
        *outColumn = level.column;
        *outRow = level.row;
        advance(l);
        return S_OK;
    }

private:
    HRESULT readBaseTile(const PyramidLevel& level, std::uint8_t* tile)
    {
        const std::uint32_t x = level.column * tileSize_;
        const std::uint32_t y = level.row * tileSize_;
        // Edge tiles are cut to the image: at width 1000 and tile side 256, column 3 starts at 768
        // and reads 232 pixels.
        const std::uint32_t w = width_ - x < tileSize_ ? width_ - x : tileSize_;
        const std::uint32_t h = height_ - y < tileSize_ ? height_ - y : tileSize_;
        const WICRect rect{std::int32_t(x), std::int32_t(y), std::int32_t(w), std::int32_t(h)};
        return source_->CopyPixels(&rect, tileSize_ * 4, std::uint32_t(tileBytes_), tile);
    }

    // The four tiles of the finer level under the tile at the coarser
    // level's slot, halved into `tile`.
    HRESULT combineTiles(const PyramidLevel& finer, const PyramidLevel& coarser, std::uint8_t* tile)
    {
        // The column within the window, whichever of its two rows the slot is in. With a coarser
        // rowLength() of 4, slot 5 gives c = 1, so finer slots 2 and 3 and the same two places of
        // the finer second row are joined.
        const std::uint32_t c = coarser.slot < coarser.rowLength() ? coarser.slot : coarser.slot - coarser.rowLength();
        const std::uint32_t t = tileSize_;
        const std::uint32_t slots[4] = {2 * c, 2 * c + 1, finer.rowLength() + 2 * c, finer.rowLength() + 2 * c + 1};
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::uint8_t* from = finer.buffer.data() + std::uint64_t(slots[k]) * tileBytes_;
            copyPixelRectangle(4, from, 0, 0, t - 1, t - 1, t, (k & 1) * t, (k >> 1) * t, 2 * t, scratch_.data());
        }
        // Declared first so that the scaler and the block are released before the helper closes
        // its COM scope.
        ImagingHelper helper;
        Holder<IWICBitmapSource> block;
        VM_RETURN_IF_FAILED(createMemoryBitmapSource(block.put(), 2 * t, 2 * t, format_, scratch_.data()));
        Holder<IWICBitmapScaler> scaler;
        VM_RETURN_IF_FAILED(helper.createBitmapScaler(scaler.put()));
        if (!scaler)
            return E_FAIL;
        VM_RETURN_IF_FAILED(scaler->Initialize(block.get(), t, t, WICBitmapInterpolationModeNearestNeighbor));
        const WICRect whole{0, 0, std::int32_t(t), std::int32_t(t)};
        return scaler->CopyPixels(&whole, t * 4, std::uint32_t(tileBytes_), tile);
    }

    void advance(std::uint32_t l)
    {
        // The position stays on the top tile, so a further call delivers that tile again.
        if (l + 1 == levelCount_)
            return;
        PyramidLevel& level = levels_[l];
        if (level.column + 1 < level.tilesAcross) {
            ++level.slot;
            ++level.column;
            return;
        }
        ++level.row;
        level.column = 0;
        // With 5 tiles across the second row ends at slot 10 + 1 - 1 = 10, while the first row
        // ends at slot 4.
        const bool secondRowDone = level.slot == level.rowSlots + level.pad / 2 - 1;
        if (secondRowDone || level.row >= level.tilesDown) {
            if (!secondRowDone) {
                // The pair has no second row: its slots must not show the
                // previous pair's tiles.
                std::memset(level.buffer.data() + std::uint64_t(level.rowLength()) * tileBytes_, 0,
                            std::uint64_t(level.tilesAcross) * tileBytes_);
            }
            level.slot = 0;
            currentLevel_ = l + 1;
            return;
        }
        // The window is half full. Level 0 goes straight on with its second row; a coarser level
        // first needs two new rows from below, so control returns to level 0.
        level.slot = level.rowLength();
        if (l > 0)
            currentLevel_ = 0;
    }

    Holder<IWICBitmapSource> source_;
    std::uint32_t tileSize_ = 0;
    std::uint32_t levelCount_ = 0;
    std::uint32_t currentLevel_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    WICPixelFormatGUID format_{};
    std::uint64_t tileBytes_ = 0;
    PyramidLevel* levels_ = nullptr;
    CountedBuffer<std::uint8_t> scratch_;
};

} // namespace

HRESULT createTilePyramid(ITilePyramid** out, std::uint32_t tileSize, IWICBitmapSource* source)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITilePyramid, ImageTilePyramid>(out, tileSize, source);
}

} // namespace vm
