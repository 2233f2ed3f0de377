#include "applications/texturing/passes/camera_range_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Fills every window with its camera's number; the read of camera
// `failing` answers E_ACCESSDENIED.
class NumberSource final : public ComObject<NumberSource, ICameraWindowSource> {
public:
    std::uint32_t failing = ~0u;
    HRESULT readWindow(std::uint32_t camera, const PixelRect&, std::uint64_t bytes, std::uint8_t* data) override
    {
        if (camera == failing)
            return E_ACCESSDENIED;
        std::memset(data, int(camera), std::size_t(bytes));
        return S_OK;
    }
};

class RefusingPool final : public ComObject<RefusingPool, IWorkerPool> {
public:
    HRESULT Submit(std::uint64_t, ITask*) override { return E_ABORT; }
    HRESULT WaitAll() override { return S_OK; }
    HRESULT WaitForBudget(std::uint64_t) override { return S_OK; }
    std::uint64_t GetAvailableBudget() override { return 0; }
    std::uint32_t GetActiveCount() override { return 0; }
};

// Runs every task on a thread of its own. The first submission (the first
// range starting the second) returns only when its task has ended or has
// waited for half a second, so that the second range loads its windows and
// is ready to apply them while the first is still held up.
class OvertakingPool final : public ComObject<OvertakingPool, IWorkerPool> {
public:
    ~OvertakingPool() override { WaitAll(); }
    HRESULT Submit(std::uint64_t, ITask* task) override
    {
        if (!task)
            return E_INVALIDARG;
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> end = ended->get_future();
        bool holdUp = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            holdUp = submitted_++ == 0;
            threads_.emplace_back([held = Holder<ITask>(task), ended] {
                (void)held->Invoke(0, nullptr);
                ended->set_value();
            });
        }
        if (holdUp)
            (void)end.wait_for(std::chrono::milliseconds(500));
        return S_OK;
    }
    HRESULT WaitAll() override
    {
        for (;;) {
            std::thread next;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (threads_.empty())
                    return S_OK;
                next = std::move(threads_.front());
                threads_.pop_front();
            }
            next.join();
        }
    }
    HRESULT WaitForBudget(std::uint64_t) override { return S_OK; }
    std::uint64_t GetAvailableBudget() override { return 1; }
    std::uint32_t GetActiveCount() override { return 0; }

private:
    std::mutex lock_;
    std::deque<std::thread> threads_;
    int submitted_ = 0;
};

// Cancelled from its `cancelAfter`-th IsCancelled call on.
class CancellingSink final : public ComObject<CancellingSink, IProgressReportCallback> {
public:
    int cancelAfter = 1 << 30;
    std::atomic<int> asked{0};
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return IsCancelled() ? E_ABORT : S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return asked.fetch_add(1) + 1 >= cancelAfter; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return out ? E_NOTIMPL : E_POINTER; }
};

// Every (record, camera) pair applied, counted.
constexpr int kMaxCameras = 32;
std::mutex gPairsLock;
std::vector<std::vector<int>> gPairs;

HRESULT countPair(AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>&, std::uint32_t camera, const PixelRect&,
                  const std::uint8_t* pixels, std::uint32_t, const PixelRect&, const DepthGridCell*)
{
    if (pixels[0] != std::uint8_t(camera))
        return E_UNEXPECTED;
    std::lock_guard<std::mutex> lock(gPairsLock);
    gPairs[record.blockIndex][camera] += 1;
    return S_OK;
}

// The cameras each record was given, in the order given.
std::vector<std::vector<std::uint32_t>> gOrder;

HRESULT recordOrder(AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>&, std::uint32_t camera,
                    const PixelRect&, const std::uint8_t*, std::uint32_t, const PixelRect&, const DepthGridCell*)
{
    std::lock_guard<std::mutex> lock(gPairsLock);
    gOrder[record.blockIndex].push_back(camera);
    return S_OK;
}

