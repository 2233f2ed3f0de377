// The depth-map kernels on the processor backend, family by family (image
// upload, the uploads of a run of views with and without the kept prepared
// images, random initialisation, perturbation, pair scoring, also with the
// baseline and the AVX2 instructions side by side, evaluation, propagation
// sweeps, hypothesis smoothing and cleaning, the smoothing's colour weights
// (once per tile), the agreement filter and the merge over stored maps, the
// image masks, the colouring's batch downscaling), and the
// estimation of one whole view: the plane scene of the tests (a textured
// plane 10 units away, neighbours beside the reference camera) at 512 x 384
// with four neighbours, reported as pixels (cells of the reference image)
// per second, and for the whole view the seconds of each phase as the stage
// logs them. The backend's launches use every processor; quote figures
// with the machine's load. The CPU column is the whole process's processor
// time, all workers together, which other work on a shared machine moves
// less than the wall time.
#include "applications/imaging/image/imaging_helper.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/depth_map_filtering.h"
#include "applications/mvs/depthmaps/depth_map_merging.h"
#include "applications/mvs/depthmaps/gpu_image_processing.h"
#include "applications/mvs/depthmaps/hypothesis_filtering.h"
#include "applications/mvs/depthmaps/hypothesis_propagation.h"
#include "applications/mvs/depthmaps/hypothesis_volumes.h"
#include "applications/mvs/depthmaps/mask_kernels.h"
#include "applications/mvs/depthmaps/propagation_schedule.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/depthmaps/tests/neighbour_map_test_support.h"
#include "applications/mvs/depthmaps/tiled_depth_estimator.h"
#include "applications/mvs/depthmaps/uploaded_image_cache.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "platform/cuda/cuda_runtime.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace vm {
namespace {

constexpr int kWidth = 512;
constexpr int kHeight = 384;
const std::vector<double> kBaselines{0.5, -0.5, 1.0, -1.0};

void setPixels(benchmark::State& state, double pixels)
{
    state.counters["pixels_per_second"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
}

// The scene uploaded to device 0 and one tile over its reference image,
// slice 0 holding random hypotheses.
struct SceneTile {
    testing::DepthTestScene scene = testing::makeDepthTestScene(kWidth, kHeight, 400.0, kBaselines);
    GpuUploadContext upload;
    HypothesisTileContext context;
    SimilarityParamsData params{};
    bool ok = false;

    SceneTile()
    {
        if (FAILED(setCudaDevice(0)) || FAILED(testing::uploadDepthTestScene(scene, upload)))
            return;
        context.width = kWidth;
        context.height = kHeight;
        context.depthMin = 5.0f;
        context.depthMax = 20.0f;
        // Every iteration scores the same hypotheses again: the families
        // measure the scoring itself, not sums kept from the last iteration.
        context.reuseScores = false;
        if (FAILED(allocHypothesisTile(upload, &context)))
            return;
        params.fullScale = 1;
        params.minApicalAngleDeg = 1.0f;
        // Slice 0 from invalid hypotheses, which the initialisation gives
        // random depths: device memory comes as the last benchmark left it,
        // and depths left there would change the work from run to run.
        const std::vector<cuda::Float4> invalid(std::size_t(kWidth) * kHeight, kInvalidHypothesis);
        const cuda::PitchedPtr& volume = context.hypothesisVolume.pointer;
        if (cuda::memcpy2D(volume.ptr, volume.pitch, invalid.data(), kWidth * sizeof(cuda::Float4),
                           kWidth * sizeof(cuda::Float4), kHeight, cuda::CopyKind::HostToDevice) != cuda::kSuccess)
            return;
        perturbDepths(true, 1.0f, 0, 0, cuda::kDefaultStream, context);
        randomizeAngles(0, cuda::kDefaultStream, context);
        prepareSmoothingWeights(cuda::kDefaultStream, context);
        ok = cuda::deviceSynchronize() == cuda::kSuccess;
    }
    ~SceneTile()
    {
        (void)releaseHypothesisTile(&context);
        (void)releaseUploadedImagesOnAllDevices(&upload);
    }
    const DeviceImageInfo& info() const { return upload.imageInfo[0]; }
};

// Runs `pass` on a fresh scene tile once per iteration, synchronised.
void runPass(benchmark::State& state, const std::function<void(SceneTile&)>& pass)
{
    SceneTile tile;
    if (!tile.ok) {
        state.SkipWithError("scene setup failed");
        return;
    }
    for (auto _ : state) {
        pass(tile);
        if (cuda::deviceSynchronize() != cuda::kSuccess) {
            state.SkipWithError("a launch failed");
            return;
        }
    }
    setPixels(state, double(kWidth) * kHeight);
}

void imageUpload(benchmark::State& state)
{
    const testing::DepthTestScene scene = testing::makeDepthTestScene(kWidth, kHeight, 400.0, kBaselines);
    if (FAILED(setCudaDevice(0))) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        GpuUploadContext upload;
        // With the texture-scale pass, as the stage uploads.
        const HRESULT hr = testing::uploadDepthTestScene(scene, upload, 1);
        (void)releaseUploadedImagesOnAllDevices(&upload);
        if (FAILED(hr)) {
            state.SkipWithError("upload failed");
            return;
        }
    }
    setPixels(state, double(kWidth) * kHeight * double(1 + kBaselines.size()));
}

// The uploads of five views, each camera of the scene once the reference
// with the other four as its neighbours: argument 0 uploads every view's
// images afresh, 1 keeps the prepared images for the views still to come,
// as the stage does.
void viewUploads(benchmark::State& state)
{
    const testing::DepthTestScene scene = testing::makeDepthTestScene(kWidth, kHeight, 400.0, kBaselines);
    if (FAILED(setCudaDevice(0))) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<MvsCamera> cameras{scene.reference};
    cameras.insert(cameras.end(), scene.neighbours.begin(), scene.neighbours.end());
    const auto views = static_cast<std::uint32_t>(cameras.size());
    const DepthMapParams params = makeDepthMapParams(DepthMapParamsInput{});
    for (auto _ : state) {
        UploadedImageCache cache(~std::uint64_t{0});
        std::vector<std::uint32_t> images(views);
        for (std::uint32_t v = 0; v < views; ++v) {
            for (std::uint32_t k = 0; k < views; ++k)
                images[k] = std::uint32_t(cameras[k].imageIndex);
            (void)cache.addView(v, images.data(), views);
        }
        for (std::uint32_t v = 0; v < views; ++v) {
            std::vector<MvsCamera> neighbours;
            for (std::uint32_t k = 0; k < views; ++k)
                if (k != v)
                    neighbours.push_back(cameras[k]);
            GpuUploadContext upload;
            upload.cache = state.range(0) ? &cache : nullptr;
            HRESULT hr = uploadImagesToGpu(&upload, 1, 1, params, cameras[v], neighbours.data(),
                                           std::uint32_t(neighbours.size()), scene.images.get(), nullptr);
            const HRESULT released = releaseUploadedImagesOnAllDevices(&upload);
            const HRESULT finished = cache.finishView(0, v);
            if (FAILED(hr) || FAILED(released) || FAILED(finished)) {
                state.SkipWithError("upload failed");
                return;
            }
        }
    }
    setPixels(state, double(kWidth) * kHeight * views * views);
}

void randomInitialisation(benchmark::State& state)
{
    runPass(state, [](SceneTile& t) {
        perturbDepths(true, 1.0f, 0, 1, cuda::kDefaultStream, t.context);
        randomizeAngles(1, cuda::kDefaultStream, t.context);
    });
}

void perturbation(benchmark::State& state)
{
    runPass(state, [](SceneTile& t) { perturbDepths(false, 0.5f, 0, 1, cuda::kDefaultStream, t.context); });
}

// The pair sums of every cell over the four pairs: the patch similarity.
void pairScoring(benchmark::State& state)
{
    runPass(state, [](SceneTile& t) { scoreHypothesisPairs(0, cuda::kDefaultStream, t.context, t.info(), t.params); });
}

// The same pair sums with the instructions chosen by the argument (0 the
// x86-64 baseline, 1 AVX2), so that both run side by side on one machine.
void pairScoringInstructions(benchmark::State& state)
{
    const auto instructions = state.range(0) == 0 ? ScoringInstructions::Baseline : ScoringInstructions::Avx2;
    if (!scoringInstructionsAvailable(instructions)) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    std::vector<cuda::Float4> hypotheses(std::size_t(kWidth) * kHeight);
    std::vector<cuda::Float2> sums(hypotheses.size());
    runPass(state, [&](SceneTile& t) {
        const cuda::PitchedPtr& volume = t.context.hypothesisVolume.pointer;
        if (cuda::memcpy2D(hypotheses.data(), kWidth * sizeof(cuda::Float4), volume.ptr, volume.pitch,
                           kWidth * sizeof(cuda::Float4), kHeight, cuda::CopyKind::DeviceToHost) != cuda::kSuccess)
            return;
        cuda::launchKernel(
            cuda::gridFor(kWidth, kHeight), cuda::kBlock16x16, cuda::kDefaultStream,
            [](const cuda::Float4* h, cuda::Float2* out, DeviceImageInfo info, SimilarityParamsData params,
               ScoringInstructions chosen) {
                const int x = cuda::globalX(), y = cuda::globalY();
                if (x >= kWidth || y >= kHeight)
                    return;
                const std::size_t cell = std::size_t(y) * kWidth + std::size_t(x);
                out[cell] = h[cell].x > 0.0f
                                ? scorePatchOverPairs(hypothesisPatch(0, h[cell], cellPixelCentre(x, y, 0, 0, 1, 1)),
                                                      info, params, chosen)
                                : cuda::Float2{0.0f, kWeightSumStart};
            },
            hypotheses.data(), sums.data(), t.info(), t.params, instructions);
    });
}

void evaluation(benchmark::State& state)
{
    runPass(state, [](SceneTile& t) {
        copyHypothesisSlice(0, 1, cuda::kDefaultStream, t.context);
        evaluateHypotheses(1.0f, 1, cuda::kDefaultStream, t.context, t.info(), t.params);
    });
}

// The four directional sweeps over slice 1 (a copy of slice 0).
void propagationSweeps(benchmark::State& state)
{
    runPass(state, [](SceneTile& t) {
        copyHypothesisSlice(0, 1, cuda::kDefaultStream, t.context);
        propagateSweep(kHeight - 1, 0, 1, 1, cuda::kDefaultStream, t.context, t.info(), t.params);
        propagateSweep(kHeight - 1, 0, -1, 1, cuda::kDefaultStream, t.context, t.info(), t.params);
        propagateSweep(kWidth - 1, 1, 0, 1, cuda::kDefaultStream, t.context, t.info(), t.params);
        propagateSweep(kWidth - 1, -1, 0, 1, cuda::kDefaultStream, t.context, t.info(), t.params);
    });
}

// The smoothing and cleaning passes over the hypotheses.
void filterPasses(benchmark::State& state)
{
    runPass(state, [](SceneTile& t) {
        smoothHypotheses(cuda::kDefaultStream, t.context);
        cleanHypotheses(1.0f, 2, cuda::kDefaultStream, t.context);
        copyHypothesisSlice(1, 0, cuda::kDefaultStream, t.context);
    });
}

// The colour weights of every cell's smoothing window, which a tile
// computes once for all its smoothing passes.
void smoothingWeights(benchmark::State& state)
{
    runPass(state, [](SceneTile& t) { prepareSmoothingWeights(cuda::kDefaultStream, t.context); });
}

// The passes over stored depth maps: a slanted plane's map of the reference
// and of a neighbour beside it, both uploaded and bound, and the camera
// pair on device 0; each pass looks the neighbour up four times.
struct StoredMaps {
    testing::SlantedPlane plane;
    std::vector<cuda::Float2> reference, neighbour;
    MapStaging staging{{}, kWidth, kHeight};
    bool ok = false;

