/*
 * Keeps one raster layer as PNG blocks in a disk-cache entry and copies rectangles back out of
 * them. Building encodes the blocks in parallel, appends them to the output stream in index order
 * and notes each one's offset and size in a table; the layer record stores just the geometry and
 * that table. Reading runs the other way: copyPixels asks a BlockRowCache for each block it
 * crosses, and the cache finds the PNG through the table and decodes it. Apart from the layers,
 * EdgeCollector gathers the flagged edges of clipped polygons as pairs of indices into a list of
 * distinct vertices.
 */
#include "applications/document/ortho/ortho_tile_layers.h"

#include "applications/core/base/memory.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/tasks/parallel.h"
#include "applications/imaging/image/imaging_helper.h"

#include <cstring>

namespace vm {

namespace {

// Written after the tag and accepted by read only when equal, so raising it refuses the records
// stored before.
constexpr std::uint32_t kLayerVersion = 2;
constexpr std::uint32_t kAltitudeVersion = 1;

// Readers look for a layer's blocks in the entry chosen here, so the stream given to build must
// end up as the entry of the same kind.
HRESULT entryOfKind(std::uint32_t kind, std::uint32_t* code)
{
    if (kind == kOrthoLayerDepth)
        *code = kOrthoDepthEntry;
    else if (kind == kOrthoLayerColour)
        *code = kOrthoColourEntry;
    else
        return E_UNEXPECTED;
    return S_OK;
}

// Widened before the first product: a block of 512 x 512 pixels at 4 bytes takes 1048576 bytes.
std::uint64_t rawBlockBytes(const OrthoLayerGeometry& g)
{
    return std::uint64_t(g.blockWidth) * g.blockHeight * g.bytesPerPixel;
}

HRESULT encodeBlockPng(IStream* stream, std::uint64_t bytes, const OrthoLayerGeometry& g, const void* pixels)
{
    if (bytes != rawBlockBytes(g))
        return E_INVALIDARG;
    if (g.kind != kOrthoLayerDepth && g.kind != kOrthoLayerColour)
        return E_UNEXPECTED;
    ImagingHelper helper;
    // Both kinds go in as 32-bit BGRA. PNG is lossless, so the four bytes of a depth value come
    // back as they were when the block is decoded to the same format.
    return helper.writeBitmapToStream(stream, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, g.blockWidth,
                                      g.blockHeight, g.blockWidth * 4, pixels);
}

// Reads the block's PNG from the layer's entry into memory.
HRESULT readBlockBytes(const OrthoBlockSource& source, std::uint64_t index, IStream** out)
{
    const OrthoLayerGeometry& g = *source.geometry;
    std::uint32_t code = 0;
    VM_RETURN_IF_FAILED(entryOfKind(g.kind, &code));
    if (!source.cache)
        return E_FAIL;
    // The index is not checked here; getCachedBlock has held column and row within the grid, and
    // the table has one entry per grid block.
    const OrthoBlockEntry entry = source.table->data()[index];
    // A zero size marks a block that was never written. The upper bound keeps a bad table entry
    // from asking for a huge buffer, with some slack because a PNG can outgrow its raw pixels.
    if (entry.size == 0 || entry.size > rawBlockBytes(g) + kOrthoBlockSlack)
        return E_INVALIDARG;
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(source.cache->openEntryStream(code, source.id, 0, file.put()));
    std::uint64_t end = 0;
    VM_RETURN_IF_FAILED(file->Seek(0, STREAM_SEEK_END, &end));
    // Subtracting instead of adding offset and size avoids a wrap: in an entry of 1000 bytes,
    // offset 900 leaves room for a size of 100 at most.
    if (entry.offset > end || entry.size > end - entry.offset)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(file->Seek(static_cast<std::int64_t>(entry.offset), STREAM_SEEK_SET, nullptr));
    Holder<IStream> memory;
    VM_RETURN_IF_FAILED(createMemoryStream(memory.put(), static_cast<std::uint32_t>(entry.size)));
    // The bytes go straight into the memory stream's storage and not through its write calls, so
    // the cast depends on createMemoryStream making a MemoryStream.
    auto* block = static_cast<MemoryStream*>(memory.get());
    VM_RETURN_IF_FAILED(readExactly(file.get(), block->block().data(), static_cast<std::uint32_t>(entry.size)));
    *out = memory.detach();
    return S_OK;
}

// One colour or depth layer. It is filled once, by build or by read, and then just answers from
// its geometry and table; the pixels stay in the disk cache and the decoded blocks in the caller's
// BlockRowCache.
class ImageLayer final : public ComObject<ImageLayer, IOrthoImageLayer> {
public:
    // Tag, version, geometry as it lies in memory, then the table: read takes them in this order,
    // and a change to the geometry's layout changes the stored format.
    HRESULT saveOrthoImageLayer(IStream* stream) override
    {
        if (!stream)
            return E_POINTER;
        const std::uint32_t head[2] = {kOrthoLayerTag, kLayerVersion};
        VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof head));
        VM_RETURN_IF_FAILED(writeExactly(stream, &geometry_, sizeof geometry_));
        return writeStreamArray(stream, table_);
    }
    HRESULT copyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize, std::uint8_t* buffer,
                       BlockRowCache* cache) override;
    std::uint32_t blocksAcross() override { return geometry_.blocksAcross; }
    std::uint32_t blocksDown() override { return geometry_.blocksDown; }
    std::uint32_t blockWidth() override { return geometry_.blockWidth; }
    std::uint32_t blockHeight() override { return geometry_.blockHeight; }
    std::uint32_t bytesPerPixel() override { return geometry_.bytesPerPixel; }
    const OrthoLayerGeometry* geometry() override { return &geometry_; }
    const CountedBuffer<OrthoBlockEntry>* blockTable() override { return &table_; }

    HRESULT build(std::uint32_t kind, IStream* output, const OrthoRenderFrame& frame, IFileDiskCache* cache,
                  IUnknown* id, IProgressReportCallback* progress);
    HRESULT read(IStream* stream, std::uint32_t kind, IFileDiskCache* cache, IUnknown* id);

