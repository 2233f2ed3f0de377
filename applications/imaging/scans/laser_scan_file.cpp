/*
 * Reads one face of a laser scan from a stream: a preamble and header, an index of point blocks
 * and, from version 6, two texts are taken in at opening, while blocks, records, grid and image
 * are read on demand. Opening fixes the header fields and the index, so the getters need no lock;
 * later reads share one stream position and hold the lock from the seek to the end of the read.
 * Point blocks keep their stored bytes and unpack them when copied. The image is a separate object
 * that keeps the reader alive and decodes on first use.
 */
#include "applications/imaging/scans/laser_scan_file.h"

#include "applications/core/base/owned_critical_section.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/imaging/codecs/bitmap_source_object.h"
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/frames/frame_decoding.h"
#include "applications/imaging/scans/range_bounds.h"
#include "libraries/devodedozovore/include/devodedozovore.h"
#include "platform/little_endian.h"

#include <cstring>

using Orvanta::DevodEdozoVore::CreateImagingFactory;

namespace vm {

namespace {

constexpr std::uint32_t kLaserScanTag = 0x43504254; // "TBPC"
constexpr std::uint32_t kPreambleBytes = 8;
// Both sizes count from the end of the preamble, so the index starts at byte 184 in new files and
// at 176 in old ones.
constexpr std::uint32_t kHeaderBytes = 176; // versions 4 to 7
constexpr std::uint32_t kOldHeaderBytes = 168; // versions 2 and 3
constexpr std::uint32_t kBlockEntryBytes = 16;
constexpr std::uint32_t kPointBytes = sizeof(ScanPoint);
// With 16 bytes per entry this many take 2^63 - 16 bytes, which still fits a signed 64-bit stream
// position.
constexpr std::uint64_t kMaxIndexEntries = (std::uint64_t(1) << 59) - 1;
constexpr std::uint32_t kVersion2AngularStepBits = 0x39A3DB1F;
constexpr std::uint32_t kOldPoseKind = 3;
constexpr float kFixedValue = 0.33f;
// The largest piece one stream call moves.
constexpr std::uint32_t kReadPiece = 1u << 30;

// One entry of the index as the file lays it out. readIndex fills an array of these from the
// stream, so the order and width of the fields are part of the format.
struct BlockEntry {
    std::uint64_t offset;
    std::uint32_t pointCount;
    std::uint32_t packedSize; // 0: stored unpacked
};
static_assert(sizeof(BlockEntry) == kBlockEntryBytes);

float floatFromBits(std::uint32_t bits)
{
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// The pose kinds of versions 4 to 6 were stored in an older code.
std::int32_t mapOldPoseKind(std::int32_t stored)
{
    // Code 0 and unknown codes share the default 3, which is also the kind given to versions 2 and
    // 3.
    switch (stored) {
    case 1:
        return 5;
    case 2:
        return 0;
    case 3:
        return 2;
    default:
        return 3;
    }
}

// An intensity stored as a float from 0 to 1, as a byte; out-of-range and
// NaN values (the float comes from the file) clamp instead of converting
// out of the byte's range.
std::uint8_t intensityByte(float stored)
{
    const double scaled = double(stored) * 255.0;
    // The negated comparison also catches NaN, for which every ordered comparison is false. The
    // final cast truncates: 0.5 gives 127.5 and so 127.
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= 255.0)
        return 255;
    return static_cast<std::uint8_t>(scaled);
}

// offset + size <= limit, without overflow.
bool liesWithin(std::uint64_t offset, std::uint64_t size, std::uint64_t limit)
{
    // The subtraction can't wrap because the offset is tested first. With offset 90, size 20 and
    // limit 100 the test is 20 <= 10 and fails; an empty range at the limit itself passes.
    return offset <= limit && size <= limit - offset;
}

// Fills the whole buffer or fails. Sizes of 1 GiB and more are split because one call takes a
// 32-bit count, and size 0 succeeds without touching the stream.
HRESULT readExactly(IStream* stream, void* buffer, std::uint64_t size)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const std::uint32_t piece = size < kReadPiece ? std::uint32_t(size) : kReadPiece;
        std::uint32_t got = 0;
        VM_RETURN_IF_FAILED(stream->Read(p, piece, &got));
        // A stream may report success and still deliver fewer bytes at its end, so the count has
        // to be checked as well as the result.
        if (got < piece)
            return E_FAIL;
        p += piece;
        size -= piece;
    }
    return S_OK;
}

