/*
 * Writes archives into a memory sink and takes them apart again byte by byte, without a ZIP
 * reader. writeArchive() drives the writer through CreateFile, Write, Commit or plain release, and
 * Close; the tests then find the end record, follow it to the central directory and from there to
 * the local headers, data and descriptors. zlib serves as the independent check of the compressed
 * data and the CRC. Further tests cover calls in the wrong order, failing output, and the field
 * and date helpers on their own.
 */
#include "applications/core/files/zip_writer.h"

#include "applications/core/streams/own_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vm::Holder;
using vm::IFileContainer;

// An output that keeps what is written, reports its size and counts seeks
// (the writer must never seek), and can be told to fail writes.
class Sink final : public vm::CountOnlyObject<Sink, vm::OwnStream> {
public:
    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* written) override
    {
        // Nothing is stored on a failure, and the code goes back unchanged, so a test can see
        // whether the writer passes it on.
        if (FAILED(failWrites))
            return failWrites;
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        if (written)
            *written = size;
        return S_OK;
    }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override
    {
        ++seeks;
        return E_NOTIMPL;
    }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override
    {
        // The writer works out compressed sizes from the size reported here, so it has to match
        // the bytes taken so far.
        return vm::fillStreamStat(record, flag, bytes.size(), 0);
    }

    std::vector<std::uint8_t> bytes;
    int seeks = 0;
    HRESULT failWrites = S_OK;
};

// at() throws when the archive is shorter than expected, which fails the test instead of reading
// past the end. Values are little-endian: the bytes 50 4B read as 0x4B50.
std::uint32_t u16(const std::vector<std::uint8_t>& b, std::size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }
std::uint64_t u64(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return u32(b, at) | (std::uint64_t(u32(b, at + 4)) << 32);
}

