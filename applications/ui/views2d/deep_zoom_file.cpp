/*
 * Stores a pyramid of image tiles in one stream: a 40-byte header, then an index of equal-sized
 * entries, then tile data added at the end. An entry's place follows from the header alone, so a
 * read goes from header to index position to entry to data, and a write adds the data first and
 * fills in the entry afterwards. The functions share no state but the stream and its position;
 * readDeepZoomMapHeader and writeEmptyTileIndex work from the current position, so the caller must
 * place the stream first. A whole file is built under a temporary name and moved into place only
 * once its header reads back as complete.
 */
#include "applications/ui/views2d/deep_zoom_file.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/little_endian.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kIndexChunk = 2048;

bool isMissingFile(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// Every field readDeepZoomMapHeader checks; everything computed from a
// header relies on them (no division by 0, no empty level).
bool isValidHeader(const TileFileHeader& h)
{
    if (h.width == 0 || h.height == 0 || h.width > kTileFileMaxSide || h.height > kTileFileMaxSide)
        return false;
    if (h.tileSize == 0 || h.tileSize > kTileFileMaxTileSize || h.levelCount == 0 || h.levelCount > kTileFileMaxLevels)
        return false;
    // Relies on the zero checks above and rejects headers claiming more levels than the shorter
    // side allows: 1000 x 600 with 256-pixel tiles may have 3 levels, so 4 is refused.
    return h.levelCount <= maxTileLevelCount(h.width, h.height, h.tileSize);
}

// Division rounded up, so a partly filled last tile counts: 600 pixels in tiles of 256 give (600 +
// 255) / 256 = 3. The sum is 64-bit because side + tileSize - 1 could wrap in 32 bits.
std::uint32_t tilesFor(std::uint32_t side, std::uint32_t tileSize)
{
    return std::uint32_t((std::uint64_t(side) + tileSize - 1) / tileSize);
}

// Index position of a tile; false outside the pyramid.
bool entryIndex(const TileFileHeader& h, std::uint32_t level, std::uint32_t row, std::uint32_t column,
                std::uint64_t* index)
{
    if (!isValidHeader(h) || level >= h.levelCount || row >= tileLevelRows(h, level) ||
        column >= tileLevelColumns(h, level))
        return false;
    // Entries are ordered by level, then row, then column. For 1000 x 600 with 256-pixel tiles,
    // level 0 has 4 x 3 = 12 entries and level 1 has 2 columns, so level 1, row 1, column 0 is
    // entry 12 + 1 * 2 + 0 = 14.
    std::uint64_t before = 0;
    for (std::uint32_t i = 0; i < level; ++i)
        before += std::uint64_t(tileLevelColumns(h, i)) * tileLevelRows(h, i);
    *index = before + std::uint64_t(row) * tileLevelColumns(h, level) + column;
    return true;
}

std::uint64_t entryOffsetOf(std::uint64_t index) { return kTileFileIndexOffset + kTileIndexEntrySize * index; }

void encodeHeader(const TileFileHeader& h, std::uint8_t* bytes)
{
    // Clears the bytes that no field covers, such as those between the one-byte building flag and
    // the stamp, so that stack contents never reach the file. The field offsets must match those
    // in readDeepZoomMapHeader.
    std::memset(bytes, 0, 40);
    storeLe32(bytes, kTileFileMagic);
    storeLe32(bytes + 4, kTileFileVersion);
    std::uint8_t* p = bytes + kTileFileHeaderOffset;
    storeLe32(p, h.width);
    storeLe32(p + 4, h.height);
    storeLe32(p + 8, h.tileSize);
    storeLe32(p + 12, h.levelCount);
    p[16] = h.building;
    storeLe64(p + 24, h.sourceStamp);
}

// The counterpart of the loads in readTileIndexEntry; a field moved here must move there too.
// Bytes after alphaMode are written as zero.
void encodeEntry(const TileIndexEntry& e, std::uint8_t* bytes)
{
    std::memset(bytes, 0, kTileIndexEntrySize);
    storeLe64(bytes, e.dataOffset);
    storeLe64(bytes + 8, e.alphaOffset);
    storeLe32(bytes + 16, e.dataLength);
    storeLe32(bytes + 20, e.alphaLength);
    storeLe32(bytes + 24, e.alphaMode);
}

// True when [offset, offset + length) lies inside a file of `size` bytes.
bool rangeInside(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    // Subtracting instead of adding avoids wrap-around for huge offsets; the first test keeps size
    // - offset from going below zero. With size 1000 and offset 900, length 100 passes and 101
    // fails.
    return offset <= size && length <= size - offset;
}

// Reads `length` bytes at `offset` into a new block (freed by the caller).
HRESULT readBlock(IStream* stream, std::uint64_t offset, std::uint32_t length, std::uint8_t** out)
{
    *out = nullptr;
    VM_RETURN_IF_FAILED(stream->Seek(std::int64_t(offset), STREAM_SEEK_SET, nullptr));
    // A zero length still allocates one byte, so a null block can only mean that memory ran out.
    std::uint8_t* block = static_cast<std::uint8_t*>(allocateBlock(length ? length : 1));
    if (!block)
        return E_OUTOFMEMORY;
    // `out` is set only after the full length has been read; a short read frees the block here and
    // leaves the caller with null.
    const HRESULT hr = readExactly(stream, block, length);
    if (FAILED(hr)) {
        freeBlock(block);
        return hr;
    }
    *out = block;
    return S_OK;
}

// Frees its block on every way out of readTilePixels, including the early returns inside
// VM_RETURN_IF_FAILED. Don't copy a holder: both copies would free the same block.
struct BlockHolder {
    std::uint8_t* block = nullptr;
    ~BlockHolder() { freeBlock(block); }
};

// Decodes `bytes` with `decode` and copies the image, which must be
// width x height, into `pixels` (rows `stride` bytes apart).
template <class Decode>
HRESULT decodeInto(const std::uint8_t* bytes, std::uint32_t length, Decode&& decode, std::uint32_t width,
                   std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    ReadOnlyMemoryStream memory;
    initReadOnlyMemoryStream(memory);
    setReadOnlyMemoryStreamBuffer(memory, bytes, length);
    HRESULT hr;
    {
        // The decoded image goes before the stream it may still refer to.
        Holder<IWICBitmapSource> image;
        hr = decode(static_cast<IStream*>(&memory), image.put());
        std::uint32_t w = 0, h = 0;
        if (SUCCEEDED(hr))
            hr = image->GetSize(&w, &h);
        // The caller sized `pixels` from the header, so an image of another size is refused before
        // anything is copied.
        if (SUCCEEDED(hr) && (w != width || h != height))
            hr = E_FAIL;
        if (SUCCEEDED(hr))
            hr = image->CopyPixels(nullptr, stride, stride * height, pixels);
    }
    // Turns other success codes from the decoder, such as S_FALSE, into plain S_OK.
    return FAILED(hr) ? hr : S_OK;
}

} // namespace

