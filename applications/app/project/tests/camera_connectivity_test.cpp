/*
 * Exercises the camera connectivity graph on small made-up scenes whose match counts can be worked
 * out by hand. Tests fill the fixture's cameras, tie points, second points and enable flags,
 * compute the graph from them, and check its edges and groups, the colours given to camera
 * records, and the coloured lines drawn for a range of match counts. A test may compute repeatedly
 * on the one graph, so later checks also show that a new result replaces the previous one. The
 * points borrow their observation lists from storage kept in the fixture.
 */
#include "applications/app/project/camera_connectivity.h"

#include "applications/app/project/component_scene_content.h"
#include "applications/core/math/colour_ramp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <utility>

namespace vm {
namespace {

// Cameras with identity rotations at the given centres, and tie points
// built from camera lists.
class ConnectivityFixture : public ::testing::Test {
protected:
    // With an identity rotation the centre is the negated translation, so storing (-x, -y, -z)
    // puts the camera at (x, y, z); the check of camera 2's centre at 1.001 relies on this.
    void addCamera(double x, double y, double z)
    {
        CameraRecord record{};
        record.rotation = Matrix3::identity();
        record.translation = {-x, -y, -z};
        cameras_.push_back(record);
    }

    // The returned point only borrows its observations: they live in `storage`, which must outlive
    // the point. A deque appends without moving the lists it already holds.
    static TrackPoint pointAt(double x, double y, double z, std::deque<std::vector<PointObservation>>& storage,
                              const std::vector<std::uint32_t>& seenBy)
    {
        std::vector<PointObservation>& observations = storage.emplace_back();
        for (std::uint32_t camera : seenBy)
            observations.push_back({camera, 0, 0.0f, 0.0f});
        TrackPoint point{};
        // Homogeneous with w = 2 to show the division.
        point.position[0] = 2 * x;
        point.position[1] = 2 * y;
        point.position[2] = 2 * z;
        point.position[3] = 2;
        point.observationCount = static_cast<std::uint32_t>(observations.size());
        // Taken after the last push_back, since a growing vector may move its buffer and leave an
        // earlier pointer dangling.
        point.observations = observations.data();
        return point;
    }

    // Adds `count` separate points at one place, so each pair of cameras in `seenBy` that passes
    // the angle test gains `count` matches: 300 points seen by {0, 1} make an edge of 300.
    void addTiePoints(std::uint32_t count, const std::vector<std::uint32_t>& seenBy)
    {
        for (std::uint32_t i = 0; i < count; ++i)
            tiePoints_.push_back(pointAt(0.5, 0.0, 10.0, storage_, seenBy));
    }

    // Built anew for each compute, so changes a test makes to the fixture between two computes are
    // taken in.
    ConnectivityInput input() const { return {cameras_, tiePoints_, secondPoints_, enabled_}; }

    // Keyed by camera pair, so comparisons do not depend on edge order; the value is the match
    // count, then the part of it that comes from second points.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> countsOf() const
    {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> counts;
        for (const ConnectivityEdge& edge : graph_.edges())
            counts[{edge.a, edge.b}] = {edge.matches, edge.secondaryMatches};
        return counts;
    }

