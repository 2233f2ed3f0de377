/*
 * Builds point grids from a fixture with known values, writes them to a memory stream, reads them
 * back and compares the two. The matrix tests ask for the same grid relative to several origins,
 * which shows how the single-precision matrix and the double-precision origin combine. The refusal
 * tests start from good bytes or a good description, change one thing at a time and expect an
 * error code. Comparisons are mostly bitwise, so the fixture's values are chosen to be exact in
 * single precision.
 */
#include "applications/imaging/scans/point_grid.h"
#include "applications/imaging/scans/testing/range_file_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using testing::Bytes;

// Owns the points that `d` describes. `d.points` points into the fixture's own vector, so the
// fixture must outlive each use of `d`, the vector must not be resized, and a copy of the fixture
// would still refer to the points of its source.
struct GridFixture {
    std::vector<GridPoint> points;
    PointGridDescription d{};

    GridFixture(std::uint32_t w, std::uint32_t h, float secondShift)
    {
        points.resize(std::size_t(w) * h);
        // The second component cycles through 0 to 4 plus the shift, so its maximum is known: 4
        // with five or more points and no shift. The third one starts with -0.0f, whose sign a
        // bitwise comparison also checks.
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i] = {float(i) * 0.25f, float(i % 5) + secondShift, -float(i)};
        // Gives 0.5 to 8.0 in halves. The translation elements 12 to 14 become 6.5, 7.0 and 7.5,
        // and element 15 becomes 8.0, not the 1.0 of an ordinary affine matrix.
        for (int i = 0; i < 16; ++i)
            d.matrix.m[i] = float(i + 1) * 0.5f;
        d.origin = {4.5e6, -1.25e6, 300.0};
        d.sourceIndex = -1;
        d.sourceGroup = 9;
        d.parameterA = 0.75f;
        d.parameterB = -2.5f;
        d.cellWidth = 0.125f;
        d.cellHeight = 0.25f;
        d.width = w;
        d.height = h;
        for (std::uint32_t k = 0; k < 9; ++k)
            d.descriptor.values[k] = 100 + k;
        d.points = points.data();
    }
};

TEST(PointGrid, StreamFormKeepsEveryField)
{
    const GridFixture f(5, 3, 0.0f);
    Holder<IPointGrid> grid;
    ASSERT_EQ(S_OK, createPointGrid(grid.put(), f.d));
    EXPECT_EQ(4.0f, grid->getMaxSecond());
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    ASSERT_EQ(S_OK, grid->writePointGrid(stream.get()));
    const Bytes bytes = testing::streamBytes(stream.get());
    // 248 bytes come before the points, the last 8 of them being the point count at offset 240;
    // each of the 15 points then takes 12 bytes.
    ASSERT_EQ(248u + 15 * 12, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), "TBTH", 4));

    Holder<IPointGrid> read;
    ASSERT_EQ(S_OK, readPointGridFromStream(read.put(), testing::streamOver(bytes).get()));
    Matrix4f a{}, b{};
    ASSERT_EQ(S_OK, grid->getMatrixRelativeTo(&f.d.origin, &a));
    ASSERT_EQ(S_OK, read->getMatrixRelativeTo(&f.d.origin, &b));
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    const Vector3 p = read->getPosition();
    // The position is the matrix translation added to the origin in double: 6.5 + 4500000 =
    // 4500006.5 for x and 7.5 + 300 = 307.5 for z.
    EXPECT_EQ(double(f.d.matrix.m[12]) + f.d.origin.x, p.x);
    EXPECT_EQ(double(f.d.matrix.m[14]) + f.d.origin.z, p.z);
    EXPECT_EQ(f.d.cellWidth, read->getCellWidth());
    EXPECT_EQ(f.d.cellHeight, read->getCellHeight());
    EXPECT_EQ(4.0f, read->getMaxSecond());
    EXPECT_EQ(f.d.parameterA, read->getParameterA());
    EXPECT_EQ(f.d.parameterB, read->getParameterB());
    EXPECT_EQ(-1, read->getSourceIndex());
    EXPECT_EQ(9, read->getSourceGroup());
    RangeDescriptor descriptor{};
    ASSERT_EQ(S_OK, read->getDescriptor(&descriptor));
    EXPECT_EQ(0, std::memcmp(&descriptor, &f.d.descriptor, sizeof descriptor));
    std::uint32_t w = 0, h = 0;
    const GridPoint* points = nullptr;
    ASSERT_EQ(S_OK, read->getSamples(&w, &h, &points));
    ASSERT_EQ(5u, w);
    ASSERT_EQ(3u, h);
    EXPECT_EQ(0, std::memcmp(points, f.points.data(), 15 * sizeof(GridPoint)));
    EXPECT_EQ(E_POINTER, read->getSamples(&w, nullptr, &points));
}

