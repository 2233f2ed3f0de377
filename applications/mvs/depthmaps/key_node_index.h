// A chained hash index from 32-bit keys to nodes that never move: nodes come
// from chunks of 1024 with a free list, the bucket is the key modulo the
// bucket count, and the index has no buckets until its first insertion,
// then 4, doubling whenever an insertion finds 4 nodes per bucket. The
// neighbourhood cache keeps its entries in one; the pipeline's key sets
// are two more.
//
// Threads: none of its own; the owner's lock covers it.
#pragma once

#include "applications/core/base/memory.h"
#include "applications/core/containers/growable_array.h"
#include "platform/hresult.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace vm {

// Node needs `std::uint32_t key` and `Node* chain`.
template <class Node>
class KeyNodeIndex {
    static_assert(std::is_trivially_copyable_v<Node>);

public:
    static constexpr std::uint32_t kChunkNodes = 1024;

    KeyNodeIndex() = default;
    KeyNodeIndex(const KeyNodeIndex&) = delete;
    KeyNodeIndex& operator=(const KeyNodeIndex&) = delete;
    ~KeyNodeIndex()
    {
        for (std::uint64_t i = 0; i < chunks_.size(); ++i)
            freeBlock(chunks_[i]);
        freeBlock(buckets_);
    }

    // A zeroed node from the free list or the pool (grown by one chunk).
    HRESULT allocNode(Node** out)
    {
        if (!free_) {
            VM_RETURN_IF_FAILED(chunks_.reserve(chunks_.size() + 1));
            auto* chunk = static_cast<Node*>(allocateBlock(sizeof(Node) * kChunkNodes));
            if (!chunk)
                return E_OUTOFMEMORY;
            VM_RETURN_IF_FAILED(chunks_.push(chunk));
            for (std::uint32_t i = kChunkNodes; i-- > 0;) {
                chunk[i].chain = free_;
                free_ = &chunk[i];
            }
        }
        Node* node = free_;
        free_ = node->chain;
        std::memset(static_cast<void*>(node), 0, sizeof(Node));
        *out = node;
        return S_OK;
    }

    void freeNode(Node* node)
    {
        node->chain = free_;
        free_ = node;
    }

    Node* find(std::uint32_t key) const
    {
        if (!bucketCount_)
            return nullptr;
        for (Node* n = buckets_[key % bucketCount_]; n; n = n->chain)
            if (n->key == key)
                return n;
        return nullptr;
    }

    // Grows the buckets first when needed; the node's key must be new.
    HRESULT insert(Node* node)
    {
        if (!bucketCount_ || count_ >= 4ull * bucketCount_)
            VM_RETURN_IF_FAILED(rehash(bucketCount_ ? bucketCount_ * 2 : 4));
        Node*& head = buckets_[node->key % bucketCount_];
        node->chain = head;
        head = node;
        ++count_;
        return S_OK;
    }

    // Unlinks the node from its bucket (not freed).
    void remove(Node* node)
    {
        Node** link = &buckets_[node->key % bucketCount_];
        while (*link && *link != node)
            link = &(*link)->chain;
        if (*link) {
            *link = node->chain;
            --count_;
        }
    }

    // The first node of the first non-empty bucket.
    Node* first() const
    {
        for (std::uint32_t b = 0; b < bucketCount_; ++b)
            if (buckets_[b])
                return buckets_[b];
        return nullptr;
    }

    std::uint32_t size() const { return count_; }
    std::uint32_t bucketCount() const { return bucketCount_; }

private:
    HRESULT rehash(std::uint32_t count)
    {
        auto* buckets = static_cast<Node**>(allocateBlock(sizeof(Node*) * std::uint64_t{count}));
        if (!buckets)
            return E_OUTOFMEMORY;
        std::memset(buckets, 0, sizeof(Node*) * std::uint64_t{count});
        for (std::uint32_t b = 0; b < bucketCount_; ++b)
            for (Node* n = buckets_[b]; n;) {
                Node* next = n->chain;
                n->chain = buckets[n->key % count];
                buckets[n->key % count] = n;
                n = next;
            }
        freeBlock(buckets_);
        buckets_ = buckets;
        bucketCount_ = count;
        return S_OK;
    }

    GrowableArray<Node*> chunks_;
    Node* free_ = nullptr;
    Node** buckets_ = nullptr;
    std::uint32_t bucketCount_ = 0;
    std::uint32_t count_ = 0;
};

} // namespace vm
