#include "applications/bundle/solver/block_sparse_system.h"

#include "applications/bundle/solver/tests/block_system_test_support.h"
#include "applications/core/base/memory.h"
#include "applications/core/tasks/parallel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace vm {
namespace {

using testing_support::at;
using testing_support::denseMatrix;
using testing_support::denseSolve;
using testing_support::fillDominant;
using testing_support::randomLayout;
using testing_support::TestLayout;

std::vector<double> residualOf(const std::vector<double>& a, const double* x, const double* b, std::uint64_t n)
{
    std::vector<double> r(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::uint64_t j = 0; j < n; ++j)
            s += a[i * n + j] * x[j];
        r[i] = b[i] - s;
    }
    return r;
}

double norm(const std::vector<double>& v)
{
    double s = 0.0;
    for (double x : v)
        s += x * x;
    return std::sqrt(s);
}

TEST(BlockSparseSystemStructure, BucketCountFollowsTheExpectedBlocks)
{
    const struct {
        std::uint64_t expected;
        std::uint32_t buckets;
    } cases[] = {{1, 16}, {135, 16}, {136, 32}, {263, 32}, {264, 64}};
    TestLayout layout({2});
    const BlockLayoutEntry* entries = layout.finish();
    for (const auto& c : cases) {
        BlockSparseSystem system;
        ASSERT_EQ(system.buildStructure(c.expected, 10, 1, 1, entries), S_OK);
        EXPECT_EQ(system.bucketCount(), c.buckets) << c.expected;
    }
}

TEST(BlockSparseSystemStructure, BandAndHashBlocksAreFoundAndOthersAreNot)
{
    TestLayout layout({3, 1, 2, 20, 5, 4, 1, 2});
    layout.link(0, 1);
    layout.link(0, 2);
    layout.link(0, 3); // j - i = W: hashed
    layout.link(0, 7);
    layout.link(2, 4); // j - i = W - 1: in the band
    layout.link(2, 5);
    layout.link(5, 6);
    BlockSparseSystem system;
    ASSERT_EQ(system.buildStructure(layout.expected(), 3, 1, layout.count(), layout.finish()), S_OK);
    EXPECT_EQ(system.storedBlockCount(), 8u + 7u);
    EXPECT_EQ(system.bandBlockCount(), 4u);
    EXPECT_EQ(system.hashedBlockCount(), 3u);
    EXPECT_EQ(system.scalarCount(), 38u);
    EXPECT_EQ(system.pairCount(), 19u);
    EXPECT_EQ(system.largestRowWidth(), 3u + 1 + 2 + 20 + 2);
    for (const auto& [i, list] :
         {std::pair{0u, layout.neighbours[0]}, {2u, layout.neighbours[2]}, {5u, layout.neighbours[5]}})
        for (std::uint32_t j : list) {
            if (j < i)
                continue;
            BlockEntry* entry = system.findBlock(j, i);
            ASSERT_NE(entry, nullptr) << i << "," << j;
            EXPECT_EQ(entry->size, layout.sizes[j]);
            EXPECT_EQ(entry->offset, layout.entries[j].offset);
        }
    EXPECT_EQ(system.findBlock(4, 0), nullptr); // not neighbours
    EXPECT_EQ(system.findBlock(0, 2), nullptr); // the lower triangle is not stored
    EXPECT_EQ(system.findBlock(6, 1), nullptr);
    EXPECT_EQ(system.findBlock(3, 3), system.rows()[3].entries);
    EXPECT_EQ(system.rows()[2].count, 2u); // its lower neighbour 0 adds nothing to row 2
    // Blocks of a row follow each other with no gap.
    const BlockRow& row0 = system.rows()[0];
    EXPECT_EQ(row0.entries[1].data, row0.values + 4 * 3); // 3 columns of 4 doubles
    EXPECT_EQ(row0.entries[2].data, row0.entries[1].data + 4 * 1); // block 1: 1 column
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(row0.values) % 16, 0u);
}

