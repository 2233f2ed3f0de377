// `vmprobe fly-render MODEL CACHEDIR [--put CODE {GUID} SUB FILE]... --keys KEYS
// --size W H --fps F --duration D --layers SVTP [--shading 0|1|2]
// [--clear 0xAARRGGBB] [--layout] --frames PREFIX [--depth]`: renders a
// fly-through of a stored model along the camera path of KEYS through the
// frame compositor and writes every frame as PREFIX_k.png (and its depth).
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/render/animation/animation_renderer.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_stored_model.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// The near distance of the probe's projections.
constexpr float kNear = 0.01f;

// Filled by parseOptions. The pointers refer to argv and are not owned. Null, zero and empty
// starting values mark what was not given, which the final test of parseOptions relies on.
struct Options {
    const char* model = nullptr;
    const char* cache = nullptr;
    const char* keys = nullptr;
    const char* frames = nullptr;
    std::uint32_t width = 0, height = 0;
    double fps = 0, duration = 0;
    std::string layers;
    std::uint32_t shading = 0;
    std::uint32_t clear = 0xFF000000u;
    bool layout = false;
    bool depth = false;
    std::vector<ModelPut> puts;
};

// Accepts text that is wholly one number of at most 0xFFFFFFFF in the given base; on refusal the
// target is left alone.
bool parseU32(const char* text, std::uint32_t* out, int base = 10)
{
    // strtoull would take "-1" and wrap it to a huge value, so a leading minus is refused first.
    if (!text || !*text || *text == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, base);
    // No separate test for missing digits is needed: the text is not empty, so when nothing
    // converts end stays on its first character, which is not zero.
    if (*end || errno || v > 0xFFFFFFFFull)
        return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// Accepts a finite number above zero, so that fps can be divided by and both the frame count and
// the times stay finite.
bool parsePositive(const char* text, double* out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (*end || errno || !std::isfinite(v) || !(v > 0))
        return false;
    *out = v;
    return true;
}

// MODEL and CACHEDIR come first, then the options in any order; a repeated single-value option
// replaces the earlier value. An option with too few values after it fails its own condition and
// falls through to the final refusal.
bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 3)
        return false;
    o.model = argv[1];
    o.cache = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--put") {
            if (!parseModelPut(argc, argv, i, o.puts))
                return false;
        } else if (option == "--keys" && i + 1 < argc) {
            o.keys = argv[++i];
        } else if (option == "--size" && i + 2 < argc) {
            if (!parseU32(argv[i + 1], &o.width) || !parseU32(argv[i + 2], &o.height))
                return false;
            i += 2;
        } else if (option == "--fps" && i + 1 < argc) {
            if (!parsePositive(argv[++i], &o.fps))
                return false;
        } else if (option == "--duration" && i + 1 < argc) {
            if (!parsePositive(argv[++i], &o.duration))
                return false;
        } else if (option == "--layers" && i + 1 < argc) {
            o.layers = argv[++i];
            // Order and repetition of the letters do not matter, since render only looks for each
            // letter: "VSS" selects the same layers as "SV".
            if (o.layers.empty() || o.layers.find_first_not_of("SVTP") != std::string::npos)
                return false;
        } else if (option == "--shading" && i + 1 < argc) {
            if (!parseU32(argv[++i], &o.shading) || o.shading > 2)
                return false;
        } else if (option == "--clear" && i + 1 < argc) {
            const char* text = argv[++i];
            // The prefix is required and stripped, and the rest is read in base 16, so
            // "0x80FF0000" is accepted while "80FF0000" is refused.
            if (std::strncmp(text, "0x", 2) != 0 || !parseU32(text + 2, &o.clear, 16))
                return false;
        } else if (option == "--layout") {
            o.layout = true;
        } else if (option == "--depth") {
            o.depth = true;
        } else if (option == "--frames" && i + 1 < argc) {
            o.frames = argv[++i];
        } else {
            return false;
        }
    }
    // Each side is limited to 8192, which bounds an image at 67108864 pixels, or 256 MiB at four
    // bytes a pixel.
    const bool sized = o.width > 0 && o.height > 0 && o.width <= 8192 && o.height <= 8192;
    // The last condition bounds the number of frames: 60 frames a second for 1000 seconds gives
    // 60000 and passes, while 2000 seconds gives 120000 and is refused.
    return o.keys && o.frames && sized && o.fps > 0 && o.duration > 0 && !o.layers.empty() &&
           o.fps * o.duration <= 100000;
}

