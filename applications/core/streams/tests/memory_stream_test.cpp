#include "applications/core/base/memory.h"
#include "applications/core/streams/indented_text_writer.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/paged_byte_buffer.h"
#include "applications/core/streams/tests/test_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vm {
namespace {

struct AllocationFailureGuard {
    explicit AllocationFailureGuard(int after) { vm::testing::failAllocationAfter(after); }
    ~AllocationFailureGuard() { vm::testing::failAllocationAfter(-1); }
};

std::uint64_t positionOf(IStream* s)
{
    std::uint64_t p = 0;
    s->Seek(0, STREAM_SEEK_CUR, &p);
    return p;
}

STATSTG statOf(IStream* s)
{
    STATSTG record{};
    EXPECT_EQ(S_OK, s->Stat(&record, STATFLAG_NONAME));
    return record;
}

TEST(MemoryStreamTest, FixedBlockCutsReadsAndWritesAtItsEnd)
{
    Holder<IStream> empty;
    ASSERT_EQ(S_OK, createMemoryStream(empty.put(), 0u));
    char c = 'x';
    std::uint32_t n = 9;
    EXPECT_EQ(S_FALSE, empty->Read(&c, 1, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(E_FAIL, empty->Write(&c, 1, &n));
    EXPECT_EQ(0u, n);

    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createMemoryStream64(stream.put(), 8));
    ASSERT_EQ(S_OK, stream->Write("abcdef", 6, &n));
    EXPECT_EQ(E_FAIL, stream->Write("WXYZ", 4, &n)) << "the block never grows";
    EXPECT_EQ(2u, n);
    EXPECT_EQ(8u, positionOf(stream.get()));
    ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    char buffer[10] = {};
    EXPECT_EQ(S_FALSE, stream->Read(buffer, 10, &n));
    EXPECT_EQ("abcdefWX", std::string(buffer, n));
    EXPECT_EQ(E_INVALIDARG, stream->Read(nullptr, 1, &n));
    EXPECT_EQ(E_INVALIDARG, stream->Write(nullptr, 0, &n));

    const STATSTG record = statOf(stream.get());
    EXPECT_EQ(8u, record.cbSize);
    EXPECT_EQ(2u, record.grfMode);

    // SetSize replaces the block: new size, position 0, old contents gone.
    ASSERT_EQ(S_OK, stream->SetSize(5));
    EXPECT_EQ(5u, statOf(stream.get()).cbSize);
    EXPECT_EQ(0u, positionOf(stream.get()));

    Holder<IStream> refused;
    EXPECT_EQ(E_INVALIDARG, createMemoryStream64(refused.put(), std::uint64_t(1) << 63));
    EXPECT_FALSE(refused);
    EXPECT_EQ(E_INVALIDARG, stream->SetSize(std::uint64_t(1) << 63));
    {
        AllocationFailureGuard fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, stream->SetSize(100));
    }
    EXPECT_EQ(0u, statOf(stream.get()).cbSize) << "a failed SetSize leaves the stream empty";
}

TEST(MemoryStreamTest, SeekClampsToTheEndWhenOutOfRange)
{
    struct Case {
        std::uint64_t start;
        std::int64_t move;
        std::uint32_t origin;
        HRESULT expected;
        std::uint64_t position;
    };
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {5, -2, STREAM_SEEK_CUR, S_OK, 3},
        {5, 10, STREAM_SEEK_SET, E_FAIL, 8},
        {3, -10, STREAM_SEEK_CUR, E_FAIL, 8},
        {3, 0, STREAM_SEEK_END, S_OK, 8},
        {3, -8, STREAM_SEEK_END, S_OK, 0},
        {3, 1, STREAM_SEEK_END, E_FAIL, 8},
        {3, kMin, STREAM_SEEK_CUR, E_FAIL, 8},
        {3, kMax, STREAM_SEEK_CUR, E_FAIL, 8},
        {3, 0, 7, E_INVALIDARG, 3},
    };
    for (const Case& c : cases) {
        Holder<IStream> stream;
        ASSERT_EQ(S_OK, createMemoryStream(stream.put(), 8u));
        ASSERT_EQ(S_OK, stream->Seek(static_cast<std::int64_t>(c.start), STREAM_SEEK_SET, nullptr));
        std::uint64_t position = 99;
        EXPECT_EQ(c.expected, stream->Seek(c.move, c.origin, &position)) << c.start << " " << c.move;
        EXPECT_EQ(c.position, position) << "stored also after a failure";
        EXPECT_EQ(c.position, positionOf(stream.get()));
    }
}

