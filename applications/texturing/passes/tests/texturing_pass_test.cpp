/*
 * Checks the camera scheduling of a texturing wave against fake block caches, from the merging of
 * footprints to the writes that finish each record. PassFixture wires cameras, caches and records
 * into one task; setWave then merges the records' footprints, and a test orders the touched
 * cameras or runs the camera groups on the result. FakeCache fills each read with the image's
 * number, so the kernels passed as record operations can tell whether they got the pixels of the
 * right camera. The kernels report through the globals gPairs and gSums, which must be sized for
 * the wave before scheduling starts. Holds and releases logged by the depth cache show whether
 * groups stay within their budget and clean up after failures.
 */
#include "applications/texturing/passes/block_cache_window_source.h"
#include "applications/texturing/passes/texturing_pass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace vm {
namespace {

// A block cache that answers residency per image and logs holds and their
// releases; reads fill the buffer with the image's number.
class FakeCache final : public ComObject<FakeCache, IBlockCache> {
public:
    // Residency is per image only; IsResident ignores the rectangle it is asked about.
    std::set<std::int32_t> resident;
    // Reads of this image fail with E_ACCESSDENIED; -1 matches none of the camera numbers, which
    // start at 0.
    std::int32_t failingRead = -1;
    // Guards the appends to both logs, so holds and releases may arrive from different threads.
    std::mutex lock;
    // Entries stay in call order, which lets a test pair the i-th hold with the i-th release.
    std::vector<std::pair<std::int32_t, PixelRect>> held, released;
    std::uint64_t lastReadBytes = 0;

    HRESULT Hold(std::uint32_t count, const std::int32_t* images, const PixelRect* rects) override
    {
        std::lock_guard<std::mutex> guard(lock);
        for (std::uint32_t i = 0; i < count; ++i)
            held.push_back({images[i], rects[i]});
        return S_OK;
    }
    // The variants that return E_NOTIMPL are not expected by these tests, so a pass that came to
    // depend on one would see a failing HRESULT instead of made-up data.
    HRESULT HoldAsync(std::uint32_t, const std::int32_t*, const PixelRect*) override { return E_NOTIMPL; }
    HRESULT ReleaseHolds(std::uint32_t count, const std::int32_t* images, const PixelRect* rects) override
    {
        std::lock_guard<std::mutex> guard(lock);
        for (std::uint32_t i = 0; i < count; ++i)
            released.push_back({images[i], rects[i]});
        return S_OK;
    }
    // Resident is 0 (S_OK) and missing is 1 (S_FALSE). Both are success codes, so SUCCEEDED cannot
    // tell them apart and a caller has to compare the value.
    HRESULT IsResident(std::int32_t image, const PixelRect&) override { return resident.count(image) ? 0 : 1; }
    HRESULT Read(std::int32_t image, const PixelRect& rect, std::uint32_t, void* buffer) override
    {
        if (image == failingRead)
            return E_ACCESSDENIED;
        // Both corners are inclusive, hence the + 1: {2, 3, 5, 6} is 4 x 4 = 16 pixels, or 64
        // bytes at 4 bytes each. An inverted rectangle is not checked here.
        const std::uint64_t pixels = std::uint64_t(rect.x1 - rect.x0 + 1) * std::uint64_t(rect.y1 - rect.y0 + 1);
        // memset stores only the low byte of the image number, which is why the kernels compare
        // against std::uint8_t(camera).
        std::memset(buffer, image, std::size_t(pixels * bytesPerPixel));
        return S_OK;
    }
    HRESULT ReadAndRelease(std::int32_t, const PixelRect&, std::uint32_t, void*) override { return E_NOTIMPL; }
    HRESULT ReadIfResident(std::int32_t, const PixelRect&, std::uint32_t, void*) override { return E_NOTIMPL; }
    HRESULT ReadIfResidentAndRelease(std::int32_t, const PixelRect&, std::uint32_t, void*) override
    {
        return E_NOTIMPL;
    }
    // Compares only the lengths of the logs, not which windows were released.
    HRESULT IsAnyHeld() override { return held.size() > released.size() ? 1 : 0; }