// Holds one block just as it is stored in the file. The reader fills it through bytes(), and every
// copyPoints call unpacks again into the caller's buffer, so it needs neither the stream nor the
// reader's lock.
class LaserScanPointBlock final : public ComObject<LaserScanPointBlock, ILaserScanPointBlock> {
public:
    HRESULT init(const BlockEntry& entry, std::uint32_t version, float angularStep)
    {
        packed_ = entry.packedSize != 0;
        pointCount_ = entry.pointCount;
        version_ = version;
        angularStep_ = angularStep;
        return bytes_.reallocate(packed_ ? entry.packedSize : std::uint64_t(entry.pointCount) * kPointBytes);
    }
    CountedBuffer<std::uint8_t>& bytes() { return bytes_; }

    std::uint32_t getPointCount() override { return pointCount_; }

    HRESULT copyPoints(std::uint64_t capacity, ScanPoint* buffer, float* angularStep) override
    {
        // The capacity counts points, not bytes. A larger buffer is fine, and only the first
        // pointCount_ points are written.
        if (capacity < pointCount_)
            return E_INVALIDARG;
        if (!buffer || !angularStep)
            return E_POINTER;
        *angularStep = angularStep_;
        if (packed_) {
            const HRESULT hr = unpackShuffled(bytes_.size(), bytes_.data(), kPointBytes, pointCount_, buffer);
            if (FAILED(hr))
                return hr;
        } else {
            std::memcpy(buffer, bytes_.data(), std::uint64_t(pointCount_) * kPointBytes);
        }
        // Versions 2 and 3 keep the intensity as a float in the four attribute bytes. It is copied
        // out before the bytes are overwritten; a stored 0.5 becomes 127, 255, 0, 0.
        if (version_ <= 3) {
            for (std::uint32_t i = 0; i < pointCount_; ++i) {
                std::uint8_t* a = buffer[i].attributes;
                float stored;
                std::memcpy(&stored, a, 4);
                a[0] = intensityByte(stored);
                a[1] = 255;
                a[2] = 0;
                a[3] = 0;
            }
        } else if (version_ == 4) {
            // Version 4 already has bytes here, and only the second one is replaced by 255. Later
            // versions are handed on as stored.
            for (std::uint32_t i = 0; i < pointCount_; ++i)
                buffer[i].attributes[1] = 255;
        }
        return S_OK;
    }

private:
    bool packed_ = false;
    std::uint32_t pointCount_ = 0;
    std::uint32_t version_ = 0;
    float angularStep_ = 0.0f;
    CountedBuffer<std::uint8_t> bytes_;
};

class LaserScanFileReader final : public ComObject<LaserScanFileReader, ILaserScan, IRangeInput> {
public:
    ~LaserScanFileReader() override { deleteOwnedCriticalSection(lock_); }

