#include "applications/alignment/inputs/feature_selection.h"

#include "applications/alignment/engine/testing/feature_input.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace vm {
namespace {

using testing::FeatureInput;

struct SelectionFixture : ::testing::Test {
    // Inputs 0..n-1 with the given reuse flags and detected features.
    void makeInputs(std::initializer_list<std::uint32_t> flags, std::uint32_t features = 6)
    {
        ASSERT_EQ(S_OK, (createObject<testing::FakeSfmPipeline, testing::FakeSfmPipeline>(frontEnd.put())));
        std::int32_t index = 0;
        for (std::uint32_t f : flags) {
            Holder<FeatureInput> input;
            ASSERT_EQ(S_OK, (createObject<FeatureInput, FeatureInput>(input.put(), 640, 480, index++)));
            input->flags = f;
            input->setDetected(features);
            inputs.push_back(input);
            frontEnd->inputs.push_back(Holder<ISfmInput>(input.get()));
        }
        ASSERT_EQ(S_OK, table.init(frontEnd.get(), DetectorSettings{10000, 40000, 1, 100.0f}));
    }
    static CameraRecord record(std::uint32_t input, std::uint32_t flags = 0)
    {
        CameraRecord r{};
        r.inputIndex = input;
        r.cameraFlags = flags;
        return r;
    }

