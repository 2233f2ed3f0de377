/*
 * Checks the camera highlight list and the highlight region node through their interfaces, with a
 * listener that records the change flags the nodes send. Records are written straight into the
 * array that resize hands out, and listeners hear of them at commit, whereas the region's setters
 * notify at once. Getters and refused calls are checked for what they leave untouched as well as
 * for what they return. A recorder is declared ahead of its node, because locals are destroyed in
 * reverse order.
 */
#include "applications/render/scene/highlight_nodes.h"

#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/tests/drawable_test_support.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::ChangeRecorder;

TEST(CameraHighlightListTest, ResizeHandsOutRoomAndKeepsItForTheSameCount)
{
    ChangeRecorder recorder; // outlives the node that holds it
    Holder<ICameraHighlightList> list;
    ASSERT_EQ(createCameraHighlightNode(list.put(), u"cameraHot"), S_OK);
    Holder<ISceneNode> node = queryNode<ISceneNode>(list.get());
    EXPECT_EQ(std::u16string(node->getName()), u"cameraHot");
    GUID kind{};
    EXPECT_EQ(*node->getKind(&kind), kCameraHighlightListKind);
    ASSERT_EQ(node->addListener(&recorder, 0, 0xFFFFFFFF), S_OK);

    // Starts at 9 so that the zero expected below must have been written by getRecords. An empty
    // list is a success with count 0, not an error.
    std::uint32_t count = 9;
    const CameraFrustumRecord* read = nullptr;
    ASSERT_EQ(list->getRecords(&count, &read), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list->getRecords(nullptr, &read), E_POINTER);

    CameraFrustumRecord* records = nullptr;
    EXPECT_EQ(list->resize(0, &records), E_INVALIDARG);
    EXPECT_EQ(list->resize(2, nullptr), E_POINTER);
    ASSERT_EQ(list->resize(2, &records), S_OK);
    // Edits the list's storage in place. Asking for the same count again must give back this
    // pointer with the colour intact, so a caller can fetch the array anew without losing what it
    // wrote.
    records[1].colour = 0xFFA0A0A0;
    records[1].size = 0.2f;
    CameraFrustumRecord* again = nullptr;
    ASSERT_EQ(list->resize(2, &again), S_OK);
    EXPECT_EQ(again, records);
    EXPECT_EQ(again[1].colour, 0xFFA0A0A0u);
    EXPECT_TRUE(recorder.changes.empty());

    // The recorder was still empty after two resizes and two field writes, so the single
    // ChangeGeometry comes from commit.
    ASSERT_EQ(list->commit(), S_OK);
    EXPECT_EQ(recorder.changes, std::vector<std::uint32_t>{NodeChangeFlags::ChangeGeometry});
    ASSERT_EQ(list->getRecords(&count, &read), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(read[1].size, 0.2f);
}

// A count whose record bytes overflow 32 bits is refused and the list keeps
// its records.
TEST(CameraHighlightListTest, CountsTooLargeForTheRecordsAreRefused)
{
    Holder<ICameraHighlightList> list;
    ASSERT_EQ(createCameraHighlightNode(list.put(), u"cameraHot"), S_OK);
    CameraFrustumRecord* records = nullptr;
    ASSERT_EQ(list->resize(3, &records), S_OK);
    // 44739243 records of 96 bytes are 32 bytes past 4 GiB.
    for (const std::uint32_t count : {44739243u, 0xFFFFFFFFu}) {
        // A size computed in 32 bits would wrap to 32 bytes for the first count, less than one
        // record, and so look easy to allocate.
        CameraFrustumRecord* refused = nullptr;
        EXPECT_EQ(list->resize(count, &refused), E_OUTOFMEMORY) << count;
        EXPECT_EQ(refused, nullptr);
    }
    std::uint32_t count = 0;
    const CameraFrustumRecord* kept = nullptr;
    ASSERT_EQ(list->getRecords(&count, &kept), S_OK);
    EXPECT_EQ(count, 3u);
    // The same address shows that the refused calls neither freed nor moved the array, so pointers
    // handed out earlier stay usable.
    EXPECT_EQ(kept, records);
}

TEST(HighlightRegionTest, PositionIsSetAndCleared)
{
    ChangeRecorder recorder; // outlives the node that holds it
    Holder<IHighlightRegionNode> region;
    ASSERT_EQ(createHighlightRegionNode(region.put()), S_OK);
    Holder<ISceneNode> node = queryNode<ISceneNode>(region.get());
    EXPECT_EQ(std::u16string(node->getName()), u"suggestedGcpX");
    ASSERT_EQ(node->addListener(&recorder, 0, 0xFFFFFFFF), S_OK);
    EXPECT_EQ(region->getPosition(), nullptr);

    const float centre[3] = {1.5f, -2, 3};
    ASSERT_EQ(region->setPosition(centre), S_OK);
    const float* position = region->getPosition();
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position[0], 1.5f);
    EXPECT_EQ(position[1], -2.0f);
    EXPECT_EQ(position[2], 3.0f);

    ASSERT_EQ(region->setPosition(nullptr), S_OK);
    EXPECT_EQ(region->getPosition(), nullptr);
    // One entry for setting the centre and one for clearing it; the getPosition calls between them
    // add none.
    EXPECT_EQ(recorder.changes,
              (std::vector<std::uint32_t>{NodeChangeFlags::ChangeGeometry, NodeChangeFlags::ChangeGeometry}));
    // Nothing to pick.
    PickRecord record{};
    testing::preparePick(record);
    ASSERT_EQ(node->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitNode, nullptr);
}

TEST(HighlightRegionTest, MarkerParametersAndColourAreKeptApartFromTheCentre)
{
    ChangeRecorder recorder;
    Holder<IHighlightRegionNode> region;
    ASSERT_EQ(createHighlightRegionNode(region.put()), S_OK);
    ASSERT_EQ(queryNode<ISceneNode>(region.get())->addListener(&recorder, 0, 0xFFFFFFFF), S_OK);
    // The 7s show that a failed getParameters leaves the caller's array alone.
    float out[kMarkerParameterCount] = {7, 7, 7};
    EXPECT_EQ(region->getParameters(out), E_FAIL) << "a new node has none";
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(region->getParameters(nullptr), E_POINTER);
    EXPECT_EQ(region->getColour(), 0xFFFFD700u);

    const float parameters[kMarkerParameterCount] = {2.5f, 1.0f, -3.0f};
    ASSERT_EQ(region->setParameters(parameters), S_OK);
    ASSERT_EQ(region->setColour(0x9A00BFFFu), S_OK);
    ASSERT_EQ(region->getParameters(out), S_OK);
    EXPECT_EQ(out[0], 2.5f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], -3.0f);
    EXPECT_EQ(region->getColour(), 0x9A00BFFFu);
    EXPECT_EQ(region->getPosition(), nullptr) << "parameters set no centre";

    ASSERT_EQ(region->setParameters(nullptr), S_OK);
    EXPECT_EQ(region->getParameters(out), E_FAIL);
    EXPECT_EQ(region->getColour(), 0x9A00BFFFu) << "clearing keeps the colour";
    // Three changes: parameters set, colour set, parameters cleared. The parentheses matter, since
    // braces would build a two-element vector holding 3 and the flag.
    EXPECT_EQ(recorder.changes, std::vector<std::uint32_t>(3, NodeChangeFlags::ChangeGeometry));
}

} // namespace
} // namespace vm