// Each level halves the one before, rounding down: 1000, 500, 250, 125. Shifting a 32-bit value by
// 32 or more is undefined, so such levels count as empty.
std::uint32_t tileLevelWidth(const TileFileHeader& header, std::uint32_t level)
{
    return level < 32 ? header.width >> level : 0;
}

std::uint32_t tileLevelHeight(const TileFileHeader& header, std::uint32_t level)
{
    return level < 32 ? header.height >> level : 0;
}

// A zero tile size gives 0 columns instead of a division by zero, because this can be called with
// a header that hasn't been validated.
std::uint32_t tileLevelColumns(const TileFileHeader& header, std::uint32_t level)
{
    return header.tileSize ? tilesFor(tileLevelWidth(header, level), header.tileSize) : 0;
}

std::uint32_t tileLevelRows(const TileFileHeader& header, std::uint32_t level)
{
    return header.tileSize ? tilesFor(tileLevelHeight(header, level), header.tileSize) : 0;
}

// Tiles are full-sized except in the last column and row, which take what is left. For 1000 x 600
// with 256-pixel tiles, level 0, row 2, column 3 is 1000 - 768 = 232 wide and 600 - 512 = 88 high.
// A tile outside the pyramid gets 0 x 0.
void tileExtent(const TileFileHeader& header, std::uint32_t level, std::uint32_t row, std::uint32_t column,
                std::uint32_t* width, std::uint32_t* height)
{
    *width = 0;
    *height = 0;
    const std::uint32_t columns = tileLevelColumns(header, level), rows = tileLevelRows(header, level);
    if (level >= header.levelCount || row >= rows || column >= columns)
        return;
    const std::uint32_t t = header.tileSize;
    *width = column + 1 < columns ? t : tileLevelWidth(header, level) - t * column;
    *height = row + 1 < rows ? t : tileLevelHeight(header, level) - t * row;
}

