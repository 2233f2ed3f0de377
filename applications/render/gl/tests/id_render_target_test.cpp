// The object-id target and the id picker on a headless context: ids, the
// triangle and the view depth under a pixel against a ray cast by hand, the
// background (never a part, the pick plane behind it), the pixels on the far
// edges of the view, drawing only when something changed, following another
// view, and the table that addresses the read-back images.
#include "applications/render/gl/id_render_target.h"

#include "applications/render/gl/gl_render_backend.h"
#include "applications/render/gl/gpu_resource_kinds.h"
#include "applications/render/gl/renderer.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/view_camera_node.h"
#include "platform/gl/gl_device.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm::render_gl {
namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr std::uint32_t kWidth = 32;
constexpr std::uint32_t kHeight = 24;
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

struct ColorVertex {
    float position[3];
    std::uint8_t colour[4];
};
static_assert(sizeof(ColorVertex) == 16);

struct Vec3 {
    double x, y, z;
};

// What a mesh stand-in draws into the id image: its triangles (world
// coordinates) under one object id. Tests keep it on their own stack, so
// it frees its buffer itself while the test's GL context is still current.
struct FakeMesh {
    FakeMesh() = default;
    FakeMesh(const FakeMesh&) = delete;
    FakeMesh& operator=(const FakeMesh&) = delete;
    ~FakeMesh()
    {
        if (device)
            device->destroyBuffer(&buffer);
    }

    std::vector<std::array<Vec3, 3>> triangles;
    std::uint32_t objectId = 0;
    int idDraws = 0;
    gl::Device* device = nullptr;
    GLuint buffer = 0;
};

// The mesh the next resource made by the factory draws.
FakeMesh* gNextMesh = nullptr;

// Answers the object-id pass only, as meshes do, with the id program of the
// colour binder.
class FakeMeshResource final : public ComObject<FakeMeshResource, IGpuResource, IDrawable> {
public:
    explicit FakeMeshResource(FakeMesh* mesh) : mesh_(mesh) {}

    HRESULT update(IRenderContext* /*context*/, ISceneNode* /*node*/, std::uint32_t /*flags*/) override { return S_OK; }
    HRESULT detach(IRenderContext* /*context*/, ISceneNode* /*node*/) override { return S_OK; }
    void setIndex(std::uint32_t index) override { index_ = index; }
    std::uint32_t getIndex() override { return index_; }
    std::uint32_t getMask() override { return TargetFlags::SceneView; }

    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget* /*target*/) override
    {
        if (pass != RenderPass::ObjectId || !mesh_)
            return S_OK;
        ++mesh_->idDraws;
        if (mesh_->buffer == 0) {
            std::vector<ColorVertex> vertices;
            for (const auto& triangle : mesh_->triangles)
                for (const Vec3& p : triangle)
                    vertices.push_back({{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)},
                                        {255, 255, 255, 255}});
            VM_RETURN_IF_FAILED(context->getDevice()->createBuffer(
                gl::BufferKind::Vertex, vertices.size() * sizeof(ColorVertex), vertices.data(), false, &mesh_->buffer));
            mesh_->device = context->getDevice();
        }
        const std::uint32_t previous = context->setModeFlags(RenderModeFlags::ObjectId);
        context->bindColor(CullArgument::None);
        const HRESULT hr = context->setDrawConstants(kIdentity, 1.0f, 0, mesh_->objectId, 0, nullptr);
        if (SUCCEEDED(hr)) {
            gl::DeviceContext* gl = context->getContext();
            gl->setVertexBuffer(mesh_->buffer, 0);
            gl->draw(gl::Topology::Triangles, 0, static_cast<std::uint32_t>(mesh_->triangles.size() * 3));
        }
        (void)context->setModeFlags(previous);
        return hr;
    }

private:
    FakeMesh* mesh_;
    std::uint32_t index_ = 0;
};

