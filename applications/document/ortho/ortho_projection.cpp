/*
 * Stores an ortho projection as a tagged, versioned record followed by its tiles in row-major
 * order, each tile being its own tagged record followed by the layers its flags name. Loading
 * takes the current layouts and the older fixed blocks, checks the tile grid against the raster
 * size, and then pulls each tile and its layers from the same stream. A projection can also be
 * assembled from finished tiles, or built from pixels that a filler draws block by block into disk
 * cache entries. Projection holds one reference to each tile, and Tile holds its layers and the
 * cache. Save and load must visit records, tiles and layers in the same order, since nothing in
 * the stream but the flags and grid counts says what follows.
 */
#include "applications/document/ortho/ortho_projection.h"

#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"

#include <cstring>

namespace vm {

namespace {

// The parts of an older fixed block.
struct OldLayout {
    // Bytes to read for the whole block; the callers' buffers must hold the largest size in their
    // table, 672 for a projection and 640 for a tile.
    std::uint32_t size;
    // Byte position of the old frame within the block.
    std::uint32_t oldFrame;
    // Byte position of the three offset doubles; in the tables below it is 96 bytes past the old
    // frame.
    std::uint32_t offset;
    std::int32_t flags; // -1: colour and depth set, altitude clear
};

// Every record version ends with these two counted texts and a four-byte value, so the reading of
// old and current versions meets here. The stream must stand exactly past the fixed part, because
// the texts' lengths are read from the stream itself.
HRESULT readTexts(IStream* stream, StringHolder& definition, StringHolder& name, std::uint32_t& trailing)
{
    VM_RETURN_IF_FAILED(readCountedWideString(stream, definition));
    VM_RETURN_IF_FAILED(readCountedWideString(stream, name));
    return readExactly(stream, &trailing, 4);
}

// Mirrors readTexts; a change of order in one needs the same change in the other.
HRESULT writeTexts(IStream* stream, const StringHolder& definition, const StringHolder& name, std::uint32_t trailing)
{
    VM_RETURN_IF_FAILED(writeCountedWideString(stream, definition));
    VM_RETURN_IF_FAILED(writeCountedWideString(stream, name));
    return writeExactly(stream, &trailing, 4);
}

// Reads the fixed block of an old version and takes its frame, offset and
// flags.
HRESULT readOldBlock(IStream* stream, const OldLayout& layout, std::uint8_t* block, OrthoFrame& frame, double offset[3],
                     std::uint8_t flags[3])
{
    // The block is left filled for the caller, which copies the leading fields from it afterwards.
    VM_RETURN_IF_FAILED(readExactly(stream, block, layout.size));
    OrthoOldFrame old{};
    std::memcpy(&old, block + layout.oldFrame, sizeof old);
    std::memcpy(offset, block + layout.offset, 24);
    // The conversion takes the offset as well as the old frame, so the offset must be copied out
    // first.
    VM_RETURN_IF_FAILED(orthoFrameFromOldFrame(old, offset, frame));
    // Blocks without stored flags always count as having colour and depth and no altitude;
    // otherwise the three bytes stand in the order colour, depth, altitude.
    if (layout.flags < 0) {
        flags[0] = 1;
        flags[1] = 1;
        flags[2] = 0;
    } else {
        std::memcpy(flags, block + layout.flags, 3);
    }
    return S_OK;
}

// The bytes from the stream's position to its end; for a stream that
// cannot seek, its whole size.
HRESULT bytesLeft(IStream* stream, std::uint64_t* out)
{
    // Measures by seeking to the end and back, so that the caller can go on reading from where it
    // was. A failure to return to the old position is reported, as later reads would start at the
    // wrong place.
    std::uint64_t here = 0, end = 0;
    // The whole size can be more than what is left, which only makes the caller's limit on the
    // tile count looser.
    if (FAILED(stream->Seek(0, STREAM_SEEK_CUR, &here))) {
        *out = streamSize(stream);
        return S_OK;
    }
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_END, &end));
    VM_RETURN_IF_FAILED(stream->Seek(static_cast<std::int64_t>(here), STREAM_SEEK_SET, nullptr));
    *out = end > here ? end - here : 0;
    return S_OK;
}

