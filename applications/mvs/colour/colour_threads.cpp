/*
 * Holds one process-wide worker count in an atomic, where zero means unset and makes the getter
 * return the size of the calling thread's team.
 */
#include "applications/mvs/colour/colour_threads.h"

#include "applications/core/tasks/parallel.h"

namespace vm {

namespace {

std::atomic<std::uint32_t> g_threadCount{0};

} // namespace

std::uint32_t colouringThreadCount()
{
    const std::uint32_t set = g_threadCount.load();
    if (set != 0)
        return set;
    return static_cast<std::uint32_t>(ParallelTeam::ofThisThread().size());
}

void setColouringThreadCount(std::uint32_t count)
{
    g_threadCount.store(count);
}

} // namespace vm
