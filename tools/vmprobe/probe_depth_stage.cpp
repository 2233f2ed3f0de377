// `vmprobe depth-stage --images DIR [--cameras DIR] --points FILE
// [--views NAME,...] [--quality Q] [--devices N] --cache DIR --out DIR`: the
// depth-map stage from photographs, cameras and tie points alone. The plan
// is the tiled work list; the stage runs over the items of the views asked
// for, then the neighbour passes the settings switch on (merge, then
// filter), and each view is composed from its items' final maps.
#include "applications/mvs/depthmaps/depth_map_pipeline.h"
#include "applications/mvs/depthmaps/neighbour_depth_passes.h"
#include "applications/mvs/depthmaps/neighbourhood_cache.h"
#include "applications/mvs/depthmaps/work_list_builders.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "platform/cuda/cuda_runtime.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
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

const char kUsage[] = "usage: vmprobe depth-stage --images DIR [--cameras DIR] --points FILE [--views NAME,...]\n"
                      "                           [--quality Q] [--devices N] --cache DIR --out DIR\n";

// 2 GiB, the size given to each entry of the device table set up in runDepthStage.
constexpr std::uint64_t kDeviceBytes = 2ull << 30;

struct Options {
    DepthMapRunInputs run;
    const char* views = nullptr; // null: every image
    std::uint64_t devices = 2;
    const char* out = nullptr;
};

// Sets what this command fixes for the shared run, then reads the options. --cameras, --views,
// --quality and --devices may be left out; the other four are checked at the end, once all
// arguments are read.
bool parseOptions(int argc, char** argv, Options& o)
{
    o.run.command = "depth-stage";
    o.run.quality = 1;
    o.run.jpeg = true;
    o.run.decodeOnUse = true;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        // An option that comes last without its value fails this test in its branch and falls
        // through to the refusal.
        const bool more = i + 1 < argc;
        if (std::strcmp(a, "--images") == 0 && more) {
            o.run.scene = argv[++i];
        } else if (std::strcmp(a, "--cameras") == 0 && more) {
            o.run.cameras = argv[++i];
        } else if (std::strcmp(a, "--points") == 0 && more) {
            o.run.points = argv[++i];
        } else if (std::strcmp(a, "--views") == 0 && more) {
            o.views = argv[++i];
        } else if (std::strcmp(a, "--quality") == 0 && more) {
            // Together with the limit passed in, this leaves qualities 1 to 4; zero is turned down
            // here.
            if (!parseDecimalCount(argv[++i], 4, &o.run.quality) || o.run.quality < 1)
                return false;
        } else if (std::strcmp(a, "--devices") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 16, &o.devices) || o.devices < 1)
                return false;
        } else if (std::strcmp(a, "--cache") == 0 && more) {
            o.run.cache = argv[++i];
        } else if (std::strcmp(a, "--out") == 0 && more) {
            o.out = argv[++i];
        } else {
            return false;
        }
    }
    return o.run.scene && o.run.points && o.run.cache && o.out;
}

// Prints the result code on standard output and gives the exit code for it, so callers can return
// it directly.
int fail(HRESULT hr)
{
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    return 1;
}

// The images named in LIST (comma-separated) as flags by image; false with a
// message for an unknown or empty name.
bool selectViews(const char* list, const std::vector<std::string>& names, std::vector<bool>& chosen)
{
    // Without a list every flag starts true and the work is done; with one they start false and
    // are switched on by name.
    chosen.assign(names.size(), list == nullptr);
    if (!list)
        return true;
    const std::string text(list);
    std::size_t start = 0;
    for (;;) {
        // A find without a hit gives npos, which min turns into the length of the text, so the
        // last name needs no case of its own. After a trailing comma the name is empty and is
        // looked up like any other.
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, end - start);
        const auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) {
            std::fprintf(stderr, "vmprobe depth-stage: no image '%s'\n", name.c_str());
            return false;
        }
        // Naming a view twice only sets the same flag again, so it is still composed once.
        chosen[std::size_t(it - names.begin())] = true;
        if (end == text.size())
            return true;
        start = end + 1;
    }
}

