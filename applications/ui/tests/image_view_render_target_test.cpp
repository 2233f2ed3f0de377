// The 2-D image view's render target on a headless GL context: attaching
// and detaching it, the view camera it keeps across attachments, the
// camera an item that renders itself sets up, and the render flags that
// only the shown content may change.
#include "applications/ui/image_view_2d.h"

#include "applications/render/gl/testing/headless_renderer.h"
#include "applications/render/scene/scene_node.h"
#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/stub_image_item.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vm {
namespace {

class QuietWindow final : public SourceViewWindow {
public:
    IUnknown* windowObject() override { return nullptr; }
    void invalidate(bool) override { ++invalidations; }
    void repaintNow() override {}
    bool renderTargetOutOfDate() override { return false; }
    int invalidations = 0;
};

class NoInput final : public ClientInputDispatcher {
public:
    HRESULT onMouse(IUnknown*, std::uint32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT onWheel(IUnknown*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT onKey(IUnknown*, std::uint32_t, std::uint32_t) override { return S_OK; }
};

class ImageViewTargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!device_.start(&reason))
            GTEST_SKIP() << reason;
        ASSERT_EQ((createObject<IViewImageLoader, testing::EmptyLoader>(loader_.put())), S_OK);
        ASSERT_EQ(view_.prepareWindow(loader_.get()), S_OK);
        ASSERT_EQ(view_.onCreate(&window_, &input_), S_OK);
        view_.setClientRect({0, 0, 200, 100});
        ASSERT_EQ((createObject<testing::StubRenderView, testing::StubRenderView>(render_.put())), S_OK);
        item_ = std::make_shared<testing::StubImageItem>(400, 200);
        item_->render = Holder<IItemRenderView>(render_.get());
    }
    void TearDown() override { view_.onDestroy(); }

    Holder<render_gl::IWindowRenderTarget> makeTarget()
    {
        Holder<render_gl::IWindowRenderTarget> target;
        render_gl::WindowTargetOptions options;
        options.width = 200;
        options.height = 100;
        EXPECT_EQ(render_gl::createWindowRenderTarget(nullptr, device_.renderer(), render_gl::TargetFlags::MapView,
                                                      target.put(), &options),
                  S_OK);
        return target;
    }

    // The target the view's host hands the tools.
    IRenderTarget* hostedTarget()
    {
        Holder<IRenderTarget> hosted;
        if (FAILED(view_.interactionHost()->getRenderTarget(hosted.put())))
            return nullptr;
        return hosted.get();
    }

    render_gl::testing::HeadlessRenderer device_;
    Holder<IViewImageLoader> loader_;
    QuietWindow window_;
    NoInput input_;
    ImageView2D view_;
    Holder<testing::StubRenderView> render_;
    std::shared_ptr<testing::StubImageItem> item_;
};

TEST_F(ImageViewTargetTest, TheHostHoldsTheTargetUntilDetachingLeavesAPlaceholderAndTheCameraStays)
{
    Holder<render_gl::IWindowRenderTarget> target = makeTarget();
    ASSERT_TRUE(target);
    EXPECT_EQ(view_.attachRenderer(target.get()), S_OK);
    EXPECT_EQ(hostedTarget(), static_cast<IRenderTarget*>(target.get()));
    IViewCamera* camera = view_.viewCamera();
    ASSERT_NE(camera, nullptr);

    view_.detachRenderer();
    EXPECT_EQ(view_.renderTarget(), nullptr);
    IRenderTarget* placeholder = hostedTarget();
    EXPECT_NE(placeholder, nullptr) << "the tools still find a target that draws nothing";
    EXPECT_NE(placeholder, static_cast<IRenderTarget*>(target.get()));
    EXPECT_EQ(view_.viewCamera(), camera);

    // A second attachment keeps the camera the first one made.
    Holder<render_gl::IWindowRenderTarget> again = makeTarget();
    ASSERT_TRUE(again);
    EXPECT_EQ(view_.attachRenderer(again.get()), S_OK);
    EXPECT_EQ(view_.viewCamera(), camera);
    EXPECT_EQ(hostedTarget(), static_cast<IRenderTarget*>(again.get()));
}

