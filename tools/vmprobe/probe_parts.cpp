// `vmprobe region RESULTS --out DIR [--max-points P]` and `vmprobe part-list
// REGION STORE --script FILE`: the region partition over stored depth
// results, and the part list's seam protocol driven by a script, so that
// both can be compared with an independent model.
//
// `region` builds the depth-sample object over RESULTS (NAME.tbth and
// NAME.tbdm, in name order), partitions the region with the part point limit
// P and writes DIR/region.ovsl and DIR/samples.tbds; then prepares every
// node into a part sample store over a disk cache in DIR/cache, writes
// DIR/store.slsd and copies the cell grids to DIR/parts/I.tbcs and the image
// entries to DIR/images/KEY.bin.
//
// `part-points DIR RESULTS --part I --out FILE` reads what `region` wrote
// to DIR (with the views of RESULTS under the depth-sample object), takes
// part I from a part list over them, makes its boxes as the part geometry
// does, lays the base lattice and assembles the part's point set with its
// chunk samples over the working box, and writes every sample record.
//
// `part-list` reads the two blocks over an empty disk cache, takes no
// cameras, and runs every part's calls on a thread of its own; after each
// command it waits until every part thread is idle or parked on the waiting
// list.
#include "applications/core/math/round_down_scope.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/fusion/cell_grid_build.h"
#include "applications/mvs/partition/mesh_part_list.h"
#include "applications/mvs/partition/part_boundary_block.h"
#include "applications/mvs/partition/part_sample_store.h"
#include "applications/mvs/partition/region_partition.h"
#include "applications/mvs/partition/region_structure.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/mvs/samples/depth_result.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/samples/resident_image_table.h"
#include "applications/mvs/tetra/block_tetrahedra.h"
#include "applications/mvs/tetra/part_geometry_context.h"
#include "applications/mvs/tetra/part_point_sources.h"
#include "applications/mvs/tetra/point_set_assembly.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_part_store.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// ---------------------------------------------------------------------------
// region

struct Views {
    // held keeps the references and raw lists the same views in the same order for calls that take
    // a plain pointer array. raw is valid only as long as held is.
    std::vector<Holder<vm::IDepthResult>> held;
    std::vector<vm::IDepthResult*> raw;
};

// Reads each .tbth file of the folder as a view and attaches the .tbdm file of the same stem when
// there is one. A folder with no such files gives true and no views. After a failure the views
// read so far stay in the argument, and the callers give up.
bool readViews(const char* folder, Views& views)
{
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".tbth")
            names.push_back(entry.path().stem().string());
    if (error) {
        std::fprintf(stderr, "vmprobe region: cannot list '%s'\n", folder);
        return false;
    }
    // Directory order is unspecified, and a view's place in this list is its position in the array
    // given to the depth-sample object. Sorting gives `region` and a later `part-points` over the
    // same folder the same positions.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string base = (std::filesystem::path(folder) / name).string();
        const std::string grid = base + ".tbth", map = base + ".tbdm";
        Holder<IStream> stream;
        if (!openForReading(grid.c_str(), stream))
            return false;
        Holder<vm::IDepthResult> view;
        HRESULT hr = vm::readDepthResult(view.put(), stream.get());
        // The depth map is optional: a view without one is kept with no sample grid. Failures of
        // reading the view, reading the map and attaching it all end in the one report below.
        if (SUCCEEDED(hr) && std::filesystem::exists(map, error)) {
            Holder<IStream> mapStream;
            if (!openForReading(map.c_str(), mapStream))
                return false;
            Holder<vm::IRasterGrid> samples;
            hr = vm::readRasterGrid(samples.put(), mapStream.get());
            if (SUCCEEDED(hr))
                hr = view->setSampleGrid(samples.get());
        }
        if (FAILED(hr)) {
            reportFailure("reading", name.c_str(), hr);
            return false;
        }
        // The plain pointer is taken first, because the move on the next line empties view.
        views.raw.push_back(view.get());
        views.held.push_back(std::move(view));
    }
    return true;
}

// Hands out a view's depth map by its data key.
class ViewLoader final : public vm::ComObject<ViewLoader, vm::IResidentImageLoader> {
public:
    // A borrowed pointer: it must be set before the first load and the object must outlive the
    // loads.
    vm::IDepthSampleSource* object = nullptr;
    // Goes from the key to the view's data object and from there to its sample grid, whose
    // reference passes to the caller. *out is cleared up front, so it is null on each failure
    // after the pointer check.
    HRESULT load(std::uint32_t key, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<vm::IDepthResult> result;
        VM_RETURN_IF_FAILED(object->getDataObject(key, result.put()));
        Holder<vm::IRasterGrid> grid;
        VM_RETURN_IF_FAILED(result->getSampleGrid(grid.put()));
        *out = grid.detach();
        return S_OK;
    }
};

