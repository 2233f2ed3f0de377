/*
 * Checks how one camera's colour window is blended into the three band accumulators of a work
 * record, from the single weight terms and samplers up to the whole step. Most cases build a
 * RecordFixture, add texels by the image position they should project to, call finishPoints, and
 * then run accumulate on synthetic pixels. Results are read from the band weights and from the
 * record's statistics, which tell a texel that was refused apart from one that was counted with
 * zero weight. The last case covers the step functions, including the second pass's, and what they
 * count when a camera fails.
 */
#include "applications/texturing/records/band_accumulation.h"

#include "applications/document/modelstore/part_mesh.h"
#include "applications/imaging/lens/lens_projection.h"
#include "applications/mvs/colour/vertex_colour_accumulation.h"
#include "applications/texturing/records/second_pass_step.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vm {
namespace {

// The z component sits in the low byte, where 0 stands for -1 and 255 for 1. The middle value 127
// is not exactly zero, so the normals are very slightly tilted.
constexpr std::uint32_t kFacing = (127u << 16) | (127u << 8) | 0u; // about (0, 0, -1): toward the camera
constexpr std::uint32_t kAway = (127u << 16) | (127u << 8) | 255u; // about (0, 0, 1)
// Texel points are stored relative to this mesh origin. It differs from zero on each axis, so code
// that left out the origin would project the texels to other pixels and fail the tests.
constexpr double kOrigin[3] = {1.0, 2.0, 3.0};

// A pinhole camera at the world origin looking along +z: f = 20, principal
// point (10, 10), 20 x 20 pixels. A world point (x, y, 10) projects to
// pixel (2x + 10, 2y + 10) at depth 10; one image pixel there is 0.5 deep.
TexturingCamera pinhole()
{
    // Focal length and centre are stored twice, in the row-major matrix and in the intrinsics.
    // Change them together, or the lens instances and the pinhole one would see different cameras.
    TexturingCamera c{};
    const double k[9] = {20, 0, 10, 0, 20, 10, 0, 0, 1};
    const double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(c.projection, k, sizeof k);
    std::memcpy(c.rotation, r, sizeof r);
    c.intrinsics.focal = 20;
    c.intrinsics.cx = 10;
    c.intrinsics.cy = 10;
    c.intrinsics.aspect = 1;
    c.width = 20;
    c.height = 20;
    c.weight = 1.0f;
    return c;
}

// A record over texel points placed at image positions (px, py) at depth
// `z` (world), all listed in the region.
struct RecordFixture {
    // The record keeps plain pointers to the camera array and to the points' storage, so the
    // fixture has to outlive each call and must not be copied. Tests that need several fixtures
    // pass them by address.
    TexturingCameraArray cameras;
    Holder<IPartMesh> mesh;
    std::vector<TexelPoint> points;
    AccumulatingWorkRecord record;

