// Layouts, random values and a dense view of a BlockSparseSystem for the
// solver tests.
#pragma once

#include "applications/bundle/solver/block_sparse_system.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace vm::testing_support {

// Block sizes and neighbour lists, turned into the caller-owned layout.
struct TestLayout {
    std::vector<std::uint32_t> sizes;
    // link() keeps these lists symmetric; a test that pushes into one directly gets a one-sided
    // neighbour.
    std::vector<std::vector<std::uint32_t>> neighbours;
    // Backing storage for the linked lists whose heads sit in entries. A copied TestLayout still
    // points into the source's nodes until finish() is called on the copy.
    std::vector<NeighbourNode> nodes;
    std::vector<BlockLayoutEntry> entries;
    // Stays 0 until finish() runs, so code that sizes vectors by it needs a finished layout.
    std::uint64_t scalars = 0;

    // neighbours is sized from the member sizes, which is declared and so initialised first;
    // blockSizes has already been moved from.
    explicit TestLayout(std::vector<std::uint32_t> blockSizes)
        : sizes(std::move(blockSizes)), neighbours(sizes.size())
    {
    }
    void link(std::uint32_t a, std::uint32_t b)
    {
        neighbours[a].push_back(b);
        neighbours[b].push_back(a);
    }
    // Offsets are running sums of the sizes.
    const BlockLayoutEntry* finish()
    {
        std::size_t total = 0;
        for (const auto& list : neighbours)
            total += list.size();
        // Full size up front: the loop below stores addresses of nodes, which a growing vector
        // would invalidate. For the same reason, a further finish() ends the use of lists handed
        // out earlier.
        nodes.assign(total, NeighbourNode{});
        entries.assign(sizes.size(), BlockLayoutEntry{});
        std::size_t k = 0;
        scalars = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            NeighbourNode* head = nullptr;
            // Each node is put in front of the previous head, so walking backwards keeps the list
            // order: {1, 2, 3} links 3, then 2, then 1, and the head is 1. An empty list leaves a
            // null head.
            for (std::size_t n = neighbours[i].size(); n-- > 0;) {
                nodes[k] = {head, neighbours[i][n]};
                head = &nodes[k++];
            }
            // The offset is taken before this block's size is added: sizes {3, 1, 2} give offsets
            // 0, 3, 4 and end with scalars = 6.
            entries[i] = {head, sizes[i], static_cast<std::uint32_t>(neighbours[i].size()),
                          static_cast<std::uint32_t>(scalars)};
            scalars += sizes[i];
        }
        return entries.data();
    }
    std::uint64_t expected() const
    {
        // A link sits in two lists but is stored as one block, hence the half: a chain of 3 blocks
        // has 4 list entries and gives 3 + 2 = 5.
        std::uint64_t total = 0;
        for (const auto& list : neighbours)
            total += list.size();
        return sizes.size() + total / 2;
    }
    std::uint32_t count() const { return static_cast<std::uint32_t>(sizes.size()); }
};

// A random connected-ish layout of `blocks` blocks of 1..maxSize scalars.
inline TestLayout randomLayout(std::mt19937_64& rng, std::uint32_t blocks, std::uint32_t maxSize, double linkChance)
{
    std::vector<std::uint32_t> sizes(blocks);
    for (auto& s : sizes)
        s = 1 + static_cast<std::uint32_t>(rng() % maxSize);
    TestLayout layout(sizes);
    std::bernoulli_distribution link(linkChance);
    // Consecutive blocks are linked without drawing from rng, which forms a chain through all
    // blocks; other pairs take one chance each. Visiting only j > i avoids duplicate links.
    for (std::uint32_t i = 0; i < blocks; ++i)
        for (std::uint32_t j = i + 1; j < blocks; ++j)
            if (j == i + 1 || link(rng))
                layout.link(i, j);
    return layout;
}

// Element (r, c) of a stored block with `rows` rows.
inline double& at(BlockEntry* entry, std::uint32_t rows, std::uint32_t r, std::uint32_t c)
{
    // Columns follow each other with a stride of rows rounded up to even: with 3 rows the stride
    // is 4, so element (1, 2) is data[9].
    return entry->data[c * ((rows + 1) & ~1u) + r];
}