    HRESULT init(IStream* stream)
    {
        VM_RETURN_IF_FAILED(initOwnedCriticalSection(lock_));
        if (!stream)
            return E_INVALIDARG;
        stream_.retain(stream);
        // The size is needed before anything else, as every later bounds check compares with it.
        // The seek follows because the caller's stream may stand anywhere.
        VM_RETURN_IF_FAILED(streamByteSize(stream, &fileSize_));
        VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));

        std::uint8_t preamble[kPreambleBytes];
        VM_RETURN_IF_FAILED(readExactly(stream, preamble, sizeof preamble));
        if (loadLe32(preamble) != kLaserScanTag)
            return E_INVALIDARG;
        version_ = loadLe32(preamble + 4);
        if (version_ < 2 || version_ > 7)
            return E_INVALIDARG;
        std::uint8_t h[kHeaderBytes];
        // For old files only the first 168 bytes of h are filled, so takeHeader must not read past
        // them in its branch for versions 2 and 3.
        VM_RETURN_IF_FAILED(readExactly(stream, h, version_ >= 4 ? kHeaderBytes : kOldHeaderBytes));
        takeHeader(h);
        VM_RETURN_IF_FAILED(checkHeader());
        // The index is read from the current position, directly behind the header, and the texts
        // follow directly behind the index. No seek may come between these steps.
        VM_RETURN_IF_FAILED(readIndex());
        if (version_ >= 6) {
            VM_RETURN_IF_FAILED(readCountedWideString(stream, firstText_));
            VM_RETURN_IF_FAILED(readCountedWideString(stream, secondText_));
        }
        return S_OK;
    }

    GUID* getKind(GUID* out) override
    {
        if (out)
            *out = kLaserScanKind;
        return out;
    }

    HRESULT getDescriptor(RangeDescriptor* out) override
    {
        // The descriptor is built from the scan identifier without the face index, so faces that
        // share an identifier get the same descriptor.
        if (!out)
            return E_POINTER;
        *out = RangeDescriptor{{1, scanId_.Data1, scanId_.Data2, scanId_.Data3, 0, 0, 0, 0, 0}};
        return S_OK;
    }

    std::uint32_t getScanValue() override { return scanValue_; }

    std::uint32_t getBlockPointCount(std::uint64_t index) override
    {
        // An index past the end answers 0 just like an empty block; getBlockCount tells the two
        // apart.
        return index < index_.size() ? index_.data()[index].pointCount : 0;
    }

    HRESULT readPointBlock(std::uint64_t index, ILaserScanPointBlock** out) override
    {
        if (index >= index_.size())
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const BlockEntry entry = index_.data()[index];
        if (entry.pointCount == 0)
            return E_FAIL;
        const std::uint64_t points = std::uint64_t(entry.pointCount) * kPointBytes;
        const std::uint64_t stored = entry.packedSize ? entry.packedSize : points;
        // The offset and sizes come from the file, so they are checked before memory is taken. The
        // second test refuses a packed size too small to unpack to the claimed number of points.
        if (!liesWithin(entry.offset, stored, fileSize_) || !packedSizeCanHold(points, 1, stored))
            return E_INVALIDARG;
        Holder<ILaserScanPointBlock> block;
        VM_RETURN_IF_FAILED(
            (createObject<ILaserScanPointBlock, LaserScanPointBlock>(block.put(), entry, version_, angularStep_)));
        CountedBuffer<std::uint8_t>& bytes = static_cast<LaserScanPointBlock*>(block.get())->bytes();
        {
            // Seek and read have to stay under one lock, as another thread could move the shared
            // position between them. The block's memory was taken before, outside the lock.
            LockGuard guard(lock_);
            VM_RETURN_IF_FAILED(stream_->Seek(std::int64_t(entry.offset), STREAM_SEEK_SET, nullptr));
            VM_RETURN_IF_FAILED(readExactly(stream_.get(), bytes.data(), bytes.size()));
        }
        *out = block.detach();
        return S_OK;
    }

    std::uint32_t getRecordCount() override { return recordCount_; }

    HRESULT readRecords(std::uint32_t count, void* buffer) override
    {
        // The table is read only as a whole, because a packed one is unpacked in a single step.
        // The buffer has to hold count * kScanRecordBytes bytes.
        if (count != recordCount_)
            return E_INVALIDARG;
        if (count == 0)
            return S_OK;
        if (!buffer)
            return E_POINTER;
        LockGuard guard(lock_);
        VM_RETURN_IF_FAILED(stream_->Seek(std::int64_t(recordOffset_), STREAM_SEEK_SET, nullptr));
        if (recordPackedSize_ == 0)
            return readExactly(stream_.get(), buffer, std::uint64_t(count) * kScanRecordBytes);
        CountedBuffer<std::uint8_t> packed;
        if (FAILED(packed.reallocate(recordPackedSize_)))
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(readExactly(stream_.get(), packed.data(), packed.size()));
        const HRESULT hr = unpackShuffled(packed.size(), packed.data(), kScanRecordBytes, count, buffer);
        return FAILED(hr) ? hr : S_OK;
    }

    std::uint32_t getImageSide() override { return imageSide_; }
    float getFixedValue() override { return kFixedValue; }
    HRESULT openImage(IWICBitmapFrameDecode** out) override;

    HRESULT readPointGrid(IPointGrid** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The grid's own reader bounds its point count by the file.
        if (gridOffset_ >= fileSize_)
            return E_INVALIDARG;
        // The grid reader works directly on the shared stream, so the lock is held until it has
        // finished.
        LockGuard guard(lock_);
        VM_RETURN_IF_FAILED(stream_->Seek(std::int64_t(gridOffset_), STREAM_SEEK_SET, nullptr));
        return readPointGridFromStream(out, stream_.get());
    }

    HRESULT getScanId(GUID* out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = scanId_;
        return S_OK;
    }

    std::int32_t getFaceIndex() override { return faceIndex_; }

    HRESULT getPose(std::int32_t* kind, double* pose) override
    {
        if (!kind || !pose)
            return E_INVALIDARG;
        *kind = poseKind_;
        // Copies twelve doubles, 96 bytes, which the caller's array has to hold.
        std::memcpy(pose, pose_, sizeof pose_);
        return S_OK;
    }

    // The pointers lead to strings owned by the reader, so the caller has to keep the reader while
    // using them. Before version 6 no texts are read and both holders stay as they were created.
    HRESULT getTexts(const char16_t** first, const char16_t** second) override
    {
        if (!first || !second)
            return E_POINTER;
        *first = stringText(firstText_);
        *second = stringText(secondText_);
        return S_OK;
    }

    std::uint32_t getFileVersion() override { return version_; }
    float getAngularStep() override { return angularStep_; }
    std::uint64_t getBlockCount() override { return index_.size(); }

    // The colour image's PNG bytes in a stream of their own.
    HRESULT readImageBytes(Holder<IStream>& out)
    {
        // Opening does not check the image's range, so a bad offset or length shows up here, at
        // the first use that needs pixels.
        if (!liesWithin(imageOffset_, imageLength_, fileSize_))
            return E_INVALIDARG;
        Holder<IStream> memory;
        VM_RETURN_IF_FAILED(createMemoryStream(memory.put(), imageLength_));
        auto* block = static_cast<MemoryStreamBase*>(memory.get());
        {
            LockGuard guard(lock_);
            VM_RETURN_IF_FAILED(stream_->Seek(std::int64_t(imageOffset_), STREAM_SEEK_SET, nullptr));
            // The bytes go straight into the memory stream's own block, which spares a second
            // buffer.
            VM_RETURN_IF_FAILED(readExactly(stream_.get(), block->block().data(), imageLength_));
        }
        out = std::move(memory);
        return S_OK;
    }