HRESULT fakeMeshFactory(IRenderContext* /*context*/, IUnknown* /*kindInterface*/, IGpuResource** out)
{
    *out = new FakeMeshResource(gNextMesh);
    (*out)->AddRef();
    return S_OK;
}

// Two triangles covering the square of half side `half` at height z.
std::vector<std::array<Vec3, 3>> square(double half, double z)
{
    const Vec3 a{-half, -half, z}, b{half, -half, z}, c{half, half, z}, d{-half, half, z};
    return {{a, b, c}, {a, c, d}};
}

// The view of the default camera's parameters (focal 1.22, frame aspect
// 0.75, fit to the height) moved to `position`, looking along +z with +x
// right and +y up; pixel rays worked out by hand.
struct HandView {
    bool perspective = true;
    Vec3 position{0, 0, -5};
    std::uint32_t width = kWidth;
    std::uint32_t height = kHeight;

    double scaleY() const { return perspective ? 2.0 * 1.22 / 0.75 : 0.02 * 1.22 / 0.75; }
    // The projection's x scale is negative: +x shows on the screen's left.
    double scaleX() const { return -scaleY() * height / width; }

    // The ray through the view point (px, py), in pixels from the top-left
    // corner; its direction has 1 along the viewing axis.
    std::pair<Vec3, Vec3> ray(double px, double py) const
    {
        const double nx = 2.0 * px / width - 1.0;
        const double ny = 1.0 - 2.0 * py / height;
        const double right = nx / scaleX();
        const double up = ny / scaleY();
        if (perspective)
            return {position, {right, up, 1.0}};
        return {{position.x + right, position.y + up, position.z}, {0, 0, 1}};
    }
};

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// What the ray through a pixel's centre meets first.
struct Expected {
    bool hit = false;
    std::uint32_t objectId = kNoId;
    std::uint32_t triangle = kNoId;
    double t = 0.0;
    // Within `margin` (barycentric) of an edge: the rasteriser may go either
    // way there.
    bool nearEdge = false;
};

Expected castThroughCentre(const HandView& view, std::uint32_t x, std::uint32_t y,
                           const std::vector<const FakeMesh*>& meshes, double margin)
{
    const auto [o, d] = view.ray(x + 0.5, y + 0.5);
    Expected best;
    for (const FakeMesh* mesh : meshes) {
        for (std::size_t i = 0; i < mesh->triangles.size(); ++i) {
            const auto& tri = mesh->triangles[i];
            const Vec3 e1 = sub(tri[1], tri[0]);
            const Vec3 e2 = sub(tri[2], tri[0]);
            const Vec3 h = cross(d, e2);
            const double det = dot(e1, h);
            if (std::fabs(det) < 1e-12)
                continue;
            const Vec3 s = sub(o, tri[0]);
            const double u = dot(s, h) / det;
            const Vec3 q = cross(s, e1);
            const double v = dot(d, q) / det;
            const double t = dot(e2, q) / det;
            const double w = 1.0 - u - v;
            if (u < -margin || v < -margin || w < -margin || t <= 0.0)
                continue;
            const bool edge = std::min({u, v, w}) < margin;
            if (best.hit && t >= best.t)
                continue;
            best.hit = true;
            best.objectId = mesh->objectId;
            best.triangle = static_cast<std::uint32_t>(i);
            best.t = t;
            best.nearEdge = edge;
        }
    }
    return best;
}

class IdPickerTest : public gl::testing::HeadlessGlTest {
protected:
    void SetUp() override
    {
        HeadlessGlTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(createRenderScene(scene_.put()), S_OK);
        ASSERT_EQ(scene_->getRoot(root_.put()), S_OK);
        std::unique_ptr<RenderBackend> backend;
        std::string log;
        ASSERT_EQ(createGlRenderBackend(&gl(), BackendOptions{}, &backend, &log), S_OK) << log;
        GpuResourceKindTable kinds = defaultGpuResourceKinds();
        ASSERT_EQ(kinds.setFactory(kMeshPartKind, fakeMeshFactory), S_OK);
        ASSERT_EQ(createRendererWithBackend(scene_.get(), std::move(backend), &kinds, renderer_.put()), S_OK);
        ASSERT_EQ(renderer_.queryTo(context_), S_OK);
        ASSERT_EQ(createViewCamera(camera_.put()), S_OK);
        place(camera_.get(), view_.position);
        window_ = makeWindow(camera_.get(), kWidth, kHeight);
        ASSERT_TRUE(window_);
    }

