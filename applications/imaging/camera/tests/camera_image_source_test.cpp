/*
 * Checks what a camera image source reports for the cameras of a component: size and intrinsics in
 * pixels, pose under another placement, permitted uses, and the input behind each camera. Tests
 * fill the fake front end and component first and then call create(), because usage is settled
 * once per source and a camera with an unknown input makes creation fail. Expected values come
 * from worked tables, or from moving points along two routes that must meet.
 */
#include "applications/imaging/camera/camera_image_source.h"

#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "applications/imaging/camera/undistorted_image_output.h"
#include "applications/imaging/input/image_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>

namespace vm {
namespace {

using testing::FakeComponentCameras;
using testing::FakeImageInput;
using testing::FakeSfmPipeline;

Matrix3 rotationOf(double a, double b, double c)
{
    Matrix3 r;
    eulerToRotation(r, a, b, c);
    return r;
}

// Computes s R x + t. With identity R, x = (1, 2, 3), s = 0.25 and t = (10, 20, -5) the result is
// (10.25, 20.5, -4.25).
Vector3 apply(const Matrix3& r, const Vector3& x, const Vector3& t, double s = 1.0)
{
    Vector3 y;
    multiplyMatrix3Vector(r, x, y);
    return {s * y.x + t.x, s * y.y + t.y, s * y.z + t.z};
}

class CameraImageSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<ISfmPipeline, FakeSfmPipeline>(frontEndHolder.put())));
        ASSERT_EQ(S_OK, (createObject<IComponentCameras, FakeComponentCameras>(componentHolder.put())));
        frontEnd = static_cast<FakeSfmPipeline*>(frontEndHolder.get());
        component = static_cast<FakeComponentCameras*>(componentHolder.get());
        component->modelCode = 0x102;
    }

    // The downcast holds because addInput makes nothing but FakeImageInput objects.
    FakeImageInput& input(std::size_t i) { return *static_cast<FakeImageInput*>(frontEnd->inputs[i].get()); }

    // The returned reference points into the records vector, so the next addCamera may leave it
    // dangling; use it at once or copy the record.
    CameraRecord& addCamera(std::uint32_t inputIndex, const CameraIntrinsics& k)
    {
        CameraRecord record{};
        // A general pose: with an identity rotation, a transposed matrix could pass unnoticed.
        record.rotation = rotationOf(0.3, -0.2, 0.7);
        record.translation = {0.5, -1.25, 3.0};
        record.intrinsics = k;
        record.inputIndex = inputIndex;
        component->records.push_back(record);
        return component->records.back();
    }

    Holder<ICameraImageSource> create(const SimilarityTransform* transform = nullptr)
    {
        Holder<ICameraImageSource> source;
        EXPECT_EQ(S_OK, createCameraImageSource(source.put(), transform, frontEnd, component));
        return source;
    }

    Holder<ISfmPipeline> frontEndHolder;
    Holder<IComponentCameras> componentHolder;
    FakeSfmPipeline* frontEnd = nullptr;
    FakeComponentCameras* component = nullptr;
};

// Focal length and centre offset are multiples of the image width in the cases below, the offset
// counted from the middle. At 4000 x 3000 the focal length is 0.8 * 4000 = 3200 and the centre is
// (0.01 * 4000 + 2000, -0.02 * 4000 + 1500) = (2040, 1420).
constexpr CameraIntrinsics kLens{0.8, 0.01, -0.02, 1.0, 0.0, -0.05, 0.01, 0.0, 0.0, 0.0, 0.0};

