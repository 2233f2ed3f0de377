/*
 * Checks the packing functions that turn renderer values into constant blocks by calling them on
 * the CPU, with no GL context. Each test passes in small hand-made inputs and compares the fields
 * of the returned block with numbers worked out in the test. Matrices go in row by row with
 * translation in elements 12 to 14, and the draw block holds its world and projection matrices
 * transposed. Where an input is optional or empty, the tests expect zeros in its place.
 */
#include "applications/render/gl/constant_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm::render_gl {
namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Uses a non-fatal check, so one run reports each wrong element, which helps tell a transposed
// matrix from a wrong product.
void expectMatrix(const float* actual, const float* expected)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(actual[i], expected[i]) << "element " << i;
}

TEST(ConstantBlocks, ViewConstantsScaleByTargetAndProjection)
{
    // The scales are two over the target size: 2 / 100 = 0.02 and 2 / 50 = 0.04. Only element 5 of
    // the projection is set, so the scale factor cannot come from another element.
    RenderViewBlock view{};
    view.width = 100;
    view.height = 50;
    view.projection[5] = 2.0f;
    const ViewConstants block = packViewConstants(view);
    EXPECT_FLOAT_EQ(block.cameraScaleX, 0.02f);
    EXPECT_FLOAT_EQ(block.cameraScaleY, 0.04f);
    EXPECT_FLOAT_EQ(block.cameraScaleFactor, 1.0f);
    EXPECT_EQ(block.padding, 0u);
}

