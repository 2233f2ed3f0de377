// vmprobe sfm-load: the engine's feeding and loading of inputs from
// outside. Image inputs are opened without sensor database, metadata cache
// or side files; the feature cache lives in a fresh temporary folder that is
// removed afterwards.
#include "applications/alignment/inputs/input_loading.h"
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_sfm_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using vm::Holder;

constexpr std::uint32_t kInputOpenFlags = vm::kOpenNoSidecar | vm::kOpenNoProjectionFile;

// The input's arrays from an 'MIBT' file.
HRESULT readFeatureFile(vm::ISfmInput* input, const char* file)
{
    // The stream is held only for this call, so the arrays must be read completely before the
    // function returns.
    Holder<IStream> stream;
    const std::u16string wide = widePath(file);
    VM_RETURN_IF_FAILED(vm::createFileStream(stream.put(), wide.c_str(), 0));
    return input->readFeatureArrays(stream.get());
}

// Settings and file names are sorted out first, then the cache, the front end, the inputs and the
// engine are made in that order, since each is handed to a later one. A usage error or a refused
// setting returns 2, any later failure returns 1.
int loadAndPrint(int argc, char** argv, const std::string& folder)
{
    Holder<vm::IPropertySet> settings;
    HRESULT hr = vm::createPropertySet(settings.put());
    if (FAILED(hr))
        return 1;
    const char* featureFile = nullptr;
    std::vector<const char*> images;
    for (int i = 1; i < argc; ++i) {
        // The option takes the next argument as its value, and a repeated option replaces the
        // earlier file. A KEY=TYPE:VALUE argument counts as a setting only while no image has been
        // named; after the first image the same text is taken as an image path, so a path holding
        // both '=' and ':' can still be given there.
        if (std::strcmp(argv[i], "--features-from") == 0 && i + 1 < argc)
            featureFile = argv[++i];
        else if (std::strchr(argv[i], '=') && std::strchr(argv[i], ':') && images.empty()) {
            if (!storeSfmSettingArgument(settings.get(), argv[i]))
                return 2;
        } else
            images.push_back(argv[i]);
    }
    if (images.empty()) {
        std::fputs("usage: vmprobe sfm-load [KEY=TYPE:VALUE ...] [--features-from FILE] IMAGE...\n", stderr);
        return 2;
    }

    Holder<vm::IFileDiskCache> cache;
    const std::u16string cacheFolder = widePath(folder.c_str());
    hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, cacheFolder.c_str(), cache.put());
    Holder<vm::ISfmPipeline> frontEnd;
    // The front end is attempted only once the cache exists, so the single check below covers both
    // steps and reports the code of the one that failed.
    if (SUCCEEDED(hr))
        hr = vm::createSfmPipeline(frontEnd.put(), settings.get(), nullptr, nullptr, cache.get(), nullptr, nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe sfm-load: cannot make the front end: 0x%08X\n", unsigned(hr));
        return 1;
    }
    // These holders keep the inputs referenced for the whole run; the engine calls further down
    // are given plain pointers taken from them.
    std::vector<Holder<vm::ISfmInput>> inputs;
    for (const char* image : images) {
        const std::u16string path = widePath(image);
        Holder<vm::ISfmInput> input;
        hr = frontEnd->addInput(path.c_str(), nullptr, kInputOpenFlags, input.put());
        // A success code that comes without an input also counts as a failure, because the later
        // steps use every entry unchecked.
        if (FAILED(hr) || !input) {
            std::fprintf(stderr, "vmprobe sfm-load: cannot open %s: 0x%08X\n", image, unsigned(hr));
            return 1;
        }
        inputs.push_back(input);
    }
    Holder<vm::ISfmEngine> engineHolder;
    hr = vm::createSfmEngine(engineHolder.put(), static_cast<std::uint32_t>(inputs.size()), frontEnd.get(),
                             settings.get(), nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe sfm-load: cannot make the engine: 0x%08X\n", unsigned(hr));
        return 1;
    }
    // The cast relies on createSfmEngine making a vm::SfmEngine. The pointer is borrowed:
    // engineHolder stays the owner, so it is unusable after the reset below.
    auto* engine = static_cast<vm::SfmEngine*>(engineHolder.get());

    std::size_t first = 0;
    // A feature file serves the first image only. With images a, b, c, input a gets its arrays
    // from the file and is fed directly, first becomes 1, and b and c go through feedInputs. Index
    // 0 exists because an empty image list was refused above.
    if (featureFile) {
        hr = readFeatureFile(inputs[0].get(), featureFile);
        if (SUCCEEDED(hr))
            hr = engine->addInputWithFeatures(inputs[0].get(), engine->getRunDetectorSettings());
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe sfm-load: features of %s refused: 0x%08X\n", featureFile, unsigned(hr));
            return 1;
        }
        first = 1;
    }
    // With a single image and a feature file this list stays empty, and feedInputs is called with
    // a count of 0.
    std::vector<vm::ISfmInput*> rest;
    for (std::size_t i = first; i < inputs.size(); ++i)
        rest.push_back(inputs[i].get());
    hr = vm::feedInputs(frontEnd.get(), engine, static_cast<std::uint32_t>(rest.size()), rest.data(), nullptr,
                        cache.get());
    if (SUCCEEDED(hr))
        hr = engine->loadAlignmentInputs();
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe sfm-load: loading failed: 0x%08X\n", unsigned(hr));
        return 1;
    }
    for (std::uint32_t j = 0; j < engine->inputs.cameraCount; ++j) {
        const vm::SfmCamera& c = engine->inputs.cameras[j];
        const vm::AdjustedCamera& b = *c.workingBlock;
        std::printf("camera %u input %u size %u %u bounds %.9g %.9g %.9g %.9g features %llu scale %.9g focal %.9g "
                    "pp %.9g %.9g aspect %.9g skew %.9g k1 %.9g flags 0x%04X prior 0x%04X fixed 0x%04X\n",
                    j, c.inputId, c.width, c.height, double(c.xmin), double(c.xmax), double(c.ymin), double(c.ymax),
                    static_cast<unsigned long long>(c.featureCount), b.residualScale, c.calibration.focal,
                    c.calibration.cx, c.calibration.cy, c.calibration.aspect, c.calibration.skew, c.calibration.k1,
                    c.calibrationFlags, c.priorFlags, b.fixFlags);
    }
    // The unused cameras form a list linked through nextFree and ended by null, so they are
    // counted by walking it.
    std::uint32_t spares = 0;
    for (const vm::SfmCamera* c = engine->inputs.freeCameras; c; c = c->nextFree)
        ++spares;
    std::printf("spares %u\n", spares);
    // The engine goes first because it was built on the front end, and the front end before the
    // cache it was given. The result of closing the cache does not affect the exit status.
    engineHolder.reset();
    frontEnd.reset();
    (void)cache->close();
    return 0;
}

} // namespace

// The whole run happens inside the callback, because the cache needs its folder until loadAndPrint
// has returned.
int runSfmLoad(int argc, char** argv)
{
    return withTemporaryFolder("sfm-load", "vmprobe-sfm-load",
                               [&](const std::string& folder) { return loadAndPrint(argc, argv, folder); });
}

} // namespace vmprobe