    void TearDown() override
    {
        for (Holder<IWindowRenderTarget>& window : windows_)
            (void)window->shutdown();
        windows_.clear();
        window_ = nullptr;
        context_ = nullptr;
        if (renderer_)
            (void)renderer_->shutdown();
        renderer_ = nullptr;
        root_ = nullptr;
        if (scene_)
            (void)scene_->shutdown();
    }

    static void place(IViewCamera* camera, Vec3 at)
    {
        const float pose[16] = {1,
                                0,
                                0,
                                0,
                                0,
                                1,
                                0,
                                0,
                                0,
                                0,
                                1,
                                0,
                                static_cast<float>(at.x),
                                static_cast<float>(at.y),
                                static_cast<float>(at.z),
                                1};
        ASSERT_EQ(borrowInterface<ISceneNode>(camera)->setLocalTransform(pose), S_OK);
    }

    Holder<IWindowRenderTarget> makeWindow(IViewCamera* camera, std::uint32_t width, std::uint32_t height)
    {
        WindowTargetOptions options;
        options.width = width;
        options.height = height;
        options.samples = 1;
        Holder<IWindowRenderTarget> window;
        EXPECT_EQ(createWindowRenderTarget(nullptr, renderer_.get(), TargetFlags::SceneView, window.put(), &options),
                  S_OK);
        if (!window)
            return window;
        EXPECT_EQ(window->setCamera(camera), S_OK);
        windows_.push_back(window);
        return window;
    }

    // Puts a mesh part drawn by `mesh` into the scene.
    Holder<ISceneNode> addMesh(FakeMesh* mesh, const char16_t* name)
    {
        Holder<IMeshGeometry> part;
        EXPECT_EQ(createMeshPartNode(part.put(), name), S_OK);
        Holder<ISceneNode> node;
        EXPECT_EQ(part.queryTo(node), S_OK);
        gNextMesh = mesh;
        EXPECT_EQ(root_->addChild(node.get()), S_OK);
        EXPECT_EQ(scene_->dispatchSceneChanges(), S_OK);
        gNextMesh = nullptr;
        return node;
    }

    Holder<IIdPicker> makePicker(IUnknown* source, INodeFilter* filter = nullptr)
    {
        Holder<IRenderTarget> target;
        EXPECT_EQ(source->QueryInterface(IRenderTarget::IID_, reinterpret_cast<void**>(target.put())), S_OK);
        Holder<IIdPicker> picker;
        EXPECT_EQ(createIdPicker(target.get(), filter, picker.put()), S_OK);
        return picker;
    }

    static IRenderTarget* asTarget(IWindowRenderTarget* window) { return window; }

    // The record of a pick through the picker, started as a pick would be.
    static PickRecord pickAt(IIdPicker* picker, std::int32_t x, std::int32_t y, HRESULT expected = S_OK)
    {
        PickRecord hit{};
        EXPECT_EQ(picker->pick(x, y, &hit), expected) << x << ", " << y;
        return hit;
    }

