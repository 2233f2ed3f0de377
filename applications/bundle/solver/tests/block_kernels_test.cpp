/*
 * Checks the block kernels, which are fetched from tables indexed by block size, against plain
 * loops written out in each test. Blocks are column-major with paddedRows(n) doubles per column,
 * so an odd size leaves one spare double at the end of each column. Most tests run through every
 * size up to kMaxDenseBlockSize, fill the inputs from a fixed seed, keep a copy of the
 * destination, call one kernel and compare every double, including those that must stay untouched.
 * Results are compared exactly where the order of operations is fixed, and within a tolerance
 * where sums may be grouped differently.
 */
#include "applications/bundle/solver/block_kernels.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

// 16-byte aligned doubles, every one set to a sentinel that no kernel
// produces, so that any double a kernel should not write shows up.
class AlignedDoubles {
public:
    // The count is in doubles, not bytes. A test passes its own fill where the sentinel would
    // disturb the arithmetic, such as 0.0 for blocks whose spare doubles take part in a sum.
    explicit AlignedDoubles(std::size_t count, double fill = -777.25)
        : data_(static_cast<double*>(allocateAlignedBlock(count * sizeof(double), 16))), count_(count)
    {
        for (std::size_t i = 0; i < count; ++i)
            data_[i] = fill;
    }
    ~AlignedDoubles() { freeBlock(data_); }
    // The object owns its block and frees it in the destructor; a copy would free the same memory
    // twice.
    AlignedDoubles(const AlignedDoubles&) = delete;
    AlignedDoubles& operator=(const AlignedDoubles&) = delete;
    double* data() { return data_; }
    double& operator[](std::size_t i) { return data_[i]; }
    // A detached snapshot, taken before a kernel call so that the old contents remain available
    // for the comparison.
    std::vector<double> copy() const { return std::vector<double>(data_, data_ + count_); }

private:
    double* data_;
    std::size_t count_;
};

// Stricter than ==: it tells 0.0 from -0.0, and it accepts two NaNs with the same bits, which ==
// never does.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double randomValue(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(-2.0, 2.0)(rng); }

TEST(AlignedAllocation, AlignsAndFailsOnInjection)
{
    // 1 and 24 are not multiples of 16, so the alignment has to hold for sizes that do not fill
    // whole 16-byte units.
    for (std::size_t bytes : {1u, 24u, 4096u}) {
        void* block = allocateAlignedBlock(bytes, 16);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
        freeBlock(block);
    }
    EXPECT_EQ(allocateAlignedBlock(64, 24), nullptr); // not a power of two
    // Created only now, because the injected failure would otherwise hit the allocations above
    // that must succeed.
    testing::FailAllocations failNext(0);
    EXPECT_EQ(allocateAlignedBlock(64, 16), nullptr);
}

TEST(BlockKernelTables, HoldOneKernelPerSizeAndNoneForZero)
{
    // The size itself is the index, so slot 0 exists but holds no kernel; a caller must not call
    // through it for an empty block.
    EXPECT_EQ(blockAddKernels()[0], nullptr);
    EXPECT_EQ(diagonalDampInvertKernels()[0], nullptr);
    EXPECT_EQ(vectorAddOddKernels()[0], nullptr);
    // The bound is inclusive: the largest size has its own slot, so each table needs
    // kMaxDenseBlockSize + 1 entries.
    for (std::uint32_t n = 1; n <= kMaxDenseBlockSize; ++n) {
        EXPECT_NE(blockAddKernels()[n], nullptr);
        EXPECT_NE(stripAddTransposedOddKernels()[n], nullptr);
        EXPECT_NE(blockRowMultiplyKernels()[n], nullptr);
        EXPECT_NE(diagonalMirrorLowerKernels()[n], nullptr);
    }
    // The offset's parity selects the family: 4 gives the even table, 7 the odd one. Comparing
    // addresses shows that the very same table is returned.
    EXPECT_EQ(&stripAddKernelsAt(4), &stripAddEvenKernels());
    EXPECT_EQ(&stripAddKernelsAt(7), &stripAddOddKernels());
    EXPECT_EQ(&vectorAddKernelsAt(7), &vectorAddOddKernels());
    EXPECT_EQ(&stripAddTransposedKernelsAt(2), &stripAddTransposedEvenKernels());
}

