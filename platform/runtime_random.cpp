#include "platform/runtime_random.h"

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

std::uint32_t drawRandom30()
{
    const std::uint32_t low = runtimeRand();
    const std::uint32_t high = runtimeRand();
    return low + 32768u * high;
}

} // namespace vm
