/*
 * Maps four-word integer keys to payload pointers in a bucket table whose entries lie in chunks
 * taken from one pool. Insertion fills a key's first bucket until it holds four entries and only
 * then weighs it against a second one; lookup relies on exactly that rule to skip the second
 * bucket. Nothing removes single entries, so a bucket's count falls only when the whole table is
 * emptied or rebuilt. Growth replays the insertion rule for every entry in a table twice as large.
 */
#include "applications/mvs/fusion/level_key_hash.h"

#include "applications/core/base/memory.h"

namespace vm {

namespace {

constexpr std::int16_t kFirstConstants[8] = {8485, 291, 14177, 18, 30106, 806, 25681, 10551};
constexpr std::int16_t kSecondConstants[8] = {4726, 801, 12833, 4661, 9114, 296, 294, 0};
constexpr std::uint64_t kMinBuckets = 16;
constexpr std::uint64_t kLoadPerBucket = 8;

// Negative coordinates convert modulo 2^32, so -1 hashes as 0xFFFFFFFF.
std::uint32_t hashLevelKey(const LevelKey& key, const std::int16_t (&constants)[8])
{
    const std::uint32_t words[4] = {std::uint32_t(key.x), std::uint32_t(key.y), std::uint32_t(key.z),
                                    std::uint32_t(key.level)};
    std::uint32_t s[4];
    multiplyAddHalves(words, constants, s);
    return foldLaneSums(s);
}

// The level takes part, so one cell at two levels makes two distinct keys.
bool sameKey(const LevelKey& a, const LevelKey& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.level == b.level;
}

} // namespace

std::uint32_t LevelKeyHash::firstHash(const LevelKey& key) { return hashLevelKey(key, kFirstConstants); }
std::uint32_t LevelKeyHash::secondHash(const LevelKey& key) { return hashLevelKey(key, kSecondConstants); }

HRESULT LevelKeyHash::init(std::uint64_t n)
{
    // 17 gives 32 buckets and 100 gives 128. The count must be a power of two because bucket
    // indices are taken with a mask of count - 1.
    const std::uint64_t buckets = n <= kMinBuckets ? kMinBuckets : powerOfTwoAtLeast(n);
    if (buckets == 0 || buckets > (std::uint64_t(1) << 58))
        return E_OUTOFMEMORY;
    // The new block is obtained before the old one is freed, so running out of memory leaves the
    // table as it was.
    if (storageCapacity_ < buckets) {
        auto* fresh = static_cast<Bucket*>(allocateBlock(saturatingBytes(buckets, sizeof(Bucket))));
        if (!fresh)
            return E_OUTOFMEMORY;
        freeBlock(buckets_);
        buckets_ = fresh;
        storageCapacity_ = buckets;
    }
    // Reused storage still holds heads of old chunks; they must be cleared because the rewind
    // below gives those chunks out again.
    for (std::uint64_t b = 0; b < buckets; ++b)
        buckets_[b] = {nullptr, 0};
    bucketCount_ = buckets;
    limit_ = kLoadPerBucket * buckets;
    count_ = 0;
    pool_.rewind();
    return S_OK;
}

// The limit of 3 must match the one in find: a key may go to its second bucket only when the first
// already holds at least four entries.
LevelKeyHash::Bucket& LevelKeyHash::insertBucket(Bucket* buckets, std::uint64_t mask, const LevelKey& key)
{
    Bucket& first = buckets[firstHash(key) & mask];
    if (first.count <= 3)
        return first;
    return chooseInsertBucket(first, buckets[secondHash(key) & mask]);
}

HRESULT LevelKeyHash::grow()
{
    const std::uint64_t buckets = bucketCount_ * 2;
    if (buckets > (std::uint64_t(1) << 58))
        return E_OUTOFMEMORY;
    Bucket* fresh = allocateEmptyBuckets<Bucket>(buckets);
    if (!fresh)
        return E_OUTOFMEMORY;
    // Done while the old buckets are still in place, so a failure only has to drop the new ones.
    HRESULT hr = reserveForRelink(pool_, count_, buckets);
    if (FAILED(hr)) {
        freeBlock(fresh);
        return hr;
    }
    const std::uint64_t mask = buckets - 1;
    // The wider mask can send an entry to another bucket, so each one is placed afresh by
    // insertBucket instead of being copied bucket by bucket.
    hr = relinkBuckets(buckets_, bucketCount_, pool_, [&](const Chunk& chunk, std::uint32_t i) {
        return pushIntoBucket(insertBucket(fresh, mask, chunk.entries[i]), pool_, chunk.entries[i],
                              chunk.payload[i]);
    });
    freeBlock(buckets_);
    buckets_ = fresh;
    storageCapacity_ = buckets;
    bucketCount_ = buckets;
    limit_ = kLoadPerBucket * buckets;
    return hr;
}

HRESULT LevelKeyHash::insert(const LevelKey& key, void* payload)
{
    if (bucketCount_ == 0) {
        const HRESULT hr = init(kMinBuckets);
        if (FAILED(hr))
            return hr;
    }
    // With 16 buckets the limit is 128, so the 129th insert doubles the table to 32 first.
    if (count_ + 1 > limit_) {
        const HRESULT hr = grow();
        if (FAILED(hr))
            return hr;
    }
    // The bucket is picked after any growth, since grow replaces the bucket array.
    const HRESULT hr = pushIntoBucket(insertBucket(buckets_, bucketCount_ - 1, key), pool_, key, payload);
    if (FAILED(hr))
        return hr;
    ++count_;
    return S_OK;
}

// Equal keys can be stored more than once; the first one met is returned. Use the slot only until
// the next insert or init, as growth copies entries to other chunks.
void** LevelKeyHash::find(const LevelKey& key)
{
    // Without buckets the mask would be all ones and the array null.
    if (bucketCount_ == 0)
        return nullptr;
    auto scan = [&](Bucket& bucket) -> void** {
        for (Chunk* chunk = bucket.head; chunk; chunk = chunk->link) {
            for (std::uint32_t i = 0; i < chunk->used; ++i) {
                if (sameKey(chunk->entries[i], key))
                    return &chunk->payload[i];
            }
        }
        return nullptr;
    };
    const std::uint64_t mask = bucketCount_ - 1;
    Bucket& first = buckets_[firstHash(key) & mask];
    if (void** hit = scan(first))
        return hit;
    if (first.count <= 3)
        return nullptr;
    return scan(buckets_[secondHash(key) & mask]);
}

// Returns to the state of a new object, so a later insert starts again with 16 buckets.
void LevelKeyHash::free()
{
    freeBlock(buckets_);
    buckets_ = nullptr;
    storageCapacity_ = 0;
    bucketCount_ = 0;
    limit_ = 0;
    count_ = 0;
    pool_.release();
}

} // namespace vm
