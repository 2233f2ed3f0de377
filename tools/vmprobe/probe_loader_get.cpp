// `vmprobe loader-get`: one image, thumbnail or tile asked of the view
// image loader over a disk cache in a folder of the caller's, with the main
// queue pumped until the answer arrives, so an outside script can check
// what the loader hands the views.
#include "applications/core/base/object_model.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/ui/loader/signalling_queue.h"
#include "applications/ui/loader/view_image_loader.h"
#include "platform/threading.h"
#include "tools/vmprobe/probe_arguments.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vmprobe {

namespace {

// Asks a view image loader for one picture and prints one line on the outcome. runLoaderGet parses
// the arguments, builds a disk cache, a task executor, a queue around it and the loader, then
// hands the loader a ProbeRequester. pumpUntilAnswered runs the executor on the calling thread
// until that requester holds an answer or the deadline passes, and report turns what it holds into
// output. The exit code is 0 for an image, 1 for a failure or timeout and 2 for bad arguments.
const char* const kUsage = "usage: vmprobe loader-get NAME KIND [LEVEL X Y] --cache DIR [--raw OUT] [--timeout-ms T]\n";

// HRESULT_FROM_WIN32(ERROR_TIMEOUT): no answer within the time limit.
constexpr HRESULT kProbeTimeout = makeHresult(0x800705B4u);

// Keeps the one answer; runs on the probe's own thread (the main queue's).
class ProbeRequester final : public vm::ComObject<ProbeRequester, vm::IImageRequester> {
public:
    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(vm::ILoaderImage* image, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t) override
    {
        answered = true;
        // Success without an image is stored as E_FAIL, which makes report() return before it
        // touches the image.
        result = image ? S_OK : E_FAIL;
        // Held past this callback, because report() reads size and pixels only after the pump has
        // returned.
        this->image.retain(image);
        return S_OK;
    }
    HRESULT onImageFailed(std::uint32_t, HRESULT failure, std::int32_t, std::int32_t, std::int32_t) override
    {
        answered = true;
        result = failure;
        return S_OK;
    }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }

    bool answered = false;
    HRESULT result = E_FAIL;
    vm::Holder<vm::ILoaderImage> image;
};

// Prints to stdout, where the success line goes too, so a script reads one stream for both
// outcomes. E_FAIL comes out as "failed 0x80004005".
int failed(HRESULT hr)
{
    std::printf("failed 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

int usage(const char* message)
{
    std::fprintf(stderr, "vmprobe loader-get: %s\n%s", message, kUsage);
    return 2;
}

struct LoaderGetArguments {
    const char* name = nullptr;
    long kind = 0;
    // Meaningful only when tile is set. X and Y may be given as -1 too, so the flag and not the
    // value tells a tile request from an image request.
    long level = -1, x = -1, y = -1;
    bool tile = false;
    const char* cache = nullptr;
    const char* raw = nullptr;
    long timeoutMs = 20000;
};

// 0 when the arguments are whole, else the exit code of usage.
int parseArguments(int argc, char** argv, LoaderGetArguments* a)
{
    // argv[0] is skipped, so NAME and KIND make argc at least 3.
    if (argc < 3)
        return usage("NAME and KIND are needed");
    a->name = argv[1];
    if (!parseLongArgument(argv[2], 0, 0xFFFF, &a->kind))
        return usage("KIND is 0 to 65535");
    int i = 3;
    // A word here without a leading dash starts the tile form, and all three numbers must then
    // follow. In `loader-get a 2 3 0 1 --cache d` they are argv[3] to argv[5], and the options
    // start at index 6.
    if (i < argc && argv[i][0] != '-') {
        // The length test comes first, so the two later words are read only when they exist.
        if (i + 2 >= argc || !parseLongArgument(argv[i], -1, 32767, &a->level) ||
            !parseLongArgument(argv[i + 1], -1, 0x7FFFFFFF, &a->x) ||
            !parseLongArgument(argv[i + 2], -1, 0x7FFFFFFF, &a->y))
            return usage("LEVEL X Y are three integers");
        a->tile = true;
        i += 3;
    }
    for (; i < argc; ++i) {
        // An option that is the last word has no value, fails the i + 1 test and ends as an
        // unknown option. When an option is repeated, the last value wins.
        if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc)
            a->cache = argv[++i];
        else if (std::strcmp(argv[i], "--raw") == 0 && i + 1 < argc)
            a->raw = argv[++i];
        else if (std::strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc) {
            // The limit of one hour keeps the remaining milliseconds within the 32 bits that
            // wait() is given.
            if (!parseLongArgument(argv[++i], 0, 3600000, &a->timeoutMs))
                return usage("T is 0 to 3600000 milliseconds");
        } else
            return usage("unknown option");
    }
    if (!a->cache)
        return usage("--cache DIR is needed");
    return 0;
}

// Runs the main queue until the answer is in or the time is up.
void pumpUntilAnswered(vm::ITaskExecutor* executor, vm::Event& posted, const ProbeRequester& requester, long timeoutMs)
{
    // A steady clock, so setting the system time cannot stretch or cut the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tasks run before the clock is looked at, so an answer already queued is taken even with
        // a timeout of 0.
        executor->RunPending();
        if (requester.answered)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The cast drops fractions: 0.4 ms left would give a wait of 0 and a spinning loop. Adding
        // 1 makes the wait reach past the deadline.
        posted.wait(static_cast<std::uint32_t>(left + 1));
    }
}