TEST(ConstantBlocks, DrawColoursConvertPerChannelAndBrightenOnlyColour)
{
    // Expected colours are in red, green, blue, alpha order, while the input words carry alpha in
    // the top byte.
    struct Case {
        std::uint32_t tint;
        std::uint32_t backface;
        std::uint32_t layerFlags;
        float expectedTint[4];
        float expectedBackface[4];
    };
    // In the first row red is 0x80, so 128 / 255 + 0.1 = 0.60196, and blue would reach 1.1 without
    // the clamp. The black backface word becomes 0.1 per colour channel, which shows the highlight
    // applies to both colours.
    const Case cases[] = {
        // Blue clamps at 1 and alpha is not brightened.
        {0xFF8000FFu, 0x00000000u, LayerFlags::Highlighted, {0.60196f, 0.1f, 1.0f, 1.0f}, {0.1f, 0.1f, 0.1f, 0.0f}},
        {0xFF8000FFu, 0x80FF0000u, 0, {128 / 255.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 128 / 255.0f}},
        // Red, then green, then blue: the word is 0xAARRGGBB.
        {0x40102030u,
         0xFFFFFFFFu,
         LayerFlags::Highlighted | LayerFlags::Hidden,
         {16 / 255.0f + 0.1f, 32 / 255.0f + 0.1f, 48 / 255.0f + 0.1f, 64 / 255.0f},
         {1.0f, 1.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        const DrawConstants block = packDrawConstants(kIdentity, kIdentity, 0.5f, c.layerFlags, c.tint, c.backface,
                                                      nullptr);
        for (int i = 0; i < 4; ++i) {
            // The tolerance is needed because 0.60196 is a rounded literal, further from the float
            // result than EXPECT_FLOAT_EQ allows.
            EXPECT_NEAR(block.colorTint[i], c.expectedTint[i], 1e-5f) << std::hex << c.tint << " channel " << i;
            EXPECT_NEAR(block.colorBackface[i], c.expectedBackface[i], 1e-5f) << std::hex << c.backface;
        }
        // The id pass reads the words themselves.
        EXPECT_EQ(block.objectId, c.tint);
        EXPECT_EQ(block.objectType, c.backface);
        EXPECT_FLOAT_EQ(block.transparencyMultiplier, 0.5f);
    }
}

TEST(ConstantBlocks, DrawMatricesAreTransposedProductsWorldOnTheLeft)
{
    // Neither matrix is symmetric, and the two products differ.
    const float world[16] = {1, 2, 0, 0, 0, 1, 3, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    // Row 0 of world x viewProjection is 1 x (2, 0, 0, 0) + 2 x (1, 3, 0, 0) = (4, 6, 0, 0). The
    // opposite order would start with (2, 4, 0, 0), so swapped operands fail at once.
    const float viewProjection[16] = {2, 0, 0, 0, 1, 3, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
    const float clipBox[16] = {1.5f, 0, 0, 0, 0.25f, 2, 0, 0, 0, 0, 3, 0, 7, 8, 9, 1};
    const DrawConstants block = packDrawConstants(world, viewProjection, 1.0f, 0, 0xFF000000u, 0, clipBox);

    // world x viewProjection, by hand, then transposed.
    const float product[16] = {4, 6, 0, 0, 1, 3, 3, 3, 0, 0, 1, 1, 13, 15, 5, 6};
    float transposed[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            transposed[c * 4 + r] = product[r * 4 + c];
    expectMatrix(block.worldProjectionMatrix, transposed);
    // The world matrix is transposed too, which moves its translation 4, 5, 6 from elements 12 to
    // 14 to elements 3, 7 and 11.
    float worldTransposed[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            worldTransposed[c * 4 + r] = world[r * 4 + c];
    expectMatrix(block.worldMatrix, worldTransposed);
    // The clip box is stored as given; without one it is zeros.
    expectMatrix(block.clipBoxMatrix, clipBox);
    const DrawConstants unclipped = packDrawConstants(world, viewProjection, 1.0f, 0, 0xFF000000u, 0, nullptr);
    const float zeros[16] = {};
    expectMatrix(unclipped.clipBoxMatrix, zeros);
}

TEST(ConstantBlocks, BlendFormCarriesTheBlendInTheTintOnly)
{
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1};
    // The two scalars differ so that swapping them is caught: 0.75 must reach the transparency
    // multiplier and 0.25 all four tint channels, alpha included.
    const DrawConstants block = packBlendConstants(world, kIdentity, 0.75f, 0.25f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(block.colorTint[i], 0.25f);
        EXPECT_FLOAT_EQ(block.colorBackface[i], 0.0f);
    }
    EXPECT_FLOAT_EQ(block.transparencyMultiplier, 0.75f);
    // Translation ends up in the last column once transposed.
    EXPECT_FLOAT_EQ(block.worldProjectionMatrix[3], 2.0f);
    EXPECT_FLOAT_EQ(block.worldProjectionMatrix[7], 3.0f);
    EXPECT_FLOAT_EQ(block.worldProjectionMatrix[11], 4.0f);
}

TEST(ConstantBlocks, LightDirectionsTakeTheMatrixAsRowVectorsAndStopAtFour)
{
    // Rows of a non-symmetric matrix: a row vector picks rows, a column
    // vector would pick columns.
    const float matrix[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};
    std::vector<std::vector<float>> lights;
    // Each record is eight floats, direction then colour. The fourth direction component and the
    // red channel vary with the index, so lights stored in the wrong order are noticed. The fifth
    // light is one more than the block holds.
    for (int i = 0; i < 5; ++i)
        lights.push_back({1.0f, 0.0f, 0.0f, float(i), 0.1f * float(i), 0.2f, 0.3f, 1.0f});
    std::vector<const float*> records;
    for (const auto& light : lights)
        records.push_back(light.data());

    const LightConstants block = packLightConstants(records, matrix);
    ASSERT_EQ(block.dirLightCount, 4u);
    for (int i = 0; i < 4; ++i) {
        // (1, 0, 0, w) x M = row 0 + w x row 3.
        const float expected[4] = {0.0f, 1.0f, 5.0f * float(i), float(i)};
        for (int k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(block.dirLights[i].direction[k], expected[k]) << "light " << i << " component " << k;
            EXPECT_FLOAT_EQ(block.dirLights[i].colour[k], lights[i][4 + k]);
        }
    }

    const LightConstants none = packLightConstants({}, matrix);
    const LightConstants zero{};
    // Comparing raw bytes also covers the unused light slots and the padding, not just the count.
    EXPECT_EQ(std::memcmp(&none, &zero, sizeof(zero)), 0);
}

TEST(ConstantBlocks, HighlightFromRecordOrZeros)
{
    const HighlightRecord record{2.5f, 0x80FF4000u, 1};
    // The fourth component is 9 on purpose: the packed centre must have 1 there, whatever the
    // caller passes.
    const float centre[4] = {1.0f, 2.0f, 3.0f, 9.0f};
    const HighlightConstants block = packHighlightConstants(&record, centre);
    const float colour[4] = {1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f};
    const float centrum[4] = {1.0f, 2.0f, 3.0f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(block.highlightColor[i], colour[i]);
        EXPECT_FLOAT_EQ(block.highlightCentrum[i], centrum[i]);
    }
    EXPECT_FLOAT_EQ(block.highlightRadius, 2.5f);
    EXPECT_EQ(block.highlightFunction, 1u);

    // Without a record the centre is ignored as well, so the whole block is zero.
    const HighlightConstants empty = packHighlightConstants(nullptr, centre);
    const HighlightConstants zero{};
    EXPECT_EQ(std::memcmp(&empty, &zero, sizeof(zero)), 0);
}

} // namespace
} // namespace vm::render_gl