// One key a line: R (9, by rows), T (3) and the focal length in pixels.
bool readKeys(const char* name, std::vector<vm::ViewCameraRecord>& out)
{
    std::ifstream file(name);
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line)) {
        // Blank lines are skipped, including one that holds only the carriage return of a CRLF
        // file.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::istringstream words(line);
        vm::ViewCameraRecord key{};
        for (double& r : key.rotation)
            if (!(words >> r))
                return false;
        for (double& t : key.translation)
            if (!(words >> t))
                return false;
        double focal = 0;
        std::string rest;
        // Reading one more word must fail, so a line holds exactly 13 numbers and a fourteenth
        // word refuses the file.
        if (!(words >> focal) || !std::isfinite(focal) || !(focal > 0) || (words >> rest))
            return false;
        // With points as row vectors, these rows map (x, y, z, 1) to (f x, f y, z - near, z). For
        // f = 1000 the point (1, 0, 2) gives (1000, 0, 1.99, 2), which is 500 pixels and depth
        // 0.995 after division. Depth is 0 at the near distance and approaches 1 far away.
        const auto f = static_cast<float>(focal);
        key.parameters[0] = vm::Vector4f{f, 0, 0, 0};
        key.parameters[1] = vm::Vector4f{0, f, 0, 0};
        key.parameters[2] = vm::Vector4f{0, 0, 1, 1};
        key.parameters[3] = vm::Vector4f{0, 0, -kNear, 0};
        out.push_back(key);
    }
    return !out.empty();
}

// Encodes into the stream of writeFileSafely, so a failed encoding does not replace an earlier
// frame of the same name. Rows are passed as tightly packed, four bytes a pixel.
HRESULT writePng(const std::string& name, vm::IRasterImage* image)
{
    return writeFileSafely(name.c_str(), [&](IStream* stream) {
        vm::ImagingHelper helper;
        const std::uint32_t w = image->getWidth();
        return helper.writeBitmapToStream(stream, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, w,
                                          image->getHeight(), w * 4, image->getPixels());
    });
}

// The compositor is held as a plain clip, so the interface that can add clips has to be queried
// first. Clips added here all get the same zero start.
HRESULT addClip(vm::IClip* compositor, vm::IClip* clip)
{
    Holder<vm::IFrameCompositor> c;
    VM_RETURN_IF_FAILED(compositor->QueryInterface(vm::IFrameCompositor::IID_, reinterpret_cast<void**>(c.put())));
    return c->AddClip(clip, vm::ClipStart{0, 0});
}

