/*
 * Runs computeDepthSimMap on a synthetic fronto-parallel plane and checks the depth range, the
 * depth grid, the block grid, the stages reported, the phase log and the identity hashes.
 * TiePoints builds the point source, makeList wires it with the cameras and images into a work
 * list, a prior cache and a one-view pipeline, and run drives them into the grids and the
 * recording sink. The objects are built on one another, so a test calls points.make, then
 * makeList, then run. Changing the points afterwards means going through make and makeList again
 * before the next run.
 */
#include "applications/mvs/depthmaps/depth_sim_map.h"

#include "applications/core/math/matrix.h"
#include "applications/mvs/depthmaps/block_depth_bounds.h"
#include "applications/mvs/depthmaps/depth_map_diagnostics.h"
#include "applications/mvs/depthmaps/neighbourhood_cache.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"
#include "applications/mvs/depthmaps/whole_image_work_list.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::kSceneDepth;

// With the scene's baselines of 1 and -1 and its depth of 10, this focal length shifts the
// neighbours' images by 40 * 1 / 10 = 4 pixels, well inside the 40-pixel width.
constexpr int kWidth = 40;
constexpr int kHeight = 30;
constexpr double kFocal = 40.0;

// The scene's images through the provider interface the cache reads.
class SceneImageProvider final : public ComObject<SceneImageProvider, ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(images.size()); }
    HRESULT GetImageSize(std::int32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT CreateImage(std::uint32_t, std::int32_t, IImageSource**) override { return E_NOTIMPL; }
    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t index, std::uint32_t width, std::uint32_t height,
                              IImageSource** out) override
    {
        // Nothing is scaled here: a request for any size but the scene's own is refused, so a
        // cache that asked for a reduced image would fail the test rather than get wrong pixels.
        if (format != 0 || index < 0 || std::size_t(index) >= images.size() || width != kWidth || height != kHeight)
            return E_INVALIDARG;
        IRasterImage* image = images[std::size_t(index)].get();
        // The caller receives a reference of its own, while the vector keeps the one it holds.
        // Without the AddRef the caller's release would take away the vector's reference.
        image->AddRef();
        *out = image;
        return S_OK;
    }
    std::vector<Holder<IRasterImage>> images;
};

// Tie points on the scene's plane, seen by every image, observed by image 0
// (and, for the tests that ask, by the others).
struct TiePoints {
    std::vector<TiePoint> points;
    std::vector<TiePointTrack> tracks;
    std::vector<std::uint32_t> trackImages = {0, 1, 2};
    std::vector<std::uint32_t> indices;
    std::vector<TiePointObservations> records;
    Holder<IPointCameraLists> source;

    // Back-projects pixel (u, v) at the given depth through the reference camera, which sits at
    // the origin with its principal point at the image centre. Pixel (2.25, 15) at depth 10 gives
    // x = (2.25 - 20) * 10 / 40 = -4.4375 and y = 0. The pixel may lie outside the image, which
    // gives a point the camera does not see.
    void add(double u, double v, double depth = kSceneDepth)
    {
        points.push_back({float((u - 0.5 * kWidth) * depth / kFocal), float((v - 0.5 * kHeight) * depth / kFocal),
                          float(depth), 1.0f});
        // All tracks share the one list in trackImages: start 0, length 3, so images 0, 1 and 2.
        tracks.push_back({0, 3});
    }

    // Rebuilds the indices and records from the points added so far and creates a new source. Each
    // observing image gets one record covering all points, in the order given, so the order of the
    // argument is the order of the records. Points added later count only after another call.
    void make(std::vector<std::uint32_t> observingImages)
    {
        indices.clear();
        records.clear();
        for (std::uint32_t i = 0; i < points.size(); ++i)
            indices.push_back(i);
        for (std::uint32_t image : observingImages)
            records.push_back({0, image, 0, static_cast<std::uint32_t>(points.size())});
        TiePointArrays arrays{points.data(),
                              static_cast<std::uint32_t>(points.size()),
                              indices.data(),
                              indices.size(),
                              records.data(),
                              static_cast<std::uint32_t>(records.size()),
                              tracks.data(),
                              trackImages.data(),
                              3};
        ASSERT_EQ(S_OK, createTiePointSource(source.put(), arrays));
    }
};

