/*
 * Keeps a raster of samples that is stored as separately packed tiles, so one tile can be read
 * without unpacking the rest. A grid is either in memory, with samples_ filled and no stream, or
 * backed by a stream, with index_ filled and samples_ empty; loadAllTiles turns the second into
 * the first. readTile needs the stream, getSamples and writeRasterGrid need the samples. Tile
 * borders are not stored: reader and writer derive them through rasterTileCount and tileEdge, so
 * changing either function makes existing data unreadable or misplaced. One lock guards the stream
 * position and the change of state.
 */
#include "applications/imaging/scans/raster_grid.h"

#include "applications/core/base/owned_critical_section.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/imaging/scans/range_bounds.h"
#include "platform/little_endian.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kRasterGridTag = 0x4D444254; // "TBDM"
constexpr std::uint32_t kRasterGridVersion = 1;
// The descriptor fills the end of the header: 36 + 9 x 4 = 72. Bytes 8 to 11 are written as zero
// and not looked at when reading.
constexpr std::uint32_t kRasterHeaderBytes = 72;
constexpr std::uint32_t kTileEntryBytes = 16;

// The reading init fills these entries directly from the stream, so the member order must match
// the offsets 0, 8 and 12 at which writeRasterGrid stores them.
struct TileEntry {
    std::uint64_t offset; // from the start of the block
    std::uint32_t sampleCount;
    std::uint32_t packedSize;
};
static_assert(sizeof(TileEntry) == kTileEntryBytes);

// One tile edge: trunc(t x cell) in single precision (rounded to nearest),
// clamped to the raster.
std::uint32_t tileEdge(std::uint64_t t, float cell, std::uint32_t limit)
{
    // The tile geometry is the writer's whatever rounding mode the calling
    // thread has set (the region partition reads depth maps under
    // round-down).
    const RoundingModeScope nearest(FE_TONEAREST);
    // With a cell of 2.5 the edges are 0, 2, 5, 7 and 10, so neighbouring tiles may differ by one
    // in width but leave no gap, as each tile ends where the next begins.
    const float edge = float(t) * cell;
    // Written as a negation so that a NaN also ends at the limit. It also bounds the value before
    // the cast, which is undefined for a float outside the integer's range.
    if (!(edge < float(limit)))
        return limit;
    // Even for a limit of 4294967295, which becomes 2^32 as a float, the largest float below it is
    // 4294967040, so the cast fits.
    const auto e = static_cast<std::uint32_t>(edge);
    return e < limit ? e : limit;
}

// One tile with its own copy of the packed bytes, which makes it independent of the grid and its
// stream. init only makes room; readTile fills the buffer through packed() before it hands the
// tile out. Samples are unpacked anew on each copySamples call, straight into the caller's buffer.
class RasterGridTile final : public ComObject<RasterGridTile, IRasterGridTile> {
public:
    HRESULT init(const RasterTileRect& rect, std::uint32_t packedSize)
    {
        rect_ = rect;
        return packed_.reallocate(packedSize);
    }
    std::uint8_t* packed() { return packed_.data(); }

    HRESULT getRect(RasterTileRect* out) override
    {
        if (!out)
            return E_POINTER;
        *out = rect_;
        return S_OK;
    }

    HRESULT copySamples(std::uint64_t capacity, RasterSample* buffer) override
    {
        // The capacity counts samples, not bytes, and is tested before the pointer, so a null
        // buffer with too small a capacity answers E_INVALIDARG.
        if (capacity < rect_.sampleCount)
            return E_INVALIDARG;
        if (!buffer)
            return E_POINTER;
        const HRESULT hr = unpackShuffled(packed_.size(), packed_.data(), sizeof(RasterSample), rect_.sampleCount,
                                          buffer);
        return FAILED(hr) ? hr : S_OK;
    }

private:
    RasterTileRect rect_{};
    CountedBuffer<std::uint8_t> packed_;
};

// tilesX_ and tilesY_ are non-zero after either init succeeds, which rectOf needs for its
// division. Sizes, cells and descriptor stay fixed from then on and are read without the lock.
class RasterGrid final : public ComObject<RasterGrid, IRasterGrid, IRangeInput> {
public:
    ~RasterGrid() override { deleteOwnedCriticalSection(lock_); }

