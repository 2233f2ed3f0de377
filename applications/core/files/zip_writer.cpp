/*
 * Writes a ZIP archive front to back into a stream, without seeking. The archive writer puts out a
 * local header and hands the caller an entry stream; data written there passes through a CRC
 * stream into a deflate stream and on to the output. Since CRC and sizes are unknown when the
 * header goes out, they follow the data in a descriptor, and the entry reports them back for the
 * central directory. One entry can be open at a time, and closing the archive finishes that entry,
 * then writes the directory and the end records. Releasing an entry or the archive does the same
 * work, but its errors are lost.
 */
#include "applications/core/files/zip_writer.h"

#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/paged_arena.h"
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/own_stream.h"
#include "platform/file_status.h"
#include "platform/wide_text.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace vm {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint16_t kVersionNeeded = 45;
constexpr std::uint16_t kVersionMadeBy = 0x003D;
// Tells readers that the CRC and sizes come after the data, which is why the local header carries
// zeros for them.
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMethodDeflate = 8;
// Counts UTF-8 bytes, not characters: 130 two-byte letters make 260 and are refused.
constexpr std::uint32_t kNameBytesMax = 259; // a 260-byte buffer with its terminator
// Four bytes of head and two 8-byte sizes.
constexpr std::uint16_t kLocalExtraLength = 20;
constexpr std::uint64_t k32BitLimit = 0xFFFFFFFFull;

constexpr IID kCrc32StreamIid = makeGuid("ACE79518-03C1-4EBC-862A-A19B54224457");

// Little-endian fields into a record under construction.
class RecordBytes {
public:
    // There is no bounds check; the caller's buffer has to hold every field that is appended.
    explicit RecordBytes(std::uint8_t* at) : at_(at) {}
    RecordBytes& u16(std::uint16_t v)
    {
        at_[n_++] = std::uint8_t(v);
        at_[n_++] = std::uint8_t(v >> 8);
        return *this;
    }
    // The low half goes first, so 0x04034B50 is stored as 50 4B 03 04 on any processor.
    RecordBytes& u32(std::uint32_t v) { return u16(std::uint16_t(v)).u16(std::uint16_t(v >> 16)); }
    RecordBytes& u64(std::uint64_t v) { return u32(std::uint32_t(v)).u32(std::uint32_t(v >> 32)); }
    std::uint32_t size() const { return n_; }

private:
    std::uint8_t* at_;
    std::uint32_t n_ = 0;
};

// A short write counts as a failure, because each later offset assumes that the whole piece went
// out. The stream therefore has to report its count.
HRESULT writeAll(IStream* stream, const void* data, std::uint32_t size)
{
    if (size == 0)
        return S_OK;
    std::uint32_t written = 0;
    const HRESULT hr = stream->Write(data, size, &written);
    if (FAILED(hr))
        return hr;
    return written == size ? S_OK : E_FAIL;
}

// What the central directory needs to know about an entry. CRC and sizes stay zero until the entry
// is finished; name points into the writer's arena, has no terminator and is nameLength bytes
// long.
struct ZipRecord {
    std::uint16_t versionNeeded;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t crc;
    std::uint64_t compressedSize;
    std::uint64_t uncompressedSize;
    std::uint16_t nameLength;
    std::uint16_t extraLength;
    std::uint64_t localHeaderOffset;
    const std::uint8_t* name;
};