// Sums columns x rows over the levels with the same order and arithmetic as entryIndex, so the
// result is one past the last valid index. The example of 1000 x 600 with 256-pixel tiles gives 12
// + 4 + 1 = 17.
std::uint64_t tileIndexEntryCount(const TileFileHeader& header)
{
    std::uint64_t count = 0;
    // Levels from 32 on have no tiles, so stopping there loses nothing and bounds the loop for an
    // unchecked levelCount.
    for (std::uint32_t i = 0; i < header.levelCount && i < 32; ++i)
        count += std::uint64_t(tileLevelColumns(header, i)) * tileLevelRows(header, i);
    return count;
}

// One level plus the number of doublings needed to reach the tile count of the shorter side. For
// 1000 x 600 and tile size 256 the shorter side has 3 tiles; 1 and 2 are too small, 4 is enough,
// so k is 2 and the result is 3.
std::uint32_t maxTileLevelCount(std::uint32_t width, std::uint32_t height, std::uint32_t tileSize)
{
    if (width == 0 || height == 0 || tileSize == 0)
        return 0;
    const std::uint64_t tiles = tilesFor(width < height ? width : height, tileSize);
    std::uint32_t k = 0;
    while ((std::uint64_t(1) << k) < tiles)
        ++k;
    return 1 + k;
}

// Upper bound for one tile's encoded colour data or alpha plane, used to refuse damaged index
// entries. Tile size 256 gives 16 * 65536 + 65536 = 1114112 bytes. The product is 64-bit so that
// it doesn't wrap.
std::uint64_t maxTileDataLength(std::uint32_t tileSize) { return 16 * std::uint64_t(tileSize) * tileSize + 65536; }

// Reads from the current position, so callers seek to 0 first. `out` is written only when magic,
// version and all size checks pass; a failure leaves it untouched.
HRESULT readDeepZoomMapHeader(IStream* stream, TileFileHeader* out)
{
    if (!stream || !out)
        return E_POINTER;
    std::uint8_t bytes[40];
    VM_RETURN_IF_FAILED(readExactly(stream, bytes, sizeof bytes));
    if (loadLe32(bytes) != kTileFileMagic || loadLe32(bytes + 4) != kTileFileVersion)
        return E_UNEXPECTED;
    const std::uint8_t* p = bytes + kTileFileHeaderOffset;
    TileFileHeader h;
    h.width = loadLe32(p);
    h.height = loadLe32(p + 4);
    h.tileSize = loadLe32(p + 8);
    h.levelCount = loadLe32(p + 12);
    h.building = p[16];
    h.sourceStamp = loadLe64(p + 24);
    if (!isValidHeader(h))
        return E_UNEXPECTED;
    *out = h;
    return S_OK;
}

HRESULT tileEntryOffset(IStream* stream, std::uint32_t level, std::uint32_t row, std::uint32_t column,
                        std::uint64_t* offset, TileFileHeader* header)
{
    if (!stream || !offset)
        return E_POINTER;
    *offset = 0;
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    TileFileHeader h;
    VM_RETURN_IF_FAILED(readDeepZoomMapHeader(stream, &h));
    // Handed out before the position check, so a caller gets the header even when the tile lies
    // outside the pyramid and E_INVALIDARG follows.
    if (header)
        *header = h;
    std::uint64_t index = 0;
    if (!entryIndex(h, level, row, column, &index))
        return E_INVALIDARG;
    *offset = entryOffsetOf(index);
    return S_OK;
}

