// The grid, point-set, highlight-region and light resources on a real GL
// context: a renderer over a real scene whose backend is the GL one with a
// recorder in front, so that the binders and constant blocks a draw used
// can be read back, and pictures drawn into a small framebuffer.
#include "applications/render/gl/scene_resources.h"

#include "applications/core/math/matrix.h"
#include "applications/render/gl/constant_blocks.h"
#include "applications/render/gl/gl_render_backend.h"
#include "applications/render/gl/renderer.h"
#include "applications/render/gl/tests/fake_render_target.h"
#include "applications/render/scene/grid_light_nodes.h"
#include "applications/render/scene/highlight_nodes.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/view_camera_node.h"
#include "platform/gl/gl_framebuffer.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vm::render_gl {
namespace {

// Points are row vectors, so a translation sits in elements 12 to 14. This is the world matrix
// expected of a grid that stays in its own XY plane.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// What the resources asked of the backend, in order.
struct Recording {
    // Grows with each bindPipeline call until a test clears it, so a test clears it just before
    // the draws it wants to judge.
    std::vector<Binder> binds;
    // Entry i belongs to binds[i] only if both vectors were last cleared together. Several tests
    // clear binds alone and then must not read this one by index.
    std::vector<std::uint32_t> bindModeFlags;
    // Holds the last write of the block. A later draw overwrites it, so compare it right after the
    // draw in question.
    DrawConstants draw{};
    LightConstants lights{};
    int lightWrites = 0;
};

// Notes what it is asked and then forwards to the wrapped backend, so real GL drawing goes on
// unchanged and both the recorded calls and the resulting GL state can be examined.
class RecordingGlBackend final : public RenderBackend {
public:
    // Takes ownership of the inner backend but only borrows the recording, which must outlive
    // every call made through this object.
    RecordingGlBackend(std::unique_ptr<RenderBackend> inner, Recording* recording)
        : inner_(std::move(inner)), recording_(recording)
    {
    }
    HRESULT writeConstants(ConstantBlock block, const void* data, std::size_t bytes) override
    {
        // The size check keeps memcpy within the record. A write of another size is still
        // forwarded, but leaves the earlier copy in place.
        if (block == ConstantBlock::Draw && bytes == sizeof(DrawConstants))
            std::memcpy(&recording_->draw, data, bytes);
        if (block == ConstantBlock::Lights && bytes == sizeof(LightConstants)) {
            std::memcpy(&recording_->lights, data, bytes);
            ++recording_->lightWrites;
        }
        return inner_->writeConstants(block, data, bytes);
    }
    void bindPipeline(Binder binder, int cull, std::uint32_t modeFlags) override
    {
        recording_->binds.push_back(binder);
        recording_->bindModeFlags.push_back(modeFlags);
        inner_->bindPipeline(binder, cull, modeFlags);
    }
    void unbindTexture(std::uint32_t unit) override { inner_->unbindTexture(unit); }
    gl::Device* device() override { return inner_->device(); }
    gl::DeviceContext* context() override { return inner_->context(); }
    void shutdown() override { inner_->shutdown(); }

private:
    std::unique_ptr<RenderBackend> inner_;
    // Not owned; it points at the fixture's member.
    Recording* recording_;
};

using testing::FakeRenderTarget;

// Builds the scene, renderer and target for each test. Tests either make a resource by hand and
// call draw on it, or add nodes to the root and go through deliver() and frame(), where the
// renderer makes the resources itself.
class SceneResourcesTest : public gl::testing::HeadlessGlTest {
protected:
    void SetUp() override
    {
        HeadlessGlTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so without this check the
        // code below would go on to create a backend.
        if (IsSkipped())
            return;
        std::unique_ptr<RenderBackend> backend;
        std::string log;
        ASSERT_EQ(createGlRenderBackend(&gl(), BackendOptions{}, &backend, &log), S_OK) << log;
        ASSERT_EQ(createRenderScene(scene.put()), S_OK);
        ASSERT_EQ(scene->getRoot(root.put()), S_OK);
        // The real backend moves into the recorder and the recorder into the renderer. From here
        // on the tests reach it through the context and the recording.
        ASSERT_EQ(createRendererWithBackend(scene.get(),
                                            std::make_unique<RecordingGlBackend>(std::move(backend), &recording),
                                            nullptr, renderer.put()),
                  S_OK);
        ASSERT_EQ(renderer.queryTo(context), S_OK);
        target = FakeRenderTarget::make(64, 64);
        // Tests that call draw directly never pass through frame(), so the view constants have to
        // be set once here.
        ASSERT_EQ(context->setViewConstants(&target->block), S_OK);
    }

    // GoogleTest runs this even after a skipped or failed SetUp, so the renderer and scene may
    // still be null. The renderer is shut down while the scene it draws still exists, and its
    // holders are let go before the scene is shut down.
    void TearDown() override
    {
        if (renderer)
            (void)renderer->shutdown();
        context = nullptr;
        renderer = nullptr;
        root = nullptr;
        if (scene)
            (void)scene->shutdown();
        scene = nullptr;
    }

