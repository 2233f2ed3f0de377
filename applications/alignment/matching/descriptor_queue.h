// DescriptorQueue: a monotone two-level bucket queue of 32-bit keys for the
// best-bin-first descriptor search. The coarse bucket of a key is key >> 8,
// the fine bucket key & 255; bitmaps find the next non-empty bucket with bit
// scans. All nodes come from a pool sized once per matching pass, so a
// search allocates nothing. Keys come out in non-decreasing order, equal
// keys last-in first-out; a key below the one being consumed is never
// pushed.
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <vector>

namespace vm {

// Payload tags (bits 32-39): a leaf index or an inner-node reference.
inline constexpr std::uint64_t kQueueLeafTag = 1ull << 32;
inline constexpr std::uint64_t kQueueNodeTag = 2ull << 32;

struct DescriptorQueueNode {
    std::uint32_t key;
    std::uint64_t payload;
    DescriptorQueueNode* next;
};

struct DescriptorQueue {
    std::uint64_t currentCoarse = ~0ull; // all ones: none
    std::uint64_t nodesUsed = 0;
    std::vector<DescriptorQueueNode> pool;
    std::vector<DescriptorQueueNode*> coarseLists; // valid only where flagged
    std::vector<std::uint32_t> coarseBitmap;
    DescriptorQueueNode* freeList = nullptr;
    DescriptorQueueNode* fineLists[256] = {};
    std::uint32_t fineBitmap[8] = {};
    std::uint32_t fineCursor = 0;
    std::uint32_t keyLimit = 0; // keys at or above are refused
};

// Sizes the pool to `poolCapacity` nodes and the buckets to keys below
// `largestKey`, and empties the queue. E_OUTOFMEMORY when it cannot grow.
HRESULT resetDescriptorQueue(DescriptorQueue& queue, std::uint64_t poolCapacity, std::uint32_t largestKey);
// Empties the queue for a new search without touching its sizes.
void clearDescriptorQueue(DescriptorQueue& queue);
// E_OUTOFMEMORY when the pool is used up, E_INVALIDARG for a key at or
// above the limit; the entry is dropped either way.
HRESULT pushDescriptorQueue(DescriptorQueue& queue, std::uint32_t key, std::uint64_t payload);
// Makes the lowest flagged coarse bucket current and spreads it over the
// fine buckets; false when the queue is empty.
bool firstQueueBucket(DescriptorQueue& queue);
// Moves the fine cursor to the next flagged fine bucket; false when none.
bool nextQueueBucket(DescriptorQueue& queue);
// Spreads the current coarse bucket over the fine buckets and moves the
// cursor to the first of them.
bool distributeQueueBucket(DescriptorQueue& queue);
// The next flagged coarse bucket above the current one, made current and
// spread; false when none is left.
bool nextCoarseQueueBucket(DescriptorQueue& queue);
// Takes the lowest entry (the head of the fine bucket under the cursor,
// advancing buckets as needed); false when the queue is empty. The first
// call after a clear finds the first bucket itself.
bool popDescriptorQueue(DescriptorQueue& queue, std::uint32_t* key, std::uint64_t* payload);

} // namespace vm
