/*
 * Writes a small synthetic sample set into its block format, reads it back and checks accessors,
 * list lookup, byte layout and refusals. makeData builds the arrays, writeBlock turns them into
 * bytes, and readBytes puts bytes behind a stream and parses them into a set. The tests do their
 * damage either to the arrays before writing or to the bytes afterwards, which separates
 * inconsistent content from a broken container. makeData gives the same values on every call, so a
 * second call serves as the reference for what was read.
 */
#include "applications/mvs/fusion/sample_set.h"

#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// 300 points on a line, two images: key 10 sees every third point, key 20
// the even ones, and a second list of key 10 sees point 0.
SampleSetData makeData(std::uint32_t points = 300)
{
    SampleSetData d;
    d.min = {-1.0f, -2.0f, -3.0f, 0.0f};
    d.max = {4.0f, 5.0f, 6.0f, 0.0f};
    d.origin = {1.5f, 1.5f, 1.5f, 0.0f};
    d.cellSize = {0.25f, 0.25f, 0.25f, 0.25f};
    d.partIndex = 7;
    EXPECT_EQ(d.points.reallocate(points), S_OK);
    EXPECT_EQ(d.radii.reallocate(points), S_OK);
    // Coordinates follow the index while w cycles through five values (0.5 to 4.5) and the radius
    // through seven (0.125 to 0.875), so a shifted or swapped element shows up in a comparison.
    for (std::uint32_t i = 0; i < points; ++i) {
        d.points.data()[i] = {float(i) * 0.01f, 1.0f, -float(i), 0.5f + float(i % 5)};
        d.radii.data()[i] = 0.125f * float(i % 7 + 1);
    }
    std::vector<ObservationPair> pairs;
    std::vector<ImageList> lists;
    // Each list takes the next stretch of the shared pair array. With 300 points the lists start
    // at 0, 100 and 250 and hold 100, 150 and 1 pairs. The second value of a pair is the point
    // index plus 0.5, so it tells which point it belongs to.
    auto addList = [&](std::uint32_t key, std::uint32_t image, std::uint32_t step, std::uint32_t limit) {
        const auto first = std::uint32_t(pairs.size());
        for (std::uint32_t i = 0; i < limit; i += step)
            pairs.push_back({i, float(i) + 0.5f});
        lists.push_back({key, image, first, std::uint32_t(pairs.size()) - first});
    };
    addList(10, 1, 3, points);
    addList(20, 2, 2, points);
    // Without points the limit is 0, which gives an empty list instead of a pair naming a point
    // that does not exist.
    addList(10, 3, 1, points ? 1 : 0);
    EXPECT_EQ(d.pairs.assign(pairs.data(), pairs.size()), S_OK);
    EXPECT_EQ(d.lists.assign(lists.data(), lists.size()), S_OK);
    return d;
}

std::vector<std::uint8_t> streamBytes(IStream* stream)
{
    const std::uint64_t size = streamSize(stream);
    std::vector<std::uint8_t> bytes(size);
    // Reading goes on from the current position, which a stream that was just written does not
    // have at its start.
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    if (size) {
        EXPECT_EQ(readExactly(stream, bytes.data(), std::uint32_t(size)), S_OK);
    }
    return bytes;
}

std::vector<std::uint8_t> writeBlock(const SampleSetData& data)
{
    Holder<IStream> stream;
    EXPECT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    EXPECT_EQ(writeSampleSetBlock(stream.get(), data), S_OK);
    return streamBytes(stream.get());
}

Holder<IStream> streamOf(const std::vector<std::uint8_t>& bytes)
{
    Holder<IStream> stream;
    EXPECT_EQ(createMemoryStream(stream.put(), std::uint32_t(bytes.size())), S_OK);
    if (!bytes.empty()) {
        EXPECT_EQ(writeExactly(stream.get(), bytes.data(), std::uint32_t(bytes.size())), S_OK);
    }
    // Rewound after filling, since the reader takes the block from the current position.
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    return stream;
}

