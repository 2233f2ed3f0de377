// The fly-over path: its robust centre and radius, the clustering of the
// camera directions and the poses, over small synthetic scenes.
#include "applications/app/jobs/reports/flyover_path.h"

#include "applications/app/context/tests/context_test_support.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

// Cameras, tie points and the observations the points refer to.
struct Scene {
    std::vector<FlyoverCamera> cameras;
    std::vector<TrackPoint> points;
    std::vector<std::vector<PointObservation>> observations;

    void camera(double x, double y, double z)
    {
        FlyoverCamera c;
        c.width = 1000;
        c.height = 800;
        c.inverseLargerSide = 1.0f / 1000.0f;
        c.focal = 1.2;
        c.centre[0] = x;
        c.centre[1] = y;
        c.centre[2] = z;
        cameras.push_back(c);
    }
    // A point seen by the listed cameras (all when empty).
    void point(double x, double y, double z, std::uint32_t flags = 0, std::vector<std::uint32_t> seenBy = {})
    {
        if (seenBy.empty())
            for (std::uint32_t c = 0; c < cameras.size(); ++c)
                seenBy.push_back(c);
        std::vector<PointObservation> o;
        for (std::uint32_t c : seenBy)
            o.push_back({c, 0, 0, 0});
        observations.push_back(o);
        TrackPoint p{};
        p.position[0] = 2 * x; // homogeneous with w = 2
        p.position[1] = 2 * y;
        p.position[2] = 2 * z;
        p.position[3] = 2;
        p.pointFlags = flags;
        points.push_back(p);
    }
    // A grid of 11 x 11 x 11 points from centre - 5 to centre + 5.
    void grid(double cx, double cy, double cz)
    {
        for (int i = -5; i <= 5; ++i)
            for (int j = -5; j <= 5; ++j)
                for (int k = -5; k <= 5; ++k)
                    point(cx + i, cy + j, cz + k);
    }
    HRESULT compute(FlyoverPath& path)
    {
        for (std::size_t i = 0; i < points.size(); ++i) {
            points[i].observationCount = static_cast<std::uint32_t>(observations[i].size());
            points[i].observations = observations[i].empty() ? nullptr : observations[i].data();
        }
        return path.compute(cameras.data(), static_cast<std::uint32_t>(cameras.size()), points.data(), points.size());
    }
};

