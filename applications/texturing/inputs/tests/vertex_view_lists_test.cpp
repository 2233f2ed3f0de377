#include "applications/texturing/inputs/vertex_view_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vm {
namespace {

std::vector<std::uint32_t> camerasOf(const VertexViewLists& lists, std::uint32_t v)
{
    const auto first = static_cast<std::uint32_t>(lists.lists[v]);
    const auto n = static_cast<std::uint32_t>(lists.lists[v] >> 32);
    return {lists.cameras.data() + first, lists.cameras.data() + first + n};
}

TEST(VertexViewListsTest, FullListsKeepTheBestScoresWithTheSmallestFirst)
{
    const Float4 p[2] = {{0, 0, 0, 1}, {0, 0, 0, 1}};
    VertexViewLists lists;
    ASSERT_EQ(S_OK, initVertexViewLists(lists, p, p, 2, 3));
    const float scores[] = {5, 2, 9, 7};
    for (std::uint32_t c = 0; c < 4; ++c)
        offerVertexView(lists, 1, c, scores[c]);
    std::vector<std::uint32_t> kept = camerasOf(lists, 1);
    ASSERT_EQ(3u, kept.size());
    EXPECT_EQ(0u, kept[0]); // score 5, the smallest kept, in the first slot
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ((std::vector<std::uint32_t>{0, 2, 3}), kept);
    EXPECT_TRUE(camerasOf(lists, 0).empty());
    // An offer equal to the kept minimum changes nothing.
    offerVertexView(lists, 1, 9, 5.0f);
    kept = camerasOf(lists, 1);
    EXPECT_EQ(kept.end(), std::find(kept.begin(), kept.end(), 9u));
}

TEST(VertexViewListsTest, IndexOfMinimumTakesTheEarliestOfEqualValues)
{
    const float values[] = {4, 3, 8, 3, 9, 1, 7, 1, 1};
    EXPECT_EQ(5, indexOfMinimum(values, 9));
    EXPECT_EQ(1, indexOfMinimum(values, 5));
    EXPECT_EQ(0, indexOfMinimum(values, 1));
    EXPECT_EQ(-1, indexOfMinimum(values, 0));
}

TEST(VertexViewListsTest, ACameraIsOfferedOnlyToVerticesItSees)
{
    // A camera at the origin looking along +z: u = 100 x / z + 50, v the same
    // with y; w = z. Depth map of 100 x 100 cells at depth 10.
    VertexViewCamera camera{};
    const float m[16] = {100, 0, 0, 0, 0, 100, 0, 0, 50, 50, 1, 1, 0, 0, 0, 0};
    std::copy(m, m + 16, camera.projection);
    camera.width = 100;
    camera.height = 100;
    camera.focal = 100;
    camera.identifier = 42;
    camera.depthWidth = 100;
    std::vector<std::uint64_t> cells(100 * 100);
    const float depth = 10.0f;
    for (auto& c : cells)
        std::memcpy(&c, &depth, sizeof depth);
    camera.depthCells = cells.data();
    const Float4 positions[] = {
        {0, 0, 10, 1}, // seen, facing the camera
        {0, 0, -10, 1}, // behind
        {-5, 0, 10, 1}, // exactly on the image border (u = 0)
        {0, 0, 12, 1}, // hidden: |d - w| = 2 > 10 w / f = 1.2
        {0.1f, 0, 10, 1}, // seen, normal pointing away
    };
    const Float4 normals[] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, 1, 0}};
    VertexViewLists lists;
    ASSERT_EQ(S_OK, initVertexViewLists(lists, positions, normals, 5, 2));
    offerCameraToVertices(lists, 5, camera, ParallelTeam::whole());
    EXPECT_EQ((std::vector<std::uint32_t>{42}), camerasOf(lists, 0));
    EXPECT_TRUE(camerasOf(lists, 1).empty());
    EXPECT_TRUE(camerasOf(lists, 2).empty());
    EXPECT_TRUE(camerasOf(lists, 3).empty());
    ASSERT_EQ((std::vector<std::uint32_t>{42}), camerasOf(lists, 4));
    EXPECT_NEAR(100.0f, lists.scores[0], 1e-3f); // (f / w)^2 x 1
    EXPECT_LT(lists.scores[lists.lists[4] & 0xFFFFFFFFu], 0.0f);
}

} // namespace
} // namespace vm