    // A pick against the hand computation: ids, flags, view depth and the
    // corner ray at that depth.
    static void expectPick(const PickRecord& hit, const HandView& view, std::uint32_t x, std::uint32_t y,
                           const Expected& expected, double depthTolerance)
    {
        SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
        EXPECT_EQ(hit.elementIndex, 0xFFFFFFFFu);
        EXPECT_EQ(hit.hitNode, nullptr);
        if (expected.hit) {
            EXPECT_EQ(hit.hitFlags, PickHitFlags::IdsValid | PickHitFlags::PointValid | PickHitFlags::DistanceValid);
            EXPECT_EQ(static_cast<std::uint32_t>(hit.hitItem), expected.objectId);
            if (!expected.nearEdge) {
                EXPECT_EQ(static_cast<std::uint32_t>(hit.hitItemKind), expected.triangle);
            }
        } else {
            EXPECT_EQ(hit.hitFlags, PickHitFlags::PointValid | PickHitFlags::DistanceValid);
            EXPECT_EQ(static_cast<std::uint32_t>(hit.hitItem), kNoId);
        }
        EXPECT_NEAR(hit.bestDepth, expected.t, depthTolerance * expected.t);
        const auto [o, d] = view.ray(x, y);
        const double t = hit.bestDepth;
        EXPECT_NEAR(hit.hitPoint[0], o.x + t * d.x, 1e-4 * (1 + std::fabs(o.x + t * d.x)));
        EXPECT_NEAR(hit.hitPoint[1], o.y + t * d.y, 1e-4 * (1 + std::fabs(o.y + t * d.y)));
        EXPECT_NEAR(hit.hitPoint[2], o.z + t * d.z, 1e-4 * (1 + std::fabs(o.z + t * d.z)));
        EXPECT_EQ(hit.hitPoint[3], 1.0f);
    }

    Holder<IRenderScene> scene_;
    Holder<ISceneGroup> root_;
    Holder<IRenderer> renderer_;
    Holder<IRenderContext> context_;
    Holder<IViewCamera> camera_;
    HandView view_;
    Holder<IWindowRenderTarget> window_;
    std::vector<Holder<IWindowRenderTarget>> windows_;
};

TEST_F(IdPickerTest, EveryPixelAgreesWithARayCastThroughItsCentre)
{
    // A square part and a nearer triangle partly in front of it, seen in
    // perspective and in parallel (where the part is made larger to fill a
    // similar share of the view). Pick-plane z = 0 lies 5 in front of the
    // camera, so the background's point is on it, not at the camera.
    struct Case {
        const char* name;
        std::uint32_t projection;
        double half;
    };
    const Case cases[] = {{"perspective", ViewProjection::Perspective, 1.0},
                          {"parallel", ViewProjection::Parallel, 20.0}};
    FakeMesh part;
    part.objectId = 7;
    FakeMesh front;
    front.objectId = 9;
    addMesh(&part, u"part");
    addMesh(&front, u"front");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        part.triangles = square(c.half, 2.0);
        front.triangles = {{Vec3{0, 0, 1}, Vec3{c.half, 0, 1}, Vec3{0, c.half, 1}}};
        for (FakeMesh* mesh : {&part, &front})
            context_->getDevice()->destroyBuffer(&mesh->buffer);
        ASSERT_EQ(camera_->setProjectionType(c.projection), S_OK);
        place(camera_.get(), view_.position);
        HandView view = view_;
        view.perspective = c.projection == ViewProjection::Perspective;
        Holder<IIdPicker> picker = makePicker(window_.get());
        ASSERT_TRUE(picker);
        int hits[3] = {0, 0, 0};
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                Expected expected = castThroughCentre(view, x, y, {&part, &front}, 0.02);
                if (expected.hit && expected.nearEdge)
                    continue;
                if (!expected.hit) {
                    // The corner ray meets the pick plane z = 0.
                    const auto [o, d] = view.ray(x, y);
                    expected.t = -o.z / d.z;
                }
                const PickRecord hit = pickAt(picker.get(), static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
                expectPick(hit, view, x, y, expected, 2e-3);
                ++hits[!expected.hit ? 0 : expected.objectId == 7 ? 1 : 2];
            }
        }
        // The view shows all three: background, the part and the one in front.
        EXPECT_GT(hits[0], 20);
        EXPECT_GT(hits[1], 20);
        EXPECT_GT(hits[2], 5);
    }
}

