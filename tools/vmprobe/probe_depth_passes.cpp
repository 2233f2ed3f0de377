// `vmprobe depth-passes SCENE --points POINTS [--quality Q] --cache DIR
// --view NAME (--pass merge|filter [--corrupt F --seed S] [--plant OTHER] |
// --masks) --out DIR`: the neighbour passes or the image masks of one view,
// run on what `vmprobe depth-maps` stored for the same scene, points and
// quality.
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/depthmaps/depth_map_pipeline.h"
#include "applications/mvs/depthmaps/image_masks.h"
#include "applications/mvs/depthmaps/neighbour_depth_passes.h"
#include "applications/mvs/depthmaps/neighbourhood_cache.h"
#include "platform/cuda/cuda_runtime.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

const char kUsage[] =
    "usage: vmprobe depth-passes SCENE --points POINTS [--quality Q] --cache DIR --view NAME\n"
    "                            (--pass merge|filter [--corrupt F --seed S] [--plant OTHER] | --masks)\n"
    "                            --out DIR\n";

// Comes to 2147483648, one more than a signed 32-bit int can hold, hence the unsigned 64-bit
// shift.
constexpr std::uint64_t kDeviceBytes = 2ull << 30;

// The pointers refer straight into argv and own nothing. Once parseOptions has answered true,
// exactly one of `pass` and `masks` is set; a `corrupt` of 0.0 and a null `plant` both mean that
// the stored map is left as it is.
struct Options {
    DepthMapRunInputs run;
    const char* view = nullptr;
    const char* pass = nullptr;
    bool masks = false;
    double corrupt = 0.0;
    std::uint64_t seed = 1;
    const char* plant = nullptr;
    const char* out = nullptr;
};

// Takes the whole text as a number in [0, 1], both ends included. On false `*out` keeps its
// earlier value.
bool parseFraction(const char* text, double* out)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // `end == text` catches text with no number at all and `*end` catches a tail, as in "0.5x".
    // The isfinite test is what stops NaN, which would pass both range comparisons.
    if (end == text || *end != '\0' || !std::isfinite(v) || v < 0.0 || v > 1.0)
        return false;
    *out = v;
    return true;
}

// Expects argv[0] to be the scene; the options after it may come in any order, and a repeated one
// overwrites the earlier value. `run.pairs` is never set here, so it stays null.
bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 1)
        return false;
    o.run.command = "depth-passes";
    o.run.scene = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // An option that needs a value matches only if another argument follows; as the last
        // argument it falls through to the final else and is refused.
        const bool more = i + 1 < argc;
        if (std::strcmp(a, "--points") == 0 && more) {
            o.run.points = argv[++i];
        } else if (std::strcmp(a, "--quality") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 4, &o.run.quality) || o.run.quality < 1)
                return false;
        } else if (std::strcmp(a, "--cache") == 0 && more) {
            o.run.cache = argv[++i];
        } else if (std::strcmp(a, "--view") == 0 && more) {
            o.view = argv[++i];
        } else if (std::strcmp(a, "--pass") == 0 && more) {
            o.pass = argv[++i];
            if (std::strcmp(o.pass, "merge") != 0 && std::strcmp(o.pass, "filter") != 0)
                return false;
        } else if (std::strcmp(a, "--masks") == 0) {
            o.masks = true;
        } else if (std::strcmp(a, "--corrupt") == 0 && more) {
            if (!parseFraction(argv[++i], &o.corrupt))
                return false;
        } else if (std::strcmp(a, "--seed") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 0xFFFFFFFFu, &o.seed))
                return false;
        } else if (std::strcmp(a, "--plant") == 0 && more) {
            o.plant = argv[++i];
        } else if (std::strcmp(a, "--out") == 0 && more) {
            o.out = argv[++i];
        } else {
            return false;
        }
    }
    // Refuses both wrong cases at once: --masks with --pass compares true with true, and neither
    // of them compares false with false.
    if (o.masks == (o.pass != nullptr))
        return false;
    if (o.masks && (o.corrupt > 0.0 || o.plant))
        return false;
    return o.run.points && o.run.cache && o.view && o.out;
}

// Position of the first exact match, or -1. Callers test for a negative value before they cast the
// position to the unsigned view index.
int indexOf(const std::vector<std::string>& names, const char* name)
{
    const auto it = std::find(names.begin(), names.end(), std::string(name));
    return it == names.end() ? -1 : int(it - names.begin());
}

// Prints the code on stdout and answers the exit status 1; the status 2 is kept for bad usage and
// unknown view names.
int fail(HRESULT hr)
{
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    return 1;
}

