/*
 * Builds depth-map work lists from a synthetic scene and checks the items, their neighbours and
 * the refusals. BuilderScene holds an image source, a tie-point source and the input record; a
 * test changes what it needs first and then builds, either through tiled or through
 * createCameraWorkList. The finished list is read back by item index and by image index. Lists
 * from both builders go through expectSoundNeighbours, which keeps their common conditions in one
 * place.
 */
#include "applications/mvs/depthmaps/work_list_builders.h"

#include "applications/mvs/depthmaps/tests/recording_sink.h"
#include "applications/mvs/depthmaps/tests/view_selection_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vm {
namespace {

using testing::lookAtDescription;
using testing::orbit;
using testing::Point3;
using testing::TieScene;

constexpr double kDegree = 3.14159265358979323846 / 180.0;
const Point3 kTarget{0, 0, 10};

// Serves camera descriptions and usages from two parallel vectors that the tests edit before a
// build. The count comes from cameras alone, so usages needs at least as many entries; at throws
// on an index past the end.
class SceneImages final : public ComObject<SceneImages, ICameraImageSource> {
public:
    std::vector<CameraDescription> cameras;
    std::vector<CameraUsage> usages;

    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3* offset, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        EXPECT_EQ(offset, nullptr);
        // A description is handed out only at twice the usage's own downscale: a usage of 1
        // accepts 2 and refuses every other factor, so a builder that asks at another scale gets
        // an error.
        if (downscale != usages.at(std::size_t(index)).depthMapDownscale * 2)
            return E_INVALIDARG;
        *out = cameras.at(std::size_t(index));
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, CameraUsage* out) override
    {
        *out = usages.at(std::size_t(index));
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return CameraModelCode{}; }
};

// Image 0 in front of a plane of 80 tie points, images 1 to 3 at 15
// degrees around it; every image sees every point.
struct BuilderScene {
    Holder<SceneImages> images{new SceneImages};
    Holder<IPointCameraLists> points;
    DepthMapParamsInput input;

    BuilderScene()
    {
        // At focal length 500 and depth 10 the 640 x 480 image spans about 12.8 x 9.6 units, so
        // the 8 x 6 patch of points below lies wholly inside it.
        images->cameras.push_back(lookAtDescription({0, 0, 0}, kTarget, 500, 640, 480));
        for (int i = 0; i < 3; ++i)
            images->cameras.push_back(
                lookAtDescription(orbit(kTarget, 10, 15 * kDegree, 120 * kDegree * i), kTarget, 500, 640, 480));
        images->usages.assign(4, CameraUsage{1, 1, 0, 1.0f, 1.0f, 1});
        TieScene scene;
        for (int i = 0; i < 80; ++i) {
            const double a = std::fmod(0.6180339887 * (i + 1), 1.0);
            const double b = std::fmod(0.7548776662 * (i + 1) + 0.31, 1.0);
            // The sine bends the plane by up to 0.3 either way. For i = 0, a is 0.618 and b is
            // 0.065, which gives a point near (0.94, -2.61, 9.72).
            scene.add({-4 + 8 * a, -3 + 6 * b, 10 + 0.3 * std::sin(7 * a)}, {0, 1, 2, 3});
        }
        points = scene.source(4);
        input.runId = makeGuid("00000000-0000-0000-0000-000000000001");
        input.identity = 1;
        input.quality = 2;
        input.imageLevelFactor = 2;
        input.maxWindowSide = 3800;
    }

    HRESULT tiled(IDepthMapWorkList** out, IProgressReportCallback* progress = nullptr)
    {
        return createDepthMapWorkList(input, points.get(), images.get(), nullptr, progress, out);
    }
};

// Conditions an item must meet whichever builder made it. A failed ASSERT leaves only this helper,
// so the calling test carries on with its next check.
void expectSoundNeighbours(IDepthMapWorkList* list, std::uint32_t item)
{
    const WorkItem* view = list->getItem(item);
    ASSERT_NE(view, nullptr);
    std::uint32_t count = 0;
    // The total is found by probing: the first index past the last neighbour yields null.
    while (list->getNeighbourCamera(item, count))
        ++count;
    EXPECT_LE(list->getPrimaryNeighbourCount(item), count);
    for (std::uint32_t k = 0; k < count; ++k) {
        const MvsCamera* n = list->getNeighbourCamera(item, k);
        EXPECT_NE(n->imageIndex, view->camera.imageIndex);
        EXPECT_EQ(n->usable, 1);
        EXPECT_GE(n->window.x0, 0);
        EXPECT_GE(n->window.y0, 0);
        // x1 and y1 have to stay strictly below the image size, so an image 640 pixels wide allows
        // 639 at most.
        EXPECT_LT(n->window.x1, n->window.imageWidth);
        EXPECT_LT(n->window.y1, n->window.imageHeight);
        EXPECT_GT(n->windowWidth, 8);
        EXPECT_GT(n->windowHeight, 8);
    }
}

