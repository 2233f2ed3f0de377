// ChunkedRecords: an array of records kept in chunks of 65536 that never
// move, so that a pointer to a record stays valid while the array grows.
// Growth either succeeds whole or leaves the array as it was.
//
// Not synchronised: each caller owns its array.
#pragma once

#include "applications/core/base/out_of_memory.h"
#include "platform/hresult.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace vm {

inline constexpr std::uint64_t kRecordsPerChunk = 65536;

template <class T>
class ChunkedRecords {
    static_assert(std::is_trivially_copyable_v<T>, "records are copied with memcpy");

public:
    std::uint64_t size() const { return count_; }
    std::uint64_t capacity() const { return chunks_.size() * kRecordsPerChunk; }
    std::uint64_t chunkCount() const { return chunks_.size(); }
    T& operator[](std::uint64_t i) { return chunks_[i / kRecordsPerChunk][i % kRecordsPerChunk]; }
    const T& operator[](std::uint64_t i) const { return chunks_[i / kRecordsPerChunk][i % kRecordsPerChunk]; }

    // count := count + n (the new records value-initialised), with chunks
    // added for the capacity raised to the next multiple of 65536. On
    // E_OUTOFMEMORY nothing changed.
    HRESULT reserve(std::uint64_t n)
    {
        if (n > kMaxRecords - count_)
            return E_OUTOFMEMORY;
        const std::uint64_t wanted = count_ + n;
        if (wanted > capacity()) {
            const std::uint64_t chunks = (wanted + kRecordsPerChunk - 1) / kRecordsPerChunk;
            std::vector<std::unique_ptr<T[]>> table;
            const HRESULT hr = answerOutOfMemory(
                [&] {
                    table.reserve(chunks);
                    for (auto& chunk : chunks_)
                        table.push_back(std::move(chunk));
                    while (table.size() < chunks) {
                        std::unique_ptr<T[]> chunk(new (std::nothrow) T[kRecordsPerChunk]());
                        if (!chunk)
                            throw std::bad_alloc();
                        table.push_back(std::move(chunk));
                    }
                    return S_OK;
                },
                [&] {
                    // The old chunks go back; the new ones are freed.
                    for (std::size_t i = 0; i < chunks_.size() && i < table.size(); ++i)
                        chunks_[i] = std::move(table[i]);
                });
            if (FAILED(hr))
                return hr;
            chunks_ = std::move(table);
        }
        count_ = wanted;
        return S_OK;
    }

    // Reserves n records and copies them to the old end.
    HRESULT append(const T* records, std::uint64_t n)
    {
        const std::uint64_t at = count_;
        VM_RETURN_IF_FAILED(reserve(n));
        for (std::uint64_t i = 0; i < n; ++i)
            std::memcpy(&(*this)[at + i], &records[i], sizeof(T));
        return S_OK;
    }

    // The largest count the array takes (its chunk table indexed by u32).
    static constexpr std::uint64_t kMaxRecords = kRecordsPerChunk * 0xFFFFFFFFull;

private:
    std::uint64_t count_ = 0;
    std::vector<std::unique_ptr<T[]>> chunks_;
};

} // namespace vm