// The fixture keeps the whole chain of inputs alive as members, because the later objects are
// created from raw pointers to the earlier ones. Image 0 is the reference; images 1 and 2 are its
// neighbours.
class DepthSimMap : public testing::GpuTest {
protected:
    void SetUp() override
    {
        useDevices({{"Device", 7, 5, 1ull << 30}});
        scene = testing::makeDepthTestScene(kWidth, kHeight, kFocal, {1.0, -1.0});
        cameras = {scene.reference, scene.neighbours[0], scene.neighbours[1]};
        provider = Holder<SceneImageProvider>(new SceneImageProvider);
        for (std::uint32_t i = 0; i < 3; ++i)
            provider->images.push_back(scene.images->images[i]);
        // Rows 2, 8, 14, 20, 26 and columns 2, 9, 16, 23, 30, 37 give 30 points on the plane, all
        // inside the window.
        for (int v = 2; v < kHeight; v += 6)
            for (int u = 2; u < kWidth; u += 7)
                points.add(u + 0.25, v + 0.5);
    }

    // Item 0 with both other images as neighbours, or none.
    void makeList(bool withNeighbours, std::uint8_t keepIntermediate = 0)
    {
        DepthMapParams params = makeDepthMapParams(DepthMapParamsInput{});
        params.iterationCount = 1;
        params.randomStepCount = 1;
        params.priorMinTrackLength = 2;
        params.keepIntermediateImages = keepIntermediate;
        params.keepIntermediateMesh = keepIntermediate;
        const std::uint32_t neighbours[] = {1, 2, 0, 0};
        // Item i owns the neighbours from first[i] up to first[i + 1]. With neighbours the offsets
        // 0, 2, 3, 4 give item 0 images 1 and 2, and items 1 and 2 image 0 each. Without, the
        // offsets 0, 0, 1, 2 leave item 0 empty, and the list starts two entries later so that the
        // other items still get image 0.
        const std::uint32_t first[] = {0, withNeighbours ? 2u : 0u, withNeighbours ? 3u : 1u, withNeighbours ? 4u : 2u};
        ASSERT_EQ(S_OK,
                  createWholeImageWorkList(params, cameras.data(), 3, withNeighbours ? neighbours : neighbours + 2,
                                           first, nullptr, workList.put()));
        // The cache takes the tie-point source as it is now, so points.make has to come before
        // makeList.
        ASSERT_EQ(S_OK, createImagePriorCache(cache.put(), 8, provider.get(), points.source.get(), workList.get()));
        const std::uint32_t views[] = {0};
        ASSERT_EQ(S_OK, createImagePriorPipeline(pipeline.put(), views, 1, cache.get()));
    }

    // Returns the first failure, since each step runs only after the one before succeeded. The
    // pipeline is made for the single view 0, which nextView hands out here, so a test that runs
    // twice calls makeList in between.
    HRESULT run(std::int32_t stageType = kStandardDepthStage)
    {
        // As the engine prepares each worker's device.
        HRESULT hr = workList->selectDeviceForTextures(0);
        std::uint32_t view = 0;
        if (SUCCEEDED(hr))
            hr = pipeline->nextView(&view, nullptr);
        if (SUCCEEDED(hr))
            hr = computeDepthSimMap(workList.get(), stageType, 0, view, pipeline.get(), points.source.get(), sink.get(),
                                    grid.put(), blocks.put());
        return hr;
    }

