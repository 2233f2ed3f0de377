/*
 * Wraps the C heap with a size limit and a per-thread countdown that can make a chosen request
 * fail; the three allocating functions share that countdown.
 */
#include "applications/core/base/memory.h"

#include <cstdlib>

namespace vm {

namespace {

thread_local int tFailCountdown = -1;
thread_local bool tFailSticky = false;

// A countdown of 2 lets two requests pass and fails the third; it then turns to -1 (off), or stays
// at 0 when sticky.
bool injectedFailure()
{
    if (tFailCountdown < 0)
        return false;
    if (tFailCountdown == 0) {
        if (!tFailSticky)
            tFailCountdown = -1;
        return true;
    }
    --tFailCountdown;
    return false;
}

// Sizes this large cannot be satisfied on any machine we run on; refusing
// them up front keeps sanitizer allocators from aborting on them.
constexpr std::size_t kLargestRequest = std::size_t(1) << 47;

} // namespace

void* allocateBlock(std::size_t bytes)
{
    if (injectedFailure() || bytes > kLargestRequest)
        return nullptr;
    // malloc(0) may return null, which callers would take for exhaustion.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void* reallocateBlock(void* block, std::size_t bytes)
{
    if (injectedFailure() || bytes > kLargestRequest)
        return nullptr;
    // On failure the old block stays valid and still belongs to the caller.
    return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void* allocateAlignedBlock(std::size_t bytes, std::size_t alignment)
{
    if (injectedFailure() || bytes > kLargestRequest)
        return nullptr;
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return nullptr;
    void* block = nullptr;
    if (posix_memalign(&block, alignment, bytes == 0 ? 1 : bytes) != 0)
        return nullptr;
    return block;
}

void freeBlock(void* block) { std::free(block); }

namespace testing {

void failAllocationAfter(int after, bool sticky)
{
    tFailCountdown = after;
    tFailSticky = sticky;
}

} // namespace testing

} // namespace vm