TEST_F(CameraImageSourceTest, DescriptionsAreInPixelsOfTheDividedSize)
{
    ASSERT_EQ(S_OK, frontEnd->addInput(u"a.jpg", 4000, 3000));
    // The odd width shows the rounding: 4001 / 2 gives 2000 and 4001 / 3 gives 1333. Intrinsics
    // scale from the rounded width, so the focal length is 0.8 * 1333 = 1066.4.
    ASSERT_EQ(S_OK, frontEnd->addInput(u"b.jpg", 4001, 3000));
    addCamera(0, kLens);
    addCamera(1, kLens);
    auto source = create();
    ASSERT_EQ(2u, source->GetCount());

    struct Case {
        std::int32_t camera;
        std::uint32_t downscale, width, height;
        double focal, cx, cy;
    };
    const Case cases[] = {
        {0, 1, 4000, 3000, 3200, 2040, 1420},
        {-5, 1, 4000, 3000, 3200, 2040, 1420}, // a negative index is camera 0
        {1, 2, 2000, 1500, 1600, 0.01 * 2000 + 1000, -0.02 * 2000 + 750},
        {1, 3, 1333, 1000, 0.8 * 1333, 0.01 * 1333 + 666.5, -0.02 * 1333 + 500},
    };
    for (const Case& c : cases) {
        // Tells the cases apart in a failure message: camera 1 at downscale 3 prints 13.
        SCOPED_TRACE(c.camera * 10 + int(c.downscale));
        CameraDescription d;
        ASSERT_EQ(S_OK, source->GetCameraDescription(c.camera, nullptr, c.downscale, &d));
        EXPECT_EQ(c.width, d.width);
        EXPECT_EQ(c.height, d.height);
        EXPECT_DOUBLE_EQ(c.focal, d.intrinsics.focal);
        EXPECT_DOUBLE_EQ(c.cx, d.intrinsics.cx);
        EXPECT_DOUBLE_EQ(c.cy, d.intrinsics.cy);
        EXPECT_EQ(kLens.aspect, d.intrinsics.aspect);
        EXPECT_EQ(kLens.k1, d.intrinsics.k1);
        EXPECT_EQ(kLens.k2, d.intrinsics.k2);
        // The undistorted matrix depends on the undivided size as well as the divided one, so
        // camera 1 needs 4001 here.
        const std::uint32_t full = c.camera == 1 ? 4001 : 4000;
        double k[9];
        ASSERT_EQ(S_OK, computeUndistortedCameraMatrix(0x102, kLens, full, 3000, c.width, c.height, k));
        EXPECT_EQ(0, std::memcmp(k, d.undistortedMatrix.m, sizeof k));
    }
}

TEST_F(CameraImageSourceTest, PoseIsReExpressedForTheTargetPlacementAndOrigin)
{
    ASSERT_EQ(S_OK, frontEnd->addInput(u"a.jpg", 640, 480));
    const CameraRecord record = addCamera(0, kLens);
    // Not the identity, so the first check also shows that this similarity stays out of the pose
    // when no transform is given.
    component->similarity = {rotationOf(0.1, 0.4, -0.3), {2, -1, 0.5}, 1.7};

    // No transform: the record's pose, bit for bit.
    CameraDescription d;
    ASSERT_EQ(S_OK, create()->GetCameraDescription(0, nullptr, 1, &d));
    EXPECT_EQ(0, std::memcmp(&record.rotation, &d.rotation, sizeof d.rotation));
    EXPECT_EQ(0, std::memcmp(&record.translation, &d.translation, sizeof d.translation));

    // With a placement T, a point X of the component sits at T(C^-1(X));
    // the described camera sees it where the record's camera sees X,
    // scaled by T.s / C.s.
    const SimilarityTransform target{rotationOf(-0.6, 0.2, 0.9), {10, 20, -5}, 0.25};
    const SimilarityTransform& c = component->similarity;
    ASSERT_EQ(S_OK, create(&target)->GetCameraDescription(0, nullptr, 1, &d));
    const double ratio = target.scale / c.scale;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> coordinate(-10, 10);
    for (int i = 0; i < 5; ++i) {
        const Vector3 x{coordinate(rng), coordinate(rng), coordinate(rng)};
        // C^-1(X) = R_c^T (X - t_c) / s_c.
        const Vector3 shifted{x.x - c.translation.x, x.y - c.translation.y, x.z - c.translation.z};
        Vector3 back;
        // Multiplies by the transpose, the inverse of a rotation, where apply() uses the matrix
        // itself.
        rotate3ByMatrix(shifted, c.rotation, back);
        const Vector3 original{back.x / c.scale, back.y / c.scale, back.z / c.scale};
        const Vector3 placed = apply(target.rotation, original, target.translation, target.scale);
        const Vector3 seen = apply(record.rotation, x, record.translation);
        // For this to hold at all points, the described rotation R' must be R R_c R_T^T and the
        // translation ratio * (R t_c + t) - R' t_T, where R and t are the record's pose.
        const Vector3 described = apply(d.rotation, placed, d.translation);
        EXPECT_NEAR(ratio * seen.x, described.x, 1e-9);
        EXPECT_NEAR(ratio * seen.y, described.y, 1e-9);
        EXPECT_NEAR(ratio * seen.z, described.z, 1e-9);
    }

    // An origin offset p: coordinates measured from p see the same camera
    // points, so t moves by R p.
    const Vector3 p{100.5, -3, 7};
    CameraDescription moved;
    ASSERT_EQ(S_OK, create(&target)->GetCameraDescription(0, &p, 1, &moved));
    EXPECT_EQ(0, std::memcmp(&d.rotation, &moved.rotation, sizeof d.rotation));
    // A point X is now given as X - p, and R (X - p) + (R p + t) equals R X + t.
    const Vector3 expected = apply(d.rotation, p, d.translation);
    EXPECT_DOUBLE_EQ(expected.x, moved.translation.x);
    EXPECT_DOUBLE_EQ(expected.y, moved.translation.y);
    EXPECT_DOUBLE_EQ(expected.z, moved.translation.z);
}

