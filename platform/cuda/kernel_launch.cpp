#include "platform/cuda/kernel_launch.h"

#include "platform/cuda/runtime_state.h"
#include "platform/threading.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

namespace vm::cuda {

namespace detail {

struct LaunchState {
    DeviceState* device = nullptr;
    Dim3 grid;
    Dim3 block;
    std::atomic<Error> error{kSuccess};
    const float* tables[kConstantTableCount] = {};
    TextureView textures[kTextureCount];
    SurfaceView surfaces[kSurfaceCount];
};

} // namespace detail

namespace {

using detail::ExecutionContext;
using detail::LaunchState;
using detail::tContext;
using detail::TextureView;

constexpr unsigned kMaxThreadsPerBlock = 1024;
constexpr unsigned kMaxGridX = 2147483647u;
constexpr unsigned kMaxGridYZ = 65535u;

// Blocks a launch worker below which a launch cuts its blocks into parts.
constexpr std::uint64_t kSplitBlocks = 32;

bool validConfiguration(Dim3 grid, Dim3 block)
{
    if (!grid.x || !grid.y || !grid.z || !block.x || !block.y || !block.z)
        return false;
    if (grid.x > kMaxGridX || grid.y > kMaxGridYZ || grid.z > kMaxGridYZ)
        return false;
    if (block.x > kMaxThreadsPerBlock || block.y > kMaxThreadsPerBlock || block.z > 64)
        return false;
    const std::uint64_t threads = std::uint64_t(block.x) * block.y * block.z;
    return threads <= kMaxThreadsPerBlock;
}

int launchThreads()
{
    const int devices = std::max(1, detail::deviceCount());
    return std::max(1, static_cast<int>(processorCount()) / devices);
}

// The workers that run the blocks of launches beside the launching thread:
// processor count − 1 platform threads, started on first use, asleep on a
// condition variable between launches. They never spin: several devices,
// or several processes, may share the processors. Launches from several
// threads at once queue; each launching thread also works on its own
// launch, so a launch finishes even when every worker is busy.
class LaunchWorkers {
public:
    static LaunchWorkers& instance()
    {
        static LaunchWorkers workers;
        return workers;
    }

    // Runs body(first, last) over [0, count) in runs of consecutive items
    // (see `take`), each item once, on the calling thread and at most
    // `helpers` workers; returns when every call has returned.
    void run(std::uint64_t count, unsigned helpers, void (*body)(void*, std::uint64_t, std::uint64_t), void* context)
    {
        Job job;
        job.body = body;
        job.context = context;
        job.regions = static_cast<unsigned>(std::min<std::uint64_t>(std::uint64_t(helpers) + 1, kMaxRegions));
        // Regions of count / regions items, the first count mod regions of
        // them one longer.
        const std::uint64_t length = count / job.regions, longer = count % job.regions;
        std::uint64_t start = 0;
        for (unsigned r = 0; r < job.regions; ++r) {
            job.region[r].next.store(start, std::memory_order_relaxed);
            start += length + (r < longer ? 1 : 0);
            job.region[r].end = start;
        }
        job.helpers = helpers;
        if (helpers > 0) {
            std::lock_guard<std::mutex> guard(lock_);
            startWorkers();
            if (started_ > 0)
                jobs_.push_back(&job);
        }
        wake_.notify_all();
        work(job, 0);
        std::unique_lock<std::mutex> guard(lock_);
        const auto queued = std::find(jobs_.begin(), jobs_.end(), &job);
        if (queued != jobs_.end())
            jobs_.erase(queued);
        finished_.wait(guard, [&] { return job.active == 0; });
    }

private:
    // A part of a job's items, [next, end), taken from the front.
    struct alignas(64) Region {
        std::atomic<std::uint64_t> next{0};
        std::uint64_t end = 0;
    };
    static constexpr unsigned kMaxRegions = 64;

    struct Job {
        void (*body)(void*, std::uint64_t, std::uint64_t) = nullptr;
        void* context = nullptr;
        unsigned regions = 1;
        Region region[kMaxRegions];
        unsigned helpers = 0; // workers that may still join, under the lock
        unsigned active = 0; // workers inside, under the lock
    };
    LaunchWorkers() = default;
    ~LaunchWorkers()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (unsigned t = 0; t < started_; ++t)
            (void)threads_[t].join();
    }

