// Mesh and texture resources on a real GL context: a renderer over a real
// scene whose GL backend has a recorder in front (the binders, mode flags
// and light blocks a draw used) and whose entry-point table has spies on
// the calls that make or free GL objects, so that a test can tell on which
// thread buffers and textures were made. Pictures are drawn into small
// framebuffers and read back.
#include "applications/render/gl/mesh_resources.h"

#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/render/gl/constant_blocks.h"
#include "applications/render/gl/gl_render_backend.h"
#include "applications/render/gl/gpu_resource_kinds.h"
#include "applications/render/gl/renderer.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/grid_light_nodes.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/texture_resource_node.h"
#include "platform/gl/gl_framebuffer.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm::render_gl {
namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Side of the square pictures in pixels. Clip x from -1 to 1 spans columns 0 to 31, so column 8
// lies in the middle of the left half and 24 in the middle of the right.
constexpr std::uint32_t kSide = 32;

// ---------------------------------------------------------------------------
// Spies on the entry points that make or free GL objects: each records the
// calling thread, then calls the real one.

struct GlSpy {
    // The table of genuine entry points. It has to be set before a spy is called, as each one
    // forwards through it unchecked.
    const gl::Functions* real = nullptr;
    std::mutex lock;
    // One entry for each spied call since `SetUp`, including uploads and deletions, which leave
    // the two counters alone.
    std::vector<std::thread::id> callers;
    int buffersMade = 0;
    int texturesMade = 0;

    // Locked because a call could arrive from a loader thread while the test thread is drawing.
    // The lock is released before the real GL function is called.
    void note(bool buffer, bool texture)
    {
        std::lock_guard guard(lock);
        callers.push_back(std::this_thread::get_id());
        buffersMade += buffer ? 1 : 0;
        texturesMade += texture ? 1 : 0;
    }
    // Also true when nothing was recorded, so it shows the absence of calls from other threads and
    // not that any call was made.
    bool onlyFrom(std::thread::id thread)
    {
        std::lock_guard guard(lock);
        for (const std::thread::id& caller : callers)
            if (caller != thread)
                return false;
        return true;
    }
};
// Global because GL entry points are plain function pointers with no argument that could carry an
// object. The tests share it, and `SetUp` resets it.
GlSpy spy;

// Counts calls, not names: one call that makes several buffers adds 1 to `buffersMade`.
void APIENTRY spyGenBuffers(GLsizei n, GLuint* names)
{
    spy.note(true, false);
    spy.real->glGenBuffers(n, names);
}
// An upload is noted for its thread only; it makes no new object, so neither counter moves.
void APIENTRY spyBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    spy.note(false, false);
    spy.real->glBufferData(target, size, data, usage);
}
// Deletions are noted too, so `onlyFrom` also catches a buffer freed on the wrong thread.
void APIENTRY spyDeleteBuffers(GLsizei n, const GLuint* names)
{
    spy.note(false, false);
    spy.real->glDeleteBuffers(n, names);
}
void APIENTRY spyGenTextures(GLsizei n, GLuint* names)
{
    spy.note(false, true);
    spy.real->glGenTextures(n, names);
}
void APIENTRY spyTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                            GLint border, GLenum format, GLenum type, const void* pixels)
{
    spy.note(false, false);
    spy.real->glTexImage2D(target, level, internalFormat, width, height, border, format, type, pixels);
}
void APIENTRY spyDeleteTextures(GLsizei n, const GLuint* names)
{
    spy.note(false, false);
    spy.real->glDeleteTextures(n, names);
}

// ---------------------------------------------------------------------------

struct Recording {
    // Runs parallel to `bindModeFlags`: each `bindPipeline` adds one entry to both, so an index
    // means the same bind in either. They grow until a test clears them.
    std::vector<Binder> binds;
    std::vector<std::uint32_t> bindModeFlags;
    // Holds the last light block written, so a test that wants the lights of one mesh has to draw
    // that mesh last.
    LightConstants lights{};
};

class RecordingGlBackend final : public RenderBackend {
public:
    // Takes over `inner` but only borrows `recording`, which has to outlive the backend.
    RecordingGlBackend(std::unique_ptr<RenderBackend> inner, Recording* recording)
        : inner_(std::move(inner)), recording_(recording)
    {
    }
    HRESULT writeConstants(ConstantBlock block, const void* data, std::size_t bytes) override
    {
        // Only a complete light block is copied. The size check keeps the copy from reading past a
        // shorter one or mixing old and new lights.
        if (block == ConstantBlock::Lights && bytes == sizeof(LightConstants))
            std::memcpy(&recording_->lights, data, bytes);
        return inner_->writeConstants(block, data, bytes);
    }
    // Recorded before forwarding, so the lists show what was asked for, whatever the real backend
    // then does with it.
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
    Recording* recording_;
};

class FakeTarget final : public ComObject<FakeTarget, IRenderTarget> {
public:
    const RenderViewBlock* getViewBlock() override { return &block; }
    IUnknown* getWindowHost() override { return nullptr; }
    // There is no camera behind this target. The out pointer is cleared before the failure is
    // returned, so a caller finds null and not a stale value.
    HRESULT getCamera(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_FAIL;
    }
    // Starts zeroed; `SetUp` fills in the size and the view projection.
    RenderViewBlock block{};
};

// Keeps images by key; with `holdRequests` it keeps the sinks of requests
// instead of answering, as a loader does until the image is read.
class FakeImageSource final : public ComObject<FakeImageSource, ITextureImageSource> {
public:
    HRESULT getImageByKey(const char16_t* key, IRasterImage** out) override
    {
        const auto found = images.find(key);
        if (found == images.end())
            return E_FAIL;
        return found->second.copyTo(out);
    }
    HRESULT requestImageByKey(const char16_t* key, ITextureUploadCallback* sink) override
    {
        const auto found = images.find(key);
        // Held requests and unknown keys are treated alike: the sink is kept with a reference and
        // S_FALSE means "not yet". The test answers later through `sinks`.
        if (holdRequests || found == images.end()) {
            sinks.emplace_back(sink);
            return S_FALSE;
        }
        // When the image is there, the sink is called before this returns, on the caller's thread,
        // and its answer becomes the result.
        return sink->onImage(found->second.get());
    }
    HRESULT storeImageByKey(const char16_t* key, IRasterImage* image) override
    {
        // An image stored under a key that is already taken replaces the earlier one.
        images[key] = Holder<IRasterImage>(image);
        return S_OK;
    }
    std::map<std::u16string, Holder<IRasterImage>> images;
    std::vector<Holder<ITextureUploadCallback>> sinks;
    bool holdRequests = false;
};

