// The C runtime's rand() as the system uses it: a linear congruential
// generator with one state per thread (multiplier 214013, increment 2531011,
// result bits 16..30, so 0..32767). Every thread starts at state 1; a
// thread's draws never disturb another's. Which items of a parallel loop a
// thread runs depends on timing and the team's size, so the parallel layer
// runs every loop item from a state of its own (RuntimeRandScope with
// runtimeRandItemSeed of the item's index) and puts the thread's state back
// afterwards: an item's draws depend on the item alone. glibc's rand() is
// process-wide with 31-bit results and must not stand in for it.
#pragma once

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kRuntimeRandMax = 0x7FFF;
// The state every thread starts at.
inline constexpr std::uint32_t kRuntimeRandInitialState = 1;

// The next 15-bit value of the calling thread's sequence.
std::uint32_t runtimeRand();

// Sets the calling thread's state as srand(seed) does.
void seedRuntimeRand(std::uint32_t seed);

// The calling thread's state (what seedRuntimeRand would set back).
std::uint32_t runtimeRandState();

// The state a parallel loop's item `index` starts from: a mix of the index,
// different for every index below 2^32.
std::uint32_t runtimeRandItemSeed(std::uint64_t index);

// The state a piece of work named by its content starts from (for example
// a step, a cycle and the numbers of two cameras): the same keys give the
// same state on every team, and changing any key gives another sequence.
// Work whose loop index depends on how a list was gathered, or that is
// tried again later and should then draw afresh, seeds itself with this.
std::uint32_t runtimeRandKeyedSeed(std::uint32_t key0, std::uint32_t key1, std::uint32_t key2, std::uint32_t key3);

// Seeds the calling thread's sequence for one piece of work and restores
// the state the thread had when the scope ends.
class RuntimeRandScope {
public:
    explicit RuntimeRandScope(std::uint32_t seed) : saved_(runtimeRandState()) { seedRuntimeRand(seed); }
    ~RuntimeRandScope() { seedRuntimeRand(saved_); }
    RuntimeRandScope(const RuntimeRandScope&) = delete;
    RuntimeRandScope& operator=(const RuntimeRandScope&) = delete;

private:
    std::uint32_t saved_;
};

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
