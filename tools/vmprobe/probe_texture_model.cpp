// `vmprobe texture-model SCENE --points POINTS --model MESH OUT [--style 1|2]
// [--page-side S] [--camera-model CODE] [--no-recolour] [--no-fill-in]
// [--cancel-at CODE]`: the texturing task and the recolouring on a
// one-part model over the cameras of a scene (see `vmprobe help`).
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/colour/colouring_params.h"
#include "applications/texturing/task/texture_recolouring.h"
#include "applications/texturing/task/texturing_task.h"
#include "applications/texturing/unwrap/default_unwrap.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"
#include "tools/vmprobe/probe_ortho_mesh.h"
#include "tools/vmprobe/probe_scene_texturing.h"
#include "tools/vmprobe/probe_texturing_model.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

// Filled by parseOptions and then read unchanged by the whole run. The pointers point into argv,
// so nothing here owns text. A cancelAt of 0 means no cancellation.
struct Options {
    DepthMapRunInputs run;
    const char* model = nullptr;
    const char* out = nullptr;
    std::uint64_t style = 2;
    std::uint64_t side = 512;
    std::uint32_t code = 0x100;
    bool recolour = true;
    bool fillIn = true;
    std::uint32_t cancelAt = 0;
};

// Reads a 32-bit code in the notation its prefix selects, since base 0 is passed on: "256" and
// "0x100" both give 256, while "010" is octal and gives 8. On failure *out keeps its old value.
bool parseCode(const char* text, std::uint32_t* out)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    // An empty text needs its own test: strtoul would stop at once on the terminator, so *end
    // alone would let it pass as 0. A stop on any other character, as in "12x", is caught by *end.
    if (!*text || *end || value > 0xFFFFFFFFul)
        return false;
    *out = static_cast<std::uint32_t>(value);
    return true;
}

// Expects argv to start at SCENE, which has to come first; options and OUT may follow in any
// order. A repeated option overwrites the earlier value.
bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 1 || argv[0][0] == '-')
        return false;
    o.run.command = "texture-model";
    o.run.scene = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // An option that needs a value but stands last fails its own test, falls through the chain
        // and ends in the final else, so "--model" at the end is refused. The value itself is not
        // inspected: a word after "--model" is taken as the path even if it begins with a dash.
        const bool more = i + 1 < argc;
        if (std::strcmp(a, "--points") == 0 && more) {
            o.run.points = argv[++i];
        } else if (std::strcmp(a, "--model") == 0 && more) {
            o.model = argv[++i];
        } else if (std::strcmp(a, "--style") == 0 && more) {
            // Zero is a valid count for the parser, so the lower bound is tested separately.
            if (!parseDecimalCount(argv[++i], 2, &o.style) || o.style < 1)
                return false;
        } else if (std::strcmp(a, "--page-side") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 8192, &o.side) || o.side < 16)
                return false;
        } else if (std::strcmp(a, "--camera-model") == 0 && more) {
            if (!parseCode(argv[++i], &o.code))
                return false;
        } else if (std::strcmp(a, "--cancel-at") == 0 && more) {
            if (!parseCode(argv[++i], &o.cancelAt))
                return false;
        } else if (std::strcmp(a, "--no-recolour") == 0) {
            o.recolour = false;
        } else if (std::strcmp(a, "--no-fill-in") == 0) {
            o.fillIn = false;
        } else if (a[0] != '-' && !o.out) {
            // The first bare word becomes OUT; a second one finds o.out set and is refused.
            o.out = a;
        } else {
            return false;
        }
    }
    return o.run.points && o.model && o.out;
}

