// The tool overlays' two-colour triangles on a real GL context: one buffer
// per view, the colours each view shows (read back from a framebuffer),
// and when a view's buffer is built again or freed.
#include "applications/render/gl/overlay_resources.h"

#include "applications/render/gl/gpu_resource_kinds.h"
#include "applications/render/gl/renderer.h"
#include "applications/render/gl/tests/fake_render_target.h"
#include "applications/render/scene/scene_node.h"
#include "platform/gl/gl_framebuffer.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vm::render_gl {
namespace {

using testing::FakeRenderTarget;

// Colours are packed as 0xAARRGGBB, so kRed is read back from the framebuffer as {255, 0, 0}.
constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;
constexpr std::uint32_t kSide = 16;

// Stands for a window host; tells when it goes.
class FakeHost final : public ComObject<FakeHost, IUnknown> {
public:
    // Runs when the last reference is released, which is how a test sees that the resource has let
    // go. The flag must outlive the host.
    ~FakeHost() override
    {
        if (gone)
            *gone = true;
    }
    bool* gone = nullptr;
};

// What the overlay shows one view.
struct ViewMesh {
    std::vector<float> positions;
    std::vector<OverlayTriangle> triangles;
    std::vector<float> values;
    std::int32_t version = 1;
    // Anything but S_OK is answered by getOverlayMesh as it is, with the outputs left unfilled.
    HRESULT answer = S_OK;
};

// A square over the whole view (identity matrices) at depth 0.5, both
// triangles coloured alike; each corner carries `weight`.
ViewMesh square(std::uint32_t a, std::uint32_t b = kBlue, std::uint32_t c = kGreen, float weight = 1.0f)
{
    ViewMesh mesh;
    // Four floats a corner: x, y, z and weight. The corners run bottom left, bottom right, top
    // right, top left, so the triangles share the diagonal from corner 0 to corner 2. The centre
    // pixel that the tests read lies on that diagonal, which is why both triangles need the same
    // colours.
    mesh.positions = {-1, -1, 0.5f, weight, 1, -1, 0.5f, weight, 1, 1, 0.5f, weight, -1, 1, 0.5f, weight};
    mesh.triangles = {{{0, 1, 2}, kNoOverlayValue, a, b, c}, {{0, 2, 3}, kNoOverlayValue, a, b, c}};
    return mesh;
}

// An overlay that is also a scene node, so that it can be hidden.
class FakeOverlay final : public SceneNodeObject<FakeOverlay, IOverlayGeometry> {
public:
    // Lends pointers into the stored mesh instead of copying it, so they hold only until a test
    // changes or erases that entry. A view without an entry is refused with E_FAIL.
    HRESULT getOverlayMesh(IUnknown* viewKey, OverlayMesh* out) override
    {
        // Counted before any refusal, so it tells how often the mesh was asked for, not how often
        // it was given.
        ++meshCalls;
        const auto found = meshes.find(viewKey);
        if (found == meshes.end())
            return E_FAIL;
        const ViewMesh& mesh = found->second;
        if (mesh.answer != S_OK)
            return mesh.answer;
        out->positions = mesh.positions.data();
        out->positionCount = static_cast<std::uint32_t>(mesh.positions.size() / 4);
        out->triangles = mesh.triangles.data();
        out->triangleCount = static_cast<std::uint32_t>(mesh.triangles.size());
        // data() of an empty vector need not be null, so null is answered explicitly.
        out->values = mesh.values.empty() ? nullptr : mesh.values.data();
        out->valueCount = static_cast<std::uint32_t>(mesh.values.size());
        out->world = nullptr;
        out->version = mesh.version;
        return S_OK;
    }
    // The matrix is filled even when worldAnswer is a failure, so a draw that fails does so
    // because of the result code and not because of a bad matrix.
    HRESULT getOverlayWorld(IUnknown*, float world[16]) override
    {
        setIdentityMatrix(world);
        return worldAnswer;
    }
    IUnknown* getSelectedViewKey() override { return selected; }