// Every block outside a band of 1 goes through the hash: all stored ones
// are found with their own entry, and pairs that are not stored are not.
TEST(BlockSparseSystemStructure, ManyHashedBlocksAreAllFound)
{
    std::mt19937_64 rng(7);
    TestLayout layout = randomLayout(rng, 300, 3, 0.05);
    BlockSparseSystem system;
    ASSERT_EQ(system.buildStructure(layout.expected(), 1, 1, layout.count(), layout.finish()), S_OK);
    EXPECT_EQ(system.bandBlockCount(), 0u);
    std::vector<std::vector<bool>> linked(300, std::vector<bool>(300, false));
    for (std::uint32_t i = 0; i < 300; ++i) {
        const BlockRow& row = system.rows()[i];
        std::uint32_t e = 1;
        for (std::uint32_t j : layout.neighbours[i]) {
            linked[i][j] = true;
            if (j > i) {
                EXPECT_EQ(system.findBlock(j, i), &row.entries[e]) << i << "," << j;
                ++e;
            }
        }
    }
    for (std::uint32_t probe = 0; probe < 2000; ++probe) {
        const std::uint32_t i = rng() % 300, j = rng() % 300;
        if (i < j && !linked[i][j]) {
            EXPECT_EQ(system.findBlock(j, i), nullptr);
        }
    }
}

// Neighbour lists that are not symmetric make the usual estimate (B plus
// half the list lengths) smaller than the blocks stored; the build refuses
// it instead of writing past the entry array.
TEST(BlockSparseSystemStructure, RefusesAnEstimateBelowTheStoredBlocks)
{
    TestLayout layout({2, 2, 2, 2});
    layout.neighbours[0] = {1, 2, 3};
    const BlockLayoutEntry* entries = layout.finish();
    BlockSparseSystem system;
    EXPECT_EQ(layout.expected(), 5u);
    EXPECT_EQ(system.buildStructure(layout.expected(), 10, 1, 4, entries), E_INVALIDARG);
    EXPECT_EQ(system.blockCount(), 0u);
    ASSERT_EQ(system.buildStructure(7, 10, 1, 4, entries), S_OK);
    EXPECT_NE(system.findBlock(3, 0), nullptr);
}

TEST(BlockSparseSystemStructure, RefusesLayoutsTheKernelsCannotServe)
{
    const struct {
        const char* what;
        std::vector<std::uint32_t> sizes;
        std::uint32_t band;
        std::uint32_t badNeighbour;
        std::uint32_t offsetShift;
    } cases[] = {
        {"size 0", {2, 0, 3}, 10, 0, 0},
        {"size 42", {2, 42, 3}, 10, 0, 0},
        {"size 4096", {4096}, 10, 0, 0},
        {"band width 0", {2, 2}, 0, 0, 0},
        {"neighbour out of range", {2, 2}, 10, 5, 0},
        {"offset past the vectors", {2, 2}, 10, 0, 1},
    };
    for (const auto& c : cases) {
        TestLayout layout(c.sizes);
        if (c.badNeighbour)
            layout.neighbours[0].push_back(c.badNeighbour);
        const BlockLayoutEntry* entries = layout.finish();
        layout.entries.back().offset += c.offsetShift;
        BlockSparseSystem system;
        EXPECT_EQ(system.buildStructure(100, c.band, 1, layout.count(), entries), E_INVALIDARG) << c.what;
    }
}

TEST(BlockSparseSystemStructure, AllocationFailuresAreReportedAndARebuildWorks)
{
    std::mt19937_64 rng(8);
    TestLayout layout = randomLayout(rng, 40, 6, 0.2);
    const BlockLayoutEntry* entries = layout.finish();
    for (int failing = 0; failing < 4; ++failing) {
        BlockSparseSystem system;
        HRESULT hr;
        {
            testing::FailAllocations fail(failing);
            hr = system.prepare(3, layout.expected(), 2, 1, layout.count(), entries);
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY) << failing;
        ASSERT_EQ(system.prepare(3, layout.expected(), 2, 1, layout.count(), entries), S_OK);
        EXPECT_EQ(system.blockCount(), 40u);
    }
}

