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
#include "applications/document/component/component_records.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint64_t kNoArrayLimit = ~std::uint64_t(0);

// Resizing discards the contents; a count whose bytes do not fit a signed
// 64-bit size gives E_INVALIDARG with the array untouched, a failed
// allocation E_OUTOFMEMORY with the array empty.
HRESULT resizeArray216(CountedBuffer<CameraRecord>& array, std::uint64_t count);
HRESULT resizeArray200(CountedBuffer<CameraRecord200>& array, std::uint64_t count);
HRESULT resizeArray184(CountedBuffer<DroppedRecord184>& array, std::uint64_t count);
HRESULT resizeArray48(CountedBuffer<PackedTrackPoint>& array, std::uint64_t count);

HRESULT readStreamArray216(IStream* stream, CountedBuffer<CameraRecord>& array, std::uint64_t limit = kNoArrayLimit);
HRESULT readStreamArray200(IStream* stream, CountedBuffer<CameraRecord200>& array,
                           std::uint64_t limit = kNoArrayLimit);
HRESULT readStreamArray184(IStream* stream, CountedBuffer<DroppedRecord184>& array,
                           std::uint64_t limit = kNoArrayLimit);
HRESULT readStreamArray48(IStream* stream, CountedBuffer<PackedTrackPoint>& array,
                          std::uint64_t limit = kNoArrayLimit);
// The 16-byte records of the component (input tags, observations).
HRESULT readComponentArray16(IStream* stream, CountedBuffer<InputTag>& array, std::uint64_t limit = kNoArrayLimit);
HRESULT readComponentArray16(IStream* stream, CountedBuffer<PointObservation>& array,
                             std::uint64_t limit = kNoArrayLimit);

HRESULT writeStreamArray216(IStream* stream, const CameraRecord* records, std::uint64_t count);
// Any fixed-size records: count, then the records.
HRESULT writeRecordArray(IStream* stream, const void* records, std::uint64_t count, std::uint32_t size);

} // namespace vm
