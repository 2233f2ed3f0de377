/*
 * Drives the cache entry store against a real disk cache through a recording wrapper, checking
 * round trips, entry naming, failed writes and the budgets accepted for block caches. Calls go
 * from the store to RecordingCache, which notes key names and can make stream creation fail, and
 * from there to the fixture's cache. When a write limit is set, a ShortWriteStream also sits
 * between the store and the entry's stream. A test sets these switches through recorder() before
 * the store call they should affect.
 */
#include "applications/texturing/inputs/cache_entry_store.h"

#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/texturing/tilecache/pattern_tile_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// A stream that takes at most `limit` bytes a write and passes the rest on.
class ShortWriteStream final : public ComObject<ShortWriteStream, IStream> {
public:
    HRESULT init(IStream* inner, std::uint32_t limit)
    {
        inner_.retain(inner);
        limit_ = limit;
        return S_OK;
    }
    HRESULT Read(void* b, std::uint32_t n, std::uint32_t* r) override { return inner_->Read(b, n, r); }
    // The cut is not an error in itself: the inner stream's result and byte count are passed back.
    // A caller asking for 5000 bytes at limit 1000 can see the shortfall only by looking at the
    // written count.
    HRESULT Write(const void* b, std::uint32_t n, std::uint32_t* w) override
    {
        return inner_->Write(b, n < limit_ ? n : limit_, w);
    }
    HRESULT Seek(std::int64_t m, std::uint32_t o, std::uint64_t* p) override { return inner_->Seek(m, o, p); }
    HRESULT SetSize(std::uint64_t s) override { return inner_->SetSize(s); }
    HRESULT CopyTo(IStream* t, std::uint64_t s, std::uint64_t* r, std::uint64_t* w) override
    {
        return inner_->CopyTo(t, s, r, w);
    }
    HRESULT Commit(std::uint32_t f) override { return inner_->Commit(f); }
    HRESULT Revert() override { return inner_->Revert(); }
    HRESULT LockRegion(std::uint64_t o, std::uint64_t s, std::uint32_t t) override
    {
        return inner_->LockRegion(o, s, t);
    }
    HRESULT UnlockRegion(std::uint64_t o, std::uint64_t s, std::uint32_t t) override
    {
        return inner_->UnlockRegion(o, s, t);
    }
    HRESULT Stat(STATSTG* r, std::uint32_t f) override { return inner_->Stat(r, f); }
    HRESULT Clone(IStream** out) override { return inner_->Clone(out); }

private:
    Holder<IStream> inner_;
    // Zero would cut each write to nothing, so init has to set a real limit; RecordingCache does
    // not create this wrapper when its own limit is 0.
    std::uint32_t limit_ = 0;
};

