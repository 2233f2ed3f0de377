#include "platform/cuda/xorwow.h"

#include <array>
#include <cstring>

namespace vm::cuda {
namespace {

constexpr std::uint32_t kWeylStep = 362437u;

// The xorshift part is linear over GF(2): the 160-bit word vector v is
// advanced by a 160 × 160 bit matrix. A matrix is kept as 160 columns, each
// the image of one unit vector (five words).
using Vector = std::array<std::uint32_t, 5>;
struct Matrix {
    std::array<Vector, 160> columns;
};

Vector apply(const Matrix& m, const Vector& v)
{
    Vector out{};
    for (int bit = 0; bit < 160; ++bit)
        if (v[bit / 32] >> (bit % 32) & 1u)
            for (int w = 0; w < 5; ++w)
                out[w] ^= m.columns[bit][w];
    return out;
}

// a · b (apply b first).
Matrix compose(const Matrix& a, const Matrix& b)
{
    Matrix out;
    for (int bit = 0; bit < 160; ++bit)
        out.columns[bit] = apply(a, b.columns[bit]);
    return out;
}

Vector stepOnce(const Vector& v)
{
    XorwowState s{};
    for (int w = 0; w < 5; ++w)
        s.v[w] = v[w];
    (void)xorwowNext(&s);
    Vector out;
    for (int w = 0; w < 5; ++w)
        out[w] = s.v[w];
    return out;
}

// Jump matrices: single[k] advances 2^k draws, sequence[k] 2^(67 + k).
struct JumpTables {
    Matrix single[64];
    Matrix sequence[64];
};

const JumpTables& jumpTables()
{
    static JumpTables* tables = [] {
        auto* t = new JumpTables;
        Matrix m;
        for (int bit = 0; bit < 160; ++bit) {
            Vector unit{};
            unit[bit / 32] = 1u << (bit % 32);
            m.columns[bit] = stepOnce(unit);
        }
        for (int k = 0; k < 64; ++k) {
            t->single[k] = m;
            m = compose(m, m);
        }
        // m is now 2^64 draws; three more squarings reach 2^67.
        for (int k = 64; k < 67; ++k)
            m = compose(m, m);
        for (int k = 0; k < 64; ++k) {
            t->sequence[k] = m;
            m = compose(m, m);
        }
        return t;
    }();
    return *tables;
}

void jump(const Matrix* table, std::uint64_t n, XorwowState* state)
{
    Vector v;
    for (int w = 0; w < 5; ++w)
        v[w] = state->v[w];
    for (int k = 0; k < 64 && n; ++k, n >>= 1)
        if (n & 1u)
            v = apply(table[k], v);
    for (int w = 0; w < 5; ++w)
        state->v[w] = v[w];
}

} // namespace

void xorwowInit(std::uint64_t seed, std::uint64_t subsequence, std::uint64_t offset, XorwowState* state)
{
    std::memset(state, 0, sizeof(*state));
    const std::uint32_t s0 = static_cast<std::uint32_t>(seed) ^ 0xaad26b49u;
    const std::uint32_t s1 = static_cast<std::uint32_t>(seed >> 32) ^ 0xf7dcefddu;
    const std::uint32_t t0 = 1099087573u * s0;
    const std::uint32_t t1 = 2591861531u * s1;
    state->d = 6615241u + t1 + t0;
    state->v[0] = 123456789u + t0;
    state->v[1] = 362436069u ^ t0;
    state->v[2] = 521288629u + t1;
    state->v[3] = 88675123u ^ t1;
    state->v[4] = 5783321u + t0;
    xorwowSkipAheadSequence(subsequence, state);
    xorwowSkipAhead(offset, state);
}

void xorwowSkipAhead(std::uint64_t n, XorwowState* state)
{
    if (n == 0)
        return;
    // Short skips are cheaper drawn than jumped.
    if (n <= 64) {
        for (std::uint64_t i = 0; i < n; ++i)
            (void)xorwowNext(state);
        return;
    }
    jump(jumpTables().single, n, state);
    state->d += kWeylStep * static_cast<std::uint32_t>(n);
}

void xorwowSkipAheadSequence(std::uint64_t n, XorwowState* state)
{
    // 2^67 draws move the Weyl counter by a multiple of 2^32: not at all.
    if (n)
        jump(jumpTables().sequence, n, state);
}

} // namespace vm::cuda
