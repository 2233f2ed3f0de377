/*
 * Cuts the selected region out of the parts in a processor and decides which vertices on its open
 * edges must stay fixed. The uncut parts around the selection are scanned first, which yields the
 * source's open-edge vertices with those on the selection's border pinned. The parts are then
 * cropped in place and scanned again with the caller's collector. Comparing the two results by
 * vertex key tells edges the cut made from edges that were open before. The first scan has to
 * finish before the extraction, which destroys the surroundings it reads.
 */
#include "applications/mesh/region/region_extract.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/pools/job_list.h"
#include "applications/mesh/groups/model_operation_steps.h"
#include "applications/mesh/groups/part_group_lists.h"
#include "applications/mesh/region/region_crop.h"
#include "applications/mesh/seams/collect_model_parts.h"
#include "applications/mesh/selection/selection_jobs.h"

#include <mutex>
#include <new>

namespace vm {

// Gives each vertex two bits: 1 when a selected triangle uses it, 2 when an unselected one does,
// so 3 means it lies on the selection's border. With triangle (0, 1, 2) selected and (1, 2, 3)
// not, the states are 1, 3, 3, 2. `row` must hold a flag for each own triangle.
void selectionVertexStates(const MeshDescription& mesh, const std::uint8_t* row, std::vector<std::uint8_t>& out)
{
    const std::uint32_t n = mesh.owned.count + mesh.shared.count;
    // The shared vertices may start after a gap, so the end of their range can exceed the vertex
    // count: 5 owned and 2 shared from 8 on need 10 entries, not 7.
    out.assign(std::max(n, mesh.shared.start + mesh.shared.count), 0);
    for (std::uint32_t t = 0; t < mesh.ownTriangles.count; ++t) {
        const std::uint8_t flag = row[t] ? 1 : 2;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = mesh.triangles[3 * t + k];
            if (v < out.size())
                out[v] |= flag;
        }
    }
}

// Must succeed once before any part is collected, and a second call is refused. The flag is set
// last, so a failed beginCollection does not count as prepared.
HRESULT SelectionEdgeCollector::prepare(std::uint32_t partCount, ITriangleSelectionParts* selection)
{
    if (!selection)
        return E_INVALIDARG;
    if (prepared_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(beginCollection(partCount));
    selection_.retain(selection);
    prepared_ = true;
    return S_OK;
}

HRESULT SelectionEdgeCollector::collectPart(std::uint32_t part, const MeshDescription& mesh, MeshAdjacency& adjacency,
                                            std::vector<std::uint32_t>& idTable)
{
    if (!selection_)
        return E_UNEXPECTED;
    // The base collector goes first because it fills `idTable`, which links this mesh's vertices
    // to the registry entries marked below.
    VM_RETURN_IF_FAILED(PartEdgeCollector::collectPart(part, mesh, adjacency, idTable));
    std::vector<std::uint8_t> row, states;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        row.assign(mesh.ownTriangles.count, 0);
        if (!row.empty())
            VM_RETURN_IF_FAILED(selection_->getRow(part, mesh.ownTriangles.count, row.data()));
        selectionVertexStates(mesh, row.data(), states);
        return S_OK;
    }));
    // The row and states above are local and built without the lock; the registry and `states_`
    // are shared by the jobs of all collected parts.
    std::lock_guard guard(registry_.lock());
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // The registry grows as parts come in, so the states follow it; new entries start at 0 and
        // existing ones keep their bits.
        if (states_.size() < registry_.recordCount())
            states_.resize(registry_.recordCount(), 0);
        return S_OK;
    }));
    auto mark = [&](std::uint32_t v) {
        // The bits are merged by OR because a seam vertex is seen from several parts: 1 from a
        // part where it is selected and 2 from its neighbour make 3, though neither part sees a
        // border alone.
        if (v < idTable.size() && idTable[v] != kNoSeamEntry && idTable[v] < states_.size())
            states_[idTable[v]] |= states[v];
    };
    for (std::uint32_t v = 0; v < mesh.owned.count; ++v)
        mark(v);
    for (std::uint32_t v = mesh.shared.start; v < mesh.shared.start + mesh.shared.count; ++v)
        mark(v);
    return S_OK;
}

// To be called after the last part is collected, since a state may still lack the bits of a part
// to come.
void SelectionEdgeCollector::pinSelectionBorder()
{
    std::lock_guard guard(registry_.lock());
    for (std::uint32_t id = 0; id < registry_.recordCount() && id < states_.size(); ++id)
        if (states_[id] == 3 && registry_.record(id).shared == 1)
            registry_.setPinned(id, 1);
}

