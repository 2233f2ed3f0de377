/*
 * Runs the depth-map stage, its two filter passes and the worker groups beneath them against fake
 * device calls, then checks which entries were worked on, how often the devices were reset and
 * what the cache holds. The fakes count into one log reached through a global pointer, which the
 * fixture sets before each test and clears afterwards. A typical test runs the stage to fill the
 * cache, opens a second context on it, removes a map, a filter state or a marker, and runs again;
 * the log must then name just the entries that had to be redone. The closing tests need no fixture
 * and check device hand-out, key building and the resident image count.
 */
#include "applications/mvs/model/depth_map_stage.h"

#include "applications/core/tasks/parallel.h"
#include "applications/mvs/depthmaps/tests/fake_image_provider.h"
#include "applications/mvs/depthmaps/whole_image_work_list.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/model/gpu_worker_groups.h"
#include "applications/mvs/model/tests/plane_scene.h"
#include "applications/mvs/records/testing/model_test_support.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vm {
namespace {

using testing::FakeCameraTable;

// Device calls that make small results at once and count what they do.
struct DeviceLog {
    // Taken by the fakes, since the stage's workers may call them at the same time. The tests read
    // the maps without it, but only after the run has returned.
    std::mutex lock;
    std::map<std::uint32_t, int> computed;
    // Indexed by filter kind, the same number that fakeFilter takes as its template argument.
    std::map<std::uint32_t, int> filtered[2];
    std::map<int, int> resets;
    std::map<int, int> inits;
    // The default is an index that no entry in these tests reaches, so fakeCompute fails only
    // after a test has named an entry here.
    std::uint32_t failingEntry = 0xFFFFFFFFu;
    HRESULT failure = S_OK;

    // Clears the counts only. failingEntry and failure stay as they are, so an injected failure
    // outlasts the clear at the start of run().
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        computed.clear();
        filtered[0].clear();
        filtered[1].clear();
        resets.clear();
        inits.clear();
    }
};
// The device calls are plain function pointers without an argument for test state, so the fakes
// find their log here. They use it unchecked and must not run outside the fixture's SetUp and
// TearDown.
DeviceLog* gLog = nullptr;

// Gives every fake the same tiny but well-formed pair of results, so the stage has something real
// to store. The entry only shows in sourceIndex; an entry the work list does not know ends in
// E_INVALIDARG.
HRESULT makeResults(IDepthMapWorkList* workList, std::uint32_t entry, IRasterGrid** map, IPointGrid** result)
{
    const WorkItem* item = workList->getItem(entry);
    if (!item)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(createRasterGrid(map, 4, 4, 4.0f, 4.0f, RangeDescriptor{}));
    const GridPoint points[1] = {{1, 1, 1}};
    PointGridDescription d{};
    d.matrix = Matrix4f::identity();
    // One cell of 4 x 4 pixels covers the whole 4 x 4 map, so the two results agree in size.
    d.cellWidth = d.cellHeight = 4;
    d.width = d.height = 1;
    d.sourceIndex = static_cast<std::int32_t>(entry);
    d.points = points;
    return createPointGrid(result, d);
}

// The device given is the thread's current one, as the device call's
// own checks expect.
HRESULT fakeCompute(IDepthMapWorkList* workList, std::int32_t, std::int32_t device, std::uint32_t entry,
                    IImagePriorPipeline*, IPointCameraLists*, IProgressReportCallback*, IRasterGrid** map,
                    IPointGrid** result, UploadedImageCache*)
{
    int current = -1;
    if (cuda::getDevice(&current) != cuda::kSuccess || current != device)
        return E_UNEXPECTED;
    {
        std::lock_guard<std::mutex> guard(gLog->lock);
        // Counted before the failure check, so an entry whose computation fails still appears in
        // computed.
        ++gLog->computed[entry];
        if (entry == gLog->failingEntry)
            return gLog->failure;
    }
    return makeResults(workList, entry, map, result);
}

// The signature says nothing of the filter kind. Two instantiations give the call table two
// distinct functions, which is how the log tells kind 0 from kind 1.
template <int Kind>
HRESULT fakeFilter(IDepthMapWorkList* workList, int, std::uint32_t entry, const std::uint32_t*, std::uint32_t,
                   IStoredResultPipeline*, IProgressReportCallback*, IRasterGrid** map, IPointGrid** result)
{
    {
        std::lock_guard<std::mutex> guard(gLog->lock);
        ++gLog->filtered[Kind][entry];
    }
    return makeResults(workList, entry, map, result);
}