private:
    HRESULT encodeLayerBlocks(IStream* output, const OrthoRenderFrame& frame, IProgressReportCallback* progress);
    // The blocks are fetched long after build or read has returned, so the layer needs its own
    // references to the cache and to the id that names the entry.
    void keep(IFileDiskCache* cache, IUnknown* id)
    {
        cache_.retain(cache);
        id_.retain(id);
    }

    Holder<IFileDiskCache> cache_;
    Holder<IUnknown> id_;
    OrthoLayerGeometry geometry_{};
    // Row-major, one entry per block; the offsets count from the start of the cache entry.
    CountedBuffer<OrthoBlockEntry> table_;
};

// Fills the geometry from the render frame and then encodes. A null block list is accepted only
// when the grid is empty.
HRESULT ImageLayer::build(std::uint32_t kind, IStream* output, const OrthoRenderFrame& frame, IFileDiskCache* cache,
                          IUnknown* id, IProgressReportCallback* progress)
{
    if (!output || (frame.blocksAcross && frame.blocksDown && !frame.blocks))
        return E_INVALIDARG;
    if (kind != kOrthoLayerDepth && kind != kOrthoLayerColour)
        return E_UNEXPECTED;
    keep(cache, id);
    geometry_.blockWidth = frame.blockWidth;
    geometry_.blockHeight = frame.blockHeight;
    geometry_.blocksAcross = frame.blocksAcross;
    geometry_.blocksDown = frame.blocksDown;
    geometry_.frameWidth = frame.width;
    geometry_.frameHeight = frame.height;
    OrthoFrameMath math{};
    setFrameMath(math, frame.frame);
    // An axis length and the pixel count dividing it must come from the same frame, hence
    // frame.frame here and not frame.width. A length of 50 over 200 pixels is 0.25 units a pixel,
    // kept as 4 pixels a unit.
    const double pixelX = frameAxisLength(math, kOrthoAxisColumn) / frame.frame.width;
    const double pixelY = frameAxisLength(math, kOrthoAxisRow) / frame.frame.height;
    geometry_.pixelsPerUnitX = 1.0 / pixelX;
    geometry_.pixelsPerUnitY = 1.0 / pixelY;
    // The depth range is centred on the frame: a depth of 80 is kept as -40 to 40.
    geometry_.depthMinimum = static_cast<float>(-(frame.frame.depth * 0.5));
    geometry_.depthMaximum = static_cast<float>(frame.frame.depth * 0.5);
    geometry_.bytesPerPixel = 4;
    geometry_.kind = kind;
    return encodeLayerBlocks(output, frame, progress);
}

