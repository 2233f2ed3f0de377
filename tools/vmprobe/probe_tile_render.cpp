// `vmprobe tile-render`: draws an image through the tiled image renderer
// into a buffer and writes the buffer as a PNG, either from a pyramid built
// in memory or streamed through the view image loader over a disk cache,
// so that an outside script can compare the pixels and the chosen level
// with its own sampling and check the tile file the loader leaves behind.
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/ui/loader/signalling_queue.h"
#include "applications/ui/loader/view_image_loader.h"
#include "applications/ui/views2d/deep_zoom_file.h"
#include "applications/ui/views2d/tile_pyramid.h"
#include "applications/ui/views2d/tiled_image.h"
#include "applications/ui/views2d/tiled_image_renderer.h"
#include "platform/threading.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_arguments.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Draws the source once from a pyramid in memory, or again and again while a loader delivers its
// tiles, then saves the canvas and prints the outcome. Both paths share the parsed arguments, a
// canvas that keeps its pixels and draw count between draws, and the same draw, save and finish
// steps. In the streamed path one deadline covers the map request and the drawing, and what the
// loader posts to the main queue runs on the probe's own thread when it pumps. A renderer is
// initialised before its first draw and released before the image and loader it used.
const char* const kUsage =
    "usage: vmprobe tile-render SOURCE OUT.png --size W H (--transform A B C D TX TY | --rect X Y WIDTH HEIGHT)\n"
    "                           [--streamed --cache DIR] [--quality TOP DEFAULT] [--timeout-ms T]\n";

// Opaque dark grey, so a pixel the renderer leaves untouched comes out as 32, 32, 32 in the PNG.
constexpr std::uint32_t kClearColour = 0xFF202020u;
// At the limit a canvas has 268435456 pixels, 1 GiB, plus 768 MiB for the PNG's bytes. The usage
// error for --size spells the number out, so change both together.
constexpr long kMaxSide = 16384;
// A request not answered yet (the value of kNoAnswerYet).
constexpr HRESULT kNoAnswerYet = makeHresult(0x8000000Au);

// The three pointers refer into argv and are not owned. `affine` tells which of `transform` and
// `rect` the draw reads.
struct Arguments {
    const char* source = nullptr;
    const char* output = nullptr;
    long width = 0;
    long height = 0;
    bool affine = false;
    float transform[6] = {1, 0, 0, 1, 0, 0};
    double rect[4] = {0, 0, 0, 0};
    bool streamed = false;
    const char* cache = nullptr;
    // Reaches only the streamed loader; the resident build passes the default quality for both of
    // its quality arguments.
    long topQuality = 100;
    long defaultQuality = -1;
    long timeoutMs = 20000;
};

// Answers 2, which keeps a bad command line apart from the 1 that finish() gives for a failed
// render.
int usage(const char* message)
{
    std::fprintf(stderr, "vmprobe tile-render: %s\n%s", message, kUsage);
    return 2;
}

