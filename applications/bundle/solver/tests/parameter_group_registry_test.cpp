/*
 * Checks how camera parameter blocks are gathered into groups: blocks used by exactly the same
 * cameras share a group, and a camera that uses only some of a group's blocks splits it. Each
 * camera is registered and then split under its own stamp; assignGroupIndices follows once the
 * cameras are in and yields group sizes, indices and offsets. Nodes are numbered in registration
 * order, repeats included, and the node(i) checks depend on that. The remaining tests cover the
 * group bound, table growth, failed allocations and a stable list sort.
 */
#include "applications/bundle/solver/parameter_group_registry.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vm {
namespace {

// The entry takes count before id, the reverse of this helper's parameters, and swapping the two
// would still compile.
ParameterBlockEntry block(std::uint32_t id, std::uint32_t count, std::uint32_t type = 0)
{
    return {kBlockKindPlain, count, id, type};
}

// Registers each camera and splits its groups, as the preparation does.
std::uint32_t registerAndSplit(ParameterGroupRegistry& registry, std::vector<ParameterBlockEntry> entries,
                               std::uint32_t stamp)
{
    // The split takes the value that registerCamera writes here, so registration has to come
    // first.
    std::uint64_t first = 0;
    EXPECT_EQ(registry.registerCamera(entries.data(), static_cast<std::uint32_t>(entries.size()), stamp, &first), S_OK);
    return registry.splitGroupByStamp(static_cast<std::uint32_t>(entries.size()), stamp, first);
}

TEST(ParameterGroupRegistry, SharedIntrinsicsBecomeAGroupOfTheirOwn)
{
    ParameterGroupRegistry registry;
    const std::uint32_t intrinsics = 0x10000000u;
    EXPECT_EQ(registerAndSplit(registry, {block(7, 3, intrinsics), block(1, 6)}, 1), 0u);
    EXPECT_EQ(registerAndSplit(registry, {block(7, 3, intrinsics), block(2, 6)}, 2), 1u); // pose 1 moves out
    GroupLayout layout;
    ASSERT_EQ(registry.assignGroupIndices(layout, 4), S_OK);
    // Camera 2 adds nodes 2 and 3, but node 2 only repeats the intrinsics. That leaves intrinsics,
    // pose 1 and pose 2: 3 + 6 + 6 = 15 parameters.
    ASSERT_EQ(layout.blocks.size(), 3u);
    EXPECT_EQ(layout.parameterCount, 15u);
    EXPECT_EQ(layout.blocks[0].size, 3u);
    EXPECT_EQ(layout.blocks[1].size, 6u);
    EXPECT_EQ(layout.blocks[2].size, 6u);
    EXPECT_EQ(registry.node(0).group, 0);
    EXPECT_EQ(registry.node(1).group, 1);
    EXPECT_EQ(registry.node(3).group, 2);
    EXPECT_EQ(registry.node(2).canonical, &registry.node(0));
    EXPECT_EQ(registry.node(0).offset, 0);
}

// Two cameras naming the all-ones id each keep a block of their own.
TEST(ParameterGroupRegistry, AllOnesIdsAreNeverShared)
{
    ParameterGroupRegistry registry;
    const std::uint32_t focal = kIntrinsicBlockType | kGroupFocal;
    EXPECT_EQ(registerAndSplit(registry, {block(1, 6), block(kUnsharedBlock, 1, focal)}, 1), 0u);
    EXPECT_EQ(registerAndSplit(registry, {block(2, 6), block(kUnsharedBlock, 1, focal)}, 2), 0u);
    // Node 3 is the second camera's focal block. A null canonical shows it was not tied to node 1,
    // which has the same id and type.
    EXPECT_EQ(registry.node(3).canonical, nullptr);
    EXPECT_EQ(registry.findBlock(kUnsharedBlock, focal), -1);
    GroupLayout layout;
    ASSERT_EQ(registry.assignGroupIndices(layout, 4), S_OK);
    ASSERT_EQ(layout.blocks.size(), 2u); // one group per camera: pose and its own focal
    EXPECT_EQ(layout.blocks[0].size, 7u);
    EXPECT_EQ(layout.blocks[1].size, 7u);
}

// Blocks used by exactly the same cameras stay together, in node order, with
// offsets as running sums.
TEST(ParameterGroupRegistry, BlocksOfTheSameCamerasShareAGroup)
{
    ParameterGroupRegistry registry;
    EXPECT_EQ(registerAndSplit(registry, {block(1, 2), block(2, 4), block(3, 1)}, 1), 0u);
    // Only blocks already registered, all of one group used by no other camera.
    EXPECT_EQ(registerAndSplit(registry, {block(3, 1), block(1, 2), block(2, 4)}, 2), 0u);
    // Camera 3 shares only block 2 with the existing group, so blocks 1 and 3 move out, giving 2.
    // New block 4 is not counted.
    EXPECT_EQ(registerAndSplit(registry, {block(2, 4), block(4, 5)}, 3), 2u);
    GroupLayout layout;
    ASSERT_EQ(registry.assignGroupIndices(layout, 8), S_OK);
    ASSERT_EQ(layout.blocks.size(), 3u);
    EXPECT_EQ(layout.blocks[0].size, 3u); // blocks 1 and 3
    EXPECT_EQ(registry.node(0).offset, 0);
    // Block 3 follows block 1 in their group, so its offset is block 1's count, 2; block 2 no
    // longer lies between them.
    EXPECT_EQ(registry.node(2).offset, 2);
    EXPECT_EQ(registry.node(2).leader, &registry.node(0));
    EXPECT_EQ(layout.blocks[1].size, 4u);
    EXPECT_EQ(layout.blocks[2].size, 5u);
}

TEST(ParameterGroupRegistry, AssignRefusesMoreGroupsThanTheBound)
{
    ParameterGroupRegistry registry;
    for (std::uint32_t c = 1; c <= 5; ++c)
        registerAndSplit(registry, {block(c, 2)}, c);
    GroupLayout layout;
    // Five cameras with unrelated blocks make five groups, one over the bound. The layout must
    // stay within the bound even when the call fails.
    EXPECT_EQ(registry.assignGroupIndices(layout, 4), E_INVALIDARG);
    EXPECT_LE(layout.blocks.size(), 4u);
}

TEST(ParameterGroupRegistry, TableRehashesAndKeepsEveryBlock)
{
    ParameterGroupRegistry registry;
    ASSERT_EQ(registry.rehashBlockTable(0), S_OK);
    EXPECT_EQ(registry.bucketCount(), 4u);
    for (std::uint32_t c = 1; c <= 100; ++c)
        registerAndSplit(registry, {block(c, 1, c % 3)}, c);
    // Starting from 4 buckets, the table doubles at 16, 32 and 64 entries; the next doubling would
    // need 128, so 100 entries end at 32.
    EXPECT_EQ(registry.bucketCount(), 32u); // doubled whenever entries reached 4 x buckets
    {
        // The inner scope ends the forced failure before the same rehash is repeated and has to
        // succeed.
        testing::FailAllocations fail(0);
        EXPECT_EQ(registry.rehashBlockTable(7), E_OUTOFMEMORY);
    }
    EXPECT_EQ(registry.bucketCount(), 32u);
    ASSERT_EQ(registry.rehashBlockTable(7), S_OK);
    for (std::uint32_t c = 1; c <= 100; ++c)
        EXPECT_EQ(registry.findBlock(c, c % 3), std::int64_t(c - 1));
    // Block 1 was registered with type 1, so asking for type 2 misses: the key is id and type
    // together.
    EXPECT_EQ(registry.findBlock(1, 2), -1);
}

TEST(ParameterGroupRegistry, GrowthFailuresLeaveTheRegistryUnchanged)
{
    ParameterGroupRegistry registry;
    {
        testing::FailAllocations fail(1);
        EXPECT_EQ(registry.growNodeChunks(), E_OUTOFMEMORY);
    }
    EXPECT_EQ(registry.nodeCapacity(), 0u);
    ASSERT_EQ(registry.growNodeChunks(), S_OK);
    EXPECT_EQ(registry.nodeCapacity(), 1024u);

    GrowableArray<BlockLayoutEntry> groups;
    ASSERT_EQ(resizeGroupArray(groups, 10), S_OK);
    const BlockLayoutEntry* storage = groups.data();
    // Shrinking changes the size only; capacity and storage stay, so pointers into the array
    // remain usable.
    ASSERT_EQ(resizeGroupArray(groups, 3), S_OK);
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups.capacity(), 10u);
    EXPECT_EQ(groups.data(), storage);
    {
        testing::FailAllocations fail(0);
        // 11 is one above the capacity of 10, so this resize has to allocate, and its failure must
        // leave the size at 3.
        EXPECT_EQ(resizeGroupArray(groups, 11), E_OUTOFMEMORY);
    }
    EXPECT_EQ(groups.size(), 3u);
}

