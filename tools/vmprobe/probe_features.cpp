// `vmprobe features` and `vmprobe background-detect`: the feature detector,
// the image input's feature block and background detection over a front
// end with a disk cache, from outside. Image inputs are opened without
// sensor database, metadata cache or side files, so nothing is written
// beside the photographs.
#include "applications/alignment/frontend/background_detection.h"
#include "applications/alignment/features/feature_cache.h"
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/imaging_helper.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// openInput and the addInput call in runBackgroundDetect share this one set of flags, so an image
// is opened the same way under either subcommand.
constexpr std::uint32_t kInputOpenFlags = vm::kOpenNoSidecar | vm::kOpenNoProjectionFile;

// Accepts the text only when the whole of it is one decimal number within lowest..highest. On
// refusal out keeps its old value: "12x" stops strtoll at the x, and an empty text leaves end at
// its start.
bool parseInt(const char* text, long long lowest, long long highest, long long& out)
{
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so a stale error
    // would otherwise refuse a good number.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || value < lowest || value > highest)
        return false;
    out = value;
    return true;
}

// A trailing character refuses the whole text: for "1.5x" strtod stops at the x, and out is not
// written.
bool parseFloat(const char* text, float& out)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != 0)
        return false;
    out = float(value);
    return true;
}

HRESULT openInput(const std::u16string& path, Holder<vm::ISfmInput>& input)
{
    return vm::createImageInput(path.c_str(), 0, nullptr, nullptr, kInputOpenFlags, nullptr, nullptr,
                                iidOf<vm::ISfmInput>(), reinterpret_cast<void**>(input.put()));
}

// Lists the four arrays of the input (they have been checked for shape).
void listFeatures(vm::ISfmInput* input)
{
    // Indexed by kind: 0 holds positions, 1 colours, 2 scales and 4 descriptors. Kind 3 is not
    // requested, so its slot stays empty. The holders must outlive the raw pointers taken from
    // them below.
    Holder<vm::IFeatureArray> arrays[5];
    for (std::uint32_t kind : {0u, 1u, 2u, 4u})
        (void)input->getFeatureArray(kind, arrays[kind].put());
    const std::uint32_t count = input->getFeatureCount();
    const auto* positions = static_cast<const float*>(arrays[0]->getData());
    const auto* colours = static_cast<const std::uint8_t*>(arrays[1]->getData());
    const auto* scales = static_cast<const float*>(arrays[2]->getData());
    const auto* descriptors = static_cast<const std::uint8_t*>(arrays[4]->getData());
    // The arrays run in parallel, with 2 floats, 4 colour bytes, 1 scale and 48 descriptor bytes
    // to a feature. Feature 2 therefore has positions 4 and 5, colour bytes 8 to 11 and descriptor
    // bytes 96 to 143. Nine significant digits are enough to read a printed float back exactly.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::printf("%.9g %.9g %.9g %02x%02x%02x%02x ", positions[2 * i], positions[2 * i + 1], scales[i],
                    colours[4 * i], colours[4 * i + 1], colours[4 * i + 2], colours[4 * i + 3]);
        // The index is widened before the multiplication because 48 * i would wrap in 32 bits from
        // feature 89478486 on.
        for (std::uint32_t b = 0; b < 48; ++b)
            std::printf("%02x", descriptors[48 * std::size_t(i) + b]);
        std::printf("\n");
    }
}

// The input's feature block, written under a temporary name and moved
// over `file`.
HRESULT writeFeatureBlock(vm::ISfmInput* input, const char* file)
{
    // The temporary file lies in the target's own folder, so the later rename stays within one
    // directory; "a.mibt" is first written as "a.mibt.writing".
    const std::string temporary = std::string(file) + ".writing";
    const std::u16string wide = widePath(temporary.c_str());
    HRESULT hr;
    {
        // The inner block releases this stream before the file is renamed or removed, so neither
        // happens while this function still holds it.
        Holder<IStream> stream;
        hr = vm::createFileStream(stream.put(), wide.c_str(), vm::kFileStreamWrite | vm::kFileStreamCreate);
        if (SUCCEEDED(hr))
            hr = input->writeFeatureArrays(stream.get());
    }
    std::error_code error;
    if (SUCCEEDED(hr)) {
        // The error_code form reports a failed rename without throwing. It is turned into E_FAIL,
        // so the removal below also covers this case.
        std::filesystem::rename(temporary, file, error);
        if (error)
            hr = E_FAIL;
    }
    // The outcome of the removal is ignored, and hr still carries the failure that led here.
    if (FAILED(hr))
        std::filesystem::remove(temporary, error);
    return hr;
}

// Returns the exit code 1, so a caller can print the message and leave in one statement.
int failWith(const char* what, const char* name, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe features: %s %s: 0x%08X\n", what, name, unsigned(hr));
    return 1;
}

} // namespace