// Returns the exit status 1, so that a caller can report and leave in one statement.
int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe: %s failed: 0x%08" PRIX32 "\n", what, static_cast<std::uint32_t>(hr));
    return 1;
}

// `region` writes its cache entries under this key and `part-points`, a separate run, looks them
// up under a new instance. The three answers therefore have to be constants; changing one would
// cut existing output folders off from their entries.
struct StoreKey final : vm::ComObject<StoreKey, vm::IDiskCacheKey> {
    std::uint32_t GetKeyHash() override { return 0x70A48u; }
    std::uint32_t GetKind() override { return 0; }
    std::uint32_t GetIndex() override { return 0; }
};

// Copies a cache entry to a file.
HRESULT exportEntry(vm::IFileDiskCache* cache, IUnknown* key, std::uint32_t code, std::uint32_t index,
                    const std::string& path)
{
    Holder<IStream> entry;
    VM_RETURN_IF_FAILED(cache->openEntryStream(code, key, index, entry.put()));
    return writeFileSafely(path.c_str(), [&](IStream* out) -> HRESULT {
        std::uint8_t piece[65536];
        // Copies in pieces of 64 KiB until a read gives no bytes, so the length need not be known
        // beforehand. A write that takes fewer bytes than it was given counts as a failure, since
        // the rest of the piece would be lost.
        for (;;) {
            std::uint32_t got = 0;
            VM_RETURN_IF_FAILED(entry->Read(piece, sizeof piece, &got));
            if (got == 0)
                return S_OK;
            std::uint32_t written = 0;
            VM_RETURN_IF_FAILED(out->Write(piece, got, &written));
            if (written != got)
                return E_FAIL;
        }
    });
}

} // namespace