// Finds the entry, checks it against the file size and leaves the stream at the start of the
// tile's data. `entry` is written only if those checks pass, while `header` is already filled once
// the entry's offset is known.
HRESULT readTileIndexEntry(IStream* stream, std::uint32_t level, std::uint32_t row, std::uint32_t column,
                           TileIndexEntry* entry, TileFileHeader* header)
{
    if (!entry)
        return E_POINTER;
    TileFileHeader h;
    std::uint64_t offset = 0;
    VM_RETURN_IF_FAILED(tileEntryOffset(stream, level, row, column, &offset, &h));
    if (header)
        *header = h;
    std::uint64_t size = 0;
    // The seek to the end is only to learn the file size for the range checks; the next seek goes
    // back to the entry.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_END, &size));
    VM_RETURN_IF_FAILED(stream->Seek(std::int64_t(offset), STREAM_SEEK_SET, nullptr));
    std::uint8_t bytes[kTileIndexEntrySize];
    VM_RETURN_IF_FAILED(readExactly(stream, bytes, sizeof bytes));
    TileIndexEntry e;
    e.dataOffset = loadLe64(bytes);
    e.alphaOffset = loadLe64(bytes + 8);
    e.dataLength = loadLe32(bytes + 16);
    e.alphaLength = loadLe32(bytes + 20);
    e.alphaMode = loadLe32(bytes + 24);
    // The state writeEmptyTileIndex leaves behind: an all-zero entry means the tile hasn't been
    // written yet.
    if (e.dataOffset == 0 && e.dataLength == 0)
        return kTileNotInFile;
    // A flipped byte must not make a reader ask for gigabytes or read
    // beyond the file.
    const std::uint64_t limit = maxTileDataLength(h.tileSize);
    if (e.dataLength > limit || !rangeInside(e.dataOffset, e.dataLength, size))
        return E_FAIL;
    // The plane's range matters only in this mode; readTilePixels doesn't touch alphaOffset or
    // alphaLength in the others.
    if (e.alphaMode == kTileAlphaPlane && (e.alphaLength > limit || !rangeInside(e.alphaOffset, e.alphaLength, size)))
        return E_FAIL;
    *entry = e;
    return stream->Seek(std::int64_t(e.dataOffset), STREAM_SEEK_SET, nullptr);
}

// Each output is optional. As with readTileIndexEntry, success leaves the stream at the tile's
// data, so the caller can read dataLength bytes straight away.
HRESULT readTileEntry(IStream* stream, std::uint32_t level, std::uint32_t row, std::uint32_t column,
                      std::uint32_t* alphaMode, std::uint32_t* dataLength, std::uint64_t* alphaOffset)
{
    TileIndexEntry e;
    const HRESULT hr = readTileIndexEntry(stream, level, row, column, &e, nullptr);
    if (FAILED(hr))
        return hr;
    if (alphaMode)
        *alphaMode = e.alphaMode;
    if (dataLength)
        *dataLength = e.dataLength;
    if (alphaOffset)
        *alphaOffset = e.alphaOffset;
    return hr;
}

// Validates before it seeks, so a bad header never overwrites a good one. Leaves the stream just
// behind the 40 bytes.
HRESULT writeTileFileHeader(IStream* stream, const TileFileHeader& header)
{
    if (!stream)
        return E_POINTER;
    if (!isValidHeader(header))
        return E_INVALIDARG;
    std::uint8_t bytes[40];
    encodeHeader(header, bytes);
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    return writeExactly(stream, bytes, sizeof bytes);
}

// Writes from the current position without seeking, so it must directly follow
// writeTileFileHeader, as in createTileFile.
HRESULT writeEmptyTileIndex(IStream* stream, const TileFileHeader& header)
{
    if (!stream)
        return E_POINTER;
    if (!isValidHeader(header))
        return E_INVALIDARG;
    static const std::uint8_t zeros[kIndexChunk] = {};
    std::uint64_t left = tileIndexEntryCount(header) * kTileIndexEntrySize;
    while (left) {
        // Full chunks, then the rest: 5000 bytes go out as 2048, 2048 and 904.
        const std::uint32_t chunk = left < kIndexChunk ? std::uint32_t(left) : kIndexChunk;
        VM_RETURN_IF_FAILED(writeExactly(stream, zeros, chunk));
        left -= chunk;
    }
    return S_OK;
}

