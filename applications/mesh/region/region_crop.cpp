/*
 * Cuts a model stored as parts down to the triangles a selection keeps. The selection is first
 * turned into one row of triangle flags per part, inverted if the complement is wanted, and a pool
 * job per part then shrinks that part's mesh inside the processor. A removal map built from the
 * flags gives old-to-new index maps, and the colour and texture filters replay these so that the
 * side data still matches the compacted mesh. Finally the selected counts of the same rows decide
 * which parts are committed to the new model, so the jobs and the commit have to share one
 * selection object.
 */
#include "applications/mesh/region/region_crop.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/pools/job_list.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/mesh/selection/selection_jobs.h"

#include <algorithm>
#include <new>
#include <vector>

namespace vm {
namespace {

// Map entry of a vertex or triangle slot that has no new index. filterTextureMap also uses it to
// mark a texture coordinate that no kept triangle needs.
constexpr std::uint32_t kRemoved = 0xFFFFFFFFu;

// The filter's maps run over the source's slots; the layouts it gives are
// the new ones, so the old ones come from the source.
HRESULT readFilter(ITriangleRemovalMap* filter, IPartMesh* source, const std::uint32_t** vertexMap,
                   VertexLayout* oldVertices, const std::uint32_t** triangleMap, TriangleLayout* oldTriangles)
{
    // Each map is optional, but a requested map needs its layout pointer as well: the layout's
    // first word is the number of old slots, and so the length the callers walk the map to.
    if (vertexMap) {
        VM_RETURN_IF_FAILED(filter->getVertexMap(vertexMap, nullptr));
        Float4* positions = nullptr;
        VM_RETURN_IF_FAILED(source->getVertexArrays(&positions, nullptr, oldVertices));
    }
    if (triangleMap) {
        VM_RETURN_IF_FAILED(filter->getTriangleMap(triangleMap, nullptr));
        MeshTriangle* triangles = nullptr;
        VM_RETURN_IF_FAILED(source->getTriangleArray(&triangles, oldTriangles));
    }
    return S_OK;
}

// Keeps a plain pointer to the processor, which therefore has to outlive the job, but holds its
// own reference to the selection.
class RegionJob final : public ComObject<RegionJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, std::uint32_t mode, ModelProcessor* processor, ITriangleSelectionParts* selection)
    {
        part_ = part;
        mode_ = mode;
        processor_ = processor;
        selection_.retain(selection);
        return S_OK;
    }

    // The part is reported as done only when run() succeeded; a failure is returned without
    // advancing the progress.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        HRESULT hr = run();
        if (FAILED(hr))
            return hr;
        return reportPartDone(*processor_);
    }