// Every node prepared into the store: picked (most loaded images first),
// built and queued, on two threads.
HRESULT prepareRegionNodes(vm::IRegionStructure* regions, vm::IPartSampleStore* store, vm::IResidentImageTable* table,
                           vm::IDepthSampleSource* object, const vm::MvsGeometryParams& params)
{
    // The nodes nobody has taken yet. Both threads pick from it and erase from it, so it is
    // touched only under lock once they run.
    std::vector<std::uint32_t> remaining(regions->partCount());
    for (std::uint32_t i = 0; i < remaining.size(); ++i)
        remaining[i] = i;
    std::mutex lock;
    // The failure to answer, and also the stop signal: each worker looks at it before taking
    // another node.
    std::atomic<HRESULT> first{S_OK};
    auto worker = [&] {
        for (;;) {
            std::uint32_t index = 0;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (remaining.empty() || FAILED(first.load()))
                    return;
                // The answer is a position in remaining, not a node index: with {0, 2, 5} left,
                // position 1 means node 2 and leaves {0, 5}. Picking and erasing share one lock,
                // or both threads could take the same node.
                std::uint32_t position = 0;
                HRESULT hr = regions->pickNextNode(remaining.data(), std::uint32_t(remaining.size()), table, &position);
                if (FAILED(hr)) {
                    first.store(hr);
                    return;
                }
                index = remaining[position];
                remaining.erase(remaining.begin() + position);
            }
            // The grid is built outside the lock; this is the work the two threads are there to
            // share.
            vm::CellGridNode node{};
            Holder<vm::ICellGrid> grid;
            HRESULT hr = regions->getNode(index, &node);
            if (SUCCEEDED(hr))
                hr = vm::createCellGrid(grid.put(), node, params, object, table, nullptr);
            if (SUCCEEDED(hr))
                hr = store->queueCellGridWrite(index, grid.get());
            if (FAILED(hr)) {
                // The exchange succeeds only while first is still S_OK, so a failure recorded
                // earlier by the other thread is not replaced.
                HRESULT expected = S_OK;
                first.compare_exchange_strong(expected, hr);
                return;
            }
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    // Called even after a failed preparation, once both threads have ended and nothing more can be
    // queued. A failure from the workers takes precedence over the result of finishing.
    const HRESULT finished = store->finishCellGridWrites();
    return FAILED(first.load()) ? first.load() : finished;
}

int runRegion(int argc, char** argv)
{
    const char* results = nullptr;
    const char* out = nullptr;
    unsigned long long limit = 5000000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--max-points" && i + 1 < argc)
            limit = std::strtoull(argv[++i], nullptr, 10);
        else if (!results && a.rfind("--", 0) != 0)
            results = argv[i];
        else {
            std::fputs("usage: vmprobe region RESULTS --out DIR [--max-points P]\n", stderr);
            return 2;
        }
    }
    // The limit becomes a 32-bit vertex count below, hence the upper bound. strtoull gives 0 for
    // text that is not a number, so the test for 0 refuses that as well.
    if (!results || !out || limit == 0 || limit > 0xFFFFFFFFull) {
        std::fputs("usage: vmprobe region RESULTS --out DIR [--max-points P]\n", stderr);
        return 2;
    }
    // Declared before the object that is built from its plain pointers, so that it is destroyed
    // after it.
    Views views;
    if (!readViews(results, views))
        return 1;
    Holder<vm::IDepthSampleSource> object;
    HRESULT hr = vm::buildDepthSampleObject(object.put(), views.raw.data(), std::uint32_t(views.raw.size()), nullptr,
                                            nullptr);
    if (FAILED(hr))
        return fail("building the depth samples", hr);
    // The loader borrows the object, which was declared earlier and so outlives this holder. Its
    // pointer is set before the partition below receives the loader.
    Holder<ViewLoader> loader(new ViewLoader);
    loader->object = object.get();
    vm::MvsParameters parameters = vm::defaultMvsParameters();
    parameters.geometry.maxVertexCount = std::uint32_t(limit);
    Holder<vm::IRegionStructure> regions;
    hr = vm::createRegionStructure(regions.put(), nullptr, parameters.geometry, object.get(), loader.get(), nullptr);
    if (FAILED(hr))
        return fail("the region partition", hr);
    std::error_code error;
    std::filesystem::create_directories(out, error);
    const std::string region = (std::filesystem::path(out) / "region.ovsl").string();
    const std::string samples = (std::filesystem::path(out) / "samples.tbds").string();
    // These two files, the store index and the cache folder are what `part-points` opens again
    // later.
    hr = writeFileSafely(region.c_str(), [&](IStream* s) { return regions->writeRegionStructure(s); });
    if (SUCCEEDED(hr))
        hr = writeFileSafely(samples.c_str(), [&](IStream* s) { return object->writeDepthSamples(s); });
    if (FAILED(hr))
        return fail("writing", hr);
    // The store: every node's cell grid, per-image blocks and the index.
    const std::filesystem::path dir(out);
    std::filesystem::create_directories(dir / "cache", error);
    std::filesystem::create_directories(dir / "parts", error);
    std::filesystem::create_directories(dir / "images", error);
    Holder<vm::IFileDiskCache> cache;
    hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath((dir / "cache").string() + "/").c_str(), cache.put());
    if (FAILED(hr))
        return fail("creating the disk cache", hr);
    // The exports below must use this same key, because the store files its entries under it.
    Holder<vm::IDiskCacheKey> key(new StoreKey);
    Holder<vm::IPartSampleStore> store;
    hr = vm::createPartSampleStore(store.put(), cache.get(), key.get(), regions.get());
    Holder<vm::IResidentImageTable> table;
    if (SUCCEEDED(hr))
        hr = vm::createResidentImageTable(table.put(), 16, loader.get());
    // Returns only after the queued writes are finished, so the index written next and the entries
    // exported after it find the cell grids in the cache.
    if (SUCCEEDED(hr))
        hr = prepareRegionNodes(regions.get(), store.get(), table.get(), object.get(), parameters.geometry);
    if (FAILED(hr))
        return fail("preparing the parts", hr);
    const std::string index = (dir / "store.slsd").string();
    hr = writeFileSafely(index.c_str(), [&](IStream* s) { return store->writePartSampleStore(s); });
    // The loop condition tests hr, so the first failed export ends this loop, skips the image
    // exports and is reported once below.
    for (std::uint32_t i = 0; i < regions->partCount() && SUCCEEDED(hr); ++i)
        hr = exportEntry(cache.get(), key.get(), vm::kPartCellGridEntryCode, i,
                         (dir / "parts" / (std::to_string(i) + ".tbcs")).string());
    // Image entries are looked up by the keys the store lists, not by counting from 0, and each
    // file is named after its key in decimal.
    vm::CountedBuffer<std::uint32_t> keys;
    if (SUCCEEDED(hr))
        hr = store->imageKeys(keys);
    for (std::uint64_t k = 0; k < keys.size() && SUCCEEDED(hr); ++k)
        hr = exportEntry(cache.get(), key.get(), vm::kImageBlocksCode, keys[k],
                         (dir / "images" / (std::to_string(keys[k]) + ".bin")).string());
    if (FAILED(hr))
        return fail("writing the store", hr);

    const vm::RegionSplit* splits = nullptr;
    std::uint32_t splitCount = 0;
    std::int32_t root = 0;
    (void)regions->getTree(&splits, &splitCount, &root);
    std::printf("parts %u splits %u\n", regions->partCount(), splitCount);
    // Prints the partition's estimate beside the number of points the store really holds, so the
    // two can be compared part by part.
    for (std::uint32_t i = 0; i < regions->partCount(); ++i) {
        vm::RegionPart part{};
        (void)regions->getPart(i, &part);
        std::printf("part %u estimate %u points %u cameras %u blocks %u\n", i, part.estimatedPoints,
                    store->getStoredPointCount(i), part.cameraCount, part.blockCount);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// part-list

namespace {

// The cache of `part-list` starts empty in each run, so this key only has to stay the same within
// one run.
struct FixedKey final : vm::ComObject<FixedKey, vm::IDiskCacheKey> {
    std::uint32_t GetKeyHash() override { return 0x70A47u; }
    std::uint32_t GetKind() override { return 0; }
    std::uint32_t GetIndex() override { return 0; }
};

// A progress sink whose one working part is the cancel switch. The main thread sets the switch
// while a part's thread may be asking for it from inside a wait, so it is atomic. The other calls
// do nothing and succeed, except that a child sink is refused with a null pointer.
class SwitchSink final : public vm::ComObject<SwitchSink, vm::IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled.load(); }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, vm::TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }
    std::atomic<bool> cancelled{false};
};

