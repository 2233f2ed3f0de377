/*
 * Stores the points of one cell grid as a block in a stream and reads them back, either whole or
 * limited to the cells under a query box. A block is a fixed header, the image lists, the cell
 * table and then the point records and list references of the non-empty cells, larger cells being
 * deflated. Writing turns the per-list pairs into per-point references; reading the whole block
 * turns them back. Both readers take the header first, then the checked tables, and let CellReader
 * load one cell at a time. Data offsets are absolute stream positions, so the stream must be
 * seekable and a block cannot be moved within it.
 */
#include "applications/mvs/fusion/cell_grid_file.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr std::uint8_t kTag[4] = {'T', 'B', 'C', 'S'};
constexpr std::uint32_t kVersion = 2;
// Tag at byte 0, version at 4, part index at 8, point count at 12, then four 16-byte vectors at
// 16, 32, 48 and 64, which ends at 80. readHeader and writeCellGridHeader both spell out these
// offsets and must change together.
constexpr std::uint32_t kHeaderBytes = 80;
// A cell's data must start below this position. Its 32-bit offset then has the top bit clear, and
// the offset shares its word with the kCompressedCell flag.
constexpr std::uint64_t kLargestOffset = 0x80000000ull;
// Deflate never expands data by more than this factor; a compressed cell
// announcing more than that is damaged.
constexpr std::uint64_t kMaxInflateRatio = 1032;
// Size of the stack buffer that moves packed bytes from the memory stream to the output.
constexpr std::uint32_t kCopyPiece = 65536;

// The header values kept after reading. Tag and version are checked in readHeader and then
// dropped.
struct Header {
    std::uint32_t partIndex = 0;
    std::uint32_t pointCount = 0;
    Vector4f min{}, max{}, origin{}, cellSize{};
};

// Reads the header from the current position and leaves the stream at the image lists. A wrong tag
// or version gives E_INVALIDARG before any field of h is set.
HRESULT readHeader(IStream* stream, Header& h)
{
    std::uint8_t bytes[kHeaderBytes];
    VM_RETURN_IF_FAILED(readExactly(stream, bytes, kHeaderBytes));
    std::uint32_t version;
    // Copied out rather than read through a cast pointer, because the byte buffer has no alignment
    // guarantee for wider types.
    std::memcpy(&version, bytes + 4, 4);
    if (std::memcmp(bytes, kTag, 4) != 0 || version != kVersion)
        return E_INVALIDARG;
    std::memcpy(&h.partIndex, bytes + 8, 4);
    std::memcpy(&h.pointCount, bytes + 12, 4);
    std::memcpy(&h.min, bytes + 16, 16);
    std::memcpy(&h.max, bytes + 32, 16);
    std::memcpy(&h.origin, bytes + 48, 16);
    std::memcpy(&h.cellSize, bytes + 64, 16);
    return S_OK;
}

HRESULT currentPosition(IStream* stream, std::uint64_t* position) { return stream->Seek(0, STREAM_SEEK_CUR, position); }

HRESULT seekTo(IStream* stream, std::uint64_t position)
{
    // Seek takes a signed offset, so a larger value would turn negative in the cast below.
    if (position > std::uint64_t(INT64_MAX))
        return E_INVALIDARG;
    return stream->Seek(std::int64_t(position), STREAM_SEEK_SET, nullptr);
}

// Large reads and writes in pieces a single call can carry.
HRESULT readPieces(IStream* stream, void* data, std::uint64_t bytes)
{
    auto* at = static_cast<std::uint8_t*>(data);
    while (bytes) {
        // At most 1 GiB per call, which fits the 32-bit count. A request of 2.5 GiB goes out as 1,
        // 1 and 0.5 GiB, and zero bytes makes no call at all.
        const std::uint32_t piece = bytes < (1u << 30) ? std::uint32_t(bytes) : (1u << 30);
        VM_RETURN_IF_FAILED(readExactly(stream, at, piece));
        at += piece;
        bytes -= piece;
    }
    return S_OK;
}

HRESULT writePieces(IStream* stream, const void* data, std::uint64_t bytes)
{
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (bytes) {
        const std::uint32_t piece = bytes < (1u << 30) ? std::uint32_t(bytes) : (1u << 30);
        VM_RETURN_IF_FAILED(writeExactly(stream, at, piece));
        at += piece;
        bytes -= piece;
    }
    return S_OK;
}

// floor(v) as an integer when it is finite and within +-2^62.
bool floorToInt(float v, std::int64_t* out)
{
    const float f = std::floor(v);
    // The negated form also rejects NaN, for which both comparisons are false. The limit lies just
    // below 2^62, so the cast that follows is defined and callers can subtract two results without
    // overflow.
    if (!(f >= -4.6e18f && f <= 4.6e18f))
        return false;
    *out = static_cast<std::int64_t>(f);
    return true;
}