// 0 when parsed, else the exit code of a usage error.
int parseArguments(int argc, char** argv, Arguments& a)
{
    // argv[0] is not an argument of the command, so three entries are the least that hold both
    // names.
    if (argc < 3)
        return usage("SOURCE and OUT.png are needed");
    a.source = argv[1];
    a.output = argv[2];
    bool sized = false, placed = false;
    for (int i = 3; i < argc; ++i) {
        const char* option = argv[i];
        // The number of values is part of each test, so a known option cut short falls through to
        // "unknown option": with `--size 640` at the end, i is 3, argc is 5 and 3 + 2 < 5 fails.
        if (std::strcmp(option, "--size") == 0 && i + 2 < argc) {
            if (!parseLongArgument(argv[i + 1], 1, kMaxSide, &a.width) ||
                !parseLongArgument(argv[i + 2], 1, kMaxSide, &a.height))
                return usage("W and H are 1 to 16384");
            sized = true;
            i += 2;
        } else if (std::strcmp(option, "--transform") == 0 && i + 6 < argc) {
            for (int k = 0; k < 6; ++k) {
                double value = 0;
                if (!parseDoubleArgument(argv[i + 1 + k], &value))
                    return usage("the transform takes six finite numbers");
                a.transform[k] = static_cast<float>(value);
            }
            a.affine = true;
            placed = true;
            i += 6;
        } else if (std::strcmp(option, "--rect") == 0 && i + 4 < argc) {
            for (int k = 0; k < 4; ++k)
                if (!parseDoubleArgument(argv[i + 1 + k], &a.rect[k]))
                    return usage("the rectangle takes four finite numbers");
            // Both placements may be given; the later one wins because each sets `affine` its own
            // way.
            a.affine = false;
            placed = true;
            i += 4;
        } else if (std::strcmp(option, "--streamed") == 0) {
            a.streamed = true;
        } else if (std::strcmp(option, "--cache") == 0 && i + 1 < argc) {
            a.cache = argv[++i];
        } else if (std::strcmp(option, "--quality") == 0 && i + 2 < argc) {
            if (!parseLongArgument(argv[i + 1], -1000, 1000, &a.topQuality) ||
                !parseLongArgument(argv[i + 2], -1000, 1000, &a.defaultQuality))
                return usage("qualities are decimal integers");
            i += 2;
        } else if (std::strcmp(option, "--timeout-ms") == 0 && i + 1 < argc) {
            // With 0 the deadline has passed at its first check, so only an answer that came
            // during the request itself is still accepted.
            if (!parseLongArgument(argv[++i], 0, 3600000, &a.timeoutMs))
                return usage("T is 0 to 3600000 milliseconds");
        } else {
            return usage("unknown option");
        }
    }
    if (!sized || !placed)
        return usage("--size and one of --transform or --rect are needed");
    // Refuses either one without the other, so renderStreamed can use the cache folder without
    // testing it for null.
    if (a.streamed != (a.cache != nullptr))
        return usage("--streamed and --cache go together");
    return 0;
}

// The item is the image's level-0 rectangle: world units for the
// transform, screen pixels for the rectangle.
struct Canvas {
    explicit Canvas(const Arguments& a) : size{std::int32_t(a.width), std::int32_t(a.height)} {}
    vm::BufferSize size;
    std::vector<std::uint32_t> pixels;
    // Also tells renderStreamed whether `pixels` was ever filled; it is empty until the first
    // draw.
    int draws = 0;
};

// Prints its line even when the draw fails. The caller reads the renderer's missing count
// afterwards to decide whether to draw again.
HRESULT drawOnce(const Arguments& a, Canvas& canvas, vm::TiledImageRenderer& renderer, vm::ITiledImage* image)
{
    // Refills the whole buffer, so nothing of an earlier, coarser draw shows through.
    canvas.pixels.assign(std::size_t(canvas.size.width) * std::size_t(canvas.size.height), kClearColour);
    std::uint32_t width = 0, height = 0;
    HRESULT hr = image->getSize(&width, &height);
    if (SUCCEEDED(hr)) {
        // The transform maps the image's full box, 0, 0 to width, height, onto the canvas: 0.5 0 0
        // 0.5 10 20 puts a 1000 by 500 image at 10, 20 with size 500 by 250. The rectangle gives
        // the place directly and needs no image size.
        if (a.affine)
            hr = vm::drawTiledImageAffine(renderer, canvas.size, a.transform, image, nullptr, 0.0, 0.0, double(width),
                                          double(height), 0, canvas.pixels.data());
        else
            hr = vm::drawTiledImageAxisAligned(renderer, canvas.size, image, nullptr, a.rect[0], a.rect[1], a.rect[2],
                                               a.rect[3], 0, canvas.pixels.data());
    }
    const vm::TileRange& range = renderer.range;
    std::printf("draw %d level %d range %d %d %d %d sharp %u missing %u result 0x%08X\n", ++canvas.draws,
                renderer.currentLevel, range.c0, range.r0, range.c1, range.r1, renderer.counters.sharp,
                renderer.counters.missing, static_cast<unsigned>(hr));
    return hr;
}

