/*
 * Checks the helpers beneath UV unwrapping: which triangles count as neighbours, how a chunked
 * array grows, and what a factory leaves in its output. The adjacency cases go through one helper
 * that builds the edge table first and then collects the pairs from it. The array case carries one
 * array through growth, release, reuse and a forced allocation failure, so its steps depend on
 * their order.
 */
#include "applications/texturing/texels/unwrap_shells.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

std::vector<ChartAdjacencyPair> pairsOf(const std::vector<MeshTriangle>& triangles, std::uint32_t vertices)
{
    EdgeAdjacency twins;
    EXPECT_EQ(buildTriangleEdgeTable(twins, vertices, triangles.data(), triangles.size()), S_OK);
    CountedBuffer<ChartAdjacencyPair> pairs;
    EXPECT_EQ(collectAdjacentTrianglePairs(twins, pairs), S_OK);
    return {pairs.data(), pairs.data() + pairs.size()};
}

TEST(UnwrapShells, AdjacencyPairsOneForEachInteriorEdge)
{
    EXPECT_TRUE(pairsOf({{{0, 1, 2}}, {{3, 4, 5}}}, 6).empty());
    // The shared edge runs 1 to 2 in the first triangle and 2 to 1 in the second, yet it yields
    // one pair, not one from each side.
    const auto one = pairsOf({{{0, 1, 2}}, {{2, 1, 3}}}, 4);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].triangle, 0u);
    EXPECT_EQ(one[0].neighbour, 1u);
    // A fan of four triangles around vertex 0, closed: four interior edges.
    const auto fan = pairsOf({{{0, 1, 2}}, {{0, 2, 3}}, {{0, 3, 4}}, {{0, 4, 1}}}, 5);
    EXPECT_EQ(fan.size(), 4u);
    for (const ChartAdjacencyPair& p : fan)
        EXPECT_NE(p.triangle, p.neighbour);
}

TEST(UnwrapShells, ChunksAreAddedWithoutMovingTheOldOnes)
{
    ChunkedU32Array array;
    std::vector<std::uint32_t*> seen;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(addChunk4096x4(array), S_OK);
        seen.push_back(array.chunks[i]);
        // The mark in the last slot must still be there after the next growth.
        array.chunks[i][4095] = static_cast<std::uint32_t>(i);
    }
    ASSERT_EQ(addChunk4096x4(array), S_OK);
    EXPECT_EQ(array.capacity, 4u * 4096u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(array.chunks[i], seen[static_cast<std::size_t>(i)]);
        EXPECT_EQ(array.chunks[i][4095], static_cast<std::uint32_t>(i));
    }
    freeChunkedU32Array(array);
    ASSERT_EQ(addChunk16384x4(array), S_OK);
    EXPECT_EQ(array.capacity, 16384u);
    // A growth that fails must leave the capacity and the chunk count as they were.
    testing::failAllocationAfter(0);
    EXPECT_EQ(addChunk16384x4(array), E_OUTOFMEMORY);
    testing::failAllocationAfter(-1);
    EXPECT_EQ(array.capacity, 16384u);
    EXPECT_EQ(array.chunkCount, 1u);
    freeChunkedU32Array(array);
}

TEST(UnwrapShells, FactoriesHandOutNothingUntilTheUnwrapFillsThem)
{
    Holder<ITexturingViewSet> views;
    EXPECT_EQ(createTexturingViewSet(views.put(), 3, nullptr, nullptr), E_NOTIMPL);
    EXPECT_FALSE(views);
}

} // namespace
} // namespace vm
