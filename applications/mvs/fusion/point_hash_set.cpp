/*
 * Stores points in a bucket table and finds them again by exact position. The sample index travels
 * in the key's fourth word: it is neither hashed nor compared, so a lookup by position alone
 * returns the stored key and with it the index. Insertion and lookup share one rule, that a second
 * bucket comes into play only once the first holds four entries, and growth rebuilds the table by
 * the same rule.
 */
#include "applications/mvs/fusion/point_hash_set.h"

#include "applications/core/base/memory.h"

namespace vm {

namespace {

constexpr std::int16_t kFirstConstants[8] = {8485, 291, 14177, 18, 30106, 806, 0, 0};
constexpr std::int16_t kSecondConstants[8] = {4726, 801, 12833, 4661, 9114, 296, 0, 0};
constexpr std::uint64_t kMinBuckets = 16;
constexpr std::uint64_t kLoadPerBucket = 8;

// samePosition treats 0.0 and -0.0 as equal although their bits differ, so find relies on
// hashBitsOf giving both the same value.
std::uint32_t hashPoint(const PointKey& key, const std::int16_t (&constants)[8])
{
    // The fourth word carries the sample index and never enters the hash.
    const std::uint32_t words[4] = {hashBitsOf(key.x), hashBitsOf(key.y), hashBitsOf(key.z), 0};
    std::uint32_t s[4];
    multiplyAddHalves(words, constants, s);
    return foldLaneSums(s);
}

// A NaN coordinate equals nothing, so such a point can be inserted but never found.
bool samePosition(const PointKey& a, const PointKey& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

} // namespace

std::uint32_t PointHashSet::firstHash(const PointKey& key) { return hashPoint(key, kFirstConstants); }
std::uint32_t PointHashSet::secondHash(const PointKey& key) { return hashPoint(key, kSecondConstants); }

HRESULT PointHashSet::init(std::uint64_t n)
{
    // 100 points give 128 buckets, which take 1024 entries before the first growth.
    const std::uint64_t buckets = powerOfTwoAtLeast(n < kMinBuckets ? kMinBuckets : n);
    if (buckets == 0)
        return E_OUTOFMEMORY;
    // A new array is allocated on every call, and the old set stays whole until that has
    // succeeded.
    Bucket* fresh = allocateEmptyBuckets<Bucket>(buckets);
    if (!fresh)
        return E_OUTOFMEMORY;
    freeBlock(buckets_);
    buckets_ = fresh;
    bucketCount_ = buckets;
    count_ = 0;
    pool_.rewind();
    return S_OK;
}

// Counts never fall between rebuilds, so a first bucket with three entries or fewer proves that
// none of its keys went to a second one.
PointHashSet::Bucket& PointHashSet::insertBucket(Bucket* buckets, std::uint64_t mask, const PointKey& key)
{
    Bucket& first = buckets[firstHash(key) & mask];
    if (first.count <= 3)
        return first;
    return chooseInsertBucket(first, buckets[secondHash(key) & mask]);
}

HRESULT PointHashSet::grow()
{
    // Tested before doubling: 2^58 buckets may still become 2^59, and anything larger is refused.
    if (bucketCount_ > (std::uint64_t(1) << 58))
        return E_OUTOFMEMORY;
    const std::uint64_t buckets = bucketCount_ * 2;
    Bucket* fresh = allocateEmptyBuckets<Bucket>(buckets);
    if (!fresh)
        return E_OUTOFMEMORY;
    // Comes before any entry is moved, so on failure the old table remains in use.
    HRESULT hr = reserveForRelink(pool_, count_, buckets);
    if (FAILED(hr)) {
        freeBlock(fresh);
        return hr;
    }
    const std::uint64_t mask = buckets - 1;
    // Whole keys are pushed, so each sample index stays with its position.
    hr = relinkBuckets(buckets_, bucketCount_, pool_, [&](const Chunk& chunk, std::uint32_t i) {
        return pushIntoBucket(insertBucket(fresh, mask, chunk.entries[i]), pool_, chunk.entries[i]);
    });
    freeBlock(buckets_);
    buckets_ = fresh;
    bucketCount_ = buckets;
    return hr;
}

// Does not look for an equal position: inserting one twice stores two entries and counts both.
HRESULT PointHashSet::insert(const PointKey& key)
{
    if (bucketCount_ == 0) {
        const HRESULT hr = init(kMinBuckets);
        if (FAILED(hr))
            return hr;
    }
    // Keeps the average at eight entries a bucket or fewer; 16 buckets take 128 entries and the
    // next one triggers growth.
    if (count_ + 1 > kLoadPerBucket * bucketCount_) {
        const HRESULT hr = grow();
        if (FAILED(hr))
            return hr;
    }
    const HRESULT hr = pushIntoBucket(insertBucket(buckets_, bucketCount_ - 1, key), pool_, key);
    if (FAILED(hr))
        return hr;
    ++count_;
    return S_OK;
}

// Among entries with the same position in a bucket, the first in chain order wins, whatever its
// sample index.
const PointKey* PointHashSet::findInBucket(const Bucket& bucket, const PointKey& key)
{
    for (const Chunk* chunk = bucket.head; chunk; chunk = chunk->link) {
        for (std::uint32_t i = 0; i < chunk->used; ++i) {
            if (samePosition(chunk->entries[i], key))
                return &chunk->entries[i];
        }
    }
    return nullptr;
}

// The returned pointer leads into a pool chunk, so it must not be kept across an insert, init or
// free.
const PointKey* PointHashSet::find(const PointKey& key) const
{
    if (bucketCount_ == 0)
        return nullptr;
    const std::uint64_t mask = bucketCount_ - 1;
    const Bucket& first = buckets_[firstHash(key) & mask];
    if (const PointKey* hit = findInBucket(first, key))
        return hit;
    // The same limit as in insertBucket; changing only one of them would make stored points
    // impossible to find.
    if (first.count <= 3)
        return nullptr;
    return findInBucket(buckets_[secondHash(key) & mask], key);
}

// A zero bucket count makes find return null and the next insert call init.
void PointHashSet::free()
{
    freeBlock(buckets_);
    buckets_ = nullptr;
    bucketCount_ = 0;
    count_ = 0;
    pool_.release();
}

} // namespace vm
