/*
 * Exercises the cell grid block format and the objects built on it by writing one small synthetic
 * grid and reading it back. The tests build a grid with makeGrid, serialize it with writeGrid and
 * wrap the bytes in a fresh stream for the whole-block reader or the box query, then compare the
 * results with the source arrays. Writing also fills the offsets and reference ranges in the
 * grid's own cell table, so tests that inspect those fields must write first. Later tests damage
 * or truncate the bytes, shift stream positions, count references and go through the COM-style
 * query, chunk and grid interfaces.
 */
#include "applications/mvs/fusion/cell_grid.h"
#include "applications/mvs/fusion/cell_grid_file.h"
#include "applications/mvs/fusion/sample_chunk.h"
#include "applications/mvs/fusion/testing/vector_stream.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/own_stream.h"
#include "applications/core/streams/stream_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace vm {
namespace {

// A grid of 0.5 cells over [0, 2) x [0, 1) x [0, 0.5) (4 x 2 x 1 cells, the
// origin a cell below the samples on x, so the extent counted from it holds
// one more cell than the samples need): cell 1 holds 129 points, cell 2
// exactly 128, cell 5 a few, the rest none. Three images: image 0 sees
// every point, image 1 every third, image 2 the points of cell 5.
struct Grid {
    SampleSetData data;
    // Kept apart from the samples because the writer takes the table separately and stores data
    // offsets and reference ranges into it.
    std::vector<CellRecord> cells;
};

// Builds the 262 points cell by cell, so point indices rise with the cell number: 0 to 128 lie in
// cell 1, 129 to 256 in cell 2 and 257 to 261 in cell 5. The literal indices in the tests depend
// on this order. Checks here are EXPECT and not ASSERT, because a fatal assertion cannot be used
// in a function that returns a value.
Grid makeGrid()
{
    Grid g;
    SampleSetData& d = g.data;
    d.origin = {-0.5f, 0.0f, 0.0f, 0.0f};
    d.cellSize = {0.5f, 0.5f, 0.5f, 0.5f};
    d.min = {0.0f, 0.0f, 0.0f, 0.0f};
    d.max = {1.9f, 0.9f, 0.4f, 0.0f};
    d.partIndex = 12;
    std::uint32_t n[3];
    // The counts run from min to max, not from the origin: on x, floor(1.9 / 0.5 + 1) = floor(4.8)
    // = 4, whereas starting at -0.5 would give floor(5.8) = 5.
    EXPECT_EQ(cellGridDimensions(d.min, d.max, d.origin, 0.5f, n), S_OK);
    EXPECT_EQ(n[0], 4u);
    EXPECT_EQ(n[1], 2u);
    EXPECT_EQ(n[2], 1u);
    const std::uint32_t counts[8] = {0, 129, 128, 0, 0, 5, 0, 0};
    std::vector<Vector4f> points;
    g.cells.resize(8);
    for (std::uint32_t c = 0; c < 8; ++c) {
        // Empty cells also get the running sum as first point, so cells 3 and 4 start at 257 with
        // count 0. The data offset and the two reference fields stay 0 until the grid is written.
        g.cells[c] = {0, std::uint32_t(points.size()), counts[c], 0, 0};
        // Offsets within a cell stay below its 0.5 size, at most 0.297 on x, so no point slips
        // into a neighbouring cell.
        const float x0 = float(c % 4) * 0.5f, y0 = float(c / 4) * 0.5f;
        for (std::uint32_t i = 0; i < counts[c]; ++i)
            points.push_back({x0 + 0.003f * float(i % 100), y0 + 0.004f * float(i / 100), 0.001f * float(i % 7),
                              0.01f + 0.001f * float(i % 3)});
    }
    EXPECT_EQ(d.points.assign(points.data(), points.size()), S_OK);
    EXPECT_EQ(d.radii.reallocate(points.size()), S_OK);
    // Each point gets its own radius, so a reader that paired radii with the wrong points would
    // show up in the comparisons.
    for (std::size_t i = 0; i < points.size(); ++i)
        d.radii.data()[i] = 0.02f + 0.0001f * float(i);
    std::vector<ObservationPair> pairs;
    std::vector<ImageList> lists;
    // Appends one image's pairs to the shared array and records the range they occupy. The start
    // must be taken before the loop pushes anything. The three calls below give ranges of 262, 88
    // and 5 pairs, starting at 0, 262 and 350.
    auto addList = [&](std::uint32_t key, auto sees) {
        const auto first = std::uint32_t(pairs.size());
        // Written in descending point order: the reader regroups them.
        for (std::uint32_t p = std::uint32_t(points.size()); p-- > 0;)
            if (sees(p))
                pairs.push_back({p, 1.0f + float(p)});
        lists.push_back({key, key + 100, first, std::uint32_t(pairs.size()) - first});
    };
    addList(40, [](std::uint32_t) { return true; });
    addList(41, [](std::uint32_t p) { return p % 3 == 0; });
    addList(42, [](std::uint32_t p) { return p >= 257; });
    EXPECT_EQ(d.pairs.assign(pairs.data(), pairs.size()), S_OK);
    EXPECT_EQ(d.lists.assign(lists.data(), lists.size()), S_OK);
    return g;
}

using testing::VectorStream;

// Serializes the grid into a byte vector whose block starts at offset 0, so stored data offsets
// can be used directly as indices into the result. Takes the grid by non-const reference because
// its cell table is updated by the write.
std::vector<std::uint8_t> writeGrid(Grid& g, std::uint64_t* positionAfter = nullptr)
{
    Holder<VectorStream> stream(new VectorStream);
    EXPECT_EQ(writeCellGridBlock(stream.get(), g.data, g.cells.data(), g.cells.size()), S_OK);
    if (positionAfter)
        *positionAfter = stream->position;
    return stream->bytes;
}

// Returns a new stream rewound to the start, as the readers begin at the current position. Empty
// input skips the write and yields an empty stream, which the truncation test needs for its cut at
// 0.
Holder<IStream> streamOf(const std::vector<std::uint8_t>& bytes)
{
    Holder<IStream> stream;
    EXPECT_EQ(createMemoryStream(stream.put(), std::uint32_t(bytes.size())), S_OK);
    if (!bytes.empty()) {
        EXPECT_EQ(writeExactly(stream.get(), bytes.data(), std::uint32_t(bytes.size())), S_OK);
    }
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    return stream;
}

HRESULT readWhole(const std::vector<std::uint8_t>& bytes, SampleSetData& out)
{
    // The temporary holder lives until the end of the full expression, so the stream outlasts the
    // call that borrows it.
    return readCellGridBlock(streamOf(bytes).get(), out);
}

HRESULT query(const std::vector<std::uint8_t>& bytes, Vector4f minQ, Vector4f maxQ, CellGridQueryResult& out)
{
    return queryCellGridBlock(streamOf(bytes).get(), minQ, maxQ, out);
}

// Byte offset of the first 20-byte cell record: an 80-byte header, 8 bytes, 16 bytes per image
// list and 8 more bytes. With three lists that is 80 + 8 + 48 + 8 = 144.
std::size_t cellTableAt(const Grid& g) { return 80 + 8 + 16 * g.data.lists.size() + 8; }

TEST(CellGridFile, WholeReadGivesPointsInCellOrderAndPairsRegroupedByPoint)
{
    Grid g = makeGrid();
    std::uint64_t after = 0;
    const std::vector<std::uint8_t> bytes = writeGrid(g, &after);
    // The writer leaves the stream just behind the cell table, at 144 + 160 = 304, although the
    // cell data reaches further.
    EXPECT_EQ(after, cellTableAt(g) + 20 * g.cells.size());
    EXPECT_EQ(std::memcmp(bytes.data(), "TBCS", 4), 0);

    SampleSetData read;
    ASSERT_EQ(readWhole(bytes, read), S_OK);
    EXPECT_EQ(read.partIndex, 12u);
    EXPECT_EQ(read.cellSize.x, 0.5f);
    ASSERT_EQ(read.points.size(), g.data.points.size());
    EXPECT_EQ(std::memcmp(read.points.data(), g.data.points.data(), read.points.size() * 16), 0);
    EXPECT_EQ(std::memcmp(read.radii.data(), g.data.radii.data(), read.radii.size() * 4), 0);
    ASSERT_EQ(read.lists.size(), 3u);
    ASSERT_EQ(read.pairs.size(), g.data.pairs.size());
    for (std::uint64_t k = 0; k < 3; ++k) {
        const ImageList& in = g.data.lists.data()[k];
        const ImageList& out = read.lists.data()[k];
        EXPECT_EQ(out.imageKey, in.imageKey);
        EXPECT_EQ(out.firstPair, in.firstPair);
        ASSERT_EQ(out.pairCount, in.pairCount);
        // The lists keep their order and ranges, but the pairs inside a range come back in
        // ascending point order, so the descending input is sorted before comparing.
        std::vector<std::uint32_t> expected;
        for (std::uint32_t i = 0; i < in.pairCount; ++i)
            expected.push_back(g.data.pairs.data()[in.firstPair + i].pointIndex);
        std::sort(expected.begin(), expected.end());
        for (std::uint32_t i = 0; i < out.pairCount; ++i) {
            EXPECT_EQ(read.pairs.data()[out.firstPair + i].pointIndex, expected[i]);
            // The block does not carry the weights: pairs written with 1 + p read back as 0.
            EXPECT_EQ(read.pairs.data()[out.firstPair + i].weight, 0.0f);
        }
    }
}

TEST(CellGridFile, CellsOfUpTo128PointsAreRawAndLargerOnesCompressed)
{
    Grid g = makeGrid();
    const std::vector<std::uint8_t> bytes = writeGrid(g);
    // The flag shares a word with the data offset, so it has to be masked off before the offset of
    // a compressed cell is used.
    EXPECT_TRUE(g.cells[1].dataOffset & kCompressedCell); // 129 points
    EXPECT_FALSE(g.cells[2].dataOffset & kCompressedCell); // 128 points
    EXPECT_FALSE(g.cells[5].dataOffset & kCompressedCell);
    EXPECT_EQ(g.cells[0].dataOffset, 0u);
    // References: every point of cell 2 has list 0, and list 1 every third.
    EXPECT_EQ(g.cells[2].firstReference, g.cells[1].firstReference + g.cells[1].referenceCount);
    // Of the points 129 to 256, 43 are divisible by 3 (129, 132, up to 255), so cell 2 should hold
    // 128 + 43 = 171 references.
    std::uint32_t expected = 0;
    for (std::uint32_t p = 129; p < 257; ++p)
        expected += 1 + (p % 3 == 0);
    EXPECT_EQ(g.cells[2].referenceCount, expected);
    // The stored table carries the offsets.
    CellRecord stored;
    std::memcpy(&stored, bytes.data() + cellTableAt(g) + 20 * 2, 20);
    EXPECT_EQ(stored.dataOffset, g.cells[2].dataOffset);
    PointRecord first;
    std::memcpy(&first, bytes.data() + g.cells[2].dataOffset, 28);
    EXPECT_EQ(first.x, g.data.points.data()[129].x);
    // Counted from the start of the cell's own references, not the grid's: cell 1 already accounts
    // for 129 + 43 = 172 references, yet the first point of cell 2 has offset 0.
    EXPECT_EQ(first.referenceOffset, 0u);
    EXPECT_EQ(first.referenceCount, 2u); // point 129: lists 0 and 1
}

TEST(CellGridFile, QueryReturnsThePointsOfTheCoveredCells)
{
    Grid g = makeGrid();
    const std::vector<std::uint8_t> bytes = writeGrid(g);
    CellGridQueryResult result;
    // Covers cells x 1..2 of row y 0 (cells 1 and 2) and of row y 1 (5, 6).
    ASSERT_EQ(query(bytes, {0.6f, 0.2f, 0.0f, 0}, {1.2f, 0.7f, 1.0f, 0}, result), S_OK);
    // The query selects whole cells and does not clip points to the box: the points of cell 1 with
    // x below 0.6 are returned as well.
    ASSERT_EQ(result.points.size(), 129u + 128u + 5u);
    ASSERT_EQ(result.lists.size(), 3u);
    std::set<std::uint32_t> indices;
    for (std::uint64_t i = 0; i < result.points.size(); ++i) {
        const QueryPoint& q = result.points.data()[i];
        indices.insert(q.pointIndex);
        EXPECT_EQ(q.partIndex, 12u);
        EXPECT_EQ(q.x, g.data.points.data()[q.pointIndex].x);
        EXPECT_EQ(q.radius, g.data.radii.data()[q.pointIndex]);
        // The range indexes the result's shared reference array, and the values are positions in
        // the image lists (0, 1, 2), not image keys (40, 41, 42).
        std::vector<std::uint32_t> lists(result.references.data() + q.firstReference,
                                         result.references.data() + q.firstReference + q.referenceCount);
        std::vector<std::uint32_t> expected = {0};
        if (q.pointIndex % 3 == 0)
            expected.push_back(1);
        if (q.pointIndex >= 257)
            expected.push_back(2);
        EXPECT_EQ(lists, expected) << q.pointIndex;
    }
    // 262 distinct indices with smallest 0 and largest 261 mean that each point came back exactly
    // once.
    EXPECT_EQ(indices.size(), result.points.size());
    EXPECT_EQ(*indices.begin(), 0u);
    EXPECT_EQ(*indices.rbegin(), 261u);

    // A box that only touches the lower face, or lies apart, gives nothing.
    ASSERT_EQ(query(bytes, {-1.0f, -1.0f, -1.0f, 0}, {0.0f, 2.0f, 2.0f, 0}, result), S_OK);
    EXPECT_EQ(result.points.size(), 0u);
    ASSERT_EQ(query(bytes, {5.0f, 5.0f, 5.0f, 0}, {6.0f, 6.0f, 6.0f, 0}, result), S_OK);
    EXPECT_EQ(result.points.size(), 0u);
}

TEST(CellGridFile, QueryKeepsPointsThatNoImageSees)
{
    // One image, which sees the points of cells 1 and 2 only: cell 5's
    // points carry no references and its reference block is empty.
    Grid g = makeGrid();
    std::vector<ObservationPair> pairs;
    for (std::uint32_t p = 0; p < 257; ++p)
        pairs.push_back({p, 1.0f});
    const ImageList list = {40, 140, 0, std::uint32_t(pairs.size())};
    // Pairs and lists are replaced together, since the old list ranges refer to 355 pairs and the
    // new array holds 257.
    ASSERT_EQ(g.data.pairs.assign(pairs.data(), pairs.size()), S_OK);
    ASSERT_EQ(g.data.lists.assign(&list, 1), S_OK);
    const std::vector<std::uint8_t> bytes = writeGrid(g);
    CellGridQueryResult result;
    // Cell 5 alone (x 1, y 1).
    ASSERT_EQ(query(bytes, {0.6f, 0.6f, 0.0f, 0}, {0.9f, 0.9f, 1.0f, 0}, result), S_OK);
    ASSERT_EQ(result.points.size(), 5u);
    EXPECT_EQ(result.references.size(), 0u);
    for (std::uint64_t i = 0; i < result.points.size(); ++i)
        EXPECT_EQ(result.points.data()[i].referenceCount, 0u);
}

TEST(CellGridFile, EmptyGridReadsBackEmpty)
{
    Grid g;
    g.data.min = g.data.max = {1.0f, 2.0f, 3.0f, 0.0f};
    g.data.cellSize = {0.25f, 0.25f, 0.25f, 0.25f};
    const std::vector<std::uint8_t> bytes = writeGrid(g);
    // Header and the two 8-byte fields, with no lists or cell records between or after them. The
    // box alone would give floor(0 / 0.25 + 1) = 1 cell per axis, so a block without cells is a
    // valid case of its own.
    EXPECT_EQ(bytes.size(), 80u + 8u + 8u);
    SampleSetData read;
    ASSERT_EQ(readWhole(bytes, read), S_OK);
    EXPECT_EQ(read.points.size(), 0u);
    // The bounds survive even though there are no points to derive them from.
    EXPECT_EQ(read.min.y, 2.0f);
    CellGridQueryResult result;
    ASSERT_EQ(query(bytes, {-9, -9, -9, 0}, {9, 9, 9, 0}, result), S_OK);
    EXPECT_EQ(result.points.size(), 0u);
}

// Damages of a written block, each refused by both readers.
TEST(CellGridFile, ReadersRefuseDamagedBlocks)
{
    Grid g = makeGrid();
    const std::vector<std::uint8_t> good = writeGrid(g);
    const std::size_t table = cellTableAt(g);
    // Start of cell 5's uncompressed data: five 28-byte point records, then the references. There
    // are 5 + 2 + 5 = 12 of these, as points 258 and 261 are also in list 1, so a value of 100 in
    // a record's reference range lies past the end.
    const std::uint32_t raw5 = g.cells[5].dataOffset;
    // Position of cell 1's compressed data with the flag removed; its first word is the compressed
    // byte count.
    const std::uint32_t packed1 = g.cells[1].dataOffset & ~kCompressedCell;
    auto putWord = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto putFloat = [](std::vector<std::uint8_t>& b, std::size_t at, float v) { std::memcpy(&b[at], &v, 4); };
    // Each entry overwrites one field of an otherwise intact block. A cell size of 0.25, for
    // example, gives floor(1.9 / 0.25 + 1) = 8 cells on x instead of 4, which no longer matches
    // the 8 table records. For the inflated size, 0x3FFFFFFF four-byte references take 0xFFFFFFFC
    // bytes, so adding cell 1's 129 * 28 = 3612 record bytes exceeds 32 bits.
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    } cases[] = {
        {"reference 999", [&](auto& b) { putWord(b, raw5 + 5 * 28, 999); }},
        {"point references beyond the cell", [&](auto& b) { putWord(b, raw5 + 4 * 28 + 20, 100); }},
        {"first point not the running sum", [&](auto& b) { putWord(b, table + 20 * 2 + 4, 128); }},
        {"point count other than the header's", [&](auto& b) { putWord(b, 12, 261); }},
        {"table count other than nx ny nz", [&](auto& b) { putFloat(b, 64, 0.25f); }},
        {"cell size 0", [&](auto& b) { putFloat(b, 64, 0.0f); }},
        {"cell size NaN", [&](auto& b) { putFloat(b, 64, NAN); }},
        {"min above max", [&](auto& b) { putFloat(b, 16, 1.5f); }},
        {"data offset beyond the stream", [&](auto& b) { putWord(b, table + 20 * 5, 0x7FFFFF00u); }},
        {"compressed byte count beyond the stream", [&](auto& b) { putWord(b, packed1, 0x00FFFFFFu); }},
        {"references in a cell without points", [&](auto& b) { putWord(b, table + 20 * 3 + 16, 0x20000000u); }},
        {"reference count beyond inflated data", [&](auto& b) { putWord(b, table + 20 * 1 + 16, 0x3FFFFFFFu); }},
        {"cell data shared with an earlier cell", [&](auto& b) { putWord(b, table + 20 * 5, packed1); }},
        {"cell data inside the table", [&](auto& b) { putWord(b, table + 20 * 5, std::uint32_t(table)); }},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        SampleSetData read;
        EXPECT_EQ(readWhole(bytes, read), E_INVALIDARG) << c.name;
        CellGridQueryResult result;
        // The box spans the whole grid, so the query has to visit the damaged cell wherever it
        // lies.
        EXPECT_EQ(query(bytes, {-9, -9, -9, 0}, {9, 9, 9, 0}, result), E_INVALIDARG) << c.name;
    }
    std::vector<std::uint8_t> bytes = good;
    bytes[0] = 'X';
    SampleSetData read;
    EXPECT_EQ(readWhole(bytes, read), E_INVALIDARG);
    // One byte short of the 80-byte header: a failed read is reported as E_FAIL, distinct from the
    // E_INVALIDARG given for bad content.
    bytes.assign(good.begin(), good.begin() + 79);
    EXPECT_EQ(readWhole(bytes, read), E_FAIL);
}