// The stored grid of a view with all its samples in memory.
HRESULT readWholeGrid(vm::IDepthResultStoreView* store, std::uint32_t view, vm::Holder<vm::IRasterGrid>& grid,
                      std::uint32_t* width, std::uint32_t* height, vm::RasterSample** samples)
{
    // The tiles are loaded before the samples are asked for. `*samples` points at the grid's own
    // cells, which corruptStoredMap edits in place, so the caller must keep `grid` alive as long
    // as it uses them.
    HRESULT hr = store->getResult(view, grid.put());
    if (SUCCEEDED(hr))
        hr = grid->loadAllTiles();
    if (SUCCEEDED(hr))
        hr = grid->getSamples(width, height, samples);
    return hr;
}

// Multiplies round(F x valid) of the view's valid depths, chosen at random,
// by factors from [1.15, 1.6), and stores the map again.
HRESULT corruptStoredMap(vm::IDepthResultStoreView* store, std::uint32_t view, double fraction, std::uint64_t seed)
{
    vm::Holder<vm::IRasterGrid> grid;
    std::uint32_t w = 0, h = 0;
    vm::RasterSample* cells = nullptr;
    VM_RETURN_IF_FAILED(readWholeGrid(store, view, grid, &w, &h, &cells));
    // Indexes of the cells with a depth above zero; cells with zero, negative or NaN depth are
    // never touched.
    std::vector<std::size_t> valid;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        if (cells[i].depth > 0.0f)
            valid.push_back(i);
    // One generator drives both the shuffle and the factors, so the same seed, fraction and map
    // give the same damage again with the same standard library.
    std::mt19937_64 random(seed);
    std::shuffle(valid.begin(), valid.end(), random);
    // Halves round away from zero: a fraction of 0.25 of 10 valid cells is 2.5 and damages 3. A
    // small fraction of few cells can round to 0, and the map is then stored unchanged.
    const auto count = static_cast<std::size_t>(std::llround(fraction * double(valid.size())));
    // Float rounding can make the distribution return its upper bound, so each factor is capped at
    // the largest float below 1.6f to keep the range half open.
    std::uniform_real_distribution<float> factor(1.15f, 1.6f);
    for (std::size_t k = 0; k < count && k < valid.size(); ++k)
        cells[valid[k]].depth *= std::min(factor(random), std::nextafter(1.6f, 0.0f));
    return store->saveResult(view, grid.get());
}

// Stores OTHER's result under the view's entry.
HRESULT plantStoredMap(vm::IDepthResultStoreView* store, std::uint32_t view, std::uint32_t other)
{
    // The other view's map is read completely before anything is saved, so a failed read leaves
    // the view's own entry as it was.
    vm::Holder<vm::IRasterGrid> grid;
    std::uint32_t w = 0, h = 0;
    vm::RasterSample* cells = nullptr;
    VM_RETURN_IF_FAILED(readWholeGrid(store, other, grid, &w, &h, &cells));
    return store->saveResult(view, grid.get());
}

// Writes one float per cell in cell order and counts the depths above zero in `*valid`. The count
// is complete before the write starts.
HRESULT writeDepths(const std::string& path, const vm::RasterSample* cells, std::size_t count, std::uint64_t* valid)
{
    std::vector<float> depth(count);
    *valid = 0;
    for (std::size_t k = 0; k < count; ++k) {
        depth[k] = cells[k].depth;
        *valid += depth[k] > 0.0f;
    }
    return writeProbeFloats(path, depth.data(), depth.size());
}

HRESULT writeSampleDepths(const std::string& path, const vm::CountedBuffer<vm::DepthSample>& samples)
{
    std::vector<float> depth(samples.size());
    for (std::size_t k = 0; k < depth.size(); ++k)
        depth[k] = samples[k].depth;
    return writeProbeFloats(path, depth.data(), depth.size());
}

