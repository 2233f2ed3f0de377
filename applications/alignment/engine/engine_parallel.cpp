/*
 * Runs callers' bodies on OpenMP threads, or one after another on the calling thread without
 * OpenMP. Each runner keeps one status word on its stack that its threads share, and returns the
 * stored code once they have all joined.
 */
#include "applications/alignment/engine/engine_parallel.h"

#include "applications/core/base/object_model.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace vm {

int parallelMaxThreads() {
#ifdef _OPENMP
  const int n = omp_get_max_threads();
  return n > 0 ? n : 1;
#else
  return 1;
#endif
}

int parallelThreadNumber() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

void setParallelMaxThreads(int threads) {
#ifdef _OPENMP
  if (threads > 0)
    omp_set_num_threads(threads);
#else
  (void)threads;
#endif
}

void enableNestedParallelism() {
#ifdef _OPENMP
  omp_set_max_active_levels(omp_get_supported_active_levels());
#endif
}

HRESULT parallelFor(std::uint64_t count, std::uint32_t chunk, int threads,
                    FunctionRef<HRESULT(std::uint64_t, int)> body) {
  FirstFailure status;
  if (chunk == 0)
    chunk = 1;
  if (threads <= 0)
    threads = parallelMaxThreads();
  const long long n = static_cast<long long>(count);
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, chunk) num_threads(threads)
#endif
  // An OpenMP loop cannot be left early, so after a failure the remaining indices are visited but
  // do nothing, while bodies already running finish. With count 10 and chunk 4, threads claim 0-3,
  // 4-7 and 8-9.
  for (long long i = 0; i < n; ++i) {
    if (status.failed())
      continue;
    status.record(body(static_cast<std::uint64_t>(i), parallelThreadNumber()));
  }
  (void)threads;
  return status.result();
}

// A body that would start after another has failed is skipped too, so bodies must not wait for one
// another.
HRESULT parallelRegion(int threads, FunctionRef<HRESULT()> single,
                       FunctionRef<HRESULT(int)> body) {
  FirstFailure status;
  if (threads <= 0)
    threads = parallelMaxThreads();
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
  {
#ifdef _OPENMP
#pragma omp single
#endif
    status.record(single());
    // The single step's implied barrier: every body sees its outcome.
    if (!status.failed())
      status.record(body(parallelThreadNumber()));
  }
  (void)threads;
  return status.result();
}

HRESULT parallelSections(FunctionRef<HRESULT()> first,
                         FunctionRef<HRESULT()> second) {
  FirstFailure status;
#ifdef _OPENMP
#pragma omp parallel sections num_threads(2)
#endif
  {
#ifdef _OPENMP
#pragma omp section
#endif
    // Neither section checks the status, so second runs even when first fails; if both fail, the
    // code recorded earlier is returned.
    status.record(first());
#ifdef _OPENMP
#pragma omp section
#endif
    status.record(second());
  }
  return status.result();
}

} // namespace vm
