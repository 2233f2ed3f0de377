// The window render target on a headless context: the change-driven frame
// loop with its two trailing frames, resizing, the view block against a
// hand computation, the GDI pixel surface, the sample counts, a
// registered drawable seen through the read-back and the constant blocks
// a frame leaves bound.
#include "applications/render/gl/window_render_target.h"

#include "applications/render/gl/constant_blocks.h"
#include "applications/render/gl/renderer.h"
#include "applications/render/gl/shader_catalogue.h"
#include "applications/render/scene/grid_light_nodes.h"
#include "applications/render/scene/view_camera_node.h"
#include "platform/gl/gl_device.h"
#include "platform/gl/gl_framebuffer.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm::render_gl {
namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Width and height differ, so a mix-up of the two shows in the sizes, strides and pixel offsets
// checked below.
constexpr std::uint32_t kWidth = 32;
constexpr std::uint32_t kHeight = 24;

// Uploaded as raw memory, so the member order is the vertex layout: 12 bytes of position, then
// four colour bytes.
struct ColorVertex {
    float position[3];
    std::uint8_t colour[4];
};
// Padding would shift every vertex after the first in the buffer.
static_assert(sizeof(ColorVertex) == 16);

// A red triangle in front of the default camera, wound both ways so that
// one of the two faces the camera whatever the projection's handedness.
class TriangleDrawable final : public ComObject<TriangleDrawable, IDrawable> {
public:
    void setIndex(std::uint32_t index) override { index_ = index; }
    std::uint32_t getIndex() override { return index_; }
    // Shares a bit with both scene and map targets, so the same triangle serves the tests of
    // either mode.
    std::uint32_t getMask() override { return TargetFlags::SceneView | TargetFlags::MapView; }
    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget* target) override
    {
        // Draws in one pass alone, so the counter goes up once for each frame and can be compared
        // with the present count.
        if (pass != RenderPass::Opaque)
            return S_OK;
        ++draws;
        // Kept as plain pointers without a reference, for comparison after the frame.
        seenHost = target->getWindowHost();
        seenBlock = target->getViewBlock();
        context->bindColorOpaque();
        // The test of the bound constant blocks packs these same values again and compares the
        // bytes, so the two must change together.
        const HRESULT hr = context->setDrawConstants(kIdentity, 1.0f, 0, 0xFF000000u, 0, nullptr);
        if (FAILED(hr))
            return hr;
        gl::DeviceContext* gl = context->getContext();
        gl->setVertexBuffer(vertices, 0);
        // Six vertices: the triangle in one winding and then in the other.
        gl->draw(gl::Topology::Triangles, 0, 6);
        return S_OK;
    }
    // Made in the fixture's SetUp and destroyed in its TearDown; the drawable itself never frees
    // it.
    GLuint vertices = 0;
    int draws = 0;
    IUnknown* seenHost = nullptr;
    const RenderViewBlock* seenBlock = nullptr;

private:
    std::uint32_t index_ = 0;
};

// Gives each test a fresh scene, renderer and camera, and a triangle that has its vertex buffer
// but is not registered yet. Tests make their targets through makeTarget and register the triangle
// with showTriangle when they want something to see.
class WindowRenderTargetTest : public gl::testing::HeadlessGlTest {
protected:
    void SetUp() override
    {
        HeadlessGlTest::SetUp();
        // A skip in the base class returns only from the base SetUp. Without this check the set-up
        // would go on without a usable context.
        if (IsSkipped())
            return;
        ASSERT_EQ(createRenderScene(scene_.put()), S_OK);
        std::string log;
        ASSERT_EQ(createRenderer(scene_.get(), &gl(), renderer_.put(), &log), S_OK) << log;
        // The context is a second interface of the renderer object, so context_ holds another
        // reference to that same object.
        ASSERT_EQ(renderer_->QueryInterface(IRenderContext::IID_, reinterpret_cast<void**>(context_.put())), S_OK);
        ASSERT_EQ(createViewCamera(camera_.put()), S_OK);
        triangle_ = Holder<TriangleDrawable>(new TriangleDrawable);
        const ColorVertex corners[3] = {
            {{-1.0f, -1.0f, 5.0f}, {255, 0, 0, 255}},
            {{1.0f, -1.0f, 5.0f}, {255, 0, 0, 255}},
            {{0.0f, 1.0f, 5.0f}, {255, 0, 0, 255}},
        };
        // The second half swaps the last two corners, which reverses the winding. The ColorOpaque
        // binder culls back faces, so a single winding might leave nothing on the screen.
        const ColorVertex both[6] = {corners[0], corners[1], corners[2], corners[0], corners[2], corners[1]};
        ASSERT_EQ(
            context_->getDevice()->createBuffer(gl::BufferKind::Vertex, sizeof both, both, false, &triangle_->vertices),
            S_OK);
    }

