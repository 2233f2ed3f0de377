/*
 * Checks the checksum through a memory stream that counts its reads and can refuse one of them.
 * Each run uses a fresh stream and hands back the result code, the sum and the read count
 * together, so a wrong value can be told from a wrong number of reads.
 */
#include "applications/imaging/sensors/stream_checksum.h"

#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts the reads and can fail one of them.
class CountingStreamBase : public vm::ReadOnlyMemoryStreamBase {
public:
    // Reads count from 1, so the default failAt of 0 matches none.
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override
    {
        ++reads;
        if (reads == failAt)
            return E_ACCESSDENIED;
        return ReadOnlyMemoryStreamBase::Read(buffer, size, read);
    }
    int reads = 0;
    int failAt = 0;
};
using CountingStream = vm::EmbeddedStream<CountingStreamBase>;

struct ChecksumRun {
    HRESULT hr;
    std::uint64_t sum;
    int reads;
};

ChecksumRun checksum(const std::vector<std::uint8_t>& bytes, int failAt = 0)
{
    CountingStream stream;
    stream.setBuffer(bytes.data(), bytes.size());
    stream.failAt = failAt;
    // The sum starts at a marker value, so a write during a failed run would show.
    ChecksumRun run{E_FAIL, 0xDEADBEEF, 0};
    run.hr = vm::streamChecksum(&stream, &run.sum);
    run.reads = stream.reads;
    return run;
}

TEST(StreamChecksum, KnownValuesAndBlockBoundaries)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint64_t sum;
        int reads;
    };
    // The second weight is 1 * 10236 + 129635 = 139871, which the two-byte case spells out.
    const Case cases[] = {
        {{}, 0, 1},
        {{0x41}, 65, 1},
        {{0x41, 0x42}, 65 + 66ull * 139871ull, 1},
        // A whole block needs a second, empty read to see the end.
        {std::vector<std::uint8_t>(4096, 0), 0, 2},
    };
    for (const Case& c : cases) {
        const ChecksumRun run = checksum(c.bytes);
        EXPECT_EQ(run.hr, S_OK);
        EXPECT_EQ(run.sum, c.sum) << c.bytes.size();
        EXPECT_EQ(run.reads, c.reads) << c.bytes.size();
    }
}

TEST(StreamChecksum, SpansBlocksAndSeesEveryByte)
{
    std::vector<std::uint8_t> bytes(10000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The weights run on across block boundaries; products wrap at 2^32.
    std::uint64_t expected = 0;
    std::uint64_t weight = 1;
    for (std::uint8_t b : bytes) {
        expected += (b * weight) % 4294967296ull;
        weight = (weight * 10236ull + 129635ull) % 4294967296ull;
    }
    const ChecksumRun run = checksum(bytes);
    EXPECT_EQ(run.hr, S_OK);
    EXPECT_EQ(run.sum, expected);
    // 10000 bytes split into 4096, 4096 and a short 1808, which ends the loop.
    EXPECT_EQ(run.reads, 3);

    // A one-byte change anywhere changes the value.
    for (std::size_t at : {std::size_t(0), std::size_t(4095), std::size_t(4096), std::size_t(9999)}) {
        std::vector<std::uint8_t> changed = bytes;
        // Each weight is odd, because an even multiple plus an odd constant is odd, so flipping
        // the lowest bit always changes that byte's product modulo 2^32.
        changed[at] ^= 1;
        EXPECT_NE(checksum(changed).sum, run.sum) << at;
    }
}

TEST(StreamChecksum, FailingReadIsPassedOnAndNothingWritten)
{
    // 9000 bytes would take three reads, so the second fails after a whole block has already been
    // summed.
    const ChecksumRun run = checksum(std::vector<std::uint8_t>(9000, 1), 2);
    EXPECT_EQ(run.hr, E_ACCESSDENIED);
    EXPECT_EQ(run.sum, 0xDEADBEEFu);
    std::uint64_t sum = 0;
    EXPECT_EQ(vm::streamChecksum(nullptr, &sum), E_INVALIDARG);
}

} // namespace
