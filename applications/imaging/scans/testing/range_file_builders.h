// Test support: byte-exact builders of ".lsp" face files and the helpers
// around them (packing with the system's encoder, streams over bytes), for
// tests and fuzz seeds. PNG bytes for a face's image come from
// image/testing/png_bytes.h, as encoding needs the image helper above the
// scans.
#pragma once

#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "applications/imaging/scans/point_grid.h"
#include "platform/little_endian.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vm::testing {

using Bytes = std::vector<std::uint8_t>;

// Rewinds first, so the result covers the whole stream wherever its position was; a stream that
// cannot seek gives an empty result. The position is left where reading stopped.
inline Bytes streamBytes(IStream* stream)
{
    Bytes out;
    if (FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr)))
        return out;
    std::uint8_t piece[65536];
    for (;;) {
        std::uint32_t got = 0;
        // A failed read ends the loop just as the end of the stream does, so the result is then
        // whatever was gathered before it.
        if (FAILED(stream->Read(piece, sizeof piece, &got)) || got == 0)
            return out;
        // Only the bytes reported are appended, since a read may return fewer than asked for.
        out.insert(out.end(), piece, piece + got);
    }
}

// A stream of its own over a copy of `bytes`, at position 0.
inline Holder<IStream> streamOver(const Bytes& bytes)
{
    Holder<IStream> stream;
    if (FAILED(createMemoryStream64(stream.put(), bytes.size())))
        return {};
    // Copying straight into the stream's block, not through Write, leaves the position at 0. The
    // test avoids memcpy with the null pointer an empty vector may give.
    if (!bytes.empty())
        std::memcpy(static_cast<MemoryStreamBase*>(stream.get())->block().data(), bytes.data(), bytes.size());
    return stream;
}

// count records of `elementSize` bytes packed by the system's encoder.
inline Bytes packRecords(const void* data, std::uint32_t elementSize, std::uint64_t count)
{
    // The encoder writes into a paged sink because the packed size is unknown beforehand; the
    // result is then read back in one piece. Any failure gives an empty vector.
    Holder<IByteSink> sink;
    Holder<IDeflateEncoder> encoder;
    Bytes out;
    if (FAILED(createPagedByteSink(sink.put())) || FAILED(createDeflateEncoder(encoder.put())) ||
        FAILED(encoder->EncodeItems(elementSize, count, data, sink.get())))
        return out;
    out.resize(sink->GetSize());
    // Clearing on failure keeps the zeros from resize from passing as packed data.
    if (!out.empty() && FAILED(sink->ReadAt(0, std::uint32_t(out.size()), out.data())))
        out.clear();
    return out;
}

// BGRA pixels whose bytes tell where they are.
inline Bytes bgraPattern(std::uint32_t width, std::uint32_t height)
{
    Bytes p(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // In a picture 10 wide, pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92 and holds
            // 40, 16, 5, 203.
            std::uint8_t* q = &p[(std::size_t(y) * width + x) * 4];
            // The first three bytes wrap modulo 256: x = 20 gives 261, stored as 5. The fourth
            // stays within 200 to 249, so it is never 0.
            q[0] = std::uint8_t(x * 13 + 1);
            q[1] = std::uint8_t(y * 7 + 2);
            q[2] = std::uint8_t(x + y);
            q[3] = std::uint8_t(200 + x % 50);
        }
    return p;
}

// Goes through the real grid object and its writer, so the bytes follow whatever form that writer
// produces. Empty on failure.
inline Bytes pointGridBytes(std::uint32_t width, std::uint32_t height, float cell = 0.5f)
{
    std::vector<GridPoint> points(std::size_t(width) * height);
    // Point 9 becomes (9, 0, 3.5): the second value cycles through -2 to 4, the first tells the
    // index.
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = {float(i), float(i % 7) - 2.0f, 3.5f};
    PointGridDescription d{};
    d.matrix = Matrix4f::identity();
    d.origin = {1000.25, -20.5, 3.0};
    d.sourceIndex = -1;
    d.sourceGroup = 4;
    d.cellWidth = cell;
    d.cellHeight = cell;
    d.width = width;
    d.height = height;
    // The vector is declared before the grid and so outlives it.
    d.points = points.data();
    Holder<IPointGrid> grid;
    Holder<IStream> stream;
    if (FAILED(createPointGrid(grid.put(), d)) || FAILED(createPagedMemoryStream(stream.put())) ||
        FAILED(grid->writePointGrid(stream.get())))
        return {};
    return streamBytes(stream.get());
}

