#include "applications/imaging/diskcache/disk_cache.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/diskcache/disk_cache_index.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/tick.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

// An id object that names itself with a fixed text.
class TextKey final : public ComObject<TextKey, ICacheKeySource> {
public:
    HRESULT init(const char16_t* text)
    {
        text_ = text;
        return S_OK;
    }
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        if (!buffer || size < text_.size() + 1)
            return E_INVALIDARG;
        text_.copy(buffer, text_.size());
        buffer[text_.size()] = 0;
        return S_OK;
    }

private:
    std::u16string text_;
};

// An id object of the document side, known only by its hash.
class HashKey final : public ComObject<HashKey, IDiskCacheKey> {
public:
    std::uint32_t GetKeyHash() override { return 0xBEEF; }
    std::uint32_t GetKind() override { return 2; }
    std::uint32_t GetIndex() override { return 0; }
};

Holder<IUnknown> textKey(const char16_t* text)
{
    Holder<ICacheKeySource> key;
    EXPECT_EQ((createObject<ICacheKeySource, TextKey>(key.put(), text)), S_OK);
    return Holder<IUnknown>::adopt(key.detach());
}

std::atomic<std::uint32_t> gTick{0x1234ABCDu};
std::uint32_t fixedTick() { return gTick.load(); }

class DiskCacheTest : public testing::TempFolderTest {
protected:
    DiskCacheTest() : TempFolderTest("vm-disk-cache") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        cacheDir_ = dir_ / "cache";
        gTick = 0x1234ABCDu;
        previousTick_ = setTickFunction(&fixedTick);
    }
    void TearDown() override
    {
        setTickFunction(previousTick_);
        TempFolderTest::TearDown();
    }
    Holder<IFileDiskCache> open(std::int32_t mode = kDiskCacheGivenFolder) const
    {
        Holder<IFileDiskCache> cache;
        EXPECT_EQ(createDiskCache(mode, utf8ToUtf16(cacheDir_.string()).c_str(), cache.put()), S_OK);
        return cache;
    }
    static std::string fileOf(IFileDiskCache* cache, IUnknown* id, std::uint32_t kind = 0x2004,
                              std::uint32_t sub = kDiskCacheNoSubKey, bool create = false)
    {
        char16_t name[1024];
        const HRESULT hr = cache->getFileName(kind, id, sub, create, 1024, name);
        return SUCCEEDED(hr) ? utf16ToUtf8(name) : std::string("error");
    }
    static void writeText(const fs::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string readText(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The index as it is on disk, read through the cache's own reader.
    static HRESULT readIndex(const fs::path& folder, DiskCacheIndexHeader* header, DiskCacheEntryMap& entries)
    {
        const std::string bytes = readText(folder / "index.ovdb");
        Holder<IStream> stream;
        EXPECT_EQ(createMemoryStreamOver(bytes, stream), S_OK);
        return readDiskCacheIndex(stream.get(), header, entries);
    }
    static HRESULT createMemoryStreamOver(const std::string& bytes, Holder<IStream>& stream)
    {
        VM_RETURN_IF_FAILED(createMemoryStream(stream.put(), static_cast<std::uint32_t>(bytes.size())));
        std::uint32_t written = 0;
        if (!bytes.empty())
            VM_RETURN_IF_FAILED(stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written));
        return stream->Seek(0, 0, nullptr);
    }

    fs::path cacheDir_;
    TickFunction previousTick_ = nullptr;
};