// A mesh whose data come from a loader: requests are kept and answered by
// `deliver`, on whatever thread calls it. Everything else is the real mesh
// part's.
class StreamedMesh final : public ComObject<StreamedMesh, IMeshGeometry> {
public:
    HRESULT init(IMeshGeometry* inner)
    {
        inner_.retain(inner);
        return S_OK;
    }
    // The wrapper answers for the mesh interface and for IUnknown, so data requests pass through
    // it. Any other interface, such as the scene node, comes straight from the real part.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IMeshGeometry::IID_ || iid == IUnknown::IID_)
            return ComObject::QueryInterface(iid, out);
        return inner_->QueryInterface(iid, out);
    }
    HRESULT setUserValue(std::uint32_t value) override { return inner_->setUserValue(value); }
    std::uint32_t getUserValue() override { return inner_->getUserValue(); }
    HRESULT setMeshTransform(const float matrix[16]) override { return inner_->setMeshTransform(matrix); }
    HRESULT getMeshTransform(float out[16]) override { return inner_->getMeshTransform(out); }
    HRESULT setTextureId(const GUID& id) override { return inner_->setTextureId(id); }
    HRESULT getTextureId(GUID* out) override { return inner_->getTextureId(out); }
    HRESULT setShadingMode(std::uint32_t mode) override { return inner_->setShadingMode(mode); }
    std::uint32_t getShadingMode() override { return inner_->getShadingMode(); }
    HRESULT getData(std::uint32_t index, IUnknown** out) override { return inner_->getData(index, out); }
    HRESULT setData(std::uint32_t index, IUnknown* object) override { return inner_->setData(index, object); }
    HRESULT clearData(std::uint32_t index) override { return inner_->clearData(index); }
    // Only queues the sink; nothing is answered until `deliver`, so a draw in between has to
    // manage without the data.
    HRESULT requestData(std::uint32_t index, IDataRequestSink* sink) override
    {
        std::lock_guard guard(lock_);
        sinks_.emplace_back(index, Holder<IDataRequestSink>(sink));
        return S_OK;
    }

    // Counts the requests still waiting; `deliver` brings it back to zero.
    std::size_t requests()
    {
        std::lock_guard guard(lock_);
        return sinks_.size();
    }
    void deliver()
    {
        // The list is swapped out under the lock and the sinks are called without it. A sink that
        // asks for data again would otherwise deadlock, since `std::mutex` is not recursive.
        std::vector<std::pair<std::uint32_t, Holder<IDataRequestSink>>> sinks;
        {
            std::lock_guard guard(lock_);
            sinks.swap(sinks_);
        }
        for (auto& [index, sink] : sinks) {
            Holder<IUnknown> data;
            // A slot the real part cannot supply gets no answer at all, and its request is
            // dropped.
            if (SUCCEEDED(inner_->getData(index, data.put())))
                (void)sink->onDataReady(index, data.get());
        }
    }

private:
    Holder<IMeshGeometry> inner_;
    // Guards `sinks_`, which the drawing thread fills and a loader thread empties.
    std::mutex lock_;
    std::vector<std::pair<std::uint32_t, Holder<IDataRequestSink>>> sinks_;
};

// Lets one node through a pass.
class OnlyNode final : public ComObject<OnlyNode, INodeFilter> {
public:
    HRESULT init(IUnknown* node)
    {
        // Borrowed without a reference, so the node has to outlive the filter. A null result is
        // refused here, before the filter is used.
        wanted_ = borrowInterface<ISceneNode>(node);
        return wanted_ ? S_OK : E_INVALIDARG;
    }
    // Compares addresses, so the pointer the pass hands in has to be the node's own `ISceneNode`
    // interface.
    bool accept(ISceneNode* node) override { return node == wanted_; }

private:
    ISceneNode* wanted_ = nullptr;
};

Holder<INodeFilter> only(IUnknown* node)
{
    Holder<INodeFilter> filter;
    EXPECT_EQ((createObject<INodeFilter, OnlyNode>(filter.put(), node)), S_OK);
    return filter;
}

// ---------------------------------------------------------------------------
// Mesh data.

Holder<IElementBuffer> elements(std::uint32_t format, std::uint32_t count, std::uint32_t size, const void* bytes)
{
    Holder<IElementBuffer> buffer;
    EXPECT_EQ(createPixelBuffer(buffer.put(), format), S_OK);
    void* data = nullptr;
    EXPECT_EQ(buffer->lock(count, size, &data), S_OK);
    // With a count of zero there is nothing to copy and `data` is not touched. The case with empty
    // indices relies on this.
    if (count && size)
        std::memcpy(data, bytes, static_cast<std::size_t>(count) * size);
    EXPECT_EQ(buffer->unlock(), S_OK);
    return buffer;
}

// A quad from (x0, y0) to (x1, y1) at depth z in clip space (the views
// here draw with the identity), as two clockwise triangles: (bottom left,
// top left, top right) and (bottom left, top right, bottom right). Each
// vertex is `stride` bytes: the position, then `extra(corner)` words
// (corner 0 bottom left, 1 top left, 2 top right, 3 bottom right).
struct Quad {
    // The defaults cover the whole picture at middle depth. A quad with a smaller z lies in front
    // of it.
    float x0 = -1, y0 = -1, x1 = 1, y1 = 1, z = 0.5f;
};
std::vector<std::uint8_t> quadVertices(const Quad& q, std::uint32_t stride,
                                       const std::function<std::vector<std::uint32_t>(int)>& extra = {})
{
    const float corners[4][3] = {{q.x0, q.y0, q.z}, {q.x0, q.y1, q.z}, {q.x1, q.y1, q.z}, {q.x1, q.y0, q.z}};
    // Zero-filled, so bytes of the stride that `extra` does not cover have a known value.
    std::vector<std::uint8_t> bytes(4 * static_cast<std::size_t>(stride), 0);
    for (int corner = 0; corner < 4; ++corner) {
        std::uint8_t* vertex = bytes.data() + static_cast<std::size_t>(corner) * stride;
        // The position takes 12 bytes, so `stride` has to be at least 12.
        std::memcpy(vertex, corners[corner], 12);
        if (extra) {
            const std::vector<std::uint32_t> words = extra(corner);
            // Not checked against the stride: the caller has to make the words fit. A stride of 20
            // leaves 8 bytes after the position, room for two words.
            std::memcpy(vertex + 12, words.data(), words.size() * 4);
        }
    }
    return bytes;
}
// The order gives the triangles their numbers in the id pass: triangle 0 is the upper left half of
// the quad and triangle 1 the lower right.
constexpr std::uint32_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