// The flag is set per block, so one file can mix packed and raw blocks.
struct ScanBlockSpec {
    std::vector<ScanPoint> points;
    bool packed = false;
};

// One face file as the writer lays it out: preamble, header, block index,
// texts (versions 6 and 7), colour image, point grid, record table, point
// blocks. `faceOrCombined` is the face index (versions 4 to 7) or the
// combined number (2 and 3).
struct LaserScanFileSpec {
    std::uint32_t version = 7;
    GUID id = makeGuid("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    std::uint32_t scanValue = 0x1234;
    std::uint32_t imageSide = 16;
    std::uint32_t faceOrCombined = 4;
    float angularStep = 0.00125f;
    std::int32_t poseKind = 1;
    // All twelve values are exact in binary, so a reader's result can be compared for equality.
    double pose[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 10.5, -3.25, 1e6 + 0.125};
    Bytes records; // a multiple of 76 bytes
    bool packRecords = false;
    std::vector<ScanBlockSpec> blocks;
    std::u16string firstText;
    std::u16string secondText;
    Bytes image;
    Bytes grid;
};

// Reserves header and block index as zeros, appends the body while noting where each part starts,
// and fills in the header last, when offsets and sizes are known. Fields never stored stay zero,
// such as the last four bytes of the 176-byte header.
inline Bytes buildLaserScanFile(const LaserScanFileSpec& s)
{
    const bool current = s.version >= 4;
    const std::size_t headerBytes = current ? 176 : 168;
    Bytes f(8 + headerBytes, 0);
    storeLe32(f.data(), 0x43504254);
    storeLe32(f.data() + 4, s.version);
    const std::size_t indexAt = f.size();
    // An 8-byte block count, then 16 bytes per block: two blocks take 40 bytes, from 184 to 224 in
    // versions 4 to 7.
    f.resize(f.size() + 8 + 16 * s.blocks.size(), 0);
    storeLe64(f.data() + indexAt, s.blocks.size());
    // The length counts UTF-16 units and no terminator follows: a text of two units takes 4 + 4 =
    // 8 bytes, an empty one 4.
    auto appendText = [&](const std::u16string& text) {
        const std::size_t at = f.size();
        f.resize(at + 4 + 2 * text.size());
        storeLe32(f.data() + at, std::uint32_t(text.size()));
        for (std::size_t i = 0; i < text.size(); ++i)
            storeLe16(f.data() + at + 4 + 2 * i, text[i]);
    };
    if (s.version >= 6) {
        appendText(s.firstText);
        appendText(s.secondText);
    }
    // Taken before the append, and also when the part is empty; image and grid may then share an
    // offset, and their length fields tell them apart.
    const std::uint64_t imageAt = f.size();
    f.insert(f.end(), s.image.begin(), s.image.end());
    const std::uint64_t gridAt = f.size();
    f.insert(f.end(), s.grid.begin(), s.grid.end());
    const std::uint64_t recordsAt = f.size();
    const std::uint32_t recordCount = std::uint32_t(s.records.size() / kScanRecordBytes);
    std::uint32_t recordPacked = 0;
    // The older header has no field for a packed size, so versions 2 and 3 store the records raw
    // even when packing is asked for. A packed size of 0 marks raw records.
    if (s.packRecords && current) {
        const Bytes packed = packRecords(s.records.data(), kScanRecordBytes, recordCount);
        recordPacked = std::uint32_t(packed.size());
        f.insert(f.end(), packed.begin(), packed.end());
    } else {
        f.insert(f.end(), s.records.begin(), s.records.end());
    }
    for (std::size_t b = 0; b < s.blocks.size(); ++b) {
        const ScanBlockSpec& block = s.blocks[b];
        // Points into the growing vector, so it is valid only until the next insert. All three
        // index fields are therefore stored before the block's bytes are appended, and the pointer
        // is computed anew for each block.
        std::uint8_t* entry = f.data() + indexAt + 8 + 16 * b;
        storeLe64(entry, f.size());
        storeLe32(entry + 8, std::uint32_t(block.points.size()));
        const auto* raw = reinterpret_cast<const std::uint8_t*>(block.points.data());
        if (block.packed) {
            const Bytes packed = packRecords(raw, sizeof(ScanPoint), block.points.size());
            storeLe32(entry + 12, std::uint32_t(packed.size()));
            f.insert(f.end(), packed.begin(), packed.end());
        } else {
            storeLe32(entry + 12, 0);
            f.insert(f.end(), raw, raw + block.points.size() * sizeof(ScanPoint));
        }
    }
    // Taken only after the last append, as growth can move the buffer.
    std::uint8_t* h = f.data() + 8;
    // The copy places the eight trailing bytes, which have no byte order; the three integer fields
    // are then rewritten as little-endian whatever the host's order.
    std::memcpy(h, &s.id, 16);
    storeLe32(h, s.id.Data1);
    storeLe16(h + 4, s.id.Data2);
    storeLe16(h + 6, s.id.Data3);
    storeLe64(h + 16, recordsAt);
    storeLe64(h + 24, gridAt);
    storeLe64(h + 32, imageAt);
    storeLe32(h + 40, recordCount);
    // Twelve doubles fill header bytes 64 to 159, right up to the face field at 160.
    for (int i = 0; i < 12; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &s.pose[i], 8);
        storeLe64(h + 64 + 8 * i, bits);
    }
    std::uint32_t stepBits;
    std::memcpy(&stepBits, &s.angularStep, 4);
    if (current) {
        storeLe32(h + 44, recordPacked);
        storeLe32(h + 48, std::uint32_t(s.grid.size()));
        storeLe32(h + 52, std::uint32_t(s.image.size()));
        storeLe32(h + 56, s.scanValue);
        storeLe32(h + 60, s.imageSide);
        storeLe32(h + 160, s.faceOrCombined);
        storeLe32(h + 164, stepBits);
        storeLe32(h + 168, std::uint32_t(s.poseKind));
    } else {
        // Without the packed record size the next four fields sit four bytes lower than in the
        // newer layout: the grid length is at 44, not 48. The pose kind has no place here and is
        // not written.
        storeLe32(h + 44, std::uint32_t(s.grid.size()));
        storeLe32(h + 48, std::uint32_t(s.image.size()));
        storeLe32(h + 52, s.scanValue);
        storeLe32(h + 56, s.imageSide);
        storeLe32(h + 160, s.faceOrCombined);
        storeLe32(h + 164, stepBits);
    }
    return f;
}

// Offsets of header fields in a built file (after the preamble).
inline constexpr std::size_t kLspRecordOffsetAt = 8 + 16;
// The record, grid and image offsets and the record count lie at the same places in both header
// layouts.
inline constexpr std::size_t kLspGridOffsetAt = 8 + 24;
inline constexpr std::size_t kLspImageOffsetAt = 8 + 32;
inline constexpr std::size_t kLspRecordCountAt = 8 + 40;
// From here on the positions hold for versions 4 to 7 only; in versions 2 and 3 this one is the
// grid length.
inline constexpr std::size_t kLspRecordPackedAt = 8 + 44;
inline constexpr std::size_t kLspImageLengthAt = 8 + 52;
inline constexpr std::size_t kLspImageSideAt = 8 + 60;
// Byte 184 holds the block count; the first block's entry follows at 192.
inline constexpr std::size_t kLspIndexAt = 8 + 176;

} // namespace vm::testing