// Size of a cell's data before compression: the records followed by the 4-byte references. The
// counts are widened first so that the products do not wrap at 32 bits.
std::uint64_t cellBytes(const CellRecord& cell)
{
    return std::uint64_t(cell.pointCount) * sizeof(PointRecord) + std::uint64_t(cell.referenceCount) * 4;
}

// --- Reading --------------------------------------------------------------

// The cell table and lists of a block with points, checked against the
// header and the stream: grid counts, running first points, data ranges
// inside the stream (compressed byte counts included, which are read here).
struct GridBody {
    Header header;
    // Cells along x, y and z, computed from the header's box and cell size since the block does
    // not store them.
    std::uint32_t n[3] = {0, 0, 0};
    CountedBuffer<ImageList> lists;
    CountedBuffer<CellRecord> cells;
    // Filled by checkCellData and needed later by CellReader to know how much to load.
    CountedBuffer<std::uint64_t> compressedBytes; // per cell; 0 for raw cells
};

// Checks one cell's data range against the stream size and, for a compressed cell, notes its
// packed byte count. It moves the stream position, so callers must not rely on it afterwards.
HRESULT checkCellData(IStream* stream, std::uint64_t streamBytes, std::uint64_t index, GridBody& body)
{
    const CellRecord& cell = body.cells.data()[index];
    // A cell without points has no data, so its offset is not looked at, but it may not claim
    // references either.
    if (cell.pointCount == 0)
        return cell.referenceCount == 0 ? S_OK : E_INVALIDARG;
    const std::uint64_t offset = cell.dataOffset & ~kCompressedCell;
    const std::uint64_t bytes = cellBytes(cell);
    if (!(cell.dataOffset & kCompressedCell)) {
        // Written as a subtraction after the first test, because offset + bytes could wrap around
        // and pass.
        if (offset > streamBytes || bytes > streamBytes - offset)
            return E_INVALIDARG;
        return S_OK;
    }
    // One read call each for the records and the references.
    if (std::uint64_t(cell.pointCount) * sizeof(PointRecord) > 0xFFFFFFFFull ||
        std::uint64_t(cell.referenceCount) * 4 > 0xFFFFFFFFull)
        return E_INVALIDARG;
    // The 8-byte packed count itself has to fit before it can be read.
    if (offset > streamBytes || streamBytes - offset < 8)
        return E_INVALIDARG;
    std::uint64_t packed = 0;
    VM_RETURN_IF_FAILED(seekTo(stream, offset));
    VM_RETURN_IF_FAILED(readExactly(stream, &packed, 8));
    // The packed bytes must fit behind their count, and the announced size must be reachable by
    // inflating them. With packed = 100 the cell may announce up to 1032 * 101 = 104232 bytes.
    // This bounds the buffers CellReader allocates later.
    if (packed > streamBytes - offset - 8 || bytes > kMaxInflateRatio * (packed + 1))
        return E_INVALIDARG;
    body.compressedBytes.data()[index] = packed;
    return S_OK;
}

// Reads and checks everything but the cell data. A block with no points
// stops after the header (nothing else is read).
HRESULT readGridBody(IStream* stream, GridBody& body, bool* empty)
{
    VM_RETURN_IF_FAILED(readHeader(stream, body.header));
    *empty = body.header.pointCount == 0;
    return S_OK;
}