TEST(CellGridFile, TruncationsAndFlippedBitsEndWithACode)
{
    Grid g = makeGrid();
    const std::vector<std::uint8_t> good = writeGrid(g);
    // The cut stays below the full size, so each input is a proper prefix and must fail, including
    // the empty one.
    for (std::size_t cut = 0; cut < good.size(); cut += 97) {
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + cut);
        SampleSetData read;
        EXPECT_TRUE(FAILED(readWhole(bytes, read))) << cut;
    }
    for (std::size_t at = 0; at < good.size(); at += 13) {
        std::vector<std::uint8_t> bytes = good;
        // Inverts four bits of one byte. The outcome is not checked, because a changed coordinate
        // can still form a valid block; the calls just have to return.
        bytes[at] ^= 0x5A;
        SampleSetData read;
        (void)readWhole(bytes, read);
        CellGridQueryResult result;
        (void)query(bytes, {0.2f, 0.2f, 0.0f, 0}, {1.2f, 0.7f, 1.0f, 0}, result);
    }
}

// A stream that reports its positions 2^31 - 64 further on, as if the block
// were written behind other data.
class FarStream final : public ComObject<FarStream, IStream> {
public:
    // Leaves 64 bytes before 2^31, less than the 80-byte header, so the cell data is bound to
    // start past the limit.
    static constexpr std::uint64_t kBias = 0x80000000ull - 64;
    Holder<IStream> inner;
    HRESULT Read(void* b, std::uint32_t n, std::uint32_t* r) override { return inner->Read(b, n, r); }
    HRESULT Write(const void* b, std::uint32_t n, std::uint32_t* w) override { return inner->Write(b, n, w); }
    // Absolute targets are shifted back before they reach the inner stream, while relative and
    // end-based moves pass unchanged. Reported positions always get the bias added, so a position
    // obtained here can be passed back as an absolute target.
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override
    {
        if (origin == STREAM_SEEK_SET)
            move -= std::int64_t(kBias);
        std::uint64_t at = 0;
        const HRESULT hr = inner->Seek(move, origin, &at);
        if (position)
            *position = at + kBias;
        return hr;
    }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* s, std::uint32_t f) override { return inner->Stat(s, f); }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