ImageWindowRecord footprint(std::uint32_t camera)
{
    ImageWindowRecord e{};
    e.camera = camera;
    e.windowMin[0] = e.windowMin[1] = e.rectangleMin[0] = e.rectangleMin[1] = 2;
    e.windowMax[0] = e.windowMax[1] = e.rectangleMax[0] = e.rectangleMax[1] = 9;
    return e;
}

// A group of `cameras` entries over `recordCount` records that each see
// every camera.
struct GroupFixture {
    std::vector<TexturingCamera> cameras;
    std::vector<ImageWindowRecord> entries;
    AccumulatingRecordOperations operations = accumulatingRecordOperations(&countPair);
    std::vector<AccumulatingWorkRecord> records;
    std::vector<AccumulatingWorkRecord*> pointers;
    PassSharedState state;
    Holder<NumberSource> source{new NumberSource};

    GroupFixture(std::uint32_t cameraCount, std::uint32_t recordCount) : cameras(cameraCount), records(recordCount)
    {
        for (std::uint32_t c = 0; c < cameraCount; ++c) {
            cameras[c].width = cameras[c].height = 16;
            entries.push_back(footprint(c));
        }
        for (std::uint32_t r = 0; r < recordCount; ++r) {
            records[r].footprintCount = cameraCount;
            records[r].footprints = entries.data();
            records[r].operations = &operations;
            records[r].blockIndex = r;
            pointers.push_back(&records[r]);
        }
        gPairs.assign(recordCount, std::vector<int>(kMaxCameras, 0));
        state.imageSource = Holder<ICameraWindowSource>(source.get());
    }
    ~GroupFixture() { state.release(); }

    CameraRangeRecord<AccumulatingWorkRecord> record(std::uint32_t perTask) const
    {
        CameraRangeRecord<AccumulatingWorkRecord> r;
        r.cameras = cameras.data();
        r.cameraCount = std::uint32_t(cameras.size());
        r.records = pointers.data();
        r.recordCount = std::uint32_t(pointers.size());
        r.entries = entries.data();
        r.entryCount = std::uint32_t(entries.size());
        r.entriesPerTask = perTask;
        return r;
    }
};

TEST(CameraRangeTasksTest, ChunksKeepTheFirstSizeAndTheLastEndsAtTheEntryCount)
{
    struct Case {
        std::uint32_t entries, perTask;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    };
    for (const Case& c : {Case{7, 3, {{0, 3}, {3, 6}, {6, 7}}}, Case{3, 3, {{0, 3}}}, Case{1, 1, {{0, 1}}},
                          Case{6, 3, {{0, 3}, {3, 6}}}}) {
        CameraRangeRecord<AccumulatingWorkRecord> r;
        r.entryCount = c.entries;
        r.entriesPerTask = c.perTask;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got{{r.firstEntry, r.firstEntry + r.entriesPerTask}};
        CameraRangeRecord<AccumulatingWorkRecord> next;
        while (nextCameraRange(r, next)) {
            got.push_back({next.firstEntry, next.firstEntry + next.entriesPerTask});
            r = next;
        }
        EXPECT_EQ(c.ranges, got) << c.entries << " entries";
    }
}