// Continues where readHeader stopped, so nothing may move the stream between the two. Once it
// succeeds, cell indices, data ranges and the point total can be relied on by CellReader and both
// block readers.
HRESULT readGridTables(IStream* stream, GridBody& body)
{
    const Header& h = body.header;
    VM_RETURN_IF_FAILED(cellGridDimensions(h.min, h.max, h.origin, h.cellSize.x, body.n));
    VM_RETURN_IF_FAILED(readStreamArray(stream, body.lists));
    VM_RETURN_IF_FAILED(readStreamArray(stream, body.cells));
    const std::uint64_t expected = std::uint64_t(body.n[0]) * body.n[1] * body.n[2];
    // The product of three counts of up to 2^31 can wrap in 64 bits. Dividing it back by the first
    // two yields the third only if it did not. The zero test guards the division.
    if (body.cells.size() != expected || body.n[0] == 0 || expected / body.n[0] / body.n[1] != body.n[2])
        return E_INVALIDARG;
    std::uint64_t running = 0;
    for (std::uint64_t i = 0; i < body.cells.size(); ++i) {
        const CellRecord& cell = body.cells.data()[i];
        // Cells must number the points without gaps or overlaps. Cells with 3, 0 and 2 points need
        // first points 0, 3 and 3, and the header must then say 5.
        if (cell.firstPoint != running)
            return E_INVALIDARG;
        running += cell.pointCount;
    }
    if (running != h.pointCount)
        return E_INVALIDARG;
    // Cell data follows the table, cell after cell, never shared: cells that
    // pointed at the same bytes would let a small block claim any number of
    // points.
    std::uint64_t dataEnd = 0;
    // The stream now stands just behind the cell table, the earliest place cell data may start.
    // This has to be taken before checkCellData starts seeking.
    VM_RETURN_IF_FAILED(currentPosition(stream, &dataEnd));
    VM_RETURN_IF_FAILED(body.compressedBytes.reallocateFilled(body.cells.size(), 0));
    const std::uint64_t streamBytes = streamSize(stream);
    for (std::uint64_t i = 0; i < body.cells.size(); ++i) {
        const CellRecord& cell = body.cells.data()[i];
        const std::uint64_t at = cell.dataOffset & ~kCompressedCell;
        // Gaps between cells are accepted, going backwards is not. If one cell's data ends at 500,
        // the next non-empty cell may start at 500 or later.
        if (cell.pointCount && at < dataEnd)
            return E_INVALIDARG;
        // Must run before the end is computed below, which uses the packed byte count this call
        // stores.
        VM_RETURN_IF_FAILED(checkCellData(stream, streamBytes, i, body));
        if (cell.pointCount)
            dataEnd = at + ((cell.dataOffset & kCompressedCell) ? 8 + body.compressedBytes.data()[i] : cellBytes(cell));
    }
    return S_OK;
}

// Reads one cell's records and references and checks them: every point's
// references inside the cell, every reference naming a list.
class CellReader {
public:
    // Expects a body that passed readGridTables, as the counts and offset are used here without
    // checking them against the stream again. Only the first pointCount records and referenceCount
    // references belong to the cell, since the buffers may be longer.
    HRESULT read(IStream* stream, const GridBody& body, std::uint64_t index)
    {
        const CellRecord& cell = body.cells.data()[index];
        const std::uint64_t n = cell.pointCount;
        const std::uint64_t r = cell.referenceCount;
        // The buffers grow to the largest cell met so far and are reused, so reading many cells
        // does not allocate for each one.
        if (records_.size() < n)
            VM_RETURN_IF_FAILED(records_.reallocate(n));
        if (references_.size() < r)
            VM_RETURN_IF_FAILED(references_.reallocate(r));
        VM_RETURN_IF_FAILED(seekTo(stream, cell.dataOffset & ~kCompressedCell));
        if (!(cell.dataOffset & kCompressedCell)) {
            VM_RETURN_IF_FAILED(readPieces(stream, records_.data(), n * sizeof(PointRecord)));
            VM_RETURN_IF_FAILED(readPieces(stream, references_.data(), r * 4));
        } else {
            VM_RETURN_IF_FAILED(readCompressed(stream, body.compressedBytes.data()[index], n, r));
        }
        const std::uint64_t lists = body.lists.size();
        for (std::uint64_t j = 0; j < n; ++j) {
            const PointRecord& p = records_.data()[j];
            // Summed in 64 bits, so a huge offset cannot wrap back into range. Callers index the
            // references with these values without further tests.
            if (std::uint64_t(p.referenceOffset) + p.referenceCount > r)
                return E_INVALIDARG;
        }
        for (std::uint64_t k = 0; k < r; ++k) {
            if (references_.data()[k] >= lists)
                return E_INVALIDARG;
        }
        return S_OK;
    }

    // Valid until the next read, which overwrites or reallocates the buffer.
    const PointRecord* records() const { return records_.data(); }
    const std::uint32_t* references() const { return references_.data(); }

private:
    HRESULT readCompressed(IStream* stream, std::uint64_t packed, std::uint64_t n, std::uint64_t r)
    {
        // Skips the packed byte count, which checkCellData has already read and passed in through
        // the body.
        VM_RETURN_IF_FAILED(stream->Seek(8, STREAM_SEEK_CUR, nullptr));
        if (packedBytes_.size() < packed)
            VM_RETURN_IF_FAILED(packedBytes_.reallocate(packed));
        VM_RETURN_IF_FAILED(readPieces(stream, packedBytes_.data(), packed));
        ReadOnlyMemoryStream source;
        source.setBuffer(packedBytes_.data(), packed);
        Holder<IInflateStream> in;
        VM_RETURN_IF_FAILED(openInflateStream(&source, nullptr, in.put()));
        // The item size is set before the records and again before the references, in the same
        // order as in writeCompressedCell. The two sequences must stay in step.
        VM_RETURN_IF_FAILED(in->SetItemSize(sizeof(PointRecord)));
        if (n)
            VM_RETURN_IF_FAILED(readExactly(in.get(), records_.data(), std::uint32_t(n * sizeof(PointRecord))));
        VM_RETURN_IF_FAILED(in->SetItemSize(4));
        if (r)
            VM_RETURN_IF_FAILED(readExactly(in.get(), references_.data(), std::uint32_t(r * 4)));
        return S_OK;
    }