HRESULT createTileFile(IStream* stream, const TileFileHeader& header)
{
    VM_RETURN_IF_FAILED(writeTileFileHeader(stream, header));
    return writeEmptyTileIndex(stream, header);
}

// The entry's place is computed from the `header` passed in, not from the one in the file. Both
// must agree on size, tile size and levels, or another tile's entry is overwritten.
HRESULT writeTileIndexEntry(IStream* stream, const TileFileHeader& header, std::uint32_t level, std::uint32_t row,
                            std::uint32_t column, const TileIndexEntry& entry)
{
    if (!stream)
        return E_POINTER;
    std::uint64_t index = 0;
    if (!entryIndex(header, level, row, column, &index))
        return E_INVALIDARG;
    std::uint8_t bytes[kTileIndexEntrySize];
    encodeEntry(entry, bytes);
    VM_RETURN_IF_FAILED(stream->Seek(std::int64_t(entryOffsetOf(index)), STREAM_SEEK_SET, nullptr));
    return writeExactly(stream, bytes, sizeof bytes);
}

// Reads the header back and rewrites it with only the building flag changed. Failures aren't
// reported, so a caller that depends on the result must check with isTileFileComplete, as
// writeTileFileThroughTemporary does.
void markTileFileComplete(IStream* stream)
{
    TileFileHeader h;
    if (!stream || FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr)) || FAILED(readDeepZoomMapHeader(stream, &h)))
        return;
    h.building = 0;
    (void)writeTileFileHeader(stream, h);
}

HRESULT readTileFileStamp(IStream* stream, std::uint64_t* stamp)
{
    if (!stream || !stamp)
        return E_POINTER;
    *stamp = 0;
    TileFileHeader h;
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    VM_RETURN_IF_FAILED(readDeepZoomMapHeader(stream, &h));
    *stamp = h.sourceStamp;
    return S_OK;
}

// A header that can't be read is an error, not an incomplete file; `complete` is false in that
// case too.
HRESULT isTileFileComplete(IStream* stream, bool* complete)
{
    if (!stream || !complete)
        return E_POINTER;
    *complete = false;
    TileFileHeader h;
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    VM_RETURN_IF_FAILED(readDeepZoomMapHeader(stream, &h));
    *complete = h.building == 0;
    return S_OK;
}

// Adds already encoded bytes as an opaque tile. The entry is written last, so if copying fails the
// index still describes the tile as before and the bytes already added are simply not referenced.
HRESULT appendTileData(IStream* file, IStream* source, std::uint32_t level, std::uint32_t row, std::uint32_t column)
{
    if (!file || !source)
        return E_POINTER;
    std::uint64_t offset = 0;
    TileFileHeader h;
    VM_RETURN_IF_FAILED(tileEntryOffset(file, level, row, column, &offset, &h));
    std::uint64_t oldEnd = 0, newEnd = 0;
    VM_RETURN_IF_FAILED(file->Seek(0, STREAM_SEEK_END, &oldEnd));
    VM_RETURN_IF_FAILED(copyStream(source, file));
    VM_RETURN_IF_FAILED(file->Seek(0, STREAM_SEEK_END, &newEnd));
    // The entry holds the length in 32 bits, so a larger piece must be refused rather than cut
    // off.
    if (newEnd < oldEnd || newEnd - oldEnd > 0xFFFFFFFFu)
        return E_FAIL;
    TileIndexEntry e;
    e.dataOffset = oldEnd;
    e.dataLength = std::uint32_t(newEnd - oldEnd);
    e.alphaMode = kTileAlphaOpaque;
    return writeTileIndexEntry(file, h, level, row, column, e);
}

