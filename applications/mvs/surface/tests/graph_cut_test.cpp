#include "applications/mvs/surface/graph_cut.h"

#include "applications/core/base/memory.h"
#include "applications/core/math/round_down_scope.h"
#include "applications/mvs/surface/tests/edmonds_karp.h"
#include "applications/mvs/surface/tests/graph_cut_reference.h"
#include "applications/mvs/tetra/tetra_predicates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace vm {
namespace {

struct Graph {
    PartTetrahedralization tetra;
    std::vector<TetrahedronFlow> initial;
};

void setSize(PartTetrahedralization& tetra, std::uint32_t n)
{
    ASSERT_EQ(tetra.records.reallocate(n), S_OK);
    tetra.count = n;
    for (std::uint32_t u = 0; u < n; ++u) {
        tetra.records[u] = TetrahedronRecord{};
        for (int k = 0; k < 4; ++k)
            tetra.records[u].neighbour[k] = kNoNeighbour;
        tetra.records[u].flow = TetrahedronFlow{};
    }
}

void link(PartTetrahedralization& tetra, std::uint32_t u, int k, std::uint32_t v, int kv)
{
    tetra.records[u].neighbour[k] = v * 4 + kv;
    tetra.records[v].neighbour[kv] = u * 4 + k;
}

// Random face pairings, capacities and terminal sides (some zero).
void randomGraph(Graph& g, std::uint32_t n, std::uint32_t seed, std::int64_t scale)
{
    std::mt19937 rng(seed);
    setSize(g.tetra, n);
    std::vector<std::uint32_t> slots(4 * n);
    for (std::uint32_t i = 0; i < 4 * n; ++i)
        slots[i] = i;
    std::shuffle(slots.begin(), slots.end(), rng);
    for (std::size_t i = 0; i + 1 < slots.size(); i += 2) {
        const std::uint32_t a = slots[i], b = slots[i + 1];
        if (a / 4 != b / 4 && rng() % 5 != 0)
            link(g.tetra, a / 4, a % 4, b / 4, b % 4);
    }
    std::uniform_int_distribution<std::int64_t> c(0, scale);
    for (std::uint32_t u = 0; u < n; ++u) {
        TetrahedronFlow& f = g.tetra.records[u].flow;
        for (int k = 0; k < 4; ++k)
            f.edge[k].capacity = rng() % 4 == 0 ? 0 : c(rng);
        f.terminalSide = static_cast<std::uint8_t>(rng() % 3);
        f.terminalCapacity = f.terminalSide ? 1 + c(rng) : 0;
    }
    for (std::uint32_t u = 0; u < n; ++u)
        g.initial.push_back(g.tetra.records[u].flow);
}

std::vector<std::map<std::uint32_t, std::int64_t>> capacities(const Graph& g)
{
    const auto n = static_cast<std::uint32_t>(g.tetra.count);
    std::vector<std::map<std::uint32_t, std::int64_t>> cap(n + 2);
    for (std::uint32_t u = 0; u < n; ++u) {
        const TetrahedronFlow& f = g.initial[u];
        for (int k = 0; k < 4; ++k)
            if (g.tetra.records[u].neighbour[k] != kNoNeighbour && f.edge[k].capacity)
                cap[u][g.tetra.records[u].neighbour[k] >> 2] += f.edge[k].capacity;
        if (f.terminalSide == 1)
            cap[n][u] += f.terminalCapacity;
        else if (f.terminalSide == 2)
            cap[u][n + 1] += f.terminalCapacity;
    }
    return cap;
}

// The capacity of the cut that the labels give (outside = source side).
std::int64_t labelCut(const Graph& g)
{
    std::int64_t cut = 0;
    for (std::uint32_t u = 0; u < g.tetra.count; ++u) {
        const bool outside = (g.tetra.records[u].flow.state & 3) == kLabelOutside;
        const TetrahedronFlow& f = g.initial[u];
        if (f.terminalSide == 1 && !outside)
            cut += f.terminalCapacity;
        if (f.terminalSide == 2 && outside)
            cut += f.terminalCapacity;
        if (!outside)
            continue;
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t r = g.tetra.records[u].neighbour[k];
            if (r != kNoNeighbour && (g.tetra.records[r >> 2].flow.state & 3) == kLabelInside)
                cut += f.edge[k].capacity;
        }
    }
    return cut;
}

