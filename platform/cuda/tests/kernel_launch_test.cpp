/*
 * Runs kernels as host lambdas through launchKernel, and runs of items through
 * detail::runOnLaunchWorkers, then compares what they left in memory with values worked out on the
 * host. A typical test fills its buffers or arrays, binds the texture or surface references its
 * kernel goes through, launches, synchronises and compares cell by cell. Bindings and filter
 * settings have to be in place before the launch that uses them, and an error raised inside a
 * kernel comes back from the synchronisation, not from the launch. The texture tests also record
 * which reader path served a launch, because two paths that agree prove nothing if both turn out
 * to be the same one.
 */
#include "platform/cuda/kernel_launch.h"

#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/runtime_state.h"
#include "platform/cuda/testing/device_table_test.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace vm::cuda {
namespace {

// The table holds two devices with equal figures, since one test below loads different constants
// into device 0 and device 1 and has to tell them apart.
class KernelLaunch : public vm::testing::DeviceTableTest {
protected:
    KernelLaunch() : DeviceTableTest({{"First", 7, 5, 256ull << 20}, {"Second", 7, 5, 256ull << 20}}) {}
};

TEST_F(KernelLaunch, SixteenBySixteenBlocksCoverEveryPixelOnceWithTheirIndices)
{
    // Neither side is a multiple of 16, so the last block column and row are only partly filled:
    // 37 needs 3 blocks and 21 needs 2. The launch then has 48 x 32 = 1536 threads for 777 pixels,
    // which exercises the kernel's early return as well as the indices.
    const int width = 37, height = 21;
    void* block = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(mallocPitch(&block, &pitch, width * sizeof(int), height), kSuccess);
    const Dim3 grid = gridFor(width, height);
    EXPECT_EQ(grid.x, 3u);
    EXPECT_EQ(grid.y, 2u);
    // The zeros span whole pitched rows, padding included, because the copy below moves pitch *
    // height bytes in one piece. The vector is that long when the pitch is a multiple of
    // sizeof(int).
    std::vector<int> zeros(pitch / sizeof(int) * height, 0);
    ASSERT_EQ(memcpy(block, zeros.data(), pitch * height, CopyKind::HostToDevice), kSuccess);

    launchKernel(
        grid, kBlock16x16, kDefaultStream,
        [](char* base, std::size_t rowPitch, int w, int h) {
            const int x = globalX(), y = globalY();
            // In the last block column x runs from 32 to 47 but only 32 to 36 are pixels. Without
            // this test the remaining threads would write into the row padding, or past the last
            // row for y of 21 and above.
            if (x >= w || y >= h)
                return;
            // Each pixel records how often it was visited and the
            // indices that led there.
            int* cell = reinterpret_cast<int*>(base + y * rowPitch) + x;
            const Dim3 b = blockIdx(), t = threadIdx(), d = blockDim(), g = gridDim();
            // The sum left in a cell tells the failures apart: 0 is a missed pixel, 2 a pixel
            // visited twice, and 1000 or more a visit with wrong indices. A plain addition is
            // enough because each pixel belongs to one thread. As an example, pixel (35, 18) has
            // to come from block (2, 1), thread (3, 2).
            const bool consistent = d.x == 16 && d.y == 16 && g.x == 3 && g.y == 2 && int(b.x * 16 + t.x) == x &&
                                    int(b.y * 16 + t.y) == y;
            *cell += consistent ? 1 : 1000;
        },
        static_cast<char*>(block), pitch, width, height);
    ASSERT_EQ(deviceSynchronize(), kSuccess);
    std::vector<int> seen(width * height);
    // The row-wise copy drops the padding: the destination pitch is exactly 37 * 4 = 148 bytes, so
    // the vector can be walked as 777 consecutive pixels.
    ASSERT_EQ(
        memcpy2D(seen.data(), width * sizeof(int), block, pitch, width * sizeof(int), height, CopyKind::DeviceToHost),
        kSuccess);
    for (int v : seen)
        ASSERT_EQ(v, 1);
    ASSERT_EQ(freeDevice(block), kSuccess);
}

// Launches of fewer blocks than workers, or of a few blocks a worker, whose
// threads are run in parts: every thread of every block still runs once,
// with its own indices.
TEST_F(KernelLaunch, SmallLaunchesRunEveryThreadOnceWithItsIndices)
{
    // Each case is a launch shape; the buffer, the kernel's indexing and the check all derive
    // their sizes from it, so a new shape needs no other change.
    struct Case {
        Dim3 grid, block;
    };
    // Some have many more blocks than workers (1001 x 3, 613, 2048, and the
    // three-dimensional grids 40 x 3 x 4 and 300 x 2 x 3): blocks are taken
    // in runs, shorter ones towards the end, that cross grid rows and
    // planes; the sweep-like ones (6 x 22 and 4 x 32 lines of 256) have a
    // few blocks a worker.
    const Case cases[] = {{{1, 1, 1}, {8, 4, 2}},    {{1, 4, 1}, {256, 1, 1}},   {{1, 3, 1}, {16, 16, 1}},
                          {{2, 1, 2}, {5, 3, 3}},    {{1001, 3, 1}, {7, 1, 1}},  {{37, 1, 5}, {3, 2, 2}},
                          {{613, 1, 1}, {1, 1, 1}},  {{6, 22, 1}, {256, 1, 1}},  {{4, 32, 1}, {256, 1, 1}},
                          {{3, 5, 7}, {10, 10, 10}}, {{2048, 1, 1}, {33, 1, 1}}, {{40, 3, 4}, {4, 2, 2}},
                          {{300, 2, 3}, {2, 3, 1}}};
    for (const Case& c : cases) {
        // The first factor is widened before the products are formed, so they are computed in
        // std::size_t. For the 3 x 5 x 7 grid of 10 x 10 x 10 blocks this gives 1000 threads a
        // block and 105000 cells.
        const std::size_t perBlock = std::size_t(c.block.x) * c.block.y * c.block.z;
        const std::size_t count = std::size_t(c.grid.x) * c.grid.y * c.grid.z * perBlock;
        void* cells = nullptr;
        std::size_t pitch = 0;
        // A single row is asked for, so the cells are contiguous and the returned pitch plays no
        // further part.
        ASSERT_EQ(mallocPitch(&cells, &pitch, count * sizeof(int), 1), kSuccess);
        const std::vector<int> zeros(count, 0);
        ASSERT_EQ(memcpy(cells, zeros.data(), count * sizeof(int), CopyKind::HostToDevice), kSuccess);
        launchKernel(
            c.grid, c.block, kDefaultStream,
            [](int* out) {
                const Dim3 b = blockIdx(), t = threadIdx(), d = blockDim(), g = gridDim();
                // Both indices are linear with x running fastest, then y, then z. In the 2 x 1 x 2
                // grid of 5 x 3 x 3 blocks, block (1, 0, 1) is 3 and thread (4, 2, 2) is 44, so
                // the cell is 3 * 45 + 44 = 179, the last of 180. Different threads thus never
                // share a cell, and the increment needs no atomic.
                const std::size_t blockIndex = (std::size_t(b.z) * g.y + b.y) * g.x + b.x;
                const std::size_t threadIndex = (std::size_t(t.z) * d.y + t.y) * d.x + t.x;
                out[blockIndex * (std::size_t(d.x) * d.y * d.z) + threadIndex] += 1;
            },
            static_cast<int*>(cells));
        ASSERT_EQ(deviceSynchronize(), kSuccess);
        std::vector<int> seen(count);
        ASSERT_EQ(memcpy(seen.data(), cells, count * sizeof(int), CopyKind::DeviceToHost), kSuccess);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(seen[i], 1) << "block " << i / perBlock << " thread " << i % perBlock;
        ASSERT_EQ(freeDevice(cells), kSuccess);
    }
}

// Arguments are copied once per block, but each thread starts from the
// launch's values: what one thread does to its parameters no other sees.
TEST_F(KernelLaunch, EveryThreadStartsFromTheLaunchArguments)
{
    // An aggregate with an array inside, so the test covers arguments passed by value that are
    // more than one scalar.
    struct Counter {
        int value;
        int steps[4];
    };
    const int threads = 3 * 64;
    // The kernel writes straight into this host vector. The initial -1 cannot be a correct result,
    // as the smallest one is 107, so a thread that never ran is noticed.
    std::vector<int> seen(threads, -1);
    launchKernel(
        Dim3{3, 1, 1}, Dim3{64, 1, 1}, kDefaultStream,
        [](int* out, Counter counter, int offset) {
            const int i = globalX();
            // The result is stored before the parameters are changed, so it shows the values the
            // thread started with. Thread 5 gives 7 + 10 + 100 = 117.
            out[i] = counter.value + counter.steps[i % 4] + offset;
            counter.value += 1000;
            // The entry changed is the one the next thread reads: thread 5 spoils steps[2], which
            // thread 6 uses. A change that leaked from one thread to the next would therefore show
            // up as an excess of at least 1000.
            counter.steps[(i + 1) % 4] += 1000;
            offset += 1000;
        },
        seen.data(), Counter{7, {0, 10, 20, 30}}, 100);
    ASSERT_EQ(deviceSynchronize(), kSuccess);
    for (int i = 0; i < threads; ++i)
        ASSERT_EQ(seen[i], 107 + 10 * (i % 4)) << "thread " << i;
}

// Items shared out among the launch workers: each once, in runs that tile
// [0, count); when the items were shared out at all, the run of the last
// item is a single item (each thread's part ends in single items), so that
// no thread is left with a long run while the others wait.
TEST_F(KernelLaunch, SharedOutItemsRunOnceEachAndTheJobEndsWithASingleItem)
{
    // Several workers call back at the same time, so everything they touch here is atomic. The
    // flag emptyRun stands for two faults, a run without items and a run that reaches beyond the
    // count.
    struct Seen {
        std::vector<std::atomic<int>> visits;
        std::atomic<std::uint64_t> runs{0};
        std::atomic<std::uint64_t> lastRunLength{0};
        std::atomic<bool> emptyRun{false};
    };
    // The counts go from a single item, through a few that may be fewer than the workers, to a
    // large odd number that does not divide evenly.
    for (const std::uint64_t count : {1ull, 2ull, 3ull, 17ull, 255ull, 1000ull, 6800ull, 100003ull}) {
        Seen seen;
        // Atomics can be neither copied nor moved, so the vector cannot be resized; a new one of
        // the right length is move-assigned, which only hands over its storage.
        seen.visits = std::vector<std::atomic<int>>(count);
        // The results are read as soon as this call returns, with no synchronisation in between,
        // so it must not return before the last run has finished.
        detail::runOnLaunchWorkers(
            count,
            [](void* context, std::uint64_t first, std::uint64_t last) {
                Seen& s = *static_cast<Seen*>(context);
                // The bounds are checked before any indexing, so a bad run becomes a failed
                // expectation instead of a write outside the vector. Its items stay uncounted.
                if (first >= last || last > s.visits.size()) {
                    s.emptyRun = true;
                    return;
                }
                for (std::uint64_t i = first; i < last; ++i)
                    s.visits[i].fetch_add(1, std::memory_order_relaxed);
                // Only the run that ends at the count contains the last item. As each item runs
                // once, a single run gets here and the stored length is not overwritten by
                // another.
                if (last == s.visits.size())
                    s.lastRunLength = last - first;
                ++s.runs;
            },
            &seen);
        EXPECT_FALSE(seen.emptyRun) << count;
        for (std::uint64_t i = 0; i < count; ++i)
            ASSERT_EQ(seen.visits[i].load(), 1) << "item " << i << " of " << count;
        // When one thread takes everything in a single run, that run's length is the whole count,
        // for example 17 for 17 items, so the rule about the final single item does not apply.
        if (seen.runs > 1) {
            EXPECT_EQ(seen.lastRunLength.load(), 1u) << count;
        }
    }
}

// Each thread starts on a part of the items of its own, but no part is
// kept for its thread: while the first run to start is held up (a worker
// still waking, or busy with another device's launch), the other threads
// take every other item, the rest of its part included.
TEST_F(KernelLaunch, EveryItemOutsideAHeldUpRunIsTakenByTheOtherThreads)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer a launch runs on the launching thread alone";
#endif
    // The processors are divided among the devices, so with two devices 3 processors leave 1
    // thread for a launch. The held run would then wait out its full timeout for items that nobody
    // else can take. The max keeps the divisor from being zero.
    if (vm::processorCount() / std::max(1, detail::deviceCount()) < 2)
        GTEST_SKIP() << "a launch here has one thread";
    // The lock guards finished, holding and timedOut, while visits are atomic and counted outside
    // it. The first callback to get the lock becomes the held run, and the later ones report their
    // items and wake it.
    struct Held {
        std::mutex lock;
        std::condition_variable othersDone;
        std::uint64_t finished = 0; // items of finished runs
        bool holding = false;
        bool timedOut = false;
        std::vector<std::atomic<int>> visits;
    };
    for (const std::uint64_t count : {2ull, 9ull, 1000ull, 100003ull}) {
        Held held;
        held.visits = std::vector<std::atomic<int>>(count);
        detail::runOnLaunchWorkers(
            count,
            [](void* context, std::uint64_t first, std::uint64_t last) {
                Held& h = *static_cast<Held*>(context);
                // The items are marked before the lock is taken, so the marking itself can go on
                // in several threads at once.
                for (std::uint64_t i = first; i < last; ++i)
                    h.visits[i].fetch_add(1, std::memory_order_relaxed);
                std::unique_lock<std::mutex> guard(h.lock);
                if (h.holding) {
                    h.finished += last - first;
                    h.othersDone.notify_all();
                    return;
                }
                // Set while the lock is held, so exactly one callback goes on to wait and those
                // that come after it take the branch above.
                h.holding = true;
                const std::uint64_t own = last - first;
                // Waiting releases the lock, which lets the other callbacks add their items. The
                // predicate is checked before the first sleep too, so a notification sent earlier
                // is not lost. With 9 items and a held run of 2 it waits for 7; if the held run
                // has all the items it goes on at once. The time limit turns items left behind
                // into a failed expectation instead of a hang.
                if (!h.othersDone.wait_for(guard, std::chrono::seconds(60),
                                           [&] { return h.finished == h.visits.size() - own; }))
                    h.timedOut = true;
                // The lock is held again after the wait, whether it succeeded or timed out. The
                // held run's own items are added last, since the predicate above counts those of
                // the others only.
                h.finished += own;
            },
            &held);
        EXPECT_FALSE(held.timedOut) << count;
        EXPECT_EQ(held.finished, count);
        for (std::uint64_t i = 0; i < count; ++i)
            ASSERT_EQ(held.visits[i].load(), 1) << "item " << i << " of " << count;
    }
}

