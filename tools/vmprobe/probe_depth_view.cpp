// `vmprobe depth-view SCENE --ref NAME --neighbours N1,N2,... --prior PRIOR
// --range MIN MAX [--iterations I] [--steps S] --out OUT [--codes CODES]`:
// the tiled depth estimation of one reference view from a prior depth
// raster, for comparison with an independent rendering of a known scene.
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/device_leak_check.h"
#include "applications/mvs/depthmaps/image_upload.h"
#include "applications/mvs/depthmaps/propagation_schedule.h"
#include "applications/mvs/depthmaps/tiled_depth_estimator.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_scene.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

const char kUsage[] = "usage: vmprobe depth-view SCENE --ref NAME --neighbours N1,N2,... --prior PRIOR\n"
                      "                          --range MIN MAX [--iterations I] [--steps S] --out OUT\n"
                      "                          [--codes CODES]\n";

// The parsed command line. `range` records that --range was given, as it has no default.
struct Options {
    const char* scene = nullptr;
    const char* reference = nullptr;
    std::vector<std::string> neighbours;
    const char* prior = nullptr;
    double depthMin = 0.0;
    double depthMax = 0.0;
    bool range = false;
    std::uint64_t iterations = 3;
    std::uint64_t steps = 3;
    const char* out = nullptr;
    const char* codes = nullptr;
};

// Splits at the commas and refuses an empty name anywhere: "A,,B" fails at the second name, with A
// already in `names`. The caller gives up on false, so the partial list isn't used.
bool splitNames(const std::string& list, std::vector<std::string>& names)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name.empty())
            return false;
        names.push_back(name);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 1)
        return false;
    o.scene = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Covers the options with one value; --range needs two and makes its own test.
        const bool more = i + 1 < argc;
        if (std::strcmp(a, "--ref") == 0 && more) {
            o.reference = argv[++i];
        } else if (std::strcmp(a, "--neighbours") == 0 && more) {
            if (!splitNames(argv[++i], o.neighbours))
                return false;
        } else if (std::strcmp(a, "--prior") == 0 && more) {
            o.prior = argv[++i];
        } else if (std::strcmp(a, "--range") == 0 && i + 2 < argc) {
            if (!parseFiniteNumber(argv[i + 1], o.depthMin) || !parseFiniteNumber(argv[i + 2], o.depthMax))
                return false;
            o.range = true;
            i += 2;
        } else if (std::strcmp(a, "--iterations") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 100, &o.iterations))
                return false;
        } else if (std::strcmp(a, "--steps") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 100, &o.steps))
                return false;
        } else if (std::strcmp(a, "--out") == 0 && more) {
            o.out = argv[++i];
        } else if (std::strcmp(a, "--codes") == 0 && more) {
            o.codes = argv[++i];
        } else {
            return false;
        }
    }
    // The reference fills one camera slot, so the neighbours must be fewer than kCameraSlots. The
    // least depth must be above zero, as a depth of zero or less means none in the samples.
    return o.reference && !o.neighbours.empty() && o.neighbours.size() < vm::kCameraSlots && o.prior && o.range &&
           o.depthMin > 0.0 && o.depthMin < o.depthMax && o.out;
}

// The prior raster: exactly width x height little-endian float32.
bool readPrior(const char* path, std::uint32_t width, std::uint32_t height, std::vector<float>& depths)
{
    // Widened first so that the product is formed in 64 bits; a 640x480 reference needs 1228800
    // bytes. The same number caps the read and is then compared with the size, so a shorter or
    // longer file is refused.
    const std::uint64_t bytes = std::uint64_t(width) * height * sizeof(float);
    vm::GrowableArray<std::uint8_t> data;
    const HRESULT hr = readWholeFile(path, data, bytes);
    if (FAILED(hr) || data.size() != bytes) {
        std::fprintf(stderr, "vmprobe depth-view: '%s' is not a %ux%u float32 depth file\n", path, width, height);
        return false;
    }
    depths.resize(std::size_t(width) * height);
    std::memcpy(depths.data(), data.data(), bytes);
    return true;
}

HRESULT writeBytes(const char* path, const void* bytes, std::size_t size)
{
    // The count written is compared with the full size, so a short write fails, and so does a size
    // that doesn't fit the 32-bit argument.
    return writeFileSafely(path, [&](IStream* out) {
        std::uint32_t written = 0;
        const HRESULT w = out->Write(bytes, std::uint32_t(size), &written);
        return FAILED(w) ? w : (written == size ? S_OK : E_FAIL);
    });
}

} // namespace

