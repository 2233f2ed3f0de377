/*
 * Turns a calculation's depth maps into a meshed model, one part at a time, so that memory use
 * stays within a budget. meshByParts runs the stages in order: the region structure, then the
 * per-node cell grids in the part sample store, then one pool job per mesh part, and last the part
 * tree on the reconstruction. The first two results are kept in the disk cache under the region
 * key and the grid key, and a later run reads them back instead of computing them. The thread and
 * budget helpers derive their limits from the team size and the physical memory.
 */
#include "applications/mvs/model/meshing_by_parts.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/pools/worker_pool.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/fusion/cell_grid_build.h"
#include "applications/mvs/model/part_job.h"
#include "applications/mvs/partition/mesh_part_list.h"
#include "applications/mvs/partition/region_partition.h"
#include "platform/physical_memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace vm {

namespace {

// Lets a resident image table or the region structure fetch depth maps on demand; the key of a
// load is handed to the depth-map store unchanged.
class DepthMapLoader final : public ComObject<DepthMapLoader, IResidentImageLoader> {
public:
    HRESULT init(IDepthResultStoreView* depthMaps)
    {
        if (!depthMaps)
            return E_INVALIDARG;
        depthMaps_ = Holder<IDepthResultStoreView>(depthMaps);
        return S_OK;
    }
    HRESULT load(std::uint32_t key, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<IRasterGrid> grid;
        VM_RETURN_IF_FAILED(depthMaps_->getResult(key, grid.put()));
        // A store that succeeds without giving a map counts as a failure here, so a successful
        // load always carries an object.
        if (!grid)
            return E_FAIL;
        *out = grid.detach();
        return S_OK;
    }

private:
    Holder<IDepthResultStoreView> depthMaps_;
};

// The process-wide lock under which nodes are picked.
std::mutex& nodePickLock()
{
    // One lock for the process, not one per call: two calculations running at once also take turns
    // picking nodes.
    static std::mutex lock;
    return lock;
}

// Builds the cell grid of every node and queues each for writing, then writes the store's index
// entry. The nodes are not taken in index order: each task asks the region structure which
// remaining node to do next, passing the image table that the grid builder loads from.
HRESULT prepareNodes(CalculationContext& context, IRegionStructure* regions, IDepthSampleSource* depthSamples,
                     IPartSampleStore** out)
{
    Holder<IResidentImageLoader> loader;
    VM_RETURN_IF_FAILED(createDepthMapLoader(loader.put(), context.depthMaps.get()));
    Holder<IResidentImageTable> table;
    VM_RETURN_IF_FAILED(createResidentImageTable(table.put(), kNodeImageLimit, loader.get()));
    const std::uint32_t n = regions->partCount();
    CountedBuffer<std::uint32_t> indices;
    VM_RETURN_IF_FAILED(indices.reallocate(n));
    // The first `remaining` places of this array are the nodes not yet picked; the places after
    // them are stale.
    for (std::uint32_t i = 0; i < n; ++i)
        indices.data()[i] = i;
    std::uint32_t remaining = n;
    Holder<IPartSampleStore> store;
    VM_RETURN_IF_FAILED(createPartSampleStore(store.put(), context.cache.get(), context.gridKey.get(), regions));

    const ParallelTeam team = ParallelTeam::ofThisThread();
    // Fewer threads than the team may run, since each preparation is charged for memory by the
    // vertex limit; see nodePreparationThreads.
    const int threads = static_cast<int>(
        nodePreparationThreads(team.size(), physicalMemoryBytes(), context.parameters.geometry.maxVertexCount));
    std::atomic<std::uint32_t> done{0};
    IProgressReportCallback* progress = context.progress.get();
    const MvsGeometryParams& params = context.parameters.geometry;
    // The nodes are prepared side by side, each preparation on its share;
    // the first failure skips the nodes not yet begun.
    const HRESULT prepared = parallelForOnShares(team, threads, n, [&](std::uint64_t, int) -> HRESULT {
        std::uint32_t node = 0;
        HRESULT hr = S_OK;
        {
            // The pick and the removal must be one step under the lock, or two tasks could take
            // the same node. Only this step is serial; the grid itself is built outside the lock.
            std::lock_guard<std::mutex> guard(nodePickLock());
            std::uint32_t position = 0;
            // There are n tasks and each removes at most one node, so an empty list is not
            // expected; it gives E_FAIL rather than a pick from nothing.
            hr = remaining > 0 ? regions->pickNextNode(indices.data(), remaining, table.get(), &position) : E_FAIL;
            if (SUCCEEDED(hr)) {
                node = indices.data()[position];
                // Removes the picked node by moving the last live one into its place. With nodes 0
                // 1 2 3 and position 1, the array becomes 0 3 2 3 and `remaining` 3, so the live
                // nodes are 0, 3 and 2.
                indices.data()[position] = indices.data()[remaining - 1];
                --remaining;
            }
        }
        CellGridNode record{};
        if (SUCCEEDED(hr))
            hr = regions->getNode(node, &record);
        Holder<IProgressReportCallback> child;
        // Progress is optional: when no child sink can be made, the node is prepared without one
        // instead of failing.
        if (SUCCEEDED(hr) && progress && FAILED(progress->CreateChildSink(child.put())))
            child = nullptr;
        Holder<ICellGrid> grid;
        if (SUCCEEDED(hr))
            hr = createCellGrid(grid.put(), record, params, depthSamples, table.get(), child.get());
        if (SUCCEEDED(hr))
            hr = store->queueCellGridWrite(node, grid.get());
        if (SUCCEEDED(hr)) {
            // fetch_add gives the old value, so the count includes this node and the last one to
            // finish reports n of n. Threads may report their counts out of order.
            const std::uint32_t count = done.fetch_add(1) + 1;
            hr = reportProgress(progress, count, n);
        }
        return hr;
    });
    // The queued writes end whatever the preparations gave; a failure of
    // theirs comes first.
    VM_RETURN_IF_FAILED(store->finishCellGridWrites());
    VM_RETURN_IF_FAILED(prepared);
    Holder<IStream> entry;
    // The index is created only after the grid writes and the preparations have succeeded.
    // buildPartSampleStore looks for this entry, so a failed preparation must return before it is
    // made.
    VM_RETURN_IF_FAILED(context.cache->createEntryStream(kMvsPartStoreIndexCode, context.gridKey.get(),
                                                         kMvsWholeCalculationItem, entry.put()));
    VM_RETURN_IF_FAILED(store->writePartSampleStore(entry.get()));
    *out = store.detach();
    return S_OK;
}

} // namespace