// Blocks of very different cost (most return at once, some loop long, as
// cells without a candidate do beside scored ones) each run once, whatever
// thread takes them and however runs and parts are cut; an error latched by
// a single block, first, in the middle or last, comes back from the
// stream's synchronisation.
TEST_F(KernelLaunch, UnevenBlocksRunOnceEachAndAnErrorOfOneBlockIsReported)
{
    struct Case {
        Dim3 grid, block;
        long failing; // the block that latches an error, or -1
    };
    // The block numbers follow from the grids: 6 x 22 has 132 blocks, so 131 is the last, and 97 x
    // 70 has 6790, so 3395 lies in the middle and 6789 at the end. The cases with -1 show that the
    // same shapes succeed when no block fails.
    const Case cases[] = {
        {{6, 22, 1}, {256, 1, 1}, -1},  {{6, 22, 1}, {256, 1, 1}, 0},     {{6, 22, 1}, {256, 1, 1}, 131},
        {{97, 70, 1}, {16, 16, 1}, -1}, {{97, 70, 1}, {16, 16, 1}, 3395}, {{97, 70, 1}, {16, 16, 1}, 6789},
        {{5, 1, 1}, {64, 2, 1}, 4},
    };
    // The value a thread computes: a long chain for the heavy blocks.
    const auto value = [](unsigned blockIndex, unsigned threadIndex) {
        // The test for 13 comes first, so blocks 0 and 65, multiples of both numbers, take 400
        // steps. Block 26 takes 400, block 10 takes 30 and block 1 none, which leaves 1024 +
        // threadIndex. Unsigned arithmetic wraps around in a defined way, so the host can
        // recompute the same value for the comparison.
        const unsigned steps = blockIndex % 13 == 0 ? 400u : blockIndex % 5 == 0 ? 30u : 0u;
        unsigned v = blockIndex * 1024u + threadIndex;
        for (unsigned k = 0; k < steps; ++k)
            v = v * 1664525u + 1013904223u;
        return v;
    };
    for (const Case& c : cases) {
        const std::size_t perBlock = std::size_t(c.block.x) * c.block.y * c.block.z;
        const std::size_t blocks = std::size_t(c.grid.x) * c.grid.y * c.grid.z;
        std::vector<unsigned> out(blocks * perBlock, 0);
        std::vector<int> visits(blocks * perBlock, 0);
        // Each case has a stream of its own, destroyed at its end, so a latched error does not
        // reach the synchronisation of the next case.
        StreamHandle stream = 0;
        ASSERT_EQ(streamCreate(&stream), kSuccess);
        launchKernel(
            c.grid, c.block, stream,
            [value](unsigned* values, int* counts, long failing) {
                const Dim3 b = blockIdx(), t = threadIdx(), d = blockDim(), g = gridDim();
                const unsigned blockIndex = (b.z * g.y + b.y) * g.x + b.x;
                const unsigned threadIndex = (t.z * d.y + t.y) * d.x + t.x;
                const std::size_t cell = std::size_t(blockIndex) * (d.x * d.y * d.z) + threadIndex;
                values[cell] = value(blockIndex, threadIndex);
                counts[cell] += 1;
                // The block's last thread raises the error, and only after its value and count are
                // stored. The failing block's results can therefore be checked like those of the
                // others.
                if (long(blockIndex) == failing && threadIndex == d.x * d.y * d.z - 1)
                    raiseLaunchError(kErrorIllegalAddress);
            },
            out.data(), visits.data(), c.failing);
        // A kernel's error is not an error of the launch: the call itself succeeds, and the code
        // appears when the stream is synchronised.
        EXPECT_EQ(getLastError(), kSuccess);
        EXPECT_EQ(streamSynchronize(stream), c.failing < 0 ? kSuccess : kErrorIllegalAddress)
            << c.grid.x << " x " << c.grid.y << ", failing " << c.failing;
        (void)getLastError();
        EXPECT_EQ(streamDestroy(stream), kSuccess);
        // Checked for the failing cases as well: an error in one block does not stop the others,
        // so every cell still holds one visit and its value.
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(visits[i], 1) << "block " << i / perBlock << " thread " << i % perBlock;
            ASSERT_EQ(out[i], value(unsigned(i / perBlock), unsigned(i % perBlock)))
                << "block " << i / perBlock << " thread " << i % perBlock;
        }
    }
}