HRESULT readBytes(const std::vector<std::uint8_t>& bytes, Holder<ISampleSet>& out)
{
    // The local reference to the stream ends with this call, so the set has to work without the
    // caller keeping the stream.
    Holder<IStream> stream = streamOf(bytes);
    return readSampleSet(out.put(), stream.get());
}

TEST(SampleSet, ReadsBackWhatItWritesAndWritesTheSameBytesAgain)
{
    const std::vector<std::uint8_t> bytes = writeBlock(makeData());
    Holder<ISampleSet> set;
    ASSERT_EQ(readBytes(bytes, set), S_OK);
    EXPECT_EQ(set->partIndex(), 7u);

    const SampleSetData expected = makeData();
    const Vector4f* points = nullptr;
    const float* radii = nullptr;
    std::uint64_t n = 0;
    ASSERT_EQ(set->getPointsAndRadii(&points, &radii, &n), S_OK);
    ASSERT_EQ(n, 300u);
    // Bytes are compared, not float values, so even the negative zero in z of point 0 has to
    // survive the round trip.
    EXPECT_EQ(std::memcmp(points, expected.points.data(), n * 16), 0);
    EXPECT_EQ(std::memcmp(radii, expected.radii.data(), n * 4), 0);
    const ObservationPair* pairs = nullptr;
    ASSERT_EQ(set->getPairs(&pairs, &n), S_OK);
    ASSERT_EQ(n, expected.pairs.size());
    EXPECT_EQ(std::memcmp(pairs, expected.pairs.data(), n * 8), 0);

    Vector4f grid[2], bounds[2];
    ASSERT_EQ(set->getGrid(grid, bounds), S_OK);
    // grid holds the origin and then the cell size, bounds the minimum and then the maximum; one
    // component of each is enough to notice a swap.
    EXPECT_EQ(grid[0].x, 1.5f);
    EXPECT_EQ(grid[1].w, 0.25f);
    EXPECT_EQ(bounds[0].y, -2.0f);
    EXPECT_EQ(bounds[1].z, 6.0f);
    EXPECT_EQ(set->getGrid(nullptr, bounds), E_INVALIDARG);

    Holder<IStream> again;
    ASSERT_EQ(createPagedMemoryStream(again.put()), S_OK);
    ASSERT_EQ(set->writeSampleSet(again.get()), S_OK);
    EXPECT_EQ(streamBytes(again.get()), bytes);
}

TEST(SampleSet, ListsAreFoundByKeyTheLaterOfTwoWinning)
{
    Holder<ISampleSet> set;
    ASSERT_EQ(readBytes(writeBlock(makeData()), set), S_OK);
    EXPECT_TRUE(set->hasList(20));
    EXPECT_FALSE(set->hasList(30));
    std::uint32_t count = 0, one = 0;
    // The first list of key 10 has 100 pairs, so an answer of 1 shows that the later entry
    // replaced it.
    ASSERT_EQ(set->getListCount(10, 0, &count, &one), S_OK);
    EXPECT_EQ(count, 1u); // the second list of key 10
    EXPECT_EQ(one, 1u);
    EXPECT_EQ(set->getListCount(30, 0, &count, &one), E_INVALIDARG);

    std::vector<Vector4f> points(150);
    std::vector<float> weights(150);
    SampleListHeader header{};
    ASSERT_EQ(set->getList(20, 0, 150, 1, points.data(), weights.data(), &header), S_OK);
    EXPECT_EQ(header.pairCount, 150u);
    EXPECT_EQ(header.min.x, -1.0f);
    EXPECT_EQ(header.max.x, 4.0f);
    EXPECT_EQ(header.zero[0] | header.zero[1] | header.zero[2], 0u);
    // Key 20 holds the even points, so slot k stands for point 2k: slot 3 has x = 6 * 0.01 and
    // weight 6 + 0.5.
    EXPECT_EQ(points[3].x, 0.06f); // point 6
    EXPECT_EQ(weights[3], 6.5f);
    // A size of 149 is one less than the list needs and is refused, not answered with a shortened
    // list. An unknown key is refused even when no entries are asked for.
    EXPECT_EQ(set->getList(20, 0, 149, 1, points.data(), weights.data(), &header), E_INVALIDARG);
    EXPECT_EQ(set->getList(20, 0, 150, 0, points.data(), weights.data(), &header), E_INVALIDARG);
    EXPECT_EQ(set->getList(30, 0, 0, 1, points.data(), weights.data(), &header), E_INVALIDARG);
    EXPECT_EQ(set->getList(20, 0, 150, 1, nullptr, weights.data(), &header), E_POINTER);

    Holder<ISampleKind> kind;
    ASSERT_EQ(set.queryTo(kind), S_OK);
    // Both interfaces must lead to the same IUnknown, which makes them two faces of one object.
    EXPECT_EQ(static_cast<IUnknown*>(kind.get()), static_cast<IUnknown*>(set.get()));
}

