#include "applications/mvs/tetra/part_tetrahedralization.h"
#include "applications/mvs/tetra/tetra_predicates.h"

#include "applications/core/base/memory.h"
#include "applications/core/math/round_down_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vm {
namespace {

using Pos = std::array<float, 3>;
using Tuple = std::array<Pos, 4>;

Vector4f v4(float x, float y, float z) { return Vector4f{x, y, z, 0.0f}; }

struct Built {
    SampleStore samples;
    BlockGrid grid;
    PartTetrahedralization tetra;
    std::vector<SampleRecord*> inputs;
};

// Lattice on (O, C) over K, the points as samples (code = index, level 0),
// one block pass over K and the merge with W = K.
HRESULT build(Built& b, const std::vector<Pos>& points, const Vector4f& O, const Vector4f& C, const Vector4f& kMin,
              const Vector4f& kMax, int threads)
{
    RoundDownScope roundDown;
    VM_RETURN_IF_FAILED(prepareBlockThreadStates(b.grid, nullptr, threads));
    VM_RETURN_IF_FAILED(layBaseLattice(b.grid, O, C, kMin, kMax, kMin, kMax, b.samples));
    SampleRecord* list = nullptr;
    for (std::size_t i = 0; i < points.size(); ++i) {
        SampleRecord r{points[i][0], points[i][1], points[i][2], 0.0f, kNoLink, std::uint32_t(i), 0};
        SampleRecord* added;
        VM_RETURN_IF_FAILED(b.samples.append(r, 0.01f, &added));
        setLinkedSample(*added, list);
        list = added;
        b.inputs.push_back(added);
    }
    VM_RETURN_IF_FAILED(buildBlockGrid(b.grid, O, C, kMin, kMax));
    VM_RETURN_IF_FAILED(runBlockPass(b.grid, list));
    return mergeBlockTetrahedra(b.tetra, b.grid, kMin, kMax, kMin, kMax);
}

Pos posOf(const SampleRecord* r) { return Pos{r->x, r->y, r->z}; }

std::set<Tuple> sortedTuples(const PartTetrahedralization& t)
{
    std::set<Tuple> out;
    for (std::uint64_t i = 0; i < t.count; ++i) {
        Tuple tu;
        for (int k = 0; k < 4; ++k)
            tu[k] = posOf(t.vertices[4 * i + k]);
        std::sort(tu.begin(), tu.end());
        out.insert(tu);
    }
    return out;
}

// Orientation, neighbour symmetry, face agreement, hull faces on K, volume,
// Euler characteristic of a ball, the empty-circumsphere property and the
// location grid.
void checkTetrahedralisation(const PartTetrahedralization& t, const Vector4f& kMin, const Vector4f& kMax,
                             bool checkDelaunay = true)
{
    ASSERT_GT(t.count, 0u);
    const float* lo = &kMin.x;
    const float* hi = &kMax.x;
    std::set<const SampleRecord*> vertexSet;
    std::set<std::pair<const SampleRecord*, const SampleRecord*>> edges;
    std::set<std::array<const SampleRecord*, 3>> faces;
    double volume = 0.0;
    for (std::uint64_t i = 0; i < t.count; ++i) {
        const SampleRecord* const* v = &t.vertices[4 * i];
        for (int k = 0; k < 4; ++k) {
            ASSERT_NE(v[k]->code, kOuterSiteCode);
            vertexSet.insert(v[k]);
            for (int m = k + 1; m < 4; ++m)
                edges.insert(std::minmax(v[k], v[m]));
        }
        ASSERT_EQ(orientSign(&v[0]->x, &v[1]->x, &v[2]->x, &v[3]->x), 1) << "tetrahedron " << i;
        double u[3][3];
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                u[k][a] = double((&v[k]->x)[a]) - double((&v[3]->x)[a]);
        volume += ((u[0][1] * u[1][2] - u[0][2] * u[1][1]) * u[2][0] +
                   (u[0][2] * u[1][0] - u[0][0] * u[1][2]) * u[2][1] +
                   (u[0][0] * u[1][1] - u[0][1] * u[1][0]) * u[2][2]) /
                  6.0;
        for (int f = 0; f < 4; ++f) {
            std::array<const SampleRecord*, 3> face = {v[kTetraFaces[f][0]], v[kTetraFaces[f][1]],
                                                       v[kTetraFaces[f][2]]};
            std::sort(face.begin(), face.end());
            faces.insert(face);
            const std::uint32_t ref = t.records[i].neighbour[f];
            if (ref == kNoNeighbour) {
                bool onSide = false;
                for (int a = 0; a < 3; ++a) {
                    const float c = (&face[0]->x)[a];
                    if ((c == lo[a] || c == hi[a]) && (&face[1]->x)[a] == c && (&face[2]->x)[a] == c)
                        onSide = true;
                }
                ASSERT_TRUE(onSide) << "hull face off the box, tetrahedron " << i;
                continue;
            }
            const std::uint64_t j = ref >> 2;
            const std::uint32_t g = ref & 3u;
            ASSERT_LT(j, t.count);
            ASSERT_EQ(t.records[j].neighbour[g], std::uint32_t(i * 4 + std::uint32_t(f)));
            const SampleRecord* const* w = &t.vertices[4 * j];
            std::array<const SampleRecord*, 3> other = {w[kTetraFaces[g][0]], w[kTetraFaces[g][1]],
                                                        w[kTetraFaces[g][2]]};
            std::sort(other.begin(), other.end());
            ASSERT_EQ(face, other);
        }
    }
    const double boxVolume = (double(hi[0]) - lo[0]) * (double(hi[1]) - lo[1]) * (double(hi[2]) - lo[2]);
    EXPECT_NEAR(volume, boxVolume, 1e-9 * boxVolume);
    EXPECT_EQ(std::int64_t(vertexSet.size()) - std::int64_t(edges.size()) + std::int64_t(faces.size()) -
                  std::int64_t(t.count),
              1);
    for (std::uint64_t c = 0; c < t.grid.size(); ++c)
        ASSERT_LT(t.grid[c], t.count);
    if (!checkDelaunay)
        return;
    // Empty circumspheres: across every inner face (on a triangulated box the
    // local property is the global one), and against every vertex for a
    // sample of the tetrahedra.
    const std::vector<const SampleRecord*> all(vertexSet.begin(), vertexSet.end());
    for (std::uint64_t i = 0; i < t.count; ++i) {
        const SampleRecord* const* v = &t.vertices[4 * i];
        for (int f = 0; f < 4; ++f) {
            const std::uint32_t ref = t.records[i].neighbour[f];
            if (ref == kNoNeighbour)
                continue;
            const SampleRecord* p = t.vertices[4 * std::uint64_t(ref >> 2) + (ref & 3u)];
            ASSERT_GE(inSphereSign(&v[0]->x, &v[1]->x, &v[2]->x, &v[3]->x, &p->x), 0) << "tetrahedron " << i;
        }
        if (i % 64 != 0)
            continue;
        for (const SampleRecord* p : all)
            ASSERT_GE(inSphereSign(&v[0]->x, &v[1]->x, &v[2]->x, &v[3]->x, &p->x), 0) << "tetrahedron " << i;
    }
}

// The points as new samples (weight 0), chained through their links, the
// last first.
HRESULT appendLinkedSamples(SampleStore& samples, const std::vector<Pos>& points, SampleRecord** list)
{
    *list = nullptr;
    for (const Pos& p : points) {
        SampleRecord* added;
        VM_RETURN_IF_FAILED(samples.append(SampleRecord{p[0], p[1], p[2], 0, kNoLink, 0, 0}, 0.0f, &added));
        setLinkedSample(*added, *list);
        *list = added;
    }
    return S_OK;
}

std::vector<Pos> randomPoints(int n, float lo, float hi, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<Pos> out(static_cast<std::size_t>(n));
    for (auto& p : out)
        p = Pos{d(rng), d(rng), d(rng)};
    return out;
}

TEST(BaseLattice, BoxInsideOneCell)
{
    Built b;
    RoundDownScope roundDown;
    ASSERT_EQ(prepareBlockThreadStates(b.grid, nullptr, 1), S_OK);
    const Vector4f kMin = v4(0.2f, 0.3f, 0.4f), kMax = v4(0.6f, 0.7f, 0.8f);
    ASSERT_EQ(layBaseLattice(b.grid, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, kMin, kMax, b.samples), S_OK);
    ASSERT_EQ(b.samples.size(), 64u);
    int outer = 0;
    for (std::uint64_t i = 0; i < 64; ++i) {
        const SampleRecord& r = b.samples[i];
        EXPECT_EQ(r.level, 0xFFFFFFFFu);
        EXPECT_EQ(b.samples.radius(i), -1.0f);
        if (r.code == kOuterSiteCode) {
            ++outer;
            const bool beyond = r.x == kMin.x - 16.0f || r.x == kMax.x + 16.0f || r.y == kMin.y - 16.0f ||
                                r.y == kMax.y + 16.0f || r.z == kMin.z - 16.0f || r.z == kMax.z + 16.0f;
            EXPECT_TRUE(beyond) << i;
        } else {
            EXPECT_TRUE(r.code & kGridSiteBit);
        }
    }
    EXPECT_EQ(outer, 56);
    EXPECT_EQ(b.grid.states[0].allocated(), 162u);
    int pending = 0;
    for (TetraLink* l = b.grid.pending.next; l != &b.grid.pending; l = l->next) {
        const BlockTetrahedron* t = static_cast<const BlockTetrahedron*>(l);
        EXPECT_EQ(orientSign(&t->vertex[0]->x, &t->vertex[1]->x, &t->vertex[2]->x, &t->vertex[3]->x), 1);
        for (int f = 0; f < 4; ++f)
            if (t->neighbour[f]) {
                EXPECT_EQ(t->neighbour[f]->neighbour[t->neighbourFace[f]], t);
            }
        ++pending;
    }
    EXPECT_EQ(pending, 162);
}

// A box whose maximum lies on lattice planes: neighbouring sites must not
// clamp to one position, or the lattice gets flat tetrahedra.
TEST(BaseLattice, MaximumOnLatticePlanesGivesNoCoincidentSites)
{
    for (const float top : {5.0f, 4.0f, 3.0f}) {
        Built b;
        RoundDownScope roundDown;
        ASSERT_EQ(prepareBlockThreadStates(b.grid, nullptr, 1), S_OK);
        const Vector4f kMin = v4(0.3f, 0.3f, 0.3f), kMax = v4(top, top, top);
        ASSERT_EQ(layBaseLattice(b.grid, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, kMin, kMax, b.samples), S_OK);
        std::set<Pos> seen;
        for (std::uint64_t i = 0; i < b.samples.size(); ++i)
            EXPECT_TRUE(seen.insert(posOf(&b.samples[i])).second) << "coincident site " << i;
        for (TetraLink* l = b.grid.pending.next; l != &b.grid.pending; l = l->next) {
            const BlockTetrahedron* t = static_cast<const BlockTetrahedron*>(l);
            ASSERT_EQ(orientSign(&t->vertex[0]->x, &t->vertex[1]->x, &t->vertex[2]->x, &t->vertex[3]->x), 1);
        }
    }
}

// The points left over by the block classes are inserted in the first
// thread state, which may have tetrahedralised no block of the pass when the
// other threads took them all: an insertion into a state that never set up
// its edge table must set it up, not divide by its empty size.
TEST(BlockTetrahedralisation, InsertionIntoAStateThatRanNoBlockSetsUpItsEdgeTable)
{
    Built b;
    RoundDownScope roundDown;
    ASSERT_EQ(prepareBlockThreadStates(b.grid, nullptr, 2), S_OK);
    const Vector4f kMin = v4(0.3f, 0.3f, 0.3f), kMax = v4(2.2f, 2.1f, 1.9f);
    ASSERT_EQ(layBaseLattice(b.grid, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, kMin, kMax, b.samples), S_OK);
    ASSERT_NE(b.grid.pending.next, &b.grid.pending);
    BlockTetrahedron* start = static_cast<BlockTetrahedron*>(b.grid.pending.next);
    BlockThreadState& state = b.grid.states[0];
    const Pos points[] = {{1.13f, 0.71f, 1.27f}, {0.52f, 1.61f, 0.93f}, {1.77f, 1.29f, 0.61f}};
    for (const Pos& pos : points) {
        SampleRecord r{pos[0], pos[1], pos[2], 0.0f, kNoLink, 7, 0};
        SampleRecord* p = nullptr;
        ASSERT_EQ(b.samples.append(r, 0.01f, &p), S_OK);
        state.active.makeEmpty();
        BlockTetrahedron* L = locatePoint(start, p, takeStamp(b.grid.stamp));
        ASSERT_NE(L, nullptr);
        ASSERT_EQ(insertPointDelaunay(state, L, p, takeStampPair(b.grid.stamp)), S_OK);
        ASSERT_FALSE(state.active.empty());
        start = static_cast<BlockTetrahedron*>(state.active.next);
        // Every new tetrahedron is linked both ways with its neighbours.
        for (TetraLink* l = state.active.next; l != &state.active; l = l->next) {
            const BlockTetrahedron* t = static_cast<const BlockTetrahedron*>(l);
            for (int f = 0; f < 4; ++f)
                if (t->neighbour[f]) {
                    EXPECT_EQ(t->neighbour[f]->neighbour[t->neighbourFace[f]], t);
                }
        }
        // The new tetrahedra go back with the lattice's for the next point.
        while (!state.active.empty()) {
            TetraLink* l = state.active.next;
            unlinkTetra(static_cast<BlockTetrahedron*>(l));
            pushBackTetra(b.grid.pending, static_cast<BlockTetrahedron*>(l));
        }
    }
}

// Inserts the points one by one into the lattice's tetrahedra, each tried
// with the k-th allocation failing for k = 0, 1, ... until it goes through
// (or at once when `inject` is off); gives the tetrahedra at the end and the
// number of failed attempts.
void insertWithFailures(const std::vector<Pos>& points, bool inject, std::set<Tuple>& tetrahedra, int& failures)
{
    Built b;
    RoundDownScope roundDown;
    ASSERT_EQ(prepareBlockThreadStates(b.grid, nullptr, 1), S_OK);
    const Vector4f kMin = v4(0.3f, 0.3f, 0.3f), kMax = v4(2.2f, 2.1f, 1.9f);
    ASSERT_EQ(layBaseLattice(b.grid, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, kMin, kMax, b.samples), S_OK);
    BlockThreadState& state = b.grid.states[0];
    state.active.makeEmpty();
    // What an insertion put on the active list (or gave back after a
    // failure) returns to the pending list with the lattice's.
    auto settleActive = [&] {
        while (!state.active.empty()) {
            BlockTetrahedron* t = static_cast<BlockTetrahedron*>(state.active.next);
            unlinkTetra(t);
            pushBackTetra(b.grid.pending, t);
        }
    };
    failures = 0;
    for (const Pos& pos : points) {
        SampleRecord* p = nullptr;
        ASSERT_EQ(b.samples.append(SampleRecord{pos[0], pos[1], pos[2], 0.0f, kNoLink, 7, 0}, 0.01f, &p), S_OK);
        HRESULT hr = E_OUTOFMEMORY;
        for (int k = inject ? 0 : -1; hr == E_OUTOFMEMORY && k < 1000; ++k) {
            BlockTetrahedron* L = locatePoint(static_cast<BlockTetrahedron*>(b.grid.pending.next), p,
                                              takeStamp(b.grid.stamp));
            ASSERT_NE(L, nullptr);
            {
                vm::testing::FailAllocations failing(k);
                hr = insertPointDelaunay(state, L, p, takeStampPair(b.grid.stamp));
            }
            failures += hr == E_OUTOFMEMORY;
            settleActive();
        }
        ASSERT_EQ(hr, S_OK);
    }
    tetrahedra.clear();
    for (TetraLink* l = b.grid.pending.next; l != &b.grid.pending; l = l->next) {
        const BlockTetrahedron* t = static_cast<const BlockTetrahedron*>(l);
        Tuple tu;
        for (int k = 0; k < 4; ++k) {
            tu[k] = posOf(t->vertex[k]);
            if (t->neighbour[k]) {
                ASSERT_EQ(t->neighbour[k]->neighbour[t->neighbourFace[k]], t);
            }
        }
        std::sort(tu.begin(), tu.end());
        tetrahedra.insert(tu);
    }
}

// A failed allocation anywhere in an insertion leaves the tetrahedra whole:
// tried again, every insertion gives what it gives without failures. The
// first insertions grow the edge table, so failures reach its reservation.
TEST(BlockTetrahedralisation, AllocationFailureDuringAnInsertionLeavesTheStructureWhole)
{
    const std::vector<Pos> points = {{1.13f, 0.71f, 1.27f},
                                     {0.52f, 1.61f, 0.93f},
                                     {1.77f, 1.29f, 0.61f},
                                     {1.41f, 1.37f, 1.52f},
                                     {0.83f, 0.94f, 1.12f}};
    std::set<Tuple> expected, injected;
    int none = 0, failures = 0;
    insertWithFailures(points, false, expected, none);
    insertWithFailures(points, true, injected, failures);
    EXPECT_EQ(none, 0);
    EXPECT_GT(failures, int(points.size()));
    EXPECT_EQ(injected, expected);
}

TEST(BlockTetrahedralisation, LatticeAloneIsAValidTetrahedralisationOfTheBox)
{
    Built b;
    const Vector4f kMin = v4(0.3f, 0.3f, 0.3f), kMax = v4(3.0f, 2.7f, 2.2f);
    ASSERT_EQ(build(b, {}, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, 2), S_OK);
    checkTetrahedralisation(b.tetra, kMin, kMax);
}

struct PointCase {
    const char* name;
    std::vector<Pos> points;
};

std::vector<PointCase> degenerateCases()
{
    std::vector<PointCase> cases;
    cases.push_back({"random", randomPoints(300, 0.6f, 3.4f, 11)});
    std::vector<Pos> grid;
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                grid.push_back(Pos{1.0f + 0.5f * x, 1.0f + 0.5f * y, 1.0f + 0.5f * z});
    cases.push_back({"regular grid", grid});
    // Points on lattice planes and on lattice lines.
    std::vector<Pos> planes = randomPoints(150, 0.6f, 3.4f, 5);
    for (std::size_t i = 0; i < planes.size(); ++i)
        planes[i][i % 3] = float(1 + int(i % 3));
    for (int i = 0; i < 20; ++i)
        planes.push_back(Pos{2.0f, 2.0f, 0.6f + 0.13f * float(i)});
    cases.push_back({"lattice planes", planes});
    // Cospherical: the eight corners of boxes and points on a circle of
    // integer coordinates (3, 4, 0) and its rotations.
    std::vector<Pos> sphere;
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 8; ++c)
            sphere.push_back(Pos{1.1f + 0.25f * float(i) + 1.0f * float(c & 1), 1.1f + 0.5f * float((c >> 1) & 1),
                                 1.3f + 0.75f * float((c >> 2) & 1)});
    const int circle[][2] = {{5, 0},  {4, 3},   {3, 4},   {0, 5},  {-3, 4}, {-4, 3},
                             {-5, 0}, {-4, -3}, {-3, -4}, {0, -5}, {3, -4}, {4, -3}};
    for (auto& c : circle) {
        sphere.push_back(Pos{2.0f + 0.25f * float(c[0]), 2.0f + 0.25f * float(c[1]), 2.0f});
        sphere.push_back(Pos{2.0f + 0.25f * float(c[0]), 2.0f, 2.0f + 0.25f * float(c[1])});
        sphere.push_back(Pos{2.0f, 2.0f + 0.25f * float(c[0]), 2.0f + 0.25f * float(c[1])});
    }
    cases.push_back({"cospherical", sphere});
    // Duplicates of inputs and of lattice sites.
    std::vector<Pos> dup = randomPoints(200, 0.6f, 3.4f, 3);
    for (int i = 0; i < 60; ++i)
        dup.push_back(dup[std::size_t(i * 3)]);
    dup.push_back(Pos{1.0f, 2.0f, 3.0f});
    dup.push_back(Pos{2.0f, 2.0f, 2.0f});
    dup.push_back(Pos{2.0f, 2.0f, 2.0f});
    cases.push_back({"duplicates", dup});
    return cases;
}

