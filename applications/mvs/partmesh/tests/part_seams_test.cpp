// The seams between overlapping parts: the hash sets (checked against an
// independent reimplementation of their hashes), centroids that agree in
// any corner order, the straddling and ownership rules, the clipping into
// ranges, the tetrahedron labels fixed and collected, and two parts that
// exchange a boundary block through a real part sample store.
#include "applications/mvs/partmesh/part_seams.h"
#include "applications/mvs/partmesh/seam_hash_sets.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/mvs/partition/testing/part_fixtures.h"
#include "applications/mvs/surface/graph_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace vm {
namespace {

Vector4f v4(float x, float y, float z) { return Vector4f{x, y, z, 0.0f}; }

struct TriangleHashRow {
    std::uint64_t keys[3];
    std::uint32_t first, second;
};
struct CentroidHashRow {
    float x, y, z;
    std::uint32_t first, second;
};

// The expected values come from check_seam_hashes.py, which recomputes them
// from this table in its own CTest entry.
const TriangleHashRow kTriangleHashes[] = {
    TriangleHashRow{{0x0ull, 0x0ull, 0x0ull}, 0x00000000u, 0x00000000u},
    TriangleHashRow{{0x1ull, 0x2ull, 0x3ull}, 0x0000FBEFu, 0x0000E3E7u},
    TriangleHashRow{{0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0x7FFF7FFF7FFF7FFFull}, 0xE5405F31u, 0xD91045E8u},
    TriangleHashRow{{0xF2A74DE452E6B438ull, 0x6513270E269E0D37ull, 0xC5C7FD0A6A3A450ull}, 0xC633A499u, 0xFAEF1781u},
    TriangleHashRow{{0xD23F0824128B2F33ull, 0x1818E811892F902Bull, 0x9531985D5D9DC9F8ull}, 0xD8751196u, 0xDCFAF68Au},
    TriangleHashRow{{0x500000007ull, 0x800000030000002Aull, 0x12345678ull}, 0x1B8F865Cu, 0x04DD5BFFu},
};
const CentroidHashRow kCentroidHashes[] = {
    CentroidHashRow{0.0f, 0.0f, 0.0f, 0x00000000u, 0x00000000u},
    CentroidHashRow{1.5f, -2.25f, 3.0f, 0xFF79BFE0u, 0xFBFEDE90u},
    CentroidHashRow{-0.0f, 0.001f, -7.75f, 0xFB397E95u, 0xF8727FAEu},
    CentroidHashRow{123.456f, -0.5f, 2.0f, 0x02539B1Fu, 0x041B287Cu},
};

TEST(SeamHashes, MatchTheIndependentReimplementation)
{
    for (const TriangleHashRow& row : kTriangleHashes) {
        EXPECT_EQ(triangleKeyFirstHash(row.keys), row.first) << std::hex << row.keys[0];
        EXPECT_EQ(triangleKeySecondHash(row.keys), row.second) << std::hex << row.keys[0];
    }
    for (const CentroidHashRow& row : kCentroidHashes) {
        const CentroidLabelEntry e{row.x, row.y, row.z, 0};
        EXPECT_EQ(seamhash::CentroidTraits::firstHash(e), row.first) << row.x;
        EXPECT_EQ(seamhash::CentroidTraits::secondHash(e), row.second) << row.x;
    }
}

TEST(SeamHashSets, FindEveryKeyThroughGrowth)
{
    CentroidLabelSet centroids;
    TriangleKeySet triangles;
    ASSERT_EQ(centroids.init(8), S_OK);
    EXPECT_EQ(centroids.bucketCount(), 16u);
    ASSERT_EQ(triangles.init(1000), S_OK);
    EXPECT_EQ(triangles.bucketCount(), 256u);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> coordinate(-40, 40);
    std::vector<CentroidLabelEntry> cs;
    std::vector<TriangleKeyEntry> ts;
    std::set<std::array<int, 3>> seen;
    while (cs.size() < 6000) {
        const std::array<int, 3> c{coordinate(rng), coordinate(rng), coordinate(rng)};
        if (!seen.insert(c).second)
            continue;
        cs.push_back({c[0] * 0.125f, c[1] * 0.125f, c[2] * 0.125f, std::uint32_t(cs.size() % 2 + 1)});
        TriangleKeyEntry t{};
        t.keys[0] = std::uint64_t(c[0] + 40);
        t.keys[1] = std::uint64_t(c[1] + 40) << 32;
        t.keys[2] = std::uint64_t(c[2] + 40) << 40;
        t.position[0] = float(cs.size());
        ts.push_back(t);
    }
    for (std::size_t i = 0; i < cs.size(); ++i) {
        ASSERT_EQ(centroids.insert(cs[i]), S_OK);
        ASSERT_EQ(triangles.insert(ts[i]), S_OK);
    }
    EXPECT_GT(centroids.bucketCount(), 16u * 8 / 8);
    for (std::size_t i = 0; i < cs.size(); ++i) {
        const CentroidLabelEntry* c = centroids.find(cs[i]);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->label, cs[i].label);
        const TriangleKeyEntry* t = triangles.find(ts[i]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->position[0], ts[i].position[0]);
    }
    // Negative zero finds positive zero; a missing key finds nothing; a
    // duplicate finds one of its entries.
    const CentroidLabelEntry zero{0.0f, 0.0f, 0.0f, 7};
    ASSERT_EQ(centroids.insert(zero), S_OK);
    ASSERT_EQ(centroids.insert(CentroidLabelEntry{0.0f, 0.0f, 0.0f, 9}), S_OK);
    const CentroidLabelEntry* z = centroids.find(CentroidLabelEntry{-0.0f, -0.0f, 0.0f, 0});
    if (!seen.count({0, 0, 0})) {
        ASSERT_NE(z, nullptr);
        EXPECT_TRUE(z->label == 7u || z->label == 9u);
    }
    EXPECT_EQ(centroids.find(CentroidLabelEntry{100.0f, 0.0f, 0.0f, 0}), nullptr);
    TriangleKeyEntry missing{};
    missing.keys[0] = 1ull << 60;
    EXPECT_EQ(triangles.find(missing), nullptr);
}