// One tile of the grid: its record, the layers the record's flags announce, and a reference to the
// cache. It is filled once, by load or by assemble, and the flags in the header then decide what
// is saved and what the layer getters hand out.
class Tile final : public ComObject<Tile, IOrthoTile> {
public:
    // Writes the record, then colour, depth and altitude, the order in which load reads them. A
    // flag that is set without its layer fails with E_FAIL, but the record and any earlier layers
    // are by then already in the stream.
    HRESULT saveOrthoTile(IStream* stream) override
    {
        if (!stream)
            return E_POINTER;
        VM_RETURN_IF_FAILED(writeTileRecord(record_, stream));
        if (record_.header.colourLayer)
            VM_RETURN_IF_FAILED(colour_ ? colour_->saveOrthoImageLayer(stream) : E_FAIL);
        if (record_.header.depthLayer)
            VM_RETURN_IF_FAILED(depth_ ? depth_->saveOrthoImageLayer(stream) : E_FAIL);
        if (record_.header.altitudeLayer)
            VM_RETURN_IF_FAILED(altitude_ ? altitude_->saveAltitudeLayerRecord(stream) : E_FAIL);
        return S_OK;
    }
    HRESULT getTileFrame(OrthoFrame* out) override
    {
        if (!out)
            return E_POINTER;
        *out = record_.header.frame;
        return S_OK;
    }
    HRESULT getTileOffset(double out[3]) override
    {
        if (!out)
            return E_POINTER;
        std::memcpy(out, record_.header.offset, 24);
        return S_OK;
    }
    HRESULT getColorLayer(IOrthoImageLayer** out) override { return layer(record_.header.colourLayer, colour_, out); }
    HRESULT getDepthLayer(IOrthoImageLayer** out) override { return layer(record_.header.depthLayer, depth_, out); }
    // The pointer leads into this object, so it is valid only while the caller keeps the tile
    // alive.
    const OrthoTileHeader* getTileHeader() override { return &record_.header; }

    // Takes finished layers instead of reading them. A flagged layer must be supplied, and a layer
    // supplied without its flag is dropped, so the flags and the held layers agree afterwards.
    HRESULT assemble(const OrthoTileRecord& record, IOrthoImageLayer* colour, IOrthoImageLayer* depth,
                     IOrthoAltitudeLayer* altitude, IFileDiskCache* cache)
    {
        // Checked before any member changes, so a refused call leaves the tile as it was.
        if ((record.header.colourLayer && !colour) || (record.header.depthLayer && !depth) ||
            (record.header.altitudeLayer && !altitude))
            return E_INVALIDARG;
        record_.header = record.header;
        record_.definition = record.definition;
        record_.name = record.name;
        record_.trailing = record.trailing;
        colour_.retain(record.header.colourLayer ? colour : nullptr);
        depth_.retain(record.header.depthLayer ? depth : nullptr);
        altitude_.retain(record.header.altitudeLayer ? altitude : nullptr);
        cache_.retain(cache);
        return S_OK;
    }
    // Reads the record first because its flags tell which layers follow. Cache and id are passed
    // on to the colour and depth layers, while the altitude layer is read from the stream alone. A
    // failure can leave the tile half filled; loadOrthoTile then lets the object go.
    HRESULT load(IStream* stream, IFileDiskCache* cache, IUnknown* id)
    {
        if (!stream)
            return E_INVALIDARG;
        cache_.retain(cache);
        VM_RETURN_IF_FAILED(readTileRecord(stream, record_));
        if (record_.header.colourLayer)
            VM_RETURN_IF_FAILED(loadOrthoImageLayer(stream, kOrthoLayerColour, cache, id, colour_.put()));
        if (record_.header.depthLayer)
            VM_RETURN_IF_FAILED(loadOrthoImageLayer(stream, kOrthoLayerDepth, cache, id, depth_.put()));
        if (record_.header.altitudeLayer)
            VM_RETURN_IF_FAILED(loadOrthoAltitudeLayer(stream, altitude_.put()));
        return S_OK;
    }

private:
    // Shared by the two layer getters. An absent layer is reported as E_FAIL before out is looked
    // at, so in that case *out is not written and the caller must not rely on it being cleared.
    static HRESULT layer(std::uint8_t flag, const Holder<IOrthoImageLayer>& held, IOrthoImageLayer** out)
    {
        if (!flag)
            return E_FAIL;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!held)
            return E_FAIL;
        return held.copyTo(out);
    }

    OrthoTileRecord record_;
    Holder<IOrthoImageLayer> colour_;
    Holder<IOrthoImageLayer> depth_;
    Holder<IOrthoAltitudeLayer> altitude_;
    Holder<IFileDiskCache> cache_;
};