TEST(DiskCacheKey, BuildsPathSubAndKindInLowerCaseHex)
{
    Holder<IUnknown> image = textKey(u"C:\\p\\a.jpg-ffffffff");
    Holder<IDiskCacheKey> hashed;
    ASSERT_EQ((createObject<IDiskCacheKey, HashKey>(hashed.put())), S_OK);
    struct Case {
        IUnknown* id;
        std::uint32_t kind;
        std::uint32_t sub;
        const char16_t* expected;
    };
    const Case cases[] = {
        {image.get(), 8196, 3, u"C:\\p\\a.jpg-ffffffff_3_2004"},
        {image.get(), 0x4000, kDiskCacheNoSubKey, u"C:\\p\\a.jpg-ffffffff_4000"},
        {nullptr, 2, 0, u"0_0_2"},
        {nullptr, 0xABCDEF01u, 0x1Fu, u"0_1f_abcdef01"},
        {hashed.get(), 2, kDiskCacheNoSubKey, u"0000beef_2"},
    };
    for (const Case& c : cases) {
        char16_t key[260];
        ASSERT_EQ(buildCacheKey(c.kind, c.id, c.sub, key, 260), S_OK);
        EXPECT_EQ(std::u16string(key), std::u16string(c.expected));
    }
    char16_t small[22];
    EXPECT_EQ(buildCacheKey(8196, image.get(), 3, small, 22), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[0], 0);
    const std::u16string longName(258, u'x');
    Holder<IUnknown> tooLong = textKey(longName.c_str());
    char16_t key[260];
    EXPECT_EQ(buildCacheKey(2, tooLong.get(), kDiskCacheNoSubKey, key, 260), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buildCacheKey(2, nullptr, 0, nullptr, 260), E_POINTER);
}