// The canvas must have been drawn at least once, since the encoder is told width times height
// pixels whatever the buffer holds.
HRESULT writePng(const char* name, const Canvas& canvas)
{
    const std::size_t count = canvas.pixels.size();
    // Blue, green, red per pixel: what the PNG encoder writes as RGB.
    std::vector<std::uint8_t> bgr(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = canvas.pixels[i];
        // Lowest byte first and the alpha dropped: 0xFF204060 becomes 60 40 20 in hex. Rows are
        // packed without padding, hence the stride of w * 3 below.
        bgr[3 * i + 0] = std::uint8_t(p);
        bgr[3 * i + 1] = std::uint8_t(p >> 8);
        bgr[3 * i + 2] = std::uint8_t(p >> 16);
    }
    const std::uint32_t w = std::uint32_t(canvas.size.width), h = std::uint32_t(canvas.size.height);
    return writeFileSafely(name, [&](IStream* stream) {
        vm::ImagingHelper helper;
        return helper.writeBitmapToStream(stream, GUID_ContainerFormatPng, GUID_WICPixelFormat24bppBGR, w, h, w * 3,
                                          bgr.data());
    });
}

// The two last lines and the exit code.
int finish(const vm::LoaderStatistics& statistics, HRESULT hr)
{
    // The resident path has no loader and passes empty statistics, so the output keeps the same
    // two closing lines.
    std::printf("loader built %u tiles %u failed %u\n", statistics.built, statistics.tiles, statistics.failed);
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return FAILED(hr) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Resident: the whole pyramid built in memory.

class ResidentService final : public vm::ComObject<ResidentService, vm::ITileImageService> {
public:
    // Holds no images, so every lookup clears the out pointer and reports the tile as not in a
    // file.
    HRESULT getLoadedImage(const char16_t*, std::uint32_t, vm::ILoaderImage** out) override
    {
        *out = nullptr;
        return vm::kTileNotInFile;
    }
    HRESULT addImageEntry(const char16_t*, std::uint32_t, vm::ITiledImage*) override { return S_OK; }
    // The largest 64-bit value, which no image size can exceed.
    std::uint64_t getBudgetFifth() override { return ~std::uint64_t(0); }
};

// Stands still, so that no slow machine sends the build to a file.
class StillClock final : public vm::TileBuildClock {
public:
    // Every difference between two readings is 0, whatever time really passes; the rate below
    // stays nonzero so it can be divided by.
    std::uint64_t ticks() override { return 0; }
    std::uint64_t ticksPerSecond() override { return 1000; }
};

int renderResident(const Arguments& a)
{
    const std::u16string source = widePath(a.source);
    vm::Holder<ResidentService> service;
    HRESULT hr = vm::createObject<ResidentService, ResidentService>(service.put());
    vm::Holder<vm::ITiledImage> image;
    if (SUCCEEDED(hr))
        hr = vm::createTiledImage(image.put(), vm::kTileKindColour);
    StillClock clock;
    if (SUCCEEDED(hr))
        hr = vm::buildTilePyramid(image.get(), vm::kTileKindColour, source.c_str(), service.get(), nullptr,
                                  int(a.defaultQuality), int(a.defaultQuality), nullptr, &clock);
    // Without a pyramid there is nothing to draw, so no PNG is written.
    if (FAILED(hr))
        return finish({}, hr);
    vm::TiledImageRenderer renderer;
    vm::initTileRenderer(renderer);
    Canvas canvas(a);
    hr = drawOnce(a, canvas, renderer, image.get());
    vm::releaseTileCacheMembers(renderer);
    const HRESULT written = writePng(a.output, canvas);
    // The PNG is written even after a failed draw, but the draw's failure is the one reported.
    return finish({}, FAILED(hr) ? hr : written);
}

// ---------------------------------------------------------------------------
// Streamed: the loader builds the tile file once and delivers its tiles.

// The main queue, which wakes the probe whenever the loader posts to it.
// The event outlives the queue, which the loader holds until it goes.
struct MainQueue {
    // The inner executor comes first because the signalling queue wraps it and takes the address
    // of `posted`.
    HRESULT init()
    {
        VM_RETURN_IF_FAILED(vm::createTaskExecutor(inner.put()));
        return vm::createSignallingQueue(inner.get(), &posted, queue.put());
    }
    // Waits up to `milliseconds` for a post, then runs what is queued.
    void pump(std::uint32_t milliseconds)
    {
        // The wait may also end by timeout with nothing queued, so callers test their own
        // condition again after each pump.
        posted.wait(milliseconds);
        inner->RunPending();
    }

    // Members are destroyed in reverse order, so this one must stay declared above `queue`.
    vm::Event posted{false};
    vm::Holder<vm::ITaskExecutor> inner;
    vm::Holder<vm::ITaskExecutor> queue;
};

// Receives the whole map of the source.
class MapRequester final : public vm::ComObject<MapRequester, vm::IImageRequester> {
public:
    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(vm::ILoaderImage* image, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t) override
    {
        map.retain(image);
        // A null image counts as a failure, so requestMap returns before it queries an empty map.
        result = image != nullptr ? S_OK : E_POINTER;
        return S_OK;
    }
    HRESULT onImageFailed(std::uint32_t, HRESULT failure, std::int32_t, std::int32_t, std::int32_t) override
    {
        // Forces a failure code even if a success code is passed in; otherwise requestMap would go
        // on without a map.
        result = FAILED(failure) ? failure : E_FAIL;
        return S_OK;
    }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }

    vm::Holder<vm::ILoaderImage> map;
    // The starting value is itself a failure code, so waiting must compare with kNoAnswerYet and
    // not test FAILED.
    HRESULT result = kNoAnswerYet; // until an answer arrives
};