// One part and the thread that makes its calls, one job at a time.
struct PartThread {
    Holder<vm::IMeshPart> part;
    std::uint32_t cell = 0;
    Holder<SwitchSink> sink{new SwitchSink};
    // Guards job and stop, the two things the thread sleeps on. The results below are not covered
    // by it; busy orders access to them.
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    bool stop = false;
    // Set by post and cleared by the thread after its job has returned. Once it reads false, what
    // the job wrote to the result fields is complete and the main thread may read it.
    std::atomic<bool> busy{false};
    std::thread thread;
    // What the last wait gave.
    HRESULT waitResult = S_OK;
    std::vector<std::uint32_t> listed;
    bool hasList = false;

    void start()
    {
        thread = std::thread([this] {
            for (;;) {
                std::function<void()> next;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    // Testing the condition under the mutex also covers a post or finish that came
                    // before the thread went to sleep; a bare notification would be missed then.
                    changed.wait(lock, [this] { return stop || job; });
                    // Tests job rather than stop, so a job that is pending when finish is called
                    // still runs before the thread leaves.
                    if (!job)
                        return;
                    // A moved-from std::function has an unspecified state. Without the explicit
                    // reset the next wait could take it for a new job.
                    next = std::move(job);
                    job = nullptr;
                }
                // Runs without the mutex. A job can stay parked for a long time, and finish needs
                // the mutex meanwhile to set stop.
                next();
                busy.store(false);
            }
        });
    }
    // Gives the thread its next job. There is a single slot, so the thread should be idle: a job
    // not yet taken would be replaced.
    void post(std::function<void()> work)
    {
        // Has to come before the job is visible. Set afterwards, it could overwrite the false of a
        // job that had already ended, and settle would then wait for an idle thread without end.
        busy.store(true);
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = std::move(work);
        }
        changed.notify_one();
    }
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_one();
        // A PartThread that was never started has nothing to join, and joining it would throw.
        if (thread.joinable())
            thread.join();
    }
};

// Puts a space before each number, so {3, 7} gives " 3 7" and an empty list gives an empty string.
// The callers append it directly to a word.
std::string joined(const std::vector<std::uint32_t>& v)
{
    std::string s;
    for (std::uint32_t x : v)
        s += " " + std::to_string(x);
    return s;
}

// Runs the script's commands from the main thread, while each part's blocking calls happen on that
// part's own thread. parts is keyed by part index and changed only by the main thread. A command
// posts a job, lets things settle and then prints, so the output does not depend on how the
// threads were scheduled.
class PartListRun {
public:
    Holder<vm::IMeshPartList> list;
    Holder<vm::IPartSampleStore> store;
    std::map<std::uint32_t, std::unique_ptr<PartThread>> parts;

    ~PartListRun()
    {
        // Parked waits cannot end without the others' releases: cancel them.
        for (auto& [cell, p] : parts)
            p->sink->cancelled.store(true);
        for (auto& [cell, p] : parts)
            p->finish();
    }

    bool parked(PartThread& p) { return list->isWaiting(p.cell); }

    // Until every part thread is idle or parked.
    void settle()
    {
        for (;;) {
            bool quiet = true;
            // busy alone is not enough to wait for: a thread inside waitForOverlappingParts stays
            // busy as long as it is parked, and only a later command may let it go.
            for (auto& [cell, p] : parts)
                if (p->busy.load() && !parked(*p))
                    quiet = false;
            if (quiet)
                return;
            std::this_thread::yield();
        }
    }

    // Taken before a release, this is the set printWoken compares with afterwards. Being ordered,
    // it makes the woken parts print in ascending index, whichever thread finished first.
    std::set<std::uint32_t> parkedCells()
    {
        std::set<std::uint32_t> s;
        for (auto& [cell, p] : parts)
            if (p->busy.load() && parked(*p))
                s.insert(cell);
        return s;
    }