TEST(MemoryStreamTest, PagedStreamGrowsInPagesAndWritesReplaceTheTail)
{
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    auto* paged = static_cast<PagedMemoryStream*>(stream.get());

    std::vector<std::uint8_t> bytes(200000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    std::uint32_t n = 0;
    ASSERT_EQ(S_OK, stream->Write(bytes.data(), 70000, &n));
    EXPECT_EQ(70000u, n);
    EXPECT_EQ(2u, paged->buffer().pageCount());
    // Odd chunk sizes cross page boundaries on both sides.
    for (std::size_t at = 70000; at < bytes.size();) {
        const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::size_t>(33333, bytes.size() - at));
        ASSERT_EQ(S_OK, stream->Write(bytes.data() + at, k, &n));
        at += k;
    }
    EXPECT_EQ(4u, paged->buffer().pageCount());
    ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    std::vector<std::uint8_t> back(bytes.size() + 10);
    for (std::size_t at = 0; at < bytes.size();) {
        ASSERT_TRUE(SUCCEEDED(stream->Read(back.data() + at, 65537, &n)));
        at += n;
    }
    back.resize(bytes.size());
    EXPECT_EQ(bytes, back);
    EXPECT_EQ(S_FALSE, stream->Read(back.data(), 1, &n));
    EXPECT_EQ(0u, n);

    ASSERT_EQ(S_OK, stream->Seek(100, STREAM_SEEK_SET, nullptr));
    ASSERT_EQ(S_OK, stream->Write("z", 1, &n));
    EXPECT_EQ(101u, statOf(stream.get()).cbSize) << "the tail after the position is dropped";
    EXPECT_EQ(4u, paged->buffer().pageCount()) << "pages are kept";

    // A failed growth leaves the truncated stream usable.
    ASSERT_EQ(S_OK, stream->Seek(50, STREAM_SEEK_SET, nullptr));
    {
        AllocationFailureGuard fail(0);
        std::vector<std::uint8_t> big(5 * 65536);
        EXPECT_EQ(E_OUTOFMEMORY, stream->Write(big.data(), static_cast<std::uint32_t>(big.size()), &n));
    }
    EXPECT_EQ(50u, statOf(stream.get()).cbSize);
    EXPECT_EQ(4u, paged->buffer().pageCount());
    ASSERT_EQ(S_OK, stream->Write("q", 1, &n));
    EXPECT_EQ(51u, statOf(stream.get()).cbSize);
}

TEST(MemoryStreamTest, PagedSetSizeGrowsByTheAmount)
{
    EmbeddedPagedMemoryStream stream;
    initPagedMemoryStream(stream);
    EXPECT_EQ(S_OK, stream.SetSize(5));
    EXPECT_EQ(5u, stream.buffer().size());
    EXPECT_EQ(S_OK, stream.Seek(0, STREAM_SEEK_END, nullptr));
    stream.buffer().truncate(3);
    EXPECT_EQ(S_OK, stream.SetSize(5));
    EXPECT_EQ(8u, stream.buffer().size()) << "grows by 5, not to 5";
    EXPECT_EQ(0u, stream.position());
    {
        AllocationFailureGuard fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, stream.SetSize(70000));
    }
    EXPECT_EQ(8u, stream.buffer().size());
    EXPECT_EQ(1u, stream.buffer().pageCount());
    stream.AddRef();
    stream.Release(); // counted, never freed
    destroyPagedMemoryStream(stream);
    EXPECT_EQ(0u, stream.buffer().pageCount());
}