    template <class Context>
    bool prepare(Context& context, HRESULT (*create)(Context*), HRESULT (*stagingAlloc)(MapStaging*))
    {
        const MvsCamera a = testing::sceneCamera(0, kWidth, kHeight, plane.focal, 0.0);
        const MvsCamera b = testing::sceneCamera(1, kWidth, kHeight, plane.focal, 1.0);
        reference = plane.map(0.0, kWidth, kHeight, 0.2f);
        neighbour = plane.map(1.0, kWidth, kHeight, 0.2f);
        context.refWidth = context.maxWidth = kWidth;
        context.refHeight = context.maxHeight = kHeight;
        if (FAILED(setCudaDevice(0)) || FAILED(applyTextureDefaults()) || FAILED(uploadCameraPairTables(a, b)) ||
            FAILED(create(&context)) || FAILED(stagingAlloc(&staging)))
            return false;
        testing::stageMap(staging, 0, reference, kWidth, kHeight);
        testing::stageMap(staging, 1, neighbour, kWidth, kHeight);
        return SUCCEEDED(uploadStagedMap(0, 2, cuda::kDefaultStream, context.maps, staging)) &&
               SUCCEEDED(uploadStagedMap(1, 0, cuda::kDefaultStream, context.maps, staging)) &&
               cuda::streamSynchronize(cuda::kDefaultStream) == cuda::kSuccess &&
               SUCCEEDED(bindReferenceMap(context.maps)) && SUCCEEDED(bindNeighbourMap(0, context.maps));
    }
    ~StoredMaps()
    {
        (void)unbindReferenceMap();
        (void)unbindNeighbourMap();
        (void)freeStaging(&staging);
    }
};

void agreementFilter(benchmark::State& state)
{
    StoredMaps maps;
    FilterPassContext context;
    if (!maps.prepare(context, createFilterPassContext, allocPortableStaging)) {
        state.SkipWithError("map setup failed");
        (void)releaseFilterPassContext(&context);
        return;
    }
    const cuda::Float2 range = testing::mapRange(maps.neighbour);
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k)
            (void)launchAgreementCount(range, kWidth, kHeight, cuda::kDefaultStream, context);
        if (FAILED(runAgreementFilter(context))) {
            state.SkipWithError("filter failed");
            break;
        }
    }
    (void)releaseFilterPassContext(&context);
    setPixels(state, double(kWidth) * kHeight);
}