TEST(PartSeams, CentroidsAreTheSameInAnyCornerOrderUnderRoundDown)
{
    RoundDownScope roundDown;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    int orders = 0;
    for (int trial = 0; trial < 200; ++trial) {
        float p[4][3];
        for (auto& q : p)
            for (float& v : q)
                v = u(rng) * (trial % 3 == 0 ? 1e-3f : 1.0f);
        const Vector4f ref = tetrahedronCentroid(p[0], p[1], p[2], p[3]);
        const Vector4f tri = faceCentroid(p[0], p[1], p[2]);
        int perm[4] = {0, 1, 2, 3};
        do {
            const Vector4f c = tetrahedronCentroid(p[perm[0]], p[perm[1]], p[perm[2]], p[perm[3]]);
            ASSERT_EQ(std::memcmp(&c, &ref, 12), 0);
            ++orders;
        } while (std::next_permutation(perm, perm + 4));
        const Vector4f t2 = faceCentroid(p[2], p[0], p[1]);
        EXPECT_EQ(std::memcmp(&t2, &tri, 12), 0);
    }
    EXPECT_EQ(orders, 200 * 24);
}

TEST(PartSeams, StraddlingAndOwnershipFollowTheBoxes)
{
    const Vector4f pMin = v4(0, 0, 0), pMax = v4(1, 1, 1);
    struct Case {
        float lo[3], hi[3];
        bool straddles;
    } cases[] = {
        {{0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}, false}, // inside
        {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, false}, // inside, on every face
        {{0.5f, 0.2f, 0.2f}, {1.5f, 0.8f, 0.8f}, true},  // across the maximum face
        {{-0.5f, 0.2f, 0.2f}, {0.5f, 0.8f, 0.8f}, true}, // across the minimum face
        {{1.0f, 0.2f, 0.2f}, {1.5f, 0.8f, 0.8f}, false}, // touching only
        {{2.0f, 2.0f, 2.0f}, {3.0f, 3.0f, 3.0f}, false}, // far away
    };
    for (const Case& c : cases) {
        const float a[3] = {c.lo[0], c.lo[1], c.lo[2]}, b[3] = {c.hi[0], c.lo[1], c.lo[2]},
                    d[3] = {c.lo[0], c.hi[1], c.lo[2]}, e[3] = {c.hi[0], c.hi[1], c.hi[2]};
        const float* corners[4] = {a, b, d, e};
        EXPECT_EQ(straddlesBox(corners, pMin, pMax), c.straddles) << c.lo[0] << " " << c.hi[0];
    }

    // Part 5 with P = [0, 1]^3 in R = [0, 3] x [-1, 1] x [-1, 2]: the minimum x and
    // maximum y faces lie on R's and open.
    const GeometryBox P{v4(0, 0, 0), v4(1, 1, 1)}, R{v4(0, -1, -1), v4(3, 1, 2)};
    const GeometryBox CB = seamClipBox(P, R);
    EXPECT_EQ(CB.min.x, -1e38f);
    EXPECT_EQ(CB.max.y, 1e38f);
    EXPECT_EQ(CB.min.y, 0.0f);
    EXPECT_EQ(CB.max.x, 1.0f);
    EXPECT_EQ(CB.max.z, 1.0f);
    auto neighbour = [](Vector4f lo, Vector4f hi, std::uint32_t cell) {
        Vector4fTriple t{};
        t.v[0] = lo;
        t.v[1] = hi;
        std::memcpy(&t.v[2].x, &cell, sizeof cell);
        return t;
    };
    const Vector4fTriple neighbours[] = {neighbour(v4(1, 0, 0), v4(2, 1, 1), 3), neighbour(v4(0, 0, 1), v4(1, 1, 2), 8)};
    struct Own {
        Vector4f c;
        bool owned;
    } owns[] = {
        {v4(0.5f, 0.5f, 0.5f), true},
        {v4(0.0f, 0.0f, 0.0f), true},   // minimum faces belong to the part
        {v4(-5.0f, 0.5f, 0.5f), true},  // beyond an open face
        {v4(0.5f, 7.0f, 0.5f), true},   // beyond an open face
        {v4(1.0f, 0.5f, 0.5f), false},  // maximum face, in part 3's box (3 < 5)
        {v4(0.5f, 0.5f, 1.0f), true},   // maximum face, part 8 comes later
        {v4(1.5f, 0.5f, 0.5f), false},  // outside
        {v4(0.5f, -0.25f, 0.5f), false} // below a closed minimum face
    };
    for (const Own& o : owns)
        EXPECT_EQ(ownsCentroid(o.c, CB, neighbours, 2, 5), o.owned) << o.c.x << " " << o.c.y << " " << o.c.z;
}