// Keeps the stage codes; cancelled from the stage `cancelAt` on.
class StageSink final : public vm::ComObject<StageSink, vm::IProgressReportCallback> {
public:
    // The code is stored before the comparison, so the stage that triggers the cancellation still
    // appears in the printed list. The flag is never cleared: later stages stay cancelled whatever
    // their code.
    void BeginStage(std::uint32_t code, float) override
    {
        stages.push_back(code);
        if (cancelAt != 0 && code == cancelAt)
            cancelled = true;
    }
    // Cancellation reaches the running pass through three calls: this one and
    // ReportIntermediateResult turn to E_ABORT, and IsCancelled turns true.
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return cancelled ? E_ABORT : S_FALSE; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return cancelled ? E_ABORT : S_OK; }
    HRESULT Log(vm::TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, vm::TextOrStringId, const char16_t*) override { return S_OK; }
    // No child sinks are offered. *out is nulled before E_NOTIMPL is returned, so the caller is
    // not left with a stale pointer.
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }

    std::vector<std::uint32_t> stages;
    std::uint32_t cancelAt = 0;
    // Read by the passes' threads once set on the driver's.
    volatile bool cancelled = false;
};

// Writes a square image of tightly packed 4-byte pixels: a side of 512 means rows of 2048 bytes,
// and pixels must hold side * side * 4 bytes.
HRESULT writePng(const std::string& path, std::uint32_t side, const void* pixels)
{
    return writeFileSafely(path.c_str(), [&](IStream* stream) {
        vm::ImagingHelper helper;
        return helper.writeBitmapToStream(stream, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, side, side,
                                          side * 4, pixels);
    });
}

// Stores pages 0 to pages - 1 in layer 0, first adding a layer if the table has none. The first
// failure ends the loop and leaves the pages stored so far in place.
HRESULT addBlankPages(vm::IReconstruction* model, std::uint32_t pages, std::uint32_t side)
{
    vm::Holder<vm::ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    vm::Holder<vm::ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(table.queryTo(writer));
    if (table->getLayerCount() == 0)
        VM_RETURN_IF_FAILED(writer->addLayer(0x100000000ull));
    for (std::uint32_t k = 0; k < pages; ++k) {
        vm::Holder<vm::IRasterImage> image;
        VM_RETURN_IF_FAILED(vm::makeRgba8Image(image.put(), side, side));
        VM_RETURN_IF_FAILED(writer->storePage(0, k, image.get()));
    }
    return S_OK;
}

// The mesh's own texture map over one blank page, or the default unwrap
// at a texel size that fills about a third of one page.
HRESULT buildModel(const Options& o, const OrthoMeshFile& mesh, const std::string& work, vm::IFileDiskCache* cache,
                   vm::Holder<vm::IReconstruction>& model)
{
    const double identity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const auto side = static_cast<std::uint32_t>(o.side);
    // A mesh with its own coordinates returns from this branch, so it skips the unwrap and the
    // page count below.
    if (!mesh.uvs.empty()) {
        const std::string page = work + "/page.png";
        std::vector<std::uint32_t> blank(std::size_t(side) * side, 0);
        VM_RETURN_IF_FAILED(writePng(page, side, blank.data()));
        return buildOrthoMeshModel(mesh, page, cache, GUID{}, identity, model.put());
    }
    VM_RETURN_IF_FAILED(buildOrthoMeshModel(mesh, std::string(), cache, GUID{}, identity, model.put()));
    double area = 0;
    // Sums the triangle areas as half the length of the cross product of two edges. Corners
    // (0,0,0), (2,0,0), (0,1,0) give n = (0,0,2) and add 1. The t + 2 bound drops an incomplete
    // last triple.
    for (std::size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        const vm::Float4 &a = mesh.positions[mesh.triangles[t]], &b = mesh.positions[mesh.triangles[t + 1]],
                         &c = mesh.positions[mesh.triangles[t + 2]];
        const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    // Written as a negation so that NaN is refused along with zero. An empty or fully degenerate
    // mesh stops here, before the area is turned into a texel size.
    if (!(area > 0))
        return E_INVALIDARG;
    vm::UnwrapParameters parameters{1e30f, side, 2, 0.0f, 0.0f, 0.0f, false};
    // Texel size is a length, hence the root of area per texel. With side 512, 0.3 of the page is
    // 78643.2 texels, so an area of 10 gives about 0.0113 units per texel.
    parameters.texelSize = static_cast<float>(std::sqrt(area / (0.3 * double(side) * side)));
    vm::UnwrapResult result{};
    VM_RETURN_IF_FAILED(vm::unwrapChartsFromParameters(parameters, model.get(), nullptr, nullptr, &result, nullptr));
    std::uint32_t pages = 0;
    // Finds one past the highest page in use, taking the maximum because each part states its own
    // page range. Ranges of first 0, count 2 and first 2, count 1 give 3 pages. Parts without a
    // map, or whose header cannot be read, add nothing.
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        vm::Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        vm::TextureMapLayout l{};
        if (part->hasTextureMap() && SUCCEEDED(part->getTextureMapHeader(&l)) && l.pageCount)
            pages = std::max(pages, l.firstPage + l.pageCount);
    }
    return addBlankPages(model.get(), pages, side);
}

