// The threads of the colouring: how many workers its pools and parallel
// loops use, and the loop helper that runs an iteration body on a team.
// Every worker runs in the caller's rounding mode and restores its own;
// the first failure of an iteration is kept and makes the iterations that
// have not started skip.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstdint>

namespace vm {

// The worker count of the colouring's pools and loops: the count last set,
// else the calling thread's team (core/tasks/parallel.h).
std::uint32_t colouringThreadCount();
// 0 returns to the default. Meant for tests that compare worker counts.
void setColouringThreadCount(std::uint32_t count);

// The index of the calling worker in the current loop's team (0 outside).
inline std::uint32_t loopWorkerIndex() { return static_cast<std::uint32_t>(parallelThreadNumber()); }

enum class LoopSchedule { kStatic, kDynamic };

// Runs body(i) -> HRESULT for i in [0, n) on a team of
// colouringThreadCount() threads at most (the static schedule gives each
// thread one run of iterations, the dynamic one hands them out one by one);
// the first failure.
template <class F>
HRESULT parallelLoop(std::uint64_t n, LoopSchedule schedule, F body)
{
    FirstFailure first;
    const std::uint64_t threads = colouringThreadCount();
    const ParallelTeam team(std::min<std::uint64_t>(n == 0 ? 1 : n, threads == 0 ? 1 : threads));
    const std::uint64_t size = static_cast<std::uint64_t>(team.size());
    const std::uint64_t run = schedule == LoopSchedule::kDynamic ? 1 : (n + size - 1) / size;
    ParallelChunks chunks(n, static_cast<std::uint32_t>(std::min<std::uint64_t>(run, 0xFFFFFFFFu)));
    const int mode = std::fegetround();
    (void)parallelRegion(team, [] { return S_OK; }, [&](int) -> HRESULT {
        std::fenv_t saved;
        std::fegetenv(&saved);
        std::fesetround(mode);
        std::uint64_t begin = 0, end = 0;
        while (chunks.next(begin, end))
            for (std::uint64_t i = begin; i < end && !first.failed(); ++i)
                first.record(body(i));
        std::fesetenv(&saved);
        return S_OK;
    });
    return first.result();
}

} // namespace vm