TEST(GraphCut, MaximumFlowMatchesEdmondsKarpOnRandomGraphs)
{
    std::int64_t nonZero = 0;
    for (const std::uint32_t n : {1u, 2u, 5u, 20u, 200u, 2000u}) {
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            for (const std::int64_t scale : {std::int64_t{3}, std::int64_t{1000}}) {
                Graph g;
                randomGraph(g, n, seed * 31 + n, scale);
                const std::int64_t expected = testing::edmondsKarp(capacities(g), n, n + 1);
                std::int64_t flow = -1;
                ASSERT_EQ(cutTetrahedralization(nullptr, g.tetra, 0, &flow), S_OK);
                EXPECT_EQ(flow, expected) << "n " << n << " seed " << seed << " scale " << scale;
                EXPECT_EQ(labelCut(g), expected) << "n " << n << " seed " << seed << " scale " << scale;
                nonZero += expected > 0 ? 1 : 0;
            }
        }
    }
    // Most graphs carry flow, so the comparison is not between zeros.
    EXPECT_GT(nonZero, 40);
}

// A w x h grid whose cells have four faces (left, right, up, down), noisy
// face capacities and noisy votes: inside near the centre, outside near
// the border, both in between, so that the flow needs many augmentations
// and orphan adoptions.
void noisyGrid(Graph& g, std::uint32_t w, std::uint32_t h, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    setSize(g.tetra, w * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t u = y * w + x;
            if (x + 1 < w)
                link(g.tetra, u, 1, u + 1, 0);
            if (y + 1 < h)
                link(g.tetra, u, 3, u + w, 2);
        }
    std::uniform_int_distribution<std::int64_t> c(0, 4096);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            TetrahedronFlow& f = g.tetra.records[y * w + x].flow;
            for (int k = 0; k < 4; ++k)
                f.edge[k].capacity = c(rng) / 4;
            const double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
            const double r = std::sqrt(dx * dx + dy * dy);
            const std::int64_t in = r < 0.3 ? c(rng) : c(rng) / 3, out = r > 0.2 ? c(rng) : c(rng) / 3;
            f.terminalSide = in > out ? 2 : in < out ? 1 : 0;
            f.terminalCapacity = in > out ? in - out : out - in;
        }
    for (std::uint32_t u = 0; u < w * h; ++u)
        g.initial.push_back(g.tetra.records[u].flow);
}

// FNV-1a over the labels and the flow.
std::uint64_t cutDigest(const PartTetrahedralization& tetra, std::int64_t flow)
{
    std::uint64_t d = 14695981039346656037ull;
    const auto mix = [&](std::uint64_t byte) { d = (d ^ byte) * 1099511628211ull; };
    for (std::uint64_t u = 0; u < tetra.count; ++u)
        mix(tetra.records[u].flow.state & 3);
    for (int i = 0; i < 8; ++i)
        mix((static_cast<std::uint64_t>(flow) >> (8 * i)) & 0xFF);
    return d;
}

// The cut is a maximum flow whose labels depend on the order in which the
// trees grow and adopt; these digests were taken from the serial
// implementation, so any change of that order or of the clean-up of small
// components shows here.
TEST(GraphCut, LabelsAndFlowKeepTheirDigests)
{
    struct Case {
        const char* what;
        std::uint32_t n;    // a random graph of n nodes, or
        std::uint32_t w, h; // a grid
        std::uint32_t seed, minSize;
        std::uint64_t digest;
    } cases[] = {
        {"random", 2000, 0, 0, 5, 0, 0x65db40d575f99d40ull},
        {"random, small components", 20000, 0, 0, 9, kMinComponentSize, 0xaa06222da96d06dbull},
        {"grid", 0, 300, 300, 3, 0, 0x19253931fe3667d6ull},
        {"grid, small components", 0, 300, 300, 4, kMinComponentSize, 0x1f0724923337cf44ull},
        {"grid, long", 0, 40, 2000, 6, kMinComponentSize, 0xfc62ab2266927582ull},
    };
    for (const Case& c : cases) {
        Graph g;
        if (c.w)
            noisyGrid(g, c.w, c.h, c.seed);
        else
            randomGraph(g, c.n, c.seed, 1000);
        std::int64_t flow = -1;
        ASSERT_EQ(cutTetrahedralization(nullptr, g.tetra, c.minSize, &flow), S_OK) << c.what;
        EXPECT_GT(flow, 0) << c.what;
        EXPECT_EQ(cutDigest(g.tetra, flow), c.digest) << c.what << std::hex << " 0x" << cutDigest(g.tetra, flow);
    }
}

