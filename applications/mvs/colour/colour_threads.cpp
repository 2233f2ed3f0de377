#include "applications/mvs/colour/colour_threads.h"

#include <thread>

namespace vm {

namespace {

std::atomic<std::uint32_t> g_threadCount{0};

} // namespace

std::uint32_t colouringThreadCount()
{
    const std::uint32_t set = g_threadCount.load();
    if (set != 0)
        return set;
#ifdef _OPENMP
    const int threads = omp_get_max_threads();
    return threads > 0 ? static_cast<std::uint32_t>(threads) : 1;
#else
    const unsigned threads = std::thread::hardware_concurrency();
    return threads == 0 ? 1 : threads;
#endif
}

void setColouringThreadCount(std::uint32_t count)
{
    g_threadCount.store(count);
}

} // namespace vm
