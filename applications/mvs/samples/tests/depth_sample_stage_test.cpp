/*
 * Runs runDepthSampleStage over a small calculation with a disk cache in a temporary folder, and
 * checks which stored depth results it gathers, the key it stores the sample object under and the
 * codes it answers when it can't go on. StageFixture fills a CalculationContext; storeResult then
 * puts depth results into the cache under the context's depth map key, which must happen before
 * the stage runs. The stage leaves its object in the context and in the cache, and samples() and
 * stored() look at these two places. Tests that run the stage twice change the cache, the context
 * or a camera usage in between.
 */
#include "applications/mvs/samples/depth_sample_stage.h"

#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"
#include "applications/mvs/records/testing/model_test_support.h"
#include "applications/mvs/samples/testing/synthetic_results.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

using testing::FakeCameraTable;

// The position (tx, 0.5, 2.0) is the same one storeResult gives its view for entry tx, so a stored
// result and its camera agree.
CameraDescription description(double tx)
{
    CameraDescription d;
    // The fields not set below stay zero.
    std::memset(&d, 0, sizeof d);
    d.undistortedMatrix = {{100, 0, 48, 0, 100, 36, 0, 0, 1}};
    d.rotation = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    d.translation = {tx, 0.5, 2.0};
    d.intrinsics.focal = 100;
    d.width = 128;
    d.height = 128;
    return d;
}

// A calculation over `n` images of one whole-image entry each; image 1 takes
// no part in the depth maps. Depth results are stored for the entries asked.
struct StageFixture {
    // Members are destroyed in reverse order, so the context and the cache let go of their files
    // before the folder is removed.
    testing::TemporaryFolder folder;
    Holder<IFileDiskCache> cache;
    Holder<FakeCameraTable> table{new FakeCameraTable};
    CalculationContext context;
    std::uint32_t n;

    explicit StageFixture(std::uint32_t count = 3) : n(count)
    {
        // ASSERT_ macros return from the function and can't be used in a constructor, so a failed
        // step here is recorded and the set-up runs on.
        EXPECT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, folder.wide().c_str(), cache.put()));
        std::vector<MvsCamera> images(n);
        std::vector<WorkItem> items(n);
        std::vector<ItemNeighbourRange> ranges(n, ItemNeighbourRange{0, 0, 0});
        for (std::uint32_t i = 0; i < n; ++i) {
            table->cameras.push_back(description(double(i)));
            // Image 1 gets 0 in the first field, which keeps it out of the depth maps. The scales
            // are 0.5, 1.5 and 2.5 for images 0, 1 and 2, so each one tells its image.
            table->usages.push_back(CameraUsage{std::uint8_t(i == 1 ? 0 : 1), 1, 0, 1.0f, 0.5f + float(i), 1});
            EXPECT_EQ(S_OK, setupDepthCamera(&images[i], i, table->cameras[i], table->usages[i], 1));
            std::memset(&items[i], 0, sizeof items[i]);
            copyToWorkItem(&items[i], images[i]);
            // Set after the copy, so the item carries its own entry number whatever copyToWorkItem
            // wrote.
            items[i].index = i;
        }
        // The parts only point into the vectors above, which therefore have to live until the work
        // list is created.
        DepthMapWorkListParts parts;
        parts.params = makeDepthMapParams(DepthMapParamsInput{});
        parts.imageCameras = images.data();
        parts.imageCount = n;
        parts.items = items.data();
        parts.itemCount = n;
        parts.itemNeighbours = ranges.data();
        EXPECT_EQ(S_OK, createDepthMapWorkListFromParts(parts, cache.get(), nullptr, context.cameraSet.put()));
        context.cache = cache;
        // The context shares the fixture's table, so a test can still change a usage through
        // `table` after the set-up.
        context.cameraTable = Holder<ICameraImageSource>(table.get());
        context.depthMapKey = testing::textKey(u"DEPTHKEY");
        EXPECT_EQ(S_OK, createDepthResultStoreView(context.depthMaps.put(), cache.get(), context.depthMapKey.get()));
        // The depth map, region and grid keys differ, so a test can tell which of them an entry
        // was stored under.
        context.regionKey = testing::textKey(u"REGIONKEY");
        context.gridKey = testing::textKey(u"GRIDKEY");
        context.parameters = defaultMvsParameters();
    }

    // Writes a 128 x 128 view as a point grid into the cache entry with sub-number `entry`. The
    // view's key and camera index are both the entry number, which lets tests recognise it later.
    // A failed ASSERT leaves only this function, and the calling test goes on.
    void storeResult(std::uint32_t entry, std::uint32_t count = 1000)
    {
        testing::SyntheticView v =
            testing::uniformView(128, 128, {double(entry), 0.5, 2.0}, 3.0f, 4.0f, count, std::int32_t(entry));
        v.cameraIndex = std::int32_t(entry);
        Holder<IPointGrid> grid;
        ASSERT_EQ(S_OK, testing::makePointGrid(v, grid.put()));
        Holder<IStream> stream;
        ASSERT_EQ(S_OK, cache->createEntryStream(kMvsDepthResultCode, context.depthMapKey.get(), entry, stream.put()));
        ASSERT_EQ(S_OK, grid->writePointGrid(stream.get()));
    }

    // Gives a borrowed pointer, or null when the context has no sample object. It must not be used
    // once context.depthSamples is reset or replaced.
    IDepthSampleSource* samples()
    {
        IDepthSampleSource* object = nullptr;
        if (context.depthSamples)
            context.depthSamples->QueryInterface(iidOf<IDepthSampleSource>(), reinterpret_cast<void**>(&object));
        // QueryInterface added a reference for the caller; dropping it leaves the context's own
        // reference to keep the object alive.
        if (object)
            object->Release(); // the context keeps it
        return object;
    }

    bool stored(std::uint32_t code, IGuidValue* key, std::uint32_t sub)
    {
        // Only S_OK counts: S_FALSE is a success code too, but means not stored here.
        return cache->exists(code, key, sub) == S_OK;
    }
};

