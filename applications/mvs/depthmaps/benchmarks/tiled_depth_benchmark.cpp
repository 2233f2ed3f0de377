// Throughput of the tiled depth estimation of one view on the processor
// backend: the plane scene of the tests at 320 x 320 (about 0.1 megapixel)
// with 2 and 4 neighbours and one iteration of three random steps, reported
// as milliseconds per 0.1 megapixel per neighbour per iteration. The
// backend's team size follows OMP_NUM_THREADS (quote figures at 8 threads,
// measured on an otherwise idle machine).
#include "applications/mvs/depthmaps/propagation_schedule.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/depthmaps/tiled_depth_estimator.h"
#include "applications/mvs/gpu/gpu_devices.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace vm {
namespace {

void estimateView(benchmark::State& state)
{
    const int side = 320;
    const int neighbours = int(state.range(0));
    std::vector<double> baselines;
    for (int i = 0; i < neighbours; ++i)
        baselines.push_back((i % 2 ? -0.5 : 0.5) * (1 + i / 2));
    testing::DepthTestScene scene = testing::makeDepthTestScene(side, side, 300.0, baselines);
    GpuUploadContext upload;
    if (FAILED(setCudaDevice(0)) || FAILED(testing::uploadDepthTestScene(scene, upload))) {
        state.SkipWithError("upload failed");
        return;
    }
    DepthEstimationParams params = testing::sceneEstimationParams(3);
    std::vector<DepthSample> samples(std::size_t(side) * side);
    for (auto _ : state) {
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = i % 6 ? DepthSample{-1.0f, 255, 0, 0, 0} : DepthSample{float(testing::kSceneDepth), 0, 0, 0, 0};
        TiledDepthEstimator estimator;
        estimator.routines = standardTileRoutines();
        estimator.params = &params;
        estimator.upload = &upload;
        estimator.samples = samples.data();
        estimator.estimatedWidth = estimator.fullWidth = side;
        estimator.estimatedHeight = estimator.fullHeight = side;
        HRESULT hr = setupTiledEstimation(estimator);
        if (SUCCEEDED(hr))
            hr = runTiledEstimation(estimator);
        hr = releaseTiledEstimation(estimator, hr);
        if (FAILED(hr)) {
            state.SkipWithError("estimation failed");
            break;
        }
    }
    (void)releaseUploadedImagesOnAllDevices(&upload);
    const double units = double(side) * side / 1e5 * neighbours * params.iterationCount;
    state.counters["ms_per_0.1MP_neighbour_iteration"] =
        benchmark::Counter(units / 1e3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(estimateView)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
} // namespace vm

BENCHMARK_MAIN();