// The budget is counted in the unit of a part's estimated vertices, one for every 2000 bytes of
// memory: 16,000,000,000 bytes give 8,000,000.
std::uint64_t partPoolBudget(std::uint64_t physicalBytes) { return physicalBytes / 2000; }

// A quarter of the threads, rounded up and at least 1: 4 threads give 1, 5 give 2, 16 give 4. Zero
// or a negative count is treated as one thread.
std::uint32_t partPoolThreads(int openMpThreads)
{
    const int threads = (std::max(openMpThreads, 1) + 3) / 4;
    return static_cast<std::uint32_t>(threads);
}

std::uint32_t nodePreparationThreads(int openMpThreads, std::uint64_t physicalBytes, std::uint32_t maxVertexCount)
{
    // Below about 11.4e9 bytes of physical memory the fixed floor of 8e9 applies instead of the 70
    // % share.
    const double memory = std::max(0.7 * static_cast<double>(physicalBytes), 8000000000.0);
    const double perThread = static_cast<double>(std::max<std::uint32_t>(maxVertexCount, 1)) * 1024.0;
    const double quotient = memory / perThread;
    // The bound is tested before the cast, because converting a double that does not fit the
    // integer type is undefined. The result is at least 1, so a very large vertex limit still
    // leaves one thread.
    const std::uint32_t byMemory = quotient >= 4294967295.0
                                       ? 0xFFFFFFFFu
                                       : std::max<std::uint32_t>(1, static_cast<std::uint32_t>(quotient));
    return std::min(partPoolThreads(openMpThreads), byMemory);
}

HRESULT createDepthMapLoader(IResidentImageLoader** out, IDepthResultStoreView* depthMaps)
{
    return createObject<IResidentImageLoader, DepthMapLoader>(out, depthMaps);
}

// On success the caller owns a reference to the interface; a context without depth samples gives
// E_UNEXPECTED.
HRESULT depthSamplesOf(CalculationContext& context, IDepthSampleSource** out)
{
    if (!context.depthSamples)
        return E_UNEXPECTED;
    return context.depthSamples->QueryInterface(IDepthSampleSource::IID_, reinterpret_cast<void**>(out));
}