TEST(RadixSortList, SortsStablyByTheKey)
{
    // The largest 32-bit key must come last, which a signed comparison would get wrong, and the
    // two equal keys must keep their list order.
    std::vector<NeighbourNode> nodes = {{nullptr, 2048}, {nullptr, 1}, {nullptr, 4294967295u}, {nullptr, 1}};
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k)
        nodes[k].next = &nodes[k + 1];
    std::vector<const NeighbourNode*> sorted;
    for (NeighbourNode* n = radixSortList(&nodes[0]); n; n = n->next)
        sorted.push_back(n);
    EXPECT_EQ(sorted, (std::vector<const NeighbourNode*>{&nodes[1], &nodes[3], &nodes[0], &nodes[2]}));
    EXPECT_EQ(radixSortList(nullptr), nullptr);

    std::mt19937_64 rng(31);
    std::vector<NeighbourNode> many(3000);
    for (std::size_t k = 0; k < many.size(); ++k) {
        many[k] = {k + 1 < many.size() ? &many[k + 1] : nullptr, static_cast<std::uint32_t>(rng() >> (k % 3 * 10))};
        // Node 10, for example, takes the key of node 5, which gives ties between nodes far apart
        // in the list.
        if (k % 5 == 0)
            many[k].block = many[k / 2].block; // repeated keys
    }
    std::vector<const NeighbourNode*> expected;
    for (const NeighbourNode& n : many)
        expected.push_back(&n);
    // Comparing node addresses rather than keys makes the check cover stability too, since equal
    // keys in the wrong order would show.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const NeighbourNode* a, const NeighbourNode* b) { return a->block < b->block; });
    std::vector<const NeighbourNode*> got;
    for (NeighbourNode* n = radixSortList(&many[0]); n; n = n->next)
        got.push_back(n);
    EXPECT_EQ(got, expected);
}

} // namespace
} // namespace vm
