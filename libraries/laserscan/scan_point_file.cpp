/*
 * Writes one cube face as a scan point file. The body goes out front to back: header, cell table,
 * two texts, image, depth grid, features, then the points of each cell. Offsets and packed sizes
 * are known only after the blocks are written, so the header and table first go out as
 * placeholders and are written again at the end. This needs a stream that can seek.
 * writeScanPointFile wraps the body in a temporary file that takes the final name only on success.
 */
#include "libraries/laserscan/scan_point_file.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/scans/point_grid.h"
#include "platform/file_system.h"
#include "platform/little_endian.h"

#include <bit>
#include <cfenv>
#include <cstring>
#include <new>
#include <string>

namespace vm::laserscan {

namespace {

constexpr std::uint32_t kMagic = 0x43504254; // "TBPC"

// IStream::Write takes a 32-bit count, so large blocks go out in pieces of at most 1 GiB; 2.5 GiB
// takes three writes. A short write counts as a failure, and a size of zero writes nothing.
HRESULT writeAll(IStream* stream, const void* data, std::uint64_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 1u << 30));
        std::uint32_t written = 0;
        VM_RETURN_IF_FAILED(stream->Write(bytes, chunk, &written));
        if (written != chunk)
            return E_FAIL;
        bytes += chunk;
        size -= chunk;
    }
    return S_OK;
}

HRESULT position(IStream* stream, std::uint64_t* out) { return stream->Seek(0, STREAM_SEEK_CUR, out); }

// The length prefix counts UTF-16 units, not bytes: "ab" takes 4 + 4 bytes with a prefix of 2. A
// null text is written like an empty one, as a zero length.
HRESULT writeText(IStream* stream, const char16_t* text)
{
    const std::u16string_view view = text ? std::u16string_view(text) : std::u16string_view();
    std::vector<std::uint8_t> bytes(4 + 2 * view.size());
    storeLe32(bytes.data(), static_cast<std::uint32_t>(view.size()));
    for (std::size_t i = 0; i < view.size(); ++i)
        storeLe16(bytes.data() + 4 + 2 * i, view[i]);
    return writeAll(stream, bytes.data(), bytes.size());
}

void storeF32(std::uint8_t* p, float v) { storeLe32(p, std::bit_cast<std::uint32_t>(v)); }
void storeF64(std::uint8_t* p, double v) { storeLe64(p, std::bit_cast<std::uint64_t>(v)); }

// Starts zeroed, so the last four of its 184 bytes, which makeHeader does not set, are written as
// zero.
struct Header {
    std::uint8_t bytes[kScanPointHeaderBytes] = {};
};

// Called twice by writeBody, first with zero offsets and sizes to hold the place, then with the
// measured ones. The fields are stored one by one at fixed offsets, so struct padding and host
// byte order do not reach the file.
Header makeHeader(const ScanFace& face, const ScanFileContext& context, std::uint64_t featuresAt, std::uint64_t gridAt,
                  std::uint64_t imageAt, std::uint32_t featuresPacked, std::uint32_t gridBytes,
                  std::uint32_t imageBytes)
{
    Header header;
    std::uint8_t* h = header.bytes;
    storeLe32(h, kMagic);
    storeLe32(h + 4, kScanPointFileVersion);
    storeLe32(h + 8, context.scanId.Data1);
    storeLe16(h + 12, context.scanId.Data2);
    storeLe16(h + 14, context.scanId.Data3);
    std::memcpy(h + 16, context.scanId.Data4, 8);
    storeLe64(h + 24, featuresAt);
    storeLe64(h + 32, gridAt);
    storeLe64(h + 40, imageAt);
    storeLe32(h + 48, static_cast<std::uint32_t>(face.features.size()));
    storeLe32(h + 52, featuresPacked);
    storeLe32(h + 56, gridBytes);
    storeLe32(h + 60, imageBytes);
    storeLe32(h + 64, face.pointCount);
    storeLe32(h + 68, face.size);
    for (int i = 0; i < 9; ++i)
        storeF64(h + 72 + 8 * i, face.rotation[i]);
    for (int i = 0; i < 3; ++i)
        storeF64(h + 144 + 8 * i, context.translation[i]);
    storeLe32(h + 168, face.faceIndex);
    storeF32(h + 172, face.radiansPerPixel);
    storeLe32(h + 176, static_cast<std::uint32_t>(context.flags));
    return header;
}