TEST(PointGrid, LargestSecondComponentIsAtLeastZero)
{
    // The second components are -10, -9, -8 and -7, so a plain maximum would be -7; the search
    // starts from 0 instead.
    const GridFixture f(2, 2, -10.0f);
    Holder<IPointGrid> grid;
    ASSERT_EQ(S_OK, createPointGrid(grid.put(), f.d));
    EXPECT_EQ(0.0f, grid->getMaxSecond());
}

TEST(PointGrid, MatrixMovesToAnotherOriginInDoublePrecision)
{
    const GridFixture f(1, 1, 0.0f);
    Holder<IPointGrid> grid;
    ASSERT_EQ(S_OK, createPointGrid(grid.put(), f.d));
    Matrix4f own{};
    ASSERT_EQ(S_OK, grid->getMatrixRelativeTo(&f.d.origin, &own));
    // Only the first 12 elements are compared as a block, because element 15 comes back as 1.0
    // although the fixture sets it to 8.0.
    EXPECT_EQ(0, std::memcmp(&own, &f.d.matrix, 12 * sizeof(float)));
    EXPECT_EQ(f.d.matrix.m[12], own.m[12]);
    EXPECT_EQ(1.0f, own.m[15]);

    // Near origins: single precision could not hold the world coordinates,
    // the difference of the origins is exact in double.
    const Vector3 near{f.d.origin.x - 0.0625, f.d.origin.y + 1.5, f.d.origin.z};
    // Moving the origin by -0.0625 in x raises the translation from 6.5 to 6.5625, and +1.5 in y
    // lowers it from 7.0 to 5.5. At 4.5 million neighbouring floats lie 0.5 apart, so the step in
    // x would vanish if the sums were made in single precision.
    Matrix4f moved{};
    ASSERT_EQ(S_OK, grid->getMatrixRelativeTo(&near, &moved));
    EXPECT_EQ(float(double(f.d.matrix.m[12]) + 0.0625), moved.m[12]);
    EXPECT_EQ(float(double(f.d.matrix.m[13]) - 1.5), moved.m[13]);
    EXPECT_EQ(f.d.matrix.m[14], moved.m[14]);
    EXPECT_EQ(E_INVALIDARG, grid->getMatrixRelativeTo(nullptr, &moved));
    EXPECT_EQ(E_POINTER, grid->getMatrixRelativeTo(&near, nullptr));
}