// The projection object, serving as the projection, as its tile grid and as a GUID value from one
// record. Tiles lie in row-major order in a buffer of raw pointers, each owning one reference. It
// is filled once through load or assemble, after which its methods only read it.
class Projection final : public ComObject<Projection, IOrthoProjection, IOrthoTileGrid, IGuidValue> {
public:
    // The tile buffer holds plain pointers and would not release them itself. Doing it in the
    // destructor body also means the tiles are let go while the cache reference is still held.
    ~Projection() override { releaseTiles(); }

    // IOrthoProjection.
    HRESULT GetId(GUID* out) override { return copyOut(out, record_.header.projectionId); }
    HRESULT GetSourceModelId(GUID* out) override { return copyOut(out, record_.header.sourceModelId); }
    HRESULT GetFrame(OrthoFrame* out) override { return copyOut(out, record_.header.frame); }
    // Writes the record and then the tiles in buffer order, which is the row by row order load
    // expects. An empty slot stops the save with E_FAIL after the earlier parts have been written.
    HRESULT Save(IStream* stream) override
    {
        if (!stream)
            return E_POINTER;
        VM_RETURN_IF_FAILED(writeOrthoProjectionRecord(record_, stream));
        for (std::uint64_t k = 0; k < tiles_.size(); ++k) {
            IOrthoTile* tile = tiles_.data()[k];
            VM_RETURN_IF_FAILED(tile ? tile->saveOrthoTile(stream) : E_FAIL);
        }
        return S_OK;
    }
    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (width)
            *width = record_.header.frame.width;
        if (height)
            *height = record_.header.frame.height;
        return S_OK;
    }
    // The text belongs to the projection's record and can be null, as the fallback in
    // GetCoordinateSystem shows.
    const char16_t* GetCoordinateSystemDefinition() override { return stringText(record_.definition); }
    const char16_t* GetCoordinateSystemName() override { return stringText(record_.name); }
    std::uint32_t GetTrailingValue() override { return record_.trailing; }
    std::uint8_t IsGeoreferenced() override { return record_.header.georeferenced; }
    // A projection that is not georeferenced is no error: the call returns S_OK with *out null, so
    // callers must test the pointer as well as the result.
    HRESULT GetCoordinateSystem(ICoordinateSystem** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!record_.header.georeferenced)
            return S_OK;
        const char16_t* definition = stringText(record_.definition);
        return CreateCoordinateSystem(definition ? definition : u"", out);
    }
    HRESULT GetModelSimilarity(SimilarityTransform* out) override { return copyOut(out, record_.header.similarity); }
    std::uint8_t HasColorLayer() override { return record_.header.colourLayer; }
    std::uint8_t HasDepthLayer() override { return record_.header.depthLayer; }

    // IOrthoTileGrid.
    std::uint32_t GetTilesAcross() override { return record_.header.tilesAcross; }
    std::uint32_t GetTilesDown() override { return record_.header.tilesDown; }
    std::uint32_t GetTileWidth() override { return record_.header.tileWidth; }
    std::uint32_t GetTileHeight() override { return record_.header.tileHeight; }
    // Pixels per unit of length along each frame axis: a frame 2000 pixels wide whose column axis
    // is 100 long gives 20. Either pointer may be null.
    HRESULT GetResolution(double* x, double* y) override
    {
        OrthoFrameMath math{};
        setFrameMath(math, record_.header.frame);
        if (x)
            *x = record_.header.frame.width / frameAxisLength(math, kOrthoAxisColumn);
        if (y)
            *y = record_.header.frame.height / frameAxisLength(math, kOrthoAxisRow);
        return S_OK;
    }
    // The index is checked before out, so a column or row outside the grid returns E_INVALIDARG
    // without touching *out. On success the caller gets its own reference.
    HRESULT GetTile(std::uint32_t column, std::uint32_t row, IOrthoTile** out) override
    {
        IOrthoTile* tile = nullptr;
        VM_RETURN_IF_FAILED(tileAt(column, row, &tile));
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!tile)
            return E_FAIL;
        tile->AddRef();
        *out = tile;
        return S_OK;
    }
    // Borrows the tile without a reference, since the projection keeps it alive during the call;
    // the tile's own getter adds the reference to the layer.
    HRESULT GetTileColorLayer(std::uint32_t column, std::uint32_t row, IOrthoImageLayer** out) override
    {
        IOrthoTile* tile = nullptr;
        VM_RETURN_IF_FAILED(tileAt(column, row, &tile));
        return tile ? tile->getColorLayer(out) : E_FAIL;
    }
    HRESULT GetTileDepthLayer(std::uint32_t column, std::uint32_t row, IOrthoImageLayer** out) override
    {
        IOrthoTile* tile = nullptr;
        VM_RETURN_IF_FAILED(tileAt(column, row, &tile));
        return tile ? tile->getDepthLayer(out) : E_FAIL;
    }
    HRESULT GetDiskCache(IFileDiskCache** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!cache_)
            return E_FAIL;
        return cache_.copyTo(out);
    }
    // Points into this object, so it must not outlive the caller's reference to the projection.
    const OrthoProjectionHeader* GetHeader() override { return &record_.header; }

    // IGuidValue.
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        return formatGuidText(record_.header.projectionId, buffer, size);
    }

    // Reads the record, proves the grid plausible, and only then allocates slots and loads the
    // tiles row by row. On failure the tiles loaded so far stay in their slots and are released by
    // the destructor when loadOrthoProjection drops the object.
    HRESULT load(IStream* stream, IFileDiskCache* cache)
    {
        if (!stream)
            return E_INVALIDARG;
        cache_.retain(cache);
        VM_RETURN_IF_FAILED(readOrthoProjectionRecord(stream, record_));
        VM_RETURN_IF_FAILED(checkOrthoTileGrid(record_.header));
        // Widened before multiplying, since two 32-bit counts can have a product beyond 32 bits.
        const std::uint64_t count = std::uint64_t(record_.header.tilesAcross) * record_.header.tilesDown;
        std::uint64_t left = 0;
        VM_RETURN_IF_FAILED(bytesLeft(stream, &left));
        // A count taken from the stream must not drive the allocation unchecked: the bytes left
        // have to suffice for that many smallest tile records. Dividing the bytes, rather than
        // multiplying the count, keeps the comparison from overflowing.
        if (count > left / kOrthoMinTileRecordBytes)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(createGuidObject(id_.put(), record_.header.projectionId));
        // Zero filling makes every slot a null pointer, which releaseTiles depends on if loading
        // stops halfway.
        VM_RETURN_IF_FAILED(tiles_.reallocateFilled(count, 0));
        for (std::uint32_t row = 0; row < record_.header.tilesDown; ++row) {
            for (std::uint32_t column = 0; column < record_.header.tilesAcross; ++column) {
                // With 3 tiles across, column 2 of row 1 goes to slot 2 + 1 * 3 = 5; tileAt
                // computes the same index.
                IOrthoTile*& slot = tiles_.data()[column + std::uint64_t(row) * record_.header.tilesAcross];
                VM_RETURN_IF_FAILED(loadOrthoTile(stream, cache, id_.get(), &slot));
                const OrthoTileHeader* header = slot->getTileHeader();
                // Each tile carries its own place, so a tile out of order is refused here. It
                // already sits in its slot and is released with the others.
                if (header->column != column || header->row != row)
                    return E_INVALIDARG;
            }
        }
        return S_OK;
    }
    // Takes an array of finished tiles in row-major order, with the grid counts from the record.
    // It adds its own references, so the caller still has to release those it holds.
    HRESULT assemble(const OrthoProjectionRecord& record, IOrthoTile* const* tiles, IFileDiskCache* cache)
    {
        VM_RETURN_IF_FAILED(checkOrthoTileGrid(record.header));
        record_.header = record.header;
        record_.definition = record.definition;
        record_.name = record.name;
        record_.trailing = record.trailing;
        cache_.retain(cache);
        VM_RETURN_IF_FAILED(createGuidObject(id_.put(), record_.header.projectionId));
        const std::uint64_t count = std::uint64_t(record_.header.tilesAcross) * record_.header.tilesDown;
        // A null array is accepted only for a grid without tiles.
        if (count && !tiles)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(tiles_.reallocateFilled(count, 0));
        for (std::uint64_t k = 0; k < count; ++k) {
            IOrthoTile* tile = tiles[k];
            // Turns the slot back into a place: with 3 tiles across, slot 5 must hold column 5 % 3
            // = 2 and row 5 / 3 = 1. The loop runs only for a nonzero count, so tilesAcross cannot
            // be zero in the division.
            if (!tile || tile->getTileHeader()->column != k % record_.header.tilesAcross ||
                tile->getTileHeader()->row != k / record_.header.tilesAcross)
                return E_INVALIDARG;
            // Referenced before it is stored, so that a later failure lets the destructor release
            // exactly the tiles taken so far.
            tile->AddRef();
            tiles_.data()[k] = tile;
        }
        return S_OK;
    }