TEST(CellGridFile, DataBeyondTwoGibibytesIsRefusedNotWrapped)
{
    Grid g = makeGrid();
    Holder<FarStream> far(new FarStream);
    ASSERT_EQ(createPagedMemoryStream(far->inner.put()), S_OK);
    EXPECT_EQ(writeCellGridBlock(far.get(), g.data, g.cells.data(), g.cells.size()), kCellGridTooLarge);
    EXPECT_EQ(writeCellGridBlock(nullptr, g.data, g.cells.data(), g.cells.size()), E_INVALIDARG);
    // The running sum at cell 3 is 129 + 128 = 257, so 1 breaks the order even though the cell is
    // empty.
    g.cells[3].firstPoint = 1; // cells that do not cover the points in order
    Holder<IStream> stream;
    ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    EXPECT_EQ(writeCellGridBlock(stream.get(), g.data, g.cells.data(), g.cells.size()), E_INVALIDARG);
}

TEST(CellGridFile, DimensionsRoundDownAndLeaveTheCallersMode)
{
    std::uint32_t n[3];
    // 1 / 0.1f is just below 10: rounding down keeps it there, so
    // floor(1 / c + 1) is 10, where rounding to nearest would give 11.
    std::fesetround(FE_UPWARD);
    ASSERT_EQ(cellGridDimensions({0, 0, 0, 0}, {1.0f, 0.5f, 0.05f, 0}, {0, 0, 0, 0}, 0.1f, n), S_OK);
    EXPECT_EQ(n[0], 10u);
    EXPECT_EQ(n[2], 1u);
    // The function has to restore the rounding mode it found, here on success and below after the
    // refused inputs.
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // Dividing by infinity would give a harmless looking count of 1 per axis, so the cell size
    // itself has to be checked. In the next call 1e30 / 1e-10 overflows a float, and NaN must be
    // caught because it fails ordinary comparisons.
    EXPECT_EQ(cellGridDimensions({0, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}, INFINITY, n), E_INVALIDARG);
    EXPECT_EQ(cellGridDimensions({0, 0, 0, 0}, {1e30f, 1, 1, 0}, {0, 0, 0, 0}, 1e-10f, n), E_INVALIDARG);
    EXPECT_EQ(cellGridDimensions({0, 0, 0, 0}, {1, NAN, 1, 0}, {0, 0, 0, 0}, 0.5f, n), E_INVALIDARG);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // The rounding mode is thread state and would otherwise carry over into later tests.
    std::fesetround(FE_TONEAREST);
}