// A flat sheet z = h over a grid of (nx + 1) x (ny + 1) vertices from
// (x0, y0) in steps d; vertex keys are the grid indices, so every part that
// makes the sheet gives a vertex the same key.
PartSurfaceMesh sheet(float x0, float y0, float d, std::uint32_t nx, std::uint32_t ny, float h, float jitter)
{
    PartSurfaceMesh m;
    for (std::uint32_t j = 0; j <= ny; ++j)
        for (std::uint32_t i = 0; i <= nx; ++i) {
            EXPECT_EQ(m.positions.push(v4(x0 + d * float(i), y0 + d * float(j), h + jitter * float((i * 7 + j) % 5))),
                      S_OK);
            EXPECT_EQ(m.vertices.push(SurfaceVertexRecord{i, std::int32_t(j), 0, 0, 0.01f}), S_OK);
        }
    for (std::uint32_t j = 0; j < ny; ++j)
        for (std::uint32_t i = 0; i < nx; ++i) {
            const std::uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, e = c + 1;
            EXPECT_EQ(m.triangles.push(MeshTriangle{{a, b, e}}), S_OK);
            EXPECT_EQ(m.triangles.push(MeshTriangle{{a, e, c}}), S_OK);
        }
    return m;
}

std::set<std::array<std::uint64_t, 3>> keysOf(const PartSurfaceMesh& m, std::uint64_t from, std::uint64_t to)
{
    std::set<std::array<std::uint64_t, 3>> out;
    for (std::uint64_t t = from; t < to; ++t) {
        std::array<std::uint64_t, 3> k;
        for (int c = 0; c < 3; ++c)
            k[c] = surfaceVertexKey(m.vertices[m.triangles[t].v[c]]);
        std::rotate(k.begin(), std::min_element(k.begin(), k.end()), k.end());
        out.insert(k);
    }
    return out;
}

float triMin(const PartSurfaceMesh& m, const MeshTriangle& t, int a)
{
    float v = 1e30f;
    for (int k = 0; k < 3; ++k)
        v = std::min(v, (&m.positions[t.v[k]].x)[a]);
    return v;
}
float triMax(const PartSurfaceMesh& m, const MeshTriangle& t, int a)
{
    float v = -1e30f;
    for (int k = 0; k < 3; ++k)
        v = std::max(v, (&m.positions[t.v[k]].x)[a]);
    return v;
}

