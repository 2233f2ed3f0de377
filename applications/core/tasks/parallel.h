// The one parallel layer of the program: teams, dynamic-schedule loops with
// a chunk size, regions whose threads share one step done by a single
// thread, two sections, and the first-failure status word the bodies of one
// region share.
//
// Teams. Every loop runs on the team its caller hands it. The whole team is
// the machine's (or what setParallelMaxThreads chose); a caller that runs
// several pieces of work side by side on threads of its own (a worker pool)
// hands each piece its share. A team of one runs the loop inline on the
// calling thread and opens no region. Regions do not nest: a loop called
// from inside a region of this layer (or any OpenMP region) runs inline
// on the calling thread, so work done inside a parallel loop never starts
// threads of its own.
//
// ParallelTeam::ofThisThread() is the team the calling thread was handed:
// one inside a region, the share a ParallelTeamScope set for the thread, or
// the whole team.
//
// Backends: OpenMP in the normal build; threads of its own (pthreads) under the
// thread sanitizer (which does not see libgomp's synchronisation), so the
// same loops run on several threads there; one thread when neither is
// built. Only parallel.cpp is built with OpenMP; callers hand their bodies
// over as function references, so nothing else needs the OpenMP options.
//
// Random draws. Which thread runs an item and what it ran before depend on
// timing; the loops therefore give every item a random sequence of its own
// (platform/runtime_random.h), so a loop's items draw the same numbers on a
// team of any size.
//
// Threads: every function may be called from any thread.
#pragma once

#include "platform/hresult.h"

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace vm {

// The region's result: the first failure stored wins, and bodies skip
// their items once it holds one.
class FirstFailure {
public:
    // Stores `hr` when it is a failure and none is stored yet.
    void record(HRESULT hr)
    {
        if (!FAILED(hr))
            return;
        HRESULT expected = S_OK;
        while (!FAILED(expected) && !word_.compare_exchange_weak(expected, hr, std::memory_order_acq_rel)) {
        }
    }
    bool failed() const { return FAILED(word_.load(std::memory_order_acquire)); }
    HRESULT result() const { return word_.load(std::memory_order_acquire); }

private:
    std::atomic<HRESULT> word_{S_OK};
};

// A borrowed callable: valid while the call that received it runs.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
    FunctionRef(F&& f) // NOLINT: implicit on purpose
        : object_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
          })
    {
    }
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

// A number of threads that one loop may use, at least one.
class ParallelTeam {
public:
    // A team of `size` threads (values below one make a team of one).
    explicit ParallelTeam(std::int64_t size) : size_(size < 1 ? 1 : size > kLargest ? kLargest : int(size)) {}

    // The whole machine's team (parallelMaxThreads()).
    static ParallelTeam whole();
    // A team of one: loops run inline on the calling thread.
    static ParallelTeam one() { return ParallelTeam(1); }
    // The team the calling thread was handed (see the header comment).
    static ParallelTeam ofThisThread();

    int size() const { return size_; }
    bool isOne() const { return size_ == 1; }

    // Share `index` of `parts` pieces run side by side: the sizes of the
    // shares add up to the team (when parts <= size), each at least one.
    ParallelTeam share(int parts, int index) const;
    // The smallest share of `parts` pieces: what each of `parts` pieces
    // started on the pool of a caller may use without the pieces together
    // using more than the team.
    ParallelTeam share(int parts) const { return share(parts, parts - 1); }

    friend bool operator==(ParallelTeam a, ParallelTeam b) { return a.size_ == b.size_; }

private:
    static constexpr int kLargest = 4096;
    int size_;
};

// Hands the calling thread a team for its lifetime (ofThisThread() answers
// it), then restores what the thread had. For code run on threads that are
// not the layer's own, such as a worker pool's.
class ParallelTeamScope {
public:
    explicit ParallelTeamScope(ParallelTeam team);
    ~ParallelTeamScope();
    ParallelTeamScope(const ParallelTeamScope&) = delete;
    ParallelTeamScope& operator=(const ParallelTeamScope&) = delete;

private:
    int previous_;
};

// The whole team's size, at least 1 (1 without a parallel backend).
int parallelMaxThreads();
// The calling thread's number in the region it runs in; 0 outside one.
int parallelThreadNumber();
// Sets the whole team's size (tests choose it); 0 goes back to the
// machine's. Call it while no region runs.
void setParallelMaxThreads(int threads);
// Whether the calling thread runs inside a parallel region (of this layer
// or any other OpenMP region).
bool insideParallelRegion();

// Runs body(i, thread) for i in [0, count) on `team` with a dynamic
// schedule of `chunk` items. A failing body's code is recorded; items
// after it are skipped. Returns the first failure. Inline on the calling
// thread (thread 0) when the team is one, inside a region, or when all
// items fit in one chunk. Every item runs with the thread's runtime random
// generator seeded from its index (runtimeRandItemSeed) and the thread's own
// state is put back after it, so what an item draws is the same whatever
// the team, the thread or the order (parallelForOnShares does the same).
HRESULT parallelFor(ParallelTeam team, std::uint64_t count, std::uint32_t chunk,
                    FunctionRef<HRESULT(std::uint64_t, int)> body);

// Runs body(thread) on every thread of a region of `team`; `single` runs
// once, by one thread, before the bodies, and its failure skips them.
HRESULT parallelRegion(ParallelTeam team, FunctionRef<HRESULT()> single, FunctionRef<HRESULT(int)> body);

// Runs the two steps side by side on two threads of `team` (one after the
// other on a team of one or inside a region).
HRESULT parallelSections(ParallelTeam team, FunctionRef<HRESULT()> first, FunctionRef<HRESULT()> second);

// Hands out the items [0, count) in chunks to the threads of a region whose
// bodies each need a set-up of their own (a rounding mode, a local sum):
// while (chunks.next(first, end)) { ... }.
class ParallelChunks {
public:
    ParallelChunks(std::uint64_t count, std::uint32_t chunk) : count_(count), chunk_(chunk ? chunk : 1) {}
    // The next chunk [first, end); false when none is left.
    bool next(std::uint64_t& first, std::uint64_t& end)
    {
        first = next_.fetch_add(chunk_, std::memory_order_relaxed);
        if (first >= count_)
            return false;
        end = count_ - first < chunk_ ? count_ : first + chunk_;
        return true;
    }

private:
    const std::uint64_t count_;
    const std::uint64_t chunk_;
    std::atomic<std::uint64_t> next_{0};
};

// Runs body(i, piece) for i in [0, count) on `pieces` platform threads
// started for the call (the calling thread is piece 0), each handed its
// share of `team` for the items it runs: regions they open run on that
// share, so the pieces together never use more than the team. Items are
// taken one at a time; a failure is recorded and later items are skipped.
// For work that runs side by side, each piece with a team of its own.
// Inside a region it runs inline like the loops.
HRESULT parallelForOnShares(ParallelTeam team, int pieces, std::uint64_t count,
                            FunctionRef<HRESULT(std::uint64_t, int)> body);

// What the layer has started since the process began: regions that ran on
// more than one thread, and the largest team one of them had. Tests read
// them to check that work runs on the team it was handed.
struct ParallelCounters {
    std::uint64_t teamsStarted = 0;
    int largestTeam = 0;
};
ParallelCounters parallelCounters();
namespace testing {
// Sets the largest team seen back to 0.
void resetLargestParallelTeam();
} // namespace testing

} // namespace vm