    std::vector<CameraRecord> cameras_;
    std::vector<TrackPoint> tiePoints_;
    std::vector<TrackPoint> secondPoints_;
    // Left empty, it lets all cameras take part; otherwise it needs one entry per camera, zero for
    // a camera that is left out.
    std::vector<std::uint8_t> enabled_;
    std::deque<std::vector<PointObservation>> storage_;
    ConnectivityGraph graph_;
    std::atomic<bool> cancel_{false};
};

TEST_F(ConnectivityFixture, CountsPairsUnderTheApicalAngleAndTheConsistency)
{
    // Cameras 0 and 1 one unit apart, camera 2 beside camera 1 by 1e-3,
    // camera 3 behind the points right opposite camera 9, which is of a
    // second tile row.
    const double xs[10] = {0.0, 1.0, 1.001, 0.5, 104, 105, 106, 107, 108, 0.5};
    for (int i = 0; i < 10; ++i)
        addCamera(xs[i], 0.0, i == 3 ? 20.0 : 0.0);
    ConnectivitySettings settings;
    // Observations are counted, not distinct cameras: the point seen by {9, 9, 0} reaches three
    // and counts, while the one seen by {0, 1} is dropped.
    settings.minConsistency = 3;
    // Seen by 0, 1, 2: the pair (1, 2) has an angle of about 0.006 degrees.
    tiePoints_.push_back(pointAt(0.5, 0.0, 10.0, storage_, {2, 0, 1}));
    // Two observations only: below the consistency.
    tiePoints_.push_back(pointAt(0.5, 0.0, 10.0, storage_, {0, 1}));
    // Cameras 3 and 9 see the point at 180 degrees, |u.v| = 1.
    tiePoints_.push_back(pointAt(0.5, 0.0, 10.0, storage_, {3, 9, 9}));
    // Camera 9 twice in one point: no pair of a camera with itself, but
    // each observation pairs with camera 0.
    tiePoints_.push_back(pointAt(0.5, 0.0, 10.0, storage_, {9, 9, 0}));
    // The second points count without consistency, in both counts.
    secondPoints_.push_back(pointAt(0.5, 0.0, 10.0, storage_, {1, 0}));

    ASSERT_EQ(graph_.compute(input(), settings, cancel_), S_OK);
    const auto counts = countsOf();
    using Counts = std::pair<std::uint32_t, std::uint32_t>;
    // Pair (0, 1) has one match from the first tie point and one from the second point, hence 2
    // with 1 secondary. Pair (0, 9) gets both its matches from a single point, through camera 9's
    // two observations. Pair (1, 2) fails the angle test, and so does (3, 9) at 180 degrees.
    const std::map<std::pair<std::uint32_t, std::uint32_t>, Counts> expected = {
        {{0, 1}, {2, 1}}, {{0, 2}, {1, 0}}, {{0, 9}, {2, 0}}};
    EXPECT_EQ(counts, expected);
    for (const ConnectivityEdge& edge : graph_.edges())
        EXPECT_LT(edge.a, edge.b);
    EXPECT_FLOAT_EQ(graph_.cameras()[2].centre[0], 1.001f);
    EXPECT_EQ(graph_.cameras()[2].centre[3], 1.0f);

    // An angle of 45 degrees leaves only pairs seen at 45 to 135 degrees.
    settings.minApicalAngle = 45.0f;
    ASSERT_EQ(graph_.compute(input(), settings, cancel_), S_OK);
    // Cameras 0 and 1 see the point under about 5.7 degrees. Their match from the second point
    // must go as well, so the angle test covers second points although the consistency does not.
    EXPECT_TRUE(graph_.edges().empty());
}

// Each pass groups the cameras afresh, using edges that no earlier pass took and that have at
// least minMatchesCount matches. Here (0, 1) has 300, (1, 2) 250, (0, 2) 200 and (2, 3) 150. One
// pass joins all four cameras with three edges. The second finds just (1, 2) left, so the first
// took (0, 1), (0, 2) and (2, 3). A third finds nothing and leaves each camera alone, with four
// forest edges still recorded.
TEST_F(ConnectivityFixture, ForestPassesLeaveTheGroupsOfTheLastPass)
{
    for (int i = 0; i < 4; ++i)
        addCamera(i * 0.3, 0.0, 0.0);
    addTiePoints(300, {0, 1});
    addTiePoints(250, {1, 2});
    addTiePoints(200, {0, 2});
    addTiePoints(150, {2, 3});
    ConnectivitySettings settings;
    settings.minConsistency = 2;

    struct Case {
        std::int32_t passes;
        std::int32_t minMatches;
        std::vector<std::vector<std::uint32_t>> groups;
        std::size_t forestEdges;
    };
    const Case cases[] = {
        {0, 100, {{0}, {1}, {2}, {3}}, 0}, {1, 100, {{0, 1, 2, 3}}, 3},   {2, 100, {{1, 2}, {0}, {3}}, 4},
        {3, 100, {{0}, {1}, {2}, {3}}, 4}, {1, 220, {{0, 1, 2}, {3}}, 2},
    };
    for (const Case& c : cases) {
        settings.minConnectivity = c.passes;
        settings.minMatchesCount = c.minMatches;
        ASSERT_EQ(graph_.compute(input(), settings, cancel_), S_OK);
        SCOPED_TRACE(::testing::Message() << "passes " << c.passes << " min " << c.minMatches);
        // Edges taken by the passes stand at the end of the list, from forestStart on, and add up
        // over the passes. With a minimum of 220 just two edges qualify, which leaves camera 3
        // alone.
        EXPECT_EQ(graph_.edges().size() - graph_.forestStart(), c.forestEdges);
        for (std::size_t g = 0; g < c.groups.size(); ++g) {
            // Which camera stands for a group is not fixed here; the checks compare membership
            // alone, so another choice of root would still pass.
            const std::uint32_t root = graph_.groupOf(c.groups[g][0]);
            for (std::uint32_t camera : c.groups[g])
                EXPECT_EQ(graph_.groupOf(camera), root) << camera;
            for (std::size_t other = g + 1; other < c.groups.size(); ++other)
                EXPECT_NE(graph_.groupOf(c.groups[other][0]), root);
        }
    }
    // Before the passes the edges are sorted, most matches first.
    settings.minConnectivity = 0;
    // Zero passes take no edges out of the sorted list, so its order can be checked as it stands.
    ASSERT_EQ(graph_.compute(input(), settings, cancel_), S_OK);
    std::vector<std::uint32_t> matches;
    for (const ConnectivityEdge& edge : graph_.edges())
        matches.push_back(edge.matches);
    EXPECT_EQ(matches, (std::vector<std::uint32_t>{300, 250, 200, 150}));
}

TEST_F(ConnectivityFixture, StopsOnCancelAndRefusesBadInput)
{
    addCamera(0, 0, 0);
    addCamera(1, 0, 0);
    addTiePoints(5, {0, 1});
    cancel_ = true;
    EXPECT_EQ(graph_.compute(input(), {}, cancel_), E_ABORT);
    cancel_ = false;
    // Names camera 2 where the cameras are 0 and 1: an observation index outside the list refuses
    // the whole input.
    tiePoints_.push_back(pointAt(0, 0, 10, storage_, {0, 1, 2}));
    EXPECT_EQ(graph_.compute(input(), {}, cancel_), E_INVALIDARG);
    // The bad point goes first, so that the next refusal can come only from the flags, one entry
    // for two cameras.
    tiePoints_.pop_back();
    enabled_ = {1};
    EXPECT_EQ(graph_.compute(input(), {}, cancel_), E_INVALIDARG);
}

// Camera 2 is disabled and camera 4 has display mode 3, so both are drawn in their mode's colour
// with group -1, camera 4 even though it shares an edge with camera 3. Cameras 0, 1 and 3 take the
// colour of their group.
TEST_F(ConnectivityFixture, ColoursCamerasByGroupAndDisabledOnesByMode)
{
    for (int i = 0; i < 5; ++i)
        addCamera(i * 0.3, 0.0, 0.0);
    addTiePoints(200, {0, 1});
    addTiePoints(200, {3, 4});
    addTiePoints(200, {2, 3});
    enabled_ = {1, 1, 0, 1, 1};
    ConnectivitySettings settings;
    settings.minConsistency = 2;
    settings.minConnectivity = 1;
    ASSERT_EQ(graph_.compute(input(), settings, cancel_), S_OK);
    // Camera 2 takes part in no pair.
    EXPECT_EQ(graph_.edges().size(), 2u);

    std::vector<CameraCloudRecord> records(5);
    for (std::uint32_t i = 0; i < 5; ++i)
        records[i].displayMode = i == 4 ? 3 : 0;
    // The record count must equal the graph's camera count: four records for five cameras fail.
    EXPECT_EQ(colourConnectivityCameras(graph_, records.data(), 4), E_FAIL);
    ASSERT_EQ(colourConnectivityCameras(graph_, records.data(), 5), S_OK);
    const std::uint32_t rootA = graph_.groupOf(0);
    const std::uint32_t rootB = graph_.groupOf(3);
    EXPECT_EQ(records[0].colour, connectivityGroupColour(rootA));
    EXPECT_EQ(records[1].colour, records[0].colour);
    EXPECT_EQ(records[1].group, static_cast<std::int32_t>(rootA));
    EXPECT_EQ(records[3].colour, connectivityGroupColour(rootB));
    EXPECT_NE(records[3].colour, records[0].colour);
    EXPECT_EQ(records[2].colour, kCameraModeColours[0]);
    EXPECT_EQ(records[2].group, -1);
    EXPECT_EQ(records[4].colour, kCameraModeColours[3]);
    EXPECT_EQ(records[4].group, -1);
    // 32-bit wraparound.
    EXPECT_EQ(connectivityGroupColour(1000), (1000u * 5367444u + 1926531u) | 0xFF202020u);
    // 1926531 is 0x1D6583; the OR sets the top byte to FF and bit 0x20 in each colour byte, giving
    // 3D, 65 and A3. No colour byte can thus fall below 0x20.
    EXPECT_EQ(connectivityGroupColour(0), 0xFF3D65A3u);

    // Undoes the colouring without needing the graph: mode colours return, and each camera's group
    // becomes its own index instead of -1.
    resetConnectivityCameras(records.data(), 5);
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(records[i].colour, kCameraModeColours[records[i].displayMode]);
        EXPECT_EQ(records[i].group, static_cast<std::int32_t>(i));
    }
}

// A list of zeros differs from an empty one: it leaves out every camera, yet compute and colouring
// still succeed.
TEST_F(ConnectivityFixture, SelectionOutsideTheComponentEnablesNoCamera)
{
    for (int i = 0; i < 3; ++i)
        addCamera(i * 0.3, 0.0, 0.0);
    addTiePoints(200, {0, 1, 2});
    enabled_ = {0, 0, 0};
    ASSERT_EQ(graph_.compute(input(), {}, cancel_), S_OK);
    EXPECT_TRUE(graph_.edges().empty());
    std::vector<CameraCloudRecord> records(3);
    ASSERT_EQ(colourConnectivityCameras(graph_, records.data(), 3), S_OK);
    for (const CameraCloudRecord& record : records) {
        EXPECT_EQ(record.colour, kCameraModeColours[0]);
        EXPECT_EQ(record.group, -1);
    }
}

// The minimum of 250 groups cameras 0, 1 and 2 and leaves 3 alone, so (0, 1) and (1, 2) lie inside
// a group, while (2, 3) and (0, 3) run between groups. The show type selects among them: 0 draws
// in ramp colours, 1 keeps lines between groups, 2 draws both sorts and gives those inside a group
// a fixed colour.
TEST_F(ConnectivityFixture, LinesFollowTheRangeTheRampAndTheShowType)
{
    for (int i = 0; i < 4; ++i)
        addCamera(i * 0.3, 0.0, 0.0);
    addTiePoints(600, {0, 1});
    addTiePoints(300, {1, 2});
    addTiePoints(100, {2, 3});
    secondPoints_.push_back(pointAt(0.5, 0.0, 10.0, storage_, {0, 3}));
    ConnectivitySettings settings;
    settings.minConsistency = 2;
    settings.minConnectivity = 1;
    settings.minMatchesCount = 250;
    ASSERT_EQ(graph_.compute(input(), settings, cancel_), S_OK);

    // Bounds may come in either order, but a second value of 0 means no upper limit and is not
    // swapped: (100, 0) runs from 100 up to the largest 32-bit number.
    EXPECT_EQ(edgeRangeOf(500, 200).low, 200u);
    EXPECT_EQ(edgeRangeOf(500, 200).high, 500u);
    EXPECT_EQ(edgeRangeOf(200, 500).low, 200u);
    EXPECT_EQ(edgeRangeOf(100, 0).high, 0xFFFFFFFFu);
    EXPECT_EQ(edgeRangeOf(0, 0).low, 0u);

    std::vector<std::uint32_t> ramp(kConnectivityRampEntries);
    ASSERT_EQ(buildColorRamp(kConnectivityRampEntries, reinterpret_cast<std::uint8_t*>(ramp.data())), S_OK);
    std::vector<ConnectivityLine> lines;
    // 500/200 as 200 to 500: only (1, 2) with 300; inside its group.
    ASSERT_EQ(connectivityLines(graph_, edgeRangeOf(500, 200), 0, &lines), S_OK);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].a, 1u);
    EXPECT_EQ(lines[0].b, 2u);
    // Ramp entry is 1000 / (high - low + 1) * (matches - low): for 300 in 200 to 500 that is 1000
    // / 301 * 100, entry 332. The added 1 keeps a count equal to the upper bound below entry 1000.
    EXPECT_EQ(lines[0].colour, ramp[static_cast<std::size_t>(1000.0 / 301.0 * 100.0)] | 0xFF000000u);

    // No upper limit: the top is the largest count, 600 at entry 999.
    ASSERT_EQ(connectivityLines(graph_, edgeRangeOf(0, 0), 2, &lines), S_OK);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> colours;
    for (const ConnectivityLine& line : lines)
        colours[{line.a, line.b}] = line.colour;
    ASSERT_EQ(colours.size(), 4u);
    EXPECT_EQ(colours[std::make_pair(0u, 1u)], kInsideGroupEdgeColour);
    // With low 0 and the largest count 600 as top, 100 matches give 1000 / 601 * 100, entry 166.
    EXPECT_EQ(colours[std::make_pair(2u, 3u)], ramp[static_cast<std::size_t>(1000.0 / 601.0 * 100.0)] | 0xFF000000u);
    EXPECT_EQ(colours[std::make_pair(0u, 3u)], kSecondaryEdgeColour);

    // Between groups only: (2, 3) and (0, 3), camera 3 being alone.
    ASSERT_EQ(connectivityLines(graph_, edgeRangeOf(0, 0), 1, &lines), S_OK);
    EXPECT_EQ(lines.size(), 2u);
    for (const ConnectivityLine& line : lines)
        EXPECT_EQ(line.b, 3u);
    // A lower bound above the largest count is no error; the list, which held two lines from the
    // call before, comes back empty.
    ASSERT_EQ(connectivityLines(graph_, edgeRangeOf(601, 0), 2, &lines), S_OK);
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace vm