// Runs in one of two ways after the options are parsed. With --read-mibt it loads a stored block
// into the image's input and lists it, without creating a detector. Otherwise it detects on the
// image, stores the result in an input, writes the block if asked, and lists it. Exit codes are 2
// for bad usage, 1 for a failed step and 0 for success.
int runFeatures(int argc, char** argv)
{
    const char* usage = "usage: vmprobe features IMAGE [--per-mpx N] [--per-image N] [--downscale F] "
                        "[--sensitivity X] [--feature-scale S] [--write-mibt FILE | --read-mibt FILE]\n";
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    vm::DetectorSettings settings{10000, 40000, 1, 100.0f};
    float featureScale = 1.0f;
    const char* writeFile = nullptr;
    const char* readFile = nullptr;
    for (int i = 2; i < argc; ++i) {
        // Each option takes a value, so an option standing last leaves ok false and ends in the
        // usage text. This test also keeps the argv[++i] reads below inside the array.
        const bool hasValue = i + 1 < argc;
        long long value = 0;
        bool ok = hasValue;
        if (!hasValue) {
        } else if (std::strcmp(argv[i], "--per-mpx") == 0) {
            // The upper bound is the largest 32-bit signed value, so the cast that follows cannot
            // change an accepted number.
            ok = parseInt(argv[++i], 0, 0x7FFFFFFF, value);
            settings.maxFeaturesPerMegapixel = std::int32_t(value);
        } else if (std::strcmp(argv[i], "--per-image") == 0) {
            ok = parseInt(argv[++i], 0, 0x7FFFFFFF, value);
            settings.maxFeaturesPerImage = std::int32_t(value);
        } else if (std::strcmp(argv[i], "--downscale") == 0) {
            ok = parseInt(argv[++i], 0, 0x7FFFFFFF, value);
            settings.downscale = std::int32_t(value);
        } else if (std::strcmp(argv[i], "--sensitivity") == 0) {
            ok = parseFloat(argv[++i], settings.sensitivity);
        } else if (std::strcmp(argv[i], "--feature-scale") == 0) {
            ok = parseFloat(argv[++i], featureScale);
        } else if (std::strcmp(argv[i], "--write-mibt") == 0) {
            writeFile = argv[++i];
        } else if (std::strcmp(argv[i], "--read-mibt") == 0) {
            readFile = argv[++i];
        } else {
            ok = false;
        }
        // Checked after each option, so --write-mibt and --read-mibt exclude each other in
        // whichever order they come.
        if (!ok || (writeFile && readFile)) {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    const std::u16string image = widePath(argv[1]);

    if (readFile) {
        Holder<vm::ISfmInput> input;
        HRESULT hr = openInput(image, input);
        if (FAILED(hr))
            return failWith("cannot open", argv[1], hr);
        Holder<IStream> stream;
        const std::u16string file = widePath(readFile);
        hr = vm::createFileStream(stream.put(), file.c_str(), 0);
        if (SUCCEEDED(hr))
            hr = vm::readCachedFeatures(input.get(), stream.get());
        // Only S_OK counts as a loaded block. Another success code is replaced by E_INVALIDARG, so
        // that the message shows a failure value.
        if (hr != S_OK)
            return failWith("refused feature block", readFile, FAILED(hr) ? hr : E_INVALIDARG);
        std::uint32_t w = 0, h = 0;
        (void)input->getSize(&w, &h);
        // No detector ran, so keypoints and hash are printed as zeros; the line keeps the same
        // fields as the one printed after detection.
        std::printf("image %u %u kinds 0x%x count %u keypoints 0 hash 0x00000000\n", w, h, input->getFeatureMask(),
                    input->getFeatureCount());
        listFeatures(input.get());
        return 0;
    }

    // From here hr is carried along: each step runs only if those before it succeeded, and one
    // test after the block reports whichever failed.
    Holder<vm::IFeatureDetector> detector;
    HRESULT hr = vm::createFeatureDetector(detector.put(), &settings);
    if (SUCCEEDED(hr))
        hr = detector->setFeatureScale(featureScale);
    std::uint32_t w = 0, h = 0;
    {
        // The frame is declared after the helper and is therefore released before it. The size is
        // kept outside the block because it is printed later.
        vm::ImagingHelper helper;
        Holder<IWICBitmapSource> frame;
        if (SUCCEEDED(hr))
            hr = helper.openImageFrame(image.c_str(), frame.put());
        if (SUCCEEDED(hr))
            hr = frame->GetSize(&w, &h);
        if (SUCCEEDED(hr))
            hr = detector->detectFeatures(frame.get());
    }
    if (FAILED(hr))
        return failWith("cannot detect on", argv[1], hr);
    // Read back from the detector rather than from the local settings, so the printed size follows
    // the value the detector holds. The division drops the remainder: a width of 4000 with a
    // factor of 3 prints 1333.
    const auto factor = std::uint32_t(detector->getDetectorSettings()->downscale);
    // Any image input holds the arrays; with --write-mibt it is the image's.
    Holder<vm::ISfmInput> input;
    // The features must be stored in the input before the block is written or listed, since both
    // take them from the input and not from the detector.
    hr = openInput(image, input);
    if (SUCCEEDED(hr))
        hr = vm::storeDetectedFeatures(input.get(), detector.get());
    if (SUCCEEDED(hr) && writeFile)
        hr = writeFeatureBlock(input.get(), writeFile);
    if (FAILED(hr))
        return failWith("cannot store the features of", argv[1], hr);
    std::printf("image %u %u kinds 0x%x count %u keypoints %u hash 0x%08x\n", w / factor, h / factor,
                detector->getFeatureKinds(), input->getFeatureCount(), detector->getKeypointCount(),
                detector->getSettingsHash());
    listFeatures(input.get());
    return 0;
}

// Notes which inputs already have a cache entry, runs the background detection, looks again to
// count the new entries, and then fetches each input's features to show where they came from. Exit
// codes are as in runFeatures.
int runBackgroundDetect(int argc, char** argv)
{
    const char* usage = "usage: vmprobe background-detect --cache DIR IMAGE...\n";
    // With "--cache DIR" and no image argc is 3, so the bound of 4 demands at least one image.
    if (argc < 4 || std::strcmp(argv[1], "--cache") != 0) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::u16string folder = widePath(argv[2]);
    Holder<vm::IFileDiskCache> cache;
    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, folder.c_str(), cache.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe background-detect: cannot open the cache %s: 0x%08X\n", argv[2], unsigned(hr));
        return 1;
    }
    Holder<vm::IPropertySet> settings;
    Holder<vm::ISfmPipeline> frontEnd;
    hr = vm::createPropertySet(settings.put());
    if (SUCCEEDED(hr))
        hr = settings->SetBool(vm::kBackgroundDetectSetting, 1);
    if (SUCCEEDED(hr))
        hr = vm::createSfmPipeline(frontEnd.put(), settings.get(), nullptr, nullptr, cache.get(), nullptr, nullptr);
    // Stops at the first image that cannot be added, and no detection is started then.
    for (int i = 3; i < argc && SUCCEEDED(hr); ++i) {
        const std::u16string path = widePath(argv[i]);
        hr = frontEnd->addInput(path.c_str(), nullptr, kInputOpenFlags, nullptr);
        if (FAILED(hr))
            std::fprintf(stderr, "vmprobe background-detect: cannot open %s: 0x%08X\n", argv[i], unsigned(hr));
    }
    if (FAILED(hr))
        return 1;

    // Read from the same property set the front end was given. The lookups below rely on this
    // detector's settings hash matching the entries the front end stores.
    const vm::DetectorSettings detectorSettings = vm::readDetectorSettings(settings.get());
    Holder<vm::IFeatureDetector> detector;
    hr = vm::createFeatureDetector(detector.put(), &detectorSettings);
    const std::uint32_t count = frontEnd->getInputCount();
    std::vector<Holder<vm::ISfmInput>> inputs(count);
    // The tag has to be set before the lookup, because the input itself is passed as the key. Only
    // S_OK means present; another success code counts as absent.
    const auto hasEntry = [&](vm::ISfmInput* input) {
        (void)input->setContentTagOnly(detector->getSettingsHash());
        return cache->exists(vm::kFeatureCacheEntryKind, input, vm::kDiskCacheNoSubKey) == S_OK;
    };
    std::vector<bool> before(count);
    unsigned cached = 0, detected = 0;
    // This pass must come before the detection, or new entries could not be told from old ones. It
    // also covers a failed detector creation: hr then skips the loop, so hasEntry is not called
    // without a detector.
    for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        hr = frontEnd->getInput(i, inputs[i].put());
        if (SUCCEEDED(hr)) {
            before[i] = hasEntry(inputs[i].get());
            cached += before[i] ? 1 : 0;
        }
    }
    if (SUCCEEDED(hr))
        hr = frontEnd->detectFeaturesInBackground(nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe background-detect: detection failed: 0x%08X\n", unsigned(hr));
        return 1;
    }
    // Counts inputs that lacked an entry before and have one now. With three images of which one
    // was cached, a full run prints "detected 2 cached 1"; an input still without an entry is in
    // neither number.
    for (std::uint32_t i = 0; i < count; ++i)
        detected += !before[i] && hasEntry(inputs[i].get()) ? 1 : 0;
    std::printf("detected %u cached %u\n", detected, cached);
    for (std::uint32_t i = 0; i < count; ++i) {
        vm::FeatureOrigin origin{};
        // The reported origin shows whether this call took the features from the cache or had to
        // detect them itself.
        hr = vm::ensureFeatures(cache.get(), inputs[i].get(), detector.get(), &origin);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe background-detect: input %u failed: 0x%08X\n", i, unsigned(hr));
            return 1;
        }
        std::printf("input %u source %s count %u\n", i, origin == vm::FeatureOrigin::Cache ? "cache" : "detected",
                    inputs[i]->getFeatureCount());
    }
    // Closed explicitly so that a failure can still be reported and turned into the exit code.
    hr = cache->close();
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe background-detect: cannot write the cache index: 0x%08X\n", unsigned(hr));
        return 1;
    }
    return 0;
}

} // namespace vmprobe
