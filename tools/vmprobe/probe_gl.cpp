// `vmprobe gl-info` and `vmprobe gl-shot`: the renderer on an EGL
// surfaceless context, with no window and no X. gl-info starts it over a
// fresh render scene and prints what start-up made; gl-shot --pattern draws
// a cube through the renderer over the initial graph of a windowless
// context into an off-screen target, gl-shot PROJECT a project's tie points
// and cameras in that graph through the scene view's window target, and
// each writes what the view shows.
#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/render/gl/gl_render_backend.h"
#include "applications/render/gl/renderer.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/render/scene/camera_file.h"
#include "applications/render/scene/grid_light_nodes.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl_device.h"
#include "platform/gl/gl_framebuffer.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_gl_context.h"
#include "tools/vmprobe/probe_pick_ray.h"
#include "tools/vmprobe/probe_windowless.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// The first line of a log, for the one-line refusal.
std::string firstLine(const std::string& text)
{
    // Without a line break find answers npos and substr takes the whole text. An empty text, or
    // one that begins with a line break, leaves an empty line, and the fixed words stand in for
    // it.
    const std::size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    return line.empty() ? std::string("start-up failed") : line;
}

// Prints to stdout, unlike the usage text on stderr, and answers exit code 1, so a caller can
// write `return refuse(...)`. Use it only where returning at once is enough, because it releases
// nothing itself.
int refuse(const std::string& reason)
{
    std::printf("no renderer: %s\n", firstLine(reason).c_str());
    return 1;
}

// The off-screen target: one framebuffer of the camera's viewport.
class ShotTarget final : public vm::ComObject<ShotTarget, vm::IRenderTarget> {
public:
    // Hands out a pointer into this object, so it is good only as long as the target lives.
    // runGlShot has filled the block by the time drawShot passes the target on.
    const vm::RenderViewBlock* getViewBlock() override { return &block; }
    IUnknown* getWindowHost() override { return nullptr; }
    HRESULT getCamera(IUnknown** out) override
    {
        // A null `out` is refused before anything is written. Otherwise the pointer is cleared
        // ahead of the failure, so the caller is not left with an old value. The view comes from
        // the block alone; this target has no camera object to give.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_FAIL;
    }
    // Starts as zeros. runGlShot writes the size, then the camera and projection matrices, then
    // their product, and drawShot reads the viewport size from here.
    vm::RenderViewBlock block{};
};

// The probe's cube [-0.5, 0.5]^3: eight corners and twelve triangles
// wound clockwise seen from outside, so that the flat normal the geometry
// stage takes, (p2 - p0) x (p1 - p0), points out of the cube.
struct CubeMesh {
    // Eight corners of three floats, x, y, z without padding: 96 bytes, uploaded as they stand.
    std::array<float, 24> corners{};
    // Six faces of two triangles of three corners make 36, the count CubeDrawable::draw passes.
    // Corner numbers run from 0 to 7, so 16 bits are ample, but the type must agree with the U16
    // of that draw call.
    std::array<std::uint16_t, 36> indices{};
};

// Numbers the corners by their bits, then builds each face by setting bits in a corner number. The
// faces depend on that numbering, so the two loops must be changed together.
CubeMesh makeCube()
{
    CubeMesh mesh;
    for (int i = 0; i < 8; ++i) {
        // Bit 0 of the corner number picks the side in x, bit 1 in y and bit 2 in z. Corner 5 is
        // binary 101 and lies at (0.5, -0.5, 0.5).
        mesh.corners[3 * i + 0] = (i & 1) ? 0.5f : -0.5f;
        mesh.corners[3 * i + 1] = (i & 2) ? 0.5f : -0.5f;
        mesh.corners[3 * i + 2] = (i & 4) ? 0.5f : -0.5f;
    }
    // Each face: its axis, its side, and its corners in a cycle around it.
    int written = 0;
    // u and v are the bits of the two other axes, taken in cyclic order so that u, v and the axis
    // stay right-handed. Axis 0 gives u = 2 and v = 4; axis 2 wraps round to u = 1 and v = 2.
    for (int axis = 0; axis < 3; ++axis) {
        const int u = 1 << ((axis + 1) % 3);
        const int v = 1 << ((axis + 2) % 3);
        for (int side = 0; side < 2; ++side) {
            const int base = side ? (1 << axis) : 0;
            // Walks round the face by switching the u and v bits on and off again. For axis 0,
            // side 0 gives 0, 2, 6, 4. Side 1 has base 1 and gives 1, 3, 7, 5, which the swap
            // below turns into 1, 5, 7, 3.
            int cycle[4] = {base, base | u, base | u | v, base | v};
            // (b - a) x (c - a) along +axis for this cycle (u, v, axis is a
            // right-handed triple); the outward normal of side 1 is +axis,
            // and a clockwise triangle has the cross product against it.
            if (side == 1)
                std::swap(cycle[1], cycle[3]);
            // Splits the face along the diagonal from cycle[0] to cycle[2]. Both triangles follow
            // the direction of the cycle, so one swap above is enough to turn both of them round.
            const int triangles[6] = {cycle[0], cycle[1], cycle[2], cycle[0], cycle[2], cycle[3]};
            for (int t : triangles)
                mesh.indices[written++] = static_cast<std::uint16_t>(t);
        }
    }
    return mesh;
}

