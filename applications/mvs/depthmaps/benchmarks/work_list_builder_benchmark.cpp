// The tiled work-list builder on 500 synthetic aerial images (a 25 x 20
// block of 640 x 480 views looking down on a gently curved ground, about 40
// tie points per image, each point tracked by the images that see it). The
// image-plane triangulation is the tests' plain Delaunay triangulation, so
// the time includes it. Counters: the bytes one visibility grid holds (its
// cells and scratch tables) and those of one batch of grids (two per
// OpenMP thread), the peak the builder keeps alive for the grids.
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/depthmaps/tests/view_selection_scene.h"
#include "applications/mvs/depthmaps/work_list_builders.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

class AerialImages final : public ComObject<AerialImages, ICameraImageSource> {
public:
    std::vector<CameraDescription> cameras;
    std::uint32_t GetCount() override { return std::uint32_t(cameras.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3*, std::uint32_t, CameraDescription* out) override
    {
        *out = cameras.at(std::size_t(index));
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t, CameraUsage* out) override
    {
        *out = CameraUsage{1, 1, 0, 1.0f, 1.0f, 1};
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return CameraModelCode{}; }
};

void buildTiledWorkList(benchmark::State& state)
{
    Holder<AerialImages> images(new AerialImages);
    std::vector<MvsCamera> records;
    const int columns = 25, rows = 20;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const testing::Point3 centre{4.0 * c, 3.0 * r, -10.0};
            const testing::Point3 target{4.0 * c + 0.5, 3.0 * r + 0.3, 0.0};
            images->cameras.push_back(testing::lookAtDescription(centre, target, 500, 640, 480));
            records.push_back(testing::lookAtCamera(std::uint32_t(records.size()), centre, target, 500, 640, 480));
        }
    testing::TieScene scene;
    const int pointCount = 3300;
    for (int i = 0; i < pointCount; ++i) {
        const double a = std::fmod(0.6180339887 * (i + 1), 1.0);
        const double b = std::fmod(0.7548776662 * (i + 1) + 0.31, 1.0);
        const testing::Point3 p{-6 + 108 * a, -4.5 + 66 * b, 0.5 * std::sin(0.3 * a * 108) * std::cos(0.2 * b * 66)};
        std::vector<std::uint32_t> track;
        const TiePoint tp{float(p.x), float(p.y), float(p.z), 1.0f};
        for (std::uint32_t k = 0; k < records.size(); ++k) {
            const float* m = records[k].derived.projection;
            float q[4];
            for (int j = 0; j < 4; ++j)
                q[j] = tp.x * m[j] + tp.y * m[4 + j] + tp.z * m[8 + j] + m[12 + j];
            const float u = q[0] / q[3], v = q[1] / q[3];
            if (q[3] > 0 && u > 0 && u < 640 && v > 0 && v < 480)
                track.push_back(k);
        }
        if (track.size() >= 2)
            scene.add(p, track);
    }
    Holder<IPointCameraLists> points = scene.source(std::uint32_t(records.size()));
    DepthMapParamsInput input;
    input.imageLevelFactor = 1;
    for (auto _ : state) {
        Holder<IDepthMapWorkList> list;
        if (FAILED(createDepthMapWorkList(input, points.get(), images.get(), nullptr, nullptr, list.put()))) {
            state.SkipWithError("build failed");
            return;
        }
        benchmark::DoNotOptimize(list->getItemCount());
    }
    const double cells = std::ceil(640.0 / 64) * std::ceil(480.0 / 64);
    const double gridBytes = cells * (sizeof(VisibilityCell) + sizeof(CoverCounter)) +
                             kCombinationScratch * (sizeof(NeighbourCombination) + sizeof(CombinationKey)) +
                             kDuplicateSlots * sizeof(DuplicateSlot) +
                             double(records.size()) * (sizeof(ScoreNode) + 2 * sizeof(std::uint32_t));
    const int threads = parallelMaxThreads();
    state.counters["gridBytes"] = gridBytes;
    state.counters["batchGridBytes"] = gridBytes * 2 * threads;
    state.counters["images"] = double(records.size());
}
BENCHMARK(buildTiledWorkList)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace vm

BENCHMARK_MAIN();