// A group's run is expected to reset each of its devices once before and once after the work, so
// the tests look for two resets per device and run.
HRESULT fakeReset(IDepthMapWorkList*, int device)
{
    std::lock_guard<std::mutex> guard(gLog->lock);
    ++gLog->resets[device];
    return S_OK;
}

HRESULT fakeInit(IDepthMapWorkList*, int device)
{
    std::lock_guard<std::mutex> guard(gLog->lock);
    ++gLog->inits[device];
    return S_OK;
}

// The fake that changes real state: it makes the device current for the calling thread. Without it
// the device checks in fakeCompute and fakeMasks would answer E_UNEXPECTED.
HRESULT fakeSelect(int device) { return setCudaDevice(device); }

HRESULT fakeMasks(IDepthMapWorkList*, std::uint8_t, int device, std::uint32_t entry, IDepthMapPipeline*,
                  IProgressReportCallback*, DepthSample* samples)
{
    int current = -1;
    if (cuda::getDevice(&current) != cuda::kSuccess || current != device)
        return E_UNEXPECTED;
    // Adds instead of assigning, so a slot worked on twice shows: entry 3 leaves 4 after one call
    // and 8 after two. The + 1 lets entry 0 leave a mark as well.
    samples[0].depth += float(entry + 1);
    return S_OK;
}

// Initialised by position, so the order here must follow the members of DepthMapDeviceCalls. The
// inner pair is in order of filter kind.
const DepthMapDeviceCalls kFakeCalls = {&fakeCompute, {&fakeFilter<0>, &fakeFilter<1>}, &fakeReset, &fakeInit,
                                        &fakeSelect, &fakeMasks};

// Cancels once the depth-map phase reports its first map done; the
// children share the cancel.
class CancellingSink final : public ComObject<CancellingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float) override
    {
        std::lock_guard<std::mutex> guard(lock);
        stages.push_back(code);
    }
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            // Looks at the innermost open phase of this sink alone. A child has a stack of its
            // own, so progress reported to a child that began no phase cannot start the cancel,
            // though the child still sees it through the shared flag.
            if (!stages.empty() && stages.back() == kDepthMapPhaseCode && done >= 1)
                cancelled->store(true);
        }
        // The report that triggers the cancel already gets E_ABORT, as the flag is read after it
        // was set.
        return cancelled->load() ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled->load(); }
    void EndStage(HRESULT, std::int32_t*) override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!stages.empty())
            stages.pop_back();
    }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        Holder<CancellingSink> child(new CancellingSink);
        // Hands on the pointer, not the parent's own flag, so children of children also end at the
        // first sink's flag. That first sink has to outlive them all.
        child->cancelled = cancelled;
        *out = child.detach();
        return S_OK;
    }

    std::mutex lock;
    std::vector<std::uint32_t> stages;
    std::atomic<bool> own{false};
    std::atomic<bool>* cancelled = &own;
};


