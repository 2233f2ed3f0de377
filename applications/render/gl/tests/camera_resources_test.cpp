// The camera drawables on a real GL context: what each pass binds and
// draws, read back from the buffers the draw left bound.
#include "applications/render/gl/camera_resources.h"

#include "applications/render/gl/gpu_resource_kinds.h"
#include "applications/render/gl/renderer.h"
#include "applications/render/gl/tests/fake_render_target.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/render/scene/highlight_nodes.h"
#include "applications/render/scene/view_camera_node.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vm::render_gl {
namespace {

// One frame vertex as its bytes lie in the buffer: a position and a packed colour, 16 bytes.
// bound() derives the vertex count from sizeof, so a field added or resized here changes the
// counts and misreads the positions.
struct ColourVertex {
    float x, y, z;
    std::uint32_t colour;
};
// One image vertex of 20 bytes, with the texture coordinates after the position. Reading a frame
// buffer through this type would give plausible but wrong numbers, so a test must know which pass
// drew last.
struct UvVertex {
    float x, y, z, u, v;
};
// One glyph vertex of 28 bytes. The position is the near part and ox, oy, oz the step from it to
// the far part, so the far point is the sum of both.
struct OffsetVertex {
    float x, y, z, ox, oy, oz;
    std::uint32_t colour;
};

// Sets up a renderer over an empty scene. Most tests make their drawable straight from a factory
// with the node outside the scene, so no dispatch tells the resource of a change: the test calls
// update() itself or checks what a draw notices unaided.
class CameraResourcesTest : public gl::testing::HeadlessGlTest {
protected:
    void SetUp() override
    {
        // A skip raised in the base SetUp returns from that function only, so the skip has to be
        // tested here before gl() is used.
        HeadlessGlTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(createRenderScene(scene_.put()), S_OK);
        std::string log;
        ASSERT_EQ(createRenderer(scene_.get(), &gl(), renderer_.put(), &log), S_OK) << log;
        ASSERT_EQ(renderer_.queryTo(context_), S_OK);
        // A target for the draws; the camera drawables do not read it.
        target_.retain(testing::FakeRenderTarget::make().get());
    }

    void TearDown() override
    {
        // googletest runs TearDown after a skipped or failed SetUp as well, so either holder can
        // be empty. The renderer was made over the scene and is shut down before it.
        if (renderer_)
            (void)renderer_->shutdown();
        if (scene_)
            (void)scene_->shutdown();
    }

    // Makes the resource for a node and returns its drawing interface, or an empty holder when a
    // step failed. ASSERT macros need a void function, so failures are only recorded here and the
    // caller has to check the result before drawing.
    Holder<IDrawable> make(GpuResourceFactory factory, IUnknown* kindInterface)
    {
        Holder<IGpuResource> resource;
        EXPECT_EQ(factory(context_.get(), kindInterface, resource.put()), S_OK);
        Holder<IDrawable> drawable;
        if (resource) {
            EXPECT_EQ(resource.queryTo(drawable), S_OK);
        }
        // The extra reference keeps the resource alive until the fixture is destroyed, which is
        // after TearDown has shut the renderer down.
        resources_.push_back(resource);
        return drawable;
    }

    // Draws one pass on clean bindings; afterwards the buffers bound are
    // the ones the pass drew from (none when it drew nothing).
    HRESULT drawPass(IDrawable* drawable, std::uint32_t pass)
    {
        gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
        gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // GL_TEXTURE_BINDING_2D reports the active unit only, so unit 0 is selected before its
        // texture is cleared; boundTexture() later asks about that same unit.
        gl().glActiveTexture(GL_TEXTURE0);
        gl().glBindTexture(GL_TEXTURE_2D, 0);
        return drawable->draw(pass, context_.get(), target_.get());
    }

