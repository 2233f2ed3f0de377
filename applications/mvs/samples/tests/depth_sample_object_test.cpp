/*
 * Checks building, storing and loading of depth sample objects, and how they answer lookups by key
 * and region queries. Results supplies the data objects, bytesOf and load go from an object to its
 * stored block and back, and inflated opens the compressed body so that its layout can be followed
 * by hand. For the refusal tests, craftedContents makes a tiny valid object, one change damages
 * it, and the block written from it must fail to load. The last test compares region bounds in an
 * unrotated and a rotated frame.
 */
#include "applications/mvs/samples/depth_sample_object.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/mvs/samples/depth_sample_contents.h"
#include "applications/mvs/samples/testing/synthetic_results.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <vector>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// held owns the depth results and raw lists the same pointers in the same order for calls that
// take an array. raw is valid only while held lives, so both must be filled together.
struct Results {
    std::vector<Holder<IDepthResult>> held;
    std::vector<IDepthResult*> raw;

    explicit Results(std::uint32_t n)
    {
        for (std::uint32_t i = 0; i < n; ++i) {
            // 256 x 128 gives 4 x 2 pieces. Result i gets key 100 + i, so with three results key
            // 102 belongs to index 2. Centre, near depth and sample count also vary with i, so
            // swapped results can be told apart.
            testing::SyntheticView v =
                testing::uniformView(256, 128, {double(i), 0.5 * i, -3.0}, 1.0f + 0.1f * i, 4.0f, 50000 + i, 100 + i);
            // One piece without samples puts the empty case into each built object.
            v.pieces[3].count = 0;
            Holder<IDepthResult> r;
            EXPECT_EQ(S_OK, testing::makeDepthResult(v, r.put()));
            raw.push_back(r.get());
            held.push_back(std::move(r));
        }
    }
};

// The buffer is sized from the stream's own length, and the seek is needed because writing leaves
// the position at the end.
Bytes bytesOf(IDepthSampleSource* object)
{
    Holder<IStream> stream;
    EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    EXPECT_EQ(S_OK, object->writeDepthSamples(stream.get()));
    STATSTG st{};
    stream->Stat(&st, 0);
    Bytes bytes(st.cbSize);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    std::uint32_t got = 0;
    stream->Read(bytes.data(), std::uint32_t(bytes.size()), &got);
    return bytes;
}

// count is separate from results so that a test can announce a number of data objects other than
// the one stored.
HRESULT load(const Bytes& bytes, const Results& results, std::uint32_t count, Holder<IDepthSampleSource>& out)
{
    Holder<IStream> stream = testing::pagedStreamOver(bytes.data(), bytes.size());
    return loadDepthSampleObject(out.put(), results.raw.data(), count, stream.get());
}