    // Needs a settled state: of the parts parked before, one that is no longer busy has come back
    // from its wait, and one still busy is parked still.
    void printWoken(const std::set<std::uint32_t>& before)
    {
        std::vector<std::uint32_t> woken;
        for (std::uint32_t cell : before)
            if (!parts[cell]->busy.load())
                woken.push_back(cell);
        // Completes the line the command began. If releasing 2 lets 0 and 5 go, it reads "release
        // 2 woke 0 5", followed by one list line for each of them.
        std::printf("%s\n", joined(woken).c_str());
        for (std::uint32_t cell : woken) {
            PartThread& p = *parts[cell];
            if (FAILED(p.waitResult))
                std::printf("list %u failed 0x%08" PRIX32 "\n", cell, static_cast<std::uint32_t>(p.waitResult));
            else
                std::printf("list %u%s\n", cell, joined(p.listed).c_str());
        }
    }

    // Uses find because operator[] would insert an empty entry for an unknown index, which the
    // loops over parts would then dereference.
    PartThread* find(std::uint32_t cell)
    {
        auto it = parts.find(cell);
        return it == parts.end() ? nullptr : it->second.get();
    }

    // Runs one script line and returns 0 or the exit status that ends the script. For next, value
    // is passed to nextPart; for the other verbs it is a part index. A wait or read that fails in
    // the list or store is printed as a result and the script goes on, so that scripts can
    // exercise failures.
    int command(const std::string& verb, unsigned long long value)
    {
        if (verb == "next") {
            Holder<vm::IMeshPart> part;
            // Capped rather than cut to 32 bits: 4294967296 would otherwise turn into 0.
            const HRESULT hr = list->nextPart(std::uint32_t(std::min(value, 0xFFFFFFFFull)), part.put());
            // E_FAIL is taken as the list having no part to give now, which is an ordinary answer
            // in a script. Other failures end the run.
            if (hr == E_FAIL) {
                std::printf("next none\n");
                return 0;
            }
            if (FAILED(hr))
                return fail("next", hr);
            auto p = std::make_unique<PartThread>();
            // The index is read while part still holds the object; the move on the next line
            // empties it.
            p->cell = part->index();
            p->part = std::move(part);
            p->start();
            std::printf("next %u\n", p->cell);
            parts[p->cell] = std::move(p);
            return 0;
        }
        PartThread* p = find(std::uint32_t(value));
        // The lookup above used the value cut to 32 bits, so 4294967298 would have found part 2.
        // The range test refuses it.
        if (!p || value > 0xFFFFFFFFull) {
            std::fprintf(stderr, "vmprobe part-list: no part %llu\n", value);
            return 1;
        }
        const std::uint32_t cell = p->cell;
        if (verb == "wait") {
            // The results go to fields of p and not to locals, because a parked job goes on after
            // this command has returned. A later release or cancel then prints them.
            p->post([this, p] {
                Holder<vm::IPartIndexList> l;
                p->waitResult = list->waitForOverlappingParts(p->part->node(), p->sink.get(), l.put());
                p->listed.clear();
                // A wait can succeed without handing out a list; listed is then empty, and the
                // part prints as having no overlapping parts.
                p->hasList = SUCCEEDED(p->waitResult) && l;
                if (p->hasList) {
                    for (std::uint32_t i = 0; i < l->count(); ++i) {
                        std::uint32_t v = 0;
                        (void)l->item(i, &v);
                        p->listed.push_back(v);
                    }
                    // Sorted so that the printed list does not depend on the order in which the
                    // part list reports its items.
                    std::sort(p->listed.begin(), p->listed.end());
                }
            });
            settle();
            // Tested first, since a parked wait has not yet written its result and waitResult
            // would still be that of an earlier wait.
            if (parked(*p))
                std::printf("wait %u blocked\n", cell);
            else if (FAILED(p->waitResult))
                std::printf("wait %u failed 0x%08" PRIX32 "\n", cell, static_cast<std::uint32_t>(p->waitResult));
            else
                std::printf("wait %u list%s\n", cell, joined(p->listed).c_str());
            return 0;
        }
        if (verb == "release" || verb == "fail") {
            // The snapshot has to be taken before the job is posted, because the release can end
            // waits at once and those parts would be missing from it.
            const std::set<std::uint32_t> before = parkedCells();
            const bool store = verb == "release";
            HRESULT stored = S_OK;
            p->post([this, p, store, &stored] {
                // `release` stores a block with one seam record that carries the part's own index,
                // reports it as stored and only then lets the part go, so a part woken by the
                // release can read the block. `fail` goes straight to the release and stores
                // nothing.
                if (store) {
                    const vm::SeamTetrahedronRecord seam{float(p->cell), 0, 0, p->cell};
                    Holder<vm::IPartBoundaryBlock> block;
                    stored = vm::createPartBoundaryBlock(block.put(), &seam, 1, nullptr, 0);
                    if (SUCCEEDED(stored))
                        stored = this->store->storeBoundaryBlock(p->cell, block.get());
                    if (SUCCEEDED(stored))
                        p->part->boundaryBlockStored();
                }
                p->part->release();
            });
            settle();
            if (FAILED(stored))
                return fail("storing a boundary block", stored);
            std::printf("%s %u woke", verb.c_str(), cell);
            printWoken(before);
            return 0;
        }
        if (verb == "cancel") {
            // Looked up before the switch is set, because the wait may end as soon as the sink
            // reports the cancel.
            const bool wasParked = p->busy.load() && parked(*p);
            p->sink->cancelled.store(true);
            if (wasParked) {
                // settle would not do here: it counts a parked thread as quiet and could return
                // before the cancelled wait has come back.
                while (p->busy.load())
                    std::this_thread::yield();
            }
            settle();
            // A part that was not parked has no wait to cut short, and E_ABORT is printed for it.
            // The switch is not reset, so later waits of this part see it set too.
            std::printf("cancel %u 0x%08" PRIX32 "\n", cell,
                        static_cast<std::uint32_t>(wasParked ? p->waitResult : E_ABORT));
            return 0;
        }
        if (verb == "read") {
            HRESULT hr = S_OK;
            std::uint32_t n = 0;
            p->post([this, p, &hr, &n] {
                // Reads the blocks of the parts its last wait listed and stops at the first
                // failure. A failed wait leaves the list empty, so reading after it prints "ok 0".
                for (std::uint32_t other : p->listed) {
                    Holder<vm::IPartBoundaryBlock> block;
                    hr = store->readBoundaryBlock(other, block.put());
                    if (FAILED(hr))
                        return;
                    ++n;
                }
            });
            while (p->busy.load())
                std::this_thread::yield();
            if (FAILED(hr))
                std::printf("read %u 0x%08" PRIX32 "\n", cell, static_cast<std::uint32_t>(hr));
            else
                std::printf("read %u ok %u\n", cell, n);
            return 0;
        }
        std::fprintf(stderr, "vmprobe part-list: unknown command '%s'\n", verb.c_str());
        return 1;
    }
};