TEST(WorkListBuilders, TiledListCutsEveryDepthMapImageIntoTilesWithNeighbours)
{
    BuilderScene scene;
    scene.images->usages[2].imageMeshing = 0; // no depth map, never a neighbour
    Holder<IDepthMapWorkList> list;
    ASSERT_EQ(S_OK, scene.tiled(list.put()));
    ASSERT_GT(list->getItemCount(), 0u);
    EXPECT_EQ(list->getParams()->maxWindowSide, 3800);
    std::vector<int> itemsOfImage(4, 0);
    std::uint32_t previous = 0;
    for (std::uint32_t k = 0; k < list->getItemCount(); ++k) {
        const WorkItem* item = list->getItem(k);
        const auto image = static_cast<std::uint32_t>(item->camera.imageIndex);
        EXPECT_GE(image, previous) << "items follow image order";
        previous = image;
        ++itemsOfImage[image];
        EXPECT_EQ(item->index, k);
        // Tiles start on cell corners and stay inside the image.
        EXPECT_EQ(item->camera.window.x0 % 64, 0);
        EXPECT_EQ(item->camera.window.y0 % 64, 0);
        EXPECT_LT(item->camera.window.x1, 640);
        EXPECT_LT(item->camera.window.y1, 480);
        expectSoundNeighbours(list.get(), k);
        for (std::uint32_t n = 0; list->getNeighbourCamera(k, n); ++n)
            EXPECT_NE(list->getNeighbourCamera(k, n)->imageIndex, 2u);
    }
    EXPECT_GT(itemsOfImage[0], 0);
    EXPECT_GT(itemsOfImage[1], 0);
    EXPECT_EQ(itemsOfImage[2], 0);
    EXPECT_GT(itemsOfImage[3], 0);
    // Image 0 looks straight at the points: its tiles have two primary
    // neighbours from the others.
    const std::uint32_t* items = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(S_OK, list->getImageItems(0, &items, &count));
    ASSERT_GT(count, 0u);
    EXPECT_GE(list->getPrimaryNeighbourCount(items[0]), 1u);
    ASSERT_NE(list->getImageCamera(3), nullptr);
    // An image without a depth map keeps its camera in the list, marked as not usable, so a lookup
    // by image index still finds it.
    EXPECT_EQ(list->getImageCamera(2)->usable, 0);
}

TEST(WorkListBuilders, TilesTakeTheAdjacentImagesOfARowAsPrimaryPair)
{
    // Five views in a row, 12 degrees apart at the points: the middle view's
    // tiles take its two adjacent images as the primary pair.
    BuilderScene scene;
    scene.images->cameras.clear();
    // The angle is |i - 2| * 12 degrees and the half turn for i < 2 puts those views on the other
    // side, giving -24, -12, 0, 12 and 24 degrees along the row.
    for (int i = 0; i < 5; ++i)
        scene.images->cameras.push_back(lookAtDescription(orbit(kTarget, 10, std::abs(i - 2) * 12 * kDegree,
                                                                i < 2 ? 3.14159265358979323846 : 0.0),
                                                          kTarget, 500, 640, 480));
    scene.images->usages.assign(5, CameraUsage{1, 1, 0, 1.0f, 1.0f, 1});
    TieScene points;
    for (int i = 0; i < 80; ++i) {
        const double a = std::fmod(0.6180339887 * (i + 1), 1.0);
        const double b = std::fmod(0.7548776662 * (i + 1) + 0.31, 1.0);
        points.add({-3 + 6 * a, -3 + 6 * b, 10 + 0.3 * std::sin(7 * a)}, {0, 1, 2, 3, 4});
    }
    // Replaces the constructor's points, which list only images 0 to 3, with ones that all five
    // views observe.
    scene.points = points.source(5);
    Holder<IDepthMapWorkList> list;
    ASSERT_EQ(S_OK, scene.tiled(list.put()));
    const std::uint32_t* items = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(S_OK, list->getImageItems(2, &items, &count));
    ASSERT_GT(count, 0u);
    for (std::uint32_t k = 0; k < count; ++k) {
        // Primary neighbours come first in an item's neighbour list, so with a count of 2 they are
        // entries 0 and 1.
        ASSERT_EQ(list->getPrimaryNeighbourCount(items[k]), 2u) << k;
        const std::uint64_t first = list->getNeighbourCamera(items[k], 0)->imageIndex;
        const std::uint64_t second = list->getNeighbourCamera(items[k], 1)->imageIndex;
        // Minimum and maximum leave the order within the pair free. Images 1 and 3 stand 12
        // degrees to either side; 0 and 4, at 24 degrees, must not displace them.
        EXPECT_EQ(std::min(first, second), 1u) << k;
        EXPECT_EQ(std::max(first, second), 3u) << k;
        expectSoundNeighbours(list.get(), items[k]);
    }
}