    // Must equal the pixel size given to createBlockCacheWindowSource for this cache. A larger
    // value would make Read write past the caller's buffer, a smaller one would leave its end
    // unfilled.
    std::uint32_t bytesPerPixel = 4;
};

bool sameRect(const PixelRect& a, const PixelRect& b)
{
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// Kernels of different records may run at the same time and share gPairs, so each update is made
// under this lock.
std::mutex gPairsLock;
// gPairs[record][camera] counts kernel calls. setWave sizes it, and the kernels index it without a
// check.
std::vector<std::vector<int>> gPairs;

// Kernel for passes with a depth cache: it fails unless the pixels belong to the camera and depth
// cells were supplied, so a mixed-up window shows up as a failed schedule. The record's blockIndex
// selects the row to count in.
HRESULT countPair(AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>&, std::uint32_t camera, const PixelRect&,
                  const std::uint8_t* pixels, std::uint32_t, const PixelRect&, const DepthGridCell* cells)
{
    if (pixels[0] != std::uint8_t(camera) || !cells)
        return E_UNEXPECTED;
    std::lock_guard<std::mutex> lock(gPairsLock);
    gPairs[record.blockIndex][camera] += 1;
    return S_OK;
}

// Window and rectangle get the same corners, so a test can check a merged union through either
// pair.
ImageWindowRecord footprint(std::uint32_t camera, float x0, float y0, float x1, float y1)
{
    ImageWindowRecord e{};
    e.camera = camera;
    e.windowMin[0] = e.rectangleMin[0] = x0;
    e.windowMin[1] = e.rectangleMin[1] = y0;
    e.windowMax[0] = e.rectangleMax[0] = x1;
    e.windowMax[1] = e.rectangleMax[1] = y1;
    // Differs per camera and is never 0 here: camera 2 gives 3.0, which a test can recognise after
    // merging.
    e.footprint = float(camera + 1);
    return e;
}

// A task over hand-made cameras, records and caches, as a wave leaves it
// before its camera groups.
struct PassFixture {
    // The task keeps plain pointers to this context and to the cameras' storage, so a fixture must
    // stay where it was built and cameras must not be resized.
    TexturingPassContext context{};
    TexturingPassTask task;
    // Held by concrete type as well, so tests can set residency or failures and read the logs
    // after the task has taken the interface.
    Holder<FakeCache> image{new FakeCache};
    Holder<FakeCache> depth{new FakeCache};
    std::vector<TexturingCamera> cameras;
    // Owns the footprints that the records point into; replacing an inner vector means setting
    // that record's pointer again.
    std::vector<std::vector<ImageWindowRecord>> footprints;
    // Records store the address of this member, so a test swaps the kernel by assigning a new
    // value to it before scheduling.
    AccumulatingRecordOperations operations = accumulatingRecordOperations(&countPair);
    std::vector<AccumulatingWorkRecord> records;
    std::vector<AccumulatingWorkRecord*> pointers;

    explicit PassFixture(std::uint32_t cameraCount, bool withDepth = true) : cameras(cameraCount)
    {
        // Matches the 8 bytes per cell given to the depth window source below.
        depth->bytesPerPixel = 8;
        for (TexturingCamera& c : cameras) {
            c.width = 2000;
            c.height = 1500;
        }
        context.depthDownscale = 2;
        context.budget.depthCacheBytes = std::uint64_t{256} << 20;
        // The whole team, which the tests choose.
        context.team = ParallelTeam::whole();
        task.context = &context;
        task.cameras = cameras.data();
        task.cameraCount = cameraCount;
        task.waveFootprints.assign(cameraCount, CameraWaveFootprint{});
        task.imageCache = Holder<IBlockCache>(image.get());
        EXPECT_EQ(S_OK, createBlockCacheWindowSource(task.shared.imageSource.put(), image.get(), 4));
        // Without depth the task has neither a depth cache nor a reduced source. The fake depth
        // object still exists, so a test can show that it was left alone.
        if (withDepth) {
            task.depthCache = Holder<IBlockCache>(depth.get());
            EXPECT_EQ(S_OK, createBlockCacheWindowSource(task.shared.reducedSource.put(), depth.get(), 8));
        }
    }
    // The destructor body runs before the members are destroyed, so the task is torn down while
    // its context, cameras and caches still exist.
    ~PassFixture() { destroyTexturingPassTask(task); }

    // Records in state 1 with these footprints, merged into the wave.
    void setWave(std::vector<std::vector<ImageWindowRecord>> perRecord)
    {
        // Stored first, because the records below take raw pointers into these vectors.
        footprints = std::move(perRecord);
        // Sized once, before any address is taken: growing the vector later would leave pointers
        // and bases dangling.
        records = std::vector<AccumulatingWorkRecord>(footprints.size());
        pointers.clear();
        std::vector<const TexturingWorkRecord*> bases;
        for (std::size_t i = 0; i < footprints.size(); ++i) {
            records[i].footprintCount = std::uint32_t(footprints[i].size());
            records[i].footprints = footprints[i].data();
            records[i].operations = &operations;
            records[i].blockIndex = std::uint32_t(i);
            records[i].state = kWorkRecordPrepared;
            pointers.push_back(&records[i]);
            bases.push_back(&records[i]);
        }
        // One zeroed row per record and one column per camera, so counts from an earlier wave or
        // test do not leak in.
        gPairs.assign(footprints.size(), std::vector<int>(cameras.size(), 0));
        mergeWaveFootprints(task, bases.data(), std::uint32_t(bases.size()));
    }
};

TEST(TexturingPassTest, WaveWeightsGroupBudgetsTilesAndDepthWindows)
{
    // A work total of 0 gives weight 0, never inf or NaN.
    EXPECT_FLOAT_EQ(0.3f, waveStageWeight(3, 10));
    EXPECT_EQ(0.0f, waveStageWeight(5, 0));
    EXPECT_EQ(0.0f, waveStageWeight(0, 0));
    EXPECT_FLOAT_EQ(1.0f, waveStageWeight(7, 7));

    // Below one 8 MiB unit nothing is left for a group.
    struct Budget {
        std::uint64_t budget, group;
    };
    // A group gets the budget less one unit, without rounding to whole units: 12 MiB leaves 4 MiB.
    // The values are unsigned, so a budget below one unit has to give 0 and must not wrap to a
    // huge number.
    for (const Budget& b : {Budget{std::uint64_t{16} << 20, std::uint64_t{8} << 20},
                            Budget{std::uint64_t{12} << 20, std::uint64_t{4} << 20}, Budget{kDepthTileBytes, 0},
                            Budget{std::uint64_t{4} << 20, 0}, Budget{0, 0}, Budget{kDepthTileBytes - 1, 0}})
        EXPECT_EQ(b.group, cameraGroupBudget(b.budget)) << b.budget;

    struct Tiles {
        PixelRect window;
        std::uint64_t tiles;
    };
    // Tiles are 1024 cells wide and high, and a window counts each tile it touches: columns 1000
    // to 1100 cross the border at 1024 and need 2. Negative corners count from 0, so {-5, -5,
    // 1024, 0} also needs 2. The row to 200000 would cross 196 tiles at full length; the expected
    // 98 means that a far corner this large is cut off.
    for (const Tiles& t : {Tiles{{0, 0, 1023, 1023}, 1}, Tiles{{1000, 0, 1100, 10}, 2}, Tiles{{-5, -5, 1024, 0}, 2},
                           Tiles{{0, 0, 200000, 0}, 98}, Tiles{{0, 0, 2047, 3071}, 6}})
        EXPECT_EQ(t.tiles, depthWindowTiles(t.window)) << t.window.x0 << " " << t.window.x1;

    struct Depth {
        PixelRect view;
        std::uint32_t e, w, h;
        PixelRect expected;
    };
    // The near corner is divided by e, and the far corner goes one cell further unless the grid
    // ends: 7 / 4 = 1 becomes 2, while 99 / 4 = 24 stays 24, the last of 100 / 4 = 25 cells.
    for (const Depth& d :
         {Depth{{10, 10, 999, 799}, 2, 1000, 800, {5, 5, 499, 399}}, Depth{{0, 0, 7, 7}, 4, 100, 80, {0, 0, 2, 2}},
          Depth{{0, 0, 99, 79}, 4, 100, 80, {0, 0, 24, 19}},
          // An image narrower than a cell has no cell: the
          // far corner is -1, taken as signed.
          Depth{{0, 0, 2, 2}, 4, 3, 3, {0, 0, -1, -1}}}) {
        const PixelRect got = depthWindowOfView(d.view, d.e, d.w, d.h);
        EXPECT_TRUE(sameRect(d.expected, got)) << got.x0 << " " << got.y0 << " " << got.x1 << " " << got.y1;
    }
}

TEST(TexturingPassTest, AWaveMergesFootprintsPerCameraAndListsTheTouchedCamerasInOrder)
{
    PassFixture f(4);
    // Record 0 names camera 2 before camera 0, so the ascending touched list cannot come from
    // plain arrival order.
    f.setWave({{footprint(2, 10, 20, 30, 40), footprint(0, 5, 5, 6, 6)}, {footprint(2, 0, 25, 35, 39)}});
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), f.task.prepared);
    EXPECT_EQ((std::vector<std::uint32_t>{0, 2}), f.task.touched);
    // The union takes the extreme of each side separately: x from min(10, 0) to max(30, 35), y
    // from min(20, 25) to max(40, 39).
    const ImageWindowRecord& u = f.task.waveFootprints[2].footprint;
    EXPECT_EQ(0.0f, u.windowMin[0]);
    EXPECT_EQ(20.0f, u.windowMin[1]);
    EXPECT_EQ(35.0f, u.windowMax[0]);
    EXPECT_EQ(40.0f, u.rectangleMax[1]);
    EXPECT_EQ(3.0f, u.footprint); // from the first footprint