    CountedBuffer<PointRecord> records_;
    CountedBuffer<std::uint32_t> references_;
    CountedBuffer<std::uint8_t> packedBytes_;
};

void copyHeader(const Header& h, Vector4f& min, Vector4f& max, Vector4f& origin, Vector4f& cellSize)
{
    min = h.min;
    max = h.max;
    origin = h.origin;
    cellSize = h.cellSize;
}

// Covered cell range of a query box on one axis; false when it covers none.
bool coveredRange(float minQ, float maxQ, float min, float max, float c, std::uint32_t n, std::uint32_t* lo,
                  std::uint32_t* hi)
{
    std::int64_t a = 0, b = 0;
    {
        RoundDownScope down;
        // The query is clipped to the block's box first. With min 0, max 10, cell size 2 and a
        // query from 3 to 7, the quotients 1.5 and 3.5 give cells 1 to 3.
        const float from = std::fmax(minQ, min);
        const float to = std::fmin(maxQ, max);
        if (!floorToInt((from - min) / c, &a) || !floorToInt((to - min) / c, &b))
            return false;
    }
    // Clamped while still signed, so a negative index becomes 0 instead of a huge unsigned value.
    // An empty range shows up as a > b.
    a = std::max<std::int64_t>(a, 0);
    b = std::min<std::int64_t>(b, std::int64_t(n) - 1);
    if (a > b)
        return false;
    *lo = std::uint32_t(a);
    *hi = std::uint32_t(b);
    return true;
}

} // namespace

// Counts the cells from the one holding min to the one holding max, on a lattice anchored at
// origin. With origin 0, cell size 2, min 3 and max 9, the result is floor(4.5 + 1) - floor(1.5) =
// 5 - 1 = 4. A max lying exactly on a cell border still gets the cell that starts there.
HRESULT cellGridDimensions(const Vector4f& min, const Vector4f& max, const Vector4f& origin, float cellSize,
                           std::uint32_t (&n)[3])
{
    // The first test is negated so that NaN fails along with zero and negative sizes.
    if (!(cellSize > 0.0f) || !std::isfinite(cellSize))
        return E_INVALIDARG;
    const float lows[3] = {min.x, min.y, min.z};
    const float highs[3] = {max.x, max.y, max.z};
    const float origins[3] = {origin.x, origin.y, origin.z};
    // The quotients are rounded downwards as in coveredRange, so both place a coordinate near a
    // cell border under the same rounding mode.
    RoundDownScope down;
    for (int a = 0; a < 3; ++a) {
        // Rejects an inverted box and NaN bounds. Equal bounds are fine and give one cell.
        if (!(lows[a] <= highs[a]))
            return E_INVALIDARG;
        std::int64_t hi = 0, lo = 0;
        if (!floorToInt((highs[a] - origins[a]) / cellSize + 1.0f, &hi) ||
            !floorToInt((lows[a] - origins[a]) / cellSize, &lo))
            return E_INVALIDARG;
        const std::int64_t count = hi - lo;
        if (count < 1 || count > (std::int64_t(1) << 31))
            return E_INVALIDARG;
        n[a] = std::uint32_t(count);
    }
    return S_OK;
}

namespace {

// The cells must cover the points in order and the image lists stay within
// the pairs; `largest` is the most points of one cell and `pairTotal` the
// pairs of every list.
HRESULT checkCellGridInput(const SampleSetData& data, const CellRecord* cells, std::uint64_t cellCount,
                           std::uint32_t* largest, std::uint64_t* pairTotal)
{
    // The two outputs are accumulated, not assigned, so the caller has to pass them in as zero.
    const std::uint64_t pointCount = data.points.size();
    if (data.radii.size() != pointCount)
        return E_INVALIDARG;
    std::uint64_t running = 0;
    for (std::uint64_t i = 0; i < cellCount; ++i) {
        if (cells[i].firstPoint != running)
            return E_INVALIDARG;
        running += cells[i].pointCount;
        *largest = std::max(*largest, cells[i].pointCount);
    }
    if (running != pointCount)
        return E_INVALIDARG;
    for (std::uint64_t k = 0; k < data.lists.size(); ++k) {
        const ImageList& list = data.lists.data()[k];
        if (std::uint64_t(list.firstPair) + list.pairCount > data.pairs.size())
            return E_INVALIDARG;
        *pairTotal += list.pairCount;
    }
    // References are offset and counted in 32 bits, and each one is a 32-bit list index, so
    // neither total may go beyond that.
    if (*pairTotal > 0xFFFFFFFFull || data.lists.size() > 0xFFFFFFFFull)
        return E_INVALIDARG;
    return S_OK;
}

// Per point: the offset and count of its references, then the references
// themselves (the indices of the image lists that observe it), list by list.
struct PointReferences {
    // The references of point p are references[firstOf[p]] up to, but not including,
    // references[firstOf[p] + countOf[p]].
    CountedBuffer<std::uint32_t> firstOf, countOf, references;

