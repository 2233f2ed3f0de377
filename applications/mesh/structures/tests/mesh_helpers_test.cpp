/*
 * Exercises the small containers and vertex-fan helpers behind the mesh code: an ordered key set,
 * chunked record storage, a pair-to-identifier map, a union-find with groups, fan normals and a
 * checked array copy. The tests share no state, and each builds its structure from empty. Several
 * steps inside a test depend on the ones before, since they check sizes, addresses or identifiers
 * left by earlier calls. Expected values come from standard containers, std::acos or small cases
 * worked out by hand.
 */
#include "applications/mesh/structures/mesh_helpers.h"

#include "applications/mesh/structures/chunked_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace vm {
namespace {

TEST(OrderedKeySetTest, InsertsOnceAndStaysBalanced)
{
    OrderedKeySet set;
    std::uint32_t root = kNoNode;
    // With 65536 keys log2 is 16, so the height bound below is 1.45 * 16 + 2, cut to 25; a chain
    // of ascending keys would be 65536 high.
    const std::uint64_t n = 1 << 16;
    // Ascending keys are the worst case of an unbalanced tree.
    for (std::uint64_t k = 0; k < n; ++k)
        ASSERT_EQ(0, set.insert(root, 3 * k));
    EXPECT_EQ(n, set.size());
    EXPECT_LE(set.height(root), std::uint32_t(1.45 * std::log2(double(n)) + 2));
    // The key 300 is 3 * 100 and so already present: insert answers 1 and the size stays. The key
    // 4 further down is no multiple of 3 and was never added.
    EXPECT_EQ(1, set.insert(root, 300));
    EXPECT_EQ(n, set.size());
    EXPECT_TRUE(set.contains(root, 3 * (n - 1)));
    EXPECT_FALSE(set.contains(root, 4));

    std::mt19937_64 random(5);
    std::set<std::uint64_t> reference;
    OrderedKeySet mixed;
    std::uint32_t mixedRoot = kNoNode;
    for (int i = 0; i < 5000; ++i) {
        // 5000 draws from 3000 possible keys must repeat at least 2000 times, so both answers of
        // insert are compared with the reference.
        const std::uint64_t key = random() % 3000;
        EXPECT_EQ(reference.insert(key).second ? 0 : 1, mixed.insert(mixedRoot, key));
    }
    std::vector<std::uint64_t> keys;
    mixed.collect(mixedRoot, keys);
    // std::set iterates in ascending order, so this also checks that collect returns the keys
    // sorted.
    EXPECT_EQ(std::vector<std::uint64_t>(reference.begin(), reference.end()), keys);
}

TEST(OrderedKeySetTest, FloorFindsTheLargestKeyNotAbove)
{
    OrderedKeySet set;
    std::uint32_t root = kNoNode;
    for (std::uint64_t k = 1; k <= 7; ++k)
        ASSERT_EQ(0, set.insert(root, 10 * k));
    // Seven nodes fit exactly into three full levels (1 + 2 + 4), the least height possible,
    // although the keys came in ascending order.
    EXPECT_EQ(3u, set.height(root));
    EXPECT_EQ(1, set.insert(root, 40));
    // The caller chooses what floor returns when no key qualifies; an empty tree and a key below
    // the smallest, such as 9, both give this value back.
    const std::uint32_t fallback = 12345;
    EXPECT_EQ(fallback, set.floor(kNoNode, fallback, 50));
    struct Case {
        std::uint64_t key;
        std::uint64_t found; // 0: the fallback
    };
    for (const Case& c : {Case{0, 0}, Case{9, 0}, Case{10, 10}, Case{11, 10}, Case{39, 30}, Case{40, 40},
                          Case{69, 60}, Case{70, 70}, Case{~0ull, 70}}) {
        const std::uint32_t node = set.floor(root, fallback, c.key);
        if (c.found == 0)
            EXPECT_EQ(fallback, node) << c.key;
        else
            EXPECT_TRUE(node != fallback && set.keyOf(node) == c.found) << c.key;
    }
}

TEST(ChunkedRecordsTest, GrowsInWholeChunksWithoutMovingRecordsAndRefusesWithoutChange)
{
    struct Record {
        std::uint32_t a, b;
    };
    ChunkedRecords<Record> records;
    EXPECT_EQ(0u, records.capacity());
    const Record first[3] = {{1, 2}, {3, 4}, {5, 6}};
    ASSERT_EQ(S_OK, records.append(first, 3));
    EXPECT_EQ(3u, records.size());
    EXPECT_EQ(kRecordsPerChunk, records.capacity());
    const Record* kept = &records[1];
    // reserve takes a number of further records and counts them into the size: 3 + 2 chunks' worth
    // need a third chunk, which the capacity then shows.
    ASSERT_EQ(S_OK, records.reserve(2 * kRecordsPerChunk));
    EXPECT_EQ(3 * kRecordsPerChunk, records.capacity());
    EXPECT_EQ(3u + 2 * kRecordsPerChunk, records.size());
    // The address is the same after growth, so pointers to records stay valid while chunks are
    // added.
    EXPECT_EQ(kept, &records[1]);
    EXPECT_EQ(3u, records[1].a);
    // This record lies in the second chunk and was never written; reserved records read as zero.
    EXPECT_EQ(0u, records[kRecordsPerChunk + 7].b);
    // A request beyond what the chunk table can index fails whole.
    EXPECT_EQ(E_OUTOFMEMORY, records.reserve(ChunkedRecords<Record>::kMaxRecords));
    // The refused request leaves size, chunks and addresses as they were.
    EXPECT_EQ(3u + 2 * kRecordsPerChunk, records.size());
    EXPECT_EQ(3u, records.chunkCount());
    EXPECT_EQ(kept, &records[1]);
}

TEST(PairIdentifierMapTest, ConsecutiveIdentifiersSurviveGrowth)
{
    PairIdentifierMap map;
    std::uint32_t id = 0;
    for (std::uint32_t k = 0; k < 1000; ++k) {
        ASSERT_EQ(S_OK, map.identifier(k, k * 7 + 1, k + 10, &id));
        // A new pair gets the number of pairs before it, so the identifier also serves as the
        // index into entries().
        EXPECT_EQ(k, id);
    }
    // Growth keeps the average at four entries per bucket or fewer.
    EXPECT_LE(map.entries().size(), 4 * map.bucketCount());
    for (std::uint32_t k = 0; k < 1000; k += 37) {
        // Asking again with the value 0 finds the old identifier and does not overwrite the stored
        // value, which stays k + 10.
        ASSERT_EQ(S_OK, map.identifier(k, k * 7 + 1, 0, &id));
        EXPECT_EQ(k, id);
        EXPECT_EQ(k + 10, map.entries()[id].value);
    }
    // (a, b) and (b, a) share a bucket but are different pairs.
    ASSERT_EQ(S_OK, map.identifier(8, 0, 0, &id));
    EXPECT_EQ(1000u, id);
    // Asking for no buckets leaves 4. The 1001 entries are then spread over these few buckets, yet
    // the lookup below still gives identifier 999, so identifiers do not depend on the bucket
    // count.
    ASSERT_EQ(S_OK, map.rehash(0));
    EXPECT_EQ(4u, map.bucketCount());
    ASSERT_EQ(S_OK, map.identifier(999, 999 * 7 + 1, 0, &id));
    EXPECT_EQ(999u, id);
}

TEST(ComponentForestTest, GroupsJoinWithTheirSets)
{
    ComponentForest forest;
    // Six elements start as six sets beside three groups; only elements 0 and 2 are put into a
    // group here.
    ASSERT_EQ(S_OK, resetComponentForest(forest, 6, 3));
    forest.elements[0].group = 0;
    forest.elements[2].group = 1;
    forest.groups[0].size = 1;
    forest.groups[1].size = 1;

    unionComponents(forest, 0, 1); // 1 has no group: it joins group 0
    EXPECT_EQ(5u, forest.setCount);
    EXPECT_EQ(3u, forest.groupCount);
    EXPECT_EQ(0u, groupRoot(forest, forest.elements[componentRoot(forest, 1)].group));
    // The group had size 1 and gained the one ungrouped element.
    EXPECT_EQ(2u, forest.groups[0].size);

    unionComponents(forest, 1, 2); // groups 0 and 1 join
    EXPECT_EQ(4u, forest.setCount);
    EXPECT_EQ(2u, forest.groupCount);
    // A set's group is read at the set's root and then followed to the group's root, since either
    // number may have been merged into another.
    const std::uint32_t g = groupRoot(forest, forest.elements[componentRoot(forest, 2)].group);
    // Sizes 2 and 1 add up to 3. The old group numbers 0 and 1 both still lead to the joined
    // group.
    EXPECT_EQ(3u, forest.groups[g].size);
    EXPECT_EQ(g, groupRoot(forest, 0));
    EXPECT_EQ(g, groupRoot(forest, 1));
    EXPECT_EQ(3u, forest.elements[componentRoot(forest, 0)].size);

    unionComponents(forest, 0, 2); // already one set
    EXPECT_EQ(4u, forest.setCount);
    unionComponents(forest, 3, 4); // neither has a group
    EXPECT_EQ(kNoNode, forest.elements[componentRoot(forest, 4)].group);
    EXPECT_EQ(2u, forest.elements[componentRoot(forest, 3)].size);
}

// Two element forests (two parts' vertices) whose sets join the groups of
// one shared forest: the groups meet across the two, and a group's size
// counts each group once and each ungrouped element once.
TEST(ComponentForestTest, ElementsOfSeveralForestsJoinTheGroupsOfAnother)
{
    ComponentForest shared, first, second;
    // The shared forest has groups but no elements; the other two have elements but no groups.
    ASSERT_EQ(S_OK, resetComponentForest(shared, 0, 3));
    for (auto& g : shared.groups)
        g.size = 1;
    ASSERT_EQ(S_OK, resetComponentForest(first, 3, 0));
    ASSERT_EQ(S_OK, resetComponentForest(second, 3, 0));
    // The last value is a group number in the shared forest. Element 1 here and element 2 of the
    // second forest are left without a group.
    first.elements[0] = {0, 0, 0, 0};
    first.elements[2] = {2, 0, 0, 1};
    second.elements[0] = {0, 0, 0, 1};
    second.elements[1] = {1, 0, 0, 2};

    unionComponents(first, shared, 0, 1);
    unionComponents(first, shared, 1, 2);
    EXPECT_EQ(1u, first.setCount);
    EXPECT_EQ(2u, shared.groupCount);
    // Groups 0 and 1 count one each and the ungrouped element 1 adds one. Group 2 is still apart.
    EXPECT_EQ(3u, shared.groups[groupRoot(shared, 0)].size);
    EXPECT_NE(groupRoot(shared, 0), groupRoot(shared, 2));

    unionComponents(second, shared, 0, 2);
    unionComponents(second, shared, 1, 2);
    EXPECT_EQ(1u, second.setCount);
    EXPECT_EQ(1u, shared.groupCount);
    const std::uint32_t root = groupRoot(shared, 2);
    EXPECT_EQ(root, groupRoot(shared, 0));
    // Three groups of size 1 and one ungrouped element from each forest make 5.
    EXPECT_EQ(5u, shared.groups[root].size);
    EXPECT_EQ(1u, first.setCount) << "the second forest's unions leave the first alone";
    EXPECT_TRUE(shared.elements.empty());
}

TEST(PairIdentifierMapTest, FindAnswersOnlyWhatWasAdded)
{
    PairIdentifierMap map;
    std::uint32_t id = 99;
    EXPECT_FALSE(map.find(1, 2, &id));
    for (std::uint32_t k = 0; k < 40; ++k)
        ASSERT_EQ(S_OK, map.identifier(k, k * 7, 0, &id));
    ASSERT_TRUE(map.find(5, 35, &id));
    EXPECT_EQ(5u, id);
    // The order of the pair matters to find. A failed search adds nothing, so 40 entries remain.
    EXPECT_FALSE(map.find(35, 5, &id));
    EXPECT_EQ(40u, map.entries().size());
}

TEST(FanNormalTest, SpreadOfFlatFoldedAndSingleFans)
{
    // Vertex 0 at the centre; triangles 0 and 1 flat in z = 0, triangle 2
    // folded up by 90 degrees, triangle 3 degenerate.
    const Float4 positions[] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {-1, 0, 0, 1}, {0, 0, 1, 1}, {2, 0, 0, 1}};
    const MeshTriangle triangles[] = {{{0, 1, 2}}, {{0, 2, 3}}, {{0, 4, 1}}, {{0, 1, 5}}};
    // A fan packs its triangle count in the high 32 bits and its first place in this list in the
    // low 32. For example, count 3 from place 1 selects triangles 0, 1 and 2.
    const std::uint32_t list[] = {3, 0, 1, 2, 0};
    struct Case {
        std::uint64_t fan;
        bool found;
        float largest, smallest;
    } cases[] = {
        {std::uint64_t(2) << 32 | 1, true, 0, 0},  // flat: triangles 0, 1
        {std::uint64_t(3) << 32 | 1, true, 90, 0}, // with the fold
        {std::uint64_t(2) << 32 | 0, false, 0, 0}, // degenerate first, then one
        {std::uint64_t(0) << 32 | 0, false, 0, 0}, // no triangle
    };
    for (const Case& c : cases) {
        VertexFanTable table{&c.fan, list, positions, triangles};
        float largest = -1, smallest = -1;
        // Triangles 0 and 1 have normals along +z and triangle 2 along +y, hence 90 degrees. A fan
        // with just one usable normal has nothing to compare and answers false.
        ASSERT_EQ(c.found, fanNormalSpread(0, table, &largest, &smallest)) << c.fan;
        if (c.found) {
            EXPECT_NEAR(c.largest, largest, 1e-3);
            EXPECT_NEAR(c.smallest, smallest, 1e-3);
        }
    }
    std::uint64_t fan = std::uint64_t(2) << 32 | 0;
    VertexFanTable table{&fan, list, positions, triangles};
    std::uint32_t position = 9;
    Float4 normal{};
    ASSERT_TRUE(firstFanNormal(0, table, &position, &normal));
    // The degenerate triangle at position 0 is passed over, so the normal comes from triangle 0 at
    // position 1.
    EXPECT_EQ(1u, position);
    EXPECT_FLOAT_EQ(1.0f, normal.z);
    EXPECT_EQ(0.0f, normal.w);
    // The values include both ends of the range, and the tolerance is in degrees.
    for (float c : {-1.0f, -0.5f, 0.0f, 0.3f, 1.0f})
        EXPECT_NEAR(std::acos(c) * 57.29578f, arcCosDegrees(c), 2e-3) << c;
}

TEST(AssignU64ArrayTest, CopiesAndRefusesHugeCounts)
{
    std::vector<std::uint64_t> array{9};
    const std::uint64_t values[] = {1, 2, 3};
    // The old content is replaced, not added to.
    ASSERT_EQ(S_OK, assignU64Array(array, values, 3));
    EXPECT_EQ((std::vector<std::uint64_t>{1, 2, 3}), array);
    // 2^60 values of 8 bytes would take 2^63 bytes; the call is refused before the array is
    // touched.
    EXPECT_EQ(E_INVALIDARG, assignU64Array(array, values, std::uint64_t(1) << 60));
    EXPECT_EQ(3u, array.size());
}

} // namespace
} // namespace vm
