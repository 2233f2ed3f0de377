// The OpenMP team queries of the fusion passes (without OpenMP the team is
// the calling thread alone) and the first-failure record of a parallel loop.
#pragma once

#include "platform/hresult.h"

#include <atomic>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace vm {

// The largest team a parallel region would start.
inline int ompMaxThreads()
{
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

// The calling thread's index within its team.
inline int ompThreadIndex()
{
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// Keeps the first failure of a parallel loop.
inline void recordFailure(std::atomic<HRESULT>& first, HRESULT hr)
{
    HRESULT expected = S_OK;
    first.compare_exchange_strong(expected, hr);
}

} // namespace vm
