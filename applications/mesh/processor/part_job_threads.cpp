#include "applications/mesh/processor/model_processor.h"

#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace vm {

std::uint32_t partJobThreadCount()
{
#ifdef _OPENMP
    const int n = omp_get_max_threads();
    return n > 0 ? static_cast<std::uint32_t>(n) : 1u;
#else
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1u;
#endif
}

} // namespace vm
