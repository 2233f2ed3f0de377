// `vmprobe tex-setup SCENE --points POINTS --model MODEL.obj [--style 1|2]
// [--downscale L] [--visibility K]`: the texturing set-up of a one-part
// model over the cameras of a scene (see `vmprobe help`).
#include "applications/document/modelstore/model_object.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/texturing/setup/texturing_setup.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"
#include "tools/vmprobe/probe_ortho_mesh.h"
#include "tools/vmprobe/probe_scene_texturing.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace vmprobe {
namespace {

using vm::Holder;

// The strings stay null until their option is met, which is how parseOptions finds a missing one.
// The counts are 64 bits wide because parseDecimalCount writes through a 64-bit pointer.
// `visibility` is kept apart from maxCameras so that `--visibility 0` still asks for the lists.
struct Options {
    DepthMapRunInputs run;
    const char* model = nullptr;
    std::uint64_t style = 2;
    std::uint64_t downscale = 1;
    bool visibility = false;
    std::uint64_t maxCameras = 0;
};

bool parseOptions(int argc, char** argv, Options& o)
{
    // The count is tested before argv[0] is read. A first word with a leading dash means the
    // options were put before the scene.
    if (argc < 1 || argv[0][0] == '-')
        return false;
    o.run.command = "tex-setup";
    o.run.scene = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Guards each ++i below: an option that stands last without its value matches no branch
        // and ends in the final else as an error.
        const bool more = i + 1 < argc;
        if (std::strcmp(a, "--points") == 0 && more) {
            o.run.points = argv[++i];
        } else if (std::strcmp(a, "--model") == 0 && more) {
            o.model = argv[++i];
        } else if (std::strcmp(a, "--style") == 0 && more) {
            // The parser's upper bound and the test against 1 together leave 1 or 2.
            if (!parseDecimalCount(argv[++i], 2, &o.style) || o.style < 1)
                return false;
        } else if (std::strcmp(a, "--downscale") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 64, &o.downscale) || o.downscale < 1)
                return false;
        } else if (std::strcmp(a, "--visibility") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 1024, &o.maxCameras))
                return false;
            o.visibility = true;
        } else {
            return false;
        }
    }
    return o.run.points && o.model;
}

// Makes the square PNG that the model names as its texture page. The picture carries no detail,
// since the set-up needs a page to exist and not what is on it. For a side of 512 the buffer is
// 512 * 512 * 4 = 1,048,576 bytes in rows of 2048.
HRESULT writeBlankPage(const std::string& path, std::uint32_t side)
{
    Holder<vm::IRasterImage> page;
    VM_RETURN_IF_FAILED(vm::makeRgba8Image(page.put(), side, side));
    // Every byte gets the same value, alpha included, so the RGBA image can be written below as
    // BGRA without swapping channels. The cast comes first so that the whole product is computed
    // as size_t.
    std::memset(page->getPixels(), 0x80, std::size_t(side) * side * 4);
    return writeFileSafely(path.c_str(), [&](IStream* stream) {
        vm::ImagingHelper helper;
        return helper.writeBitmapToStream(stream, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, side, side,
                                          side * 4, page->getPixels());
    });
}

// Keeps the low byte of each UTF-16 unit, so a name must be plain ASCII to come out unchanged.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Puts the code on standard output, where the other results go, and returns the exit code so that
// a caller can write `return fail(hr)`.
int fail(HRESULT hr)
{
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    return 1;
}

