#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/random_source.h"
#include "applications/core/streams/scrambled_file_stream.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::uint8_t kKeyA[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const std::uint8_t kKeyB[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 33};

class ScrambledFileStreamTest : public vm::testing::TempFolderTest {
protected:
    ScrambledFileStreamTest() : TempFolderTest("vm-scrambled") {}

    std::u16string path(const std::string& name) const { return utf8ToUtf16((dir_ / name).string()); }
    Bytes fileBytes(const std::string& name) const
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void putFile(const std::string& name, const Bytes& content) const
    {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    }
    HRESULT writeScrambled(const std::string& name, const Bytes& content, const std::uint8_t* key) const
    {
        Holder<IStream> s;
        VM_RETURN_IF_FAILED(createScrambledFileStream(s.put(), path(name).c_str(),
                                                      kFileStreamCreate | kFileStreamWrite, key));
        std::uint32_t written = 0;
        VM_RETURN_IF_FAILED(s->Write(content.data(), std::uint32_t(content.size()), &written));
        return written == content.size() ? S_OK : E_FAIL;
    }
};

Bytes sample(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

TEST_F(ScrambledFileStreamTest, CreatedFileHasHeaderAndReadsBackWithItsKey)
{
    const Bytes content = sample(10000); // more than one work buffer
    ASSERT_EQ(S_OK, writeScrambled("a.vmconfig", content, kKeyA));
    const Bytes disk = fileBytes("a.vmconfig");
    ASSERT_EQ(28u + content.size(), disk.size());
    EXPECT_EQ((Bytes{0x54, 0x42, 0x45, 0x53, 0x01, 0, 0, 0}), Bytes(disk.begin(), disk.begin() + 8));
    EXPECT_NE(content, Bytes(disk.begin() + 28, disk.end()));

    Holder<IStream> s;
    ASSERT_EQ(S_OK, createScrambledFileStream(s.put(), path("a.vmconfig").c_str(), 0, kKeyA));
    Bytes back(content.size() + 5);
    std::uint32_t got = 0;
    EXPECT_EQ(S_FALSE, s->Read(back.data(), std::uint32_t(back.size()), &got));
    ASSERT_EQ(content.size(), got);
    back.resize(got);
    EXPECT_EQ(content, back);

    Holder<IScrambleKeySource> source;
    ASSERT_EQ(S_OK, s.queryTo(source));
    ASSERT_NE(nullptr, source->GetScrambleKey());
    EXPECT_EQ(0, std::memcmp(kKeyA, source->GetScrambleKey(), 32));

    // Seeking works on payload positions.
    std::uint64_t at = 0;
    ASSERT_EQ(S_OK, s->Seek(0, STREAM_SEEK_END, &at));
    EXPECT_EQ(content.size(), at);
    ASSERT_EQ(S_OK, s->Seek(0, STREAM_SEEK_SET, &at));
    EXPECT_EQ(0u, at);
    ASSERT_EQ(S_OK, s->Seek(4321, STREAM_SEEK_CUR, &at));
    EXPECT_EQ(4321u, at);
    std::uint8_t three[3] = {};
    ASSERT_EQ(S_OK, s->Read(three, 3, &got));
    EXPECT_EQ(0, std::memcmp(three, content.data() + 4321, 3));
    EXPECT_NE(S_OK, s->Seek(-100, STREAM_SEEK_SET, &at));
}

TEST_F(ScrambledFileStreamTest, WrongKeyIsRefused)
{
    ASSERT_EQ(S_OK, writeScrambled("a.vmconfig", sample(10), kKeyA));
    Holder<IStream> s;
    EXPECT_EQ(makeHresult(0x8007000Cu), createScrambledFileStream(s.put(), path("a.vmconfig").c_str(), 0, kKeyB));
    EXPECT_EQ(nullptr, s.get());
}

TEST_F(ScrambledFileStreamTest, PlainFilesReadUnchanged)
{
    struct Case {
        const char* name;
        Bytes content;
    };
    Bytes taggedShort = {0x54, 0x42, 0x45, 0x53, 1, 0, 0, 0, 9, 9}; // tag, but shorter than a header
    const Case cases[] = {{"long", sample(300)}, {"short", sample(27)}, {"tagged-short", taggedShort}, {"empty", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putFile(c.name, c.content);
        Holder<IStream> s;
        ASSERT_EQ(S_OK, openSettingsFileStream(path(c.name).c_str(), 0, kKeyB, s.put()));
        Bytes back(400);
        std::uint32_t got = 0;
        ASSERT_TRUE(SUCCEEDED(s->Read(back.data(), 400, &got)));
        back.resize(got);
        EXPECT_EQ(c.content, back);
        Holder<IScrambleKeySource> source;
        ASSERT_EQ(S_OK, s.queryTo(source));
        EXPECT_EQ(nullptr, source->GetScrambleKey());
    }
    // Without a key the settings stream is a plain file stream.
    Holder<IStream> plain;
    ASSERT_EQ(S_OK, openSettingsFileStream(path("long").c_str(), 0, nullptr, plain.put()));
    Holder<IScrambleKeySource> source;
    EXPECT_EQ(E_NOINTERFACE, plain.queryTo(source));
}

TEST_F(ScrambledFileStreamTest, StatReportsThePayloadSize)
{
    ASSERT_EQ(S_OK, writeScrambled("a", sample(100), kKeyA));
    Holder<IStream> s;
    ASSERT_EQ(S_OK, createScrambledFileStream(s.put(), path("a").c_str(), 0, kKeyA));
    STATSTG st{};
    ASSERT_EQ(S_OK, s->Stat(&st, STATFLAG_NONAME));
    EXPECT_EQ(100u, st.cbSize);
}

TEST_F(ScrambledFileStreamTest, SaltMakesEveryFileDifferent)
{
    const Bytes content = sample(64);
    ASSERT_EQ(S_OK, writeScrambled("a", content, kKeyA));
    ASSERT_EQ(S_OK, writeScrambled("b", content, kKeyA));
    const Bytes a = fileBytes("a"), b = fileBytes("b");
    EXPECT_NE(Bytes(a.begin() + 12, a.begin() + 28), Bytes(b.begin() + 12, b.begin() + 28));
    EXPECT_NE(Bytes(a.begin() + 28, a.end()), Bytes(b.begin() + 28, b.end()));
}

TEST_F(ScrambledFileStreamTest, FailedSaltLeavesTheExistingFile)
{
    const Bytes old = sample(50);
    putFile("keep.vmconfig", old);
    {
        vm::testing::FailRandomBytes fail;
        EXPECT_EQ(E_FAIL, writeScrambled("keep.vmconfig", sample(10), kKeyA));
    }
    EXPECT_EQ(old, fileBytes("keep.vmconfig"));
}

TEST_F(ScrambledFileStreamTest, InflateTakesTheKeyOfTheFile)
{
    Bytes data(30000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i / 4) & 0x1F);
    {
        Holder<IStream> file;
        ASSERT_EQ(S_OK, createScrambledFileStream(file.put(), path("z").c_str(), kFileStreamCreate | kFileStreamWrite,
                                                  kKeyA));
        Holder<ICompressedWriteStream> writer;
        ASSERT_EQ(S_OK, createCompressedWriteStream(writer.put(), file.get(), kKeyA));
        ASSERT_EQ(S_OK, writer->SetItemSize(4));
        ASSERT_EQ(S_OK, writer->Write(data.data(), 30000, nullptr));
        ASSERT_EQ(S_OK, writer->Finish());
    }
    Holder<IStream> file;
    ASSERT_EQ(S_OK, createScrambledFileStream(file.put(), path("z").c_str(), 0, kKeyA));
    Holder<IInflateStream> reader;
    ASSERT_EQ(S_OK, createInflateStream(reader.put(), file.get(), file.get()));
    ASSERT_EQ(S_OK, reader->SetItemSize(4));
    Bytes back(30000);
    std::uint32_t got = 0;
    ASSERT_EQ(S_OK, reader->Read(back.data(), 30000, &got));
    EXPECT_EQ(30000u, got);
    EXPECT_EQ(data, back);
    EXPECT_EQ(S_OK, reader->ConfirmEnd());
}

TEST(RandomSource, SharedSetUpAndDraws)
{
    const std::uint32_t before = liveRandomSourceCount();
    Holder<IRandomSource> first, second;
    ASSERT_EQ(S_OK, createRandomSource(first.put()));
    ASSERT_EQ(S_OK, openRandomSource(second.put()));
    EXPECT_EQ(before + 2, liveRandomSourceCount());
    first.reset();
    EXPECT_EQ(before + 1, liveRandomSourceCount());

    std::uint8_t a[16] = {}, b[16] = {};
    ASSERT_EQ(S_OK, second->GenerateRandomBytes(16, a));
    ASSERT_EQ(S_OK, second->GenerateRandomBytes(16, b));
    EXPECT_NE(0, std::memcmp(a, b, 16));
    std::uint8_t untouched = 0xAB;
    EXPECT_EQ(S_OK, second->GenerateRandomBytes(0, &untouched));
    EXPECT_EQ(0xAB, untouched);
    second.reset();
    EXPECT_EQ(before, liveRandomSourceCount());
    // Usable again after the last one went away.
    ASSERT_EQ(S_OK, createRandomSource(first.put()));
    EXPECT_EQ(S_OK, first->GenerateRandomBytes(16, a));
}

} // namespace
} // namespace vm