void mergePass(benchmark::State& state)
{
    StoredMaps maps;
    MergeAvgContext context;
    if (!maps.prepare(context, createMergeAvgContext, allocStaging)) {
        state.SkipWithError("map setup failed");
        (void)releaseMergeAvgContext(&context);
        return;
    }
    const cuda::Float2 range = testing::mapRange(maps.neighbour);
    std::vector<float> merged(std::size_t(kWidth) * kHeight);
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k)
            (void)launchMergeAccumulate(range, kWidth, kHeight, cuda::kDefaultStream, context);
        if (FAILED(finishMergeAvg(context, merged.data()))) {
            state.SkipWithError("merge failed");
            break;
        }
    }
    (void)releaseMergeAvgContext(&context);
    setPixels(state, double(kWidth) * kHeight);
}

// The image masks of the reference view at the true depth: photo-consistency
// against the four neighbours, discontinuity distance and focus.
void imageMasks(benchmark::State& state)
{
    testing::DepthTestScene scene = testing::makeDepthTestScene(kWidth, kHeight, 400.0, kBaselines);
    GpuUploadContext upload;
    if (FAILED(setCudaDevice(0)) || FAILED(testing::uploadDepthTestScene(scene, upload, 1))) {
        state.SkipWithError("upload failed");
        return;
    }
    const std::size_t n = std::size_t(kWidth) * kHeight;
    const std::vector<float> depth(n, float(testing::kSceneDepth));
    std::vector<float> photo(n), distance(n), focus(n);
    for (auto _ : state) {
        if (FAILED(computeMasksOnDevice(0, upload, kWidth, kHeight, depth.data(), kMaskDepthTolerance, photo.data(),
                                        distance.data(), focus.data()))) {
            state.SkipWithError("masks failed");
            break;
        }
    }
    (void)releaseUploadedImagesOnAllDevices(&upload);
    setPixels(state, double(kWidth) * kHeight);
}