// Four cameras around a plane of tie points that all of them observe, two
// virtual devices and a fresh cache.
class DepthMapStageTest : public ::testing::Test {
protected:
    // The devices, cameras, tie points and cache have to exist before a context is filled from
    // them. If the cache cannot be created, the fatal assertion keeps the test body from running,
    // and GoogleTest still calls TearDown.
    void SetUp() override
    {
        gLog = &log;
        cuda::setDeviceTable(std::vector<cuda::DeviceDescription>(2, cuda::DeviceDescription{"CPU", 7, 5, 2ull << 30}));
        table = Holder<FakeCameraTable>(new FakeCameraTable);
        testing::addPlaneSceneCameras(*table.get());
        points = testing::planeSceneTiePoints(80);
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, folder.wide().c_str(), cache.put()));
        settings = defaultDepthMapSettings(makeGuid("00000000-0000-0000-0000-000000000001"));
        parameters = defaultMvsParameters();
    }
    // Runs while the members still exist, so gLog is cleared before the log it points to is
    // destroyed. The emptied device table keeps the two virtual devices from reaching later tests.
    void TearDown() override
    {
        cuda::setDeviceTable({});
        gLog = nullptr;
    }

    HRESULT runStage(CalculationContext& context)
    {
        // The fifth value is the progress sink, null here. The cancel test fills its own inputs in
        // order to pass one.
        ModelCalculationInputs inputs{images.get(), table.get(),  points.get(), cache.get(),
                                      nullptr,      &settings,    &parameters,  nullptr};
        VM_RETURN_IF_FAILED(fillCalculationContext(context, inputs));
        // Must be set before the stage starts, as the stage takes its device calls from the
        // context.
        context.deviceCalls = &kFakeCalls;
        return computeDepthMapsStage(context, settings);
    }

    // Runs the stage in a context of its own; the log is cleared first.
    HRESULT run()
    {
        log.clear();
        CalculationContext context;
        return runStage(context);
    }

    // Returns the entries that were counted and checks on the way that each was counted exactly
    // the given number of times. Comparing the result with an expected set therefore proves both
    // which entries ran and that none ran twice.
    std::set<std::uint32_t> keysOf(const std::map<std::uint32_t, int>& counts, int times = 1)
    {
        std::set<std::uint32_t> out;
        for (const auto& [entry, n] : counts) {
            EXPECT_EQ(times, n) << entry;
            out.insert(entry);
        }
        return out;
    }

    // Asks for each entry in turn, so the context needs its camera set, which open() or a run of
    // the stage provides.
    std::set<std::uint32_t> entriesWithState(CalculationContext& context, std::int32_t kind)
    {
        std::set<std::uint32_t> out;
        for (std::uint32_t e = 0; e < context.cameraSet->getItemCount(); ++e)
            if (hasFilterState(context, kind, e))
                out.insert(e);
        return out;
    }

    // Markers and per-entry states share one code and differ in key and index. The marker of kind
    // 1 lies under the depth-map key at index 1; the state of entry 5 for kind 1 lies under that
    // kind's filter key at index 5.
    bool marker(CalculationContext& context, std::int32_t kind)
    {
        return cache->exists(kMvsFilterStateCode, context.depthMapKey.get(), std::uint32_t(kind)) == S_OK;
    }

    // The context of a finished run, for looking at the cache.
    void open(CalculationContext& context)
    {
        ModelCalculationInputs inputs{images.get(), table.get(),  points.get(), cache.get(),
                                      nullptr,      &settings,    &parameters,  nullptr};
        ASSERT_EQ(S_OK, fillCalculationContext(context, inputs));
        bool loaded = false;
        // Expects the camera set to come from the cache, so an earlier run in the same test must
        // have stored it.
        ASSERT_EQ(S_OK, prepareCameraSet(context, settings, &loaded));
        EXPECT_TRUE(loaded);
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with empty counts
    // and no injected failure.
    DeviceLog log;
    testing::TemporaryFolder folder;
    Holder<IFileDiskCache> cache;
    Holder<FakeCameraTable> table;
    Holder<ICameraImageProvider> images{new testing::FakeImageProvider};
    Holder<IPointCameraLists> points;
    DepthMapSettings settings{};
    MvsParameters parameters{};
};

TEST_F(DepthMapStageTest, ComputesEveryMissingMapOnceAndFindsEverythingAgain)
{
    ASSERT_EQ(S_OK, run());
    CalculationContext context;
    open(context);
    GrowableArray<std::uint32_t> computed;
    ASSERT_EQ(S_OK, listImagesComputed(context, computed));
    const std::uint32_t items = context.cameraSet->getItemCount();
    // Without this, an empty camera set would let all the comparisons below pass on empty sets.
    ASSERT_GT(items, 0u);
    EXPECT_EQ(items, computed.size());
    std::set<std::uint32_t> all;
    for (std::uint32_t e = 0; e < items; ++e)
        all.insert(e);
    EXPECT_EQ(all, keysOf(log.computed));
    EXPECT_EQ(all, keysOf(log.filtered[0]));
    EXPECT_EQ(all, keysOf(log.filtered[1]));
    EXPECT_EQ(all, entriesWithState(context, 0));
    EXPECT_EQ(all, entriesWithState(context, 1));
    EXPECT_TRUE(marker(context, 0));
    EXPECT_TRUE(marker(context, 1));
    // Both devices reset before and after each of the three runs.
    EXPECT_EQ(6, log.resets[0]);
    EXPECT_EQ(6, log.resets[1]);

    ASSERT_EQ(S_OK, run());
    EXPECT_TRUE(log.computed.empty());
    EXPECT_TRUE(log.filtered[0].empty() && log.filtered[1].empty());
    // A run that finds nothing to do does not even reset the devices.
    EXPECT_TRUE(log.resets.empty());
}