    testing::DepthTestScene scene;
    std::vector<MvsCamera> cameras;
    Holder<SceneImageProvider> provider;
    TiePoints points;
    Holder<IDepthMapWorkList> workList;
    Holder<IImageNeighbourhoodCache> cache;
    Holder<IImagePriorPipeline> pipeline;
    Holder<testing::RecordingSink> sink{new testing::RecordingSink};
    Holder<IRasterGrid> grid;
    Holder<IPointGrid> blocks;
};

TEST_F(DepthSimMap, DepthRangeComesFromTheLastRecordOfTheImage)
{
    // Pixel (20, 15) is the principal point, so x and y are 0 and the point stays in the window at
    // any depth.
    points.add(20, 15, 4.0); // nearest
    points.add(20, 15, 30.0); // farthest
    points.add(-5, 15, 1.0); // outside the window: ignored
    // Image 0 comes second, so its record is found only by looking past the one of image 1.
    points.make({1, 0});
    makeList(true);
    float low = 0, high = 0;
    ASSERT_EQ(S_OK, estimateDepthRangeFromTiePoints(*workList->getItem(0), points.source.get(), &low, &high));
    // Half the nearest depth, 4 / 2, and twice the farthest, 30 * 2. Had the point at depth 1 been
    // counted, the low end would be 0.5.
    EXPECT_FLOAT_EQ(2.0f, low);
    EXPECT_FLOAT_EQ(60.0f, high);
    // max / 10000 wins over half the minimum when the range is very deep.
    points.add(20, 15, 1e5);
    points.make({0});
    ASSERT_EQ(S_OK, estimateDepthRangeFromTiePoints(*workList->getItem(0), points.source.get(), &low, &high));
    // 1e5 / 10000 = 10 is larger than 4 / 2 = 2, so the larger of the two bounds is taken.
    EXPECT_FLOAT_EQ(10.0f, low);
    // No record for the image: E_FAIL.
    points.make({1, 2});
    EXPECT_EQ(E_FAIL, estimateDepthRangeFromTiePoints(*workList->getItem(0), points.source.get(), &low, &high));
}

TEST_F(DepthSimMap, ItemsWithoutNeighboursOrTiePointsGiveNoOutputAndNoGpuWork)
{
    points.make({0});
    makeList(false);
    ASSERT_EQ(S_OK, run());
    EXPECT_FALSE(grid);
    EXPECT_FALSE(blocks);
    EXPECT_TRUE(sink->stages.empty());

    // Every tie point outside the window: the range is empty.
    TiePoints outside;
    // One point to the left of the 40-pixel window and one to the right. Image 0 does have a
    // record, so this ends in S_OK without output, unlike the missing record below.
    outside.add(-10, 5);
    outside.add(70, 5);
    outside.make({0});
    points = std::move(outside);
    makeList(true);
    ASSERT_EQ(S_OK, run());
    EXPECT_FALSE(grid);
    EXPECT_TRUE(sink->stages.empty());

    TiePoints unobserved;
    // This point lies inside the window, but only image 1 has a record. That is a failure, not an
    // empty result.
    unobserved.add(10, 5);
    unobserved.make({1});
    points = std::move(unobserved);
    makeList(true);
    EXPECT_EQ(E_FAIL, run());
}

