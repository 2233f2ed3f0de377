#include "applications/app/jobs/model/model_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace vm {
namespace {

ExportSizeEstimate untextured(std::uint64_t triangles, std::uint64_t vertices, bool coloured = false)
{
    ExportSizeEstimate e;
    e.coloured = coloured;
    e.triangles = triangles;
    e.vertices = vertices;
    return e;
}

ExportSizeEstimate textured(std::uint64_t triangles, std::uint64_t vertices, std::uint64_t texCoords,
                            std::uint32_t count, std::uint32_t side)
{
    ExportSizeEstimate e = untextured(triangles, vertices);
    e.textured = true;
    e.texCoords = texCoords;
    e.textureCount = count;
    e.textureSide = side;
    return e;
}

ModelLimits openLimits(std::uint64_t sizeLimit)
{
    return ModelLimits{0xFFFFFFFFu, 0xFFFFFFFFu, ~std::uint64_t(0), sizeLimit};
}

TEST(ModelFitTest, TheEstimateCountsTheLinesOfTheMeshFileAndTheTexels)
{
    struct Case {
        ExportSizeEstimate estimate;
        float geometryFactor, textureFactor;
        std::uint64_t geometry, texture;
    };
    const Case cases[] = {
        // An empty model: the header alone.
        {untextured(0, 0), 1.0f, 1.0f, 512, 0},
        // 1500 triangles, 961 vertices (3 digits): (3*3+4)*1500 + 76*961 + 512.
        {untextured(1500, 961), 1.0f, 1.0f, 19500 + 73036 + 512, 0},
        // Coloured and untextured vertices are longer.
        {untextured(1500, 961, true), 1.0f, 1.0f, 19500 + 98983 + 512, 0},
        // Texture coordinates (4 digits) lengthen the faces; a coloured
        // textured model writes no colours. 2 x 1000 x 1000 x 3 texels.
        {[] {
             ExportSizeEstimate e = textured(10, 20, 1000, 2, 1000);
             e.coloured = true;
             return e;
         }(),
         1.0f, 1.0f, (2 + 4) * 3 * 10 + 4 * 10 + 32000 + 76 * 20 + 512, 6000000},
        // The factors scale in single precision and truncate.
        {untextured(1500, 961), 0.25f, 0.2f, 23262, 0},
        {textured(0, 0, 0, 1, 100), 0.0f, 0.2f, 0, 6000},
        // Texel products past 32 bits: 40 x 8192 x 8192 x 3.
        {textured(0, 0, 0, 40, 8192), 0.0f, 1.0f, 0, 8053063680},
    };
    for (const Case& c : cases) {
        const ExportBytes bytes = estimateExportBytes(c.estimate, c.geometryFactor, c.textureFactor);
        EXPECT_EQ(c.geometry, bytes.geometry) << c.estimate.triangles;
        EXPECT_EQ(c.texture, bytes.texture) << c.estimate.textureSide;
    }
    EXPECT_EQ(0u, decimalDigits(0));
    EXPECT_EQ(1u, decimalDigits(9));
    EXPECT_EQ(20u, decimalDigits(~std::uint64_t(0)));
}

TEST(ModelFitTest, ASmallUntexturedModelOverTheLimitStaysUnchanged)
{
    ExportSizeEstimate model = untextured(500000, 250000);
    ModelLimits limits = openLimits(1000);
    std::uint32_t flags = 0;
    fitEstimateToLimits(model, limits, flags, 0.25f, 0.2f);
    EXPECT_EQ(500000u, model.triangles);
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(500000u, limits.triangleTarget);
}

TEST(ModelFitTest, ManyTexturesAreDroppedBeforeTheSideShrinks)
{
    // 8 textures of 8192 (201326592 texels of 3 bytes each) and a light mesh.
    struct Case {
        std::uint64_t sizeLimit;
        std::uint32_t count, minSide, maxSide, flags;
    };
    const Case cases[] = {
        // Two textures fit: the dropping stops there, the side is kept.
        {2 * 201326592ull * 2 / 10 + 100000, 2, 8192, 8192, kFitReduceTextureCount},
        // One texture is too large: its side shrinks until the estimate fits.
        {30000000, 1, 4097, 8191, kFitReduceTextureCount},
        // A tight budget shrinks it below 4096 and below half the start.
        {10000000, 1, 1, 4095, kFitReduceTextureCount | kFitReduceTextureSide},
    };
    for (const Case& c : cases) {
        ExportSizeEstimate model = textured(1000, 500, 600, 8, 8192);
        ModelLimits limits = openLimits(c.sizeLimit);
        std::uint32_t flags = 0;
        fitEstimateToLimits(model, limits, flags, 0.25f, 0.2f);
        EXPECT_EQ(c.count, model.textureCount) << c.sizeLimit;
        EXPECT_GE(model.textureSide, c.minSide) << c.sizeLimit;
        EXPECT_LE(model.textureSide, c.maxSide) << c.sizeLimit;
        EXPECT_EQ(c.flags, flags) << c.sizeLimit;
        EXPECT_EQ(model.textureCount, limits.textureCount);
        EXPECT_EQ(model.textureSide, limits.textureSide);
        if (model.textureSide > kFitMinimalReducedSide) {
            const ExportBytes bytes = estimateExportBytes(model, 0.25f, 0.2f);
            EXPECT_LE(bytes.geometry + bytes.texture, c.sizeLimit);
        }
    }
}

TEST(ModelFitTest, TwoModelsInTurnLeaveTheSmallerOfBothResults)
{
    const ExportSizeEstimate models[2] = {untextured(4000000, 2000000), textured(800000, 400000, 500000, 3, 8192)};
    ModelLimits alone[2] = {openLimits(30000000), openLimits(30000000)};
    std::uint32_t aloneFlags[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        ExportSizeEstimate model = models[i];
        fitEstimateToLimits(model, alone[i], aloneFlags[i], 0.25f, 0.2f);
    }
    EXPECT_EQ(kFitReduceTriangles, aloneFlags[0]);
    EXPECT_EQ(kFitReduceTriangles | kFitReduceTextureCount, aloneFlags[1] & ~kFitReduceTextureSide);
    ModelLimits limits = openLimits(30000000);
    std::uint32_t flags = 0;
    for (ExportSizeEstimate model : models)
        fitEstimateToLimits(model, limits, flags, 0.25f, 0.2f);
    EXPECT_EQ(aloneFlags[0] | aloneFlags[1], flags);
    EXPECT_EQ(std::min(alone[0].triangleTarget, alone[1].triangleTarget), limits.triangleTarget);
    // The untextured model has no textures, so its result bounds both.
    EXPECT_EQ(0u, limits.textureCount);
    EXPECT_EQ(0u, limits.textureSide);
    EXPECT_GT(alone[1].textureSide, 0u);
}

TEST(ModelFitTest, ProductsPastSixtyFourBitsStillReduceInProportion)
{
    // 2e9 triangles under 3e10 bytes: triangles x target is 6e19.
    ExportSizeEstimate model = untextured(2000000000, 1000000000);
    ModelLimits limits = openLimits(30000000000ull);
    std::uint32_t flags = 0;
    const ExportBytes start = estimateExportBytes(model, 0.25f, 0.2f);
    ASSERT_GT(start.geometry, limits.sizeLimit);
    fitEstimateToLimits(model, limits, flags, 0.25f, 0.2f);
    const ExportBytes end = estimateExportBytes(model, 0.25f, 0.2f);
    EXPECT_LE(end.geometry, limits.sizeLimit);
    // A wrapped product would cut the model to a fraction of what the budget
    // allows; in proportion the count stays within the budget's share.
    EXPECT_GT(model.triangles, 2000000000ull * 6 / 10);
    EXPECT_EQ(kFitReduceTriangles, flags);
}

TEST(ModelFitTest, TheCopyTakesTheSmallerSideRoundedDownToAPowerOfTwo)
{
    struct Case {
        std::uint32_t limitSide, modelSide, side;
    };
    const Case cases[] = {
        {3000, 8192, 2048},
        {8192, 3000, 2048},
        {4096, 8192, 4096},
        {0, 8192, 0},
        {8192, 0, 0},
        {1, 1, 1},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0x80000000u},
    };
    for (const Case& c : cases) {
        ModelLimits limits{5, c.limitSide, 1000, 0};
        const ModelLimits copy = limitsForModelCopy(limits, textured(500, 250, 300, 2, c.modelSide));
        EXPECT_EQ(c.side, copy.textureSide) << c.limitSide << " " << c.modelSide;
        EXPECT_EQ(2u, copy.textureCount);
        EXPECT_EQ(500u, copy.triangleTarget);
    }
    // An untextured model keeps the texture limits; a lower target stays.
    const ModelLimits copy = limitsForModelCopy(ModelLimits{5, 3000, 100, 0}, untextured(500, 250));
    EXPECT_EQ(3000u, copy.textureSide);
    EXPECT_EQ(5u, copy.textureCount);
    EXPECT_EQ(100u, copy.triangleTarget);
}

} // namespace
} // namespace vm
