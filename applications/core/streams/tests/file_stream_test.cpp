#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/streams/tests/test_streams.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

class FileStreamTest : public vm::testing::TempFolderTest {
protected:
    FileStreamTest() : TempFolderTest("vm-file-stream") {}

    std::u16string path(const std::string& name) const { return utf8ToUtf16((dir_ / name).string()); }
    void putFile(const std::string& name, const std::string& content) const
    {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    std::string fileContent(const std::string& name) const
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(FileStreamTest, OpenFlagsDecideCreationAndTruncation)
{
    putFile("existing", "abcdef");
    struct Case {
        const char* name;
        std::uint32_t flags;
        HRESULT expected;
        const char* contentAfter; // null: the file must not exist
    };
    const Case cases[] = {
        {"missing", 0, makeHresult(0x80070002u), nullptr},
        {"missing", 0x0002, makeHresult(0x80070002u), nullptr},
        {"no-folder/file", 0x1001, makeHresult(0x80070003u), nullptr},
        {"created", 0x1001, S_OK, ""},
        {"created-rw", 0x1002, S_OK, ""},
        {"existing", 0x3001, S_OK, "abcdef"},
        {"existing", 0x1001, S_OK, ""},
    };
    for (const Case& c : cases) {
        IStream* stream = reinterpret_cast<IStream*>(0x1);
        const HRESULT hr = createFileStream(&stream, path(c.name).c_str(), c.flags);
        EXPECT_EQ(c.expected, hr) << c.name << " flags " << c.flags;
        if (FAILED(hr)) {
            EXPECT_EQ(nullptr, stream) << "nothing handed out";
        } else {
            ASSERT_NE(nullptr, stream);
            std::uint64_t position = 99;
            EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_CUR, &position));
            EXPECT_EQ(0u, position);
            stream->Release();
        }
        if (c.contentAfter)
            EXPECT_EQ(c.contentAfter, fileContent(c.name)) << c.name;
        else
            EXPECT_FALSE(fs::exists(dir_ / c.name)) << c.name;
    }
    EXPECT_EQ(E_POINTER, createFileStream(nullptr, path("x").c_str(), 0x1001));
    IStream* stream = nullptr;
    EXPECT_EQ(makeHresult(0x80070005u), createFileStream(&stream, path("").c_str(), 0)) << "a folder";
}

TEST_F(FileStreamTest, ReadWriteSeekAndStat)
{
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, openFileStream(path("data").c_str(), 0x1002, stream.put()));
    std::uint32_t n = 0;
    EXPECT_EQ(S_OK, stream->Write("0123456789", 10, &n));
    EXPECT_EQ(10u, n);

    std::uint64_t position = 0;
    EXPECT_EQ(S_OK, stream->Seek(-4, STREAM_SEEK_END, &position));
    EXPECT_EQ(6u, position);
    char buffer[16] = {};
    EXPECT_EQ(S_FALSE, stream->Read(buffer, 10, &n)) << "fewer bytes than asked";
    EXPECT_EQ(4u, n);
    EXPECT_EQ("6789", std::string(buffer, 4));
    EXPECT_EQ(S_FALSE, stream->Read(buffer, 10, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    EXPECT_EQ(S_OK, stream->Read(buffer, 3, nullptr));

    EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_END, &position));
    EXPECT_EQ(10u, position);
    EXPECT_EQ(S_OK, stream->Seek(20, STREAM_SEEK_SET, &position)) << "beyond the end is allowed";
    EXPECT_TRUE(FAILED(stream->Seek(-1, STREAM_SEEK_SET, &position)));
    EXPECT_TRUE(FAILED(stream->Seek(-100, STREAM_SEEK_CUR, nullptr)));

    EXPECT_EQ(S_OK, stream->SetSize(0));
    STATSTG record{};
    record.pwcsName = reinterpret_cast<char16_t*>(0x1);
    EXPECT_EQ(E_NOTIMPL, stream->Stat(&record, STATFLAG_DEFAULT)) << "filled, but only the no-name flag succeeds";
    EXPECT_EQ(10u, record.cbSize) << "SetSize leaves the file alone";
    EXPECT_EQ(nullptr, record.pwcsName);
    EXPECT_EQ(STGTY_STREAM, record.type);
    EXPECT_EQ(0x1002u, record.grfMode) << "the open flags";
    EXPECT_EQ(S_OK, stream->Stat(&record, STATFLAG_NONAME));
    EXPECT_EQ(E_INVALIDARG, stream->Stat(nullptr, STATFLAG_NONAME));
    EXPECT_EQ(10u, streamSize(stream.get()));

    for (auto* op : {+[](IStream* s) { return s->Commit(0); }, +[](IStream* s) { return s->Revert(); },
                     +[](IStream* s) { return s->Clone(nullptr); },
                     +[](IStream* s) { return s->LockRegion(0, 1, 0); }}) {
        EXPECT_EQ(E_NOTIMPL, op(stream.get()));
    }
}

