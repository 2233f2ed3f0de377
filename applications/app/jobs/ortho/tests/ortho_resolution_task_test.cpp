// The estimate task of the ortho tool: the pixel size, width and height it
// writes for cameras over the box, the depth maps' downscale of a model
// that is not completely textured, and nothing written when there is
// nothing to measure, nor for an estimate that makes no raster.
#include "applications/app/jobs/ortho/ortho_resolution_task.h"

#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/memory.h"
#include "applications/core/geometry/box_tables.h"
#include "applications/document/ortho/ortho_parameters.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace vm {
namespace {

// Cameras looking straight down from the given heights over the origin,
// focal 1000 on 1000 x 1000 images.
class DownwardCameras final : public ComObject<DownwardCameras, ICameraImageSource> {
public:
    // The count follows the public heights vector, so a test sets its cameras by assigning heights
    // before the task runs.
    std::uint32_t GetCount() override { return std::uint32_t(heights.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3*, std::uint32_t, CameraDescription* out) override
    {
        // The sign is tested before the cast, because a negative index cast to size_t would turn
        // into a huge value rather than a negative one.
        if (index < 0 || std::size_t(index) >= heights.size() || !out)
            return E_INVALIDARG;
        *out = CameraDescription{};
        out->undistortedMatrix = Matrix3{{focal, 0, 500, 0, focal, 500, 0, 0, 1}};
        // This half turn about x points the viewing axis down -z. With the translation (0, 0, h),
        // a point at height z gets depth h - z, so a camera at 9 sees the plane z = -1 at depth
        // 10.
        out->rotation = Matrix3{{1, 0, 0, 0, -1, 0, 0, 0, -1}};
        out->translation = {0, 0, heights[std::size_t(index)]};
        out->width = out->height = 1000;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t, CameraUsage*) override { return E_NOTIMPL; }
    CameraModelCode GetPixelModelCode() override { return CameraModelCode{}; }
    std::vector<double> heights;
    double focal = 1000;
};

// Counts only the setting changes that carry a null key, which announce the store as a whole. A
// change that names one key leaves the counter alone.
class SettingsRecorder final : public ComObject<SettingsRecorder, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventSettingChanged && data && !static_cast<SettingChange*>(data)->key)
            ++storeChanges;
        return S_OK;
    }
    int storeChanges = 0;
};

// A container of two parts, textured or not, whose depth maps were
// computed at `downscale`.
Holder<IReconstruction> model(bool textured, std::uint32_t downscale)
{
    // The container is built and serialized first, and the downscale is then patched into its
    // bytes, so the value reaches the model through the loader like any stored one.
    testing::TestContainer content = testing::testContent(GUID{}, 0, 0, false, textured ? 1 : 0);
    testing::Bytes bytes = testing::containerBytes(content);
    // The header follows the tag, the version and a reserved byte.
    static_assert(kReconstructionBlockVersion == 14);
    const std::size_t at = 9 + offsetof(ReconstructionHeader, downscaleFactor);
    // Copied bytewise because the header starts at an odd offset (9), where a direct 32-bit store
    // could be misaligned.
    std::memcpy(bytes.data() + at, &downscale, 4);
    Holder<IStream> stream = testing::streamOver(bytes);
    Holder<IReconstruction> r;
    // A fatal assertion cannot be used in a function that returns a value, so a failed load only
    // records the failure and the callers test the holder themselves.
    EXPECT_EQ(S_OK, loadReconstruction(stream.get(), nullptr, r.put()));
    return r;
}