std::vector<std::uint8_t> inflateRaw(const std::uint8_t* data, std::size_t size, std::size_t expected)
{
    // The 16 spare bytes let data that is too long show up as a longer result, and give an empty
    // entry a real output buffer.
    std::vector<std::uint8_t> out(expected + 16);
    z_stream z{};
    // Negative window bits mean raw deflate data, with no zlib header or checksum around it, as
    // ZIP entries store it.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // Z_STREAM_END in a single call shows that the data contains its final block and is complete.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

struct Entry {
    std::string name;
    std::vector<std::uint8_t> data;
    // When false, the stream is just released, and the entry has to be finished by that release.
    bool commit = true;
};

// One archive written with the entries, in the given mode.
std::vector<std::uint8_t> writeArchive(const std::vector<Entry>& entries, std::uint32_t mode)
{
    Sink sink;
    {
        // The inner block releases the writer before the sink is read, so the returned bytes
        // include anything the release might add.
        Holder<IFileContainer> zip;
        EXPECT_EQ(vm::createZipWriter(zip.put(), &sink, mode), S_OK);
        for (const Entry& e : entries) {
            std::u16string wideName;
            // The names given here are UTF-8; widen them properly.
            for (std::size_t i = 0; i < e.name.size();) {
                const auto c = static_cast<unsigned char>(e.name[i]);
                if (c < 0x80) {
                    wideName += char16_t(c);
                    ++i;
                } else {
                    // Handles two-byte sequences and no longer ones: C3 BC gives (3 << 6) | 0x3C,
                    // which is 0xFC.
                    wideName += char16_t(((c & 0x1F) << 6) | (static_cast<unsigned char>(e.name[i + 1]) & 0x3F));
                    i += 2;
                }
            }
            // Declared inside the loop so that it is released before the next CreateFile, which
            // refuses while an entry is open.
            Holder<IStream> stream;
            EXPECT_EQ(zip->CreateFile(wideName.c_str(), 0, stream.put()), S_OK);
            if (!e.data.empty()) {
                std::uint32_t written = 0;
                EXPECT_EQ(stream->Write(e.data.data(), std::uint32_t(e.data.size()), &written), S_OK);
            }
            if (e.commit) {
                EXPECT_EQ(stream->Commit(0), S_OK);
            }
        }
        EXPECT_EQ(zip->Close(), S_OK);
    }
    EXPECT_EQ(sink.seeks, 0);
    return sink.bytes;
}

TEST(ZipWriter, RecordsOfEveryEntryReadBack)
{
    std::vector<std::uint8_t> text;
    for (int i = 0; i < 20000; ++i)
        text.push_back(std::uint8_t('a' + i % 7));
    const std::vector<Entry> entries = {
        {"empty", {}, true},
        {"released", {0x42}, false}, // released without Commit
        {"text.txt", text, true},
        {"sub/dir/n\xC3\xBC.txt", {1, 2, 3}, true},
    };
    const std::vector<std::uint8_t> zip = writeArchive(entries, vm::kZip64WhenNeeded);

    // End record, then the central directory it points at.
    ASSERT_GE(zip.size(), 22u);
    // The archive has no trailing comment, so the end record is exactly the last 22 bytes.
    const std::size_t end = zip.size() - 22;
    ASSERT_EQ(u32(zip, end), 0x06054B50u);
    EXPECT_EQ(u16(zip, end + 8), entries.size());
    std::size_t central = u32(zip, end + 16);
    // The directory must reach right up to the end record; a ZIP64 record in between would break
    // the sum.
    EXPECT_EQ(central + u32(zip, end + 12), end); // no ZIP64 records in mode 2 here

    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(u32(zip, central), 0x02014B50u);
        EXPECT_EQ(u16(zip, central + 4), 0x003Du);
        EXPECT_EQ(u16(zip, central + 6), 45u);
        // The UTF-8 flag is expected only for the one name with a byte outside ASCII.
        const bool utf8 = e.name.find('\xC3') != std::string::npos;
        const std::uint32_t flags = utf8 ? 0x0808u : 0x0008u;
        EXPECT_EQ(u16(zip, central + 8), flags);
        EXPECT_EQ(u16(zip, central + 10), 8u);
        const std::uint32_t crc = u32(zip, central + 16);
        const std::uint32_t compressed = u32(zip, central + 20);
        const std::uint32_t uncompressed = u32(zip, central + 24);
        const std::uint32_t nameLength = u16(zip, central + 28);
        const std::uint32_t extraLength = u16(zip, central + 30);
        EXPECT_EQ(u32(zip, central + 38), 0x80u);
        const std::size_t local = u32(zip, central + 42);
        EXPECT_EQ(std::string(zip.begin() + long(central) + 46, zip.begin() + long(central) + 46 + nameLength), e.name);
        // A ZIP64 field without data: everything fits.
        ASSERT_EQ(extraLength, 4u);
        EXPECT_EQ(u16(zip, central + 46 + nameLength), 1u);
        EXPECT_EQ(u16(zip, central + 48 + nameLength), 0u);

        // The local header: zero CRC and sizes, the ZIP64 field that
        // announces the 8-byte sizes of the descriptor.
        ASSERT_EQ(u32(zip, local), 0x04034B50u);
        EXPECT_EQ(u16(zip, local + 4), 45u);
        EXPECT_EQ(u16(zip, local + 6), flags);
        EXPECT_EQ(u32(zip, local + 14), 0u);
        EXPECT_EQ(u32(zip, local + 18), 0u);
        EXPECT_EQ(u32(zip, local + 22), 0u);
        EXPECT_EQ(u16(zip, local + 26), nameLength);
        ASSERT_EQ(u16(zip, local + 28), 20u);
        // The name comes after the 30 fixed bytes, then the 20-byte extra field, then the data.
        // For "empty" at offset 0 the data starts at 55, its two bytes end at 57, and the 20-byte
        // descriptor ends at 77, where the next local header begins.
        const std::size_t extra = local + 30 + nameLength;
        EXPECT_EQ(u16(zip, extra), 1u);
        EXPECT_EQ(u16(zip, extra + 2), 16u);
        EXPECT_EQ(u64(zip, extra + 4), 0u);
        EXPECT_EQ(u64(zip, extra + 12), 0u);
        const std::size_t data = extra + 20;
        const std::vector<std::uint8_t> back = inflateRaw(zip.data() + data, compressed, e.data.size());
        EXPECT_EQ(back, e.data);
        EXPECT_EQ(crc, std::uint32_t(::crc32(0, e.data.data(), uInt(e.data.size()))));
        EXPECT_EQ(uncompressed, e.data.size());
        if (e.data.empty()) {
            EXPECT_EQ(compressed, 2u); // an empty final block
            EXPECT_EQ(crc, 0u);
        }
        // The descriptor right after the data.
        const std::size_t descriptor = data + compressed;
        // The descriptor has no signature: the CRC comes first, then two 8-byte sizes.
        EXPECT_EQ(u32(zip, descriptor), crc);
        EXPECT_EQ(u64(zip, descriptor + 4), compressed);
        EXPECT_EQ(u64(zip, descriptor + 12), uncompressed);
        // Steps to the next directory entry: 46 fixed bytes, the name and the extra field.
        central += 46 + nameLength + extraLength;
    }
}