// A recomputed map loses its states and is filtered again by both kinds,
// the other maps are left alone; the markers come back.
TEST_F(DepthMapStageTest, RecomputedMapIsFilteredAgain)
{
    ASSERT_EQ(S_OK, run());
    CalculationContext context;
    open(context);
    const std::uint32_t dropped = 0;
    ASSERT_EQ(S_OK, context.depthMaps->removeResult(dropped));
    ASSERT_EQ(S_OK, cache->removeEntry(kMvsDepthResultCode, context.depthMapKey.get(), dropped));

    ASSERT_EQ(S_OK, run());
    EXPECT_EQ(std::set<std::uint32_t>{dropped}, keysOf(log.computed));
    EXPECT_EQ(std::set<std::uint32_t>{dropped}, keysOf(log.filtered[0]));
    EXPECT_EQ(std::set<std::uint32_t>{dropped}, keysOf(log.filtered[1]));
    EXPECT_TRUE(hasFilterState(context, 0, dropped));
    EXPECT_TRUE(hasFilterState(context, 1, dropped));
    EXPECT_TRUE(marker(context, 0));
    EXPECT_TRUE(marker(context, 1));
}

// A cache written before per-entry states: markers alone. Used as it is
// while nothing is computed; otherwise the markers become states and only
// the recomputed map is filtered.
TEST_F(DepthMapStageTest, MarkersWithoutStatesBecomeStatesBeforeComputing)
{
    ASSERT_EQ(S_OK, run());
    CalculationContext context;
    open(context);
    const std::uint32_t items = context.cameraSet->getItemCount();
    for (std::int32_t kind = 0; kind < 2; ++kind) {
        Holder<IGuidValue> filterKey;
        ASSERT_EQ(S_OK, createFilterKey(filterKey.put(), context.depthMapKey.get(), kind));
        for (std::uint32_t e = 0; e < items; ++e)
            ASSERT_EQ(S_OK, cache->removeEntry(kMvsFilterStateCode, filterKey.get(), e));
    }
    // No map is missing, so the markers alone vouch for the filtering and the run writes no
    // states.
    ASSERT_EQ(S_OK, run());
    EXPECT_TRUE(log.filtered[0].empty() && log.filtered[1].empty());
    EXPECT_TRUE(entriesWithState(context, 0).empty());

    const std::uint32_t dropped = items - 1;
    // The context opened before the second run still works on the same cache, so the third run
    // sees the map as missing.
    ASSERT_EQ(S_OK, context.depthMaps->removeResult(dropped));
    ASSERT_EQ(S_OK, run());
    EXPECT_EQ(std::set<std::uint32_t>{dropped}, keysOf(log.filtered[0]));
    EXPECT_EQ(std::set<std::uint32_t>{dropped}, keysOf(log.filtered[1]));
    // One state comes from filtering the dropped entry again, the other items - 1 from turning the
    // marker into states.
    EXPECT_EQ(items, entriesWithState(context, 0).size());
    EXPECT_TRUE(marker(context, 0) && marker(context, 1));
}

// A kind whose run stopped after some entries were moved filters only the
// entries without its state; the other kind, marked, does not run.
TEST_F(DepthMapStageTest, StoppedFilterRunFiltersOnlyTheRest)
{
    ASSERT_EQ(S_OK, run());
    CalculationContext context;
    open(context);
    Holder<IGuidValue> filterKey;
    ASSERT_EQ(S_OK, createFilterKey(filterKey.put(), context.depthMapKey.get(), 0));
    // The index 0 here is the kind, so this removes its marker. In the next call the key is the
    // filter key and the index 1 is an entry, so only that entry's state goes.
    ASSERT_EQ(S_OK, cache->removeEntry(kMvsFilterStateCode, context.depthMapKey.get(), 0));
    ASSERT_EQ(S_OK, cache->removeEntry(kMvsFilterStateCode, filterKey.get(), 1));
    ASSERT_EQ(S_OK, run());
    EXPECT_TRUE(log.computed.empty());
    EXPECT_EQ(std::set<std::uint32_t>{1}, keysOf(log.filtered[0]));
    EXPECT_TRUE(log.filtered[1].empty());
    EXPECT_TRUE(marker(context, 0));
}