TEST(PointGrid, PoseBecomesTheInverseOfItsPlacement)
{
    const GridFixture f(1, 1, 0.0f);
    Holder<IPointGrid> grid;
    ASSERT_EQ(S_OK, createPointGrid(grid.put(), f.d));
    GridPose pose{};
    pose.a = Matrix3{{2, 0, 0, 0, 2, 0, 0, 0, 1}};
    pose.rotationTranslation = Matrix34{{0, -1, 0, 3, 1, 0, 0, -4, 0, 0, 1, 5}};
    const Vector3 origin{7.0, 8.0, 9.0};
    ASSERT_EQ(S_OK, grid->setPose(&pose, &origin));
    Matrix4f inverse{};
    ASSERT_EQ(S_OK, grid->getMatrixRelativeTo(&origin, &inverse));
    // forward = A [R | t] with the row (0, 0, 0, 1); forward x inverse = I.
    const float forward[16] = {0, -2, 0, 6, 2, 0, 0, -8, 0, 0, 1, 5, 0, 0, 0, 1};
    // Both matrices are read row by row. The fourth column of the inverse has to be (4, 3, -5, 1):
    // the first row of the product then ends in -2 * 3 + 6 = 0.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += forward[4 * r + k] * inverse.m[4 * k + c];
            EXPECT_NEAR(r == c ? 1.0f : 0.0f, sum, 1e-6f) << r << c;
        }
    // A null origin counts as (0, 0, 0), so the matrix relative to zero must equal, bit for bit,
    // the earlier one relative to the origin it was set with. A null pose is refused.
    ASSERT_EQ(S_OK, grid->setPose(&pose, nullptr));
    const Vector3 zero{0.0, 0.0, 0.0};
    Matrix4f again{};
    ASSERT_EQ(S_OK, grid->getMatrixRelativeTo(&zero, &again));
    EXPECT_EQ(0, std::memcmp(&again, &inverse, sizeof again));
    EXPECT_EQ(E_INVALIDARG, grid->setPose(nullptr, &origin));
}

TEST(PointGrid, StreamsThatDoNotDescribeTheirPointsAreRefused)
{
    const Bytes good = testing::pointGridBytes(4, 3);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int width; // 4 or 8 bytes
        std::size_t cut;
        HRESULT want;
    };
    // The good block holds 4 x 3 = 12 points, and the two dimensions at 172 and 176 must multiply
    // to exactly that. The count "beyond memory" times 12 bytes is 2^63 + 4, just outside the
    // signed 64-bit range. The last row stores the tag that is already there, so only the cut to
    // 100 bytes matters.
    const Case cases[] = {
        {"other tag", 0, 0x58544254, 4, 0, E_INVALIDARG},
        {"version 0", 4, 0, 4, 0, E_INVALIDARG},
        {"version 2", 4, 2, 4, 0, E_INVALIDARG},
        {"more cells than points", 172, 5, 4, 0, E_INVALIDARG},
        {"fewer cells than points", 176, 2, 4, 0, E_INVALIDARG},
        {"cells overflowing 32 bits", 172, 0x80000000u, 4, 0, E_INVALIDARG},
        {"count beyond the stream", 240, 1000, 8, 0, E_INVALIDARG},
        {"count beyond memory", 240, 0x0AAAAAAAAAAAAAABull, 8, 0, E_INVALIDARG},
        {"cut header", 0, 0x48544254, 4, 100, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        if (c.width == 4)
            storeLe32(b.data() + c.at, std::uint32_t(c.value));
        else
            storeLe64(b.data() + c.at, c.value);
        if (c.cut)
            b.resize(c.cut);
        Holder<IPointGrid> grid;
        EXPECT_EQ(c.want, readPointGridFromStream(grid.put(), testing::streamOver(b).get()));
        // A refused stream must also leave the holder empty, so that no caller goes on with a
        // half-read grid.
        EXPECT_FALSE(grid);
    }
    Holder<IPointGrid> grid;
    EXPECT_EQ(E_INVALIDARG, readPointGridFromStream(grid.put(), nullptr));
}

TEST(PointGrid, CreationRefusesMissingOrOversizedPoints)
{
    GridFixture f(2, 2, 0.0f);
    Holder<IPointGrid> grid;
    f.d.points = nullptr;
    EXPECT_EQ(E_INVALIDARG, createPointGrid(grid.put(), f.d));
    // With no columns there are no points to read, so the null pointer that was refused for 2 x 2
    // is now accepted.
    f.d.width = 0;
    EXPECT_EQ(S_OK, createPointGrid(grid.put(), f.d));
}

} // namespace
} // namespace vm
