/*
 * Drives the tile pyramid file format from both ends: headers and index entries are built by hand
 * for the reader, and files made by the writer are read back and compared with exact bytes and
 * offsets. The layout relied on here is a 40-byte header, one 32-byte entry per tile, then tile
 * data in the order it was written. Entries run by level, then row, then column, and an entry with
 * zero offset and length marks an absent tile. ReadStream serves bytes from memory,
 * DeepZoomFileTest supplies real files in a temporary folder, and LimitedFile runs out of space on
 * demand. Tests that reread a file by path release the writing stream first.
 */
#include "applications/ui/views2d/deep_zoom_file.h"

#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/own_stream.h"
#include "platform/little_endian.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vm {
namespace {

// Starts in the unfinished state (building is 1) with a fixed non-zero stamp, so a lost or shifted
// stamp field shows up in a comparison.
TileFileHeader header(std::uint32_t w, std::uint32_t h, std::uint32_t t, std::uint32_t levels)
{
    TileFileHeader result;
    result.width = w;
    result.height = h;
    result.tileSize = t;
    result.levelCount = levels;
    result.building = 1;
    result.sourceStamp = 0x01DA0102030405060ull;
    return result;
}

// The 40 bytes a header occupies, written field by field as a reader in
// another program would see them.
std::vector<std::uint8_t> headerBytes(std::uint32_t magic, std::uint32_t version, const TileFileHeader& h)
{
    // Bytes 25 to 31 are never stored to and stay zero, so comparing this buffer with a written
    // file also requires zeros in the gap between the building byte and the 64-bit stamp.
    std::vector<std::uint8_t> bytes(40, 0);
    storeLe32(bytes.data(), magic);
    storeLe32(bytes.data() + 4, version);
    storeLe32(bytes.data() + 8, h.width);
    storeLe32(bytes.data() + 12, h.height);
    storeLe32(bytes.data() + 16, h.tileSize);
    storeLe32(bytes.data() + 20, h.levelCount);
    bytes[24] = h.building;
    storeLe64(bytes.data() + 32, h.sourceStamp);
    return bytes;
}

// Keeps its own copy of the bytes, so a temporary vector may be passed in. The stream is given a
// pointer into that copy: data must not be resized afterwards, and a copied ReadStream would have
// a stream still pointing into the original's buffer.
struct ReadStream {
    explicit ReadStream(const std::vector<std::uint8_t>& bytes) : data(bytes)
    {
        initReadOnlyMemoryStream(stream);
        setReadOnlyMemoryStreamBuffer(stream, data.data(), data.size());
    }
    IStream* get() { return &stream; }
    std::vector<std::uint8_t> data;
    ReadOnlyMemoryStream stream;
};

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path)
{
    // Binary mode and raw buffer iterators keep newline and whitespace bytes unchanged. A file
    // that cannot be opened gives an empty vector, which the callers notice as a mismatch.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Smooth gradients: JPEG keeps them within a few levels.
std::vector<std::uint32_t> patternTile(std::uint32_t w, std::uint32_t h, std::uint32_t alpha, std::uint32_t seed)
{
    // Blue is constant within a tile, and red and green climb slowly. For the sizes and seeds used
    // here no channel passes 255, so the masks never wrap and create a hard edge. Example: alpha
    // 255, seed 1, x 4, y 0 gives red 5 * 3 / 4 = 3, green 2 / 2 = 1 and blue 40, that is
    // 0xFF030128.
    std::vector<std::uint32_t> pixels(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            pixels[std::size_t(y) * w + x] = alpha << 24 | ((x + seed) * 3 / 4 & 0xFF) << 16 |
                                             ((y + 2 * seed) / 2 & 0xFF) << 8 | (seed * 40 & 0xFF);
    return pixels;
}

// Gives each test a folder of its own through dir_ and remembers the file created last.
class DeepZoomFileTest : public testing::TempFolderTest {
protected:
    DeepZoomFileTest() : TempFolderTest("vm-deep-zoom") {}

    // Overwrites path_ on every call, so fileBytes(path_) reads the newest file. The check is an
    // EXPECT because a fatal assertion cannot be used in a function that returns a value.
    Holder<IStream> createFile(const char* name)
    {
        path_ = dir_ / name;
        Holder<IStream> stream;
        EXPECT_EQ(S_OK,
                  createFileStream(stream.put(), path_.u16string().c_str(), kFileStreamReadWrite | kFileStreamCreate));
        return stream;
    }

    std::filesystem::path path_;
};

TEST(DeepZoomGeometry, IndexFollowsLevelRowColumnOrder)
{
    // Level 0 has 4 columns and 3 rows, level 1 is 500 x 300 with 2 x 2 tiles, and level 2 is 250
    // x 150 and fits in one tile. That makes three levels the most this picture can have.
    const TileFileHeader h = header(1000, 600, 256, 3);
    EXPECT_EQ(17u, tileIndexEntryCount(h)); // 4 x 3 + 2 x 2 + 1 x 1
    EXPECT_EQ(3u, maxTileLevelCount(1000, 600, 256));
    std::uint32_t w = 0, ht = 0;
    // The last column starts at pixel 768 and the last row at 512, so the corner tile is cut down
    // to 232 x 88.
    tileExtent(h, 0, 2, 3, &w, &ht);
    EXPECT_EQ(1000u - 768u, w);
    EXPECT_EQ(600u - 512u, ht);
    tileExtent(h, 2, 0, 0, &w, &ht);
    EXPECT_EQ(250u, w);
    EXPECT_EQ(150u, ht);
    // Level 2 has a single column. A position beyond the grid is reported as zero width instead of
    // an error.
    tileExtent(h, 2, 0, 1, &w, &ht);
    EXPECT_EQ(0u, w);

    std::vector<std::uint8_t> bytes = headerBytes(kTileFileMagic, 2, h);
    // Room for all 17 entries, 584 bytes in total, so the offsets expected below lie inside the
    // file.
    bytes.resize(40 + 32 * 17, 0);
    ReadStream file(bytes);
    // The offset is 40 + 32 * index, where the index counts the tiles of earlier levels, then full
    // rows, then columns. Level 0, row 2, column 3 is 2 * 4 + 3 = 11. Level 1, row 1, column 0 is
    // 12 + 2 = 14, giving 488. The single tile of level 2 follows 12 + 4 others, so its index is
    // 16.
    struct Case {
        std::uint32_t level, row, column;
        std::uint64_t offset;
    } cases[] = {{0, 0, 0, 40}, {0, 2, 3, 40 + 32 * 11}, {1, 1, 0, 488}, {2, 0, 0, 40 + 32 * 16}};
    for (const Case& t : cases) {
        std::uint64_t offset = 0;
        TileFileHeader read;
        // The stream is not rewound between cases, so each call has to find the header at the
        // start of the file by itself.
        ASSERT_EQ(S_OK, tileEntryOffset(file.get(), t.level, t.row, t.column, &offset, &read));
        EXPECT_EQ(t.offset, offset) << t.level << " " << t.row << " " << t.column;
        EXPECT_EQ(1000u, read.width);
    }
    std::uint64_t offset = 0;
    // Each of the three calls is exactly one past the end in one coordinate: level 3 of 3, row 2
    // of 2 on level 1, and column 4 of 4 on level 0.
    EXPECT_EQ(E_INVALIDARG, tileEntryOffset(file.get(), 3, 0, 0, &offset, nullptr));
    EXPECT_EQ(E_INVALIDARG, tileEntryOffset(file.get(), 1, 2, 0, &offset, nullptr));
    EXPECT_EQ(E_INVALIDARG, tileEntryOffset(file.get(), 0, 0, 4, &offset, nullptr));
}

TEST(DeepZoomHeader, RefusesFieldsThatCannotDescribeAPyramid)
{
    const TileFileHeader good = header(1000, 600, 256, 3);
    // The accepted and refused rows sit on both sides of each limit: sides from 1 to 1000000, tile
    // sizes from 1 to 1024, version exactly 2. The level count is an upper bound, so fewer levels
    // are fine. A side of 8192 with tiles of 256 is 32 tiles across, which halves five times to
    // one tile and so allows 6 levels but not 7.
    struct Case {
        const char* name;
        std::uint32_t magic, version, width, height, tile, levels;
        HRESULT expected;
    } cases[] = {
        {"valid", kTileFileMagic, 2, 1000, 600, 256, 3, S_OK},
        {"map tile block", kTileFileMagic, 2, 8192, 8192, 256, 6, S_OK},
        {"fewer levels than possible", kTileFileMagic, 2, 1000, 600, 256, 1, S_OK},
        {"largest side", kTileFileMagic, 2, 1000000, 1, 1024, 1, S_OK},
        {"smallest", kTileFileMagic, 2, 1, 1, 1, 1, S_OK},
        {"wrong magic", 0x4D425A45, 2, 1000, 600, 256, 3, E_UNEXPECTED},
        {"version 3", kTileFileMagic, 3, 1000, 600, 256, 3, E_UNEXPECTED},
        {"version 1", kTileFileMagic, 1, 1000, 600, 256, 3, E_UNEXPECTED},
        {"width 1000001", kTileFileMagic, 2, 1000001, 600, 256, 3, E_UNEXPECTED},
        {"height 1000001", kTileFileMagic, 2, 1000, 1000001, 256, 3, E_UNEXPECTED},
        {"width 0", kTileFileMagic, 2, 0, 600, 256, 1, E_UNEXPECTED},
        {"height 0", kTileFileMagic, 2, 1000, 0, 256, 1, E_UNEXPECTED},
        {"tile size 0", kTileFileMagic, 2, 1000, 600, 0, 3, E_UNEXPECTED},
        {"tile size 1025", kTileFileMagic, 2, 1000, 600, 1025, 1, E_UNEXPECTED},
        {"level count 0", kTileFileMagic, 2, 1000, 600, 256, 0, E_UNEXPECTED},
        {"level count 1025", kTileFileMagic, 2, 1000000, 1000000, 1, 1025, E_UNEXPECTED},
        {"one level too many", kTileFileMagic, 2, 1000, 600, 256, 4, E_UNEXPECTED},
        {"map tile block, 7 levels", kTileFileMagic, 2, 8192, 8192, 256, 7, E_UNEXPECTED},
        {"levels past a 1-pixel side", kTileFileMagic, 2, 1000000, 2, 1, 3, E_UNEXPECTED},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Starting from the good header keeps the building flag and the stamp valid, so a refusal
        // can only come from the fields in the table.
        TileFileHeader h = good;
        h.width = t.width;
        h.height = t.height;
        h.tileSize = t.tile;
        h.levelCount = t.levels;
        ReadStream file(headerBytes(t.magic, t.version, h));
        TileFileHeader read;
        // Wrong contents answer E_UNEXPECTED, while a header that ends too early answers E_FAIL,
        // as the loop at the end of this test shows. Callers can tell a foreign file from a cut
        // one.
        EXPECT_EQ(t.expected, readDeepZoomMapHeader(file.get(), &read));
        if (t.expected == S_OK) {
            EXPECT_EQ(t.width, read.width);
            EXPECT_EQ(t.levels, read.levelCount);
            EXPECT_EQ(good.sourceStamp, read.sourceStamp);
            EXPECT_EQ(1, read.building);
        } else {
            // The writer refuses what the reader would refuse.
            Holder<IStream> sink;
            ASSERT_EQ(S_OK, createPagedMemoryStream(sink.put()));
            // TileFileHeader carries neither magic nor version, so the rows that spoil those two
            // cannot be expressed as a header for the writer and are left out.
            if (t.magic == kTileFileMagic && t.version == 2) {
                EXPECT_EQ(E_INVALIDARG, writeTileFileHeader(sink.get(), h));
            }
        }
    }
    // Short reads: every truncation of a valid header.
    const std::vector<std::uint8_t> bytes = headerBytes(kTileFileMagic, 2, good);
    // Covers lengths 0 to 39. A prefix of 4 or more bytes already holds the right magic, yet must
    // still be reported as short and not accepted in part.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        ReadStream file(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)));
        TileFileHeader read;
        EXPECT_EQ(E_FAIL, readDeepZoomMapHeader(file.get(), &read)) << size;
    }
}

// Follows one file from creation to completion, compares it with bytes built by hand, then
// rebuilds it from the header that was read.
TEST_F(DeepZoomFileTest, HeaderAndEmptyIndexRoundTripByteForByte)
{
    const TileFileHeader h = header(1000, 600, 256, 3);
    {
        Holder<IStream> file = createFile("a.dzbm");
        ASSERT_EQ(S_OK, createTileFile(file.get(), h));
        // Set to the opposite of the expected answer, so the check fails if the call returns S_OK
        // without storing anything.
        bool complete = true;
        ASSERT_EQ(S_OK, isTileFileComplete(file.get(), &complete));
        EXPECT_FALSE(complete);
        // Its result is not looked at here; the query that follows shows whether the flag changed.
        markTileFileComplete(file.get());
        ASSERT_EQ(S_OK, isTileFileComplete(file.get(), &complete));
        EXPECT_TRUE(complete);
        std::uint64_t stamp = 0;
        ASSERT_EQ(S_OK, readTileFileStamp(file.get(), &stamp));
        EXPECT_EQ(h.sourceStamp, stamp);
    }
    const std::vector<std::uint8_t> bytes = fileBytes(path_);
    // Completing the file changes the building byte alone. Everything else must equal what
    // createTileFile wrote: the header, then 17 zeroed entries, 584 bytes in all.
    TileFileHeader done = h;
    done.building = 0;
    std::vector<std::uint8_t> expected = headerBytes(kTileFileMagic, 2, done);
    expected.resize(40 + 32 * 17, 0);
    EXPECT_EQ(expected, bytes);

    // Load then save gives the same bytes.
    ReadStream in(bytes);
    TileFileHeader read;
    ASSERT_EQ(S_OK, readDeepZoomMapHeader(in.get(), &read));
    Holder<IStream> again = createFile("b.dzbm");
    // The header read back has building 0, and createTileFile stores the flag as given. This is
    // why the second file matches the finished first one without being marked complete.
    ASSERT_EQ(S_OK, createTileFile(again.get(), read));
    // Closes the stream so that the whole file is on disk before it is read through its path.
    again.reset();
    EXPECT_EQ(bytes, fileBytes(path_));

    std::uint32_t mode = 0;
    // Level 1, row 1, column 0 is a valid position whose entry is still zero. That is a distinct
    // answer, neither a bad argument nor a damaged file.
    EXPECT_EQ(kTileNotInFile, readTileEntry(in.get(), 1, 1, 0, &mode, nullptr, nullptr));
    EXPECT_EQ(makeHresult(0x80070490u), kTileNotInFile);
}

TEST_F(DeepZoomFileTest, AppendedDataIsStoredByteForByteWithAlphaModeOne)
{
    // At 300 x 300 level 0 has 2 x 2 tiles and level 1 has one, so the index ends at 40 + 32 * 5 =
    // 200 and the first data appended must land there.
    Holder<IStream> file = createFile("append.dzbm");
    const TileFileHeader h = header(300, 300, 256, 2);
    ASSERT_EQ(S_OK, createTileFile(file.get(), h));
    const std::uint64_t indexEnd = 40 + 32 * (4 + 1);
    const char payload[] = "not really an image, just bytes";
    // The size includes the terminating zero, 32 bytes, so the second tile is expected at 200 + 32
    // = 232.
    ReadStream source(std::vector<std::uint8_t>(payload, payload + sizeof payload));
    ASSERT_EQ(S_OK, appendTileData(file.get(), source.get(), 0, 1, 1));
    ReadStream second(std::vector<std::uint8_t>(5, 0xAB));
    ASSERT_EQ(S_OK, appendTileData(file.get(), second.get(), 1, 0, 0));

    // Filled with values that are not expected, so that the zero alpha offset checked below must
    // have been stored by the call.
    std::uint32_t mode = 9, length = 0;
    std::uint64_t alphaOffset = 9;
    ASSERT_EQ(S_OK, readTileEntry(file.get(), 0, 1, 1, &mode, &length, &alphaOffset));
    EXPECT_EQ(kTileAlphaOpaque, mode);
    EXPECT_EQ(sizeof payload, length);
    EXPECT_EQ(0u, alphaOffset);
    // A successful readTileEntry leaves the stream at the first byte of the tile's data. The Read
    // below depends on this and does no seek of its own.
    std::uint64_t position = 0;
    ASSERT_EQ(S_OK, file->Seek(0, STREAM_SEEK_CUR, &position));
    EXPECT_EQ(indexEnd, position);
    char back[sizeof payload] = {};
    ASSERT_EQ(S_OK, file->Read(back, sizeof back, nullptr));
    EXPECT_EQ(0, std::memcmp(payload, back, sizeof payload));

    TileIndexEntry entry;
    ASSERT_EQ(S_OK, readTileIndexEntry(file.get(), 1, 0, 0, &entry, nullptr));
    EXPECT_EQ(indexEnd + sizeof payload, entry.dataOffset);
    EXPECT_EQ(5u, entry.dataLength);
    // Appending to other positions must not touch this entry, and the outputs may all be null when
    // just the presence of a tile matters.
    EXPECT_EQ(kTileNotInFile, readTileEntry(file.get(), 0, 0, 0, nullptr, nullptr, nullptr));
}

// Writes hand-made index entries into a file of known size and checks which ones the reader
// accepts. The entry fields are, in order, data offset, alpha offset, data length, alpha length
// and alpha mode.
TEST_F(DeepZoomFileTest, EntriesThatLeaveTheFileOrAskTooMuchAreRefused)
{
    // One level of one 16-pixel tile; its "data" is 100 bytes after the index.
    const TileFileHeader h = header(16, 16, 16, 1);
    // The index is a single entry, so data starts at 72 and the file ends at 172.
    const std::uint64_t dataStart = 40 + 32;
    const std::uint64_t fileSize = dataStart + 100;
    // The longest data accepted for this tile: 16 bytes for each of its 256 pixels plus 65536,
    // which is 69632.
    const std::uint64_t limit = 16 * 16 * 16 + 65536;
    // Ranges may end exactly at 172, as 72 + 100 and 132 + 40 do, and one byte more is refused.
    // The wrapping rows catch a plain sum: 2^64 - 11 plus 50 wraps to 39, which looks as if it
    // were inside the file. For the overlong plane, 72 + 0xFFFFFFF0 would wrap to 56 in 32 bits. A
    // zero length with an offset past the end is an error, not an absent tile.
    struct Case {
        const char* name;
        TileIndexEntry entry;
        HRESULT expected;
    } cases[] = {
        {"inside", {dataStart, 0, 100, 0, kTileAlphaOpaque}, S_OK},
        {"empty", {0, 0, 0, 0, kTileAlphaOpaque}, kTileNotInFile},
        {"one byte too long", {dataStart, 0, 101, 0, kTileAlphaOpaque}, E_FAIL},
        {"starts past the end", {fileSize + 1, 0, 0, 0, kTileAlphaOpaque}, E_FAIL},
        {"offset wraps around", {~std::uint64_t(0) - 10, 0, 50, 0, kTileAlphaOpaque}, E_FAIL},
        {"length above the tile limit", {dataStart, 0, std::uint32_t(limit + 1), 0, kTileAlphaOpaque}, E_FAIL},
        {"flipped length byte", {dataStart, 0, 0x80000064u, 0, kTileAlphaOpaque}, E_FAIL},
        {"plane inside", {dataStart, dataStart + 60, 60, 40, kTileAlphaPlane}, S_OK},
        {"plane past the end", {dataStart, dataStart + 60, 60, 41, kTileAlphaPlane}, E_FAIL},
        {"plane offset wraps", {dataStart, ~std::uint64_t(0), 60, 2, kTileAlphaPlane}, E_FAIL},
        {"plane too long", {dataStart, dataStart, 60, 0xFFFFFFF0u, kTileAlphaPlane}, E_FAIL},
        // Alpha fields mean nothing outside mode 2.
        {"stale plane fields in mode 0", {dataStart, ~std::uint64_t(0), 60, 0xFFFFFFF0u, kTileAlphaTransparent}, S_OK},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Holder<IStream> file = createFile("entry.dzbm");
        ASSERT_EQ(S_OK, createTileFile(file.get(), h));
        std::vector<std::uint8_t> data(100, 0x5A);
        // There is no seek before this write: createTileFile leaves the stream just behind the
        // index, at offset 72.
        ASSERT_EQ(S_OK, file->Write(data.data(), 100, nullptr));
        // The writer stores even the impossible entries and returns S_OK. Checking the ranges is
        // the job of the read side.
        ASSERT_EQ(S_OK, writeTileIndexEntry(file.get(), h, 0, 0, 0, t.entry));
        std::uint32_t mode = 0, length = 0;
        std::uint64_t alphaOffset = 0;
        EXPECT_EQ(t.expected, readTileEntry(file.get(), 0, 0, 0, &mode, &length, &alphaOffset));
        if (t.expected == S_OK) {
            EXPECT_EQ(t.entry.dataLength, length);
            std::uint64_t position = 0;
            ASSERT_EQ(S_OK, file->Seek(0, STREAM_SEEK_CUR, &position));
            EXPECT_EQ(dataStart, position);
        }
    }

    // An index cut short is a short read.
    Holder<IStream> file = createFile("short.dzbm");
    // Two rows of one tile need 64 bytes of index, but 40 are written. The entry for row 1 spans
    // 72 to 104 while the file ends at 80, so it is cut after 8 bytes. createTileFile would have
    // written the index in full, hence the bare header.
    const TileFileHeader two = header(16, 32, 16, 1);
    ASSERT_EQ(S_OK, writeTileFileHeader(file.get(), two));
    ASSERT_EQ(S_OK, file->Write(std::vector<std::uint8_t>(40, 1).data(), 40, nullptr));
    EXPECT_EQ(E_FAIL, readTileEntry(file.get(), 0, 1, 0, nullptr, nullptr, nullptr));
}

// Writes one level with each of the three alpha modes, then checks the index, the packing of the
// data and the decoded pixels.
TEST_F(DeepZoomFileTest, ColourRowsRoundTripWithTheirAlphaModes)
{
    // 300 x 300: level 0 is 2 x 2 tiles (256 and 44 wide), level 1 one tile.
    const TileFileHeader h = header(300, 300, 256, 2);
    std::vector<std::vector<std::uint32_t>> tiles = {
        patternTile(256, 256, 255, 1), // opaque: mode 1
        patternTile(44, 256, 255, 2), // mixed below: mode 2
        patternTile(256, 44, 0, 3), // transparent: mode 0
        patternTile(44, 44, 255, 4),
    };
    // Every seventh pixel loses alpha: even indices drop from 255 to 127 and odd ones to 0. The
    // colour bits stay, so the tile needs a stored alpha plane while its gradient stays smooth.
    for (std::size_t i = 0; i < tiles[1].size(); i += 7)
        tiles[1][i] &= (i % 2 ? 0x00FFFFFFu : 0x7FFFFFFFu);
    // In row-major order, to match i / 2 as the row and i % 2 as the column below.
    const std::uint32_t expectedModes[4] = {kTileAlphaOpaque, kTileAlphaPlane, kTileAlphaTransparent, kTileAlphaOpaque};
    {
        Holder<IStream> file = createFile("colour.dzbm");
        ASSERT_EQ(S_OK, createTileFile(file.get(), h));
        const TilePixels row0[2] = {{256, 256, tiles[0].data()}, {44, 256, tiles[1].data()}};
        const TilePixels row1[2] = {{256, 44, tiles[2].data()}, {44, 44, tiles[3].data()}};
        ASSERT_EQ(S_OK, writeTileRow(file.get(), h, kTileKindColour, 0, 0, row0, 2, 100));
        ASSERT_EQ(S_OK, writeTileRow(file.get(), h, kTileKindColour, 0, 1, row1, 2, 100));
        // A row of the wrong width or tile size writes nothing.
        EXPECT_EQ(E_INVALIDARG, writeTileRow(file.get(), h, kTileKindColour, 1, 0, row1, 2, 100));
        // Level 1 is 150 x 150 in a single tile. The call above passes two tiles, this one passes
        // a single tile of 44 x 44, so each breaks a different condition.
        EXPECT_EQ(E_INVALIDARG, writeTileRow(file.get(), h, kTileKindColour, 1, 0, row1 + 1, 1, 100));
        markTileFileComplete(file.get());
    }
    const std::vector<std::uint8_t> bytes = fileBytes(path_);
    ReadStream file(bytes);
    // Data begins right behind the five entries, at 200. The loop moves this on by each stored
    // length and so proves that there are no gaps or overlaps.
    std::uint64_t expectedOffset = 40 + 32 * 5;
    for (std::uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        TileIndexEntry e;
        ASSERT_EQ(S_OK, readTileIndexEntry(file.get(), 0, i / 2, i % 2, &e, nullptr));
        EXPECT_EQ(expectedModes[i], e.alphaMode);
        // Tiles follow one another; the plane follows its JPEG.
        EXPECT_EQ(expectedOffset, e.dataOffset);
        expectedOffset = e.dataOffset + e.dataLength;
        if (e.alphaMode == kTileAlphaPlane) {
            EXPECT_EQ(expectedOffset, e.alphaOffset);
            EXPECT_GT(e.alphaLength, 8u);
            expectedOffset += e.alphaLength;
        } else {
            EXPECT_EQ(0u, e.alphaOffset);
            EXPECT_EQ(0u, e.alphaLength);
        }
        // Large enough for the biggest tile. Smaller tiles come back packed to their own width:
        // row 1 of a 44-pixel-wide tile starts at back[44], which lets one index p walk both
        // arrays.
        std::vector<std::uint32_t> back(256 * 256);
        TileRead read;
        ASSERT_EQ(S_OK, readTilePixels(file.get(), kTileKindColour, 0, i / 2, i % 2, back.data(), back.size(), &read));
        EXPECT_EQ(tiles[i].size(), std::size_t(read.width) * read.height);
        EXPECT_EQ(e.dataLength, read.dataLength);
        int worst = 0;
        // Alpha has to match exactly, whereas colour may differ by up to 8 levels because JPEG is
        // lossy. The fully transparent tile is compared too, so colour under zero alpha must
        // survive.
        for (std::size_t p = 0; p < tiles[i].size(); ++p) {
            ASSERT_EQ(tiles[i][p] >> 24, back[p] >> 24) << p; // alpha exact
            for (int shift = 0; shift < 24; shift += 8)
                worst = std::max(worst, std::abs(int(tiles[i][p] >> shift & 0xFF) - int(back[p] >> shift & 0xFF)));
        }
        EXPECT_LE(worst, 8);
    }
    // The last tile ends the file, which also shows that the two refused rows left no data behind.
    EXPECT_EQ(bytes.size(), expectedOffset);
    // Ten pixels cannot hold the 65536 of the first tile. For the tile that was never written the
    // answer is still kTileNotInFile, so absence is reported ahead of a small buffer.
    std::vector<std::uint32_t> small(10);
    TileRead read;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
              readTilePixels(file.get(), kTileKindColour, 0, 0, 0, small.data(), small.size(), &read));
    EXPECT_EQ(kTileNotInFile, readTilePixels(file.get(), kTileKindColour, 1, 0, 0, small.data(), small.size(), &read));
}