private:
    HRESULT run()
    {
        const std::uint64_t selected = selection_->rowSelectedCount(part_);
        const ModelPartInfo* record = partRecord(*processor_, part_);
        if (!record)
            return E_FAIL;
        // Tested before the full case so that a part with no triangles (0 selected of 0) is
        // cleared instead of passing as fully selected.
        if (selected == 0)
            return clearPart(*processor_, part_);
        // Nothing is removed here, so no cut runs through the part and mode 1 would have no vertex
        // to mark either.
        if (selected >= record->triangleCount)
            return S_OK;
        HRESULT hr = S_OK;
        {
            // The inner scope drops this reference to the part before the pin is given back below.
            Holder<IModelObject> part;
            VM_RETURN_IF_FAILED(pinPart(*processor_, part_, part.put()));
            hr = filterPart(part.get(), *record);
        }
        // Reached whether or not the filtering worked, so a failed filter does not leave the part
        // pinned. The part is unpinned only while exactly one pin is left on it; a failed release
        // takes precedence over the filter's own result.
        const HRESULT released = processor_->residency->GetPinCount(part_) == 1 ? unpinPart(*processor_, part_)
                                                                                : kPartReleaseNotPinned;
        return FAILED(released) ? released : hr;
    }

    HRESULT filterPart(IModelObject* part, const ModelPartInfo& record)
    {
        // Copied from the record before the part is updated. The box is not recomputed from the
        // kept triangles, so it may be larger than they need.
        const PartBox bounds{record.boundsMin, record.boundsMax};
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
        if (!mesh)
            return S_OK;
        MeshTriangle* triangles = nullptr;
        TriangleLayout layout{};
        VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &layout));
        // The first word counts all triangle slots and the third the part's own triangles; the
        // record's count caps the latter, so no more flags are read than the selection's row is
        // asked for elsewhere.
        const std::uint32_t slots = layout.words[0];
        const std::uint32_t own = std::min(layout.words[2], record.triangleCount);
        std::vector<std::uint8_t> remove;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // All slots start as removed, and only the own ones are overwritten below. With 10
            // slots and 6 own triangles, slots 6 to 9 stay at 1 and drop out whatever the
            // selection says.
            remove.assign(slots, 1);
            return S_OK;
        }));
        VM_RETURN_IF_FAILED(selection_->getRow(part_, own, remove.data()));
        // The row says what to keep and the filter wants what to remove, so the flags are flipped:
        // 1, 0, 1 becomes 0, 1, 0.
        for (std::uint32_t t = 0; t < own; ++t)
            remove[t] = remove[t] ? 0 : 1;

        Holder<ITriangleRemovalMap> filter;
        // The filter's maps are indexed by the slots of the old mesh, which is why the colour and
        // texture filters below get `mesh` and not `reduced`.
        VM_RETURN_IF_FAILED(createTriangleRemovalMap(filter.put(), mode_, mesh.get(), remove.data(), slots));
        Holder<IPartMesh> reduced;
        VM_RETURN_IF_FAILED(compactPartMesh(mesh.get(), filter.get(), reduced.put()));
        Holder<IPartVertexColours> colours;
        if (part->hasColours()) {
            Holder<IPartVertexColours> source;
            VM_RETURN_IF_FAILED(part->loadColours(source.put()));
            if (source)
                VM_RETURN_IF_FAILED(filterVertexColours(filter.get(), mesh.get(), source.get(), colours.put()));
        }
        Holder<IPartTextureMap> map;
        // Without the texture map mode the map is not loaded, and updatePart is handed a null one.
        if (part->hasTextureMap() && (processor_->mode & kProcessTextureMaps)) {
            Holder<IPartTextureMap> source;
            VM_RETURN_IF_FAILED(part->loadTextureMap(source.put()));
            if (source)
                VM_RETURN_IF_FAILED(filterTextureMap(filter.get(), mesh.get(), source.get(), map.put()));
        }
        return updatePart(*processor_, part_, bounds, reduced.get(), colours.get(), map.get());
    }

    std::uint32_t part_ = 0;
    std::uint32_t mode_ = 0;
    ModelProcessor* processor_ = nullptr;
    Holder<ITriangleSelectionParts> selection_;
};

// A triangle selection of the processor holding the complement of `rows`.
HRESULT complementRows(ModelProcessor& processor, ISelectionSet* triangles, ISelectionSet** out)
{
    Holder<ITriangleSelectionParts> source;
    VM_RETURN_IF_FAILED(
        triangles->QueryInterface(ITriangleSelectionParts::IID_, reinterpret_cast<void**>(source.put())));
    Holder<ISelectionSet> complement;
    VM_RETURN_IF_FAILED(createTriangleSelectionForProcessor(complement.put(), processor));
    Holder<ISelectionRows> rows;
    VM_RETURN_IF_FAILED(complement->QueryInterface(ISelectionRows::IID_, reinterpret_cast<void**>(rows.put())));
    std::vector<std::uint8_t> row;
    // Parts without a selected triangle need a row as well, since their complement is the whole
    // part. A row of 1, 0, 0 is stored as 0, 1, 1.
    for (std::uint32_t p = 0; p < partCount(processor); ++p) {
        const ModelPartInfo* record = partRecord(processor, p);
        if (!record)
            return E_FAIL;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            row.assign(record->triangleCount, 0);
            return S_OK;
        }));
        VM_RETURN_IF_FAILED(source->getRow(p, record->triangleCount, row.data()));
        for (std::uint8_t& flag : row)
            flag = flag ? 0 : 1;
        VM_RETURN_IF_FAILED(rows->setRow(p, record->triangleCount, row.data()));
    }
    *out = complement.detach();
    return S_OK;
}