// Builds the camera path, the renderer on top of it and a compositor of layer clips, then steps
// through the frames. The first failing call ends the run, and frames already written stay on
// disk.
HRESULT render(const Options& o, vm::IReconstruction* model)
{
    std::vector<vm::ViewCameraRecord> keys;
    if (!readKeys(o.keys, keys)) {
        std::fprintf(stderr, "vmprobe fly-render: bad keys file '%s'\n", o.keys);
        return E_INVALIDARG;
    }
    const auto duration = static_cast<float>(o.duration);
    Holder<vm::IClip> path;
    VM_RETURN_IF_FAILED(vm::createCameraPathClip(path.put(), duration, o.width, o.height,
                                                 static_cast<std::uint32_t>(keys.size()), keys.data()));
    vm::AnimationOptions options{};
    options.clearValue = o.clear;
    options.shaded = o.layers.find('S') != std::string::npos;
    options.vertexColoured = o.layers.find('V') != std::string::npos;
    options.textured = o.layers.find('T') != std::string::npos;
    options.points = o.layers.find('P') != std::string::npos;
    options.shading = o.shading;
    options.width = o.width;
    options.height = o.height;
    options.frameRate = static_cast<float>(o.fps);
    Holder<vm::IAnimationRenderer> renderer;
    VM_RETURN_IF_FAILED(vm::createAnimationRenderer(renderer.put(), model, options, path.get(), nullptr));
    std::printf("layers %u shaded %d coloured %d textured %d points %d\n", renderer->GetLayerCount(),
                renderer->GetShadedLayer(), renderer->GetVertexColourLayer(), renderer->GetTexturedLayer(),
                renderer->GetPointLayer());
    // The layer line is printed before this test, so the output shows the missing layers even when
    // the run is refused.
    if (renderer->GetLayerCount() == 0)
        return E_INVALIDARG;
    Holder<vm::IClip> compositor;
    VM_RETURN_IF_FAILED(vm::createFrameCompositor(compositor.put(), duration));
    if (o.layout) {
        // A negative index means the renderer has no such layer. This must be ruled out before the
        // casts below, which would turn -1 into 4294967295.
        if (renderer->GetShadedLayer() < 0 || renderer->GetVertexColourLayer() < 0) {
            std::fprintf(stderr, "vmprobe fly-render: --layout needs the layers S and V\n");
            return E_INVALIDARG;
        }
        const std::uint32_t working[2] = {std::uint32_t(renderer->GetShadedLayer()),
                                          std::uint32_t(renderer->GetVertexColourLayer())};
        const std::uint32_t types[2] = {2, 4};
        // Each round adds a layer clip and a layout clip under the same number: 1 for the shaded
        // layer with type 2, then 2 for the coloured layer with type 4.
        for (int k = 0; k < 2; ++k) {
            Holder<vm::IClip> layer, layout;
            VM_RETURN_IF_FAILED(vm::createLayerClip(layer.put(), k + 1, duration, working[k], renderer.get()));
            VM_RETURN_IF_FAILED(addClip(compositor.get(), layer.get()));
            VM_RETURN_IF_FAILED(vm::createLayoutClip(layout.put(), k + 1, types[k], 0, duration));
            VM_RETURN_IF_FAILED(addClip(compositor.get(), layout.get()));
        }
    } else {
        // Without --layout a single layer clip is added, under number 0 and for layer index 0. At
        // least one layer exists, as tested above.
        Holder<vm::IClip> layer;
        VM_RETURN_IF_FAILED(vm::createLayerClip(layer.put(), 0, duration, 0, renderer.get()));
        VM_RETURN_IF_FAILED(addClip(compositor.get(), layer.get()));
    }
    Holder<vm::IRasterImage> images[3];
    // Borrowed pointers for the frame context; the holders in images own the pictures and have to
    // outlive the loop.
    vm::IRasterImage* slots[3];
    for (int k = 0; k < 3; ++k) {
        VM_RETURN_IF_FAILED(vm::makeRgba8Image(images[k].put(), o.width, o.height));
        slots[k] = images[k].get();
    }
    vm::ViewCameraRecord camera{};
    vm::FrameContext context;
    context.images = slots;
    context.imageCount = 3;
    context.cameras = &camera;
    context.cameraCount = 1;
    // Rounded to the nearest whole frame: 29.97 frames a second for 2 seconds is 59.94 and gives
    // 60 frames. A product below one half gives none.
    const auto frames = static_cast<std::uint32_t>(std::llround(o.fps * o.duration));
    const std::uint32_t one = 1;
    const std::size_t pixels = std::size_t(o.width) * o.height;
    for (std::uint32_t k = 0; k < frames; ++k) {
        // Computed from the frame number rather than summed up, so rounding errors do not build
        // up; at 30 frames a second frame 15 is at 0.5 seconds.
        const auto t = static_cast<float>(k / o.fps);
        // The frame is prepared at the same time value that Render and GetDepthAt receive below.
        VM_RETURN_IF_FAILED(renderer->PrepareFrame(t, &one));
        // The three images are reused for each frame, so they are wiped to keep the previous frame
        // from showing through.
        for (auto& image : images)
            std::memset(image->getPixels(), 0, pixels * 4);
        // Image 0 is the one saved, so it starts as opaque black instead of transparent.
        for (std::size_t i = 0; i < pixels; ++i)
            static_cast<std::uint32_t*>(images[0]->getPixels())[i] = 0xFF000000u;
        VM_RETURN_IF_FAILED(compositor->Render(t, nullptr, &context));
        const std::string base = std::string(o.frames) + "_" + std::to_string(k);
        VM_RETURN_IF_FAILED(writePng(base + ".png", images[0].get()));
        // The depth file has no header: it is one 4-byte float for each pixel, width times height
        // of them, in memory byte order.
        if (o.depth) {
            float* depth = nullptr;
            VM_RETURN_IF_FAILED(renderer->GetDepthAt(t, &depth));
            VM_RETURN_IF_FAILED(writeRawFile((base + ".depth").c_str(), depth, pixels * 4));
        }
    }
    std::printf("frames %u loads %u\n", frames, renderer->GetPartLoads());
    return S_OK;
}

} // namespace

// Returns 2 for bad arguments, 1 when opening or rendering fails and 0 otherwise. Once the
// arguments are accepted, a result line is printed on success and failure alike.
int runFlyRender(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, "vmprobe fly-render: bad arguments (see vmprobe fly-render --help)\n");
        return 2;
    }
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::IReconstruction> model;
    HRESULT hr = openStoredModel(o.model, o.cache, o.puts, cache, model);
    if (SUCCEEDED(hr))
        hr = render(o, model.get());
    // The model is let go before the cache it was opened with is closed.
    model.reset();
    // Opening may have failed before there was a cache, in which case there is nothing to close.
    if (cache)
        (void)cache->close();
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    std::fflush(stdout);
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe
