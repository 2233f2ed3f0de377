// The thin OpenMP layer of the alignment: dynamic-schedule loops with a
// chunk size, regions whose threads share one step done by a single thread,
// two sections, the thread count and number (one thread without OpenMP),
// nested parallelism, and the first-failure status word the bodies of one
// region share.
//
// Only engine_parallel.cpp is built with OpenMP; callers hand their bodies
// over as function references, so nothing else needs the OpenMP flags.
#pragma once

#include "platform/hresult.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace vm {

// The region's result: the first failure stored wins, and bodies skip
// their items once it holds one.
class FirstFailure {
public:
  // Stores `hr` when it is a failure and none is stored yet.
  void record(HRESULT hr) {
    if (!FAILED(hr))
      return;
    HRESULT expected = S_OK;
    while (!FAILED(expected) && !word_.compare_exchange_weak(
                                    expected, hr, std::memory_order_acq_rel)) {
    }
  }
  bool failed() const { return FAILED(word_.load(std::memory_order_acquire)); }
  HRESULT result() const { return word_.load(std::memory_order_acquire); }

private:
  std::atomic<HRESULT> word_{S_OK};
};

// A borrowed callable: valid while the call that received it runs.
template <class Signature> class FunctionRef;

template <class R, class... Args> class FunctionRef<R(Args...)> {
public:
  template <class F>
  FunctionRef(F &&f) // NOLINT: implicit on purpose
      : object_(const_cast<void *>(static_cast<const void *>(&f))),
        call_([](void *o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F> *>(o))(
              std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const {
    return call_(object_, std::forward<Args>(args)...);
  }

private:
  void *object_;
  R (*call_)(void *, Args...);
};

// omp_get_max_threads(), at least 1; 1 without OpenMP.
int parallelMaxThreads();
// omp_get_thread_num(); 0 without OpenMP.
int parallelThreadNumber();
// Sets the thread count of later regions (tests choose it); no effect
// without OpenMP.
void setParallelMaxThreads(int threads);
// Lets regions inside regions start their own threads.
void enableNestedParallelism();

// Runs body(i, thread) for i in [0, count) on `threads` threads (0: the
// maximum) with a dynamic schedule of `chunk` items. A failing body's code
// is recorded; items after it are skipped. Returns the first failure.
HRESULT parallelFor(std::uint64_t count, std::uint32_t chunk, int threads,
                    FunctionRef<HRESULT(std::uint64_t, int)> body);

// Runs body(thread) on every thread of a region; `single` runs once, by
// one thread, before the bodies, and its failure skips them.
HRESULT parallelRegion(int threads, FunctionRef<HRESULT()> single,
                       FunctionRef<HRESULT(int)> body);

// Runs the two steps as two sections of one region.
HRESULT parallelSections(FunctionRef<HRESULT()> first,
                         FunctionRef<HRESULT()> second);

} // namespace vm