// Errors are carried in `hr` instead of returned early, so that scope.close() runs on each path
// once the scope has been opened.
HRESULT cropModel(IReconstruction* model, ISelectionSet* selection, bool complement, IProgressReportCallback* progress,
                  IReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || !selection)
        return E_INVALIDARG;
    ModelProcessor processor;
    ModelProcessorScope scope;
    HRESULT hr = scope.open(processor, kProcessColours | kProcessTextureMaps, memoryBudget(0.5), model, progress);
    Holder<ISelectionSet> used;
    // `used` is already complemented when that was asked for, so the counts taken from it below
    // are those of the triangles that stay.
    if (SUCCEEDED(hr))
        hr = runSelectionCrop(processor, selection, complement, progress, used.put());
    std::vector<std::uint8_t> keep;
    if (SUCCEEDED(hr)) {
        Holder<ITriangleSelectionParts> rows;
        hr = used->QueryInterface(ITriangleSelectionParts::IID_, reinterpret_cast<void**>(rows.put()));
        if (SUCCEEDED(hr)) {
            hr = answerOutOfMemory([&] {
                keep.resize(partCount(processor));
                return hr;
            });
            // One byte per part: a part with 0 kept triangles, which its job has cleared, is left
            // out of the new model.
            for (std::uint32_t p = 0; SUCCEEDED(hr) && p < keep.size(); ++p)
                keep[p] = rows->rowSelectedCount(p) > 0 ? 1 : 0;
        }
    }
    // Has to come before the scope is closed, because the cropped parts are read from the
    // processor.
    if (SUCCEEDED(hr))
        hr = commitAsNewModel(processor, out, progress, keep.data());
    scope.close();
    return hr;
}

} // namespace

// Works in two passes over the vertex map: the first finds the size of the result, the second
// moves the colours.
HRESULT filterVertexColours(ITriangleRemovalMap* filter, IPartMesh* source, IPartVertexColours* colours,
                            IPartVertexColours** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!filter || !source || !colours)
        return E_INVALIDARG;
    const std::uint32_t* vertexMap = nullptr;
    VertexLayout old{};
    VM_RETURN_IF_FAILED(readFilter(filter, source, &vertexMap, &old, nullptr, nullptr));
    Float4* colour = nullptr;
    std::uint32_t count = 0;
    VM_RETURN_IF_FAILED(colours->getColours(&colour, &count));
    const std::uint32_t vertices = old.words[0];
    if (count < vertices)
        return E_INVALIDARG;
    // Starting at 1 avoids an empty colour array when no vertex is kept. For the map 0, removed, 1
    // the size becomes 2, and colours 0 and 2 land at 0 and 1.
    std::uint32_t size = 1;
    for (std::uint32_t v = 0; v < vertices; ++v)
        if (vertexMap[v] != kRemoved)
            size = std::max(size, vertexMap[v] + 1);
    Holder<IPartVertexColours> result;
    VM_RETURN_IF_FAILED(createVertexColours(result.put(), size));
    Float4* target = nullptr;
    std::uint32_t targetCount = 0;
    VM_RETURN_IF_FAILED(result->getColours(&target, &targetCount));
    for (std::uint32_t v = 0; v < vertices; ++v)
        if (vertexMap[v] != kRemoved && vertexMap[v] < targetCount)
            target[vertexMap[v]] = colour[v];
    *out = result.detach();
    return S_OK;
}