// The pattern's one drawable: the lit cube, clipped by the box or not.
class CubeDrawable final : public vm::ComObject<CubeDrawable, vm::IDrawable> {
public:
    void setIndex(std::uint32_t index) override { index_ = index; }
    std::uint32_t getIndex() override { return index_; }
    std::uint32_t getMask() override { return 1; }
    // Sets the mode, the constants and the lights, then binds the buffers and draws. A failure is
    // carried in `hr` instead of being returned at once, because the mode flags have to be put
    // back at the end.
    HRESULT draw(std::uint32_t pass, vm::IRenderContext* context, vm::IRenderTarget*) override
    {
        // The cube belongs to the opaque pass only. Being asked in another pass is no error, so
        // the answer is S_OK and the context's state is left alone.
        if (pass != vm::RenderPass::Opaque)
            return S_OK;
        static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Rz(30 degrees) x diag(1/0.6, 1/0.45, 1/0.35): object to box
        // coordinates, row vectors.
        static constexpr float kClipBox[16] = {
            1.44337567f, 1.11111111f, 0, 0, -0.833333333f, 1.9245009f, 0, 0, 0, 0, 2.85714286f, 0, 0, 0, 0, 1};
        // The old flags are kept for the restoring call at the end, which runs after a failure
        // too. Without it the clip mode would stay set in the context for whatever is drawn next.
        const std::uint32_t previous = context->setModeFlags(clipped ? vm::RenderModeFlags::ClipBox : 0);
        context->bindLit(vm::CullArgument::Back);
        // The box matrix goes in under the same condition as the ClipBox flag, so keep the two in
        // step. With the matrix above, the corner (0.5, 0.5, 0.5) gets box coordinates of about
        // (0.31, 1.52, 1.43). The identity as world matrix makes the cube's own coordinates world
        // coordinates.
        HRESULT hr = context->setDrawConstants(kIdentity, 1.0f, 0, 0xFF3C3C3Cu, 0, clipped ? kClipBox : nullptr);
        if (SUCCEEDED(hr))
            hr = context->setLights(vm::kDirectionalLightType, kIdentity);
        // Nothing is drawn unless both the constants and the lights were accepted, so a failure
        // does not give a cube with the settings of an earlier draw.
        if (SUCCEEDED(hr)) {
            vm::gl::DeviceContext* gl = context->getContext();
            gl->setVertexBuffer(vertices, 0);
            gl->setIndexBuffer(indices);
            gl->drawIndexed(vm::gl::Topology::Triangles, 36, vm::gl::IndexType::U16, 0, 0);
        }
        (void)context->setModeFlags(previous);
        return hr;
    }
    // Set by runGlShot before the first draw. It decides both the mode flag and whether the box
    // matrix is passed.
    bool clipped = false;
    // Names of the two GL buffers, 0 until they are made. runGlShot creates and destroys them; the
    // drawable only binds them and has no destructor that would free them.
    GLuint vertices = 0;
    GLuint indices = 0;

private:
    std::uint32_t index_ = 0;
};

