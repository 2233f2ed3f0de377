/*
 * A priority queue for integer keys with two levels of buckets: coarse lists cover 256 keys each,
 * and the currently open one is spread over 256 fine lists, one per key. Bitmaps show which lists
 * are filled, so finding the next key means scanning words instead of comparing entries. Nodes
 * come from a pool sized by the reset and return to a free list when popped, so pushing and
 * popping allocate nothing. The queue moves only forward through the coarse lists, so callers must
 * not push a key below the last one popped until they clear it.
 */
#include "applications/alignment/matching/descriptor_queue.h"

#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"

#include <bit>
#include <new>

namespace vm {

namespace {

void setBit(std::uint32_t* words, std::uint64_t bit) { words[bit >> 5] |= 1u << (bit & 31); }
bool testBit(const std::uint32_t* words, std::uint64_t bit) { return (words[bit >> 5] >> (bit & 31)) & 1u; }
void clearBit(std::uint32_t* words, std::uint64_t bit) { words[bit >> 5] &= ~(1u << (bit & 31)); }

// The lowest set bit at or above `from` among `count` words, or ~0.
std::uint64_t scanBits(std::uint32_t* words, std::uint64_t count, std::uint64_t from)
{
    // Bits below `from` are masked out in the first word only: from = 37 starts in word 1 and
    // ignores its lowest 5 bits.
    std::uint64_t w = from >> 5;
    if (w >= count)
        return ~0ull;
    std::uint32_t word = words[w] & (~0u << (from & 31));
    for (;;) {
        if (word != 0)
            return (w << 5) + static_cast<std::uint64_t>(std::countr_zero(word));
        if (++w >= count)
            return ~0ull;
        word = words[w];
    }
}

} // namespace

HRESULT resetDescriptorQueue(DescriptorQueue& queue, std::uint64_t poolCapacity, std::uint32_t largestKey)
{
    // Rounded up, as valid keys lie below largestKey: a limit of 1000 gives 4 lists, and key 999
    // goes to list 999 >> 8 = 3.
    const std::uint64_t coarseCount = (static_cast<std::uint64_t>(largestKey) + 255) / 256;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        queue.pool.assign(poolCapacity, DescriptorQueueNode{});
        queue.coarseLists.assign(coarseCount, nullptr);
        queue.coarseBitmap.assign((coarseCount + 31) / 32, 0u);
        return S_OK;
    }));
    queue.keyLimit = largestKey;
    clearDescriptorQueue(queue);
    return S_OK;
}

void clearDescriptorQueue(DescriptorQueue& queue)
{
    queue.nodesUsed = 0;
    queue.freeList = nullptr;
    // All ones means that no coarse list is open yet, so every push goes to the coarse level. The
    // coarse heads may stay stale, because a head counts only while its bit is set.
    queue.currentCoarse = ~0ull;
    queue.fineCursor = 0;
    for (auto& w : queue.coarseBitmap)
        w = 0;
    for (auto& head : queue.fineLists)
        head = nullptr;
    for (auto& w : queue.fineBitmap)
        w = 0;
}

HRESULT pushDescriptorQueue(DescriptorQueue& queue, std::uint32_t key, std::uint64_t payload)
{
    if (key >= queue.keyLimit)
        return E_INVALIDARG;
    DescriptorQueueNode* node = queue.freeList;
    if (node != nullptr) {
        queue.freeList = node->next;
    } else {
        if (queue.nodesUsed >= queue.pool.size())
            return E_OUTOFMEMORY;
        node = &queue.pool[queue.nodesUsed++];
    }
    node->key = key;
    node->payload = payload;
    // Key 1000 belongs to coarse list 3 and, once that list is open, to fine list 1000 & 255 =
    // 232.
    const std::uint64_t coarse = key >> 8;
    if (coarse == queue.currentCoarse) {
        const std::uint32_t fine = key & 255u;
        // The list under the cursor had its bit cleared when it was opened, yet its head is still
        // live, so the new node must be chained to it. For other lists a clear bit means that the
        // head is stale.
        if (fine == queue.fineCursor || testBit(queue.fineBitmap, fine)) {
            node->next = queue.fineLists[fine];
        } else {
            node->next = nullptr;
            setBit(queue.fineBitmap, fine);
        }
        queue.fineLists[fine] = node;
    } else {
        if (testBit(queue.coarseBitmap.data(), coarse)) {
            node->next = queue.coarseLists[coarse];
        } else {
            node->next = nullptr;
            setBit(queue.coarseBitmap.data(), coarse);
        }
        queue.coarseLists[coarse] = node;
    }
    return S_OK;
}