TEST_F(CameraImageSourceTest, UsageFollowsFlagsKindFocalAndSize)
{
    struct Case {
        const char* name;
        std::uint32_t inputFlags, cameraFlags, width, height;
        bool scan;
        double focal;
        std::uint8_t meshing, texturing, scanMeshing;
    };
    // A laser scan moves its meshing from imageMeshing to scanMeshing and keeps texturing. The two
    // "not in" flags switch off one purpose, while a disabled input, an excluded camera or a focal
    // length of 0 switches off all three. The size limit looks at each side alone: 31 x 4000 is
    // refused although it has many pixels, and 4000 x 32 passes.
    const Case cases[] = {
        {"usable image", 0, 0, 640, 480, false, 0.8, 1, 1, 0},
        {"laser scan", 0, 0, 640, 480, true, 0.8, 0, 1, 1},
        {"disabled input", kInputDisabled, 0, 640, 480, false, 0.8, 0, 0, 0},
        {"no meshing", kInputNotInMeshing, 0, 640, 480, false, 0.8, 0, 1, 0},
        {"scan without meshing", kInputNotInMeshing, 0, 640, 480, true, 0.8, 0, 1, 0},
        {"no texturing", kInputNotInTexturing, 0, 640, 480, false, 0.8, 1, 0, 0},
        {"excluded camera", 0, kCameraFlagExcluded, 640, 480, false, 0.8, 0, 0, 0},
        {"blocked camera counts", 0, kCameraFlagBlocked, 640, 480, false, 0.8, 1, 1, 0},
        {"focal exactly 0", 0, 0, 640, 480, false, 0.0, 0, 0, 0},
        {"31 pixels wide", 0, 0, 31, 4000, false, 0.8, 0, 0, 0},
        {"32 pixels high", 0, 0, 4000, 32, false, 0.8, 1, 1, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // One input and one camera are added per case, so the case number is the index of both.
        ASSERT_EQ(S_OK, frontEnd->addInput(u"x.jpg", c.width, c.height));
        FakeImageInput& in = input(i);
        in.flags = c.inputFlags;
        in.kind = c.scan ? kLaserScanInputKind : GUID{};
        // Distinct per case, so a value taken from the wrong input shows: case 3 gets 3.25, 5.5
        // and 4. These fractions are exact in float, which allows the equality checks below.
        in.texturingWeight = 0.25f + float(i);
        in.meshingWeight = 2.5f + float(i);
        in.depthMapDownscale = std::int32_t(i) + 1;
        CameraIntrinsics k = kLens;
        k.focal = c.focal;
        addCamera(std::uint32_t(i), k).cameraFlags = c.cameraFlags;
    }
    auto source = create();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        CameraUsage usage{};
        ASSERT_EQ(S_OK, source->GetCameraUsage(std::int32_t(i), &usage)) << c.name;
        EXPECT_EQ(c.meshing, usage.imageMeshing) << c.name;
        EXPECT_EQ(c.texturing, usage.texturing) << c.name;
        EXPECT_EQ(c.scanMeshing, usage.scanMeshing) << c.name;
        // The weights come from the input whatever the flags say.
        EXPECT_EQ(0.25f + float(i), usage.colorsWeight) << c.name;
        EXPECT_EQ(2.5f + float(i), usage.depthsWeight) << c.name;
        EXPECT_EQ(std::uint32_t(i) + 1, usage.depthMapDownscale) << c.name;
    }

    // Records are computed once: later input changes are not seen.
    input(0).flags = kInputDisabled;
    CameraUsage usage{};
    ASSERT_EQ(S_OK, source->GetCameraUsage(-3, &usage)); // camera 0
    // Would be 0, as in the disabled case, if the flags were read again.
    EXPECT_EQ(1, usage.imageMeshing);
}