private:
    template <class T>
    static HRESULT copyOut(T* out, const T& value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    // Hands back a borrowed pointer. S_OK can come with a null tile when the slot is empty or the
    // buffer is shorter than the grid, so callers test both.
    HRESULT tileAt(std::uint32_t column, std::uint32_t row, IOrthoTile** tile)
    {
        if (column >= record_.header.tilesAcross || row >= record_.header.tilesDown)
            return E_INVALIDARG;
        const std::uint64_t index = column + std::uint64_t(row) * record_.header.tilesAcross;
        *tile = index < tiles_.size() ? tiles_.data()[index] : nullptr;
        return S_OK;
    }
    void releaseTiles()
    {
        for (std::uint64_t k = 0; k < tiles_.size(); ++k)
            if (IOrthoTile* tile = tiles_.data()[k])
                tile->Release();
        tiles_.free();
    }

    Holder<IFileDiskCache> cache_;
    OrthoProjectionRecord record_;
    // Each pointer that is not null owns one reference.
    CountedBuffer<IOrthoTile*> tiles_;
    Holder<IGuidValue> id_;
};

// Has the filler draw one layer of a tile block by block, each block at
// its place in the tile's pixels; the last row and column of blocks may be
// cut short by the tile's edge.
HRESULT fillTileBlocks(const OrthoBlockFiller& filler, std::uint32_t kind, const OrthoRenderFrame& render,
                       std::uint32_t x0, std::uint32_t y0, std::uint8_t* pixels, std::uint64_t blockBytes)
{
    const std::uint32_t blockWidth = render.blockWidth, blockHeight = render.blockHeight;
    const std::uint32_t width = render.width, height = render.height;
    for (std::uint32_t br = 0; br < render.blocksDown; ++br) {
        for (std::uint32_t bc = 0; bc < render.blocksAcross; ++bc) {
            const std::uint32_t bx = bc * blockWidth, by = br * blockHeight;
            // Compares what is left with the block size: in a tile 452 wide with blocks of 256,
            // the second block starts at 256 and is 196 wide. The block counts are rounded up, so
            // bx lies below width and the subtraction cannot wrap.
            const std::uint32_t w = width - bx < blockWidth ? width - bx : blockWidth;
            const std::uint32_t hh = height - by < blockHeight ? height - by : blockHeight;
            // The filler gets positions in the whole projection's raster, not in the tile. A cut
            // block is drawn with its smaller size but still occupies a full blockBytes in the
            // buffer, so block addresses stay evenly spaced.
            VM_RETURN_IF_FAILED(filler(kind, x0 + bx, y0 + by, w, hh,
                                       pixels + (bc + std::uint64_t(br) * render.blocksAcross) * blockBytes));
        }
    }
    return S_OK;
}

