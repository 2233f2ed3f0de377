// Feeds arbitrary text to the view reader of `vmprobe raster`; the bytes
// after the first '#' become the vertices (three floats each) of a fan of
// triangles, which every pass and the box tests then draw into buffers with
// a guard word on each side: NaN and infinite positions, colours or texel
// coordinates must never write outside the target.
#include "applications/core/raster/box_visibility.h"
#include "applications/core/raster/raster_passes.h"
#include "tools/vmprobe/probe_raster.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Written and compared as raw bits through memcpy, so one constant guards float, 32-bit and 64-bit
// buffers alike.
constexpr std::uint32_t kGuard = 0x5A5A5A5Au;

// Expects the layout that guarded builds: one guard element, inner pixels, one guard element. A
// pass gets data() + 1 as its target, so writing just before or after the pixels changes a guard
// word and traps.
template <class T>
void checkGuards(const std::vector<T>& buffer, std::size_t inner)
{
    std::uint32_t head, tail;
    std::memcpy(&head, buffer.data(), 4);
    std::memcpy(&tail, reinterpret_cast<const char*>(buffer.data() + 1 + inner), 4);
    if (head != kGuard || tail != kGuard)
        __builtin_trap();
}

// Allocates two elements more than asked: 12 pixels give 14 elements, with guards in elements 0
// and 13 and the fill value between them.
template <class T>
std::vector<T> guarded(std::size_t inner, T fill)
{
    std::vector<T> b(inner + 2, fill);
    std::memcpy(&b[0], &kGuard, 4);
    std::memcpy(&b[inner + 1], &kGuard, 4);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const void* hash = std::memchr(text, '#', size);
    // Without a '#' the whole input is the view text and no vertices follow.
    const std::size_t viewBytes = hash ? static_cast<std::size_t>(static_cast<const char*>(hash) - text) : size;
    vm::RasterView view;
    if (FAILED(vmprobe::parseRasterView(text, viewBytes, view)))
        return 0;
    // The product is taken in 64 bits so that large sides cannot wrap to a small count; a 64 x 64
    // view is just accepted.
    if (std::uint64_t(view.width) * view.height > 4096)
        return 0;

    std::vector<vm::Vector4f> vertices;
    const std::size_t rest = hash ? size - viewBytes - 1 : 0;
    // Takes whole groups of 12 bytes, at most 32 of them: 30 bytes after the '#' give two vertices
    // and the last 6 are ignored.
    for (std::size_t k = 0; k + 12 <= rest && vertices.size() < 32; k += 12) {
        vm::Vector4f v{0, 0, 0, 0};
        // Copied bytewise because the input has no float alignment; any bit pattern may result,
        // and the fourth component stays 0.
        std::memcpy(&v, data + viewBytes + 1 + k, 12);
        vertices.push_back(v);
    }
    std::vector<vm::MeshTriangle> triangles;
    // Five vertices give (0,1,2), (0,2,3) and (0,3,4); fewer than three give an empty mesh, which
    // the passes must also take.
    for (std::uint32_t k = 2; k < vertices.size(); ++k)
        triangles.push_back({{0, k - 1, k}});
    // The record borrows the storage of both vectors, so neither may grow from here on.
    vm::MeshRecord mesh{vertices.data(), vertices.size(), triangles.data(),
                        static_cast<std::uint32_t>(triangles.size())};
    const std::size_t pixels = std::size_t(view.width) * view.height;

    auto depth = guarded<float>(pixels, 3.4028235e38f);
    vm::renderDepth(view, mesh, depth.data() + 1);
    checkGuards(depth, pixels);
    auto wide = guarded<std::uint64_t>(pixels, 0x7F7FFFFFull);
    vm::renderDepthWide(view, mesh, wide.data() + 1);
    checkGuards(wide, pixels);

    auto colours = guarded<std::uint32_t>(pixels, 0);
    // Resets the depths left by the previous pass, which could otherwise hide the next one's
    // pixels. The range leaves out the first and last element, where the guards are.
    std::fill(depth.begin() + 1, depth.end() - 1, 3.4028235e38f);
    vm::renderVertexColours(view, 1, 0x80FF00FFu, nullptr, mesh, vertices.data(), colours.data() + 1,
                            depth.data() + 1);
    checkGuards(colours, pixels);
    checkGuards(depth, pixels);
    std::fill(depth.begin() + 1, depth.end() - 1, 3.4028235e38f);
    vm::renderSmoothShaded(view, mesh, {0, 0, 1, 0}, {1, 1, 1, 1}, vertices.data(), colours.data() + 1,
                           depth.data() + 1);
    checkGuards(colours, pixels);
    std::vector<vm::VertexPair> edges;
    // Joins neighbouring vertices into a chain, so five vertices give four edges; none or one
    // gives no edge.
    for (std::uint32_t k = 1; k < vertices.size(); ++k)
        edges.push_back({k - 1, k});
    std::vector<float> edgeNormals(3 * edges.size(), 0.5f);
    std::fill(depth.begin() + 1, depth.end() - 1, 3.4028235e38f);
    vm::renderShadedEdges(view, mesh, edgeNormals.data(), edges.data(), static_cast<std::uint32_t>(edges.size()),
                          {0, 0, 1, 0}, {1, 1, 1, 1}, colours.data() + 1, depth.data() + 1);
    checkGuards(colours, pixels);
    checkGuards(depth, pixels);

    // The box test gets a bare pointer without a count, hence the check for eight vertices first.
    if (vertices.size() >= 8) {
        std::uint8_t visible = 0;
        (void)vm::testBoxInCameraView(view, vertices.data(), &visible);
        vm::CameraRasterState state;
        if (SUCCEEDED(vm::fillCameraRasterState(state, view, 1.0f, 1))) {
            // The two corners are used as they come, so they may be in the wrong order or not
            // finite.
            vm::Box box{vertices[0], vertices[1]};
            float footprint = 0;
            vm::ScreenRect rect;
            (void)vm::projectBoxToCamera(state, box, &visible, &footprint, &rect);
        }
    }
    return 0;
}