// (K·F)⁻¹ = Fᵀ·K⁻¹, extended by (0, 0, 0, 1), in a matrix whose storage
// order is the file's column-by-column order.
Matrix4f inverseKf(const ScanFace& face)
{
    // K scales by half the face size and shifts the centre to the middle. For a size of 512, s is
    // 256, and the inverse takes pixel 0 to -1, pixel 256 to 0 and pixel 512 to 1.
    const double s = face.size / 2.0;
    const double kInverse[9] = {1 / s, 0, -1, 0, 1 / s, -1, 0, 0, 1};
    double inverse[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            // Indexing the rotation as k * 3 + r reads it transposed, which is its inverse only
            // while the rotation is orthonormal.
            for (int k = 0; k < 3; ++k)
                sum += face.rotation[k * 3 + r] * kInverse[k * 3 + c];
            inverse[r][c] = sum;
        }
    }
    // The translation part stays zero; writeGrid passes the scanner position separately as the
    // grid's origin.
    Matrix4f m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m.m[c * 4 + r] = static_cast<float>(inverse[r][c]);
    }
    m.m[15] = 1.0f;
    return m;
}

HRESULT writeImage(IStream* stream, const ScanFace& face)
{
    ImagingHelper helper;
    // The row stride is four bytes per pixel, so the colours must be tightly packed 32-bit values,
    // one for each of size × size pixels.
    return helper.writeBitmapToStream(stream, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, face.size,
                                      face.size, face.size * 4, face.colour.data());
}

HRESULT writeGrid(IStream* stream, const ScanFace& face, const ScanFileContext& context, const NoiseModel& noise)
{
    std::vector<GridPoint> cells(face.cells.size());
    float deepest = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const ScanFaceCell& cell = face.cells[i];
        // The count travels as raw bits in a float slot. It has to be read back as an integer, not
        // as a float value.
        cells[i] = {cell.minDepth, cell.maxDepth, std::bit_cast<float>(cell.count)};
        deepest = std::max(deepest, cell.maxDepth);
    }
    PointGridDescription d{};
    d.matrix = inverseKf(face);
    d.origin = {context.translation[0], context.translation[1], context.translation[2]};
    d.sourceIndex = -1;
    d.sourceGroup = -1;
    d.parameterA = noise.quality();
    d.parameterB = 1.0f;
    d.cellWidth = face.cellSize;
    d.cellHeight = face.cellSize;
    d.width = face.cellsPerSide;
    d.height = face.cellsPerSide;
    d.descriptor.values[0] = 1;
    d.points = cells.data();
    (void)deepest; // the grid takes the largest second component itself
    Holder<IPointGrid> grid;
    VM_RETURN_IF_FAILED(createPointGrid(grid.put(), d));
    return grid->writePointGrid(stream);
}