TEST(BlockTetrahedralisation, DelaunayOnRandomAndDegenerateInputs)
{
    const Vector4f kMin = v4(0.3f, 0.3f, 0.3f), kMax = v4(3.7f, 3.7f, 3.7f);
    for (const PointCase& c : degenerateCases()) {
        SCOPED_TRACE(c.name);
        Built b;
        ASSERT_EQ(build(b, c.points, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, 2), S_OK);
        checkTetrahedralisation(b.tetra, kMin, kMax);
        // Every distinct input position is a vertex.
        std::set<Pos> vertices;
        for (std::uint64_t i = 0; i < 4 * b.tetra.count; ++i)
            vertices.insert(posOf(b.tetra.vertices[i]));
        for (const Pos& p : c.points)
            EXPECT_TRUE(vertices.count(p)) << p[0] << " " << p[1] << " " << p[2];
        // Vertices carry a provisional reference to a tetrahedron holding them.
        for (std::uint64_t i = 0; i < 4 * b.tetra.count; ++i) {
            const SampleRecord* v = b.tetra.vertices[i];
            const std::uint32_t front = std::uint32_t(v->link), back = std::uint32_t(v->link >> 32);
            ASSERT_EQ(front, back);
            ASSERT_TRUE(front & kProvisionalReference);
            const std::uint32_t ref = front & ~kProvisionalReference;
            ASSERT_LT(ref >> 2, b.tetra.count);
            ASSERT_EQ(b.tetra.vertices[ref], v);
        }
    }
}