// Expects at least w * h * 4 bytes in `rgba`, with no padding between rows, and keeps the order of
// the rows. Alpha is dropped, so the file shows the colour as it was read back.
HRESULT writeRgbPng(const std::string& name, const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h)
{
    // Blue, green, red per pixel: what the PNG encoder writes as RGB.
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
    // The cast comes before the product, so w * h is worked out in size_t and not in 32 bits. The
    // same holds for the size of the buffer above.
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
        // Red and blue change places: a pixel read as 10, 20, 30, 255 is stored as 30, 20, 10.
        bgr[3 * i + 0] = rgba[4 * i + 2];
        bgr[3 * i + 1] = rgba[4 * i + 1];
        bgr[3 * i + 2] = rgba[4 * i + 0];
    }
    // The encoder runs inside the callback and writes to the stream it is given. Its result goes
    // back through writeFileSafely, so this one HRESULT covers both the file and the encoding.
    return writeFileSafely(name.c_str(), [&](IStream* stream) {
        vm::ImagingHelper helper;
        return helper.writeBitmapToStream(stream, GUID_ContainerFormatPng, GUID_WICPixelFormat24bppBGR, w, h, w * 3,
                                          bgr.data());
    });
}

// The strings point into argv and are not owned. With `pattern` set, `project` stays null; without
// it, a successful parse has set `project`. `camera` and `output` are set after a successful parse
// of either form.
struct ShotArguments {
    bool clipped = false;
    bool pattern = false;
    bool noGrid = false;
    std::uint32_t samples = 1;
    const char* project = nullptr;
    const char* camera = nullptr;
    const char* output = nullptr;
};

// The most samples a shot asks for; what the GL takes is its own answer.
constexpr std::uint32_t kMaxShotSamples = 32;

// Answers false for anything the usage text does not allow and prints nothing itself. `out` may be
// partly filled by then, so it must not be used after a refusal.
bool parseShotArguments(int argc, char** argv, ShotArguments& out)
{
    std::vector<const char*> positional;
    bool projectOnly = false;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value matches only if another argument follows. A trailing
        // `--camera` therefore drops through to the last branch, where its leading dash gets it
        // refused.
        const bool value = i + 1 < argc;
        if (std::strcmp(argv[i], "--pattern") == 0 && value) {
            const char* name = argv[++i];
            // Both flags are assigned afresh for each `--pattern`, so the last of several decides.
            // An unknown name is refused here and is not taken for a project.
            out.pattern = std::strcmp(name, "lit-cube") == 0 || std::strcmp(name, "clipped-cube") == 0;
            out.clipped = std::strcmp(name, "clipped-cube") == 0;
            if (!out.pattern)
                return false;
        } else if (std::strcmp(argv[i], "--camera") == 0 && value) {
            out.camera = argv[++i];
        } else if (std::strcmp(argv[i], "--samples") == 0 && value) {
            char* end = nullptr;
            const char* text = argv[++i];
            const unsigned long samples = std::strtoul(text, &end, 10);
            // strtoul would accept leading blanks and signs and would wrap "-1" to a huge number,
            // so the first character must be a digit. The check of `end` refuses "4x", and the
            // range refuses "0" and "33". An overflowing number comes back as ULONG_MAX and fails
            // the range as well.
            if (*end != 0 || text[0] < '0' || text[0] > '9' || samples < 1 || samples > kMaxShotSamples)
                return false;
            out.samples = static_cast<std::uint32_t>(samples);
            // Only noted here and judged after the loop, because `--pattern` may still follow.
            // That makes `--samples 4 --pattern lit-cube` wrong in either order.
            projectOnly = true;
        } else if (std::strcmp(argv[i], "--no-grid") == 0) {
            out.noGrid = true;
            projectOnly = true;
        } else if (argv[i][0] != '-') {
            // Paths are told from options by the first character alone, so a path that begins with
            // a dash has to be written with a directory, as in `./-name`.
            positional.push_back(argv[i]);
        } else {
            return false;
        }
    }
    if (!out.camera)
        return false;
    if (out.pattern) {
        // A pattern takes the output path alone. A second path would be a project, which cannot be
        // combined with a pattern.
        if (projectOnly || positional.size() != 1)
            return false;
        out.output = positional[0];
        return true;
    }
    if (positional.size() != 2)
        return false;
    // The order of the two paths gives them their meaning: the project first, the picture second.
    // Options may stand before, between or after them.
    out.project = positional[0];
    out.output = positional[1];
    return true;
}

