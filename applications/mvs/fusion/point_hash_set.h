// PointHashSet: the set of point positions that the part geometry uses to
// find and merge points by exact position. Keys are four 32-bit words: x, y,
// z as floats and a sample index in the fourth word. Two keys are equal when
// x, y and z compare equal as floats; the fourth word is neither compared
// nor hashed. Duplicate keys are allowed and a lookup returns the first
// match.
//
// Two-choice buckets (two_choice_buckets.h); the bucket count is a power of
// two that doubles once the entries exceed eight per bucket.
#pragma once

#include "applications/mvs/fusion/two_choice_buckets.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct alignas(16) PointKey {
    float x, y, z;
    std::uint32_t index;
};

class PointHashSet {
public:
    PointHashSet() = default;
    PointHashSet(const PointHashSet&) = delete;
    PointHashSet& operator=(const PointHashSet&) = delete;
    ~PointHashSet() { free(); }

    // Empties the set and sizes it for about n keys: the next power of two
    // not below max(n, 16) buckets. E_OUTOFMEMORY leaves the set as it was.
    HRESULT init(std::uint64_t n);

    // E_OUTOFMEMORY when a page or a bigger bucket array cannot be had; the
    // set keeps its previous entries.
    HRESULT insert(const PointKey& key);

    const PointKey* find(const PointKey& key) const;

    void free();

    std::uint64_t size() const { return count_; }
    std::uint64_t bucketCount() const { return bucketCount_; }

    // The two hashes before masking; a zero of either sign hashes as +0.
    static std::uint32_t firstHash(const PointKey& key);
    static std::uint32_t secondHash(const PointKey& key);

private:
    using Chunk = HashChunk<PointKey>;
    using Bucket = HashBucket<Chunk>;

    HRESULT grow();
    Bucket& insertBucket(Bucket* buckets, std::uint64_t mask, const PointKey& key);
    static const PointKey* findInBucket(const Bucket& bucket, const PointKey& key);

    Bucket* buckets_ = nullptr;
    std::uint64_t bucketCount_ = 0;
    std::uint64_t count_ = 0;
    HashChunkPool<Chunk> pool_;
};

} // namespace vm