// Passes calls on to the inner stream and keeps a running CRC of the bytes that Read and Write
// really moved, both into the same value. CopyTo goes straight to the inner stream and leaves the
// CRC as it is.
class Crc32Stream final : public ComObject<Crc32Stream, IStream, ICrc32Value> {
public:
    HRESULT init(IStream* inner)
    {
        if (!inner)
            return E_INVALIDARG;
        inner_.retain(inner);
        return S_OK;
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == kCrc32StreamIid || iid == IID_ISequentialStream)
            return queryInterfaces<IStream>(this, iidOf<IStream>(), out);
        return queryInterfaces<IStream, ICrc32Value>(this, iid, out);
    }

    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override
    {
        std::uint32_t got = 0;
        const HRESULT hr = inner_->Read(buffer, size, &got);
        // A count above the request would make the CRC run past the caller's buffer.
        if (got > size)
            got = size;
        add(buffer, got);
        if (read)
            *read = got;
        return hr;
    }
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        std::uint32_t moved = 0;
        const HRESULT hr = inner_->Write(buffer, size, &moved);
        if (moved > size)
            moved = size;
        // The bytes that were taken count even when the call failed, so the CRC matches what the
        // inner stream holds.
        add(buffer, moved);
        if (written)
            *written = moved;
        return hr;
    }
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override
    {
        return inner_->Seek(move, origin, position);
    }
    HRESULT SetSize(std::uint64_t size) override { return inner_->SetSize(size); }
    HRESULT CopyTo(IStream* target, std::uint64_t size, std::uint64_t* read, std::uint64_t* written) override
    {
        return inner_->CopyTo(target, size, read, written);
    }
    HRESULT Commit(std::uint32_t flags) override { return inner_->Commit(flags); }
    HRESULT Revert() override { return inner_->Revert(); }
    HRESULT LockRegion(std::uint64_t offset, std::uint64_t size, std::uint32_t type) override
    {
        return inner_->LockRegion(offset, size, type);
    }
    HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t size, std::uint32_t type) override
    {
        return inner_->UnlockRegion(offset, size, type);
    }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override { return inner_->Stat(record, flag); }
    HRESULT Clone(IStream** out) override { return inner_->Clone(out); }

    std::uint32_t GetCrc() override { return crc_; }

private:
    void add(const void* data, std::uint32_t n)
    {
        // zlib's crc32 returns its start value when given a null buffer, which would wipe the sum
        // on an empty call.
        if (n != 0)
            crc_ = std::uint32_t(::crc32(crc_, static_cast<const Bytef*>(data), n));
    }

    Holder<IStream> inner_;
    std::uint32_t crc_ = 0;
};

class ZipWriter;

// Adds no methods. Its own id lets endZipEntryData tell the entries of this writer from other
// streams before it casts.
struct IZipEntryStream : IStream {
    static constexpr IID IID_ = makeGuid("5AE953C3-DED2-41F0-83CE-58EB80DF7A01");
};

class ZipEntryWriter final : public ComObject<ZipEntryWriter, IZipEntryStream> {
public:
    HRESULT init(ZipWriter* writer, IStream* output);

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // Callers ask for the plain stream interfaces; both are answered with the entry's single
        // interface, which derives from them.
        if (iid == IID_IStream || iid == IID_ISequentialStream)
            return queryInterfaces<IZipEntryStream>(this, iidOf<IZipEntryStream>(), out);
        return queryInterfaces<IZipEntryStream>(this, iid, out);
    }

    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* written) override
    {
        if (finished_ || dataEnded_)
            return E_UNEXPECTED;
        uncompressed_ += size;
        return crc_->Write(data, size, written);
    }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return finish(); }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override
    {
        return fillStreamStat(record, flag, uncompressed_, 1);
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    // Ends the deflate data and writes the descriptor; S_FALSE when done
    // before.
    HRESULT finish();
    // Ends the deflate data alone; S_FALSE when it had ended.
    HRESULT endData();

    // The last Release finishes the entry when nothing else did.
    static void destroy(ZipEntryWriter* entry);

private:
    Holder<IStream> output_;
    // A counted reference that keeps the archive writer alive while the entry exists. writer_ is
    // the same object with its full type.
    Holder<IFileContainer> writerRef_;
    ZipWriter* writer_ = nullptr;
    Holder<IStream> deflate_;
    Holder<IStream> crc_;
    // Points into the object held by crc_ and is valid as long as that is.
    ICrc32Value* crcValue_ = nullptr;
    std::uint64_t uncompressed_ = 0;
    // Size of the output just after the local header; the compressed size is measured from here.
    std::uint64_t sizeAtStart_ = 0;
    bool finished_ = false;
    // Separate from finished_, because endZipEntryData can end the data while the descriptor is
    // still to come.
    bool dataEnded_ = false;
};

