// The deep-zoom tile file ("DZBM"): every tile of every level of a tile
// pyramid in one file, each tile compressed on its own, with an index that
// gives direct access to any tile.
//
// Layout, little-endian: magic "DZBM" (u32 0x4D425A44), version u32 2, the
// 32-byte header at 8, the index at 40 (32-byte entries, level 0 first,
// within a level rows top to bottom, within a row columns left to right),
// then the tile data in the order the tiles were written. An entry whose
// data offset and length are both 0 is a tile not in the file.
//
// A file is created with the building flag set and an all-zero index,
// filled row by row and marked complete at the end; a file whose flag is
// still set was interrupted. The header and entries come from outside and
// are checked before anything is computed or allocated from them.
#pragma once

#include "applications/ui/views2d/tile_formats.h"
#include "platform/hresult.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kTileFileMagic = 0x4D425A44;
inline constexpr std::uint32_t kTileFileVersion = 2;
inline constexpr std::uint64_t kTileFileHeaderOffset = 8;
inline constexpr std::uint64_t kTileFileIndexOffset = 40;
inline constexpr std::uint32_t kTileIndexEntrySize = 32;
inline constexpr std::uint32_t kTileFileMaxSide = 1000000;
inline constexpr std::uint32_t kTileFileMaxTileSize = 1024;
inline constexpr std::uint32_t kTileFileMaxLevels = 1024;
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): the tile is not in the file.
inline constexpr HRESULT kTileNotInFile = makeHresult(0x80070490u);

struct TileFileHeader {
    std::uint32_t width = 0; // level 0
    std::uint32_t height = 0; // level 0
    std::uint32_t tileSize = 0;
    std::uint32_t levelCount = 0;
    std::uint8_t building = 0; // 1 while the file is being filled
    // Last-write time of the source file (100 ns ticks since 1601), 0 when
    // the source was not a file.
    std::uint64_t sourceStamp = 0;
};

struct TileIndexEntry {
    std::uint64_t dataOffset = 0;
    std::uint64_t alphaOffset = 0; // alpha mode 2 only
    std::uint32_t dataLength = 0;
    std::uint32_t alphaLength = 0; // alpha mode 2 only
    std::uint32_t alphaMode = 0;
};

// Level geometry: width >> level, height >> level, ceil(side / tileSize)
// tiles. The header must have passed readDeepZoomMapHeader (or be one the
// program made itself with a tile size above 0).
std::uint32_t tileLevelWidth(const TileFileHeader& header, std::uint32_t level);
std::uint32_t tileLevelHeight(const TileFileHeader& header, std::uint32_t level);
std::uint32_t tileLevelColumns(const TileFileHeader& header, std::uint32_t level);
std::uint32_t tileLevelRows(const TileFileHeader& header, std::uint32_t level);
// Width and height of one tile; the last column and row are narrower or
// lower. 0 x 0 outside the level.
void tileExtent(const TileFileHeader& header, std::uint32_t level, std::uint32_t row, std::uint32_t column,
                std::uint32_t* width, std::uint32_t* height);
// The number of index entries over all levels.
std::uint64_t tileIndexEntryCount(const TileFileHeader& header);
// The most levels a pyramid of this size has: 1 + ceil(log2(ceil(min(W, H)
// / T))). 0 for an empty size or tile size.
std::uint32_t maxTileLevelCount(std::uint32_t width, std::uint32_t height, std::uint32_t tileSize);
// The largest tile data or alpha length a reader accepts: 16 T^2 + 64 KiB
// (a JPEG or PNG of a T x T tile never comes near it).
std::uint64_t maxTileDataLength(std::uint32_t tileSize);