// One neighbour pass over the items with a stored map: one worker per
// device, one loader over the stored-result cache. The outcomes are stored
// only once every item has been through the pass, so that every item reads
// its neighbours' maps from before the pass.
HRESULT runPass(vm::NeighbourDepthPass pass, DepthMapRun& run, const std::vector<std::uint32_t>& items,
                std::uint64_t devices)
{
    vm::IDepthMapWorkList* workList = run.workList.get();
    // Items without a stored map are dropped here, so the pass isn't run for them; with none left
    // there is nothing to do, which counts as success.
    std::vector<std::uint32_t> stored;
    for (const std::uint32_t item : items)
        if (run.store->hasResult(item))
            stored.push_back(item);
    if (stored.empty())
        return S_OK;
    const std::uint32_t count = workList->getItemCount();
    vm::Holder<vm::IStoredResultCache> cache;
    VM_RETURN_IF_FAILED(
        vm::createStoredResultCache(cache.put(), count, run.store.get(), workList, run.key.get(), nullptr));
    vm::Holder<vm::IStoredResultPipeline> pipeline;
    VM_RETURN_IF_FAILED(
        vm::createStoredResultPipeline(pipeline.put(), stored.data(), std::uint32_t(stored.size()), cache.get()));

    // Indexed by item number and not by position in `stored`, hence the full count. Each worker
    // fills only the slots of the items handed to it. If a worker fails, the function returns
    // before anything is stored, so the maps stay as they were.
    std::vector<vm::Holder<vm::IRasterGrid>> grids(count);
    std::vector<vm::Holder<vm::IPointGrid>> blocks(count);
    VM_RETURN_IF_FAILED(runDeviceWorkers(
        devices, workList, [&] { (void)pipeline->runLoader(nullptr); }, [&] { (void)pipeline->cancel(); },
        [&](int device) -> HRESULT {
            // Each worker takes items until the pipeline has no more, so the items spread over the
            // devices by how fast each gets through them.
            for (;;) {
                std::uint32_t view = 0;
                HRESULT hr = pipeline->nextView(&view);
                if (hr == E_FAIL) // nothing left, or cancelled
                    return S_OK;
                if (FAILED(hr))
                    return hr;
                const std::uint32_t* list = nullptr;
                std::uint32_t listCount = 0;
                // A list of 5 entries passes 4 neighbours on to the pass; for an empty list the
                // count stays 0, where subtracting one would wrap round to a huge unsigned number.
                hr = cache->getNeighbourhood(view, &list, &listCount);
                // The neighbourhood less its last entry, the item itself.
                if (SUCCEEDED(hr))
                    hr = (pass == vm::NeighbourDepthPass::Merge ? vm::runDepthMapMergePass : vm::runDepthMapFilterPass)(
                        workList, device, view, list, listCount ? listCount - 1 : 0, pipeline.get(), nullptr,
                        grids[view].put(), blocks[view].put());
                (void)pipeline->releaseView(view);
                // The view has been released by now, so an item that failed is given back as well
                // before the worker stops.
                if (FAILED(hr)) {
                    std::fprintf(stderr, "vmprobe depth-stage: %s of item %u: result 0x%08" PRIX32 "\n",
                                 pass == vm::NeighbourDepthPass::Merge ? "merge" : "filter", view,
                                 static_cast<std::uint32_t>(hr));
                    return hr;
                }
            }
        }));
    // An item the pass produced nothing for keeps its map.
    for (const std::uint32_t item : stored)
        if (grids[item])
            VM_RETURN_IF_FAILED(saveDepthMapResult(run, item, grids[item].get(), blocks[item].get()));
    return S_OK;
}

// The view's depths: each item's stored map over its window (later items
// over earlier ones), 0 where none. Maps that are missing or not of their
// window's size are left out.
HRESULT composeView(DepthMapRun& run, std::uint32_t image, std::vector<float>& depth, std::uint32_t* itemCount)
{
    // The output has the size of the source image, row by row, and starts as zeros, so a pixel no
    // item covers reads as no depth.
    vm::IDepthMapWorkList* workList = run.workList.get();
    const vm::MvsCamera& camera = run.cameras->cameras[image];
    const std::uint32_t width = camera.source.width;
    const std::uint32_t height = camera.source.height;
    depth.assign(std::size_t(width) * height, 0.0f);
    // The count handed back is that of all items listed for the image, including those skipped
    // below.
    const std::uint32_t* items = nullptr;
    VM_RETURN_IF_FAILED(workList->getImageItems(image, &items, itemCount));
    for (std::uint32_t k = 0; k < *itemCount; ++k) {
        const vm::WorkItem* item = workList->getItem(items[k]);
        vm::Holder<vm::IRasterGrid> grid;
        if (!item || FAILED(run.store->getResult(items[k], grid.put())))
            continue;
        const vm::ViewWindow& w = item->camera.window;
        // Window corners are inclusive: x0 100 and x1 199 make 100 columns. The sums are done in
        // 64 bits so that extreme corners can't overflow.
        const std::int64_t ww = std::int64_t(w.x1) - w.x0 + 1;
        const std::int64_t wh = std::int64_t(w.y1) - w.y0 + 1;
        // These tests keep the copy below within bounds: the window must lie inside the image, and
        // the grid must have exactly the window's size.
        if (w.x0 < 0 || w.y0 < 0 || w.x1 >= std::int64_t(width) || w.y1 >= std::int64_t(height) ||
            std::int64_t(grid->getWidth()) != ww || std::int64_t(grid->getHeight()) != wh)
            continue;
        std::uint32_t gw = 0, gh = 0;
        vm::RasterSample* samples = nullptr;
        // The tiles are loaded before the samples are asked for; if either call fails, the item is
        // left out and the others still count.
        if (FAILED(grid->loadAllTiles()) || FAILED(grid->getSamples(&gw, &gh, &samples)))
            continue;
        // With a window at x0 100, y0 50 in an image 640 wide, sample (2, 3) lands at 53 * 640 +
        // 102 = 34022. Negative depths become 0, and such a zero also replaces a depth that an
        // earlier item put there.
        for (std::uint32_t y = 0; y < gh; ++y)
            for (std::uint32_t x = 0; x < gw; ++x)
                depth[(std::size_t(w.y0) + y) * width + std::size_t(w.x0) + x] = std::max(
                    samples[std::size_t(y) * gw + x].depth, 0.0f);
    }
    return S_OK;
}

} // namespace