// Draws the frame and reads it back, top row first.
HRESULT drawShot(vm::IRenderContext* context, vm::gl::Framebuffer* target, ShotTarget* shot, CubeDrawable* cube,
                 std::vector<std::uint8_t>& pixels)
{
    vm::gl::DeviceContext* gl = context->getContext();
    // Comes before the clears, since in GL those act on the framebuffer that is bound.
    target->bindForDrawing();
    gl->setViewport(0, 0, static_cast<int>(shot->block.width), static_cast<int>(shot->block.height));
    static constexpr float kBackground[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    gl->clearColor(kBackground);
    gl->clearDepth(1.0f);
    // Done before the cube is registered, so that a failure can return at once without leaving a
    // drawable behind in the context.
    VM_RETURN_IF_FAILED(context->setViewConstants(&shot->block));
    // The registration covers this one frame. There is no return between it and the removal below,
    // and that must stay so, because the context outlives the frame and the caller releases the
    // cube on its own.
    VM_RETURN_IF_FAILED(context->registerDrawable(cube));
    (void)context->drawScenePasses(nullptr, shot, 0xFFFFFFFF);
    (void)context->unregisterDrawable(cube);
    // Has to come after the last draw and before the read-back, so that readColor sees the
    // finished frame.
    target->resolve();
    // The target itself says how many bytes it needs. writeRgbPng later reads the result as four
    // bytes a pixel over the size in the view block.
    pixels.resize(target->colorBytes());
    return target->readColor(pixels.data(), pixels.size());
}

// A group of the initial graph by its path.
HRESULT findGroup(vm::IRenderScene* scene, const char16_t* path, Holder<vm::ISceneGroup>& out)
{
    // Looks the path up first and then asks the node for its group interface. A node that exists
    // but is no group gives E_NOINTERFACE, while a failed lookup returns its own code.
    Holder<vm::ISceneNode> node;
    VM_RETURN_IF_FAILED(vm::findSceneNode(scene, path, node.put()));
    out = vm::queryNode<vm::ISceneGroup>(node.get());
    return out ? S_OK : E_NOINTERFACE;
}

// "sparsePointCloud" under reconstruction\geometry and "cameraCloud"
// under reconstruction\cameras, one white record a camera.
HRESULT addComponentNodes(vm::IRenderScene* scene, const PickRayPoints& input,
                          const std::vector<ComponentCamera>& cameras)
{
    // Both groups are looked up before any node is made, so a graph that lacks one of them is
    // refused while it is still unchanged.
    Holder<vm::ISceneGroup> geometry;
    Holder<vm::ISceneGroup> cameraGroup;
    VM_RETURN_IF_FAILED(findGroup(scene, u"reconstruction\\geometry", geometry));
    VM_RETURN_IF_FAILED(findGroup(scene, u"reconstruction\\cameras", cameraGroup));

    // Checked before the counts are narrowed to 32 bits below; after the cast a count that is too
    // large could pass for a small one.
    if (input.points.size() > vm::kMaxScenePoints || cameras.size() > vm::kMaxScenePoints)
        return E_OUTOFMEMORY;
    Holder<vm::IScenePointSet> cloud;
    VM_RETURN_IF_FAILED(vm::createPointSetNode(cloud.put(), u"sparsePointCloud"));
    const auto n = static_cast<std::uint32_t>(input.points.size());
    vm::ScenePoint* points = nullptr;
    VM_RETURN_IF_FAILED(cloud->resizePoints(n, &points));
    std::uint32_t* values = nullptr;
    VM_RETURN_IF_FAILED(cloud->resizePointValues(n, &values));
    // Points and values are parallel arrays: entry i of each comes from input point i. Both were
    // sized to n above, so the loop needs no further check.
    for (std::uint32_t i = 0; i < n; ++i) {
        const PickRayPoint& p = input.points[i];
        points[i] = {p.x, p.y, p.z, p.colour};
        values[i] = p.value;
    }
    Holder<vm::ISceneNode> pointNode = vm::queryNode<vm::ISceneNode>(cloud.get());
    if (!pointNode)
        return E_NOINTERFACE;
    // The key is the input's own key with the four bytes of the point count right behind it, so
    // the same key with another number of points still differs. memcpy is used because that place
    // need not be aligned for a 32-bit number.
    std::uint8_t* key = pointNode->getContentKey();
    std::memcpy(key, input.key, sizeof input.key);
    std::memcpy(key + sizeof input.key, &n, sizeof n);
    // Points, values and key are complete before the commit, and the commit comes before the node
    // joins the graph. Keep that order, so that the graph does not get a half-filled cloud.
    VM_RETURN_IF_FAILED(cloud->commitPoints());
    VM_RETURN_IF_FAILED(geometry->addChild(pointNode.get()));

    Holder<vm::ICameraCloud> cameraCloud;
    VM_RETURN_IF_FAILED(vm::createCameraCloudNode(cameraCloud.put()));
    vm::CameraCloudRecord* records = nullptr;
    const auto count = static_cast<std::uint32_t>(cameras.size());
    VM_RETURN_IF_FAILED(cameraCloud->resizeCameras(count, &records));
    for (std::uint32_t i = 0; i < count; ++i) {
        const ComponentCamera& camera = cameras[i];
        vm::CameraCloudRecord& record = records[i];
        // Resets the whole record first, so a field not named below has its default value and not
        // what the array held before.
        record = vm::CameraCloudRecord{};
        std::memcpy(record.pose, camera.pose, sizeof record.pose);
        record.depthFactor = camera.depthFactor;
        record.aspect = camera.aspect;
        record.size = camera.size;
        // Identifier, camera index and group carry the component's own camera index, not the
        // position i in this list. If record 0 is camera 12, it has 12 in all three.
        record.identifier = static_cast<std::int32_t>(camera.index);
        record.displayMode = 0;
        record.cameraIndex = camera.index;
        record.colour = 0xFFFFFFFFu;
        record.group = static_cast<std::int32_t>(camera.index);
    }
    VM_RETURN_IF_FAILED(cameraCloud->commitCameras());
    Holder<vm::ISceneNode> cameraNode = vm::queryNode<vm::ISceneNode>(cameraCloud.get());
    if (!cameraNode)
        return E_NOINTERFACE;
    VM_RETURN_IF_FAILED(cameraGroup->addChild(cameraNode.get()));
    // One delivery serves both nodes, since each has been added by now. The earlier returns skip
    // it, and the caller gives up the shot in that case.
    return scene->dispatchSceneChanges();
}

// Hides the root's grid node. The delivery also gives the graph's nodes
// their GPU resources, the four lights' among them.
HRESULT hideGrid(vm::IRenderScene* scene)
{
    Holder<vm::ISceneNode> grid;
    VM_RETURN_IF_FAILED(vm::findSceneNode(scene, u"grid", grid.put()));
    // The flag is added to those already set, so the grid's other display flags survive.
    VM_RETURN_IF_FAILED(grid->setDisplayFlags(grid->getDisplayFlags() | vm::NodeDisplayFlags::Hidden));
    // On the pattern path this is the only delivery of scene changes, so hideGrid is needed there
    // even apart from the grid. Leaving the call out would also leave the lights without what they
    // need for the draw.
    return scene->dispatchSceneChanges();
}

// The shot of a project: the scene over the component, drawn once through
// the scene view's target, then five calls that find nothing changed.
int runProjectShot(const ShotArguments& arguments)
{
    // The camera and the project are read before the GL is started, so bad input is reported even
    // on a machine without a usable renderer.
    ProbeView view;
    if (!view.read("gl-shot", arguments.camera))
        return 1;
    PickRayPoints points;
    std::vector<ComponentCamera> cameras;
    if (!readComponentScene("gl-shot", arguments.project, points, cameras))
        return 1;
    // Owns the EGL context, the scene, the renderer and the target. Its destructor takes them down
    // in the right order, which is why the returns below need no clean-up.
    GlProbeProgram program;
    if (!program.start())
        return 1;
    HRESULT hr = program.renderer->setViewParameter(1, 0.0f);
    if (SUCCEEDED(hr))
        hr = addComponentNodes(program.scene.get(), points, cameras);
    if (SUCCEEDED(hr) && arguments.noGrid)
        hr = hideGrid(program.scene.get());
    // Each step above runs only while the earlier ones succeeded, so `hr` holds the first failure
    // and one message is enough.
    if (FAILED(hr)) {
        std::printf("vmprobe gl-shot: the scene cannot be built (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    if (FAILED(hr = program.makeTarget(view, arguments.samples))) {
        std::printf("vmprobe gl-shot: no target of %u x %u with %u samples (0x%08X)\n", view.width, view.height,
                    arguments.samples, static_cast<unsigned>(hr));
        return 1;
    }
    vm::render_gl::IWindowRenderTarget* target = program.target.get();
    // Sized from the view and not from the target. The two agree because makeTarget fails when the
    // target comes out at another size. A view of 1920 x 1080 needs 8,294,400 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(view.width) * view.height * 4);
    // The picture is taken after this first call, so the repeats further down cannot change what
    // is written.
    if (FAILED(hr = target->renderIfChanged()) || FAILED(hr = target->readColor(pixels.data(), pixels.size()))) {
        std::printf("vmprobe gl-shot: drawing failed (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    if (FAILED(hr = writeRgbPng(arguments.output, pixels, view.width, view.height))) {
        std::printf("vmprobe gl-shot: %s cannot be written (0x%08X)\n", arguments.output, static_cast<unsigned>(hr));
        return 1;
    }
    for (int i = 0; i < 5; ++i) {
        if (FAILED(hr = target->renderIfChanged())) {
            std::printf("vmprobe gl-shot: drawing failed (0x%08X)\n", static_cast<unsigned>(hr));
            return 1;
        }
    }
    std::printf("shot %u %u\n", view.width, view.height);
    // Counts over the first call and the five repeats together, so a repeat that presented again
    // would show here as a higher number.
    std::printf("frames %llu\n", static_cast<unsigned long long>(target->getPresentCount()));
    std::fflush(stdout);
    return 0;
}

// The members gl-info reports of each block, as GLSL names them.
struct BlockLine {
    vm::render_gl::ConstantBlock block;
    // How many of the eight places in `members` are used. The rest are empty views and must not be
    // asked for, so change this number together with the list.
    std::size_t count;
    std::array<std::string_view, 8> members;
};

constexpr BlockLine kBlockLines[] = {
    {vm::render_gl::ConstantBlock::View, 3, {"cameraScaleX", "cameraScaleY", "cameraScaleFactor"}},
    {vm::render_gl::ConstantBlock::Draw,
     8,
     {"worldProjectionMatrix", "worldMatrix", "clipBoxMatrix", "colorTint", "colorBackface", "transparencyMultiplier",
      "objectId", "objectType"}},
    {vm::render_gl::ConstantBlock::Lights,
     4,
     {"dirLightCount", "dirLights[0].direction", "dirLights[0].colour", "dirLights[1].direction"}},
    {vm::render_gl::ConstantBlock::Highlight,
     4,
     {"highlightColor", "highlightCentrum", "highlightRadius", "highlightFunction"}},
};

} // namespace

int runGlInfo(int argc, char**)
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: vmprobe gl-info\n");
        return 2;
    }
    // The time runs from here until the renderer exists, so it takes in the EGL context, the
    // backend and the scene, but none of the queries and printing that follow.
    const auto started = std::chrono::steady_clock::now();
    // Declared before the backend, scene and renderer, so it is destroyed after them on an early
    // return too. What they release then still has its GL context.
    std::unique_ptr<vm::gl::EglContext> egl;
    std::string reason;
    if (FAILED(vm::gl::EglContext::create(&egl, &reason)))
        return refuse(reason);
    std::unique_ptr<vm::render_gl::RenderBackend> backend;
    std::string log;
    if (FAILED(vm::render_gl::createGlRenderBackend(&egl->functions(), {}, &backend, &log)))
        return refuse(log);
    // Taken before the backend is moved into the renderer, because `backend` is empty afterwards.
    // The pointer does not own anything and is good only while the renderer keeps the backend.
    auto* glBackend = static_cast<vm::render_gl::GlRenderBackend*>(backend.get());
    Holder<vm::IRenderScene> scene;
    Holder<vm::IRenderer> renderer;
    if (FAILED(vm::createRenderScene(scene.put())) ||
        FAILED(vm::render_gl::createRendererWithBackend(scene.get(), std::move(backend), nullptr, renderer.put())))
        return refuse("the renderer cannot be created");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

    const vm::render_gl::BackendStats& stats = glBackend->stats();
    std::printf("gl %s\n", egl->version().c_str());
    std::printf("renderer %s\n", egl->renderer().c_str());
    std::printf("functions %zu of %zu resolved\n", stats.functionsResolved, stats.functionsTotal);
    std::printf("shaders %zu compiled\n", stats.shadersCompiled);
    std::printf("programs %zu linked\n", stats.programsLinked);
    for (const BlockLine& line : kBlockLines) {
        // The enum value serves as index into kConstantBlocks, so the order of that table and of
        // the enum must agree, or a layout would be printed under another block's name.
        const vm::render_gl::ConstantBlockInfo& info =
            vm::render_gl::kConstantBlocks[static_cast<std::size_t>(line.block)];
        vm::render_gl::BlockLayout layout;
        // Asks only for the first `count` names. A block that cannot be described is printed as
        // missing and the loop goes on; the exit code stays 0.
        if (FAILED(glBackend->describeBlock(
                line.block, std::span<const std::string_view>(line.members.data(), line.count), &layout))) {
            // A string_view need not end in a zero byte, so the length is passed along. The
            // precision of `%.*s` has to be an int, hence the cast.
            std::printf("block %.*s missing\n", static_cast<int>(info.name.size()), info.name.data());
            continue;
        }
        std::printf("block %.*s binding %u size %u", static_cast<int>(info.name.size()), info.name.data(),
                    layout.binding, layout.bytes);
        for (const vm::render_gl::BlockMember& member : layout.members)
            std::printf(" %s %d", member.name.c_str(), static_cast<int>(member.offset));
        std::printf("\n");
    }
    vm::gl::AdapterMemory memory{};
    const HRESULT queried = vm::gl::queryAdapterMemory(&memory);
    // Gets the result of the query as well as the figures, so there is a budget to print even when
    // the query failed.
    const std::uint64_t budget = vm::gl::gpuMemoryBudget(queried, memory);
    if (FAILED(queried))
        std::printf("memory query failed budget %llu\n", static_cast<unsigned long long>(budget));
    else
        std::printf("memory video %llu budget %llu\n", static_cast<unsigned long long>(memory.dedicatedVideo),
                    static_cast<unsigned long long>(budget));
    std::printf("start-up ms %.0f\n", ms);
    (void)renderer->shutdown();
    // The renderer goes before the scene it was made over, and both while `egl` still exists.
    // `glBackend` and `stats` must not be touched from here on.
    renderer = nullptr;
    (void)scene->shutdown();
    std::fflush(stdout);
    return 0;
}