// On demand, an entry is filtered by the first kind whose marker is missing,
// on device 0 alone, and the map goes to the caller: nothing is stored and
// no state changes. With every marker present nothing runs.
TEST_F(DepthMapStageTest, FilterOnDemandHandsTheMapOutWithoutStoringIt)
{
    ASSERT_EQ(S_OK, run());
    CalculationContext context;
    open(context);
    const std::uint32_t entry = 2;
    Holder<IRasterGrid> map;
    // The log still holds the counts of run(), and filterDepthMapEntry does not clear them.
    log.clear();
    ASSERT_EQ(S_OK, filterDepthMapEntry(table.get(), context.cameraSet.get(), cache.get(), context.depthMapKey.get(),
                                        entry, nullptr, map.put(), &kFakeCalls));
    // Success with a null map means that no filtering was needed. A caller has to test the map as
    // well as the result code.
    EXPECT_FALSE(map);
    EXPECT_TRUE(log.filtered[0].empty() && log.filtered[1].empty() && log.resets.empty());

    ASSERT_EQ(S_OK, cache->removeEntry(kMvsFilterStateCode, context.depthMapKey.get(), 1));
    Holder<IGuidValue> filterKey;
    ASSERT_EQ(S_OK, createFilterKey(filterKey.put(), context.depthMapKey.get(), 1));
    ASSERT_EQ(S_OK, cache->removeEntry(kMvsFilterStateCode, filterKey.get(), entry));
    ASSERT_EQ(S_OK, filterDepthMapEntry(table.get(), context.cameraSet.get(), cache.get(), context.depthMapKey.get(),
                                        entry, nullptr, map.put(), &kFakeCalls));
    ASSERT_TRUE(map);
    EXPECT_EQ(4u, map->getWidth());
    EXPECT_TRUE(log.filtered[0].empty());
    EXPECT_EQ(std::set<std::uint32_t>{entry}, keysOf(log.filtered[1]));
    EXPECT_EQ(2, log.resets[0]);
    // Looked up with count, because the index operator would insert device 1 with a zero.
    EXPECT_EQ(0u, log.resets.count(1));
    // Looks under the filter key of kind 1, where a stored result would have to be found.
    EXPECT_NE(S_OK, cache->exists(kMvsDepthResultCode, filterKey.get(), entry));
    EXPECT_NE(S_OK, cache->exists(kMvsDepthMapCode, filterKey.get(), entry));
    EXPECT_FALSE(hasFilterState(context, 1, entry));
    EXPECT_FALSE(marker(context, 1));

    // The item count is the first index past the end. The holder is empty afterwards, so the map
    // of the previous call does not linger when a call fails.
    EXPECT_EQ(E_INVALIDARG,
              filterDepthMapEntry(table.get(), context.cameraSet.get(), cache.get(), context.depthMapKey.get(),
                                  context.cameraSet->getItemCount(), nullptr, map.put(), &kFakeCalls));
    EXPECT_FALSE(map);
}