    // Also runs after a skipped or broken-off SetUp, hence the null checks. Things go in the
    // reverse order of their use: targets first, then the drawable and its buffer, then the
    // renderer, and the scene last.
    void TearDown() override
    {
        for (Holder<IWindowRenderTarget>& target : targets_)
            (void)target->shutdown();
        targets_.clear();
        // Unregistered before its buffer is destroyed, so that the renderer no longer knows a
        // drawable whose vertices are gone.
        if (triangle_ && context_) {
            (void)context_->unregisterDrawable(triangle_.get());
            context_->getDevice()->destroyBuffer(&triangle_->vertices);
        }
        // Lets go of the extra reference to the renderer before it is shut down.
        context_ = nullptr;
        if (renderer_)
            (void)renderer_->shutdown();
        renderer_ = nullptr;
        if (scene_)
            (void)scene_->shutdown();
    }

    // A target with the camera set; shut down at the end of the test.
    IWindowRenderTarget* makeTarget(std::uint32_t flags, std::uint32_t samples = 0, std::uint32_t width = kWidth,
                                    std::uint32_t height = kHeight)
    {
        WindowTargetOptions options;
        options.width = width;
        options.height = height;
        options.samples = samples;
        Holder<IWindowRenderTarget> target;
        // A function that returns a value cannot use the ASSERT macros. A failure therefore comes
        // back as null, and the callers assert on that.
        EXPECT_EQ(createWindowRenderTarget(scene_.get(), renderer_.get(), flags, target.put(), &options), S_OK);
        if (!target)
            return nullptr;
        EXPECT_EQ(target->setCamera(camera_.get()), S_OK);
        // The list's reference keeps the target alive after the local holder is gone. The returned
        // pointer is borrowed and stays good until TearDown.
        targets_.push_back(target);
        return target.get();
    }

    // The pose is set through the camera's node interface, the projection through IViewCamera.
    ISceneNode* cameraNode() { return borrowInterface<ISceneNode>(camera_.get()); }

    // A failed assertion here leaves only this helper, not the test that called it.
    void showTriangle() { ASSERT_EQ(context_->registerDrawable(triangle_.get()), S_OK); }

    // Calls renderIfChanged until a call presents nothing; the presents made.
    static std::uint64_t drain(IWindowRenderTarget* target)
    {
        // Taken before the first call, so the result counts only the presents made in here.
        const std::uint64_t before = target->getPresentCount();
        // The limit keeps a target that never settles from hanging the test. After one change four
        // calls are enough: three present and the fourth does not.
        for (int i = 0; i < 8; ++i) {
            const std::uint64_t count = target->getPresentCount();
            EXPECT_EQ(target->renderIfChanged(), S_OK);
            if (target->getPresentCount() == count)
                break;
        }
        return target->getPresentCount() - before;
    }

    static std::vector<std::uint8_t> pixels(IWindowRenderTarget* target)
    {
        // Four bytes a pixel in the order red, green, blue, alpha, with the top row first. The
        // cast makes the whole product a size_t.
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(target->getWidth()) * target->getHeight() * 4);
        EXPECT_EQ(target->readColor(rgba.data(), rgba.size()), S_OK);
        return rgba;
    }

    // Members are destroyed in reverse order, so any targets still listed would go before the
    // scene and the renderer declared ahead of them.
    Holder<IRenderScene> scene_;
    Holder<IRenderer> renderer_;
    Holder<IRenderContext> context_;
    Holder<IViewCamera> camera_;
    Holder<TriangleDrawable> triangle_;
    std::vector<Holder<IWindowRenderTarget>> targets_;
};

