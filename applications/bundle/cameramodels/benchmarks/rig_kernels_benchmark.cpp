// The camera-and-point block of a rig-mounted camera (slot 46, squared
// metric) per observation, without a master and on mount chains of one to
// four nodes with every pose free: the cost of each level of the walk
// beside the free kernel (a benchmark, not a test), for the division lens,
// the divide-first Brown3 lens, the full-K Brown lens with tangential
// terms (the longest column list) and the mounted depth model with a
// measured depth (three rows).
#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/records/camera_model_type.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace vm {
namespace {

constexpr CameraModelCode kCodes[4] = {0x01000001u, 0x01000102u, 0x01000405u, 0x03000300u};

void rigCameraPointBlocks(benchmark::State& state)
{
    const std::uint32_t nodes = static_cast<std::uint32_t>(state.range(0));
    const CameraModelCode code = kCodes[state.range(1)];
    std::vector<AdjustedCamera> records(nodes + 1);
    std::vector<SensorPose> sensors(nodes + 1);
    for (std::uint32_t j = 0; j <= nodes; ++j) {
        AdjustedCamera& r = records[j];
        r = AdjustedCamera{};
        eulerToRotation(r.rotation, 0.01 * j, -0.02, 0.015);
        r.translation = {0.05 * j, 0.0, 5.0};
        r.intrinsics = CameraIntrinsics{1.1, 0, 0, 1, 0, -0.05, 0.01, -0.002, 0.001, 0.001, -0.001};
        r.residualScale = 1000.0;
        r.modelType = getCameraModelType(j == 0 ? code : j == nodes ? 0x300u : 0x01000300u);
        if (j < nodes) {
            r.rigLink = &records[j + 1];
            sensors[j] = {r.rotation, r.translation, 0};
            r.sensorPose = &sensors[j];
        }
    }
    const float depths[1] = {4.2f};
    records[0].depthCount = 1;
    records[0].depthTable = depths;
    records[0].depthWeight = 1.0;
    const AdjustedCamera& c = records[0];
    ImageObservation o{};
    o.x = 0.07f;
    o.y = -0.04f;
    double coordinates[4] = {0.3, -0.2, 1.0, 1.0};
    AdjustedPoint point{1.0f, 0.0f, {0.3, -0.2, 1.0, 1.0}};
    constexpr std::uint32_t room = 48;
    std::vector<double> block(room * room), gradient(room), rows(3 * room);
    CameraPointRowSet sets[2] = {};
    for (auto _ : state) {
        PointEliminationContext context{};
        context.coordinates = coordinates;
        context.point = &point;
        context.fixedCoordinate = 3;
        sets[0].rows = rows.data();
        context.rowSets = sets;
        benchmark::DoNotOptimize(c.modelType->accumulateCameraPointBlocks[kMetricSquared](
            &c, &o, &context, 0, block.data(), room, gradient.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(rigCameraPointBlocks)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2, 3}})->ArgNames({"nodes", "lens"});

} // namespace
} // namespace vm

BENCHMARK_MAIN();