TEST_F(IdPickerTest, TheBackgroundIsNoPartEvenBesidePartOne)
{
    // The first part's id is 1: the background must not read as it.
    FakeMesh one;
    one.objectId = 1;
    one.triangles = square(1.0, 2.0);
    addMesh(&one, u"one");
    Holder<IIdPicker> picker = makePicker(window_.get());
    ASSERT_TRUE(picker);
    struct Case {
        std::int32_t x, y;
        bool onPart;
    };
    const Case cases[] = {{16, 12, true}, {0, 0, false}, {31, 23, false}, {1, 12, false}, {16, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        const PickRecord hit = pickAt(picker.get(), c.x, c.y);
        EXPECT_EQ((hit.hitFlags & PickHitFlags::IdsValid) != 0, c.onPart);
        EXPECT_EQ(hit.hitItem == 1, c.onPart);
        EXPECT_EQ(hit.hitItemKind == 1 || hit.hitItemKind == 0, c.onPart);
        // On the part the view depth is 7, off it the pick plane is 5 along
        // the viewing axis.
        EXPECT_NEAR(hit.bestDepth, c.onPart ? 7.0 : 5.0, 1e-2);
        EXPECT_EQ(hit.hitFlags & (PickHitFlags::PointValid | PickHitFlags::DistanceValid),
                  PickHitFlags::PointValid | PickHitFlags::DistanceValid);
    }
}

TEST_F(IdPickerTest, PixelsOnTheLastColumnAndRowMatchTheView)
{
    // A tilted plane filling the view: its depth changes across the view,
    // so an id image projected differently from the view gives other
    // depths, and its diagonal crosses the last row.
    FakeMesh plane;
    plane.objectId = 7;
    auto z = [](double x, double y) { return 2.0 + 0.3 * x + 0.2 * y; };
    const double s = 6.0;
    const Vec3 a{-s, -s, z(-s, -s)}, b{s, -s, z(s, -s)}, c{s, s, z(s, s)}, d{-s, s, z(-s, s)};
    plane.triangles = {{a, b, c}, {a, c, d}};
    addMesh(&plane, u"plane");
    Holder<IIdPicker> picker = makePicker(window_.get());
    ASSERT_TRUE(picker);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pixels;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        pixels.emplace_back(kWidth - 1, y);
    for (std::uint32_t x = 0; x + 1 < kWidth; ++x)
        pixels.emplace_back(x, kHeight - 1);
    std::uint32_t triangles[2] = {0, 0};
    for (const auto& [x, y] : pixels) {
        const Expected expected = castThroughCentre(view_, x, y, {&plane}, 0.005);
        ASSERT_TRUE(expected.hit);
        const PickRecord hit = pickAt(picker.get(), static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        expectPick(hit, view_, x, y, expected, 2e-3);
        if (!expected.nearEdge)
            ++triangles[expected.triangle];
    }
    EXPECT_GT(triangles[0], 0u);
    EXPECT_GT(triangles[1], 0u);
}

TEST_F(IdPickerTest, PicksDrawTheIdImageOnlyAfterAChange)
{
    FakeMesh part;
    part.objectId = 7;
    part.triangles = square(1.0, 2.0);
    addMesh(&part, u"part");
    Holder<IIdPicker> picker = makePicker(window_.get());
    ASSERT_TRUE(picker);
    (void)pickAt(picker.get(), 16, 12);
    EXPECT_EQ(part.idDraws, 1);
    (void)pickAt(picker.get(), 3, 4);
    (void)pickAt(picker.get(), 31, 23);
    EXPECT_EQ(part.idDraws, 1);

    struct Cause {
        const char* name;
        std::function<void()> apply;
        int draws;
    };
    const Cause causes[] = {
        // The renderer's counter moves for what the views show; the id image
        // waits for its own causes.
        {"the renderer's counter", [&] { (void)renderer_->markChanged(); }, 0},
        {"the camera's focal", [&] { (void)camera_->setFocal(1.5f); }, 1},
        {"the camera moves",
         [&] {
             place(camera_.get(), {0.5, 0, -5});
         },
         1},
        {"the view is resized",
         [&] {
             (void)window_->resize({0, 0, 30, 20});
         },
         1},
        {"the view's camera is another",
         [&] {
             Holder<IViewCamera> other;
             ASSERT_EQ(createViewCamera(other.put()), S_OK);
             place(other.get(), {0, 0, -4});
             ASSERT_EQ(window_->setCamera(other.get()), S_OK);
         },
         1},
    };
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.name);
        const int before = part.idDraws;
        cause.apply();
        (void)pickAt(picker.get(), 10, 10);
        (void)pickAt(picker.get(), 11, 12);
        EXPECT_EQ(part.idDraws - before, cause.draws);
    }
    // The other camera (at z = -4) is the one picked with: depth 6.
    EXPECT_NEAR(pickAt(picker.get(), 15, 10).bestDepth, 6.0, 1e-2);

    // A camera inside the scene is not listened to; its move still shows.
    Holder<IViewCamera> inside;
    ASSERT_EQ(createViewCamera(inside.put()), S_OK);
    ASSERT_EQ(root_->addChild(borrowInterface<ISceneNode>(inside.get())), S_OK);
    place(inside.get(), {0, 0, -5});
    ASSERT_EQ(scene_->dispatchSceneChanges(), S_OK);
    ASSERT_EQ(window_->setCamera(inside.get()), S_OK);
    EXPECT_NEAR(pickAt(picker.get(), 15, 10).bestDepth, 7.0, 1e-2);
    const int before = part.idDraws;
    place(inside.get(), {0, 0, -3});
    ASSERT_EQ(scene_->dispatchSceneChanges(), S_OK);
    EXPECT_NEAR(pickAt(picker.get(), 15, 10).bestDepth, 5.0, 1e-2);
    EXPECT_NEAR(pickAt(picker.get(), 14, 9).bestDepth, 5.0, 1e-2);
    EXPECT_EQ(part.idDraws - before, 1);
}