// Each cause is applied to an idle target, which must then present three times in all and fall
// silent.
TEST_F(WindowRenderTargetTest, ACauseOfAFrameDrawsItAndExactlyTwoTrailingFramesThenNothing)
{
    IWindowRenderTarget* target = makeTarget(TargetFlags::SceneView);
    ASSERT_NE(target, nullptr);
    showTriangle();
    struct Cause {
        const char* name;
        std::function<void()> apply;
    };
    // Each entry has to be a real change: 40 x 30 differs from the size the target was made with.
    // render() presents one frame itself and leaves two for the loop, while after the others
    // renderIfChanged makes all three.
    const Cause causes[] = {
        {"the renderer's counter moves", [&] { (void)renderer_->markChanged(); }},
        {"invalidate", [&] { (void)target->invalidate(); }},
        {"render", [&] { (void)target->render(); }},
        {"a resize",
         [&] {
             (void)target->resize({0, 0, 40, 30});
         }},
        {"the camera changes", [&] { (void)camera_->setFocal(1.5f); }},
        {"the overlay is switched", [&] { (void)target->setOverlayOn(true); }},
    };
    (void)drain(target);
    // The drain before the loop uses up the frames owed since the target was made, so that the
    // first cause also starts from idle.
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.name);
        EXPECT_TRUE(target->isUpToDate());
        const int drawsBefore = triangle_->draws;
        const std::uint64_t before = target->getPresentCount();
        cause.apply();
        // Six calls for three expected frames: the spare ones show that the target stops by
        // itself.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(target->renderIfChanged(), S_OK);
        EXPECT_EQ(target->getPresentCount() - before, 3u);
        // Every present went with a real drawing of the scene, not with a repeat of the old
        // picture.
        EXPECT_EQ(triangle_->draws - drawsBefore, 3);
    }
    // Idle: nothing more, however often asked.
    EXPECT_EQ(drain(target), 0u);
}

TEST_F(WindowRenderTargetTest, NothingIsDrawnWithoutACameraOrWithAnEmptySize)
{
    Holder<IWindowRenderTarget> bare;
    // The scene is optional and may be null. The renderer is not, as the last part of this test
    // shows.
    ASSERT_EQ(createWindowRenderTarget(nullptr, renderer_.get(), TargetFlags::SceneView, bare.put()), S_OK);
    // Listed by hand, since makeTarget was not used, so that TearDown shuts this one down too.
    targets_.push_back(bare);
    // An empty window starts at 8 x 8.
    EXPECT_EQ(bare->getWidth(), kEmptyWindowSide);
    EXPECT_EQ(bare->getHeight(), kEmptyWindowSide);
    Holder<IUnknown> none;
    EXPECT_EQ(bare->getCamera(none.put()), E_FAIL);
    // Having nothing to draw with is no error, so only the present count shows that no frame was
    // made.
    EXPECT_EQ(bare->render(), S_OK);
    EXPECT_EQ(bare->getPresentCount(), 0u);

    IWindowRenderTarget* target = makeTarget(TargetFlags::SceneView);
    ASSERT_NE(target, nullptr);
    // Left equals right, so the width is 0; one empty side is enough although the height is 4.
    // S_FALSE is a success code, so the tests compare with it exactly.
    EXPECT_EQ(target->resize({5, 5, 5, 9}), S_FALSE);
    EXPECT_EQ(target->getWidth(), 0u);
    EXPECT_EQ(target->render(), S_OK);
    EXPECT_EQ(target->getPresentCount(), 0u);
    // Back to a size: the frames come again.
    EXPECT_EQ(target->resize({0, 0, 16, 16}), S_FALSE);
    EXPECT_EQ(drain(target), 3u);

    // The list still holds its own reference to the first target when this call is handed the same
    // holder.
    EXPECT_EQ(createWindowRenderTarget(nullptr, nullptr, 1, bare.put()), E_INVALIDARG);
    EXPECT_EQ(target->setCamera(nullptr), E_INVALIDARG);
    // A live object that is no camera is told apart from a null pointer.
    EXPECT_EQ(target->setCamera(renderer_.get()), E_NOINTERFACE);
}