// Works in batches of one block per thread. A batch is encoded in parallel into memory and then
// appended by this thread alone, so the blocks lie in the output in index order whichever thread
// finishes first, and no more than one batch of PNGs is held at a time.
HRESULT ImageLayer::encodeLayerBlocks(IStream* output, const OrthoRenderFrame& frame, IProgressReportCallback* progress)
{
    const std::uint64_t count = std::uint64_t(geometry_.blocksAcross) * geometry_.blocksDown;
    VM_RETURN_IF_FAILED(table_.reallocateFilled(count, 0));
    if (count == 0)
        return S_OK;
    const ParallelTeam team = ParallelTeam::ofThisThread();
    const std::uint64_t batch = static_cast<std::uint64_t>(team.size());
    // One growable stream per thread: a block's PNG may be larger than its
    // raw pixels (noise, the low bytes of float depths).
    CountedBuffer<IStream*> streams;
    VM_RETURN_IF_FAILED(streams.reallocateFilled(batch, 0));
    // Releases the streams on each way out, early returns included. Slots not yet filled are null
    // from the zero fill.
    struct Release {
        CountedBuffer<IStream*>& s;
        ~Release()
        {
            for (std::uint64_t k = 0; k < s.size(); ++k)
                if (s.data()[k])
                    s.data()[k]->Release();
        }
    } release{streams};
    for (std::uint64_t k = 0; k < batch; ++k)
        VM_RETURN_IF_FAILED(createPagedMemoryStream(&streams.data()[k]));

    const std::uint64_t raw = rawBlockBytes(geometry_);
    // Rounded up: 10 blocks on 4 threads make (10 + 3) / 4 = 3 batches, of 4, 4 and 2 blocks.
    const std::uint64_t batches = (count + batch - 1) / batch;
    for (std::uint64_t first = 0, done = 0; first < count; first += batch, ++done) {
        const std::uint64_t n = count - first < batch ? count - first : batch;
        VM_RETURN_IF_FAILED(parallelFor(team, n, 1, [&](std::uint64_t i, int) -> HRESULT {
            // The stream is chosen by the place in the batch, not by the thread, so no two tasks
            // of a batch share one.
            IStream* stream = streams.data()[i];
            // The streams are used again for each batch, so the PNG has to start at the beginning.
            VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
            return encodeBlockPng(stream, raw, geometry_, frame.blocks[first + i]);
        }));
        for (std::uint64_t i = 0; i < n; ++i) {
            IStream* stream = streams.data()[i];
            std::uint64_t length = 0;
            // The position the encoder left behind is taken as the PNG's length.
            VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_CUR, &length));
            std::uint64_t offset = 0;
            // The offset is the output's own position, so blocks may follow data already in the
            // stream.
            VM_RETURN_IF_FAILED(output->Seek(0, STREAM_SEEK_CUR, &offset));
            VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
            VM_RETURN_IF_FAILED(copyStream(stream, output));
            std::uint64_t end = 0;
            VM_RETURN_IF_FAILED(output->Seek(0, STREAM_SEEK_CUR, &end));
            // A copy of any other length would make the table entry cover something else than this
            // block's PNG, so the build stops.
            if (end - offset != length)
                return E_FAIL;
            table_.data()[first + i] = {offset, end - offset};
        }
        // Reported once per batch, as 1 of 3, 2 of 3 and so on; a failure answered by the callback
        // ends the build.
        if (progress) {
            VM_RETURN_IF_FAILED(
                progress->ReportProgress(static_cast<std::uint32_t>(done + 1), static_cast<std::uint32_t>(batches)));
        }
    }
    return S_OK;
}

