/*
 * Writes a small three-level sample pyramid into a stream, reads its levels back one at a time and
 * checks that damaged blocks are refused. makePyramid() builds descriptors and payload with known
 * values, writeBlock() serialises them, and readLevel() loads one level from the bytes. The block
 * is a 56-byte header, made of a tag, a version and one 16-byte descriptor per level, followed by
 * the payload, and level offsets count from the start of that payload.
 */
#include "applications/mvs/fusion/sample_pyramid_file.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// Level L has 3 - L positions, positions + 1 pairs and 2 - L lists (at
// least 1); every pair names position 0 or the last one.
SamplePyramid makePyramid()
{
    // Each level is stored as positions of 12 bytes, pairs of 8 and lists of 16, in that order.
    // Level 0 takes 36 + 32 + 32 = 100 bytes, level 1 takes 64 and level 2 takes 44, so the
    // offsets are 0, 100 and 164 and the payload has 208 bytes.
    SamplePyramid p;
    std::vector<std::uint8_t> payload;
    auto append = [&](const void* data, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(data);
        payload.insert(payload.end(), b, b + n);
    };
    for (std::uint32_t level = 0; level < kPyramidLevels; ++level) {
        PyramidLevelDescriptor& d = p.levels[level];
        // Taken before anything of this level is appended, so it is the end of the previous level.
        d.offset = std::uint32_t(payload.size());
        d.positions = 3 - level;
        d.pairs = d.positions + 1;
        d.lists = level < 2 ? 2 - level : 1;
        for (std::uint32_t i = 0; i < d.positions; ++i) {
            const LevelPosition pos{float(level), float(i), 0.5f};
            append(&pos, 12);
        }
        for (std::uint32_t i = 0; i < d.pairs; ++i) {
            // Odd pairs name the last position, the largest index still allowed; level 2 has a
            // single position, so there both choices are 0.
            const ObservationPair pair{i % 2 ? d.positions - 1 : 0u, float(i) + 0.25f};
            append(&pair, 8);
        }
        for (std::uint32_t i = 0; i < d.lists; ++i) {
            // List i starts at pair i and runs to the last pair, so each list ends exactly at the
            // limit the reader has to accept.
            const ImageList list{10 + i, i, i, d.pairs - i};
            append(&list, 16);
        }
    }
    EXPECT_EQ(p.bytes.assign(payload.data(), payload.size()), S_OK);
    return p;
}

// The optional prefix puts other bytes before the block, which shows whether anything is wrongly
// counted from the start of the stream.
std::vector<std::uint8_t> writeBlock(const SamplePyramid& p, std::size_t prefix = 0)
{
    Holder<IStream> stream;
    EXPECT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    const std::vector<std::uint8_t> filler(prefix, 0xEE);
    if (prefix) {
        EXPECT_EQ(writeExactly(stream.get(), filler.data(), std::uint32_t(prefix)), S_OK);
    }
    EXPECT_EQ(writeSamplePyramidBlock(stream.get(), p), S_OK);
    const std::uint64_t size = streamSize(stream.get());
    std::vector<std::uint8_t> bytes(size);
    // Writing leaves the position at the end, so the stream has to be rewound before it is read.
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(readExactly(stream.get(), bytes.data(), std::uint32_t(size)), S_OK);
    return bytes;
}

// The reader takes over one reference to the stream. AddRef supplies it, while the local holder
// keeps its own for the count check afterwards.
HRESULT readLevel(const std::vector<std::uint8_t>& bytes, std::uint32_t level, Holder<ISampleLevel>& out,
                  std::size_t at = 0)
{
    Holder<IStream> stream;
    EXPECT_EQ(createMemoryStream(stream.put(), std::uint32_t(bytes.size())), S_OK);
    EXPECT_EQ(writeExactly(stream.get(), bytes.data(), std::uint32_t(bytes.size())), S_OK);
    EXPECT_EQ(stream->Seek(std::int64_t(at), STREAM_SEEK_SET, nullptr), S_OK);
    stream->AddRef();
    const HRESULT hr = readSampleLevel(out.put(), level, stream.get());
    // The reference handed over is consumed whatever the outcome.
    stream->AddRef();
    // Only the holder's reference may remain, which also shows that a level that was read does not
    // hold on to the stream.
    EXPECT_EQ(stream->Release(), 1u);
    return hr;
}