HRESULT collectSelectionNeighbourhood(ModelProcessor& processor, ITriangleSelectionParts* selection,
                                      IProgressReportCallback* progress, SelectionEdgeCollector& collector)
{
    if (!selection)
        return E_INVALIDARG;
    const std::uint32_t n = partCount(processor);
    processor.progressDone = 0;
    processor.progressTotal = std::uint64_t(n) * 300;
    Holder<IPartGroupList> neighbours;
    VM_RETURN_IF_FAILED(createPartBoxNeighbours(neighbours.put(), processor.source.get()));
    VM_RETURN_IF_FAILED(collector.prepare(n, selection));
    std::vector<std::uint8_t> wanted;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        wanted.assign(n, 0);
        return S_OK;
    }));
    for (std::uint32_t p = 0; p < n; ++p) {
        if (selection->rowSelectedCount(p) == 0)
            continue;
        // The box neighbours are scanned too, even with nothing selected in them. When the border
        // runs along a seam, the unselected side lies in such a part, and without it the vertex
        // would stay at 1 and not be pinned.
        wanted[p] = 1;
        std::uint32_t count = 0;
        const std::uint32_t* parts = nullptr;
        if (p < neighbours->groupCount() && SUCCEEDED(neighbours->groupParts(p, &count, &parts)))
            for (std::uint32_t k = 0; k < count; ++k)
                if (parts[k] < n)
                    wanted[parts[k]] = 1;
    }
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    for (std::uint32_t p = 0; p < n; ++p) {
        if (!wanted[p])
            continue;
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED(createCollectPartJob(job.put(), p, &collector, &processor));
        const ModelPartInfo* record = partRecord(processor, p);
        VM_RETURN_IF_FAILED(jobs->Add(p, record ? record->meshMemoryBytes : 0, job.get()));
    }
    // With nothing selected no part is wanted; the empty list is not run and counts as success.
    const HRESULT hr = jobs->GetCount() ? runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress) : S_OK;
    processor.progressTotal = std::uint64_t(n) * 100;
    VM_RETURN_IF_FAILED(hr);
    collector.pinSelectionBorder();
    return S_OK;
}

HRESULT runRegionExtraction(ModelProcessor& processor, ITriangleSelectionParts* selection,
                            IProgressReportCallback* progress, PartEdgeCollector& collector)
{
    if (!selection)
        return E_INVALIDARG;
    const std::uint32_t n = partCount(processor);
    VM_RETURN_IF_FAILED(collector.beginCollection(n));
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    // Unlike the neighbourhood scan this covers all parts, because the region job is also what
    // clears the unselected ones.
    for (std::uint32_t p = 0; p < n; ++p) {
        Holder<IPoolTask> region, collect, pair;
        VM_RETURN_IF_FAILED(createRegionJob(region.put(), p, kRegionMarkCut, &processor, selection));
        VM_RETURN_IF_FAILED(createCollectPartJob(collect.put(), p, &collector, &processor));
        // Crop and collection are paired so that the collector reads the part after it was
        // reduced, with the cut already marked as boundary.
        VM_RETURN_IF_FAILED(createTwoStepJob(pair.put(), region.get(), collect.get()));
        const ModelPartInfo* record = partRecord(processor, p);
        VM_RETURN_IF_FAILED(jobs->Add(p, record ? record->meshMemoryBytes : 0, pair.get()));
    }
    processor.progressDone = 0;
    processor.progressTotal = std::uint64_t(n) * 200;
    const HRESULT hr = runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
    processor.progressTotal = std::uint64_t(n) * 100;
    return hr;
}

namespace {

// The pins of the region's hole vertices: free only when the source had the
// vertex on an open edge and not on the selection's border.
void pinCutLine(PartEdgeCollector& collector, const SeamVertexRegistry& source, const SeamVertexRegistry& holes)
{
    SeamVertexRegistry& registry = collector.registry();
    // The registries number their vertices independently, so an entry is matched by its key and
    // not by its id.
    holes.forEachKey([&](const VertexKey& key, std::uint32_t) {
        const std::uint32_t r = registry.find(key);
        if (r == kNoSeamEntry)
            return;
        const std::uint32_t b = source.find(key);
        // A hole vertex missing from the source's open edges was opened by the cut and is pinned.
        // One that was open before stays free, unless the selection's border pinned it.
        registry.setPinned(r, b != kNoSeamEntry && source.record(b).pinned != 1 ? 0 : 1);
    });
}

} // namespace

HRESULT extractSelectionRegion(ModelProcessor& processor, ISelectionSet* selection, IProgressReportCallback* progress,
                               PartEdgeCollector& collector, ITriangleSelectionParts** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection)
        return E_INVALIDARG;
    // Outlives the block of the neighbourhood scan, whose collector is gone before the extraction
    // starts; only these open-edge vertices are needed later.
    SeamVertexRegistry border;

    Holder<ITriangleSelectionParts> triangles;
    beginModelStage(progress, kStageRegionSelection, 0.05f);
    // The lambda turns the early returns into a result, so that endModelStage is reached on
    // failure too.
    HRESULT hr = [&]() -> HRESULT {
        Holder<ISelectionSet> set;
        VM_RETURN_IF_FAILED(toTriangleSelection(processor, selection, progress, set.put()));
        if (!set)
            return E_FAIL;
        return set->QueryInterface(ITriangleSelectionParts::IID_, reinterpret_cast<void**>(triangles.put()));
    }();
    VM_RETURN_IF_FAILED(endModelStage(progress, hr));

    {
        SelectionEdgeCollector around;
        beginModelStage(progress, kStageRegionNeighbourhood, 0.2f);
        hr = endModelStage(progress, collectSelectionNeighbourhood(processor, triangles.get(), progress, around));
        if (SUCCEEDED(hr))
            hr = around.finishCollection(border);
        VM_RETURN_IF_FAILED(hr);
    }

    beginModelStage(progress, kStageRegionExtraction, 0.1f);
    VM_RETURN_IF_FAILED(endModelStage(progress, runRegionExtraction(processor, triangles.get(), progress, collector)));

    {
        SeamVertexRegistry holes;
        VM_RETURN_IF_FAILED(collector.finishCollection(holes));
        // pinCutLine takes no lock itself, so the registry is locked here while its pins change.
        std::lock_guard guard(collector.registry().lock());
        pinCutLine(collector, border, holes);
    }
    *out = triangles.detach();
    return S_OK;
}

} // namespace vm