TEST(PartSeams, ClippingSortsTrianglesIntoTheirRanges)
{
    RoundDownScope roundDown;
    PartSurfaceMesh m = sheet(-0.55f, -0.55f, 0.3f, 12, 12, 0.5f, 0.0f);
    const auto before = keysOf(m, 0, m.triangles.size());
    // P = [0, 1.5] x [0, 1.5] x [0, 1]; R shares P's minimum x face.
    const GeometryBox P{v4(0, 0, 0), v4(1.5f, 1.5f, 1)}, R{v4(0, -2, -2), v4(4, 4, 4)};
    ClipCounts counts;
    clipToPartBox(m, P, R, nullptr, 0, 2, 0.1f, &counts);
    EXPECT_EQ(keysOf(m, 0, m.triangles.size()), before); // a permutation
    ASSERT_LE(counts.inside, counts.owned);
    ASSERT_LE(counts.owned, counts.seamEnd);
    ASSERT_LE(counts.seamEnd, counts.total);
    EXPECT_GT(counts.inside, 0u);
    EXPECT_GT(counts.owned, counts.inside);
    EXPECT_GT(counts.seamEnd, counts.owned);
    const GeometryBox CB = seamClipBox(P, R);
    for (std::uint64_t t = 0; t < m.triangles.size(); ++t) {
        const MeshTriangle& tri = m.triangles[t];
        bool overlapsGrown = true, insideCB = true, overlapsCB = true;
        for (int a = 0; a < 3; ++a) {
            const float lo = triMin(m, tri, a), hi = triMax(m, tri, a);
            overlapsGrown &= !((&P.max.x)[a] + 0.1f <= lo || hi <= (&P.min.x)[a] - 0.1f);
            insideCB &= (&CB.min.x)[a] <= lo && hi <= (&CB.max.x)[a];
            overlapsCB &= !((&CB.max.x)[a] <= lo || hi <= (&CB.min.x)[a]);
        }
        const Vector4f c = faceCentroid(&m.positions[tri.v[0]].x, &m.positions[tri.v[1]].x, &m.positions[tri.v[2]].x);
        const bool owned = ownsCentroid(c, CB, nullptr, 0, 2);
        EXPECT_EQ(overlapsGrown, t < counts.total) << t;
        if (t < counts.total) {
            EXPECT_EQ(owned, t < counts.owned) << t;
        }
        if (t < counts.owned) {
            EXPECT_EQ(insideCB, t < counts.inside) << t;
        } else if (t < counts.total) {
            EXPECT_EQ(overlapsCB, t < counts.seamEnd) << t;
        }
        // The open minimum x face cuts nothing: a triangle left of x = 0
        // inside the y range is owned.
        if (t < counts.total && c.x < 0.0f && c.y > 0.0f && c.y < 1.5f) {
            EXPECT_TRUE(owned);
        }
    }
}

// Four tetrahedra whose corner records live in `samples`.
struct SmallTetra {
    std::vector<SampleRecord> samples;
    PartTetrahedralization tetra;

    explicit SmallTetra(const std::vector<std::array<Vector4f, 4>>& corners)
    {
        samples.reserve(corners.size() * 4);
        for (const auto& t : corners)
            for (const Vector4f& p : t)
                samples.push_back(SampleRecord{p.x, p.y, p.z, 0, kNoLink, 0, 0});
        tetra.count = corners.size();
        EXPECT_EQ(tetra.vertices.reallocate(4 * corners.size()), S_OK);
        EXPECT_EQ(tetra.records.reallocate(corners.size()), S_OK);
        for (std::size_t i = 0; i < samples.size(); ++i)
            tetra.vertices[i] = &samples[i];
        for (std::size_t t = 0; t < corners.size(); ++t) {
            std::memset(static_cast<void*>(&tetra.records[t]), 0, sizeof(TetrahedronRecord));
            for (int k = 0; k < 4; ++k)
                tetra.records[t].neighbour[k] = kNoNeighbour;
            tetra.records[t].flow.terminalCapacity = 5;
            tetra.records[t].flow.terminalSide = 1;
        }
    }
};

std::array<Vector4f, 4> tet(Vector4f o, float s)
{
    return {o, v4(o.x + s, o.y, o.z), v4(o.x, o.y + s, o.z), v4(o.x, o.y, o.z + s)};
}