// Red first in memory: 0xAABBGGRR.
constexpr std::uint32_t kRedVertex = 0xFF0000FFu;

// Appends the bit patterns of the two floats, since vertex extras are passed as 32-bit words.
// `memcpy` keeps the bits where a cast would convert the value.
void float2(std::vector<std::uint32_t>& words, float u, float v)
{
    std::uint32_t bits[2];
    std::memcpy(&bits[0], &u, 4);
    std::memcpy(&bits[1], &v, 4);
    words.push_back(bits[0]);
    words.push_back(bits[1]);
}

// Texture coordinates with (0, 0) at the top left corner.
std::vector<std::uint32_t> uvOf(int corner)
{
    std::vector<std::uint32_t> words;
    // The two right corners get u = 1 and the two bottom ones v = 1: corner 0, bottom left, is (0,
    // 1) and corner 2, top right, is (1, 0).
    const float u = (corner == 2 || corner == 3) ? 1.0f : 0.0f;
    const float v = (corner == 0 || corner == 3) ? 1.0f : 0.0f;
    float2(words, u, v);
    return words;
}

// Makes a complete quad mesh, not yet in any scene. `stride` and `extra` have to suit each other;
// whether they suit `mode` is left open so that tests can build mismatches.
Holder<IMeshGeometry> makeMesh(std::uint32_t mode, std::uint32_t stride, const Quad& quad = {},
                               const std::function<std::vector<std::uint32_t>(int)>& extra = {})
{
    Holder<IMeshGeometry> mesh;
    EXPECT_EQ(createMeshPartNode(mesh.put(), u"mesh"), S_OK);
    EXPECT_EQ(mesh->setShadingMode(mode), S_OK);
    const std::vector<std::uint8_t> vertices = quadVertices(quad, stride, extra);
    EXPECT_EQ(
        mesh->setData(MeshDataSlot::Vertices, elements(ElementFormat::Vertices, 4, stride, vertices.data()).get()),
        S_OK);
    EXPECT_EQ(mesh->setData(MeshDataSlot::TriangleIndices,
                            elements(ElementFormat::TriangleIndices, 6, 4, kQuadIndices).get()),
              S_OK);
    return mesh;
}

constexpr GUID kTextureId = makeGuid("3C1E5D2A-9B47-4F60-8D21-6A7E0B94C3F5");

// A 2 x 2 image, top row first: red, green / blue, white (B, G, R, A bytes).
constexpr std::uint8_t kTexels[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};

// Copies 16 bytes, 2 x 2 texels of 4 bytes each, so `texels` has to point to at least that many.
Holder<IRasterImage> texelImage(const std::uint8_t* texels)
{
    Holder<IRasterImage> image;
    EXPECT_EQ(makeRgba8Image(image.put(), 2, 2), S_OK);
    std::memcpy(image->getPixels(), texels, 16);
    return image;
}

// ---------------------------------------------------------------------------

class MeshResourcesTest : public gl::testing::HeadlessGlTest {
protected:
    void SetUp() override
    {
        HeadlessGlTest::SetUp();
        if (IsSkipped())
            return;
        {
            // Reset before the backend is created, so calls made while it starts up are already
            // recorded and forwarded.
            std::lock_guard guard(spy.lock);
            spy.real = &gl();
            spy.callers.clear();
            spy.buffersMade = 0;
            spy.texturesMade = 0;
        }
        // A copy of the table gets the spies, and the genuine table stays as it is. A call through
        // `gl()` in a test is therefore not recorded.
        spied_ = gl();
        spied_.glGenBuffers = spyGenBuffers;
        spied_.glBufferData = spyBufferData;
        spied_.glDeleteBuffers = spyDeleteBuffers;
        spied_.glGenTextures = spyGenTextures;
        spied_.glTexImage2D = spyTexImage2D;
        spied_.glDeleteTextures = spyDeleteTextures;
        std::unique_ptr<RenderBackend> backend;
        std::string log;
        ASSERT_EQ(createGlRenderBackend(&spied_, BackendOptions{}, &backend, &log), S_OK) << log;
        ASSERT_EQ(createRenderScene(scene.put()), S_OK);
        ASSERT_EQ(scene->getRoot(root.put()), S_OK);
        // The recorder wraps the GL backend before the renderer gets it, so each bind and constant
        // block the renderer sends passes through `recording` first.
        ASSERT_EQ(createRendererWithBackend(scene.get(),
                                            std::make_unique<RecordingGlBackend>(std::move(backend), &recording),
                                            nullptr, renderer.put()),
                  S_OK);
        ASSERT_EQ(renderer.queryTo(context), S_OK);
        target.retain(new FakeTarget);
        target->block.width = kSide;
        target->block.height = kSide;
        // With an identity view projection the vertex positions are clip coordinates already,
        // which lets the tests work out the covered pixels by hand.
        std::memcpy(target->block.viewProjection, kIdentity, sizeof kIdentity);
        ASSERT_EQ((createObject<FakeImageSource, FakeImageSource>(source.put())), S_OK);
    }

    void TearDown() override
    {
        // The framebuffer goes first and the renderer shuts down before the scene it draws. The
        // references are dropped here so that nothing of the renderer lingers until the members
        // are destroyed.
        framebuffer.reset();
        if (renderer)
            (void)renderer->shutdown();
        context = nullptr;
        renderer = nullptr;
        root = nullptr;
        if (scene)
            (void)scene->shutdown();
        scene = nullptr;
    }