// The colouring's downscaling by 2 of a batch of four random images of
// twice the scene's size, pixels counted at the input.
void batchDownscaling(benchmark::State& state)
{
    Holder<IGpuImageProcessing> processing;
    if (FAILED(setCudaDevice(0)) || FAILED(createGpuImageProcessing(processing.put()))) {
        state.SkipWithError("set-up failed");
        return;
    }
    constexpr int kImages = 4;
    Holder<IRasterImage> ins[kImages], outs[kImages];
    IRasterImage* inList[kImages];
    IRasterImage* outList[kImages];
    std::uint32_t seed = 1;
    for (int i = 0; i < kImages; ++i) {
        if (FAILED(makeRgba8Image(ins[i].put(), 2 * kWidth, 2 * kHeight)) ||
            FAILED(makeRgba8Image(outs[i].put(), kWidth, kHeight))) {
            state.SkipWithError("images failed");
            return;
        }
        auto* bytes = static_cast<std::uint8_t*>(ins[i]->getPixels());
        for (std::size_t k = 0; k < std::size_t(2 * kWidth) * (2 * kHeight) * 4; ++k) {
            seed = seed * 1664525u + 1013904223u;
            bytes[k] = std::uint8_t(seed >> 24);
        }
        inList[i] = ins[i].get();
        outList[i] = outs[i].get();
    }
    const GpuImageList inputs{kImages, inList}, outputs{kImages, outList};
    for (auto _ : state) {
        if (FAILED(processing->downscaleImages(0, 2, &inputs, &outputs))) {
            state.SkipWithError("downscaling failed");
            break;
        }
    }
    setPixels(state, double(kImages) * (2 * kWidth) * (2 * kHeight));
}

