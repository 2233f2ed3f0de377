/*
 * Checks how depth values become colours and how coloured layers become image files. The first
 * tests need no projection: a small float image and a matrix with easy weights give altitudes that
 * can be worked out by hand. The others build the fixture's projection, save its layers and reopen
 * them to measure the result, make sure a refused request leaves no file, and compare the depth
 * colours with a reference map.
 */
#include "applications/ortho/ortho_layer_images.h"

#include "applications/imaging/codecs/memory_bitmap_source.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/ortho/tests/ortho_export_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using testing::OrthoExportTest;
using testing::OrthoFixtureShape;

// Altitude = x + 10 y + d.
Matrix4 positionMatrix()
{
    // The third column holds the weights of x, y and depth in the altitude: pixel (2, 3) at depth
    // 0.5 lies at 2 + 30 + 0.5 = 32.5. The first two columns stay zero and play no part in it.
    Matrix4 m{};
    m(0, 2) = 1;
    m(1, 2) = 10;
    m(2, 2) = 1;
    m(3, 3) = 1;
    return m;
}

TEST(ColorMappedSource, ColoursExactlyTheRectangleAtItsImagePositions)
{
    // 5 x 4 floats; the rectangle (1, 2) 3 x 2 with a stride of 5 pixels and
    // the smallest legal buffer (the last row without its padding).
    std::vector<float> depths(5 * 4);
    // The cycle of three values doesn't divide the row width of 5, so the rows start with 0, 1,
    // 0.5 and 0, which helps to expose a read from the wrong row.
    for (std::size_t i = 0; i < depths.size(); ++i)
        depths[i] = float(i % 3) * 0.5f;
    Holder<IWICBitmapSource> floats;
    ASSERT_EQ(S_OK, createMemoryBitmapSource(floats.put(), 5, 4, GUID_WICPixelFormat32bppGrayFloat, depths.data()));
    Holder<IElevationColourSource> map;
    ASSERT_EQ(S_OK, createAltitudeColourSource(positionMatrix(), 0.0, 60.0, map.put()));
    Holder<IWICBitmapSource> coloured;
    ASSERT_EQ(S_OK, createColorMappedSource(map.get(), floats.get(), coloured.put()));
    WICPixelFormatGUID format{};
    ASSERT_EQ(S_OK, coloured->GetPixelFormat(&format));
    EXPECT_EQ(GUID_WICPixelFormat32bppBGRA, format);

    const std::uint32_t stride = 5 * 4;
    std::vector<std::uint32_t> buffer(5 * 2, 0xDEADBEEFu);
    const WICRect rect{1, 2, 3, 2};
    ASSERT_EQ(S_OK,
              coloured->CopyPixels(&rect, stride, stride + 3 * 4, reinterpret_cast<std::uint8_t*>(buffer.data())));
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column) {
            // The map needs the position in the image, not in the rectangle. The first pixel
            // copied is (1, 2), float 11 with the value 1.0, so its altitude is 1 + 20 + 1 = 22;
            // taken as (0, 0) it would be 1.
            const int x = 1 + column, y = 2 + row;
            EXPECT_EQ(map->colourValue(x, y, depths[std::size_t(y) * 5 + x]), buffer[std::size_t(row) * 5 + column])
                << column << "," << row;
        }
    EXPECT_EQ(0xDEADBEEFu, buffer[3]); // the padding of the first row

    EXPECT_EQ(E_INVALIDARG, createColorMappedSource(nullptr, floats.get(), coloured.put()));
    EXPECT_EQ(E_POINTER, createColorMappedSource(map.get(), floats.get(), nullptr));
}

TEST(OrthoAltitudeRange, TakesTheEightCorners)
{
    double low = 0, high = 0;
    // The weights are all positive, so the low end comes from (0, 0) at -2 and the high end from
    // (4, 3) at 5. The far corner is the size itself, not the last pixel (3, 2).
    getOrthoAltitudeRange(positionMatrix(), 4, 3, -2.0, 5.0, &low, &high);
    EXPECT_EQ(-2.0, low);
    EXPECT_EQ(4.0 + 30.0 + 5.0, high);
}

class OrthoLayerImageTest : public OrthoExportTest {};

