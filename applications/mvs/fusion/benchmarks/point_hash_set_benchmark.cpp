// The set of image-triangle centroids as the ray votes build it and the
// facet weights read it: N distinct positions offered four times each in a
// random order, each looked up before it is inserted, then 4 N lookups of
// which half miss; counter: lookups per second. The exact-position set that
// holds them against the two-choice point hash set that held them, sized as
// it was (16 keys per initial bucket; it doubles past eight) and for one key
// per bucket.
#include "applications/mvs/fusion/exact_position_set.h"
#include "applications/mvs/fusion/point_hash_set.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace vm {
namespace {

void BM_CentroidSet(benchmark::State& bench)
{
    const std::uint64_t n = std::uint64_t(bench.range(0));
    const std::uint64_t keysPerBucket = std::uint64_t(bench.range(1));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-4.0f, 4.0f);
    std::vector<PointKey> keys(2 * n);
    for (auto& k : keys)
        k = PointKey{d(rng), d(rng), d(rng), 0};
    std::vector<std::uint32_t> offered(4 * n);
    for (std::uint64_t i = 0; i < offered.size(); ++i)
        offered[i] = std::uint32_t(rng() % n);
    std::uint64_t found = 0;
    for (auto _ : bench) {
        PointHashSet set;
        if (FAILED(set.init(n / keysPerBucket))) {
            bench.SkipWithError("init failed");
            return;
        }
        for (std::uint32_t i : offered) {
            if (set.find(keys[i]))
                continue;
            if (FAILED(set.insert(keys[i]))) {
                bench.SkipWithError("insert failed");
                return;
            }
        }
        found = 0;
        for (std::uint64_t i = 0; i < offered.size(); ++i)
            found += set.find(keys[i % 2 == 0 ? offered[i] : n + offered[i]]) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    bench.counters["lookups/s"] = benchmark::Counter(double(8 * n), benchmark::Counter::kIsIterationInvariantRate);
}
// About the fountain part's 2.2 million centroids.
BENCHMARK(BM_CentroidSet)->Args({2000000, 16})->Args({2000000, 1})->Unit(benchmark::kMillisecond);

void BM_ExactPositionSet(benchmark::State& bench)
{
    const std::uint64_t n = std::uint64_t(bench.range(0));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-4.0f, 4.0f);
    std::vector<PointKey> keys(2 * n);
    for (auto& k : keys)
        k = PointKey{d(rng), d(rng), d(rng), 0};
    std::vector<std::uint32_t> offered(4 * n);
    for (std::uint64_t i = 0; i < offered.size(); ++i)
        offered[i] = std::uint32_t(rng() % n);
    std::uint64_t found = 0;
    for (auto _ : bench) {
        ExactPositionSet set;
        if (FAILED(set.init(n))) {
            bench.SkipWithError("init failed");
            return;
        }
        for (std::uint32_t i : offered) {
            if (FAILED(set.insert(keys[i].x, keys[i].y, keys[i].z))) {
                bench.SkipWithError("insert failed");
                return;
            }
        }
        found = 0;
        for (std::uint64_t i = 0; i < offered.size(); ++i) {
            const PointKey& k = keys[i % 2 == 0 ? offered[i] : n + offered[i]];
            found += set.contains(k.x, k.y, k.z) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    bench.counters["lookups/s"] = benchmark::Counter(double(8 * n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExactPositionSet)->Arg(2000000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vm

BENCHMARK_MAIN();