// Gives a file as a memory stream positioned at its start. The whole content is copied, so the
// file is not needed afterwards.
bool readBlock(const char* name, Holder<IStream>& stream)
{
    vm::GrowableArray<std::uint8_t> bytes;
    // The limit of 1 GiB also keeps the size within the 32-bit count that Write takes below.
    const HRESULT hr = readWholeFile(name, bytes, std::uint64_t(1) << 30);
    if (FAILED(hr)) {
        reportFailure("reading", name, hr);
        return false;
    }
    // An empty file skips the write and leaves an empty stream. The seek goes back to the start,
    // where the readers begin; after the write the position is at the end.
    if (FAILED(vm::createPagedMemoryStream(stream.put())) ||
        (bytes.size() && FAILED(stream->Write(bytes.data(), std::uint32_t(bytes.size()), nullptr))) ||
        FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr)))
        return false;
    return true;
}

} // namespace

int runPartList(int argc, char** argv)
{
    if (argc != 5 || std::string(argv[3]) != "--script") {
        std::fputs("usage: vmprobe part-list REGION STORE --script FILE\n", stderr);
        return 2;
    }
    Holder<IStream> regionStream, storeStream;
    if (!readBlock(argv[1], regionStream) || !readBlock(argv[2], storeStream))
        return 1;
    Holder<vm::IRegionStructure> regions;
    // There is no depth-sample object here to give a block count, so the unchecked value is
    // passed. `part-points` has one and passes its real count.
    HRESULT hr = vm::readRegionStructure(regions.put(), regionStream.get(), vm::kUncheckedBlockCount);
    if (FAILED(hr))
        return fail("reading the region structure", hr);
    // The process id keeps runs at the same time apart. Ids are reused, so a folder left by an
    // earlier process is removed before this one is made.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("vmprobe-part-list-" + std::to_string(::getpid()));
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
    // Declared outside the block that holds the cache and the part threads, so the folder is
    // removed after they are gone, on the early returns from that block as well.
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup()
        {
            std::error_code e;
            std::filesystem::remove_all(path, e);
        }
    } cleanup{folder};
    int status = 0;
    {
        Holder<vm::IFileDiskCache> cache;
        hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(folder.string() + "/").c_str(), cache.put());
        if (FAILED(hr))
            return fail("creating the disk cache", hr);
        Holder<vm::IDiskCacheKey> key(new FixedKey);
        // Declared after the cache and the key, so its destructor ends the part threads while both
        // still exist.
        PartListRun run;
        hr = vm::readPartSampleStore(run.store.put(), storeStream.get(), cache.get(), key.get(), regions.get());
        if (FAILED(hr))
            return fail("reading the part sample store", hr);
        hr = vm::createMeshPartList(run.list.put(), nullptr, run.store.get(), regions.get(), nullptr);
        if (FAILED(hr))
            return fail("creating the part list", hr);
        std::ifstream script(argv[4]);
        if (!script) {
            std::fprintf(stderr, "vmprobe part-list: cannot read '%s'\n", argv[4]);
            return 1;
        }
        std::string line;
        // Lines without a word are skipped, a verb without a number ends the script with status 1,
        // and words after the number are ignored.
        while (status == 0 && std::getline(script, line)) {
            std::istringstream words(line);
            std::string verb;
            unsigned long long value = 0;
            if (!(words >> verb))
                continue;
            if (!(words >> value)) {
                std::fprintf(stderr, "vmprobe part-list: bad line '%s'\n", line.c_str());
                status = 1;
                break;
            }
            status = run.command(verb, value);
            // Flushed after each command, so the results so far are visible even when a later
            // command does not return.
            std::fflush(stdout);
        }
        run.list = nullptr;
    }
    return status;
}

