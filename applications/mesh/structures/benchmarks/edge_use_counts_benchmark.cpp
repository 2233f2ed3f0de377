// The edge use counts of a closed grid surface of N triangles, numbered in
// a shuffled vertex order as a merged group of parts is: every edge added
// once per triangle that uses it, then every edge's count read back, as the
// open-border search does; counter: triangles per second.
#include "applications/mesh/structures/edge_use_counts.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace vm {
namespace {

// The triangles of a torus grid of side x side quads, two triangles each.
std::vector<std::uint32_t> torusTriangles(std::uint32_t side)
{
    std::vector<std::uint32_t> name(std::size_t(side) * side);
    std::iota(name.begin(), name.end(), 0u);
    std::mt19937 rng(3);
    std::shuffle(name.begin(), name.end(), rng);
    const auto at = [&](std::uint32_t i, std::uint32_t j) { return name[(i % side) * side + (j % side)]; };
    std::vector<std::uint32_t> t;
    t.reserve(std::size_t(side) * side * 6);
    for (std::uint32_t i = 0; i < side; ++i)
        for (std::uint32_t j = 0; j < side; ++j) {
            const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            t.insert(t.end(), {a, b, c, a, c, d});
        }
    return t;
}

void BM_EdgeUseCounts(benchmark::State& bench)
{
    const std::vector<std::uint32_t> t = torusTriangles(std::uint32_t(bench.range(0)));
    const std::uint64_t corners = t.size();
    std::uint64_t open = 0;
    for (auto _ : bench) {
        EdgeUseCounts edges;
        if (FAILED(edges.reserve(corners))) {
            bench.SkipWithError("reserve failed");
            return;
        }
        for (std::uint64_t c = 0; c < corners; ++c)
            edges.add(t[c], t[3 * (c / 3) + (c % 3 + 1) % 3]);
        open = 0;
        for (std::uint64_t c = 0; c < corners; ++c)
            open += edges.count(t[c], t[3 * (c / 3) + (c % 3 + 1) % 3]) == 1 ? 1 : 0;
        benchmark::DoNotOptimize(open);
    }
    bench.counters["triangles/s"] = benchmark::Counter(double(corners / 3),
                                                       benchmark::Counter::kIsIterationInvariantRate);
}
// 0.5 and 2 million triangles (a merged part group of the fountain model
// holds about 1.5 million).
BENCHMARK(BM_EdgeUseCounts)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vm

BENCHMARK_MAIN();