int runGlShot(int argc, char** argv)
{
    ShotArguments arguments;
    if (!parseShotArguments(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: vmprobe gl-shot --pattern lit-cube|clipped-cube --camera CAM.json OUT.png\n"
                             "       vmprobe gl-shot PROJECT --camera CAM.json [--samples N] [--no-grid] OUT.png\n");
        return 2;
    }
    if (!arguments.pattern)
        return runProjectShot(arguments);
    Holder<vm::IViewCamera> camera;
    if (FAILED(vm::createViewCamera(camera.put())))
        return 1;
    Holder<ShotTarget> shot(new (std::nothrow) ShotTarget);
    Holder<CubeDrawable> cube(new (std::nothrow) CubeDrawable);
    if (!shot || !cube)
        return 1;
    std::string message;
    const std::u16string cameraPath = vm::utf8ToUtf16(std::filesystem::absolute(arguments.camera).string().c_str());
    // A reference into the target's own block, so what is read and computed below is at once the
    // view that drawShot uses.
    vm::RenderViewBlock& block = shot->block;
    HRESULT hr = vm::readCameraFile(cameraPath.c_str(), camera.get(), &block.width, &block.height, &message);
    if (FAILED(hr)) {
        std::printf("vmprobe gl-shot: %s (0x%08X)\n", message.c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    // The order matters: the projection needs the size that readCameraFile has just stored, and
    // the product needs both matrices. The chain stops at the first failure, so a later step does
    // not work on an unfilled matrix.
    if (FAILED(camera->getCameraMatrix(block.cameraToWorld)) ||
        FAILED(camera->getProjectionMatrix(block.projection, block.width, block.height)) ||
        !vm::render_gl::viewProjectionOf(block.cameraToWorld, block.projection, block.viewProjection)) {
        std::printf("vmprobe gl-shot: the camera has no projection\n");
        return 1;
    }
    cube->clipped = arguments.clipped;

    std::unique_ptr<vm::gl::EglContext> egl;
    std::string reason;
    if (FAILED(vm::gl::EglContext::create(&egl, &reason)))
        return refuse(reason);
    // The service, the window and the EGL context are handed over by pointer. They are declared
    // before `holder` and so outlive the application context that uses them.
    GlProbeSceneService sceneService(&egl->functions());
    Windowless window;
    vm::ApplicationContext::Options options;
    options.ui = &window;
    options.services.scene = &sceneService;
    Holder<vm::IApplicationContext> holder;
    // The service's log has text when making the renderer left a reason there. If it is empty, the
    // general message is printed instead.
    if (FAILED(hr = vm::createApplicationContext(holder.put(), options)))
        return refuse(sceneService.log.empty() ? "the application context cannot start" : sceneService.log);
    auto* context = static_cast<vm::ApplicationContext*>(holder.get());

    // Stays 1 until the picture has been written. From here on failures print and fall through
    // instead of returning, so that each path reaches the releases at the end.
    int exitCode = 1;
    Holder<vm::IRenderScene> scene;
    Holder<IUnknown> rendererObject;
    Holder<vm::IRenderContext> renderContext;
    std::unique_ptr<vm::gl::Framebuffer> target;
    std::vector<std::uint8_t> pixels;
    vm::gl::FramebufferDesc desc;
    desc.width = block.width;
    desc.height = block.height;
    const CubeMesh mesh = makeCube();
    if (FAILED(hr = context->getScene(scene.put())) || FAILED(hr = context->getRenderer(rendererObject.put())) ||
        !rendererObject ||
        FAILED(hr = rendererObject->QueryInterface(vm::IRenderContext::IID_,
                                                   reinterpret_cast<void**>(renderContext.put())))) {
        std::printf("no renderer: the context holds none (0x%08X)\n", static_cast<unsigned>(hr));
    } else if (FAILED(hr = hideGrid(scene.get()))) {
        std::printf("vmprobe gl-shot: the scene's grid cannot be hidden (0x%08X)\n", static_cast<unsigned>(hr));
    } else if (FAILED(hr = vm::gl::Framebuffer::create(&egl->functions(), desc, &target, &reason))) {
        std::printf("vmprobe gl-shot: no target: %s\n", reason.c_str());
    } else {
        vm::gl::Device* device = renderContext->getDevice();
        // Uploads 96 bytes of corners and 72 bytes of indices, then draws and reads back. The
        // conditions run from left to right, so nothing is drawn unless both buffers exist.
        if (FAILED(hr = device->createBuffer(vm::gl::BufferKind::Vertex, sizeof mesh.corners, mesh.corners.data(),
                                             false, &cube->vertices)) ||
            FAILED(hr = device->createBuffer(vm::gl::BufferKind::Index, sizeof mesh.indices, mesh.indices.data(), false,
                                             &cube->indices)) ||
            FAILED(hr = drawShot(renderContext.get(), target.get(), shot.get(), cube.get(), pixels)))
            std::printf("vmprobe gl-shot: drawing failed (0x%08X)\n", static_cast<unsigned>(hr));
        else if (FAILED(hr = writeRgbPng(arguments.output, pixels, block.width, block.height)))
            std::printf("vmprobe gl-shot: %s cannot be written (0x%08X)\n", arguments.output,
                        static_cast<unsigned>(hr));
        else
            exitCode = 0;
        // Reached after success and failure alike, and while the device is still there. drawShot
        // has ended by now, so no draw uses the names any more.
        device->destroyBuffer(&cube->vertices);
        device->destroyBuffer(&cube->indices);
    }
    // What this function holds of the context is let go before the context is shut down: the
    // framebuffer first, then the renderer's interfaces, then the scene. `egl` is destroyed last,
    // when the function returns.
    target.reset();
    renderContext = nullptr;
    rendererObject = nullptr;
    scene = nullptr;
    (void)context->shutdownApplicationContext();
    if (exitCode == 0)
        std::printf("shot %u %u\n", block.width, block.height);
    std::fflush(stdout);
    return exitCode;
}

} // namespace vmprobe
