// Time of the bundle adjuster on synthetic model 0x200 problems (cameras on
// a ring, points seen by 2 to 6 consecutive cameras, 0.5 px noise, cameras
// and points off the truth): 50 cameras / 20 k points, 500 / 200 k and
// 2000 / 1 M, each on 1, 2 and 8 OpenMP threads. Reported per
// Levenberg-Marquardt iteration; quote the figures as ratios between sizes
// and team sizes, measured on an otherwise idle machine.
#include "applications/bundle/solver/bundle_adjuster.h"
#include "applications/bundle/solver/testing/synthetic_bundle_problem.h"
#include "applications/core/tasks/parallel.h"

#include <benchmark/benchmark.h>

namespace vm {
namespace {

void adjust(benchmark::State& state)
{
    testing_support::SyntheticOptions options;
    options.cameras = static_cast<std::uint32_t>(state.range(0));
    options.points = static_cast<std::uint32_t>(state.range(1));
    options.minTrack = 2;
    options.maxTrack = 6;
    options.noisePixels = 0.5;
    const testing_support::SyntheticBundleProblem original = testing_support::makeSyntheticProblem(options);
    setParallelMaxThreads(static_cast<int>(state.range(2)));
    IBundleAdjuster* adjuster = nullptr;
    if (FAILED(createBundleAdjuster(&adjuster))) {
        state.SkipWithError("no adjuster");
        return;
    }
    adjuster->setPointRefinement(10, 150);
    adjuster->setMaxIterations(10);
    adjuster->setOutlierGuard(4.0, 4.0);
    std::uint64_t iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        testing_support::SyntheticBundleProblem p = original;
        testing_support::pointTracksAtOwnMetric(p);
        state.ResumeTiming();
        adjuster->setProblem(p.cameras.data(), static_cast<std::uint32_t>(p.cameras.size()), p.observations.data(),
                             static_cast<std::uint32_t>(p.observations.size()), p.tracks.data(), p.points.data(),
                             static_cast<std::uint32_t>(p.points.size()));
        if (FAILED(adjuster->run(nullptr))) {
            state.SkipWithError("run failed");
            break;
        }
        iterations += adjuster->getSolverParams()->iterations + 1;
    }
    adjuster->Release();
    // Seconds per Levenberg-Marquardt iteration.
    state.counters["per_iteration"] = benchmark::Counter(static_cast<double>(iterations),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(adjust)
    ->ArgsProduct({{50}, {20000}, {1, 2, 8}})
    ->ArgsProduct({{500}, {200000}, {1, 2, 8}})
    ->ArgsProduct({{2000}, {1000000}, {1, 2, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace vm

BENCHMARK_MAIN();