// Success with a null `*out` means that no region box is set. Otherwise `*out` points at the
// caller's own `region`, which must therefore outlive every use of the bounds.
HRESULT meshingBoundsOf(const CalculationContext& context, IDepthSampleSource* depthSamples, RegionInFrame* region,
                        const RegionInFrame** out)
{
    *out = nullptr;
    if (context.hasRegionBox != 1)
        return S_OK;
    ReconstructionRegionBox box;
    static_assert(sizeof box == sizeof context.regionBox);
    // The box is copied bytewise between two distinct types; the assertion above guards only their
    // size, so their field order must be kept in step as well.
    std::memcpy(&box, &context.regionBox, sizeof box);
    VM_RETURN_IF_FAILED(depthSamples->regionBoundsInFrame(&box, region));
    *out = region;
    return S_OK;
}

// Reads the region structure from the cache, or computes and stores it when the entry can't be
// opened. An entry that opens but can't be read is not recomputed: its failure is returned. A
// computed structure is handed out only once it has also been written.
HRESULT buildRegionStructure(CalculationContext& context, IRegionStructure** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IDepthSampleSource> depthSamples;
    VM_RETURN_IF_FAILED(depthSamplesOf(context, depthSamples.put()));
    Holder<IRegionStructure> regions;
    Holder<IStream> entry;
    HRESULT hr = context.cache->openEntryStream(kMvsRegionStructureCode, context.regionKey.get(),
                                                kMvsWholeCalculationItem, entry.put());
    if (SUCCEEDED(hr)) {
        // The block count of the present depth samples goes to the reader along with the stored
        // entry.
        hr = readRegionStructure(regions.put(), entry.get(), depthSamples->getBlockCount());
    } else {
        Holder<IResidentImageLoader> loader;
        hr = createDepthMapLoader(loader.put(), context.depthMaps.get());
        const Vector4f* bounds = reinterpret_cast<const Vector4f*>(context.visibilityBoundsIn);
        if (SUCCEEDED(hr))
            hr = createRegionStructure(regions.put(), bounds, context.parameters.geometry, depthSamples.get(),
                                       loader.get(), context.progress.get());
        Holder<IStream> created;
        if (SUCCEEDED(hr))
            hr = context.cache->createEntryStream(kMvsRegionStructureCode, context.regionKey.get(),
                                                  kMvsWholeCalculationItem, created.put());
        if (SUCCEEDED(hr))
            hr = regions->writeRegionStructure(created.get());
    }
    hr = withCalculationCancel(context.progress.get(), hr);
    if (SUCCEEDED(hr))
        *out = regions.detach();
    return hr;
}

// Reads the store from its cached index, or prepares all nodes again. Unlike the region structure,
// an entry that opens but fails to read also leads to a new preparation; only running out of
// memory is returned at once.
HRESULT buildPartSampleStore(CalculationContext& context, IRegionStructure* regions, IPartSampleStore** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!regions)
        return E_INVALIDARG;
    Holder<IPartSampleStore> store;
    Holder<IStream> entry;
    HRESULT hr = context.cache->openEntryStream(kMvsPartStoreIndexCode, context.gridKey.get(), kMvsWholeCalculationItem,
                                                entry.put());
    if (SUCCEEDED(hr))
        hr = readPartSampleStore(store.put(), entry.get(), context.cache.get(), context.gridKey.get(), regions);
    // Closes the reading stream before prepareNodes may create the entry of the same code and key
    // for writing.
    entry = nullptr;
    if (SUCCEEDED(hr)) {
        hr = withCalculationCancel(context.progress.get(), hr);
    } else if (hr != E_OUTOFMEMORY) {
        // Drops whatever a failed read left behind, so that the new store starts from an empty
        // holder.
        store = nullptr;
        Holder<IDepthSampleSource> depthSamples;
        hr = depthSamplesOf(context, depthSamples.put());
        if (SUCCEEDED(hr))
            hr = prepareNodes(context, regions, depthSamples.get(), store.put());
    }
    VM_RETURN_IF_FAILED(hr);
    if (!store)
        return E_FAIL;
    *out = store.detach();
    return S_OK;
}