// ---------------------------------------------------------------------------
// part-points

int runPartPoints(int argc, char** argv)
{
    const char* usage = "usage: vmprobe part-points DIR RESULTS --part I --out FILE\n";
    const char* dir = nullptr;
    const char* results = nullptr;
    const char* out = nullptr;
    // Stands for a missing or malformed --part. It lies above the 32-bit range, so the one range
    // test below refuses both cases.
    unsigned long long partArg = ~0ull;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--part" && i + 1 < argc) {
            char* end = nullptr;
            const char* text = argv[++i];
            partArg = std::strtoull(text, &end, 10);
            // strtoull accepts a minus sign and wraps: "-18446744073709551615" would give 1. Text
            // with anything after the digits, such as "3x", is refused through *end.
            if (!end || end == text || *end || text[0] == '-')
                partArg = ~0ull;
        } else if (a.rfind("--", 0) == 0) {
            std::fputs(usage, stderr);
            return 2;
        } else if (!dir) {
            dir = argv[i];
        } else if (!results) {
            results = argv[i];
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (!dir || !results || !out || partArg > 0xFFFFFFFFull) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::uint32_t part = std::uint32_t(partArg);
    const std::filesystem::path folder(dir);
    Views views;
    if (!readViews(results, views))
        return 1;
    Holder<IStream> regionStream, storeStream, samplesStream;
    if (!readBlock((folder / "region.ovsl").string().c_str(), regionStream) ||
        !readBlock((folder / "store.slsd").string().c_str(), storeStream) ||
        !readBlock((folder / "samples.tbds").string().c_str(), samplesStream))
        return 1;
    Holder<vm::IDepthSampleSource> object;
    HRESULT hr = vm::loadDepthSampleObject(object.put(), views.raw.data(), std::uint32_t(views.raw.size()),
                                           samplesStream.get());
    if (FAILED(hr))
        return fail("reading the depth samples", hr);
    Holder<vm::IRegionStructure> regions;
    hr = vm::readRegionStructure(regions.put(), regionStream.get(), object->getBlockCount());
    if (FAILED(hr))
        return fail("reading the region structure", hr);
    // Checked before the list hands out anything; otherwise the loop below would take the existing
    // parts one by one and fail only at the end.
    if (part >= regions->partCount()) {
        std::fprintf(stderr, "vmprobe part-points: no part %u of %u\n", part, regions->partCount());
        return 1;
    }
    Holder<vm::IFileDiskCache> cache;
    hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath((folder / "cache").string() + "/").c_str(),
                             cache.put());
    if (FAILED(hr))
        return fail("opening the disk cache", hr);
    Holder<vm::IDiskCacheKey> key(new StoreKey);
    Holder<vm::IPartSampleStore> store;
    hr = vm::readPartSampleStore(store.put(), storeStream.get(), cache.get(), key.get(), regions.get());
    if (FAILED(hr))
        return fail("reading the part sample store", hr);
    Holder<vm::IMeshPartList> list;
    hr = vm::createMeshPartList(list.put(), nullptr, store.get(), regions.get(), object.get());
    if (FAILED(hr))
        return fail("creating the part list", hr);
    // The list hands the parts out in its own order: take them until part I
    // comes (the others stay running, as they would beside it).
    std::vector<Holder<vm::IMeshPart>> taken;
    Holder<vm::IMeshPart> mine;
    while (!mine) {
        Holder<vm::IMeshPart> next;
        hr = list->nextPart(0xFFFFFFFFu, next.put());
        if (FAILED(hr))
            return fail("taking the part", hr);
        if (next->index() == part)
            mine = std::move(next);
        else
            taken.push_back(std::move(next));
    }
    // Each box is a pair of vectors. All but W are read from the part; W is worked out from them
    // under the rounding scope below.
    vm::Vector4f global[2], R[2], partGrid[2], L[2], K[2], P[2], W[2];
    hr = mine->getGridBoxes(global, R);
    if (SUCCEEDED(hr))
        hr = mine->getPartGrid(partGrid, L);
    if (SUCCEEDED(hr))
        hr = mine->getReachBox(K);
    if (SUCCEEDED(hr))
        hr = mine->getPartBox(P);
    Holder<vm::ISampleChunk> chunk;
    if (SUCCEEDED(hr))
        hr = mine->loadSampleChunk(chunk.put());
    const vm::Vector4f* chunkPoints = nullptr;
    const float* chunkRadii = nullptr;
    std::uint64_t n = 0;
    if (SUCCEEDED(hr))
        hr = chunk->getPointsAndRadii(&chunkPoints, &chunkRadii, &n);
    if (FAILED(hr))
        return fail("reading the part", hr);
    Holder<vm::IPartPointSource> source;
    hr = vm::createPartPointSource(source.put(), regions.get(), store.get(), object.get());
    if (FAILED(hr))
        return fail("creating the point source", hr);

    // Both are declared outside the rounding scope because the samples are still read after it has
    // ended.
    vm::PartGeometryContext context;
    vm::BlockGrid grid;
    {
        // Covers the working box and the three assembly steps. It ends with the block, so the
        // output below is written and formatted outside it.
        vm::RoundDownScope roundDown;
        // Comes first because context.work and the chunk step both take W.
        vm::partWorkingBox(global[0], global[1], partGrid[1], P, K, W);
        context.source = source.get();
        context.partIndex = part;
        context.globalGrid = {global[0], global[1]};
        context.region = {R[0], R[1]};
        context.partGrid = {partGrid[0], partGrid[1]};
        context.sampleBounds = {L[0], L[1]};
        context.reach = {K[0], K[1]};
        context.partBox = {P[0], P[1]};
        context.work = {W[0], W[1]};
        vm::SampleRecord* added = nullptr;
        vm::SampleRecord* chunkList = nullptr;
        vm::Vector4f qMin{}, qMax{};
        hr = context.pointHash.init(n / 4);
        if (SUCCEEDED(hr))
            hr = vm::prepareBlockThreadStates(grid, nullptr);
        // The lattice is laid before the other two steps work on the same context. The file below
        // is written by sample index, so the order of these steps matters to whoever compares the
        // records.
        if (SUCCEEDED(hr))
            hr = vm::layBaseLattice(grid, global[0], global[1], K[0], K[1], R[0], R[1], context.samples);
        if (SUCCEEDED(hr))
            hr = vm::assemblePartPoints(context, &added);
        if (SUCCEEDED(hr))
            hr = vm::addChunkSamples(context, W[0], W[1], part, n, chunkPoints, chunkRadii, &chunkList, &qMin, &qMax);
    }
    if (FAILED(hr))
        return fail("assembling the points", hr);

    vm::GrowableArray<std::uint8_t> bytes;
    // Writes the samples in index order with no header or count: four floats, two 32-bit codes and
    // the radius, 16 + 8 + 4 = 28 bytes each. The fields are copied into locals first, so the file
    // does not depend on the layout of SampleRecord.
    for (std::uint64_t i = 0; i < context.samples.size() && SUCCEEDED(hr); ++i) {
        const vm::SampleRecord& r = context.samples[i];
        const float xyzw[4] = {r.x, r.y, r.z, r.w};
        const std::uint32_t codes[2] = {r.code, r.level};
        const float radius = context.samples.radius(i);
        hr = appendRaw(bytes, xyzw);
        if (SUCCEEDED(hr))
            hr = appendRaw(bytes, codes);
        if (SUCCEEDED(hr))
            hr = appendRaw(bytes, radius);
    }
    if (SUCCEEDED(hr))
        hr = writeRawFile(out, bytes.data(), bytes.size());
    if (FAILED(hr)) {
        reportFailure("writing", out, hr);
        return 1;
    }
    // Nine significant digits are enough to get the same float back from the text. Each box prints
    // its first vector and then its second.
    std::printf("boxes W %.9g %.9g %.9g %.9g %.9g %.9g K %.9g %.9g %.9g %.9g %.9g %.9g\n", W[0].x, W[0].y, W[0].z,
                W[1].x, W[1].y, W[1].z, K[0].x, K[0].y, K[0].z, K[1].x, K[1].y, K[1].z);
    return 0;
}

} // namespace vmprobe