// The compressed body starts after an 80 byte header. The block must have at least 80 bytes, or
// the unsigned subtraction below wraps; the caller asserts this first.
Bytes inflated(const Bytes& block)
{
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(block.data() + 80);
    z.avail_in = uInt(block.size() - 80);
    // Room for 16 MiB. Z_FINISH inflates in a single call, so a larger body would not reach
    // Z_STREAM_END and the expectation would fail.
    Bytes out(1 << 24);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(Z_STREAM_END, inflate(&z, Z_FINISH));
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Reads eight bytes, lowest first, whatever the byte order of the machine: 03 01 followed by zeros
// gives 0x103 = 259.
std::uint64_t le64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

TEST(DepthSampleObject, StoredFormRoundTripsWithPerWritePlaneOrder)
{
    Results results(3);
    Holder<IDepthSampleSource> built;
    ASSERT_EQ(S_OK, buildDepthSampleObject(built.put(), results.raw.data(), 3, nullptr, nullptr));
    const Bytes block = bytesOf(built.get());
    ASSERT_GE(block.size(), 80u);
    EXPECT_EQ(0, std::memcmp(block.data(), "TBDS", 4));
    EXPECT_EQ(2u, block[4]);
    EXPECT_EQ(3u, block[8]);

    // The body: raw counts for cameras, nodes, leaves and blocks, the
    // piece-id count as two plane-ordered halves, then the key table.
    const Bytes body = inflated(block);
    std::size_t at = 0;
    // Record sizes in bytes of the four parts, in stored order. Each part is an 8 byte count
    // followed by its records, so two nodes, for example, take 8 + 2 * 16 = 40 bytes.
    const std::uint32_t sizes[4] = {112, 16, 80, 12};
    const std::uint32_t counts[4] = {built->getCameraCount(), built->getNodeCount(), built->getLeafCount(),
                                     built->getBlockCount()};
    for (int part = 0; part < 4; ++part) {
        ASSERT_EQ(counts[part], le64(body.data() + at)) << part;
        at += 8 + std::size_t(counts[part]) * sizes[part];
    }
    // The stored piece-id count must equal the sum over the blocks, as no two blocks share a range
    // of ids.
    std::uint64_t pieces = 0;
    for (std::uint32_t b = 0; b < built->getBlockCount(); ++b)
        pieces += built->getBlock(b)->pieceCount;
    std::uint8_t planes[8];
    // Byte i of the low half goes to place 2i and byte i of the high half to 2i + 1. A count of
    // 300, 0x12C, is therefore stored as 2C 00 01 00 00 00 00 00.
    for (int i = 0; i < 8; ++i)
        planes[(i % 4) * 2 + i / 4] = std::uint8_t(pieces >> (8 * i));
    EXPECT_EQ(0, std::memcmp(planes, body.data() + at, 8));
    at += 8 + pieces * 4;
    ASSERT_EQ(3u, le64(body.data() + at));
    // Three key records of 8 bytes end the body exactly, so nothing may follow the key table.
    EXPECT_EQ(at + 8 + 3 * 8, body.size());

    Holder<IDepthSampleSource> loaded;
    ASSERT_EQ(S_OK, load(block, results, 3, loaded));
    EXPECT_EQ(built->getRoot(), loaded->getRoot());
    ASSERT_EQ(built->getLeafCount(), loaded->getLeafCount());
    // memcmp compares the raw bytes, so floats must match bit for bit.
    for (std::uint32_t i = 0; i < built->getLeafCount(); ++i)
        EXPECT_EQ(0, std::memcmp(built->getLeaf(i), loaded->getLeaf(i), sizeof(DepthSampleLeaf)));
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(0, std::memcmp(built->getCamera(i), loaded->getCamera(i), sizeof(DepthSampleCamera)));
    EXPECT_EQ(0, std::memcmp(built->getOrigin(), loaded->getOrigin(), 24));
    // Writing the loaded object again must give the identical block, header and compressed body
    // included.
    EXPECT_EQ(block, bytesOf(loaded.get()));
    EXPECT_EQ(2u, loaded->getCameraOfKey(102));
    Holder<IDepthResult> object;
    ASSERT_EQ(S_OK, loaded->getDataObject(101, object.put()));
    EXPECT_EQ(results.raw[1], object.get());

    // Another data-object count is refused; so is every cut of the block.
    EXPECT_EQ(E_INVALIDARG, load(block, results, 2, loaded));
    // Tries lengths 0, 7, 14 and so on, which cut through the header as well as the body. The
    // error code may differ with the place of the cut, so only failure and a null result are
    // required.
    for (std::size_t n = 0; n < block.size(); n += 7) {
        const Bytes cut(block.begin(), block.begin() + std::ptrdiff_t(n));
        EXPECT_TRUE(FAILED(load(cut, results, 3, loaded))) << n;
        EXPECT_EQ(nullptr, loaded.get());
    }
}

TEST(DepthSampleObject, MissingKeysAnswerCameraZeroAndNoDataObject)
{
    Results results(2);
    Holder<IDepthSampleSource> object;
    ASSERT_EQ(S_OK, buildDepthSampleObject(object.put(), results.raw.data(), 2, nullptr, nullptr));
    // Zero is also the index of a real camera, so this answer alone does not tell a caller that
    // the key is absent; getDataObject does report it.
    EXPECT_EQ(0u, object->getCameraOfKey(999));
    EXPECT_EQ(1u, object->getCameraOfKey(101));
    Holder<IDepthResult> result;
    EXPECT_EQ(E_INVALIDARG, object->getDataObject(999, result.put()));
    EXPECT_EQ(E_POINTER, object->getDataObject(100, nullptr));
    // Without a rotation argument the frame is the identity.
    const float* r = object->getRotation();
    EXPECT_EQ(1.0f, r[0]);
    EXPECT_EQ(0.0f, r[1]);
    EXPECT_EQ(1.0f, r[8]);
}

// A hand-made object: two data objects of 2 x 2 pieces, one node over two
// leaves, three blocks.
DepthSampleContents craftedContents(const Results& results)
{
    DepthSampleContents c;
    c.cameras.reallocate(2);
    std::memset(c.cameras.data(), 0, 2 * sizeof(DepthSampleCamera));
    // A negative child stands for a leaf, with index -child - 1: -1 is leaf 0 and -2 is leaf 1.
    // Children from 0 up are nodes, and the root follows the same rule.
    c.nodes.push(DepthSampleNode{0, 1.0f, -1, -2});
    DepthSampleLeaf leaf{};
    leaf.firstBlock = 0;
    leaf.blockCount = 2;
    c.leaves.push(leaf);
    leaf.firstBlock = 2;
    leaf.blockCount = 1;
    c.leaves.push(leaf);
    // Key, first piece and piece count. The ranges follow one another without gaps, 0 to 1, then
    // 2, then 3, and use up the four piece ids below. Leaf 0 covers the first two blocks and leaf
    // 1 the third.
    c.blocks.push(DepthSampleBlock{100, 0, 2});
    c.blocks.push(DepthSampleBlock{101, 2, 1});
    c.blocks.push(DepthSampleBlock{100, 3, 1});
    for (std::uint32_t id : {0u, 3u, 1u, 2u})
        c.pieceIds.push(id);
    c.keyToCamera.insert(100, 0u);
    c.keyToCamera.insert(101, 1u);
    c.root = 0;
    c.dataObjects.reset(2);
    c.dataObjects.set(0, results.raw[0]);
    c.dataObjects.set(1, results.raw[1]);
    return c;
}

// Creating and writing must succeed even for damaged contents, so that the refusal under test
// comes from loading.
Bytes craftedBlock(const Results& results, const std::function<void(DepthSampleContents&)>& change)
{
    DepthSampleContents c = craftedContents(results);
    change(c);
    Holder<IDepthSampleSource> object;
    EXPECT_EQ(S_OK, createDepthSampleObject(object.put(), c));
    return bytesOf(object.get());
}

TEST(DepthSampleObject, StoredIndicesOutOfRangeAreRefused)
{
    testing::SyntheticView v = testing::uniformView(128, 128, {0, 0, 0}, 1.0f, 2.0f, 5, 100);
    // Filled by hand, since the constructor would make 4 x 2 pieces. These views have 2 x 2, so
    // the valid piece ids are 0 to 3 and the damaged id 4 is the first one out of range.
    Results results(0);
    for (std::int32_t key : {100, 101}) {
        v.key = key;
        Holder<IDepthResult> r;
        ASSERT_EQ(S_OK, testing::makeDepthResult(v, r.put()));
        results.raw.push_back(r.get());
        results.held.push_back(std::move(r));
    }
    Holder<IDepthSampleSource> loaded;
    // The unchanged contents must load, or the refusals below would prove nothing about the
    // damage.
    ASSERT_EQ(S_OK, load(craftedBlock(results, [](DepthSampleContents&) {}), results, 2, loaded));
    EXPECT_EQ(4u, loaded->getPieceId(1) + loaded->getPieceId(0) + 1);

    // Many cases are just past a limit: block 2 with two pieces ends at 3 + 2 = 5 of 4 ids, and
    // leaf 1 with two blocks at 2 + 2 = 4 of 3. The first piece 0xFFFFFFFF plus a count of 1 wraps
    // to 0 in 32 bits, so a check on that sum alone would accept it.
    const std::vector<std::function<void(DepthSampleContents&)>> damage = {
        [](DepthSampleContents& c) { c.root = 1; },                      // no node 1
        [](DepthSampleContents& c) { c.root = -3; },                     // no leaf 2
        [](DepthSampleContents& c) { c.nodes[0].second = -5; },
        [](DepthSampleContents& c) { c.nodes[0].first = 0; },            // a node under itself
        [](DepthSampleContents& c) { c.nodes[0].axis = 3; },
        [](DepthSampleContents& c) { c.leaves[1].blockCount = 0; },
        [](DepthSampleContents& c) { c.leaves[1].blockCount = 2; },      // past the blocks
        [](DepthSampleContents& c) { c.blocks[2].pieceCount = 2; },      // past the piece ids
        [](DepthSampleContents& c) { c.blocks[1].firstPiece = 0xFFFFFFFFu; },
        [](DepthSampleContents& c) { c.pieceIds[3] = 4; },               // 2 x 2 pieces
        [](DepthSampleContents& c) { c.blocks[0].key = 7; },             // no camera for the key
        [](DepthSampleContents& c) { c.keyToCamera.find(101)->value = 2; },
        [](DepthSampleContents& c) { c.keyToCamera.insert(102, 0u); },   // more keys than cameras
        [](DepthSampleContents& c) { c.cameras.reallocate(1); },
        [](DepthSampleContents& c) { c.nodes[0].second = -1; },          // one leaf under two parents
        [](DepthSampleContents& c) { c.blocks[1].firstPiece = 0; },      // ranges shared between blocks
        [](DepthSampleContents& c) { c.blocks[2].firstPiece = 2; },      // ranges out of order
    };
    // Each pass starts from fresh contents, so the damages do not add up; the index in the message
    // tells which one was accepted.
    for (std::size_t i = 0; i < damage.size(); ++i) {
        EXPECT_EQ(E_INVALIDARG, load(craftedBlock(results, damage[i]), results, 2, loaded)) << i;
        EXPECT_EQ(nullptr, loaded.get());
    }
}

TEST(DepthSampleObject, RegionBoundsInTheObjectFrame)
{
    Results results(2);
    ReconstructionRegionBox region{};
    region.centre[0] = 10.0;
    region.centre[1] = 20.0;
    region.centre[2] = 30.0;
    region.axes[0] = 1.0f;
    region.axes[4] = 1.0f;
    region.axes[8] = 1.0f;
    region.halfExtents[0] = 1.0f;
    region.halfExtents[1] = 2.0f;
    region.halfExtents[2] = 3.0f;
    RegionInFrame out{};

    Holder<IDepthSampleSource> plain;
    ASSERT_EQ(S_OK, buildDepthSampleObject(plain.put(), results.raw.data(), 2, nullptr, nullptr));
    const double* o = plain->getOrigin();
    ASSERT_EQ(S_OK, plain->regionBoundsInFrame(&region, &out));
    // The origin is subtracted in double before narrowing to float, and the half extent is then
    // taken off or added.
    EXPECT_FLOAT_EQ(float(10.0 - o[0]) - 1.0f, out.min.x);
    EXPECT_FLOAT_EQ(float(30.0 - o[2]) + 3.0f, out.max.z);
    EXPECT_EQ(1.0f, out.min.w);
    EXPECT_EQ(float(20.0 - o[1]), out.centre.y);
    EXPECT_EQ(2.0f, out.halfExtents.y);

    // A frame turned a quarter about z: x becomes y.
    const float quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    // The expected values still use the origin of the unrotated object, so the rotation must not
    // change the origin.
    Holder<IDepthSampleSource> turned;
    ASSERT_EQ(S_OK, buildDepthSampleObject(turned.put(), results.raw.data(), 2, quarter, nullptr));
    ASSERT_EQ(S_OK, turned->regionBoundsInFrame(&region, &out));
    // The matrix takes (x, y) to (-y, x). The new x range is thus centred on minus the old y, and
    // its half extent is the 2 that belonged to y.
    EXPECT_FLOAT_EQ(-float(20.0 - o[1]) - 2.0f, out.min.x);
    EXPECT_FLOAT_EQ(float(10.0 - o[0]) + 1.0f, out.max.y);
    // The box's first axis (1, 0, 0) turns into (0, 1, 0), while rotation holds the frame's
    // matrix, whose first row is (0, -1, 0).
    EXPECT_EQ(1.0f, out.axes[0].y);
    EXPECT_EQ(-1.0f, out.rotation[0].y);
    EXPECT_EQ(E_INVALIDARG, turned->regionBoundsInFrame(nullptr, &out));
    EXPECT_EQ(E_POINTER, turned->regionBoundsInFrame(&region, nullptr));
}

} // namespace
} // namespace vm
