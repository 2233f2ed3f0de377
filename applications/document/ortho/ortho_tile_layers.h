// The layers of an ortho tile. A colour or depth layer (`IOrthoImageLayer`)
// cuts its tile's render frame into blocks, keeps each block as a lossless
// PNG appended to one disk-cache entry of the projection (0x3010 colour,
// 0x3011 depth, keyed by the projection's id object) and stores only its
// geometry and the table of where each block lies in that entry (record
// "OMG"). Pixels are decoded on demand into a `BlockRowCache`. The altitude
// layer (record "CLP") is not computed by this program: a stored one is read
// back and written again unchanged. The edge collector gathers the polygon
// edges the rasteriser flags for a render block.
//
// Depth blocks travel as 32bppBGRA PNG too: the four bytes of a float are
// the four channels and come back bit for bit.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/raster/raster_view.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/ortho/ortho_frame.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/stream.h"

#include <cstdint>
#include <mutex>

namespace vm {

enum OrthoLayerKind : std::uint32_t {
    kOrthoLayerDepth = 0, // one little-endian float per pixel
    kOrthoLayerColour = 1, // blue, green, red, alpha bytes
};

// Disk-cache entries of a projection's layer blocks.
inline constexpr std::uint32_t kOrthoColourEntry = 0x3010;
inline constexpr std::uint32_t kOrthoDepthEntry = 0x3011;

inline constexpr std::uint32_t kOrthoLayerTag = 0x00474D4F; // 'O', 'M', 'G', 0
inline constexpr std::uint32_t kOrthoAltitudeTag = 0x00504C43; // 'C', 'L', 'P', 0
// The largest block side a stored layer may have.
inline constexpr std::uint32_t kOrthoMaxBlockSide = 16384;
// How much larger than its raw pixels a stored block's PNG may be.
inline constexpr std::uint64_t kOrthoBlockSlack = 64 * 1024;

// Stored as it lies in memory (64 bytes, little-endian).
struct OrthoLayerGeometry {
    std::uint32_t blockWidth;
    std::uint32_t blockHeight;
    std::uint32_t blocksAcross;
    std::uint32_t blocksDown;
    // The extent the blocks cover from the tile's top-left pixel.
    std::uint32_t frameWidth;
    std::uint32_t frameHeight;
    double pixelsPerUnitX;
    double pixelsPerUnitY;
    std::uint32_t reserved0;
    float depthMinimum; // -(frame depth / 2)
    float depthMaximum; // frame depth / 2
    std::uint32_t bytesPerPixel;
    std::uint32_t kind;
    std::uint32_t reserved1;
};
static_assert(sizeof(OrthoLayerGeometry) == 64);

// Where one block's PNG lies in the layer's entry.
struct OrthoBlockEntry {
    std::uint64_t offset;
    std::uint64_t size;
};
static_assert(sizeof(OrthoBlockEntry) == 16);

// What a cache needs to load one block of a layer.
struct OrthoBlockSource {
    const OrthoLayerGeometry* geometry;
    const CountedBuffer<OrthoBlockEntry>* table;
    IFileDiskCache* cache;
    IUnknown* id;
};

// Decoded blocks of one layer, one per block column, as a reader going
// from top to bottom in strips needs them. A column's buffer is allocated
// when that column is first read. The lock keeps the table consistent, but
// a buffer is used after it is released: one cache serves one reader at a
// time.
class BlockRowCache {
public:
    BlockRowCache() = default;
    BlockRowCache(const BlockRowCache&) = delete;
    BlockRowCache& operator=(const BlockRowCache&) = delete;
    ~BlockRowCache();

    // E_UNEXPECTED when already set up; E_INVALIDARG for a block side or
    // pixel size of 0.
    HRESULT init(std::uint32_t columns, std::uint32_t blockWidth, std::uint32_t blockHeight,
                 std::uint32_t bytesPerPixel);
    // The decoded block (column, row) of the source; a failure leaves the
    // column empty. E_INVALIDARG outside the columns set up or for a source
    // whose blocks are another size.
    HRESULT getCachedBlock(std::uint32_t column, std::uint32_t row, const OrthoBlockSource& source,
                           const std::uint8_t** out);
    // Blocks decoded so far.
    std::uint64_t decodeCount() const { return decodes_; }

private:
    std::mutex lock_;
    bool setUp_ = false;
    std::uint32_t blockWidth_ = 0;
    std::uint32_t blockHeight_ = 0;
    std::uint32_t bytesPerPixel_ = 0;
    CountedBuffer<std::uint8_t*> buffers_;
    CountedBuffer<std::int64_t> rows_;
    std::uint64_t decodes_ = 0;
};

struct IOrthoImageLayer : IUnknown {
    static constexpr IID IID_ = makeGuid("8C320ECA-1800-44A3-81D0-E14093A308E6");

