// A hash set of keys made of two 64-bit words, with insertion and
// membership only: the engine's correspondence collector keeps each
// (camera, point) pair once. Two candidate buckets per key keep chains
// short; chains are made of four-key nodes from 4096-node pool blocks, and
// nodes freed by growth are recycled.
//
// Every failure leaves the set as it was and usable: E_OUTOFMEMORY from an
// insertion means the key was not added, and growth allocates the new
// bucket array and every node the re-insertion can need before it moves a
// key. Owned by one thread; no locking.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct PairKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

inline constexpr std::uint32_t kPairKeyNodeSlots = 4;
inline constexpr std::uint32_t kPairKeyBlockNodes = 4096;
inline constexpr std::uint32_t kPairKeyInitialBuckets = 4096;

struct PairKeyNode {
    PairKey keys[kPairKeyNodeSlots];
    PairKeyNode* next;
};

struct PairKeyBucket {
    PairKeyNode* first; // its first node holds ((count - 1) mod 4) + 1 keys
    std::uint32_t count;
};

class PairKeySet {
public:
    PairKeySet() = default;
    PairKeySet(const PairKeySet&) = delete;
    PairKeySet& operator=(const PairKeySet&) = delete;
    ~PairKeySet();

    // The first table: 4096 buckets, limit 32768. E_OUTOFMEMORY.
    HRESULT init();
    // Empties the set; the bucket array keeps its size and the pool its
    // blocks.
    void clear();
    bool contains(const PairKey& key) const;
    // The key must not be in the set yet. S_OK or E_OUTOFMEMORY (the set
    // unchanged); E_UNEXPECTED before init.
    HRESULT insert(const PairKey& key);

    std::uint32_t size() const { return entries_; }
    std::uint32_t bucketCount() const { return mask_ + 1; }
    std::uint32_t limit() const { return limit_; }
    std::uint64_t poolCapacity() const { return poolCapacity_; }
    std::uint32_t bucketSize(std::uint32_t bucket) const { return buckets_[bucket].count; }
    std::uint32_t primaryBucket(const PairKey& key) const;
    std::uint32_t secondaryBucket(const PairKey& key) const;

private:
    HRESULT grow();
    HRESULT addNodeBlock();
    PairKeyNode* takeNode();
    std::uint64_t availableNodes() const { return freeCount_ + (poolCapacity_ - nodesUsed_); }
    std::uint32_t chooseBucket(const PairKeyBucket* buckets, std::uint32_t mask, const PairKey& key) const;
    // Stores the key in `bucket`, taking a node when its first one is full;
    // the caller has made sure one is available.
    void place(PairKeyBucket& bucket, const PairKey& key);
    bool chainHolds(const PairKeyBucket& bucket, const PairKey& key) const;

    std::uint64_t nodesUsed_ = 0;
    std::uint64_t poolCapacity_ = 0;
    PairKeyNode** blocks_ = nullptr;
    PairKeyNode* freeNodes_ = nullptr;
    std::uint64_t freeCount_ = 0;
    PairKeyBucket* buckets_ = nullptr;
    std::uint32_t mask_ = 0;
    std::uint32_t entries_ = 0;
    std::uint32_t limit_ = 0;
};

} // namespace vm