// A file in memory that refuses to grow past `limit` bytes, as a full disk
// would; its end is the end of what was written.
class LimitedFileBase : public OwnStream {
public:
    // Public so that a test can read the current file size directly.
    std::vector<std::uint8_t> bytes;
    // Unlimited by default; the test lowers it after the writes that must succeed.
    std::uint64_t limit = ~std::uint64_t(0);

    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override
    {
        // Clamps to what is left and yields 0 when the position is at or past the end. With 10
        // bytes stored and position 8, a request for 4 copies 2 and returns S_FALSE.
        const std::uint64_t n = position_ < bytes.size() ? std::min<std::uint64_t>(size, bytes.size() - position_) : 0;
        if (n)
            std::memcpy(buffer, bytes.data() + position_, n);
        position_ += n;
        if (read)
            *read = std::uint32_t(n);
        return n == size ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        if (written)
            *written = 0;
        // Refuses the whole write instead of storing a part, and does so before bytes or position
        // change. The file size after a failure is therefore the sum of the writes that succeeded.
        if (position_ + size > limit)
            return E_FAIL;
        // Grows the file but never shrinks it, so rewriting an index entry keeps the data behind
        // it. A write after a seek past the end fills the gap with zeros.
        if (position_ + size > bytes.size())
            bytes.resize(position_ + size);
        std::memcpy(bytes.data() + position_, buffer, size);
        position_ += size;
        if (written)
            *written = size;
        return S_OK;
    }
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override
    {
        // An origin other than SET or CUR counts from the end of the written bytes.
        const std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                                  : origin == STREAM_SEEK_CUR ? std::int64_t(position_)
                                                              : std::int64_t(bytes.size());
        // A target before the start fails and leaves the position alone. A target past the end is
        // accepted; a later Read there returns no bytes.
        if (base + move < 0)
            return E_FAIL;
        position_ = std::uint64_t(base + move);
        if (position)
            *position = position_;
        return S_OK;
    }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override { return fillStreamStat(record, flag, bytes.size(), 2); }

private:
    std::uint64_t position_ = 0;
};
using LimitedFile = EmbeddedStream<LimitedFileBase>;