TEST_F(DepthSimMap, ViewOfThePlaneGivesItsDepthAndABlockGridWithTheCameraTransform)
{
    points.make({0});
    makeList(true, 1);
    ASSERT_EQ(S_OK, run());
    ASSERT_TRUE(grid);
    ASSERT_TRUE(blocks);
    EXPECT_EQ(std::uint32_t(kWidth), grid->getWidth());
    EXPECT_EQ(std::uint32_t(kHeight), grid->getHeight());
    std::uint32_t w = 0, h = 0;
    RasterSample* cells = nullptr;
    ASSERT_EQ(S_OK, grid->getSamples(&w, &h, &cells));
    int close = 0;
    // Counts samples within 1 unit of the plane's depth of 10. More than 600 of the 1200 must be
    // that close; the rest may be off, so a single short iteration is enough.
    for (std::uint32_t i = 0; i < w * h; ++i)
        close += std::fabs(cells[i].depth - kSceneDepth) < 0.1 * kSceneDepth;
    EXPECT_GT(close, int(w * h) / 2);
    EXPECT_EQ(0, liveCount(0));
    // The whole sequence is compared, so an extra, missing or reordered stage fails the test.
    EXPECT_EQ(
        (std::vector<int>{int(kPriorDepthStage), int(kDepthUploadStage), 0x2202, 0x2203, int(kDepthEstimationStage)}),
        sink->stages);

    // The block grid: one block for a 40 x 30 window, the identity stored,
    // and a matrix whose rows c0..c3 take a pixel at a depth back to the
    // world as (u c0 + v c1 + c2) d + c3, c3 the centre.
    EXPECT_EQ(1u, blocks->getWidth());
    EXPECT_EQ(1u, blocks->getHeight());
    EXPECT_EQ(0, blocks->getSourceIndex());
    EXPECT_EQ(0, blocks->getSourceGroup());
    RangeDescriptor descriptor;
    ASSERT_EQ(S_OK, blocks->getDescriptor(&descriptor));
    const DepthMapIdentity identity = computeDepthMapIdentity(workList.get(), 0);
    // The identity occupies the leading bytes of the descriptor, and only those are compared.
    EXPECT_EQ(0, std::memcmp(&descriptor, &identity, sizeof identity));
    const Vector3 origin{0, 0, 0};
    Matrix4f m;
    ASSERT_EQ(S_OK, blocks->getMatrixRelativeTo(&origin, &m));
    // Worked by hand: x = (13.5 - 20) * 10 / 40 = -1.625, y = (7.5 - 15) * 10 / 40 = -1.875, z =
    // 10. The input vector is (135, 75, 10, 1), pixel coordinates already multiplied by the depth.
    const double u = 13.5, v = 7.5, d = kSceneDepth;
    const double world[3] = {(u - 0.5 * kWidth) * d / kFocal, (v - 0.5 * kHeight) * d / kFocal, d};
    const double in[4] = {u * d, v * d, d, 1};
    for (int r = 0; r < 3; ++r) {
        double sum = 0;
        for (int c = 0; c < 4; ++c)
            sum += m(c, r) * in[c];
        EXPECT_NEAR(world[r], sum, 1e-3) << r;
    }
    const Vector3 centre = blocks->getPosition();
    EXPECT_NEAR(0.0, centre.x, 1e-6);
    EXPECT_NEAR(0.0, centre.z, 1e-6);
    EXPECT_EQ(1.0f, m(3, 3));
    const GridPoint* block = nullptr;
    ASSERT_EQ(S_OK, blocks->getSamples(&w, &h, &block));
    DepthBlock bounds;
    // The grid hands out its cells as GridPoint, but the cell's bytes are those of a DepthBlock,
    // so they are copied into one instead of being read through a cast pointer.
    std::memcpy(&bounds, block, sizeof bounds);
    EXPECT_GT(bounds.count, std::uint32_t(close));
    EXPECT_LT(bounds.minDepth, bounds.maxDepth);
    // The diagnostics were asked for and emitted without failing the view.
    EXPECT_TRUE(sink->ends.size() >= 3);
    // One line of phase times for the view, with every phase and the
    // iterations the estimation ran.
    const std::u16string head = u"Depth map of image 0 (40 x 30): upload ";
    int phaseLines = 0;
    for (const std::u16string& line : sink->logs) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (line.rfind(head, 0) != 0)
            continue;
        ++phaseLines;
        for (const char16_t* phase :
             {u" s, initialisation ", u" s, propagation ", u" iterations), filtering ", u" s, write-back "})
            EXPECT_NE(std::u16string::npos, line.find(phase)) << std::string(line.begin(), line.end());
        const std::size_t open = line.find(u" s ("), close = line.find(u" iterations)");
        // The marker before the number is four characters long, so the digits start at open + 4.
        // The last condition asks for at least one digit and keeps the length passed to substr
        // from wrapping below zero.
        ASSERT_TRUE(open != std::u16string::npos && close != std::u16string::npos && open + 4 < close);
        const std::string iterations = std::to_string(workList->getParams()->iterationCount);
        EXPECT_EQ(std::u16string(iterations.begin(), iterations.end()), line.substr(open + 4, close - open - 4))
            << "the iterations of the view's one tile";
    }
    EXPECT_EQ(1, phaseLines);
}