    // A job's items are cut into one region for the launching thread and
    // one for each helper; worker w starts on region 1 + w mod (regions − 1),
    // so that launches over the same data give each thread the same part
    // of it, still in its caches from the launch before. A thread takes
    // runs from its own region, then from the others' (a worker still
    // asleep or busy with another job leaves its region to them).
    //
    // Runs are a share of the items left in their region, so they shrink as
    // the region empties, down to single items at its end: the threads
    // finish within about one item of each other however uneven the items
    // are (runs of one fixed length leave the threads that took the last
    // ones working while the others wait). Sixteen shares a region: the
    // first runs are long enough that taking one costs nothing measurable.
    static constexpr std::uint64_t kRunsPerRegion = 16;

    // The next run [*first, *last) of `region`; false when it is empty.
    static bool takeFrom(Region& region, std::uint64_t* first, std::uint64_t* last)
    {
        std::uint64_t i = region.next.load(std::memory_order_relaxed);
        while (i < region.end) {
            const std::uint64_t length = std::max<std::uint64_t>(1, (region.end - i) / kRunsPerRegion);
            if (region.next.compare_exchange_weak(i, i + length, std::memory_order_relaxed)) {
                *first = i;
                *last = i + length;
                return true;
            }
        }
        return false;
    }

    // The next run for a thread whose own region is `own`; false when the
    // job has nothing left.
    static bool take(Job& job, unsigned own, std::uint64_t* first, std::uint64_t* last)
    {
        for (unsigned k = 0; k < job.regions; ++k) {
            const unsigned r = own + k < job.regions ? own + k : own + k - job.regions;
            if (takeFrom(job.region[r], first, last))
                return true;
        }
        return false;
    }

    static void work(Job& job, unsigned own)
    {
        std::uint64_t first = 0, last = 0;
        while (take(job, own, &first, &last))
            job.body(job.context, first, last);
    }

    // Under the lock.
    void startWorkers()
    {
        if (tried_)
            return;
        tried_ = true;
        const unsigned wanted = processorCount() > 1 ? processorCount() - 1 : 0;
        threads_.reset(new (std::nothrow) Thread[wanted]);
        seats_.reset(new (std::nothrow) Seat[wanted]);
        if (!threads_ || !seats_)
            return;
        for (unsigned t = 0; t < wanted; ++t) {
            seats_[t] = Seat{this, t};
            if (FAILED(threads_[t].start(
                    [](void* seat) -> std::uint32_t {
                        const Seat& s = *static_cast<const Seat*>(seat);
                        s.workers->serve(s.index);
                        return 0;
                    },
                    &seats_[t], kMinimumThreadStack)))
                break;
            ++started_;
        }
    }