// Small graphs written out face by face: "u.k-v.k cap back" pairs faces k
// of u and v with capacity cap from u to v and back from v to u; roots are
// "+c" (source excess c) or "-c" (sink excess c) per tetrahedron.
struct SmallGraph {
    const char* what;
    std::uint32_t n;
    std::vector<std::array<std::int64_t, 6>> faces; // u, ku, v, kv, cap, back
    std::vector<std::int64_t> roots;                // per tetrahedron: > 0 source, < 0 sink, 0 none
    std::int64_t flow;
    const char* labels; // per tetrahedron, 'o' outside, 'i' inside
};

std::string cutLabels(const PartTetrahedralization& tetra)
{
    std::string s;
    for (std::uint64_t u = 0; u < tetra.count; ++u)
        s += (tetra.records[u].flow.state & 3) == kLabelOutside ? 'o' : 'i';
    return s;
}

// Which side a tetrahedron ends on when several cuts are minimal follows
// the order in which the trees grow, augment and adopt: these labels were
// taken from the serial implementation, and every faster one must keep them.
TEST(GraphCut, SmallGraphsKeepTheirLabels)
{
    const std::vector<SmallGraph> cases = {
        {"unique cut in a chain", 4, {{0, 1, 1, 0, 9, 9}, {1, 1, 2, 0, 2, 2}, {2, 1, 3, 0, 9, 9}}, {5, 0, 0, -5}, 2,
         "ooii"},
        {"two equal bottlenecks", 5,
         {{0, 1, 1, 0, 3, 3}, {1, 1, 2, 0, 9, 9}, {2, 1, 3, 0, 3, 3}, {3, 1, 4, 0, 9, 9}},
         {9, 0, 0, 0, -9},
         3,
         "oiiii"},
        {"terminal and face tie", 2, {{0, 1, 1, 0, 4, 4}}, {4, -4}, 4, "ii"},
        {"zero capacities", 5,
         {{0, 1, 1, 0, 0, 6}, {0, 2, 2, 0, 5, 0}, {2, 1, 3, 0, 0, 0}, {2, 2, 4, 0, 7, 7}, {1, 1, 4, 1, 6, 0}},
         {8, 0, 0, 0, -8},
         5,
         "oiiii"},
        {"one-way faces", 4, {{0, 1, 1, 0, 5, 0}, {1, 1, 2, 0, 0, 5}, {2, 1, 3, 0, 5, 0}}, {5, 0, 0, -5}, 0, "ooii"},
        {"disconnected parts", 7,
         {{0, 1, 1, 0, 2, 2}, {1, 1, 2, 0, 8, 8}, {3, 1, 4, 0, 1, 1}, {4, 1, 5, 0, 1, 1}},
         {6, 0, -6, 3, 0, -3, 4},
         3,
         "oiioiio"},
        {"a diamond with a non-unique cut", 6,
         {{0, 1, 1, 0, 2, 2},
          {0, 2, 2, 0, 2, 2},
          {1, 1, 3, 0, 2, 2},
          {2, 1, 3, 1, 2, 2},
          {1, 2, 2, 2, 1, 1},
          {3, 2, 4, 0, 4, 4},
          {4, 1, 5, 0, 4, 4}},
         {9, 0, 0, 0, 0, -9},
         4,
         "oiiiii"},
        {"roots on both sides everywhere", 6,
         {{0, 1, 1, 0, 1, 1}, {1, 1, 2, 0, 1, 1}, {2, 1, 3, 0, 1, 1}, {3, 1, 4, 0, 1, 1}, {4, 1, 5, 0, 1, 1}},
         {2, -2, 2, -2, 2, -2},
         5,
         "oiiiii"},
    };
    for (const SmallGraph& c : cases) {
        Graph g;
        setSize(g.tetra, c.n);
        for (const auto& f : c.faces) {
            const auto u = std::uint32_t(f[0]), v = std::uint32_t(f[2]);
            const int ku = int(f[1]), kv = int(f[3]);
            link(g.tetra, u, ku, v, kv);
            g.tetra.records[u].flow.edge[ku].capacity = f[4];
            g.tetra.records[v].flow.edge[kv].capacity = f[5];
        }
        for (std::uint32_t u = 0; u < c.n; ++u) {
            const std::int64_t r = c.roots[u];
            g.tetra.records[u].flow.terminalSide = r > 0 ? 1 : r < 0 ? 2 : 0;
            g.tetra.records[u].flow.terminalCapacity = r < 0 ? -r : r;
        }
        std::int64_t flow = -1;
        ASSERT_EQ(cutTetrahedralization(nullptr, g.tetra, 0, &flow), S_OK) << c.what;
        EXPECT_EQ(flow, c.flow) << c.what;
        EXPECT_EQ(cutLabels(g.tetra), c.labels) << c.what;
    }
}