// Notes that the view would repaint.
class RedrawFlag final : public vm::ComObject<RedrawFlag, vm::ITileRendererHost> {
public:
    // Only records the wish. The drawing happens later in drawUntilSharp, so several requests
    // within one pump cost a single draw.
    void redraw(std::uint32_t, std::uint32_t) override { wanted = true; }
    bool wanted = false;
};

// Uses the steady clock, which changes to the system time don't move. The stages share one
// instance: if 3000 of 20000 ms go before drawing starts, 17000 remain for it.
class Deadline {
public:
    explicit Deadline(long milliseconds)
        : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds))
    {
    }
    // Milliseconds left, 0 once passed.
    std::uint32_t remaining() const
    {
        // The cast cuts fractions off, so less than one millisecond left already counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ -
                                                                                std::chrono::steady_clock::now());
        return left.count() > 0 ? std::uint32_t(left.count()) : 0;
    }

private:
    std::chrono::steady_clock::time_point end_;
};

// Draws at every redraw the renderer's host asks for until nothing visible
// is missing or the time is up.
HRESULT drawUntilSharp(const Arguments& a, Canvas& canvas, MainQueue& queue, vm::IViewImageLoader* loader,
                       vm::ITiledImage* image, const Deadline& deadline)
{
    vm::Holder<RedrawFlag> host;
    VM_RETURN_IF_FAILED((vm::createObject<RedrawFlag, RedrawFlag>(host.put())));
    vm::TiledImageRenderer renderer;
    vm::initTileRenderer(renderer);
    HRESULT hr = vm::attachTileRenderer(renderer, loader, host.get());
    if (SUCCEEDED(hr))
        hr = drawOnce(a, canvas, renderer, image);
    // The missing count changes only with a draw, so a pump that brings no redraw request just
    // waits again for the time left.
    while (SUCCEEDED(hr) && renderer.counters.missing > 0) {
        const std::uint32_t left = deadline.remaining();
        if (left == 0) {
            // The canvas keeps the last draw, which renderStreamed still saves.
            hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
            break;
        }
        queue.pump(left);
        if (host->wanted) {
            // Cleared before drawing, so that a redraw asked for during the draw is not lost.
            host->wanted = false;
            hr = drawOnce(a, canvas, renderer, image);
        }
    }
    // Reached after failure and timeout as well, while the loader and image are still alive.
    vm::releaseTileCacheMembers(renderer);
    return hr;
}