TEST_F(DepthSimMap, OtherStageTypesFailAfterTheUploadAndReleaseTheDevice)
{
    points.make({0});
    makeList(true);
    // Stage type 2 is not the standard one. The live count afterwards shows that the error path
    // gives back what it took on the device.
    EXPECT_EQ(E_NOTIMPL, run(2));
    EXPECT_FALSE(grid);
    EXPECT_EQ(0, liveCount(0));

    // Cancelled: E_ABORT, the device clean.
    makeList(true);
    // Set after the new list is made and before run, so the computation meets a cancelled sink.
    sink->cancelled = true;
    EXPECT_EQ(E_ABORT, run());
    EXPECT_EQ(0, liveCount(0));
}

TEST_F(DepthSimMap, IdentityHashesCountPositionsOnAcrossNeighbours)
{
    points.make({0});
    makeList(true);
    // The hash written out: each byte b at running position p adds
    // a ^ (a * K) with a = b ^ p to four sums, which are XOR-ed.
    auto hash = [](const std::vector<const MvsCamera*>& cameras) {
        std::uint32_t s[4] = {0, 0, 0, 0};
        const std::uint32_t k[4] = {7655u, 12963745u, 111927641u, 123235u};
        std::uint32_t p = 0;
        for (const MvsCamera* c : cameras) {
            std::uint8_t bytes[32];
            // Copied field by field into 24 bytes, followed by the image index as 64 bits, so that
            // no padding of the camera's own structures enters the hash.
            const std::int32_t record[6] = {c->window.imageWidth, c->window.imageHeight, c->window.x0,
                                            c->window.y0,         c->window.x1,          c->window.y1};
            std::memcpy(bytes, record, 24);
            const std::uint64_t index = c->imageIndex;
            std::memcpy(bytes + 24, &index, 8);
            for (std::uint8_t b : bytes) {
                // The position runs on over all cameras and is never reset, so the second camera
                // starts at 32. A byte 40 at position 0 gives a = 40 and adds 40 ^ (40 * 7655) =
                // 306224 to the first sum. A zero byte at position 1 still gives a = 1 and adds
                // 7654. Sums wrap at 32 bits.
                const std::uint32_t a = b ^ p++;
                for (int i = 0; i < 4; ++i)
                    s[i] += a ^ (a * k[i]);
            }
        }
        return s[0] ^ s[1] ^ s[2] ^ s[3];
    };
    const DepthMapIdentity identity = computeDepthMapIdentity(workList.get(), 0);
    EXPECT_EQ(hash({&workList->getItem(0)->camera}), identity.ownHash);
    EXPECT_EQ(hash({workList->getNeighbourCamera(0, 0), workList->getNeighbourCamera(0, 1)}), identity.neighbourHash);
    // Hashing the neighbours one by one would restart the position at 0 for each, which must give
    // another value.
    EXPECT_NE(hash({workList->getNeighbourCamera(0, 0)}) ^ hash({workList->getNeighbourCamera(0, 1)}),
              identity.neighbourHash);
    EXPECT_EQ(kWidth, identity.imageWidth);
    // Compared with freshly made default parameters: the iteration counts and flags that makeList
    // sets afterwards leave this value alone.
    EXPECT_EQ(makeDepthMapParams(DepthMapParamsInput{}).identity, identity.identity);
}

} // namespace
} // namespace vm