TEST(DeepZoomTileRow, AFailingEncodeLeavesTheWholeRowEmpty)
{
    // Two rows of two tiles on one level, so the index has 4 entries and data starts at 40 + 4 *
    // 32 = 168.
    const TileFileHeader h = header(64, 64, 32, 1);
    std::vector<std::uint32_t> tile(32 * 32);
    // The product passes 24 bits from i = 415 on, but the bits that spill over land in an alpha
    // byte that is already 0xFF. The tile stays opaque and so has no alpha plane adding to its
    // size.
    for (std::size_t i = 0; i < tile.size(); ++i)
        tile[i] = 0xFF000000u | std::uint32_t(i * 40503u);
    const TilePixels row[2] = {{32, 32, tile.data()}, {32, 32, tile.data()}};

    // Room for the first row and one and a half tiles more: the second
    // row's first tile is in the file, but neither of its entries is.
    LimitedFile file;
    ASSERT_EQ(S_OK, createTileFile(&file, h));
    ASSERT_EQ(S_OK, writeTileRow(&file, h, kTileKindColour, 0, 0, row, 2, 90));
    const std::uint64_t rowStart = file.bytes.size();
    // The two tiles are alike, so each takes half the row.
    const std::uint64_t tileBytes = (rowStart - (40 + 4 * 32)) / 2;
    file.limit = rowStart + tileBytes + tileBytes / 2;
    EXPECT_TRUE(FAILED(writeTileRow(&file, h, kTileKindColour, 0, 1, row, 2, 90)));
    // The first tile's data stays in the file after the failure. A row's entries are written after
    // the data of all its tiles, so these bytes belong to no entry and the row reads as absent.
    EXPECT_EQ(rowStart + tileBytes, file.bytes.size());
    for (std::uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(S_OK, readTileEntry(&file, 0, 0, c, nullptr, nullptr, nullptr)) << c;
        EXPECT_EQ(kTileNotInFile, readTileEntry(&file, 0, 1, c, nullptr, nullptr, nullptr)) << c;
    }
}