    explicit RecordFixture(TexturingCamera camera = pinhole())
    {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(S_OK, cameras.reallocate(1));
        cameras.data()[0] = camera;
        EXPECT_EQ(S_OK,
                  allocatePartMesh(mesh.put(), kOrigin, makeVertexLayout(0, 0, 0), makeTriangleLayout(0, 0), 0, 0));
        record.cameras = &cameras;
        record.blockMesh = mesh;
    }
    void addPoint(double px, double py, double z = 10.0, std::uint32_t normal = kFacing)
    {
        // Inverts the projection, then moves the point into mesh coordinates. For px = 5.25 at z =
        // 10, x = -4.75 / 20 * 10 = -2.375, stored as -3.375. With a negative z the signs of x and
        // y flip as well, so the point still projects to the same pixel and only its depth tells
        // that it lies behind the camera.
        const double x = (px - 10.0) / 20.0 * z, y = (py - 10.0) / 20.0 * z;
        points.push_back({float(x - kOrigin[0]), float(y - kOrigin[1]), float(z - kOrigin[2]), normal});
    }
    void finishPoints()
    {
        // Taken only after the last addPoint, since a later push_back may move the vector's
        // storage and leave this pointer dangling.
        record.texelPoints = points.data();
        record.texelPointCount = std::uint32_t(points.size());
        record.inRegion.clear();
        for (std::uint32_t i = 0; i < points.size(); ++i)
            record.inRegion.push_back(i);
        for (auto& band : record.bands) {
            // A fatal failure here leaves only finishPoints; the calling test carries on.
            ASSERT_EQ(S_OK, band.reallocate(points.size()));
            // Bands start with a tiny weight instead of zero. Tests therefore compare with 1e-30f:
            // a weight above that was added by a camera, while an untouched texel stays at 1e-38f.
            for (std::size_t i = 0; i < points.size(); ++i)
                band.data()[i] = Float4{0, 0, 0, 1e-38f};
        }
    }
    const Float4& band(int b, std::size_t i) { return record.bands[b].data()[i]; }
    std::int64_t stat(int s) { return record.statistics[s].load(); }
};

std::vector<std::uint8_t> uniformPixels(std::int64_t count, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    // Four bytes per pixel in the order blue, green, red, alpha, row by row without padding.
    std::vector<std::uint8_t> pixels;
    for (std::int64_t i = 0; i < count; ++i)
        pixels.insert(pixels.end(), {b, g, r, 255});
    return pixels;
}

std::vector<DepthGridCell> depthCells(std::size_t count, float depth, std::uint32_t word = 0x00FFFF00u)
{
    // The quality bytes are read from the low end of the word, so the default 0x00FFFF00 gives q0
    // = 0, q1 = 255 and q2 = 255.
    return std::vector<DepthGridCell>(count, DepthGridCell{depth, word});
}

// Bounds are inclusive: 0 to 19 is 20 columns.
constexpr PixelRect kWholeImage{0, 0, 19, 19};

HRESULT accumulate(RecordFixture& f, const PixelRect& colour, const std::uint8_t* pixels, std::uint32_t downscale,
                   const PixelRect& depth, const DepthGridCell* cells, CameraModelCode code = 0x100)
{
    // A fresh buffer for each call, so no case can pass thanks to levels left over from an earlier
    // one.
    CountedBuffer<std::uint8_t> scratch;
    return accumulateCameraColours(code, f.record, scratch, 0, colour, pixels, downscale, depth, cells);
}

TEST(BandAccumulationTest, WeightTermsFollowTheirCurves)
{
    // The image-centre term along a ray from the centre of a 200 x 100
    // image: r = 0, 0.5, 0.9 and the corner (r capped at 1).
    EXPECT_NEAR(1.0f, imageCentreWeight(100.0f, 50.0f, 200.0f, 100.0f), 1e-6f);
    // The distance is scaled by the half size on each axis: 50 / 100 = 0.5 here and 45 / 50 = 0.9
    // on the next line. At the corner it would be about 1.41, and capping it at 1 gives the floor
    // of 0.001, as it does outside the image.
    EXPECT_NEAR(0.8758f, imageCentreWeight(150.0f, 50.0f, 200.0f, 100.0f), 1e-4f);
    EXPECT_NEAR(0.3300f, imageCentreWeight(100.0f, 95.0f, 200.0f, 100.0f), 1e-4f);
    EXPECT_EQ(0.001f, imageCentreWeight(200.0f, 100.0f, 200.0f, 100.0f));
    EXPECT_EQ(0.001f, imageCentreWeight(-50.0f, 50.0f, 200.0f, 100.0f));

    // In these cases a larger first byte lowers a0 (about 0.993 at 0, one half at 64, the floor of
    // 0.0001 at 255), a larger second byte raises beta (0.0016 at 0, 0.5 at 5, 0.999 at 10), and
    // kappa is 51 / 255 = 0.2.
    const DepthQualityTerms mid = depthQualityTerms(64, 5, 51);
    EXPECT_NEAR(0.50005f, mid.a0, 1e-6f);
    EXPECT_NEAR(0.92415f, mid.a1, 1e-5f);
    EXPECT_NEAR(0.5005f, mid.beta, 1e-6f);
    EXPECT_NEAR(0.2f, mid.kappa, 1e-7f);
    EXPECT_NEAR(0.99945f, depthQualityTerms(0, 10, 0).beta, 1e-5f);
    EXPECT_NEAR(0.99331f, depthQualityTerms(0, 255, 255).a0, 1e-5f);
    EXPECT_NEAR(0.0001f, depthQualityTerms(255, 255, 255).a0, 1e-5f);
    EXPECT_NEAR(0.0015522f, depthQualityTerms(0, 0, 255).beta, 1e-6f);

    struct Case {
        std::uint8_t q0, q1;
        float expected;
    };
    // The detail value of 0.25 is added to a base of 0.01 only if q0 is below 32 and q1 above 10.
    // The cases stand on both sides of each limit, so an off-by-one comparison shows.
    for (const Case& c : {Case{31, 11, 0.26f}, Case{32, 11, 0.01f}, Case{31, 10, 0.01f}, Case{0, 255, 0.26f}})
        EXPECT_FLOAT_EQ(c.expected, detailFactor(0.25f, c.q0, c.q1)) << int(c.q0) << " " << int(c.q1);
}

TEST(BandAccumulationTest, CellSamplerTruncatesClampsAndKeepsItsRows)
{
    // 3 x 2 pixels, byte 0 = 10 x column + 100 x row.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            pixels.insert(pixels.end(), {std::uint8_t(10 * x + 100 * y), 0, 0, 255});
    const Rgba8View image{pixels.data(), 3, 2};
    struct Case {
        float x, y, expected;
    };
    // Interior positions blend; the last column and row fall in the last
    // cell with the weight of the unclamped position, so a whole last
    // index gives the cell's first pixel and a negative position the first.
    for (const Case& c : {Case{1.0f, 0.0f, 10.0f}, Case{0.5f, 0.5f, 55.0f}, Case{1.25f, 0.0f, 12.5f},
                          Case{2.0f, 0.0f, 10.0f}, Case{2.5f, 1.0f, 15.0f}, Case{-0.5f, 0.0f, -5.0f}}) {
        float out[4];
        // At (0.5, 0.5) the mean of 0, 10, 100 and 110 is 55. At (2.5, 1) the cell is clamped to
        // column 1 and row 0, and the fractions 0.5 and 0 give 15. At (-0.5, 0) truncation gives
        // column 0 with a weight of -0.5, which extrapolates to -5. The weights still add up to 1,
        // so the constant alpha stays 255.
        sampleBilinearRgba8ByCell(image, c.x, c.y, out);
        EXPECT_FLOAT_EQ(c.expected, out[0]) << c.x << " " << c.y;
        EXPECT_FLOAT_EQ(255.0f, out[3]);
    }
    // One pixel wide and one row high: the pixel is both neighbours, so
    // nothing past the row is read.
    const std::vector<std::uint8_t> one{7, 8, 9, 200};
    // The buffer holds exactly one pixel, so a neighbour taken one column or row further would be
    // read out of bounds.
    for (float x : {0.0f, 0.5f, 0.99f}) {
        float out[4];
        sampleBilinearRgba8ByCell(Rgba8View{one.data(), 1, 1}, x, 0.75f, out);
        EXPECT_FLOAT_EQ(7.0f, out[0]);
        EXPECT_FLOAT_EQ(200.0f, out[3]);
    }
}

TEST(BandAccumulationTest, LevelsHalveTheWindowWithHalvedOrigins)
{
    const PixelRect window{3, 5, 11, 13}; // 9 x 9
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            pixels.insert(pixels.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y), 255});
    // Sixteen bytes for each window pixel, the store size the step also uses. The filler byte
    // differs from any value the levels should hold.
    std::vector<std::uint8_t> store(16 * 81, 0xEE);
    ColourLevel levels[3];
    buildColourLevels(window, pixels.data(), store.data(), levels);
    EXPECT_EQ(9u, levels[0].width);
    // The odd ninth column and row are dropped: 9 halves to 4, then to 2.
    EXPECT_EQ(4u, levels[1].width);
    EXPECT_EQ(4u, levels[1].height);
    EXPECT_EQ(2u, levels[2].width);
    EXPECT_EQ(2u, levels[2].height);
    // Origins are halved without rounding, 3 to 1.5 to 0.75. Truncating them would shift the
    // coarser levels against the full window.
    EXPECT_FLOAT_EQ(1.5f, levels[1].origin[0]);
    EXPECT_FLOAT_EQ(2.5f, levels[1].origin[1]);
    EXPECT_FLOAT_EQ(0.75f, levels[2].origin[0]);
    EXPECT_FLOAT_EQ(1.25f, levels[2].origin[1]);
    EXPECT_EQ(store.data(), levels[1].pixels);
    // The levels are packed one behind the other: level 1 takes 4 x 4 pixels of 4 bytes, so level
    // 2 starts at byte 64.
    EXPECT_EQ(store.data() + 4 * 16, levels[2].pixels);
    // Level 1 pixel (1, 2) is the truncated mean of columns 2-3, rows 4-5.
    const std::uint8_t* p = levels[1].pixels + 4 * (2 * 4 + 1);
    // Columns 2 and 3 average 2.5, rows 4 and 5 average 4.5, and both are cut to 2 and 4. The sums
    // 6, 7, 7 and 8 average exactly 7.
    EXPECT_EQ(2, p[0]);
    EXPECT_EQ(4, p[1]);
    EXPECT_EQ(7, p[2]);
}

