// Counted record arrays of the component files: a little-endian u64 count,
// then the records, moved in calls of at most 65,536 records (the call
// sizes matter inside byte-shuffled compressed sections).
//
// Readers refuse a count whose bytes exceed what the stream can still hold
// before anything is allocated (E_INVALIDARG). `limit` tightens that bound
// for streams that cannot tell their size (inflating streams): the caller
// passes the most the section can expand to. A stream that ends early gives
// E_FAIL.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/document/component/component_records.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint64_t kNoArrayLimit = ~std::uint64_t(0);

namespace detail {
// The bytes the stream can still deliver after its position, or the
// stream's own size when it cannot tell its position; 0 when it cannot tell
// its size.
std::uint64_t streamBytesLeft(IStream* stream);
} // namespace detail

// Reads a count and that many records into `array` (its old contents are
// discarded).
template <StreamRecord T>
HRESULT readRecordArray(IStream* stream, CountedBuffer<T>& array, std::uint64_t limit = kNoArrayLimit)
{
    if (!stream)
        return E_INVALIDARG;
    constexpr std::uint64_t kSize = sizeof(T);
    std::uint64_t count = 0;
    VM_RETURN_IF_FAILED(readExactly(stream, &count, 8));
    std::uint64_t room = detail::streamBytesLeft(stream);
    if (limit < room)
        room = limit;
    if (count > room / kSize)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(array.reallocate(count));
    return detail::readArrayElements(stream, array.data(), count, static_cast<std::uint32_t>(kSize), S_OK);
}

// Writes the count, then the records.
template <StreamRecord T>
HRESULT writeRecordArray(IStream* stream, const T* records, std::uint64_t count)
{
    if (!stream)
        return E_INVALIDARG;
    return detail::writeCountedArray(stream, records, count, static_cast<std::uint32_t>(sizeof(T)));
}

} // namespace vm
