/*
 * Exercises the windows shared by a range of work records: one read per range entry, from which
 * each record is given its own cut. RangeFixture holds the cameras, entries and records,
 * PatternSource answers reads with values that encode camera and position, and recordRun takes the
 * place of the add-camera step and stores what it received in gRuns. A test fills the entries and
 * records, then plans, reads and applies the windows in that order. The later tests apply through
 * chained tasks and check that the schedule's place and turn come back exactly once.
 */
#include "applications/texturing/records/camera_range_windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace vm {
namespace {

// Camera c's colour pixel (x, y) holds c << 24 | y << 12 | x; reduced cell
// (x, y) holds depth 1000 c + 100 y + x. Failing reads answer E_ACCESSDENIED.
class PatternSource final : public ComObject<PatternSource, ICameraWindowSource> {
public:
    bool reduced = false;
    std::vector<PixelRect> asked;
    HRESULT readWindow(std::uint32_t camera, const PixelRect& w, std::uint64_t bytes, std::uint8_t* data) override
    {
        asked.push_back(w);
        const std::int64_t width = std::int64_t(w.x1) - w.x0 + 1, height = std::int64_t(w.y1) - w.y0 + 1;
        // Window corners are inclusive, hence the + 1 above. The byte count must match exactly, 8
        // a reduced cell or 4 a colour pixel, so a wrongly sized buffer gives an error before
        // anything is written.
        if (std::uint64_t(width * height) * (reduced ? 8 : 4) != bytes)
            return E_INVALIDARG;
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x) {
                const std::int64_t i = y * width + x;
                if (reduced) {
                    const DepthGridCell cell{float(1000 * camera + 100 * (y + w.y0) + (x + w.x0)), 0};
                    std::memcpy(data + 8 * i, &cell, 8);
                } else {
                    // Camera, row and column share no bits while x and y stay below 4096, so a
                    // misplaced pixel shows where it came from.
                    const std::uint32_t v = camera << 24 | std::uint32_t(y + w.y0) << 12 | std::uint32_t(x + w.x0);
                    std::memcpy(data + 4 * i, &v, 4);
                }
            }
        return S_OK;
    }
};

// The a corners are the colour window and the b corners the rectangle from which the reduced depth
// cells are taken, so a test can move one without the other.
ImageWindowRecord entry(std::uint32_t camera, float ax0, float ay0, float ax1, float ay1, float bx0, float by0,
                        float bx1, float by1)
{
    ImageWindowRecord e{};
    e.camera = camera;
    e.windowMin[0] = ax0, e.windowMin[1] = ay0, e.windowMax[0] = ax1, e.windowMax[1] = ay1;
    e.rectangleMin[0] = bx0, e.rectangleMin[1] = by0, e.rectangleMax[0] = bx1, e.rectangleMax[1] = by1;
    return e;
}

// What a record's add-camera step was handed.
struct CameraRun {
    std::uint32_t camera;
    PixelRect colour;
    std::vector<std::uint32_t> pixels;
    PixelRect reduced;
    std::vector<float> depths;
};
// Pool threads may call recordRun at the same time, so it appends to gRuns under this lock. Like
// gRunResult, the list outlives a test, which is why the fixture resets both.
std::mutex gRunsLock;
std::vector<CameraRun> gRuns;
HRESULT gRunResult = S_OK;

HRESULT recordRun(AccumulatingWorkRecord&, CountedBuffer<std::uint8_t>&, std::uint32_t camera, const PixelRect& cw,
                  const std::uint8_t* pixels, std::uint32_t, const PixelRect& dw, const DepthGridCell* cells)
{
    CameraRun run{camera, cw, {}, dw, {}};
    const std::int64_t n = (std::int64_t(cw.x1) - cw.x0 + 1) * (std::int64_t(cw.y1) - cw.y0 + 1);
    run.pixels.resize(std::size_t(n));
    // Copied rather than kept by pointer: the data belongs to the caller, and the tests look at it
    // after the call has returned.
    std::memcpy(run.pixels.data(), pixels, std::size_t(n) * 4);
    if (cells) {
        const std::int64_t m = (std::int64_t(dw.x1) - dw.x0 + 1) * (std::int64_t(dw.y1) - dw.y0 + 1);
        for (std::int64_t i = 0; i < m; ++i)
            run.depths.push_back(cells[i].depth);
    }
    std::lock_guard<std::mutex> lock(gRunsLock);
    gRuns.push_back(run);
    return gRunResult;
}