int runInFolder(const Options& o, const std::string& work)
{
    DepthMapRun run;
    if (!readDepthMapInputs(o.run, run))
        return 1;
    OrthoMeshFile mesh;
    HRESULT hr = readOrthoMeshFile(o.model, mesh);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe tex-setup: %s: not a textured OBJ mesh\n", o.model);
        return fail(hr);
    }
    // A mesh that parses may still lack UVs, and the model built below needs them for its texture
    // page.
    if (mesh.uvs.empty()) {
        std::fprintf(stderr, "vmprobe tex-setup: %s: no texture coordinates\n", o.model);
        return fail(E_INVALIDARG);
    }
    // The page has to be on disk before buildOrthoMeshModel is given its path.
    const std::string page = work + "/page.png";
    if (FAILED(hr = writeBlankPage(page, 512)))
        return fail(hr);
    Holder<vm::IFileDiskCache> cache;
    if (FAILED(hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(work + "/cache").c_str(), cache.put())))
        return fail(hr);
    const double identity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    Holder<vm::IReconstruction> model;
    // The result is not tested at once: filling the two camera lists does not depend on it, and
    // each later step runs only while hr is a success, up to the common test after
    // prepareTexturing.
    hr = buildOrthoMeshModel(mesh, page, cache.get(), GUID{}, identity, model.put());

    Holder<ScaledSceneCameras> cameras(new ScaledSceneCameras);
    Holder<SizedSceneImages> images(new SizedSceneImages);
    images->images = Holder<vm::ICameraImageProvider>(run.images.get());
    // Both lists grow in the same pass, so index i names the same camera in the camera list and in
    // the image sizes.
    for (const vm::MvsCamera& c : run.cameras->cameras) {
        cameras->cameras.push_back(c.source);
        images->sizes.push_back({c.source.width, c.source.height});
    }
    Holder<vm::IImageDepthRanges> ranges;
    // The tie points come first because the depth ranges, and later prepareTexturing, take
    // run.tiePoints.
    if (SUCCEEDED(hr))
        hr = makeTiePointSource(run);
    if (SUCCEEDED(hr))
        hr = vm::createImageDepthRanges(ranges.put(), cameras.get(), run.tiePoints.get());
    // Declared outside the block below because all the printing that follows reads it.
    vm::TexturingSetup setup;
    if (SUCCEEDED(hr)) {
        vm::TexturingParams params{};
        params.exportAtlasDownscale = static_cast<std::int32_t>(o.downscale);
        params.texturingType = 1;
        params.texturingStyle = static_cast<std::int32_t>(o.style);
        // The mask pass of style 2 runs on one emulated device.
        vm::cuda::setDeviceTable(
            std::vector<vm::cuda::DeviceDescription>(1, vm::cuda::DeviceDescription{"CPU", 7, 5, 2ull << 30}));
        hr = vm::prepareTexturing(params, images.get(), images.get(), ranges.get(), model.get(), nullptr, &setup,
                                  run.tiePoints.get());
    }
    // Catches a failure of any step since the model was built; past this point the fields of
    // `setup` may be read.
    if (FAILED(hr))
        return fail(hr);
    const vm::TexturingBudget& b = setup.budget;
    std::printf("budget %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
                b.imageCacheBytes, b.depthCacheBytes, b.totalBytes, b.reservedBytes, b.blockCount, b.texelCount,
                b.passLimit);
    std::printf("depthstep %u\n", setup.depthStep);
    const std::uint32_t n = images->GetCount();
    // A failing image ends the loop with the earlier lines already printed. hr is also part of the
    // next loop's condition, so the depth sizes are then skipped and the test after both loops
    // reports the code.
    for (std::uint32_t i = 0; i < n && SUCCEEDED(hr); ++i) {
        std::uint32_t size[2] = {0, 0};
        hr = setup.firstImages->GetImageSize(std::int32_t(i), size);
        if (SUCCEEDED(hr))
            std::printf("level %u %u %u %u\n", i, setup.levels[i], size[0], size[1]);
    }
    for (std::uint32_t i = 0; i < n && SUCCEEDED(hr); ++i) {
        std::uint32_t size[2] = {0, 0};
        hr = setup.depthImages->GetImageSize(std::int32_t(i), size);
        if (SUCCEEDED(hr))
            std::printf("depth %u %u %u\n", i, size[0], size[1]);
    }
    if (FAILED(hr))
        return fail(hr);
    std::printf("stores %s %s\n", narrow(setup.caches.imageStoreName).c_str(),
                narrow(setup.caches.depthStoreName).c_str());
    if (o.visibility) {
        Holder<vm::IModelObject> part;
        Holder<vm::IPartMesh> partMesh;
        // Index 0 is enough, as the model has one part.
        hr = model->getModel(0, part.put());
        if (SUCCEEDED(hr))
            hr = part->loadMesh(partMesh.put());
        vm::VertexVisibility lists;
        if (SUCCEEDED(hr))
            hr = setup.visibility->computeVertexVisibility(partMesh.get(), std::uint32_t(o.maxCameras), nullptr,
                                                           &lists);
        if (FAILED(hr))
            return fail(hr);
        std::printf("batches %u\n", lists.batchCount);
        for (std::uint32_t v = 0; v < lists.vertexCount; ++v) {
            // One 64-bit entry packs a vertex's slice of the shared arrays: the start in the low
            // half, the length in the high half. For example 0x0000000300000005 gives first 5 and
            // count 3, so slots 5, 6 and 7 of cameras and scores belong to this vertex. A count of
            // 0 prints the vertex number alone.
            const std::uint64_t entry = lists.lists.lists[v];
            const auto first = std::uint32_t(entry);
            const auto count = std::uint32_t(entry >> 32);
            std::printf("vertex %u", v);
            // Nine significant digits are enough to read a float back exactly.
            for (std::uint32_t s = 0; s < count; ++s)
                std::printf(" %u:%.9g", lists.lists.cameras[first + s], double(lists.lists.scores[first + s]));
            std::printf("\n");
        }
    }
    return 0;
}

} // namespace

int runTexSetup(int argc, char** argv)
{
    Options o;
    // Dropping the command name makes argv[0] the scene for parseOptions. Bad arguments return 2
    // before any temporary folder is asked for; failures inside the run return 1.
    if (!parseOptions(argc - 1, argv + 1, o)) {
        std::fputs("vmprobe tex-setup: bad arguments (see vmprobe help)\n", stderr);
        return 2;
    }
    return withTemporaryFolder("tex-setup", "vmprobe-tex-setup",
                               [&](const std::string& work) { return runInFolder(o, work); });
}

} // namespace vmprobe