// A tile's record: its place in the grid, its blocks and frame, and the
// projection's offset, layers and texts.
void setTileRecord(OrthoTileRecord& tile, const OrthoProjectionRecord& record, std::uint32_t column, std::uint32_t row,
                   const OrthoRenderFrame& render, const OrthoFrameMath& tileMath)
{
    const OrthoProjectionHeader& h = record.header;
    const std::uint32_t blockWidth = render.blockWidth, blockHeight = render.blockHeight;
    tile.header.column = column;
    tile.header.row = row;
    tile.header.blockWidth = blockWidth;
    tile.header.blockHeight = blockHeight;
    tile.header.blocksAcross = render.blocksAcross;
    tile.header.blocksDown = render.blocksDown;
    tile.header.frame = tileMath.frame;
    std::memcpy(tile.header.offset, h.offset, 24);
    tile.header.colourLayer = h.colourLayer;
    tile.header.depthLayer = h.depthLayer;
    tile.definition = record.definition;
    tile.name = record.name;
    tile.trailing = record.trailing;
}

} // namespace

// The header goes out as its bytes in memory, so the struct's layout is the stored format:
// changing a field, its order or its padding needs a new version and a reader for the old one.
HRESULT writeOrthoProjectionRecord(const OrthoProjectionRecord& record, IStream* stream)
{
    if (!stream)
        return E_POINTER;
    const std::uint32_t head[2] = {kOrthoProjectionTag, kOrthoProjectionVersion};
    VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof head));
    VM_RETURN_IF_FAILED(writeExactly(stream, &record.header, sizeof record.header));
    return writeTexts(stream, record.definition, record.name, record.trailing);
}

