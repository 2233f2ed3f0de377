// The 2-D image view's render target on a headless GL context: attaching
// and detaching it, the view camera it keeps across attachments, the
// camera an item that renders itself sets up, and the render flags that
// only the shown content may change.
#include "applications/ui/image_view_2d.h"

#include "applications/document/ortho/testing/test_ortho_document.h"
#include "applications/render/gl/testing/headless_renderer.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/scene_node.h"
#include "applications/ui/ortho_image_item.h"
#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/stub_image_item.h"
#include "platform/gl/gl_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// Has no window object and reports its render target as up to date. Invalidations are only
// counted, so a test compares the count before and after an event.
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

// Prepares a view of 200 x 100 and an item of 400 x 200 but does not show the item: each test
// decides whether content or render target comes first, since that order is part of what is
// tested.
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
        // The item and the fixture share one stub, so what the view asks of the item's render view
        // can be read from render_.
        item_->render = Holder<IItemRenderView>(render_.get());
    }
    void TearDown() override { view_.onDestroy(); }

    Holder<render_gl::IWindowRenderTarget> makeTarget()
    {
        Holder<render_gl::IWindowRenderTarget> target;
        render_gl::WindowTargetOptions options;
        // The target has the size of the client area, so one view pixel is one target pixel. The
        // test that reads colours back depends on this.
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
        // The local holder drops its reference on return, so the result is a bare pointer. The
        // tests use it only to compare identities or to check for null.
        Holder<IRenderTarget> hosted;
        if (FAILED(view_.interactionHost()->getRenderTarget(hosted.put())))
            return nullptr;
        return hosted.get();
    }

    // The device is declared first and so destroyed last, after the view and the other members
    // that work with its context.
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
    // The cast brings both pointers to the same interface, so that comparing them compares the
    // objects.
    EXPECT_EQ(hostedTarget(), static_cast<IRenderTarget*>(target.get()));
    IViewCamera* camera = view_.viewCamera();
    ASSERT_NE(camera, nullptr);

    view_.detachRenderer();
    // After detaching, the two ways of asking differ: the view itself reports no target, while its
    // host still hands one out.
    EXPECT_EQ(view_.renderTarget(), nullptr);
    IRenderTarget* placeholder = hostedTarget();
    EXPECT_NE(placeholder, nullptr) << "the tools still find a target that draws nothing";
    EXPECT_NE(placeholder, static_cast<IRenderTarget*>(target.get()));
    // The pointer itself is compared, so a newly made camera with equal values would not do.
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
    // Every fifth element lies on the diagonal, which gives twice the identity. That alone would
    // commute with any projection, so the 0.5 at index 3 is what makes the order of multiplication
    // show in the result.
    for (int i = 0; i < 16; ++i)
        render_->matrix[i] = (i % 5 == 0) ? 2.0 : 0.0;
    render_->matrix[3] = 0.5;
    // The zoom has to come back as the camera's focal value, and the flags, 2 | 0x10 = 0x12, as
    // both the target's flags and the host's view mask.
    render_->zoom = 3.25;
    render_->flags = 2 | 0x10;
    view_.setContentItem(item_);
    // Without a camera there is nothing to set up yet.
    EXPECT_EQ(render_->prepares, 0);

    Holder<render_gl::IWindowRenderTarget> target = makeTarget();
    ASSERT_TRUE(target);
    ASSERT_EQ(view_.attachRenderer(target.get()), S_OK);
    EXPECT_GE(render_->prepares, 1);
    // The item is prepared with the view's own current scale, not with a default one.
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
    // The camera matrix is expected to be the camera's projection for this client size times the
    // item's matrix, in that order. The item's doubles are narrowed to float first, as both camera
    // matrices are read as floats.
    multiplyRowMatrices(projection, matrix, wanted);
    float world[16];
    ASSERT_EQ(camera->getCameraMatrix(world), S_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(world[i], wanted[i]) << i;

    // A new client size sets the projection up again for that size.
    const int before = render_->prepares;
    view_.setClientRect({0, 0, 300, 100});
    EXPECT_GT(render_->prepares, before);
    // The client area went from 2:1 to 3:1, so the projection is read again for the new size. The
    // product with the old one would no longer be the right reference.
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
    // This is the starting value. The foreign announcements below ask for an extra 8, so a target
    // still at 2 shows that they had no effect.
    ASSERT_EQ(target->getFlags(), 2u);

    Holder<testing::StubRenderView> other;
    ASSERT_EQ((createObject<testing::StubRenderView, testing::StubRenderView>(other.put())), S_OK);
    // The same flags as the accepted announcement further down, but sent by another render view.
    // Only the sender can be the reason for ignoring it.
    RenderViewChange foreign{2 | 8, other.get()};
    view_.onAppEvent(kAppEventRenderViewChanged, &foreign);
    EXPECT_EQ(target->getFlags(), 2u);
    // An announcement without data is ignored too and must not be read through.
    view_.onAppEvent(kAppEventRenderViewChanged, nullptr);
    EXPECT_EQ(target->getFlags(), 2u);

    RenderViewChange own{2 | 8, render_.get()};
    // Attaching has already prepared the item, so the counters are saved right before the event
    // and compared with it.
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
    // This event comes without data, and no flags change with it, yet the camera must be prepared
    // again.
    view_.onAppEvent(kAppEventRenderTargetChanged, nullptr);
    EXPECT_GT(render_->prepares, prepares);
}

