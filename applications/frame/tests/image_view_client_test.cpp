/*
 * Runs the image view pane with real Qt widgets and checks who owns what, when its view is listed
 * in the registry and what it paints. A test fills an ImageViewClientSetup with just the parts it
 * needs; showObject then passes an object to the setup's item factory, which hands back a stub
 * item of known size. Painting is judged from a grab of the image widget converted to RGB32, with
 * the top byte masked off so that a pixel compares as 0xRRGGBB. What the setup points at is
 * declared before the pane, so that it outlives the pane.
 */
#include "applications/frame/image_view_client.h"

#include "applications/app/context/image_view_registry.h"
#include "applications/render/gl/testing/headless_renderer.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/context_view.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/qt/image_view_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/testing/stub_image_item.h"
#include "applications/ui/views2d/image_view_tool_host.h"
#include "applications/ui/views2d/ray_sight_tool.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

TEST(ImageViewClient, ThePaneOwnsTheViewWhoseWindowIsTheImageWidget)
{
    (void)qtTestApplication();
    ContextViewClientRegistry registry;
    registerImageViewClient(registry, {});
    EXPECT_GE(registry.slotOf(kImageViewType), 0);
    EXPECT_LT(registry.slotOf(10), 0) << "the image view takes only its own type";

    QWidget host;
    int made = 0;
    ImageViewClientSetup setup;
    // The factory counts its calls and returns no item. The count is what shows below that a null
    // object is turned away before the factory is asked.
    setup.itemFactory = [&made](IUnknown*) {
        ++made;
        return std::shared_ptr<ImageViewItem>();
    };
    // The host is the Qt parent and would delete the pane too. The test deletes it by hand so that
    // the host can be looked at afterwards.
    auto* pane = new ImageViewPane(setup, &host);
    ASSERT_NE(pane->imageWidget(), nullptr);
    EXPECT_EQ(pane->imageWidget()->parentWidget(), pane);
    EXPECT_EQ(pane->view().window(), pane->imageWidget());
    EXPECT_TRUE(SUCCEEDED(pane->createResult()));
    EXPECT_EQ(pane->view().itemState(), 1) << "the layers are wanted once the window exists";

    // Nothing to show: refused before any item is made.
    EXPECT_EQ(pane->showObject(nullptr), E_INVALIDARG);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(pane->view().contentItem(), nullptr);

    // The pane's teardown lets the view go before the widget it paints
    // into; the host outlives both.
    delete pane;
    // A deleted child leaves its parent's list, so a child found here would be a widget the
    // teardown had left behind.
    EXPECT_TRUE(host.children().isEmpty());
}

// The registered windows of the registry, in entry order.
std::vector<IUnknown*> registeredWindows(IImageViewRegistry* registry)
{
    std::vector<IUnknown*> out;
    for (std::int32_t i = 0; i < registry->getImageViewCount(); ++i) {
        ImageViewContext entry;
        // An entry that cannot be read or has no window is skipped, so the result can be shorter
        // than the registry's count. The pointers are passed on without a reference being added
        // here.
        if (SUCCEEDED(registry->getImageViewEntry(i, &entry)) && entry.window)
            out.push_back(entry.window);
    }
    return out;
}

