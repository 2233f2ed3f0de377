/*
 * Tests how record arrays are written to and read from a stream: an 8-byte count followed by the
 * packed records. CallLog wraps a paged memory stream and notes the length of each write, which
 * makes the writer's chunking visible, while the other stream tests lay out the bytes by hand to
 * present counts that do not match the data. The last two tests need no stream and cover the
 * expansion of single-group camera records and the size limit of CountedBuffer.
 */
#include "applications/document/component/record_arrays.h"

#include "applications/core/base/memory.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/own_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// Records every write length, to see the chunking.
class CallLog final : public ComObject<CallLog, OwnStream> {
public:
    // The tests call createObject and not init, so createObject has to run it; without the inner
    // stream the first Write would go through a null pointer.
    HRESULT init() { return createPagedMemoryStream(inner_.put()); }
    HRESULT Read(void* b, std::uint32_t s, std::uint32_t* r) override { return inner_->Read(b, s, r); }
    HRESULT Write(const void* b, std::uint32_t s, std::uint32_t* w) override
    {
        // Logged before the write is forwarded, so a write that fails is counted too.
        writes.push_back(s);
        return inner_->Write(b, s, w);
    }
    HRESULT Seek(std::int64_t m, std::uint32_t o, std::uint64_t* p) override { return inner_->Seek(m, o, p); }
    // Round trips succeed with this refusal in place, so the writer must not depend on sizing the
    // stream beforehand.
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* s, std::uint32_t f) override { return inner_->Stat(s, f); }

    std::vector<std::uint32_t> writes;

private:
    Holder<IStream> inner_;
};

