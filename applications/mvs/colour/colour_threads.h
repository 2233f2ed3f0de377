// The threads of the colouring: how many workers its pools and OpenMP
// loops use, and the loop helper that runs an iteration body on a team.
// Every worker runs in the caller's rounding mode and restores its own;
// the first failure of an iteration is kept and makes the iterations that
// have not started skip.
#pragma once

#include "applications/core/base/object_model.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstdint>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace vm {

// The worker count of the colouring's pools and loops: the count last set,
// else the OpenMP maximum thread count (the processors without OpenMP).
std::uint32_t colouringThreadCount();
// 0 returns to the default. Meant for tests that compare worker counts.
void setColouringThreadCount(std::uint32_t count);

// The index of the calling worker in the current loop's team (0 outside).
inline std::uint32_t loopWorkerIndex()
{
#ifdef _OPENMP
    return static_cast<std::uint32_t>(omp_get_thread_num());
#else
    return 0;
#endif
}

enum class LoopSchedule { kStatic, kDynamic };

// Runs body(i) -> HRESULT for i in [0, n); the first failure.
template <class F>
HRESULT parallelLoop(std::uint64_t n, LoopSchedule schedule, F body)
{
    std::atomic<HRESULT> first{S_OK};
    auto step = [&](std::uint64_t i) {
        if (FAILED(first.load(std::memory_order_relaxed)))
            return;
        const HRESULT hr = body(i);
        HRESULT expected = S_OK;
        if (FAILED(hr))
            first.compare_exchange_strong(expected, hr);
    };
#ifdef _OPENMP
    const std::uint64_t threads = colouringThreadCount();
    const int team = static_cast<int>(std::min<std::uint64_t>(n == 0 ? 1 : n, threads == 0 ? 1 : threads));
    if (team > 1) {
        const int mode = std::fegetround();
        const auto count = static_cast<std::int64_t>(n);
        const bool dynamic = schedule == LoopSchedule::kDynamic;
#pragma omp parallel num_threads(team)
        {
            std::fenv_t saved;
            std::fegetenv(&saved);
            std::fesetround(mode);
            if (dynamic) {
#pragma omp for schedule(dynamic, 1)
                for (std::int64_t i = 0; i < count; ++i)
                    step(static_cast<std::uint64_t>(i));
            } else {
#pragma omp for schedule(static)
                for (std::int64_t i = 0; i < count; ++i)
                    step(static_cast<std::uint64_t>(i));
            }
            std::fesetenv(&saved);
        }
        return first.load();
    }
#endif
    for (std::uint64_t i = 0; i < n; ++i)
        step(i);
    return first.load();
}

} // namespace vm