TEST(BandAccumulationTest, OnlyTexelsStrictlyInsideBothWindowsAreSampled)
{
    RecordFixture f;
    // One row of texels at pixel columns i + 0.25 (colour pixel i) and one
    // texel on the first and last rows.
    for (int i = 0; i < 20; ++i)
        f.addPoint(i + 0.25, 5.25);
    f.addPoint(5.25, 0.25);
    f.addPoint(5.25, 19.25);
    f.finishPoints();
    const auto pixels = uniformPixels(400, 40, 80, 120);
    const auto cells = depthCells(400, 10.0f);
    ASSERT_EQ(S_OK, accumulate(f, kWholeImage, pixels.data(), 1, kWholeImage, cells.data()));
    // Of the 20 columns, 0 and 19 lie on the window's edge and drop out; the two extra texels lie
    // on rows 0 and 19 and drop out too.
    EXPECT_EQ(18, f.stat(kStatSamples));
    EXPECT_EQ(400, f.stat(kStatWindowPixels));
    for (std::size_t i = 0; i < f.points.size(); ++i) {
        const bool inside = i >= 1 && i <= 18;
        EXPECT_EQ(inside, f.band(2, i).w > 1e-30f) << i;
    }

    // A depth window of cells of 2 x 2 pixels that covers only the image's
    // left half: depth cells 1 to 3 take columns 2 to 7.
    RecordFixture g;
    for (int i = 0; i < 20; ++i)
        g.addPoint(i + 0.25, 5.25);
    g.finishPoints();
    // The inclusive window 0 to 4 has five cells across, so the strictly inner ones are 1 to 3.
    // Column 7.25 gives (7.25 + 0.5) / 2 = 3.875, cell 3, and counts; column 8.25 gives 4.375,
    // cell 4, on the edge. Columns beyond the depth window are refused although the colour window
    // covers them.
    ASSERT_EQ(S_OK, accumulate(g, kWholeImage, pixels.data(), 2, PixelRect{0, 0, 4, 9}, cells.data()));
    EXPECT_EQ(6, g.stat(kStatSamples));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(i >= 2 && i <= 7, g.band(2, i).w > 1e-30f) << i;
}