TEST_F(IdPickerTest, PicksOutsideTheViewFailWithNoFlags)
{
    Holder<IIdPicker> picker = makePicker(window_.get());
    ASSERT_TRUE(picker);
    const std::int32_t w = kWidth;
    const std::int32_t h = kHeight;
    const std::pair<std::int32_t, std::int32_t> outside[] = {
        {-1, 0}, {0, -1}, {w, 0}, {0, h}, {w, h}, {std::numeric_limits<std::int32_t>::min(), 5}, {5, 1 << 30}};
    for (const auto& [x, y] : outside) {
        PickRecord hit{};
        hit.hitFlags = 0xFFu;
        EXPECT_EQ(picker->pick(x, y, &hit), E_FAIL) << x << ", " << y;
        EXPECT_EQ(hit.hitFlags, 0u);
    }
    EXPECT_EQ(picker->pick(0, 0, nullptr), E_POINTER);
    // The corners inside still pick.
    EXPECT_EQ(pickAt(picker.get(), w - 1, h - 1).hitFlags, PickHitFlags::PointValid | PickHitFlags::DistanceValid);

    Holder<IIdPicker> none;
    EXPECT_EQ(createIdPicker(nullptr, nullptr, none.put()), E_INVALIDARG);
    Holder<IRenderTarget> target;
    EXPECT_EQ(createOffscreenRenderTarget(nullptr, nullptr, target.put()), E_INVALIDARG);
}

