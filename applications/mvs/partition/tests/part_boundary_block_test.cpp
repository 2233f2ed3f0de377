/*
 * Checks the byte layout a part boundary block is written in, that reading restores its records,
 * and that damaged or cut-off bytes are refused. Bytes go from createPartBoundaryBlock through
 * writePartBoundaryBlock into a memory stream, and a copy, whole or altered, goes back through
 * readPartBoundaryBlock. The reader takes over the stream reference it is given, so a caller must
 * have one to hand over.
 */
#include "applications/mvs/partition/part_boundary_block.h"

#include "applications/mvs/partition/testing/part_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

std::vector<std::uint8_t> written(IPartBoundaryBlock* block)
{
    Holder<IStream> stream;
    EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    EXPECT_EQ(S_OK, block->writePartBoundaryBlock(stream.get()));
    return testing::streamBytes(stream.get());
}

// detach gives up the local reference because the reader releases the stream itself; with
// stream.get() the same reference would be released twice.
HRESULT readBack(const std::vector<std::uint8_t>& bytes, Holder<IPartBoundaryBlock>& out)
{
    Holder<IStream> stream = testing::streamOver(bytes);
    return readPartBoundaryBlock(out.put(), stream.detach());
}

TEST(PartBoundaryBlock, RoundTripsWithKeysAtOffsetFortyAndTheReservedWordZero)
{
    const SeamTetrahedronRecord seams[2] = {{1, 2, 3, 7}, {4, 5, 6, 0xFFFFFFFFu}};
    BoundaryTriangleRecord triangle{};
    for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
            triangle.position[v][c] = float(3 * v + c);
    // A nonzero value goes in, so the zero found below shows that the field is cleared on its way
    // to the stream.
    triangle.reserved = 0xDEADBEEFu;
    triangle.keys[0] = 5;
    triangle.keys[1] = 0x123456789ull;
    triangle.keys[2] = 9;
    Holder<IPartBoundaryBlock> block;
    ASSERT_EQ(S_OK, createPartBoundaryBlock(block.put(), seams, 2, &triangle, 1));
    const std::vector<std::uint8_t> bytes = written(block.get());
    // An 8-byte header, a count and two 16-byte seams, then a count and one 64-byte triangle: 120
    // bytes.
    ASSERT_EQ(bytes.size(), 8u + 8 + 32 + 8 + 64);
    EXPECT_EQ(0, std::memcmp(bytes.data(), "TBCB", 4));
    std::uint32_t reserved = 1;
    std::uint64_t key = 0;
    // The triangle starts at 8 + 8 + 32 + 8 = 56. Its nine floats take 36 bytes, so the reserved
    // word sits at 36 and the 8-byte keys begin at 40.
    std::memcpy(&reserved, bytes.data() + 56 + 36, 4);
    std::memcpy(&key, bytes.data() + 56 + 40 + 8, 8);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(key, 0x123456789ull);

    Holder<IPartBoundaryBlock> back;
    ASSERT_EQ(S_OK, readBack(bytes, back));
    std::uint64_t n = 0;
    const SeamTetrahedronRecord* s = nullptr;
    const BoundaryTriangleRecord* t = nullptr;
    ASSERT_EQ(S_OK, back->getSeamTetrahedra(&n, &s));
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(s[1].label, 0xFFFFFFFFu);
    ASSERT_EQ(S_OK, back->getBoundaryTriangles(&n, &t));
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(t[0].position[2][1], 7.0f);
    EXPECT_EQ(t[0].keys[2], 9u);
    EXPECT_EQ(back->getBoundaryTriangles(nullptr, &t), E_POINTER);
    EXPECT_EQ(back->writePartBoundaryBlock(nullptr), E_INVALIDARG);

    // A part without triangles: header, seams and an empty triangle array.
    ASSERT_EQ(S_OK, createPartBoundaryBlock(block.put(), seams, 1, nullptr, 0));
    EXPECT_EQ(written(block.get()).size(), 8u + 8 + 16 + 8);
}

TEST(PartBoundaryBlock, DamagedBlocksAreRefusedAndTheStreamIsConsumed)
{
    Holder<IPartBoundaryBlock> block;
    const SeamTetrahedronRecord seam{1, 2, 3, 4};
    ASSERT_EQ(S_OK, createPartBoundaryBlock(block.put(), &seam, 1, nullptr, 0));
    const std::vector<std::uint8_t> good = written(block.get());

    std::vector<std::uint8_t> bad = good;
    const std::uint64_t huge = 1ull << 40;
    std::memcpy(bad.data() + 8 + 8 + 16, &huge, 8); // triangle count beyond the stream
    Holder<IPartBoundaryBlock> back;
    EXPECT_EQ(readBack(bad, back), E_INVALIDARG);
    bad = good;
    bad[4] = 2;
    EXPECT_EQ(readBack(bad, back), E_INVALIDARG);
    bad = good;
    bad[1] = 'X';
    EXPECT_EQ(readBack(bad, back), E_INVALIDARG);
    // Each shorter prefix of the 40 good bytes, the empty one included, must fail; either code
    // will do.
    for (std::size_t n = 0; n < good.size(); ++n) {
        const HRESULT hr = readBack(std::vector<std::uint8_t>(good.begin(), good.begin() + n), back);
        EXPECT_TRUE(hr == E_FAIL || hr == E_INVALIDARG) << n;
    }
    EXPECT_EQ(readPartBoundaryBlock(back.put(), nullptr), E_INVALIDARG);

    Holder<IStream> stream = testing::streamOver(good);
    // The second reference keeps the stream alive past the read. The count is 2 before the call
    // and must be 1 after it, so the next AddRef returns 2.
    stream->AddRef();
    ASSERT_EQ(S_OK, readPartBoundaryBlock(back.put(), stream.get()));
    EXPECT_EQ(stream->AddRef(), 2u);
    stream->Release();
}

} // namespace
} // namespace vm