// OUT: the parts' maps, every page of layer 0 and model.ply with the
// vertices in MESH's order and their colours.
HRESULT writeOutputs(const Options& o, const OrthoMeshFile& mesh, vm::IReconstruction* model)
{
    const std::string out = o.out;
    std::error_code error;
    // The result is judged by the error code, not by the return value, which is also false when
    // the folder already exists.
    std::filesystem::create_directories(out, error);
    if (error)
        return E_FAIL;
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        vm::Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        VM_RETURN_IF_FAILED(writeUnwrappedPart(out, i, part.get()));
    }
    vm::Holder<vm::ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    for (std::uint32_t p = 0; p < table->getPageCount(); ++p) {
        vm::Holder<vm::IRasterImage> image;
        VM_RETURN_IF_FAILED(table->loadPage(0, p, image.put()));
        // writePng takes a single side for width and height, so a page that is not square cannot
        // be passed on.
        if (!image || image->getWidth() != image->getHeight())
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(
            writePng(out + "/page_0_" + std::to_string(p) + ".png", image->getWidth(), image->getPixels()));
    }
    vm::Holder<vm::IModelObject> part;
    VM_RETURN_IF_FAILED(model->getModel(0, part.put()));
    vm::Holder<vm::IPartVertexColours> colours;
    VM_RETURN_IF_FAILED(part->loadColours(colours.put()));
    vm::Float4* values = nullptr;
    std::uint32_t count = 0;
    // A part without colours leaves count at 0, and the loop below then writes zeros for its
    // vertices instead of failing.
    if (colours)
        VM_RETURN_IF_FAILED(colours->getColours(&values, &count));
    // The header's vertex count and the loop below both come from mesh.positions, so they agree
    // even if the model holds fewer colours. No faces are written.
    std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(mesh.positions.size()) +
                       "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
                       "property uchar green\nproperty uchar blue\nproperty float coverage\nend_header\n";
    // Large enough for the longest line: four floats of up to 15 characters, three numbers of up
    // to 3 digits and seven separators make 76 characters.
    char line[160];
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
        const vm::Float4 c = i < count ? values[i] : vm::Float4{0, 0, 0, 0};
        // Clamps and cuts off the fraction: 300 gives 255, 127.9 gives 127, -3 gives 0. NaN fails
        // both comparisons and gives 0, so the cast to int never sees a value out of range.
        const auto byte = [](float f) { return f >= 255 ? 255 : (f > 0 ? int(f) : 0); };
        // Nine significant digits are enough to read a float back exactly. The fourth colour
        // component goes out unclamped as the coverage.
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g %d %d %d %.9g\n", double(mesh.positions[i].x),
                      double(mesh.positions[i].y), double(mesh.positions[i].z), byte(c.x), byte(c.y), byte(c.z),
                      double(c.w));
        text += line;
    }
    return writeRawFile((out + "/model.ply").c_str(), text.data(), text.size());
}