TEST(DepthSampleStage, GathersUsableStoredResultsLastEntryFirstAndCachesTheObject)
{
    StageFixture f;
    // Entry 1 is stored as well, so its absence below comes from its camera's usage and not from a
    // missing result.
    for (std::uint32_t e : {0u, 1u, 2u})
        f.storeResult(e);
    // The context holds the sink; the raw pointer is only for reading what was recorded.
    testing::RecordingSink* sink = new testing::RecordingSink();
    f.context.progress.retain(sink);
    bool built = false;
    ASSERT_EQ(S_OK, runDepthSampleStage(f.context, 0.25f, &built));
    EXPECT_TRUE(built);
    EXPECT_EQ(std::vector<int>({int(kDepthSampleStageCode), 0x1000}), sink->stages);
    IDepthSampleSource* object = f.samples();
    ASSERT_NE(nullptr, object);
    // Entry 1's image takes no part; the others come last first, with the
    // scale of their camera's usage.
    ASSERT_EQ(2u, object->getCameraCount());
    EXPECT_EQ(2u, object->getCamera(0)->key);
    EXPECT_EQ(0u, object->getCamera(1)->key);
    Holder<IDepthResult> result;
    // The argument is a key and not a position, since the object has just two cameras. Key 2
    // belongs to image 2, whose scale is 0.5 + 2 = 2.5.
    ASSERT_EQ(S_OK, object->getDataObject(2, result.put()));
    EXPECT_EQ(2.5f, result->getScale());
    // Without a region box the object goes under the region key, and both bounds pointers below
    // stay null.
    EXPECT_TRUE(f.stored(kMvsDepthSamplesCode, f.context.regionKey.get(), kMvsWholeCalculationItem));
    EXPECT_GE(f.context.statistics.durations[kDepthSampleStageSeconds], 0.0);
    EXPECT_EQ(nullptr, f.context.regionBoundsIn);
    EXPECT_EQ(nullptr, f.context.visibilityBoundsIn);

    // The next calculation with equal keys loads the stored object: a mark
    // put into its header comes back.
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, f.cache->openEntryStream(kMvsDepthSamplesCode, f.context.regionKey.get(),
                                             kMvsWholeCalculationItem, stream.put()));
    // 12345.5 has an exact binary form, so it can be compared with EXPECT_EQ after the round trip.
    const double mark = 12345.5;
    // Byte 16 of the stored object is where the first origin coordinate lies, the value
    // getOrigin()[0] gives back.
    ASSERT_EQ(S_OK, stream->Seek(16, STREAM_SEEK_SET, nullptr));
    ASSERT_EQ(S_OK, stream->Write(&mark, 8, nullptr));
    stream = nullptr;
    // With the context's object gone, the one seen after the run can only come from that run.
    f.context.depthSamples = nullptr;
    ASSERT_EQ(S_OK, runDepthSampleStage(f.context, 0.25f, &built));
    EXPECT_FALSE(built);
    ASSERT_NE(nullptr, f.samples());
    EXPECT_EQ(mark, f.samples()->getOrigin()[0]);
}