HRESULT writeBody(IStream* stream, const ScanFace& face, const std::vector<ScanPoint>& points,
                  const ScanFileContext& context, const NoiseModel& noise)
{
    const std::uint64_t cellCount = face.cells.size();
    // Eight bytes for the cell count, then 16 per cell: offset (8), point count (4) and packed
    // size (4). The zero fill matters, because the packed size is set only for compressed cells
    // and stays 0 for raw ones.
    std::vector<std::uint8_t> table(8 + 16 * cellCount, 0);
    storeLe64(table.data(), cellCount);
    Header header = makeHeader(face, context, 0, 0, 0, 0, 0, 0);
    VM_RETURN_IF_FAILED(writeAll(stream, header.bytes, sizeof header.bytes));
    VM_RETURN_IF_FAILED(writeAll(stream, table.data(), table.size()));
    VM_RETURN_IF_FAILED(writeText(stream, context.coordinateSystemType));
    VM_RETURN_IF_FAILED(writeText(stream, context.coordinateSystemDefinition));

    std::uint64_t imageAt = 0;
    std::uint64_t gridAt = 0;
    std::uint64_t featuresAt = 0;
    std::uint64_t end = 0;
    // The image and grid sizes are later taken as differences of these positions, so nothing else
    // may be written between the blocks.
    VM_RETURN_IF_FAILED(position(stream, &imageAt));
    VM_RETURN_IF_FAILED(writeImage(stream, face));
    VM_RETURN_IF_FAILED(position(stream, &gridAt));
    VM_RETURN_IF_FAILED(writeGrid(stream, face, context, noise));
    VM_RETURN_IF_FAILED(position(stream, &featuresAt));
    std::uint64_t featuresPacked = 0;
    // Up to 32 features go out raw and leave featuresPacked at 0; from 33 on they are compressed
    // and their packed size goes into the header.
    if (face.features.size() <= kRawFeatureLimit) {
        VM_RETURN_IF_FAILED(writeAll(stream, face.features.data(), face.features.size() * sizeof(ScanFaceFeature)));
    } else {
        VM_RETURN_IF_FAILED(writeCompressedBlock(stream, face.features.data(), sizeof(ScanFaceFeature),
                                                 face.features.size(), &featuresPacked));
    }

    // Set only now, so the image, grid and features above are written under the caller's rounding
    // mode.
    const RoundingModeScope rounding(FE_DOWNWARD);
    std::vector<std::uint8_t> cellPoints;
    for (std::uint64_t c = 0; c < cellCount; ++c) {
        const ScanFaceCell& cell = face.cells[c];
        std::uint64_t at = 0;
        VM_RETURN_IF_FAILED(position(stream, &at));
        std::uint8_t* entry = table.data() + 8 + 16 * c;
        // An empty cell also gets the current position, with a count of 0, and so shares its
        // offset with the next cell.
        storeLe64(entry, at);
        storeLe32(entry + 8, cell.count);
        if (cell.count == 0)
            continue;
        cellPoints.resize(std::size_t{cell.count} * 16);
        std::uint32_t j = cell.head;
        // Follows the cell's chain from head through link for exactly count steps. The count ends
        // the walk, not a marker in the last link, and each index is checked before use.
        for (std::uint32_t n = 0; n < cell.count; ++n) {
            if (j >= points.size())
                return E_INVALIDARG; // a broken chain
            const ScanPoint& p = points[j];
            const NoiseEvaluation e = noise.evaluate(p.z, p.intensity);
            std::uint8_t* q = cellPoints.data() + std::size_t{n} * 16;
            storeF32(q, p.x);
            storeF32(q + 4, p.y);
            storeF32(q + 8, p.z);
            q[12] = p.intensity;
            q[13] = e.quality;
            storeLe16(q + 14, e.noise);
            j = p.link;
        }
        // 100 points go out raw as 1600 bytes; 128 points, or 2048 bytes, are compressed and their
        // packed size is entered in the table.
        if (cell.count < kPackedCellPoints) {
            VM_RETURN_IF_FAILED(writeAll(stream, cellPoints.data(), cellPoints.size()));
        } else {
            std::uint64_t packed = 0;
            VM_RETURN_IF_FAILED(writeCompressedBlock(stream, cellPoints.data(), 16, cell.count, &packed));
            if (packed > 0xFFFFFFFFu)
                return E_FAIL;
            storeLe32(entry + 12, static_cast<std::uint32_t>(packed));
        }
    }
    VM_RETURN_IF_FAILED(position(stream, &end));
    // These sizes have 32-bit header fields, so larger ones fail here and are not cut off by the
    // casts below.
    if (featuresAt - gridAt > 0xFFFFFFFFu || gridAt - imageAt > 0xFFFFFFFFu || featuresPacked > 0xFFFFFFFFu)
        return E_FAIL;
    header = makeHeader(face, context, featuresAt, gridAt, imageAt, static_cast<std::uint32_t>(featuresPacked),
                        static_cast<std::uint32_t>(featuresAt - gridAt), static_cast<std::uint32_t>(gridAt - imageAt));
    // The table directly follows the header and neither has changed size, so one seek and two
    // writes replace both placeholders exactly.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    VM_RETURN_IF_FAILED(writeAll(stream, header.bytes, sizeof header.bytes));
    return writeAll(stream, table.data(), table.size());
}

} // namespace

HRESULT writeScanPointFile(const ScanFace& face, const std::vector<ScanPoint>& points, const char16_t* path,
                           const ScanFileContext& context, const NoiseModel& noise)
{
    if (!path || face.size == 0 || face.colour.size() != std::size_t{face.size} * face.size)
        return E_INVALIDARG;
    // Keeps the table, 8 + 16 bytes per cell, within 32 bits, which allows 268,435,455 cells.
    if (face.cells.size() > (0xFFFFFFFFull - 8) / 16)
        return E_INVALIDARG;
    const std::u16string temporary = std::u16string(path) + u".part";
    HRESULT hr = S_OK;
    hr = answerOutOfMemory([&] {
        // The stream holder lives inside the lambda, so its reference is dropped before the file
        // is moved or removed.
        Holder<IStream> stream;
        hr = createFileStream(stream.put(), temporary.c_str(), kFileStreamWrite | kFileStreamCreate);
        if (SUCCEEDED(hr))
            hr = writeBody(stream.get(), face, points, context, noise);
        return hr;
    });
    if (SUCCEEDED(hr))
        hr = moveFileWriteThrough(temporary.c_str(), path);
    // Also reached when the move itself fails. The result of the removal is ignored, so the caller
    // gets the first error.
    if (FAILED(hr))
        (void)removeFile(temporary.c_str());
    return hr;
}

} // namespace vm::laserscan
