// The two hash sets of the seam exchange between overlapping parts, both of
// the two-choice design of the PointHashSet (two_choice_buckets.h):
// - CentroidLabelSet: a tetrahedron centroid (x, y, z compared as floats)
//   with the label a neighbour gave it; hashed like the PointHashSet;
// - TriangleKeySet: a triangle's three u64 vertex keys (smallest first) with
//   the nine position floats the neighbour wrote for it.
//
// The bucket count starts at the next power of two not below
// max(n / 4, 16) and doubles once the entries exceed eight per bucket,
// tested before each insert. Duplicate keys are kept; a lookup returns the
// first match it meets (the newest entry of a bucket first). Not synchronised.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/mvs/fusion/two_choice_buckets.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct CentroidLabelEntry {
    float x, y, z;
    std::uint32_t label;
};

struct TriangleKeyEntry {
    std::uint64_t keys[3];
    float position[9];
};

namespace seamhash {

// One two-choice set over Entry, with Traits giving firstHash, secondHash
// and sameKey.
template <class Entry, class Traits>
class TwoChoiceSet {
public:
    TwoChoiceSet() = default;
    TwoChoiceSet(const TwoChoiceSet&) = delete;
    TwoChoiceSet& operator=(const TwoChoiceSet&) = delete;
    ~TwoChoiceSet() { free(); }

    // Empties the set with buckets for n expected entries. E_OUTOFMEMORY
    // leaves the set as it was.
    HRESULT init(std::uint64_t n)
    {
        const std::uint64_t wanted = n / 4 < kMinBuckets ? kMinBuckets : n / 4;
        const std::uint64_t buckets = powerOfTwoAtLeast(wanted);
        if (buckets == 0)
            return E_OUTOFMEMORY;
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

    HRESULT insert(const Entry& entry)
    {
        if (bucketCount_ == 0)
            VM_RETURN_IF_FAILED(init(0));
        if (count_ + 1 > kLoadPerBucket * bucketCount_)
            VM_RETURN_IF_FAILED(grow());
        VM_RETURN_IF_FAILED(pushIntoBucket(insertBucket(buckets_, bucketCount_ - 1, entry), pool_, entry));
        ++count_;
        return S_OK;
    }

    const Entry* find(const Entry& key) const
    {
        if (bucketCount_ == 0)
            return nullptr;
        const std::uint64_t mask = bucketCount_ - 1;
        const Bucket& first = buckets_[Traits::firstHash(key) & mask];
        if (const Entry* hit = findInBucket(first, key))
            return hit;
        if (first.count <= 3)
            return nullptr;
        return findInBucket(buckets_[Traits::secondHash(key) & mask], key);
    }

    void free()
    {
        freeBlock(buckets_);
        buckets_ = nullptr;
        bucketCount_ = 0;
        count_ = 0;
        pool_.release();
    }

    std::uint64_t size() const { return count_; }
    std::uint64_t bucketCount() const { return bucketCount_; }

private:
    static constexpr std::uint64_t kMinBuckets = 16;
    static constexpr std::uint64_t kLoadPerBucket = 8;
    using Chunk = HashChunk<Entry>;
    using Bucket = HashBucket<Chunk>;

    static Bucket& insertBucket(Bucket* buckets, std::uint64_t mask, const Entry& key)
    {
        Bucket& first = buckets[Traits::firstHash(key) & mask];
        if (first.count <= 3)
            return first;
        return chooseInsertBucket(first, buckets[Traits::secondHash(key) & mask]);
    }

    static const Entry* findInBucket(const Bucket& bucket, const Entry& key)
    {
        for (const Chunk* chunk = bucket.head; chunk; chunk = chunk->link)
            for (std::uint32_t i = 0; i < chunk->used; ++i)
                if (Traits::sameKey(chunk->entries[i], key))
                    return &chunk->entries[i];
        return nullptr;
    }

    HRESULT grow()
    {
        if (bucketCount_ > (std::uint64_t(1) << 58))
            return E_OUTOFMEMORY;
        const std::uint64_t buckets = bucketCount_ * 2;
        Bucket* fresh = allocateEmptyBuckets<Bucket>(buckets);
        if (!fresh)
            return E_OUTOFMEMORY;
        HRESULT hr = reserveForRelink(pool_, count_, buckets);
        if (FAILED(hr)) {
            freeBlock(fresh);
            return hr;
        }
        const std::uint64_t mask = buckets - 1;
        hr = relinkBuckets(buckets_, bucketCount_, pool_, [&](const Chunk& chunk, std::uint32_t i) {
            return pushIntoBucket(insertBucket(fresh, mask, chunk.entries[i]), pool_, chunk.entries[i]);
        });
        freeBlock(buckets_);
        buckets_ = fresh;
        bucketCount_ = buckets;
        return hr;
    }

    Bucket* buckets_ = nullptr;
    std::uint64_t bucketCount_ = 0;
    std::uint64_t count_ = 0;
    HashChunkPool<Chunk> pool_;
};

struct CentroidTraits {
    static std::uint32_t firstHash(const CentroidLabelEntry& e);
    static std::uint32_t secondHash(const CentroidLabelEntry& e);
    static bool sameKey(const CentroidLabelEntry& a, const CentroidLabelEntry& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
};

struct TriangleKeyTraits {
    static std::uint32_t firstHash(const TriangleKeyEntry& e);
    static std::uint32_t secondHash(const TriangleKeyEntry& e);
    static bool sameKey(const TriangleKeyEntry& a, const TriangleKeyEntry& b)
    {
        return a.keys[0] == b.keys[0] && a.keys[1] == b.keys[1] && a.keys[2] == b.keys[2];
    }
};

} // namespace seamhash

using CentroidLabelSet = seamhash::TwoChoiceSet<CentroidLabelEntry, seamhash::CentroidTraits>;
using TriangleKeySet = seamhash::TwoChoiceSet<TriangleKeyEntry, seamhash::TriangleKeyTraits>;

// The hashes of three vertex keys before masking: the lane sums of the low
// sixteen key bytes (keys 0 and 1) with one constant row xor those of the
// high sixteen bytes (the upper half of key 0 through key 2) with another,
// folded to 32 bits.
std::uint32_t triangleKeyFirstHash(const std::uint64_t keys[3]);
std::uint32_t triangleKeySecondHash(const std::uint64_t keys[3]);

} // namespace vm
