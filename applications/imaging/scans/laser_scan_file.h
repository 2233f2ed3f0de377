// LaserScanFileReader: lazy reader of the ".lsp" cube-face files a laser
// scan enters the project as (versions 2 to 7). Opening reads only the
// header, the block index and (versions 6 and 7) the importer's two texts;
// the colour image, the point grid, the point blocks and the record table
// are read on request. Any thread may call a reader: every seek-and-read of
// its file happens under its lock, and the objects it hands out (point
// blocks, grids, the image frame) are independent of further requests; the
// image frame keeps the reader alive.
//
// Every size and offset the file gives is checked against the file before
// it is used: the record table and the index at opening, a block, the image
// and the grid offset when they are read; a packed part may claim at most
// 1032 times its packed size. Violations answer E_INVALIDARG, short reads
// E_FAIL.
//
// Layout (little-endian): "TBPC", u32 version; a 176-byte header (versions
// 4 to 7) or a 168-byte one (2 and 3); then the block index (u64 count,
// 16-byte entries {u64 offset; u32 point count; u32 packed size, 0 =
// unpacked}) and, from version 6, two counted UTF-16 texts. The parts lie
// where the header's offsets point.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/scans/point_grid.h"
#include "applications/imaging/scans/range_input.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// x, y, z in the scanner frame; attribute byte 0 the intensity (0 to 255),
// byte 1 is 255.
struct ScanPoint {
    float x;
    float y;
    float z;
    std::uint8_t attributes[4];
};
static_assert(sizeof(ScanPoint) == 16);

inline constexpr std::uint32_t kScanRecordBytes = 76;

struct ILaserScanPointBlock : IUnknown {
    static constexpr IID IID_ = makeGuid("B38D470A-48ED-4572-8676-89DDCCA9DD6B");
    virtual std::uint32_t getPointCount() = 0;
    // E_INVALIDARG when `capacity` (in points) is below the point count;
    // E_POINTER for a null buffer or step. Old files' intensities come out
    // as bytes like the current ones.
    virtual HRESULT copyPoints(std::uint64_t capacity, ScanPoint* buffer, float* angularStep) = 0;
};

inline constexpr GUID kLaserScanKind = makeGuid("911074C0-0C97-42C6-9F0A-BC60736A4D80");

struct ILaserScan : IUnknown {
    static constexpr IID IID_ = kLaserScanKind;
    virtual GUID* getKind(GUID* out) = 0;
    // {1, identifier part 1, part 2, part 3, five zeros}.
    virtual HRESULT getDescriptor(RangeDescriptor* out) = 0;
    virtual std::uint32_t getScanValue() = 0;
    // 0 for an index beyond the index.
    virtual std::uint32_t getBlockPointCount(std::uint64_t index) = 0;
    // E_INVALIDARG beyond the index, E_FAIL for an empty block.
    virtual HRESULT readPointBlock(std::uint64_t index, ILaserScanPointBlock** out) = 0;
    virtual std::uint32_t getRecordCount() = 0;
    // `count` records of 76 bytes; E_INVALIDARG unless count is the record
    // count.
    virtual HRESULT readRecords(std::uint32_t count, void* buffer) = 0;
    virtual std::uint32_t getImageSide() = 0;
    virtual float getFixedValue() = 0;
    // The colour image as a frame of side x side 32bppBGRA pixels, decoded
    // on first use of its pixels.
    virtual HRESULT openImage(IWICBitmapFrameDecode** out) = 0;
    virtual HRESULT readPointGrid(IPointGrid** out) = 0;
    // E_INVALIDARG for a null out.
    virtual HRESULT getScanId(GUID* out) = 0;
    // Passed on as stored (0 to 5 in a sound file).
    virtual std::int32_t getFaceIndex() = 0;
    // Pose kind and twelve doubles (rotation rows, then position);
    // E_INVALIDARG when either pointer is null.
    virtual HRESULT getPose(std::int32_t* kind, double* pose) = 0;
    // The texts' characters, null where a text is empty; E_POINTER for a
    // null pointer.
    virtual HRESULT getTexts(const char16_t** first, const char16_t** second) = 0;
    virtual std::uint32_t getFileVersion() = 0;
    virtual float getAngularStep() = 0;
    // Entries of the block index.
    virtual std::uint64_t getBlockCount() = 0;
};

// Opens the file for reading and reads its header.
HRESULT openLaserScanFile(const char16_t* path, ILaserScan** out);
// The same over a stream positioned anywhere; offsets are file offsets
// (from the stream's start). The reader keeps one reference.
HRESULT createLaserScanReader(IStream* stream, ILaserScan** out);

// The colour image of the laser-scan file at `path`, as
// ImagingHelper::openImageFrame opens ".lsp" files.
HRESULT openLaserScanImage(const char16_t* path, IWICBitmapSource** out);

} // namespace vm
