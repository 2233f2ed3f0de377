// `vmprobe gl-pick`: surface picks from the id image. An OBJ mesh becomes
// one mesh part of the initial graph, the scene view's target draws it once
// on the EGL context, and an id picker over that target answers each pixel
// of a list: the part and triangle under it with the point at its depth, or
// the camera's pick plane where nothing was drawn.
#include "applications/core/base/out_of_memory.h"
#include "applications/render/gl/id_render_target.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_gl_context.h"
#include "tools/vmprobe/probe_mesh_stats.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// The part index the probe's mesh reports as its object.
constexpr std::uint32_t kProbePartIndex = 7;
// Lit shading.
constexpr std::uint32_t kProbeShadingMode = 1;
// More pixels than any view of the camera file's largest viewport has.
constexpr std::size_t kMaxPickPixels = 1u << 20;

// Kept in 64 bits, as strtoll gives them. A number far outside the view thus stays what it was
// until pickAll can answer "outside", and does not wrap into the picture.
struct PickPixel {
    std::int64_t x;
    std::int64_t y;
};

// Reads the mesh and checks what the element buffers need: at least one
// triangle, every index below the vertex count, counts that fit 32 bits.
bool readMesh(const char* path, ObjMesh& mesh)
{
    vm::GrowableArray<std::uint8_t> text;
    if (FAILED(readWholeFile(path, text))) {
        std::printf("vmprobe gl-pick: cannot read %s\n", path);
        return false;
    }
    // Stays 0 when the failure belongs to no line, and the message below then gives the error code
    // instead of a place in the file.
    std::uint64_t badLine = 0;
    const HRESULT hr = parseObjMesh(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text.size()),
                                    mesh, &badLine);
    if (FAILED(hr)) {
        if (badLine)
            std::printf("vmprobe gl-pick: %s:%llu: malformed v or f line\n", path,
                        static_cast<unsigned long long>(badLine));
        else
            std::printf("vmprobe gl-pick: cannot hold the mesh (0x%08X)\n", static_cast<unsigned>(hr));
        return false;
    }
    const std::uint64_t vertices = mesh.positions.size();
    const std::uint64_t triangles = mesh.triangles.size();
    if (triangles == 0) {
        std::printf("vmprobe gl-pick: %s has no triangles\n", path);
        return false;
    }
    // A vertex is three floats and a triangle three 32-bit indices, 12 bytes each. The limit of
    // 357,913,941 keeps the byte sizes within 32 bits, and with them the product triangleCount * 3
    // in addMeshPart.
    if (vertices > std::numeric_limits<std::uint32_t>::max() / 12 ||
        triangles > std::numeric_limits<std::uint32_t>::max() / 12) {
        std::printf("vmprobe gl-pick: %s is too large\n", path);
        return false;
    }
    // The indices go to the GPU as they are, so one past the end has to be caught here. The
    // message counts from 1 as OBJ files do: index 8 in a mesh of 8 vertices is reported as vertex
    // 9 of 8.
    for (std::uint64_t t = 0; t < triangles; ++t) {
        for (std::uint32_t index : mesh.triangles[t].v) {
            if (index >= vertices) {
                std::printf("vmprobe gl-pick: %s: face %llu names vertex %llu of %llu\n", path,
                            static_cast<unsigned long long>(t + 1), static_cast<unsigned long long>(index) + 1,
                            static_cast<unsigned long long>(vertices));
                return false;
            }
        }
    }
    return true;
}

