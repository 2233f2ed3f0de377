// `vmprobe pool`: runs many tasks of random cost on a worker pool and has
// each task measure, while it runs, the sum of the costs of all tasks
// running beside it. The pool promises that this sum never exceeds its
// budget whenever more than one task runs (a single task over budget runs
// alone).
#include "applications/core/pools/worker_pool.h"
#include "applications/core/tasks/closures.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace vmprobe {

namespace {

// Shared by the worker threads and by runPool; every access takes the mutex. The running cost and
// count must change under the same lock, or a task could see a sum that does not match the count.
struct Concurrency {
    std::mutex mutex;
    std::uint64_t runningCost = 0;
    std::uint32_t runningCount = 0;
    // Highest sum seen while at least two tasks ran. With a budget of 1000, a lone task of 1500
    // leaves it alone, while 600 joined by 300 raises it to 900.
    std::uint64_t maxShared = 0;
    std::uint64_t ran = 0;
};

// Global because the task function receives only its cost, a worker index and a sink. The totals
// are not reset, so they stand for one runPool per process.
Concurrency gConcurrency;

HRESULT measuredTask(std::uint32_t cost, std::uint32_t /*workerIndex*/, vm::IProgressReportCallback* /*sink*/)
{
    {
        std::lock_guard<std::mutex> lock(gConcurrency.mutex);
        gConcurrency.runningCost += cost;
        // The sum can only grow when a task starts, so checking it here is enough to catch every
        // peak.
        if (++gConcurrency.runningCount > 1 && gConcurrency.runningCost > gConcurrency.maxShared)
            gConcurrency.maxShared = gConcurrency.runningCost;
    }
    // Work in proportion to the cost, so tasks overlap in varied ways.
    volatile std::uint64_t sink = 0;
    // The product is formed in 64 bits, as the largest cost times 40 does not fit 32. A cost of
    // 1000 gives 40000 rounds; the volatile variable keeps the compiler from dropping them.
    for (std::uint64_t i = 0; i < std::uint64_t(cost) * 40; ++i)
        sink = sink * 31 + i;
    {
        std::lock_guard<std::mutex> lock(gConcurrency.mutex);
        gConcurrency.runningCost -= cost;
        --gConcurrency.runningCount;
        ++gConcurrency.ran;
    }
    return S_OK;
}

} // namespace

int runPool(int argc, char** argv)
{
    std::uint64_t threads = 0, budget = 1000, tasks = 2000, seed = 1, maxCost = 1000;
    struct Option {
        const char* name;
        std::uint64_t* value;
        std::uint64_t max;
    };
    const Option options[] = {
        {"--threads", &threads, 1024},
        {"--budget", &budget, UINT64_MAX},
        {"--tasks", &tasks, 100000000},
        {"--seed", &seed, UINT64_MAX},
        {"--max-cost", &maxCost, UINT32_MAX},
    };
    // Arguments come in name and value pairs, hence the step of 2. When an option is repeated, the
    // last value stands.
    for (int i = 1; i < argc; i += 2) {
        const Option* match = nullptr;
        for (const Option& option : options) {
            if (std::strcmp(argv[i], option.name) == 0)
                match = &option;
        }
        // The order matters: `match` is tested before match->max is read, and the index before
        // argv[i + 1].
        if (!match || i + 1 >= argc || !parseDecimalCount(argv[i + 1], match->max, match->value)) {
            std::fprintf(stderr, "vmprobe pool: bad argument '%s'; see vmprobe pool --help\n", argv[i]);
            return 2;
        }
    }
    // The distribution below runs from 1 to maxCost and is undefined if the upper bound is the
    // smaller one.
    if (maxCost == 0) {
        std::fputs("vmprobe pool: --max-cost must be at least 1\n", stderr);
        return 2;
    }

    vm::Holder<vm::IWorkerPool> pool;
    HRESULT hr = vm::createWorkerPool(pool.put(), budget, static_cast<std::uint32_t>(threads), nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe pool: creating the pool failed: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::mt19937_64 random(seed);
    // The seed fixes the sequence of costs for a given standard library; the standard leaves the
    // algorithm of this distribution open, so another library may draw other costs.
    std::uniform_int_distribution<std::uint64_t> costs(1, maxCost);
    for (std::uint64_t i = 0; i < tasks && SUCCEEDED(hr); ++i) {
        const std::uint32_t cost = static_cast<std::uint32_t>(costs(random));
        vm::Holder<vm::ITask> task;
        hr = vm::createFunctionTask1(task.put(), &measuredTask, cost);
        if (SUCCEEDED(hr))
            hr = pool->Submit(cost, task.get());
    }
    // Waits even if a submission failed, so that tasks already accepted are finished before the
    // pool is released. The earlier error takes precedence over the result of the wait.
    const HRESULT waited = pool->WaitAll();
    if (SUCCEEDED(hr))
        hr = waited;
    pool.reset();

    std::uint64_t ran = 0, maxShared = 0;
    {
        std::lock_guard<std::mutex> lock(gConcurrency.mutex);
        ran = gConcurrency.ran;
        maxShared = gConcurrency.maxShared;
    }
    std::printf("ran %llu max-granted %llu\n", static_cast<unsigned long long>(ran),
                static_cast<unsigned long long>(maxShared));
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe pool: the pool failed: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    // Comparing with the budget is valid without exempting large tasks, because maxShared leaves
    // out those that ran alone.
    if (ran != tasks || maxShared > budget) {
        std::fputs("vmprobe pool: not every task ran, or running tasks exceeded the budget\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace vmprobe
