#include "platform/runtime_random.h"

namespace vm {
namespace {

thread_local std::uint32_t runtimeRandState = 1;

} // namespace

std::uint32_t runtimeRand()
{
    runtimeRandState = runtimeRandState * 214013u + 2531011u; // wraps modulo 2^32
    return (runtimeRandState >> 16) & kRuntimeRandMax;
}

void seedRuntimeRand(std::uint32_t seed) { runtimeRandState = seed; }

std::uint32_t drawRandom30()
{
    const std::uint32_t low = runtimeRand();
    const std::uint32_t high = runtimeRand();
    return low + 32768u * high;
}

} // namespace vm
