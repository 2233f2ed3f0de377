/*
 * Checks the arithmetic between world coordinates and ortho pixels, first on bare frames and then
 * through a sampler over a one-tile projection. A frame is built from a centre, three axis rows, a
 * size in pixels and a pixel size; setFrameMath then turns it into the form the conversions use,
 * so it has to run before them. The sampler tests wrap such a frame in a record with projectionOf,
 * which puts a local rotation, an offset or a coordinate system in front of the same pixel
 * conversion.
 */
#include "applications/document/ortho/ortho_frame.h"
#include "applications/document/ortho/ortho_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vm {
namespace {

const Vector3 kNorthUp[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};

// Width, height and depth are assigned after buildOrthoFrame, which takes the size as arguments;
// callers pass the frame to setFrameMath only once all of them are in place.
OrthoFrame frameOf(const Vector3& centre, std::uint32_t width, std::uint32_t height, double pixel, double depth = 10)
{
    OrthoFrame frame{};
    buildOrthoFrame(centre, kNorthUp, width, height, pixel, pixel, frame);
    frame.width = width;
    frame.height = height;
    frame.depth = depth;
    return frame;
}

void expectPoint(const Vector3& got, double x, double y, double z)
{
    EXPECT_NEAR(got.x, x, 1e-9);
    EXPECT_NEAR(got.y, y, 1e-9);
    EXPECT_NEAR(got.z, z, 1e-9);
}

TEST(OrthoFrameMath, BuilderPutsTheCentreOnTheMiddlePixelAndAxesHaveWorldLengths)
{
    OrthoFrame frame{};
    const Vector3 identity[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    buildOrthoFrame({10, 20, 30}, identity, 100, 50, 1, 1, frame);
    frame.width = 100;
    frame.height = 50;
    frame.depth = 4;
    OrthoFrameMath math{};
    setFrameMath(math, frame);
    // Half of 100 x 50 gives pixel (50, 25), and depth counts from the plane through the centre,
    // so world z 30 becomes 0. The reverse call starts half a frame away: 10 - 50 = -40 and 20 -
    // 25 = -5.
    expectPoint(frameMathWorldToPixel(math, {10, 20, 30}), 50, 25, 0);
    expectPoint(frameMathPixelToWorld(math, {0, 0, 0}), -40, -5, 30);

    setFrameMath(math, frameOf({0, 0, 0}, 100, 60, 0.5));
    // An axis length is the pixel count times the pixel size, 100 * 0.5 = 50 and 60 * 0.5 = 30,
    // while the depth axis takes the frame's depth of 10 as it is.
    EXPECT_DOUBLE_EQ(frameAxisLength(math, kOrthoAxisColumn), 50.0);
    EXPECT_DOUBLE_EQ(frameAxisLength(math, kOrthoAxisRow), 30.0);
    EXPECT_DOUBLE_EQ(frameAxisLength(math, kOrthoAxisDepth), 10.0);
    const Vector4f down = frameAxisDirection(math, kOrthoAxisRow);
    EXPECT_EQ(down.y, -1.0f);
}

TEST(OrthoFrameMath, ShiftedFrameMovesTheTileCornerToTheOrigin)
{
    OrthoFrameMath math{};
    setFrameMath(math, frameOf({0, 0, 0}, 4000, 300, 1));
    const Vector3 world = frameMathPixelToWorld(math, {2000.5, 17.25, 0});
    OrthoFrameMath tile{};
    // Tile column 2 of width 1000 starts at pixel 2000, so 2000.5 becomes 0.5, and row 0 leaves
    // 17.25 alone. The size kept in the result is still that of the whole frame.
    shiftedFrameMath(math, 2, 0, 1000, 512, tile);
    expectPoint(frameMathWorldToPixel(tile, world), 0.5, 17.25, 0);
    EXPECT_EQ(tile.frame.width, 4000u);
    EXPECT_EQ(tile.frame.height, 300u);
    // Here the corner is (1 * 100, 3 * 5), which takes 100 and 15 off. The shift starts from math
    // again, so it does not add to the one before.
    shiftedFrameMath(math, 1, 3, 100, 5, tile);
    expectPoint(frameMathWorldToPixel(tile, world), 1900.5, 2.25, 0);
}

// In each row m is the cross product v x n. The last direction is only 1e-8 away from y and must
// already give the n of exact y, with x = -1, where the z direction gives +1.
TEST(OrthoFrameMath, PerpendicularAxesSwitchWhenTheDirectionIsTheYAxis)
{
    struct Case {
        Vector4f v, n, m;
    } cases[] = {
        {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}},
        {{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}},
        {{0, 1, 1e-8f, 0}, {-1, 0, 0, 0}, {0, -1e-8f, 1, 0}},
    };
    for (const Case& c : cases) {
        Vector4f n{}, m{};
        perpendicularAxes(c.v, n, m);
        EXPECT_NEAR(n.x, c.n.x, 1e-6);
        EXPECT_NEAR(n.y, c.n.y, 1e-6);
        EXPECT_NEAR(n.z, c.n.z, 1e-6);
        EXPECT_NEAR(m.x, c.m.x, 1e-6);
        EXPECT_NEAR(m.y, c.m.y, 1e-6);
        EXPECT_NEAR(m.z, c.m.z, 1e-6);
    }
}

// The fraction of a width is dropped from the pixel count but kept in the extent: 1000.7 gives
// 1000 pixels over 0.5 * 1000.7 = 500.35 units. Depth is far minus near, 3 - (-2) = 5, and the
// centre is moved by the offset, 1 + 100 = 101.
TEST(OrthoFrameMath, OldFramesKeepTheirExtentAndRefuseSizesBelowOnePixel)
{
    OrthoOldFrame old{};
    old.centre[0] = 1;
    old.rows[0][0] = 1;
    old.rows[1][1] = -1;
    old.rows[2][2] = 1;
    old.width = 1000.7f;
    old.height = 20;
    old.nearLimit = -2;
    old.farLimit = 3;
    old.pixelSizeX = 0.5f;
    old.pixelSizeY = 0.25f;
    const double offset[3] = {100, 200, 300};
    OrthoFrame frame{};
    ASSERT_EQ(S_OK, orthoFrameFromOldFrame(old, offset, frame));
    EXPECT_EQ(frame.width, 1000u);
    EXPECT_EQ(frame.height, 20u);
    EXPECT_EQ(frame.depth, 5.0);
    OrthoFrameMath math{};
    setFrameMath(math, frame);
    EXPECT_NEAR(frameAxisLength(math, kOrthoAxisColumn), 0.5 * double(1000.7f), 1e-9);
    expectPoint(frameMathWorldToPixel(math, {101, 200, 300}), 500, 10, 0);

    // 0.999 would truncate to zero pixels, and NaN, infinity and 1e20 do not fit a 32-bit count,
    // where the C++ conversion itself is undefined. The size must be tested before it is
    // converted.
    const float bad[] = {
        0.0f, 0.999f, -5.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e20f};
    for (float size : bad) {
        for (int side = 0; side < 2; ++side) {
            OrthoOldFrame b = old;
            (side ? b.height : b.width) = size;
            EXPECT_EQ(E_INVALIDARG, orthoFrameFromOldFrame(b, offset, frame)) << size << " side " << side;
        }
    }
}

// A projection record with the given frame, one tile, no layers;
// georeferenced in the system of `definition` when one is given.
Holder<IOrthoProjection> projectionOf(const OrthoFrame& frame, const double offset[3] = nullptr,
                                      const char16_t* definition = nullptr,
                                      const Matrix3& rotation = Matrix3::identity(), const Vector3& origin = {0, 0, 0})
{
    OrthoProjectionRecord record;
    if (definition) {
        record.header.georeferenced = 1;
        EXPECT_EQ(S_OK, setString(record.definition, definition));
    }
    record.header.origin[0] = origin.x;
    record.header.origin[1] = origin.y;
    record.header.origin[2] = origin.z;
    record.header.tileWidth = frame.width;
    record.header.tileHeight = frame.height;
    record.header.tilesAcross = 1;
    record.header.tilesDown = 1;
    record.header.rotation = rotation;
    record.header.similarity = SimilarityTransform::identity();
    record.header.frame = frame;
    if (offset)
        for (int k = 0; k < 3; ++k)
            record.header.offset[k] = offset[k];
    OrthoTileRecord tileRecord;
    tileRecord.header.frame = frame;
    Holder<IOrthoTile> tile;
    EXPECT_EQ(S_OK, createOrthoTileFromLayers(tileRecord, nullptr, nullptr, nullptr, nullptr, tile.put()));
    IOrthoTile* tiles[1] = {tile.get()};
    Holder<IOrthoProjection> projection;
    EXPECT_EQ(S_OK, assembleOrthoProjection(record, tiles, nullptr, projection.put()));
    return projection;
}

TEST(OrthoSampler, GeoTransformMatricesAndPoints)
{
    const double offset[3] = {1000, 0, 0};
    // Pixel position (0, 0) at world (1000, 2000): centre (1000 + 50, 2000 - 25).
    Holder<IOrthoProjection> projection = projectionOf(frameOf({1050, 1975, 30}, 200, 100, 0.5), offset);
    Holder<IOrthoSampler> sampler;
    ASSERT_EQ(S_OK, createOrthoSampler(projection.get(), sampler.put()));
    double g[6] = {};
    ASSERT_EQ(S_OK, getOrthoGeoTransform(sampler.get(), 0, 0, g));
    const double expected[6] = {0.5, 0, 0, -0.5, 1000, 2000};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(g[k], expected[k], 1e-9) << k;
    // With 1 as the first choice the offset is taken off, which leaves 1000 - 1000 = 0 as the x of
    // pixel (0, 0).
    ASSERT_EQ(S_OK, getOrthoGeoTransform(sampler.get(), 1, 0, g));
    EXPECT_NEAR(g[4], 0, 1e-9);
    // A north-up frame's pixel axes are the world axes.
    double pixelAxes[6] = {};
    ASSERT_EQ(S_OK, getOrthoGeoTransform(sampler.get(), 0, 2, pixelAxes));
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(pixelAxes[k], expected[k], 1e-9) << k;

    // The pixel axes, second choice 2, do not combine with first choice 1. The matrix getter and
    // the geo transform must refuse the same pairs.
    const std::uint32_t badChoices[][2] = {{1, 2}, {0, 3}, {2, 0}, {1, 3}};
    for (const auto& c : badChoices) {
        Matrix4 m{};
        EXPECT_EQ(E_INVALIDARG, sampler->GetExportMatrix(c[0], c[1], &m));
        EXPECT_EQ(E_INVALIDARG, getOrthoGeoTransform(sampler.get(), c[0], c[1], g));
    }
    EXPECT_EQ(E_INVALIDARG, getOrthoGeoTransform(nullptr, 0, 0, g));

    expectPoint(sampler->WorldToPixel({1050, 1975, 31}), 100, 50, 1);
    expectPoint(sampler->PixelToWorld({100, 50, 1}), 1050, 1975, 31);
    double px = 0, py = 0;
    ASSERT_EQ(S_OK, sampler->GetPixelSize(&px, &py));
    EXPECT_DOUBLE_EQ(px, 0.5);
    EXPECT_DOUBLE_EQ(py, 0.5);
    Holder<ICoordinateSystem> system;
    EXPECT_EQ(S_OK, sampler->GetCoordinateSystem(system.put()));
    EXPECT_EQ(nullptr, system.get());
}

TEST(OrthoSampler, LocalAndSourceFramesAndGeoreferencedPoints)
{
    // A local frame turned by 90 degrees about z around (10, 20, 0).
    Matrix3 turn{};
    // The rows are the local axes in source coordinates. Local (1, 2, 3) is 1 * (0, 1, 0) + 2 *
    // (-1, 0, 0) + 3 * (0, 0, 1) on top of the origin, that is (8, 21, 3).
    turn(0, 1) = 1;
    turn(1, 0) = -1;
    turn(2, 2) = 1;
    Holder<IOrthoProjection> local = projectionOf(frameOf({0, 0, 0}, 100, 100, 1), nullptr, nullptr, turn, {10, 20, 0});
    Holder<IOrthoSampler> sampler;
    ASSERT_EQ(S_OK, createOrthoSampler(local.get(), sampler.put()));
    Vector3 source{}, back{};
    ASSERT_EQ(S_OK, sampler->LocalToSource({1, 2, 3}, &source));
    expectPoint(source, 10 - 2, 20 + 1, 3);
    ASSERT_EQ(S_OK, sampler->SourceToLocal(source, &back));
    expectPoint(back, 1, 2, 3);
    // A world point goes through the local frame first.
    expectPoint(sampler->WorldToPixel(source), 51, 48, 3);

    // An orthographic map of the earth centred on 15 degrees east.
    const double offset[3] = {1000, 2000, 0};
    Holder<IOrthoProjection> geo = projectionOf(frameOf({0, 0, 100}, 200, 100, 2), offset,
                                                u"+proj=ortho +lat_0=0 +lon_0=15 +datum=WGS84 +no_defs");
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(S_OK, geo->GetCoordinateSystem(system.put()));
    ASSERT_TRUE(system);
    ASSERT_EQ(S_OK, createOrthoSampler(geo.get(), sampler.put()));
    Holder<ICoordinateSystem> held;
    ASSERT_EQ(S_OK, sampler->GetCoordinateSystem(held.put()));
    EXPECT_TRUE(held);
    double common[3] = {20, -30, 100};
    // transformPoints overwrites the array with the common coordinates, so SourceToPixel has to
    // undo this step to reach the pixel that WorldToPixel gives for the map point.
    ASSERT_EQ(S_OK, system->transformPoints(1, common));
    const Vector3 pixel = sampler->SourceToPixel({common[0], common[1], common[2]});
    expectPoint(pixel, sampler->WorldToPixel({20, -30, 100}).x, sampler->WorldToPixel({20, -30, 100}).y,
                sampler->WorldToPixel({20, -30, 100}).z);
    EXPECT_NEAR(pixel.z, 0, 1e-6);
    // A point on the far side of the earth has no map coordinates: the zero point.
    expectPoint(sampler->SourceToPixel({-6160836.7, -1650783.1, 0}), 0, 0, 0);
}

} // namespace
} // namespace vm