TEST(PartSeams, NeighbourLabelsFixStraddlingTetrahedraAndTheRestAreCollected)
{
    RoundDownScope roundDown;
    const GeometryBox P{v4(0, 0, 0), v4(1, 1, 1)};
    // 0 straddles the maximum x face, 1 is inside, 2 straddles the minimum
    // y face, 3 straddles too but no neighbour labelled it.
    SmallTetra s({tet(v4(0.9f, 0.3f, 0.3f), 0.3f), tet(v4(0.2f, 0.2f, 0.2f), 0.3f), tet(v4(0.4f, -0.1f, 0.4f), 0.3f),
                  tet(v4(0.3f, 0.9f, 0.1f), 0.3f)});
    SeamBuilder builder;
    // The neighbour computed the centroids from other corner orders.
    auto centroidOf = [&](std::size_t t, const int order[4]) {
        const SampleRecord* c = &s.samples[4 * t];
        return tetrahedronCentroid(&c[order[0]].x, &c[order[1]].x, &c[order[2]].x, &c[order[3]].x);
    };
    const int reversed[4] = {3, 2, 1, 0}, turned[4] = {2, 0, 3, 1};
    const Vector4f c0 = centroidOf(0, reversed), c1 = centroidOf(1, turned), c2 = centroidOf(2, turned);
    const SeamTetrahedronRecord imported[] = {{c0.x, c0.y, c0.z, 2}, {c1.x, c1.y, c1.z, 2}, {c2.x, c2.y, c2.z, 1}};
    Holder<IPartBoundaryBlock> block;
    ASSERT_EQ(createPartBoundaryBlock(block.put(), imported, 3, nullptr, 0), S_OK);
    ASSERT_EQ(importBoundaryBlock(builder, block.get()), S_OK);
    ASSERT_EQ(fixSeamTetrahedra(builder, s.tetra, P), S_OK);
    EXPECT_EQ(builder.fixedTetrahedra, 2u);
    EXPECT_EQ(s.tetra.records[0].flow.terminalSide, 0x82);
    EXPECT_EQ(s.tetra.records[0].flow.terminalCapacity, 0xFFFFFFFFFFFFll);
    EXPECT_EQ(s.tetra.records[2].flow.terminalSide, 0x81);
    EXPECT_EQ(s.tetra.records[1].flow.terminalSide, 1); // inside P: never fixed
    EXPECT_EQ(s.tetra.records[3].flow.terminalSide, 1);

    // After the cut: tetrahedron 3 carries no label bits, which counts as inside.
    s.tetra.records[3].flow.state = 0;
    ASSERT_EQ(collectSeamTetrahedra(builder, s.tetra, P), S_OK);
    ASSERT_EQ(builder.tetrahedra.size(), 4u); // the three imported ones are passed on
    const SeamTetrahedronRecord& own = builder.tetrahedra[3];
    const Vector4f c3 = centroidOf(3, turned);
    EXPECT_EQ(std::memcmp(&own.x, &c3.x, 12), 0);
    EXPECT_EQ(own.label, 2u);
}