TEST(RecordArrays, CamerasRoundTripInChunksOf65536)
{
    struct Case {
        std::uint64_t count;
        std::vector<std::uint32_t> writes;
    };
    // A record takes 216 bytes and a chunk holds up to 65536 of them, 14155776 bytes. One record
    // more gives a second write of 216 bytes, and an empty array writes its count alone.
    const Case cases[] = {
        {0, {8}},
        {3, {8, 3 * 216}},
        {65536, {8, 65536 * 216}},
        {65537, {8, 65536 * 216, 216}},
    };
    for (const Case& c : cases) {
        std::vector<CameraRecord> cameras(c.count);
        for (std::uint64_t i = 0; i < c.count; ++i) {
            // The fill repeats after 251 records, which does not divide 65536, so a chunk read
            // back at the wrong place does not match. The index set next also tells apart records
            // with equal fill, such as 0 and 251.
            std::memset(&cameras[i], static_cast<int>(i % 251), sizeof(CameraRecord));
            cameras[i].inputIndex = static_cast<std::uint32_t>(i);
        }
        Holder<CallLog> log;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ((createObject<CallLog, CallLog>(log.put())), S_OK);
        ASSERT_EQ(writeRecordArray(log.get(), cameras.data(), c.count), S_OK);
        EXPECT_EQ(log->writes, c.writes) << c.count;
        ASSERT_EQ(log->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
        CountedBuffer<CameraRecord> back;
        ASSERT_EQ(readRecordArray(log.get(), back), S_OK);
        ASSERT_EQ(back.size(), c.count);
        // An empty vector may return a null data pointer, which memcmp must not be given even for
        // zero bytes.
        if (c.count) {
            EXPECT_EQ(std::memcmp(back.data(), cameras.data(), c.count * sizeof(CameraRecord)), 0);
        }
    }
}

// A count the stream cannot hold fails before any allocation; one the
// stream holds but whose records end early is a short read.
TEST(RecordArrays, CountsAreCheckedAgainstTheStreamAndTheLimit)
{
    struct Case {
        const char* name;
        std::uint64_t count;
        std::uint32_t recordsPresent;
        std::uint64_t limit;
        HRESULT expected;
    };
    // The limit is in bytes: four records of 48 bytes need 192, and 191 is refused. Five records
    // need 240 bytes where 192 follow the count. The huge count times 48 is 0x3000000000000000,
    // which fits in 64 bits, so an overflow check alone would not stop it.
    const Case cases[] = {
        {"huge count", 0x0100000000000000ull, 0, kNoArrayLimit, E_INVALIDARG},
        {"count past the end", 5, 4, kNoArrayLimit, E_INVALIDARG},
        {"count within the limit", 4, 4, 4 * 48, S_OK},
        {"count beyond the limit", 4, 4, 4 * 48 - 1, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        Holder<IStream> stream;
        ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
        ASSERT_EQ(stream->Write(&c.count, 8, nullptr), S_OK);
        std::vector<PackedTrackPoint> points(c.recordsPresent);
        if (!points.empty()) {
            ASSERT_EQ(stream->Write(points.data(), static_cast<std::uint32_t>(points.size() * 48), nullptr), S_OK);
        }
        ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
        CountedBuffer<PackedTrackPoint> back;
        // Set up after the stream has made its own allocations. In the refused cases an attempt to
        // allocate would fail, so getting E_INVALIDARG shows that the count was rejected first.
        testing::FailAllocations noAllocation(c.expected == S_OK ? -1 : 0);
        EXPECT_EQ(readRecordArray(stream.get(), back, c.limit), c.expected) << c.name;
    }
}

TEST(RecordArrays, StreamEndingInsideTheCountOrRecordsIsAShortRead)
{
    const std::uint64_t count = 2;
    std::vector<std::uint8_t> bytes(8 + 2 * 200, 0x11);
    std::memcpy(bytes.data(), &count, 8);
    // Both cuts end inside the 8-byte count: one leaves the stream empty, the other lacks the last
    // byte. There is then no count to judge, hence E_FAIL and not E_INVALIDARG.
    for (std::size_t cut : {std::size_t(0), std::size_t(7)}) {
        Holder<IStream> stream;
        ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
        if (cut) {
            ASSERT_EQ(stream->Write(bytes.data(), static_cast<std::uint32_t>(cut), nullptr), S_OK);
        }
        ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
        CountedBuffer<SingleGroupCameraRecord> back;
        EXPECT_EQ(readRecordArray(stream.get(), back), E_FAIL) << cut;
    }
}

TEST(RecordArrays, OldCameraRecordsExpandTheirGroups)
{
    SingleGroupCameraRecord old;
    std::memset(&old, 0x3C, sizeof(old));
    old.inputIndex = 17;
    old.cameraFlags = 4;
    old.calibrationGroup = 6;
    old.distortionGroup = -1;
    const CameraRecord r = expandCameraRecord(old);
    // The first 184 bytes are the same in both layouts; the filled pattern shows that they are
    // carried over unchanged.
    EXPECT_EQ(std::memcmp(&r, &old, 184), 0);
    EXPECT_EQ(r.inputIndex, 17u);
    EXPECT_EQ(r.cameraFlags, 4u);
    // The old record has one calibration group, and expansion gives that value to each slot of the
    // new array.
    for (std::int32_t g : r.calibrationGroup)
        EXPECT_EQ(g, 6);
    EXPECT_EQ(r.distortionGroup, -1);
}

TEST(RecordArrays, ResizeRefusesByteSizesBeyondSigned64Bits)
{
    CountedBuffer<CameraRecord> cameras;
    ASSERT_EQ(cameras.reallocate(2), S_OK);
    // The smallest count that is too large: times 216 bytes it comes to 2^63 + 136, while one
    // record fewer stays 80 bytes below 2^63.
    EXPECT_EQ(cameras.reallocate(0x97B425ED097B43ull), E_INVALIDARG);
    EXPECT_EQ(cameras.size(), 2u); // untouched
    CountedBuffer<DroppedOldRecord> dropped;
    EXPECT_EQ(dropped.reallocate(~std::uint64_t(0) / 100), E_INVALIDARG);
}

} // namespace
} // namespace vm