TEST(MemoryStreamTest, PagedStreamTextWidensEachByte)
{
    EmbeddedPagedMemoryStream stream;
    initPagedMemoryStream(stream);
    ASSERT_EQ(S_OK, stream.Write("\x41\xE9", 2, nullptr));
    StringHolder text;
    ASSERT_EQ(S_OK, pagedStreamText(stream, text));
    EXPECT_EQ(std::u16string(u"A\u00E9"), std::u16string(stringText(text)));
    {
        AllocationFailureGuard fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, pagedStreamText(stream, text));
    }
    EXPECT_EQ(std::u16string(u"A\u00E9"), std::u16string(stringText(text))) << "holder unchanged";

    stream.rewind();
    EXPECT_EQ(0u, stream.position());
    destroyPagedMemoryStream(stream);
}

TEST(MemoryStreamTest, ReadOnlyStreamReadsCallerBytes)
{
    static const char kBytes[] = "read-only";
    ReadOnlyMemoryStream stream;
    initReadOnlyMemoryStream(stream);
    setReadOnlyMemoryStreamBuffer(stream, kBytes, 9);
    char buffer[16] = {};
    std::uint32_t n = 0;
    EXPECT_EQ(S_OK, stream.Read(buffer, 4, &n));
    EXPECT_EQ(S_FALSE, stream.Read(buffer, 16, &n));
    EXPECT_EQ("-only", std::string(buffer, n));
    EXPECT_EQ(E_NOTIMPL, stream.Write("x", 1, &n));
    EXPECT_EQ(E_NOTIMPL, stream.SetSize(1));
    EXPECT_EQ(E_FAIL, stream.Seek(-10, STREAM_SEEK_END, nullptr));
    EXPECT_EQ(9u, stream.position());
    const STATSTG record = statOf(&stream);
    EXPECT_EQ(9u, record.cbSize);
    EXPECT_EQ(0u, record.grfMode);
}

