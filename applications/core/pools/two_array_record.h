// A record of two arrays, one of 32-bit and one of 64-bit values, that the
// texturing code hands between passes and stores as a block tagged "HAE".
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// "HAE" and a zero byte, read as a little-endian 32-bit value.
inline constexpr std::uint32_t kTwoArrayRecordTag = 0x00454148u;
inline constexpr std::uint32_t kTwoArrayRecordVersion = 1;

struct ITwoArrayRecord : IUnknown {
    static constexpr IID IID_ = makeGuid("710520FC-9819-40DA-867C-1974F5E0DF44");

    // (k + 2 * m) * 4 for k 32-bit and m 64-bit values.
    virtual std::uint64_t GetByteSize() = 0;
    // The arrays in place; E_POINTER for a null out pointer.
    virtual HRESULT GetArray32(std::uint64_t* count, std::uint32_t** items) = 0;
    virtual HRESULT GetArray64(std::uint64_t* count, std::uint64_t** items) = 0;
    // Tag, version, the 64-bit array, then the 32-bit array, each array
    // with its 64-bit count in front.
    virtual HRESULT WriteToStream(IStream* stream) = 0;
};

// Both arrays allocated to the counts, contents not initialised.
HRESULT createTwoArrayRecord(ITwoArrayRecord** out, std::uint64_t k, std::uint64_t m);
// The same, filled with copies of the given values.
HRESULT createTwoArrayRecordFrom(ITwoArrayRecord** out, std::uint64_t k, const std::uint32_t* values32,
                                 std::uint64_t m, const std::uint64_t* values64);

} // namespace vm
