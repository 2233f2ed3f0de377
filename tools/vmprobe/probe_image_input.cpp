// `vmprobe image-input`: opens photographs as image inputs, as the
// alignment front end does, and prints what the input learned from each,
// optionally through the per-folder metadata cache.
#include "applications/core/base/string_object.h"
#include "applications/imaging/input/image_entry.h"
#include "applications/imaging/input/image_input.h"
#include "platform/system_time.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_json.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

constexpr double kRadiansToDegrees = 180.0 / 3.14159265358979323846;

const char kUsage[] = "usage: vmprobe image-input [--cache] FILE...\n"
                      "Opens each FILE as an image input with the coordinate-system table and prints one JSON\n"
                      "object per line: width, height, cameraName, focalMm, focalNormalized, focal35, latitude,\n"
                      "longitude, altitude (null without GPS), captureTime (100-ns ticks since 1601, null when\n"
                      "absent), priorFlags and fromCache. --cache reads and stores entries of the folders'\n"
                      "metadata cache and flushes it at exit.\n";

// A null text is treated as empty, so a camera name that is absent still gives a JSON string.
std::string jsonText(const char16_t* text) { return jsonString(vm::utf16ToUtf8(text ? text : u"")); }

// The default of ten significant digits suits the double values; the focal length in millimetres
// is a float and is printed with "%.7g", as further digits would only show its rounding.
std::string number(double value, const char* format = "%.10g")
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Whether an open with these arguments will take the cached entry.
bool entryApplies(vm::IMetadataCache* cache, const char16_t* path, ICoordinateSystemTable* systems)
{
    Holder<vm::IMetadataBlob> blob;
    if (FAILED(cache->getEntry(path, blob.put())))
        return false;
    std::uint64_t size = 0;
    const std::uint8_t* data = nullptr;
    // The entry is restored into a scratch object that is then dropped. Only the outcome matters:
    // an entry that exists but cannot be restored counts as not cached, just like one that is
    // missing.
    vm::ImageMetadata scratch;
    return SUCCEEDED(blob->getData(&size, &data)) &&
           SUCCEEDED(vm::restoreImageEntry(scratch, data, size, 0, systems, nullptr));
}

// Prints one JSON line for the file and returns 0, or returns 1 with a message when the image
// cannot be opened. cache may be null, and fromCache is then false.
int describe(const char* file, vm::IMetadataCache* cache, ICoordinateSystemTable* systems)
{
    std::error_code error;
    // The input and the cache get the absolute path. If it cannot be formed, the path is used as
    // typed; the "file" field shows the typed form in either case.
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    const std::u16string path = vm::utf8ToUtf16(error ? std::string(file) : absolute.string());
    // This has to be asked before the input is created, because opening with a cache may store an
    // entry, and a file read for the first time would then look as if it had come from the cache.
    const bool fromCache = cache && entryApplies(cache, path.c_str(), systems);
    Holder<vm::IImageInput> input;
    const HRESULT hr = vm::createImageInput(path.c_str(), 0, nullptr, nullptr, 0, systems, cache,
                                            vm::IImageInput::IID_, reinterpret_cast<void**>(input.put()));
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe image-input: %s: open failed (0x%08X)\n", file, unsigned(hr));
        return 1;
    }
    Holder<vm::IImageMetadata> metadata;
    input->QueryInterface(vm::IImageMetadata::IID_, reinterpret_cast<void**>(metadata.put()));
    std::uint32_t width = 0, height = 0;
    input->getSize(&width, &height);
    double intrinsics[11] = {};
    std::uint32_t calibrationFlags = 0;
    std::int32_t model = 0;
    input->getCalibrationPrior(intrinsics, &calibrationFlags, &model);
    double pose[12] = {};
    std::uint32_t priorFlags = 0;
    Holder<ICoordinateSystem> system;
    input->getPosePrior(pose, &priorFlags, system.put());
    Holder<ICoordinateSystem> gps;
    systems->getFirstBuiltInSystem(gps.put());
    // The pose holds latitude and longitude only if the prior is flagged as a GPS position and its
    // system is the very object the table gives as its first built-in one. Coordinates in another
    // system would be meaningless as degrees, so they print as null.
    const bool hasGps = (priorFlags & vm::kPriorGpsPosition) && system && system == gps;
    FILETIME captured{};
    const bool hasTime = SUCCEEDED(metadata->getCaptureTime(&captured));

    std::string line = "{\"file\": " + jsonText(vm::utf8ToUtf16(file).c_str());
    line += ", \"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height);
    line += ", \"cameraName\": " + jsonText(metadata->getCameraName());
    const float focalMm = metadata->getFocalLengthMm();
    line += ", \"focalMm\": " + (focalMm > 0 ? number(focalMm, "%.7g") : std::string("null"));
    line += ", \"focalNormalized\": " + number(intrinsics[0]);
    // The normalized focal length is scaled by 35, so 0.8 gives 28.
    line += ", \"focal35\": " + number(35.0 * intrinsics[0]);
    // Longitude is element 9 and latitude element 10, both in radians, and altitude is element 11,
    // printed without conversion. A latitude of 0.5 prints as about 28.6479.
    line += ", \"latitude\": " + (hasGps ? number(pose[10] * kRadiansToDegrees) : std::string("null"));
    line += ", \"longitude\": " + (hasGps ? number(pose[9] * kRadiansToDegrees) : std::string("null"));
    line += ", \"altitude\": " + (hasGps ? number(pose[11]) : std::string("null"));
    line += ", \"captureTime\": " + (hasTime ? std::to_string(vm::fileTimeTicks(captured)) : std::string("null"));
    line += ", \"priorFlags\": " + std::to_string(priorFlags);
    line += std::string(", \"fromCache\": ") + (fromCache ? "true" : "false") + "}";
    std::printf("%s\n", line.c_str());
    return 0;
}

} // namespace

// Options count only before the first file; after it, an argument that begins with "--" is taken
// as a file name, except --help, which is honoured at any place. No file is opened until all
// arguments are read, so --help has no side effects.
int runImageInput(int argc, char** argv)
{
    bool useCache = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--cache") == 0 && files.empty())
            useCache = true;
        else if (argv[i][0] == '-' && argv[i][1] == '-' && files.empty()) {
            std::fprintf(stderr, "vmprobe image-input: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        } else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Holder<ICoordinateSystemTable> systems;
    if (FAILED(CreateCoordinateSystemTable(systems.put()))) {
        std::fprintf(stderr, "vmprobe image-input: no coordinate-system table\n");
        return 1;
    }
    // Without --cache this holder stays empty; cache.get() then hands null to describe, and the
    // flush at the end is skipped.
    Holder<vm::IMetadataCache> cache;
    if (useCache && FAILED(vm::createMetadataCache(cache.put()))) {
        std::fprintf(stderr, "vmprobe image-input: no metadata cache\n");
        return 1;
    }
    int result = 0;
    // The codes are joined with |=, so one file that fails does not stop the others, yet the
    // command still ends with 1.
    for (const char* file : files)
        result |= describe(file, cache.get(), systems.get());
    if (cache) {
        // One flush after the last file covers the entries of all of them. If it fails, the lines
        // already printed stand, but the exit code becomes 1.
        const HRESULT hr = cache->flushMetadataCache();
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe image-input: metadata cache not written (0x%08X)\n", unsigned(hr));
            result = 1;
        }
    }
    return result;
}

} // namespace vmprobe