// The adjuster's residual families see a camera block as "(i, j) at
// i * pitch + j for i <= j"; the kernels see it column-major with the lower
// triangle filled. Both are the same doubles: a block written through the
// first reads back through the second, and multiplies as the symmetric block.
TEST(BlockLayout, AccessorViewAndColumnMajorViewAreTheSameDoubles)
{
    constexpr std::uint32_t n = 5;
    constexpr std::uint32_t pitch = paddedRows(n);
    AlignedDoubles block(n * pitch, 0.0);
    double dense[n][n];
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = i; j < n; ++j) {
            // Each pair (i, j) gets its own value, so a swapped index cannot go unnoticed: (1, 3)
            // holds 14 and, with a pitch of 6, sits at position 9.
            const double v = 1.0 + i * 10 + j;
            block[i * pitch + j] = v; // the accessor's view
            dense[i][j] = dense[j][i] = v;
        }
    // Runs before the mirror step, when only the lower triangle is filled, so r starts at c.
    for (std::uint32_t c = 0; c < n; ++c)
        for (std::uint32_t r = c; r < n; ++r)
            EXPECT_EQ(block[c * pitch + r], dense[r][c]) << r << "," << c; // element (r, c), lower triangle
    diagonalMirrorLowerKernels()[n](block.data());
    for (std::uint32_t c = 0; c < n; ++c)
        EXPECT_EQ(block[c * pitch + n], 0.0) << "spare double of column " << c;

    // A row with no off-diagonal entries: the single entry is the diagonal block at scalar offset
    // 0, and the product reduces to the dense block times x.
    BlockEntry diagonal{n, 0, block.data()};
    BlockRow row{&diagonal, block.data(), 0, 0, n, pitch};
    const double x[n] = {1, -2, 3, 0.5, 4};
    // Must start at zero, since the multiply kernel adds to y instead of overwriting it.
    double y[n] = {};
    blockRowMultiplyKernels()[n](&row, x, y);
    for (std::uint32_t r = 0; r < n; ++r) {
        double expected = 0.0;
        for (std::uint32_t c = 0; c < n; ++c)
            expected += dense[r][c] * x[c];
        EXPECT_DOUBLE_EQ(y[r], expected);
    }
}

TEST(BlockAdd, AddsRowsAndKeepsSpareDoublesForEverySize)
{
    std::mt19937_64 rng(1);
    for (std::uint32_t n = 1; n <= kMaxDenseBlockSize; ++n) {
        const std::uint32_t ld = paddedRows(n);
        // Three columns are allocated but the kernel is told to add two, so the third shows any
        // write past the requested count.
        const std::uint32_t columns = 3;
        AlignedDoubles source(ld * columns), destination(ld * columns);
        for (std::uint32_t i = 0; i < ld * columns; ++i) {
            source[i] = randomValue(rng);
            // The spare doubles get random values too; if a kernel added them, the destination
            // would change where it must not.
            destination[i] = randomValue(rng);
        }
        const std::vector<double> before = destination.copy();
        blockAddKernels()[n](source.data(), destination.data(), 2);
        for (std::uint32_t c = 0; c < columns; ++c)
            for (std::uint32_t r = 0; r < ld; ++r) {
                const std::uint32_t i = c * ld + r;
                // For n = 3 a column takes 4 doubles: index 3 is a spare and stays, index 4 is row
                // 0 of column 1 and is added to, and from index 8 on nothing changes.
                const bool added = c < 2 && r < n;
                EXPECT_EQ(destination[i], added ? before[i] + source[i] : before[i]) << "n " << n << " @" << i;
            }
    }
}

// A reference for the four strip families and the two vector families:
// the destination as a set of doubles, and which ones change.
struct StripCase {
    // When set, the source is read with rows and columns exchanged; the destination is laid out
    // the same either way.
    bool transposed;
    // When set, the strip begins at the second double of a 16-byte pair, so the first double of
    // each column must be left alone.
    bool odd;
};