// Prepares the inputs, runs the texturing and then the recolouring, prints the results and writes
// the outputs. Returns 1 if the inputs, the preparation or the writing fail. A failed or cancelled
// texturing is reported by its printed result and still ends in 0 once the outputs are written.
int runInFolder(const Options& o, const std::string& work)
{
    DepthMapRun run;
    if (!readDepthMapInputs(o.run, run))
        return 1;
    OrthoMeshFile mesh;
    HRESULT hr = readOrthoMeshFile(o.model, mesh);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe texture-model: %s: not a readable OBJ or PLY mesh\n", o.model);
        return 1;
    }
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::IReconstruction> model;
    hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(work + "/cache").c_str(), cache.put());
    // From here to the depth ranges each fallible step runs only if the one before succeeded, so
    // hr keeps the first failure for the shared report below.
    if (SUCCEEDED(hr))
        hr = buildModel(o, mesh, work, cache.get(), model);
    Holder<ScaledSceneCameras> cameras(new ScaledSceneCameras);
    Holder<SizedSceneImages> images(new SizedSceneImages);
    images->images = Holder<vm::ICameraImageProvider>(run.images.get());
    cameras->code = vm::CameraModelCode{o.code};
    cameras->centredPrincipalPoint = false;
    // Both lists are filled in the same pass, so index i means the same camera in cameras and in
    // images.
    for (const vm::MvsCamera& c : run.cameras->cameras) {
        cameras->cameras.push_back(c.source);
        images->sizes.push_back({c.source.width, c.source.height});
    }
    Holder<vm::IImageDepthRanges> ranges;
    // Has to come before the depth ranges, which are built from run.tiePoints.
    if (SUCCEEDED(hr))
        hr = makeTiePointSource(run);
    if (SUCCEEDED(hr))
        hr = vm::createImageDepthRanges(ranges.put(), cameras.get(), run.tiePoints.get());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe texture-model: the model or the cameras cannot be made\n");
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    vm::TexturingParams params{};
    params.exportAtlasDownscale = 1;
    params.colouring = vm::defaultColouringParams();
    params.texturingType = 1;
    params.texturingStyle = static_cast<std::int32_t>(o.style);
    params.flags = (o.fillIn ? vm::kTexturingFillIn : 0u) | (o.recolour ? vm::kTexturingRecolour : 0u);
    // The mask pass of style 2 runs on one emulated device.
    vm::cuda::setDeviceTable(
        std::vector<vm::cuda::DeviceDescription>(1, vm::cuda::DeviceDescription{"CPU", 7, 5, 2ull << 30}));
    // One sink serves both passes, so the printed stages list those of the texturing followed by
    // those of the recolouring.
    Holder<StageSink> sink(new StageSink);
    sink->cancelAt = o.cancelAt;
    hr = vm::texturingTask(params, images.get(), images.get(), ranges.get(), run.tiePoints.get(), model.get(),
                           sink.get());
    // S_FALSE stands for "not run": it remains when recolouring is switched off or the texturing
    // failed, and the recolour line is then left out.
    HRESULT recoloured = S_FALSE;
    if (SUCCEEDED(hr) && o.recolour)
        recoloured = vm::recolourTexturedModel(o.fillIn ? 1 : 0, model.get(), sink.get());
    std::printf("stages");
    for (std::uint32_t code : sink->stages)
        std::printf(" 0x%04" PRIX32, code);
    std::printf("\nresult 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    std::printf("duration %.9g\n", model->getCalculationRecord()->durations[vm::kTexturingDurationSlot]);
    if (recoloured != S_FALSE)
        std::printf("recolour 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(recoloured));
    // Runs whatever hr holds, so after a failure or a cancellation OUT receives the model in the
    // state the passes left it.
    const HRESULT written = writeOutputs(o, mesh, model.get());
    if (FAILED(written)) {
        std::fprintf(stderr, "vmprobe texture-model: the outputs cannot be written (0x%08" PRIX32 ")\n",
                     static_cast<std::uint32_t>(written));
        return 1;
    }
    return 0;
}

} // namespace

// Skips argv[0] so that parseOptions sees SCENE first; with nothing after it the count is 0 and
// the arguments are refused. Bad arguments return 2, which keeps them apart from the 1 of a failed
// run.
int runTextureModel(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc - 1, argv + 1, o)) {
        std::fputs("vmprobe texture-model: bad arguments (see vmprobe help)\n", stderr);
        return 2;
    }
    const int code = withTemporaryFolder("texture-model", "vmprobe-texture-model",
                                         [&](const std::string& work) { return runInFolder(o, work); });
    return code;
}

} // namespace vmprobe