    HRESULT init(std::uint32_t width, std::uint32_t height, float cellWidth, float cellHeight,
                 const RangeDescriptor& descriptor)
    {
        VM_RETURN_IF_FAILED(initOwnedCriticalSection(lock_));
        descriptor_ = descriptor;
        width_ = width;
        height_ = height;
        cellWidth_ = cellWidth;
        cellHeight_ = cellHeight;
        tilesX_ = rasterTileCount(width, cellWidth);
        tilesY_ = rasterTileCount(height, cellHeight);
        // A raster much smaller than its cell has no tile and is refused: 10 samples with a cell
        // of 64 give 0. The sample limit comes from the 32-bit count in a tile entry.
        if (tilesX_ == 0 || tilesY_ == 0 || largestTileSamples() > 0xFFFFFFFFu)
            return E_INVALIDARG;
        return samples_.reallocateFilled(std::uint64_t(width) * height, 0);
    }

    HRESULT init(IStream* stream)
    {
        if (!stream)
            return E_INVALIDARG;
        // The stream is kept for later tile reads, which move its position; other users of the
        // same stream cannot count on where it stands.
        stream_.retain(stream);
        VM_RETURN_IF_FAILED(initOwnedCriticalSection(lock_));
        // Tile offsets are relative to this position, so the block may lie anywhere inside a
        // larger stream.
        VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_CUR, &base_));
        std::uint64_t size = 0;
        VM_RETURN_IF_FAILED(streamByteSize(stream, &size));
        // Everything up to the stream's end counts as the block: a stream of 1000 bytes positioned
        // at 200 gives 800. This is an upper bound for the checks below, as the header states no
        // length of its own.
        blockBytes_ = size > base_ ? size - base_ : 0;

        std::uint8_t h[kRasterHeaderBytes];
        std::uint32_t got = 0;
        VM_RETURN_IF_FAILED(stream->Read(h, sizeof h, &got));
        if (got < sizeof h || blockBytes_ < kRasterHeaderBytes)
            return E_FAIL;
        if (loadLe32(h) != kRasterGridTag || loadLe32(h + 4) != kRasterGridVersion)
            return E_INVALIDARG;
        width_ = loadLe32(h + 12);
        height_ = loadLe32(h + 16);
        const std::uint32_t storedX = loadLe32(h + 20);
        const std::uint32_t storedY = loadLe32(h + 24);
        std::memcpy(&cellWidth_, h + 28, 4);
        std::memcpy(&cellHeight_, h + 32, 4);
        for (int i = 0; i < 9; ++i)
            descriptor_.values[i] = loadLe32(h + 36 + 4 * i);

        // Values that decide where tiles land and how much memory they take:
        // a raster larger than its packed bytes could hold, a tile count
        // other than the cells give, or no tile at all.
        tilesX_ = rasterTileCount(width_, cellWidth_);
        tilesY_ = rasterTileCount(height_, cellHeight_);
        // The stored tile counts must equal the derived ones, or index entries would be matched
        // with the wrong rectangles. The ratio test comes before any allocation: 1000 remaining
        // bytes allow at most 1032000 bytes of samples.
        if (width_ == 0 || height_ == 0 || tilesX_ == 0 || tilesY_ == 0 || storedX != tilesX_ || storedY != tilesY_ ||
            !packedSizeCanHold(std::uint64_t(width_) * height_, sizeof(RasterSample), blockBytes_))
            return E_INVALIDARG;
        const std::uint64_t tiles = std::uint64_t(tilesX_) * tilesY_;
        // Dividing avoids the overflow that tiles x 16 could cause. With 1000 bytes in the block,
        // (1000 - 72) / 16 allows 58 tiles; the subtraction cannot wrap because a block shorter
        // than the header has already failed.
        if (tiles > (blockBytes_ - kRasterHeaderBytes) / kTileEntryBytes)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(index_.reallocate(tiles));
        VM_RETURN_IF_FAILED(detail::readArrayElements(stream, index_.data(), tiles, kTileEntryBytes, S_OK));
        for (std::uint64_t i = 0; i < tiles; ++i) {
            const TileEntry& e = index_.data()[i];
            const RasterTileRect r = rectOf(i);
            // The offset is tested first so that the subtraction cannot wrap. In a block of 1000
            // bytes, an entry at offset 900 with 200 packed bytes is refused, since only 100
            // remain.
            if (e.sampleCount != r.sampleCount || e.offset > blockBytes_ || e.packedSize > blockBytes_ - e.offset ||
                !packedSizeCanHold(e.sampleCount, sizeof(RasterSample), e.packedSize))
                return E_INVALIDARG;
        }
        return S_OK;
    }

    GUID* getKind(GUID* out) override
    {
        if (out)
            *out = kRasterGridKind;
        return out;
    }

    HRESULT getDescriptor(RangeDescriptor* out) override
    {
        if (!out)
            return E_POINTER;
        *out = descriptor_;
        return S_OK;
    }

    std::uint32_t getHeight() override { return height_; }
    std::uint32_t getWidth() override { return width_; }

    HRESULT getTileRect(std::uint32_t index, RasterTileRect* out) override
    {
        if (!out)
            return E_POINTER;
        *out = rectOf(index);
        return S_OK;
    }

    // Copies the packed bytes under the lock and leaves unpacking to the tile, so threads do not
    // wait for each other's decompression. A grid held in memory has no stream and answers E_FAIL;
    // its samples come from getSamples.
    HRESULT readTile(std::uint32_t index, IRasterGridTile** out) override
    {
        if (index >= tileCount())
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        LockGuard guard(lock_);
        if (!stream_)
            return E_FAIL;
        const TileEntry& e = index_.data()[index];
        Holder<IRasterGridTile> tile;
        VM_RETURN_IF_FAILED((createObject<IRasterGridTile, RasterGridTile>(tile.put(), rectOf(index), e.packedSize)));
        // The cast relies on the object having been created as a RasterGridTile just above. If the
        // read fails, the holder releases the tile and the caller's pointer stays null.
        VM_RETURN_IF_FAILED(readAt(e, static_cast<RasterGridTile*>(tile.get())->packed()));
        *out = tile.detach();
        return S_OK;
    }

    // Works on local buffers and changes the grid only after the last tile has succeeded, so a
    // failure leaves it stream-backed and the call can be repeated. After a success a further call
    // answers E_FAIL, because the stream is gone.
    HRESULT loadAllTiles() override
    {
        LockGuard guard(lock_);
        if (!stream_)
            return E_FAIL;
        const std::uint64_t tiles = tileCount();
        // One packed and one unpacked buffer, each sized for the largest tile, serve all tiles in
        // turn.
        std::uint32_t largestPacked = 0;
        for (std::uint64_t i = 0; i < tiles; ++i)
            largestPacked = index_.data()[i].packedSize > largestPacked ? index_.data()[i].packedSize : largestPacked;
        CountedBuffer<RasterSample> samples;
        CountedBuffer<std::uint8_t> packed;
        CountedBuffer<RasterSample> tile;
        // Tiles that do not reach the raster's last columns or rows leave
        // zeros there rather than undefined bytes.
        VM_RETURN_IF_FAILED(samples.reallocateFilled(std::uint64_t(width_) * height_, 0));
        VM_RETURN_IF_FAILED(packed.reallocate(largestPacked));
        VM_RETURN_IF_FAILED(tile.reallocate(largestTileSamples()));
        for (std::uint64_t i = 0; i < tiles; ++i) {
            const TileEntry& e = index_.data()[i];
            // The index was checked against the tiles when it was read; a
            // tile that no longer fits its buffer is refused, not written
            // past it.
            if (e.sampleCount > tile.size())
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(readAt(e, packed.data()));
            const HRESULT unpacked = unpackShuffled(e.packedSize, packed.data(), sizeof(RasterSample), e.sampleCount,
                                                    tile.data());
            if (FAILED(unpacked))
                return unpacked;
            placeTile(rectOf(i), tile.data(), samples.data());
        }
        samples_ = std::move(samples);
        // Memory-only from here; the lock stays for readers still coming.
        stream_.reset();
        return S_OK;
    }

    // Needs the samples in memory, so a stream-backed grid must go through loadAllTiles first. The
    // index precedes the tile data but depends on the packed sizes, so all tiles are packed into a
    // memory sink before the first byte reaches the stream.
    HRESULT writeRasterGrid(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        LockGuard guard(lock_);
        if (samples_.size() == 0)
            return E_FAIL;
        const std::uint64_t tiles = tileCount();
        CountedBuffer<RasterSample> tile;
        CountedBuffer<std::uint8_t> index;
        Holder<IByteSink> sink;
        Holder<IDeflateEncoder> encoder;
        VM_RETURN_IF_FAILED(tile.reallocate(largestTileSamples()));
        VM_RETURN_IF_FAILED(index.reallocate(tiles * kTileEntryBytes));
        VM_RETURN_IF_FAILED(createPagedByteSink(sink.put()));
        VM_RETURN_IF_FAILED(createDeflateEncoder(encoder.put()));
        // Tile data starts right behind the index: with 6 tiles the first offset is 72 + 6 x 16 =
        // 168. Offsets count from the block's start, as the reading init expects.
        std::uint64_t offset = kRasterHeaderBytes + tiles * kTileEntryBytes;
        for (std::uint64_t i = 0; i < tiles; ++i) {
            const RasterTileRect r = rectOf(i);
            takeTile(r, tile.data());
            // The sink collects all tiles one after another, so a tile's packed size is the growth
            // of the sink during its own encoding.
            const std::uint64_t before = sink->GetSize();
            VM_RETURN_IF_FAILED(encoder->EncodeItems(sizeof(RasterSample), r.sampleCount, tile.data(), sink.get()));
            const std::uint64_t packedSize = sink->GetSize() - before;
            if (packedSize > 0xFFFFFFFFu)
                return E_OUTOFMEMORY;
            std::uint8_t* entry = index.data() + i * kTileEntryBytes;
            storeLe64(entry, offset);
            storeLe32(entry + 8, r.sampleCount);
            storeLe32(entry + 12, std::uint32_t(packedSize));
            offset += packedSize;
        }
        std::uint8_t h[kRasterHeaderBytes] = {};
        storeLe32(h, kRasterGridTag);
        storeLe32(h + 4, kRasterGridVersion);
        storeLe32(h + 12, width_);
        storeLe32(h + 16, height_);
        storeLe32(h + 20, tilesX_);
        storeLe32(h + 24, tilesY_);
        std::memcpy(h + 28, &cellWidth_, 4);
        std::memcpy(h + 32, &cellHeight_, 4);
        for (int i = 0; i < 9; ++i)
            storeLe32(h + 36 + 4 * i, descriptor_.values[i]);
        // The order of header, index and data is what the offsets computed above assume.
        VM_RETURN_IF_FAILED(writeAll(stream, h, sizeof h));
        VM_RETURN_IF_FAILED(writeAll(stream, index.data(), index.size()));
        return sink->WriteTo(stream);
    }

    // The pointer leads into the grid's own buffer, which is not replaced once filled, so it lasts
    // as long as the grid. The lock covers only this lookup; a caller that writes through the
    // pointer must itself keep clear of writeRasterGrid, which reads the same samples.
    HRESULT getSamples(std::uint32_t* width, std::uint32_t* height, RasterSample** samples) override
    {
        if (!width || !height || !samples)
            return E_POINTER;
        LockGuard guard(lock_);
        if (samples_.size() == 0)
            return E_FAIL;
        *width = width_;
        *height = height_;
        *samples = samples_.data();
        return S_OK;
    }

    void getTileCounts(std::uint32_t* tilesX, std::uint32_t* tilesY) override
    {
        if (tilesX)
            *tilesX = tilesX_;
        if (tilesY)
            *tilesY = tilesY_;
    }