TEST(BlockSparseSystemValues, ResetNormsAndDiagonal)
{
    TestLayout layout({3, 2});
    layout.link(0, 1);
    BlockSparseSystem system;
    ASSERT_EQ(system.buildStructure(layout.expected(), 10, 1, 2, layout.finish()), S_OK);
    // Values everywhere, then a reset: matrix and b zero, the rest untouched.
    BlockEntry* diagonal = system.rows()[0].entries;
    for (int k = 0; k < 12; ++k)
        diagonal->data[k] = 100.0 + k;
    system.rightHandSide()[0] = -9.0;
    system.rightHandSide()[5] = 3.0; // N = 5: the spare scalar of b
    system.solution()[1] = 4.0;
    EXPECT_EQ(system.maxDiagonal(), 110.0); // positions 0, 5 and 10 only (stride 5)
    system.setDamping(2.0, 1.0);
    system.solveDampedSystem(1e-20, 1e-6);
    EXPECT_EQ(system.carriedMultiplier(), 2.0);
    const double inverseBefore = system.inverses()[0].data[0];
    system.resetValues();
    EXPECT_EQ(system.carriedMultiplier(), 1.0);
    EXPECT_EQ(system.carriedAddend(), 0.0);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(diagonal->data[k], 0.0);
    EXPECT_EQ(system.rightHandSide()[5], 0.0);
    EXPECT_EQ(system.gradientNorm(), 0.0);
    EXPECT_EQ(system.maxDiagonal(), 0.0);
    EXPECT_EQ(system.inverses()[0].data[0], inverseBefore);
    system.rightHandSide()[3] = -7.5;
    EXPECT_EQ(system.gradientNorm(), 7.5);
}

struct SolvedSystem {
    TestLayout layout;
    BlockSparseSystem system;
    std::vector<double> undamped;
    explicit SolvedSystem(TestLayout l) : layout(std::move(l)) {}
};

// One thread unless a test is about the team: the machine may be shared.
void buildDominant(SolvedSystem& s, std::uint64_t seed, std::uint32_t threads = 1)
{
    std::mt19937_64 rng(seed);
    ASSERT_EQ(s.system.prepare(threads, s.layout.expected(), 4, 1, s.layout.count(), s.layout.finish()), S_OK);
    fillDominant(s.system, s.layout, rng);
    s.undamped = denseMatrix(s.system);
}

TEST(DampedSolve, SolvesTheDampedSystem)
{
    std::mt19937_64 rng(9);
    SolvedSystem s(randomLayout(rng, 60, 8, 0.08));
    buildDominant(s, 10);
    const double lambda = 0.3;
    s.system.setDamping(1.0 + lambda, lambda);
    const double* x = s.system.solveDampedSystem(1e-20, 1e-12);
    const std::vector<double> damped = denseMatrix(s.system);
    const std::uint64_t n = s.system.scalarCount();
    for (std::uint64_t k = 0; k < n; ++k)
        EXPECT_DOUBLE_EQ(damped[k * n + k], s.undamped[k * n + k] * (1.0 + lambda) + lambda);
    const std::vector<double> b(s.system.rightHandSide(), s.system.rightHandSide() + n);
    const std::vector<double> reference = denseSolve(damped, b);
    // The iteration stops at its nominal count once it improves there.
    for (std::uint64_t k = 0; k < n; ++k)
        EXPECT_NEAR(x[k], reference[k], 1e-6);
    EXPECT_LT(norm(residualOf(damped, x, b.data(), n)), 1e-5 * norm(b));
    EXPECT_TRUE(s.system.warmStart());
}

// Blocks of the largest size a camera brings (41, odd: padded columns)
// beside small ones, coupled in and out of the band.
TEST(DampedSolve, BlocksOfTheLargestSizeAreSolved)
{
    TestLayout layout({41, 3, 41, 1, 40});
    layout.link(0, 1);
    layout.link(0, 2);
    layout.link(1, 3);
    layout.link(2, 4);
    layout.link(0, 4);
    SolvedSystem s(std::move(layout));
    buildDominant(s, 14);
    s.system.setDamping(1.2, 0.1);
    const double* x = s.system.solveDampedSystem(1e-20, 1e-12);
    const std::uint64_t n = s.system.scalarCount();
    ASSERT_EQ(n, 126u);
    const std::vector<double> damped = denseMatrix(s.system);
    const std::vector<double> b(s.system.rightHandSide(), s.system.rightHandSide() + n);
    const std::vector<double> reference = denseSolve(damped, b);
    for (std::uint64_t k = 0; k < n; ++k)
        EXPECT_NEAR(x[k], reference[k], 1e-6) << k;
}

TEST(DampedSolve, OneBlockIsTheDirectApplicationOfItsInverse)
{
    TestLayout layout({5});
    BlockSparseSystem system;
    ASSERT_EQ(system.prepare(1, 1, 10, 1, 1, layout.finish()), S_OK);
    std::mt19937_64 rng(11);
    fillDominant(system, layout, rng);
    system.setDamping(1.5, 0.25);
    const double* x = system.solveDampedSystem(1e-20, 1e-6);
    EXPECT_EQ(system.lastIterationCount(), 0u);
    double expected[6] = {};
    diagonalInverseApplyKernels()[5](&system.inverses()[0], system.rightHandSide(), expected);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(x[k], expected[k]);
}

