#include "applications/app/project/component_pair_lists.h"

#include "applications/app/project/component_entry.h"
#include "applications/document/component/input_record_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// Input keys differ from the camera indexes, so that a mix-up shows.
constexpr std::uint32_t kKey0 = 10;
constexpr std::uint32_t kKey1 = 11;
constexpr std::uint32_t kKey2 = 12;
constexpr float kCallerWord = 7.0f;

struct PointSpec {
    std::uint32_t flags;
    std::vector<PointObservation> seen;
};

// Three cameras and five points: two live points seen by cameras 0 and 1
// (the second twice in camera 0), a removed and an unset point seen by
// both, and a live point seen by cameras 0 and 2.
struct PairListFixture : ::testing::Test {
    void SetUp() override
    {
        const std::vector<PointSpec> specs = {
            {0x1, {{0, 0, 0.1f, 0.2f}, {1, 0, 0.3f, 0.4f}}},
            {0x1, {{0, 1, 0.5f, 0.5f}, {1, 1, -0.3f, -0.1f}, {0, 2, 0.6f, 0.7f}}},
            {0x5, {{0, 3, 0.9f, 0.9f}, {1, 2, 0.9f, 0.9f}}},
            {0x0, {{0, 4, 0.8f, 0.8f}, {1, 3, 0.8f, 0.8f}}},
            {0x1, {{0, 5, 0.2f, 0.2f}, {2, 0, 0.1f, 0.1f}}},
        };
        std::size_t observationCount = 0;
        for (const PointSpec& spec : specs)
            observationCount += spec.seen.size();
        Holder<IInputRecordTable> table;
        ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
        ASSERT_EQ(S_OK, createComponent(GUID_NULL, 0x100, 3, specs.size(), 0, observationCount, table.get(),
                                        component.put()));
        for (std::uint32_t i = 0; i < 3; ++i) {
            CameraRecord camera{};
            camera.intrinsics.focal = 1.0;
            camera.inputIndex = kKey0 + i;
            ASSERT_EQ(S_OK, component->setCamera(i, camera));
        }
        TrackPoint* points = nullptr;
        PointObservation* observations = nullptr;
        std::int32_t n = 0;
        std::int32_t m = 0;
        ASSERT_EQ(S_OK, component->getPoints(&points, &n));
        ASSERT_EQ(S_OK, component->getObservations(&observations, &m));
        ASSERT_EQ(specs.size(), static_cast<std::size_t>(n));
        ASSERT_EQ(observationCount, static_cast<std::size_t>(m));
        for (const PointSpec& spec : specs) {
            TrackPoint& p = *points++;
            p = TrackPoint{};
            p.position[3] = 1.0;
            p.pointFlags = spec.flags;
            p.observationCount = static_cast<std::uint32_t>(spec.seen.size());
            p.observations = observations;
            for (const PointObservation& o : spec.seen)
                *observations++ = o;
        }
        ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
        ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
    }

    std::vector<PointPairRecord> pairs(std::uint32_t a, std::uint32_t b, std::uint32_t capacity, HRESULT* hr)
    {
        std::vector<PointPairRecord> out(capacity);
        for (PointPairRecord& r : out)
            for (float& v : r.values)
                v = kCallerWord;
        std::uint32_t written = 99;
        IComponentEntry* face = entry.get();
        *hr = face->getPointPairs(a, b, out.data(), capacity, &written);
        EXPECT_LE(written, capacity);
        out.resize(written);
        return out;
    }

    Holder<IComponent> component;
    Holder<ComponentEntry> entry;
};

TEST_F(PairListFixture, SharedCountHalvesEachPointsObservationsInEitherCamera)
{
    IComponentEntry* face = entry.get();
    // Points 0 to 3 count one each; point 4 has one observation among
    // cameras 0 and 1, which halves to nothing.
    EXPECT_EQ(4u, face->getSharedPointCount(kKey0, kKey1));
    EXPECT_EQ(4u, face->getSharedPointCount(kKey1, kKey0));
    // The same camera twice counts every observation in it once.
    EXPECT_EQ(6u, face->getSharedPointCount(kKey0, kKey0));
    // Point 1's two observations in camera 0 count as one shared point.
    EXPECT_EQ(2u, face->getSharedPointCount(kKey0, kKey2));
    EXPECT_EQ(0u, face->getSharedPointCount(kKey0, kKey2 + 1));
    EXPECT_EQ(0u, face->getMatchCount(kKey0, kKey1));
}

TEST_F(PairListFixture, PairsComeFromLivePointsSeenByBothWithTheLastObservation)
{
    HRESULT hr = E_UNEXPECTED;
    const std::vector<PointPairRecord> forward = pairs(kKey0, kKey1, 4, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(2u, forward.size());
    const float expected[2][8] = {
        {kCallerWord, kCallerWord, 0.1f, 0.2f, 1.0f, 0.3f, 0.4f, 1.0f},
        {kCallerWord, kCallerWord, 0.6f, 0.7f, 1.0f, -0.3f, -0.1f, 1.0f},
    };
    for (int r = 0; r < 2; ++r)
        for (int v = 0; v < 8; ++v)
            EXPECT_EQ(expected[r][v], forward[r].values[v]) << "record " << r << " value " << v;

    const std::vector<PointPairRecord> backward = pairs(kKey1, kKey0, 4, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(2u, backward.size());
    EXPECT_EQ(-0.3f, backward[1].values[kPairFirstX]);
    EXPECT_EQ(0.7f, backward[1].values[kPairSecondY]);
}

TEST_F(PairListFixture, PairsStopAtTheRoomGivenAndRefuseUnknownKeys)
{
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(1u, pairs(kKey0, kKey1, 1, &hr).size());
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_TRUE(pairs(kKey0, kKey2 + 5, 4, &hr).empty());
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ(1u, pairs(kKey2, kKey0, 4, &hr).size());
    EXPECT_EQ(S_OK, hr);
}

TEST_F(PairListFixture, ObservationCountsTakeLivePointsOnlyAndAreKeptOnceMade)
{
    IComponentEntry* face = entry.get();
    // Camera 0: point 0 once, point 1 twice, point 4 once; the removed and
    // unset points are left out.
    EXPECT_EQ(4u, face->getObservationCount(kKey0));
    EXPECT_EQ(2u, face->getObservationCount(kKey1));
    EXPECT_EQ(1u, face->getObservationCount(kKey2));
    EXPECT_EQ(0u, face->getObservationCount(kKey2 + 1));
    // Marking point 0 removed afterwards leaves the counts as they were.
    TrackPoint* points = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(S_OK, component->getPoints(&points, &n));
    points[0].pointFlags = 0x5;
    EXPECT_EQ(4u, face->getObservationCount(kKey0));
    EXPECT_EQ(S_OK, face->getPairValue(kKey0, kKey2 + 1));
}

} // namespace
} // namespace vm