    // A failed ASSERT here leaves this helper but not the calling test, which continues with the
    // failure recorded. The borrowed pointer is not released, so the caller's holder must keep the
    // node alive during the call.
    void add(IUnknown* node)
    {
        ISceneNode* sceneNode = borrowInterface<ISceneNode>(node);
        ASSERT_NE(sceneNode, nullptr);
        ASSERT_EQ(root->addChild(sceneNode), S_OK);
    }
    // Changes made on nodes reach the renderer's resources through this call. Without it a
    // following frame() still draws the earlier state.
    void deliver() { ASSERT_EQ(scene->dispatchSceneChanges(), S_OK); }

    // Draws every pass through the scene loop.
    void frame()
    {
        // Sent again for each frame because a test may have edited the target's block since SetUp,
        // as the picture test does with its projection.
        ASSERT_EQ(context->setViewConstants(&target->block), S_OK);
        ASSERT_EQ(context->drawScenePasses(nullptr, target.get(), 0xFFFFFFFF), S_OK);
    }

    // The vertex buffer the last draw read, as 16-byte records.
    std::vector<ScenePoint> boundVertices()
    {
        // Relies on the draw leaving its buffer bound. If nothing was drawn since, this gives the
        // buffer of an earlier draw, so an unchanged result does not prove that a draw took place.
        GLint buffer = 0;
        gl().glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
        if (buffer == 0)
            return {};
        gl().glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
        GLint bytes = 0;
        gl().glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        // The count comes from the size of the whole buffer, not from the number of vertices
        // drawn: 1344 bytes give 84 records of 16 bytes.
        std::vector<ScenePoint> out(static_cast<std::size_t>(bytes) / sizeof(ScenePoint));
        gl().glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(out.size() * sizeof(ScenePoint)),
                                out.data());
        return out;
    }

    // Declared before the renderer so that it is destroyed after it; the recorder inside the
    // renderer keeps a raw pointer to it.
    Recording recording;
    Holder<IRenderScene> scene;
    Holder<ISceneGroup> root;
    Holder<IRenderer> renderer;
    Holder<IRenderContext> context;
    Holder<FakeRenderTarget> target;
};

Holder<IViewCamera> cameraOfType(std::uint32_t type)
{
    Holder<IViewCamera> camera;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a holder.
    EXPECT_EQ(createViewCamera(camera.put()), S_OK);
    EXPECT_EQ(camera->setProjectionType(type), S_OK);
    return camera;
}

// The node is never added to the scene, so no notification arrives by itself. The test calls
// update by hand and can try one change flag at a time.
TEST_F(SceneResourcesTest, GridIsBuiltAtTheFirstDrawAndAgainOnlyAfterAGeometryChange)
{
    Holder<IGridGeometry> grid;
    ASSERT_EQ(createGridNode(grid.put()), S_OK);
    // Spacing 1 and half count 10 give lines from -10 to 10, that is 21 lines in each of two
    // directions with two vertices each, 84 in all.
    ASSERT_EQ(grid->setGrid(1.0f, 10), S_OK);
    Holder<IGpuResource> resource;
    ASSERT_EQ(createGridResource(context.get(), grid.get(), resource.put()), S_OK);
    IDrawable* drawable = borrowInterface<IDrawable>(resource.get());
    ASSERT_NE(drawable, nullptr);

    ASSERT_EQ(drawable->draw(RenderPass::Opaque, context.get(), target.get()), S_OK);
    std::vector<ScenePoint> vertices = boundVertices();
    // 21 lines each way, the axes black, every tenth line darker.
    ASSERT_EQ(vertices.size(), 84u);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        // Two vertices share a line and 42 make up one direction. Vertices 0 and 1 give k = -10,
        // 20 and 21 give k = 0, 41 gives k = 10, and 42 starts again at -10 for the other
        // direction.
        const int k = static_cast<int>(i % 42) / 2 - 10;
        const std::uint32_t expected = k == 0 ? 0xFF000000u : (k == 10 || k == -10) ? 0xFF202020u : 0xFF404040u;
        EXPECT_EQ(vertices[i].colour, expected) << i;
        EXPECT_EQ(vertices[i].z, 0.0f);
        // The first 42 vertices belong to lines parallel to y, placed by x; the other 42 have the
        // two axes exchanged.
        const float across = i < 42 ? vertices[i].x : vertices[i].y;
        const float along = i < 42 ? vertices[i].y : vertices[i].x;
        EXPECT_EQ(across, static_cast<float>(k)) << i;
        // Even vertices start a line at -10 and odd ones end it at 10, which is spacing times half
        // count.
        EXPECT_EQ(along, (i % 2) ? 10.0f : -10.0f) << i;
    }

    // A new size waits for its notification; after it the next draw builds.
    ASSERT_EQ(grid->setGrid(2.0f, 0), S_OK);
    ASSERT_EQ(drawable->draw(RenderPass::Opaque, context.get(), target.get()), S_OK);
    EXPECT_EQ(boundVertices().size(), 84u);
    // A transform change must not cause a rebuild, so the buffer still holds the 84 old vertices
    // although the node already has its new size.
    ASSERT_EQ(resource->update(context.get(), nullptr, NodeChangeFlags::ChangeTransform), S_OK);
    ASSERT_EQ(drawable->draw(RenderPass::Opaque, context.get(), target.get()), S_OK);
    EXPECT_EQ(boundVertices().size(), 84u);
    ASSERT_EQ(resource->update(context.get(), nullptr, NodeChangeFlags::ChangeGeometry), S_OK);
    ASSERT_EQ(drawable->draw(RenderPass::Opaque, context.get(), target.get()), S_OK);
    vertices = boundVertices();
    // Half count 0: two crossing lines of length 0 at the origin.
    ASSERT_EQ(vertices.size(), 4u);
    for (const ScenePoint& vertex : vertices) {
        EXPECT_EQ(vertex.x, 0.0f);
        EXPECT_EQ(vertex.y, 0.0f);
        EXPECT_EQ(vertex.colour, 0xFF000000u);
    }
    EXPECT_EQ(resource->detach(context.get(), nullptr), S_OK);
}