// A failing device call ends the run with its code; every device is back
// in the queue and was reset at the end; the maps committed stay.
TEST_F(DepthMapStageTest, DeviceFailureResetsAndReturnsEveryDevice)
{
    CalculationContext context;
    ModelCalculationInputs inputs{images.get(), table.get(), points.get(), cache.get(), nullptr, &settings,
                                  &parameters,  nullptr};
    ASSERT_EQ(S_OK, fillCalculationContext(context, inputs));
    ASSERT_EQ(S_OK, prepareCameraSet(context, settings, nullptr));
    GrowableArray<std::uint32_t> entries;
    ASSERT_EQ(S_OK, listImagesToCompute(context, entries));
    ASSERT_GT(entries.size(), 1u);
    // Entries are listed last to first, so this picks the lowest-numbered one.
    log.failingEntry = entries.data()[entries.size() - 1];
    log.failure = makeHresult(0x83330002u);

    DepthMapGroup group;
    // The group is driven directly instead of through the stage, so that its device queue can be
    // examined before and after the run. A mask with all bits set selects both devices.
    ASSERT_EQ(S_OK, group.setUp(0xFFFFFFFFu, context.depthMaps.get(), context.cameraSet.get(), images.get(),
                                points.get(), cache.get(), context.depthMapKey.get(), nullptr, &kFakeCalls));
    EXPECT_EQ(2u, group.freeDeviceCount());
    // Two more workers than devices: 2 devices give 4, and the three in the hand-out test below
    // give 5.
    EXPECT_EQ(4, group.workerLimit());
    EXPECT_EQ(log.failure, group.run(static_cast<std::uint32_t>(entries.size()), entries.data()));
    EXPECT_EQ(2u, group.freeDeviceCount());
    // One reset before the work and one after it; the failure does not skip the second.
    EXPECT_EQ(2, log.resets[0]);
    EXPECT_EQ(2, log.resets[1]);
    EXPECT_FALSE(isDepthMapPresent(context, log.failingEntry));
    group.tearDown();
}

// The team runs on threads of its own: one that cannot start fails the run
// with the start's code at once, before any entry is taken, and the next
// run computes everything.
TEST_F(DepthMapStageTest, TeamThreadThatCannotStartFailsTheRun)
{
    const int threads = parallelMaxThreads();
    setParallelMaxThreads(4);
    if (parallelMaxThreads() < 2)
        GTEST_SKIP() << "a team of one thread starts none";
    // With 0 the next thread start fails, and -1 turns that off again. It has to be off before the
    // second run, which needs its threads.
    vm::testing::failThreadStartAfter(0);
    const HRESULT failed = run();
    vm::testing::failThreadStartAfter(-1);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), failed);
    EXPECT_TRUE(log.computed.empty());
    EXPECT_EQ(S_OK, run());
    // The thread limit lives outside the fixture, so it is put back for the tests that follow.
    setParallelMaxThreads(threads);
    EXPECT_FALSE(log.computed.empty());
}

TEST_F(DepthMapStageTest, NoSelectedDeviceFailsWithoutComputing)
{
    parameters.gpuDeviceMask = 0;
    EXPECT_EQ(kNoSelectedGpu, run());
    EXPECT_TRUE(log.computed.empty());
    CalculationContext context;
    // Opening succeeds although the run failed, which shows that the camera set is stored before
    // the missing device ends the stage.
    open(context);
    GrowableArray<std::uint32_t> computed;
    ASSERT_EQ(S_OK, listImagesComputed(context, computed));
    EXPECT_EQ(0u, computed.size());
}

// A region that holds no tie point leaves every entry out; one around the
// plane keeps them.
TEST_F(DepthMapStageTest, RegionDecidesWhichEntriesAreComputed)
{
    CalculationContext context;
    ModelCalculationInputs inputs{images.get(), table.get(), points.get(), cache.get(), nullptr, &settings,
                                  &parameters,  nullptr};
    parameters.hasRegionBox = 1;
    // The inputs hold a pointer to parameters, so a change made after they were built still
    // counts, as long as it comes before the context is filled.
    parameters.regionBox.centre[2] = 50.0;
    ASSERT_EQ(S_OK, fillCalculationContext(context, inputs));
    ASSERT_EQ(S_OK, prepareCameraSet(context, settings, nullptr));
    GrowableArray<std::uint32_t> list;
    ASSERT_EQ(S_OK, listImagesToCompute(context, list));
    EXPECT_EQ(0u, list.size());
    // The list is made from the context's own box, so moving that box is enough and the context
    // need not be filled again.
    context.regionBox.centre[2] = 10.0;
    context.regionBox.halfExtents[0] = context.regionBox.halfExtents[1] = 5.0f;
    ASSERT_EQ(S_OK, listImagesToCompute(context, list));
    EXPECT_EQ(context.cameraSet->getItemCount(), list.size());
    // Entries are listed last to first.
    for (std::uint64_t i = 1; i < list.size(); ++i)
        EXPECT_GT(list.data()[i - 1], list.data()[i]);
}

