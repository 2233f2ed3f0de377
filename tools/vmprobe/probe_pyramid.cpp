// `vmprobe pyramid`: a tile pyramid built from an image file (colour) or a
// float TIFF read into a bitmap (float), with a disk cache in a folder of
// the caller's, so an outside script can compare the levels with its own
// reduction and parse the tile file the file mode writes.
#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/ui/views2d/deep_zoom_file.h"
#include "applications/ui/views2d/tile_pyramid.h"
#include "applications/ui/views2d/tiled_image.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_arguments.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vmprobe {

namespace {

const char* const kUsage = "usage: vmprobe pyramid SOURCE CACHEDIR [--kind colour|float] [--quality Q0 Q1] [--file] "
                           "[--level L --raw OUT]\n";

// The tile service the probe stands in for: no cached images, and an
// allowance of nothing (file mode) or of everything.
class ProbeTileService final : public vm::ComObject<ProbeTileService, vm::ITileImageService> {
public:
    // Answers that the image is not held, so a build cannot pick up a ready-made one from this
    // service.
    HRESULT getLoadedImage(const char16_t*, std::uint32_t, vm::ILoaderImage** out) override
    {
        *out = nullptr;
        return vm::kTileNotInFile;
    }
    HRESULT addImageEntry(const char16_t*, std::uint32_t, vm::ITiledImage*) override { return S_OK; }
    std::uint64_t getBudgetFifth() override { return budget; }
    std::uint64_t budget = 0;
};

// Stands still, so that a build without --file is never sent to a file by
// a slow machine and the output does not depend on the load.
class StillClock final : public vm::TileBuildClock {
public:
    // Two readings are equal, so the time measured between them is 0 of the 1000 ticks in a
    // second.
    std::uint64_t ticks() override { return 0; }
    std::uint64_t ticksPerSecond() override { return 1000; }
};

// Prints the code on stdout, where the calling script reads, and returns the exit code so that
// callers can end with `return result(hr)`. Misuse goes through `usage` instead, to stderr with
// exit code 2.
int result(HRESULT hr)
{
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

int usage(const char* message)
{
    std::fprintf(stderr, "vmprobe pyramid: %s\n%s", message, kUsage);
    return 2;
}

} // namespace

int runPyramid(int argc, char** argv)
{
    if (argc < 3)
        return usage("SOURCE and CACHEDIR are needed");
    vm::TileKind kind = vm::kTileKindColour;
    long quality0 = 100;
    long quality1 = -1;
    bool fileMode = false;
    // Below zero marks the option as not given; the parser accepts only 0 to 63, so no argument
    // can produce it.
    long level = -1;
    const char* raw = nullptr;
    for (int i = 3; i < argc; ++i) {
        // An option whose value is missing fails the count test in its condition and ends up as an
        // unknown option.
        if (std::strcmp(argv[i], "--kind") == 0 && i + 1 < argc) {
            const char* value = argv[++i];
            if (std::strcmp(value, "colour") == 0)
                kind = vm::kTileKindColour;
            else if (std::strcmp(value, "float") == 0)
                kind = vm::kTileKindFloat;
            else
                return usage("unknown kind");
        } else if (std::strcmp(argv[i], "--quality") == 0 && i + 2 < argc) {
            // Both values are read relative to the option itself, and `i` moves past them only
            // once both have parsed.
            if (!parseLongArgument(argv[i + 1], -1000, 1000, &quality0) ||
                !parseLongArgument(argv[i + 2], -1000, 1000, &quality1))
                return usage("qualities are decimal integers");
            i += 2;
        } else if (std::strcmp(argv[i], "--file") == 0) {
            fileMode = true;
        } else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
            if (!parseLongArgument(argv[++i], 0, 63, &level))
                return usage("LEVEL is 0 to 63");
        } else if (std::strcmp(argv[i], "--raw") == 0 && i + 1 < argc) {
            raw = argv[++i];
        } else {
            return usage("unknown option");
        }
    }
    // Either both are given or neither: `--level 2` alone compares true with false and is refused.
    if ((level >= 0) != (raw != nullptr))
        return usage("--level and --raw go together");