TEST_F(DeepZoomFileTest, FloatTilesRoundTripBitForBit)
{
    // One row with a full 16-wide tile and a 4-wide remainder.
    const TileFileHeader h = header(20, 9, 16, 1);
    std::vector<float> left(16 * 9), right(4 * 9);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = std::sin(float(i)) * 1000.0f;
    // The first value is negative zero. It compares equal to zero as a float but has another bit
    // pattern, so the memcmp below would notice if the sign were lost.
    for (std::size_t i = 0; i < right.size(); ++i)
        right[i] = -float(i) / 3.0f;
    {
        Holder<IStream> file = createFile("float.dzbm");
        ASSERT_EQ(S_OK, createTileFile(file.get(), h));
        // TilePixels holds 32-bit words, and a float fills exactly one. The kind argument tells
        // the writer that the words are not colours.
        const TilePixels row[2] = {{16, 9, reinterpret_cast<const std::uint32_t*>(left.data())},
                                   {4, 9, reinterpret_cast<const std::uint32_t*>(right.data())}};
        ASSERT_EQ(S_OK, writeTileRow(file.get(), h, kTileKindFloat, 0, 0, row, 2, 100));
    }
    ReadStream file(fileBytes(path_));
    const std::vector<float>* expected[2] = {&left, &right};
    for (std::uint32_t c = 0; c < 2; ++c) {
        // Sized for the wider tile; the narrow one fills just the first 36 values, again packed to
        // its own width.
        std::vector<float> back(16 * 9, 0.f);
        TileRead read;
        ASSERT_EQ(S_OK, readTilePixels(file.get(), kTileKindFloat, 0, 0, c,
                                       reinterpret_cast<std::uint32_t*>(back.data()), back.size(), &read));
        EXPECT_EQ(kTileAlphaOpaque, read.alphaMode);
        ASSERT_EQ(expected[c]->size(), std::size_t(read.width) * read.height);
        EXPECT_EQ(0, std::memcmp(expected[c]->data(), back.data(), expected[c]->size() * 4)) << c;
    }
}