TEST(MemoryStreamTest, EmbeddedByteArrayStreamUsesTheOwnersBlock)
{
    ByteArrayStream stream;
    initByteArrayStream(stream);
    ASSERT_EQ(S_OK, stream.block().assign(reinterpret_cast<const std::uint8_t*>("abc"), 3));
    char buffer[3];
    EXPECT_EQ(S_OK, stream.Read(buffer, 3, nullptr));
    // The owner shrinks the block under the position: reads find the end
    // instead of running past it.
    ASSERT_EQ(S_OK, stream.block().reallocate(1));
    std::uint32_t n = 5;
    EXPECT_EQ(S_FALSE, stream.Read(buffer, 3, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(E_FAIL, stream.Write("x", 1, &n));
    destroyByteArrayStream(stream);
    EXPECT_EQ(0u, stream.block().size());
}

// --- arenaAlloc ---

TEST(PagedByteBufferTest, ArenaBlocksNeverStraddlePages)
{
    struct Case {
        std::uint64_t pages, used, n;
        std::uint64_t start, usedAfter, pagesAfter;
    };
    const Case cases[] = {
        {2, 65520, 16, 65536, 65552, 2},  // would end exactly at the page end
        {1, 65520, 16, 65536, 65552, 2},  // no room: a page is added first
        {1, 100, 16, 100, 116, 1},        // inside the current page
        {2, 65530, 16, 65536, 65552, 2},  // would cross into the next page
        {0, 0, 65536, 0, 65536, 1},       // a whole page
        {1, 0, 65536, 65536, 131072, 2},  // a whole page never fits where the used size ends it
    };
    for (const Case& c : cases) {
        PagedByteBuffer buffer;
        ASSERT_EQ(S_OK, buffer.reserve(c.pages * PagedByteBuffer::kPageSize));
        ASSERT_EQ(S_OK, buffer.grow(c.used));
        void* block = nullptr;
        ASSERT_EQ(S_OK, arenaAlloc(buffer, c.n, &block)) << c.used << "+" << c.n;
        EXPECT_EQ(buffer.at(c.start), block) << c.used << "+" << c.n;
        EXPECT_EQ(c.usedAfter, buffer.size());
        EXPECT_EQ(c.pagesAfter, buffer.pageCount());
        std::memset(block, 0xAB, c.n);
    }

    PagedByteBuffer buffer;
    void* block = nullptr;
    EXPECT_EQ(E_INVALIDARG, arenaAlloc(buffer, 0, &block));
    EXPECT_EQ(E_INVALIDARG, arenaAlloc(buffer, 65537, &block));
    {
        AllocationFailureGuard fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, arenaAlloc(buffer, 8, &block));
    }
    EXPECT_EQ(0u, buffer.pageCount());
    EXPECT_EQ(0u, buffer.size());
}

TEST(PagedByteBufferTest, FailedGrowthFreesWhatItTook)
{
    PagedByteBuffer buffer;
    ASSERT_EQ(S_OK, appendPagedBuffer(buffer, "abc", 3));
    for (int failAt = 0; failAt < 4; ++failAt) {
        AllocationFailureGuard fail(failAt);
        EXPECT_EQ(E_OUTOFMEMORY, buffer.reserve(4 * PagedByteBuffer::kPageSize)) << failAt;
    }
    EXPECT_EQ(1u, buffer.pageCount());
    EXPECT_EQ(3u, buffer.size());
    EXPECT_EQ(E_OUTOFMEMORY, buffer.grow(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(0, std::memcmp(buffer.page(0), "abc", 3));
}

// --- IndentedTextWriter ---

TEST(IndentedTextWriterTest, IndentsByFourSpacesPerLevel)
{
    vm::testing::RecordingStream out;
    IndentedTextWriter writer;
    attachIndentedWriter(writer, &out);
    EXPECT_EQ(E_FAIL, writer.endIndentedBlock("x")) << "nothing to close";
    EXPECT_TRUE(out.bytes.empty());

    ASSERT_EQ(S_OK, writer.beginIndentedBlock("<a>\n"));
    ASSERT_EQ(S_OK, writer.beginIndentedBlock(nullptr));
    ASSERT_EQ(S_OK, writer.writeIndented("x\n"));
    ASSERT_EQ(S_OK, writer.printIndented("<v n=\"%d\" f=\"%.2f\"/>\n", 42, 0.5));
    ASSERT_EQ(S_OK, writer.endIndentedBlock(nullptr));
    ASSERT_EQ(S_OK, writer.printText("%s", "tail"));
    ASSERT_EQ(S_OK, writer.endIndentedBlock("</a>\n"));
    EXPECT_EQ("<a>\n        x\n        <v n=\"42\" f=\"0.50\"/>\ntail</a>\n",
              std::string(out.bytes.begin(), out.bytes.end()));

    void* itf = nullptr;
    EXPECT_EQ(E_NOINTERFACE, writer.QueryInterface(IID_IStream, &itf));
    EXPECT_EQ(S_OK, writer.QueryInterface(iidOf<IIndentedTextWriter>(), &itf));
    writer.Release();
    EXPECT_EQ(E_NOTIMPL, writer.Read(nullptr, 0, nullptr));
}

TEST(IndentedTextWriterTest, DeepLevelsAndFailures)
{
    vm::testing::RecordingStream out;
    vm::testing::RecordingStream full;
    vm::testing::RecordingStream failing;
    IndentedTextWriter writer;
    attachIndentedWriter(writer, &out);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(S_OK, writer.beginIndentedBlock(nullptr));
    ASSERT_EQ(S_OK, writer.writeIndented("."));
    EXPECT_EQ((std::vector<std::uint32_t>{1024, 176, 1}), out.writes) << "spaces in pieces of 1024";

    // A line that does not fit the line buffer is refused, not cut.
    out.writes.clear();
    const std::string longText(3000, 'y');
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, writer.printIndented("%s", longText.c_str()));
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, writer.printText("%s", longText.c_str()));
    EXPECT_TRUE(out.writes.empty());

    full.writeLimit = 2;
    attachIndentedWriter(writer, &full);
    EXPECT_EQ(0u, writer.level()) << "attaching starts at level 0";
    EXPECT_EQ(E_FAIL, writer.beginIndentedBlock("long")) << "short write";
    EXPECT_EQ(0u, writer.level()) << "not raised after a failure";
    failing.failWrites = makeHresult(0x80070070u);
    attachIndentedWriter(writer, &failing);
    EXPECT_EQ(makeHresult(0x80070070u), writer.writeIndented("x"));

    IndentedTextWriter detached;
    EXPECT_EQ(E_UNEXPECTED, detached.writeIndented("x"));
}

} // namespace
} // namespace vm