TEST_F(FileStreamTest, AnswersOnlyStreamAndUnknown)
{
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createFileStream(stream.put(), path("q").c_str(), 0x1001));
    void* out = nullptr;
    EXPECT_EQ(S_OK, stream->QueryInterface(IID_IStream, &out));
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(S_OK, stream->QueryInterface(IID_IUnknown, &out));
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(E_NOINTERFACE, stream->QueryInterface(IID_ISequentialStream, &out));
}

TEST_F(FileStreamTest, WritingAReadOnlyStreamIsRefused)
{
    putFile("ro", "abc");
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createFileStream(stream.put(), path("ro").c_str(), 0));
    std::uint32_t n = 7;
    EXPECT_EQ(makeHresult(0x80070005u), stream->Write("x", 1, &n));
    EXPECT_EQ(0u, n);
    STATSTG record{};
    EXPECT_EQ(S_OK, stream->Stat(&record, STATFLAG_NONAME));
    EXPECT_EQ(0u, record.grfMode);
}

TEST_F(FileStreamTest, TwoStreamsOnOneFileKeepTheirOwnPositions)
{
    putFile("shared", "abcdef");
    Holder<IStream> a;
    Holder<IStream> b;
    ASSERT_EQ(S_OK, createFileStream(a.put(), path("shared").c_str(), 0));
    ASSERT_EQ(S_OK, createFileStream(b.put(), path("shared").c_str(), 0x0002));
    char x[3] = {};
    ASSERT_EQ(S_OK, a->Read(x, 3, nullptr));
    ASSERT_EQ(S_OK, b->Write("XY", 2, nullptr));
    ASSERT_EQ(S_OK, a->Read(x, 3, nullptr));
    EXPECT_EQ("def", std::string(x, 3));
    EXPECT_EQ("XYcdef", fileContent("shared"));
}

TEST_F(FileStreamTest, EmbeddedStreamLivesWithItsOwner)
{
    putFile("embedded", "hello");
    struct Owner {
        EmbeddedFileStream file;
    };
    {
        Owner owner;
        EXPECT_FALSE(owner.file.isOpen());
        ASSERT_EQ(S_OK, owner.file.open(path("embedded").c_str(), 0));
        EXPECT_EQ(E_UNEXPECTED, owner.file.open(path("embedded").c_str(), 0)) << "opened once";
        owner.file.AddRef();
        owner.file.Release(); // counted, never freed
        char buffer[5];
        EXPECT_EQ(S_OK, owner.file.Read(buffer, 5, nullptr));
    }
    // The handle went with the owner: the file can be replaced at once.
    EXPECT_EQ(S_OK, moveFileReplacing(path("embedded").c_str(), path("moved").c_str()));
}

// --- Copying ---

class ProgressSink final : public CountOnlyObject<ProgressSink, IProgressReportCallback> {
public:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
    std::size_t abortOnReport = 0; // 1-based; 0 never

    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        reports.emplace_back(done, total);
        return reports.size() == abortOnReport ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }
};

std::vector<std::uint8_t> pattern(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

constexpr std::uint32_t kMiB = 1u << 20;

TEST(StreamCopyTest, CopiesInChunksUntilAShortRead)
{
    testing::RecordingStream empty;
    testing::RecordingStream target;
    EXPECT_EQ(S_OK, copyStream(&empty, &target));
    EXPECT_TRUE(target.bytes.empty());
    EXPECT_EQ((std::vector<std::uint32_t>{0}), target.writes);

    testing::RecordingStream exact(pattern(kMiB));
    testing::RecordingStream copy;
    EXPECT_EQ(S_OK, copyStream(&exact, &copy));
    EXPECT_EQ((std::vector<std::uint32_t>{kMiB, kMiB}), exact.reads) << "a second read finds the end";
    EXPECT_EQ((std::vector<std::uint32_t>{kMiB, 0}), copy.writes);
    EXPECT_EQ(exact.bytes, copy.bytes);

    testing::RecordingStream source(pattern(3 * kMiB / 2));
    source.position = 100;
    testing::RecordingStream rest;
    EXPECT_EQ(S_OK, copyStream(&source, &rest));
    EXPECT_TRUE(std::equal(rest.bytes.begin(), rest.bytes.end(), source.bytes.begin() + 100))
        << "from the source's current position";
    EXPECT_EQ(source.bytes.size() - 100, rest.bytes.size());
}

TEST(StreamCopyTest, FailuresEndTheCopy)
{
    testing::RecordingStream source(pattern(3 * kMiB));
    testing::RecordingStream short_;
    short_.writeLimit = kMiB + 5;
    EXPECT_EQ(E_FAIL, copyStream(&source, &short_));
    EXPECT_EQ(2u, short_.writes.size());

    source.position = 0;
    testing::RecordingStream failing;
    failing.failWrites = makeHresult(0x80070070u);
    EXPECT_EQ(makeHresult(0x80070070u), copyStream(&source, &failing));

    testing::RecordingStream unreadable;
    unreadable.failReads = makeHresult(0x8007001Eu);
    testing::RecordingStream target;
    EXPECT_EQ(makeHresult(0x8007001Eu), copyStream(&unreadable, &target));
    EXPECT_EQ(makeHresult(0x8007001Eu), copyStreamWithProgress(&unreadable, &target, nullptr));
    EXPECT_EQ(E_INVALIDARG, copyStream(nullptr, &target));
}

TEST(StreamCopyTest, ReportsProgressAfterEveryChunk)
{
    testing::RecordingStream source(pattern(5 * kMiB / 2));
    testing::RecordingStream target;
    ProgressSink sink;
    EXPECT_EQ(S_OK, copyStreamWithProgress(&source, &target, &sink));
    const std::uint32_t total = 5 * kMiB / 2;
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                  {kMiB, total}, {2 * kMiB, total}, {total, total}}),
              sink.reports);
    EXPECT_EQ(source.bytes, target.bytes);

    source.position = 0;
    testing::RecordingStream stopped;
    ProgressSink cancelling;
    cancelling.abortOnReport = 2;
    EXPECT_EQ(E_ABORT, copyStreamWithProgress(&source, &stopped, &cancelling));
    EXPECT_EQ(2u * kMiB, stopped.bytes.size()) << "what was written stays";
    EXPECT_EQ(2u, cancelling.reports.size());
}