    // A change to the tree is passed on when `deliver` dispatches it, so the tests call that
    // before they draw. A failed `ASSERT` in these helpers leaves the helper but not the test.
    void add(IUnknown* node) { ASSERT_EQ(root->addChild(borrowInterface<ISceneNode>(node)), S_OK); }
    void remove(IUnknown* node) { ASSERT_EQ(root->removeChild(borrowInterface<ISceneNode>(node)), S_OK); }
    void deliver() { ASSERT_EQ(scene->dispatchSceneChanges(), S_OK); }

    void bindFramebuffer(gl::TextureFormat format)
    {
        gl::FramebufferDesc desc;
        desc.width = kSide;
        desc.height = kSide;
        desc.color = format;
        std::string reason;
        framebuffer.reset();
        // Created through `gl()` and not the spied table, so the framebuffer's own textures do not
        // disturb the spy's counts.
        ASSERT_EQ(gl::Framebuffer::create(&gl(), desc, &framebuffer, &reason), S_OK) << reason;
        framebuffer->bindForDrawing();
        gl::DeviceContext* device = context->getContext();
        if (format == gl::TextureFormat::Rg32ui) {
            // An unsigned integer target needs the integer clear; the float clear is not defined
            // for it. All bits set marks "no object", a value the clip box test compares with.
            const std::uint32_t none[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
            device->clearColorUint(none);
        } else {
            constexpr float kWhite[4] = {1, 1, 1, 1};
            device->clearColor(kWhite);
        }
        // The far end of the depth range, so the first mesh on a pixel passes the depth test.
        device->clearDepth(1.0f);
        // Set here so that a test may then draw a resource directly, without going through the
        // scene passes.
        ASSERT_EQ(context->setViewConstants(&target->block), S_OK);
    }

    // Every scene pass into a fresh white picture, read back as RGBA.
    std::vector<std::uint8_t> picture(const std::function<void()>& draw = {})
    {
        // Each picture starts from a new framebuffer, so nothing of an earlier picture can show
        // through.
        bindFramebuffer(gl::TextureFormat::Rgba8);
        if (draw)
            draw();
        else
            EXPECT_EQ(context->drawScenePasses(nullptr, target.get(), 0xFFFFFFFF), S_OK);
        // `framebuffer` is empty when its creation failed, which has been reported by then; the
        // result is an empty vector.
        std::vector<std::uint8_t> pixels(framebuffer ? framebuffer->colorBytes() : 0);
        if (framebuffer) {
            EXPECT_EQ(framebuffer->readColor(pixels.data(), pixels.size()), S_OK);
        }
        return pixels;
    }

    // The id pass into an RG32UI image cleared to "no object".
    std::vector<std::uint32_t> idImage()
    {
        bindFramebuffer(gl::TextureFormat::Rg32ui);
        EXPECT_EQ(context->drawPass(target.get(), RenderPass::ObjectId, nullptr), S_OK);
        // The buffer is read as 32-bit words, two to a pixel: part, then triangle. 32 x 32 pixels
        // give 2048 words.
        std::vector<std::uint32_t> words(framebuffer ? framebuffer->colorBytes() / 4 : 0);
        if (framebuffer) {
            EXPECT_EQ(framebuffer->readColor(words.data(), words.size() * 4), S_OK);
        }
        return words;
    }

    // The pixel at column x, row y from the top.
    static const std::uint8_t* at(const std::vector<std::uint8_t>& pixels, std::uint32_t x, std::uint32_t y)
    {
        // Column 8 of row 16 starts at byte 4 * (16 * 32 + 8) = 2080. The pointer leads into the
        // vector, so a temporary picture can be used within one expression only.
        return &pixels[4 * (static_cast<std::size_t>(y) * kSide + x)];
    }

    // The backend is given this table's address. Members are destroyed in reverse order, so the
    // table and `recording`, declared first, outlast the renderer.
    gl::Functions spied_{};
    Recording recording;
    Holder<IRenderScene> scene;
    Holder<ISceneGroup> root;
    Holder<IRenderer> renderer;
    Holder<IRenderContext> context;
    Holder<FakeTarget> target;
    Holder<FakeImageSource> source;
    std::unique_ptr<gl::Framebuffer> framebuffer;
};

// What a picture shows at the centre.
enum class Shows { Background, LitGrey, Red, Black };

// Compares red, green and blue but not alpha. The lit grey has a tolerance of 2 because it comes
// out of shading; the other colours have to match exactly.
void expectShows(const std::uint8_t* pixel, Shows shows)
{
    switch (shows) {
    case Shows::Background:
        EXPECT_EQ(pixel[0], 255);
        EXPECT_EQ(pixel[1], 255);
        EXPECT_EQ(pixel[2], 255);
        break;
    case Shows::LitGrey: // the lit tint 0x3C without lights
        EXPECT_NEAR(pixel[0], 0x3C, 2);
        EXPECT_NEAR(pixel[1], 0x3C, 2);
        EXPECT_NEAR(pixel[2], 0x3C, 2);
        break;
    case Shows::Red:
        EXPECT_EQ(pixel[0], 255);
        EXPECT_EQ(pixel[1], 0);
        EXPECT_EQ(pixel[2], 0);
        break;
    case Shows::Black: // the transparent texel drawn opaque
        EXPECT_EQ(pixel[0], 0);
        EXPECT_EQ(pixel[1], 0);
        EXPECT_EQ(pixel[2], 0);
        break;
    }
}

std::vector<std::uint32_t> redOf(int) { return {kRedVertex}; }
// The second word only widens the vertex to 20 bytes. A reader that assumed 16 would take colours
// and positions from the wrong places after the first vertex.
std::vector<std::uint32_t> redAndPadOf(int) { return {kRedVertex, 0xDEADBEEFu}; }

TEST_F(MeshResourcesTest, EachShadingModeDrawsItsOwnPipelineOrNothing)
{
    struct Case {
        const char* name;
        std::uint32_t mode;
        std::uint32_t stride;
        // A null pointer here turns into an empty `std::function` in `makeMesh`, which then writes
        // positions alone.
        std::vector<std::uint32_t> (*extra)(int);
        bool namesTexture;
        Shows shows;
    };
    const Case cases[] = {
        {"flat lit positions", MeshShading::Lit, 12, nullptr, false, Shows::LitGrey},
        {"vertex colours", MeshShading::VertexColour, 16, redOf, false, Shows::Red},
        {"vertex colours in wider vertices", MeshShading::VertexColour, 20, redAndPadOf, false, Shows::Red},
        // A textured mode that names no texture is lit from its positions,
        // read with its own stride.
        {"textured without a texture", MeshShading::Textured, 20, uvOf, false, Shows::LitGrey},
        // Named but not there: the transparent texel.
        {"textured, texture missing", MeshShading::Textured, 20, uvOf, true, Shows::Black},
        {"too short for its mode", MeshShading::VertexColour, 12, nullptr, false, Shows::Background},
        {"an unknown mode", 7, 16, redOf, false, Shows::Background},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A red mesh on the left half draws first, so that a mesh drawing
        // with whatever pipeline was left bound would show.
        Holder<IMeshGeometry> left = makeMesh(MeshShading::VertexColour, 16, {-1, -1, 0, 1, 0.5f}, redOf);
        // On the right half, next to the red mesh. Neither is added to the scene; both are drawn
        // directly through their resources.
        Holder<IMeshGeometry> mesh = makeMesh(c.mode, c.stride, {0, -1, 1, 1, 0.5f}, c.extra);
        if (c.namesTexture) {
            ASSERT_EQ(mesh->setTextureId(kTextureId), S_OK);
        }
        Holder<IGpuResource> first;
        Holder<IGpuResource> second;
        ASSERT_EQ(createMeshResource(context.get(), left.get(), first.put()), S_OK);
        ASSERT_EQ(createMeshResource(context.get(), mesh.get(), second.put()), S_OK);
        const std::vector<std::uint8_t> pixels = picture([&] {
            EXPECT_EQ(borrowInterface<IDrawable>(first.get())->draw(RenderPass::Opaque, context.get(), target.get()),
                      S_OK);
            // S_OK is expected of every case, even where nothing appears: in the opaque pass a
            // mesh that cannot be drawn is passed over without an error.
            EXPECT_EQ(borrowInterface<IDrawable>(second.get())->draw(RenderPass::Opaque, context.get(), target.get()),
                      S_OK);
        });
        expectShows(at(pixels, 8, 16), Shows::Red);
        expectShows(at(pixels, 24, 16), c.shows);
        // Detached in each round, so the resources of one case are gone before the next begins.
        EXPECT_EQ(first->detach(context.get(), nullptr), S_OK);
        EXPECT_EQ(second->detach(context.get(), nullptr), S_OK);
    }
}

TEST_F(MeshResourcesTest, TexturedMeshShowsItsTextureUprightFollowsItAndFallsBackWhenItGoes)
{
    Holder<ITextureResource> texture;
    ASSERT_EQ(createTextureResourceNode(kTextureId, source.get(), texture.put()), S_OK);
    ASSERT_EQ(texture->setImage(texelImage(kTexels).get()), S_OK);
    Holder<IMeshGeometry> mesh = makeMesh(MeshShading::Textured, 20, {}, uvOf);
    ASSERT_EQ(mesh->setTextureId(kTextureId), S_OK);
    // The mesh enters the scene before its texture does, so it has to find the texture by
    // identifier later.
    add(mesh.get());
    add(texture.get());
    deliver();

    // Quadrant middles sample near the texel centres (linear filtering
    // mixes in a little of the neighbours): the image's top row is the
    // picture's top.
    auto expectTexels = [&](const std::uint8_t* texels) {
        // Spot i lies over texel i of the image, counted row by row from the top: (8, 8) over the
        // first, (24, 24) over the last.
        const std::vector<std::uint8_t> pixels = picture();
        const std::uint32_t spots[4][2] = {{8, 8}, {24, 8}, {8, 24}, {24, 24}};
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t* pixel = at(pixels, spots[i][0], spots[i][1]);
            // Texels are stored blue first and the picture red first, hence the crossed indices.
            // Pixel 8 has its centre at 8.5 / 32 * 2 = 0.53 texels, 0.03 past the texel's centre,
            // so the neighbours change a channel by at most about 16 of 255, within the 24
            // allowed.
            EXPECT_NEAR(pixel[0], texels[4 * i + 2], 24) << i;
            EXPECT_NEAR(pixel[1], texels[4 * i + 1], 24) << i;
            EXPECT_NEAR(pixel[2], texels[4 * i + 0], 24) << i;
        }
    };
    expectTexels(kTexels);