TexturingCamera cameraOfSize(std::uint32_t w, std::uint32_t h)
{
    TexturingCamera c{};
    c.width = w;
    c.height = h;
    return c;
}

// Owns the arrays that a CameraRangeRecord points to, so declare it before the windows object and
// leave its vectors alone while that object is in use.
struct RangeFixture {
    std::vector<TexturingCamera> cameras{cameraOfSize(100, 80), cameraOfSize(64, 64), cameraOfSize(50, 50)};
    std::vector<ImageWindowRecord> rangeEntries;
    AccumulatingRecordOperations operations = accumulatingRecordOperations(&recordRun);
    std::vector<AccumulatingWorkRecord> records;
    std::vector<std::vector<ImageWindowRecord>> footprints;
    std::vector<AccumulatingWorkRecord*> pointers;
    PassSharedState state;
    Holder<PatternSource> image{new PatternSource};
    Holder<PatternSource> reduced{new PatternSource};

    RangeFixture()
    {
        reduced->reduced = true;
        state.imageSource = Holder<ICameraWindowSource>(image.get());
        gRuns.clear();
        gRunResult = S_OK;
    }
    ~RangeFixture() { state.release(); }
    void setRecords(std::vector<std::vector<ImageWindowRecord>> perRecord)
    {
        footprints = std::move(perRecord);
        // Each call starts with fresh records. The vector has its final size before an address is
        // taken, so the pointers stored below stay good until the next call.
        records = std::vector<AccumulatingWorkRecord>(footprints.size());
        pointers.clear();
        for (std::size_t i = 0; i < footprints.size(); ++i) {
            records[i].footprintCount = std::uint32_t(footprints[i].size());
            records[i].footprints = footprints[i].data();
            records[i].operations = &operations;
            pointers.push_back(&records[i]);
        }
    }
    // Takes raw pointers and counts from the vectors as they stand, so rangeEntries and setRecords
    // must be filled in first.
    Holder<ICameraRangeWindows> range(std::uint32_t scale = 1)
    {
        CameraRangeRecord<AccumulatingWorkRecord> r;
        r.cameras = cameras.data();
        r.cameraCount = std::uint32_t(cameras.size());
        r.records = pointers.data();
        r.recordCount = std::uint32_t(pointers.size());
        r.entries = rangeEntries.data();
        r.entryCount = std::uint32_t(rangeEntries.size());
        r.entriesPerTask = r.entryCount;
        r.scale = scale;
        Holder<ICameraRangeWindows> w;
        EXPECT_EQ(S_OK, createCameraRangeWindows(w.put(), r, &state));
        return w;
    }
};