    // The keys are plain pointers without a reference, so an entry here does not keep its host
    // alive and cannot disturb the lifetime checks.
    std::map<IUnknown*, ViewMesh> meshes;
    IUnknown* selected = nullptr;
    HRESULT worldAnswer = S_OK;
    int meshCalls = 0;
};

using Rgb = std::array<int, 3>;

// Sets up a scene, a renderer, a small framebuffer and one fake overlay. A test fills
// overlay_->meshes by host, makes a resource with makeResource, then draws with shown or drawInto
// and compares the centre pixel.
class OverlayResourceTest : public gl::testing::HeadlessGlTest {
protected:
    void SetUp() override
    {
        HeadlessGlTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // set-up would go on without a GL context.
        if (IsSkipped())
            return;
        ASSERT_EQ(createRenderScene(scene_.put()), S_OK);
        std::string log;
        ASSERT_EQ(createRenderer(scene_.get(), &gl(), renderer_.put(), &log), S_OK) << log;
        ASSERT_EQ(renderer_.queryTo(context_), S_OK);
        gl::FramebufferDesc desc;
        desc.width = kSide;
        desc.height = kSide;
        std::string reason;
        ASSERT_EQ(gl::Framebuffer::create(&gl(), desc, &framebuffer_, &reason), S_OK) << reason;
        overlay_.retain(new FakeOverlay);
    }

    void TearDown() override
    {
        // Resources are detached first, while the context they are given still exists; the
        // framebuffer, renderer and scene follow, and the base goes last. A test may have detached
        // its resource already, so the result is ignored. TearDown also runs after a skip, hence
        // the null checks below.
        for (Holder<IGpuResource>& resource : resources_)
            (void)resource->detach(context_.get(), nullptr);
        resources_.clear();
        framebuffer_.reset();
        if (renderer_)
            (void)renderer_->shutdown();
        context_ = nullptr;
        renderer_ = nullptr;
        if (scene_)
            (void)scene_->shutdown();
        scene_ = nullptr;
        HeadlessGlTest::TearDown();
    }

    // Goes through the registry of kinds, so the registration is tested along with the resource.
    // The pointer answered is borrowed: resources_ holds the reference until TearDown, and callers
    // must not release it. Null means that no resource was made.
    IDrawable* makeResource()
    {
        const GpuResourceFactory factory = defaultGpuResourceKinds().factoryFor(kOverlayGeometryKind);
        EXPECT_EQ(factory, &createTwoColorMeshResource);
        if (!factory)
            return nullptr;
        Holder<IGpuResource> resource;
        EXPECT_EQ(factory(context_.get(), static_cast<IOverlayGeometry*>(overlay_.get()), resource.put()), S_OK);
        if (!resource)
            return nullptr;
        resources_.push_back(resource);
        return borrowInterface<IDrawable>(resource.get());
    }

    // The host is the key under which the overlay looks up the view's mesh, so two targets with
    // different hosts count as two views.
    static Holder<FakeRenderTarget> targetOf(IUnknown* host)
    {
        Holder<FakeRenderTarget> target = FakeRenderTarget::make(kSide, kSide);
        target->host = host;
        return target;
    }

    // Clears to white with `depth`, draws `pass` into `target` and answers
    // the draw's result and the centre pixel.
    HRESULT drawInto(IDrawable* drawable, IRenderTarget* target, std::uint32_t pass, Rgb* centre, float depth = 1.0f)
    {
        framebuffer_->bindForDrawing();
        EXPECT_EQ(context_->setViewConstants(target->getViewBlock()), S_OK);
        gl::DeviceContext* device = context_->getContext();
        constexpr float kWhite[4] = {1, 1, 1, 1};
        device->clearColor(kWhite);
        // The square lies between the two depths the tests clear to: 1 leaves it in front, 0 puts
        // it behind.
        device->clearDepth(depth);
        const HRESULT hr = drawable->draw(pass, context_.get(), target);
        std::vector<std::uint8_t> pixels(framebuffer_->colorBytes());
        EXPECT_EQ(framebuffer_->readColor(pixels.data(), pixels.size()), S_OK);
        // Four bytes a pixel, row by row: for side 16 the pixel (8, 8) starts at 4 * (8 * 16 + 8)
        // = 544. Alpha is not compared.
        const std::size_t at = 4 * ((kSide / 2) * kSide + kSide / 2);
        if (centre)
            *centre = {pixels[at], pixels[at + 1], pixels[at + 2]};
        return hr;
    }

    Rgb shown(IDrawable* drawable, IRenderTarget* target)
    {
        Rgb centre{};
        EXPECT_EQ(drawInto(drawable, target, RenderPass::Transparent, &centre), S_OK);
        return centre;
    }