TEST(ImageViewClient, AShownPanesViewIsRegisteredAndAHiddenOrGoneOneIsNot)
{
    (void)qtTestApplication();
    Holder<IImageViewRegistry> registry;
    ASSERT_EQ(S_OK, createImageViewRegistry(registry.put()));
    ImageViewClientSetup setup;
    setup.registry = registry.get();
    QWidget host;
    host.resize(300, 200);
    auto* pane = new ImageViewPane(setup, &host);
    // A child hidden explicitly stays hidden when its parent is shown, so host.show() below does
    // not register the view.
    pane->hide();
    host.show();
    EXPECT_TRUE(registeredWindows(registry.get()).empty());
    pane->show();
    const std::vector<IUnknown*> shown = registeredWindows(registry.get());
    ASSERT_EQ(shown.size(), 1u);
    // The id is zero or above while the view is registered and negative again once it is hidden.
    EXPECT_GE(pane->view().registrationId(), 0);
    // The registry reaches the view's window: a repaint request lands.
    IViewWindow* window = borrowInterface<IViewWindow>(shown[0]);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->invalidateView(false), S_OK);
    std::int32_t x = 0, y = 0;
    EXPECT_EQ(window->getCursorPosition(&x, &y), S_OK) << "the pointer's, without an input state";

    pane->hide();
    EXPECT_TRUE(registeredWindows(registry.get()).empty());
    EXPECT_LT(pane->view().registrationId(), 0);
    pane->show();
    // Exactly one: showing again must not leave a second entry beside the old one.
    EXPECT_EQ(registeredWindows(registry.get()).size(), 1u);
    // The pane is deleted while shown, so the empty registry below is the work of its teardown and
    // not of an earlier hide.
    delete pane;
    EXPECT_TRUE(registeredWindows(registry.get()).empty());
}

// Draws a red line across the top of every view it is asked to, and
// remembers what it was told.
class LineTool final : public ComObject<LineTool, IImageViewTool> {
public:
    HRESULT draw(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing) override
    {
        ++draws;
        // A copy is kept because the test reads the state after the paint that supplied it has
        // finished.
        last = state;
        const OverlayPoint line[] = {{10, 10}, {200, 10}};
        // The overlay colour carries red in its low byte: 0x0000FF here is read back from the
        // grabbed picture as 0xFF0000. The line runs from x 10 to 200 at y 10, so the pixel tested
        // at (100, 10) lies on it.
        if (drawing.painter)
            drawing.painter->drawPolyline(line, 2, 0x0000FFu, 3);
        return S_OK;
    }
    int draws = 0;
    ImageViewDrawState last;
};

TEST(ImageViewClient, TheToolHostsToolsDrawOverTheShownPicture)
{
    (void)qtTestApplication();
    // Declared before the pane, which is given its address: locals go in reverse order, so the
    // pane is gone before the host of the tools.
    ImageViewToolHost tools;
    ImageViewClientSetup setup;
    setup.tools = &tools;
    setup.itemFactory = [](IUnknown*) { return std::make_shared<testing::StubImageItem>(300, 200); };
    ImageViewPane pane(setup);
    pane.resize(320, 240);
    Holder<IImageViewTool> tool;
    ASSERT_EQ(S_OK, (createObject<IImageViewTool, LineTool>(tool.put())));
    ASSERT_EQ(tools.push(tool.get()), S_OK);
    // The stub factory ignores what it is given, so an otherwise unrelated object will do as long
    // as it is not null.
    Holder<IImageViewRegistry> anything;
    ASSERT_EQ(S_OK, createImageViewRegistry(anything.put()));
    ASSERT_EQ(pane.showObject(anything.get()), S_OK);
    // The pane is not shown in this test, so the widget gets its size directly. The client width
    // of 320 expected below depends on it.
    pane.imageWidget()->resize(320, 240);
    const QImage shot = pane.imageWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto* line = static_cast<LineTool*>(tool.get());
    // At least one paint is asked for, not an exact number, since Qt may paint more than once.
    ASSERT_GE(line->draws, 1);
    EXPECT_EQ(line->last.client.right, 320);
    // The item's own width, 300, and not the 320 of the widget it is drawn in.
    EXPECT_EQ(line->last.imageWidth, 300);
    EXPECT_NE(line->last.window, nullptr) << "tools know the view by its window";
    EXPECT_NE(line->last.itemKind, kInputImageItemKind) << "no input is shown";
    EXPECT_EQ(shot.pixel(100, 10) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(shot.pixel(100, 100) & 0xFFFFFFu, 0x202020u) << "the stub has no picture: the background";
}

// The pointer entering the pane's picture turns the ray of sight's display
// on through the tool on the views' host; leaving turns it off again.
TEST(ImageViewClient, ThePointerEnteringAndLeavingReachesTheRayOfSight)
{
    (void)qtTestApplication();
    Holder<IImageViewRegistry> registry;
    ASSERT_EQ(S_OK, createImageViewRegistry(registry.put()));
    ImageViewToolHost tools(registry.get());
    ImageViewClientSetup setup;
    setup.tools = &tools;
    setup.itemFactory = [](IUnknown*) { return std::make_shared<testing::StubImageItem>(300, 200); };
    ImageViewPane pane(setup);
    Holder<RaySightTool> tool;
    ASSERT_EQ(S_OK, createRaySightTool({}, registry.get(), tool.put()));
    ASSERT_EQ(S_OK, tools.push(tool.get()));
    const std::uint32_t before = registry->getViewDisplayFlags();
    // The bit has to be clear at the start, otherwise entering could not be seen to set it.
    ASSERT_EQ(0u, before & ImageViewDisplay::RayOfSight);

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(pane.imageWidget(), &enter);
    // Comparing the whole word shows that the other display flags are left as they were.
    EXPECT_EQ(before | ImageViewDisplay::RayOfSight, registry->getViewDisplayFlags());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pane.imageWidget(), &leave);
    EXPECT_EQ(before, registry->getViewDisplayFlags());

    // Without the tool the crossing changes nothing.
    ASSERT_EQ(S_OK, tools.stop(kRaySightToolId));
    // The same enter event is sent again; with the tool stopped by its id, the flags have to stay
    // at their starting value.
    QApplication::sendEvent(pane.imageWidget(), &enter);
    EXPECT_EQ(before, registry->getViewDisplayFlags());
}

