// The engine's state types on their own, without an engine around them.
#include "applications/alignment/engine/camera_inputs.h"
#include "applications/alignment/engine/pair_graph.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Four cameras and a graph that reads its thresholds through a pointer to `settings`, so a test
// can change them after a pair exists. The graph is declared last and is therefore destroyed
// before the cameras and settings it refers to.
struct PairGraphTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, cameras.allocate(4));
        settings.requiredInliers = 35;
        settings.requiredInliersScan = 20;
        graph.setSettings(&settings);
    }
    SfmCamera* camera(std::uint32_t j) { return &cameras.cameras[j]; }

    CameraInputs cameras;
    AlignmentSettings settings{};
    PairGraph graph;
};

TEST_F(PairGraphTest, ActivationReadsTheInliersOfTheSettingsAtThatTime)
{
    EXPECT_EQ(graph.deadPairMarker.flags, kPairRetired);
    // The settings may change between creation and activation (a stage
    // lowers them): the pair takes the values it finds when activated.
    struct Case {
        std::uint32_t scanSide; // 0 none, 1 first camera, 2 second camera
        std::int32_t imagePairs, scanPairs, expected;
    };
    // The second and third rows make one side a laser scan, so the scan threshold applies
    // whichever side it is: with 35 for images and 7 for scans, the pair gets 7.
    const Case cases[] = {{0, 10, 20, 10}, {1, 35, 7, 7}, {2, 35, 9, 9}};
    std::uint32_t next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanSide);
        SfmCamera* a = camera(0);
        // Camera 0 meets cameras 1, 2 and 3 in turn, which uses up the four allocated and gives
        // every case a new pair.
        SfmCamera* b = camera(1 + next++);
        a->flags = c.scanSide == 1 ? kCameraLaserScan : 0;
        b->flags = c.scanSide == 2 ? kCameraLaserScan : 0;
        SfmCameraPair* pair = nullptr;
        ASSERT_EQ(S_OK, graph.createPair(a, b, &pair));
        settings.requiredInliers = c.imagePairs;
        settings.requiredInliersScan = c.scanPairs;
        ASSERT_EQ(S_OK, graph.activatePair(pair));
        EXPECT_EQ(pair->requiredInliers, c.expected);
        // Creation leaves one reference, as the next test shows, and activation adds the second.
        EXPECT_EQ(pair->refCount, 2);
        EXPECT_EQ(graph.pairQueueAt(graph.pairQueueCount() - 1), pair);
    }
    EXPECT_EQ(graph.pairQueueCount(), 3u);
}

TEST_F(PairGraphTest, RemovingAMapEntryTakesOnlyTheNamedPair)
{
    SfmCameraPair* pair = nullptr;
    SfmCameraPair* other = nullptr;
    // Camera 2 is passed first on purpose: the record stores the lower index first, as the end of
    // this test checks.
    ASSERT_EQ(S_OK, graph.createPair(camera(2), camera(0), &pair));
    ASSERT_EQ(S_OK, graph.createPair(camera(1), camera(3), &other));
    // A key with the wrong pair and a pair under the wrong key are both refused, and the count
    // stays at 2.
    EXPECT_FALSE(graph.removePairMapEntry(0, 2, other));
    EXPECT_FALSE(graph.removePairMapEntry(0, 1, pair));
    EXPECT_EQ(graph.pairMapCount(), 2u);
    EXPECT_TRUE(graph.removePairMapEntry(2, 0, pair));
    EXPECT_EQ(graph.findPair(0, 2), nullptr);
    EXPECT_EQ(graph.findPair(3, 1), other);
    EXPECT_EQ(graph.pairMapCount(), 1u);
    // The entry is already gone, so a second removal reports false instead of failing.
    EXPECT_FALSE(graph.removePairMapEntry(0, 2, pair));
    // The pair itself is untouched: still the record of its two cameras.
    EXPECT_EQ(pair->cameras[0], camera(0));
    EXPECT_EQ(pair->cameras[1], camera(2));
    EXPECT_EQ(pair->refCount, 1);
}

TEST(CameraInputsTest, NumberingStopsAtTheCapacityAndMapsInputIds)
{
    CameraInputs inputs;
    ASSERT_EQ(S_OK, inputs.allocate(3));
    ASSERT_EQ(S_OK, inputs.inputIdMap.presize(4));
    for (std::uint32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(inputs.cameras[j].cameraIndex, j);
        EXPECT_EQ(inputs.cameras[j].workingBlock, &inputs.workingBlocks[j]);
        EXPECT_EQ(inputs.cameras[j].savedBlock, &inputs.savedBlocks[j]);
    }
    // Starts at a value that no numbering here gives, so an index left unwritten would show.
    std::uint32_t index = 99;
    for (std::uint32_t id : {70u, 71u, 72u}) {
        ASSERT_EQ(S_OK, inputs.numberCamera(id, &index));
        EXPECT_EQ(index, id - 70);
    }
    // The fourth id exceeds the capacity of 3. The refusal must leave both the count and the id
    // map as they were.
    EXPECT_EQ(E_UNEXPECTED, inputs.numberCamera(73, &index));
    EXPECT_EQ(inputs.cameraCount, 3u);
    const auto* node = inputs.inputIdMap.find(71);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->value, 1u);
    EXPECT_EQ(inputs.inputIdMap.find(73), nullptr);
}

TEST(CameraInputsTest, AdoptedFeaturesReplaceTheEarlierArrayAndReleaseIsIdempotent)
{
    CameraInputs inputs;
    ASSERT_EQ(S_OK, inputs.allocate(2));
    // Comes from allocateBlock because the inputs take the array over and free it; the test must
    // not free it itself. Its contents stay unset, as the checks compare pointers and counts.
    auto* features = static_cast<SfmFeature*>(allocateBlock(3 * sizeof(SfmFeature)));
    ASSERT_NE(features, nullptr);
    inputs.adoptFeatures(1, features, 3);
    // Refers into the camera array, so it must not be read once `release` has run.
    const SfmCamera& c = inputs.cameras[1];
    EXPECT_EQ(c.features, features);
    EXPECT_EQ(c.featureCount, 3u);
    EXPECT_EQ(c.firstFeature, features);
    EXPECT_EQ(c.lastFeature, features + 2);
    EXPECT_EQ(c.nextQuery, features);
    // For camera 1 the expected group is 1 with the top bit set, 0x80000001.
    EXPECT_EQ(c.matchGroup, 1u | 0x80000000u);
    // Adopting nothing frees the earlier array and leaves no feature range.
    inputs.adoptFeatures(1, nullptr, 0);
    EXPECT_EQ(c.firstFeature, nullptr);
    EXPECT_EQ(c.lastFeature, nullptr);
    EXPECT_EQ(c.featureCount, 0u);
    inputs.release();
    EXPECT_EQ(inputs.cameras, nullptr);
    EXPECT_EQ(inputs.cameraCapacity, 0u);
    inputs.release();
}

} // namespace
} // namespace vm