    // Reads the binding that the last draw left behind, so it must be called straight after the
    // draw in question. It relies on the resource leaving its vertex buffer bound.
    GLuint boundVertexBuffer()
    {
        GLint buffer = 0;
        gl().glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
        return static_cast<GLuint>(buffer);
    }

    Holder<IRenderScene> scene_;
    Holder<IRenderer> renderer_;
    Holder<IRenderContext> context_;
    std::unique_ptr<gl::Framebuffer> framebuffer_;
    Holder<FakeOverlay> overlay_;
    std::vector<Holder<IGpuResource>> resources_;
};

constexpr Rgb kWhiteRgb = {255, 255, 255};
constexpr Rgb kRedRgb = {255, 0, 0};
constexpr Rgb kGreenRgb = {0, 255, 0};
constexpr Rgb kBlueRgb = {0, 0, 255};

TEST_F(OverlayResourceTest, EachViewDrawsTheTrianglesItsOwnHostWasGiven)
{
    Holder<FakeHost> left;
    Holder<FakeHost> right;
    left.retain(new FakeHost);
    right.retain(new FakeHost);
    // One version for both, so that a buffer shared between the views
    // would not be built again for the second one.
    overlay_->meshes[left.get()] = square(kRed);
    overlay_->meshes[right.get()] = square(kGreen);
    IDrawable* drawable = makeResource();
    ASSERT_NE(drawable, nullptr);
    Holder<FakeRenderTarget> leftView = targetOf(left.get());
    Holder<FakeRenderTarget> rightView = targetOf(right.get());

    EXPECT_EQ(shown(drawable, leftView.get()), kRedRgb);
    const GLuint leftBuffer = boundVertexBuffer();
    EXPECT_EQ(shown(drawable, rightView.get()), kGreenRgb);
    const GLuint rightBuffer = boundVertexBuffer();
    // Going back to the left view shows that drawing the right one neither replaced nor overwrote
    // the left buffer.
    EXPECT_EQ(shown(drawable, leftView.get()), kRedRgb);
    EXPECT_NE(leftBuffer, 0u);
    EXPECT_NE(leftBuffer, rightBuffer);
    EXPECT_EQ(boundVertexBuffer(), leftBuffer);
}

TEST_F(OverlayResourceTest, TheSelectedViewShowsTheSecondColourTheOthersTheFirst)
{
    struct Case {
        const char* name;
        std::vector<float> values;
        std::uint32_t valueIndex;
        float weight;
        Rgb unselected;
        Rgb selected;
    };
    // An unselected view shows colour A whatever the values are. In the mixing case index 1 picks
    // 0.5, so red and blue each give 255 * 0.5 = 127.5, read back as 128. The weight darkens the
    // colour and lets no white through: 0.5 turns red into {128, 0, 0}.
    const Case cases[] = {
        {"no values", {}, 0, 1.0f, kRedRgb, kRedRgb},
        {"value index none", {1.0f}, kNoOverlayValue, 1.0f, kRedRgb, kRedRgb},
        {"value 1 is colour B", {1.0f}, 0, 1.0f, kRedRgb, kBlueRgb},
        {"value 0.5 mixes A and B", {0.0f, 0.5f}, 1, 1.0f, kRedRgb, {128, 0, 128}},
        {"value above 1 is colour C", {2.0f}, 0, 1.0f, kRedRgb, kGreenRgb},
        {"the weight scales both", {1.0f}, 0, 0.5f, {128, 0, 0}, {0, 0, 128}},
    };
    Holder<FakeHost> host;
    host.retain(new FakeHost);
    Holder<FakeRenderTarget> view = targetOf(host.get());
    for (const Case& c : cases) {
        ViewMesh mesh = square(kRed, kBlue, kGreen, c.weight);
        for (OverlayTriangle& triangle : mesh.triangles)
            triangle.valueIndex = c.valueIndex;
        mesh.values = c.values;
        overlay_->meshes[host.get()] = mesh;
        overlay_->selected = nullptr;
        // Each case needs a new resource: the version stays 1, so an earlier one would keep
        // drawing the buffer of the case before.
        IDrawable* drawable = makeResource();
        ASSERT_NE(drawable, nullptr);
        EXPECT_EQ(shown(drawable, view.get()), c.unselected) << c.name;
        const GLuint built = boundVertexBuffer();
        const int calls = overlay_->meshCalls;
        // Selecting the view changes the mix, not the buffer.
        overlay_->selected = host.get();
        EXPECT_EQ(shown(drawable, view.get()), c.selected) << c.name;
        EXPECT_EQ(boundVertexBuffer(), built) << c.name;
        // The mesh is asked for at each of these draws, since that is how its version is learned;
        // an unchanged version leaves the buffer as it is.
        EXPECT_EQ(overlay_->meshCalls, calls + 1) << c.name;
    }
}

TEST_F(OverlayResourceTest, PassesHiddenNodesAndOccludedTriangles)
{
    Holder<FakeHost> host;
    host.retain(new FakeHost);
    overlay_->meshes[host.get()] = square(kRed);
    Holder<FakeRenderTarget> view = targetOf(host.get());
    IDrawable* drawable = makeResource();
    ASSERT_NE(drawable, nullptr);
    // A quarter of red over white where the triangles are hidden.
    constexpr Rgb kFaintRed = {255, 191, 191};
    struct Case {
        const char* name;
        std::uint32_t displayFlags;
        std::uint32_t pass;
        float clearDepth; // 0 hides the triangles behind everything
        HRESULT answer;
        Rgb centre;
    };
    // Pass 1 draws what the depth test lets through and pass 2 only what lies behind, so each
    // shows white where the other shows red. Drawing nothing because of depth is still S_OK;
    // S_FALSE stands for a pass or a hidden node that is skipped altogether.
    const Case cases[] = {
        {"seen, pass 1", 0, RenderPass::Transparent, 1.0f, S_OK, kRedRgb},
        {"hidden by depth, pass 1", 0, RenderPass::Transparent, 0.0f, S_OK, kWhiteRgb},
        {"seen, pass 2", 0, RenderPass::Overlay, 1.0f, S_OK, kWhiteRgb},
        {"hidden by depth, pass 2", 0, RenderPass::Overlay, 0.0f, S_OK, kFaintRed},
        {"pass 0", 0, RenderPass::Opaque, 1.0f, S_FALSE, kWhiteRgb},
        {"object ids", 0, RenderPass::ObjectId, 1.0f, S_FALSE, kWhiteRgb},
        {"hidden node, pass 1", LayerFlags::Hidden, RenderPass::Transparent, 1.0f, S_FALSE, kWhiteRgb},
        {"hidden node, pass 2", LayerFlags::Hidden, RenderPass::Overlay, 0.0f, S_FALSE, kWhiteRgb},
    };
    for (const Case& c : cases) {
        // Set for every case, so that a hidden node does not carry over. The same resource serves
        // them all, so hiding works without a new one.
        ASSERT_EQ(overlay_->setDisplayFlags(c.displayFlags), S_OK);
        Rgb centre{};
        EXPECT_EQ(drawInto(drawable, view.get(), c.pass, &centre, c.clearDepth), c.answer) << c.name;
        // The faint red is 255 * 0.75 = 191.25 in green and blue, with red staying at 255; the
        // tolerance of 2 leaves room for rounding in the blend.
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(centre[channel], c.centre[channel], 2) << c.name << " channel " << channel;
    }

    // The hidden part takes the world matrix the view is given, and fails
    // with it.
    ASSERT_EQ(overlay_->setDisplayFlags(0), S_OK);
    overlay_->worldAnswer = E_FAIL;
    // The last case left the node hidden, which would have answered S_FALSE here, so the flags had
    // to be cleared first.
    EXPECT_EQ(drawInto(drawable, view.get(), RenderPass::Overlay, nullptr, 0.0f), E_FAIL);
}

TEST_F(OverlayResourceTest, ABufferIsBuiltAgainOnlyForANewVersionOrAfterTheMeshWasRefused)
{
    Holder<FakeHost> host;
    host.retain(new FakeHost);
    overlay_->meshes[host.get()] = square(kRed);
    Holder<FakeRenderTarget> view = targetOf(host.get());
    IDrawable* drawable = makeResource();
    ASSERT_NE(drawable, nullptr);
    EXPECT_EQ(shown(drawable, view.get()), kRedRgb);

    // New colours under the old version are not read again.
    ViewMesh& mesh = overlay_->meshes[host.get()];
    // square() starts at version 1 again, the version already built, so the red buffer stays in
    // use until the version is raised.
    mesh = square(kGreen);
    EXPECT_EQ(shown(drawable, view.get()), kRedRgb);
    mesh.version = 2;
    EXPECT_EQ(shown(drawable, view.get()), kGreenRgb);

    // A refusal is answered and leaves the view empty; the same version
    // answered again is built again.
    mesh = square(kBlue);
    // Version 2 is the one built last, so only the refusal in between can explain the blue at the
    // end.
    mesh.version = 2;
    mesh.answer = E_FAIL;
    Rgb centre{};
    EXPECT_EQ(drawInto(drawable, view.get(), RenderPass::Transparent, &centre), E_FAIL);
    EXPECT_EQ(centre, kWhiteRgb);
    // The mesh is still refused, yet this pass answers S_OK: the refusal is reported by the
    // transparent pass, and nothing is left here to draw.
    EXPECT_EQ(drawInto(drawable, view.get(), RenderPass::Overlay, &centre, 0.0f), S_OK);
    EXPECT_EQ(centre, kWhiteRgb);
    mesh.answer = S_OK;
    EXPECT_EQ(shown(drawable, view.get()), kBlueRgb);

    // A triangle past the positions, or a value past the values, is refused
    // once and draws nothing until the next version.
    struct Case {
        const char* name;
        std::uint32_t corner;
        std::uint32_t valueIndex;
    };
    // The square has corners 0 to 3 and there is one value, so corner 4 and value index 1 are the
    // first ones out of range. In the second case corner 2 is valid, which leaves the value index
    // as the only error.
    const Case cases[] = {{"corner past the positions", 4, kNoOverlayValue}, {"value past the values", 2, 1}};
    std::int32_t version = 3;
    for (const Case& c : cases) {
        mesh = square(kRed);
        mesh.values = {0.5f};
        mesh.triangles[1].corners[2] = c.corner;
        mesh.triangles[1].valueIndex = c.valueIndex;
        mesh.version = version++;
        EXPECT_EQ(drawInto(drawable, view.get(), RenderPass::Transparent, &centre), E_INVALIDARG) << c.name;
        EXPECT_EQ(centre, kWhiteRgb) << c.name;
        // Unlike a refusal by the overlay, a bad mesh is remembered with its version: the second
        // draw does not try it again and answers S_OK with an empty view.
        EXPECT_EQ(drawInto(drawable, view.get(), RenderPass::Transparent, &centre), S_OK) << c.name;
        EXPECT_EQ(centre, kWhiteRgb) << c.name;
    }
}

TEST_F(OverlayResourceTest, AViewWhoseHostWentIsFreedAtTheNextDrawAndEveryViewAtDetach)
{
    // Declared before the holders, so that the flags are destroyed after them and a host going at
    // the end of the test can still write to its flag.
    bool leftGone = false;
    bool rightGone = false;
    Holder<FakeHost> left;
    Holder<FakeHost> right;
    left.retain(new FakeHost);
    right.retain(new FakeHost);
    left->gone = &leftGone;
    right->gone = &rightGone;
    overlay_->meshes[left.get()] = square(kRed);
    overlay_->meshes[right.get()] = square(kGreen);
    IDrawable* drawable = makeResource();
    ASSERT_NE(drawable, nullptr);
    Holder<FakeRenderTarget> leftView = targetOf(left.get());
    Holder<FakeRenderTarget> rightView = targetOf(right.get());
    EXPECT_EQ(shown(drawable, leftView.get()), kRedRgb);
    EXPECT_EQ(shown(drawable, rightView.get()), kGreenRgb);

    // The window of the left view closes: its host lives on only in the
    // resource, until the next draw of any view.
    overlay_->meshes.erase(left.get());
    leftView->host = nullptr;
    // The test's own reference goes here; leftGone staying false shows that the resource still
    // holds one.
    left = nullptr;
    EXPECT_FALSE(leftGone);
    // Only the right view is drawn, so the left one is freed without being drawn again itself.
    EXPECT_EQ(shown(drawable, rightView.get()), kGreenRgb);
    EXPECT_TRUE(leftGone);

    // Detaching lets go of the views still open, which stay alive.
    IUnknown* rightHost = right.get();
    ASSERT_EQ(resources_.back()->detach(context_.get(), nullptr), S_OK);
    rightHost->AddRef();
    // A count of 1 is the test's own holder, so after the detach neither the resource nor the
    // target keeps a reference.
    EXPECT_EQ(rightHost->Release(), 1u);
    EXPECT_FALSE(rightGone);
}

} // namespace
} // namespace vm::render_gl