// One "X Y" pair of integers a line; blank lines are skipped.
bool readPixels(const char* path, std::vector<PickPixel>& out)
{
    vm::GrowableArray<std::uint8_t> bytes;
    if (FAILED(readWholeFile(path, bytes))) {
        std::printf("vmprobe gl-pick: cannot read %s\n", path);
        return false;
    }
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    std::size_t line = 0;
    // A last line without a line break ends at `size`; `at` then becomes size + 1 and the loop
    // stops. An empty file gives an empty list and is no error.
    for (std::size_t at = 0; at < size;) {
        std::size_t end = at;
        while (end < size && text[end] != '\n')
            ++end;
        ++line;
        // The copy ends in a zero byte, which the file's bytes need not do. It also keeps strtoll
        // inside the line, since the function skips line breaks as blanks and would take a missing
        // Y from the next row.
        std::string row(text + at, end - at);
        at = end + 1;
        // The carriage return counts as blank, so files with CRLF line ends work. Skipped lines
        // have been counted already, and the line numbers in messages stay right.
        if (row.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        char* next = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old error would
        // make a good line look bad.
        errno = 0;
        const long long x = std::strtoll(row.c_str(), &next, 10);
        const char* afterX = next;
        const long long y = std::strtoll(afterX, &next, 10);
        // Both numbers must have consumed something, and only blanks may follow. "12" fails
        // because the second call does not move `next`, and "12 34 5" fails on the 5, while "12
        // 34" with a carriage return passes.
        const bool whole = next != afterX && afterX != row.c_str() && errno == 0 &&
                           row.find_first_not_of(" \t\r", static_cast<std::size_t>(next - row.c_str())) ==
                               std::string::npos;
        if (!whole) {
            std::printf("vmprobe gl-pick: %s:%zu: not two integers\n", path, line);
            return false;
        }
        // Tested before adding, so a list of exactly 1,048,576 pixels is still accepted and the
        // next one is refused.
        if (out.size() >= kMaxPickPixels) {
            std::printf("vmprobe gl-pick: %s: more than %zu pixels\n", path, kMaxPickPixels);
            return false;
        }
        out.push_back({x, y});
    }
    return true;
}

// An element buffer of `count` elements of `elementSize` bytes from `data`.
HRESULT makeBuffer(std::uint32_t format, std::uint32_t count, std::uint32_t elementSize, const void* data,
                   Holder<vm::IElementBuffer>& out)
{
    // Makes the buffer, locks it at its full size, copies and unlocks. A failed step returns at
    // once and may leave a buffer in `out`, so the caller should use it only after success.
    VM_RETURN_IF_FAILED(vm::createPixelBuffer(out.put(), format));
    void* target = nullptr;
    VM_RETURN_IF_FAILED(out->lock(count, elementSize, &target));
    // The cast makes the product size_t, so it is not cut to 32 bits. `data` must hold that many
    // bytes, and `target` is used only between the lock and the unlock.
    std::memcpy(target, data, static_cast<std::size_t>(count) * elementSize);
    return out->unlock();
}

// The mesh as one part under reconstruction\models: positions in slot 0,
// triangle indices in slot 9, part index 7, lit.
HRESULT addMeshPart(vm::IRenderScene* scene, const ObjMesh& mesh)
{
    // The casts lose nothing because readMesh has limited both counts. A mesh from elsewhere would
    // need the same checks first.
    const auto vertexCount = static_cast<std::uint32_t>(mesh.positions.size());
    const auto triangleCount = static_cast<std::uint32_t>(mesh.triangles.size());
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    // Both arrays get their full size here, in one place where a failure comes back as an HRESULT.
    // The loops below only write into them and allocate nothing.
    VM_RETURN_IF_FAILED(vm::answerOutOfMemory([&]() -> HRESULT {
        positions.resize(static_cast<std::size_t>(vertexCount) * 3);
        indices.resize(static_cast<std::size_t>(triangleCount) * 3);
        return S_OK;
    }));
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        positions[3 * i + 0] = mesh.positions[i].x;
        positions[3 * i + 1] = mesh.positions[i].y;
        positions[3 * i + 2] = mesh.positions[i].z;
    }
    // Lays the triangles out one after another without gaps: the corners of triangle 2 go to
    // places 6, 7 and 8. The order of the corners is kept, and so is the winding.
    for (std::uint32_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            indices[3 * t + k] = mesh.triangles[t].v[k];
    Holder<vm::IElementBuffer> vertexBuffer;
    Holder<vm::IElementBuffer> indexBuffer;
    VM_RETURN_IF_FAILED(
        makeBuffer(vm::ElementFormat::Vertices, vertexCount, 3 * sizeof(float), positions.data(), vertexBuffer));
    // Here an element is a single index of four bytes, while in the vertex buffer it is a whole
    // vertex of 12. A mesh of one triangle has three index elements, not one.
    VM_RETURN_IF_FAILED(makeBuffer(vm::ElementFormat::TriangleIndices, triangleCount * 3, sizeof(std::uint32_t),
                                   indices.data(), indexBuffer));

    Holder<vm::IMeshGeometry> part;
    VM_RETURN_IF_FAILED(vm::createMeshPartNode(part.put(), u"mesh"));
    // The part index and the node are further interfaces of the same part object. Both are needed
    // below, so a part that lacks either is refused before the scene is touched.
    Holder<vm::IPartIndex> partIndex = vm::queryNode<vm::IPartIndex>(part.get());
    Holder<vm::ISceneNode> node = vm::queryNode<vm::ISceneNode>(part.get());
    if (!partIndex || !node)
        return E_NOINTERFACE;
    VM_RETURN_IF_FAILED(partIndex->setPartIndex(kProbePartIndex));
    VM_RETURN_IF_FAILED(part->setShadingMode(kProbeShadingMode));
    // The buffers are attached before the part joins the graph, so the delivery at the end finds a
    // complete mesh.
    VM_RETURN_IF_FAILED(part->setData(vm::MeshDataSlot::Vertices, vertexBuffer.get()));
    VM_RETURN_IF_FAILED(part->setData(vm::MeshDataSlot::TriangleIndices, indexBuffer.get()));

    Holder<vm::ISceneNode> modelsNode;
    VM_RETURN_IF_FAILED(vm::findSceneNode(scene, u"reconstruction\\models", modelsNode.put()));
    Holder<vm::ISceneGroup> models = vm::queryNode<vm::ISceneGroup>(modelsNode.get());
    if (!models)
        return E_NOINTERFACE;
    VM_RETURN_IF_FAILED(models->addChild(node.get()));
    return scene->dispatchSceneChanges();
}

// Prints one line a pixel, in the order of the list. A failed pick does not end the run; it only
// makes the final exit code 1.
int pickAll(vm::render_gl::IIdPicker* picker, const std::vector<PickPixel>& pixels, std::uint32_t width,
            std::uint32_t height)
{
    int exitCode = 0;
    for (const PickPixel& pixel : pixels) {
        const long long x = pixel.x;
        const long long y = pixel.y;
        // Must come before the casts to 32 bits below. Width and height themselves lie outside: in
        // a view 640 wide, 639 is the last column that is picked. Such a pixel does not count as a
        // failure.
        if (x < 0 || y < 0 || x >= width || y >= height) {
            std::printf("pick %lld %lld outside\n", x, y);
            continue;
        }
        // Made and prepared anew for each pixel, so the flags and the point of the pixel before
        // cannot show up in this one's answer.
        vm::PickRecord record;
        vm::preparePickRecord(&record);
        const HRESULT hr = picker->pick(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), &record);
        if (FAILED(hr)) {
            std::printf("pick %lld %lld error 0x%08X\n", x, y, static_cast<unsigned>(hr));
            exitCode = 1;
        } else if ((record.hitFlags & vm::PickHitFlags::IdsValid) == vm::PickHitFlags::IdsValid) {
            // Reached only when each bit of IdsValid is set. The part's number is in `hitItem` and
            // the triangle's in `hitItemKind`; both are printed as unsigned. Nine significant
            // digits are enough to recover a float exactly.
            std::printf("pick %lld %lld object %u triangle %u depth %.9g at %.9g %.9g %.9g\n", x, y,
                        static_cast<std::uint32_t>(record.hitItem), static_cast<std::uint32_t>(record.hitItemKind),
                        record.bestDepth, record.hitPoint[0], record.hitPoint[1], record.hitPoint[2]);
        } else {
            std::printf("pick %lld %lld background at %.9g %.9g %.9g\n", x, y, record.hitPoint[0], record.hitPoint[1],
                        record.hitPoint[2]);
        }
    }
    return exitCode;
}

} // namespace

