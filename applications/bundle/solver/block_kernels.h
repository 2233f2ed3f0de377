// Dense block kernels of the reduced camera system, one routine per block
// size 1..41, reached through tables indexed by that size.
//
// Block layout shared by the system, the row accumulators and every kernel:
// an m x k block is stored column by column, each column padded to an even
// number of doubles (2 ceil(m/2)), so element (r, c) is the double at
// c * 2 ceil(m/2) + r and every column starts on a 16-byte boundary. The
// spare double of an odd column is zero and no kernel writes it except
// diagonalDampInvert, which copies it. A pair is two doubles starting on a
// 16-byte boundary; the strip and vector adds take the pair holding their
// first destination value and come as an even and an odd member, chosen by
// the lowest bit of the destination position.
//
// The kernels hold no state, check nothing and never fail; concurrent calls
// are safe when their destinations do not overlap. Entry 0 of every table is
// empty: a size outside 1..41 has no kernel, and the structures that feed
// the kernels refuse such sizes before any kernel is chosen.
#pragma once

#include <array>
#include <cstdint>

namespace vm {

// The largest camera the rig kernels list: 11 lens and 30 pose columns.
inline constexpr std::uint32_t kMaxDenseBlockSize = 41;

// Doubles per stored column of an m-row block (m rounded up to even).
constexpr std::uint32_t paddedRows(std::uint32_t m) { return (m + 1) & ~1u; }
// Pairs per stored column of an m-row block.
constexpr std::uint32_t pairsPerColumn(std::uint32_t m) { return (m + 1) / 2; }
constexpr bool isDenseBlockSize(std::uint64_t n) { return n >= 1 && n <= kMaxDenseBlockSize; }

// One stored block of the system: its column block's size and first scalar,
// and its first column.
struct BlockEntry {
    std::uint32_t size;
    std::uint32_t offset;
    double* data;
};

// One block row of the system: the diagonal entry followed by `count`
// off-diagonal entries, and the row's values (the diagonal block, then each
// off-diagonal block in entry order, with no gaps).
struct BlockRow {
    BlockEntry* entries;
    double* values;
    std::uint32_t count;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t paddedSize;
};

// Storage for the inverse of one damped diagonal block, same layout.
struct DiagonalInverse {
    double* data;
    std::uint32_t size;
    std::uint32_t offset;
};

template <class Kernel>
using BlockKernelTable = std::array<Kernel, kMaxDenseBlockSize + 1>;

// destination += source, both with n-row columns, `columns` columns.
using BlockAddKernel = void (*)(const double* source, double* destination, std::uint32_t columns);
// n source values added from the low (even) or high (odd) double of a pair.
using VectorAddKernel = void (*)(const double* source, double* destinationPair);
// Strip add: destination column c (c * destinationStride pairs after the
// pair) rows 0..n-1 += source[c * sourceStride + r].
// Transposed strip add: the same with source[r * sourceStride + c].
using StripAddKernel = void (*)(const double* source, std::uint64_t sourceStride, double* destinationPair,
                                std::uint64_t destinationStride, std::uint32_t count);
// y += (block row) x, the off-diagonal blocks applied directly and mirrored.
using BlockRowMultiplyKernel = void (*)(const BlockRow* row, const double* x, double* y);
// y[0..n) = inverse * x[0..n); writes exactly n doubles.
using DiagonalInverseApplyKernel = void (*)(const DiagonalInverse* inverse, const double* x, double* y);
// Damps the diagonal of the entry's block in place (d * scale + shift) and
// writes the inverse of the damped block, made exactly symmetric. The
// trailing size is ignored.
using DiagonalDampInvertKernel = void (*)(const BlockEntry* diagonal, const DiagonalInverse* inverse,
                                          const double* step, std::uint32_t size);
// Copies the strictly lower triangle of a square block onto the upper.
using DiagonalMirrorKernel = void (*)(double* block);

const BlockKernelTable<BlockAddKernel>& blockAddKernels();
const BlockKernelTable<StripAddKernel>& stripAddEvenKernels();
const BlockKernelTable<StripAddKernel>& stripAddOddKernels();
const BlockKernelTable<StripAddKernel>& stripAddTransposedEvenKernels();
const BlockKernelTable<StripAddKernel>& stripAddTransposedOddKernels();
const BlockKernelTable<VectorAddKernel>& vectorAddEvenKernels();
const BlockKernelTable<VectorAddKernel>& vectorAddOddKernels();
const BlockKernelTable<BlockRowMultiplyKernel>& blockRowMultiplyKernels();
const BlockKernelTable<DiagonalInverseApplyKernel>& diagonalInverseApplyKernels();
const BlockKernelTable<DiagonalDampInvertKernel>& diagonalDampInvertKernels();
const BlockKernelTable<DiagonalMirrorKernel>& diagonalMirrorLowerKernels();

// The members whose destination may start at either half of a pair, chosen
// by the lowest bit of the destination position. A caller passes the pair
// that holds that position: base + position / 2 pairs.
inline const BlockKernelTable<StripAddKernel>& stripAddKernelsAt(std::uint64_t position)
{
    return (position & 1) ? stripAddOddKernels() : stripAddEvenKernels();
}
inline const BlockKernelTable<StripAddKernel>& stripAddTransposedKernelsAt(std::uint64_t position)
{
    return (position & 1) ? stripAddTransposedOddKernels() : stripAddTransposedEvenKernels();
}
inline const BlockKernelTable<VectorAddKernel>& vectorAddKernelsAt(std::uint64_t position)
{
    return (position & 1) ? vectorAddOddKernels() : vectorAddEvenKernels();
}

} // namespace vm
