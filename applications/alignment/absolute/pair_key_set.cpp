/*
 * Stores keys in a chained hash table whose nodes come from a growing pool. insert puts a key in
 * one of two candidate buckets by the rule in chooseBucket, and contains relies on that rule to
 * know when the second bucket can be skipped. When the entry limit is reached, grow doubles the
 * bucket array, rehearsing the move first so that it cannot run out of nodes halfway. init has to
 * succeed before insert; contains and clear also work without a table.
 */
#include "applications/alignment/absolute/pair_key_set.h"

#include "applications/core/base/memory.h"

#include <cstring>

namespace vm {
namespace {

constexpr std::uint32_t kLimitPerBucket = 8;

bool sameKey(const PairKey& a, const PairKey& b) { return a.k0 == b.k0 && a.k1 == b.k1; }

// The zero fill is what makes the buckets valid: count 0 with a null chain is the empty state.
// Returns null when the allocation fails.
PairKeyBucket* allocateBuckets(std::uint64_t count)
{
    void* block = allocateBlock(saturatingBytes(count, sizeof(PairKeyBucket)));
    if (block)
        std::memset(block, 0, static_cast<std::size_t>(count) * sizeof(PairKeyBucket));
    return static_cast<PairKeyBucket*>(block);
}

} // namespace

PairKeySet::~PairKeySet()
{
    // The number of blocks is not stored but follows from the capacity: 8192 nodes mean 2 blocks.
    const std::uint64_t blocks = poolCapacity_ / kPairKeyBlockNodes;
    for (std::uint64_t b = 0; b < blocks; ++b)
        freeBlock(blocks_[b]);
    freeBlock(blocks_);
    freeBlock(buckets_);
}

HRESULT PairKeySet::init()
{
    // A repeated call keeps the table and its keys.
    if (buckets_)
        return S_OK;
    buckets_ = allocateBuckets(kPairKeyInitialBuckets);
    if (!buckets_)
        return E_OUTOFMEMORY;
    // The bucket count has to stay a power of two, because the hashes are reduced by ANDing with
    // count - 1.
    mask_ = kPairKeyInitialBuckets - 1;
    limit_ = kLimitPerBucket * kPairKeyInitialBuckets;
    return S_OK;
}

void PairKeySet::clear()
{
    if (buckets_)
        std::memset(buckets_, 0, (std::size_t(mask_) + 1) * sizeof(PairKeyBucket));
    entries_ = 0;
    // Resetting nodesUsed_ makes the nodes of all blocks available again, so the free list has to
    // be dropped with it; otherwise the same node could be handed out twice.
    freeNodes_ = nullptr;
    freeCount_ = 0;
    nodesUsed_ = 0;
}

std::uint32_t PairKeySet::primaryBucket(const PairKey& key) const
{
    // With 4096 buckets the key (5, 3) goes to 5 ^ 3 = 6.
    return (static_cast<std::uint32_t>(key.k0) ^ static_cast<std::uint32_t>(key.k1)) & mask_;
}

std::uint32_t PairKeySet::secondaryBucket(const PairKey& key) const
{
    // With 4096 buckets the key (5, 3) goes to 5 - 1 = 4, and (1, 8) wraps from 1 - 4 = -3 to
    // 4093.
    return (static_cast<std::uint32_t>(key.k0) - static_cast<std::uint32_t>(key.k1 >> 1)) & mask_;
}

// Table and mask are parameters so that grow can ask about the new array before it is installed.
// The primary bucket wins while it has fewer than four keys, and also on a tie.
std::uint32_t PairKeySet::chooseBucket(const PairKeyBucket* buckets, std::uint32_t mask, const PairKey& key) const
{
    const std::uint32_t primary = (static_cast<std::uint32_t>(key.k0) ^ static_cast<std::uint32_t>(key.k1)) & mask;
    if (buckets[primary].count < kPairKeyNodeSlots)
        return primary;
    const std::uint32_t secondary =
        (static_cast<std::uint32_t>(key.k0) - static_cast<std::uint32_t>(key.k1 >> 1)) & mask;
    return buckets[secondary].count < buckets[primary].count ? secondary : primary;
}

bool PairKeySet::chainHolds(const PairKeyBucket& bucket, const PairKey& key) const
{
    if (bucket.count == 0)
        return false;
    // The head node alone can be part full. A count of 6 means 2 keys in the head and 4 in the
    // node behind it. The test for zero has to come first, as count - 1 would wrap and claim 4
    // slots.
    std::uint32_t slots = (bucket.count - 1) % kPairKeyNodeSlots + 1;
    for (const PairKeyNode* node = bucket.first; node; node = node->next) {
        for (std::uint32_t s = 0; s < slots; ++s)
            if (sameKey(node->keys[s], key))
                return true;
        slots = kPairKeyNodeSlots;
    }
    return false;
}

bool PairKeySet::contains(const PairKey& key) const
{
    if (!buckets_)
        return false;
    const PairKeyBucket& primary = buckets_[primaryBucket(key)];
    if (primary.count == 0)
        return false;
    if (chainHolds(primary, key))
        return true;
    // A key goes to its secondary bucket only if the primary already held four keys, and counts do
    // not fall while a table is in use, so a shorter primary chain settles the answer.
    return primary.count >= kPairKeyNodeSlots && chainHolds(buckets_[secondaryBucket(key)], key);
}

// Both allocations succeed before a member changes. Just the table of block pointers is replaced;
// existing nodes stay where they are, so chains remain valid.
HRESULT PairKeySet::addNodeBlock()
{
    const std::uint64_t blocks = poolCapacity_ / kPairKeyBlockNodes;
    auto** table = static_cast<PairKeyNode**>(allocateBlock(saturatingBytes(blocks + 1, sizeof(PairKeyNode*))));
    if (!table)
        return E_OUTOFMEMORY;
    auto* block = static_cast<PairKeyNode*>(allocateBlock(sizeof(PairKeyNode) * kPairKeyBlockNodes));
    if (!block) {
        freeBlock(table);
        return E_OUTOFMEMORY;
    }
    if (blocks > 0)
        std::memcpy(table, blocks_, static_cast<std::size_t>(blocks) * sizeof(PairKeyNode*));
    table[blocks] = block;
    freeBlock(blocks_);
    blocks_ = table;
    poolCapacity_ += kPairKeyBlockNodes;
    return S_OK;
}

// The caller has made sure a node is available.
PairKeyNode* PairKeySet::takeNode()
{
    if (freeNodes_) {
        PairKeyNode* node = freeNodes_;
        freeNodes_ = node->next;
        --freeCount_;
        return node;
    }
    // Node 5000, for example, is slot 904 of block 1.
    const std::uint64_t u = nodesUsed_++;
    return &blocks_[u / kPairKeyBlockNodes][u % kPairKeyBlockNodes];
}

void PairKeySet::place(PairKeyBucket& bucket, const PairKey& key)
{
    const std::uint32_t slot = bucket.count % kPairKeyNodeSlots;
    if (slot == 0) {
        PairKeyNode* node = takeNode();
        // The new node goes to the front, which keeps the part-filled node at the head as
        // chainHolds and grow expect.
        node->next = bucket.first;
        bucket.first = node;
    }
    bucket.first->keys[slot] = key;
    ++bucket.count;
}

// Does not look for the key itself: one already present would be stored and counted again, so
// callers ask contains first.
HRESULT PairKeySet::insert(const PairKey& key)
{
    if (!buckets_)
        return E_UNEXPECTED;
    if (entries_ + 1 > limit_) {
        // Grown before the key goes in, so that a failure leaves the set
        // without it.
        const HRESULT hr = grow();
        if (FAILED(hr))
            return hr;
    }
    // Picked after growth, which replaces both the array and the mask. addNodeBlock leaves the
    // bucket array alone, so the reference stays valid.
    PairKeyBucket& bucket = buckets_[chooseBucket(buckets_, mask_, key)];
    if (bucket.count % kPairKeyNodeSlots == 0 && availableNodes() == 0) {
        const HRESULT hr = addNodeBlock();
        if (FAILED(hr))
            return hr;
    }
    place(bucket, key);
    ++entries_;
    return S_OK;
}

HRESULT PairKeySet::grow()
{
    const std::uint64_t oldCount = std::uint64_t(mask_) + 1;
    const std::uint64_t newCount = 2 * oldCount;
    // The limit has to fit 32 bits: 2^28 buckets give 2^31, and the next doubling would reach 2^32
    // and is refused.
    if (newCount * kLimitPerBucket > 0xFFFFFFFFull)
        return E_OUTOFMEMORY;
    const std::uint32_t newMask = static_cast<std::uint32_t>(newCount - 1);
    PairKeyBucket* fresh = allocateBuckets(newCount);
    if (!fresh)
        return E_OUTOFMEMORY;
    // A dry run of the re-insertion in its order: the bucket choices, and
    // the nodes it takes beyond those it recycles on the way.
    std::uint64_t available = availableNodes();
    std::uint64_t missing = 0;
    for (std::uint64_t b = 0; b < oldCount; ++b) {
        const PairKeyBucket& old = buckets_[b];
        std::uint32_t slots = old.count == 0 ? 0 : (old.count - 1) % kPairKeyNodeSlots + 1;
        for (const PairKeyNode* node = old.first; node && old.count > 0; node = node->next) {
            for (std::uint32_t s = 0; s < slots; ++s) {
                PairKeyBucket& target = fresh[chooseBucket(fresh, newMask, node->keys[s])];
                if (target.count % kPairKeyNodeSlots == 0) {
                    if (available > 0)
                        --available;
                    else
                        ++missing;
                }
                ++target.count;
            }
            ++available; // the emptied node is recycled
            slots = kPairKeyNodeSlots;
        }
    }
    // If a later block fails, the ones already added stay in the pool and the old table is still
    // in force.
    while (missing > 0) {
        const HRESULT hr = addNodeBlock();
        if (FAILED(hr)) {
            freeBlock(fresh);
            return hr;
        }
        missing = missing > kPairKeyBlockNodes ? missing - kPairKeyBlockNodes : 0;
    }
    // The rehearsal left its counts in the new array; place needs them back at zero to start
    // chains properly.
    std::memset(fresh, 0, static_cast<std::size_t>(newCount) * sizeof(PairKeyBucket));
    for (std::uint64_t b = 0; b < oldCount; ++b) {
        const PairKeyBucket& old = buckets_[b];
        if (old.count == 0)
            continue;
        std::uint32_t slots = (old.count - 1) % kPairKeyNodeSlots + 1;
        PairKeyNode* node = old.first;
        while (node) {
            PairKeyNode* next = node->next;
            // All keys leave the node before it joins the free list; recycled earlier, it could be
            // taken by place and overwritten while still being read.
            for (std::uint32_t s = 0; s < slots; ++s)
                place(fresh[chooseBucket(fresh, newMask, node->keys[s])], node->keys[s]);
            node->next = freeNodes_;
            freeNodes_ = node;
            ++freeCount_;
            node = next;
            slots = kPairKeyNodeSlots;
        }
    }
    freeBlock(buckets_);
    buckets_ = fresh;
    mask_ = newMask;
    limit_ = static_cast<std::uint32_t>(kLimitPerBucket * newCount);
    return S_OK;
}

} // namespace vm