    // Reads back the whole buffer at a binding, or an empty vector when none is bound. The length
    // comes from the buffer's size, not from the count passed to the draw: 208 bytes read as
    // ColourVertex give 13.
    template <class T>
    std::vector<T> bound(GLenum binding)
    {
        GLint name = 0;
        gl().glGetIntegerv(binding, &name);
        if (name == 0)
            return {};
        // The copy-read target leaves the array and element bindings as the pass set them, so
        // vertices() and indices() can be called repeatedly and in either order after one draw.
        gl().glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(name));
        GLint bytes = 0;
        gl().glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &bytes);
        std::vector<T> values(static_cast<std::size_t>(bytes) / sizeof(T));
        gl().glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(values.size() * sizeof(T)),
                                values.data());
        gl().glBindBuffer(GL_COPY_READ_BUFFER, 0);
        return values;
    }
    template <class T>
    std::vector<T> vertices()
    {
        return bound<T>(GL_ARRAY_BUFFER_BINDING);
    }
    std::vector<std::uint32_t> indices() { return bound<std::uint32_t>(GL_ELEMENT_ARRAY_BUFFER_BINDING); }
    GLint boundTexture()
    {
        GLint name = 0;
        gl().glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        return name;
    }

    Holder<IRenderScene> scene_;
    Holder<IRenderer> renderer_;
    Holder<IRenderContext> context_;
    Holder<IRenderTarget> target_;
    // Declared last and so released first, before the target, context, renderer and scene.
    std::vector<Holder<IGpuResource>> resources_;
};

// Axes along x, y and z; size 1, depth 2, aspect 0.5 (half height 0.25).
void fillCloudRecord(CameraCloudRecord& record, float x, std::uint32_t colour)
{
    // Clearing the record also resets its `zero` field, which a test sets to have the camera left
    // out; set that field after this call.
    record = {};
    // The position is in elements 12 to 14, here (x, 5, 0), so writing pose[12] moves the camera
    // along x.
    const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 5, 0, 1};
    std::memcpy(record.pose, pose, sizeof(pose));
    record.depthFactor = 2.0f;
    record.aspect = 0.5f;
    record.size = 1.0f;
    record.colour = colour;
}

TEST_F(CameraResourcesTest, CloudBuildsAtItsFirstOpaquePassAndFollowsTheCameraScaleWithoutANotification)
{
    Holder<ICameraCloud> cloud;
    ASSERT_EQ(createCameraCloudNode(cloud.put()), S_OK);
    CameraCloudRecord* records = nullptr;
    ASSERT_EQ(cloud->resizeCameras(1, &records), S_OK);
    fillCloudRecord(records[0], 0.0f, 0xFF00FF00u);
    Holder<IDrawable> drawable = make(createCameraCloudResource, cloud.get());
    ASSERT_TRUE(drawable);

    // Nothing is read before the first pass 0: a record changed after the
    // resource was made, without any update, is what gets drawn.
    records[0].pose[12] = 10.0f;
    // The first transparent pass succeeds yet binds no index buffer, which shows that the build
    // waits for the opaque pass.
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Transparent), S_OK);
    EXPECT_TRUE(indices().empty());
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Opaque), S_OK);
    std::vector<ColourVertex> frame = vertices<ColourVertex>();
    ASSERT_EQ(frame.size(), 13u);
    EXPECT_EQ(indices().size(), 32u);
    // Bottom left corner: P + (-0.5, -0.25, 2); the apex is the centre.
    EXPECT_FLOAT_EQ(frame[0].x, 9.5f);
    EXPECT_FLOAT_EQ(frame[0].y, 4.75f);
    EXPECT_FLOAT_EQ(frame[0].z, 2.0f);
    EXPECT_FLOAT_EQ(frame[12].x, 10.0f);
    EXPECT_EQ(frame[5].colour, 0xFF00FF00u);

    // Parameter 0 is the camera scale. Doubling it doubles the corner's distance from the centre:
    // x is 10 - 1 = 9, y is 5 - 0.5 = 4.5 and z is 4, while the apex stays at x = 10. No update()
    // is called in between.
    ASSERT_EQ(renderer_->setViewParameter(0, 2.0f), S_OK);
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Opaque), S_OK);
    frame = vertices<ColourVertex>();
    ASSERT_EQ(frame.size(), 13u);
    EXPECT_FLOAT_EQ(frame[0].x, 9.0f);
    EXPECT_FLOAT_EQ(frame[0].y, 4.5f);
    EXPECT_FLOAT_EQ(frame[0].z, 4.0f);
    EXPECT_FLOAT_EQ(frame[12].x, 10.0f);
}