double eyeDistance(const Matrix4f& pose, const double* centre)
{
    const double d[3] = {pose(3, 0) - centre[0], pose(3, 1) - centre[1], pose(3, 2) - centre[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

TEST(FlyoverPathTest, TheCentreAndRadiusComeFromTheQuantilesOfTheUsablePoints)
{
    Scene scene;
    for (int i = 0; i < 7; ++i)
        scene.camera(60 + i, 20, 30);
    for (int i = 0; i < 4; ++i)
        scene.camera(-40 - i, 20, 30);
    scene.grid(10, 20, 30);
    // Far outliers (their footprint is above four medians) and disabled
    // points would pull the quantiles if they counted; a point without
    // observations is skipped.
    for (int i = 0; i < 200; ++i) {
        scene.point(5000 + i, 5000, 5000);
        scene.point(-3000, 100 + i, 30, 0x2);
    }
    scene.observations.push_back({});
    scene.points.push_back(TrackPoint{});
    FlyoverPath path;
    ASSERT_EQ(S_OK, scene.compute(path));
    // 15 % and 85 % of 1331 grid values: the second and the tenth layer.
    EXPECT_NEAR(10.0, path.centre()[0], 1e-9);
    EXPECT_NEAR(20.0, path.centre()[1], 1e-9);
    EXPECT_NEAR(30.0, path.centre()[2], 1e-9);
    EXPECT_NEAR(4.4, path.radius(), 1e-9);

    // Two sides: the side with more cameras first, roughly along x.
    ASSERT_EQ(2u, path.directionCount());
    EXPECT_LT(path.direction(0)[0], -0.95f);
    EXPECT_GT(path.direction(1)[0], 0.95f);
    EXPECT_EQ(nullptr, path.direction(2));

    // The default zoom puts the eye 8.133 radii away along the direction.
    Matrix4f pose;
    ASSERT_EQ(S_OK, path.cameraStep(0, nullptr, pose));
    EXPECT_NEAR(4.4 / 0.15 * 1.22, eyeDistance(pose, path.centre()), 1e-3);
    EXPECT_NEAR(10.0 - path.direction(0)[0] * path.distance(), pose(3, 0), 1e-3);
    EXPECT_EQ(E_INVALIDARG, path.cameraStep(2, nullptr, pose));
}

TEST(FlyoverPathTest, OneSideGivesOneDirectionAndAPointSeenByManyCamerasFits)
{
    // Three points each seen by 40 cameras: more observations than twice
    // the point count.
    Scene scene;
    for (int i = 0; i < 40; ++i)
        scene.camera(100, -20 + i, 10);
    scene.point(0, 0, 0);
    scene.point(1, 0, 0);
    scene.point(0, 1, 1);
    FlyoverPath path;
    ASSERT_EQ(S_OK, scene.compute(path));
    EXPECT_EQ(1u, path.directionCount());
    EXPECT_GT(path.radius(), 0.0);
}

TEST(FlyoverPathTest, APoseBelowTheFloorIsClampedAndRepeatsExactly)
{
    Scene scene;
    for (int i = 0; i < 5; ++i)
        scene.camera(-3 + i, 2, -60);
    scene.grid(0, 0, 8);
    FlyoverPath path;
    ASSERT_EQ(S_OK, scene.compute(path));
    ASSERT_EQ(1u, path.directionCount());
    const float stored[3] = {path.direction(0)[0], path.direction(0)[1], path.direction(0)[2]};
    Matrix4f first, second;
    ASSERT_EQ(S_OK, path.cameraStep(0, nullptr, first));
    // The eye would lie far below 0 on the third axis: it stays on it.
    EXPECT_NEAR(0.0f, first(3, 2), 1e-5);
    ASSERT_EQ(S_OK, path.cameraStep(0, nullptr, second));
    for (int e = 0; e < 16; ++e)
        EXPECT_EQ(first.m[e], second.m[e]) << e;
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(stored[a], path.direction(0)[a]);

    // A world matrix moves the eye: a translation by (1, 2, 3).
    Matrix4f world{};
    for (int i = 0; i < 4; ++i)
        world(i, i) = 1.0f;
    world(3, 0) = 1;
    world(3, 1) = 2;
    world(3, 2) = 3;
    Matrix4f moved;
    ASSERT_EQ(S_OK, path.cameraStep(0, &world, moved));
    EXPECT_NEAR(first(3, 0) + 1.0f, moved(3, 0), 1e-4);
    EXPECT_NEAR(3.0f, moved(3, 2), 1e-4);
}

TEST(FlyoverPathTest, BadScenesFailAndKeepTheEarlierPath)
{
    Scene good;
    good.camera(50, 0, 5);
    good.grid(0, 0, 0);
    FlyoverPath path;
    ASSERT_EQ(S_OK, good.compute(path));
    const double radius = path.radius();

    Scene badIndex;
    badIndex.camera(50, 0, 5);
    badIndex.point(0, 0, 0, 0, {1});
    EXPECT_EQ(E_INVALIDARG, badIndex.compute(path));
    Scene disabledOnly;
    disabledOnly.camera(50, 0, 5);
    disabledOnly.point(0, 0, 0, 0x2);
    EXPECT_EQ(E_UNEXPECTED, disabledOnly.compute(path));
    EXPECT_EQ(radius, path.radius());
    EXPECT_EQ(1u, path.directionCount());

    // A camera at the centre has no direction: its pose is refused.
    Scene centred;
    centred.camera(0, 0, 0);
    centred.grid(0, 0, 0);
    ASSERT_EQ(S_OK, centred.compute(path));
    ASSERT_EQ(1u, path.directionCount());
    Matrix4f pose;
    EXPECT_EQ(E_UNEXPECTED, path.cameraStep(0, nullptr, pose));
    path.reset();
    EXPECT_EQ(0u, path.directionCount());
    EXPECT_EQ(kFlyoverDefaultZoom, path.zoom());
}

class SizedInput final : public testing::FakeImageInputBase<SizedInput> {};

class SizedInputs final : public testing::SfmPipelineStub<SizedInputs> {
public:
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    std::vector<Holder<SizedInput>> inputs;
};

TEST(FlyoverPathTest, AComponentGivesItsCameraCentresSizesAndFocals)
{
    // The scene above as a component: camera k at centre c looks along z
    // with R = I, so t = -c; input k + 1 holds its size.
    Scene scene;
    for (int i = 0; i < 6; ++i)
        scene.camera(40 + 3 * i, 5, 12);
    scene.grid(0, 0, 0);
    Holder<SizedInputs> front(new SizedInputs);
    front->inputs.emplace_back(new SizedInput);
    Holder<testing_support::FakeComponent> component(
        new testing_support::FakeComponent(testing_support::idOf(1), static_cast<std::uint32_t>(scene.cameras.size())));
    for (std::uint32_t k = 0; k < scene.cameras.size(); ++k) {
        FlyoverCamera& c = scene.cameras[k];
        c.width = 600;
        c.height = 900 + k;
        c.inverseLargerSide = 1.0f / static_cast<float>(c.height);
        Holder<SizedInput> input(new SizedInput);
        input->init(u"x.jpg", c.width, c.height, static_cast<std::int32_t>(k + 1));
        front->inputs.push_back(input);
        CameraRecord record{};
        for (int a = 0; a < 3; ++a)
            record.rotation(a, a) = 1.0;
        record.translation = {-c.centre[0], -c.centre[1], -c.centre[2]};
        record.intrinsics.focal = c.focal;
        record.inputIndex = k + 1;
        component->records.push_back(record);
    }
    FlyoverPath direct;
    ASSERT_EQ(S_OK, scene.compute(direct));
    component->points = scene.points;
    FlyoverPath path;
    ASSERT_EQ(S_OK, computeFlyoverPath(path, component.get(), front.get()));
    EXPECT_EQ(direct.radius(), path.radius());
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(direct.centre()[a], path.centre()[a]);
    ASSERT_EQ(direct.directionCount(), path.directionCount());
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(direct.direction(0)[a], path.direction(0)[a]);

    // A camera whose input is missing ends the computation with that code.
    component->records[2].inputIndex = 99;
    FlyoverPath failed;
    EXPECT_EQ(E_INVALIDARG, computeFlyoverPath(failed, component.get(), front.get()));
    EXPECT_EQ(0u, failed.directionCount());
}

} // namespace
} // namespace vm