// Checks that the target file appears finished after success and stays as it was after failure.
TEST_F(DeepZoomFileTest, WholeFileIsWrittenUnderATemporaryName)
{
    const std::filesystem::path target = dir_ / "whole.dzbm";
    // Kept in a variable because the pointer from c_str() is used by several calls and must stay
    // valid.
    const std::u16string targetName = target.u16string();
    const TileFileHeader h = header(8, 8, 8, 1);
    // Stands in for the caller's callback. The context pointer comes back untouched as the last
    // argument, and here it holds the pixel vector.
    struct Fill {
        static HRESULT one(IStream* stream, const TileFileHeader& hh, void* context)
        {
            const std::vector<std::uint32_t>* pixels = static_cast<const std::vector<std::uint32_t>*>(context);
            const TilePixels tile{8, 8, pixels->data()};
            return writeTileRow(stream, hh, kTileKindColour, 0, 0, &tile, 1, 80);
        }
        static HRESULT fails(IStream*, const TileFileHeader&, void*) { return E_ABORT; }
    };
    std::vector<std::uint32_t> pixels = patternTile(8, 8, 255, 5);
    ASSERT_EQ(S_OK, writeTileFileThroughTemporary(targetName.c_str(), h, &Fill::one, &pixels));
    const std::vector<std::uint8_t> first = fileBytes(target);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "whole.dzbm.new"));
    ReadStream in(first);
    bool complete = false;
    ASSERT_EQ(S_OK, isTileFileComplete(in.get(), &complete));
    // The fill function does not mark the file complete, and the header passed in says building,
    // so the flag was cleared by writeTileFileThroughTemporary itself.
    EXPECT_TRUE(complete);
    EXPECT_EQ(S_OK, readTileEntry(in.get(), 0, 0, 0, nullptr, nullptr, nullptr));

    // A failing fill leaves the earlier file and no temporary behind.
    EXPECT_EQ(E_ABORT, writeTileFileThroughTemporary(targetName.c_str(), h, &Fill::fails, nullptr));
    EXPECT_EQ(first, fileBytes(target));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "whole.dzbm.new"));

    std::uint64_t stamp = 0;
    ASSERT_EQ(S_OK, readFileWriteStamp(targetName.c_str(), &stamp));
    EXPECT_GT(stamp, 116444736000000000ull); // after 1970 in 100 ns ticks since 1601
    // A file that does not exist is an error, not a zero stamp.
    EXPECT_EQ(E_FAIL, readFileWriteStamp((dir_ / "missing").u16string().c_str(), &stamp));
}

} // namespace
} // namespace vm