TEST(CameraRangeWindowsTest, ReducedRectanglesRoundOutwardAndStayInTheImage)
{
    struct Case {
        PixelRect r;
        std::uint32_t s, w, h;
        PixelRect expected;
    };
    // The low corner rounds down and the high corner up, and the high one is then held to the last
    // whole cell. At scale 4, 13 / 4 = 3.25 gives 4; 99 / 4 = 24.75 would give 25, but a width of
    // 100 ends at cell 24. A width of 10 at scale 3 has only cells 0 to 2, so 9 gives 2.
    for (const Case& c :
         {Case{{0, 0, 99, 79}, 1, 100, 80, {0, 0, 99, 79}}, Case{{5, 6, 13, 14}, 4, 100, 80, {1, 1, 4, 4}},
          Case{{90, 70, 99, 79}, 4, 100, 80, {22, 17, 24, 19}}, Case{{3, 3, 9, 9}, 3, 10, 10, {1, 1, 2, 2}}}) {
        const PixelRect got = reducedRectOf(c.r, c.s, c.w, c.h);
        EXPECT_EQ(c.expected.x0, got.x0);
        EXPECT_EQ(c.expected.y0, got.y0);
        EXPECT_EQ(c.expected.x1, got.x1);
        EXPECT_EQ(c.expected.y1, got.y1);
    }
    CameraWindowArray windows;
    EXPECT_EQ(E_INVALIDARG, resizeCameraWindows(windows, ~0ull));
    EXPECT_EQ(S_OK, resizeCameraWindows(windows, 3));
    EXPECT_EQ(3u, windows.count);
    freeCameraWindows(windows);
    EXPECT_EQ(0u, windows.count);
}

TEST(CameraRangeWindowsTest, RecordsGetTheirOwnWindowsCutFromTheRange)
{
    RangeFixture f;
    f.state.reducedSource = Holder<ICameraWindowSource>(f.reduced.get());
    // Camera 0's range window, clamped to its 100 x 80 image; camera 2's
    // box lies left of and above its image.
    f.rangeEntries = {entry(0, 10.5f, 20.2f, 140, 60, 8, 16, 60, 40), entry(2, -30, -20, -5, -1, -30, -20, -5, -1)};
    f.setRecords({{entry(1, 0, 0, 5, 5, 0, 0, 5, 5), entry(0, 12, 21, 14.5f, 22, 8, 16, 15, 20),
                   entry(2, -9, -9, -6, -6, -9, -9, -6, -6)}});
    Holder<ICameraRangeWindows> w = f.range(4);
    ASSERT_EQ(S_OK, w->planCameraRangeWindows());
    ASSERT_EQ(S_OK, w->readCameraRangeWindows());
    // One read for each range entry. Camera 0's window starts at the rounded-down 10 and 20, and
    // its right edge of 140 is held to 99. Camera 2's box, wholly outside, shrinks to the single
    // pixel (0, 0) rather than to an empty window.
    ASSERT_EQ(2u, f.image->asked.size());
    EXPECT_EQ(10, f.image->asked[0].x0);
    EXPECT_EQ(20, f.image->asked[0].y0);
    EXPECT_EQ(99, f.image->asked[0].x1);
    EXPECT_EQ(60, f.image->asked[0].y1);
    EXPECT_EQ(0, f.image->asked[1].x1);
    EXPECT_EQ(0, f.image->asked[1].y1);

    CountedBuffer<std::uint8_t> level, crop;
    ASSERT_EQ(S_OK, w->applyWindowsToWorkRecord(0, level, crop));
    // Camera 1 is not in the range: skipped and not counted.
    ASSERT_EQ(2u, gRuns.size());
    EXPECT_EQ(2u, f.state.donePairs.load());
    const CameraRun& a = gRuns[0];
    EXPECT_EQ(0u, a.camera);
    ASSERT_EQ(4u * 2u, a.pixels.size()); // x 12..15, y 21..22
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ((21 + y) << 12 | (12 + x), a.pixels[y * 4 + x]);
    // Box B (8, 16)-(15, 20) at scale 4: cells (2, 4)-(4, 5).
    EXPECT_EQ(2, a.reduced.x0);
    EXPECT_EQ(5, a.reduced.y1);
    // Three columns by two rows of cells. Camera 0 adds nothing to the pattern, so the first cell
    // (2, 4) reads 402 and the last (4, 5) reads 504.
    ASSERT_EQ(6u, a.depths.size());
    EXPECT_EQ(100.0f * 4 + 2, a.depths[0]);
    EXPECT_EQ(100.0f * 5 + 4, a.depths[5]);
    EXPECT_EQ(2u, gRuns[1].camera);
    EXPECT_EQ((2u << 24), gRuns[1].pixels[0]);
}

