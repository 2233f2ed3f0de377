// The block passes and the merge on N random points in a box of 16 grid
// cells a side (the lattice, one pass over the box, the merge), with the
// team the runtime offers; counters: inserted points and tetrahedra per
// second.
#include "applications/core/math/round_down_scope.h"
#include "applications/mvs/tetra/part_tetrahedralization.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace vm {
namespace {

void BM_BlockTetrahedralisation(benchmark::State& bench)
{
    const std::int64_t n = bench.range(0);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(0.6f, 15.4f);
    std::vector<SampleRecord> points(static_cast<std::size_t>(n));
    for (auto& p : points)
        p = SampleRecord{d(rng), d(rng), d(rng), 0.0f, kNoLink, 0, 0};
    const Vector4f O{0, 0, 0, 0}, C{1, 1, 1, 0}, kMin{0.3f, 0.3f, 0.3f, 0}, kMax{15.7f, 15.7f, 15.7f, 0};
    std::uint64_t tetrahedra = 0;
    for (auto _ : bench) {
        RoundDownScope roundDown;
        SampleStore samples;
        BlockGrid grid;
        PartTetrahedralization tetra;
        std::vector<SampleRecord> copy = points;
        for (std::size_t i = 0; i + 1 < copy.size(); ++i)
            setLinkedSample(copy[i], &copy[i + 1]);
        setLinkedSample(copy.back(), nullptr);
        if (FAILED(prepareBlockThreadStates(grid, nullptr)) ||
            FAILED(layBaseLattice(grid, O, C, kMin, kMax, kMin, kMax, samples)) ||
            FAILED(buildBlockGrid(grid, O, C, kMin, kMax)) || FAILED(runBlockPass(grid, copy.data())) ||
            FAILED(mergeBlockTetrahedra(tetra, grid, kMin, kMax, kMin, kMax))) {
            bench.SkipWithError("tetrahedralisation failed");
            return;
        }
        tetrahedra = tetra.count;
    }
    bench.counters["points/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
    bench.counters["tetrahedra"] = double(tetrahedra);
}
BENCHMARK(BM_BlockTetrahedralisation)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vm

BENCHMARK_MAIN();