// Returns 2 for a bad command line or an unknown view name, 1 for any later failure and 0 on
// success.
int runDepthStage(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc - 1, argv + 1, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    DepthMapRun run;
    if (!readDepthMapInputs(o.run, run))
        return 1;
    std::vector<bool> chosen;
    // The names are known only after the inputs are read, so the view list is checked here and not
    // while parsing.
    if (!selectViews(o.views, run.names, chosen))
        return 2;
    HRESULT hr = openDepthMapStore(o.run, run);
    if (SUCCEEDED(hr))
        hr = makeTiePointSource(run);
    if (SUCCEEDED(hr))
        hr = vm::createDepthMapWorkList(run.paramsInput, run.tiePoints.get(), run.cameras.get(), run.cache.get(),
                                        nullptr, run.workList.put());
    if (FAILED(hr))
        return fail(hr);
    // The work list spans all images, whatever --views says. Only the items of chosen views are
    // collected to be run, while the counts printed cover the whole list.
    vm::IDepthMapWorkList* workList = run.workList.get();
    const std::uint32_t itemCount = workList->getItemCount();
    std::uint64_t neighbourCount = 0;
    std::vector<std::uint32_t> items;
    for (std::uint32_t i = 0; i < itemCount; ++i) {
        std::uint32_t k = 0;
        // The neighbours of an item are counted by asking for index 0, 1, 2 and so on until none
        // comes back.
        while (workList->getNeighbourCamera(i, k))
            ++k;
        neighbourCount += k;
        const std::uint32_t image = workList->getItemImage(i);
        if (image < chosen.size() && chosen[image])
            items.push_back(i);
    }
    std::printf("worklist items %u neighbours %" PRIu64 "\n", itemCount, neighbourCount);
    // Flushed so that the line shows before the long computation, even when the output goes to a
    // pipe.
    std::fflush(stdout);

    // The table gets as many identical entries as workers will be started, and must be in place
    // before the first of them picks its device by index.
    vm::cuda::setDeviceTable(
        std::vector<vm::cuda::DeviceDescription>(o.devices, vm::cuda::DeviceDescription{"CPU", 7, 5, kDeviceBytes}));
    hr = computeDepthMapItems("depth-stage", run, items, o.devices);
    if (SUCCEEDED(hr) && run.params.filterKind0On == 1)
        hr = runPass(vm::NeighbourDepthPass::Merge, run, items, o.devices);
    // Comes after the merge, whose outcomes are stored before runPass returns, so the filter reads
    // merged maps.
    if (SUCCEEDED(hr) && run.params.filterKind1On == 1)
        hr = runPass(vm::NeighbourDepthPass::Filter, run, items, o.devices);
    if (FAILED(hr))
        return fail(hr);

    // Views are written one at a time; a failure ends the command, and the files of earlier views
    // stay.
    for (std::uint32_t image = 0; image < run.names.size(); ++image) {
        if (!chosen[image])
            continue;
        std::vector<float> depth;
        std::uint32_t count = 0;
        if (FAILED(hr = composeView(run, image, depth, &count)))
            return fail(hr);
        std::uint64_t valid = 0;
        // The comparison adds 1 for each pixel with a depth and 0 for the others.
        for (const float d : depth)
            valid += d > 0.0f;
        const std::string path = std::string(o.out) + "/" + run.names[image] + ".depth";
        if (FAILED(hr = writeProbeFloats(path, depth.data(), depth.size()))) {
            reportFailure("writing", path.c_str(), hr);
            return 1;
        }
        const vm::CameraDescription& source = run.cameras->cameras[image].source;
        std::printf("view %s %u %u items %u valid %" PRIu64 "\n", run.names[image].c_str(), source.width, source.height,
                    count, valid);
    }
    return 0;
}

} // namespace vmprobe