TEST(ZipWriter, EmptyArchivesPerMode)
{
    struct Case {
        std::uint32_t mode;
        std::size_t size;
    };
    // 98 is the 56-byte ZIP64 end record, its 20-byte locator and the 22-byte end record; the
    // other two modes write the end record alone.
    for (const Case c : {Case{0, 98}, Case{1, 22}, Case{2, 22}}) {
        SCOPED_TRACE(c.mode);
        const std::vector<std::uint8_t> zip = writeArchive({}, c.mode);
        ASSERT_EQ(zip.size(), c.size);
        if (c.mode == 0) {
            EXPECT_EQ(u32(zip, 0), 0x06064B50u);
            // The record gives its length without its first 12 bytes, the signature and this
            // field: 56 - 12 = 44.
            EXPECT_EQ(u64(zip, 4), 44u);
            EXPECT_EQ(u32(zip, 56), 0x07064B50u);
            // The locator starts at 56 and holds the record's offset 8 bytes in.
            EXPECT_EQ(u64(zip, 64), 0u); // the ZIP64 record follows the (empty) directory
            EXPECT_EQ(u32(zip, 72), 1u);
        }
        EXPECT_EQ(u32(zip, c.size - 22), 0x06054B50u);
    }
    Holder<IFileContainer> zip;
    EXPECT_EQ(vm::createZipWriter(zip.put(), nullptr, 2), E_INVALIDARG);
    Sink sink;
    EXPECT_EQ(vm::createZipWriter(zip.put(), &sink, 3), E_INVALIDARG);
}

TEST(ZipWriter, MisuseAndTheLifetimeOfEntries)
{
    Sink sink;
    Holder<IFileContainer> zip;
    ASSERT_EQ(vm::createZipWriter(zip.put(), &sink, 1), S_OK);
    Holder<IStream> first;
    ASSERT_EQ(zip->CreateFile(u"a", 0, first.put()), S_OK);
    Holder<IStream> second;
    EXPECT_EQ(zip->CreateFile(u"b", 0, second.put()), E_UNEXPECTED); // one entry open at a time
    EXPECT_EQ(zip->CreateFile(u"", 0, second.put()), E_INVALIDARG); // the name is checked first
    EXPECT_EQ(first->Commit(0), S_OK);
    // Finishing an entry twice is no error; S_FALSE says there was nothing left to do.
    EXPECT_EQ(first->Commit(0), S_FALSE);
    EXPECT_EQ(zip->CreateFile(u"", 0, second.put()), E_INVALIDARG);
    EXPECT_EQ(zip->CreateFile(nullptr, 0, second.put()), E_INVALIDARG);
    // 260 ASCII letters are 260 bytes in UTF-8, one more than an entry name may have.
    EXPECT_EQ(zip->CreateFile(std::u16string(260, u'n').c_str(), 0, second.put()), E_FAIL);
    STATSTG stat{};
    ASSERT_EQ(zip->CreateFile(u"c", 0, second.put()), S_OK);
    ASSERT_EQ(second->Write("xyz", 3, nullptr), S_OK);
    EXPECT_EQ(second->Stat(&stat, STATFLAG_NONAME), S_OK);
    // The entry reports the bytes given to it, not the compressed size.
    EXPECT_EQ(stat.cbSize, 3u);
    EXPECT_EQ(second->Seek(0, STREAM_SEEK_SET, nullptr), E_NOTIMPL);
    // Close finishes the open entry; the entry's later Commit has nothing to do.
    EXPECT_EQ(zip->Close(), S_OK);
    EXPECT_EQ(second->Commit(0), S_FALSE);
    EXPECT_EQ(zip->CreateFile(u"d", 0, first.put()), E_UNEXPECTED);
    EXPECT_EQ(zip->Close(), S_OK);
    const std::size_t size = sink.bytes.size();
    // The entry and the writer both finish their work on their last release; after Close neither
    // may add a byte.
    second.reset();
    zip.reset();
    EXPECT_EQ(sink.bytes.size(), size);
    // Entries "a" and "c" are counted; the refused calls left no record behind.
    EXPECT_EQ(u16(sink.bytes, size - 22 + 8), 2u);
    EXPECT_EQ(zip.get(), nullptr);

    // A failing output is reported as it came.
    Sink failing;
    failing.failWrites = E_ACCESSDENIED;
    ASSERT_EQ(vm::createZipWriter(zip.put(), &failing, 2), S_OK);
    EXPECT_EQ(zip->CreateFile(u"a", 0, first.put()), E_ACCESSDENIED);
    // Close lets go of the output even when writing the directory fails, so the second Close has
    // nothing to do. It also matters here because failing is declared after zip and is destroyed
    // before it.
    EXPECT_EQ(zip->Close(), E_ACCESSDENIED);
    EXPECT_EQ(zip->Close(), S_OK);
}

