// The geometry picker on a headless GL context: a mesh part of the active
// model drawn into the view's offscreen id image gives the surface point
// under the pixel, the background gives no ids, and vertex mode lets the
// image go for the ray.
#include "applications/ui/geometry_picker.h"

#include "applications/render/gl/mesh_resources.h"
#include "applications/render/gl/testing/headless_renderer.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/view_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vm {
namespace {

constexpr std::uint32_t kWidth = 32;
constexpr std::uint32_t kHeight = 24;
constexpr GUID kModelId = makeGuid("5A1B2C3D-0000-4E5F-8A9B-0C1D2E3F4A5B");
constexpr char16_t kModelName[] = u"5A1B2C3D-0000-4E5F-8A9B-0C1D2E3F4A5B";

Holder<IElementBuffer> elements(std::uint32_t format, std::uint32_t count, std::uint32_t size, const void* bytes)
{
    Holder<IElementBuffer> buffer;
    EXPECT_EQ(createPixelBuffer(buffer.put(), format), S_OK);
    void* data = nullptr;
    EXPECT_EQ(buffer->lock(count, size, &data), S_OK);
    std::memcpy(data, bytes, static_cast<std::size_t>(count) * size);
    EXPECT_EQ(buffer->unlock(), S_OK);
    return buffer;
}

class GeometryPickerGlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!device_.start(&reason))
            GTEST_SKIP() << reason;
        IRenderScene* scene = device_.scene();
        Holder<ISceneGroup> root;
        ASSERT_EQ(scene->getRoot(root.put()), S_OK);
        Holder<ISceneGroup> parent(root.get());
        for (const char16_t* name : {u"reconstruction", u"models", kModelName}) {
            Holder<ISceneGroup> group;
            ASSERT_EQ(createGroupNode(group.put(), name), S_OK);
            ASSERT_EQ(parent->addChild(borrowInterface<ISceneNode>(group.get())), S_OK);
            parent = group;
        }
        // The square of half side 1 in the plane z = 0.
        const float vertices[12] = {-1, -1, 0, -1, 1, 0, 1, 1, 0, 1, -1, 0};
        const std::uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
        Holder<IMeshGeometry> part;
        ASSERT_EQ(createMeshPartNode(part.put(), u"part0"), S_OK);
        ASSERT_EQ(part->setShadingMode(render_gl::MeshShading::Lit), S_OK);
        ASSERT_EQ(part->setData(MeshDataSlot::Vertices, elements(ElementFormat::Vertices, 4, 12, vertices).get()),
                  S_OK);
        ASSERT_EQ(
            part->setData(MeshDataSlot::TriangleIndices, elements(ElementFormat::TriangleIndices, 6, 4, indices).get()),
            S_OK);
        ASSERT_EQ(parent->addChild(borrowInterface<ISceneNode>(part.get())), S_OK);
        ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);

        // Five units in front of the square, looking along +z.
        ASSERT_EQ(createViewCamera(camera_.put()), S_OK);
        const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
        ASSERT_EQ(borrowInterface<ISceneNode>(camera_.get())->setLocalTransform(pose), S_OK);
        render_gl::WindowTargetOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.samples = 1;
        ASSERT_EQ(render_gl::createWindowRenderTarget(nullptr, device_.renderer(), render_gl::TargetFlags::SceneView,
                                                      window_.put(), &options),
                  S_OK);
        ASSERT_EQ(window_->setCamera(camera_.get()), S_OK);
        ASSERT_EQ(createViewHost(host_.put(), nullptr, nullptr), S_OK);
        ASSERT_EQ(host_->setRenderTarget(window_.get()), S_OK);

        sources_.scene.retain(scene);
        sources_.renderMode = [this] { return mode_; };
        sources_.activeItemId = [](GUID* out) {
            *out = kModelId;
            return S_OK;
        };
        ASSERT_EQ(createGeometryPicker(sources_, nullptr, picker_.put()), S_OK);
    }

    void TearDown() override
    {
        picker_.reset();
        host_.reset();
        if (window_)
            (void)window_->shutdown();
        window_.reset();
        sources_ = {};
    }

    render_gl::testing::HeadlessRenderer device_;
    Holder<IViewCamera> camera_;
    Holder<render_gl::IWindowRenderTarget> window_;
    Holder<IViewHost> host_;
    GeometryPickerSources sources_;
    Holder<GeometryPicker> picker_;
    std::uint32_t mode_ = 2;
};

TEST_F(GeometryPickerGlTest, TheMeshUnderTheCentreGivesItsSurfacePoint)
{
    ASSERT_EQ(picker_->bindView(host_.get()), S_OK);
    ASSERT_NE(picker_->idPicker(), nullptr) << "a solid mesh of the active model picks through the id image";

    PickRecord hit{};
    preparePickRecord(&hit);
    ASSERT_EQ(picker_->pick(kWidth / 2, kHeight / 2, &hit), S_OK);
    EXPECT_EQ(hit.hitFlags & PickHitFlags::IdsValid, PickHitFlags::IdsValid);
    const float w = hit.hitPoint[3];
    ASSERT_NE(w, 0.0f);
    // The id image's depth is 32-bit float over depths 0.01 to 10000: a
    // few thousandths of a unit at five units.
    EXPECT_NEAR(hit.hitPoint[0] / w, 0.0f, 5e-3f);
    EXPECT_NEAR(hit.hitPoint[1] / w, 0.0f, 5e-3f);
    EXPECT_NEAR(hit.hitPoint[2] / w, 0.0f, 5e-3f);
    EXPECT_NEAR(hit.bestDepth, 5.0f, 5e-3f);

    // The view's corner shows the background: no ids there.
    PickRecord background{};
    preparePickRecord(&background);
    ASSERT_EQ(picker_->pick(0, 0, &background), S_OK);
    EXPECT_EQ(background.hitFlags & PickHitFlags::IdsValid, 0u);

    // Vertex mode lets the image go and the scene's ray answers: the same
    // as a ray cast by hand (the mesh's own hit test needs the program's
    // spatial index, which this test has not, and says so).
    mode_ = 1;
    ASSERT_EQ(picker_->bindView(host_.get()), S_OK);
    EXPECT_EQ(picker_->idPicker(), nullptr);
    PickRecord ray{};
    preparePickRecord(&ray);
    PickRecord byHand{};
    preparePickRecord(&byHand);
    const HRESULT expected = pickRay(device_.scene(), nullptr, camera_.get(), kWidth, kHeight, kWidth / 2.0f,
                                     kHeight / 2.0f, &byHand);
    EXPECT_EQ(picker_->pick(kWidth / 2, kHeight / 2, &ray), expected);
    EXPECT_EQ(ray.hitFlags, byHand.hitFlags);
}

} // namespace
} // namespace vm
