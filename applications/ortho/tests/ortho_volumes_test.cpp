#include "applications/ortho/ortho_volumes.h"

#include "applications/ortho/tests/ortho_export_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace vm {
namespace {

using testing::OrthoFixtureShape;

class OrthoVolumesTest : public testing::OrthoExportTest {
protected:
    OrthoVolumeValues measure(const OrthoFixtureShape& shape, double a, double b, HRESULT expected = S_OK)
    {
        Holder<IOrthoProjection> projection = build(shape);
        OrthoVolumeValues values;
        EXPECT_EQ(expected, computeOrthoVolumes(nullptr, projection.get(), a, b, &values));
        return values;
    }

    // The same sums over a depth function, row by row, as a plain reference.
    static OrthoVolumeValues reference(const std::function<float(std::uint32_t, std::uint32_t)>& z, std::uint32_t w,
                                       std::uint32_t h, double s, double a, double b)
    {
        auto clamp = [&](double v) { return std::min(std::max(v, a), b); };
        OrthoVolumeValues r;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const double v = clamp(z(x, y));
                r.cut += (v - a) * s * s;
                r.fill += (v > a ? b - v : 0) * s * s;
                if (y == 0 || x + 1 == w)
                    continue;
                const double c[4] = {z(x, y - 1), z(x + 1, y - 1), z(x, y), z(x + 1, y)};
                bool inside = true;
                for (double v4 : c)
                    inside = inside && v4 >= a && v4 <= b;
                if (!inside)
                    continue;
                r.area2d += s * s;
                r.area3d += cellSurfaceArea(c[0], c[1], c[2], c[3], s, s);
            }
        return r;
    }
};