TEST(PartSeams, TwoPartsExchangeTheirSeamThroughTheStore)
{
    RoundDownScope roundDown;
    testing::CacheFixture cache;
    const std::vector<testing::BoxSpec> boxes{{v4(0, 0, 0), v4(1, 2, 2)}, {v4(1, 0, 0), v4(2, 2, 2)}};
    Holder<IRegionStructure> regions = testing::regionStructure(boxes);
    Holder<IPartSampleStore> store;
    ASSERT_EQ(createPartSampleStore(store.put(), cache.cache.get(), cache.key.get(), regions.get()), S_OK);
    const GeometryBox R{v4(0, 0, 0), v4(2, 2, 2)};
    const GeometryBox PA{boxes[0].min, boxes[0].max}, PB{boxes[1].min, boxes[1].max};
    auto box = [](const testing::BoxSpec& b, std::uint32_t cell) {
        Vector4fTriple t{};
        t.v[0] = b.min;
        t.v[1] = b.max;
        std::memcpy(&t.v[2].x, &cell, sizeof cell);
        return t;
    };
    const Vector4fTriple nbOfA = box(boxes[1], 1), nbOfB = box(boxes[0], 0);

    // Part 0 first: nothing to import, so every seam triangle is kept.
    PartSurfaceMesh a = sheet(-0.35f, -0.35f, 0.3f, 9, 9, 1.0f, 0.0f);
    ClipCounts ca;
    clipToPartBox(a, PA, R, &nbOfA, 1, 0, 0.1f, &ca);
    SeamBuilder sa;
    ASSERT_EQ(matchSeamTriangles(sa, a, ca.inside, ca.seamEnd), S_OK);
    EXPECT_TRUE(sa.anchors.empty());
    EXPECT_EQ(sa.triangles.size(), ca.seamEnd - ca.inside);
    ASSERT_EQ(exportBoundaryBlock(sa, a, store.get(), 0), S_OK);

    // Part 1 makes the same sheet with slightly other heights.
    PartSurfaceMesh b = sheet(-0.35f, -0.35f, 0.3f, 9, 9, 1.0f, 1e-3f);
    Holder<IPartIndexList> list;
    ASSERT_EQ(createPartIndexList(list.put()), S_OK);
    ASSERT_EQ(list->append(0), S_OK);
    SeamBuilder sb;
    ASSERT_EQ(importNeighbourBlocks(sb, store.get(), list.get()), S_OK);
    ASSERT_EQ(sb.triangles.size(), sa.triangles.size());
    ClipCounts cb;
    clipToPartBox(b, PB, R, &nbOfB, 1, 1, 0.1f, &cb);
    ASSERT_EQ(matchSeamTriangles(sb, b, cb.inside, cb.seamEnd), S_OK);
    ASSERT_FALSE(sb.anchors.empty());

    // Every anchor holds part 0's position of the same vertex key, each vertex once.
    std::map<std::uint64_t, Vector4f> positionsOfA;
    for (std::uint64_t v = 0; v < a.positions.size(); ++v)
        positionsOfA[surfaceVertexKey(a.vertices[v])] = a.positions[v];
    std::set<std::uint32_t> anchored;
    for (const SeamAnchor& an : sb.anchors) {
        EXPECT_TRUE(anchored.insert(an.vertex).second);
        const Vector4f& p = positionsOfA.at(surfaceVertexKey(b.vertices[an.vertex]));
        EXPECT_EQ(an.x, p.x);
        EXPECT_EQ(an.y, p.y);
        EXPECT_EQ(an.z, p.z);
    }
    // Every seam triangle of part 1 that crosses x = 1 was matched.
    for (std::uint64_t t = cb.inside; t < cb.seamEnd; ++t) {
        const MeshTriangle& tri = b.triangles[t];
        if (triMin(b, tri, 0) < 1.0f && triMax(b, tri, 0) > 1.0f && triMax(b, tri, 1) < 2.0f &&
            triMin(b, tri, 1) > 0.0f) {
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(anchored.count(tri.v[k])) << t;
        }
    }
    // The owned triangles of the two parts do not overlap, and together they
    // cover the sheet inside the region.
    const auto ownedA = keysOf(a, 0, ca.owned), ownedB = keysOf(b, 0, cb.owned);
    for (const auto& k : ownedA)
        EXPECT_FALSE(ownedB.count(k));
    PartSurfaceMesh whole = sheet(-0.35f, -0.35f, 0.3f, 9, 9, 1.0f, 0.0f);
    std::size_t inRegion = 0;
    for (std::uint64_t t = 0; t < whole.triangles.size(); ++t) {
        const MeshTriangle& tri = whole.triangles[t];
        const Vector4f c =
            faceCentroid(&whole.positions[tri.v[0]].x, &whole.positions[tri.v[1]].x, &whole.positions[tri.v[2]].x);
        if (c.x >= 0 && c.x < 2 && c.y >= 0 && c.y < 2) {
            ++inRegion;
            const auto k = keysOf(whole, t, t + 1);
            EXPECT_TRUE(ownedA.count(*k.begin()) || ownedB.count(*k.begin()));
        }
    }
    EXPECT_GT(inRegion, 0u);

    // Part 1's export passes part 0's seam tetrahedra and its own unmatched
    // triangles on.
    ASSERT_EQ(exportBoundaryBlock(sb, b, store.get(), 1), S_OK);
    Holder<IPartBoundaryBlock> back;
    ASSERT_EQ(store->readBoundaryBlock(1, back.put()), S_OK);
    std::uint64_t n = 0;
    const BoundaryTriangleRecord* tris = nullptr;
    ASSERT_EQ(back->getBoundaryTriangles(&n, &tris), S_OK);
    EXPECT_EQ(n, sb.triangles.size());
    for (std::uint64_t i = 0; i < n; ++i)
        EXPECT_TRUE(tris[i].keys[0] <= tris[i].keys[1] && tris[i].keys[0] <= tris[i].keys[2]);
}

} // namespace
} // namespace vm