// The tiled estimation of the reference view: upload of the hypotheses,
// initialisation, two iterations of three random steps and the sweeps,
// filtering and the write-back of the samples.
void viewStage(benchmark::State& state)
{
    testing::DepthTestScene scene = testing::makeDepthTestScene(kWidth, kHeight, 400.0, kBaselines);
    GpuUploadContext upload;
    if (FAILED(setCudaDevice(0)) || FAILED(testing::uploadDepthTestScene(scene, upload, 1))) {
        state.SkipWithError("upload failed");
        return;
    }
    DepthEstimationParams params = testing::sceneEstimationParams(3);
    params.iterationCount = 2;
    std::vector<DepthSample> samples(std::size_t(kWidth) * kHeight);
    DepthPhaseTimes phases;
    for (auto _ : state) {
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = i % 6 ? DepthSample{-1.0f, 255, 0, 0, 0}
                               : DepthSample{float(testing::kSceneDepth), 0, 0, 0, 0};
        TiledDepthEstimator estimator;
        estimator.routines = standardTileRoutines();
        estimator.params = &params;
        estimator.upload = &upload;
        estimator.samples = samples.data();
        estimator.estimatedWidth = estimator.fullWidth = kWidth;
        estimator.estimatedHeight = estimator.fullHeight = kHeight;
        HRESULT hr = setupTiledEstimation(estimator);
        if (SUCCEEDED(hr))
            hr = runTiledEstimation(estimator);
        hr = releaseTiledEstimation(estimator, hr);
        if (FAILED(hr)) {
            state.SkipWithError("estimation failed");
            break;
        }
        phases.upload += estimator.phaseTimes.upload;
        phases.initialisation += estimator.phaseTimes.initialisation;
        phases.propagation += estimator.phaseTimes.propagation;
        phases.filtering += estimator.phaseTimes.filtering;
        phases.writeBack += estimator.phaseTimes.writeBack;
    }
    (void)releaseUploadedImagesOnAllDevices(&upload);
    setPixels(state, double(kWidth) * kHeight);
    // The stage's own phase log, seconds per estimation (wall time).
    const auto perRun = benchmark::Counter::kAvgIterations;
    state.counters["upload_s"] = benchmark::Counter(phases.upload, perRun);
    state.counters["initialisation_s"] = benchmark::Counter(phases.initialisation, perRun);
    state.counters["propagation_s"] = benchmark::Counter(phases.propagation, perRun);
    state.counters["filtering_s"] = benchmark::Counter(phases.filtering, perRun);
    state.counters["write_back_s"] = benchmark::Counter(phases.writeBack, perRun);
}

BENCHMARK(imageUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(viewUploads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(imageMasks)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(batchDownscaling)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(randomInitialisation)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(perturbation)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(pairScoring)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(pairScoringInstructions)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(evaluation)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(propagationSweeps)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(filterPasses)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(smoothingWeights)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(agreementFilter)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(mergePass)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(viewStage)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);

} // namespace
} // namespace vm

BENCHMARK_MAIN();