// Graphs full of ties for the comparison with the reference cut: face
// capacities from {0, .., scale} with one face in `zeroEvery` closed, some
// flow already pushed across faces (`pushed`), roots of either side (some
// of them seam-fixed) with capacities from the same small range, every
// seventh of them times `rootFactor`, and faces paired at random or as a
// grid w wide (w > 0).
struct TiedGraph {
    const char* what;
    std::uint32_t n, w, seed;
    std::int64_t scale;
    std::uint32_t zeroEvery;
    bool pushed;
    std::int64_t rootFactor;
    std::uint32_t minSize;
};

void tiedGraph(Graph& g, const TiedGraph& c)
{
    std::mt19937 rng(c.seed);
    setSize(g.tetra, c.n);
    if (c.w) {
        for (std::uint32_t u = 0; u < c.n; ++u) {
            if ((u + 1) % c.w != 0 && u + 1 < c.n)
                link(g.tetra, u, 1, u + 1, 0);
            if (u + c.w < c.n)
                link(g.tetra, u, 3, u + c.w, 2);
        }
    } else {
        std::vector<std::uint32_t> slots(4 * c.n);
        for (std::uint32_t i = 0; i < 4 * c.n; ++i)
            slots[i] = i;
        std::shuffle(slots.begin(), slots.end(), rng);
        for (std::size_t i = 0; i + 1 < slots.size(); i += 2)
            if (slots[i] / 4 != slots[i + 1] / 4 && rng() % 8 != 0)
                link(g.tetra, slots[i] / 4, slots[i] % 4, slots[i + 1] / 4, slots[i + 1] % 4);
    }
    std::uniform_int_distribution<std::int64_t> cap(0, c.scale);
    for (std::uint32_t u = 0; u < c.n; ++u) {
        TetrahedronFlow& f = g.tetra.records[u].flow;
        for (int k = 0; k < 4; ++k)
            f.edge[k].capacity = rng() % c.zeroEvery == 0 ? 0 : cap(rng);
        const std::uint32_t side = rng() % 5;
        f.terminalSide = static_cast<std::uint8_t>((side >= 3 ? 0 : side) | (rng() % 16 == 0 ? 0x80 : 0));
        f.terminalCapacity = (f.terminalSide & 3) ? cap(rng) * (u % 7 == 0 ? c.rootFactor : 1) : 0;
    }
    // Flow already across a face: taken from its capacity, so that the
    // pair's total stays as it was.
    if (c.pushed)
        for (std::uint32_t u = 0; u < c.n; ++u)
            for (int k = 0; k < 4; ++k) {
                TetrahedronFlow::Edge& e = g.tetra.records[u].flow.edge[k];
                if (g.tetra.records[u].neighbour[k] != kNoNeighbour && e.capacity > 0 && rng() % 3 == 0) {
                    const std::int64_t moved = std::uniform_int_distribution<std::int64_t>(0, e.capacity)(rng);
                    e.capacity -= moved;
                    e.flow += moved;
                }
            }
    for (std::uint32_t u = 0; u < c.n; ++u)
        g.initial.push_back(g.tetra.records[u].flow);
}