// Release returns the count that remains, so the AddRef and Release pair reads the current count
// without changing it. The object must still be alive.
std::uint32_t referencesOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

TEST(CellGridQuery, ConsumesTheStreamOnEveryPath)
{
    Grid g = makeGrid();
    const std::vector<std::uint8_t> bytes = writeGrid(g);
    Holder<IStream> stream = streamOf(bytes);
    Holder<ICellGridQuery> query;
    // queryCellGrid takes over one reference. The extra AddRef pays for it, so a count of 1
    // afterwards shows that the call gave it up and the test's holder still owns the stream.
    stream->AddRef();
    ASSERT_EQ(queryCellGrid(query.put(), {0.6f, 0.2f, 0.0f, 0}, {1.2f, 0.7f, 1.0f, 0}, stream.get()), S_OK);
    EXPECT_EQ(referencesOf(stream.get()), 1u);
    const QueryPoint* points = nullptr;
    std::uint64_t n = 0;
    ASSERT_EQ(query->getQueryPoints(&points, &n), S_OK);
    EXPECT_EQ(n, 262u);
    Vector4f grid[2], bounds[2];
    EXPECT_EQ(query->getGrid(grid, nullptr), E_POINTER);
    ASSERT_EQ(query->getGrid(grid, bounds), S_OK);
    EXPECT_EQ(grid[0].x, -0.5f);
    EXPECT_EQ(bounds[1].x, 1.9f);

    std::vector<std::uint8_t> damaged = bytes;
    damaged[0] = 'X';
    Holder<IStream> bad = streamOf(damaged);
    bad->AddRef();
    EXPECT_EQ(queryCellGrid(query.put(), {0, 0, 0, 0}, {1, 1, 1, 0}, bad.get()), E_INVALIDARG);
    // The holder held the earlier result; a failed call must leave it empty rather than with the
    // old object.
    EXPECT_FALSE(query);
    EXPECT_EQ(referencesOf(bad.get()), 1u);
    // The reference is consumed even when the output pointer is null and no query can be made.
    bad->AddRef();
    EXPECT_EQ(queryCellGrid(nullptr, {0, 0, 0, 0}, {1, 1, 1, 0}, bad.get()), E_POINTER);
    EXPECT_EQ(referencesOf(bad.get()), 1u);
}