    // The next wave's stamp leaves the old unions behind without clearing
    // them; records not in state 1 add nothing.
    f.records[0].state = kWorkRecordReleased;
    std::vector<const TexturingWorkRecord*> bases{&f.records[0], &f.records[1]};
    f.footprints[1] = {footprint(3, 1, 1, 2, 2)};
    f.records[1].footprints = f.footprints[1].data();
    mergeWaveFootprints(f.task, bases.data(), 2);
    EXPECT_EQ((std::vector<std::uint32_t>{1}), f.task.prepared);
    EXPECT_EQ((std::vector<std::uint32_t>{3}), f.task.touched);
}

TEST(TexturingPassTest, CamerasAreOrderedByWhatTheCachesHold)
{
    // With depth, cameras sort as both resident, depth only, image only, neither, so resident
    // depth outweighs a resident image. Without a depth cache only the image counts. Ties keep
    // ascending camera order.
    for (const bool withDepth : {true, false}) {
        PassFixture f(5, withDepth);
        // Camera 0: both resident; 1: depth missing; 2: image missing and
        // depth resident; 3: both resident; 4: neither.
        f.image->resident = {0, 1, 3};
        f.depth->resident = {0, 2, 3};
        std::vector<ImageWindowRecord> all;
        for (std::uint32_t c = 0; c < 5; ++c)
            all.push_back(footprint(c, 0, 0, 50, 50));
        f.setWave({all});
        ASSERT_EQ(S_OK, orderWaveCameras(f.task));
        if (withDepth)
            EXPECT_EQ((std::vector<std::uint32_t>{0, 3, 2, 1, 4}), f.task.touched);
        else
            EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 3, 2, 4}), f.task.touched);
    }
}

