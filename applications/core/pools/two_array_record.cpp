/*
 * Holds one 32-bit and one 64-bit array and writes them to a stream as a tagged block. The two
 * factories differ only in the arguments they forward, which pick the init overload that allocates
 * or the one that copies. Getters and writer then work on the same two buffers, so changes made
 * through a returned pointer end up in the block.
 */
#include "applications/core/pools/two_array_record.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"
#include "platform/little_endian.h"

namespace vm {

namespace {

class TwoArrayRecord final : public ComObject<TwoArrayRecord, ITwoArrayRecord> {
public:
    HRESULT init(std::uint64_t k, std::uint64_t m)
    {
        // A failure here returns before the second array is touched.
        VM_RETURN_IF_FAILED(values32_.reallocate(k));
        return values64_.reallocate(m);
    }

    HRESULT init(std::uint64_t k, const std::uint32_t* values32, std::uint64_t m, const std::uint64_t* values64)
    {
        // The copies make the record independent of the caller's arrays once creation has
        // returned.
        VM_RETURN_IF_FAILED(values32_.assign(values32, k));
        return values64_.assign(values64, m);
    }

    // Counted in 4-byte units, a 64-bit value being two: for 3 and 2 values, (3 + 4) * 4 = 28.
    std::uint64_t GetByteSize() override { return (values32_.size() + 2 * values64_.size()) * 4; }

    HRESULT GetArray32(std::uint64_t* count, std::uint32_t** items) override
    {
        if (!count || !items)
            return E_POINTER;
        *count = values32_.size();
        *items = values32_.data();
        // The pointer leads into the record's own buffer, so it is good only while the record
        // lives.
        return S_OK;
    }

    HRESULT GetArray64(std::uint64_t* count, std::uint64_t** items) override
    {
        if (!count || !items)
            return E_POINTER;
        *count = values64_.size();
        *items = values64_.data();
        return S_OK;
    }

    HRESULT WriteToStream(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint8_t header[8];
        // Stored byte by byte in a fixed order, so the block starts with H, A, E and 0 on any
        // machine.
        storeLe32(header, kTwoArrayRecordTag);
        storeLe32(header + 4, kTwoArrayRecordVersion);
        VM_RETURN_IF_FAILED(writeExactly(stream, header, sizeof(header)));
        // The 64-bit array goes first, the reverse of the argument and member order; readers
        // depend on this sequence.
        VM_RETURN_IF_FAILED(writeStreamArray(stream, values64_));
        return writeStreamArray(stream, values32_);
    }

private:
    CountedBuffer<std::uint32_t> values32_;
    CountedBuffer<std::uint64_t> values64_;
};

} // namespace

HRESULT createTwoArrayRecord(ITwoArrayRecord** out, std::uint64_t k, std::uint64_t m)
{
    return createObject<ITwoArrayRecord, TwoArrayRecord>(out, k, m);
}

HRESULT createTwoArrayRecordFrom(ITwoArrayRecord** out, std::uint64_t k, const std::uint32_t* values32,
                                 std::uint64_t m, const std::uint64_t* values64)
{
    return createObject<ITwoArrayRecord, TwoArrayRecord>(out, k, values32, m, values64);
}

} // namespace vm