// Asks the loader for the source's map and pumps the queue until the requester has an answer. An
// answer given during the request itself skips the loop.
HRESULT requestMap(const std::u16string& source, MainQueue& queue, vm::IViewImageLoader* loader,
                   const Deadline& deadline, vm::Holder<vm::ITiledImage>& image)
{
    vm::Holder<MapRequester> requester;
    VM_RETURN_IF_FAILED((vm::createObject<MapRequester, MapRequester>(requester.put())));
    VM_RETURN_IF_FAILED(loader->requestImage(source.c_str(), vm::kImageKindDeepZoomColour, requester.get(), 0));
    while (requester->result == kNoAnswerYet) {
        const std::uint32_t left = deadline.remaining();
        if (left == 0)
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        queue.pump(left);
    }
    VM_RETURN_IF_FAILED(requester->result);
    return requester->map.queryTo(image);
}

int renderStreamed(const Arguments& a)
{
    // Started before the cache and loader are created, so their setup counts against the time too.
    const Deadline deadline(a.timeoutMs);
    const std::u16string source = widePath(a.source);
    const std::u16string folder = widePath(a.cache);
    vm::Holder<vm::IFileDiskCache> cache;
    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, folder.c_str(), cache.put());
    if (FAILED(hr))
        return finish({}, hr);
    MainQueue queue;
    hr = queue.init();
    vm::Holder<vm::IViewImageLoader> loader;
    if (SUCCEEDED(hr)) {
        // The setup takes raw pointers; the cache and queue are declared before the loader and so
        // outlive it.
        vm::ViewImageLoaderSetup setup;
        setup.diskCache = cache.get();
        setup.mainQueue = queue.queue.get();
        setup.topLevelQuality = std::int32_t(a.topQuality);
        setup.defaultQuality = std::int32_t(a.defaultQuality);
        hr = vm::createViewImageLoader(setup, loader.put());
    }
    Canvas canvas(a);
    vm::Holder<vm::ITiledImage> image;
    if (SUCCEEDED(hr))
        hr = requestMap(source, queue, loader.get(), deadline, image);
    if (SUCCEEDED(hr))
        hr = drawUntilSharp(a, canvas, queue, loader.get(), image.get(), deadline);
    vm::LoaderStatistics statistics;
    if (loader) {
        // Read before the shutdown, while the loader is still running.
        vm::getLoaderStatistics(loader.get(), &statistics);
        loader->shutdownLoader();
        // Runs what is still queued after the shutdown, before the image and loader are let go. A
        // loader exists only if queue.init() succeeded, so `inner` is set here.
        queue.inner->RunPending();
    }
    image.reset();
    loader.reset();
    // Closed last, once the probe has dropped the image and the loader that was given this cache.
    cache->close();
    // A timeout after the first draw still leaves a picture to compare; with no draw the buffer is
    // empty and no file is written.
    if (canvas.draws > 0) {
        const HRESULT written = writePng(a.output, canvas);
        if (SUCCEEDED(hr))
            hr = written;
    }
    return finish(statistics, hr);
}

} // namespace

int runTileRender(int argc, char** argv)
{
    Arguments arguments;
    if (const int bad = parseArguments(argc, argv, arguments))
        return bad;
    return arguments.streamed ? renderStreamed(arguments) : renderResident(arguments);
}

} // namespace vmprobe