TEST(BandAccumulationTest, UniformWindowBlendsBackToItsColour)
{
    RecordFixture f;
    f.addPoint(9.25, 11.25);
    f.addPoint(3.5, 15.5);
    f.finishPoints();
    const auto pixels = uniformPixels(400, 40, 80, 120);
    const auto cells = depthCells(100, 10.0f);
    ASSERT_EQ(S_OK, accumulate(f, kWholeImage, pixels.data(), 2, PixelRect{0, 0, 9, 9}, cells.data()));
    EXPECT_EQ(2, f.stat(kStatSamples));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_GT(f.band(0, i).w, 1e-30f);
        // In a uniform window the levels do not differ, so the two finer bands gain weight but no
        // colour; the colour itself is in band 2.
        EXPECT_NEAR(0.0f, f.band(0, i).x / f.band(0, i).w, 1e-3f);
        EXPECT_NEAR(0.0f, f.band(1, i).z / f.band(1, i).w, 1e-3f);
    }
    // Comes after the checks above because it works in place: the blended colour replaces the
    // content of band 0, with the alpha set to 255.
    normaliseAccumulators(2, f.record.bands[0].data(), f.record.bands[1].data(), f.record.bands[2].data());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(40.0f, f.band(0, i).x, 1e-3f);
        EXPECT_NEAR(80.0f, f.band(0, i).y, 1e-3f);
        EXPECT_NEAR(120.0f, f.band(0, i).z, 1e-3f);
        EXPECT_EQ(255.0f, f.band(0, i).w);
    }
}