TEST(BlockTetrahedralisation, ParallelClassesGiveTheSerialResult)
{
    const Vector4f kMin = v4(0.3f, 0.3f, 0.3f), kMax = v4(4.7f, 4.7f, 4.7f);
    std::vector<Pos> points = randomPoints(2000, 0.5f, 4.5f, 21);
    for (const PointCase& c : degenerateCases())
        if (std::string(c.name) == "regular grid")
            points.insert(points.end(), c.points.begin(), c.points.end());
    Built serial, parallel, again;
    ASSERT_EQ(build(serial, points, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, 1), S_OK);
    ASSERT_EQ(build(parallel, points, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, 4), S_OK);
    ASSERT_EQ(build(again, points, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, 3), S_OK);
    checkTetrahedralisation(parallel.tetra, kMin, kMax, false);
    const auto reference = sortedTuples(serial.tetra);
    EXPECT_EQ(sortedTuples(parallel.tetra), reference);
    EXPECT_EQ(sortedTuples(again.tetra), reference);
}

// The numbered tetrahedralisation as words: per tetrahedron its corners'
// coordinates (bits) in record order and its neighbour references, then
// the location grid, then the tetrahedron reference of every vertex, by
// the vertex's index in the sample store.
std::vector<std::uint32_t> numberedWords(const Built& b)
{
    std::vector<std::uint32_t> out;
    std::set<const SampleRecord*> vertexSet;
    for (std::uint64_t i = 0; i < b.tetra.count; ++i) {
        for (int k = 0; k < 4; ++k) {
            const SampleRecord* v = b.tetra.vertices[4 * i + k];
            vertexSet.insert(v);
            for (const float c : {v->x, v->y, v->z}) {
                std::uint32_t bits;
                std::memcpy(&bits, &c, sizeof bits);
                out.push_back(bits);
            }
        }
        out.insert(out.end(), std::begin(b.tetra.records[i].neighbour), std::end(b.tetra.records[i].neighbour));
    }
    for (std::uint64_t c = 0; c < b.tetra.grid.size(); ++c)
        out.push_back(b.tetra.grid[c]);
    for (std::uint64_t i = 0; i < b.samples.size(); ++i)
        if (vertexSet.count(&b.samples[i]))
            out.push_back(std::uint32_t(b.samples[i].link));
    return out;
}