TEST_F(IdPickerTest, SetSourceFollowsAnotherView)
{
    FakeMesh part;
    part.objectId = 7;
    part.triangles = square(1.0, 2.0);
    addMesh(&part, u"part");
    Holder<IViewCamera> closer;
    ASSERT_EQ(createViewCamera(closer.put()), S_OK);
    place(closer.get(), {0, 0, -3});
    Holder<IWindowRenderTarget> small = makeWindow(closer.get(), 16, 12);
    ASSERT_TRUE(small);

    Holder<IIdPicker> picker = makePicker(window_.get());
    ASSERT_TRUE(picker);
    EXPECT_NEAR(pickAt(picker.get(), 16, 12).bestDepth, 7.0, 1e-2);
    ASSERT_EQ(picker->setSource(asTarget(small.get())), S_OK);
    // The small view's size and camera now.
    (void)pickAt(picker.get(), 20, 5, E_FAIL);
    EXPECT_NEAR(pickAt(picker.get(), 8, 6).bestDepth, 5.0, 1e-2);
    const int draws = part.idDraws;
    // The same source again changes nothing: the image is kept.
    ASSERT_EQ(picker->setSource(asTarget(small.get())), S_OK);
    EXPECT_EQ(pickAt(picker.get(), 7, 5).hitItem, 7);
    EXPECT_EQ(part.idDraws, draws);
    EXPECT_EQ(picker->setSource(nullptr), E_INVALIDARG);
    EXPECT_NEAR(pickAt(picker.get(), 8, 6).bestDepth, 5.0, 1e-2);
    // And back.
    ASSERT_EQ(picker->setSource(asTarget(window_.get())), S_OK);
    EXPECT_NEAR(pickAt(picker.get(), 16, 12).bestDepth, 7.0, 1e-2);
}

TEST_F(IdPickerTest, TheOffscreenTargetResizesInclusivelyAndReadsOnlyItsImage)
{
    FakeMesh part;
    part.objectId = 7;
    part.triangles = square(1.0, 2.0);
    addMesh(&part, u"part");
    Holder<IRenderTarget> made;
    ASSERT_EQ(createOffscreenRenderTarget(asTarget(window_.get()), nullptr, made.put()), S_OK);
    Holder<IWindowRenderTarget> target;
    ASSERT_EQ(made.queryTo(target), S_OK);
    Holder<IIdReader> ids;
    Holder<IDepthReader> depths;
    ASSERT_EQ(made.queryTo(ids), S_OK);
    ASSERT_EQ(made.queryTo(depths), S_OK);
    EXPECT_EQ(target->getWidth(), kWidth);
    EXPECT_EQ(target->getHeight(), kHeight);
    EXPECT_EQ(target->getWindowHost(), nullptr);
    std::uint32_t object = 0;
    std::uint32_t primitive = 0;
    float depth = 0.0f;
    // Nothing drawn yet: nothing to read.
    EXPECT_EQ(ids->readIds(0, 0, &object, &primitive), E_FAIL);
    EXPECT_FALSE(target->isUpToDate());

    // Both edges count.
    EXPECT_EQ(target->resize({0, 0, 9, 4}), S_OK);
    EXPECT_EQ(target->getWidth(), 10u);
    EXPECT_EQ(target->getHeight(), 5u);
    EXPECT_EQ(target->getViewBlock()->width, 10u);
    EXPECT_EQ(target->resize({10, 10, 19, 14}), S_FALSE);
    EXPECT_EQ(target->resize({5, 0, 4, 4}), E_INVALIDARG);
    EXPECT_EQ(target->resize({0, 5, 4, 4}), E_INVALIDARG);
    EXPECT_EQ(target->getWidth(), 10u);

    EXPECT_EQ(target->renderIfChanged(), S_OK);
    EXPECT_EQ(target->getPresentCount(), 1u);
    EXPECT_TRUE(target->isUpToDate());
    EXPECT_EQ(target->renderIfChanged(), S_OK);
    EXPECT_EQ(target->getPresentCount(), 1u);
    EXPECT_EQ(target->render(), S_OK);
    EXPECT_EQ(target->getPresentCount(), 2u);

    // The centre is on the part, a corner is not; top row first.
    ASSERT_EQ(ids->readIds(5, 2, &object, &primitive), S_OK);
    EXPECT_EQ(object, 7u);
    ASSERT_EQ(depths->readDepth(5, 2, &depth), S_OK);
    EXPECT_LT(depth, 1.0f);
    ASSERT_EQ(ids->readIds(0, 4, &object, &primitive), S_OK);
    EXPECT_EQ(object, kNoId);
    EXPECT_EQ(primitive, kNoId);
    ASSERT_EQ(depths->readDepth(0, 4, &depth), S_OK);
    EXPECT_EQ(depth, 1.0f);
    EXPECT_EQ(ids->readIds(10, 0, &object, &primitive), E_FAIL);
    EXPECT_EQ(ids->readIds(0, 5, &object, &primitive), E_FAIL);
    EXPECT_EQ(depths->readDepth(10, 0, &depth), E_FAIL);
    EXPECT_EQ(depths->readDepth(0, 0, nullptr), E_POINTER);
    EXPECT_EQ(ids->readIds(0, 0, nullptr, &primitive), E_POINTER);

    // A new size drops the image until it is drawn again.
    EXPECT_EQ(target->resize({0, 0, 0, 0}), S_OK);
    EXPECT_EQ(target->getWidth(), 1u);
    EXPECT_EQ(ids->readIds(0, 0, &object, &primitive), E_FAIL);
    EXPECT_EQ(target->shutdown(), S_OK);
}