// Version 6 is read straight into the header. Versions 2 to 5 are read as one fixed block, from
// which the frame is converted and the other fields are copied. Any other tag or version gives
// E_INVALIDARG. The record may be partly changed when the call fails.
HRESULT readOrthoProjectionRecord(IStream* stream, OrthoProjectionRecord& record)
{
    if (!stream)
        return E_INVALIDARG;
    std::uint32_t head[2] = {};
    VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof head));
    if (head[0] != kOrthoProjectionTag)
        return E_INVALIDARG;
    OrthoProjectionHeader& h = record.header;
    if (head[1] == 6) {
        VM_RETURN_IF_FAILED(readExactly(stream, &h, sizeof h));
    } else {
        static constexpr OldLayout kLayouts[4] = {
            {672, 496, 592, -1}, // version 2
            {528, 400, 496, -1}, // version 3
            {432, 304, 400, -1}, // version 4
            {432, 288, 384, 416} // version 5
        };
        // The check must precede the table lookup: version 2 uses entry 0 and version 5 entry 3.
        if (head[1] < 2 || head[1] > 5)
            return E_INVALIDARG;
        const OldLayout& layout = kLayouts[head[1] - 2];
        // As large as the biggest entry of the table, version 2.
        std::uint8_t block[672];
        std::uint8_t flags[3] = {};
        // This fills the header's frame and offset before the leading bytes are copied over it, so
        // those two fields must lie beyond the copied 152 or 288 bytes or the converted values
        // would be lost.
        VM_RETURN_IF_FAILED(readOldBlock(stream, layout, block, h.frame, h.offset, flags));
        if (head[1] == 2) {
            // Version 2 shares only its first 152 bytes with the current header; its bounds start
            // at 160, and it brings no similarity, so the identity is used.
            std::memcpy(&h, block, 152);
            std::memcpy(h.bounds, block + 160, sizeof h.bounds);
            h.similarity = SimilarityTransform::identity();
        } else {
            std::memcpy(&h, block, 288);
        }
        h.colourLayer = flags[0];
        h.depthLayer = flags[1];
        h.altitudeLayer = flags[2];
    }
    return readTexts(stream, record.definition, record.name, record.trailing);
}

// Tests that the tiles cover the raster on each side without a whole tile to spare. For 2500
// pixels and tiles of 1024, 3 tiles pass, 2 cover only 2048 and are refused, and 4 are refused
// because the first 3 already reach 3072. When the size is an exact multiple, one extra tile still
// passes.
HRESULT checkOrthoTileGrid(const OrthoProjectionHeader& h)
{
    if (h.tileWidth == 0 || h.tileHeight == 0)
        return E_INVALIDARG;
    // Held in 64 bits so that the products of two 32-bit values below cannot overflow.
    const std::uint64_t sides[2][3] = {{h.tilesAcross, h.tileWidth, h.frame.width},
                                       {h.tilesDown, h.tileHeight, h.frame.height}};
    for (const auto& side : sides) {
        const std::uint64_t tiles = side[0], size = side[1], pixels = side[2];
        if (tiles * size < pixels || (tiles > 0 && (tiles - 1) * size > pixels))
            return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT writeTileRecord(const OrthoTileRecord& record, IStream* stream)
{
    if (!stream)
        return E_POINTER;
    const std::uint32_t head[2] = {kOrthoTileTag, kOrthoTileVersion};
    VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof head));
    VM_RETURN_IF_FAILED(writeExactly(stream, &record.header, sizeof record.header));
    return writeTexts(stream, record.definition, record.name, record.trailing);
}

// Works like readOrthoProjectionRecord with the tile's own tag and tables: version 5 is the
// current header, versions 2 to 4 are old blocks.
HRESULT readTileRecord(IStream* stream, OrthoTileRecord& record)
{
    if (!stream)
        return E_INVALIDARG;
    std::uint32_t head[2] = {};
    VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof head));
    if (head[0] != kOrthoTileTag)
        return E_INVALIDARG;
    OrthoTileHeader& h = record.header;
    if (head[1] == 5) {
        VM_RETURN_IF_FAILED(readExactly(stream, &h, sizeof h));
    } else {
        static constexpr OldLayout kLayouts[3] = {
            {640, 464, 560, -1}, // version 2
            {176, 48, 144, -1}, // version 3
            {176, 32, 128, 160} // version 4
        };
        if (head[1] < 2 || head[1] > 4)
            return E_INVALIDARG;
        std::uint8_t block[640];
        std::uint8_t flags[3] = {};
        VM_RETURN_IF_FAILED(readOldBlock(stream, kLayouts[head[1] - 2], block, h.frame, h.offset, flags));
        // The first 24 bytes are taken as they stand from all three old versions. As with the
        // projection, this runs after the frame and offset were set and must not reach them.
        std::memcpy(&h, block, 24);
        h.colourLayer = flags[0];
        h.depthLayer = flags[1];
        h.altitudeLayer = flags[2];
    }
    return readTexts(stream, record.definition, record.name, record.trailing);
}