TEST(ResolutionEstimateTask, WritesThePixelSizeAndRaster)
{
    Holder<IApplicationContext> holder;
    ApplicationContext::Options options;
    ASSERT_EQ(S_OK, createApplicationContext(holder.put(), options));
    auto* context = static_cast<ApplicationContext*>(holder.get());
    Holder<SettingsRecorder> recorder = Holder<SettingsRecorder>::adopt(new SettingsRecorder());
    recorder->AddRef();
    ASSERT_EQ(S_OK, context->addAppEventListener(recorder.get()));
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, createEmptyComponent(component.put()));

    // A box of 10 x 10 x 2 around the origin seen from above.
    Matrix4f box = Matrix4f::identity();
    // The diagonal holds half extents: 5, 5 and 1 span 10, 10 and 2.
    box(0, 0) = 5;
    box(1, 1) = 5;
    box(2, 2) = 1;
    BoxTables tables;
    initBoxTables(tables);
    OrthoViewFrame frame{};
    bool found = false;
    // Tries the box sides until one gives a frame with w up and u along +x. The loop condition
    // stops before another call can overwrite the frame that was found. The 0.99 limits leave room
    // for float rounding.
    for (std::uint32_t d = 0; d < 24 && !found; ++d)
        found = SUCCEEDED(orthoViewFrameFromBox(tables, box, d, frame)) && frame.w[2] > 0.99f && frame.u[0] > 0.99f;
    ASSERT_TRUE(found);

    // The expected pixel is 0.7 times the footprint at the nearer depth: 10 / 1000 = 0.01 gives
    // 0.007. A model that is not textured multiplies this by its downscale, so 2 gives 0.014,
    // while a textured one ignores the downscale. Two cameras at equal height are expected to give
    // S_FALSE.
    struct Case {
        std::vector<double> heights;
        bool textured;
        std::uint32_t downscale;
        HRESULT expected;
        // Not read for the S_FALSE case, whose 0 is only a filler.
        float pixel;
    };
    // The lower face lies 1 below the origin: depths 10 and 30.
    const Case cases[] = {
        {{9, 29}, true, 2, S_OK, 0.7f * 0.01f},
        {{9, 29}, false, 2, S_OK, 2 * 0.7f * 0.01f},
        {{9, 29}, false, 1, S_OK, 0.7f * 0.01f},
        {{9, 9}, true, 1, S_FALSE, 0},
    };
    for (const Case& c : cases) {
        Holder<DownwardCameras> cameras = Holder<DownwardCameras>::adopt(new DownwardCameras());
        cameras->AddRef();
        cameras->heights = c.heights;
        // Each case gets a new store, so the Contains check cannot find a value left by the case
        // before.
        Holder<IPropertySet> store;
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        Holder<IReconstruction> r = model(c.textured, c.downscale);
        ASSERT_TRUE(r);
        // Confirms that the built container really has the texture state which the expected pixel
        // depends on.
        ASSERT_EQ(c.textured, r->allModelsTextured());
        Holder<ITask> task;
        ASSERT_EQ(S_OK, createResolutionEstimateTask(task.put(), context, store.get(), cameras.get(), component.get(),
                                                     r.get(), box, frame));
        // The recorder is shared by all cases and its counter keeps growing, so each case compares
        // against the count just before its own run.
        const int before = recorder->storeChanges;
        EXPECT_EQ(c.expected, task->Invoke(0, nullptr));
        if (c.expected == S_OK) {
            EXPECT_FLOAT_EQ(c.pixel, store->GetFloat(kOrthoPixelSizeKey, 0));
            // The conversion drops the fraction: 10 / 0.007 gives 1428 pixels and 10 / 0.014 gives
            // 714.
            EXPECT_EQ(std::uint32_t(10.0f / c.pixel), store->GetUInt32(kOrthoWidthKey, 0));
            EXPECT_EQ(std::uint32_t(10.0f / c.pixel), store->GetUInt32(kOrthoHeightKey, 0));
            // Three values are written, yet exactly one announcement for the whole store is
            // expected.
            EXPECT_EQ(before + 1, recorder->storeChanges);
        } else {
            EXPECT_FALSE(store->Contains(kOrthoPixelSizeKey));
            EXPECT_EQ(before, recorder->storeChanges);
        }
    }
    Holder<ITask> task;
    EXPECT_EQ(E_INVALIDARG, createResolutionEstimateTask(task.put(), context, nullptr, nullptr, component.get(),
                                                         nullptr, box, frame));
    // The recorder's holder is declared after the context's and is therefore destroyed first, so
    // the listener is taken off before that.
    EXPECT_EQ(S_OK, context->removeAppEventListener(recorder.get()));
    EXPECT_EQ(S_OK, context->shutdownApplicationContext());
}