// Serves the block in bytes for whichever part is requested and records the request. Its image
// block answers are fixed values that let a test recognise forwarded calls.
class FakeSource final : public ComObject<FakeSource, ICellGridSource> {
public:
    std::vector<std::uint8_t> bytes;
    std::uint32_t openedPart = 0xFFFFFFFF;
    HRESULT openPartCellGrid(std::uint32_t partIndex, IStream** out) override
    {
        openedPart = partIndex;
        // Each call gets its own rewound stream, and detach passes the holder's reference to the
        // caller.
        Holder<IStream> stream = streamOf(bytes);
        *out = stream.detach();
        return S_OK;
    }
    bool hasImageBlocks(std::uint32_t key) override { return key == 40; }
    HRESULT readImageBlocks(std::uint32_t, const CameraFrustum*, std::uint32_t, std::uint32_t, Vector4f*, float*,
                            ImageBlockInfo*) override
    {
        // A success code other than S_OK, so the test can tell that the chunk passes the source's
        // result through unchanged.
        return S_FALSE;
    }
    HRESULT countImageBlocks(std::uint32_t, const CameraFrustum*, std::uint32_t* points, std::uint32_t* blocks) override
    {
        *points = 3;
        *blocks = 1;
        return S_OK;
    }
};

TEST(SampleChunk, ReadsThePartThroughItsSourceAndForwardsBlockRequests)
{
    Grid g = makeGrid();
    Holder<FakeSource> source(new FakeSource);
    source->bytes = writeGrid(g);
    Holder<ISampleChunk> chunk;
    source->AddRef();
    ASSERT_EQ(readSampleChunk(chunk.put(), source.get(), 12), S_OK);
    EXPECT_EQ(source->openedPart, 12u);
    EXPECT_EQ(referencesOf(source.get()), 2u); // the test's and the chunk's
    EXPECT_EQ(chunk->partIndex(), 12u);
    EXPECT_TRUE(chunk->hasImageBlocks(40));
    std::uint32_t points = 0, blocks = 0;
    EXPECT_EQ(chunk->countImageBlocks(40, nullptr, &points, &blocks), S_OK);
    EXPECT_EQ(points, 3u);
    EXPECT_EQ(chunk->readImageBlocks(40, nullptr, 0, 0, nullptr, nullptr, nullptr), S_FALSE);

    const Vector4f* data = nullptr;
    std::uint64_t n = 0;
    ASSERT_EQ(chunk->getPoints(&data, &n), S_OK);
    EXPECT_EQ(n, 262u);
    const ObservationPair* pairs = nullptr;
    ASSERT_EQ(chunk->getPairs(&pairs, &n), S_OK);
    EXPECT_EQ(n, g.data.pairs.size());
    // Drops the points but not the pairs. Asking for points afterwards still succeeds and reports
    // a count of 0.
    chunk->releasePointData();
    ASSERT_EQ(chunk->getPoints(&data, &n), S_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(chunk->getPairs(&pairs, &n), S_OK);
    EXPECT_EQ(n, g.data.pairs.size());

    Holder<ISampleKind> kind;
    EXPECT_EQ(chunk.queryTo(kind), S_OK);
    Holder<ISampleSet> notASet;
    EXPECT_EQ(chunk.queryTo(notASet), E_NOINTERFACE);

    // This interface pointer keeps the first chunk alive, and with it that chunk's reference to
    // the source. Without the reset the count below would be 2 instead of 1.
    kind.reset();
    source->bytes[0] = 'X';
    source->AddRef();
    EXPECT_EQ(readSampleChunk(chunk.put(), source.get(), 12), E_INVALIDARG);
    EXPECT_EQ(referencesOf(source.get()), 1u);
}

TEST(CellGrid, AnswersBothTablesAndWritesItsThreeBlocks)
{
    Grid g = makeGrid();
    CellGridData data;
    // Moves the samples out, so from here on the tests compare against data read back and not
    // against g.data.
    data.samples = std::move(g.data);
    data.nodeBoxMin = {-0.5f, 0.0f, 0.0f, 0.0f};
    data.nodeBoxMax = {2.0f, 1.0f, 0.5f, 0.0f};
    ASSERT_EQ(data.cells.assign(g.cells.data(), g.cells.size()), S_OK);
    const LevelPosition position{0.5f, 0.5f, 0.5f};
    ASSERT_EQ(data.pyramid.bytes.assign(reinterpret_cast<const std::uint8_t*>(&position), 12), S_OK);
    // Level 0 covers the single 12-byte position; levels 1 and 2 are empty and start at offset 12,
    // the end of the bytes.
    data.pyramid.levels[0] = {0, 1, 0, 0};
    data.pyramid.levels[1] = {12, 0, 0, 0};
    data.pyramid.levels[2] = {12, 0, 0, 0};
    Holder<ICellGrid> grid;
    ASSERT_EQ(createCellGridFromData(grid.put(), std::move(data)), S_OK);

    Holder<ISampleSet> set;
    ASSERT_EQ(grid.queryTo(set), S_OK);
    // COM identity: asking either interface for IUnknown must give the same pointer, which shows
    // that both belong to one object.
    Holder<IUnknown> a, b;
    ASSERT_EQ(grid.queryTo(a), S_OK);
    ASSERT_EQ(set.queryTo(b), S_OK);
    EXPECT_EQ(a.get(), b.get());
    Holder<ICellGrid> back;
    ASSERT_EQ(set.queryTo(back), S_OK);
    EXPECT_EQ(back.get(), grid.get());
    EXPECT_EQ(set->partIndex(), 12u);
    EXPECT_FALSE(set->hasList(40)); // a cell grid keeps no key index

    Vector4f box[2];
    EXPECT_EQ(grid->getNodeBox(nullptr), E_INVALIDARG);
    ASSERT_EQ(grid->getNodeBox(box), S_OK);
    EXPECT_EQ(box[1].x, 2.0f);

    Holder<VectorStream> cells(new VectorStream);
    ASSERT_EQ(grid->writeCellGrid(cells.get()), S_OK);
    SampleSetData whole;
    ASSERT_EQ(readWhole(cells->bytes, whole), S_OK);
    EXPECT_EQ(whole.points.size(), 262u);

    // Stored as a plain sample set it keeps the part index and cell order.
    Holder<VectorStream> plain(new VectorStream);
    ASSERT_EQ(set->writeSampleSet(plain.get()), S_OK);
    // The write left the position behind the data, and readSampleSet reads this same stream, so it
    // must be rewound. The cell grid bytes above need no rewind because readWhole copies them into
    // a new stream.
    plain->position = 0;
    Holder<ISampleSet> reread;
    ASSERT_EQ(readSampleSet(reread.put(), plain.get()), S_OK);
    EXPECT_EQ(reread->partIndex(), 12u);
    EXPECT_TRUE(reread->hasList(40));
    const Vector4f* points = nullptr;
    std::uint64_t n = 0;
    ASSERT_EQ(reread->getPoints(&points, &n), S_OK);
    ASSERT_EQ(n, 262u);
    EXPECT_EQ(std::memcmp(points, whole.points.data(), n * 16), 0);

    Holder<VectorStream> levels(new VectorStream);
    ASSERT_EQ(grid->writeSamplePyramid(levels.get()), S_OK);
    EXPECT_EQ(levels->bytes.size(), 56u + 12u);
}

TEST(CellGrid, RefusesCellsThatDoNotCoverThePoints)
{
    Grid g = makeGrid();
    CellGridData data;
    data.samples = std::move(g.data);
    // The counts now add up to 263 while there are 262 points, so the last cell claims a point
    // that does not exist.
    g.cells[7].pointCount = 1;
    ASSERT_EQ(data.cells.assign(g.cells.data(), g.cells.size()), S_OK);
    Holder<ICellGrid> grid;
    EXPECT_EQ(createCellGridFromData(grid.put(), std::move(data)), E_INVALIDARG);
}

} // namespace
} // namespace vm