// A cancel during the depth-map phase ends the stage with E_ABORT; the maps
// committed stay and the next run computes only the rest.
TEST_F(DepthMapStageTest, CancelKeepsCommittedMapsAndTheNextRunResumes)
{
    Holder<CancellingSink> sink(new CancellingSink);
    CalculationContext context;
    ModelCalculationInputs inputs{images.get(), table.get(), points.get(), cache.get(), sink.get(), &settings,
                                  &parameters,  nullptr};
    ASSERT_EQ(S_OK, fillCalculationContext(context, inputs));
    context.deviceCalls = &kFakeCalls;
    EXPECT_EQ(E_ABORT, computeDepthMapsStage(context, settings));
    GrowableArray<std::uint32_t> computed;
    ASSERT_EQ(S_OK, listImagesComputed(context, computed));
    const std::uint32_t items = context.cameraSet->getItemCount();
    // Only a lower bound can be checked: other workers may commit further maps before they notice
    // the cancel.
    EXPECT_GE(computed.size(), 1u);
    // The size counts devices, not resets: both were reset although the run was cancelled.
    EXPECT_EQ(2u, log.resets.size());
    // The stage ended before filter kind 0 was complete, so its marker must not exist.
    EXPECT_FALSE(marker(context, 0));
    const std::uint64_t kept = computed.size();

    ASSERT_EQ(S_OK, run());
    // If 3 of 10 maps had been kept, this run would compute 7. It gets no sink, so nothing cancels
    // it.
    EXPECT_EQ(items - kept, log.computed.size());
    EXPECT_TRUE(marker(context, 0) && marker(context, 1));
}

// Every listed entry's slot is filled once; nothing to do returns at once.
TEST_F(DepthMapStageTest, MaskGroupFillsTheRequestSlots)
{
    CalculationContext context;
    ModelCalculationInputs inputs{images.get(), table.get(), points.get(), cache.get(), nullptr, &settings,
                                  &parameters,  nullptr};
    ASSERT_EQ(S_OK, fillCalculationContext(context, inputs));
    ASSERT_EQ(S_OK, prepareCameraSet(context, settings, nullptr));
    const std::uint32_t entries[2] = {0, context.cameraSet->getItemCount() - 1};
    std::vector<DepthSample> samples[2];
    MaskOutputSlot slots[2];
    for (int i = 0; i < 2; ++i) {
        const WorkItem* item = context.cameraSet->getItem(entries[i]);
        // A slot holds one sample per pixel of the entry's camera window. Widening the width first
        // keeps the product from being formed in 32 bits.
        samples[i].assign(std::size_t(item->camera.windowWidth) * item->camera.windowHeight, DepthSample{});
        // The slot points into the vector, which must not be resized while the slots are in use.
        slots[i] = {samples[i].data(), samples[i].size()};
    }
    MaskGroup group;
    ASSERT_EQ(S_OK, group.setUp(0xFFFFFFFFu, 100.0f, context.cameraSet.get(), images.get(), nullptr, &kFakeCalls));
    // With 0 in its first field the request touches no device, although it lists two entries; the
    // same request with 1 does the work.
    EXPECT_EQ(S_OK, group.run(0, MaskRequest{0, 2, entries, slots}));
    EXPECT_TRUE(log.resets.empty());
    ASSERT_EQ(S_OK, group.run(0, MaskRequest{1, 2, entries, slots}));
    EXPECT_EQ(float(entries[0] + 1), samples[0][0].depth);
    EXPECT_EQ(float(entries[1] + 1), samples[1][0].depth);
    EXPECT_EQ(2, log.resets[0]);
    EXPECT_EQ(2u, group.freeDeviceCount());
    // A slot that does not hold the entry's window is refused.
    slots[1].count -= 1;
    EXPECT_EQ(E_INVALIDARG, group.run(0, MaskRequest{1, 2, entries, slots}));
    EXPECT_EQ(2u, group.freeDeviceCount());
    group.tearDown();
}

