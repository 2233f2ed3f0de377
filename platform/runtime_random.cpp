#include "platform/runtime_random.h"

#include <initializer_list>

namespace vm {
namespace {

thread_local std::uint32_t threadState = kRuntimeRandInitialState;

} // namespace

std::uint32_t runtimeRand()
{
    threadState = threadState * 214013u + 2531011u; // wraps modulo 2^32
    return (threadState >> 16) & kRuntimeRandMax;
}

void seedRuntimeRand(std::uint32_t seed) { threadState = seed; }

std::uint32_t runtimeRandState() { return threadState; }

std::uint32_t runtimeRandItemSeed(std::uint64_t index)
{
    // An odd multiplier is a bijection on 32 bits; the xor-shift spreads the
    // high bits of neighbouring indices into the low ones the generator's
    // results are taken from.
    std::uint32_t x = static_cast<std::uint32_t>(index ^ (index >> 32)) * 0x9E3779B1u + 0x7F4A7C15u;
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    return x;
}

std::uint32_t runtimeRandKeyedSeed(std::uint32_t key0, std::uint32_t key1, std::uint32_t key2, std::uint32_t key3)
{
    // Each key goes through a full 64-bit mix before the next is added, so
    // that swapped or neighbouring keys land far apart.
    std::uint64_t h = 0x243F6A8885A308D3ull;
    for (const std::uint32_t key : {key0, key1, key2, key3}) {
        h ^= key;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        h *= 0x94D049BB133111EBull;
        h ^= h >> 29;
    }
    return runtimeRandItemSeed(h);
}

std::uint32_t drawRandom30()
{
    const std::uint32_t low = runtimeRand();
    const std::uint32_t high = runtimeRand();
    return low + 32768u * high;
}

} // namespace vm