class ZipWriter final : public ComObject<ZipWriter, IFileContainer> {
public:
    HRESULT init(IStream* output, std::uint32_t mode)
    {
        if (!output || mode > kZip64WhenNeeded)
            return E_INVALIDARG;
        output_.retain(output);
        mode_ = mode;
        return S_OK;
    }

    HRESULT CreateSearch(IFolderSearch**, const char16_t*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT CreateFile(const char16_t* name, std::uint32_t, IStream** out) override { return addEntry(name, out); }
    HRESULT OpenFile(const char16_t*, std::uint32_t, IStream**) override { return E_NOTIMPL; }
    HRESULT Close() override { return finishArchive(); }
    HRESULT GetPath(StringHolder&) override { return E_NOTIMPL; }

    // The open entry's report: its CRC and sizes go into the last record.
    HRESULT entryFinished(ZipEntryWriter* entry, std::uint32_t crc, std::uint64_t compressed,
                          std::uint64_t uncompressed)
    {
        // Without an open entry there is no record waiting for these values.
        if (!open_)
            return S_FALSE;
        if (open_ != entry)
            return E_FAIL;
        // The newest record belongs to the open entry, since addEntry takes no further one until
        // this entry is done.
        ZipRecord& record = records_[records_.handedOut() - 1];
        record.crc = crc;
        record.compressedSize = compressed;
        record.uncompressedSize = uncompressed;
        // Header and name were counted when they were written; this adds the data and the 20-byte
        // descriptor. An empty entry named "empty" has 30 + 5 + 20 bytes counted already, and 2 +
        // 20 more put the next header at 77.
        offset_ += compressed + 20;
        open_ = nullptr;
        return S_OK;
    }

    // An entry going away unfinished (its output failed) is forgotten.
    void entryGone(ZipEntryWriter* entry)
    {
        if (open_ == entry)
            open_ = nullptr;
    }

    static void destroy(ZipWriter* writer)
    {
        // Does nothing after Close, because the output is gone by then. No entry can be open here,
        // as each holds a reference to the writer.
        writer->finishArchive();
        delete writer;
    }

private:
    HRESULT addEntry(const char16_t* name, IStream** out);
    HRESULT finishArchive();
    HRESULT writeCentralDirectory();

    Holder<IStream> output_;
    // Not counted; the entry clears it through entryFinished or entryGone before it goes away.
    ZipEntryWriter* open_ = nullptr;
    // Bytes written since the start of the archive, counted here and not asked of the stream.
    // Header offsets and the directory's position come from it.
    std::uint64_t offset_ = 0;
    std::uint32_t mode_ = 0;
    ChunkedArray<ZipRecord, 32> records_;
    // Keeps the names until the central directory repeats them.
    PagedArena names_;
};

HRESULT ZipEntryWriter::init(ZipWriter* writer, IStream* output)
{
    writer_ = writer;
    writerRef_.retain(writer);
    output_.retain(output);
    // Has to run after the local header is out and before any data is, or the header would count
    // as compressed data.
    VM_RETURN_IF_FAILED(IStream_Size(output, &sizeAtStart_));
    VM_RETURN_IF_FAILED(createDeflateWriteStream(deflate_.put(), output));
    // The CRC stream sits in front of the deflate stream, so it sees the uncompressed bytes, as
    // ZIP requires.
    VM_RETURN_IF_FAILED(createCrc32Stream(crc_.put(), deflate_.get()));
    crcValue_ = borrowInterface<ICrc32Value>(crc_.get());
    return crcValue_ ? S_OK : E_UNEXPECTED;
}

void ZipEntryWriter::destroy(ZipEntryWriter* entry)
{
    entry->finish();
    // Must come before the delete: that can drop the last reference to the writer, whose own
    // finish would otherwise call into this entry.
    if (entry->writer_)
        entry->writer_->entryGone(entry);
    delete entry;
}

HRESULT ZipEntryWriter::finish()
{
    if (finished_)
        return S_FALSE;
    // The deflate stream may still hold output back; the size below is right only after its tail
    // has been written.
    VM_RETURN_IF_FAILED(endData());
    const std::uint32_t crc = crcValue_->GetCrc();
    std::uint64_t size = 0;
    VM_RETURN_IF_FAILED(IStream_Size(output_.get(), &size));
    // The output reports its total size, so the difference is what deflate produced for this
    // entry.
    const std::uint64_t compressed = size - sizeAtStart_;
    std::uint8_t descriptor[20];
    RecordBytes(descriptor).u32(crc).u64(compressed).u64(uncompressed_);
    VM_RETURN_IF_FAILED(writeAll(output_.get(), descriptor, sizeof descriptor));
    const HRESULT hr = writer_->entryFinished(this, crc, compressed, uncompressed_);
    if (FAILED(hr))
        return hr;
    finished_ = true;
    return hr;
}

HRESULT ZipEntryWriter::endData()
{
    if (finished_ || dataEnded_)
        return S_FALSE;
    // An entry whose init failed part way has no complete chain to end.
    if (!deflate_ || !crcValue_)
        return E_UNEXPECTED;
    // Commit makes the deflate stream write its final block; even an entry without data gets one.
    VM_RETURN_IF_FAILED(deflate_->Commit(0));
    dataEnded_ = true;
    return S_OK;
}

HRESULT ZipWriter::addEntry(const char16_t* name, IStream** out)
{
    // The output is dropped once the archive has been finished, so this refuses entries after
    // Close.
    if (!output_)
        return E_UNEXPECTED;
    if (!name || !*name)
        return E_INVALIDARG;
    // The entries' bytes lie one after another in the output, so a second open entry would mix its
    // data into the first.
    if (open_)
        return E_UNEXPECTED;
    const std::string utf8 = utf16ToUtf8(name);
    if (utf8.empty() || utf8.size() > kNameBytesMax)
        return E_FAIL;
    bool wide = false;
    // Plain ASCII names leave the UTF-8 flag clear; one byte of 0x80 or above sets it.
    for (const char c : utf8)
        wide = wide || static_cast<unsigned char>(c) >= 0x80;
    void* stored = nullptr;
    // The caller's name need not outlive this call, while the directory is written much later.
    VM_RETURN_IF_FAILED(names_.allocate(utf8.size(), &stored));
    std::memcpy(stored, utf8.data(), utf8.size());
    ZipRecord* record = nullptr;
    VM_RETURN_IF_FAILED(records_.takeNextSlot(&record));
    SYSTEMTIME now{};
    // Without a clock the entry is dated 1 January 1980, the first day the DOS format can express.
    // The third value is the day of the week.
    if (!localTimeNow(&now))
        now = SYSTEMTIME{1980, 1, 0, 1, 0, 0, 0, 0};
    *record = ZipRecord{};
    record->versionNeeded = kVersionNeeded;
    record->flags = std::uint16_t(kFlagDescriptor | (wide ? kFlagUtf8 : 0));
    record->method = kMethodDeflate;
    record->time = dosTime(now.wHour, now.wMinute, now.wSecond);
    record->date = dosDate(now.wYear, now.wMonth, now.wDay);
    record->nameLength = std::uint16_t(utf8.size());
    record->extraLength = 0;
    // Taken before offset_ moves on, so it is the position of this header's first byte.
    record->localHeaderOffset = offset_;
    record->name = static_cast<const std::uint8_t*>(stored);

    std::uint8_t header[30 + kLocalExtraLength];
    RecordBytes fields(header);
    fields.u32(kLocalSignature)
        .u16(record->versionNeeded)
        .u16(record->flags)
        .u16(record->method)
        .u16(record->time)
        .u16(record->date)
        .u32(0)
        .u32(0)
        .u32(0)
        .u16(record->nameLength)
        .u16(kLocalExtraLength);
    RecordBytes extra(header + 30);
    // Both sizes are zero like those in the header; the field's presence announces that the
    // descriptor uses 8-byte sizes.
    extra.u16(0x0001).u16(16).u64(0).u64(0);
    offset_ += 30;
    VM_RETURN_IF_FAILED(writeAll(output_.get(), header, 30));
    offset_ += record->nameLength;
    VM_RETURN_IF_FAILED(writeAll(output_.get(), stored, record->nameLength));
    offset_ += kLocalExtraLength;
    VM_RETURN_IF_FAILED(writeAll(output_.get(), header + 30, kLocalExtraLength));

    Holder<IZipEntryStream> entry;
    const HRESULT made = createObject<IZipEntryStream, ZipEntryWriter>(entry.put(), this, output_.get());
    if (FAILED(made))
        return made;
    // Set only after the entry was made, so a failed creation does not block the next CreateFile.
    open_ = static_cast<ZipEntryWriter*>(entry.get());
    // The header is already in the output, so the entry has to be completed; releasing it writes
    // the empty data and the descriptor.
    if (!out) {
        // Closed at once, with no data.
        entry.reset();
        return E_POINTER;
    }
    *out = entry.detach();
    return S_OK;
}

// Writes one directory entry per record in the order of creation, then the end records. It relies
// on each record having been filled in by its entry and on offset_ standing at the directory's
// first byte.
HRESULT ZipWriter::writeCentralDirectory()
{
    const std::uint64_t start = offset_;
    const std::uint64_t count = records_.handedOut();
    for (std::uint64_t i = 0; i < count; ++i) {
        const ZipRecord& r = records_[i];
        const std::uint32_t uncompressed32 = zip32BitField(r.uncompressedSize);
        const std::uint32_t compressed32 = zip32BitField(r.compressedSize);
        const std::uint32_t offset32 = zip32BitField(r.localHeaderOffset);
        std::uint8_t extra[28];
        // Written even when it holds no values; it is then just its 4-byte head.
        const std::uint16_t extraLength = zip64CentralField(r.uncompressedSize, r.compressedSize, r.localHeaderOffset,
                                                            extra);

        std::uint8_t header[46];
        RecordBytes(header)
            .u32(kCentralSignature)
            .u16(kVersionMadeBy)
            .u16(r.versionNeeded)
            .u16(r.flags)
            .u16(r.method)
            .u16(r.time)
            .u16(r.date)
            .u32(r.crc)
            .u32(compressed32)
            .u32(uncompressed32)
            .u16(r.nameLength)
            .u16(extraLength)
            .u16(0)
            .u16(0)
            .u16(0)
            .u32(0x00000080)
            .u32(offset32);
        // offset_ keeps counting through the directory, which gives its size below and the
        // position that the ZIP64 locator names.
        offset_ += 46 + extraLength;
        VM_RETURN_IF_FAILED(writeAll(output_.get(), header, sizeof header));
        offset_ += r.nameLength;
        VM_RETURN_IF_FAILED(writeAll(output_.get(), r.name, r.nameLength));
        VM_RETURN_IF_FAILED(writeAll(output_.get(), extra, extraLength));
    }
    const std::uint64_t size = offset_ - start;
    // Concerns the archive's own totals. A 5 GiB entry that compresses to 5,000,000 bytes needs a
    // value in its own extra field but not these records, as long as count, start and size stay
    // small.
    const bool zip64 = mode_ == kZip64Always ||
                       (mode_ == kZip64WhenNeeded && (count > 0xFFFF || start > k32BitLimit || size > k32BitLimit));
    if (zip64) {
        std::uint8_t records[56 + 20];
        // The 56-byte ZIP64 end record and its 20-byte locator go out together. The 44 is the
        // record's length without its signature and the length field; offset_ still points at the
        // record's first byte.
        RecordBytes(records)
            .u32(kZip64EndSignature)
            .u64(44)
            .u16(kVersionMadeBy)
            .u16(kVersionMadeBy)
            .u32(0)
            .u32(0)
            .u64(count)
            .u64(count)
            .u64(size)
            .u64(start)
            .u32(kZip64LocatorSignature)
            .u32(0)
            .u64(offset_)
            .u32(1);
        VM_RETURN_IF_FAILED(writeAll(output_.get(), records, sizeof records));
    }
    const std::uint16_t count16 = count >= 0xFFFF ? 0xFFFF : std::uint16_t(count);
    std::uint8_t end[22];
    RecordBytes(end)
        .u32(kEndSignature)
        .u16(0)
        .u16(0)
        .u16(count16)
        .u16(count16)
        .u32(size > k32BitLimit ? 0xFFFFFFFFu : std::uint32_t(size))
        .u32(start > k32BitLimit ? 0xFFFFFFFFu : std::uint32_t(start))
        .u16(0);
    VM_RETURN_IF_FAILED(writeAll(output_.get(), end, sizeof end));
    offset_ += 22;
    return S_OK;
}

HRESULT ZipWriter::finishArchive()
{
    // Comes first because it completes the last record and moves offset_ to the end of the data.
    // If it fails, the output is kept and the directory is not written.
    if (open_)
        VM_RETURN_IF_FAILED(open_->finish());
    if (!output_)
        return S_OK;
    const HRESULT hr = writeCentralDirectory();
    // Dropped whether or not the directory went out, so the end of an archive is never written
    // twice; a later Close returns S_OK.
    output_.reset();
    return hr;
}

} // namespace

