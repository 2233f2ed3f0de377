// The cost of the processor backend's launches and texture reads, against
// plain loops over the same data on the same number of workers (the
// launch's own: processor count / device count). Each benchmark prints
// pixels per second.
//
// - trivial kernel: y = 2x + 1 over 2048 x 2048 floats, launched, against a
//   loop cut into rows over as many threads as the launch has workers;
// - texture reads: 64 bilinear reads of a uchar4 layered image per pixel
//   over 1024 x 1024 pixels, launched, against the same reads on one thread;
// - a view's images: nine 1536 x 1024 uchar4 layers copied into a layered
//   array, then one launch reading it linearly, which makes the float copy
//   of the changed array (both shared out among the launch workers).
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"
#include "platform/threading.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace vm::cuda {
namespace {

constexpr int kSide = 2048;

int launchWorkers()
{
    int devices = 1;
    if (getDeviceCount(&devices) != kSuccess || devices < 1)
        devices = 1;
    return std::max(1, int(processorCount()) / devices);
}

// The trivial kernel's input and output, shared by the launch and the plain
// loop: both read and write the very same memory, so where the buffers sit
// (page offsets, which rows share cache sets) does not favour either.
struct TrivialData {
    std::vector<float> x, y;
    TrivialData() : x(std::size_t(kSide) * kSide, 1.5f), y(x.size()) {}
};

TrivialData& trivialData()
{
    static TrivialData data;
    return data;
}

void setPixels(benchmark::State& state, double pixels)
{
    state.counters["pixels_per_second"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
}

void trivialKernelLaunched(benchmark::State& state)
{
    std::vector<float>& x = trivialData().x;
    std::vector<float>& y = trivialData().y;
    for (auto _ : state) {
        launchKernel(
            gridFor(kSide, kSide), kBlock16x16, kDefaultStream,
            [](const float* in, float* out, int width, int height) {
                const int u = globalX(), v = globalY();
                if (u >= width || v >= height)
                    return;
                const std::size_t i = std::size_t(v) * width + u;
                out[i] = 2.0f * in[i] + 1.0f;
            },
            x.data(), y.data(), kSide, kSide);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    if (deviceSynchronize() != kSuccess)
        state.SkipWithError("launch failed");
    setPixels(state, double(kSide) * kSide);
}

// Rows [first, end) of the trivial kernel's work.
void trivialRows(const float* in, float* out, int first, int end)
{
    for (int v = first; v < end; ++v)
        for (int u = 0; u < kSide; ++u) {
            const std::size_t i = std::size_t(v) * kSide + u;
            out[i] = 2.0f * in[i] + 1.0f;
        }
}

// The rows cut into one contiguous run a worker, the calling thread taking
// the first; the other workers start and are joined every iteration, which
// the launch, whose workers sleep between launches, does not pay.
void trivialLoopParallel(benchmark::State& state)
{
    std::vector<float>& x = trivialData().x;
    std::vector<float>& y = trivialData().y;
    const int workers = launchWorkers();
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(workers));
    for (auto _ : state) {
        float* out = y.data();
        const float* in = x.data();
        auto rowOf = [workers](int w) { return int(std::int64_t(kSide) * w / workers); };
        for (int w = 1; w < workers; ++w)
            threads.emplace_back(trivialRows, in, out, rowOf(w), rowOf(w + 1));
        trivialRows(in, out, 0, rowOf(1));
        for (std::thread& t : threads)
            t.join();
        threads.clear();
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    setPixels(state, double(kSide) * kSide);
}

constexpr int kImageSide = 1024;
constexpr int kReads = 64;

// A layered uchar4 image of two layers bound to Stor01 for linear reads.
struct BoundImage {
    ArrayHandle array = 0;
    bool ok = false;
    BoundImage()
    {
        std::vector<Uchar4> texels(std::size_t(kImageSide) * kImageSide * 2);
        for (std::size_t i = 0; i < texels.size(); ++i)
            texels[i] = Uchar4{std::uint8_t(i * 7), std::uint8_t(i * 13), std::uint8_t(i >> 3), 40};
        if (malloc3DArray(&array, kFormatUchar4, Extent{kImageSide, kImageSide, 2}, kArrayLayered) != kSuccess)
            return;
        Copy3DParams up;
        up.srcPtr = PitchedPtr{texels.data(), kImageSide * 4u, kImageSide * 4u, kImageSide};
        up.dstArray = array;
        up.extent = Extent{kImageSide, kImageSide, 2};
        up.kind = CopyKind::HostToDevice;
        TextureSettings linear;
        linear.filter = FilterMode::Linear;
        ok = memcpy3D(up) == kSuccess && bindTextureToArray(TextureRef::Stor01, array, kFormatUchar4) == kSuccess &&
             setTextureSettings(TextureRef::Stor01, linear) == kSuccess;
    }
    ~BoundImage()
    {
        (void)unbindTexture(TextureRef::Stor01);
        (void)freeArray(array);
    }
};

// 64 reads about (x, y) at fractional offsets, summed.
inline float readPattern(float x, float y)
{
    float sum = 0.0f;
    for (int k = 0; k < kReads; ++k) {
        const float dx = float(k % 8) * 1.37f - 4.6f, dy = float(k / 8) * 1.21f - 4.1f;
        sum += tex2DLayered(TextureRef::Stor01, x + dx, y + dy, 1).x;
    }
    return sum;
}

void textureReadsLaunched(benchmark::State& state)
{
    BoundImage image;
    if (!image.ok) {
        state.SkipWithError("image upload failed");
        return;
    }
    std::vector<float> out(std::size_t(kImageSide) * kImageSide);
    for (auto _ : state) {
        launchKernel(
            gridFor(kImageSide, kImageSide), kBlock16x16, kDefaultStream,
            [](float* sums, int side) {
                const int u = globalX(), v = globalY();
                if (u >= side || v >= side)
                    return;
                sums[std::size_t(v) * side + u] = readPattern(float(u) + 0.3f, float(v) + 0.7f);
            },
            out.data(), kImageSide);
        benchmark::DoNotOptimize(out.data());
    }
    if (deviceSynchronize() != kSuccess)
        state.SkipWithError("launch failed");
    setPixels(state, double(kImageSide) * kImageSide);
}

// The same reads in one launch of one block of one thread, which loops
// over the pixels itself: one worker, no launch cost per pixel.
void textureReadsOneThread(benchmark::State& state)
{
    BoundImage image;
    if (!image.ok) {
        state.SkipWithError("image upload failed");
        return;
    }
    std::vector<float> out(std::size_t(kImageSide) * kImageSide);
    for (auto _ : state) {
        launchKernel(
            Dim3{}, Dim3{}, kDefaultStream,
            [](float* sums, int side) {
                for (int v = 0; v < side; ++v)
                    for (int u = 0; u < side; ++u)
                        sums[std::size_t(v) * side + u] = readPattern(float(u) + 0.3f, float(v) + 0.7f);
            },
            out.data(), kImageSide);
        benchmark::DoNotOptimize(out.data());
    }
    if (deviceSynchronize() != kSuccess)
        state.SkipWithError("launch failed");
    setPixels(state, double(kImageSide) * kImageSide);
}

constexpr int kViewWidth = 1536, kViewHeight = 1024, kViewLayers = 9;

void viewImagesCopiedAndReadOnce(benchmark::State& state)
{
    const Extent extent{kViewWidth, kViewHeight, kViewLayers};
    std::vector<Uchar4> texels(std::size_t(kViewWidth) * kViewHeight * kViewLayers);
    for (std::size_t i = 0; i < texels.size(); ++i)
        texels[i] = Uchar4{std::uint8_t(i * 7), std::uint8_t(i * 13), std::uint8_t(i >> 3), 40};
    ArrayHandle array = 0;
    TextureSettings linear;
    linear.filter = FilterMode::Linear;
    if (malloc3DArray(&array, kFormatUchar4, extent, kArrayLayered) != kSuccess ||
        bindTextureToArray(TextureRef::Stor01, array, kFormatUchar4) != kSuccess ||
        setTextureSettings(TextureRef::Stor01, linear) != kSuccess) {
        state.SkipWithError("array set-up failed");
        return;
    }
    Copy3DParams up;
    up.srcPtr = PitchedPtr{texels.data(), kViewWidth * 4u, kViewWidth * 4u, kViewHeight};
    up.dstArray = array;
    up.extent = extent;
    up.kind = CopyKind::HostToDevice;
    float read = 0.0f;
    for (auto _ : state) {
        if (memcpy3D(up) != kSuccess) {
            state.SkipWithError("copy failed");
            break;
        }
        launchKernel(
            Dim3{}, Dim3{}, kDefaultStream,
            [](float* out) { *out = tex2DLayered(TextureRef::Stor01, 10.3f, 20.7f, kViewLayers - 1).x; }, &read);
        benchmark::DoNotOptimize(read);
    }
    if (deviceSynchronize() != kSuccess)
        state.SkipWithError("launch failed");
    (void)unbindTexture(TextureRef::Stor01);
    (void)freeArray(array);
    setPixels(state, double(kViewWidth) * kViewHeight * kViewLayers);
}

BENCHMARK(trivialKernelLaunched)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(trivialLoopParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(textureReadsLaunched)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(textureReadsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(viewImagesCopiedAndReadOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vm::cuda

BENCHMARK_MAIN();