// The jobs receive raw pointers to this function's locals and to the caller's arguments, so
// nothing here may return between the first Submit and WaitAll. Each stage is closed with its
// result before that result is checked, so a failure closes its stage too.
HRESULT meshByParts(CalculationContext& context, const RegionInFrame* meshingBounds, IReconstruction* reconstruction,
                    std::uint32_t* failedPartCount)
{
    if (!reconstruction || !failedPartCount)
        return E_INVALIDARG;
    *failedPartCount = 0;
    IProgressReportCallback* progress = context.progress.get();
    Holder<IDepthSampleSource> depthSamples;
    VM_RETURN_IF_FAILED(depthSamplesOf(context, depthSamples.put()));

    beginCalculationStage(progress, 0x2032, 0.05f);
    Holder<IRegionStructure> regions;
    HRESULT hr = withCalculationCancel(progress, buildRegionStructure(context, regions.put()));
    // The stage is closed on failure as well, hence before the early return below.
    closeCalculationStage(progress, hr);
    VM_RETURN_IF_FAILED(hr);

    beginCalculationStage(progress, 0x1030, 0.1f);
    Holder<IPartSampleStore> store;
    hr = withCalculationCancel(progress, buildPartSampleStore(context, regions.get(), store.put()));
    closeCalculationStage(progress, hr);
    VM_RETURN_IF_FAILED(hr);

    beginCalculationStage(progress, 0x2031, 0.75f);
    Holder<IMeshPartList> parts;
    hr = createMeshPartList(parts.put(), reinterpret_cast<const Vector4f*>(context.regionBoundsIn), store.get(),
                            regions.get(), depthSamples.get());
    if (SUCCEEDED(hr)) {
        const std::uint32_t n = parts->count();
        Holder<IWorkerPool> pool;
        const ParallelTeam team = ParallelTeam::ofThisThread();
        const std::uint32_t poolThreads = partPoolThreads(team.size());
        hr = createWorkerPool(pool.put(), partPoolBudget(physicalMemoryBytes()), poolThreads, progress);
        // No more jobs run at once than there are parts: fewer parts than
        // pool workers share the team among themselves.
        const ParallelTeam partTeam = team.share(
            static_cast<int>(std::max<std::uint32_t>(1, std::min(poolThreads, n))));
        std::uint32_t finished = 0;
        std::uint32_t started = 0;
        if (SUCCEEDED(hr)) {
            for (std::uint32_t i = 0; i < n && SUCCEEDED(hr); ++i) {
                const std::uint64_t budget = pool->GetAvailableBudget();
                Holder<IMeshPart> part;
                // The part list takes a 32-bit budget, so a larger one is clipped: 5,000,000,000
                // becomes 4,294,967,295, where a plain cast would wrap to 705,032,704.
                hr = parts->nextPart(static_cast<std::uint32_t>(std::min<std::uint64_t>(budget, 0xFFFFFFFFu)),
                                     part.put());
                if (FAILED(hr))
                    break;
                const std::uint64_t cost = part->estimatedVertices();
                // Holds the loop until the pool can take the part's cost; the same cost is then
                // submitted with the job. Parts are thus drawn one by one as budget comes free,
                // not all up front.
                hr = pool->WaitForBudget(cost);
                if (FAILED(hr))
                    break;
                PartJobRecord record;
                record.meshingBounds = meshingBounds;
                record.parameters = &context.parameters;
                record.part = part.get();
                record.depthSamples = depthSamples.get();
                record.modelStorage = context.modelStorage.get();
                record.regionKey = context.regionKey.get();
                record.reconstruction = reconstruction;
                // Both counters are shared by all jobs and live on this stack frame.
                record.finished = &finished;
                record.started = &started;
                record.partCount = n;
                record.cameraTable = context.cameraTable.get();
                record.colouringSettings = context.colouringSettings;
                record.settings = context.settings.get();
                record.failed = failedPartCount;
                record.team = partTeam;
                Holder<IPoolTask> job;
                hr = createPartJob(job.put(), record);
                if (SUCCEEDED(hr))
                    hr = pool->Submit(cost, job.get());
            }
            // Runs after a failed loop too, because jobs already submitted still use the counters
            // and the other pointers in their records. A failure from the loop takes precedence
            // over one from the wait.
            const HRESULT waited = pool->WaitAll();
            if (SUCCEEDED(hr))
                hr = waited;
        }
    }
    hr = withCalculationCancel(progress, hr);
    closeCalculationStage(progress, hr);
    parts = nullptr;
    if (SUCCEEDED(hr)) {
        const RegionSplit* splits = nullptr;
        std::uint32_t splitCount = 0;
        std::int32_t root = 0;
        hr = regions->getTree(&splits, &splitCount, &root);
        Holder<IModelData> data;
        if (SUCCEEDED(hr))
            hr = reconstruction->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put()));
        // The splits are passed on by a cast without conversion, so RegionSplit and PartTreeNode
        // must keep the same layout. The tree is set only when the part stage succeeded.
        if (SUCCEEDED(hr))
            hr = data->setPartTree(splitCount, reinterpret_cast<const PartTreeNode*>(splits), root);
    }
    return hr;
}

} // namespace vm