TEST_F(DiskCacheTest, DiskCacheNumbersNewEntriesAndSkipsLeftoverFiles)
{
    fs::create_directories(cacheDir_);
    writeText(cacheDir_ / "1234abcd_00000001", "leftover");
    Holder<IFileDiskCache> cache = open();
    Holder<IUnknown> a = textKey(u"a");
    Holder<IUnknown> b = textKey(u"b");
    const std::string folder = cacheDir_.string() + "/";
    EXPECT_EQ(fileOf(cache.get(), a.get(), 0x2004, kDiskCacheNoSubKey, true), folder + "1234abcd_00000000");
    EXPECT_EQ(fileOf(cache.get(), b.get(), 0x2004, kDiskCacheNoSubKey, true), folder + "1234abcd_00000002");
    EXPECT_EQ(readText(cacheDir_ / "1234abcd_00000001"), "leftover");
    // Found again without creating.
    EXPECT_EQ(fileOf(cache.get(), a.get()), folder + "1234abcd_00000000");

    char16_t name[260];
    Holder<IUnknown> missing = textKey(u"missing");
    EXPECT_EQ(cache->getFileName(0x2004, missing.get(), kDiskCacheNoSubKey, false, 260, name),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(cache->getFileName(0x2004, a.get(), kDiskCacheNoSubKey, false, 8, name), STRSAFE_E_INSUFFICIENT_BUFFER);
    // The entry has no file yet: exists reports the missing file.
    EXPECT_EQ(cache->exists(0x2004, a.get(), kDiskCacheNoSubKey), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(DiskCacheTest, DiskCacheStreamsAndFilesRoundTripThroughEntries)
{
    Holder<IFileDiskCache> cache = open();
    Holder<IUnknown> id = textKey(u"img");
    Holder<IStream> stream;
    ASSERT_EQ(cache->createEntryStream(1, id.get(), 5, stream.put()), S_OK);
    std::uint32_t done = 0;
    ASSERT_EQ(stream->Write("depth", 5, &done), S_OK);
    stream.reset();
    EXPECT_EQ(cache->exists(1, id.get(), 5), S_OK);
    ASSERT_EQ(cache->openEntryStream(1, id.get(), 5, stream.put()), S_OK);
    char back[8] = {};
    (void)stream->Read(back, 8, &done);
    EXPECT_EQ(std::string(back, done), "depth");
    stream.reset();

    writeText(dir_ / "source", "from outside");
    Holder<IUnknown> other = textKey(u"other");
    ASSERT_EQ(cache->putFile(1, other.get(), 5, utf8ToUtf16((dir_ / "source").string()).c_str()), S_OK);
    EXPECT_EQ(readText(fileOf(cache.get(), other.get(), 1, 5)), "from outside");

    // The folder vanished under the cache: creating a stream makes it again.
    cache->close();
    fs::remove_all(cacheDir_);
    Holder<IUnknown> third = textKey(u"third");
    EXPECT_EQ(cache->createEntryStream(1, third.get(), 5, stream.put()), S_OK);

    ASSERT_EQ(cache->removeEntry(1, id.get(), 5), S_OK);
    EXPECT_EQ(cache->exists(1, id.get(), 5), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(cache->removeEntry(1, id.get(), 5), S_OK); // nothing there: no error
}

TEST_F(DiskCacheTest, DiskCacheDisabledModeRefusesEntryOperations)
{
    const std::string temp = (dir_ / "tmp").string();
    ::setenv("VELDMARK_TEMP_DIR", temp.c_str(), 1);
    Holder<IFileDiskCache> cache = open(kDiskCacheDisabled);
    // A given folder that is missing or empty means the user's temporary
    // folder, never the root (its sibling here: the disabled cache holds
    // the folder itself).
    for (const char16_t* none : {static_cast<const char16_t*>(nullptr), u""}) {
        Holder<IFileDiskCache> given;
        ASSERT_EQ(createDiskCache(kDiskCacheGivenFolder, none, given.put()), S_OK);
        EXPECT_EQ(utf16ToUtf8(given->getFolder()), temp + "/Veldmark-2/");
        EXPECT_EQ(given->getMode(), kDiskCacheUserTemp);
    }
    ::unsetenv("VELDMARK_TEMP_DIR");
    EXPECT_EQ(utf16ToUtf8(cache->getFolder()), temp + "/Veldmark/");
    EXPECT_TRUE(fs::is_directory(dir_ / "tmp/Veldmark"));
    writeText(dir_ / "source", "x");
    Holder<IUnknown> id = textKey(u"k");
    EXPECT_EQ(cache->putFile(1, id.get(), 0, utf8ToUtf16((dir_ / "source").string()).c_str()), E_NOTIMPL);
    EXPECT_EQ(cache->exists(1, id.get(), 0), E_NOTIMPL);
    Holder<IStream> stream;
    EXPECT_EQ(cache->createEntryStream(1, id.get(), 0, stream.put()), E_NOTIMPL);
    EXPECT_EQ(cache->renameEntry(1, id.get(), 0, 2, id.get(), 0, true), E_NOTIMPL);

    Holder<IFileDiskCache> bad;
    EXPECT_EQ(createDiskCache(4, nullptr, bad.put()), E_INVALIDARG);
    // A file where the folder should be.
    writeText(dir_ / "blocked", "x");
    EXPECT_TRUE(FAILED(createDiskCache(3, utf8ToUtf16((dir_ / "blocked").string()).c_str(), bad.put())));
}

TEST_F(DiskCacheTest, DiskCacheLinksExportsAndRenames)
{
    Holder<IFileDiskCache> cache = open();
    Holder<IUnknown> a = textKey(u"a");
    Holder<IUnknown> b = textKey(u"b");
    Holder<IUnknown> c = textKey(u"c");
    const std::string aFile = fileOf(cache.get(), a.get(), 1, 0, true);
    writeText(aFile, "A");
    const std::string bFile = fileOf(cache.get(), b.get(), 1, 0, true);
    writeText(bFile, "B");

    // Rename onto an existing key: refused without overwrite; with it the
    // target's old file goes and the key takes the renamed file.
    EXPECT_EQ(cache->renameEntry(1, a.get(), 0, 1, b.get(), 0, false), E_FAIL);
    ASSERT_EQ(cache->renameEntry(1, a.get(), 0, 1, b.get(), 0, true), S_OK);
    EXPECT_FALSE(fs::exists(bFile));
    EXPECT_EQ(fileOf(cache.get(), b.get(), 1, 0), aFile);
    EXPECT_EQ(fileOf(cache.get(), a.get(), 1, 0), "error");
    EXPECT_EQ(cache->renameEntry(1, a.get(), 0, 1, c.get(), 0, false), kDiskCacheNothingDone);

    // Export moves the file out and links the key to it.
    const std::string exported = (dir_ / "exported.bin").string();
    ASSERT_EQ(cache->exportEntry(7, 1, b.get(), 0, utf8ToUtf16(exported).c_str()), S_OK);
    EXPECT_FALSE(fs::exists(aFile));
    EXPECT_EQ(readText(exported), "A");
    EXPECT_EQ(fileOf(cache.get(), b.get(), 1, 0), exported);
    // A linked key resolves to its link even when asked to create.
    EXPECT_EQ(fileOf(cache.get(), b.get(), 1, 0, true), exported);
    EXPECT_EQ(cache->renameEntry(1, b.get(), 0, 1, c.get(), 0, true), E_FAIL);

    // Exporting a linked key elsewhere copies the linked file.
    const std::string copy = (dir_ / "copy.bin").string();
    ASSERT_EQ(cache->exportEntry(7, 1, b.get(), 0, utf8ToUtf16(copy).c_str()), S_OK);
    EXPECT_EQ(readText(copy), "A");
    EXPECT_EQ(readText(exported), "A");
    EXPECT_EQ(fileOf(cache.get(), b.get(), 1, 0), copy);

    // Nothing to export: not an error here, "not found" on the document
    // surface, which takes success as "the file is there".
    EXPECT_EQ(cache->exportEntry(7, 1, c.get(), 0, utf8ToUtf16(copy).c_str()), kDiskCacheNothingDone);
    EXPECT_EQ(cache->ExportTo(7, 1, reinterpret_cast<IDiskCacheKey*>(c.get()), 0, utf8ToUtf16(copy).c_str()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // Exporting to the path the key is linked to already moves nothing but
    // puts the link into the caller's group.
    ASSERT_EQ(cache->exportEntry(8, 1, b.get(), 0, utf8ToUtf16(copy).c_str()), S_OK);
    EXPECT_EQ(readText(copy), "A");
    ASSERT_EQ(cache->removeLinkGroup(7), S_OK);
    EXPECT_EQ(fileOf(cache.get(), b.get(), 1, 0), copy);

    // Removing the link group leaves the files alone.
    ASSERT_EQ(cache->removeLinkGroup(8), S_OK);
    EXPECT_EQ(fileOf(cache.get(), b.get(), 1, 0), "error");
    EXPECT_TRUE(fs::exists(copy));

    // A folder is not a plain file to hand over.
    const std::string dFile = fileOf(cache.get(), c.get(), 1, 0, true);
    fs::create_directory(dFile);
    EXPECT_EQ(cache->exportEntry(7, 1, c.get(), 0, utf8ToUtf16(copy).c_str()), kDiskCacheNotAPlainFile);
    EXPECT_EQ(cache->exists(1, c.get(), 0), S_FALSE);
}

TEST_F(DiskCacheTest, DiskCacheIndexSurvivesReopenAndClearEmptiesIt)
{
    Holder<IUnknown> a = textKey(u"a");
    Holder<IUnknown> b = textKey(u"b");
    std::string aFile;
    {
        Holder<IFileDiskCache> cache = open();
        aFile = fileOf(cache.get(), a.get(), 1, 0, true);
        writeText(aFile, "A");
        // close returns once the queued write is on disk, long before the
        // flush delay.
        ASSERT_EQ(cache->close(), S_OK);
        DiskCacheIndexHeader header;
        DiskCacheEntryMap entries;
        ASSERT_EQ(readIndex(cacheDir_, &header, entries), S_OK);
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_EQ(header.indexTag, 0x1234ABCDu);
    }
    gTick = 0x55550000u;
    Holder<IFileDiskCache> cache = open();
    EXPECT_EQ(fileOf(cache.get(), a.get(), 1, 0), aFile);
    const std::string bFile = fileOf(cache.get(), b.get(), 1, 0, true);
    EXPECT_EQ(bFile, cacheDir_.string() + "/1234abcd_00000001");
    writeText(bFile, "B");

    ASSERT_EQ(cache->clear(), S_OK);
    EXPECT_FALSE(fs::exists(aFile));
    EXPECT_FALSE(fs::exists(bFile));
    EXPECT_EQ(fileOf(cache.get(), a.get(), 1, 0), "error");
    EXPECT_EQ(fileOf(cache.get(), a.get(), 1, 0, true), cacheDir_.string() + "/55550000_00000000");
    ASSERT_EQ(cache->close(), S_OK);
    DiskCacheIndexHeader header;
    DiskCacheEntryMap entries;
    ASSERT_EQ(readIndex(cacheDir_, &header, entries), S_OK);
    EXPECT_EQ(header.indexTag, 0x55550000u);
    EXPECT_EQ(entries.size(), 1u);
}

// An index that breaks after some good entries: the next open starts a new
// index with none of them, so a new key can never be handed the file of a
// key kept from the broken one.
TEST_F(DiskCacheTest, DiskCachePartlyReadIndexKeepsNoEntries)
{
    Holder<IUnknown> kept = textKey(u"kept");
    Holder<IUnknown> fresh = textKey(u"fresh");
    {
        Holder<IFileDiskCache> cache = open();
        writeText(fileOf(cache.get(), kept.get(), 1, 0, true), "kept data");
        Holder<IUnknown> second = textKey(u"second");
        (void)fileOf(cache.get(), second.get(), 1, 0, true);
        ASSERT_EQ(cache->close(), S_OK);
    }
    // Damage the second entry's key count; the header still announces two.
    const fs::path index = cacheDir_ / "index.ovdb";
    std::string bytes = readText(index);
    const std::size_t firstEntry = 28 + 4 + 2 * std::strlen("kept_0_1") + 8;
    const std::size_t secondEntry = 28 + 4 + 2 * std::strlen("second_0_1") + 8;
    // Whichever entry comes second in the file gets the broken count.
    const std::size_t brokenAt = bytes[28] == std::strlen("kept_0_1") ? firstEntry : secondEntry;
    bytes[brokenAt] = '\xFF';
    bytes[brokenAt + 1] = '\xFF';
    writeText(index, bytes);

    gTick = 0x1234ABCDu; // the same tag again: the worst case
    Holder<IFileDiskCache> cache = open();
    EXPECT_EQ(fileOf(cache.get(), kept.get(), 1, 0), "error");
    const std::string freshFile = fileOf(cache.get(), fresh.get(), 1, 0, true);
    EXPECT_NE(readText(freshFile), "kept data");
    EXPECT_NE(freshFile, cacheDir_.string() + "/1234abcd_00000000");

    // A truncated index and a foreign file are the same case.
    cache->close();
    cache.reset();
    for (const std::string& damaged : {std::string("TBDB\x01"), std::string(200, 'z')}) {
        writeText(index, damaged);
        Holder<IFileDiskCache> again = open();
        ASSERT_TRUE(again);
        EXPECT_EQ(fileOf(again.get(), fresh.get(), 1, 0), "error");
    }

    // A pipe of that name is not read (which would wait for a writer that
    // never comes); the cache starts afresh and its index replaces the pipe.
    fs::remove(index);
    ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
    Holder<IFileDiskCache> again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(fileOf(again.get(), fresh.get(), 1, 0), "error");
    EXPECT_EQ(again->importIndex(utf8ToUtf16(cacheDir_.string()).c_str()), E_INVALIDARG);
    ASSERT_EQ(again->close(), S_OK);
    EXPECT_TRUE(fs::is_regular_file(index));
}

// A cache whose set-up fails writes nothing: not an empty index over the
// one it ran out of memory reading, not a folder it refused to use.
TEST_F(DiskCacheTest, DiskCacheFailedSetUpLeavesIndexAndFolderAlone)
{
    {
        Holder<IFileDiskCache> cache = open();
        for (const char16_t* name : {u"a", u"b", u"c"}) {
            Holder<IUnknown> id = textKey(name);
            (void)fileOf(cache.get(), id.get(), 1, 0, true);
        }
        ASSERT_EQ(cache->close(), S_OK);
    }
    const std::string intact = readText(cacheDir_ / "index.ovdb");
    int outOfMemory = 0;
    for (int after = 0; after < 64; ++after) {
        SCOPED_TRACE(after);
        Holder<IFileDiskCache> cache;
        HRESULT hr = S_OK;
        {
            testing::FailAllocations fail(after);
            hr = createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16(cacheDir_.string()).c_str(), cache.put());
        }
        if (hr == S_OK && outOfMemory)
            break; // past the reading
        if (hr != E_OUTOFMEMORY)
            continue;
        ++outOfMemory;
        EXPECT_EQ(readText(cacheDir_ / "index.ovdb"), intact);
    }
    EXPECT_GT(outOfMemory, 0);
    Holder<IFileDiskCache> cache = open();
    Holder<IUnknown> a = textKey(u"a");
    EXPECT_NE(fileOf(cache.get(), a.get(), 1, 0), "error");

    // Longer than any cache folder may be.
    fs::path tooLong = dir_;
    for (int i = 0; i < 3; ++i)
        tooLong /= std::string(100, static_cast<char>('p' + i));
    Holder<IFileDiskCache> refused;
    EXPECT_EQ(createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16(tooLong.string()).c_str(), refused.put()),
              HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_FALSE(fs::exists(dir_ / std::string(100, 'p')));

    // A folder whose entry file names would not fit 260 characters is
    // refused as well; one character shorter is fine.
    const std::size_t fits = 260 - 1 - 17 - 1; // terminator, entry name, '/'
    const std::string base = dir_.string() + "/";
    const std::string deepest = base + std::string(fits - base.size(), 'q');
    ASSERT_EQ(createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16(deepest + "q").c_str(), refused.put()),
              HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    Holder<IFileDiskCache> deep;
    ASSERT_EQ(createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16(deepest).c_str(), deep.put()), S_OK);
    char16_t name[260];
    EXPECT_EQ(deep->getFileName(1, nullptr, 0, true, 260, name), S_OK);
    EXPECT_EQ(textLength(name), 259u);
    // While it is held, the sibling a second cache would take is too deep.
    EXPECT_EQ(createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16(deepest).c_str(), refused.put()),
              HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
}

// Near the end of the numbers the counter stops instead of wrapping onto
// the numbers of kept entries (whose files may not be written yet).
TEST_F(DiskCacheTest, DiskCacheFileNumbersNeverWrapOntoKeptEntries)
{
    fs::create_directories(cacheDir_);
    struct Case {
        const char* name;
        std::uint32_t fileCounter;
        std::uint32_t keptNumber;
        std::uint32_t creatable; // entries that still get a number
    };
    const Case cases[] = {
        {"counter two before the end", 0xFFFFFFFDu, 0, 2},
        {"kept entry with the last number", 5, 0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCacheEntryMap kept;
        ASSERT_EQ(kept.insertText(u"kept_0_1", DiskCacheEntry{0, c.keptNumber}), S_OK);
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(serializeDiskCacheIndex(DiskCacheIndexHeader{1, c.fileCounter, 0x1234ABCDu}, kept, bytes), S_OK);
        writeText(cacheDir_ / "index.ovdb", std::string(bytes.begin(), bytes.end()));
        Holder<IFileDiskCache> cache = open();
        std::set<std::string> names{fileOf(cache.get(), textKey(u"kept").get(), 1, 0)};
        for (std::uint32_t i = 0; i < c.creatable; ++i) {
            const std::string name = fileOf(cache.get(), nullptr, 1, i, true);
            EXPECT_NE(name, "error");
            EXPECT_TRUE(names.insert(name).second) << name;
        }
        char16_t name[260];
        EXPECT_EQ(cache->getFileName(2, nullptr, 0, true, 260, name), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
        // A cleared cache numbers from 0 again.
        ASSERT_EQ(cache->clear(), S_OK);
        EXPECT_EQ(fileOf(cache.get(), nullptr, 2, 0, true), cacheDir_.string() + "/1234abcd_00000000");
        ASSERT_EQ(cache->close(), S_OK);
    }
}

// The index is replaced whole: a second name of the old index file (a hard
// link) still shows the old index afterwards, which an in-place rewrite
// would have changed.
TEST_F(DiskCacheTest, DiskCacheIndexIsReplacedNotRewrittenInPlace)
{
    Holder<IUnknown> a = textKey(u"a");
    {
        Holder<IFileDiskCache> cache = open();
        (void)fileOf(cache.get(), a.get(), 1, 0, true);
        ASSERT_EQ(cache->close(), S_OK);
    }
    const std::string before = readText(cacheDir_ / "index.ovdb");
    fs::create_hard_link(cacheDir_ / "index.ovdb", dir_ / "old-index");
    Holder<IFileDiskCache> cache = open();
    Holder<IUnknown> b = textKey(u"b");
    (void)fileOf(cache.get(), b.get(), 1, 0, true);
    ASSERT_EQ(cache->close(), S_OK);
    EXPECT_EQ(readText(dir_ / "old-index"), before);
    EXPECT_NE(readText(cacheDir_ / "index.ovdb"), before);
    for (const auto& e : fs::directory_iterator(cacheDir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(DiskCacheTest, DiskCacheSuspensionNestsAndCloseResumesOnce)
{
    Holder<IFileDiskCache> cache = open();
    EXPECT_EQ(cache->resumeFlush(), E_FAIL);
    ASSERT_EQ(cache->suspendFlush(), S_OK);
    Holder<IUnknown> a = textKey(u"a");
    (void)fileOf(cache.get(), a.get(), 1, 0, true);
    ASSERT_EQ(cache->close(), S_OK);
    EXPECT_TRUE(fs::exists(cacheDir_ / "index.ovdb"));
    EXPECT_EQ(cache->resumeFlush(), E_FAIL);
}

TEST_F(DiskCacheTest, DiskCacheImportedEntriesResolveInTheirOwnFolder)
{
    const fs::path otherDir = dir_ / "other";
    Holder<IUnknown> a = textKey(u"a");
    Holder<IUnknown> b = textKey(u"b");
    std::string importedA;
    std::string importedB;
    {
        Holder<IFileDiskCache> other;
        ASSERT_EQ(createDiskCache(3, utf8ToUtf16(otherDir.string()).c_str(), other.put()), S_OK);
        importedA = fileOf(other.get(), a.get(), 1, 0, true);
        importedB = fileOf(other.get(), b.get(), 1, 0, true);
        writeText(importedA, "imported a");
        writeText(importedB, "imported b");
        ASSERT_EQ(other->close(), S_OK);
    }
    Holder<IFileDiskCache> cache = open();
    const std::string own = fileOf(cache.get(), a.get(), 1, 0, true);
    ASSERT_EQ(cache->importIndex(utf8ToUtf16(otherDir.string()).c_str()), S_OK);
    EXPECT_EQ(fileOf(cache.get(), a.get(), 1, 0), importedA);
    EXPECT_NE(own, importedA);

    // Exporting an imported entry hands over a copy; the other folder keeps
    // its file.
    const std::string target = (dir_ / "exported").string();
    ASSERT_EQ(cache->exportEntry(1, 1, b.get(), 0, utf8ToUtf16(target).c_str()), S_OK);
    EXPECT_EQ(readText(target), "imported b");
    EXPECT_EQ(readText(importedB), "imported b");
    EXPECT_EQ(fileOf(cache.get(), b.get(), 1, 0), target);

    EXPECT_EQ(cache->importIndex(utf8ToUtf16((dir_ / "nowhere").string()).c_str()),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    writeText(dir_ / "index.ovdb", "TBDX and more bytes than a header has");
    EXPECT_EQ(cache->importIndex(utf8ToUtf16(dir_.string()).c_str()), E_INVALIDARG);
}

// Writers on several threads while the cache is closed and cleared: every
// entry created before a close returned is in the index that close wrote,
// and the clear scheduled after the last close is written before the cache
// is gone (run under ThreadSanitizer as well).
// Two runs at once (two batch jobs, say) never share a folder: they would
// number their entries from the same counter and overwrite each other's
// files and index.
TEST_F(DiskCacheTest, DiskCacheFolderServesOneCacheAtATime)
{
    Holder<IUnknown> a = textKey(u"a");
    const std::string base = cacheDir_.string();
    Holder<IFileDiskCache> first = open();
    Holder<IFileDiskCache> second = open();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(utf16ToUtf8(first->getFolder()), base + "/");
    EXPECT_EQ(utf16ToUtf8(second->getFolder()), base + "-2/");
    const std::string firstFile = fileOf(first.get(), a.get(), 1, 0, true);
    const std::string secondFile = fileOf(second.get(), a.get(), 1, 0, true);
    EXPECT_EQ(firstFile, base + "/1234abcd_00000000");
    EXPECT_EQ(secondFile, base + "-2/1234abcd_00000000");

    // A freed sibling is taken again, with its entries.
    second.reset();
    Holder<IFileDiskCache> again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(utf16ToUtf8(again->getFolder()), base + "-2/");
    EXPECT_EQ(fileOf(again.get(), a.get(), 1, 0), secondFile);

    std::vector<Holder<IFileDiskCache>> held;
    for (int n = 3; n <= 64; ++n) {
        held.push_back(open());
        ASSERT_TRUE(held.back());
    }
    EXPECT_EQ(utf16ToUtf8(held.back()->getFolder()), base + "-64/");
    Holder<IFileDiskCache> refused;
    EXPECT_EQ(createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16(base).c_str(), refused.put()),
              HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(refused);
}

TEST_F(DiskCacheTest, DiskCacheCloseWaitsForItsFlushUnderConcurrentWriters)
{
    setTickFunction(previousTick_);
    Holder<IFileDiskCache> cache = open();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            for (std::uint32_t i = 0; !stop.load(); ++i) {
                char16_t key[260];
                (void)buildCacheKey(static_cast<std::uint32_t>(t), nullptr, i, key, 260);
                Holder<IUnknown> id = textKey(key);
                char16_t name[1024];
                (void)cache->getFileName(1, id.get(), 0, true, 1024, name);
                if (i % 16 == 0)
                    (void)cache->removeEntry(1, id.get(), 0);
            }
        });
    }
    for (int round = 0; round < 5; ++round) {
        Holder<IUnknown> marker = textKey(round % 2 ? u"odd" : u"even");
        (void)fileOf(cache.get(), marker.get(), 9, 0, true);
        ASSERT_EQ(cache->close(), S_OK);
        DiskCacheIndexHeader header;
        DiskCacheEntryMap entries;
        ASSERT_EQ(readIndex(cacheDir_, &header, entries), S_OK);
        EXPECT_NE(entries.find(round % 2 ? u"odd_0_9" : u"even_0_9"), nullptr);
    }
    stop = true;
    for (std::thread& w : writers)
        w.join();
    ASSERT_EQ(cache->close(), S_OK);
    ASSERT_EQ(cache->clear(), S_OK);
    cache.reset(); // waits for the clear's write
    DiskCacheIndexHeader header;
    DiskCacheEntryMap entries;
    ASSERT_EQ(readIndex(cacheDir_, &header, entries), S_OK);
    EXPECT_EQ(entries.size(), 0u);
    int others = 0;
    for (const auto& e : fs::directory_iterator(cacheDir_))
        others += e.path().filename() != "index.ovdb" && e.path().filename() != ".lock";
    EXPECT_EQ(others, 0);
}

} // namespace
} // namespace vm
