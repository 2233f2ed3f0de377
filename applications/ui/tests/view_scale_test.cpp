// The pixel size at a point of a 3-D view: zero at the eye, growing with
// the distance and shrinking with the view's height, and the queries'
// failures passed on.
#include "applications/ui/view_scale.h"

#include "applications/render/tools/testing/navigation_test_support.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::TestView;

TEST(ViewScaleTest, ThePixelSizeGrowsWithTheDistanceFromTheEye)
{
    TestView view;
    const double eye[3] = {3.0, 4.0, 5.0};
    const double ahead[3] = {3.0, 14.0, 5.0};
    view.setPose(testing::poseLookingAt(eye, ahead));
    IViewHost* host = &view.host;

    double atEye = -1.0;
    ASSERT_EQ(S_OK, distanceToObjectScaled(&atEye, eye, host));
    EXPECT_EQ(0.0, atEye);

    double near = 0.0;
    double far = 0.0;
    const double p10[3] = {3.0, 14.0, 5.0};
    const double p20[3] = {3.0, 24.0, 5.0};
    ASSERT_EQ(S_OK, distanceToObjectScaled(&near, p10, host));
    ASSERT_EQ(S_OK, distanceToObjectScaled(&far, p20, host));
    EXPECT_GT(near, 0.0);
    EXPECT_NEAR(2.0 * near, far, 1e-12 * far);
    // A tenth of the distance spread over the view's rows: a pixel is far
    // below a unit at 10 units in a 480-row view.
    EXPECT_LT(near, 10.0 / 480.0 * 2.0);
}

TEST(ViewScaleTest, MissingPiecesAreRefused)
{
    const double point[3] = {1.0, 2.0, 3.0};
    double out = 0.0;
    EXPECT_EQ(E_INVALIDARG, distanceToObjectScaled(&out, point, nullptr));
    testing::FakeHost bare;
    EXPECT_EQ(E_FAIL, distanceToObjectScaled(&out, point, &bare)) << "no render target";

    TestView view;
    view.target.camera.reset();
    EXPECT_EQ(E_FAIL, distanceToObjectScaled(&out, point, &view.host)) << "no camera";
    view.target.camera = view.camera;
    view.target.block.height = 0;
    EXPECT_EQ(E_INVALIDARG, distanceToObjectScaled(&out, point, &view.host)) << "an empty target";
}

TEST(ViewScaleTest, TheBindingHoldsHostTargetCameraAndProjection)
{
    TestView view;
    ViewCameraBinding binding;
    ASSERT_EQ(S_OK, bindViewCamera(binding, &view.host));
    EXPECT_EQ(static_cast<IViewHost*>(&view.host), binding.host.get());
    EXPECT_EQ(static_cast<IRenderTarget*>(&view.target), binding.target.get());
    EXPECT_TRUE(binding.camera);
    EXPECT_EQ(view.camera.get(), binding.projection.get());

    view.target.camera.reset();
    EXPECT_EQ(E_FAIL, bindViewCamera(binding, &view.host));
    EXPECT_FALSE(binding.host);
    EXPECT_FALSE(binding.projection);
    EXPECT_EQ(E_INVALIDARG, bindViewCamera(binding, nullptr));
}

} // namespace
} // namespace vm