// Cameras of a tiny focal length over a model whose depth maps were made
// at a huge downscale: the pixel size overflows to infinity, which makes no
// raster, so nothing is written.
TEST(ResolutionEstimateTask, AnEstimateThatIsNotFiniteWritesNothing)
{
    Holder<IApplicationContext> holder;
    ApplicationContext::Options options;
    ASSERT_EQ(S_OK, createApplicationContext(holder.put(), options));
    auto* context = static_cast<ApplicationContext*>(holder.get());
    Holder<SettingsRecorder> recorder = Holder<SettingsRecorder>::adopt(new SettingsRecorder());
    recorder->AddRef();
    ASSERT_EQ(S_OK, context->addAppEventListener(recorder.get()));

    Matrix4f box = Matrix4f::identity();
    box(0, 0) = 5;
    box(1, 1) = 5;
    box(2, 2) = 1;
    BoxTables tables;
    initBoxTables(tables);
    OrthoViewFrame frame{};
    bool found = false;
    for (std::uint32_t d = 0; d < 24 && !found; ++d)
        found = SUCCEEDED(orthoViewFrameFromBox(tables, box, d, frame)) && frame.w[2] > 0.99f && frame.u[0] > 0.99f;
    ASSERT_TRUE(found);

    Holder<IComponent> component;
    ASSERT_EQ(S_OK, createEmptyComponent(component.put()));
    Holder<DownwardCameras> cameras = Holder<DownwardCameras>::adopt(new DownwardCameras());
    cameras->AddRef();
    cameras->heights = {9, 29};
    // The footprint becomes 10 / 1e-30 = 1e31. Times 0.7 and the downscale of 1e8 that is 7e38,
    // above the largest float of about 3.4e38. Without the downscale, 7e30 would still fit, so the
    // model must be the untextured one.
    cameras->focal = 1e-30;
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    Holder<IReconstruction> r = model(false, 100000000);
    ASSERT_TRUE(r);
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createResolutionEstimateTask(task.put(), context, store.get(), cameras.get(), component.get(),
                                                 r.get(), box, frame));
    const int before = recorder->storeChanges;
    // S_FALSE is a success code, so a caller that tests only for failure cannot tell this run from
    // one that wrote values.
    EXPECT_EQ(S_FALSE, task->Invoke(0, nullptr));
    EXPECT_FALSE(store->Contains(kOrthoPixelSizeKey));
    EXPECT_FALSE(store->Contains(kOrthoWidthKey));
    EXPECT_FALSE(store->Contains(kOrthoHeightKey));
    EXPECT_EQ(before, recorder->storeChanges);
    EXPECT_EQ(S_OK, context->removeAppEventListener(recorder.get()));
    EXPECT_EQ(S_OK, context->shutdownApplicationContext());
}

} // namespace
} // namespace vm

namespace vm {
namespace {

TEST(CameraRecords, AResizeTooLargeKeepsTheRecordsAndAFailedOneLeavesNone)
{
    CountedBuffer<EstimateCameraRecord> records;
    ASSERT_EQ(S_OK, resizeCameraRecords(records, 3));
    ASSERT_EQ(3u, records.size());
    // A marker in the last record, to show later that a refused resize left the contents alone as
    // well as the size.
    records.data()[2].width = 640.0f;
    const EstimateCameraRecord* before = records.data();

    // One above the limit is refused before the storage is touched: size, address and contents all
    // stay.
    EXPECT_EQ(E_INVALIDARG, resizeCameraRecords(records, kMaxCameraRecords + 1));
    EXPECT_EQ(3u, records.size());
    EXPECT_EQ(before, records.data());
    EXPECT_EQ(640.0f, records.data()[2].width);

    {
        // The failure is confined to this block, so the resizes after it can allocate again.
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, resizeCameraRecords(records, 5));
    }
    // Unlike the refused size, a failed allocation loses the old records, so pointers taken
    // earlier, such as before, must not be used from here on.
    EXPECT_EQ(0u, records.size());
    EXPECT_EQ(nullptr, records.data());

    // The emptied buffer can be filled again, and zero is a valid size that empties it without an
    // error.
    ASSERT_EQ(S_OK, resizeCameraRecords(records, 2));
    EXPECT_EQ(S_OK, resizeCameraRecords(records, 0));
    EXPECT_EQ(0u, records.size());
}

} // namespace
} // namespace vm