TEST(CameraRangeWindowsTest, AWindowOutsideTheRangeIsRefusedBeforeAnyCopy)
{
    RangeFixture f;
    f.rangeEntries = {entry(0, 10, 20, 40, 50, 10, 20, 40, 50)};
    // One pixel to the right of and one row below the range's window.
    f.setRecords({{entry(0, 30, 30, 41, 40, 30, 30, 40, 40)},
                  {entry(0, 30, 45, 35, 51, 30, 30, 40, 40)},
                  {entry(0, 10, 20, 40, 50, 10, 20, 40, 50)}});
    Holder<ICameraRangeWindows> w = f.range();
    ASSERT_EQ(S_OK, w->planCameraRangeWindows());
    ASSERT_EQ(S_OK, w->readCameraRangeWindows());
    CountedBuffer<std::uint8_t> level, crop;
    EXPECT_EQ(E_UNEXPECTED, w->applyWindowsToWorkRecord(0, level, crop));
    EXPECT_EQ(E_UNEXPECTED, w->applyWindowsToWorkRecord(1, level, crop));
    EXPECT_TRUE(gRuns.empty());
    // A window equal to the range's own is accepted, so the bounds are inclusive; index 3 below is
    // one past the three records.
    EXPECT_EQ(S_OK, w->applyWindowsToWorkRecord(2, level, crop));
    EXPECT_EQ(1u, gRuns.size());
    EXPECT_EQ(E_INVALIDARG, w->applyWindowsToWorkRecord(3, level, crop));
}

// A pool whose submissions fail.
class RefusingPool final : public ComObject<RefusingPool, IWorkerPool> {
public:
    HRESULT Submit(std::uint64_t, ITask*) override { return E_ABORT; }
    HRESULT WaitAll() override { return S_OK; }
    HRESULT WaitForBudget(std::uint64_t) override { return S_OK; }
    std::uint64_t GetAvailableBudget() override { return 0; }
    std::uint32_t GetActiveCount() override { return 0; }
};

// Creates the apply task and runs it on the calling thread, not through the pool. detach passes
// the temporary holder's reference on instead of releasing it. If creation fails, that result is
// returned and nothing runs.
HRESULT runFirstTask(ICameraRangeWindows* w)
{
    Holder<IPoolTask> task;
    const HRESULT created = createWorkRecordApplyTask(task.put(), Holder<ICameraRangeWindows>(w).detach());
    if (FAILED(created))
        return created;
    return task->Invoke(0, nullptr);
}

// Two ranges in flight, the first of them in its turn, as when its apply
// tasks start.
void takeTwoPlacesAndTheFirstTurn(CameraRangeSchedule& schedule)
{
    // ASSERT_TRUE returns from the function it is in, so this helper must be void, and a failure
    // here does not by itself end the calling test. Two places are taken so that one hand-back
    // leaves 1 in flight and a second would show up as a lower count.
    ASSERT_TRUE(schedule.enterFlight());
    ASSERT_TRUE(schedule.enterFlight());
    ASSERT_TRUE(schedule.takeTurn(0));
}