    // A new image reaches the mesh that already holds the old texture.
    constexpr std::uint8_t kSwapped[16] = {255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    ASSERT_EQ(texture->setImage(texelImage(kSwapped).get()), S_OK);
    deliver();
    // Read after the change was delivered and before the draw, so the step in the counter has to
    // come from drawing with the new image.
    const std::uint32_t before = context->getChangeCounter();
    (void)picture();
    EXPECT_NE(context->getChangeCounter(), before) << "views that drew the old texture draw again";
    expectTexels(kSwapped);

    // The texture node goes: unit 0 is emptied and the mesh shows the
    // transparent texel.
    remove(texture.get());
    // No picture is drawn between this and the query, so the empty unit is the work of the removal
    // itself and not of a later draw.
    deliver();
    // Starts at -1 so that the 0 expected below has to come from GL.
    GLint bound = -1;
    gl().glActiveTexture(GL_TEXTURE0);
    gl().glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    const std::vector<std::uint8_t> fallback = picture();
    for (const std::uint32_t y : {8u, 24u})
        for (const std::uint32_t x : {8u, 24u})
            expectShows(at(fallback, x, y), Shows::Black);

    // Another texture node of the identifier is found again.
    Holder<ITextureResource> again;
    // The mesh is left untouched: it still names the identifier, and that alone has to lead it to
    // the new node.
    ASSERT_EQ(createTextureResourceNode(kTextureId, source.get(), again.put()), S_OK);
    again->setVersion(2);
    ASSERT_EQ(again->setImage(texelImage(kTexels).get()), S_OK);
    add(again.get());
    deliver();
    expectTexels(kTexels);
}

TEST_F(MeshResourcesTest, IdPassWritesPartAndTriangleAndLeavesTransparentMeshesOut)
{
    Holder<IMeshGeometry> mesh = makeMesh(MeshShading::Lit, 12);
    // The part index is the first word the id pass writes for the mesh's pixels; the triangle
    // number is the second.
    ASSERT_EQ(borrowInterface<IPartIndex>(mesh.get())->setPartIndex(7), S_OK);
    // Nearer, over the left half, but transparent: picks go through it.
    Holder<IMeshGeometry> glass = makeMesh(MeshShading::VertexColour, 16, {-1, -1, 0, 1, 0.1f}, redOf);
    ASSERT_EQ(borrowInterface<IPartIndex>(glass.get())->setPartIndex(9), S_OK);
    ASSERT_EQ(borrowInterface<ISceneNode>(glass.get())->setDisplayFlags(LayerFlags::Transparent), S_OK);
    // Outside the picture's right half, to see nothing else is written.
    Holder<IMeshGeometry> unknown = makeMesh(7, 16, {0.5f, -1, 1, 1, 0.1f}, redOf);
    add(mesh.get());
    add(glass.get());
    add(unknown.get());
    deliver();
    (void)picture(); // builds the buffers

    const std::vector<std::uint32_t> ids = idImage();
    auto idAt = [&](std::uint32_t x, std::uint32_t y) {
        // Two words to a pixel, so the index is doubled: (4, 2) starts at word 2 * (2 * 32 + 4) =
        // 136.
        const std::size_t i = 2 * (static_cast<std::size_t>(y) * kSide + x);
        return std::pair<std::uint32_t, std::uint32_t>(ids[i], ids[i + 1]);
    };
    using Id = std::pair<std::uint32_t, std::uint32_t>;
    // Triangle 0 is (bottom left, top left, top right): the upper left.
    EXPECT_EQ(idAt(4, 2), Id(7u, 0u)) << "under the transparent mesh";
    // The diagonal runs from bottom left to top right, so a pixel belongs to triangle 0 when x + y
    // is below 31: 20 + 4 = 24 does, while 12 + 28 = 40 falls in triangle 1.
    EXPECT_EQ(idAt(20, 4), Id(7u, 0u));
    EXPECT_EQ(idAt(12, 28), Id(7u, 1u));
    EXPECT_EQ(idAt(28, 20), Id(7u, 1u)) << "under the mesh of an unknown mode";

    // The transparent mesh draws in the transparent pass only, blending.
    recording.binds.clear();
    bindFramebuffer(gl::TextureFormat::Rgba8);
    // The filter lets nothing but the transparent mesh through, so the empty list proves that it
    // was left out of the opaque pass.
    ASSERT_EQ(context->drawPass(target.get(), RenderPass::Opaque, only(glass.get()).get()), S_OK);
    EXPECT_TRUE(recording.binds.empty());
    ASSERT_EQ(context->drawPass(target.get(), RenderPass::Transparent, only(glass.get()).get()), S_OK);
    EXPECT_EQ(recording.binds, std::vector<Binder>{Binder::ColorTransparent});

    // Unknown modes refuse the id pass.
    Holder<IGpuResource> resource;
    // Drawn through a resource of its own because the refusal shows in the result of `draw`; in
    // the id image it would look the same as an empty place.
    ASSERT_EQ(createMeshResource(context.get(), unknown.get(), resource.put()), S_OK);
    EXPECT_EQ(borrowInterface<IDrawable>(resource.get())->draw(RenderPass::ObjectId, context.get(), target.get()),
              E_NOTIMPL);
    EXPECT_EQ(resource->detach(context.get(), nullptr), S_OK);
}

TEST_F(MeshResourcesTest, BadDataLeavesNothingOfTheLastBuildAndGoodDataDrawsAgain)
{
    // Only provides an address for a buffer of zero elements; `elements` copies nothing from it.
    const std::uint32_t empty = 0;
    // The quad has vertices 0 to 3, so the last index, 4, is one past the end.
    const std::uint32_t pastTheEnd[6] = {0, 1, 2, 0, 2, 4};
    // Four indices make one whole triangle and one left over. The whole one must not be drawn
    // either.
    const std::uint32_t partial[4] = {0, 1, 2, 0};
    struct Case {
        const char* name;
        std::function<void(IMeshGeometry*)> spoil;
    };
    const Case cases[] = {
        {"empty indices after good ones",
         [&](IMeshGeometry* mesh) {
             EXPECT_EQ(mesh->setData(MeshDataSlot::TriangleIndices,
                                     elements(ElementFormat::TriangleIndices, 0, 4, &empty).get()),
                       S_OK);
         }},
        {"vertices without indices",
         [&](IMeshGeometry* mesh) { EXPECT_EQ(mesh->setData(MeshDataSlot::TriangleIndices, nullptr), S_OK); }},
        {"indices without vertices",
         [&](IMeshGeometry* mesh) { EXPECT_EQ(mesh->setData(MeshDataSlot::Vertices, nullptr), S_OK); }},
        {"an index past the vertices",
         [&](IMeshGeometry* mesh) {
             EXPECT_EQ(mesh->setData(MeshDataSlot::TriangleIndices,
                                     elements(ElementFormat::TriangleIndices, 6, 4, pastTheEnd).get()),
                       S_OK);
         }},
        {"a partial triangle",
         [&](IMeshGeometry* mesh) {
             EXPECT_EQ(mesh->setData(MeshDataSlot::TriangleIndices,
                                     elements(ElementFormat::TriangleIndices, 4, 4, partial).get()),
                       S_OK);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<IMeshGeometry> mesh = makeMesh(MeshShading::VertexColour, 16, {}, redOf);
        add(mesh.get());
        deliver();
        // A good draw comes first, so buffers of a valid build exist that a faulty update could go
        // on using.
        expectShows(at(picture(), 16, 16), Shows::Red);

        c.spoil(mesh.get());
        deliver();
        // Both triangles' insides.
        const std::vector<std::uint8_t> spoilt = picture();
        // (8, 4) lies in triangle 0 and (24, 28) in triangle 1. Both are checked so that a
        // half-drawn mesh does not pass.
        expectShows(at(spoilt, 8, 4), Shows::Background);
        expectShows(at(spoilt, 24, 28), Shows::Background);

        // Whole data again: drawn as before.
        const std::vector<std::uint8_t> vertices = quadVertices({}, 16, redOf);
        // Both slots are filled again because the cases spoil different ones.
        ASSERT_EQ(
            mesh->setData(MeshDataSlot::Vertices, elements(ElementFormat::Vertices, 4, 16, vertices.data()).get()),
            S_OK);
        ASSERT_EQ(mesh->setData(MeshDataSlot::TriangleIndices,
                                elements(ElementFormat::TriangleIndices, 6, 4, kQuadIndices).get()),
                  S_OK);
        deliver();
        expectShows(at(picture(), 16, 16), Shows::Red);
        // Taken out of the scene so that its red quad does not cover the mesh of the next case.
        remove(mesh.get());
        deliver();
    }
}

TEST_F(MeshResourcesTest, DataAndImagesFromALoaderThreadAreMadeIntoGlObjectsAtTheNextDraw)
{
    // Complete from the start: the wrapper holds back the requests, not the data, so `deliver` can
    // answer them at once.
    Holder<IMeshGeometry> inner = makeMesh(MeshShading::Textured, 20, {}, uvOf);
    ASSERT_EQ(inner->setTextureId(kTextureId), S_OK);
    Holder<StreamedMesh> streamed;
    ASSERT_EQ((createObject<StreamedMesh, StreamedMesh>(streamed.put(), inner.get())), S_OK);
    const int buffersAtStart = spy.buffersMade;
    Holder<IGpuResource> resource;
    // The wrapper is not added to the scene, yet the pictures below draw it: creating the resource
    // is enough for it to take part in the scene passes.
    ASSERT_EQ(createMeshResource(context.get(), streamed.get(), resource.put()), S_OK);
    // Set before the texture node exists, so the node's request is kept as well.
    source->holdRequests = true;
    Holder<ITextureResource> texture;
    ASSERT_EQ(createTextureResourceNode(kTextureId, source.get(), texture.put()), S_OK);
    add(texture.get());
    deliver();

    // Asked for, not there: nothing drawn, nothing made.
    expectShows(at(picture(), 16, 16), Shows::Background);
    // One picture runs several passes but leaves two requests, so a draw does not ask again for
    // what is already on its way.
    EXPECT_EQ(streamed->requests(), 2u);
    // Fatal because the loader thread uses `sinks[0]`.
    ASSERT_EQ(source->sinks.size(), 1u);
    EXPECT_EQ(spy.buffersMade, buffersAtStart);
    const int buffersBefore = spy.buffersMade;
    const int texturesBefore = spy.texturesMade;

    const std::uint32_t counter = context->getChangeCounter();
    const std::thread::id testThread = std::this_thread::get_id();
    Holder<IRasterImage> image = texelImage(kTexels);
    std::thread loader([&] {
        // Runs on the loader thread: the mesh's sinks and the texture's are called from there, and
        // they may store data but must not touch GL, whose context is current on the test thread.
        streamed->deliver();
        EXPECT_EQ(source->sinks[0]->onImage(image.get()), S_OK);
    });
    // Joined before the counters are read, since the reads below do not take the spy's lock.
    loader.join();
    EXPECT_TRUE(spy.onlyFrom(testThread)) << "a GL object was made or freed on the loader thread";
    EXPECT_EQ(spy.buffersMade, buffersBefore);
    EXPECT_EQ(spy.texturesMade, texturesBefore);
    // Without this step a view that draws only when something changed would not show the mesh that
    // has just arrived.
    EXPECT_NE(context->getChangeCounter(), counter) << "the views are told to draw again";

    const std::vector<std::uint8_t> pixels = picture();
    // Two calls that make buffers, matching the two requests answered. Textures are only required
    // to have increased, as their number is not fixed here.
    EXPECT_EQ(spy.buffersMade, buffersBefore + 2);
    EXPECT_GT(spy.texturesMade, texturesBefore);
    EXPECT_TRUE(spy.onlyFrom(testThread));
    // One channel per spot tells the texels apart from the white background only together with the
    // other spot: the red one has to be at the left and the green one at the right.
    EXPECT_NEAR(at(pixels, 8, 8)[0], 255, 24) << "the red top left texel";
    EXPECT_NEAR(at(pixels, 24, 8)[1], 255, 24) << "the green top right texel";
    EXPECT_EQ(resource->detach(context.get(), nullptr), S_OK);
}

TEST_F(MeshResourcesTest, LitMeshesTakeTheSceneLightsInTheirOwnUnscaledSpace)
{
    Holder<IDirectionalLightNode> light;
    ASSERT_EQ(createLightNode(light.put()), S_OK);
    const LightRecord record = {{1.0f, 0.0f, 0.0f}, 0xFFFFFFFFu};
    ASSERT_EQ(light->setLight(kDirectionalLightType, &record), S_OK);
    add(light.get());
    Holder<IMeshGeometry> mesh = makeMesh(MeshShading::Lit, 12, {-0.5f, -0.5f, 0.5f, 0.5f, 0.25f});
    // Twice the size and turned a quarter about z: x goes to y.
    const float world[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    // The node is borrowed; `mesh` keeps it alive.
    ISceneNode* node = borrowInterface<ISceneNode>(mesh.get());
    ASSERT_EQ(node->setLocalTransform(world), S_OK);
    add(mesh.get());
    deliver();
    (void)picture();
    bindFramebuffer(gl::TextureFormat::Rgba8);
    // The mesh is drawn alone so that the last light block recorded belongs to it.
    ASSERT_EQ(context->drawPass(target.get(), RenderPass::Opaque, only(mesh.get()).get()), S_OK);
    // Fatal because the first light is examined next.
    ASSERT_EQ(recording.lights.dirLightCount, 1u);
    // The world x light is the mesh's -y, of unit length.
    EXPECT_NEAR(recording.lights.dirLights[0].direction[0], 0.0f, 1e-5f);
    EXPECT_NEAR(recording.lights.dirLights[0].direction[1], -1.0f, 1e-5f);
    EXPECT_NEAR(recording.lights.dirLights[0].direction[2], 0.0f, 1e-5f);
}

TEST_F(MeshResourcesTest, AClipBoxCutsTheMeshInColourAndInTheIdPass)
{
    Holder<IMeshGeometry> mesh = makeMesh(MeshShading::Lit, 12);
    ASSERT_EQ(borrowInterface<IPartIndex>(mesh.get())->setPartIndex(3), S_OK);
    // Box coordinates are the object position times the matrix: this box
    // keeps x in [-0.5, 0.5].
    const float box[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Column 2 has its centre at x = -0.84, which the matrix takes to -1.69, outside the box,
    // while column 16 at 0.03 goes to 0.06 and stays.
    ASSERT_EQ(mesh->setMeshTransform(box), S_OK);
    add(mesh.get());
    deliver();

    // Columns 8 to 23 remain of the full quad. 16 is inside, and 2 and 29 lie on either side.
    const std::vector<std::uint8_t> pixels = picture();
    expectShows(at(pixels, 16, 16), Shows::LitGrey);
    expectShows(at(pixels, 2, 16), Shows::Background);
    expectShows(at(pixels, 29, 16), Shows::Background);

    const std::vector<std::uint32_t> ids = idImage();
    auto objectAt = [&](std::uint32_t x, std::uint32_t y) {
        return ids[2 * (static_cast<std::size_t>(y) * kSide + x)];
    };
    EXPECT_EQ(objectAt(16, 16), 3u);
    // Still the clear value: a clipped pixel must not be picked, or a click could hit a part that
    // is not visible.
    EXPECT_EQ(objectAt(2, 16), 0xFFFFFFFFu);
    EXPECT_EQ(objectAt(29, 16), 0xFFFFFFFFu);
}

TEST_F(MeshResourcesTest, TexturesRefuseImagesTheyCannotUploadAndKeysNotTheirs)
{
    Holder<IRasterImage> floats;
    ASSERT_EQ(createRasterImage(floats.put()), S_OK);
    // The image has pixels, so it is refused for their type and not for being empty.
    ASSERT_EQ(allocPixelsOfType(floats.get(), kPixelGrayFloat, 2, 2), S_OK);
    Holder<IRasterImage> empty;
    ASSERT_EQ(createRasterImage(empty.put()), S_OK);
    std::uint8_t key[kTextureKeyBytes];
    // The provider is asked by a key derived from the identifier, so the test builds it with the
    // same function.
    textureKeyOf(kTextureId, key);
    std::uint8_t otherKey[kTextureKeyBytes];
    textureKeyOf(GUID{}, otherKey);
    struct Case {
        const char* name;
        IRasterImage* image;
        const std::uint8_t* key;
        HRESULT answer;
    };
    const Case cases[] = {
        {"a float image", floats.get(), key, E_INVALIDARG},
        {"an image without pixels", empty.get(), key, E_INVALIDARG},
        {"no image yet", nullptr, key, E_FAIL},
        {"another key", nullptr, otherKey, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A source for each case, so an image kept by an earlier one cannot answer for the same
        // identifier.
        Holder<FakeImageSource> images;
        ASSERT_EQ((createObject<FakeImageSource, FakeImageSource>(images.put())), S_OK);
        Holder<ITextureResource> node;
        ASSERT_EQ(createTextureResourceNode(kTextureId, images.get(), node.put()), S_OK);
        // A null image leaves the node without one, which is the "no image yet" state and gives
        // E_FAIL, not E_INVALIDARG.
        if (c.image) {
            ASSERT_EQ(node->setImage(c.image), S_OK);
        }
        Holder<IGpuResource> resource;
        ASSERT_EQ(createTextureResource(context.get(), node.get(), resource.put()), S_OK);
        ITextureProvider* provider = borrowInterface<ITextureProvider>(resource.get());
        ASSERT_NE(provider, nullptr);
        Holder<IUnknown> texture;
        EXPECT_EQ(provider->getTexture(context.get(), c.key, texture.put()), c.answer);
        // The out pointer has to stay empty after each refusal, so a caller that ignores the
        // result gets no texture.
        EXPECT_FALSE(texture);
        EXPECT_EQ(resource->detach(context.get(), borrowInterface<ISceneNode>(node.get())), S_OK);
    }

    // A good image is handed out, with a reference, once asked for.
    Holder<ITextureResource> node;
    ASSERT_EQ(createTextureResourceNode(kTextureId, source.get(), node.put()), S_OK);
    ASSERT_EQ(node->setImage(texelImage(kTexels).get()), S_OK);
    Holder<IGpuResource> resource;
    ASSERT_EQ(createTextureResource(context.get(), node.get(), resource.put()), S_OK);
    ITextureProvider* provider = borrowInterface<ITextureProvider>(resource.get());
    // A missing out pointer is refused even though the key is right and the image is good.
    EXPECT_EQ(provider->getTexture(context.get(), key, nullptr), E_POINTER);
    Holder<IUnknown> texture;
    ASSERT_EQ(provider->getTexture(context.get(), key, texture.put()), S_OK);
    // Borrowed from `texture`, which holds the reference that `getTexture` handed out.
    IGpuTexture* made = borrowInterface<IGpuTexture>(texture.get());
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->getTextureName(), 0u);
    EXPECT_EQ(made->getWidth(), 2u);
    EXPECT_EQ(made->getHeight(), 2u);
    EXPECT_EQ(resource->detach(context.get(), borrowInterface<ISceneNode>(node.get())), S_OK);
}

TEST_F(MeshResourcesTest, KindTableMakesMeshesAndTexturesAndFactoriesRefuseOtherKinds)
{
    const GpuResourceKindTable& kinds = defaultGpuResourceKinds();
    // Compares function addresses: the table has to name these very factories and not wrappers
    // around them.
    EXPECT_EQ(kinds.factoryFor(kMeshPartKind), &createMeshResource);
    EXPECT_EQ(kinds.factoryFor(kTextureResourceKind), &createTextureResource);

    // A genuine scene node of a kind neither factory handles, so the refusal below is about the
    // interface and not about a null pointer.
    Holder<IDirectionalLightNode> light;
    ASSERT_EQ(createLightNode(light.put()), S_OK);
    for (GpuResourceFactory factory : {&createMeshResource, &createTextureResource}) {
        Holder<IGpuResource> resource;
        // A null node or a null context is E_INVALIDARG, a node of the wrong kind E_NOINTERFACE,
        // and a null out pointer E_POINTER. The last call also passes a wrong node, so the out
        // pointer is checked before the node's kind.
        EXPECT_EQ(factory(context.get(), nullptr, resource.put()), E_INVALIDARG);
        EXPECT_EQ(factory(nullptr, light.get(), resource.put()), E_INVALIDARG);
        EXPECT_EQ(factory(context.get(), light.get(), resource.put()), E_NOINTERFACE);
        EXPECT_EQ(factory(context.get(), light.get(), nullptr), E_POINTER);
    }
}

} // namespace
} // namespace vm::render_gl
