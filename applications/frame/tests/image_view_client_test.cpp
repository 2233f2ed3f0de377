#include "applications/frame/image_view_client.h"

#include "applications/app/context/image_view_registry.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/context_view.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/qt/image_view_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/testing/stub_image_item.h"
#include "applications/ui/views2d/image_view_tool_host.h"

#include <gtest/gtest.h>

#include <QImage>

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
    setup.itemFactory = [&made](IUnknown*) {
        ++made;
        return std::shared_ptr<ImageViewItem>();
    };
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
    EXPECT_TRUE(host.children().isEmpty());
}

// The registered windows of the registry, in entry order.
std::vector<IUnknown*> registeredWindows(IImageViewRegistry* registry)
{
    std::vector<IUnknown*> out;
    for (std::int32_t i = 0; i < registry->getImageViewCount(); ++i) {
        ImageViewContext entry;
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
    pane->hide();
    host.show();
    EXPECT_TRUE(registeredWindows(registry.get()).empty());
    pane->show();
    const std::vector<IUnknown*> shown = registeredWindows(registry.get());
    ASSERT_EQ(shown.size(), 1u);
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
    EXPECT_EQ(registeredWindows(registry.get()).size(), 1u);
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
        last = state;
        const OverlayPoint line[] = {{10, 10}, {200, 10}};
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
    ImageViewToolHost tools;
    ImageViewClientSetup setup;
    setup.tools = &tools;
    setup.itemFactory = [](IUnknown*) { return std::make_shared<testing::StubImageItem>(300, 200); };
    ImageViewPane pane(setup);
    pane.resize(320, 240);
    Holder<IImageViewTool> tool;
    ASSERT_EQ(S_OK, (createObject<IImageViewTool, LineTool>(tool.put())));
    ASSERT_EQ(tools.push(tool.get()), S_OK);
    Holder<IImageViewRegistry> anything;
    ASSERT_EQ(S_OK, createImageViewRegistry(anything.put()));
    ASSERT_EQ(pane.showObject(anything.get()), S_OK);
    pane.imageWidget()->resize(320, 240);
    const QImage shot = pane.imageWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto* line = static_cast<LineTool*>(tool.get());
    ASSERT_GE(line->draws, 1);
    EXPECT_EQ(line->last.client.right, 320);
    EXPECT_EQ(line->last.imageWidth, 300);
    EXPECT_NE(line->last.window, nullptr) << "tools know the view by its window";
    EXPECT_NE(line->last.itemKind, kInputImageItemKind) << "no input is shown";
    EXPECT_EQ(shot.pixel(100, 10) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(shot.pixel(100, 100) & 0xFFFFFFu, 0x202020u) << "the stub has no picture: the background";
}

} // namespace
} // namespace vm
