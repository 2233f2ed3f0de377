// The bucket layout shared by the hash sets of the meshing geometry: a
// power-of-two array of buckets {head chunk, entry count}, entries kept four
// to a chunk, chunks taken from pages of 65536 and recycled through a free
// list, so inserting never allocates per entry.
//
// The newest entries sit in a bucket's head chunk; a new chunk is linked in
// front whenever the bucket's count is a multiple of four. The sets built on
// this layout insert through two hashes: the first hash's bucket unless it
// already holds more than three entries, in which case the second hash's
// bucket is taken when it holds fewer.
//
// Keys hash as eight signed 16-bit halves multiplied pairwise with eight
// constants and summed pair by pair into four 32-bit lanes.
//
// Not synchronised: each structure is owned by one thread at a time.
#pragma once

#include "applications/core/base/memory.h"
#include "applications/core/containers/chunked_array.h"
#include "platform/hresult.h"

#include <cstdint>
#include <cstring>

namespace vm {

// Four entries, the link to the next chunk of the bucket, how many of the
// entries are used and, when Payload is not void, one payload per entry.
template <class Entry, class Payload = void>
struct HashChunk {
    Entry entries[4];
    HashChunk* link;
    std::uint32_t used;
    Payload payload[4];
};

template <class Entry>
struct HashChunk<Entry, void> {
    Entry entries[4];
    HashChunk* link;
    std::uint32_t used;
};

template <class Chunk>
struct HashBucket {
    Chunk* head;
    std::uint32_t count;
};

// Chunks from pages of 65536 that never move, with a free list in front.
template <class Chunk>
class HashChunkPool {
public:
    static constexpr std::uint64_t kPageChunks = 65536;

    HRESULT take(Chunk** out)
    {
        if (free_) {
            *out = free_;
            free_ = free_->link;
            --freeCount_;
            return S_OK;
        }
        return pages_.takeNextSlot(out);
    }

    void give(Chunk* chunk)
    {
        chunk->link = free_;
        free_ = chunk;
        ++freeCount_;
    }