TEST_F(CameraResourcesTest, SkippedCloudCamerasLeaveTheFollowingCamerasOnTheirOwnThumbnailTiles)
{
    Holder<ICameraCloud> cloud;
    ASSERT_EQ(createCameraCloudNode(cloud.put()), S_OK);
    CameraCloudRecord* records = nullptr;
    ASSERT_EQ(cloud->resizeCameras(4, &records), S_OK);
    fillCloudRecord(records[0], 0.0f, 0xFF0000FFu);
    fillCloudRecord(records[1], 1.0f, 0xFF00FF00u);
    // Two ways to be left out are covered: camera 2 has colour 0, and camera 1 gets a nonzero
    // `zero` field below. Cameras 0 and 3 remain.
    fillCloudRecord(records[2], 2.0f, 0u);
    fillCloudRecord(records[3], 3.0f, 0xFFFF0000u);
    const float excluded = 1.0f;
    std::memcpy(&records[1].zero, &excluded, sizeof(excluded));
    std::uint32_t tile = 0;
    std::uint32_t side = 0;
    const std::uint32_t* texels = nullptr;
    ASSERT_EQ(cloud->getThumbnailAtlas(&tile, &side, &texels), S_OK);
    ASSERT_GT(tile, 0u);
    // The atlas must have room for four tiles, or camera 3 would have no tile of its own to check.
    ASSERT_GE(side / tile * (side / tile), 4u);
    const std::uint32_t perRow = side / tile;
    // The width of a tile in texture coordinates. With two tiles a row it would be 0.5, and tile 3
    // would start at (0.5, 0.5).
    const float u = static_cast<float>(tile) / static_cast<float>(side);

    Holder<IDrawable> drawable = make(createCameraCloudResource, cloud.get());
    ASSERT_TRUE(drawable);
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Opaque), S_OK);
    const std::vector<ColourVertex> frame = vertices<ColourVertex>();
    // Two cameras of 13 vertices and 32 indices. Vertex 25 is therefore the second apex, and index
    // 32 the first one of the second camera.
    ASSERT_EQ(frame.size(), 26u);
    EXPECT_EQ(indices().size(), 64u);
    // The second camera drawn is camera 3, its lines numbered from 13.
    EXPECT_FLOAT_EQ(frame[25].x, 3.0f);
    EXPECT_EQ(frame[13].colour, 0xFFFF0000u);
    EXPECT_EQ(indices()[32], 13u);

    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Overlay), S_OK);
    EXPECT_NE(boundTexture(), 0);
    const std::vector<UvVertex> image = vertices<UvVertex>();
    // Two grids of 16 vertices. Each grid has 3 x 3 cells at 12 indices a cell, so 108 indices a
    // camera and 216 in all.
    ASSERT_EQ(image.size(), 32u);
    EXPECT_EQ(indices().size(), 216u);
    // Each camera's first image vertex sits at its tile's origin: camera 0
    // in tile 0, camera 3 in tile 3.
    struct Case {
        std::size_t vertex;
        std::uint32_t tileIndex;
    };
    // Vertices 0 and 16 start the two grids. Camera 3 is second in the buffer but must keep tile
    // 3; numbering tiles by drawn position would give it tile 1.
    for (const Case& c : {Case{0, 0}, Case{16, 3}}) {
        SCOPED_TRACE(c.tileIndex);
        EXPECT_FLOAT_EQ(image[c.vertex].u, static_cast<float>(c.tileIndex % perRow) * u);
        EXPECT_FLOAT_EQ(image[c.vertex].v, static_cast<float>(c.tileIndex / perRow) * u);
        // The last vertex of the 4 x 4 grid is one tile further on.
        EXPECT_FLOAT_EQ(image[c.vertex + 15].u, static_cast<float>(c.tileIndex % perRow + 1) * u);
    }
}

