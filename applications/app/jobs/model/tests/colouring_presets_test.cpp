// The colouring and texture-export records: the lights through the node
// transform, the reference camera, the memory budget.
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/model/colouring_presets.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "platform/physical_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vm {
namespace {

TEST(ColouringPresets, TheMemoryBudgetKeepsTenGibibytesAndAtLeastFive)
{
    struct Case {
        std::uint64_t bytes;
        float budget;
    };
    // Whole gibibytes less 10, but never below 5: 16 gives 6 and 64 gives 54, while 12 would give
    // 2 and is raised to 5. For 15.9 the fraction is dropped first, 15 - 10 = 5; without that the
    // budget would be 5.9.
    const Case cases[] = {
        {std::uint64_t(16) << 30, 6.0f}, {(std::uint64_t(159) << 30) / 10, 5.0f}, // 15.9 GiB: 15 whole
        {std::uint64_t(12) << 30, 5.0f}, {std::uint64_t(64) << 30, 54.0f},        {0, 5.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.budget, textureExportMemoryBudget(c.bytes)) << c.bytes;
}

TEST(ColouringPresets, LightsArePointsThroughTheNodeNormalised)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float lights[4][4];
    colouringLightDirections(identity, lights);
    // Only the first three are checked for unit length; the fourth has no length to normalise and
    // is checked on its own below.
    for (int k = 0; k < 3; ++k) {
        const float length = std::sqrt(lights[k][0] * lights[k][0] + lights[k][1] * lights[k][1] +
                                       lights[k][2] * lights[k][2]);
        EXPECT_NEAR(1.0f, length, 1e-6f) << k;
        EXPECT_EQ(0.0f, lights[k][3]);
    }
    EXPECT_NEAR(0.7071068f, lights[0][1], 1e-5f);
    EXPECT_NEAR(-0.7071068f, lights[1][1], 1e-5f);
    // The fourth direction is zero and stays zero through the identity.
    EXPECT_EQ(0.0f, lights[3][0]);
    EXPECT_EQ(0.0f, lights[3][2]);

    // The fourth column moves every point: the zero direction becomes the
    // translation's direction (rows dotted with (d, 1)).
    const float moved[16] = {1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 4, 0, 0, 0, 1};
    // The zero direction becomes (3, 0, 4), whose length is 5, and so (0.6, 0, 0.8) after
    // normalising.
    colouringLightDirections(moved, lights);
    EXPECT_NEAR(0.6f, lights[3][0], 1e-6f);
    EXPECT_NEAR(0.8f, lights[3][2], 1e-6f);

    const float infinite = std::numeric_limits<float>::infinity();
    const float broken[16] = {infinite, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    colouringLightDirections(broken, lights);
    // The infinite element sits in the first row, but it spoils the length and with it the whole
    // direction, z included. The result is left as NaN, not replaced by a default light.
    EXPECT_TRUE(std::isnan(lights[0][0]) && std::isnan(lights[0][2]));
}

TEST(ColouringPresets, SettingsFillTheRecordAndABadReferenceIsRefused)
{
    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    Holder<IRenderScene> scene;
    ASSERT_EQ(S_OK, createRenderScene(scene.put()));
    // Declared after the holder and therefore destroyed before it, while the scene is still held.
    SceneShutdown sceneEnds(scene.get());
    ASSERT_EQ(S_OK, addSceneNode(scene.get(), u"", kReconstructionNode, SceneNodeKind::Group, nullptr));
    ColouringParams record = defaultColouringParams();
    ASSERT_EQ(S_OK, settings->SetInt32(u"MvsGeometryColoringImagesDownScale", 4));
    ASSERT_EQ(S_OK, settings->SetBool(u"MvsGeometryColoringDoFillIn", 0));
    ASSERT_EQ(S_OK, settings->SetUInt32(u"selectedCudaGpuDevices", 5));
    // The 3 is the model count, from which the visibility downscale of 6 follows. Switching off
    // the fill-in above leaves no flag set.
    ASSERT_EQ(S_OK, readColouringSettings(settings.get(), nullptr, 3, scene.get(), nullptr, record));
    EXPECT_EQ(4, record.imagesDownscale);
    EXPECT_EQ(0u, record.flags);
    EXPECT_EQ(5, record.gpuDeviceMask);
    EXPECT_EQ(6, record.visibilityDownscale) << "twice the model count";
    EXPECT_EQ(3800, record.maxTileSide);

    ASSERT_EQ(S_OK, settings->SetBool(u"MvsDoColorNormalization", 1));
    ASSERT_EQ(S_OK, settings->SetInt32(u"MvsColorReference", 9));
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 3));
    // The reference is looked at because normalisation has just been switched on; 9 does not fit
    // this component, and the call fails instead of picking another.
    EXPECT_EQ(E_FAIL, readColouringSettings(settings.get(), component.get(), 0, scene.get(), nullptr, record));

    // Normalisation is switched off again so that the bad reference cannot cause the next failure:
    // what remains is the scene without its reconstruction node.
    ASSERT_EQ(S_OK, settings->SetBool(u"MvsDoColorNormalization", 0));
    Holder<IRenderScene> bare;
    ASSERT_EQ(S_OK, createRenderScene(bare.put()));
    SceneShutdown bareEnds(bare.get());
    EXPECT_TRUE(FAILED(readColouringSettings(settings.get(), nullptr, 0, bare.get(), nullptr, record)));

    TextureExportSettings exported{};
    // Fixes the memory size so that the budget does not depend on the machine running the test: 20
    // - 10 = 10.
    testing::setPhysicalMemoryBytes(std::uint64_t(20) << 30);
    ASSERT_EQ(S_OK, readTextureExportSettings(settings.get(), nullptr, 0, scene.get(), nullptr, exported));
    testing::setPhysicalMemoryBytes(0);
    EXPECT_EQ(10.0f, exported.memoryBudgetGiB);
    EXPECT_EQ(3u, exported.flags);
    EXPECT_EQ(1, exported.atlasDownscale);
}

} // namespace
} // namespace vm