TEST_F(WindowRenderTargetTest, ResizeRemakesTheSurfaceAndAnEmptySizeKeepsTheLastBlock)
{
    IWindowRenderTarget* target = makeTarget(TargetFlags::SceneView);
    ASSERT_NE(target, nullptr);
    (void)drain(target);

    // The stored size: nothing to do and no frame asked for.
    EXPECT_EQ(target->resize({10, 20, 10 + static_cast<int>(kWidth), 20 + static_cast<int>(kHeight)}), S_FALSE);
    // The rectangle runs from (10, 20) to (42, 44), which is 32 x 24 again. Only the size counts,
    // not the position.
    EXPECT_TRUE(target->isUpToDate());
    EXPECT_EQ(drain(target), 0u);

    // A real change of size also returns S_FALSE, so the result does not tell the two cases apart.
    EXPECT_EQ(target->resize({0, 0, 40, 30}), S_FALSE);
    EXPECT_EQ(target->getWidth(), 40u);
    EXPECT_EQ(target->getHeight(), 30u);
    // The vector is sized from the target's own numbers, so the real check is that readColor
    // inside pixels accepts 4800 bytes, with no frame drawn since the resize.
    EXPECT_EQ(pixels(target).size(), 40u * 30u * 4u);
    // A copy, because the target's block may change while the later comparisons need these values.
    const RenderViewBlock sized = *target->getViewBlock();
    EXPECT_EQ(sized.width, 40u);
    EXPECT_EQ(sized.height, 30u);
    float projection[16];
    ASSERT_EQ(camera_->getProjectionMatrix(projection, 40, 30), S_OK);
    // Byte for byte what the camera gives for 40 x 30, so no tolerance is needed.
    EXPECT_EQ(std::memcmp(sized.projection, projection, sizeof projection), 0);

    EXPECT_EQ(target->resize({0, 0, 0, 30}), S_FALSE);
    EXPECT_EQ(target->getWidth(), 0u);
    EXPECT_EQ(std::memcmp(target->getViewBlock(), &sized, sizeof sized), 0);
    // Even a camera change keeps it while there is no size to project to.
    (void)camera_->setFocal(2.0f);
    // With a size, the block would follow the camera at once, as the next test shows.
    EXPECT_EQ(std::memcmp(target->getViewBlock(), &sized, sizeof sized), 0);
}

// World to clip through the block, then to pixels (x right, y down).
std::array<double, 2> toPixels(const RenderViewBlock& block, const double world[4])
{
    // A row vector times the matrix, which is stored row by row: element 4 * k + c takes input k
    // to output c. A translation thus sits in elements 12 to 14.
    double clip[4] = {};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k)
            clip[c] += world[k] * block.viewProjection[4 * k + c];
    // Dividing by w gives -1 to 1 on both axes. The centre (0, 0) lands on pixel (16, 12) of a 32
    // x 24 view, and y is flipped because rows count downwards. A w of 0 is not handled.
    return {(clip[0] / clip[3] + 1.0) * 0.5 * block.width, (1.0 - clip[1] / clip[3]) * 0.5 * block.height};
}