// Restores the geometry and the table without opening the cache entry, so a missing or short entry
// shows up only when a block is asked for. The checks here are what copyPixels and the block cache
// later rely on.
HRESULT ImageLayer::read(IStream* stream, std::uint32_t kind, IFileDiskCache* cache, IUnknown* id)
{
    if (!stream)
        return E_INVALIDARG;
    keep(cache, id);
    std::uint32_t head[2] = {};
    VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof head));
    if (head[0] != kOrthoLayerTag || head[1] != kLayerVersion)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(readExactly(stream, &geometry_, sizeof geometry_));
    const OrthoLayerGeometry& g = geometry_;
    // The kind has to be the one the caller expects, because it selects the cache entry. The side
    // limits bound the buffer allocated for a decoded block and rule out a division by zero.
    if (g.kind != kind || g.bytesPerPixel != 4 || g.blockWidth < 1 || g.blockWidth > kOrthoMaxBlockSide ||
        g.blockHeight < 1 || g.blockHeight > kOrthoMaxBlockSide)
        return E_INVALIDARG;
    // The blocks must cover the frame: 3 blocks of 256 reach 768 pixels, so a frame width of 769
    // is refused. Without this a rectangle inside the frame could lead to a block column outside
    // the grid.
    if (std::uint64_t(g.blocksAcross) * g.blockWidth < g.frameWidth ||
        std::uint64_t(g.blocksDown) * g.blockHeight < g.frameHeight)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(readStreamArray(stream, table_));
    // Blocks are looked up at column + row * blocksAcross, which stays inside the table only if it
    // has exactly this many entries.
    if (table_.size() != std::uint64_t(g.blocksAcross) * g.blocksDown)
        return E_INVALIDARG;
    return S_OK;
}

// Walks the blocks under the rectangle row by row and copies the overlapping part of each. The
// cache passed in must have been set up with this layer's block measures, and the caller must keep
// other readers off it for the whole call.
HRESULT ImageLayer::copyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                               std::uint8_t* buffer, BlockRowCache* cache)
{
    const OrthoLayerGeometry& g = geometry_;
    const WICRect whole{0, 0, static_cast<std::int32_t>(g.frameWidth), static_cast<std::int32_t>(g.frameHeight)};
    const WICRect r = rect ? *rect : whole;
    const std::uint64_t bpp = g.bytesPerPixel;
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 ||
        std::uint64_t(r.X) + std::uint64_t(r.Width) > g.frameWidth ||
        std::uint64_t(r.Y) + std::uint64_t(r.Height) > g.frameHeight ||
        bufferSize < std::uint64_t(r.Height) * bpp * std::uint64_t(r.Width) || stride < std::uint64_t(r.Width) * bpp)
        return E_INVALIDARG;
    // Leaving here guarantees at least one pixel, which the w - 1 and h - 1 below need.
    if (r.Width == 0 || r.Height == 0)
        return S_OK;
    if (!buffer || !cache)
        return E_POINTER;
    const OrthoBlockSource source{&geometry_, &table_, cache_.get(), id_.get()};
    const std::uint32_t x = static_cast<std::uint32_t>(r.X), y = static_cast<std::uint32_t>(r.Y);
    const std::uint32_t w = static_cast<std::uint32_t>(r.Width), h = static_cast<std::uint32_t>(r.Height);
    // The sum cannot wrap, since x + w was held to the 32-bit frame width. With blocks 256 wide, x
    // = 250 and w = 10 touch columns 0 and 259 / 256 = 1.
    const std::uint32_t firstColumn = x / g.blockWidth, lastColumn = (x + w - 1) / g.blockWidth;
    const std::uint32_t firstRow = y / g.blockHeight, lastRow = (y + h - 1) / g.blockHeight;
    const std::uint64_t blockStride = std::uint64_t(g.blockWidth) * bpp;
    std::uint32_t rowsDone = 0;
    for (std::uint32_t br = firstRow; br <= lastRow; ++br) {
        const std::uint32_t rowOffset = br == firstRow ? y - br * g.blockHeight : 0;
        const std::uint32_t rowsLeft = h - rowsDone;
        // For y = 250 and h = 10 with blocks 256 high, the first block row gives min(256 - 250,
        // 10) = 6 rows and the second the remaining 4.
        const std::uint32_t rows = g.blockHeight - rowOffset < rowsLeft ? g.blockHeight - rowOffset : rowsLeft;
        std::uint32_t columnsDone = 0;
        for (std::uint32_t bc = firstColumn; bc <= lastColumn; ++bc) {
            const std::uint32_t columnOffset = bc == firstColumn ? x - bc * g.blockWidth : 0;
            const std::uint32_t columnsLeft = w - columnsDone;
            const std::uint32_t columns = g.blockWidth - columnOffset < columnsLeft ? g.blockWidth - columnOffset
                                                                                    : columnsLeft;
            const std::uint8_t* block = nullptr;
            // The pointer is good until the cache is asked for another row of the same column, so
            // the block is copied out before moving on.
            VM_RETURN_IF_FAILED(cache->getCachedBlock(bc, br, source, &block));
            for (std::uint32_t k = 0; k < rows; ++k) {
                // Block and destination have different strides, so the copy goes line by line. In
                // a block 256 wide at 4 bytes, row offset 10 and column offset 20 start at byte 10
                // * 1024 + 80 = 10320.
                const std::uint8_t* from = block + (rowOffset + k) * blockStride + columnOffset * bpp;
                std::uint8_t* to = buffer + std::uint64_t(rowsDone + k) * stride + std::uint64_t(columnsDone) * bpp;
                std::memcpy(to, from, columns * bpp);
            }
            columnsDone += columns;
        }
        rowsDone += rows;
    }
    return S_OK;
}

