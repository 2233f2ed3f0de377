// `vmprobe depth-maps SCENE --points POINTS [--pairs FILE] [--quality Q]
// [--devices N] --cache DIR --out DIR [--priors DIR] [--read-only]`: the
// depth-map stage over every image of a scene, run as the engine runs it
// (one worker per virtual device, one loader, the image cache with tie-point
// priors and its pipeline), with the results stored in a disk cache under
// the run's key and read back.
#include "applications/core/text/guid_value.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/depthmaps/depth_result_store.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_depth_scene.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

const char kUsage[] = "usage: vmprobe depth-maps SCENE --points POINTS [--pairs FILE] [--quality Q] [--devices N]\n"
                      "                          --cache DIR --out DIR [--priors DIR] [--read-only]\n";

// 2 << 30 is 2147483648 bytes, one more than a 32-bit int can hold, so the ull suffix is needed.
// Each entry of the virtual device table gets this much.
constexpr std::uint64_t kDeviceBytes = 2ull << 30;

// The pointers refer to the argv strings and own nothing. Null means the option was not given,
// which is how the required ones are checked and how the priors step is switched.
struct Options {
    const char* scene = nullptr;
    const char* points = nullptr;
    const char* pairs = nullptr;
    std::uint64_t quality = 2;
    std::uint64_t devices = 2;
    const char* cache = nullptr;
    const char* out = nullptr;
    const char* priors = nullptr;
    bool readOnly = false;
};

// Takes the arguments that follow the command word; the first is the scene, whatever it looks
// like. When an option is repeated the last value wins. On false `o` may be half filled and must
// not be used.
bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 1)
        return false;
    o.scene = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // An option that needs a value but stands last matches none of its branches and ends in
        // the final else, so argv[++i] cannot run past the end.
        const bool more = i + 1 < argc;
        if (std::strcmp(a, "--points") == 0 && more) {
            o.points = argv[++i];
        } else if (std::strcmp(a, "--pairs") == 0 && more) {
            o.pairs = argv[++i];
        } else if (std::strcmp(a, "--quality") == 0 && more) {
            // Zero passes as a decimal count, so the lower bound of 1 is tested separately, here
            // and for --devices.
            if (!parseDecimalCount(argv[++i], 4, &o.quality) || o.quality < 1)
                return false;
        } else if (std::strcmp(a, "--devices") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 16, &o.devices) || o.devices < 1)
                return false;
        } else if (std::strcmp(a, "--cache") == 0 && more) {
            o.cache = argv[++i];
        } else if (std::strcmp(a, "--out") == 0 && more) {
            o.out = argv[++i];
        } else if (std::strcmp(a, "--priors") == 0 && more) {
            o.priors = argv[++i];
        } else if (std::strcmp(a, "--read-only") == 0) {
            o.readOnly = true;
        } else {
            return false;
        }
    }
    return o.points && o.cache && o.out;
}

} // namespace