    Holder<testing::FakeSfmPipeline> frontEnd;
    std::vector<Holder<FeatureInput>> inputs;
    FeatureSelectionTable table;
};

TEST_F(SelectionFixture, ModesFollowTheFlagsAndComponentsClaimInputs)
{
    makeInputs({0x10, 0x20, 0x30, 0, 0x20});
    EXPECT_EQ(1, table[0].mode);
    EXPECT_EQ(2, table[1].mode);
    EXPECT_EQ(1, table[2].mode);
    EXPECT_EQ(0, table[3].mode);

    const DetectorSettings a{1, 2, 1, 100.0f}, b{1, 2, 2, 100.0f};
    const CameraRecord records[] = {record(0), record(1), record(3), record(2, 0x4)};
    const DetectorSettings settings[] = {a, a, a, b};
    ASSERT_EQ(S_OK, table.claimInputs(records, 4, settings, 4));
    EXPECT_TRUE(table[0].inUse);
    EXPECT_TRUE(sameDetectorSettings(a, table[0].settings));
    EXPECT_FALSE(table[2].inUse) << "a record not using its input claims nothing";
    EXPECT_FALSE(table[3].inUse) << "no reuse without a mode";
    EXPECT_TRUE(sameDetectorSettings(a, loadingSettings(table, 1)));
    EXPECT_EQ(1, loadingSettings(table, 2).downscale);

    // A second component naming input 1 with other settings ends its reuse.
    const CameraRecord again[] = {record(1)};
    ASSERT_EQ(S_OK, table.claimInputs(again, 1, &b, 1));
    EXPECT_EQ(0, table[1].mode);
    // A component whose settings count differs disables reuse of its inputs.
    const CameraRecord counted[] = {record(0), record(4)};
    ASSERT_EQ(S_OK, table.claimInputs(counted, 2, &a, 1));
    EXPECT_EQ(0, table[0].mode);
    EXPECT_EQ(0, table[4].mode);
    // An input index beyond the inputs is refused when the counts agree.
    const CameraRecord beyond[] = {record(9)};
    EXPECT_EQ(E_INVALIDARG, table.claimInputs(beyond, 1, &a, 1));
}

// Camera and feature indexes of observations come from a file: those that
// name no camera, a camera whose input is unknown, or a feature index no
// detector makes are skipped, so neither the records nor the stamps are
// reached with them.
TEST_F(SelectionFixture, ObservationsWithUnusableIndexesAreSkipped)
{
    makeInputs({0x10, 0x20});
    const DetectorSettings s = table.defaults();
    const CameraRecord records[] = {record(0), record(1), record(77, 0x4)};
    const DetectorSettings settings[] = {s, s, s};
    ASSERT_EQ(S_OK, table.claimInputs(records, 3, settings, 3));

    PointObservation observations[] = {
        {0, 3, 0.1f, 0.2f},          // input 0 collects it
        {1, 5, 0.0f, 0.0f},          // input 1 wants index 5
        {7, 1, 0.0f, 0.0f},          // no such camera
        {2, 1, 0.0f, 0.0f},          // a flag-0x4 record with an input beyond the count
        {1, 1u << 24, 0.0f, 0.0f},   // beyond any detector output
        {0, 0xFFFFFFFFu, 0.0f, 0.0f},
    };
    TrackPoint point{};
    point.colour = 0x123456;
    point.observationCount = 6;
    point.observations = observations;
    ASSERT_EQ(S_OK, table.collectObservedFeatures(records, 3, &point, 1, false));
    ASSERT_NE(nullptr, table[0].collected);
    EXPECT_EQ(3, table[0].collected->featureIndex);
    EXPECT_EQ(0x123456, table[0].collected->colour);
    EXPECT_EQ(nullptr, table[0].collected->next);
    ASSERT_NE(nullptr, table[1].wanted);
    EXPECT_EQ(5u, table[1].wanted->featureIndex);
    EXPECT_EQ(nullptr, table[1].wanted->next);
    EXPECT_EQ(5, table.largestIndex()) << "the stamps stay small";
}

TEST_F(SelectionFixture, StoredRangesBeyondTheStoredFeaturesAreRefused)
{
    makeInputs({0x20});
    const DetectorSettings s = table.defaults();
    const CameraRecord records[] = {record(0)};
    ASSERT_EQ(S_OK, table.claimInputs(records, 1, &s, 1));
    std::vector<std::uint8_t> keypoints(24 * 4, 0), descriptors(48 * 4, 7);
    for (std::int32_t k = 0; k < 4; ++k) {
        const std::int32_t words[6] = {0x10 + k, 2 * k, 0, 0, 0, 0};
        std::memcpy(&keypoints[24 * k], words, sizeof words);
    }
    struct Case {
        std::int32_t first, count;
        HRESULT expected;
    };
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    for (const Case c : {Case{2, 3, E_INVALIDARG}, Case{big, big, E_INVALIDARG}, Case{-1, 2, E_INVALIDARG},
                         Case{4, 1, E_INVALIDARG}, Case{1, 3, S_OK}}) {
        SCOPED_TRACE(c.first);
        const std::int32_t ranges[2] = {c.first, c.count};
        EXPECT_EQ(c.expected,
                  table.collectStoredFeatures(records, 1, ranges, keypoints.data(), descriptors.data(), 4, 48));
    }
    const std::int32_t whole[2] = {0, 4};
    EXPECT_EQ(E_INVALIDARG,
              table.collectStoredFeatures(records, 1, whole, keypoints.data(), descriptors.data(), 4, 32));
    // The accepted range 1..3 was collected with its values.
    int n = 0;
    for (SelectedFeature* f = table[0].collected; f; f = f->next, ++n)
        EXPECT_EQ(f->colour - 0x10, f->featureIndex / 2);
    EXPECT_EQ(3, n);
}

TEST_F(SelectionFixture, SelectedFeaturesReplaceTheInputsArrays)
{
    makeInputs({0x20}, 6);
    const DetectorSettings s = table.defaults();
    const CameraRecord records[] = {record(0)};
    ASSERT_EQ(S_OK, table.claimInputs(records, 1, &s, 1));
    // Wanted: 4, 1, 4 again and 9 (beyond the input's six features: dropped).
    for (std::uint32_t index : {4u, 1u, 4u, 9u})
        ASSERT_EQ(S_OK, table.pushWanted(0, index));
    // The table's largest index would normally follow the wanted ones.
    SelectedFeature seed{};
    seed.featureIndex = 9;
    seed.x = 0.5f;
    ASSERT_EQ(S_OK, table.pushSelected(0, seed));

    FeatureLoadScratch scratch;
    ASSERT_EQ(S_OK, scratch.init(table.largestIndex()));
    ASSERT_EQ(S_OK, collectSelectedFeatures(table, scratch, inputs[0].get()));
    FeatureInput& input = *inputs[0].get();
    ASSERT_TRUE(input.arrays[0]);
    ASSERT_TRUE(input.arrays[7]);
    ASSERT_TRUE(input.arrays[4]);
    const std::uint32_t n = input.arrays[0]->getCount();
    ASSERT_EQ(3u, n) << "9 (collected), 4 and 1 once each";
    const std::int32_t* index = static_cast<const std::int32_t*>(input.arrays[7]->getData());
    const float* xy = static_cast<const float*>(input.arrays[0]->getData());
    const std::uint8_t* d = static_cast<const std::uint8_t*>(input.arrays[4]->getData());
    std::vector<std::int32_t> order(index, index + n);
    EXPECT_EQ((std::vector<std::int32_t>{1, 4, 9}), order);
    EXPECT_EQ(0.001f * 1, xy[0]);
    EXPECT_EQ(0.001f * 4, xy[2]);
    EXPECT_EQ(0.5f, xy[4]);
    EXPECT_EQ(1, d[0]);
    EXPECT_EQ(4, d[48]);
    EXPECT_EQ(nullptr, table[0].collected);

    // Without a selection in use nothing happens.
    makeInputs({0});
    EXPECT_EQ(S_FALSE, collectSelectedFeatures(table, scratch, inputs.back().get()));
    EXPECT_TRUE(selectionNeedsDetection(table, scratch, inputs.back().get()));
}

} // namespace
} // namespace vm