// Carries two byte groups without interpreting them, so a record that is loaded and saved comes
// out with the same bytes.
class AltitudeLayer final : public ComObject<AltitudeLayer, IOrthoAltitudeLayer> {
public:
    HRESULT saveAltitudeLayerRecord(IStream* stream) override
    {
        if (!stream)
            return E_POINTER;
        const std::uint32_t head[2] = {kOrthoAltitudeTag, kAltitudeVersion};
        VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof head));
        VM_RETURN_IF_FAILED(writeExactly(stream, first_, sizeof first_));
        return writeExactly(stream, second_, sizeof second_);
    }
    HRESULT read(IStream* stream)
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint32_t head[2] = {};
        VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof head));
        if (head[0] != kOrthoAltitudeTag || head[1] != kAltitudeVersion)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(readExactly(stream, first_, sizeof first_));
        return readExactly(stream, second_, sizeof second_);
    }

private:
    std::uint8_t first_[16] = {};
    std::uint8_t second_[8] = {};
};

} // namespace

// The buffers come from allocateBlock in getCachedBlock and belong to this cache; pointers handed
// out earlier end with it.
BlockRowCache::~BlockRowCache()
{
    for (std::uint64_t k = 0; k < buffers_.size(); ++k)
        freeBlock(buffers_.data()[k]);
}

// Sets the cache up once, for one block size; a second call is refused. The block buffers
// themselves are left for the first read of each column.
HRESULT BlockRowCache::init(std::uint32_t columns, std::uint32_t blockWidth, std::uint32_t blockHeight,
                            std::uint32_t bytesPerPixel)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (setUp_)
        return E_UNEXPECTED;
    if (!blockWidth || !blockHeight || !bytesPerPixel)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(buffers_.reallocateFilled(columns, 0));
    // All bits set means that no row is held, the same mark as the -1 in getCachedBlock. A valid
    // row is below blocksDown and cannot equal it.
    VM_RETURN_IF_FAILED(rows_.reallocateFilled(columns, 0xFF));
    blockWidth_ = blockWidth;
    blockHeight_ = blockHeight;
    bytesPerPixel_ = bytesPerPixel;
    // Set last, so that a failed allocation leaves the cache refusing reads and open to another
    // init.
    setUp_ = true;
    return S_OK;
}