// Returns 2 for bad arguments, 1 when a step fails and 0 otherwise. A view reported as missing
// does not change the exit code, so callers have to read the printed lines.
int runDepthMaps(int argc, char** argv)
{
    Options o;
    // Skips argv[0]. With nothing after it parseOptions gets a count of 0 and returns before it
    // touches the array.
    if (!parseOptions(argc - 1, argv + 1, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    DepthMapRunInputs in;
    in.scene = o.scene;
    in.points = o.points;
    in.pairs = o.pairs;
    in.quality = o.quality;
    in.cache = o.cache;
    DepthMapRun run;
    if (!readDepthMapInputs(in, run))
        return 1;
    const std::vector<std::string>& names = run.names;
    SceneImageProvider* images = run.images.get();
    SceneCameraSource* cameras = run.cameras.get();
    const vm::DepthMapParams& params = run.params;
    // Has to come before makeDepthMapWorkList, which uses the run.params and run.cache that are
    // set here.
    HRESULT hr = openDepthMapStore(in, run);
    if (FAILED(hr)) {
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    vm::IDepthResultStoreView* store = run.store.get();
    std::printf("key %s\n", run.keyText.c_str());

    // Needed with --read-only too: the priors step below draws from the tie-point source made
    // here.
    hr = makeDepthMapWorkList(run);
    vm::IPointCameraLists* tiePoints = run.tiePoints.get();
    vm::IDepthMapWorkList* workList = run.workList.get();
    if (SUCCEEDED(hr) && !o.readOnly) {
        // The table must be in place before the workers start, since they select their device by
        // index. With the default of 2 there are two equal entries, devices 0 and 1.
        vm::cuda::setDeviceTable(std::vector<vm::cuda::DeviceDescription>(
            o.devices, vm::cuda::DeviceDescription{"CPU", 7, 5, kDeviceBytes}));
        // Asks for the whole work list: with three items this is 0, 1, 2.
        std::vector<std::uint32_t> items(workList->getItemCount());
        for (std::uint32_t i = 0; i < items.size(); ++i)
            items[i] = i;
        hr = computeDepthMapItems("depth-maps", run, items, o.devices);
    }
    // Catches a failure of the work list as well as one of the computing, since hr carries over
    // when the block above is skipped.
    if (FAILED(hr)) {
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }

    // The index i stands for the same image in the names, the rasters, the cameras and the store,
    // an order fixed by loadScene.
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        // Uses the held raster directly, so this command needs the images decoded at load; with
        // decodeOnUse set these entries would be null.
        const std::uint32_t width = images->images[i]->getWidth();
        const std::uint32_t height = images->images[i]->getHeight();
        vm::Holder<vm::IRasterGrid> grid;
        std::uint32_t w = 0, h = 0;
        vm::RasterSample* samples = nullptr;
        HRESULT read = store->getResult(i, grid.put());
        // A stored map must have the size of its image. A 640x480 grid for a 1280x960 image
        // becomes a failure here and is then removed and reported as missing.
        if (SUCCEEDED(read) && (grid->getWidth() != width || grid->getHeight() != height))
            read = E_INVALIDARG;
        if (SUCCEEDED(read))
            read = grid->loadAllTiles();
        if (SUCCEEDED(read))
            read = grid->getSamples(&w, &h, &samples);
        if (FAILED(read)) {
            // A result that cannot be read whole is not offered again.
            if (grid)
                (void)store->removeResult(i);
            std::printf("view %s missing\n", names[i].c_str());
            continue;
        }
        // The cast widens the product to std::size_t before multiplying, so it is not computed in
        // 32 bits.
        std::vector<float> depth(std::size_t(w) * h);
        std::uint64_t valid = 0;
        for (std::size_t k = 0; k < depth.size(); ++k) {
            depth[k] = samples[k].depth;
            // The comparison adds 1 for a positive depth and 0 for zero, negative or NaN values.
            valid += depth[k] > 0.0f;
        }
        // The suffix is added to the full image name: a.png gives a.png.depth.
        const std::string path = std::string(o.out) + "/" + names[i] + ".depth";
        if (FAILED(hr = writeProbeFloats(path, depth.data(), depth.size()))) {
            reportFailure("writing", path.c_str(), hr);
            return 1;
        }
        std::printf("view %s %u %u valid %" PRIu64 "\n", names[i].c_str(), w, h, valid);
    }

    // The priors are rendered afresh from the tie points at the size of the source camera. They do
    // not depend on the stored results, so a view that was missing above still gets one.
    if (o.priors) {
        for (std::uint32_t i = 0; i < names.size(); ++i) {
            const vm::MvsCamera& camera = cameras->cameras[i];
            vm::Holder<vm::IRasterImage> prior;
            vm::PinholeCamera pinhole;
            // Reads the leading bytes of camera.source as a PinholeCamera. The start of the source
            // camera must therefore keep the same layout as that type; reordering either one would
            // give wrong matrices without any error.
            std::memcpy(&pinhole, &camera.source, sizeof pinhole);
            hr = vm::createRasterImage(prior.put());
            if (SUCCEEDED(hr))
                hr = vm::renderTiePointDepth(prior.get(), i, std::int32_t(camera.source.width),
                                             std::int32_t(camera.source.height), pinhole,
                                             std::uint32_t(params.priorMinTrackLength), tiePoints, nullptr);
            // Built before hr is looked at because the failure message below names this path, even
            // when the rendering is what failed.
            const std::string path = std::string(o.priors) + "/" + names[i] + ".prior";
            if (SUCCEEDED(hr))
                hr = writeProbeFloats(path, static_cast<const float*>(prior->getPixels()),
                                 std::size_t(camera.source.width) * camera.source.height);
            if (FAILED(hr)) {
                reportFailure("writing", path.c_str(), hr);
                return 1;
            }
        }
    }
    return 0;
}

} // namespace vmprobe