private:
    std::uint64_t tileCount() const { return std::uint64_t(tilesX_) * tilesY_; }

    RasterTileRect rectOf(std::uint64_t index) const
    {
        // Tiles are numbered row by row: with 4 tiles across, index 6 is column 2 of row 1.
        const std::uint64_t tx = index % tilesX_;
        const std::uint64_t ty = index / tilesX_;
        RasterTileRect r;
        r.x0 = tileEdge(tx, cellWidth_, width_);
        r.x1 = tileEdge(tx + 1, cellWidth_, width_);
        r.y0 = tileEdge(ty, cellHeight_, height_);
        r.y1 = tileEdge(ty + 1, cellHeight_, height_);
        // Keeps the unsigned differences below from wrapping; a reversed span becomes an empty
        // one.
        if (r.x1 < r.x0)
            r.x1 = r.x0;
        if (r.y1 < r.y0)
            r.y1 = r.y0;
        // Callers keep tiles within 2^32 - 1 samples (largestTileSamples).
        r.sampleCount = std::uint32_t(std::uint64_t(r.x1 - r.x0) * (r.y1 - r.y0));
        return r;
    }

    // The tiles are the products of column and row spans, so the largest
    // one is the widest span times the tallest.
    std::uint64_t largestTileSamples() const
    {
        std::uint64_t columns = 0;
        std::uint64_t rows = 0;
        // Every span is examined because fractional cells give uneven ones: a cell of 2.5 yields
        // widths of 2, 3, 2 and 3.
        for (std::uint64_t t = 0; t < tilesX_; ++t) {
            const std::uint32_t a = tileEdge(t, cellWidth_, width_);
            const std::uint32_t b = tileEdge(t + 1, cellWidth_, width_);
            columns = b > a && b - a > columns ? b - a : columns;
        }
        for (std::uint64_t t = 0; t < tilesY_; ++t) {
            const std::uint32_t a = tileEdge(t, cellHeight_, height_);
            const std::uint32_t b = tileEdge(t + 1, cellHeight_, height_);
            rows = b > a && b - a > rows ? b - a : rows;
        }
        return columns * rows;
    }

    // A tile's rows lie close together, w samples apart, while the raster's rows are width_ apart,
    // so the copy goes row by row. takeTile is the exact reverse.
    void placeTile(const RasterTileRect& r, const RasterSample* tile, RasterSample* samples) const
    {
        const std::uint32_t w = r.x1 - r.x0;
        for (std::uint32_t y = r.y0; y < r.y1; ++y, tile += w)
            std::memcpy(samples + std::uint64_t(y) * width_ + r.x0, tile, std::uint64_t(w) * sizeof(RasterSample));
    }

    void takeTile(const RasterTileRect& r, RasterSample* tile) const
    {
        const std::uint32_t w = r.x1 - r.x0;
        for (std::uint32_t y = r.y0; y < r.y1; ++y, tile += w)
            std::memcpy(tile, samples_.data() + std::uint64_t(y) * width_ + r.x0,
                        std::uint64_t(w) * sizeof(RasterSample));
    }

    // Under the lock: the entry's packed bytes, exactly.
    HRESULT readAt(const TileEntry& e, std::uint8_t* into)
    {
        // Seeks before each read, since the position is shared by all tile reads and by whoever
        // else holds the stream.
        VM_RETURN_IF_FAILED(stream_->Seek(std::int64_t(base_ + e.offset), STREAM_SEEK_SET, nullptr));
        std::uint32_t got = 0;
        VM_RETURN_IF_FAILED(stream_->Read(into, e.packedSize, &got));
        return got == e.packedSize ? S_OK : E_FAIL;
    }

    static HRESULT writeAll(IStream* stream, const void* data, std::uint64_t size)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (size > 0) {
            // Write takes a 32-bit count, so larger data goes out in pieces of at most 2^30 bytes;
            // 2.5 x 2^30 bytes take three writes. A size of zero writes nothing and succeeds.
            const std::uint32_t piece = size < 0x40000000u ? std::uint32_t(size) : 0x40000000u;
            std::uint32_t written = 0;
            VM_RETURN_IF_FAILED(stream->Write(p, piece, &written));
            if (written < piece)
                return E_FAIL;
            p += piece;
            size -= piece;
        }
        return S_OK;
    }

    CountedBuffer<TileEntry> index_;
    OwnedCriticalSection lock_;
    // Null for a grid held in memory; readTile and loadAllTiles test it under the lock.
    Holder<IStream> stream_;
    std::uint64_t base_ = 0;
    std::uint64_t blockBytes_ = 0;
    RangeDescriptor descriptor_{};
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t tilesX_ = 0;
    std::uint32_t tilesY_ = 0;
    float cellWidth_ = 0.0f;
    float cellHeight_ = 0.0f;
    // Empty while the grid is backed by a stream, which is how getSamples and writeRasterGrid
    // recognise that state.
    CountedBuffer<RasterSample> samples_;
};

} // namespace