// A range task that ends after entering flight without reaching an apply
// task gives its place back, and its turn when it took it; one that hands
// its windows to an apply task whose submission fails is given back by
// that task. Either way a later range gets through, nothing is given back
// twice, and a failure stops the schedule.
TEST(CameraRangeTasksTest, EveryEndAfterEnteringGivesThePlaceAndTheTurnBack)
{
    enum class Path { ReadFails, SpawnRefused, ApplyRefused, Applied };
    for (const Path path : {Path::ReadFails, Path::SpawnRefused, Path::ApplyRefused, Path::Applied}) {
        GroupFixture f(path == Path::SpawnRefused ? 4 : 3, 2);
        if (path == Path::ReadFails)
            f.source->failing = 1;
        if (path == Path::Applied)
            ASSERT_EQ(S_OK, createSimpleWorkerPool(f.state.pool.put(), 4, 4, nullptr));
        else
            f.state.pool = Holder<IWorkerPool>(new RefusingPool);
        // One other range is in flight: this one takes the last place.
        ASSERT_TRUE(f.state.schedule.enterFlight());
        Holder<IPoolTask> task;
        ASSERT_EQ(S_OK, createCameraRangeTask(task.put(), f.record(3), &f.state));
        const HRESULT hr = task->Invoke(0, nullptr);
        if (path == Path::Applied) {
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ(S_OK, f.state.pool->WaitAll());
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(1, gPairs[r][c]);
        } else {
            EXPECT_TRUE(FAILED(hr));
        }
        const CameraRangeSchedule::Snapshot s = f.state.schedule.snapshot();
        EXPECT_EQ(1u, s.inFlight) << int(path);
        EXPECT_FALSE(s.turnTaken) << int(path);
        // The turn was taken (and handed back once) only on the paths that
        // got past the spawn.
        const bool tookTurn = path == Path::ApplyRefused || path == Path::Applied;
        EXPECT_EQ(tookTurn ? 1u : 0u, s.turn) << int(path);
        EXPECT_EQ(path != Path::Applied, s.stopped) << int(path);
    }
}

// A whole group on a real pool: every record gets every camera once, and a
// cancellation at any point of the chain ends the pool's wait with
// E_ABORT, with no range left in flight or holding the turn.
TEST(CameraRangeTasksTest, AGroupRunsEveryPairOnceAndACancelledGroupStillEnds)
{
    for (int cancelAfter : {1 << 30, 1, 2, 3, 4, 5, 6, 8, 11, 15}) {
        GroupFixture f(kMaxCameras - 2, 5);
        Holder<CancellingSink> sink(new CancellingSink);
        sink->cancelAfter = cancelAfter;
        ASSERT_EQ(S_OK, createSimpleWorkerPool(f.state.pool.put(), 4, 4, sink.get()));
        f.state.progress = sink.get();
        Holder<IPoolTask> first;
        ASSERT_EQ(S_OK, createCameraRangeTask(first.put(), f.record(3), &f.state));
        const HRESULT submitted = f.state.pool->Submit(1, first.get());
        const HRESULT waited = f.state.pool->WaitAll();
        if (cancelAfter == 1 << 30) {
            EXPECT_EQ(S_OK, submitted);
            EXPECT_EQ(S_OK, waited);
            for (const auto& record : gPairs)
                for (int c = 0; c < kMaxCameras; ++c)
                    EXPECT_EQ(c < kMaxCameras - 2 ? 1 : 0, record[c]) << c;
        } else {
            EXPECT_EQ(E_ABORT, FAILED(submitted) ? submitted : waited) << cancelAfter;
            for (const auto& record : gPairs)
                for (int count : record)
                    EXPECT_LE(count, 1);
        }
        const CameraRangeSchedule::Snapshot s = f.state.schedule.snapshot();
        EXPECT_EQ(0u, s.inFlight) << cancelAfter;
        EXPECT_FALSE(s.turnTaken) << cancelAfter;
    }
}

// A range whose predecessor is held up after starting it loads its windows
// first, while no range applies; it still waits for its turn, so every
// record gets its cameras in chain order and its sums come out as in a
// serial run.
TEST(CameraRangeTasksTest, ALaterRangeReadyFirstStillAppliesAfterTheEarlierOnes)
{
    for (const std::uint32_t perTask : {3u, 1u}) {
        GroupFixture f(7, 3);
        f.operations = accumulatingRecordOperations(&recordOrder);
        gOrder.assign(f.records.size(), {});
        f.state.pool = Holder<IWorkerPool>(new OvertakingPool);
        Holder<IPoolTask> first;
        ASSERT_EQ(S_OK, createCameraRangeTask(first.put(), f.record(perTask), &f.state));
        EXPECT_EQ(S_OK, first->Invoke(0, nullptr));
        EXPECT_EQ(S_OK, f.state.pool->WaitAll());
        std::vector<std::uint32_t> expected(f.cameras.size());
        std::iota(expected.begin(), expected.end(), 0u);
        for (const auto& order : gOrder)
            EXPECT_EQ(expected, order) << perTask << " cameras a range";
        const CameraRangeSchedule::Snapshot s = f.state.schedule.snapshot();
        EXPECT_EQ(0u, s.inFlight);
        EXPECT_FALSE(s.turnTaken);
    }
}