TEST_F(CameraResourcesTest, CloudWithoutThumbnailsDrawsItsFramesOnlyAndMakesTheAtlasWhenTheyComeBack)
{
    Holder<ICameraCloud> cloud;
    ASSERT_EQ(createCameraCloudNode(cloud.put()), S_OK);
    CameraCloudRecord* records = nullptr;
    ASSERT_EQ(cloud->resizeCameras(1, &records), S_OK);
    fillCloudRecord(records[0], 0.0f, 0xFFFFFFFFu);
    Holder<IDrawable> drawable = make(createCameraCloudResource, cloud.get());
    ASSERT_TRUE(drawable);

    // Parameter 1 at 0 turns the thumbnails off. It is set before the first opaque pass, so the
    // resource is first built without them.
    ASSERT_EQ(renderer_->setViewParameter(1, 0.0f), S_OK);
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Opaque), S_OK);
    EXPECT_EQ(indices().size(), 32u);
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Overlay), S_OK);
    EXPECT_TRUE(indices().empty());
    EXPECT_EQ(boundTexture(), 0);

    ASSERT_EQ(renderer_->setViewParameter(1, 1.0f), S_OK);
    // The opaque pass comes before the overlay pass here too, giving the resource its chance to
    // see the changed parameter; no update() is sent.
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Opaque), S_OK);
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Overlay), S_OK);
    EXPECT_EQ(indices().size(), 108u);
    EXPECT_NE(boundTexture(), 0);
}

TEST_F(CameraResourcesTest, ViewCameraDrawsItsFrameAndAnImageOnlyWhenTheImageHasTexels)
{
    Holder<IViewCamera> camera;
    ASSERT_EQ(createViewCamera(camera.put()), S_OK);
    Holder<IDrawable> drawable = make(createCameraResource, camera.get());
    ASSERT_TRUE(drawable);

    // Width 1 (the view pair's value), aspect 0.75, depth 1.22: vertex 9
    // ends the bottom edge at (0.5, -0.375), the apex is last.
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Opaque), S_OK);
    std::vector<ColourVertex> frame = vertices<ColourVertex>();
    // Nine vertices for each of the four sides, which makes vertex 9 the next corner, and the apex
    // as vertex 36.
    ASSERT_EQ(frame.size(), 37u);
    EXPECT_EQ(indices().size(), 80u);
    EXPECT_FLOAT_EQ(frame[9].x, 0.5f);
    EXPECT_FLOAT_EQ(frame[9].y, -0.375f);
    EXPECT_FLOAT_EQ(frame[9].z, 1.22f);
    EXPECT_FLOAT_EQ(frame[36].z, 0.0f);
    EXPECT_EQ(frame[0].colour, 0xFFFFFFFFu);

    // A 0 x 0 image: the image pass draws nothing.
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Transparent), S_OK);
    EXPECT_TRUE(indices().empty());
    EXPECT_EQ(boundTexture(), 0);

    // The texels are written through the returned pointer first and announced afterwards. The
    // camera is in no scene, so the test has to send ChangeImage to the resource itself.
    std::uint32_t* texels = nullptr;
    ASSERT_EQ(camera->setImageSize(2, 2, &texels), S_OK);
    for (int i = 0; i < 4; ++i)
        texels[i] = 0xFF336699u;
    Holder<IGpuResource> resource;
    ASSERT_EQ(drawable.queryTo(resource), S_OK);
    ASSERT_EQ(resource->update(context_.get(), nullptr, NodeChangeFlags::ChangeImage), S_OK);
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Transparent), S_OK);
    // The image is a 10 x 10 grid: 100 vertices, and 81 cells at 12 indices each make 972.
    EXPECT_EQ(indices().size(), 972u);
    EXPECT_EQ(vertices<UvVertex>().size(), 100u);
    EXPECT_NE(boundTexture(), 0);

    ASSERT_EQ(renderer_->setViewParameter(0, 2.0f), S_OK);
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Opaque), S_OK);
    frame = vertices<ColourVertex>();
    ASSERT_EQ(frame.size(), 37u);
    EXPECT_FLOAT_EQ(frame[9].x, 1.0f);
    EXPECT_FLOAT_EQ(frame[9].y, -0.75f);
    EXPECT_FLOAT_EQ(frame[9].z, 2.44f);
}

