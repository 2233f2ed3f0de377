#include "applications/ui/scene_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

TEST(SceneView3D, TheDefaultCameraLooksAtTheOriginFromAboveTheSouthEast)
{
    float m[16];
    defaultSceneCamera(m);
    const float s2 = 1.0f / std::sqrt(2.0f);
    const float s3 = 1.0f / std::sqrt(3.0f);
    const float s6 = 1.0f / std::sqrt(6.0f);
    // Right = up x forward, up = forward x right, forward towards the
    // origin, then the eye.
    const float wanted[16] = {-s2, -s2, 0, 0, -s6, s6, 2 * s6, 0, -s3, s3, -s3, 0, 25.0f, -25.0f, 25.0f, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], wanted[i], 1e-6f) << i;
}

TEST(SceneView3D, WithoutATargetTheViewHasNothingToDrawAndKeepsNoCamera)
{
    SceneView3D view;
    EXPECT_EQ(view.ribbonContextId(), kSceneViewRibbonContext);
    EXPECT_EQ(view.attachTarget(nullptr), E_INVALIDARG);
    EXPECT_EQ(view.target(), nullptr);
    EXPECT_EQ(view.camera(), nullptr);
    EXPECT_EQ(view.resetCamera(), E_UNEXPECTED);
    int repaints = 0;
    view.setRepaint([&] { ++repaints; });
    // A pump tick without a target asks for nothing.
    view.onAppEvent(0x5030, nullptr);
    EXPECT_EQ(repaints, 0);
    // The fallback names the missing GL.
    EXPECT_NE(sceneViewFallbackText().find(u"OpenGL 3.3"), std::u16string::npos);
}

} // namespace
} // namespace vm