TEST(StripAdd, AllFamiliesSizesAndCountsAddExactlyTheirStrip)
{
    std::mt19937_64 rng(2);
    const StripCase cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const StripCase& sc : cases) {
        const auto& table = sc.transposed ? (sc.odd ? stripAddTransposedOddKernels() : stripAddTransposedEvenKernels())
                                          : (sc.odd ? stripAddOddKernels() : stripAddEvenKernels());
        for (std::uint32_t n = 1; n <= kMaxDenseBlockSize; ++n) {
            // A count of 0 must change nothing. The destination has seven columns, so even a count
            // of 6 leaves one to catch an overrun.
            for (std::uint32_t count : {0u, 1u, 2u, 3u, 6u}) {
                // For n = 5 this is 5 pairs, or 10 doubles per column. An odd strip fills rows 1
                // to 5, leaving row 0 and rows 6 to 9 as untouched neighbours.
                const std::uint64_t dstStride = (n + 1) / 2 + 2; // pairs; room beyond the strip
                // Odd: unaligned source columns; longer than the largest size.
                const std::uint64_t srcStride = kMaxDenseBlockSize + 2;
                AlignedDoubles destination(2 * dstStride * 7);
                // Large enough for both readings: the transposed one walks up to
                // kMaxDenseBlockSize source columns, the plain one up to six. The extra double
                // makes up for the shifted start below.
                std::vector<double> source(srcStride * (kMaxDenseBlockSize + 4) + 1);
                for (double& v : source)
                    v = randomValue(rng);
                const double* src = source.data() + 1; // not 16-byte aligned
                const std::vector<double> before = destination.copy();
                table[n](src, srcStride, destination.data(), dstStride, count);
                const std::uint32_t first = sc.odd ? 1 : 0;
                for (std::uint64_t i = 0; i < 2 * dstStride * 7; ++i) {
                    const std::uint64_t c = i / (2 * dstStride);
                    const std::uint64_t r = i % (2 * dstStride);
                    double expected = before[i];
                    // Take n = 2, odd, count 2: a column has 6 doubles, so index 7 is column 1,
                    // row 1, which is strip row 0. The plain kernel adds src[srcStride] there, the
                    // transposed one src[1].
                    if (c < count && r >= first && r < first + n) {
                        const std::uint64_t row = r - first;
                        expected += sc.transposed ? src[row * srcStride + c] : src[c * srcStride + row];
                    }
                    // Each target double receives a single addition, so there is no rounding order
                    // to allow for and the bits must match.
                    ASSERT_TRUE(sameBits(destination[i], expected))
                        << "transposed " << sc.transposed << " odd " << sc.odd << " n " << n << " count " << count
                        << " @" << i;
                }
            }
        }
    }
}

TEST(VectorAdd, EvenAndOddMembersTouchOnlyTheirValues)
{
    for (const bool odd : {false, true}) {
        for (std::uint32_t n = 1; n <= kMaxDenseBlockSize; ++n) {
            // Room for the largest size past a pair's start, and beyond.
            constexpr std::uint32_t room = 2 * ((kMaxDenseBlockSize + 1) / 2 + 2);
            // The kernel gets the address two doubles in, which is still the start of a 16-byte
            // pair, so writes before the vector show up as well as writes after it.
            AlignedDoubles destination(room);
            std::vector<double> source(n + 1);
            for (std::uint32_t k = 0; k <= n; ++k)
                source[k] = 0.5 + k;
            const std::vector<double> before = destination.copy();
            (odd ? vectorAddOddKernels() : vectorAddEvenKernels())[n](source.data() + 1, destination.data() + 2);
            for (std::uint32_t i = 0; i < room; ++i) {
                // Signed, so that positions before the vector give a negative k instead of
                // wrapping to a huge one. For the odd family index 3 gives k = 0, which takes
                // source[1] = 1.5.
                const std::int64_t k = std::int64_t(i) - 2 - (odd ? 1 : 0);
                const double expected = (k >= 0 && k < n) ? before[i] + source[k + 1] : before[i];
                ASSERT_EQ(destination[i], expected) << "odd " << odd << " n " << n << " @" << i;
            }
        }
    }
}

// A symmetric positive definite n x n block in the stored layout.
void fillSpd(std::mt19937_64& rng, std::uint32_t n, double* block)
{
    const std::uint32_t ld = paddedRows(n);
    std::vector<double> g(n * n);
    for (double& v : g)
        v = randomValue(rng);
    for (std::uint32_t c = 0; c < n; ++c) {
        for (std::uint32_t r = 0; r < n; ++r) {
            // Builds G * G^T plus n on the diagonal. The product alone could be nearly singular;
            // the added n keeps every eigenvalue at n or above, up to rounding, so the inverse
            // stays accurate.
            double s = r == c ? n : 0.0;
            for (std::uint32_t k = 0; k < n; ++k)
                s += g[r * n + k] * g[c * n + k];
            block[c * ld + r] = s;
        }
        // Odd sizes only: the spare double is cleared because the kernels may carry it along.
        if (ld != n)
            block[c * ld + n] = 0.0;
    }
}