TEST_F(WindowRenderTargetTest, TheViewBlockFollowsTheCamera)
{
    // Turned a quarter about z and moved: right (0, 1, 0), up (-1, 0, 0),
    // looking along z from (1, 2, 3).
    const float pose[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    // Perspective and parallel projection run through the same checks, each with a target of its
    // own.
    for (const std::uint32_t type : {ViewProjection::Perspective, ViewProjection::Parallel}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(camera_->setProjectionType(type), S_OK);
        ASSERT_EQ(cameraNode()->setLocalTransform(pose), S_OK);
        IWindowRenderTarget* target = makeTarget(TargetFlags::SceneView);
        ASSERT_NE(target, nullptr);
        // A reference, not a copy, so the check after the camera's move reads the updated values
        // through it.
        const RenderViewBlock& block = *target->getViewBlock();
        float camera[16];
        float projection[16];
        ASSERT_EQ(camera_->getCameraMatrix(camera), S_OK);
        ASSERT_EQ(camera_->getProjectionMatrix(projection, kWidth, kHeight), S_OK);
        EXPECT_EQ(std::memcmp(block.cameraToWorld, camera, sizeof camera), 0);
        EXPECT_EQ(std::memcmp(block.projection, projection, sizeof projection), 0);
        EXPECT_EQ(block.width, kWidth);
        EXPECT_EQ(block.height, kHeight);

        // View-projection: world points taken to the camera's frame by hand
        // (the offset from its position on its three axes), then projected.
        const double worlds[][3] = {{1, 2, 8}, {1.5, 1, 5}, {-2, 4, 20}, {3, 3, 3.5}};
        for (const auto& q : worlds) {
            // The offset from the camera's position (1, 2, 3).
            const double d[3] = {q[0] - 1, q[1] - 2, q[2] - 3};
            // The offset's dot products with right (0, 1, 0), up (-1, 0, 0) and the viewing
            // direction (0, 0, 1). World point (1.5, 1, 5) has the offset (0.5, -1, 2) and becomes
            // (-1, -0.5, 2).
            const double local[4] = {d[1], -d[0], d[2], 1.0};
            const double world[4] = {q[0], q[1], q[2], 1.0};
            for (int c = 0; c < 4; ++c) {
                double expected = 0;
                double got = 0;
                for (int k = 0; k < 4; ++k) {
                    expected += local[k] * projection[4 * k + c];
                    got += world[k] * block.viewProjection[4 * k + c];
                }
                // The block holds floats while the sums run in doubles. The allowance grows with
                // the expected value and keeps a floor of 1e-4 for values near zero.
                EXPECT_NEAR(got, expected, 1e-4 * (1 + std::fabs(expected))) << "column " << c;
            }
        }

        // The pixel frame: one unit along its first two rows is one pixel on
        // the screen, across and down the view.
        double origin[4];
        double across[4];
        double down[4];
        for (int k = 0; k < 4; ++k) {
            // The fourth row is the frame's origin, and the first two rows are steps added to it.
            // All four elements are added, w included.
            origin[k] = block.pixelFrame[12 + k];
            across[k] = origin[k] + block.pixelFrame[k];
            down[k] = origin[k] + block.pixelFrame[4 + k];
        }
        const auto o = toPixels(block, origin);
        const auto a = toPixels(block, across);
        const auto b = toPixels(block, down);
        EXPECT_NEAR(std::hypot(a[0] - o[0], a[1] - o[1]), 1.0, 1e-3);
        EXPECT_NEAR(std::hypot(b[0] - o[0], b[1] - o[1]), 1.0, 1e-3);
        // The step is one pixel long by the check above, so a horizontal part of one pixel means
        // it has next to no vertical part. The sign is left open; the line after does the same for
        // the downward step.
        EXPECT_NEAR(std::fabs(a[0] - o[0]), 1.0, 1e-3);
        EXPECT_NEAR(std::fabs(b[1] - o[1]), 1.0, 1e-3);
        // The third row is the viewing direction.
        EXPECT_EQ(std::memcmp(block.pixelFrame + 8, camera + 8, 4 * sizeof(float)), 0);

        // The camera moves: the block follows without a resize.
        const float moved[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
        ASSERT_EQ(cameraNode()->setLocalTransform(moved), S_OK);
        // Elements 12 to 14 hold the camera's position, now (4, 5, 6).
        EXPECT_EQ(block.cameraToWorld[12], 4.0f);
        EXPECT_EQ(block.cameraToWorld[14], 6.0f);
        ASSERT_EQ(cameraNode()->setLocalTransform(pose), S_OK);
    }
}

int countColour(const std::vector<std::uint8_t>& rgba, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // Counts exact matches of red, green and blue; alpha is ignored. Blended edge pixels do not
    // count.
    int n = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        n += rgba[i] == r && rgba[i + 1] == g && rgba[i + 2] == b;
    return n;
}

TEST_F(WindowRenderTargetTest, ARegisteredDrawableIsSeenThroughTheTarget)
{
    // A single sample, so a pixel is either fully the triangle's or fully the background's and
    // exact values can be expected.
    IWindowRenderTarget* target = makeTarget(TargetFlags::SceneView, 1);
    ASSERT_NE(target, nullptr);
    showTriangle();
    ASSERT_EQ(target->render(), S_OK);
    // The host a drawable sees is the scene the target was created with.
    EXPECT_EQ(triangle_->seenHost, static_cast<IUnknown*>(scene_.get()));
    // The same address, so the drawable reads the target's own block and not a copy.
    EXPECT_EQ(triangle_->seenBlock, target->getViewBlock());
    const std::vector<std::uint8_t> rgba = pixels(target);
    // Row 12, column 16: (12 * 32 + 16) * 4 = 1600.
    const std::size_t centre = ((kHeight / 2) * kWidth + kWidth / 2) * 4;
    EXPECT_EQ(rgba[centre + 0], 255);
    EXPECT_EQ(rgba[centre + 1], 0);
    EXPECT_EQ(rgba[centre + 2], 0);
    // The corners keep the background.
    EXPECT_EQ(rgba[0], 26);
    // Four bytes from the end is the red byte of the bottom-right pixel.
    EXPECT_EQ(rgba[rgba.size() - 4], 26);
    EXPECT_GT(countColour(rgba, 255, 0, 0), 20);

    // A drawable whose mask shares no bit with the target's is not drawn.
    IWindowRenderTarget* other = makeTarget(0x4, 1);
    ASSERT_NE(other, nullptr);
    // The counter still holds the first target's frame, so it is compared with this value and not
    // with 0.
    const int draws = triangle_->draws;
    ASSERT_EQ(other->render(), S_OK);
    EXPECT_EQ(triangle_->draws, draws);
    EXPECT_EQ(countColour(pixels(other), 255, 0, 0), 0);
}

// A highlight region whose block differs from the one the renderer starts
// with.
class RingRegion final : public ComObject<RingRegion, IHighlightRegion> {
public:
    // Points into the region itself, so the region has to live for as long as the record is read.
    const HighlightRecord* getRecord() override { return &record; }
    HRESULT getCentre(float centre[4]) override
    {
        const float at[4] = {1, 2, 3, 1};
        std::memcpy(centre, at, sizeof at);
        return S_OK;
    }
    HighlightRecord record{3.0f, 0xFF00FF00u, 0};
};

TEST_F(WindowRenderTargetTest, AFrameBindsItsViewBlockAndLeavesTheBlocksDrawablesWrote)
{
    IWindowRenderTarget* target = makeTarget(TargetFlags::SceneView, 1);
    ASSERT_NE(target, nullptr);
    showTriangle();
    // The buffer bound at a block's binding point and what it holds.
    auto bound = [&](ConstantBlock block) {
        const ConstantBlockInfo& info = kConstantBlocks[static_cast<std::size_t>(block)];
        // Stays 0 when no buffer is bound. The bytes are then all zero, so the callers check the
        // buffer's name before they trust the contents.
        GLint buffer = 0;
        gl().glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, info.binding, &buffer);
        std::vector<std::uint8_t> bytes(info.bytes);
        if (buffer != 0) {
            // Binding to the general target does not disturb the numbered binding points, so
            // reading one block back leaves the others as the frame left them.
            gl().glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(buffer));
            gl().glGetBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(bytes.size()), bytes.data());
        }
        return std::make_pair(buffer, bytes);
    };
    Holder<RingRegion> region(new RingRegion);
    ASSERT_EQ(context_->setHighlightRegion(region.get()), S_OK);
    ASSERT_EQ(context_->setLights(0, kIdentity), S_OK);
    // Buffer name and contents before the frame, to be compared with the state after it.
    const auto highlight = bound(ConstantBlock::Highlight);
    const auto lights = bound(ConstantBlock::Lights);
    ASSERT_NE(highlight.first, 0);
    ASSERT_NE(lights.first, 0);

    // Another view drew last: the frame writes its own view block again.
    RenderViewBlock otherView{};
    // 7 x 5 matches no target here, so a view block left over from this call would differ from the
    // expected one.
    otherView.width = 7;
    otherView.height = 5;
    ASSERT_EQ(context_->setViewConstants(&otherView), S_OK);

    ASSERT_EQ(target->render(), S_OK);
    const ViewConstants viewed = packViewConstants(*target->getViewBlock());
    const auto view = bound(ConstantBlock::View);
    // The size is settled first so that memcmp does not read past the end of the vector.
    ASSERT_EQ(view.second.size(), sizeof viewed);
    EXPECT_EQ(std::memcmp(view.second.data(), &viewed, sizeof viewed), 0);
    // Compares the buffer's name as well as its bytes, so both a rebinding and a rewrite by the
    // frame would show.
    EXPECT_EQ(bound(ConstantBlock::Highlight), highlight);
    EXPECT_EQ(bound(ConstantBlock::Lights), lights);
    // The draw block holds the triangle's constants, written in the frame.
    const DrawConstants drawn = packDrawConstants(kIdentity, target->getViewBlock()->viewProjection, 1.0f, 0,
                                                  0xFF000000u, 0, nullptr);
    const auto draw = bound(ConstantBlock::Draw);
    // The triangle's draw call passes no view-projection, yet the expected bytes contain the
    // target's. The frame's own matrix must have gone in, not the one of the 7 x 5 view set
    // before.
    ASSERT_EQ(draw.second.size(), sizeof drawn);
    EXPECT_EQ(std::memcmp(draw.second.data(), &drawn, sizeof drawn), 0);
    EXPECT_GT(countColour(pixels(target), 255, 0, 0), 20);
    (void)context_->setHighlightRegion(nullptr);
}