TEST(ZipWriter, EndingTheDataLeavesOnlyTheDescriptorForTheFinish)
{
    Sink sink;
    Holder<IFileContainer> zip;
    ASSERT_EQ(vm::createZipWriter(zip.put(), &sink, 1), S_OK);
    Holder<IStream> entry;
    ASSERT_EQ(zip->CreateFile(u"a.txt", 0, entry.put()), S_OK);
    // The local header is already out when CreateFile returns, so the compressed data begins here:
    // 30 + 5 + 20 = 55.
    const std::size_t dataStart = sink.bytes.size();
    const std::string text(5000, 'q');
    ASSERT_EQ(entry->Write(text.data(), std::uint32_t(text.size()), nullptr), S_OK);
    EXPECT_EQ(vm::endZipEntryData(entry.get()), S_OK);
    const std::size_t dataEnd = sink.bytes.size();
    EXPECT_GT(dataEnd, dataStart); // the deflate tail is out
    EXPECT_EQ(vm::endZipEntryData(entry.get()), S_FALSE);
    // Once the deflate data has ended, no more can be added, although the entry still lacks its
    // descriptor.
    EXPECT_EQ(entry->Write("x", 1, nullptr), E_UNEXPECTED);
    ASSERT_EQ(entry->Commit(0), S_OK);
    EXPECT_EQ(sink.bytes.size(), dataEnd + 20); // the descriptor alone
    EXPECT_EQ(u32(sink.bytes, dataEnd),
              std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()))));
    EXPECT_EQ(u64(sink.bytes, dataEnd + 4), dataEnd - dataStart);
    EXPECT_EQ(inflateRaw(sink.bytes.data() + dataStart, dataEnd - dataStart, text.size()),
              std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(vm::endZipEntryData(entry.get()), S_FALSE);
    EXPECT_EQ(vm::endZipEntryData(nullptr), E_INVALIDARG);
    // A stream that is not a ZIP entry is told apart by its interface and refused.
    EXPECT_EQ(vm::endZipEntryData(&sink), E_INVALIDARG);
    EXPECT_EQ(zip->Close(), S_OK);
}

TEST(ZipWriter, CentralZip64FieldHoldsOnlyTheValuesThatDoNotFit)
{
    struct Case {
        std::uint64_t uncompressed, compressed, offset;
        std::vector<std::uint64_t> values;
    };
    const std::uint64_t big = 0x100000000ull;
    const std::uint64_t fiveGiB = 5368709120ull;
    const Case cases[] = {
        {10, 2, 0, {}},
        {10, 2, big, {big}}, // a local header at 4 GiB
        {fiveGiB, 5000000, 0, {fiveGiB}}, // 5 GiB that compress below 4 GiB
        {0xFFFFFFFFull, 0xFFFFFFFEull, 0, {0xFFFFFFFFull}}, // 0xFFFFFFFF itself no longer fits
        {fiveGiB, fiveGiB - 1, big + 7, {fiveGiB, fiveGiB - 1, big + 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.size());
        // The largest field: 4 bytes of head and three 8-byte values.
        std::uint8_t field[28] = {};
        const std::uint16_t length = vm::zip64CentralField(c.uncompressed, c.compressed, c.offset, field);
        const std::vector<std::uint8_t> bytes(field, field + 28);
        ASSERT_EQ(length, 4 + 8 * c.values.size());
        EXPECT_EQ(u16(bytes, 0), 1u);
        // The length inside the field leaves out its own 4-byte head: 0 for the first case, 8 for
        // the second, 24 for the last.
        EXPECT_EQ(u16(bytes, 2), 8 * c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(u64(bytes, 4 + 8 * i), c.values[i]);
    }
    EXPECT_EQ(vm::zip32BitField(0xFFFFFFFEull), 0xFFFFFFFEu);
    EXPECT_EQ(vm::zip32BitField(0xFFFFFFFFull), 0xFFFFFFFFu);
    // Larger values are not cut to their low 32 bits, which would be 0 here; they become the
    // marker that sends a reader to the ZIP64 field.
    EXPECT_EQ(vm::zip32BitField(big), 0xFFFFFFFFu);
}

TEST(ZipWriter, DosTimeAndDate)
{
    // Seconds are kept in steps of two, so 59 is stored as 29, and one second past midnight
    // becomes 0.
    EXPECT_EQ(vm::dosTime(14, 37, 59), 0x74BD);
    EXPECT_EQ(vm::dosDate(2026, 12, 16), 0x5D90);
    EXPECT_EQ(vm::dosTime(0, 0, 1), 0);
    EXPECT_EQ(vm::dosDate(1980, 1, 1), 0x21);
}

} // namespace