// Holds every submitted task until the test runs it, so that the test
// chooses which task runs when and on which thread. After a task has
// failed, like a failed pool it runs nothing more: the tasks still held or
// submitted later are released unrun.
class StepPool final : public ComObject<StepPool, IWorkerPool> {
public:
    HRESULT Submit(std::uint64_t, ITask* task) override
    {
        if (!task)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(lock_);
        if (FAILED(status_))
            return status_;
        held_.push_back(Holder<ITask>(task));
        return S_OK;
    }
    HRESULT WaitAll() override { return S_OK; }
    HRESULT WaitForBudget(std::uint64_t) override { return S_OK; }
    std::uint64_t GetAvailableBudget() override { return 1; }
    std::uint32_t GetActiveCount() override { return 0; }

    std::size_t heldCount()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return held_.size();
    }
    // Runs the oldest held task on the calling thread (or releases it
    // unrun once a task has failed); false when none is held.
    bool runOldest()
    {
        Holder<ITask> task;
        bool run = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (held_.empty())
                return false;
            task = std::move(held_.front());
            held_.pop_front();
            run = SUCCEEDED(status_);
        }
        if (run) {
            const HRESULT hr = task->Invoke(0, nullptr);
            std::lock_guard<std::mutex> guard(lock_);
            if (FAILED(hr) && SUCCEEDED(status_))
                status_ = hr;
        }
        return true;
    }
    // Runs the oldest or the newest held task on a thread of its own.
    void startOldest(std::vector<std::thread>& threads)
    {
        running_.fetch_add(1);
        threads.emplace_back([this] {
            runOldest();
            running_.fetch_sub(1);
        });
    }
    void startNewest(std::vector<std::thread>& threads)
    {
        Holder<ITask> task;
        {
            std::lock_guard<std::mutex> guard(lock_);
            ASSERT_FALSE(held_.empty());
            task = std::move(held_.back());
            held_.pop_back();
        }
        running_.fetch_add(1);
        threads.emplace_back([this, task] {
            const HRESULT hr = task->Invoke(0, nullptr);
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (FAILED(hr) && SUCCEEDED(status_))
                    status_ = hr;
            }
            running_.fetch_sub(1);
        });
    }
    // Runs every task held now or later, each on a thread of its own (a
    // range blocks while it waits), until none is left.
    void drain(std::vector<std::thread>& threads)
    {
        for (;;) {
            if (heldCount() > 0)
                startOldest(threads);
            else if (running_.load() == 0 && heldCount() == 0)
                break;
            else
                std::this_thread::yield();
        }
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    }
    HRESULT status()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return status_;
    }

private:
    std::mutex lock_;
    std::deque<Holder<ITask>> held_;
    HRESULT status_ = S_OK;
    // Tasks started on threads of their own and not yet ended.
    std::atomic<int> running_{0};
};

// Yields until `ranges` ranges wait in the schedule, for a place or a turn.
void waitUntilBlocked(const CameraRangeSchedule& schedule, std::uint32_t ranges)
{
    for (;;) {
        const CameraRangeSchedule::Snapshot s = schedule.snapshot();
        if (s.waitingForPlace + s.waitingForTurn == ranges)
            return;
        std::this_thread::yield();
    }
}