TEST(DepthSampleStage, DamagedResultIsDeletedWithItsMapSoTheNextRunComputesIt)
{
    StageFixture f;
    // Entry 0 stays whole, to show that only the damaged entry is deleted.
    f.storeResult(0);
    f.storeResult(2);
    // Entry 2's result is cut short, and its map is stored.
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, f.cache->createEntryStream(kMvsDepthResultCode, f.context.depthMapKey.get(), 2, stream.put()));
    ASSERT_EQ(S_OK, stream->Write("TBTH", 4, nullptr));
    stream = nullptr;
    Holder<IRasterGrid> map;
    ASSERT_EQ(S_OK, createRasterGrid(map.put(), 128, 128, 64.0f, 64.0f, RangeDescriptor{}));
    ASSERT_EQ(S_OK, f.context.depthMaps->saveResult(2, map.get()));
    // Checked beforehand, so that the false answer after the run proves a deletion.
    ASSERT_TRUE(f.context.depthMaps->hasResult(2));

    // The exact error code is left open; what counts is that the run fails and removes both the
    // result and the map of entry 2.
    EXPECT_TRUE(FAILED(runDepthSampleStage(f.context, 1.0f)));
    EXPECT_FALSE(f.stored(kMvsDepthResultCode, f.context.depthMapKey.get(), 2));
    EXPECT_FALSE(f.context.depthMaps->hasResult(2));
    EXPECT_TRUE(f.stored(kMvsDepthResultCode, f.context.depthMapKey.get(), 0));
    // Without entry 2 the stage goes through on what is left.
    EXPECT_EQ(S_OK, runDepthSampleStage(f.context, 1.0f));
    EXPECT_EQ(1u, f.samples()->getCameraCount());
}

TEST(DepthSampleStage, NothingStoredMeansNoDepthData)
{
    StageFixture f;
    f.storeResult(1); // its image takes no part
    EXPECT_EQ(kNoDepthDataResult, runDepthSampleStage(f.context, 1.0f));
    EXPECT_EQ(nullptr, f.samples());
    // A context that was never filled gets another code than one that merely lacks depth data.
    CalculationContext empty;
    EXPECT_EQ(E_UNEXPECTED, runDepthSampleStage(empty, 1.0f));
}

// The fixture's camera table that also maps cameras to inputs, as a table
// over laser scans does.
class ScanCameraTable final : public ComObject<ScanCameraTable, ICameraImageSource, ICameraInputMap> {
public:
    explicit ScanCameraTable(FakeCameraTable* table) : table_(table) {}

    std::uint32_t GetCount() override { return table_->GetCount(); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3* point, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        return table_->GetCameraDescription(index, point, downscale, out);
    }
    HRESULT GetCameraUsage(std::int32_t index, CameraUsage* out) override { return table_->GetCameraUsage(index, out); }
    CameraModelCode GetPixelModelCode() override { return table_->GetPixelModelCode(); }
    // The list is refused with the out pointer cleared. The runs below that expect S_OK show that
    // the stage gets by without it.
    HRESULT GetInputList(ISfmPipeline** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_FAIL;
    }
    // Camera i maps to input i.
    HRESULT GetInputIndex(std::int32_t cameraIndex, std::uint32_t* out) override
    {
        *out = static_cast<std::uint32_t>(cameraIndex);
        return S_OK;
    }

private:
    Holder<FakeCameraTable> table_;
};

// Laser-scan inputs are not gathered into the samples yet: a calculation
// with a camera meshed from its scan is refused, whether or not that
// camera has a stored depth result, and nothing is stored.
TEST(DepthSampleStage, CameraMeshedFromItsScanIsRefused)
{
    // Camera 0 takes part and has a stored result, camera 1 has neither; both must lead to the
    // refusal.
    for (std::uint32_t scanCamera : {0u, 1u}) {
        StageFixture f;
        f.storeResult(0);
        f.storeResult(2);
        f.context.cameraTable = Holder<ICameraImageSource>(new ScanCameraTable(f.table.get()));
        // The wrapper forwards GetCameraUsage to this same table, so the change reaches the stage.
        f.table->usages[scanCamera].scanMeshing = 1;
        EXPECT_EQ(E_NOTIMPL, runDepthSampleStage(f.context, 1.0f)) << scanCamera;
        EXPECT_EQ(nullptr, f.samples());
        EXPECT_FALSE(f.stored(kMvsDepthSamplesCode, f.context.regionKey.get(), kMvsWholeCalculationItem));
        // Without scan meshing the same table goes through.
        f.table->usages[scanCamera].scanMeshing = 0;
        // The second run in the same context shows that the flag alone caused the refusal and that
        // the refused run left nothing in the way.
        EXPECT_EQ(S_OK, runDepthSampleStage(f.context, 1.0f)) << scanCamera;
        ASSERT_NE(nullptr, f.samples());
        EXPECT_EQ(2u, f.samples()->getCameraCount());
    }
}