// Where several cuts are minimal the labels follow the order in which the
// trees grow, augment and adopt: on thousands of tied nodes every label and
// the flow must be those of the reference cut, kept beside the tests as the
// cut first ran. Capacities beyond 32 bits keep the wide residuals in play.
TEST(GraphCut, LabelsAndFlowMatchTheReferenceCutOnTiedGraphs)
{
    const std::int64_t wide = std::int64_t{1} << 40;
    const std::vector<TiedGraph> cases = {
        {"random, unit capacities", 4000, 0, 11, 1, 3, false, 1, 0},
        {"random, capacities up to 3", 6000, 0, 12, 3, 4, false, 1, 0},
        {"random, capacities up to 3, pushed flow", 6000, 0, 13, 3, 4, true, 1, 0},
        {"random, small components", 20000, 0, 14, 2, 5, false, 1, kMinComponentSize},
        {"random, capacities up to 1000", 5000, 0, 15, 1000, 6, true, 1, 0},
        {"random, wide capacities", 5000, 0, 16, wide, 4, false, 1, 0},
        {"random, unit faces between wide roots", 5000, 0, 17, 2, 3, false, wide, 0},
        {"grid, unit capacities", 90 * 90, 90, 21, 1, 3, false, 1, 0},
        {"grid, capacities up to 2, pushed flow", 120 * 100, 120, 22, 2, 4, true, 1, kMinComponentSize},
        {"grid, long", 30 * 1500, 30, 23, 3, 5, false, 1, kMinComponentSize},
        {"grid, wide capacities", 100 * 100, 100, 24, wide, 3, true, 1, 0},
        {"grid, no closed faces", 64 * 64, 64, 25, 4, 1u << 30, false, 1, 0},
        {"grid, roots beyond 32 bits", 80 * 80, 80, 26, 3, 4, true, std::int64_t{3} << 31, 0},
    };
    std::size_t withFlow = 0;
    for (const TiedGraph& c : cases) {
        Graph g;
        tiedGraph(g, c);
        std::vector<std::uint8_t> expected;
        std::int64_t expectedFlow = -1;
        ASSERT_TRUE(testing::referenceCut(g.tetra.records.data(), c.n, c.minSize, expected, expectedFlow)) << c.what;
        std::int64_t flow = -1;
        ASSERT_EQ(cutTetrahedralization(nullptr, g.tetra, c.minSize, &flow), S_OK) << c.what;
        EXPECT_EQ(flow, expectedFlow) << c.what;
        std::uint32_t differing = 0, first = kNoNeighbour;
        for (std::uint32_t u = 0; u < c.n; ++u)
            if ((g.tetra.records[u].flow.state & 3) != expected[u]) {
                first = std::min(first, u);
                ++differing;
            }
        EXPECT_EQ(differing, 0u) << c.what << ", first at " << first;
        withFlow += expectedFlow > 0 ? 1 : 0;
    }
    EXPECT_EQ(withFlow, cases.size());
}

TEST(GraphCut, WorkingMemoryThatCannotBeHadFailsTheCut)
{
    // The links, the flow's nodes, the clean-up's scratch of its own.
    for (const int failing : {0, 1}) {
        Graph g;
        noisyGrid(g, 30, 30, 2);
        std::int64_t flow = -1;
        {
            testing::FailAllocations fail(failing);
            EXPECT_EQ(cutTetrahedralization(nullptr, g.tetra, kMinComponentSize, &flow), E_OUTOFMEMORY) << failing;
        }
        EXPECT_EQ(flow, 0) << failing;
        // The records are still the flow's input: the cut succeeds on them.
        ASSERT_EQ(cutTetrahedralization(nullptr, g.tetra, kMinComponentSize, &flow), S_OK);
        EXPECT_GT(flow, 0);
    }
    Graph g;
    noisyGrid(g, 10, 10, 1);
    testing::FailAllocations fail(0);
    EXPECT_EQ(removeSmallComponents(kMinComponentSize, g.tetra), E_OUTOFMEMORY);
}