TEST(BandAccumulationTest, DepthToleranceIsStrictAndMissingCellsMeanFullQuality)
{
    const auto pixels = uniformPixels(400, 40, 80, 120);
    // zf = 10 / 20 = 0.5, so the tolerance is 5.
    struct Case {
        float depth;
        bool accepted;
    };
    // Texels lie at depth 10, so 15 and 5 are exactly 5 away and must fail. A NaN depth has to be
    // refused too, which holds as long as the code asks whether the difference is below the
    // tolerance; the negated form would let NaN through.
    for (const Case& c : {Case{15.0f, false}, Case{14.99f, true}, Case{5.01f, true}, Case{5.0f, false},
                          Case{std::numeric_limits<float>::quiet_NaN(), false}}) {
        // At (8.5, 8.5) the depth position is a whole cell, so the
        // interpolated depth is the cells' depth exactly.
        RecordFixture f;
        f.addPoint(8.5, 8.5);
        f.finishPoints();
        const auto cells = depthCells(400, c.depth);
        ASSERT_EQ(S_OK, accumulate(f, kWholeImage, pixels.data(), 1, kWholeImage, cells.data()));
        EXPECT_EQ(c.accepted ? 1 : 0, f.stat(kStatSamples)) << c.depth;
    }

    // Without cells: no depth test, and the weights of quality bytes
    // (0, 255, 255).
    RecordFixture withCells, without;
    for (RecordFixture* f : {&withCells, &without}) {
        f->addPoint(9.25, 9.25);
        f->addPoint(12.75, 6.5);
        f->finishPoints();
    }
    const auto cells = depthCells(400, 10.0f, 0x00FFFF00u);
    ASSERT_EQ(S_OK, accumulate(withCells, kWholeImage, pixels.data(), 1, kWholeImage, cells.data()));
    ASSERT_EQ(S_OK, accumulate(without, kWholeImage, pixels.data(), 1, kWholeImage, nullptr));
    EXPECT_EQ(2, without.stat(kStatSamples));
    for (int b = 0; b < 3; ++b)
        for (std::size_t i = 0; i < 2; ++i) {
            // Compared exactly, not within a tolerance: a call without cells has to use the very
            // same weights as one with these quality bytes.
            EXPECT_EQ(withCells.band(b, i).w, without.band(b, i).w) << b << " " << i;
            EXPECT_EQ(withCells.band(b, i).z, without.band(b, i).z) << b << " " << i;
        }

    // Low quality bytes lower the weights.
    RecordFixture poor;
    poor.addPoint(9.25, 9.25);
    poor.finishPoints();
    const auto poorCells = depthCells(400, 10.0f, 0x00800280u); // q0 128, q1 2, q2 128
    ASSERT_EQ(S_OK, accumulate(poor, kWholeImage, pixels.data(), 1, kWholeImage, poorCells.data()));
    // One twentieth is a loose bound; the test fixes the direction and rough size of the effect,
    // not the curve.
    EXPECT_LT(poor.band(2, 0).w, 0.05f * without.band(2, 0).w);
    EXPECT_LT(poor.band(0, 0).w, 0.05f * without.band(0, 0).w);
}

TEST(BandAccumulationTest, UnseenAndWeightlessTexelsAddNothing)
{
    const auto pixels = uniformPixels(400, 40, 80, 120);
    struct Case {
        const char* name;
        double z;
        std::uint32_t normal;
        float cameraWeight;
        int counted;
        bool adds;
    };
    for (const Case& c :
         {Case{"front", 10.0, kFacing, 1.0f, 1, true}, Case{"back face", 10.0, kAway, 1.0f, 1, false},
          Case{"weight 0", 10.0, kFacing, 0.0f, 1, false}, Case{"behind", -10.0, kFacing, 1.0f, 0, false}}) {
        // No depth cells are passed below, so only the geometry and the camera weight decide. A
        // texel facing away or a camera of weight 0 still counts as a sample but adds nothing,
        // while a texel behind the camera is dropped before it is counted.
        TexturingCamera camera = pinhole();
        camera.weight = c.cameraWeight;
        RecordFixture f(camera);
        f.addPoint(9.25, 9.25, c.z, c.normal);
        f.finishPoints();
        ASSERT_EQ(S_OK, accumulate(f, kWholeImage, pixels.data(), 1, kWholeImage, nullptr)) << c.name;
        EXPECT_EQ(c.counted, f.stat(kStatSamples)) << c.name;
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(c.adds, f.band(b, 0).w > 1e-30f) << c.name << " band " << b;
    }
}