TEST(DiagonalDampInvert, InvertsTheDampedBlockSymmetricallyForEverySize)
{
    std::mt19937_64 rng(3);
    // The first value scales the diagonal and the second is added to it, so a diagonal entry of 8
    // becomes 8 * 1.25 + 0.5 = 10.5.
    const double step[2] = {1.25, 0.5};
    for (std::uint32_t n = 1; n <= kMaxDenseBlockSize; ++n) {
        const std::uint32_t ld = paddedRows(n);
        // The NaN fill would spread into the result if the kernel read the old contents of the
        // inverse. The two extra doubles lie beyond the block.
        AlignedDoubles source(n * ld + 2), inverse(n * ld + 2, std::numeric_limits<double>::quiet_NaN());
        fillSpd(rng, n, source.data());
        // Replaces the NaN just past the block with an ordinary number, since NaN never compares
        // equal and could not prove that the place was left alone.
        inverse[n * ld] = -777.25;
        const std::vector<double> undamped = source.copy();
        BlockEntry entry{n, 0, source.data()};
        DiagonalInverse record{inverse.data(), n, 0};
        // The trailing size is ignored; D's former contents (NaN) do not matter.
        diagonalDampInvertKernels()[n](&entry, &record, step, 999);
        for (std::uint32_t i = 0; i < n * ld; ++i) {
            const std::uint32_t c = i / ld, r = i % ld;
            // The kernel damps the source in place: the diagonal is changed in the block itself,
            // while every other double, spares included, keeps its bits.
            const double expected = (r == c) ? undamped[i] * step[0] + step[1] : undamped[i];
            ASSERT_TRUE(sameBits(source[i], expected)) << "n " << n << " @" << i;
        }
        EXPECT_EQ(source[n * ld], -777.25); // beyond the block
        EXPECT_EQ(inverse[n * ld], -777.25);
        for (std::uint32_t c = 0; c < n; ++c) {
            if (ld != n) {
                EXPECT_TRUE(sameBits(inverse[c * ld + n], source[c * ld + n])) << "spare copied";
            }
            for (std::uint32_t r = 0; r < n; ++r) {
                // Exact symmetry is required, not merely close values; it holds because one
                // triangle of the result is a copy of the other.
                EXPECT_TRUE(sameBits(inverse[c * ld + r], inverse[r * ld + c])) << "n " << n;
                double product = 0.0; // (D S)(r, c)
                // Multiplies by the source as it stands after the call, which is the damped block;
                // the undamped copy would not give the identity.
                for (std::uint32_t k = 0; k < n; ++k)
                    product += inverse[k * ld + r] * source[c * ld + k];
                EXPECT_NEAR(product, r == c ? 1.0 : 0.0, 1e-10) << "n " << n;
            }
        }
    }
}

TEST(DiagonalDampInvert, SizeOneAndPlainAndZeroPivotCases)
{
    // Size 1 still takes two doubles per column. The inverse starts at 5.0 in both, so the zero
    // expected in d[1] can only come from a write.
    AlignedDoubles s(2, 0.0), d(2, 5.0);
    s[0] = 4.0;
    BlockEntry entry{1, 0, s.data()};
    DiagonalInverse record{d.data(), 1, 0};
    const double plain[2] = {1.0, 0.0};
    diagonalDampInvertKernels()[1](&entry, &record, plain, 1);
    EXPECT_EQ(s[0], 4.0);
    EXPECT_EQ(d[0], 0.25);
    EXPECT_EQ(d[1], 0.0); // the source's spare double, copied
    // The earlier call left the source at 4.0, as its step changes nothing. Now 4 * 1 - 4 = 0, and
    // the reciprocal of that pivot is infinite; callers must look for such results themselves.
    const double toZero[2] = {1.0, -4.0};
    diagonalDampInvertKernels()[1](&entry, &record, toZero, 1);
    EXPECT_EQ(s[0], 0.0);
    EXPECT_TRUE(std::isinf(d[0])); // no report, no guard
}

