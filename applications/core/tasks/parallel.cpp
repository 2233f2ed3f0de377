#include "applications/core/tasks/parallel.h"

#include "platform/crash_dump.h"
#include "platform/runtime_random.h"
#include "platform/threading.h"

#include <algorithm>
#include <memory>

#include <pthread.h>

#if defined(_OPENMP) && !defined(VELDMARK_PARALLEL_THREADS)
#include <omp.h>
#endif

namespace vm {
namespace {

// The whole team's size chosen by setParallelMaxThreads; 0: the machine's.
std::atomic<int> chosenWholeTeam{0};
std::atomic<std::uint64_t> teamsStarted{0};
std::atomic<int> largestTeam{0};

// The team a ParallelTeamScope handed this thread; 0: none.
thread_local int handedTeam = 0;
// This thread's number and region depth inside the platform-thread backend.
thread_local int threadNumber = 0;
thread_local int regionDepth = 0;

// The machine's team, read once before anything changes the OpenMP default
// (setParallelMaxThreads sets it too).
int readMachineTeam()
{
#if defined(VELDMARK_PARALLEL_THREADS)
    // Threads of their own start for every region: a few are enough to
    // race-check the loops, and the sanitized tests run side by side.
    constexpr std::uint32_t kLargestCheckedTeam = 4;
    return static_cast<int>(std::clamp<std::uint32_t>(processorCount(), 1, kLargestCheckedTeam));
#elif defined(_OPENMP)
    return std::max(omp_get_max_threads(), 1);
#else
    return 1;
#endif
}

const int machineAtStart = readMachineTeam();

int machineTeam()
{
    static const int machine = machineAtStart > 0 ? machineAtStart : readMachineTeam();
    return machine;
}

void noteTeamStarted(int size)
{
    teamsStarted.fetch_add(1, std::memory_order_relaxed);
    int seen = largestTeam.load(std::memory_order_relaxed);
    while (seen < size && !largestTeam.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

// Whether the loop runs inline on the calling thread.
bool runsInline(ParallelTeam team) { return team.isOne() || insideParallelRegion(); }

// One loop item, its random draws from a sequence of its own (see
// platform/runtime_random.h): the same on every team and thread.
HRESULT runItem(FunctionRef<HRESULT(std::uint64_t, int)> body, std::uint64_t i, int thread)
{
    const RuntimeRandScope random(runtimeRandItemSeed(i));
    return body(i, thread);
}

HRESULT runItemsInline(std::uint64_t count, FunctionRef<HRESULT(std::uint64_t, int)> body)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        const HRESULT hr = runItem(body, i, 0);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Starts work(t) for t in [1, size) on threads of their own and runs work(0)
// and the share of every thread that could not start on the calling thread;
// joins the threads before it returns. `inRegion`: the threads run inside
// a region of the layer (numbered, loops inside run inline); otherwise each
// runs as the owner of the share `shareOf(t)` hands it.
constexpr std::size_t kWorkerStack = std::size_t{8} << 20;

struct WorkerStart {
    FunctionRef<void(int)>* work;
    int number;
    bool inRegion;
    int share;
};

void enterWorker(const WorkerStart& start)
{
    if (start.inRegion) {
        threadNumber = start.number;
        regionDepth = 1;
    } else {
        handedTeam = start.share;
    }
}

void* workerMain(void* argument)
{
    const WorkerStart& start = *static_cast<const WorkerStart*>(argument);
    const ThreadSignalStack signalStack;
    enterWorker(start);
    (*start.work)(start.number);
    return nullptr;
}

// The layer's threads are plain pthreads with the platform's stack size
// rules, outside the thread-start failures tests inject into
// platform Thread objects: the layer runs a share that cannot start on the
// caller, so an injected failure meant for the code under test would be
// absorbed here.
bool startWorker(pthread_t* handle, WorkerStart* start)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    bool started = pthread_attr_setstacksize(&attributes, std::max(kWorkerStack, kMinimumThreadStack)) == 0 &&
                   pthread_create(handle, &attributes, &workerMain, start) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

void runOnThreads(int size, bool inRegion, FunctionRef<int(int)> shareOf, FunctionRef<void(int)> work)
{
    std::unique_ptr<pthread_t[]> threads(new (std::nothrow) pthread_t[static_cast<std::size_t>(size - 1)]);
    std::unique_ptr<WorkerStart[]> starts(new (std::nothrow) WorkerStart[static_cast<std::size_t>(size - 1)]);
    int started = 0;
    if (threads && starts) {
        for (; started < size - 1; ++started) {
            starts[started] = WorkerStart{&work, started + 1, inRegion, shareOf(started + 1)};
            if (!startWorker(&threads[started], &starts[started]))
                break;
        }
    }
    const int previousNumber = threadNumber;
    const int previousDepth = regionDepth;
    const int previousTeam = handedTeam;
    for (int t = 0; t < size; ++t) {
        if (t > 0 && t <= started)
            continue;
        enterWorker(WorkerStart{&work, t, inRegion, shareOf(t)});
        work(t);
    }
    threadNumber = previousNumber;
    regionDepth = previousDepth;
    handedTeam = previousTeam;
    for (int t = 0; t < started; ++t)
        (void)pthread_join(threads[t], nullptr);
}

#if defined(VELDMARK_PARALLEL_THREADS)
// A region of the platform-thread backend.
void runOnTeam(int size, FunctionRef<void(int)> work)
{
    noteTeamStarted(size);
    runOnThreads(
        size, true, [](int) { return 1; }, work);
}
#endif

} // namespace

ParallelTeam ParallelTeam::whole() { return ParallelTeam(parallelMaxThreads()); }

ParallelTeam ParallelTeam::ofThisThread()
{
    if (insideParallelRegion())
        return one();
    if (handedTeam > 0)
        return ParallelTeam(handedTeam);
    return whole();
}

ParallelTeam ParallelTeam::share(int parts, int index) const
{
    if (parts <= 1)
        return *this;
    index = std::clamp(index, 0, parts - 1);
    const int base = size_ / parts;
    const int extra = size_ % parts;
    return ParallelTeam(base + (index < extra ? 1 : 0));
}

ParallelTeamScope::ParallelTeamScope(ParallelTeam team) : previous_(handedTeam) { handedTeam = team.size(); }

ParallelTeamScope::~ParallelTeamScope() { handedTeam = previous_; }

int parallelMaxThreads()
{
    const int chosen = chosenWholeTeam.load(std::memory_order_relaxed);
    return chosen > 0 ? chosen : machineTeam();
}

int parallelThreadNumber()
{
#if defined(_OPENMP) && !defined(VELDMARK_PARALLEL_THREADS)
    return omp_get_thread_num();
#else
    return threadNumber;
#endif
}

void setParallelMaxThreads(int threads)
{
    (void)machineTeam();
    chosenWholeTeam.store(threads > 0 ? threads : 0, std::memory_order_relaxed);
#if defined(_OPENMP)
    // Regions written directly in OpenMP take the calling thread's default.
    omp_set_num_threads(parallelMaxThreads());
#endif
}

bool insideParallelRegion()
{
#if defined(_OPENMP)
    if (omp_get_level() > 0)
        return true;
#endif
    return regionDepth > 0;
}

HRESULT parallelFor(ParallelTeam team, std::uint64_t count, std::uint32_t chunk,
                    FunctionRef<HRESULT(std::uint64_t, int)> body)
{
    if (chunk == 0)
        chunk = 1;
    if (count <= chunk || runsInline(team))
        return runItemsInline(count, body);
    const std::uint64_t chunks = (count + chunk - 1) / chunk;
    const int size = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(team.size()), chunks));
    FirstFailure status;
#if defined(VELDMARK_PARALLEL_THREADS)
    std::atomic<std::uint64_t> next{0};
    runOnTeam(size, [&](int thread) {
        for (;;) {
            const std::uint64_t first = next.fetch_add(chunk, std::memory_order_relaxed);
            if (first >= count)
                return;
            const std::uint64_t end = std::min<std::uint64_t>(count, first + chunk);
            for (std::uint64_t i = first; i < end; ++i) {
                if (status.failed())
                    return;
                status.record(runItem(body, i, thread));
            }
        }
    });
#elif defined(_OPENMP)
    const long long n = static_cast<long long>(count);
#pragma omp parallel num_threads(size)
    {
        if (omp_get_thread_num() == 0 && omp_get_num_threads() > 1)
            noteTeamStarted(omp_get_num_threads());
#pragma omp for schedule(dynamic, chunk)
        for (long long i = 0; i < n; ++i) {
            if (status.failed())
                continue;
            status.record(runItem(body, static_cast<std::uint64_t>(i), omp_get_thread_num()));
        }
    }
#else
    (void)size;
    return runItemsInline(count, body);
#endif
    return status.result();
}

HRESULT parallelRegion(ParallelTeam team, FunctionRef<HRESULT()> single, FunctionRef<HRESULT(int)> body)
{
    FirstFailure status;
    if (runsInline(team)) {
        status.record(single());
        if (!status.failed())
            status.record(body(0));
        return status.result();
    }
    const int size = team.size();
#if defined(VELDMARK_PARALLEL_THREADS)
    status.record(single());
    if (!status.failed())
        runOnTeam(size, [&](int thread) { status.record(body(thread)); });
#elif defined(_OPENMP)
#pragma omp parallel num_threads(size)
    {
        if (omp_get_thread_num() == 0 && omp_get_num_threads() > 1)
            noteTeamStarted(omp_get_num_threads());
#pragma omp single
        status.record(single());
        // The single step's implied barrier: every body sees its outcome.
        if (!status.failed())
            status.record(body(omp_get_thread_num()));
    }
#else
    (void)size;
    status.record(single());
    if (!status.failed())
        status.record(body(0));
#endif
    return status.result();
}

HRESULT parallelSections(ParallelTeam team, FunctionRef<HRESULT()> first, FunctionRef<HRESULT()> second)
{
    FirstFailure status;
    if (runsInline(team)) {
        status.record(first());
        status.record(second());
        return status.result();
    }
#if defined(VELDMARK_PARALLEL_THREADS)
    runOnTeam(2, [&](int thread) { status.record(thread == 0 ? first() : second()); });
#elif defined(_OPENMP)
#pragma omp parallel num_threads(2)
    {
        if (omp_get_thread_num() == 0 && omp_get_num_threads() > 1)
            noteTeamStarted(omp_get_num_threads());
#pragma omp sections
        {
#pragma omp section
            status.record(first());
#pragma omp section
            status.record(second());
        }
    }
#else
    status.record(first());
    status.record(second());
#endif
    return status.result();
}

HRESULT parallelForOnShares(ParallelTeam team, int pieces, std::uint64_t count,
                            FunctionRef<HRESULT(std::uint64_t, int)> body)
{
    if (insideParallelRegion())
        return runItemsInline(count, body);
    const int size = static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(pieces, 1)), std::max<std::uint64_t>(count, 1)));
    if (size <= 1) {
        ParallelTeamScope scope(team);
        return runItemsInline(count, body);
    }
    FirstFailure status;
    std::atomic<std::uint64_t> next{0};
    runOnThreads(
        size, false, [&](int piece) { return team.share(size, piece).size(); },
        [&](int piece) {
            for (;;) {
                const std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= count || status.failed())
                    return;
                status.record(runItem(body, i, piece));
            }
        });
    return status.result();
}

ParallelCounters parallelCounters()
{
    ParallelCounters counters;
    counters.teamsStarted = teamsStarted.load(std::memory_order_relaxed);
    counters.largestTeam = largestTeam.load(std::memory_order_relaxed);
    return counters;
}

namespace testing {
void resetLargestParallelTeam() { largestTeam.store(0, std::memory_order_relaxed); }
} // namespace testing

} // namespace vm
