#include "applications/frame/image_view_client.h"

#include "applications/ui/context_view.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/qt/image_view_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <gtest/gtest.h>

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

TEST(ImageViewClient, WithoutAFactoryNoObjectIsShown)
{
    (void)qtTestApplication();
    ImageViewPane pane({});
    EXPECT_EQ(pane.showObject(nullptr), E_INVALIDARG);
    EXPECT_EQ(pane.view().contentItem(), nullptr);
}

} // namespace
} // namespace vm