// Groups fit the depth-tile budget less one unit; every group's held
// windows are released, also after a failed dispatch; a budget that
// cannot hold one camera (below one unit too) ends the scheduling at
// once.
TEST(TexturingPassTest, CameraGroupsHoldTheirDepthWindowsOnlyWhileTheyRun)
{
    struct Case {
        std::uint64_t budget;
        std::int32_t failingRead;
        HRESULT result;
        std::size_t holds;
    };
    const std::uint64_t MiB = std::uint64_t{1} << 20;
    // Each camera needs one 8 MiB tile. A budget of 24 MiB leaves 16 MiB, so groups hold two
    // cameras and a failure on camera 1 stops after 2 holds. A budget of 256 MiB fits all five in
    // one group, so a failure on camera 3 comes after 5 holds. At 12 MiB the remaining 4 MiB
    // cannot take one tile, so nothing is held.
    for (const Case& c :
         {Case{24 * MiB, -1, S_OK, 5}, Case{256 * MiB, -1, S_OK, 5}, Case{24 * MiB, 1, E_ACCESSDENIED, 2},
          Case{256 * MiB, 3, E_ACCESSDENIED, 5}, Case{12 * MiB, -1, E_UNEXPECTED, 0},
          Case{4 * MiB, -1, E_UNEXPECTED, 0}, Case{0, -1, E_UNEXPECTED, 0}}) {
        PassFixture f(5);
        f.context.budget.depthCacheBytes = c.budget;
        f.image->failingRead = c.failingRead;
        std::vector<ImageWindowRecord> all;
        // One depth tile per camera (cells 0-499 at e = 2).
        for (std::uint32_t c2 = 0; c2 < 5; ++c2)
            all.push_back(footprint(c2, 0, 0, 999, 999));
        // The third record sees only cameras 1 and 4, which shows that a group skips records its
        // cameras do not touch.
        f.setWave({all, all, {all[1], all[4]}});
        const HRESULT hr = scheduleCameraGroups(f.task, f.pointers.data(), std::uint32_t(f.pointers.size()));
        EXPECT_EQ(c.result, hr) << c.budget;
        EXPECT_EQ(c.holds, f.depth->held.size()) << c.budget;
        // Fatal on a mismatch, because the loop below indexes both logs with the same i.
        ASSERT_EQ(f.depth->held.size(), f.depth->released.size()) << c.budget;
        for (std::size_t i = 0; i < f.depth->held.size(); ++i) {
            EXPECT_EQ(f.depth->held[i].first, f.depth->released[i].first);
            EXPECT_TRUE(sameRect(f.depth->held[i].second, f.depth->released[i].second));
            // The far corner is 999 / 2 = 499 plus one cell. Cells 0 to 500 still fit in a single
            // tile, as the hold counts assume.
            EXPECT_TRUE(sameRect(PixelRect{0, 0, 500, 500}, f.depth->held[i].second));
        }
        // Counts are checked only on success; a failed run may have finished some pairs and not
        // others.
        if (c.result == S_OK) {
            for (std::size_t r = 0; r < 3; ++r)
                for (std::uint32_t cam = 0; cam < 5; ++cam)
                    EXPECT_EQ(r < 2 || cam == 1 || cam == 4 ? 1 : 0, gPairs[r][cam]) << r << " " << cam;
        }
        // Even a failed schedule must return with no range in flight and the turn given back.
        const CameraRangeSchedule::Snapshot s = f.task.shared.schedule.snapshot();
        EXPECT_EQ(0u, s.inFlight);
        EXPECT_FALSE(s.turnTaken);
    }
}