private:
    void takeHeader(const std::uint8_t* h)
    {
        std::memcpy(&scanId_, h, sizeof scanId_);
        // The first three parts of the identifier are multi-byte numbers stored little-endian and
        // are loaded again as such. The remaining eight are single bytes, for which the plain copy
        // is enough.
        scanId_.Data1 = loadLe32(h);
        scanId_.Data2 = loadLe16(h + 4);
        scanId_.Data3 = loadLe16(h + 6);
        recordOffset_ = loadLe64(h + 16);
        gridOffset_ = loadLe64(h + 24);
        imageOffset_ = loadLe64(h + 32);
        recordCount_ = loadLe32(h + 40);
        // The pose fills bytes 64 to 159 in every version.
        for (int i = 0; i < 12; ++i) {
            const std::uint64_t bits = loadLe64(h + 64 + 8 * i);
            std::memcpy(&pose_[i], &bits, 8);
        }
        if (version_ >= 4) {
            // The packed size exists only from version 4 on and moves the next four fields up by
            // four bytes; the grid length, for example, is at 48 here and at 44 in old files.
            recordPackedSize_ = loadLe32(h + 44);
            gridLength_ = loadLe32(h + 48);
            imageLength_ = loadLe32(h + 52);
            scanValue_ = loadLe32(h + 56);
            imageSide_ = loadLe32(h + 60);
            faceIndex_ = std::int32_t(loadLe32(h + 160));
            angularStep_ = floatFromBits(loadLe32(h + 164));
            const std::int32_t kind = std::int32_t(loadLe32(h + 168));
            // Version 7 stores the kind in the current code already; mapping it again would change
            // its meaning.
            poseKind_ = version_ == 7 ? kind : mapOldPoseKind(kind);
            return;
        }
        // Old files number the faces of all scans together and derive the
        // face, the identifier and the pose kind from that number.
        recordPackedSize_ = 0;
        gridLength_ = loadLe32(h + 44);
        imageLength_ = loadLe32(h + 48);
        scanValue_ = loadLe32(h + 52);
        imageSide_ = loadLe32(h + 56);
        const std::uint32_t combined = loadLe32(h + 160);
        // Six faces make one scan. A combined number of 20 gives face 2 and adds 3 to Data1, so
        // all faces from 18 to 23 share one identifier.
        faceIndex_ = std::int32_t(combined % 6);
        scanId_.Data1 += combined / 6;
        poseKind_ = kOldPoseKind;
        // Version 2 has no field for the angular step and gets a constant, kept as a bit pattern
        // so that the float is exact.
        angularStep_ = floatFromBits(version_ == 3 ? loadLe32(h + 164) : kVersion2AngularStepBits);
    }

    // Refuses at opening what no later read could satisfy: an image side the
    // decoders would refuse (GetSize answers it without decoding), a record
    // table reaching past the file.
    HRESULT checkHeader() const
    {
        const std::uint64_t pixels = std::uint64_t(imageSide_) * imageSide_;
        // The side is limited before the byte count is compared, which keeps the product by 4 from
        // overflowing for huge sides.
        if (imageSide_ == 0 || imageSide_ > imaging::kMaxImageSide || pixels * 4 > imaging::decodeByteLimit())
            return E_INVALIDARG;
        const std::uint64_t recordBytes = std::uint64_t(recordCount_) * kScanRecordBytes;
        if (recordPackedSize_ == 0)
            return liesWithin(recordOffset_, recordBytes, fileSize_) ? S_OK : E_INVALIDARG;
        // A packed table needs two checks: its stored bytes have to lie in the file, and they have
        // to be enough to unpack to all the records the header claims.
        if (!liesWithin(recordOffset_, recordPackedSize_, fileSize_) ||
            !packedSizeCanHold(recordBytes, 1, recordPackedSize_))
            return E_INVALIDARG;
        return S_OK;
    }

    // Checks the entry count before readStreamArray can allocate for it. The count is read once
    // here, then the stream goes back so that readStreamArray reads it again with the entries.
    HRESULT readIndex()
    {
        std::uint64_t position = 0;
        VM_RETURN_IF_FAILED(stream_->Seek(0, STREAM_SEEK_CUR, &position));
        std::uint8_t countBytes[8];
        VM_RETURN_IF_FAILED(readExactly(stream_.get(), countBytes, sizeof countBytes));
        const std::uint64_t count = loadLe64(countBytes);
        // For a version 7 file of 1000 bytes the position is 184, leaving 808 bytes behind the
        // count and so at most 50 entries. A file that ends early leaves 0.
        const std::uint64_t left = fileSize_ > position + 8 ? fileSize_ - position - 8 : 0;
        // Dividing the remaining bytes avoids the overflow that multiplying an untested count
        // could cause.
        if (count > kMaxIndexEntries || count > left / kBlockEntryBytes)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(stream_->Seek(std::int64_t(position), STREAM_SEEK_SET, nullptr));
        return readStreamArray(stream_.get(), index_);
    }

    CountedBuffer<BlockEntry> index_;
    // Guards the position of stream_. The other members are written only during init and can be
    // read without it.
    OwnedCriticalSection lock_;
    Holder<IStream> stream_;
    std::uint64_t fileSize_ = 0;
    std::uint32_t recordCount_ = 0;
    std::uint32_t recordPackedSize_ = 0;
    std::uint32_t gridLength_ = 0; // not interpreted
    std::uint32_t imageLength_ = 0;
    std::uint32_t version_ = 0;
    std::uint64_t recordOffset_ = 0;
    std::uint64_t gridOffset_ = 0;
    std::uint64_t imageOffset_ = 0;
    GUID scanId_{};
    float angularStep_ = 0.0f;
    std::int32_t poseKind_ = 0;
    std::uint32_t scanValue_ = 0;
    std::uint32_t imageSide_ = 0;
    std::int32_t faceIndex_ = 0;
    StringHolder firstText_;
    StringHolder secondText_;
    double pose_[12] = {};
};