TEST_F(WindowRenderTargetTest, TheSamplesAreFourUnlessAskedOrInGdiMode)
{
    showTriangle();
    struct Case {
        std::uint32_t flags;
        std::uint32_t asked;
        std::uint32_t samples;
    };
    // Asking for 0 means the default of 4, and an explicit 1 is honoured. The map target gets 1
    // even though 4 were asked for.
    const Case cases[] = {{TargetFlags::SceneView, 0, 4}, {TargetFlags::SceneView, 1, 1}, {TargetFlags::MapView, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " asked " << c.asked);
        IWindowRenderTarget* target = makeTarget(c.flags, c.asked);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->getSamples(), c.samples);
        ASSERT_EQ(target->render(), S_OK);
        const std::vector<std::uint8_t> rgba = pixels(target);
        // Edge pixels between the triangle and the rest come only from
        // several samples resolved.
        int mixed = 0;
        // Red is 26 in the background and 255 in the triangle, so a resolved edge lies in between:
        // half and half gives about 140, one sample in four about 83. The limits 30 and 250 keep
        // both pure values out.
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            mixed += rgba[i] > 30 && rgba[i] < 250;
        if (c.samples == 1)
            EXPECT_EQ(mixed, 0);
        else
            EXPECT_GT(mixed, 0);
        EXPECT_GT(countColour(rgba, 255, 0, 0), 20);
    }
}