// An item of 8 x 2 pixels, its quarters red, blue (top row), green and
// yellow (bottom row), that renders itself through the view's target.
std::shared_ptr<testing::StubImageItem> quarteredRenderedItem(Holder<testing::StubRenderView>& render)
{
    // The render view goes both to the item and out through the parameter, so that a test can read
    // its count of prepares after painting.
    EXPECT_EQ(S_OK, (createObject<testing::StubRenderView, testing::StubRenderView>(render.put())));
    Holder<testing::StubPicture> picture;
    EXPECT_EQ(S_OK, (createObject<testing::StubPicture, testing::StubPicture>(picture.put())));
    picture->width = 8;
    picture->height = 2;
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const bool left = x < 4;
            // Pixels are 0xAARRGGBB, stored row by row from the top. For example x 5, y 0 is entry
            // 5 and blue, while x 2, y 1 is entry 10 and green.
            picture->pixels.push_back(y == 0 ? (left ? 0xFFFF0000u : 0xFF0000FFu) : (left ? 0xFF00FF00u : 0xFFFFFF00u));
        }
    auto item = std::make_shared<testing::StubImageItem>(8, 2);
    item->render = Holder<IItemRenderView>(render.get());
    item->fallback = Holder<ILoaderImage>(picture.get());
    return item;
}

