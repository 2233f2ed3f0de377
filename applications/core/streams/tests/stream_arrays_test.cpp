/*
 * Checks how counted arrays and counted wide strings are written to a stream and read back. Each
 * test drives the array or string functions against a RecordingStream, which keeps the bytes along
 * with the size asked in each call, so both the layout and the call pattern can be compared. An
 * array travels as an 8-byte little-endian count followed by its raw elements, moved in calls of
 * at most 65536 elements. The writer leaves the stream's position at the end, so a test sets it to
 * 0 before reading.
 */
#include "applications/core/base/memory.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/tests/test_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace vm {
namespace {

using vm::testing::putLe;
using vm::testing::RecordingStream;

struct Quad {
    std::uint32_t v[4];
};
struct Pair {
    double a, b;
};
struct Triangle {
    std::uint32_t v[3];
};

// The i / 7 term keeps the pattern from repeating every 256 bytes, so a chunk put in the wrong
// place shows up: bytes 0 and 65536 would both be 0 from i * 13 alone, but the second becomes 146
// (65536 / 7 = 9362, modulo 256). A failed ASSERT leaves this helper only, not the test that
// called it.
template <class T>
void fill(CountedBuffer<T>& buffer, std::uint64_t n)
{
    ASSERT_EQ(S_OK, buffer.reallocate(n));
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
    for (std::uint64_t i = 0; i < n * sizeof(T); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 7);
}

TEST(StreamArraysTest, EmptyArrayIsTheCountAlone)
{
    RecordingStream stream;
    CountedBuffer<float> empty;
    ASSERT_EQ(S_OK, writeStreamArray(&stream, empty));
    EXPECT_EQ(std::vector<std::uint8_t>(8, 0), stream.bytes);
    stream.position = 0;
    CountedBuffer<float> back;
    // Three elements are put in first so that the final size of 0 proves the reader dropped them.
    ASSERT_EQ(S_OK, back.reallocate(3));
    ASSERT_EQ(S_OK, readStreamArray(&stream, back));
    EXPECT_EQ(0u, back.size());
}

TEST(StreamArraysTest, ElementsMoveInCallsOfAtMost65536)
{
    RecordingStream stream;
    CountedBuffer<std::uint32_t> values;
    fill(values, 65537);
    ASSERT_EQ(S_OK, writeStreamArray(&stream, values));
    // One call for the count, then 65536 * 4 = 262144 bytes, then the one element left over.
    EXPECT_EQ((std::vector<std::uint32_t>{8, 262144, 4}), stream.writes);
    ASSERT_EQ(8u + 65537u * 4u, stream.bytes.size());
    EXPECT_EQ(0, std::memcmp(stream.bytes.data(), "\x01\x00\x01\x00\x00\x00\x00\x00", 8));

    stream.position = 0;
    CountedBuffer<std::uint32_t> back;
    ASSERT_EQ(S_OK, readStreamArray(&stream, back));
    EXPECT_EQ((std::vector<std::uint32_t>{8, 262144, 4}), stream.reads) << "the same calls as the writer";
    ASSERT_EQ(values.size(), back.size());
    EXPECT_EQ(0, std::memcmp(values.data(), back.data(), 65537 * 4));
}

TEST(StreamArraysTest, EveryShapeRoundTrips)
{
    RecordingStream stream;
    CountedBuffer<std::uint8_t> bytes;
    CountedBuffer<double> doubles;
    CountedBuffer<Triangle> triangles;
    CountedBuffer<Quad> quads;
    CountedBuffer<Pair> pairs;
    GrowableArray<Quad> items;
    fill(bytes, 100001);
    fill(doubles, 70000);
    fill(triangles, 70000);
    fill(quads, 3);
    fill(pairs, 1);
    ASSERT_EQ(S_OK, items.setSize(2));
    items[0] = Quad{{1, 2, 3, 4}};
    items[1] = Quad{{5, 6, 7, 8}};

    // The stream carries no type marks between arrays, so the reads below must follow this same
    // order.
    ASSERT_EQ(S_OK, writeStreamArray(&stream, bytes));
    ASSERT_EQ(S_OK, writeStreamArray(&stream, doubles));
    ASSERT_EQ(S_OK, writeStreamArray(&stream, triangles));
    ASSERT_EQ(S_OK, writeStreamArray(&stream, quads));
    ASSERT_EQ(S_OK, writeStreamArray(&stream, pairs));
    ASSERT_EQ(S_OK, writeStreamArray(&stream, items));

    stream.position = 0;
    CountedBuffer<std::uint8_t> bytesBack;
    CountedBuffer<double> doublesBack;
    CountedBuffer<Triangle> trianglesBack;
    CountedBuffer<Quad> quadsBack;
    CountedBuffer<Pair> pairsBack;
    GrowableArray<Quad> itemsBack;
    ASSERT_EQ(S_OK, readStreamArray(&stream, bytesBack));
    ASSERT_EQ(S_OK, readStreamArray(&stream, doublesBack));
    ASSERT_EQ(S_OK, readStreamArray(&stream, trianglesBack));
    ASSERT_EQ(S_OK, readStreamArray(&stream, quadsBack));
    ASSERT_EQ(S_OK, readStreamArray(&stream, pairsBack));
    ASSERT_EQ(S_OK, readStreamArray(&stream, itemsBack));
    EXPECT_EQ(stream.bytes.size(), stream.position);

    EXPECT_EQ(0, std::memcmp(bytes.data(), bytesBack.data(), bytes.size()));
    EXPECT_EQ(0, std::memcmp(doubles.data(), doublesBack.data(), doubles.size() * 8));
    EXPECT_EQ(0, std::memcmp(triangles.data(), trianglesBack.data(), triangles.size() * 12));
    EXPECT_EQ(0, std::memcmp(quads.data(), quadsBack.data(), 48));
    EXPECT_EQ(0, std::memcmp(pairs.data(), pairsBack.data(), 16));
    ASSERT_EQ(2u, itemsBack.size());
    EXPECT_GE(itemsBack.capacity(), 4u);
    EXPECT_EQ(8u, itemsBack[1].v[3]);
}

TEST(StreamArraysTest, CountsAreCheckedAgainstTheWholeStream)
{
    // streamBytes is the size Stat reports; the data itself is 48 bytes in each case.
    struct Case {
        std::uint64_t count;
        std::size_t streamBytes;
        HRESULT expected;
    };
    // With 16-byte elements, 2^60 of them make 2^64 bytes, which wraps to 0 in 64 bits, so a plain
    // product would pass the size comparison.
    const Case cases[] = {
        {10, 100, E_INVALIDARG},                     // 160 bytes promised in a 100-byte stream
        {10, 200, E_FAIL},                           // fits the stream, but only 40 bytes follow the count
        {std::uint64_t(1) << 60, 200, E_INVALIDARG}, // the byte size overflows
        {~0ull, 200, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        putLe(bytes, c.count, 8);
        // Eight bytes of count plus 40 of filler, enough for two and a half elements.
        bytes.resize(48, 0x5A);
        RecordingStream stream(bytes);
        stream.reportedSize = c.streamBytes;
        CountedBuffer<Quad> buffer;
        EXPECT_EQ(c.expected, readStreamArray(&stream, buffer)) << c.count;
        if (c.expected == E_INVALIDARG) {
            EXPECT_EQ(1u, stream.reads.size()) << "refused before reading or allocating";
        }
        stream.position = 0;
        stream.reads.clear();
        GrowableArray<Quad> items;
        EXPECT_EQ(c.expected, readStreamArray(&stream, items)) << c.count;
    }

    RecordingStream truncated;
    truncated.bytes = {1, 0, 0};
    CountedBuffer<float> buffer;
    EXPECT_EQ(E_FAIL, readStreamArray(&truncated, buffer)) << "a short count";
    RecordingStream failing;
    failing.failReads = makeHresult(0x8007001Eu);
    // The stream's own error must come back unchanged, not turned into E_FAIL.
    EXPECT_EQ(makeHresult(0x8007001Eu), readStreamArray(&failing, buffer));
}

// A stream that cannot tell its size (an inflating stream reports the
// largest positive size) used to make the reader reserve count x size up
// front: a forged count of 2^40 elements asked for 16 TiB before reading
// one of them.
TEST(StreamArraysTest, UnknownSizeStreamsGrowAsElementsArrive)
{
    // Both ways of not knowing the size must behave alike: Stat reporting the largest positive
    // value, and Stat failing.
    for (bool statFails : {false, true}) {
        std::vector<std::uint8_t> bytes;
        putLe(bytes, std::uint64_t(1) << 40, 8);
        bytes.resize(8 + 100 * 16, 1);
        RecordingStream stream(bytes);
        stream.reportedSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        stream.failStat = statFails;
        CountedBuffer<Quad> buffer;
        EXPECT_EQ(E_FAIL, readStreamArray(&stream, buffer)) << "short read, not out of memory";
        // The 100 elements that did arrive are not left in the buffer after the failure.
        EXPECT_EQ(0u, buffer.size());
        ASSERT_EQ(2u, stream.reads.size());
        EXPECT_EQ(65536u * 16u, stream.reads[1]) << "calls keep their usual size";

        stream.position = 0;
        GrowableArray<Quad> items;
        EXPECT_EQ(E_FAIL, readStreamArray(&stream, items));
        // The reservation stays within 64 MiB, which is 4194304 elements of 16 bytes.
        EXPECT_LE(items.capacity() * 16, std::uint64_t(64) << 20);
    }

    // A genuine array beyond the first reservation still arrives whole,
    // with the same calls as the writer made.
    CountedBuffer<std::uint8_t> big;
    // One-byte elements make this 1024 full calls for the 64 MiB, then one of 65536 and one of
    // 4464 bytes, after the count's own.
    const std::uint64_t n = (std::uint64_t(64) << 20) + 70000;
    fill(big, n);
    RecordingStream stream;
    ASSERT_EQ(S_OK, writeStreamArray(&stream, big));
    stream.position = 0;
    stream.reportedSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    CountedBuffer<std::uint8_t> back;
    ASSERT_EQ(S_OK, readStreamArray(&stream, back));
    ASSERT_EQ(n, back.size());
    EXPECT_EQ(0, std::memcmp(big.data(), back.data(), n));
    EXPECT_EQ(stream.writes, stream.reads);
}

TEST(StreamArraysTest, WriteFailuresArePassedOn)
{
    CountedBuffer<double> values;
    fill(values, 10);
    RecordingStream shortCount;
    // The stream takes 7 of the count's 8 bytes and still returns S_OK, so the writer has to
    // compare the written size to notice.
    shortCount.writeLimit = 7;
    EXPECT_EQ(E_FAIL, writeStreamArray(&shortCount, values));
    RecordingStream shortElements;
    // The count fits whole, then only 42 of the 80 element bytes are taken.
    shortElements.writeLimit = 50;
    EXPECT_EQ(E_FAIL, writeStreamArray(&shortElements, values));
    RecordingStream failing;
    failing.failWrites = makeHresult(0x80070070u);
    EXPECT_EQ(makeHresult(0x80070070u), writeStreamArray(&failing, values));
    EXPECT_EQ(E_INVALIDARG, writeStreamArray(nullptr, values));
}

TEST(StreamArraysTest, CountedWideStringPairsWithTheReader)
{
    RecordingStream stream;
    StringHolder empty;
    ASSERT_EQ(S_OK, writeCountedWideString(&stream, empty));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 0}), stream.bytes);

    RecordingStream abc;
    StringHolder text;
    ASSERT_EQ(S_OK, setString(text, u"abc"));
    ASSERT_EQ(S_OK, writeCountedWideString(&abc, text));
    // The count is four bytes wide and counts characters, not bytes: 3, followed by six bytes of
    // UTF-16 with no terminator.
    EXPECT_EQ((std::vector<std::uint8_t>{3, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}), abc.bytes);
    abc.position = 0;
    StringHolder back;
    ASSERT_EQ(S_OK, readCountedWideString(static_cast<IStream*>(&abc), back));
    EXPECT_TRUE(holdersEqual(text, back));

    RecordingStream shortWrite;
    // Room for the 4-byte count and just one of the three characters.
    shortWrite.writeLimit = 6;
    EXPECT_EQ(E_FAIL, writeCountedWideString(&shortWrite, text));
}

} // namespace
} // namespace vm