// Whichever worker runs which block, and however many workers there are,
// the tetrahedra get the same numbers, corners, neighbours, location grid
// and vertex references: the graph cut's labels follow those numbers.
TEST(BlockTetrahedralisation, NumberingDoesNotDependOnTheWorkers)
{
    struct Case {
        const char* name;
        Vector4f kMin, kMax, blockSize;
        std::vector<Pos> points;
        // A second pass over the tetrahedra overlapping [zoneMin, zoneMax]
        // with these points on a grid of 0.2, when there are any.
        std::vector<Pos> dense;
        Vector4f zoneMin, zoneMax;
        // FNV-1a over the words and the zone, taken while the zone tests and
        // the pending tetrahedra's blocks ran one after another: a change of
        // the order in which tetrahedra join the pending and block lists
        // shows here even where all team sizes agree.
        std::uint64_t digest;
    };
    std::vector<Pos> withGrid = randomPoints(2000, 0.5f, 4.5f, 21);
    for (const PointCase& c : degenerateCases())
        if (std::string(c.name) == "regular grid")
            withGrid.insert(withGrid.end(), c.points.begin(), c.points.end());
    const std::vector<Case> cases = {
        {"one pass, random points and a regular grid",
         v4(0.3f, 0.3f, 0.3f),
         v4(4.7f, 4.7f, 4.7f),
         v4(1, 1, 1),
         withGrid,
         {},
         {},
         {},
         0x2b1f566dad82fa9aull},
        {"a second pass over a zone", v4(0.3f, 0.3f, 0.3f), v4(5.7f, 4.7f, 4.7f), v4(1, 1, 1),
         randomPoints(600, 0.6f, 4.4f, 8), randomPoints(800, 1.6f, 3.1f, 9), v4(1.6f, 1.6f, 1.6f), v4(3.1f, 3.1f, 3.1f),
         0xd1fcbb47198db261ull},
        {"a second pass over a zone, enough tetrahedra for every worker", v4(0.3f, 0.3f, 0.3f), v4(5.7f, 4.7f, 4.7f),
         v4(1, 1, 1), randomPoints(8000, 0.6f, 4.4f, 18), randomPoints(4000, 1.2f, 3.9f, 19), v4(1.1f, 1.1f, 1.1f),
         v4(4.1f, 4.1f, 4.1f), 0x1cf7d60d787a7f0full},
        {"deferred points on a fine block grid",
         v4(0.3f, 0.3f, 0.3f),
         v4(3.7f, 3.7f, 3.7f),
         v4(0.1f, 0.1f, 0.1f),
         randomPoints(400, 0.5f, 3.5f, 31),
         {},
         {},
         {},
         0xf8a7b47480637ee9ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The zone the second pass meshes, as bits.
        std::vector<std::uint32_t> zone;
        auto run = [&](Built& b, int threads) -> HRESULT {
            RoundDownScope roundDown;
            zone.clear();
            VM_RETURN_IF_FAILED(prepareBlockThreadStates(b.grid, nullptr, threads));
            VM_RETURN_IF_FAILED(
                layBaseLattice(b.grid, v4(0, 0, 0), v4(1, 1, 1), c.kMin, c.kMax, c.kMin, c.kMax, b.samples));
            SampleRecord* list;
            VM_RETURN_IF_FAILED(appendLinkedSamples(b.samples, c.points, &list));
            VM_RETURN_IF_FAILED(buildBlockGrid(b.grid, v4(0, 0, 0), c.blockSize, c.kMin, c.kMax));
            VM_RETURN_IF_FAILED(runBlockPass(b.grid, list));
            if (!c.dense.empty()) {
                VM_RETURN_IF_FAILED(appendLinkedSamples(b.samples, c.dense, &list));
                Vector4f qMin, qMax;
                collectOverlappingTetrahedra(b.grid, c.zoneMin, c.zoneMax, &qMin, &qMax);
                for (const float v : {qMin.x, qMin.y, qMin.z, qMax.x, qMax.y, qMax.z}) {
                    std::uint32_t bits;
                    std::memcpy(&bits, &v, sizeof bits);
                    zone.push_back(bits);
                }
                VM_RETURN_IF_FAILED(buildBlockGrid(b.grid, v4(0.05f, 0.05f, 0.05f), v4(0.2f, 0.2f, 0.2f), qMin, qMax));
                VM_RETURN_IF_FAILED(runBlockPass(b.grid, list));
            }
            return mergeBlockTetrahedra(b.tetra, b.grid, c.kMin, c.kMax, c.kMin, c.kMax);
        };
        Built reference;
        ASSERT_EQ(run(reference, 1), S_OK);
        checkTetrahedralisation(reference.tetra, c.kMin, c.kMax, false);
        std::vector<std::uint32_t> expected = numberedWords(reference);
        expected.insert(expected.end(), zone.begin(), zone.end());
        std::uint64_t digest = 14695981039346656037ull;
        for (const std::uint32_t w : expected)
            digest = (digest ^ w) * 1099511628211ull;
        EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;
        for (const int threads : {2, 4, 3, 4, 8}) {
            Built b;
            ASSERT_EQ(run(b, threads), S_OK);
            std::vector<std::uint32_t> words = numberedWords(b);
            words.insert(words.end(), zone.begin(), zone.end());
            ASSERT_EQ(words.size(), expected.size()) << threads << " workers";
            const auto first = std::mismatch(words.begin(), words.end(), expected.begin()).first;
            EXPECT_EQ(std::size_t(first - words.begin()), words.size())
                << threads << " workers: the first word that differs (of " << b.tetra.count << " tetrahedra and "
                << b.tetra.grid.size() << " cells)";
        }
    }
}

TEST(BlockTetrahedralisation, PointsOfOneFinestCellAreInsertedOneAfterAnother)
{
    const Vector4f kMin = v4(0.3f, 0.3f, 0.3f), kMax = v4(2.7f, 2.7f, 2.7f);
    std::vector<Pos> points;
    for (int i = 0; i < 40; ++i)
        points.push_back(Pos{1.2f + 1e-4f * float(i), 1.2f + 2e-4f * float(i % 7), 1.2f + 3e-4f * float(i % 5)});
    Built b;
    ASSERT_EQ(build(b, points, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, 2), S_OK);
    checkTetrahedralisation(b.tetra, kMin, kMax);
    std::set<Pos> vertices;
    for (std::uint64_t i = 0; i < 4 * b.tetra.count; ++i)
        vertices.insert(posOf(b.tetra.vertices[i]));
    for (const Pos& p : points)
        EXPECT_TRUE(vertices.count(p));
}

// The part geometry's two passes: grid-wide points on the global grid with
// the sites of the part's finer grid over its zone, then the zone's dense
// samples on the finer grid over the tetrahedra that overlap them; the
// tetrahedra outside stay as they are.
TEST(BlockTetrahedralisation, SecondPassOverTheOverlappingTetrahedra)
{
    const Vector4f kMin = v4(0.3f, 0.3f, 0.3f), kMax = v4(5.7f, 4.7f, 4.7f);
    std::vector<Pos> coarse = randomPoints(300, 0.6f, 4.4f, 8);
    for (int z = 7; z <= 16; ++z)
        for (int y = 7; y <= 16; ++y)
            for (int x = 7; x <= 16; ++x)
                coarse.push_back(Pos{0.05f + 0.2f * float(x) + float(z % 2) * (0.2f / 128.0f),
                                     0.05f + 0.2f * float(y) + float(x % 2) * (0.2f / 128.0f),
                                     0.05f + 0.2f * float(z) + float(y % 2) * (0.2f / 128.0f)});
    const std::vector<Pos> dense = randomPoints(800, 1.6f, 3.1f, 9);
    auto run = [&](Built& b, int threads) -> HRESULT {
        RoundDownScope roundDown;
        VM_RETURN_IF_FAILED(prepareBlockThreadStates(b.grid, nullptr, threads));
        VM_RETURN_IF_FAILED(layBaseLattice(b.grid, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, kMin, kMax, b.samples));
        SampleRecord* list;
        VM_RETURN_IF_FAILED(appendLinkedSamples(b.samples, coarse, &list));
        VM_RETURN_IF_FAILED(buildBlockGrid(b.grid, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax));
        VM_RETURN_IF_FAILED(runBlockPass(b.grid, list));
        VM_RETURN_IF_FAILED(appendLinkedSamples(b.samples, dense, &list));
        Vector4f qMin, qMax;
        collectOverlappingTetrahedra(b.grid, v4(1.6f, 1.6f, 1.6f), v4(3.1f, 3.1f, 3.1f), &qMin, &qMax);
        EXPECT_LE(qMin.x, 1.6f);
        EXPECT_GE(qMax.x, 3.1f);
        EXPECT_GT(b.grid.keptCount, 0u);
        VM_RETURN_IF_FAILED(buildBlockGrid(b.grid, v4(0.05f, 0.05f, 0.05f), v4(0.2f, 0.2f, 0.2f), qMin, qMax));
        VM_RETURN_IF_FAILED(runBlockPass(b.grid, list));
        return mergeBlockTetrahedra(b.tetra, b.grid, kMin, kMax, kMin, kMax);
    };
    Built serial, parallel;
    ASSERT_EQ(run(serial, 1), S_OK);
    ASSERT_EQ(run(parallel, 3), S_OK);
    checkTetrahedralisation(parallel.tetra, kMin, kMax);
    EXPECT_EQ(sortedTuples(parallel.tetra), sortedTuples(serial.tetra));
    std::set<Pos> vertices;
    for (std::uint64_t i = 0; i < 4 * parallel.tetra.count; ++i)
        vertices.insert(posOf(parallel.tetra.vertices[i]));
    for (const std::vector<Pos>* points : {static_cast<const std::vector<Pos>*>(&coarse), &dense})
        for (const Pos& p : *points)
            EXPECT_TRUE(vertices.count(p));
}

// A pass on a block grid far finer than the lattice it starts from: the
// cavities reach well past a block's 3 x 3 x 3 neighbourhood, so the
// classes defer those points and the serial pass inserts them. The result
// is a Delaunay tetrahedralisation of all points, whatever the threads.
TEST(BlockTetrahedralisation, InsertionsReachingPastTheirNeighbourhoodAreDeferred)
{
    const Vector4f kMin = v4(0.3f, 0.3f, 0.3f), kMax = v4(3.7f, 3.7f, 3.7f);
    const std::vector<Pos> points = randomPoints(400, 0.5f, 3.5f, 31);
    auto run = [&](Built& b, int threads) -> HRESULT {
        RoundDownScope roundDown;
        VM_RETURN_IF_FAILED(prepareBlockThreadStates(b.grid, nullptr, threads));
        VM_RETURN_IF_FAILED(layBaseLattice(b.grid, v4(0, 0, 0), v4(1, 1, 1), kMin, kMax, kMin, kMax, b.samples));
        SampleRecord* list;
        VM_RETURN_IF_FAILED(appendLinkedSamples(b.samples, points, &list));
        VM_RETURN_IF_FAILED(buildBlockGrid(b.grid, v4(0, 0, 0), v4(0.1f, 0.1f, 0.1f), kMin, kMax));
        VM_RETURN_IF_FAILED(runBlockPass(b.grid, list));
        return mergeBlockTetrahedra(b.tetra, b.grid, kMin, kMax, kMin, kMax);
    };
    Built serial, parallel;
    ASSERT_EQ(run(serial, 1), S_OK);
    ASSERT_EQ(run(parallel, 4), S_OK);
    EXPECT_GT(parallel.grid.deferredPoints, 0u);
    EXPECT_EQ(parallel.grid.deferredPoints, serial.grid.deferredPoints);
    checkTetrahedralisation(parallel.tetra, kMin, kMax);
    EXPECT_EQ(sortedTuples(parallel.tetra), sortedTuples(serial.tetra));
    std::set<Pos> vertices;
    for (std::uint64_t i = 0; i < 4 * parallel.tetra.count; ++i)
        vertices.insert(posOf(parallel.tetra.vertices[i]));
    for (const Pos& p : points)
        EXPECT_TRUE(vertices.count(p)) << p[0] << " " << p[1] << " " << p[2];
}

// A point a rounding step outside the grid goes to the nearest block
// instead of being written outside the block array.
TEST(BlockGrid, PointsBeyondTheGridGoToTheNearestBlock)
{
    BlockGrid grid;
    RoundDownScope roundDown;
    ASSERT_EQ(prepareBlockThreadStates(grid, nullptr, 1), S_OK);
    ASSERT_EQ(buildBlockGrid(grid, v4(0, 0, 0), v4(1, 1, 1), v4(0, 0, 0), v4(3, 3, 3)), S_OK);
    ASSERT_EQ(grid.nx, 4);
    SampleRecord below{-1e-7f, 0.5f, 0.5f, 0, kNoLink, 0, 0};
    SampleRecord above{1e3f, 0.5f, -1e3f, 0, kNoLink, 1, 0};
    setLinkedSample(below, &above);
    setLinkedSample(above, nullptr);
    distributePointsToBlocks(grid, &below);
    EXPECT_EQ(grid.totalPoints, 2u);
    EXPECT_EQ(grid.blocks[0].count, 1u);
    EXPECT_EQ(grid.blocks[0].points, &below);
    EXPECT_EQ(grid.blocks[3].count, 1u);
    EXPECT_EQ(grid.blocks[3].points, &above);
}

TEST(PointPyramid, LevelsFollowThePointCount)
{
    BlockThreadState state;
    const Vector4f lo = v4(0, 0, 0), hi = v4(1.5f, 1.5f, 1.5f);
    ASSERT_EQ(preparePointPyramid(state, lo, hi, 63), S_OK);
    EXPECT_EQ(state.pyramid.f, 2u);
    EXPECT_EQ(state.pyramid.topLevel, 0);
    EXPECT_EQ(state.pyramid.levelMask[0], 0u);
    ASSERT_EQ(preparePointPyramid(state, lo, hi, 64), S_OK);
    EXPECT_EQ(state.pyramid.f, 4u);
    EXPECT_EQ(state.pyramid.topLevel, 1);
    EXPECT_EQ(state.pyramid.levelMask[0], 0u);
    EXPECT_EQ(state.pyramid.levelMask[1], 7u);
    EXPECT_GE(state.edges.heads.size(), 128u);

    // Two points of one finest cell: the second is chained to the first and
    // takes the cell over when the first leaves.
    SampleRecord a{0.1f, 0.1f, 0.1f, 0, kNoLink, 0, 0}, b{0.11f, 0.1f, 0.1f, 0, kNoLink, 1, 0};
    SampleRecord c{1.4f, 1.4f, 1.4f, 0, kNoLink, 2, 0};
    ASSERT_EQ(addPyramidPoint(state, &a), S_OK);
    ASSERT_EQ(addPyramidPoint(state, &b), S_OK);
    ASSERT_EQ(addPyramidPoint(state, &c), S_OK);
    EXPECT_EQ(findPyramidPoint(state, 1, 0, 0, 0), &a);
    EXPECT_EQ(linkedSample(a), &b);
    EXPECT_EQ(findPyramidPoint(state, 0, 0, 0, 0), &a);
    removePyramidPoint(state, &a);
    EXPECT_EQ(findPyramidPoint(state, 1, 0, 0, 0), &b);
    EXPECT_EQ(findPyramidPoint(state, 0, 0, 0, 0), &b);
    removePyramidPoint(state, &b);
    EXPECT_EQ(findPyramidPoint(state, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(findPyramidPoint(state, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(findPyramidPoint(state, 0, 1, 1, 1), &c);
}

} // namespace
} // namespace vm