TEST(DiagonalDampInvert, TrianglesThatDifferGiveTheMirroredLowerResult)
{
    // The determinant is 2 * 3 - 5 * 1 = 1, so every value in the inverse is a whole number and
    // can be compared exactly.
    AlignedDoubles s(4, 0.0), d(4);
    s[0] = 2.0; // column 0: (0,0), (1,0)
    s[1] = 1.0;
    s[2] = 5.0; // (0,1): differs from (1,0)
    s[3] = 3.0;
    BlockEntry entry{2, 0, s.data()};
    DiagonalInverse record{d.data(), 2, 0};
    const double plain[2] = {1.0, 0.0};
    diagonalDampInvertKernels()[2](&entry, &record, plain, 2);
    // The inverse of S is [[3, -5], [-1, 2]]; its lower value replaces the upper.
    EXPECT_EQ(d[0], 3.0);
    EXPECT_EQ(d[1], -1.0);
    EXPECT_EQ(d[2], -1.0);
    EXPECT_EQ(d[3], 2.0);
}

TEST(DiagonalInverseApply, WritesExactlyNDoublesAtAnyAlignment)
{
    std::mt19937_64 rng(4);
    for (std::uint32_t n = 1; n <= kMaxDenseBlockSize; ++n) {
        const std::uint32_t ld = paddedRows(n);
        AlignedDoubles inverse(n * ld);
        for (std::uint32_t i = 0; i < n * ld; ++i)
            inverse[i] = randomValue(rng);
        DiagonalInverse record{inverse.data(), n, 0};
        // Both vectors are one double longer at the front, so the kernel receives addresses one
        // double in. The places around y's n results hold -1.5 and must keep it.
        std::vector<double> x(n + 1), y(n + 3, -1.5);
        for (double& v : x)
            v = randomValue(rng);
        diagonalInverseApplyKernels()[n](&record, x.data() + 1, y.data() + 1); // odd positions
        EXPECT_EQ(y[0], -1.5);
        EXPECT_EQ(y[n + 1], -1.5);
        for (std::uint32_t r = 0; r < n; ++r) {
            // The previous contents of y do not enter the sum: this kernel overwrites, unlike the
            // row multiply. Columns are added from left to right, and the bit comparison below
            // depends on that order, as another one could round differently.
            double expected = inverse[r] * x[1];
            for (std::uint32_t c = 1; c < n; ++c)
                expected = expected + inverse[c * ld + r] * x[1 + c];
            EXPECT_TRUE(sameBits(y[1 + r], expected)) << "n " << n;
        }
    }
}

TEST(DiagonalMirrorLower, CopiesTheLowerTriangleOnly)
{
    for (std::uint32_t n = 1; n <= kMaxDenseBlockSize; ++n) {
        const std::uint32_t ld = paddedRows(n);
        AlignedDoubles block(n * ld);
        // Each double holds its own index, so a wrong value tells where it was copied from.
        for (std::uint32_t i = 0; i < n * ld; ++i)
            block[i] = i;
        diagonalMirrorLowerKernels()[n](block.data());
        for (std::uint32_t c = 0; c < n; ++c)
            for (std::uint32_t r = 0; r < ld; ++r) {
                // For n = 3 with 4 doubles per column, the element in row 0 of column 2 is at
                // index 8 and must now hold 2, the index of its mirror. The diagonal, the lower
                // triangle and the spares keep their own index.
                const double expected = (r < c) ? double(r * ld + c) : double(c * ld + r);
                EXPECT_EQ(block[c * ld + r], expected) << "n " << n;
            }
    }
}

