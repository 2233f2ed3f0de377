// LevelKeyHash: integer keys of four words (cell x, y, z and a size level),
// compared exactly, each with a payload slot. The collector's level index
// chains the points of one cell and level through the payload.
//
// Two-choice buckets (two_choice_buckets.h); the bucket count doubles before
// an insertion that would take the entries beyond eight per bucket.
#pragma once

#include "applications/mvs/fusion/two_choice_buckets.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct alignas(16) LevelKey {
    std::int32_t x, y, z, level;
};

class LevelKeyHash {
public:
    LevelKeyHash() = default;
    LevelKeyHash(const LevelKeyHash&) = delete;
    LevelKeyHash& operator=(const LevelKeyHash&) = delete;
    ~LevelKeyHash() { free(); }

    // Empties the hash: 16 buckets for n <= 16, else the next power of two
    // >= n; the bucket storage is reused when large enough.
    HRESULT init(std::uint64_t n);

    // Inserts without looking for an equal key. E_OUTOFMEMORY leaves the
    // entries as they were.
    HRESULT insert(const LevelKey& key, void* payload);

    // The payload slot of the key, or null. The second bucket is searched
    // only when the first holds more than three entries.
    void** find(const LevelKey& key);

    void free();

    std::uint64_t size() const { return count_; }
    std::uint64_t bucketCount() const { return bucketCount_; }

    static std::uint32_t firstHash(const LevelKey& key);
    static std::uint32_t secondHash(const LevelKey& key);

private:
    using Chunk = HashChunk<LevelKey, void*>;
    using Bucket = HashBucket<Chunk>;

    HRESULT grow();
    Bucket& insertBucket(Bucket* buckets, std::uint64_t mask, const LevelKey& key);

    HashChunkPool<Chunk> pool_;
    Bucket* buckets_ = nullptr;
    std::uint64_t storageCapacity_ = 0;
    std::uint64_t limit_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t bucketCount_ = 0;
};

} // namespace vm