TEST_F(SceneResourcesTest, GridTakesItsMatrixFromTheTargetCameraNotFromItsNode)
{
    // Row by row, local x goes to world y, y to z and z to x, which lays the grid's XY plane into
    // the YZ plane.
    constexpr float kYZ[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    // Keeps x and exchanges y with z, which lays the grid into the XZ plane.
    constexpr float kXZ[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    struct Case {
        std::uint32_t viewCode; // 0: a target without a camera
        const float* matrix;
    };
    // Views along x need the YZ plane and views along y the XZ plane, or the grid would be seen
    // edge on. The remaining views keep XY.
    const Case cases[] = {
        {0, kIdentity},
        {ViewProjection::Perspective, kIdentity},
        {ViewProjection::Parallel, kIdentity},
        {ViewProjection::Top, kIdentity},
        {ViewProjection::Bottom, kIdentity},
        {ViewProjection::Left, kYZ},
        {ViewProjection::Right, kYZ},
        {ViewProjection::Front, kXZ},
        {ViewProjection::Back, kXZ},
    };
    Holder<IGridGeometry> grid;
    ASSERT_EQ(createGridNode(grid.put()), S_OK);
    // A node transform the grid must not use.
    constexpr float kMoved[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1};
    // Scale 2 and offset (5, 6, 7) differ from all the expected matrices, so any use of the node
    // transform would show in the comparison.
    ASSERT_EQ(borrowInterface<ISceneNode>(grid.get())->setLocalTransform(kMoved), S_OK);
    Holder<IGpuResource> resource;
    ASSERT_EQ(createGridResource(context.get(), grid.get(), resource.put()), S_OK);
    IDrawable* drawable = borrowInterface<IDrawable>(resource.get());
    for (const Case& c : cases) {
        // Cleared in each round so that no case inherits the camera of the one before.
        target->camera = nullptr;
        if (c.viewCode != 0)
            target->camera.retain(cameraOfType(c.viewCode).get());
        recording.binds.clear();
        ASSERT_EQ(drawable->draw(RenderPass::Opaque, context.get(), target.get()), S_OK) << c.viewCode;
        // Packed by the same function the renderer's constants use, so the test need not know the
        // matrix layout in the block. Only worldMatrix is compared; the other arguments just fill
        // the rest.
        const DrawConstants expected = packDrawConstants(c.matrix, kIdentity, 1.0f, 0, 0xFF000000u, 0, nullptr);
        // A comparison of bytes, stricter than one of values: -0.0 in place of 0.0 would fail.
        EXPECT_EQ(std::memcmp(recording.draw.worldMatrix, expected.worldMatrix, sizeof expected.worldMatrix), 0)
            << c.viewCode;
        EXPECT_EQ(recording.binds, std::vector<Binder>{Binder::Grid}) << c.viewCode;
        // Other passes draw nothing.
        recording.binds.clear();
        EXPECT_EQ(drawable->draw(RenderPass::Transparent, context.get(), target.get()), S_FALSE);
        EXPECT_EQ(drawable->draw(RenderPass::Overlay, context.get(), target.get()), S_FALSE);
        EXPECT_TRUE(recording.binds.empty());
    }
    // A hidden grid answers 1 in every pass and binds nothing.
    ASSERT_EQ(borrowInterface<ISceneNode>(grid.get())->setDisplayFlags(LayerFlags::Hidden), S_OK);
    recording.binds.clear();
    for (std::uint32_t pass = 0; pass < 3; ++pass)
        EXPECT_EQ(drawable->draw(pass, context.get(), target.get()), S_FALSE) << pass;
    EXPECT_TRUE(recording.binds.empty());
    EXPECT_EQ(resource->detach(context.get(), nullptr), S_OK);
}

// Walks all combinations of interest by changing one node's flags and the context's highlight
// between draws; the resource is made once and its points are never touched again.
TEST_F(SceneResourcesTest, PointSetPassAndPipelineFollowItsLayerAndTheHighlight)
{
    Holder<IScenePointSet> points;
    ASSERT_EQ(createPointSetNode(points.put(), u"points"), S_OK);
    ScenePoint* filled = nullptr;
    // Hands back storage for the caller to fill in place. The points are written before the
    // resource is created, and nothing is committed because no scene notification is involved
    // here.
    ASSERT_EQ(points->resizePoints(3, &filled), S_OK);
    for (std::uint32_t i = 0; i < 3; ++i)
        filled[i] = {static_cast<float>(i), 0.0f, 0.0f, 0xFF0000FFu + i};
    Holder<IGpuResource> resource;
    ASSERT_EQ(createPointSetResource(context.get(), points.get(), resource.put()), S_OK);
    IDrawable* drawable = borrowInterface<IDrawable>(resource.get());
    ISceneNode* node = borrowInterface<ISceneNode>(points.get());

    struct Case {
        const char* name;
        std::uint32_t layer;
        bool highlight;
        // The binder of each pass, Count for none; `answer` what each pass
        // answers.
        Binder binds[3];
        // One answer for all three passes: a visible point set answers S_OK even in a pass where
        // it binds nothing, unlike the grid, which answers S_FALSE there.
        HRESULT answer;
    };
    // The highlight changes the pipeline of opaque points alone; transparent ones keep
    // ColorTransparent with it on. Hidden wins over Transparent.
    const Case cases[] = {
        {"opaque", 0, false, {Binder::Color, Binder::Count, Binder::Count}, S_OK},
        {"opaque highlighted", 0, true, {Binder::ColorHighlight, Binder::Count, Binder::Count}, S_OK},
        {"transparent", LayerFlags::Transparent, false, {Binder::Count, Binder::ColorTransparent, Binder::Count}, S_OK},
        {"transparent highlighted",
         LayerFlags::Transparent,
         true,
         {Binder::Count, Binder::ColorTransparent, Binder::Count},
         S_OK},
        {"hidden", LayerFlags::Hidden, false, {Binder::Count, Binder::Count, Binder::Count}, S_FALSE},
        {"hidden transparent",
         LayerFlags::Hidden | LayerFlags::Transparent,
         false,
         {Binder::Count, Binder::Count, Binder::Count},
         S_FALSE},
    };
    Holder<IHighlightRegionNode> region;
    ASSERT_EQ(createHighlightRegionNode(region.put()), S_OK);
    constexpr float kCentre[3] = {1, 2, 3};
    ASSERT_EQ(region->setPosition(kCentre), S_OK);
    Holder<IGpuResource> regionResource;
    ASSERT_EQ(createHighlightRegionResource(context.get(), region.get(), regionResource.put()), S_OK);
    IHighlightRegion* highlight = borrowInterface<IHighlightRegion>(regionResource.get());
    ASSERT_NE(highlight, nullptr);
    for (const Case& c : cases) {
        ASSERT_EQ(node->setDisplayFlags(c.layer), S_OK);
        // The region is handed to the context directly, without the scene, so each case decides
        // for itself whether a highlight is on.
        ASSERT_EQ(context->setHighlightRegion(c.highlight ? highlight : nullptr), S_OK);
        // Mode flags a mesh left set must not reach the points, and come
        // back after them.
        (void)context->setModeFlags(RenderModeFlags::ClipBox);
        for (std::uint32_t pass = 0; pass < 3; ++pass) {
            recording.binds.clear();
            // Cleared together with binds so that index 0 of both means the same call.
            recording.bindModeFlags.clear();
            EXPECT_EQ(drawable->draw(pass, context.get(), target.get()), c.answer) << c.name << " " << pass;
            if (c.binds[pass] == Binder::Count) {
                EXPECT_TRUE(recording.binds.empty()) << c.name << " " << pass;
                continue;
            }
            ASSERT_EQ(recording.binds.size(), 1u) << c.name << " " << pass;
            EXPECT_EQ(recording.binds[0], c.binds[pass]) << c.name << " " << pass;
            const bool opaque = c.binds[pass] != Binder::ColorTransparent;
            // The opaque pipelines are bound with the mode flags dropped to 0, while the
            // transparent one is bound with the ClipBox flag still set.
            EXPECT_EQ(recording.bindModeFlags[0], opaque ? 0u : RenderModeFlags::ClipBox) << c.name;
            EXPECT_EQ(boundVertices().size(), 3u) << c.name;
        }
        // setModeFlags returns the previous value, so this one call proves that the draws restored
        // ClipBox and also clears it before the next case.
        EXPECT_EQ(context->setModeFlags(0), RenderModeFlags::ClipBox) << c.name;
    }
    EXPECT_EQ(resource->detach(context.get(), nullptr), S_OK);
    EXPECT_EQ(regionResource->detach(context.get(), nullptr), S_OK);
}

// Here the renderer makes and updates the resource, so the steps are those of a real scene: fill,
// commit, deliver, then draw.
TEST_F(SceneResourcesTest, PointSetRebuildsFromTheSceneNotificationOnly)
{
    Holder<IScenePointSet> points;
    ASSERT_EQ(createPointSetNode(points.put(), u"points"), S_OK);
    add(points.get());
    deliver();
    // No points yet: nothing drawn, nothing bound.
    recording.binds.clear();
    frame();
    EXPECT_TRUE(recording.binds.empty());

    ScenePoint* filled = nullptr;
    // The new points exist in the node from here on, but neither commitPoints nor deliver() has
    // run, so the next frame must still treat the set as empty.
    ASSERT_EQ(points->resizePoints(5, &filled), S_OK);
    for (std::uint32_t i = 0; i < 5; ++i)
        filled[i] = {0.0f, static_cast<float>(i), 0.0f, 0xFF00FF00u};
    frame();
    EXPECT_TRUE(recording.binds.empty()) << "drawn before its change was delivered";
    ASSERT_EQ(points->commitPoints(), S_OK);
    deliver();
    frame();
    // Comparing the whole vector also proves that the set was bound exactly once over all passes
    // of the frame.
    EXPECT_EQ(recording.binds, std::vector<Binder>{Binder::Color});
    const std::vector<ScenePoint> drawn = boundVertices();
    ASSERT_EQ(drawn.size(), 5u);
    EXPECT_EQ(drawn[4].y, 4.0f);

    // Turning transparent needs no rebuild: the same buffer in pass 1.
    recording.binds.clear();
    // No commitPoints follows, since the points stay the same; delivering the flag change is
    // enough to move the set to the other pass.
    ASSERT_EQ(borrowInterface<ISceneNode>(points.get())->setDisplayFlags(LayerFlags::Transparent), S_OK);
    deliver();
    frame();
    EXPECT_EQ(recording.binds, std::vector<Binder>{Binder::ColorTransparent});
    EXPECT_EQ(boundVertices().size(), 5u);
}

TEST_F(SceneResourcesTest, TheFirstFourSceneLightsReachTheBlockAndFollowTheirNodes)
{
    std::vector<Holder<IDirectionalLightNode>> lights;
    // Five lights for four slots, so that one is left over and the limit is put to the test.
    for (int i = 0; i < 5; ++i) {
        Holder<IDirectionalLightNode> light;
        ASSERT_EQ(createLightNode(light.put()), S_OK);
        // The low byte is 50, 100, 150, 200 or 250, which stays within a byte and differs for each
        // light. In a light record this byte is blue, read back as colour[2]; in a ScenePoint the
        // low byte is red.
        const LightRecord record = {{1.0f, 0.0f, 0.0f}, 0xFF000000u | static_cast<std::uint32_t>(50 * (i + 1))};
        ASSERT_EQ(light->setLight(kDirectionalLightType, &record), S_OK);
        add(light.get());
        lights.push_back(std::move(light));
    }
    deliver();
    // The block is already written while changes are delivered; the frame after it must leave the
    // count at four.
    EXPECT_EQ(recording.lights.dirLightCount, 4u);
    frame();
    EXPECT_EQ(recording.lights.dirLightCount, 4u);
    // Each light's blue channel names it; four different ones are in.
    std::vector<float> blues;
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(recording.lights.dirLights[i].direction[0], 1.0f) << i;
        blues.push_back(recording.lights.dirLights[i].colour[2]);
    }
    std::sort(blues.begin(), blues.end());
    // After sorting, equal values would be neighbours, so finding none proves four different
    // lights. Which four were taken is left open.
    EXPECT_EQ(std::adjacent_find(blues.begin(), blues.end()), blues.end());

    // Turning every light's node a quarter about z turns the directions at
    // the next frame, though the renderer hands moves to no resource.
    constexpr float kQuarter[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // All five are turned because the test does not know which four are in the block. The matrix
    // takes (1, 0, 0) to (0, 1, 0).
    for (auto& light : lights)
        ASSERT_EQ(borrowInterface<ISceneNode>(light.get())->setLocalTransform(kQuarter), S_OK);
    deliver();
    frame();
    ASSERT_EQ(recording.lights.dirLightCount, 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(recording.lights.dirLights[i].direction[0], 0.0f, 1e-6f) << i;
        EXPECT_NEAR(recording.lights.dirLights[i].direction[1], 1.0f, 1e-6f) << i;
    }

    // A new light direction reaches the block the same way; a light that
    // leaves the scene leaves the block.
    const LightRecord down = {{0.0f, 0.0f, -1.0f}, 0xFFFFFFFFu};
    for (auto& light : lights)
        ASSERT_EQ(light->setLight(kDirectionalLightType, &down), S_OK);
    deliver();
    frame();
    // The nodes still carry the quarter turn, but a turn about z leaves (0, 0, -1) as it is, so
    // the expected value needs no adjustment.
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(recording.lights.dirLights[i].direction[2], -1.0f, 1e-6f) << i;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(root->removeChild(borrowInterface<ISceneNode>(lights[static_cast<std::size_t>(i)].get())), S_OK);
    deliver();
    // Five minus two leaves three, fewer than the slots, so the count is three whichever lights
    // were in before. No frame is drawn in between: the delivery alone updates the block.
    EXPECT_EQ(recording.lights.dirLightCount, 3u);
}

TEST_F(SceneResourcesTest, HighlightRegionSwitchesTheHighlightWithItsCentreAndItsNode)
{
    Holder<IHighlightRegionNode> region;
    ASSERT_EQ(createHighlightRegionNode(region.put()), S_OK);
    add(region.get());
    deliver();
    EXPECT_FALSE(context->isHighlightActive()) << "a region without a centre shows nothing";

    constexpr float kCentre[3] = {1, 2, 3};
    constexpr float kMoved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    ASSERT_EQ(borrowInterface<ISceneNode>(region.get())->setLocalTransform(kMoved), S_OK);
    // The centre is what switches the highlight on; the node had been delivered without one before
    // and showed nothing.
    ASSERT_EQ(region->setPosition(kCentre), S_OK);
    deliver();
    EXPECT_TRUE(context->isHighlightActive());
    // The highlighted pipeline is chosen while it is on.
    Holder<IScenePointSet> points;
    ASSERT_EQ(createPointSetNode(points.put(), u"points"), S_OK);
    ScenePoint* filled = nullptr;
    ASSERT_EQ(points->resizePoints(1, &filled), S_OK);
    filled[0] = {0, 0, 0, 0xFFFFFFFFu};
    ASSERT_EQ(points->commitPoints(), S_OK);
    add(points.get());
    deliver();
    recording.binds.clear();
    frame();
    EXPECT_EQ(recording.binds, std::vector<Binder>{Binder::ColorHighlight});

    // Null takes the centre away and with it the highlight, while the node stays in the scene.
    ASSERT_EQ(region->setPosition(nullptr), S_OK);
    deliver();
    EXPECT_FALSE(context->isHighlightActive());
    // Switched on again first, or the check after removing the node would pass without the removal
    // having done anything.
    ASSERT_EQ(region->setPosition(kCentre), S_OK);
    deliver();
    EXPECT_TRUE(context->isHighlightActive());
    ASSERT_EQ(root->removeChild(borrowInterface<ISceneNode>(region.get())), S_OK);
    deliver();
    EXPECT_FALSE(context->isHighlightActive());
    recording.binds.clear();
    frame();
    EXPECT_EQ(recording.binds, std::vector<Binder>{Binder::Color});
}

TEST_F(SceneResourcesTest, HighlightRegionCentreIsItsPositionInTheWorld)
{
    Holder<IHighlightRegionNode> region;
    ASSERT_EQ(createHighlightRegionNode(region.put()), S_OK);
    constexpr float kCentre[3] = {1, 2, 3};
    // A quarter turn about z with an offset. The centre (1, 2, 3) turns to (-2, 1, 3) and moves to
    // (8, 21, 33); a result of (11, 22, 33) would mean that the turn was lost.
    constexpr float kMoved[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    ASSERT_EQ(borrowInterface<ISceneNode>(region.get())->setLocalTransform(kMoved), S_OK);
    ASSERT_EQ(region->setPosition(kCentre), S_OK);
    Holder<IGpuResource> resource;
    ASSERT_EQ(createHighlightRegionResource(context.get(), region.get(), resource.put()), S_OK);
    IHighlightRegion* highlight = borrowInterface<IHighlightRegion>(resource.get());
    float centre[4] = {};
    ASSERT_EQ(highlight->getCentre(centre), S_OK);
    EXPECT_FLOAT_EQ(centre[0], 10.0f - 2.0f);
    EXPECT_FLOAT_EQ(centre[1], 20.0f + 1.0f);
    EXPECT_FLOAT_EQ(centre[2], 33.0f);
    EXPECT_FLOAT_EQ(centre[3], 1.0f);
    ASSERT_NE(highlight->getRecord(), nullptr);
    // No parameters were set on this node, so the record is the default one.
    EXPECT_EQ(highlight->getRecord()->colour, kDefaultHighlightRecord.colour);
    EXPECT_EQ(resource->detach(context.get(), nullptr), S_OK);
    EXPECT_FALSE(context->isHighlightActive());
}

TEST_F(SceneResourcesTest, MarkerParametersGiveTheHighlightItsRadiusShapeAndColour)
{
    Holder<IHighlightRegionNode> region;
    ASSERT_EQ(createHighlightRegionNode(region.put()), S_OK);
    ISceneNode* node = borrowInterface<ISceneNode>(region.get());
    constexpr float kAt[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    ASSERT_EQ(node->setLocalTransform(kAt), S_OK);
    ASSERT_EQ(region->setColour(0x9A00BFFFu), S_OK);
    // The first value is the radius. The second selects the function: 0 here, and 1 in the falloff
    // case below.
    const float ring[3] = {0.75f, 0.0f, 0.0f};
    ASSERT_EQ(region->setParameters(ring), S_OK);
    add(region.get());
    deliver();
    EXPECT_TRUE(context->isHighlightActive()) << "parameters alone show the marker";

    Holder<IGpuResource> resource;
    // A second resource on the same node, made by hand so that its centre and record can be read;
    // the renderer's own resource is seen through isHighlightActive.
    ASSERT_EQ(createHighlightRegionResource(context.get(), region.get(), resource.put()), S_OK);
    IHighlightRegion* highlight = borrowInterface<IHighlightRegion>(resource.get());
    ASSERT_NE(highlight, nullptr);
    float centre[4] = {};
    ASSERT_EQ(highlight->getCentre(centre), S_OK);
    EXPECT_FLOAT_EQ(centre[0], 4.0f) << "the transform's origin without a position";
    EXPECT_FLOAT_EQ(centre[1], 5.0f);
    EXPECT_FLOAT_EQ(centre[2], 6.0f);

    struct Case {
        const char* name;
        float parameters[3];
        std::uint32_t displayFlags;
        bool shown;
        // Compared only when a record is expected; in the rows that show nothing the 0 has no
        // meaning.
        std::uint32_t function;
    };
    // A zero or NaN radius gives no record, as does Hidden. NotPickable is also a display flag but
    // must not hide the marker.
    const Case cases[] = {
        {"ring", {0.75f, 0.0f, 0.0f}, 0, true, 0},
        {"falloff", {2.0f, 1.0f, 0.0f}, 0, true, 1},
        {"hidden", {2.0f, 1.0f, 0.0f}, LayerFlags::Hidden, false, 0},
        {"not pickable only", {2.0f, 0.0f, 0.0f}, NodeDisplayFlags::NotPickable, true, 0},
        {"no radius", {0.0f, 1.0f, 0.0f}, 0, false, 0},
        {"not a number", {std::nanf(""), 1.0f, 0.0f}, 0, false, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(region->setParameters(c.parameters), S_OK);
        ASSERT_EQ(node->setDisplayFlags(c.displayFlags), S_OK);
        // Read before deliver(): the record follows the node's present state at once, while the
        // context's highlight changes with the delivery below.
        const HighlightRecord* record = highlight->getRecord();
        ASSERT_EQ(record != nullptr, c.shown) << c.name;
        if (record) {
            EXPECT_EQ(record->radius, c.parameters[0]) << c.name;
            EXPECT_EQ(record->colour, 0x9A00BFFFu) << c.name;
            EXPECT_EQ(record->function, c.function) << c.name;
        }
        deliver();
        EXPECT_EQ(context->isHighlightActive(), c.shown) << c.name;
    }

    // Cleared parameters fall back to the centre and its default highlight.
    ASSERT_EQ(node->setDisplayFlags(0), S_OK);
    ASSERT_EQ(region->setParameters(nullptr), S_OK);
    // With the parameters gone and no position ever set, nothing is left to show.
    EXPECT_EQ(highlight->getRecord(), nullptr);
    constexpr float kCentre[3] = {1, 0, 0};
    ASSERT_EQ(region->setPosition(kCentre), S_OK);
    ASSERT_NE(highlight->getRecord(), nullptr);
    // The default colour returns although setColour was called earlier: that colour applies
    // together with parameters, not with a bare centre.
    EXPECT_EQ(highlight->getRecord()->colour, kDefaultHighlightRecord.colour);
    EXPECT_EQ(highlight->getRecord()->radius, kDefaultHighlightRecord.radius);
    EXPECT_EQ(resource->detach(context.get(), nullptr), S_OK);
}

TEST_F(SceneResourcesTest, KindsAndFactoriesRefuseWhatIsNotTheirs)
{
    const GpuResourceKindTable& kinds = defaultGpuResourceKinds();
    EXPECT_EQ(kinds.factoryFor(kGridNodeKind), &createGridResource);
    EXPECT_EQ(kinds.factoryFor(kPointSetKind), &createPointSetResource);
    EXPECT_EQ(kinds.factoryFor(kHighlightRegionKind), &createHighlightRegionResource);
    EXPECT_EQ(kinds.factoryFor(kDirectionalLightKind), &createLightResource);

    Holder<IGridGeometry> grid;
    ASSERT_EQ(createGridNode(grid.put()), S_OK);
    // The grid factory stands first because the second loop starts at index 1 to skip it.
    const GpuResourceFactory factories[] = {createGridResource, createPointSetResource, createHighlightRegionResource,
                                            createLightResource};
    for (GpuResourceFactory factory : factories) {
        Holder<IGpuResource> resource;
        EXPECT_EQ(factory(context.get(), nullptr, resource.put()), E_INVALIDARG);
        // Three of the four factories would also refuse a grid for its type, so these results fix
        // the order: null arguments are reported before the type of the node is.
        EXPECT_EQ(factory(nullptr, grid.get(), resource.put()), E_INVALIDARG);
        EXPECT_EQ(factory(context.get(), grid.get(), nullptr), E_POINTER);
    }
    // A grid is no point set, region or light.
    for (std::size_t i = 1; i < 4; ++i) {
        Holder<IGpuResource> resource;
        EXPECT_EQ(factories[i](context.get(), grid.get(), resource.put()), E_NOINTERFACE) << i;
        // A refusal must leave the output null, so a caller that ignores the result holds no
        // half-made resource.
        EXPECT_EQ(resource.get(), nullptr);
    }
}

// A picture: a grid seen from above and one point set in each of the two
// layers, through the scene loop into a small framebuffer.
TEST_F(SceneResourcesTest, PictureShowsGridLinesOpaqueAndTransparentPoints)
{
    Holder<IGridGeometry> grid;
    ASSERT_EQ(createGridNode(grid.put()), S_OK);
    ASSERT_EQ(grid->setGrid(1.0f, 2), S_OK);
    add(grid.get());
    Holder<IScenePointSet> opaque;
    Holder<IScenePointSet> glassy;
    ASSERT_EQ(createPointSetNode(opaque.put(), u"opaque"), S_OK);
    ASSERT_EQ(createPointSetNode(glassy.put(), u"glassy"), S_OK);
    // Shared by both sets: each resizePoints call points it at that set's storage, so the first
    // point must be written before the second call.
    ScenePoint* filled = nullptr;
    ASSERT_EQ(opaque->resizePoints(1, &filled), S_OK);
    // Both points lie in the middle of a grid cell, so no line can cover or tint the pixels read
    // back.
    filled[0] = {0.5f, 0.5f, 0.0f, 0xFF0000FFu}; // red
    ASSERT_EQ(opaque->commitPoints(), S_OK);
    ASSERT_EQ(glassy->resizePoints(1, &filled), S_OK);
    filled[0] = {-0.5f, -0.5f, 0.0f, 0x80FF0000u}; // blue, half covering
    ASSERT_EQ(glassy->commitPoints(), S_OK);
    ASSERT_EQ(borrowInterface<ISceneNode>(glassy.get())->setDisplayFlags(LayerFlags::Transparent), S_OK);
    add(opaque.get());
    add(glassy.get());
    deliver();

    // An orthographic view of about [-2.5, 2.5]^2 from above: 64 pixels
    // over 5 units, x to the right, y up, moved by half a pixel so that
    // whole units fall on pixel centres.
    constexpr float kScale = 2.0f / 5.0f;
    // A pixel is 2/64 wide in clip space, so half of one is 1/64. World 0 then lands at (0 + 1/64
    // + 1) * 32 = 32.5, the centre of column 32.
    constexpr float kHalfPixel = 1.0f / 64.0f;
    // The small negative z factor makes higher points nearer, and the offset puts z = 0 at depth
    // 0.5, well inside the clip range.
    const float projection[16] = {kScale, 0, 0, 0, 0, kScale, 0, 0, 0, 0, -0.001f, 0, kHalfPixel, kHalfPixel, 0.5f, 1};
    std::memcpy(target->block.viewProjection, projection, sizeof projection);
    // The projection comes from the block above; this camera matters to the grid, which picks its
    // plane by the view type and stays in XY for Top.
    target->camera.retain(cameraOfType(ViewProjection::Top).get());

    gl::FramebufferDesc desc;
    desc.width = 64;
    desc.height = 64;
    std::unique_ptr<gl::Framebuffer> framebuffer;
    std::string reason;
    ASSERT_EQ(gl::Framebuffer::create(&gl(), desc, &framebuffer, &reason), S_OK) << reason;
    // Has to come before the clears and the frame, which act on the framebuffer bound at that
    // moment.
    framebuffer->bindForDrawing();
    gl::DeviceContext* device = context->getContext();
    constexpr float kWhite[4] = {1, 1, 1, 1};
    device->clearColor(kWhite);
    device->clearDepth(1.0f);
    frame();
    std::vector<std::uint8_t> pixels(framebuffer->colorBytes());
    ASSERT_EQ(framebuffer->readColor(pixels.data(), pixels.size()), S_OK);
    // Pixel (column, row from the top) of a world point.
    auto at = [&](float x, float y) {
        const int column = static_cast<int>(std::floor((x * kScale + kHalfPixel + 1.0f) * 32.0f));
        // Rows count from the top, so y is negated. For y = 0 this gives (1 - 1/64) * 32 = 31.5,
        // row 31.
        const int row = static_cast<int>(std::floor((1.0f - y * kScale - kHalfPixel) * 32.0f));
        return &pixels[4 * (static_cast<std::size_t>(row) * 64 + static_cast<std::size_t>(column))];
    };
    // Lines at whole units: the axes black, the others grey; cell middles
    // stay white.
    const std::uint8_t* axis = at(0.0f, 0.3f);
    EXPECT_LT(axis[0], 0x10);
    const std::uint8_t* line = at(1.0f, 0.3f);
    EXPECT_NEAR(line[0], 0x40, 0x08);
    EXPECT_EQ(at(1.5f, 1.5f)[0], 0xFF);
    const std::uint8_t* red = at(0.5f, 0.5f);
    EXPECT_EQ(red[0], 0xFF);
    EXPECT_LT(red[1], 0x10);
    EXPECT_LT(red[2], 0x10);
    // Half blue over white.
    const std::uint8_t* blue = at(-0.5f, -0.5f);
    // Alpha 0x80 is about 0.502, so white's red falls to 255 * 0.498, about 0x7F, while blue stays
    // full in both colours. A point drawn without blending would give red 0.
    EXPECT_NEAR(blue[0], 0x7F, 0x10);
    EXPECT_NEAR(blue[2], 0xFF, 0x10);
}

} // namespace
} // namespace vm::render_gl