TEST_F(KernelLaunch, EveryWorkerReadsTheLaunchingThreadsDevice)
{
    std::vector<float> focal(20);
    // The constants tell the devices apart: device 0 gets 100 to 119 and device 1 gets 200 to 219.
    // The copy goes to whichever device is current, hence the selection before it.
    for (int device = 0; device < 2; ++device) {
        ASSERT_EQ(setDevice(device), kSuccess);
        for (int i = 0; i < 20; ++i)
            focal[i] = static_cast<float>(100 * (device + 1) + i);
        ASSERT_EQ(memcpyToSymbol(ConstantTable::Focal, focal.data(), focal.size() * sizeof(float), 0), kSuccess);
    }
    // Many blocks, so that OpenMP workers (which start on device 0) take part.
    ASSERT_EQ(setDevice(1), kSuccess);
    // One thread a block, so each result shows the device seen by whichever worker ran that block.
    // Block 45 reads entry 5 and must find 205; a worker still on device 0 would have stored 105.
    const int blocks = 256;
    std::vector<float> read(blocks, -1.0f);
    launchKernel(
        Dim3{blocks, 1, 1}, Dim3{1, 1, 1}, kDefaultStream,
        [](float* out) { out[blockIdx().x] = constantTable(ConstantTable::Focal)[blockIdx().x % 20]; }, read.data());
    ASSERT_EQ(deviceSynchronize(), kSuccess);
    for (int b = 0; b < blocks; ++b)
        ASSERT_EQ(read[b], static_cast<float>(200 + b % 20)) << b;
}

TEST_F(KernelLaunch, BadConfigurationsFailAtOnceAndRunNothing)
{
    // The cases are an empty grid, an empty block, a block of 64 x 32 = 2048 threads and a grid of
    // 70000 blocks along y. Blocks of up to 1000 threads are launched successfully above.
    struct Case {
        Dim3 grid, block;
    } cases[] = {{Dim3{0, 1, 1}, kBlock16x16},
                 {Dim3{1, 1, 1}, Dim3{0, 1, 1}},
                 {Dim3{1, 1, 1}, Dim3{64, 32, 1}},
                 {Dim3{1, 70000, 1}, Dim3{1, 1, 1}}};
    for (const Case& c : cases) {
        // The flag is captured by reference because the lambda must not run at all. The error is
        // read without synchronising first, as a bad configuration is refused by the launch call
        // itself.
        bool ran = false;
        launchKernel(c.grid, c.block, kDefaultStream, [&ran] { ran = true; });
        EXPECT_FALSE(ran);
        EXPECT_EQ(getLastError(), kErrorInvalidConfiguration);
    }
    bool ran = false;
    // Default dimensions make a valid launch of one thread, so the unknown stream handle is the
    // only reason left to refuse this one.
    launchKernel(Dim3{}, Dim3{}, StreamHandle{12345}, [&ran] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(getLastError(), kErrorInvalidResourceHandle);
    // The refused launches were reported through the last error alone; nothing is latched on the
    // device for a later synchronisation to return.
    EXPECT_EQ(deviceSynchronize(), kSuccess);
}

TEST_F(KernelLaunch, SurfaceAccessesOutsideTheArrayAreSkippedAndLatchIllegalAddress)
{
    const int w = 5, h = 3;
    ArrayHandle array = 0;
    ASSERT_EQ(mallocArray(&array, kFormatFloat4, w, h, kArraySurfaceLoadStore), kSuccess);
    ASSERT_EQ(bindSurfaceToArray(SurfaceRef::Stor11, array, kFormatFloat4), kSuccess);
    ArrayHandle plain = 0;
    ASSERT_EQ(mallocArray(&plain, kFormatFloat4, w, h, kArrayDefault), kSuccess);
    // Both refused bindings leave Stor11 on the first array: the kernel below writes through it,
    // and the results are read back from that array.
    EXPECT_EQ(bindSurfaceToArray(SurfaceRef::Stor11, plain, kFormatFloat4), kErrorInvalidValue)
        << "a surface needs load/store";
    EXPECT_EQ(bindSurfaceToArray(SurfaceRef::Stor12, array, kFormatFloat4), kErrorInvalidValue) << "Stor12 is layered";
    (void)getLastError();

    // In range: every cell written and read back through the surface.
    launchKernel(
        gridFor(w, h), kBlock16x16, kDefaultStream,
        [](int width, int height) {
            const int x = globalX(), y = globalY();
            if (x >= width || y >= height)
                return;
            // The surface's x is a byte offset and its y a row number, so the column is multiplied
            // by the 16 bytes of a Float4.
            surf2DWrite(Float4{float(x), float(y), 0, 1}, SurfaceRef::Stor11, x * 16, y);
        },
        w, h);
    EXPECT_EQ(deviceSynchronize(), kSuccess);

    // Every thread of the block writes, so 11 × 13 threads fall outside the
    // 5 × 3 array; one more writes between elements.
    StreamHandle stream = 0;
    ASSERT_EQ(streamCreate(&stream), kSuccess);
    launchKernel(Dim3{1, 1, 1}, kBlock16x16, stream, [] {
        const int x = globalX(), y = globalY();
        // The array's rows are 5 * 16 = 80 bytes long, so even the thread with x = 0 starts at
        // byte 80, one column past the end. None of the 256 writes made by this line has a valid
        // target.
        surf2DWrite(Float4{-1, -1, -1, -1}, SurfaceRef::Stor11, x * 16 + 16 * 5, y);
        if (x == 0 && y == 0)
            surf2DWrite(Float4{-2, -2, -2, -2}, SurfaceRef::Stor11, 8, 0);
    });
    EXPECT_EQ(getLastError(), kSuccess);
    EXPECT_EQ(streamSynchronize(stream), kErrorIllegalAddress);
    // Synchronising both returns the latched code and records it as the last error.
    EXPECT_EQ(getLastError(), kErrorIllegalAddress);
    EXPECT_EQ(streamDestroy(stream), kSuccess);

    std::vector<Float4> cells(w * h);
    ASSERT_EQ(memcpy2DFromArray(cells.data(), w * 16, array, 0, 0, w * 16, h, CopyKind::DeviceToHost), kSuccess);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Float4& c = cells[y * w + x];
            EXPECT_EQ(c.x, float(x));
            EXPECT_EQ(c.y, float(y));
            // The valid kernel stored 1 in this channel while the stray writes carried -1 or -2,
            // so one that landed here would be seen.
            EXPECT_EQ(c.w, 1.0f) << "no wild write landed in the array";
        }
}