    // Inverts the lists with a counting sort in two passes over the pairs. If list 0 sees points 0
    // and 2 and list 1 sees point 2, the counts are 1, 0, 2, the starts 0, 1, 1 and the references
    // 0, 0, 1.
    HRESULT build(const SampleSetData& data, std::uint64_t pairTotal)
    {
        const std::uint64_t pointCount = data.points.size();
        VM_RETURN_IF_FAILED(firstOf.reallocateFilled(pointCount, 0));
        VM_RETURN_IF_FAILED(countOf.reallocateFilled(pointCount, 0));
        VM_RETURN_IF_FAILED(references.reallocate(pairTotal));
        for (std::uint64_t k = 0; k < data.lists.size(); ++k) {
            const ImageList& list = data.lists.data()[k];
            for (std::uint32_t i = 0; i < list.pairCount; ++i) {
                const std::uint32_t point = data.pairs.data()[list.firstPair + i].pointIndex;
                // Tested in the first pass only; the second pass walks the same pairs and relies
                // on it.
                if (point >= pointCount)
                    return E_INVALIDARG;
                ++countOf.data()[point];
            }
        }
        std::uint32_t sum = 0;
        for (std::uint64_t p = 0; p < pointCount; ++p) {
            firstOf.data()[p] = sum;
            sum += countOf.data()[p];
            // Cleared to serve as the write cursor of the second pass, which counts it back up to
            // the same value.
            countOf.data()[p] = 0;
        }
        for (std::uint64_t k = 0; k < data.lists.size(); ++k) {
            const ImageList& list = data.lists.data()[k];
            for (std::uint32_t i = 0; i < list.pairCount; ++i) {
                const std::uint32_t point = data.pairs.data()[list.firstPair + i].pointIndex;
                // Lists are visited in ascending order, so the references of a point ascend too.
                references.data()[firstOf.data()[point] + countOf.data()[point]++] = std::uint32_t(k);
            }
        }
        return S_OK;
    }

    // Each cell's run of references, its data offset cleared until written.
    void assignToCells(CellRecord* cells, std::uint64_t cellCount) const
    {
        std::uint32_t total = 0;
        for (std::uint64_t i = 0; i < cellCount; ++i) {
            CellRecord& cell = cells[i];
            cell.firstReference = total;
            if (cell.pointCount) {
                const std::uint64_t last = std::uint64_t(cell.firstPoint) + cell.pointCount - 1;
                // Works because points are numbered cell after cell, which makes a cell's
                // references one contiguous run. It ends where its last point's references end. In
                // the example above, cells of 1 and 2 points get 0 + 1 - 0 = 1 and 1 + 2 - 1 = 2
                // references.
                cell.referenceCount = firstOf.data()[last] + countOf.data()[last] - total;
            } else {
                cell.referenceCount = 0;
            }
            total += cell.referenceCount;
            cell.dataOffset = 0;
        }
    }
};

HRESULT writeCellGridHeader(IStream* stream, const SampleSetData& data)
{
    std::uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, kTag, 4);
    const std::uint32_t words[3] = {kVersion, data.partIndex, std::uint32_t(data.points.size())};
    // Version, part index and point count go out together as the 12 bytes from offset 4 to 15.
    std::memcpy(header + 4, words, 12);
    std::memcpy(header + 16, &data.min, 16);
    std::memcpy(header + 32, &data.max, 16);
    std::memcpy(header + 48, &data.origin, 16);
    std::memcpy(header + 64, &data.cellSize, 16);
    return writeExactly(stream, header, kHeaderBytes);
}