// The colour image as a frame: size and format are known from the header;
// the PNG is read and decoded when pixels (or anything else) are first
// asked for, and a failure is tried again on the next call.
class LaserScanImageSource final : public imaging::BitmapSourceObject<LaserScanImageSource, IWICBitmapFrameDecode> {
public:
    ~LaserScanImageSource() override { deleteOwnedCriticalSection(lock_); }

    HRESULT init(LaserScanFileReader* reader)
    {
        VM_RETURN_IF_FAILED(initOwnedCriticalSection(lock_));
        reader_ = reader;
        // This reference keeps the reader and its stream alive as long as the image. The plain
        // pointer beside it is there for readImageBytes, which is not part of the ILaserScan
        // interface.
        holder_.retain(reader->primary());
        side_ = reader->getImageSide();
        return S_OK;
    }

    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_INVALIDARG;
        *width = side_;
        *height = side_;
        return S_OK;
    }

    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (!format)
            return E_INVALIDARG;
        *format = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }

    HRESULT GetResolution(double* dpiX, double* dpiY) override
    {
        // The resolution is not in the scan's header, so this call decodes the PNG, unlike GetSize
        // and GetPixelFormat.
        Holder<IWICBitmapSource> pixels;
        VM_RETURN_IF_FAILED(decoded(&pixels, nullptr));
        return pixels->GetResolution(dpiX, dpiY);
    }

    HRESULT CopyPalette(IWICPalette* palette) override
    {
        Holder<IWICBitmapSource> pixels;
        VM_RETURN_IF_FAILED(decoded(&pixels, nullptr));
        return pixels->CopyPalette(palette);
    }

    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override
    {
        Holder<IWICBitmapSource> pixels;
        VM_RETURN_IF_FAILED(decoded(&pixels, nullptr));
        return pixels->CopyPixels(rect, stride, bufferSize, buffer);
    }

    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** out) override
    {
        // Metadata, colour contexts and the thumbnail come from the decoder's own frame, as the
        // converted pixels are held only as a plain bitmap source.
        Holder<IWICBitmapFrameDecode> frame;
        VM_RETURN_IF_FAILED(decoded(nullptr, &frame));
        return frame->GetMetadataQueryReader(out);
    }

    HRESULT GetColorContexts(std::uint32_t count, IWICColorContext** contexts, std::uint32_t* actual) override
    {
        Holder<IWICBitmapFrameDecode> frame;
        VM_RETURN_IF_FAILED(decoded(nullptr, &frame));
        return frame->GetColorContexts(count, contexts, actual);
    }

    HRESULT GetThumbnail(IWICBitmapSource** out) override
    {
        Holder<IWICBitmapFrameDecode> frame;
        VM_RETURN_IF_FAILED(decoded(nullptr, &frame));
        return frame->GetThumbnail(out);
    }