TEST(GraphCut, GraphsWithoutRootsOrWithEqualVotes)
{
    // No source root: everything ends inside, with no flow.
    Graph g;
    setSize(g.tetra, 4);
    link(g.tetra, 0, 0, 1, 1);
    link(g.tetra, 1, 0, 2, 1);
    link(g.tetra, 2, 0, 3, 1);
    for (std::uint32_t u = 0; u < 4; ++u)
        for (int k = 0; k < 4; ++k)
            g.tetra.records[u].flow.edge[k].capacity = 5;
    g.tetra.records[3].flow.terminalSide = 2;
    g.tetra.records[3].flow.terminalCapacity = 7;
    std::int64_t flow = -1;
    ASSERT_EQ(cutTetrahedralization(nullptr, g.tetra, 0, &flow), S_OK);
    EXPECT_EQ(flow, 0);
    for (std::uint32_t u = 0; u < 4; ++u)
        EXPECT_EQ(g.tetra.records[u].flow.state & 3, kLabelInside);
    // No tetrahedra at all.
    PartTetrahedralization empty;
    std::int64_t none = -1;
    EXPECT_EQ(cutTetrahedralization(nullptr, empty, kMinComponentSize, &none), S_OK);
    EXPECT_EQ(none, 0);
}

TEST(GraphCut, SeamFixedRootsDoNotOverflowTheSums)
{
    // Many roots of 2^48 - 1 each on both sides: the sums saturate.
    Graph g;
    const std::uint32_t n = 70000;
    setSize(g.tetra, n);
    for (std::uint32_t u = 0; u < n; ++u) {
        g.tetra.records[u].flow.terminalSide = static_cast<std::uint8_t>(u % 2 ? 0x82 : 0x81);
        g.tetra.records[u].flow.terminalCapacity = 0xFFFFFFFFFFFF;
    }
    std::vector<std::uint32_t> links(2 * n);
    MaxFlowState state;
    state.records = g.tetra.records.data();
    state.links = links.data();
    state.count = n;
    ASSERT_EQ(initMaxFlowTrees(state), S_OK);
    EXPECT_EQ(state.sourceSum, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(state.sinkSum, std::numeric_limits<std::int64_t>::max());
    EXPECT_GT(state.progressTotal, 0u);
    EXPECT_EQ(runMaxFlow(state), S_OK);
    EXPECT_EQ(state.flow, 0);
}

// A chain of m outside tetrahedra walled in by inside ones: faces 2 and 3
// of each, and face 0 of the first when `extraFace`, lie against a wall.
TEST(GraphCut, SmallEnclosedComponentsFlip)
{
    for (const bool extraFace : {false, true}) {
        const std::uint32_t m = 49;
        PartTetrahedralization tetra;
        const std::uint32_t walls = 2 * m + (extraFace ? 1 : 0);
        setSize(tetra, m + walls);
        for (std::uint32_t i = 0; i + 1 < m; ++i)
            link(tetra, i, 1, i + 1, 0);
        std::uint32_t w = m;
        for (std::uint32_t i = 0; i < m; ++i) {
            link(tetra, i, 2, w++, 0);
            link(tetra, i, 3, w++, 0);
        }
        if (extraFace)
            link(tetra, 0, 0, w++, 0);
        for (std::uint32_t u = 0; u < m + walls; ++u)
            tetra.records[u].flow.state = u < m ? kInSourceTree : kInSinkTree;
        ASSERT_EQ(removeSmallComponents(kMinComponentSize, tetra), S_OK);
        // 98 faces: size 99, the bubble fills; 99 faces: size 100, it stays.
        for (std::uint32_t u = 0; u < m; ++u)
            EXPECT_EQ(tetra.records[u].flow.state & 3, extraFace ? kLabelOutside : kLabelInside) << u;
    }
}

// Two tetrahedra sharing the face (0, 1, 2): face 3 of both.
struct TwoTetrahedra {
    SampleRecord points[5];
    PartTetrahedralization tetra;

    explicit TwoTetrahedra(const float shared[3][3])
    {
        for (int i = 0; i < 3; ++i)
            points[i] = SampleRecord{shared[i][0], shared[i][1], shared[i][2], 0.1f, 0, 0, 0};
        points[3] = SampleRecord{0.3f, 0.3f, 1.0f, 0.1f, 0, 0, 0};
        points[4] = SampleRecord{0.3f, 0.3f, -1.0f, 0.1f, 0, 0, 0};
        EXPECT_EQ(tetra.vertices.reallocate(8), S_OK);
        const int corners[2][4] = {{0, 1, 2, 3}, {1, 0, 2, 4}};
        for (int t = 0; t < 2; ++t)
            for (int c = 0; c < 4; ++c)
                tetra.vertices[4 * t + c] = &points[corners[t][c]];
        setSize(tetra, 2);
        link(tetra, 0, 3, 1, 3);
    }
};

TEST(GraphCut, FacetWeightsAndTheFlowLayout)
{
    const float h = std::sqrt(3.0f) / 2.0f;
    const float equilateral[3][3] = {{0, 0, 0}, {1, 0, 0}, {0.5f, h, 0}};
    const float degenerate[3][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    struct Case {
        const float (*face)[3];
        bool imageTriangle;
        std::int64_t weight;
    } cases[] = {{degenerate, false, 16384}, {equilateral, false, 399}, {equilateral, true, 52}};
    for (const Case& c : cases) {
        TwoTetrahedra two(c.face);
        ExactPositionSet centroids;
        ASSERT_EQ(centroids.init(4), S_OK);
        if (c.imageTriangle) {
            const Vector4f centre = faceCentroid(&two.points[2].x, &two.points[0].x, &two.points[1].x);
            ASSERT_EQ(centroids.insert(centre.x, centre.y, centre.z), S_OK);
        }
        two.tetra.records[0].votes.sourceWeight = 10;
        two.tetra.records[0].votes.sinkWeight = 3;
        two.tetra.records[1].votes.sourceWeight = 4;
        two.tetra.records[1].votes.sinkWeight = 4;
        two.tetra.records[0].votes.facetWeight[3] = 1;
        ASSERT_EQ(weightFacetsForCut(nullptr, two.tetra, kGraphCutConstants, &centroids), S_OK);
        const TetrahedronFlow& a = two.tetra.records[0].flow;
        const TetrahedronFlow& b = two.tetra.records[1].flow;
        EXPECT_EQ(a.edge[3].capacity, c.weight + 1);
        EXPECT_EQ(b.edge[3].capacity, c.weight);
        EXPECT_EQ(a.edge[3].flow, 0);
        // Hull faces get no weight.
        EXPECT_EQ(a.edge[0].capacity, 0);
        EXPECT_EQ(a.terminalSide, 1);
        EXPECT_EQ(a.terminalCapacity, 7);
        // Equal votes: no terminal side, no root.
        EXPECT_EQ(b.terminalSide, 0);
        EXPECT_EQ(b.terminalCapacity, 0);
    }
}

TEST(GraphCut, ImageTriangleBonusHoldsForNegativeCoordinatesUnderRoundDown)
{
    // The centroids of the image triangles are made in the round-down mode
    // of the part pipeline; the weighting must find the same bits on every
    // thread, also for negative coordinates.
    RoundDownScope roundDown;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-90.0f, -0.01f);
    for (int i = 0; i < 20; ++i) {
        const float x = u(rng), y = u(rng), z = u(rng), s = 0.37f;
        const float face[3][3] = {{x, y, z}, {x + s, y, z}, {x + s / 2, y + s * 0.8660254f, z - 0.013f}};
        TwoTetrahedra two(face);
        ExactPositionSet centroids;
        ASSERT_EQ(centroids.init(4), S_OK);
        const Vector4f centre = faceCentroid(face[0], face[1], face[2]);
        ASSERT_EQ(centroids.insert(centre.x, centre.y, centre.z), S_OK);
        ASSERT_EQ(weightFacetsForCut(nullptr, two.tetra, kGraphCutConstants, &centroids), S_OK);
        EXPECT_LT(two.tetra.records[0].flow.edge[3].capacity, 100) << i;
        EXPECT_LT(two.tetra.records[1].flow.edge[3].capacity, 100) << i;
    }
}

TEST(GraphCut, CentroidIsTheSameInAnyCornerOrder)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (int i = 0; i < 1000; ++i) {
        const float p[3][3] = {{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}};
        const Vector4f a = faceCentroid(p[0], p[1], p[2]);
        const int orders[5][3] = {{0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (const auto& o : orders) {
            const Vector4f b = faceCentroid(p[o[0]], p[o[1]], p[o[2]]);
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.y, b.y);
            EXPECT_EQ(a.z, b.z);
        }
    }
}

} // namespace
} // namespace vm
