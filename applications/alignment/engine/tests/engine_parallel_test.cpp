/*
 * Drives the parallel helpers with real thread teams and checks what their callers rely on: loop
 * coverage and early stop, which failure is kept, and the order of a region's single step and its
 * bodies. The loop and region bodies run concurrently, so they report through atomics, which the
 * tests read after the call has returned.
 */
#include "applications/alignment/engine/engine_parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace vm {
namespace {

TEST(EngineParallel, LoopVisitsEveryItemOnceAndKeepsTheFirstFailure) {
  setParallelMaxThreads(4);
  std::vector<std::atomic<int>> visits(1000);
  EXPECT_EQ(S_OK,
            parallelFor(visits.size(), 7, 0, [&](std::uint64_t i, int thread) {
              EXPECT_GE(thread, 0);
              EXPECT_LT(thread, parallelMaxThreads());
              visits[i].fetch_add(1);
              return S_OK;
            }));
  for (auto &v : visits)
    EXPECT_EQ(v.load(), 1);

  // Success codes are not failures; only one failure is kept and the
  // bodies after it skip their items.
  std::atomic<int> ran{0};
  const HRESULT hr =
      parallelFor(100000, 1, 0, [&](std::uint64_t i, int) -> HRESULT {
        ran.fetch_add(1);
        if (i == 5)
          return E_ABORT;
        // Odd items return S_FALSE, a success code, so E_ABORT from item 5 is the one failure the
        // loop can report.
        return i % 2 ? S_FALSE : S_OK;
      });
  EXPECT_EQ(hr, E_ABORT);
  EXPECT_LT(ran.load(), 100000);
}

TEST(EngineParallel, FirstFailureIsKeptAgainstLaterOnes) {
  FirstFailure status;
  // S_FALSE comes first to show that it does not occupy the place of the first real failure.
  status.record(S_FALSE);
  EXPECT_FALSE(status.failed());
  status.record(E_OUTOFMEMORY);
  status.record(E_ABORT);
  EXPECT_EQ(status.result(), E_OUTOFMEMORY);
}

TEST(EngineParallel, RegionRunsItsSingleStepOnceBeforeTheBodies) {
  setParallelMaxThreads(3);
  std::atomic<int> singles{0};
  std::atomic<int> bodiesBeforeSingle{0};
  std::atomic<int> bodies{0};
  EXPECT_EQ(S_OK, parallelRegion(
                      0,
                      [&] {
                        singles.fetch_add(1);
                        return S_OK;
                      },
                      [&](int) {
                        if (singles.load() == 0)
                          bodiesBeforeSingle.fetch_add(1);
                        bodies.fetch_add(1);
                        return S_OK;
                      }));
  EXPECT_EQ(singles.load(), 1);
  EXPECT_EQ(bodiesBeforeSingle.load(), 0);
  // The region runs one body per thread of the team, unlike the loop, which shares its items out.
  EXPECT_EQ(bodies.load(), parallelMaxThreads());

  EXPECT_EQ(E_OUTOFMEMORY,
            parallelRegion(
                0, [] { return E_OUTOFMEMORY; },
                [&](int) {
                  ADD_FAILURE() << "a body ran after the single step failed";
                  return S_OK;
                }));

  // Each section writes its own variable, so plain ints are enough; a sum of 2 shows that both ran
  // although one failed.
  int first = 0, second = 0;
  EXPECT_EQ(E_FAIL, parallelSections(
                        [&] {
                          first = 1;
                          return S_OK;
                        },
                        [&] {
                          second = 1;
                          return E_FAIL;
                        }));
  EXPECT_EQ(first + second, 2);
}

} // namespace
} // namespace vm
