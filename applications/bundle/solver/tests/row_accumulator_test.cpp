#include "applications/bundle/solver/row_accumulator.h"

#include "applications/bundle/solver/testing/random_block_problem.h"
#include "applications/bundle/solver/tests/block_system_test_support.h"
#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vm {
namespace {

using namespace testing_support;

double largestMagnitude(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

// The assembled matrix (both triangles of every stored block) and b equal
// the dense sums of J^T J and -J^T r: full and partial pieces, split
// blocks, blocks shared by cameras, one thread and several.
TEST(RowAccumulation, AssemblyEqualsTheDenseSums)
{
    for (const std::uint32_t threads : {1u, 3u}) {
        const RandomBlockProblem problem = generateProblem(21, 45, 18, 400);
        OrderedProblem ordered;
        ASSERT_EQ(orderProblem(problem, ordered), S_OK);
        BlockSparseSystem system(BlockSparseSystem::Locking::CriticalSection);
        ASSERT_EQ(system.prepare(threads, ordered.expected, 10, 18, 45, ordered.layout.data()), S_OK);
        ASSERT_EQ(assemble(system, problem, ordered, threads), S_OK);
        std::vector<double> a, b;
        denseReference(problem, ordered, a, b);
        const std::vector<double> assembled = denseMatrix(system);
        const double scale = largestMagnitude(a);
        for (std::size_t k = 0; k < a.size(); ++k)
            ASSERT_NEAR(assembled[k], a[k], 1e-12 * scale) << "threads " << threads << " @" << k;
        for (std::size_t k = 0; k < b.size(); ++k)
            ASSERT_NEAR(system.rightHandSide()[k], b[k], 1e-12 * largestMagnitude(b)) << k;
        if (ordered.scalars % 2) {
            EXPECT_EQ(system.rightHandSide()[ordered.scalars], 0.0) << "the spare scalar of b";
        }
    }
}

// A fixture of two blocks (sizes 4 and 3) and cameras made of pieces of them.
struct SmallSystem {
    TestLayout layout{{4, 3}};
    BlockSparseSystem system{BlockSparseSystem::Locking::CriticalSection};
    std::vector<std::vector<BlockPiece>> pieces;
    std::vector<CameraBlockMap> maps;
    std::vector<std::uint32_t> slots;

    explicit SmallSystem(std::vector<std::vector<BlockPiece>> cameraPieces) : pieces(std::move(cameraPieces))
    {
        layout.link(0, 1);
        for (auto& list : pieces) {
            std::uint32_t v = 0;
            for (const BlockPiece& p : list)
                v += p.length;
            maps.push_back({v, static_cast<std::uint32_t>(list.size()), list.data()});
            slots.push_back(static_cast<std::uint32_t>(slots.size()));
        }
        EXPECT_EQ(system.prepare(1, layout.expected(), 10, static_cast<std::uint32_t>(maps.size()), 2, layout.finish()),
                  S_OK);
    }
    HRESULT setUp(RowAccumulatorCache& cache)
    {
        return cache.setUp(&system, 2, static_cast<std::uint32_t>(maps.size()), slots.data(), slots.data(),
                           maps.data());
    }
};

TEST(RowAccumulation, SetUpRefusesMapsOutsideTheKernelRange)
{
    const struct {
        const char* what;
        std::vector<BlockPiece> pieces;
        std::uint32_t sizeOverride;
    } cases[] = {
        {"a piece of 0 scalars", {{0, 0, 0, 4}}, 0},
        {"a camera of 42 parameters", {{0, 0, 4, 4}}, 42},
        {"a camera of 0 parameters", {{0, 0, 4, 4}}, 0xFFFFFFFF},
        {"a block out of range", {{2, 0, 1, 4}}, 0},
        {"a wrong block size", {{0, 0, 3, 3}}, 0},
        {"a piece past its block", {{1, 2, 2, 3}}, 0},
        {"lengths not adding up", {{0, 0, 2, 4}}, 3},
    };
    for (const auto& c : cases) {
        SmallSystem s({c.pieces});
        if (c.sizeOverride == 0xFFFFFFFF)
            s.maps[0].size = 0;
        else if (c.sizeOverride)
            s.maps[0].size = c.sizeOverride;
        RowAccumulatorCache cache;
        EXPECT_EQ(s.setUp(cache), E_INVALIDARG) << c.what;
    }
    SmallSystem s({{{0, 0, 4, 4}}});
    RowAccumulatorCache cache;
    const std::uint32_t badSlots[] = {1};
    EXPECT_EQ(cache.setUp(&s.system, 2, 1, badSlots, s.slots.data(), s.maps.data()), E_INVALIDARG);
    SmallSystem two({{{0, 0, 4, 4}}, {{1, 0, 3, 3}}});
    const std::uint32_t sharedSlot[] = {0, 0};
    EXPECT_EQ(cache.setUp(&two.system, 2, 2, sharedSlot, two.slots.data(), two.maps.data()), E_INVALIDARG);
    EXPECT_EQ(cache.setUp(&s.system, 2, 2, s.slots.data(), s.slots.data(), s.maps.data()), E_INVALIDARG); // K is 1
    EXPECT_EQ(s.setUp(cache), S_OK);
}

// Two caches (two threads) flush partial sums of the same camera row: the
// system holds their sum.
TEST(RowAccumulation, PartialSumsOfOneRowFromTwoCachesAdd)
{
    SmallSystem s({{{0, 0, 4, 4}, {1, 1, 2, 3}}, {{1, 0, 3, 3}}});
    RowAccumulatorCache first, second;
    ASSERT_EQ(s.setUp(first), S_OK);
    ASSERT_EQ(s.setUp(second), S_OK);
    s.system.resetValues();
    for (RowAccumulatorCache* cache : {&first, &second}) {
        RowAccumulator* row = nullptr;
        ASSERT_EQ(cache->rowFor(0, &row), S_OK);
        double* cross = nullptr;
        ASSERT_EQ(cache->blockFor(row, 1, &cross), S_OK);
        cross[0] += 1.5; // camera 0 parameter 0 (block 0 row 0) against camera 1 parameter 0 (block 1 column 0)
        RowAccumulatorCache::gradientOf(row)[5] += 2.0; // parameter 5: block 1 position 2
        cache->finishPass();
        EXPECT_EQ(cache->pending(), 0u);
    }
    EXPECT_EQ(at(s.system.findBlock(1, 0), 4, 0, 0), 3.0);
    EXPECT_EQ(s.system.rightHandSide()[4 + 2], 4.0);
}

// Cross blocks and pieces landing in one system block: two partial pieces
// of one block merge into one zero-filled block at their offsets, and the
// diagonal block receives both the strip and its transpose.
TEST(RowAccumulation, PiecesOfOneBlockMergeAtTheirOffsets)
{
    // Camera 0: block 0 whole. Camera 1: block 1 positions 2 and 0, split.
    SmallSystem s({{{0, 0, 4, 4}}, {{1, 2, 1, 3}, {1, 0, 1, 3}}, {{1, 0, 3, 3}}});
    RowAccumulatorCache cache;
    ASSERT_EQ(s.setUp(cache), S_OK);
    s.system.resetValues();
    RowAccumulator* row = nullptr;
    ASSERT_EQ(cache.rowFor(0, &row), S_OK);
    double* cross = nullptr;
    ASSERT_EQ(cache.blockFor(row, 1, &cross), S_OK);
    for (std::uint32_t r = 0; r < 4; ++r) {
        cross[0 * 4 + r] = 1.0 + r; // against block 1 position 2
        cross[1 * 4 + r] = 10.0 + r; // against block 1 position 0
    }
    ASSERT_EQ(cache.blockFor(row, 2, &cross), S_OK);
    for (std::uint32_t c = 0; c < 3; ++c)
        for (std::uint32_t r = 0; r < 4; ++r)
            cross[c * 4 + r] = 100.0;
    cache.finishPass();
    BlockEntry* block = s.system.findBlock(1, 0);
    for (std::uint32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(at(block, 4, r, 0), 110.0 + r);
        EXPECT_EQ(at(block, 4, r, 1), 100.0);
        EXPECT_EQ(at(block, 4, r, 2), 101.0 + r);
    }
    // Camera 1 against itself: two pieces in block 1, so a row of camera 1
    // puts both the strip and its transpose into the diagonal block.
    RowAccumulator* own = nullptr;
    ASSERT_EQ(cache.rowFor(1, &own), S_OK);
    double* diagonal = nullptr;
    ASSERT_EQ(cache.blockFor(own, 1, &diagonal), S_OK);
    diagonal[0] = 1.0; // (0,0): position 2, position 2
    diagonal[1] = 5.0; // (1,0): position 0, position 2
    diagonal[3] = 7.0; // (1,1): position 0, position 0
    cache.finishPass();
    mirrorDiagonalBlocks(s.system);
    BlockEntry* d = s.system.rows()[1].entries;
    EXPECT_EQ(at(d, 3, 2, 2), 1.0);
    EXPECT_EQ(at(d, 3, 0, 0), 7.0);
    EXPECT_EQ(at(d, 3, 0, 2), 5.0);
    EXPECT_EQ(at(d, 3, 2, 0), 5.0);
    EXPECT_EQ(at(d, 3, 1, 1), 0.0);
    for (std::uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(d->data[c * 4 + 3], 0.0) << "spare double";
}

// More than 100 open rows: the oldest is flushed once it is 10 epochs old;
// with exactly 100 nothing is.
TEST(RowAccumulation, StaleRowsAreFlushedOnlyAboveThePendingLimit)
{
    for (const std::uint32_t open : {100u, 101u}) {
        TestLayout layout(std::vector<std::uint32_t>(open, 2));
        std::vector<std::vector<BlockPiece>> pieces(open);
        std::vector<CameraBlockMap> maps(open);
        std::vector<std::uint32_t> slots(open);
        for (std::uint32_t c = 0; c < open; ++c) {
            pieces[c] = {{c, 0, 2, 2}};
            maps[c] = {2, 1, pieces[c].data()};
            slots[c] = c;
        }
        BlockSparseSystem system;
        ASSERT_EQ(system.prepare(1, layout.expected(), 10, open, open, layout.finish()), S_OK);
        RowAccumulatorCache cache;
        ASSERT_EQ(cache.setUp(&system, open, open, slots.data(), slots.data(), maps.data()), S_OK);
        for (std::uint32_t c = 0; c < open; ++c) {
            RowAccumulator* row = nullptr;
            ASSERT_EQ(cache.rowFor(c, &row), S_OK);
        }
        for (int epoch = 0; epoch < 10; ++epoch) // epochs 0..9: younger than 10 epochs
            cache.flushUpTo(0);
        EXPECT_EQ(cache.pending(), open);
        EXPECT_EQ(cache.epoch(), 10u);
        cache.flushUpTo(0);
        EXPECT_EQ(cache.pending(), 100u) << open;
        cache.finishPass();
        EXPECT_EQ(cache.pending(), 0u);
    }
}

TEST(RowAccumulation, SizeClassesAreCarvedFromChunksInAddressOrder)
{
    // A row of 20 parameters, and one of 41, the largest camera's.
    for (const std::uint32_t z : {210u, 882u}) {
    BlockSparseSystem system;
    const std::size_t perChunk = 262144 / (16 * z);
    double* previous = nullptr;
    for (std::size_t k = 0; k < perChunk; ++k) {
        double* element = nullptr;
        ASSERT_EQ(system.takeElement(z, &element), S_OK);
        if (previous) {
            EXPECT_EQ(element, previous + 2 * z) << k;
        }
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(element) % 16, 0u);
        previous = element;
    }
    EXPECT_EQ(system.poolChunkCount(), 1u);
    double* element = nullptr;
    ASSERT_EQ(system.takeElement(z, &element), S_OK);
    EXPECT_EQ(system.poolChunkCount(), 2u);
    system.returnElement(z, element);
    double* again = nullptr;
    ASSERT_EQ(system.takeElement(z, &again), S_OK);
    EXPECT_EQ(again, element);
    EXPECT_EQ(system.takeElement(0, &again), E_INVALIDARG);
    EXPECT_EQ(system.takeElement(883, &again), E_INVALIDARG);
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(system.takeElement(5, &again), E_OUTOFMEMORY);
    }
    EXPECT_EQ(system.poolChunkCount(), 2u);
    }
}

TEST(RowAccumulation, AllocationFailureReleasesTheLockAndLeavesNothingOpen)
{
    SmallSystem s({{{0, 0, 4, 4}}, {{1, 0, 3, 3}}});
    RowAccumulatorCache cache;
    ASSERT_EQ(s.setUp(cache), S_OK);
    RowAccumulator* row = nullptr;
    {
        testing::FailAllocations fail(0, true);
        EXPECT_EQ(cache.rowFor(0, &row), E_OUTOFMEMORY);
    }
    EXPECT_EQ(cache.pending(), 0u);
    ASSERT_EQ(cache.rowFor(0, &row), S_OK); // the lock was released
    double* cross = nullptr;
    {
        testing::FailAllocations fail(0, true);
        EXPECT_EQ(cache.blockFor(row, 1, &cross), E_OUTOFMEMORY);
    }
    ASSERT_EQ(cache.blockFor(row, 1, &cross), S_OK);
    cache.finishPass();
    EXPECT_EQ(cache.pending(), 0u);
}

// The merge stamp wraps after 2^32 flushes; a stamp of 0 must not be taken
// for a block registered in the current flush.
TEST(RowAccumulation, MergeStampWrapKeepsFlushesCorrect)
{
    SmallSystem s({{{0, 0, 4, 4}}, {{1, 0, 3, 3}}});
    RowAccumulatorCache cache;
    ASSERT_EQ(s.setUp(cache), S_OK);
    s.system.resetValues();
    cache.setFlushStampForTesting(0xFFFFFFFFu);
    for (int round = 0; round < 3; ++round) {
        RowAccumulator* row = nullptr;
        ASSERT_EQ(cache.rowFor(round % 2, &row), S_OK);
        double* cross = nullptr;
        ASSERT_EQ(cache.blockFor(row, 1 - round % 2, &cross), S_OK);
        cross[0] = 1.0;
        cache.finishPass();
    }
    EXPECT_EQ(at(s.system.findBlock(1, 0), 4, 0, 0), 3.0);
}

} // namespace
} // namespace vm
