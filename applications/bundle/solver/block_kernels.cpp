/*
 * Adds, multiplies, mirrors and inverts small dense blocks whose columns are padded to an even
 * length. The function templates do the arithmetic, the wrapper structs make them usable as
 * template arguments, and makeTable expands each wrapper into a constant array indexed by block
 * size, which the accessors at the end hand out. The size is fixed by the table entry chosen and
 * is not compared with the data, so a wrong index walks the block with the wrong column stride. An
 * inverse must be written by diagonalDampInvert before diagonalInverseApply can use it.
 */
#include "applications/bundle/solver/block_kernels.h"

#include <cstring>
#include <utility>

// Every member is one instance of a size-parameterised template: the row
// loops have a compile-time length, so each size is straight-line in its
// rows. Scalar code performs each element's operations in the order the
// two-lane form would (no fused multiply-add, -ffp-contract=off), so the
// results are the same bit for bit. Scalar stores touch only the
// destination doubles; the neighbours of a strip inside its pairs are left
// alone rather than stored back.

namespace vm {
namespace {

// Source and destination share the padded stride: for N = 3 column c starts at double 4c and the
// fourth double is skipped. The index is widened before multiplying so that large column counts do
// not wrap at 32 bits.
template <std::uint32_t N>
void blockAdd(const double* source, double* destination, std::uint32_t columns)
{
    constexpr std::uint32_t ld = paddedRows(N);
    for (std::uint32_t c = 0; c < columns; ++c) {
        const double* s = source + std::uint64_t(c) * ld;
        double* d = destination + std::uint64_t(c) * ld;
        for (std::uint32_t r = 0; r < N; ++r)
            d[r] = d[r] + s[r];
    }
}

// Half moves the start to the second double of the pair. Position 5 lies in pair 2, so the odd
// member starts at 2 * 2 + 1 = 5; the source is not shifted.
template <std::uint32_t N, std::uint32_t Half>
void vectorAdd(const double* source, double* destinationPair)
{
    double* d = destinationPair + Half;
    for (std::uint32_t k = 0; k < N; ++k)
        d[k] = d[k] + source[k];
}

// The strides have different units: doubles for the source, pairs for the destination, hence the
// factor 2. With a destination stride of 3, column 2 of the odd member starts at 2 * 2 * 3 + 1 =
// 13.
template <std::uint32_t N, std::uint32_t Half>
void stripAdd(const double* source, std::uint64_t sourceStride, double* destinationPair,
              std::uint64_t destinationStride, std::uint32_t count)
{
    for (std::uint32_t c = 0; c < count; ++c) {
        const double* s = source + c * sourceStride;
        double* d = destinationPair + 2 * c * destinationStride + Half;
        for (std::uint32_t r = 0; r < N; ++r)
            d[r] = d[r] + s[r];
    }
}

// Here N counts destination rows, which are source columns, and count runs over the source rows.
// Swapping the two would read outside the intended strip.
template <std::uint32_t N, std::uint32_t Half>
void stripAddTransposed(const double* source, std::uint64_t sourceStride, double* destinationPair,
                        std::uint64_t destinationStride, std::uint32_t count)
{
    for (std::uint32_t c = 0; c < count; ++c) {
        double* d = destinationPair + 2 * c * destinationStride + Half;
        for (std::uint32_t r = 0; r < N; ++r)
            d[r] = d[r] + source[r * sourceStride + c];
    }
}

// Uses each stored off-diagonal block B twice in one pass: its transpose times the row's x goes to
// y at the block's columns, and B times x at those columns goes to the row's own part of y. The
// arrays x and y must be distinct, since y[j] is written before x[j] is read.
template <std::uint32_t N>
void blockRowMultiply(const BlockRow* row, const double* x, double* y)
{
    constexpr std::uint32_t ld = paddedRows(N);
    const double* v = row->values;
    const std::uint32_t i0 = row->offset;
    double xi[N];
    double acc[N];
    for (std::uint32_t r = 0; r < N; ++r)
        xi[r] = x[i0 + r];
    // The old y values enter the accumulator here, so the final store completes an addition.
    // Off-diagonal blocks must not cover the row's own range, because anything they added there
    // would be overwritten.
    for (std::uint32_t r = 0; r < N; ++r)
        acc[r] = v[r] * xi[0] + y[i0 + r];
    for (std::uint32_t c = 1; c < N; ++c)
        for (std::uint32_t r = 0; r < N; ++r)
            acc[r] = acc[r] + v[c * ld + r] * xi[c];
    // Skips the diagonal block; the off-diagonal columns follow without gaps, so v just advances
    // one padded column at a time.
    v += N * ld;
    const BlockEntry* entries = row->entries;
    // Entry 0 is the diagonal, so the off-diagonal entries are 1 to count inclusive.
    for (std::uint32_t e = 1; e <= row->count; ++e) {
        const std::uint32_t w = entries[e].size;
        const std::uint32_t j0 = entries[e].offset;
        std::uint32_t t = 0;
        // The body runs before the test, so an entry must have at least one column.
        do {
            const std::uint64_t j = std::uint64_t(j0) + t;
            double dot;
            if constexpr (N == 1) {
                // The spare double takes part, which is why it must stay zero.
                dot = v[0] * xi[0] + v[1];
            } else {
                // Even and odd rows are summed apart and joined at the end, as two lanes would do;
                // a single running sum could round differently. For N = 3 this is (v0 x0 + v2 x2)
                // + v1 x1, and the spare double is not read.
                double even = v[0] * xi[0];
                double odd = v[1] * xi[1];
                for (std::uint32_t r = 2; r < N; r += 2)
                    even = even + v[r] * xi[r];
                for (std::uint32_t r = 3; r < N; r += 2)
                    odd = odd + v[r] * xi[r];
                dot = even + odd;
            }
            y[j] = dot + y[j];
            const double xj = x[j];
            for (std::uint32_t r = 0; r < N; ++r)
                acc[r] = acc[r] + v[r] * xj;
            v += ld;
            ++t;
        } while (t < w);
    }
    for (std::uint32_t r = 0; r < N; ++r)
        y[i0 + r] = acc[r];
}

// Results collect in a local array and are stored after the last read of x, so y may be the same
// array as x. The inverse's offset is not applied: x and y must already point at the block's first
// scalar.
template <std::uint32_t N>
void diagonalInverseApply(const DiagonalInverse* inverse, const double* x, double* y)
{
    constexpr std::uint32_t ld = paddedRows(N);
    const double* v = inverse->data;
    double acc[N];
    for (std::uint32_t r = 0; r < N; ++r)
        acc[r] = v[r] * x[0];
    for (std::uint32_t c = 1; c < N; ++c)
        for (std::uint32_t r = 0; r < N; ++r)
            acc[r] = acc[r] + v[c * ld + r] * x[c];
    for (std::uint32_t r = 0; r < N; ++r)
        y[r] = acc[r];
}

// The damping stays in the system's block, so a second call damps it again: with scale 2 and shift
// 1 a diagonal 4 becomes 9, then 19. Callers must restore the undamped diagonal before trying
// another step.
template <std::uint32_t N>
void diagonalDampInvert(const BlockEntry* diagonal, const DiagonalInverse* inverse, const double* step,
                        std::uint32_t)
{
    constexpr std::uint32_t ld = paddedRows(N);
    double* s = diagonal->data;
    double* d = inverse->data;
    const double scale = step[0];
    const double shift = step[1];
    for (std::uint32_t k = 0; k < N; ++k) {
        const double scaled = s[k * ld + k] * scale;
        s[k * ld + k] = scaled + shift;
    }
    // The elimination works on this copy, which leaves the damped block itself intact for later
    // products.
    std::memcpy(d, s, sizeof(double) * N * ld);
    // Gauss-Jordan in place, pivots in index order, no exchanges.
    for (std::uint32_t k = 0; k < N; ++k) {
        double* pivotColumn = d + k * ld;
        // Nothing tests the pivot and no status is returned, so a zero pivot shows up only as
        // non-finite values in the inverse.
        const double p = 1.0 / pivotColumn[k];
        // The pivot column is scaled first because the updates below use the scaled values as
        // multipliers. For columns (4, 2) and (2, 2), the first pivot gives (0.25, 0.5) and (-0.5,
        // 1); the second gives the inverse, (0.5, -0.5) and (-0.5, 1).
        for (std::uint32_t r = 0; r < N; ++r)
            if (r != k)
                pivotColumn[r] = pivotColumn[r] * p;
        pivotColumn[k] = p;
        for (std::uint32_t c = 0; c < N; ++c) {
            if (c == k)
                continue;
            double* column = d + c * ld;
            const double f = column[k];
            for (std::uint32_t r = 0; r < N; ++r)
                if (r != k)
                    column[r] = column[r] - pivotColumn[r] * f;
            column[k] = (0.0 - p) * f;
        }
    }
    // The upper triangle becomes the transpose of the lower, so the stored
    // inverse is symmetric bit for bit.
    for (std::uint32_t c = 1; c < N; ++c)
        for (std::uint32_t r = 0; r < c; ++r)
            d[c * ld + r] = d[r * ld + c];
}

// Lets callers fill only the lower triangle. For N = 3 the stride is 4, so element (0,2) at double
// 8 is copied from (2,0) at double 2.
template <std::uint32_t N>
void diagonalMirrorLower(double* block)
{
    constexpr std::uint32_t ld = paddedRows(N);
    for (std::uint32_t c = 1; c < N; ++c)
        for (std::uint32_t r = 0; r < c; ++r)
            block[c * ld + r] = block[r * ld + c];
}

// The indices run from 0 to 40 and are shifted by one, so entry n holds the kernel for size n and
// entry 0 is a null pointer.
template <class Kernel, template <std::uint32_t> class Member, std::size_t... I>
constexpr BlockKernelTable<Kernel> makeTable(std::index_sequence<I...>)
{
    return {{nullptr, Member<I + 1>::kernel...}};
}

template <class Kernel, template <std::uint32_t> class Member>
constexpr BlockKernelTable<Kernel> makeTable()
{
    return makeTable<Kernel, Member>(std::make_index_sequence<kMaxDenseBlockSize>());
}

// A function template cannot itself be a template argument, so these structs carry the address of
// one instance per size. The pointer type also checks the kernel's signature at compile time.
template <std::uint32_t N> struct BlockAddMember { static constexpr BlockAddKernel kernel = &blockAdd<N>; };
template <std::uint32_t N> struct VectorEvenMember { static constexpr VectorAddKernel kernel = &vectorAdd<N, 0>; };
template <std::uint32_t N> struct VectorOddMember { static constexpr VectorAddKernel kernel = &vectorAdd<N, 1>; };
template <std::uint32_t N> struct StripEvenMember { static constexpr StripAddKernel kernel = &stripAdd<N, 0>; };
template <std::uint32_t N> struct StripOddMember { static constexpr StripAddKernel kernel = &stripAdd<N, 1>; };
template <std::uint32_t N> struct TransposedEvenMember {
    static constexpr StripAddKernel kernel = &stripAddTransposed<N, 0>;
};
template <std::uint32_t N> struct TransposedOddMember {
    static constexpr StripAddKernel kernel = &stripAddTransposed<N, 1>;
};
template <std::uint32_t N> struct RowMultiplyMember {
    static constexpr BlockRowMultiplyKernel kernel = &blockRowMultiply<N>;
};
template <std::uint32_t N> struct InverseApplyMember {
    static constexpr DiagonalInverseApplyKernel kernel = &diagonalInverseApply<N>;
};
template <std::uint32_t N> struct DampInvertMember {
    static constexpr DiagonalDampInvertKernel kernel = &diagonalDampInvert<N>;
};
template <std::uint32_t N> struct MirrorMember { static constexpr DiagonalMirrorKernel kernel = &diagonalMirrorLower<N>; };

// Being constexpr, the tables are complete before any code runs, so other static initialisers and
// several threads can read them without setup.
constexpr auto kBlockAdd = makeTable<BlockAddKernel, BlockAddMember>();
constexpr auto kVectorEven = makeTable<VectorAddKernel, VectorEvenMember>();
constexpr auto kVectorOdd = makeTable<VectorAddKernel, VectorOddMember>();
constexpr auto kStripEven = makeTable<StripAddKernel, StripEvenMember>();
constexpr auto kStripOdd = makeTable<StripAddKernel, StripOddMember>();
constexpr auto kTransposedEven = makeTable<StripAddKernel, TransposedEvenMember>();
constexpr auto kTransposedOdd = makeTable<StripAddKernel, TransposedOddMember>();
constexpr auto kRowMultiply = makeTable<BlockRowMultiplyKernel, RowMultiplyMember>();
constexpr auto kInverseApply = makeTable<DiagonalInverseApplyKernel, InverseApplyMember>();
constexpr auto kDampInvert = makeTable<DiagonalDampInvertKernel, DampInvertMember>();
constexpr auto kMirror = makeTable<DiagonalMirrorKernel, MirrorMember>();

} // namespace

// The returned references point to constants that live as long as the program, so callers may keep
// them.
const BlockKernelTable<BlockAddKernel>& blockAddKernels() { return kBlockAdd; }
const BlockKernelTable<StripAddKernel>& stripAddEvenKernels() { return kStripEven; }
const BlockKernelTable<StripAddKernel>& stripAddOddKernels() { return kStripOdd; }
const BlockKernelTable<StripAddKernel>& stripAddTransposedEvenKernels() { return kTransposedEven; }
const BlockKernelTable<StripAddKernel>& stripAddTransposedOddKernels() { return kTransposedOdd; }
const BlockKernelTable<VectorAddKernel>& vectorAddEvenKernels() { return kVectorEven; }
const BlockKernelTable<VectorAddKernel>& vectorAddOddKernels() { return kVectorOdd; }
const BlockKernelTable<BlockRowMultiplyKernel>& blockRowMultiplyKernels() { return kRowMultiply; }
const BlockKernelTable<DiagonalInverseApplyKernel>& diagonalInverseApplyKernels() { return kInverseApply; }
const BlockKernelTable<DiagonalDampInvertKernel>& diagonalDampInvertKernels() { return kDampInvert; }
const BlockKernelTable<DiagonalMirrorKernel>& diagonalMirrorLowerKernels() { return kMirror; }

} // namespace vm