// Holds one decoded block per column, the one read last. Reading a 256-row block line by line from
// the top therefore decodes each block once and answers the other 255 calls from memory, while
// jumping between block rows decodes again each time.
HRESULT BlockRowCache::getCachedBlock(std::uint32_t column, std::uint32_t row, const OrthoBlockSource& source,
                                      const std::uint8_t** out)
{
    std::lock_guard<std::mutex> guard(lock_);
    const OrthoLayerGeometry& g = *source.geometry;
    if (!setUp_ || column >= buffers_.size() || column >= g.blocksAcross || row >= g.blocksDown ||
        g.blockWidth != blockWidth_ || g.blockHeight != blockHeight_ || g.bytesPerPixel != bytesPerPixel_)
        return E_INVALIDARG;
    // A hit compares the row alone and not the source, so a cache has to stay with one layer.
    if (rows_.data()[column] == row) {
        *out = buffers_.data()[column];
        return S_OK;
    }
    // Forgotten before decoding: a failure on the way may leave the buffer half overwritten, and
    // the next call must not take it for the old row.
    rows_.data()[column] = -1;
    Holder<IStream> bytes;
    VM_RETURN_IF_FAILED(readBlockBytes(source, column + std::uint64_t(row) * g.blocksAcross, bytes.put()));

    ImagingHelper helper;
    Holder<IWICBitmapSource> image;
    // Asks for the format the blocks were encoded in, for depth as well, so no value is converted.
    VM_RETURN_IF_FAILED(
        helper.openImageStreamConverted(bytes.get(), nullptr, GUID_WICPixelFormat32bppBGRA, image.put()));
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(image->GetSize(&width, &height));
    // The buffer is sized from the cache's own measures, so a PNG with other sides is refused
    // before its pixels are copied.
    if (width != blockWidth_ || height != blockHeight_)
        return E_UNEXPECTED;
    const std::uint64_t size = std::uint64_t(blockWidth_) * blockHeight_ * bytesPerPixel_;
    std::uint8_t*& buffer = buffers_.data()[column];
    // Allocated on the first read of the column and then used again for its other rows.
    if (!buffer) {
        buffer = static_cast<std::uint8_t*>(allocateBlock(size));
        if (!buffer)
            return E_OUTOFMEMORY;
    }
    VM_RETURN_IF_FAILED(image->CopyPixels(nullptr, blockWidth_ * 4, static_cast<std::uint32_t>(size), buffer));
    ++decodes_;
    // Recorded only now that the pixels are complete.
    rows_.data()[column] = row;
    *out = buffer;
    return S_OK;
}

// Hashes by the whole-number parts: (3.7, 5.2) gives 3 ^ 5 = 6, so bucket 2 of 4. Equal points
// share a bucket, 0 and -0 included, as findOrInsert needs. The table must not be empty, since its
// size is the divisor.
std::uint64_t EdgeCollector::bucketOf(float x, float y) const
{
    const auto word = [](float v) -> std::uint32_t {
        // Truncated toward zero, as a 32-bit pattern; values outside the
        // integer range count as 0.
        if (!(v > -2147483648.0f && v < 2147483648.0f))
            return 0;
        // The range test before this matters because converting a float outside the integer range
        // is undefined in C++; NaN fails that test as well and counts as 0.
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
    };
    return (word(x) ^ word(y)) % buckets_.size();
}

// Replaces the bucket table and threads every vertex into it again. Vertices keep their places, so
// indices already handed out stay valid; only the next links change.
HRESULT EdgeCollector::rebuildBuckets(std::uint64_t count)
{
    CountedBuffer<std::uint32_t> buckets;
    // The fill has to match kNone, which ends a chain. The new table is allocated apart, so a
    // failure leaves the old one and its chains in use.
    VM_RETURN_IF_FAILED(buckets.reallocateFilled(count, 0xFF));
    buckets_ = std::move(buckets);
    for (std::uint64_t k = 0; k < vertices_.size(); ++k) {
        Vertex& v = vertices_.data()[k];
        std::uint32_t& head = buckets_.data()[bucketOf(v.x, v.y)];
        v.next = head;
        head = static_cast<std::uint32_t>(k);
    }
    return S_OK;
}