std::uint32_t rasterTileCount(std::uint32_t samples, float cellSize)
{
    // Zero serves as the refusal value, and both init methods turn it into E_INVALIDARG. Cells
    // below one sample, infinities and NaN end here.
    if (!std::isfinite(cellSize) || !(cellSize >= 1.0f))
        return 0;
    const RoundingModeScope nearest(FE_TONEAREST);
    // The added 0.1 counts a last tile that is at least about nine tenths full and drops a smaller
    // remainder. With a cell of 32, 127 samples give 3.97 + 0.1 and so 4 tiles, the last clamped
    // to 31 columns; 100 samples give 3.125 + 0.1 and so 3 tiles, which leave columns 96 to 99
    // outside the stored data.
    const float tiles = float(samples) / cellSize + 0.1f;
    return tiles < 4294967296.0f ? static_cast<std::uint32_t>(tiles) : 0;
}

HRESULT createRasterGrid(IRasterGrid** out, std::uint32_t width, std::uint32_t height, float cellWidth,
                         float cellHeight, const RangeDescriptor& descriptor)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IRasterGrid, RasterGrid>(out, width, height, cellWidth, cellHeight, descriptor);
}

HRESULT readRasterGrid(IRasterGrid** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    return createObject<IRasterGrid, RasterGrid>(out, stream);
}

} // namespace vm
