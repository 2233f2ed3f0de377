/*
 * Feeds small hand-made observation lists and meshes to the table builders, the overlap ordering
 * and the umbrella vectors, and compares the results with rows and values worked out by hand. A
 * fake source holds records, each naming an owner and a run in one shared index list, and can be
 * told to report a failure. One builder files owners under values, the other files values under
 * owners, and the ordering reads the same kind of records with cameras as owners. The mesh tests
 * go from triangles to adjacency, then to a neighbour table, and from that to the vectors.
 */
#include "applications/core/geometry/neighbourhood_tables.h"

#include "applications/core/base/memory.h"
#include "applications/core/geometry/overlap_order.h"
#include "applications/core/geometry/tests/test_meshes.h"
#include "applications/core/geometry/umbrella_vectors.h"
#include "applications/core/math/testing/fake_observation_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm {
namespace {

using testing::FakeObservationSource;

using Rows = std::vector<std::vector<std::uint32_t>>;

// Every row as a list; rows that received nothing must carry the empty
// marker entry.
Rows rowsOf(const AdjacencyTable& table)
{
    Rows rows;
    for (std::uint64_t r = 0; r < table.rowCount(); ++r) {
        const AdjacencyEntry e = table.entries[r];
        if (e.count == 0) {
            EXPECT_EQ(e.offset, kNoAdjacency) << "row " << r;
            rows.emplace_back();
            continue;
        }
        // The offset is widened first, so a large offset plus the count cannot wrap in 32 bits and
        // pass the check.
        EXPECT_LE(std::uint64_t{e.offset} + e.count, table.indices.size());
        rows.emplace_back(table.row(r), table.row(r) + e.count);
    }
    return rows;
}

// Counts the slots still holding the marker. The builders reserve more slots than they may fill,
// and no real index in these tests equals the marker, so this shows how much of the array was left
// over.
std::uint64_t unusedSlots(const AdjacencyTable& table)
{
    std::uint64_t n = 0;
    for (const std::uint32_t v : table.indices)
        n += v == kNoAdjacency;
    return n;
}

Holder<FakeObservationSource> newSource()
{
    Holder<FakeObservationSource> source;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ((createObject<FakeObservationSource, FakeObservationSource>(source.put())), S_OK);
    return source;
}

// Owner table source: each record lists the values one owner observes.
Holder<FakeObservationSource> makeSource(std::uint32_t rowCount, const Rows& ownerValues)
{
    Holder<FakeObservationSource> source = newSource();
    // Both counts get the same number, so one source serves the builder with a row per value as
    // well as the one that checks values against valueCount.
    source->rowCount = rowCount;
    source->valueCount = rowCount;
    for (std::uint32_t owner = 0; owner < ownerValues.size(); ++owner) {
        // The record must be added before its values: its offset is the length of the list at this
        // moment. Lists {1, 2, 3} and {7, 8} give runs (0, 3) and (3, 2). An owner with an empty
        // list still gets a record, with count 0.
        source->records.push_back({0, owner, static_cast<std::uint32_t>(source->indices.size()),
                                   static_cast<std::uint32_t>(ownerValues[owner].size())});
        source->indices.insert(source->indices.end(), ownerValues[owner].begin(), ownerValues[owner].end());
    }
    return source;
}

TEST(NeighbourhoodTables, ValueOwners)
{
    Holder<FakeObservationSource> source = newSource();
    source->rowCount = 5;
    // Owner 7 lies beyond the five rows, which is fine here because owners are stored as contents
    // and only the values choose a row.
    source->addRecord(7, {1, 3});
    source->addRecord(2, {3, 3, 0});
    AdjacencyTable table;
    ASSERT_EQ(buildValueOwnersTable(source.get(), table), S_OK);
    // Row 3 shows that owners appear in record order and that repeats stay: owner 7 lists value 3
    // once and owner 2 lists it twice, giving {7, 2, 2}.
    EXPECT_EQ(rowsOf(table), (Rows{{2}, {7}, {}, {7, 2, 2}, {}}));
    EXPECT_EQ(table.indices.size(), 6u); // index list + 1
    EXPECT_EQ(unusedSlots(table), 1u);
}

TEST(NeighbourhoodTables, RecordsSharingARunStillFitTheTable)
{
    Holder<FakeObservationSource> source = newSource();
    source->rowCount = 3;
    source->valueCount = 3;
    source->indices = {0, 1, 2};
    // Three records over the same run: nine entries from a list of three.
    for (std::uint32_t owner = 0; owner < 3; ++owner)
        source->records.push_back({0, owner, 0, 3});
    // Room taken from the length of the index list would be four slots where nine are needed, so
    // the size has to follow the record counts when runs overlap.
    AdjacencyTable table;
    ASSERT_EQ(buildValueOwnersTable(source.get(), table), S_OK);
    EXPECT_EQ(rowsOf(table), (Rows{{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}));
    // The same table object is filled again, so the second build must replace what the first one
    // left.
    ASSERT_EQ(buildOwnerValuesTable(source.get(), 3, table), S_OK);
    EXPECT_EQ(rowsOf(table), (Rows{{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}));
}

TEST(NeighbourhoodTables, OwnerValuesKeepFirstOccurrences)
{
    Holder<FakeObservationSource> source = newSource();
    source->valueCount = 10;
    // Owner 0 has two records with another owner's between them. Its row joins both in record
    // order, {5, 3} then {3, 9}, and the second 3 is dropped, while the repeat inside owner 2's
    // single record goes the same way.
    source->addRecord(0, {5, 3});
    source->addRecord(2, {4, 4});
    source->addRecord(0, {3, 9});
    AdjacencyTable table;
    ASSERT_EQ(buildOwnerValuesTable(source.get(), 4, table), S_OK);
    EXPECT_EQ(rowsOf(table), (Rows{{5, 3, 9}, {}, {4}, {}}));
    // Six listed values and one extra slot make seven; the rows keep four of them.
    EXPECT_EQ(unusedSlots(table), 3u); // two dropped repeats and the spare slot
}

TEST(NeighbourhoodTables, BadObservationListsAreRejected)
{
    struct Case {
        const char* name;
        std::vector<ObservationRecord> records;
        std::vector<std::uint32_t> indices;
        HRESULT valueOwners;
        HRESULT ownerValues;
    };
    // The first run ends at 1 + 3 = 4 in a list of three. In the second, 2 + 0xFFFFFFFF is 1 in 32
    // bits, which would look in range unless the sum is made wider. Value 4 is one past the last
    // of four rows. Owner 3 is one past the last of three owner rows, which matters only to the
    // builder that uses owners as rows.
    const std::vector<Case> cases = {
        {"run past the list", {{0, 0, 1, 3}}, {0, 1, 2}, E_INVALIDARG, E_INVALIDARG},
        {"run wrapping 32 bits", {{0, 0, 2, 0xFFFFFFFFu}}, {0, 1, 2}, E_INVALIDARG, E_INVALIDARG},
        {"value outside the table", {{0, 0, 0, 2}}, {1, 4}, E_INVALIDARG, E_INVALIDARG},
        {"owner outside the rows", {{0, 3, 0, 1}}, {1}, S_OK, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        Holder<FakeObservationSource> source = newSource();
        source->rowCount = 4;
        source->valueCount = 4;
        source->records = c.records;
        source->indices = c.indices;
        AdjacencyTable table;
        // Both builders see the same source and table, so the second call also runs on a table
        // that may have been left by a failed build.
        EXPECT_EQ(buildValueOwnersTable(source.get(), table), c.valueOwners) << c.name;
        EXPECT_EQ(buildOwnerValuesTable(source.get(), 3, table), c.ownerValues) << c.name;
    }
}

TEST(NeighbourhoodTables, SourceFailuresArePassedOn)
{
    Holder<FakeObservationSource> source = makeSource(4, {{1, 2}});
    AdjacencyTable table;
    source->indicesResult = E_ABORT;
    EXPECT_EQ(buildValueOwnersTable(source.get(), table), E_ABORT);
    // Put back to S_OK so that the next result can come only from the value count.
    source->indicesResult = S_OK;
    source->valueCountResult = E_FAIL;
    EXPECT_EQ(buildOwnerValuesTable(source.get(), 1, table), E_FAIL);
    EXPECT_EQ(buildValueOwnersTable(nullptr, table), E_POINTER);
    // The de-duplication buffer is the third allocation.
    source->valueCountResult = S_OK;
    vm::testing::failAllocationAfter(2);
    EXPECT_EQ(buildOwnerValuesTable(source.get(), 1, table), E_OUTOFMEMORY);
    // The setting outlasts the call, so it is switched off before other code allocates.
    vm::testing::failAllocationAfter(-1);
}

TEST(NeighbourhoodTables, Transpose)
{
    AdjacencyTable in;
    // The input is built by hand as rows {2, 1} and {2}. Row numbers become the contents of the
    // result: value 2 occurs in rows 0 and 1, value 1 in row 0, and value 0 nowhere.
    ASSERT_EQ(in.entries.reallocate(2), S_OK);
    ASSERT_EQ(in.indices.reallocate(3), S_OK);
    in.entries[0] = {0, 2};
    in.entries[1] = {2, 1};
    in.indices[0] = 2;
    in.indices[1] = 1;
    in.indices[2] = 2;
    AdjacencyTable out;
    ASSERT_EQ(transposeTable(3, in, out), S_OK);
    EXPECT_EQ(rowsOf(out), (Rows{{}, {0}, {0, 1}}));

    EXPECT_EQ(transposeTable(2, in, out), E_INVALIDARG); // value 2 has no row
    // Offset 2 plus count 2 ends at 4, but the array has three indices.
    in.entries[1] = {2, 2}; // runs past the index array
    EXPECT_EQ(transposeTable(3, in, out), E_INVALIDARG);
}

TEST(OverlapOrder, FollowsTheLargestOverlap)
{
    struct Case {
        const char* name;
        Rows cameras;
        std::vector<std::uint32_t> listed;
        std::vector<std::uint32_t> order;
    };
    // The order starts with the first listed camera, not the lowest. In "overlap first" camera 2
    // shares points 2 and 3 with camera 0 and so passes camera 1, which shares none. In "unlisted
    // camera" camera 3 shares point 2 with camera 0 and goes ahead of camera 2. A camera without
    // points overlaps nothing, so the lowest open camera follows it.
    const std::vector<Case> cases = {
        // Camera 2 shares nothing, so the lowest open camera follows it.
        {"disjoint start", {{1, 2, 3}, {2, 3, 4}, {7, 8}}, {2, 0, 1}, {2, 0, 1}},
        {"overlap first", {{1, 2, 3}, {7, 8}, {2, 3, 4}}, {0, 1, 2}, {0, 2, 1}},
        // Only listed cameras join; camera 1 observes everything but is left out.
        {"unlisted camera", {{1, 2}, {1, 2, 3, 4}, {3, 4}, {2, 3}}, {0, 2, 3}, {0, 3, 2}},
        {"camera without points", {{1, 2, 3}, {}, {5}}, {1, 2, 0}, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        Holder<FakeObservationSource> source = makeSource(9, c.cameras);
        // No camera has index 99, so an entry that was not written shows up in the comparison.
        std::vector<std::uint32_t> order(c.listed.size(), 99);
        ASSERT_EQ(orderByOverlap(static_cast<std::uint32_t>(c.listed.size()), c.listed.data(),
                                 static_cast<std::uint32_t>(c.cameras.size()), source.get(), order.data(),
                                 ParallelTeam::ofThisThread()),
                  S_OK)
            << c.name;
        EXPECT_EQ(order, c.order) << c.name;
    }
}

TEST(OverlapOrder, Failures)
{
    Holder<FakeObservationSource> source = makeSource(9, {{1, 2, 3}, {2, 3, 4}});
    std::uint32_t order[2] = {99, 99};
    // A camera listed twice is reported with a different code from an index out of range.
    const std::uint32_t twice[2] = {1, 1};
    EXPECT_EQ(orderByOverlap(2, twice, 2, source.get(), order, ParallelTeam::ofThisThread()), E_UNEXPECTED);
    EXPECT_EQ(order[0], 99u); // untouched on failure
    const std::uint32_t outside[2] = {0, 2};
    EXPECT_EQ(orderByOverlap(2, outside, 2, source.get(), order, ParallelTeam::ofThisThread()), E_INVALIDARG);
    // Records naming a camera beyond the row count.
    const std::uint32_t both[2] = {0, 1};
    // Only camera 0 is listed and the row count is 1, but the source still has a record for camera
    // 1.
    EXPECT_EQ(orderByOverlap(1, both, 1, source.get(), order, ParallelTeam::ofThisThread()), E_INVALIDARG);
    source->recordsResult = E_ABORT;
    EXPECT_EQ(orderByOverlap(2, both, 2, source.get(), order, ParallelTeam::ofThisThread()), E_ABORT);
    // The source still fails here, and its error comes back even for an empty list: the records
    // are read although there is nothing to order, and the null pointers are not what is reported.
    EXPECT_EQ(orderByOverlap(0, nullptr, 2, source.get(), nullptr, ParallelTeam::ofThisThread()), E_ABORT);
}

// Cameras along a strip, each seeing a window of points that overlaps its
// neighbours': the greedy order walks the strip.
TEST(OverlapOrder, WalksAStripOfCameras)
{
    // Cameras d apart share 20 - d points, so the direct neighbour wins with 19 against 18 for the
    // one after it. The highest point is 299 + 19 = 318, inside the 320 rows of the source.
    const std::uint32_t n = 300, window = 20;
    Rows cameras(n);
    for (std::uint32_t c = 0; c < n; ++c)
        for (std::uint32_t p = 0; p < window; ++p)
            cameras[c].push_back(c + p);
    Holder<FakeObservationSource> source = makeSource(n + window, cameras);
    std::vector<std::uint32_t> listed(n);
    // 7 and 300 have no common factor, so each camera is listed exactly once; a repeat would make
    // the call fail.
    for (std::uint32_t c = 0; c < n; ++c)
        listed[c] = (c * 7) % n; // any order; the walk starts at camera 0
    std::vector<std::uint32_t> order(n);
    ASSERT_EQ(orderByOverlap(n, listed.data(), n, source.get(), order.data(), ParallelTeam::ofThisThread()), S_OK);
    for (std::uint32_t k = 0; k < n; ++k)
        EXPECT_EQ(order[k], k);
}

// ---------------------------------------------------------------------------

TEST(UmbrellaVectors, MeanOfNeighboursMinusVertex)
{
    testing::TestMesh m;
    // A unit square cut along the diagonal 0-2, plus vertex 4, which no triangle uses.
    m.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}, {5, 5, 5, 1}};
    m.triangles = {{{0, 1, 2}}, {{0, 2, 3}}};
    MeshAdjacency adj;
    ASSERT_EQ(initMeshAdjacency(adj, m.positions.size(), m.triangles.data(), m.triangles.size()), S_OK);
    AdjacencyTable neighbours;
    ASSERT_EQ(vertexNeighbours(adj, m.positions.size(), m.triangles.data(), neighbours), S_OK);

    // Vertex 0 lies at the origin with neighbours 1, 2 and 3, so the vector is their mean: x = (1
    // + 1 + 0) / 3 and y = (0 + 1 + 1) / 3.
    const Vector4f u = umbrellaVector(0, m.positions.data(), neighbours);
    EXPECT_EQ(u.x, 2.0f / 3.0f);
    EXPECT_EQ(u.y, 2.0f / 3.0f);
    EXPECT_EQ(u.z, 0.0f);
    EXPECT_EQ(u.w, 0.0f);
    // n_0 = 3 with neighbours of 2, 3 and 2 neighbours: the factor is
    // -1 / (1 + (1/2 + 1/3 + 1/2) / 3) = -9/13.
    const Vector4f s = scaledUmbrellaVector(0, m.positions.data(), neighbours);
    // 2/3 times -9/13 is -6/13.
    EXPECT_FLOAT_EQ(s.x, -6.0f / 13.0f);
    EXPECT_FLOAT_EQ(s.y, -6.0f / 13.0f);
    // The vertex outside every triangle has no neighbours: zero, not NaN.
    const Vector4f lone = scaledUmbrellaVector(4, m.positions.data(), neighbours);
    EXPECT_EQ(lone.x, 0.0f);
    EXPECT_EQ(lone.w, 0.0f);

    std::vector<Vector4f> all(m.positions.size());
    ASSERT_EQ(computeUmbrellaVectors(m.positions.size(), m.positions.data(), neighbours, all.data(),
                                     ParallelTeam::ofThisThread()),
              S_OK);
    EXPECT_EQ(all[0].x, u.x);
    EXPECT_EQ(all[4].x, 0.0f);

    // A table that does not match the vertices is refused.
    EXPECT_EQ(computeUmbrellaVectors(4, m.positions.data(), neighbours, all.data(), ParallelTeam::ofThisThread()),
              E_INVALIDARG);
    // The table again has one row per vertex, so the refusal must come from the index itself: 5 is
    // one past the last vertex.
    neighbours.indices[0] = 5;
    EXPECT_EQ(computeUmbrellaVectors(5, m.positions.data(), neighbours, all.data(), ParallelTeam::ofThisThread()),
              E_INVALIDARG);
}

// Large enough to be split over threads: every vector as the single-vertex
// routine gives it, on one thread and on a team.
TEST(UmbrellaVectors, WholeMeshMatchesSingleVertices)
{
    // 71 x 71 = 5041 vertices, since n squares have n + 1 vertices along a side.
    const testing::TestMesh m = testing::grid(70);
    MeshAdjacency adj;
    ASSERT_EQ(initMeshAdjacency(adj, m.positions.size(), m.triangles.data(), m.triangles.size()), S_OK);
    AdjacencyTable neighbours;
    ASSERT_EQ(vertexNeighbours(adj, m.positions.size(), m.triangles.data(), neighbours), S_OK);
    for (const ParallelTeam team : {ParallelTeam::one(), ParallelTeam(4)}) {
        SCOPED_TRACE(team.size());
        std::vector<Vector4f> all(m.positions.size());
        ASSERT_EQ(computeUmbrellaVectors(m.positions.size(), m.positions.data(), neighbours, all.data(), team), S_OK);
        for (std::uint32_t v = 0; v < m.positions.size(); ++v) {
            const Vector4f u = umbrellaVector(v, m.positions.data(), neighbours);
            // Compared exactly, without a tolerance: neither the whole-mesh path nor the split
            // over threads may change the rounding.
            ASSERT_EQ(all[v].x, u.x) << v;
            ASSERT_EQ(all[v].y, u.y) << v;
        }
        // Interior vertices of a flat, regular grid sit at their neighbours'
        // mean.
        const Vector4f inner = all[35 * 71 + 35];
        // Vertex (35, 35) has six neighbours, at offsets (1, 0), (0, 1), (1, 1) and their
        // opposites. The offsets cancel, and the x values add up to 210, six times 35.
        EXPECT_EQ(inner.x, 0.0f);
        EXPECT_EQ(inner.y, 0.0f);
    }
}

} // namespace
} // namespace vm