TEST(SampleSet, BlockLayoutKeepsCountsAsTheWidthsMakeThem)
{
    const std::vector<std::uint8_t> bytes = writeBlock(makeData());
    ASSERT_GT(bytes.size(), 80u);
    EXPECT_EQ(std::memcmp(bytes.data(), "TBSS", 4), 0);
    // The three words after the four letters lie at offsets 4, 8 and 12; the middle one carries
    // the part index set in makeData.
    std::uint32_t words[4];
    std::memcpy(words, bytes.data() + 4, 12);
    EXPECT_EQ(words[0], 2u);
    EXPECT_EQ(words[1], 7u);
    EXPECT_EQ(words[2], 0u);

    // The body read back without undoing any byte planes.
    Holder<IStream> stream = streamOf(bytes);
    ASSERT_EQ(stream->Seek(80, STREAM_SEEK_SET, nullptr), S_OK);
    Holder<IInflateStream> body;
    ASSERT_EQ(openInflateStream(stream.get(), nullptr, body.put()), S_OK);
    // Covers the points with their count, the radii with theirs and the count of the pairs, 6024
    // bytes in all. The rest of the body stays unread.
    std::vector<std::uint8_t> raw(8 + 300 * 16 + 8 + 300 * 4 + 8);
    ASSERT_EQ(readExactly(body.get(), raw.data(), std::uint32_t(raw.size())), S_OK);
    const std::uint8_t points[8] = {0x2C, 0x01, 0, 0, 0, 0, 0, 0}; // 300 as it is
    EXPECT_EQ(std::memcmp(raw.data(), points, 8), 0);
    // The radii count is two 4-byte elements in byte-plane order.
    const std::uint8_t radii[8] = {0x2C, 0, 0x01, 0, 0, 0, 0, 0};
    // In plain order the count is 2C 01 00 00 followed by four zeros. Plane order takes the first
    // byte of both elements, then the second of both, which moves 01 from index 1 to index 2.
    EXPECT_EQ(std::memcmp(raw.data() + 8 + 4800, radii, 8), 0);
    // The pairs count is one 8-byte element: 100 + 150 + 1.
    const std::uint8_t pairs[8] = {251, 0, 0, 0, 0, 0, 0, 0};
    // With a single element, plane order leaves the bytes where they were.
    EXPECT_EQ(std::memcmp(raw.data() + 8 + 4800 + 8 + 1200, pairs, 8), 0);
}