TEST_F(WindowRenderTargetTest, GdiModeHandsOutThePixelsAndTakesThemBack)
{
    IWindowRenderTarget* scene = makeTarget(TargetFlags::SceneView);
    ASSERT_NE(scene, nullptr);
    PixelSurface* surface = nullptr;
    // Only a target in GDI mode hands out its pixels; this one refuses both calls.
    EXPECT_EQ(scene->getDC(&surface), E_NOTIMPL);
    EXPECT_EQ(scene->releaseDC(), E_NOTIMPL);
    // A multisampled target cannot become a GDI one.
    EXPECT_EQ(scene->setFlags(0x10), E_FAIL);
    // The refused change leaves the old flags in place.
    EXPECT_EQ(scene->getFlags(), TargetFlags::SceneView);

    IWindowRenderTarget* map = makeTarget(TargetFlags::MapView);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->releaseDC(), S_OK); // none out
    showTriangle();
    ASSERT_EQ(map->render(), S_OK);
    ASSERT_EQ(map->getDC(&surface), S_OK);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width, kWidth);
    EXPECT_EQ(surface->height, kHeight);
    // Rows follow each other without a gap: 32 * 4 = 128 bytes.
    EXPECT_EQ(surface->stride, kWidth * 4);
    // Row 12, byte 64: 12 * 128 + 64 = 1600. The surface keeps blue first, so the triangle's red
    // is at offset 2.
    const std::size_t centre = (kHeight / 2) * surface->stride + (kWidth / 2) * 4;
    // Blue, green, red, alpha.
    EXPECT_EQ(surface->pixels[centre + 0], 0);
    EXPECT_EQ(surface->pixels[centre + 2], 255);
    EXPECT_EQ(surface->pixels[centre + 3], 255);

    // A painter fills the top-left 4 x 3 pixels with blue.
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            // The row is reached through the surface's stride, and 255 in the first byte means
            // blue.
            std::uint8_t* p = surface->pixels + y * surface->stride + x * 4;
            p[0] = 255;
            p[1] = p[2] = 0;
            p[3] = 255;
        }
    // The read-back comes after the release, which hands the painted pixels back to the target.
    ASSERT_EQ(map->releaseDC(), S_OK);
    std::vector<std::uint8_t> rgba = pixels(map);
    // 4 x 3 makes 12 pixels. Finding them as blue in a red-first read-back also shows that the two
    // byte orders are converted.
    EXPECT_EQ(countColour(rgba, 0, 0, 255), 12);
    EXPECT_EQ(rgba[2], 255); // top-left, top row first
    // Column 3 of row 2 is the last painted pixel. The next line looks at row 3, just below the
    // painted block, so a shift or a flip of the rows would show.
    EXPECT_EQ(rgba[(2 * kWidth + 3) * 4 + 2], 255);
    EXPECT_NE(rgba[(3 * kWidth) * 4 + 2], 255);

    // GDI frames do not clear the colour: the paint stays under a new frame.
    ASSERT_EQ(map->render(), S_OK);
    rgba = pixels(map);
    EXPECT_EQ(countColour(rgba, 0, 0, 255), 12);
    EXPECT_GT(countColour(rgba, 255, 0, 0), 20);
    // An extra bit is accepted on a target that is already in GDI mode.
    EXPECT_EQ(map->setFlags(TargetFlags::MapView | 0x8), S_OK);
}