// The reference fetch written out from the texel-centre rule.
Float4 referenceFetch(const std::vector<float>& texels, int w, int h, int layers, int channels, bool linear, float x,
                      float y, int layer)
{
    // Indices outside the range repeat the edge: with n = 7, -1 becomes 0 and 9 becomes 6. The
    // same rule serves columns, rows and layers.
    const auto clampTo = [](long v, long n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
    const long l = clampTo(layer, layers);
    const auto at = [&](long i, long j, int c) {
        // The texels are ordered by layer, row, column and channel. With w = 7, h = 5 and 4
        // channels, texel (3, 2) of layer 1 starts at ((5 + 2) * 7 + 3) * 4 = 208. Channels the
        // format lacks read as zero, which is how a two-channel map fills a Float4.
        return c < channels ? texels[((l * h + clampTo(j, h)) * w + clampTo(i, w)) * channels + c] : 0.0f;
    };
    float out[4];
    for (int c = 0; c < 4; ++c) {
        // Point reads take the texel that contains the coordinate, so 6.99 gives column 6 and -0.5
        // gives -1, which is then clamped to 0.
        if (!linear) {
            out[c] = at(long(std::floor(x)), long(std::floor(y)), c);
            continue;
        }
        // Texel i has its centre at i + 0.5, hence the shift. For x = 3.25 the shifted value is
        // 2.75, so i = 2 and a = 0.75: a quarter of texel 2 and three quarters of texel 3. The
        // neighbour i + 1 may lie outside and is clamped on its own. Coordinates must be finite
        // and fit a long, which holds for the probes used with this function.
        const double xb = x - 0.5, yb = y - 0.5;
        const long i = long(std::floor(xb)), j = long(std::floor(yb));
        const double a = xb - i, b = yb - j;
        out[c] = float((1 - a) * (1 - b) * at(i, j, c) + a * (1 - b) * at(i + 1, j, c) + (1 - a) * b * at(i, j + 1, c) +
                       a * b * at(i + 1, j + 1, c));
    }
    return Float4{out[0], out[1], out[2], out[3]};
}

TEST_F(KernelLaunch, TextureFetchesFollowTheTexelCentresWithClampedIndicesAndLayers)
{
    const int w = 7, h = 5, layers = 3;
    std::mt19937 random(7);
    std::vector<Uchar4> bytes(w * h * layers);
    std::vector<float> normalised(bytes.size() * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A braced list is evaluated from left to right, so the fixed seed gives the same texels
        // in every run.
        bytes[i] = Uchar4{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()),
                          std::uint8_t(random())};
        const std::uint8_t* b = &bytes[i].x;
        for (int c = 0; c < 4; ++c)
            normalised[i * 4 + c] = b[c] / 255.0f;
    }
    ArrayHandle image = 0;
    ASSERT_EQ(malloc3DArray(&image, kFormatUchar4, Extent{w, h, layers}, kArrayLayered), kSuccess);
    Copy3DParams up;
    // The source pitch is in bytes, 7 * 4 = 28, while the extent below counts texels. The layers
    // follow one another in the vector without gaps, h rows each.
    up.srcPtr = PitchedPtr{bytes.data(), w * 4u, w * 4u, h};
    up.dstArray = image;
    up.extent = Extent{w, h, layers};
    up.kind = CopyKind::HostToDevice;
    ASSERT_EQ(memcpy3D(up), kSuccess);
    ASSERT_EQ(bindTextureToArray(TextureRef::Stor01, image, kFormatUchar4), kSuccess);
    // The two refused bindings must not disturb the one just made, because the launches below
    // still read the image through Stor01.
    EXPECT_EQ(bindTextureToArray(TextureRef::Stor14, image, kFormatUchar4), kErrorInvalidValue)
        << "Stor14 is a 2-D reference";
    EXPECT_EQ(bindTextureToArray(TextureRef::Stor01, image, kFormatFloat4), kErrorInvalidValue) << "wrong format";

    // A float2 depth map read as float4.
    std::vector<float> depth(w * h * 2);
    for (float& v : depth)
        v = std::uniform_real_distribution<float>(-5, 5)(random);
    ArrayHandle map = 0;
    ASSERT_EQ(mallocArray(&map, kFormatFloat2, w, h, kArrayDefault), kSuccess);
    ASSERT_EQ(memcpy2DToArray(map, 0, 0, depth.data(), w * 8, w * 8, h, CopyKind::HostToDevice), kSuccess);
    ASSERT_EQ(bindTextureToArray(TextureRef::Kernel079, map, kFormatFloat2), kSuccess);

    struct Probe {
        float x, y;
        int layer;
    };
    // The fixed probes cover a texel centre, texel corners, coordinates beyond the edges and
    // layers on both sides of the valid 0 to 2. The probe at (9.9, 7.1) in layer 5, for instance,
    // has to give texel (6, 4) of layer 2.
    std::vector<Probe> probes = {{0.5f, 0.5f, 0},    {3.25f, 2.75f, 1}, {-3.0f, 1.2f, 2}, {9.9f, 7.1f, 5},
                                 {6.99f, 4.01f, -1}, {1.0f, 1.0f, 1},   {0.0f, 0.0f, 0}};
    // The ranges reach about two texels past the image on each side, and the layers run from -1 to
    // 3, so clamping is met often among the random probes.
    for (int i = 0; i < 40; ++i)
        probes.push_back({std::uniform_real_distribution<float>(-2, 9)(random),
                          std::uniform_real_distribution<float>(-2, 7)(random), int(random() % 5) - 1});

    for (const bool linear : {false, true}) {
        TextureSettings settings;
        settings.filter = linear ? FilterMode::Linear : FilterMode::Point;
        ASSERT_EQ(setTextureSettings(TextureRef::Stor01, settings), kSuccess);
        ASSERT_EQ(setTextureSettings(TextureRef::Kernel079, settings), kSuccess);
        // Two results per probe: the layered image at even positions and the depth map at odd
        // ones.
        std::vector<Float4> got(probes.size() * 2);
        launchKernel(
            Dim3{unsigned(probes.size()), 1, 1}, Dim3{}, kDefaultStream,
            [](const Probe* p, Float4* out) {
                const Probe& q = p[blockIdx().x];
                out[2 * blockIdx().x] = tex2DLayered(TextureRef::Stor01, q.x, q.y, q.layer);
                out[2 * blockIdx().x + 1] = tex2D(TextureRef::Kernel079, q.x, q.y);
            },
            probes.data(), got.data());
        ASSERT_EQ(deviceSynchronize(), kSuccess);
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const Probe& q = probes[i];
            SCOPED_TRACE(::testing::Message()
                         << (linear ? "linear " : "point ") << q.x << ", " << q.y << ", " << q.layer);
            const Float4 image4 = referenceFetch(normalised, w, h, layers, 4, linear, q.x, q.y, q.layer);
            const Float4 depth4 = referenceFetch(depth, w, h, 1, 2, linear, q.x, q.y, 0);
            // The filtered values are compared with a tolerance because the reference interpolates
            // in double. The two channels missing from the depth map are compared exactly, as they
            // are zero without any arithmetic.
            EXPECT_NEAR(got[2 * i].x, image4.x, 1e-5);
            EXPECT_NEAR(got[2 * i].y, image4.y, 1e-5);
            EXPECT_NEAR(got[2 * i].z, image4.z, 1e-5);
            EXPECT_NEAR(got[2 * i].w, image4.w, 1e-5);
            EXPECT_NEAR(got[2 * i + 1].x, depth4.x, 1e-5);
            EXPECT_NEAR(got[2 * i + 1].y, depth4.y, 1e-5);
            EXPECT_EQ(got[2 * i + 1].z, 0.0f);
            EXPECT_EQ(got[2 * i + 1].w, 0.0f);
        }
    }

    // The element-type reference reads the bytes' values; an unbound one
    // reads zeros; a freed array unbinds itself.
    ASSERT_EQ(bindTextureToArray(TextureRef::Stor02, image, kFormatUchar4), kSuccess);
    Float4 raw[3];
    launchKernel(
        Dim3{}, Dim3{}, kDefaultStream,
        [](Float4* out) {
            // At (0.5, 0.5), the centre of the first texel, both filters give that texel alone, so
            // the result does not depend on this reference's settings.
            out[0] = tex2DLayered(TextureRef::Stor02, 0.5f, 0.5f, 0);
            out[1] = tex2DLayered(TextureRef::Stor04, 0.5f, 0.5f, 0);
        },
        raw);
    EXPECT_EQ(raw[0].x, float(bytes[0].x));
    EXPECT_EQ(raw[1].x, 0.0f);
    ASSERT_EQ(freeArray(image), kSuccess);
    // Stor01 was bound to the array just freed. The read has to give zero, as for a reference
    // never bound, and must not reach for the old texels.
    launchKernel(
        Dim3{}, Dim3{}, kDefaultStream, [](Float4* out) { out[2] = tex2DLayered(TextureRef::Stor01, 0.5f, 0.5f, 0); },
        raw);
    EXPECT_EQ(raw[2].x, 0.0f);
    EXPECT_EQ(deviceSynchronize(), kSuccess);
}