// The squares' vertices are already in world coordinates, so they are drawn without a further
// transform.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Goes into the vertex buffer as raw bytes: 12 for the position and 4 for the colour, 16 in all
// without padding. Changing the order or types of the fields changes what the GPU reads.
struct ColourVertex {
    float position[3];
    std::uint8_t colour[4];
};

// A square of one colour in world coordinates, wound both ways, drawn in
// the views whose flags share a bit with its mask.
class SquareDrawable final : public ComObject<SquareDrawable, IDrawable> {
public:
    void setIndex(std::uint32_t index) override { index_ = index; }
    std::uint32_t getIndex() override { return index_; }
    std::uint32_t getMask() override { return mask; }
    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget*) override
    {
        // The square takes part in one pass only. The others report success, because an error
        // would look like a failed draw.
        if (pass != RenderPass::Opaque)
            return S_OK;
        context->bindColorOpaque();
        VM_RETURN_IF_FAILED(context->setDrawConstants(kIdentity, 1.0f, 0, 0xFF000000u, 0, nullptr));
        gl::DeviceContext* gl = context->getContext();
        gl->setVertexBuffer(vertices, 0);
        // Twelve vertices make four triangles, the square's two in each winding.
        gl->draw(gl::Topology::Triangles, 0, 12);
        return S_OK;
    }
    // The target's flags are matched against this mask. The test sets it and also creates and
    // destroys the buffer below; the drawable frees nothing itself.
    std::uint32_t mask = 0;
    GLuint vertices = 0;

private:
    std::uint32_t index_ = 0;
};

// The region box of the test document (half axes 2, 3, 4 about (10, 20,
// 30), image x along +x, image y down along +y) over a 4 x 4 projection:
// the scene point of image pixel (px, py) at depth t.
void pixelToWorld(double px, double py, double t, float out[3])
{
    // Image pixels 0 to 4 run across the full box, with 2 at its centre. Pixel (1, 1) at depth 0
    // gives x = 10 + 2 * (0.5 - 1) = 9, y = 20 + 3 * (0.5 - 1) = 18.5 and z = 30.
    out[0] = float(10 + 2 * (px / 2 - 1));
    out[1] = float(20 + 3 * (py / 2 - 1));
    out[2] = float(30 + 4 * t);
}