TEST(CameraRangeWindowsTest, TheLastFinishedRecordHandsTheTurnBackEvenWhenTheChainFails)
{
    RangeFixture f;
    f.state.pool = Holder<IWorkerPool>(new RefusingPool);
    takeTwoPlacesAndTheFirstTurn(f.state.schedule);
    f.rangeEntries = {entry(0, 0, 0, 20, 20, 0, 0, 20, 20)};
    f.setRecords(
        {{entry(0, 1, 1, 2, 2, 1, 1, 2, 2)}, {entry(0, 3, 3, 4, 4, 3, 3, 4, 4)}, {entry(0, 5, 5, 6, 6, 5, 5, 6, 6)}});
    Holder<ICameraRangeWindows> w = f.range();
    ASSERT_EQ(S_OK, w->planCameraRangeWindows());
    ASSERT_EQ(S_OK, w->readCameraRangeWindows());
    // The next task cannot be submitted: the first applies every record
    // itself and, having finished the last, hands the range back.
    EXPECT_EQ(S_OK, runFirstTask(w.get()));
    EXPECT_EQ(3u, gRuns.size());
    // One of the two places is given up, and the turn moves from 0 to 1 with nobody holding it. A
    // refused submission does not count as a failed record, so the schedule is not stopped.
    const CameraRangeSchedule::Snapshot s = f.state.schedule.snapshot();
    EXPECT_EQ(1u, s.inFlight);
    EXPECT_EQ(1u, s.turn);
    EXPECT_FALSE(s.turnTaken);
    EXPECT_FALSE(s.stopped);
}

TEST(CameraRangeWindowsTest, AChainOnThePoolHandsTheRangeBackOnceAfterEveryRecordEvenWhenTheRecordsFail)
{
    for (const HRESULT runResult : {S_OK, E_FAIL}) {
        RangeFixture f;
        // Set after the fixture, whose constructor resets it to S_OK, and before the pool exists,
        // so no worker reads it while it changes.
        gRunResult = runResult;
        ASSERT_EQ(S_OK, createSimpleWorkerPool(f.state.pool.put(), 64, 4, nullptr));
        takeTwoPlacesAndTheFirstTurn(f.state.schedule);
        f.rangeEntries = {entry(0, 0, 0, 60, 60, 0, 0, 60, 60), entry(1, 0, 0, 60, 60, 0, 0, 60, 60)};
        std::vector<std::vector<ImageWindowRecord>> perRecord;
        // Record 39 reaches x = 42, still inside the range's 0 to 60, so the windows themselves
        // give no record a reason to fail. Odd records name camera 1 twice and both entries count:
        // 40 records of two entries give the 80 runs expected below.
        for (int i = 0; i < 40; ++i)
            perRecord.push_back(
                {entry(i % 2, float(i), 0, float(i + 3), 5, 0, 0, 5, 5), entry(1, 0, 0, 1, 1, 0, 0, 1, 1)});
        f.setRecords(perRecord);
        Holder<ICameraRangeWindows> w = f.range();
        ASSERT_EQ(S_OK, w->planCameraRangeWindows());
        ASSERT_EQ(S_OK, w->readCameraRangeWindows());
        Holder<IPoolTask> first;
        ASSERT_EQ(S_OK, createWorkRecordApplyTask(first.put(), Holder<ICameraRangeWindows>(w.get()).detach()));
        // Submit answers the pool's state: a failing record may already
        // have failed the pool by the time it returns.
        const HRESULT submitted = f.state.pool->Submit(1, first.get());
        ASSERT_TRUE(submitted == S_OK || submitted == runResult) << std::hex << submitted;
        // The pool's wait returns once every task has run or been
        // dropped; the range is back by then, with its place and turn
        // given up once, and a failed record has stopped the schedule.
        EXPECT_EQ(runResult, f.state.pool->WaitAll());
        const CameraRangeSchedule::Snapshot s = f.state.schedule.snapshot();
        EXPECT_EQ(1u, s.turn);
        EXPECT_FALSE(s.turnTaken);
        EXPECT_EQ(1u, s.inFlight);
        EXPECT_EQ(runResult != S_OK, s.stopped);
        {
            std::lock_guard<std::mutex> lock(gRunsLock);
            // A failing run ends its record after the first camera and
            // fails the pool, which runs no further task: the dropped tasks
            // finish their records unapplied, and the range still comes back.
            if (runResult == S_OK)
                EXPECT_EQ(80u, gRuns.size());
            else
                EXPECT_TRUE(gRuns.size() >= 1 && gRuns.size() <= 40) << gRuns.size();
        }
    }
}

} // namespace
} // namespace vm
