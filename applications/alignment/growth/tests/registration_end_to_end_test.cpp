#include "applications/alignment/growth/component_passes.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/alignment/growth/tests/registration_scene.h"

namespace vm::testing {
namespace {

using RegistrationRun = RegistrationScene;

TEST_F(RegistrationRun, ASceneOfSixImagesRegistersIntoOneComponent)
{
    makeScene(6, 900);
    loadAndMatch();
    ASSERT_EQ(6, engine->componentCount);
    const HRESULT hr = runRegistrationLoop(*engine);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(1, engine->componentCount);
    ASSERT_EQ(S_OK, finishRegistration(*engine));
    const SfmComponent* k = engine->cameras[0].component;
    EXPECT_EQ(kSlotComponent, k->state);
    EXPECT_EQ(6, k->cameraCountInComponent);
}

} // namespace
} // namespace vm::testing