// Returns the index of a vertex with exactly these coordinates, or appends one. There is no
// tolerance, so points that differ in the last bit stay apart, and a NaN, equal to nothing, is
// appended each time.
HRESULT EdgeCollector::findOrInsert(float x, float y, std::uint32_t* index)
{
    if (buckets_.size()) {
        for (std::uint32_t k = buckets_.data()[bucketOf(x, y)]; k != kNone; k = vertices_.data()[k].next) {
            const Vertex& v = vertices_.data()[k];
            if (v.x == x && v.y == y) {
                *index = v.index;
                return S_OK;
            }
        }
    }
    // Keeps new indices clear of the value that marks the end of a chain.
    if (vertices_.size() >= 0xFFFFFFFEu)
        return E_OUTOFMEMORY;
    // Grows at an average of four vertices per bucket: the first vertex creates 4 buckets, the
    // 17th makes them 8 and the 33rd 16. It must come before the head is looked up, because
    // rebuilding replaces the table the reference points into.
    if (vertices_.size() >= 4 * buckets_.size())
        VM_RETURN_IF_FAILED(rebuildBuckets(buckets_.size() ? 2 * buckets_.size() : 4));
    const auto k = static_cast<std::uint32_t>(vertices_.size());
    std::uint32_t& head = buckets_.data()[bucketOf(x, y)];
    VM_RETURN_IF_FAILED(vertices_.push(Vertex{x, y, k, head}));
    // Linked only after the push succeeded; otherwise the chain would lead to a vertex that does
    // not exist.
    head = k;
    *index = k;
    return S_OK;
}

// Adds an index pair for each vertex whose tag equals kEdgeFlag, standing for the edge from it to
// the next vertex. The first failure is kept in status_ and turns later calls into no-ops, so
// callers need not test each polygon.
void EdgeCollector::addPolygonEdges(const ClipVertex* vertices, std::int32_t count)
{
    if (!vertices || count <= 0)
        return;
    for (std::int32_t i = 0; i < count && !FAILED(status_); ++i) {
        if (vertices[i].tag != kEdgeFlag)
            continue;
        // The last vertex joins back to the first: with 3 vertices, i = 2 gives (2 + 1) % 3 = 0.
        const ClipVertex& to = vertices[(i + 1) % count];
        std::uint32_t a = 0, b = 0;
        HRESULT hr = findOrInsert(to.screen.x, to.screen.y, &a);
        if (SUCCEEDED(hr))
            hr = findOrInsert(vertices[i].screen.x, vertices[i].screen.y, &b);
        // The edge's end goes in before its start, which fixes the direction of each pair.
        if (SUCCEEDED(hr))
            hr = edges_.push(a);
        if (SUCCEEDED(hr))
            hr = edges_.push(b);
        if (FAILED(hr))
            status_ = E_OUTOFMEMORY;
    }
}

HRESULT createOrthoImageLayer(std::uint32_t kind, IStream* output, const OrthoRenderFrame& frame, IFileDiskCache* cache,
                              IUnknown* id, IProgressReportCallback* progress, IOrthoImageLayer** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoImageLayer> layer;
    VM_RETURN_IF_FAILED((createObject<IOrthoImageLayer, ImageLayer>(layer.put())));
    // The caller gets the layer only once it is fully built; after a failure the holder releases
    // it and out stays null.
    VM_RETURN_IF_FAILED(static_cast<ImageLayer*>(layer.get())->build(kind, output, frame, cache, id, progress));
    *out = layer.detach();
    return S_OK;
}

HRESULT loadOrthoImageLayer(IStream* stream, std::uint32_t kind, IFileDiskCache* cache, IUnknown* id,
                            IOrthoImageLayer** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoImageLayer> layer;
    VM_RETURN_IF_FAILED((createObject<IOrthoImageLayer, ImageLayer>(layer.put())));
    // The kind is passed on to be compared with the stored one, so a depth record cannot be loaded
    // as a colour layer.
    VM_RETURN_IF_FAILED(static_cast<ImageLayer*>(layer.get())->read(stream, kind, cache, id));
    *out = layer.detach();
    return S_OK;
}

HRESULT loadOrthoAltitudeLayer(IStream* stream, IOrthoAltitudeLayer** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoAltitudeLayer> layer;
    VM_RETURN_IF_FAILED((createObject<IOrthoAltitudeLayer, AltitudeLayer>(layer.put())));
    // Unlike the image layers this one needs no cache or id, as its whole content is in the
    // record.
    VM_RETURN_IF_FAILED(static_cast<AltitudeLayer*>(layer.get())->read(stream));
    *out = layer.detach();
    return S_OK;
}

} // namespace vm