    void serve(unsigned index)
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            Job* job = jobs_.front();
            if (--job->helpers == 0)
                jobs_.pop_front();
            ++job->active;
            guard.unlock();
            // A queued job has helpers, so at least two regions.
            work(*job, 1 + index % (job->regions - 1));
            guard.lock();
            if (--job->active == 0)
                finished_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Job*> jobs_;
    // What a worker thread is started with: its pool and its index.
    struct Seat {
        LaunchWorkers* workers;
        unsigned index;
    };
    std::unique_ptr<Thread[]> threads_;
    std::unique_ptr<Seat[]> seats_;
    unsigned started_ = 0;
    bool tried_ = false;
    bool stopping_ = false;
};

struct LaunchRun {
    LaunchState* state;
    detail::BlockRunner runner;
    const void* bound;
    detail::LaunchShape shape;
};

// Items [first, last) of the launch on the calling thread, in the launch's
// context.
void runItems(void* context, std::uint64_t first, std::uint64_t last)
{
    const LaunchRun& run = *static_cast<const LaunchRun*>(context);
    ExecutionContext& c = tContext;
    c.launch = run.state;
    c.device = run.state->device;
    c.tables = run.state->tables;
    c.textures = run.state->textures;
    c.surfaces = run.state->surfaces;
    c.blockDim = run.shape.block;
    c.gridDim = run.shape.grid;
    run.runner(run.bound, run.shape, first, last);
    c = ExecutionContext{};
}

// The value of each 8-bit channel value, normalised and raw.
struct Unorm8Table {
    float unorm[256];
    float raw[256];
    Unorm8Table()
    {
        for (int b = 0; b < 256; ++b) {
            unorm[b] = static_cast<float>(static_cast<std::uint8_t>(b)) / 255.0f;
            raw[b] = static_cast<float>(static_cast<std::uint8_t>(b));
        }
    }
};

const Unorm8Table& unsigned8()
{
    static const Unorm8Table table;
    return table;
}

// The largest float copy of a uchar4 array that a launch keeps for linear
// reads; larger arrays are read through the byte tables.
constexpr std::size_t kMaxTexelFloatBytes = std::size_t(1) << 30;

// A float copy made by the launch's workers, padded rows split among them.
struct TexelFloatRows {
    const unsigned char* data;
    std::size_t width, height;
    const float* table;
    float* out;
};

// Padded rows [first, last) of the float copy, counted over every layer.
void texelFloatRows(void* context, std::uint64_t first, std::uint64_t last)
{
    const TexelFloatRows& job = *static_cast<const TexelFloatRows*>(context);
    const std::size_t width = job.width, height = job.height;
    const std::size_t paddedRow = 4 * (width + detail::kTexelFloatPad);
    const std::size_t layerRows = height + detail::kTexelFloatPad;
    const float* table = job.table;
    for (std::uint64_t p = first; p < last; ++p) {
        const std::size_t l = p / layerRows, r = p % layerRows;
        float* out = job.out + p * paddedRow;
        // Padded row r holds row r - 1, clamped to the layer's rows.
        const std::size_t j = r == 0 ? 0 : (r > height ? height - 1 : r - 1);
        const unsigned char* in = job.data + 4 * width * (l * height + j);
        for (std::size_t i = 0; i < 4 * width; ++i)
            out[4 + i] = table[in[i]];
        for (std::size_t c = 0; c < 4; ++c) {
            out[c] = out[4 + c];
            out[4 * (width + 1) + c] = out[4 * width + c];
        }
    }
}

// Copies smaller than this many floats are made on the launching thread:
// waking the workers would cost more than the copy.
constexpr std::size_t kParallelTexelFloats = std::size_t(1) << 16;

// The array's texels as floats through `table`, made again when the array
// changed since the last copy, in the padded layout of TextureView::floats
// (each layer framed by copies of its edge texels). Null when the array is
// too large for a copy, when the memory is not there, or when the copy is
// current but made through the other table (two references reading one
// array alternately would remake it on every launch). Only uchar4 arrays
// with at least one column and one row take a copy. A large copy is made
// by the launch's workers, which also take the first touch of a new
// allocation's pages.
const float* texelFloats(detail::ArrayObject& array, bool normalised, const float* table)
{
    const std::size_t width = array.width, height = array.height, layers = array.slices();
    if (array.elementBytes != 4 || width == 0 || height == 0 || array.bytes != 4 * width * height * layers)
        return nullptr;
    const std::size_t paddedRow = 4 * (width + detail::kTexelFloatPad);
    const std::size_t paddedRows = (height + detail::kTexelFloatPad) * layers;
    if (paddedRows > kMaxTexelFloatBytes / sizeof(float) / paddedRow)
        return nullptr;
    const bool current = array.texelFloats && array.texelFloatsVersion == array.version;
    if (current)
        return array.texelFloatsNormalised == normalised ? array.texelFloats.get() : nullptr;
    if (!array.texelFloats) {
        array.texelFloats.reset(new (std::nothrow) float[paddedRows * paddedRow]);
        if (!array.texelFloats)
            return nullptr;
    }
    TexelFloatRows job{array.data, width, height, table, array.texelFloats.get()};
    if (paddedRows * paddedRow < kParallelTexelFloats)
        texelFloatRows(&job, 0, paddedRows);
    else
        detail::runOnLaunchWorkers(paddedRows, texelFloatRows, &job);
    array.texelFloatsVersion = array.version;
    array.texelFloatsNormalised = normalised;
    return array.texelFloats.get();
}

// The device's constant tables, texture and surface bindings as the launch
// reads them. An array bound to a surface may be written by the launch: its
// version moves on, and its texture reads take the bytes.
void resolveBindings(LaunchState& state)
{
    detail::DeviceState& device = *state.device;
    for (std::size_t t = 0; t < detail::kConstantTableCount; ++t)
        state.tables[t] = device.constants.get() + detail::constantTableOffset(static_cast<ConstantTable>(t));
    for (std::size_t r = 0; r < detail::kSurfaceCount; ++r) {
        detail::SurfaceView& view = state.surfaces[r];
        view = detail::SurfaceView{};
        view.layered = surfaceIsLayered(static_cast<SurfaceRef>(r));
        if (detail::ArrayObject* array = device.surfaces[r].array) {
            view.data = array->data;
            view.rowBytes = array->rowBytes();
            view.height = array->height;
            view.layers = array->slices();
            ++array->version;
        }
    }
    const auto writable = [&](const detail::ArrayObject* array) {
        for (const detail::SurfaceBinding& surface : device.surfaces)
            if (surface.array == array)
                return true;
        return false;
    };
    for (std::size_t r = 0; r < detail::kTextureCount; ++r) {
        const auto ref = static_cast<TextureRef>(r);
        const detail::TextureBinding& binding = device.textures[r];
        TextureView& view = state.textures[r];
        view = TextureView{};
        view.layered = textureIsLayered(ref);
        detail::ArrayObject* array = binding.array;
        if (!array)
            continue;
        view.normalise = textureReadsNormalized(ref);
        view.data = array->data;
        view.array = array;
        view.bytes = view.normalise ? unsigned8().unorm : unsigned8().raw;
        view.rowBytes = array->rowBytes();
        view.layerBytes = array->height * array->rowBytes();
        view.normalizedCoordinates = binding.settings.normalizedCoordinates;
        view.point = binding.settings.filter == FilterMode::Point;
        // Sizes whose indices and coordinates an int and a float hold exactly.
        constexpr std::size_t kExact = std::size_t(1) << 24;
        const bool exact = array->width < kExact && array->height < kExact && array->slices() < kExact;
        if (exact) {
            view.width = static_cast<int>(array->width);
            view.height = static_cast<int>(array->height);
            view.layers = static_cast<int>(array->slices());
        }
        const bool uchar4 = exact && array->format == kFormatUchar4 && array->elementBytes == 4 &&
                            !view.normalizedCoordinates && array->width > 0 && array->height > 0;
        view.uchar4Bilinear = uchar4 && !view.point;
        view.uchar4Point = uchar4 && view.point;
        if (view.uchar4Bilinear && !writable(array))
            view.floats = texelFloats(*array, view.normalise, view.bytes);
    }
}

} // namespace