HRESULT failFirstCamera(AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>& scratch, std::uint32_t camera,
                        const PixelRect& colour, const std::uint8_t* pixels, std::uint32_t scale,
                        const PixelRect& reduced, const DepthGridCell* cells)
{
    const HRESULT hr = recordOrder(record, scratch, camera, colour, pixels, scale, reduced, cells);
    return camera == 0 ? E_FAIL : hr;
}

// The interleaving that once hung the pass, forced step by step on a group
// of four one-camera ranges: range 0 is loaded and its apply task not yet
// run, range 1 is loaded and waits for its turn, and range 2 asks for a
// place. It must wait (had it entered, it would start range 3, and with
// the pool's workers all holding ranges the apply task of range 0 could
// find none) and comes in only once range 0 is applied. The records still
// get their cameras in chain order. When range 0's records fail instead,
// the waiting ranges stand down and the group ends with nothing held.
TEST(CameraRangeTasksTest, AThirdRangeWaitsForAPlaceUntilTheFirstIsAppliedAndAFailureReleasesTheWaiters)
{
    for (const bool fail : {false, true}) {
        GroupFixture f(4, 2);
        f.operations = accumulatingRecordOperations(fail ? &failFirstCamera : &recordOrder);
        gOrder.assign(f.records.size(), {});
        Holder<StepPool> pool(new StepPool);
        f.state.pool = Holder<IWorkerPool>(pool.get());
        f.state.schedule.startGroup();
        Holder<IPoolTask> first;
        ASSERT_EQ(S_OK, createCameraRangeTask(first.put(), f.record(1), &f.state));
        // Range 0 enters, loads, starts range 1, takes turn 0 and hands its
        // windows to an apply task, which is held.
        ASSERT_EQ(S_OK, first->Invoke(0, nullptr));
        ASSERT_EQ(2u, pool->heldCount()); // range 1, apply 0
        std::vector<std::thread> threads;
        // Range 1 loads, starts range 2 and waits for its turn.
        pool->startOldest(threads);
        waitUntilBlocked(f.state.schedule, 1);
        EXPECT_EQ(1u, f.state.schedule.snapshot().waitingForTurn);
        EXPECT_EQ(2u, pool->heldCount()); // apply 0, range 2
        // Range 2 asks for a place while two fly.
        pool->startNewest(threads);
        waitUntilBlocked(f.state.schedule, 2);
        EXPECT_EQ(1u, f.state.schedule.snapshot().waitingForPlace);
        EXPECT_EQ(1u, pool->heldCount()); // apply 0 only: range 3 not started
        EXPECT_EQ(2u, f.state.schedule.snapshot().inFlight);
        // Apply 0 takes record 0 and starts the task of record 1; range 0
        // is not applied yet, so range 2 still waits.
        EXPECT_TRUE(pool->runOldest());
        if (!fail) {
            EXPECT_EQ(1u, pool->heldCount());
            EXPECT_EQ(1u, f.state.schedule.snapshot().waitingForPlace);
            EXPECT_EQ(2u, f.state.schedule.snapshot().inFlight);
        }
        // The rest as it comes: range 0's last record frees its place and
        // its turn, and everything after follows.
        pool->drain(threads);
        for (std::thread& t : threads)
            t.join();
        const CameraRangeSchedule::Snapshot s = f.state.schedule.snapshot();
        EXPECT_EQ(0u, s.inFlight);
        EXPECT_FALSE(s.turnTaken);
        EXPECT_EQ(0u, s.waitingForPlace + s.waitingForTurn);
        if (fail) {
            // Record 0 tried camera 0 and failed; nothing else ran.
            EXPECT_EQ(E_FAIL, pool->status());
            EXPECT_TRUE(s.stopped);
            EXPECT_EQ((std::vector<std::uint32_t>{0}), gOrder[0]);
            EXPECT_TRUE(gOrder[1].empty());
        } else {
            EXPECT_EQ(S_OK, pool->status());
            EXPECT_EQ(4u, s.turn);
            for (const auto& order : gOrder)
                EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2, 3}), order);
        }
    }
}

} // namespace
} // namespace vm