// Forwards to a real cache; records the key text of every entry call and
// can shorten the writes of the streams it creates.
class RecordingCache final : public ComObject<RecordingCache, IFileDiskCache> {
public:
    HRESULT init(IFileDiskCache* inner)
    {
        inner_.retain(inner);
        return S_OK;
    }
    // Appends the key's text to names. A null id, or one without IGuidValue or whose text cannot
    // be formatted, adds nothing and raises no error. It is called from exists, createEntryStream,
    // openEntryStream and removeEntry; the other operations forward without a record.
    void note(IUnknown* id)
    {
        char16_t text[64] = {};
        Holder<IGuidValue> name;
        if (id && SUCCEEDED(id->QueryInterface(iidOf<IGuidValue>(), reinterpret_cast<void**>(name.put()))) &&
            SUCCEEDED(name->FormatText(text, 64))) {
            std::string s;
            // Narrowing by cast keeps ASCII text intact, which is enough for names such as
            // depth_7.
            for (const char16_t* c = text; *c; ++c)
                s += static_cast<char>(*c);
            names.push_back(s);
        }
    }
    HRESULT Contains(std::uint32_t k, IDiskCacheKey* key, std::uint32_t i) override
    {
        return inner_->Contains(k, key, i);
    }
    HRESULT AttachExternalFile(std::uint32_t f, std::uint32_t k, IDiskCacheKey* key, std::uint32_t i,
                               const char16_t* p) override
    {
        return inner_->AttachExternalFile(f, k, key, i, p);
    }
    HRESULT DetachExternalFile(std::uint32_t k, IDiskCacheKey* key, std::uint32_t i) override
    {
        return inner_->DetachExternalFile(k, key, i);
    }
    HRESULT Remove(std::uint32_t k, IDiskCacheKey* key, std::uint32_t i) override { return inner_->Remove(k, key, i); }
    HRESULT ExportTo(std::uint32_t f, std::uint32_t k, IDiskCacheKey* key, std::uint32_t i, const char16_t* p) override
    {
        return inner_->ExportTo(f, k, key, i, p);
    }
    HRESULT exists(std::uint32_t k, IUnknown* id, std::uint32_t s) override
    {
        note(id);
        return inner_->exists(k, id, s);
    }
    HRESULT putFile(std::uint32_t k, IUnknown* id, std::uint32_t s, const char16_t* p) override
    {
        return inner_->putFile(k, id, s, p);
    }
    HRESULT createEntryStream(std::uint32_t k, IUnknown* id, std::uint32_t s, IStream** out) override
    {
        // Noted before the failure switch is looked at, so a refused creation still shows up in
        // names.
        note(id);
        // Returns without reaching the inner cache, so an entry stored earlier is left as it was.
        // If it is gone afterwards, the store itself removed it.
        if (failCreate)
            return E_ACCESSDENIED;
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(inner_->createEntryStream(k, id, s, stream.put()));
        // Without a limit the caller gets the inner cache's own stream, with no wrapper in
        // between.
        if (!writeLimit)
            return stream.copyTo(out);
        // The wrapper retains the stream in its init, so it outlives the local holder. The limit
        // is handed over by value here: changing writeLimit later affects streams created after
        // that, not this one.
        return createObject<IStream, ShortWriteStream>(out, stream.get(), writeLimit);
    }
    HRESULT getFileName(std::uint32_t k, IUnknown* id, std::uint32_t s, bool c, std::uint32_t n, char16_t* b) override
    {
        return inner_->getFileName(k, id, s, c, n, b);
    }
    HRESULT openEntryStream(std::uint32_t k, IUnknown* id, std::uint32_t s, IStream** out) override
    {
        note(id);
        return inner_->openEntryStream(k, id, s, out);
    }
    HRESULT setLink(std::int32_t g, std::uint32_t k, IUnknown* id, std::uint32_t s, const char16_t* p) override
    {
        return inner_->setLink(g, k, id, s, p);
    }
    HRESULT removeLinkGroup(std::int32_t g) override { return inner_->removeLinkGroup(g); }
    HRESULT removeLink(std::uint32_t k, IUnknown* id, std::uint32_t s) override { return inner_->removeLink(k, id, s); }
    HRESULT removeEntry(std::uint32_t k, IUnknown* id, std::uint32_t s) override
    {
        note(id);
        return inner_->removeEntry(k, id, s);
    }
    HRESULT exportEntry(std::int32_t g, std::uint32_t k, IUnknown* id, std::uint32_t s, const char16_t* t) override
    {
        return inner_->exportEntry(g, k, id, s, t);
    }
    HRESULT renameEntry(std::uint32_t k, IUnknown* id, std::uint32_t s, std::uint32_t nk, IUnknown* nid,
                        std::uint32_t ns, bool o) override
    {
        return inner_->renameEntry(k, id, s, nk, nid, ns, o);
    }
    HRESULT clear() override { return inner_->clear(); }
    HRESULT suspendFlush() override { return inner_->suspendFlush(); }
    HRESULT resumeFlush() override { return inner_->resumeFlush(); }
    HRESULT importIndex(const char16_t* f) override { return inner_->importIndex(f); }
    HRESULT close() override { return inner_->close(); }
    const char16_t* getFolder() override { return inner_->getFolder(); }
    std::int32_t getMode() override { return inner_->getMode(); }
    HRESULT getLastFlushResult() override { return inner_->getLastFlushResult(); }

    // Switches the tests set directly. A writeLimit of 0 means writes are not shortened.
    std::uint32_t writeLimit = 0;
    bool failCreate = false;
    // Key names in call order. Nothing clears the list, so positions count from the creation of
    // the object.
    std::vector<std::string> names;

private:
    Holder<IFileDiskCache> inner_;
};

class CacheEntryStoreTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        ModelStoreTest::SetUp();
        // The store is opened on the wrapper, not on cache_, so its calls can be seen and
        // disturbed. The extra parentheses hide the template comma from the macro.
        ASSERT_EQ(S_OK, (createObject<IFileDiskCache, RecordingCache>(recording_.put(), cache_.get())));
        ASSERT_EQ(S_OK, openCacheEntryStore(recording_.get(), u"depth", store_.put()));
    }
    // Released from the outside in: the store uses the recording cache, which in turn holds the
    // fixture's cache.
    void TearDown() override
    {
        store_.reset();
        recording_.reset();
        ModelStoreTest::TearDown();
    }
    // The downcast is valid because SetUp creates recording_ as exactly this class.
    RecordingCache& recorder() { return *static_cast<RecordingCache*>(recording_.get()); }

    Holder<IFileDiskCache> recording_;
    Holder<ICacheEntryStore> store_;
};