// Encodes one complete row at the end of the stream, then writes its index entries. Tile count,
// sizes and pixel pointers are all checked before the first byte is written, so a wrong argument
// leaves the stream's contents unchanged.
HRESULT writeTileRow(IStream* stream, const TileFileHeader& header, TileKind kind, std::uint32_t level,
                     std::uint32_t row, const TilePixels* tiles, std::uint32_t tileCount, int quality)
{
    if (!stream || (!tiles && tileCount))
        return E_POINTER;
    std::uint64_t first = 0;
    if (!entryIndex(header, level, row, 0, &first) || tileCount != tileLevelColumns(header, level))
        return E_INVALIDARG;
    for (std::uint32_t c = 0; c < tileCount; ++c) {
        std::uint32_t w = 0, h = 0;
        tileExtent(header, level, row, c, &w, &h);
        if (tiles[c].width != w || tiles[c].height != h || !tiles[c].pixels)
            return E_INVALIDARG;
    }
    // Offsets of every tile and the end after the last one.
    struct Written {
        std::uint64_t data;
        std::uint64_t alpha;
        std::uint32_t mode;
    };
    // One extra element holds the end of the last tile, so each length is the difference to the
    // next start, without a special case for the last column.
    Written* written = allocateZeroed<Written>(std::uint64_t(tileCount) + 1);
    if (!written)
        return E_OUTOFMEMORY;
    // From here on errors are carried in `hr` instead of returned, so that freeBlock below is
    // always reached.
    HRESULT hr = stream->Seek(0, STREAM_SEEK_END, &written[0].data);
    for (std::uint32_t c = 0; SUCCEEDED(hr) && c < tileCount; ++c) {
        hr = encodeTile(kind, stream, tiles[c], quality, true, &written[c].alpha, &written[c].mode);
        // This end is both where the next tile starts and where the stream has to stand for its
        // encoding.
        if (SUCCEEDED(hr))
            hr = stream->Seek(0, STREAM_SEEK_END, &written[c + 1].data);
    }
    // Entries of one row are adjacent in the index, so a single seek is enough and the loop writes
    // them one after another.
    if (SUCCEEDED(hr))
        hr = stream->Seek(std::int64_t(entryOffsetOf(first)), STREAM_SEEK_SET, nullptr);
    for (std::uint32_t c = 0; SUCCEEDED(hr) && c < tileCount; ++c) {
        TileIndexEntry e;
        e.dataOffset = written[c].data;
        e.alphaMode = written[c].mode;
        const std::uint64_t next = written[c + 1].data;
        // The plane follows the colour data. If a tile starts at 6000, its plane at 7200 and the
        // next tile at 7500, dataLength is 1200 and alphaLength 300. Without a plane the data runs
        // to the next tile: 1500.
        if (e.alphaMode == kTileAlphaPlane) {
            e.alphaOffset = written[c].alpha;
            e.dataLength = std::uint32_t(e.alphaOffset - e.dataOffset);
            e.alphaLength = std::uint32_t(next - e.alphaOffset);
        } else {
            e.dataLength = std::uint32_t(next - e.dataOffset);
        }
        std::uint8_t bytes[kTileIndexEntrySize];
        encodeEntry(e, bytes);
        hr = writeExactly(stream, bytes, sizeof bytes);
    }
    freeBlock(written);
    return hr;
}

// A null path and every failed status query give the same E_FAIL, with the stamp set to 0.
HRESULT readFileWriteStamp(const char16_t* path, std::uint64_t* stamp)
{
    if (!stamp)
        return E_POINTER;
    *stamp = 0;
    FileStatus status;
    if (!path || FAILED(getFileStatus(path, &status)))
        return E_FAIL;
    *stamp = status.lastWrite;
    return S_OK;
}