namespace detail {

void runOnLaunchWorkers(std::uint64_t count, void (*body)(void*, std::uint64_t, std::uint64_t), void* context)
{
    if (count == 0)
        return;
#ifdef VM_CUDA_SERIAL_LAUNCHES
    const std::uint64_t helpers = 0;
#else
    const std::uint64_t helpers = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(launchThreads())) - 1;
#endif
    if (helpers == 0) {
        body(context, 0, count);
        return;
    }
    LaunchWorkers::instance().run(count, static_cast<unsigned>(helpers), body, context);
}

void launch(Dim3 grid, Dim3 block, StreamHandle stream, BlockRunner runner, const void* bound)
{
    Error error = kSuccess;
    DeviceState* device = currentDevice(&error);
    if (!device) {
        fail(error);
        return;
    }
    DeviceUse use(*device);
    StreamState* queue = streamState(*device, stream);
    if (!queue) {
        fail(kErrorInvalidResourceHandle);
        return;
    }
    if (!validConfiguration(grid, block)) {
        fail(kErrorInvalidConfiguration);
        return;
    }
    if (const Error planted = takePlantedFailure(testing::FailPoint::Launch)) {
        if (queue->pending == kSuccess)
            queue->pending = planted;
        return;
    }

    LaunchState state;
    state.device = device;
    state.grid = grid;
    state.block = block;
    const std::uint64_t blocks = std::uint64_t(grid.x) * grid.y * grid.z;
    const std::uint64_t perBlock = std::uint64_t(block.x) * block.y * block.z;
    // Fewer than kSplitBlocks blocks a worker: each block's threads are cut
    // into parts, so that there are about 2 kSplitBlocks items a worker
    // (or one a thread): small launches use every worker, and launches of
    // a few heavy blocks a worker (the bands of a sweep) end within a small
    // part of a block of each other.
    const auto workers = static_cast<std::uint64_t>(launchThreads());
    const std::uint64_t parts = blocks >= kSplitBlocks * workers
                                    ? 1
                                    : std::min(perBlock, (2 * kSplitBlocks * workers + blocks - 1) / blocks);
    const std::uint64_t items = blocks * parts;
    resolveBindings(state);
    LaunchRun run{&state, runner, bound, LaunchShape{grid, block, parts, perBlock}};
    runOnLaunchWorkers(items, runItems, &run);
    const Error raised = state.error.load(std::memory_order_relaxed);
    if (raised != kSuccess && queue->pending == kSuccess)
        queue->pending = raised;
}

} // namespace detail