    // Writes the "OMG" record.
    virtual HRESULT saveOrthoImageLayer(IStream* stream) = 0;
    // Copies a rectangle of tile pixels (null: the whole frame extent) with
    // rows `stride` bytes apart. E_INVALIDARG for a rectangle outside the
    // frame extent, a short buffer or stride; block read failures as they
    // come.
    virtual HRESULT copyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                               std::uint8_t* buffer, BlockRowCache* cache) = 0;
    virtual std::uint32_t blocksAcross() = 0;
    virtual std::uint32_t blocksDown() = 0;
    virtual std::uint32_t blockWidth() = 0;
    virtual std::uint32_t blockHeight() = 0;
    virtual std::uint32_t bytesPerPixel() = 0;
    virtual const OrthoLayerGeometry* geometry() = 0;
    virtual const CountedBuffer<OrthoBlockEntry>* blockTable() = 0;
};

// A rendered tile: its frame and block buffers, block (c, r) at
// blocks[c + r * blocksAcross], each blockWidth x blockHeight pixels of 4
// bytes (colour words or depth floats). The blocks cover width x height
// pixels from the tile's top-left pixel.
struct OrthoRenderFrame {
    OrthoFrame frame;
    std::uint32_t blockWidth;
    std::uint32_t blockHeight;
    std::uint32_t blocksAcross;
    std::uint32_t blocksDown;
    std::uint32_t width;
    std::uint32_t height;
    const void* const* blocks;
};

// Builds a layer from a rendered tile: the blocks of `kind` are encoded as
// PNG, several at a time, and appended at the output stream's position.
// `progress` (may be null) hears (batches done, batch count).
HRESULT createOrthoImageLayer(std::uint32_t kind, IStream* output, const OrthoRenderFrame& frame, IFileDiskCache* cache,
                              IUnknown* id, IProgressReportCallback* progress, IOrthoImageLayer** out);
// Reads an "OMG" record whose kind must be `kind`. E_FAIL for a short
// record, E_INVALIDARG for another tag, version or kind, block sides
// outside 1..16384, a pixel size other than 4, or a block table that does
// not match the blocks or does not cover the frame extent.
HRESULT loadOrthoImageLayer(IStream* stream, std::uint32_t kind, IFileDiskCache* cache, IUnknown* id,
                            IOrthoImageLayer** out);

struct IOrthoAltitudeLayer : IUnknown {
    static constexpr IID IID_ = makeGuid("6E2BDFCA-9779-4EF7-8FA0-66F2359B4454");
    // Writes the "CLP" record with the bytes it was read with.
    virtual HRESULT saveAltitudeLayerRecord(IStream* stream) = 0;
};

HRESULT loadOrthoAltitudeLayer(IStream* stream, IOrthoAltitudeLayer** out);

} // namespace vm

namespace vm {

// Gathers, for one render block, the polygon edges the rasteriser flags
// (the clip vertex's tag) with the collector's flag: each flagged vertex i
// gives the edge (vertex i + 1, vertex i), vertices equal in both screen
// coordinates stored once. The first failure stops the collection.
class EdgeCollector final : public ComObject<EdgeCollector, ITriangleSink> {
public:
    static constexpr std::int32_t kEdgeFlag = 3;

    void onTriangle(std::uint32_t, const ClipVertex* vertices, std::int32_t count) override
    {
        addPolygonEdges(vertices, count);
    }
    void addPolygonEdges(const ClipVertex* vertices, std::int32_t count);

    HRESULT status() const { return status_; }
    std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(vertices_.size()); }
    // Pairs of vertex indices.
    const GrowableArray<std::uint32_t>& edges() const { return edges_; }
    // The stored position of vertex `index`.
    void vertex(std::uint32_t index, float* x, float* y) const
    {
        *x = vertices_.data()[index].x;
        *y = vertices_.data()[index].y;
    }

private:
    struct Vertex {
        float x;
        float y;
        std::uint32_t index;
        std::uint32_t next; // the next vertex of its bucket, kNone at the end
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    HRESULT findOrInsert(float x, float y, std::uint32_t* index);
    HRESULT rebuildBuckets(std::uint64_t count);
    std::uint64_t bucketOf(float x, float y) const;

    HRESULT status_ = S_OK;
    GrowableArray<Vertex> vertices_;
    CountedBuffer<std::uint32_t> buckets_;
    GrowableArray<std::uint32_t> edges_;
};

} // namespace vm