    const std::u16string source = widePath(argv[1]);
    const std::u16string folder = widePath(argv[2]);
    vm::Holder<vm::IFileDiskCache> cache;
    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, folder.c_str(), cache.put());
    if (FAILED(hr))
        return result(hr);
    ProbeTileService* serviceObject = nullptr;
    hr = vm::createObject<ProbeTileService, ProbeTileService>(&serviceObject);
    if (FAILED(hr))
        return result(hr);
    // `adopt` takes over the reference that `createObject` handed out, so no further release is
    // needed.
    vm::Holder<ProbeTileService> service = vm::Holder<ProbeTileService>::adopt(serviceObject);
    // Zero leaves no room in memory, which is what asks for the tile file; `~0ull` is the largest
    // 64-bit value, so size does not force one.
    service->budget = fileMode ? 0 : ~0ull;

    vm::ImagingHelper helper;
    vm::Holder<IWICBitmapSource> bitmap;
    // Only the float kind is decoded here. For colour, `bitmap` stays null and the builder has
    // just the source path to work from.
    if (kind == vm::kTileKindFloat) {
        hr = helper.openImageConverted(source.c_str(), GUID_WICPixelFormat32bppGrayFloat, bitmap.put());
        if (FAILED(hr))
            return result(hr);
    }
    vm::Holder<vm::ITiledImage> image;
    StillClock clock;
    vm::TilePyramidReport report;
    hr = vm::createTiledImage(image.put(), kind);
    if (SUCCEEDED(hr))
        hr = vm::buildTilePyramid(image.get(), kind, source.c_str(), service.get(), cache.get(), int(quality0),
                                  int(quality1), bitmap.get(), &clock, &report);
    // From the build onwards, a failing step closes the cache before returning. The printed code
    // is that of the step, and the result of this `close` is dropped.
    if (FAILED(hr)) {
        cache->close();
        return result(hr);
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    image->getSize(&width, &height);
    std::printf("size %u %u levels %u tile %u mode %s\n", width, height, report.levelCount, image->getTileSize(),
                report.wroteTileFile ? "file" : "memory");
    // The mode comes from the report, not from `--file`, so the output tells what the build did.
    if (report.wroteTileFile) {
        vm::Holder<IUnknown> key;
        char16_t path[1024];
        // The file is found again by its key: source, kind and the stamp the build reported. With
        // another stamp the key would not be the one for this build.
        hr = vm::createTileCacheKey(key.put(), source.c_str(), kind, report.sourceStamp);
        if (SUCCEEDED(hr))
            hr = cache->getFileName(vm::kTileFileCacheCategory, key.get(), vm::kDiskCacheNoSubKey, false, 1024, path);
        if (FAILED(hr)) {
            cache->close();
            return result(hr);
        }
        std::printf("file %s\n", vm::utf16ToUtf8(path).c_str());
    }
    if (raw) {
        vm::Holder<vm::ILoaderImage> assembled;
        hr = vm::assembleTileLevel(image.get(), static_cast<std::uint32_t>(level), assembled.put());
        std::uint32_t* pixels = nullptr;
        if (SUCCEEDED(hr))
            hr = assembled->getPixels(&pixels);
        // `pixels` comes from `assembled`, which therefore has to stay held until the write is
        // done.
        if (SUCCEEDED(hr))
            hr = writeRawFile(raw, pixels, assembled->getByteSize());
        if (FAILED(hr)) {
            cache->close();
            return result(hr);
        }
    }
    // On the good path the result of closing counts, because the caller goes on to read the files
    // in CACHEDIR.
    hr = cache->close();
    if (FAILED(hr))
        return result(hr);
    return 0;
}

} // namespace vmprobe
