// The XORWOW generator of the device kernels: Marsaglia's xorshift of five
// 32-bit words plus a Weyl counter, in a 48-byte state so that a 16 × 16
// block of states has rows of 1536 bytes.
//
// A state is initialised from a 64-bit seed, a subsequence (2^67 draws
// apart) and an offset (single draws); `skipAhead(n)` equals n discarded
// draws, done by jumping, so any n costs the same. The same seed always
// gives the same sequence. Kernels use the generator through these plain
// functions; any thread may use its own states.
#pragma once

#include <cstdint>

namespace vm::cuda {

struct XorwowState {
    std::uint32_t d;
    std::uint32_t v[5];
    // Room kept so the state has its device size; not read here.
    std::int32_t spareFlag;
    std::int32_t spareFlagDouble;
    float spareFloat;
    std::uint32_t padding;
    double spareDouble;
};
static_assert(sizeof(XorwowState) == 48, "a generator state is 48 bytes");

void xorwowInit(std::uint64_t seed, std::uint64_t subsequence, std::uint64_t offset, XorwowState* state);
void xorwowSkipAhead(std::uint64_t n, XorwowState* state);
void xorwowSkipAheadSequence(std::uint64_t n, XorwowState* state);

// The next 32-bit draw.
inline std::uint32_t xorwowNext(XorwowState* state)
{
    const std::uint32_t t = state->v[0] ^ (state->v[0] >> 2);
    state->v[0] = state->v[1];
    state->v[1] = state->v[2];
    state->v[2] = state->v[3];
    state->v[3] = state->v[4];
    state->v[4] = (state->v[4] ^ (state->v[4] << 4)) ^ (t ^ (t << 1));
    state->d += 362437u;
    return state->v[4] + state->d;
}

// A draw r as the float r · 2^-32 + 2^-33, in (0, 1].
inline float xorwowUniform(XorwowState* state)
{
    constexpr float kScale = 2.3283064365386963e-10f; // 2^-32
    return static_cast<float>(xorwowNext(state)) * kScale + kScale / 2.0f;
}

} // namespace vm::cuda