bool nextQueueBucket(DescriptorQueue& queue)
{
    // Starting at the beginning of the cursor's word repeats nothing, since the bit of each opened
    // list has been cleared.
    const std::uint64_t found = scanBits(queue.fineBitmap, 8, queue.fineCursor & ~31u);
    if (found == ~0ull)
        return false;
    clearBit(queue.fineBitmap, found);
    queue.fineCursor = static_cast<std::uint32_t>(found);
    return true;
}

bool distributeQueueBucket(DescriptorQueue& queue)
{
    queue.fineCursor = 255;
    DescriptorQueueNode* node = queue.coarseLists[queue.currentCoarse];
    queue.coarseLists[queue.currentCoarse] = nullptr;
    while (node != nullptr) {
        // The link is saved first because the node is about to be rechained. Prepending reverses
        // the coarse order, so equal keys A and B pushed in that order also come out as A, then B.
        DescriptorQueueNode* next = node->next;
        const std::uint32_t fine = node->key & 255u;
        if (testBit(queue.fineBitmap, fine)) {
            node->next = queue.fineLists[fine];
        } else {
            node->next = nullptr;
            setBit(queue.fineBitmap, fine);
        }
        queue.fineLists[fine] = node;
        node = next;
    }
    queue.fineCursor = 0;
    return nextQueueBucket(queue);
}

namespace {

bool takeCoarseFrom(DescriptorQueue& queue, std::uint64_t from)
{
    const std::uint64_t found = scanBits(queue.coarseBitmap.data(), queue.coarseBitmap.size(), from);
    if (found == ~0ull)
        return false;
    clearBit(queue.coarseBitmap.data(), found);
    queue.currentCoarse = found;
    // The fine level is empty here: every list was consumed, so stale heads
    // are dropped before the spread.
    queue.fineLists[queue.fineCursor] = nullptr;
    return distributeQueueBucket(queue);
}

} // namespace

bool firstQueueBucket(DescriptorQueue& queue) { return takeCoarseFrom(queue, 0); }

bool nextCoarseQueueBucket(DescriptorQueue& queue)
{
    // The search continues after the open list, so one that has been passed is not visited again
    // before a clear.
    const std::uint64_t from = queue.currentCoarse == ~0ull ? 0 : queue.currentCoarse + 1;
    return takeCoarseFrom(queue, from);
}

bool popDescriptorQueue(DescriptorQueue& queue, std::uint32_t* key, std::uint64_t* payload)
{
    if (queue.currentCoarse == ~0ull && !firstQueueBucket(queue))
        return false;
    // An empty list under the cursor leads first to the next fine list and only then to the next
    // coarse one, which keeps the keys rising.
    while (queue.fineLists[queue.fineCursor] == nullptr) {
        if (!nextQueueBucket(queue) && !nextCoarseQueueBucket(queue))
            return false;
    }
    DescriptorQueueNode* node = queue.fineLists[queue.fineCursor];
    queue.fineLists[queue.fineCursor] = node->next;
    *key = node->key;
    *payload = node->payload;
    node->next = queue.freeList;
    queue.freeList = node;
    return true;
}

} // namespace vm