// Edits the stored map if asked, dumps it as NAME.before, runs the pass over the view's
// neighbourhood and writes the new map as NAME.depth. The order matters: the dump and the pass
// must both see the edited map. The result is the exit status, which is 0 also when the pass
// succeeds without giving a map.
int runPass(const Options& o, DepthMapRun& run, std::uint32_t view)
{
    vm::IDepthResultStoreView* store = run.store.get();
    vm::IDepthMapWorkList* workList = run.workList.get();
    HRESULT hr = S_OK;
    // Corruption comes before planting. With both options and a different OTHER, the planted map
    // therefore replaces the corrupted one; if OTHER is the view itself, its corrupted map is
    // stored once more.
    if (o.corrupt > 0.0 && FAILED(hr = corruptStoredMap(store, view, o.corrupt, o.seed)))
        return fail(hr);
    if (o.plant) {
        const int other = indexOf(run.names, o.plant);
        if (other < 0) {
            std::fprintf(stderr, "vmprobe depth-passes: no view '%s'\n", o.plant);
            return 2;
        }
        if (FAILED(hr = plantStoredMap(store, view, std::uint32_t(other))))
            return fail(hr);
    }
    // The view's map as the pass reads it (after any corruption).
    vm::Holder<vm::IDepthResultSource> storeSource;
    hr = store->QueryInterface(iidOf<vm::IDepthResultSource>(), reinterpret_cast<void**>(storeSource.put()));
    vm::CountedBuffer<vm::DepthSample> before;
    if (SUCCEEDED(hr))
        hr = vm::readStoredDepthSamples(workList, view, storeSource.get(), &before);
    const std::string base = std::string(o.out) + "/" + run.names[view];
    if (SUCCEEDED(hr))
        hr = writeSampleDepths(base + ".before", before);
    if (FAILED(hr))
        return fail(hr);

    const std::uint32_t count = workList->getItemCount();
    vm::Holder<vm::IStoredResultCache> cache;
    // Created only after the store has been edited. It is sized by the whole work list, not by the
    // one view, because neighbours are looked up in it by their work-list index.
    hr = vm::createStoredResultCache(cache.put(), count, store, workList, run.key.get(), nullptr);
    vm::Holder<vm::IStoredResultPipeline> pipeline;
    if (SUCCEEDED(hr))
        hr = vm::createStoredResultPipeline(pipeline.put(), &view, 1, cache.get());
    // The pipeline was given a single view, so `chosen` is not read afterwards; the call is made
    // to move the pipeline on to that view before its neighbourhood is used.
    std::uint32_t chosen = view;
    if (SUCCEEDED(hr))
        hr = pipeline->nextView(&chosen);
    const std::uint32_t* list = nullptr;
    std::uint32_t listCount = 0;
    if (SUCCEEDED(hr))
        hr = cache->getNeighbourhood(view, &list, &listCount);
    if (FAILED(hr))
        return fail(hr);
    // The neighbourhood less its last entry, the view itself.
    std::vector<std::uint32_t> neighbours(list, list + (listCount ? listCount - 1 : 0));
    // Neighbour maps the pass can use: stored, of their item's window size.
    std::uint32_t used = 0;
    // This count goes only into the printed line. The pass below receives the full neighbour list,
    // including those that are not counted here.
    for (const std::uint32_t n : neighbours) {
        vm::Holder<vm::IRasterGrid> grid;
        const vm::WorkItem* item = workList->getItem(n);
        // A neighbour without a readable map is skipped and does not fail the run. The grid is
        // tested as well as the code, since a call can succeed and still leave it null.
        if (item && SUCCEEDED(pipeline->getEntryData(n, grid.put())) && grid &&
            std::int64_t(grid->getWidth()) == item->camera.windowWidth &&
            std::int64_t(grid->getHeight()) == item->camera.windowHeight)
            ++used;
    }
    vm::Holder<vm::IRasterGrid> result;
    vm::Holder<vm::IPointGrid> blocks;
    // parseOptions lets only two names through, so whatever is not "merge" is "filter".
    const bool merge = std::strcmp(o.pass, "merge") == 0;
    // Both passes share one signature, so the choice is made on the function and the arguments are
    // written once. The view is released before `hr` is tested, so that a failed pass gives it
    // back too.
    hr = (merge ? vm::runDepthMapMergePass : vm::runDepthMapFilterPass)(
        workList, 0, view, neighbours.data(), std::uint32_t(neighbours.size()), pipeline.get(), nullptr,
        result.put(), blocks.put());
    (void)pipeline->releaseView(view);
    if (FAILED(hr))
        return fail(hr);
    // Success without a grid means the pass produced no map: NAME.before exists by then, but no
    // NAME.depth is written.
    if (!result) {
        std::printf("pass none\n");
        return 0;
    }
    std::uint32_t w = 0, h = 0;
    vm::RasterSample* cells = nullptr;
    std::uint64_t valid = 0;
    hr = result->getSamples(&w, &h, &cells);
    if (SUCCEEDED(hr))
        hr = writeDepths(base + ".depth", cells, std::size_t(w) * h, &valid);
    if (FAILED(hr))
        return fail(hr);
    std::printf("pass neighbours %u valid %" PRIu64 "\n", used, valid);
    return 0;
}