// A large cell's records and references deflated through `packed` (made on
// first use), written as their byte count and the packed bytes.
HRESULT writeCompressedCell(IStream* stream, Holder<IStream>& packed, const PointRecord* records,
                            std::uint64_t recordBytes, const std::uint32_t* cellReferences,
                            std::uint64_t referenceBytes)
{
    if (!packed)
        VM_RETURN_IF_FAILED(createPagedMemoryStream(packed.put()));
    // The memory stream is reused from its start and may still hold the tail of a longer earlier
    // cell. The packed length is therefore taken from the write position below, not from the
    // stream's size.
    VM_RETURN_IF_FAILED(packed->Seek(0, STREAM_SEEK_SET, nullptr));
    {
        Holder<ICompressedWriteStream> deflate;
        VM_RETURN_IF_FAILED(createCompressedWriteStream(deflate.put(), packed.get(), nullptr));
        VM_RETURN_IF_FAILED(deflate->SetItemSize(sizeof(PointRecord)));
        VM_RETURN_IF_FAILED(writeExactly(deflate.get(), records, std::uint32_t(recordBytes)));
        VM_RETURN_IF_FAILED(deflate->SetItemSize(4));
        if (referenceBytes)
            VM_RETURN_IF_FAILED(writeExactly(deflate.get(), cellReferences, std::uint32_t(referenceBytes)));
        // Has to come before the position is read, since the deflater may still hold back output
        // until it is finished.
        VM_RETURN_IF_FAILED(deflate->Finish());
    }
    std::uint64_t packedBytes = 0;
    VM_RETURN_IF_FAILED(currentPosition(packed.get(), &packedBytes));
    // The count precedes the packed bytes, so a reader can check and load them without inflating
    // anything.
    VM_RETURN_IF_FAILED(writeExactly(stream, &packedBytes, 8));
    VM_RETURN_IF_FAILED(packed->Seek(0, STREAM_SEEK_SET, nullptr));
    std::uint8_t piece[kCopyPiece];
    for (std::uint64_t left = packedBytes; left;) {
        const std::uint32_t k = left < kCopyPiece ? std::uint32_t(left) : kCopyPiece;
        VM_RETURN_IF_FAILED(readExactly(packed.get(), piece, k));
        VM_RETURN_IF_FAILED(writeExactly(stream, piece, k));
        left -= k;
    }
    return S_OK;
}

// Every non-empty cell's point records and references, raw or deflated by
// size, each cell's data offset set to where they start.
HRESULT writeCellData(IStream* stream, const SampleSetData& data, const PointReferences& refs, CellRecord* cells,
                      std::uint64_t cellCount, std::uint32_t largest)
{
    CountedBuffer<PointRecord> records;
    // Sized for the largest cell and reused for all of them.
    VM_RETURN_IF_FAILED(records.reallocate(largest));
    Holder<IStream> packed;
    for (std::uint64_t i = 0; i < cellCount; ++i) {
        CellRecord& cell = cells[i];
        if (cell.pointCount == 0)
            continue;
        std::uint64_t position = 0;
        VM_RETURN_IF_FAILED(currentPosition(stream, &position));
        // Tested for the start of a cell only, so the last cell's data may run past the limit.
        if (position >= kLargestOffset)
            return kCellGridTooLarge;
        for (std::uint32_t j = 0; j < cell.pointCount; ++j) {
            const std::uint64_t p = std::uint64_t(cell.firstPoint) + j;
            const Vector4f& v = data.points.data()[p];
            // Stored relative to the cell's own run, so that a cell can be read without its
            // neighbours. A point starting at reference 12 in a cell starting at 10 is stored with
            // 2.
            const std::uint32_t firstReference = refs.firstOf.data()[p] - cell.firstReference;
            records.data()[j] = {v.x, v.y, v.z, v.w, data.radii.data()[p], firstReference, refs.countOf.data()[p]};
        }
        const std::uint32_t* cellReferences = refs.references.data() + cell.firstReference;
        const std::uint64_t recordBytes = std::uint64_t(cell.pointCount) * sizeof(PointRecord);
        const std::uint64_t referenceBytes = std::uint64_t(cell.referenceCount) * 4;
        if (cell.pointCount <= kLargestRawCell) {
            cell.dataOffset = std::uint32_t(position);
            VM_RETURN_IF_FAILED(writePieces(stream, records.data(), recordBytes));
            VM_RETURN_IF_FAILED(writePieces(stream, cellReferences, referenceBytes));
            continue;
        }
        // The deflate path passes each part in a single call with a 32-bit count; raw cells are
        // written in pieces and need no such limit.
        if (recordBytes > 0xFFFFFFFFull || referenceBytes > 0xFFFFFFFFull)
            return E_INVALIDARG;
        cell.dataOffset = std::uint32_t(position) | kCompressedCell;
        VM_RETURN_IF_FAILED(
            writeCompressedCell(stream, packed, records.data(), recordBytes, cellReferences, referenceBytes));
    }
    return S_OK;
}

} // namespace