// Decodes one tile into `pixels`, four bytes per pixel with no padding between rows. `capacity`
// counts pixels, not bytes. The expected size comes from the header, and decodeInto refuses an
// image that differs from it.
HRESULT readTilePixels(IStream* stream, TileKind kind, std::uint32_t level, std::uint32_t row, std::uint32_t column,
                       std::uint32_t* pixels, std::uint64_t capacity, TileRead* read)
{
    if (!stream || !pixels || !read)
        return E_POINTER;
    if (kind != kTileKindColour && kind != kTileKindFloat)
        return E_INVALIDARG;
    TileIndexEntry e;
    TileFileHeader h;
    VM_RETURN_IF_FAILED(readTileIndexEntry(stream, level, row, column, &e, &h));
    std::uint32_t w = 0, ht = 0;
    tileExtent(h, level, row, column, &w, &ht);
    const std::uint64_t count = std::uint64_t(w) * ht;
    // Checked before any tile data is loaded; `read` isn't filled in when the buffer is too small.
    if (count > capacity)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    read->width = w;
    read->height = ht;
    read->alphaMode = e.alphaMode;
    read->dataLength = e.dataLength;

    BlockHolder data;
    // The length was already limited by readTileIndexEntry, which keeps a damaged entry from
    // causing a huge allocation here.
    VM_RETURN_IF_FAILED(readBlock(stream, e.dataOffset, e.dataLength, &data.block));
    auto decodePixels = [kind](IStream* s, IWICBitmapSource** out) { return decodeTile(kind, s, nullptr, out); };
    VM_RETURN_IF_FAILED(
        decodeInto(data.block, e.dataLength, decodePixels, w, ht, w * 4, reinterpret_cast<std::uint8_t*>(pixels)));
    // Alpha is applied only to colour tiles; float tiles are finished once decoded.
    if (kind != kTileKindColour)
        return S_OK;
    if (e.alphaMode != kTileAlphaPlane) {
        applyTileAlphaBytes(pixels, count, e.alphaMode, nullptr);
        return S_OK;
    }
    // The plane is encoded as an image of its own, so it needs two blocks: one for the encoded
    // bytes and one for the decoded result with one byte per pixel, hence the stride of `w` below.
    BlockHolder planeBytes, plane;
    VM_RETURN_IF_FAILED(readBlock(stream, e.alphaOffset, e.alphaLength, &planeBytes.block));
    plane.block = static_cast<std::uint8_t*>(allocateBlock(saturatingBytes(count ? count : 1, 1)));
    if (!plane.block)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(decodeInto(planeBytes.block, e.alphaLength, decodeAlphaPlane, w, ht, w, plane.block));
    applyTileAlphaBytes(pixels, count, e.alphaMode, plane.block);
    return S_OK;
}

// Builds the file beside `path` with ".new" appended and replaces `path` only at the end, so a
// failure while building leaves an existing file as it was. `fill` may be null, which gives a
// complete file with an empty index.
HRESULT writeTileFileThroughTemporary(const char16_t* path, const TileFileHeader& header, TileFileFill fill,
                                      void* context)
{
    if (!path)
        return E_POINTER;
    StringHolder temporary;
    VM_RETURN_IF_FAILED(setString(temporary, path));
    VM_RETURN_IF_FAILED(appendString(temporary, u".new"));
    // A leftover from an interrupted run has to go, because the stream is created with
    // kFileStreamCreateNew. That there is none is the normal case and not an error.
    const HRESULT removed = deleteFile(stringText(temporary));
    if (FAILED(removed) && !isMissingFile(removed))
        return removed;
    HRESULT hr;
    {
        // The inner scope releases the stream before the file is moved or deleted below; Windows
        // may refuse either while the file is still open.
        Holder<IStream> stream;
        hr = createFileStream(stream.put(), stringText(temporary),
                              kFileStreamReadWrite | kFileStreamCreate | kFileStreamCreateNew);
        if (FAILED(hr))
            return hr;
        hr = createTileFile(stream.get(), header);
        if (SUCCEEDED(hr) && fill)
            hr = fill(stream.get(), header, context);
        if (SUCCEEDED(hr)) {
            markTileFileComplete(stream.get());
            bool complete = false;
            // markTileFileComplete reports nothing, so the flag is read back from the stream
            // before the file may take its final name.
            hr = isTileFileComplete(stream.get(), &complete);
            if (SUCCEEDED(hr) && !complete)
                hr = E_FAIL;
        }
    }
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(stringText(temporary), path);
    // The result of this cleanup is dropped so that the caller sees the error that stopped the
    // work.
    if (FAILED(hr))
        (void)deleteFile(stringText(temporary));
    return hr;
}

} // namespace vm
