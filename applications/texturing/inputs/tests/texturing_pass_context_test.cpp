/*
 * Covers the choice of a projection instance from a camera model code, and the clean-up of the
 * records a texturing pass works with. The projection tests compare hand-computed image positions.
 * The clean-up tests fill records with objects that append a letter to a shared string when
 * destroyed, so one string comparison proves both that each reference was dropped and in which
 * order.
 */
#include "applications/texturing/inputs/camera_model_instances.h"
#include "applications/texturing/inputs/texturing_pass_context.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vm {
namespace {

// Instance 0 stands for a code without an instance. Several codes share one (0x200 and 0x400 both
// give 2), and the last case shows that the bit at 0x1000000 does not change the choice.
TEST(CameraModelInstancesTest, EighteenCodesMapOntoFourteenInstances)
{
    const struct {
        CameraModelCode code;
        int instance;
    } cases[] = {
        {0x100, 1},  {0x200, 2},  {0x400, 2}, {0x001, 3}, {0x301, 3},  {0x201, 4},  {0x401, 4},     {0x101, 5},
        {0x102, 6},  {0x402, 7},  {0x104, 8}, {0x404, 9}, {0x103, 10}, {0x403, 11}, {0x105, 12},    {0x405, 13},
        {0x000, 14}, {0x300, 14}, {0x202, 0}, {0x106, 0}, {0x500, 0},  {0x302, 0},  {0x1000100, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.instance, cameraModelInstance(c.code)) << std::hex << c.code;
}

// The point has x / z = 0.25 and y / z = 0.125, so a focal length of 100 gives (25, 12.5); adding
// the centre (7, -3) gives (32, 9.5).
TEST(CameraModelInstancesTest, InstancesProjectThroughTheirOwnLensModel)
{
    CameraIntrinsics k{};
    k.focal = 100;
    k.cx = 7;
    k.cy = -3;
    k.aspect = 1;
    const double point[3] = {0.5, 0.25, 2.0};
    // The code is known only at run time while Instance is a type, so the callable is a template
    // that is called with the type chosen for the code.
    auto projectWith = [&](CameraModelCode code, double out[2]) {
        return withCameraModelInstance(code, [&]<class Instance>() -> HRESULT {
            Instance::project(k, point, out);
            return S_OK;
        });
    };
    double withCentre[2] = {}, focalOnly[2] = {}, fromForm3[2] = {};
    ASSERT_EQ(S_OK, projectWith(0x100, withCentre));
    ASSERT_EQ(S_OK, projectWith(0x000, focalOnly));
    ASSERT_EQ(S_OK, projectWith(0x300, fromForm3));
    // Instance 14 adds no principal point; form 3 uses it too.
    EXPECT_DOUBLE_EQ(25.0, focalOnly[0]);
    EXPECT_DOUBLE_EQ(12.5, focalOnly[1]);
    EXPECT_DOUBLE_EQ(32.0, withCentre[0]);
    EXPECT_DOUBLE_EQ(9.5, withCentre[1]);
    // Exact equality is right here, since both codes run the same instance on the same input.
    EXPECT_EQ(focalOnly[0], fromForm3[0]);
    double unused[2];
    // No instance fits this code, so the callable does not run and `unused` is not written.
    EXPECT_EQ(E_INVALIDARG, projectWith(0x106, unused));
    // A homogeneous depth of exactly 0 is not divided by.
    const double onPlane[3] = {0.5, 0.25, 0.0};
    double finite[2];
    withCameraModelInstance(0x000, [&]<class Instance>() -> HRESULT {
        Instance::project(k, onPlane, finite);
        return S_OK;
    });
    EXPECT_TRUE(std::isfinite(finite[0]) && std::isfinite(finite[1]));
}

// Writes its name into a shared log when its last reference goes.
class LoggedObject final : public ComObject<LoggedObject, IUnknown> {
public:
    // The log is borrowed and is written from the destructor, so it must outlive the object; the
    // tests declare the string before the records that hold the objects.
    HRESULT init(std::string* log, char name)
    {
        log_ = log;
        name_ = name;
        return S_OK;
    }
    ~LoggedObject() { *log_ += name_; }

private:
    std::string* log_ = nullptr;
    char name_ = 0;
};

TEST(TexturingPassContextTest, ReleasesTheElevenReferencesInOrderAndKeepsTheCameras)
{
    std::string log;
    TexturingPassContext context{};
    auto make = [&](char name) {
        Holder<IUnknown> object;
        EXPECT_EQ(S_OK, (createObject<IUnknown, LoggedObject>(object.put(), &log, name)));
        return object;
    };
    // Filled in the order a, i, j, l, o, which differs from the expected release order, so the log
    // cannot match by following the order of assignment.
    context.atlas = make('a');
    context.partInput = make('i');
    context.blockJob = make('j');
    context.partLoader = make('l');
    context.observations = make('o');
    // The cameras and the downscale are plain settings, not references, and must survive the
    // release.
    ASSERT_EQ(S_OK, resizeTexturingCameraArray(context.cameras, 3));
    context.cameras[1].weight = 0.5f;
    context.depthDownscale = 4;
    releasePassContextReferences(context);
    // Observations, atlas, part input, block job, part loader; the empty
    // slots skipped.
    EXPECT_EQ("oaijl", log);
    EXPECT_FALSE(context.atlas || context.partLoader || context.model || context.depthCache || context.observations);
    EXPECT_EQ(3u, context.cameras.size());
    EXPECT_EQ(0.5f, context.cameras[1].weight);
    EXPECT_EQ(4, context.depthDownscale);
}

TEST(TexturingPassContextTest, AnOversizedCameraArrayIsRefusedAndTheOldRecordsStay)
{
    TexturingCameraArray cameras;
    ASSERT_EQ(S_OK, resizeTexturingCameraArray(cameras, 2));
    cameras[0].width = 640;
    // The smallest count whose size in bytes exceeds INT64_MAX: the division rounds down and the 1
    // takes it past the limit.
    const std::uint64_t tooMany = std::uint64_t(INT64_MAX) / sizeof(TexturingCamera) + 1;
    EXPECT_EQ(E_INVALIDARG, resizeTexturingCameraArray(cameras, tooMany));
    ASSERT_EQ(2u, cameras.size());
    EXPECT_EQ(640u, cameras[0].width);
    // Zero is a valid size and empties the array, unlike the refused count above.
    ASSERT_EQ(S_OK, resizeTexturingCameraArray(cameras, 0));
    EXPECT_EQ(0u, cameras.size());
}

TEST(TexturingPassContextTest, PostTexturingStateReleasesItsPartsLastToFirstThenItsReferences)
{
    std::string log;
    // Returns a raw pointer that carries one reference; the array slot or attach() that receives
    // it becomes its owner.
    auto make = [&](char name) {
        IUnknown* object = nullptr;
        EXPECT_EQ(S_OK, (createObject<IUnknown, LoggedObject>(&object, &log, name)));
        return object;
    };
    PostTexturingState state{};
    state.partReferenceCount = 3;
    state.partReferences = static_cast<IUnknown**>(allocateBlock(3 * sizeof(IUnknown*)));
    ASSERT_NE(nullptr, state.partReferences);
    state.partReferences[0] = make('0');
    // An empty slot between two used ones must be passed over without ending the loop.
    state.partReferences[1] = nullptr;
    state.partReferences[2] = make('2');
    state.modelObject.attach(make('o'));
    state.atlas.attach(make('a'));
    state.second.attach(make('s'));
    destroyPostTexturingState(state);
    // Parts from the last slot down (2, then 0), then second, atlas and modelObject, the reverse
    // of the order in which they were attached.
    EXPECT_EQ("20sao", log);
    EXPECT_EQ(nullptr, state.partReferences);
    EXPECT_EQ(0u, state.partReferenceCount);
    EXPECT_FALSE(state.modelObject || state.atlas || state.second);
    destroyPostTexturingState(state); // an empty record: nothing to release
    EXPECT_EQ("20sao", log);
}

} // namespace
} // namespace vm