// Besides writing the block, this fills in firstReference, referenceCount and dataOffset of the
// caller's cells. Their firstPoint and pointCount must already be set and cover the points in
// order.
HRESULT writeCellGridBlock(IStream* stream, const SampleSetData& data, CellRecord* cells, std::uint64_t cellCount)
{
    if (!stream || (cellCount && !cells))
        return E_INVALIDARG;
    std::uint32_t largest = 0;
    std::uint64_t pairTotal = 0;
    VM_RETURN_IF_FAILED(checkCellGridInput(data, cells, cellCount, &largest, &pairTotal));
    PointReferences refs;
    VM_RETURN_IF_FAILED(refs.build(data, pairTotal));
    refs.assignToCells(cells, cellCount);

    // The header, the image lists and the cell table, the table written
    // again once the cells' data offsets are known.
    VM_RETURN_IF_FAILED(writeCellGridHeader(stream, data));
    VM_RETURN_IF_FAILED(writeStreamArray(stream, data.lists));
    std::uint64_t tablePosition = 0;
    VM_RETURN_IF_FAILED(currentPosition(stream, &tablePosition));
    VM_RETURN_IF_FAILED(detail::writeCountedArray(stream, cells, cellCount, sizeof(CellRecord)));
    VM_RETURN_IF_FAILED(writeCellData(stream, data, refs, cells, cellCount, largest));
    // The second table has the same size as the first and replaces it in place. The stream is left
    // just behind the table, not at the end of the block, so a caller that appends must seek
    // first.
    VM_RETURN_IF_FAILED(seekTo(stream, tablePosition));
    return detail::writeCountedArray(stream, cells, cellCount, sizeof(CellRecord));
}

// Returns the points of whole cells touched by the query box, so points just outside the box can
// be among them. Having nothing to return is a success with empty arrays, and the header values
// are set even then.
HRESULT queryCellGridBlock(IStream* stream, const Vector4f& minQ, const Vector4f& maxQ, CellGridQueryResult& out)
{
    out.points.free();
    out.references.free();
    out.lists.free();
    if (!stream)
        return E_INVALIDARG;
    GridBody body;
    bool empty = false;
    VM_RETURN_IF_FAILED(readGridBody(stream, body, &empty));
    const Header& h = body.header;
    copyHeader(h, out.min, out.max, out.origin, out.cellSize);
    out.partIndex = h.partIndex;
    // Boxes that only share a face count as apart: a block ending at x = 4 gives nothing for a
    // query starting at 4. Leaving here saves reading the tables.
    const bool apart = h.max.x <= minQ.x || maxQ.x <= h.min.x || h.max.y <= minQ.y || maxQ.y <= h.min.y ||
                       h.max.z <= minQ.z || maxQ.z <= h.min.z;
    if (empty || apart)
        return S_OK;
    VM_RETURN_IF_FAILED(readGridTables(stream, body));

    const float c = h.cellSize.x;
    std::uint32_t lo[3], hi[3];
    if (!coveredRange(minQ.x, maxQ.x, h.min.x, h.max.x, c, body.n[0], &lo[0], &hi[0]) ||
        !coveredRange(minQ.y, maxQ.y, h.min.y, h.max.y, c, body.n[1], &lo[1], &hi[1]) ||
        !coveredRange(minQ.z, maxQ.z, h.min.z, h.max.z, c, body.n[2], &lo[2], &hi[2]))
        return S_OK;
    // Cells are stored with x running fastest, then y, then z. With 4 by 3 cells per layer, cell
    // (1, 2, 1) is 1 + 4 * 2 + 12 * 1 = 21.
    const std::uint64_t nx = body.n[0], nxy = std::uint64_t(body.n[0]) * body.n[1];
    auto forCovered = [&](auto&& f) -> HRESULT {
        for (std::uint64_t z = lo[2]; z <= hi[2]; ++z)
            for (std::uint64_t y = lo[1]; y <= hi[1]; ++y)
                for (std::uint64_t x = lo[0]; x <= hi[0]; ++x)
                    VM_RETURN_IF_FAILED(f(x + nx * y + nxy * z));
        return S_OK;
    };
    // A first pass over the table totals the covered cells so that the outputs are allocated once
    // at their exact size. The second pass visits the same cells in the same order.
    std::uint64_t points = 0, references = 0;
    (void)forCovered([&](std::uint64_t i) {
        points += body.cells.data()[i].pointCount;
        references += body.cells.data()[i].referenceCount;
        return S_OK;
    });
    VM_RETURN_IF_FAILED(out.points.reallocate(points));
    VM_RETURN_IF_FAILED(out.references.reallocate(references));
    CellReader reader;
    std::uint64_t pointAt = 0, referenceAt = 0;
    VM_RETURN_IF_FAILED(forCovered([&](std::uint64_t i) -> HRESULT {
        const CellRecord& cell = body.cells.data()[i];
        if (cell.pointCount == 0)
            return S_OK;
        VM_RETURN_IF_FAILED(reader.read(stream, body, i));
        for (std::uint32_t j = 0; j < cell.pointCount; ++j) {
            const PointRecord& r = reader.records()[j];
            // The cell-relative reference offset is shifted to the output array: with 5 references
            // already copied, an offset of 2 becomes 7. The point's index, by contrast, stays the
            // one it has in the whole block.
            out.points.data()[pointAt++] = {r.x,
                                            r.y,
                                            r.z,
                                            r.scale,
                                            std::uint32_t(referenceAt + r.referenceOffset),
                                            r.referenceCount,
                                            r.radius,
                                            cell.firstPoint + j,
                                            h.partIndex};
        }
        // Skipped for a cell without references, as the buffers may then be unallocated and memcpy
        // needs valid pointers even for zero bytes.
        if (cell.referenceCount != 0)
            std::memcpy(out.references.data() + referenceAt, reader.references(), std::size_t(cell.referenceCount) * 4);
        referenceAt += cell.referenceCount;
        return S_OK;
    }));
    // All lists are handed over, not just those seen by the covered points, because the references
    // are indices into the full array.
    out.lists = std::move(body.lists);
    return S_OK;
}

