/*
 * Checks the overlap counting from the bottom up: first the exact test on two triangles, then the
 * degeneracy test, then whole models built in the fixture's cache. The model tests go through one
 * helper, which runs the check with the default team and with teams of one and four and demands
 * equal counts. Because a pair is counted once per shared cell, the tests compare counts with
 * zero, with each other or with a reference run instead of fixed totals.
 */
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/texturing/charts/tests/textured_model.h"
#include "applications/texturing/charts/uv_overlap.h"

#include <gtest/gtest.h>

#include <limits>

namespace vm {
namespace {

using testing::TexturedPart;

TEST(UvOverlap, InteriorsMustMeetInAnyCornerOrder)
{
    struct Case {
        const char* name;
        UvPoint a[3];
        UvPoint b[3];
        bool overlap;
    };
    // Touching is not overlap: in "corner on an edge" the point (1, 1) lies on the edge u + v = 2
    // and the rest of b is beyond it. A segment counts only against a triangle with an interior,
    // so "segment through" is true while "two segments crossing" is false.
    const Case cases[] = {
        {"shared edge", {{0, 0}, {1, 0}, {0, 1}}, {{1, 0}, {1, 1}, {0, 1}}, false},
        {"shared corner", {{0, 0}, {1, 0}, {0, 1}}, {{1, 0}, {2, 0}, {2, 1}}, false},
        {"corner on an edge", {{0, 0}, {2, 0}, {0, 2}}, {{1, 1}, {2, 2}, {3, 1}}, false},
        {"inside", {{0, 0}, {4, 0}, {0, 4}}, {{1, 1}, {2, 1}, {1, 2}}, true},
        {"crossing", {{0, 0}, {2, 0}, {1, 2}}, {{0, 1}, {2, 1}, {1, -1}}, true},
        {"same triangle", {{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}, true},
        {"apart", {{0, 0}, {1, 0}, {0, 1}}, {{2, 2}, {3, 2}, {2, 3}}, false},
        {"segment through", {{0, 0}, {2, 0}, {0, 2}}, {{-1, 0.5f}, {3, 0.5f}, {1, 0.5f}}, true},
        {"segment on an edge", {{0, 0}, {2, 0}, {0, 2}}, {{0, 0}, {2, 0}, {1, 0}}, false},
        {"point inside", {{0, 0}, {2, 0}, {0, 2}}, {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, false},
        {"two segments crossing", {{0, 0}, {2, 2}, {1, 1}}, {{0, 2}, {2, 0}, {1, 1}}, false},
        {"overlapping edge strip", {{0, 0}, {2, 0}, {1, 1}}, {{1, 0}, {3, 0}, {2, -1}}, false},
    };
    for (const Case& c : cases) {
        // Swapping two corners reverses the winding of a, while b is only rotated and keeps its
        // own, so the calls below also cover pairs of mixed winding and both argument orders.
        const UvPoint ar[3] = {c.a[0], c.a[2], c.a[1]};
        const UvPoint br[3] = {c.b[1], c.b[2], c.b[0]};
        EXPECT_EQ(c.overlap, uvTrianglesOverlap(c.a, c.b)) << c.name;
        EXPECT_EQ(c.overlap, uvTrianglesOverlap(ar, br)) << c.name << " reordered";
        EXPECT_EQ(c.overlap, uvTrianglesOverlap(br, ar)) << c.name << " swapped";
    }
}

TEST(UvOverlap, DegenerateTrianglesHaveAShortEdgeOrParallelEdges)
{
    // mid lies on the edge from a to b, so the edges from a are parallel although all three are
    // long enough; near is 1e-8 from a, below the length limit of about 1.19e-7.
    const float a[4] = {0, 0, 0, 1}, b[4] = {1, 0, 0, 1}, c[4] = {0, 1, 0, 1}, mid[4] = {0.5f, 0, 0, 1},
                near[4] = {1e-8f, 0, 0, 1};
    EXPECT_FALSE(isDegenerateTriangle(a, b, c));
    EXPECT_TRUE(isDegenerateTriangle(a, b, mid));
    EXPECT_TRUE(isDegenerateTriangle(a, near, c));
    EXPECT_TRUE(isDegenerateTriangle(a, a, a));
}

class UvOverlapModelTest : public testing::ModelStoreTest {
protected:
    UvOverlapCounts run(const std::vector<TexturedPart>& parts, std::uint32_t pages, HRESULT expected = S_OK)
    {
        Holder<IReconstruction> model;
        EXPECT_EQ(S_OK, testing::makeTexturedModel(cache_.get(), parts, pages, 8, 8, model));
        // The sevens mark untouched counts: a failing check must leave them, and a successful one
        // must overwrite them.
        UvOverlapCounts counts{7, 7, 7};
        EXPECT_EQ(expected, checkUvOverlaps(model.get(), &counts));
        // The cells are counted on any team alike.
        for (const int team : {1, 4}) {
            UvOverlapCounts on{7, 7, 7};
            EXPECT_EQ(expected, checkUvOverlaps(model.get(), ParallelTeam(team), &on)) << team;
            EXPECT_EQ(counts.count, on.count) << team;
            EXPECT_EQ(counts.interCount, on.interCount) << team;
            EXPECT_EQ(counts.intraCount, on.intraCount) << team;
        }
        return counts;
    }
};

TEST_F(UvOverlapModelTest, CountsPairsPerSharedCellWithinAndBetweenCharts)
{
    // Part 0: a square of two triangles (one chart) and a small triangle
    // lying inside it (a second chart); part 1: the same small triangle.
    const TexturedPart square{{{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}},
                              {{0, {0, 1, 2}}, {0, {0, 2, 3}}}};
    // The diagonal of the square runs through this triangle's corner (0.3, 0.3) and on through its
    // interior, so it overlaps both halves of the square.
    TexturedPart inside{{{0.3f, 0.3f}, {0.35f, 0.3f}, {0.3f, 0.35f}}, {{0, {0, 1, 2}}}};
    const UvOverlapCounts alone = run({square}, 1);
    EXPECT_EQ(0u, alone.count);
    // Chart numbers run on from part to part, so the pairs between the two parts all count as
    // inter, never as intra.
    const UvOverlapCounts two = run({square, inside}, 1);
    EXPECT_GT(two.count, 0u);
    EXPECT_EQ(two.count, two.interCount);
    EXPECT_EQ(0u, two.intraCount);
    // The same local UVs on another page never meet.
    inside.triangles[0].page = 1;
    EXPECT_EQ(0u, run({square, inside}, 2).count);

    // Within one chart: a fold of three triangles around a shared edge.
    const TexturedPart fold{{{0.1f, 0.1f}, {0.5f, 0.1f}, {0.1f, 0.5f}, {0.4f, 0.4f}},
                            {{0, {0, 1, 2}}, {0, {1, 3, 2}}, {0, {1, 2, 3}}}};
    // The last two triangles are the same one with opposite windings, and they alone overlap; the
    // first lies across the edge 1-2. They count although they share all their indices, since
    // sharing excuses only pairs with a degenerate member.
    const UvOverlapCounts folded = run({fold}, 1);
    EXPECT_GT(folded.intraCount, 0u);
    EXPECT_EQ(folded.count, folded.intraCount);
}

TEST_F(UvOverlapModelTest, NonFiniteCoordinatesAreLeftOut)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const TexturedPart square{{{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}},
                              {{0, {0, 1, 2}}, {0, {0, 2, 3}}}};
    const TexturedPart inside{{{0.3f, 0.3f}, {0.35f, 0.3f}, {0.3f, 0.35f}}, {{0, {0, 1, 2}}}};
    const UvOverlapCounts reference = run({square, inside}, 1);
    TexturedPart broken = inside;
    broken.uvs.push_back({nan, 0.5f});
    broken.uvs.push_back({0.5f, inf});
    broken.uvs.push_back({-inf, 0.5f});
    broken.triangles.push_back({0, {3, 4, 5}});
    // One bad corner is enough to drop a triangle, even with two finite ones. The finite points
    // are those of the reference run, so the grid and the counts must agree with it.
    broken.triangles.push_back({0, {0, 1, 3}});
    const UvOverlapCounts counts = run({square, broken}, 1);
    EXPECT_EQ(reference.count, counts.count);
    EXPECT_EQ(reference.interCount, counts.interCount);
    // Nothing finite at all: no box.
    const TexturedPart none{{{nan, nan}, {nan, 0}, {0, nan}}, {{0, {0, 1, 2}}}};
    const UvOverlapCounts untouched = run({none}, 1, E_INVALIDARG);
    EXPECT_EQ(7u, untouched.count);
    // A model without parts has no finite point either and fails in the same way.
    run({}, 1, E_INVALIDARG);
}

} // namespace
} // namespace vm
