#include "applications/mvs/depthmaps/neighbour_selection.h"

#include "applications/mvs/depthmaps/tests/view_selection_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

using testing::lookAtCamera;
using testing::orbit;
using testing::Point3;
using testing::TieScene;

constexpr double kDegree = 3.14159265358979323846 / 180.0;
const Point3 kTarget{0, 0, 10};

// `count` points on the plane z = 10 within +-spread of the target, seen by
// every image of `track`.
void addPlanePoints(TieScene& scene, int count, double spread, const std::vector<std::uint32_t>& track)
{
    for (int i = 0; i < count; ++i) {
        const double a = 2.399963 * i; // golden angle: a spiral without repeats
        const double r = spread * std::sqrt((i + 0.5) / count);
        scene.add({r * std::cos(a), r * std::sin(a), 10.0}, track);
    }
}

struct Selection {
    std::vector<MvsCamera> cameras;
    Holder<IPointCameraLists> points;
    NeighbourSelector selector;

    void init()
    {
        ASSERT_EQ(S_OK, initNeighbourSelector(selector, 0.0174f, 0.87f, cameras.data(),
                                              std::uint32_t(cameras.size()), points.get()));
    }
    ~Selection() { releaseNeighbourSelector(selector); }

    std::vector<std::uint64_t> select(std::uint32_t maxNeighbours, std::uint32_t reference = 0)
    {
        GrowableArray<std::uint64_t> result;
        EXPECT_EQ(S_OK, selectNeighbourViews(selector, cameras[reference], maxNeighbours, result));
        return {result.begin(), result.end()};
    }
};

TEST(NeighbourSelection, WeightsFollowTheTrapezoidAndTheFootprintRatio)
{
    const struct {
        float degrees, weight;
    } angles[] = {{0, 0}, {2, 0.2f}, {10, 1}, {15, 1}, {20, 1}, {25, 0.5f}, {30, 0}, {35, 0}};
    for (const auto& c : angles)
        EXPECT_NEAR(viewAngleWeight(float(c.degrees * kDegree)), c.weight, 1e-5) << c.degrees;
    const struct {
        float ratio, weight;
    } scales[] = {{4, 0.5f}, {1.5f, 1}, {2, 1}, {1, 1}, {2.0f / 3.0f, 2.0f / 3.0f}, {0.25f, 0.25f}};
    for (const auto& c : scales)
        EXPECT_FLOAT_EQ(scaleWeight(c.ratio), c.weight) << c.ratio;
}

TEST(NeighbourSelection, OnlyACandidateAtAGoodAngleIsTaken)
{
    // Image 1 at 2 degrees, image 2 at 15, image 3 at 35 from the reference,
    // all at the reference's distance.
    Selection s;
    s.cameras.push_back(lookAtCamera(0, {0, 0, 0}, kTarget, 500, 640, 480));
    const double polar[3] = {2, 15, 35};
    for (std::uint32_t i = 0; i < 3; ++i)
        s.cameras.push_back(lookAtCamera(i + 1, orbit(kTarget, 10, polar[i] * kDegree, 0.3), kTarget, 500, 640, 480));
    TieScene scene;
    addPlanePoints(scene, 20, 2.0, {0, 1, 2, 3});
    s.points = scene.source(4);
    s.init();
    EXPECT_EQ(s.select(4), (std::vector<std::uint64_t>{2}));

    // A camera whose usable byte is cleared is never taken.
    s.cameras[2].usable = 0;
    EXPECT_TRUE(s.select(4).empty());
}

TEST(NeighbourSelection, TheSecondChoiceIsPenalisedForWhatTheFirstCovers)
{
    // Six candidates at 15 degrees around the reference: neighbours on the
    // ring are 15 degrees apart at the points, opposite ones 30. After the
    // first choice an opposite candidate has a pair weight of 0 and the
    // coverage weight drops from 1/2 to 1/3.
    Selection s;
    s.cameras.push_back(lookAtCamera(0, {0, 0, 0}, kTarget, 500, 640, 480));
    for (std::uint32_t i = 0; i < 6; ++i)
        s.cameras.push_back(
            lookAtCamera(i + 1, orbit(kTarget, 10, 15 * kDegree, 60 * kDegree * i), kTarget, 500, 640, 480));
    TieScene scene;
    addPlanePoints(scene, 20, 1.0, {0, 1, 2, 3, 4, 5, 6});
    s.points = scene.source(7);
    s.init();
    const std::vector<std::uint64_t> chosen = s.select(4);
    // With 20 points a third choice would score about 20 x 1/4 x 0.4 = 2,
    // not above 3.
    ASSERT_EQ(chosen.size(), 2u);
    const int ringStep = int((chosen[1] + 6 - chosen[0]) % 6);
    EXPECT_TRUE(ringStep == 1 || ringStep == 5) << chosen[0] << " " << chosen[1];

    // No tie point of the reference inside its window: no neighbours.
    Selection far;
    far.cameras = s.cameras;
    TieScene behind;
    addPlanePoints(behind, 20, 1.0, {0, 1, 2});
    for (TiePoint& p : behind.points)
        p.x += 100.0f; // far to the side of every view
    far.points = behind.source(7);
    far.init();
    EXPECT_TRUE(far.select(4).empty());
    // A reference image beyond the cameras fails.
    MvsCamera stranger = s.cameras[0];
    stranger.imageIndex = 7;
    GrowableArray<std::uint64_t> result;
    EXPECT_EQ(E_FAIL, selectNeighbourViews(s.selector, stranger, 4, result));
}