// b = 0 makes every step 0/0: nothing improves, the full cap runs and the
// starting iterate 0 comes back. The cap follows the largest row width.
TEST(DampedSolve, IterationCapFollowsTheLargestRowWidth)
{
    const struct {
        std::vector<std::uint32_t> sizes;
        bool star; // block 0 linked to all others
        std::uint64_t width;
        std::uint64_t cap;
    } cases[] = {
        {{2, 2, 2}, true, 6, 12},
        {std::vector<std::uint32_t>(101, 20), true, 2020, 1250},
    };
    for (const auto& c : cases) {
        TestLayout layout(c.sizes);
        for (std::uint32_t j = 1; j < layout.count(); ++j)
            layout.link(c.star ? 0 : j - 1, j);
        BlockSparseSystem system;
        ASSERT_EQ(system.prepare(1, layout.expected(), 10, 1, layout.count(), layout.finish()), S_OK);
        std::mt19937_64 rng(12);
        fillDominant(system, layout, rng);
        std::memset(system.rightHandSide(), 0, sizeof(double) * system.scalarCount());
        EXPECT_EQ(system.largestRowWidth(), c.width);
        const double* x = system.solveDampedSystem(1e-20, 1e-6);
        EXPECT_EQ(system.lastIterationCount(), c.cap);
        for (std::uint64_t k = 0; k < system.scalarCount(); ++k)
            ASSERT_EQ(x[k], 0.0);
    }
}

// A large absolute tolerance stops at the first improvement; with none the
// relative one must have cut the squared residual by its factor (or the
// iteration reached the nominal count).
TEST(DampedSolve, StopsByTheLargerOfTheTwoThresholds)
{
    std::mt19937_64 rng(13);
    SolvedSystem s(randomLayout(rng, 30, 6, 0.1));
    buildDominant(s, 14);
    s.system.solveDampedSystem(1e300, 1e-6);
    EXPECT_EQ(s.system.lastIterationCount(), 1u);

    s.system.clearWarmStart();
    const double* x = s.system.solveDampedSystem(0.0, 1e-6);
    const std::uint64_t n = s.system.scalarCount();
    const double bb = norm(std::vector<double>(s.system.rightHandSide(), s.system.rightHandSide() + n));
    const double rr = norm(residualOf(denseMatrix(s.system), x, s.system.rightHandSide(), n));
    EXPECT_LT(rr * rr, 1e-6 * bb * bb * 1.0000001);
    EXPECT_GT(s.system.lastIterationCount(), 1u);
}

// Two diagonal blocks, exactly solvable in one step: the first solve lands
// on x = (1, 2). The warm second solve starts with a zero residual, no
// iteration improves on it, and the starting iterate comes back unchanged.
TEST(DampedSolve, WarmStartWithoutImprovementReturnsTheStartingIterate)
{
    TestLayout layout({1, 1});
    BlockSparseSystem system;
    ASSERT_EQ(system.prepare(1, 2, 10, 1, 2, layout.finish()), S_OK);
    system.rows()[0].values[0] = 4.0;
    system.rows()[1].values[0] = 8.0;
    system.rightHandSide()[0] = 4.0;
    system.rightHandSide()[1] = 16.0;
    const double* x = system.solveDampedSystem(1e-20, 1e-6);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 2.0);
    EXPECT_EQ(system.lastIterationCount(), 1u);
    x = system.solveDampedSystem(1e-20, 1e-6);
    EXPECT_EQ(system.lastIterationCount(), 12u);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 2.0);
}

