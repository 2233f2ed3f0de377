#include "applications/mesh/selection/selection_jobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vm {
namespace {

struct SmallMesh {
    std::vector<Float4> positions;
    std::vector<std::uint32_t> triangles;
    MeshDescription description() const
    {
        MeshDescription d;
        d.positions = positions.data();
        d.vertexTotal = static_cast<std::uint32_t>(positions.size());
        d.owned = {0, d.vertexTotal};
        d.triangles = triangles.data();
        d.triangleTotal = static_cast<std::uint32_t>(triangles.size() / 3);
        d.ownTriangles = {0, d.triangleTotal};
        return d;
    }
};

// A long triangle (0, 1, 2) with edges 10, 10 and 10·√2, followed by a
// small one (1, 3, 4) with edges 1, 1 and √2 that shares vertex 1, then a
// unit-edge triangle (5, 6, 7) whose edge 5-6 is exactly 2.
SmallMesh longThenShort()
{
    SmallMesh m;
    m.positions = {{0, 0, 0, 1},  {10, 0, 0, 1}, {0, 10, 0, 1}, {11, 0, 0, 1},
                   {10, 1, 0, 1}, {20, 0, 0, 1}, {22, 0, 0, 1}, {20, 1.5f, 0, 1}};
    m.triangles = {0, 1, 2, 1, 3, 4, 5, 6, 7};
    return m;
}

std::vector<std::uint8_t> flagsByEdgeLength(const SmallMesh& mesh, double threshold, std::uint32_t mode)
{
    std::vector<std::uint8_t> flags(mesh.positions.size(), 7);
    EXPECT_EQ(S_OK, flagVerticesByEdgeLength(mesh.description(), threshold, mode,
                                             static_cast<std::uint32_t>(flags.size()), flags.data()));
    return flags;
}

// A vertex is selected when any of its triangles qualifies: the long
// triangle keeps vertex 1 although a later short triangle shares it, and
// the other way round.
TEST(SelectionJobsTest, EdgeLengthSelectsEveryVertexOfAQualifyingTriangleWhateverTheOrder)
{
    const SmallMesh mesh = longThenShort();
    struct Case {
        double threshold;
        std::uint32_t mode;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        // Long edges above 5: the long triangle only (and 5-6-7 has 2.5).
        {5, kLongEdges, {1, 1, 1, 0, 0, 0, 0, 0}},
        // Long edges above 1.2: small triangle through its √2 edge, and 5-6-7.
        {1.2, kLongEdges, {1, 1, 1, 1, 1, 1, 1, 1}},
        // Short edges below 5: the small triangle and 5-6-7, with vertex 1.
        {5, kShortEdges, {0, 1, 0, 1, 1, 1, 1, 1}},
        // Short edges below 2: the 5-6 edge equal to 2 does not qualify,
        // but the 1.5 edge 5-7 does.
        {2, kShortEdges, {0, 1, 0, 1, 1, 1, 1, 1}},
        // Below 1.5: 5-7 equals it, 5-6 and 6-7 are longer.
        {1.5, kShortEdges, {0, 1, 0, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threshold << " mode " << c.mode);
        EXPECT_EQ(c.expected, flagsByEdgeLength(mesh, c.threshold, c.mode));
    }
    // Same verdicts with the triangles in the other order.
    SmallMesh reversed = mesh;
    reversed.triangles = {5, 6, 7, 1, 3, 4, 0, 1, 2};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, flagsByEdgeLength(reversed, c.threshold, c.mode));
}

TEST(SelectionJobsTest, EdgeLengthRefusesAnotherModeAndKeepsToTheRow)
{
    const SmallMesh mesh = longThenShort();
    std::vector<std::uint8_t> flags(8, 7);
    EXPECT_EQ(E_INVALIDARG, flagVerticesByEdgeLength(mesh.description(), 1, 2, 8, flags.data()));
    EXPECT_EQ(std::vector<std::uint8_t>(8, 7), flags);
    // A row shorter than the mesh's vertices is never written past.
    std::vector<std::uint8_t> shorter(3, 7);
    shorter.resize(4, 9);
    ASSERT_EQ(S_OK, flagVerticesByEdgeLength(mesh.description(), 5, kLongEdges, 3, shorter.data()));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 1, 1, 9}), shorter);
}

TEST(SelectionJobsTest, BoxTestTurnsPositionsAndNeverFlagsANaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SmallMesh mesh;
    mesh.positions = {{0, 0, 0, 99}, {2, 0, 0, 1}, {0, 0.5f, 0, 1}, {nan, 0, 0, 1}, {0, 0, -3, 1}};
    // A quarter turn about z: (x, y) -> (-y, x).
    Matrix3 r{};
    r(0, 1) = -1, r(1, 0) = 1, r(2, 2) = 1;
    std::vector<std::uint8_t> flags(6, 7);
    flagVerticesOutsideBox(mesh.description(), r, Float4{-1, -1, -1, 0}, Float4{1, 1, 1, 0}, 6, flags.data());
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 0, 0, 1, 0}), flags);
}

TEST(SelectionJobsTest, TrianglesNeedTwoSelectedVertices)
{
    SmallMesh mesh;
    mesh.positions.resize(5, Float4{0, 0, 0, 1});
    mesh.triangles = {0, 1, 2, 0, 3, 4, 1, 2, 3, 4, 3, 2};
    const std::uint8_t vertices[] = {1, 1, 0, 0, 2};
    std::vector<std::uint8_t> out(5, 7);
    flagTrianglesFromVertices(mesh.description(), vertices, 5, 5, out.data());
    EXPECT_EQ((std::vector<std::uint8_t>{1, 0, 0, 0, 0}), out);
}

} // namespace
} // namespace vm