TEST(SamplePyramidFile, LevelsReadBackAtTheirOffsets)
{
    const SamplePyramid pyramid = makePyramid();
    EXPECT_EQ(pyramid.levels[0].offset, 0u);
    EXPECT_EQ(pyramid.levels[1].offset, 12u * 3 + 8 * 4 + 16 * 2);
    EXPECT_EQ(pyramid.levels[2].offset, pyramid.levels[1].offset + 12u * 2 + 8 * 3 + 16);
    for (std::size_t prefix : {std::size_t(0), std::size_t(37)}) {
        const std::vector<std::uint8_t> bytes = writeBlock(pyramid, prefix);
        EXPECT_EQ(std::memcmp(bytes.data() + prefix, "TBLS", 4), 0);
        // For the unprefixed block this is 56 + 208 = 264 bytes.
        EXPECT_EQ(bytes.size(), prefix + 56 + pyramid.bytes.size());
        for (std::uint32_t level = 0; level < kPyramidLevels; ++level) {
            Holder<ISampleLevel> read;
            ASSERT_EQ(readLevel(bytes, level, read, prefix), S_OK) << level;
            const LevelPosition* positions = nullptr;
            const ObservationPair* pairs = nullptr;
            const ImageList* lists = nullptr;
            std::uint64_t p = 0, q = 0, r = 0;
            ASSERT_EQ(read->getLevelPositions(&positions, &p), S_OK);
            ASSERT_EQ(read->getLevelPairs(&pairs, &q), S_OK);
            ASSERT_EQ(read->getLevelLists(&lists, &r), S_OK);
            EXPECT_EQ(p, 3u - level);
            EXPECT_EQ(q, 4u - level);
            EXPECT_EQ(positions[p - 1].x, float(level));
            EXPECT_EQ(positions[p - 1].y, float(p - 1));
            EXPECT_EQ(pairs[1].pointIndex, p - 1);
            EXPECT_EQ(pairs[1].weight, 1.25f);
            EXPECT_EQ(lists[r - 1].imageKey, 10 + r - 1);
            EXPECT_EQ(read->getLevelLists(nullptr, &r), E_POINTER);
        }
    }
}

// Each case overwrites a single 32-bit word of a valid block. Descriptor L starts at byte 8 + 16 L
// and holds offset, positions, pairs and lists. The count of 0x40000000 positions is chosen with
// care: times 12 bytes it is a multiple of 2^32, so a size computed in 32 bits would wrap to 0 and
// seem to fit. In the list case, list 1 starts at pair 1, and a count of 4 would end at 5 with
// only 4 pairs present.
TEST(SamplePyramidFile, RefusesLevelsThatDoNotFitTheirBlock)
{
    const std::vector<std::uint8_t> good = writeBlock(makePyramid());
    auto putWord = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    const std::size_t level0 = 56;
    struct Case {
        const char* name;
        std::uint32_t level;
        std::size_t at;
        std::uint32_t value;
        HRESULT expected;
    } cases[] = {
        {"position count beyond the stream", 0, 8 + 4, 0x40000000u, E_INVALIDARG},
        {"list count beyond the stream", 2, 8 + 32 + 12, 0x0FFFFFFFu, E_INVALIDARG},
        {"offset beyond the stream", 1, 8 + 16, 0xFFFFFF00u, E_INVALIDARG},
        {"pair naming no position", 0, level0 + 36 + 8, 3, E_INVALIDARG},
        {"list beyond the pairs", 0, level0 + 36 + 32 + 16 + 12, 4, E_INVALIDARG},
        {"wrong version", 0, 4, 3, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        putWord(bytes, c.at, c.value);
        Holder<ISampleLevel> read;
        EXPECT_EQ(readLevel(bytes, c.level, read), c.expected) << c.name;
        // A refused level must leave the output empty, not half filled.
        EXPECT_FALSE(read) << c.name;
    }
    Holder<ISampleLevel> read;
    // Levels run from 0 to 2, so 3 is the first invalid one. A header one byte short is a failed
    // read and gives E_FAIL, unlike complete but inconsistent content.
    EXPECT_EQ(readLevel(good, 3, read), E_INVALIDARG);
    const std::vector<std::uint8_t> shortHeader(good.begin(), good.begin() + 55);
    EXPECT_EQ(readLevel(shortHeader, 0, read), E_FAIL);
    // With both pointers null the missing output is reported, so it takes precedence over the
    // missing stream.
    EXPECT_EQ(readSampleLevel(nullptr, 0, nullptr), E_POINTER);
    EXPECT_EQ(readSampleLevel(read.put(), 0, nullptr), E_INVALIDARG);
}

TEST(SamplePyramidFile, WriterRefusesAPayloadOfAnotherLength)
{
    SamplePyramid pyramid = makePyramid();
    // The descriptors now call for one more list, 224 bytes in all, while the payload still has
    // 208.
    pyramid.levels[2].lists = 2;
    Holder<IStream> stream;
    ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    EXPECT_EQ(writeSamplePyramidBlock(stream.get(), pyramid), E_INVALIDARG);
    EXPECT_EQ(writeSamplePyramidBlock(nullptr, makePyramid()), E_INVALIDARG);
}

} // namespace
} // namespace vm
