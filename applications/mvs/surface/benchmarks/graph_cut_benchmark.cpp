// The maximum-flow cut of a tetrahedralisation of N random points in a box
// of 16 grid cells a side, with noisy votes around a ball (inside votes
// near its centre, outside votes beyond its shell, both mixed in between)
// and the facet weights of the part pipeline; counters: tetrahedra per
// second and the flow.
#include "applications/core/math/round_down_scope.h"
#include "applications/mvs/surface/graph_cut.h"
#include "applications/mvs/tetra/part_tetrahedralization.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace vm {
namespace {

// The cut writes tree bits and labels into the tetrahedra's records, so the weighted copy is kept
// to put them back before the next iteration.
struct CutScene {
    SampleStore samples;
    BlockGrid grid;
    PartTetrahedralization tetra;
    std::vector<TetrahedronRecord> weighted; // the records after the facet weights
};

// The fixed seed gives the same points for the same n, so runs can be compared. n must be at least
// 1, because points.back() is read.
bool buildScene(CutScene& s, std::int64_t n)
{
    RoundDownScope roundDown;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(0.6f, 15.4f);
    std::vector<SampleRecord> points(static_cast<std::size_t>(n));
    for (auto& p : points)
        p = SampleRecord{d(rng), d(rng), d(rng), 0.0f, kNoLink, 0, 0};
    // The block pass is handed just the first sample, so the points are chained into one list that
    // ends in a null link.
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        setLinkedSample(points[i], &points[i + 1]);
    setLinkedSample(points.back(), nullptr);
    const Vector4f O{0, 0, 0, 0}, C{1, 1, 1, 0}, kMin{0.3f, 0.3f, 0.3f, 0}, kMax{15.7f, 15.7f, 15.7f, 0};
    if (FAILED(prepareBlockThreadStates(s.grid, nullptr)) ||
        FAILED(layBaseLattice(s.grid, O, C, kMin, kMax, kMin, kMax, s.samples)) ||
        FAILED(buildBlockGrid(s.grid, O, C, kMin, kMax)) || FAILED(runBlockPass(s.grid, points.data())) ||
        FAILED(mergeBlockTetrahedra(s.tetra, s.grid, kMin, kMax, kMin, kMax)))
        return false;
    std::uniform_int_distribution<std::int64_t> noise(0, 6 * 4096);
    for (std::uint64_t t = 0; t < s.tetra.count; ++t) {
        float c[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            c[0] += s.tetra.vertices[4 * t + k]->x / 4;
            c[1] += s.tetra.vertices[4 * t + k]->y / 4;
            c[2] += s.tetra.vertices[4 * t + k]->z / 4;
        }
        const float r = std::sqrt((c[0] - 8) * (c[0] - 8) + (c[1] - 8) * (c[1] - 8) + (c[2] - 8) * (c[2] - 8));
        TetrahedronVotes& v = s.tetra.records[t].votes;
        v = TetrahedronVotes{};
        for (int k = 0; k < 4; ++k)
            v.facetWeight[k] = noise(rng) / 8;
        // Votes are drawn from 0 to 24576, and the weaker side gets a quarter of that. At r = 5
        // both tests hold and both votes have the full range; at r = 8 the inside vote stays at or
        // below 6144, so the outside vote tends to win.
        v.sinkWeight = r < 5.5f ? noise(rng) : noise(rng) / 4;
        v.sourceWeight = r > 4.5f ? noise(rng) : noise(rng) / 4;
    }
    if (FAILED(weightFacetsForCut(nullptr, s.tetra, kGraphCutConstants, nullptr)))
        return false;
    s.weighted.assign(s.tetra.records.data(), s.tetra.records.data() + s.tetra.count);
    return true;
}

void BM_GraphCut(benchmark::State& bench)
{
    CutScene scene;
    if (!buildScene(scene, bench.range(0))) {
        bench.SkipWithError("scene failed");
        return;
    }
    std::int64_t flow = 0;
    for (auto _ : bench) {
        // Restoring the records stays out of the timing and makes each iteration cut the same
        // weighted input.
        bench.PauseTiming();
        std::memcpy(static_cast<void*>(scene.tetra.records.data()), scene.weighted.data(),
                    scene.weighted.size() * sizeof(TetrahedronRecord));
        bench.ResumeTiming();
        RoundDownScope roundDown;
        if (FAILED(cutTetrahedralization(nullptr, scene.tetra, kMinComponentSize, &flow))) {
            bench.SkipWithError("cut failed");
            return;
        }
    }
    // This rate kind multiplies the count by the iterations and divides by the time, giving
    // tetrahedra cut per second.
    bench.counters["tetrahedra/s"] = benchmark::Counter(double(scene.tetra.count),
                                                        benchmark::Counter::kIsIterationInvariantRate);
    bench.counters["tetrahedra"] = double(scene.tetra.count);
    // The flow of the last iteration; a change in it points to a changed cut or scene, not to
    // timing.
    bench.counters["flow"] = double(flow);
}
// The arguments are numbers of points; the number of tetrahedra follows from them and has its own
// counter.
BENCHMARK(BM_GraphCut)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vm

BENCHMARK_MAIN();