TEST(GpuWorkerGroupTest, DevicesAreHandedOutLastInFirstOut)
{
    // An empty derived type is enough here, since only the base's device queue and error are
    // tested.
    struct Group : GpuWorkerGroup {
        using GpuWorkerGroup::GpuWorkerGroup;
    } group;
    // A new group starts out with this error, and adding devices clears it, or the first
    // acquireDevice below would fail.
    EXPECT_EQ(kNoSelectedGpu, group.groupError());
    const std::uint32_t devices[3] = {4, 7, 9};
    ASSERT_EQ(S_OK, group.addDevices(devices, 3));
    EXPECT_EQ(5, group.workerLimit());
    int a = -1, b = -1;
    ASSERT_EQ(S_OK, group.acquireDevice(&a));
    ASSERT_EQ(S_OK, group.acquireDevice(&b));
    // The queue works as a stack: 4, 7, 9 go in, 9 and 7 come out, 9 goes back and is the next one
    // out again.
    EXPECT_EQ(9, a);
    EXPECT_EQ(7, b);
    ASSERT_EQ(S_OK, group.releaseDevice(a, S_OK));
    ASSERT_EQ(S_OK, group.acquireDevice(&a));
    EXPECT_EQ(9, a);
    // A failed item becomes the group error; the device is back all the same
    // and later acquisitions answer the error.
    EXPECT_EQ(E_FAIL, group.releaseDevice(a, E_FAIL));
    // Devices 4 and 9 are free; 7 is still held in b. The refused acquisition below takes nothing,
    // so the count stays at 2.
    EXPECT_EQ(2u, group.freeDeviceCount());
    EXPECT_EQ(E_FAIL, group.acquireDevice(&a));
    EXPECT_EQ(2u, group.freeDeviceCount());
}

TEST(GpuWorkerGroupTest, FilterKeyAndResidentImageCount)
{
    Holder<IGuidValue> key = testing::textKey(u"abc");
    Holder<IGuidValue> filterKey;
    ASSERT_EQ(S_OK, createFilterKey(filterKey.put(), key.get(), 1));
    EXPECT_EQ(u"abcfilter_1", testing::keyText(filterKey.get()));
    // The suffix filter_0 has 8 characters, so 252 would grow to 260, which is refused.
    EXPECT_EQ(E_INVALIDARG, createFilterKey(filterKey.put(), testing::textKey(std::u16string(252, u'x')).get(), 0));
    // Without a work list there is no image to measure, and the answer is the floor.
    EXPECT_EQ(20u, residentImageCount(nullptr, 0.0, 8));
}

// Above its floor of 20 the count is the budget over the largest image,
// truncated: images of 1024 x 512 and 2048 x 1024 pixels, the larger 16 MiB
// at 8 bytes a pixel and 8 MiB at 4.
TEST(GpuWorkerGroupTest, ResidentImageCountIsTheBudgetOverTheLargestImage)
{
    const MvsCamera cameras[] = {testing::makeImageCamera(1024, 512, 0), testing::makeImageCamera(2048, 1024, 1)};
    const std::uint32_t neighbours[] = {1, 0};
    // Offsets into neighbours, with one more than there are cameras: camera 0 owns the range 0 to
    // 1, which holds neighbour 1, and camera 1 the range 1 to 2, which holds neighbour 0.
    const std::uint32_t first[] = {0, 1, 2};
    Holder<IDepthMapWorkList> workList;
    ASSERT_EQ(S_OK, createWholeImageWorkList(makeDepthMapParams(DepthMapParamsInput{}), cameras, 2, neighbours, first,
                                             nullptr, workList.put()));
    struct Case {
        double budgetMiB;
        std::uint32_t bytesPerPixel;
        std::uint32_t count;
    };
    // The larger image decides: 2048 x 1024 x 8 bytes are 16 MiB, so 1000 MiB hold 62.5 of them
    // and 336 MiB exactly 21. The last budget would hold 5e9 images, more than 32 bits can count,
    // and is cut to 0x80000000.
    const Case cases[] = {
        {1000.0, 8, 62},          // 62.5
        {1000.0, 4, 125},         // 8 MiB images
        {336.0, 8, 21},           // just above the floor
        {335.9, 8, 20},           // 20.99: truncated onto the floor
        {100.0, 8, 20},           // below the floor
        {16.0 * 5e9, 8, 0x80000000u}, // capped
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.count, residentImageCount(workList.get(), c.budgetMiB, c.bytesPerPixel))
            << c.budgetMiB << " MiB at " << c.bytesPerPixel;
}

} // namespace
} // namespace vm