// Sizes of 4 GiB and more used to be cut to their low 32 bits, so a 5 GiB
// copy reported a total of 1 GiB and progress far beyond it.
TEST(StreamCopyTest, ProgressOfHugeStreamsIsScaledNotCut)
{
    testing::RecordingStream source(pattern(5 * kMiB / 2));
    const std::uint64_t fiveGiB = std::uint64_t(5) << 30;
    source.reportedSize = fiveGiB;
    testing::RecordingStream target;
    ProgressSink sink;
    EXPECT_EQ(S_OK, copyStreamWithProgress(&source, &target, &sink));
    ASSERT_EQ(3u, sink.reports.size());
    for (std::size_t i = 0; i < sink.reports.size(); ++i) {
        const auto [done, total] = sink.reports[i];
        EXPECT_EQ(std::uint32_t(fiveGiB >> 1), total);
        const std::uint64_t copied = i < 2 ? (i + 1) * kMiB : 5 * kMiB / 2;
        EXPECT_EQ(std::uint32_t(copied >> 1), done);
    }

    struct Case {
        std::uint64_t done, total;
        std::uint32_t done32, total32;
    };
    const Case cases[] = {
        {5, 10, 5, 10},
        {0, 0, 0, 0},
        {0xFFFFFFFFull, 0xFFFFFFFFull, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x100000000ull, 0x100000000ull, 0x80000000u, 0x80000000u},
        {std::uint64_t(3) << 32, std::uint64_t(6) << 32, 0x60000000u, 0xC0000000u},
        {std::uint64_t(9) << 32, std::uint64_t(6) << 32, 0xFFFFFFFFu, 0xC0000000u}, // done beyond total: capped
        {~0ull, ~0ull, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x100000005ull, 10, 5, 10}, // small totals keep the low 32 bits
    };
    for (const Case& c : cases) {
        std::uint32_t d = 1, t = 1;
        scaleProgress(c.done, c.total, &d, &t);
        EXPECT_EQ(c.done32, d) << c.done << "/" << c.total;
        EXPECT_EQ(c.total32, t) << c.done << "/" << c.total;
    }
}

TEST(StreamCopyTest, StreamSizeIsZeroWhenStatFails)
{
    testing::RecordingStream stream(pattern(10));
    EXPECT_EQ(10u, streamSize(&stream));
    stream.failStat = true;
    EXPECT_EQ(0u, streamSize(&stream));
    EXPECT_EQ(0u, streamSize(nullptr));
}

TEST_F(FileStreamTest, StreamCopyBetweenFileAndMemoryStreams)
{
    const std::u16string file = path("copy.bin");
    const std::vector<std::uint8_t> bytes = pattern(3 * kMiB + 17);
    {
        Holder<IStream> out;
        ASSERT_EQ(S_OK, createFileStream(out.put(), file.c_str(), 0x1001));
        testing::RecordingStream source(bytes);
        ASSERT_EQ(S_OK, copyStream(&source, out.get()));
    }
    Holder<IStream> in;
    ASSERT_EQ(S_OK, createFileStream(in.put(), file.c_str(), 0));
    Holder<IStream> memory;
    ASSERT_EQ(S_OK, createPagedMemoryStream(memory.put()));
    ProgressSink sink;
    ASSERT_EQ(S_OK, copyStreamWithProgress(in.get(), memory.get(), &sink));
    EXPECT_EQ(bytes.size(), streamSize(memory.get()));
    EXPECT_EQ(std::uint32_t(bytes.size()), sink.reports.back().first);
    std::vector<std::uint8_t> back(bytes.size());
    ASSERT_EQ(S_OK, memory->Seek(0, STREAM_SEEK_SET, nullptr));
    std::uint32_t n = 0;
    ASSERT_EQ(S_OK, memory->Read(back.data(), static_cast<std::uint32_t>(back.size()), &n));
    EXPECT_EQ(bytes, back);
}

} // namespace
} // namespace vm