TEST_F(ImageViewTargetTest, TheRegionAndThePivotDrawOverTheProjectionWhereItsPixelsAre)
{
    // The content announces its flags to this view, as the broadcast does.
    OrthoContentServices services;
    // The call goes straight to the view, so the target's flags have changed by the time a view
    // command returns.
    services.broadcast = [this](std::uint32_t code, void* data) { view_.onAppEvent(code, data); };
    services.componentFrame = [](const GUID&, RegionComponentFrame* frame) {
        *frame = plainComponentFrame(SimilarityTransform::identity());
        return S_OK;
    };
    OrthoViewContent* made = nullptr;
    ASSERT_EQ(createOrthoViewContent(&made, std::move(services)), S_OK);
    Holder<OrthoViewContent> content = Holder<OrthoViewContent>::adopt(made);
    Holder<IOrthoDocument> document;
    const GUID id{0x1234u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    ASSERT_EQ((createObject<IOrthoDocument, testing::TestOrthoDocument>(document.put(), id, 0u)), S_OK);
    ASSERT_EQ(content->setSource(document.get()), S_OK);
    OrthoItemServices itemServices;
    IViewImageLoader* loader = loader_.get();
    // The lambda keeps a plain pointer; the fixture's loader_ holds the object for as long as the
    // item can ask for it.
    itemServices.imageCache = [loader] { return loader; };
    view_.setContentItem(std::make_shared<OrthoImageItem>(content.get(), std::move(itemServices)));
    Holder<render_gl::IWindowRenderTarget> target = makeTarget();
    ASSERT_TRUE(target);
    ASSERT_EQ(view_.attachRenderer(target.get()), S_OK);
    (void)view_.paint();
    EXPECT_FALSE(view_.rendersThroughRenderer()) << "a plain ortho view paints its picture alone";

    // A red square over image pixels [0.5, 1.5] x [0.5, 1.5] for the region
    // views, a green one over [2.5, 3.5] x [0.5, 1.5] for the pivot views.
    Holder<IRenderContext> context;
    ASSERT_EQ(device_.renderer()->QueryInterface(IRenderContext::IID_, reinterpret_cast<void**>(context.put())), S_OK);
    const auto square = [&](double x0, double y0, std::uint8_t r, std::uint8_t g, std::uint32_t mask) {
        Holder<SquareDrawable> drawable(new SquareDrawable);
        drawable->mask = mask;
        ColourVertex c[4];
        const double corners[4][2] = {{x0, y0}, {x0 + 1, y0}, {x0 + 1, y0 + 1}, {x0, y0 + 1}};
        for (int i = 0; i < 4; ++i) {
            // Depth 0 puts the square in the plane through the centre of the box.
            pixelToWorld(corners[i][0], corners[i][1], 0.0, c[i].position);
            c[i].colour[0] = r, c[i].colour[1] = g, c[i].colour[2] = 0, c[i].colour[3] = 255;
        }
        // The second half repeats the two triangles with the last two corners swapped, so one pair
        // faces the camera whichever side is culled.
        const ColourVertex both[12] = {c[0], c[1], c[2], c[0], c[2], c[3], c[0], c[2], c[1], c[0], c[3], c[2]};
        EXPECT_EQ(
            context->getDevice()->createBuffer(gl::BufferKind::Vertex, sizeof both, both, false, &drawable->vertices),
            S_OK);
        EXPECT_EQ(context->registerDrawable(drawable.get()), S_OK);
        return drawable;
    };
    // Both squares are registered from the start, and their masks alone decide when they appear: 8
    // for the region, 0x10 for the pivot.
    Holder<SquareDrawable> region = square(0.5, 0.5, 255, 0, 8);
    Holder<SquareDrawable> pivot = square(2.5, 0.5, 0, 255, 0x10);

    // Where the view shows image pixel (px, py): the image's larger side
    // spans `scale` view pixels about the image centre.
    const ViewState2D& state = view_.viewState();
    const auto viewPixel = [&](double px, double py) {
        // The 4 x 4 image is centred on the view offset and one image pixel spans scale / 4 view
        // pixels. Pixel (2, 2) lands on the offset itself, and (3, 1) a quarter of the scale to
        // the right of it and as far above.
        return std::pair<int, int>{int(std::floor(state.offsetX + (px - 2) * state.scale / 4)),
                                   int(std::floor(state.offsetY + (py - 2) * state.scale / 4))};
    };
    const auto colourAt = [&](const std::vector<std::uint8_t>& rgba, std::pair<int, int> at) {
        // Rows are 200 pixels of four bytes each, so view pixel (10, 2) starts at byte (2 * 200 +
        // 10) * 4 = 1640. Alpha is left out of the comparison.
        const std::size_t i = (std::size_t(at.second) * 200 + std::size_t(at.first)) * 4;
        return std::array<int, 3>{rgba[i], rgba[i + 1], rgba[i + 2]};
    };
    const auto frame = [&] {
        // Each call draws anew before reading, so the colours reflect the flags set by the latest
        // command.
        EXPECT_EQ(target->render(), S_OK);
        std::vector<std::uint8_t> rgba(200 * 100 * 4);
        EXPECT_EQ(target->readColor(rgba.data(), rgba.size()), S_OK);
        return rgba;
    };
    // Above 40, an image pixel covers more than 10 view pixels. The sample at (0.7, 1.3) is then
    // at least 2 view pixels inside the square's edges, and rounding down cannot push it out.
    ASSERT_GT(state.scale, 40.0);

    bool rebuild = false, redraw = false;
    ASSERT_TRUE(content->onViewCommand(kOrthoCommandShowRegion, &rebuild, &redraw));
    ASSERT_TRUE(view_.rendersThroughRenderer());
    EXPECT_EQ(target->getFlags(), 2u | 8u);
    std::vector<std::uint8_t> rgba = frame();
    // The two red samples lie inside [0.5, 1.5] in both directions, while (1, 2) lies below it. A
    // picture flipped top to bottom would put the square around (1, 3) and fail the first sample.
    EXPECT_EQ(colourAt(rgba, viewPixel(1.0, 1.0)), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(colourAt(rgba, viewPixel(0.7, 1.3)), (std::array<int, 3>{255, 0, 0}));
    EXPECT_NE(colourAt(rgba, viewPixel(1.0, 2.0)), (std::array<int, 3>{255, 0, 0}));
    EXPECT_NE(colourAt(rgba, viewPixel(3.0, 1.0)), (std::array<int, 3>{0, 255, 0})) << "no pivot asked for";

    ASSERT_TRUE(content->onViewCommand(kOrthoCommandShowPivot, &rebuild, &redraw));
    // The pivot's bit is added to the region's, so both squares have to be visible in the next
    // frame.
    EXPECT_EQ(target->getFlags(), 2u | 8u | 0x10u);
    rgba = frame();
    EXPECT_EQ(colourAt(rgba, viewPixel(3.0, 1.0)), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(colourAt(rgba, viewPixel(1.0, 1.0)), (std::array<int, 3>{255, 0, 0}));

    // Each square leaves the context before its buffer is destroyed, so no later frame can draw
    // from a freed buffer.
    for (SquareDrawable* drawable : {region.get(), pivot.get()}) {
        (void)context->unregisterDrawable(drawable);
        context->getDevice()->destroyBuffer(&drawable->vertices);
    }
}

} // namespace
} // namespace vm