QImage shotOf(ImageViewPane& pane, IUnknown* object)
{
    pane.resize(200, 100);
    EXPECT_EQ(pane.showObject(object), S_OK);
    // The picture is fitted to the widget, so the widget must have its 200 x 100 before the grab;
    // the sample points in expectQuarteredPicture count on that size.
    pane.imageWidget()->resize(200, 100);
    return pane.imageWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The fitted picture is a band 50 pixels high across the middle of the
// 200 x 100 view: its quarters, and the background above it.
void expectQuarteredPicture(const QImage& shot)
{
    // Fitting 8 x 2 into 200 x 100 scales by the smaller of 25 and 50, which gives 200 x 50 from y
    // 25 to 75. The quarters meet at (100, 50), so the four samples lie near their middles, far
    // from blended edges, and y 95 is outside the band.
    EXPECT_EQ(shot.pixel(50, 37) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(shot.pixel(150, 37) & 0xFFFFFFu, 0x0000FFu);
    EXPECT_EQ(shot.pixel(50, 62) & 0xFFFFFFu, 0x00FF00u);
    EXPECT_EQ(shot.pixel(150, 62) & 0xFFFFFFu, 0xFFFF00u);
    EXPECT_EQ(shot.pixel(100, 95) & 0xFFFFFFu, 0x202020u);
}

// Through the target the picture comes back the right way up and in its
// colours, and the target draws a frame over it.
TEST(ImageViewClient, AnItemThatRendersItselfPaintsThroughTheViewsTarget)
{
    (void)qtTestApplication();
    // Declared first so that it is destroyed last: the pane's target is let go on this device.
    // Where no device can be started the test is skipped and does not fail.
    render_gl::testing::HeadlessRenderer device;
    std::string reason;
    if (!device.start(&reason))
        GTEST_SKIP() << reason;
    Holder<testing::StubRenderView> render;
    auto item = quarteredRenderedItem(render);
    int madeCurrent = 0;
    {
        // The inner scope ends the pane before madeCurrent is checked for the last time, so the
        // call made while letting the target go is counted as well.
        ImageViewClientSetup setup;
        setup.renderer = device.renderer();
        setup.deviceCurrent = [&] {
            ++madeCurrent;
            return SUCCEEDED(device.context()->makeCurrent());
        };
        setup.itemFactory = [item](IUnknown*) { return item; };
        ImageViewPane pane(setup);
        render_gl::IWindowRenderTarget* target = pane.view().renderTarget();
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->getFlags(), render_gl::TargetFlags::MapView);
        // Taken before the first picture, so the later comparison shows that the grab presented a
        // new frame.
        const std::uint64_t frames = target->getPresentCount();
        const QImage shot = shotOf(pane, render.get());
        expectQuarteredPicture(shot);
        EXPECT_GT(target->getPresentCount(), frames);
        EXPECT_EQ(target->getWidth(), 200u);
        EXPECT_GE(render->prepares, 1);
    }
    EXPECT_GE(madeCurrent, 3) << "made, painted and let go on the device";
}

// Without a device the same item paints its picture and the
// renderer-failure text at the top left.
TEST(ImageViewClient, WithoutATargetTheRendererFailureIsWrittenOverThePicture)
{
    (void)qtTestApplication();
    Holder<testing::StubRenderView> render;
    auto item = quarteredRenderedItem(render);
    ImageViewClientSetup setup;
    setup.itemFactory = [item](IUnknown*) { return item; };
    ImageViewPane pane(setup);
    // No renderer was put in the setup, so there is no target and the item's fallback picture is
    // what gets painted.
    EXPECT_EQ(pane.view().renderTarget(), nullptr);
    const QImage shot = shotOf(pane, render.get());
    expectQuarteredPicture(shot);
    int reddish = 0;
    // The picture's band starts at y 25, so rows 8 to 23 hold background and text only, and the
    // red quarter cannot add to the count.
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 150; ++x) {
            const QRgb p = shot.pixel(x, y);
            // Red must lead green and blue by more than 40. The full text colour passes with 160
            // against 104, the grey background fails, and a half blended edge pixel of about (96,
            // 48, 48) still counts.
            reddish += qRed(p) > qGreen(p) + 40 && qRed(p) > qBlue(p) + 40 ? 1 : 0;
        }
    EXPECT_GT(reddish, 20) << "the text is drawn in (160, 64, 64)";
    // The view is 200 wide, so x 190 falls in the strip from 150 on that the text must leave free.
    EXPECT_EQ(shot.pixel(190, 12) & 0xFFFFFFu, 0x202020u) << "the text keeps 50 pixels from the right";
}

} // namespace
} // namespace vm