TEST_F(ImageViewTargetTest, AnItemThatRendersItselfSetsUpTheCameraAndItsFlagsOnAttachment)
{
    for (int i = 0; i < 16; ++i)
        render_->matrix[i] = (i % 5 == 0) ? 2.0 : 0.0;
    render_->matrix[3] = 0.5;
    render_->zoom = 3.25;
    render_->flags = 2 | 0x10;
    view_.setContentItem(item_);
    // Without a camera there is nothing to set up yet.
    EXPECT_EQ(render_->prepares, 0);

    Holder<render_gl::IWindowRenderTarget> target = makeTarget();
    ASSERT_TRUE(target);
    ASSERT_EQ(view_.attachRenderer(target.get()), S_OK);
    EXPECT_GE(render_->prepares, 1);
    EXPECT_EQ(render_->prepared.scale, view_.viewState().scale);
    EXPECT_EQ(target->getFlags(), 2u | 0x10u);
    EXPECT_EQ(view_.interactionHost()->getViewMask(), 2 | 0x10);

    IViewCamera* camera = view_.viewCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(camera->getFocal(), 3.25f);
    float projection[16];
    ASSERT_EQ(camera->getProjectionMatrix(projection, 200, 100), S_OK);
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = static_cast<float>(render_->matrix[i]);
    float wanted[16];
    multiplyRowMatrices(projection, matrix, wanted);
    float world[16];
    ASSERT_EQ(camera->getCameraMatrix(world), S_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(world[i], wanted[i]) << i;

    // A new client size sets the projection up again for that size.
    const int before = render_->prepares;
    view_.setClientRect({0, 0, 300, 100});
    EXPECT_GT(render_->prepares, before);
    ASSERT_EQ(camera->getProjectionMatrix(projection, 300, 100), S_OK);
    multiplyRowMatrices(projection, matrix, wanted);
    ASSERT_EQ(camera->getCameraMatrix(world), S_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(world[i], wanted[i]) << i;

    // The paint goes through the target.
    const ImageViewPaint outcome = view_.paint();
    EXPECT_TRUE(outcome.throughTarget);
    EXPECT_FALSE(outcome.showRendererFailedText);
}

TEST_F(ImageViewTargetTest, OnlyTheShownContentsAnnouncementChangesTheRenderFlags)
{
    view_.setContentItem(item_);
    Holder<render_gl::IWindowRenderTarget> target = makeTarget();
    ASSERT_TRUE(target);
    ASSERT_EQ(view_.attachRenderer(target.get()), S_OK);
    ASSERT_EQ(target->getFlags(), 2u);

    Holder<testing::StubRenderView> other;
    ASSERT_EQ((createObject<testing::StubRenderView, testing::StubRenderView>(other.put())), S_OK);
    RenderViewChange foreign{2 | 8, other.get()};
    view_.onAppEvent(kAppEventRenderViewChanged, &foreign);
    EXPECT_EQ(target->getFlags(), 2u);
    view_.onAppEvent(kAppEventRenderViewChanged, nullptr);
    EXPECT_EQ(target->getFlags(), 2u);

    RenderViewChange own{2 | 8, render_.get()};
    const int invalidations = window_.invalidations;
    const int preparesBefore = render_->prepares;
    view_.onAppEvent(kAppEventRenderViewChanged, &own);
    EXPECT_EQ(target->getFlags(), 2u | 8u);
    // A content that now draws the region gets its camera at once.
    EXPECT_GT(render_->prepares, preparesBefore);
    EXPECT_EQ(render_->prepared.clientWidth, 200);
    EXPECT_EQ(render_->prepared.clientHeight, 100);
    EXPECT_EQ(view_.interactionHost()->getViewMask(), 2 | 8);
    EXPECT_GT(window_.invalidations, invalidations);

    // The reconstruction node's change sets the camera up again.
    const int prepares = render_->prepares;
    view_.onAppEvent(kAppEventRenderTargetChanged, nullptr);
    EXPECT_GT(render_->prepares, prepares);
}

} // namespace
} // namespace vm