TEST(BandAccumulationTest, SmallWindowsSampleOnlyTheirOwnPixels)
{
    // Windows of w x w pixels at (8, 8) in exactly sized buffers; the
    // levels of one pixel must not reach past their rows.
    struct Case {
        std::int32_t side;
        int counted;
    };
    for (const Case& c : {Case{3, 0}, Case{4, 1}, Case{5, 1}, Case{7, 1}, Case{9, 1}}) {
        // Colour pixel (9, 9): inside every window of 3 pixels or more.
        RecordFixture f;
        f.addPoint(8.5, 8.5);
        f.finishPoints();
        // The inclusive end is one less than the size. Pixel (9, 9) has the local position (1, 1),
        // strictly inside even the 3 x 3 window, but 3 halves to 1 and then to 0, so the coarsest
        // level is empty and the texel is not counted. A side of 4 gives 2 and then 1, just
        // enough.
        const PixelRect window{8, 8, 8 + c.side - 1, 8 + c.side - 1};
        const auto pixels = uniformPixels(std::int64_t(c.side) * c.side, 40, 80, 120);
        ASSERT_EQ(S_OK, accumulate(f, window, pixels.data(), 1, kWholeImage, nullptr)) << c.side;
        EXPECT_EQ(c.counted, f.stat(kStatSamples)) << c.side;
        // The window's pixels are counted even if none of its texels could be sampled.
        EXPECT_EQ(c.side * c.side, f.stat(kStatWindowPixels)) << c.side;
        if (!c.counted) {
            EXPECT_EQ(1e-38f, f.band(2, 0).w);
            continue;
        }
        normaliseAccumulators(1, f.record.bands[0].data(), f.record.bands[1].data(), f.record.bands[2].data());
        EXPECT_NEAR(40.0f, f.band(0, 0).x, 1e-3f) << c.side;
        EXPECT_NEAR(120.0f, f.band(0, 0).z, 1e-3f) << c.side;
    }
}

TEST(BandAccumulationTest, TheLensOfTheInstanceChoosesThePixel)
{
    // Columns coloured 10 x column: one camera's blend is its own pixel,
    // trunc(px + 0.5) of the instance's projection.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            pixels.insert(pixels.end(), {std::uint8_t(10 * x), 0, 0, 255});
    TexturingCamera division = pinhole();
    // Strong enough to move a texel near the border into another column.
    division.intrinsics.k1 = -0.8;
    const double world[3] = {(18.25 - 10.0) / 20.0 * 10.0, (10.25 - 10.0) / 20.0 * 10.0, 10.0};
    double projected[2];
    projectDivisionCentre(division.intrinsics, world, projected);
    // Rounds as the sampling does, in float and by truncation after adding one half.
    const int distortedColumn = int(float(projected[0]) + 0.5f);
    // If both lenses gave column 18, the loop could not tell which projection was used.
    ASSERT_NE(18, distortedColumn);
    for (int lens = 0; lens < 2; ++lens) {
        RecordFixture f(lens ? division : pinhole());
        f.addPoint(18.25, 10.25);
        f.finishPoints();
        ASSERT_EQ(S_OK, accumulate(f, kWholeImage, pixels.data(), 1, kWholeImage, nullptr, lens ? 0x101 : 0x100));
        ASSERT_EQ(1, f.stat(kStatSamples)) << lens;
        // With a single camera each band's weight divides out again, so the result depends on the
        // chosen pixel alone and not on the quality or centre weights.
        normaliseAccumulators(1, f.record.bands[0].data(), f.record.bands[1].data(), f.record.bands[2].data());
        EXPECT_NEAR(lens ? 10.0f * distortedColumn : 180.0f, f.band(0, 0).x, 1e-3f) << lens;
    }
}