TEST(DepthSampleStage, RegionBoxGivesRegionAndVisibilityBoundsUnderTheGridKey)
{
    // A range of 2 asks for visibility bounds twice the region's size, and 0 asks for none.
    for (float range : {2.0f, 0.0f}) {
        StageFixture f;
        f.storeResult(0);
        f.storeResult(2);
        f.context.hasRegionBox = 1;
        // The last three numbers are half sizes: the box reaches 1, 2 and 0.5 to each side of its
        // centre, along axes that are not rotated.
        f.context.regionBox = MvsRegionBox{{1.0, 0.5, 5.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1.0f, 2.0f, 0.5f}};
        f.context.parameters.visibilityRegionRange = range;
        ASSERT_EQ(S_OK, runDepthSampleStage(f.context, 1.0f));
        EXPECT_TRUE(f.stored(kMvsDepthSamplesCode, f.context.gridKey.get(), kMvsWholeCalculationItem));
        EXPECT_FALSE(f.stored(kMvsDepthSamplesCode, f.context.regionKey.get(), kMvsWholeCalculationItem));
        // The pointer has to lead to the context's own array, not just to equal values.
        ASSERT_EQ(f.context.regionBounds, f.context.regionBoundsIn);
        const double* origin = f.samples()->getOrigin();
        // Bounds are relative to the object's origin, with the minimum at 0 to 2 and the maximum
        // at 4 to 6. For an origin of (1, 0.5, 2), x starts at 1 - 1 - 1 = -1 and y ends at 0.5 -
        // 0.5 + 2 = 2.
        EXPECT_FLOAT_EQ(float(1.0 - origin[0]) - 1.0f, f.context.regionBounds[0]);
        EXPECT_FLOAT_EQ(float(0.5 - origin[1]) + 2.0f, f.context.regionBounds[5]);
        if (range > 0.0f) {
            ASSERT_EQ(f.context.visibilityBounds, f.context.visibilityBoundsIn);
            // Twice the size about the same centre.
            for (int i = 0; i < 3; ++i) {
                const float lo = f.context.regionBounds[i], hi = f.context.regionBounds[4 + i];
                EXPECT_FLOAT_EQ(2.0f * (hi - lo), f.context.visibilityBounds[4 + i] - f.context.visibilityBounds[i]);
                // Equal sums mean equal centres. A region from -1 to 1 gives -2 to 2: the size
                // goes from 2 to 4 and the sum stays 0.
                EXPECT_FLOAT_EQ(lo + hi, f.context.visibilityBounds[4 + i] + f.context.visibilityBounds[i]);
            }
        } else {
            // Here the pointer tells that there are no visibility bounds; the array itself still
            // holds the region's values.
            EXPECT_EQ(nullptr, f.context.visibilityBoundsIn);
            EXPECT_EQ(f.context.regionBounds[0], f.context.visibilityBounds[0]);
        }
    }
}

TEST(DepthSampleStage, StoredObjectOverOtherResultsIsBuiltAgain)
{
    StageFixture f;
    f.storeResult(0);
    ASSERT_EQ(S_OK, runDepthSampleStage(f.context, 1.0f));
    EXPECT_EQ(1u, f.samples()->getCameraCount());
    // A result that was missing before: the stored object no longer fits.
    f.storeResult(2);
    // The context still holds the first object and the cache has it under the same key, yet
    // neither may be reused, because entry 2 is not in it.
    ASSERT_EQ(S_OK, runDepthSampleStage(f.context, 1.0f));
    EXPECT_EQ(2u, f.samples()->getCameraCount());
    // And the rebuilt object is the one stored now.
    f.context.depthSamples = nullptr;
    ASSERT_EQ(S_OK, runDepthSampleStage(f.context, 1.0f));
    EXPECT_EQ(2u, f.samples()->getCameraCount());
}

} // namespace
} // namespace vm
