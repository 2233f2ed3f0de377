// CountedBuffer<T>: a count and the heap block of that many trivially
// copyable items, owned by the buffer. Resizing never keeps the contents:
// the old block is freed before the new one is allocated, so a failed
// resize leaves an empty buffer rather than the old data.
//
// BufferArray: a fixed-length array of byte buffers in one count-ahead
// block (see count_ahead_array.h).
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/containers/count_ahead_array.h"
#include "applications/core/base/memory.h"
#include "platform/hresult.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vm {

template <class T>
class CountedBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved with memcpy");

public:
    // Larger counts would give a byte size beyond a signed 64-bit size.
    static constexpr std::uint64_t kMaxCount =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / sizeof(T);

    CountedBuffer() = default;
    CountedBuffer(const CountedBuffer&) = delete;
    CountedBuffer& operator=(const CountedBuffer&) = delete;
    CountedBuffer(CountedBuffer&& other) noexcept : count_(other.count_), data_(other.data_) { other.clear(); }
    CountedBuffer& operator=(CountedBuffer&& other) noexcept
    {
        if (this != &other) {
            free();
            count_ = other.count_;
            data_ = other.data_;
            other.clear();
        }
        return *this;
    }
    ~CountedBuffer() { free(); }

    // n uninitialised items in place of the old ones. E_INVALIDARG above
    // kMaxCount with the buffer untouched; E_OUTOFMEMORY with the buffer
    // empty.
    HRESULT reallocate(std::uint64_t n)
    {
        if (n > kMaxCount)
            return E_INVALIDARG;
        return reallocateUnchecked(n);
    }

    // For callers that bounded n themselves; an absurd n still fails, as
    // E_OUTOFMEMORY, because the byte size saturates.
    HRESULT reallocateUnchecked(std::uint64_t n)
    {
        free();
        if (n == 0)
            return S_OK;
        T* data = static_cast<T*>(allocateBlock(saturatingBytes(n, sizeof(T))));
        if (!data)
            return E_OUTOFMEMORY;
        data_ = data;
        count_ = n;
        return S_OK;
    }

    // As reallocate, then every byte set to `byte` (0xFF marks "no
    // neighbour" in adjacency tables).
    HRESULT reallocateFilled(std::uint64_t n, std::uint8_t byte)
    {
        const HRESULT hr = reallocate(n);
        if (FAILED(hr))
            return hr;
        if (count_)
            std::memset(data_, byte, count_ * sizeof(T));
        return S_OK;
    }

    // As reallocate followed by a copy of n items. The new block is filled
    // before the old one goes, so `source` may point into this buffer.
    HRESULT assign(const T* source, std::uint64_t n)
    {
        if (n > kMaxCount)
            return E_INVALIDARG;
        if (n == 0) {
            free();
            return S_OK;
        }
        if (!source)
            return E_POINTER;
        T* data = static_cast<T*>(allocateBlock(saturatingBytes(n, sizeof(T))));
        if (!data) {
            free();
            return E_OUTOFMEMORY;
        }
        std::memcpy(data, source, n * sizeof(T));
        free();
        data_ = data;
        count_ = n;
        return S_OK;
    }

    void free()
    {
        T* data = data_;
        clear();
        freeBlock(data);
    }

    std::uint64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::uint64_t i) { return data_[i]; }
    const T& operator[](std::uint64_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }

private:
    // Forgets the storage without freeing it: a leak unless the fields were
    // never valid or the block has been handed to someone else.
    void clear()
    {
        count_ = 0;
        data_ = nullptr;
    }

    std::uint64_t count_ = 0;
    T* data_ = nullptr;
};

// reset(n) rejects counts above 2^59 - 1 (16-byte elements).
using BufferArray = FixedRecordArray<CountedBuffer<std::uint8_t>>;
static_assert(sizeof(CountedBuffer<std::uint8_t>) == 16);

} // namespace vm
