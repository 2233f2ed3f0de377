// The C runtime's rand() as the system uses it: a linear congruential
// generator with one state per thread (multiplier 214013, increment 2531011,
// result bits 16..30, so 0..32767). Every thread starts at state 1 and the
// program never seeds it, so each thread's sequence is fixed run to run; a
// thread's draws never disturb another's. glibc's rand() is process-wide
// with 31-bit results and must not stand in for it.
#pragma once

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kRuntimeRandMax = 0x7FFF;

// The next 15-bit value of the calling thread's sequence.
std::uint32_t runtimeRand();

// Sets the calling thread's state as srand(seed) does. For tests and probes:
// the program itself leaves every thread at its initial state.
void seedRuntimeRand(std::uint32_t seed);

// A 30-bit value from two calls, the first call in the low 15 bits.
std::uint32_t drawRandom30();

// The index below m that a 30-bit value r selects: (m * r) >> 30 in 64-bit
// unsigned arithmetic; m = 0 gives 0.
inline std::uint32_t scaleRandomIndex(std::uint32_t m, std::uint32_t r)
{
    return static_cast<std::uint32_t>((std::uint64_t(m) * r) >> 30);
}

// scaleRandomIndex(m, drawRandom30()).
inline std::uint32_t drawRandomIndex(std::uint32_t m) { return scaleRandomIndex(m, drawRandom30()); }

} // namespace vm
