/*
 * Exercises the stream and file-name helpers: finding a file beside another one, copying a stream
 * to memory, cleaning names for file dialogs and matching suffixes. CountingSource serves the copy
 * test with a fixed block of bytes and keeps the size asked in each read, which lets the test
 * check the number of reads as well as the data. The sibling test runs in a real temporary folder
 * that the fixture builds before the test and deletes afterwards.
 */
#include "applications/core/streams/stream_utilities.h"

#include "applications/core/streams/own_stream.h"
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A seekable source that counts its reads and can be told to fail them.
class CountingSource final : public vm::CountOnlyObject<CountingSource, vm::OwnStream> {
public:
    explicit CountingSource(std::vector<std::uint8_t> data = {}) : bytes(std::move(data)) {}
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override
    {
        reads.push_back(size);
        if (FAILED(failReads))
            return failReads;
        const std::uint64_t n = std::min<std::uint64_t>(size, bytes.size() - position);
        if (n)
            std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        if (read)
            *read = std::uint32_t(n);
        // A short read answers S_FALSE, which still passes SUCCEEDED; the caller learns of the end
        // from the count or this code.
        return n < size ? S_FALSE : S_OK;
    }
    HRESULT Write(const void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* at) override
    {
        position = origin == STREAM_SEEK_END ? bytes.size() + move : origin == STREAM_SEEK_CUR ? position + move : move;
        if (at)
            *at = position;
        return S_OK;
    }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override
    {
        return vm::fillStreamStat(record, flag, bytes.size(), 0);
    }

    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
    std::vector<std::uint32_t> reads;
    HRESULT failReads = S_OK;
};

// Turns each byte into one UTF-16 unit without decoding, so only ASCII text comes through
// correctly.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string narrow(const vm::StringHolder& h)
{
    std::string out;
    for (const char16_t* p = vm::stringText(h); p && *p; ++p)
        out += char(*p);
    return out;
}

class SiblingFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::filesystem::temp_directory_path() /
               ("vm_sibling_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run may have left under the same seed and test name.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "v1.2");
        touch(root / "v1.2" / "model.obj");
        touch(root / "v1.2" / "model.xml");
        touch(root / "v1.xml"); // the file a cut at the folder's dot would find
        touch(root / "v1.2" / "plain.xml");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    static void touch(const std::filesystem::path& p)
    {
        std::FILE *f = std::fopen(p.c_str(), "wb"), *g = f;
        std::fclose(g);
    }
    std::string path(const std::string& relative) const { return (root / relative).string(); }

    std::filesystem::path root;
};

TEST_F(SiblingFiles, OnlyADotInTheFileNameStartsTheExtension)
{
    struct Case {
        std::string path;
        const char16_t* extension;
        std::string expected;
    };
    // The last dot of v1.2/model belongs to the folder; cutting there would give v1.xml, which
    // exists, so a wrong search would succeed and return it. The row with backslashes checks that
    // they end a folder name just as slashes do and stay in the result.
    const Case cases[] = {
        {path("v1.2/model.obj"), u".xml", path("v1.2/model.xml")},
        {path("v1.2/model"), u".xml", path("v1.2/model.xml")}, // no extension: appended
        {path("v1.2/other.obj"), u".xml", path("v1.2/other.obj")}, // no sibling: the path itself
        {path("v1.2/plain"), u"", path("v1.2/plain")},
        {root.string() + "\\v1.2\\plain", u".xml", root.string() + "\\v1.2\\plain.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        vm::StringHolder result;
        ASSERT_EQ(vm::findSiblingWithExtension(c.extension, wide(c.path).c_str(), result), S_OK);
        EXPECT_EQ(narrow(result), c.expected);
    }
}

TEST(StreamUtilities, CopyToMemoryReadsTheWholeSource)
{
    // The copy goes in steps of 1024000 bytes: an empty source takes one read, an exact step takes
    // two, and 1500000 takes two, of which the second delivers 476000.
    for (const std::size_t size : {std::size_t(0), std::size_t(1024000), std::size_t(1500000)}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> data(size);
        // The shift makes later steps differ from the first: byte 0 is 0, while byte 1024000 is
        // 244 (500 modulo 256), since i * 7 alone gives 0 at both.
        for (std::size_t i = 0; i < size; ++i)
            data[i] = std::uint8_t(i * 7 + (i >> 11));
        CountingSource source(data);
        vm::Holder<IStream> copy;
        ASSERT_EQ(vm::copyStreamToMemory(&source, copy.put()), S_OK);
        std::uint64_t position = 99;
        ASSERT_EQ(copy->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
        EXPECT_EQ(position, 0u);
        std::uint64_t copied = 0;
        ASSERT_EQ(IStream_Size(copy.get(), &copied), S_OK);
        ASSERT_EQ(copied, size);
        std::vector<std::uint8_t> back(size + 1);
        std::uint32_t read = 0;
        copy->Read(back.data(), std::uint32_t(back.size()), &read);
        back.resize(read);
        EXPECT_EQ(back, data);
        // Exactly one full step reads twice, the second read finding nothing.
        const std::size_t expectedReads = size / 1024000 + 1;
        EXPECT_EQ(source.reads.size(), expectedReads);
    }
    CountingSource failing(std::vector<std::uint8_t>(10));
    failing.failReads = E_ACCESSDENIED;
    vm::Holder<IStream> copy;
    EXPECT_EQ(vm::copyStreamToMemory(&failing, copy.put()), E_ACCESSDENIED);
    EXPECT_TRUE(copy); // handed out before the copy; the caller releases it
    CountingSource source;
    EXPECT_EQ(vm::copyStreamToMemory(&source, nullptr), E_POINTER);
}

TEST(StreamUtilities, SanitizedNamesAndSuffixes)
{
    // The result tells whether a character was replaced; the name is delivered either way. The
    // accented letter and the space each become one underscore, hence the two in a row.
    vm::StringHolder out;
    EXPECT_TRUE(vm::sanitizeFileDialogName(u"caf\u00e9 au lait", out));
    EXPECT_EQ(narrow(out), "caf__au_lait");
    EXPECT_FALSE(vm::sanitizeFileDialogName(u"plain_word", out));
    EXPECT_EQ(narrow(out), "plain_word");

    struct Case {
        const char16_t* text;
        const char16_t* suffix;
        bool result;
    };
    // A null suffix matches, a null text fails against a real suffix, a suffix longer than the
    // text fails, and letter case counts.
    const Case cases[] = {
        {u"abc", u"bc", true},  {u"bc", u"abc", false}, {u"abc", u"", true},    {u"abc", nullptr, true},
        {nullptr, u"a", false}, {u"abc", u"BC", false}, {u"abc", u"abc", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vm::endsWith(c.text, c.suffix), c.result);
}

} // namespace