private:
    // The decoded pixels in 32bppBGRA and, when the decoder's frame is one,
    // the frame itself.
    HRESULT decoded(Holder<IWICBitmapSource>* pixels, Holder<IWICBitmapFrameDecode>* frame)
    {
        // Held during the whole decoding so that two threads don't both do the work.
        // readImageBytes takes the reader's lock inside this one, and the reader must not call
        // back into the image while holding its own.
        LockGuard guard(lock_);
        if (!pixels_) {
            Holder<IStream> png;
            VM_RETURN_IF_FAILED(reader_->readImageBytes(png));
            // The image helper sits above the scans; its stream decoding is
            // decodeFirstFrame over the factory, taken here directly.
            Holder<IWICImagingFactory> factory;
            VM_RETURN_IF_FAILED(CreateImagingFactory(factory.put()));
            Holder<IWICBitmapSource> decodedFrame;
            VM_RETURN_IF_FAILED(
                decodeFirstFrame(factory.get(), png.get(), &GUID_ContainerFormatPng, decodedFrame.put()));
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            // Callers size their buffers by the header's side, so a PNG of another size is refused
            // before anything is stored.
            VM_RETURN_IF_FAILED(decodedFrame->GetSize(&width, &height));
            // GetSize answered the header's side before decoding.
            if (width != side_ || height != side_)
                return E_INVALIDARG;
            Holder<IWICBitmapSource> bgra;
            VM_RETURN_IF_FAILED(convertToPixelFormat(GUID_WICPixelFormat32bppBGRA, decodedFrame.get(), bgra.put()));
            // A decoder result that is no frame is accepted here: the pixels stay usable, and only
            // calls that need the frame get E_NOTIMPL.
            Holder<IWICBitmapFrameDecode> asFrame;
            (void)decodedFrame.queryTo(asFrame);
            // Both members are set after the last step that can fail. Until then pixels_ is empty,
            // which is what makes the next call try again.
            pixels_ = std::move(bgra);
            frame_ = std::move(asFrame);
        }
        // The caller gets a reference of its own and can go on using the pixels after the lock is
        // released.
        if (pixels)
            *pixels = pixels_;
        if (frame) {
            if (!frame_)
                return E_NOTIMPL;
            *frame = frame_;
        }
        return S_OK;
    }

    LaserScanFileReader* reader_ = nullptr;
    Holder<ILaserScan> holder_;
    std::uint32_t side_ = 0;
    OwnedCriticalSection lock_;
    Holder<IWICBitmapSource> pixels_;
    Holder<IWICBitmapFrameDecode> frame_;
};