// Loads the scene and prior, runs the estimation and releases the device before it judges the
// result; files are written only after that. Returns 2 for a bad command line, 1 for a failure and
// 0 on success.
int runDepthView(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc - 1, argv + 1, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    vm::Holder<SceneImages> images(new SceneImages);
    vm::MvsCamera reference;
    std::vector<vm::MvsCamera> neighbours;
    if (!loadDepthScene("depth-view", o.scene, o.reference, o.neighbours, *images.get(), reference, neighbours))
        return 1;
    const std::uint32_t width = std::uint32_t(reference.windowWidth);
    const std::uint32_t height = std::uint32_t(reference.windowHeight);
    std::vector<float> prior;
    if (!readPrior(o.prior, width, height, prior))
        return 1;

    // These samples carry the prior in and the estimate out. A prior depth that is zero, negative
    // or NaN fails the comparison and becomes -1, the mark for no depth.
    std::vector<vm::DepthSample> samples(prior.size());
    for (std::size_t i = 0; i < prior.size(); ++i)
        samples[i] = prior[i] > 0.0f ? vm::DepthSample{prior[i], 0, 255, 0, 0} : vm::DepthSample{-1.0f, 255, 255, 0, 0};

    // The limit must hold the longest side of every window uploaded, the reference's as well as
    // the neighbours'.
    vm::DepthMapParams mapParams = vm::makeDepthMapParams(vm::DepthMapParamsInput{});
    for (const vm::MvsCamera& c : neighbours)
        mapParams.maxWindowSide = std::max(mapParams.maxWindowSide, std::max(c.windowWidth, c.windowHeight));
    mapParams.maxWindowSide = std::max(mapParams.maxWindowSide, std::max(reference.windowWidth, reference.windowHeight));

    vm::DepthEstimationParams params;
    // Cleared whole, so the fields not set below are zero.
    std::memset(&params, 0, sizeof params);
    params.similarity.fullScale = 1;
    // One degree taken to radians, narrowed to float and turned back into degrees, which may
    // differ from 1.0f in the last bits.
    params.similarity.minApicalAngleDeg = float(1.0 * 0.017453292519943295) * vm::kRadiansToDegrees;
    params.tileValue = 80.0f;
    params.depthMin = float(o.depthMin);
    params.depthMax = float(o.depthMax);
    params.scale = 1;
    params.iterationCount = std::int32_t(o.iterations);
    params.randomStepCount = std::int32_t(o.steps);

    vm::GpuUploadContext upload;
    vm::TiledDepthEstimator estimator;
    HRESULT hr = vm::setCudaDevice(0);
    if (SUCCEEDED(hr))
        hr = vm::applyTextureDefaults();
    if (SUCCEEDED(hr))
        hr = vm::uploadImagesToGpu(&upload, 1, 1, mapParams, reference, neighbours.data(),
                                   std::uint32_t(neighbours.size()), images.get(), nullptr);
    if (SUCCEEDED(hr)) {
        estimator.routines = vm::standardTileRoutines();
        // The estimator keeps pointers to `params`, `upload` and `samples`, so all three must stay
        // in place until releaseTiledEstimation has run.
        estimator.params = &params;
        estimator.upload = &upload;
        estimator.samples = samples.data();
        // The estimated area equals the full one, so the whole reference image is covered.
        estimator.estimatedWidth = estimator.fullWidth = width;
        estimator.estimatedHeight = estimator.fullHeight = height;
        hr = vm::setupTiledEstimation(estimator);
        if (SUCCEEDED(hr))
            hr = vm::runTiledEstimation(estimator);
    }
    std::vector<std::uint8_t> alpha(samples.size());
    // Has to come before the images are released below, since it reads from the upload.
    if (SUCCEEDED(hr))
        hr = vm::readAlphaPlane(&upload, alpha.data(), width, height);
    // Taken before the release, so the count printed at the end doesn't depend on what the release
    // leaves in the estimator.
    const std::uint64_t tiles = estimator.tileCount;
    // Both releases run whether or not the work succeeded. The estimator goes first because it
    // points to the upload, and a failed image release is reported only if nothing failed before
    // it.
    hr = vm::releaseTiledEstimation(estimator, hr);
    const HRESULT released = vm::releaseUploadedImagesOnAllDevices(&upload);
    if (SUCCEEDED(hr))
        hr = released;
    // Must follow both releases, or memory still in use would look like a leak.
    hr = vm::checkDeviceLeak(hr, nullptr, 0, 0, vm::kDepthMapLeakMessage);
    if (FAILED(hr)) {
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }

    std::vector<float> depths(samples.size());
    // Four bytes per pixel in the order cost, texture, support, spread: pixel 10 starts at byte
    // 40.
    std::vector<std::uint8_t> codes(samples.size() * 4);
    std::uint64_t valid = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The texture code comes from the alpha plane read back above and replaces whatever the
        // sample held.
        samples[i].textureCode = alpha[i];
        depths[i] = samples[i].depth;
        valid += samples[i].depth > 0.0f;
        codes[4 * i] = samples[i].costCode;
        codes[4 * i + 1] = samples[i].textureCode;
        codes[4 * i + 2] = samples[i].supportCode;
        codes[4 * i + 3] = samples[i].spreadCode;
    }
    // The depths are written first; the codes follow only if that succeeded and --codes was given.
    hr = writeBytes(o.out, depths.data(), depths.size() * sizeof(float));
    if (SUCCEEDED(hr) && o.codes)
        hr = writeBytes(o.codes, codes.data(), codes.size());
    if (FAILED(hr)) {
        reportFailure("writing", o.out, hr);
        return 1;
    }
    std::printf("tiles %" PRIu64 " valid %" PRIu64 "\n", tiles, valid);
    return 0;
}

} // namespace vmprobe