// The object is handed out only once it is fully loaded; on failure the holder releases it and
// *out stays null.
HRESULT loadOrthoProjection(IStream* stream, IFileDiskCache* cache, IOrthoProjection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoProjection> made;
    VM_RETURN_IF_FAILED((createObject<IOrthoProjection, Projection>(made.put())));
    // The cast is valid because createObject has just made this very class; load is not part of
    // the interface.
    VM_RETURN_IF_FAILED(static_cast<Projection*>(made.get())->load(stream, cache));
    *out = made.detach();
    return S_OK;
}

HRESULT assembleOrthoProjection(const OrthoProjectionRecord& record, IOrthoTile* const* tiles, IFileDiskCache* cache,
                                IOrthoProjection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoProjection> made;
    VM_RETURN_IF_FAILED((createObject<IOrthoProjection, Projection>(made.put())));
    VM_RETURN_IF_FAILED(static_cast<Projection*>(made.get())->assemble(record, tiles, cache));
    *out = made.detach();
    return S_OK;
}

// Each layer pointer may be null where the record's flag for it is clear.
HRESULT createOrthoTileFromLayers(const OrthoTileRecord& record, IOrthoImageLayer* colour, IOrthoImageLayer* depth,
                                  IOrthoAltitudeLayer* altitude, IFileDiskCache* cache, IOrthoTile** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoTile> made;
    VM_RETURN_IF_FAILED((createObject<IOrthoTile, Tile>(made.put())));
    VM_RETURN_IF_FAILED(static_cast<Tile*>(made.get())->assemble(record, colour, depth, altitude, cache));
    *out = made.detach();
    return S_OK;
}

HRESULT loadOrthoTile(IStream* stream, IFileDiskCache* cache, IUnknown* id, IOrthoTile** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoTile> made;
    VM_RETURN_IF_FAILED((createObject<IOrthoTile, Tile>(made.put())));
    VM_RETURN_IF_FAILED(static_cast<Tile*>(made.get())->load(stream, cache, id));
    *out = made.detach();
    return S_OK;
}

