/*
 * Puts the lens overlay and a real ImageView2D to work together through the overlay's
 * input-handler interface. The overlay gets two function pointers, one to the shared switch and
 * one that reads scale and centre from a host, so the test flips the switch with a plain setter
 * and compares what the handler answers before and after. A drag has to run getPriority, begin and
 * process in that order on the same host.
 */
#include "applications/ui/image_view_2d.h"

#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/pane_window.h"
#include "applications/ui/testing/stub_image_item.h"
#include "applications/ui/views2d/lens_distortion_overlay.h"

#include <gtest/gtest.h>

#include <memory>

namespace vm {
namespace {

// The lens overlay in a real image view: it claims its drags only while the
// switch is on, reads the view's scale through the view's host and repaints
// through the host's window.
TEST(ImageViewLens, TheOverlayDragsTheGridInAnImageViewWhileTheSwitchIsOn)
{
    testing::PaneWindow window;
    ASSERT_TRUE(window.object);
    Holder<IViewImageLoader> loader;
    ASSERT_EQ((createObject<IViewImageLoader, testing::EmptyLoader>(loader.put())), S_OK);
    ImageView2D view;
    ASSERT_EQ(view.prepareWindow(loader.get()), S_OK);
    ASSERT_EQ(view.onCreate(&window, nullptr), S_OK);
    // The 400 x 300 client area puts the view's centre at (200, 150), which is read back through
    // the host below.
    view.setClientRect({0, 0, 400, 300});
    view.setContentItem(std::make_shared<testing::StubImageItem>());
    view.resetView(); // scale 401 for the 3072 x 2048 stub

    LensOverlaySources sources;
    sources.distortionShown = &lensDistortionShown;
    sources.viewInfo = &lensViewInfoOfHost;
    LensDistortionOverlay* made = nullptr;
    ASSERT_EQ(S_OK, createLensDistortionOverlay(sources, 0, &made));
    // The holder takes over the reference from the factory. The raw pointer is kept beside it to
    // read offsetX and stays valid as long as the holder lives.
    Holder<IViewInputHandler> lens = Holder<IViewInputHandler>::adopt(made);

    ViewInputEvent press{view.interactionHost(), ViewInputKind::Move, 0x05, 100, 100, 0};
    std::uint32_t priority = 0;
    ASSERT_FALSE(lensDistortionShown()) << "off at start";
    ASSERT_EQ(S_OK, lens->getPriority(&press, &priority));
    EXPECT_EQ(priority, ViewInputPriority::NotInterested);

    setLensDistortionShown(true);
    ASSERT_EQ(S_OK, lens->getPriority(&press, &priority));
    EXPECT_EQ(priority, kLensHandlerPriority) << "the image view's host reports no other interaction";
    ASSERT_EQ(S_OK, lens->begin(&press));
    ViewInputEvent moved = press;
    // A move of 40 view pixels at scale 401 gives an offset of 40 / 401, about 0.0998, and asks
    // the window for one repaint.
    moved.x += 40;
    ASSERT_EQ(S_OK, lens->process(&moved));
    EXPECT_FLOAT_EQ(made->offsetX(), 40.0f / 401.0f);
    EXPECT_EQ(window.repaints(), 1);

    LensViewInfo info;
    ASSERT_TRUE(lensViewInfoOfHost(view.interactionHost(), &info));
    EXPECT_EQ(info.scale, 401.0);
    EXPECT_EQ(info.centreX, 200.0);
    EXPECT_EQ(info.centreY, 150.0);
    EXPECT_FALSE(lensViewInfoOfHost(nullptr, &info));
    // The switch is shared by the whole process, so leaving it on would break the "off at start"
    // check of a repeated run.
    setLensDistortionShown(false);
    view.onDestroy();
}

} // namespace
} // namespace vm