// The inline bilinear and point reads of uchar4 images give the general
// reader's values bit for bit, on texel centres, edges, far outside the
// image, at huge and non-finite coordinates and out-of-range layers,
// through the normalising and the element-type reference, from the float
// copy of the texels as from the bytes.
TEST_F(KernelLaunch, InlineUchar4BilinearReadsEqualTheGeneralReaderBitForBit)
{
    const int w = 6, h = 4, layers = 2;
    std::mt19937 random(11);
    std::vector<Uchar4> bytes(w * h * layers);
    for (Uchar4& b : bytes)
        b = Uchar4{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    ArrayHandle image = 0;
    ASSERT_EQ(malloc3DArray(&image, kFormatUchar4, Extent{w, h, layers}, kArrayLayered), kSuccess);
    Copy3DParams up;
    up.srcPtr = PitchedPtr{bytes.data(), w * 4u, w * 4u, h};
    up.dstArray = image;
    up.extent = Extent{w, h, layers};
    up.kind = CopyKind::HostToDevice;
    ASSERT_EQ(memcpy3D(up), kSuccess);
    for (TextureRef ref : {TextureRef::Stor01, TextureRef::Stor02})
        ASSERT_EQ(bindTextureToArray(ref, image, kFormatUchar4), kSuccess);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Probe {
        float x, y;
        int layer;
    };
    // Beyond ordinary positions the list has values close to or beyond the 32-bit integer range
    // (2e9, -3e9, 1e30), NaN and infinities. Above 2^23 = 8388608 a float has no fraction bits, so
    // at 8388609 the half-texel shift cannot be represented exactly. The pair 0.4999999 and
    // 0.5000001 falls on either side of the first texel's centre, where the lower texel index
    // changes from -1 to 0.
    std::vector<Probe> probes = {{0.5f, 0.5f, 0},
                                 {5.5f, 3.5f, 1},
                                 {3.0f, 2.0f, 0},
                                 {0.0f, 0.0f, 1},
                                 {6.0f, 4.0f, 0},
                                 {6.49f, 4.51f, 1},
                                 {-0.3f, 1.7f, 0},
                                 {-7.25f, -3.5f, 1},
                                 {100.75f, 2.25f, 0},
                                 {2.25f, -100.6f, 1},
                                 {1e9f, 1.5f, 0},
                                 {-1e9f, 2.5f, 1},
                                 {2e9f, -3e9f, 0},
                                 {1e30f, 1e-30f, 1},
                                 {nan, 1.5f, 0},
                                 {2.5f, nan, 1},
                                 {inf, -inf, 0},
                                 {-inf, 2.75f, 1},
                                 {8388609.0f, 1.3f, 0},
                                 {-8388607.5f, 2.6f, 1},
                                 {1.75f, 2.25f, -1},
                                 {1.75f, 2.25f, 2},
                                 {3.1f, 1.9f, 1 << 30},
                                 {3.1f, 1.9f, -(1 << 30)},
                                 {0.4999999f, 0.5000001f, 0}};
    for (int i = 0; i < 200; ++i)
        probes.push_back({std::uniform_real_distribution<float>(-3, 9)(random),
                          std::uniform_real_distribution<float>(-3, 7)(random), int(random() % 4) - 1});

    // Both readers run in the same thread on the same view, and the two flags record which path
    // that view selects.
    struct Reads {
        Float4 inlined, general;
        bool inlinePath;
        bool floatPath;
    };
    for (const bool linear : {true, false})
        for (TextureRef ref : {TextureRef::Stor01, TextureRef::Stor02}) {
            TextureSettings settings;
            settings.filter = linear ? FilterMode::Linear : FilterMode::Point;
            ASSERT_EQ(setTextureSettings(ref, settings), kSuccess);
            std::vector<Reads> got(probes.size());
            launchKernel(
                Dim3{unsigned(probes.size()), 1, 1}, Dim3{}, kDefaultStream,
                [](const Probe* p, Reads* out, TextureRef r) {
                    const Probe& q = p[blockIdx().x];
                    const detail::TextureView& view = detail::tContext.textures[std::size_t(r)];
                    out[blockIdx().x] = Reads{tex2DLayered(r, q.x, q.y, q.layer),
                                              detail::sampleTexture(view, q.x, q.y, q.layer),
                                              view.uchar4Bilinear || view.uchar4Point, view.floats != nullptr};
                },
                probes.data(), got.data(), ref);
            ASSERT_EQ(deviceSynchronize(), kSuccess);
            for (std::size_t i = 0; i < probes.size(); ++i) {
                SCOPED_TRACE(::testing::Message()
                             << (linear ? "linear" : "point") << " reference " << int(ref) << " at " << probes[i].x
                             << ", " << probes[i].y << ", layer " << probes[i].layer);
                // Without this check the test could pass by comparing the general reader with
                // itself.
                EXPECT_TRUE(got[i].inlinePath);
                // Both linear paths are taken: the float copy is made through
                // the first reference's table, the other reads the bytes.
                EXPECT_EQ(got[i].floatPath, linear && ref == TextureRef::Stor01);
                // Bits are compared because ordinary equality would reject equal NaNs and accept 0
                // against -0.
                EXPECT_EQ(0, std::memcmp(&got[i].inlined, &got[i].general, sizeof(Float4)))
                    << got[i].inlined.x << " " << got[i].general.x << ", " << got[i].inlined.w << " "
                    << got[i].general.w;
            }
        }
    ASSERT_EQ(freeArray(image), kSuccess);
}

// The float copy a linear read of a uchar4 array takes, against the padded
// layout written out texel by texel: each layer's rows and columns framed
// by copies of its edge texels, every layer in place. The shapes are large
// enough for the copy to be split among the launch's workers, with fewer
// padded rows than workers, with one column, with many layers; a second
// upload into the same array must remake every row of the copy.
TEST_F(KernelLaunch, TheFloatCopyOfAUchar4ArrayHoldsEveryPaddedTexelInPlace)
{
    struct Shape {
        int w, h, layers;
    };
    const Shape shapes[] = {{173, 61, 5}, {5000, 2, 1}, {1, 20000, 1}, {97, 13, 40}, {3, 2, 2}};
    std::mt19937 random(31);
    for (const Shape& shape : shapes) {
        const std::size_t w = shape.w, h = shape.h, layers = shape.layers;
        SCOPED_TRACE(::testing::Message() << w << " x " << h << " x " << layers);
        ArrayHandle image = 0;
        ASSERT_EQ(malloc3DArray(&image, kFormatUchar4, Extent{w, h, layers}, kArrayLayered), kSuccess);
        // The reference is bound and set to linear once, before the first upload, so the second
        // upload has to renew the copy without any new binding to prompt it.
        ASSERT_EQ(bindTextureToArray(TextureRef::Stor01, image, kFormatUchar4), kSuccess);
        ASSERT_EQ(setTextureSettings(TextureRef::Stor01, TextureSettings{false, FilterMode::Linear}), kSuccess);
        const std::size_t pad = detail::kTexelFloatPad;
        // Four floats for each texel, with the padding counted in texels and added to columns and
        // rows alike.
        const std::size_t paddedRow = 4 * (w + pad);
        std::vector<float> got((h + pad) * layers * paddedRow);
        for (int upload = 0; upload < 2; ++upload) {
            SCOPED_TRACE(::testing::Message() << "upload " << upload);
            std::vector<std::uint8_t> bytes(4 * w * h * layers);
            for (std::uint8_t& b : bytes)
                b = std::uint8_t(random());
            Copy3DParams up;
            up.srcPtr = PitchedPtr{bytes.data(), w * 4, w * 4, h};
            up.dstArray = image;
            up.extent = Extent{w, h, layers};
            up.kind = CopyKind::HostToDevice;
            ASSERT_EQ(memcpy3D(up), kSuccess);
            // Texel values lie between 0 and 1, so -1 marks floats the kernel did not deliver and
            // nothing left over from the first upload can pass for the second.
            std::fill(got.begin(), got.end(), -1.0f);
            bool copied = false;
            launchKernel(
                Dim3{1, 1, 1}, Dim3{}, kDefaultStream,
                [](float* out, std::size_t count, bool* made) {
                    const detail::TextureView& view = detail::tContext.textures[std::size_t(TextureRef::Stor01)];
                    *made = view.floats != nullptr;
                    if (view.floats)
                        std::memcpy(out, view.floats, count * sizeof(float));
                },
                got.data(), got.size(), &copied);
            ASSERT_EQ(deviceSynchronize(), kSuccess);
            ASSERT_TRUE(copied);
            std::size_t wrong = 0;
            for (std::size_t l = 0; l < layers; ++l)
                for (std::size_t r = 0; r < h + pad; ++r)
                    for (std::size_t c = 0; c < w + pad; ++c) {
                        // Padded row 0 repeats texel row 0, row r holds texel row r - 1, and rows
                        // past the image repeat the last one. With h = 2, padded rows 0, 1, 2 and
                        // 3 map to 0, 0, 1 and 1. Columns follow the same rule.
                        const std::size_t j = r == 0 ? 0 : std::min(r - 1, h - 1);
                        const std::size_t i = c == 0 ? 0 : std::min(c - 1, w - 1);
                        for (std::size_t k = 0; k < 4; ++k) {
                            const float expected = float(bytes[4 * ((l * h + j) * w + i) + k]) / 255.0f;
                            const float value = got[(l * (h + pad) + r) * paddedRow + 4 * c + k];
                            // The counter advances on each mismatch, but only the first five are
                            // printed; the expectation after the loops still reports the total.
                            if (std::memcmp(&value, &expected, sizeof(float)) != 0 && wrong++ < 5)
                                ADD_FAILURE() << "layer " << l << ", padded row " << r << ", column " << c
                                              << ", channel " << k << ": " << value << " against " << expected;
                        }
                    }
            EXPECT_EQ(wrong, 0u);
        }
        ASSERT_EQ(freeArray(image), kSuccess);
    }
}

// The batched layered reads against the same reads one by one and against
// the general reader, bit for bit, at the single reads' edge cases
// (coordinates far outside, huge, not finite, on texel centres and edges;
// layers outside the array), at coordinates just inside and outside each
// border and at random points, for a count that leaves a partial group of
// four and of eight. The float copy frames each layer with copies of its
// edge texels, so arrays one and two texels wide or high and the first and
// last layer are read too. The float copy path (the normalising reference, linear)
// computes its taps four or eight at a time; the other paths read one by
// one.
TEST_F(KernelLaunch, BatchedLayeredReadsEqualTheSingleReadsBitForBit)
{
    struct Shape {
        int w, h, layers;
    };
    const Shape shapes[] = {{7, 5, 3}, {1, 1, 1}, {1, 3, 2}, {2, 1, 2}, {2, 2, 1}, {3, 1, 1}, {5, 2, 4}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 95 is 23 groups of four and 3 left over, so the four-wide reader has to finish with single
    // reads as well.
    constexpr int kCount = 95;
    constexpr int kLayerCases = 7;
    // The batched readers store one plane per channel, indexed by layer case, channel and read,
    // whereas the single reads give one Float4 each. The struct exceeds 40 KB, so it is allocated
    // on the heap further down.
    struct Reads {
        float batched[kLayerCases][4][kCount];
        // The reader for code compiled for AVX2 (eight at a time, 95 = eleven
        // groups and seven one by one), where the processor has it.
        float batchedAvx2[kLayerCases][4][kCount];
        Float4 single[kLayerCases][kCount];
        Float4 general[kLayerCases][kCount];
        bool floatPath;
    };
#if defined(VM_CUDA_AVX2_READS)
    __builtin_cpu_init();
    // Asked at run time, since a program built with the AVX2 reader may still be started on a
    // processor without it.
    const bool avx2 = __builtin_cpu_supports("avx2");
#else
    const bool avx2 = false;
#endif
    std::mt19937 random(23);
    for (const Shape& shape : shapes) {
        const int w = shape.w, h = shape.h, layers = shape.layers;
        SCOPED_TRACE(::testing::Message() << w << " x " << h << " x " << layers);
        std::vector<Uchar4> bytes(w * h * layers);
        for (Uchar4& b : bytes)
            b = Uchar4{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
        ArrayHandle image = 0;
        ASSERT_EQ(malloc3DArray(&image, kFormatUchar4, Extent{std::size_t(w), std::size_t(h), std::size_t(layers)},
                                kArrayLayered),
                  kSuccess);
        Copy3DParams up;
        up.srcPtr = PitchedPtr{bytes.data(), w * 4u, w * 4u, unsigned(h)};
        up.dstArray = image;
        up.extent = Extent{std::size_t(w), std::size_t(h), std::size_t(layers)};
        up.kind = CopyKind::HostToDevice;
        ASSERT_EQ(memcpy3D(up), kSuccess);
        for (TextureRef ref : {TextureRef::Stor01, TextureRef::Stor02})
            ASSERT_EQ(bindTextureToArray(ref, image, kFormatUchar4), kSuccess);

        // Each border's coordinates: the texel centres next to it, the edge
        // itself and just beyond it, half a texel and one texel outside.
        const auto borders = [](float size) {
            return std::vector<float>{-1.0f,        -0.5f, -1e-6f,       0.0f,        0.25f,       0.5f,
                                      0.5000001f,   1.0f,  1.5f,         size - 1.5f, size - 0.5f, size - 0.25f,
                                      size - 1e-6f, size,  size + 1e-6f, size + 0.5f, size + 1.0f, size - 0.4999999f};
        };
        std::vector<float> xs = {0.5f,    6.5f,  3.0f,       0.0f,        7.0f,       7.49f, -0.3f, -7.25f,
                                 100.75f, 2.25f, 1e9f,       -1e9f,       2e9f,       1e30f, nan,   2.5f,
                                 inf,     -inf,  8388609.0f, -8388607.5f, 0.4999999f, 1.5f,  -nan,  3.75f};
        std::vector<float> ys = {0.5f,  4.5f,   2.0f, 0.0f, 5.0f, 5.51f, 1.7f, -3.5f, 2.25f,      -100.6f, 1.5f, 2.5f,
                                 -3e9f, 1e-30f, 1.5f, nan,  -inf, 2.75f, 1.3f, 2.6f,  0.5000001f, 1e9f,    4.0f, -nan};
        const std::vector<float> bx = borders(float(w)), by = borders(float(h));
        // Every x border case with a y border case and the other way round.
        for (std::size_t i = 0; i < bx.size(); ++i) {
            xs.push_back(bx[i]);
            ys.push_back(by[(i * 7) % by.size()]);
            xs.push_back(bx[(i * 5) % bx.size()]);
            ys.push_back(by[i]);
        }
        // The 24 fixed pairs and 36 border pairs make 60, so 35 random ones follow. The resizing
        // afterwards matters only if the lists above grow past kCount.
        while (xs.size() < kCount) {
            xs.push_back(std::uniform_real_distribution<float>(-3, float(w) + 3)(random));
            ys.push_back(std::uniform_real_distribution<float>(-3, float(h) + 3)(random));
        }
        xs.resize(kCount);
        ys.resize(kCount);
        // Which of these lie inside depends on the shape: layer 1 is valid in an array of three
        // layers but already outside in one of a single layer.
        const int layerCases[kLayerCases] = {-(1 << 30), -1, 0, 1, layers - 1, layers, 1 << 30};

        for (const bool linear : {true, false})
            for (TextureRef ref : {TextureRef::Stor01, TextureRef::Stor02}) {
                TextureSettings settings;
                settings.filter = linear ? FilterMode::Linear : FilterMode::Point;
                ASSERT_EQ(setTextureSettings(ref, settings), kSuccess);
                auto got = std::make_unique<Reads>();
                launchKernel(
                    Dim3{1, 1, 1}, Dim3{}, kDefaultStream,
                    [](const float* x, const float* y, const int* layerList, Reads* out, TextureRef r, bool wide) {
                        const detail::TextureView& view = detail::tContext.textures[std::size_t(r)];
                        for (int l = 0; l < kLayerCases; ++l) {
                            // The three kinds of read take the same coordinates within one launch,
                            // so they see the same view, and a difference can only come from the
                            // readers.
                            tex2DLayeredPlanes<kCount>(r, x, y, layerList[l], out->batched[l]);
#if defined(VM_CUDA_AVX2_READS)
                            if (wide)
                                tex2DLayeredPlanesAvx2<kCount>(r, x, y, layerList[l], out->batchedAvx2[l]);
#else
                            (void)wide;
#endif
                            for (int e = 0; e < kCount; ++e) {
                                out->single[l][e] = tex2DLayered(r, x[e], y[e], layerList[l]);
                                out->general[l][e] = detail::sampleTexture(view, x[e], y[e], layerList[l]);
                            }
                        }
                        out->floatPath = view.floats != nullptr;
                    },
                    xs.data(), ys.data(), layerCases, got.get(), ref, avx2);
                ASSERT_EQ(deviceSynchronize(), kSuccess);
                // Confirms which path was compared: the float copy for linear reads through
                // Stor01, the bytes in the other three combinations.
                EXPECT_EQ(got->floatPath, linear && ref == TextureRef::Stor01);
                for (int l = 0; l < kLayerCases; ++l)
                    for (int e = 0; e < kCount; ++e) {
                        SCOPED_TRACE(::testing::Message()
                                     << (linear ? "linear" : "point") << " reference " << int(ref) << " at " << xs[e]
                                     << ", " << ys[e] << ", layer " << layerCases[l]);
                        const Float4& one = got->single[l][e];
                        const Float4& general = got->general[l][e];
                        // Puts the Float4's members into an array so that channel c can be matched
                        // with plane c of the batched results.
                        const float expected[4] = {one.x, one.y, one.z, one.w};
                        EXPECT_EQ(0, std::memcmp(&one, &general, sizeof(Float4)))
                            << one.x << " " << general.x << ", " << one.w << " " << general.w;
                        for (int c = 0; c < 4; ++c) {
                            EXPECT_EQ(0, std::memcmp(&got->batched[l][c][e], &expected[c], sizeof(float)))
                                << "channel " << c << ": " << got->batched[l][c][e] << " against " << expected[c];
                            if (avx2) {
                                EXPECT_EQ(0, std::memcmp(&got->batchedAvx2[l][c][e], &expected[c], sizeof(float)))
                                    << "AVX2 channel " << c << ": " << got->batchedAvx2[l][c][e] << " against "
                                    << expected[c];
                            }
                        }
                    }
            }
        ASSERT_EQ(freeArray(image), kSuccess);
    }
}

#if defined(VM_CUDA_AVX2_READS)
// The AVX2 reader keeps the offsets and weights of its groups of eight
// between its two passes: counts below one group (the arrays are then
// never filled) and of whole groups (no reads one by one) give the single
// reads' bits as well.
template <int Count>
void expectAvx2ReadsEqualSingleReads(const float* x, const float* y, int layer)
{
    // The template parameter fixes the array sizes and the batch length together, so each count is
    // an instantiation of its own.
    struct Reads {
        float planes[4][Count];
        Float4 single[Count];
        bool floatPath;
    };
    // The kernel fills this local through a pointer, so the launch has to be synchronised before
    // the values are read and before the function returns.
    Reads got{};
    launchKernel(
        Dim3{1, 1, 1}, Dim3{}, kDefaultStream,
        [](const float* xs, const float* ys, int l, Reads* out) {
            tex2DLayeredPlanesAvx2<Count>(TextureRef::Stor01, xs, ys, l, out->planes);
            for (int e = 0; e < Count; ++e)
                out->single[e] = tex2DLayered(TextureRef::Stor01, xs[e], ys[e], l);
            out->floatPath = detail::tContext.textures[std::size_t(TextureRef::Stor01)].floats != nullptr;
        },
        x, y, layer, &got);
    // A failed assertion leaves this helper only; the calling test goes on with its next count.
    ASSERT_EQ(deviceSynchronize(), kSuccess);
    EXPECT_TRUE(got.floatPath);
    for (int e = 0; e < Count; ++e) {
        const float expected[4] = {got.single[e].x, got.single[e].y, got.single[e].z, got.single[e].w};
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(0, std::memcmp(&got.planes[c][e], &expected[c], sizeof(float)))
                << Count << " reads, read " << e << " channel " << c << ": " << got.planes[c][e] << " against "
                << expected[c];
    }
}

TEST_F(KernelLaunch, Avx2ReadsOfLessThanAGroupAndOfWholeGroupsEqualTheSingleReads)
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "this processor lacks AVX2";
    const unsigned w = 7, h = 5, layers = 3;
    std::mt19937 random(5);
    std::vector<Uchar4> bytes(w * h * layers);
    for (Uchar4& b : bytes)
        b = Uchar4{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    ArrayHandle image = 0;
    ASSERT_EQ(malloc3DArray(&image, kFormatUchar4, Extent{w, h, layers}, kArrayLayered), kSuccess);
    Copy3DParams up;
    up.srcPtr = PitchedPtr{bytes.data(), w * 4u, w * 4u, h};
    up.dstArray = image;
    up.extent = Extent{w, h, layers};
    up.kind = CopyKind::HostToDevice;
    ASSERT_EQ(memcpy3D(up), kSuccess);
    ASSERT_EQ(bindTextureToArray(TextureRef::Stor01, image, kFormatUchar4), kSuccess);
    TextureSettings settings;
    settings.filter = FilterMode::Linear;
    ASSERT_EQ(setTextureSettings(TextureRef::Stor01, settings), kSuccess);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float x[16] = {0.5f, 6.75f, -1.0f, 7.5f,   nan,  3.3f, 1e30f, 2.25f,
                         0.0f, 4.6f,  7.0f,  -0.25f, 5.5f, 1.0f, 6.9f,  3.0f};
    const float y[16] = {0.5f,  4.5f, 2.2f,   -3.0f, 1.0f, nan,  2.0f, 5.25f,
                         0.75f, 3.9f, -1e30f, 4.99f, 1.5f, 5.0f, 0.1f, 2.5f};
    // With three layers these are the first, the last and one beyond the end, which has to be
    // clamped.
    for (const int layer : {0, 2, 5}) {
        SCOPED_TRACE(layer);
        expectAvx2ReadsEqualSingleReads<5>(x, y, layer);
        // Starting three entries in gives the single group of eight other coordinates than the
        // first call. It also moves the pointers by 12 bytes, so they and the unshifted ones
        // cannot both be aligned to 32 bytes and the reader must accept either.
        expectAvx2ReadsEqualSingleReads<8>(x + 3, y + 3, layer);
        expectAvx2ReadsEqualSingleReads<16>(x, y, layer);
    }
    ASSERT_EQ(freeArray(image), kSuccess);
}
#endif

// Linear reads come from a float copy of the texels, which must follow
// every way of writing the array: each host copy kind, and a kernel writing
// it through a surface (a launch with the array bound to a surface reads
// the bytes, and the next one sees what it wrote).
TEST_F(KernelLaunch, LinearReadsFollowEveryWriteIntoTheArray)
{
    const unsigned w = 4, h = 3, layers = 2;
    TextureSettings settings;
    settings.filter = FilterMode::Linear;
    // The filter belongs to the reference and not to the array, so setting it once serves the four
    // arrays bound in turn below.
    ASSERT_EQ(setTextureSettings(TextureRef::Stor01, settings), kSuccess);
    enum class Write { Copy2D, CopyToArray, Copy3D, Surface };
    for (const Write way : {Write::Copy2D, Write::CopyToArray, Write::Copy3D, Write::Surface}) {
        SCOPED_TRACE(static_cast<int>(way));
        ArrayHandle image = 0;
        // The surface flag is requested in all four cases, although only the last binds a surface,
        // so the arrays differ in nothing but the way they are written.
        ASSERT_EQ(malloc3DArray(&image, kFormatUchar4, Extent{w, h, layers}, kArrayLayered | kArraySurfaceLoadStore),
                  kSuccess);
        std::vector<Uchar4> first(w * h * layers, Uchar4{10, 20, 30, 40});
        Copy3DParams up;
        up.srcPtr = PitchedPtr{first.data(), w * 4u, w * 4u, h};
        up.dstArray = image;
        up.extent = Extent{w, h, layers};
        up.kind = CopyKind::HostToDevice;
        ASSERT_EQ(memcpy3D(up), kSuccess);
        ASSERT_EQ(bindTextureToArray(TextureRef::Stor01, image, kFormatUchar4), kSuccess);
        struct Read {
            Float4 value;
            bool floatPath;
        };
        const auto read = [] {
            Read got{};
            launchKernel(
                Dim3{}, Dim3{}, kDefaultStream,
                [](Read* out) {
                    const detail::TextureView& view = detail::tContext.textures[std::size_t(TextureRef::Stor01)];
                    *out = Read{tex2DLayered(TextureRef::Stor01, 1.5f, 1.5f, 0), view.floats != nullptr};
                },
                &got);
            // An EXPECT is needed here, since the ASSERT macros return without a value and the
            // lambda returns a Read.
            EXPECT_EQ(deviceSynchronize(), kSuccess);
            return got;
        };
        // This read does more than check the upload: it has the float copy made before the write,
        // so a copy left stale would still show 10 / 255 afterwards.
        const Read before = read();
        EXPECT_TRUE(before.floatPath);
        EXPECT_EQ(before.value.x, 10 / 255.0f);

        // Texel (1, 1) of layer 0 becomes (200, 100, 50, 25).
        const Uchar4 second{200, 100, 50, 25};
        std::vector<Uchar4> row(w, Uchar4{10, 20, 30, 40});
        row[1] = second;
        switch (way) {
        case Write::Copy2D:
            // Writes the whole of row 1, of which only texel 1 differs from what is there already.
            // A two-dimensional copy into the layered array lands in layer 0.
            ASSERT_EQ(memcpy2DToArray(image, 0, 1, row.data(), w * 4u, w * 4u, 1, CopyKind::HostToDevice), kSuccess);
            break;
        case Write::CopyToArray:
            // The horizontal offset is in bytes, so 4 means texel 1. The copy is queued on the
            // default stream, the one the following read is launched on, and second outlives both.
            ASSERT_EQ(memcpyToArrayAsync(image, 4, 1, &second, 4, CopyKind::HostToDevice, kDefaultStream), kSuccess);
            break;
        case Write::Copy3D: {
            Copy3DParams one;
            // The pitched pointer takes a non-const address; the texel is only read, as the copy's
            // source.
            one.srcPtr = PitchedPtr{const_cast<Uchar4*>(&second), 4, 4, 1};
            one.dstArray = image;
            // The position is counted in texels, unlike the byte offsets of the copies above.
            one.dstPos = Position3{1, 1, 0};
            one.extent = Extent{1, 1, 1};
            one.kind = CopyKind::HostToDevice;
            ASSERT_EQ(memcpy3D(one), kSuccess);
            break;
        }
        case Write::Surface: {
            ASSERT_EQ(bindSurfaceToArray(SurfaceRef::Stor12, image, kFormatUchar4), kSuccess);
            // Starts as true so that the expectation below also fails if the kernel never ran.
            bool floatPath = true;
            launchKernel(
                Dim3{}, Dim3{}, kDefaultStream,
                [](Uchar4 value, bool* floats) {
                    // Offset 4 is again in bytes, addressing texel 1 of row 1 in layer 0.
                    surf2DLayeredWrite(value, SurfaceRef::Stor12, 4, 1, 0);
                    *floats = detail::tContext.textures[std::size_t(TextureRef::Stor01)].floats != nullptr;
                },
                second, &floatPath);
            ASSERT_EQ(deviceSynchronize(), kSuccess);
            EXPECT_FALSE(floatPath) << "a launch that may write the array reads its bytes";
            break;
        }
        }
        // The path is not checked this time, because in the surface case the array is still bound
        // to Stor12 and is read from its bytes. The values have to be right on either path.
        const Read after = read();
        EXPECT_EQ(after.value.x, 200 / 255.0f);
        EXPECT_EQ(after.value.y, 100 / 255.0f);
        EXPECT_EQ(after.value.w, 25 / 255.0f);
        ASSERT_EQ(freeArray(image), kSuccess);
    }
}

} // namespace
} // namespace vm::cuda