// Defined down here because it needs the complete image class. It reads nothing from the file, and
// each call makes a new image with its own decoded copy.
HRESULT LaserScanFileReader::openImage(IWICBitmapFrameDecode** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IWICBitmapFrameDecode, LaserScanImageSource>(out, this);
}

} // namespace

// Clears the output before the other checks, so the caller finds null there when the stream is
// missing.
HRESULT createLaserScanReader(IStream* stream, ILaserScan** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    return createObject<ILaserScan, LaserScanFileReader>(out, stream);
}

HRESULT openLaserScanFile(const char16_t* path, ILaserScan** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path)
        return E_INVALIDARG;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), path, 0));
    // The reader keeps its own reference to the stream, so the local one may end here.
    return createLaserScanReader(stream.get(), out);
}

// Returns only the image. Its frame holds the reader and the reader holds the file stream, so both
// outlive the local scan. A damaged PNG is not noticed here but at the first call that decodes; a
// null path is refused by openLaserScanFile.
HRESULT openLaserScanImage(const char16_t* path, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ILaserScan> scan;
    VM_RETURN_IF_FAILED(openLaserScanFile(path, scan.put()));
    Holder<IWICBitmapFrameDecode> frame;
    VM_RETURN_IF_FAILED(scan->openImage(frame.put()));
    *out = frame.detach();
    return S_OK;
}

} // namespace vm