TEST(TexturingPassTest, WithoutADepthCacheOneGroupRunsEveryCameraWithoutHolds)
{
    PassFixture f(4, false);
    // The opposite check to countPair: here a non-null cells pointer is the error, since no depth
    // was configured.
    f.operations = accumulatingRecordOperations(
        [](AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>&, std::uint32_t camera, const PixelRect&,
           const std::uint8_t* pixels, std::uint32_t, const PixelRect&, const DepthGridCell* cells) -> HRESULT {
            if (pixels[0] != std::uint8_t(camera) || cells)
                return E_UNEXPECTED;
            std::lock_guard<std::mutex> lock(gPairsLock);
            gPairs[record.blockIndex][camera] += 1;
            return S_OK;
        });
    std::vector<ImageWindowRecord> all;
    for (std::uint32_t c = 0; c < 4; ++c)
        all.push_back(footprint(c, 0, 0, 30, 30));
    f.setWave({all, {all[2]}});
    ASSERT_EQ(S_OK, scheduleSingleCameraGroup(f.task, f.pointers.data(), 2));
    EXPECT_TRUE(f.depth->held.empty());
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), gPairs[0]);
    EXPECT_EQ((std::vector<int>{0, 0, 1, 0}), gPairs[1]);
    // No camera at all: one empty group still runs and ends.
    f.task.touched.clear();
    EXPECT_EQ(S_OK, scheduleSingleCameraGroup(f.task, f.pointers.data(), 2));
    EXPECT_FALSE(f.task.shared.schedule.snapshot().turnTaken);
}

// Each record's running sum, which depends on the order its cameras come in.
std::vector<float> gSums;

// Takes no lock: each record writes only its own element, and its cameras are expected to come one
// after another.
HRESULT sumInOrder(AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>&, std::uint32_t camera, const PixelRect&,
                   const std::uint8_t*, std::uint32_t, const PixelRect&, const DepthGridCell*)
{
    float& sum = gSums[record.blockIndex];
    // Scaling the old sum makes the order matter: cameras 0 then 1 give about 0.394, 1 then 0
    // about 0.331.
    sum = sum * 0.8125f + (float(camera) + 0.1f) / 3.0f;
    return S_OK;
}

