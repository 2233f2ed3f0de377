#include "applications/alignment/growth/component_passes.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/alignment/growth/tests/registration_scene.h"

#include <cmath>

namespace vm::testing {
namespace {

struct RegistrationRun : RegistrationScene {
    // Every distance between two camera centres, over its true length, is
    // one scale within `tolerance` (the cameras agree with the truth up to
    // a similarity).
    void expectCentresMatchTruth(double tolerance)
    {
        std::vector<std::array<double, 3>> centre(truth.size());
        for (std::uint32_t j = 0; j < engine->inputs.cameraCount; ++j) {
            const SfmCamera& c = engine->inputs.cameras[j];
            ASSERT_LT(c.inputId, truth.size());
            const AdjustedCamera& b = *c.savedBlock;
            for (int k = 0; k < 3; ++k)
                centre[c.inputId][k] = -(b.rotation(0, k) * b.translation.x + b.rotation(1, k) * b.translation.y +
                                         b.rotation(2, k) * b.translation.z);
        }
        auto distance = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
            return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                             (a[2] - b[2]) * (a[2] - b[2]));
        };
        const double scale = distance(centre.front(), centre.back()) / distance(truth.front(), truth.back());
        ASSERT_GT(scale, 0.0);
        for (std::size_t i = 0; i < truth.size(); ++i)
            for (std::size_t j = i + 1; j < truth.size(); ++j)
                EXPECT_NEAR(scale * distance(truth[i], truth[j]), distance(centre[i], centre[j]),
                            tolerance * scale * distance(truth.front(), truth.back()))
                    << i << " " << j;
    }
};

TEST_F(RegistrationRun, ASceneOfSixImagesRegistersIntoOneComponent)
{
    makeScene(6, 900);
    loadAndMatch();
    ASSERT_EQ(6, engine->componentCount);
    EXPECT_EQ(S_OK, runRegistrationLoop(*engine));
    EXPECT_EQ(1, engine->componentCount);
    EXPECT_EQ(0u, engine->mergeCount);
    ASSERT_EQ(S_OK, finishRegistration(*engine));
    const SfmComponent* k = engine->inputs.cameras[0].component;
    EXPECT_EQ(kSlotComponent, k->state);
    EXPECT_EQ(6, k->cameraCountInComponent);
    expectCentresMatchTruth(0.01);
    // The loop is done: a second call has nothing left to join.
    EXPECT_EQ(S_OK, runRegistrationLoop(*engine));
}

TEST_F(RegistrationRun, TwoHalvesJoinedBySparsePointsMergeIntoOneComponent)
{
    // Two groups of four images; between them the wall is sparse, so each
    // group starts its own component and the two are merged.
    focal = 1.6;
    makeSceneAt({0.0, 1.0, 2.0, 3.0, 8.0, 9.0, 10.0, 11.0}, 1400, 4.9, 6.1, 0.7);
    loadAndMatch();
    ASSERT_EQ(S_OK, runRegistrationLoop(*engine));
    EXPECT_EQ(1, engine->componentCount);
    EXPECT_EQ(1u, engine->mergeCount);
    ASSERT_EQ(S_OK, finishRegistration(*engine));
    EXPECT_EQ(8, engine->inputs.cameras[0].component->cameraCountInComponent);
    expectCentresMatchTruth(0.01);
}

TEST_F(RegistrationRun, ImagesWithNothingInCommonEndWithoutJoining)
{
    // Two images of different walls: nothing to join, the loop ends with 1.
    focal = 1.6;
    makeSceneAt({0.0, 60.0}, 300);
    loadAndMatch();
    EXPECT_EQ(S_FALSE, runRegistrationLoop(*engine));
    EXPECT_EQ(2, engine->componentCount);
}

} // namespace
} // namespace vm::testing