TEST_F(CacheEntryStoreTest, EntriesRoundTripAndMissingOnesAnswerOne)
{
    std::uint8_t buffer[16];
    std::memset(buffer, 0xAB, sizeof buffer);
    // S_FALSE is a success code, so a caller testing with FAILED alone would take a missing entry
    // for a read one. The fill pattern shows that the buffer was left alone.
    EXPECT_EQ(S_FALSE, store_->readCacheEntry(3, 9, 0, sizeof buffer, buffer));
    for (std::uint8_t b : buffer)
        ASSERT_EQ(0xAB, b); // nothing transferred
    EXPECT_EQ(S_FALSE, store_->hasCacheEntry(3, 9));

    std::uint8_t data[16];
    // The values run from 0 to 105 in steps of 7, so each byte is different and a shifted or
    // partial copy would show.
    for (int i = 0; i < 16; ++i)
        data[i] = std::uint8_t(i * 7);
    ASSERT_EQ(S_OK, store_->writeCacheEntry(3, 9, 0, sizeof data, data));
    EXPECT_EQ(S_OK, store_->hasCacheEntry(3, 9));
    EXPECT_EQ(S_FALSE, store_->hasCacheEntry(4, 9)); // another number is another entry
    ASSERT_EQ(S_OK, store_->readCacheEntry(3, 9, 0, sizeof buffer, buffer));
    EXPECT_EQ(0, std::memcmp(buffer, data, sizeof data));
    // A read of more than the entry holds is short.
    std::uint8_t more[32];
    // The entry holds 16 bytes and 32 are asked for. The answer is E_FAIL and not S_FALSE, which
    // keeps a short entry apart from a missing one.
    EXPECT_EQ(E_FAIL, store_->readCacheEntry(3, 9, 0, sizeof more, more));
}

TEST_F(CacheEntryStoreTest, TheDiskCacheSeesTheBaseNameAndTheEntryNumber)
{
    (void)store_->hasCacheEntry(7, 1);
    std::uint8_t byte = 1;
    (void)store_->writeCacheEntry(12, 1, 0, 1, &byte);
    // A write may touch its key more than once, hence at least two names. The second name being
    // depth_12 also means that the query before it made a single recorded call.
    ASSERT_GE(recorder().names.size(), 2u);
    EXPECT_EQ("depth_7", recorder().names[0]);
    EXPECT_EQ("depth_12", recorder().names[1]);
}

TEST_F(CacheEntryStoreTest, AFailedOrShortWriteLeavesNoEntry)
{
    // With 1000 bytes taken per write, the 4 MiB block would need 4195 writes. Expecting E_FAIL
    // fixes the rule that the store treats a short write as a failure and does not go on with the
    // rest.
    std::vector<std::uint8_t> block(4u << 20, 0x5A);
    recorder().writeLimit = 1000;
    EXPECT_EQ(E_FAIL, store_->writeCacheEntry(1, 2, 0, std::uint32_t(block.size()), block.data()));
    // The first bytes did reach the inner cache's stream, so the store has to remove the partial
    // entry; otherwise it would be reported as present.
    EXPECT_EQ(S_FALSE, store_->hasCacheEntry(1, 2));

    // An entry written before is not reported after a failed rewrite either.
    recorder().writeLimit = 0;
    ASSERT_EQ(S_OK, store_->writeCacheEntry(5, 2, 0, 64, block.data()));
    recorder().failCreate = true;
    EXPECT_EQ(E_ACCESSDENIED, store_->writeCacheEntry(5, 2, 0, 64, block.data()));
    recorder().failCreate = false;
    // The switch is off again, so this answer comes from the real cache: the 64 bytes written
    // first are no longer reported. Stale data is given up in favour of a plain miss.
    EXPECT_EQ(S_FALSE, store_->hasCacheEntry(5, 2));
}

TEST_F(CacheEntryStoreTest, BlockCachesByKindAndBudget)
{
    Holder<ITileImageSource> source;
    const PatternImageSize sizes[1] = {{64, 64}};
    ASSERT_EQ(S_OK, createPatternTileSource(source.put(), sizes, 1, 4, nullptr));
    struct Case {
        std::int32_t kind;
        std::uint64_t budget;
        HRESULT expected;
    };
    // The pairs bracket the smallest budget of a kind: kind 0 accepts 4 MiB but not 3, kind 2
    // accepts 16 but not 15, and kind 5 accepts 8 but not 7. Kinds 6 and -1 are refused even with
    // 64 MiB, so their refusal is about the kind and not the budget.
    const Case cases[] = {
        {0, 4u << 20, S_OK},          {0, 3u << 20, E_INVALIDARG},  {2, 16u << 20, S_OK},
        {2, 15u << 20, E_INVALIDARG}, {3, 1u << 20, S_OK},          {5, 8u << 20, S_OK},
        {5, 7u << 20, E_INVALIDARG},  {6, 64u << 20, E_INVALIDARG}, {-1, 64u << 20, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        Holder<IBlockCache> cache;
        const BlockCacheDescriptor d{source.get(), store_.get(), c.budget, c.kind, 1};
        EXPECT_EQ(c.expected, createTexturingBlockCache(d, cache.put())) << c.kind << " " << c.budget;
        // A refused descriptor must leave the output null, and an accepted one must fill it.
        EXPECT_EQ(c.expected == S_OK, cache != nullptr);
    }
    // The same kind and budget were accepted in the table, so the null output is the one thing
    // wrong here.
    const BlockCacheDescriptor d{source.get(), store_.get(), 4u << 20, 0, 1};
    EXPECT_EQ(E_POINTER, createTexturingBlockCache(d, nullptr));
    EXPECT_EQ(4u << 20, texturingCacheUnitBytes(4));
    // A kind outside the range has no unit size and answers 0 instead of an error code.
    EXPECT_EQ(0u, texturingCacheUnitBytes(6));
}

} // namespace
} // namespace vm