TEST(SampleSet, EmptySetWritesEmptyArraysAndReadsBackEmpty)
{
    SampleSetData empty;
    empty.min = {-1, -1, -1, -1};
    empty.max = {1, 1, 1, 1};
    Holder<ISampleSet> set;
    ASSERT_EQ(readBytes(writeBlock(empty), set), S_OK);
    EXPECT_EQ(set->partIndex(), kNoPartIndex);
    const Vector4f* points = nullptr;
    // Starts at 1 so that the 0 expected below must have been stored by the call.
    std::uint64_t n = 1;
    ASSERT_EQ(set->getPoints(&points, &n), S_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(set->hasList(0));
    Vector4f p;
    float w;
    SampleListHeader h;
    EXPECT_EQ(set->getList(0, 0, 0, 1, &p, &w, &h), E_INVALIDARG);
    Vector4f grid[2], bounds[2];
    ASSERT_EQ(set->getGrid(grid, bounds), S_OK);
    EXPECT_EQ(bounds[0].x, -1.0f);
    EXPECT_EQ(bounds[1].w, 1.0f);
}

TEST(SampleSet, RefusesArraysThatDoNotFitTogether)
{
    // Each case breaks one rule: 299 radii for 300 points, a pair naming point 300 when the last
    // is 299, a one-pair list starting at 251 of 251 pairs, and a list whose count goes far beyond
    // the pair array.
    struct Case {
        const char* name;
        void (*damage)(SampleSetData&);
    } cases[] = {
        {"radii count", [](SampleSetData& d) { (void)d.radii.reallocate(299); }},
        {"pair point index", [](SampleSetData& d) { d.pairs.data()[5].pointIndex = 300; }},
        {"list beyond pairs", [](SampleSetData& d) { d.lists.data()[2].firstPair = std::uint32_t(d.pairs.size()); }},
        {"list count wraps", [](SampleSetData& d) { d.lists.data()[0].pairCount = 0xFFFFFFFFu; }},
    };
    for (const Case& c : cases) {
        // writeBlock expects success, so the writer takes the damaged arrays as they are and the
        // refusal has to come from the reader.
        SampleSetData data = makeData();
        c.damage(data);
        Holder<ISampleSet> set;
        EXPECT_EQ(readBytes(writeBlock(data), set), E_INVALIDARG) << c.name;
        EXPECT_FALSE(set) << c.name;
        // The same damage also goes in directly, without a block in between, because both ways of
        // making a set must apply the rules.
        SampleSetData again = makeData();
        c.damage(again);
        EXPECT_EQ(createSampleSetFromData(set.put(), std::move(again)), E_INVALIDARG) << c.name;
    }
}

TEST(SampleSet, RefusesWrongHeadersAndShortInput)
{
    const std::vector<std::uint8_t> good = writeBlock(makeData());
    Holder<ISampleSet> set;
    std::vector<std::uint8_t> bytes = good;
    bytes[3] = 'X';
    EXPECT_EQ(readBytes(bytes, set), E_INVALIDARG);
    bytes = good;
    bytes[4] = 3;
    EXPECT_EQ(readBytes(bytes, set), E_INVALIDARG);
    // One byte short of the 80-byte header. Missing input answers E_FAIL, while a complete header
    // with wrong content answers E_INVALIDARG.
    bytes.assign(good.begin(), good.begin() + 79);
    EXPECT_EQ(readBytes(bytes, set), E_FAIL);
    bytes.assign(good.begin(), good.begin() + good.size() / 2);
    // Only a failure is asked for, since the code depends on where the cut meets the compressed
    // data.
    EXPECT_TRUE(FAILED(readBytes(bytes, set)));
    bytes = good;
    bytes[12] = 0x55; // the reserved word is not read
    EXPECT_EQ(readBytes(bytes, set), S_OK);
    // The temporary stream lives until the end of the full expression, so the raw pointer stays
    // valid during the call.
    EXPECT_EQ(readSampleSet(nullptr, streamOf(good).get()), E_POINTER);
    EXPECT_EQ(writeSampleSetBlock(nullptr, makeData()), E_INVALIDARG);
}

} // namespace
} // namespace vm