int runGlPick(int argc, char** argv)
{
    const char* usage = "usage: vmprobe gl-pick MESH.obj --camera CAM.json --pixels PIX.txt\n";
    const char* meshPath = nullptr;
    const char* cameraPath = nullptr;
    const char* pixelsPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        // An option at the very end has no value and matches neither name. Its dash also keeps it
        // from being the mesh path, so it ends in the usage text.
        const bool value = i + 1 < argc;
        if (std::strcmp(argv[i], "--camera") == 0 && value) {
            cameraPath = argv[++i];
        } else if (std::strcmp(argv[i], "--pixels") == 0 && value) {
            pixelsPath = argv[++i];
        } else if (!meshPath && argv[i][0] != '-') {
            // Only the first plain argument is taken as the mesh. A second one finds `meshPath`
            // set and falls through to the usage text.
            meshPath = argv[i];
        } else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    if (!meshPath || !cameraPath || !pixelsPath) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    ProbeView view;
    ObjMesh mesh;
    std::vector<PickPixel> pixels;
    // Stops at the first input that fails, so one reason is printed. The GL is started only when
    // all three have been read.
    if (!view.read("gl-pick", cameraPath) || !readMesh(meshPath, mesh) || !readPixels(pixelsPath, pixels))
        return 1;
    GlProbeProgram program;
    if (!program.start())
        return 1;
    HRESULT hr = addMeshPart(program.scene.get(), mesh);
    if (FAILED(hr)) {
        std::printf("vmprobe gl-pick: the scene cannot be built (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    // The frame has to be drawn before a picker is made, because the picks are answered from what
    // this target shows. render() is asked for directly, with no test for changes.
    if (FAILED(hr = program.makeTarget(view, 1)) || FAILED(hr = program.target->render())) {
        std::printf("vmprobe gl-pick: the view cannot be drawn (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    Holder<vm::IRenderTarget> source;
    Holder<vm::render_gl::IIdPicker> picker;
    if (FAILED(hr = program.target->QueryInterface(vm::IRenderTarget::IID_, reinterpret_cast<void**>(source.put()))) ||
        FAILED(hr = vm::render_gl::createIdPicker(source.get(), nullptr, picker.put()))) {
        std::printf("vmprobe gl-pick: no id picker (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    // The limits are those of the view, which are also the target's, as makeTarget has compared
    // them.
    const int exitCode = pickAll(picker.get(), pixels, view.width, view.height);
    // Picker and source are let go here, in that order, while `program` still stands. Its
    // destructor then shuts the target down and releases the GL context last.
    picker = nullptr;
    source = nullptr;
    std::fflush(stdout);
    return exitCode;
}

} // namespace vmprobe
