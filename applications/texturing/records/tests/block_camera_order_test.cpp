/*
 * Checks how a block's candidate cameras are put in order and cut down to the number kept. The
 * ordering cases build a page whose records carry camera numbers from 100 up, run
 * orderBlockCameras on it and read the records back from the same page, since the call reorders
 * and shortens them in place. The last case tests the score normalisation by itself.
 */
#include "applications/texturing/records/block_camera_order.h"

#include "applications/document/modelstore/model_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vm {
namespace {

Holder<IAtlasPage> pageWithCameras(std::uint32_t count)
{
    const PartBox box{{-1, -1, -1, 1}, {1, 1, 1, 1}};
    const double origin[3] = {0, 0, 0};
    Holder<IModelObject> entity;
    EXPECT_EQ(S_OK, createModelObject(0, box, origin, nullptr, entity.put()));
    std::vector<ImageWindowRecord> records(count);
    for (std::uint32_t i = 0; i < count; ++i)
        records[i].camera = 100 + i;
    Holder<IAtlasPage> page;
    EXPECT_EQ(S_OK, createAtlasPage(page.put(), entity.get(), Box{}, count, records.data()));
    return page;
}

std::vector<std::uint32_t> camerasOf(IAtlasPage* page)
{
    std::uint32_t n = 0;
    const ImageWindowRecord* records = nullptr;
    EXPECT_EQ(S_OK, page->GetWindowRecords(&n, &records));
    std::vector<std::uint32_t> cameras;
    for (std::uint32_t i = 0; i < n; ++i)
        cameras.push_back(records[i].camera);
    return cameras;
}

TEST(BlockCameraOrderTest, WithoutScoresABlockKeepsFiveCamerasAtMostAndTheLimit)
{
    const struct {
        std::uint32_t candidates, limit, kept;
    } cases[] = {{7, 10, 5}, {7, 3, 3}, {4, 10, 4}, {0, 10, 0}, {6, 0, 0}};
    for (const auto& c : cases) {
        Holder<IAtlasPage> page = pageWithCameras(c.candidates);
        // Starts at a value that no case expects, so a call that returned without writing the
        // count would fail, even where 0 is due.
        std::uint32_t kept = 99;
        ASSERT_EQ(S_OK, orderBlockCameras(page.get(), nullptr, c.limit, &kept));
        EXPECT_EQ(c.kept, kept);
        auto cameras = camerasOf(page.get());
        ASSERT_EQ(c.kept, cameras.size());
        // The order without scores is left open: sorting brings equal numbers together, so
        // adjacent_find proves only that no camera is kept twice.
        std::sort(cameras.begin(), cameras.end());
        EXPECT_TRUE(std::adjacent_find(cameras.begin(), cameras.end()) == cameras.end());
        for (std::uint32_t camera : cameras)
            EXPECT_TRUE(camera >= 100 && camera < 100 + c.candidates);
    }
}

TEST(BlockCameraOrderTest, PrimaryScoresComeFirstAndRaiseTheKeptCount)
{
    // One positive primary score among four: it leads whatever the
    // fallback scores say; the rest follow by fallback score.
    Holder<IAtlasPage> page = pageWithCameras(4);
    CameraScorePair scores[4] = {{0, 3}, {0, 9}, {0.5, 0}, {0, 1}};
    std::uint32_t kept = 0;
    ASSERT_EQ(S_OK, orderBlockCameras(page.get(), scores, 10, &kept));
    EXPECT_EQ(4u, kept);
    EXPECT_EQ((std::vector<std::uint32_t>{102, 101, 100, 103}), camerasOf(page.get()));
    EXPECT_DOUBLE_EQ(1.0, scores[0].primary); // normalised and moved with its camera
    EXPECT_DOUBLE_EQ(1.0, scores[1].fallback);

    // Seven positive primaries among eight keep seven cameras.
    Holder<IAtlasPage> many = pageWithCameras(8);
    // Camera 100 + i gets primary 1 + i, so 106 leads with 7; camera 107 has primary 0 and is
    // dropped, although the limit of 10 has room for it.
    CameraScorePair more[8];
    for (int i = 0; i < 8; ++i)
        more[i] = {i < 7 ? 1.0 + i : 0.0, 1.0};
    ASSERT_EQ(S_OK, orderBlockCameras(many.get(), more, 10, &kept));
    EXPECT_EQ(7u, kept);
    EXPECT_EQ((std::vector<std::uint32_t>{106, 105, 104, 103, 102, 101, 100}), camerasOf(many.get()));
    EXPECT_EQ(E_POINTER, orderBlockCameras(nullptr, nullptr, 5, &kept));
}

TEST(BlockCameraOrderTest, ScoresBelowTheFloorAreDividedByTheFloor)
{
    // No primary is above 0 and the best fallback is only 1e-9, so both columns are divided by the
    // floor instead of their maximum: 1e-9 becomes about 0.0084, not 1.
    CameraScorePair scores[2] = {{0, 1e-9}, {-2147467259.0, 0}};
    EXPECT_EQ(0u, normalisePartScores(scores, 2));
    EXPECT_DOUBLE_EQ(1e-9 / 1.1920928955078125e-7, scores[0].fallback);
    EXPECT_DOUBLE_EQ(-2147467259.0 / 1.1920928955078125e-7, scores[1].primary);
}

} // namespace
} // namespace vm