std::uint16_t zip64CentralField(std::uint64_t uncompressed, std::uint64_t compressed, std::uint64_t localOffset,
                                std::uint8_t* out)
{
    // The values are laid down first, behind the room for the head, because the head needs their
    // total length.
    RecordBytes data(out + 4);
    // The order is fixed: a reader takes one value for each 32-bit field that holds the marker, in
    // this sequence. With only the offset at 4 GiB the field is 12 bytes long and holds that
    // offset alone. The buffer needs 28 bytes for the full case.
    for (const std::uint64_t value : {uncompressed, compressed, localOffset}) {
        if (zip32BitField(value) == 0xFFFFFFFFu)
            data.u64(value);
    }
    RecordBytes(out).u16(0x0001).u16(std::uint16_t(data.size()));
    return std::uint16_t(4 + data.size());
}

HRESULT createCrc32Stream(IStream** out, IStream* inner) { return createObject<IStream, Crc32Stream>(out, inner); }

std::uint16_t dosTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second)
{
    // Hours from bit 11, minutes from bit 5, then half the seconds: 14:37:59 is 28672 + 1184 + 29
    // = 0x74BD.
    return std::uint16_t(hour * 2048 + minute * 32 + second / 2);
}

std::uint16_t dosDate(std::uint32_t year, std::uint32_t month, std::uint32_t day)
{
    // Years count from 1980 in the top seven bits, so the range ends with 2107. 16 December 2026
    // is 46 * 512 + 12 * 32 + 16 = 0x5D90.
    return std::uint16_t((year - 1980) * 512 + month * 32 + day);
}

HRESULT endZipEntryData(IStream* entry)
{
    if (!entry)
        return E_INVALIDARG;
    Holder<IZipEntryStream> own;
    // The cast below is valid only for this writer's entries, and their private interface id
    // proves that.
    if (FAILED(entry->QueryInterface(IZipEntryStream::IID_, reinterpret_cast<void**>(own.put()))))
        return E_INVALIDARG;
    return static_cast<ZipEntryWriter*>(own.get())->endData();
}

HRESULT createZipWriter(IFileContainer** out, IStream* output, std::uint32_t zip64Mode)
{
    return createObject<IFileContainer, ZipWriter>(out, output, zip64Mode);
}

} // namespace vm