TEST_F(WindowRenderTargetTest, AFramebufferTheWindowHandsOverIsDrawnInto)
{
    IWindowRenderTarget* target = makeTarget(TargetFlags::SceneView);
    ASSERT_NE(target, nullptr);
    showTriangle();
    gl::FramebufferDesc desc;
    // Smaller than the target's own 32 x 24, so the new width below can only come from the
    // framebuffer handed over.
    desc.width = 20;
    desc.height = 16;
    // The test owns this framebuffer, and it is destroyed when the test body ends, before
    // TearDown. The target is switched back to its own one ahead of that.
    std::unique_ptr<gl::Framebuffer> window;
    std::string reason;
    ASSERT_EQ(gl::Framebuffer::create(&gl(), desc, &window, &reason), S_OK) << reason;
    ASSERT_EQ(target->setWindowFramebuffer(window->drawFramebuffer(), 20, 16), S_OK);
    EXPECT_EQ(target->getWidth(), 20u);
    EXPECT_EQ(target->getViewBlock()->width, 20u);
    // No sample count of the target's own applies while it draws into a framebuffer from outside.
    EXPECT_EQ(target->getSamples(), 0u);
    // The switch counts as a change: one frame and two trailing ones, and the same again on the
    // way back.
    EXPECT_EQ(drain(target), 3u);
    std::vector<std::uint8_t> rgba(window->colorBytes());
    // Read from the window's framebuffer and not through the target, which proves where the pixels
    // went.
    ASSERT_EQ(window->readColor(rgba.data(), rgba.size()), S_OK);
    EXPECT_GT(countColour(rgba, 255, 0, 0), 10);
    EXPECT_EQ(rgba[0], 26);

    // Back to its own framebuffer at the window's size.
    ASSERT_EQ(target->setWindowFramebuffer(0, 0, 0), S_OK);
    EXPECT_EQ(target->getSamples(), 4u);
    EXPECT_EQ(drain(target), 3u);
    EXPECT_GT(countColour(pixels(target), 255, 0, 0), 10);
}

// A window's views draw on contexts of their own that share the
// renderer's objects but not its state: a target made there draws what one
// made on the renderer's context draws (here the grid, whose resources the
// scene's delivery made on the renderer's context).
TEST_F(WindowRenderTargetTest, ATargetMadeOnASecondSharedContextDrawsTheScene)
{
    Holder<ISceneGroup> root;
    ASSERT_EQ(scene_->getRoot(root.put()), S_OK);
    Holder<IGridGeometry> grid;
    ASSERT_EQ(createGridNode(grid.put()), S_OK);
    ASSERT_EQ(root->addChild(borrowInterface<ISceneNode>(grid.get())), S_OK);
    // Has to run while the renderer's context is still current, before the second one takes over.
    ASSERT_EQ(scene_->dispatchSceneChanges(), S_OK);
    // Looking down at the grid from (2, -3, 8).
    const float down[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 2, -3, 8, 1};
    ASSERT_EQ(cameraNode()->setLocalTransform(down), S_OK);

    // Counts pixels whose red is above 40, which the background's 26 does not reach.
    auto litPixels = [](const std::vector<std::uint8_t>& rgba) {
        int lit = 0;
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
            lit += rgba[i] > 40 ? 1 : 0;
        return lit;
    };
    IWindowRenderTarget* first = makeTarget(TargetFlags::SceneView, 0, 64, 48);
    ASSERT_NE(first, nullptr);
    EXPECT_GT(drain(first), 0u);
    const int wanted = litPixels(pixels(first));
    // Without a visible grid in the first picture, the comparison at the end could pass with two
    // empty ones.
    ASSERT_GT(wanted, 20);

    // Shared contexts have buffers, textures and programs in common, but framebuffers and vertex
    // array objects belong to one context alone. Those are what a target made here needs anew.
    std::unique_ptr<gl::EglContext> second;
    std::string reason;
    ASSERT_EQ(gl::EglContext::create(&second, &reason, glContext()), S_OK) << reason;
    // GL calls go to the second context from here on, including those that make the target below.
    ASSERT_EQ(second->makeCurrent(), S_OK);
    // Not made through makeTarget: its list is shut down in TearDown, when the first context is
    // current and the second is already gone.
    Holder<IWindowRenderTarget> other;
    WindowTargetOptions options;
    options.width = 64;
    options.height = 48;
    ASSERT_EQ(createWindowRenderTarget(scene_.get(), renderer_.get(), TargetFlags::SceneView, other.put(), &options),
              S_OK);
    ASSERT_EQ(other->setCamera(camera_.get()), S_OK);
    EXPECT_GT(drain(other.get()), 0u);
    // Same size, camera and sample count as the first target, so the number of lit pixels must
    // match exactly.
    EXPECT_EQ(litPixels(pixels(other.get())), wanted);
    // The target goes on the context it was made on.
    (void)other->shutdown();
    other = nullptr;
    // The renderer's context has to be current again before TearDown destroys the objects made on
    // it.
    ASSERT_EQ(glContext()->makeCurrent(), S_OK);
}

} // namespace
} // namespace vm::render_gl