// A wave of records that each see every camera in an order of their own:
// whatever the team (and so the group's pool) and the timing, a record's
// cameras come range after range of the touched list and, inside a range,
// in the record's own order, so its sums are those of that serial order
// bit for bit.
TEST(TexturingPassTest, EveryTeamGivesEachRecordItsCamerasInTheSameOrder)
{
    constexpr std::uint32_t kCameras = 11, kRecords = 6;
    // Record 1, for example, lists cameras (3k + 1) % 11, that is 1, 4, 7, 10, 2 and so on, far
    // from the ascending touched list.
    std::vector<std::vector<ImageWindowRecord>> perRecord(kRecords);
    for (std::uint32_t r = 0; r < kRecords; ++r)
        for (std::uint32_t k = 0; k < kCameras; ++k)
            perRecord[r].push_back(footprint((k * (2 * r + 1) + r) % kCameras, 0, 0, 999, 999));
    // The serial order: the touched cameras (ascending) in ranges, each
    // range's cameras in the record's order.
    std::vector<float> expected(kRecords, 0.0f);
    // Uses the same float expression as sumInOrder, so that rounding agrees step by step. Change
    // both together.
    for (std::uint32_t r = 0; r < kRecords; ++r)
        for (std::uint32_t first = 0; first < kCameras; first += kCamerasPerRange)
            for (const ImageWindowRecord& e : perRecord[r])
                if (e.camera >= first && e.camera < first + kCamerasPerRange)
                    expected[r] = expected[r] * 0.8125f + (float(e.camera) + 0.1f) / 3.0f;
    for (const int team : {1, 2, 4, 8})
        for (int run = 0; run < 4; ++run) {
            // Set before the fixture is built, because its constructor takes the whole team as it
            // is at that moment.
            setParallelMaxThreads(team);
            PassFixture f(kCameras);
            f.operations = accumulatingRecordOperations(&sumInOrder);
            f.setWave(perRecord);
            gSums.assign(kRecords, 0.0f);
            ASSERT_EQ(S_OK, scheduleCameraGroups(f.task, f.pointers.data(), kRecords));
            // Compares bytes, not values within a tolerance, since a small rounding difference
            // would already reveal a changed order.
            EXPECT_EQ(0, std::memcmp(expected.data(), gSums.data(), kRecords * sizeof(float)))
                << "team " << team << ", run " << run;
        }
    // Keeps the last team size of 8 from staying in force for later tests.
    setParallelMaxThreads(0);
}

TEST(TexturingPassTest, TheWindowSourceReadsTheCacheOnlyForAWholeWindow)
{
    Holder<FakeCache> cache(new FakeCache);
    Holder<ICameraWindowSource> source;
    EXPECT_EQ(E_POINTER, createBlockCacheWindowSource(source.put(), nullptr, 4));
    EXPECT_EQ(E_INVALIDARG, createBlockCacheWindowSource(source.put(), cache.get(), 0));
    ASSERT_EQ(S_OK, createBlockCacheWindowSource(source.put(), cache.get(), 4));
    // Prefilled with 0xEE, so the check of the last byte proves that the read reached the end of
    // the buffer.
    std::vector<std::uint8_t> buffer(64, 0xEE);
    EXPECT_EQ(S_OK, source->readWindow(7, PixelRect{2, 3, 5, 6}, 64, buffer.data()));
    EXPECT_EQ(7, buffer[63]);
    // The window needs 4 x 4 x 4 = 64 bytes, so 60 is one pixel short and is refused.
    EXPECT_EQ(E_INVALIDARG, source->readWindow(7, PixelRect{2, 3, 5, 6}, 60, buffer.data()));
    // The x corners are reversed, so the window has no valid size, and a buffer size of 0 must not
    // make it pass.
    EXPECT_EQ(E_INVALIDARG, source->readWindow(7, PixelRect{5, 3, 2, 6}, 0, buffer.data()));
    // Camera numbers are unsigned but cache images are signed 32-bit, so 0x80000000 has no image
    // number and is rejected before any conversion.
    EXPECT_EQ(E_INVALIDARG, source->readWindow(0x80000000u, PixelRect{0, 0, 0, 0}, 4, buffer.data()));
    EXPECT_EQ(E_POINTER, source->readWindow(1, PixelRect{0, 0, 0, 0}, 4, nullptr));
}

} // namespace
} // namespace vm

