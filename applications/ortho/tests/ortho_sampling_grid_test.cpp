/*
 * Checks how a sampling grid turns a wanted distance, point count or raw size into a regular
 * lattice over a projection's frame. The tests build a grid from a projection of known size, make
 * a request and read back the point count and distance it was fitted to. A refused request must
 * leave both as they were. The last test uses a grid that was never given a frame.
 */
#include "applications/ortho/ortho_sampling_grid.h"

#include "applications/ortho/tests/ortho_export_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

using testing::OrthoFixtureShape;

class SamplingGridTest : public testing::OrthoExportTest {
protected:
    Holder<ISamplingGrid> grid(std::uint32_t width, std::uint32_t height, double pixel)
    {
        OrthoFixtureShape shape;
        shape.width = width;
        shape.height = height;
        shape.tileWidth = 256;
        shape.tileHeight = 256;
        shape.pixelSize = pixel;
        projection_ = build(shape);
        Holder<ISamplingGrid> g;
        EXPECT_EQ(S_OK, createSamplingGridFromProjection(projection_.get(), g.put()));
        return g;
    }
    Holder<IOrthoProjection> projection_;
};

TEST_F(SamplingGridTest, SpacingOffsetsAndRealCounts)
{
    Holder<ISamplingGrid> g = grid(1000, 500, 0.1);
    SamplingSpacing s;
    ASSERT_EQ(S_OK, g->computeSamplingSpacing(1.0, &s));
    // The counts are the distance between the outer pixel centres measured in steps, 999 / 10 =
    // 99.9, and not yet whole numbers of samples.
    EXPECT_NEAR(10.0, s.spacing, 1e-9);
    EXPECT_NEAR(5.0, s.offsetX, 1e-9);
    EXPECT_NEAR(5.0, s.offsetY, 1e-9);
    EXPECT_NEAR(99.9, s.countX, 1e-9);
    EXPECT_NEAR(49.9, s.countY, 1e-9);
    // The pixel-to-world matrix takes pixel centres to the frame's world.
    Matrix4 m{};
    ASSERT_EQ(S_OK, g->GetPixelToWorld(&m));
    const Vector3 p = samplingPixelToWorld(m, 0.5, 0.5, 0);
    const Vector3 q = samplingPixelToWorld(m, 999.5, 0.5, 0);
    EXPECT_NEAR(99.9, std::hypot(q.x - p.x, q.y - p.y), 1e-9);

    for (double bad : {0.0, -1.0, std::nan("")})
        EXPECT_EQ(E_INVALIDARG, g->computeSamplingSpacing(bad, &s)) << bad;
}

TEST_F(SamplingGridTest, DistanceGivesCountAndRawSize)
{
    Holder<ISamplingGrid> g = grid(1000, 500, 0.1);
    // Lx = 99.9: b = 100.9, 100 columns; rows trunc(499 / (999 / 100.9)) = 50.
    EXPECT_EQ(100u * 50u * 36u, g->setSamplingDistance(1.0));
    EXPECT_EQ(5000u, g->GetPointsCount());
    EXPECT_EQ(1.0, g->GetDistance());
    // A distance below the minimum is raised to it; the count stays in range.
    g->setSamplingDistance(1e-12);
    // 99.9 is the frame's longer side between pixel centres. Without the minimum, a distance of
    // 1e-12 would ask for about 1e14 columns.
    EXPECT_DOUBLE_EQ(99.9 / kSamplingMinimumDivisor, g->GetDistance());
    EXPECT_LE(g->GetPointsCount(), kMaxSamplingPoints);
    EXPECT_LT(std::uint64_t(g->GetRawSize()), std::uint64_t(1) << 31);
}

TEST_F(SamplingGridTest, PointCountsAreFittedToTheFrame)
{
    Holder<ISamplingGrid> square = grid(101, 101, 1.0);
    ASSERT_EQ(S_OK, square->setSamplingPointsCount(100));
    EXPECT_EQ(100u, square->GetPointsCount());
    // 100 points on a square frame make 10 by 10, and the 100 units between the outer centres then
    // split into 9 steps.
    EXPECT_DOUBLE_EQ(100.0 / 9, square->GetDistance());
    EXPECT_EQ(3600u, square->GetRawSize());

    // The raw size takes 36 per point and a remainder is dropped: 3635 / 36 still gives 100
    // points, while 35 gives none and is refused below.
    ASSERT_EQ(S_OK, square->setSamplingRawSize(3600 + 35));
    EXPECT_EQ(100u, square->GetPointsCount());

    ASSERT_EQ(S_OK, square->setSamplingPointsCount(100000000));
    EXPECT_LE(square->GetPointsCount(), kMaxSamplingPoints);
    EXPECT_LT(std::uint64_t(square->GetRawSize()), std::uint64_t(1) << 31);

    // No points asked for: refused, the grid unchanged.
    ASSERT_EQ(S_OK, square->setSamplingPointsCount(100));
    EXPECT_EQ(E_INVALIDARG, square->setSamplingPointsCount(0));
    EXPECT_EQ(E_INVALIDARG, square->setSamplingRawSize(35));
    EXPECT_EQ(100u, square->GetPointsCount());
    EXPECT_DOUBLE_EQ(100.0 / 9, square->GetDistance());
}

TEST_F(SamplingGridTest, FitKeepsTheProportions)
{
    Holder<ISamplingGrid> wide = grid(1000, 500, 0.1);
    for (std::uint32_t asked : {1u, 2u, 7u, 50u, 5000u, 123457u}) {
        ASSERT_EQ(S_OK, wide->setSamplingPointsCount(asked)) << asked;
        // At least a lattice of 2 x 2; from there on never more than asked.
        EXPECT_GE(wide->GetPointsCount(), 4u) << asked;
        if (asked >= 50) {
            EXPECT_LE(wide->GetPointsCount(), asked) << asked;
        }
        EXPECT_TRUE(std::isfinite(wide->GetDistance()) && wide->GetDistance() > 0) << asked;
        // The distance chosen gives back about the same lattice.
        const double across = 99.9 / wide->GetDistance() + 1, down = 49.9 / wide->GetDistance() + 1;
        // The lattice has whole numbers of columns and rows. Being off by up to one sample on each
        // axis changes the product by at most across + down + 1, which the tolerance covers.
        EXPECT_NEAR(double(wide->GetPointsCount()), across * down, across + down + 2) << asked;
    }
}

TEST(SamplingGrid, EmptyGridRefusesFits)
{
    // No projection was given, so there is no extent to fit a lattice to.
    Holder<ISamplingGrid> g;
    ASSERT_EQ(S_OK, createSamplingGrid(g.put()));
    EXPECT_EQ(E_INVALIDARG, g->setSamplingPointsCount(10));
    SamplingSpacing s;
    EXPECT_EQ(E_INVALIDARG, g->computeSamplingSpacing(1.0, &s));
    EXPECT_EQ(E_INVALIDARG, g->initSamplingGrid(nullptr, 4, 4));
}

} // namespace
} // namespace vm
