/*
 * Checks the GeoTIFF export from two sides. The shift of the transform from a pixel's corner to
 * its centre is tested on bare numbers, with no file or projection. The export itself runs on the
 * fixture's georeferenced projection, whose colour and depth sources are paired with matching and
 * mismatched modes; result, file and georeferenced flag must agree for each pair.
 */
#include "applications/ortho/ortho_geotiff_export.h"

#include "applications/document/ortho/ortho_sampler.h"
#include "applications/imaging/codecs/memory_bitmap_source.h"
#include "applications/ortho/tests/ortho_export_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vm {
namespace {

using testing::OrthoExportTest;
using testing::OrthoFixtureShape;

TEST(OrthoGeoTiffExport, TheWriterGetsTheFirstPixelsCentre)
{
    // North up, pixel size 0.5, pixel position (0, 0) at (1000, 2000): the
    // first pixel's centre lies a quarter metre east and south of it.
    const double corner[6] = {0.5, 0, 0, -0.5, 1000, 2000};
    double centre[6];
    orthoGeoTransformAtPixelCentre(corner, centre);
    const double expected[6] = {0.5, 0, 0, -0.5, 1000.25, 1999.75};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], centre[i]) << i;
    // A rotated raster moves along both of its axes.
    const double rotated[6] = {0.3, 0.4, 0.4, -0.3, 10, 20};
    // Half of each axis is added to the position: x gains (0.3 + 0.4) / 2 = 0.35 and y gains (0.4
    // - 0.3) / 2 = 0.05. These decimals have no exact binary form, hence the tolerant comparison,
    // unlike the quarters above.
    orthoGeoTransformAtPixelCentre(rotated, centre);
    EXPECT_DOUBLE_EQ(10.35, centre[4]);
    EXPECT_DOUBLE_EQ(20.05, centre[5]);
}

class OrthoGeoTiffExportTest : public OrthoExportTest {};

TEST_F(OrthoGeoTiffExportTest, WritesEachModeFromItsLayerOnly)
{
    OrthoFixtureShape shape;
    shape.georeferenced = true;
    Holder<IOrthoProjection> projection = build(shape);
    ASSERT_TRUE(projection);
    Holder<IWICBitmapSource> colour, depth;
    ASSERT_EQ(S_OK, createOrthoColorSource(projection.get(), colour.put()));
    ASSERT_EQ(S_OK, createOrthoDepthSource(projection.get(), depth.put()));
    const struct {
        std::uint32_t mode;
        IWICBitmapSource* source;
        const char* name;
        HRESULT result;
    } cases[] = {
        {kTiffModeColour, colour.get(), "colour.tif", S_OK},
        {kTiffModeProjectionElevation, depth.get(), "along.tif", S_OK},
        {kTiffModeWorldElevation, depth.get(), "world.tif", S_OK},
        {kTiffModeColour, depth.get(), "mixed1.tif", E_INVALIDARG},
        {kTiffModeWorldElevation, colour.get(), "mixed2.tif", E_INVALIDARG},
        {3, depth.get(), "mode3.tif", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each row, so that a true left by an earlier export can't pass for this one,
        // and a refused export has to leave it false.
        bool georeferenced = false;
        EXPECT_EQ(c.result, exportOrthoToGeoTiff(c.mode, kTiffCompressionLzw, c.source, path(c.name).c_str(), false,
                                                 nullptr, &georeferenced));
        // Each row has a file name of its own, so a file found here comes from this row's call.
        EXPECT_EQ(SUCCEEDED(c.result), exists(c.name));
        EXPECT_EQ(SUCCEEDED(c.result), georeferenced);
    }
    // A source that is not an ortho raster has no projection to take.
    Holder<IWICBitmapSource> plain;
    std::vector<std::uint32_t> pixels(8 * 6);
    ASSERT_EQ(S_OK, createMemoryBitmapSource(plain.put(), 8, 6, GUID_WICPixelFormat32bppBGRA, pixels.data()));
    EXPECT_EQ(E_NOINTERFACE, exportOrthoToGeoTiff(kTiffModeColour, kTiffCompressionNone, plain.get(),
                                                  path("plain.tif").c_str(), false, nullptr, nullptr));
    EXPECT_FALSE(exists("plain.tif"));
}

} // namespace
} // namespace vm