// Two 1 x 1 blocks with unit diagonals (the preconditioner is the identity)
// coupled by c: singular for c = 1, indefinite for c = 2. A direction of
// non-positive curvature used to give an infinite or negative alpha: the
// iterate turned to inf and NaN, and the next warm solve handed it back.
// Now the iteration ends there with the last improving x (here the start,
// 0), which is also where the next warm solve starts.
TEST(DampedSolve, NonPositiveCurvatureEndsTheIterationWithTheLastKeptX)
{
    const struct {
        const char* name;
        double coupling;
        double b[2];
        std::uint64_t iterations; // where the curvature turns
    } cases[] = {
        {"singular, b in the null space", 1.0, {1.0, -1.0}, 1},
        {"indefinite", 2.0, {1.0, 0.0}, 2},
    };
    for (const auto& c : cases) {
        TestLayout layout({1, 1});
        layout.link(0, 1);
        BlockSparseSystem system;
        ASSERT_EQ(system.prepare(1, layout.expected(), 4, 1, 2, layout.finish()), S_OK) << c.name;
        ASSERT_EQ(system.rows()[0].count, 1u);
        at(system.rows()[0].entries, 1, 0, 0) = 1.0;
        at(system.rows()[1].entries, 1, 0, 0) = 1.0;
        at(&system.rows()[0].entries[1], 1, 0, 0) = c.coupling;
        system.rightHandSide()[0] = c.b[0];
        system.rightHandSide()[1] = c.b[1];
        for (int solve = 0; solve < 2; ++solve) {
            const double* x = system.solveDampedSystem(1e-20, 1e-6);
            EXPECT_EQ(system.lastIterationCount(), c.iterations) << c.name << " solve " << solve;
            EXPECT_EQ(x[0], 0.0) << c.name << " solve " << solve;
            EXPECT_EQ(x[1], 0.0) << c.name << " solve " << solve;
            EXPECT_EQ(system.iterate()[0], 0.0) << c.name << " solve " << solve;
            EXPECT_EQ(system.iterate()[1], 0.0) << c.name << " solve " << solve;
        }
    }
}

// Damping moves from the carried value to the wanted one: solving with
// lambda1, then lambda2, leaves the diagonal damped by lambda2 alone.
TEST(DampedSolve, RedampsFromTheCarriedDamping)
{
    std::mt19937_64 rng(15);
    SolvedSystem s(randomLayout(rng, 12, 5, 0.2));
    buildDominant(s, 16);
    const double f = 0.5;
    for (double lambda : {0.1, 7.0, 0.001}) {
        s.system.setDamping(1.0 + lambda * f, lambda);
        s.system.solveDampedSystem(1e-20, 1e-6);
        const std::vector<double> damped = denseMatrix(s.system);
        const std::uint64_t n = s.system.scalarCount();
        for (std::uint64_t k = 0; k < n; ++k) {
            const double expected = s.undamped[k * n + k] * (1.0 + lambda * f) + lambda;
            EXPECT_NEAR(damped[k * n + k], expected, 1e-12 * std::fabs(expected)) << lambda;
        }
        EXPECT_EQ(s.system.carriedAddend(), lambda);
    }
}

// The product's scratch holds the slices of the team given to prepare. A
// later, larger default team (a raised thread count) must not reach the
// product: the solve stays the one of the prepared team, bit for bit.
TEST(DampedSolve, RunsWithThePreparedTeamWhateverTheDefaultTeam)
{
    const int saved = parallelMaxThreads();
    std::mt19937_64 rng(17);
    const TestLayout layout = randomLayout(rng, 120, 7, 0.04);
    SolvedSystem reference(layout), raised(layout);
    setParallelMaxThreads(2);
    buildDominant(reference, 18, 2);
    buildDominant(raised, 18, 2);
    reference.system.setDamping(1.1, 0.1);
    const double* expected = reference.system.solveDampedSystem(1e-20, 1e-10);
    setParallelMaxThreads(8);
    raised.system.setDamping(1.1, 0.1);
    const double* x = raised.system.solveDampedSystem(1e-20, 1e-10);
    setParallelMaxThreads(saved);
    EXPECT_EQ(raised.system.lastIterationCount(), reference.system.lastIterationCount());
    EXPECT_EQ(std::memcmp(x, expected, sizeof(double) * layout.scalars), 0);
}

TEST(DampedSolve, IsReproducibleForAFixedTeam)
{
    std::mt19937_64 rng(19);
    const TestLayout layout = randomLayout(rng, 150, 9, 0.03);
    SolvedSystem a(layout), b(layout);
    buildDominant(a, 20, 4);
    buildDominant(b, 20, 4);
    const double* xa = a.system.solveDampedSystem(1e-20, 1e-9);
    const double* xb = b.system.solveDampedSystem(1e-20, 1e-9);
    EXPECT_EQ(std::memcmp(xa, xb, sizeof(double) * layout.scalars), 0);
}

} // namespace
} // namespace vm