void raiseLaunchError(Error error)
{
    if (!tContext.launch || error == kSuccess)
        return;
    Error expected = kSuccess;
    tContext.launch->error.compare_exchange_strong(expected, error, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Texture fetches

namespace {

// One texel as four floats, normalised or raw.
Float4 readTexel(const detail::ArrayObject& array, std::size_t i, std::size_t j, std::size_t layer, bool normalise)
{
    const unsigned char* p = array.data + (layer * array.height + j) * array.rowBytes() + i * array.elementBytes;
    float c[4] = {0, 0, 0, 0};
    const int bits[4] = {array.format.x, array.format.y, array.format.z, array.format.w};
    for (int k = 0; k < 4 && bits[k]; ++k) {
        switch (bits[k]) {
        case 8: {
            const std::uint8_t b = *p;
            if (array.format.kind == ChannelKind::Signed) {
                const auto s = static_cast<std::int8_t>(b);
                c[k] = normalise ? std::max(-1.0f, static_cast<float>(s) / 127.0f) : static_cast<float>(s);
            } else {
                c[k] = normalise ? static_cast<float>(b) / 255.0f : static_cast<float>(b);
            }
            p += 1;
            break;
        }
        case 16: {
            std::uint16_t h;
            std::memcpy(&h, p, 2);
            if (array.format.kind == ChannelKind::Signed) {
                const auto s = static_cast<std::int16_t>(h);
                c[k] = normalise ? std::max(-1.0f, static_cast<float>(s) / 32767.0f) : static_cast<float>(s);
            } else {
                c[k] = normalise ? static_cast<float>(h) / 65535.0f : static_cast<float>(h);
            }
            p += 2;
            break;
        }
        default: {
            if (array.format.kind == ChannelKind::Float) {
                std::memcpy(&c[k], p, 4);
            } else if (array.format.kind == ChannelKind::Signed) {
                std::int32_t v;
                std::memcpy(&v, p, 4);
                c[k] = static_cast<float>(v);
            } else {
                std::uint32_t v;
                std::memcpy(&v, p, 4);
                c[k] = static_cast<float>(v);
            }
            p += 4;
            break;
        }
        }
    }
    return Float4{c[0], c[1], c[2], c[3]};
}

std::size_t clampIndex(long long i, std::size_t size)
{
    if (i < 0)
        return 0;
    if (static_cast<unsigned long long>(i) >= size)
        return size - 1;
    return static_cast<std::size_t>(i);
}

// ⌊v⌋ as an index, saturated far outside any array.
long long floorIndex(float v)
{
    if (!(v == v))
        return 0;
    const float f = std::floor(v);
    if (f < -1e9f)
        return -1000000000ll;
    if (f > 1e9f)
        return 1000000000ll;
    return static_cast<long long>(f);
}

// Texel readers of the common formats, the same values as readTexel's.

struct Uchar4Texel {
    static Float4 read(const unsigned char* p, const float* table)
    {
        return Float4{table[p[0]], table[p[1]], table[p[2]], table[p[3]]};
    }
};
struct Uchar1Texel {
    static Float4 read(const unsigned char* p, const float* table) { return Float4{table[p[0]], 0, 0, 0}; }
};
struct Float1Texel {
    static Float4 read(const unsigned char* p, const float*)
    {
        float v;
        std::memcpy(&v, p, 4);
        return Float4{v, 0, 0, 0};
    }
};
struct Float4Texel {
    static Float4 read(const unsigned char* p, const float*)
    {
        float v[4];
        std::memcpy(v, p, 16);
        return Float4{v[0], v[1], v[2], v[3]};
    }
};
// Any other format, through readTexel.
struct AnyTexel {};

// The point or bilinear sample at the clamped texel indices, reading texels
// through `Texel` (the generic reader for other formats).
template <class Texel>
Float4 filtered(const detail::ArrayObject& array, bool point, std::size_t ia, std::size_t ib, std::size_t ja,
                std::size_t jb, std::size_t l, float a, float b, bool normalise)
{
    const float* table = normalise ? unsigned8().unorm : unsigned8().raw;
    const std::size_t row = array.rowBytes();
    const unsigned char* plane = array.data + l * array.height * row;
    auto read = [&](std::size_t i, std::size_t j) {
        if constexpr (std::is_same_v<Texel, AnyTexel>)
            return readTexel(array, i, j, l, normalise);
        else
            return Texel::read(plane + j * row + i * array.elementBytes, table);
    };
    if (point)
        return read(ia, ja);
    const Float4 t00 = read(ia, ja);
    const Float4 t10 = read(ib, ja);
    const Float4 t01 = read(ia, jb);
    const Float4 t11 = read(ib, jb);
    const float w00 = (1 - a) * (1 - b), w10 = a * (1 - b), w01 = (1 - a) * b, w11 = a * b;
    return Float4{
        w00 * t00.x + w10 * t10.x + w01 * t01.x + w11 * t11.x, w00 * t00.y + w10 * t10.y + w01 * t01.y + w11 * t11.y,
        w00 * t00.z + w10 * t10.z + w01 * t01.z + w11 * t11.z, w00 * t00.w + w10 * t10.w + w01 * t01.w + w11 * t11.w};
}

} // namespace

Float4 detail::sampleTexture(const TextureView& view, float x, float y, int layer)
{
    const auto* array = static_cast<const detail::ArrayObject*>(view.array);
    if (!array)
        return Float4{0, 0, 0, 0};
    const bool normalise = view.normalise;
    if (view.normalizedCoordinates) {
        x *= static_cast<float>(array->width);
        y *= static_cast<float>(array->height);
    }
    const std::size_t l = clampIndex(layer, array->slices());
    const bool point = view.point;
    std::size_t ia, ib, ja, jb;
    float a = 0.0f, b = 0.0f;
    if (point) {
        ia = ib = clampIndex(floorIndex(x), array->width);
        ja = jb = clampIndex(floorIndex(y), array->height);
    } else {
        const float xb = x - 0.5f;
        const float yb = y - 0.5f;
        const long long i0 = floorIndex(xb);
        const long long j0 = floorIndex(yb);
        a = (xb == xb && std::fabs(xb) < 1e9f) ? xb - std::floor(xb) : 0.0f;
        b = (yb == yb && std::fabs(yb) < 1e9f) ? yb - std::floor(yb) : 0.0f;
        ia = clampIndex(i0, array->width);
        ib = clampIndex(i0 + 1, array->width);
        ja = clampIndex(j0, array->height);
        jb = clampIndex(j0 + 1, array->height);
    }
    const ChannelFormat& format = array->format;
    if (format == kFormatUchar4 && array->elementBytes == 4)
        return filtered<Uchar4Texel>(*array, point, ia, ib, ja, jb, l, a, b, normalise);
    if (format == kFormatUchar1 && array->elementBytes == 1)
        return filtered<Uchar1Texel>(*array, point, ia, ib, ja, jb, l, a, b, normalise);
    if (format == kFormatFloat1 && array->elementBytes == 4)
        return filtered<Float1Texel>(*array, point, ia, ib, ja, jb, l, a, b, normalise);
    if (format == kFormatFloat4 && array->elementBytes == 16)
        return filtered<Float4Texel>(*array, point, ia, ib, ja, jb, l, a, b, normalise);
    return filtered<AnyTexel>(*array, point, ia, ib, ja, jb, l, a, b, normalise);
}

} // namespace vm::cuda