namespace vm {
namespace {

// Work that cannot be skipped: a chain of `rounds` hash steps.
std::uint32_t busyWork(std::uint32_t seed, std::uint32_t rounds)
{
    std::uint32_t h = seed;
    // Each step needs the previous h, so the rounds cannot run side by side. Unsigned overflow
    // wraps by definition, and 0 rounds return the seed.
    for (std::uint32_t i = 0; i < rounds; ++i)
        h = h * 1664525u + 1013904223u + (h >> 13);
    return h;
}

TEST(TexturingPassTest, SharedTexelsKeepTheWriteOfTheLaterRecordWhateverTheWorkSplit)
{
    // Eight records write overlapping spans of one page (record r covers
    // texels 8r .. 8r + 15, so neighbours share eight texels), each after
    // its own amount of work: an uneven split makes early records finish
    // last when they run side by side.
    constexpr std::uint32_t kRecords = 8, kSpan = 16, kStep = 8;
    struct Split {
        const char* name;
        std::uint32_t rounds[kRecords];
    };
    const Split splits[] = {
        {"even", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}},
        {"first records heaviest", {4000000, 2000000, 1000000, 500000, 1000, 100, 10, 0}},
        {"every other record heavy", {3000000, 0, 3000000, 0, 3000000, 0, 3000000, 0}},
    };
    // 8 * 7 + 16 = 72 texels, exactly up to the end of the last record's span.
    std::vector<std::uint32_t> expected(kStep * (kRecords - 1) + kSpan, 0);
    // Ascending order lets the later record overwrite the shared texels: 0 to 7 hold 1, 8 to 15
    // hold 2, and 56 to 71 hold 8.
    for (std::uint32_t r = 0; r < kRecords; ++r)
        for (std::uint32_t t = 0; t < kSpan; ++t)
            expected[kStep * r + t] = r + 1;

    for (const Split& split : splits)
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(split.name);
            std::vector<std::uint32_t> page(expected.size(), 0);
            std::vector<std::uint32_t> order;
            std::mutex lock;
            std::atomic<std::uint32_t> sink{0};
            const HRESULT hr = finishWaveInRecordOrder(kRecords, [&](std::uint32_t r) -> HRESULT {
                // Adding the result to an atomic keeps the work from being optimised away. It is
                // done before the lock, so heavy records really do arrive late if callbacks
                // overlap.
                sink.fetch_add(busyWork(r, split.rounds[r]), std::memory_order_relaxed);
                // The lock only prevents data races on order and page; it does not sort the
                // records. The ascending order has to come from finishWaveInRecordOrder.
                std::lock_guard<std::mutex> guard(lock);
                order.push_back(r);
                for (std::uint32_t t = 0; t < kSpan; ++t)
                    page[kStep * r + t] = r + 1;
                return S_OK;
            });
            ASSERT_EQ(S_OK, hr);
            EXPECT_EQ(0, std::memcmp(expected.data(), page.data(), page.size() * sizeof(std::uint32_t)));
            // Checked besides the page, because records that share no texels could swap places
            // without changing a single texel.
            EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}), order);
        }
}

TEST(TexturingPassTest, TheFirstFailingRecordEndsTheWaveFinish)
{
    std::vector<std::uint32_t> finished;
    const HRESULT hr = finishWaveInRecordOrder(6, [&](std::uint32_t r) -> HRESULT {
        if (r == 3)
            return E_ACCESSDENIED;
        finished.push_back(r);
        return S_OK;
    });
    EXPECT_EQ(E_ACCESSDENIED, hr);
    // Records before the failing one keep their effect, while 4 and 5 must not be finished after
    // it.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2}), finished);
    // With no records the callback is not called, so its E_FAIL cannot surface and the result is
    // S_OK.
    EXPECT_EQ(S_OK, finishWaveInRecordOrder(0, [](std::uint32_t) -> HRESULT { return E_FAIL; }));
}

} // namespace
} // namespace vm
