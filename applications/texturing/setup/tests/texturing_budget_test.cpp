/*
 * Checks the arithmetic that turns physical memory, page size and texturing style into cache
 * budgets, together with the fixed values each style selects and the names of the cache stores.
 * Memory is passed in as a number, so the results do not depend on the machine. Styles 1 and 2 are
 * the accepted ones; they differ in how the total is shared between the image and depth caches, in
 * the pass limit and in the depth step.
 */
#include "applications/texturing/setup/texturing_budget.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kPage = 64ull << 20;

TEST(TexturingBudget, EightGibMachineTakesTheFloor)
{
    // 0.65 x 8192 - (2 x 64 MiB + 2e9 bytes) / 2^20 is about 3289 MiB, under
    // the floor of 4096, so the wave budget is 2048 x 10^6 bytes.
    TexturingBudget b{};
    ASSERT_EQ(texturingBudgetFromMemory(8 * kGiB, kPage, 1, &b), S_OK);
    // Half of the floor, 2048, is multiplied by 10^6 and not by 2^20. Style 1 gives 0.7 of it to
    // images and 0.3 to depths.
    EXPECT_EQ(b.totalBytes, 2048000000ull);
    EXPECT_EQ(b.imageCacheBytes, 1433600000ull);
    EXPECT_EQ(b.depthCacheBytes, 614400000ull);
    EXPECT_EQ(b.reservedBytes, 2 * kPage + 2000000000ull);
    EXPECT_EQ(b.passLimit, 100u);
    // The two counts stay 0 because no model takes part in this call.
    EXPECT_EQ(b.blockCount, 0u);
    EXPECT_EQ(b.texelCount, 0u);
    // Style 2 shares the same total evenly, 1024 x 10^6 bytes each, and the record of the first
    // call is overwritten.
    ASSERT_EQ(texturingBudgetFromMemory(8 * kGiB, kPage, 2, &b), S_OK);
    EXPECT_EQ(b.imageCacheBytes, 1024000000ull);
    EXPECT_EQ(b.depthCacheBytes, 1024000000ull);
    EXPECT_EQ(b.passLimit, 1000000u);
}

TEST(TexturingBudget, LargeMachineHalvesWhatRemains)
{
    TexturingBudget b{};
    ASSERT_EQ(texturingBudgetFromMemory(64 * kGiB, kPage, 1, &b), S_OK);
    const double reserved = (2.0 * double(kPage) + 2e9) / 1048576.0;
    // 0.65 x 65536 = 42598.4, less about 2035.35 reserved, leaves 40563.05, and half of that is
    // 20281.53.
    const double d = (0.65 * 65536.0 - reserved) * 0.5;
    EXPECT_NEAR(d, 20281.53, 0.01);
    EXPECT_EQ(b.totalBytes, static_cast<std::uint64_t>(d * 1e6));
    // The casts cut off the fraction, so the products are formed from the unrounded d and not from
    // totalBytes.
    EXPECT_EQ(b.imageCacheBytes, static_cast<std::uint64_t>(0.7 * d * 1e6));
    EXPECT_EQ(b.depthCacheBytes, static_cast<std::uint64_t>(0.3 * d * 1e6));
    EXPECT_EQ(b.imageCacheBytes / 1000000, 14197u);
    EXPECT_EQ(b.depthCacheBytes / 1000000, 6084u);
}

TEST(TexturingBudget, StylesFixPassLimitDepthStepAndLayers)
{
    TexturingStyleValues v{};
    ASSERT_EQ(texturingStyleValues(1, &v), S_OK);
    EXPECT_EQ(v.passLimit, 100u);
    EXPECT_EQ(v.depthStep, 4u);
    EXPECT_EQ(v.layerIndex, 2u);
    ASSERT_EQ(texturingStyleValues(2, &v), S_OK);
    EXPECT_EQ(v.passLimit, 1000000u);
    EXPECT_EQ(v.depthStep, 2u);
    EXPECT_EQ(v.layerIndex, 0u);
    // Both functions refuse the values on either side of 1 and 2, and a negative one.
    for (int style : {0, 3, -1}) {
        EXPECT_EQ(texturingStyleValues(style, &v), E_INVALIDARG) << style;
        TexturingBudget b{};
        EXPECT_EQ(texturingBudgetFromMemory(8 * kGiB, kPage, style, &b), E_INVALIDARG) << style;
    }
    TexturingBudgetResult r;
    EXPECT_EQ(computeTexturingBudget(nullptr, 1, &r), E_INVALIDARG);
    EXPECT_EQ(computeTexturingBudget(nullptr, 3, &r), E_INVALIDARG);
}

TEST(TexturingBudget, RenderParamsAndColouringRecord)
{
    const TextureBlockParams p = texturingRenderParams();
    EXPECT_EQ(p.maxFootprintBytes, 100000000000ull);
    EXPECT_EQ(p.maxFootprintSide, 2048u);
    EXPECT_EQ(p.targetBlockBytes, 500000000ull);
    EXPECT_EQ(p.maxBlockTriangles, 10000000u);
    EXPECT_EQ(p.bytesPerPixel, 4u);
    EXPECT_EQ(p.reserved64, 1000000000ull);
    EXPECT_EQ(p.pixelMargin, 64u);
    EXPECT_EQ(p.shareMeshAccess, 0u);
    EXPECT_EQ(p.maxBlockTexelArea, 500000.0);

    // The second argument comes back as the image downscale and the third as the visibility
    // downscale.
    const ColouringParams one = texturingColouringParams(1, 3, 4);
    EXPECT_EQ(one.bandMode, 1);
    EXPECT_EQ(one.photoConsistencyStyle, 1);
    EXPECT_FLOAT_EQ(one.photoConsistencyBias, 0.25f);
    EXPECT_EQ(one.imagesDownscale, 3);
    EXPECT_EQ(one.preview, 0);
    EXPECT_EQ(one.flags, 6u);
    EXPECT_EQ(one.maxTileSide, 3800);
    EXPECT_EQ(one.visibilityDownscale, 4);
    EXPECT_EQ(one.gpuDeviceMask, -1);
    // Style 2 keeps the mask pass, whose quality bytes its passes weight by.
    EXPECT_EQ(texturingColouringParams(2, 1, 2).flags, 2u);
    // An unknown style is not refused here, unlike in texturingStyleValues; it gets no flags.
    EXPECT_EQ(texturingColouringParams(7, 1, 2).flags, 0u);
}

TEST(TexturingBudget, StoreNamesShareAnUpperCaseStem)
{
    const GUID id = makeGuid("0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3");
    EXPECT_EQ(texturingStoreStem(id), u"0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");
    EXPECT_EQ(texturingImageStoreName(id), u"0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3ImageCP");
    EXPECT_EQ(texturingDepthStoreName(id), u"0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3DepthCP");
    // Leading zeros are kept in every group, and the last eight bytes are split two and six: 0405,
    // then 060708090A0B.
    const GUID small = makeGuid("00000001-0002-0003-0405-060708090a0b");
    EXPECT_EQ(texturingStoreStem(small), u"00000001-0002-0003-0405-060708090A0B");
}

} // namespace
} // namespace vm