// One block row against a dense reference: entries of differing widths (1
// then 20 then 3), an odd row offset and column offsets out of order.
TEST(BlockRowMultiply, AppliesTheRowAndItsMirrorForEverySize)
{
    std::mt19937_64 rng(5);
    const std::uint32_t widths[] = {1, 20, 3};
    // Past the diagonal block's rows (3 .. 3 + n - 1) for every size.
    const std::uint32_t columnOffsets[] = {120, 50, 100};
    for (std::uint32_t n = 1; n <= kMaxDenseBlockSize; ++n) {
        // With 0 entries only the diagonal block takes part; with 3 the mirrored products are
        // added as well.
        for (std::uint32_t count : {0u, 3u}) {
            const std::uint32_t ld = paddedRows(n);
            const std::uint32_t i0 = 3;
            std::uint32_t total = n;
            for (std::uint32_t e = 0; e < count; ++e)
                total += widths[e];
            // Zero filled, and the loop below writes rows under n only, so the spare doubles stay
            // zero as the size-1 kernel needs.
            AlignedDoubles values(total * ld, 0.0);
            for (std::uint32_t c = 0; c < total; ++c)
                for (std::uint32_t r = 0; r < n; ++r)
                    values[c * ld + r] = randomValue(rng);
            // Copies the lower triangle to the upper, so the reference, which reads the full
            // square, agrees with the kernel whichever triangle that uses.
            for (std::uint32_t c = 0; c < n; ++c) // a symmetric diagonal block
                for (std::uint32_t r = 0; r < c; ++r)
                    values[c * ld + r] = values[r * ld + c];
            std::vector<BlockEntry> entries(1 + count);
            entries[0] = {n, i0, values.data()};
            // The entries carry no value pointer. Their columns follow the diagonal block directly
            // in the row's storage, in entry order, and the kernel must find them from there.
            for (std::uint32_t e = 0; e < count; ++e)
                entries[1 + e] = {widths[e], columnOffsets[e], nullptr};
            // The count covers off-diagonal entries only; the diagonal entry at position 0 is not
            // included.
            BlockRow row{entries.data(), values.data(), count, i0, n, ld};
            std::vector<double> x(130), y(130), expected(130);
            for (std::uint32_t k = 0; k < 130; ++k) {
                x[k] = randomValue(rng);
                // Both start from the same random value, so a kernel that overwrote y instead of
                // adding to it would fail.
                y[k] = expected[k] = randomValue(rng);
            }
            for (std::uint32_t r = 0; r < n; ++r)
                for (std::uint32_t c = 0; c < n; ++c)
                    expected[i0 + r] += values[c * ld + r] * x[i0 + c];
            // Runs on across the entries without a reset: the first takes column n, the second n +
            // 1 to n + 20, the third n + 21 to n + 23.
            std::uint32_t column = n;
            for (std::uint32_t e = 0; e < count; ++e)
                for (std::uint32_t t = 0; t < widths[e]; ++t, ++column)
                    for (std::uint32_t r = 0; r < n; ++r) {
                        const double b = values[column * ld + r];
                        // Only one side of the symmetric matrix is stored, so each value serves
                        // twice: here as B * x for this row, and next as its transpose for the
                        // entry's rows.
                        expected[i0 + r] += b * x[columnOffsets[e] + t];
                        expected[columnOffsets[e] + t] += b * x[i0 + r];
                    }
            blockRowMultiplyKernels()[n](&row, x.data(), y.data());
            for (std::uint32_t k = 0; k < 130; ++k)
                ASSERT_NEAR(y[k], expected[k], 1e-12) << "n " << n << " count " << count << " @" << k;
        }
    }
}

// The size-1 member adds the spare double of every off-diagonal column,
// which is why the spare doubles must stay zero.
TEST(BlockRowMultiply, SizeOneAddsTheSpareDouble)
{
    AlignedDoubles values(4, 0.0);
    values[0] = 2.0; // diagonal
    values[2] = 3.0; // off-diagonal column, spare at values[3]
    BlockEntry entries[2] = {{1, 0, values.data()}, {1, 1, values.data() + 2}};
    BlockRow row{entries, values.data(), 1, 0, 1, 2};
    // By hand: y[0] = 2 * 1 + 3 * 10 = 32 and y[1] = 3 * 1 = 3.
    const double x[2] = {1.0, 10.0};
    double y[2] = {};
    blockRowMultiplyKernels()[1](&row, x, y);
    EXPECT_EQ(y[0], 2.0 + 30.0);
    EXPECT_EQ(y[1], 3.0);
    // With a non-zero spare the second result becomes 3 * 1 + 0.5 * 1 = 3.5, although 0.5 is no
    // element of the matrix.
    values[3] = 0.5;
    double z[2] = {};
    blockRowMultiplyKernels()[1](&row, x, z);
    EXPECT_EQ(z[1], 3.5);
}

} // namespace
} // namespace vm