TEST(CellSurfaceArea, TrianglesOfTheCell)
{
    struct Case {
        double z00, z01, z10, z11, sx, sy, expected;
    };
    const double tilted = std::sqrt(2.0); // a plane rising one unit per unit along x
    const Case cases[] = {
        {0, 0, 0, 0, 1, 1, 1.0},
        {5, 5, 5, 5, 0.5, 2, 1.0},
        {0, 1, 0, 1, 1, 1, tilted},
        {0, 0, 1, 1, 1, 1, tilted},
        // A fold along the diagonal from upper right to lower left: two
        // triangles of different slopes.
        {1, 0, 0, 0, 1, 1, 0.5 * std::sqrt(3.0) + 0.5},
        {0, 0, 0, 1, 1, 1, 0.5 + 0.5 * std::sqrt(3.0)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.expected, cellSurfaceArea(c.z00, c.z01, c.z10, c.z11, c.sx, c.sy), 1e-12)
            << c.z00 << " " << c.z01 << " " << c.z10 << " " << c.z11;
}

TEST(OrthoVolumeLevels, EqualLevelsTakeTheFrameDepth)
{
    OrthoFrame frame{};
    frame.depth = 6;
    double a = 0, b = 0;
    orthoVolumeLevels(frame, 0, 0, &a, &b);
    EXPECT_EQ(-3.0, a);
    EXPECT_EQ(3.0, b);
    orthoVolumeLevels(frame, 2, 2, &a, &b);
    EXPECT_EQ(-3.0, a);
    orthoVolumeLevels(frame, -1, 0.5, &a, &b);
    EXPECT_EQ(-1.0, a);
    EXPECT_EQ(0.5, b);
}

TEST_F(OrthoVolumesTest, FlatSurfaceBetweenLevels)
{
    depthAt = [](std::uint32_t, std::uint32_t) { return 0.0f; };
    OrthoFixtureShape shape;
    shape.width = 10;
    shape.height = 10;
    shape.pixelSize = 1;
    shape.depth = 2;
    struct Case {
        double a, b, cut, fill, area;
    };
    const Case cases[] = {
        {-1, 1, 100, 100, 81}, {-1, 3, 100, 300, 81},
        {0, 1, 0, 0, 81}, // the surface on the lower level: nothing above it
        {0.5, 1, 0, 0, 0}, // below the lower level: clamped up, no cell inside
        {-2, -1, 100, 0, 0}, // above the upper level: full cut, no fill
    };
    for (const Case& c : cases) {
        const OrthoVolumeValues v = measure(shape, c.a, c.b);
        EXPECT_DOUBLE_EQ(c.cut, v.cut) << c.a << " " << c.b;
        EXPECT_DOUBLE_EQ(c.fill, v.fill) << c.a << " " << c.b;
        EXPECT_DOUBLE_EQ(c.area, v.area2d) << c.a << " " << c.b;
        EXPECT_DOUBLE_EQ(c.area, v.area3d) << c.a << " " << c.b;
    }
}

TEST_F(OrthoVolumesTest, CellWithOneCornerOutsideCountsInNoArea)
{
    // 3 x 2 pixels: two cells; the pixel (2, 0) rises above the upper level.
    depthAt = [](std::uint32_t x, std::uint32_t y) { return x == 2 && y == 0 ? 5.0f : 0.0f; };
    OrthoFixtureShape shape;
    shape.width = 3;
    shape.height = 2;
    shape.pixelSize = 2;
    const OrthoVolumeValues v = measure(shape, -1, 1);
    EXPECT_DOUBLE_EQ(4.0, v.area2d);
    EXPECT_DOUBLE_EQ(4.0, v.area3d);
    // The high pixel still counts towards the volumes, clamped to the upper level.
    EXPECT_DOUBLE_EQ(5 * 4.0 + 2 * 4.0, v.cut);
    EXPECT_DOUBLE_EQ(5 * 4.0, v.fill);
}

TEST_F(OrthoVolumesTest, NotANumberAndNoDataCountAsTheLowerLevel)
{
    depthAt = [](std::uint32_t x, std::uint32_t) {
        return x == 0 ? std::numeric_limits<float>::quiet_NaN() : (x == 1 ? -FLT_MAX : 1.0f);
    };
    OrthoFixtureShape shape;
    shape.width = 3;
    shape.height = 1;
    shape.pixelSize = 1;
    const OrthoVolumeValues v = measure(shape, -1, 2);
    EXPECT_DOUBLE_EQ(2.0, v.cut); // only the third pixel: 1 - (-1)
    EXPECT_DOUBLE_EQ(1.0, v.fill);
    EXPECT_EQ(0.0, v.area2d); // one row has no cells
}

TEST_F(OrthoVolumesTest, BlocksOverlapByOneRow)
{
    // Taller than two blocks, on tiles that do not line up with the blocks:
    // every row pair across a block border must form its cells once.
    depthAt = [](std::uint32_t x, std::uint32_t y) {
        return float(std::sin(0.05 * y) * 2 + 0.1 * x + (y == 256 ? 0.7 : 0.0));
    };
    OrthoFixtureShape shape;
    shape.width = 5;
    shape.height = 600;
    shape.tileWidth = 4;
    shape.tileHeight = 100;
    shape.pixelSize = 0.25;
    shape.depth = 10;
    const OrthoVolumeValues v = measure(shape, -1.5, 2.5);
    const OrthoVolumeValues r = reference(depthAt, 5, 600, 0.25, -1.5, 2.5);
    EXPECT_NEAR(r.cut, v.cut, 1e-9);
    EXPECT_NEAR(r.fill, v.fill, 1e-9);
    EXPECT_NEAR(r.area2d, v.area2d, 1e-9);
    EXPECT_NEAR(r.area3d, v.area3d, 1e-9);
    EXPECT_GT(r.area2d, 0.0);
    EXPECT_LT(r.area2d, 4 * 599 * 0.0625);
}

TEST_F(OrthoVolumesTest, CancelledBeforeTheFirstBlock)
{
    OrthoFixtureShape shape;
    Holder<IOrthoProjection> projection = build(shape);
    std::atomic<bool> cancel{true};
    OrthoVolumeValues v;
    v.cut = 7;
    EXPECT_EQ(E_ABORT, computeOrthoVolumes(&cancel, projection.get(), -1, 1, &v));
    EXPECT_EQ(7.0, v.cut);
    EXPECT_EQ(E_INVALIDARG, computeOrthoVolumes(nullptr, nullptr, -1, 1, &v));
    EXPECT_EQ(E_POINTER, computeOrthoVolumes(nullptr, projection.get(), -1, 1, nullptr));
}

} // namespace
} // namespace vm