// Reads the view's stored samples, lets computeImageMasks work on them in place with the scene's
// images, and writes three code bytes per sample to NAME.masks. The stored result itself is not
// saved again.
int runMasks(const Options& o, DepthMapRun& run, std::uint32_t view)
{
    vm::IDepthMapWorkList* workList = run.workList.get();
    vm::Holder<vm::IDepthResultSource> storeSource;
    HRESULT hr =
        run.store->QueryInterface(iidOf<vm::IDepthResultSource>(), reinterpret_cast<void**>(storeSource.put()));
    vm::CountedBuffer<vm::DepthSample> samples;
    if (SUCCEEDED(hr))
        hr = vm::readStoredDepthSamples(workList, view, storeSource.get(), &samples);
    const std::string base = std::string(o.out) + "/" + run.names[view];
    // Written before computeImageMasks gets the samples, so the file holds the depths as they were
    // stored.
    if (SUCCEEDED(hr))
        hr = writeSampleDepths(base + ".before", samples);
    vm::Holder<vm::IImageNeighbourhoodCache> cache;
    if (SUCCEEDED(hr))
        hr = vm::createImageCache(cache.put(), workList->getItemCount(), run.images.get(), workList);
    vm::Holder<vm::IDepthMapPipeline> pipeline;
    if (SUCCEEDED(hr))
        hr = vm::createImagePipeline(pipeline.put(), &view, 1, cache.get());
    std::uint32_t chosen = view;
    if (SUCCEEDED(hr))
        hr = pipeline->nextView(&chosen);
    // The view is released only if nextView succeeded, and then whether or not the masks could be
    // computed.
    if (SUCCEEDED(hr)) {
        hr = vm::computeImageMasks(workList, 0, 0, view, pipeline.get(), nullptr, samples.data());
        (void)pipeline->releaseView(view);
    }
    if (FAILED(hr))
        return fail(hr);
    // The codes are interleaved, not kept in separate planes: sample 2 takes bytes 6, 7 and 8, as
    // cost, texture and support.
    std::vector<std::uint8_t> bytes(samples.size() * 3);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        bytes[3 * k] = samples[k].costCode;
        bytes[3 * k + 1] = samples[k].textureCode;
        bytes[3 * k + 2] = samples[k].supportCode;
    }
    const std::string path = base + ".masks";
    hr = writeFileSafely(path.c_str(), [&](IStream* out) {
        // The stream takes a 32-bit byte count, so a larger buffer is refused before the cast
        // could cut it short. At three bytes each, the limit is 1431655765 samples.
        if (bytes.size() > 0xFFFFFFFFu)
            return E_INVALIDARG;
        std::uint32_t written = 0;
        const HRESULT w = out->Write(bytes.data(), std::uint32_t(bytes.size()), &written);
        // A write that succeeds but takes fewer bytes than given counts as a failure, so a short
        // file is not reported as done.
        return FAILED(w) ? w : (written == bytes.size() ? S_OK : E_FAIL);
    });
    if (FAILED(hr)) {
        reportFailure("writing", path.c_str(), hr);
        return 1;
    }
    std::printf("masks %zu\n", samples.size());
    return 0;
}

} // namespace

// argv[0] is the command's own name and is skipped. The inputs are read first because the view
// name can only be resolved against `run.names`; the store and work list follow, and then the
// device, since both modes need all of these. Answers 0 on success, 1 on a failure and 2 on bad
// usage or an unknown view.
int runDepthPasses(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc - 1, argv + 1, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    DepthMapRun run;
    if (!readDepthMapInputs(o.run, run))
        return 1;
    const int view = indexOf(run.names, o.view);
    if (view < 0) {
        std::fprintf(stderr, "vmprobe depth-passes: no view '%s'\n", o.view);
        return 2;
    }
    HRESULT hr = openDepthMapStore(o.run, run);
    if (SUCCEEDED(hr))
        hr = makeDepthMapWorkList(run);
    if (FAILED(hr))
        return fail(hr);
    // The table must hold its one device before device 0 is selected from it; both modes then run
    // on that device 0.
    vm::cuda::setDeviceTable({vm::cuda::DeviceDescription{"CPU", 7, 5, kDeviceBytes}});
    if (FAILED(hr = run.workList->selectDeviceForTextures(0)))
        return fail(hr);
    return o.masks ? runMasks(o, run, std::uint32_t(view)) : runPass(o, run, std::uint32_t(view));
}

} // namespace vmprobe