// Leaves out the node of one name.
class NameFilter final : public ComObject<NameFilter, INodeFilter> {
public:
    bool accept(ISceneNode* node) override
    {
        const char16_t* name = node->getName();
        return !name || std::u16string(name) != rejected;
    }
    std::u16string rejected;
};

TEST_F(IdPickerTest, TheFilterKeepsNodesOutOfTheIdImage)
{
    FakeMesh part;
    part.objectId = 7;
    part.triangles = square(1.0, 2.0);
    FakeMesh front;
    front.objectId = 9;
    front.triangles = square(1.0, 1.0);
    addMesh(&part, u"part");
    addMesh(&front, u"front");
    Holder<NameFilter> filter(new NameFilter);
    filter->rejected = u"front";
    Holder<IIdPicker> filtered = makePicker(window_.get(), filter.get());
    Holder<IIdPicker> all = makePicker(window_.get());
    ASSERT_TRUE(filtered && all);
    const PickRecord seen = pickAt(all.get(), 16, 12);
    EXPECT_EQ(seen.hitItem, 9);
    EXPECT_NEAR(seen.bestDepth, 6.0, 1e-2);
    const PickRecord behind = pickAt(filtered.get(), 16, 12);
    EXPECT_EQ(behind.hitItem, 7);
    EXPECT_NEAR(behind.bestDepth, 7.0, 1e-2);
    EXPECT_EQ(front.idDraws, 1);
}

TEST(BytesPerPixel, FollowsTheFormatTable)
{
    const std::pair<std::int32_t, std::uint32_t> cases[] = {
        {1, 16},
        {4, 16},
        {5, 12},
        {8, 12},
        {9, 8},
        {17, 8},
        {22, 8},
        {23, 4},
        {40, 4},
        {47, 4},
        {48, 2},
        {59, 2},
        {60, 1},
        {65, 1},
        {66, 0},
        {67, 4},
        {69, 4},
        {70, 0},
        {84, 0},
        {85, 2},
        {86, 4},
        {93, 4},
        {94, 0},
        {112, 0},
        {113, 1},
        {114, 2},
        {115, 2},
        {116, 0},
        {0, 0},
        {-1, 4},
        {-2, 0},
        {std::numeric_limits<std::int32_t>::max(), 0},
        {std::numeric_limits<std::int32_t>::min(), 0},
    };
    for (const auto& [code, bytes] : cases)
        EXPECT_EQ(bytesPerPixel(code), bytes) << "format " << code;
}

} // namespace
} // namespace vm::render_gl