// Reads magic, version and header from the current position. E_FAIL for a
// failed or short read; E_UNEXPECTED for a wrong magic, a version other
// than 2, a width or height of 0 or above 1000000, a tile size or level
// count of 0 or above 1024, or more levels than maxTileLevelCount.
HRESULT readDeepZoomMapHeader(IStream* stream, TileFileHeader* out);
// Seeks to the start, reads the header and computes the file offset of the
// entry of (level, row, column); E_INVALIDARG for a tile outside the
// pyramid. `header` (optional) receives the header.
HRESULT tileEntryOffset(IStream* stream, std::uint32_t level, std::uint32_t row, std::uint32_t column,
                        std::uint64_t* offset, TileFileHeader* header);
// Reads and checks the entry of (level, row, column): kTileNotInFile for an
// empty entry; E_FAIL for a short read, a data or alpha range that leaves
// the file, or a length above maxTileDataLength. On success the stream is
// at the tile's data.
HRESULT readTileIndexEntry(IStream* stream, std::uint32_t level, std::uint32_t row, std::uint32_t column,
                           TileIndexEntry* entry, TileFileHeader* header);
// The same, filling the outputs it is given (each may be null).
HRESULT readTileEntry(IStream* stream, std::uint32_t level, std::uint32_t row, std::uint32_t column,
                      std::uint32_t* alphaMode, std::uint32_t* dataLength, std::uint64_t* alphaOffset);

// Seeks to the start and writes magic, version 2 and the header; E_FAIL for
// a failed or short write, E_INVALIDARG for a header readDeepZoomMapHeader
// would refuse.
HRESULT writeTileFileHeader(IStream* stream, const TileFileHeader& header);
// Writes the all-zero index at the current position in 2048-byte chunks.
HRESULT writeEmptyTileIndex(IStream* stream, const TileFileHeader& header);
// writeTileFileHeader, then writeEmptyTileIndex.
HRESULT createTileFile(IStream* stream, const TileFileHeader& header);
// Writes one entry at its place in the index.
HRESULT writeTileIndexEntry(IStream* stream, const TileFileHeader& header, std::uint32_t level, std::uint32_t row,
                            std::uint32_t column, const TileIndexEntry& entry);
// Clears the building flag; failures are ignored.
void markTileFileComplete(IStream* stream);
HRESULT readTileFileStamp(IStream* stream, std::uint64_t* stamp);
HRESULT isTileFileComplete(IStream* stream, bool* complete);
// Copies `source` from its current position to the end of the file and
// records it as the tile's data, alpha mode 1.
HRESULT appendTileData(IStream* file, IStream* source, std::uint32_t level, std::uint32_t row, std::uint32_t column);
// Encodes the tiles of one row of one level (tileLevelColumns of them, in
// column order) at the end of the file with the kind's encoder (colour
// tiles with their alpha examined), then writes their entries. A failing
// encode stops the row before any entry is written.
HRESULT writeTileRow(IStream* stream, const TileFileHeader& header, TileKind kind, std::uint32_t level,
                     std::uint32_t row, const TilePixels* tiles, std::uint32_t tileCount, int quality);
// The last-write time of a file as a source stamp; E_FAIL when the file
// cannot be queried.
HRESULT readFileWriteStamp(const char16_t* path, std::uint64_t* stamp);

// Reads the tile (level, row, column) of a file of `kind` into `pixels`
// (room for `capacity` words; the tile needs width x height) with its alpha
// mode applied (colour) and reports its size, mode and data length. The
// decoded image must have the tile's size (E_FAIL otherwise).
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when `capacity` is too small.
struct TileRead {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t alphaMode = 0;
    std::uint32_t dataLength = 0;
};
HRESULT readTilePixels(IStream* stream, TileKind kind, std::uint32_t level, std::uint32_t row, std::uint32_t column,
                       std::uint32_t* pixels, std::uint64_t capacity, TileRead* read);

// Creates "<path>.new", writes the header and the empty index, lets
// `fill(stream, context)` add the tiles, marks the file complete and moves
// it over `path`. A failure removes the temporary file and leaves `path`.
using TileFileFill = HRESULT (*)(IStream* stream, const TileFileHeader& header, void* context);
HRESULT writeTileFileThroughTemporary(const char16_t* path, const TileFileHeader& header, TileFileFill fill,
                                      void* context);

} // namespace vm
