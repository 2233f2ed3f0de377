/*
 * Checks the two-array record byte for byte against a stream that records what it is given. The
 * same stream can refuse or shorten one chosen write, which shows that errors from each stage of
 * writing reach the caller. The last test covers creation with null arrays, an overflowing count
 * and no memory.
 */
#include "applications/core/pools/two_array_record.h"
#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace vm;

// Collects what is written; can fail or cut short the n-th write.
class RecordingStream final : public ComObject<RecordingStream, IStream> {
public:
    // Only Write works. The other stream methods answer E_NOTIMPL, so a writer that came to depend
    // on one of them could be noticed.
    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        // Counted from 0, and a refused write counts too, so the number names the position in the
        // sequence.
        const int call = calls++;
        if (call == failingCall)
            return E_ACCESSDENIED;
        // A short write still returns S_OK and tells the truth only through the written count: of
        // an 8-byte header, 4 bytes are taken. The writer has to compare the counts to notice.
        const std::uint32_t taken = call == shortCall ? size / 2 : size;
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        data.insert(data.end(), bytes, bytes + taken);
        if (written)
            *written = taken;
        return S_OK;
    }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    std::vector<std::uint8_t> data;
    int calls = 0;
    // -1 matches no call, as counting starts at 0.
    int failingCall = -1;
    int shortCall = -1;
};

Holder<RecordingStream> makeStream()
{
    RecordingStream* stream = nullptr;
    EXPECT_EQ(S_OK, (createObject<RecordingStream, RecordingStream>(&stream)));
    return Holder<RecordingStream>::adopt(stream);
}

// Emits the lowest byte first whatever the byte order of the machine: 2 in eight bytes is 2
// followed by seven zeros.
void appendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

TEST(TwoArrayRecordTest, WritesTheTaggedBlock)
{
    // The bytes within the larger values differ, so a wrong byte order shows up in the comparison.
    const std::uint32_t values32[] = {1, 0xA0B0C0D0u, 3};
    const std::uint64_t values64[] = {0x1122334455667788ull, 9};
    Holder<ITwoArrayRecord> record;
    ASSERT_EQ(S_OK, createTwoArrayRecordFrom(record.put(), 3, values32, 2, values64));
    // 3 * 4 + 2 * 8 = 28: the values alone, without header or counts.
    EXPECT_EQ(28u, record->GetByteSize());

    Holder<RecordingStream> stream = makeStream();
    ASSERT_EQ(S_OK, record->WriteToStream(stream.get()));
    std::vector<std::uint8_t> expected = {'H', 'A', 'E', 0, 1, 0, 0, 0};
    appendLittleEndian(expected, 2, 8);
    for (std::uint64_t v : values64)
        appendLittleEndian(expected, v, 8);
    // The count is in elements, not bytes, and takes eight bytes even for the 32-bit array.
    appendLittleEndian(expected, 3, 8);
    for (std::uint32_t v : values32)
        appendLittleEndian(expected, v, 4);
    // 8 for the header, 8 + 16 for the 64-bit array and 8 + 12 for the 32-bit array.
    ASSERT_EQ(52u, expected.size());
    EXPECT_EQ(expected, stream->data);

    std::uint64_t count = 0;
    std::uint32_t* items32 = nullptr;
    std::uint64_t* items64 = nullptr;
    ASSERT_EQ(S_OK, record->GetArray32(&count, &items32));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(0xA0B0C0D0u, items32[1]);
    ASSERT_EQ(S_OK, record->GetArray64(&count, &items64));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(9u, items64[1]);
    EXPECT_EQ(E_POINTER, record->GetArray32(nullptr, &items32));
    EXPECT_EQ(E_POINTER, record->GetArray64(&count, nullptr));
}

TEST(TwoArrayRecordTest, StreamFailuresAreReturned)
{
    Holder<ITwoArrayRecord> record;
    // The contents are uninitialised, which does no harm here because only the result codes are
    // compared.
    ASSERT_EQ(S_OK, createTwoArrayRecord(record.put(), 4, 1));
    struct Case {
        int failingCall;
        int shortCall;
        HRESULT expected;
    };
    // The writes are numbered 0 header, 1 count and 2 elements of the 64-bit array, 3 count and 4
    // elements of the 32-bit array. Changing how the record splits its writes shifts these
    // numbers.
    const Case cases[] = {
        {0, -1, E_ACCESSDENIED}, // header
        {-1, 0, E_FAIL},         // header cut short
        {2, -1, E_ACCESSDENIED}, // the 64-bit elements
        {-1, 4, E_FAIL},         // the 32-bit elements cut short
    };
    for (const Case& c : cases) {
        // A fresh stream per case restarts the numbering at 0.
        Holder<RecordingStream> stream = makeStream();
        stream->failingCall = c.failingCall;
        stream->shortCall = c.shortCall;
        EXPECT_EQ(c.expected, record->WriteToStream(stream.get()));
    }
    EXPECT_EQ(E_INVALIDARG, record->WriteToStream(nullptr));
}

TEST(TwoArrayRecordTest, CreationChecksItsInputs)
{
    Holder<ITwoArrayRecord> record;
    // A null array is refused only when its count is not zero; the next call passes two nulls with
    // zero counts and succeeds.
    EXPECT_EQ(E_POINTER, createTwoArrayRecordFrom(record.put(), 2, nullptr, 0, nullptr));
    ASSERT_EQ(S_OK, createTwoArrayRecordFrom(record.put(), 0, nullptr, 0, nullptr));
    EXPECT_EQ(0u, record->GetByteSize());
    // 2^62 elements of 4 bytes are 2^64 bytes, which wraps to 0 in 64 bits, so the count must be
    // checked before multiplying.
    EXPECT_EQ(E_INVALIDARG, createTwoArrayRecord(record.put(), std::uint64_t(1) << 62, 0));
    vm::testing::FailAllocations failing(0);
    EXPECT_EQ(E_OUTOFMEMORY, createTwoArrayRecord(record.put(), 4, 4));
}

} // namespace