// Fills every stored block with random values, the diagonal blocks
// symmetric and strongly dominant so the whole matrix is positive definite.
inline void fillDominant(BlockSparseSystem& system, const TestLayout& layout, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> rowSums(layout.scalars, 0.0);
    for (std::uint32_t i = 0; i < system.blockCount(); ++i) {
        const BlockRow& row = system.rows()[i];
        // Entry 0 is the diagonal block and row.count leaves it out, so the off-diagonal blocks
        // are 1 to count inclusive.
        for (std::uint32_t e = 1; e <= row.count; ++e) {
            BlockEntry* entry = &row.entries[e];
            for (std::uint32_t c = 0; c < entry->size; ++c)
                for (std::uint32_t r = 0; r < row.size; ++r) {
                    const double v = value(rng);
                    at(entry, row.size, r, c) = v;
                    // The block also stands for its transpose below the diagonal, so each value
                    // counts towards a scalar row of both blocks.
                    rowSums[row.offset + r] += std::fabs(v);
                    rowSums[entry->offset + c] += std::fabs(v);
                }
        }
    }
    for (std::uint32_t i = 0; i < system.blockCount(); ++i) {
        const BlockRow& row = system.rows()[i];
        BlockEntry* diagonal = row.entries;
        for (std::uint32_t c = 0; c < row.size; ++c)
            for (std::uint32_t r = c + 1; r < row.size; ++r) {
                const double v = value(rng);
                at(diagonal, row.size, r, c) = at(diagonal, row.size, c, r) = v;
                rowSums[row.offset + r] += std::fabs(v);
                rowSums[row.offset + c] += std::fabs(v);
            }
        // Exceeds the sum of the other magnitudes in its row by at least 0.5: a sum of 2.0 and a
        // draw of -0.4 give 2.8.
        for (std::uint32_t k = 0; k < row.size; ++k)
            at(diagonal, row.size, k, k) = rowSums[row.offset + k] + 1.0 + value(rng) * 0.5;
    }
    for (std::uint64_t k = 0; k < layout.scalars; ++k)
        system.rightHandSide()[k] = value(rng);
}

// The stored matrix as a dense symmetric N x N (row-major); the diagonal
// blocks are read as stored, both triangles.
inline std::vector<double> denseMatrix(const BlockSparseSystem& system)
{
    const std::uint64_t n = system.scalarCount();
    std::vector<double> a(n * n, 0.0);
    for (std::uint32_t i = 0; i < system.blockCount(); ++i) {
        const BlockRow& row = system.rows()[i];
        for (std::uint32_t e = 0; e <= row.count; ++e) {
            BlockEntry* entry = &row.entries[e];
            for (std::uint32_t c = 0; c < entry->size; ++c)
                for (std::uint32_t r = 0; r < row.size; ++r) {
                    const double v = at(entry, row.size, r, c);
                    a[(row.offset + r) * n + entry->offset + c] = v;
                    // Diagonal blocks are not mirrored, since that would overwrite one stored
                    // triangle with the other and hide a difference between them.
                    if (e > 0)
                        a[(entry->offset + c) * n + row.offset + r] = v;
                }
        }
    }
    return a;
}

// Solves a dense symmetric positive definite system by Gaussian elimination.
inline std::vector<double> denseSolve(std::vector<double> a, std::vector<double> b)
{
    const std::size_t n = b.size();
    // No pivoting: positive definiteness keeps the pivots above zero, while a zero pivot would
    // divide by zero. Both arguments are copies because elimination overwrites them.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t r = k + 1; r < n; ++r) {
            const double f = a[r * n + k] / a[k * n + k];
            for (std::size_t c = k; c < n; ++c)
                a[r * n + c] -= f * a[k * n + c];
            b[r] -= f * b[k];
        }
    std::vector<double> x(n);
    // Back substitution from the last row, as x[k] needs the later unknowns. For rows (2, 1), (1,
    // 2) and b = (3, 3), elimination leaves 1.5 x1 = 1.5, so x1 = 1 and x0 = (3 - 1) / 2 = 1.
    for (std::size_t k = n; k-- > 0;) {
        double s = b[k];
        for (std::size_t c = k + 1; c < n; ++c)
            s -= a[k * n + c] * x[c];
        x[k] = s / a[k * n + k];
    }
    return x;
}

} // namespace vm::testing_support