// Rebuilds the set that writeCellGridBlock stored, with the points in cell order. A list's pairs
// come back in ascending point order, whatever order they were written in.
HRESULT readCellGridBlock(IStream* stream, SampleSetData& out)
{
    out.points.free();
    out.radii.free();
    out.lists.free();
    out.pairs.free();
    if (!stream)
        return E_INVALIDARG;
    GridBody body;
    bool empty = false;
    VM_RETURN_IF_FAILED(readGridBody(stream, body, &empty));
    const Header& h = body.header;
    copyHeader(h, out.min, out.max, out.origin, out.cellSize);
    out.partIndex = h.partIndex;
    if (empty)
        return S_OK;
    VM_RETURN_IF_FAILED(readGridTables(stream, body));

    // Every list's pairs are refilled from the references; the lists must
    // divide exactly the pairs the cells carry.
    const std::uint64_t listCount = body.lists.size();
    // Both sums are compared before the pairs are allocated, so the allocation is bounded by
    // references the cells really hold in the stream.
    std::uint64_t announced = 0, carried = 0;
    for (std::uint64_t k = 0; k < listCount; ++k)
        announced += body.lists.data()[k].pairCount;
    for (std::uint64_t i = 0; i < body.cells.size(); ++i)
        carried += body.cells.data()[i].referenceCount;
    if (announced != carried)
        return E_INVALIDARG;
    for (std::uint64_t k = 0; k < listCount; ++k) {
        const ImageList& list = body.lists.data()[k];
        if (std::uint64_t(list.firstPair) + list.pairCount > announced)
            return E_INVALIDARG;
    }
    CountedBuffer<std::uint32_t> capacity;
    VM_RETURN_IF_FAILED(capacity.reallocate(listCount));
    // The announced count moves to capacity and pairCount starts again at zero, acting as each
    // list's fill position below.
    for (std::uint64_t k = 0; k < listCount; ++k) {
        capacity.data()[k] = body.lists.data()[k].pairCount;
        body.lists.data()[k].pairCount = 0;
    }
    VM_RETURN_IF_FAILED(out.pairs.reallocateFilled(announced, 0));
    VM_RETURN_IF_FAILED(out.points.reallocate(h.pointCount));
    VM_RETURN_IF_FAILED(out.radii.reallocate(h.pointCount));
    CellReader reader;
    std::uint64_t pointAt = 0;
    for (std::uint64_t i = 0; i < body.cells.size(); ++i) {
        const CellRecord& cell = body.cells.data()[i];
        if (cell.pointCount == 0)
            continue;
        VM_RETURN_IF_FAILED(reader.read(stream, body, i));
        for (std::uint32_t j = 0; j < cell.pointCount; ++j, ++pointAt) {
            const PointRecord& r = reader.records()[j];
            out.points.data()[pointAt] = {r.x, r.y, r.z, r.scale};
            out.radii.data()[pointAt] = r.radius;
            for (std::uint32_t q = 0; q < r.referenceCount; ++q) {
                const std::uint32_t k = reader.references()[r.referenceOffset + q];
                ImageList& list = body.lists.data()[k];
                // A further reference would land outside this list's range and could overwrite the
                // pairs of another one.
                if (list.pairCount >= capacity.data()[k])
                    return E_INVALIDARG;
                // The block holds no second value for a pair, so it is set to zero. A list with
                // firstPair 10 and 3 pairs filled so far puts this one at index 13.
                out.pairs.data()[list.firstPair + list.pairCount++] = {std::uint32_t(pointAt), 0.0f};
            }
        }
    }
    out.lists = std::move(body.lists);
    return S_OK;
}

} // namespace vm
