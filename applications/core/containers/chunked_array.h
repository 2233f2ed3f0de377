// ChunkedArray: items live in fixed chunks of K (a power of two) that never
// move, so the address of an item stays valid until the array is freed. The
// chunk table grows by one entry per chunk. Items of trivially destructible
// types live in raw storage (uninitialised until written); other items are
// constructed when their chunk is added and destroyed when the array is
// freed, last chunk first, last item first.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/base/memory.h"
#include "platform/hresult.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace vm {

template <class T, std::uint64_t K>
class ChunkedArray {
    static_assert(K > 0 && (K & (K - 1)) == 0, "chunk size must be a power of two");
    static constexpr bool kConstructed = !std::is_trivially_destructible_v<T>;

public:
    static constexpr std::uint64_t kChunkSize = K;

    ChunkedArray() = default;
    ChunkedArray(const ChunkedArray&) = delete;
    ChunkedArray& operator=(const ChunkedArray&) = delete;
    ChunkedArray(ChunkedArray&& other) noexcept { takeFrom(other); }
    ChunkedArray& operator=(ChunkedArray&& other) noexcept
    {
        if (this != &other) {
            free();
            takeFrom(other);
        }
        return *this;
    }
    ~ChunkedArray() { free(); }

    std::uint64_t handedOut() const { return handedOut_; }
    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t chunkCount() const { return capacity_ / K; }

    T& operator[](std::uint64_t i) { return chunks_[i / K][i % K]; }
    const T& operator[](std::uint64_t i) const { return chunks_[i / K][i % K]; }

    // Appends one chunk. E_OUTOFMEMORY leaves the array as it was.
    HRESULT addChunk()
    {
        const std::uint64_t count = capacity_ / K;
        T** table = static_cast<T**>(allocateBlock(saturatingBytes(count + 1, sizeof(T*))));
        if (!table)
            return E_OUTOFMEMORY;
        T* chunk = static_cast<T*>(allocateBlock(saturatingBytes(K, sizeof(T))));
        if (!chunk) {
            freeBlock(table);
            return E_OUTOFMEMORY;
        }
        if constexpr (kConstructed) {
            for (std::uint64_t i = 0; i < K; ++i)
                ::new (static_cast<void*>(chunk + i)) T();
        }
        if (count)
            std::memcpy(table, chunks_, count * sizeof(T*));
        table[count] = chunk;
        freeBlock(chunks_);
        chunks_ = table;
        capacity_ += K;
        return S_OK;
    }

    // The next unused slot; adds a chunk when all are handed out.
    HRESULT takeNextSlot(T** out)
    {
        if (handedOut_ == capacity_) {
            const HRESULT hr = addChunk();
            if (FAILED(hr))
                return hr;
        }
        *out = &(*this)[handedOut_++];
        return S_OK;
    }

    // Hands the slots out again from the first one; storage is kept.
    void rewind() { handedOut_ = 0; }

    // Destroys constructed items, frees the chunks from the last to the
    // first and then the table; all fields end zero.
    void free()
    {
        const std::uint64_t count = capacity_ / K;
        for (std::uint64_t c = count; c-- > 0;) {
            if constexpr (kConstructed) {
                for (std::uint64_t i = K; i-- > 0;)
                    chunks_[c][i].~T();
            }
            freeBlock(chunks_[c]);
        }
        freeBlock(chunks_);
        chunks_ = nullptr;
        capacity_ = 0;
        handedOut_ = 0;
    }

private:
    void takeFrom(ChunkedArray& other)
    {
        handedOut_ = other.handedOut_;
        capacity_ = other.capacity_;
        chunks_ = other.chunks_;
        other.handedOut_ = 0;
        other.capacity_ = 0;
        other.chunks_ = nullptr;
    }

    std::uint64_t handedOut_ = 0;
    std::uint64_t capacity_ = 0;
    T** chunks_ = nullptr;
};

} // namespace vm
