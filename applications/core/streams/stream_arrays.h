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
// readCountedWideString, and the writer of chunked 76-byte records without
// a count.
#pragma once

#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "platform/stream.h"

#include <cstdint>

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

// --- Readers: the count, its check, then the elements into the buffer
// (counted buffers lose their old contents). ---

inline HRESULT readStreamBytes(IStream* stream, CountedBuffer<std::uint8_t>& buffer)
{
    return detail::readCountedArray(stream, buffer);
}

template <class T>
    requires(sizeof(T) == 4)
HRESULT readStreamArray4(IStream* stream, CountedBuffer<T>& buffer)
{
    return detail::readCountedArray(stream, buffer);
}

template <class T>
    requires(sizeof(T) == 8)
HRESULT readStreamArray8(IStream* stream, CountedBuffer<T>& buffer)
{
    return detail::readCountedArray(stream, buffer);
}

template <class T>
    requires(sizeof(T) == 16)
HRESULT readStreamArray16(IStream* stream, CountedBuffer<T>& buffer)
{
    return detail::readCountedArray(stream, buffer);
}

// The same for the other 16-byte element records.
template <class T>
    requires(sizeof(T) == 16)
HRESULT readStreamArray16b(IStream* stream, CountedBuffer<T>& buffer)
{
    return detail::readCountedArray(stream, buffer);
}

// Sets the array's size to the count (capacity at least 4).
template <class T>
    requires(sizeof(T) == 16)
HRESULT readItems16(IStream* stream, GrowableArray<T>& array)
{
    return detail::readGrowableArray(stream, array);
}

// --- Writers: the count, then the elements. ---

template <class T>
    requires(sizeof(T) == 4)
HRESULT writeStreamArray4(IStream* stream, const CountedBuffer<T>& buffer)
{
    return detail::writeCountedArray(stream, buffer.data(), buffer.size(), 4);
}

template <class T>
    requires(sizeof(T) == 8)
HRESULT writeStreamArray8(IStream* stream, const CountedBuffer<T>& buffer)
{
    return detail::writeCountedArray(stream, buffer.data(), buffer.size(), 8);
}

template <class T>
    requires(sizeof(T) == 12)
HRESULT writeStreamArray12(IStream* stream, const CountedBuffer<T>& buffer)
{
    return detail::writeCountedArray(stream, buffer.data(), buffer.size(), 12);
}

template <class T>
    requires(sizeof(T) == 16)
HRESULT writeArray16(IStream* stream, const CountedBuffer<T>& buffer)
{
    return detail::writeCountedArray(stream, buffer.data(), buffer.size(), 16);
}

template <class T>
    requires(sizeof(T) == 16)
HRESULT writeItems16(IStream* stream, const GrowableArray<T>& array)
{
    return detail::writeCountedArray(stream, array.data(), array.size(), 16);
}

// The first n records of a chunked array of 76-byte records, page by page,
// without a count (the caller stores n elsewhere). E_INVALIDARG when n
// exceeds the records handed out.
template <class T>
    requires(sizeof(T) == 76)
HRESULT writeChunkedRecords76(IStream* stream, const ChunkedArray<T, 65536>& array, std::uint64_t n)
{
    if (!stream)
        return E_INVALIDARG;
    if (n > array.handedOut())
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (std::uint64_t first = 0; first < n; first += 65536) {
        const std::uint64_t k = n - first < 65536 ? n - first : 65536;
        hr = detail::writeArrayElements(stream, &array[first], k, 76);
        if (FAILED(hr))
            return hr;
    }
    return hr;
}

// A 32-bit count of UTF-16 units, then the units; an empty holder is the
// count 0 alone. A text of 2^32 units or more: E_INVALIDARG.
HRESULT writeCountedWideString(IStream* stream, const StringHolder& holder);

} // namespace vm