TEST_F(CameraResourcesTest, GlyphsScaleTheirNearPartAndKeepTheirScreenOffsets)
{
    Holder<ICameraHighlightList> list;
    ASSERT_EQ(createCameraHighlightNode(list.put(), u"hotCameras"), S_OK);
    CameraFrustumRecord* records = nullptr;
    ASSERT_EQ(list->resize(2, &records), S_OK);
    for (int i = 0; i < 2; ++i) {
        records[i] = {};
        const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, static_cast<float>(i), 0, 0, 1};
        std::memcpy(records[i].pose, pose, sizeof(pose));
        records[i].depthFactor = 1.0f;
        records[i].aspect = 1.0f;
        records[i].shift = 2.0f;
        records[i].size = 1.0f;
        records[i].extra = 1.0f;
        records[i].colour = 0xFF00FFFFu;
    }
    // Leaves record 0 out, so 13 vertices are expected instead of 26 and the apex at index 12
    // belongs to record 1, at x = 1.
    const float excluded = 1.0f;
    std::memcpy(&records[0].zero, &excluded, sizeof(excluded));
    Holder<IDrawable> drawable = make(createCameraGlyphResource, list.get());
    ASSERT_TRUE(drawable);

    // Record 1 only. Near scale 1, far scale 2, pulled back by 2 along z:
    // vertex 0 is near (0.5, -0.5, 1) from P, far (-1, -1, 0).
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Opaque), S_OK);
    std::vector<OffsetVertex> glyph = vertices<OffsetVertex>();
    ASSERT_EQ(glyph.size(), 13u);
    EXPECT_EQ(indices().size(), 32u);
    EXPECT_FLOAT_EQ(glyph[0].x, 0.5f);
    EXPECT_FLOAT_EQ(glyph[0].z, 1.0f);
    // Far minus near for record 1 at x = 1: x is 0 - 0.5 = -0.5 and z is 0 - 1 = -1. At the apex
    // the pull back alone is left, hence -2.
    EXPECT_FLOAT_EQ(glyph[0].ox, -0.5f);
    EXPECT_FLOAT_EQ(glyph[0].oz, -1.0f);
    EXPECT_FLOAT_EQ(glyph[12].x, 1.0f);
    EXPECT_FLOAT_EQ(glyph[12].oz, -2.0f);

    ASSERT_EQ(renderer_->setViewParameter(0, 2.0f), S_OK);
    ASSERT_EQ(drawPass(drawable.get(), RenderPass::Opaque), S_OK);
    glyph = vertices<OffsetVertex>();
    ASSERT_EQ(glyph.size(), 13u);
    // Scale 2 moves the near corner to x = 1 - 1 = 0 and z = 2, but the offsets keep the values
    // they had at scale 1.
    EXPECT_FLOAT_EQ(glyph[0].x, 0.0f);
    EXPECT_FLOAT_EQ(glyph[0].z, 2.0f);
    EXPECT_FLOAT_EQ(glyph[0].ox, -0.5f);
    EXPECT_FLOAT_EQ(glyph[0].oz, -1.0f);
    EXPECT_FLOAT_EQ(glyph[12].oz, -2.0f);
}

TEST_F(CameraResourcesTest, HiddenCameraNodesAnswerOneAndDrawNothingInAnyPass)
{
    Holder<ICameraCloud> cloud;
    ASSERT_EQ(createCameraCloudNode(cloud.put()), S_OK);
    CameraCloudRecord* records = nullptr;
    ASSERT_EQ(cloud->resizeCameras(1, &records), S_OK);
    fillCloudRecord(records[0], 0.0f, 0xFFFFFFFFu);
    Holder<ICameraHighlightList> list;
    ASSERT_EQ(createCameraHighlightNode(list.put(), u"selectedCameras"), S_OK);
    CameraFrustumRecord* frusta = nullptr;
    ASSERT_EQ(list->resize(1, &frusta), S_OK);
    frusta[0] = {};
    // An identity pose, set through its diagonal because the record was just zeroed.
    frusta[0].pose[0] = frusta[0].pose[5] = frusta[0].pose[10] = frusta[0].pose[15] = 1.0f;
    frusta[0].size = frusta[0].aspect = frusta[0].depthFactor = 1.0f;
    frusta[0].colour = 0xFFFFFFFFu;

    struct Case {
        const char* name;
        GpuResourceFactory factory;
        IUnknown* node;
    };
    for (const Case& c : {Case{"cloud", createCameraCloudResource, cloud.get()},
                          Case{"glyphs", createCameraGlyphResource, list.get()}}) {
        SCOPED_TRACE(c.name);
        ISceneNode* node = borrowInterface<ISceneNode>(c.node);
        ASSERT_NE(node, nullptr);
        // The flag is added to those already set, and no update() follows, so the draw itself has
        // to notice it. S_FALSE is the value 1 expected below.
        ASSERT_EQ(node->setDisplayFlags(node->getDisplayFlags() | NodeDisplayFlags::Hidden), S_OK);
        Holder<IDrawable> drawable = make(c.factory, c.node);
        ASSERT_TRUE(drawable);
        for (std::uint32_t pass : {RenderPass::Opaque, RenderPass::Transparent, RenderPass::Overlay}) {
            EXPECT_EQ(drawPass(drawable.get(), pass), S_FALSE);
            EXPECT_TRUE(indices().empty());
            EXPECT_EQ(boundTexture(), 0);
        }
        // Shown again, the same resource draws its frames.
        ASSERT_EQ(node->setDisplayFlags(node->getDisplayFlags() & ~NodeDisplayFlags::Hidden), S_OK);
        EXPECT_EQ(drawPass(drawable.get(), RenderPass::Opaque), S_OK);
        EXPECT_EQ(indices().size(), 32u);
    }
}