TEST(WorkListBuilders, AWindowSideBelowOneCellIsRefusedBeforeAnyWork)
{
    // Such a side would make start tiles of zero cells and divide by zero.
    BuilderScene scene;
    for (const std::int32_t side : {0, 63}) {
        scene.input.maxWindowSide = side;
        Holder<IDepthMapWorkList> list;
        EXPECT_EQ(E_INVALIDARG, scene.tiled(list.put())) << side;
        EXPECT_EQ(list.get(), nullptr);
        MvsCameraList none;
        EXPECT_EQ(E_INVALIDARG, createCameraWorkList(none, scene.input, scene.points.get(), scene.images.get(), nullptr,
                                                     nullptr, list.put()))
            << side;
    }
    // Exactly one cell is the smallest side accepted, so the bound is inclusive.
    scene.input.maxWindowSide = 64;
    Holder<IDepthMapWorkList> smallest;
    EXPECT_EQ(S_OK, scene.tiled(smallest.put()));
}

TEST(WorkListBuilders, ComponentsWithoutDepthMapImagesGiveNoItems)
{
    BuilderScene scene;
    // With no image left to make depth maps for, the build succeeds with an empty list and still
    // sets up the image cameras.
    for (CameraUsage& usage : scene.images->usages)
        usage.imageMeshing = 0;
    Holder<IDepthMapWorkList> list;
    ASSERT_EQ(S_OK, scene.tiled(list.put()));
    EXPECT_EQ(list->getItemCount(), 0u);
    EXPECT_NE(list->getImageCamera(3), nullptr);

    // The tie points still refer to images 0 to 3 while the image source is empty, yet the build
    // succeeds, and a camera lookup past the end gives null.
    BuilderScene empty;
    empty.images->cameras.clear();
    empty.images->usages.clear();
    Holder<IDepthMapWorkList> none;
    ASSERT_EQ(S_OK, empty.tiled(none.put()));
    EXPECT_EQ(none->getItemCount(), 0u);
    EXPECT_EQ(none->getImageCamera(0), nullptr);
}

TEST(WorkListBuilders, CancellingTheTilingEndsTheBuild)
{
    BuilderScene scene;
    Holder<testing::RecordingSink> sink(new testing::RecordingSink);
    // Raised before the build starts, so the tiling meets it on its way. The caller gets E_ABORT
    // and no partial list.
    sink->cancelled = true;
    Holder<IDepthMapWorkList> list;
    EXPECT_EQ(E_ABORT, scene.tiled(list.put(), sink.get()));
    EXPECT_EQ(list.get(), nullptr);
}

TEST(WorkListBuilders, PerCameraListTakesEveryNeighbourAsPrimary)
{
    BuilderScene scene;
    std::vector<MvsCamera> references(4);
    for (std::uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(S_OK, setupDepthCamera(&references[i], i, scene.images->cameras[i], scene.images->usages[i], 1));
    MvsCameraList cameras;
    cameras.count = 4;
    cameras.cameras = references.data();
    Holder<IDepthMapWorkList> list;
    ASSERT_EQ(S_OK, createCameraWorkList(cameras, scene.input, scene.points.get(), scene.images.get(), nullptr, nullptr,
                                         list.put()));
    ASSERT_EQ(list->getItemCount(), 4u);
    std::uint32_t total = 0;
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(list->getItem(k)->camera.imageIndex, k);
        std::uint32_t count = 0;
        while (list->getNeighbourCamera(k, count))
            ++count;
        // This builder draws no line between primary and further neighbours: the primary count
        // equals the full count found by probing.
        EXPECT_EQ(list->getPrimaryNeighbourCount(k), count);
        total += count;
        expectSoundNeighbours(list.get(), k);
    }
    // Image 0 sees the others at 15 degrees: it gets neighbours.
    EXPECT_GT(total, 0u);
    std::uint32_t first = 0;
    while (list->getNeighbourCamera(0, first))
        ++first;
    EXPECT_GE(first, 1u);

    // A reference camera of an unknown image fails the build.
    references[1].imageIndex = 9;
    Holder<IDepthMapWorkList> failed;
    // cameras points into references, so the edited image index reaches the builder. Image 9 lies
    // outside 0 to 3, and one bad reference fails the whole list instead of being left out.
    EXPECT_EQ(E_FAIL, createCameraWorkList(cameras, scene.input, scene.points.get(), scene.images.get(), nullptr,
                                           nullptr, failed.put()));
    EXPECT_EQ(failed.get(), nullptr);
}

} // namespace
} // namespace vm