TEST(BandAccumulationTest, StepsCountOnlySuccessfulCameras)
{
    for (CameraModelCode code : {0x100u, 0x200u, 0x400u, 0x001u, 0x301u, 0x201u, 0x401u, 0x101u, 0x102u, 0x402u, 0x104u,
                                 0x404u, 0x103u, 0x403u, 0x105u, 0x405u, 0x000u, 0x300u}) {
        EXPECT_NE(nullptr, bandAccumulationStep(code)) << code;
        EXPECT_NE(nullptr, secondPassStep(code)) << code;
    }
    // An unknown code gives a null step, so callers have to test the pointer before they call it.
    EXPECT_EQ(nullptr, bandAccumulationStep(0x106));
    EXPECT_EQ(nullptr, secondPassStep(0x106));

    RecordFixture f;
    f.addPoint(9.25, 9.25);
    f.finishPoints();
    const auto pixels = uniformPixels(400, 40, 80, 120);
    CountedBuffer<std::uint8_t> scratch;
    const AddCameraToRecord step = bandAccumulationStep(0x100);
    EXPECT_EQ(E_INVALIDARG, step(f.record, scratch, 1, kWholeImage, pixels.data(), 1, kWholeImage, nullptr));
    EXPECT_EQ(E_POINTER, step(f.record, scratch, 0, kWholeImage, nullptr, 1, kWholeImage, nullptr));
    // A window whose level store would not fit any buffer is refused
    // before a pixel is read.
    const PixelRect huge{0, 0, INT32_MAX - 1, INT32_MAX - 1};
    // The inclusive bounds make this 2^31 - 1 pixels on each side. At 16 bytes per pixel the store
    // would need about 2^66 bytes, more than 64 bits can count, so the size has to be checked
    // before it is multiplied out.
    EXPECT_EQ(E_INVALIDARG, step(f.record, scratch, 0, huge, pixels.data(), 1, kWholeImage, nullptr));
    // This window is 2^32 columns wide, which wraps to 0 in 32-bit arithmetic and would then look
    // empty or small.
    EXPECT_EQ(E_INVALIDARG, step(f.record, scratch, 0, PixelRect{INT32_MIN, 0, INT32_MAX, 3}, pixels.data(), 1,
                                 kWholeImage, nullptr));
    EXPECT_EQ(0, f.stat(kStatCameraSteps));
    EXPECT_EQ(0, f.stat(kStatWindowPixels));
    // The scratch buffer is still empty, so the refusals came before any allocation.
    EXPECT_EQ(0u, scratch.size());
    EXPECT_EQ(S_OK, step(f.record, scratch, 0, kWholeImage, pixels.data(), 1, kWholeImage, nullptr));
    // The same buffer serves both calls, and running a camera twice counts it twice.
    EXPECT_EQ(S_OK, step(f.record, scratch, 0, kWholeImage, pixels.data(), 1, kWholeImage, nullptr));
    EXPECT_EQ(2, f.stat(kStatCameraSteps));
    EXPECT_EQ(2, f.stat(kStatSamples));
    EXPECT_GE(scratch.size(), 16u * 400u);

    // The second pass's routine needs the record's page set: without it the
    // step fails and counts nothing; a routine that succeeds is counted
    // once.
    EXPECT_EQ(E_POINTER,
              secondPassStep(0x101)(f.record, scratch, 0, kWholeImage, pixels.data(), 1, kWholeImage, nullptr));
    // The count still stands at 2, as the failed call left it alone.
    EXPECT_EQ(2, f.stat(kStatCameraSteps));
    // A lambda without captures converts to the plain function pointer the step takes. It returns
    // S_FALSE to show that any success code is counted and passed on unchanged, not just S_OK.
    const SecondPassCameraRoutine succeeds = [](SecondPassCameraScratch&, AccumulatingWorkRecord&,
                                                CountedBuffer<std::uint8_t>&, std::uint32_t, const PixelRect&,
                                                const std::uint8_t*, std::uint32_t, const PixelRect&,
                                                const DepthGridCell*) -> HRESULT { return S_FALSE; };
    EXPECT_EQ(S_FALSE,
              runSecondPassStep(succeeds, f.record, scratch, 0, kWholeImage, pixels.data(), 1, kWholeImage, nullptr));
    EXPECT_EQ(3, f.stat(kStatCameraSteps));
}

} // namespace
} // namespace vm
