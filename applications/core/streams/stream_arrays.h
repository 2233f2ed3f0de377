// Count-prefixed arrays of the binary files: a little-endian 64-bit element
// count, then the elements as they lie in memory, moved in calls of at most
// 65,536 elements. Readers and writers use the same call sizes, so a stream
// that transforms each call (the byte-plane shuffling compressed streams)
// sees matching calls on both sides.
//
// Readers refuse, before allocating anything, a count whose byte size does
// not fit 64 bits or exceeds the whole stream's size (E_INVALIDARG). A
// stream that cannot tell its size (Stat fails, or it reports the largest
// positive size, as inflating streams do) cannot be checked that way: the
// array then grows as elements arrive, starting from at most 64 MiB, so a
// forged count costs nothing until the data is really there. A short read
// gives E_FAIL; the array then holds the elements read so far (sized to the
// count when it was sized up front).
//
// Also here: the counted UTF-16 string writer that pairs with
// readCountedWideString.
#pragma once

#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "platform/stream.h"

#include <cstdint>
#include <type_traits>

namespace vm {

namespace detail {

inline constexpr std::uint64_t kArrayCallElements = 65536;
// The most an unverified count may reserve before its elements arrive.
inline constexpr std::uint64_t kFirstReservationBytes = std::uint64_t(64) << 20;

HRESULT writeArrayCount(IStream* stream, std::uint64_t n);
// Writes n elements of `size` bytes in calls of at most 65,536 elements.
HRESULT writeArrayElements(IStream* stream, const void* data, std::uint64_t n, std::uint32_t size);
HRESULT writeCountedArray(IStream* stream, const void* data, std::uint64_t n, std::uint32_t size);

// Reads the count and checks it against the stream's size. `sized` tells
// whether that check could be made; `lastRead` gets the read's result.
HRESULT readArrayCount(IStream* stream, std::uint32_t size, std::uint64_t* n, bool* sized, HRESULT* lastRead);
// Reads n elements into `data`, in calls of at most 65,536 elements.
HRESULT readArrayElements(IStream* stream, void* data, std::uint64_t n, std::uint32_t size, HRESULT lastRead);

// Reads n elements into storage that `room(m)` makes big enough for m
// elements (returning its base, null when memory runs out), asking for room
// only as the elements arrive and never for more than the first reservation
// ahead of them.
template <class Room>
HRESULT readArrayElementsGrowing(IStream* stream, std::uint64_t n, std::uint32_t size, HRESULT lastRead, Room&& room)
{
    std::uint64_t done = 0;
    while (done < n) {
        const std::uint64_t k = n - done < kArrayCallElements ? n - done : kArrayCallElements;
        auto* base = static_cast<std::uint8_t*>(room(done + k));
        if (!base)
            return E_OUTOFMEMORY;
        const std::uint32_t bytes = static_cast<std::uint32_t>(k * size);
        std::uint32_t got = 0;
        lastRead = stream->Read(base + done * size, bytes, &got);
        if (FAILED(lastRead))
            return lastRead;
        if (got < bytes)
            return E_FAIL;
        done += k;
    }
    return lastRead;
}

// Capacity for `needed` of n elements: the first step takes min(n, the first
// reservation), later steps double, never beyond n.
inline std::uint64_t grownElementCapacity(std::uint64_t capacity, std::uint64_t needed, std::uint64_t n,
                                          std::uint32_t size)
{
    std::uint64_t c = capacity;
    if (c == 0) {
        const std::uint64_t first = kFirstReservationBytes / size;
        c = n < first ? n : first;
    }
    while (c < needed)
        c = c > n / 2 ? n : 2 * c;
    return c;
}

template <class T>
HRESULT readCountedArray(IStream* stream, CountedBuffer<T>& buffer)
{
    constexpr std::uint32_t kSize = sizeof(T);
    std::uint64_t n = 0;
    bool sized = false;
    HRESULT lastRead = S_OK;
    VM_RETURN_IF_FAILED(readArrayCount(stream, kSize, &n, &sized, &lastRead));
    if (sized || n <= kFirstReservationBytes / kSize) {
        VM_RETURN_IF_FAILED(buffer.reallocate(n));
        return readArrayElements(stream, buffer.data(), n, kSize, lastRead);
    }
    // The buffer cannot grow keeping its contents: collect the elements in
    // a block that can, and copy them over once they are all there.
    buffer.free();
    void* staging = nullptr;
    std::uint64_t capacity = 0;
    const HRESULT hr = readArrayElementsGrowing(stream, n, kSize, lastRead, [&](std::uint64_t needed) -> void* {
        if (needed <= capacity)
            return staging;
        const std::uint64_t grown = grownElementCapacity(capacity, needed, n, kSize);
        void* block = reallocateBlock(staging, saturatingBytes(grown, kSize));
        if (!block)
            return nullptr;
        staging = block;
        capacity = grown;
        return staging;
    });
    HRESULT result = hr;
    if (SUCCEEDED(hr)) {
        const HRESULT assigned = buffer.assign(static_cast<const T*>(staging), n);
        if (FAILED(assigned))
            result = assigned;
    }
    freeBlock(staging);
    return result;
}

template <class T>
HRESULT readGrowableArray(IStream* stream, GrowableArray<T>& array)
{
    constexpr std::uint32_t kSize = sizeof(T);
    std::uint64_t n = 0;
    bool sized = false;
    HRESULT lastRead = S_OK;
    VM_RETURN_IF_FAILED(readArrayCount(stream, kSize, &n, &sized, &lastRead));
    if (sized || n <= kFirstReservationBytes / kSize) {
        VM_RETURN_IF_FAILED(array.setSize(n));
        return readArrayElements(stream, array.data(), n, kSize, lastRead);
    }
    array.setSize(0);
    std::uint64_t capacity = 0;
    return readArrayElementsGrowing(stream, n, kSize, lastRead, [&](std::uint64_t needed) -> void* {
        if (needed > capacity) {
            capacity = grownElementCapacity(capacity, needed, n, kSize);
            if (FAILED(array.reserve(capacity)))
                return nullptr;
        }
        array.setSize(needed);
        return array.data();
    });
}

} // namespace detail

// Records that move as they lie in memory: no pointers, no padding that a
// copy could miss.
template <class T>
concept StreamRecord = std::is_trivially_copyable_v<T>;

// --- Readers: the count, its check, then the elements into the array. A
// counted buffer loses its old contents; a growable array gets the count as
// its size (capacity at least 4). ---

template <StreamRecord T>
HRESULT readStreamArray(IStream* stream, CountedBuffer<T>& buffer)
{
    return detail::readCountedArray(stream, buffer);
}

template <StreamRecord T>
HRESULT readStreamArray(IStream* stream, GrowableArray<T>& array)
{
    return detail::readGrowableArray(stream, array);
}

// --- Writers: the count, then the elements. ---

template <StreamRecord T>
HRESULT writeStreamArray(IStream* stream, const CountedBuffer<T>& buffer)
{
    return detail::writeCountedArray(stream, buffer.data(), buffer.size(), static_cast<std::uint32_t>(sizeof(T)));
}

template <StreamRecord T>
HRESULT writeStreamArray(IStream* stream, const GrowableArray<T>& array)
{
    return detail::writeCountedArray(stream, array.data(), array.size(), static_cast<std::uint32_t>(sizeof(T)));
}

// A 32-bit count of UTF-16 units, then the units; an empty holder is the
// count 0 alone. A text of 2^32 units or more: E_INVALIDARG.
HRESULT writeCountedWideString(IStream* stream, const StringHolder& holder);

} // namespace vm