// Two identical poses: the neighbour sees each point where the view does.
struct WindowScene {
    MvsCamera view = lookAtCamera(0, {0, 0, 0}, kTarget, 500, 640, 480);
    MvsCamera neighbour = lookAtCamera(1, {0, 0, 0}, kTarget, 500, 640, 480);
    TieScene scene;

    void addPixel(double u, double v, std::vector<std::uint32_t> track = {0, 1})
    {
        scene.add({(u - 320) * 10 / 500, (v - 240) * 10 / 500, 10}, std::move(track));
    }
};

TEST(NeighbourSelection, WindowIsWidenedThenCutAroundTheMean)
{
    WindowScene w;
    for (const double u : {100.5, 200.5})
        for (const double v : {100.5, 150.5})
            w.addPixel(u, v);
    Holder<IPointCameraLists> points = w.scene.source(2);
    const struct {
        std::int32_t limit;
        ViewWindow expected;
    } cases[] = {
        {1000, {640, 480, 10, 55, 290, 195}},
        // 281 pixels wide: cut to 200 from the mean 150 - 100.
        {200, {640, 480, 50, 55, 249, 195}},
        {40, {640, 480, 130, 105, 169, 144}},
    };
    for (const auto& c : cases) {
        ViewWindow window = wholeImageWindow(640, 480);
        ASSERT_EQ(S_OK, estimateNeighbourWindow(w.view, w.neighbour, points.get(), c.limit, window)) << c.limit;
        EXPECT_EQ(window.x0, c.expected.x0) << c.limit;
        EXPECT_EQ(window.y0, c.expected.y0) << c.limit;
        EXPECT_EQ(window.x1, c.expected.x1) << c.limit;
        EXPECT_EQ(window.y1, c.expected.y1) << c.limit;
    }

    // Points gathered at the left end: the mean minus half the limit lies
    // before the widened start, which then stays.
    WindowScene left;
    for (int i = 0; i < 20; ++i)
        left.addPixel(100.5, 100.5 + i);
    left.addPixel(200.5, 110.5);
    Holder<IPointCameraLists> leftPoints = left.scene.source(2);
    ViewWindow window = wholeImageWindow(640, 480);
    ASSERT_EQ(S_OK, estimateNeighbourWindow(left.view, left.neighbour, leftPoints.get(), 200, window));
    EXPECT_EQ(window.x0, 10);
    EXPECT_EQ(window.x1, 209);
}

TEST(NeighbourSelection, WindowNearTheBorderIsClampedAndUnseenPointsLeaveItUnchanged)
{
    WindowScene w;
    w.addPixel(5.5, 470.5);
    w.addPixel(600.5, 420.5);
    Holder<IPointCameraLists> points = w.scene.source(2);
    ViewWindow window = wholeImageWindow(640, 480);
    ASSERT_EQ(S_OK, estimateNeighbourWindow(w.view, w.neighbour, points.get(), 3800, window));
    EXPECT_EQ(window.x0, 0);
    EXPECT_EQ(window.x1, 639);
    EXPECT_EQ(window.y0, 375);
    EXPECT_EQ(window.y1, 479);

    // Points behind the neighbour or none at all: S_FALSE, window kept.
    MvsCamera turned = lookAtCamera(1, {0, 0, 20}, {0, 0, 30}, 500, 640, 480);
    ViewWindow kept = wholeImageWindow(640, 480);
    EXPECT_EQ(S_FALSE, estimateNeighbourWindow(w.view, turned, points.get(), 3800, kept));
    EXPECT_EQ(kept.x0, 0);
    EXPECT_EQ(kept.x1, 639);
    MvsCamera unknown = w.view;
    unknown.imageIndex = 5;
    EXPECT_EQ(S_FALSE, estimateNeighbourWindow(unknown, w.neighbour, points.get(), 3800, kept));
}

TEST(NeighbourSelection, ViewNeighboursAreCroppedAndSmallWindowsDropped)
{
    for (const double spread : {3.0, 0.25}) {
        Selection s;
        s.cameras.push_back(lookAtCamera(0, {0, 0, 0}, kTarget, 500, 640, 480));
        s.cameras.push_back(lookAtCamera(1, orbit(kTarget, 10, 15 * kDegree, 0), kTarget, 500, 640, 480));
        TieScene scene;
        addPlanePoints(scene, 40, spread, {0, 1});
        s.points = scene.source(2);
        s.init();
        MvsCameraArray output;
        ASSERT_EQ(S_OK, buildViewNeighbours(s.selector, 4, 3800, s.cameras[0], s.cameras.data(), s.points.get(),
                                            output));
        if (spread > 1.0) {
            // The points span about 300 pixels: a window well above 100.
            ASSERT_EQ(output.count, 1u);
            const MvsCamera& n = output.records[0];
            EXPECT_EQ(n.imageIndex, 1u);
            EXPECT_EQ(n.usable, 1);
            EXPECT_GT(n.windowWidth, 100);
            EXPECT_GT(n.windowHeight, 100);
        } else {
            // About 25 pixels of points and 0.9 of that on each side: under 100.
            EXPECT_EQ(output.count, 0u);
        }
        releaseMvsCameraArray(&output);
    }
}

} // namespace
} // namespace vm