// The image keeps its 4 : 3 shape and takes the smaller of the two scales the box allows. A box of
// 4 x 100 allows 0.5 and about 16.7, giving 4 x 3; 100 x 12 allows 12.5 and 2, giving 16 x 12, so
// a small image is enlarged too.
TEST_F(OrthoLayerImageTest, SavesEachLayerScaledIntoTheBox)
{
    Holder<IOrthoProjection> projection = build(OrthoFixtureShape{});
    ASSERT_TRUE(projection);
    const struct {
        std::uint32_t layer;
        const char* name;
        std::uint32_t boxWidth, boxHeight, width, height;
    } cases[] = {
        {kLayerImageColour, "colour.png", 8, 6, 8, 6},
        {kLayerImageDepth, "depth.jpg", 4, 100, 4, 3},
        {kLayerImageAltitude, "altitude.jpeg", 100, 12, 16, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, saveOrthoLayerImage(projection.get(), c.layer, path(c.name).c_str(), c.boxWidth, c.boxHeight));
        ImagingHelper helper;
        Holder<IWICBitmapSource> image;
        ASSERT_EQ(S_OK, helper.openImageFrame(path(c.name).c_str(), image.put()));
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(S_OK, image->GetSize(&w, &h));
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
        EXPECT_FALSE(exists(std::string(c.name) + ".vmtmp"));
    }
}

TEST_F(OrthoLayerImageTest, RefusesNamesLayersAndSizesBeforeMakingAFile)
{
    Holder<IOrthoProjection> projection = build(OrthoFixtureShape{});
    ASSERT_TRUE(projection);
    const struct {
        std::uint32_t layer;
        const char* name;
        std::uint32_t boxWidth, boxHeight;
    } cases[] = {
        {kLayerImageDepth, "upper.PNG", 8, 6}, // extensions compare case-sensitively
        {kLayerImageDepth, "nodot", 8, 6}, // no extension
        {kLayerImageDepth, "image.tif", 8, 6}, // not an image type of this export
        {3, "layer.png", 8, 6}, // no such layer
        {kLayerImageColour, "huge.png", 600000, 600000}, // 75,000 x 56,250: beyond the JPEG limit
        {kLayerImageColour, "empty.png", 0, 6}, // nothing left of the image
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(E_INVALIDARG,
                  saveOrthoLayerImage(projection.get(), c.layer, path(c.name).c_str(), c.boxWidth, c.boxHeight));
        EXPECT_FALSE(exists(c.name));
    }
    Holder<IWICBitmapSource> none;
    EXPECT_EQ(E_INVALIDARG, createOrthoLayerSource(projection.get(), 0, none.put()));
}

TEST_F(OrthoLayerImageTest, DepthColoursSpanTheFrameDepthWithAMargin)
{
    OrthoFixtureShape shape;
    // Half of this depth is 50; a margin of 100 / 128 = 0.78125 on top gives the 50.78125 that
    // ends the reference scale on either side.
    shape.depth = 100.0;
    // Replaced before build(), which paints the layer from it. Column 0 sits exactly on the low
    // end, while the others run from -19 to 17, well inside the scale.
    depthAt = [](std::uint32_t x, std::uint32_t) { return x == 0 ? -50.78125f : float(x) * 6.0f - 25.0f; };
    Holder<IOrthoProjection> projection = build(shape);
    ASSERT_TRUE(projection);
    Holder<IWICBitmapSource> coloured;
    ASSERT_EQ(S_OK, createOrthoLayerSource(projection.get(), kLayerImageDepth, coloured.put()));
    Holder<IElevationColourSource> reference;
    ASSERT_EQ(S_OK, createDepthColourSource(-50.78125f, 50.78125f, reference.put()));
    std::vector<std::uint32_t> pixels(8 * 6);
    ASSERT_EQ(S_OK, coloured->CopyPixels(nullptr, 8 * 4, 8 * 6 * 4, reinterpret_cast<std::uint8_t*>(pixels.data())));
    // The depths don't vary with y, so one row stands for all. The reference is asked at (0, 0)
    // for each column, which matches only if the colour depends on the depth and not on the
    // position.
    for (std::uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(reference->colourValue(0, 0, depthAt(x, 5)), pixels[5 * 8 + x]) << x;
    EXPECT_EQ(0x00FFFFFFu, pixels[0]); // the low end is transparent
}

} // namespace
} // namespace vm