// Runs in three passes: mark the coordinates that kept triangles use, number the marked ones in
// index order, then rewrite the kept records with the new numbers.
HRESULT filterTextureMap(ITriangleRemovalMap* filter, IPartMesh* source, IPartTextureMap* map, IPartTextureMap** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!filter || !source || !map)
        return E_INVALIDARG;
    const std::uint32_t* triangleMap = nullptr;
    TriangleLayout old{};
    VM_RETURN_IF_FAILED(readFilter(filter, source, nullptr, nullptr, &triangleMap, &old));
    std::uint32_t uvCount = 0, recordCount = 0;
    TextureUv* uvs = nullptr;
    TextureTriangle* records = nullptr;
    VM_RETURN_IF_FAILED(map->getUvs(&uvCount, &uvs));
    VM_RETURN_IF_FAILED(map->getTriangleRecords(&recordCount, &records));
    const std::uint32_t triangles = old.words[0];
    if (recordCount < triangles)
        return E_INVALIDARG;
    std::vector<std::uint32_t> renumbered;
    std::vector<TextureTriangle> kept;
    std::vector<TextureUv> keptUvs;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        renumbered.assign(uvCount, kRemoved);
        std::uint32_t keptTriangles = 0;
        for (std::uint32_t t = 0; t < triangles; ++t) {
            if (triangleMap[t] == kRemoved)
                continue;
            keptTriangles = std::max(keptTriangles, triangleMap[t] + 1);
            for (const std::uint32_t uv : records[t].uv) {
                // Checked for kept triangles only; the record of a removed triangle is skipped
                // before its coordinates are looked at.
                if (uv >= uvCount)
                    return E_INVALIDARG;
                // The 0 just means "used" at this stage; the next loop replaces it with the real
                // new index.
                renumbered[uv] = 0;
            }
        }
        // With 5 coordinates of which 1 and 3 are used, entry 1 becomes 0 and entry 3 becomes 1,
        // while the others stay kRemoved.
        for (std::uint32_t uv = 0; uv < uvCount; ++uv)
            if (renumbered[uv] != kRemoved) {
                renumbered[uv] = static_cast<std::uint32_t>(keptUvs.size());
                keptUvs.push_back(uvs[uv]);
            }
        if (keptUvs.empty())
            keptUvs.push_back(TextureUv{0, 0});
        kept.assign(keptTriangles, TextureTriangle{0, {0, 0, 0}});
        for (std::uint32_t t = 0; t < triangles; ++t) {
            if (triangleMap[t] == kRemoved)
                continue;
            // Copied whole, so that everything but the three coordinate indices carries over
            // unchanged.
            TextureTriangle r = records[t];
            for (std::uint32_t& uv : r.uv)
                uv = renumbered[uv];
            kept[triangleMap[t]] = r;
        }
        return S_OK;
    }));
    // The page size, first page and page count are passed on as they were, so the page layout the
    // copied records were made for still holds.
    return createTextureMapFrom(out, static_cast<std::uint32_t>(keptUvs.size()), keptUvs.data(),
                                static_cast<std::uint32_t>(kept.size()), kept.data(), map->getTexturePageSize(),
                                map->getFirstPage(), map->getTexturePageCount());
}

HRESULT createRegionJob(IPoolTask** out, std::uint32_t part, std::uint32_t mode, ModelProcessor* processor,
                        ITriangleSelectionParts* selection)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // kRegionMarkCut is the highest mode and the type is unsigned, so this one comparison turns
    // away all unknown modes.
    if (!processor || !selection || mode > kRegionMarkCut)
        return E_INVALIDARG;
    return createObject<IPoolTask, RegionJob>(out, part, mode, processor, selection);
}

HRESULT runSelectionCrop(ModelProcessor& processor, ISelectionSet* selection, bool complement,
                         IProgressReportCallback* progress, ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection)
        return E_INVALIDARG;
    Holder<ISelectionSet> triangles;
    VM_RETURN_IF_FAILED(toTriangleSelection(processor, selection, progress, triangles.put()));
    if (!triangles)
        return E_FAIL;
    if (complement) {
        Holder<ISelectionSet> inverse;
        // The inversion works on triangles, after the conversion. From here on `triangles` means
        // what to keep, so the jobs need not know about the complement.
        VM_RETURN_IF_FAILED(complementRows(processor, triangles.get(), inverse.put()));
        triangles = inverse;
    }
    Holder<ITriangleSelectionParts> rows;
    VM_RETURN_IF_FAILED(triangles->QueryInterface(ITriangleSelectionParts::IID_, reinterpret_cast<void**>(rows.put())));
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    const std::uint32_t n = partCount(processor);
    for (std::uint32_t p = 0; p < n; ++p) {
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED(createRegionJob(job.put(), p, kRegionCrop, &processor, rows.get()));
        const ModelPartInfo* record = partRecord(processor, p);
        // The part's mesh size goes in as the cost of the job, for runPartJobs to hold against the
        // memory budget.
        VM_RETURN_IF_FAILED(jobs->Add(p, record ? record->meshMemoryBytes : 0, job.get()));
    }
    processor.progressDone = 0;
    processor.progressTotal = n * 200;
    const HRESULT hr = runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
    // Set back before the result is checked, so a failed run does not leave the jobs' total behind
    // in the processor.
    processor.progressTotal = n * 100;
    VM_RETURN_IF_FAILED(hr);
    *out = triangles.detach();
    return S_OK;
}

HRESULT cropToSelection(IReconstruction* model, ISelectionSet* selection, IProgressReportCallback* progress,
                        IReconstruction** out)
{
    return cropModel(model, selection, false, progress, out);
}

// For a vertex selection the complement is that of the converted triangles: a triangle with two
// selected vertices goes, while one with a single selected vertex stays.
HRESULT removeSelectedTriangles(IReconstruction* model, ISelectionSet* selection, IProgressReportCallback* progress,
                                IReconstruction** out)
{
    return cropModel(model, selection, true, progress, out);
}

} // namespace vm