    // Makes sure that n chunks can be taken without adding a page; adds pages
    // as needed. On failure the chunks already available stay.
    HRESULT reserveSpare(std::uint64_t n)
    {
        while (freeCount_ + (pages_.capacity() - pages_.handedOut()) < n) {
            const HRESULT hr = pages_.addChunk();
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    // Every chunk becomes unused again; the pages stay for the next round.
    void rewind()
    {
        pages_.rewind();
        free_ = nullptr;
        freeCount_ = 0;
    }

    void release()
    {
        pages_.free();
        free_ = nullptr;
        freeCount_ = 0;
    }

    std::uint64_t pageCount() const { return pages_.chunkCount(); }

private:
    ChunkedArray<Chunk, kPageChunks> pages_;
    Chunk* free_ = nullptr;
    std::uint64_t freeCount_ = 0;
};

// Puts an entry (and its payload) into the bucket's head chunk, linking a
// new chunk in front when the count is a multiple of four.
template <class Chunk, class Entry, class... Payload>
HRESULT pushIntoBucket(HashBucket<Chunk>& bucket, HashChunkPool<Chunk>& pool, const Entry& entry, Payload... payload)
{
    if (bucket.count % 4 == 0) {
        Chunk* chunk = nullptr;
        const HRESULT hr = pool.take(&chunk);
        if (FAILED(hr))
            return hr;
        chunk->link = bucket.head;
        chunk->used = 0;
        bucket.head = chunk;
    }
    Chunk* head = bucket.head;
    head->entries[head->used] = entry;
    if constexpr (sizeof...(Payload) > 0)
        ((head->payload[head->used] = payload), ...);
    ++head->used;
    ++bucket.count;
    return S_OK;
}

// A fresh array of `count` empty buckets, or null when out of memory.
template <class Bucket>
Bucket* allocateEmptyBuckets(std::uint64_t count)
{
    auto* buckets = static_cast<Bucket*>(allocateBlock(saturatingBytes(count, sizeof(Bucket))));
    if (buckets) {
        for (std::uint64_t i = 0; i < count; ++i)
            buckets[i] = {nullptr, 0};
    }
    return buckets;
}

// The two-choice rule: the second bucket only when the first holds more than
// three entries and the second fewer than the first.
template <class Chunk>
HashBucket<Chunk>& chooseInsertBucket(HashBucket<Chunk>& first, HashBucket<Chunk>& second)
{
    if (first.count > 3 && second.count < first.count)
        return second;
    return first;
}

// Lane sums of a 16-byte key: s[i] = h[2i] c[2i] + h[2i+1] c[2i+1] with the
// halves h read as signed 16-bit values, low half first; wraps at 32 bits.
inline void multiplyAddHalves(const std::uint32_t (&words)[4], const std::int16_t (&c)[8], std::uint32_t (&s)[4])
{
    for (int i = 0; i < 4; ++i) {
        const auto lo = static_cast<std::int16_t>(words[i] & 0xFFFFu);
        const auto hi = static_cast<std::int16_t>(words[i] >> 16);
        const std::int64_t sum = std::int64_t(lo) * c[2 * i] + std::int64_t(hi) * c[2 * i + 1];
        s[i] = static_cast<std::uint32_t>(sum);
    }
}

// h = s0 ^ s1 ^ s2 ^ s3: the first lane of t ^ reversed(t) with
// t = s ^ (s1, s0, s3, s2).
inline std::uint32_t foldLaneSums(const std::uint32_t (&s)[4])
{
    const std::uint32_t t0 = s[0] ^ s[1];
    const std::uint32_t t3 = s[3] ^ s[2];
    return t0 ^ t3;
}

// The bits of a float with a negative zero made positive, so that keys that
// compare equal as floats hash alike.
inline std::uint32_t hashBitsOf(float v)
{
    if (v == 0.0f)
        v = 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Smallest power of two >= n (n >= 1); 0 when it would not fit.
inline std::uint64_t powerOfTwoAtLeast(std::uint64_t n)
{
    std::uint64_t p = 1;
    while (p < n) {
        if (p > (std::uint64_t(1) << 62))
            return 0;
        p <<= 1;
    }
    return p;
}

} // namespace vm

namespace vm {

// Empties `count` buckets and hands every entry to place(chunk copy, slot),
// which inserts it again (into the same buckets or others). Each chunk goes
// back to the pool's free list once its entries are copied, so the places
// reuse it. The caller reserves spare chunks first (see reserveForRelink),
// so that no place can fail for want of a chunk.
template <class Chunk, class Place>
HRESULT relinkBuckets(HashBucket<Chunk>* buckets, std::uint64_t count, HashChunkPool<Chunk>& pool, Place place)
{
    Chunk* list = nullptr;
    Chunk** tail = &list;
    for (std::uint64_t b = 0; b < count; ++b) {
        Chunk* chunk = buckets[b].head;
        buckets[b] = {nullptr, 0};
        if (!chunk)
            continue;
        *tail = chunk;
        while (chunk->link)
            chunk = chunk->link;
        tail = &chunk->link;
    }
    HRESULT result = S_OK;
    while (list) {
        const Chunk copy = *list;
        pool.give(list);
        for (std::uint32_t i = 0; i < copy.used; ++i) {
            const HRESULT hr = place(copy, i);
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
        list = copy.link;
    }
    return result;
}

// Spare chunks that make a relink of `entries` entries into `buckets`
// buckets safe: the new chains need at most one partly filled chunk per
// bucket beyond the chunks the old ones free.
template <class Chunk>
HRESULT reserveForRelink(HashChunkPool<Chunk>& pool, std::uint64_t entries, std::uint64_t buckets)
{
    return pool.reserveSpare(entries < buckets ? entries : buckets);
}

} // namespace vm
