// The sample collection of a plane seen by four 640 x 480 views whose
// samples fill many leaves (every leaf cut into leaves of two pieces), on a
// team of range(0) workers: the whole createSampleSet per iteration, and
// counters with the mean seconds of the leaf stage, the merge, the
// representatives, the support filter (with its level index) and the fill.
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/fusion/sample_collector.h"
#include "applications/mvs/fusion/testing/plane_scene.h"
#include "applications/mvs/fusion/testing/split_leaf_source.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace vm {
namespace {

// Sums the wall time of each stage under its code, over every iteration of the benchmark. EndStage
// is not told which stage ends, so the time goes to the code that the last BeginStage stored; with
// one code and one start time, the sums are right for stages that follow one another, not for
// nested ones.
class StageClock final : public ComObject<StageClock, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float) override
    {
        code_ = code;
        start_ = std::chrono::steady_clock::now();
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override
    {
        // The map creates a missing entry as 0.0, so the first end of a stage needs no special
        // case.
        seconds[code_] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }
    std::map<std::uint32_t, double> seconds;

private:
    std::uint32_t code_ = 0;
    std::chrono::steady_clock::time_point start_;
};

std::pair<std::uint8_t, std::uint8_t> codes(std::uint32_t, std::uint32_t x, std::uint32_t y)
{
    // The first code stays in 10 to 50 and the second in 16 to 40, the same in every view since
    // the view index is ignored. Pixel (3, 2) gives 10 + 27 % 41 = 37 and 16 + 7 % 25 = 23.
    return {std::uint8_t(10 + (x * 7 + y * 3) % 41), std::uint8_t(16 + (x + 2 * y) % 25)};
}

void BM_CollectSplitLeaves(benchmark::State& bench)
{
    testing::PlaneScene scene;
    const std::vector<Vector3> centres = {{0.0, 0.0, 2.0}, {0.6, 0.1, 2.1}, {-0.5, 0.3, 1.9}, {0.1, -0.6, 2.0}};
    Holder<testing::SplitLeafSource> split(new testing::SplitLeafSource);
    if (FAILED(scene.build(centres, 640, 480, codes)) || FAILED(split->init(scene.object.get(), 2))) {
        bench.SkipWithError("scene failed");
        return;
    }
    const MvsParameters params = defaultMvsParameters();
    StageClock clock;
    // The clock lives on the stack. This extra reference is not given back, so balanced AddRef and
    // Release calls of the collector cannot end its life.
    clock.AddRef();
    ParallelTeamScope team{ParallelTeam(int(bench.range(0)))};
    std::uint64_t points = 0;
    for (auto _ : bench) {
        Holder<ISampleSet> set;
        if (FAILED(createSampleSet(set.put(), nullptr, nullptr, params.geometry, split.get(), scene.table.get(),
                                   &clock))) {
            bench.SkipWithError("collection failed");
            return;
        }
        const Vector4f* p = nullptr;
        const float* r = nullptr;
        (void)set->getPointsAndRadii(&p, &r, &points);
    }
    // The clock's sums cover all iterations, so each is divided by their number; the leaf and
    // point counts are not sums and stay undivided.
    const double n = double(bench.iterations());
    bench.counters["leaves_s"] = clock.seconds[kCollectLeavesStage] / n;
    bench.counters["merge_s"] = clock.seconds[kMergeFusedStage] / n;
    bench.counters["reps_s"] = clock.seconds[kRepresentativesStage] / n;
    bench.counters["support_s"] = (clock.seconds[kLevelIndexStage] + clock.seconds[kSupportFilterStage]) / n;
    bench.counters["fill_s"] = clock.seconds[kFillSampleSetStage] / n;
    bench.counters["leaves"] = double(split->getLeafCount());
    bench.counters["points"] = double(points);
}
// Real time, because the work is spread over a team and the CPU time of the calling thread alone
// would leave out the other workers.
BENCHMARK(BM_CollectSplitLeaves)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vm

BENCHMARK_MAIN();