TEST_F(CameraResourcesTest, CloudInTheSceneDrawsForTargetsOfItsViewMaskAndRebuildsAtItsCommit)
{
    Holder<ICameraCloud> cloud;
    ASSERT_EQ(createCameraCloudNode(cloud.put()), S_OK);
    CameraCloudRecord* records = nullptr;
    ASSERT_EQ(cloud->resizeCameras(1, &records), S_OK);
    fillCloudRecord(records[0], 0.0f, 0xFFFFFFFFu);
    ISceneNode* node = borrowInterface<ISceneNode>(cloud.get());
    ASSERT_NE(node, nullptr);
    // The mask is set before the node joins the scene, so the first dispatch already finds it in
    // place.
    node->setViewMask(0x4);
    Holder<ISceneGroup> root;
    ASSERT_EQ(scene_->getRoot(root.put()), S_OK);
    ASSERT_EQ(root->addChild(node), S_OK);
    ASSERT_EQ(scene_->dispatchSceneChanges(), S_OK);
    // With thumbnails on, the overlay pass would leave 20-byte image vertices bound, and drawFor
    // would misread them as ColourVertex.
    ASSERT_EQ(renderer_->setViewParameter(1, 0.0f), S_OK);

    // The frames are the last thing the passes draw without thumbnails.
    const auto drawFor = [&](std::uint32_t targetMask) {
        // This path goes through drawScenePasses and not drawPass, so the bindings are cleared
        // here; otherwise a target that gets nothing would show the previous draw's buffer.
        gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
        gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        EXPECT_EQ(context_->drawScenePasses(nullptr, target_.get(), targetMask), S_OK);
        return vertices<ColourVertex>();
    };
    // Mask 0x1 shares no bit with the node's 0x4 and draws nothing. Mask 0x5 shares one, and one
    // is enough.
    EXPECT_TRUE(drawFor(0x1).empty());
    std::vector<ColourVertex> frame = drawFor(0x4 | 0x1);
    ASSERT_EQ(frame.size(), 13u);
    EXPECT_FLOAT_EQ(frame[12].x, 0.0f);

    // Resizing hands out the record pointer again, and both records are filled through the new
    // one. The commit and then the dispatch carry the change to the resource, with no update()
    // from the test.
    ASSERT_EQ(cloud->resizeCameras(2, &records), S_OK);
    fillCloudRecord(records[0], 1.0f, 0xFFFFFFFFu);
    fillCloudRecord(records[1], 2.0f, 0xFFFFFFFFu);
    ASSERT_EQ(cloud->commitCameras(), S_OK);
    ASSERT_EQ(scene_->dispatchSceneChanges(), S_OK);
    frame = drawFor(0x4);
    ASSERT_EQ(frame.size(), 26u);
    EXPECT_FLOAT_EQ(frame[12].x, 1.0f);
    EXPECT_FLOAT_EQ(frame[25].x, 2.0f);
}

// Needs no GL context, so it uses no fixture and runs even where the other tests skip. It compares
// factory addresses and makes no resource.
TEST(GpuResourceKindsTest, DefaultTableMakesTheCameraResources)
{
    const GpuResourceKindTable& kinds = defaultGpuResourceKinds();
    EXPECT_EQ(kinds.factoryFor(kViewCameraKind), &createCameraResource);
    EXPECT_EQ(kinds.factoryFor(kCameraCloudKind), &createCameraCloudResource);
    EXPECT_EQ(kinds.factoryFor(kCameraHighlightListKind), &createCameraGlyphResource);
}

} // namespace
} // namespace vm::render_gl