int report(const LoaderGetArguments& a, const ProbeRequester& requester)
{
    // Tested before result, whose initial E_FAIL would otherwise be printed for a timeout.
    if (!requester.answered)
        return failed(kProbeTimeout);
    if (FAILED(requester.result))
        return failed(requester.result);
    std::uint32_t width = 0, height = 0;
    HRESULT hr = requester.image->getSize(&width, &height);
    if (FAILED(hr))
        return failed(hr);
    if (a.raw) {
        std::uint32_t* pixels = nullptr;
        hr = requester.image->getPixels(&pixels);
        // Four bytes a pixel, widened to 64 bits before multiplying: 40000 x 30000 x 4 is
        // 4,800,000,000, more than 32 bits hold.
        if (SUCCEEDED(hr))
            hr = writeRawFile(a.raw, pixels, std::uint64_t(width) * height * 4);
        if (FAILED(hr))
            return failed(hr);
    }
    // Printed last, so with --raw this line also means that the file was written.
    std::printf("loaded %u %u kind %ld\n", width, height, a.kind);
    return 0;
}

} // namespace

int runLoaderGet(int argc, char** argv)
{
    LoaderGetArguments a;
    if (const int bad = parseArguments(argc, argv, &a))
        return bad;
    vm::Holder<vm::IFileDiskCache> cache;
    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(a.cache).c_str(), cache.put());
    if (FAILED(hr))
        return failed(hr);
    // Declared before the queue that is handed its address. Locals are destroyed in reverse order,
    // so the event outlasts the queue's holder.
    vm::Event posted(false);
    vm::Holder<vm::ITaskExecutor> executor, queue;
    hr = vm::createTaskExecutor(executor.put());
    if (SUCCEEDED(hr))
        hr = vm::createSignallingQueue(executor.get(), &posted, queue.put());
    vm::ViewImageLoaderSetup setup;
    setup.diskCache = cache.get();
    setup.mainQueue = queue.get();
    vm::Holder<vm::IViewImageLoader> loader;
    if (SUCCEEDED(hr))
        hr = vm::createViewImageLoader(setup, loader.put());
    ProbeRequester* requesterObject = nullptr;
    if (SUCCEEDED(hr))
        hr = vm::createObject<ProbeRequester, ProbeRequester>(&requesterObject);
    // Failures since the cache was opened meet here, because it has to be closed before the early
    // return.
    if (FAILED(hr)) {
        cache->close();
        return failed(hr);
    }
    vm::Holder<ProbeRequester> requester = vm::Holder<ProbeRequester>::adopt(requesterObject);
    const std::u16string name = widePath(a.name);
    const auto kind = static_cast<std::uint32_t>(a.kind);
    hr = a.tile ? loader->requestTile(name.c_str(), kind, std::int32_t(a.level), std::int32_t(a.x), std::int32_t(a.y),
                                      requester.get(), 1)
                : loader->requestImage(name.c_str(), kind, requester.get(), 1);
    // A request refused outright is not waited for, else the probe could sit through the whole
    // timeout.
    if (SUCCEEDED(hr))
        pumpUntilAnswered(executor.get(), posted, *requester.get(), a.timeoutMs);
    const int code = FAILED(hr) ? failed(hr) : report(a, *requester.get());
    loader->shutdownLoader();
    loader.reset();
    // Tasks still pending after the loader's release run now, while the cache is still open.
    executor->RunPending();
    cache->close();
    return code;
}

} // namespace vmprobe