// Makes a projection from pixels: it derives the grid counts, opens a cache entry per layer kind,
// has the filler draw each tile's blocks, wraps them as layers and tiles, and assembles the
// result. The counts in the given record are ignored. The cache is required, and any failure,
// including one from the filler, ends the build with *out null.
HRESULT buildOrthoProjectionFromBlocks(const OrthoProjectionRecord& record, std::uint32_t blockWidth,
                                       std::uint32_t blockHeight, OrthoBlockFiller filler, IFileDiskCache* cache,
                                       IOrthoProjection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const OrthoProjectionHeader& h = record.header;
    // Zero sizes would divide by zero below. An altitude layer is refused because the filler is
    // asked for colour and depth only, and the tiles are made with a null altitude layer.
    if (!cache || h.tileWidth == 0 || h.tileHeight == 0 || blockWidth == 0 || blockHeight == 0 ||
        blockWidth > kOrthoMaxBlockSide || blockHeight > kOrthoMaxBlockSide || h.altitudeLayer)
        return E_INVALIDARG;
    OrthoProjectionRecord whole;
    whole.header = h;
    // Rounds up: 2500 pixels in tiles of 1024 give (2500 + 1023) / 1024 = 3. The grid check that
    // follows also refuses counts that come out too small.
    whole.header.tilesAcross = (h.frame.width + h.tileWidth - 1) / h.tileWidth;
    whole.header.tilesDown = (h.frame.height + h.tileHeight - 1) / h.tileHeight;
    whole.definition = record.definition;
    whole.name = record.name;
    whole.trailing = record.trailing;
    VM_RETURN_IF_FAILED(checkOrthoTileGrid(whole.header));

    Holder<IGuidValue> id;
    VM_RETURN_IF_FAILED(createGuidObject(id.put(), h.projectionId));
    const std::uint8_t flags[2] = {h.colourLayer, h.depthLayer};
    const std::uint32_t kinds[2] = {kOrthoLayerColour, kOrthoLayerDepth};
    Holder<IStream> entries[2];
    // All tiles share one entry stream per layer kind; a kind whose flag is clear gets no entry.
    for (int k = 0; k < 2; ++k) {
        if (flags[k])
            VM_RETURN_IF_FAILED(
                cache->createEntryStream(k == 0 ? kOrthoColourEntry : kOrthoDepthEntry, id.get(), 0, entries[k].put()));
    }
    OrthoFrameMath math{};
    setFrameMath(math, h.frame);
    const std::uint64_t count = std::uint64_t(whole.header.tilesAcross) * whole.header.tilesDown;
    CountedBuffer<IOrthoTile*> tiles;
    // Starts with null slots so that the guard below can run at any point of the build.
    VM_RETURN_IF_FAILED(tiles.reallocateFilled(count, 0));
    // Releases this function's own tile references on every way out. It is declared after the
    // buffer and so runs before the buffer is freed; on success the projection has already added
    // its references by then.
    struct Release {
        CountedBuffer<IOrthoTile*>& t;
        ~Release()
        {
            for (std::uint64_t k = 0; k < t.size(); ++k)
                if (t.data()[k])
                    t.data()[k]->Release();
        }
    } release{tiles};
    // Four bytes per pixel, with the product taken in 64 bits.
    const std::uint64_t blockBytes = std::uint64_t(blockWidth) * blockHeight * 4;

    for (std::uint32_t row = 0; row < whole.header.tilesDown; ++row) {
        for (std::uint32_t column = 0; column < whole.header.tilesAcross; ++column) {
            const std::uint32_t x0 = column * h.tileWidth, y0 = row * h.tileHeight;
            // The last column and row are cut to the raster: with 2500 pixels and tiles of 1024,
            // column 2 starts at 2048 and is 452 wide.
            const std::uint32_t width = h.frame.width - x0 < h.tileWidth ? h.frame.width - x0 : h.tileWidth;
            const std::uint32_t height = h.frame.height - y0 < h.tileHeight ? h.frame.height - y0 : h.tileHeight;
            OrthoRenderFrame render{};
            OrthoFrameMath tileMath{};
            shiftedFrameMath(math, column, row, h.tileWidth, h.tileHeight, tileMath);
            render.frame = tileMath.frame;
            render.blockWidth = blockWidth;
            render.blockHeight = blockHeight;
            // Counted from the cut size, so an edge tile has fewer blocks: 452 pixels in blocks of
            // 256 need (452 + 255) / 256 = 2.
            render.blocksAcross = (width + blockWidth - 1) / blockWidth;
            render.blocksDown = (height + blockHeight - 1) / blockHeight;
            render.width = width;
            render.height = height;
            const std::uint64_t blocks = std::uint64_t(render.blocksAcross) * render.blocksDown;
            CountedBuffer<std::uint8_t> pixels;
            CountedBuffer<const void*> pointers;
            VM_RETURN_IF_FAILED(pixels.reallocate(blocks * blockBytes));
            VM_RETURN_IF_FAILED(pointers.reallocate(blocks));
            // The pointer table and the pixels are locals of this pass, so render must not be used
            // beyond it.
            for (std::uint64_t b = 0; b < blocks; ++b)
                pointers.data()[b] = pixels.data() + b * blockBytes;
            render.blocks = pointers.data();

            Holder<IOrthoImageLayer> layers[2];
            for (int k = 0; k < 2; ++k) {
                if (!flags[k])
                    continue;
                // The buffer serves both layers in turn. Clearing it keeps colour values out of
                // the depth layer and leaves zeros in the parts of edge blocks that the filler is
                // not asked to draw.
                if (blocks)
                    std::memset(pixels.data(), 0, blocks * blockBytes);
                VM_RETURN_IF_FAILED(fillTileBlocks(filler, kinds[k], render, x0, y0, pixels.data(), blockBytes));
                VM_RETURN_IF_FAILED(createOrthoImageLayer(kinds[k], entries[k].get(), render, cache, id.get(), nullptr,
                                                          layers[k].put()));
            }
            OrthoTileRecord tile;
            setTileRecord(tile, record, column, row, render, tileMath);
            // The slot takes the reference of the new tile. A layer whose flag is clear is passed
            // as null, which fits the flags setTileRecord has copied.
            VM_RETURN_IF_FAILED(
                createOrthoTileFromLayers(tile, layers[0].get(), layers[1].get(), nullptr, cache,
                                          &tiles.data()[column + std::uint64_t(row) * whole.header.tilesAcross]));
        }
    }
    // The last layer has been created by now, so this function gives up its hold on the entry
    // streams before assembling.
    for (Holder<IStream>& entry : entries)
        entry.reset();
    // Passes the record with the derived counts, not the caller's, since assembling checks the
    // grid and each tile's place against them.
    return assembleOrthoProjection(whole, tiles.data(), cache, out);
}

} // namespace vm