TEST_F(CameraImageSourceTest, BadIndicesAndDownscalesAreRefused)
{
    // An empty component: no usage record exists to read.
    auto empty = create();
    CameraUsage usage{};
    EXPECT_EQ(E_INVALIDARG, empty->GetCameraUsage(0, &usage));
    // A negative index stands for camera 0, which an empty component does not have either.
    EXPECT_EQ(E_INVALIDARG, empty->GetCameraUsage(-1, &usage));

    ASSERT_EQ(S_OK, frontEnd->addInput(u"a.jpg", 640, 480));
    addCamera(0, kLens);
    addCamera(5, kLens); // no such input
    Holder<ICameraImageSource> failed;
    // One camera with a bad input fails the whole creation, although camera 0 is good.
    EXPECT_EQ(E_INVALIDARG, createCameraImageSource(failed.put(), nullptr, frontEnd, component));
    EXPECT_FALSE(failed);
    component->records.pop_back();

    auto source = create();
    EXPECT_EQ(E_INVALIDARG, source->GetCameraUsage(1, &usage));
    EXPECT_EQ(E_POINTER, source->GetCameraUsage(0, nullptr));
    CameraDescription d{};
    // A marker: refused calls must leave the description's width as it was.
    d.width = 77;
    EXPECT_EQ(E_INVALIDARG, source->GetCameraDescription(0, nullptr, 0, &d));
    EXPECT_EQ(E_INVALIDARG, source->GetCameraDescription(1, nullptr, 1, &d));
    EXPECT_EQ(77u, d.width);
    // A downscale beyond the image leaves nothing to undistort: a zero
    // matrix, not a failure.
    ASSERT_EQ(S_OK, source->GetCameraDescription(0, nullptr, 1000, &d));
    // 640 / 1000 rounds down to 0.
    EXPECT_EQ(0u, d.width);
    EXPECT_EQ(0.0, d.undistortedMatrix(0, 0));

    // The transform is the one argument that may be null.
    EXPECT_EQ(E_POINTER, createCameraImageSource(nullptr, nullptr, frontEnd, component));
    EXPECT_EQ(E_INVALIDARG, createCameraImageSource(failed.put(), nullptr, nullptr, component));
    EXPECT_EQ(E_INVALIDARG, createCameraImageSource(failed.put(), nullptr, frontEnd, nullptr));
}

TEST_F(CameraImageSourceTest, PixelModelCodeChangesOnlyTheIntrinsicForm)
{
    // Only bits 8 to 15 change: 0 and 3 become 1, 2 becomes 4, and 1 and 4 stay. So 0x01000203
    // becomes 0x01000403.
    const std::pair<CameraModelCode, CameraModelCode> cases[] = {
        {0x102, 0x102}, {0x001, 0x101}, {0x201, 0x401}, {0x300, 0x100},
        {0x405, 0x405}, {0x000, 0x100}, {0x01000203, 0x01000403},
    };
    auto source = create();
    for (const auto& [code, expected] : cases) {
        // Changed after the source was made, so the code has to be read from the component later
        // than creation, unlike the usage records.
        component->modelCode = code;
        EXPECT_EQ(expected, source->GetPixelModelCode()) << std::hex << code;
    }
}

TEST_F(CameraImageSourceTest, InputMapAnswersTheListAndRecordedIndices)
{
    ASSERT_EQ(S_OK, frontEnd->addInput(u"a.jpg", 640, 480));
    ASSERT_EQ(S_OK, frontEnd->addInput(u"b.jpg", 640, 480));
    // Camera 0 records input 1, so answering with the camera's own index would not pass.
    addCamera(1, kLens);
    auto source = create();
    Holder<ICameraInputMap> map;
    ASSERT_EQ(S_OK, source.queryTo(map));
    Holder<ICameraImageSource> back;
    ASSERT_EQ(S_OK, map.queryTo(back));
    // One object answers both interfaces, so going there and back must give the same pointer.
    EXPECT_EQ(source.get(), back.get());

    Holder<ISfmPipeline> list;
    ASSERT_EQ(S_OK, map->GetInputList(list.put()));
    EXPECT_EQ(frontEndHolder.get(), list.get());
    std::uint32_t index = 99;
    ASSERT_EQ(S_OK, map->GetInputIndex(0, &index));
    EXPECT_EQ(1u, index);
    // Passed on unchanged: -1 is no camera here.
    EXPECT_EQ(E_INVALIDARG, map->GetInputIndex(-1, &index));
    EXPECT_EQ(E_POINTER, map->GetInputList(nullptr));
}

} // namespace
} // namespace vm
